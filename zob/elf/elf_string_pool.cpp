// The ELF string pool: strings handed in get small indexes and holds; once
// every user has decided what stays, the pool is laid out, strings that end a
// longer one are kept inside it, and the indexes become byte offsets.
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"
#include "zob/core/zob_internal.h"

namespace {

constexpr const char *here = "zob/elf-strtab";
constexpr uint64_t first_allocation = 64;

zob_name_hash_entry *pool_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                    const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(zob_elf_strpool_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  auto *ret = reinterpret_cast<zob_elf_strpool_entry *>(entry);
  ret->length = 0;
  ret->holds = 0;
  ret->place.index = UINT64_MAX;
  return entry;
}

bool laid_out(const zob_elf_strpool *pool) { return pool->size != 0; }

// The entry of a held-or-holdable index, or null (with an assertion report
// at `line`) for an index the pool never gave.
zob_elf_strpool_entry *entry_at(zob_elf_strpool *pool, uint64_t index, int line) {
  if (index >= pool->count) {
    _zob_assert_fail(here, line);
    return nullptr;
  }
  return pool->entries[index];
}

bool grow_index_array(zob_elf_strpool *pool) {
  uint64_t allocated = pool->allocated * 2;
  auto *entries = static_cast<zob_elf_strpool_entry **>(
      zob_resize_heap_array(pool->entries, allocated, sizeof *pool->entries));
  // The old array stays whole, so the indexes already given keep working.
  if (entries == nullptr) return false;
  pool->entries = entries;
  pool->allocated = allocated;
  return true;
}

// Sorted by reversed text, every string that ends the next longer one in the
// order becomes its tail; walking from the longest ends down, an owner is
// always a stored string.
void share_tails(zob_elf_strpool_entry **sorted, uint64_t n) {
  zob_elf_strpool_entry *owner = sorted[n - 1];
  owner->length++;
  for (uint64_t i = n - 1; i-- > 0;) {
    zob_elf_strpool_entry *e = sorted[i];
    e->length++;
    if (owner->length > e->length &&
        memcmp(owner->root.string + (owner->length - e->length), e->root.string,
               static_cast<size_t>(e->length)) == 0) {
      e->length = -e->length;
      e->place.owner = owner;
    } else {
      owner = e;
    }
  }
}

}  // namespace

zob_elf_strpool *_zob_elf_strpool_create() {
  auto *pool = static_cast<zob_elf_strpool *>(zob_alloc_heap_zeroed(sizeof(zob_elf_strpool)));
  if (pool == nullptr) return nullptr;
  if (!zob_hash_setup(&pool->table, pool_entry_new, sizeof(zob_elf_strpool_entry))) {
    free(pool);
    return nullptr;
  }
  pool->entries = static_cast<zob_elf_strpool_entry **>(
      zob_alloc_heap_zeroed_array(first_allocation, sizeof(zob_elf_strpool_entry *)));
  if (pool->entries == nullptr) {
    zob_hash_discard(&pool->table);
    free(pool);
    return nullptr;
  }
  pool->allocated = first_allocation;
  pool->count = 1;
  return pool;
}

void _zob_elf_strpool_destroy(zob_elf_strpool *pool) {
  if (pool == nullptr) return;
  zob_hash_discard(&pool->table);
  free(pool->entries);
  free(pool);
}

uint64_t _zob_elf_strpool_intern(zob_elf_strpool *pool, const char *text, bool copy) {
  if (*text == '\0') return 0;
  // A string added after layout would have no offset and would overrun the
  // table's laid-out size.
  if (laid_out(pool)) {
    _zob_assert_fail(here, 154);
    return ZOB_ELF_STRPOOL_FAILED;
  }
  auto *entry = reinterpret_cast<zob_elf_strpool_entry *>(
      zob_hash_find(&pool->table, text, true, copy));
  if (entry == nullptr) return ZOB_ELF_STRPOOL_FAILED;
  if (entry->length == 0) {
    size_t length = strlen(entry->root.string);
    if (length >= INT32_MAX) {
      _zob_assert_fail(here, 166);
      return ZOB_ELF_STRPOOL_FAILED;
    }
    if (pool->count == pool->allocated && !grow_index_array(pool)) return ZOB_ELF_STRPOOL_FAILED;
    entry->length = static_cast<int32_t>(length + 1);
    entry->place.index = pool->count;
    pool->entries[pool->count++] = entry;
  }
  entry->holds++;
  return entry->place.index;
}

void _zob_elf_strpool_hold(zob_elf_strpool *pool, uint64_t index) {
  if (index == 0 || index == ZOB_ELF_STRPOOL_FAILED) return;
  if (laid_out(pool)) _zob_assert_fail(here, 188);
  zob_elf_strpool_entry *entry = entry_at(pool, index, 189);
  if (entry != nullptr) entry->holds++;
}

void _zob_elf_strpool_release(zob_elf_strpool *pool, uint64_t index) {
  if (index == 0 || index == ZOB_ELF_STRPOOL_FAILED) return;
  if (laid_out(pool)) _zob_assert_fail(here, 198);
  zob_elf_strpool_entry *entry = entry_at(pool, index, 199);
  if (entry == nullptr) return;
  if (entry->holds == 0) {
    _zob_assert_fail(here, 200);
    return;
  }
  entry->holds--;
}

uint32_t _zob_elf_strpool_hold_count(zob_elf_strpool *pool, uint64_t index) {
  if (index == 0 || index >= pool->count) return 0;
  return pool->entries[index]->holds;
}

void _zob_elf_strpool_drop_all_holds(zob_elf_strpool *pool) {
  for (uint64_t i = 1; i < pool->count; i++) pool->entries[i]->holds = 0;
}

void _zob_elf_strpool_truncate(zob_elf_strpool *pool, uint64_t count) {
  if (laid_out(pool)) _zob_assert_fail(here, 226);
  if (count > pool->count) {
    _zob_assert_fail(here, 227);
    return;
  }
  // Index 0 has no entry and is never given back.
  if (count == 0) count = 1;
  for (uint64_t i = count; i < pool->count; i++) {
    // The entry stays in the hash table; interning its text again gives it
    // a new index.
    pool->entries[i]->length = 0;
    pool->entries[i]->holds = 0;
    pool->entries[i] = nullptr;
  }
  pool->count = count;
}

uint64_t _zob_elf_strpool_byte_size(const zob_elf_strpool *pool) {
  return laid_out(pool) ? pool->size : pool->count;
}

int _zob_elf_reversed_text_compare(const void *a, const void *b) {
  const auto *x = *static_cast<const zob_elf_strpool_entry *const *>(a);
  const auto *y = *static_cast<const zob_elf_strpool_entry *const *>(b);
  int32_t x_length = x->length, y_length = y->length;
  const auto *s = reinterpret_cast<const unsigned char *>(x->root.string) + x_length;
  const auto *t = reinterpret_cast<const unsigned char *>(y->root.string) + y_length;
  for (int32_t n = x_length < y_length ? x_length : y_length; n > 0; n--) {
    int difference = *--s - *--t;
    if (difference != 0) return difference;
  }
  return x_length < y_length ? -1 : x_length > y_length ? 1 : 0;
}

void _zob_elf_strpool_layout(zob_elf_strpool *pool) {
  if (laid_out(pool)) return;
  uint64_t held = 0;
  for (uint64_t i = 1; i < pool->count; i++)
    if (pool->entries[i]->holds != 0) held++;

  zob_elf_strpool_entry **sorted = nullptr;
  if (held != 0) {
    sorted = static_cast<zob_elf_strpool_entry **>(
        zob_alloc_heap_array(held, sizeof(zob_elf_strpool_entry *)));
  }
  // Without the sort array no tails are shared and lengths keep their NUL.
  uint64_t n = 0;
  for (uint64_t i = 1; i < pool->count; i++) {
    zob_elf_strpool_entry *e = pool->entries[i];
    if (e->holds == 0) {
      e->length = 0;
    } else if (sorted != nullptr) {
      e->length--;
      sorted[n++] = e;
    }
  }
  if (sorted != nullptr) {
    qsort(sorted, n, sizeof *sorted, _zob_elf_reversed_text_compare);
    share_tails(sorted, n);
    free(sorted);
  }

  uint64_t offset = 1;
  for (uint64_t i = 1; i < pool->count; i++) {
    zob_elf_strpool_entry *e = pool->entries[i];
    if (e->holds != 0 && e->length > 0) {
      e->place.offset = offset;
      offset += static_cast<uint64_t>(e->length);
    }
  }
  pool->size = offset;
  for (uint64_t i = 1; i < pool->count; i++) {
    zob_elf_strpool_entry *e = pool->entries[i];
    if (e->holds != 0 && e->length < 0) {
      const zob_elf_strpool_entry *owner = e->place.owner;
      e->place.offset = owner->place.offset + static_cast<uint64_t>(owner->length) -
                        static_cast<uint64_t>(-static_cast<int64_t>(e->length));
    }
  }
}

uint64_t _zob_elf_strpool_offset_of(zob_elf_strpool *pool, uint64_t index) {
  if (index == 0) return 0;
  zob_elf_strpool_entry *entry = entry_at(pool, index, 252);
  if (entry == nullptr) return 0;
  if (!laid_out(pool)) _zob_assert_fail(here, 253);
  if (entry->holds == 0)
    _zob_assert_fail(here, 255);
  else
    entry->holds--;
  return entry->place.offset;
}

bool _zob_elf_strpool_write(zob *z, zob_elf_strpool *pool) {
  if (zob_write("", 1, z) != 1) return false;
  uint64_t written = 1;
  for (uint64_t i = 1; i < pool->count; i++) {
    const zob_elf_strpool_entry *e = pool->entries[i];
    if (e->holds != 0) _zob_assert_fail(here, 273);
    if (e->length <= 0) continue;
    if (zob_write(e->root.string, e->length, z) != e->length) return false;
    written += static_cast<uint64_t>(e->length);
  }
  if (written != pool->size) _zob_assert_fail(here, 285);
  return true;
}
