// Include files: search directories, file records, the file caches, reading and stacking.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "preprocessor/line_map.h"

struct cpp_instance;
struct cpp_ident;
struct cpp_search_dir;

using cpp_path_builder = char *(*)(const char *header, cpp_search_dir *directory);

struct cpp_search_dir {
  cpp_search_dir *next;
  const char *name;
  uint32_t length;
  uint8_t sysp;
  bool user_supplied;
  const char *canonical_name;
  char **remap_pairs;  // from, to, ..., null; null until read
  cpp_path_builder construct;
  ino_t inode;
  dev_t device;
};

struct cpp_src_file {
  char *name;
  const char *path;
  char *pch_path;
  char *dir_name;
  cpp_src_file *next_file;
  const unsigned char *text;
  unsigned char *text_start;
  cpp_ident *guard;
  cpp_search_dir *dir;
  struct stat st;
  int fd;
  int err_no;
  uint16_t stack_count;
  bool once_only;
  bool dont_read;
  bool main_file;
  bool text_valid;
  bool implicit_preinclude;
};

enum cpp_include_kind { include_plain = 0, include_next = 1, include_import = 2, include_cmdline = 3,
                        include_default = 4 };

// A cache entry: for a file, the directory its search started from; for a directory, none.
struct file_cache_entry {
  file_cache_entry *next;
  cpp_search_dir *start_dir;
  lmap_location location;
  union {
    cpp_src_file *file;
    cpp_search_dir *dir;
  } u;
};

// A non-regular file is read up to this many bytes; past it the read fails with EFBIG.
inline constexpr std::size_t cpp_nonregular_read_cap = std::size_t{1} << 30;

void init_file_caches(cpp_instance *reader);
void free_file_caches(cpp_instance *reader);
void reset_file_caches(cpp_instance *reader);
void cpp_set_search_chains(cpp_instance *reader, cpp_search_dir *quote, cpp_search_dir *bracket,
                           bool quote_skips_source_dir);
cpp_search_dir *lookup_dir(cpp_instance *reader, const char *name, uint8_t sysp);
cpp_src_file *find_file(cpp_instance *reader, const char *name, cpp_search_dir *start, bool fake, int angle,
                        bool implicit);
cpp_search_dir *search_start(cpp_instance *reader, const char *name, int angle, int kind);
bool push_file(cpp_instance *reader, cpp_src_file *file, bool import);
bool push_include(cpp_instance *reader, const char *name, int angle, int kind);
bool cpp_include_from_cmdline(cpp_instance *reader, const char *name);
bool cpp_include_default(cpp_instance *reader, const char *name);
void record_fake_include(cpp_instance *reader, const char *name);
void mark_once_only(cpp_instance *reader, cpp_src_file *file);
bool cpp_was_included(cpp_instance *reader, const char *name);
bool cpp_was_included_before(cpp_instance *reader, const char *name, lmap_location location);
int file_is_newer(cpp_instance *reader, const char *name, int angle);
void cpp_set_system_header(cpp_instance *reader, int system, int extern_c);
void cpp_change_file_named(cpp_instance *reader, int reason, const char *name);
// The line table's most recent ordinary map, or null.
const lmap_map *cpp_last_ordinary_map(const cpp_instance *reader);
void pop_file_text(cpp_instance *reader, cpp_src_file *file, const unsigned char *memory);
bool load_file_text(cpp_instance *reader, cpp_src_file *file);

const char *cpp_file_name(const cpp_src_file *file);
const char *cpp_file_path(const cpp_src_file *file);
const struct stat *cpp_file_stat(const cpp_src_file *file);
cpp_search_dir *cpp_file_dir(const cpp_src_file *file);
// The file's path without its base name, computed on first need.
const char *cpp_file_dir_name(cpp_src_file *file);
