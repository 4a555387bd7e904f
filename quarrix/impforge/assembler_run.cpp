// Running the assembler through the subprocess layer.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/subprocess/pex.h"

namespace {

// Runs the assembler as a child process and manages the temporary source file it reads. Flag
// strings are cut at spaces with no quoting rules, so a single flag cannot contain a space, and
// repeated spaces give no empty arguments. assemble_source builds the argument list and
// run_subprogram starts the child and waits for it. A non-zero exit is only reported and noted in
// impforge.failed, so a caller sees it there; a failed start or a fatal signal goes to tool_fatal.
// The source must be closed before it is assembled, or buffered text could be absent.
void split_at_blanks(const char *text, std::vector<std::string> *words) {
  std::string word;
  for (const char *p = text; ; p++) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words->push_back(word);
      word.clear();
      if (*p == '\0') return;
    } else {
      word += *p;
    }
  }
}

}  // namespace

void run_subprogram(const char *program, const std::string &text,
                    const std::vector<std::string> &arguments) {
  builder_note("run: %s %s", program, text.c_str());

  std::vector<char *> argv;
  // These pointers borrow from program and arguments, which must stay unchanged until the child
  // has started. The null pointer marks the end of the list.
  argv.push_back(const_cast<char *>(program));
  for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  char *temp_base = temp_base_name();
  const char *format = nullptr;
  const char *argument = nullptr;
  int pid = pexecute(program, argv.data(), tool_program_name, temp_base, &format, &argument,
                     PEXECUTE_START | PEXECUTE_FINISH | PEXECUTE_ON_PATH);
  std::free(temp_base);
  if (pid == -1) {
    builder_note("%s", error_text(errno));
    tool_fatal("%s%s%s", format, argument != nullptr ? " " : "", argument != nullptr ? argument : "");
  }
  int status = 0;
  if (pwait(pid, &status, 0) == -1) tool_fatal("wait: %s", error_text(errno));
  if (WIFSIGNALED(status)) tool_fatal("subprocess got fatal signal %d", WTERMSIG(status));
  if (WIFSTOPPED(status)) std::abort();
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    tool_nonfatal("%s exited with status %d", program, WEXITSTATUS(status));
    impforge.failed = true;
  }
}

FILE *open_temp_source(const char *format) {
  int fd = create_temp_file(format);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    // close can overwrite errno, and the caller needs the reason fdopen failed.
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

void close_temp_source(FILE *f, const char *source) {
  // The last failed write leaves its reason; a failed flush or close its own.
  int error = errno;
  bool failed = std::ferror(f) != 0;
  errno = 0;
  if (std::fflush(f) != 0) {
    failed = true;
    error = errno;
  }
  // fclose runs even after an earlier failure, to release the stream, but its error counts only
  // when nothing failed before it.
  if (std::fclose(f) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) tool_fatal("%s: %s", source, error_text(error != 0 ? error : EIO));
}

void assemble_source(const char *source, const char *object) {
  std::vector<std::string> arguments;
  split_at_blanks(impforge_machine_table[impforge.machine].assembler_flags, &arguments);
  split_at_blanks(impforge.kasm_flags, &arguments);
  arguments.push_back("-o");
  // Paths are pushed whole, so one with a space stays a single argument; the joined text below
  // serves only for the note.
  arguments.push_back(object);
  arguments.push_back(source);
  std::string text = std::string(impforge_machine_table[impforge.machine].assembler_flags) + " " +
                     impforge.kasm_flags + " -o " + object + " " + source;
  run_subprogram(impforge.kasm_program, text, arguments);
}
