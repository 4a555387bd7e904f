// Messages on standard error, after the program name, and the runs of the
// builder and the driver.
#include <sys/wait.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "quarrix/linkherd/linkherd.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/checked_alloc.h"
#include "utility/subprocess/growable_string.h"
#include "utility/subprocess/pex.h"

namespace {

// Carries linkherd's messages and its child runs. The three message functions pass through
// vmessage, which flushes standard output first so that earlier text keeps its place, then adds
// the program name, if there is one, and a newline. run_tool_command shows or runs one composed
// command line, waits for the child and reduces the ways it can end to 0 or 1.
void vmessage(const char *format, va_list args) {
  std::fflush(stdout);
  if (tool_program_name != nullptr && tool_program_name[0] != '\0')
    std::fprintf(stderr, "%s: ", tool_program_name);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void print_prefixed_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vmessage(format, args);
  va_end(args);
}

void driver_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vmessage(format, args);
  va_end(args);
}

// Depends on the -v state at the moment of the call, so a note sent before -v is parsed is lost.
void verbose_note(const char *format, ...) {
  if (!linkherd.verbose) return;
  va_list args;
  va_start(args, format);
  vmessage(format, args);
  va_end(args);
}

int run_tool_command(const std::string &program, const command_line &command) {
  char *temp_base = temp_base_name();
  if (linkherd.verbose || linkherd.dry_run) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s %s\n", program.c_str(), command.text->text);
  }
  // Reporting success lets a dry run go on and show the commands that follow.
  if (linkherd.dry_run) {
    std::free(temp_base);
    return 0;
  }
  std::vector<char *> argv;
  // The vector borrows its pointers from program and command, which must stay unchanged until
  // pexecute returns; exec-style calls need the closing null.
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &w : command.words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  const char *format = nullptr;
  const char *argument = nullptr;
  int pid = pexecute(program.c_str(), argv.data(), tool_program_name, temp_base, &format, &argument,
                     PEXECUTE_START | PEXECUTE_FINISH | PEXECUTE_ON_PATH);
  std::free(temp_base);
  if (pid == -1) {
    // Saved at once, since the flush and the print may change errno.
    int error = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s%s%s: %s\n", program.c_str(), format, argument != nullptr ? " " : "",
                 argument != nullptr ? argument : "", error_text(error));
    return 1;
  }
  int status = 0;
  tool_pass_stops_to(pexecute_child(pid));
  int waited = pwait(pid, &status, 0);
  tool_pass_stops_to(0);
  if (waited == -1) {
    driver_message("pwait returns: %s", error_text(errno));
    return 1;
  }
  if (WIFSIGNALED(status)) {
    driver_message("subprocess got fatal signal %d", WTERMSIG(status));
    return 1;
  }
  if (WIFSTOPPED(status)) return 1;
  if (WEXITSTATUS(status) != 0) {
    driver_message("%s exited with status %d", program.c_str(), WEXITSTATUS(status));
    return 1;
  }
  return 0;
}
