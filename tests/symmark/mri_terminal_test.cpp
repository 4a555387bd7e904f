// packle -M typed at a terminal: a prompt before each command, and errors
// that do not end the run.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "symmark_inputs.h"

namespace {

using namespace symmarktest;

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(MriTerminal, PromptsAndSurvivesErrors) {
  scratch_dir dir;
  make_objects(dir);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios modes;
  ASSERT_EQ(tcgetattr(slave, &modes), 0);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);

  std::string packle = testsupport::program("packle");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    close(slave);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(packle.c_str(), packle.c_str(), "-M", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(slave);
  const std::string script =
      "SAVE\nOPEN missing.a\nSAVE\nHELP\nCREATE ok.a\nADDMOD a.o\nSAVE\nEND\n";
  ASSERT_EQ(write(master, script.data(), script.size()), static_cast<ssize_t>(script.size()));

  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    out.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;

  // One prompt at the start and one after each line but END.
  EXPECT_EQ(count_of(out, "PACKLE >"), 8u) << out;
  EXPECT_EQ(out.rfind("PACKLE >", 0), 0u) << out;
  // The failed OPEN left no output, so the SAVE after it has none either.
  EXPECT_EQ(count_of(out, "no open output archive"), 2u) << out;
  EXPECT_EQ(count_of(out, "Can't open input archive missing.a"), 1u) << out;
  EXPECT_EQ(count_of(out, "Syntax error in archive script, line 4"), 1u) << out;
  EXPECT_EQ(read_archive_file(dir.file("ok.a")).names(), (std::vector<std::string>{"a.o"}));
}

}  // namespace
