// The end-of-run check of standard output every program makes: a report cut
// short by a full disk or a closed stream is a failed run, not a quiet one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/tool_banner/tool_banner.h"

namespace {

const char *checked_program_name = "";

void check_output_at_exit() {
  int error = 0;
  bool failed = tool_output_failed(&error);
  errno = 0;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return;
  if (error != 0)
    std::fprintf(stderr, "%s: write error: %s\n", checked_program_name, std::strerror(error));
  else
    std::fprintf(stderr, "%s: write error\n", checked_program_name);
  // Leaving by _exit is the only way to change the status from here, and it
  // skips the flush of the other streams.
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

void tool_check_output_at_exit(const char *program_name) {
  checked_program_name = program_name != nullptr ? program_name : "";
  // A closed standard output would be taken by the next file the program
  // opens, and the report written into that file; a read-only descriptor
  // keeps the place and makes every write fail.
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) {
    int descriptor = open("/dev/null", O_RDONLY);
    // Standard input was closed too: it keeps the first one.
    if (descriptor == STDIN_FILENO) descriptor = open("/dev/null", O_RDONLY);
    if (descriptor > STDOUT_FILENO) close(descriptor);
  }
  std::atexit(check_output_at_exit);
}

bool tool_output_failed(int *error) {
  errno = 0;
  *error = 0;
  bool failed = std::fflush(stdout) != 0;
  if (failed) *error = errno;
  if (std::ferror(stdout) != 0 && !failed) {
    // An earlier flush met the failure and the buffer went with it; an empty
    // write asks the descriptor again (a full device, a closed stream).
    failed = true;
    errno = 0;
    if (write(STDOUT_FILENO, "", 0) < 0) *error = errno;
  }
  std::clearerr(stdout);
  return failed;
}
