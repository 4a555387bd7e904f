// The two files the options name: symbol-list files (one name a line, '#'
// comments) and symbol-redefinition files (old and new name a line).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_name(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// Cuts the line at its end (overwriting every '#' on the way) and returns
// where the next line starts; a NUL byte of the file ends a line too.
char *cut_line(char *line) {
  for (char *p = line;; p++) {
    if (*p == '#') {
      *p = '\0';
      continue;
    }
    if (*p == '\n') {
      *p = '\0';
      return p[1] == '\r' ? p + 2 : p + 1;
    }
    if (*p == '\r') {
      *p = '\0';
      return p[1] == '\n' ? p + 2 : p + 1;
    }
    if (*p == '\0') return p + 1;
  }
}

// The redefinition file as read character by character, `c` being the
// character under examination.
struct redefinition_reader {
  FILE *file;
  const char *path;
  int line;
  char *buffer;
  size_t size;
  size_t length;
  int c;

  void next() { c = getc(file); }
  void put(char ch) {
    if (length == size) {
      size *= 2;
      buffer = static_cast<char *>(realloc_or_exit(buffer, size + 1));
    }
    buffer[length++] = ch;
  }
};

bool is_line_terminator(int c) { return c == '\n' || c == '\r' || c == '\0'; }
bool is_blank_char(int c) { return c == ' ' || c == '\t'; }

// Collects up to a blank, a line terminator or the end; false at a '#'.
bool collect_name(redefinition_reader &r) {
  while (!is_blank_char(r.c) && !is_line_terminator(r.c) && r.c != EOF) {
    if (r.c == '#') return false;
    r.put(static_cast<char>(r.c));
    r.next();
  }
  return true;
}

void skip_blanks(redefinition_reader &r) {
  while (is_blank_char(r.c)) r.next();
}

enum class line_result { more, done };

[[noreturn]] void premature_end(const redefinition_reader &r) {
  tool_fatal("%s:%d: premature end of file", r.path, r.line);
}

// Collects a name, terminates it and skips the blanks after it; false at a
// '#'.  The end of the file right after the name ends it too early.
bool collect_terminated_name(redefinition_reader &r) {
  if (!collect_name(r)) return false;
  r.put('\0');
  if (r.c == EOF) premature_end(r);
  skip_blanks(r);
  return true;
}

// One line from its first character; the redefinition is added at its end.
line_result read_redefinition_line(redefinition_reader &r) {
  size_t new_start = 0;
  bool comment = false;
  if (!collect_terminated_name(r) || r.c == '#' || is_line_terminator(r.c)) {
    comment = true;
  } else if (r.c == EOF) {
    premature_end(r);
  } else {
    new_start = r.length;
    if (!collect_terminated_name(r) || r.c == '#') {
      comment = true;
    } else if (r.c == '\r') {
      r.next();
      if (r.c != '\n' && r.c != EOF)
        tool_fatal("%s:%d: garbage found at end of line", r.path, r.line);
    } else if (r.c != '\n' && r.c != EOF) {
      tool_fatal("%s:%d: garbage found at end of line", r.path, r.line);
    }
  }
  if (comment) {
    if (r.length != 0 && (new_start == 0 || new_start == r.length))
      tool_fatal("%s:%d: missing new symbol name", r.path, r.line);
    r.put('\0');
    while (r.c != '\n' && r.c != EOF) r.next();
  }
  if (r.length > 0 && r.buffer[0] != '\0')
    add_symbol_redefinition(r.path, r.buffer, r.buffer + new_start);
  return r.c == EOF ? line_result::done : line_result::more;
}

}  // namespace

void add_symbols_from_list_file(const char *path, symbol_name_list *list) {
  int64_t size = tool_file_size(path);
  if (size < 1) {
    copy_run.status = 1;
    return;
  }
  auto *buffer = static_cast<char *>(malloc_or_exit(static_cast<size_t>(size) + 2));
  FILE *file = fopen_ordinary_file(path, "r");
  if (file == nullptr) tool_fatal("cannot open '%s': %s", path, strerror(errno));
  size_t got = fread(buffer, 1, static_cast<size_t>(size), file);
  if (got == 0 || ferror(file)) tool_fatal("%s: fread failed", path);
  fclose(file);
  // Terminated after what was read: the file may have shrunk since its size was taken.
  buffer[got] = '\n';
  buffer[got + 1] = '\0';

  int line_number = 1;
  const char *end_of_text = buffer + got + 1;
  for (char *line = buffer; line < end_of_text; line_number++) {
    char *next = cut_line(line);
    char *name = line;
    while (is_blank(*name)) name++;
    char *end = name;
    while (!ends_name(*end)) end++;
    char *after = end;
    while (is_blank(*after)) after++;
    if (after != end && *after != '\0' && *after != '\r' && *after != '\n')
      tool_nonfatal("%s:%d: Ignoring rubbish found on this line", path, line_number);
    *end = '\0';
    if (*name != '\0') add_symbol_name(list, name);
    line = next;
  }
}

void add_redefinitions_from_file(const char *path) {
  FILE *file = fopen_ordinary_file(path, "r");
  if (file == nullptr)
    tool_fatal("couldn't open symbol redefinition file %s (error: %s)", path, strerror(errno));
  redefinition_reader r{file, path, 1, static_cast<char *>(malloc_or_exit(101)), 100, 0, 0};
  for (r.next(); r.c != EOF; r.next()) {
    r.length = 0;
    if (read_redefinition_line(r) == line_result::done) break;
    r.line++;
  }
  free(r.buffer);
  fclose(file);
}
