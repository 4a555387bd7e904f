/*
 * Makes 32-bit ELF core images in memory, in either byte order, for tests to open or damage. The
 * caller fills in the public fields of core_file and calls build(), which lays out header, program
 * headers, notes and segments and records where each descriptor and segment landed. The put and
 * get helpers then patch or read the finished bytes in the same byte order. Descriptor helpers are
 * little-endian whatever `big` says.
 */
#include "core_builder.h"

#include <cstring>

namespace coretest {

namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
uint32_t round4(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

}  // namespace

std::string le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; i++) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string le16(uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
}

// Text of `size` bytes or more fills the field and leaves no NUL at its end.
std::string fixed(const std::string &text, std::size_t size) {
  std::string out = text.substr(0, size);
  out.resize(size, '\0');
  return out;
}

// The 68 register bytes take offsets 72 to 139. Byte i of them is 0xa0 + i % 16, so a reader can
// tell where a section starts.
std::string i386_prstatus(uint16_t signal, uint32_t pid) {
  std::string d(144, '\0');
  d.replace(12, 2, le16(signal));
  d.replace(24, 4, le32(pid));
  for (int i = 0; i < 68; i++) d[72 + i] = static_cast<char>(0xa0 + i % 16);
  return d;
}

std::string i386_prpsinfo(uint32_t pid, const std::string &program, const std::string &command) {
  std::string d(124, '\0');
  d.replace(12, 4, le32(pid));
  d.replace(28, 16, fixed(program, 16));
  d.replace(44, 80, fixed(command, 80));
  return d;
}

// Overwrites in place, so offset and offset + 1 must already lie inside `bytes`.
void core_file::put16(uint32_t offset, uint32_t value) {
  for (int i = 0; i < 2; i++)
    bytes[offset + i] = static_cast<char>(value >> (big ? 8 - 8 * i : 8 * i));
}

void core_file::put32(uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++)
    bytes[offset + i] = static_cast<char>(value >> (big ? 24 - 8 * i : 8 * i));
}

// Going through uint8_t stops a byte such as 0xf0 from being sign-extended and setting the higher
// bits of the result.
uint32_t core_file::get32(uint32_t offset) const {
  uint32_t value = 0;
  for (int i = 0; i < 4; i++)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i]))
             << (big ? 24 - 8 * i : 8 * i);
  return value;
}

// Starts afresh on each call, so fields may be changed and the file built again; patches made to
// `bytes` are lost then.
const std::string &core_file::build() {
  // All notes share one program header, placed before those of the segments. Notes and three
  // segments make 4 headers, so contents start at 52 + 4 * 32 = 180.
  uint32_t phnum = static_cast<uint32_t>(segments.size() + (notes.empty() ? 0 : 1));
  bytes.assign(52 + 32 * phnum, '\0');
  const char ident[] = {0x7f, 'E', 'L', 'F', 1, static_cast<char>(big ? 2 : 1), 1, 0};
  std::memcpy(bytes.data(), ident, sizeof ident);
  put16(16, type);
  put16(18, machine);
  put32(20, 1);
  put32(24, entry);
  put32(28, phnum != 0 ? 52 : 0);
  put16(40, 52);
  put16(42, 32);
  put16(44, phnum);

  uint32_t phdr = 52;
  desc_offsets.clear();
  if (!notes.empty()) {
    uint32_t start = static_cast<uint32_t>(bytes.size());
    for (const note &n : notes) {
      // A negative size means the true one: "CORE" counts 5 with its NUL, an empty name 0.
      uint32_t name_size = n.name_size >= 0 ? static_cast<uint32_t>(n.name_size)
                           : n.name.empty() ? 0
                                            : static_cast<uint32_t>(n.name.size() + 1);
      uint32_t desc_size = n.desc_size >= 0 ? static_cast<uint32_t>(n.desc_size)
                                            : static_cast<uint32_t>(n.desc.size());
      uint32_t at = static_cast<uint32_t>(bytes.size());
      bytes.append(12, '\0');
      put32(at, name_size);
      put32(at + 4, desc_size);
      put32(at + 8, n.type);
      // A declared size other than the name's own is written as it is,
      // with only the name's bytes behind it.
      std::string name = n.name;
      uint32_t written =
          n.name_size >= 0 ? (n.name.empty() ? 0 : round4(n.name.size() + 1)) : round4(name_size);
      name.resize(written, '\0');
      bytes += name;
      // Taken after the padded name, so it points at the first descriptor byte.
      desc_offsets.push_back(static_cast<uint32_t>(bytes.size()));
      std::string desc = n.desc;
      // Padding keeps the next note header on a multiple of 4, while the size written above stays
      // unpadded: 143 bytes are stored as 144.
      desc.resize(round4(desc.size()), '\0');
      bytes += desc;
    }
    uint32_t size = static_cast<uint32_t>(bytes.size()) - start;
    put32(phdr, 4);
    put32(phdr + 4, start);
    put32(phdr + 16, size);
    put32(phdr + 28, 4);
    phdr += 32;
  }

  segment_offsets.clear();
  for (const segment &s : segments) {
    while (bytes.size() % 16 != 0) bytes += '\0';
    // Taken after the padding, so each segment starts on a multiple of 16.
    uint32_t at = static_cast<uint32_t>(bytes.size());
    segment_offsets.push_back(at);
    for (uint32_t i = 0; i < s.filesz; i++) bytes += static_cast<char>(i * 7 + 1);
    put32(phdr, s.type);
    put32(phdr + 4, at);
    put32(phdr + 8, s.vaddr);
    put32(phdr + 12, 0);
    put32(phdr + 16, s.filesz);
    put32(phdr + 20, s.memsz);
    put32(phdr + 24, s.flags);
    put32(phdr + 28, s.align);
    phdr += 32;
  }
  return bytes;
}

}  // namespace coretest
