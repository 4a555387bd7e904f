// Fuzz target: any bytes, recognised as a PE object, image or short import
// member, with their sections, symbols, line numbers and relocations read,
// the symbols printed, lines looked up and the private headers printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "zob/zob.h"
#include "tests/support/fuzz_input.h"

namespace {

void read_all(const char *path, const char *target) {
  zob *z = zob_open_read(path, target);
  if (z == nullptr) return;
  if (zob_recognize(z, zob_format_object)) {
    // The bound is in bytes, eight for each pointer, so a bound of 24 makes three slots. Zero and
    // negative bounds leave the vector empty.
    int64_t bound = z->target->symbol_table_size(z);
    std::vector<zob_symbol *> symbols;
    if (bound > 0) {
      symbols.resize(static_cast<size_t>(bound / 8));
      if (z->target->fill_symbol_table(z, symbols.data()) < 0) symbols.clear();
    }
    // The calls below take symbols.data(), so a failed or empty read still hands them one null
    // slot to stop at.
    if (symbols.empty()) symbols.push_back(nullptr);
    // Being static, the stream is opened once and shared by later inputs.
    static FILE *sink = std::fopen("/dev/null", "w");
    for (zob_symbol *symbol : symbols)
      if (symbol != nullptr && sink != nullptr) z->target->print_symbol(z, sink, symbol, 2);
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      const char *file, *function;
      uint32_t line, discriminator;
      // The offsets try the start of the section, a byte near it, and one past the end of any
      // section of 0x400 bytes or less.
      for (uint64_t offset : {uint64_t{0}, uint64_t{0x10}, uint64_t{0x400}})
        z->target->find_nearest_line_discriminator(z, s, symbols.data(), offset, &file, &function,
                                                   &line, &discriminator);
      int64_t rb = z->target->reloc_table_size(z, s);
      // A section claiming more than 4096 records is skipped, which bounds the work for one input.
      if (rb <= 0 || s->reloc_count > 4096) continue;
      std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(rb / 8));
      z->target->fill_reloc_table(z, s, relocs.data(), symbols.data());
    }
    if (sink != nullptr) z->target->print_private_file_data(z, sink);
  }
  // Reached when recognition fails too, so every opened descriptor is closed.
  zob_close(z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  const char *path = fuzz_input::write_file("zob_coff_fuzz", data, size);
  if (path == nullptr) return 0;
  read_all(path, "pe-i386");
  read_all(path, "pei-i386");
  return 0;
}
