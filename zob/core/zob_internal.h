// Declarations shared by the files of the library and its back ends, not
// meant for the programs.
#pragma once

#include "zob/zob.h"

// ---------------------------------------------------------------------------
// Descriptors

zob *_zob_new_descriptor();
zob *_zob_new_member_descriptor(zob *archive);
void _zob_delete(zob *z);
bool _zob_free_cached_info(zob *z);

// Entries of a file's section name table are of this size.
constexpr uint32_t ZOB_SECTION_TABLE_BUCKETS = 13;
zob_name_hash_entry *_zob_section_table_new_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                                  const char *string);

// Empties the section list and the section name table.
void _zob_section_list_clear(zob *z);

// The record behind a descriptor opened with caller callbacks.
struct zob_callback_stream {
  void *stream;
  zob_read_fn read;
  zob_close_fn close;
  zob_stat_fn stat;
  int64_t position;
};

// ---------------------------------------------------------------------------
// Host files and the open-file cache

FILE *_zob_open_host_file(const char *filename, const char *mode);
int64_t _zob_host_ftell(FILE *file);
int _zob_host_fseek(FILE *file, int64_t offset, int whence);

enum : int {
  ZOB_CACHE_NO_OPEN = 1,
  ZOB_CACHE_NO_SEEK = 2,
  ZOB_CACHE_NO_SEEK_ERROR = 4,
};

bool _zob_cache_insert(zob *z);
bool _zob_cache_close_lru();
FILE *_zob_cache_open_file(zob *z);
FILE *zob_cache_lookup_worker(zob *z, int flags);

// The number of host files the cache keeps open before it closes one.
int _zob_cache_max_open();
// The number of host files open through the cache.
int _zob_cache_open_count();

// ---------------------------------------------------------------------------
// Errors and reports

[[noreturn]] void _zob_internal_abort(const char *file, int line, const char *function);
void _zob_assert_fail(const char *file, int line);
void _zob_default_error_handler(const char *format, ...);
void _zob_default_assert_handler(const char *format, const char *version, const char *file,
                                 int line);

// The input descriptor and inner code of the last "Error reading" error.
zob *_zob_error_input();
zob_error_code _zob_error_input_code();

// ---------------------------------------------------------------------------
// Section contents

// False when the section's contents, as its header sizes them, cannot all
// be in the file: a caller that allocates by the size checks this first.
bool _zob_section_fits_file(zob *file, const zob_section *section);

// ---------------------------------------------------------------------------
// Small operations

bool _zob_is_32bit_target(zob *z);
uint64_t _zob_get_gp_value(zob *z);
void _zob_set_gp_value(zob *z, uint64_t value);
bool _zob_write_be32(zob *z, uint64_t value);

// ---------------------------------------------------------------------------
// Generic operations

bool _zob_generic_section_contents(zob *z, zob_section *section, void *buffer, int64_t offset,
                                   uint64_t count);
bool _zob_generic_set_section_contents(zob *z, zob_section *section, const void *data,
                                       int64_t offset, uint64_t count);
bool _zob_generic_get_section_contents_in_window(zob *z, zob_section *section, void *window,
                                                 int64_t offset, uint64_t count);
bool _zob_generic_is_local_label(zob *z, const char *name);
bool _zob_no_symbol_source_line(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                                const char **file, uint32_t *line);
bool _zob_no_nearest_line_discriminator(zob *z, zob_section *section, zob_symbol **symbols,
                                        uint64_t offset, const char **file,
                                        const char **function, uint32_t *line,
                                        uint32_t *discriminator);
bool _zob_generic_prepare_private_section_data(zob *input, zob_section *isec, zob *output,
                                               zob_section *osec, zob_link_job *job);
bool _zob_check_same_byte_order(zob *input, zob *output);
void _zob_warn_deprecated(const char *what, const char *file, int line, const char *function);

// ---------------------------------------------------------------------------
// Architectures

extern const zob_arch_info *const _zob_arch_list;
extern const zob_arch_info zob_i386_arch;
const zob_arch_info *_zob_i386_compatible(const zob_arch_info *a, const zob_arch_info *b);
uint8_t *_zob_i386_fill_short(uint64_t count, bool big_endian, bool code);
uint8_t *_zob_i386_fill_long(uint64_t count, bool big_endian, bool code);
uint8_t *_zob_i386_fill_plain(uint64_t count, bool big_endian, bool code);

// ---------------------------------------------------------------------------
// String-table builder

struct zob_strtab_entry {
  zob_name_hash_entry root;
  int64_t offset;  // -1 until placed
  zob_strtab_entry *next;  // in the order added
};

zob_strtab_builder *_zob_strtab_builder_new();
zob_strtab_builder *_zob_strtab_builder_new_counted();
void _zob_strtab_builder_free(zob_strtab_builder *builder);
int64_t _zob_strtab_builder_add(zob_strtab_builder *builder, const char *text, bool merge,
                                bool copy);
uint64_t _zob_strtab_builder_size(zob_strtab_builder *builder);
bool _zob_strtab_builder_emit(zob *z, zob_strtab_builder *builder);
