// Hostile note blocks in an i386 core file: the walk and the i386 note
// readers must stay inside each note and leave readable pseudo-sections.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

// The file header and one NOTE program header over the whole input.
std::string core_around(const uint8_t *notes, size_t size) {
  std::string file(52 + 32, '\0');
  std::memcpy(file.data(), "\x7f" "ELF\x01\x01\x01", 7);
  put16(file, 16, 4);
  put16(file, 18, 3);
  put32(file, 20, 1);
  put32(file, 28, 52);
  put16(file, 40, 52);
  put16(file, 42, 32);
  put16(file, 44, 1);
  put32(file, 52, 4);
  put32(file, 56, 84);
  put32(file, 68, static_cast<uint32_t>(size));
  file.append(reinterpret_cast<const char *>(notes), size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  std::string input = core_around(data, size);
  std::string_view view(input);
  zob *z = fuzz_input::open_bytes("elf32-i386", &view);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_core)) {
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      if (s->size == 0 || s->size > (1u << 16)) continue;
      std::string contents(s->size, '\0');
      (void)zob_section_get_contents(z, s, contents.data(), 0, s->size);
    }
    const char *command = zob_elf_core_command(z);
    if (command != nullptr) (void)std::strlen(command);
    const zob_elf_core_info *core = zob_elf_info(z)->core;
    if (core != nullptr && core->program != nullptr) (void)std::strlen(core->program);
  }
  zob_close(z);
  return 0;
}
