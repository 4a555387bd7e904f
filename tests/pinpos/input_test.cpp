// Addresses from standard input, the command line's usage and version, and
// the failures that end the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pinpos_inputs.h"

namespace {

using pinpos_inputs::pinpos;
using pinpos_inputs::program_path;
using testsupport::scratch_dir;

// The program on two pipes, so that a test can wait for each answer before
// it writes the next address.
class conversation {
 public:
  // If a pipe cannot be made, the members keep their -1 values and finish() returns -1 without
  // waiting. Both pipes are close-on-exec, but the copies that dup2 makes on 0 and 1 are not, so
  // the program starts without the spare ends. Had it kept the write end of its own input, it
  // would never see the end of that input.
  conversation(const scratch_dir &dir, const std::vector<std::string> &args) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // The child leaves with _exit so that it does not run the test process's exit handlers or
      // flush its buffers a second time. Statuses 126 and 127 come back through finish() and tell
      // a failed folder change from a failed exec.
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      unsetenv("WOXTARGET");
      std::vector<char *> argv{const_cast<char *>(program_path().c_str())};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent gives up the child's ends. With from_child[1] still open here, hear() would not
    // see the end of the output when the program exits.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~conversation() {
    // finish() may already have been called by the test; it then finds in_ and pid_ at -1 and does
    // nothing more. The output pipe stays open until the program has ended, so a late write does
    // not hit a closed pipe.
    finish();
    if (out_ >= 0) close(out_);
  }
  // A copy would close the same descriptors and wait for the same child a second time.
  conversation(const conversation &) = delete;
  conversation &operator=(const conversation &) = delete;

  void say(const std::string &text) {
    // A failed assertion returns from say() but not from the test that called it, which goes on to
    // its next expectation.
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // What arrives until `lines` newlines were read; gives up after ten
  // seconds without output, which is what an unflushed answer looks like.
  std::string hear(int lines) {
    std::string text;
    while (lines > 0) {
      pollfd p{out_, POLLIN, 0};
      // The time limit applies to each character, and an interrupted poll starts it afresh.
      int ready = poll(&p, 1, 10000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char c;
      // Reading one character at a time leaves whatever follows the last wanted newline in the
      // pipe for the next call. At the end of the output the text so far is returned, so the
      // comparison shows how much arrived.
      if (read(out_, &c, 1) != 1) break;
      text += c;
      if (c == '\n') lines--;
    }
    return text;
  }

  // Ends the input; the exit status.
  int finish() {
    // Closing the pipe is what ends the program's input, so it has to come before the wait. The
    // member is reset at once to keep a second call from closing a reused descriptor.
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A death by signal is mapped above the ordinary statuses, as shells do: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

class StandardInput : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running on a missing program.
  void SetUp() override { ASSERT_FALSE(pinpos_inputs::five_line_program(dir).empty()); }
  scratch_dir dir;
};

TEST_F(StandardInput, EachAnswerArrivesBeforeTheNextAddressIsRead) {
  conversation c(dir, {"-a", "-p", "-f", "-s", "-e", "p.exe"});
  c.say("0x10000\n");
  EXPECT_EQ(c.hear(1), "0x00010000: f at p.c:2\n");
  // Addresses are hexadecimal with or without the prefix: 20000 is answered as 0x00020000, which
  // lies outside the small program and so has no function or line.
  c.say("20000\n");
  EXPECT_EQ(c.hear(1), "0x00020000: ?? ??:0\n");
  c.say("0x10000\n");
  EXPECT_EQ(c.hear(1), "0x00010000: f at p.c:2\n");
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(StandardInput, LinesAndPieces) {
  struct row {
    std::string input, out;
  };
  const std::string source = dir.file("p.c");
  // 99 characters fill the buffer; the rest of a longer line is the next
  // address.
  const std::string long_line = std::string(91, ' ') + "00010000" + "10000" + std::string(16, ' ');
  const row rows[] = {
      {"", ""},
      {"0x10000", source + ":2\n"},
      {"  10000\n0x20000\n", source + ":2\n??:0\n"},
      {long_line + "\n", source + ":2\n" + source + ":2\n"},
  };
  for (const row &r : rows) {
    auto result = pinpos(dir, {"-e", "p.exe"}, r.input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, r.out) << "input of " << r.input.size() << " bytes";
    EXPECT_EQ(result.err, "");
  }
  // The total 91 + 8 + 5 + 16 guards the split above against edits that move it.
  ASSERT_EQ(long_line.size(), 120u);
  // Without -e the file is a.out.
  auto missing = pinpos(dir, {}, "0\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, program_path() + ": 'a.out': No such file\n");
}

TEST(PinposFailures, MessagesAndStatuses) {
  scratch_dir dir;
  ASSERT_FALSE(pinpos_inputs::five_line_program(dir).empty());
  dir.write("lib.a", "!<arch>\n");
  dir.write("t.txt", "some text that is no object\n");
  dir.write("empty", "");
  const std::string &p = program_path();
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row needs at least two arguments, because args[1] labels the failures below. The address
  // on the command line keeps the program from turning to standard input.
  const row rows[] = {
      {{"-e", "lib.a", "0"}, p + ": lib.a: cannot get addresses from archive\n"},
      {{"-e", "p.exe", "-j", ".nosuch", "0"}, p + ": p.exe: cannot find section .nosuch\n"},
      {{"-e", "missing", "0"}, p + ": 'missing': No such file\n"},
      {{"--demangle=bogus", "-e", "p.exe", "0"}, p + ": unknown demangling style `bogus'\n"},
      {{"-e", "t.txt", "0"}, p + ": t.txt: File format not recognized\n"},
      {{"-e", ".", "0"}, p + ": Warning: '.' is not an ordinary file\n"},
      {{"-e", "empty", "0"}, ""},
      {{"-b", "nosuch-target", "-e", "p.exe", "0"}, p + ": p.exe: Invalid zob target\n"},
  };
  for (const row &r : rows) {
    auto result = pinpos(dir, r.args);
    EXPECT_EQ(result.status, 1) << r.args[1];
    EXPECT_EQ(result.out, "") << r.args[1];
    EXPECT_EQ(result.err, r.err);
  }
}

TEST(PinposCommandLine, UsageAndVersion) {
  scratch_dir dir;
  const std::string &p = program_path();
  // The text stops before the list of targets, which is not compared.
  const std::string usage =
      "Usage: " + p + " [option(s)] [addr(s)]\n"
      " Convert addresses into line number/file name pairs.\n"
      " If no addresses are specified on the command line, they will be read from stdin\n"
      " The options are:\n"
      "  @<file>                Read options from <file>\n"
      "  -a --addresses         Show addresses\n"
      "  -b --target=<zobname>  Set the binary file format\n"
      "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
      "  -i --inlines           Unwind inlined functions\n"
      "  -j --section=<name>    Read section-relative offsets instead of addresses\n"
      "  -p --pretty-print      Make the output easier to read for humans\n"
      "  -s --basenames         Strip directory names\n"
      "  -f --functions         Show function names\n"
      "  -C --demangle[=style]  Demangle function names\n"
      "  -h --help              Display this information\n"
      "  -v --version           Display the program's version\n"
      "\n" +
      p + ": supported targets:";
  for (const char *help : {"-h", "-H", "--help"}) {
    // The missing file shows that help is printed and the run ended before an input is opened. -H
    // works like -h although the usage text does not list it.
    auto r = pinpos(dir, {help, "-e", "missing"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, usage.size()), usage);
    // The search starts behind the known prefix and finds the end of the target list, so that list
    // must stay on a single line with nothing but the closing line after it.
    EXPECT_EQ(r.out.substr(r.out.find('\n', usage.size())), "\nReport bugs to <bugs@zobtools.invalid>\n");
    EXPECT_EQ(r.err, "");
  }
  // An unknown option sends the same usage to standard error, without the closing line about bugs.
  auto wrong = pinpos(dir, {"-x"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err.find(usage), std::string::npos);
  EXPECT_EQ(wrong.err.find("Report bugs"), std::string::npos);
  // -C takes no argument in its short form.
  EXPECT_EQ(pinpos(dir, {"-Cbogus"}).status, 1);

  for (const char *version : {"-v", "-V", "--version"}) {
    auto r = pinpos(dir, {version, "-e", "missing"});
    EXPECT_EQ(r.status, 0);
    // Just the start is compared, so the version number may change.
    EXPECT_EQ(r.out.rfind("Wox pinpos ", 0), 0u) << r.out;
  }
}

TEST(PinposCommandLine, OptionsFromAResponseFile) {
  scratch_dir dir;
  ASSERT_FALSE(pinpos_inputs::five_line_program(dir).empty());
  // Blanks and newlines both separate arguments, and the file may hold an address as well as
  // options.
  dir.write("options", "-f -s -p\n-e p.exe 0x10000\n");
  auto r = pinpos(dir, {"@options"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "f at p.c:2\n");
}

}  // namespace
