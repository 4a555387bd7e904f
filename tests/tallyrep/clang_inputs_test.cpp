// Files the compiler's coverage instrumentation writes, in both byte orders.
#include <gtest/gtest.h>

#include "clang_inputs.h"
#include "in_process.h"

namespace {

using namespace tallytest;

// Has clang build the small program b.c with coverage and checks how the tool takes in the
// resulting notes and data files. One test runs the whole tool, the others load the files into the
// process and look at the solved records. The host files come from a real run. The big-endian
// notes come from a compile only, so there is no data file and that test looks at structure, not
// counts.
TEST(TallyrepClangFiles, ReadWithoutMessages) {
  tally_dir dir;
  ASSERT_TRUE(make_clang_coverage(dir));
  auto result = dir.run({"-n", "b.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

TEST(TallyrepClangFiles, SolvedCounts) {
  tally_dir dir;
  ASSERT_TRUE(make_clang_coverage(dir));
  processed_input input(dir, "b.c");
  tally_function *g = input.function("g");
  tally_function *main_function = input.function("main");
  ASSERT_NE(g, nullptr);
  ASSERT_NE(main_function, nullptr);
  EXPECT_EQ(input.count(g, 0), 10);
  EXPECT_EQ(input.count(g, 1), 10);
  EXPECT_EQ(input.count(main_function, 0), 1);
  bool loop_test_seen = false;
  for (uint32_t b = 0; b < main_function->block_count; ++b) {
    EXPECT_TRUE(main_function->blocks[b].count_known) << b;
    // The test i < 10 succeeds ten times and fails once, so its block runs 11 times.
    if (input.count(main_function, b) == 11) loop_test_seen = true;
  }
  EXPECT_TRUE(loop_test_seen);
}

TEST(TallyrepClangFiles, BigEndianNotes) {
  tally_dir dir;
  dir.write("b.c", b_source, 300);
  auto built = testsupport::run({"clang", "--target=powerpc-linux", "-c", "-fprofile-arcs", "-ftest-coverage",
                                 "-Xclang", "-coverage-notes-file=" + dir.file("b.tlyn"), dir.file("b.c"), "-o",
                                 dir.file("b.o")});
  ASSERT_EQ(built.status, 0) << built.err;
  // The target stores the high byte first, so the new magic word must too.
  rewrite_magic(dir, "b.tlyn", notes_magic, true);
  tally_dir::set_age(dir.file("b.tlyn"), 200);
  processed_input input(dir, "b.c");
  tally_function *g = input.function("g");
  tally_function *main_function = input.function("main");
  ASSERT_NE(g, nullptr);
  ASSERT_NE(main_function, nullptr);
  EXPECT_STREQ(tally.sources[g->source_index].name, dir.file("b.c").c_str());
  EXPECT_EQ(g->first_line, 1u);
  EXPECT_EQ(main_function->first_line, 2u);
  EXPECT_GT(main_function->block_count, 4u);
}

}  // namespace
