// A small ELF writer for inputs built byte by byte: either class and byte
// order, a list of sections (a null section first and the section-name
// table last are added) and optional program headers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace hdrscope_test {

struct writer_section {
  std::string name;
  std::uint32_t type = 1;
  std::uint64_t flags = 0, addr = 0;
  std::uint32_t link = 0, info = 0;
  std::uint64_t align = 1, entsize = 0;
  std::string data;
};

// A segment covers the named section's bytes, or sits at the explicit
// offset and sizes when no section is named.
struct writer_segment {
  std::uint32_t type = 1, flags = 4;
  std::string section;
  std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0, align = 1;
};

struct elf_spec {
  bool is64 = true;
  bool big = false;
  std::uint16_t machine = 62;
  std::uint16_t type = 1;
  std::uint8_t osabi = 0;
  std::uint32_t flags = 0;
  std::vector<writer_section> sections;
  std::vector<writer_segment> segments;
};

// Numbers of the given byte sizes in one byte order, one after the other.
std::string pack(bool big, std::initializer_list<std::pair<std::uint64_t, int>> fields);

std::string symbol_bytes(const elf_spec &spec, std::uint32_t name, std::uint64_t value, std::uint8_t info,
                         std::uint16_t shndx, std::uint64_t size = 0);
std::string reloc_bytes(const elf_spec &spec, std::uint64_t offset, std::uint64_t info, bool rela,
                        std::int64_t addend = 0);
// r_info of the file's class.
std::uint64_t reloc_info(const elf_spec &spec, std::uint64_t symbol, std::uint64_t type);

// The file; section i of spec.sections has index i + 1.
std::string build_elf(const elf_spec &spec);

// Where the data of section i (index in the file) begins in bytes built by
// build_elf.
std::uint64_t written_section_offset(const elf_spec &spec, int index);

// Writes a byte-built input into dir and returns its path; also keeps it as
// a fuzz seed when HDRSCOPE_SEED_DIR names a folder.
std::string write_test_input(const testsupport::scratch_dir &dir, const std::string &name, const std::string &bytes);

}  // namespace hdrscope_test
