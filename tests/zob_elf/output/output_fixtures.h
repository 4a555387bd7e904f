// Shared by the output tests: assertion reports caught, a file written
// through a descriptor read back, and an ELF output with its name pool.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"

namespace outtest {

// The assertion reports of the library while it lives, as (unit, line).
struct assert_capture {
  assert_capture();
  ~assert_capture();
  std::vector<std::pair<std::string, int>> reports;
  bool has(const std::string &unit, int line) const;
};

// A descriptor opened for writing on a scratch file through `target`, made
// an object, with a section-name pool of its own.
struct output {
  explicit output(const char *target);
  ~output();
  output(const output &) = delete;
  output &operator=(const output &) = delete;
  testsupport::scratch_dir dir;
  std::string path;
  zob *z = nullptr;
  zob_elf_strpool *pool = nullptr;
  // What has been written through the descriptor so far.
  std::string written() const;
};

}  // namespace outtest
