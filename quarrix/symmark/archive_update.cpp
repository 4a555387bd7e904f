// Opening an archive for change, writing it anew beside itself and putting
// the new file in its place; the index mode's two per-archive paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/symmark/symmark.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Opens an archive, creating an empty one if an altering run finds none, links its members into a
// list and writes that list to a temporary file that then replaces the archive.
// open_archive_for_update prepares the list that rewrite_archive_via_temp consumes. Until the
// replacement is done, archive_cleanup and created_archive tell the exit paths what to clean up,
// so the points where they are set and cleared matter. The timestamp update is the exception: it
// changes the archive in place.
bool require_archive(zob *z) {
  char **matching = nullptr;
  if (zob_recognize_with_matches(z, zob_format_archive, &matching)) return true;
  zob_error_code code = zob_get_error();
  tool_library_error(z->filename);
  if (code == zob_err_ambiguous && matching != nullptr) tool_list_matching_formats(matching);
  std::free(matching);
  return false;
}

// The target of the first file when it is an object and no --target was
// given: a new archive takes the format of what goes into it.
const char *target_of_first_file(const char *first_file) {
  if (archive_tool.target != nullptr || first_file == nullptr) return archive_tool.target;
  zob *z = zob_open_read(first_file, nullptr);
  if (z == nullptr) return nullptr;
  const char *target = zob_recognize(z, zob_format_object) ? z->target->target_name : nullptr;
  zob_close(z);
  return target;
}

// A new archive the run made empty, until the run fills it: a run that fails
// before then removes it, since a build would take it for up to date.
const char *created_archive = nullptr;

void remove_created_archive() {
  if (created_archive != nullptr) unlink_regular_file(created_archive);
  created_archive = nullptr;
}

void create_empty_archive(const char *archive_name, const char *first_file) {
  const char *target = target_of_first_file(first_file);
  static bool handler_registered = false;
  // Registered once for the process; if that fails, the flag stays false and the next creation
  // tries again.
  if (!handler_registered) handler_registered = register_exit_handler(remove_created_archive) == 0;
  // Set before the file is opened, so a failure from here on is already covered. Only the pointer
  // is kept, so the name must stay valid until it is cleared.
  created_archive = archive_name;
  tool_note_made(archive_name);
  zob *z = zob_open_write(archive_name, target);
  if (z == nullptr || !zob_set_format(z, zob_format_archive) || !zob_close(z))
    tool_library_fatal(archive_name);
  if (!archive_tool.silent_create) tool_nonfatal("creating %s", archive_name);
  archive_cleanup.file_name = archive_name;
}

// Needs read_all_members to have run: open_archive leaves archive_first null, which here means an
// empty archive that may take either format.
void check_thin_conversion(zob *archive, const char *archive_name) {
  if (archive_tool.operation != ARCHIVE_OP_REPLACE &&
      archive_tool.operation != ARCHIVE_OP_QUICK_APPEND)
    return;
  if (archive->archive_first == nullptr) return;
  if (archive_tool.make_thin && !archive->is_thin_archive)
    tool_fatal("Cannot convert existing library %s to thin format", archive_name);
  if (!archive_tool.make_thin && archive->is_thin_archive)
    tool_fatal("Cannot convert existing thin library %s to normal format", archive_name);
}

void read_all_members(zob *archive, const char *archive_name) {
  // link is the place where the next member's pointer belongs, first the archive's own field and
  // then each member's next_in_archive, so the first member needs no special case.
  zob **link = &archive->archive_first;
  zob *member = zob_archive_next_member(archive, nullptr);
  while (member != nullptr) {
    *link = member;
    link = &member->next_in_archive;
    member = zob_archive_next_member(archive, member);
  }
  *link = nullptr;
  // The walk also ends with null when a member cannot be read; only the error code tells that from
  // the true end of the archive.
  if (zob_get_error() != zob_err_no_more_members) tool_library_fatal(archive_name);
}

}  // namespace

namespace {

// A missing archive is created for a run that alters, and otherwise reported; null comes back only
// when mri_exit_unless_interactive returns, so callers must test for it. A stat failure other than
// ENOENT is fatal. A newly made archive is reopened below like an existing one, and archive_first
// is null on return.
zob *open_archive(const char *archive_name, const char *first_file) {
  zob_set_error(zob_err_ok);
  struct stat sb;
  if (stat(archive_name, &sb) != 0) {
    if (errno != ENOENT) {
      zob_set_error(zob_err_syscall);
      tool_library_fatal(archive_name);
    }
    if (!archive_tool.alters) {
      // Saved because flushing may change errno before the message is built.
      int saved = errno;
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s: %s\n", tool_program_name, archive_name, error_text(saved));
      mri_exit_unless_interactive();
      return nullptr;
    }
    create_empty_archive(archive_name, first_file);
  }

  zob *archive = zob_open_read(archive_name, archive_tool.target);
  if (archive == nullptr) tool_library_fatal(archive_name);
  if (!require_archive(archive)) exit_with_cleanup(1);
  archive->archive_first = nullptr;
  return archive;
}

}  // namespace

zob *open_archive_to_read(const char *archive_name) { return open_archive(archive_name, nullptr); }

zob *open_archive_for_update(const char *archive_name, const char *first_file) {
  zob *archive = open_archive(archive_name, first_file);
  if (archive == nullptr) return nullptr;
  // A member that cannot be read would be lost with the rest: nothing is
  // written then.
  read_all_members(archive, archive_name);
  check_thin_conversion(archive, archive_name);
  return archive;
}

// Takes over the archive and closes it, so the caller must not use the handle afterwards. The old
// file stays in place until the new one has been written and closed without error.
void rewrite_archive_via_temp(zob *archive) {
  const char *archive_name = archive->filename;
  char *temporary = tool_make_temp_file_name(archive_name);
  if (temporary == nullptr) {
    // The system's reason, not whatever the library last said.
    zob_set_error(zob_err_syscall);
    tool_library_fatal("could not create temporary file whilst writing archive");
  }
  // Recorded before the file is opened, so a failure during writing leaves its name to the
  // cleanup. This replaces the archive name that create_empty_archive may have put there.
  archive_cleanup.file_name = temporary;

  zob *output = zob_open_write(temporary, archive->target->target_name);
  if (output == nullptr) tool_library_fatal(archive_name);
  archive_cleanup.descriptor = output;
  if (!zob_set_format(output, zob_format_archive)) tool_library_fatal(archive_name);
  // A symbol map is requested unless symbol_map_request is -1.
  output->has_symbol_map = archive_tool.symbol_map_request != -1;
  if (archive_tool.truncate_names) output->flags |= ZOB_TRADITIONAL_FORMAT;
  if (archive_tool.deterministic > 0) output->flags |= ZOB_DETERMINISTIC_OUTPUT;
  // A thin archive stays thin even when the run did not ask for it, as when members are only
  // removed.
  output->is_thin_archive = archive_tool.make_thin || archive->is_thin_archive;

  zob_set_archive_first_member(output, archive->archive_first);
  // A failed close may have freed the descriptor: only the name is left to clean.
  archive_cleanup.descriptor = nullptr;
  // The new list still consists of the old archive's members, so the old archive is closed only
  // after this one.
  if (!zob_close(output)) tool_library_fatal(archive_name);
  archive_cleanup = archive_cleanup_state{};
  zob_close(archive);

  if (replace_output_file(temporary, archive_name, false) != 0) exit_with_cleanup(1);
  // Only now does a newly created archive count as filled; a failure before this point leaves it
  // for remove_created_archive.
  if (created_archive != nullptr) tool_forget_made(created_archive);
  created_archive = nullptr;
  std::free(temporary);
}

// Returns 1 for a file with no content before open_archive_for_update could create one, and 0
// after a rewrite. Setting symbol_map_request to 1 makes that rewrite ask for a map.
int rebuild_archive_index(const char *archive_name) {
  if (tool_file_size(archive_name) < 1) return 1;
  archive_tool.symbol_map_request = 1;
  zob *archive = open_archive_for_update(archive_name, nullptr);
  if (archive == nullptr) exit_with_cleanup(1);
  rewrite_archive_via_temp(archive);
  return 0;
}

int update_archive_map_timestamp(const char *archive_name) {
  if (tool_file_size(archive_name) < 1) return 1;
  // Opened for writing as well as reading because the map's timestamp is changed in this very
  // file, with no temporary copy.
  int fd = open(archive_name, O_RDWR);
  if (fd < 0) {
    zob_set_error(zob_err_syscall);
    tool_library_fatal(archive_name);
  }
  zob *archive = zob_fdopenr(archive_name, archive_tool.target, fd);
  if (archive == nullptr) tool_library_fatal(archive_name);
  if (!require_archive(archive)) exit_with_cleanup(1);
  if (!archive->has_symbol_map) tool_fatal("%s: no archive map to update", archive_name);
  // Set before the update call so that the target's routine can take it into account.
  if (archive_tool.deterministic > 0) archive->flags |= ZOB_DETERMINISTIC_OUTPUT;
  archive->target->update_map_timestamp(archive);
  if (!zob_close(archive)) tool_library_fatal(archive_name);
  return 0;
}
