/*
 * Checks how text is converted between character sets: the built-in UTF conversions, those handed
 * to iconv, the converters that a reader sets up from its settings, and the decoding of whole
 * input files. The fixture creates a reader and routes its diagnostics into a shared list, which
 * is emptied for each test so that messages can be counted. Settings have to be changed before the
 * converters are set up, as they are consulted at that point. Output buffers are allocated by the
 * conversion and freed by the test.
 */
#include "preprocessor/cpp_charset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "preprocessor/cpp_reader.h"

namespace {

std::vector<std::string> reports;

// Stores the level and the formatted text as one string, such as "3 failure to convert ...", so
// one comparison covers both. The argument list is copied because formatting consumes it and the
// caller still owns the original. Text beyond 255 characters is cut.
bool record_report(cpp_instance *, int level, int, lmap_location, unsigned, const char *format,
                   va_list *arguments) {
  char text[256];
  va_list copy;
  va_copy(copy, *arguments);
  std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  reports.push_back(std::to_string(level) + " " + text);
  return true;
}

struct charset_fixture : ::testing::Test {
  cpp_instance *reader = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
  charset_fixture() {
    // The list outlives the fixture, so messages of an earlier test have to be dropped here.
    reports.clear();
    cpp_hooks_of(reader)->error = record_report;
  }
  ~charset_fixture() override { cpp_free_instance(reader); }

  // Converts with a fresh converter; "" and errno set on failure.
  std::string convert(const char *to, const char *from, const std::string &input, int *error = nullptr) {
    charset_conv converter = open_converter(reader, to, from);
    cpp_out_buffer out{nullptr, 0, 0};
    errno = 0;
    bool ok = converter.convert(converter.descriptor, reinterpret_cast<const unsigned char *>(input.data()),
                                input.size(), &out);
    // errno is saved before the calls to free and iconv_close, which could change it.
    if (error) *error = ok ? 0 : errno;
    std::string text(reinterpret_cast<char *>(out.text), out.len);
    std::free(out.text);
    // A built-in conversion keeps a plain number in the descriptor, not an iconv handle, and must
    // not be passed to iconv_close.
    if (charset_uses_iconv(converter)) iconv_close(converter.descriptor);
    return ok ? text : "";
  }
};

TEST_F(charset_fixture, BuiltInConversions) {
  struct Case {
    const char *to, *from;
    std::string input, output;
    int error;
  } cases[] = {
      {"UTF-16LE", "UTF-8", "\xef\xbf\xbf", "\xff\xff", 0},
      {"UTF-16LE", "UTF-8", "\xf0\x90\x80\x80", std::string("\x00\xd8\x00\xdc", 4), 0},
      {"utf-16be", "utf-8", "A\xc3\xa9", std::string("\x00" "A" "\x00\xe9", 4), 0},
      {"UTF-32BE", "UTF-8", "A", std::string("\x00\x00\x00" "A", 4), 0},
      {"UTF-32LE", "UTF-8", "\xe2\x82\xac", std::string("\xac\x20\x00\x00", 4), 0},
      {"UTF-8", "UTF-32LE", std::string("\xac\x20\x00\x00", 4), "\xe2\x82\xac", 0},
      {"UTF-8", "UTF-32BE", std::string("\x7f\xff\xff\xfe", 4), "\xfd\xbf\xbf\xbf\xbf\xbe", 0},
      {"UTF-8", "UTF-16LE", std::string("\x00\xd8\x00\xdc", 4), "\xf0\x90\x80\x80", 0},
      {"UTF-16LE", "UTF-8", std::string("\xc0\x80", 2), "", EILSEQ},  // overlong NUL
      {"UTF-16LE", "UTF-8", "\xed\xa0\x80", "", EILSEQ},             // a surrogate
      {"UTF-16LE", "UTF-8", "\xe2\x82", "", EINVAL},                 // cut short
      {"UTF-16LE", "UTF-8", "\xe2(\xac", "", EILSEQ},                // not a continuation
      {"UTF-16LE", "UTF-8", "\xff", "", EILSEQ},
      {"UTF-16LE", "UTF-8", "\xf4\x90\x80\x80", "", EILSEQ},  // above U+10FFFF
      {"UTF-32LE", "UTF-8", "\xf4\x90\x80\x80", std::string("\x00\x00\x11\x00", 4), 0},
      {"UTF-8", "UTF-16LE", std::string("\x00\xdc", 2), "", EILSEQ},
      {"UTF-8", "UTF-16LE", std::string("\x00\xd8", 2), "", EINVAL},
      {"UTF-8", "UTF-16LE", std::string("\x00\xd8" "A\x00", 4), "", EILSEQ},
      {"UTF-8", "UTF-16LE", "A", "", EINVAL},
      {"UTF-8", "UTF-32LE", "AB", "", EINVAL},
      {"UTF-8", "UTF-32BE", std::string("\x80\x00\x00\x00", 4), "", EILSEQ},
      {"UTF-8", "UTF-32LE", std::string("\x00\xd8\x00\x00", 4), "", EILSEQ},
  };
  for (const Case &c : cases) {
    int error;
    EXPECT_EQ(convert(c.to, c.from, c.input, &error), c.output) << c.from << " to " << c.to;
    EXPECT_EQ(error, c.error) << c.from << " to " << c.to;
  }
}

TEST_F(charset_fixture, OutputGrowsAsNeeded) {
  std::string input(10000, 'x');
  std::string out = convert("UTF-32LE", "UTF-8", input);
  // Each of the 10000 letters becomes four bytes. The buffer starts out null with no capacity, so
  // the conversion has to allocate and enlarge it; the last unit is checked to show that the end
  // survived.
  ASSERT_EQ(out.size(), 40000u);
  EXPECT_EQ(out.substr(39996), std::string("x\0\0\0", 4));
}

TEST_F(charset_fixture, OpeningConverters) {
  // Names are compared without regard to case, and equal ones need no descriptor. An unknown
  // charset gives the same descriptor value, so the report is what tells the two apart.
  EXPECT_EQ(open_converter(reader, "utf-8", "UTF-8").descriptor, charset_no_descriptor);
  charset_conv pair = open_converter(reader, "utf-16be", "UTF-8");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pair.descriptor), 1u);
  EXPECT_FALSE(charset_uses_iconv(pair));
  charset_conv unknown = open_converter(reader, "NO-SUCH-CHARSET", "UTF-8");
  EXPECT_EQ(unknown.descriptor, charset_no_descriptor);
  // A count of one also shows that the two earlier openings reported nothing.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "3 conversion from UTF-8 to NO-SUCH-CHARSET not supported by iconv");
  // Through the host: Latin-1 to UTF-8.
  EXPECT_EQ(convert("UTF-8", "ISO-8859-1", "caf\xe9"), "caf\xc3\xa9");
}

TEST_F(charset_fixture, ReaderConvertersFollowTheSettings) {
  struct Case {
    uint64_t wchar_precision;
    uint8_t big_endian;
    std::string wide_of_a;
  } cases[] = {
      {32, 0, std::string("A\0\0\0", 4)},
      {32, 1, std::string("\0\0\0A", 4)},
      {16, 0, std::string("A\0", 2)},
      {8, 0, "A"},
  };
  for (const Case &c : cases) {
    // Each row gets its own reader because the wide converter is chosen from the precision and
    // byte order at setup. At 32 bits the letter A becomes 41 00 00 00 or, big-endian, 00 00 00
    // 41; at 8 bits it stays one byte.
    cpp_instance *r = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
    cpp_hooks_of(r)->error = record_report;
    cpp_settings_of(r)->wchar_precision = c.wchar_precision;
    cpp_settings_of(r)->big_endian_units = c.big_endian;
    cpp_setup_converters(r);
    const charset_conv &wide = r->converters.wide_conv;
    EXPECT_EQ(wide.width, c.wchar_precision);
    cpp_out_buffer out{nullptr, 0, 0};
    ASSERT_TRUE(wide.convert(wide.descriptor, reinterpret_cast<const unsigned char *>("A"), 1, &out));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.text), out.len), c.wide_of_a) << c.wchar_precision;
    std::free(out.text);
    EXPECT_EQ(r->converters.utf16_conv.width, 16u);
    EXPECT_EQ(r->converters.utf32_conv.width, 32u);
    EXPECT_EQ(r->converters.narrow_conv.width, cpp_settings_of(r)->char_precision);
    cpp_free_instance(r);
  }
}

TEST_F(charset_fixture, ExecutionCharacters) {
  cpp_setup_converters(reader);
  EXPECT_EQ(cpp_exec_char(reader, '~'), '~');
  EXPECT_TRUE(reports.empty());
  // Character 127 lies outside the basic set, so the result is 0 and a report is made, whereas '~'
  // at 126 passes silently.
  EXPECT_EQ(cpp_exec_char(reader, 127), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "4 character 0x7f is not in the basic source character set\n");
  // A narrow charset whose 'A' is two bytes.
  cpp_close_converters(reader);
  // The new charset takes effect at the next setup, which is why the old converters are closed
  // first. In UTF-16LE the letter A is 41 00, which has no single-byte value, so the result is 0.
  cpp_settings_of(reader)->narrow_charset = "UTF-16LE";
  cpp_setup_converters(reader);
  EXPECT_EQ(cpp_exec_char(reader, 'A'), 0);
  EXPECT_EQ(reports.back(), "4 character 0x41 is not unibyte in execution character set");
}

struct decoded {
  std::string text;
  std::string after;  // the 16 bytes past the text
};

// The slack is spare room behind the text, included in the allocated size but not in the length.
// At least one byte is requested because malloc(0) may return null.
decoded decode(cpp_instance *reader, const char *charset, const std::string &bytes, std::size_t slack = 0) {
  std::size_t allocated = bytes.size() + slack;
  auto *buffer = static_cast<unsigned char *>(std::malloc(allocated ? allocated : 1));
  std::memcpy(buffer, bytes.data(), bytes.size());
  unsigned char *start;
  std::size_t length;
  unsigned char *text = decode_input_file(reader, charset, buffer, allocated, bytes.size(), &start, &length);
  // The decoder must leave 16 readable bytes behind the text, or this copy would run past the
  // block.
  decoded result{std::string(reinterpret_cast<char *>(text), length),
                 std::string(reinterpret_cast<char *>(text + length), 16)};
  // The block is released through start, the address meant for free, and not through text, which
  // need not be the same. The input buffer is not freed here, as the decoder takes charge of it.
  std::free(start);
  return result;
}

TEST_F(charset_fixture, InputFiles) {
  EXPECT_EQ(decode(reader, "UTF-8", "a\n").text, "a\n");
  EXPECT_EQ(decode(reader, "UTF-8", "\xef\xbb\xbf" "a\n").text, "a\n");
  // Text that ends in a carriage return is followed by another one; a newline there would form a
  // \r\n pair with it. Other text is followed by a newline, and zeros fill the rest.
  EXPECT_EQ(decode(reader, "utf-8", "a\r").after, std::string("\r") + std::string(15, '\0'));
  EXPECT_EQ(decode(reader, "UTF-8", "").after, std::string("\n") + std::string(15, '\0'));
  // The large slack checks that the terminator lands right behind the text and not at the end of
  // the allocation.
  EXPECT_EQ(decode(reader, "UTF-8", "x", 100000).after, std::string("\n") + std::string(15, '\0'));
  EXPECT_EQ(decode(reader, "UTF-16LE", std::string("a\0\n\0", 4)).text, "a\n");
  EXPECT_EQ(decode(reader, "ISO-8859-1", "\xe9").text, "\xc3\xa9");
  EXPECT_TRUE(reports.empty());
  cpp_settings_of(reader)->input_charset = "UTF-16LE";
  // Three bytes hold one complete UTF-16 unit and half of another. The part converted before the
  // error is kept, and the failure is reported once.
  decoded odd = decode(reader, "UTF-16LE", std::string("a\0b", 3));
  EXPECT_EQ(odd.text, "a");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "3 failure to convert UTF-16LE to UTF-8");
}

}  // namespace
