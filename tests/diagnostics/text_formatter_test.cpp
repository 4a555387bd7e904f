// The formatter's directives, limits, wrapping, prefixes and escapes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "vorc/diagnostics/diagnostics.h"

namespace {

// Formats with a fresh formatter (no prefix, given limit) and returns the text.
std::string format_text(int limit, const char *format, ...) {
  text_formatter f;
  formatter_construct(&f, nullptr, limit);
  va_list args;
  va_start(args, format);
  // The record holds a pointer to args, so va_end has to wait until the formatting is done. ENOENT
  // is the saved error number that %m prints, whatever errno holds at that moment.
  formatter_text_record record{format, &args, ENOENT, nullptr, nullptr};
  // Formatting takes two steps: this call works through the directives, and
  // pp_base_output_formatted_text then brings the result into the text that is read back below.
  pp_base_format(&f, &record);
  pp_base_output_formatted_text(&f);
  va_end(args);
  return formatter_text(&f);
}

// Each row wraps its call in a function, because the arguments differ in number and type from row
// to row. Nothing is formatted until the test calls run.
struct format_case {
  const char *name;
  std::function<std::string()> run;
  std::string expected;
};

// In NumberedStar, "%2$.*1$s" takes the precision 2 from argument 1 and the string from argument
// 2, so "xyz" gives "xy". In Wrap, "aaaa bbbb cccc dddd " fills the 20 columns exactly, and the
// second of the two blanks is dropped at the break. %wx writes 255 as 0xff, while %lx writes 16 as
// a bare 10.
const format_case format_cases[] = {
    {"Plain", [] { return format_text(0, "%d apples, %s", 3, "red"); }, "3 apples, red"},
    {"Numbered", [] { return format_text(0, "%2$s %1$s", "a", "b"); }, "b a"},
    {"StarPrecision", [] { return format_text(0, "%.*s", 3, "abcdef"); }, "abc"},
    {"DigitPrecision", [] { return format_text(0, "%.2s|", "abcdef"); }, "ab|"},
    {"NumberedStar", [] { return format_text(0, "%2$.*1$s", 2, "xyz"); }, "xy"},
    {"Quoted", [] { return format_text(0, "%qs", "x"); }, "'x'"},
    {"Quotes", [] { return format_text(0, "%<a%> %'"); }, "'a' '"},
    {"Percent", [] { return format_text(0, "100%%"); }, "100%"},
    {"SavedErrno", [] { return format_text(0, "%m"); }, std::strerror(ENOENT)},
    {"LongLong", [] { return format_text(0, "%lld", -5000000000LL); }, "-5000000000"},
    {"Wide", [] { return format_text(0, "%wx", 255UL); }, "0xff"},
    {"LongHex", [] { return format_text(0, "%lx %llx", 16UL, 17ULL); }, "10 11"},
    {"Unsigned", [] { return format_text(0, "%u %o %c", 7u, 8u, 'z'); }, "7 10 z"},
    {"Wrap", [] { return format_text(20, "%s", "aaaa bbbb cccc dddd  eeee ffff"); },
     "aaaa bbbb cccc dddd \neeee ffff"},
};

class TextFormatterCases : public testing::TestWithParam<format_case> {};

TEST_P(TextFormatterCases, Formats) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

// The row's name becomes part of the test name, so googletest needs it to be unique in the table
// and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(TextFormatter, TextFormatterCases, testing::ValuesIn(format_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Malformed formats and breached limits end the process as internal errors.
struct bad_format_case {
  const char *name;
  // The returned text is thrown away, since the call is expected to end the process before it
  // returns.
  std::function<void()> run;
};

// ArgumentGap uses argument 2 while nothing uses argument 1. StarNotBeforeString takes its
// precision from argument 1 but its string from argument 3, where the valid form has the string
// directly after the precision.
const bad_format_case bad_formats[] = {
    {"MixedNumbering", [] { format_text(0, "%1$s %s", "a", "b"); }},
    {"TrailingPercent", [] { format_text(0, "abc%"); }},
    {"ArgumentAbove30", [] { format_text(0, "%31$d", 1); }},
    {"ArgumentTwice", [] { format_text(0, "%1$d %1$d", 1); }},
    {"ArgumentGap", [] { format_text(0, "%2$d", 1, 2); }},
    {"DigitsWithoutDollar", [] { format_text(0, "%5d", 1); }},
    {"MalformedPrecision", [] { format_text(0, "%.5d", 1); }},
    {"StarNotBeforeString", [] { format_text(0, "%3$.*1$s", 1, 2, "x"); }},
    {"RepeatedModifier", [] { format_text(0, "%qqs", "x"); }},
    {"ThreeLongs", [] { format_text(0, "%llld", 1LL); }},
    {"WideAndLong", [] { format_text(0, "%wld", 1L); }},
    {"UnknownLetter", [] { format_text(0, "%K", 1); }},
    {"TooManyPieces", [] {
       // Thirty-one repeats of "x%d" give 31 pieces of plain text and 31 directives. The call
       // passes 31 integers to match, so the number of pieces is the only thing wrong with it.
       std::string many;
       for (int i = 0; i < 31; ++i) many += "x%d";
       format_text(0, many.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
     }},
};

class TextFormatterFaults : public testing::TestWithParam<bad_format_case> {};

TEST_P(TextFormatterFaults, AreInternalErrors) {
  // EXPECT_EXIT runs the statement in a child process, so the exit with code 4 does not stop the
  // other tests. The pattern ends after "at ", which leaves the source position free to change,
  // but the fault must be raised in pp_base_format itself.
  EXPECT_EXIT(GetParam().run(), testing::ExitedWithCode(4), "internal compiler error: in pp_base_format, at ");
}

INSTANTIATE_TEST_SUITE_P(TextFormatter, TextFormatterFaults, testing::ValuesIn(bad_formats),
                         [](const auto &info) { return std::string(info.param.name); });

std::string put_lines(int rule, const char *prefix) {
  text_formatter f;
  formatter_construct(&f, nullptr, 0);
  f.prefix_rule = rule;
  // The prefix is handed over as a heap copy, which this function does not free itself. It must
  // stay set until the second line is written, because the rules differ in what they put before
  // that line.
  formatter_set_prefix(&f, strdup(prefix));
  formatter_put_text(&f, "one");
  formatter_newline(&f);
  formatter_put_text(&f, "two");
  std::string text = formatter_text(&f);
  // The text has already been copied into a std::string, so dropping the prefix cannot change the
  // result.
  formatter_drop_prefix(&f);
  return text;
}

TEST(TextFormatter, PrefixRules) {
  // Under PREFIX_ONCE later lines are indented by the width of the prefix: "p: " has three
  // characters, so "two" follows three blanks.
  EXPECT_EQ(put_lines(PREFIX_ONCE, "p: "), "p: one\n   two");
  EXPECT_EQ(put_lines(PREFIX_NEVER, "p: "), "one\ntwo");
  EXPECT_EQ(put_lines(PREFIX_EVERY_LINE, "p: "), "p: one\np: two");
}

TEST(TextFormatter, WrapDropsLeadingBlankOfNewLine) {
  // 30 characters at a limit of 20: no line longer than 20, none starting blank.
  std::string text = format_text(20, "%s", "the cat sat on a mat by a door");
  ASSERT_EQ(std::strlen("the cat sat on a mat by a door"), 30u);
  // "the cat sat on a " takes 17 columns. The word "mat" would bring the line to 20 and is moved
  // down, so a word has to end before the limit to stay, though a blank may fill the last column.
  EXPECT_EQ(text, "the cat sat on a \nmat by a door");
  // The first line with its blank is 9 + 1 + 9 + 1 = 20 characters long. The second blank would
  // start the new line and is dropped.
  std::string blank_at_edge = format_text(20, "%s", "aaaaaaaaa bbbbbbbbb  cc");
  EXPECT_EQ(blank_at_edge, "aaaaaaaaa bbbbbbbbb \ncc");
}

TEST(TextFormatter, GraphLabelEscapes) {
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *stream = open_memstream(&buffer, &size);
  text_formatter f;
  formatter_construct(&f, nullptr, 0);
  // Sending the output to a memory stream lets the test compare the exact bytes written.
  f.output.stream = stream;
  formatter_put_text(&f, "a b\"<>{}|\nz");
  formatter_write_graph_label(&f, true);
  // The first write must have emptied the formatter, since the expected output ends in a single
  // "|" after the "z". Without escaping that bar goes out as it is.
  formatter_put_text(&f, "|");
  formatter_write_graph_label(&f, false);
  // open_memstream promises valid values in buffer and size only after a flush or close, so the
  // stream is closed before they are read. The buffer is then the caller's to free.
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, size), "a\\ b\\\"\\<\\>\\{\\}\\|\\l\\\nz|");
  std::free(buffer);
}

// A sequence that is not valid UTF-8 returns 0 and sets the code to 0xFFFFFFFF. The rows cover an
// overlong zero (C0 80), a surrogate (ED A0 80), a sequence cut short (C3) and a continuation byte
// with no start (80). For a valid one, E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
TEST(TextFormatter, Utf8Decoding) {
  struct row {
    std::string bytes;
    int used;
    uint32_t code;
  };
  const row rows[] = {
      {"\xC3\xA9", 2, 0xE9},       {"A", 1, 'A'},         {"\xC0\x80", 0, 0xFFFFFFFF},
      {"\xED\xA0\x80", 0, 0xFFFFFFFF}, {"\xE2\x82\xAC", 3, 0x20AC}, {"\xC3", 0, 0xFFFFFFFF},
      {"\x80", 0, 0xFFFFFFFF},    {"\xF0\x9F\x98\x80", 4, 0x1F600},
  };
  for (const row &r : rows) {
    uint32_t code = 0;
    EXPECT_EQ(decode_utf8_char(reinterpret_cast<const unsigned char *>(r.bytes.data()), r.bytes.size(), &code),
              r.used)
        << r.bytes;
    EXPECT_EQ(code, r.code) << r.bytes;
  }
  // An empty input is treated as a caller's mistake and ends the process; it does not return 0 as
  // bad bytes do.
  EXPECT_EXIT(decode_utf8_char(reinterpret_cast<const unsigned char *>("x"), 0, nullptr),
              testing::ExitedWithCode(4), "in decode_utf8_char");
}

// The printable form, the new text released when one was made.
std::string for_locale(const char *text) {
  const char *shown = identifier_for_locale(text);
  std::string result = shown;
  // Comparing pointers, not text, tells whether a new string was made. Freeing without this test
  // would release the caller's own string.
  if (shown != text) std::free(const_cast<char *>(shown));
  return result;
}

TEST(TextFormatter, IdentifierForLocale) {
  EXPECT_EQ(for_locale("a\x01"), "a\\001");
  // Bytes that do not form valid UTF-8 are written one by one in octal: 0xC0 is 300 and 0x80 is
  // 200. A valid sequence is decoded first, so C3 A9 becomes the single code e9.
  EXPECT_EQ(for_locale("ab\xC0\x80"), "ab\\300\\200");
  EXPECT_EQ(for_locale("caf\xC3\xA9"), "caf\\U000000e9");
  const char *plain = "plain";
  // Both sides are char pointers, so this checks that text needing no change is returned as the
  // same pointer, without a copy.
  EXPECT_EQ(identifier_for_locale(plain), plain);
}

}  // namespace
