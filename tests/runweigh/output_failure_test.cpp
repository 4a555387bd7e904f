// Reports that cannot be written fail the run; a special file named as the
// data file is refused without waiting; the summed file gets an ordinary
// file's mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"
#include "tests/support/stopped_run.h"

namespace {

using namespace testsupport;

TEST(RunweighOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  std::string g1 = dir.write("G1", gmon::g1());
  expect_failed_output("runweigh", {{"--version"}, {"--help"}, {"-p", image, g1}, {"-q", "-b", image, g1}});
}

TEST(RunweighOutput, SpecialDataFilesAreRefusedAtOnce) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  special_files special = make_special_files(dir);
  run_options limited;
  limited.time_limit = 10;
  const struct {
    std::string input;
    const char *reason;
  } cases[] = {{special.fifo, "Illegal seek"}, {special.folder, "Is a directory"}, {special.zero, "Illegal seek"}};
  for (const auto &c : cases) {
    run_result r = run_program("runweigh", {image, c.input}, limited);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, c.input + ": " + c.reason + "\n");
  }
}

mode_t mode_of(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
}

TEST(RunweighOutput, SummedFileHasAnOrdinaryMode) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  std::string g1 = dir.write("G1", gmon::g1());
  run_options in_dir;
  in_dir.cwd = dir.path();
  mode_t old_mask = umask(027);
  run_result r = run_program("runweigh", {"-s", image, g1}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(dir.file("gmon.sum")), 0640u);
  // A file it replaces keeps its own mode.
  chmod(dir.file("gmon.sum").c_str(), 0604);
  r = run_program("runweigh", {"-s", image, g1}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(dir.file("gmon.sum")), 0604u);
  umask(old_mask);
}

// gmon.sum is put in place as strip puts its outputs: a link keeps pointing
// where it did and its file takes the new bytes, a file of two names stays
// one file, and only a regular file lends its mode.
TEST(RunweighOutput, SummedFileThroughLinks) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  std::string g1 = dir.write("G1", gmon::g1());
  run_options in_dir;
  in_dir.cwd = dir.path();
  run_result first = run_program("runweigh", {"-s", image, g1}, in_dir);
  ASSERT_EQ(first.status, 0) << first.err;
  std::string summed = read_file(dir.file("gmon.sum"));
  std::filesystem::remove(dir.file("gmon.sum"));

  // A link to a device: the write fails there, the link stays, and the
  // temporary goes, since nothing is kept there.
  std::filesystem::create_symlink("/dev/full", dir.file("gmon.sum"));
  std::set<std::string> before = folder_names(dir.path());
  run_result r = run_program("runweigh", {"-s", image, g1}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unable to copy file 'gmon.sum'; reason: No space left on device"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("kept in"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("gmon.sum")));
  EXPECT_EQ(folder_names(dir.path()), before);
  std::filesystem::remove(dir.file("gmon.sum"));

  // A dangling link: the file made there has an ordinary file's mode.
  std::filesystem::create_symlink("made.sum", dir.file("gmon.sum"));
  mode_t old_mask = umask(0);
  r = run_program("runweigh", {"-s", image, g1}, in_dir);
  umask(old_mask);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("made.sum")), summed);
  EXPECT_EQ(mode_of(dir.file("made.sum")), 0666u);
  std::filesystem::remove(dir.file("gmon.sum"));

  // A link to a file of mode 0600.
  dir.write("kept.sum", "old");
  chmod(dir.file("kept.sum").c_str(), 0600);
  std::filesystem::create_symlink("kept.sum", dir.file("gmon.sum"));
  r = run_program("runweigh", {"-s", image, g1}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("gmon.sum")));
  EXPECT_EQ(read_file(dir.file("kept.sum")), summed);
  EXPECT_EQ(mode_of(dir.file("kept.sum")), 0600u);
  std::filesystem::remove(dir.file("gmon.sum"));

  // A second name of the same file.
  dir.write("gmon.sum", "old");
  std::filesystem::create_hard_link(dir.file("gmon.sum"), dir.file("other.sum"));
  r = run_program("runweigh", {"-s", image, g1}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("other.sum")), summed);
  EXPECT_EQ(std::filesystem::hard_link_count(dir.file("gmon.sum")), 2u);
}

// gmon.sum a FIFO: the open waits for a reader, and a stop then removes the
// temporary holding the summed file.
TEST(RunweighOutput, StopWhileTheSummedFifoWaits) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("G1", gmon::g1());
  make_fifo(dir, "gmon.sum");
  std::set<std::string> before = folder_names(dir.path());
  stopped_run r = stop_while_opening("runweigh", {"-s", image, "G1"}, dir, SIGTERM);
  ASSERT_TRUE(r.held) << "status " << r.status;
  EXPECT_EQ(r.made.size(), 1u);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(folder_names(dir.path()), before);
}

// A device under the name is written directly: its folder gets no temporary.
TEST(RunweighOutput, SummedFileIntoADevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("G1", gmon::g1());
  ASSERT_EQ(mknod(dir.file("gmon.sum").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);  // full
  std::set<std::string> before = folder_names(dir.path());
  run_options in_dir;
  in_dir.cwd = dir.path();
  run_result r = run_program("runweigh", {"-s", image, "G1"}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gmon.sum: No space left on device\n");
  EXPECT_EQ(folder_names(dir.path()), before);
}

// Past a size limit the summed file fails with "File too large" and leaves
// neither gmon.sum nor its temporary.
TEST(RunweighOutput, SummedFilePastTheSizeLimit) {
  scratch_dir dir;
  std::string image = runweigh_inputs::chain_elf(dir, 200);
  gmon::writer w;
  w.tagged_header().histogram(0x1000, 0x1000 + 200 * 16, 1600, {{8, 5}});
  dir.write("G", w.bytes);
  std::set<std::string> before = folder_names(dir.path());
  run_result r = run_with_size_limit("runweigh", {"-s", image, "G"}, dir, 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gmon.sum: File too large\n");
  EXPECT_EQ(folder_names(dir.path()), before);
}

}  // namespace
