// Archive copy: every member goes through a file in a temporary folder beside
// the output, and the new archive is written from those files reopened.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "zob/zob_archive.h"

namespace {

constexpr int64_t RAW_COPY_CHUNK = 8192;

// A copied member file (with its reopened descriptor) or an extra folder.
struct copied_entry {
  copied_entry *next;
  char *path;
  zob *reopened;
  bool is_folder;
};

struct archive_copy_state {
  char *temp_dir;
  copied_entry *entries;  // newest first
  zob *last_in_chain;
  // The names taken in the temporary folder, which only this copy writes.
  std::unordered_set<std::string> names_used;
};

void remember(archive_copy_state &state, char *path, bool is_folder) {
  auto *entry = static_cast<copied_entry *>(malloc_or_exit(sizeof(copied_entry)));
  *entry = copied_entry{state.entries, path, nullptr, is_folder};
  state.entries = entry;
  // A member file is named before it is written; a folder is noted by
  // tool_make_temp_dir.
  if (!is_folder) tool_note_made(path);
}

// The copy under way, for the removal at a fatal message.
archive_copy_state *active_copy = nullptr;

// Removes every file and folder the copy made; the reopened members are
// closed first (the output archive has been written from them by then),
// unless the program is ending.
void clean_up(archive_copy_state &state, bool close_members = true) {
  for (copied_entry *e = state.entries; e != nullptr;) {
    copied_entry *next = e->next;
    if (e->is_folder) {
      rmdir(e->path);
    } else {
      if (e->reopened != nullptr && close_members) zob_close(e->reopened);
      // A name in the copy's own folder: nothing else can have put a
      // folder or a link of another's there.
      unlink(e->path);
    }
    tool_forget_made(e->path);
    free(e->path);
    free(e);
    e = next;
  }
  state.entries = nullptr;
  if (state.temp_dir != nullptr) rmdir(state.temp_dir);
  tool_forget_made(state.temp_dir);
  free(state.temp_dir);
  state.temp_dir = nullptr;
}

char *make_temp_dir_or_die(const char *beside) {
  char *dir = tool_make_temp_dir(beside);
  if (dir == nullptr)
    tool_fatal("cannot create tempdir for archive copying (error: %s)", strerror(errno));
  return dir;
}

// The member's name as a file name in the temporary folder: only the last
// part, so that nothing lands outside it; null for a name that cannot be one.
const char *member_file_name(const zob *member) {
  const char *name = member->filename != nullptr ? member->filename : "";
  const char *slash = strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  if (*name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return nullptr;
  return name;
}

char *member_output_path(archive_copy_state &state, const char *name) {
  if (state.names_used.insert(name).second)
    return concat_strings(state.temp_dir, "/", name, nullptr);
  // An earlier member had the same name: a folder of its own for this one.
  char *dir = make_temp_dir_or_die(state.temp_dir);
  remember(state, dir, true);
  return concat_strings(dir, "/", name, nullptr);
}

bool copy_raw_member(zob *member, zob *member_output, const char *path) {
  const char *member_name = zob_get_archive_filename(member);
  struct stat status;
  if (member->target->member_stat == nullptr || member->target->member_stat(member, &status) != 0) {
    tool_library_error_at(nullptr, member, nullptr, nullptr);
    return false;
  }
  int64_t size = static_cast<int64_t>(status.st_size);
  if (size < 0) {
    tool_nonfatal("stat returns negative size for `%s'", member_name);
    return false;
  }
  if (zob_seek(member, 0, SEEK_SET) != 0) {
    tool_library_error(member_name);
    return false;
  }
  if (copy_run.verbose)
    printf("copy from `%s' [unknown] to `%s' [unknown]\n", member_name, path);
  auto *buffer = static_cast<char *>(malloc_or_exit(RAW_COPY_CHUNK));
  bool ok = true;
  for (int64_t done = 0; done < size && ok;) {
    int64_t piece = size - done < RAW_COPY_CHUNK ? size - done : RAW_COPY_CHUNK;
    if (zob_read(buffer, piece, member) != piece) {
      tool_library_error_at(nullptr, member, nullptr, nullptr);
      ok = false;
    } else if (zob_write(buffer, piece, member_output) != piece) {
      tool_library_error_at(shown_output_name(path), nullptr, nullptr, nullptr);
      ok = false;
    }
    done += piece;
  }
  free(buffer);
  // No set-id bits come from a header.
  if (ok) chmod(path, (status.st_mode & 0777) | 0400);
  return ok;
}

bool copy_raw_member_and_close(zob *member, zob *member_output, const char *path) {
  bool copied = copy_raw_member(member, member_output, path);
  if (!zob_close_keep_contents(member_output)) {
    tool_library_error_at(shown_output_name(path), nullptr, nullptr, nullptr);
    return false;
  }
  return copied;
}

// Copies one member into `path`; false after a reported failure.
bool copy_member(zob *member, const char *path, const char *output_target, bool force,
                 const zob_arch_info *arch) {
  if (zob_recognize(member, zob_format_object)) {
    zob *out = zob_open_write(path, force ? output_target : member->target->target_name);
    if (out == nullptr) {
      tool_library_error_at(shown_output_name(path), nullptr, nullptr, nullptr);
      return false;
    }
    if (copy_object_contents(member, out, arch)) {
      if (zob_close_or_discard(out)) return true;
      tool_library_error_at(shown_output_name(path), nullptr, nullptr, nullptr);
      return false;
    }
    if (zob_get_arch(member) != zob_arch_unknown_number) {
      discard_output(out);
      return false;
    }
    // An object of an unknown machine is kept as it is.
    return copy_raw_member_and_close(member, out, path);
  }
  tool_library_error_at(nullptr, member, nullptr, "Unable to recognise the format of file");
  zob *out = zob_open_write(path, output_target);
  if (out == nullptr) {
    tool_library_error_at(shown_output_name(path), nullptr, nullptr, nullptr);
    return false;
  }
  return copy_raw_member_and_close(member, out, path);
}

// Copies `member` and appends its reopened copy to the output's chain.
bool copy_and_chain_member(archive_copy_state &state, zob *member, zob *output,
                           const char *output_target, bool force, const zob_arch_info *arch) {
  const char *name = member_file_name(member);
  if (name == nullptr) {
    tool_nonfatal("%s: member name is not a file name", zob_get_archive_filename(member));
    return false;
  }
  char *path = member_output_path(state, name);
  struct stat member_status;
  bool times_known = false;
  if (copy_run.preserve_dates) {
    times_known = member->target->member_stat != nullptr &&
                  member->target->member_stat(member, &member_status) == 0;
    if (!times_known) tool_nonfatal("internal stat error on %s", member->filename);
  }
  remember(state, path, false);
  // A copy: the name buffer of the archive listing is shared.
  std::string shown = zob_get_archive_filename(member);
  show_member_output_as(path, shown.c_str());
  bool copied = copy_member(member, path, output_target, force, arch);
  show_member_output_as(nullptr, nullptr);
  if (!copied) {
    unlink_regular_file(path);
    return false;
  }
  if (times_known) restore_file_times(path, &member_status);
  zob *reopened = zob_open_read(path, output_target);
  if (reopened == nullptr) {
    tool_library_error_at(shown_output_name(path), nullptr, nullptr, nullptr);
    return false;
  }
  state.entries->reopened = reopened;
  // The new archive is written from the files at the end; until then the
  // member holds no host file, so that a copy of many members keeps few
  // open and closing them stays cheap.
  zob_cache_close(reopened);
  if (state.last_in_chain == nullptr)
    zob_set_archive_first_member(output, reopened);
  else
    state.last_in_chain->next_in_archive = reopened;
  state.last_in_chain = reopened;
  return true;
}

void copy_every_member(archive_copy_state &state, zob *input, zob *output,
                       const char *output_target, bool force, const zob_arch_info *arch) {
  zob_set_error(zob_err_ok);
  zob *member = zob_archive_next_member(input, nullptr);
  if (!zob_set_format(output, input->format)) {
    tool_library_error_at(shown_output_name(output), output, nullptr, nullptr);
    copy_run.status = 1;
    if (member != nullptr) zob_close(member);
    return;
  }
  while (member != nullptr && copy_run.status == 0) {
    if (!copy_and_chain_member(state, member, output, output_target, force, arch)) {
      copy_run.status = 1;
      break;
    }
    zob_set_error(zob_err_ok);
    zob *next = zob_archive_next_member(input, member);
    zob_close(member);
    member = next;
  }
  if (member != nullptr) {
    zob_close(member);
  } else if (copy_run.status == 0 && zob_get_error() != zob_err_no_more_members) {
    // A cut or malformed archive: the members after the fault would be lost.
    tool_library_error_at(nullptr, input, nullptr, nullptr);
    copy_run.status = 1;
  }
}

}  // namespace

void remove_archive_temporaries() {
  if (active_copy != nullptr) clean_up(*active_copy, false);
  active_copy = nullptr;
}

void copy_archive_members(zob *input, zob *output, const char *output_target, bool force,
                          const zob_arch_info *arch) {
  if (input->is_thin_archive) {
    // The copy would point at member files it then removes.
    tool_nonfatal("%s: cannot copy a thin archive", input->filename);
    copy_run.status = 1;
    discard_output(output);
    zob_close(input);
    return;
  }
  archive_copy_state state{make_temp_dir_or_die(output->filename), nullptr, nullptr, {}};
  active_copy = &state;
  output->has_symbol_map = input->has_symbol_map && copy_run.level != STRIP_LEVEL_ALL;
  output->is_thin_archive = false;
  if (copy_run.deterministic > 0) output->flags |= ZOB_DETERMINISTIC_OUTPUT;

  copy_every_member(state, input, output, output_target, force, arch);
  if (state.last_in_chain != nullptr) state.last_in_chain->next_in_archive = nullptr;
  if (copy_run.status != 0) {
    discard_output(output);
    zob_close(input);
    clean_up(state);
    active_copy = nullptr;
    return;
  }
  // A failed close frees the descriptor: keep the names for the messages.
  char *output_name = strdup_or_exit(output->filename);
  char *input_name = strdup_or_exit(input->filename);
  if (!zob_close_or_discard(output)) {
    copy_run.status = 1;
    tool_library_error_at(shown_output_name(output_name), nullptr, nullptr, nullptr);
  }
  if (!zob_close(input)) {
    copy_run.status = 1;
    tool_library_error_at(input_name, nullptr, nullptr, nullptr);
  }
  free(output_name);
  free(input_name);
  clean_up(state);
  active_copy = nullptr;
}
