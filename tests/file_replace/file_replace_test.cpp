/*
 * Checks how a finished temporary file takes the place of an output file. A missing target or a
 * plain writable file with one name is replaced by a rename; a link, a file with several names or
 * one without owner-write is written through. Fixture tests start with a fresh directory and a
 * temporary, then look at the target, the captured messages and whether the temporary is still
 * there. The copy asks for room through the file_replace_reserve hook, which several tests swap to
 * fail, to lower a limit or to raise a signal just before the bytes are written.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <cerrno>
#include <string>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "support/test_support.h"

using testsupport::read_file;
using testsupport::scratch_dir;

namespace {

// The limit leaves room for the captured messages, not for the new file.
constexpr size_t big_size = 65536;
constexpr rlim_t small_limit = 16384;

// lstat looks at a link itself, not at the file behind it. The structure starts zeroed because a
// failed expectation does not stop the function.
struct stat status_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// With lstat a dangling link counts as existing.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class FileReplace : public testing::Test {
 protected:
  void SetUp() override {
    tool_program_name = "strip";
    temp = dir.write("stAAAAAA", "new bytes");
  }
  // The hook is a global and would otherwise stay swapped for the tests that follow.
  void TearDown() override { file_replace_reserve = file_replace_default_reserve; }

  // A successful call uses up the temporary, so a test that replaces again must first write a new
  // one and set temp.
  int replace(const std::string &target, bool dates = false) {
    testing::internal::CaptureStderr();
    int result = replace_output_file(temp.c_str(), target.c_str(), dates);
    err = testing::internal::GetCapturedStderr();
    return result;
  }

  scratch_dir dir;
  std::string temp;
  std::string err;
};

TEST_F(FileReplace, MissingTargetTakesTheTemporaryByName) {
  std::string target = dir.file("t.o");
  EXPECT_EQ(replace(target), 0);
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_FALSE(exists(temp));
}

TEST_F(FileReplace, PlainFileIsRenamedOverAndKeepsItsMode) {
  std::string target = dir.write("t.o", "old");
  chmod(target.c_str(), 0640);
  // A new inode with the old mode shows that the temporary itself became the target and was given
  // the old file's permissions.
  ino_t old_inode = status_of(target).st_ino;
  EXPECT_EQ(replace(target), 0);
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_EQ(status_of(target).st_mode & 07777, 0640u);
  EXPECT_NE(status_of(target).st_ino, old_inode);
  EXPECT_FALSE(exists(temp));
}

// Links and files without owner-write are written through, keeping the
// file's identity; the link stays a link.
TEST_F(FileReplace, LinksAndReadOnlyFilesKeepTheirIdentity) {
  // The old text has 33 bytes and the new one 9, so a copy that did not cut the file would leave a
  // tail behind.
  std::string real = dir.write("real.o", "old contents, longer than the new");
  std::string link = dir.file("link.o");
  ASSERT_EQ(symlink("real.o", link.c_str()), 0);
  ino_t inode = status_of(real).st_ino;
  EXPECT_EQ(replace(link), 0);
  EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
  EXPECT_EQ(read_file(real), "new bytes");
  EXPECT_EQ(status_of(real).st_ino, inode);
  EXPECT_FALSE(exists(temp));

  std::string second = dir.file("second.o");
  // With a second name a rename would leave second.o on the old bytes; reading the new ones
  // through it shows that the shared file was written.
  ASSERT_EQ(::link(real.c_str(), second.c_str()), 0);
  temp = dir.write("stBBBBBB", "third");
  EXPECT_EQ(replace(real), 0);
  EXPECT_EQ(read_file(second), "third");

  std::string locked = dir.write("locked.o", "old");
  // Without owner-write the file is copied into as well: the inode stays, and the mode is 0444
  // again afterwards.
  chmod(locked.c_str(), 0444);
  inode = status_of(locked).st_ino;
  temp = dir.write("stCCCCCC", "fourth");
  EXPECT_EQ(replace(locked), 0);
  EXPECT_EQ(read_file(locked), "fourth");
  EXPECT_EQ(status_of(locked).st_ino, inode);
  EXPECT_EQ(status_of(locked).st_mode & 07777, 0444u);
}

TEST_F(FileReplace, CopyKeepsTheDatesWhenAsked) {
  std::string real = dir.write("real.o", "old");
  std::string link = dir.file("link.o");
  ASSERT_EQ(symlink("real.o", link.c_str()), 0);
  // The fields are access time, then modification time; the second value is the one checked below.
  struct utimbuf times = {1000000, 2000000};
  ASSERT_EQ(utime(real.c_str(), &times), 0);
  EXPECT_EQ(replace(link, true), 0);
  EXPECT_EQ(status_of(real).st_mtime, 2000000);
}

TEST_F(FileReplace, OwnerAndSetIdBitsComeBackForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  std::string target = dir.write("t.o", "old");
  // The owner is set first, because chown clears the set-id bits on Linux and the mode would lose
  // its 04000.
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(target.c_str(), 04755), 0);
  EXPECT_EQ(replace(target), 0);
  struct stat st = status_of(target);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}

// Stands in for the reserve step on a full disk; the errno set here is the reason that appears in
// the message.
int refuse_room(int, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(FileReplace, NoRoomLeavesTheOriginalAndNoTemporary) {
  std::string target = dir.write("t.o", "original");
  // Read-only mode forces the copy, since a rename would not ask for room.
  chmod(target.c_str(), 0444);
  file_replace_reserve = refuse_room;
  EXPECT_NE(replace(target), 0);
  EXPECT_EQ(read_file(target), "original");
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(err, "strip: unable to copy file '" + target + "'; reason: No space left on device\n");
}

TEST_F(FileReplace, FileSizeLimitIsRefusedBeforeWriting) {
  std::string target = dir.write("t.o", "original");
  chmod(target.c_str(), 0444);
  temp = dir.write("stDDDDDD", std::string(big_size, 'x'));
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Lowered only after the 65536-byte temporary is written, which would not fit either. Just the
  // soft limit changes, so the saved value can be put back.
  small.rlim_cur = small_limit;
  // SIGXFSZ is not ignored here as it is in the next test, so a write that ran past the limit
  // would end the test program instead of failing the call.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int result = replace(target);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_NE(result, 0);
  EXPECT_EQ(read_file(target), "original");
  EXPECT_FALSE(exists(temp));
}

// Once writing has begun, the temporary is the only whole copy: it stays,
// named in the messages.
int room_then_a_short_limit(int, off_t) {
  // Reports that there is room, then lowers the limit, so that the copy can start but fails after
  // 16384 of the 65536 bytes.
  struct rlimit small;
  getrlimit(RLIMIT_FSIZE, &small);
  small.rlim_cur = small_limit;
  setrlimit(RLIMIT_FSIZE, &small);
  return 0;
}

TEST_F(FileReplace, FailureAfterWritingBeganKeepsTheTemporary) {
  std::string target = dir.write("t.o", "original");
  chmod(target.c_str(), 0444);
  temp = dir.write("stDDDDDD", std::string(big_size, 'x'));
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring the signal makes the write past the limit fail with EFBIG, the "File too large" of
  // the message, instead of ending the process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  file_replace_reserve = room_then_a_short_limit;
  int result = replace(target);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_NE(result, 0);
  // The target is already partly overwritten, so the temporary must still have its full length.
  EXPECT_EQ(read_file(temp).size(), big_size);
  EXPECT_NE(err.find("strip: unable to copy file '" + target + "'; reason: File too large\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("kept in '" + temp + "'"), std::string::npos) << err;
}

// A stop that comes while the bytes are copied into a file of two names, or
// a read-only one, waits until the file is whole and new; the run then ends
// by it with the temporary gone.
int stop_while_copying(int, off_t) {
  raise(SIGTERM);
  return 0;
}

TEST_F(FileReplace, StopDuringTheCopyWaitsForTheWholeFile) {
  std::string shared = dir.write("shared.o", std::string(big_size, 'o'));
  ASSERT_EQ(::link(shared.c_str(), dir.file("second.o").c_str()), 0);
  std::string locked = dir.write("locked.o", std::string(big_size, 'o'));
  chmod(locked.c_str(), 0444);
  // One target has two names and the other is read-only, so both go through the copy and reach the
  // hook.
  for (const std::string &target : {shared, locked}) {
    temp = dir.write("stEEEEEE", std::string(big_size, 'n'));
    // Noted before the fork, so that the child inherits the note and its handler knows which file
    // to remove.
    tool_note_made(temp.c_str());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The guard is set up in the child alone, which leaves the signal handling of the test
      // program as it was.
      tool_guard_made_files();
      file_replace_reserve = stop_while_copying;
      replace_output_file(temp.c_str(), target.c_str(), false);
      _exit(0);  // not reached: the stop ends the run once the copy is done
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child removed the file, but the parent's own note of it remains until it is dropped
    // here.
    tool_forget_made(temp.c_str());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << target << " " << status;
    EXPECT_TRUE(read_file(target) == std::string(big_size, 'n')) << target;
    EXPECT_FALSE(exists(temp)) << target;
  }
  EXPECT_TRUE(read_file(dir.file("second.o")) == std::string(big_size, 'n'));
}

// Nothing of a file that is not regular is kept: the temporary goes.
TEST_F(FileReplace, FailedCopyIntoADeviceRemovesTheTemporary) {
  std::string link = dir.file("link.o");
  // Every write to /dev/full fails with ENOSPC, so the copy gets as far as writing and then fails.
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  EXPECT_NE(replace(link), 0);
  EXPECT_EQ(err, "strip: unable to copy file '" + link + "'; reason: No space left on device\n");
  EXPECT_FALSE(exists(temp));
  EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
}

// A file made through a dangling link takes the temporary's mode, as a
// rename of the temporary would give it.
TEST_F(FileReplace, FileMadeThroughADanglingLinkTakesTheTemporarysMode) {
  std::string link = dir.file("link.o");
  ASSERT_EQ(symlink("made.o", link.c_str()), 0);
  chmod(temp.c_str(), 0640);
  // With no mask, extra permission bits given at creation would show, so 0640 must come from the
  // temporary.
  mode_t old_mask = umask(0);
  EXPECT_EQ(replace(link), 0);
  umask(old_mask);
  EXPECT_EQ(read_file(dir.file("made.o")), "new bytes");
  EXPECT_EQ(status_of(dir.file("made.o")).st_mode & 07777, 0640u);
  EXPECT_FALSE(exists(temp));
}

TEST_F(FileReplace, FailedRenameRemovesTheTemporary) {
  // The target does not exist, so the rename is tried and fails for want of the directory.
  std::string target = dir.file("missing-dir/t.o");
  EXPECT_NE(replace(target), 0);
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(err, "strip: unable to rename '" + target + "'; reason: No such file or directory\n");
}

TEST(CopyFileBytes, MissingSourceKeepsItsError) {
  scratch_dir dir;
  // Cleared so that the ENOENT below must come from this call. The missing output shows that the
  // source is opened before the target is created.
  errno = 0;
  EXPECT_EQ(copy_file_bytes(dir.file("none").c_str(), dir.file("out").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exists(dir.file("out")));
}

TEST(RestoreFileTimes, FailureIsReported) {
  tool_program_name = "strip";
  struct stat st {};
  testing::internal::CaptureStderr();
  restore_file_times("/nonexistent/x", &st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "strip: /nonexistent/x: cannot set time: No such file or directory\n");
}

}  // namespace
