// The symbols of one object: read as compact symbols, joined by the
// target's synthetic symbols, filtered, ordered and printed.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quarrix/symtell/symbol_order.h"
#include "quarrix/symtell/symtell.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

namespace {

// Reads an object's symbols into one block of equal-sized entries, then joins synthetic symbols to
// it, filters it in place, orders it and prints it. The entries stay opaque: convert has the
// target turn one into a zob_symbol, with a scratch symbol that is used again for the next entry,
// so a result is good only until then. Filtering comes before sorting, so dropped entries are
// never compared. The range of synthetic records is shared with symtell_elf_entry and is valid
// only during one listing.
struct free_deleter {
  void operator()(void *block) const { std::free(block); }
};
using heap_block = std::unique_ptr<void, free_deleter>;

// The synthetic records of the file being listed: plain symbols, not ELF
// records, whatever the file's flavour.
const zob_symbol *synthetic_first = nullptr;
// One past the last record. Both ends are null when there are no synthetic symbols, and then no
// symbol falls in the range.
const zob_symbol *synthetic_end = nullptr;

// Entries of this size are taken to be zob_symbol pointers, the only form to which synthetic
// symbols can be joined.
constexpr uint32_t pointer_entry_size = 8;
static_assert(sizeof(void *) == pointer_entry_size);

void report_no_symbols(zob *file) { tool_nonfatal("%s: no symbols", file->filename); }

zob_symbol *scratch_symbol(zob *file) {
  zob_symbol *scratch = file->target->new_symbol(file);
  if (scratch == nullptr) symtell_library_fatal(file->filename);
  return scratch;
}

// Callers must use the pointer returned, not assume that the scratch symbol was filled.
zob_symbol *convert(zob *file, const void *entry, zob_symbol *scratch) {
  zob_symbol *symbol =
      file->target->mini_symbol_to_symbol(file, symtell.dynamic != 0, entry, scratch);
  if (symbol == nullptr) symtell_library_fatal(file->filename);
  return symbol;
}

// The dynamic table beside the static one, for the synthetic symbols; an
// empty vector when the file has none.
std::vector<zob_symbol *> read_dynamic_symbols(zob *file) {
  std::vector<zob_symbol *> table;
  int64_t size = file->target->dynamic_symbol_table_size(file);
  // A negative size is treated like an empty table, so the listing goes on without dynamic
  // symbols.
  if (size <= 0) return table;
  // The size is in bytes, and one slot is added for a terminating null: 24 bytes give 3 + 1 = 4
  // slots. The count read then cuts the table back to the real symbols.
  table.resize(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
  int64_t count = file->target->fill_dynamic_symbol_table(file, table.data());
  if (count < 0) symtell_library_fatal(file->filename);
  table.resize(static_cast<size_t>(count) < table.size() ? static_cast<size_t>(count) : table.size());
  return table;
}

// Adds the synthetic symbols after the others; the records stay in
// *synthetic until the listing is done.
void add_synthetic_symbols(zob *file, heap_block *block, int64_t *count, heap_block *synthetic) {
  zob_symbol *records = nullptr;
  int64_t made;
  auto **entries = static_cast<zob_symbol **>(block->get());
  // With -D the entries are themselves the dynamic symbols, so they go in the dynamic place and
  // the static table is passed as empty.
  if (symtell.dynamic) {
    made = file->target->synthetic_symbols(file, 0, nullptr, *count, entries, &records);
  } else {
    std::vector<zob_symbol *> dynamic = read_dynamic_symbols(file);
    made = file->target->synthetic_symbols(file, *count, entries,
                                           static_cast<int64_t>(dynamic.size()),
                                           dynamic.empty() ? nullptr : dynamic.data(), &records);
  }
  // Owned before the test below, so the records are freed even when the call reports none.
  synthetic->reset(records);
  if (made <= 0 || records == nullptr) return;
  uint64_t total = static_cast<uint64_t>(*count) + static_cast<uint64_t>(made);
  // With 5 entries and 2 records the total is 7 in 8 slots: 0 to 4 are copied, 5 and 6 point at
  // the records and 7 is null.
  auto **joined = static_cast<zob_symbol **>(malloc_or_exit((total + 1) * sizeof(zob_symbol *)));
  std::memcpy(joined, entries, static_cast<size_t>(*count) * sizeof(zob_symbol *));
  for (int64_t i = 0; i < made; i++) joined[*count + i] = &records[i];
  joined[total] = nullptr;
  // Frees the old array, so it has to come after the copy out of it.
  block->reset(joined);
  *count = static_cast<int64_t>(total);
  synthetic_first = records;
  synthetic_end = records + made;
}

bool is_kept(zob *file, const zob_symbol *symbol) {
  const zob_section *section = symbol->section;
  bool undefined = section == &zob_und_section;
  // undefined_only takes precedence: when both are set, extern_only is not looked at. The tests
  // further down apply in either case.
  if (symtell.undefined_only) {
    if (!undefined) return false;
  } else if (symtell.extern_only) {
    bool external = (symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0 || undefined ||
                    (section != nullptr && (section->flags & SEC_COMMON_SYMBOLS) != 0);
    if (!external) return false;
  }
  if (!symtell.debug_syms && (symbol->flags & SYM_DEBUGGING) != 0) return false;
  // Undefined and absolute symbols are left out of a listing by size.
  if (symtell.sort_order == SORT_BY_SIZE && (undefined || section == &zob_abs_section)) return false;
  if (symtell.defined_only && undefined) return false;
  if (!symtell.special_syms &&
      file->target->is_special_symbol(file, const_cast<zob_symbol *>(symbol)))
    return false;
  return true;
}

// Keeps the order; kept entries move down over dropped ones.
uint64_t filter_symbols(zob *file, void *block, uint64_t count, uint32_t entry_size) {
  zob_symbol *scratch = scratch_symbol(file);
  auto *bytes = static_cast<uint8_t *>(block);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count; i++) {
    uint8_t *entry = bytes + i * entry_size;
    if (!is_kept(file, convert(file, entry, scratch))) continue;
    // kept never passes i, so no unread entry is overwritten. If entry 1 of 4 is dropped, 2 moves
    // to 1 and 3 to 2, and the answer is 3.
    if (kept != i) std::memmove(bytes + kept * entry_size, entry, entry_size);
    kept++;
  }
  return kept;
}

void print_symbols(zob *file, zob *archive, const uint8_t *block, uint64_t count,
                   uint32_t entry_size) {
  zob_symbol *scratch = scratch_symbol(file);
  for (uint64_t i = 0; i < count; i++)
    print_symbol_line(file, convert(file, block + i * entry_size, scratch), 0, archive);
}

void print_sized_symbols(zob *file, zob *archive, const symbol_size_pair *pairs,
                         uint64_t count) {
  zob_symbol *scratch = scratch_symbol(file);
  for (uint64_t i = 0; i < count; i++)
    print_symbol_line(file, convert(file, pairs[i].entry, scratch), pairs[i].size, archive);
}

}  // namespace

const zob_elf_symbol_entry *symtell_elf_entry(zob *file, const zob_symbol *symbol) {
  // Only symbols made by an ELF target sit inside an ELF record. Null tells the caller that there
  // is none to read.
  if (file->target->flavour != zob_flavour_elf) return nullptr;
  if (symbol >= synthetic_first && symbol < synthetic_end) return nullptr;
  return zob_elf_symbol_entry_of(symbol);
}

void list_object_file_symbols(zob *file, zob *archive) {
  // The flag is not consulted with -D; a missing dynamic table shows as zob_err_no_symbols from
  // the read below.
  if (!symtell.dynamic && (file->flags & HAS_SYMS) == 0) {
    report_no_symbols(file);
    return;
  }
  void *raw_block = nullptr;
  uint32_t entry_size = 0;
  int64_t count = file->target->read_mini_symbols(file, symtell.dynamic != 0, &raw_block, &entry_size);
  heap_block block(raw_block);
  if (count < 0) {
    if (symtell.dynamic && zob_get_error() == zob_err_no_symbols) {
      report_no_symbols(file);
      return;
    }
    symtell_library_fatal(file->filename);
  }
  if (count == 0) {
    report_no_symbols(file);
    return;
  }

  // Lives to the end of the function because joined entries point into its records.
  heap_block synthetic;
  synthetic_first = synthetic_end = nullptr;
  if (symtell.synthetic && entry_size == pointer_entry_size)
    add_synthetic_symbols(file, &block, &count, &synthetic);

  uint64_t kept = filter_symbols(file, block.get(), static_cast<uint64_t>(count), entry_size);
  auto *bytes = static_cast<uint8_t *>(block.get());
  bool dynamic = symtell.dynamic != 0;
  if (symtell.sort_order == SORT_BY_SIZE) {
    std::vector<symbol_size_pair> pairs(kept);
    uint64_t sized = sort_symbols_by_size(file, dynamic, bytes, kept, entry_size, pairs.data());
    // Prints as many pairs as the sort returned, which need not be all that were kept.
    print_sized_symbols(file, archive, pairs.data(), sized);
  } else {
    if (symtell.sort_order != SORT_NONE) sort_symbols(file, dynamic, bytes, kept, entry_size);
    print_symbols(file, archive, bytes, kept, entry_size);
  }
  // The records are freed on return, and a later symbol at the same address must not pass for a
  // synthetic one.
  synthetic_first = synthetic_end = nullptr;
}
