// The open-file cache, each case in a child process of its own since the
// ring, its count and its limit belong to the whole process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "zob_test_helpers.h"

namespace {

using testsupport::read_file;
using testsupport::scratch_dir;
using zobtest::child_result;
using zobtest::open_fd_count;
using zobtest::run_in_child;

// Exercises the cache that limits how many host files are open at once, closing the least recently
// used and reopening it on demand. Most cases lower the soft limit to 64 in a child process, which
// allows ten open files, and then open enough files to push a chosen one out. A null stream field
// shows that a descriptor's file is currently closed. Each child returns 0 on success and a
// nonzero code at a failed check, which the parent reads as its status. Later cases cover output
// written out of order, a failure that appears only at the close, and mapping.
bool set_soft_limit(rlim_t limit) {
  struct rlimit rlim;
  if (getrlimit(RLIMIT_NOFILE, &rlim) != 0) return false;
  rlim.rlim_cur = limit;
  return setrlimit(RLIMIT_NOFILE, &rlim) == 0;
}

// The result shrinks to what was actually read. An error and the end of the file both give an
// empty string, so callers compare against the exact text.
std::string read_n(zob *z, int64_t n) {
  std::string out(static_cast<size_t>(n), '\0');
  int64_t got = zob_read(out.data(), n, z);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// Eleven files with distinct contents.
std::vector<std::string> make_files(const scratch_dir &dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; i++) {
    std::string contents;
    // File i starts at letter 'a' + i and runs through the alphabet, wrapping after z, for 100
    // bytes. File 0 begins "abcde" and file 1 "bcd", so a read shows both which file it came from
    // and at what offset.
    for (int j = 0; j < 100; j++) contents += static_cast<char>('a' + (i + j) % 26);
    paths.push_back(dir.write("f" + std::to_string(i), contents));
  }
  return paths;
}

TEST(CacheTest, LimitFollowsTheSoftOpenFileLimit) {
  struct row {
    rlim_t soft;
    int max;
  };
  // The maximum is an eighth of the soft limit but at least 10: 1024 gives 128, while 64 would
  // give 8 and is raised to 10.
  for (const row r : {row{64, 10}, row{1024, 128}, row{40, 10}, row{4096, 512}}) {
    child_result c = run_in_child([&] {
      if (!set_soft_limit(r.soft)) return 2;
      return _zob_cache_max_open() == r.max ? 0 : 1;
    });
    EXPECT_EQ(c.status, 0) << r.soft;
  }
}

TEST(CacheTest, ElevenFilesKeepTenOpenAndReadOnFromTheSavedPosition) {
  scratch_dir dir;
  std::vector<std::string> paths = make_files(dir, 11);
  child_result c = run_in_child([&] {
    if (!set_soft_limit(64)) return 2;
    // Descriptors inherited by the child are counted first, so the later checks look only at what
    // the cache adds.
    int base = open_fd_count();
    std::vector<zob *> files;
    files.push_back(zob_open_read(paths[0].c_str(), nullptr));
    // Moves file 0 to offset 5 before it becomes the oldest; that position must survive its
    // closing.
    if (read_n(files[0], 5) != "abcde") return 3;
    for (int i = 1; i < 11; i++) {
      files.push_back(zob_open_read(paths[i].c_str(), nullptr));
      if (files.back() == nullptr) return 4;
      // Checked after each open, since the old file has to go as the new one arrives and not at
      // some later point.
      if (open_fd_count() > base + 10) return 5;
    }
    if (open_fd_count() != base + 10 || _zob_cache_open_count() != 10) return 6;
    if (files[0]->stream != nullptr) return 7;  // the least recently used went
    if (zob_tell(files[0]) != 5) return 8;       // without reopening it
    if (files[0]->stream != nullptr) return 9;
    // Reading reopens it where it stood, closing the next least recent.
    if (read_n(files[0], 5) != "fghij") return 10;
    // With file 0 back in use, file 1 is the oldest and gives up its place, so the total stays at
    // ten.
    if (files[1]->stream != nullptr || open_fd_count() != base + 10) return 11;
    if (read_n(files[1], 3) != "bcd") return 12;
    for (zob *f : files)
      if (!zob_close(f)) return 13;
    return open_fd_count() == base && _zob_cache_open_count() == 0 ? 0 : 14;
  });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");
}

TEST(CacheTest, FilesOnHostDescriptorsAreNeverClosed) {
  scratch_dir dir;
  std::vector<std::string> paths = make_files(dir, 12);
  child_result c = run_in_child([&] {
    if (!set_soft_limit(64)) return 2;
    std::vector<zob *> files;
    for (int i = 0; i < 10; i++) {
      // The library did not open these by name and cannot open them again, so the cache must not
      // pick them for closing.
      zob *f = zob_fdopenr(paths[i].c_str(), nullptr, open(paths[i].c_str(), O_RDONLY));
      if (f == nullptr) return 3;
      files.push_back(f);
    }
    // Nothing may be closed, so the count passes the limit; the next file
    // finds one it may close.
    files.push_back(zob_open_read(paths[10].c_str(), nullptr));
    if (_zob_cache_open_count() != 11) return 4;
    files.push_back(zob_open_read(paths[11].c_str(), nullptr));
    // File 10 was opened by name and is the only one that may go. It makes room for file 11, so
    // the count stays at 11 rather than reaching 12.
    if (_zob_cache_open_count() != 11 || files[10]->stream != nullptr) return 5;
    for (int i = 0; i < 10; i++)
      if (files[i]->stream == nullptr) return 6;
    for (zob *f : files)
      if (!zob_close(f)) return 7;
    return 0;
  });
  EXPECT_EQ(c.status, 0) << c.err;
}

TEST(CacheTest, RemovedWhileClosedGivesTheReopeningMessage) {
  scratch_dir dir;
  std::vector<std::string> paths = make_files(dir, 11);
  child_result c = run_in_child([&] {
    if (!set_soft_limit(64)) return 2;
    std::vector<zob *> files;
    for (int i = 0; i < 11; i++) files.push_back(zob_open_read(paths[i].c_str(), nullptr));
    if (files[0]->stream != nullptr) return 3;
    unlink(paths[0].c_str());
    char buf[4];
    // A failed reopening reads as 0 bytes, the same as the end of the file; only the error value
    // and errno tell the two apart.
    if (zob_read(buf, 4, files[0]) != 0) return 4;
    if (zob_get_error() != zob_err_syscall || errno != ENOENT) return 5;
    for (zob *f : files) zob_close(f);
    return 0;
  });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "ZOB: reopening " + paths[0] + ": " + strerror(ENOENT) + "\n\n");
}

TEST(CacheTest, MemberOfAClosedArchiveNamesBoth) {
  scratch_dir dir;
  std::vector<std::string> paths = make_files(dir, 21);
  child_result c = run_in_child([&] {
    if (!set_soft_limit(64)) return 2;
    zob *archive = zob_open_read(paths[0].c_str(), nullptr);
    // Set by hand, because the file holds just letters and would not be recognised as an archive.
    archive->format = zob_format_archive;
    zob *member = _zob_new_member_descriptor(archive);
    member->filename = "m.o";
    // Member offsets are counted from here: seeking to 2 in the member is byte 12 of the archive
    // file, the letter 'm', hence "mno" below.
    member->origin = 10;
    std::vector<zob *> files;
    for (int i = 1; i <= 10; i++) files.push_back(zob_open_read(paths[i].c_str(), nullptr));
    if (archive->stream != nullptr) return 3;
    // Reading through the member reopens the archive.
    if (zob_seek(member, 2, SEEK_SET) != 0 || read_n(member, 3) != "mno") return 4;
    if (archive->stream == nullptr) return 5;
    // Ten newer files push it out again; then it goes away.
    for (int i = 11; i <= 20; i++) files.push_back(zob_open_read(paths[i].c_str(), nullptr));
    if (archive->stream != nullptr) return 6;
    unlink(paths[0].c_str());
    if (zob_seek(member, 0, SEEK_SET) != -1) return 7;
    // The member refers to its parent archive, so it is deleted before the archive is closed.
    _zob_delete(member);
    zob_close(archive);
    for (zob *f : files) zob_close(f);
    return 0;
  });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "ZOB: reopening " + paths[0] + "(m.o): " + strerror(ENOENT) + "\n\n");
}

TEST(CacheTest, ReopenedOutputKeepsWhatWasWritten) {
  scratch_dir dir;
  std::vector<std::string> paths = make_files(dir, 10);
  std::string out = dir.file("out");
  child_result c = run_in_child([&] {
    if (!set_soft_limit(64)) return 2;
    zob *output = zob_open_write(out.c_str(), nullptr);
    if (output == nullptr) return 3;
    // Closing an output calls into its target, and the test target stands in for a real format
    // there.
    output->target = zobtest::test_target();
    if (zob_write("hello ", 6, output) != 6) return 4;
    std::vector<zob *> files;
    for (int i = 0; i < 10; i++) files.push_back(zob_open_read(paths[i].c_str(), nullptr));
    if (output->stream != nullptr) return 5;
    // The output was pushed out after six bytes. Reopening must neither empty the file nor go back
    // to its start, or "hello " would be lost.
    if (zob_write("world", 5, output) != 5) return 6;
    for (zob *f : files) zob_close(f);
    return zob_close(output) ? 0 : 7;
  });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(read_file(out), "hello world");
}

// Outputs are written out of order (headers last, tables patched) and read
// back before they are closed; what is read and what lands in the file are
// what was written where.
TEST(CacheTest, OutputWrittenOutOfOrderReadsBackAsWritten) {
  scratch_dir dir;
  std::string out = dir.file("out");
  std::string big(100000, 'b');
  child_result c = run_in_child([&] {
    zob *output = zob_open_write(out.c_str(), nullptr);
    if (output == nullptr) return 2;
    output->target = zobtest::test_target();
    auto write_at = [&](int64_t at, const std::string &text) {
      return zob_seek(output, at, SEEK_SET) == 0 &&
             zob_write(text.data(), static_cast<int64_t>(text.size()), output) ==
                 static_cast<int64_t>(text.size());
    };
    // The third write overlaps the first, turning "DATA" at 100 into "DAxx". The furthest byte
    // written is 103, so the size is 104.
    if (!write_at(100, "DATA") || !write_at(0, "HEAD") || !write_at(102, "xx")) return 3;
    if (zob_file_size(output) != 104) return 4;
    // Reads two bytes of the gap, which must be zeros, followed by the patched text, all before
    // the output is closed.
    if (zob_seek(output, 98, SEEK_SET) != 0 || read_n(output, 6) != std::string("\0\0DAxx", 6))
      return 5;
    if (zob_tell(output) != 104) return 6;
    // Bytes already in the file are not taken for zeros between two writes.
    if (!write_at(99, "Z") || !write_at(0, "h")) return 7;
    if (!write_at(200, big) || !write_at(104, "tail")) return 7;
    if (zob_seek(output, 199, SEEK_SET) != 0 || read_n(output, 3) != std::string("\0bb", 3))
      return 8;
    return zob_close(output) ? 0 : 9;
  });
  EXPECT_EQ(c.status, 0) << c.err;
  // "hEAD" and 95 zeros fill bytes 0 to 98, 'Z' is byte 99, and the two short texts end at 108.
  // Zeros then run up to 200, where the large block begins.
  std::string expected = "hEAD" + std::string(95, '\0') + "ZDAxxtail";
  expected.resize(200, '\0');
  EXPECT_EQ(read_file(out), expected + big);
}

// Writes that go back before earlier ones stay in the window until the
// close; a size limit met only then still fails the close, with its reason.
TEST(CacheTest, WriteFailingOnlyAtTheCloseIsReported) {
  scratch_dir dir;
  std::string out = dir.file("out");
  child_result c = run_in_child([&] {
    // Passing the file size limit normally ends the process with this signal; ignored, the write
    // fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rlim = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &rlim) != 0) return 2;
    zob *output = zob_open_write(out.c_str(), nullptr);
    if (output == nullptr) return 3;
    output->target = zobtest::test_target();
    std::string body(200, 'b');
    // Bytes 40 to 239 cross the limit of 100, yet the write still reports all 200 as accepted.
    if (zob_seek(output, 40, SEEK_SET) != 0 || zob_write(body.data(), 200, output) != 200)
      return 4;
    if (zob_seek(output, 0, SEEK_SET) != 0 || zob_write("HEAD", 4, output) != 4) return 5;
    if (zob_close_or_discard(output)) return 6;
    if (zob_get_error() != zob_err_syscall || errno != EFBIG) return 7;
    return 0;
  });
  EXPECT_EQ(c.status, 0) << c.err;
}

TEST(CacheTest, CloseAllAndStatusThroughTheCache) {
  scratch_dir dir;
  std::vector<std::string> paths = make_files(dir, 3);
  child_result c = run_in_child([&] {
    std::vector<zob *> files;
    for (const std::string &p : paths) files.push_back(zob_open_read(p.c_str(), nullptr));
    if (_zob_cache_open_count() != 3) return 2;
    // Only the host files are closed; the descriptors stay usable and are reopened on demand
    // below.
    if (!zob_cache_close_all() || _zob_cache_open_count() != 0) return 3;
    // Status and flush work on closed files: status reopens, flush does not.
    if (zob_flush(files[1]) != 0 || files[1]->stream != nullptr) return 4;
    if (zob_file_size(files[1]) != 100 || files[1]->stream == nullptr) return 5;
    if (read_n(files[2], 2) != "cd") return 6;
    for (zob *f : files)
      if (!zob_close(f)) return 7;
    return 0;
  });
  EXPECT_EQ(c.status, 0) << c.err;
}

TEST(CacheTest, MapRegion) {
  scratch_dir dir;
  std::string contents(10000, 'x');
  contents.replace(5000, 5, "HELLO");
  std::string path = dir.write("big", contents);
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  void *base = nullptr;
  uint64_t length = 0;
  // Mappings start on a page boundary and offset 5000 is not one, so the call returns the address
  // of the wanted byte and, separately, the base and length of the whole mapping.
  void *at = zob_map_region(z, nullptr, 5, PROT_READ, MAP_PRIVATE, 5000, &base, &length);
  ASSERT_NE(at, reinterpret_cast<void *>(~uintptr_t{0}));
  EXPECT_EQ(std::string(static_cast<char *>(at), 5), "HELLO");
  EXPECT_EQ(length % static_cast<uint64_t>(getpagesize()), 0u);
  EXPECT_GE(static_cast<char *>(at), static_cast<char *>(base));
  // Unmapping needs the base and the full length, not the address of the wanted byte.
  munmap(base, length);
  EXPECT_TRUE(zob_close(z));
}

}  // namespace
