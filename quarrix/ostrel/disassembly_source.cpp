// Source lines beside the disassembly: with -l the function and file:line
// position whenever they change, with -S also the source lines leading up to
// the current one, read from the files the debugging information names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/ostrel/disassembly.h"
#include "quarrix/ostrel/ostrel.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Longest debugging file name kept after the --prefix text.
constexpr size_t rebuilt_name_room = 4096;
// Lines shown before the current one from a file not shown near there.
constexpr uint32_t context_lines = 5;

// A source file read for -S; kept for the rest of the run, newest first.
struct source_file_entry {
  source_file_entry *next;
  char *key;   // the name the debugging information gives
  char *path;  // the file actually opened
  char *contents;
  size_t size;
  size_t line_count;
  size_t *line_starts;  // offsets into contents
  uint32_t last_line;   // last printed; 0 before any
  bool first_use;
};

source_file_entry *source_files = nullptr;

// Restart with every object.
char *last_function = nullptr;
int64_t last_line = -1;
uint32_t last_discriminator = 0;

// A regular file only: a pipe or device named by a hostile file must not
// block the run.
bool read_whole_file(const char *path, char **contents, size_t *size) {
  int fd = open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    close(fd);
    return false;
  }
  size_t length = static_cast<size_t>(status.st_size);
  char *buffer = static_cast<char *>(malloc(length + 1));
  if (buffer == nullptr) {
    close(fd);
    return false;
  }
  size_t done = 0;
  while (done < length) {
    ssize_t got = read(fd, buffer + done, length - done);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  if (done != length) {
    free(buffer);
    return false;
  }
  buffer[length] = '\0';
  *contents = buffer;
  *size = length;
  return true;
}

// Room for the line starts grows by a guess from the file size, a closer
// one each time.
struct line_index {
  size_t *starts = nullptr;
  size_t count = 0;
  size_t room = 0;
  size_t divisor = 40;
};

void add_line_start(line_index *index, size_t start, size_t file_size) {
  if (index->count == index->room) {
    size_t wanted = index->count + 1;
    size_t guess = file_size / index->divisor + 1;
    index->room = guess > wanted ? guess : wanted;
    index->divisor = index->divisor > 5 ? index->divisor - 5 : 1;
    index->starts = static_cast<size_t *>(realloc_or_exit(index->starts, index->room * sizeof(size_t)));
  }
  index->starts[index->count++] = start;
}

// A line ends at '\n' or '\r', taking the other one of a pair with it; text
// after the last line end is no line.
line_index index_lines(const char *text, size_t size) {
  line_index index;
  size_t start = 0;
  for (size_t i = 0; i < size; i++) {
    char c = text[i];
    if (c != '\n' && c != '\r') continue;
    add_line_start(&index, start, size);
    if (i + 1 < size && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c) i++;
    start = i + 1;
  }
  return index;
}

source_file_entry *load_source_file(const char *key, const char *path) {
  char *contents = nullptr;
  size_t size = 0;
  if (!read_whole_file(path, &contents, &size)) return nullptr;
  line_index index = index_lines(contents, size);

  auto *entry = static_cast<source_file_entry *>(malloc_or_exit(sizeof(source_file_entry)));
  entry->key = strdup_or_exit(key);
  entry->path = strdup_or_exit(path);
  entry->contents = contents;
  entry->size = size;
  entry->line_count = index.count;
  entry->line_starts = index.starts;
  entry->last_line = 0;
  entry->first_use = true;
  entry->next = source_files;
  source_files = entry;
  return entry;
}

source_file_entry *find_source_file(const char *name) {
  for (source_file_entry *entry = source_files; entry != nullptr; entry = entry->next)
    if (path_compare(entry->key, name) == 0) return entry;
  return nullptr;
}

// The file as recorded, else its last component in each -I directory.
source_file_entry *open_source_file(const char *name) {
  if (source_file_entry *entry = load_source_file(name, name)) return entry;
  const char *base = file_base_name(name);
  for (const char *directory : ostrel.include_directories) {
    size_t length = strlen(directory) + 1 + strlen(base) + 1;
    char *path = static_cast<char *>(malloc_or_exit(length));
    snprintf(path, length, "%s/%s", directory, base);
    source_file_entry *entry = load_source_file(name, path);
    free(path);
    if (entry != nullptr) return entry;
  }
  return nullptr;
}

// --prefix before an absolute name, less --prefix-strip leading directories;
// a new heap text.
char *rebuild_name(const char *name) {
  const char *tail = name;
  if (ostrel.prefix_strip > 0) {
    int level = 0;
    for (const char *s = name + 1; *s != '\0' && level < ostrel.prefix_strip; s++) {
      if (*s == '/') {
        tail = s;
        level++;
      }
    }
  }
  size_t length = ostrel.prefix_length;
  char *text = static_cast<char *>(malloc_or_exit(length + rebuilt_name_room + 1));
  memcpy(text, ostrel.prefix, length);
  strncpy(text + length, tail, rebuilt_name_room);
  text[length + rebuilt_name_room] = '\0';
  return text;
}

void print_source_text_line(const source_file_entry *entry, size_t line) {
  const char *start = entry->contents + entry->line_starts[line - 1];
  size_t length = strcspn(start, "\n\r");
  printf("%.*s\n", static_cast<int>(length), start);
}

void print_source_lines(source_file_entry *entry, uint32_t line) {
  if (entry->last_line == line) return;
  uint32_t first;
  if (ostrel.file_start_context && entry->first_use) {
    first = 1;
  } else {
    first = line < context_lines ? 1 : line - context_lines;
    if (entry->last_line >= first && entry->last_line < line) first = entry->last_line + 1;
  }
  for (uint64_t n = first; n <= line; n++)
    if (n >= 1 && n <= entry->line_count) print_source_text_line(entry, static_cast<size_t>(n));
  entry->last_line = line;
  entry->first_use = false;
}

void print_position(const char *file_name, const char *function, uint32_t line,
                    uint32_t discriminator) {
  if (function != nullptr && (last_function == nullptr || strcmp(function, last_function) != 0))
    printf("%s():\n", function);
  if (line > 0 && (line != last_line || discriminator != last_discriminator)) {
    const char *shown = file_name != nullptr ? file_name : "???";
    if (discriminator != 0)
      printf("%s:%u (discriminator %u)\n", shown, line, discriminator);
    else
      printf("%s:%u\n", shown, line);
  }
}

void remember_position(const char *function, uint32_t line, uint32_t discriminator) {
  if (function != nullptr && (last_function == nullptr || strcmp(function, last_function) != 0)) {
    free(last_function);
    last_function = strdup_or_exit(function);
  }
  if (line > 0) last_line = line;
  last_discriminator = discriminator;
}

}  // namespace

void reset_source_state() {
  free(last_function);
  last_function = nullptr;
  last_line = -1;
  last_discriminator = 0;
}

void show_source_line(zob *file, zob_section *section, uint64_t offset) {
  if (!ostrel.line_numbers && !ostrel.source) return;
  const char *file_name = nullptr;
  const char *function = nullptr;
  uint32_t line = 0;
  uint32_t discriminator = 0;
  if (!file->target->find_nearest_line_discriminator(file, section, ostrel.symbols, offset,
                                                     &file_name, &function, &line,
                                                     &discriminator))
    return;
  if (file_name != nullptr && file_name[0] == '\0') file_name = nullptr;
  if (function != nullptr && function[0] == '\0') function = nullptr;

  char *rebuilt = nullptr;
  if (file_name != nullptr && file_name[0] == '/' && ostrel.prefix != nullptr) {
    rebuilt = rebuild_name(file_name);
    file_name = rebuilt;
  }

  if (ostrel.line_numbers) print_position(file_name, function, line, discriminator);

  if (ostrel.source && file_name != nullptr && line > 0) {
    source_file_entry *entry = find_source_file(file_name);
    if (entry == nullptr) entry = open_source_file(file_name);
    if (entry != nullptr) print_source_lines(entry, line);
  }

  remember_position(function, line, discriminator);
  free(rebuilt);
}
