// Orders of a block of compact symbols: by name, by address, by size.
#pragma once

#include <cstdint>

#include "zob/zob.h"

// What the comparators read: the file, its table kind, and one scratch
// symbol for each side of a comparison.
struct symbol_sort_context {
  zob *file;
  bool dynamic;
  zob_symbol *scratch_left;
  zob_symbol *scratch_right;
};

// One symbol of a size-sorted listing; 16 bytes.
struct symbol_size_pair {
  const void *entry;
  uint64_t size;
};

// [numeric][reverse]
using symbol_comparator = int (*)(const void *, const void *);
extern const symbol_comparator symbol_sorters[2][2];

void sort_symbols(zob *file, bool dynamic, void *block, uint64_t count, uint32_t entry_size);
// The symbols of size 0 are left out; returns how many pairs were filled.
uint64_t sort_symbols_by_size(zob *file, bool dynamic, void *block, uint64_t count,
                              uint32_t entry_size, symbol_size_pair *pairs);
