// Archives whose numbers lie: every one ends in an error, never a crash, a
// hang or an allocation the file's size cannot back.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/zob_archive/archive_builder.h"

using namespace archivetest;
using testsupport::scratch_dir;

namespace {

struct hostile_case {
  const char *what;
  std::string bytes;
};

// Archives that recognition must refuse: their maps and tables do not fit.
std::vector<hostile_case> unreadable_archives() {
  // The cases differ in where the lie sits: the count, an offset, the size field or the header
  // itself. Most keep the rest of the archive consistent, so that one check is exercised at a
  // time.
  std::vector<hostile_case> cases;
  auto with_map = [](const std::string &map_member) {
    return "!<arch>\n" + map_member;
  };
  {
    // A count of a million in a map of 8 bytes.
    testsupport::byte_builder map;
    // After the count word 4 bytes remain, room for one offset, while a million offsets would need
    // 4,000,000 bytes.
    map.u32be(1000000).u32be(8);
    cases.push_back({"COFF map count beyond its data", with_map(header("/", "8") + map.bytes)});
  }
  {
    // Two entries claimed, one name present.
    std::string map = coff_map({{"_only", 8}});
    testsupport::byte_builder count;
    // The count and two offsets take 12 bytes and "_only" with its NUL takes 6, so the second name
    // would start exactly at the end of the 18 bytes.
    count.u32be(2).u32be(8).u32be(8);
    std::string data = count.bytes + "_only";
    data += '\0';
    cases.push_back({"COFF map with fewer names than its count",
                     with_map(header("/", std::to_string(data.size())) + data)});
  }
  // Ten digits fill the size field. The value is also above 2^32, so a reader that cut it to 32
  // bits would see a different size. The file holds 84 bytes.
  cases.push_back({"COFF map size past the end of the file",
                   with_map(header("/", "9999999999") + std::string(16, '\0'))});
  // The count word alone needs 4 bytes.
  cases.push_back({"COFF map shorter than its count word", with_map(header("/", "2") + "ab")});
  {
    testsupport::byte_builder map;
    // This map starts with the byte length of its entries, here 800 for 100 pairs, though one
    // 8-byte pair follows. Then come the length of the strings and the strings, 20 bytes in all.
    map.u32le(800).u32le(0).u32le(8).u32le(4).text("_abc");
    cases.push_back({"BSD map entries beyond the map",
                     with_map(header("__.SYMDEF", std::to_string(map.bytes.size())) + map.bytes)});
  }
  {
    testsupport::byte_builder map;
    // The entry length is right this time, 8 bytes for one pair, but the name offset of 50 lies
    // outside the 4 bytes of strings.
    map.u32le(8).u32le(50).u32le(8).u32le(4).text("_abc");
    cases.push_back({"BSD map name offset beyond its strings",
                     with_map(header("__.SYMDEF", std::to_string(map.bytes.size())) + map.bytes)});
  }
  {
    testsupport::byte_builder map;
    // The first two words form one 64-bit count, 4294967295, and 4 bytes are left for its 8-byte
    // offsets.
    map.u32be(0).u32be(0xffffffff).u32be(0xffffffff);
    cases.push_back({"64-bit map count beyond its data",
                     with_map(header("/SYM64/", "12") + map.bytes)});
  }
  cases.push_back({"long-name table past the end of the file",
                   "!<arch>\n" + header("//", "9999999999") + "abc/\n"});
  // Size and data agree at 4 bytes, so the trailer is the one thing wrong.
  cases.push_back({"map header with a bad trailer",
                   "!<arch>\n" + header("/", "4", "0", "0", "0", "0", "xx") + "abcd"});
  cases.push_back({"map header with no size", "!<arch>\n" + header("/", "") + "abcd"});
  cases.push_back({"map header cut short", "!<arch>\n/               0    "});
  return cases;
}

}  // namespace

TEST(ArchiveHostile, MapsAndTablesThatDoNotFitAreRefused) {
  for (const hostile_case &c : unreadable_archives()) {
    scratch_dir dir;
    zob_holder z(open_file(dir, "bad.a", c.bytes));
    ASSERT_NE(z.z, nullptr);
    // Recognition reports the general error, while the recogniser called directly below gives the
    // specific one. The format must stay unknown, so a refused file is not mistaken for an archive
    // later.
    EXPECT_FALSE(zob_recognize(z, zob_format_archive)) << c.what;
    EXPECT_EQ(zob_get_error(), zob_err_unrecognized) << c.what;
    EXPECT_EQ(z->format, zob_format_unknown) << c.what;
    // The recogniser itself says why: not an archive of this format.
    ASSERT_EQ(zob_seek(z, 0, SEEK_SET), 0);
    EXPECT_EQ(zob_archive_recognize(z), nullptr) << c.what;
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format) << c.what;
    // No half-built archive data may stay attached to the descriptor after a refusal.
    EXPECT_EQ(z->format_data, nullptr) << c.what;
  }
}

TEST(ArchiveHostile, MemberHeadersThatLie) {
  struct row {
    const char *what;
    std::string bytes;
    zob_error_code error;
  };
  // The table is exactly 16 bytes, so offsets 0 to 15 fall inside it and "/16" is the first one
  // outside.
  std::string table_member = header("//", "16") + "verylongname.o/\n";
  // These archives have a good magic and no broken map, so recognition accepts them and the fault
  // appears when the member is opened. A header that ends early is reported as truncated; a full
  // header with false contents is a bad archive.
  const row rows[] = {
      {"size past the end of the file", "!<arch>\n" + header("a.o/", "5000") + "short",
       zob_err_bad_archive},
      {"size of ten digits", "!<arch>\n" + header("a.o/", "9999999999") + "x",
       zob_err_bad_archive},
      {"size that is not a number", "!<arch>\n" + header("a.o/", "abc") + "x",
       zob_err_bad_archive},
      {"bad trailer", "!<arch>\n" + header("a.o/", "1", "0", "0", "0", "644", "`x") + "x",
       zob_err_bad_archive},
      {"BSD 4.4 name longer than its member", "!<arch>\n" + header("#1/50", "10") + "0123456789",
       zob_err_bad_archive},
      {"BSD 4.4 name cut short by the file", "!<arch>\n" + header("#1/8", "8") + "abc",
       zob_err_bad_archive},
      {"negative long-name offset", "!<arch>\n" + table_member + header("/-1", "1") + "x\n",
       zob_err_bad_archive},
      {"long-name offset at the table's end", "!<arch>\n" + table_member + header("/16", "1") +
                                                  "x\n",
       zob_err_bad_archive},
      {"long-name offset past 32 bits",
       "!<arch>\n" + table_member + header("/99999999999999", "1") + "x\n", zob_err_bad_archive},
      {"header cut short", "!<arch>\n" + header("a.o/", "1").substr(0, 30), zob_err_truncated},
  };
  for (const row &r : rows) {
    scratch_dir dir;
    zob_holder archive(open_file(dir, "bad.a", r.bytes));
    ASSERT_TRUE(zob_recognize(archive, zob_format_archive)) << r.what;
    // The same call is made again below and must fail again, so a failed member must not be
    // remembered as if it had been opened.
    EXPECT_EQ(zob_archive_next_member(archive, nullptr), nullptr) << r.what;
    EXPECT_EQ(zob_get_error(), r.error) << r.what;
    // The archive stays usable.
    EXPECT_EQ(zob_archive_next_member(archive, nullptr), nullptr) << r.what;
  }
}

TEST(ArchiveHostile, CutArchiveIsNoShorterArchive) {
  // Two members, then every length of a third member's header, or a third
  // member cut in its name or data: the walk gives the first two, then the
  // fault.
  archive_builder whole;
  // This comes to 8 + 64 + 62 = 134 bytes, so the tail under test starts at an even offset, where
  // a third header belongs.
  whole.member("a.o/", "aaa").member("b.o/", "bb");
  std::string third = header("c.o/", "4") + "cccc";
  // The size of 10 covers an 8-byte name stored ahead of 2 bytes of data. Cuts at 61 to 67 fall in
  // or before the end of the name, those at 68 and 69 in the data.
  std::string named = header("#1/8", "10") + std::string("name.o\0\0", 8) + "dd";
  struct cut {
    std::string tail;
    std::string what;
    zob_error_code error;
  };
  std::vector<cut> cuts;
  // Starts at 1 because a tail of 0 bytes would be a clean end. Up to 59 bytes the header is
  // incomplete, which is the truncated error.
  for (std::size_t n = 1; n < 60; n++)
    cuts.push_back({third.substr(0, n), "header cut at " + std::to_string(n), zob_err_truncated});
  // The header is whole from here on, so the fault is its size promising more than the file holds.
  for (std::size_t n = 61; n < third.size(); n++)
    cuts.push_back({third.substr(0, n), "data cut at " + std::to_string(n), zob_err_bad_archive});
  for (std::size_t n = 61; n < named.size(); n++)
    cuts.push_back({named.substr(0, n), "name cut at " + std::to_string(n), zob_err_bad_archive});
  for (const auto &[tail, what, error] : cuts) {
    scratch_dir dir;
    zob_holder archive(open_file(dir, "cut.a", whole.bytes + tail));
    ASSERT_TRUE(zob_recognize(archive, zob_format_archive)) << what;
    zob *a = zob_archive_next_member(archive, nullptr);
    ASSERT_NE(a, nullptr) << what;
    zob *b = zob_archive_next_member(archive, a);
    ASSERT_NE(b, nullptr) << what;
    EXPECT_EQ(zob_archive_next_member(archive, b), nullptr) << what;
    // The error is what separates a cut archive from a finished one, as both give a null member. A
    // walk that took a partial header for the end would silently lose the third member.
    EXPECT_EQ(zob_get_error(), error) << what;
  }
  // A clean end: nothing after the last member, its pad byte, or a missing
  // pad byte after odd data.
  archive_builder odd;
  // The last member has 3 bytes and a pad byte, 134 bytes in total. Without the pad the next
  // header would be due at 134, one past the end of the 133-byte file, and that must still count
  // as a clean end.
  odd.member("a.o/", "aa").member("b.o/", "bbb");
  for (const std::string &bytes : {whole.bytes, odd.bytes, odd.bytes.substr(0, odd.size() - 1)}) {
    scratch_dir dir;
    zob_holder archive(open_file(dir, "clean.a", bytes));
    ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
    zob *a = zob_archive_next_member(archive, nullptr);
    ASSERT_NE(a, nullptr);
    zob *b = zob_archive_next_member(archive, a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zob_archive_next_member(archive, b), nullptr) << bytes.size();
    EXPECT_EQ(zob_get_error(), zob_err_no_more_members) << bytes.size();
  }
}

TEST(ArchiveHostile, ThinArchiveNamingItself) {
  scratch_dir dir;
  // "/0" names the file at offset 0 of the name table, and "/0:8" a member at position 8 inside
  // that file. Either way the file is self.a, so opening the member would lead back to the archive
  // being read.
  for (const char *reference : {"/0", "/0:8"}) {
    archive_builder b("!<thin>\n");
    // In a thin archive the name table carries its data but an ordinary member is a header alone,
    // its contents being in the named file.
    b.member("//", "self.a/\n").header_only(reference, "100");
    zob_holder archive(open_file(dir, "self.a", b.bytes));
    ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
    EXPECT_EQ(zob_archive_next_member(archive, nullptr), nullptr) << reference;
    EXPECT_EQ(zob_get_error(), zob_err_bad_archive) << reference;
  }
}

TEST(ArchiveHostile, ThinArchivesNamingEachOther) {
  // Each one's member is the other's member at the same position.
  scratch_dir dir;
  // Magic, table header, and a 9-byte name padded to 10 put the next header at 78. Both file names
  // have the same length, so the position is right in either archive.
  std::string reference = "/0:" + std::to_string(8 + 60 + 10);
  archive_builder a("!<thin>\n");
  a.member("//", "other.a/\n").header_only(reference, "10");
  archive_builder b("!<thin>\n");
  b.member("//", "first.a/\n").header_only(reference, "10");
  testsupport::write_file(dir.file("other.a"), b.bytes);
  // The chain goes from first.a at 78 to other.a at 78 and back again. Comparing a member's file
  // with just its direct parent would not catch it, as neither archive names itself.
  zob_holder archive(open_file(dir, "first.a", a.bytes));
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  EXPECT_EQ(zob_archive_next_member(archive, nullptr), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_bad_archive);
}

TEST(ArchiveHostile, ThinMemberThatIsNoRegularFile) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  // A directory, a missing file and a device that never runs out of bytes. Names may contain
  // slashes, so a table entry ends at a slash followed by a newline, not at the first slash.
  for (const char *name : {"folder/\n", "missing.o/\n", "/dev/zero/\n"}) {
    archive_builder b("!<thin>\n");
    std::string table = name;
    b.member("//", table).header_only("/0", "10");
    zob_holder archive(open_file(dir, "thin.a", b.bytes));
    ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
    EXPECT_EQ(zob_archive_next_member(archive, nullptr), nullptr) << name;
    EXPECT_EQ(zob_get_error(), zob_err_bad_archive) << name;
  }
}

TEST(ArchiveHostile, MapEntryPointingNowhere) {
  // The file is 148 bytes long, so 4000 is past its end, and 3 is inside the magic, where no
  // header can start.
  std::string map = coff_map({{"_x", 4000}, {"_y", 3}});
  archive_builder b;
  b.member("/", map).member("a.o/", "aa");
  scratch_dir dir;
  zob_holder archive(open_file(dir, "map.a", b.bytes));
  // The map itself fits its data, so the archive is accepted; the offsets are tested when an entry
  // is followed.
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  EXPECT_EQ(archive->target->member_by_index(archive, 0), nullptr);
  EXPECT_EQ(archive->target->member_by_index(archive, 1), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_bad_archive);
}

TEST(ArchiveHostile, ThinArchivesHoldingEachOtherAsMembers) {
  // A walk that opens every member that is an archive goes round the two
  // for ever unless the depth is bounded.
  scratch_dir dir;
  archive_builder a("!<thin>\n");
  // The claimed size of 134 is the real size of the other file, so the size gives no ground for
  // refusal. It is made of 8 for the magic, 60 and 6 for the table, and 60 for the member's
  // header.
  a.member("//", "b.a/\n").header_only("/0", "134");
  archive_builder b("!<thin>\n");
  b.member("//", "a.a/\n").header_only("/0", "134");
  ASSERT_EQ(a.size(), 134u);
  testsupport::write_file(dir.file("b.a"), b.bytes);
  zob_holder archive(open_file(dir, "a.a", a.bytes));
  zob *current = archive;
  int depth = 0;
  // Each round recognises the current archive and steps into its first member. The 40 is this
  // test's own stop; to pass, recognition must refuse before that, with the bad-archive error.
  while (depth < 40 && zob_recognize(current, zob_format_archive)) {
    current = zob_archive_next_member(current, nullptr);
    // Opening the member must succeed at each level, so the depth limit has to act when the member
    // is recognised as an archive.
    ASSERT_NE(current, nullptr) << depth << ": " << zob_error_message(zob_get_error());
    depth++;
  }
  EXPECT_LT(depth, 40);
  EXPECT_EQ(zob_get_error(), zob_err_bad_archive);
}

namespace {

struct memory_file {
  std::string bytes;
  int closes = 0;
};

// The argument itself becomes the stream, so the other callbacks receive the memory_file directly.
void *memory_open(zob *, void *arg) { return arg; }
// The position comes with each call, so the callback keeps no place of its own and members can
// share one stream. Reading at or past the end gives 0.
int64_t memory_read(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *f = static_cast<memory_file *>(stream);
  if (position < 0 || static_cast<uint64_t>(position) >= f->bytes.size()) return 0;
  // The check above leaves at least one byte, so the subtraction cannot wrap, and a request
  // running over the end is shortened.
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), f->bytes.size() - position);
  std::memcpy(buffer, f->bytes.data() + position, n);
  return static_cast<int64_t>(n);
}
int memory_close(zob *, void *stream) {
  static_cast<memory_file *>(stream)->closes++;
  return 0;
}
int memory_stat(zob *, void *stream, struct stat *sb) {
  sb->st_size = static_cast<off_t>(static_cast<memory_file *>(stream)->bytes.size());
  return 0;
}

}  // namespace

TEST(ArchiveRead, MembersOfAnArchiveReadThroughCallbacks) {
  // The archive keeps a pointer to this variable, which must therefore outlive it. "first" is
  // padded to 6 bytes, so the second header is at 74 and "second" starts at 134.
  memory_file file{archive_builder().member("a.o/", "first").member("b.o/", "second").bytes};
  zob *archive = zob_open_with_callbacks("mem.a", "pe-i386", memory_open, &file, memory_read,
                                         memory_close, memory_stat);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  zob *a = zob_archive_next_member(archive, nullptr);
  zob *b = zob_archive_next_member(archive, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(member_contents(b), "second");
  // Members share the archive's stream: closing one leaves it open.
  EXPECT_TRUE(zob_close(a));
  // Closing a member must not run the close callback: the second member still reads through the
  // same stream. Closing the archive then runs it exactly once.
  EXPECT_EQ(file.closes, 0);
  EXPECT_EQ(member_contents(b), "second");
  EXPECT_TRUE(zob_close(archive));
  EXPECT_EQ(file.closes, 1);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARCHIVE_TEST_ASAN 1
#endif
#endif

TEST(ArchiveHostile, NoAllocationTheFileCannotBack) {
#ifdef ARCHIVE_TEST_ASAN
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#else
  // In a child whose address space ends a little above what it uses, any
  // allocation of the sizes these headers claim would fail and change the
  // error reported.
  std::fflush(nullptr);
  // The streams are flushed before the fork so that the child does not print the parent's buffered
  // text again.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The first number in statm is the process's total address space in pages. RLIMIT_AS limits
    // that same total, so the allowance of 256 MiB is added to what is already in use; the sizes
    // claimed are over 9 GiB.
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    // Status 2 means the set-up failed and 1 that a check failed, so the parent's message tells
    // them apart.
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(2);
    std::fclose(statm);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (256u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    // Failures are counted and passed on in the exit status, because a test assertion recorded in
    // the child would not reach the parent.
    int failures = 0;
    scratch_dir dir;
    for (const char *map_name : {"/", "__.SYMDEF", "/SYM64/", "//"}) {
      zob *z = open_file(dir, "big.a", "!<arch>\n" + header(map_name, "9999999999") + "x");
      // The error is read right after recognition and before the close, which could change it. An
      // attempted allocation that failed would leave an out-of-memory error in place of the
      // expected one.
      if (z == nullptr || zob_recognize(z, zob_format_archive) ||
          zob_get_error() != zob_err_unrecognized)
        failures++;
      if (z != nullptr) zob_close(z);
    }
    // These pass recognition and must fail at the first member. The second claims the huge length
    // for its stored name as well as for its size.
    for (const char *name : {"a.o/", "#1/9999999999"}) {
      zob *z = open_file(dir, "big.a", "!<arch>\n" + header(name, "9999999999") + "x");
      if (z == nullptr || !zob_recognize(z, zob_format_archive) ||
          zob_archive_next_member(z, nullptr) != nullptr || zob_get_error() != zob_err_bad_archive)
        failures++;
      if (z != nullptr) zob_close(z);
    }
    std::fflush(nullptr);
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
