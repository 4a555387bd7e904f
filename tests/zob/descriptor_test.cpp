// Descriptors: every way of opening one, closing, output creation and its
// modes, and allocation from the descriptor's arena.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_support.h"
#include "zob_test_helpers.h"

namespace {

using testsupport::read_file;
using testsupport::scratch_dir;
using zobtest::run_in_child;

// Follows descriptors from creation to closing, whether they stand for a named file, a host
// descriptor or stream, a set of callbacks, or a buffer in memory. Reading, seeking and writing go
// through the same calls in each case, while the io field selects what lies behind them. Outputs
// that are to be closed normally get the test target first, whose counters and preset results show
// which steps a close takes. Where a result depends on process-wide state, such as the id counter
// or the creation mask, the check runs in a separate process. The last cases cover files read
// whole at opening and outputs that move from memory to disk.
std::string read_all(zob *z) {
  std::string out;
  char buf[64];
  int64_t n;
  while ((n = zob_read(buf, sizeof buf, z)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Ids count from zero in each process: the check runs in a fresh copy of
// this test program, whatever earlier tests here have opened.
TEST(DescriptorTest, IdsCountFromZeroPerProcess) {
  // Without the variable this is the ordinary run: it starts the same program again with the
  // variable set and a filter for this one test, then judges only its exit status. In the second
  // process the variable is present, so the checks below run there.
  if (std::getenv("ZOB_TEST_FRESH_PROCESS") == nullptr) {
    testsupport::run_options options;
    options.env["ZOB_TEST_FRESH_PROCESS"] = "1";
    testsupport::run_result r = testsupport::run(
        {"/proc/self/exe", "--gtest_filter=DescriptorTest.IdsCountFromZeroPerProcess"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return;
  }
  zob *a = _zob_new_descriptor();
  zob *b = _zob_new_descriptor();
  zob *member = _zob_new_member_descriptor(b);
  EXPECT_EQ(a->id, 0u);
  EXPECT_EQ(b->id, 1u);
  // Members draw from the same counter as other descriptors, so the third one made gets id 2.
  EXPECT_EQ(member->id, 2u);
  EXPECT_EQ(member->parent_archive, b);
  EXPECT_EQ(member->direction, zob_dir_read);
  EXPECT_EQ(a->arch, &zob_arch_unknown);
  // The arena and the section table are made when first used, the table
  // with 13 buckets at the first section.
  EXPECT_EQ(a->memory, nullptr);
  EXPECT_EQ(a->section_index.table, nullptr);
  a->target = &zob_binary_vec;
  ASSERT_NE(zob_section_create(a, ".text"), nullptr);
  EXPECT_EQ(a->section_index.size, 13u);
  EXPECT_NE(a->memory, nullptr);
  // The member goes before b, which it names as its parent.
  _zob_delete(member);
  _zob_delete(a);
  _zob_delete(b);
}

TEST(DescriptorTest, DirectionFollowsTheMode) {
  scratch_dir dir;
  std::string path = dir.write("file", "contents");
  struct row {
    const char *mode;
    zob_direction direction;
  };
  // A plus sign gives both directions whichever letter comes first; otherwise r reads, and w and a
  // write. A trailing b changes nothing.
  const row rows[] = {
      {"r", zob_dir_read},  {"r+", zob_dir_both}, {"w", zob_dir_write}, {"w+", zob_dir_both},
      {"a", zob_dir_write}, {"a+", zob_dir_both}, {"rb", zob_dir_read},
  };
  for (const row &r : rows) {
    // The -1 means that no host descriptor is supplied, so the file is opened by name.
    zob *z = zob_open_file(path.c_str(), nullptr, r.mode, -1);
    ASSERT_NE(z, nullptr) << r.mode;
    EXPECT_EQ(z->direction, r.direction) << r.mode;
    EXPECT_TRUE(z->may_reopen);
    EXPECT_TRUE(z->opened_before);
    EXPECT_TRUE(z->target_was_default);
    EXPECT_EQ(z->io, &zob_io_file_cache);
    EXPECT_TRUE(zob_close_keep_contents(z));
  }
}

TEST(DescriptorTest, OpenByNameReadsSeeksAndCloses) {
  scratch_dir dir;
  std::string path = dir.write("file", "0123456789");
  // Counted before the open, so the last check can show that closing gives the host descriptor
  // back.
  int before = zobtest::open_fd_count();
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(z->filename, path.c_str());
  EXPECT_EQ(zobtest::open_fd_count(), before + 1);
  // Close-on-exec is set on files the library opens.
  EXPECT_NE(fcntl(fileno(static_cast<FILE *>(z->stream)), F_GETFD) & FD_CLOEXEC, 0);
  char buf[4];
  EXPECT_EQ(zob_read(buf, 4, z), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(zob_seek(z, 8, SEEK_SET), 0);
  EXPECT_EQ(zob_tell(z), 8);
  // Only two of the four bytes asked for remain after offset 8. A short read returns what there
  // was and also sets the truncated error, so the count alone does not tell the whole result.
  EXPECT_EQ(zob_read(buf, 4, z), 2);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);
  EXPECT_EQ(zob_file_size(z), 10u);
  struct stat sb;
  EXPECT_EQ(zob_stat(z, &sb), 0);
  EXPECT_NE(zob_mod_time(z), 0);
  EXPECT_TRUE(zob_close(z));
  EXPECT_EQ(zobtest::open_fd_count(), before);
}

TEST(DescriptorTest, UnknownTargetFailsBeforeTheFileIsTouched) {
  scratch_dir dir;
  std::string path = dir.write("file", "x");
  std::string out = dir.file("never");
  int before = zobtest::open_fd_count();
  EXPECT_EQ(zob_open_read(path.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_bad_target);
  EXPECT_EQ(zob_open_write(out.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_bad_target);
  // The target is looked up before the output is created, so a wrong name leaves no empty file
  // behind.
  EXPECT_NE(access(out.c_str(), F_OK), 0);

  // A given host descriptor is closed when lookup fails.
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(zob_fdopenr(path.c_str(), "no-such-target", fd), nullptr);
  // The call takes ownership of the descriptor even when it fails. A caller that closed it again
  // could close an unrelated file that had since received the same number.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(zobtest::open_fd_count(), before);
}

TEST(DescriptorTest, OpenOnAHostDescriptor) {
  scratch_dir dir;
  std::string path = dir.write("file", "abcdef");
  int fd = open(path.c_str(), O_RDONLY);
  zob *z = zob_fdopenr(path.c_str(), nullptr, fd);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->direction, zob_dir_read);
  EXPECT_FALSE(z->may_reopen);
  EXPECT_EQ(read_all(z), "abcdef");
  EXPECT_TRUE(zob_close(z));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the descriptor

  fd = open(path.c_str(), O_RDWR);
  z = zob_fdopenr(path.c_str(), nullptr, fd);
  ASSERT_NE(z, nullptr);
  // There is no mode argument; the direction comes from the access mode the host descriptor was
  // opened with.
  EXPECT_EQ(z->direction, zob_dir_both);
  EXPECT_TRUE(zob_close_keep_contents(z));

  fd = open(path.c_str(), O_RDONLY);
  // Leaves a number that no longer refers to an open file. Nothing is opened before the next call,
  // so the number cannot have been reused.
  close(fd);
  EXPECT_EQ(zob_fdopenr(path.c_str(), nullptr, fd), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
  EXPECT_EQ(errno, EBADF);
}

TEST(DescriptorDeathTest, HostDescriptorWithBothAccessBitsIsAnInternalError) {
  scratch_dir dir;
  std::string path = dir.write("file", "x");
  int fd = open(path.c_str(), O_ACCMODE);
  // Not every host accepts this access mode; where open fails there is nothing to check.
  if (fd < 0) GTEST_SKIP() << "the host refuses the access mode";
  EXPECT_EXIT(zob_fdopenr(path.c_str(), nullptr, fd), testing::ExitedWithCode(1),
              "aborting at zob/opncls line 355 in zob_fdopenr");
  // The death test ran in a child, so this process still holds its own copy of the descriptor.
  close(fd);
}

TEST(DescriptorTest, OpenOnAHostStream) {
  scratch_dir dir;
  std::string path = dir.write("file", "stream data");
  FILE *stream = fopen(path.c_str(), "r");
  zob *z = zob_open_stream_read(path.c_str(), nullptr, stream);
  ASSERT_NE(z, nullptr);
  EXPECT_FALSE(z->may_reopen);
  // The stream was opened by the caller, so the library neither reopens it nor marks it as opened
  // before.
  EXPECT_FALSE(z->opened_before);
  EXPECT_EQ(read_all(z), "stream data");
  EXPECT_TRUE(zob_close(z));
}

// Serves both as the argument given to the open callback and as the stream passed to the others.
// The counters record how often each callback ran.
struct callback_file {
  std::string data;
  int opens = 0;
  int closes = 0;
  int stats = 0;
};

void *cb_open(zob *, void *arg) {
  static_cast<callback_file *>(arg)->opens++;
  // Whatever is returned here is the stream the other callbacks receive; null would make the whole
  // open fail.
  return arg;
}

int64_t cb_read(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *file = static_cast<callback_file *>(stream);
  // The position comes with each call, so the callback keeps none of its own. At or past the end
  // it returns 0, which also keeps the subtraction below from going negative.
  if (position >= static_cast<int64_t>(file->data.size())) return 0;
  // For the 17 bytes used below, a request for 8 at position 12 would be cut to 5.
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(file->data.size()) - position);
  memcpy(buffer, file->data.data() + position, static_cast<size_t>(n));
  return n;
}

int cb_close(zob *, void *stream) {
  static_cast<callback_file *>(stream)->closes++;
  return 0;
}

int cb_stat(zob *, void *stream, struct stat *sb) {
  auto *file = static_cast<callback_file *>(stream);
  file->stats++;
  // Fills in just the size, the one field this test asks about.
  sb->st_size = static_cast<off_t>(file->data.size());
  return 0;
}

TEST(DescriptorTest, OpenThroughCallbacks) {
  callback_file file;
  file.data = "callback contents";
  zob *z = zob_open_with_callbacks("cb", nullptr, cb_open, &file, cb_read, cb_close, cb_stat);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(file.opens, 1);
  EXPECT_EQ(z->io, &zob_io_callbacks);
  char buf[8];
  EXPECT_EQ(zob_read(buf, 8, z), 8);
  EXPECT_EQ(std::string(buf, 8), "callback");
  EXPECT_EQ(zob_seek(z, 9, SEEK_SET), 0);
  EXPECT_EQ(zob_read(buf, 8, z), 8);
  EXPECT_EQ(std::string(buf, 8), "contents");
  EXPECT_EQ(zob_file_size(z), file.data.size());
  // The size came from a single call of the stat callback.
  EXPECT_EQ(file.stats, 1);

  // Writing and seeking from the end are refused.
  EXPECT_EQ(z->io->bseek(z, 0, SEEK_END), -1);
  EXPECT_EQ(zob_write("x", 1, z), -1);
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(zob_close(z));
  EXPECT_EQ(file.closes, 1);

  // A null stream from the open callback must make the open itself fail.
  auto refuse = [](zob *, void *) -> void * { return nullptr; };
  EXPECT_EQ(zob_open_with_callbacks("cb", nullptr, refuse, &file, cb_read, cb_close, cb_stat),
            nullptr);
}

TEST(DescriptorTest, InMemoryWriteThenRead) {
  zob *z = zob_create("memory", nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->format, zob_format_object);
  // A created descriptor has no direction yet. Making it writable is allowed only from this state,
  // which is why the second attempt below is refused.
  EXPECT_EQ(z->direction, zob_dir_none);
  z->target = zobtest::test_target();
  ASSERT_TRUE(zob_make_writable(z));
  EXPECT_FALSE(zob_make_writable(z));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_NE(z->flags & ZOB_MEMORY_BACKED, 0u);
  EXPECT_EQ(zob_write("in memory", 9, z), 9);

  // Clears the shared counters, so the counts below belong to this one switch to reading.
  zobtest::calls() = {};
  ASSERT_TRUE(zob_make_readable(z));
  // Switching to reading finishes the output as a close would: the target writes it out and then
  // releases its data, once each. The same bytes are then open for reading with the target chosen
  // afresh.
  EXPECT_EQ(zobtest::calls().write_out, 1);
  EXPECT_EQ(zobtest::calls().release_on_close, 1);
  EXPECT_EQ(z->direction, zob_dir_read);
  EXPECT_TRUE(z->target_was_default);
  EXPECT_EQ(z->format, zob_format_unknown);  // the test target recognises nothing
  EXPECT_EQ(zob_seek(z, 0, SEEK_SET), 0);
  EXPECT_EQ(read_all(z), "in memory");
  EXPECT_TRUE(zob_close(z));
}

TEST(DescriptorTest, MakeReadableNeedsAMemoryOutput) {
  scratch_dir dir;
  std::string path = dir.write("file", "x");
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  // This descriptor is an input backed by a file, not an output in memory. The refusal leaves it
  // intact, so it can still be closed normally.
  EXPECT_FALSE(zob_make_readable(z));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_TRUE(zob_close(z));
}

TEST(DescriptorTest, CloseFailingInTheTargetKeepsTheDescriptor) {
  scratch_dir dir;
  std::string path = dir.file("out");
  zob *z = zob_open_write(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  z->target = zobtest::test_target();
  EXPECT_EQ(zob_write("data", 4, z), 4);

  zobtest::calls() = {};
  zobtest::calls().write_out_result = false;
  // The first close stops when writing out fails, before the release step. The second passes that
  // step and fails in the release, and the third succeeds. That makes three write-outs but only
  // two releases. A false result leaves the descriptor valid, so the caller still has to close it.
  EXPECT_FALSE(zob_close(z));
  zobtest::calls().write_out_result = true;
  zobtest::calls().release_result = false;
  EXPECT_FALSE(zob_close(z));
  zobtest::calls().release_result = true;
  EXPECT_TRUE(zob_close(z));
  EXPECT_EQ(zobtest::calls().write_out, 3);
  EXPECT_EQ(zobtest::calls().release_on_close, 2);
  EXPECT_EQ(read_file(path), "data");
}

TEST(DescriptorTest, ArenaAllocation) {
  zob *z = _zob_new_descriptor();
  ASSERT_NE(z, nullptr);
  // Even a request for zero bytes gets its own address, with room for the eight bytes written
  // below.
  auto *a = static_cast<uint8_t *>(zob_alloc(z, 0));
  auto *b = static_cast<uint8_t *>(zob_alloc(z, 0));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  memset(a, 1, 8);
  // The three-byte request still begins on an eight-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zob_alloc(z, 3)) % 8, 0u);

  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_alloc_array(z, 1ull << 33, 1ull << 31), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
  zob_set_error(zob_err_ok);
  // Rounding this size up to a multiple of eight would wrap to 0, so it must be refused before the
  // rounding can do harm.
  EXPECT_EQ(zob_alloc(z, UINT64_MAX - 3), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
  EXPECT_EQ(zob_alloc_zeroed_array(z, 1ull << 40, 1ull << 40), nullptr);

  auto *zeroed = static_cast<uint8_t *>(zob_alloc_zeroed_array(z, 50, 10));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 500; i++) ASSERT_EQ(zeroed[i], 0);
  void *large = zob_alloc(z, 100000);
  ASSERT_NE(large, nullptr);
  zob_release(z, zeroed);
  // The large block was allocated after the released one, yet the next request gets the released
  // address. Releasing winds the arena back to that point.
  EXPECT_EQ(zob_alloc(z, 16), zeroed);  // the place is reused
  EXPECT_TRUE(_zob_free_cached_info(z));
  // Dropping the cached information frees the arena itself, so no pointer obtained from it may be
  // used after this.
  EXPECT_EQ(z->memory, nullptr);
  _zob_delete(z);
}

// Output files and their modes.

struct mode_case {
  mode_t umask_value;
  uint32_t flags;
  const char *open_mode;  // null: zob_open_write
  mode_t expected;
};

TEST(DescriptorTest, OutputModesUnderTheCreationMask) {
  // A new file gets 0666 without the masked bits, and an executable or dynamic output gets 0777
  // without them. With mask 027, for example, 0777 becomes 0750.
  const mode_case cases[] = {
      {022, 0, nullptr, 0644},      {077, 0, nullptr, 0600},      {022, EXEC_P, nullptr, 0755},
      {077, EXEC_P, nullptr, 0700}, {022, DYNAMIC, nullptr, 0755}, {027, EXEC_P, nullptr, 0750},
      // Opened for both reading and writing: no execute bits.
      {022, EXEC_P, "w+", 0644},
  };
  scratch_dir dir;
  int n = 0;
  for (const mode_case &c : cases) {
    // Each case has its own name, so no output inherits the mode of an earlier one.
    std::string path = dir.file("out" + std::to_string(n++));
    // The creation mask belongs to the whole process, so it is changed only in a child.
    zobtest::child_result r = run_in_child([&] {
      umask(c.umask_value);
      zob *z = c.open_mode == nullptr ? zob_open_write(path.c_str(), nullptr)
                                         : zob_open_file(path.c_str(), nullptr, c.open_mode, -1);
      if (z == nullptr) return 2;
      z->target = zobtest::test_target();
      // The flags are set after the file was created, so the execute bits have to be added later
      // than the open.
      z->flags = c.flags;
      if (zob_write("x", 1, z) != 1) return 3;
      if (!zob_close(z)) return 4;
      // The mask is put back unchanged.
      return umask(0) == c.umask_value ? 0 : 5;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, c.expected) << std::oct << c.umask_value << " " << c.flags;
  }
}

TEST(DescriptorTest, OutputNeverWritesThroughALink) {
  scratch_dir dir;
  std::string victim = dir.write("victim", "precious");
  std::string link = dir.file("out");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  zob *z = zob_open_write(link.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  z->target = zobtest::test_target();
  EXPECT_EQ(zob_write("new", 3, z), 3);
  EXPECT_TRUE(zob_close(z));
  EXPECT_EQ(read_file(victim), "precious");
  struct stat sb;
  // lstat looks at the name itself, where stat would follow a link and could not tell a link from
  // the file that replaced it.
  ASSERT_EQ(lstat(link.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(read_file(link), "new");

  // A dangling link is replaced the same way, and its target never made.
  std::string nowhere = dir.file("nowhere");
  std::string dangling = dir.file("dangling");
  ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
  z = zob_open_write(dangling.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  z->target = zobtest::test_target();
  EXPECT_TRUE(zob_close(z));
  EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
}

TEST(DescriptorTest, OutputOverExistingFiles) {
  scratch_dir dir;
  // A non-empty file is removed, not truncated: another link to it keeps
  // its contents.
  std::string full = dir.write("full", "old contents");
  std::string other = dir.file("other-link");
  // A second hard link to the same file. Truncating in place would empty it under both names,
  // while removing one name leaves the other whole.
  ASSERT_EQ(link(full.c_str(), other.c_str()), 0);
  zob *z = zob_open_write(full.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  z->target = zobtest::test_target();
  EXPECT_TRUE(zob_close(z));
  EXPECT_EQ(read_file(other), "old contents");
  EXPECT_EQ(read_file(full), "");

  // An empty file is written in place and keeps its mode.
  std::string empty = dir.write("empty", "");
  // A mode different from the usual 0644, so that a file made anew would show.
  chmod(empty.c_str(), 0600);
  struct stat before;
  ASSERT_EQ(stat(empty.c_str(), &before), 0);
  z = zob_open_write(empty.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  z->target = zobtest::test_target();
  EXPECT_EQ(zob_write("abc", 3, z), 3);
  EXPECT_TRUE(zob_close(z));
  struct stat after;
  ASSERT_EQ(stat(empty.c_str(), &after), 0);
  // The same inode number proves that the existing file was written and not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(empty), "abc");

  // A folder in the way fails with a system error.
  EXPECT_EQ(zob_open_write(dir.path().c_str(), nullptr), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
}

}  // namespace

// A file read whole at one open: its bytes and header fields from that open;
// anything it cannot hold is left to the usual open, without a wait.
TEST(DescriptorTest, HeldFilesAndWhatIsNotHeld) {
  scratch_dir dir;
  // The literal is split because E is a hex digit and would otherwise be taken into the \x escape.
  // Four bytes plus 200 make the 204 expected below.
  std::string object = dir.write("m.o", std::string("\x7f" "ELF", 4) + std::string(200, 'x'));
  ASSERT_EQ(chmod(object.c_str(), 0640), 0);
  zob *z = zob_open_read_held(object.c_str(), nullptr, 1024);
  ASSERT_NE(z, nullptr);
  struct stat sb;
  ASSERT_EQ(stat(object.c_str(), &sb), 0);
  EXPECT_EQ(zob_file_size(z), 204u);
  EXPECT_EQ(read_all(z), read_file(object));
  EXPECT_TRUE(z->header_fields_set);
  EXPECT_EQ(z->header_date, static_cast<int64_t>(sb.st_mtime));
  EXPECT_EQ(z->header_uid, sb.st_uid);
  // The recorded mode includes the file type bits and not just the permissions.
  EXPECT_EQ(z->header_mode, static_cast<uint32_t>(S_IFREG | 0640));
  EXPECT_TRUE(zob_close(z));

  std::string archive = dir.write("lib.a", "!<arch>\n");
  std::string fifo = dir.file("fifo");
  // Opening a pipe that has no writer would normally block, so a held open that waited would hang
  // the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct not_held {
    std::string path;
    uint64_t limit;
  };
  // The first limit is one byte below the object's 204, which makes it too large to hold. The
  // others are an archive, a pipe, a missing file and a folder.
  for (const not_held &c : {not_held{object, 203}, not_held{archive, 1024},
                            not_held{fifo, 1024}, not_held{dir.file("missing"), 1024},
                            not_held{dir.path(), 1024}}) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(zob_open_read_held(c.path.c_str(), nullptr, c.limit), nullptr);
    // Being refused is not reported through errno, even for the missing file; null alone sends the
    // caller to the usual open.
    EXPECT_EQ(errno, 0);
  }
}

// An output made in memory reads back as the file it stands for would.
TEST(DescriptorTest, MemoryOutputReopenedForReading) {
  zob *out = zob_open_write_memory("copy.o", "elf32-i386", 0);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(zob_write("raw bytes", 9, out), 9);
  // From here on the test works only with the returned descriptor and closes just that one.
  zob *in = zob_reopen_memory_output(out, nullptr, true);
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(in->filename, "copy.o");
  EXPECT_EQ(in->direction, zob_dir_read);
  EXPECT_FALSE(in->header_fields_set);
  EXPECT_EQ(read_all(in), "raw bytes");
  EXPECT_TRUE(zob_close(in));

  out = zob_open_write_memory("empty.o", "elf32-i386", 0);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  in = zob_reopen_memory_output(out, nullptr, false);
  ASSERT_NE(in, nullptr);
  // Nothing was added to this output beyond its format, yet what was written out is enough to be
  // recognised as an object.
  EXPECT_TRUE(zob_recognize(in, zob_format_object));
  EXPECT_EQ(std::string(in->target->target_name).substr(0, 5), "elf32");
  EXPECT_TRUE(zob_close(in));
}

// An output held in memory takes at most its limit; what would grow past it,
// a write or a seek, moves the bytes so far to a new file of its name and the
// output goes on there, as an output to that file would have.
TEST(DescriptorTest, MemoryOutputGoesOnInItsFilePastItsLimit) {
  scratch_dir dir;
  std::string path = dir.file("seek.o");
  zob *out = zob_open_write_memory(path.c_str(), "elf32-i386", 4096);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(zob_write(std::string(2100, 'a').data(), 2100, out), 2100);
  ASSERT_EQ(zob_write("b", 1, out), 1);
  // Seeking within the limit leaves the output in memory. The skipped bytes 2101 to 3999 must read
  // as zeros later, and the write of 'c' ends at 4001, still below 4096.
  ASSERT_EQ(zob_seek(out, 4000, SEEK_SET), 0);
  ASSERT_EQ(zob_write("c", 1, out), 1);
  ASSERT_EQ(out->io, &zob_io_memory);
  // The limit applies to the memory set aside and not just to the bytes in use, so growing the
  // buffer may not overshoot it either.
  EXPECT_LE(static_cast<const zob_memory_buffer *>(out->stream)->allocated, 4096u);
  // As long as the output fits in memory, no file exists under its name.
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  ASSERT_EQ(zob_seek(out, 1 << 20, SEEK_SET), 0);
  // The seek alone caused the move, before anything was written at the new place.
  EXPECT_NE(out->io, &zob_io_memory);
  EXPECT_EQ((out->flags & ZOB_MEMORY_BACKED), 0u);
  ASSERT_EQ(zob_write("tail", 4, out), 4);
  // The position carries over to the file: 1048576 plus the four bytes just written.
  EXPECT_EQ(zob_tell(out), (1 << 20) + 4);
  ASSERT_TRUE(zob_close_keep_contents(out));
  std::string expected = std::string(2100, 'a') + "b" + std::string(4000 - 2101, '\0') + "c";
  // The gap before "tail" is filled with zeros, so the file is exactly as long as the last
  // position.
  expected += std::string((1 << 20) - expected.size(), '\0') + "tail";
  EXPECT_EQ(read_file(path), expected);

  path = dir.file("write.o");
  out = zob_open_write_memory(path.c_str(), "elf32-i386", 4096);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(zob_write("head", 4, out), 4);
  // Four bytes are already held, so this single write would reach 5004 and cross the limit of
  // 4096. It must arrive whole, directly after "head".
  ASSERT_EQ(zob_write(std::string(5000, 'w').data(), 5000, out), 5000);
  EXPECT_NE(out->io, &zob_io_memory);
  ASSERT_TRUE(zob_close_keep_contents(out));
  EXPECT_EQ(read_file(path), "head" + std::string(5000, 'w'));
}

// Writing the format out at the end can take the output past its limit as
// well: it then ends as its file, and the descriptor given back reads that.
TEST(DescriptorTest, MemoryOutputWrittenOutPastItsLimitEndsAsItsFile) {
  scratch_dir dir;
  std::string path = dir.file("big.o");
  zob *out = zob_open_write_memory(path.c_str(), "elf32-i386", 1024);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  zob_section *data = zob_section_get_or_create(out, ".data");
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(zob_section_set_flags(out, data, SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS));
  // Eight times the limit of 1024, so the finished object cannot stay in memory.
  std::string bytes(8192, 'd');
  ASSERT_TRUE(zob_section_set_size(out, data, bytes.size()));
  ASSERT_TRUE(zob_section_set_contents(out, data, bytes.data(), 0, static_cast<int64_t>(bytes.size())));
  zob *in = zob_reopen_memory_output(out, nullptr, false);
  ASSERT_NE(in, nullptr);
  // The descriptor given back reads the file on disk and not a buffer.
  EXPECT_EQ((in->flags & ZOB_MEMORY_BACKED), 0u);
  EXPECT_TRUE(zob_recognize(in, zob_format_object));
  EXPECT_TRUE(zob_close(in));
  std::string file = read_file(path);
  // The object holds headers besides the section, so it is larger than the 8192 data bytes, which
  // must still appear in one unbroken run.
  EXPECT_GT(file.size(), bytes.size());
  EXPECT_NE(file.find(bytes), std::string::npos);
}
