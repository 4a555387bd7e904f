/*
 * Calls the mesgen helpers directly: code page and language lookups, conversions between 8-bit and
 * UTF-16 text, the printers of resource strings and the integer writers. Small helpers turn UTF-16
 * text and printed output into strings that can be compared. The byte order comes from the
 * process-wide mesgen settings, so the last test sets it before each group of writes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quarrix/mesgen/mesgen.h"

namespace {

std::u16string units(const unichar *text) {
  return std::u16string(reinterpret_cast<const char16_t *>(text), utf16_length(text));
}

TEST(MesgenCodepages, ValidCodepagesAndLanguages) {
  for (uint64_t page : {0, 1, 437, 65002}) EXPECT_TRUE(codepage_is_valid(page)) << page;
  // 0x10000 + 1252 has 1252 in its low 16 bits, so a check that cut the number to 16 bits would
  // accept it.
  for (uint64_t page : {1200, 0x10000 + 1252}) EXPECT_FALSE(codepage_is_valid(page)) << page;
  const language_info *english = find_language_info(0x409);
  ASSERT_NE(english, nullptr);
  EXPECT_STREQ(english->language, "English");
  EXPECT_STREQ(english->country, "United States");
  EXPECT_EQ(english->windows_codepage, 1252u);
  EXPECT_EQ(find_language_info(0), nullptr);
  EXPECT_EQ(find_language_info(0x417), nullptr);
  // The end row names no language, and the whole id counts.
  EXPECT_EQ(find_language_info(0xffffffff), nullptr);
  EXPECT_EQ(find_language_info(0x100000409), nullptr);

  size_t rows = 0;
  // Strictly rising ids also rule out duplicates. The first row has no row before it, hence the
  // test on rows.
  for (const language_info *row = language_table; row->id != 0xffffffff; row++, rows++)
    if (rows > 0) EXPECT_LT(row[-1].id, row->id) << std::hex << row->id;
  EXPECT_EQ(rows, 111u);
  size_t pages = 0;
  for (const codepage_name *row = codepage_name_table; row->codepage != -1; row++) pages++;
  EXPECT_EQ(pages, 28u);
  EXPECT_STREQ(find_language_info(0x414)->language, "Norwegian (Bokm\xe5l)");
}

TEST(MesgenCodepages, ConversionBothWays) {
  unichar *wide = nullptr;
  size_t length = 0;
  // Byte 0x80 is the euro sign in 1252, U+20AC. The length of 2 leaves out the ending zero.
  ASSERT_TRUE(to_utf16_alloc(&length, &wide, "a\x80", 1252));
  EXPECT_EQ(units(wide), u"a\u20ac");
  EXPECT_EQ(length, 2u);
  char *narrow = nullptr;
  ASSERT_TRUE(from_utf16_alloc(&length, wide, &narrow, 1252));
  EXPECT_STREQ(narrow, "a\x80");
  // A character 1252 cannot hold fails the whole text.
  const unichar han[] = {'x', 0x4e2d, 0};
  EXPECT_FALSE(from_utf16_alloc(&length, han, &narrow, 1252));
  // A lone surrogate at the end is refused without reading past the text.
  const unichar lone[] = {'x', 0xd800, 0};
  EXPECT_FALSE(from_utf16_alloc(&length, lone, &narrow, 65001));
  EXPECT_EQ(convert_to_utf16(4242, "x", nullptr, 0), 0u);
}

std::string printed(void (*print)(std::FILE *, const unichar *, long), const unichar *text, long n) {
  char *buffer = nullptr;
  size_t size = 0;
  std::FILE *stream = open_memstream(&buffer, &size);
  print(stream, text, n);
  // The memory stream's buffer and size are settled by the close, so the string is built after it
  // and the buffer freed last.
  std::fclose(stream);
  std::string out(buffer, size);
  free(buffer);
  return out;
}

TEST(MesgenCodepages, ResourceStringText) {
  const unichar text[] = {'"', '\\', '\t', 0xe9, 0x4e2d, 0};
  // The quote is doubled, 0xe9 comes out in octal (3*64 + 5*8 + 1 = 233) and 0x4e2d in hex. A
  // count of -1 prints up to the ending zero.
  EXPECT_EQ(printed(print_escaped_utf16, text, -1), "\"\"\\\\\\t\\351\\x4e2d");
  EXPECT_EQ(printed(print_quoted_utf16, text, -1), "L\"\"\"\\\\\\t\\351\\x4e2d\"");
  const unichar ascii[] = {'o', 'k', 0};
  EXPECT_EQ(printed(print_quoted_utf16, ascii, -1), "\"ok\"");
  EXPECT_EQ(printed(print_escaped_utf16, ascii, 1), "o");
}

TEST(MesgenCodepages, TargetByteOrder) {
  uint8_t bytes[4];
  mesgen.big_endian = true;
  target_put_32(bytes, 0x01020304);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 4), "\x01\x02\x03\x04");
  target_put_16(bytes, 0x0506);
  EXPECT_EQ(bytes[0], 5);
  mesgen.big_endian = false;
  target_put_32(bytes, 0x01020304);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 4), "\x04\x03\x02\x01");
}

}  // namespace
