// The display framework: number decoding and texts, bounded reads, the
// checked allocators, the selectors and the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

const unsigned char *bytes_of(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

struct leb_case {
  std::string bytes;
  bool is_signed;
  std::uint64_t value;
  unsigned count;
};

TEST(DwarfFramework, Leb128) {
  const leb_case cases[] = {
      {"\x7f", true, ~std::uint64_t{0}, 1},
      {"\x7f", false, 0x7f, 1},
      {"\xe5\x8e\x26", false, 624485, 3},
      {"\xc0\xbb\x78", true, static_cast<std::uint64_t>(-123456), 3},
      {std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 10), false, std::uint64_t{1} << 63, 10},
      // Cut off by the end: the bytes present.
      {"\x81\x81", false, 0x81, 2},
      {"", false, 0, 0},
  };
  for (const leb_case &c : cases) {
    unsigned count = 99;
    const unsigned char *p = bytes_of(c.bytes);
    EXPECT_EQ(dwarf_decode_leb128(p, &count, c.is_signed, p + c.bytes.size()), c.value) << c.bytes.size();
    EXPECT_EQ(count, c.count);
  }
  // Groups past bit 64 are dropped, and no byte past the end is read.
  std::string long_number(20, '\xff');
  long_number.back() = 0x01;
  unsigned count = 0;
  EXPECT_EQ(dwarf_decode_leb128(bytes_of(long_number), &count, false, bytes_of(long_number) + 20), ~std::uint64_t{0});
  EXPECT_EQ(count, 20u);
}

TEST(DwarfFramework, NumberTexts) {
  EXPECT_STREQ(dwarf_vma_to_text(0, 0x12345, 2), "2345");
  EXPECT_STREQ(dwarf_vma_to_text(0, 0x12, 4), "00000012");
  EXPECT_STREQ(dwarf_vma_to_text(0, 0x1122334455667788ull, 8), "1122334455667788");
  EXPECT_STREQ(dwarf_vma_to_text('d', ~std::uint64_t{0}, 0), "-1");
  EXPECT_STREQ(dwarf_vma_to_text('u', 42, 0), "42");
  EXPECT_STREQ(dwarf_vma_to_text('x', 0xabc, 0), "abc");
  const char *first = dwarf_vma_to_text('u', 1, 0);
  for (int i = 0; i < 15; i++) dwarf_vma_to_text('u', 2, 0);
  EXPECT_STREQ(first, "1");
  EXPECT_EQ(dwarf_vma_to_text('u', 17, 0), first);  // the seventeenth reuses the first buffer
  char buffer[64];
  EXPECT_STREQ(dwarf_vma64_to_text(0x1, 0x2, buffer), "100000002");
  EXPECT_STREQ(dwarf_vma64_to_text(0, 0xab, buffer), "ab");
}

TEST(DwarfFramework, BoundedReads) {
  elf_read_field = elf_read_field_le;
  const std::string data("\x01\x02\x03\x04", 4);
  const unsigned char *p = bytes_of(data);
  const unsigned char *end = p + data.size();
  EXPECT_EQ(dwarf_read_bounded(p, 4, end), 0x04030201u);
  EXPECT_EQ(dwarf_read_bounded(p + 2, 4, end), 0x0403u);  // only what remains
  EXPECT_EQ(dwarf_read_bounded(end, 4, end), 0u);
  EXPECT_EQ(dwarf_read_bounded(p, 0, end), 0u);  // sizes the reader cannot take give 0
  EXPECT_EQ(dwarf_read_bounded(p, 9, end), 0u);
  EXPECT_EQ(dwarf_read_bounded_signed(p + 3, 1, end), 4);
  EXPECT_EQ(dwarf_advance(p, 9, end), end);
  EXPECT_EQ(dwarf_advance(p, ~std::uint64_t{0}, end), end);
}

TEST(DwarfFramework, CheckedAllocators) {
  EXPECT_EQ(dwarf_checked_alloc(UINT64_MAX / 8, 8), nullptr);
  EXPECT_EQ(dwarf_checked_alloc(std::uint64_t{1} << 33, std::uint64_t{1} << 31), nullptr);
  EXPECT_EQ(dwarf_checked_xalloc(UINT64_MAX, 2), nullptr);
  EXPECT_EQ(dwarf_checked_xrealloc(nullptr, UINT64_MAX / 4, 4), nullptr);
  void *block = dwarf_checked_alloc(16, 4);
  ASSERT_NE(block, nullptr);
  std::free(block);
}

TEST(DwarfFramework, EncodedValues) {
  elf_read_field = elf_read_field_le;
  dwarf_eh_address_size = 4;
  std::string data("\x00\x00\xfe\xff\xff\xff\x10\x00", 8);
  dwarf_section_record section{".eh_frame", "", nullptr, const_cast<unsigned char *>(bytes_of(data)), 0x1000, 8, 0};
  const unsigned char *end = section.contents + 8;
  EXPECT_EQ(dwarf_read_encoded_value(section.contents + 2, 0x1b, &section, end), 0x1000u + 2 - 2);
  EXPECT_EQ(dwarf_read_encoded_value(section.contents + 6, 0x02, &section, end), 0x10u);
  EXPECT_EQ(dwarf_read_encoded_value(section.contents + 6, 0x04, &section, end), 0x10u);  // cut at the end
  EXPECT_EQ(dwarf_encoded_size(0x1b), 4);
  EXPECT_EQ(dwarf_encoded_size(0x00), 4);
  EXPECT_EQ(dwarf_encoded_size(0x04), 8);
}

struct Selectors : ::testing::Test {
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (dwarf_display_entry &entry : dwarf_display_table)
      if (entry.enabled != nullptr) *entry.enabled = 0;
    dwarf_flag_frames_interp = 0;
  }
};

TEST_F(Selectors, LettersAndNames) {
  testing::internal::CaptureStderr();
  dwarf_select_by_letters("iz");
  EXPECT_EQ(dwarf_flag_info, 1);
  dwarf_select_by_names("info,bogus,str");
  EXPECT_EQ(dwarf_flag_str, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: Unrecognized debug option 'iz'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Warning: Unrecognized debug option 'bogus,str'\n"), std::string::npos) << err;
  dwarf_select_by_names("ranges,frames-interp,");
  EXPECT_EQ(dwarf_flag_aranges, 1);
  EXPECT_EQ(dwarf_flag_ranges, 0);
  EXPECT_EQ(dwarf_flag_frames, 1);
  dwarf_select_by_letters("L");
  EXPECT_EQ(dwarf_flag_lines, 2);
}

TEST_F(Selectors, AllLeavesInterpretationAndDecodedLines) {
  dwarf_select_all();
  EXPECT_EQ(dwarf_flag_lines, 1);
  EXPECT_EQ(dwarf_flag_frames_interp, 0);
  EXPECT_EQ(dwarf_flag_cu_index, 1);
  EXPECT_TRUE(dwarf_any_selected());
}

TEST(DwarfFramework, TableAndUnsupportedRows) {
  ASSERT_EQ(std::size(dwarf_display_table), 34u);
  EXPECT_STREQ(dwarf_display_table[17].section.plain_name, ".ryl_index");
  EXPECT_EQ(dwarf_display_table[18].section.abbrev_row, 19u);
  EXPECT_EQ(dwarf_display_table[13].enabled, nullptr);
  test_host::give(13, "abc");
  EXPECT_EQ(test_host::show(13), "Displaying the debug contents of section .debug_static_func is not yet supported.\n");
  test_host::reset();
}

}  // namespace
