// The archive mode's operations on the member chain: naming, positions,
// delete, move, replace or add, print and extract.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/symmark/symmark.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

int extraction_status = 0;

namespace {

constexpr size_t copy_piece = 8192;

// Both names reduced unless P.
bool names_match(const char *given, const char *member_name, const zob *archive) {
  if (given == nullptr || member_name == nullptr) return false;
  if (archive_tool.full_path) return path_compare(given, member_name) == 0;
  return path_compare(matching_member_name(given, archive).c_str(),
                      matching_member_name(member_name, archive).c_str()) == 0;
}

bool instance_wanted(int count) {
  return !archive_tool.counted_names || count == archive_tool.counted_instance;
}

void stat_member_or_fatal(zob *member, struct stat *sb) {
  if (member->target->member_stat(member, sb) != 0)
    tool_fatal("internal stat error on %s", member->filename);
}

const char *archive_name_of(const zob *member) {
  return member->parent_archive != nullptr ? member->parent_archive->filename
                                           : member->filename;
}

}  // namespace

std::string matching_member_name(const char *path, const zob *archive) {
  std::string name = file_base_name_posix(path);
  if (archive_tool.truncate_names && archive != nullptr && archive->target != nullptr) {
    size_t limit = archive->target->archive_name_max;
    if (limit != 0 && name.size() > limit) name.resize(limit);
  }
  return name;
}

zob **member_insert_position(zob **head, insert_position position, const char *name) {
  if (archive_tool.position != INSERT_DEFAULT) {
    position = archive_tool.position;
    name = archive_tool.position_name;
  }
  zob **link = head;
  if (position != INSERT_AT_END) {
    for (; *link != nullptr; link = &(*link)->next_in_archive) {
      if (name == nullptr || (*link)->filename == nullptr ||
          path_compare((*link)->filename, name) != 0)
        continue;
      return position == INSERT_AFTER ? &(*link)->next_in_archive : link;
    }
    return link;
  }
  while (*link != nullptr) link = &(*link)->next_in_archive;
  return link;
}

namespace {

// The archive member the file replaces, or null.
zob *member_replaced_by(zob *archive, const char *file_name) {
  for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive)
    if (member->member_info != nullptr && names_match(file_name, member->filename, archive))
      return member;
  return nullptr;
}

// The member chain of one replace-or-add run, indexed so that no step walks
// the whole chain: the members read from the archive by the name a file
// matches them under, in chain order; the members by file name; the link
// that leads to each member.  The index is made when first asked (a quick
// append never needs it); the link at the end is always kept.
struct member_chain {
  zob *archive;
  zob **end = nullptr;
  bool indexed = false;
  std::unordered_map<zob *, zob **> link_to;
  std::unordered_map<std::string, std::vector<zob *>> archive_members;
  std::unordered_map<std::string, std::vector<zob *>> by_file_name;
  // Archive members put in anywhere but the end leave the order unknown.
  bool order_known = true;
  zob *last_entered = nullptr;

  explicit member_chain(zob *a) : archive(a) {
    zob **link = &archive->archive_first;
    while (*link != nullptr) link = &(*link)->next_in_archive;
    end = link;
  }

  void index() {
    if (indexed) return;
    indexed = true;
    for (zob **link = &archive->archive_first; *link != nullptr; link = &(*link)->next_in_archive)
      enter(*link, link);
  }

  std::string matching_key(const char *name) const {
    return archive_tool.full_path ? std::string(name) : matching_member_name(name, archive);
  }

  void enter(zob *member, zob **link) {
    link_to[member] = link;
    if (member->filename == nullptr) return;
    by_file_name[member->filename].push_back(member);
    if (member->member_info != nullptr)
      archive_members[matching_key(member->filename)].push_back(member);
  }

  zob *replaced_by(const char *file_name) {
    index();
    if (!order_known) return member_replaced_by(archive, file_name);
    auto found = archive_members.find(matching_key(file_name));
    return found == archive_members.end() || found->second.empty() ? nullptr
                                                                     : found->second.front();
  }

  // The `instance`th archive member (from 1) that `name` matches, in chain
  // order; a name matched once needs no walk whatever the order.
  zob *matching(const char *name, int instance) {
    if (instance < 1) return nullptr;
    index();
    auto found = archive_members.find(matching_key(name));
    if (found == archive_members.end() || found->second.size() < static_cast<size_t>(instance))
      return nullptr;
    if (order_known || found->second.size() == 1) return found->second[instance - 1];
    for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive)
      if (member->member_info != nullptr && names_match(name, member->filename, archive) &&
          --instance == 0)
        return member;
    return nullptr;
  }

  // Puts `member` in at `slot` (from `position`).
  void link_in(zob **slot, zob *member) {
    zob *was_there = *slot;
    member->next_in_archive = was_there;
    *slot = member;
    entered_at(slot, was_there);
  }

  // As member_insert_position, from the index while the name is unique.
  zob **position(insert_position where, const char *name) {
    if (archive_tool.position != INSERT_DEFAULT) {
      where = archive_tool.position;
      name = archive_tool.position_name;
    }
    if (where == INSERT_AT_END || name == nullptr) return end;
    index();
    auto found = by_file_name.find(name);
    if (found == by_file_name.end() || found->second.empty()) return end;
    if (found->second.size() > 1)
      return member_insert_position(&archive->archive_first, where, name);
    zob *member = found->second.front();
    return where == INSERT_AFTER ? &member->next_in_archive : link_to[member];
  }

  // Enters what an emulation linked in at `slot`.
  void entered_at(zob **slot, zob *was_there) {
    bool at_end = slot == end;
    zob **link = slot;
    for (; *link != was_there; link = &(*link)->next_in_archive) {
      last_entered = *link;
      if (!indexed) continue;
      if ((*link)->member_info != nullptr && !at_end) order_known = false;
      enter(*link, link);
    }
    if (was_there == nullptr)
      end = link;
    else if (indexed)
      link_to[was_there] = link;
  }

  void unlink(zob *member) {
    index();
    zob **link = link_to[member];
    *link = member->next_in_archive;
    if (member->next_in_archive != nullptr)
      link_to[member->next_in_archive] = link;
    else
      end = link;
    link_to.erase(member);
    if (member->filename == nullptr) return;
    std::vector<zob *> &named = by_file_name[member->filename];
    named.erase(std::find(named.begin(), named.end(), member));
    if (member->member_info == nullptr) return;
    std::vector<zob *> &matching = archive_members[matching_key(member->filename)];
    auto at = std::find(matching.begin(), matching.end(), member);
    if (at != matching.end()) matching.erase(at);
  }
};

}  // namespace

namespace {

// One step of a read-only walk: an ordinary archive header to header, a thin
// one by its members' descriptors.
struct member_walk {
  zob *archive;
  uint64_t position = 0;  // the next header, 0 for the first
  zob *member = nullptr;  // the last descriptor of a thin archive's walk
};

listed_member member_of_descriptor(zob *member) {
  return listed_member{member->filename, member->member_info, member, 0, archive_name_of(member),
                       nullptr};
}

// False at the end of the archive or at a fault, which the library's error
// tells apart.
bool next_listed_member(member_walk &walk, listed_member &out) {
  // Whatever the last member's work left is no word on the walk.
  zob_set_error(zob_err_ok);
  if (walk.archive->is_thin_archive) {
    zob *member = zob_archive_next_member(walk.archive, walk.member);
    if (member == nullptr) return false;
    walk.member = member;
    out = member_of_descriptor(member);
    return true;
  }
  uint64_t data_start = 0;
  zob_archive_member_info *info =
      zob_archive_next_header(walk.archive, &walk.position, &data_start);
  if (info == nullptr) return false;
  out = listed_member{info->name, info, walk.archive, data_start, walk.archive->filename, info};
  return true;
}

}  // namespace

zob_error_code apply_to_named_members(zob *archive, void (*operation)(const listed_member &member),
                                      char **files, int count) {
  member_walk walk{archive};
  listed_member member;
  if (count == 0) {
    while (next_listed_member(walk, member)) {
      operation(member);
      std::free(member.owned);
    }
    return zob_get_error();
  }
  // Each given name in the form a member's name must equal, with the
  // members of that name in archive order, which are used, and how many at
  // the front are.
  struct named {
    std::vector<listed_member> members;
    std::vector<bool> used;
    size_t done = 0;
  };
  std::vector<std::string> wanted(static_cast<size_t>(count));
  std::unordered_map<std::string_view, named> by_name;
  for (int i = 0; i < count; i++) {
    wanted[i] = archive_tool.full_path ? std::string(files[i]) : matching_member_name(files[i], archive);
    by_name.emplace(wanted[i], named{});
  }
  while (next_listed_member(walk, member)) {
    auto entry = by_name.end();
    if (member.name != nullptr) {
      std::string reduced;
      std::string_view key = member.name;
      if (!archive_tool.full_path && archive->is_thin_archive)
        key = reduced = matching_member_name(member.name, archive);
      entry = by_name.find(key);
    }
    if (entry == by_name.end()) {
      std::free(member.owned);
      continue;
    }
    entry->second.members.push_back(member);
    entry->second.used.push_back(false);
  }
  zob_error_code end = zob_get_error();
  for (int i = 0; i < count; i++) {
    named &n = by_name.find(wanted[i])->second;
    bool found = false;
    int instance = 0;
    for (size_t at = n.done; at < n.members.size(); at++) {
      if (n.used[at]) continue;
      instance++;
      if (!instance_wanted(instance)) continue;
      operation(n.members[at]);
      n.used[at] = true;
      found = true;
      break;
    }
    while (n.done < n.members.size() && n.used[n.done]) n.done++;
    if (!found) {
      std::fflush(stdout);
      std::fprintf(stderr, "no entry %s in archive\n", files[i]);
    }
  }
  for (auto &entry : by_name)
    for (listed_member &kept : entry.second.members) std::free(kept.owned);
  return end;
}

void delete_members(zob *archive, char **files, int count) {
  bool changed = false;
  member_chain chain(archive);
  for (int i = 0; i < count; i++) {
    if (std::strcmp(files[i], "__.SYMDEF") == 0) {
      archive->has_symbol_map = false;
      archive_tool.symbol_map_request = -1;
      continue;
    }
    zob *member = chain.matching(files[i], archive_tool.counted_names ? archive_tool.counted_instance : 1);
    if (member != nullptr) {
      chain.unlink(member);
      if (archive_tool.verbose) std::printf("d - %s\n", files[i]);
      changed = true;
    } else if (archive_tool.verbose) {
      std::printf("No member named `%s'\n", files[i]);
    }
  }
  if (changed) rewrite_archive_via_temp(archive);
}

void move_members(zob *archive, char **files, int count) {
  member_chain chain(archive);
  // After a position, each file goes after the one moved before it, so
  // that they keep the order named.
  zob *placed = nullptr;
  for (int i = 0; i < count; i++) {
    zob *found = chain.matching(files[i], 1);
    if (found == nullptr)
      tool_fatal("no entry %s in archive %s!", files[i], archive->filename);
    if (found == placed) placed = nullptr;
    chain.unlink(found);
    zob **slot = placed != nullptr ? &placed->next_in_archive : chain.position(INSERT_AT_END, nullptr);
    chain.link_in(slot, found);
    if (archive_tool.position == INSERT_AFTER) placed = found;
    if (archive_tool.verbose) std::printf("m - %s\n", files[i]);
  }
  rewrite_archive_via_temp(archive);
}

namespace {

// With u: whether the file is to be skipped because the member is as new.
bool member_is_current(zob *member, const char *file_name) {
  struct stat file_status;
  if (stat(file_name, &file_status) != 0) {
    if (errno == ENOENT) return true;
    zob_set_error(zob_err_syscall);
    tool_library_fatal(file_name);
  }
  struct stat member_status;
  stat_member_or_fatal(member, &member_status);
  return member_status.st_mtime >= file_status.st_mtime;
}

}  // namespace

void replace_or_add_members(zob *archive, char **files, int count, bool quick) {
  bool changed = false;
  member_chain chain(archive);
  // After a position, each file goes after the one put in before it, so
  // that they keep the order named.
  zob *placed = nullptr;
  bool after_position = archive_tool.position == INSERT_AFTER;
  for (int i = 0; i < count; i++) {
    const char *file_name = files[i];
    zob *old = quick ? nullptr : chain.replaced_by(file_name);
    if (old == placed) placed = nullptr;
    zob **slot;
    if (old != nullptr) {
      if (archive_tool.newer_only && member_is_current(old, file_name)) continue;
      slot = placed != nullptr ? &placed->next_in_archive
                               : chain.position(INSERT_AFTER, old->filename);
    } else {
      slot = placed != nullptr ? &placed->next_in_archive : chain.position(INSERT_AT_END, nullptr);
    }
    zob *was_there = *slot;
    bool entered = old != nullptr
                       ? emulation_replace(slot, file_name, archive_tool.target, archive_tool.verbose)
                       : emulation_append(slot, file_name, archive_tool.target, archive_tool.verbose,
                                          archive_tool.make_thin);
    if (!entered) continue;
    chain.entered_at(slot, was_there);
    if (after_position) placed = chain.last_entered;
    // Found again by identity: with b the new member sits in front of it.
    if (old != nullptr) chain.unlink(old);
    changed = true;
  }
  if (changed) rewrite_archive_via_temp(archive);
}

namespace {

void stat_listed_or_fatal(const listed_member &member, struct stat *sb) {
  if (member.info == nullptr || zob_archive_header_stat(member.info, sb) != 0)
    tool_fatal("internal stat error on %s", member.name);
}

// The member's bytes from its start, in pieces of at most copy_piece, each
// handed to `put`; a member shorter than its header says is fatal.
void copy_member_pieces(const listed_member &member, uint64_t size,
                        void (*put)(const char *, size_t, void *), void *context) {
  if (member.data_start > INT64_MAX ||
      zob_seek(member.source, static_cast<int64_t>(member.data_start), SEEK_SET) != 0)
    tool_fatal("%s is not a valid archive", member.archive_name);
  char buffer[copy_piece];
  while (size > 0) {
    size_t piece = size < copy_piece ? static_cast<size_t>(size) : copy_piece;
    int64_t wanted = static_cast<int64_t>(piece);
    if (zob_read(buffer, wanted, member.source) != wanted)
      tool_fatal("%s is not a valid archive", member.archive_name);
    put(buffer, piece, context);
    size -= piece;
  }
}

// Reported in these words only: the failure is cleared from the stream, so
// the exit check does not report it again.
[[noreturn]] void standard_output_fatal(int error) {
  int later = 0;
  tool_output_failed(&later);
  if (error == 0) error = later != 0 ? later : EIO;
  tool_fatal("stdout: %s", error_text(error));
}

void put_to_standard_output(const char *bytes, size_t count, void *) {
  if (std::fwrite(bytes, 1, count, stdout) != count) standard_output_fatal(errno);
}

}  // namespace

void print_member_data(const listed_member &member) {
  struct stat sb;
  stat_listed_or_fatal(member, &sb);
  if (archive_tool.verbose) std::printf("\n<%s>\n\n", member.name);
  copy_member_pieces(member, static_cast<uint64_t>(sb.st_size), put_to_standard_output, nullptr);
}

void finish_printed_members() {
  int error = 0;
  if (tool_output_failed(&error)) standard_output_fatal(error);
}

void print_member_summary(const listed_member &member) {
  struct stat sb;
  bool known = archive_tool.verbose && member.info != nullptr &&
               zob_archive_header_stat(member.info, &sb) == 0;
  tool_print_member_line(stdout, member.name, known ? &sb : nullptr);
}

bool extraction_name_is_safe(const char *name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '/') return false;
  if (std::strcmp(name, ".") == 0) return false;
  for (const char *part = name; *part != '\0';) {
    const char *slash = std::strchr(part, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
    if (length == 2 && part[0] == '.' && part[1] == '.') return false;
    if (slash == nullptr) break;
    part = slash + 1;
  }
  return true;
}

namespace {

FILE *create_extracted_file(const char *name) {
  tool_note_made(name);
  FILE *out = std::fopen(name, "wb");
  if (out == nullptr) {
    int saved = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", tool_program_name, name, error_text(saved));
    exit_with_cleanup(1);
  }
  archive_cleanup.file_name = name;
  archive_cleanup.stream = out;
  return out;
}

struct extracted_file {
  const char *name;
  FILE *stream;  // made when the first piece arrives
};

void put_to_extracted_file(const char *bytes, size_t count, void *context) {
  auto *file = static_cast<extracted_file *>(context);
  if (file->stream == nullptr) file->stream = create_extracted_file(file->name);
  if (std::fwrite(bytes, 1, count, file->stream) != count)
    tool_fatal("%s: %s", file->name, error_text(errno));
}

}  // namespace

void extract_member_file(zob *member) { extract_member(member_of_descriptor(member)); }

void extract_member(const listed_member &member) {
  const char *name = member.name;
  if (!extraction_name_is_safe(name)) {
    tool_nonfatal("`%s': illegal path name in archive member, not extracted",
                  name != nullptr ? name : "");
    extraction_status = 1;
    return;
  }
  struct stat sb;
  stat_listed_or_fatal(member, &sb);
  if (archive_tool.verbose) std::printf("x - %s\n", name);
  extracted_file file{name, nullptr};
  if (sb.st_size == 0) file.stream = create_extracted_file(name);
  copy_member_pieces(member, static_cast<uint64_t>(sb.st_size), put_to_extracted_file, &file);
  FILE *out = file.stream;
  if (std::fclose(out) != 0) {
    archive_cleanup.stream = nullptr;
    tool_fatal("%s: %s", name, error_text(errno));
  }
  archive_cleanup = archive_cleanup_state{};
  tool_forget_made(name);
  // Permission bits only: a header cannot make a set-id file.
  chmod(name, sb.st_mode & 0777);
  if (archive_tool.preserve_dates) {
    sb.st_atime = sb.st_mtime;
    restore_file_times(name, &sb);
  }
}
