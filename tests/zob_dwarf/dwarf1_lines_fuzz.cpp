// Any bytes as an i386 ELF object whose ".debug" and ".line" sections hold
// DWARF 1: the lines of the code sections are looked up through the back
// end, which reads them relocated against the object's symbols.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes("elf32-i386", &input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_object)) {
    std::vector<zob_symbol *> symbols;
    int64_t table_size = (z->flags & HAS_SYMS) != 0 ? z->target->symbol_table_size(z) : 0;
    if (table_size > 0 && static_cast<uint64_t>(table_size) < 64 * size + 4096) {
      symbols.resize(static_cast<size_t>(table_size) / sizeof(zob_symbol *) + 1);
      if (z->target->fill_symbol_table(z, symbols.data()) < 0) symbols.clear();
    }
    zob_symbol **table = symbols.empty() ? nullptr : symbols.data();
    int looked = 0;
    for (zob_section *s = z->sections; s != nullptr && looked < 4; s = s->next) {
      if ((s->flags & SEC_CODE) == 0) continue;
      looked++;
      for (uint64_t offset = 0; offset <= 0x40; offset += 4) {
        const char *file = nullptr, *function = nullptr;
        uint32_t line = 0;
        if (!z->target->find_nearest_line(z, s, table, offset, &file, &function, &line)) continue;
        if (file != nullptr) (void)std::strlen(file);
        if (function != nullptr) (void)std::strlen(function);
      }
    }
  }
  zob_close(z);
  return 0;
}
