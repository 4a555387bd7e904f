// The syminfo table over loaded dynamic symbols, strings and entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// The reader's global state is filled by hand, so display_syminfo runs without any file. Each
// record pairs a dynamic entry index, or a special value for SELF or PARENT, with flag bits: 0xa
// is 0x2 plus 0x8, hence PASSTHRU LAZYLOAD.
TEST(Syminfo, BoundToFormsAndFlags) {
  static char strings[] = "\0first\0second\0libbound.so\0";
  elf_symbol_record symbols[3] = {};
  symbols[1].st_name = 1;
  symbols[2].st_name = 999;  // outside the strings
  // Value 14 is where libbound.so starts in strings, and its name prints cut to ten characters.
  // Value 500 lies past the strings, so record 5, bound to entry 0, prints the number 0 instead of
  // a name.
  dynamic_entry entries[3] = {{1, 500}, {1, 14}, {0, 0}};
  syminfo_record records[6] = {{0xffff, 0x1}, {1, 0xa}, {0xfffe, 0x4}, {2, 0}, {3, 0xf}, {0, 0}};

  object = object_state{};
  object.class_is_32bit = true;
  object.dynamic_symbols = symbols;
  object.dynamic_symbol_count = 3;
  object.dynamic_strings = strings;
  object.dynamic_strings_length = sizeof strings - 1;
  object.dynamic_entries = entries;
  object.dynamic_count = 3;
  object.syminfo_entries = records;
  object.syminfo_count = 6;
  object.syminfo_offset = 0x1234;
  object.dynamic_offset = 0x2000;
  switches.show_dynamic = 1;

  std::fflush(stdout);
  testing::internal::CaptureStdout();
  display_syminfo();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  switches.show_dynamic = 0;
  // The global still points at this function's local arrays, so it must be cleared before they go
  // out of scope.
  object = object_state{};

  EXPECT_EQ(out,
            "\nDynamic info segment at offset 0x1234 contains 6 entries:\n"
            " Num: Name                           BoundTo     Flags\n"
            "   0:  SELF        DIRECT\n"
            "   1: first libbound.s  PASSTHRU LAZYLOAD\n"
            "   2: <corrupt:                 999> PARENT      COPY\n"
            // Records past the dynamic symbols name none; entry 2's value
            // is the empty string; 3 is past the entries.
            "   3: <corrupt:      no such symbol>  \n"
            "   4: <corrupt:      no such symbol> 3           DIRECT PASSTHRU COPY LAZYLOAD\n"
            "   5: <corrupt:      no such symbol> 0          \n");
}

}  // namespace
