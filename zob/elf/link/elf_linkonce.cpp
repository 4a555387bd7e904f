// Link-once sections and section groups of ELF inputs: the first copy
// stays, later ones are discarded and remember the copy that stands in.
#include <cstring>

#include "zob/elf/elf_link_services.h"
#include "zob/zob_link.h"

namespace {

constexpr char LINKONCE_PREFIX[] = ".wox.linkonce.";
constexpr size_t LINKONCE_PREFIX_LENGTH = sizeof LINKONCE_PREFIX - 1;

bool starts_with(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool is_group(const zob_section *section) { return (section->flags & SEC_GROUP) != 0; }

zob_section *next_in_group(const zob_section *section) {
  const zob_elf_section_info *data = zob_elf_section_data(section);
  return data == nullptr ? nullptr : data->next_in_group;
}

// A ring read from a file may be broken: never walk it past the file's
// section count.
uint64_t ring_limit(const zob_section *section) {
  return section->owner == nullptr ? 0 : section->owner->section_count + 1;
}

const char *key_of(zob_section *section) {
  if (is_group(section)) {
    zob_section *first = next_in_group(section);
    if (first != nullptr && zob_elf_section_data(first)->group.name != nullptr)
      return zob_elf_section_data(first)->group.name;
  }
  const char *name = section->name;
  if (std::strncmp(name, LINKONCE_PREFIX, LINKONCE_PREFIX_LENGTH) == 0) {
    const char *dot = std::strchr(name + LINKONCE_PREFIX_LENGTH, '.');
    if (dot != nullptr) return dot + 1;
  }
  return name;
}

bool from_plugin(const zob_section *section) {
  return section->owner != nullptr && (section->owner->flags & ZOB_FILE_PLUGIN) != 0;
}

bool matches(const zob_section *recorded, const zob_section *section) {
  if (from_plugin(recorded)) return true;
  if (is_group(recorded) != is_group(section)) return false;
  return is_group(section) || std::strcmp(recorded->name, section->name) == 0;
}

void discard_members(zob_section *group, zob_section *kept) {
  zob_section *first = next_in_group(group);
  uint64_t limit = ring_limit(group);
  for (zob_section *member = first; member != nullptr && limit-- > 0;) {
    member->output_section = &zob_abs_section;
    member->kept_section = kept;
    member = next_in_group(member);
    if (member == first) break;
  }
}

bool one_member_group(zob_section *group) {
  zob_section *first = next_in_group(group);
  return first != nullptr && next_in_group(first) == first;
}

// A lone group member against recorded plain sections, or a plain section
// against recorded lone-member groups: same symbols make them duplicates.
void match_across_kinds(zob_linkonce_entry *entry, zob_section *section, zob_link_job *job) {
  for (zob_linkonce_node *node = entry->sections; node != nullptr; node = node->next) {
    zob_section *recorded = node->section;
    if (is_group(section)) {
      zob_section *member = next_in_group(section);
      if (is_group(recorded) || !zob_elf_sections_have_same_symbols(member, recorded, job))
        continue;
      member->output_section = &zob_abs_section;
      member->kept_section = recorded;
      section->output_section = &zob_abs_section;
      return;
    }
    if (!is_group(recorded) || !one_member_group(recorded)) continue;
    zob_section *member = next_in_group(recorded);
    if (!zob_elf_sections_have_same_symbols(member, section, job)) continue;
    section->output_section = &zob_abs_section;
    section->kept_section = member;
    return;
  }
}

// A read-only link-once part goes with the code of the same key kept from
// another file.
void follow_kept_code(zob_linkonce_entry *entry, zob_section *section) {
  for (zob_linkonce_node *node = entry->sections; node != nullptr; node = node->next) {
    zob_section *recorded = node->section;
    if (is_group(recorded) || !starts_with(recorded->name, ".wox.linkonce.t.")) continue;
    if (recorded->owner != section->owner) section->output_section = &zob_abs_section;
    return;
  }
}

template <class... A>
void print_error(zob_link_job *job, const char *format, A... args) {
  if (job == nullptr || job->hooks == nullptr || job->hooks->print_error == nullptr) return;
  job->hooks->print_error(job, format, args...);
}

}  // namespace

bool _zob_elf_linkonce_seen(zob *, zob_section *section, zob_link_job *job) {
  if (section->output_section == &zob_abs_section || (section->flags & SEC_LINK_ONCE) == 0)
    return false;
  const zob_elf_section_info *data = zob_elf_section_data(section);
  if (data != nullptr && data->group_section != nullptr) return false;
  zob_linkonce_entry *entry = zob_linkonce_table_find(key_of(section));
  if (entry == nullptr) {
    print_error(job, "%F%P: already_linked_table: %E\n");
    return false;
  }
  for (zob_linkonce_node *node = entry->sections; node != nullptr; node = node->next) {
    if (!matches(node->section, section)) continue;
    if (!_zob_handle_already_linked(section, entry, job)) return false;
    // The handler records the newest section of the key, which may be the
    // read-only part of the same key: the copy matched is the kept one.
    section->kept_section = node->section;
    if (is_group(section)) discard_members(section, node->section);
    return true;
  }
  if (!is_group(section) || one_member_group(section)) match_across_kinds(entry, section, job);
  if (!is_group(section) && starts_with(section->name, ".wox.linkonce.r."))
    follow_kept_code(entry, section);
  if (!zob_linkonce_table_add(entry, section))
    print_error(job, "%F%P: already_linked_table: %E\n");
  return section->output_section == &zob_abs_section;
}

zob_section *_zob_elf_find_kept_copy(zob_section *section, zob_link_job *job) {
  zob_section *kept = section->kept_section;
  if (kept == nullptr) return nullptr;
  if (is_group(kept)) {
    // The discard step records the group itself; its member stands in.
    zob_section *first = next_in_group(kept), *found = nullptr;
    uint64_t limit = ring_limit(kept);
    for (zob_section *member = first; member != nullptr && limit-- > 0;) {
      if (zob_elf_sections_have_same_symbols(member, section, job)) {
        found = member;
        break;
      }
      member = next_in_group(member);
      if (member == first) break;
    }
    kept = found;
  }
  auto size_of = [](const zob_section *s) { return s->raw_size != 0 ? s->raw_size : s->size; };
  if (kept != nullptr && size_of(kept) != size_of(section)) kept = nullptr;
  section->kept_section = kept;
  return kept;
}
