// Format recognition over the real recognition list and over lists of
// test-only targets: the default wins at once, the best priority decides,
// ties are ambiguous, and the state kept is the chosen target's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixtures.h"

namespace {

using testsupport::scratch_dir;

// How often each test target's recogniser ran.
int calls[16];

// Test targets recognise files that begin with "MAGIC" and make a section
// named after the target, so that the state left behind tells who won.
template <int N>
const zob_target *recognise_magic(zob *descriptor) {
  // Counted before the file is looked at, so refusals count as well and a zero proves that the
  // target was never tried.
  calls[N]++;
  char head[5];
  // A file shorter than five bytes is refused like one with other contents. Wrong format is the
  // error that means "not mine" and lets the search go on; the truncated error used further down
  // ends it.
  if (zob_read(head, 5, descriptor) != 5 || std::memcmp(head, "MAGIC", 5) != 0) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  if (zob_section_create(descriptor, descriptor->target->target_name) == nullptr) return nullptr;
  // A second mark of the winner beside the section name: the tests compare `format_data` with the
  // target's address to see whose state was kept.
  descriptor->format_data = const_cast<zob_target *>(descriptor->target);
  descriptor->flags |= HAS_SYMS;
  return descriptor->target;
}

// Makes a section, then fails: its leftovers must not survive.
const zob_target *recognise_then_fail(zob *descriptor) {
  calls[15]++;
  zob_section_create(descriptor, "leftover");
  // The address of the counters serves as a value that no target would store, so it is
  // recognisable if it outlives the failed try.
  descriptor->format_data = &calls;
  zob_set_error(zob_err_wrong_format);
  return nullptr;
}

// Fails with an error other than wrong format, which the search must pass on instead of trying the
// next target. It keeps no count.
const zob_target *recognise_truncated(zob *) {
  zob_set_error(zob_err_truncated);
  return nullptr;
}

// Accepts any bytes, so when a target using it is not chosen, the reason cannot lie in the
// contents of the file.
const zob_target *recognise_anything(zob *descriptor) { return descriptor->target; }

// An archive without a symbol map: a partial match.
const zob_target *recognise_archive(zob *descriptor) {
  // The cleared flag is what makes the match partial; returning the target still reports a match.
  descriptor->has_symbol_map = false;
  return descriptor->target;
}

// Starts from the default little-endian target and replaces the name, the priority and the object
// recogniser, leaving the other formats as they were. N only selects the counter in `calls`, so
// targets that share an N share a count.
template <int N>
constexpr zob_target test_target(const char *name, uint8_t priority) {
  zob_target t = _zob_default_target(zob_endian_little);
  t.target_name = name;
  t.match_priority = priority;
  t.recognize[zob_format_object] = recognise_magic<N>;
  return t;
}

// The digit in each name is its priority, and a lower number is better. The template arguments are
// the indexes to look up in `calls`: a1 is 0, b1 is 1, c2 is 2, d0 is 3 and e1 is 4.
const zob_target a1 = test_target<0>("test-a1", 1);
const zob_target b1 = test_target<1>("test-b1", 1);
const zob_target c2 = test_target<2>("test-c2", 2);
const zob_target d0 = test_target<3>("test-d0", 0);
const zob_target e1 = test_target<4>("test-e1", 1);

// Replaces the counting recogniser that test_target put in, so the N given there no longer
// matters. The failing target still shows up in `calls[15]` only because its own function counts
// there.
constexpr zob_target with_object(zob_target t, const zob_target *(*recognise)(zob *)) {
  t.recognize[zob_format_object] = recognise;
  return t;
}
const zob_target failing = with_object(test_target<15>("test-failing", 1), recognise_then_fail);
const zob_target truncated = with_object(test_target<14>("test-truncated", 1), recognise_truncated);
// This is a different object from zob_binary_vec and shares only its name with it, so the special
// treatment of raw binary has to go by the name.
const zob_target fake_binary = with_object(test_target<13>("binary", 0), recognise_anything);

// Both archive targets get priority 0, so neither can win over the other by priority.
constexpr zob_target archive_target(const char *name) {
  zob_target t = test_target<12>(name, 0);
  t.recognize[zob_format_archive] = recognise_archive;
  return t;
}
const zob_target ar1 = archive_target("test-ar1");
const zob_target ar2 = archive_target("test-ar2");

// Puts a list of test targets in place of the recognition list.
struct test_list {
  std::vector<const zob_target *> list;
  // Member initialisers run before the constructor's body, so this captures the list in force
  // before it is replaced. Nested lists unwind in reverse order, and each restores the one it
  // found.
  const zob_target *const *saved = _zob_recognition_list;
  test_list(std::initializer_list<const zob_target *> targets) : list(targets) {
    // The search stops at a null pointer. It is added before data() is taken, because growing the
    // vector may move its storage.
    list.push_back(nullptr);
    _zob_recognition_list = list.data();
    std::memset(calls, 0, sizeof calls);
  }
  ~test_list() { _zob_recognition_list = saved; }
};

std::vector<std::string> section_names(zob *descriptor) {
  std::vector<std::string> names;
  for (zob_section *s = descriptor->sections; s != nullptr; s = s->next) names.push_back(s->name);
  return names;
}

// A fixed seed gives the same noise on every run, and the unsigned arithmetic wraps by definition.
// The bytes come from bits 16 to 23, since the low bits of such a generator repeat after short
// periods.
std::string random_bytes(std::size_t n) {
  std::string s;
  unsigned x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s += static_cast<char>(x >> 16);
  }
  return s;
}

// No test list is installed, so the real targets all get their chance. After each of the three
// refusals the descriptor must be back at its default target, without a format or sections, ready
// for the next question.
TEST(Recognition, RandomBytesAreNotRecognised) {
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "noise", random_bytes(4096), "default"));
  ASSERT_NE(z.descriptor, nullptr);
  for (zob_format format : {zob_format_object, zob_format_archive, zob_format_core}) {
    SCOPED_TRACE(zob_format_name(format));
    EXPECT_FALSE(zob_recognize(z, format));
    EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
    EXPECT_EQ(z->format, zob_format_unknown);
    EXPECT_EQ(z->target, &zob_pe_i386_vec);
    EXPECT_EQ(z->section_count, 0u);
  }
}

TEST(Recognition, BestPriorityWinsAndItsStateIsKept) {
  // c2 matches first with priority 2. The failing target has the better priority 1, so it is tried
  // too, and refuses. a1 then matches and beats c2, so the traces of both earlier tries have to
  // go.
  test_list list{&c2, &failing, &a1};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC...", "default"));
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(z->target, &a1);
  EXPECT_EQ(z->format, zob_format_object);
  EXPECT_EQ(section_names(z), std::vector<std::string>{"test-a1"});
  // The lookup by name is checked apart from the list of sections, as both must forget what the
  // losing targets made.
  EXPECT_EQ(zob_section_by_name(z, "test-c2"), nullptr);
  EXPECT_EQ(zob_section_by_name(z, "leftover"), nullptr);
  EXPECT_EQ(z->format_data, &a1);
  EXPECT_EQ(calls[2], 1);
  EXPECT_EQ(calls[0], 1);  // the winner was the last to run: not run again
}

TEST(Recognition, WorsePrioritiesAreNotTriedAfterABetterMatch) {
  test_list list{&a1, &c2};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(z->target, &a1);
  EXPECT_EQ(calls[2], 0);
}

TEST(Recognition, StateOfAFailedLastTryIsDropped) {
  // Both have priority 1, so the second is still tried after the first has matched. It leaves its
  // own section and `format_data` behind, and a1's must be back at the end. How often a1 ran is
  // not checked.
  test_list list{&a1, &failing};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(z->target, &a1);
  EXPECT_EQ(calls[15], 1);
  EXPECT_EQ(section_names(z), std::vector<std::string>{"test-a1"});
  EXPECT_EQ(z->format_data, &a1);
  EXPECT_NE(z->flags & HAS_SYMS, 0u);
}

TEST(Recognition, AmbiguousMatchesListTheirNames) {
  test_list list{&a1, &c2, &b1};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
  char **names = nullptr;
  // With two equal candidates nothing is chosen: the format stays unknown and the target returns
  // to the default. The names arrive in the order of the list.
  EXPECT_FALSE(zob_recognize_with_matches(z, zob_format_object, &names));
  EXPECT_EQ(zob_get_error(), zob_err_ambiguous);
  EXPECT_EQ(z->format, zob_format_unknown);
  EXPECT_EQ(z->target, &zob_pe_i386_vec);
  ASSERT_NE(names, nullptr);
  // c2 came after a1 and was skipped for its worse priority.
  EXPECT_STREQ(names[0], "test-a1");
  EXPECT_STREQ(names[1], "test-b1");
  EXPECT_EQ(names[2], nullptr);
  // One free releases the result; the strings are not freed one by one.
  std::free(names);
  EXPECT_EQ(calls[2], 0);

  // Without a list to fill the answer is the same.
  EXPECT_FALSE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(zob_get_error(), zob_err_ambiguous);
}

TEST(Recognition, AmbiguityAmongManyTargets) {
  // More equal matches than the Part's fixed candidate count.
  static const zob_target many[] = {
      test_target<0>("t0", 1),  test_target<1>("t1", 1),  test_target<2>("t2", 1),
      test_target<3>("t3", 1),  test_target<4>("t4", 1),  test_target<5>("t5", 1),
      test_target<6>("t6", 1),  test_target<7>("t7", 1),  test_target<8>("t8", 1),
      test_target<9>("t9", 1),  test_target<10>("t10", 1), test_target<11>("t11", 1),
      test_target<0>("t12", 1), test_target<1>("t13", 1),
  };
  test_list list{};
  // The constructor has stored a lone null, which must go before the real entries are added. The
  // global pointer is set again afterwards, because the vector's storage may have moved while it
  // grew.
  list.list.clear();
  for (const zob_target &t : many) list.list.push_back(&t);
  list.list.push_back(nullptr);
  _zob_recognition_list = list.list.data();
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
  char **names = nullptr;
  EXPECT_FALSE(zob_recognize_with_matches(z, zob_format_object, &names));
  ASSERT_NE(names, nullptr);
  std::size_t n = 0;
  while (names[n] != nullptr) ++n;
  EXPECT_EQ(n, 14u);
  EXPECT_STREQ(names[13], "t13");
  std::free(names);
}

TEST(Recognition, FirstBestCandidateWhenWorseOnesMatchedToo) {
  // c2 matches first; a1 and b1 then tie at a better priority, but the
  // candidates are not all of that priority, so the first best one wins and
  // is recognised again, as it was not the last to run.
  test_list list{&c2, &a1, &b1};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
  // With {a1, c2, b1} the same three targets are ambiguous, because c2 is skipped there and only
  // equals remain. Here c2 came first and is among the candidates, so the order of the list
  // changes the answer.
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(z->target, &a1);
  EXPECT_EQ(calls[0], 2);
  EXPECT_EQ(section_names(z), std::vector<std::string>{"test-a1"});
  EXPECT_EQ(z->format_data, &a1);
}

TEST(Recognition, DefaultTargetWinsAtOnce) {
  run_in_child([] {
    // The default slot belongs to the whole process, hence the child. b1 has the same priority as
    // e1 and d0 a better one, yet neither may be tried once the default has matched.
    zob_default_targets[0] = &e1;
    test_list list{&e1, &b1, &d0};
    scratch_dir dir;
    zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
    ASSERT_TRUE(zob_recognize(z, zob_format_object));
    EXPECT_EQ(z->target, &e1);
    EXPECT_EQ(calls[1], 0);
    EXPECT_EQ(calls[3], 0);
  });
}

TEST(Recognition, ExplicitTargetIsTriedFirstThenTheOthers) {
  test_list list{&a1, &d0};
  scratch_dir dir;
  {
    zob_holder z(open_bytes(dir, "f", "MAGIC", "pe-i386"));
    // Opening with a real name clears `target_was_default`, and the target is then swapped for a
    // test one. c2 has the worst priority of the three, so its win shows that a named target is
    // not weighed against the list.
    z->target = &c2;
    EXPECT_FALSE(z->target_was_default);
    ASSERT_TRUE(zob_recognize(z, zob_format_object));
    EXPECT_EQ(z->target, &c2);
    EXPECT_EQ(calls[0] + calls[3], 0);
  }
  {
    // The named target does not match: the list is searched, without it.
    test_list list2{&a1, &truncated};
    zob_holder y(open_bytes(dir, "h", "other", "pe-i386"));
    y->target = &b1;
    EXPECT_FALSE(zob_recognize(y, zob_format_object));
    // a1 refused the file; then the truncation of the next ends the search.
    EXPECT_EQ(zob_get_error(), zob_err_truncated);
    EXPECT_EQ(y->target, &b1);
    // Installing the second list reset the counters, so this is b1's single try as the named
    // target. On failure the descriptor keeps it as its target.
    EXPECT_EQ(calls[1], 1);
  }
}

TEST(Recognition, ARecogniserErrorEndsTheSearch) {
  // a1 would match this file, but it comes after the error and must never be called.
  test_list list{&truncated, &a1};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
  EXPECT_FALSE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(zob_get_error(), zob_err_truncated);
  EXPECT_EQ(calls[0], 0);
  EXPECT_EQ(z->format, zob_format_unknown);
  EXPECT_EQ(z->target, &zob_pe_i386_vec);
}

TEST(Recognition, RawBinaryOnlyWhenNamed) {
  test_list list{&fake_binary};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", random_bytes(100), "default"));
  EXPECT_FALSE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);

  zob_holder named(open_bytes(dir, "g", random_bytes(100), "binary"));
  named->target = &fake_binary;
  // Only the object recogniser was replaced, so being named does not help for another format. The
  // failed query leaves the target in place for the object query that follows.
  EXPECT_FALSE(zob_recognize(named, zob_format_archive));
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
  EXPECT_TRUE(zob_recognize(named, zob_format_object));
  EXPECT_EQ(named->target, &fake_binary);
}

TEST(Recognition, ArchivesWithoutMapsArePartialMatches) {
  // Two full matches of equal priority would be ambiguous. These are partial ones, and the first
  // in the list is taken.
  test_list list{&ar1, &ar2};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "!<arch>\n", "default"));
  ASSERT_TRUE(zob_recognize(z, zob_format_archive));
  EXPECT_EQ(z->target, &ar1);
  EXPECT_EQ(z->format, zob_format_archive);
}

// Counts the stream operations of a descriptor.
int io_calls = 0;
// Counts and then forwards to the file cache, so the descriptor behaves as usual while being
// watched. The seek and tell wrappers do the same.
int64_t counted_read(zob *descriptor, void *buffer, int64_t count) {
  io_calls++;
  return zob_io_file_cache.bread(descriptor, buffer, count);
}
int counted_seek(zob *descriptor, int64_t offset, int whence) {
  io_calls++;
  return zob_io_file_cache.bseek(descriptor, offset, whence);
}
int64_t counted_tell(zob *descriptor) {
  io_calls++;
  return zob_io_file_cache.btell(descriptor);
}
// A copy of the file cache's table with three entries replaced; the other operations go straight
// through.
const zob_io_ops counting_io = [] {
  zob_io_ops ops = zob_io_file_cache;
  ops.bread = counted_read;
  ops.bseek = counted_seek;
  ops.btell = counted_tell;
  return ops;
}();

TEST(Recognition, RepeatedQueryNeedsNoInput) {
  test_list list{&a1};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "MAGIC", "default"));
  const zob_io_ops *io = z->io;
  z->io = &counting_io;
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  EXPECT_GT(io_calls, 0);
  io_calls = 0;
  // The format is known by now, so the same question and one for another format are both answered
  // from the descriptor, without input and without another run of the recogniser.
  EXPECT_TRUE(zob_recognize(z, zob_format_object));
  EXPECT_FALSE(zob_recognize(z, zob_format_archive));
  EXPECT_EQ(io_calls, 0);
  EXPECT_EQ(calls[0], 1);
  // Put back before the holder closes the descriptor.
  z->io = io;
}

TEST(Recognition, WrongDirectionOrFormat) {
  scratch_dir dir;
  std::string path = dir.file("out");
  zob_holder w(zob_open_write(path.c_str(), "binary"));
  ASSERT_NE(w.descriptor, nullptr);
  EXPECT_FALSE(zob_recognize(w, zob_format_object));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  ASSERT_TRUE(zob_set_format(w, zob_format_object));

  zob_holder r(open_bytes(dir, "f", "x", "default"));
  // The value 4 names no format, and it has to be refused before it could serve as an index into a
  // target's recognisers.
  EXPECT_FALSE(zob_recognize(r, static_cast<zob_format>(4)));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(OutputFormat, SetFormat) {
  scratch_dir dir;
  std::string path = dir.file("out");
  zob_holder w(zob_open_write(path.c_str(), "binary"));
  ASSERT_NE(w.descriptor, nullptr);
  EXPECT_FALSE(zob_set_format(w, static_cast<zob_format>(4)));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  // The raw binary target has no archives.
  EXPECT_FALSE(zob_set_format(w, zob_format_archive));
  EXPECT_EQ(w->format, zob_format_unknown);
  // The refused archive left the format unknown, so it can still be set. Setting the same format
  // twice is allowed, but changing it to another one is not.
  EXPECT_TRUE(zob_set_format(w, zob_format_object));
  EXPECT_TRUE(zob_set_format(w, zob_format_object));
  EXPECT_FALSE(zob_set_format(w, zob_format_core));

  zob_holder r(open_bytes(dir, "f", "x", "default"));
  EXPECT_FALSE(zob_set_format(r, zob_format_object));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(OutputFormat, FormatNames) {
  EXPECT_STREQ(zob_format_name(zob_format_unknown), "unknown");
  EXPECT_STREQ(zob_format_name(zob_format_object), "object");
  EXPECT_STREQ(zob_format_name(zob_format_archive), "archive");
  EXPECT_STREQ(zob_format_name(zob_format_core), "core");
  EXPECT_STREQ(zob_format_name(static_cast<zob_format>(4)), "invalid");
}

}  // namespace

namespace {

// Makes its section whatever it is asked, failing for objects.
const zob_target *make_mine_then_refuse(zob *descriptor) {
  zob_section_create(descriptor, "mine");
  zob_set_error(zob_err_wrong_format);
  return nullptr;
}
// Makes a section of the same name as the refusing function above, so anything left over from that
// one would collide with it or appear beside it.
const zob_target *make_mine(zob *descriptor) {
  return zob_section_create(descriptor, "mine") != nullptr ? descriptor->target : nullptr;
}

// One target that behaves differently by format: it refuses objects after making a section, and
// accepts archives.
constexpr zob_target leftover_target() {
  zob_target t = test_target<11>("test-leftover", 1);
  t.recognize[zob_format_object] = make_mine_then_refuse;
  t.recognize[zob_format_archive] = make_mine;
  return t;
}
const zob_target leftover = leftover_target();

TEST(Recognition, NamedTargetDoesNotMeetTheLeftoversOfAnEarlierTry) {
  // The empty list leaves the named target as the only one to try. The object query makes "mine"
  // and fails; the archive query then has to end with exactly one "mine", its own.
  test_list list{};
  scratch_dir dir;
  zob_holder z(open_bytes(dir, "f", "!<arch>\n", "pe-i386"));
  z->target = &leftover;
  EXPECT_FALSE(zob_recognize(z, zob_format_object));
  ASSERT_TRUE(zob_recognize(z, zob_format_archive));
  EXPECT_EQ(section_names(z), std::vector<std::string>{"mine"});
}

}  // namespace
