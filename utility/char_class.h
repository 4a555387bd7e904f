// Locale-independent character classes and hexadecimal digit values, one
// table entry per byte value.  Bytes 128-255 belong to no class.
#pragma once

#include <array>
#include <cstdint>

enum char_class_bit : std::uint16_t {
  CHAR_BLANK = 0x0001,    // space, tab
  CHAR_NVSPACE = 0x0002,  // space, tab, form feed, vertical tab, NUL
  CHAR_VSPACE = 0x0004,   // newline, carriage return
  CHAR_SPACE = 0x0008,    // space, tab, newline, vertical tab, form feed, carriage return
  CHAR_DIGIT = 0x0010,
  CHAR_XDIGIT = 0x0020,
  CHAR_LOWER = 0x0040,
  CHAR_UPPER = 0x0080,
  CHAR_PUNCT = 0x0100,
  CHAR_IDSTART = 0x0200,  // letters and '_'
  CHAR_IDCHAR = 0x0400,   // letters, '_' and digits

  CHAR_ALPHA = CHAR_LOWER | CHAR_UPPER,
  CHAR_ALNUM = CHAR_ALPHA | CHAR_DIGIT,
  CHAR_GRAPH = CHAR_ALNUM | CHAR_PUNCT,
};

extern const std::array<std::uint16_t, 256> char_class_table;

// 0-15 for '0'-'9', 'a'-'f' and 'A'-'F'; HEX_DIGIT_NONE for every other byte.
inline constexpr std::uint8_t HEX_DIGIT_NONE = 99;
extern const std::array<std::uint8_t, 256> hex_digit_value_table;

// The hex tables are constant: there is nothing to set up.
void hex_digit_init();

inline bool char_in_class(unsigned char c, std::uint16_t classes) { return (char_class_table[c] & classes) != 0; }

inline bool is_blank(unsigned char c) { return char_in_class(c, CHAR_BLANK); }
inline bool is_nvspace(unsigned char c) { return char_in_class(c, CHAR_NVSPACE); }
inline bool is_vspace(unsigned char c) { return char_in_class(c, CHAR_VSPACE); }
inline bool is_space(unsigned char c) { return char_in_class(c, CHAR_SPACE); }
inline bool is_digit(unsigned char c) { return char_in_class(c, CHAR_DIGIT); }
inline bool is_xdigit(unsigned char c) { return char_in_class(c, CHAR_XDIGIT); }
inline bool is_lower(unsigned char c) { return char_in_class(c, CHAR_LOWER); }
inline bool is_upper(unsigned char c) { return char_in_class(c, CHAR_UPPER); }
inline bool is_alpha(unsigned char c) { return char_in_class(c, CHAR_ALPHA); }
inline bool is_alnum(unsigned char c) { return char_in_class(c, CHAR_ALNUM); }
inline bool is_punct(unsigned char c) { return char_in_class(c, CHAR_PUNCT); }
inline bool is_graph(unsigned char c) { return char_in_class(c, CHAR_GRAPH); }
inline bool is_idstart(unsigned char c) { return char_in_class(c, CHAR_IDSTART); }
inline bool is_idchar(unsigned char c) { return char_in_class(c, CHAR_IDCHAR); }

inline int hex_digit_value(unsigned char c) { return hex_digit_value_table[c]; }

// ASCII case mapping; every other byte is returned unchanged.
inline unsigned char char_to_lower(unsigned char c) { return is_upper(c) ? static_cast<unsigned char>(c + 32) : c; }
inline unsigned char char_to_upper(unsigned char c) { return is_lower(c) ? static_cast<unsigned char>(c - 32) : c; }
