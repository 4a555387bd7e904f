// Hostile bytes offered as an ELF file: recognition and the reading of its
// sections and string tables must fail cleanly or give sections whose
// contents can be read.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zob/elf/elf_backend.h"
#include "tests/support/fuzz_input.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes(nullptr, &input);
  if (z == nullptr) return 0;
  if (size > 0 && (data[0] & 1) != 0) z->flags |= ZOB_DECOMPRESS;
  if (zob_recognize(z, zob_format_object) && z->target->flavour == zob_flavour_elf) {
    zob_elf_file_info *info = zob_elf_info(z);
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      if (s->size > (1u << 20)) continue;
      uint8_t *contents = nullptr;
      if (zob_section_load_contents(z, s, &contents) && contents != nullptr) {
        volatile uint8_t last = contents[s->size - 1];
        (void)last;
      }
      std::free(contents);
    }
    for (uint32_t i = 0; i < info->section_count && i < 64; i++)
      (void)zob_elf_string_at(z, info->header.e_shstrndx, static_cast<uint32_t>(i * 7));
    if (info->symtab_index != 0) {
      zob_elf_symbol_entry entry;
      if (zob_elf_get_elf_syms(z, &info->symtab_hdr, 1, 1, &entry, nullptr, nullptr) != nullptr)
        (void)zob_elf_symbol_entry_name(z, &info->symtab_hdr, &entry, nullptr);
    }
  }
  zob_close(z);
  return 0;
}
