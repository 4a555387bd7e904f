// The relocation-set printer and the relocation order, called directly on a
// descriptor with 32-bit addresses and relocations made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ostrel_inputs.h"
#include "quarrix/ostrel/ostrel.h"
#include "support/test_support.h"

namespace {

using testsupport::scratch_dir;

// Passes relocation entries built in memory to print_reloc_set and compares the captured standard
// output, then sorts entry pointers with reloc_address_order. The fixture opens a small S-record
// file only to get a descriptor; the entries and symbols are locals of each test. The printer also
// obeys the global ostrel settings, so the fixture resets them before and after a test.
struct RelocSet : ::testing::Test {
  scratch_dir dir;
  zob *file = nullptr;

  void SetUp() override {
    std::string path =
        dir.write("t.srec", ostrel_inputs::srec_file({ostrel_inputs::srec_data(0, {1, 2, 3, 4})}));
    file = zob_open_read(path.c_str(), "srec");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(zob_recognize(file, zob_format_object));
    ostrel = ostrel_settings{};
  }
  void TearDown() override {
    // A failed assertion in SetUp skips the test body but still runs TearDown, so file can be null
    // here.
    if (file != nullptr) zob_close(file);
    ostrel = ostrel_settings{};
  }

  std::string print(std::vector<zob_reloc_entry *> relocs, int64_t count) {
    testing::internal::CaptureStdout();
    print_reloc_set(file, nullptr, relocs.data(), count);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

const std::string heading = "OFFSET   TYPE              VALUE \n";

TEST_F(RelocSet, ColumnsForEveryKindOfEntry) {
  zob_section data_section{};
  data_section.name = ".data";
  zob_section nameless_section{};
  zob_symbol ext{file, "ext", 0, SYM_GLOBAL, &zob_und_section, {}};
  zob_symbol unnamed{file, nullptr, 0, SYM_SECTION_SYM, &data_section, {}};
  zob_symbol empty{file, "", 0, 0, &data_section, {}};
  zob_symbol lost{file, nullptr, 0, 0, &nameless_section, {}};
  zob_symbol *slots[] = {&ext, &unnamed, &empty, &lost};
  zob_howto pc32{};
  pc32.name = "R_386_PC32";
  zob_howto numbered{};
  numbered.type = 42;

  // The value column falls back from the symbol's name to its section's name in brackets, then to
  // [*unknown*]; an empty name still counts as a name and prints nothing. A howto without a name
  // shows its number, 42. An addend of -4 prints as -0x00000004 and a zero one is left out.
  zob_reloc_entry entries[] = {
      {&slots[0], 0x10, -4, &pc32},  {&slots[1], 0x14, 0x20, &numbered}, {&slots[2], 0x18, 0, nullptr},
      {nullptr, 0x1c, 0, &pc32},     {&slots[3], 0x20, 1, &pc32},
  };
  std::vector<zob_reloc_entry *> relocs;
  for (zob_reloc_entry &e : entries) relocs.push_back(&e);
  relocs.push_back(nullptr);

  EXPECT_EQ(print(relocs, 5), heading +
                                  "00000010 R_386_PC32        ext-0x00000004\n"
                                  "00000014 42                [.data]+0x00000020\n"
                                  "00000018 *unknown*         \n"
                                  "0000001c R_386_PC32        [*unknown*]\n"
                                  "00000020 R_386_PC32        [*unknown*]+0x00000001\n");
}

TEST_F(RelocSet, CountNullEntriesAndTheAddressRange) {
  zob_symbol ext{file, "ext", 0, SYM_GLOBAL, &zob_und_section, {}};
  zob_symbol *slot = &ext;
  zob_howto pc32{};
  pc32.name = "R_386_PC32";
  zob_reloc_entry a{&slot, 0x4, 0, &pc32};
  zob_reloc_entry b{&slot, 0x8, 0, &pc32};
  zob_reloc_entry c{&slot, 0xc, 0, &pc32};

  // The vector has one element, so a walk that trusted the count of 3 would read past its end.
  EXPECT_EQ(print({nullptr}, 3), heading);
  EXPECT_EQ(print({&a, &b, &c}, 0), heading);
  // The walk stops at a null entry even when the count says more.
  EXPECT_EQ(print({&a, nullptr, &c}, 3), heading + "00000004 R_386_PC32        ext\n");

  // Both bounds are inclusive: the entry at 8 prints, those at 4 and 0xc do not.
  ostrel.start_address = 0x8;
  ostrel.stop_address = 0x8;
  EXPECT_EQ(print({&a, &b, &c}, 3), heading + "00000008 R_386_PC32        ext\n");
}

TEST_F(RelocSet, DemangledSymbolNames) {
  zob_symbol mangled{file, "_Z3fooi", 0, SYM_GLOBAL, &zob_und_section, {}};
  zob_symbol *slot = &mangled;
  zob_howto abs32{};
  abs32.name = "R_386_32";
  zob_reloc_entry r{&slot, 0, 0, &abs32};
  EXPECT_EQ(print({&r}, 1), heading + "00000000 R_386_32          _Z3fooi\n");
  ostrel.demangle = 1;
  EXPECT_EQ(print({&r}, 1), heading + "00000000 R_386_32          foo(int)\n");
}

TEST(RelocAddressOrder, ByAddressThenByPlaceInTheTable) {
  zob_reloc_entry table[4] = {{nullptr, 8, 0, nullptr},
                              {nullptr, 4, 0, nullptr},
                              {nullptr, 8, 0, nullptr},
                              {nullptr, 0xffffffff00000000, 0, nullptr}};
  // qsort may reorder equal elements, so the comparator must settle the tie at address 8 itself;
  // table[2] starts ahead of table[0] to show it. As a signed number the largest address would be
  // negative and sort first, so the order must be unsigned.
  std::vector<zob_reloc_entry *> order = {&table[3], &table[2], &table[1], &table[0]};
  qsort(order.data(), order.size(), sizeof(zob_reloc_entry *), reloc_address_order);
  EXPECT_EQ(order, (std::vector<zob_reloc_entry *>{&table[1], &table[0], &table[2], &table[3]}));
}

}  // namespace
