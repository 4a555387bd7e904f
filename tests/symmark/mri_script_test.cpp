// packle -M with scripts on standard input.
#include <sys/stat.h>
#include <unistd.h>

#include "symmark_inputs.h"

namespace {

using namespace symmarktest;
using testsupport::program;
using testsupport::read_file;

// The tests compare standard error whole, so they need the exact text packle puts before its
// messages: the path it was run by, a colon and a space.
std::string prefix() { return program("packle") + ": "; }

// False for any failure of stat, not only for a missing file. Every caller uses it to show that a
// file was not left behind.
bool exists(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

struct script_fixture : testing::Test {
  scratch_dir dir;
  void SetUp() override { make_objects(dir); }
  // The text goes to packle's standard input and the run starts in `dir`, so the bare names in a
  // script are files of that folder.
  testsupport::run_result script(const std::string &text) {
    return run_in(dir, "packle", {"-M"}, text);
  }
  std::vector<std::string> members(const std::string &name) {
    return read_archive_file(dir.file(name)).names();
  }
};

using MriScript = script_fixture;

TEST_F(MriScript, CreateAddmodSaveEnd) {
  auto r = script("CREATE lib.a\nADDMOD a.o b.o\nSAVE\nEND\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  archive_contents a = read_archive_file(dir.file("lib.a"));
  EXPECT_EQ(a.names(), (std::vector<std::string>{"a.o", "b.o"}));
  // Map entries follow the member order. The name from b.o has a leading underscore because i386
  // COFF puts one before C names, while ELF does not.
  EXPECT_EQ(a.map_names(), (std::vector<std::string>{"a_first", "a_data", "_b_second"}));
  // The output is built under the name tmp-lib.a, so a leftover one would mean the run did not
  // finish its save or tidy up.
  EXPECT_FALSE(exists(dir.file("tmp-lib.a")));
}

TEST_F(MriScript, LowerCaseOpenAndList) {
  ASSERT_EQ(script("CREATE lib.a\nADDMOD a.o b.o\nSAVE\n").status, 0);
  auto r = script("open lib.a\nlist\nend\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  // One heading and one line for each member. This is an ASSERT because the lines below index up
  // to out[2].
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0], "Current open archive is tmp-lib.a");
  EXPECT_EQ(out[1].substr(0, 10), "rw-r--r-- ");
  // Only the start and end of a listing line are compared, since the ids, size and date between
  // them vary with the run.
  EXPECT_EQ(out[1].substr(out[1].size() - 4), " a.o");
  EXPECT_EQ(out[2].substr(out[2].size() - 4), " b.o");
  // This script ends without SAVE, and the working copy still has to go.
  EXPECT_FALSE(exists(dir.file("tmp-lib.a")));
}

// A character no token takes, or a line the grammar refuses, would make the
// script save other than it says: the run ends as at a command error, with
// nothing echoed or saved.
struct stray_case {
  // Held as std::string because one row contains a NUL: its length of 33 is given by hand (13 + 15
  // + 5 bytes for the three lines), or the text would stop at the NUL.
  std::string script;
  int line;
};

const stray_case stray_cases[] = {
    {"CREATE lib.a\nADDMOD a.o #b.o\nSAVE\n", 2},
    {"CREATE lib.a\nADDMOD a.o+b.o\nSAVE\n", 2},
    {"CREATE lib.a\nADDMOD a.o b.o\n\n=SAVE\n", 4},
    {"CREATE lib.a\nADDMOD a.o +\nb.o \"\nSAVE\n", 3},
    {std::string("CREATE lib.a\nADDMOD a.o\0b.o\nSAVE\n", 33), 2},
    // Typos, and a list left open; the lone name and the name after it are
    // one error.
    {"CREATE lib.a\nADDMDO b.o\nSAVE\nEND\n", 2},
    {"CREATE lib.a\nADDMOD a.o b.o\nSAVEE\nEND\n", 3},
    {"CREATE lib.a\nADDLIB lib2.a (c.o\nSAVE\nEND\n", 3},
    {"CREATE lib.a\nOpen lib.a\nSAVE\n", 2},
    {"\n\nHELP\nCREATE lib.a\nSAVE\n", 3},
    {"CREATE lib.a\nADDMOD a.o +\nb.o\nHELP\nSAVE\n", 4},
};

class MriStray : public script_fixture, public testing::WithParamInterface<stray_case> {};

TEST_P(MriStray, EndsTheRunWithNothingSaved) {
  auto r = script(GetParam().script);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prefix() + "Syntax error in archive script, line " +
                       std::to_string(GetParam().line) + "\n");
  // Neither the archive nor its working copy may remain, even where CREATE and ADDMOD ran before
  // the refused line.
  EXPECT_FALSE(exists(dir.file("lib.a")));
  EXPECT_FALSE(exists(dir.file("tmp-lib.a")));
}

// Tests are named by row number from 0, so number 4 is the row with the NUL. A row added in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, MriStray, testing::ValuesIn(stray_cases),
                         [](const auto &info) { return std::to_string(info.index); });

TEST_F(MriScript, TabsAndCarriageReturnsAreBlanks) {
  // There is no END here: the end of the input finishes the run just as well.
  auto r = script("CREATE\tlib.a\r\nADDMOD a.o\tb.o\r\nSAVE\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(members("lib.a"), (std::vector<std::string>{"a.o", "b.o"}));
}

TEST_F(MriScript, CrlfContinuationAndQuotedNames) {
  // The copy has c.o's bytes under a name with a space, so the data check at the end can tell
  // which file was added.
  testsupport::write_file(dir.file("my file.o"), read_file(dir.file("c.o")));
  // The carriage return stands between the plus sign and the newline, and the line must continue
  // all the same.
  auto r = script("CREATE \"lib.a\"\r\nADDMOD a.o +\r\n\"my file.o\"\r\nSAVE\r\nEND\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  archive_contents a = read_archive_file(dir.file("lib.a"));
  EXPECT_EQ(a.names(), (std::vector<std::string>{"a.o", "my file.o"}));
  EXPECT_EQ(a.members[1].data, read_file(dir.file("c.o")));
}

TEST_F(MriScript, CommasCommentsAndContinuations) {
  auto r = script("CREATE lib.a ; the output\nADDMOD a.o, b.o ; both\n* a full comment\nSAVE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(members("lib.a"), (std::vector<std::string>{"a.o", "b.o"}));

  // The last END has no newline after it, so the final command must be accepted at the end of the
  // input.
  auto c = script("CREATE two.a\nADDMOD a.o +\nb.o\nSAVE\nEND");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(members("two.a"), (std::vector<std::string>{"a.o", "b.o"}));
}

// A refused line leaves an opened archive as it was.
TEST_F(MriScript, SyntaxErrorKeepsTheOpenedArchive) {
  ASSERT_EQ(script("CREATE lib.a\nADDMOD a.o\nSAVE\n").status, 0);
  std::string before = read_file(dir.file("lib.a"));
  auto r = script("OPEN lib.a\nADDMOD b.o\nSAVEE\nEND\n");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, prefix() + "Syntax error in archive script, line 3\n");
  EXPECT_EQ(read_file(dir.file("lib.a")), before);
  EXPECT_FALSE(exists(dir.file("tmp-lib.a")));
}

TEST_F(MriScript, CommandErrorsEndTheRunWithNine) {
  // The four scripts share a folder, so each must fail without leaving anything that would change
  // the next one's result.
  auto del = script("CREATE lib.a\nDELETE x.o\nSAVE\n");
  EXPECT_EQ(del.status, 9);
  EXPECT_EQ(del.err, prefix() + "can't find module file x.o\n");
  EXPECT_FALSE(exists(dir.file("lib.a")));
  EXPECT_FALSE(exists(dir.file("tmp-lib.a")));

  // SAVE comes first on purpose: no archive is open until CREATE on the next line.
  auto save = script("SAVE\nCREATE lib.a\n");
  EXPECT_EQ(save.status, 9);
  EXPECT_EQ(save.err, prefix() + "no open output archive\n");

  auto open = script("OPEN missing.a\nSAVE\n");
  EXPECT_EQ(open.status, 9);
  EXPECT_EQ(open.err, prefix() + "Can't open input archive missing.a\n");
  EXPECT_FALSE(exists(dir.file("tmp-missing.a")));

  auto addmod = script("CREATE lib.a\nADDMOD nothere.o\n");
  EXPECT_EQ(addmod.status, 9);
  EXPECT_EQ(addmod.err, prefix() + "can't open file nothere.o\n");
}

// OPEN reads the archive as every reader does: a member that cannot be read
// fails the script, and the archive is not saved without it.
TEST_F(MriScript, OpenOfABrokenArchiveLeavesIt) {
  // The S modifier leaves out the symbol map, so the first member header directly follows the
  // 8-byte magic and the offsets below can be worked out from the file sizes.
  ASSERT_EQ(run_in(dir, "packle", {"rcS", "lib.a", "a.o", "b.o", "c.o"}).status, 0);
  std::string whole = read_file(dir.file("lib.a"));
  size_t second = 8 + 60 + read_file(dir.file("a.o")).size();
  // Members start on even offsets. If a.o had 101 bytes, 8 + 60 + 101 = 169 would become 170.
  second += second & 1;
  size_t third = second + 60 + read_file(dir.file("b.o")).size();
  third += third & 1;
  // Checks the arithmetic before the damage is done. With a wrong offset the cases below would
  // break some other part of the archive.
  ASSERT_EQ(whole.substr(third, 4), "c.o/");
  std::string past_end = whole;
  // The size field is 10 characters wide at offset 48 of the header. The replacement has the same
  // width, so nothing moves, and b.o now claims more bytes than the archive holds.
  past_end.replace(second + 48, 10, "999999    ");
  const struct {
    std::string bytes;
    const char *error;
  } broken[] = {
      {whole.substr(0, third + 30), "File truncated"},
      {past_end, "Malformed archive"},
  };
  // The first case stops 30 bytes into the 60-byte header of c.o, the second keeps its full length
  // but has the false size. Each has its own error text.
  for (const auto &b : broken) {
    testsupport::write_file(dir.file("bad.a"), b.bytes);
    auto r = script("OPEN bad.a\nADDMOD a.o\nSAVE\nEND\n");
    EXPECT_EQ(r.status, 9) << b.error;
    EXPECT_EQ(r.err, prefix() + "bad.a: " + b.error + "\n");
    // EXPECT_TRUE on a comparison keeps a failure from printing two binary archives.
    EXPECT_TRUE(read_file(dir.file("bad.a")) == b.bytes) << b.error;
    EXPECT_FALSE(exists(dir.file("tmp-bad.a")));
  }
}

TEST_F(MriScript, MissingExtractOnlyPrints) {
  ASSERT_EQ(script("CREATE lib.a\nADDMOD a.o b.o\nSAVE\n").status, 0);
  std::string data = read_file(dir.file("a.o"));
  // With the file gone from the folder, the a.o read at the end can only have come out of the
  // archive.
  ASSERT_EQ(unlink(dir.file("a.o").c_str()), 0);
  // The missing name comes first, so the second EXTRACT shows that the script went on. DELETE of a
  // missing member, by contrast, ends the run with 9.
  auto r = script("OPEN lib.a\nEXTRACT zz.o\nEXTRACT a.o\nEND\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, prefix() + "can't find module file zz.o\n");
  EXPECT_EQ(read_file(dir.file("a.o")), data);
}

TEST_F(MriScript, AddlibPutsMembersInFrontReversed) {
  ASSERT_EQ(script("CREATE lib.a\nADDMOD a.o b.o\nSAVE\n").status, 0);
  // c.o is there first. Putting a.o in front gives a.o c.o, and then b.o in front gives b.o a.o
  // c.o.
  auto all = script("CREATE all.a\nADDMOD c.o\nADDLIB lib.a\nSAVE\n");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(members("all.a"), (std::vector<std::string>{"b.o", "a.o", "c.o"}));
  EXPECT_EQ(read_archive_file(dir.file("all.a")).members[1].data, read_file(dir.file("a.o")));

  // Names in parentheses pick members of the library. An unknown one is reported without the
  // program prefix and the others are still added.
  auto some = script("CREATE some.a\nADDMOD c.o\nADDLIB lib.a (b.o zz.o)\nSAVE\n");
  EXPECT_EQ(some.err, "No entry zz.o in archive.\n");
  EXPECT_EQ(members("some.a"), (std::vector<std::string>{"b.o", "c.o"}));
}

TEST_F(MriScript, DirectoryWritesToAFile) {
  ASSERT_EQ(script("CREATE lib.a\nADDMOD a.o b.o\nSAVE\n").status, 0);
  // The first command writes to out.txt and the second, limited to b.o, to standard output. Since
  // r.out must be just "b.o", the first may print nothing there.
  auto r = script("DIRECTORY lib.a out.txt\nDIRECTORY lib.a (b.o)\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("out.txt")), "a.o\nb.o\n");
  EXPECT_EQ(r.out, "b.o\n");
}

TEST_F(MriScript, ReplaceGivesEachOldMemberANewOne) {
  ASSERT_EQ(run_in(dir, "packle", {"rc", "lib.a", "a.o", "b.o"}).status, 0);
  // Quick append does not look for members of the same name, which is how the archive gets its
  // duplicates.
  ASSERT_EQ(run_in(dir, "packle", {"q", "lib.a", "b.o", "a.o"}).status, 0);
  // lib.a: a.o b.o b.o a.o; REPLACE b.o swaps both neighbours.
  testsupport::write_file(dir.file("b.o"), read_file(dir.file("c.o")));
  auto r = script("OPEN lib.a\nREPLACE b.o c.o\nSAVE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // c.o is not yet a member, so it is reported, but it is still added at the end and the status
  // stays 0.
  EXPECT_EQ(r.err, prefix() + "can't find module file c.o\n");
  archive_contents a = read_archive_file(dir.file("lib.a"));
  ASSERT_EQ(a.names(), (std::vector<std::string>{"a.o", "b.o", "b.o", "a.o", "c.o"}));
  EXPECT_EQ(a.members[1].data, read_file(dir.file("c.o")));
  EXPECT_EQ(a.members[2].data, read_file(dir.file("c.o")));
}

// The script is read from standard input only: a script named as a file
// would be passed over while an empty input "succeeds".
TEST_F(MriScript, FileArgumentsAreRefused) {
  testsupport::write_file(dir.file("s.mri"), "CREATE lib.a\nADDMOD a.o\nSAVE\n");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-M", "s.mri"}, {"M", "s.mri", "b.o"}}) {
    auto r = run_in(dir, "packle", args, "CREATE other.a\nSAVE\n");
    // The message lists all operands joined by spaces: "s.mri" for the first case, "s.mri b.o" for
    // the second.
    std::string named = args[1] + (args.size() > 2 ? " " + args[2] : "");
    EXPECT_EQ(r.status, 1) << named;
    EXPECT_EQ(r.err.rfind(prefix() + "-M reads its script from standard input, not from: " +
                              named + "\nUsage: ", 0),
              0u) << r.err;
    // lib.a would show that the named file was run as a script, other.a that standard input was.
    EXPECT_FALSE(exists(dir.file("lib.a")));
    EXPECT_FALSE(exists(dir.file("other.a")));
  }
}

TEST_F(MriScript, UnreadableInputIsAScannerFailure) {
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  testsupport::run_options options;
  options.cwd = dir.path();
  // With sh -c, the argument after the command text becomes $0, here the path of packle. Opening a
  // folder for reading works and only the read fails; exec makes the status packle's own.
  auto r = testsupport::run({"/bin/sh", "-c", "exec \"$0\" -M < folder", program("packle")},
                            options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "input in flex scanner failed\n");
}

}  // namespace
