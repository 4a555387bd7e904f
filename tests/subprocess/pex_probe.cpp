// A small program over the subprocess layer alone, for tests that need a
// process of their own: it links utility/ and nothing of the object-file
// library.
//   pex_probe one PROGRAM ARG...        the wrappers' one-stage sequence
//   pex_probe pexecute PROGRAM ARG...   pexecute and pwait, raw status printed
//   pex_probe pipe [--pipes] P1 ARG... -- P2 ARG...
//                                       two stages, final output copied out
//   pex_probe release PROGRAM ARG...    one stage released unwaited
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "utility/checked_alloc.h"
#include "utility/subprocess/pex.h"

namespace {

// Gives 2, which tells a wrong command line from the 1 of a failed call.
int usage() {
  std::fprintf(stderr, "usage: pex_probe one|pexecute|pipe|release PROGRAM ARG...\n");
  return 2;
}

// Returns the exit code as well as printing, so that a mode can end with a single return.
int report(const char *text, int error_number) {
  std::fprintf(stderr, "pex_probe: %s: %s\n", text, error_text(error_number));
  return 1;
}

// Turns a raw wait status into an exit code the way shells do: a child ended by signal 15 gives
// 128 + 15 = 143. A status that is neither an exit nor a signal gives 1.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// The name passed on is the prefix of the messages: "/no/such/tool" gives "vorc-/no/such/tool". An
// error text means that the layer's call failed; otherwise the child's own result becomes the exit
// code.
int run_one(char **argv) {
  std::string name = std::string("vorc-") + argv[0];
  int status = 0;
  int error_number = 0;
  const char *text = pex_run_one(PEX_FINAL_STAGE | PEX_PATH_SEARCH, argv[0], argv, name.c_str(), nullptr, nullptr,
                                 &status, &error_number);
  if (text != nullptr) return report(text, error_number);
  return exit_code(status);
}

// Start and finish flags together make a pipeline of one stage. The child's status is printed, not
// returned: for a child that exits with 3 the probe prints 0x300 and itself exits with 0.
int run_pexecute(char **argv) {
  const char *format = nullptr;
  const char *argument = nullptr;
  int stage = pexecute(argv[0], argv, "pex_probe", nullptr, &format, &argument,
                       PEXECUTE_START | PEXECUTE_FINISH | PEXECUTE_ON_PATH);
  if (stage < 0) return report(format, errno);
  int status = 0;
  if (pwait(stage, &status, 0) < 0) return report("pwait", errno);
  std::printf("status 0x%x\n", static_cast<unsigned>(status));
  return 0;
}

// Splits the words at "--" into two commands, connects them and copies the final output to
// standard output. Errors after the pipeline is made do not return at once, so that the release is
// reached on every path.
int run_pipe(char **argv) {
  bool pipes = std::strcmp(argv[0], "--pipes") == 0;
  if (pipes) argv++;
  char **second = argv;
  while (*second != nullptr && std::strcmp(*second, "--") != 0) second++;
  // Refuses a missing "--" and an empty command on either side of it. With "--pipes" alone, argv
  // already stands on the closing null, so the search stops there and ends here too.
  if (*second == nullptr || second == argv || second[1] == nullptr) return usage();
  *second++ = nullptr;
  // The "--" slot now holds null, so argv and second are two null-terminated vectors inside the
  // same array: printf, abc, null, then tr and its words.
  pex_pipeline *pipeline = pex_new(pipes ? PEX_PREFER_PIPES : 0, "pex_probe", nullptr);
  int error_number = 0;
  const char *text = pex_add_stage(pipeline, PEX_PATH_SEARCH, argv[0], argv, nullptr, nullptr, &error_number);
  if (text == nullptr) {
    text = pex_add_stage(pipeline, PEX_PATH_SEARCH, second[0], second, nullptr, nullptr, &error_number);
  }
  int result = 0;
  if (text == nullptr) {
    // The output is read to its end before the statuses are collected; with pipes, a child that
    // still had much to write could otherwise block while the probe waited for it.
    std::FILE *output = pex_last_output_stream(pipeline, 0);
    if (output == nullptr) {
      text = "pex_last_output_stream";
      error_number = errno;
    } else {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, output)) > 0) std::fwrite(buffer, 1, n, stdout);
    }
    int statuses[2] = {0, 0};
    // As in a shell pipeline, the last stage decides the result; the first one's status is not
    // used.
    if (text == nullptr && pex_get_status(pipeline, 2, statuses)) result = exit_code(statuses[1]);
  }
  // The report comes after the release and uses the number saved earlier, so errno may change in
  // between.
  pex_release(pipeline);
  if (text != nullptr) return report(text, error_number);
  return result;
}

// Releases the stage right after starting it, without a wait or a status. Exit code 0 only says
// that the child was started.
int run_release(char **argv) {
  pex_pipeline *pipeline = pex_new(0, "pex_probe", nullptr);
  int error_number = 0;
  const char *text = pex_add_stage(pipeline, PEX_FINAL_STAGE | PEX_PATH_SEARCH, argv[0], argv, nullptr, nullptr,
                                   &error_number);
  pex_release(pipeline);
  if (text != nullptr) return report(text, error_number);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // A mode and one more word are required, so argv + 2 starts with a word in each mode.
  if (argc < 3) return usage();
  const char *mode = argv[1];
  if (std::strcmp(mode, "one") == 0) return run_one(argv + 2);
  if (std::strcmp(mode, "pexecute") == 0) return run_pexecute(argv + 2);
  if (std::strcmp(mode, "pipe") == 0) return run_pipe(argv + 2);
  if (std::strcmp(mode, "release") == 0) return run_release(argv + 2);
  return usage();
}
