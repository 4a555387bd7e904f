// Dependency rules for make.
#include "preprocessor/dep_rule.h"

#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Takes ownership of text, which rule_free releases later. A full array grows to twice its
// capacity plus extra, which also gets it started from zero: with extra 4 the capacities run 4,
// 12, 28.
void append_text(char ***array, uint32_t *count, uint32_t *cap, uint32_t extra, char *text) {
  if (*count == *cap) {
    *cap = 2 * *cap + extra;
    *array = static_cast<char **>(realloc_or_exit(*array, *cap * sizeof(char *)));
  }
  (*array)[(*count)++] = text;
}

// Drops a matching vpath entry and its '/', then every leading "./" run.
const char *simplify_by_vpath(const dep_record *record, const char *text) {
  // Entries are tried in the order they were added and the first match ends the search, so at most
  // one prefix is dropped.
  for (uint32_t i = 0; i < record->vpath_count; ++i) {
    std::size_t len = record->vpath_lens[i];
    // The '/' test keeps "src" from matching "srcs/a.c". With "src" as entry, "src/a.c" becomes
    // "a.c", but "src/../a.c" stays whole, since cutting it to "../a.c" would name a different
    // file.
    if (path_compare_n(text, record->vpaths[i], len) == 0 && text[len] == '/' &&
        std::strncmp(text + len, "/../", 4) != 0) {
      text += len + 1;
      break;
    }
  }
  // Extra slashes go with the "./", or ".//a.c" would turn into the absolute "/a.c".
  while (text[0] == '.' && text[1] == '/') {
    text += 2;
    while (*text == '/') ++text;
  }
  // The result points into the caller's string, so whoever stores it has to copy it.
  return text;
}

char *quoted_for_make(const char *text) {
  std::size_t length = std::strlen(text);
  // At worst every byte doubles.
  char *out = static_cast<char *>(malloc_or_exit(2 * length + 1));
  char *at = out;
  // Length of the run of backslashes directly before p; make gives backslashes a special meaning
  // only where such a run meets a blank.
  std::size_t backslashes = 0;
  for (const char *p = text; *p; ++p) {
    // The cases write just the escape; the character itself follows after the switch. "a$b"
    // becomes "a$$b", "a#b" becomes "a\#b", and a blank after one backslash ends up behind three.
    switch (*p) {
      case ' ':
      case '\t':
        // The run of backslashes before a blank is written twice, then one more.
        for (std::size_t i = 0; i < backslashes + 1; ++i) *at++ = '\\';
        break;
      case '$': *at++ = '$'; break;
      case '#': *at++ = '\\'; break;
      default: break;
    }
    // Updated after the switch, because the blank case needs the run that ended before the current
    // character.
    backslashes = *p == '\\' ? backslashes + 1 : 0;
    *at++ = *p;
  }
  *at = '\0';
  return out;
}

// Writes one word of the rule, wrapping before it when it would pass the maximum.
void write_word(std::FILE *stream, const char *word, unsigned maximum, std::size_t *column, bool first) {
  // The column already includes the new word when it is compared with the maximum. A word longer
  // than the maximum is not split but stands whole on its own continuation line, and the first
  // word is written without any check.
  std::size_t length = std::strlen(word);
  *column += length;
  if (!first) {
    if (maximum != 0 && *column > maximum) {
      // The continuation line begins with one space, hence the column restarts at 1 plus the word.
      std::fputs(" \\\n ", stream);
      *column = 1 + length;
    } else {
      std::fputc(' ', stream);
      *column += 1;
    }
  }
  std::fputs(word, stream);
}

}  // namespace

// The zero fill matters: null arrays with zero counts and capacities are what the adding functions
// grow from and what rule_free can release at once.
dep_record *rule_new() { return static_cast<dep_record *>(calloc_or_exit(1, sizeof(dep_record))); }

// Accepts null. The strings are owned one by one and must go before the arrays that hold their
// pointers.
void rule_free(dep_record *record) {
  if (!record) return;
  for (uint32_t i = 0; i < record->target_count; ++i) std::free(record->targets[i]);
  for (uint32_t i = 0; i < record->dep_count; ++i) std::free(record->deps[i]);
  for (uint32_t i = 0; i < record->vpath_count; ++i) std::free(record->vpaths[i]);
  std::free(record->targets);
  std::free(record->deps);
  std::free(record->vpaths);
  std::free(record->vpath_lens);
  std::free(record);
}

// Search directories are applied here, at the time of adding, so they have to be registered before
// the targets and prerequisites they should shorten. Without quote the text is stored as given,
// for callers that pass make syntax.
void rule_add_target(dep_record *record, const char *text, bool quote) {
  text = simplify_by_vpath(record, text);
  char *stored = quote ? quoted_for_make(text) : strdup_or_exit(text);
  append_text(&record->targets, &record->target_count, &record->target_cap, 4, stored);
}

void rule_add_default_target(dep_record *record, const char *main_file) {
  if (record->target_count != 0) return;
  if (main_file[0] == '\0') {
    rule_add_target(record, "-", true);
    return;
  }
  const char *base = file_base_name(main_file);
  const char *dot = std::strrchr(base, '.');
  // The last dot of the base name starts the suffix: "a.b.c" gives "a.b.o", "foo" gives "foo.o",
  // and ".c" has an empty stem and gives ".o".
  std::size_t stem = dot ? std::size_t(dot - base) : std::strlen(base);
  char *name = static_cast<char *>(malloc_or_exit(stem + 3));
  std::memcpy(name, base, stem);
  // Three bytes, so the terminator is copied along with ".o".
  std::memcpy(name + stem, ".o", 3);
  rule_add_target(record, name, true);
  std::free(name);
}

void rule_add_prereq(dep_record *record, const char *text) {
  text = simplify_by_vpath(record, text);
  append_text(&record->deps, &record->dep_count, &record->dep_cap, 8, quoted_for_make(text));
}

void rule_add_search_dir(dep_record *record, const char *text) {
  while (*text) {
    const char *end = std::strchr(text, ':');
    std::size_t length = end ? std::size_t(end - text) : std::strlen(text);
    // Both arrays share one capacity and must grow together, as entry i of one is the length of
    // entry i of the other.
    if (record->vpath_count == record->vpath_cap) {
      record->vpath_cap = 2 * record->vpath_cap + 8;
      record->vpaths = static_cast<char **>(realloc_or_exit(record->vpaths, record->vpath_cap * sizeof(char *)));
      record->vpath_lens =
          static_cast<uint64_t *>(realloc_or_exit(record->vpath_lens, record->vpath_cap * sizeof(uint64_t)));
    }
    char *piece = static_cast<char *>(malloc_or_exit(length + 1));
    std::memcpy(piece, text, length);
    piece[length] = '\0';
    record->vpaths[record->vpath_count] = piece;
    record->vpath_lens[record->vpath_count++] = length;
    if (!end) break;
    text = end + 1;
  }
}

void rule_write(const dep_record *record, std::FILE *stream, unsigned maximum) {
  if (maximum >= 1 && maximum <= 33) maximum = 34;
  std::size_t column = 0;
  for (uint32_t i = 0; i < record->target_count; ++i) write_word(stream, record->targets[i], maximum, &column, i == 0);
  std::fputc(':', stream);
  column += 1;
  // Passing false for first puts a space or a line break between the ':' and the first dependency.
  for (uint32_t i = 0; i < record->dep_count; ++i) write_word(stream, record->deps[i], maximum, &column, false);
  std::fputc('\n', stream);
}

void rule_write_phony(const dep_record *record, std::FILE *stream) {
  // Starts at 1, so the first dependency gets no phony rule; with one dependency or none nothing
  // is written.
  for (uint32_t i = 1; i < record->dep_count; ++i) std::fprintf(stream, "\n%s:\n", record->deps[i]);
}

// Writes a 32-bit count, then for each dependency a 64-bit length and the bytes without
// terminator, all in the machine's own byte order. rule_restore reads the same layout, so the two
// must change together.
int rule_save(const dep_record *record, std::FILE *stream) {
  uint32_t count = record->dep_count;
  if (std::fwrite(&count, sizeof count, 1, stream) != 1) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t length = std::strlen(record->deps[i]);
    if (std::fwrite(&length, sizeof length, 1, stream) != 1) return -1;
    // An empty string skips the call, because fwrite returns 0 for a size of zero and that would
    // pass for an error.
    if (length != 0 && std::fwrite(record->deps[i], length, 1, stream) != 1) return -1;
  }
  return 0;
}

// Bytes from the stream's position to its end, or -1 when the stream cannot tell.
static int64_t bytes_left(std::FILE *stream) {
  long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(stream);
  if (std::fseek(stream, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

// Counts and lengths are checked against what the stream still holds before anything is sized, so
// a truncated or hostile list fails without a large allocation.
int rule_restore(dep_record *record, std::FILE *stream, const char *own_name) {
  uint32_t count;
  if (std::fread(&count, sizeof count, 1, stream) != 1) return -1;
  int64_t left = bytes_left(stream);
  // Each entry needs at least its 8-byte length, so a count of 3 requires 24 bytes. The product is
  // formed in 64 bits and cannot overflow for a 32-bit count.
  if (left >= 0 && uint64_t(count) * sizeof(uint64_t) > uint64_t(left)) return -1;
  std::size_t cap = 512;
  char *buffer = static_cast<char *>(malloc_or_exit(cap));
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t length;
    if (std::fread(&length, sizeof length, 1, stream) != 1) {
      std::free(buffer);
      return -1;
    }
    if (left >= 0) left -= sizeof length;
    // When the stream cannot report its size, a fixed limit of 4 GiB per entry takes the place of
    // the remaining byte count.
    if ((left >= 0 && length > uint64_t(left)) || (left < 0 && length > (uint64_t(1) << 32))) {
      std::free(buffer);
      return -1;
    }
    if (left >= 0) left -= static_cast<int64_t>(length);
    // The test is >= to keep a byte for the terminator: a length of 512 no longer fits the first
    // buffer and enlarges it to 640.
    if (length >= cap) {
      cap = length + 128;
      buffer = static_cast<char *>(realloc_or_exit(buffer, cap));
    }
    if (length != 0 && std::fread(buffer, length, 1, stream) != 1) {
      std::free(buffer);
      return -1;
    }
    buffer[length] = '\0';
    // rule_add_prereq stores its own quoted copy, which lets one buffer serve all entries.
    if (!own_name || path_compare(buffer, own_name) != 0) rule_add_prereq(record, buffer);
  }
  std::free(buffer);
  return 0;
}
