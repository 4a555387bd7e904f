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

// Runs the strip and tranbeck programs on small objects in a scratch folder, then checks what is
// left on disk: content, inode, links, owner, mode, date and the list of names. In most tests
// loc_object builds the input, a helper runs a program, and status_of, stripped and dir.names()
// inspect the result. Failures are provoked with a small file-size limit, a folder the user cannot
// write, /dev/full and conflicting options. The last test instead calls strip_main in this
// process, because it swaps a global hook that a child program would not see.
constexpr uid_t nobody = 65534;

// Uses lstat, so a symbolic link is described itself and not its target. If the call fails, the
// test is marked failed but goes on with an all-zero result.
struct stat status_of(const std::string &path) {
  struct stat sb {};
  EXPECT_EQ(lstat(path.c_str(), &sb), 0) << path;
  return sb;
}

bool stripped(const std::string &path) { return contains(listing({"-t"}, path), "no symbols"); }

// Runs a program in a child with the given user, file-size limit and
// working folder; the status is 128 + signal when it was killed.
run_result run_limited(const std::string &program, uid_t uid, rlim_t size_limit,
                       const std::string &cwd, const std::vector<std::string> &args) {
  int errors[2];
  if (pipe(errors) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Exit codes 120 to 123 tell which setup step failed: folder, limit, user or exec. _exit skips
    // the exit handlers and stdio buffers inherited from the test process.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
    if (size_limit != RLIM_INFINITY) {
      // An ignored signal stays ignored across execv, so a write past the limit fails with EFBIG
      // ("File too large") and the program has to handle it. With the default action the signal
      // would kill it first.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {
        size_limit, size_limit
      };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
    }
    // The group changes first, since after setuid gives up root setgid would be refused. The same
    // number serves as user and group, and nothing is changed when the user is already the current
    // one.
    if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(122);
    dup2(errors[1], 2);
    close(errors[0]);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(123);
  }
  // The parent has to close its own write end, or the read loop below would never see the end of
  // the pipe.
  close(errors[1]);
  run_result result;
  char buffer[4096];
  // The pipe is drained before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, n);
  close(errors[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

int run_strip_as(uid_t uid, rlim_t size_limit, const std::string &cwd,
                 const std::vector<std::string> &args) {
  return run_limited(strip_prog, uid, size_limit, cwd, args).status;
}

TEST(StripReplace, SymbolicLinkStaysALink) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string link = dir.file("link.obj");
  ASSERT_EQ(symlink("loc.obj", link.c_str()), 0);
  ASSERT_EQ(strip({link}).status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
  EXPECT_TRUE(stripped(obj));
  // The list also holds loc.c, the source the compile step wrote. A temporary left behind would
  // show up as an extra name.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.obj", "loc.c", "loc.obj"}));
}

TEST(StripReplace, HardLinksShareTheStrippedFile) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string other = dir.file("other.obj");
  ASSERT_EQ(link(obj.c_str(), other.c_str()), 0);
  ASSERT_EQ(strip({obj}).status, 0);
  // Renaming a new file over obj would give it a new inode and leave other.obj with the old
  // symbols. An equal inode and a count of 2 show that the existing file itself was rewritten.
  EXPECT_EQ(status_of(obj).st_ino, status_of(other).st_ino);
  EXPECT_EQ(status_of(obj).st_nlink, 2u);
  EXPECT_TRUE(stripped(other));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"loc.c", "loc.obj", "other.obj"}));
}

TEST(StripReplace, OutputNamingTheInputIsStrippedInPlace) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  // The two spellings differ as text but name one file, so comparing the strings would not reveal
  // an in-place run.
  run_result r = run_with(strip_prog, {"-o", "./loc.obj", "loc.obj"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(stripped(obj));

  // Compiled again because the run above already took the symbols out; otherwise the next check
  // would pass without any work done.
  std::string fresh = loc_object(dir, target::mingw_i386);
  std::string link = dir.file("out.obj");
  ASSERT_EQ(symlink("loc.obj", link.c_str()), 0);
  ASSERT_EQ(strip({"-o", link, fresh}).status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
  EXPECT_TRUE(stripped(fresh));

  std::string copy_input = loc_object(dir, target::mingw_i386);
  ASSERT_EQ(run_with(tranbeck_prog, {"-S", "loc.obj", "./loc.obj"}, {.cwd = dir.path()}).status, 0);
  EXPECT_TRUE(stripped(copy_input));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"loc.c", "loc.obj", "out.obj"}));
}

TEST(StripReplace, PreserveDatesKeepsTheModificationTime) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  // A date far in the past, so a file stamped with the time of the run cannot match by accident.
  struct utimbuf old_times {
    1000000000, 1000000000
  };
  ASSERT_EQ(utime(obj.c_str(), &old_times), 0);
  ASSERT_EQ(strip({"-p", obj}).status, 0);
  EXPECT_EQ(status_of(obj).st_mtime, 1000000000);

  std::string other = dir.file("other.obj");
  std::string fresh = loc_object(dir, target::mingw_i386);
  // With a second name the existing inode is written to, which updates its modification time, so
  // the old date has to be restored after the writing.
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
  // The mode is set after the owner, because changing the owner can clear the set-user-ID bit.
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
  // Lets the other user create files in the folder, which the replacement needs.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  std::string obj = loc_object(dir, target::mingw_i386);
  // Root owns the file, so the last digit, 7, is what lets the other user read and write it. After
  // the run 04757 must have become 0757: the nine permission bits stay and 04000 goes.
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
  // 64 bytes are too few for the stripped object. Status 1, rather than 128 plus a signal number,
  // shows that the program met the failed write and ended by itself.
  EXPECT_EQ(run_strip_as(getuid(), 64, "", {"-g", obj}), 1);
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"loc.c", "loc.obj"}));

  // The same through the copy path of a file with two names.
  std::string other = dir.file("other.obj");
  ASSERT_EQ(link(obj.c_str(), other.c_str()), 0);
  EXPECT_EQ(run_strip_as(getuid(), 64, "", {"-g", obj}), 1);
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"loc.c", "loc.obj", "other.obj"}));
}

TEST(StripReplace, UnwritableFolderLeavesTheInputAndNoTemporary) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  // Anyone may write the file, but only root may add names to the folder, so the run fails at
  // creating the temporary and not at opening the input.
  ASSERT_EQ(chmod(obj.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string before = testsupport::read_file(obj);
  run_result r = run_limited(strip_prog, nobody, RLIM_INFINITY, "", {obj});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, strip_prog + ":" + obj +
                       ": could not create temporary file to hold stripped copy: "
                       "Permission denied\n");
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"loc.c", "loc.obj"}));
}

// Outputs much larger than the 2 KiB allowed below.
std::string table_object(const scratch_dir &dir) {
  // Nonzero values keep the table in initialised data with bytes in the file. 1024 ints of 4 bytes
  // make 4096 bytes, and the hex formats spend two digits on each, about 8192 characters.
  std::string source = "int table[1024] = {";
  for (int i = 0; i < 1024; i++) source += std::to_string(i + 1) + ",";
  source += "};\nint get(int i) { return table[i]; }\n";
  return testsupport::compile(dir, target::mingw_i386, "table.c", source, {"-fno-addrsig"});
}

TEST(StripReplace, FailedFinalWritesNameTheOutputAndLeaveNothing) {
  scratch_dir dir;
  std::string obj = table_object(dir);
  std::string before = testsupport::read_file(obj);
  const std::vector<std::string> files{"table.c", "table.obj"};
  for (const char *format : {"srec", "ihex", "verilog", "tekhex"}) {
    // /dev/full can be opened, but writes to it fail with ENOSPC. Buffered output may meet that
    // error only at its last flush, so the result of that flush matters too.
    run_result full = tranbeck({"-O", format, obj, "/dev/full"});
    EXPECT_EQ(full.status, 1) << format;
    EXPECT_EQ(full.err, tranbeck_prog + ":/dev/full: No space left on device\n") << format;

    std::string out = dir.file("out");
    run_result limited = run_limited(tranbeck_prog, getuid(), 2048, "", {"-O", format, obj, out});
    EXPECT_EQ(limited.status, 1) << format;
    EXPECT_TRUE(contains(limited.err, tranbeck_prog + ":" + out + ": File too large\n"))
        << format << limited.err;
    // The list lacks "out", so the partly written output must have been removed.
    EXPECT_EQ(dir.names(), files) << format;

    // In place the message names the file, not the temporary.
    run_result in_place = run_limited(strip_prog, getuid(), 2048, "", {"-O", format, obj});
    EXPECT_EQ(in_place.status, 1) << format;
    EXPECT_TRUE(contains(in_place.err, strip_prog + ":" + obj + ": File too large\n"))
        << format << in_place.err;
    EXPECT_EQ(testsupport::read_file(obj), before) << format;
    EXPECT_EQ(dir.names(), files) << format;
  }

  // Members are copied in memory: the archive written from them is what
  // outgrows the limit, and it is named as the archive it replaces.
  std::string archive = dir.file("lib.a");
  // The fields take 16+12+6+6+8+10 = 58 characters, and the backquote and newline bring the member
  // header to 60. The last byte is for the terminating null.
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", "table.obj/", "0", "0", "0",
           "644", before.size());
  // Archive members start at even offsets, so an odd-sized one is followed by a newline that its
  // size field does not count.
  testsupport::write_file(archive, "!<arch>\n" + std::string(header) + before +
                                       (before.size() % 2 ? "\n" : ""));
  std::string archive_before = testsupport::read_file(archive);
  run_result member = run_limited(strip_prog, getuid(), 2048, "", {"-g", archive});
  EXPECT_EQ(member.status, 1);
  EXPECT_TRUE(contains(member.err, strip_prog + ":" + archive + ": File too large\n"))
      << member.err;
  EXPECT_EQ(testsupport::read_file(archive), archive_before);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"lib.a", "table.c", "table.obj"}));
}

TEST(StripReplace, FatalErrorsLeaveNoTemporaries) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string archive = dir.file("lib.a");
  std::string data = testsupport::read_file(obj);
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", "loc.obj/", "0", "0", "0",
           "644", data.size());
  testsupport::write_file(archive,
                          "!<arch>\n" + std::string(header) + data + (data.size() % 2 ? "\n" : ""));
  const std::vector<std::string> files{"lib.a", "loc.c", "loc.obj"};
  for (const std::string &input : {obj, archive}) {
    std::string before = testsupport::read_file(input);
    for (bool in_place : {true, false}) {
      // The pattern .te* matches .text, so one section is both removed and copied. The run must
      // stop with an error, for a plain object and for an archive member, in place or with a
      // separate output.
      std::vector<std::string> args{"-R", ".te*", "-j", ".text", input};
      if (!in_place) args.push_back(dir.file("out"));
      run_result r = tranbeck(args);
      EXPECT_EQ(r.status, 1) << input;
      EXPECT_TRUE(contains(r.err, "error: section .text matches both remove and copy options"))
          << r.err;
      EXPECT_EQ(testsupport::read_file(input), before) << input;
      EXPECT_EQ(dir.names(), files) << input << " in place " << in_place;
    }
  }
}

// Fails as a full disk would, with -1 and errno set to ENOSPC, so no disk has to be filled.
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

  // The hook is global to the process. It is put back before the checks, and no ASSERT lies
  // between that could return early and leave it set for later tests.
  file_replace_reserve = refuse_room;
  std::string program = strip_prog;
  std::vector<char *> argv{program.data(), obj.data(), nullptr};
  // Zero makes glibc's getopt start afresh; an earlier parse in this process could have left the
  // index past these arguments.
  optind = 0;
  testing::internal::CaptureStderr();
  int status = strip_main(2, argv.data(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  file_replace_reserve = file_replace_default_reserve;

  EXPECT_EQ(status, 1);
  EXPECT_TRUE(contains(err, "unable to copy file '" + obj + "'")) << err;
  EXPECT_EQ(testsupport::read_file(obj), before);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"loc.c", "loc.obj", "other.obj"}));
}

}  // namespace
