// Archives: walking the members and the symbol map of an archive read, and
// the member list of an archive written at close.
#pragma once

#include "zob/zob.h"

// File flags that shape a written archive.
constexpr uint32_t ZOB_TRADITIONAL_FORMAT = 0x400;
constexpr uint32_t ZOB_DETERMINISTIC_OUTPUT = 0x4000;

// One entry of the symbol map of an archive read.
struct zob_symbol_map_entry {
  const char *name;          // in the archive's arena
  uint64_t member_position;  // file offset of the defining member's header
};

// One entry of the symbol map of an archive being written.
struct zob_archive_map_entry {
  const char *name;  // in the archive's arena
  zob *member;       // the member defining it
  uint32_t name_offset;  // of the name in the map's name block
};
using zob_map_entry = zob_archive_map_entry;

// The first member when `previous` is null, else the one after it.
zob *zob_archive_next_member(zob *archive, zob *previous);
// -1 for `previous` gives entry 0; -1 when there is none after it.
int64_t zob_archive_next_map_entry(zob *archive, int64_t previous, zob_symbol_map_entry **entry);
bool zob_set_archive_first_member(zob *archive, zob *member);
// A walk over the member headers alone, for work that needs no member
// descriptor (a listing, the bytes of a few members): `*position` 0 starts
// at the first member, and each call reads the header there and moves
// `*position` to the next one.  `*data_start` is where the member's data
// begins in the archive (a thin archive's lies in the file named).  The
// record is the caller's to free; null at the end ("No more archived
// files") or on a fault.
zob_archive_member_info *zob_archive_next_header(zob *archive, uint64_t *position,
                                                 uint64_t *data_start);

const zob_target *zob_archive_recognize(zob *archive);
int zob_archive_member_stat(zob *member, struct stat *sb);
// What a member header says, as zob_archive_member_stat gives it.
int zob_archive_header_stat(const zob_archive_member_info *info, struct stat *sb);

// Ways of fitting a member's file name into its header's name field.
void zob_dont_truncate_arname(zob *archive, const char *path, char *header);
void zob_archive_truncate_name_bsd(zob *archive, const char *path, char *header);
void zob_archive_truncate_name_keep_suffix(zob *archive, const char *path, char *header);
