// The tokens of module-definition files.  Keywords are upper case only; a
// quoted text is a word and may span lines.  A character no rule takes is a
// token of its own that no statement accepts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/impforge/impforge.h"
#include "quarrix/scanner_input/scanner_input.h"

// Splits a module-definition file into tokens, one for each call of def_scan_token. Characters are
// read ahead with yy_token_char, and yy_token_end then fixes how many of them belong to the token.
// def_lval carries the text or number of a word or integer; its text is the scanner's own pointer,
// so the parser copies it before scanning on. def_reads_as_word applies the same character and
// keyword rules to a finished string, which tells the writer of such files when a name needs
// quotes.
def_token_value def_lval;
int def_line_count = 1;
int def_error_line = 1;

namespace {

int token_start_line = 1;

struct def_keyword {
  const char *text;
  def_token token;
};

constexpr def_keyword def_keywords[] = {
    {"NAME", DEF_NAME},
    {"LIBRARY", DEF_LIBRARY},
    {"DESCRIPTION", DEF_DESCRIPTION},
    {"STACKSIZE", DEF_STACKSIZE},
    {"HEAPSIZE", DEF_HEAPSIZE},
    {"CODE", DEF_CODE},
    {"DATA", DEF_DATA},
    {"SECTIONS", DEF_SECTIONS},
    {"EXPORTS", DEF_EXPORTS},
    {"IMPORTS", DEF_IMPORTS},
    {"VERSION", DEF_VERSION},
    {"BASE", DEF_BASE},
    {"CONSTANT", DEF_CONSTANT},
    {"NONAME", DEF_NONAME},
    {"PRIVATE", DEF_PRIVATE},
    {"READ", DEF_READ},
    {"WRITE", DEF_WRITE},
    {"EXECUTE", DEF_EXECUTE},
    {"SHARED", DEF_SHARED},
    {"NONSHARED", DEF_NONSHARED},
    {"SINGLE", DEF_SINGLE},
    {"MULTIPLE", DEF_MULTIPLE},
    {"INITINSTANCE", DEF_INITINSTANCE},
    {"INITGLOBAL", DEF_INITGLOBAL},
    {"TERMINSTANCE", DEF_TERMINSTANCE},
    {"TERMGLOBAL", DEF_TERMGLOBAL},
};

bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The test for c > 0 keeps a zero character out, since strchr would match it against the end of
// the string. Digits are absent here, so they can continue a word but not start one.
bool starts_word(int c) { return is_letter(c) || (c > 0 && std::strchr("$:-_?", c) != nullptr); }
// '+' as in libstdc++-6.dll.
bool continues_word(int c) {
  return is_letter(c) || is_digit(c) || (c > 0 && std::strchr("/$:<>-_@?+", c) != nullptr);
}
bool continues_integer(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x';
}

size_t run_length(bool (*more)(int)) {
  // Starts at 1 for the character next_token has already read. The character that ends the run is
  // read but not counted, so it is left for the next token.
  size_t length = 1;
  while (more(yy_token_char())) length++;
  return length;
}

// The closing quote's position plus one, or 0 when the text has none.
size_t quoted_length(int quote, int *newlines) {
  size_t length = 1;
  *newlines = 0;
  for (int c = yy_token_char(); c != YY_END_OF_INPUT; c = yy_token_char()) {
    length++;
    if (c == quote) return length;
    if (c == '\n') ++*newlines;
  }
  return 0;
}

size_t comment_length() {
  size_t length = 1;
  // Stops before the newline, so that next_token meets it separately and counts the line.
  for (int c = yy_token_char(); c != '\n' && c != YY_END_OF_INPUT; c = yy_token_char()) length++;
  return length;
}

int keyword_token(const char *text) {
  for (const def_keyword &k : def_keywords)
    if (std::strcmp(text, k.text) == 0) return k.token;
  return DEF_WORD;
}

int word_or_keyword(const char *text) {
  int token = keyword_token(text);
  // Only plain words set the text; after a keyword def_lval still holds an earlier value.
  if (token == DEF_WORD) def_lval.text = text;
  return token;
}

int integer_token(const char *text) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise look like an overflow here.
  errno = 0;
  // Base 0 lets the prefix decide: 0x10 is 16, 010 is 8 and 10 is 10.
  long value = std::strtol(text, nullptr, 0);
  def_lval.number_overflows = errno == ERANGE;
  def_lval.number = value;
  def_lval.text = text;
  return DEF_INTEGER;
}

int next_token() {
  for (;;) {
    if (!yy_token_begin()) return DEF_END;
    token_start_line = def_line_count;
    int c = yy_token_char();
    if (c == YY_END_OF_INPUT) return DEF_END;
    if (starts_word(c)) {
      yy_token_end(run_length(continues_word));
      return word_or_keyword(yy_get_text());
    }
    if (is_digit(c)) {
      yy_token_end(run_length(continues_integer));
      return integer_token(yy_get_text());
    }
    switch (c) {
      case '"':
      case '\'': {
        int newlines = 0;
        size_t length = quoted_length(c, &newlines);
        // Without a closing quote, the opening quote alone becomes a bad character.
        if (length == 0) break;
        yy_token_end(length);
        // Counted, so that the lines after a quoted text are numbered right.
        def_line_count += newlines;
        // The quotes go: the text between them is the word.
        char *text = const_cast<char *>(yy_get_text());
        // For a quoted ab the length is 4: the closing quote at index 3 becomes the terminator and
        // the word starts at index 1. No keyword lookup follows, so a quoted NAME is an ordinary
        // word.
        text[length - 1] = '\0';
        def_lval.text = text + 1;
        return DEF_WORD;
      }
      case '=':
        if (yy_token_char() == '=') {
          yy_token_end(2);
          return DEF_EQUAL_EQUAL;
        }
        // The character after the sign was only looked at; a length of 1 leaves it for the next
        // token.
        yy_token_end(1);
        return '=';
      case '.':
      case '@':
      case ',':
        yy_token_end(1);
        return c;
      case ';':
      case '*':
        yy_token_end(comment_length());
        continue;
      case ' ':
      case '\t':
      case '\r':
        yy_token_end(1);
        continue;
      case '\n':
        yy_token_end(1);
        def_line_count++;
        continue;
      default:
        break;
    }
    yy_token_end(1);
    return DEF_BAD_CHARACTER;
  }
}

}  // namespace

int def_scan_token() {
  int token = next_token();
  // The end of input does not move the error line, so an error found there names the line of the
  // last real token.
  if (token != DEF_END) def_error_line = token_start_line;
  return token;
}

const char *def_keyword_text(int token) {
  for (const def_keyword &k : def_keywords)
    if (k.token == token) return k.text;
  return nullptr;
}

bool def_reads_as_word(const char *text) {
  // An empty string fails here too, since its first character is the terminator.
  if (!starts_word(static_cast<unsigned char>(text[0]))) return false;
  for (const char *p = text + 1; *p != '\0'; p++)
    if (!continues_word(static_cast<unsigned char>(*p))) return false;
  // A text spelled like a keyword would come back as that keyword, so it does not count as a word.
  return keyword_token(text) == DEF_WORD;
}
