// The module-definition file written with -z: its command echo and one line
// per export in ordinal order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "impforge/impforge_inputs.h"

namespace {

using impforgetest::def_output_for;
using impforgetest::export_lines;
using impforgetest::run_impforge;
using testsupport::scratch_dir;

// Exports without an ordinal go on from the last one given: f asks for 3, so g, h and k get 4, 5
// and 6. The LIBRARY line does not come back, DATA moves behind the ordinal, and a.b is quoted
// because it holds a dot.
TEST(ImpforgeDefOutput, EchoAndExportsExactly) {
  EXPECT_EQ(def_output_for("LIBRARY foo.dll\nEXPORTS\nf @ 3\ng\nh DATA\nk = a.b\n"),
            "; impforge -d in.def -z out.def\nEXPORTS\n\tf @ 3\n\tg @ 4\n\th @ 5 DATA\n"
            "\tk = \"a.b\" @ 6\n");
}

// The definitions go in after an EXPORTS line that the test adds, and the lines are what must
// stand after EXPORTS in the output, tabs and line ends included.
struct golden_case {
  std::string definitions;
  std::string lines;
};

class ImpforgeDefOutputLines : public testing::TestWithParam<golden_case> {};

TEST_P(ImpforgeDefOutputLines, Golden) {
  // Cutting the output down to its export lines keeps the echo comment out of the table, so a row
  // states nothing but its own export.
  EXPECT_EQ(export_lines(def_output_for("EXPORTS\n" + GetParam().definitions)), GetParam().lines);
}

// Rows without an ordinal show that numbering starts at 1. An inner name after = stands before the
// ordinal, while a name after == stands behind it. Quotes appear where a name starts with @, holds
// a dot or a space, or is a keyword such as DATA; plain tbl and x go bare. A C++ symbol as inner
// name adds a comment line with its readable form. The tests are named by row number, so a row put
// in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeDefOutputLines,
    testing::Values(golden_case{"f @ 1 NONAME\n", "\tf @ 1 NONAME\n"},
                    golden_case{"f @ 1 PRIVATE\n", "\tf @ 1 PRIVATE\n"},
                    golden_case{"f @ 2 NONAME DATA PRIVATE\n", "\tf @ 2 NONAME DATA PRIVATE\n"},
                    golden_case{"f CONSTANT\n", "\tf @ 1 CONSTANT\n"},
                    golden_case{"\"@fast2@8\"\n", "\t\"@fast2@8\" @ 1\n"},
                    golden_case{"\"DATA\" == \"a b\"\n", "\t\"DATA\" @ 1 ==\"a b\"\n"},
                    golden_case{"f == tbl\n", "\tf @ 1 ==tbl\n"},
                    golden_case{"f = _Z3barv\n", ";\tbar()\n\tf = _Z3barv @ 1\n"},
                    golden_case{"\"a.b\" = x\n", "\t\"a.b\" = x @ 1\n"},
                    golden_case{"f == .DATA\n", "\tf @ 1 ==\".DATA\"\n"}),
    [](const auto &info) { return std::to_string(info.index); });

// What -z writes reads back with -d as the same exports.
void expect_round_trip(const scratch_dir &dir, const std::vector<std::string> &first_run) {
  // The first run has to write out.def, because the second run takes that name as its input.
  testsupport::run_result r = run_impforge(dir, first_run);
  // An ASSERT in this helper ends the helper and not the test that called it, so a caller's later
  // checks still run.
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_impforge(dir, {"-d", "out.def", "-z", "out2.def"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The two files differ in their echo, which names different arguments, so the comparison covers
  // the export lines alone.
  std::string first = export_lines(testsupport::read_file(dir.file("out.def")));
  EXPECT_EQ(export_lines(testsupport::read_file(dir.file("out2.def"))), first);
  // Two empty export lists would compare equal, so this check makes sure that something was
  // written at all.
  EXPECT_NE(first, "");
}

TEST(ImpforgeDefOutput, EveryExportKindReadsBack) {
  scratch_dir dir;
  // The names are picked for their spelling as well as their kind: a keyword as a name, a space, a
  // dot, and @ at the start, in the middle and in an inner name. A quoting rule that the reader
  // does not undo would show up as a difference in the second file.
  dir.write("in.def",
            "LIBRARY x.dll\nEXPORTS\n"
            " ord @ 7\n nonamed @ 9 NONAME\n hidden PRIVATE\n var DATA\n konst CONSTANT\n"
            " all @ 12 NONAME CONSTANT DATA PRIVATE\n alias = inner\n fwd = other.entry\n"
            " \"@fast2@8\"\n std@12\n \"NAME\"\n \"two words\" == \"@tbl\"\n dotted == .DATA\n"
            " \"a.b\" = \"@inner@4\" @ 20\n");
  expect_round_trip(dir, {"-d", "in.def", "-z", "out.def"});
}

TEST(ImpforgeDefOutput, DecoratedSymbolsOfAnObjectReadBack) {
  scratch_dir dir;
  // On i386 the decorated names carry the size of the arguments: two ints give fast@8 and one int
  // gives std_call@4.
  testsupport::compile(dir, testsupport::target::mingw_i386, "c.c",
                       "int __fastcall fast(int a, int b) { return a + b; }\n"
                       "int __stdcall std_call(int a) { return a; }\n"
                       "int plain(void) { return 0; }\nint value = 1;\n",
                       {}, "c.o");
  expect_round_trip(dir, {"--export-all-symbols", "c.o", "-z", "out.def"});
  // The round trip alone would accept a wrong but stable list, so the lines are also given in
  // full. Ordinals follow name order and not source order: plain gets 2 ahead of std_call@4,
  // although it is defined after it. The variable is marked DATA without being told.
  EXPECT_EQ(export_lines(testsupport::read_file(dir.file("out.def"))),
            "\t\"@fast@8\" @ 1\n\tplain @ 2\n\tstd_call@4 @ 3\n\tvalue @ 4 DATA\n");
}

std::vector<std::string> folder_entries(const scratch_dir &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before a test compares them
  // with a list.
  std::sort(names.begin(), names.end());
  return names;
}

const char *const round_trip_definitions =
    "LIBRARY x.dll\nEXPORTS\n f @ 3\n g DATA\n h = inner\n \"@fast@8\" PRIVATE\n";

// The input named as the output is read whole before the new file takes its
// place; nothing is left beside it.
TEST(ImpforgeDefOutput, InputNamedAsTheOutputIsRewritten) {
  scratch_dir dir;
  dir.write("in.def", round_trip_definitions);
  dir.write("x.def", round_trip_definitions);
  // A run with separate input and output gives the reference text. Both inputs hold the same
  // definitions, so the results may differ in nothing but the echo.
  ASSERT_EQ(run_impforge(dir, {"-d", "in.def", "-z", "out.def"}).status, 0);
  std::string expected = testsupport::read_file(dir.file("out.def"));
  std::string echo = "; impforge -d in.def -z out.def\n";
  // The replacement below cuts by length, so the echo must first be known to stand at the very
  // start.
  ASSERT_EQ(expected.substr(0, echo.size()), echo);
  expected.replace(0, echo.size(), "; impforge -d x.def -z x.def\n");

  testsupport::run_result r = run_impforge(dir, {"-d", "x.def", "-z", "x.def"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testsupport::read_file(dir.file("x.def")), expected);
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"in.def", "out.def", "x.def"}));
}

// The second argument of a row must be the input file's name, since the test looks at args[1] to
// decide which file gets the bad text.
struct failed_run_case {
  const char *name;
  std::vector<std::string> args;
};

class ImpforgeDefOutputKept : public testing::TestWithParam<failed_run_case> {};

// A run that fails leaves an old .def output byte for byte, and no temporary.
TEST_P(ImpforgeDefOutputKept, FailedRunLeavesTheOldFile) {
  scratch_dir dir;
  std::string old = "; an old file\nEXPORTS\n\tkeep @ 1\n";
  dir.write("x.def", old);
  // The good export f comes before the broken line, so the parser has already taken in an export
  // when it fails.
  dir.write("bad.def", "EXPORTS\n f\n g = = h\n");
  std::vector<std::string> args = GetParam().args;
  // When input and output are one file, the old text would parse, so the bad definitions have to
  // replace it for the run to fail.
  if (args[1] == "x.def") dir.write("x.def", "EXPORTS\n f\n g = = h\n");
  // The content is read back here, after the possible rewrite, because it is no longer the old
  // text in the same_file row.
  std::string before = testsupport::read_file(dir.file("x.def"));
  testsupport::run_result r = run_impforge(dir, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Syntax error in def file"), std::string::npos) << r.err;
  EXPECT_EQ(testsupport::read_file(dir.file("x.def")), before);
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"bad.def", "x.def"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeDefOutputKept,
    testing::Values(failed_run_case{"same_file", {"-d", "x.def", "-z", "x.def"}},
                    failed_run_case{"other_input", {"-d", "bad.def", "-z", "x.def"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ImpforgeDefOutput, ControlCharactersInTheEchoKeepItOneComment) {
  scratch_dir dir;
  dir.write("in.def", "EXPORTS\nf\n");
  // Written out raw, the newline would end the comment and make EXPORTS g a line of its own in the
  // .def file. As the four characters \012 it stays within the echo.
  testsupport::run_result r = run_impforge(dir, {"-d", "in.def", "-z", "out.def", "--exclude-symbols", "x\nEXPORTS g"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(dir.file("out.def")),
            "; impforge -d in.def -z out.def --exclude-symbols x\\012EXPORTS g\nEXPORTS\n\tf @ 1\n");
}

TEST(ImpforgeDefOutput, ResponseFileStaysUnexpandedInTheEcho) {
  scratch_dir dir;
  dir.write("in.def", "EXPORTS\nf\n");
  dir.write("opts", "-z out.def\n");
  // The output name comes from inside opts, so out.def existing at all shows that the file was
  // obeyed, while the echo still has @opts as it was typed.
  testsupport::run_result r = run_impforge(dir, {"-d", "in.def", "@opts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(dir.file("out.def")),
            "; impforge -d in.def @opts\nEXPORTS\n\tf @ 1\n");
}

}  // namespace
