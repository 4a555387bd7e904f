// Classifying preprocessing numbers and interpreting integer constants.
#include <cctype>

#include "preprocessor/cpp_expr.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_macros.h"

namespace {

// Sorts preprocessing numbers into kinds and turns integer spellings into values. cpp_number_kind
// finds the radix, scans the digits and hands the remainder to the floating or integer classifier,
// which reads the suffix, reports problems and returns kind bits or num_invalid. cpp_number_value
// then reads the same token using those bits, so it relies on a classification that succeeded as
// an integer. The remaining functions pair plain string and character token kinds with their
// user-defined forms and find where a literal's suffix begins.
int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Decimal digits pass under every radix, so 09 and 0b12 are scanned whole and the caller can judge
// the largest digit afterwards, once it knows whether the number is floating.
bool is_radix_digit(unsigned char c, unsigned radix) {
  return std::isdigit(c) != 0 || (radix == 16 && std::isxdigit(c) != 0);
}

uint32_t radix_bit(unsigned radix) {
  switch (radix) {
    case 16: return num_hex;
    case 8: return num_octal;
    case 2: return num_binary;
    default: return num_decimal;
  }
}

// Fixed-point suffixes: [u](h|l|ll|LL)?(k|r), case free but for the two letters of ll.
uint32_t fixed_point_suffix(const unsigned char *s, std::size_t length) {
  // The caller guarantees a final k or r, so length is at least 1 and only the letters before it
  // remain to be parsed: ulk gives num_accum, num_unsigned and num_medium, while lLk gives 0.
  uint32_t result = (s[length - 1] == 'k' || s[length - 1] == 'K') ? num_accum : num_fract;
  std::size_t i = 0, end = length - 1;
  if (i < end && (s[i] == 'u' || s[i] == 'U')) { result |= num_unsigned; ++i; }
  if (i == end) return result | num_default;
  if (end - i == 1 && (s[i] == 'h' || s[i] == 'H')) return result | num_small;
  if (end - i == 1 && (s[i] == 'l' || s[i] == 'L')) return result | num_medium;
  if (end - i == 2 && (s[i] == 'l' || s[i] == 'L') && s[i + 1] == s[i]) return result | num_large;
  return 0;
}

}  // namespace

// Returns 0 for a suffix that is not accepted; an empty suffix yields num_default.
uint32_t cpp_float_suffix_kind(cpp_instance *reader, const unsigned char *s, std::size_t length) {
  const cpp_settings &settings = reader->settings;
  if (length == 2 && (s[0] == 'd' || s[0] == 'D')) {
    unsigned char second = s[1];
    bool lower = s[0] == 'd';
    unsigned char folded = static_cast<unsigned char>(std::tolower(second));
    if (folded == 'f' || folded == 'd' || folded == 'l') {
      // Both letters must share a case: df and DF pass, dF does not. A d with another partner,
      // such as di, goes on to the letter count below.
      if ((std::islower(second) != 0) != lower) return 0;
      uint32_t width = folded == 'f' ? num_small : folded == 'd' ? num_medium : num_large;
      return num_decimal_float | width;
    }
  }
  if (settings.ext_numeric_literals && length > 0 &&
      (s[length - 1] == 'k' || s[length - 1] == 'K' || s[length - 1] == 'r' || s[length - 1] == 'R'))
    return fixed_point_suffix(s, length);
  unsigned f = 0, d = 0, l = 0, w = 0, q = 0, imaginary = 0;
  for (std::size_t i = 0; i < length; ++i) {
    switch (s[i]) {
      case 'f': case 'F': ++f; break;
      case 'd': case 'D': ++d; break;
      case 'l': case 'L': ++l; break;
      case 'w': case 'W': ++w; break;
      case 'q': case 'Q': ++q; break;
      case 'i': case 'I': case 'j': case 'J': ++imaginary; break;
      default: return 0;
    }
  }
  // Only the counts matter, so order is free: fi and if both mean an imaginary num_small, but fl
  // is rejected for naming two widths.
  if (f + d + l + w + q > 1 || imaginary > 1) return 0;
  if ((imaginary != 0 || w != 0 || q != 0) && !settings.ext_numeric_literals) return 0;
  uint32_t result = imaginary != 0 ? num_imaginary : 0;
  if (f != 0) return result | num_small;
  if (d != 0) return result | num_medium;
  if (l != 0) return result | num_large;
  if (w != 0) return result | num_width_w;
  if (q != 0) return result | num_width_q;
  return result | num_default;
}

uint32_t cpp_int_suffix_kind(cpp_instance *reader, const unsigned char *s, std::size_t length) {
  unsigned u = 0, l = 0, imaginary = 0;
  for (std::size_t i = length; i-- > 0;) {
    switch (s[i]) {
      case 'u': case 'U': ++u; break;
      case 'i': case 'I': case 'j': case 'J': ++imaginary; break;
      case 'l': case 'L':
        // Scanning from the end lets the second l compare itself with its right neighbour, which
        // is in bounds because the first l lies there or further on. This rejects both lL and lul,
        // while ull passes as unsigned num_large.
        if (++l == 2 && s[i] != s[i + 1]) return 0;
        break;
      default: return 0;
    }
  }
  if (l > 2 || u > 1 || imaginary > 1) return 0;
  if (imaginary != 0 && !reader->settings.ext_numeric_literals) return 0;
  uint32_t result = (imaginary != 0 ? num_imaginary : 0) | (u != 0 ? num_unsigned : 0);
  return result | (l == 0 ? num_small : l == 1 ? num_medium : num_large);
}

namespace {

struct number_scan {
  cpp_instance *reader;
  const unsigned char *text;
  std::size_t length;
  lmap_location loc;
};

int suffix_length(const unsigned char *from, const unsigned char *end) { return static_cast<int>(end - from); }

bool traditional_suffix_warning(cpp_instance *reader) {
  return reader->settings.warn_traditional && !cpp_in_system_macro(reader);
}

// p stands on the exponent letter when after_exponent is set, otherwise on the first character of
// the suffix. The caller has already turned an octal-looking number into decimal, so radix is 2,
// 10 or 16.
uint32_t classify_float(number_scan &n, unsigned radix, bool seen_digit, bool after_exponent,
                        const unsigned char *p, const unsigned char **suffix_out) {
  cpp_instance *reader = n.reader;
  const cpp_settings &s = reader->settings;
  const unsigned char *end = n.text + n.length;
  if (radix == 2) {
    cpp_report_at(reader, diag_error, n.loc, 0, "invalid prefix \"0b\" for floating constant");
    return num_invalid;
  }
  // Reachable with 0x.p1, since a point right after the prefix is enough to select radix 16.
  if (radix == 16 && !seen_digit) {
    cpp_report_at(reader, diag_error, n.loc, 0, "no digits in hexadecimal floating constant");
    return num_invalid;
  }
  if (radix == 16 && s.pedantic && !s.c99)
    cpp_report_pedantic_at(reader, reason_none, n.loc, 0, "use of C99 hexadecimal floating constant");
  if (after_exponent) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || std::isdigit(*p) == 0) {
      cpp_report_at(reader, diag_error, n.loc, 0, "exponent has no digits");
      return num_invalid;
    }
    while (p < end && std::isdigit(*p) != 0) ++p;
  } else if (radix == 16) {
    cpp_report_at(reader, diag_error, n.loc, 0, "hexadecimal floating constants require an exponent");
    return num_invalid;
  }
  uint32_t result = cpp_float_suffix_kind(reader, p, static_cast<std::size_t>(end - p));
  if (result == 0) {
    if (!s.user_literals) {
      cpp_report_at(reader, diag_error, n.loc, 0, "invalid suffix \"%.*s\" on floating constant",
                    suffix_length(p, end), p);
      return num_invalid;
    }
    *suffix_out = p;
    result = num_large | num_userdef;
  }
  if (p != end && traditional_suffix_warning(reader))
    cpp_report_warning_at(reader, reason_traditional, n.loc, 0, "traditional C rejects the \"%.*s\" suffix",
                          suffix_length(p, end), p);
  // Equality with num_medium picks out a lone d or D; dd and di carry further bits.
  if (result == num_medium && s.pedantic)
    cpp_report_pedantic_at(reader, reason_none, n.loc, 0, "suffix for double constant is a VORC extension");
  if ((result & num_decimal_float) != 0 && radix != 10) {
    cpp_report_at(reader, diag_error, n.loc, 0, "invalid suffix \"%.*s\" with hexadecimal floating constant",
                  suffix_length(p, end), p);
    return num_invalid;
  }
  if ((result & (num_fract | num_accum)) != 0 && s.pedantic)
    cpp_report_pedantic_at(reader, reason_none, n.loc, 0, "fixed-point constants are a VORC extension");
  if ((result & num_decimal_float) != 0 && s.pedantic)
    cpp_report_pedantic_at(reader, reason_none, n.loc, 0, "decimal float constants are a VORC extension");
  return result | num_floating;
}

uint32_t classify_integer(number_scan &n, const unsigned char *p, const unsigned char **suffix_out) {
  cpp_instance *reader = n.reader;
  const cpp_settings &s = reader->settings;
  const unsigned char *end = n.text + n.length;
  uint32_t result = cpp_int_suffix_kind(reader, p, static_cast<std::size_t>(end - p));
  if (result == 0) {
    if (!s.user_literals) {
      cpp_report_at(reader, diag_error, n.loc, 0, "invalid suffix \"%.*s\" on integer constant",
                    suffix_length(p, end), p);
      return num_invalid;
    }
    *suffix_out = p;
    result = num_unsigned | num_large | num_userdef;
  }
  bool large = (result & num_width) == num_large;
  if (traditional_suffix_warning(reader)) {
    bool long_long = large && s.warn_long_long;
    // A lone l draws no warning here; u and i do, and ll does when long long warnings are on.
    if ((result & (num_unsigned | num_imaginary)) != 0 || long_long)
      cpp_report_warning_at(reader, long_long ? reason_long_long : reason_traditional, n.loc, 0,
                            "traditional C rejects the \"%.*s\" suffix", suffix_length(p, end), p);
  }
  if (large && s.warn_long_long) {
    const char *text = s.cplusplus ? "use of C++0x long long integer constant" : "use of C99 long long integer constant";
    if (s.c99)
      cpp_report_warning_at(reader, reason_long_long, n.loc, 0, "%s", text);
    else
      cpp_report_pedantic_at(reader, reason_long_long, n.loc, 0, "%s", text);
  }
  return result | num_integer;
}

}  // namespace

uint32_t cpp_number_kind(cpp_instance *reader, const cpp_lexeme *token, const unsigned char **suffix,
                         lmap_location location) {
  // Cleared up front, so a non-null result marks a user-defined suffix.
  if (suffix != nullptr) *suffix = nullptr;
  const unsigned char *unused_suffix = nullptr;
  const unsigned char **suffix_out = suffix != nullptr ? suffix : &unused_suffix;
  number_scan n{reader, token->val.str.text, token->val.str.length, location};
  const cpp_settings &s = reader->settings;
  if (n.length == 1) return num_integer | num_small | num_decimal;
  const unsigned char *p = n.text, *end = n.text + n.length;
  unsigned radix = 10;
  if (*p == '0') {
    radix = 8;
    ++p;
    // The prefix counts only if something usable follows it. For 0x alone the radix stays 8, the
    // scan stops at x, and x is then treated as the suffix.
    if (p + 1 < end && (*p == 'x' || *p == 'X') && (p[1] == '.' || std::isxdigit(p[1]) != 0)) {
      radix = 16;
      ++p;
    } else if (p + 1 < end && (*p == 'b' || *p == 'B') && (p[1] == '0' || p[1] == '1')) {
      radix = 2;
      ++p;
    }
  }
  bool seen_digit = false, after_point = false, after_exponent = false;
  int largest = 0;
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (is_radix_digit(c, radix)) {
      seen_digit = true;
      if (digit_value(c) > largest) largest = digit_value(c);
    } else if (c == '.') {
      if (after_point) {
        cpp_report_at(reader, diag_error, location, 0, "too many decimal points in number");
        return num_invalid;
      }
      after_point = true;
    } else if ((radix <= 10 && (c == 'e' || c == 'E')) || (radix == 16 && (c == 'p' || c == 'P'))) {
      // p stays on the exponent letter for classify_float. In hex, e is a digit, so only p can
      // introduce the exponent.
      after_exponent = true;
      break;
    } else {
      break;
    }
  }
  uint32_t result;
  // Fixed-point constants need no point or exponent, so 1k must be caught before the integer path.
  // Other answers are dropped: 1f yields num_small here but still goes to classify_integer, which
  // does not accept f.
  if (radix != 16 && !after_point && !after_exponent) {
    uint32_t fixed = cpp_float_suffix_kind(reader, p, static_cast<std::size_t>(end - p));
    if ((fixed & (num_fract | num_accum)) != 0) {
      if (radix == 8) radix = 10;
      if (s.pedantic)
        cpp_report_pedantic_at(reader, reason_none, location, 0, "fixed-point constants are a VORC extension");
      result = fixed | num_floating;
      goto finish;
    }
  }
  // A leading zero does not make a floating constant octal. This has to precede the digit check:
  // 09.5 becomes decimal and passes it, while 09 stays octal and fails because 9 >= 8.
  if ((after_point || after_exponent) && radix == 8) radix = 10;
  if (largest >= static_cast<int>(radix)) {
    cpp_report_at(reader, diag_error, location, 0,
                  radix == 2 ? "invalid digit \"%c\" in binary constant" : "invalid digit \"%c\" in octal constant",
                  '0' + largest);
    return num_invalid;
  }
  if (after_point || after_exponent)
    result = classify_float(n, radix, seen_digit, after_exponent, p, suffix_out);
  else
    result = classify_integer(n, p, suffix_out);
  if (result == num_invalid) return num_invalid;
finish:
  if (s.pedantic && (result & num_imaginary) != 0)
    cpp_report_pedantic_at(reader, reason_none, location, 0, "imaginary constants are a VORC extension");
  if (s.pedantic && radix == 2)
    cpp_report_pedantic_at(reader, reason_none, location, 0, "binary constants are a VORC extension");
  return result | radix_bit(radix);
}

// kind must come from a successful cpp_number_kind on this token. The digit loop stops at the
// suffix by itself, so 0u skips its zero, finds no digits and yields 0.
expr_value cpp_number_value(cpp_instance *reader, const cpp_lexeme *token, uint32_t kind) {
  const std::size_t precision = reader->settings.precision;
  const unsigned char *p = token->val.str.text, *end = p + token->val.str.length;
  expr_value result{0, 0, (kind & num_unsigned) != 0, false};
  if (token->val.str.length == 1) {
    result.low = static_cast<uint64_t>(*p - '0');
    return result;
  }
  // step is the shift per digit; for base 10 it gives times 8, and the missing times 2 is added
  // separately.
  unsigned base = 10, step = 3;
  switch (kind & num_radix) {
    case num_octal: base = 8; p += 1; break;
    case num_hex: base = 16; step = 4; p += 2; break;
    case num_binary: base = 2; step = 1; p += 2; break;
    default: break;
  }
  const uint64_t largest = precision >= 64 ? ~uint64_t{0} : (uint64_t{1} << precision) - 1;
  // Below limit, one more digit of any value still fits in largest. With precision 8 and base 10,
  // (255 - 9) / 10 + 1 = 25: 24 can grow to 249 at most, whereas 25 might reach 259.
  const uint64_t limit = largest >= base - 1 ? (largest - (base - 1)) / base + 1 : 0;
  bool overflow = false, wide = false;
  for (; p < end && is_radix_digit(*p, base); ++p) {
    uint64_t digit = static_cast<uint64_t>(digit_value(*p));
    if (!wide && result.low < limit) {
      result.low = result.low * base + digit;
      continue;
    }
    // Once both words are in use, low alone may fall below limit again, and the short path would
    // ignore high, so the switch is permanent.
    wide = true;
    expr_value before = result;
    expr_value shifted = result;
    if ((shifted.high >> (64 - step)) != 0) overflow = true;
    shifted.high = (shifted.high << step) | (shifted.low >> (64 - step));
    shifted.low <<= step;
    if (base == 10) {
      if ((before.high >> 63) != 0) overflow = true;
      expr_value twice = before;
      twice.high = (twice.high << 1) | (twice.low >> 63);
      twice.low <<= 1;
      uint64_t low = shifted.low + twice.low;
      // An unsigned sum has wrapped exactly when it is smaller than an operand. The two high-word
      // tests below cover the addition and the carry separately.
      uint64_t carry = low < shifted.low ? 1 : 0;
      uint64_t high = shifted.high + twice.high;
      if (high < shifted.high) overflow = true;
      if (high + carry < high) overflow = true;
      shifted.low = low;
      shifted.high = high + carry;
    }
    uint64_t low = shifted.low + digit;
    if (low < shifted.low) {
      if (shifted.high + 1 == 0) overflow = true;
      ++shifted.high;
    }
    shifted.low = low;
    expr_value trimmed = num_trim(shifted, precision);
    // A value that num_trim changes did not fit the precision. With precision 8, the digits of 256
    // build 2, 25 and then 25 * 8 + 25 * 2 + 6 = 256, one more than 8 bits can hold.
    if (!num_equal(trimmed, shifted)) overflow = true;
    result.high = trimmed.high;
    result.low = trimmed.low;
  }
  // User-defined literals skip the overflow report; classify_integer already marked them unsigned,
  // so the next branch leaves them alone too.
  if (overflow && (kind & num_userdef) == 0) {
    cpp_report_pedantic(reader, reason_none, "integer constant is too large for its type");
  } else if (!result.is_unsigned && !(reader->settings.traditional && reader->lex.in_directive) &&
             !num_positive(result, precision)) {
    // Hex, octal and binary constants turn unsigned silently, since C lets those forms take an
    // unsigned type without a suffix.
    if (base == 10) {
      if (reader->settings.c99)
        cpp_report_pedantic(reader, reason_none, "integer constant is so large that it is unsigned");
      else
        cpp_report_warning(reader, reason_none, "integer constant is so large that it is unsigned");
    }
    result.is_unsigned = true;
  }
  return result;
}

// Returns kind unchanged when it is not a user-defined one, and is_userdef_string depends on that.
// userdef_string_kind is the inverse, so a new string kind needs a case in both switches.
unsigned userdef_string_plain(unsigned kind) {
  switch (kind) {
    case tok_string_userdef: return tok_string;
    case tok_wstring_userdef: return tok_wstring;
    case tok_string16_userdef: return tok_string16;
    case tok_string32_userdef: return tok_string32;
    case tok_utf8string_userdef: return tok_utf8string;
    default: return kind;
  }
}

// The same contract for characters, paired with userdef_char_kind and used by is_userdef_char.
unsigned userdef_char_plain(unsigned kind) {
  switch (kind) {
    case tok_char_userdef: return tok_char;
    case tok_wchar_userdef: return tok_wchar;
    case tok_char16_userdef: return tok_char16;
    case tok_char32_userdef: return tok_char32;
    default: return kind;
  }
}

unsigned userdef_string_kind(unsigned kind) {
  switch (kind) {
    case tok_string: return tok_string_userdef;
    case tok_wstring: return tok_wstring_userdef;
    case tok_string16: return tok_string16_userdef;
    case tok_string32: return tok_string32_userdef;
    case tok_utf8string: return tok_utf8string_userdef;
    default: return kind;
  }
}

unsigned userdef_char_kind(unsigned kind) {
  switch (kind) {
    case tok_char: return tok_char_userdef;
    case tok_wchar: return tok_wchar_userdef;
    case tok_char16: return tok_char16_userdef;
    case tok_char32: return tok_char32_userdef;
    default: return kind;
  }
}

bool is_userdef_string(unsigned kind) { return userdef_string_plain(kind) != kind; }
bool is_userdef_char(unsigned kind) { return userdef_char_plain(kind) != kind; }

// Works from the quotes alone: the first quote of either sort passes over an encoding prefix and
// fixes the opener, and the last matching one closes the literal. For u8"a'b"_x the result points
// at _x. Without a quote, as in a number, or without a suffix, it points at the end of the
// spelling.
const unsigned char *userdef_suffix_of(const cpp_lexeme *token) {
  const unsigned char *text = token->val.str.text, *end = text + token->val.str.length;
  if (text == end) return text;
  const unsigned char *quote = text;
  while (quote < end && *quote != '\'' && *quote != '"') ++quote;
  if (quote == end) return end;
  unsigned char opener = *quote;
  const unsigned char *last = end;
  // Searching backwards copes with quotes inside the literal, since a suffix is an identifier and
  // cannot contain one.
  while (last-- > text)
    if (*last == opener) return last + 1;
  return end;
}
