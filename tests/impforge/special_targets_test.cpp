// Libraries and .def files written into devices and through links: a device
// is written under its own name; a link keeps pointing where it did, and a
// temporary beside it goes when nothing of a regular file was changed; a new
// file made through a dangling link has an ordinary file's mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "impforge/impforge_inputs.h"

namespace {

using namespace testsupport;
using impforgetest::run_impforge;

struct library_dir {
  scratch_dir dir;
  std::string kasm;
  library_dir() {
    dir.write("x.def", "LIBRARY x.dll\nEXPORTS\nf\ng\n");
    kasm = impforgetest::assembler(dir, "kasm-i386");
  }
  run_result library(const std::string &name) {
    return run_impforge(dir, {"-d", "x.def", "-l", name, "--kasm", kasm});
  }
};

TEST(ImpforgeSpecialTargets, DevicesAreWrittenDirectly) {
  library_dir d;
  std::vector<std::string> before = d.dir.names();
  run_result full = d.library("/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "impforge: /dev/full: No space left on device\n");
  run_result null = d.library("/dev/null");
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_EQ(d.dir.names(), before);
}

TEST(ImpforgeSpecialTargets, ALinkToADeviceKeepsNoTemporary) {
  library_dir d;
  std::filesystem::create_symlink("/dev/full", d.dir.file("o"));
  std::vector<std::string> before = d.dir.names();
  run_result r = d.library("o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: unable to copy file 'o'; reason: No space left on device\n");
  EXPECT_EQ(d.dir.names(), before);
  EXPECT_TRUE(std::filesystem::is_symlink(d.dir.file("o")));
}

TEST(ImpforgeSpecialTargets, NewFilesThroughDanglingLinksAreNoPrograms) {
  library_dir d;
  std::filesystem::create_symlink("newl", d.dir.file("o"));
  std::filesystem::create_symlink("newz", d.dir.file("z"));
  mode_t old_mask = umask(0);
  run_result r = run_impforge(d.dir, {"-d", "x.def", "-l", "o", "-z", "z", "--kasm", d.kasm});
  umask(old_mask);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *name : {"newl", "newz"}) {
    struct stat sb {};
    ASSERT_EQ(stat(d.dir.file(name).c_str(), &sb), 0) << name;
    EXPECT_EQ(sb.st_mode & 07777, 0666u) << name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(d.dir.file("o")));
  EXPECT_TRUE(std::filesystem::is_symlink(d.dir.file("z")));
}

}  // namespace
