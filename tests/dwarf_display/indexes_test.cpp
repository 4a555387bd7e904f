// Unit and type-unit index sections: their tables, the version-1 pool of
// section numbers, and the contributions a package's units are read with.
#include <gtest/gtest.h>

#include <string>

#include "dwarf_bytes.h"
#include "dwarf_expected.h"
#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

using namespace dwarf_bytes;

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (std::uint32_t v : values) out += le(v, 4);
  return out;
}

// Version 2, columns info, abbrev and line; rows in slots 0 and 2.
std::string version2_index(std::uint32_t second_abbrev_offset, std::uint32_t second_abbrev_size) {
  return words({2, 3, 2, 4}) + le(0x1111, 8) + le(0, 8) + le(0xaabbccdd11223344, 8) + le(0, 8) + words({1, 0, 2, 0}) +
         words({1, 3, 4}) + words({0, 0, 0, 0x20, second_abbrev_offset, 0x30}) +
         words({0x20, 0x10, 0x30, 0x18, second_abbrev_size, 0x20});
}

struct Indexes : ::testing::Test {
  void SetUp() override { elf_read_field = elf_read_field_le; }
  void TearDown() override { test_host::reset(); }
  std::string err;
  std::string show(unsigned row, const std::string &bytes) {
    test_host::reset();
    test_host::give(row, bytes);
    testing::internal::CaptureStderr();
    std::string out = test_host::show(row);
    err = testing::internal::GetCapturedStderr();
    return out;
  }
};

TEST_F(Indexes, Version2Tables) {
  std::string heading = "  slot  dwo_id                 info   abbrev     line\n";
  EXPECT_EQ(show(DWARF_ROW_CU_INDEX, version2_index(0x10, 8)),
            "Contents of the .debug_cu_index section:\n\n"
            "  Version:                 2\n"
            "  Number of columns:       3\n"
            "  Number of used entries:  2\n"
            "  Number of slots:         4\n\n"
            "  Offset table\n" +
                heading +
                "  [  0] 0x1111        0        0        0\n"
                "  [  2] 0xaabbccdd11223344       32       16       48\n"
                "\n"
                "  Size table\n" +
                heading +
                "  [  0] 0x1111       32       16       48\n"
                "  [  2] 0xaabbccdd11223344       24        8       32\n"
                "\n");
  EXPECT_EQ(err, "");
  std::string out = show(DWARF_ROW_TU_INDEX, words({2, 1, 1, 1}) + le(5, 8) + words({1}) + words({9, 7, 3}));
  EXPECT_NE(out.find("  slot  signature                 9\n  [  0] 0x5        7\n"), std::string::npos) << out;
}

TEST_F(Indexes, Version1ListsOtherVersionsAndShortSections) {
  std::string version1 = words({1, 0, 0, 2}) + le(5, 8) + le(7, 8) + words({0, 3}) + words({3, 4, 0, 9, 8, 0});
  EXPECT_EQ(show(DWARF_ROW_CU_INDEX, version1),
            "Contents of the .debug_cu_index section:\n\n"
            "  Version:                 1\n"
            "  Number of used entries:  0\n"
            "  Number of slots:         2\n\n"
            "  [  0] Signature:  0x5  Sections:  3 4\n"
            "  [  1] Signature:  0x7  Sections:  9 8\n\n");
  EXPECT_EQ(show(DWARF_ROW_CU_INDEX, words({3, 6, 0, 0})),
            "Contents of the .debug_cu_index section:\n\n"
            "  Version:                 3\n"
            "  Number of columns:       6\n"
            "  Number of used entries:  0\n"
            "  Number of slots:         0\n\n"
            "  Unsupported version\n\n");
  struct warning_case {
    std::string bytes;
    const char *message;
  };
  const warning_case cases[] = {
      {words({2, 1, 1, 100}), "Section .debug_cu_index too small for 100 hash table entries\n"},
      {words({2, 1, 1, 0xffffffff}), "Section .debug_cu_index too small for -1 hash table entries\n"},
      {words({1, 0, 0}), "Section .debug_cu_index too small for 0 hash table entries\n"},
      {words({1, 0, 0, 1}) + le(5, 8) + words({0x40000000}) + words({1, 0}), "Section .debug_cu_index too small for shndx pool\n"},
      {words({1, 0, 0, 1}) + le(5, 8) + words({0}) + words({1, 2}), "Section .debug_cu_index too small for shndx pool\n"},
      {words({2, 1, 1000, 1}) + le(5, 8) + words({1, 1, 0, 0}),
       "Section .debug_cu_index too small for offset and size tables\n"},
      {words({2, 0x40000000, 0x40000000, 0}), "Section .debug_cu_index too small for offset and size tables\n"},
  };
  for (const warning_case &c : cases) {
    show(DWARF_ROW_CU_INDEX, c.bytes);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.message << err;
  }
}

TEST_F(Indexes, FindIndexRow) {
  std::string version1 = words({1, 0, 0, 2}) + le(5, 8) + le(7, 8) + words({0, 3}) + words({3, 4, 0, 9, 8, 0});
  test_host::give(DWARF_ROW_CU_INDEX, version1);
  const std::uint32_t *first = dwarf_find_index_row(nullptr, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], 3u);
  EXPECT_EQ(first[1], 4u);
  EXPECT_EQ(first[2], 0u);
  const std::uint32_t *middle = dwarf_find_index_row(nullptr, 8);
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(middle, first + 3);
  EXPECT_EQ(middle[0], 9u);
  EXPECT_EQ(dwarf_find_index_row(nullptr, 42), nullptr);
  // The pool goes with the file.
  test_host::reset();
  EXPECT_EQ(dwarf_find_index_row(nullptr, 3), nullptr);
}

TEST_F(Indexes, PackageUnitsUseTheirFilesContributions) {
  // Two abbreviation tables: a variable at 0, a unit entry at 4.
  std::string variable = abbrev_table({{1, 0x34, false, {}}});
  std::string unit_entry = abbrev_table({{1, 0x11, false, {{0x03, 0x08}}}});
  std::string info = unit(4, uleb(1) + std::string("p.c\0", 4));
  for (std::uint32_t abbrev_offset : {static_cast<std::uint32_t>(variable.size()), 0u}) {
    test_host::reset();
    std::uint32_t abbrev_size = static_cast<std::uint32_t>(abbrev_offset != 0 ? unit_entry.size() : variable.size());
    std::string index = words({2, 2, 1, 1}) + le(0x77, 8) + words({1}) + words({1, 3}) + words({0, abbrev_offset}) +
                        words({static_cast<std::uint32_t>(info.size()), abbrev_size});
    test_host::give(DWARF_ROW_INFO_DWO, info);
    test_host::give(DWARF_ROW_ABBREV_DWO, variable + unit_entry);
    test_host::give(DWARF_ROW_CU_INDEX, index);
    // The unit's name string does not fit the variable's abbreviation.
    testing::internal::CaptureStderr();
    std::string out = test_host::show(DWARF_ROW_INFO_DWO);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(dwarf_expected::contributions(abbrev_offset, abbrev_size)), std::string::npos) << out;
    const char *tag = abbrev_offset != 0 ? "(DW_TAG_compile_unit)" : "(DW_TAG_variable)";
    EXPECT_NE(out.find(tag), std::string::npos) << tag << out;
  }
}

}  // namespace
