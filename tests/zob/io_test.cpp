// Stream I/O: member clipping and origins, the shortcut seeks, and the
// memory-buffer instance.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "support/test_support.h"
#include "zob_test_helpers.h"

namespace {

using testsupport::scratch_dir;

// Stream operations that count the calls reaching them, on top of the file
// cache.
struct counts {
  int seeks = 0;
  int reads = 0;
};
// One tally serves the whole file, so a test sets it to {} just before the calls it measures;
// otherwise counts from earlier calls would be added in.
counts counted;

// Forwards to the file cache after counting, so the descriptor still reads its real file and the
// test can check both the bytes and the number of calls.
int64_t counting_read(zob *z, void *buffer, int64_t count) {
  counted.reads++;
  return zob_io_file_cache.bread(z, buffer, count);
}

int counting_seek(zob *z, int64_t offset, int whence) {
  counted.seeks++;
  return zob_io_file_cache.bseek(z, offset, whence);
}

// Returns a copy, leaving the shared file cache table unchanged. A descriptor's io field points at
// the copy, so the caller must keep it in a variable that outlives its use.
zob_io_ops counting_ops() {
  zob_io_ops ops = zob_io_file_cache;
  ops.bread = counting_read;
  ops.bseek = counting_seek;
  return ops;
}

// A member whose data starts at `origin` in its archive's file.
zob *make_member(zob *archive, uint64_t origin, uint64_t size) {
  // The zeroed info block leaves just the size to fill in: origin and data_size are what the
  // clipping tests depend on.
  zob *member = _zob_new_member_descriptor(archive);
  member->filename = "member.o";
  member->origin = origin;
  member->member_info =
      static_cast<zob_archive_member_info *>(calloc(1, sizeof(zob_archive_member_info)));
  member->member_info->data_size = size;
  return member;
}

// Repeats the alphabet, so a read from the wrong offset shows unless it is off by a multiple of
// 26. Offset 68 holds 'Q', since 68 % 26 is 16.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

TEST(IoTest, MemberReadsAreClippedAndRelative) {
  scratch_dir dir;
  std::string contents = pattern(300);
  std::string path = dir.write("lib.a", contents);
  zob *archive = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  // The file is letters without any archive magic, so the format is set by hand instead of by
  // recognition.
  archive->format = zob_format_archive;
  zob *member = make_member(archive, 68, 100);

  EXPECT_EQ(zob_seek(member, 0, SEEK_SET), 0);
  EXPECT_EQ(archive->io->btell(archive), 68);  // the host file is at the member's start
  EXPECT_EQ(zob_tell(member), 0);

  EXPECT_EQ(zob_seek(member, 90, SEEK_SET), 0);
  char buf[100];
  // The member has 100 bytes and stands at 90, so a request for 100 is cut to 10, taken from file
  // offsets 158 to 167. The file goes on to 300, so an unclipped read would return more.
  EXPECT_EQ(zob_read(buf, 100, member), 10);
  EXPECT_EQ(std::string(buf, 10), contents.substr(68 + 90, 10));
  EXPECT_EQ(member->position, 100u);
  zob_io_ops ops = counting_ops();
  // With the counters in place, a read at the member's end must give 0 without reaching the stream
  // at all.
  member->io = &ops;
  counted = {};
  EXPECT_EQ(zob_read(buf, 100, member), 0);
  EXPECT_EQ(counted.reads, 0);

  // Relative seeks within a member.
  EXPECT_EQ(zob_seek(member, 0, SEEK_SET), 0);
  EXPECT_EQ(zob_seek(member, 5, SEEK_CUR), 0);
  EXPECT_EQ(zob_tell(member), 5);
  EXPECT_EQ(zob_read(buf, 3, member), 3);
  // The member starts at 68 and the relative seek moved it to 5, hence file offset 73.
  EXPECT_EQ(std::string(buf, 3), contents.substr(73, 3));

  // A member of a nested archive adds the inner archive's origin too; the
  // outermost archive's own origin is never used.
  archive->origin = 1000;
  // The bytes wanted lie at 10 + 20 + 4 = 34. Were the outer origin of 1000 added as well, the
  // read would fall beyond the 300-byte file.
  zob *inner = make_member(archive, 10, 200);
  inner->format = zob_format_archive;
  zob *nested = make_member(inner, 20, 50);
  EXPECT_EQ(zob_seek(nested, 4, SEEK_SET), 0);
  EXPECT_EQ(zob_read(buf, 4, nested), 4);
  EXPECT_EQ(std::string(buf, 4), contents.substr(10 + 20 + 4, 4));
  // Positions are counted from the innermost member's start: the seek to 4 plus the 4 bytes read.
  EXPECT_EQ(zob_tell(nested), 8);

  _zob_delete(nested);
  _zob_delete(inner);
  _zob_delete(member);
  EXPECT_TRUE(zob_close(archive));
}

TEST(IoTest, SeekShortcuts) {
  scratch_dir dir;
  std::string path = dir.write("file", pattern(50));
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  zob_io_ops ops = counting_ops();
  z->io = &ops;
  counted = {};
  // A fresh descriptor stands at 0, so neither of these two seeks has to move anything and the
  // count stays 0.
  EXPECT_EQ(zob_seek(z, 0, SEEK_SET), 0);   // already there
  EXPECT_EQ(zob_seek(z, 0, SEEK_CUR), 0);   // nowhere to go
  EXPECT_EQ(counted.seeks, 0);
  EXPECT_EQ(zob_seek(z, 10, SEEK_SET), 0);
  EXPECT_EQ(zob_seek(z, 10, SEEK_SET), 0);
  // The first seek to 10 reaches the stream and the second is answered from the known position, so
  // the two together count as one.
  EXPECT_EQ(counted.seeks, 1);
  // An archive seeks every time: its members move the shared stream.
  z->format = zob_format_archive;
  // The position is 10 already, yet the call must go through: a member may have moved the stream
  // without changing the archive's recorded position.
  EXPECT_EQ(zob_seek(z, 10, SEEK_SET), 0);
  EXPECT_EQ(counted.seeks, 2);

  z->format = zob_format_unknown;
  // A failed seek must leave the recorded position at 10, or later shortcut checks would compare
  // against a place the stream never reached.
  EXPECT_EQ(zob_seek(z, -5, SEEK_SET), -1);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);  // EINVAL
  EXPECT_EQ(z->position, 10u);
  z->io = &zob_io_file_cache;
  EXPECT_TRUE(zob_close(z));
}

TEST(IoTest, SeekWithABadWhenceIsReported) {
  scratch_dir dir;
  std::string path = dir.write("file", pattern(10));
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  // The assertion reports and returns instead of ending the process, so the descriptor can still
  // be closed afterwards. The whole message is compared, its number included.
  std::string err = zobtest::capture_stderr([&] { zob_seek(z, 0, SEEK_END); });
  EXPECT_EQ(err, "ZOB: ZOB 1.0 assertion fail zob/zobio:287\n");
  EXPECT_TRUE(zob_close(z));
}

// zob_make_writable is what gives the created descriptor its memory buffer; without that step it
// has no stream operations, as the last test in this file shows. The target is set first.
zob *memory_output() {
  zob *z = zob_create("memory", nullptr);
  z->target = zobtest::test_target();
  zob_make_writable(z);
  return z;
}

// Valid just for descriptors from memory_output, since the stream field is untyped. The tests call
// it again after writing, so that they look at the buffer as it is after growth.
const zob_memory_buffer *buffer_of(const zob *z) {
  return static_cast<const zob_memory_buffer *>(z->stream);
}

TEST(IoTest, MemoryBufferGrowsInZeroedSteps) {
  zob *z = memory_output();
  EXPECT_EQ(zob_write("a", 1, z), 1);
  EXPECT_EQ(buffer_of(z)->size, 1u);
  // The size is 1 but a step of 128 bytes is allocated, so the loop looks past the size, at bytes
  // that must already be zero.
  for (int i = 1; i < 128; i++) ASSERT_EQ(buffer_of(z)->data[i], 0) << i;

  EXPECT_EQ(zob_seek(z, 200, SEEK_SET), 0);
  // Writing at 200 makes the size 201, which rounds up to an allocation of 256. Both the gap from
  // 1 to 199 and the unused tail from 201 to 255 must read as zero.
  EXPECT_EQ(zob_write("b", 1, z), 1);
  EXPECT_EQ(buffer_of(z)->size, 201u);
  const uint8_t *data = buffer_of(z)->data;
  EXPECT_EQ(data[0], 'a');
  for (int i = 1; i < 200; i++) ASSERT_EQ(data[i], 0) << i;
  EXPECT_EQ(data[200], 'b');
  for (int i = 201; i < 256; i++) ASSERT_EQ(data[i], 0) << i;

  // Seeking past the end of a buffer being written grows it.
  EXPECT_EQ(zob_seek(z, 1000, SEEK_SET), 0);
  EXPECT_EQ(buffer_of(z)->size, 1000u);
  struct stat sb;
  EXPECT_EQ(zob_stat(z, &sb), 0);
  EXPECT_EQ(sb.st_size, 1000);
  void *base;
  uint64_t length;
  // A memory buffer cannot be mapped; the failure value is the all-ones pointer, the same as
  // MAP_FAILED, and not null.
  EXPECT_EQ(zob_map_region(z, nullptr, 10, 0, 0, 0, &base, &length),
            reinterpret_cast<void *>(~uintptr_t{0}));
  EXPECT_TRUE(zob_close(z));
}

TEST(IoTest, MemoryBufferGrowsGeometrically) {
  zob *z = memory_output();
  const char piece[16] = "0123456789abcde";
  // Collects the distinct allocation sizes seen, one for each growth. Doubling from 2^7 to 2^20
  // gives 14 values, while growing by 128 bytes at a time would give 8192.
  std::set<uint64_t> allocations;
  for (int i = 0; i < 65536; i++) {
    ASSERT_EQ(zob_write(piece, 16, z), 16);
    allocations.insert(buffer_of(z)->allocated);
  }
  const zob_memory_buffer *mem = buffer_of(z);
  EXPECT_EQ(mem->size, 1u << 20);
  EXPECT_EQ(mem->allocated % 128, 0u);
  EXPECT_GE(mem->allocated, mem->size);
  // From 128 bytes to 1 MiB in doublings, not one step per 128 bytes.
  EXPECT_LE(allocations.size(), 14u);
  // The last piece starts 16 bytes before 1 MiB. The comparison takes 15 characters because the
  // sixteenth byte of each piece is its terminating NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(mem->data) + (1 << 20) - 16, 15),
            "0123456789abcde");
  EXPECT_TRUE(zob_close(z));
}

TEST(IoTest, MemoryBufferReadLimits) {
  zob *z = memory_output();
  EXPECT_EQ(zob_write("0123456789", 10, z), 10);
  // Switching the direction by hand lets the bytes just written be read back under the rules for
  // reading, where the buffer may not grow.
  z->direction = zob_dir_read;
  EXPECT_EQ(zob_seek(z, 6, SEEK_SET), 0);
  char buf[10];
  zob_set_error(zob_err_ok);
  // From position 6 of 10 there are 4 bytes left. A short read returns them and still sets the
  // truncated error, so the count and the error must be looked at together.
  EXPECT_EQ(zob_read(buf, 10, z), 4);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(zob_read(buf, 10, z), 0);

  // Past the end of a buffer being read: "File truncated", position at the end.
  zob_set_error(zob_err_ok);
  // Unlike the failed seek on a file above, this one moves the position: it is clamped to the end,
  // 10, although the call returns -1.
  EXPECT_EQ(zob_seek(z, 50, SEEK_SET), -1);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);
  EXPECT_EQ(z->position, 10u);
  EXPECT_EQ(zob_tell(z), 10);
  // 10 - 20 would be -10, so the call fails and the position is clamped to 0.
  EXPECT_EQ(zob_seek(z, -20, SEEK_CUR), -1);
  EXPECT_EQ(z->position, 0u);
  z->direction = zob_dir_write;
  EXPECT_TRUE(zob_close(z));
}

// Each operation has its own answer when there is no stream: read, write, tell and flush give 0,
// while seek and stat give -1.
TEST(IoTest, DescriptorWithoutStreamOperations) {
  zob *z = zob_create("none", nullptr);
  char buf[4];
  EXPECT_EQ(zob_read(buf, 4, z), 0);
  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_write(buf, 4, z), 0);
  // The return value of 0 does not tell this failed write from an empty one; the error code does.
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
  EXPECT_EQ(zob_tell(z), 0);
  EXPECT_EQ(zob_seek(z, 4, SEEK_SET), -1);
  EXPECT_EQ(zob_flush(z), 0);
  struct stat sb;
  EXPECT_EQ(zob_stat(z, &sb), -1);
  EXPECT_EQ(zob_mod_time(z), 0);
  EXPECT_EQ(zob_file_size(z), 0u);
  EXPECT_TRUE(zob_close_keep_contents(z));
}

}  // namespace
