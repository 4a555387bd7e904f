// Releasing a location table the tests filled, so leak checks stay quiet.
#pragma once

#include <cstdlib>

#include "preprocessor/line_map.h"

inline void release_line_table(lmap_table *table) {
  for (uint32_t i = 0; i < table->macro.used; ++i) std::free(table->macro.maps[i].macro.locations);
  std::free(table->ordinary.maps);
  std::free(table->macro.maps);
  std::free(table->adhoc_entries);
  lmap_free_adhoc_hash(table);
  *table = lmap_table{};
}
