// Profile data files written byte by byte: the tagged layout (versions 0
// and 1, every record kind), the old layout with its plain and versioned
// headers, either byte order, 4- or 8-byte addresses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gmon {

struct writer {
  bool big_endian = false;
  int address_size = 4;
  std::string bytes;

  writer &u8(unsigned v) {
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  writer &uint(uint64_t v, int size) {
    for (int i = 0; i < size; i++) {
      int shift = big_endian ? (size - 1 - i) * 8 : i * 8;
      bytes.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    return *this;
  }
  writer &u16(uint64_t v) { return uint(v, 2); }
  writer &u32(uint64_t v) { return uint(v, 4); }
  writer &address(uint64_t v) { return uint(v, address_size); }
  writer &text(const std::string &s) {
    bytes += s;
    return *this;
  }
  writer &fixed_text(const std::string &s, size_t size) {
    std::string t = s.substr(0, size);
    t.resize(size, '\0');
    return text(t);
  }

  writer &tagged_header(uint32_t version = 1) {
    text("gmon");
    u32(version);
    return fixed_text("", 12);
  }
  // Tag 0; samples[i] is bin i, missing bins are 0.
  writer &histogram(uint64_t low, uint64_t high, uint32_t bins,
                    const std::vector<std::pair<uint32_t, uint16_t>> &samples, uint32_t rate = 100,
                    const std::string &unit = "seconds", char abbreviation = 's') {
    u8(0).address(low).address(high).u32(bins).u32(rate).fixed_text(unit, 15);
    u8(static_cast<unsigned char>(abbreviation));
    std::vector<uint16_t> bin(bins, 0);
    for (auto [i, v] : samples)
      if (i < bins) bin[i] = v;
    for (uint16_t v : bin) u16(v);
    return *this;
  }
  writer &arc(uint64_t from, uint64_t self, uint32_t count) {
    return u8(1).address(from).address(self).u32(count);
  }
  // Tag 2 in the version-1 layout: (address, address-sized count) pairs.
  writer &blocks(const std::vector<std::pair<uint64_t, uint64_t>> &list) {
    u8(2).u32(list.size());
    for (auto [a, c] : list) address(a).address(c);
    return *this;
  }
  // Tag 2 in the version-0 layout (host byte order, texts and a line).
  writer &blocks_v0(const std::vector<std::pair<uint64_t, uint64_t>> &list) {
    u8(2).u32(list.size()).text(std::string("unit.c") + '\0');
    for (auto [a, c] : list) {
      bytes.append(reinterpret_cast<const char *>(&c), 8);
      bytes.append(reinterpret_cast<const char *>(&a), 8);
      text(std::string("f") + '\0' + "unit.c" + '\0');
      uint32_t line = 7;
      bytes.append(reinterpret_cast<const char *>(&line), 4);
    }
    return *this;
  }

  // The old layout's header; with a rate the versioned one.  bins sets ncnt.
  writer &old_header(uint64_t low, uint64_t high, uint32_t bins, long rate = -1) {
    uint32_t header = (address_size == 8 ? 20 : 12) + (rate >= 0 ? 20 : 0);
    address(low).address(high).u32(header + 2 * bins);
    if (rate >= 0) u32(333945).u32(static_cast<uint64_t>(rate)).fixed_text("", 12);
    return *this;
  }
  writer &old_arc(uint64_t from, uint64_t self, uint64_t count) {
    return address(from).address(self).address(count);
  }
};

// The profile of fx.elf most tests use: a histogram over its .text with
// samples in mid and leaf, and three arcs.
inline std::string g1() {
  writer w;
  w.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 5}, {24, 10}});
  w.arc(0x1000, 0x1010, 1).arc(0x1010, 0x1030, 1).arc(0x1005, 0x1030, 1);
  return w.bytes;
}

}  // namespace gmon
