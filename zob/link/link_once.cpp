// Link-once sections: the process-wide table of sections seen under each
// link-once key, what becomes of a duplicate, and where the symbols of
// excluded sections go.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "zob/link/link_internal.h"

namespace {

constexpr uint32_t LINKONCE_BUCKETS = 42;
// These are the values of the whole SEC_LINK_DUPLICATES field, not separate flags: 0xc0000 is
// 0x40000 and 0x80000 together. They must be compared after masking, as the switch below does.
constexpr uint32_t LINK_ONCE_DISCARD = 0;
constexpr uint32_t LINK_ONCE_ONE_ONLY = 0x40000;
constexpr uint32_t LINK_ONCE_SAME_SIZE = 0x80000;
constexpr uint32_t LINK_ONCE_SAME_CONTENTS = 0xc0000;

// One link at a time: the table has no lock.
zob_name_hash linkonce_table;
bool linkonce_ready = false;

// Callback by which the hash table creates an entry. A null `entry` asks for memory of the full
// zob_linkonce_entry size; the base part is set up next, and the section list starts empty, which
// is how callers recognise a key seen for the first time.
zob_name_hash_entry *linkonce_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                        const char *name) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(zob_linkonce_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, name);
  if (entry != nullptr) reinterpret_cast<zob_linkonce_entry *>(entry)->sections = nullptr;
  return entry;
}

// Without a job, hooks or a print_error slot the message is dropped silently.
template <class... A>
void print_error(zob_link_job *job, const char *format, A... args) {
  if (job == nullptr || job->hooks == nullptr || job->hooks->print_error == nullptr) return;
  job->hooks->print_error(job, format, args...);
}

bool from_plugin(const zob_section *section) {
  return section->owner != nullptr && (section->owner->flags & ZOB_FILE_PLUGIN) != 0;
}

// Equal contents of two sections of the same nonzero size; a section that
// cannot be read is reported and counts as different.
void compare_contents(zob_section *section, zob_section *kept, zob_link_job *job) {
  // Both start null so that the frees at the end are valid on each path, including when the first
  // load fails and the second is not tried.
  uint8_t *mine = nullptr;
  uint8_t *theirs = nullptr;
  if (!zob_section_load_contents(section->owner, section, &mine)) {
    print_error(job, "%B: could not read contents of section `%A'\n", section->owner, section);
  } else if (!zob_section_load_contents(kept->owner, kept, &theirs)) {
    print_error(job, "%B: could not read contents of section `%A'\n", kept->owner, kept);
  } else if (mine == nullptr || theirs == nullptr ||
             std::memcmp(mine, theirs, section->size) != 0) {
    // A difference is reported and nothing more; the caller drops the duplicate all the same.
    print_error(job, "%B: duplicate section `%A' has different contents\n", section->owner,
                section);
  }
  free(mine);
  free(theirs);
}

// Adapts the hash table's callback type to the caller's: `data` carries the caller's function and
// its argument as a pair.
bool walk_one(zob_name_hash_entry *entry, void *data) {
  auto *walk = static_cast<std::pair<bool (*)(zob_linkonce_entry *, void *), void *> *>(data);
  return walk->first(reinterpret_cast<zob_linkonce_entry *>(entry), walk->second);
}

}  // namespace

// Can be called repeatedly. A failed setup leaves the flag false, so the next call tries again.
bool _zob_linkonce_table_setup() {
  if (linkonce_ready) return true;
  linkonce_ready = zob_hash_setup_sized(&linkonce_table, linkonce_entry_new,
                                        sizeof(zob_linkonce_entry), LINKONCE_BUCKETS);
  return linkonce_ready;
}

// The list nodes are allocated from the table and go with it. The next lookup sets up a fresh
// table.
void _zob_linkonce_table_clear() {
  if (!linkonce_ready) return;
  zob_hash_discard(&linkonce_table);
  linkonce_ready = false;
}

// A missing key is created, so a result with an empty list means first sight of the key, while
// null means a null key or a failed allocation.
zob_linkonce_entry *zob_linkonce_table_find(const char *key) {
  if (key == nullptr || !_zob_linkonce_table_setup()) return nullptr;
  // The key is copied: the table outlives the files it names.
  return reinterpret_cast<zob_linkonce_entry *>(zob_hash_find(&linkonce_table, key, true, true));
}

// Puts the section at the front of the list, so the latest addition is the one that
// _zob_handle_already_linked compares against.
bool zob_linkonce_table_add(zob_linkonce_entry *entry, zob_section *section) {
  auto *node =
      static_cast<zob_linkonce_node *>(zob_hash_alloc_mem(&linkonce_table, sizeof(zob_linkonce_node)));
  if (node == nullptr) return false;
  node->section = section;
  node->next = entry->sections;
  entry->sections = node;
  return true;
}

// A table that was never set up, or was cleared, is not created just to be walked.
void zob_linkonce_table_walk(bool (*function)(zob_linkonce_entry *, void *), void *data) {
  if (!linkonce_ready) return;
  std::pair<bool (*)(zob_linkonce_entry *, void *), void *> walk{function, data};
  zob_hash_walk(&linkonce_table, walk_one, &walk);
}

// The entry must already hold a section. True tells the caller that the new section is dropped in
// favour of the recorded one; false means that it took the recorded one's place.
bool _zob_handle_already_linked(zob_section *section, zob_linkonce_entry *entry,
                                zob_link_job *job) {
  zob_section *kept = entry->sections->section;
  switch (section->flags & SEC_LINK_DUPLICATES) {
    case LINK_ONCE_DISCARD:
      // A plugin file's section is replaced once the late outputs are being loaded, so the real
      // section is linked and later duplicates are measured against it.
      if (job->loading_late_outputs && from_plugin(kept)) {
        entry->sections->section = section;
        return false;
      }
      break;
    case LINK_ONCE_ONE_ONLY:
      print_error(job, "%B: ignoring duplicate section `%A'\n", section->owner, section);
      break;
    case LINK_ONCE_SAME_SIZE:
      if (!from_plugin(kept) && section->size != kept->size)
        print_error(job, "%B: duplicate section `%A' has different size\n", section->owner,
                    section);
      break;
    case LINK_ONCE_SAME_CONTENTS:
      // Contents of a plugin's section are not compared, nor is its size.
      if (from_plugin(kept)) break;
      if (section->size != kept->size)
        print_error(job, "%B: duplicate section `%A' has different size\n", section->owner,
                    section);
      else if (section->size != 0)
        compare_contents(section, kept, job);
      break;
  }
  // Sending the duplicate to the absolute section takes it out of the output, and kept_section
  // records which section stands in for it.
  section->output_section = &zob_abs_section;
  section->kept_section = kept;
  return true;
}

// Groups are left out here, and the section name is the key. The first section under a name is
// recorded and stays; a failed lookup or addition is reported, and that section stays too.
bool _zob_generic_linkonce_check(zob *, zob_section *section, zob_link_job *job) {
  if ((section->flags & SEC_LINK_ONCE) == 0 || (section->flags & SEC_GROUP) != 0) return false;
  zob_linkonce_entry *entry = zob_linkonce_table_find(section->name);
  if (entry != nullptr && entry->sections != nullptr)
    return _zob_handle_already_linked(section, entry, job);
  if (entry == nullptr || !zob_linkonce_table_add(entry, section))
    print_error(job, "%F%P: already_linked_table: %E\n");
  return false;
}

// ---------------------------------------------------------------------------
// Excluded sections

namespace {

// A removed section can keep its old prev pointer, so the test is whether the neighbour, or the
// list head, still points back to it. This needs no walk of the list.
bool in_section_list(const zob *output, const zob_section *section) {
  if (section->prev != nullptr) return section->prev->next == section;
  return output->sections == section;
}

bool kept_in(const zob *output, const zob_section *section) {
  return (section->flags & SEC_EXCLUDE) == 0 && in_section_list(output, section);
}

bool differ(const zob_section *a, const zob_section *b, uint32_t flags) {
  return ((a->flags ^ b->flags) & flags) != 0;
}

struct excluded_walk {
  zob *output;
};

// Returns true on every path so that the walk visits all symbols. Only defined and weakly defined
// ones whose output section is excluded and already unlinked are moved.
bool move_excluded_symbol(zob_link_symbol *entry, void *data) {
  zob *output = static_cast<excluded_walk *>(data)->output;
  if (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK) return true;
  zob_section *section = entry->u.def.section;
  if (section == nullptr) return true;
  zob_section *out = section->output_section;
  if (out == nullptr || (out->flags & SEC_EXCLUDE) == 0 || in_section_list(output, out))
    return true;
  // The address is made absolute first and then relative to the new section. Value 0x10,
  // output_offset 0x20 and vma 0x1000 give 0x1030; in a kept section at 0x800 the value becomes
  // 0x830.
  uint64_t value = entry->u.def.value + section->output_offset + out->vma;
  zob_section *kept = _zob_closest_kept_section(output, out, value);
  entry->u.def.value = value - kept->vma;
  entry->u.def.section = kept;
  return true;
}

}  // namespace

zob_section *_zob_closest_kept_section(zob *output, zob_section *excluded, uint64_t address) {
  zob_section *previous = excluded->prev;
  while (previous != nullptr && !kept_in(output, previous)) previous = previous->prev;
  // The excluded section is out of the list, so the search forward starts at whatever now follows
  // its old neighbour, or at the head of the list if it had none.
  zob_section *next = excluded->prev != nullptr ? excluded->prev->next
                      : excluded->owner != nullptr ? excluded->owner->sections
                                                   : nullptr;
  while (next != nullptr && !kept_in(output, next)) next = next->next;

  // With no kept section on either side, the symbol becomes absolute.
  if (previous == nullptr) return next != nullptr ? next : &zob_abs_section;
  if (next == nullptr) return previous;

  if (differ(previous, next, SEC_ALLOC | SEC_LOAD | SEC_THREAD_LOCAL)) {
    // The next section wins unless it differs from the excluded one in allocation or thread-local
    // storage, or is not loaded while the previous one is.
    if (differ(next, excluded, SEC_ALLOC | SEC_THREAD_LOCAL) ||
        ((previous->flags & SEC_LOAD) != 0 && (next->flags & SEC_LOAD) == 0))
      return previous;
    return next;
  }
  // Read-only status is decided before code, and the first flag on which the neighbours differ
  // settles the choice in favour of the one matching the excluded section.
  for (uint32_t flag : {uint32_t{SEC_READONLY}, uint32_t{SEC_CODE}})
    if (differ(previous, next, flag)) return differ(next, excluded, flag) ? previous : next;
  // With equal flags the address decides. If next starts at 0x2000, then 0x1fff goes to the
  // previous section and 0x2000 to the next.
  return address < next->vma ? previous : next;
}

// Must run after the excluded sections are unlinked from the output, because symbols of sections
// still in the list are left alone.
void _zob_move_excluded_symbols(zob *output, zob_link_job *job) {
  excluded_walk walk{output};
  zob_link_symbol_walk(job->symbols, move_excluded_symbol, &walk);
}
