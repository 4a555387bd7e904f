// The link-wide `.eh_frame` state that dynamic sizing reads: the header
// section the front end made and whether its search table is built.
#pragma once

#include <cstdint>

#include "zob/elf/link/elf_link_table.h"

struct hash_table;

struct zob_elf_eh_search_row {
  uint64_t initial_location;
  uint64_t fde_address;
};

struct zob_elf_eh_frame_link_state {
  hash_table *cies;
  zob_section *header_section;
  uint32_t fde_count;
  uint32_t table_fill;
  zob_elf_eh_search_row *table;
  bool merge_cies;
  bool all_parsed;
  bool build_table;
};

bool _zob_elf_maybe_drop_eh_frame_hdr(zob_link_job *job);
