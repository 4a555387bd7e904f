// The snapshot of the link table taken before an as-needed library's
// symbols come in, and putting it back when nothing needed the library.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "utility/arena.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_add_state.h"

// Entries are saved and put back byte for byte.
static_assert(std::is_trivially_copyable_v<zob_elf_link_entry>);

// Saves the link hash table before a library's symbols are added, so that they can be taken out
// again. Taking the snapshot copies the bucket array and the entries into one heap block;
// restoring writes those bytes back to the same addresses, so pointers to the old entries stay
// good. A warning entry's target is copied right after the warning, and the saving and walking
// code must agree on that layout. Both restoring and dropping free the snapshot, so one snapshot
// can be restored only once.
struct zob_elf_as_needed_snapshot {
  uint8_t *block;  // the bucket array, then every entry in bucket order
  // The address of the live array, not a copy. Restoring writes into this array even if the table
  // has moved to another since, so it must stay allocated until then.
  zob_name_hash_entry **buckets;
  uint32_t bucket_count;
  uint32_t entry_count;
  zob_link_symbol *undefined_head;
  zob_link_symbol *undefined_tail;
  uint64_t dynamic_symbol_count;
  // Tells a string pool that must be cut back from one created after the snapshot, which is
  // destroyed instead.
  bool had_pool;
  uint64_t pool_count;
  // A one-byte arena allocation that marks how far the arena had grown, handed back on restore.
  void *mark;
};

namespace {

zob_name_hash &hash_of(zob_elf_link_table *table) { return table->base.table; }

// Counting, copying and walking all rely on this test to decide whether a second copy follows;
// changing it in one place would shift every later copy.
bool warning_with_target(const zob_name_hash_entry *e) {
  auto *symbol = reinterpret_cast<const zob_link_symbol *>(e);
  return symbol->kind == ZOB_LSYM_WARNING && symbol->u.alias.link != nullptr;
}

// Calls `visit` (live entry) for each saved entry, in the order saved: the
// chains as they were, read from the saved copies.
template <class Visit>
void walk_saved(const zob_elf_as_needed_snapshot *snap, uint32_t entry_size, Visit visit) {
  const uint8_t *copy = snap->block + uint64_t{snap->bucket_count} * sizeof(zob_name_hash_entry *);
  auto **saved_buckets = reinterpret_cast<zob_name_hash_entry **>(snap->block);
  for (uint32_t b = 0; b < snap->bucket_count; ++b) {
    zob_name_hash_entry *live = saved_buckets[b];
    while (live != nullptr) {
      auto *saved = reinterpret_cast<const zob_name_hash_entry *>(copy);
      visit(live, copy);
      copy += entry_size;
      if (warning_with_target(saved)) {
        auto *target = reinterpret_cast<const zob_link_symbol *>(saved)->u.alias.link;
        visit(&const_cast<zob_link_symbol *>(target)->root, copy);
        copy += entry_size;
      }
      // The link comes from the saved copy, so the walk follows the old chain and passes over
      // entries added since.
      live = saved->next;
    }
  }
}

}  // namespace

bool _zob_elf_take_snapshot(zob_elf_add_state *st) {
  zob_elf_link_table *table = st->table;
  // Without an ELF table there is nothing to save; st->snapshot stays unset and restoring does
  // nothing.
  if (table == nullptr) return true;
  zob_name_hash &hash = hash_of(table);
  uint32_t entry_size = hash.entsize;
  uint64_t entries = 0;
  // A bucket with one plain entry and one warning with a target counts as three copies.
  for (uint32_t b = 0; b < hash.size; ++b)
    for (zob_name_hash_entry *e = hash.table[b]; e != nullptr; e = e->next)
      entries += warning_with_target(e) ? 2 : 1;
  uint64_t bucket_bytes = uint64_t{hash.size} * sizeof(zob_name_hash_entry *);
  auto *snap = static_cast<zob_elf_as_needed_snapshot *>(
      zob_alloc_heap_zeroed(sizeof(zob_elf_as_needed_snapshot)));
  if (snap == nullptr) return false;
  // The extra byte keeps the request above zero for an empty table.
  snap->block = static_cast<uint8_t *>(zob_alloc_heap(bucket_bytes + entries * entry_size + 1));
  if (snap->block == nullptr) {
    std::free(snap);
    return false;
  }
  snap->mark = zob_hash_alloc_mem(&hash, 1);
  if (snap->mark == nullptr) {
    std::free(snap->block);
    std::free(snap);
    return false;
  }
  if (bucket_bytes != 0) std::memcpy(snap->block, hash.table, bucket_bytes);
  uint8_t *copy = snap->block + bucket_bytes;
  for (uint32_t b = 0; b < hash.size; ++b)
    for (zob_name_hash_entry *e = hash.table[b]; e != nullptr; e = e->next) {
      std::memcpy(copy, e, entry_size);
      copy += entry_size;
      if (warning_with_target(e)) {
        std::memcpy(copy, reinterpret_cast<zob_link_symbol *>(e)->u.alias.link, entry_size);
        copy += entry_size;
      }
    }
  snap->buckets = hash.table;
  snap->bucket_count = hash.size;
  snap->entry_count = hash.count;
  snap->undefined_head = table->base.undefined_head;
  snap->undefined_tail = table->base.undefined_tail;
  snap->dynamic_symbol_count = table->dynamic_symbol_count;
  snap->had_pool = table->dynstr_pool != nullptr;
  snap->pool_count = snap->had_pool ? _zob_elf_strpool_byte_size(table->dynstr_pool) : 0;
  // Set only once the copy is complete, so a failed attempt leaves no partial snapshot behind.
  st->snapshot = snap;
  return true;
}

void _zob_elf_restore_snapshot(zob_elf_add_state *st) {
  zob_elf_as_needed_snapshot *snap = st->snapshot;
  zob_elf_link_table *table = st->table;
  if (snap == nullptr || table == nullptr) return;
  zob_name_hash &hash = hash_of(table);
  uint32_t entry_size = hash.entsize;
  // These slots may point at entries that the restore takes away.
  if (st->info->global_entries != nullptr && st->count != 0)
    std::memset(st->info->global_entries, 0, st->count * sizeof(zob_link_symbol *));
  // The old array must be back in place before its contents are copied, as the copy below writes
  // through hash.table.
  hash.table = snap->buckets;
  hash.size = snap->bucket_count;
  hash.count = snap->entry_count;
  if (snap->bucket_count != 0)
    std::memcpy(hash.table, snap->block, uint64_t{snap->bucket_count} * sizeof(zob_name_hash_entry *));
  table->base.undefined_head = snap->undefined_head;
  table->base.undefined_tail = snap->undefined_tail;
  zob_elf_strpool *pool = table->dynstr_pool;
  if (pool != nullptr && snap->had_pool) _zob_elf_strpool_truncate(pool, snap->pool_count);
  walk_saved(snap, entry_size, [&](zob_name_hash_entry *live, const uint8_t *saved) {
    auto *h = reinterpret_cast<zob_elf_link_entry *>(live);
    bool elf = (h->base.flags & ZOB_ELF_LSYM_ELF_ENTRY) != 0;
    // An entry that became dynamic after the snapshot gives up its hold on a string that was there
    // before. With 10 dynamic symbols and pool size 100 saved, index 12 with string 40 is
    // released, while string 120 is left to the truncation. This must precede the copy, which
    // overwrites both fields.
    if (elf && pool != nullptr && snap->had_pool && h->dynamic_index != -1 &&
        static_cast<uint64_t>(h->dynamic_index) >= snap->dynamic_symbol_count &&
        h->dynamic_string < snap->pool_count)
      _zob_elf_strpool_release(pool, h->dynamic_string);
    // A common symbol keeps the larger size and alignment seen meanwhile: saved size 8 and live
    // size 16 leave 16. The live values must be read before the copy replaces them.
    bool was_common = h->base.kind == ZOB_LSYM_COMMON && h->base.u.common.info != nullptr;
    uint64_t common_size = was_common ? h->base.u.common.size : 0;
    uint32_t common_align = was_common ? h->base.u.common.info->alignment_power : 0;
    std::memcpy(live, saved, entry_size);
    if (was_common && h->base.kind == ZOB_LSYM_COMMON && h->base.u.common.info != nullptr) {
      if (common_size > h->base.u.common.size) h->base.u.common.size = common_size;
      if (common_align > h->base.u.common.info->alignment_power)
        h->base.u.common.info->alignment_power = common_align;
    }
  });
  table->dynamic_symbol_count = snap->dynamic_symbol_count;
  if (!snap->had_pool && pool != nullptr) {
    _zob_elf_strpool_destroy(pool);
    table->dynstr_pool = nullptr;
  }
  // Comes after the walk, which still uses the table's memory, and before the drop, which frees
  // the record holding the mark.
  arena_free_block(hash.memory, snap->mark);
  _zob_elf_drop_snapshot(st);
}

// Frees only the heap copies and leaves the live table alone, so calling it without a restore
// keeps the symbols added since. A second call does nothing.
void _zob_elf_drop_snapshot(zob_elf_add_state *st) {
  if (st->snapshot == nullptr) return;
  std::free(st->snapshot->block);
  std::free(st->snapshot);
  st->snapshot = nullptr;
}
