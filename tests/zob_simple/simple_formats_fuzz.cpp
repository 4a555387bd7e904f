// Hostile text through the readers of the simple formats: recognition,
// every section's contents and the symbol table must fail cleanly or
// deliver what the file holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "zob/core/target_defaults.h"
#include "tests/support/fuzz_input.h"

namespace {

void read_everything(zob *z, std::FILE *sink) {
  std::vector<uint8_t> buffer;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    // A claimed range may be far larger than the file: read a window of it.
    uint64_t count = s->size < (1u << 20) ? s->size : 4096;
    buffer.resize(count);
    zob_section_get_contents(z, s, buffer.data(), 0, count);
  }
  int64_t bytes = z->target->symbol_table_size(z);
  if (bytes <= 0) return;
  std::vector<zob_symbol *> symbols(static_cast<size_t>(bytes) / sizeof(zob_symbol *) + 1);
  int64_t count = z->target->fill_symbol_table(z, symbols.data());
  for (int64_t i = 0; i < count; i++) z->target->print_symbol(z, sink, symbols[i], 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::FILE *sink = std::fopen("/dev/null", "w");
  zob_set_error_handler(fuzz_input::quiet);
  std::string_view input(reinterpret_cast<const char *>(data), size);
  for (const char *target : {"srec", "symbolsrec", "tekhex", "ihex", "binary"}) {
    zob *z = fuzz_input::open_bytes(target, &input);
    if (z == nullptr) continue;
    if (zob_recognize(z, zob_format_object)) read_everything(z, sink);
    zob_close(z);
  }
  return 0;
}
