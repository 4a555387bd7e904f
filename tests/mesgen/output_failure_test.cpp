// Help and version texts that cannot be written fail the run; a message
// script that is a FIFO is refused without waiting; a text that cannot be
// converted fails the run, naming the output, and leaves no output.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/stopped_run.h"
#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(MesgenOutput, FailedWritesFailTheRun) { expect_failed_output("mesgen", {{"--version"}, {"--help"}}); }

TEST(MesgenOutput, FifoScriptIsRefusedAtOnce) {
  scratch_dir dir;
  make_fifo(dir, "app.mc");
  run_options limited;
  limited.cwd = dir.path();
  limited.time_limit = 10;
  run_result r = run_program("mesgen", {"app.mc"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, program("mesgen") + ": unable to read contents of app.mc\n");
}

TEST(MesgenOutput, FailedConversionLeavesNoOutput) {
  std::u16string lone_surrogate = u"MessageId=1\nSymbolicName=FIRST\nLanguage=English\nbad ";
  lone_surrogate += char16_t(0xd800);
  lone_surrogate += u" text\n.\n";
  const struct {
    std::vector<std::string> args;
    std::string script;
    std::string message;
  } cases[] = {
      // The binary table of an 8-bit run cannot hold the text.
      {{"-u", "-A", "s.mc"},
       std::string(reinterpret_cast<const char *>(lone_surrogate.data()), 2 * lone_surrogate.size()),
       ": ./MSG00001.bin: Failed to convert message to language codepage.\n\n"},
      // The header of a run with a symbolic-name table cannot spell the name.
      {{"-C", "65001", "-x", ".", "s.mc"},
       "MessageId=1\nSymbolicName=\xe2\x98\x83\xd0\x96\nLanguage=English\ntext\n.\n",
       ": ./s.h: unicode string not mappable to ASCII codepage 0x4e4.\n\n"},
  };
  for (const auto &c : cases) {
    scratch_dir dir;
    dir.write("s.mc", c.script);
    run_options in_dir;
    in_dir.cwd = dir.path();
    run_result r = run_program("mesgen", c.args, in_dir);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, program("mesgen") + c.message);
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"s.mc"}) << c.args[0];
  }
}

}  // namespace
