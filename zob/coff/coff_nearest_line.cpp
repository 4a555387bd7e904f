// Source file, function and line for an address in a COFF section: stabs
// first, then the file symbols and the section's line-number table.
#include "zob/coff/coff_backend.h"
#include "zob/zob_dwarf.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_symbols.h"

#include <algorithm>
#include <utility>
#include <vector>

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

}  // namespace

// Where each file's symbols first name each section, in section and address
// order, so that the file nearest below an address is one search.
struct coff_file_start {
  int section_number;
  const zob_section *section;  // the first section of that number, as numbers are resolved
  uint64_t address;
  const char *name;
};

struct coff_file_index {
  coff_file_start *starts;
  size_t count;
  const char *first_name;  // the answer when no file's symbols lie below
};

namespace {

// The first file symbol, then the chain each file symbol's value makes.
int64_t first_file_symbol(const native_table &table) {
  int64_t file = 0;
  while (file < table.count &&
         (table.entries[file].is_aux || table.entries[file].sym.storage_class != COFF_CLASS_FILE))
    ++file;
  return file;
}

int64_t next_file_symbol(const native_table &table, int64_t file) {
  // A chain that does not move forward would never end.
  int64_t next = static_cast<int64_t>(table.entries[file].sym.value);
  if (next <= file || !table.holds_symbol(next) ||
      table.entries[next].sym.storage_class != COFF_CLASS_FILE)
    return -1;
  return next;
}

coff_file_index *build_file_index(zob *z, const native_table &table) {
  auto *index = static_cast<coff_file_index *>(zob_alloc_zeroed(z, sizeof(coff_file_index)));
  if (index == nullptr) return nullptr;
  int64_t file = first_file_symbol(table);
  if (file >= table.count) return index;
  index->first_name = table.entries[file].sym.name_text;

  int max_number = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    max_number = std::max(max_number, s->target_index);
  std::vector<zob_section *> by_number(static_cast<size_t>(max_number) + 1, nullptr);
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->target_index > 0 && by_number[s->target_index] == nullptr)
      by_number[s->target_index] = s;
  // The file that last named each section, so each file records it once.
  std::vector<int64_t> named_by(by_number.size(), -1);

  std::vector<coff_file_start> starts;
  for (; file >= 0; file = next_file_symbol(table, file)) {
    for (int64_t i = table.next(file); table.holds_symbol(i); i = table.next(i)) {
      const coff_native_symbol &sym = table.entries[i].sym;
      if (sym.storage_class == COFF_CLASS_FILE) break;
      if (sym.section_number <= 0 || sym.section_number > max_number) continue;
      zob_section *section = by_number[sym.section_number];
      if (section == nullptr || named_by[sym.section_number] == file) continue;
      named_by[sym.section_number] = file;
      starts.push_back({sym.section_number, section, sym.value + section->vma,
                        table.entries[file].sym.name_text});
    }
  }
  // Stable, so that of two files starting at one address the later wins.
  std::stable_sort(starts.begin(), starts.end(),
                   [](const coff_file_start &a, const coff_file_start &b) {
                     return a.section_number != b.section_number
                                ? a.section_number < b.section_number
                                : a.address < b.address;
                   });
  if (!starts.empty()) {
    index->starts =
        static_cast<coff_file_start *>(zob_alloc(z, starts.size() * sizeof(coff_file_start)));
    if (index->starts == nullptr) return nullptr;
    std::copy(starts.begin(), starts.end(), index->starts);
    index->count = starts.size();
  }
  return index;
}

// The file whose symbols come closest below the address.
const char *nearest_file(zob *z, pe_private_data *pd, const native_table &table,
                         zob_section *section, uint64_t offset) {
  if (pd->file_index == nullptr) pd->file_index = build_file_index(z, table);
  const coff_file_index *index = pd->file_index;
  if (index == nullptr) return nullptr;
  uint64_t target = offset + section->vma;
  int number = section->target_index;
  const coff_file_start *begin = index->starts;
  const coff_file_start *after =
      std::upper_bound(begin, begin + index->count, std::make_pair(number, target),
                       [](const std::pair<int, uint64_t> &key, const coff_file_start &s) {
                         return key.first != s.section_number ? key.first < s.section_number
                                                              : key.second < s.address;
                       });
  // A second section of a number the file repeats is never the one its
  // symbols name.
  if (after != begin && after[-1].section_number == number && after[-1].section == section)
    return after[-1].name;
  return index->first_name;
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

  *file = nearest_file(z, pd, table, section, offset);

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
