// An ELF output made section by section in a test, and what it wrote.
#pragma once

#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/zob_symbols.h"

namespace writetest {

struct out_file {
  explicit out_file(uint32_t flags = HAS_RELOC, zob_format format = zob_format_object,
                    const char *path = nullptr);
  ~out_file();
  out_file(const out_file &) = delete;
  out_file &operator=(const out_file &) = delete;

  // A section with the flags, size and address; `fill` gives it contents
  // held in memory.
  zob_section *add(const char *name, uint32_t flags, uint64_t size, uint64_t vma = 0,
                   uint32_t align_power = 0, char fill = 0);
  // A LOAD segment of the plan over the sections, in order.
  bool load_segment(std::vector<zob_section *> sections, bool with_headers = false);
  // Closes the output; a failed close still frees the descriptor.
  bool close();
  std::string bytes() const { return testsupport::read_file(path); }

  testsupport::scratch_dir dir;
  std::string path;
  zob *z = nullptr;
  std::vector<zob_symbol *> symbols;
};

constexpr uint32_t code_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_CODE;
constexpr uint32_t data_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_DATA;
constexpr uint32_t bss_flags = SEC_ALLOC;

// What the process wrote to standard error while `body` ran.
template <class F>
std::string standard_error_of(F body);

}  // namespace writetest

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

template <class F>
std::string writetest::standard_error_of(F body) {
  testsupport::scratch_dir dir;
  std::string path = dir.file("stderr");
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(fd, 2);
  close(fd);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return testsupport::read_file(path);
}
