// Debugging sections written byte by byte, little-endian, for the display
// tests: LEB128 numbers, abbreviation tables and unit headers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace dwarf_bytes {

inline std::string uleb(std::uint64_t v) {
  std::string out;
  do {
    unsigned char byte = v & 0x7f;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (v != 0);
  return out;
}

inline std::string sleb(std::int64_t v) {
  std::string out;
  bool more = true;
  while (more) {
    unsigned char byte = v & 0x7f;
    v >>= 7;
    more = !((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0));
    if (more) byte |= 0x80;
    out += static_cast<char>(byte);
  }
  return out;
}

inline std::string le(std::uint64_t v, int size) {
  std::string out;
  for (int i = 0; i < size; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

struct abbrev {
  std::uint64_t number;
  std::uint64_t tag;
  bool children;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> attributes;  // without the closing pair
};

// The table with its closing pairs and its terminating 0.
inline std::string abbrev_table(std::initializer_list<abbrev> entries, bool terminated = true) {
  std::string out;
  for (const abbrev &entry : entries) {
    out += uleb(entry.number) + uleb(entry.tag) + static_cast<char>(entry.children ? 1 : 0);
    for (auto [attribute, form] : entry.attributes) out += uleb(attribute) + uleb(form);
    out += std::string("\0\0", 2);
  }
  if (terminated) out += '\0';
  return out;
}

// A 32-bit unit header of the given version, then its entries.
inline std::string unit(unsigned version, const std::string &entries, unsigned address_size = 4,
                        std::uint32_t abbrev_offset = 0) {
  std::string body = le(version, 2) + le(abbrev_offset, 4) + static_cast<char>(address_size) + entries;
  return le(body.size(), 4) + body;
}

// The start of a version-4 macro unit: a line table at 0 and opcode 0xe0
// with two data1 arguments.
inline std::string macro_unit_start() {
  return le(4, 2) + "\x06" + le(0, 4) + "\x01\xe0" + uleb(2) + "\x0b\x0b";
}

}  // namespace dwarf_bytes
