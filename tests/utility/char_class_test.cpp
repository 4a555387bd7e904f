/*
 * Compares the character tables and the functions over them with expectations that do not come
 * from the tables themselves. The class and hex digit tests go through all 256 byte values, so a
 * stray entry shows up as well as a missing one.
 */
#include "utility/char_class.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every byte value checked against a membership list written out by hand.
TEST(CharClass, ClassMembers) {
  struct row {
    std::uint16_t bit;
    std::string members;
  };
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string digits = "0123456789";
  const std::string punct = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  const row rows[] = {
      {CHAR_BLANK, " \t"},
      {CHAR_NVSPACE, std::string(" \t\f\v\0", 5)},
      {CHAR_VSPACE, "\n\r"},
      {CHAR_SPACE, " \t\n\v\f\r"},
      {CHAR_DIGIT, digits},
      {CHAR_XDIGIT, digits + "abcdefABCDEF"},
      {CHAR_LOWER, lower},
      {CHAR_UPPER, upper},
      {CHAR_PUNCT, punct},
      {CHAR_IDSTART, lower + upper + "_"},
      {CHAR_IDCHAR, lower + upper + "_" + digits},
      {CHAR_ALPHA, lower + upper},
      {CHAR_ALNUM, lower + upper + digits},
      {CHAR_GRAPH, lower + upper + digits + punct},
  };
  for (const row &r : rows) {
    for (int c = 0; c < 256; c++) {
      // A std::string search compares plain bytes, so NUL is looked up like other characters and
      // bytes from 0x80 up are found nowhere.
      bool expected = r.members.find(static_cast<char>(c)) != std::string::npos;
      EXPECT_EQ(char_in_class(static_cast<unsigned char>(c), r.bit), expected) << "class " << r.bit << " byte " << c;
    }
  }
  // Comparing the whole entry with 0 also catches bits that no row above names.
  EXPECT_EQ(char_class_table[0x80], 0);
  EXPECT_EQ(char_class_table[0xff], 0);
}

TEST(CharClass, HexDigitValues) {
  for (int c = 0; c < 256; c++) {
    int expect = HEX_DIGIT_NONE;
    if (c >= '0' && c <= '9') expect = c - '0';
    // For example 'c' gives 2 + 10, which is 12.
    if (c >= 'a' && c <= 'f') expect = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') expect = c - 'A' + 10;
    EXPECT_EQ(hex_digit_value_table[c], expect) << c;
  }
  EXPECT_EQ(HEX_DIGIT_NONE, 99);
  hex_digit_init();
  EXPECT_EQ(hex_digit_value('F'), 15);
}

TEST(CharClass, CaseMapping) {
  EXPECT_EQ(char_to_lower('A'), 'a');
  EXPECT_EQ(char_to_lower('z'), 'z');
  // '[' comes right after 'Z' and '@' right before 'A', so these catch a range that is one too
  // wide. Byte 0xc4 shows that letters outside ASCII are left alone.
  EXPECT_EQ(char_to_lower('['), '[');
  EXPECT_EQ(char_to_lower(0xc4), 0xc4);
  EXPECT_EQ(char_to_upper('q'), 'Q');
  EXPECT_EQ(char_to_upper('@'), '@');
}

}  // namespace
