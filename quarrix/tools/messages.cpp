// Messages that begin with the program name, and reports of library failures.
#include <cstdlib>

#include "quarrix/tools/tool_helpers.h"
#include "utility/file_names.h"

// Writes diagnostics to standard error after flushing standard output, so that the two streams
// keep their order when they share a destination. Plain messages pass through one va_list writer;
// library reports add the text of the library's current error code. The fatal variants print the
// same message and then leave through exit_with_cleanup with status 1.
void tool_vreport(const char *format, va_list args) {
  fflush(stdout);
  fprintf(stderr, "%s: ", tool_program_name);
  vfprintf(stderr, format, args);
  putc('\n', stderr);
}

void tool_nonfatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  tool_vreport(format, args);
  va_end(args);
}

void tool_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  tool_vreport(format, args);
  va_end(args);
  exit_with_cleanup(1);
}

void tool_library_error(const char *text) {
  const char *message = zob_error_message(zob_get_error());
  fflush(stdout);
  if (text != nullptr)
    fprintf(stderr, "%s: %s: %s\n", tool_program_name, text, message);
  else
    fprintf(stderr, "%s: %s\n", tool_program_name, message);
}

void tool_library_fatal(const char *text) {
  tool_library_error(text);
  exit_with_cleanup(1);
}

void tool_library_error_at(const char *file_name, zob *z, zob_section *section,
                           const char *format, ...) {
  // Taken first: formatting the message must not change the code reported.
  const char *message = zob_error_message(zob_get_error());
  // This may allocate inside the library, another reason why the error text was fetched before it.
  if (file_name == nullptr && z != nullptr) file_name = zob_get_archive_filename(z);
  if (file_name == nullptr) file_name = "";
  fflush(stdout);
  fprintf(stderr, "%s", tool_program_name);
  // A section is named only together with a descriptor, as in "prog:lib.a(x.o)[.text]: message:
  // library message".
  if (z != nullptr && section != nullptr)
    fprintf(stderr, ":%s[%s]", file_name, section->name);
  else
    fprintf(stderr, ":%s", file_name);
  if (format != nullptr) {
    fputs(": ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
  }
  fprintf(stderr, ": %s\n", message);
}

void tool_list_matching_formats(char **names) {
  fflush(stdout);
  fprintf(stderr, "%s: Matching formats:", tool_program_name);
  // A null list prints just the heading; the names stay the caller's to free.
  for (char **p = names; p != nullptr && *p != nullptr; p++) fprintf(stderr, " %s", *p);
  putc('\n', stderr);
}
