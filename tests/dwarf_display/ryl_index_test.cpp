// The debugger's index section: header checks, the four tables, and
// offsets that point outside the constant pool.
#include <gtest/gtest.h>

#include <string>

#include "dwarf_bytes.h"
#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

using namespace dwarf_bytes;

// Six 32-bit numbers, 24 bytes in all: the version, then where the four tables and the pool start,
// counted from the start of the section. A table ends where the next one starts, so equal offsets
// make it empty.
std::string header(std::uint32_t version, std::uint32_t cu, std::uint32_t tu, std::uint32_t addresses,
                   std::uint32_t symbols, std::uint32_t pool) {
  return le(version, 4) + le(cu, 4) + le(tu, 4) + le(addresses, 4) + le(symbols, 4) + le(pool, 4);
}

struct RylIndex : ::testing::Test {
  // Every number is little-endian whatever the file's byte order.
  void SetUp() override { elf_read_field = elf_read_field_be; }
  // The field reader is a global, so the big-endian one must not outlive the test.
  void TearDown() override {
    test_host::reset();
    elf_read_field = elf_read_field_le;
  }
  std::string err;
  int result = -1;
  std::string show(const std::string &bytes) {
    // This also frees the contents of the previous call, which loading would otherwise keep and
    // display again.
    test_host::reset();
    test_host::give(DWARF_ROW_RYL_INDEX, bytes);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dwarf_display_entry &entry = dwarf_display_table[DWARF_ROW_RYL_INDEX];
    result = dwarf_host_load_section(DWARF_ROW_RYL_INDEX, nullptr) ? entry.display(&entry.section, nullptr) : -1;
    err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }
};

const char empty_tables[] = "\nCU table:\n\nTU table:\n\nAddress table:\n\nSymbol table:\n";

TEST_F(RylIndex, HeaderVersionsAndEmptyTables) {
  EXPECT_EQ(show(header(7, 24, 24, 24, 24, 24)),
            std::string("Contents of the .ryl_index section:\nVersion 7\n") + empty_tables);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "");
  show(header(8, 24, 24, 24, 24, 24));
  EXPECT_EQ(err, "");
  EXPECT_EQ(show(header(3, 24, 24, 24, 24, 24)), std::string("Contents of the .ryl_index section:\nVersion 3\n") + empty_tables);
  // Version 3 is old enough for all four warnings, version 6 gets just the last one, and versions
  // 7 and 8 get none.
  for (const char *warning : {"The address table data in version 3 may be wrong.\n",
                              "Version 4 does not support case insensitive lookups.\n",
                              "Version 5 does not include inlined functions.\n",
                              "Version 6 does not include symbol attributes.\n"})
    EXPECT_NE(err.find(warning), std::string::npos) << warning << err;
  show(header(6, 24, 24, 24, 24, 24));
  EXPECT_EQ(err.find("Version 5"), std::string::npos) << err;
  EXPECT_NE(err.find("Version 6 does not include symbol attributes.\n"), std::string::npos) << err;
  struct refused {
    std::string bytes;
    const char *out;
    const char *warning;
  };
  // The second case is one byte short of a header. In the third the address table starts at 25,
  // after the symbol table at 24. In the fourth, offset 40 does not pass the section's 40 bytes,
  // so it is the order that is refused: the CU table would start after the TU table.
  const refused cases[] = {
      {header(9, 24, 24, 24, 24, 24), "Contents of the .ryl_index section:\nVersion 9\n", "Unsupported version 9.\n"},
      {std::string(23, '\0'), "Contents of the .ryl_index section:\n", "Truncated header in the .ryl_index section.\n"},
      {header(7, 24, 24, 25, 24, 24), "Contents of the .ryl_index section:\nVersion 7\n",
       "Corrupt header in the .ryl_index section.\n"},
      {header(7, 40, 24, 24, 24, 24) + std::string(16, '\0'), "Contents of the .ryl_index section:\nVersion 7\n",
       "Corrupt header in the .ryl_index section.\n"},
  };
  for (const refused &c : cases) {
    EXPECT_EQ(show(c.bytes), c.out);
    EXPECT_NE(err.find(c.warning), std::string::npos) << c.warning << err;
    EXPECT_EQ(result, 0) << c.warning;
  }
}

TEST_F(RylIndex, TablesSymbolsAndTypeUnits) {
  // Pairs of offset and length, printed with the last byte included: 0x40 + 0x30 - 1 = 0x6f. With
  // two CUs, unit index 2 in a symbol's list means the first type unit, printed as T0.
  std::string cu = le(0, 8) + le(0x40, 8) + le(0x40, 8) + le(0x30, 8);
  std::string tu = le(0x10, 8) + le(0x1d, 8) + le(0x1122334455667788, 8);
  std::string addresses = le(0x1000, 8) + le(0x1040, 8) + le(1, 4);
  // The names are at 0 and 5; lists, a count and then its entries, are at 11, 19 and 35. An entry
  // has the unit index in its low bits, the kind from bit 28 up and the static mark in bit 31. The
  // last list claims 100 entries, but the pool ends after one and just that one is printed.
  std::string pool = std::string("main\0point\0", 11) + le(1, 4) + le(3u << 28, 4) + le(3, 4) +
                     le((1u << 31) | (1u << 28) | 1, 4) + le((1u << 28) | 2, 4) + le(0, 4) + le(100, 4) + le(5u << 28, 4);
  // Each slot is a name offset and a list offset. Slot 0 has zero for both, which marks it unused,
  // so it is not printed. The name of slot 3 and the list of slot 4 lie outside the 43-byte pool:
  // one prints without a name, the other without units.
  std::string symbols = le(0, 4) + le(0, 4) + le(0, 4) + le(11, 4) + le(5, 4) + le(19, 4) + le(0xffff, 4) + le(35, 4) +
                        le(5, 4) + le(0xfffff, 4);
  std::uint32_t at = 24;
  // The tables take 32, 24, 20 and 40 bytes, so they start at 24, 56, 80 and 100, and the pool at
  // 140.
  std::string bytes = header(8, at, at + cu.size(), at + cu.size() + tu.size(),
                             at + cu.size() + tu.size() + addresses.size(),
                             at + cu.size() + tu.size() + addresses.size() + symbols.size()) +
                      cu + tu + addresses + symbols + pool;
  EXPECT_EQ(show(bytes),
            "Contents of the .ryl_index section:\nVersion 8\n"
            "\nCU table:\n[  0] 0x0 - 0x3f\n[  1] 0x40 - 0x6f\n"
            "\nTU table:\n[  0] 0x10 0x1d 1122334455667788 \n"
            "\nAddress table:\n0000000000001000 0000000000001040 1\n"
            "\nSymbol table:\n"
            "[  1] main: 0 [global function]\n"
            "[  2] point:\n\t1 [static type]\n\tT0 [global type]\n\t0 [no symbol information]\n"
            "[  3] : 0 [global unknown: 5]\n"
            "[  4] point:\n");
  EXPECT_EQ(result, 1);
}

TEST_F(RylIndex, NameAtThePoolEnd) {
  // The pool is three bytes without a NUL. The name at 1 stops at the end of the section, and the
  // list at 0 has no room for a four-byte count, so no unit is printed.
  std::string bytes = header(7, 24, 24, 24, 24, 32) + le(1, 4) + le(0, 4) + "abc";
  EXPECT_EQ(show(bytes), std::string("Contents of the .ryl_index section:\nVersion 7\n") +
                             "\nCU table:\n\nTU table:\n\nAddress table:\n\nSymbol table:\n[  0] bc:\n");
}

}  // namespace
