// Symbol specifications: the texts of the include and exclude options, their
// address-range tables and the selection rule of the reports.
#include <cstdlib>
#include <cstring>

#include "profiler/runweigh.h"
#include "utility/checked_alloc.h"

// Turns the option texts into address ranges and arcs, and answers whether a report should show an
// address. add_symbol_spec queues texts; sym_id_parse then parses them and walks symtab twice,
// first counting records and then filling tables of that size, so symtab must be sorted and final
// by then. A text with a slash also yields arcs from its left ranges to its right ones. The
// queries at the end rely on the tables sym_id_parse leaves in syms.
symbol_spec *symbol_specs;
profile_symbol_table syms[SPEC_TABLE_COUNT];
profile_symbol_table arc_target_table;

namespace {

constexpr const char *table_names[SPEC_TABLE_COUNT] = {
    "INCL_GRAPH", "EXCL_GRAPH", "INCL_ARCS", "EXCL_ARCS", "INCL_FLAT", "EXCL_FLAT",
    "INCL_TIME",  "EXCL_TIME",  "INCL_ANNO", "EXCL_ANNO", "INCL_EXEC", "EXCL_EXEC",
};

// Stands for a file name no source file has; it matches no symbol.
source_file non_existent_file{nullptr, const_cast<char *>("<non-existent-file>"), 0, 0, nullptr};

// A null file in a pattern means any file, so an unknown name must not come back as null, or a
// mistyped file would widen the spec to the whole program.
source_file *file_named(const char *name) {
  source_file *f = find_source_by_name(name);
  return f != nullptr ? f : &non_existent_file;
}

// Cuts the text in place and leaves pattern->name pointing into it, so the text must outlive the
// pattern. "a.c:12" gives file and line, "a.c:foo" file and name, "a.c:" the file alone. Without a
// colon a dot means a file, so a name with a dot has to be written ":x.y".
void parse_spec_part(char *part, profile_symbol *pattern) {
  symbol_init(pattern);
  char *colon = strrchr(part, ':');
  if (colon != nullptr) {
    *colon = '\0';
    if (*part != '\0') pattern->file = file_named(part);
    char *after = colon + 1;
    if (*after == '\0') return;
    if (*after >= '0' && *after <= '9')
      pattern->line = atoi(after);
    else
      pattern->name = after;
    return;
  }
  if (*part == '\0') return;
  if (strchr(part, '.') != nullptr)
    pattern->file = file_named(part);
  else if (*part >= '0' && *part <= '9')
    pattern->line = atoi(part);
  else
    pattern->name = part;
}

void print_pattern(const profile_symbol &p) {
  printf("%s:", p.file != nullptr ? p.file->name : "*");
  if (p.name != nullptr)
    printf("%s", p.name);
  else if (p.line != 0)
    printf("%d", p.line);
  else
    printf("*");
}

bool spec_matches(const profile_symbol &pattern, const profile_symbol &symbol) {
  if (pattern.file != nullptr && pattern.file != symbol.file) return false;
  if (pattern.line != 0 && pattern.line != symbol.line) return false;
  if (pattern.name != nullptr) {
    const char *name = symbol.name != nullptr ? symbol.name : "";
    char leading = image.descriptor != nullptr ? image.descriptor->target->symbol_leading_char : 0;
    // Just one character is dropped: where the target puts '_' in front, the symbol "_main"
    // matches the pattern "main", and "__main" matches "_main".
    if (leading != '\0' && *name == leading) name++;
    if (strcmp(pattern.name, name) != 0) return false;
  }
  return true;
}

void parse_id(symbol_spec *spec) {
  if (debugging(DBG_SPECS)) printf("[parse_id] %s -> ", spec->text);
  char *slash = strchr(spec->text, '/');
  if (slash != nullptr) {
    parse_spec_part(slash + 1, &spec->right.pattern);
    *slash = '\0';
    spec->has_right = true;
  }
  // The slash must be cut by now. In "main/a.c:foo" the search for the last colon would otherwise
  // find the one on the right side.
  parse_spec_part(spec->text, &spec->left.pattern);
  if (debugging(DBG_SPECS)) {
    print_pattern(spec->left.pattern);
    if (spec->has_right) {
      printf("/");
      print_pattern(spec->right.pattern);
    }
    printf("\n");
  }
}

// One pass over the main table: counting (fill false) or filling.
void match_side(spec_side *side, profile_symbol_table *table, profile_symbol *symbol, bool fill) {
  if (!spec_matches(side->pattern, *symbol)) return;
  // Matching neighbours in symtab share one record. If symbols 3, 4, 5 and 9 match, the side makes
  // two records: one from the start of 3 to the end of 5, and one for 9.
  bool follows = side->last_match != nullptr && side->last_match + 1 == symbol;
  if (!follows) {
    if (fill) {
      profile_symbol *entry = &table->base[table->len];
      *entry = *symbol;
      entry->next = side->first_entry;
      side->first_entry = entry;
      // Other sides may append to the same table in between, so the record of the current run need
      // not be the last one.
      side->last_entry = static_cast<int>(table->len);
    }
    table->len++;
  }
  if (fill) table->base[side->last_entry].end_address = symbol->end_address;
  side->last_match = symbol;
}

void match_all(bool fill) {
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol *symbol = &symtab.base[i];
    for (symbol_spec *spec = symbol_specs; spec != nullptr; spec = spec->next) {
      match_side(&spec->left, &syms[spec->table], symbol, fill);
      if (spec->has_right) match_side(&spec->right, &arc_target_table, symbol, fill);
    }
  }
}

// Takes len as the count from the first pass, then sets it to zero because match_side uses it as
// the write position in the second.
void allocate(profile_symbol_table *table) {
  if (table->len != 0)
    table->base = static_cast<profile_symbol *>(calloc_or_exit(table->len, sizeof(profile_symbol)));
  table->limit = table->base;
  table->len = 0;
}

const char *or_star(const char *text) { return text != nullptr ? text : "*"; }

}  // namespace

void add_symbol_spec(const char *text, int table) {
  auto *spec = static_cast<symbol_spec *>(calloc_or_exit(1, sizeof(symbol_spec)));
  spec->text = strdup_or_exit(text);
  spec->table = table;
  spec->next = symbol_specs;
  symbol_specs = spec;
}

void sym_id_parse() {
  for (symbol_spec *spec = symbol_specs; spec != nullptr; spec = spec->next) parse_id(spec);

  match_all(false);
  for (profile_symbol_table &table : syms) allocate(&table);
  allocate(&arc_target_table);
  for (symbol_spec *spec = symbol_specs; spec != nullptr; spec = spec->next) {
    spec->left.last_match = nullptr;
    spec->right.last_match = nullptr;
  }
  match_all(true);
  for (profile_symbol_table &table : syms) table.limit = table.base + table.len;
  arc_target_table.limit = arc_target_table.base + arc_target_table.len;

  for (symbol_spec *spec = symbol_specs; spec != nullptr; spec = spec->next) {
    if (!spec->has_right) continue;
    // The lists are walked before symtab_finalize sorts the tables: the next links address slots,
    // and sorting may put other records into those.
    for (profile_symbol *left = spec->left.first_entry; left != nullptr; left = left->next) {
      for (profile_symbol *right = spec->right.first_entry; right != nullptr; right = right->next) {
        arc_add(left, right, 0);
        if (debugging(DBG_SPECS))
          printf("[sym_id_parse]: arc %s:%s(%lx-%lx) -> %s:%s(%lx-%lx) to %s\n",
                 left->file != nullptr ? left->file->name : "*", or_star(left->name),
                 static_cast<unsigned long>(left->address),
                 static_cast<unsigned long>(left->end_address),
                 right->file != nullptr ? right->file->name : "*", or_star(right->name),
                 static_cast<unsigned long>(right->address),
                 static_cast<unsigned long>(right->end_address), table_names[spec->table]);
      }
    }
  }

  for (int i = 0; i < SPEC_TABLE_COUNT; i++) {
    if (debugging(DBG_SPECS)) printf("[sym_id_parse] syms[%s]:\n", table_names[i]);
    symtab_finalize(&syms[i]);
  }
}

// The arcs made by sym_id_parse start at table records, not at symtab symbols. The parent is
// therefore first placed in a record's range by its start address, and arc_lookup is asked with
// that record.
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

// include_table must be the index of an INCL table, whose EXCL partner is the next one. An include
// hit wins even if the address is also excluded. The exclude table decides only when the include
// table is empty; otherwise an include miss means no.
bool symbol_selected(int include_table, uint64_t address) {
  if (sym_lookup(&syms[include_table], address) != nullptr) return true;
  return syms[include_table].len == 0 && sym_lookup(&syms[include_table + 1], address) == nullptr;
}
