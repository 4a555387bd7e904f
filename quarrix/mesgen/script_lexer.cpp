// The message script lexer: one token a call over the whole script, held in
// memory as UTF-16 units.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "quarrix/mesgen/mesgen.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

// Hands out the script as tokens, one for each message_script_lex call, from a private
// zero-terminated copy made by set_script_input. A token's text, number or keyword travels in
// message_script_value and must be picked up before the next call overwrites it. The caller steers
// the reading with three switches: the newline and file name ones serve a single token, while
// message text lasts until a lone dot line or until it is switched off. Reports carry the line of
// the latest token, and fatal ones end the process.
script_value message_script_value;
script_keyword *script_keywords = nullptr;
void (*script_fatal_hook)() = nullptr;

namespace {

struct lexer_state {
  unichar *input = nullptr;
  const unichar *position = nullptr;
  const unichar *counted = nullptr;  // line feeds before this are in line_feeds
  int line_feeds = 0;
  int line = 1;  // of the token last handed out
  bool newline_token = false;
  bool message_text = false;
  bool file_name = false;
  // Survives set_script_input, so keywords are installed once for several scripts; only
  // script_lexer_reset clears it.
  bool keywords_installed = false;
  bool at_end = false;
  // Points into the path given to set_script_file_name, not at a copy, so that path must stay
  // alive while messages can be printed.
  const char *file_name_for_messages = "-";
};
lexer_state lexer;

void report_script_message(const char *kind, const char *format, va_list args) {
  std::fflush(stdout);
  std::fprintf(stderr, "In %s at line %d: %s: ", lexer.file_name_for_messages, lexer.line, kind);
  std::vfprintf(stderr, format, args);
  std::fputs(".\n", stderr);
}

// Zero is no blank: it ends the input, and skipping it would run past the buffer.
bool is_blank(unichar unit) { return unit != 0 && unit <= ' '; }
bool is_digit(unichar unit) { return unit >= '0' && unit <= '9'; }
// Digits belong here too, but a token that starts with one goes to lex_number first.
bool is_identifier_unit(unichar unit) { return unit >= 64 || is_digit(unit); }

int digit_value(unichar unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
  if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
  return -1;
}

// Every line feed counts, in message texts and comments too, so that a
// message names the line its token is on.
void start_token_at(const unichar *p) {
  // Counting resumes where the last token left it, so the script is scanned for line feeds once
  // and not again for each token.
  for (; lexer.counted < p; lexer.counted++)
    if (*lexer.counted == '\n') lexer.line_feeds++;
  lexer.line = lexer.line_feeds + 1;
}

// The end of the input belongs to the last line, not to the empty one after
// its line feed.
script_token end_of_input() {
  start_token_at(lexer.position);
  if (lexer.position > lexer.input && lexer.position[-1] == '\n') lexer.line--;
  lexer.at_end = true;
  return TOKEN_END;
}

[[noreturn]] void end_failed_run() {
  if (script_fatal_hook != nullptr) script_fatal_hook();
  std::exit(1);
}

script_token text_token(const unichar *start, size_t count, script_token token) {
  message_script_value.text = utf16_dup_count(start, count);
  return token;
}

// Nothing is skipped or interpreted here: a line keeps its leading blanks and its line ending, and
// an empty line is still a token. Only a dot followed directly by LF or CRLF ends the text, so
// ".5" at a line start is ordinary text.
script_token lex_message_line() {
  const unichar *p = lexer.position;
  if (*p == 0) return end_of_input();
  start_token_at(p);
  if (p[0] == '.' && (p[1] == '\n' || (p[1] == '\r' && p[2] == '\n'))) {
    lexer.position = p + (p[1] == '\n' ? 2 : 3);
    lexer.message_text = false;
    return TOKEN_ENDTEXT;
  }
  const unichar *end = p;
  while (*end != 0 && *end != '\n') end++;
  if (*end == '\n') end++;
  lexer.position = end;
  return text_token(p, static_cast<size_t>(end - p), TOKEN_LINE);
}

script_token lex_file_name() {
  lexer.file_name = false;
  const unichar *p = lexer.position;
  if (*p == '"') {
    const unichar *start = ++p;
    while (*p != 0 && *p != '"') p++;
    lexer.position = *p == '"' ? p + 1 : p;
    return text_token(start, static_cast<size_t>(p - start), TOKEN_FILENAME);
  }
  // A bare name stops before ')', so the parenthesis that closes the list is still there for the
  // next call. When ')' comes at once the name is empty, which the parser rejects.
  const unichar *start = p;
  while (*p != 0 && !is_blank(*p) && *p != ')') p++;
  lexer.position = p;
  return text_token(start, static_cast<size_t>(p - start), TOKEN_FILENAME);
}

script_token lex_number() {
  const unichar *p = lexer.position;
  uint64_t base = 10;
  if (p[0] == '0') {
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
    } else if (p[1] == 'o' || p[1] == 'O') {
      base = 8;
      p += 2;
    } else if (p[1] == 'b' || p[1] == 'B') {
      base = 2;
      p += 2;
    } else {
      // The zero stays as the first digit: 010 runs through 0, 1 and 8, and a lone 0 still reads
      // as 0.
      base = 8;
    }
  }
  uint64_t value = 0;
  for (int digit; (digit = digit_value(*p)) >= 0; p++) value = value * base + static_cast<uint64_t>(digit);
  // An optional U and then up to two Ls, as in 1UL, are passed over without changing the value.
  if (*p == 'U' || *p == 'u') p++;
  if (*p == 'L' || *p == 'l') p++;
  if (*p == 'L' || *p == 'l') p++;
  lexer.position = p;
  message_script_value.number = value;
  return TOKEN_NUMBER;
}

// The caller has ruled out other units below 64, so at least one unit is consumed and the lexer
// moves on. Names declared earlier in the script are found as keywords and return their own token
// instead of TOKEN_IDENT.
script_token lex_identifier() {
  const unichar *start = lexer.position;
  const unichar *p = start;
  while (*p != 0 && is_identifier_unit(*p)) p++;
  lexer.position = p;
  uint32_t length = static_cast<uint32_t>(p - start);
  if (script_keyword *keyword = find_script_keyword(start, length)) {
    message_script_value.keyword = keyword;
    return keyword->token;
  }
  return text_token(start, length, TOKEN_IDENT);
}

}  // namespace

void set_script_input(const unichar *text) {
  size_t length = utf16_length(text);
  // The old copy goes before the new text is read, so the text must not point into it.
  free(lexer.input);
  lexer.input = static_cast<unichar *>(malloc_or_exit((length + 1) * sizeof(unichar)));
  std::memcpy(lexer.input, text, (length + 1) * sizeof(unichar));
  lexer.position = lexer.counted = lexer.input;
  lexer.line_feeds = 0;
  lexer.line = 1;
  lexer.at_end = false;
  lexer.newline_token = lexer.message_text = lexer.file_name = false;
}

// Must go together with free_script_keywords, as in reset_message_script: the cleared flag makes
// the next call install the default keywords again.
void script_lexer_reset() {
  free(lexer.input);
  lexer = lexer_state{};
}

void set_script_file_name(const char *path) {
  const char *name = path == nullptr ? "" : path;
  for (const char *p = name; *p != 0; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  lexer.file_name_for_messages = *name == 0 ? "-" : name;
}

void script_lexer_newline_token(bool on) { lexer.newline_token = on; }
void script_lexer_message_text(bool on) { lexer.message_text = on; }
void script_lexer_file_name(bool on) { lexer.file_name = on; }
bool script_lexer_at_end() { return lexer.at_end; }

script_token message_script_lex() {
  if (lexer.input == nullptr) tool_fatal("Input stream not setuped.\n");
  if (!lexer.keywords_installed) {
    lexer.keywords_installed = true;
    install_default_keywords();
  }
  // Tested before blanks are skipped, because message lines keep theirs.
  if (lexer.message_text) return lex_message_line();

  const unichar *p = lexer.position;
  while (is_blank(*p)) {
    // Only the first line feed becomes a token; with the switch cleared, later ones are blanks
    // again.
    if (*p == '\n' && lexer.newline_token) {
      lexer.newline_token = false;
      start_token_at(p);
      lexer.position = p + 1;
      return TOKEN_NL;
    }
    p++;
  }
  lexer.position = p;
  if (*p == 0) return end_of_input();
  start_token_at(p);
  // Comes before the switch and the digit test, so that a name such as 1.bin is read whole and not
  // as a number.
  if (lexer.file_name) return lex_file_name();

  switch (*p) {
    case '(': lexer.position++; return TOKEN_OPEN;
    case ')': lexer.position++; return TOKEN_CLOSE;
    case '+': lexer.position++; return TOKEN_PLUS;
    case ':': lexer.position++; return TOKEN_COLON;
    case '=': lexer.position++; return TOKEN_EQUALS;
    case ';': {
      const unichar *start = p + 1;
      const unichar *end = start;
      while (*end != 0 && *end != '\n') end++;
      if (*end == '\n') end++;
      lexer.position = end;
      return text_token(start, static_cast<size_t>(end - start), TOKEN_COMMENT);
    }
    default: break;
  }
  if (is_digit(*p)) return lex_number();
  if (*p < 64) script_illegal_character(lexer.line, *p);
  return lex_identifier();
}

// The rest of the script is not read, so the run fails rather than leave out
// what follows.
void script_illegal_character(int line, unsigned unit) {
  // The report prints lexer.line, so the line given by the caller has to be stored there first.
  lexer.line = line;
  script_parse_error("illegal character 0x%x", unit);
  end_failed_run();
}

void script_warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_script_message("warning", format, args);
  va_end(args);
}

void script_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_script_message("fatal", format, args);
  va_end(args);
  end_failed_run();
}

// Only reports and returns; a caller that cannot go on must end the run itself, as fail does
// through script_fatal.
void script_parse_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_script_message("parser", format, args);
  va_end(args);
}
