// The command line: statuses, messages and the usage text.
#include <gtest/gtest.h>

#include <filesystem>

#include "impforge/impforge_inputs.h"

namespace {

using impforgetest::run_impforge;
using testsupport::scratch_dir;

// Runs impforge with single options or small sets of them and checks the exit status and what
// lands on each output stream. A table covers messages that need only a substring match, while
// separate tests look at the temporary prefix, the help text and the search for an assembler. Each
// test works in its own scratch directory, so files left by one cannot affect another.
TEST(ImpforgeOptions, NoArgumentsReadsAndWritesNothing) {
  scratch_dir dir;
  testsupport::run_result r = run_impforge(dir, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// An empty out_part or err_part matches any text, so such a row leaves that stream unchecked; only
// the status is always compared exactly.
struct option_case {
  std::vector<std::string> args;
  int status;
  std::string out_part;
  std::string err_part;
};

class ImpforgeOptionCases : public testing::TestWithParam<option_case> {};

TEST_P(ImpforgeOptionCases, StatusAndMessages) {
  const option_case &c = GetParam();
  scratch_dir dir;
  testsupport::run_result r = run_impforge(dir, c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
}

// Usage shown because of a bad option goes to standard error with status 1. A path in the -D name
// is only warned about, so that row expects 0. The row for a missing object stops at the colon
// because the system's reason follows.
INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeOptionCases,
    testing::Values(
        option_case{{"-m", "foo"}, 1, "", "impforge: Machine 'foo' not supported\n"},
        option_case{{"--mcore-elf", "x"}, 1, "", "Usage impforge <option(s)> <object-file(s)>\n"},
        option_case{{"--no-such-option"}, 1, "", "   -v --verbose              Be verbose.\n"},
        option_case{{"-b", "/nonexistent"}, 1, "", "impforge: Unable to open base-file: /nonexistent\n"},
        option_case{{"-d", "/nonexistent"}, 1, "", "impforge: Can't open def file: /nonexistent\n"},
        option_case{{"-D", "lib/x.dll"}, 0, "",
                    "impforge: Path components stripped from dllname, 'lib/x.dll'.\n"},
        option_case{{"-z", "/nonexistent/out.def"}, 1, "",
                    "impforge: Can't create .def file: /nonexistent/out.def: "
                    "No such file or directory\n"},
        option_case{{"-z", "."}, 1, "", "impforge: Can't create .def file: .: Is a directory\n"},
        option_case{{"-u"}, 0, "", ""},
        option_case{{"-V"}, 0, "Wox impforge ", ""},
        option_case{{"nothere.o"}, 1, "", "impforge: Unable to open object file: nothere.o: "}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.args); });

// -t is the short form the help lists: the kept temporaries carry the prefix.
TEST(ImpforgeOptions, TempPrefixShortAndLong) {
  for (const char *flag : {"-t", "--temp-prefix"}) {
    // A fresh directory for each flag, so that the files of the first run cannot satisfy the
    // checks of the second.
    scratch_dir dir;
    dir.write("in.def", "LIBRARY x.dll\nEXPORTS\nf\n");
    std::string kasm = impforgetest::assembler(dir, "kasm-i386");
    // -n keeps the temporaries, without which there would be no pfxc.s to look for; the name is
    // the prefix followed by "c.s".
    testsupport::run_result r =
        run_impforge(dir, {"-d", "in.def", "-e", "x.exp", "-n", flag, "pfx", "--kasm", kasm});
    EXPECT_EQ(r.status, 0) << flag << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("pfxc.s"))) << flag;
    EXPECT_TRUE(std::filesystem::exists(dir.file("x.exp"))) << flag;
  }
}

TEST(ImpforgeOptions, HelpPrintsEveryLineOnStandardOutput) {
  scratch_dir dir;
  for (const char *flag : {"-h", "-H", "--help"}) {
    testsupport::run_result r = run_impforge(dir, {flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Searching backward from position 0 can match only there, so this checks that the output
    // starts with the text.
    EXPECT_EQ(r.out.rfind("Usage impforge <option(s)> <object-file(s)>\n"
                          "   -m --machine <machine>    Create as DLL for <machine>.  [default: i386]\n"
                          "        possible <machine>: arm[_interwork], i386, mcore[-elf]{-le|-be}, ppc, thumb\n"
                          "   -e --output-exp <outname> Generate an export file.\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("   -t --temp-prefix <prefix> Use <prefix> to construct temp file names.\n"
                         "   -I --identify <implib>    Report the name of the DLL associated with <implib>.\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("   @<file>                   Read options from <file>.\nReport bugs to "),
              std::string::npos);
    // Counts the whole help text, so adding or removing an option line means changing this number
    // too.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 37);
  }
  // The default shown follows the machine chosen so far, which is why -m stands before -h.
  testsupport::run_result r = run_impforge(dir, {"-m", "arm", "-h"});
  EXPECT_NE(r.out.find("[default: arm]\n"), std::string::npos);
}

TEST(ImpforgeOptions, UsageOnErrorHasNoBugAddress) {
  scratch_dir dir;
  // An error prints the same usage line as --help, but on standard error and without the closing
  // line about bugs.
  testsupport::run_result r = run_impforge(dir, {"--mcore-elf", "x"});
  EXPECT_EQ(r.err.find("Report bugs"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST(ImpforgeOptions, AssemblerSearchBesideTheProgram) {
  scratch_dir dir;
  std::filesystem::create_directories(dir.file("opt/bin"));
  // The program is copied under a prefixed name because the search takes both its directory and
  // the prefix "i686-w64-" from the way it was called.
  std::filesystem::copy_file(testsupport::program("impforge"), dir.file("opt/bin/i686-w64-impforge"));
  testsupport::run_options options;
  options.cwd = dir.path();
  testsupport::run_result r =
      testsupport::run({dir.file("opt/bin/i686-w64-impforge"), "-v"}, options);
  // Neither assembler exists yet, so both the prefixed and the plain name are reported as tried.
  EXPECT_NE(r.err.find("Tried file: " + dir.file("opt/bin/i686-w64-kasm") + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Tried file: " + dir.file("opt/bin/kasm") + "\n"), std::string::npos);
  // Created only after the first run, which needed both names to be absent. An empty file is
  // enough to be chosen.
  dir.write("opt/bin/kasm", "");
  r = testsupport::run({dir.file("opt/bin/i686-w64-impforge"), "-v"}, options);
  EXPECT_NE(r.err.find("Using file: " + dir.file("opt/bin/kasm") + "\n"), std::string::npos) << r.err;
}

}  // namespace
