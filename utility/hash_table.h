// Open-addressing hash table of entry pointers: double hashing over prime
// sizes, lazy deletion markers, and caller callbacks that decide what an
// entry and a key are.  Plus the byte-string hashes that usually feed it.
#pragma once

#include <cstddef>
#include <cstdint>

using hash_table_hash_fn = std::uint32_t (*)(const void *entry_or_key);
// Non-zero when the stored entry matches the lookup key.
using hash_table_eq_fn = int (*)(const void *entry, const void *key);
using hash_table_del_fn = void (*)(void *entry);
// calloc-like: a zeroed block of count * size bytes, or null.
using hash_table_alloc_fn = void *(*)(std::size_t count, std::size_t size);
using hash_table_free_fn = void (*)(void *block);
using hash_table_alloc_arg_fn = void *(*)(void *arg, std::size_t count, std::size_t size);
using hash_table_free_arg_fn = void (*)(void *arg, void *block);
// Returns 0 to stop the walk.
using hash_table_walk_fn = int (*)(void **slot, void *data);

enum hash_insert_mode { HASH_FIND_ONLY = 0, HASH_ADD = 1 };

// Slot values other than live entries, which is why 0 and 1 can never be
// stored as entries.
inline void *const HASH_EMPTY_ENTRY = nullptr;
inline void *const HASH_DELETED_ENTRY = reinterpret_cast<void *>(1);

struct hash_table {
  hash_table_hash_fn hash;
  hash_table_eq_fn eq;
  hash_table_del_fn del;  // may be null
  void **slots;
  std::size_t size;           // a prime of hash_table_primes
  std::size_t element_count;  // non-empty slots, deleted markers included
  std::size_t deleted_count;
  std::uint32_t searches;
  std::uint32_t collisions;  // secondary probes of those searches
  hash_table_alloc_fn alloc;
  hash_table_free_fn free;
  void *alloc_arg;
  hash_table_alloc_arg_fn alloc_with_arg;
  hash_table_free_arg_fn free_with_arg;
  std::uint32_t prime_index;
};

// One row per table size: the prime and what reduces a hash modulo it (and
// modulo the prime minus 2) without a division.
struct hash_table_prime {
  std::uint32_t prime;
  std::uint32_t inv;
  std::uint32_t inv_m2;
  std::uint32_t shift;
};

inline constexpr int HASH_TABLE_PRIME_COUNT = 30;
extern const hash_table_prime hash_table_primes[HASH_TABLE_PRIME_COUNT];

// Row of the smallest prime >= n.  Above the largest prime the process
// aborts after a message.
std::uint32_t hash_table_prime_index(unsigned long n);

hash_table *hash_table_create_typed(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                    hash_table_del_fn del, hash_table_alloc_fn record_alloc,
                                    hash_table_alloc_fn slot_alloc, hash_table_free_fn free);
hash_table *hash_table_create_custom(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                     hash_table_del_fn del, hash_table_alloc_fn alloc, hash_table_free_fn free);
// With the C library's calloc and free.
hash_table *hash_table_create(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                              hash_table_del_fn del);
// With calloc_or_exit: never null.
hash_table *hash_table_create_or_exit(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                      hash_table_del_fn del);
hash_table *hash_table_create_with_arg(std::size_t size_hint, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                       hash_table_del_fn del, void *arg, hash_table_alloc_arg_fn alloc,
                                       hash_table_free_arg_fn free);
void hash_table_set_callbacks_with_arg(hash_table *table, hash_table_hash_fn hash, hash_table_eq_fn eq,
                                       hash_table_del_fn del, void *arg, hash_table_alloc_arg_fn alloc,
                                       hash_table_free_arg_fn free);

void hash_table_delete(hash_table *table);
void hash_table_clear(hash_table *table);

void *hash_table_find(hash_table *table, const void *key);
void *hash_table_find_hashed(hash_table *table, const void *key, std::uint32_t hash);

// Under HASH_ADD a missing key gives an empty slot that the caller must fill
// at once; null only when the table had to grow and could not.
void **hash_table_slot(hash_table *table, const void *key, hash_insert_mode mode);
void **hash_table_slot_hashed(hash_table *table, const void *key, std::uint32_t hash, hash_insert_mode mode);

void hash_table_remove(hash_table *table, const void *key);
void hash_table_remove_hashed(hash_table *table, const void *key, std::uint32_t hash);
// slot must hold a live entry of this table; anything else aborts.
void hash_table_clear_slot(hash_table *table, void **slot);

void hash_table_walk_no_resize(hash_table *table, hash_table_walk_fn callback, void *data);
// Shrinks a sparse table first.
void hash_table_walk(hash_table *table, hash_table_walk_fn callback, void *data);

// Rehashes into a table sized for the live entries; 0 when the new slot
// array cannot be allocated (the table is then unchanged).
int hash_table_expand(hash_table *table);

std::size_t hash_table_size(const hash_table *table);
std::size_t hash_table_count(const hash_table *table);
double hash_table_collision_rate(const hash_table *table);

int hash_table_pointer_eq(const void *a, const void *b);
std::uint32_t hash_table_pointer_hash(const void *p);

// h = h * 67 + byte - 113 over the bytes of a NUL-terminated string.
std::uint32_t hash_string(const char *s);
// The lookup2 mixing hash; chain calls by passing the previous result as seed.
std::uint32_t mix_hash_bytes(const void *bytes, std::size_t length, std::uint32_t seed);
