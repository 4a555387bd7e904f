// The module-definition file written with -z: its command echo and one line
// per export in ordinal order.
#include <gtest/gtest.h>

#include "impforge/impforge_inputs.h"

namespace {

using impforgetest::def_output_for;
using impforgetest::export_lines;
using impforgetest::run_impforge;
using testsupport::scratch_dir;

TEST(ImpforgeDefOutput, EchoAndExportsExactly) {
  EXPECT_EQ(def_output_for("LIBRARY foo.dll\nEXPORTS\nf @ 3\ng\nh DATA\nk = a.b\n"),
            "; impforge -d in.def -z out.def\nEXPORTS\n\tf @ 3\n\tg @ 4\n\th @ 5 DATA\n"
            "\tk = \"a.b\" @ 6\n");
}

struct golden_case {
  std::string definitions;
  std::string lines;
};

class ImpforgeDefOutputLines : public testing::TestWithParam<golden_case> {};

TEST_P(ImpforgeDefOutputLines, Golden) {
  EXPECT_EQ(export_lines(def_output_for("EXPORTS\n" + GetParam().definitions)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeDefOutputLines,
    testing::Values(golden_case{"f @ 1 NONAME\n", "\tf @ 1 NONAME\n"},
                    golden_case{"f @ 1 PRIVATE\n", "\tf @ 1PRIVATE \n"},
                    golden_case{"f @ 2 NONAME DATA PRIVATE\n", "\tf @ 2 NONAMEPRIVATE  DATA\n"},
                    golden_case{"f == tbl\n", "\tf @ 1 ==tbl\n"},
                    golden_case{"f = _Z3barv\n", ";\tbar()\n\tf = _Z3barv @ 1\n"},
                    golden_case{"\"a.b\" = x\n", "\t\"a.b\" = x @ 1\n"},
                    golden_case{"f == .DATA\n", "\tf @ 1 ==.DATA\n"}),
    [](const auto &info) { return std::to_string(info.index); });

TEST(ImpforgeDefOutput, ResponseFileStaysUnexpandedInTheEcho) {
  scratch_dir dir;
  dir.write("in.def", "EXPORTS\nf\n");
  dir.write("opts", "-z out.def\n");
  testsupport::run_result r = run_impforge(dir, {"-d", "in.def", "@opts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(dir.file("out.def")),
            "; impforge -d in.def @opts\nEXPORTS\n\tf @ 1\n");
}

}  // namespace
