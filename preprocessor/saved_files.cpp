// Saved file entries (size, digest and once-only mark of every file read) and the report of
// headers that lack include guards.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "preprocessor/cpp_files.h"
#include "preprocessor/cpp_reader.h"
#include "preprocessor/md5.h"
#include "utility/checked_alloc.h"
#include "utility/hash_table.h"

namespace {

// Writes a sorted table of the files a reader took in, loads such a table back, and searches it
// for a file of the same size and digest. A table is a 16-byte header followed by 32-byte entries;
// write_file_digests sorts the entries and saved_entries_match depends on that order for its
// binary search. The loaded table hangs on one process-wide pointer, which the next load replaces
// and free_file_digests clears. Separately, list_unguarded_headers walks the reader's file cache
// and prints candidate headers to stderr.
constexpr std::size_t header_size = 16;
constexpr std::size_t entry_size = 32;

struct saved_table {
  uint64_t count;
  bool have_once_only;
  unsigned char *entries;  // count x 32 bytes
};

// Process-wide: the table a client read back with its precompiled header.
saved_table *loaded_table = nullptr;

// Orders by the bytes as stored, not by numeric size: on a little-endian machine size 256 (00 01
// ...) sorts before size 1 (01 00 ...). The search compares the same bytes, so the two must change
// together.
int compare_entries(const void *a, const void *b) { return std::memcmp(a, b, entry_size); }

void store_entry(unsigned char *entry, int64_t size, const unsigned char digest[16], bool once_only) {
  // Bytes 25 to 31 carry nothing, but they are compared in the sort and written out, so they must
  // be zero for equal entries to be equal.
  std::memset(entry, 0, entry_size);
  std::memcpy(entry, &size, 8);
  std::memcpy(entry + 8, digest, 16);
  entry[24] = once_only ? 1 : 0;
}

// The digest of a file that is no longer held in memory: its bytes read again.
bool digest_again(cpp_instance *reader, cpp_src_file *file, unsigned char digest[16]) {
  int saved_fd = file->fd;
  struct stat saved_st = file->st;
  if (!cpp_reopen_file(file)) {
    file->fd = saved_fd;
    cpp_report_missing(reader, file);
    return false;
  }
  // Once fdopen succeeds, the stream owns the descriptor and fclose closes both; if it fails, the
  // descriptor has to be closed directly.
  std::FILE *stream = fdopen(file->fd, "rb");
  bool ok = stream != nullptr && md5_of_stream(stream, digest) == 0;
  if (stream != nullptr)
    std::fclose(stream);
  else
    close(file->fd);
  file->fd = saved_fd;
  file->st = saved_st;
  return ok;
}

}  // namespace

bool write_file_digests(cpp_instance *reader, std::FILE *stream) {
  std::size_t files = 0;
  for (cpp_src_file *file = reader->every_file; file != nullptr; file = file->next_file) ++files;
  auto *table = static_cast<unsigned char *>(calloc_or_exit(1, header_size + files * entry_size));
  uint64_t count = 0;
  bool have_once_only = false;
  for (cpp_src_file *file = reader->every_file; file != nullptr; file = file->next_file) {
    if (file->dont_read || file->err_no != 0 || file->stack_count == 0) continue;
    unsigned char digest[16];
    if (file->text_valid) {
      md5_of_bytes(file->text, static_cast<std::size_t>(file->st.st_size), digest);
    } else if (!digest_again(reader, file, digest)) {
      std::free(table);
      return false;
    }
    have_once_only |= file->once_only;
    store_entry(table + header_size + count * entry_size, static_cast<int64_t>(file->st.st_size), digest,
                file->once_only);
    ++count;
  }
  // The header is the count in bytes 0 to 7 and the once-only flag in byte 8; the rest stays zero
  // from calloc.
  std::memcpy(table, &count, 8);
  table[8] = have_once_only ? 1 : 0;
  std::qsort(table + header_size, count, entry_size, compare_entries);
  std::size_t bytes = header_size + count * entry_size;
  bool ok = std::fwrite(table, 1, bytes, stream) == bytes;
  std::free(table);
  return ok;
}

void free_file_digests() {
  if (loaded_table == nullptr) return;
  std::free(loaded_table->entries);
  std::free(loaded_table);
  loaded_table = nullptr;
}

// The count comes from the stream: it is checked against what a regular file still holds, and
// other streams are read in steps, so that no allocation is sized from it before the bytes exist.
bool load_file_digests(cpp_instance *, std::FILE *stream) {
  // The old table goes first, so a load that fails leaves no table at all rather than a stale one.
  free_file_digests();
  unsigned char header[header_size];
  if (std::fread(header, 1, header_size, stream) != header_size) return false;
  uint64_t count;
  std::memcpy(&count, header, 8);
  struct stat st;
  long position = std::ftell(stream);
  if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) && position >= 0) {
    uint64_t remaining = st.st_size > position ? static_cast<uint64_t>(st.st_size - position) : 0;
    // Dividing the remaining bytes avoids the overflow that count * entry_size could have: 100
    // bytes left allow 3 entries, so a count of 4 is refused.
    if (count > remaining / entry_size) return false;
  }
  std::vector<unsigned char> entries;
  unsigned char entry[entry_size];
  for (uint64_t i = 0; i < count; ++i) {
    if (std::fread(entry, 1, entry_size, stream) != entry_size) return false;
    entries.insert(entries.end(), entry, entry + entry_size);
  }
  auto *table = static_cast<saved_table *>(malloc_or_exit(sizeof(saved_table)));
  table->count = count;
  table->have_once_only = header[8] != 0;
  table->entries = static_cast<unsigned char *>(malloc_or_exit(entries.empty() ? 1 : entries.size()));
  if (!entries.empty()) std::memcpy(table->entries, entries.data(), entries.size());
  loaded_table = table;
  return true;
}

// With check_included set, an entry of equal size and digest is enough; without it, the entry must
// also carry the once-only mark. The file's text must be in memory, since the digest is taken from
// it, and that happens at most once, on the first entry of equal size.
bool saved_entries_match(cpp_instance *, cpp_src_file *file, bool check_included) {
  const saved_table *table = loaded_table;
  if (table == nullptr || (!check_included && !table->have_once_only)) return false;
  int64_t size = static_cast<int64_t>(file->st.st_size);
  unsigned char key[8];
  std::memcpy(key, &size, 8);
  unsigned char digest[16];
  bool have_digest = false;
  uint64_t low = 0, high = table->count;
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    const unsigned char *entry = table->entries + middle * entry_size;
    int order = std::memcmp(entry, key, 8);
    if (order == 0) {
      if (!have_digest) {
        md5_of_bytes(file->text, static_cast<std::size_t>(size), digest);
        have_digest = true;
      }
      order = std::memcmp(entry + 8, digest, 16);
      if (order == 0) {
        if (check_included || entry[24] != 0) return true;
        // Entries equal in size and digest are sorted with mark 0 before mark 1, so a marked twin
        // can lie only to the right and the search goes on there.
        order = -1;
      }
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return false;
}

namespace {

struct unguarded_walk {
  std::vector<const char *> paths;
};

int collect_unguarded(void **slot, void *data) {
  auto *walk = static_cast<unguarded_walk *>(data);
  for (auto *entry = static_cast<file_cache_entry *>(*slot); entry != nullptr; entry = entry->next) {
    if (entry->start_dir == nullptr) continue;
    const cpp_src_file *file = entry->u.file;
    if (file->once_only || file->guard != nullptr || file->stack_count != 1 || file->main_file) continue;
    walk->paths.push_back(file->path);
  }
  return 1;
}

}  // namespace

// Entries of one name share a slot, so the paths are collected into a growing array.
void list_unguarded_headers(cpp_instance *reader) {
  if (reader->file_cache == nullptr) return;
  unguarded_walk walk;
  hash_table_walk(reader->file_cache, collect_unguarded, &walk);
  if (walk.paths.empty()) return;
  // Sorting makes the report independent of the order of the hash table's slots.
  std::sort(walk.paths.begin(), walk.paths.end(),
            [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
  std::fputs("Multiple include guards may be useful for:\n", stderr);
  for (const char *path : walk.paths) {
    std::fputs(path, stderr);
    std::fputc('\n', stderr);
  }
}
