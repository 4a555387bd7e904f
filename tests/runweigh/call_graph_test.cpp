// The call graph: its entries and their order, self calls, cycles, the
// traditional layout, the index, static calls, deep chains and a real run.
#include <gtest/gtest.h>

#include "profiler/reports.h"
#include "profiler/runweigh.h"
#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// Checks the call graph that runweigh prints, mostly as exact blocks of text, so a change of
// order, share or spacing shows up. RunweighGraph::graph() writes the given profile beside a small
// image, runs the program and returns its output. The numbers in square brackets follow the order
// of the entries, so the expected text also fixes the sorting. The finder of static calls is
// tested in this process through the profiler's global symbol table and code buffer, which that
// test fills first and clears at its end. The remaining tests run the program on an object for
// another machine, on very long chains, on a really profiled program and with line symbols.
const std::string rule = std::string(47, '-') + "\n";

struct RunweighGraph : ::testing::Test {
  scratch_dir dir;
  // Written into dir, so dir has to be declared first.
  std::string image = runweigh_inputs::fx_elf(dir);

  std::string graph(std::vector<std::string> options, const std::string &data) {
    options.push_back(image);
    options.push_back(dir.write("G", data));
    auto r = run_program("runweigh", options, {.cwd = dir.path()});
    // Checked here so that each test which asks for a graph also requires a clean exit.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(RunweighGraph, EntriesOfTheProfile) {
  // 0.01 of 0.15 seconds is the 6.67%. leaf has 0.10 of its own and two calls, so each caller is
  // charged half, 0.05. mid then has 0.05 + 0.05, or 66.7%, and main collects 0.10 through mid and
  // 0.05 from leaf directly, which is all of it. helper was never called and has no entry.
  std::string out = graph({"-b", "-q"}, gmon::g1());
  EXPECT_EQ(out,
            "\t\t\tCall graph\n\n\ngranularity: each sample hit covers 2 byte(s) for 6.67% of 0.15 seconds\n\n"
            "index % time    self  children    called     name\n" +
                std::string(49, ' ') + "<spontaneous>\n"
                "[1]    100.0    0.00    0.15                 main [1]\n"
                "                0.05    0.05       1/1           mid [3]\n"
                "                0.05    0.00       1/2           leaf [2]\n" +
                rule +
                "                0.05    0.00       1/2           mid [3]\n"
                "                0.05    0.00       1/2           main [1]\n"
                "[2]     66.7    0.10    0.00       2         leaf [2]\n" +
                rule +
                "                0.05    0.05       1/1           main [1]\n"
                "[3]     66.7    0.05    0.05       1         mid [3]\n"
                "                0.05    0.00       1/2           leaf [2]\n" +
                rule + "\f\nIndex by function name\n\n   [2] leaf                    [3] mid\n");
}

TEST_F(RunweighGraph, FlatProfileGetsChildTime) {
  std::string out = graph({"-b", "-p"}, gmon::g1());
  // mid spends 0.05 s of its own and is charged 0.05 s for leaf in its one call: 50 ms self and
  // 100 ms in total.
  EXPECT_NE(out.find(" 33.33      0.15     0.05        1    50.00   100.00  mid\n"), std::string::npos) << out;
  // -Nleaf stops leaf's time from going up to its callers, so mid's total falls to its own 50 ms.
  // leaf keeps its 0.10 s over 2 calls, also 50 ms.
  out = graph({"-b", "-p", "-Nleaf"}, gmon::g1());
  EXPECT_NE(out.find("1    50.00    50.00  mid\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2    50.00    50.00  leaf\n"), std::string::npos) << out;
}

TEST_F(RunweighGraph, IncludedEntryPrintsAlone) {
  // Only leaf's entry is printed. Functions whose entries are held back keep their numbers, but in
  // round brackets, here and in the index.
  std::string out = graph({"-b", "-q", "-fleaf"}, gmon::g1());
  EXPECT_NE(out.find("index % time    self  children    called     name\n"
                     "                0.05    0.00       1/2           mid (3)\n"
                     "                0.05    0.00       1/2           main (1)\n"
                     "[2]     66.7    0.10    0.00       2         leaf [2]\n" +
                     rule + "\f\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   [2] leaf                    (3) mid\n"), std::string::npos);
}

TEST_F(RunweighGraph, SelfCallsAndCycles) {
  gmon::writer self;
  self.bytes = gmon::g1();
  // Four calls of mid by itself show as "1+4". They take no share of the time: the one call from
  // main still carries all of it. The same line appears once among the callers and once among the
  // callees.
  self.arc(0x1010, 0x1010, 4);
  std::string out = graph({"-b", "-q"}, self.bytes);
  EXPECT_NE(out.find("                                   4             mid [3]\n"
                     "                0.05    0.05       1/1           main [1]\n"
                     "[3]     66.7    0.05    0.05       1+4       mid [3]\n"
                     "                0.05    0.00       1/2           leaf [2]\n"
                     "                                   4             mid [3]\n"),
            std::string::npos)
      << out;

  gmon::writer cycle;
  cycle.bytes = gmon::g1();
  // mid calls leaf and now leaf calls mid, so the two form a cycle. Two calls enter it from main
  // and two stay inside, hence "2+2", and its own time is 0.10 + 0.05.
  cycle.arc(0x1030, 0x1010, 1);
  out = graph({"-b", "-q"}, cycle.bytes);
  EXPECT_NE(out.find("[1]    100.0    0.15    0.00       2+2       <cycle 1 as a whole> [1]\n"
                     "                0.10    0.00       2             leaf <cycle 1> [3]\n"
                     "                0.05    0.00       2             mid <cycle 1> [4]\n" +
                     rule),
            std::string::npos)
      << out;
  // Time is shared for the cycle as a whole: main made one of the two outside calls and gets half
  // of 0.15, that is 0.075, printed as 0.07. The call from leaf is inside the cycle and has no
  // times.
  EXPECT_NE(out.find("                                   1             leaf <cycle 1> [3]\n"
                     "                0.07    0.00       1/2           main [2]\n"
                     "[4]     33.3    0.05    0.00       2         mid <cycle 1> [4]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   [3] leaf                    [4] mid                     [1] <cycle 1>\n"),
            std::string::npos);
  out = graph({"-d2", "-b", "-q"}, cycle.bytes);
  EXPECT_NE(out.find("[cg_assemble] topological sort listing\n"), std::string::npos);
  EXPECT_NE(out.find("[find_cycle] glomming "), std::string::npos);
}

TEST_F(RunweighGraph, TraditionalLayoutAndExplanations) {
  std::string out = graph({"-T", "-q"}, gmon::g1());
  // In the traditional layout the explanation comes before the table, which the search below
  // checks through its closing words. In the normal layout it follows the last rule.
  EXPECT_EQ(out.rfind("\n\n\ncall graph profile:\n", 0), 0u);
  size_t heading = out.find("three lines stay with it.\n\ngranularity: each sample hit covers 2 byte(s) for 6.67% of 0.15 seconds\n\n"
                            "                                  called/total       parents \n"
                            "index  %time    self descendants  called+self    name    \tindex\n"
                            "                                  called/total       children\n\n");
  EXPECT_NE(heading, std::string::npos) << out;
  EXPECT_NE(out.find("[2]     66.7    0.10        0.00       2         leaf [2]\n\n" + rule + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\f\nIndex by function name\n\n   [2] leaf                  [3] mid                \n"),
            std::string::npos)
      << out;
  out = graph({"-q"}, gmon::g1());
  EXPECT_EQ(out.rfind("\t\t     Call graph (explanation follows)\n\n", 0), 0u);
  EXPECT_NE(out.find(rule + "\n This table describes the call tree of the program, and was sorted by\n"),
            std::string::npos);
  // With a width of 1 the entries lose their padding and are set apart by one blank.
  out = graph({"-b", "-q", "-w1"}, gmon::g1());
  EXPECT_NE(out.find("\n   [2] leaf [3] mid\n"), std::string::npos) << out;
}

TEST_F(RunweighGraph, IndexFillsColumnsDownwards) {
  gmon::writer w;  // four named entries with calls: two rows
  // The arc from mid back to main gives main a caller. Without one it would be missing from the
  // index, as it is for g1.
  w.tagged_header().arc(0x1000, 0x1010, 1).arc(0x1000, 0x1020, 1).arc(0x1000, 0x1030, 1).arc(0x1010, 0x1000, 1);
  std::string out = graph({"-b", "-q"}, w.bytes);
  EXPECT_NE(out.find("Index by function name\n\n"), std::string::npos);
  // 24 is the length of the heading and its two newlines.
  size_t at = out.find("Index by function name\n\n") + 24;
  std::string index = out.substr(at);
  EXPECT_NE(index.find("helper"), std::string::npos);
  // helper and leaf in the first column, main and mid in the second.
  size_t second_line = index.find('\n') + 1;
  // helper and main share the first row and leaf comes in the second. Filling row by row would
  // have put leaf beside helper.
  EXPECT_LT(index.find("helper"), second_line);
  EXPECT_LT(index.find("main"), second_line);
  EXPECT_GT(index.find("leaf"), second_line);
}

TEST_F(RunweighGraph, StaticCalls) {
  // -c adds calls that are found in the code but have no arc in the profile. Such a call is listed
  // as "0/0" with no time.
  std::string with = graph({"-b", "-q", "-c"}, gmon::g1());
  EXPECT_NE(with.find("                0.05    0.00       1/2           leaf [2]\n"
                      "                0.00    0.00       0/0           helper [4]\n"),
            std::string::npos)
      << with;
  EXPECT_EQ(graph({"-b", "-q"}, gmon::g1()).find("helper"), std::string::npos);
  gmon::writer no_arcs;
  // Without arc records -c adds nothing.
  no_arcs.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 5}});
  EXPECT_EQ(graph({"-b", "-c"}, no_arcs.bytes).find("helper"), std::string::npos);
  // The histogram must cover the callee for the arc to count.
  gmon::writer half;
  // The range ends at 0x1020, exactly where helper starts, so helper lies just outside it.
  half.tagged_header().histogram(0x1000, 0x1020, 16, {{8, 5}}).arc(0x1000, 0x1010, 1);
  EXPECT_EQ(graph({"-b", "-q", "-c"}, half.bytes).find("helper"), std::string::npos);
}

TEST(RunweighStaticCalls, FinderOnCodeBytes) {
  // main at 0x1000 calls back to 0x1000 (an earlier function); a 0xE8
  // inside another instruction points nowhere; one at the end is cut short.
  std::vector<profile_symbol> table(2);
  table[0].address = 0x1000;
  // End addresses are the last byte inside: 0x100f here, with the next function at 0x1010.
  table[0].end_address = 0x100f;
  table[0].flags = SYMF_FUNCTION;
  table[0].name = "first";
  table[1].address = 0x1010;
  table[1].end_address = 0x101f;
  table[1].flags = SYMF_FUNCTION;
  table[1].name = "second";
  // The global table points into the local vector, so it is emptied again below before the vector
  // goes away.
  symtab = profile_symbol_table{2, table.data(), table.data() + 2};
  // Clears what earlier reads left behind; the layout must then be set before the profile is read
  // with it.
  profile_reset();
  layout_little_endian_32();
  gmon::writer w;
  // Covers both functions, since a call counts only when the histogram covers its callee.
  w.tagged_header().histogram(0x1000, 0x1020, 16, {});
  FILE *f = fmemopen(w.bytes.data(), w.bytes.size(), "rb");
  gmon_read_stream(f, "G");
  fclose(f);
  // 0x90 is a one-byte instruction that does nothing, so the filler holds no calls. The 0x20 bytes
  // from 0x1000 match the two functions.
  code_buffer.assign(0x20, 0x90);
  code_buffer_address = 0x1000;
  // The last four bytes are the displacement, lowest byte first: 0xffffffe6, which is -0x1a.
  const uint8_t back[] = {0xe8, 0xe6, 0xff, 0xff, 0xff};  // 0x1015 + 5 - 0x1a = 0x1000
  std::copy(back, back + 5, code_buffer.begin() + 0x15);
  // Read as a call, the 0xE8 at 0x1003 would lead to 0x1003 + 5 + 1 = 0x1009. That is inside first
  // but not at its start, so no arc may come of it.
  const uint8_t inside[] = {0xb8, 0xe8, 0x01, 0x00, 0x00, 0x00};  // mov with an 0xE8 byte
  std::copy(inside, inside + 6, code_buffer.begin() + 0x2);
  code_buffer[0x1e] = 0xe8;  // its displacement would run past the buffer
  finder_fn find = call_finder_for(9);
  ASSERT_NE(find, nullptr);
  // The upper bound is the first address after the function, unlike end_address.
  find(&table[0], 0x1000, 0x1010);
  find(&table[1], 0x1010, 0x1020);
  // A stray arc from the bytes inside first would show here.
  EXPECT_EQ(table[0].children, nullptr);
  ASSERT_NE(table[1].children, nullptr);
  EXPECT_EQ(table[1].children->child, &table[0]);
  // The call was found in the code and never seen to run, so its count is 0.
  EXPECT_EQ(table[1].children->count, 0u);
  EXPECT_EQ(table[1].children->next_child, nullptr);
  EXPECT_EQ(call_finder_for(40), nullptr);
  code_buffer.clear();
  profile_reset();
  symtab = profile_symbol_table{};
}

TEST(RunweighStaticCalls, ArchitectureWithoutAFinder) {
  scratch_dir dir;
  std::string object = runweigh_inputs::arm_object(dir);
  gmon::writer w;
  w.tagged_header().histogram(0, 0x40, 32, {{2, 3}}).arc(0x14, 0, 1);
  std::string data = dir.write("G", w.bytes);
  auto r = run_program("runweigh", {"-b", "-q", "-c", object, data}, {.cwd = dir.path()});
  // The missing finder costs only the static calls: the run reports it, succeeds and still prints
  // the graph.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, testsupport::program("runweigh") + ": -c not supported on architecture unknown\n");
  EXPECT_NE(r.out.find("Call graph"), std::string::npos);
}

TEST(RunweighDeepGraph, LongChainAndOneBigCycle) {
  scratch_dir dir;
  // A walk that called itself once for each link would need some 100000 nested calls here.
  constexpr int count = 100000;
  std::string image = runweigh_inputs::chain_elf(dir, count);
  gmon::writer chain;
  chain.tagged_header();
  for (int i = 0; i + 1 < count; i++) chain.arc(0x1000 + 16u * i, 0x1000 + 16u * (i + 1), 1);
  // A copy, so that chain keeps its arcs without the way back for the first run.
  gmon::writer back = chain;
  // Each later function also calls f0. Since the chain leads from f0 to all of them, they form a
  // single cycle. The calls start 5 bytes in, apart from those of the chain.
  for (int i = 1; i < count; i++) back.arc(0x1000 + 16u * i + 5, 0x1000, 1);
  auto r = run_program("runweigh", {"-b", "-q", image, dir.write("C", chain.bytes)}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_NE(r.out.find("[99999]"), std::string::npos);
  r = run_program("runweigh", {"-b", "-q", image, dir.write("B", back.bytes)}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  // One cycle of all the functions (its header has no outside callers, so
  // it is not printed itself).
  EXPECT_NE(r.out.find("f99999 <cycle 1> ["), std::string::npos);
  EXPECT_EQ(r.out.find("<cycle 2"), std::string::npos);
}

TEST(RunweighRealRun, ProfiledProgram) {
  scratch_dir dir;
  std::string program = runweigh_inputs::profiled_program(dir);
  ASSERT_FALSE(program.empty());
  auto ran = testsupport::run({program}, {.cwd = dir.path()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // No data file is named, so runweigh reads what the program left in the folder that both runs
  // share.
  auto r = run_program("runweigh", {"-b", "-q", program}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   40000         leaf ["), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   20000         mid ["), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(RunweighLineGraph, ArcIntoALineSymbolGoesToItsFunction) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_lines_elf(dir);
  // With -l the table also holds line symbols, whose addresses depend on the compiled image and
  // are read from this output.
  auto table = run_program("runweigh", {"-l", "-d128", "-i", image, "none"}, {.cwd = dir.path()});
  auto ranges = runweigh_inputs::symbol_ranges(table.out);
  ASSERT_EQ(ranges.count("mid#2"), 1u) << table.out;  // a line symbol inside mid
  gmon::writer w;
  // The target is one byte into a line symbol in the middle of mid. The graph must still charge
  // the 3 calls to mid, shown with its own first line and address.
  w.tagged_header().arc(ranges["main"].low + 4, ranges["mid#2"].low + 1, 3);
  auto r = run_program("runweigh", {"-b", "-q", "-l", image, dir.write("G", w.bytes)});
  EXPECT_EQ(r.status, 0) << r.err;
  char line[128];
  // Built at run time because the entry prints mid's address.
  snprintf(line, sizeof line, "[1]      0.0    0.00    0.00       3         mid (fxl.c:3 @ %lx) [1]\n",
           static_cast<unsigned long>(ranges["mid"].low));
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

}  // namespace
