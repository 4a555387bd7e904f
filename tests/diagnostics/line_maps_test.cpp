// Line maps: handing out locations and decoding them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "line_table_helpers.h"
#include "preprocessor/line_map.h"
#include "utility/hash_table.h"

namespace {

// Each test gets a freshly initialised table, so locations can be checked as plain numbers: the
// first map starts at 2. The expand helper chains the two steps every reader of a location needs:
// lmap_find_map picks the map that covers it, then lmap_expand_location uses that map to work out
// file, line and column.
class LineMaps : public testing::Test {
 protected:
  void SetUp() override { lmap_table_init(&table); }
  void TearDown() override { release_line_table(&table); }
  lmap_expanded expand(lmap_location location) {
    return lmap_expand_location(&table, lmap_find_map(&table, location), location);
  }
  lmap_table table;
};

TEST_F(LineMaps, EnterAndStartLine) {
  const lmap_map *map = lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "a.c", 1);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->start, 2u);
  lmap_location line5 = lmap_start_line(&table, 5, 0);
  ASSERT_NE(line5, 0u);
  lmap_expanded e = expand(line5);
  EXPECT_STREQ(e.file, "a.c");
  EXPECT_EQ(e.line, 5);
  EXPECT_EQ(e.column, 0);
  lmap_location column7 = lmap_column_position(&table, 7);
  EXPECT_EQ(expand(column7).column, 7);
  EXPECT_EQ(expand(column7).line, 5);
}

// The map gets enough column bits to hold the hint: 100 is below 128, so 7 bits do, while 200
// needs 8. The table then remembers the rounded limit, 1 << 8 = 256, not the 200 passed in.
TEST_F(LineMaps, ColumnHintWidensLayout) {
  lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "a.c", 1);
  lmap_start_line(&table, 1, 100);
  EXPECT_EQ(table.ordinary.maps[table.ordinary.used - 1].ordinary.column_bits, 7);
  lmap_location wide = lmap_start_line(&table, 2, 200);
  EXPECT_EQ(table.ordinary.maps[table.ordinary.used - 1].ordinary.column_bits, 8);
  EXPECT_EQ(expand(wide).line, 2);
  EXPECT_EQ(table.column_hint, 256u);
}

TEST_F(LineMaps, EmptyNameIsStdin) {
  const lmap_map *map = lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "", 1);
  EXPECT_STREQ(map->ordinary.file, "<stdin>");
}

TEST_F(LineMaps, LeaveNamingAnotherFile) {
  lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "a.c", 1);
  lmap_start_line(&table, 3, 0);
  lmap_add_ordinary_map(&table, LMAP_ENTER, 1, "b.h", 1);
  lmap_start_line(&table, 2, 0);
  testing::internal::CaptureStderr();
  const lmap_map *back = lmap_add_ordinary_map(&table, LMAP_LEAVE, 0, "b.c", 9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "line-map.c: file \"b.c\" left but not entered\n");
  EXPECT_STREQ(back->ordinary.file, "a.c");
  EXPECT_EQ(back->ordinary.first_line, 3u);
  EXPECT_EQ(back->ordinary.includer, -1);
  EXPECT_EQ(table.depth, 1u);
}

TEST_F(LineMaps, EnteredButNotLeft) {
  lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "a.c", 1);
  lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "b.h", 1);
  lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "c.h", 1);
  testing::internal::CaptureStderr();
  lmap_report_unclosed_files(&table);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "line-map.c: file \"c.h\" entered but not left\nline-map.c: file \"b.h\" entered but not left\n");
}

TEST_F(LineMaps, AdhocPairsKeepTheirNumbers) {
  lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "a.c", 1);
  lmap_location base = lmap_start_line(&table, 1, 0);
  static int data[200];
  lmap_location first = lmap_combine_adhoc(&table, base, &data[0]);
  EXPECT_EQ(lmap_combine_adhoc(&table, base, &data[0]), first);
  EXPECT_NE(first & LMAP_ADHOC_BIT, 0u);
  lmap_location numbers[200];
  for (int i = 0; i < 200; ++i) numbers[i] = lmap_combine_adhoc(&table, base + 1, &data[i]);
  // The 129th pair moved the array; earlier numbers still find their pairs.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(lmap_combine_adhoc(&table, base + 1, &data[i]), numbers[i]);
    EXPECT_EQ(lmap_adhoc_data(&table, numbers[i]), &data[i]);
    EXPECT_EQ(lmap_adhoc_locus(&table, numbers[i]), base + 1);
  }
  EXPECT_EQ(lmap_combine_adhoc(&table, 0, nullptr), 0u);
  EXPECT_EQ(expand(first).line, 1);
  // The hash only finds existing pairs; the pairs themselves live in adhoc_entries. Rebuilding it
  // must therefore keep the numbers, so this pair is found again instead of being added as a new
  // one.
  lmap_free_adhoc_hash(&table);
  lmap_rebuild_adhoc_hash(&table);
  EXPECT_EQ(lmap_combine_adhoc(&table, base + 1, &data[150]), numbers[150]);
}

TEST_F(LineMaps, LocationSpaceRunsOut) {
  lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "a.c", 1);
  lmap_start_line(&table, 1, 0);
  // Setting both marks by hand brings the table near its limits without handing out over a billion
  // locations. At 0x60000001 a line still gets a location, but its map has no column bits despite
  // the hint of 200. At 0x70000001 lmap_start_line returns 0.
  table.highest_location = 0x60000001;
  table.highest_line = 0x60000001;
  lmap_location late = lmap_start_line(&table, 2, 200);
  ASSERT_NE(late, 0u);
  EXPECT_EQ(table.ordinary.maps[table.ordinary.used - 1].ordinary.column_bits, 0);
  table.highest_location = 0x70000001;
  table.highest_line = 0x70000001;
  EXPECT_EQ(lmap_start_line(&table, 1, 300), 0u);
}

TEST_F(LineMaps, GrowthUsesTheRecordSize) {
  // Each call adds a map although the file name repeats. Statistics count 40 bytes a map, so 300
  // used maps give 12000, and spare room shows only in the allocated size.
  for (int i = 0; i < 300; ++i) lmap_add_ordinary_map(&table, i == 0 ? LMAP_ENTER : LMAP_RENAME, 0, "a.c", i + 1);
  EXPECT_EQ(table.ordinary.used, 300u);
  EXPECT_GE(table.ordinary.allocated, 300u);
  lmap_statistics s;
  lmap_gather_statistics(&table, &s);
  EXPECT_EQ(s.ordinary_used_size, 300 * 40);
  EXPECT_EQ(s.ordinary_allocated_size, static_cast<int64_t>(table.ordinary.allocated) * 40);
}

// One macro of two tokens expanded at line 4, its first token spelled at
// line 6, both defined on line 1.
class LineMapsMacro {
 public:
  explicit LineMapsMacro(lmap_table &t) : table(t) {
    lmap_add_ordinary_map(&table, LMAP_ENTER, 0, "a.c", 1);
    definition = lmap_start_line(&table, 1, 0) + 9;  // where the macro is defined
    lmap_column_position(&table, 9);
    expansion = lmap_start_line(&table, 4, 0) + 2;
    lmap_column_position(&table, 2);
    map = lmap_enter_macro_map(&table, &node, expansion, 2);
    spelled = lmap_add_macro_token(map, 0, lmap_start_line(&table, 6, 0) + 1, definition);
    lmap_column_position(&table, 1);
    second = lmap_add_macro_token(map, 1, definition + 1, definition + 1);
  }
  lmap_table &table;
  lmap_macro_node node{"FOO"};
  lmap_location definition = 0, expansion = 0, spelled = 0, second = 0;
  const lmap_map *map = nullptr;
  // Tests unpack this tuple by position, and its first four members share one type, so a changed
  // order would swap values without a compile error.
  auto parts() const { return std::make_tuple(definition, expansion, spelled, second, map); }
};

TEST_F(LineMaps, MacroResolveKinds) {
  LineMapsMacro m(table);
  auto [definition, expansion, spelled, second, map] = m.parts();
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(lmap_is_macro_location(&table, spelled));
  EXPECT_TRUE(lmap_is_macro_map(lmap_find_map(&table, spelled)));
  EXPECT_STREQ(lmap_macro_name(map), "FOO");
  const lmap_map *found = nullptr;
  EXPECT_EQ(lmap_resolve_location(&table, spelled, LMAP_RESOLVE_EXPANSION, &found), expansion);
  EXPECT_FALSE(lmap_is_macro_map(found));
  lmap_location spelling = lmap_resolve_location(&table, spelled, LMAP_RESOLVE_SPELLING, &found);
  EXPECT_EQ(lmap_expand_location(&table, found, spelling).line, 6);
  EXPECT_EQ(lmap_resolve_location(&table, spelled, LMAP_RESOLVE_DEFINITION, &found), definition);
  EXPECT_EQ(lmap_expansion_line(&table, spelled), 4);
  EXPECT_STREQ(lmap_expansion_file(&table, spelled), "a.c");
  // Location 1 lies before the first map, which starts at 2, so there is no line to report and 0
  // comes back.
  EXPECT_EQ(lmap_expansion_line(&table, 1), 0);
  EXPECT_DEATH(lmap_resolve_location(&table, spelled, 3, nullptr), "");
}

TEST_F(LineMaps, MacroUnwinding) {
  LineMapsMacro m(table);
  auto [definition, expansion, spelled, second, map] = m.parts();
  // Holds the macro map before the call and, after it, the ordinary map that covers the expansion
  // point.
  const lmap_map *walk = map;
  EXPECT_EQ(lmap_unwind_toward_expansion(&table, spelled, &walk), expansion);
  EXPECT_FALSE(lmap_is_macro_map(walk));
  // A spelling in an ordinary, non-system file is already real.
  EXPECT_EQ(lmap_unwind_to_real_location(&table, spelled, &walk), spelled);
  EXPECT_EQ(lmap_unwind_to_real_location(&table, expansion, &walk), expansion);
}

// A run of tokens kept as one entry answers every question as the same
// tokens added one by one do, and counts the same in the statistics.
TEST(LineMapsRun, ReadsAsItsTokensAddedOneByOne) {
  struct shape {
    uint8_t step;
    bool definition_in_run;  // one spelling equals the definition location
  };
  for (shape sh : {shape{1, false}, shape{1, true}, shape{0, false}, shape{0, true}}) {
    lmap_table tables[2];
    const lmap_map *maps[2];
    lmap_location spelled[2][8];
    lmap_macro_node node{"RUN"};
    // Both tables go through the same calls in the same order, so equal locations have equal
    // numbers and can be compared directly. Table 0 gets its tokens one at a time, table 1 gets
    // tokens 2 to 6 as a run.
    for (int kept = 0; kept < 2; ++kept) {
      lmap_table &t = tables[kept];
      lmap_table_init(&t);
      lmap_add_ordinary_map(&t, LMAP_ENTER, 0, "a.c", 1);
      lmap_location line2 = lmap_start_line(&t, 2, 0);
      lmap_column_position(&t, 40);
      lmap_location expansion = lmap_start_line(&t, 3, 0) + 1;
      lmap_column_position(&t, 1);
      lmap_location spelling = line2 + 10;
      // With step 1 the spellings are columns 10 to 14, and the definition at 12 equals only that
      // of token 4. With step 0 all five spellings are column 10, as is the definition, so every
      // token of the run is a duplicate.
      lmap_location definition = sh.definition_in_run ? spelling + 2 * sh.step : line2 + 30;
      lmap_macro_run run{2, 5, spelling, definition, sh.step};
      maps[kept] = kept ? lmap_enter_macro_map_with_run(&t, &node, expansion, 8, run)
                        : lmap_enter_macro_map(&t, &node, expansion, 8);
      ASSERT_NE(maps[kept], nullptr);
      for (uint32_t i = 0; i < 8; ++i) {
        bool in_run = i >= 2 && i < 7;
        if (i == 7) break;  // left unmapped
        if (in_run && kept) {
          // Nothing is added for a token inside the run; its number is the map's start plus its
          // index, which must equal what lmap_add_macro_token returned for table 0.
          spelled[kept][i] = maps[kept]->start + i;
          continue;
        }
        lmap_location own = in_run ? spelling + sh.step * (i - 2) : line2 + i;
        spelled[kept][i] = lmap_add_macro_token(maps[kept], i, own, in_run ? definition : own);
      }
      spelled[kept][7] = maps[kept]->start + 7;
    }
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(spelled[0][i], spelled[1][i]) << i;
      for (int kind : {LMAP_RESOLVE_EXPANSION, LMAP_RESOLVE_SPELLING, LMAP_RESOLVE_DEFINITION}) {
        const lmap_map *found[2];
        EXPECT_EQ(lmap_resolve_location(&tables[0], spelled[0][i], kind, &found[0]),
                  lmap_resolve_location(&tables[1], spelled[1][i], kind, &found[1]))
            << i << " kind " << kind;
      }
      EXPECT_EQ(lmap_expansion_line(&tables[0], spelled[0][i]), lmap_expansion_line(&tables[1], spelled[1][i]));
    }
    lmap_statistics stats[2];
    for (int kept = 0; kept < 2; ++kept) lmap_gather_statistics(&tables[kept], &stats[kept]);
    EXPECT_EQ(stats[0].macro_locations_size, stats[1].macro_locations_size);
    EXPECT_EQ(stats[0].duplicated_locations_size, stats[1].duplicated_locations_size)
        << "step " << int{sh.step} << (sh.definition_in_run ? ", definition in the run" : "");
    for (lmap_table &t : tables) release_line_table(&t);
  }
}

TEST_F(LineMaps, MacroCompareLocations) {
  LineMapsMacro m(table);
  auto [definition, expansion, spelled, second, map] = m.parts();
  EXPECT_EQ(lmap_compare_locations(&table, spelled, spelled), 0);
  EXPECT_EQ(lmap_compare_locations(&table, spelled, second), 1);
  EXPECT_EQ(lmap_compare_locations(&table, second, spelled), -1);
  EXPECT_GT(lmap_compare_locations(&table, definition, spelled), 0);  // expansion comes later
  EXPECT_LT(lmap_compare_locations(&table, spelled, definition), 0);
}

// Two tokens with two locations of 4 bytes each make 16. Token 1 has the same location twice, so 4
// of those bytes are duplicates.
TEST_F(LineMaps, MacroStatistics) {
  LineMapsMacro m(table);
  lmap_statistics s;
  lmap_gather_statistics(&table, &s);
  EXPECT_EQ(s.macro_used, 1);
  EXPECT_EQ(s.macro_locations_size, 16);
  EXPECT_EQ(s.duplicated_locations_size, 4);
}

TEST_F(LineMaps, MacroDumpFormats) {
  LineMapsMacro m(table);
  auto [definition, expansion, spelled, second, map] = m.parts();
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *stream = open_memstream(&buffer, &size);
  lmap_dump_table(stream, &table, 1, 1);
  lmap_dump_location(&table, definition, stream);
  // Location 0 prints nothing, so the expected text ends with the definition.
  lmap_dump_location(&table, 0, stream);
  // The stream's buffer and size are valid only after a flush or close, so the text is read after
  // this. The buffer is then the caller's to free.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  char ordinary_line[128], macro_line[128], location_text[160];
  std::snprintf(ordinary_line, sizeof ordinary_line, "Map #0 [%p] - LOC: 2 - REASON: LC_ENTER - SYSP: no\n",
                static_cast<const void *>(&table.ordinary.maps[0]));
  std::snprintf(macro_line, sizeof macro_line, "Map #0 [%p] - LOC: %u - REASON: LC_ENTER_MACRO - SYSP: no\n",
                static_cast<const void *>(map), map->start);
  std::snprintf(location_text, sizeof location_text, "{P:a.c;F:<NULL>;L:1;C:9;S:0;M:%p;E:0,LOC:%d,R:%d}",
                static_cast<const void *>(lmap_find_map(&table, definition)), static_cast<int>(definition),
                static_cast<int>(definition));
  std::string expected = "# of ordinary maps:  " + std::to_string(table.ordinary.used) +
                         "\n# of macro maps:     1\nInclude stack depth: 1\nHighest location:    " +
                         std::to_string(table.highest_location) + "\n\nOrdinary line maps\n" + ordinary_line +
                         "File: a.c:1\nIncluded from: [-1] None\n\n\n\nMacro line maps\n" + macro_line +
                         "Macro: FOO (2 tokens)\n\n\n" + location_text;
  EXPECT_EQ(text, expected);
}

}  // namespace
