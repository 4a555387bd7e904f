/*
 * Builds both lookup tables from constexpr functions, so they are constant data, usable before any
 * start-up code runs.
 */
#include "utility/char_class.h"

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::uint16_t, 256> make_char_classes() {
  std::array<std::uint16_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint16_t bits) {
    // Bits accumulate over the calls: 'a' ends as 0x0660, from hex digit, lower case, identifier
    // start and identifier character.
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  add(" \t", CHAR_BLANK);
  // The explicit length keeps the NUL in the set; a plain literal would end before it.
  add(std::string_view(" \t\f\v\0", 5), CHAR_NVSPACE);
  add("\n\r", CHAR_VSPACE);
  add(" \t\n\v\f\r", CHAR_SPACE);
  add("0123456789", CHAR_DIGIT | CHAR_XDIGIT | CHAR_IDCHAR);
  add("abcdef", CHAR_XDIGIT);
  add("ABCDEF", CHAR_XDIGIT);
  add("abcdefghijklmnopqrstuvwxyz", CHAR_LOWER | CHAR_IDSTART | CHAR_IDCHAR);
  add("ABCDEFGHIJKLMNOPQRSTUVWXYZ", CHAR_UPPER | CHAR_IDSTART | CHAR_IDCHAR);
  add("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", CHAR_PUNCT);
  add("_", CHAR_IDSTART | CHAR_IDCHAR);
  return t;
}

constexpr std::array<std::uint8_t, 256> make_hex_digit_values() {
  std::array<std::uint8_t, 256> t{};
  // Filled first because 0 is a real digit value and cannot mark a non-digit.
  for (auto &v : t) v = HEX_DIGIT_NONE;
  for (int i = 0; i < 10; i++) t['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; i++) {
    t['a' + i] = static_cast<std::uint8_t>(10 + i);
    t['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return t;
}

}  // namespace

extern const std::array<std::uint16_t, 256> char_class_table = make_char_classes();
extern const std::array<std::uint8_t, 256> hex_digit_value_table = make_hex_digit_values();

void hex_digit_init() {}
