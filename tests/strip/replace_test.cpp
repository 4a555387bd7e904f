// Putting the stripped file in place: links, owners, modes and dates kept,
// in-place runs found through other names, and failures that leave the
// input as it was and no temporary behind.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/strip/strip.h"
#include "strip_fixture.h"

namespace {

using namespace strip_fixture;

constexpr uid_t nobody = 65534;

struct stat status_of(const std::string &path) {
  struct stat sb {};
  EXPECT_EQ(lstat(path.c_str(), &sb), 0) << path;
  return sb;
}

std::vector<std::string> entries(const scratch_dir &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool stripped(const std::string &path) { return contains(listing({"-t"}, path), "no symbols"); }

// Runs strip in a child with the given user, file-size limit and working
// folder; returns the exit status (128 + signal when killed).
int run_strip_as(uid_t uid, rlim_t size_limit, const std::string &cwd,
                 const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
    if (size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {
        size_limit, size_limit
      };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
    }
    if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(122);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    std::vector<char *> argv{const_cast<char *>(strip_prog.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(strip_prog.c_str(), argv.data());
    _exit(123);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StripReplace, SymbolicLinkStaysALink) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string link = dir.file("link.obj");
  ASSERT_EQ(symlink("loc.obj", link.c_str()), 0);
  ASSERT_EQ(strip({link}).status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
  EXPECT_TRUE(stripped(obj));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"link.obj", "loc.c", "loc.obj"}));
}

TEST(StripReplace, HardLinksShareTheStrippedFile) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string other = dir.file("other.obj");
  ASSERT_EQ(link(obj.c_str(), other.c_str()), 0);
  ASSERT_EQ(strip({obj}).status, 0);
  EXPECT_EQ(status_of(obj).st_ino, status_of(other).st_ino);
  EXPECT_EQ(status_of(obj).st_nlink, 2u);
  EXPECT_TRUE(stripped(other));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"loc.c", "loc.obj", "other.obj"}));
}

TEST(StripReplace, OutputNamingTheInputIsStrippedInPlace) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  run_result r = run_with(strip_prog, {"-o", "./loc.obj", "loc.obj"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(stripped(obj));

  std::string fresh = loc_object(dir, target::mingw_i386);
  std::string link = dir.file("out.obj");
  ASSERT_EQ(symlink("loc.obj", link.c_str()), 0);
  ASSERT_EQ(strip({"-o", link, fresh}).status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
  EXPECT_TRUE(stripped(fresh));

  std::string copy_input = loc_object(dir, target::mingw_i386);
  ASSERT_EQ(run_with(tranbeck_prog, {"-S", "loc.obj", "./loc.obj"}, {.cwd = dir.path()}).status, 0);
  EXPECT_TRUE(stripped(copy_input));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"loc.c", "loc.obj", "out.obj"}));
}

TEST(StripReplace, PreserveDatesKeepsTheModificationTime) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  struct utimbuf old_times {
    1000000000, 1000000000
  };
  ASSERT_EQ(utime(obj.c_str(), &old_times), 0);
  ASSERT_EQ(strip({"-p", obj}).status, 0);
  EXPECT_EQ(status_of(obj).st_mtime, 1000000000);

  std::string other = dir.file("other.obj");
  std::string fresh = loc_object(dir, target::mingw_i386);
  ASSERT_EQ(link(fresh.c_str(), other.c_str()), 0);
  ASSERT_EQ(utime(fresh.c_str(), &old_times), 0);
  ASSERT_EQ(strip({"-p", fresh}).status, 0);
  EXPECT_EQ(status_of(other).st_mtime, 1000000000);
  EXPECT_TRUE(stripped(other));
}

TEST(StripReplace, RootKeepsAnotherUsersOwnerAndSetIdBits) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  ASSERT_EQ(chown(obj.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(obj.c_str(), 04755), 0);
  ASSERT_EQ(strip({obj}).status, 0);
  struct stat sb = status_of(obj);
  EXPECT_EQ(sb.st_uid, nobody);
  EXPECT_EQ(sb.st_gid, nobody);
  EXPECT_EQ(sb.st_mode & 07777, 04755u);
  EXPECT_TRUE(stripped(obj));
}

TEST(StripReplace, OtherUserKeepsPermissionBitsButNotSetIdBits) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  scratch_dir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  std::string obj = loc_object(dir, target::mingw_i386);
  ASSERT_EQ(chmod(obj.c_str(), 04757), 0);
  EXPECT_EQ(run_strip_as(nobody, RLIM_INFINITY, "", {obj}), 0);
  struct stat sb = status_of(obj);
  EXPECT_EQ(sb.st_mode & 07777, 0757u);
  EXPECT_TRUE(stripped(obj));
}

TEST(StripReplace, FileSizeLimitLeavesTheInputAndNoTemporary) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386, {"-gdwarf-4"});
  std::string before = testsupport::read_file(obj);
  EXPECT_EQ(run_strip_as(getuid(), 64, "", {"-g", obj}), 1);
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"loc.c", "loc.obj"}));

  // The same through the copy path of a file with two names.
  std::string other = dir.file("other.obj");
  ASSERT_EQ(link(obj.c_str(), other.c_str()), 0);
  EXPECT_EQ(run_strip_as(getuid(), 64, "", {"-g", obj}), 1);
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"loc.c", "loc.obj", "other.obj"}));
}

TEST(StripReplace, UnwritableFolderLeavesTheInputAndNoTemporary) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  ASSERT_EQ(chmod(obj.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string before = testsupport::read_file(obj);
  EXPECT_EQ(run_strip_as(nobody, RLIM_INFINITY, "", {obj}), 1);
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"loc.c", "loc.obj"}));
}

int refuse_room(int, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST(StripReplace, FailedReservationLeavesTheOriginal) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string other = dir.file("other.obj");
  ASSERT_EQ(link(obj.c_str(), other.c_str()), 0);
  std::string before = testsupport::read_file(obj);

  file_replace_reserve = refuse_room;
  std::string program = strip_prog;
  std::vector<char *> argv{program.data(), obj.data(), nullptr};
  optind = 0;
  testing::internal::CaptureStderr();
  int status = strip_main(2, argv.data(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  file_replace_reserve = file_replace_default_reserve;

  EXPECT_EQ(status, 1);
  EXPECT_TRUE(contains(err, "unable to copy file '" + obj + "'")) << err;
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"loc.c", "loc.obj", "other.obj"}));
}

}  // namespace
