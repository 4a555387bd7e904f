// Constant tables the reader is configured from.
#pragma once

#include <cstdint>

#include "preprocessor/cpp_reader.h"

// The rows of cpp_language_table are filled by position, so moving a field here changes the
// meaning of the rows without a compile error.
struct cpp_language_row {
  uint8_t c99, cplusplus, extended_numbers, extended_identifiers, strict, line_comments, digraphs, utf_literals,
      raw_literals, user_literals;
};

struct cpp_builtin_row {
  const char *name;
  // Length of name without its terminator, so "__TIME__" has 8; it must be changed together with
  // the string.
  uint32_t length;
  uint32_t kind;
  bool always_warn;
};

struct cpp_operator_row {
  const char *name;
  uint32_t length;
  cpp_tok_kind kind;
};

inline constexpr unsigned cpp_builtin_count = 10;
inline constexpr unsigned cpp_operator_count = 11;

extern const cpp_language_row cpp_language_table[lang_count];
extern const cpp_builtin_row cpp_builtin_table[cpp_builtin_count];
extern const cpp_operator_row cpp_operator_table[cpp_operator_count];
extern const char *const cpp_directive_names[cpp_directive_count];
// The character after "??" to its replacement, zero for none.
extern unsigned char cpp_trigraph_map[256];
