// The name hash table (hash function, growth, duplicates, walks, renaming)
// and the string-table builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zob/core/zob_internal.h"

namespace {

// A caller-defined entry: the head, then a sequence number.
struct numbered_entry {
  // Must stay the first field: the table hands out pointers to the head, and the tests cast them
  // back to the whole entry.
  zob_name_hash_entry root;
  int number;
};

// Shows the order in which entries were made; a test that relies on the values sets it back to 0
// first.
int next_number = 0;

// The table passes null to ask for a new entry; a type built on top of this one could pass storage
// of its own. Memory comes from the table, so discarding the table releases it and nothing frees
// an entry singly.
zob_name_hash_entry *numbered_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                        const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(zob_hash_alloc_mem(table, sizeof(numbered_entry)));
    if (entry == nullptr) return nullptr;
  }
  // The entry is allocated before this call, because the base function given null would allocate
  // room for the head alone, leaving no place for the number.
  entry = zob_hash_base_entry(entry, table, string);
  reinterpret_cast<numbered_entry *>(entry)->number = next_number++;
  return entry;
}

// Every entry with this text in chain order, by number.
std::vector<int> numbers_of(zob_name_hash *table, const char *text) {
  // Meant for tables built with numbered_entry_new, since it casts each match. Different texts can
  // share a bucket, so both hash and text are compared.
  std::vector<int> out;
  uint64_t hash = zob_hash_string(text);
  for (zob_name_hash_entry *e = table->table[hash % table->size]; e != nullptr; e = e->next)
    if (e->hash == hash && std::string(e->string) == text)
      out.push_back(reinterpret_cast<numbered_entry *>(e)->number);
  return out;
}

TEST(NameHashTest, HashFunction) {
  // With no bytes and n = 0 the length step adds nothing, so the result stays 0.
  EXPECT_EQ(zob_hash_string(""), 0u);
  // One byte 'a' (97): h = 97 + (97 << 17), h ^= h >> 2; then the length
  // step with n = 1.
  uint64_t h = 97 + (97ull << 17);
  // The first sum is 97 + 12713984 = 12714081. No step here comes near 2^32, so the expected value
  // is the same in 32-bit and 64-bit arithmetic.
  h ^= h >> 2;
  h += 1 + (1u << 17);
  h ^= h >> 2;
  EXPECT_EQ(zob_hash_string("a"), h);
  EXPECT_NE(zob_hash_string(".text"), zob_hash_string(".data"));
}

// The table grows when its count passes three quarters of its size: 9 of 13, 23 of 31, 45 of 61.
// With two ".text" entries and 40 names it ends at 42, so the last size is 61.
TEST(NameHashTest, GrowsAtThreeQuartersAndKeepsDuplicatesInOrder) {
  zob_name_hash table;
  ASSERT_TRUE(zob_hash_setup_sized(&table, numbered_entry_new, sizeof(numbered_entry), 13));
  EXPECT_EQ(table.size, 13u);
  next_number = 0;

  // Two entries of ".text" made early must stay adjacent and in order.
  zob_name_hash_entry *first = zob_hash_find(&table, ".text", true, true);
  ASSERT_NE(first, nullptr);
  // Adding skips the lookup, which makes a true duplicate; zob_hash_find would have returned the
  // first entry. The text passed is the table's own copy, so it lives as long as the table.
  ASSERT_NE(zob_hash_add_entry(&table, first->string, first->hash), nullptr);
  // The order found here is recorded rather than assumed; the test asks only that growth keep it.
  std::vector<int> before = numbers_of(&table, ".text");
  ASSERT_EQ(before.size(), 2u);

  std::vector<std::string> names;
  // The vector is filled before the first insertion because the table borrows these texts. Growing
  // it later could move short strings and leave entries pointing at dead memory.
  for (int i = 0; i < 40; i++) names.push_back("name" + std::to_string(i));
  for (int i = 0; i < 40; i++) {
    ASSERT_NE(zob_hash_find(&table, names[i].c_str(), true, false), nullptr);
    // The count includes the two ".text" entries, so name7 is the tenth entry and brings size 31,
    // and name21 is the twenty-fourth and brings 61.
    uint32_t count = table.count;
    if (count <= 9)
      EXPECT_EQ(table.size, 13u) << count;
    else if (count <= 23)
      EXPECT_EQ(table.size, 31u) << count;
    else
      EXPECT_EQ(table.size, 61u) << count;
  }
  EXPECT_EQ(numbers_of(&table, ".text"), before);

  // A lookup finds the first entry of the chain with that text.
  zob_name_hash_entry *found = zob_hash_find(&table, ".text", false, false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(reinterpret_cast<numbered_entry *>(found)->number, before[0]);
  // With creation off, a miss gives null and adds nothing.
  EXPECT_EQ(zob_hash_find(&table, "absent", false, false), nullptr);
  zob_hash_discard(&table);
}

TEST(NameHashTest, CopiesTextOnlyWhenAsked) {
  zob_name_hash table;
  ASSERT_TRUE(zob_hash_setup(&table, zob_hash_base_entry, sizeof(zob_name_hash_entry)));
  // This is the process-wide default size, which is why DefaultSizeChoices puts the default back
  // after changing it.
  EXPECT_EQ(table.size, 4051u);
  char text[] = "volatile";
  zob_name_hash_entry *copied = zob_hash_find(&table, text, true, true);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->string, text);
  // A literal lasts as long as the program, so the table may keep the pointer without copying.
  zob_name_hash_entry *borrowed = zob_hash_find(&table, "borrowed", true, false);
  // Overwrites the caller's buffer after insertion. Had the table kept the pointer, the entry
  // would now read "Xolatile" and the lookup of "volatile" would miss.
  text[0] = 'X';
  EXPECT_STREQ(copied->string, "volatile");
  EXPECT_EQ(zob_hash_find(&table, "volatile", false, false), copied);
  EXPECT_EQ(zob_hash_find(&table, "borrowed", false, false), borrowed);
  zob_hash_discard(&table);
}

// Returning false stops the walk. If it went on regardless, the counter would drop below zero:
// with five entries and a start of 1 it would end at -4, so an exact 0 proves the stop.
bool count_until_false(zob_name_hash_entry *, void *arg) {
  int *left = static_cast<int *>(arg);
  return --*left > 0;
}

// The walk may meet entries it has just added, so the count in n bounds it at 100 additions. The
// name is a local string, so the table has to copy it.
bool add_during_walk(zob_name_hash_entry *entry, void *arg) {
  auto *table = static_cast<zob_name_hash *>(arg);
  static int n = 0;
  std::string name = std::string(entry->string) + "+" + std::to_string(n++);
  zob_hash_find(table, name.c_str(), true, true);
  return n < 100;
}

TEST(NameHashTest, WalkStopsAndFreezes) {
  zob_name_hash table;
  ASSERT_TRUE(zob_hash_setup_sized(&table, zob_hash_base_entry, sizeof(zob_name_hash_entry), 13));
  for (const char *name : {"a", "b", "c", "d", "e"}) zob_hash_find(&table, name, true, false);
  int left = 1;
  zob_hash_walk(&table, count_until_false, &left);
  EXPECT_EQ(left, 0);
  left = 3;
  zob_hash_walk(&table, count_until_false, &left);
  EXPECT_EQ(left, 0);

  // Entries added by a walk do not regrow the table under it.
  zob_hash_walk(&table, add_during_walk, &table);
  // The five original entries add at least five more, passing the limit of 9 for this size. An
  // unchanged size shows growth was held back, and the cleared flag shows the hold ended with the
  // walk.
  EXPECT_EQ(table.size, 13u);
  EXPECT_FALSE(table.frozen);
  zob_hash_discard(&table);
}

TEST(NameHashTest, RenameAndReplace) {
  zob_name_hash table;
  ASSERT_TRUE(zob_hash_setup_sized(&table, numbered_entry_new, sizeof(numbered_entry), 13));
  zob_name_hash_entry *e = zob_hash_find(&table, "old", true, false);
  // The same entry object moves to the bucket of its new text, so pointers to it stay valid and
  // the count does not change.
  zob_hash_rename(&table, "new", e);
  EXPECT_EQ(zob_hash_find(&table, "old", false, false), nullptr);
  EXPECT_EQ(zob_hash_find(&table, "new", false, false), e);
  EXPECT_EQ(table.count, 1u);

  auto *replacement = static_cast<numbered_entry *>(zob_hash_alloc_mem(&table, sizeof(numbered_entry)));
  // Copying the whole head carries over the text and hash by which lookups find the entry, as well
  // as its link to the rest of the chain.
  replacement->root = *e;
  replacement->number = 999;
  zob_hash_replace(&table, e, &replacement->root);
  EXPECT_EQ(zob_hash_find(&table, "new", false, false), &replacement->root);
  zob_hash_discard(&table);
}

TEST(NameHashDeathTest, RenamingAnEntryNotInTheTableIsAnInternalError) {
  zob_name_hash table;
  ASSERT_TRUE(zob_hash_setup_sized(&table, zob_hash_base_entry, sizeof(zob_name_hash_entry), 13));
  // The hash matches the text, so the search starts in the right bucket and fails just because the
  // entry was never linked in.
  zob_name_hash_entry stray = {nullptr, "stray", zob_hash_string("stray")};
  // The death test runs the call in a child process, so the exit leaves this table intact for the
  // next check. Exit code 1 is required, so a crash by signal would not pass.
  EXPECT_EXIT(zob_hash_rename(&table, "x", &stray), testing::ExitedWithCode(1),
              "aborting at zob/hash line 579 in zob_hash_rename");
  EXPECT_EXIT(zob_hash_replace(&table, &stray, &stray), testing::ExitedWithCode(1),
              "aborting at zob/hash line 611 in zob_hash_replace");
  zob_hash_discard(&table);
}

TEST(NameHashTest, DefaultSizeChoices) {
  // Picking a size also changes the process-wide default, so it is saved here and restored at the
  // end.
  uint32_t saved = zob_hash_default_size;
  EXPECT_EQ(zob_hash_pick_default_size(0), 31u);
  EXPECT_EQ(zob_hash_pick_default_size(31), 31u);
  // The choice is the smallest listed size not below the request: 31 fits exactly, 32 moves on to
  // 61. Requests beyond the largest size, such as 2^30, get 65537.
  EXPECT_EQ(zob_hash_pick_default_size(32), 61u);
  EXPECT_EQ(zob_hash_pick_default_size(4000), 4091u);
  EXPECT_EQ(zob_hash_pick_default_size(32749), 32749u);
  EXPECT_EQ(zob_hash_pick_default_size(32750), 65537u);
  EXPECT_EQ(zob_hash_pick_default_size(1u << 30), 65537u);
  EXPECT_EQ(zob_hash_default_size, 65537u);
  zob_hash_default_size = saved;
}

TEST(NameHashTest, EmptyBucketArrayStillTakesEntries) {
  zob_name_hash table;
  // A bucket is chosen by hash % size, so a size of 0 must be dealt with before the division: a
  // lookup finds nothing, and the first insertion still succeeds.
  ASSERT_TRUE(zob_hash_setup_sized(&table, zob_hash_base_entry, sizeof(zob_name_hash_entry), 0));
  EXPECT_EQ(zob_hash_find(&table, "x", false, false), nullptr);
  zob_name_hash_entry *e = zob_hash_find(&table, "x", true, false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(zob_hash_find(&table, "x", false, false), e);
  zob_hash_discard(&table);
}

}  // namespace

namespace {

TEST(NameHashTest, DiscardedTableRefusesEntriesSafely) {
  zob_name_hash table;
  ASSERT_TRUE(zob_hash_setup_sized(&table, zob_hash_base_entry, sizeof(zob_name_hash_entry), 13));
  zob_hash_find(&table, "x", true, false);
  zob_hash_discard(&table);
  EXPECT_EQ(zob_hash_find(&table, "x", false, false), nullptr);
  // Clearing the error first makes sure the code checked below comes from this call.
  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_hash_find(&table, "x", true, true), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);

  // A discarded table can be set up again in the same variable.
  ASSERT_TRUE(zob_hash_setup_sized(&table, zob_hash_base_entry, sizeof(zob_name_hash_entry), 13));
  zob_set_error(zob_err_ok);
  // 2^32 does not fit in 32 bits; it must be refused, not cut down to 0 and granted.
  EXPECT_EQ(zob_hash_alloc_mem(&table, uint64_t{1} << 32), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
  // A request for 0 bytes still gives a pointer, so null keeps its single meaning of failure.
  EXPECT_NE(zob_hash_alloc_mem(&table, 0), nullptr);
  zob_hash_discard(&table);
}

}  // namespace
