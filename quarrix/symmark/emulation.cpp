// The emulation hooks and the default emulation, which adds members as
// descriptors opened on the named files.
#include <vector>

#include "quarrix/symmark/symmark.h"
#include "quarrix/tools/tool_helpers.h"

namespace {

void default_emulation_usage(FILE *stream) {
  std::fputs(" emulation options: \n", stream);
  std::fputs("  No emulation specific options\n", stream);
}

// Member files stay open until the program ends, whether or not the archive
// written last holds them; the library closes their host files between reads.
std::vector<zob *> &member_files = *new std::vector<zob *>;

// A member file up to this size is read whole at its one open; larger ones,
// and any once this much is held, are read through the file when written.
constexpr uint64_t held_member_limit = uint64_t{64} << 20;
constexpr uint64_t held_total_limit = uint64_t{512} << 20;
uint64_t held_total = 0;

zob *open_member_file(const char *file_name, const char *target) {
  zob *z = nullptr;
  if (held_total < held_total_limit) {
    uint64_t room = held_total_limit - held_total;
    z = zob_open_read_held(file_name, target, room < held_member_limit ? room : held_member_limit);
    if (z != nullptr) held_total += zob_file_size(z);
  }
  if (z == nullptr) z = zob_open_read(file_name, target);
  if (z == nullptr) tool_library_fatal(file_name);
  member_files.push_back(z);
  return z;
}

// With flatten an archive's members go in one by one (recursively), each
// at the slot after the one before.
bool append_member_or_archive(zob ***slot, zob *descriptor, bool verbose, bool flatten) {
  if (flatten && zob_recognize(descriptor, zob_format_archive)) {
    bool added = false;
    for (zob *member = zob_archive_next_member(descriptor, nullptr); member != nullptr;
         member = zob_archive_next_member(descriptor, member))
      added |= append_member_or_archive(slot, member, verbose, flatten);
    return added;
  }
  if (verbose) std::printf("a - %s\n", descriptor->filename);
  descriptor->next_in_archive = **slot;
  **slot = descriptor;
  *slot = &descriptor->next_in_archive;
  return true;
}

bool default_emulation_append(zob **slot, const char *file_name, const char *target,
                              bool verbose, bool flatten) {
  zob *descriptor = open_member_file(file_name, target);
  bool added = append_member_or_archive(&slot, descriptor, verbose, flatten);
  // Not read again before the archive is written: the cache reopens it then.
  zob_cache_close(descriptor);
  return added;
}

bool default_emulation_replace(zob **slot, const char *file_name, const char *target,
                               bool verbose) {
  zob *descriptor = open_member_file(file_name, target);
  if (verbose) std::printf("r - %s\n", file_name);
  descriptor->next_in_archive = *slot;
  *slot = descriptor;
  zob_cache_close(descriptor);
  return true;
}

bool default_emulation_claims_nothing(const char *) { return false; }

}  // namespace

const archive_emulation default_emulation = {
    default_emulation_usage,
    default_emulation_append,
    default_emulation_replace,
    default_emulation_claims_nothing,
};

void emulation_show_usage(FILE *stream) {
  if (default_emulation.show_usage != nullptr) default_emulation.show_usage(stream);
}

bool emulation_append(zob **slot, const char *file_name, const char *target, bool verbose,
                      bool flatten) {
  return default_emulation.append_member != nullptr &&
         default_emulation.append_member(slot, file_name, target, verbose, flatten);
}

bool emulation_replace(zob **slot, const char *file_name, const char *target, bool verbose) {
  return default_emulation.replace_member != nullptr &&
         default_emulation.replace_member(slot, file_name, target, verbose);
}

bool emulation_parse_option(const char *argument) {
  return default_emulation.parse_option != nullptr && default_emulation.parse_option(argument);
}

void close_member_files() {
  for (zob *z : member_files) zob_close(z);
  member_files.clear();
  held_total = 0;
}
