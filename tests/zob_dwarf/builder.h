// DWARF sections written byte by byte, and an in-memory file holding them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "tests/zob_dwarf/fixture.h"
#include "zob/core/target_defaults.h"

namespace dwarftest {

using testsupport::byte_builder;

// Writes the low seven bits first and sets bit 7 on every byte but the last. The test comes after
// the write, so zero still takes one byte. 300 becomes 0xac 0x02.
inline byte_builder &uleb(byte_builder &b, uint64_t v) {
  do {
    uint8_t byte = v & 0x7f;
    v >>= 7;
    b.u8(byte | (v != 0 ? 0x80 : 0));
  } while (v != 0);
  return b;
}

inline byte_builder &sleb(byte_builder &b, int64_t v) {
  for (;;) {
    uint8_t byte = v & 0x7f;
    v >>= 7;
    // Stopping needs more than an exhausted value: bit 6 of the last byte must also match the
    // sign, since a reader extends from it. 64 is written as 0xc0 0x00, because 0x40 alone would
    // read back as -64.
    bool done = (v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0);
    b.u8(byte | (done ? 0 : 0x80));
    if (done) return b;
  }
}

inline byte_builder &cstr(byte_builder &b, const std::string &s) { return b.text(s).u8(0); }

// An abbreviation: number, tag, children, then (attribute, form) pairs.
inline void abbrev(byte_builder &b, unsigned number, unsigned tag, bool children,
                   const std::vector<std::pair<unsigned, unsigned>> &specs) {
  uleb(b, number);
  uleb(b, tag);
  b.u8(children ? 1 : 0);
  for (auto [attribute, form] : specs) uleb(uleb(b, attribute), form);
  // A pair of zeros ends the attribute list. The table's own closing zero is left to the caller,
  // so several abbreviations can be written in a row.
  b.u8(0).u8(0);
}

// A unit of 4-byte addresses around its DIE bytes.
inline std::string info_unit(unsigned version, const std::string &dies, uint32_t abbrev_offset = 0) {
  byte_builder b;
  // The length counts what follows it: version, abbreviation offset, address size and the DIEs, so
  // 10 DIE bytes give 17. The field order is that of DWARF 2 to 4.
  b.u32le(2 + 4 + 1 + dies.size()).u16le(version).u32le(abbrev_offset).u8(4);
  b.bytes += dies;
  return b.bytes;
}

// With these defaults a special opcode moves the line by -5 to 8. Advancing one address and one
// line is (1 + 5) + 14 * 1 + 13 = 33.
struct line_options {
  unsigned version = 4;
  unsigned min_length = 1;
  unsigned max_ops = 1;
  int line_base = -5;
  unsigned line_range = 14;
  unsigned opcode_base = 13;
};

// A line program: directories, files (name, directory index) and opcodes.
inline std::string line_program(const std::vector<std::string> &dirs,
                                const std::vector<std::pair<std::string, unsigned>> &files,
                                const std::string &opcodes, const line_options &o = {}) {
  byte_builder tables;
  tables.u8(o.min_length);
  if (o.version >= 4) tables.u8(o.max_ops);
  tables.u8(1).u8(static_cast<uint8_t>(o.line_base)).u8(o.line_range).u8(o.opcode_base);
  const unsigned standard[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  // Operand counts of the standard opcodes 1 to 12. A smaller base cuts the list short, and a
  // larger one declares further opcodes without operands.
  for (unsigned i = 1; i < o.opcode_base; i++) tables.u8(i < 13 ? standard[i - 1] : 0);
  for (const std::string &d : dirs) cstr(tables, d);
  tables.u8(0);
  for (const auto &[name, dir] : files) uleb(uleb(uleb(cstr(tables, name), dir), 0), 0);
  tables.u8(0);
  byte_builder b;
  // The tables are built first because both lengths depend on them: the first runs to the end of
  // the program, the second only to the first opcode.
  b.u32le(2 + 4 + tables.bytes.size() + opcodes.size()).u16le(o.version).u32le(tables.bytes.size());
  b.bytes += tables.bytes;
  b.bytes += opcodes;
  return b.bytes;
}

// Line opcodes.
struct ops {
  byte_builder b;
  ops &set_address(uint32_t a) {
    // An extended opcode: zero, then a length of 5 for the opcode byte and the four address bytes.
    b.u8(0).u8(5).u8(2).u32le(a);
    return *this;
  }
  ops &end_sequence() {
    b.u8(0).u8(1).u8(1);
    return *this;
  }
  ops &copy() {
    b.u8(1);
    return *this;
  }
  ops &advance_pc(uint64_t n) {
    uleb(b.u8(2), n);
    return *this;
  }
  ops &advance_line(int64_t n) {
    sleb(b.u8(3), n);
    return *this;
  }
  ops &set_file(uint64_t n) {
    uleb(b.u8(4), n);
    return *this;
  }
  ops &define_file(const std::string &name, unsigned dir) {
    // Built apart because its length goes before it: "a.c" in directory 0 takes 8 bytes, opcode
    // included.
    byte_builder entry;
    uleb(uleb(uleb(cstr(entry.u8(3), name), dir), 0), 0);
    uleb(b.u8(0), entry.bytes.size());
    b.bytes += entry.bytes;
    return *this;
  }
  ops &raw(const std::string &bytes) {
    b.bytes += bytes;
    return *this;
  }
  std::string bytes() const { return b.bytes; }
};

// A little-endian object in memory: sections held with their contents and
// placed where the test says.
struct memory_object {
  zob *z;
  zob_dwarf_lookup_state *state = nullptr;
  explicit memory_object(uint32_t flags = EXEC_P) {
    // Static, since the descriptor keeps a pointer to it after the constructor returns.
    static constexpr zob_target target = _zob_default_target(zob_endian_little);
    z = _zob_new_descriptor();
    z->filename = "crafted.o";
    z->target = &target;
    z->format = zob_format_object;
    z->direction = zob_dir_read;
    z->flags = flags;
  }
  ~memory_object() {
    // The lookup state is released through the descriptor, so this has to come before the delete.
    _zob_dwarf_release(z, &state);
    _zob_delete(z);
  }
  memory_object(const memory_object &) = delete;
  memory_object &operator=(const memory_object &) = delete;

  zob_section *section(const char *name, const std::string &bytes, uint64_t vma = 0,
                       uint32_t flags = 0) {
    zob_section *s = zob_section_create_with_flags(z, name, SEC_CONTENTS | SEC_HELD_IN_MEMORY | flags);
    s->size = bytes.size();
    s->vma = vma;
    // The extra byte keeps the request nonzero for an empty section.
    s->contents = static_cast<uint8_t *>(zob_alloc(z, bytes.size() + 1));
    memcpy(s->contents, bytes.data(), bytes.size());
    return s;
  }
  // Takes an absolute address and passes the lookup an offset, so 0x1010 in a section at 0x1000
  // becomes 0x10. The state is kept between calls.
  answer at(zob_section *text, uint64_t address) {
    answer a;
    const char *file = nullptr, *function = nullptr;
    a.found = _zob_dwarf_find_address_line(z, zob_dwarf_standard_sections, text, nullptr,
                                           address - text->vma, &file, &function, &a.line,
                                           &a.discriminator, 0, &state);
    a.file = text_or_empty(file);
    a.function = text_or_empty(function);
    return a;
  }
};

}  // namespace dwarftest
