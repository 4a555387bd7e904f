// Archives: members of regular, thin and nested thin archives, the symbol
// index listing, and broken archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "elf_inputs.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::archive_bytes;
using hdrscope_test::member;
using hdrscope_test::member_header;
using hdrscope_test::symbol_index;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::scratch_dir;

const std::string prog = testsupport::program("hdrscope");

// Two objects and the header display each gets on its own.
struct fixture {
  scratch_dir dir;
  std::string a_path, b_path, a_bytes, b_bytes, a_header, b_header;

  fixture() {
    a_path = hdrscope_test::compile_for(dir, "x86_64-linux", "a");
    b_path = hdrscope_test::compile_for(dir, "i386-linux", "b");
    a_bytes = read_file(a_path);
    b_bytes = read_file(b_path);
    a_header = run_program("hdrscope", {"-h", a_path}).out;
    b_header = run_program("hdrscope", {"-h", b_path}).out;
  }

  member object(const std::string &name, const std::string &bytes) const { return {name, bytes, bytes.size()}; }
};

std::uint32_t even(std::size_t size) { return static_cast<std::uint32_t>(size + (size & 1)); }

// Offset of the member header that follows a symbol index at the start.
std::uint32_t after_index(const std::string &index) { return 8 + 60 + even(index.size()); }

std::string shown(const std::string &qualified, const std::string &header) {
  return "\nFile: " + qualified + "\n" + header;
}

TEST(Archive, RegularMembersWithIndexAndLongNames) {
  fixture f;
  ASSERT_FALSE(f.a_header.empty());
  std::string long_names = "a_member_with_a_long_name.o/\n";
  // Offsets of the member headers, for the index.
  std::string index = symbol_index({0, 0, 0}, {"counter", "next", "_start"});
  std::uint32_t first = 8 + 60 + even(index.size()) + 60 + even(long_names.size());
  std::uint32_t second = first + 60 + even(f.a_bytes.size());
  index = symbol_index({first, first, second}, {"counter", "next", "_start"});
  std::string bytes = archive_bytes(false, {{"/", index, index.size()},
                                            {"//", long_names, long_names.size()},
                                            f.object("a.o/", f.a_bytes),
                                            f.object("/0", f.b_bytes)});
  std::string path = f.dir.write("lib.a", bytes);

  auto r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, shown(path + "(a.o)", f.a_header) + shown(path + "(a_member_with_a_long_name.o)", f.b_header));

  // The index alone: listed, and the members are not displayed.
  std::string names_size = "0x14";  // "counter", "next", "_start" with their NULs
  std::string listing = "Index of archive " + path + ": (3 entries, " + names_size +
                        " bytes in the symbol table)\n"
                        "Contents of binary " + path + "(a.o) at offset 0x" + [&] {
                          char t[16];
                          std::snprintf(t, sizeof t, "%x", first);
                          return std::string(t);
                        }() + "\n\tcounter\n\tnext\n" +
                        "Contents of binary " + path + "(a_member_with_a_long_name.o) at offset 0x" + [&] {
                          char t[16];
                          std::snprintf(t, sizeof t, "%x", second);
                          return std::string(t);
                        }() + "\n\t_start\n";
  r = run_program("hdrscope", {"-c", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, listing);

  // The index and then the members.
  r = run_program("hdrscope", {"--archive-index", "-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            listing + shown(path + "(a.o)", f.a_header) + shown(path + "(a_member_with_a_long_name.o)", f.b_header));
}

TEST(Archive, IndexProblems) {
  fixture f;
  std::string plain = archive_bytes(false, {f.object("a.o/", f.a_bytes)});
  std::string path = f.dir.write("noindex.a", plain);
  // Every error fails the run, even one about an index that is only absent.
  auto r = run_program("hdrscope", {"-c", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, path + " has no archive index\n");
  EXPECT_EQ(r.err, prog + ": Error: " + path + ": unable to dump the index as none was found\n");

  // The count says 2 entries of 4 bytes; only 6 bytes follow it.
  testsupport::byte_builder bad;
  bad.u32be(2).u32be(8).u16be(0);
  path = f.dir.write("badindex.a", archive_bytes(false, {{"/", bad.bytes, bad.bytes.size()}, f.object("a.o/", f.a_bytes)}));
  r = run_program("hdrscope", {"-c", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: " + path +
                       ": the archive index is supposed to have 2 entries of 4 bytes, but the size is only 6\n");
  // A count so large that count times width would wrap is refused the same way.
  testsupport::byte_builder huge;
  huge.u32be(0).u32be(0x40000001).zeros(8);
  path = f.dir.write("hugeindex.a",
                     archive_bytes(false, {{"/SYM64/", huge.bytes, huge.bytes.size()}, f.object("a.o/", f.a_bytes)}));
  r = run_program("hdrscope", {"-c", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the archive index is supposed to have 1073741825 entries of 8 bytes, but the size is only 8"),
            std::string::npos)
      << r.err;
  // Without -c the index is skipped and the members are shown.
  r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, shown(path + "(a.o)", f.a_header));

  // More names than entries, and an index with no names at all.
  std::string extra = symbol_index({0}, {"counter", "next"});
  extra = symbol_index({after_index(extra)}, {"counter", "next"});
  path = f.dir.write("extra.a", archive_bytes(false, {{"/", extra, extra.size()}, f.object("a.o/", f.a_bytes)}));
  r = run_program("hdrscope", {"-c", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: " + path +
                       ": 6 bytes remain in the symbol table, but without corresponding entries in the index table\n");
  std::string nonames = symbol_index({8}, {});
  path = f.dir.write("nonames.a", archive_bytes(false, {{"/", nonames, nonames.size()}, f.object("a.o/", f.a_bytes)}));
  r = run_program("hdrscope", {"-c", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: " + path + ": the archive has an index but no symbols\n");
  std::string fewnames = symbol_index({0, 0}, {"x"});
  fewnames = symbol_index({after_index(fewnames), after_index(fewnames)}, {"x"});
  path = f.dir.write("fewnames.a", archive_bytes(false, {{"/", fewnames, fewnames.size()}, f.object("a.o/", f.a_bytes)}));
  r = run_program("hdrscope", {"-c", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: " + path + ": end of the symbol table reached before the end of the index\n");
  EXPECT_EQ(r.out, "Index of archive " + path + ": (2 entries, 0x2 bytes in the symbol table)\nContents of binary " +
                       path + "(a.o) at offset 0x" + [&] {
                         char t[16];
                         std::snprintf(t, sizeof t, "%x", after_index(fewnames));
                         return std::string(t);
                       }() + "\n\tx\n");
}

TEST(Archive, ThinAndNestedMembers) {
  fixture f;
  std::filesystem::create_directories(f.dir.file("lib/sub"));
  testsupport::write_file(f.dir.file("lib/sub/b.o"), f.b_bytes);
  // The nested archive holds a.o at offset 8.
  testsupport::write_file(f.dir.file("lib/inner.a"), archive_bytes(false, {f.object("a.o/", f.a_bytes)}));

  std::string names = "sub/b.o/\ninner.a/\nmissing.o/\nnowhere.a/\n";
  std::string thin = archive_bytes(true, {{"//", names, names.size()},
                                          {"/0", "", f.b_bytes.size()},
                                          {"/9:8", "", f.a_bytes.size()}});
  std::string path = f.dir.file("lib/t.a");
  testsupport::write_file(path, thin);
  std::string inner = f.dir.file("lib/inner.a");
  auto r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, shown(path + "[sub/b.o]", f.b_header) + shown(path + "[" + inner + "(a.o)]", f.a_header));

  // A short name after a nested member names a file of its own.
  testsupport::write_file(f.dir.file("lib/short.o"), f.b_bytes);
  std::string mixed = archive_bytes(true, {{"//", names, names.size()},
                                           {"/9:8", "", f.a_bytes.size()},
                                           {"short.o/", "", f.b_bytes.size()}});
  path = f.dir.file("lib/mixed.a");
  testsupport::write_file(path, mixed);
  r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, shown(path + "[" + inner + "(a.o)]", f.a_header) + shown(path + "[short.o]", f.b_header));

  // A member file that is not there, and a nested archive that is not there.
  std::string broken = archive_bytes(true, {{"//", names, names.size()},
                                            {"/18", "", 10},
                                            {"/29:8", "", 10},
                                            {"/0", "", f.b_bytes.size()}});
  path = f.dir.file("lib/broken.a");
  testsupport::write_file(path, broken);
  r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: Input file '" + f.dir.file("lib/missing.o") + "' is not readable.\n" + prog +
                       ": Error: " + path + ": contains corrupt thin archive: nowhere.a\n");
  EXPECT_EQ(r.out, shown(path + "[sub/b.o]", f.b_header));

  // Names of devices are refused rather than read: one could block.
  std::string devices = "/dev/null/\n";
  std::string device_archive = archive_bytes(true, {{"//", devices, devices.size()},
                                                    {"/0", "", 64},
                                                    {"/0:8", "", 64},
                                                    {"/0", "", f.b_bytes.size()}});
  path = f.dir.file("lib/devices.a");
  testsupport::write_file(path, device_archive);
  r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: '/dev/null' is not an ordinary file\n" + prog + ": Error: " + path +
                       ": contains corrupt thin archive: /dev/null\n" + prog + ": Error: '/dev/null' is not an ordinary file\n");
  EXPECT_EQ(r.out, "");
}

struct broken_case {
  const char *name;
  std::string bytes;
  std::string err_tail;  // after "<prog>: Error: <path>"
  int shown_members;     // members displayed before the walk stopped
};

TEST(Archive, BrokenArchivesEndTheWalk) {
  fixture f;
  std::string good = archive_bytes(false, {f.object("a.o/", f.a_bytes)});
  std::string long_names = "a_member_with_a_long_name.o/\n";
  std::string index = symbol_index({0}, {"next"});
  index = symbol_index({after_index(index)}, {"next"});
  std::string indexed = archive_bytes(false, {{"/", index, index.size()}, f.object("a.o/", f.a_bytes)});
  const broken_case cases[] = {
      {"truncated", good + member_header("b.o/", 4).substr(0, 30), ": failed to read archive header\n", 1},
      {"trailer", good + member_header("b.o/", 4).substr(0, 58) + "xx", ": did not find a valid archive header\n", 1},
      {"nolongnames", good + member_header("/0", 4) + "abcd",
       "Archive member uses long names, but no longname table found\n", 1},
      {"pastend", good + member_header("b.o/", 100000) + "abcd", ": member PATH(b.o) runs past the end of the archive\n",
       1},
      {"longoffset",
       archive_bytes(false, {{"//", long_names, long_names.size()}, f.object("a.o/", f.a_bytes)}) +
           member_header("/400", 4) + "abcd",
       "Archive member's long name offset 400 is past the end of the longname table\n", 1},
      {"firstheader", std::string("!<arch>\n") + member_header("a.o/", 4).substr(0, 20),
       ": failed to read archive header\n", 0},
      // The table's last name has lost its line feed.
      {"unterminated",
       archive_bytes(false, {{"//", "a_member_with_a_long_name.o/", 28}, f.object("a.o/", f.a_bytes)}) +
           member_header("/0", 4) + "abcd",
       "Archive member's long name at offset 0 runs past the end of the longname table\n", 1},
      // The symbol index cut inside its data, claiming more than the
      // archive holds, and with a broken trailer.
      {"indexcut", indexed.substr(0, 8 + 60 + 5), ": failed to skip archive symbol table\n", 0},
      {"indexhuge", std::string(indexed).replace(8 + 48, 10, "9999999999"),
       ": failed to skip archive symbol table\n", 0},
      {"indextrailer", std::string(indexed).replace(8 + 58, 2, "xx"), ": did not find a valid archive header\n", 0},
  };
  for (const broken_case &c : cases) {
    std::string path = f.dir.write(c.name, c.bytes);
    auto r = run_program("hdrscope", {"-h", path});
    EXPECT_EQ(r.status, 1) << c.name;
    // -a reads the same way; the index is skipped just as with -h.
    EXPECT_EQ(run_program("hdrscope", {"-a", path}).status, 1) << c.name;
    std::string expected_out = c.shown_members == 1 ? shown(path + "(a.o)", f.a_header) : "";
    EXPECT_EQ(r.out, expected_out) << c.name;
    std::string tail = c.err_tail;
    if (std::size_t at = tail.find("PATH"); at != std::string::npos) tail.replace(at, 4, path);
    if (tail[0] == ':') {
      EXPECT_EQ(r.err, prog + ": Error: " + path + tail) << c.name;
    } else {
      EXPECT_EQ(r.err.rfind(prog + ": Error: " + tail, 0), 0u) << c.name << "\n" << r.err;
      EXPECT_NE(r.err.find(path + ": bad archive file name\n"), std::string::npos) << c.name;
    }
  }
}

TEST(Archive, EmptyOddAndNonElfMembers) {
  fixture f;
  std::string path = f.dir.write("empty.a", "!<arch>\n");
  auto r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // A long-name table of odd size is followed by a pad byte; the members
  // after it are still found.
  std::string odd_names = "x_long_name_1.o/\n" "y.o/\n" "z";
  ASSERT_EQ(odd_names.size() % 2, 1u);
  path = f.dir.write("odd.a", archive_bytes(false, {{"//", odd_names, odd_names.size()},
                                                   f.object("/0", f.a_bytes),
                                                   f.object("short.o/", f.b_bytes)}));
  r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, shown(path + "(x_long_name_1.o)", f.a_header) + shown(path + "(short.o)", f.b_header));

  // A member that is not ELF fails alone; the walk goes on.  A name of
  // sixteen characters without a terminator is taken whole.
  path = f.dir.write("mixed.a", archive_bytes(false, {{"notes.txt/", std::string("not an ELF file") + std::string(49, '\0'), 64},
                                                     f.object("sixteen_chars_.o", f.b_bytes)}));
  r = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: Not an ELF file - it has the wrong magic bytes at the start\n");
  EXPECT_EQ(r.out, "\nFile: " + path + "(notes.txt)\n" + shown(path + "(sixteen_chars_.o)", f.b_header));
}

// A BSD-style archive: its symbol map, under each of the names it takes,
// is passed over; a long name follows its header, NUL-padded.
std::string after_header(const std::string &name, const std::string &data) {
  std::string stored = name;
  stored.resize((name.size() + 3) / 4 * 4, '\0');
  return archive_bytes(false, {{"#1/" + std::to_string(stored.size()), stored + data, stored.size() + data.size()}})
      .substr(8);
}

TEST(Archive, BsdMapsArePassedOver) {
  fixture f;
  std::string map = testsupport::byte_builder().u32le(8).u32le(0).u32le(8 + 60 + 20).u32le(8).bytes +
                    std::string("next\0\0\0\0", 8);
  const std::string maps[] = {
      archive_bytes(false, {{"__.SYMDEF", map, map.size()}}).substr(8),
      after_header("__.SYMDEF", map),
      after_header("__.SYMDEF SORTED", map),
  };
  for (const std::string &symdef : maps) {
    std::string path = f.dir.write("bsd.a", "!<arch>\n" + symdef + after_header("first_member.o", f.a_bytes) +
                                                archive_bytes(false, {f.object("b.o/", f.b_bytes)}).substr(8));
    auto r = run_program("hdrscope", {"-h", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, shown(path + "(first_member.o)", f.a_header) + shown(path + "(b.o)", f.b_header));
  }
}

// Any error printed fails the run, however the object was reached: an
// object cut inside its section headers, alone, as a member and as a thin
// archive's member.
TEST(Archive, AnErrorInAMemberFailsTheRun) {
  fixture f;
  hdrscope_test::header_fields h = hdrscope_test::decode_header(f.a_bytes);
  ASSERT_GT(f.a_bytes.size(), h.shoff + 100);
  std::string cut = f.a_bytes.substr(0, h.shoff + 100);
  std::string object = f.dir.write("cut.o", cut);
  std::string normal = f.dir.write("cut.a", archive_bytes(false, {f.object("cut.o/", cut)}));
  std::string thin = f.dir.write("thin.a", archive_bytes(true, {{"cut.o/", "", cut.size()}}));
  for (const std::string &path : {object, normal, thin}) {
    auto r = run_program("hdrscope", {"-S", "-s", "-r", path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_NE(r.err.find(": Error: Unable to read in "), std::string::npos) << path << r.err;
  }
}

}  // namespace
