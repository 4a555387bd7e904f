// Execution counts, annotated source, and the function and file orders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"
#include "tests/support/stopped_run.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// Runs runweigh on small programs with profile data built by gmon::writer, and compares the
// execution counts, the function and file orders and the annotated source. The RunweighCounts
// tests use images with known addresses, main at 0x1000, mid at 0x1010, helper at 0x1020 and leaf
// at 0x1030, so arcs are written as plain numbers. RunweighAnnotate compiles its program instead
// and must first ask runweigh for the symbol table, because its arcs and blocks are placed
// relative to the addresses found there. Each test has its own scratch folder, which holds the
// profile and the listings.
std::string g3() {
  gmon::writer w;
  // 32 bins over 0x40 bytes are two bytes each, so bin 8 starts at 0x1010 and bin 24 at 0x1030:
  // mid gets 5 samples and leaf 10.
  w.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 5}, {24, 10}});
  // The last arc starts at 0x1005, inside main. Leaf is thus called 2 + 1 = 3 times from two
  // functions, and mid 3 times from one.
  w.arc(0x1000, 0x1010, 3).arc(0x1010, 0x1030, 2).arc(0x1005, 0x1030, 1);
  return w.bytes;
}

struct RunweighCounts : ::testing::Test {
  // Declared before image, whose initializer writes into this folder.
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);

  // The options come first, then the program, then the data. G is written anew for each call, so
  // one test can try several profiles.
  testsupport::run_result run(std::vector<std::string> options, const std::string &data,
                              const std::string &program = "") {
    options.push_back(program.empty() ? image : program);
    options.push_back(dir.write("G", data));
    return run_program("runweigh", options, {.cwd = dir.path()});
  }
};

TEST_F(RunweighCounts, ExecutionCounts) {
  auto r = run({"-C"}, gmon::g1());
  // leaf's 2 is the sum of one call from main and one from mid. Functions that were never called
  // show only with -z, as below.
  EXPECT_EQ(r.out, "<unknown>:0: (mid:0x1010) 1 executions\n<unknown>:0: (leaf:0x1030) 2 executions\n");
  r = run({"-C", "-z"}, gmon::g1());
  EXPECT_EQ(r.out, "<unknown>:0: (main:0x1000) 0 executions\n<unknown>:0: (mid:0x1010) 1 executions\n"
                   "<unknown>:0: (helper:0x1020) 0 executions\n<unknown>:0: (leaf:0x1030) 2 executions\n");
  gmon::writer blocks;
  blocks.bytes = gmon::g1();
  // With -l a block count becomes an entry of its own at its address, under the function that
  // holds it. The block at 0x1018 has count 0 and is left out, since -z is not given.
  blocks.blocks({{0x1014, 7}, {0x1018, 0}});
  r = run({"-C", "-l"}, blocks.bytes);
  EXPECT_EQ(r.out, "<unknown>:0: (mid:0x1010) 1 executions\n<unknown>:0: (mid:0x1014) 7 executions\n"
                   "<unknown>:0: (leaf:0x1030) 2 executions\n");
}

TEST_F(RunweighCounts, FunctionOrder) {
  // The called functions come first; main and helper, which nothing calls, follow.
  EXPECT_EQ(run({"-r"}, g3()).out, "mid\nleaf\nmain\nhelper\n");
  gmon::writer histogram;
  // Samples alone do not order functions: leaf has the larger share here, yet the result follows
  // the addresses.
  histogram.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 5}, {24, 10}});
  EXPECT_EQ(run({"-r"}, histogram.bytes).out, "main\nmid\nhelper\nleaf\n");
  gmon::writer zero;  // every count 0: shares of 0/0 are 0
  zero.tagged_header().arc(0x1000, 0x1010, 0);
  EXPECT_EQ(run({"-r"}, zero.bytes).out, "main\nmid\nhelper\nleaf\n");
}

TEST_F(RunweighCounts, FunctionOrderOfManyFunctions) {
  constexpr int count = 200;  // 199 called functions: a candidate group of 2
  std::string chain = runweigh_inputs::chain_elf(dir, count);
  gmon::writer w;
  w.tagged_header();
  // Each function calls the next with a falling count: 1000 for the call of f1, 999 for f2, down
  // to 802 for f199. Nothing calls f0.
  for (int i = 0; i + 1 < count; i++) w.arc(0x1000 + 16u * i, 0x1000 + 16u * (i + 1), 1000 - i);
  // f50 to f55 also call f7, which with f6 makes seven callers; f60 to f64 also call f9, which
  // with f8 makes six.
  for (int k = 0; k < 6; k++) w.arc(0x1000 + 16u * (50 + k), 0x1000 + 16u * 7, 5000);
  for (int k = 0; k < 5; k++) w.arc(0x1000 + 16u * (60 + k), 0x1000 + 16u * 9, 5000);
  auto r = run({"-r"}, w.bytes, chain);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  // Splits the listing at its line ends, one name to a line.
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    names.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(names.size(), static_cast<size_t>(count));
  // f7 has the most uses and heads the group; f9's five uses stop it.
  EXPECT_EQ(names[0], "f7");
  // Sorting puts equal names side by side, so unique() reaches the end only when none occurs
  // twice. With the size checked above, each of the 200 functions is listed exactly once. The work
  // is done on a copy because names holds the order.
  std::vector<std::string> sorted(names);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(RunweighCounts, FileOrder) {
  // Each line gives an object file, an address, a type letter and a name. The image has no
  // function gone, yet its file c.o is still listed, last.
  dir.write("map.txt",
            "a.o: 00001000 T main\na.o: 00001010 T mid\nb.o: 00001020 t helper\nb.o: 00001030 T leaf\n"
            "c.o: 00001040 T gone\n");
  EXPECT_EQ(run({"-R", "map.txt"}, g3()).out, "a.o\nb.o\nc.o\n");
  // A line with only a file name has no symbol to map, and the run stops with status 1.
  dir.write("bad.txt", "a.o\n");
  auto r = run({"-R", "bad.txt"}, g3());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unable to parse mapping file bad.txt."), std::string::npos);
}

struct RunweighAnnotate : ::testing::Test {
  scratch_dir dir;
  std::string program;
  std::string data;
  uint64_t f, s1, s2, main_start;

  void SetUp() override {
    // -O0 keeps the code of each source line apart, and the debug data ties it to the lines. s1
    // and s2 are written on one line so that two functions share it.
    std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "prog.c",
                                              "int f(int x) {\n  if (x > 1)\n    return x * 2;\n  return x;\n}\n"
                                              "int g(void) { return 7; }\n"
                                              "int s1(void) { return 1; } int s2(void) { return 2; }\n"
                                              "int main(void) {\n  return f(1) + f(2);\n}\n",
                                              {"-O0", "-gdwarf-4"});
    program = testsupport::link_elf(dir, "prog.elf", {"-e", "main", "-Ttext=0x1000", object});
    // -d128 makes runweigh print its symbols, from which symbol_ranges() reads the addresses that
    // the compiler and linker chose.
    auto table = run_program("runweigh", {"-d128", "-i", program, "none"}, {.cwd = dir.path()});
    auto ranges = runweigh_inputs::symbol_ranges(table.out);
    f = ranges["f"].low;
    s1 = ranges["s1"].low;
    s2 = ranges["s2"].low;
    main_start = ranges["main"].low;
    gmon::writer w;
    // f gets two calls from two places in main, s1 gets one and s2 two. g and main get none, so
    // their lines show "#####" in the listing.
    w.tagged_header().arc(main_start + 8, f, 1).arc(main_start + 20, f, 1).arc(main_start + 8, s1, 1);
    w.arc(main_start + 8, s2, 2).blocks({{f + 8, 2}, {f + 16, 1}});
    data = dir.write("G", w.bytes);
  }
  // Reuses the one profile from SetUp(); the caller gives the folder and environment, since some
  // tests vary them.
  testsupport::run_result annotate(std::vector<std::string> options, const testsupport::run_options &o) {
    options.push_back(program);
    options.push_back(data);
    return run_program("runweigh", options, o);
  }
};

TEST_F(RunweighAnnotate, ListingOfTheSource) {
  auto r = annotate({"-A", "-b"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("*** File " + dir.file("prog.c") + ":\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n           2 -> int f(int x) {\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n       ##### -> int g(void)"), std::string::npos);
  EXPECT_NE(r.out.find("\n       ##### -> int main(void) {\n"), std::string::npos);
  // Without -l the block counts are ignored, and a line that starts no function has blanks where a
  // count would be.
  EXPECT_NE(r.out.find("\n" + std::string(16, ' ') + "  return x;\n"), std::string::npos);
  // s1 and s2 share line 7: one merged entry.
  EXPECT_NE(r.out.find("\n           3 -> int s1(void)"), std::string::npos);
  EXPECT_NE(r.out.find("\n\nTop 10 Lines:\n\n     Line      Count\n\n        7          3\n        1          2\n"),
            std::string::npos)
      << r.out;
  // The total is 2 + 3 = 5, and over 4 executable lines this gives the average of 1.25.
  EXPECT_NE(r.out.find("\nExecution Summary:\n\n        4   Executable lines in this file\n"
                       "        4   Lines executed\n   100.00   Percent of the file executed\n\n"
                       "        5   Total number of line executions\n     1.25   Average executions per line\n"),
            std::string::npos)
      << r.out;
  r = annotate({"-A", "-b", "-m", "3"}, {.cwd = dir.path()});
  EXPECT_NE(r.out.find("\n       ##### -> int f(int x) {\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n           3 -> int s1(void)"), std::string::npos);
  r = annotate({"-A", "-b", "-t", "1"}, {.cwd = dir.path()});
  EXPECT_NE(r.out.find("Top 1 Lines:\n\n     Line      Count\n\n        7          3\n\nExecution"), std::string::npos);
  // A negative -t drops the table of top lines along with its heading.
  r = annotate({"-A", "-b", "-t", "-1"}, {.cwd = dir.path()});
  EXPECT_EQ(r.out.find("Top "), std::string::npos);
}

TEST_F(RunweighAnnotate, BlocksInLineMode) {
  auto r = annotate({"-A", "-b", "-l"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // When several blocks fall on one line, their counts are joined by commas.
  EXPECT_NE(r.out.find("         2,1 -> "), std::string::npos) << r.out;
  r = annotate({"-A", "-b", "-l", "-x"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Lines inside a block show its count.
  EXPECT_NE(r.out.find("           1 ->   return x;\n"), std::string::npos) << r.out;
}

// A -y listing cut short by a full device or a size limit fails the run,
// names the file and leaves no partial listing (a link found there stays).
TEST_F(RunweighAnnotate, LostSeparateFileFailsTheRun) {
  // Writing to /dev/full fails with "No space left on device", and the link sends the listing
  // there.
  std::filesystem::create_symlink("/dev/full", dir.file("prog.c-ann"));
  auto r = annotate({"-A", "-b", "-y"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prog.c-ann: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("prog.c-ann")));
  // Removes the link itself, not the device, so that the next run creates a regular file under
  // this name.
  std::filesystem::remove(dir.file("prog.c-ann"));

  // Lines past the last one with code are listed too: the listing outgrows
  // the limit.
  std::ofstream(dir.file("prog.c"), std::ios::app) << std::string(4000, '/') << "\n";
  r = testsupport::run_with_size_limit("runweigh", {"-A", "-b", "-y", program, data}, dir, 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prog.c-ann: File too large\n"), std::string::npos) << r.err;
  // Here the cut listing is a regular file, so it is removed.
  EXPECT_FALSE(std::filesystem::exists(dir.file("prog.c-ann")));
}

TEST_F(RunweighAnnotate, SeparateFilesAndSearchDirectories) {
  auto r = annotate({"-A", "-b", "-y"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string listing = testsupport::read_file(dir.file("prog.c-ann"));
  // A separate listing starts at once with the first source line, without the "*** File" heading.
  EXPECT_EQ(listing.rfind("           2 -> int f(int x) {\n", 0), 0u) << listing;

  std::filesystem::create_directory(dir.file("moved"));
  // The debug data still names the old path, so the source can now be found only through a search
  // folder.
  std::filesystem::rename(dir.file("prog.c"), dir.file("moved/prog.c"));
  r = annotate({"-A", "-b"}, {.cwd = dir.path()});
  std::string prog = testsupport::program("runweigh");
  EXPECT_EQ(r.err, prog + ": warning: ignoring basic-block exec counts (use -l or --line)\n" + prog +
                       ": could not locate `" + dir.file("prog.c") + "'\n");
  // The heading keeps the recorded path, not the one where the file was found.
  r = annotate({"-A", "-b", "-I", dir.file("moved")}, {.cwd = dir.path()});
  EXPECT_EQ(r.out.rfind("*** File " + dir.file("prog.c") + ":\n", 0), 0u) << r.err;
  // The two colons enclose an empty folder name; joined with "/" and the file name it gives the
  // "/prog.c" seen in the trace that -d8192 turns on.
  r = annotate({"-A", "-b", "-d8192"},
               {.env = {{"RUNWEIGH_PATH", "/nonexistent::" + dir.file("moved")}}, .cwd = dir.path()});
  EXPECT_NE(r.out.find("*** File " + dir.file("prog.c") + ":\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[annotate_source]: looking for " + dir.file("prog.c") + ", trying /prog.c\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
