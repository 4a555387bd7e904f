// Inputs of the size tests, and the answers worked out from the files'
// own section tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace sizetest {

// The program of the build tree, run by its path with argv[0] "size" so
// that messages start "size: ".
testsupport::run_result run_size(const std::vector<std::string> &args,
                                 const std::string &cwd = "");

// Little-endian fields written into a file's bytes.
void put_le16(std::string &bytes, size_t offset, uint32_t value);
void put_le32(std::string &bytes, size_t offset, uint32_t value);

// One section as an ELF32 section header describes it.
struct elf_section {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t size = 0;
};

// The sections of a little-endian ELF32 file that the library shows: every
// one but the null entry and the symbol, string and relocation tables.
std::vector<elf_section> listed_sections(const std::string &bytes);

struct berkeley_sums {
  uint64_t text = 0, data = 0, bss = 0;
};
berkeley_sums sums_of(const std::vector<elf_section> &sections);

// "   text\t ...filename\n" and one line of the sums, as printed in decimal.
std::string berkeley_header();
std::string berkeley_line(const berkeley_sums &s, const std::string &name);

// An i386 core of `sleep` with one code and one data segment; the
// process-information note (command line at 44) only when `with_command`.
std::string sleep_core(bool with_command);

// Objects compiled for i386 ELF.
std::string compile_object(const testsupport::scratch_dir &dir, const std::string &name,
                           const std::string &source, const std::vector<std::string> &flags = {});

// An archive of the members given (name, bytes), built byte by byte.
std::string archive_of(const std::vector<std::pair<std::string, std::string>> &members);

}  // namespace sizetest
