// Hostile bytes as the contents of an attributes section: reading must stay
// inside them and end, and what was read must size and write consistently.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zob/elf/elf_backend.h"
#include "tests/support/fuzz_input.h"

namespace {

void put16(std::string &s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A little-endian i386 object: the data as ".wox.attributes", a name table,
// then the three section headers.
std::string object_around(std::string_view data) {
  const char names[] = "\0.wox.attributes\0.shstrtab";
  std::string s(52, '\0');
  std::memcpy(&s[0], "\x7f" "ELF\x01\x01\x01", 7);
  put16(s, 16, ELF_ET_REL);
  put16(s, 18, 3);
  put32(s, 20, 1);
  uint32_t data_at = 52;
  s.append(data);
  uint32_t names_at = static_cast<uint32_t>(s.size());
  s.append(names, sizeof names);
  while (s.size() % 4 != 0) s.push_back('\0');
  uint32_t shoff = static_cast<uint32_t>(s.size());
  s.append(3 * 40, '\0');
  put32(s, 32, shoff);
  put16(s, 40, 52);
  put16(s, 46, 40);
  put16(s, 48, 3);
  put16(s, 50, 2);
  size_t h1 = shoff + 40, h2 = shoff + 80;
  put32(s, h1, 1);
  put32(s, h1 + 4, SHT_OBJ_ATTRIBUTES);
  put32(s, h1 + 16, data_at);
  put32(s, h1 + 20, static_cast<uint32_t>(data.size()));
  put32(s, h1 + 32, 1);
  put32(s, h2, 17);
  put32(s, h2 + 4, SHT_STRTAB);
  put32(s, h2 + 16, names_at);
  put32(s, h2 + 20, sizeof names);
  put32(s, h2 + 32, 1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  std::string bytes = object_around(std::string_view(reinterpret_cast<const char *>(data), size));
  std::string_view input(bytes);
  zob *z = fuzz_input::open_bytes("elf32-i386", &input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_object)) {
    uint64_t written = zob_elf_attributes_size(z);
    if (written != 0) {
      std::vector<uint8_t> out(written);
      zob_elf_set_obj_attr_contents(z, out.data(), written);
      if (out[0] != 'A') __builtin_trap();
    }
  }
  zob_close(z);
  return 0;
}
