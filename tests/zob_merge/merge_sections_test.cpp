// Merging of mergeable sections: registration rules, string and constant
// merging, suffix sharing, alignment, writing and offset mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "section_fixture.h"
#include "support/test_support.h"

using namespace mergetest;
using namespace std::string_literals;

namespace {

// String sections carry both flags; sections of fixed-size constants carry SEC_MERGE alone.
constexpr uint32_t STRINGS = SEC_MERGE | SEC_STRINGS;

// The kinds of one merge and their release.
struct merge_run {
  // Starts null, and the first accepted section creates the first kind. The destructor releases
  // the list even when an ASSERT_ macro ends the test early.
  zob_merge_info *kinds = nullptr;
  ~merge_run() { _zob_merge_release(kinds); }
  // True does not mean the section was accepted: one left unmerged also answers true, with `slot`
  // still null. Tests that need a merge therefore check the slot or use it afterwards.
  bool add(zob_section *s, zob_merge_section_info **slot) {
    return _zob_add_merge_section(s->owner, &kinds, s, slot);
  }
  // Passes no removal hook, so a test that wants to see removed sections calls
  // _zob_merge_all_sections itself.
  void merge() { EXPECT_TRUE(_zob_merge_all_sections(nullptr, nullptr, kinds, nullptr)); }
};

// An answer needs both parts, since a merged string may have ended up in another input section.
struct mapped {
  zob_section *section;
  uint64_t offset;
};

// Asks where the byte at `offset` of the unmerged section went. The callee changes the section
// through its pointer, so it is handed a copy and the caller's `s` stays as it was.
mapped map(zob_section *s, zob_merge_section_info *info, uint64_t offset) {
  zob_section *place = s;
  uint64_t result = _zob_merged_section_offset(nullptr, &place, info, offset);
  return {place, result};
}

// The merged bytes of one input section, written at the start of `out`.
std::string written(zob_section *s, zob_merge_section_info *info) {
  output_file out;
  zob_section *o = out.section(".merged", 0, 64);
  // The section is pointed at a private output for the write and given its own back afterwards,
  // since `out` is destroyed on return.
  zob_section *saved = s->output_section;
  s->output_section = o;
  s->output_offset = 0;
  EXPECT_TRUE(_zob_merge_write_section(out.z, s, info));
  s->output_section = saved;
  // The size is the one after merging, padding included, so this is meaningful only once the merge
  // has run.
  return out.bytes(0, s->size);
}

// "bc" is the tail of "abc", so both inputs come down to one "abc" in a.o. Everything in b.o maps
// there too.
TEST(MergeStrings, SuffixSharedAcrossInputs) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o"), b("b.o");
  zob_section *sa = a.add(".rodata.str", "abc\0bc\0"s, STRINGS, 1, 0, o);
  zob_section *sb = b.add(".rodata.str", "abc\0bc\0"s, STRINGS, 1, 0, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  ASSERT_TRUE(run.add(sb, &ib));
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  run.merge();

  // Seven input bytes shrink to four: "abc" and its terminator.
  EXPECT_EQ(sa->size, 4u);
  EXPECT_EQ(sa->flags & SEC_EXCLUDE, 0u);
  // Nothing of b.o is left to write, so the whole section is marked excluded, with SEC_KEEP set
  // beside it.
  EXPECT_EQ(sb->flags & (SEC_EXCLUDE | SEC_KEEP), SEC_EXCLUDE | SEC_KEEP);
  EXPECT_EQ(written(sa, ia), "abc\0"s);

  struct row {
    zob_section *s;
    zob_merge_section_info *info;
    uint64_t offset;
    uint64_t expected;
  };
  // Offset 4 starts "bc", which now begins at the "b" of "abc", offset 1. Offset 6 is the
  // terminator of "bc" and maps to the shared one at 3. Offsets inside a string keep their
  // distance from its start.
  const row rows[] = {
      {sa, ia, 0, 0}, {sa, ia, 4, 1}, {sa, ia, 5, 2}, {sa, ia, 6, 3},
      {sb, ib, 0, 0}, {sb, ib, 2, 2}, {sb, ib, 4, 1}, {sb, ib, 6, 3},
  };
  for (const row &r : rows) {
    mapped m = map(r.s, r.info, r.offset);
    EXPECT_EQ(m.section, sa) << r.offset;
    EXPECT_EQ(m.offset, r.expected) << r.offset;
  }
  // The second input writes nothing of its own.
  EXPECT_TRUE(_zob_merge_write_section(out.z, sb, ib));
}

// Of two equal strings, the better aligned copy is kept even though it comes later, so a.o's "ab"
// is dropped in favour of b.o's.
TEST(MergeStrings, BetterAlignedCopySupersedesOddOne) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o"), b("b.o");
  // "ab" at offset 3 can only be 1-aligned; at offset 0 it is 2-aligned.
  zob_section *sa = a.add(".str", "xy\0ab\0"s, STRINGS, 1, 1, o);
  zob_section *sb = b.add(".str", "ab\0"s, STRINGS, 1, 1, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  ASSERT_TRUE(run.add(sb, &ib));
  run.merge();

  // Only three bytes remain and no padding follows, since a.o's section is not the last one.
  EXPECT_EQ(written(sa, ia), "xy\0"s);
  EXPECT_EQ(sb->size, 4u);  // the last section is padded to its alignment
  EXPECT_EQ(written(sb, ib), "ab\0\0"s);
  // Offset 4 is the "b" of the dropped "ab", so it moves to the other section, one byte into b.o's
  // copy.
  mapped m = map(sa, ia, 4);
  EXPECT_EQ(m.section, sb);
  EXPECT_EQ(m.offset, 1u);
  m = map(sa, ia, 1);
  EXPECT_EQ(m.section, sa);
  EXPECT_EQ(m.offset, 1u);
}

// With two-byte characters the terminator is two zero bytes, and tails are shared at whole
// characters: "b" starts at byte 2 of "ab". The single zero bytes within the characters must not
// end a string.
TEST(MergeStrings, WideCharactersShareTails) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o"), b("b.o");
  zob_section *sa = a.add(".str2", "a\0b\0\0\0"s, STRINGS, 2, 1, o);
  zob_section *sb = b.add(".str2", "b\0\0\0"s, STRINGS, 2, 1, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  ASSERT_TRUE(run.add(sb, &ib));
  run.merge();
  EXPECT_EQ(written(sa, ia), "a\0b\0\0\0"s);
  EXPECT_NE(sb->flags & SEC_EXCLUDE, 0u);
  mapped m = map(sb, ib, 0);
  EXPECT_EQ(m.section, sa);
  EXPECT_EQ(m.offset, 2u);
  // Byte 3 is the second half of b.o's terminator, and 2 + 3 = 5 is the second half of the kept
  // one.
  m = map(sb, ib, 3);  // inside the terminator
  EXPECT_EQ(m.offset, 5u);
}

TEST(MergeStrings, LastStringWithoutTerminatorEnds) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o");
  zob_section *sa = a.add(".str", "ok\0abc"s, STRINGS, 1, 0, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  run.merge();
  // The input has six bytes; the seventh is the terminator supplied for "abc".
  EXPECT_EQ(sa->size, 7u);
  EXPECT_EQ(written(sa, ia), "ok\0abc\0"s);
  EXPECT_EQ(map(sa, ia, 5).offset, 5u);
}

TEST(MergeStrings, EmptyStringsAndZeroRuns) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o");
  // Eight bytes: three empty strings, "abc" at offset 3 with its terminator at 6, and one more
  // empty string.
  zob_section *sa = a.add(".str", "\0\0\0abc\0\0"s, STRINGS, 1, 0, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  run.merge();
  // The empty string is the tail of "abc".
  EXPECT_EQ(written(sa, ia), "abc\0"s);
  // Empty strings map to the terminator of the merged "abc", offset 3, while "abc" itself moves
  // from 3 to 0.
  EXPECT_EQ(map(sa, ia, 0).offset, 3u);
  EXPECT_EQ(map(sa, ia, 1).offset, 3u);
  EXPECT_EQ(map(sa, ia, 3).offset, 0u);
  EXPECT_EQ(map(sa, ia, 6).offset, 3u);
}

// Enough strings, with long shared tails, for the tail sort to split them
// by their characters rather than compare them: every string that is the
// tail of another is kept only inside it, and every offset still finds its
// string.
TEST(MergeStrings, ManyTailsShareOneCopy) {
  std::vector<std::string> strings;
  // The three remainders vary the number, the ending and the cut at the front, giving tails as
  // well as exact duplicates: 6 and 20 both produce " of the beta".
  for (int i = 0; i < 60; i++) {
    std::string word = "unit " + std::to_string(i % 13) + " of the " + (i % 2 ? "alpha" : "beta");
    strings.push_back(word.substr(static_cast<size_t>(i % 7)));
  }
  std::string bytes;
  std::vector<uint64_t> starts;
  for (const std::string &w : strings) {
    starts.push_back(bytes.size());
    bytes += w + '\0';
  }
  // The expected size is worked out separately by comparing every pair of strings: those that are
  // not the tail of a longer one count with their terminator.
  uint64_t kept = 0;
  // Duplicates have to go first. The tail test wants a strictly longer string, so equal copies
  // would each be counted.
  std::vector<std::string> distinct(strings);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (const std::string &w : distinct) {
    bool tail = false;
    for (const std::string &t : distinct)
      tail |= t.size() > w.size() && t.compare(t.size() - w.size(), w.size(), w) == 0;
    if (!tail) kept += w.size() + 1;
  }

  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o");
  zob_section *sa = a.add(".str", bytes, STRINGS, 1, 0, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  run.merge();
  EXPECT_EQ(sa->size, kept);

  // The strings may outgrow the small output used by written(), so this test sets up its own
  // larger one.
  output_file image;
  zob_section *merged = image.section(".merged", 0, 4096);
  sa->output_section = merged;
  sa->output_offset = 0;
  ASSERT_TRUE(_zob_merge_write_section(image.z, sa, ia));
  std::string result = image.bytes(0, sa->size);
  for (size_t i = 0; i < strings.size(); i++) {
    // Asks for the second character, so the lookup has to find the string from an offset inside
    // it; the comparison steps back by one to its start. The cuts leave every string longer than
    // one character.
    mapped m = map(sa, ia, starts[i] + 1);
    ASSERT_LT(m.offset, result.size());
    // Comparing from a C pointer runs up to the next zero byte, so this also checks that the
    // string ends where it should.
    EXPECT_EQ(result.c_str() + m.offset - 1, strings[i]) << i;
  }
}

// Constants are fixed entries without tail sharing. Each value stays in the section where it first
// appears, so b.o keeps only "three" and its "two" points into a.o.
TEST(MergeConstants, DuplicatesOnceInOrderOfFirstAppearance) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o"), b("b.o");
  const std::string one = "\1\0\0\0"s, two = "\2\0\0\0"s, three = "\3\0\0\0"s;
  zob_section *sa = a.add(".cst4", one + two + one, SEC_MERGE, 4, 2, o);
  zob_section *sb = b.add(".cst4", two + three, SEC_MERGE, 4, 2, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  ASSERT_TRUE(run.add(sb, &ib));
  run.merge();

  EXPECT_EQ(written(sa, ia), one + two);
  EXPECT_EQ(written(sb, ib), three);
  struct row {
    zob_section *s;
    zob_merge_section_info *info;
    uint64_t offset;
    zob_section *place;
    uint64_t expected;
  };
  // In a.o, offset 8 is the second "one" and returns to 0, and 11 is its last byte, hence 3. In
  // b.o, offset 0 is "two", kept at 4 in a.o; "three" moves from 4 to 0 in its own section, so 6
  // becomes 2.
  const row rows[] = {
      {sa, ia, 0, sa, 0}, {sa, ia, 5, sa, 5}, {sa, ia, 8, sa, 0},  {sa, ia, 11, sa, 3},
      {sb, ib, 0, sa, 4}, {sb, ib, 4, sb, 0}, {sb, ib, 6, sb, 2},
  };
  for (const row &r : rows) {
    mapped m = map(r.s, r.info, r.offset);
    EXPECT_EQ(m.section, r.place) << r.offset;
    EXPECT_EQ(m.offset, r.expected) << r.offset;
  }
}

TEST(MergeMapping, OffsetsAtAndPastTheEnd) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o"), b("b.o");
  const std::string one = "\1\0\0\0"s, two = "\2\0\0\0"s;
  zob_section *sa = a.add(".cst4", one + two + one, SEC_MERGE, 4, 2, o);
  zob_section *sb = b.add(".cst4", one, SEC_MERGE, 4, 2, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  ASSERT_TRUE(run.add(sb, &ib));
  run.merge();

  message_log log;
  // 12 is exactly the old end and maps silently to the new end, 8. One byte further gives the same
  // answer but reports the access.
  EXPECT_EQ(map(sa, ia, 12).offset, 8u);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(map(sa, ia, 13).offset, 8u);
  EXPECT_EQ(log.text(), "a.o: access beyond end of merged section (13)\n");
  // A section that contributes nothing answers 0.
  EXPECT_EQ(map(sb, ib, 4).offset, 0u);
  // Without a record the offset stays as it is.
  EXPECT_EQ(map(sa, nullptr, 77).offset, 77u);
}

// Sections that cannot be merged are passed over without an error: the call succeeds, no record is
// stored and no kind is created, so they stay as they were.
TEST(MergeRegistration, SectionsLeftUnmerged) {
  struct row {
    const char *what;
    std::string bytes;
    uint32_t flags;
    uint32_t entry_size;
    uint32_t alignment_power;
  };
  const row rows[] = {
      {"relocations", "abc\0"s, STRINGS | SEC_RELOC, 1, 0},
      {"excluded", "abc\0"s, STRINGS | SEC_EXCLUDE, 1, 0},
      {"no entry size", "abc\0"s, STRINGS, 0, 0},
      {"empty", "", STRINGS, 1, 0},
      {"entry size not a power of two below the alignment", "abcdef"s, STRINGS, 3, 2},
      {"constants below the alignment", "abcd"s, SEC_MERGE, 2, 2},
      {"entry size not a multiple of the alignment", "abcdefgh"s, SEC_MERGE, 6, 2},
      {"size not a multiple of the entry size", "abcdef"s, SEC_MERGE, 4, 2},
      {"alignment past any width", "abcd"s, SEC_MERGE, 4, 200},
  };
  for (const row &r : rows) {
    input_file a("a.o");
    zob_section *s = a.add(".m", r.bytes, r.flags, r.entry_size, r.alignment_power);
    // The row with no bytes stands for a section of size 0, which is set by hand here.
    if (r.bytes.empty()) s->size = 0;
    merge_run run;
    zob_merge_section_info *info = nullptr;
    EXPECT_TRUE(run.add(s, &info)) << r.what;
    EXPECT_EQ(info, nullptr) << r.what;
    EXPECT_EQ(run.kinds, nullptr) << r.what;
  }
}

// Strings are shared only within a kind. The first and fourth sections agree in flags, entry size
// and output section and so use one table; the second differs in output section, the third in
// flags and entry size. That makes three kinds.
TEST(MergeRegistration, KindsSplitByEntrySizeAndOutputSection) {
  output_file out;
  zob_section *o1 = out.section(".rodata", 0, 0);
  zob_section *o2 = out.section(".other", 0, 0);
  input_file a("a.o");
  zob_section *s1 = a.add(".str", "abc\0"s, STRINGS, 1, 0, o1);
  zob_section *s2 = a.add(".str", "abc\0"s, STRINGS, 1, 0, o2);
  zob_section *s3 = a.add(".cst", "abcd"s, SEC_MERGE, 4, 0, o1);
  zob_section *s4 = a.add(".str", "xabc\0"s, STRINGS, 1, 0, o1);
  merge_run run;
  zob_merge_section_info *i1 = nullptr, *i2 = nullptr, *i3 = nullptr, *i4 = nullptr;
  ASSERT_TRUE(run.add(s1, &i1));
  ASSERT_TRUE(run.add(s2, &i2));
  ASSERT_TRUE(run.add(s3, &i3));
  ASSERT_TRUE(run.add(s4, &i4));
  int kinds = 0;
  for (zob_merge_info *k = run.kinds; k != nullptr; k = k->next) kinds++;
  EXPECT_EQ(kinds, 3);
  // The same table pointer means the two sections' strings can be shared.
  EXPECT_EQ(i1->table, i4->table);
  EXPECT_NE(i1->table, i2->table);
  run.merge();
  // "abc" of the first section is the tail of "xabc" and goes with it.
  EXPECT_EQ(s2->size, 4u);
  EXPECT_EQ(map(s1, i1, 0).section, s4);
  // "abc" starts one byte into "xabc", and the section holding it was registered later: the longer
  // string wins whatever the order.
  EXPECT_EQ(map(s1, i1, 0).offset, 1u);
}

TEST(MergeAll, ExcludedSectionGoesToTheRemovalHook) {
  // Static because a lambda without captures, as a plain function pointer needs, can reach it. It
  // therefore keeps its contents between runs and is cleared first.
  static std::vector<zob_section *> removed;
  removed.clear();
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  input_file a("a.o"), b("b.o");
  zob_section *sa = a.add(".str", "abc\0"s, STRINGS, 1, 0, o);
  zob_section *sb = b.add(".str", "xyz\0"s, STRINGS, 1, 0, o);
  merge_run run;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(run.add(sa, &ia));
  ASSERT_TRUE(run.add(sb, &ib));
  // Set only now: had the flag been there at registration, the section would have been turned away
  // and there would be no record to remove.
  sa->flags |= SEC_EXCLUDE;  // discarded after registration
  EXPECT_TRUE(_zob_merge_all_sections(nullptr, nullptr, run.kinds,
                                      [](zob *, zob_section *s) { removed.push_back(s); }));
  // The merge clears the slot given at registration, so that variable has to stay alive until the
  // merge has run.
  EXPECT_EQ(ia, nullptr);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], sa);
  EXPECT_EQ(written(sb, ib), "xyz\0"s);
  // With no record left, writing the removed section is refused.
  EXPECT_FALSE(_zob_merge_write_section(out.z, sa, nullptr));
}

TEST(MergeRegistration, DynamicFileIsAnInternalError) {
  input_file a("a.so");
  a.z->flags |= DYNAMIC;
  zob_section *s = a.add(".str", "abc\0"s, STRINGS, 1, 0);
  zob_merge_info *kinds = nullptr;
  zob_merge_section_info *info = nullptr;
  // The call runs in a child process, so its exit does not end the test run and `kinds` here stays
  // null with nothing to release. The expected text holds a source line and a function name, so it
  // has to follow edits to the merge code.
  EXPECT_EXIT(_zob_add_merge_section(a.z, &kinds, s, &info), testing::ExitedWithCode(1),
              "internal error, aborting at zob/merge line 355 in _zob_add_merge_section");
}

// Two objects made by the compiler: their string sections merge, and the
// second one's string lands inside the first one's.
TEST(MergeStrings, CompiledObjects) {
  testsupport::scratch_dir dir;
  std::string pa = testsupport::compile(dir, testsupport::target::elf_i386, "a.c",
                                        "const char *f(void) { return \"hello world\"; }\n");
  std::string pb = testsupport::compile(dir, testsupport::target::elf_i386, "b.c",
                                        "const char *g(void) { return \"world\"; }\n");
  ASSERT_FALSE(pa.empty());
  ASSERT_FALSE(pb.empty());
  zob *a = zob_open_read(pa.c_str(), nullptr);
  zob *b = zob_open_read(pb.c_str(), nullptr);
  ASSERT_TRUE(zob_recognize(a, zob_format_object));
  ASSERT_TRUE(zob_recognize(b, zob_format_object));
  // The section name is the compiler's usual one for strings of one-byte characters aligned to 1.
  zob_section *sa = zob_section_by_name(a, ".rodata.str1.1");
  zob_section *sb = zob_section_by_name(b, ".rodata.str1.1");
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sa->flags & STRINGS, STRINGS);
  EXPECT_EQ(sa->entry_size, 1u);
  {
    // The inner scope ends the merge and releases its kinds before the files that own the sections
    // are closed.
    output_file out;
    zob_section *o = out.section(".rodata", 0, 0);
    // No linker has placed these sections, so both are given the same output section by hand; with
    // different ones they would fall into separate kinds and share nothing.
    sa->output_section = sb->output_section = o;
    merge_run run;
    zob_merge_section_info *ia = nullptr, *ib = nullptr;
    ASSERT_TRUE(run.add(sa, &ia));
    ASSERT_TRUE(run.add(sb, &ib));
    run.merge();
    EXPECT_EQ(written(sa, ia), "hello world\0"s);
    EXPECT_NE(sb->flags & SEC_EXCLUDE, 0u);
    mapped m = map(sb, ib, 0);
    EXPECT_EQ(m.section, sa);
    // "world" starts at offset 6 of "hello world", after five letters and the space.
    EXPECT_EQ(m.offset, 6u);
  }
  zob_close(a);
  zob_close(b);
}

}  // namespace
