// Reproducible archives, hostile member names on extraction, and runs that
// die while writing.
#include <sys/stat.h>
#include <unistd.h>

#include "symmark_inputs.h"
#include "zob_archive/archive_builder.h"

namespace {

using namespace symmarktest;
using testsupport::program;
using testsupport::read_file;

// A member file's header holds its own date, owner, group and mode, which
// the one open of it gives.
TEST(PackleHeaders, FieldsOfTheMemberFile) {
  scratch_dir dir;
  make_objects(dir);
  set_mtime(dir.file("a.o"), 1100000000);
  // An unusual mode, so that a fixed default in the header couldn't pass for the file's own.
  ASSERT_EQ(chmod(dir.file("a.o").c_str(), 0751), 0);
  ASSERT_EQ(run_in(dir, "packle", {"rcs", "lib.a", "a.o", "b.o"}).status, 0);
  struct stat sb;
  ASSERT_EQ(stat(dir.file("a.o").c_str(), &sb), 0);
  archive_contents a = read_archive_file(dir.file("lib.a"));
  ASSERT_EQ(a.members.size(), 2u);
  EXPECT_EQ(a.members[0].date, 1100000000);
  EXPECT_EQ(a.members[0].uid, static_cast<long>(sb.st_uid));
  EXPECT_EQ(a.members[0].gid, static_cast<long>(sb.st_gid));
  // The stored mode includes the file type: 0100000 for a regular file plus 0751.
  EXPECT_EQ(a.members[0].mode, 0100751u);
  EXPECT_EQ(a.members[0].data, read_file(dir.file("a.o")));
  EXPECT_EQ(a.members[1].data, read_file(dir.file("b.o")));
}

// Two pairs of archives are made from the same contents under different file dates. The D pair
// must be equal, and the plain pair must differ, which proves that the dates do reach an archive
// when D is absent.
TEST(PackleDeterministic, SameBytesFromOtherDates) {
  scratch_dir dir;
  make_objects(dir);
  set_mtime(dir.file("a.o"), 1100000000);
  set_mtime(dir.file("b.o"), 1200000000);
  ASSERT_EQ(run_in(dir, "packle", {"rcsD", "one.a", "a.o", "b.o"}).status, 0);
  ASSERT_EQ(run_in(dir, "packle", {"rcs", "plain1.a", "a.o", "b.o"}).status, 0);
  // Archive dates count whole seconds, so without the wait a date taken from the clock could be
  // the same in both archives and go unnoticed.
  sleep(1);
  set_mtime(dir.file("a.o"), 1300000000);
  set_mtime(dir.file("b.o"), 1400000000);
  ASSERT_EQ(run_in(dir, "packle", {"rcsD", "two.a", "a.o", "b.o"}).status, 0);
  ASSERT_EQ(run_in(dir, "packle", {"rcs", "plain2.a", "a.o", "b.o"}).status, 0);

  std::string one = read_file(dir.file("one.a"));
  EXPECT_EQ(one, read_file(dir.file("two.a")));
  archive_contents a = read_archive(one);
  ASSERT_TRUE(a.has_map);
  EXPECT_EQ(a.map_date, 0);
  for (const auto &m : a.members) {
    EXPECT_EQ(m.date, 0);
    EXPECT_EQ(m.uid, 0);
    EXPECT_EQ(m.gid, 0);
    // D stores the permission bits alone, without the file type that a plain run keeps.
    EXPECT_EQ(m.mode, 0644u);
  }
  // Members read from the archive keep their headers, so the index tool
  // leaves a deterministic archive as it was.
  ASSERT_EQ(run_in(dir, "symmark", {"-D", "one.a"}).status, 0);
  EXPECT_EQ(read_file(dir.file("one.a")), one);

  EXPECT_NE(read_file(dir.file("plain1.a")), read_file(dir.file("plain2.a")));
  EXPECT_EQ(read_archive_file(dir.file("plain1.a")).members[0].date, 1100000000);
}

// Members named by the long-name table, so that slashes survive.
std::string hostile_archive(const std::string &absolute) {
  // Members refer to names by their offset in this table. "../x/" and its line feed take 6 bytes,
  // so the absolute name starts at 6.
  std::string table = "../x/\n" + absolute + "/\n" + "ok-long-name.o/\n";
  archivetest::archive_builder b;
  b.member("//", table);
  b.member("/0", "dotdot\n");
  b.member("/6", "absolute\n");
  b.member("#1/0", "");  // an empty name
  b.member("./", "dot\n");
  b.member("../", "dots\n");
  // The third name starts after the absolute name, its slash and its line feed: with an absolute
  // name of 20 characters that is 6 + 20 + 2, or /28.
  b.member("/" + std::to_string(6 + absolute.size() + 2), "kept\n");
  // Written by hand to set the mode, which includes the set-user-ID bit. The size is 3, so the
  // data is "set" and the line feed after it is only padding to an even length.
  b.bytes += archivetest::header("suid.o/", "3", "0", "0", "0", "104755");
  b.bytes += "set\n";
  return b.bytes;
}

// Each refused name has a place where it would show if it were written: ../x in the parent of the
// work folder, and the absolute name in a second scratch folder.
TEST(PackleExtract, HostileNamesWriteNothingOutsideTheFolder) {
  scratch_dir dir;
  scratch_dir elsewhere;
  std::string absolute = elsewhere.file("abs");
  ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
  testsupport::write_file(dir.file("work/evil.a"), hostile_archive(absolute));

  testsupport::run_options options;
  options.cwd = dir.file("work");
  auto r = testsupport::run_program("packle", {"x", "evil.a"}, options);
  // A refused member makes the status 1 but doesn't stop the run; the good members after it are
  // still extracted.
  EXPECT_EQ(r.status, 1);
  std::string p = program("packle") + ": ";
  EXPECT_EQ(r.err, p + "`../x': illegal path name in archive member, not extracted\n" + p + "`" +
                       absolute + "': illegal path name in archive member, not extracted\n" + p +
                       "`': illegal path name in archive member, not extracted\n" + p +
                       "`.': illegal path name in archive member, not extracted\n" + p +
                       "`..': illegal path name in archive member, not extracted\n");
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"work"}));
  EXPECT_TRUE(entries_of(elsewhere.path()).empty());
  EXPECT_EQ(entries_of(dir.file("work")),
            (std::vector<std::string>{"evil.a", "ok-long-name.o", "suid.o"}));
  EXPECT_EQ(read_file(dir.file("work/ok-long-name.o")), "kept\n");

  struct stat sb;
  ASSERT_EQ(stat(dir.file("work/suid.o").c_str(), &sb), 0);
  // 04755 in the header comes out as 0755: the set-user-ID bit is dropped and the other
  // permissions stay.
  EXPECT_EQ(sb.st_mode & 07777, 0755u);
}

// lib.a of a.o and b.o, dated in the past so that a rewrite shows.
std::string old_archive(const scratch_dir &dir) {
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used in
  // a function that returns a string.
  EXPECT_EQ(run_in(dir, "packle", {"rcs", "lib.a", "a.o", "b.o"}).status, 0);
  std::string lib = dir.file("lib.a");
  set_mtime(lib, 1000000000);
  return lib;
}

TEST(PackleInterrupted, FatalWriteLeavesTheOldArchive) {
  scratch_dir dir;
  make_objects(dir);
  std::string lib = old_archive(dir);
  std::string bytes = read_file(lib);
  // Taken before the run, so that a temporary file left behind would show as an extra name.
  auto before = entries_of(dir.path());
  // A folder opens, but reading it as a member fails while writing.
  ASSERT_EQ(mkdir(dir.file("d.o").c_str(), 0755), 0);
  auto r = run_in(dir, "packle", {"r", "lib.a", "d.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(read_file(lib), bytes);
  EXPECT_EQ(mtime_of(lib), 1000000000);
  before.push_back("d.o");
  // The comparison depends on order, so d.o has to be sorted into its place.
  std::sort(before.begin(), before.end());
  EXPECT_EQ(entries_of(dir.path()), before);
}

TEST(PackleInterrupted, FileSizeLimitLeavesTheOldArchive) {
  scratch_dir dir;
  make_objects(dir);
  std::string lib = old_archive(dir);
  std::string bytes = read_file(lib);
  auto before = entries_of(dir.path());
  // Both programs rewrite lib.a, packle to add a member and symmark to add the index, so both must
  // keep the old file when the write fails.
  for (const char *prog : {"packle", "symmark"}) {
    testsupport::run_options options;
    options.cwd = dir.path();
    // One block (512 or 1024 bytes by the shell): less than the archive needs.
    std::string command = "ulimit -f 1 && exec \"$0\" \"$@\"";
    // The shell takes the argument after the command text as $0 and the rest as $@. exec then puts
    // the program in the shell's place with the limit still in force, and no path needs quoting.
    std::vector<std::string> argv = {"/bin/sh", "-c", command, program(prog)};
    if (std::string(prog) == "packle") argv.insert(argv.end(), {"r", "lib.a", "c.o"});
    else argv.push_back("lib.a");
    auto r = testsupport::run(argv, options);
    // Passing the limit raises SIGXFSZ, which kills a process by default, so status 1 means that
    // the program saw the failed write and exited by itself.
    EXPECT_EQ(r.status, 1) << prog << r.err;
    EXPECT_EQ(read_file(lib), bytes) << prog;
    EXPECT_EQ(mtime_of(lib), 1000000000) << prog;
    EXPECT_EQ(entries_of(dir.path()), before) << prog;
  }
  // A script's SAVE that cannot be written leaves neither file.
  testsupport::run_options options;
  options.cwd = dir.path();
  options.input = "CREATE big.a\nADDMOD a.o b.o c.o\nSAVE\n";
  auto r = testsupport::run(
      {"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" -M", program("packle")}, options);
  // A failure inside a script ends with status 9, where the same failure on the command line gives
  // 1.
  EXPECT_EQ(r.status, 9) << r.err;
  // Neither big.a nor a temporary file may be there.
  EXPECT_EQ(entries_of(dir.path()), before);
}

}  // namespace
