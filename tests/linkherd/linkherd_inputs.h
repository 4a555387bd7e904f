// Running linkherd under the name "linkherd" with TMPDIR in a scratch
// folder, and the stand-in driver and builder that log what they are given.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace linkherdtest {

// Both stand-ins append "NAME" and then one argument a line, then "--end",
// to calls.log.  The driver creates its -o file and the base file of
// -Wl,--base-file,X; it fails on the call numbered FAIL_CALL (counting both
// programs' calls from 1).  The builder creates its --output-def,
// --output-exp and --output-lib files.
constexpr const char *stand_in_prelude =
    "#!/bin/sh\n"
    "count=$(cat calls.count 2>/dev/null || echo 0)\ncount=$((count + 1))\necho $count > calls.count\n"
    "{ printf '%s\\n' \"$0\" \"$@\"; echo --end; } >> calls.log\n"
    "if [ \"$count\" = \"${FAIL_CALL:-0}\" ]; then exit 3; fi\n"
    "previous=\n";

constexpr const char *driver_body =
    "for a in \"$@\"; do\n"
    "  case \"$a\" in -Wl,--base-file,*) : > \"${a#-Wl,--base-file,}\" ;; esac\n"
    "  if [ \"$previous\" = \"-o\" ]; then : > \"$a\"; fi\n"
    "  previous=$a\ndone\n";

constexpr const char *builder_body =
    "for a in \"$@\"; do\n"
    "  case \"$previous\" in --output-def|--output-exp|--output-lib) : > \"$a\" ;; esac\n"
    "  previous=$a\ndone\n";

struct stand_ins {
  std::string driver;
  std::string builder;
};

inline std::string write_script(const testsupport::scratch_dir &dir, const std::string &name,
                                const std::string &text) {
  std::string path = dir.write(name, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

inline stand_ins make_stand_ins(const testsupport::scratch_dir &dir) {
  return {write_script(dir, "D", std::string(stand_in_prelude) + driver_body),
          write_script(dir, "I", std::string(stand_in_prelude) + builder_body)};
}

inline testsupport::run_result run_linkherd(const testsupport::scratch_dir &dir,
                                            const std::vector<std::string> &args,
                                            std::map<std::string, std::string> env = {}) {
  testsupport::run_options options;
  options.cwd = dir.path();
  options.argv0 = "linkherd";
  env["TMPDIR"] = dir.path();
  options.env = env;
  return testsupport::run_program("linkherd", args, options);
}

// The logged calls: the program, then its arguments.
inline std::vector<std::vector<std::string>> calls(const testsupport::scratch_dir &dir) {
  std::vector<std::vector<std::string>> out;
  std::string log = std::filesystem::exists(dir.file("calls.log")) ? testsupport::read_file(dir.file("calls.log")) : "";
  std::vector<std::string> current;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line == "--end") {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return out;
}

}  // namespace linkherdtest
