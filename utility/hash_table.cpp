/*
 * Stores entry pointers in a prime-sized slot array and finds them by stepping from a hash-derived
 * index until the entry or an empty slot turns up. The key-based calls hash the key and hand over
 * to the hashed forms, and removal reuses the slot search that adding uses. A removed entry leaves
 * a marker so that later probes carry on past it, and markers count as used slots until a rehash
 * drops them. Adding rehashes once three quarters of the slots are used, which keeps an empty slot
 * in the array to end a probe. A rehash or a clear can replace the array, so slot pointers must
 * not be kept across them.
 */
#include "utility/hash_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"

// Rows must stay in ascending prime order because hash_table_prime_index searches them by halving.
// The one shift in a row serves both the prime and the prime minus 2, so both multipliers depend
// on it and no field can be changed alone.
const hash_table_prime hash_table_primes[HASH_TABLE_PRIME_COUNT] = {
    {7u, 0x24924925u, 0x9999999bu, 2u},
    {13u, 0x3b13b13cu, 0x745d1747u, 3u},
    {31u, 0x08421085u, 0x1a7b9612u, 4u},
    {61u, 0x0c9714fcu, 0x15b1e5f8u, 5u},
    {127u, 0x02040811u, 0x0624dd30u, 6u},
    {251u, 0x05197f7eu, 0x073260a5u, 7u},
    {509u, 0x01824366u, 0x02864fc8u, 8u},
    {1021u, 0x00c0906du, 0x014191f7u, 9u},
    {2039u, 0x0121456fu, 0x0161e69eu, 10u},
    {4093u, 0x00300902u, 0x00501908u, 11u},
    {8191u, 0x00080041u, 0x00180241u, 12u},
    {16381u, 0x000c0091u, 0x00140191u, 13u},
    {32749u, 0x002605a5u, 0x002a06e6u, 14u},
    {65521u, 0x000f00e2u, 0x00110122u, 15u},
    {131071u, 0x00008001u, 0x00018003u, 16u},
    {262139u, 0x00014002u, 0x0001c004u, 17u},
    {524287u, 0x00002001u, 0x00006001u, 18u},
    {1048573u, 0x00003001u, 0x00005001u, 19u},
    {2097143u, 0x00004801u, 0x00005801u, 20u},
    {4194301u, 0x00000c01u, 0x00001401u, 21u},
    {8388593u, 0x00001e01u, 0x00002201u, 22u},
    {16777213u, 0x00000301u, 0x00000501u, 23u},
    {33554393u, 0x00001381u, 0x00001481u, 24u},
    {67108859u, 0x00000141u, 0x000001c1u, 25u},
    {134217689u, 0x000004e1u, 0x00000521u, 26u},
    {268435399u, 0x00000391u, 0x000003b1u, 27u},
    {536870909u, 0x00000019u, 0x00000029u, 28u},
    {1073741789u, 0x0000008du, 0x00000095u, 29u},
    {2147483647u, 0x00000003u, 0x00000007u, 30u},
    {4294967291u, 0x00000006u, 0x00000008u, 31u},
};

namespace {

// Above this many slots a cleared table gets a fresh small array instead of
// having a large one wiped.
constexpr std::size_t HASH_CLEAR_KEEP_LIMIT = 1024 * 1024 / sizeof(void *);

void *c_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void c_free(void *block) { std::free(block); }

bool is_live(const void *entry) { return entry != HASH_EMPTY_ENTRY && entry != HASH_DELETED_ENTRY; }

// Remainder of x by y through a multiply and shifts. The real multiplier is 2^32 + inv, one bit
// too wide, so x is added back as t + ((x - t) >> 1), which cannot overflow and already halves the
// sum once. For x = 100 and the row of 7: t = 14, q = (14 + 43) >> 2 = 14, and 100 - 14 * 7 = 2.
std::uint32_t reduce(std::uint32_t x, std::uint32_t y, std::uint32_t inv, std::uint32_t shift) {
  std::uint32_t t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * inv) >> 32);
  std::uint32_t q = (t + ((x - t) >> 1)) >> shift;
  return x - q * y;
}

std::uint32_t first_index(std::uint32_t hash, const hash_table_prime &p) {
  return reduce(hash, p.prime, p.inv, p.shift);
}

// The step lies between 1 and prime - 2, so it is never zero and shares no factor with the prime,
// which is what lets a probe sequence reach every slot before repeating. With 7 slots, hash 13
// starts at 6 and steps by 1 + 13 % 5 = 4: 6, 3, 0, 4, 1, 5, 2.
std::uint32_t probe_step(std::uint32_t hash, const hash_table_prime &p) {
  return 1 + reduce(hash, p.prime - 2, p.inv_m2, p.shift);
}

// The block has to come back zeroed: null marks an empty slot, and callers use the array without
// wiping it.
void **alloc_slots(hash_table *table, std::size_t count) {
  if (table->alloc_with_arg != nullptr)
    return static_cast<void **>(table->alloc_with_arg(table->alloc_arg, count, sizeof(void *)));
  return static_cast<void **>(table->alloc(count, sizeof(void *)));
}

void release(hash_table *table, void *block) {
  if (table->free != nullptr) {
    table->free(block);
  } else if (table->free_with_arg != nullptr) {
    table->free_with_arg(table->alloc_arg, block);
  }
}

// The pointers stay in their slots after del has run on them, so the array must be wiped or
// dropped before the next probe.
void delete_live_entries(hash_table *table) {
  if (table->del == nullptr) return;
  for (std::size_t i = table->size; i-- > 0;) {
    if (is_live(table->slots[i])) table->del(table->slots[i]);
  }
}

// The first empty slot of the hash's probe sequence in a fresh array.
void **empty_slot_for(hash_table *table, std::uint32_t hash) {
  // No eq call is needed, since entries moved by a rehash are already known to differ from each
  // other.
  const hash_table_prime &p = hash_table_primes[table->prime_index];
  std::uint32_t index = first_index(hash, p);
  std::uint32_t step = 0;
  for (;;) {
    void **slot = &table->slots[index];
    if (*slot == HASH_EMPTY_ENTRY) return slot;
    if (*slot == HASH_DELETED_ENTRY) std::abort();
    if (step == 0) step = probe_step(hash, p);
    index += step;
    if (index >= p.prime) index -= p.prime;
  }
}

hash_table *init_table(hash_table *table, std::uint32_t prime_index, hash_table_hash_fn hash, hash_table_eq_fn eq,
                       hash_table_del_fn del) {
  table->hash = hash;
  table->eq = eq;
  table->del = del;
  table->size = hash_table_primes[prime_index].prime;
  table->prime_index = prime_index;
  table->element_count = 0;
  table->deleted_count = 0;
  table->searches = 0;
  table->collisions = 0;
  return table;
}

}  // namespace

// The range from low up to high closes in on the first row whose prime is at least n. For example,
// n = 100 narrows to row 4 with prime 127, and n = 0 gives row 0 with prime 7.
std::uint32_t hash_table_prime_index(unsigned long n) {
  std::uint32_t low = 0, high = HASH_TABLE_PRIME_COUNT;
  while (low != high) {
    std::uint32_t mid = low + (high - low) / 2;
    if (n > hash_table_primes[mid].prime) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low >= HASH_TABLE_PRIME_COUNT) {
    std::fprintf(stderr, "Cannot find prime bigger than %lu\n", n);
    std::abort();
  }
  return low;
}

// size_hint counts slots, not entries: a hint of 100 gives 127 slots, and the table grows on the
// add that finds 96 of them used. Null is returned when either allocation yields null.
hash_table *hash_table_create_typed(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                    hash_table_del_fn del, hash_table_alloc_fn record_alloc,
                                    hash_table_alloc_fn slot_alloc, hash_table_free_fn free) {
  std::uint32_t index = hash_table_prime_index(size_hint);
  auto *table = static_cast<hash_table *>(record_alloc(1, sizeof(hash_table)));
  if (table == nullptr) return nullptr;
  // Leaves alloc_with_arg null, which sends alloc_slots to the plain allocator, and free_with_arg
  // null, so a table made without free releases nothing.
  std::memset(table, 0, sizeof *table);
  table->slots = static_cast<void **>(slot_alloc(hash_table_primes[index].prime, sizeof(void *)));
  if (table->slots == nullptr) {
    if (free != nullptr) free(table);
    return nullptr;
  }
  table->alloc = slot_alloc;
  table->free = free;
  return init_table(table, index, hash, eq, del);
}

hash_table *hash_table_create_custom(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                     hash_table_del_fn del, hash_table_alloc_fn alloc, hash_table_free_fn free) {
  return hash_table_create_typed(size_hint, hash, eq, del, alloc, alloc, free);
}

hash_table *hash_table_create(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                              hash_table_del_fn del) {
  return hash_table_create_typed(size_hint, hash, eq, del, c_calloc, c_calloc, c_free);
}

hash_table *hash_table_create_or_exit(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                      hash_table_del_fn del) {
  return hash_table_create_typed(size_hint, hash, eq, del, calloc_or_exit, calloc_or_exit, c_free);
}

hash_table *hash_table_create_with_arg(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                       hash_table_del_fn del, void *arg, hash_table_alloc_arg_fn alloc,
                                       hash_table_free_arg_fn free) {
  std::uint32_t index = hash_table_prime_index(size_hint);
  auto *table = static_cast<hash_table *>(alloc(arg, 1, sizeof(hash_table)));
  if (table == nullptr) return nullptr;
  // alloc and free stay null in this record, so later growth and release go through the callbacks
  // that take arg.
  std::memset(table, 0, sizeof *table);
  table->slots = static_cast<void **>(alloc(arg, hash_table_primes[index].prime, sizeof(void *)));
  if (table->slots == nullptr) {
    if (free != nullptr) free(arg, table);
    return nullptr;
  }
  table->alloc_arg = arg;
  table->alloc_with_arg = alloc;
  table->free_with_arg = free;
  return init_table(table, index, hash, eq, del);
}

// Entries are not rehashed here. On a filled table the new hash must give the stored entries the
// values they were placed by, or lookups will miss them.
void hash_table_set_callbacks_with_arg(hash_table *table, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                       hash_table_del_fn del, void *arg, hash_table_alloc_arg_fn alloc,
                                       hash_table_free_arg_fn free) {
  table->hash = hash;
  table->eq = eq;
  table->del = del;
  table->alloc_arg = arg;
  table->alloc_with_arg = alloc;
  table->free_with_arg = free;
}

void hash_table_delete(hash_table *table) {
  delete_live_entries(table);
  // Nothing to release with when neither release callback is set.
  release(table, table->slots);
  // The record goes last because release reads the callbacks and alloc_arg out of it.
  release(table, table);
}

void hash_table_clear(hash_table *table) {
  delete_live_entries(table);
  bool wiped = false;
  // With 8-byte pointers the limit is 131072 slots, so a table of 131071 is wiped in place and one
  // of 262139 is replaced by an array of 251, the smallest prime that holds 128.
  if (table->size > HASH_CLEAR_KEEP_LIMIT) {
    std::uint32_t index = hash_table_prime_index(128);
    void **fresh = alloc_slots(table, hash_table_primes[index].prime);
    // Without memory for a small array the large one is wiped and kept.
    if (fresh != nullptr) {
      release(table, table->slots);
      table->slots = fresh;
      table->size = hash_table_primes[index].prime;
      table->prime_index = index;
      wiped = true;
    }
  }
  if (!wiped) std::memset(table->slots, 0, table->size * sizeof(void *));
  // searches and collisions run on through a clear; only creation sets them to zero.
  table->element_count = 0;
  table->deleted_count = 0;
}

// Moves the live entries into a new array and leaves the markers behind. Slot pointers obtained
// earlier are stale afterwards, while the entries themselves are neither copied nor passed to del.
int hash_table_expand(hash_table *table) {
  std::size_t live = table->element_count - table->deleted_count;
  std::uint32_t index = table->prime_index;
  // With 127 slots, 96 live entries grow the table to 251 (192 > 127) and 6 shrink it to 13 (48 <
  // 127). With 36 live entries neither test holds, so the size stays and the rehash only clears
  // out markers.
  if (live * 2 > table->size || (live * 8 < table->size && table->size > 32)) {
    index = hash_table_prime_index(live * 2);
  }
  std::size_t new_size = hash_table_primes[index].prime;
  void **fresh = alloc_slots(table, new_size);
  if (fresh == nullptr) return 0;

  void **old = table->slots;
  std::size_t old_size = table->size;
  // empty_slot_for reads slots and prime_index from the table, so the new array must be in place
  // before the first entry moves.
  table->slots = fresh;
  table->size = new_size;
  table->prime_index = index;
  table->element_count = live;
  table->deleted_count = 0;
  for (std::size_t i = 0; i < old_size; i++) {
    // The hash callback gets a stored entry here, not a key, so it must return the same value the
    // entry was added under, including a value passed straight to hash_table_slot_hashed.
    if (is_live(old[i])) *empty_slot_for(table, table->hash(old[i])) = old[i];
  }
  release(table, old);
  return 1;
}

void *hash_table_find(hash_table *table, const void *key) {
  return hash_table_find_hashed(table, key, table->hash(key));
}

// An empty slot ends the search but a deleted marker does not, because the entry may have been
// placed further along while that slot was still occupied. The loop has no bound of its own and
// relies on the empty slot that the growth rule in hash_table_slot_hashed preserves.
void *hash_table_find_hashed(hash_table *table, const void *key, std::uint32_t hash) {
  const hash_table_prime &p = hash_table_primes[table->prime_index];
  table->searches++;
  std::uint32_t index = first_index(hash, p);
  void *entry = table->slots[index];
  if (entry == HASH_EMPTY_ENTRY) return nullptr;
  if (entry != HASH_DELETED_ENTRY && table->eq(entry, key)) return entry;

  std::uint32_t step = probe_step(hash, p);
  for (;;) {
    table->collisions++;
    index += step;
    if (index >= p.prime) index -= p.prime;
    entry = table->slots[index];
    if (entry == HASH_EMPTY_ENTRY) return nullptr;
    if (entry != HASH_DELETED_ENTRY && table->eq(entry, key)) return entry;
  }
}

void **hash_table_slot(hash_table *table, const void *key, hash_insert_mode mode) {
  return hash_table_slot_hashed(table, key, table->hash(key), mode);
}

void **hash_table_slot_hashed(hash_table *table, const void *key, std::uint32_t hash, hash_insert_mode mode) {
  // Markers count as used, so removals can bring on a rehash too, and the test comes before the
  // lookup, so the array may move even when the key is present. With 7 slots, an add at 5 used
  // passes (20 < 21) and makes 6; the next one rehashes first, so one slot stays empty.
  if (mode == HASH_ADD && table->element_count * 4 >= table->size * 3) {
    if (!hash_table_expand(table)) return nullptr;
  }
  // Looked up only now because the rehash above may have changed prime_index.
  const hash_table_prime &p = hash_table_primes[table->prime_index];
  table->searches++;
  void **first_deleted = nullptr;
  std::uint32_t index = first_index(hash, p);
  std::uint32_t step = 0;
  for (;;) {
    void **slot = &table->slots[index];
    if (*slot == HASH_EMPTY_ENTRY) {
      if (mode == HASH_FIND_ONLY) return nullptr;
      // A marker is reused only once an empty slot proves the key absent, as the key could still
      // lie beyond the marker. The slot is reset to null so that the caller sees a new one, and
      // element_count stays because it already included the marker.
      if (first_deleted != nullptr) {
        *first_deleted = HASH_EMPTY_ENTRY;
        table->deleted_count--;
        return first_deleted;
      }
      // Counted before the caller has stored its entry, so a slot left null would throw the counts
      // off.
      table->element_count++;
      return slot;
    }
    if (*slot == HASH_DELETED_ENTRY) {
      if (first_deleted == nullptr) first_deleted = slot;
    } else if (table->eq(*slot, key)) {
      return slot;
    }
    if (step == 0) step = probe_step(hash, p);
    table->collisions++;
    index += step;
    if (index >= p.prime) index -= p.prime;
  }
}

void hash_table_remove(hash_table *table, const void *key) { hash_table_remove_hashed(table, key, table->hash(key)); }

// A missing key is ignored. element_count is not lowered, since the marker still uses the slot;
// the live count drops through deleted_count.
void hash_table_remove_hashed(hash_table *table, const void *key, std::uint32_t hash) {
  void **slot = hash_table_slot_hashed(table, key, hash, HASH_FIND_ONLY);
  if (slot == nullptr) return;
  if (table->del != nullptr) table->del(*slot);
  *slot = HASH_DELETED_ENTRY;
  table->deleted_count++;
}

void hash_table_clear_slot(hash_table *table, void **slot) {
  // The range tests come first so that slot is read only when it points into the array.
  if (slot < table->slots || slot >= table->slots + table->size || !is_live(*slot)) std::abort();
  if (table->del != nullptr) table->del(*slot);
  *slot = HASH_DELETED_ENTRY;
  table->deleted_count++;
}

// The callback may clear the slot it is given, but it must not add entries: a rehash would free
// the array that slot points into and reorder what is left to visit.
void hash_table_walk_no_resize(hash_table *table, hash_table_walk_fn callback, void *data) {
  for (std::size_t i = 0; i < table->size; i++) {
    if (is_live(table->slots[i]) && !callback(&table->slots[i], data)) return;
  }
}

void hash_table_walk(hash_table *table, hash_table_walk_fn callback, void *data) {
  std::size_t live = table->element_count - table->deleted_count;
  // A failed shrink leaves the old array, which the walk can use as well.
  if (live * 8 < table->size && table->size > 32) hash_table_expand(table);
  hash_table_walk_no_resize(table, callback, data);
}

std::size_t hash_table_size(const hash_table *table) { return table->size; }

std::size_t hash_table_count(const hash_table *table) { return table->element_count - table->deleted_count; }

// Average number of extra probes per search, so 10 searches with 25 extra probes give 2.5. Probes
// made while rehashing are not counted.
double hash_table_collision_rate(const hash_table *table) {
  if (table->searches == 0) return 0.0;
  return static_cast<double>(table->collisions) / table->searches;
}

namespace {

// Each step changes one word using only the other two and can be undone, so different triples stay
// different. The order and shift amounts determine the resulting hash values.
void mix(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

std::uint32_t load_le32(const unsigned char *p) {
  // The casts come before the shifts because a byte promoted to int could overflow when shifted by
  // 24.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

int hash_table_pointer_eq(const void *a, const void *b) { return a == b; }

std::uint32_t hash_table_pointer_hash(const void *p) {
  // Widened to 64 bits so that the shift by 32 is also defined where pointers have 32 bits.
  auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  std::uint32_t a = 0x9e3779b9u + static_cast<std::uint32_t>(v >> 32);
  std::uint32_t b = 0x9e3779b9u + static_cast<std::uint32_t>(v);
  std::uint32_t c = 0x42135234u;
  mix(a, b, c);
  return c;
}

// Unsigned bytes keep the result the same whether or not char is signed, and the arithmetic wraps
// modulo 2^32. "ab" goes from 97 - 113 = -16 to -16 * 67 + 98 - 113 = -1087, stored as 4294966209;
// an empty string gives 0.
std::uint32_t hash_string(const char *s) {
  std::uint32_t h = 0;
  for (const auto *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++) h = h * 67 + *p - 113;
  return h;
}

std::uint32_t mix_hash_bytes(const void *bytes, std::size_t length, std::uint32_t seed) {
  const auto *k = static_cast<const unsigned char *>(bytes);
  std::uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = seed;
  std::size_t left = length;
  // Byte-wise little-endian loads give the same words whatever the alignment.
  while (left >= 12) {
    a += load_le32(k);
    b += load_le32(k + 4);
    c += load_le32(k + 8);
    mix(a, b, c);
    k += 12;
    left -= 12;
  }
  // The full length goes in, not just the tail, which separates inputs that differ only in
  // trailing zero bytes.
  c += static_cast<std::uint32_t>(length);
  // Each case falls through to take in the bytes before it: a length of 17 leaves 5, adding k[4]
  // to b and k[3] to k[0] to a. Tail bytes skip the low byte of c, where the length was added.
  switch (left) {
    case 11: c += static_cast<std::uint32_t>(k[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<std::uint32_t>(k[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<std::uint32_t>(k[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<std::uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<std::uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<std::uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<std::uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<std::uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<std::uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  mix(a, b, c);
  return c;
}
