// Archive copy: every member is copied into memory (a large one into a file
// in a temporary folder beside the output), and the new archive is written
// from those copies reopened.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
// A member larger than this, or one that would make the copies held in
// memory larger than the second, goes through a file; so does a copy that
// grows past either while it is written.
constexpr uint64_t MEMORY_MEMBER_LIMIT = uint64_t{64} << 20;
constexpr uint64_t MEMORY_TOTAL_LIMIT = uint64_t{512} << 20;

enum copied_kind { COPIED_FILE, COPIED_IN_MEMORY, COPIED_FOLDER };

// A copied member (with its reopened descriptor) or an extra folder.
struct copied_entry {
  copied_entry *next;
  char *path;  // for a member held in memory, the file it would go on in
  zob *reopened;
  copied_kind kind;
};

// The owner and mode a file made in the temporary folder gets, which a
// member held in memory gets in its header as well.
struct new_file_fields {
  uint32_t uid;
  uint32_t gid;
  mode_t mask;
};

struct archive_copy_state {
  char *temp_dir;
  copied_entry *entries;  // newest first
  zob *last_in_chain;
  // The names taken in the temporary folder, which only this copy writes.
  std::unordered_set<std::string> names_used;
  uint64_t held_in_memory;
  new_file_fields fields;
};

void remember(archive_copy_state &state, char *path, copied_kind kind) {
  auto *entry = static_cast<copied_entry *>(malloc_or_exit(sizeof(copied_entry)));
  *entry = copied_entry{state.entries, path, nullptr, kind};
  state.entries = entry;
  // A member file is named before it is written, as is one held in memory,
  // which may go on in that file; a folder is noted by tool_make_temp_dir.
  if (kind != COPIED_FOLDER) tool_note_made(path);
}

new_file_fields fields_of_new_files(const char *folder) {
  new_file_fields fields{static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid()), 0};
  struct stat sb;
  // A folder with the set-group-id bit gives its group to what is made in it.
  if (stat(folder, &sb) == 0 && (sb.st_mode & S_ISGID) != 0)
    fields.gid = static_cast<uint32_t>(sb.st_gid);
  fields.mask = umask(0);
  umask(fields.mask);
  return fields;
}

// The permission bits a file of `permissions` ends with once closed: an
// executable or shared object gains the execute bits the mask allows.
uint32_t closed_file_mode(const new_file_fields &fields, uint32_t permissions, uint32_t flags) {
  if ((flags & (EXEC_P | DYNAMIC)) != 0) permissions = (permissions | (0111 & ~fields.mask)) & 0777;
  return S_IFREG | permissions;
}

// The copy under way, for the removal at a fatal message.
archive_copy_state *active_copy = nullptr;

// Removes every file and folder the copy made; the reopened members are
// closed first (the output archive has been written from them by then),
// unless the program is ending.
void clean_up(archive_copy_state &state, bool close_members = true) {
  for (copied_entry *e = state.entries; e != nullptr;) {
    copied_entry *next = e->next;
    if (e->kind == COPIED_FOLDER) {
      rmdir(e->path);
    } else {
      if (e->reopened != nullptr && close_members) zob_close(e->reopened);
      // A name in the copy's own folder: nothing else can have put a
      // folder or a link of another's there.
      if (e->kind == COPIED_FILE) unlink(e->path);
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
  remember(state, dir, COPIED_FOLDER);
  return concat_strings(dir, "/", name, nullptr);
}

// Copies the member's bytes as they are; `*permissions` gets the mode its
// copy takes, which a file is given at once.
bool copy_raw_member(zob *member, zob *member_output, const char *path, uint32_t *permissions) {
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
  *permissions = (static_cast<uint32_t>(status.st_mode) & 0777) | 0400;
  if (ok && member_output->io != &zob_io_memory) chmod(path, *permissions);
  return ok;
}

// Where one member is copied to: a file at `path`, or memory of at most
// `limit` bytes (past it the copy goes on in the file), and what its
// archive header is to say.
struct member_copy {
  const char *path;
  bool in_memory;
  uint64_t limit;
  const new_file_fields &fields;
  zob *reopened;  // the copy in memory, open for reading
};

bool still_in_memory(const zob *out) { return out->io == &zob_io_memory; }

zob *open_member_output(const member_copy &copy, const char *target) {
  zob *out = copy.in_memory ? zob_open_write_memory(copy.path, target, copy.limit)
                            : zob_open_write(copy.path, target);
  if (out == nullptr) tool_library_error_at(shown_output_name(copy.path), nullptr, nullptr, nullptr);
  return out;
}

// Ends the copy in memory with the header a file closed now would give.
bool reopen_in_memory(member_copy &copy, zob *out, const char *output_target, bool raw,
                      uint32_t permissions) {
  uint32_t mode = closed_file_mode(copy.fields, permissions, out->flags);
  copy.reopened = zob_reopen_memory_output(out, output_target, raw);
  if (copy.reopened == nullptr) {
    tool_library_error_at(shown_output_name(copy.path), nullptr, nullptr, nullptr);
    return false;
  }
  if (!still_in_memory(copy.reopened)) {
    // Written out past its room: the file path takes it from here.
    zob_close(copy.reopened);
    copy.reopened = nullptr;
    return true;
  }
  copy.reopened->header_date = static_cast<int64_t>(time(nullptr));
  copy.reopened->header_uid = copy.fields.uid;
  copy.reopened->header_gid = copy.fields.gid;
  copy.reopened->header_mode = mode;
  copy.reopened->header_fields_set = true;
  return true;
}

bool copy_raw_member_and_close(zob *member, zob *member_output, member_copy &copy,
                               const char *output_target) {
  uint32_t permissions = 0;
  bool copied = copy_raw_member(member, member_output, copy.path, &permissions);
  if (still_in_memory(member_output)) {
    if (!copied) {
      discard_output(member_output);
      return false;
    }
    return reopen_in_memory(copy, member_output, output_target, true, permissions);
  }
  if (!zob_close_keep_contents(member_output)) {
    tool_library_error_at(shown_output_name(copy.path), nullptr, nullptr, nullptr);
    return false;
  }
  return copied;
}

// Copies one member; false after a reported failure.
bool copy_member(zob *member, member_copy &copy, const char *output_target, bool force,
                 const zob_arch_info *arch) {
  if (zob_recognize(member, zob_format_object)) {
    zob *out = open_member_output(copy, force ? output_target : member->target->target_name);
    if (out == nullptr) return false;
    if (copy_object_contents(member, out, arch)) {
      if (still_in_memory(out))
        return reopen_in_memory(copy, out, output_target, false, 0666 & ~copy.fields.mask);
      if (zob_close_or_discard(out)) return true;
      tool_library_error_at(shown_output_name(copy.path), nullptr, nullptr, nullptr);
      return false;
    }
    if (zob_get_arch(member) != zob_arch_unknown_number) {
      discard_output(out);
      return false;
    }
    // An object of an unknown machine is kept as it is.
    return copy_raw_member_and_close(member, out, copy, output_target);
  }
  tool_library_error_at(nullptr, member, nullptr, "Unable to recognise the format of file");
  zob *out = open_member_output(copy, output_target);
  if (out == nullptr) return false;
  return copy_raw_member_and_close(member, out, copy, output_target);
}

uint64_t member_size(zob *member) {
  struct stat status;
  if (member->target->member_stat == nullptr || member->target->member_stat(member, &status) != 0)
    return 0;
  return status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// The bytes the member's copy may take in memory; 0 (a file) when the
// member itself would not fit.
uint64_t memory_room(const archive_copy_state &state, zob *member) {
  uint64_t room = state.held_in_memory < MEMORY_TOTAL_LIMIT
                      ? MEMORY_TOTAL_LIMIT - state.held_in_memory
                      : 0;
  if (room > MEMORY_MEMBER_LIMIT) room = MEMORY_MEMBER_LIMIT;
  return member_size(member) <= room ? room : 0;
}

// The memory a copy held in memory takes.
uint64_t held_bytes(const zob *copy) {
  const auto *mem = static_cast<const zob_memory_buffer *>(copy->stream);
  return mem->allocated != 0 ? mem->allocated : mem->size;
}

// Copies `member` and appends its reopened copy to the output's chain.
bool copy_and_chain_member(archive_copy_state &state, zob *member, zob *output,
                           const char *output_target, bool force, const zob_arch_info *arch) {
  const char *name = member_file_name(member);
  if (name == nullptr) {
    tool_nonfatal("%s: member name is not a file name", zob_get_archive_filename(member));
    return false;
  }
  uint64_t room = memory_room(state, member);
  bool in_memory = room != 0;
  // A copy begun in memory may go on in the file, so it takes a name too.
  char *path = member_output_path(state, name);
  struct stat member_status;
  bool times_known = false;
  if (copy_run.preserve_dates) {
    times_known = member->target->member_stat != nullptr &&
                  member->target->member_stat(member, &member_status) == 0;
    if (!times_known) tool_nonfatal("internal stat error on %s", member->filename);
  }
  remember(state, path, in_memory ? COPIED_IN_MEMORY : COPIED_FILE);
  // A copy: the name buffer of the archive listing is shared.
  std::string shown = zob_get_archive_filename(member);
  show_member_output_as(path, shown.c_str());
  member_copy copy{path, in_memory, room, state.fields, nullptr};
  bool copied = copy_member(member, copy, output_target, force, arch);
  show_member_output_as(nullptr, nullptr);
  if (!copied) {
    unlink_regular_file(path);
    return false;
  }
  zob *reopened = copy.reopened;
  // A copy that outgrew its room went on in the file.
  in_memory = reopened != nullptr;
  if (in_memory) {
    state.held_in_memory += held_bytes(reopened);
    if (times_known) reopened->header_date = static_cast<int64_t>(member_status.st_mtime);
  } else {
    state.entries->kind = COPIED_FILE;
    if (times_known) restore_file_times(path, &member_status);
    reopened = zob_open_read(path, output_target);
    if (reopened == nullptr) {
      tool_library_error_at(shown_output_name(path), nullptr, nullptr, nullptr);
      return false;
    }
  }
  state.entries->reopened = reopened;
  // The new archive is written from the copies at the end; until then a
  // member file is not held open, so that a copy of many members keeps few
  // open and closing them stays cheap.
  if (!in_memory) zob_cache_close(reopened);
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
  archive_copy_state state{make_temp_dir_or_die(output->filename), nullptr, nullptr, {}, 0, {}};
  state.fields = fields_of_new_files(state.temp_dir);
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
