// A reader over client text for the lexer's unit tests, with its reports recorded.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/line_table_helpers.h"
#include "preprocessor/cpp_lexer.h"

namespace lexertest {

struct report {
  int level;
  int reason;
  unsigned column;
  std::string text;
};

// One list for the whole test program, because an inline function shares its static across source
// files. Each new lexer_reader empties it, so a test sees only the reports since its latest reader
// was made.
inline std::vector<report> &reports() {
  static std::vector<report> seen;
  return seen;
}

inline bool record(cpp_instance *, int level, int reason, lmap_location, unsigned column, const char *format,
                   va_list *arguments) {
  char text[512];
  // Formatting uses up a va_list, so it works on a copy and the caller's list stays usable.
  // Reports longer than 511 characters are cut.
  va_list copy;
  va_copy(copy, *arguments);
  std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  reports().push_back({level, reason, column, text});
  return true;
}

struct lexer_reader {
  lmap_table table{};
  cpp_instance *reader;
  std::vector<unsigned char> text;

  explicit lexer_reader(unsigned language = lang_ext_c99) {
    reports().clear();
    lmap_table_init(&table);
    reader = cpp_new_instance(language, nullptr, &table);
    cpp_hooks_of(reader)->error = record;
  }
  ~lexer_reader() {
    // The reader was created with a pointer to the table, so it goes first.
    cpp_free_instance(reader);
    release_line_table(&table);
  }
  // A copy would free the same reader twice.
  lexer_reader(const lexer_reader &) = delete;
  lexer_reader &operator=(const lexer_reader &) = delete;

  // After settings are changed: the text with its margin, pushed as a file's text.
  void start(const std::string &source) {
    cpp_apply_settings(reader);
    text.assign(source.begin(), source.end());
    // The scanners may read past the end of the text, so zero bytes follow it. The first of them
    // becomes a newline, and neither it nor the rest is part of the length passed to
    // cpp_push_input.
    text.resize(source.size() + cpp_scan_margin, 0);
    text[source.size()] = '\n';
    cpp_switch_file(reader, LMAP_ENTER, "t.c", 1, 0);
    cpp_push_input(reader, text.data(), source.size(), false);
  }

  std::string spelling(const cpp_lexeme *token) {
    return reinterpret_cast<const char *>(cpp_token_text(reader, token));
  }
};

}  // namespace lexertest
