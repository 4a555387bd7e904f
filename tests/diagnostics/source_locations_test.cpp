// Expanding locations, reading source lines and the line-table report.
#include <gtest/gtest.h>

#include <string>

#include "line_table_helpers.h"
#include "support/test_support.h"
#include "vorc/diagnostics/diagnostics.h"

namespace {

TEST(SourceLocations, ReservedLocations) {
  expanded_position builtin = expand_location_spelling(1);
  EXPECT_STREQ(builtin.file, "<built-in>");
  EXPECT_EQ(builtin.line, 0);
  EXPECT_EQ(expand_location_expansion(0).file, nullptr);
  EXPECT_EQ(expand_location_spelling(0).line, 0);
}

TEST(SourceLocations, SourceLines) {
  testsupport::scratch_dir dir;
  std::string two = dir.write("two.c", "first\nsecond\n");
  std::string open_end = dir.write("open.c", "only line");
  std::string long_line = dir.write("long.c", "x\n" + std::string(500, 'y') + "\n");
  EXPECT_EQ(source_line_text(two.c_str(), 3), nullptr);
  EXPECT_STREQ(source_line_text(two.c_str(), 2), "second");
  EXPECT_STREQ(source_line_text(two.c_str(), 0), "first");
  EXPECT_STREQ(source_line_text(open_end.c_str(), 1), "only line");
  EXPECT_EQ(source_line_text(open_end.c_str(), 2), nullptr);
  // The expected value is a std::string, so this compares characters and not pointers. It shows
  // that a line of 500 characters comes back uncut.
  EXPECT_EQ(source_line_text(long_line.c_str(), 2), std::string(500, 'y'));
  EXPECT_EQ(source_line_text(dir.file("missing.c").c_str(), 1), nullptr);
  EXPECT_EQ(source_line_text(nullptr, 1), nullptr);
}

TEST(SourceLocations, PluralAndSpaces) {
  EXPECT_STREQ(choose_plural_text("one", "many", 1), "one");
  EXPECT_STREQ(choose_plural_text("one", "many", 0), "many");
  char *spaces = spaces_like("abc");
  EXPECT_STREQ(spaces, "   ");
  // The blanks are a fresh heap string that the caller has to free.
  free(spaces);
}

TEST(SourceLocations, ExpandsThroughTheLineTable) {
  lmap_table_init(&line_table);
  lmap_add_ordinary_map(&line_table, LMAP_ENTER, 0, "a.c", 1);
  // The line has to be started before a column is asked for, because lmap_column_position takes no
  // line and works on the one started last.
  lmap_location at = lmap_start_line(&line_table, 3, 0);
  lmap_location column = lmap_column_position(&line_table, 4);
  EXPECT_EQ(expand_location_spelling(at).line, 3);
  expanded_position e = expand_location_expansion(column);
  EXPECT_STREQ(e.file, "a.c");
  EXPECT_EQ(e.column, 4);
  // Only the address of this variable matters: it is attached to the location and must come back
  // as the same pointer.
  static int data;
  expanded_position adhoc = expand_location_spelling(lmap_combine_adhoc(&line_table, column, &data));
  EXPECT_EQ(adhoc.data, &data);
  EXPECT_EQ(adhoc.line, 3);
  // The location lies in an ordinary map and not in a macro expansion, so it is returned
  // unchanged.
  EXPECT_EQ(expansion_point_if_in_system_header(column), column);
  release_line_table(&line_table);
}

TEST(SourceLocations, LineTableReport) {
  lmap_table_init(&line_table);
  lmap_add_ordinary_map(&line_table, LMAP_ENTER, 0, "a.c", 1);
  // Just the counters are raised here. No storage stands behind the 499 extra maps, so nothing may
  // walk the table until they are put back.
  line_table.ordinary.used = 500;        // 20000 bytes at 40 a map
  line_table.ordinary.allocated = 262144;  // 10485760 bytes
  testing::internal::CaptureStderr();
  dump_line_table_report();
  std::string text = testing::internal::GetCapturedStderr();
  // The counters must describe the one map that was really added before release_line_table gets
  // the table.
  line_table.ordinary.used = 1;
  line_table.ordinary.allocated = 256;
  release_line_table(&line_table);
  // Sizes are divided by 1024 and cut, not rounded: 20000 / 1024 = 19.5 prints as 19k, 262144 as
  // 256k and 10485760 as 10M. Small values keep a blank where the unit would be.
  EXPECT_EQ(text,
            "Number of expanded macros:                         0\n"
            "\nLine Table allocations during the compilation process\n"
            "Number of ordinary maps used:          500 \n"
            "Ordinary map used size:                 19k\n"
            "Number of ordinary maps allocated:     256k\n"
            "Ordinary maps allocated size:           10M\n"
            "Number of macro maps used:               0 \n"
            "Macro maps used size:                    0 \n"
            "Macro maps locations size:               0 \n"
            "Macro maps size:                         0 \n"
            "Duplicated maps locations size:          0 \n"
            "Total allocated maps size:              10M\n"
            "Total used maps size:                   19k\n"
            "\n");
}

}  // namespace
