// Running impforge under the name "impforge" in a scratch folder, and the
// module-definition texts and objects the tests give it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace impforgetest {

inline testsupport::run_result run_impforge(const testsupport::scratch_dir &dir,
                                            const std::vector<std::string> &args) {
  testsupport::run_options options;
  options.cwd = dir.path();
  options.argv0 = "impforge";
  return testsupport::run_program("impforge", args, options);
}

// The .def file written by `-d in.def -z out.def` for a definition text.
inline std::string def_output_for(const std::string &definitions,
                                  const std::vector<std::string> &more = {}) {
  testsupport::scratch_dir dir;
  dir.write("in.def", definitions);
  std::vector<std::string> args{"-d", "in.def", "-z", "out.def"};
  args.insert(args.end(), more.begin(), more.end());
  testsupport::run_result r = run_impforge(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return testsupport::read_file(dir.file("out.def"));
}

// Only the export lines of a written .def file.
inline std::string export_lines(const std::string &def_text) {
  size_t at = def_text.find("EXPORTS\n");
  return at == std::string::npos ? def_text : def_text.substr(at + 8);
}

// An object whose ".drectve" holds the given directive text.
inline std::string drectve_object(const testsupport::scratch_dir &dir, const std::string &name,
                                  const std::string &directives) {
  std::string escaped;
  for (char c : directives) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return testsupport::compile(dir, testsupport::target::mingw_i386, name + ".s",
                              ".section .drectve\n.ascii \"" + escaped + "\"\n", {}, name + ".o");
}

// A copy of one of the assembler scripts kept beside the tests: the
// recording stand-in "fakekasm" or the wrappers "kasm-i386", "kasm-x86-64".
inline std::string assembler(const testsupport::scratch_dir &dir, const std::string &name) {
  std::string path = dir.file(name);
  testsupport::write_file(path, testsupport::read_file(std::string(IMPFORGE_TEST_DIR) + "/" + name));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace impforgetest
