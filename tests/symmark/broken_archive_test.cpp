// Archives that are cut or whose references run past what they name: the
// readers list what they can and fail naming the file; the programs that
// rewrite archives refuse and leave them byte for byte.  Also a BSD-style
// archive whose map is named after its header.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "symmark_inputs.h"
#include "zob_archive/archive_builder.h"

namespace {

using testsupport::program;
using testsupport::scratch_dir;
using testsupport::run_result;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::target;

// Header offsets of the members of an archive of the common format.
std::vector<size_t> header_offsets(const std::string &bytes) {
  // Walks the archive by the sizes in its headers. This suits archives that store their members'
  // data; a thin archive has sizes but no data to step over.
  std::vector<size_t> offsets;
  // The first header follows the 8 bytes of "!<arch>\n", and each header is 60 bytes long. The
  // condition stops the walk when less than a whole header is left.
  for (size_t at = 8; at + 60 <= bytes.size();) {
    offsets.push_back(at);
    // The size is ten decimal characters at offset 48, filled up with spaces, and strtoul stops at
    // the first space.
    size_t size = std::strtoul(bytes.substr(at + 48, 10).c_str(), nullptr, 10);
    // Data of odd size is followed by one pad byte: a member of 5 bytes moves the walk on by 60 +
    // 5 + 1 = 66.
    at += 60 + size + (size & 1);
  }
  return offsets;
}

// full.a of a.o, b.o and c.o (ELF), with a map.
std::string three_member_archive(const scratch_dir &dir) {
  for (const char *n : {"a", "b", "c"}) {
    // Each object defines a function of its own, so the map has an entry for each member.
    std::string source = std::string("int ") + n + "_fn(void) { return 1; }\n";
    testsupport::compile(dir, target::elf_i386, std::string(n) + ".c", source, {},
                         std::string(n) + ".o");
  }
  run_result made =
      run_program("packle", {"rcs", dir.file("full.a"), dir.file("a.o"), dir.file("b.o"),
                             dir.file("c.o")});
  // Doesn't end the test, since this function has to return a string; a failed run shows up again
  // in the callers' checks.
  EXPECT_EQ(made.status, 0) << made.err;
  return read_file(dir.file("full.a"));
}

// A cut is made by keeping everything before the third member and then into_third bytes of it.
struct cut_case {
  std::string what;
  // Counted from the start of the member's header, so values below 60 cut the header itself and 70
  // leaves it whole with 10 bytes of data.
  size_t into_third;  // bytes of the third member kept
  // The words after the path in the message. A partial header and partial data give different
  // ones.
  const char *error;
};

// 1 and 59 are the two ends of the range of partial headers. A value of 0 would end the archive
// cleanly after b.o and be no fault at all.
const cut_case cuts[] = {
    {"1 byte of the third header", 1, "File truncated"},
    {"30 bytes of the third header", 30, "File truncated"},
    {"59 bytes of the third header", 59, "File truncated"},
    {"the third header and part of its data", 70, "Malformed archive"},
};

TEST(BrokenArchive, ReadersListTheMembersBeforeACutThenFail) {
  scratch_dir dir;
  std::string full = three_member_archive(dir);
  // The map has a header too, so c.o is at index 3. at() throws if the archive has fewer headers,
  // where [] would read past the end.
  size_t third = header_offsets(full).at(3);  // after the map, a.o and b.o
  for (const cut_case &c : cuts) {
    std::string path = dir.write("cut.a", full.substr(0, third + c.into_third));
    struct reader {
      const char *name;
      std::vector<std::string> args;
      bool lists;  // prints the members before the fault
    };
    const reader readers[] = {
        {"size", {path}, true},
        {"symtell", {path}, true},
        {"ostrel", {"-a", path}, true},
        {"packle", {"t", path}, true},
        {"packle", {"tv", path}, true},
    };
    for (const reader &r : readers) {
      run_result got = run_program(r.name, r.args);
      std::string what = std::string(r.name) + ", " + c.what;
      EXPECT_NE(got.status, 0) << what;
      // The whole of standard error is compared, so the fault must be reported once, with the
      // archive's path, and with nothing beside it.
      EXPECT_EQ(got.err, program(r.name) + ": " + path + ": " + c.error + "\n") << what;
      if (r.lists) {
        EXPECT_NE(got.out.find("a.o"), std::string::npos) << what;
        EXPECT_NE(got.out.find("b.o"), std::string::npos) << what;
      }
      // In the last case c.o's header is complete and its name readable, yet it must not be
      // listed, because its data is cut.
      EXPECT_EQ(got.out.find("c.o"), std::string::npos) << what;
    }
  }
}

// packle's operations that only read print, extract or list the members
// before the cut, in the form they take on a whole archive, then fail.
TEST(BrokenArchive, PackleSeesToTheMembersBeforeACut) {
  scratch_dir dir;
  std::string full = three_member_archive(dir);
  size_t third = header_offsets(full).at(3);
  std::string a = read_file(dir.file("a.o"));
  std::string b = read_file(dir.file("b.o"));
  // The uncut copy supplies the expected verbose lines, so dates, owners and sizes needn't be
  // worked out here.
  std::string whole = dir.write("whole.a", full);
  for (const cut_case &c : cuts) {
    std::string path = dir.write("cut.a", full.substr(0, third + c.into_third));
    std::string failure = program("packle") + ": " + path + ": " + c.error + "\n";
    run_result table = run_program("packle", {"t", path});
    EXPECT_EQ(table.status, 1) << c.what;
    EXPECT_EQ(table.out, "a.o\nb.o\n") << c.what;
    EXPECT_EQ(table.err, failure) << c.what;

    run_result verbose = run_program("packle", {"tv", path});
    std::string lines = run_program("packle", {"tv", whole}).out;
    // The inner find gives the end of the first line and the outer one the end of the second.
    // Keeping second_end + 1 characters therefore leaves the lines of a.o and b.o.
    size_t second_end = lines.find('\n', lines.find('\n') + 1);
    // If the whole archive listed nothing, second_end would be npos and the expected text empty;
    // this rules that out.
    ASSERT_NE(lines.find(" b.o\n"), std::string::npos);
    EXPECT_EQ(verbose.status, 1) << c.what;
    EXPECT_EQ(verbose.out, lines.substr(0, second_end + 1)) << c.what;
    EXPECT_EQ(verbose.err, failure) << c.what;

    run_result printed = run_program("packle", {"p", path});
    EXPECT_EQ(printed.status, 1) << c.what;
    // Compared inside EXPECT_TRUE, so that a failure doesn't print two object files.
    EXPECT_TRUE(printed.out == a + b) << c.what;
    EXPECT_EQ(printed.err, failure) << c.what;

    // Named members: those found are seen to, in the order named.
    run_result named = run_program("packle", {"t", path, "c.o", "b.o", "a.o"});
    EXPECT_EQ(named.status, 1) << c.what;
    EXPECT_EQ(named.out, "b.o\na.o\n") << c.what;
    // c.o is behind the cut, so it counts as not found. That note comes first and without the
    // program name, and the fault of the archive follows it.
    EXPECT_EQ(named.err, "no entry c.o in archive\n" + failure) << c.what;

    // A new folder for each cut, so files extracted in an earlier round can't satisfy the check.
    scratch_dir into;
    run_result extracted = run_program("packle", {"x", path}, {.cwd = into.path()});
    EXPECT_EQ(extracted.status, 1) << c.what;
    EXPECT_EQ(extracted.err, failure) << c.what;
    // No c.o may appear, not even a partial one in the case where some of its data is there.
    EXPECT_EQ(into.names(), (std::vector<std::string>{"a.o", "b.o"})) << c.what;
    EXPECT_TRUE(read_file(into.file("a.o")) == a && read_file(into.file("b.o")) == b) << c.what;
  }
}

// Each command runs on a freshly cut archive and must fail with the cut's own message, leaving the
// bytes and the folder's list of names as they were.
TEST(BrokenArchive, RewritersLeaveACutArchiveAsItWas) {
  scratch_dir dir;
  std::string full = three_member_archive(dir);
  size_t third = header_offsets(full).at(3);
  // "@" stands for the archive.
  const std::vector<std::vector<std::string>> rewriters = {
      {"strip", "@"},
      {"strip", "-g", "@"},
      {"tranbeck", "@"},
      {"symmark", "@"},
      {"packle", "s", "@"},
      {"packle", "r", "@", dir.file("a.o")},
      {"packle", "q", "@", dir.file("b.o")},
      {"packle", "d", "@", "a.o"},
      {"packle", "m", "@", "a.o"},
  };
  std::vector<std::string> before = dir.names();
  // cut.a isn't written yet, but it will be there at each comparison, so it is added to the
  // expected names by hand.
  before.push_back("cut.a");
  std::sort(before.begin(), before.end());
  for (const cut_case &c : cuts) {
    for (const auto &command : rewriters) {
      std::string cut = full.substr(0, third + c.into_third);
      // Written again for each command, so that one that did change the file couldn't affect the
      // next.
      std::string path = dir.write("cut.a", cut);
      std::vector<std::string> args(command.begin() + 1, command.end());
      // A lone argument is the archive itself and is left out of the label; otherwise the first is
      // the option or operation, as in "packle d".
      std::string what = command[0] + " " + (args.size() > 1 ? args[0] + " " : "") + c.what;
      for (std::string &arg : args)
        if (arg == "@") arg = path;
      run_result got = run_program(command[0], args);
      EXPECT_EQ(got.status, 1) << what;
      // Only the end of the message is looked for, since the text before it differs between the
      // programs.
      EXPECT_NE(got.err.find(std::string(": ") + c.error + "\n"), std::string::npos) << what << got.err;
      EXPECT_EQ(read_file(path), cut) << what;
      EXPECT_EQ(dir.names(), before) << what;
    }
  }
}

// The long-name table's size field one byte short: the line feed that ended
// its last name becomes the table's pad byte, and that member's name runs to
// the table's end.  Readers fail on that member, rewriters before writing.
TEST(BrokenArchive, NameTableCutBeforeItsLastLineFeed) {
  scratch_dir dir;
  std::vector<std::string> files;
  // With "/" and a line feed each, the three names fill 72 bytes: no pad.
  for (std::string n : {"alpha_long_member_one", "beta_long_member_two", "gamma_long_member_3"}) {
    // With ".o" these names are over 15 characters, too long for the header's 16-byte name field
    // with its closing slash, so they go into the long-name table.
    testsupport::compile(dir, target::elf_i386, n + ".c", "int " + n + "_fn(void) { return 1; }\n", {}, n + ".o");
    files.push_back(dir.file(n + ".o"));
  }
  std::vector<std::string> make = {"rcs", dir.file("names.a")};
  make.insert(make.end(), files.begin(), files.end());
  ASSERT_EQ(run_program("packle", make).status, 0);
  std::string cut = read_file(dir.file("names.a"));
  // The name field of the table's header: two slashes and 14 spaces.
  size_t table = cut.find("//              ");
  ASSERT_NE(table, std::string::npos);
  // The test depends on this exact size. The entries take 25 + 24 + 23 = 72 bytes, and another sum
  // would put the cut somewhere else.
  ASSERT_EQ(cut.substr(table + 48, 10), "72        ");
  // The new field is as wide as the old one, so nothing moves. 71 is odd, so a reader skips one
  // pad byte after the table and still finds the next header where it was.
  cut.replace(table + 48, 10, "71        ");

  const std::vector<std::vector<std::string>> readers = {
      {"packle", "t", "@"}, {"symtell", "@"}, {"size", "@"}, {"ostrel", "-a", "@"}};
  for (const auto &command : readers) {
    std::string path = dir.write("cut.a", cut);
    std::vector<std::string> args(command.begin() + 1, command.end());
    // In each of these commands the archive is the last argument.
    args.back() = path;
    run_result got = run_program(command[0], args);
    EXPECT_NE(got.status, 0) << command[0];
    EXPECT_EQ(got.err, program(command[0]) + ": " + path + ": Malformed archive\n") << command[0];
    // The first two names still end properly in the table, so those members are listed before the
    // fault.
    EXPECT_NE(got.out.find("beta_long_member_two"), std::string::npos) << command[0];
    EXPECT_EQ(got.out.find("gamma"), std::string::npos) << command[0];
  }

  const std::vector<std::vector<std::string>> rewriters = {
      {"strip", "@"},          {"tranbeck", "@"},
      {"symmark", "@"},        {"packle", "s", "@"},
      {"packle", "q", "@", files[0]}, {"packle", "r", "@", files[0]},
  };
  for (const auto &command : rewriters) {
    std::string path = dir.write("cut.a", cut);
    // Taken after cut.a is written, so the list already includes it and needs no addition.
    std::vector<std::string> before = dir.names();
    std::vector<std::string> args(command.begin() + 1, command.end());
    for (std::string &arg : args)
      if (arg == "@") arg = path;
    run_result got = run_program(command[0], args);
    std::string what = command[0] + " " + args[0];
    EXPECT_EQ(got.status, 1) << what;
    EXPECT_NE(got.err.find(path + ": Malformed archive\n"), std::string::npos) << what << got.err;
    EXPECT_EQ(read_file(path), cut) << what;
    EXPECT_EQ(dir.names(), before) << what;
  }
}

TEST(BrokenArchive, CleanEndsStillEndTheWalk) {
  // The last member of odd size, with and without its pad byte.
  scratch_dir dir;
  testsupport::compile(dir, target::elf_i386, "a.c", "int a_fn(void) { return 1; }\n", {}, "a.o");
  archivetest::archive_builder b;
  // "odd" is 3 bytes long, so the builder ends the archive with a pad byte.
  b.member("a.o/", read_file(dir.file("a.o"))).member("odd.txt/", "odd");
  // The second string lacks that pad byte and so ends at an odd offset. Both must count as whole
  // archives.
  for (const std::string &bytes : {b.bytes, b.bytes.substr(0, b.size() - 1)}) {
    std::string path = dir.write("clean.a", bytes);
    run_result listed = run_program("packle", {"t", path});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "a.o\nodd.txt\n");
    // symmark rewrites the file, so this shows that the stricter programs accept both endings as
    // well, and a member that is no object file.
    run_result indexed = run_program("symmark", {path});
    EXPECT_EQ(indexed.status, 0) << indexed.err;
  }
}

TEST(BrokenArchive, ThinReferencesPastTheNestedArchive) {
  scratch_dir dir;
  // Called for the three object files it compiles; the archive it makes isn't used here.
  three_member_archive(dir);
  std::string inner = dir.file("inner.a"), outer = dir.file("outer.a");
  ASSERT_EQ(run_program("packle", {"rcS", inner, dir.file("a.o"), dir.file("b.o"),
                                   dir.file("c.o")}).status, 0);
  // Adding an archive to a thin one makes entries for the members inside it, so outer.a refers to
  // places in inner.a and holds none of the data.
  ASSERT_EQ(run_program("packle", {"rcT", outer, inner}).status, 0);
  EXPECT_EQ(run_program("packle", {"t", outer}).out, "a.o\nb.o\nc.o\n");
  // inner.a now holds a.o only: the references to b.o and c.o point past it.
  ASSERT_EQ(unlink(inner.c_str()), 0);
  // The new inner.a is shorter, while outer.a still has the offsets of the old one. Only the
  // reference to a.o, the first member, still fits.
  ASSERT_EQ(run_program("packle", {"rcS", inner, dir.file("a.o")}).status, 0);
  std::string kept = read_file(outer);
  std::string failure = ": " + outer + ": Malformed archive\n";

  run_result listed = run_program("symtell", {outer});
  EXPECT_EQ(listed.status, 1);
  // The walk gets through a.o before it meets the bad reference, so its symbol is printed although
  // the run fails.
  EXPECT_NE(listed.out.find("a_fn"), std::string::npos);
  EXPECT_EQ(listed.err, program("symtell") + failure);
  run_result table = run_program("packle", {"t", outer});
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.err, program("packle") + failure);
  run_result indexed = run_program("symmark", {outer});
  EXPECT_EQ(indexed.status, 1);
  EXPECT_EQ(indexed.err, program("symmark") + failure);
  // symmark must find the bad reference before it replaces anything.
  EXPECT_EQ(read_file(outer), kept);
}

// A BSD-style archive: the map and long-named members carry "#1/" and
// their names' lengths, the names after the headers, NUL-padded; the map's
// numbers little-endian.
std::string bsd_archive(const std::string &a, const std::string &b) {
  // The header's size counts the stored name as well as the data: "b.o" padded to 4 gives "#1/4"
  // and a size of 4 + data.size(). padded must not be less than the name's length, or the
  // subtraction wraps round.
  auto member = [](const std::string &name, size_t padded, const std::string &data) {
    std::string stored = name + std::string(padded - name.size(), '\0');
    std::string bytes = archivetest::header("#1/" + std::to_string(padded),
                                            std::to_string(padded + data.size())) +
                        stored + data;
    // Members start at even offsets, so one of odd length gets a line feed that its size doesn't
    // count.
    if (bytes.size() % 2 != 0) bytes += '\n';
    return bytes;
  };
  // The length is given because the text contains NULs, which would otherwise end it after a_fn.
  std::string strings = std::string("a_fn\0b_fn\0", 10);
  // 12 for the padded name, 4 for the size of the entries, 16 for two entries of 8 bytes, 4 for
  // the size of the strings and 10 for the strings make 46.
  size_t map_size = 12 + 4 + 16 + 4 + strings.size();
  // The magic string, one header and the map come first: 8 + 60 + 46 = 114.
  size_t a_at = 8 + 60 + map_size;
  // Measured on the built member, so the padded name and a possible pad byte are included.
  size_t b_at = a_at + member("first_member.o", 16, a).size();
  testsupport::byte_builder map;
  // The first number is the entries' size in bytes, not their count. Each entry pairs a name's
  // offset in the strings with its member's offset in the file: 0 is a_fn and 5 is b_fn.
  map.u32le(16).u32le(0).u32le(a_at).u32le(5).u32le(b_at).u32le(strings.size()).text(strings);
  std::string symdef = member("__.SYMDEF", 12, map.bytes);
  // The offsets above were worked out before the map was built; if its real size differed, they
  // would point beside the headers.
  EXPECT_EQ(symdef.size(), 60 + map_size);
  return "!<arch>\n" + symdef + member("first_member.o", 16, a) + member("b.o", 4, b);
}

TEST(BsdArchive, MapNamedAfterItsHeaderIsTheMap) {
  scratch_dir dir;
  std::string a = testsupport::compile(dir, target::elf_i386, "a.c", "int a_fn(void) { return 1; }\n");
  std::string b = testsupport::compile(dir, target::elf_i386, "b.c", "int b_fn(void) { return 2; }\n");
  std::string path = dir.write("bsd.a", bsd_archive(read_file(a), read_file(b)));

  run_result table = run_program("packle", {"t", path});
  EXPECT_EQ(table.status, 0) << table.err;
  // The map is a member by its layout, but it must be recognised by the name after its header and
  // kept out of the list.
  EXPECT_EQ(table.out, "first_member.o\nb.o\n");
  run_result index = run_program("symtell", {"-s", path});
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_NE(index.out.find("Archive index:\na_fn in first_member.o\nb_fn in b.o\n"),
            std::string::npos)
      << index.out;

  // A rewrite drops the old map and writes a new one that matches.
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"tranbeck", path, dir.file("copy.a")},
        std::vector<std::string>{"strip", "-g", "-o", dir.file("stripped.a"), path}}) {
    run_result copied = run_program(command[0], {command.begin() + 1, command.end()});
    ASSERT_EQ(copied.status, 0) << copied.err;
    // The two commands take their output file in different places, so its path is chosen by the
    // program's name.
    std::string out = command[0] == "tranbeck" ? dir.file("copy.a") : dir.file("stripped.a");
    symmarktest::archive_contents written = symmarktest::read_archive(read_file(out));
    ASSERT_TRUE(written.valid) << command[0];
    EXPECT_EQ(written.names(), (std::vector<std::string>{"first_member.o", "b.o"})) << command[0];
    ASSERT_EQ(written.map.size(), 2u) << command[0];
    // Each map entry must give the offset of its member's header in the new file, which a map
    // copied from the old layout would not assure.
    EXPECT_EQ(written.map[0].second, written.members[0].header_offset) << command[0];
    EXPECT_EQ(written.map[1].second, written.members[1].header_offset) << command[0];
  }

  // The ELF display names the members by the names after their headers.
  run_result shown = run_program("hdrscope", {"-h", path});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("File: " + path + "(first_member.o)\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("File: " + path + "(b.o)\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Type:                              REL"), std::string::npos);
}

// Runs each command as an ordinary user who may write the library but can't create files beside
// it, so making the temporary file must fail.
TEST(SymmarkTemporary, UnwritableFolderGivesTheSystemsReason) {
  // Only root may change to another user with setpriv, so the test is skipped for others.
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  scratch_dir dir;
  std::string object =
      testsupport::compile(dir, target::elf_i386, "a.c", "int a_fn(void) { return 1; }\n");
  std::string library = dir.file("lib.a");
  ASSERT_EQ(run_program("packle", {"rc", library, object}).status, 0);
  ASSERT_EQ(chmod(library.c_str(), 0666), 0);
  // Together with the library's 0666 this leaves the folder as the only obstacle: it can be
  // entered and read by all but written only by its owner, root.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string kept = read_file(library);
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"symmark", library}, std::vector<std::string>{"packle", "s", library},
        std::vector<std::string>{"packle", "rs", library, object}}) {
    // The supplementary groups are cleared too, since root's groups could otherwise still give
    // access.
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     program(command[0])};
    argv.insert(argv.end(), command.begin() + 1, command.end());
    run_result got = testsupport::run(argv);
    EXPECT_EQ(got.status, 1) << command[0];
    // The end of the message is the system's text for EACCES, so the cause has to survive from the
    // failed call to the report.
    EXPECT_EQ(got.err, program(command[0]) +
                           ": could not create temporary file whilst writing archive: "
                           "Permission denied\n")
        << command[0];
    EXPECT_EQ(read_file(library), kept);
  }
}

}  // namespace
