// Orders of a symbol block: name, address and size comparators over the
// process-wide sort context, and the size sort that turns address order
// into sizes.
#include "quarrix/symtell/symbol_order.h"

#include <cstdlib>
#include <cstring>

#include "quarrix/symtell/symtell.h"

namespace {

// qsort hands its comparators no extra argument, so they read the file and scratch symbols from
// here. set_context must run before a sort, and two sorts cannot overlap.
symbol_sort_context sort_context;

// The two sides of a comparison must pass different scratch symbols, or converting the second
// could overwrite the first. A failed conversion ends the run, so callers never see null.
zob_symbol *convert(const void *entry, zob_symbol *scratch) {
  zob *file = sort_context.file;
  zob_symbol *symbol = file->target->mini_symbol_to_symbol(file, sort_context.dynamic, entry, scratch);
  if (symbol == nullptr) symtell_library_fatal(file->filename);
  return symbol;
}

// Null names come first, then empty ones, then the rest in the locale's collating order.
int compare_names(const char *a, const char *b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  if (a[0] == '\0') return b[0] == '\0' ? 0 : -1;
  if (b[0] == '\0') return 1;
  return std::strcoll(a, b);
}

// Symbol values are relative to their section: vma 0x1000 and value 0x20 give 0x1020. Without a
// section the value stands alone.
uint64_t address_of(const zob_symbol *symbol) {
  return (symbol->section != nullptr ? symbol->section->vma : 0) + symbol->value;
}

int compare_by_name(const void *a, const void *b) {
  return compare_names(convert(a, sort_context.scratch_left)->name,
                       convert(b, sort_context.scratch_right)->name);
}

int compare_by_name_reverse(const void *a, const void *b) { return -compare_by_name(a, b); }

int compare_by_value(const void *a, const void *b) {
  zob_symbol *x = convert(a, sort_context.scratch_left);
  zob_symbol *y = convert(b, sort_context.scratch_right);
  bool x_undefined = x->section == &zob_und_section;
  bool y_undefined = y->section == &zob_und_section;
  // Undefined symbols go before all others. Two of them skip the address test and are ordered by
  // name.
  if (x_undefined != y_undefined) return x_undefined ? -1 : 1;
  if (!x_undefined) {
    uint64_t xa = address_of(x), ya = address_of(y);
    if (xa != ya) return xa < ya ? -1 : 1;
  }
  return compare_names(x->name, y->name);
}

int compare_by_value_reverse(const void *a, const void *b) { return -compare_by_value(a, b); }

bool is_compiler_marker(const char *name) {
  return name != nullptr &&
         (std::strstr(name, "wox_compiled") != nullptr || std::strstr(name, "vorc2_compiled") != nullptr);
}

bool looks_like_file_symbol(const zob_symbol *symbol) {
  if ((symbol->flags & SYM_FILE) != 0) return true;
  const char *name = symbol->name;
  if (name == nullptr) return false;
  size_t length = std::strlen(name);
  // The length test keeps length - 2 from wrapping below zero. For "crt1.o", of length 6, places 4
  // and 5 hold '.' and 'o'.
  return length >= 2 && name[length - 2] == '.' && (name[length - 1] == 'o' || name[length - 1] == 'a');
}

// Earlier filtering keeps undefined and absolute symbols out of a size sort.
void require_sized_section(const zob_symbol *symbol) {
  if (symbol->section == &zob_und_section || symbol->section == &zob_abs_section) std::abort();
}

// The tie-breaks decide who gets a size. When sizes are distances, symbols of one section at the
// same address measure 0 up to the last of them, and are left out. Compiler markers and file names
// therefore sort first, leaving the size to an ordinary symbol.
int compare_by_address_for_size(const void *a, const void *b) {
  zob_symbol *x = convert(a, sort_context.scratch_left);
  zob_symbol *y = convert(b, sort_context.scratch_right);
  require_sized_section(x);
  require_sized_section(y);
  uint64_t xa = address_of(x), ya = address_of(y);
  if (xa != ya) return xa < ya ? -1 : 1;
  uint64_t xs = x->section != nullptr ? x->section->vma : 0;
  uint64_t ys = y->section != nullptr ? y->section->vma : 0;
  if (xs != ys) return xs < ys ? -1 : 1;
  bool x_marker = is_compiler_marker(x->name), y_marker = is_compiler_marker(y->name);
  if (x_marker != y_marker) return x_marker ? -1 : 1;
  bool x_file = looks_like_file_symbol(x), y_file = looks_like_file_symbol(y);
  if (x_file != y_file) return x_file ? -1 : 1;
  return compare_names(x->name, y->name);
}

int compare_by_size(const void *a, const void *b) {
  const auto *x = static_cast<const symbol_size_pair *>(a);
  const auto *y = static_cast<const symbol_size_pair *>(b);
  if (x->size != y->size) {
    int order = x->size < y->size ? -1 : 1;
    return symtell.reverse ? -order : order;
  }
  // Equal sizes fall back to the name order, which converts the entries again and so still needs
  // the sort context. The reverse setting is used as an index here and must be 0 or 1.
  return symbol_sorters[0][symtell.reverse](x->entry, y->entry);
}

void set_context(zob *file, bool dynamic) {
  sort_context.file = file;
  sort_context.dynamic = dynamic;
  sort_context.scratch_left = file->target->new_symbol(file);
  sort_context.scratch_right = file->target->new_symbol(file);
  if (sort_context.scratch_left == nullptr || sort_context.scratch_right == nullptr)
    symtell_library_fatal(file->filename);
}

// The ELF size when the file has one for the symbol, else its value for a
// common symbol, else the distance to the next symbol of its section or to
// the section's end.
uint64_t symbol_size(zob *file, const zob_symbol *symbol, const zob_symbol *next) {
  if (const zob_elf_symbol_entry *entry = symtell_elf_entry(file, symbol)) return entry->st_size;
  const zob_section *section = symbol->section;
  if (section == nullptr) return 0;
  if ((section->flags & SEC_COMMON_SYMBOLS) != 0) return symbol->value;
  // Both values are relative to the same section, so they subtract directly: 0x10 followed by 0x30
  // gives 0x20. The last symbol of a section runs to its end instead.
  if (next != nullptr && next->section == section) return next->value - symbol->value;
  return section->size - symbol->value;
}

}  // namespace

const symbol_comparator symbol_sorters[2][2] = {
    {compare_by_name, compare_by_name_reverse},
    {compare_by_value, compare_by_value_reverse},
};

void sort_symbols(zob *file, bool dynamic, void *block, uint64_t count, uint32_t entry_size) {
  set_context(file, dynamic);
  if (count < 2) return;
  // The two conditions index the table as 0 or 1: a numeric sort in reverse picks [1][1],
  // compare_by_value_reverse.
  std::qsort(block, count, entry_size,
             symbol_sorters[symtell.sort_order == SORT_NUMERIC][symtell.reverse != 0]);
}

uint64_t sort_symbols_by_size(zob *file, bool dynamic, void *block, uint64_t count,
                              uint32_t entry_size, symbol_size_pair *pairs) {
  set_context(file, dynamic);
  if (count == 0) return 0;
  // Address order must come first, since symbol_size measures up to the next entry. With no ELF
  // entries, values 0x10, 0x10 and 0x30 in a section of size 0x40 give sizes 0, 0x20 and 0x10, so
  // two pairs are filled.
  std::qsort(block, count, entry_size, compare_by_address_for_size);
  auto *bytes = static_cast<const uint8_t *>(block);
  uint64_t filled = 0;
  for (uint64_t i = 0; i < count; i++) {
    const void *entry = bytes + i * entry_size;
    zob_symbol *symbol = convert(entry, sort_context.scratch_left);
    const zob_symbol *next =
        i + 1 < count ? convert(bytes + (i + 1) * entry_size, sort_context.scratch_right) : nullptr;
    uint64_t size = symbol_size(file, symbol, next);
    // Each pair points into the block, which must stay in place while the pairs are used. The
    // pairs array needs room for count entries, as all may have a size.
    if (size != 0) pairs[filled++] = {entry, size};
  }
  if (filled > 1) std::qsort(pairs, filled, sizeof *pairs, compare_by_size);
  return filled;
}
