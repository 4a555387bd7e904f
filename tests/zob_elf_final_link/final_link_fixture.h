// Shared steps of the final-link suites: sources built with clang, links
// through the test link driver, programs run, outputs read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "zob/elf/elf_backend.h"

namespace finallink {

extern const char *const libc_path;
extern const char *const loader_path;

// True when 32-bit programs can run here (the 32-bit C library is present).
bool can_run_32bit();

#define SKIP_WITHOUT_32BIT()                                              \
  if (!finallink::can_run_32bit())                                        \
  GTEST_SKIP() << "the 32-bit C library (/lib32/ld-linux.so.2) is absent; " \
                  "the set-up installs libc6-i386"

// A linked program of the scratch folder run there, its libraries found there.
testsupport::run_result run_here(const testsupport::scratch_dir &dir, const std::string &name);

// The build tree's hdrscope's output.
std::string hdrscope(const std::vector<std::string> &args);

// The dynamic tag names in the order of the section, as hdrscope -d prints them.
std::vector<std::string> dynamic_tag_order(const std::string &path);

// A clang i686 object from a C or assembler source.
std::string object(const testsupport::scratch_dir &dir, const std::string &name,
                   const std::string &source, const std::vector<std::string> &flags = {});

// The test link driver with these arguments.
testsupport::run_result link(const testsupport::scratch_dir &dir,
                             const std::vector<std::string> &args);

// One symbol of a file's symbol table, read through the library.
struct read_symbol {
  std::string name;
  uint64_t value;
  uint8_t info;
  uint32_t shndx;
};

// A linked output opened through the library, for reading back.
struct opened_output {
  explicit opened_output(const std::string &path);
  ~opened_output();
  opened_output(const opened_output &) = delete;
  opened_output &operator=(const opened_output &) = delete;
  zob *z = nullptr;
  std::vector<read_symbol> symbols;
  uint32_t first_global = 0;
  std::string section_bytes(const char *name);
};

}  // namespace finallink
