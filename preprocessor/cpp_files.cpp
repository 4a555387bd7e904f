// Finding, reading and stacking source files, with the caches that keep a long search path cheap.
#include "preprocessor/cpp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/obstack_setup.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "utility/hash_table.h"

namespace {

// Turns an include name into a stacked source buffer. push_include picks a starting directory with
// search_start, find_file walks the directory chain from there and remembers the outcome, and
// push_file decides whether the text is needed, loads it and hands it to the lexer; pop_file_text
// later frees it and records the include guard. The file cache, directory cache and missing-path
// set live in the reader and share pools, so init_file_caches must run before a lookup. File
// records stay on the every_file list until free_file_caches, while their text and descriptors
// come and go.
const char *entry_name(const file_cache_entry *entry) {
  return entry->start_dir != nullptr ? entry->u.file->name : entry->u.dir->name;
}

// The hash must equal hash_string of the bare name, because lookups pass that value along with a
// plain string as the key.
uint32_t entry_hash(const void *entry) { return hash_string(entry_name(static_cast<const file_cache_entry *>(entry))); }

// The two sides have different types: the stored side is a cache entry, the key is a plain C
// string. One match therefore yields the head of a list of entries that share the name.
int entry_equal(const void *entry, const void *key) {
  return std::strcmp(entry_name(static_cast<const file_cache_entry *>(entry)), static_cast<const char *>(key)) == 0;
}

uint32_t text_hash(const void *text) { return hash_string(static_cast<const char *>(text)); }
int text_equal(const void *entry, const void *key) {
  return std::strcmp(static_cast<const char *>(entry), static_cast<const char *>(key)) == 0;
}

// start doubles as the tag of the union: null means u.dir is set, non-null means u.file is. The
// caller must fill in the matching member before the entry goes into a table, since hashing and
// comparing read the name through it.
file_cache_entry *new_entry(cpp_instance *reader, cpp_search_dir *start, lmap_location location) {
  auto *entry = static_cast<file_cache_entry *>(cpp_obstack_alloc(&reader->file_pool, sizeof(file_cache_entry)));
  std::memset(entry, 0, sizeof *entry);
  entry->start_dir = start;
  entry->location = location;
  return entry;
}

// Chains the entry at the head of its name's list.
void enter_entry(cpp_instance *reader, hash_table *table, const char *name, file_cache_entry *entry) {
  void **slot = hash_table_slot_hashed(table, name, hash_string(name), HASH_ADD);
  // A new slot holds null, which ends the list; an occupied one holds the previous head, which
  // stays reachable behind the new entry.
  entry->next = static_cast<file_cache_entry *>(*slot);
  *slot = entry;
  (void)reader;
}

// The start directory is compared by address, so the same name searched from two places has two
// entries, and two directory records with equal names would not match each other.
file_cache_entry *cached_for(cpp_instance *reader, const char *name, const cpp_search_dir *start) {
  auto *entry = static_cast<file_cache_entry *>(hash_table_find_hashed(reader->file_cache, name, hash_string(name)));
  for (; entry != nullptr; entry = entry->next)
    if (entry->start_dir == start) return entry;
  return nullptr;
}

void free_file_record(cpp_src_file *file) {
  std::free(file->text_start);
  std::free(file->pch_path);
  std::free(file->dir_name);
  // path often points at the same memory as name, so it is freed only when it differs, and the
  // test has to come before name itself is freed.
  if (file->path != file->name) std::free(const_cast<char *>(file->path));
  std::free(file->name);
  if (file->fd >= 0) close(file->fd);
  std::free(file);
}

// Takes ownership of a heap-allocated path and frees the one it replaces. Null puts the record
// back to using name, which is how a rejected candidate path is dropped.
void set_path(cpp_src_file *file, char *path) {
  if (file->path != file->name) std::free(const_cast<char *>(file->path));
  file->path = path != nullptr ? path : file->name;
}

int free_remap(void **slot, void *) {
  auto *entry = static_cast<file_cache_entry *>(*slot);
  for (; entry != nullptr; entry = entry->next) {
    if (entry->start_dir != nullptr || entry->u.dir->remap_pairs == nullptr) continue;
    for (char **p = entry->u.dir->remap_pairs; *p != nullptr; ++p) std::free(*p);
    std::free(entry->u.dir->remap_pairs);
    entry->u.dir->remap_pairs = nullptr;
  }
  return 1;
}

// The list is null-terminated and holds from and to strings alternately, each with its own
// allocation. Clearing the pointer makes a second call harmless and lets the map be read again.
void free_dir_remap(cpp_search_dir *dir) {
  if (dir->remap_pairs == nullptr) return;
  for (char **p = dir->remap_pairs; *p != nullptr; ++p) std::free(*p);
  std::free(dir->remap_pairs);
  dir->remap_pairs = nullptr;
}

}  // namespace

void init_file_caches(cpp_instance *reader) {
  reader->file_cache = hash_table_create_or_exit(127, entry_hash, entry_equal, nullptr);
  reader->dir_cache = hash_table_create_or_exit(127, entry_hash, entry_equal, nullptr);
  reader->missing_names = hash_table_create_or_exit(127, text_hash, text_equal, nullptr);
  // Cache entries and directory records live here: aligned for records.
  obstack_specify_allocation(&reader->file_pool, 0, alignof(std::max_align_t), malloc_or_exit, free);
  // The missing paths are plain strings, so they get a pool of their own without the record
  // alignment asked for above.
  cpp_obstack_init(&reader->missing_names_pool);
  reader->file_pools_ready = true;
}

void free_file_caches(cpp_instance *reader) {
  if (!reader->file_pools_ready) return;
  // The name maps are heap memory hanging off directory records in file_pool, so they must be
  // released before that pool goes. Directories on the quote chain are not made by lookup_dir,
  // hence the separate loop for them.
  hash_table_walk_no_resize(reader->dir_cache, free_remap, nullptr);
  for (cpp_search_dir *dir = reader->quote_chain; dir != nullptr; dir = dir->next) free_dir_remap(dir);
  free_dir_remap(&reader->no_search_dir);
  hash_table_delete(reader->file_cache);
  hash_table_delete(reader->dir_cache);
  hash_table_delete(reader->missing_names);
  // Freeing to a null object releases the whole obstack, including the cache entries and the
  // directory records from lookup_dir.
  obstack_free(&reader->file_pool, nullptr);
  obstack_free(&reader->missing_names_pool, nullptr);
  for (cpp_src_file *file = reader->every_file, *next; file != nullptr; file = next) {
    next = file->next_file;
    free_file_record(file);
  }
  reader->every_file = nullptr;
  reader->main_file = nullptr;
  reader->file_pools_ready = false;
}

// Forgets found files and missing paths alike, so files created since then can be seen. Pointers
// to file records or looked-up directories obtained earlier are invalid afterwards.
void reset_file_caches(cpp_instance *reader) {
  free_file_caches(reader);
  init_file_caches(reader);
}

// The bracket chain is meant to be a tail of the quote chain: with quote A, B, C and bracket B,
// quoted names search all three and bracketed ones B and C. If bracket is not found on a non-empty
// quote chain, bracketed names search the whole quote chain.
void cpp_set_search_chains(cpp_instance *reader, cpp_search_dir *quote, cpp_search_dir *bracket,
                           bool quote_skips_source_dir) {
  reader->quote_chain = quote;
  reader->bracket_chain = quote;
  reader->quote_skips_source_dir = quote_skips_source_dir;
  for (cpp_search_dir *dir = quote; dir != nullptr; dir = dir->next) {
    if (dir == bracket) reader->bracket_chain = bracket;
    dir->remap_pairs = nullptr;
    // build_path and the name maps use this stored length instead of measuring the name, so it
    // must be set again if a name changes.
    dir->length = static_cast<uint32_t>(std::strlen(dir->name));
  }
  if (quote == nullptr) reader->bracket_chain = bracket;
}

// Returns one record per name, so the address can serve as a cache key in cached_for. The sysp of
// the first caller sticks; later calls with another value get the existing record unchanged.
cpp_search_dir *lookup_dir(cpp_instance *reader, const char *name, uint8_t sysp) {
  auto *entry = static_cast<file_cache_entry *>(hash_table_find_hashed(reader->dir_cache, name, hash_string(name)));
  for (; entry != nullptr; entry = entry->next)
    if (entry->start_dir == nullptr) return entry->u.dir;
  auto *dir = static_cast<cpp_search_dir *>(cpp_obstack_alloc(&reader->file_pool, sizeof(cpp_search_dir)));
  std::memset(dir, 0, sizeof *dir);
  std::size_t length = std::strlen(name);
  // The entry is hashed through the directory's name for as long as the table lives, so the name
  // is copied into the pool rather than borrowed from the caller.
  auto *copy = static_cast<char *>(cpp_obstack_alloc(&reader->file_pool, length + 1));
  std::memcpy(copy, name, length + 1);
  // Linking to the quote chain makes a search that starts in the including file's directory carry
  // on through the configured directories. The link is taken when the record is made, so the
  // chains have to be set before the first lookup.
  dir->next = reader->quote_chain;
  dir->name = copy;
  dir->length = static_cast<uint32_t>(length);
  dir->sysp = sysp;
  file_cache_entry *fresh = new_entry(reader, nullptr, reader->line_table->highest_location);
  fresh->u.dir = dir;
  enter_entry(reader, reader->dir_cache, copy, fresh);
  return dir;
}

const char *cpp_file_name(const cpp_src_file *file) { return file->name; }
const char *cpp_file_path(const cpp_src_file *file) { return file->path; }
// After load_file_text, st_size holds the length of the converted text, not the size on disk.
const struct stat *cpp_file_stat(const cpp_src_file *file) { return &file->st; }
cpp_search_dir *cpp_file_dir(const cpp_src_file *file) { return file->dir; }

// Computed from path on the first call and kept in the record. The trailing slash stays: "src/a.h"
// gives "src/", and "a.h" gives an empty string, meaning the working directory.
const char *cpp_file_dir_name(cpp_src_file *file) {
  if (file->dir_name == nullptr) {
    const char *base = file_base_name(file->path);
    std::size_t length = static_cast<std::size_t>(base - file->path);
    file->dir_name = static_cast<char *>(malloc_or_exit(length + 1));
    std::memcpy(file->dir_name, file->path, length);
    file->dir_name[length] = 0;
  }
  return file->dir_name;
}

// Opening: the empty path is standard input; a directory counts as absent, so the search goes on.
// O_NONBLOCK keeps a writer-less FIFO from blocking the open; it is cleared at once so pipes with
// writers read normally.
static bool open_file(cpp_src_file *file) {
  if (file->path[0] == 0) {
    // Duplicating descriptor 0 lets the record close its own copy later without closing standard
    // input for the process.
    file->fd = dup(0);
  } else {
    file->fd = open(file->path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  }
  if (file->fd < 0) {
    // ENOTDIR means a component of the path is a plain file, so nothing can exist there. Turning
    // it into ENOENT lets find_file move on to the next directory instead of stopping.
    file->err_no = errno == ENOTDIR ? ENOENT : errno;
    return false;
  }
  int flags = fcntl(file->fd, F_GETFL);
  if (flags >= 0) fcntl(file->fd, F_SETFL, flags & ~O_NONBLOCK);
  if (fstat(file->fd, &file->st) != 0) {
    file->err_no = errno;
  } else if (S_ISDIR(file->st.st_mode)) {
    file->err_no = ENOENT;
  } else {
    file->err_no = 0;
    return true;
  }
  close(file->fd);
  file->fd = -1;
  return false;
}

// Chooses between a dependency entry, a fatal error and a warning. With deps_style 1, a missing
// quoted header in a user file passes the threshold of 0, but a bracketed one has threshold 1 and
// does not; it only warns unless deps_need_output is set. With deps_style 0 the result is fatal.
static void report_missing(cpp_instance *reader, cpp_src_file *file, int angle) {
  const cpp_settings &s = reader->settings;
  int level = 0;
  if (reader->top_input != nullptr && cpp_current_line(reader->line_table) >= 2) level = reader->top_input->sysp;
  // The reporting call takes no error code, so the one saved at open time is put back into errno
  // for it.
  errno = file->err_no;
  unsigned threshold = (angle != 0 || level != 0) ? 1 : 0;
  if (s.deps_style > threshold) {
    if (s.deps_missing_files && file->err_no == ENOENT) {
      // A missing header is assumed to be generated later, so it is listed by the name as written,
      // with no directory in front.
      rule_add_prereq(cpp_deps_of(reader), file->name);
      if (s.deps_need_output) cpp_report_errno(reader, diag_fatal, file->path);
    } else {
      cpp_report_errno(reader, diag_fatal, file->path);
    }
  } else {
    cpp_report_errno(reader, s.deps_style == 0 || s.deps_need_output ? diag_fatal : diag_warning, file->path);
  }
}

// Name maps: "header.vorc" in a directory, one "from to" pair a line.
static char *read_word(std::FILE *stream, int *c) {
  // c is a one-character lookahead shared with the caller: it holds the first character on entry
  // and the delimiter or EOF on return. The caller owns the word, which may be empty.
  std::size_t cap = 20, used = 0;
  auto *word = static_cast<char *>(malloc_or_exit(cap));
  while (*c != EOF && *c != ' ' && *c != '\t' && *c != '\n' && *c != '\r' && *c != '\f' && *c != '\v') {
    if (used + 1 >= cap) word = static_cast<char *>(realloc_or_exit(word, cap *= 2));
    word[used++] = static_cast<char>(*c);
    *c = std::fgetc(stream);
  }
  word[used] = 0;
  return word;
}

// Returns a null-terminated list even when the map file does not exist. That non-null empty list
// also tells remapped_path that this directory has been checked, so the file is opened once per
// directory.
static char **read_name_map(const cpp_search_dir *dir) {
  std::size_t cap = 9, used = 0;
  auto **pairs = static_cast<char **>(malloc_or_exit(cap * sizeof(char *)));
  std::string_view dir_name(dir->name, dir->length);
  std::string path = std::string(dir_name) + "/header.vorc";
  std::FILE *stream = std::fopen(path.c_str(), "r");
  if (stream != nullptr) {
    int c = std::fgetc(stream);
    while (c != EOF) {
      while (c != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
        c = std::fgetc(stream);
      if (c == EOF) break;
      char *from = read_word(stream, &c);
      while (c == ' ' || c == '\t') c = std::fgetc(stream);
      char *to = read_word(stream, &c);
      // Relative targets are taken from the directory that holds the map; absolute ones are kept
      // as written.
      if (to[0] != '/') {
        std::string joined = std::string(dir_name) + "/" + to;
        std::free(to);
        to = strdup_or_exit(joined.c_str());
      }
      // Keeps room for the pair and the final null. With a capacity of 9, the fourth pair fits
      // because 6 + 3 is 9; the fifth, at 8 + 3, grows the array to 17.
      if (used + 3 > cap) pairs = static_cast<char **>(realloc_or_exit(pairs, (cap += 8) * sizeof(char *)));
      pairs[used++] = from;
      pairs[used++] = to;
      while (c != EOF && c != '\n') c = std::fgetc(stream);
    }
    std::fclose(stream);
  }
  pairs[used] = nullptr;
  return pairs;
}

// Looks the name up in the directory's map, then moves leading components from the name to the
// directory and tries again. For "sys/a.h" in "inc" it checks the map of "inc" for "sys/a.h", then
// that of "inc/sys" for "a.h". Absolute names get one map only. The caller owns the result; null
// means no mapping.
static char *remapped_path(cpp_instance *reader, cpp_search_dir *dir, const char *name) {
  for (;;) {
    if (dir->remap_pairs == nullptr) dir->remap_pairs = read_name_map(dir);
    for (char **p = dir->remap_pairs; *p != nullptr; p += 2)
      if (path_equal(p[0], name)) return strdup_or_exit(p[1]);
    if (name[0] == '/') return nullptr;
    const char *slash = std::strchr(name, '/');
    if (slash == nullptr || slash == name) return nullptr;
    std::string sub = std::string(dir->name, dir->length) + "/" + std::string(name, slash);
    dir = lookup_dir(reader, sub.c_str(), dir->sysp);
    name = slash + 1;
  }
}

// A name map wins over the directory's own construct callback, which wins over plain joining. The
// callback may return null, which find_file treats as not found in this directory.
static char *build_path(cpp_instance *reader, cpp_search_dir *dir, const char *name) {
  if (reader->settings.remap) {
    if (char *mapped = remapped_path(reader, dir, name)) return mapped;
  }
  if (dir->construct != nullptr) return dir->construct(name, dir);
  std::size_t dir_length = dir->length;
  std::size_t name_length = std::strlen(name);
  auto *path = static_cast<char *>(malloc_or_exit(dir_length + name_length + 2));
  std::memcpy(path, dir->name, dir_length);
  std::size_t at = dir_length;
  // An empty directory name adds no slash, since "/a.h" would turn a relative name into an
  // absolute one; a name such as "src/" already brings its own.
  if (dir_length != 0 && dir->name[dir_length - 1] != '/') path[at++] = '/';
  std::memcpy(path + at, name, name_length + 1);
  return path;
}

// Precompiled headers are considered only early on: while at most one file record exists, or when
// one of the two newest records is an implicit preinclude. New records go to the front of the
// list, and the file being looked up is not on it yet.
static bool pch_probe_wanted(const cpp_instance *reader, const char *name) {
  if (name[0] == 0 || reader->hooks.valid_pch == nullptr) return false;
  const cpp_src_file *first = reader->every_file;
  if (first == nullptr || first->next_file == nullptr) return true;
  return first->implicit_preinclude || first->next_file->implicit_preinclude;
}

// Tries one candidate; true when the client accepts it (it becomes the file's pch_path).
static bool try_pch_candidate(cpp_instance *reader, cpp_src_file *file, const char *candidate, bool *invalid_seen) {
  const char *saved_path = file->path;
  // open_file works on file->path, so the candidate is lent to the record for the call and put
  // back right after. set_path would free the real path here.
  file->path = candidate;
  bool opened = open_file(file);
  file->path = saved_path;
  // A candidate that fails to open says nothing about the header itself, so its error must not
  // stay in the record.
  file->err_no = 0;
  if (!opened) return false;
  bool usable = reader->hooks.valid_pch(reader, candidate, file->fd) != 0;
  if (reader->settings.list_includes) {
    // Nesting is shown by dots, one fewer than the depth: at depth 3 an accepted file prints ".."
    // followed by "!" and its path, a rejected one has "x" instead.
    for (uint32_t i = 1; i < reader->line_table->depth; ++i) std::fputc('.', stderr);
    std::fprintf(stderr, "%c %s\n", usable ? '!' : 'x', candidate);
  }
  if (!usable) {
    close(file->fd);
    file->fd = -1;
    *invalid_seen = true;
    return false;
  }
  // On success the descriptor stays open, because push_file passes it to the read_pch hook.
  file->pch_path = strdup_or_exit(candidate);
  return true;
}

// Looks for the path with ".vch" added, so "a.h" leads to "a.h.vch". If that is a directory, its
// entries are tried in the order readdir gives them until the client accepts one.
static bool probe_pch(cpp_instance *reader, cpp_src_file *file, const char *path, bool *invalid_seen) {
  std::string base = std::string(path) + ".vch";
  struct stat st;
  if (stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    DIR *directory = opendir(base.c_str());
    if (directory == nullptr) return false;
    bool found = false;
    while (!found) {
      dirent *item = readdir(directory);
      if (item == nullptr) break;
      if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
      std::string candidate = base + "/" + item->d_name;
      found = try_pch_candidate(reader, file, candidate.c_str(), invalid_seen);
    }
    closedir(directory);
    return found;
  }
  return try_pch_candidate(reader, file, base.c_str(), invalid_seen);
}

static void chain_file(cpp_instance *reader, cpp_src_file *file) {
  file->next_file = reader->every_file;
  reader->every_file = file;
}

static bool path_is_missing(cpp_instance *reader, const char *path) {
  return hash_table_find_hashed(reader->missing_names, path, hash_string(path)) != nullptr;
}

// Remembers a full path that does not exist, so other searches that build the same path skip the
// open. A file created there later stays invisible until the caches are reset. The text is copied
// because find_file drops its path right after this call.
static void note_missing(cpp_instance *reader, const char *path) {
  void **slot = hash_table_slot_hashed(reader->missing_names, path, hash_string(path), HASH_ADD);
  if (*slot != nullptr) return;
  std::size_t length = std::strlen(path);
  auto *copy = static_cast<char *>(cpp_obstack_alloc(&reader->missing_names_pool, length + 1));
  std::memcpy(copy, path, length + 1);
  *slot = copy;
}

// Replaces a system header's path with its resolved form only when that is strictly shorter. It
// runs before the missing-path check so that looking up and noting a path use the same spelling.
static void maybe_canonical(cpp_search_dir *dir, cpp_src_file *file, const cpp_settings &s) {
  if (!s.canonical_system_headers || dir->sysp == 0) return;
  char *canonical = resolved_path_copy(file->path);
  if (canonical != nullptr && std::strlen(canonical) < std::strlen(file->path))
    set_path(file, canonical);
  else
    std::free(canonical);
}

// The file cache is consulted without inserting: an entry is added only once the result is known.
cpp_src_file *find_file(cpp_instance *reader, const char *name, cpp_search_dir *start, bool fake, int angle,
                        bool implicit) {
  if (start == nullptr) {
    cpp_report(reader, diag_internal, "NULL directory in find_file");
    return nullptr;
  }
  // Failed searches are cached too, so a repeated include of a missing name comes back here with
  // err_no set and is not reported again.
  if (file_cache_entry *hit = cached_for(reader, name, start)) return hit->u.file;
  auto *file = static_cast<cpp_src_file *>(calloc_or_exit(1, sizeof(cpp_src_file)));
  file->fd = -1;
  file->dir = start;
  file->main_file = reader->top_input == nullptr;
  file->name = strdup_or_exit(name);
  file->path = file->name;
  file->implicit_preinclude = implicit;
  bool bracket_passed = false, quote_passed = false;
  const cpp_search_dir *reused_from = nullptr;
  // A fake record touches no disk and keeps err_no at 0, so cpp_was_included counts it as
  // included.
  if (fake) {
    chain_file(reader, file);
  } else {
    bool invalid_pch = false;
    bool done = false;
    for (;;) {
      // Each round tries one directory: known-missing paths first, then a precompiled header, then
      // the file itself. Only ENOENT moves the search on.
      char *path = build_path(reader, file->dir, name);
      if (path == nullptr) {
        file->err_no = ENOENT;
      } else {
        set_path(file, path);
        maybe_canonical(file->dir, file, reader->settings);
        if (path_is_missing(reader, file->path)) {
          file->err_no = ENOENT;
          set_path(file, nullptr);
        } else if (pch_probe_wanted(reader, name) && probe_pch(reader, file, file->path, &invalid_pch)) {
          chain_file(reader, file);
          done = true;
        } else if (open_file(file)) {
          chain_file(reader, file);
          done = true;
        } else if (file->err_no != ENOENT) {
          // The file exists but cannot be opened, for example for lack of permission. The search
          // ends here rather than silently taking a file of the same name from a later directory.
          report_missing(reader, file, 0);
          chain_file(reader, file);
          done = true;
        } else {
          note_missing(reader, file->path);
          set_path(file, nullptr);
        }
      }
      if (done) break;
      file->dir = file->dir->next;
      if (file->dir == nullptr) break;
      bool at_head = false;
      if (file->dir == reader->bracket_chain) bracket_passed = at_head = true;
      if (file->dir == reader->quote_chain) quote_passed = at_head = true;
      if (at_head) {
        // From the head of a chain onward the rest of the walk is the same for every start, so an
        // earlier result from that head is reused.
        if (file_cache_entry *hit = cached_for(reader, name, file->dir)) {
          // The record is not yet on every_file or in the cache, so nothing else points to it and
          // it can be dropped for the shared one.
          free_file_record(file);
          file = hit->u.file;
          reused_from = hit->start_dir;
          done = true;
          break;
        }
      }
    }
    if (!done) {
      if (reader->hooks.missing_header != nullptr) {
        const char *found = reader->hooks.missing_header(reader, name, &file->dir);
        if (found != nullptr) {
          // The record takes over the hook's string and later frees it, so the hook must return
          // heap memory it no longer uses.
          set_path(file, const_cast<char *>(found));
          if (open_file(file)) {
            chain_file(reader, file);
            return file;
          }
        }
      }
      set_path(file, nullptr);
      if (invalid_pch) {
        cpp_report(reader, diag_error, "one or more PCH files were found, but they were invalid");
        if (!reader->settings.warn_invalid_pch) cpp_report(reader, diag_error, "use -Winvalid-pch for more information");
      }
      // An implicit include may be absent without a message; nothing is cached for it and the
      // caller gets null.
      if (implicit) {
        free_file_record(file);
        return nullptr;
      }
      report_missing(reader, file, angle);
      chain_file(reader, file);
    }
  }
  // Stored with the entry so that cpp_was_included_before can tell whether the name was found by a
  // given point.
  lmap_location location = reader->line_table->highest_location;
  file_cache_entry *entry = new_entry(reader, start, location);
  entry->u.file = file;
  enter_entry(reader, reader->file_cache, file->name, entry);
  cpp_search_dir *heads[2] = {bracket_passed ? reader->bracket_chain : nullptr,
                              quote_passed ? reader->quote_chain : nullptr};
  // The result is also entered under each chain head the walk passed. If "x.h" was searched from
  // "src/" and found beyond both heads, a later <x.h> hits the cache at once. Heads that already
  // have an entry are skipped so the list gets no duplicates.
  for (cpp_search_dir *head : heads) {
    if (head == nullptr || head == start || head == reused_from || cached_for(reader, file->name, head)) continue;
    file_cache_entry *extra = new_entry(reader, head, location);
    extra->u.file = file;
    enter_entry(reader, reader->file_cache, file->name, extra);
  }
  return file;
}

static cpp_src_file *current_file(cpp_instance *reader) {
  return reader->top_input != nullptr ? reader->top_input->file : reader->main_file;
}

// Picks where a search begins; null means there is nowhere to look, and that has been reported. A
// quoted name in "src/a.c" starts at "src/" and then follows the quote chain. The include_next
// case starts after the directory the current file came from, but falls back to the ordinary rules
// if that file was named by an absolute path.
cpp_search_dir *search_start(cpp_instance *reader, const char *name, int angle, int kind) {
  if (name[0] == '/') return &reader->no_search_dir;
  cpp_src_file *file = current_file(reader);
  cpp_search_dir *dir;
  if (kind == include_next && file != nullptr && file->dir != nullptr && file->dir != &reader->no_search_dir)
    dir = file->dir->next;
  else if (angle != 0)
    dir = reader->bracket_chain;
  else if (kind == include_cmdline)
    dir = lookup_dir(reader, "./", 0);
  else if (reader->quote_skips_source_dir)
    dir = reader->quote_chain;
  else if (file != nullptr)
    dir = lookup_dir(reader, cpp_file_dir_name(file), reader->top_input != nullptr ? reader->top_input->sysp : 0);
  else
    dir = lookup_dir(reader, "", 0);
  if (dir == nullptr) cpp_report(reader, diag_error, "no include path in which to search for %s", name);
  return dir;
}

static void close_file(cpp_src_file *file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}

// Reads the whole file; a non-regular file grows its buffer by doubling up to a cap.
static bool read_all(cpp_instance *reader, cpp_src_file *file, unsigned char **buffer, std::size_t *allocated,
                     std::size_t *length) {
  // Only a regular file has a size that can be relied on to stop reading; pipes and devices are
  // read until end of file.
  bool regular = S_ISREG(file->st.st_mode);
  std::size_t size = regular ? static_cast<std::size_t>(file->st.st_size) : 8192;
  if (regular && file->st.st_size < 0) size = 0;
  auto *text = static_cast<unsigned char *>(malloc_or_exit(size + 16));
  std::size_t total = 0;
  for (;;) {
    if (regular && total >= size) break;
    if (!regular && total == size) {
      // The cap is tested only when the buffer is full and must grow, and the size doubles each
      // time: 8192, 16384, 32768 and so on.
      if (size >= cpp_nonregular_read_cap) {
        std::free(text);
        errno = EFBIG;
        cpp_report_errno(reader, diag_error, file->path);
        return false;
      }
      size *= 2;
      text = static_cast<unsigned char *>(realloc_or_exit(text, size + 16));
    }
    ssize_t got = read(file->fd, text + total, size - total);
    if (got < 0) {
      // A read interrupted by a signal before it got data is repeated, not treated as a failure.
      if (errno == EINTR) continue;
      std::free(text);
      cpp_report_errno(reader, diag_error, file->path);
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  if (regular && total < size) cpp_report(reader, diag_warning, "%s is shorter than expected", file->path);
  *buffer = text;
  *allocated = size + 16;
  *length = total;
  return true;
}

// Makes text valid or returns false. A failure is remembered through err_no or dont_read, so it is
// reported once and later calls return false quietly.
bool load_file_text(cpp_instance *reader, cpp_src_file *file) {
  if (file->text_valid) return true;
  if (file->dont_read || file->err_no != 0) return false;
  if (file->fd < 0 && !open_file(file)) {
    report_missing(reader, file, 0);
    return false;
  }
  bool ok = false;
  if (S_ISBLK(file->st.st_mode)) {
    cpp_report(reader, diag_error, "%s is a block device", file->path);
  } else {
    unsigned char *buffer = nullptr;
    std::size_t allocated = 0, length = 0;
    if (read_all(reader, file, &buffer, &allocated, &length)) {
      std::size_t converted = 0;
      // The decoder gives back two pointers: text is where the characters begin, and text_start is
      // the allocation that must be freed.
      file->text = decode_input_file(reader, reader->settings.input_charset, buffer, allocated, length,
                                     &file->text_start, &converted);
      file->st.st_size = static_cast<off_t>(converted);
      file->text_valid = true;
      ok = true;
    }
  }
  close_file(file);
  if (!ok) file->dont_read = true;
  return ok;
}

// The bytes of another record, read into a temporary record when its own text is in use.
static bool same_contents(cpp_instance *reader, cpp_src_file *file, cpp_src_file *other) {
  cpp_src_file temporary{};
  cpp_src_file *source = other;
  // Once a file has been stacked its text belongs to the input and the record is no longer marked
  // valid, so its contents must be read again to compare them.
  if (!other->text_valid) {
    temporary.name = other->name;
    temporary.path = other->path;
    temporary.dir = other->dir;
    temporary.fd = -1;
    source = &temporary;
  }
  bool equal = false;
  if (load_file_text(reader, source))
    equal = source->st.st_size == file->st.st_size &&
            std::memcmp(source->text, file->text, static_cast<std::size_t>(file->st.st_size)) == 0;
  if (source == &temporary) {
    // Name, path and directory are borrowed from the other record, so only the text and the
    // descriptor are released here.
    std::free(temporary.text_start);
    close_file(&temporary);
  }
  return equal;
}

// Finds the same file under another path. Modification time and size are compared first, so few
// files need their bytes compared. Without import only files marked once-only count; with it,
// previously seen files without an error do.
static bool copy_already_read(cpp_instance *reader, cpp_src_file *file, bool import) {
  for (cpp_src_file *other = reader->every_file; other != nullptr; other = other->next_file) {
    if (other == file || other->err_no != 0 || (!other->once_only && !import)) continue;
    if (other->st.st_mtime != file->st.st_mtime || other->st.st_size != file->st.st_size) continue;
    if (same_contents(reader, file, other)) return true;
  }
  return false;
}

// Returns true only when a buffer was stacked. The tests that need no text come first, so a
// guarded or once-only file is skipped without being read.
bool push_file(cpp_instance *reader, cpp_src_file *file, bool import) {
  if (file->once_only) return false;
  if (import) {
    // Marked before the stack count is tested, so a file already included the ordinary way is also
    // shut out from now on.
    mark_once_only(reader, file);
    if (file->stack_count != 0) return false;
  }
  // The guard macro recorded by pop_file_text is still defined, so reading the file again would
  // produce nothing. After an #undef of it the file is read once more.
  if (file->guard != nullptr && file->guard->kind == ident_macro) return false;
  if (file->pch_path != nullptr) {
    if (reader->hooks.read_pch != nullptr) reader->hooks.read_pch(reader, file->pch_path, file->fd, file->path);
    // The descriptor has been handed to the hook, and -1 keeps push_include from closing it. With
    // pch_path cleared as well, a later include reads the header's own text.
    file->fd = -1;
    std::free(file->pch_path);
    file->pch_path = nullptr;
    return false;
  }
  if (!load_file_text(reader, file)) return false;
  // Runs after loading because it compares this file's text. If a copy is found, the text stays
  // with the record and is freed along with it.
  if (reader->once_only_seen && copy_already_read(reader, file, import)) return false;
  // The level is the higher of the includer's and the directory's, so a header pulled in by a
  // system header is treated as a system header wherever it lies.
  uint8_t level = 0;
  if (reader->top_input != nullptr) level = reader->top_input->sysp;
  if (file->dir != nullptr && file->dir->sysp > level) level = file->dir->sysp;
  const cpp_settings &s = reader->settings;
  // Only the first stacking adds a prerequisite. A user file needs deps_style of at least 1, a
  // system file at least 2.
  if (file->stack_count == 0 && s.deps_style > (level != 0 ? 1u : 0u) &&
      (!file->main_file || !s.deps_ignore_main_file))
    rule_add_prereq(cpp_deps_of(reader), file->path);
  // The text now belongs to the input through to_free. Clearing the flag makes a recursive include
  // read a fresh buffer instead of sharing this one.
  file->text_valid = false;
  ++file->stack_count;
  cpp_input *input = cpp_push_input(reader, file->text, static_cast<std::size_t>(file->st.st_size),
                                    s.preprocessed && !s.directives_only);
  input->file = file;
  input->sysp = level;
  input->to_free = file->text_start;
  // Guard detection starts afresh for the new file; pop_file_text uses the result only if
  // guard_valid is still set when the file ends.
  reader->guard_valid = true;
  reader->guard_macro = nullptr;
  cpp_switch_file(reader, LMAP_ENTER, file->path, 1, level);
  return true;
}

// False covers both failure and a deliberate skip, such as a defined guard, a once-only file or a
// precompiled header, so it must not be taken as an error by itself.
bool push_include(cpp_instance *reader, const char *name, int angle, int kind) {
  cpp_search_dir *dir = search_start(reader, name, angle, kind);
  if (dir == nullptr) return false;
  cpp_src_file *file = find_file(reader, name, dir, false, angle, kind == include_default);
  if (file == nullptr) return false;
  if (file->pch_path == nullptr && file->err_no == 0 && kind != include_cmdline && kind != include_default &&
      reader->line_table->highest_location > 0)
    --reader->line_table->highest_location;
  bool stacked = push_file(reader, file, kind == include_import);
  // A file found but not stacked keeps no descriptor: the next read opens it again.
  if (!stacked) close_file(file);
  return stacked;
}

// Searches the working directory first, then the quote chain.
bool cpp_include_from_cmdline(cpp_instance *reader, const char *name) {
  return push_include(reader, name, 0, include_cmdline);
}

// Searches the bracket chain and stays quiet if the file does not exist.
bool cpp_include_default(cpp_instance *reader, const char *name) {
  return push_include(reader, name, 1, include_default);
}

// Enters the name under the current file's own directory, so a later lookup that starts there
// returns this record without searching the disk.
void record_fake_include(cpp_instance *reader, const char *name) {
  cpp_src_file *current = current_file(reader);
  cpp_search_dir *dir = current != nullptr ? current->dir : &reader->no_search_dir;
  find_file(reader, name, dir, true, 0, false);
}

// The reader-wide flag lets push_file skip the comparison with earlier files until something has
// been marked.
void mark_once_only(cpp_instance *reader, cpp_src_file *file) {
  reader->once_only_seen = true;
  file->once_only = true;
}

// Accepts an entry from whichever start directory found the name without an error. Being found is
// enough: a name only looked up by file_is_newer counts as well.
static bool included_where(cpp_instance *reader, const char *name, const lmap_location *before) {
  auto *entry = static_cast<file_cache_entry *>(hash_table_find_hashed(reader->file_cache, name, hash_string(name)));
  for (; entry != nullptr; entry = entry->next)
    if (entry->start_dir != nullptr && entry->u.file->err_no == 0 && (before == nullptr || entry->location <= *before))
      return true;
  return false;
}

bool cpp_was_included(cpp_instance *reader, const char *name) { return included_where(reader, name, nullptr); }
bool cpp_was_included_before(cpp_instance *reader, const char *name, lmap_location location) {
  return included_where(reader, name, &location);
}

// Returns 1 if the named file is newer than the current one, 0 if it is not or there is no current
// file, and -1 if it cannot be found. Times are compared in whole seconds, so files changed within
// the same second give 0.
int file_is_newer(cpp_instance *reader, const char *name, int angle) {
  cpp_search_dir *dir = search_start(reader, name, angle, include_plain);
  if (dir == nullptr) return -1;
  cpp_src_file *file = find_file(reader, name, dir, false, angle, false);
  if (file == nullptr || file->err_no != 0) return -1;
  // The lookup may leave the file open, and only its times are needed; a later include opens it
  // again.
  close_file(file);
  cpp_src_file *current = reader->top_input != nullptr ? reader->top_input->file : nullptr;
  if (current == nullptr) return 0;
  return current->st.st_mtime < file->st.st_mtime ? 1 : 0;
}

const lmap_map *cpp_last_ordinary_map(const cpp_instance *reader) {
  const lmap_array &maps = reader->line_table->ordinary;
  return maps.used != 0 ? &maps.maps[maps.used - 1] : nullptr;
}

// The level becomes 0 for user code, 1 for a system header and 2 for a system header treated as
// extern "C". The rename keeps the current file and line, so only the level changes from here on.
void cpp_set_system_header(cpp_instance *reader, int system, int extern_c) {
  uint8_t level = system != 0 ? static_cast<uint8_t>(1 + (extern_c != 0)) : 0;
  if (reader->top_input != nullptr) reader->top_input->sysp = level;
  const lmap_map *map = cpp_last_ordinary_map(reader);
  cpp_switch_file(reader, LMAP_RENAME, map != nullptr ? map->ordinary.file : nullptr,
                  cpp_current_line(reader->line_table), level);
}

void cpp_change_file_named(cpp_instance *reader, int reason, const char *name) {
  cpp_switch_file(reader, reason, name, 1, 0);
}

void pop_file_text(cpp_instance *reader, cpp_src_file *file, const unsigned char *memory) {
  // The guard is kept only if detection was still valid at the end of the file, and one recorded
  // earlier is not replaced.
  if (reader->guard_valid && file->guard == nullptr) file->guard = reader->guard_macro;
  // Cleared so that the including file, which now continues, does not inherit the guard of the
  // file that just ended.
  reader->guard_valid = false;
  std::free(const_cast<unsigned char *>(memory));
  // With recursive includes the record refers to the newest buffer. When the inner one ends its
  // pointers are cleared; when the outer one ends its memory no longer matches, so the record is
  // left alone.
  if (memory == file->text_start) {
    file->text_start = nullptr;
    file->text = nullptr;
    file->text_valid = false;
  }
}
