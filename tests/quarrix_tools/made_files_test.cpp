// The names a run makes and a signal removes: newest first (files before
// their folder), regular files only, forgotten names left alone, and a
// signal ignored by the caller still ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "quarrix/tools/tool_helpers.h"
#include "support/test_support.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Noted in this order: the folder, a file in it, a link, a file then
// forgotten.
void make_and_note(const scratch_dir &dir) {
  tool_guard_made_files();
  std::string folder = dir.file("folder");
  tool_note_made(folder.c_str(), true);
  fs::create_directory(folder);
  std::string inside = dir.file("folder/member.o");
  tool_note_made(inside.c_str());
  write_file(inside, "member");
  std::string link = dir.file("link");
  tool_note_made(link.c_str());
  fs::create_symlink("kept", link);
  std::string forgotten = dir.file("forgotten");
  tool_note_made(forgotten.c_str());
  write_file(forgotten, "done");
  tool_forget_made(forgotten.c_str());
}

TEST(MadeFilesDeathTest, ASignalRemovesWhatWasNotedAndEndsTheRun) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    scratch_dir dir;
    write_file(dir.file("kept"), "kept");
    EXPECT_EXIT(
        {
          make_and_note(dir);
          raise(s);
          _exit(0);
        },
        ::testing::KilledBySignal(s), "");
    EXPECT_FALSE(fs::exists(dir.file("folder"))) << s;
    EXPECT_TRUE(fs::is_symlink(dir.file("link"))) << s;
    EXPECT_TRUE(fs::exists(dir.file("forgotten"))) << s;
    EXPECT_EQ(read_file(dir.file("kept")), "kept");
  }
}

TEST(MadeFilesDeathTest, AnIgnoredSignalStaysIgnored) {
  scratch_dir dir;
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        make_and_note(dir);
        raise(SIGHUP);
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(fs::exists(dir.file("folder/member.o")));
}

// 0 when a write past a limit of 1 KiB fails with EFBIG.
int write_past_the_limit(const std::string &path) {
  tool_guard_made_files();
  struct rlimit limit = {1024, 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  std::string bytes(4096, 'x');
  bool cut = write(fd, bytes.data(), bytes.size()) == 1024;
  bool refused = write(fd, "x", 1) < 0 && errno == EFBIG;
  return cut && refused ? 0 : 1;
}

TEST(MadeFilesDeathTest, AWriteBeyondTheSizeLimitFails) {
  scratch_dir dir;
  EXPECT_EXIT(_exit(write_past_the_limit(dir.file("big"))), ::testing::ExitedWithCode(0), "");
}

TEST(MadeFiles, RemovedAtOnceAndForgotten) {
  scratch_dir dir;
  std::string file = dir.file("output");
  tool_note_made(file.c_str());
  write_file(file, "partial");
  tool_remove_made();
  EXPECT_FALSE(fs::exists(file));
  // Nothing is left to remove a second time.
  write_file(file, "new");
  tool_remove_made();
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
