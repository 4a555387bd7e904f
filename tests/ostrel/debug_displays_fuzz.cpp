// -W (every display) and -G over any bytes read as an i386 ELF or PE/COFF
// object; the first byte picks the target.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/ostrel/ostrel.h"
#include "tests/dwarf_display/fuzz_setup.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The fuzzer calls this function many times in one process, and the library is set up on the
  // first call only.
  static bool ready = false;
  if (!ready) {
    ready = true;
    zob_library_init();
    dwarf_fuzz_setup();
  }
  if (size < 1) return 0;
  const char *target = (data[0] & 1) != 0 ? "pe-i386" : "elf32-i386";
  // The byte that picks the target is not part of the object. The view is passed by address, so it
  // is kept alive until the file is closed.
  std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  zob *file = fuzz_input::open_bytes(target, &input);
  if (file == nullptr) return 0;
  file->flags |= ZOB_DECOMPRESS;
  fuzz_input::quiet_stderr quiet;
  if (zob_recognize(file, zob_format_object)) {
    std::vector<zob_symbol *> symbols;
    int64_t table_size = (file->flags & HAS_SYMS) ? file->target->symbol_table_size(file) : 0;
    // The size comes from counts in the input, so it is capped in proportion to it: 100 bytes
    // allow less than 6400 + 4096 = 10496.
    if (table_size > 0 && static_cast<uint64_t>(table_size) < 64 * input.size() + 4096) {
      // The extra slot makes up for the division rounding down.
      symbols.resize(static_cast<size_t>(table_size) / sizeof(zob_symbol *) + 1);
      int64_t count = file->target->fill_symbol_table(file, symbols.data());
      ostrel.symbols = count > 0 ? symbols.data() : nullptr;
      ostrel.symbol_count = count > 0 ? count : 0;
    }
    dump_dwarf_sections(file);
    dump_stabs_pair(file, ".stab", ".stabstr");
    // The vector dies with this block, so the global pointer into it has to be cleared first.
    ostrel.symbols = nullptr;
    ostrel.symbol_count = 0;
  }
  zob_close(file);
  return 0;
}
