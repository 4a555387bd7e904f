// symmark: the map it writes, what it keeps of the archive file, its
// command line and its answers to files that are no archives.
#include <sys/stat.h>
#include <unistd.h>

#include "symmark_inputs.h"
#include "zob_archive/archive_builder.h"

namespace {

using namespace symmarktest;
using testsupport::program;
using testsupport::read_file;

// Runs the built symmark in a scratch directory and checks its exit status, its two output streams
// and what is left of the archive. The tests that need an archive call make_objects first, because
// plain_archive reads a.o, b.o and c.o from that directory; the result is then parsed with
// read_archive_file or compared byte for byte. Diagnostics are matched against the program's own
// path followed by a colon, which this helper builds.
std::string prefix() { return program("symmark") + ": "; }

// lib.a of a.o, b.o and c.o without a map, built byte by byte.
std::string plain_archive(const scratch_dir &dir) {
  // The slash ends the name in the stored header and is not part of it: "a.o/" is read back as
  // "a.o".
  archivetest::archive_builder b;
  b.member("a.o/", read_file(dir.file("a.o"))).member("b.o/", read_file(dir.file("b.o")));
  b.member("c.o/", read_file(dir.file("c.o")));
  return dir.write("lib.a", b.bytes);
}

TEST(SymmarkIndex, WritesMapOfGlobalsAndKeepsModeAndOwner) {
  scratch_dir dir;
  make_objects(dir);
  std::string lib = plain_archive(dir);
  ASSERT_EQ(chmod(lib.c_str(), 0640), 0);
  // Giving the file to another owner normally takes root, so without that right the test stops
  // here.
  ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
  // Listed after lib.a exists and before the run, so a file the run adds or loses shows up in the
  // comparison at the end.
  auto before = entries_of(dir.path());

  auto r = run_in(dir, "symmark", {"lib.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  archive_contents a = read_archive_file(lib);
  ASSERT_TRUE(a.valid);
  ASSERT_TRUE(a.has_map);
  // Globals of ELF and COFF members alike; c.o's static is left out.
  EXPECT_EQ(a.map_names(),
            (std::vector<std::string>{"a_first", "a_data", "_b_second", "c_third"}));
  // An ASSERT, because the checks below index members 0 to 2.
  ASSERT_EQ(a.names(), (std::vector<std::string>{"a.o", "b.o", "c.o"}));
  // Each entry points at the header of the member defining it.
  EXPECT_EQ(a.map[0].second, a.members[0].header_offset);
  // Map entries and members do not share indexes: a.o defines two globals and fills entries 0 and
  // 1, so b.o's symbol is entry 2 and c.o's is entry 3.
  EXPECT_EQ(a.map[2].second, a.members[1].header_offset);
  EXPECT_EQ(a.map[3].second, a.members[2].header_offset);
  EXPECT_EQ(a.members[0].data, read_file(dir.file("a.o")));

  struct stat sb;
  ASSERT_EQ(stat(lib.c_str(), &sb), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(sb.st_mode & 07777, 0640u);
  EXPECT_EQ(sb.st_uid, 65534u);
  EXPECT_EQ(sb.st_gid, 65534u);
  EXPECT_EQ(entries_of(dir.path()), before);  // no temporary left
}

TEST(SymmarkIndex, HelpAndVersion) {
  scratch_dir dir;
  const std::string usage = "Usage: " + program("symmark") +
                            " [options] archive\n"
                            " Generate an index to speed access to archives\n"
                            " The options are:\n"
                            "  @<file>                      Read options from <file>\n"
                            "  -D                           Use zero for symbol map timestamp\n"
                            "  -U                           Use actual symbol map timestamp (default)\n"
                            "  -t                           Update the archive's symbol map timestamp\n"
                            "  -h --help                    Print this help message\n"
                            "  -v --version                 Print version information\n" +
                            prefix() + "supported targets:";
  // Without arguments the same usage text goes to stderr and counts as a failure; with -h it goes
  // to stdout and succeeds.
  auto none = run_in(dir, "symmark", {});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // Only the start is compared, since the list of targets that follows is not spelled out here.
  EXPECT_EQ(none.err.substr(0, usage.size()), usage);
  EXPECT_EQ(none.err.find("Report bugs"), std::string::npos);

  auto help = run_in(dir, "symmark", {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  EXPECT_EQ(lines(help.out).back(), "Report bugs to <bugs@zobtools.invalid>");

  for (const char *option : {"-v", "-V", "--version"}) {
    auto v = run_in(dir, "symmark", {option});
    EXPECT_EQ(v.status, 0) << option;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(v.out.rfind("Wox symmark ", 0), 0u) << v.out;
  }
}

TEST(SymmarkIndex, PluginIsRefusedAndTheFileUntouched) {
  scratch_dir dir;
  make_objects(dir);
  std::string lib = plain_archive(dir);
  // An old, fixed time makes even a rewrite with identical bytes visible.
  set_mtime(lib, 1000000000);
  std::string bytes = read_file(lib);
  auto r = run_in(dir, "symmark", {"--plugin", "p", "lib.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sorry - this program has been built without plugin support\n");
  EXPECT_EQ(read_file(lib), bytes);
  EXPECT_EQ(mtime_of(lib), 1000000000);
}

TEST(SymmarkIndex, TimestampNeedsAMap) {
  scratch_dir dir;
  make_objects(dir);
  plain_archive(dir);
  auto r = run_in(dir, "symmark", {"-t", "lib.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prefix() + "lib.a: no archive map to update\n");

  // This plain run adds the map that the second -t needs.
  ASSERT_EQ(run_in(dir, "symmark", {"lib.a"}).status, 0);
  std::string bytes = read_file(dir.file("lib.a"));
  auto t = run_in(dir, "symmark", {"-t", "lib.a"});
  EXPECT_EQ(t.status, 0) << t.err;
  // Comparing the whole file covers the map's date field too.
  EXPECT_EQ(read_file(dir.file("lib.a")), bytes);
}

TEST(SymmarkIndex, EmptyAndTextFiles) {
  scratch_dir dir;
  make_objects(dir);
  std::string lib = plain_archive(dir);
  dir.write("empty.a", "");
  dir.write("t.txt", "just some text\n");

  // An empty file fails quietly and the next archive is still indexed.
  auto empty = run_in(dir, "symmark", {"empty.a", "lib.a"});
  // The failure on empty.a stays in the exit status although lib.a succeeds.
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "");
  EXPECT_TRUE(read_archive_file(lib).has_map);

  // A text file ends the run: the archive after it is not rewritten.
  plain_archive(dir);
  // lib.a has just been rebuilt without a map, because the first half left one in it; a map found
  // below could come only from this run.
  auto text = run_in(dir, "symmark", {"t.txt", "lib.a"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, prefix() + "t.txt: File format not recognized\n");
  EXPECT_FALSE(read_archive_file(lib).has_map);
}

TEST(SymmarkIndex, UnknownOptionComplainsAndStillRewrites) {
  scratch_dir dir;
  make_objects(dir);
  std::string lib = plain_archive(dir);
  auto r = run_in(dir, "symmark", {"-x", "lib.a"});
  EXPECT_EQ(r.status, 0);
  // Just a fragment is matched, which leaves the rest of the message free to vary.
  EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
  EXPECT_TRUE(read_archive_file(lib).has_map);
}

}  // namespace
