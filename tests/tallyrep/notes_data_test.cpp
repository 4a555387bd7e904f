// Reading notes and data files through the program: each fault's message,
// and hostile files that must end quietly.
#include <gtest/gtest.h>

#include <functional>

#include "tally_fixture.h"

namespace {

using namespace tallytest;

// Runs the coverage tool on notes and data files built word by word and checks what it prints to
// standard error. Each table row supplies a builder for the notes, perhaps one for the data, and
// the expected text. The parameterized test writes the files into a scratch folder, runs the tool
// with -n and compares status and messages. Two separate tests then cover the highest bucket bit a
// summary may set and the first one past it.
struct reader_case {
  const char *name;
  std::function<word_file()> notes;
  std::function<word_file()> data;  // null: no data file
  // Compared as a whole, so the order of messages counts too; lines saying that a function has no
  // lines are taken out first.
  const char *expected_err;
};

// Appends to a file that already has its header. Only the arc 0 -> 2 has a counter, so matching
// data holds exactly one count. Callers add the lines record themselves.
word_file main_function(word_file f) {
  return f.function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3).arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}});
}

const reader_case reader_cases[] = {
    {"good", [] { return t1_notes(); }, [] { return t1_data(); }, ""},
    {"big_endian", [] { return t1_notes(true); }, [] { return t1_data(true); }, ""},
    {"not_notes", [] { return word_file().header(0x12345678, 1); }, nullptr, "a.tlyn:not a tallyrep notes file\n"},
    {"old_version",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234, 0x3430372a);
       // The expected text holds the version message alone: reading goes on after it, and the data
       // file with the same stamp is accepted.
       return main_function(f).lines(2, {2});
     },
     [] { return t1_data(); }, "a.tlyn:version '407*', prefer '408*'\n"},
    {"empty_notes", [] { return word_file().header(notes_magic, 1); }, nullptr, "a.tlyn:no functions found\n"},
    {"no_data", [] { return t1_notes(); }, nullptr, "a.tlyd:cannot open data file, assuming not executed\n"},
    {"not_data", [] { return t1_notes(); }, [] { return word_file().header(7, 0x1234); },
     "a.tlyd:not a tallyrep data file\n"},
    {"data_version", [] { return t1_notes(); },
     [] { return word_file().header(data_magic, 0x1234, 0x3430372a).data_function(1, 0x11, 0x22).arc_counts({5}); },
     "a.tlyd:version '407*', prefer version '408*'\n"},
    {"stamp", [] { return t1_notes(); }, [] { return t1_data(false, 0x9999); },
     "a.tlyd:stamp mismatch with notes file\n"},
    {"unknown_function", [] { return t1_notes(); },
     [] { return word_file().header(data_magic, 0x1234).data_function(9, 0x11, 0x22).arc_counts({5}); },
     "a.tlyd:unknown function '9'\n"},
    {"checksum", [] { return t1_notes(); },
     [] { return word_file().header(data_magic, 0x1234).data_function(1, 0x11, 0x23).arc_counts({5}); },
     "a.tlyd:profile mismatch for 'main'\n"},
    {"counter_length", [] { return t1_notes(); },
     [] { return word_file().header(data_magic, 0x1234).data_function(1, 0x11, 0x22).arc_counts({5, 6}); },
     "a.tlyd:profile mismatch for 'main'\n"},
    {"arc_target_at_block_count",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234);
       f = main_function(f).lines(2, {2});
       // With 3 blocks the valid targets are 0 to 2, so target 3 is the first one out of range.
       return f.function(2, 1, 2, "other", "a.c", 3).blocks(3).arcs(0, {{3, 0}});
     },
     [] { return t1_data(); }, "a.tlyn:corrupted\n"},
    {"blocks_twice",
     [] {
       word_file f;
       // The arcs that follow fit the first count of 3, so the repeated record is the only thing
       // to report.
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3).blocks(4);
       return f.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}});
     },
     [] { return t1_data(); }, "a.tlyn:already seen blocks for 'main'\n"},
    {"entry_exit",
     [] {
       word_file f;
       // Block 0 is the entry and block 1 the exit, so a graph needs at least two blocks.
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(1);
       return f;
     },
     nullptr, "a.tlyd:cannot open data file, assuming not executed\na.tlyn:'main' lacks entry and/or exit blocks\n"},
    {"arcs_to_entry_and_from_exit",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
       // The arc 2 -> 0 enters the entry block and 1 -> 2 leaves the exit block; each gets its own
       // message.
       return f.arcs(0, {{2, 0}}).arcs(2, {{0, arc_no_counter}}).arcs(1, {{2, arc_no_counter}});
     },
     nullptr,
     "a.tlyd:cannot open data file, assuming not executed\n"
     "a.tlyn:'main' has arcs to entry block\na.tlyn:'main' has arcs from exit block\n"},
    {"unsolvable",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(4);
       // The arcs 2 -> 3 and 3 -> 2 form a loop in which neither has a counter. Block 3 only says
       // that the two counts are equal, and block 2 has one on each side, so any value would fit.
       f.arcs(0, {{2, 0}}).arcs(2, {{3, arc_no_counter}, {1, 0}}).arcs(3, {{2, arc_no_counter}});
       return f;
     },
     nullptr, "a.tlyd:cannot open data file, assuming not executed\na.tlyn:graph is unsolvable for 'main'\n"},
    // Hostile files: each ends quietly with what could be read.
    {"arcs_length_zero",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
       // A length of zero leaves out even the source block number that starts an arcs record.
       return f.raw_record(tag_arcs, 0, {});
     },
     nullptr, "a.tlyn:corrupted\na.tlyd:cannot open data file, assuming not executed\n"},
    {"lines_length_zero",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
       return f.raw_record(tag_lines, 0, {});
     },
     nullptr, "a.tlyn:corrupted\na.tlyd:cannot open data file, assuming not executed\n"},
    {"blocks_past_file",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1);
       // The record claims far more words than the two that follow. No block is kept, hence the
       // extra message about entry and exit, which the cases with a good blocks record don't get.
       return f.raw_record(tag_blocks, 0xfffffff0, {0, 0});
     },
     nullptr,
     "a.tlyn:corrupted\na.tlyd:cannot open data file, assuming not executed\n"
     "a.tlyn:'main' lacks entry and/or exit blocks\n"},
    {"arc_pairs_past_record",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
       // One whole pair, target 2 with flags 0, follows source block 0 before the file ends,
       // though the length promises more.
       return f.raw_record(tag_arcs, 0xffffffff, {0, 2, 0});
     },
     nullptr, "a.tlyn:corrupted\na.tlyd:cannot open data file, assuming not executed\n"},
    {"string_past_record",
     [] { return word_file().header(notes_magic, 0x1234).raw_record(tag_function, 5, {1, 2, 3, 0x7fffffff, 0}); },
     nullptr, "a.tlyn:corrupted\na.tlyn:no functions found\n"},
    {"string_without_terminator",
     [] { return word_file().header(notes_magic, 0x1234).raw_record(tag_function, 6, {1, 2, 3, 1, 0x41414141, 0}); },
     nullptr, "a.tlyn:corrupted\na.tlyn:no functions found\n"},
    {"lines_without_end",
     [] {
       word_file f;
       f.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
       return f.raw_record(tag_lines, 3, {2, 5, 6});
     },
     nullptr, "a.tlyn:corrupted\na.tlyd:cannot open data file, assuming not executed\n"},
    {"huge_record_length",
     [] {
       word_file f = t1_notes();
       // The tag is none of those the builder defines, and the record comes after complete notes,
       // so its impossible length brings no message.
       return f.raw_record(0x01490000, 0xffffffff, {1, 2, 3});
     },
     nullptr, "a.tlyd:cannot open data file, assuming not executed\n"},
    {"huge_data_record",
     [] { return t1_notes(); },
     [] { return t1_data().raw_record(0x01a30000, 0xfffffffe, {1}); }, ""},
    {"truncated_counters", [] { return t1_notes(); },
     [] { return word_file().header(data_magic, 0x1234).data_function(1, 0x11, 0x22).raw_record(tag_arc_counts, 2, {5}); },
     ""},
    {"clang_summary_of_three_words", [] { return t1_notes(); },
     [] {
       word_file f;
       f.header(data_magic, 0x1234).data_function(1, 0x11, 0x22).arc_counts({5});
       // A short summary followed by a record whose words must not read as bitmap bits.
       return f.raw_record(tag_summary, 3, {0, 0, 1}).raw_record(0x01b10000, 8, {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u});
     },
     ""},
};

// The result phase's report of functions without lines is tested with the
// listings; these cases look at what the readers say.
std::string without_no_lines(const std::string &err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // Moves end past the newline so that a kept line retains it. The npos check matters for a last
    // line without a newline: npos + 1 would wrap to 0 and the loop would start over.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, end - start);
    if (line.find(":no lines for '") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

// GoogleTest finds this overload by argument lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const reader_case &c, std::ostream *out) { *out << c.name; }

class TallyrepReaders : public testing::TestWithParam<reader_case> {};

TEST_P(TallyrepReaders, Messages) {
  const reader_case &c = GetParam();
  tally_dir dir;
  dir.write("a.tlyn", c.notes().bytes(), 100);
  if (c.data) dir.write("a.tlyd", c.data().bytes(), 50);
  // The source is older than the notes, which keeps the message about newer sources out of the
  // compared text.
  dir.write("a.c", t1_source, 200);
  auto result = dir.run({"-n", "a.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(without_no_lines(result.err), c.expected_err);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TallyrepReaders, testing::ValuesIn(reader_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TallyrepReaderFaults, SummaryBucketOutOfRangeIsInternalError) {
  tally_dir dir;
  dir.write("a.tlyn", t1_notes().bytes(), 100);
  word_file data;
  data.header(data_magic, 0x1234).data_function(1, 0x11, 0x22).arc_counts({5});
  // Word 7, bit 28 gives 7 * 32 + 28 = 252, one past the bucket 251 that the next test expects to
  // be read.
  data.summary(1, {0, 0, 0, 0, 0, 0, 0, 1u << 28});  // bit 252
  dir.write("a.tlyd", data.bytes(), 50);
  dir.write("a.c", t1_source, 200);
  auto result = dir.run({"-n", "a.c"});
  EXPECT_EQ(result.status, 4);
  // Only the start of the message is matched, since a source position follows it.
  EXPECT_NE(result.err.find("tallyrep: internal compiler error: in tallyrep_read_summary, at "), std::string::npos)
      << result.err;
}

TEST(TallyrepReaderFaults, SummaryBucketsInRangeAreRead) {
  tally_dir dir;
  dir.write("a.tlyn", t1_notes().bytes(), 100);
  word_file data;
  data.header(data_magic, 0x1234).data_function(1, 0x11, 0x22).arc_counts({5});
  // Written by hand because summary() ends its record after the bitmap and has no room for bucket
  // entries.
  data.begin(tag_summary).word(0).word(1).word(1).counter(0).counter(0).counter(0);
  data.word(1).word(0).word(0).word(0).word(0).word(0).word(0).word(1u << 27);  // buckets 0 and 251
  // One entry for each of the two bits set: a word and two counters, 5 words in all. The record is
  // thus 17 + 10 = 27 words long, which end() fills in.
  for (int i = 0; i < 2; ++i) data.word(1).counter(1).counter(1);
  data.end();
  dir.write("a.tlyd", data.bytes(), 50);
  dir.write("a.c", t1_source, 200);
  auto result = dir.run({"-n", "a.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
