// Link-time editors of special sections: merging of mergeable sections
// (constants and strings) and editing of stabs debugging sections.
#pragma once

#include "zob/zob.h"

// ---------------------------------------------------------------------------
// Mergeable sections

struct zob_merge_section_info;

// One distinct entry.  `root.string` points into a section's saved contents.
struct zob_merge_entry {
  zob_name_hash_entry root;
  uint32_t length;     // terminator included for strings; 0 once superseded
  uint32_t alignment;  // in bytes; 0 once superseded or made a suffix
  union {
    uint64_t offset;          // in the merged output of its section
    zob_merge_entry *suffix;  // the entry whose tail it is
  } u;
  zob_merge_section_info *section_info;  // the section that first gave it
  zob_merge_entry *next;                 // in order of first insertion
};
static_assert(sizeof(zob_merge_entry) == 56);

struct zob_merge_table {
  zob_name_hash table;
  uint64_t count;
  zob_merge_entry *first;
  zob_merge_entry *last;
  uint32_t entry_size;
  uint32_t strings;
};
static_assert(sizeof(zob_merge_table) == 72);

// Where an entry of an input section starts, and the entry it gave.
struct zob_merge_place {
  uint64_t start;
  zob_merge_entry *entry;  // superseded ones lead to their successor
};

// One registered input section; its saved contents follow the record.
struct zob_merge_section_info {
  zob_merge_section_info *next;  // in its kind's chain
  zob_section *section;
  zob_merge_section_info **slot;  // the caller's pointer to this record
  zob_merge_table *table;
  zob_merge_entry *first;  // first entry it contributes, or null
  uint8_t *contents;       // the section's bytes, then entry-size zero bytes
  zob_merge_place *places;  // in order of their starts, once recorded
  uint64_t place_count, place_room;
  uint64_t last_place;  // the place found last: lookups mostly go forward
};

// Sections of one kind: same mergeable and string flags, entry size,
// alignment and output section.
struct zob_merge_info {
  zob_merge_info *next;
  zob_merge_section_info *chain;  // a ring while adding: the last added, then the first
  zob_merge_table *table;
};

using zob_merge_removal_hook = void (*)(zob *z, zob_section *section);

bool _zob_add_merge_section(zob *z, zob_merge_info **kinds, zob_section *section,
                            zob_merge_section_info **slot);
bool _zob_merge_all_sections(zob *z, zob_link_job *job, zob_merge_info *kinds,
                             zob_merge_removal_hook removal);
bool _zob_merge_write_section(zob *output, zob_section *section, zob_merge_section_info *info);
uint64_t _zob_merged_section_offset(zob *output, zob_section **place,
                                    zob_merge_section_info *info, uint64_t offset);
void _zob_merge_release(zob_merge_info *kinds);

// ---------------------------------------------------------------------------
// Stabs sections

enum : uint8_t {
  ZOB_STAB_HEADER = 0x00,
  ZOB_N_FUN = 0x24,
  ZOB_N_STSYM = 0x26,
  ZOB_N_LCSYM = 0x28,
  ZOB_N_BINCL = 0x82,
  ZOB_N_EINCL = 0xa2,
  ZOB_N_EXCL = 0xc2,
};
constexpr uint64_t ZOB_STAB_SIZE = 12;

struct zob_strtab_builder;

// One per link, owned by the caller.
struct zob_stab_link_info {
  zob_strtab_builder *strings;
  zob_name_hash includes;
  zob_section *string_section;  // the output ".stabstr"
};

// The characters summed for one include block and their checksum.
struct zob_stab_include_totals {
  zob_stab_include_totals *next;
  uint64_t checksum;
  uint64_t length;
  char *characters;  // heap, exactly `length` bytes
};

struct zob_stab_include_entry {
  zob_name_hash_entry root;
  zob_stab_include_totals *totals;
};

struct zob_stab_include_mark {
  zob_stab_include_mark *next;
  uint64_t offset;  // of the N_BINCL entry
  uint64_t value;   // its checksum
  uint64_t type;    // N_BINCL, or N_EXCL for a repeated block
};

// One per edited input ".stab", in its file's arena.
struct zob_stab_section_edit {
  zob_stab_include_mark *includes;
  uint64_t *cumulative_skips;  // per entry: bytes removed before it
  uint64_t count;
  uint64_t *string_indexes;  // per entry: 0 unhandled, all ones removed
};

constexpr uint64_t ZOB_STAB_REMOVED = ~uint64_t{0};

using zob_stab_deleted_test = bool (*)(uint64_t offset, void *data);

bool _zob_stab_link_edit(zob *z, zob_stab_link_info *info, zob_section *stab,
                         zob_section *stabstr, zob_stab_section_edit **place,
                         uint64_t *string_offset);
bool _zob_stab_drop_discarded(zob *z, zob_section *stab, zob_stab_section_edit *edit,
                              zob_stab_deleted_test deleted, void *data);
bool _zob_stab_write_edited(zob *output, zob_stab_link_info *info, zob_section *stab,
                            zob_stab_section_edit **place, uint8_t *contents);
bool _zob_stab_write_string_table(zob *output, zob_stab_link_info *info);
// Frees what the link's stabs state holds when no final link wrote it.
void _zob_stab_link_release(zob_stab_link_info *info);
uint64_t _zob_stab_output_offset(zob_section *stab, zob_stab_section_edit *edit,
                                 uint64_t offset);
zob_name_hash_entry *_zob_stab_string_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                                const char *string);
