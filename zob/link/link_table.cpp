// The global symbol table of a link: its entries, lookups (plain and through
// the wrap list), the walk, the undefined list and the owner of an entry.
#include <cstdlib>
#include <cstring>

#include "zob/link/link_internal.h"

namespace {

// Keeps the global symbol table of a link: a name hash whose entries also carry a kind and the
// data belonging to it. Entries are built in layers, each maker allocating only if the one above
// it has not, then filling in its own fields. Lookups can follow aliases or redirect names through
// the job's wrap list. Undefined symbols are also chained through the entries themselves, with
// head and tail kept in the table, and pushing and pruning must keep the two in step.
constexpr char WRAP_PREFIX[] = "__wrap_";
constexpr char REAL_PREFIX[] = "__real_";
constexpr size_t REAL_LENGTH = sizeof REAL_PREFIX - 1;

// Valid only for entries whose maker goes through zob_link_symbol_base_entry, since just those
// have the link fields behind the name.
zob_link_symbol *as_link_symbol(zob_name_hash_entry *entry) {
  return reinterpret_cast<zob_link_symbol *>(entry);
}

bool on_wrap_list(zob_link_job *job, const char *name) {
  return zob_hash_find(job->wrap_list, name, false, false) != nullptr;
}

// Looks up prefix + middle + rest, a heap text of the exact size.
zob_link_symbol *find_joined(zob_link_symbol_table *table, char prefix, const char *middle,
                             const char *rest, bool create, bool follow) {
  size_t middle_length = strlen(middle);
  size_t rest_length = strlen(rest);
  size_t prefix_length = prefix != 0 ? 1 : 0;
  // For '_', "__wrap_" and "malloc" this is 1 + 7 + 6 + 1 = 15 bytes, holding "___wrap_malloc" and
  // its ending zero.
  auto *text =
      static_cast<char *>(zob_alloc_heap(prefix_length + middle_length + rest_length + 1));
  if (text == nullptr) return nullptr;
  char *at = text;
  if (prefix != 0) *at++ = prefix;
  memcpy(at, middle, middle_length);
  memcpy(at + middle_length, rest, rest_length + 1);
  // A created entry must keep its name: the text is freed below.
  zob_link_symbol *entry = zob_link_symbol_find(table, text, create, true, follow);
  free(text);
  return entry;
}

struct walk_call {
  bool (*function)(zob_link_symbol *, void *);
  void *data;
};

bool walk_one(zob_name_hash_entry *entry, void *argument) {
  auto *call = static_cast<walk_call *>(argument);
  zob_link_symbol *symbol = as_link_symbol(entry);
  // The function gets the real symbol rather than the warning entry in front of it. Indirect
  // entries are passed as they are.
  if (symbol->kind == ZOB_LSYM_WARNING) symbol = symbol->u.alias.link;
  return call->function(symbol, call->data);
}

}  // namespace

zob_name_hash_entry *zob_link_symbol_base_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                                const char *name) {
  // A maker for a larger entry type passes in its own block; allocating here would give it one too
  // small for its fields.
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(zob_link_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  zob_link_symbol *symbol = as_link_symbol(entry);
  symbol->kind = ZOB_LSYM_NEW;
  symbol->flags = 0;
  symbol->undefined_next = nullptr;
  memset(&symbol->u, 0, sizeof symbol->u);
  return entry;
}

zob_name_hash_entry *_zob_generic_link_symbol_entry_new(zob_name_hash_entry *entry,
                                                        zob_name_hash *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(zob_generic_link_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_link_symbol_base_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *generic = reinterpret_cast<zob_generic_link_symbol *>(entry);
  generic->written = 0;
  generic->canonical = nullptr;
  return entry;
}

bool zob_link_symbol_table_setup(zob_link_symbol_table *table, zob *,
                                 zob_hash_entry_maker maker, uint32_t entry_size) {
  table->undefined_head = nullptr;
  table->undefined_tail = nullptr;
  table->kind = 0;
  return zob_hash_setup(&table->table, maker, entry_size);
}

zob_link_symbol_table *_zob_generic_linktab_new(zob *z) {
  auto *table = static_cast<zob_link_symbol_table *>(zob_alloc_heap_zeroed(sizeof(zob_link_symbol_table)));
  if (table == nullptr) return nullptr;
  if (!zob_link_symbol_table_setup(table, z, _zob_generic_link_symbol_entry_new,
                                   sizeof(zob_generic_link_symbol))) {
    free(table);
    return nullptr;
  }
  return table;
}

// Accepts null. The hash lies inside the table's block, so it has to be discarded before the block
// is freed.
void _zob_generic_linktab_free(zob_link_symbol_table *table) {
  if (table == nullptr) return;
  zob_hash_discard(&table->table);
  free(table);
}

// Without `create`, null means the name is absent. With `follow`, the result can still be an
// alias, when its link is null or the chain loops.
zob_link_symbol *zob_link_symbol_find(zob_link_symbol_table *table, const char *name,
                                      bool create, bool copy, bool follow) {
  zob_link_symbol *entry = as_link_symbol(zob_hash_find(&table->table, name, create, copy));
  // A chain of aliases cannot be longer than the table: anything longer is
  // a loop.
  uint64_t steps = 0;
  while (follow && entry != nullptr &&
         (entry->kind == ZOB_LSYM_INDIRECT || entry->kind == ZOB_LSYM_WARNING) &&
         entry->u.alias.link != nullptr && steps++ <= table->table.count)
    entry = entry->u.alias.link;
  return entry;
}

// With "malloc" on the wrap list, "malloc" finds "__wrap_malloc" and "__real_malloc" finds
// "malloc"; other names are looked up unchanged. A leading character of the target, or the job's
// wrap character, is set aside before the list is asked and put back in front: where that is '_',
// "_malloc" finds "___wrap_malloc".
zob_link_symbol *zob_link_symbol_find_wrapped(zob *z, zob_link_job *job, const char *name,
                                              bool create, bool copy, bool follow) {
  zob_link_symbol_table *table = job->symbols;
  if (job->wrap_list == nullptr) return zob_link_symbol_find(table, name, create, copy, follow);
  char prefix = 0;
  // An empty name must not match a leading character of zero, or the text after it would start
  // past the name's end.
  if (name[0] != 0 && ((z != nullptr && name[0] == z->target->symbol_leading_char) ||
                       name[0] == job->wrap_char))
    prefix = name[0];
  const char *rest = prefix != 0 ? name + 1 : name;
  if (on_wrap_list(job, rest))
    return find_joined(table, prefix, WRAP_PREFIX, rest, create, follow);
  if (strncmp(rest, REAL_PREFIX, REAL_LENGTH) == 0 && on_wrap_list(job, rest + REAL_LENGTH))
    return find_joined(table, prefix, "", rest + REAL_LENGTH, create, follow);
  return zob_link_symbol_find(table, name, create, copy, follow);
}

void zob_link_symbol_walk(zob_link_symbol_table *table,
                          bool (*function)(zob_link_symbol *, void *), void *data) {
  walk_call call{function, data};
  zob_hash_walk(&table->table, walk_one, &call);
}

void zob_link_undefined_push(zob_link_symbol_table *table, zob_link_symbol *entry) {
  // Linking a listed entry again would close the list into a ring.
  if (entry->undefined_next != nullptr) {
    _zob_assert_fail("zob/linker", 641);
    return;
  }
  // The tail has a null undefined_next although it is listed, so the check above misses it;
  // linking it would make it point to itself.
  if (entry == table->undefined_tail) return;
  if (table->undefined_tail != nullptr)
    table->undefined_tail->undefined_next = entry;
  else
    table->undefined_head = entry;
  table->undefined_tail = entry;
}

// Drops entries that are new or weakly undefined and keeps the others, including those defined
// since they were listed. `link` is the pointer that leads to the current entry, so the head needs
// no special case.
void zob_link_prune_undefined(zob_link_symbol_table *table) {
  zob_link_symbol **link = &table->undefined_head;
  zob_link_symbol *previous = nullptr;
  while (*link != nullptr) {
    zob_link_symbol *entry = *link;
    if (entry->kind != ZOB_LSYM_NEW && entry->kind != ZOB_LSYM_UNDEFWEAK) {
      previous = entry;
      link = &entry->undefined_next;
      continue;
    }
    *link = entry->undefined_next;
    // Cleared so that the entry no longer counts as listed and can be pushed again later.
    entry->undefined_next = nullptr;
    if (entry == table->undefined_tail) {
      // The tail moves back to the last entry kept. For A undefined and B new, removing B leaves A
      // as head and tail; if nothing was kept, both end up null.
      table->undefined_tail = previous;
      break;
    }
  }
}

// For an undefined symbol this is the file that referred to it, otherwise the file owning its
// section. New and indirect entries give null, so callers must allow for that.
zob *_zob_link_symbol_owner(const zob_link_symbol *entry) {
  // Warning entries stand for others; a loop of them has no owner.
  for (int steps = 0; entry != nullptr && steps < 64; steps++) {
    switch (entry->kind) {
      case ZOB_LSYM_UNDEFINED:
      case ZOB_LSYM_UNDEFWEAK:
        return entry->u.undef.referrer;
      case ZOB_LSYM_DEFINED:
      case ZOB_LSYM_DEFWEAK:
        return entry->u.def.section != nullptr ? entry->u.def.section->owner : nullptr;
      case ZOB_LSYM_COMMON:
        return entry->u.common.info != nullptr && entry->u.common.info->section != nullptr
                   ? entry->u.common.info->section->owner
                   : nullptr;
      case ZOB_LSYM_WARNING:
        entry = entry->u.alias.link;
        continue;
      default:
        return nullptr;
    }
  }
  return nullptr;
}
