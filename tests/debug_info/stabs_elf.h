// A small i386 ELF object made in memory whose only sections are a .stab
// and a .stabstr of the given contents, for the stabs fuzz targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace stabs_elf {

inline void put(std::string &out, uint32_t value, int width) {
  for (int i = 0; i < width; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// ELF header, the two sections' contents, the section-name table and four
// section headers (null, .stab, .stabstr, .shstrtab).
inline std::string elf_with_stabs(std::string_view stab, std::string_view strings) {
  const std::string names = std::string("\0.stab\0.stabstr\0.shstrtab\0", 26);
  std::string out = std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(9, '\0');
  uint32_t stab_at = 52, strings_at = stab_at + static_cast<uint32_t>(stab.size());
  uint32_t names_at = strings_at + static_cast<uint32_t>(strings.size());
  uint32_t headers_at = (names_at + static_cast<uint32_t>(names.size()) + 3) & ~3u;
  put(out, 1, 2);   // relocatable
  put(out, 3, 2);   // i386
  put(out, 1, 4);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, headers_at, 4);
  put(out, 0, 4);
  put(out, 52, 2);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, 40, 2);
  put(out, 4, 2);
  put(out, 3, 2);
  out.append(stab);
  out.append(strings);
  out += names;
  out.resize(headers_at, '\0');
  auto header = [&](uint32_t name, uint32_t type, uint32_t offset, uint32_t size) {
    put(out, name, 4);
    put(out, type, 4);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, offset, 4);
    put(out, size, 4);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, 1, 4);
    put(out, 0, 4);
  };
  header(0, 0, 0, 0);
  header(1, 1, stab_at, static_cast<uint32_t>(stab.size()));
  header(7, 3, strings_at, static_cast<uint32_t>(strings.size()));
  header(16, 3, names_at, static_cast<uint32_t>(names.size()));
  return out;
}

}  // namespace stabs_elf
