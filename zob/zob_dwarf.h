// Source lines from DWARF 2-4 debugging information, and the debug links
// that name separate debug files.  The back ends keep one lookup state per
// file in their private data and hand its slot to these operations.
#pragma once

#include "zob/zob.h"

// ---------------------------------------------------------------------------
// Debug links

uint32_t zob_debug_link_crc(uint32_t crc, const uint8_t *bytes, uint64_t length);
char *_zob_debug_link_name(zob *z, uint32_t *crc);
char *_zob_alt_debug_link_name(zob *z, uint32_t *value);
bool _zob_debug_file_crc_matches(const char *path, uint32_t expected);
bool _zob_debug_file_exists(const char *path, uint32_t value);

using zob_debug_link_getter = char *(*)(zob *z, uint32_t *value);
using zob_debug_file_check = bool (*)(const char *path, uint32_t value);
char *_zob_find_separate_debug_file(zob *z, const char *directory, zob_debug_link_getter get_link,
                                    zob_debug_file_check check);
char *zob_follow_debug_link(zob *z, const char *directory);
char *zob_follow_alt_debug_link(zob *z, const char *directory);
zob_section *zob_add_debug_link_section(zob *output, const char *path);
bool zob_fill_debug_link_section(zob *output, zob_section *section, const char *path);

// The directory searched last for separate debug files.
extern const char *const zob_global_debug_directory;

// ---------------------------------------------------------------------------
// DWARF section names

struct zob_dwarf_section_names {
  const char *plain;
  const char *compressed;
};

// Rows of the standard table that the lookup reads.
enum zob_dwarf_section_row : uint32_t {
  ZOB_DWARF_ABBREV = 0,
  ZOB_DWARF_INFO = 3,
  ZOB_DWARF_ALT_INFO = 4,
  ZOB_DWARF_LINE = 5,
  ZOB_DWARF_RANGES = 11,
  ZOB_DWARF_STR = 14,
  ZOB_DWARF_ALT_STR = 15,
};

// 23 rows ended by a pair of nulls.
extern const zob_dwarf_section_names zob_dwarf_standard_sections[];

struct zob_dwarf_lookup_state;

// ---------------------------------------------------------------------------
// Lookups

bool _zob_dwarf_find_address_line(zob *z, const zob_dwarf_section_names *names,
                                  zob_section *section, zob_symbol **symbols, uint64_t offset,
                                  const char **file_name, const char **function_name,
                                  uint32_t *line, uint32_t *discriminator, uint32_t address_size,
                                  zob_dwarf_lookup_state **slot);
bool _zob_dwarf_find_symbol_line(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                                 const char **file_name, uint32_t *line, uint32_t *discriminator,
                                 uint32_t address_size, zob_dwarf_lookup_state **slot);
bool _zob_dwarf_next_inlined_caller(zob *z, const char **file_name, const char **function_name,
                                    uint32_t *line, zob_dwarf_lookup_state **slot);
void _zob_dwarf_release(zob *z, zob_dwarf_lookup_state **slot);

// Version 1 data (".debug" and ".line"); the state lives in the file's arena.
struct zob_dwarf1_state;
bool _zob_dwarf1_find_address_line(zob *z, zob_section *section, zob_symbol **symbols,
                                   uint64_t offset, const char **file_name,
                                   const char **function_name, uint32_t *line,
                                   zob_dwarf1_state **slot);
bool _zob_dwarf_load_info(zob *z, zob *debug_file, const zob_dwarf_section_names *names,
                          zob_symbol **symbols, zob_dwarf_lookup_state **slot);
bool _zob_dwarf_read_whole_section(zob *z, const zob_dwarf_section_names *pair,
                                   zob_symbol **symbols, uint64_t offset, uint8_t **buffer,
                                   uint64_t *size);
zob_section *_zob_dwarf_first_info_section(zob *z, const zob_dwarf_section_names *names);
zob_section *_zob_dwarf_next_info_section(zob *z, const zob_dwarf_section_names *names,
                                          zob_section *after);
