// String and character literals in the execution character sets: escapes, universal character
// names, numeric units, character constant values.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_literals.h"
#include "utility/char_class.h"
#include "utility/checked_alloc.h"

namespace {

// Turns literal spellings, with their prefixes, quotes and escapes, into bytes of the execution
// character set, and character constants into integer values. cpp_decode_string picks a converter
// by token kind, lets decode_one append each piece to one growing buffer, and ends with a single
// zero unit. Plain text runs and named escapes pass through the converter, while hex and octal
// escapes are written directly as units. cpp_char_constant_value decodes the same way and then
// reassembles the value from the bytes. The converters live in the reader and are opened on first
// use.
unsigned base_kind(unsigned kind) {
  // The offset within the user-defined range is carried over to the plain range, so both ranges
  // must list their kinds in the same order.
  if (kind >= tok_char_userdef && kind <= tok_char32_userdef) return tok_char + (kind - tok_char_userdef);
  if (kind >= tok_string_userdef && kind <= tok_utf8string_userdef) return tok_string + (kind - tok_string_userdef);
  return kind;
}

// User-defined literals share the converter of their plain kind, and a kind not listed here gets
// the narrow one.
const charset_conv &converter_of(const cpp_instance *reader, unsigned kind) {
  const cpp_converters &c = reader->converters;
  switch (base_kind(kind)) {
    case tok_wstring:
    case tok_wchar: return c.wide_conv;
    case tok_string16:
    case tok_char16: return c.utf16_conv;
    case tok_string32:
    case tok_char32: return c.utf32_conv;
    case tok_utf8string: return c.utf8_conv;
    default: return c.narrow_conv;
  }
}

// All ones of a width, the shift guarded at 64.
uint64_t width_mask(uint64_t width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// Escape values are 32-bit.
uint64_t escape_mask(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : width_mask(width); }

// Grows by half, or to the needed size plus 256 if that is larger: with 250 of 256 bytes used,
// adding 100 compares 384 with 606 and allocates 606.
void append_bytes(cpp_out_buffer *out, const unsigned char *bytes, std::size_t length) {
  if (out->alloc - out->len < length) {
    std::size_t grown = out->alloc + out->alloc / 2;
    out->alloc = grown > out->len + length + 256 ? grown : out->len + length + 256;
    out->text = static_cast<unsigned char *>(realloc_or_exit(out->text, out->alloc));
  }
  std::memcpy(out->text + out->len, bytes, length);
  out->len += length;
}

// Writes one code unit of `width` bits as a series of bytes without going through a converter. A
// 16-bit 0x1234 with 8-bit chars becomes 34 12, or 12 34 when big_endian_units is set.
void emit_numeric(const cpp_instance *reader, uint64_t value, uint32_t width, cpp_out_buffer *out) {
  uint64_t unit_bits = reader->settings.char_precision;
  // The zero test also protects the division below.
  if (width == unit_bits || unit_bits == 0) {
    unsigned char byte = static_cast<unsigned char>(value);
    append_bytes(out, &byte, 1);
    return;
  }
  std::size_t units = width / unit_bits;
  unsigned char bytes[16];
  if (units > sizeof bytes) units = sizeof bytes;
  for (std::size_t i = 0; i < units; ++i) {
    uint64_t shift = i * unit_bits;
    // Up to 16 bytes are written but the value has only 64 bits; shifting by 64 or more would be
    // undefined, so the higher bytes are zero.
    auto unit = static_cast<unsigned char>(shift >= 64 ? 0 : value >> shift);
    bytes[reader->settings.big_endian_units ? units - 1 - i : i] = unit;
  }
  append_bytes(out, bytes, units);
}

// The converter appends to `out` itself; on failure the reason is taken from errno, so nothing may
// disturb errno between the two calls.
bool convert_run(cpp_instance *reader, const charset_conv &conv, const unsigned char *from, std::size_t length,
                 cpp_out_buffer *out, const char *context) {
  if (length == 0) return true;
  if (conv.convert(conv.descriptor, from, length, out)) return true;
  cpp_report_errno(reader, diag_error, context);
  return false;
}

bool is_octal(unsigned char c) { return c >= '0' && c <= '7'; }
bool is_graphic(unsigned char c) { return c > ' ' && c < 127; }

// One escape from p (the character after the backslash); false on a converter failure.
bool decode_escape(cpp_instance *reader, const charset_conv &conv, const unsigned char **position,
                   const unsigned char *limit, cpp_out_buffer *out) {
  const cpp_settings &s = reader->settings;
  const unsigned char *p = *position;
  unsigned char c = *p++;
  uint64_t mask = escape_mask(conv.width);
  if (c == 'u' || c == 'U') {
    *position = p;
    // check_ucn moves the caller's position past the name, which is why this branch does not store
    // p again.
    uint32_t value = check_ucn(reader, position, limit, 0, nullptr);
    unsigned char utf8[6];
    unsigned char *at = utf8;
    std::size_t room = sizeof utf8;
    if (value > 0x7FFFFFFF || !utf8_encode(value, &at, &room)) {
      errno = E2BIG;
      cpp_report_errno(reader, diag_error, "converting UCN to source character set");
      // The error is already reported; returning true lets the rest of the literal be decoded.
      // False is kept for converter failures.
      return true;
    }
    return convert_run(reader, conv, utf8, static_cast<std::size_t>(at - utf8), out,
                       "converting UCN to execution character set");
  }
  if (c == 'x') {
    if (s.warn_traditional)
      cpp_report_warning(reader, reason_traditional, "the meaning of '\\x' is different in traditional C");
    uint64_t value = 0;
    bool digits = false, overflow = false;
    for (; p < limit && hex_digit_value(*p) < 16; ++p) {
      // A nonzero top nibble is about to be shifted out. For \x123456789 the value is 0x12345678
      // before the last digit, so overflow is set and 0x23456789 remains. Leading zeros never
      // trigger it.
      overflow |= (value & 0xF0000000u) != 0;
      value = ((value << 4) | static_cast<uint64_t>(hex_digit_value(*p))) & 0xFFFFFFFFu;
      digits = true;
    }
    *position = p;
    if (!digits) {
      cpp_report(reader, diag_error, "\\x used with no following hex digits");
      return true;
    }
    // Catches values that fit 32 bits but not the unit: for an 8-bit unit \x1234 is reported and
    // cut to 0x34.
    if (overflow || (value & ~mask) != 0) {
      cpp_report_pedantic(reader, reason_none, "hex escape sequence out of range");
      value &= mask;
    }
    emit_numeric(reader, value, conv.width, out);
    return true;
  }
  if (is_octal(c)) {
    uint64_t value = static_cast<uint64_t>(c - '0');
    // The first digit is already in the value, so at most two more are taken: \1234 is octal 123
    // (0x53) followed by an ordinary '4'.
    for (int count = 1; count < 3 && p < limit && is_octal(*p); ++count) value = (value << 3) | (*p++ - '0');
    *position = p;
    // Three digits reach 0x1FF, so an 8-bit unit can overflow: \777 is reported and becomes 0xFF.
    if ((value & ~mask) != 0) {
      cpp_report_pedantic(reader, reason_none, "octal escape sequence out of range");
      value &= mask;
    }
    emit_numeric(reader, value, conv.width, out);
    return true;
  }
  *position = p;
  unsigned char byte = c;
  bool unknown = false;
  switch (c) {
    case '\\': case '\'': case '"': case '?': break;
    // Accepted silently as themselves unless pedantic is set.
    case '(': case '{': case '[': case '%': unknown = s.pedantic != 0; break;
    case 'a':
      if (s.warn_traditional)
        cpp_report_warning(reader, reason_traditional, "the meaning of '\\a' is different in traditional C");
      byte = 7;
      break;
    case 'b': byte = 8; break;
    case 'f': byte = 12; break;
    case 'n': byte = 10; break;
    case 'r': byte = 13; break;
    case 't': byte = 9; break;
    case 'v': byte = 11; break;
    case 'e':
    case 'E':
      if (s.pedantic) cpp_report_pedantic(reader, reason_none, "non-ISO-standard escape sequence, '\\%c'", c);
      byte = 27;
      break;
    default: unknown = true; break;
  }
  // An unknown escape is only diagnosed; `byte` still holds the character, so \q yields q.
  if (unknown) {
    if (is_graphic(c)) {
      cpp_report_pedantic(reader, reason_none, "unknown escape sequence: '\\%c'", c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%03o", c);
      cpp_report_pedantic(reader, reason_none, "unknown escape sequence: '\\%s'", octal);
    }
  }
  // Unlike a numeric escape, the byte is a source character, so it must be converted to the
  // execution set.
  return convert_run(reader, conv, &byte, 1, out, "converting escape sequence to execution character set");
}

bool decode_one(cpp_instance *reader, const charset_conv &conv, const cpp_string_value &string,
                cpp_out_buffer *out) {
  const unsigned char *p = string.text;
  const unsigned char *end = string.text + string.length;
  // The two-character prefix is tested first, as the single-letter test would also match its 'u'
  // and leave the '8' behind.
  if (*p == 'u' && p + 1 < end && p[1] == '8') p += 2;
  else if (*p == 'u' || *p == 'U' || *p == 'L') ++p;
  if (p < end && *p == 'R') {
    const unsigned char *open = static_cast<const unsigned char *>(std::memchr(p, '(', static_cast<std::size_t>(end - p)));
    // Searching back for the last quote skips any user-defined suffix.
    const unsigned char *close = end;
    while (close > p && close[-1] != '"') --close;
    if (open == nullptr || close <= p) return true;
    // p is at the R, so the delimiter starts at p + 2. In R"ab(xy)ab" the parenthesis is at index
    // 4, giving length 2; close is 11 and body_end is 7, the closing parenthesis, leaving xy.
    std::size_t delimiter = static_cast<std::size_t>(open - (p + 2));
    const unsigned char *body_end = close - 1 - delimiter - 1;  // before ")delim\""
    // Keeps the length below from going negative when the closing part is too short.
    if (body_end < open + 1) body_end = open + 1;
    return convert_run(reader, conv, open + 1, static_cast<std::size_t>(body_end - (open + 1)), out,
                       "converting to execution character set");
  }
  if (p >= end) return true;
  unsigned char quote = *p++;
  // Moves back to the last matching quote, so a suffix after it is not decoded as text.
  const unsigned char *limit = end;
  while (limit > p && limit[-1] != quote) --limit;
  if (limit > p) --limit;  // the closing quote
  while (p < limit) {
    // Text up to the next backslash is converted in one call; the run is empty when escapes are
    // adjacent, which convert_run accepts.
    const unsigned char *run = p;
    while (p < limit && *p != '\\') ++p;
    if (!convert_run(reader, conv, run, static_cast<std::size_t>(p - run), out,
                     "converting to execution character set"))
      return false;
    if (p < limit) {
      ++p;
      if (p >= limit) break;
      if (!decode_escape(reader, conv, &p, limit, out)) return false;
    }
  }
  return true;
}

}  // namespace

// Adjacent strings are joined into one result. On success the caller owns out->text and frees it,
// and out->length includes the terminating unit; on failure `out` is left untouched.
bool cpp_decode_string(cpp_instance *reader, const cpp_string_value *strings, std::size_t count,
                       byte_string *out, unsigned kind) {
  if (!reader->converters_open) cpp_setup_converters(reader);
  const charset_conv &conv = converter_of(reader, kind);
  std::size_t size = count > 0 && strings[0].length > 256 ? strings[0].length : 256;
  cpp_out_buffer buffer{static_cast<unsigned char *>(malloc_or_exit(size)), size, 0};
  for (std::size_t i = 0; i < count; ++i) {
    if (!decode_one(reader, conv, strings[i], &buffer)) {
      std::free(buffer.text);
      return false;
    }
  }
  // The terminator is as wide as the converter's unit, so a 32-bit literal ends in four zero bytes
  // with 8-bit chars.
  emit_numeric(reader, 0, conv.width, &buffer);
  out->length = buffer.len;
  out->text = static_cast<unsigned char *>(realloc_or_exit(buffer.text, buffer.len));
  return true;
}

// Decodes as a narrow string whatever kind is passed, with a UTF-8 to UTF-8 converter in place of
// the narrow one for the length of the call.
bool cpp_decode_string_untranslated(cpp_instance *reader, const cpp_string_value *strings, std::size_t count,
                                    byte_string *out, unsigned) {
  // The converters must be open before the swap, so that `saved` holds the real narrow converter
  // and the nested call does not set them up again.
  if (!reader->converters_open) cpp_setup_converters(reader);
  charset_conv saved = reader->converters.narrow_conv;
  charset_conv plain = open_converter(reader, "UTF-8", "UTF-8");
  plain.width = static_cast<uint32_t>(reader->settings.char_precision);
  reader->converters.narrow_conv = plain;
  bool ok = cpp_decode_string(reader, strings, count, out, tok_string);
  reader->converters.narrow_conv = saved;
  return ok;
}

uint64_t cpp_char_constant_value(cpp_instance *reader, const cpp_lexeme *token, unsigned *characters,
                                 bool *is_unsigned) {
  const cpp_settings &s = reader->settings;
  unsigned kind = base_kind(token->kind);
  const cpp_string_value &spelling = token->val.str;
  *characters = 0;
  *is_unsigned = false;
  // Lengths count the quotes: '' is 2 bytes and L'' is 3.
  if ((kind == tok_char && spelling.length == 2) || (kind != tok_char && spelling.length == 3)) {
    cpp_report(reader, diag_error, "empty character constant");
    return 0;
  }
  byte_string text;
  if (!cpp_decode_string(reader, &spelling, 1, &text, kind)) return 0;
  uint64_t unit_bits = s.char_precision;
  uint64_t value = 0;
  unsigned count;
  bool unsigned_result;
  uint64_t width;
  if (kind == tok_char) {
    // The terminating unit is not part of the constant.
    std::size_t n = text.length > 0 ? text.length - 1 : 0;
    uint64_t mask = width_mask(unit_bits);
    // Earlier characters end up in higher bits: with 8-bit chars 'ab' is 0x61 << 8 | 0x62, or
    // 0x6162.
    for (std::size_t i = 0; i < n; ++i) value = (unit_bits >= 64 ? 0 : value << unit_bits) | (text.text[i] & mask);
    std::size_t max = unit_bits != 0 ? s.int_precision / unit_bits : 1;
    // Only the count is cut here. The value is masked to the int width later, which keeps the last
    // characters: 'abcde' with a 32-bit int gives the value of 'bcde'.
    if (n > max) {
      cpp_report(reader, diag_warning, "character constant too long for its type");
      n = max;
    } else if (n > 1 && s.warn_multichar) {
      cpp_report_warning(reader, reason_multichar, "multi-character character constant");
    }
    count = static_cast<unsigned>(n);
    // Several characters make a signed value as wide as int, while a single one follows the
    // signedness of plain char.
    if (n > 1) {
      width = s.int_precision;
      unsigned_result = false;
    } else {
      width = unit_bits;
      unsigned_result = s.unsigned_char != 0;
    }
  } else {
    const charset_conv &conv = converter_of(reader, kind);
    std::size_t unit_bytes = unit_bits != 0 ? conv.width / unit_bits : 1;
    if (unit_bytes == 0) unit_bytes = 1;
    std::size_t units = text.length / unit_bytes;
    std::size_t used = units > 0 ? units - 1 : 0;  // before the terminating unit
    if (used > 1) cpp_report(reader, diag_warning, "character constant too long for its type");
    if (used > 0) {
      // When there are several units, the last one before the terminator gives the value.
      const unsigned char *unit = text.text + (used - 1) * unit_bytes;
      for (std::size_t i = 0; i < unit_bytes; ++i) {
        // Reads the unit from its most significant byte down, undoing the byte order emit_numeric
        // writes.
        std::size_t index = s.big_endian_units ? i : unit_bytes - 1 - i;
        value = (unit_bits >= 64 ? 0 : value << unit_bits) | unit[index];
      }
    }
    count = 1;
    width = conv.width;
    unsigned_result = kind == tok_char16 || kind == tok_char32 || s.unsigned_wchar;
  }
  std::free(text.text);
  value &= width_mask(width);
  // Extends the sign through all 64 bits: '\xff' with a signed 8-bit char becomes all ones, that
  // is -1.
  if (!unsigned_result && width > 0 && width < 64 && ((value >> (width - 1)) & 1) != 0) value |= ~width_mask(width);
  *characters = count;
  *is_unsigned = unsigned_result;
  return value;
}

// Extends a two-word number from bit precision - 1. Non-negative values are returned as they are,
// so bits above the precision must already be clear; at 128 bits there is nothing to extend.
expr_value cpp_sign_extend(expr_value number, std::size_t precision) {
  if (number.is_unsigned) return number;
  if (precision >= 1 && precision <= 64) {
    if (((number.low >> (precision - 1)) & 1) != 0) {
      number.high = ~uint64_t{0};
      // At 64 the low word is already full, and shifting by 64 would be undefined. At 32, a low
      // word of 0x80000000 becomes 0xFFFFFFFF80000000.
      if (precision < 64) number.low |= ~uint64_t{0} << precision;
    }
  } else if (precision >= 65 && precision <= 127) {
    // The sign bit lies in the high word: for precision 65 it is bit 0, and bits 1 and up are
    // filled.
    if (((number.high >> (precision - 65)) & 1) != 0) number.high |= ~uint64_t{0} << (precision - 64);
  }
  return number;
}
