/*
 * Turns ':'-separated texts into linked lists of directory prefixes and tries a file name against
 * the prefixes in list order. Splitting gives each prefix a final '/', so a candidate path is just
 * prefix plus name. A list must start with first null and longest 0, since appending walks from
 * first; it owns its entries until free_search_list. The trace switch is shared by all lists.
 */
#include "vorc/wrapper/search_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/argv.h"
#include "utility/checked_alloc.h"

namespace {

struct search_state {
  bool trace;
};

search_state state = {false};

}  // namespace

void set_search_trace(bool on) { state.trace = on; }

void append_search_prefix(prefix_search_list *list, const char *prefix) {
  auto *entry = static_cast<prefix_search_entry *>(malloc_or_exit(sizeof(prefix_search_entry)));
  entry->prefix = strdup_or_exit(prefix);
  entry->next = nullptr;
  // slot points at the link to fill, so an empty list needs no case of its own and entries keep
  // the order they were added in.
  prefix_search_entry **slot = &list->first;
  while (*slot != nullptr) slot = &(*slot)->next;
  *slot = entry;
  int length = static_cast<int>(std::strlen(prefix));
  if (length > list->longest) list->longest = length;
}

void split_search_path(const char *text, prefix_search_list *list) {
  if (state.trace) std::fprintf(stderr, "Convert string '%s' into prefixes, separator = '%c'\n", text, ':');
  const char *start = text;
  for (;;) {
    const char *end = std::strchr(start, ':');
    if (end == nullptr) end = start + std::strlen(start);
    auto length = static_cast<std::size_t>(end - start);
    char *prefix;
    if (length == 0) {
      prefix = strdup_or_exit("./");
    } else {
      bool slash = start[length - 1] == '/';
      // The two spare bytes hold the added slash and the NUL. "/usr/bin::lib/" becomes
      // "/usr/bin/", "./" and "lib/"; a final ':' adds one more "./".
      prefix = static_cast<char *>(malloc_or_exit(length + 2));
      std::memcpy(prefix, start, length);
      if (!slash) prefix[length++] = '/';
      prefix[length] = 0;
    }
    if (state.trace) std::fprintf(stderr, "  - add prefix: %s\n", prefix);
    append_search_prefix(list, prefix);
    std::free(prefix);
    if (*end == 0) break;
    start = end + 1;
  }
}

void search_path_from_env(const char *variable, prefix_search_list *list) {
  // An unset variable adds nothing, while one set to an empty text adds "./".
  const char *value = std::getenv(variable);
  if (value != nullptr) split_search_path(value, list);
}

char *search_prefix_list(const prefix_search_list *list, const char *name, int mode) {
  if (state.trace) std::fprintf(stderr, "Looking for '%s'\n", name);
  if (name[0] == '/') {
    if (access(name, mode) == 0) {
      if (state.trace) std::fprintf(stderr, "  - found: absolute path\n");
      return strdup_or_exit(name);
    }
    if (state.trace) std::fprintf(stderr, "  - failed to locate using absolute path\n");
    return nullptr;
  }
  for (const prefix_search_entry *entry = list->first; entry != nullptr; entry = entry->next) {
    char *candidate = concat_strings(entry->prefix, name, nullptr);
    struct stat st;
    // The directory test matters for X_OK, which a searchable directory also passes.
    if (stat(candidate, &st) == 0 && !S_ISDIR(st.st_mode) && access(candidate, mode) == 0) return candidate;
    std::free(candidate);
  }
  if (state.trace && list->first == nullptr) std::fprintf(stderr, "  - failed: no entries in prefix list\n");
  return nullptr;
}

void free_search_list(prefix_search_list *list) {
  prefix_search_entry *entry = list->first;
  while (entry != nullptr) {
    // The link is read before the entry holding it is freed.
    prefix_search_entry *next = entry->next;
    std::free(entry->prefix);
    std::free(entry);
    entry = next;
  }
  list->first = nullptr;
  list->longest = 0;
}
