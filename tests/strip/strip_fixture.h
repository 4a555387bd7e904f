// What the strip and tranbeck tests share: the programs, small inputs made
// with clang, and reading results back through ostrel.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace strip_fixture {

using testsupport::run_result;
using testsupport::scratch_dir;
using testsupport::target;

inline const std::string strip_prog = testsupport::program("strip");
inline const std::string tranbeck_prog = testsupport::program("tranbeck");

// A global counter, a static helper whose address is taken, and a global
// function: relocations name both `counter` and `helper`.
inline constexpr const char *loc_source =
    "int counter;\n"
    "static int helper(void) { return 2; }\n"
    "int (*fp)(void) = helper;\n"
    "int next(void) { return ++counter + helper(); }\n";

inline std::string loc_object(const scratch_dir &dir, target tgt,
                              const std::vector<std::string> &flags = {}) {
  std::vector<std::string> all{"-fno-addrsig"};
  all.insert(all.end(), flags.begin(), flags.end());
  return testsupport::compile(dir, tgt, "loc.c", loc_source, all);
}

inline run_result run_with(const std::string &program, const std::vector<std::string> &args,
                           const testsupport::run_options &options = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv, options);
}

inline run_result strip(const std::vector<std::string> &args) { return run_with(strip_prog, args); }
inline run_result tranbeck(const std::vector<std::string> &args) {
  return run_with(tranbeck_prog, args);
}

// ostrel's listing with the file name line taken out, so copies compare.
inline std::string listing(const std::vector<std::string> &options, const std::string &file) {
  std::vector<std::string> args = options;
  args.push_back(file);
  run_result r = testsupport::run_program("ostrel", args);
  std::string out = r.out;
  size_t at = out.find(file + ":");
  if (at != std::string::npos) out.erase(at, file.size());
  return out;
}

inline std::string copy_of(const scratch_dir &dir, const std::string &from,
                           const std::string &name) {
  std::string to = dir.file(name);
  testsupport::write_file(to, testsupport::read_file(from));
  return to;
}

inline bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Under a limit of about 1 GB on what the run may reserve, so that sizing
// anything from the claimed count shows as an allocation failure (the
// sanitizer's shadow memory needs more room: there its allocator is capped).
inline run_result strip_in_small_address_space(const std::vector<std::string> &args) {
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
  std::string limit =
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=1000\" ";
#else
  std::string limit = "ulimit -v 1000000; ";
#endif
  std::vector<std::string> argv{"/bin/sh", "-c", limit + "exec \"$0\" \"$@\"", strip_prog};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv);
}

}  // namespace strip_fixture
