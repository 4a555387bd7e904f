// Line-number tables of COFF sections, attached to their function symbols
// and put in function-address order when the file has them out of order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"

namespace {

bool coff_line_function_compare(const coff_line_entry *a, const coff_line_entry *b) {
  return a->function->symbol.value < b->function->symbol.value;
}

// Moves whole functions, not single entries: with A at 0x40 and two lines, then B at 0x10 and one
// line, the result is B and its line, then A and its two lines. The order of lines within a
// function stays as read.
bool sort_lines(zob *z, zob_section *section, coff_line_entry *table, uint64_t count) {
  std::vector<coff_line_entry *> starts;
  for (uint64_t i = 0; i < count; ++i)
    if (table[i].line == 0 && table[i].function != nullptr) starts.push_back(&table[i]);
  std::stable_sort(starts.begin(), starts.end(), coff_line_function_compare);

  auto *sorted = static_cast<coff_line_entry *>(
      zob_alloc_zeroed_array(z, count + 1, sizeof(coff_line_entry)));
  if (sorted == nullptr) return false;
  uint64_t n = 0;
  for (coff_line_entry *start : starts) {
    sorted[n++] = *start;
    for (coff_line_entry *e = start + 1; e < table + count && e->line != 0; ++e) sorted[n++] = *e;
  }
  // The runs do not overlap, so n is at most count and this zero entry still fits in the count + 1
  // slots of both arrays.
  sorted[n] = coff_line_entry{};
  std::memcpy(table, sorted, (n + 1) * sizeof(coff_line_entry));
  // The entries have moved, so each function's pointer to its first entry must be set again or it
  // would lead into another function's lines.
  for (uint64_t i = 0; i < n; ++i)
    if (table[i].line == 0 && table[i].function != nullptr) table[i].function->lines = &table[i];
  (void)section;
  zob_release(z, sorted);
  return true;
}

}  // namespace

bool coff_read_line_numbers(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  const coff_backend_table *backend = coff_backend(z);
  coff_native_entry *native = pd->native;
  int64_t raw_count = pd->raw_count;

  for (zob_section *section = z->sections; section != nullptr; section = section->next) {
    if (section->line_count == 0) continue;
    if (section->line_numbers != nullptr) {
      _zob_assert_fail("zob/coffcode", 4455);
      continue;
    }
    uint64_t count = section->line_count;
    // A count the file cannot hold is a failed read, found before the table
    // is allocated.
    bool fits = section->lineno_file_position >= 0 &&
                coff_fits_in_file(z, static_cast<uint64_t>(section->lineno_file_position), count, 6);
    auto *table = fits ? static_cast<coff_line_entry *>(
                             zob_alloc_zeroed_array(z, count + 1, sizeof(coff_line_entry)))
                       : nullptr;
    if (fits && table == nullptr) return false;
    uint8_t *raw = fits ? coff_read_at(z, section->lineno_file_position, count * 6) : nullptr;
    if (raw == nullptr) {
      _zob_error_handler("%B: warning: line number table read failed", z);
      if (table != nullptr) zob_release(z, table);
      continue;
    }
    bool unsorted = false;
    uint64_t previous_value = 0;
    bool have_previous = false;
    for (uint64_t i = 0; i < count; ++i) {
      coff_lineno_record record;
      backend->lineno_entry_in(z, raw + 6 * i, &record);
      coff_line_entry *entry = &table[i];
      entry->line = record.line;
      if (record.line != 0) {
        // Offsets are kept relative to the section: address 0x1010 in a section with vma 0x1000
        // becomes 0x10.
        entry->offset = record.symbol_index_or_address - section->vma;
        continue;
      }
      int64_t index = record.symbol_index_or_address;
      bool illegal = index < 0 || index >= raw_count || native == nullptr || native[index].is_aux;
      if (illegal) {
        _zob_error_handler("%B: warning: illegal symbol index %ld in line numbers", z,
                           static_cast<long>(index));
        // The entry falls back to symbol 0, and the duplicate warning below is held back because
        // sharing that symbol is then expected.
        index = 0;
      }
      coff_zob_symbol *symbol = native != nullptr ? native[index].sym.symbol : nullptr;
      if (symbol == nullptr) continue;
      if (symbol->lines != nullptr && !illegal)
        _zob_error_handler("%B: warning: duplicate line number information for `%s'", z,
                           symbol->symbol.name);
      entry->function = symbol;
      symbol->lines = entry;
      if (have_previous && symbol->symbol.value < previous_value) unsorted = true;
      previous_value = symbol->symbol.value;
      have_previous = true;
    }
    table[count] = coff_line_entry{};
    zob_release(z, raw);
    section->line_numbers = reinterpret_cast<zob_line_number *>(table);
    if (unsorted && !sort_lines(z, section, table, count)) return false;
  }
  return true;
}
