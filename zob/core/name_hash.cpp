// The library's text-keyed hash table: chains of caller-defined entries in
// one arena, grown to the next prime when three quarters full.
#include <cstring>

#include "utility/arena.h"
#include "zob/core/zob_internal.h"

// Stores caller-made entries in chained buckets keyed by a text's 64-bit hash. zob_hash_find
// computes the hash, searches one chain and, on a miss with create set, passes text and hash to
// zob_hash_add_entry, which has the table's newfunc make the entry and links it at the chain's
// head. Buckets and copied keys live in the table's arena, so zob_hash_discard releases them
// together. A setup function must run first. The frozen flag holds back growth during a walk and
// after a failed grow.
uint32_t zob_hash_default_size = 4051;

namespace {

// Must stay ascending, because grow takes the first prime above the current size: the default 4051
// goes to 4093.
constexpr uint32_t growth_primes[] = {
    31,        61,        127,       251,       509,        1021,       2039,
    4093,      8191,      16381,     32749,     65521,      131071,     262139,
    524287,    1048573,   2097143,   4194301,   8388593,    16777213,   33554393,
    67108859,  134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u,
};

constexpr uint32_t default_size_choices[] = {
    31, 61, 127, 251, 509, 1021, 2039, 4091, 8191, 16381, 32749, 65537,
};

constexpr uint32_t HEAD_SIZE = sizeof(zob_name_hash_entry);
static_assert(HEAD_SIZE == 24);

// Moves every chain into a table of the next prime size; freezes the table
// when that cannot be done.
void grow(zob_name_hash *table) {
  uint32_t new_size = 0;
  for (uint32_t prime : growth_primes) {
    if (prime > table->size) {
      new_size = prime;
      break;
    }
  }
  if (new_size == 0) {
    table->frozen = true;
    return;
  }
  uint64_t bytes = uint64_t{new_size} * sizeof(zob_name_hash_entry *);
  auto **buckets = static_cast<zob_name_hash_entry **>(arena_alloc(table->memory, bytes));
  if (buckets == nullptr) {
    // Failure here costs only speed: the old buckets still hold every entry, and frozen keeps
    // zob_hash_add_entry from trying again at each insertion.
    table->frozen = true;
    return;
  }
  memset(buckets, 0, bytes);
  for (uint32_t i = 0; i < table->size; i++) {
    while (table->table[i] != nullptr) {
      // Entries of one hash (duplicates) move together, in their order.
      zob_name_hash_entry *first = table->table[i];
      // Head insertion one entry at a time would reverse a run of equal hashes, and lookups would
      // then meet a different duplicate first. The run is therefore cut out and relinked whole.
      zob_name_hash_entry *last = first;
      while (last->next != nullptr && last->next->hash == first->hash) last = last->next;
      table->table[i] = last->next;
      uint32_t index = static_cast<uint32_t>(first->hash % new_size);
      last->next = buckets[index];
      buckets[index] = first;
    }
  }
  table->table = buckets;
  table->size = new_size;
}

}  // namespace

// Mixes in each byte, then the length. For "a", 97 + (97 << 17) is 0xC20061 and folds to 0xF28079;
// adding 0x20001 for length 1 and folding again gives 0xC9A064.
uint64_t zob_hash_string(const char *string) {
  uint64_t hash = 0;
  const auto *s = reinterpret_cast<const unsigned char *>(string);
  uint64_t n = 0;
  for (; s[n] != 0; n++) {
    uint64_t c = s[n];
    hash += c + (c << 17);
    hash ^= hash >> 2;
  }
  uint32_t len = static_cast<uint32_t>(n);
  // The length term is computed in 32 bits and wraps from 32768 characters on; widening it would
  // change the hashes of such strings.
  hash += static_cast<uint32_t>(len + (len << 17));
  hash ^= hash >> 2;
  return hash;
}

bool zob_hash_setup_sized(zob_name_hash *table, zob_hash_entry_maker newfunc, uint32_t entsize,
                          uint32_t size) {
  table->memory = arena_create();
  if (table->memory == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  uint64_t bytes = uint64_t{size} * sizeof(zob_name_hash_entry *);
  table->table = static_cast<zob_name_hash_entry **>(arena_alloc(table->memory, bytes));
  if (table->table == nullptr) {
    arena_free(table->memory);
    // A null arena marks the table as not set up; zob_hash_add_entry and zob_hash_discard both
    // test for it.
    table->memory = nullptr;
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  if (bytes != 0) memset(table->table, 0, bytes);
  table->size = size;
  table->newfunc = newfunc;
  table->entsize = entsize;
  table->count = 0;
  table->frozen = false;
  return true;
}

bool zob_hash_setup(zob_name_hash *table, zob_hash_entry_maker newfunc, uint32_t entsize) {
  return zob_hash_setup_sized(table, newfunc, entsize, zob_hash_default_size);
}

void zob_hash_discard(zob_name_hash *table) {
  if (table->memory != nullptr) arena_free(table->memory);
  table->memory = nullptr;
  table->table = nullptr;
  table->size = 0;
  table->count = 0;
}

// Picks the smallest listed size not below the request, or 65537: 1000 gives 1021 and 40000 gives
// 65537. Tables already set up keep their size.
uint32_t zob_hash_pick_default_size(uint64_t request) {
  uint32_t chosen = 65537;
  for (size_t i = 0; i + 1 < sizeof default_size_choices / sizeof default_size_choices[0]; i++) {
    if (default_size_choices[i] >= request) {
      chosen = default_size_choices[i];
      break;
    }
  }
  zob_hash_default_size = chosen;
  return chosen;
}

// Without copy the table keeps the caller's pointer, so that text must outlive the entry. With
// create set, null means that making the entry or copying its key failed.
zob_name_hash_entry *zob_hash_find(zob_name_hash *table, const char *string, bool create,
                                   bool copy) {
  uint64_t hash = zob_hash_string(string);
  if (table->size != 0 && table->table != nullptr) {
    for (zob_name_hash_entry *e = table->table[hash % table->size]; e != nullptr; e = e->next)
      if (e->hash == hash && strcmp(e->string, string) == 0) return e;
  }
  if (!create) return nullptr;
  if (copy) {
    size_t length = strlen(string) + 1;
    auto *text = static_cast<char *>(zob_hash_alloc_mem(table, length));
    if (text == nullptr) return nullptr;
    memcpy(text, string, length);
    string = text;
  }
  return zob_hash_add_entry(table, string, hash);
}

// Does not look for an existing entry: a second one with the same text goes in front and hides the
// older from zob_hash_find.
zob_name_hash_entry *zob_hash_add_entry(zob_name_hash *table, const char *string, uint64_t hash) {
  if (table->memory == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  zob_name_hash_entry *entry = table->newfunc(nullptr, table, string);
  if (entry == nullptr) return nullptr;
  entry->string = string;
  entry->hash = hash;
  if (table->size == 0) {
    // A table made without buckets cannot hold entries; it grows first.
    grow(table);
    if (table->size == 0) return nullptr;
  }
  uint32_t index = static_cast<uint32_t>(hash % table->size);
  entry->next = table->table[index];
  table->table[index] = entry;
  table->count++;
  // The product needs 64 bits, as three times a large size overflows 32. With 31 buckets the limit
  // is 93 / 4 = 23, so the 24th entry triggers growth.
  if (!table->frozen && table->count > table->size * uint64_t{3} / 4) grow(table);
  return entry;
}

namespace {

// The link that points at `entry` in its chain, or null.
zob_name_hash_entry **chain_link_of(zob_name_hash *table, zob_name_hash_entry *entry) {
  if (table->size == 0) return nullptr;
  zob_name_hash_entry **link = &table->table[entry->hash % table->size];
  while (*link != nullptr && *link != entry) link = &(*link)->next;
  return *link == entry ? link : nullptr;
}

}  // namespace

void zob_hash_rename(zob_name_hash *table, const char *string, zob_name_hash_entry *entry) {
  // The link is found through the entry's old hash, so this must come before the hash is
  // overwritten.
  zob_name_hash_entry **link = chain_link_of(table, entry);
  if (link == nullptr) _zob_internal_abort("zob/hash", 579, "zob_hash_rename");
  *link = entry->next;
  entry->string = string;
  entry->hash = zob_hash_string(string);
  uint32_t index = static_cast<uint32_t>(entry->hash % table->size);
  entry->next = table->table[index];
  table->table[index] = entry;
}

// Swaps one link and nothing else: the caller must already have given new_entry the next, string
// and hash that suit this place in the chain.
void zob_hash_replace(zob_name_hash *table, zob_name_hash_entry *old_entry,
                      zob_name_hash_entry *new_entry) {
  zob_name_hash_entry **link = chain_link_of(table, old_entry);
  if (link == nullptr) _zob_internal_abort("zob/hash", 611, "zob_hash_replace");
  *link = new_entry;
}

void *zob_hash_alloc_mem(zob_name_hash *table, uint64_t size) {
  // Sizes are 32-bit counts: a larger request must fail, not wrap.
  void *block = size <= UINT32_MAX && table->memory != nullptr
                    ? arena_alloc(table->memory, static_cast<size_t>(size))
                    : nullptr;
  if (block == nullptr && size != 0) zob_set_error(zob_err_out_of_memory);
  return block;
}

namespace {

constexpr uint32_t walk_lookahead = 24;

void prefetch_entry(const zob_name_hash_entry *e) {
  if (e == nullptr) return;
  __builtin_prefetch(e);
  __builtin_prefetch(reinterpret_cast<const char *>(e) + 64);
}

// The heads of the buckets two steps ahead, and the second entries of the
// buckets one step ahead, whose heads the step before brought in.
void prefetch_ahead(const zob_name_hash *table, uint32_t i) {
  if (i + 2 * walk_lookahead < table->size) prefetch_entry(table->table[i + 2 * walk_lookahead]);
  if (i + walk_lookahead < table->size) {
    const zob_name_hash_entry *head = table->table[i + walk_lookahead];
    if (head != nullptr) prefetch_entry(head->next);
  }
}

}  // namespace

// Growth is held back because a callback that adds entries could otherwise replace the buckets in
// mid-walk. The callback must leave the entry's next intact, since it is read after the call;
// returning false ends the walk.
void zob_hash_walk(zob_name_hash *table, bool (*func)(zob_name_hash_entry *, void *), void *arg) {
  table->frozen = true;
  for (uint32_t i = 0; i < table->size; i++) {
    // The entries lie apart in memory; a walk over a large table waits on
    // each unless the ones a few buckets ahead are already on their way.
    prefetch_ahead(table, i);
    for (zob_name_hash_entry *e = table->table[i]; e != nullptr; e = e->next) {
      if (!func(e, arg)) {
        table->frozen = false;
        return;
      }
    }
  }
  table->frozen = false;
}

// Makers of larger entries allocate their own block and pass it in, as
// _zob_section_table_new_entry does; only a null entry gets a bare head here. The key and link are
// filled in later by zob_hash_add_entry.
zob_name_hash_entry *zob_hash_base_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                         const char *) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, HEAD_SIZE));
    if (entry == nullptr) return nullptr;
  }
  return entry;
}
