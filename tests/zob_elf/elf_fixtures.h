// ELF test inputs: files built byte by byte, descriptors over them, and the
// messages the library prints while reading them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "zob/elf/elf_backend.h"

namespace elftest {

struct section {
  section(std::string name_, uint32_t type_ = SHT_PROGBITS, uint32_t flags_ = 0,
          uint32_t addr_ = 0, std::string data_ = {}, uint32_t link_ = 0, uint32_t info_ = 0,
          uint32_t align_ = 1, uint32_t entsize_ = 0)
      : name(std::move(name_)), type(type_), flags(flags_), addr(addr_), data(std::move(data_)),
        link(link_), info(info_), align(align_), entsize(entsize_) {}
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint32_t flags = 0;
  uint32_t addr = 0;
  std::string data;
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t align = 1;
  uint32_t entsize = 0;
};

struct segment {
  uint32_t type = PT_LOAD;
  uint32_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 5, align = 0x1000;
};

// An ELF32 file: the header, the program headers, the sections' data in
// order, a ".shstrtab" added last, then the section-header table.
struct image {
  bool big = false;
  uint16_t type = ELF_ET_REL;
  uint16_t machine = 3;
  uint32_t entry = 0;
  std::vector<section> sections;  // index 1 up
  std::vector<segment> segments;

  std::string bytes;
  uint32_t shoff = 0;
  std::vector<uint32_t> data_offsets;  // of each section, index 1 up at [i]

  const std::string &build();
  uint32_t header_offset(uint32_t index) const { return shoff + index * 40; }
  void put16(uint32_t offset, uint32_t value);
  void put32(uint32_t offset, uint32_t value);
  // A field of the section header of `index`: 0 name, 4 type, ... 36 entsize.
  void put_shdr(uint32_t index, uint32_t field, uint32_t value) {
    put32(header_offset(index) + field, value);
  }
};

std::string words_le(std::initializer_list<uint32_t> words);
std::string words_be(std::initializer_list<uint32_t> words);

// Messages of the library's message hook, formatted, one per entry.
struct message_capture {
  message_capture();
  ~message_capture();
  std::vector<std::string> messages;
  bool contains(const std::string &text) const;
};

// A descriptor over the bytes (written to a file in dir), recognised as an
// object; null when that fails, with the library error code left.
zob *open_object(const testsupport::scratch_dir &dir, const std::string &bytes,
                 const char *target = nullptr, uint32_t extra_flags = 0);
zob *open_object_file(const std::string &path, const char *target = nullptr,
                      uint32_t extra_flags = 0);

struct holder {
  zob *z;
  explicit holder(zob *z) : z(z) {}
  ~holder() {
    if (z != nullptr) zob_close(z);
  }
  holder(const holder &) = delete;
  holder &operator=(const holder &) = delete;
  zob *operator->() const { return z; }
  operator zob *() const { return z; }
};

std::vector<zob_section *> sections_of(zob *z);

// The section headers of a file as the ELF reader took them, with names.
struct named_header {
  std::string name;
  zob_elf_section_header header;
};
std::vector<named_header> section_headers_of(const std::string &path);
std::string run_clang(const testsupport::scratch_dir &dir, const std::string &triple,
                      const std::string &name, const std::string &source,
                      const std::vector<std::string> &flags = {});

}  // namespace elftest
