// The table of source files and the map from every spelling of a file name to
// its record.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/checked_alloc.h"
#include "vorc/tallyrep/tallyrep.h"

namespace {

// Sorting and searching must share this one order, or find_name would miss entries.
int compare_entries(const void *a, const void *b) {
  return std::strcmp(static_cast<const tally_name_entry *>(a)->name, static_cast<const tally_name_entry *>(b)->name);
}

// Needs the table sorted. The entry returned is valid only until the table next grows or is
// sorted.
tally_name_entry *find_name(const char *name) {
  if (tally.name_count == 0) return nullptr;
  tally_name_entry key{const_cast<char *>(name), 0};
  return static_cast<tally_name_entry *>(
      std::bsearch(&key, tally.names, tally.name_count, sizeof(tally_name_entry), compare_entries));
}

// Doubles from 10 until the new entries fit: with room 10, 9 names and 2 more wanted, room becomes
// 20. Growth moves the table, so pointers to entries go stale.
void reserve_names(uint32_t more) {
  if (tally.name_room - tally.name_count >= more) return;
  uint32_t room = tally.name_room != 0 ? tally.name_room * 2 : 10;
  while (room - tally.name_count < more) room *= 2;
  auto *names = static_cast<tally_name_entry *>(malloc_or_exit(room * sizeof(tally_name_entry)));
  if (tally.name_count != 0) std::memcpy(names, tally.names, tally.name_count * sizeof(tally_name_entry));
  std::free(tally.names);
  tally.names = names;
  tally.name_room = room;
}

// Appends out of order and keeps the pointer itself, not a copy; the caller must sort before the
// next search.
void add_name(char *name, uint32_t source_index) {
  reserve_names(1);
  tally.names[tally.name_count++] = tally_name_entry{name, source_index};
}

// Keeps canonical as the record's name, and lookup_source_file enters the same string in the name
// table. Growth can move every tally_source, so hold indices rather than pointers across this
// call.
uint32_t add_source(char *canonical) {
  if (tally.source_count == tally.source_room) {
    uint32_t room = tally.source_room != 0 ? tally.source_room * 2 : 10;
    tally.sources = static_cast<tally_source *>(realloc_or_exit(tally.sources, room * sizeof(tally_source)));
    tally.source_room = room;
  }
  uint32_t index = tally.source_count++;
  tally_source &source = tally.sources[index];
  // Growing the table leaves the new part unset.
  std::memset(&source, 0, sizeof source);
  source.name = canonical;
  source.coverage.name = canonical;
  // The display name points into canonical, so it must not be freed by itself. With prefix "/src",
  // "/src/a.c" shows as "a.c", while "/srcs/a.c" stays whole because the character after the
  // prefix is not a slash.
  std::size_t prefix = tally.source_prefix_length;
  if (tally.source_prefix != nullptr && std::strncmp(canonical, tally.source_prefix, prefix) == 0 &&
      canonical[prefix] == '/')
    source.coverage.name = canonical + prefix + 1;
  struct stat status;
  // A source that can't be examined keeps time 0.
  if (stat(canonical, &status) == 0) source.time = status.st_mtime;
  return index;
}

void check_source_time(const char *given, uint32_t index) {
  tally_source &source = tally.sources[index];
  if (source.time > tally.notes_time) {
    print_notice(stderr, "%s:source file is newer than notes file '%s'\n", given, tally.notes_name);
    if (!tally.newer_source_explained) {
      tally.newer_source_explained = true;
      print_notice(stderr, "(the message is only displayed one per source file)\n");
    }
    // Clearing the time stops a second message for this source.
    source.time = 0;
  }
}

bool exists(const std::string &path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

}  // namespace

// Tries the spelling as given, then its canonical form, and adds a source only if both are
// unknown. Looking up "./a.c" first enters "a.c" and "./a.c" with the same index, so either is
// found directly next time.
uint32_t lookup_source_file(const char *name) {
  if (name == nullptr) name = "<unknown>";
  uint32_t index;
  if (tally_name_entry *found = find_name(name)) {
    index = found->source_index;
  } else {
    // At most two names are added below: the canonical form and the given spelling.
    reserve_names(2);
    char *canonical = normalize_path_name(name);
    tally_name_entry *entry = find_name(canonical);
    if (entry != nullptr) {
      index = entry->source_index;
      std::free(canonical);
    } else {
      index = add_source(canonical);
      add_name(canonical, index);
    }
    // Skipped when the spelling is already canonical, which would enter it twice.
    if (std::strcmp(name, tally.sources[index].name) != 0) add_name(strdup_or_exit(name), index);
    // Restores the order that find_name needs.
    std::qsort(tally.names, tally.name_count, sizeof(tally_name_entry), compare_entries);
  }
  // Runs for known names too, since the notes file may have changed since the last lookup.
  check_source_time(name, index);
  return index;
}

// Drops empty and "." components and folds ".." only when the path built so far exists.
// "a//b/./../c" becomes "a/c" if a/b exists, else "a/b/../c". The caller frees the result.
char *normalize_path_name(const char *path) {
  std::string result;
  bool absolute = path[0] == '/';
  if (absolute) result = "/";
  // Components written since the start or the last ".." that had to stay.
  std::size_t removable = 0;
  const char *p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const char *end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    std::string_view component(p, static_cast<std::size_t>(end - p));
    p = end;
    if (component == ".") continue;
    if (component == ".." && removable != 0 && exists(result)) {
      std::size_t slash = result.rfind('/');
      // No slash means a single relative component, so "a/.." becomes empty; for "/a/.." the
      // leading slash is kept.
      if (slash == std::string::npos) slash = 0;
      if (slash == 0 && absolute) slash = 1;
      result.resize(slash);
      removable--;
      continue;
    }
    if (!result.empty() && result.back() != '/') result += '/';
    result.append(component);
    if (component == "..")
      removable = 0;
    else
      removable++;
  }
  return strdup_or_exit(result.c_str());
}

// Keeps the list in falling order of first line: adding 20 to 30, 10 gives 30, 20, 10. Among equal
// lines the newest comes first.
void add_function_to_source(tally_function *function) {
  tally_function **link = &tally.sources[function->source_index].functions;
  while (*link != nullptr && (*link)->first_line > function->first_line) link = &(*link)->next_in_source;
  function->next_in_source = *link;
  *link = function;
}

void extend_source_line_counts(const tally_function *function) {
  uint32_t source = function->source_index;
  uint32_t highest = function->first_line;
  auto raise = [](uint32_t index, uint32_t line) {
    if (tally.sources[index].line_count < line + 1) tally.sources[index].line_count = line + 1;
  };
  for (uint32_t b = 0; b < function->block_count; ++b) {
    const tally_block &block = function->blocks[b];
    for (uint32_t k = 0; k < block.line_entries; ++k) {
      uint32_t entry = block.line_encoding[k];
      if (entry != 0) {
        if (entry > highest) highest = entry;
      } else if (k + 1 < block.line_entries) {
        // Steps over the source index so that it isn't taken for a line number.
        uint32_t next = block.line_encoding[++k];
        if (next != source) {
          // Settles the source being left before its highest line is forgotten.
          raise(source, highest);
          source = next;
          highest = 0;
        }
      }
    }
  }
  raise(source, highest);
}
