// Symbol specifications: the texts of the include and exclude options, their
// address-range tables and the selection rule of the reports.
#include <cstdlib>
#include <cstring>

#include "profiler/runweigh.h"
#include "utility/checked_alloc.h"

symbol_spec *symbol_specs;
profile_symbol_table syms[SPEC_TABLE_COUNT];
profile_symbol_table arc_target_table;

void add_symbol_spec(const char *text, int table) {
  auto *spec = static_cast<symbol_spec *>(calloc_or_exit(1, sizeof(symbol_spec)));
  spec->text = strdup_or_exit(text);
  spec->table = table;
  spec->next = symbol_specs;
  symbol_specs = spec;
}

void sym_id_parse() {}

bool arc_spec_present(const profile_symbol_table *table, profile_symbol *parent,
                      profile_symbol *child) {
  for (uint32_t i = 0; i < table->len; i++) {
    profile_symbol *entry = &table->base[i];
    if (entry->address <= parent->address && parent->address <= entry->end_address &&
        arc_lookup(entry, child) != nullptr)
      return true;
  }
  return false;
}

bool symbol_selected(int include_table, uint64_t address) {
  if (sym_lookup(&syms[include_table], address) != nullptr) return true;
  return syms[include_table].len == 0 && sym_lookup(&syms[include_table + 1], address) == nullptr;
}
