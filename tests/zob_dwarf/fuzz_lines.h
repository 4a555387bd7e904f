// The line lookups of the fuzz targets that read debugging information
// through a back end: symbols read as far as they are believable, then
// lines and inline callers looked up in the first code sections.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "zob/zob.h"

namespace fuzz_lines {

inline void look_up(zob *z) {
  std::vector<zob_symbol *> symbols;
  int64_t table_size = (z->flags & HAS_SYMS) != 0 ? z->target->symbol_table_size(z) : 0;
  uint64_t file_size = zob_file_size(z);
  if (table_size > 0 && static_cast<uint64_t>(table_size) < 64 * file_size + 4096) {
    symbols.resize(static_cast<size_t>(table_size) / sizeof(zob_symbol *) + 1);
    if (z->target->fill_symbol_table(z, symbols.data()) < 0) symbols.clear();
  }
  zob_symbol **table = symbols.empty() ? nullptr : symbols.data();
  int looked = 0;
  for (zob_section *s = z->sections; s != nullptr && looked < 4; s = s->next) {
    if ((s->flags & SEC_CODE) == 0) continue;
    looked++;
    for (uint64_t offset = 0; offset <= 0x40; offset += 4) {
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0;
      if (!z->target->find_nearest_line(z, s, table, offset, &file, &function, &line)) continue;
      if (file != nullptr) (void)std::strlen(file);
      if (function != nullptr) (void)std::strlen(function);
      for (int depth = 0; depth < 64 && z->target->find_inliner_info(z, &file, &function, &line);
           depth++) {
      }
    }
  }
}

}  // namespace fuzz_lines
