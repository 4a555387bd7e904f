/*
 * Checks a hash table of pointers that probes by double hashing: where entries land, when the
 * table grows, shrinks or is rehashed at the same size, and what its callbacks and allocators see.
 * Most tests hash an integer to its own value, so slots and sizes can be worked out by hand.
 * Adding takes two steps: a HASH_ADD look-up returns a slot, then the caller stores the pointer
 * there. element_count includes the markers left by removals, deleted_count counts just those
 * markers, and hash_table_count gives the difference, the live entries.
 */
#include "utility/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Entries are pointers to integers; the hash of an entry is its value, so
// the tests know where each one lands.
std::uint32_t value_hash(const void *p) { return *static_cast<const std::uint32_t *>(p); }
// Compares values, not addresses, so a look-up may pass a pointer to any equal integer.
int value_eq(const void *a, const void *b) {
  return *static_cast<const std::uint32_t *>(a) == *static_cast<const std::uint32_t *>(b);
}

// Backing store for entries. The table holds pointers into storage, which is sized once and not
// resized, so the addresses stay valid. With stride 7 the values are 3, 10, 17 and so on; in a
// seven-slot table they all start at index 3 and only the probe step separates them.
struct values {
  std::vector<std::uint32_t> storage;
  explicit values(std::size_t n, std::uint32_t stride = 7) : storage(n) {
    for (std::size_t i = 0; i < n; i++) storage[i] = static_cast<std::uint32_t>(i * stride + 3);
  }
  std::uint32_t *operator[](std::size_t i) { return &storage[i]; }
};

// Returns void because ASSERT_NE leaves the function with a plain return; it ends this helper, not
// the calling test. An equal entry already present is kept, since only an empty slot is filled.
void add(hash_table *t, std::uint32_t *entry) {
  void **slot = hash_table_slot(t, entry, HASH_ADD);
  ASSERT_NE(slot, nullptr);
  if (*slot == HASH_EMPTY_ENTRY) *slot = entry;
}

// The entry must be present: a failed look-up gives null, and the subtraction would then mean
// nothing.
std::size_t slot_of(hash_table *t, const std::uint32_t *entry) {
  return static_cast<std::size_t>(hash_table_slot(t, entry, HASH_FIND_ONLY) - t->slots);
}

// A nonzero result tells the walk to go on.
int count_walk(void **, void *data) {
  ++*static_cast<int *>(data);
  return 1;
}

// Deletes the table when the scope ends, also when a failed ASSERT leaves the test early.
struct table_holder {
  hash_table *t;
  explicit table_holder(std::size_t hint) : t(hash_table_create(hint, value_hash, value_eq, nullptr)) {}
  ~table_holder() { hash_table_delete(t); }
};

// The stored multipliers must give the true remainders for every hash.
TEST(HashTable, PrimeRowsReduceExactly) {
  for (int row = 0; row < HASH_TABLE_PRIME_COUNT; row++) {
    const hash_table_prime &r = hash_table_primes[row];
    std::uint32_t p = r.prime;
    // The bound is computed in 64 bits because row 29 compares its prime with 2^32. Row 0 has
    // prime 7, below 8, and shift 2.
    EXPECT_LT(static_cast<std::uint64_t>(p), std::uint64_t{1} << (row + 3)) << row;
    EXPECT_EQ(r.shift, static_cast<std::uint32_t>(row + 2)) << row;
    // Values on both sides of a multiple of p and at the ends of the 32-bit range, where a
    // quotient off by one would show. For the largest prime 2 * p - 1 wraps, which just gives
    // another test value.
    std::vector<std::uint32_t> xs = {0, 1, 2, p - 2, p - 1, p, p + 1, 2 * p - 1, 0x7fffffffu, 0xfffffffeu, 0xffffffffu};
    std::uint32_t x = 12345;
    // A fixed linear sequence that wraps modulo 2^32, so every run tests the same values.
    for (int i = 0; i < 2000; i++) xs.push_back(x = x * 1103515245u + 12345u);
    for (std::uint32_t v : xs) {
      std::uint32_t t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) * r.inv) >> 32);
      // t is the high half of v * inv and cannot exceed v, so t + ((v - t) >> 1) is the average of
      // v and t without needing a 33rd bit. With the halving, row 0 divides v + t by 8 in all to
      // get the quotient.
      ASSERT_EQ(v - ((t + ((v - t) >> 1)) >> r.shift) * p, v % p) << "row " << row << " x " << v;
      t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) * r.inv_m2) >> 32);
      // The divisor p - 2 has its own multiplier but shares the shift.
      ASSERT_EQ(v - ((t + ((v - t) >> 1)) >> r.shift) * (p - 2), v % (p - 2)) << "row " << row << " x " << v;
    }
  }
}

// Entries that carry the hash they are to be given.
struct hashed_entry {
  std::uint32_t hash;
  int id;
};
std::uint32_t carried_hash(const void *p) { return static_cast<const hashed_entry *>(p)->hash; }
// Compares addresses, so two entries with the same hash and different ids stay distinct and must
// collide.
int same_entry(const void *a, const void *b) { return a == b; }

// A lone entry lands at hash mod p; one colliding with it one step further,
// the step being 1 + hash mod (p - 2).
TEST(HashTable, ProbeSequence) {
  for (std::uint32_t row = 0; row <= 12; row++) {
    std::uint32_t p = hash_table_primes[row].prime;
    for (std::uint32_t x : {0u, 1u, p - 1, p + 5, 0x9e3779b9u, 0xffffffffu}) {
      hash_table *t = hash_table_create(p, carried_hash, same_entry, nullptr);
      // A hint that is itself a prime of the table gives exactly that size, which the index
      // arithmetic below relies on.
      ASSERT_EQ(hash_table_size(t), p);
      hashed_entry a{x, 1}, b{x, 2};
      *hash_table_slot(t, &a, HASH_ADD) = &a;
      *hash_table_slot(t, &b, HASH_ADD) = &b;
      std::uint64_t first = x % p;
      // The step lies between 1 and p - 2, so the second index always differs from the first. For
      // p = 7 and x = 6 the first index is 6, the step 1 + 6 % 5 = 2, and the second index (6 + 2)
      // % 7 = 1.
      std::uint64_t second = (first + 1 + x % (p - 2)) % p;
      EXPECT_EQ(t->slots[first], &a) << p << " " << x;
      EXPECT_EQ(t->slots[second], &b) << p << " " << x;
      hash_table_delete(t);
    }
  }
}

// The worked numbers, one row each.
TEST(HashTable, WorkedNumbers) {
  struct row {
    const char *what;
    std::size_t hint;
    std::size_t adds;     // entries added first
    std::size_t removes;  // of those, removed from the front
    std::size_t more_adds;
    bool walk;
    std::size_t size, element_count, deleted_count;
    std::uint32_t stride = 7;  // between entry values, which are their hashes
  };
  // Sizes come from the prime rows, so hint 16 gives 31 and not 17. In the marker rows, 46 adds
  // less 36 removals leave 10 live entries but 46 used slots of 61; one more add rehashes at the
  // same size, dropping the markers and leaving 11. With stride 31 the values 3, 34, 65 and 96 all
  // start at index 3, so 96 takes the marker that 3 left there.
  const row rows[] = {
      {"hint 0", 0, 0, 0, 0, false, 7, 0, 0},
      {"hint 16", 16, 0, 0, 0, false, 31, 0, 0},
      {"hint 128", 128, 0, 0, 0, false, 251, 0, 0},
      {"six adds fit seven slots", 0, 6, 0, 0, false, 7, 6, 0},
      {"seventh add grows to 13", 0, 7, 0, 0, false, 13, 7, 0},
      {"many markers rehash in place", 61, 46, 36, 1, false, 61, 11, 0},
      {"markers are counted until then", 61, 46, 36, 0, false, 61, 46, 36},
      {"walk shrinks 1021 to 251", 1021, 100, 0, 0, true, 251, 100, 0},
      {"walk keeps 31 slots", 16, 1, 0, 0, true, 31, 1, 0},
      {"walk purges markers when shrinking", 1021, 300, 250, 0, true, 127, 50, 0},
      // All on one first index of 31 slots: the new entry takes the marker.
      {"add reuses a deleted slot", 16, 3, 1, 1, false, 31, 3, 0, 31},
      {"marker kept without an add", 16, 3, 1, 0, false, 31, 3, 1, 31},
  };
  for (const row &r : rows) {
    table_holder h(r.hint);
    values v(r.adds + r.more_adds, r.stride);
    for (std::size_t i = 0; i < r.adds; i++) add(h.t, v[i]);
    for (std::size_t i = 0; i < r.removes; i++) hash_table_remove(h.t, v[i]);
    for (std::size_t i = 0; i < r.more_adds; i++) add(h.t, v[r.adds + i]);
    if (r.walk) {
      // The walk may replace the slot array, yet it must visit each live entry once and no marker.
      int seen = 0;
      hash_table_walk(h.t, count_walk, &seen);
      EXPECT_EQ(static_cast<std::size_t>(seen), hash_table_count(h.t)) << r.what;
    }
    EXPECT_EQ(hash_table_size(h.t), r.size) << r.what;
    EXPECT_EQ(h.t->element_count, r.element_count) << r.what;
    EXPECT_EQ(h.t->deleted_count, r.deleted_count) << r.what;
    EXPECT_EQ(hash_table_count(h.t), r.adds - r.removes + r.more_adds) << r.what;
    // Finding the same pointer again shows that neither a rehash nor a marker on the probe path
    // loses an entry.
    for (std::size_t i = r.removes; i < r.adds + r.more_adds; i++) {
      EXPECT_EQ(hash_table_find(h.t, v[i]), v[i]) << r.what << " entry " << i;
    }
    for (std::size_t i = 0; i < r.removes; i++) EXPECT_EQ(hash_table_find(h.t, v[i]), nullptr) << r.what;
  }
  // The value equals r = r * 67 + c - 113 worked from r = 0 over the characters: -16, -1087,
  // -72843, taken modulo 2^32.
  EXPECT_EQ(hash_string("abc"), 4294894453u);
  EXPECT_EQ(hash_string(""), 0u);
  table_holder fresh(0);
  EXPECT_EQ(hash_table_collision_rate(fresh.t), 0.0);
}

// b = 36 finds index 5 taken and steps 1 + 36 % 29 = 8 on to index 13. After a is removed, the
// search for b must pass the marker at 5 instead of stopping there, while the add of c = 67 must
// go back to that marker.
TEST(HashTable, AddReusesTheFirstDeletedSlotOnItsPath) {
  table_holder h(16);
  std::uint32_t a = 5, b = 5 + 31, c = 5 + 62;  // same first index in 31 slots
  add(h.t, &a);
  add(h.t, &b);
  std::size_t slot_a = slot_of(h.t, &a);
  EXPECT_EQ(slot_a, 5u);
  hash_table_remove(h.t, &a);
  EXPECT_EQ(h.t->deleted_count, 1u);
  EXPECT_EQ(hash_table_find(h.t, &b), &b);  // found past the marker
  add(h.t, &c);
  EXPECT_EQ(slot_of(h.t, &c), 5u);
  EXPECT_EQ(h.t->deleted_count, 0u);
  EXPECT_EQ(h.t->element_count, 2u);
  EXPECT_GT(hash_table_collision_rate(h.t), 0.0);
}

TEST(HashTable, RemovingAnAbsentKeyChangesNothing) {
  table_holder h(0);
  values v(3);
  add(h.t, v[0]);
  add(h.t, v[1]);
  // 17 starts at index 3 like the two stored values, passes the entry there, and steps 1 + 17 % 5
  // = 3 on to the empty index 6, which ends the search.
  hash_table_remove(h.t, v[2]);
  EXPECT_EQ(h.t->element_count, 2u);
  EXPECT_EQ(h.t->deleted_count, 0u);
  EXPECT_EQ(hash_table_slot(h.t, v[2], HASH_FIND_ONLY), nullptr);
}

// Every entry colliding on one hash must still be found: the probe sequence
// visits every slot.
TEST(HashTable, CollidingEntriesAreAllFound) {
  // With hash 0 the step is 1, so the probe is a plain linear scan and value_eq alone tells
  // entries apart.
  auto zero_hash = [](const void *) -> std::uint32_t { return 0; };
  hash_table *t = hash_table_create(0, zero_hash, value_eq, nullptr);
  values v(500);
  for (std::size_t i = 0; i < 500; i++) {
    void **slot = hash_table_slot(t, v[i], HASH_ADD);
    ASSERT_NE(slot, nullptr);
    *slot = v[i];
  }
  for (std::size_t i = 0; i < 500; i++) ASSERT_EQ(hash_table_find(t, v[i]), v[i]);
  // 1 is not among the stored values 3, 10, 17 and so on, so the search passes the whole run and
  // must end at an empty slot.
  std::uint32_t absent = 1;
  EXPECT_EQ(hash_table_find(t, &absent), nullptr);
  hash_table_delete(t);
}

// The callback receives only the entry, so the count has to be a global; the test resets it first.
int deleted_entries = 0;
void count_delete(void *) { deleted_entries++; }

TEST(HashTable, DeleteCallbackRunsOnRemovalClearAndDeleteButNotRehash) {
  deleted_entries = 0;
  hash_table *t = hash_table_create(0, value_hash, value_eq, count_delete);
  values v(40);
  for (std::size_t i = 0; i < 40; i++) add(t, v[i]);  // several rehashes
  EXPECT_EQ(deleted_entries, 0);
  hash_table_remove(t, v[0]);
  hash_table_clear_slot(t, hash_table_slot(t, v[1], HASH_FIND_ONLY));
  EXPECT_EQ(deleted_entries, 2);
  hash_table_clear(t);
  // 38 entries were left after the two single removals, and clearing reports each of them: 2 + 38
  // = 40. The five added afterwards bring the total to 45 on deletion.
  EXPECT_EQ(deleted_entries, 40);
  EXPECT_EQ(hash_table_count(t), 0u);
  EXPECT_EQ(t->element_count, 0u);
  for (std::size_t i = 0; i < 5; i++) add(t, v[i]);
  hash_table_delete(t);
  EXPECT_EQ(deleted_entries, 45);
}

TEST(HashTable, ClearOfALargeTableStartsSmall) {
  table_holder big(200000);
  EXPECT_EQ(hash_table_size(big.t), 262139u);
  values v(10);
  for (std::size_t i = 0; i < 10; i++) add(big.t, v[i]);
  // Clearing replaces the 262139 slots with 251, while the 1021 slots of the second table are
  // kept.
  hash_table_clear(big.t);
  EXPECT_EQ(hash_table_size(big.t), 251u);
  EXPECT_EQ(hash_table_find(big.t, v[3]), nullptr);

  table_holder small(1000);
  for (std::size_t i = 0; i < 10; i++) add(small.t, v[i]);
  hash_table_clear(small.t);
  EXPECT_EQ(hash_table_size(small.t), 1021u);
  EXPECT_EQ(hash_table_find(small.t, v[3]), nullptr);
}

// Returns zero on the third call, so the third entry is still recorded before the walk ends.
int stop_after_three(void **slot, void *data) {
  auto *seen = static_cast<std::vector<void *> *>(data);
  seen->push_back(*slot);
  return seen->size() < 3;
}

// The values are below 31, so each entry's slot is its value. The walk meets 3, 7 and 11, whatever
// the order of adding, and stops before 20.
TEST(HashTable, WalkIsInSlotOrderAndStops) {
  table_holder h(16);
  std::uint32_t a = 20, b = 3, c = 11, d = 7;
  for (std::uint32_t *e : {&a, &b, &c, &d}) add(h.t, e);
  std::vector<void *> seen;
  hash_table_walk_no_resize(h.t, stop_after_three, &seen);
  EXPECT_EQ(seen, (std::vector<void *>{&b, &d, &c}));
}

// An allocator that fails from a chosen call on, counting through its
// argument.
struct alloc_budget {
  int calls_left;
  int live_blocks = 0;
};
void *budget_alloc(void *arg, std::size_t count, std::size_t size) {
  auto *b = static_cast<alloc_budget *>(arg);
  // Once the budget is used up the count goes negative, so every later call fails too.
  if (b->calls_left-- <= 0) return nullptr;
  b->live_blocks++;
  return std::calloc(count, size);
}
void budget_free(void *arg, void *block) {
  static_cast<alloc_budget *>(arg)->live_blocks--;
  std::free(block);
}

TEST(HashTable, AllocatorWithArgument) {
  alloc_budget b{100};
  hash_table *t = hash_table_create_with_arg(0, value_hash, value_eq, nullptr, &b, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  // The plain function pair stays null when the pair taking an argument is in use.
  EXPECT_EQ(t->alloc, nullptr);
  EXPECT_EQ(t->free, nullptr);
  values v(50);
  for (std::size_t i = 0; i < 50; i++) add(t, v[i]);
  // Fifty adds grow the table several times; two live blocks mean that each growth gave the old
  // slots back.
  EXPECT_EQ(b.live_blocks, 2);  // the record and the current slots
  hash_table_delete(t);
  EXPECT_EQ(b.live_blocks, 0);

  // One call pays for the record but not for the slots, so creation must free the record and
  // return null.
  alloc_budget no_slots{1};
  EXPECT_EQ(hash_table_create_with_arg(0, value_hash, value_eq, nullptr, &no_slots, budget_alloc, budget_free),
            nullptr);
  EXPECT_EQ(no_slots.live_blocks, 0);
}

TEST(HashTable, FailedGrowthLeavesTheTableUnchanged) {
  // Two calls cover the record and the seven slots. The seventh add needs a larger array, a third
  // call, so it gets a null slot while the six entries stay reachable.
  alloc_budget b{2};
  hash_table *t = hash_table_create_with_arg(0, value_hash, value_eq, nullptr, &b, budget_alloc, budget_free);
  values v(7);
  for (std::size_t i = 0; i < 6; i++) add(t, v[i]);
  EXPECT_EQ(hash_table_slot(t, v[6], HASH_ADD), nullptr);
  EXPECT_EQ(hash_table_size(t), 7u);
  EXPECT_EQ(hash_table_count(t), 6u);
  for (std::size_t i = 0; i < 6; i++) EXPECT_EQ(hash_table_find(t, v[i]), v[i]);
  hash_table_delete(t);
}

void *failing_calloc(std::size_t, std::size_t) { return nullptr; }
int frees = 0;
void counting_free(void *p) {
  frees++;
  std::free(p);
}
// The count is static and lasts as long as the process, so one block in all is handed out.
void *calloc_once(std::size_t count, std::size_t size) {
  static int calls = 0;
  return calls++ == 0 ? std::calloc(count, size) : nullptr;
}

TEST(HashTable, CreationFailures) {
  EXPECT_EQ(hash_table_create_custom(0, value_hash, value_eq, nullptr, failing_calloc, counting_free), nullptr);
  frees = 0;
  EXPECT_EQ(hash_table_create_custom(0, value_hash, value_eq, nullptr, calloc_once, counting_free), nullptr);
  EXPECT_EQ(frees, 1);  // the record went back
  hash_table *t = hash_table_create_or_exit(16, value_hash, value_eq, nullptr);
  EXPECT_EQ(hash_table_size(t), 31u);
  hash_table_delete(t);
}

TEST(HashTable, PrimeIndex) {
  struct row {
    unsigned long n;
    std::uint32_t index;
  };
  // The index is that of the first prime not below n: 7 still fits row 0, while 8 needs row 1.
  for (row r : {row{0, 0}, row{7, 0}, row{8, 1}, row{13, 1}, row{14, 2}, row{200, 5}, row{4294967291ul, 29}}) {
    EXPECT_EQ(hash_table_prime_index(r.n), r.index) << r.n;
  }
}

TEST(HashTableDeathTest, ProgrammingErrorsAbort) {
  // This style runs the binary again for each death check, and the aborting call happens in that
  // child, not in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(hash_table_prime_index(4294967292ul), "^Cannot find prime bigger than 4294967292\n");
  table_holder h(0);
  std::uint32_t a = 1;
  // Value 1 lands in slot 1 of seven, which leaves slot 0 empty for the last check.
  add(h.t, &a);
  void *outside = nullptr;
  EXPECT_DEATH(hash_table_clear_slot(h.t, &outside), "");
  EXPECT_DEATH(hash_table_clear_slot(h.t, &h.t->slots[0]), "");  // slot 0 is empty
}

TEST(HashTable, PointerCallbacks) {
  int x, y;
  EXPECT_EQ(hash_table_pointer_eq(&x, &x), 1);
  EXPECT_EQ(hash_table_pointer_eq(&x, &y), 0);
  EXPECT_EQ(hash_table_pointer_hash(&x), hash_table_pointer_hash(&x));
  EXPECT_NE(hash_table_pointer_hash(&x), hash_table_pointer_hash(&y));
}

TEST(HashTable, MixHashIgnoresAlignmentAndChains) {
  alignas(8) unsigned char buffer[64];
  for (int i = 0; i < 64; i++) buffer[i] = static_cast<unsigned char>(i * 29 + 1);
  std::set<std::uint32_t> distinct;
  for (std::size_t len = 0; len <= 40; len++) {
    alignas(8) unsigned char shifted[64];
    // Copying to offset 1 of an 8-aligned buffer misaligns the same bytes; at most 40 are copied,
    // so they fit.
    std::memcpy(shifted + 1, buffer, len);
    std::uint32_t aligned = mix_hash_bytes(buffer, len, 0x1234);
    EXPECT_EQ(mix_hash_bytes(shifted + 1, len, 0x1234), aligned) << len;
    distinct.insert(aligned);
  }
  // Lengths 0 to 40 give 41 hashes, all different, so the length counts even where one input is a
  // prefix of the next.
  EXPECT_EQ(distinct.size(), 41u);
  EXPECT_NE(mix_hash_bytes(buffer, 12, 0), mix_hash_bytes(buffer, 12, 1));
  std::uint32_t chained = mix_hash_bytes(buffer + 12, 12, mix_hash_bytes(buffer, 12, 0));
  EXPECT_EQ(chained, mix_hash_bytes(buffer + 12, 12, mix_hash_bytes(buffer, 12, 0)));
}

}  // namespace
