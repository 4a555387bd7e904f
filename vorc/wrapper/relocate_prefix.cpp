/*
 * Works out a moved directory by cutting the program's path and the two configured paths into
 * components and comparing them one by one. Both wrappers enter relocate_prefix_core, which finds
 * the program, takes its directory, measures how much the configured directories share and joins
 * the pieces. Components keep their slashes, so joining is plain concatenation. Nothing is kept
 * between calls, and results are heap texts the caller frees.
 */
#include "vorc/wrapper/relocate_prefix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "vorc/wrapper/search_list.h"

namespace {

// The first element of PATH holding an executable regular file of that name,
// as a new text; null when none does.
char *find_on_path(const char *name) {
  prefix_search_list path = {nullptr, 0};
  search_path_from_env("PATH", &path);
  char *found = nullptr;
  // The loop ends at the first hit, whose text passes to the caller; the other candidates are
  // freed as they fail. An unset PATH leaves the list empty and the result null.
  for (const prefix_search_entry *entry = path.first; entry != nullptr && found == nullptr; entry = entry->next) {
    char *candidate = concat_strings(entry->prefix, name, nullptr);
    struct stat st;
    if (access(candidate, X_OK) == 0 && stat(candidate, &st) == 0 && S_ISREG(st.st_mode)) {
      found = candidate;
    } else {
      std::free(candidate);
    }
  }
  free_search_list(&path);
  return found;
}

// Slashes count in the comparison: "bin" differs from "bin/", so a bin directory given without its
// final slash does not match the program's directory.
bool same_components(char **a, char **b, int count) {
  for (int i = 0; i < count; i++) {
    if (std::strcmp(a[i], b[i]) != 0) return false;
  }
  return true;
}

int shared_components(char **a, int a_count, char **b, int b_count) {
  int limit = a_count < b_count ? a_count : b_count;
  int shared = 0;
  while (shared < limit && std::strcmp(a[shared], b[shared]) == 0) shared++;
  return shared;
}

// Joins the program's directory, the climb and the rest of dir.
char *join_relocated(char **program, int program_count, int climb, char **dir, int dir_count, int skip) {
  // The first pass measures what the second copies, three bytes for each "../". A change to one
  // needs the same change in the other, or the copy outruns the buffer.
  std::size_t length = 0;
  for (int i = 0; i < program_count; i++) length += std::strlen(program[i]);
  length += 3 * static_cast<std::size_t>(climb);
  for (int i = skip; i < dir_count; i++) length += std::strlen(dir[i]);
  auto *result = static_cast<char *>(malloc_or_exit(length + 1));
  char *out = result;
  auto put = [&out](const char *text) {
    std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    out += n;
  };
  for (int i = 0; i < program_count; i++) put(program[i]);
  for (int i = 0; i < climb; i++) put("../");
  for (int i = skip; i < dir_count; i++) put(dir[i]);
  *out = 0;
  return result;
}

// The program's full path, or null when its place cannot be known.
char *program_full_path(const char *program, bool resolve_links) {
  char *found = nullptr;
  if (file_base_name(program) == program) {
    found = find_on_path(program);
    // Resolving a bare name against wherever the program was run from would
    // look for its files in an unrelated place.
    if (found == nullptr) return nullptr;
    program = found;
  }
  // A path kept with its links may stay relative; a resolved one must be absolute, or the place
  // counts as unknown. The copy comes before found is freed because program may point to that
  // text.
  char *full = resolve_links ? resolved_path_copy(program) : strdup_or_exit(program);
  std::free(found);
  if (full != nullptr && resolve_links && full[0] != '/') {
    std::free(full);
    return nullptr;
  }
  return full;
}

}  // namespace

char *copy_prefix(const char *text, int n) {
  auto *copy = static_cast<char *>(malloc_or_exit(static_cast<std::size_t>(n) + 1));
  std::memcpy(copy, text, static_cast<std::size_t>(n));
  copy[n] = 0;
  return copy;
}

// A cut falls after the last '/' of a run, so "/usr//bin/" gives "/", "usr//" and "bin/". The two
// slots beyond the runs are for a tail without a slash and the closing null.
char **split_path_components(const char *path, int *count) {
  int runs = 0;
  for (const char *p = path; *p != 0; p++) {
    if (*p == '/' && p[1] != '/') runs++;
  }
  auto **components =
      static_cast<char **>(calloc_or_exit(static_cast<std::size_t>(runs) + 2, sizeof(char *)));
  int n = 0;
  const char *start = path;
  for (const char *p = path; *p != 0; p++) {
    if (*p == '/' && p[1] != '/') {
      components[n++] = copy_prefix(start, static_cast<int>(p + 1 - start));
      start = p + 1;
    }
  }
  if (*start != 0) components[n++] = strdup_or_exit(start);
  components[n] = nullptr;
  if (count != nullptr) *count = n;
  return components;
}

void free_path_components(char **components) {
  if (components == nullptr) return;
  for (char **c = components; *c != nullptr; c++) std::free(*c);
  std::free(components);
}

// With bin_dir "/opt/x/bin/", dir "/opt/x/lib/vorc/" and the program at "/home/u/x/bin/tool", the
// configured paths share 3 components, the climb is 4 - 3 = 1 and the result is
// "/home/u/x/bin/../lib/vorc/".
char *relocate_prefix_core(const char *program, const char *bin_dir, const char *dir, bool resolve_links) {
  if (program == nullptr || bin_dir == nullptr || dir == nullptr) return nullptr;
  char *full = program_full_path(program, resolve_links);
  if (full == nullptr) return nullptr;
  int program_count = 0;
  char **program_components = split_path_components(full, &program_count);
  std::free(full);
  int bin_count = 0;
  char **bin_components = split_path_components(bin_dir, &bin_count);
  // The program's own file name is not part of its directory.
  if (program_count > 0) program_count--;

  char *result = nullptr;
  bool in_place = program_count == bin_count &&
                  (program_count == 0 || same_components(program_components, bin_components, bin_count));
  if (!in_place) {
    int dir_count = 0;
    char **dir_components = split_path_components(dir, &dir_count);
    int shared = shared_components(bin_components, bin_count, dir_components, dir_count);
    if (shared > 0) {
      result = join_relocated(program_components, program_count, bin_count - shared, dir_components, dir_count,
                              shared);
    }
    free_path_components(dir_components);
  }
  // Freeing goes by the closing null and not by program_count, so the file name left out of the
  // count is freed too.
  free_path_components(program_components);
  free_path_components(bin_components);
  return result;
}

char *relocate_prefix(const char *program, const char *bin_dir, const char *dir) {
  return relocate_prefix_core(program, bin_dir, dir, true);
}

char *relocate_prefix_keep_links(const char *program, const char *bin_dir, const char *dir) {
  return relocate_prefix_core(program, bin_dir, dir, false);
}
