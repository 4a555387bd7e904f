// The files named on the command line: plain objects, archive members one
// by one, and core files; each failure leaves its code as the run's status.
#include <cstdlib>

#include "quarrix/size/size.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

// Opens each named file and sends it down one of two paths: an archive is walked member by member,
// anything else is sized directly as an object or, failing that, a core file. Failures do not stop
// the run; they store a code in size_state.exit_status. A later failure replaces an earlier one,
// so an archive error (2) followed by a missing file (1) leaves 1.
constexpr int status_open_failed = 1;
constexpr int status_archive_failed = 2;
constexpr int status_not_recognized = 3;

void report_unrecognized(zob *z, char **matching) {
  tool_library_error(zob_get_archive_filename(z));
  if (zob_get_error() == zob_err_ambiguous && matching != nullptr)
    tool_list_matching_formats(matching);
  std::free(matching);
  size_state.exit_status = status_not_recognized;
}

void size_archive_members(zob *archive) {
  zob *previous = nullptr;
  for (;;) {
    // Clearing the error lets the check after the loop tell a normal end from a real failure,
    // without being misled by an error left from sizing a member.
    zob_set_error(zob_err_ok);
    zob *member = zob_archive_next_member(archive, previous);
    if (member == nullptr) break;
    size_one_object(member);
    // The previous member is closed only after the next one has been fetched, because the archive
    // walk needs it to find its place.
    if (previous != nullptr) zob_close(previous);
    previous = member;
  }
  if (zob_get_error() != zob_err_no_more_members) {
    tool_library_error(archive->filename);
    size_state.exit_status = status_archive_failed;
  }
  if (previous != nullptr) zob_close(previous);
}

}  // namespace

void size_one_object(zob *z) {
  // An archive nested inside an archive is passed over without output or an error status.
  if (zob_recognize(z, zob_format_archive)) return;

  char **matching = nullptr;
  if (zob_recognize_with_matches(z, zob_format_object, &matching)) {
    size_print_sizes(z);
    std::putchar('\n');
    return;
  }
  // An ambiguous match is reported at once; only other failures go on to the core file attempt.
  if (zob_get_error() == zob_err_ambiguous) {
    report_unrecognized(z, matching);
    return;
  }
  std::free(matching);
  matching = nullptr;

  if (zob_recognize_with_matches(z, zob_format_core, &matching)) {
    size_print_sizes(z);
    std::fputs(" (core file", stdout);
    if (const char *command = zob_core_command_line(z)) std::printf(" invoked as %s", command);
    std::fputs(")\n\n", stdout);
    return;
  }
  report_unrecognized(z, matching);
}

void size_one_descriptor(zob *file) {
  if (zob_recognize(file, zob_format_archive))
    size_archive_members(file);
  else
    size_one_object(file);
}

void size_one_file(const char *name) {
  if (tool_file_size(name) < 1) {
    size_state.exit_status = status_open_failed;
    return;
  }
  zob *file = zob_open_read(name, size_state.target);
  if (file == nullptr) {
    tool_library_error(name);
    size_state.exit_status = status_open_failed;
    return;
  }
  size_one_descriptor(file);
  if (!zob_close(file)) {
    tool_library_error(name);
    size_state.exit_status = status_open_failed;
  }
}
