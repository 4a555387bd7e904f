/*
 * Checks the table that interns identifier spellings: hashing, insertion, lookup, growth, purging,
 * walking, loading and the statistics report. Tests reach the table through insert and find, which
 * differ in whether an absent name is added, and compare node pointers, since one spelling must
 * keep one node. A purge leaves a marker in the slot instead of emptying it, and several tests
 * depend on that: lookups go on past the marker, a later insertion may take it over, and the entry
 * count does not drop. The last test reaches identifiers through a whole reader instead of a bare
 * table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "preprocessor/cpp_reader.h"
#include "preprocessor/ident_table.h"

namespace {

const unsigned char *bytes(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

cpp_ident *insert(ident_table *table, const std::string &text) {
  return ident_lookup(table, bytes(text), text.size(), ident_insert);
}

cpp_ident *find(ident_table *table, const std::string &text) {
  return ident_lookup(table, bytes(text), text.size(), ident_find);
}

struct table_fixture : ::testing::Test {
  // The argument is a power of two, so 13 gives 8192 slots. GoogleTest builds a new fixture for
  // each test, so no names carry over between tests.
  ident_table *table = ident_table_create(13);
  ~table_fixture() override { ident_table_destroy(table); }
};

TEST(IdentHash, FollowsTheMultiplyAndOffsetRule) {
  // Each byte c turns the running value r into r * 67 + (c - 113), and the length is added once at
  // the end. For "a" that is 97 - 113 = -16, plus 1, so -15, which is 0xFFFFFFF1 in 32 unsigned
  // bits.
  EXPECT_EQ(ident_hash(bytes("a"), 1), 0xFFFFFFF1u);
  EXPECT_EQ(ident_hash(bytes(""), 0), 0u);
  // ("a" -16) * 67 + ('b' - 113 = -15), plus the length 2.
  EXPECT_EQ(ident_hash(bytes("ab"), 2), static_cast<uint32_t>(-16 * 67 - 15 + 2));
}

TEST_F(table_fixture, InternsOnceAndKeepsTheTextTerminated) {
  cpp_ident *first = insert(table, "alpha");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(insert(table, "alpha"), first);
  EXPECT_EQ(first->length, 5u);
  EXPECT_EQ(first->hash, ident_hash(bytes("alpha"), 5));
  // The lookup is given only a length, yet the node's text must end in a null, because purge_named
  // compares it with strcmp.
  EXPECT_STREQ(reinterpret_cast<const char *>(first->text), "alpha");
  EXPECT_EQ(table->element_count, 1u);
  EXPECT_EQ(sizeof(cpp_ident), 32u);
}

TEST_F(table_fixture, FindingLookupOfAnAbsentNameAddsNothing) {
  EXPECT_EQ(find(table, "absent"), nullptr);
  EXPECT_EQ(table->element_count, 0u);
  // A lookup that finds nothing still counts as a search, which matters for the ratios in the
  // report.
  EXPECT_EQ(table->searches, 1u);
}

TEST_F(table_fixture, GrowsAtThreeQuartersFull) {
  // Three quarters of 8192 is 6144, so 6143 names leave the size alone and the next one doubles
  // it.
  for (int i = 1; i <= 6143; ++i) insert(table, "n" + std::to_string(i));
  EXPECT_EQ(table->slot_count, 8192u);
  insert(table, "n6144");
  EXPECT_EQ(table->slot_count, 16384u);
  // Doubling changes the mask applied to the hash, so every name has to be reachable again from
  // its new start slot.
  for (int i = 1; i <= 6144; ++i) ASSERT_NE(find(table, "n" + std::to_string(i)), nullptr) << i;
}

// Purge callback: a nonzero result removes the node. The data pointer carries the one name to
// remove.
int purge_named(cpp_instance *, cpp_ident *node, void *data) {
  return std::strcmp(reinterpret_cast<const char *>(node->text), static_cast<const char *>(data)) == 0;
}

TEST_F(table_fixture, PurgedSlotsAreProbedPastAndReused) {
  // A one-slot-order table makes every name share a probe path start.
  ident_table *small = ident_table_create(3);
  std::vector<cpp_ident *> nodes;
  // Five names in 8 slots stay below the growth limit of 6, so the slots keep their places for the
  // checks that follow.
  for (const char *name : {"a", "b", "c", "d", "e"}) nodes.push_back(insert(small, name));
  uint32_t count = small->element_count;
  ident_table_purge(small, purge_named, const_cast<char *>("a"));
  // The marker left by the purge still counts as an entry, so the count stays at 5 although only
  // four names can be found.
  EXPECT_EQ(small->element_count, count);
  EXPECT_EQ(find(small, "a"), nullptr);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(find(small, std::string(1, "abcde"[i])), nodes[i]);
  // The first deleted slot on the path of "a" is its own old slot.
  uint32_t mask = small->slot_count - 1;
  // The hash of "a" is 0xFFFFFFF1, and with the mask 7 that gives slot 1.
  uint32_t start = ident_hash(bytes("a"), 1) & mask;
  ASSERT_EQ(small->slots[start], ident_deleted_slot);
  cpp_ident *again = insert(small, "a");
  // The insertion has to take over the marker at the start of the path, not a free slot further
  // along.
  EXPECT_EQ(small->slots[start], again);
  ident_table_destroy(small);
}

TEST_F(table_fixture, ProbesPastADeletedMarkerToALaterName) {
  // Fill slot chains so some name sits past a purged one on its path.
  for (int i = 0; i < 4000; ++i) insert(table, "k" + std::to_string(i));
  // Only k0 to k9 have a length of two, so exactly these go. 4000 names are fewer than the 6144
  // that would double the table, so the purge works on the original 8192 slots.
  ident_table_purge(table, [](cpp_instance *, cpp_ident *node, void *) { return int(node->length == 2); }, nullptr);
  for (int i = 10; i < 4000; ++i) ASSERT_NE(find(table, "k" + std::to_string(i)), nullptr) << i;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(find(table, "k" + std::to_string(i)), nullptr);
}

TEST_F(table_fixture, WalkStopsAtTheFirstZero) {
  for (const char *name : {"one", "two", "three", "four"}) insert(table, name);
  int calls = 0;
  ident_table_walk(
      table,
      [](cpp_instance *, cpp_ident *, void *data) {
        int &seen = *static_cast<int *>(data);
        // A nonzero result goes on with the walk and zero ends it, so the second call is the last
        // although four names are present.
        return ++seen == 2 ? 0 : 1;
      },
      &calls);
  EXPECT_EQ(calls, 2);
}

TEST(IdentTableLoad, ReplacesSlotsAndCounts) {
  ident_table *table = ident_table_create(4);
  auto *slots = static_cast<cpp_ident **>(calloc(32, sizeof(cpp_ident *)));
  // The count is taken from the argument and not found by looking: all 32 slots are null here, yet
  // the table must report 7 entries.
  ident_table_load(table, slots, 32, 7, true);
  EXPECT_EQ(table->slot_count, 32u);
  EXPECT_EQ(table->element_count, 7u);
  EXPECT_EQ(table->slots, slots);
  ident_table_destroy(table);
}

TEST(IdentScale, UnitsAtTheirBoundaries) {
  struct row {
    std::size_t value;
    unsigned long shown;
    char unit;
  };
  // A value keeps its unit until it reaches 10240 of it, and the division rounds down: 20000 /
  // 1024 is 19.5 and shows as 19k. 0x9FFFFF is one byte short of 10M, so it still shows as 10239k.
  for (const row &r : {row{10239, 10239, ' '}, row{10240, 10, 'k'}, row{20000, 19, 'k'}, row{0x9FFFFF, 10239, 'k'},
                       row{10485760, 10, 'M'}}) {
    ident_scaled scaled = ident_scale(r.value);
    EXPECT_EQ(scaled.value, r.shown) << r.value;
    EXPECT_EQ(scaled.unit, r.unit) << r.value;
  }
}

std::vector<std::string> report_lines(ident_table *table) {
  ::testing::internal::CaptureStderr();
  ident_table_report(table);
  std::string text = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Each line is stored without its newline. Text after the last newline would be dropped, so a
  // report line counts only once it is ended.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST(IdentTableReport, LineByLine) {
  ident_table *table = ident_table_create(13);
  for (const char *name : {"ab", "cd", "ef", "gh"}) insert(table, name);
  // This is the fifth search after four insertions, which gives the 4 / 5 = 0.8000 of the
  // ins/search line.
  find(table, "zz");
  ident_table_purge(table, purge_named, const_cast<char *>("gh"));
  std::vector<std::string> lines = report_lines(table);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "String pool");
  EXPECT_EQ(lines[2], "entries\t\t4");
  EXPECT_EQ(lines[3], "identifiers\t3 (75.00%)");
  EXPECT_EQ(lines[4], "slots\t\t8192");
  EXPECT_EQ(lines[5], "deleted\t\t1");
  // Only the start of the line is compared: three live names of two bytes make 6, and the figure
  // in parentheses is left open.
  EXPECT_EQ(lines[6].rfind("bytes\t\t6  (", 0), 0u) << lines[6];
  // 8192 slots of 8-byte pointers take 65536 bytes, shown as 64k.
  EXPECT_EQ(lines[7], "table size\t64k");
  EXPECT_EQ(lines[8].rfind("coll/search\t", 0), 0u);
  EXPECT_EQ(lines[9], "ins/search\t0.8000");
  // The sums cover the live names, the divisor every insertion: 12/4 - 1.5^2 = 0.75.
  EXPECT_EQ(lines[10], "avg. entry\t1.50 bytes (+/- 0.87)");
  EXPECT_EQ(lines[11], "longest entry\t2");
  ident_table_destroy(table);
}

TEST(IdentTableReport, OneLengthGivesZeroDeviation) {
  ident_table *table = ident_table_create(8);
  // The names run from n100 to n199, four characters each, so the variance is 1600 / 100 - 4 * 4 =
  // 0 and the square root has to cope with zero.
  for (int i = 0; i < 100; ++i) insert(table, "n" + std::to_string(100 + i));
  std::vector<std::string> lines = report_lines(table);
  EXPECT_EQ(lines[10], "avg. entry\t4.00 bytes (+/- 0.00)");
  ident_table_destroy(table);
}

TEST(IdentTableReport, DeviationBelowOneConverges) {
  ident_table *table = ident_table_create(6);
  insert(table, "a");
  insert(table, "bb");
  std::vector<std::string> lines = report_lines(table);
  // Lengths 1 and 2: mean 1.5, variance 0.25, deviation 0.5.
  EXPECT_EQ(lines[10], "avg. entry\t1.50 bytes (+/- 0.50)");
  ident_table_destroy(table);
}

TEST(ReaderIdents, LookedUpNameIsNotAMacro) {
  cpp_instance *reader = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
  cpp_ident *node = cpp_lookup_name(reader, bytes("thing"), 5);
  EXPECT_EQ(node->kind, ident_void);
  // Looking a name up creates a node of kind ident_void, which is not a macro. A name that was not
  // looked up before gets the same answer.
  EXPECT_FALSE(cpp_is_macro_name(reader, bytes("thing"), 5));
  EXPECT_FALSE(cpp_is_macro_name(reader, bytes("never"), 5));
  node->kind = ident_macro;
  EXPECT_TRUE(cpp_is_macro_name(reader, bytes("thing"), 5));
  // The reader keeps direct pointers to some nodes, and they must be the very nodes that a lookup
  // by spelling returns.
  EXPECT_EQ(reader->node_defined, cpp_lookup_name(reader, bytes("defined"), 7));
  EXPECT_TRUE(reader->node_va_args->flags & ident_diagnostic);
  cpp_ident *elif = cpp_lookup_name(reader, bytes("elif"), 4);
  EXPECT_EQ(elif->directive_bit, 1);
  EXPECT_EQ(elif->index, 9);
  cpp_free_instance(reader);
}

}  // namespace
