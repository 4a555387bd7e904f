// Solving flow graphs read from notes and data files, inside the process.
#include <gtest/gtest.h>

#include "in_process.h"

namespace {

using namespace tallytest;

// Writes small notes and data files word by word, reads them inside the test process and checks
// the solved graph. A test builds both files, stores them with write_pair and only then creates a
// processed_input, which fills the global tables and releases them when it goes, so the function
// and arc pointers hold only during its life. Block 0 is the entry and block 1 the exit. Arcs
// without the no-counter flag take the data file's counters in record order, and the other counts
// follow because what enters a block also leaves it.
void write_pair(const tally_dir &dir, const word_file &notes, const word_file *data) {
  dir.write("a.tlyn", notes.bytes(), 100);
  if (data != nullptr) dir.write("a.tlyd", data->bytes(), 50);
}

// Leaves the function's record group open so that a test can append arcs and lines. The stamp
// 0x1234, the id 1 and the values 0x11 and 0x22 are the same ones data_of writes.
word_file notes_of(uint32_t blocks) {
  word_file f;
  f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(blocks);
  return f;
}

word_file data_of(std::initializer_list<uint64_t> counts) {
  word_file f;
  f.header(data_magic, 0x1234).data_function(1, 0x11, 0x22).arc_counts(counts).summary(1);
  return f;
}

TEST(TallyrepFlowGraph, StraightLine) {
  tally_dir dir;
  word_file data = t1_data();
  write_pair(dir, t1_notes(), &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  // One counter of 5 settles the entry, the exit and the block between them.
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(input.count(f, b), 5) << b;
  EXPECT_EQ(input.arc(f, 2, 1)->count, 5);
  EXPECT_TRUE(input.arc(f, 2, 1)->unconditional);
}

TEST(TallyrepFlowGraph, DiamondWithDerivedArcs) {
  tally_dir dir;
  word_file notes = notes_of(6);
  notes.arcs(0, {{2, arc_no_counter}}).arcs(2, {{3, 0}, {4, 0}}).arcs(3, {{5, arc_no_counter}});
  notes.arcs(4, {{5, arc_no_counter}}).arcs(5, {{1, arc_no_counter}});
  // The counters belong to 2 -> 3 and 2 -> 4, the only arcs that have one. Block 2 is then 3 + 7 =
  // 10, which passes back to the entry, and 5 collects 3 and 7 again for the exit.
  word_file data = data_of({3, 7});
  write_pair(dir, notes, &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  const int64_t expected[] = {10, 10, 10, 3, 7, 10};
  for (uint32_t b = 0; b < 6; ++b) EXPECT_EQ(input.count(f, b), expected[b]) << b;
  EXPECT_EQ(input.arc(f, 0, 2)->count, 10);
  EXPECT_EQ(input.arc(f, 3, 5)->count, 3);
  EXPECT_EQ(input.arc(f, 4, 5)->count, 7);
  EXPECT_FALSE(input.arc(f, 2, 3)->unconditional);
}

TEST(TallyrepFlowGraph, NoCountersSolvesToZero) {
  tally_dir dir;
  word_file notes = notes_of(4);
  notes.arcs(0, {{2, arc_no_counter}}).arcs(2, {{3, 0}, {1, 0}}).arcs(3, {{2, arc_no_counter}});
  // Without a data file the counters of 2 -> 3 and 2 -> 1 count as zero, and the loop between 2
  // and 3 must still end up solved, not merely unset.
  write_pair(dir, notes, nullptr);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  for (uint32_t b = 0; b < 4; ++b) {
    EXPECT_EQ(input.count(f, b), 0);
    EXPECT_TRUE(f->blocks[b].count_known);
  }
}

TEST(TallyrepFlowGraph, DescendingArcsAreSorted) {
  tally_dir dir;
  word_file notes = notes_of(5);
  notes.arcs(0, {{2, arc_no_counter}}).arcs(2, {{4, 0}, {3, 0}}).arcs(3, {{1, arc_no_counter}});
  notes.arcs(4, {{1, arc_no_counter}});
  word_file data = data_of({6, 2});  // counters follow the record: 2 -> 4 first
  write_pair(dir, notes, &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  // The list runs by rising target number although the record named 4 first, and each counter has
  // moved with its arc: 3 has 2, 4 has 6.
  const tally_arc *first = f->blocks[2].outgoing;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->target, &f->blocks[3]);
  EXPECT_EQ(first->count, 2);
  EXPECT_EQ(first->next_outgoing->target, &f->blocks[4]);
  EXPECT_EQ(first->next_outgoing->count, 6);
  EXPECT_EQ(input.count(f, 2), 8);
}

TEST(TallyrepFlowGraph, FakeArcFromEntryAndExceptionalBlocks) {
  tally_dir dir;
  word_file notes = notes_of(6);
  // 0 -> 2, and a non-local return into 5; 2 calls and may not return (2 -> 1
  // fake), falls through to 3, or throws to 4; 4 and 5 lead to the exit.
  notes.arcs(0, {{2, arc_no_counter}, {5, arc_fake | arc_no_counter}});
  notes.arcs(2, {{1, arc_fake | arc_no_counter}, {3, arc_fall_through}, {4, 0}});
  notes.arcs(3, {{1, arc_no_counter}}).arcs(4, {{1, arc_no_counter}}).arcs(5, {{1, arc_no_counter}});
  // 4 is for the fall-through 2 -> 3 and 1 for 2 -> 4. The fake arcs take no counter.
  word_file data = data_of({4, 1});
  write_pair(dir, notes, &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->catch_flag);
  EXPECT_TRUE(input.arc(f, 0, 5)->nonlocal_return);
  EXPECT_TRUE(f->blocks[5].nonlocal_return_target);
  // A fake arc does not count as a second way out, so 0 -> 2 is still unconditional.
  EXPECT_TRUE(input.arc(f, 0, 2)->unconditional);
  EXPECT_FALSE(input.arc(f, 0, 5)->unconditional);
  EXPECT_TRUE(input.arc(f, 2, 1)->call_no_return);
  // From a block that makes a call, an arc that is neither fake nor a fall-through is taken as a
  // throw.
  EXPECT_TRUE(input.arc(f, 2, 4)->is_throw);
  EXPECT_FALSE(input.arc(f, 2, 3)->is_throw);
  EXPECT_TRUE(f->blocks[2].call_site);
  // The call itself lies on the normal path. Only 4, reached by the throw, and 5, reached by the
  // non-local return, are exceptional.
  EXPECT_FALSE(f->blocks[2].exceptional);
  EXPECT_FALSE(f->blocks[3].exceptional);
  EXPECT_TRUE(f->blocks[4].exceptional);
  EXPECT_TRUE(f->blocks[5].exceptional);
  EXPECT_EQ(input.count(f, 3), 4);
  EXPECT_EQ(input.count(f, 4), 1);
}

TEST(TallyrepFlowGraph, CallReturnBlock) {
  tally_dir dir;
  word_file notes = notes_of(4);
  notes.arcs(0, {{2, arc_no_counter}}).arcs(2, {{1, arc_fake | arc_no_counter}, {3, arc_fall_through}});
  notes.arcs(3, {{1, arc_no_counter}});
  word_file data = data_of({3});
  write_pair(dir, notes, &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  // With no throw arc, the fall-through is the only real way out of the call, so block 3 is where
  // the call returns to.
  EXPECT_TRUE(f->blocks[3].call_return);
  EXPECT_TRUE(input.arc(f, 2, 3)->unconditional);
}

TEST(TallyrepFlowGraph, CounterRecordsAddUp) {
  tally_dir dir;
  word_file data;
  // Two counter records for one function are added: 5 + 7 = 12. The summary's 2 is the number of
  // runs, while the program count stays at 1.
  data.header(data_magic, 0x1234).data_function(1, 0x11, 0x22).arc_counts({5}).arc_counts({7}).summary(2);
  write_pair(dir, t1_notes(), &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(input.count(f, 2), 12);
  EXPECT_EQ(tally.run_count, 2u);
  EXPECT_EQ(tally.program_count, 1u);
}

TEST(TallyrepFlowGraph, UnknownTopLevelRecordEndsTheFunction) {
  tally_dir dir;
  word_file notes;
  notes.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
  notes.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}});
  // The lines record comes after a top-level record that has closed the function, so it must not
  // be attached to block 2.
  notes.raw_record(0x02000000, 1, {0}).lines(2, {2});
  word_file data = t1_data();
  write_pair(dir, notes, &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->blocks[2].line_encoding, nullptr);
  // A record nested under the function's tag keeps it current.
  EXPECT_EQ(tally.source_count, 1u);
}

TEST(TallyrepFlowGraph, NestedRecordKeepsTheFunction) {
  tally_dir dir;
  word_file notes;
  notes.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
  notes.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}});
  // This unknown record lies under the function's tag, so it is skipped and the lines record after
  // it still reaches block 2.
  notes.raw_record(0x01470000, 1, {0}).lines(2, {2});
  word_file data = t1_data();
  write_pair(dir, notes, &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->blocks[2].line_encoding, nullptr);
  EXPECT_EQ(f->blocks[2].line_entries, 3u);
  // The line number follows two leading entries, which makes three for a single line.
  EXPECT_EQ(f->blocks[2].line_encoding[2], 2u);
}

TEST(TallyrepFlowGraph, BigEndianFilesReadTheSame) {
  tally_dir dir;
  word_file notes = t1_notes(true);
  // The value is 2^32 + 7, with bits in both 32-bit halves: a reader that lost the upper half
  // would report 7.
  word_file data = t1_data(true, 0x1234, 0x100000007ull);
  write_pair(dir, notes, &data);
  processed_input input(dir, "a.c");
  tally_function *f = input.function("main");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(input.count(f, 2), 0x100000007ll);
  EXPECT_STREQ(tally.sources[f->source_index].name, "a.c");
  EXPECT_EQ(f->first_line, 1u);
  EXPECT_EQ(tally.run_count, 1u);
}

}  // namespace
