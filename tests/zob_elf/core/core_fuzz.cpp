// Hostile bytes offered as an ELF core file, either whole (when they start as
// ELF does) or as the notes of a NOTE segment behind a fixed core header: recognition must fail
// cleanly or give pseudo-sections whose contents can be read.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zob/elf/elf_backend.h"
#include "tests/support/fuzz_input.h"

namespace {

void put32(std::string &bytes, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// An i386 core header and one NOTE segment over everything after it.
std::string wrap_as_notes(const uint8_t *data, size_t size) {
  std::string bytes(84, '\0');
  const char ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
  std::memcpy(bytes.data(), ident, sizeof ident);
  bytes[16] = 4;
  bytes[18] = static_cast<char>(data[0] & 1 ? 3 : 40);
  put32(bytes, 20, 1);
  put32(bytes, 28, 52);
  bytes[42] = 32;
  bytes[44] = 1;
  put32(bytes, 52, 4);
  put32(bytes, 56, 84);
  put32(bytes, 68, static_cast<uint32_t>(size - 1));
  bytes.append(reinterpret_cast<const char *>(data + 1), size - 1);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  std::string input = size > 1 && data[0] != 0x7f
                          ? wrap_as_notes(data, size)
                          : std::string(reinterpret_cast<const char *>(data), size);
  std::string_view view(input);
  zob *z = fuzz_input::open_bytes(nullptr, &view);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_core) && z->target->flavour == zob_flavour_elf) {
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      if (s->size > (1u << 20) || (s->flags & SEC_CONTENTS) == 0) continue;
      uint8_t *contents = nullptr;
      if (zob_section_load_contents(z, s, &contents) && contents != nullptr) {
        volatile uint8_t last = contents[s->size - 1];
        (void)last;
      }
      std::free(contents);
    }
    const char *command = z->target->core_failing_command(z);
    if (command != nullptr) (void)std::strlen(command);
    (void)z->target->core_failing_signal(z);
    (void)z->target->core_process_id(z);
    (void)z->target->core_matches_program(z, z);
  }
  zob_close(z);
  return 0;
}
