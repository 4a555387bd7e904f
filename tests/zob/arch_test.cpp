// Architecture records: lookup by name and number, printable names,
// compatibility and the i386 fill patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zob/core/zob_internal.h"

namespace {

// Checks the architecture records through the linked list that holds them, through lookup by text
// and by number pair, and through the choice between two records. The expected tables repeat the
// list's order and its machine numbers, so adding or moving a record means changing the name list
// and the field table together. The fill checks turn generated padding into spaced hex text, which
// makes a mismatch readable in the failure output. The tests share no state of their own and can
// run in any order.
std::string hex(const uint8_t *bytes, uint64_t n) {
  std::string out;
  char buf[4];
  for (uint64_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%02x", bytes[i]);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// The fill function hands over a heap block, so the text is built first and the block is then
// released with free. The second argument stays false for each pattern checked here.
std::string fill_hex(uint8_t *(*fill)(uint64_t, bool, bool), uint64_t n, bool code) {
  uint8_t *bytes = fill(n, false, code);
  std::string out = hex(bytes, n);
  free(bytes);
  return out;
}

TEST(ArchTest, FindByName) {
  struct row {
    const char *text;
    const char *printable;  // null: no record
  };
  // Matching ignores case, and "i386:" with nothing after the colon falls back to the plain
  // record. A bare "x86-64" or an unknown number after the colon finds nothing.
  const row rows[] = {
      {"i386", "i386"},
      {"i386:x86-64", "i386:x86-64"},
      {"x86-64", nullptr},
      {"I386:INTEL", "i386:intel"},
      {"i386:intel", "i386:intel"},
      {"i386:nacl", "i386:nacl"},
      {"i386:x64-32", "i386:x64-32"},
      {"i8086", "i8086"},
      {"i386:x86-64:intel", "i386:x86-64:intel"},
      {"i386:", "i386"},
      {"i386:12", nullptr},
      {"m68k", nullptr},
  };
  for (const row &r : rows) {
    const zob_arch_info *info = zob_arch_find_by_name(r.text);
    if (r.printable == nullptr) {
      EXPECT_EQ(info, nullptr) << r.text;
    } else {
      // ASSERT rather than EXPECT, because the next check reads through the pointer.
      ASSERT_NE(info, nullptr) << r.text;
      EXPECT_STREQ(info->printable_name, r.printable) << r.text;
    }
  }
}

TEST(ArchTest, NameListInOrder) {
  const char **names = zob_arch_name_list();
  ASSERT_NE(names, nullptr);
  const char *expected[] = {"i386",        "i386:x86-64",       "i386:x64-32",
                            "i8086",       "i386:intel",        "i386:x86-64:intel",
                            "i386:x64-32:intel", "i386:nacl",   "i386:x86-64:nacl",
                            "i386:x64-32:nacl"};
  int i = 0;
  for (; names[i] != nullptr; i++) {
    // Stops a list that is too long before expected[10] is read; the count after the loop catches
    // one that is too short.
    ASSERT_LT(i, 10);
    EXPECT_STREQ(names[i], expected[i]);
  }
  EXPECT_EQ(i, 10);
  free(names);
}

TEST(ArchTest, RecordFields) {
  struct row {
    uint64_t mach;
    int bits;
    const char *arch_name;
    const char *printable;
    bool is_default;
  };
  // Rows stand in list order. Machine numbers combine: the intel rows add 1 to the plain number
  // (0x4 gives 0x5) and the nacl rows add 0x80 (0x4 gives 0x84).
  const row rows[] = {
      {0x4, 32, "i386", "i386", true},
      {0x8, 64, "i386", "i386:x86-64", false},
      {0x10, 64, "i386", "i386:x64-32", false},
      {0x2, 32, "i8086", "i8086", false},
      {0x5, 32, "i386:intel", "i386:intel", true},
      {0x9, 64, "i386:intel", "i386:x86-64:intel", false},
      {0x11, 64, "i386:intel", "i386:x64-32:intel", false},
      {0x84, 32, "i386", "i386:nacl", true},
      {0x88, 64, "i386", "i386:x86-64:nacl", false},
      {0x90, 64, "i386", "i386:x64-32:nacl", false},
  };
  const zob_arch_info *info = _zob_arch_list;
  for (const row &r : rows) {
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->arch_number, zob_arch_i386);
    EXPECT_EQ(info->mach_number, r.mach);
    EXPECT_EQ(info->bits_per_word, r.bits);
    EXPECT_EQ(info->bits_per_address, r.bits);
    EXPECT_EQ(info->bits_per_byte, 8);
    EXPECT_EQ(info->section_align_power, 3);
    EXPECT_STREQ(info->arch_name, r.arch_name);
    EXPECT_STREQ(info->printable_name, r.printable);
    EXPECT_EQ(info->is_default != 0, r.is_default) << r.printable;
    info = info->next;
  }
  // The walk must end exactly here; a record beyond the ten rows would leave a non-null pointer.
  EXPECT_EQ(info, nullptr);

  EXPECT_STREQ(zob_arch_unknown.printable_name, "unknown");
  EXPECT_EQ(zob_arch_unknown.arch_number, 0);
  EXPECT_EQ(zob_arch_unknown.bits_per_address, 32);
  EXPECT_EQ(zob_arch_unknown.section_align_power, 2);
}

TEST(ArchTest, LookupAndPrintableNames) {
  // Machine 0 asks for the default. Three records carry the default flag, and this pins which of
  // them wins.
  EXPECT_EQ(zob_arch_lookup(9, 0), &zob_i386_arch);
  ASSERT_NE(zob_arch_lookup(9, 0x88), nullptr);
  EXPECT_STREQ(zob_arch_lookup(9, 0x88)->printable_name, "i386:x86-64:nacl");
  EXPECT_EQ(zob_arch_lookup(9, 3), nullptr);
  EXPECT_EQ(zob_arch_lookup(0, 0), nullptr);
  EXPECT_STREQ(zob_arch_mach_printable_name(9, 0x9), "i386:x86-64:intel");
  // Printing never yields null for an unmatched pair, so callers get a fixed text instead.
  EXPECT_STREQ(zob_arch_mach_printable_name(1, 0), "UNKNOWN!");
  EXPECT_STREQ(zob_arch_mach_printable_name(9, 0), "i386");
  EXPECT_EQ(zob_arch_mach_octets_per_byte(9, 0x4), 1u);
  EXPECT_EQ(zob_arch_mach_octets_per_byte(5, 0), 1u);
}

TEST(ArchTest, Compatibility) {
  const zob_arch_info *i386 = zob_arch_lookup(9, 0x4);
  const zob_arch_info *x86_64 = zob_arch_lookup(9, 0x8);
  const zob_arch_info *x64_32 = zob_arch_lookup(9, 0x10);
  const zob_arch_info *i8086 = zob_arch_lookup(9, 0x2);
  const zob_arch_info *intel = zob_arch_lookup(9, 0x5);
  // Both have 64-bit words, yet neither can stand in for the other.
  EXPECT_EQ(_zob_i386_compatible(x86_64, x64_32), nullptr);
  EXPECT_EQ(_zob_i386_compatible(i386, x86_64), nullptr);
  // When two different records are compatible, the one with the higher machine number is returned,
  // whichever side it is on: 4 over 2 here, 5 over 2 below.
  EXPECT_EQ(_zob_i386_compatible(i386, i8086), i386);
  EXPECT_EQ(_zob_i386_compatible(i8086, intel), intel);
  EXPECT_EQ(_zob_i386_compatible(i386, i386), i386);
  EXPECT_EQ(zob_arch_default_compatible(i386, &zob_arch_unknown), nullptr);
}

TEST(ArchTest, I386FillPatterns) {
  const char *patterns[] = {
      "",
      "90",
      "66 90",
      "0f 1f 00",
      "0f 1f 40 00",
      "0f 1f 44 00 00",
      "66 0f 1f 44 00 00",
      "0f 1f 80 00 00 00 00",
      "0f 1f 84 00 00 00 00 00",
      "66 0f 1f 84 00 00 00 00 00",
      "66 2e 0f 1f 84 00 00 00 00 00",
  };
  const std::string ten = patterns[10];
  for (uint64_t n = 1; n <= 13; n++) {
    // Longer runs repeat the ten-byte pattern and end with the one for the rest, so 13 is ten
    // bytes plus patterns[3]. Ten has its own case because joining the empty patterns[0] would
    // leave a trailing space.
    std::string expected_long = n < 10 ? patterns[n] : n == 10 ? ten : ten + " " + patterns[n - 10];
    EXPECT_EQ(fill_hex(_zob_i386_fill_long, n, true), expected_long) << n;

    std::string expected_short;
    // Pairs first, then a single byte for an odd length: 5 gives "66 90 66 90 90".
    for (uint64_t i = 0; i < n / 2; i++) expected_short += std::string(i ? " " : "") + "66 90";
    if (n % 2) expected_short += std::string(n > 1 ? " " : "") + "90";
    EXPECT_EQ(fill_hex(_zob_i386_fill_short, n, true), expected_short) << n;

    std::string nops, zeros;
    for (uint64_t i = 0; i < n; i++) {
      nops += std::string(i ? " " : "") + "90";
      zeros += std::string(i ? " " : "") + "00";
    }
    EXPECT_EQ(fill_hex(_zob_i386_fill_plain, n, true), nops);
    EXPECT_EQ(fill_hex(_zob_i386_fill_plain, n, false), zeros);
    EXPECT_EQ(fill_hex(_zob_i386_fill_long, n, false), zeros);
    // The default fill ignores the code flag and gives zeros even for code.
    EXPECT_EQ(fill_hex(zob_arch_default_fill, n, true), zeros);
  }
  EXPECT_EQ(fill_hex(_zob_i386_fill_long, 13, true),
            "66 2e 0f 1f 84 00 00 00 00 00 0f 1f 00");
}

}  // namespace
