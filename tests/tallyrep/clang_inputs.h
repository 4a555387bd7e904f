// Notes and data files made by clang's coverage instrumentation, with their
// magic words rewritten to the notes and data kinds.
#pragma once

#include <string>

#include "tally_fixture.h"

namespace tallytest {

// b.c: g doubles its argument, main calls it ten times in a loop, and the
// `s = 0;` on line 6 never runs.
inline const char *b_source =
    "int g(int x) { return x * 2; }\n"
    "int main(int argc, char **argv) {\n"
    "  int s = 0;\n"
    "  for (int i = 0; i < 10; i++) s += g(i);\n"
    "  if (argc > 3)\n"
    "    s = 0;\n"
    "  return s == 90 ? 0 : 1;\n"
    "}\n";

inline void rewrite_magic(const tally_dir &dir, const std::string &name, uint32_t magic, bool big) {
  std::string bytes = dir.read(name);
  if (bytes.size() < 4) return;
  for (int b = 0; b < 4; ++b) bytes[b] = char((magic >> (big ? 24 - 8 * b : 8 * b)) & 0xff);
  testsupport::write_file(dir.file(name), bytes);
}

// Builds b.c for the host with coverage, runs it once and leaves b.tlyn and
// b.tlyd beside it.  False when the compiler or the program failed.
inline bool make_clang_coverage(const tally_dir &dir) {
  dir.write("b.c", b_source, 300);
  auto built = testsupport::run({"clang", "-fprofile-arcs", "-ftest-coverage", "-fuse-ld=lld", "-Xclang",
                                 "-coverage-notes-file=" + dir.file("b.tlyn"), "-Xclang",
                                 "-coverage-data-file=" + dir.file("b.tlyd"), dir.file("b.c"), "-o", dir.file("b")});
  if (built.status != 0) return false;
  auto ran = testsupport::run({dir.file("b")});
  if (ran.status != 0) return false;
  rewrite_magic(dir, "b.tlyn", notes_magic, false);
  rewrite_magic(dir, "b.tlyd", data_magic, false);
  tally_dir::set_age(dir.file("b.c"), 300);
  tally_dir::set_age(dir.file("b.tlyn"), 200);
  return true;
}

}  // namespace tallytest
