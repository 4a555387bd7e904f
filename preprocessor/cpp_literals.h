// Literal interpretation: universal character names, escapes, strings in the execution
// character sets, character constant values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "preprocessor/cpp_reader.h"

// How far an identifier is from the normalisation forms: 0 form KC, 1 form C, 2 identifier-safe
// form C, 3 not normalised. The level only rises.
struct norm_state {
  uint32_t previous;
  uint8_t prev_class;
  int level;
};

struct byte_string {
  std::size_t length;
  unsigned char *text;  // malloc'd
};

// A double-word number of `#if` arithmetic.
struct expr_value {
  uint64_t high;
  uint64_t low;
  bool is_unsigned;
  bool overflow;
};

// Identifier positions for check_ucn: 0 not in an identifier, 1 first character, 2 later.
uint32_t check_ucn(cpp_instance *reader, const unsigned char **position, const unsigned char *limit,
                   int identifier_position, norm_state *state);
// 0 not allowed, 1 allowed, 2 allowed except first.
int ucn_identifier_check(cpp_instance *reader, uint32_t value, norm_state *state);
// Whether a valid universal character name that may continue an identifier starts at p (its
// backslash); moves *after past it and feeds the state.
bool forms_identifier_ucn(cpp_instance *reader, const unsigned char *p, const unsigned char **after,
                          bool first, norm_state *state);
cpp_ident *identifier_to_utf8(cpp_instance *reader, const unsigned char *spelling, std::size_t length);

bool cpp_decode_string(cpp_instance *reader, const cpp_string_value *strings, std::size_t count,
                       byte_string *out, unsigned kind);
bool cpp_decode_string_untranslated(cpp_instance *reader, const cpp_string_value *strings, std::size_t count,
                                    byte_string *out, unsigned kind);
uint64_t cpp_char_constant_value(cpp_instance *reader, const cpp_lexeme *token, unsigned *characters,
                                 bool *is_unsigned);
expr_value cpp_sign_extend(expr_value number, std::size_t precision);

struct ident_char_row {
  uint8_t flags;
  uint8_t combining_class;
  uint16_t last;
};

enum ident_char_flag : uint8_t {
  ident_char_c99 = 1,
  ident_char_digit = 2,
  ident_char_cxx = 4,
  ident_char_nfc_safe = 8,
  ident_char_nfc = 16,
  ident_char_nfkc = 32,
  ident_char_context = 64,
};

extern const ident_char_row ident_char_table[];
extern const std::size_t ident_char_table_size;
