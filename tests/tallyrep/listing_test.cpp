// Summaries and annotated listings, from notes and data files written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clang_inputs.h"
#include "in_process.h"

namespace {

using namespace tallytest;

// Runs the tool on small sets of files and compares its summaries, messages and .tallyrep listings
// with exact text. The write_ helpers build graphs in which block 0 is the entry and block 1 the
// exit, and give counters in record order to the arcs without the no-counter flag. File ages
// matter: the source is made older than the notes and the notes older than the data, except where
// the warning about a newer source is wanted. The last test calls the percentage formatter
// directly.
const char *const t1_listing =
    "        -:    0:Source:a.c\n"
    "        -:    0:Graph:a.tlyn\n"
    "        -:    0:Data:a.tlyd\n"
    "        -:    0:Runs:1\n"
    "        -:    0:Programs:1\n"
    "        -:    1:int main(void) {\n"
    "        5:    2:  return 0;\n"
    "        -:    3:}\n";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(TallyrepListing, SingleInput) {
  tally_dir dir;
  dir.t1();
  auto result = dir.run({"a.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "File 'a.c'\nLines executed:100.00% of 1\nCreating 'a.c.tallyrep'\n\n");
  EXPECT_EQ(dir.read("a.c.tallyrep"), t1_listing);
}

TEST(TallyrepListing, NoOutputWritesNothing) {
  tally_dir dir;
  dir.t1();
  auto result = dir.run({"-n", "a.c"});
  // With -n the line about creating the listing goes too, not just the file.
  EXPECT_EQ(result.out, "File 'a.c'\nLines executed:100.00% of 1\n\n");
  EXPECT_FALSE(dir.exists("a.c.tallyrep"));
}

TEST(TallyrepListing, BigEndianFilesGiveTheSameListing) {
  tally_dir dir;
  dir.t1(true);
  auto result = dir.run({"a.c"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.read("a.c.tallyrep"), t1_listing);
}

TEST(TallyrepListing, TwoInputs) {
  tally_dir dir;
  dir.t1();
  // This function has neither arcs nor lines, so b.c is known as a source but has nothing to
  // execute.
  dir.write("b.tlyn", word_file().header(notes_magic, 7).function(1, 1, 2, "f", "b.c", 1).blocks(2).bytes(), 100);
  dir.write("b.c", "int f;\n", 200);
  auto result = dir.run({"a.c", "b.c"});
  // A source without executable lines gets a removal notice instead of a listing, even though no
  // old listing exists. With more than one input a total over all files ends the output.
  EXPECT_EQ(result.out,
            "File 'a.c'\nLines executed:100.00% of 1\nCreating 'a.c.tallyrep'\n\n"
            "File 'b.c'\nNo executable lines\nRemoving 'b.c.tallyrep'\n\n"
            "Lines executed:100.00% of 1\n");
  // With several inputs the header leaves out the Graph, Data and Runs lines that t1_listing has.
  EXPECT_EQ(dir.read("a.c.tallyrep"),
            "        -:    0:Source:a.c\n"
            "        -:    0:Programs:1\n"
            "        -:    1:int main(void) {\n"
            "        5:    2:  return 0;\n"
            "        -:    3:}\n");
  // c.c has no notes file, yet two inputs were named, so the total is still printed, here with
  // nothing to count.
  auto none = dir.run({"-n", "b.c", "c.c"});
  EXPECT_EQ(none.out, "File 'b.c'\nNo executable lines\n\nNo executable lines\n");
}

TEST(TallyrepListing, MissingDataFile) {
  tally_dir dir;
  dir.write("a.tlyn", t1_notes().bytes(), 100);
  dir.write("a.c", t1_source, 200);
  auto result = dir.run({"a.c"});
  EXPECT_EQ(result.err, "a.tlyd:cannot open data file, assuming not executed\n");
  EXPECT_EQ(result.out, "File 'a.c'\nLines executed:0.00% of 1\nCreating 'a.c.tallyrep'\n\n");
  std::string listing = dir.read("a.c.tallyrep");
  EXPECT_TRUE(contains(listing, "        -:    0:Data:-\n"));
  EXPECT_TRUE(contains(listing, "        -:    0:Runs:0\n        -:    0:Programs:0\n"));
  // The missing data file gives zero counts, and an executable line that never ran is marked with
  // ##### instead of a number.
  EXPECT_TRUE(contains(listing, "    #####:    2:  return 0;\n"));
}

// Q: block 2 on line 2 returns (5 times) or goes on to block 3 on line 3,
// which never runs.
void write_q(const tally_dir &dir) {
  word_file notes;
  notes.header(notes_magic, 0x51).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(4);
  // Arc 2 -> 1 takes the counter 5 and 2 -> 3 the counter 0. The arcs from 0 and 3 are derived as
  // 5 and 0.
  notes.arcs(0, {{2, arc_no_counter}}).arcs(2, {{1, 0}, {3, 0}}).arcs(3, {{1, arc_no_counter}});
  notes.lines(2, {2}).lines(3, {3});
  word_file data;
  data.header(data_magic, 0x51).data_function(1, 0x11, 0x22).arc_counts({5, 0}).summary(1);
  dir.write("a.tlyn", notes.bytes(), 100);
  dir.write("a.tlyd", data.bytes(), 50);
  dir.write("a.c", "int main(void) {\n  if (ready()) return 0;\n  return 1;\n}\n", 200);
}

TEST(TallyrepListing, BranchesOfQ) {
  tally_dir dir;
  write_q(dir);
  auto result = dir.run({"-b", "a.c"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "File 'a.c'\nLines executed:50.00% of 2\nBranches executed:100.00% of 2\n"
            "Taken at least once:50.00% of 2\nNo calls\nCreating 'a.c.tallyrep'\n\n");
  // The share of blocks leaves out the entry and the exit: of blocks 2 and 3 only block 2 ran,
  // which is 50%.
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"),
                       "        -:    0:Programs:1\n"
                       "function main called 5 returned 100% blocks executed 50%\n"
                       "        -:    1:int main(void) {\n"
                       "        5:    2:  if (ready()) return 0;\n"
                       "branch  0 taken 100%\n"
                       "branch  1 taken 0%\n"
                       "    #####:    3:  return 1;\n"
                       "        -:    4:}\n"))
      << dir.read("a.c.tallyrep");

  // With -c the same branches show their counts, 5 and 0, in place of percentages.
  dir.run({"-b", "-c", "a.c"});
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"), "branch  0 taken 5\nbranch  1 taken 0\n"));

  // The single arc out of block 3 is shown only with -u, and as its block never ran there is no
  // percentage to give.
  dir.run({"-b", "-u", "a.c"});
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"), "    #####:    3:  return 1;\nunconditional  0 never executed\n"));

  // -f adds a summary of the function ahead of that of the file. The figures agree because main
  // holds all lines of a.c.
  auto summaries = dir.run({"-f", "-b", "-n", "a.c"});
  EXPECT_EQ(summaries.out,
            "Function 'main'\nLines executed:50.00% of 2\nBranches executed:100.00% of 2\n"
            "Taken at least once:50.00% of 2\nNo calls\n\n"
            "File 'a.c'\nLines executed:50.00% of 2\nBranches executed:100.00% of 2\n"
            "Taken at least once:50.00% of 2\nNo calls\n\n");
}

TEST(TallyrepListing, AllBlocksOfQ) {
  tally_dir dir;
  write_q(dir);
  dir.run({"-a", "a.c"});
  // Blocks are numbered afresh on each line, so both lines have a block 0. A block that never ran
  // is marked $$$$$, unlike the ##### of its line.
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"),
                       "        5:    2:  if (ready()) return 0;\n"
                       "        5:    2-block  0\n"
                       "    #####:    3:  return 1;\n"
                       "    $$$$$:    3-block  0\n"))
      << dir.read("a.c.tallyrep");
}

// L: a loop whose test (block 2) and body (block 3) share line 2, entered
// once, its body run 10 times.
void write_l(const tally_dir &dir) {
  word_file notes;
  notes.header(notes_magic, 0x4c).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(4);
  // Block 2 is entered once from 0 and ten times from the body, 11 in all: 10 go on to block 3 and
  // 1 leaves for the exit.
  notes.arcs(0, {{2, arc_no_counter}}).arcs(2, {{3, 0}, {1, 0}}).arcs(3, {{2, arc_no_counter}});
  notes.lines(2, {2}).lines(3, {2});
  word_file data;
  data.header(data_magic, 0x4c).data_function(1, 0x11, 0x22).arc_counts({10, 1}).summary(1);
  dir.write("a.tlyn", notes.bytes(), 100);
  dir.write("a.tlyd", data.bytes(), 50);
  dir.write("a.c", "int main(void) {\n  for (int i = 0; i < 10; i++) work(i);\n}\n", 200);
}

TEST(TallyrepListing, OneLineLoop) {
  tally_dir dir;
  write_l(dir);
  dir.run({"-a", "a.c"});
  std::string listing = dir.read("a.c.tallyrep");
  // With -a the line's count is how often it was entered, 1, plus the rounds of the loop inside
  // it, 10.
  EXPECT_TRUE(contains(listing,
                       "       11:    2:  for (int i = 0; i < 10; i++) work(i);\n"
                       "       11:    2-block  0\n"
                       "       10:    2-block  1\n"))
      << listing;
  dir.run({"a.c"});
  // Without -a the counts of the line's blocks are simply added: 11 + 10 = 21.
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"), "       21:    2:  for"));
  auto both = dir.run({"-a", "-b", "a.c"});
  EXPECT_EQ(both.status, 0) << both.err;
  // Arcs are listed by target number, so the exit arc comes first although the notes name it
  // second. Its share is 1 of 11, or 9%, and that of the body 10 of 11, or 91%.
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"),
                       "       11:    2-block  0\nbranch  0 taken 9%\nbranch  1 taken 91%\n"
                       "       10:    2-block  1\n"))
      << dir.read("a.c.tallyrep");
}

// A call that may not return, with a fall-through and a throw arc: E runs
// four times and never throws; N never runs.
void write_exceptions(const tally_dir &dir) {
  word_file notes;
  notes.header(notes_magic, 0x45);
  for (uint32_t id : {1u, 2u}) {
    notes.function(id, 0x11, 0x22, id == 1 ? "e" : "n", "a.c", id == 1 ? 1 : 6).blocks(5);
    // Three arcs of each function have counters: the entry arc, the fall-through and the throw.
    // The fake arc gets what is left, for e 4 - 4 - 0 = 0.
    notes.arcs(0, {{2, 0}}).arcs(2, {{1, arc_fake | arc_no_counter}, {3, arc_fall_through}, {4, 0}});
    notes.arcs(3, {{1, arc_no_counter}}).arcs(4, {{1, arc_no_counter}});
    uint32_t base = id == 1 ? 2 : 7;
    notes.lines(2, {base}).lines(3, {base + 1}).lines(4, {base + 2});
  }
  word_file data;
  data.header(data_magic, 0x45).data_function(1, 0x11, 0x22).arc_counts({4, 4, 0});
  data.data_function(2, 0x11, 0x22).arc_counts({0, 0, 0}).summary(1);
  dir.write("a.tlyn", notes.bytes(), 100);
  dir.write("a.tlyd", data.bytes(), 50);
  dir.write("a.c", "void e(void) {\n  call();\n  after();\n  caught();\n}\nvoid n(void) {\n  call();\n  after();\n  caught();\n}\n", 200);
}

TEST(TallyrepListing, CallsAndExceptionPaths) {
  tally_dir dir;
  write_exceptions(dir);
  auto result = dir.run({"-b", "a.c"});
  EXPECT_EQ(result.err, "");
  // There is one call in each function, and only that of e was reached.
  EXPECT_TRUE(contains(result.out, "Calls executed:50.00% of 2\n")) << result.out;
  std::string listing = dir.read("a.c.tallyrep");
  EXPECT_TRUE(contains(listing,
                       "        4:    2:  call();\n"
                       "call    0 returned 100%\n"
                       "branch  1 taken 100% (fallthrough)\n"
                       "branch  2 taken 0% (throw)\n"
                       "        4:    3:  after();\n"
                       "    =====:    4:  caught();\n"))
      << listing;
  // A block with a count of 0 has no ratio to show, so its call and branches read as never
  // executed.
  EXPECT_TRUE(contains(listing,
                       "    #####:    7:  call();\n"
                       "call    0 never executed\n"
                       "branch  1 never executed\n"
                       "branch  2 never executed\n"))
      << listing;
  dir.run({"-a", "a.c"});
  // Blocks follow the same split as lines: %%%%% marks an unexecuted block on an exceptional path,
  // $$$$$ one on a normal path.
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"), "    =====:    4:  caught();\n    %%%%%:    4-block  0\n"))
      << dir.read("a.c.tallyrep");
}

TEST(TallyrepListing, FunctionWithoutLines) {
  tally_dir dir;
  word_file notes;
  notes.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
  notes.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}});
  dir.write("a.tlyn", notes.bytes(), 100);
  dir.write("a.tlyd", t1_data().bytes(), 50);
  dir.write("a.c", t1_source, 200);
  // An old listing is put in place so that its removal can be checked below.
  dir.write("a.c.tallyrep", "old listing");
  auto result = dir.run({"a.c"});
  EXPECT_EQ(result.err, "a.tlyn:no lines for 'main'\n");
  // The function record names a.c, so the source appears in the summary even though no block gives
  // it a line.
  EXPECT_EQ(result.out, "File 'a.c'\nNo executable lines\nRemoving 'a.c.tallyrep'\n\n");
  EXPECT_FALSE(dir.exists("a.c.tallyrep"));
}

// A function of a.c whose lines all lie in another file.
void write_header_function(const tally_dir &dir, const std::string &header) {
  word_file notes;
  notes.header(notes_magic, 0x48).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
  // The function is declared in a.c, but its only line is credited to the header, which leaves a.c
  // without executable lines.
  notes.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}}).lines(2, {2}, header);
  dir.write("a.tlyn", notes.bytes(), 100);
  word_file data;
  data.header(data_magic, 0x48).data_function(1, 0x11, 0x22).arc_counts({3}).summary(1);
  dir.write("a.tlyd", data.bytes(), 50);
  dir.write("a.c", "#include \"h.h\"\n", 200);
}

TEST(TallyrepListing, LongNamesForIncludedSources) {
  tally_dir dir;
  write_header_function(dir, "h.h");
  dir.write("h.h", "static int f(void) {\n  return 3;\n}\n", 200);
  auto result = dir.run({"-l", "a.c"});
  // With -l the listing of an included source is named after the input and the source, joined by
  // ##. The input's own listing name stays short.
  EXPECT_EQ(result.out,
            "File 'a.c'\nNo executable lines\nRemoving 'a.c.tallyrep'\n\n"
            "File 'h.h'\nLines executed:100.00% of 1\nCreating 'a.c##h.h.tallyrep'\n\n");
  EXPECT_TRUE(contains(dir.read("a.c##h.h.tallyrep"), "        3:    2:  return 3;\n"));
}

TEST(TallyrepListing, PreservedPaths) {
  tally_dir dir;
  std::filesystem::create_directories(dir.file("w"));
  std::filesystem::create_directories(dir.file("inc"));
  dir.write("inc/h.h", "static int f(void) {\n  return 3;\n}\n", 200);
  word_file notes;
  notes.header(notes_magic, 0x48).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
  // The path is relative to w, where the tool will run, so it points at the inc folder beside it.
  notes.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}}).lines(2, {2}, "../inc/h.h");
  dir.write("w/a.tlyn", notes.bytes(), 100);
  testsupport::run_options options;
  options.cwd = dir.file("w");
  auto result = testsupport::run_program("tallyrep", {"-p", "a.c"}, options);
  // With -p the whole path goes into the name: .. becomes ^ and each slash becomes #, so
  // ../inc/h.h turns into ^#inc#h.h.
  EXPECT_TRUE(contains(result.out, "Creating '^#inc#h.h.tallyrep'\n")) << result.out;
  EXPECT_TRUE(dir.exists("w/^#inc#h.h.tallyrep"));
}

TEST(TallyrepListing, SourcePrefixAndRelativeOnly) {
  tally_dir dir;
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("srcx"));
  dir.write("src/a.c", t1_source, 200);
  dir.write("srcx/a.c", t1_source, 200);
  dir.write("abs.c", t1_source, 200);
  word_file notes;
  notes.header(notes_magic, 0x50);
  // srcx begins with the same letters as the prefix src but is another folder, so it must keep its
  // full name. The last name is there for -r to leave out.
  const std::string names[] = {"src/a.c", "srcx/a.c", dir.file("abs.c")};
  for (uint32_t i = 0; i < 3; ++i) {
    notes.function(i + 1, 0x11, 0x22, "f" + std::to_string(i), names[i], 1).blocks(3);
    notes.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}}).lines(2, {2});
  }
  dir.write("p.tlyn", notes.bytes(), 100);
  // p.c only leads to p.tlyn. The sources reported are those named in the function records.
  auto result = dir.run({"-n", "-s", "src", "p.c"});
  EXPECT_TRUE(contains(result.out, "File 'a.c'\n")) << result.out;
  EXPECT_TRUE(contains(result.out, "File 'srcx/a.c'\n")) << result.out;
  EXPECT_TRUE(contains(result.out, "File '" + dir.file("abs.c") + "'\n")) << result.out;
  auto relative = dir.run({"-r", "p.c"});
  // Without -p the folder part is dropped, so both sources arrive at the listing name
  // a.c.tallyrep. No data file was written, hence 0.00%.
  EXPECT_EQ(relative.out,
            "File 'src/a.c'\nLines executed:0.00% of 1\nCreating 'a.c.tallyrep'\n\n"
            "File 'srcx/a.c'\nLines executed:0.00% of 1\nCreating 'a.c.tallyrep'\n\n");
  EXPECT_FALSE(dir.exists("abs.c.tallyrep"));
}

TEST(TallyrepListing, SourceFaults) {
  tally_dir dir;
  dir.write("a.tlyn", t1_notes().bytes(), 100);
  dir.write("a.tlyd", t1_data().bytes(), 50);
  auto missing = dir.run({"a.c"});
  EXPECT_EQ(missing.err, "Cannot open source file a.c\n");
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"), "        -:    1:/*EOF*/\n        5:    2:/*EOF*/\n"));

  dir.write("a.c", "int main(void) {\n", 10);  // newer than the notes, and short
  auto newer = dir.run({"a.c"});
  // The age of 10 against the notes' 100 makes the source the newer file. That is only a warning:
  // the listing is still made, with a note in its header, and the mark fills in for the line the
  // short source lacks.
  EXPECT_EQ(newer.err,
            "a.c:source file is newer than notes file 'a.tlyn'\n(the message is only displayed one per source file)\n");
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"),
                       "        -:    0:Source is newer than graph\n"
                       "        -:    1:int main(void) {\n"
                       "        5:    2:/*EOF*/\n"))
      << dir.read("a.c.tallyrep");
}

TEST(TallyrepListing, LongSourceLinesAndTrailingText) {
  tally_dir dir;
  dir.write("a.tlyn", t1_notes().bytes(), 100);
  dir.write("a.tlyd", t1_data().bytes(), 50);
  // The line is 310 characters long and must come out as one numbered line, not be split into
  // several.
  std::string long_line = "  return " + std::string(300, '0') + ";";
  dir.write("a.c", "int main(void) {\n" + long_line + "\n}\n// end", 200);
  dir.run({"a.c"});
  // Lines after the last one with a block are copied too, and the final line gets the newline it
  // lacks in the source.
  EXPECT_TRUE(contains(dir.read("a.c.tallyrep"),
                       "        5:    2:" + long_line + "\n        -:    3:}\n        -:    4:// end\n"));
}

TEST(TallyrepListing, ClangCoverageOfALoop) {
  tally_dir dir;
  ASSERT_TRUE(make_clang_coverage(dir));
  auto result = dir.run({"b.c"});
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(contains(result.out, "Lines executed:85.71% of 7\n")) << result.out;
  std::string listing = dir.read("b.c.tallyrep");
  // The loop calls g once for each i from 0 to 9.
  EXPECT_TRUE(contains(listing, "       10:    1:int g(int x) { return x * 2; }\n")) << listing;
  EXPECT_TRUE(contains(listing, "    #####:    6:    s = 0;\n")) << listing;
  dir.run({"-b", "b.c"});
  EXPECT_TRUE(contains(dir.read("b.c.tallyrep"), "function g called 10 returned 100% blocks executed 100%\n"));
}

// One line holding a chain of conditional expressions inside a loop that never
// goes round (a macro's do { } while (0)): run once, each first arm taken.
void write_chain(const tally_dir &dir, uint32_t links) {
  // There is an entry, an exit and a last block, plus a test and two arms for each link. With 3
  // links that makes 12 blocks, with the tests at 2, 5 and 8 and the last block at 11.
  uint32_t blocks = 3 + 3 * links;
  word_file notes;
  notes.header(notes_magic, 7).function(1, 0, 0, "chain", "c.c", 1).blocks(blocks);
  notes.arcs(0, {{2, arc_no_counter}});
  for (uint32_t i = 0; i < links; ++i) {
    uint32_t test = 2 + 3 * i;
    notes.arcs(test, {{test + 1, 0}, {test + 2, 0}});
    // Both arms meet again at the next link's test, or after the last link at the closing block,
    // whose number is blocks - 1.
    notes.arcs(test + 1, {{test + 3, arc_no_counter}}).arcs(test + 2, {{test + 3, arc_no_counter}});
  }
  // The way back to block 2 closes a cycle through all links, but its counter is 0. The way out
  // has 1.
  notes.arcs(blocks - 1, {{2, 0}, {1, 0}});
  for (uint32_t b = 2; b < blocks; ++b) notes.lines(b, {1});
  word_file data;
  // The record is written piece by piece because its length depends on links. Each link gives 1 to
  // its first arm and 0 to its second, and the closing block 0 to the way back and 1 to the exit.
  data.header(data_magic, 7).data_function(1, 0, 0).begin(tag_arc_counts);
  for (uint32_t i = 0; i < links; ++i) data.counter(1).counter(0);
  data.counter(0).counter(1).end().summary(1);
  dir.write("c.tlyn", notes.bytes(), 100);
  dir.write("c.tlyd", data.bytes(), 50);
  dir.write("c.c", "int chain(int x) { /* ... */ }\n", 200);
}

TEST(TallyrepListing, ChainedConditionalsInALoop) {
  // The number of paths round the cycle doubles with each link: 3 links give 8, but 30 give 2^30,
  // over a billion, so a count that walked them one by one would not finish in useful time. Either
  // way the line was entered once and never went round, which gives 1.
  for (uint32_t links : {3u, 30u}) {
    tally_dir dir;
    write_chain(dir, links);
    auto result = dir.run({"-a", "-b", "c.c"});
    EXPECT_EQ(result.err, "");
    std::string listing = dir.read("c.c.tallyrep");
    EXPECT_TRUE(contains(listing, "        1:    1:int chain(int x) { /* ... */ }\n        1:    1-block  0\n"))
        << links << "\n" << listing;
  }
}

TEST(TallyrepListing, ListingFaults) {
  tally_dir dir;
  dir.t1();
  // The text is written when the stream is closed: the failure shows only then.
  std::filesystem::create_symlink("/dev/full", dir.file("a.c.tallyrep"));
  // A listing asked for and lost fails the run.
  auto full = dir.run({"a.c"});
  // /dev/full opens normally and refuses the data later, so the creation notice has been printed
  // by the time the error is known.
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "Error writing output file 'a.c.tallyrep'\n");
  EXPECT_TRUE(contains(full.out, "Creating 'a.c.tallyrep'\n"));
  // Removes the link, not the device it points to, and frees the name for a folder.
  std::filesystem::remove(dir.file("a.c.tallyrep"));
  std::filesystem::create_directories(dir.file("a.c.tallyrep"));
  auto folder = dir.run({"a.c"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Could not open output file 'a.c.tallyrep'\n");
  // A folder cannot be opened for writing, so this failure comes before the creation notice, and
  // the summary ends without one.
  EXPECT_EQ(folder.out, "File 'a.c'\nLines executed:100.00% of 1\n\n");
}

// A listing cut short by a size limit fails the run and is removed.
TEST(TallyrepListing, ListingPastTheSizeLimit) {
  tally_dir dir;
  dir.t1();
  // The added comment line alone makes the listing larger than the limit set below. It is written
  // here, before any limit applies.
  std::ofstream(dir.file("a.c"), std::ios::app) << std::string(4000, '/') << "\n";
  // Appending made the source new again, so it is set back to being older than the notes.
  tally_dir::set_age(dir.file("a.c"), 200);
  // bash takes the first word after the script as $0 and the rest as $@, so exec runs the tool
  // with a.c under the limit of one block. The limit holds for files the tool writes, which leaves
  // its piped messages alone.
  testsupport::run_result r = testsupport::run(
      {"/bin/bash", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"", testsupport::program("tallyrep"), "a.c"},
      {.cwd = dir.path(), .time_limit = 60});
  // Going past the limit raises a signal that by default ends the process. A status of 1 with the
  // message needs the write to fail as an ordinary error instead.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error writing output file 'a.c.tallyrep'\n"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("a.c.tallyrep"));
}

TEST(TallyrepPercentages, Format) {
  // Only exact ratios may read as 0% or 100%. So 1 of 100000, really 0.001%, is raised to 0.01%,
  // and 99999 of 100000 is held at 99.99%. Ratios outside the range are pulled in the same way:
  // 5/3 gives 99% and -1/4 gives 1%. A zero bottom gives zero instead of a division. With -1
  // places the top value is printed as a plain count, down to the smallest 64-bit number.
  const struct {
    int64_t top, bottom;
    int places;
    const char *expected;
  } cases[] = {
      {1, 3, 2, "33.33%"},   {1, 100000, 2, "0.01%"}, {99999, 100000, 2, "99.99%"}, {3, 3, 2, "100.00%"},
      {0, 5, 2, "0.00%"},    {1, 2, 0, "50%"},        {0, 0, 2, "0.00%"},           {5, 3, 0, "99%"},
      {-1, 4, 0, "1%"},      {7, 9, -1, "7"},         {INT64_MIN, 1, -1, "-9223372036854775808"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(format_percentage(c.top, c.bottom, c.places), c.expected) << c.top << "/" << c.bottom;
}

}  // namespace
