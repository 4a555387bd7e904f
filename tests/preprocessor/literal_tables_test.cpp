// The identifier character table, the normalisation state, sign extension, and literal
// interpretation at every precision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lexer_fixture.h"
#include "preprocessor/cpp_literals.h"

namespace {

using lexertest::lexer_reader;

// Calls the preprocessor's character classification, normalisation tracking, sign extension and
// literal decoding directly, without running a whole source file. row_for serves the table tests:
// rows are ordered by last, so the first row whose last is not below the value covers it, and a
// value past the table falls on the final row. Tests that need a reader create their own
// lexer_reader and change its settings before cpp_setup_converters where literals are decoded.
// Decoded strings belong to the caller and are released with std::free.
const ident_char_row &row_for(uint32_t value) {
  for (std::size_t i = 0; i < ident_char_table_size; ++i)
    if (ident_char_table[i].last >= value) return ident_char_table[i];
  return ident_char_table[ident_char_table_size - 1];
}

TEST(IdentCharTable, GivenRowEnds) {
  // A row covers the values after the previous row's end up to its own, so the ends 169 and 170
  // give U+00AA (170) a row to itself.
  const uint16_t ends[] = {169, 170, 180, 181, 182, 183, 185, 186};
  ASSERT_GT(ident_char_table_size, 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(ident_char_table[i].last, ends[i]) << i;
  EXPECT_EQ(ident_char_table[ident_char_table_size - 1].last, 65535);
  // Finding a row by the first fitting end depends on strictly rising ends; a repeated or falling
  // one would leave a row that no value reaches.
  for (std::size_t i = 1; i < ident_char_table_size; ++i) ASSERT_LT(ident_char_table[i - 1].last, ident_char_table[i].last);
}

TEST(IdentCharTable, SampleCharacters) {
  struct sample {
    uint32_t value;
    uint8_t set;    // flags that must be set
    uint8_t clear;  // flags that must be clear
  };
  const sample samples[] = {
      {0x00E9, ident_char_c99 | ident_char_cxx | ident_char_nfc | ident_char_nfkc, ident_char_digit},
      {0x00AA, ident_char_c99 | ident_char_nfc, ident_char_nfkc},
      {0x00B7, ident_char_c99, ident_char_cxx},
      {0x00D7, 0, ident_char_c99 | ident_char_cxx},
      {0x0660, ident_char_c99 | ident_char_digit, ident_char_cxx},
      {0x094D, ident_char_c99, ident_char_cxx},
      {0x212B, ident_char_c99, ident_char_nfc},
      {0x09BE, ident_char_context, 0},
      {0x1161, ident_char_context, 0},
      {0x4E00, ident_char_c99 | ident_char_cxx | ident_char_nfkc, 0},
      {0xAC00, ident_char_c99 | ident_char_cxx, 0},
      {0xE000, 0, ident_char_c99 | ident_char_cxx},
  };
  for (const sample &s : samples) {
    const ident_char_row &row = row_for(s.value);
    // A zero in set makes this check hold for whatever flags the row has, so U+00D7 and U+E000
    // test just the clear side.
    EXPECT_EQ(row.flags & s.set, s.set) << std::hex << s.value;
    EXPECT_EQ(row.flags & s.clear, 0) << std::hex << s.value;
  }
  EXPECT_EQ(row_for(0x094D).combining_class, 9);
  EXPECT_EQ(row_for(0x0301).flags, 0);  // generic combining marks are no script's
}

TEST(NormState, ContextAndHangulRules) {
  lexer_reader r;
  struct sequence {
    uint32_t first, second;
    int level;
  };
  // U+1100 and U+1161 compose to a Hangul syllable, while U+1113 lies past the leading consonants
  // that compose. U+AC00 can still take a final consonant; U+AC01 already has one.
  const sequence sequences[] = {
      {0x09C7, 0x09BE, 3}, {0x0995, 0x09BE, 0}, {0x0BC6, 0x0BBE, 3}, {0x0D47, 0x0D3E, 3},
      {0x1100, 0x1161, 1}, {0x1113, 0x1161, 0}, {0xAC00, 0x11A8, 1}, {0xAC01, 0x11A8, 0},
  };
  for (const sequence &s : sequences) {
    // The level depends on what the first character left in state, so a new pair needs a zeroed
    // one.
    norm_state state{};
    ASSERT_NE(ucn_identifier_check(r.reader, s.first, &state), 0) << std::hex << s.first;
    ASSERT_NE(ucn_identifier_check(r.reader, s.second, &state), 0) << std::hex << s.second;
    EXPECT_EQ(state.level, s.level) << std::hex << s.first << " " << s.second;
  }
  norm_state state{};
  // One past the table's last end, 65535, so the character is refused.
  EXPECT_EQ(ucn_identifier_check(r.reader, 0x10000, &state), 0);
  EXPECT_EQ(ucn_identifier_check(r.reader, 0x0660, &state), 2);  // a digit under C99
  cpp_settings_of(r.reader)->pedantic = 1;
  // The switch to C++ comes after the digit check, which relies on C99 rules.
  cpp_settings_of(r.reader)->cplusplus = 1;
  EXPECT_EQ(ucn_identifier_check(r.reader, 0x00B7, &state), 0);  // not a C++ character
}

TEST(SignExtend, Precisions) {
  auto extend = [](uint64_t high, uint64_t low, std::size_t precision) {
    return cpp_sign_extend(expr_value{high, low, false, false}, precision);
  };
  // Bit 7 is the sign at precision 8, so bits 7 to 63 of low and the whole of high become ones.
  expr_value v = extend(0, 0x80, 8);
  EXPECT_EQ(v.low, ~uint64_t{0} << 7);
  EXPECT_EQ(v.high, ~uint64_t{0});
  // The sign is the top bit of low here: low stays as it is and just high is filled.
  v = extend(0, uint64_t{1} << 63, 64);
  EXPECT_EQ(v.low, uint64_t{1} << 63);
  EXPECT_EQ(v.high, ~uint64_t{0});
  v = extend(1, 0, 65);
  EXPECT_EQ(v.high, ~uint64_t{0});
  // Bit 126 is bit 62 of high, so one bit above it is filled and the 5 in low is untouched.
  v = extend(uint64_t{1} << 62, 5, 127);
  EXPECT_EQ(v.high, ~uint64_t{0} << 62);
  EXPECT_EQ(v.low, 5u);
  v = extend(7, 9, 128);
  EXPECT_EQ(v.high, 7u);
  v = extend(0, 0x7F, 8);
  EXPECT_EQ(v.high, 0u);
  // The third field, false in extend, is true here and stops the extension.
  expr_value u = cpp_sign_extend(expr_value{0, 0x80, true, false}, 8);
  EXPECT_EQ(u.low, 0x80u);
}

// Every literal form at every precision from 8 to 128: the shifts stay defined.
TEST(LiteralTables, EveryPrecision) {
  const char *literals[] = {"'ab'", "'\\377'", "L'ab'", "u'x'", "U'\\xffffffff'", "'\\x123456789'", "L'\\777'"};
  const char *strings[] = {"\"\\x100\"", "L\"\\x41\"", "\"a\\400\"", "u8\"\\u00e9\""};
  for (unsigned precision = 8; precision <= 128; precision += 8) {
    for (unsigned wide : {8u, 16u, 32u, precision}) {
      lexer_reader r;
      cpp_settings *s = cpp_settings_of(r.reader);
      s->char_precision = precision;
      s->int_precision = precision * 2;
      // The wide precision is raised to at least the narrow one: at precision 24, a wide of 8
      // becomes 24 while 32 stays.
      s->wchar_precision = wide < precision ? precision : wide;
      s->precision = precision;
      cpp_setup_converters(r.reader);
      for (const char *literal : literals) {
        cpp_lexeme token{};
        std::string text = literal;
        token.kind = text[0] == 'L' ? tok_wchar : text[0] == 'u' ? tok_char16 : text[0] == 'U' ? tok_char32 : tok_char;
        token.val.str = {static_cast<uint32_t>(text.size()), reinterpret_cast<const unsigned char *>(literal)};
        unsigned characters;
        bool is_unsigned;
        cpp_char_constant_value(r.reader, &token, &characters, &is_unsigned);
      }
      for (const char *literal : strings) {
        cpp_string_value spelling{static_cast<uint32_t>(std::strlen(literal)),
                                  reinterpret_cast<const unsigned char *>(literal)};
        byte_string out{};
        unsigned kind = literal[0] == 'L' ? tok_wstring : literal[0] == 'u' ? tok_utf8string : tok_string;
        // Decoding may fail at some precisions, and out.text is freed just when it succeeded.
        if (cpp_decode_string(r.reader, &spelling, 1, &out, kind)) std::free(out.text);
      }
    }
  }
}

TEST(LiteralTables, UntranslatedAndConcatenated) {
  lexer_reader r;
  cpp_settings_of(r.reader)->narrow_charset = "ISO-8859-1";
  cpp_setup_converters(r.reader);
  cpp_string_value parts[] = {{4, reinterpret_cast<const unsigned char *>("\"\xC3\xA9\"")},
                              {5, reinterpret_cast<const unsigned char *>("\"x\\n\"")}};
  byte_string out{};
  ASSERT_TRUE(cpp_decode_string(r.reader, parts, 2, &out, tok_string));
  // The length counts the closing NUL, so four bytes come out: E9, x, newline, NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.text), out.length), std::string("\xE9x\n", 3) + '\0');
  std::free(out.text);
  // A count of 1 leaves out the second part, and the two UTF-8 bytes stay despite the Latin-1
  // setting.
  ASSERT_TRUE(cpp_decode_string_untranslated(r.reader, parts, 1, &out, tok_string));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.text), out.length), std::string("\xC3\xA9", 2) + '\0');
  std::free(out.text);
  // The length 17 is 1 for the letter, 6 for the short escape and 10 for the long one.
  cpp_ident *node = identifier_to_utf8(r.reader, reinterpret_cast<const unsigned char *>("a\\u00e9\\U00000024"), 17);
  EXPECT_STREQ(reinterpret_cast<const char *>(node->text), "a\xC3\xA9$");
}

}  // namespace
