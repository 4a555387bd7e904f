// Universal character names: their checks, identifier characters and normalisation state,
// and identifiers spelled with them turned into UTF-8.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_literals.h"
#include "utility/char_class.h"
#include "utility/checked_alloc.h"

namespace {

// Checks universal character names and turns identifiers spelled with them into UTF-8.
// forms_identifier_ucn spots the backslash spelling and hands it to check_ucn, which reads the
// digits, rejects bad values and asks ucn_identifier_check whether the character may stand in an
// identifier. That answer comes from a table row, and the same row feeds update_state, which
// carries the normalisation level from character to character in a norm_state. identifier_to_utf8
// works apart from these checks: it decodes the digits itself and looks up the converted name.
const ident_char_row &row_of(uint32_t value) {
  std::size_t low = 0, high = ident_char_table_size - 1;
  while (low < high) {
    std::size_t middle = (low + high) / 2;
    // Rows are ordered by their last value, so the search ends on the first row whose last is not
    // below the value.
    if (ident_char_table[middle].last < value) low = middle + 1;
    else high = middle;
  }
  return ident_char_table[low];
}

// Each lead and vowel pair takes 28 code points, the first having no trailing consonant: 0xAC00
// and 0xAC1C qualify, 0xAC01 does not.
bool hangul_lv_syllable(uint32_t c) { return c >= 0xAC00 && c <= 0xD7A3 && (c - 0xAC00) % 28 == 0; }

// Whether a context-dependent character breaks form KC after the previous one.
bool unsafe_in_context(cpp_instance *reader, uint32_t value, uint32_t previous) {
  switch (value) {
    case 0x09BE: return previous == 0x09C7;
    case 0x0B3E: return previous == 0x0B47;
    case 0x0BBE: return previous == 0x0BC6 || previous == 0x0BC7;
    case 0x0CC2: return previous == 0x0CC6;
    case 0x0D3E: return previous == 0x0D46 || previous == 0x0D47;
    default: break;
  }
  // A vowel after a leading consonant composes with it, as 0x1100 and 0x1161 give 0xAC00.
  if (value >= 0x1161 && value <= 0x1175) return previous >= 0x1100 && previous <= 0x1112;
  if (value >= 0x11A8 && value <= 0x11C2) return hangul_lv_syllable(previous);
  cpp_report(reader, diag_internal, "Character %x might not be NFKC", value);
  return false;
}

void update_state(cpp_instance *reader, uint32_t value, const ident_char_row &row, norm_state *state) {
  // A mark may not follow one of higher combining class: class 220 after 230 sets level 3. Class 0
  // is exempt because it starts a new sequence.
  if (row.combining_class != 0 && row.combining_class < state->prev_class) {
    state->level = 3;
  } else if ((row.flags & ident_char_context) != 0) {
    if (unsafe_in_context(reader, value, state->previous)) {
      // The vowel signs in the switch lie below 0x1161 and give level 3; the jamo only raise the
      // level to 1. The level is never lowered here.
      if (value < 0x1161) state->level = 3;
      else if (state->level < 1) state->level = 1;
    }
  } else if ((row.flags & ident_char_nfkc) != 0) {
    // form KC leaves the level
  } else if ((row.flags & ident_char_nfc) != 0) {
    if (state->level < 1) state->level = 1;
  } else if ((row.flags & ident_char_nfc_safe) != 0) {
    if (state->level < 2) state->level = 2;
  } else {
    state->level = 3;
  }
  state->previous = value;
  state->prev_class = row.combining_class;
}

}  // namespace

// Returns 0 for a character not allowed, 1 for one allowed, and 2 for a digit that may not come
// first. A rejected character leaves the state untouched.
int ucn_identifier_check(cpp_instance *reader, uint32_t value, norm_state *state) {
  const cpp_settings &s = reader->settings;
  if (value > 0xFFFF) return 0;
  const ident_char_row &row = row_of(value);
  if ((row.flags & (ident_char_c99 | ident_char_cxx)) == 0) return 0;
  // Without pedantic, a listing for either language is enough; with it, the character must be
  // listed for the language in force.
  if (s.pedantic && ((s.c99 && (row.flags & ident_char_c99) == 0) || (s.cplusplus && (row.flags & ident_char_cxx) == 0)))
    return 0;
  if (state != nullptr) update_state(reader, value, row, state);
  return s.c99 && (row.flags & ident_char_digit) != 0 ? 2 : 1;
}

// On entry *position is just past the u or U. Zero comes back only for an incomplete name in an
// identifier, with *position unmoved and no incomplete-name error; bad names elsewhere are
// reported and give 1.
uint32_t check_ucn(cpp_instance *reader, const unsigned char **position, const unsigned char *limit,
                   int identifier_position, norm_state *state) {
  cpp_settings &s = reader->settings;
  const unsigned char *p = *position;
  const unsigned char *base = p - 2;
  unsigned char letter = p[-1];
  if (!s.cplusplus && !s.c99)
    cpp_report(reader, diag_warning, "universal character names are only valid in C++ and C99");
  else if (s.warn_traditional && identifier_position == 0)
    cpp_report_warning(reader, reason_traditional, "the meaning of '\\%c' is different in traditional C", letter);
  unsigned expected = 4;
  if (letter == 'U')
    expected = 8;
  else if (letter != 'u')
    cpp_report(reader, diag_internal, "In _cpp_valid_ucn but not a UCN");
  uint32_t value = 0;
  unsigned got = 0;
  for (; got < expected && p < limit && hex_digit_value(*p) < 16; ++got, ++p)
    value = (value << 4) | static_cast<uint32_t>(hex_digit_value(*p));
  if (got < expected) {
    if (identifier_position != 0) return 0;
    *position = p;
    cpp_report(reader, diag_error, "incomplete universal character name %.*s", static_cast<int>(p - base), base);
    return 1;
  }
  *position = p;
  auto spelled = static_cast<int>(p - base);
  bool invalid = (value < 0xA0 && !s.cplusplus && value != 0x24 && value != 0x40 && value != 0x60) ||
                 (value & 0x80000000u) != 0 || (value >= 0xD800 && value <= 0xDFFF);
  if (invalid) {
    cpp_report(reader, diag_error, "%.*s is not a valid universal character", spelled, base);
    return 1;
  }
  if (identifier_position != 0) {
    if (value == 0x24 && s.dollars_in_idents) {
      if (s.warn_dollars && !reader->lex.skipping) {
        // Clearing the setting limits this diagnostic to the first such dollar.
        s.warn_dollars = 0;
        cpp_report_pedantic(reader, reason_none, "'$' in identifier or number");
      }
      // The dollar bypasses update_state, so the previous character is reset here, or a following
      // mark would be compared with one before the dollar.
      if (state != nullptr) state->previous = state->prev_class = 0;
    } else {
      int allowed = ucn_identifier_check(reader, value, state);
      if (allowed == 0)
        cpp_report(reader, diag_error, "universal character %.*s is not valid in an identifier", spelled, base);
      else if (allowed == 2 && identifier_position == 1)
        cpp_report(reader, diag_error, "universal character %.*s is not valid at the start of an identifier",
                   spelled, base);
    }
  }
  // Zero is kept for "no name here", so a valid value of 0 is returned as 1.
  return value == 0 ? 1 : value;
}

bool forms_identifier_ucn(cpp_instance *reader, const unsigned char *p, const unsigned char **after, bool first,
                          norm_state *state) {
  if (p[0] != '\\' || (p[1] != 'u' && p[1] != 'U') || !reader->settings.extended_identifiers) return false;
  const unsigned char *position = p + 2;
  // The cleaned line ends in a newline, which ends the digits.
  const unsigned char *limit = position + (p[1] == 'u' ? 4 : 8);
  if (check_ucn(reader, &position, limit, first ? 1 : 2, state) == 0) return false;
  *after = position;
  return true;
}

cpp_ident *identifier_to_utf8(cpp_instance *reader, const unsigned char *spelling, std::size_t length) {
  auto *copy = static_cast<unsigned char *>(malloc_or_exit(length + 1));
  std::size_t used = 0;
  for (std::size_t i = 0; i < length;) {
    if (spelling[i] == '\\' && i + 1 < length && (spelling[i + 1] == 'u' || spelling[i + 1] == 'U')) {
      std::size_t digits = spelling[i + 1] == 'u' ? 4 : 8;
      i += 2;
      uint32_t value = 0;
      for (std::size_t d = 0; d < digits && i < length && hex_digit_value(spelling[i]) < 16; ++d, ++i)
        value = (value << 4) | static_cast<uint32_t>(hex_digit_value(spelling[i]));
      if (value == 0x24) {
        copy[used++] = '$';
        continue;
      }
      unsigned char *at = copy + used;
      std::size_t room = 6;
      // Six bytes end at 2^31; the encoder would give a bad lead byte beyond.
      if (value > 0x7FFFFFFF || !utf8_encode(value, &at, &room)) {
        errno = E2BIG;
        cpp_report_errno(reader, diag_error, "converting UCN to source character set");
        // Conversion stops here, and the bytes gathered so far are what gets looked up.
        break;
      }
      used = static_cast<std::size_t>(at - copy);
    } else {
      copy[used++] = spelling[i++];
    }
  }
  cpp_ident *node = cpp_lookup_name(reader, copy, used);
  std::free(copy);
  return node;
}
