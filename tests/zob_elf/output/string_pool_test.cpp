// The ELF string pool: indexes and holds, tails kept inside longer strings,
// the laid-out offsets and the table as written.
#include <memory>
#include <string>

#include "output_fixtures.h"

namespace {

using outtest::assert_capture;

// Lets `unique_ptr` destroy the pool on each way out of a test, including the early return of a
// failed ASSERT.
struct pool_deleter {
  void operator()(zob_elf_strpool *pool) const { _zob_elf_strpool_destroy(pool); }
};
using pool_holder = std::unique_ptr<zob_elf_strpool, pool_deleter>;

pool_holder new_pool() { return pool_holder(_zob_elf_strpool_create()); }

// The table the pool writes, through an ELF descriptor opened for writing.
std::string table_of(zob_elf_strpool *pool) {
  // A failed write is recorded with EXPECT, which does not leave the function, so the caller still
  // gets whatever bytes were written and can compare them.
  outtest::output out("elf32-i386");
  EXPECT_TRUE(_zob_elf_strpool_write(out.z, pool));
  return out.written();
}

// Only "abcd" is stored: a leading NUL, four characters and a closing NUL make 6 bytes. The others
// point into it: "bcd" starts one character after offset 1, at 2, and "d" three after, at 4.
// Before layout the same size call gives 4, which is the three strings plus the reserved index 0.
TEST(ElfStringPool, TailsShareTheLongerString) {
  pool_holder pool = new_pool();
  ASSERT_NE(pool, nullptr);
  uint64_t abcd = _zob_elf_strpool_intern(pool.get(), "abcd", true);
  uint64_t bcd = _zob_elf_strpool_intern(pool.get(), "bcd", true);
  uint64_t d = _zob_elf_strpool_intern(pool.get(), "d", true);
  EXPECT_EQ(abcd, 1u);
  EXPECT_EQ(bcd, 2u);
  EXPECT_EQ(d, 3u);
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 4u);  // the entry count before layout

  _zob_elf_strpool_layout(pool.get());
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 6u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), abcd), 1u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), bcd), 2u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), d), 4u);
  // Each string was interned once and its offset asked once, so no hold is left over. That balance
  // is what lets the write finish without a report; an extra intern without a matching offset
  // request would break it.
  assert_capture asserts;
  EXPECT_EQ(table_of(pool.get()), std::string("\0abcd\0", 6));
  EXPECT_TRUE(asserts.reports.empty());
}

// The stored strings keep the order they were interned in: "xd" at 1, "abcd" at 4, "abc" at 9 and
// "q" at 13, which makes 1 + 3 + 5 + 4 + 2 = 15 bytes. "bc" falls inside "abc" at 9 + 1 = 10.
TEST(ElfStringPool, EachTailFindsAStoredOwner) {
  // "d" ends both "abcd" and "xd"; "cd" and "bcd" end "abcd"; "abc" ends
  // nothing though "bc" ends it.
  const char *texts[] = {"xd", "d", "abcd", "cd", "bcd", "abc", "bc", "q"};
  pool_holder pool = new_pool();
  uint64_t index[8];
  for (int i = 0; i < 8; i++) index[i] = _zob_elf_strpool_intern(pool.get(), texts[i], false);
  _zob_elf_strpool_layout(pool.get());
  // Stored: "xd" (3), "abcd" (5), "abc" (4), "q" (2) after the leading NUL.
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 15u);
  uint64_t offset[8];
  for (int i = 0; i < 8; i++) offset[i] = _zob_elf_strpool_offset_of(pool.get(), index[i]);
  std::string table = table_of(pool.get());
  ASSERT_EQ(table.size(), 15u);
  EXPECT_EQ(table, std::string("\0xd\0abcd\0abc\0q\0", 15));
  // Offsets are checked by the text found there, up to its NUL. "d" may therefore lie at 2, inside
  // "xd", or at 7, inside "abcd"; either owner is accepted, and the exact checks below leave it
  // out.
  for (int i = 0; i < 8; i++) {
    ASSERT_LT(offset[i], table.size());
    EXPECT_STREQ(table.c_str() + offset[i], texts[i]) << texts[i];
  }
  EXPECT_EQ(offset[0], 1u);
  EXPECT_EQ(offset[2], 4u);
  EXPECT_EQ(offset[5], 9u);
  EXPECT_EQ(offset[6], 10u);
}

// Interning takes a hold, and interning the same text again returns the old index with one more.
// "gone" drops to zero holds and gets no bytes, so the table is 1 + 6 + 5 = 12 bytes, with "beta"
// right after "alpha" at 7.
TEST(ElfStringPool, HoldsDecideWhatIsWritten) {
  pool_holder pool = new_pool();
  uint64_t a = _zob_elf_strpool_intern(pool.get(), "alpha", true);
  EXPECT_EQ(_zob_elf_strpool_intern(pool.get(), "alpha", true), a);
  EXPECT_EQ(_zob_elf_strpool_hold_count(pool.get(), a), 2u);
  _zob_elf_strpool_release(pool.get(), a);
  EXPECT_EQ(_zob_elf_strpool_hold_count(pool.get(), a), 1u);

  uint64_t gone = _zob_elf_strpool_intern(pool.get(), "gone", true);
  _zob_elf_strpool_release(pool.get(), gone);
  EXPECT_EQ(_zob_elf_strpool_hold_count(pool.get(), gone), 0u);
  uint64_t b = _zob_elf_strpool_intern(pool.get(), "beta", true);
  _zob_elf_strpool_hold(pool.get(), b);
  EXPECT_EQ(_zob_elf_strpool_hold_count(pool.get(), b), 2u);
  // Index 0 and the failure index take no holds.
  _zob_elf_strpool_hold(pool.get(), 0);
  _zob_elf_strpool_release(pool.get(), ZOB_ELF_STRPOOL_FAILED);

  _zob_elf_strpool_layout(pool.get());
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 12u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), a), 1u);
  // Asked twice on purpose: "beta" has two holds, one from interning and one added, and each
  // offset request uses one up. "alpha" was released to a single hold, so one request is enough.
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), b), 7u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), b), 7u);
  assert_capture asserts;
  EXPECT_EQ(table_of(pool.get()), std::string("\0alpha\0beta\0", 12));
  EXPECT_TRUE(asserts.reports.empty());
}

TEST(ElfStringPool, EmptyTextAndEmptyPool) {
  pool_holder pool = new_pool();
  EXPECT_EQ(_zob_elf_strpool_intern(pool.get(), "", true), 0u);
  EXPECT_EQ(_zob_elf_strpool_hold_count(pool.get(), 0), 0u);
  // The 1 here counts entries, namely the reserved index 0. The 1 after layout counts bytes, the
  // leading NUL. The two values agree only because the pool is empty.
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 1u);
  _zob_elf_strpool_layout(pool.get());
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 1u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), 0), 0u);
  EXPECT_EQ(table_of(pool.get()), std::string(1, '\0'));

  // Every hold dropped leaves the same single NUL.
  pool_holder dropped = new_pool();
  _zob_elf_strpool_intern(dropped.get(), "one", true);
  _zob_elf_strpool_intern(dropped.get(), "two", true);
  _zob_elf_strpool_drop_all_holds(dropped.get());
  _zob_elf_strpool_layout(dropped.get());
  EXPECT_EQ(_zob_elf_strpool_byte_size(dropped.get()), 1u);
  EXPECT_EQ(table_of(dropped.get()), std::string(1, '\0'));
}

// Four strings and the reserved entry make 5. Cutting to 3 keeps indexes 0 to 2, "one" and "two",
// so "four" comes back as new at index 3 with a single hold; its earlier hold went with the cut.
TEST(ElfStringPool, TruncateGivesIndexesBack) {
  pool_holder pool = new_pool();
  const char *texts[] = {"one", "two", "three", "four"};
  for (const char *t : texts) _zob_elf_strpool_intern(pool.get(), t, true);
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 5u);
  _zob_elf_strpool_truncate(pool.get(), 3);
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 3u);
  EXPECT_EQ(_zob_elf_strpool_intern(pool.get(), "four", true), 3u);
  EXPECT_EQ(_zob_elf_strpool_hold_count(pool.get(), 3), 1u);
  EXPECT_EQ(_zob_elf_strpool_intern(pool.get(), "two", true), 2u);
  _zob_elf_strpool_layout(pool.get());
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), 1), 1u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), 2), 5u);
  // "two" was interned a second time after the cut and has two holds, hence two requests. The
  // offsets follow from the lengths: 1, then 1 + 4 = 5, then 5 + 4 = 9, and 9 + 5 gives the 14
  // bytes of the table.
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), 2), 5u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), 3), 9u);
  // "three" is gone; "four" takes its place after "two".
  EXPECT_EQ(table_of(pool.get()), std::string("\0one\0two\0four\0", 14));

  {
    assert_capture asserts;
    pool_holder more = new_pool();
    _zob_elf_strpool_intern(more.get(), "x", true);
    // The pool has 2 entries, so 5 lies beyond its end. The call is reported and the count stays
    // as it was. Reports are matched by name and number, so the numbers in these tests must agree
    // with those the library passes.
    _zob_elf_strpool_truncate(more.get(), 5);
    EXPECT_TRUE(asserts.has("zob/elf-strtab", 227));
    EXPECT_EQ(_zob_elf_strpool_byte_size(more.get()), 2u);
  }
}

TEST(ElfStringPool, IndexesOutliveTheArrayGrowing) {
  pool_holder pool = new_pool();
  std::vector<std::string> texts;
  std::vector<uint64_t> indexes;
  for (int i = 0; i < 300; i++) {
    texts.push_back("name" + std::to_string(i));
    // Growing `texts` can move the characters of short strings, so a pointer handed over here may
    // not stay valid in later turns.
    indexes.push_back(_zob_elf_strpool_intern(pool.get(), texts.back().c_str(), true));
    ASSERT_EQ(indexes.back(), static_cast<uint64_t>(i) + 1);
  }
  for (int i = 0; i < 300; i++)
    EXPECT_EQ(_zob_elf_strpool_intern(pool.get(), texts[i].c_str(), true), indexes[i]);
  // The second round of interning left two holds on each string. One is given back so that the
  // single offset request per string below uses up the rest and the write has nothing to report.
  for (int i = 0; i < 300; i++) _zob_elf_strpool_release(pool.get(), indexes[i]);
  _zob_elf_strpool_layout(pool.get());
  std::vector<uint64_t> offsets;
  for (int i = 0; i < 300; i++)
    offsets.push_back(_zob_elf_strpool_offset_of(pool.get(), indexes[i]));
  assert_capture asserts;
  std::string table = table_of(pool.get());
  EXPECT_TRUE(asserts.reports.empty());
  EXPECT_EQ(table.size(), _zob_elf_strpool_byte_size(pool.get()));
  for (int i = 0; i < 300; i++) {
    ASSERT_LT(offsets[i], table.size());
    EXPECT_EQ(table.c_str() + offsets[i], texts[i]);
  }
}

TEST(ElfStringPool, MisuseIsReportedWithoutHarm) {
  assert_capture asserts;
  pool_holder pool = new_pool();
  uint64_t a = _zob_elf_strpool_intern(pool.get(), "a", true);
  _zob_elf_strpool_release(pool.get(), a);
  // The first release takes the count from 1 to 0. This second one finds nothing to give back, so
  // it is reported and the count stays at 0 instead of wrapping.
  _zob_elf_strpool_release(pool.get(), a);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 200));
  EXPECT_EQ(_zob_elf_strpool_hold_count(pool.get(), a), 0u);
  _zob_elf_strpool_hold(pool.get(), 99);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 189));
  _zob_elf_strpool_release(pool.get(), 99);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 199));

  uint64_t b = _zob_elf_strpool_intern(pool.get(), "b", true);
  // An offset asked before layout.
  _zob_elf_strpool_hold(pool.get(), b);
  _zob_elf_strpool_offset_of(pool.get(), b);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 253));
  _zob_elf_strpool_layout(pool.get());
  // "a" has no holds and is left out, so the table is the leading NUL, "b" and its NUL.
  EXPECT_EQ(_zob_elf_strpool_byte_size(pool.get()), 3u);

  // Nothing is added after layout: the table keeps its size.
  EXPECT_EQ(_zob_elf_strpool_intern(pool.get(), "late", true), ZOB_ELF_STRPOOL_FAILED);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 154));
  _zob_elf_strpool_hold(pool.get(), b);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 188));
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), 99), 0u);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 252));

  // A hold never turned into an offset is reported when written; one too
  // many offsets is reported when asked.
  std::string table = table_of(pool.get());
  EXPECT_EQ(table, std::string("\0b\0", 3));
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 273));
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), b), 1u);
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), b), 1u);
  // Three requests are more than the holds on "b" cover. The excess is reported, yet the answer
  // stays 1.
  EXPECT_EQ(_zob_elf_strpool_offset_of(pool.get(), b), 1u);
  EXPECT_TRUE(asserts.has("zob/elf-strtab", 255));
}

// Strings are compared from their last character back, and when one runs out the shorter comes
// first. "abcd" against "xd" agrees on "d" and is decided by "c" before "x". Sorted this way, the
// strings that end in "d" stand together right after "d" itself, which brings tails close to their
// owners.
TEST(ElfStringPool, ReversedTextOrder) {
  struct row {
    const char *a, *b;
    int sign;
  } rows[] = {
      {"d", "bcd", -1},    // a tail sorts before its owner
      {"abcd", "bcd", 1},
      {"abcd", "xd", -1},  // from the last character back
      {"ba", "ab", -1},
      {"same", "same", 0},
      {"\xff", "a", 1},    // bytes compare unsigned
      {"", "", 0},
  };
  for (const row &r : rows) {
    zob_elf_strpool_entry x{}, y{};
    x.root.string = r.a;
    x.length = static_cast<int32_t>(strlen(r.a));
    y.root.string = r.b;
    y.length = static_cast<int32_t>(strlen(r.b));
    // The comparison takes pointers to entry pointers, the form a `qsort` callback gets when it
    // sorts an array of pointers.
    const zob_elf_strpool_entry *px = &x, *py = &y;
    int result = _zob_elf_reversed_text_compare(&px, &py);
    // Only the sign is compared, because the size of a nonzero result carries no meaning.
    EXPECT_EQ((result > 0) - (result < 0), r.sign) << r.a << " " << r.b;
  }
}

}  // namespace
