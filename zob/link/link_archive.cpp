// The search of an archive's symbol map for members that define what the
// link still lacks, and the generic check of one member.
#include <cstdlib>
#include <cstring>

#include "zob/archive/archive_internal.h"
#include "zob/link/link_internal.h"

namespace {

// Takes from an archive the members that satisfy undefined or common symbols of the link.
// _zob_link_scan_archive hashes the archive's map by name, walks the list of undefined symbols and
// offers matching members to a check callback, which says whether the member was needed. The
// generic check also enters a taken member's symbols, so the link symbol table changes while the
// walk is under way. The archive_pass numbers on members and archive keep the same member from
// being checked needlessly, and the index lives for one scan.
constexpr char IMPORT_PREFIX[] = "__imp_";
// sizeof counts the terminating null, so this is 7 - 1 = 6.
constexpr size_t IMPORT_PREFIX_LENGTH = sizeof IMPORT_PREFIX - 1;

// Nodes are allocated from the index's own memory and go away with it; none is freed singly.
struct map_node {
  map_node *next;
  uint32_t member_index;
};

// root has to stay the first field, because pointers to it are cast to map_name and back.
struct map_name {
  zob_name_hash_entry root;
  map_node *nodes;
};
static_assert(sizeof(map_name) == 32);

zob_name_hash_entry *new_map_name(zob_name_hash_entry *entry, zob_name_hash *table,
                                  const char *name) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(map_name)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, name);
  if (entry != nullptr) reinterpret_cast<map_name *>(entry)->nodes = nullptr;
  return entry;
}

// Every name of the map with its members in map order: built from the end
// so that each node goes in front.
bool build_index(zob_name_hash *index, const zob_archive_data *data) {
  if (!zob_hash_setup(index, new_map_name, sizeof(map_name))) return false;
  // The test comes before the decrement, so the unsigned counter is never used below zero: a count
  // of 3 visits 2, 1, 0, and a count of 0 visits nothing.
  for (uint64_t i = data->map_count; i-- > 0;) {
    const char *name = data->map_entries[i].name;
    // Entries without a name, or whose index would not fit member_index, are left out of the
    // index.
    if (name == nullptr || i > UINT32_MAX) continue;
    auto *entry = reinterpret_cast<map_name *>(zob_hash_find(index, name, true, false));
    auto *node = static_cast<map_node *>(zob_hash_alloc_mem(index, sizeof(map_node)));
    // The index is discarded here on failure, so the caller must not discard it again when false
    // comes back.
    if (entry == nullptr || node == nullptr) {
      zob_hash_discard(index);
      return false;
    }
    node->member_index = static_cast<uint32_t>(i);
    node->next = entry->nodes;
    entry->nodes = node;
  }
  return true;
}

// Tries the plain name and then, if auto_import is on, the prefixed one: "foo" is followed by
// "__imp_foo". A null result means not found unless *failed was set.
map_name *find_in_index(zob_name_hash *index, const zob_link_job *job, const char *name,
                        bool *failed) {
  auto *found = reinterpret_cast<map_name *>(zob_hash_find(index, name, false, false));
  if (found != nullptr || job->auto_import == 0) return found;
  size_t length = strlen(name);
  auto *text = static_cast<char *>(zob_alloc_heap(IMPORT_PREFIX_LENGTH + length + 1));
  if (text == nullptr) {
    *failed = true;
    return nullptr;
  }
  memcpy(text, IMPORT_PREFIX, IMPORT_PREFIX_LENGTH);
  // Copying length + 1 bytes brings the terminating null along; for "foo" the buffer is 6 + 3 + 1
  // = 10 bytes.
  memcpy(text + IMPORT_PREFIX_LENGTH, name, length + 1);
  found = reinterpret_cast<map_name *>(zob_hash_find(index, text, false, false));
  free(text);
  return found;
}

bool still_wanted(const zob_link_symbol *entry) {
  return entry->kind == ZOB_LSYM_UNDEFINED || entry->kind == ZOB_LSYM_COMMON;
}

// Offers the members of one map name to the check while the entry wants
// them; `pass` grows when a member is taken.
bool offer_members(zob *archive, zob_link_job *job, zob_link_member_check check,
                   const map_name *name, zob_link_symbol *entry, int *pass) {
  // The entry is tested again before each member, since taking one may have defined it and the
  // remaining members are then not needed.
  for (const map_node *node = name->nodes; node != nullptr && still_wanted(entry);
       node = node->next) {
    zob *member = archive->target->member_by_index(archive, node->member_index);
    if (member == nullptr) return false;
    // A mark of -1 means done for good, either taken or not an object; a mark equal to the current
    // pass means already checked and refused since the last member was taken.
    if (member->archive_pass == -1 || member->archive_pass == *pass) continue;
    if (!zob_recognize(member, zob_format_object)) {
      member->archive_pass = -1;
      continue;
    }
    bool needed = false;
    if (!check(member, job, &needed)) return false;
    if (!needed) {
      member->archive_pass = *pass;
    } else {
      // Members looked at earlier in this scan are looked at again.
      member->archive_pass = -1;
      // If pass is 5, a member refused earlier carries 5; taking another makes it 6, so the
      // refused one no longer matches and can be checked again for newly wanted names.
      ++*pass;
    }
  }
  return true;
}

// link is the address of the pointer that leads to the current entry, so an entry can be unlinked
// without knowing its predecessor.
bool walk_undefined(zob *archive, zob_link_job *job, zob_link_member_check check,
                    zob_name_hash *index, int *pass) {
  zob_link_symbol_table *table = job->symbols;
  zob_link_symbol **link = &table->undefined_head;
  while (*link != nullptr) {
    zob_link_symbol *entry = *link;
    if (!still_wanted(entry)) {
      // Settled entries are dropped on the way. The last one stays linked, because undefined_tail
      // would otherwise point to an entry outside the list.
      if (entry != table->undefined_tail) {
        *link = entry->undefined_next;
        entry->undefined_next = nullptr;
      } else {
        link = &entry->undefined_next;
      }
      continue;
    }
    bool failed = false;
    const map_name *name = find_in_index(index, job, entry->root.string, &failed);
    if (failed) return false;
    if (name != nullptr && !offer_members(archive, job, check, name, entry, pass)) return false;
    // The next pointer is read after the offers, so names added behind this entry by a taken
    // member are reached in the same walk.
    link = &entry->undefined_next;
  }
  return true;
}

bool is_common(const zob_section *section) {
  return section != nullptr && (section->flags & SEC_COMMON_SYMBOLS) != 0;
}

constexpr uint32_t OFFERED_FLAGS = SYM_GLOBAL | SYM_INDIRECT | SYM_WEAK;

bool member_check(zob *member, zob_link_job *job, bool *needed, bool collect) {
  *needed = false;
  if (!zob_link_ensure_symbols(member)) return false;
  zob_link_symbol_table *table = job->symbols;
  for (uint32_t i = 0; i < member->symbol_count; i++) {
    zob_symbol *symbol = member->symbols[i];
    if (symbol == nullptr || symbol->name == nullptr || symbol->section == nullptr) continue;
    // Symbols that are neither common nor global, indirect or weak cannot satisfy a reference from
    // another file.
    if (!is_common(symbol->section) && (symbol->flags & OFFERED_FLAGS) == 0) continue;
    zob_link_symbol *entry = zob_link_symbol_find(table, symbol->name, false, false, true);
    if (entry == nullptr || !still_wanted(entry)) continue;

    // A real definition takes the member, even where the entry is already common. A common symbol
    // does so just when the entry is undefined and has no referrer.
    if (!is_common(symbol->section) ||
        (entry->kind == ZOB_LSYM_UNDEFINED && entry->u.undef.referrer == nullptr)) {
      bool made_outside = is_common(symbol->section);
      zob *file = member;
      if (!_zob_link_call_hook(job, &zob_link_hooks::member_added, member, symbol->name, &file))
        return false;
      // A name made undefined from outside takes the member; nothing here
      // enters its symbols.
      if (!made_outside) {
        // The hook may put another file in the member's place; that file's symbols are then the
        // ones entered, after they have been loaded.
        if (file == nullptr) file = member;
        if (file != member && !zob_link_ensure_symbols(file)) return false;
        if (!_zob_generic_link_enter_file_symbols(file, job, collect)) return false;
      }
      *needed = true;
      return true;
    }

    uint64_t size = symbol->value + symbol->section->vma;
    if (entry->kind == ZOB_LSYM_UNDEFINED) {
      // A common symbol defines nothing: the entry becomes common without
      // the member.
      zob *referrer = entry->u.undef.referrer;
      entry->kind = ZOB_LSYM_COMMON;
      entry->u.common.info = nullptr;
      if (!_zob_link_make_common(table, entry, referrer, symbol->section, size)) return false;
    } else if (size > entry->u.common.size) {
      // The largest common size wins: 8 followed by 16 gives 16, and a later 4 changes nothing.
      entry->u.common.size = size;
    }
  }
  return true;
}

}  // namespace

bool _zob_generic_link_member_check(zob *member, zob_link_job *job, bool *needed) {
  return member_check(member, job, needed, false);
}

bool _zob_generic_link_member_check_collect(zob *member, zob_link_job *job, bool *needed) {
  return member_check(member, job, needed, true);
}

bool _zob_link_scan_archive(zob *archive, zob_link_job *job, zob_link_member_check check) {
  zob_archive_data *data = _zob_archive_data(archive);
  // Without a map an archive is acceptable just when it has no members; otherwise the scan cannot
  // tell what they define and fails.
  if (!archive->has_symbol_map || data == nullptr) {
    if (zob_archive_next_member(archive, nullptr) == nullptr) return true;
    zob_set_error(zob_err_no_index);
    return false;
  }
  zob_name_hash index{};
  if (!build_index(&index, data)) return false;
  // Starting one above the stored pass lets members refused in an earlier scan be checked again,
  // while those marked -1 stay out.
  int pass = archive->archive_pass + 1;
  bool ok = walk_undefined(archive, job, check, &index, &pass);
  zob_hash_discard(&index);
  // Saved even when the walk failed, so the next scan does not reuse pass numbers already written
  // into members.
  archive->archive_pass = pass;
  return ok;
}
