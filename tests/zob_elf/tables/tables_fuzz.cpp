// Hostile bytes offered as an ELF file: its symbol, relocation and version
// tables must be read or refused cleanly, and every symbol read must print.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "zob/elf/elf_backend.h"
#include "tests/support/fuzz_input.h"

namespace {

// The bounds of hostile tables are capped so a run stays small.
constexpr int64_t max_bytes = 1 << 22;

// An empty result means no table, one over the cap or a failed fill. A successful read of zero
// symbols still gives one null slot, so callers can tell the two apart.
std::vector<zob_symbol *> symbols_of(zob *z, bool dynamic) {
  int64_t bound = dynamic ? z->target->dynamic_symbol_table_size(z) : z->target->symbol_table_size(z);
  if (bound <= 0 || bound > max_bytes) return {};
  // The bound counts bytes and a pointer takes 8, so a bound of 24 gives three slots plus one
  // spare.
  std::vector<zob_symbol *> table(static_cast<size_t>(bound) / 8 + 1);
  int64_t n = dynamic ? z->target->fill_dynamic_symbol_table(z, table.data())
                      : z->target->fill_symbol_table(z, table.data());
  if (n < 0) return {};
  table.resize(static_cast<size_t>(n) + 1);
  return table;
}

void print_all(zob *z, const std::vector<zob_symbol *> &symbols, FILE *sink) {
  for (zob_symbol *s : symbols)
    if (s != nullptr)
      for (int kind = 0; kind < 3; kind++) z->target->print_symbol(z, sink, s, kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes(nullptr, &input);
  if (z == nullptr) return 0;
  // Opening only wraps the bytes; the target vector is used for tables once the format is
  // recognized and the flavour is ELF.
  if (zob_recognize(z, zob_format_object) && z->target->flavour == zob_flavour_elf) {
    FILE *sink = std::fopen("/dev/null", "w");
    std::vector<zob_symbol *> symbols = symbols_of(z, false);
    std::vector<zob_symbol *> dynamic = symbols_of(z, true);
    if (sink != nullptr) {
      print_all(z, symbols, sink);
      print_all(z, dynamic, sink);
    }
    // Stands in for a symbol table that could not be read: a list holding just its closing null,
    // so the relocation readers still get a valid pointer.
    zob_symbol *none = nullptr;
    zob_symbol **table = symbols.empty() ? &none : symbols.data();
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      int64_t bound = z->target->reloc_table_size(z, s);
      if (bound <= 0 || bound > max_bytes) continue;
      std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(bound) / 8);
      int64_t n = z->target->fill_reloc_table(z, s, relocs.data(), table);
      // A refused table gives a negative n, which ends the loop before its first pass.
      for (int64_t i = 0; i < n; i++) {
        // There is no null test here, so each relocation returned must lead through its slot to a
        // real symbol.
        volatile const char *name = (*relocs[i]->sym_ptr_ptr)->name;
        (void)name;
      }
    }
    int64_t bound = z->target->dynamic_reloc_table_size(z);
    if (bound > 0 && bound <= max_bytes) {
      std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(bound) / 8);
      // Dynamic relocations are resolved against the dynamic symbols, not the ordinary ones passed
      // above.
      zob_symbol **dyn = dynamic.empty() ? &none : dynamic.data();
      int64_t n = z->target->fill_dynamic_reloc_table(z, relocs.data(), dyn);
      for (int64_t i = 0; i < n; i++) {
        volatile const char *name = (*relocs[i]->sym_ptr_ptr)->name;
        (void)name;
      }
    }
    (void)_zob_elf_load_version_tables(z, false);
    if (sink != nullptr) std::fclose(sink);
  }
  // Also reached when the bytes were not recognized as ELF.
  zob_close(z);
  return 0;
}
