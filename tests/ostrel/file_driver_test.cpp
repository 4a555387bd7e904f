// Named files that are missing, empty or not ordinary, unrecognised files,
// archives, nested archives and the -j report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ostrel_inputs.h"
#include "support/test_support.h"

namespace {

using namespace ostrel_inputs;
using testsupport::run_options;
using testsupport::run_program;
using testsupport::scratch_dir;

const std::string prog = testsupport::program("ostrel");

// One record of four bytes at 0x100 between a header and an end record. The text is 47 characters
// long, an odd size, so archive() puts a padding byte after it.
std::string small_srec() { return srec_file({srec_data(0x100, counting_bytes(4))}); }

// The leading newline belongs to the line itself, which is why the expected outputs below add no
// separator before it.
std::string format_line(const std::string &name, const std::string &format) {
  return "\n" + name + ":     file format " + format + "\n";
}

// The -f block of a simple-format file without symbols.
std::string plain_file_header(const std::string &start = "00000000") {
  return "architecture: UNKNOWN!, flags 0x00000000:\n\nstart address 0x" + start + "\n";
}

// The exit status is the sole sign of the empty file: neither stream gets any text.
TEST(OstrelFiles, EmptyFileIsSkippedSilentlyWithStatusOne) {
  scratch_dir dir;
  std::string empty = dir.write("empty", "");
  auto r = run_program("ostrel", {"-f", empty});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Three bad names come before the good one. The status stays 1 although the last file is listed,
// and the messages follow the order of the arguments.
TEST(OstrelFiles, BadNamesAreReportedAndLaterFilesStillShown) {
  scratch_dir dir;
  std::string good = dir.write("good.srec", small_srec());
  std::string missing = dir.file("missing.o");
  std::string garbage = dir.write("garbage.txt", "this is no object file\n");
  auto r = run_program("ostrel", {"-f", missing, dir.path(), garbage, good});
  EXPECT_EQ(r.status, 1);
  // The wording differs by cause: a name that does not exist is an error with quotes, a directory
  // is a warning, and unrecognised contents give the bare name.
  EXPECT_EQ(r.err, prog + ": '" + missing + "': No such file\n" + prog + ": Warning: '" +
                       dir.path() + "' is not an ordinary file\n" + prog + ": " + garbage +
                       ": File format not recognized\n");
  EXPECT_EQ(r.out, format_line(good, "srec") + plain_file_header() + "\n");
}

// The program runs inside the scratch directory, so the default name resolves there and is printed
// without a path.
TEST(OstrelFiles, WithoutNamesTheFileIsAOut) {
  scratch_dir dir;
  run_options in_dir;
  in_dir.cwd = dir.path();
  auto r = run_program("ostrel", {"-f"}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": 'a.out': No such file\n");

  // The same command now finds the file, which shows that the failure above came from its absence
  // and not from the empty argument list.
  dir.write("a.out", small_srec());
  r = run_program("ostrel", {"-f"}, in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, format_line("a.out", "srec") + plain_file_header() + "\n");
}

TEST(OstrelFiles, UnknownTargetFailsTheOpen) {
  scratch_dir dir;
  std::string good = dir.write("good.srec", small_srec());
  auto r = run_program("ostrel", {"-f", "-b", "no-such-target", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prog + ": " + good + ": Invalid zob target\n");

  // The same file opens under its real target, so the failure above is due to the target name
  // alone.
  r = run_program("ostrel", {"-f", "-b", "srec", good});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(OstrelArchives, EachMemberGetsItsOwnHeaderLine) {
  scratch_dir dir;
  // The slash ends the name in the archive header and is not part of it; the listing must show the
  // names without it.
  std::string a = dir.write("two.a", archive({{"first.srec/", small_srec()},
                                               {"second.srec/", small_srec()}}));
  auto r = run_program("ostrel", {"-f", a});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "In archive " + a + ":\n" + format_line("first.srec", "srec") +
                       plain_file_header() + "\n" + format_line("second.srec", "srec") +
                       plain_file_header() + "\n");
}

TEST(OstrelArchives, MemberDescriptionsShowTheHeaderFields) {
  scratch_dir dir;
  std::string a = dir.write("one.a", archive({{"m.srec/", small_srec()}}));
  run_options utc;
  // The member's time stamp is 0 and is shown in local time, so the zone is pinned to get 00:00 on
  // 1 January 1970 on any machine.
  utc.env["TZ"] = "UTC";
  auto r = run_program("ostrel", {"-a", a}, utc);
  EXPECT_EQ(r.status, 0) << r.err;
  char size[16];
  // The size column is six wide; working it out from the data gives "    47" and keeps the test
  // right if small_srec() changes.
  snprintf(size, sizeof size, "%6zu", small_srec().size());
  // archive() writes mode 644 and owner and group 0, which come out as rw-r--r-- and 0/0.
  EXPECT_EQ(r.out, "In archive " + a + ":\n" + format_line("m.srec", "srec") + "rw-r--r-- 0/0 " +
                       size + " Jan  1 00:00 1970 m.srec\n\n");
}

TEST(OstrelArchives, NestedArchivesAreNamed) {
  scratch_dir dir;
  std::string inner = archive({{"in.srec/", small_srec()}});
  std::string a = dir.write("outer.a", archive({{"inner.a/", inner}, {"out.srec/", small_srec()}}));
  auto r = run_program("ostrel", {"-f", a});
  EXPECT_EQ(r.status, 0) << r.err;
  // The walk goes depth first: the inner archive's member is listed before the outer archive goes
  // on to out.srec.
  EXPECT_EQ(r.out, "In archive " + a + ":\nIn nested archive inner.a:\n" +
                       format_line("in.srec", "srec") + plain_file_header() + "\n" +
                       format_line("out.srec", "srec") + plain_file_header() + "\n");
}

TEST(OstrelArchives, TooDeepAChainIsAnErrorForThatMemberOnly) {
  scratch_dir dir;
  std::string chain = archive({{"leaf.srec/", small_srec()}});
  // Twelve wraps around the leaf's own archive, plus the file itself, put the leaf inside 14
  // archives. The test pins no exact limit, just that this depth is beyond it.
  for (int level = 0; level < 12; level++)
    chain = archive({{"l" + std::to_string(level) + ".a/", chain}});
  std::string a = dir.write("deep.a", archive({{"deep.a/", chain}, {"after.srec/", small_srec()}}));
  auto r = run_program("ostrel", {"-f", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": archives nested too deeply\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("leaf.srec"), std::string::npos);
  // The walk of the outermost archive must go on after the error and reach the member behind the
  // deep one.
  EXPECT_NE(r.out.find(format_line("after.srec", "srec")), std::string::npos) << r.out;
}

TEST(OstrelArchives, AMalformedWalkIsReported) {
  scratch_dir dir;
  std::string whole = archive({{"first.srec/", small_srec()}, {"second.srec/", small_srec()}});
  // Keeps the 8-byte magic, the first 60-byte member header and 10 bytes of data, while that
  // header announces 47.
  std::string cut = dir.write("cut.a", whole.substr(0, 8 + 60 + 10));
  auto r = run_program("ostrel", {"-f", cut});
  EXPECT_EQ(r.status, 1);
  // The archive line is printed before the walk starts, so it appears even though no member is
  // listed.
  EXPECT_EQ(r.out, "In archive " + cut + ":\n");
  EXPECT_EQ(r.err, prog + ": " + cut + ": Malformed archive\n");
}

// One run of the program: the names given with -j in order, and those expected in its messages.
struct section_report_case {
  std::vector<std::string> sections;
  std::vector<std::string> reported;  // in the order the messages come
};

TEST(OstrelSectionReport, NamesNeverFoundAreReportedNewestFirst) {
  scratch_dir dir;
  std::string file = dir.write("a.srec", small_srec());
  // In the first case .sec1 exists, and that one hit suppresses the message for .nosuch too. In
  // the last, the repeated .a is reported once, at the place of its first mention.
  const std::vector<section_report_case> cases = {
      {{".sec1", ".nosuch"}, {}},
      {{".nosuch"}, {".nosuch"}},
      {{".a", ".b"}, {".b", ".a"}},
      {{".a", ".b", ".a"}, {".b", ".a"}},
  };
  for (const section_report_case &c : cases) {
    std::vector<std::string> args = {"-h"};
    for (const std::string &s : c.sections) {
      args.push_back("-j");
      args.push_back(s);
    }
    args.push_back(file);
    auto r = run_program("ostrel", args);
    std::string expected;
    for (const std::string &s : c.reported)
      expected += prog + ": section '" + s +
                  "' mentioned in a -j option, but not found in any input file\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.status, c.reported.empty() ? 0 : 1);
  }
}

TEST(OstrelSectionReport, AnyNameFoundInAnyFileSilencesTheReport) {
  scratch_dir dir;
  std::string with = dir.write("with.hex", ihex_file({ihex_data(0x10, counting_bytes(4))}));
  // A file with no data records has no sections, so .sec1 can be found in the second file only,
  // and .other in neither.
  std::string without = dir.write("none.srec", srec_file({}));
  auto r = run_program("ostrel", {"-s", "-j", ".sec1", "-j", ".other", without, with});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
