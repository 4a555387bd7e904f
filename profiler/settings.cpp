// The run's settings and the one way out of a failed run.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "profiler/runweigh.h"
#include "utility/file_names.h"

runweigh_settings rw;
void (*finish_hook)(int status);

void finish_and_exit(int status) {
  fflush(stdout);
  if (finish_hook != nullptr) finish_hook(status);
  exit_with_cleanup(status);
}

void rw_fatal(const char *format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  finish_and_exit(1);
}

void rw_fatal_errno(const char *name) {
  int saved = errno;
  // A short read leaves errno at 0; say what happened instead of "Success".
  rw_fatal("%s: %s\n", name, saved != 0 ? strerror(saved) : "unexpected end of file");
}
