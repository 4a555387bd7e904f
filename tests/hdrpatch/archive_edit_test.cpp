// Editing every member of regular and thin archives built byte by byte.
#include "objects.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace hdrpatch_test;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::write_file;

// Messages start with the path the program was run by, so whole error texts can be compared and
// not just parts of them.
std::string error_line(std::string_view text) { return testsupport::program("hdrpatch") + ": Error: " + std::string(text); }

// An archive under construction, with the offsets of the members whose
// headers are expected to change.
struct archive_builder {
  std::string bytes;
  // The magic is eight bytes long, so the first member's header is at offset 8 and its data at 68.
  explicit archive_builder(std::string_view magic = "!<arch>\n") : bytes(magic) {}
  // Returns the offset of the member's data.
  std::size_t add(std::string_view name_field, std::string_view data) {
    bytes += archive_member(name_field, data);
    // Data of odd size is followed by one byte of padding, which has to be taken off as well. With
    // 5 bytes in the first member the archive is 8 + 60 + 5 + 1 = 74 bytes long, and 74 - 5 - 1
    // gives 68, where the data starts.
    return bytes.size() - data.size() - data.size() % 2;
  }
};

// The kind is an index into object_kinds; the offset is filled in once the object has been added
// to the archive.
struct member_object {
  std::size_t kind;
  std::string data;
  std::size_t offset = 0;
};

TEST(ArchiveEdit, EveryMemberOfAnArchiveIsEdited) {
  scratch_dir dir;
  member_object objects[] = {{0, ""}, {1, ""}, {3, ""}};
  for (member_object &m : objects) m.data = read_file(make_object(dir, object_kinds[m.kind]));
  const std::string long_name = "a_member_with_a_long_name.o";

  archive_builder a;
  // Count, offset and name make 4 + 4 + 5 = 13 bytes.
  std::string index = testsupport::byte_builder().u32be(1).u32be(0).text(std::string("next\0", 5)).bytes;
  a.add("/", index);  // odd size: one byte of padding follows
  // A slash and a newline end a name in this table. The header "/0" below refers to the name at
  // offset 0 of it.
  a.add("//", long_name + "/\n");
  objects[0].offset = a.add("i386.o/", objects[0].data);
  // Long enough to hold a header, of an odd size, with a class byte of 1.
  a.add("notes.txt/", "note\x01" + std::string(64, 'n'));
  objects[1].offset = a.add("/0", objects[1].data);
  objects[2].offset = a.add("ppc.o/", objects[2].data);
  std::string path = dir.write("lib.a", a.bytes);

  // The text member makes the exit status 1 but does not end the walk: ppc.o after it is still
  // edited.
  run_result r = run_program("hdrpatch", {"--output-osabi", "FreeBSD", "--output-type", "exec", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line(path + "(notes.txt): Not an ELF file - wrong magic bytes at the start\n"));
  std::string expected = a.bytes;
  // The last three arguments are the new OS ABI, type and machine, with -1 for a field that stays.
  // Since the expected bytes start as a copy of the archive, a stray write to an index, a header
  // or the padding also fails the comparison.
  for (const member_object &m : objects) edit_header(expected, m.offset, object_kinds[m.kind].big_endian, 9, 2, -1);
  EXPECT_TRUE(same_bytes(read_file(path), expected));
}

TEST(ArchiveEdit, MembersFailingTheirConditionsAreReportedByName) {
  scratch_dir dir;
  archive_builder a;
  std::string i386 = read_file(make_object(dir, object_kinds[0]));
  std::string x86_64 = read_file(make_object(dir, object_kinds[1]));
  std::string ppc64 = read_file(make_object(dir, object_kinds[4]));
  a.add("i386.o/", i386);
  // Only this offset is kept, because the other two members must stay as they are.
  std::size_t x86_64_offset = a.add("x86_64.o/", x86_64);
  a.add("ppc64.o/", ppc64);
  std::string path = dir.write("lib.a", a.bytes);

  // Asking for x86-64 also asks for its class. The 32-bit i386.o fails on the class already, while
  // ppc64.o has the right class and fails on the machine.
  run_result r = run_program("hdrpatch", {"--input-mach", "x86-64", "--output-mach", "k1om", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line(path + "(i386.o): Unmatched EI_CLASS: 1 is not 2\n") +
                       error_line(path + "(ppc64.o): Unmatched e_machine: 21 is not 62\n"));
  std::string expected = a.bytes;
  edit_header(expected, x86_64_offset, false, -1, -1, 181);
  EXPECT_TRUE(same_bytes(read_file(path), expected));
}

TEST(ArchiveEdit, MemberShorterThanAHeaderIsNotWrittenPastItsEnd) {
  scratch_dir dir;
  std::string object = read_file(make_object(dir, object_kinds[0]));
  archive_builder a;
  // Twenty bytes include the machine field, bytes 18 and 19, but not the whole 52-byte header. The
  // member must be refused as a whole, and a full header read here would run into the header of
  // whole.o.
  a.add("short.o/", object.substr(0, 20));
  std::size_t offset = a.add("whole.o/", object);
  std::string path = dir.write("lib.a", a.bytes);

  run_result r = run_program("hdrpatch", {"--output-mach", "l1om", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line(path + "(short.o): Failed to read ELF header\n"));
  std::string expected = a.bytes;
  edit_header(expected, offset, false, -1, -1, 180);
  EXPECT_TRUE(same_bytes(read_file(path), expected));
}

TEST(ArchiveEdit, BrokenArchivesStopTheWalk) {
  scratch_dir dir;
  std::string object = read_file(make_object(dir, object_kinds[2]));
  struct broken_case {
    const char *label;
    std::string tail;     // what follows the one good member
    std::string message;  // after "<archive>: "
  };
  std::string bad_trailer = archive_member("b.o/", object);
  // Offset 58 is the first of the two bytes that close a 60-byte member header.
  bad_trailer[58] = '\'';
  std::string bad_size = archive_member("b.o/", object);
  // The size field starts at offset 48 and is decimal text, so a letter inside it makes the header
  // invalid.
  bad_size.replace(48, 3, "1x2");
  // The third tail has 30 of a header's 60 bytes. The fourth is a whole member, but its name
  // refers to a long-name table that this archive does not have.
  const broken_case cases[] = {
      {"trailer", bad_trailer, "did not find a valid archive header\n"},
      {"size_field", bad_size, "did not find a valid archive header\n"},
      {"short_header", archive_member("b.o/", object).substr(0, 30), "failed to read archive header\n"},
      {"long_name_without_table", archive_member("/4", object), "bad archive file name\n"},
  };
  for (const broken_case &c : cases) {
    SCOPED_TRACE(c.label);
    archive_builder a;
    std::size_t offset = a.add("a.o/", object);
    a.bytes += c.tail;
    std::string path = dir.write("lib.a", a.bytes);
    run_result r = run_program("hdrpatch", {"--output-osabi", "Linux", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(error_line(path + ": " + c.message)), std::string::npos) << r.err;
    std::string expected = a.bytes;
    // The good member comes before the damage, so its edit stays in the file although the run
    // fails.
    edit_header(expected, offset, false, 3, -1, -1);
    EXPECT_TRUE(same_bytes(read_file(path), expected));
  }
}

// A damaged symbol index ends the walk before any member is touched.
TEST(ArchiveEdit, DamagedIndexLeavesTheArchiveAsItWas) {
  scratch_dir dir;
  std::string object = read_file(make_object(dir, object_kinds[0]));
  archive_builder a;
  // The index data is 13 bytes and padded to 14, so the header of a.o is at 8 + 60 + 14 = 82, the
  // offset stored in the index.
  a.add("/", testsupport::byte_builder().u32be(1).u32be(8 + 60 + 14).text(std::string("next\0", 5)).bytes);
  a.add("a.o/", object);
  struct damage_case {
    const char *label;
    std::string bytes;
    std::string message;  // after "<archive>: "
  };
  // The first case ends five bytes into the index data. The second puts a size far beyond the file
  // into the ten-character size field at 48, and the third spoils the two closing bytes at 58.
  const damage_case cases[] = {
      {"cut inside the index", a.bytes.substr(0, 8 + 60 + 5), "failed to skip archive symbol table\n"},
      {"size past the end", std::string(a.bytes).replace(8 + 48, 10, "9999999999"),
       "failed to skip archive symbol table\n"},
      {"trailer", std::string(a.bytes).replace(8 + 58, 2, "xx"), "did not find a valid archive header\n"},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = dir.write("lib.a", c.bytes);
    run_result r = run_program("hdrpatch", {"--output-osabi", "FreeBSD", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line(path + ": " + c.message));
    EXPECT_TRUE(same_bytes(read_file(path), c.bytes));
  }
}

// A member of a BSD-style archive whose name follows its header: "#1/" and
// the name's length, NUL-padded to a multiple of four.
std::string named_after_header(const std::string &name, std::string_view data) {
  std::string stored = name;
  // Rounds up to a multiple of four: the 14 characters of first_member.o take 16 bytes. A length
  // that is a multiple already, like the 16 of "__.SYMDEF SORTED", gets no NUL at all.
  stored.resize((name.size() + 3) / 4 * 4, '\0');
  // The stored name goes in front of the data, so the member's size field counts both.
  return archive_member("#1/" + std::to_string(stored.size()), stored + std::string(data));
}

// Every ELF member is edited and the map, under each name it takes, is
// passed over.
TEST(ArchiveEdit, BsdArchivesWithTheirSymbolMaps) {
  scratch_dir dir;
  std::string a = read_file(make_object(dir, object_kinds[0]));
  std::string b = read_file(make_object(dir, object_kinds[3]));
  // An eight-byte table with one entry, then the length of the string area and its eight bytes,
  // all little-endian.
  std::string map = testsupport::byte_builder().u32le(8).u32le(0).u32le(0).u32le(8).bytes +
                    std::string("next\0\0\0\0", 8);
  // The map's name appears in the header with and without a slash, and after the header in its
  // plain and sorted forms.
  const std::string maps[] = {archive_member("__.SYMDEF", map), archive_member("__.SYMDEF/", map),
                              named_after_header("__.SYMDEF", map), named_after_header("__.SYMDEF SORTED", map)};
  for (const std::string &symdef : maps) {
    archive_builder ar;
    ar.bytes += symdef;
    // The object starts after the 60-byte header and the 16 bytes of the stored name. An editor
    // that took the name for the start of the member would find no ELF header there.
    std::size_t a_offset = ar.bytes.size() + 60 + 16;
    ar.bytes += named_after_header("first_member.o", a);
    std::size_t b_offset = ar.add("b.o/", b);
    std::string path = dir.write("bsd.a", ar.bytes);
    run_result r = run_program("hdrpatch", {"--output-osabi", "FreeBSD", path});
    EXPECT_EQ(r.status, 0) << symdef.substr(0, 16);
    EXPECT_EQ(r.err, "");
    std::string expected = ar.bytes;
    edit_header(expected, a_offset, false, 9, -1, -1);
    edit_header(expected, b_offset, true, 9, -1, -1);
    EXPECT_TRUE(same_bytes(read_file(path), expected));
  }
}

TEST(ArchiveEdit, EmptyArchive) {
  scratch_dir dir;
  // An archive of nothing but its magic is valid: the run succeeds and the file stays as it is.
  for (const char *magic : {"!<arch>\n", "!<thin>\n"}) {
    std::string path = dir.write("empty.a", magic);
    run_result r = run_program("hdrpatch", {"--output-osabi", "Linux", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(read_file(path), magic));
  }
}

// A thin archive in dir/lib naming its members by path through its long-name
// table; returns the archive's bytes.
std::string thin_archive(const std::vector<std::string> &names) {
  std::string table;
  std::vector<std::size_t> offsets;
  for (const std::string &n : names) {
    // The offset is taken before the name is appended. For sub/b.o and c.o the offsets are 0 and
    // 9, as the first name takes seven characters, a slash and a newline.
    offsets.push_back(table.size());
    table += n + "/\n";
  }
  archive_builder a("!<thin>\n");
  a.add("//", table);
  for (std::size_t i = 0; i < names.size(); i++) {
    // The size field says 1000 whatever the file holds, and no data follows. The walk must
    // therefore go straight to the next header and not skip by the size.
    a.bytes += archive_member("/" + std::to_string(offsets[i]), "", false, 1000);
  }
  return a.bytes;
}

TEST(ArchiveEdit, ThinArchiveMembersAreEditedInTheirOwnFiles) {
  scratch_dir dir;
  std::string lib = dir.file("lib");
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((lib + "/sub").c_str(), 0755), 0);
  std::string b = make_object(dir, object_kinds[3], "lib/sub/b.o");
  std::string c = make_object(dir, object_kinds[1], "lib/c.o");
  std::string absolute = make_object(dir, object_kinds[2], "abs.o");
  std::string expected_b = read_file(b), expected_c = read_file(c), expected_abs = read_file(absolute);
  // Relative member names are resolved against the archive's directory, so sub/b.o is lib/sub/b.o.
  // The absolute name is used as it stands.
  std::string archive = dir.write("lib/thin.a", thin_archive({"sub/b.o", "c.o", absolute}));
  std::string archive_bytes = read_file(archive);

  run_result r = run_program("hdrpatch", {"--output-osabi", "OpenBSD", archive});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The header is at offset 0 here, since each member is a file of its own.
  edit_header(expected_b, 0, true, 12, -1, -1);
  edit_header(expected_c, 0, false, 12, -1, -1);
  edit_header(expected_abs, 0, false, 12, -1, -1);
  EXPECT_TRUE(same_bytes(read_file(b), expected_b));
  EXPECT_TRUE(same_bytes(read_file(c), expected_c));
  EXPECT_TRUE(same_bytes(read_file(absolute), expected_abs));
  // The archive has only headers and names, so an edit of its members must not change it.
  EXPECT_TRUE(same_bytes(read_file(archive), archive_bytes));

  // A failing member is named archive[member].
  r = run_program("hdrpatch", {"--input-osabi", "none", "--output-osabi", "Linux", archive});
  EXPECT_EQ(r.status, 1);
  std::string thin = archive + "[";
  EXPECT_EQ(r.err, error_line(thin + "sub/b.o]: Unmatched EI_OSABI: 12 is not 0\n") +
                       error_line(thin + "c.o]: Unmatched EI_OSABI: 12 is not 0\n") +
                       error_line(thin + absolute + "]: Unmatched EI_OSABI: 12 is not 0\n"));
}

TEST(ArchiveEdit, ThinMembersThatAreNotOrdinaryFilesAreRefused) {
  scratch_dir dir;
  std::string target = make_object(dir, object_kinds[0], "target.o");
  std::string target_bytes = read_file(target);
  // The link leads to a good object, yet it must be refused: the link itself is judged and not
  // what it points to.
  ASSERT_EQ(symlink(target.c_str(), dir.file("link.o").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo.o").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder.o").c_str(), 0755), 0);
  struct refused_case {
    const char *member;
    std::string message;
  };
  // Only the FIFO gets the message about ordinary files; the link, the directory and the missing
  // file are reported as not readable.
  const refused_case cases[] = {
      {"link.o", "Input file '" + dir.file("link.o") + "' is not readable\n"},
      {"fifo.o", "'" + dir.file("fifo.o") + "' is not an ordinary file\n"},
      {"folder.o", "Input file '" + dir.file("folder.o") + "' is not readable\n"},
      {"missing.o", "Input file '" + dir.file("missing.o") + "' is not readable\n"},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.member);
    // The member after the refused one is not reached: the walk ends.
    std::string archive = dir.write("thin.a", thin_archive({c.member, "target.o"}));
    run_result r = run_program("hdrpatch", {"--output-osabi", "FreeBSD", archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line(c.message));
    // target.o is both the file behind the link and the next member, so its unchanged bytes show
    // that the link was not followed and that the walk ended.
    EXPECT_TRUE(same_bytes(read_file(target), target_bytes));
  }
}

TEST(ArchiveEdit, MemberOfANestedArchiveIsEditedInPlace) {
  scratch_dir dir;
  std::string object = read_file(make_object(dir, object_kinds[4]));
  std::string other = read_file(make_object(dir, object_kinds[0]));
  archive_builder nested;
  // Positions of headers are noted before each member is added, because a thin archive refers to a
  // nested member by its header and not by its data.
  std::size_t first_header = nested.bytes.size();
  nested.add("first.o/", other);
  std::size_t second_header = nested.bytes.size();
  std::size_t offset = nested.add("m.o/", object);
  std::string nested_path = dir.write("nested.a", nested.bytes);

  std::string table = "nested.a/\n";
  archive_builder thin("!<thin>\n");
  thin.add("//", table);
  // The name is "/", an offset into the name table, a colon and the header's position in the
  // nested archive. The second member is listed first, so the position must select the member, not
  // the order.
  thin.bytes += archive_member("/0:" + std::to_string(second_header), "", false, object.size());
  thin.bytes += archive_member("/0:" + std::to_string(first_header), "", false, other.size());
  // A member with a short name after them lives in its own file.
  std::string own = make_object(dir, object_kinds[2], "own.o");
  std::string expected_own = read_file(own);
  thin.bytes += archive_member("own.o/", "", false, expected_own.size());
  std::string archive = dir.write("thin.a", thin.bytes);

  run_result r = run_program("hdrpatch", {"--input-type", "rel", "--output-type", "dyn", archive});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Both nested edits land in nested.a. The second offset is worked out from the header's position
  // plus its 60 bytes.
  std::string expected = nested.bytes;
  edit_header(expected, offset, true, -1, 3, -1);
  edit_header(expected, first_header + 60, false, -1, 3, -1);
  EXPECT_TRUE(same_bytes(read_file(nested_path), expected));
  edit_header(expected_own, 0, false, -1, 3, -1);
  EXPECT_TRUE(same_bytes(read_file(own), expected_own));
  EXPECT_TRUE(same_bytes(read_file(archive), thin.bytes));

  // The first run changed the type from 1 to 3, so the same condition now fails for all members.
  // The messages show the nested archive by its full path, with the member in parentheses.
  r = run_program("hdrpatch", {"--input-type", "rel", "--output-type", "exec", archive});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line(archive + "[" + nested_path + "(m.o)]: Unmatched e_type: 3 is not 1\n") +
                       error_line(archive + "[" + nested_path + "(first.o)]: Unmatched e_type: 3 is not 1\n") +
                       error_line(archive + "[own.o]: Unmatched e_type: 3 is not 1\n"));
}

}  // namespace

namespace {

TEST(ArchiveEdit, NestedArchivesThatCannotBeUsedAreNotWritten) {
  scratch_dir dir;
  std::string object = read_file(make_object(dir, object_kinds[0]));
  archive_builder nested;
  nested.add("m.o/", object);
  std::string nested_path = dir.write("nested.a", nested.bytes);
  ASSERT_EQ(symlink(nested_path.c_str(), dir.file("link.a").c_str()), 0);
  struct nested_case {
    const char *label;
    std::string table_name;
    // Where the thin archive says the member's header is. The only real header in nested.a is at
    // 8, right after the magic; 10 points two bytes into it, so the closing bytes are not where
    // they should be.
    std::size_t origin;
    std::string messages;
  };
  const nested_case cases[] = {
      {"missing", "gone.a", 8, error_line("Input file '" + dir.file("gone.a") + "' is not readable\n")},
      {"symbolic_link", "link.a", 8, error_line("Input file '" + dir.file("link.a") + "' is not readable\n")},
      // The name lookup reports the bad header and so does the editor.
      {"no_header_at_origin", "nested.a", 10,
       error_line(nested_path + ": did not find a valid archive header\n") +
           error_line(nested_path + ": did not find a valid archive header\n")},
  };
  for (const nested_case &c : cases) {
    SCOPED_TRACE(c.label);
    archive_builder thin("!<thin>\n");
    thin.add("//", c.table_name + "/\n");
    thin.bytes += archive_member("/0:" + std::to_string(c.origin), "", false, object.size());
    std::string archive = dir.write("thin.a", thin.bytes);
    run_result r = run_program("hdrpatch", {"--output-osabi", "FreeBSD", archive});
    EXPECT_EQ(r.status, 1);
    // The whole error text is compared, so a repeated or additional message would fail the case.
    EXPECT_EQ(r.err, c.messages);
    EXPECT_TRUE(same_bytes(read_file(nested_path), nested.bytes));
  }
}

}  // namespace

// A thin archive may name any file.  A member is only read until it proves
// to be an ELF file that is to change: a text file the user may read but
// not write is reported as not ELF, and left as it was.
TEST(ArchiveEdit, ThinMembersAreOpenedForWritingOnlyWhenPatched) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the editor as another user";
  scratch_dir dir;
  // The other user must be able to pass through the directory to reach the files in it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string text = dir.write("notes.txt", "just text, no ELF header here\n");
  ASSERT_EQ(chmod(text.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(stat(text.c_str(), &before), 0);
  std::string elf = make_object(dir, object_kinds[0], "t.o");
  // The object and the archive go to the user who runs the editor, which leaves notes.txt as the
  // one file that user cannot write.
  ASSERT_EQ(chown(elf.c_str(), 65534, 65534), 0);
  std::string archive = dir.write("thin.a", thin_archive({"notes.txt", "t.o"}));
  ASSERT_EQ(chown(archive.c_str(), 65534, 65534), 0);

  // Root may write any file, so the editor has to run without root's rights for the text file's
  // mode to count.
  run_result r = testsupport::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   testsupport::program("hdrpatch"), "--output-osabi", "FreeBSD", archive});
  EXPECT_EQ(r.status, 1);
  // The text is 30 bytes, too short for an ELF header, so the failed read is reported and not the
  // wrong magic bytes.
  EXPECT_NE(r.err.find("thin.a[notes.txt]: Failed to read ELF header\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not readable"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(text), "just text, no ELF header here\n");
  struct stat after {};
  ASSERT_EQ(stat(text.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  // The walk went on after the text file, and this member was opened for writing and changed.
  EXPECT_EQ(read_file(elf)[7], 9);  // EI_OSABI of FreeBSD
}
