// The command line: conflicting and bad options, usage, version, the
// default files and the choice of the image.
#include <gtest/gtest.h>

#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// The %s is the only placeholder, filled in by usage_for. The rest is compared byte for byte with
// what the program prints, tabs and line breaks included.
const std::string usage_text =
    "Usage: %s [-[abcDhilLsTvwxyz]] [-[ACeEfFJnNOpPqSQZ][name]] [-I dirs]\n"
    "\t[-d[num]] [-k from/to] [-m min-count] [-t table-length]\n"
    "\t[--[no-]annotated-source[=name]] [--[no-]exec-counts[=name]]\n"
    "\t[--[no-]flat-profile[=name]] [--[no-]graph[=name]]\n"
    "\t[--[no-]time=name] [--all-lines] [--brief] [--debug[=level]]\n"
    "\t[--function-ordering] [--file-ordering]\n"
    "\t[--directory-path=dirs] [--display-unused-functions]\n"
    "\t[--file-format=name] [--file-info] [--help] [--line] [--min-count=n]\n"
    "\t[--no-static] [--print-path] [--separate-files]\n"
    "\t[--static-call-graph] [--sum] [--table-length=len] [--traditional]\n"
    "\t[--version] [--width=n] [--ignore-non-functions]\n"
    "\t[--demangle[=STYLE]] [--no-demangle] [--external-symbol-table=name] [@FILE]\n"
    "\t[image-file] [profile-file...]\n";

// Replaces the two characters of %s in a copy of the template, so usage_text stays intact for the
// next caller. The tests pass the full path from testsupport::program, because the program's
// messages carry its name as it was started.
std::string usage_for(const std::string &name) {
  std::string text = usage_text;
  text.replace(text.find("%s"), 2, name);
  return text;
}

TEST(RunweighCommandLine, OrderingOptionsConflictBeforeAnyFileOpens) {
  scratch_dir dir;
  // The fresh folder holds neither map nor an image. An attempt to open one of them would change
  // stderr, so the exact match below shows that the conflict is found first.
  auto r = run_program("runweigh", {"-r", "-R", "map"}, {.cwd = dir.path()});
  std::string prog = testsupport::program("runweigh");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Only one of --function-ordering and --file-ordering may be specified.\n");
  EXPECT_EQ(r.out, "");
}

TEST(RunweighCommandLine, BadValuesEndTheRun) {
  scratch_dir dir;
  std::string prog = testsupport::program("runweigh");
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  // A bad value gets its own message, while an unknown option or a missing argument, as with -m,
  // gets the whole usage text. The first two rows also show -O taking its value as a separate word
  // and --file-format taking it after an equals sign.
  const row rows[] = {
      {{"-O", "x"}, prog + ": unknown file format x\n"},
      {{"--file-format=zzz"}, prog + ": unknown file format zzz\n"},
      {{"--demangle=bogus"}, prog + ": unknown demangling style `bogus'\n"},
      {{"--no-such-option"}, usage_for(prog)},
      {{"-W"}, usage_for(prog)},
      {{"-m"}, usage_for(prog)},
  };
  for (const row &r : rows) {
    auto result = run_program("runweigh", r.args, {.cwd = dir.path()});
    EXPECT_EQ(result.status, 1) << r.args[0];
    EXPECT_EQ(result.err, r.err) << r.args[0];
    EXPECT_EQ(result.out, "") << r.args[0];
  }
}

TEST(RunweighCommandLine, TaggedFormatByFirstLetter) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("G1", gmon::g1());
  // The m of mumble is enough to choose the tagged layout, although x and zzz are refused in
  // BadValuesEndTheRun.
  auto r = run_program("runweigh", {"-Omumble", "-i", image, dir.file("G1")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(version 1) contains:"), std::string::npos);
}

TEST(RunweighCommandLine, HelpAndVersion) {
  std::string prog = testsupport::program("runweigh");
  auto help = run_program("runweigh", {"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so this is a starts-with test. Help goes to
  // stdout with status 0, unlike the same text after a bad option, which goes to stderr with
  // status 1.
  EXPECT_EQ(help.out.rfind(usage_for(prog), 0), 0u);
  EXPECT_NE(help.out.find("Report bugs to "), std::string::npos);
  auto version = run_program("runweigh", {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("Wox runweigh ", 0), 0u);
}

TEST(RunweighCommandLine, NameAsTypedAndBriefPastEmptyLongNames) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("G1", gmon::g1());
  // Typed as a relative path, the name in messages stays relative.
  std::string prog = testsupport::program("runweigh");
  // The folder part of the program's path becomes the working folder, so that ./runweigh resolves
  // there.
  std::string bin = prog.substr(0, prog.rfind('/'));
  auto r = testsupport::run({"./runweigh", "--brief", "-O", "q"}, {.cwd = bin});
  EXPECT_EQ(r.err, "./runweigh: unknown file format q\n");
  // The second option is a shortened --brief, which must be accepted as well.
  auto brief = run_program("runweigh", {"--brief", "--bri", "-i", image, dir.file("G1")});
  EXPECT_EQ(brief.status, 0) << brief.err;
}

TEST(RunweighCommandLine, OptionalArgumentLeavesTheOperand) {
  // "-p main": -p takes no separate argument, so "main" is the image.
  scratch_dir dir;
  runweigh_inputs::fx_elf(dir, "main");
  // The name matters: with no profile operand, the run reads gmon.out from the working folder.
  dir.write("gmon.out", gmon::g1());
  auto r = run_program("runweigh", {"-p", "-i", "main"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("File `gmon.out' (version 1) contains:"), std::string::npos);
}

TEST(RunweighCommandLine, DebugWithoutLevelInAnEmptyFolder) {
  scratch_dir dir;
  auto r = run_program("runweigh", {"-d"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  // A bare -d sets all 32 bits. The trace is printed before the default image a.out fails to open,
  // hence output together with status 1.
  EXPECT_EQ(r.out, "[main] debug-level=0xffffffff\n");
  EXPECT_EQ(r.err, "a.out: No such file or directory\n");
}

TEST(RunweighCommandLine, DebugLevelAddsTheAnyBit) {
  scratch_dir dir;
  auto r = run_program("runweigh", {"-d128"}, {.cwd = dir.path()});
  // 128 is 0x80, and the program adds bit 0x1, which gives 0x81. The status is not compared, as
  // the folder holds no image.
  EXPECT_EQ(r.out.rfind("[main] debug-level=0x81\n", 0), 0u);
}

TEST(RunweighCommandLine, OperandsAndResponseFile) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("G1", gmon::g1());
  // The file holds four words split at spaces: -i, the image, and G1 twice. Nothing is quoted, so
  // the scratch path must not contain a space.
  std::string rsp = dir.write("args", "-i " + image + " " + dir.file("G1") + " " + dir.file("G1"));
  auto r = run_program("runweigh", {"@" + rsp});
  EXPECT_EQ(r.status, 0) << r.err;
  // Two summaries, in command-line order.
  size_t first = r.out.find("File `" + dir.file("G1") + "'");
  ASSERT_NE(first, std::string::npos);
  // Starting one past the first hit keeps the search from finding the same summary again.
  EXPECT_NE(r.out.find("File `" + dir.file("G1") + "'", first + 1), std::string::npos);
}

}  // namespace
