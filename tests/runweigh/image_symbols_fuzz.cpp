// Fuzz target: runweigh's symbol table built from an executable of any
// bytes, by functions and, for a small code section, by source lines, then
// looked up at every entry and across the code.  The first byte: bit 0
// line symbols, bit 1 -a (no static functions), bit 2 functions only,
// bit 3 the symbol debugging output.  A fatal message ends only this input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "profiler/runweigh.h"
#include "tests/support/fuzz_input.h"

namespace {

// Thrown by the finish hook, so that the frames unwind as they go.
struct finished {};

[[noreturn]] void back_to_harness(int) { throw finished{}; }

// The line scan visits every address of the code section.
constexpr uint64_t largest_line_scan = 0x4000;

// Where the synthetic symbols the image loader appended begin, or null.
zob_symbol *synthetic_symbols() {
  zob *z = image.descriptor;
  if (z == nullptr || image.symbols == nullptr) return nullptr;
  int64_t size = z->target->symbol_table_size(z);
  if (size < 0) return nullptr;
  std::vector<zob_symbol *> table(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
  int64_t count = z->target->fill_symbol_table(z, table.data());
  if (count < 0 || count >= image.symbol_count) return nullptr;
  return image.symbols[count];
}

void release_image() {
  std::free(synthetic_symbols());
  std::free(image.symbols);
  if (image.descriptor != nullptr) zob_close(image.descriptor);
  image = program_image{};
  symtab_release();
}

void look_up_everything() {
  for (const profile_symbol *s = symtab.base; s != nullptr && s < symtab.limit; s++) {
    sym_lookup(&symtab, s->address);
    sym_lookup(&symtab, s->end_address + 1);
  }
  if (image.code != nullptr)
    for (uint64_t a = image.code->vma, n = 0; n < 64; a += 7, n++) sym_lookup(&symtab, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    finish_hook = back_to_harness;
    zob_set_error_handler(fuzz_input::quiet);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    started = true;
  }
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *path = fuzz_input::write_scratch_file("a.out", bytes);
  if (path == nullptr) return 0;
  rw.image_name = path;
  rw.no_static = (data[0] & 0x02) != 0;
  rw.functions_only = (data[0] & 0x04) != 0;
  rw.debug_level = (data[0] & 0x08) != 0 ? ~0u : 0;

  fuzz_input::quiet_stderr quiet;
  try {
    load_program_image(path);
    bool lines = (data[0] & 0x01) != 0 && image.code->size <= largest_line_scan;
    if (lines)
      core_create_line_syms();
    else
      core_create_function_syms();
    look_up_everything();
  } catch (const finished &) {
  }
  release_image();
  return 0;
}
