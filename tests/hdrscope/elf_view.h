// The tables of an ELF file decoded here, apart from the program, so that
// tests can work out what the displays must print from the file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace hdrscope_test {

constexpr std::uint32_t sht_second_hash = 0x6ffffff6;
constexpr std::uint32_t sht_version_defs = 0x6ffffffd;
constexpr std::uint32_t sht_version_needs = 0x6ffffffe;
constexpr std::uint32_t sht_version_symbols = 0x6fffffff;

struct view_section {
  std::string name;
  std::uint32_t type;
  std::uint64_t flags, addr, offset, size;
  std::uint32_t link, info;
  std::uint64_t align, entsize;
};

struct view_segment {
  std::uint32_t type, flags;
  std::uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

struct view_symbol {
  std::string name;
  std::uint32_t name_offset;
  std::uint64_t value, size;
  std::uint8_t info, other;
  std::uint16_t shndx;
};

struct view_dynamic {
  std::uint64_t tag, value;
};

struct elf_view {
  std::string bytes;
  bool is64 = false;
  bool big = false;
  std::uint16_t machine = 0;
  std::vector<view_section> sections;
  std::vector<view_segment> segments;

  std::uint64_t number(std::uint64_t offset, int size) const;
  // The first section of that name, or null.
  const view_section *section(const std::string &name) const;
  int section_index(const std::string &name) const;
  // The version and second hash sections are found by type: their names
  // are the linker's choice.
  const view_section *section(std::uint32_t type) const;
  int section_index(std::uint32_t type) const;
  std::vector<view_symbol> symbols(const view_section &table) const;
  std::vector<view_dynamic> dynamic() const;
  // File offset of a virtual address, through the loadable segments.
  std::uint64_t offset_of(std::uint64_t address) const;
  std::string string_at(const view_section &strings, std::uint64_t offset) const;
};

elf_view read_view(const std::string &path);

// printf into a string.
std::string text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Byte positions of the fields a test may overwrite.
std::uint64_t section_header_offset(const elf_view &v, int index);

// Overwrites size bytes at offset with value in the file's byte order.
void patch(std::string &bytes, const elf_view &v, std::uint64_t offset, std::uint64_t value, int size);

}  // namespace hdrscope_test

namespace hdrscope_test {

// Shared objects and executables made once per test run: a library of
// three functions with two symbol versions, linked with each hash style,
// and an executable with an interpreter, TLS and a run path that uses it;
// for x86-64 and i386.
struct linked_inputs {
  std::string lib_both, lib_sysv, lib_default, exe;  // x86-64
  std::string lib32, exe32;                          // i386
  std::string object64, object32;                    // the library's objects
};
const linked_inputs &shared_inputs();

// A scratch folder that lives until the test program ends.
const testsupport::scratch_dir &shared_dir();

}  // namespace hdrscope_test
