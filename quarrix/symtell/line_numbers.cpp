// -l: the source file and line of a symbol, from the debugging information
// through the target, and for an undefined symbol from the first
// relocation that uses it.  The full symbol table and the relocations of
// the last file asked about stay cached across its symbols.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/symtell/symtell.h"
#include "utility/checked_alloc.h"

namespace {

struct line_number_tables {
  zob *symbols_owner = nullptr;
  zob_symbol **symbols = nullptr;

  zob *relocs_owner = nullptr;
  uint32_t section_count = 0;
  zob_section **sections = nullptr;
  zob_reloc_entry ***relocs = nullptr;
  int64_t *reloc_counts = nullptr;
};

line_number_tables tables;

void free_relocs() {
  for (uint32_t i = 0; i < tables.section_count; i++) std::free(tables.relocs[i]);
  std::free(tables.sections);
  std::free(tables.relocs);
  std::free(tables.reloc_counts);
  tables.sections = nullptr;
  tables.relocs = nullptr;
  tables.reloc_counts = nullptr;
  tables.section_count = 0;
}

// A table size from the file asks for the heap softly: a size the heap
// cannot give is the file's failure.
void *alloc_from_file_size(zob *file, int64_t size) {
  void *block = zob_alloc_heap(static_cast<uint64_t>(size));
  if (block == nullptr) symtell_library_fatal(file->filename);
  return block;
}

void load_symbols(zob *file) {
  if (tables.symbols_owner == file) return;
  std::free(tables.symbols);
  tables.symbols = nullptr;
  tables.symbols_owner = nullptr;
  int64_t size = file->target->symbol_table_size(file);
  if (size < 0) symtell_library_fatal(file->filename);
  // Room for the terminating null even when the size does not count it.
  auto **symbols = static_cast<zob_symbol **>(
      alloc_from_file_size(file, size + static_cast<int64_t>(sizeof(zob_symbol *))));
  symbols[0] = nullptr;
  tables.symbols = symbols;
  if (file->target->fill_symbol_table(file, symbols) < 0) symtell_library_fatal(file->filename);
  tables.symbols_owner = file;
}

struct collect_state {
  uint32_t next;
};

void collect_section_relocs(zob *file, zob_section *section, void *argument) {
  auto *state = static_cast<collect_state *>(argument);
  uint32_t i = state->next;
  if (i >= tables.section_count) return;
  state->next++;
  tables.sections[i] = section;
  if ((section->flags & SEC_RELOC) == 0) return;
  int64_t size = zob_reloc_table_size(file, section);
  if (size < 0) symtell_library_fatal(file->filename);
  auto **relocs = static_cast<zob_reloc_entry **>(
      alloc_from_file_size(file, size + static_cast<int64_t>(sizeof(zob_reloc_entry *))));
  tables.relocs[i] = relocs;
  int64_t count = zob_read_relocs(file, section, relocs, tables.symbols);
  if (count < 0) symtell_library_fatal(file->filename);
  tables.reloc_counts[i] = count;
}

void load_relocs(zob *file) {
  if (tables.relocs_owner == file) return;
  free_relocs();
  tables.relocs_owner = nullptr;
  uint32_t count = file->section_count;
  tables.sections = static_cast<zob_section **>(calloc_or_exit(count + 1, sizeof(zob_section *)));
  tables.relocs = static_cast<zob_reloc_entry ***>(calloc_or_exit(count + 1, sizeof(zob_reloc_entry **)));
  tables.reloc_counts = static_cast<int64_t *>(calloc_or_exit(count + 1, sizeof(int64_t)));
  tables.section_count = count;
  collect_state state{0};
  zob_map_over_sections(file, collect_section_relocs, &state);
  tables.relocs_owner = file;
}

bool same_symbol(const zob_symbol *a, const zob_symbol *b) {
  if (a->section != b->section || a->value != b->value) return false;
  if (a->name == nullptr || b->name == nullptr) return a->name == b->name;
  return std::strcmp(a->name, b->name) == 0;
}

// The place of the first relocation against the symbol that has a source
// file; the line may be 0.
void print_undefined_source_line(zob *file, zob_symbol *symbol) {
  load_relocs(file);
  for (uint32_t i = 0; i < tables.section_count; i++) {
    zob_reloc_entry **relocs = tables.relocs[i];
    if (relocs == nullptr) continue;
    for (int64_t j = 0; j < tables.reloc_counts[i]; j++) {
      const zob_reloc_entry *reloc = relocs[j];
      if (reloc == nullptr || reloc->sym_ptr_ptr == nullptr || *reloc->sym_ptr_ptr == nullptr)
        continue;
      if (!same_symbol(*reloc->sym_ptr_ptr, symbol)) continue;
      const char *file_name = nullptr, *function = nullptr;
      uint32_t line = 0;
      if (file->target->find_nearest_line(file, tables.sections[i], tables.symbols,
                                          reloc->address, &file_name, &function, &line) &&
          file_name != nullptr) {
        std::printf("\t%s:%u", file_name, line);
        return;
      }
    }
  }
}

void print_defined_source_line(zob *file, zob_symbol *symbol) {
  const char *file_name = nullptr, *function = nullptr;
  uint32_t line = 0;
  if (!file->target->symbol_source_line(file, tables.symbols, symbol, &file_name, &line)) {
    file_name = nullptr;
    line = 0;
    if (!file->target->find_nearest_line(file, symbol->section, tables.symbols, symbol->value,
                                         &file_name, &function, &line))
      return;
  }
  if (file_name != nullptr && line != 0) std::printf("\t%s:%u", file_name, line);
}

}  // namespace

void print_symbol_source_line(zob *file, zob_symbol *symbol) {
  load_symbols(file);
  if (symbol->section == &zob_und_section)
    print_undefined_source_line(file, symbol);
  else if (symbol->section != nullptr && symbol->section->owner == file)
    print_defined_source_line(file, symbol);
}

// The next descriptor may be given the closed one's address, and the
// tables point into its memory.
void forget_line_number_owners() {
  tables.symbols_owner = nullptr;
  tables.relocs_owner = nullptr;
}

void release_line_number_tables() {
  forget_line_number_owners();
  std::free(tables.symbols);
  tables.symbols = nullptr;
  free_relocs();
}
