// The tokens of librarian scripts.  Keywords are all upper or all lower
// case; any other run of name characters, or text in double quotes, is a
// name.  A character no rule takes is a token of its own, for the parser to
// report.
#include <cstring>

#include "quarrix/scanner_input/scanner_input.h"
#include "quarrix/symmark/mri_script.h"
#include "utility/checked_alloc.h"

int mri_line_count = 0;
char *mri_token_text = nullptr;

namespace {

struct mri_keyword {
  const char *upper;
  const char *lower;
  mri_token token;
};

constexpr mri_keyword mri_keywords[] = {
    {"ADDLIB", "addlib", MRI_TOKEN_ADDLIB},       {"ADDMOD", "addmod", MRI_TOKEN_ADDMOD},
    {"CLEAR", "clear", MRI_TOKEN_CLEAR},          {"CREATE", "create", MRI_TOKEN_CREATE},
    {"DELETE", "delete", MRI_TOKEN_DELETE},       {"DIRECTORY", "directory", MRI_TOKEN_DIRECTORY},
    {"END", "end", MRI_TOKEN_KEYWORD_END},        {"EXTRACT", "extract", MRI_TOKEN_EXTRACT},
    {"FULLDIR", "fulldir", MRI_TOKEN_FULLDIR},    {"HELP", "help", MRI_TOKEN_HELP},
    {"LIST", "list", MRI_TOKEN_LIST},             {"OPEN", "open", MRI_TOKEN_OPEN},
    {"REPLACE", "replace", MRI_TOKEN_REPLACE},    {"VERBOSE", "verbose", MRI_TOKEN_VERBOSE},
    {"SAVE", "save", MRI_TOKEN_SAVE},
};

bool is_name_char(int c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && c != YY_END_OF_INPUT && std::strchr("$-./:\\_", c) != nullptr;
}

mri_token name_or_keyword(const char *text) {
  for (const mri_keyword &k : mri_keywords)
    if (std::strcmp(text, k.upper) == 0 || std::strcmp(text, k.lower) == 0) return k.token;
  return MRI_TOKEN_NAME;
}

// The run of name characters that begins with the one already taken.
size_t name_length() {
  size_t length = 1;
  while (is_name_char(yy_token_char())) length++;
  return length;
}

// A comment runs up to the line end, which stays for the next token.
size_t comment_length() {
  size_t length = 1;
  for (int c = yy_token_char(); c != '\n' && c != YY_END_OF_INPUT; c = yy_token_char()) length++;
  return length;
}

// '+' and the line end after it, carriage returns between included; 0 when
// no line end follows.
size_t continuation_length() {
  size_t length = 1;
  for (int c = yy_token_char();; c = yy_token_char()) {
    length++;
    if (c == '\n') return length;
    if (c != '\r') return 0;
  }
}

// A name in double quotes on one line stands for the text inside them; 0
// when the quotes do not close, or close on nothing.
size_t quoted_name_length() {
  size_t length = 1;
  for (int c = yy_token_char(); c != '"'; c = yy_token_char()) {
    if (c == '\n' || c == '\0' || c == YY_END_OF_INPUT) return 0;
    length++;
  }
  return length > 1 ? length + 1 : 0;
}

}  // namespace

int mri_script_lex() {
  for (;;) {
    if (!yy_token_begin()) return MRI_TOKEN_END;
    int c = yy_token_char();
    if (c == YY_END_OF_INPUT) return MRI_TOKEN_END;
    if (is_name_char(c)) {
      yy_token_end(name_length());
      mri_token token = name_or_keyword(yy_get_text());
      if (token == MRI_TOKEN_NAME) mri_token_text = strdup_or_exit(yy_get_text());
      return token;
    }
    switch (c) {
      case '+':
        if (size_t length = continuation_length()) {
          yy_token_end(length);
          mri_line_count++;
          continue;
        }
        yy_token_end(1);
        return MRI_TOKEN_STRAY;
      case '"':
        if (size_t length = quoted_name_length()) {
          yy_token_end(length);
          mri_token_text = strdup_or_exit(yy_get_text() + 1);
          mri_token_text[length - 2] = '\0';
          return MRI_TOKEN_NAME;
        }
        yy_token_end(1);
        return MRI_TOKEN_STRAY;
      case '(': yy_token_end(1); return MRI_TOKEN_LEFT_PAREN;
      case ')': yy_token_end(1); return MRI_TOKEN_RIGHT_PAREN;
      case ',': yy_token_end(1); return MRI_TOKEN_COMMA;
      case '*':
      case ';': yy_token_end(comment_length()); continue;
      // A tab, and the carriage return of a line end, are blanks as a space
      // is, so that such scripts keep working.
      case ' ':
      case '\t':
      case '\r': yy_token_end(1); continue;
      case '\n':
        yy_token_end(1);
        mri_line_count++;
        return MRI_TOKEN_NEWLINE;
      default: yy_token_end(1); return MRI_TOKEN_STRAY;
    }
  }
}
