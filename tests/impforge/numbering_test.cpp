// Duplicate exports and the ordinals handed out.
#include <gtest/gtest.h>

#include "impforge/impforge_inputs.h"

namespace {

using impforgetest::def_output_for;
using impforgetest::export_lines;
using impforgetest::run_impforge;
using testsupport::scratch_dir;

// Runs impforge on small export lists and compares the ordinals it gives out, or the error that
// ends the run. The first table feeds rows through a .def file and reads back the export lines,
// which come out in ordinal order. The second asks for three outputs at once and checks that a
// refused list leaves the directory as it was. Between them, one test checks that a merged
// duplicate is mentioned only with -v.
struct numbering_case {
  std::string exports;
  std::string lines;
};

class ImpforgeNumbering : public testing::TestWithParam<numbering_case> {};

TEST_P(ImpforgeNumbering, Ordinals) {
  EXPECT_EQ(export_lines(def_output_for("EXPORTS\n" + GetParam().exports)), GetParam().lines);
}

// Rows that take each ordinal from `first` to 65535, the highest one accepted: 65534 gives "e65534
// @ 65534" and "e65535 @ 65535".
std::string every_ordinal_from(int first) {
  std::string text;
  for (int o = first; o <= 65535; o++) text += "e" + std::to_string(o) + " @ " + std::to_string(o) + "\n";
  return text;
}

// The output form of the same rows, which differs only by the leading tab; keep the two loops in
// step.
std::string lines_from(int first) {
  std::string text;
  for (int o = first; o <= 65535; o++) text += "\te" + std::to_string(o) + " @ " + std::to_string(o) + "\n";
  return text;
}

// Free ordinals are filled from the lowest given one upward: with 5 and 7 taken, c gets 6 and d
// gets 8. With none given, numbering starts at 1 in name order. A repeated name is merged when at
// most one of its rows has an ordinal, and the attributes of both rows are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeNumbering,
    testing::Values(
        numbering_case{"a @ 5\nb @ 7\nc\nd\n", "\ta @ 5\n\tc @ 6\n\tb @ 7\n\td @ 8\n"},
        numbering_case{"c\na\nb\n", "\ta @ 1\n\tb @ 2\n\tc @ 3\n"},
        numbering_case{"f @ 3\nf\n", "\tf @ 3\n"},
        numbering_case{"f\nf @ 3\n", "\tf @ 3\n"},
        numbering_case{"f DATA\nf @ 2 NONAME\n", "\tf @ 2 NONAME DATA\n"},
        // Everything from the lowest given ordinal up is taken: count down.
        numbering_case{every_ordinal_from(65534) + "x\ny\n",
                       "\ty @ 65532\n\tx @ 65533\n" + lines_from(65534)}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.exports); });

TEST(ImpforgeNumbering, DuplicateNoteOnlyWhenVerbose) {
  scratch_dir dir;
  dir.write("in.def", "EXPORTS\nf @ 3\nf\n");
  testsupport::run_result r = run_impforge(dir, {"-d", "in.def"});
  EXPECT_EQ(r.err, "");
  r = run_impforge(dir, {"-v", "-d", "in.def"});
  EXPECT_NE(r.err.find("impforge: Warning, ignoring duplicate EXPORT f "), std::string::npos) << r.err;
}

struct refused_case {
  std::string exports;
  std::string message;
};

class ImpforgeRefusedOrdinals : public testing::TestWithParam<refused_case> {};

// Nothing is written: no .def output, export file or library.
TEST_P(ImpforgeRefusedOrdinals, EndTheRun) {
  scratch_dir dir;
  dir.write("in.def", "LIBRARY x.dll\nEXPORTS\n" + GetParam().exports);
  std::string kasm = impforgetest::assembler(dir, "kasm-i386");
  // Taken after the input and the assembler are in place, so any difference later comes from the
  // run itself.
  std::vector<std::string> before = dir.names();
  testsupport::run_result r = run_impforge(
      dir, {"-d", "in.def", "-z", "out.def", "-e", "x.exp", "-l", "x.a", "--kasm", kasm});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_EQ(dir.names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeRefusedOrdinals,
    testing::Values(
        refused_case{"f @ 1\nf @ 2\n", "impforge: Error, duplicate EXPORT with ordinals: f\n"},
        refused_case{"f @ 1\nf @ 1\n", "impforge: Error, duplicate EXPORT with ordinals: f\n"},
        // Two names for one slot of the export table.
        refused_case{"foo @5 NONAME\nbar @5 NONAME\n",
                     "impforge: Error, duplicate EXPORT with ordinals: foo and bar @5 in in.def, "
                     "lines 3 and 4\n"},
        refused_case{"a @ 7\nb\nc=a @ 7 DATA\n",
                     "impforge: Error, duplicate EXPORT with ordinals: a and c @7 in in.def, "
                     "lines 3 and 5\n"},
        refused_case{"f @ 70000\n", "impforge: Error, ordinal out of range for EXPORT f: 70000\n"},
        refused_case{"g @ 0x10000\n", "impforge: Error, ordinal out of range for EXPORT g: 0x10000\n"},
        refused_case{"h @ 99999999999999999999\n",
                     "impforge: Error, ordinal out of range for EXPORT h: 99999999999999999999\n"}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.exports); });

}  // namespace
