// The built-in macros: line, file, base file, include level, date, time, file timestamp,
// counter and __STDC__, each lexed into one token.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_macros.h"
#include "preprocessor/cpp_pragmas.h"
#include "utility/checked_alloc.h"

std::time_t (*cpp_clock_read)(std::time_t *) = std::time;

namespace {

const char *const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const unsigned char *pool_text(cpp_instance *reader, const char *text) {
  std::size_t length = std::strlen(text);
  unsigned char *copy = pool_alloc_text(reader, length + 1);
  std::memcpy(copy, text, length + 1);
  return copy;
}

const unsigned char *number_text(cpp_instance *reader, unsigned long value) {
  // Room for the 20 digits of 18446744073709551615, the largest 64-bit value, and the null.
  char text[21];
  std::snprintf(text, sizeof text, "%lu", value);
  return pool_text(reader, text);
}

const unsigned char *quoted(cpp_instance *reader, const char *name) {
  std::size_t length = std::strlen(name);
  // Worst case: every character escaped, two quotes and the null. For a"b that is 9 bytes, of
  // which "a\"b" and its null use 7.
  unsigned char *text = pool_alloc_text(reader, 2 * length + 3);
  unsigned char *end = text;
  *end++ = '"';
  end = quote_text_into(end, reinterpret_cast<const unsigned char *>(name), length);
  *end++ = '"';
  *end = 0;
  return text;
}

void read_date_and_time(cpp_instance *reader) {
  // A result of -1 is also a valid time, one second before the epoch, so errno decides whether the
  // clock failed and must be cleared first.
  errno = 0;
  std::time_t now = cpp_clock_read(nullptr);
  std::tm parts{};
  bool failed = (now == static_cast<std::time_t>(-1) && errno != 0) || localtime_r(&now, &parts) == nullptr;
  if (failed) {
    cpp_report_errno(reader, diag_warning, "could not determine date and time");
    reader->date_text = const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>("\"??? ?? ????\""));
    reader->time_text = const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>("\"??:??:??\""));
    return;
  }
  // Exact fits: a quoted date with a four-digit year takes 13 characters and a quoted time 10,
  // plus the null.
  char date[14], time_of_day[11];
  std::snprintf(date, sizeof date, "\"%s %2d %4d\"", month_names[parts.tm_mon], parts.tm_mday, parts.tm_year + 1900);
  std::snprintf(time_of_day, sizeof time_of_day, "\"%02d:%02d:%02d\"", parts.tm_hour, parts.tm_min, parts.tm_sec);
  reader->date_text = const_cast<unsigned char *>(pool_text(reader, date));
  reader->time_text = const_cast<unsigned char *>(pool_text(reader, time_of_day));
}

const unsigned char *timestamp_text(cpp_instance *reader) {
  cpp_input *input = reader->top_input;
  if (input == nullptr) return reinterpret_cast<const unsigned char *>("1");
  // The failure text is kept on the input as well, so the warning comes at most once per input.
  if (input->timestamp == nullptr) {
    if (input->file == nullptr) return reinterpret_cast<const unsigned char *>("1");
    const struct stat *status = cpp_file_stat(input->file);
    std::tm parts{};
    char calendar[64];
    if (status == nullptr || localtime_r(&status->st_mtime, &parts) == nullptr || asctime_r(&parts, calendar) == nullptr) {
      cpp_report_errno(reader, diag_warning, "could not determine file timestamp");
      input->timestamp = pool_text(reader, "\"??? ??? ?? ??:??:?? ????\"");
    } else {
      std::size_t length = std::strlen(calendar);
      // asctime_r ends its text with a newline, which must not get inside the string literal.
      if (length != 0 && calendar[length - 1] == '\n') --length;
      unsigned char *text = pool_alloc_text(reader, length + 3);
      text[0] = '"';
      std::memcpy(text + 1, calendar, length);
      text[length + 1] = '"';
      text[length + 2] = 0;
      input->timestamp = text;
    }
  }
  return input->timestamp;
}

}  // namespace

// Writes no terminator and checks no room: the caller provides up to 2 * length bytes and
// continues at the returned end.
unsigned char *quote_text_into(unsigned char *destination, const unsigned char *text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '"' || text[i] == '\\') *destination++ = '\\';
    *destination++ = text[i];
  }
  return destination;
}

const unsigned char *builtin_text(cpp_instance *reader, cpp_ident *node) {
  lmap_table *table = reader->line_table;
  switch (node->value.builtin) {
    case 0: {
      lmap_location where = table->highest_line;
      if (!reader->settings.traditional) where = reader->last_lexed_loc;
      return number_text(reader, static_cast<unsigned long>(lmap_expansion_line(table, where)));
    }
    case 2: {
      const char *name = lmap_expansion_file(table, table->highest_line);
      return quoted(reader, name != nullptr ? name : "");
    }
    case 3:
      if (reader->main_file != nullptr) return quoted(reader, cpp_file_name(reader->main_file));
      break;
    case 4:
      // Depth 3 gives 2 and depth 1 gives 0; depth 0 is held at 0 as well.
      return number_text(reader, table->depth != 0 ? table->depth - 1 : 0);
    case 6:
      return reinterpret_cast<const unsigned char *>(
          reader->top_input != nullptr && reader->top_input->sysp != 0 ? "0" : "1");
    case 1:
    case 5:
      // One clock reading fills both texts, so they belong to the same instant whichever is asked
      // for first.
      if (reader->date_text == nullptr) read_date_and_time(reader);
      return node->value.builtin == 1 ? reader->date_text : reader->time_text;
    case 8:
      return timestamp_text(reader);
    case 9:
      if (reader->settings.directives_only && reader->lex.in_directive)
        cpp_report(reader, diag_error, "__COUNTER__ expanded inside directive with -fdirectives-only");
      // The old value is delivered and the counter then moves on, even when the error above was
      // reported.
      return number_text(reader, reader->counter_value++);
    default:
      break;
  }
  cpp_report(reader, diag_internal, "invalid built-in macro \"%s\"", reinterpret_cast<const char *>(node->text));
  return reinterpret_cast<const unsigned char *>("1");
}

int builtin_expand(cpp_instance *reader, cpp_ident *node) {
  // A 0 from here makes get_token deliver the name as it stands, which is what happens inside a
  // directive.
  if (node->value.builtin == 7) return reader->lex.in_directive ? 0 : pragma_operator(reader);
  const unsigned char *text = builtin_text(reader, node);
  std::size_t length = std::strlen(reinterpret_cast<const char *>(text));
  cpp_lexeme *token = nullptr;
  bool whole = lex_text_token(reader, text, length, &token);
  push_token_context(reader, nullptr, token, 1);
  if (!whole)
    cpp_report(reader, diag_internal, "invalid built-in macro \"%s\"", reinterpret_cast<const char *>(node->text));
  return 1;
}
