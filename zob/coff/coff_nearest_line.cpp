// Source file, function and line for an address in a COFF section: stabs
// first, then the file symbols and the section's line-number table.
#include "zob/coff/coff_backend.h"
#include "zob/zob_dwarf.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_symbols.h"

namespace {

// Beyond this many bytes past the last function's start, an address is
// taken to lie outside every function with lines.
constexpr uint64_t last_function_slop = 0x100;

struct native_table {
  coff_native_entry *entries;
  int64_t count;

  bool holds_symbol(int64_t index) const {
    return index >= 0 && index < count && !entries[index].is_aux;
  }
  int64_t next(int64_t index) const { return index + 1 + entries[index].sym.aux_count; }
};

// The first symbol after a file symbol, up to the next file symbol, that
// names the section; -1 when there is none.
int64_t first_symbol_in_section(zob *z, const native_table &table, int64_t file,
                                zob_section *section) {
  for (int64_t i = table.next(file); table.holds_symbol(i); i = table.next(i)) {
    const coff_native_symbol &sym = table.entries[i].sym;
    if (sym.section_number > 0 && coff_section_for_number(z, sym.section_number) == section)
      return i;
    if (sym.storage_class == COFF_CLASS_FILE) return -1;
  }
  return -1;
}

// The file whose symbols come closest below the address.
const char *nearest_file(zob *z, const native_table &table, zob_section *section,
                         uint64_t offset) {
  int64_t file = 0;
  while (file < table.count &&
         (table.entries[file].is_aux || table.entries[file].sym.storage_class != COFF_CLASS_FILE))
    ++file;
  if (file >= table.count) return nullptr;

  const char *name = table.entries[file].sym.name_text;
  uint64_t target = offset + section->vma;
  uint64_t best = ~uint64_t{0};
  for (;;) {
    int64_t found = first_symbol_in_section(z, table, file, section);
    if (found >= 0) {
      const coff_native_symbol &sym = table.entries[found].sym;
      uint64_t address = sym.value + coff_section_for_number(z, sym.section_number)->vma;
      if (target >= address && target - address <= best) {
        name = table.entries[file].sym.name_text;
        best = target - address;
      }
    }
    // A chain that does not move forward would never end.
    int64_t next = static_cast<int64_t>(table.entries[file].sym.value);
    if (next <= file || !table.holds_symbol(next) ||
        table.entries[next].sym.storage_class != COFF_CLASS_FILE)
      break;
    file = next;
  }
  return name;
}

// The line base of a function: the line of the aux entry of its ".bf",
// which follows it (after a debugging symbol, when one is there).
bool function_line_base(const native_table &table, const coff_native_entry *function,
                        uint32_t *line_base) {
  int64_t index = function - table.entries;
  if (!table.holds_symbol(index)) return false;
  int64_t s = table.next(index);
  if (table.holds_symbol(s) && table.entries[s].sym.section_number == -2) s = table.next(s);
  if (!table.holds_symbol(s) || table.entries[s].sym.aux_count == 0 || s + 1 >= table.count)
    return false;
  *line_base = table.entries[s + 1].aux.line;
  return true;
}

}  // namespace

bool coff_nearest_line_core(zob *z, const zob_dwarf_section_names *dwarf_sections,
                            zob_section *section, zob_symbol **symbols, uint64_t offset,
                            const char **file, const char **function, uint32_t *line) {
  pe_private_data *pd = z->target->flavour == zob_flavour_coff ? pe_data_of(z) : nullptr;
  z->line_name_from_symbols = false;
  if (pd != nullptr) {
    bool found = false;
    if (!_zob_stab_find_nearest_line(z, symbols, section, offset, &found, file, function, line,
                                     &pd->stab_cache))
      return false;
    if (found) return true;
    uint32_t discriminator = 0;
    if (_zob_dwarf_find_address_line(z, dwarf_sections, section, symbols, offset, file, function,
                                     line, &discriminator, 0, &pd->dwarf_cache))
      return true;
  }

  *file = nullptr;
  *function = nullptr;
  *line = 0;
  if (pd == nullptr || pd->native == nullptr) return false;
  native_table table{pd->native, pd->raw_count};

  *file = nearest_file(z, table, section, offset);

  coff_section_data *data = coff_section_data_of(section);
  uint32_t count = section->line_count;
  uint32_t i = 0;
  uint32_t line_base = 0;
  if (data != nullptr && data->line_index > 0 && offset >= data->line_offset &&
      static_cast<uint64_t>(data->line_index) < count) {
    i = static_cast<uint32_t>(data->line_index);
    *function = data->line_function;
    line_base = data->line_base;
  }

  auto *lines = reinterpret_cast<coff_line_entry *>(section->line_numbers);
  uint64_t last_value = 0;
  if (lines != nullptr) {
    for (; i < count; ++i) {
      const coff_line_entry &l = lines[i];
      if (l.line == 0) {
        const coff_zob_symbol *symbol = l.function;
        if (symbol == nullptr) continue;
        if (symbol->symbol.value > offset) break;
        *function = symbol->symbol.name;
        last_value = symbol->symbol.value;
        if (symbol->native != nullptr && function_line_base(table, symbol->native, &line_base))
          *line = line_base;
      } else {
        if (l.offset > offset) break;
        *line = l.line + line_base - 1;
      }
    }
  } else {
    i = count;
  }

  if (i >= count && last_value != 0 && offset - last_value > last_function_slop) {
    *function = nullptr;
    *line = 0;
  }

  if (data == nullptr && section->owner == z) {
    data = static_cast<coff_section_data *>(zob_alloc_zeroed(z, sizeof(coff_section_data)));
    section->backend_data = data;
  }
  if (data != nullptr) {
    data->line_offset = offset;
    data->line_index = i > 0 ? i - 1 : 0;
    data->line_function = *function;
    data->line_base = line_base;
  }
  z->line_name_from_symbols = *function != nullptr;
  return true;
}

bool coff_nearest_line(zob *z, zob_section *section, zob_symbol **symbols, uint64_t offset,
                       const char **file, const char **function, uint32_t *line) {
  return coff_nearest_line_core(z, zob_dwarf_standard_sections, section, symbols, offset, file, function, line);
}

bool coff_nearest_line_with_discriminator(zob *z, zob_section *section, zob_symbol **symbols,
                                          uint64_t offset, const char **file,
                                          const char **function, uint32_t *line,
                                          uint32_t *discriminator) {
  *discriminator = 0;
  return coff_nearest_line_core(z, zob_dwarf_standard_sections, section, symbols, offset, file, function, line);
}

bool coff_inliner_info(zob *z, const char **file, const char **function, uint32_t *line) {
  if (z->target->flavour != zob_flavour_coff || z->format_data == nullptr) return false;
  return _zob_dwarf_next_inlined_caller(z, file, function, line, &pe_data_of(z)->dwarf_cache);
}
