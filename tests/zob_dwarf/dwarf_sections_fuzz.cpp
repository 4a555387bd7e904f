// Hostile DWARF: the input is cut into abbreviation, information, line,
// string and range sections; address and symbol lookups must stay inside
// them and end.
#include <cstring>

#include "zob/debug/dwarf_internal.h"
#include "zob/core/target_defaults.h"

namespace {

zob_section *held(zob *z, const char *name, const uint8_t *bytes, size_t length, uint64_t vma) {
  zob_section *s = zob_section_create_with_flags(z, name, SEC_CONTENTS | SEC_HELD_IN_MEMORY | SEC_LOAD);
  s->size = length;
  s->vma = vma;
  s->contents = static_cast<uint8_t *>(zob_alloc(z, length + 1));
  if (length != 0) memcpy(s->contents, bytes, length);
  return s;
}

void ignore_message(const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A 13-byte header: the sizes of the first four sections (2 bytes each),
  // a flag byte and the address of the code; the ranges get what is left.
  constexpr size_t header = 13;
  if (size < header) return 0;
  static constexpr zob_target target = _zob_default_target(zob_endian_little);
  zob_set_error_handler(ignore_message);
  const uint8_t *rest = data + header;
  size_t left = size - header;
  const char *names[] = {".debug_abbrev", ".debug_info", ".debug_line", ".debug_str", ".debug_ranges"};
  size_t lengths[5];
  for (int i = 0; i < 4; i++) {
    lengths[i] = data[2 * i] | size_t{data[2 * i + 1]} << 8;
    if (lengths[i] > left) lengths[i] = left;
    left -= lengths[i];
  }
  lengths[4] = left;
  uint8_t flags = data[8];
  bool relocatable = (flags & 1) != 0;
  uint64_t code_address = relocatable ? 0 : zob_get_le32(data + 9);
  zob *z = _zob_new_descriptor();
  z->filename = "fuzz.o";
  z->target = &target;
  z->format = zob_format_object;
  z->direction = zob_dir_read;
  z->flags = relocatable ? 0 : EXEC_P;
  for (int i = 0; i < 5; i++) {
    held(z, names[i], rest, lengths[i], 0);
    rest += lengths[i];
  }
  zob_section *text = held(z, ".text", data, 0x40 < size ? 0x40 : size, code_address);

  zob_dwarf_lookup_state *state = nullptr;
  const uint64_t offsets[] = {0, 0x10, 0x3f, data[10], uint64_t{data[7]} << 4};
  for (uint64_t offset : offsets) {
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0, discriminator = 0;
    _zob_dwarf_find_address_line(z, zob_dwarf_standard_sections, text, nullptr, offset, &file,
                                 &function, &line, &discriminator, 0, &state);
    if (file != nullptr) (void)strlen(file);
    if (function != nullptr) (void)strlen(function);
    while (_zob_dwarf_next_inlined_caller(z, &file, &function, &line, &state)) {
      if (file != nullptr) (void)strlen(file);
      if (function != nullptr) (void)strlen(function);
    }
  }
  zob_symbol symbol{};
  symbol.owner = z;
  symbol.name = "f";
  symbol.section = text;
  symbol.flags = (flags & 2) != 0 ? SYM_FUNCTION : SYM_GLOBAL;
  // Past a hundred symbol lookups the name indexes take over.
  for (int i = 0; i < 105; i++) {
    const char *file = nullptr;
    uint32_t line = 0;
    _zob_dwarf_find_symbol_line(z, nullptr, &symbol, &file, &line, nullptr, 0, &state);
    if (file != nullptr) (void)strlen(file);
  }
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (relocatable && s->vma != 0) __builtin_trap();  // placement is always undone
  _zob_dwarf_release(z, &state);
  _zob_delete(z);
  return 0;
}
