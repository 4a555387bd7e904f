// The archive code's records and slot fillers, shared by its files and the
// target vectors that use them.
#pragma once

#include "zob/zob_archive.h"
#include "zob/core/zob_internal.h"

struct hash_table;

constexpr uint64_t ZOB_ARCHIVE_MAGIC_SIZE = 8;
constexpr uint64_t ZOB_ARCHIVE_HEADER_SIZE = 60;
constexpr uint64_t ZOB_ARCHIVE_NAME_FIELD = 16;

// Offsets and widths of the member header's text fields.
enum : uint32_t {
  ZOB_AR_DATE = 16, ZOB_AR_DATE_WIDTH = 12,
  ZOB_AR_UID = 28, ZOB_AR_UID_WIDTH = 6,
  ZOB_AR_GID = 34, ZOB_AR_GID_WIDTH = 6,
  ZOB_AR_MODE = 40, ZOB_AR_MODE_WIDTH = 8,
  ZOB_AR_SIZE = 48, ZOB_AR_SIZE_WIDTH = 10,
  ZOB_AR_TRAILER = 58,
};

// How deep archives may hold archives (thin members and nested archives).
constexpr uint32_t ZOB_ARCHIVE_MAX_NESTING = 16;

// The format data of an archive descriptor.
struct zob_archive_data {
  uint64_t first_member_pos;
  hash_table *member_cache;
  zob *first_open_member;
  zob_symbol_map_entry *map_entries;
  uint64_t map_count;
  char *long_names;
  uint64_t long_names_size;
  int64_t map_timestamp;
  int64_t map_date_pos;
  void *format_data;
  uint64_t data_limit;  // bytes of the archive there are to read, 0 when unknown
  uint32_t nesting;     // archives enclosing this one
};

struct zob_archive_cache_entry {
  uint64_t position;
  zob *member;
};

inline zob_archive_data *_zob_archive_data(zob *archive) {
  return static_cast<zob_archive_data *>(archive->format_data);
}

// Reading.
bool _zob_archive_read_symbol_map(zob *archive);
bool _zob_archive_read_long_names(zob *archive);
zob_archive_member_info *_zob_archive_read_member_header(zob *archive, const char *alt_trailer);
zob_archive_member_info *_zob_archive_read_member_header_slot(zob *archive);
zob *_zob_archive_next_member_generic(zob *archive, zob *previous);
zob *_zob_archive_member_by_index(zob *archive, uint64_t index);
zob *_zob_archive_member_at(zob *archive, uint64_t position);
zob *_zob_archive_cache_find(zob *archive, uint64_t position);
bool _zob_archive_cache_add(zob *archive, uint64_t position, zob *member);
uint32_t _zob_archive_cache_hash(const void *entry);
int _zob_archive_cache_equal(const void *entry, const void *key);
const char *_zob_archive_member_path(zob *archive, const char *name);
bool _zob_archive_read_bsd_map(zob *archive);
bool _zob_archive64_read_map(zob *archive);
bool _zob_archive_read_compact_bsd_map(zob *archive);
bool _zob_archive_close_hook(zob *z);

// Writing.
// What a member held before the writer recognised it.  The writer reads a
// member's symbols and data once each; what it opened and made for that it
// gives back when done, so that a member waiting to be written costs its
// descriptor only.
struct zob_archive_member_look {
  bool taken;  // the writer recognised the member itself
  zob before;  // its fields then
  void *marker;  // in an arena the member had before, else null
};
// Recognises the member as an object, noting what to give back.
bool _zob_archive_look_at_member(zob *member, zob_archive_member_look *look);
// Gives back what the recognition made and closes the member's host file.
void _zob_archive_stop_looking(zob *member, const zob_archive_member_look *look);
// Closes the host file of a member that has one of its own and may be
// reopened: the cache opens it again when it is next read.
void _zob_archive_release_member_file(zob *member);
bool _zob_archive_make_empty(zob *archive);
bool _zob_archive_write_contents(zob *archive);
bool _zob_archive_compute_and_write_map(zob *archive, uint32_t long_names_size);
bool _zob_archive_build_long_names_sysv(zob *archive, char **table, uint64_t *size,
                                        const char **name);
bool _zob_archive_build_long_names_bsd(zob *archive, char **table, uint64_t *size,
                                       const char **name);
bool _zob_archive_build_long_names_common(zob *archive, bool trailing_slash, char **table,
                                          uint64_t *size);
bool _zob_archive_set_bsd44_names(zob *archive, char **table, uint64_t *size, const char **name);
bool _zob_archive_write_member_header(zob *archive, zob *member);
bool _zob_archive_write_bsd44_header(zob *archive, zob *member);
void _zob_archive_pad_field(char *field, uint32_t width, const char *format, long value);
bool _zob_archive_pad_size_field(char *field, uint32_t width, uint64_t size);
zob_archive_member_info *_zob_archive_make_member_header(zob *archive, zob *member);
zob *_zob_archive_new_member_shell(zob *archive);

// Symbol maps.
bool _zob_archive_write_coff_map(zob *archive, uint32_t long_names_size,
                                 zob_archive_map_entry *entries, uint32_t count,
                                 int name_block_size);
bool _zob_archive_write_bsd_map(zob *archive, uint32_t long_names_size,
                                zob_archive_map_entry *entries, uint32_t count,
                                int name_block_size);
bool _zob_archive64_write_map(zob *archive, uint32_t long_names_size,
                              zob_archive_map_entry *entries, uint32_t count,
                              int name_block_size);
bool _zob_archive_update_bsd_map_timestamp(zob *archive);
const char *_zob_archive_relative_path(const char *path, const char *reference);

// The archive slots of the PE and ELF vectors, which read and write the
// common archive format with the COFF symbol map.
constexpr void _zob_archive_set_slots(zob_target &t) {
  t.recognize[zob_format_archive] = zob_archive_recognize;
  t.read_symbol_map = _zob_archive_read_symbol_map;
  t.read_long_name_table = _zob_archive_read_long_names;
  t.build_long_name_table = _zob_archive_build_long_names_sysv;
  t.truncate_member_name = zob_dont_truncate_arname;
  t.write_symbol_map = _zob_archive_write_coff_map;
  t.read_member_header = _zob_archive_read_member_header_slot;
  t.write_member_header = _zob_archive_write_member_header;
  t.next_member = _zob_archive_next_member_generic;
  t.member_by_index = _zob_archive_member_by_index;
}
