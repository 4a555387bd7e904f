/*
 * Interns identifiers in an open-addressing hash table, so that equal spellings share one node. A
 * lookup hashes the text, probes the slots with an odd step and, unless it is only searching,
 * stores a new node in the first reusable slot. The slot count must stay a power of two, and at
 * three quarters full the array doubles while the nodes stay in place. Purging leaves a deleted
 * marker instead of an empty slot, so that later probes still pass through. The counters updated
 * by lookups feed the statistics report.
 */
#include "preprocessor/ident_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preprocessor/obstack_setup.h"
#include "utility/checked_alloc.h"

// Arithmetic wraps modulo 2^32, also for characters below 113: "a" (97) contributes 4294967280,
// and adding the length gives 4294967281. Nodes store this value, so hashes passed to
// ident_lookup_hashed must be computed the same way.
uint32_t ident_hash(const unsigned char *text, std::size_t length) {
  uint32_t h = 0;
  for (std::size_t i = 0; i < length; ++i) h = h * 67 + (text[i] - 113u);
  return h + static_cast<uint32_t>(length);
}

// A bare table keeps its nodes in its own pool (byte-aligned, so aligned here), which purging cannot leak.
static cpp_ident *plain_node_alloc(ident_table *table) {
  constexpr std::size_t align = alignof(cpp_ident);
  // The extra align - 1 bytes leave room to round the address up. With an alignment of 8, an
  // address ending in 3 moves up by 5 and an aligned one by 0.
  auto *raw = static_cast<unsigned char *>(cpp_obstack_alloc(&table->strings, sizeof(cpp_ident) + align - 1));
  auto address = reinterpret_cast<std::uintptr_t>(raw);
  auto *node = reinterpret_cast<cpp_ident *>(raw + ((align - address % align) % align));
  std::memset(node, 0, sizeof(cpp_ident));
  return node;
}

ident_table *ident_table_create(unsigned order) {
  auto *table = static_cast<ident_table *>(calloc_or_exit(1, sizeof(ident_table)));
  cpp_obstack_init(&table->strings);
  // A power of two, so that a mask can replace the modulo; order 4 gives 16 slots.
  table->slot_count = 1u << order;
  table->slots = static_cast<cpp_ident **>(calloc_or_exit(table->slot_count, sizeof(cpp_ident *)));
  table->owns_slots = true;
  table->node_alloc_hook = plain_node_alloc;
  return table;
}

static bool is_live(const cpp_ident *node) { return node != nullptr && node != ident_deleted_slot; }

void ident_table_destroy(ident_table *table) {
  if (table == nullptr) return;
  // Freeing to null releases the whole pool, including nodes and texts kept there, so pointers to
  // those end with the table.
  obstack_free(&table->strings, nullptr);
  if (table->owns_slots) free(table->slots);
  free(table);
}

cpp_ident *ident_lookup(ident_table *table, const unsigned char *text, std::size_t length, int mode) {
  return ident_lookup_hashed(table, text, length, ident_hash(text, length), mode);
}

static bool node_matches(const cpp_ident *node, const unsigned char *text, std::size_t length, uint32_t hash) {
  // The length is compared before memcmp, so no more bytes are read than the node's text has.
  return node->hash == hash && node->length == length && std::memcmp(node->text, text, length) == 0;
}

// An odd step shares no factor with a power-of-two table, so probing visits every slot before
// repeating. Insertion and lookup must both use it, or stored nodes could not be found again.
static uint32_t probe_step(uint32_t hash, uint32_t mask) { return ((hash * 17) & mask) | 1; }

static void grow_table(ident_table *table) {
  uint32_t new_count = table->slot_count * 2;
  uint32_t mask = new_count - 1;
  auto *slots = static_cast<cpp_ident **>(calloc_or_exit(new_count, sizeof(cpp_ident *)));
  for (uint32_t i = 0; i < table->slot_count; ++i) {
    cpp_ident *node = table->slots[i];
    // Deleted markers are dropped here, since the rebuilt probe chains do not need them.
    if (!is_live(node)) continue;
    uint32_t at = node->hash & mask;
    uint32_t step = probe_step(node->hash, mask);
    while (slots[at] != nullptr) at = (at + step) & mask;
    slots[at] = node;
  }
  if (table->owns_slots) free(table->slots);
  table->slots = slots;
  table->slot_count = new_count;
  table->owns_slots = true;
}

static const unsigned char *copy_text(ident_table *table, const unsigned char *text, std::size_t length) {
  unsigned char *copy;
  if (table->new_text != nullptr)
    copy = static_cast<unsigned char *>(table->new_text(length + 1));
  else
    copy = static_cast<unsigned char *>(cpp_obstack_alloc(&table->strings, length + 1));
  std::memcpy(copy, text, length);
  // The terminator is not counted in the node's length.
  copy[length] = 0;
  return copy;
}

cpp_ident *ident_lookup_hashed(ident_table *table, const unsigned char *text, std::size_t length, uint32_t hash,
                               int mode) {
  table->searches += 1;
  uint32_t mask = table->slot_count - 1;
  uint32_t at = hash & mask;
  constexpr uint32_t none = UINT32_MAX;
  uint32_t first_deleted = none;
  cpp_ident *node = table->slots[at];
  if (node != nullptr) {
    if (node == ident_deleted_slot)
      first_deleted = at;
    else if (node_matches(node, text, length, hash))
      return node;
    uint32_t step = probe_step(hash, mask);
    for (;;) {
      table->collisions += 1;
      at = (at + step) & mask;
      node = table->slots[at];
      if (node == nullptr) break;
      if (node == ident_deleted_slot) {
        // A marker cannot end the search, because the wanted node may lie further along. The first
        // one is remembered so that a new node can reuse it.
        if (first_deleted == none) first_deleted = at;
      } else if (node_matches(node, text, length, hash)) {
        return node;
      }
    }
  }
  if (mode == ident_find) return nullptr;
  if (first_deleted != none) at = first_deleted;
  node = table->node_alloc_hook(table);
  node->length = static_cast<uint32_t>(length);
  node->hash = hash;
  node->text = copy_text(table, text, length);
  table->slots[at] = node;
  table->element_count += 1;
  // Tested in 64 bits so the products cannot overflow. With 16 slots the 12th element triggers
  // growth, as 48 >= 48. Purging does not lower the count, so markers also weigh towards growth,
  // which keeps empty slots for probes to end on.
  if (uint64_t{table->element_count} * 4 >= uint64_t{table->slot_count} * 3) grow_table(table);
  return node;
}

// Stops as soon as the callback returns zero. The callback must not insert, since growth would
// reorder the slots under the index.
void ident_table_walk(ident_table *table, ident_callback callback, void *data) {
  for (uint32_t i = 0; i < table->slot_count; ++i) {
    cpp_ident *node = table->slots[i];
    if (is_live(node) && callback(table->owner, node, data) == 0) return;
  }
}

// Here a nonzero result removes the node, unlike in ident_table_walk, where it means continue. The
// node's memory is not released.
void ident_table_purge(ident_table *table, ident_callback callback, void *data) {
  for (uint32_t i = 0; i < table->slot_count; ++i) {
    cpp_ident *node = table->slots[i];
    if (is_live(node) && callback(table->owner, node, data) != 0) table->slots[i] = ident_deleted_slot;
  }
}

// Replaces the slot array, freeing the old one if it was owned. The new count must be a power of
// two, and the nodes must sit where probe_step would find them.
void ident_table_load(ident_table *table, cpp_ident **slots, uint32_t slot_count, uint32_t element_count, bool owns) {
  if (table->owns_slots) free(table->slots);
  table->slots = slots;
  table->slot_count = slot_count;
  table->element_count = element_count;
  table->owns_slots = owns;
}

// Rounds down and changes unit at ten: 10239 stays as it is, and 10240 becomes 10k.
ident_scaled ident_scale(std::size_t value) {
  if (value < 10240) return {static_cast<unsigned long>(value), ' '};
  if (value < 10 * (std::size_t{1} << 20)) return {static_cast<unsigned long>(value / 1024), 'k'};
  return {static_cast<unsigned long>(value >> 20), 'M'};
}

static double ratio(double numerator, double denominator) { return denominator == 0 ? 0.0 : numerator / denominator; }

// The square root by Newton's iteration; stopping on the step's size, since the first step from v < 1 is negative.
static double newton_root(double variance) {
  double x = variance;
  for (;;) {
    // The variance must not be zero, which length_deviation ensures. For 0.25 the first step is
    // -0.375, moving x to 0.625 on the way to 0.5.
    double step = (x * x - variance) / (2 * x);
    x -= step;
    if (step <= 0.0001 && step >= -0.0001) return x;
  }
}

// Integer sums keep equal lengths at a variance of exactly zero.
static double length_deviation(uint64_t total, uint64_t squares, uint64_t count) {
  if (count == 0) return 0.0;
  // This is the variance times count squared. Lengths 3 and 5 give 34 * 2 - 8 * 8 = 4, and
  // dividing by 4 makes the variance 1.
  __int128 numerator = static_cast<__int128>(squares) * count - static_cast<__int128>(total) * total;
  // Cannot be negative while count is at least the number of lengths summed, so this catches an
  // element count that is too low.
  if (numerator < 0) abort();
  if (numerator == 0) return 0.0;
  double variance = static_cast<double>(numerator) / (static_cast<double>(count) * static_cast<double>(count));
  return newton_root(variance);
}

void ident_table_report(ident_table *table) {
  uint64_t live = 0, deleted = 0, total = 0, squares = 0, longest = 0;
  for (uint32_t i = 0; i < table->slot_count; ++i) {
    cpp_ident *node = table->slots[i];
    if (node == ident_deleted_slot) {
      ++deleted;
    } else if (node != nullptr) {
      ++live;
      total += node->length;
      squares += uint64_t{node->length} * node->length;
      if (node->length > longest) longest = node->length;
    }
  }
  std::size_t pool_bytes = obstack_memory_used(&table->strings);
  ident_scaled bytes = ident_scale(total);
  // Texts obtained through new_text lie outside the pool, so the total can exceed the pool's size;
  // the test keeps the unsigned difference from wrapping.
  ident_scaled overhead = ident_scale(pool_bytes > total ? pool_bytes - total : 0);
  ident_scaled table_bytes = ident_scale(std::size_t{table->slot_count} * 8);
  std::fprintf(stderr, "\nString pool\nentries\t\t%lu\n", static_cast<unsigned long>(table->element_count));
  std::fprintf(stderr, "identifiers\t%lu (%.2f%%)\n", static_cast<unsigned long>(live),
               ratio(static_cast<double>(live) * 100, table->element_count));
  std::fprintf(stderr, "slots\t\t%lu\n", static_cast<unsigned long>(table->slot_count));
  std::fprintf(stderr, "deleted\t\t%lu\n", static_cast<unsigned long>(deleted));
  std::fprintf(stderr, "bytes\t\t%lu%c (%lu%c overhead)\n", bytes.value, bytes.unit, overhead.value, overhead.unit);
  std::fprintf(stderr, "table size\t%lu%c\n", table_bytes.value, table_bytes.unit);
  std::fprintf(stderr, "coll/search\t%.4f\n", ratio(table->collisions, table->searches));
  std::fprintf(stderr, "ins/search\t%.4f\n", ratio(table->element_count, table->searches));
  std::fprintf(stderr, "avg. entry\t%.2f bytes (+/- %.2f)\n", ratio(static_cast<double>(total), table->element_count),
               length_deviation(total, squares, table->element_count));
  std::fprintf(stderr, "longest entry\t%lu\n", static_cast<unsigned long>(longest));
}
