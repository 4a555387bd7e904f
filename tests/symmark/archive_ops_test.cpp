// packle's operations and modifiers, each read back with t, and its fatal
// texts and help.
#include <unistd.h>

#include "symmark_inputs.h"

namespace {

using namespace symmarktest;
using testsupport::program;
using testsupport::read_file;

// Messages open with the string program() gives for packle, so the expected texts are put together
// at run time and can't be written out whole in the table.
std::string prefix() { return program("packle") + ": "; }

// One row of the table: the setup runs, then the run under test, then what t lists of lib.a. In
// the rows that expect a failure, members repeats what the setup made, so they also check that the
// refused run changed no member.
struct operation_case {
  const char *title;
  std::vector<std::vector<std::string>> setup;  // packle runs before, each must succeed
  std::vector<std::string> args;
  int status;
  // Compared whole, line feed included, so an empty text with no prefix demands silence.
  std::string err;  // after the program-name prefix when `prefixed`
  // The note about a missing member on x comes without the program name and with status 0, while
  // the fatal texts carry the prefix, so each row has to say which form it expects.
  bool prefixed;
  // Read from lib.a even where the row works on thin.a or missing.a, so the setup or the run
  // itself must leave a lib.a that can be listed.
  std::vector<std::string> members;  // of lib.a afterwards, by `t`
  // Names can't tell two members called a.o apart, but bytes can. The file is read after the run,
  // and an empty string skips the check.
  std::string first_member_file;     // whose bytes the first member holds, if given
};

// Three members, so that a move to the end, after or before another member gives an order
// different from the one it started with.
const std::vector<std::string> abc = {"rc", "lib.a", "a.o", "b.o", "c.o"};
// Leaves out c.o, which the rows then use as the file to append or as the member that isn't there.
const std::vector<std::string> ab = {"rc", "lib.a", "a.o", "b.o"};

// For ra with c.o and sub/a.o, the setup gives a.o, b.o. First c.o goes after a.o, giving a.o,
// c.o, b.o; then sub/a.o replaces a.o and goes after c.o, the file before it, giving c.o, a.o,
// b.o. When r names a.o twice, the first use takes up the only a.o, so the second finds none left
// and is appended. In the dN 2 row the first member must still hold a.o's bytes, which shows that
// the second instance went and not the first.
const operation_case operation_cases[] = {
    {"rcs creates silently", {}, {"rcs", "lib.a", "a.o", "b.o"}, 0, "", false, {"a.o", "b.o"}, "a.o"},
    {"r without c says creating", {}, {"r", "lib.a", "a.o"}, 0, "creating lib.a\n", true, {"a.o"}, ""},
    {"d deletes the first", {ab}, {"d", "lib.a", "a.o"}, 0, "", false, {"b.o"}, ""},
    {"dN 2 deletes the second", {ab, {"q", "lib.a", "sub/a.o"}}, {"dN", "2", "lib.a", "a.o"}, 0, "",
     false, {"a.o", "b.o"}, "a.o"},
    {"m moves to the end", {abc}, {"m", "lib.a", "a.o"}, 0, "", false, {"b.o", "c.o", "a.o"}, ""},
    {"ma moves after", {abc}, {"ma", "a.o", "lib.a", "c.o"}, 0, "", false, {"a.o", "c.o", "b.o"}, ""},
    {"mb moves before", {abc}, {"mb", "a.o", "lib.a", "c.o"}, 0, "", false, {"c.o", "a.o", "b.o"}, ""},
    {"mc replaces as r", {ab}, {"mc", "lib.a", "a.o"}, 0, "", false, {"a.o", "b.o"}, ""},
    {"mc appends as r", {ab}, {"mc", "lib.a", "c.o"}, 0, "", false, {"a.o", "b.o", "c.o"}, ""},
    {"qs becomes r", {ab}, {"qs", "lib.a", "a.o"}, 0, "", false, {"a.o", "b.o"}, ""},
    {"q appends again", {ab}, {"q", "lib.a", "a.o"}, 0, "", false, {"a.o", "b.o", "a.o"}, ""},
    {"r of one name twice appends the second", {ab}, {"r", "lib.a", "a.o", "a.o"}, 0, "", false,
     {"a.o", "b.o", "a.o"}, "a.o"},
    {"r of one name twice takes both members of it", {ab, {"q", "lib.a", "sub/a.o"}},
     {"r", "lib.a", "a.o", "a.o"}, 0, "", false, {"a.o", "a.o", "b.o"}, "a.o"},
    {"r replaces and appends", {ab}, {"r", "lib.a", "c.o", "a.o"}, 0, "", false,
     {"a.o", "b.o", "c.o"}, "a.o"},
    {"rb moves the replaced member", {abc}, {"rb", "b.o", "lib.a", "c.o"}, 0, "", false,
     {"a.o", "c.o", "b.o"}, ""},
    {"ra puts each file after the one before", {ab}, {"ra", "a.o", "lib.a", "c.o", "sub/a.o"}, 0,
     "", false, {"c.o", "a.o", "b.o"}, "c.o"},
    {"ra keeps the order named", {{"rc", "lib.a", "a.o"}}, {"ra", "a.o", "lib.a", "c.o", "b.o"}, 0,
     "", false, {"a.o", "c.o", "b.o"}, ""},
    {"ma keeps the order named", {abc}, {"ma", "a.o", "lib.a", "c.o", "b.o"}, 0, "", false,
     {"a.o", "c.o", "b.o"}, ""},
    {"rb keeps the order named", {{"rc", "lib.a", "a.o"}}, {"rb", "a.o", "lib.a", "c.o", "b.o"}, 0,
     "", false, {"c.o", "b.o", "a.o"}, ""},
    {"x of a missing member", {ab}, {"x", "lib.a", "c.o"}, 0, "no entry c.o in archive\n", false,
     {"a.o", "b.o"}, ""},
    {"two operations", {ab}, {"dp", "lib.a"}, 1, "two different operation options specified\n",
     true, {"a.o", "b.o"}, ""},
    {"u without r", {ab}, {"du", "lib.a", "a.o"}, 1,
     "`u' is only meaningful with the `r' option.\n", true, {"a.o", "b.o"}, ""},
    {"u with D", {ab}, {"ruD", "lib.a", "a.o"}, 1, "`u' is not meaningful with the `D' option.\n",
     true, {"a.o", "b.o"}, ""},
    {"N with r", {ab}, {"rN", "1", "lib.a", "a.o"}, 1,
     "`N' is only meaningful with the `x' and `d' options.\n", true, {"a.o", "b.o"}, ""},
    {"N of 0", {ab}, {"dN", "0", "lib.a", "a.o"}, 1, "Value for `N' must be positive.\n", true,
     {"a.o", "b.o"}, ""},
    {"T on a normal archive", {ab}, {"rT", "lib.a", "c.o"}, 1,
     "Cannot convert existing library lib.a to thin format\n", true, {"a.o", "b.o"}, ""},
    {"r on a thin archive", {ab, {"rcT", "thin.a", "a.o"}}, {"r", "thin.a", "b.o"}, 1,
     "Cannot convert existing thin library thin.a to normal format\n", true, {"a.o", "b.o"}, ""},
    {"x on a thin archive", {ab, {"rcT", "thin.a", "a.o"}}, {"x", "thin.a"}, 1,
     "`x' cannot be used on thin archives.\n", true, {"a.o", "b.o"}, ""},
    {"m of a missing member", {ab}, {"m", "lib.a", "zz.o"}, 1, "no entry zz.o in archive lib.a!\n",
     true, {"a.o", "b.o"}, ""},
    {"no operation", {ab}, {"v", "lib.a"}, 1, "no operation specified\n", true, {"a.o", "b.o"}, ""},
    {"t of a missing archive", {ab}, {"t", "missing.a"}, 9,
     "missing.a: No such file or directory\n", true, {"a.o", "b.o"}, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// operation_case. Without it a failing row would be shown as raw bytes of the struct and not by
// its title.
void PrintTo(const operation_case &c, std::ostream *os) { *os << c.title; }

// Holds no state: each row makes its own scratch folder in the test body, so rows can't see each
// other's archives.
class PackleOperation : public testing::TestWithParam<operation_case> {};

TEST_P(PackleOperation, ReadsBackWithT) {
  const operation_case &c = GetParam();
  scratch_dir dir;
  make_objects(dir);
  // sub/a.o is stored as a.o but holds c.o's bytes. That gives the rows a second member of the
  // same name whose origin can still be told.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  testsupport::write_file(dir.file("sub/a.o"), read_file(dir.file("c.o")));
  for (const auto &setup : c.setup) {
    auto s = run_in(dir, "packle", setup);
    // A failed setup ends the row here, since the checks below would only report on the wrong
    // archive.
    ASSERT_EQ(s.status, 0) << s.err;
  }
  auto r = run_in(dir, "packle", c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, (c.prefixed ? prefix() : "") + c.err);

  // The listing comes from a new process, so it shows what reached the file and not what the first
  // run held in memory.
  auto t = run_in(dir, "packle", {"t", "lib.a"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(lines(t.out), c.members);
  if (!c.first_member_file.empty()) {
    archive_contents a = read_archive_file(dir.file("lib.a"));
    // Stops before members[0] is read from an empty list.
    ASSERT_FALSE(a.members.empty());
    EXPECT_EQ(a.members[0].data, read_file(dir.file(c.first_member_file)));
  }
}

// The third argument makes each test's name from its row's title, so a row can be picked by name
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, PackleOperation, testing::ValuesIn(operation_cases),
                         [](const testing::TestParamInfo<operation_case> &info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and they must be unique. "dN 2 deletes the second" becomes
                           // dN_2_deletes_the_second, so two titles that differ only in
                           // punctuation would clash.
                           std::string name;
                           // isalnum is defined only for unsigned char values and EOF, hence the
                           // cast on a char that may be signed.
                           for (const char *p = info.param.title; *p != '\0'; p++)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(PackleReplace, InPlaceAndNewerOnly) {
  scratch_dir dir;
  make_objects(dir);
  ASSERT_EQ(run_in(dir, "packle", abc).status, 0);
  // a.o now has c.o's bytes, so the new member can be told from the old one, and its place in the
  // list shows that it wasn't appended.
  testsupport::write_file(dir.file("a.o"), read_file(dir.file("c.o")));
  auto r = run_in(dir, "packle", {"r", "lib.a", "a.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  archive_contents a = read_archive_file(dir.file("lib.a"));
  ASSERT_EQ(a.names(), (std::vector<std::string>{"a.o", "b.o", "c.o"}));
  EXPECT_EQ(a.members[0].data, read_file(dir.file("c.o")));

  // A file older than its member writes nothing; a newer one replaces it.
  std::string lib = dir.file("lib.a");
  // The archive is dated back because equal bytes alone wouldn't rule out a rewrite with the same
  // content; the unchanged date does.
  set_mtime(lib, 1500000000);
  std::string bytes = read_file(lib);
  set_mtime(dir.file("b.o"), 1000000000);
  EXPECT_EQ(run_in(dir, "packle", {"ru", "lib.a", "b.o"}).status, 0);
  EXPECT_EQ(read_file(lib), bytes);
  EXPECT_EQ(mtime_of(lib), 1500000000);
  // A thousand seconds ahead is later than the date of the stored member, however quickly the test
  // runs.
  time_t future = time(nullptr) + 1000;
  set_mtime(dir.file("b.o"), future);
  EXPECT_EQ(run_in(dir, "packle", {"ruv", "lib.a", "b.o"}).out, "r - b.o\n");
  // Index 1 is b.o's old place, and the header's date is the file's own, not the time of the run.
  EXPECT_EQ(read_archive_file(lib).members[1].date, future);
}

// Of two members of one name, r replaces the first, in its place.
TEST(PackleReplace, FirstOfTwoSameNamedMembers) {
  // The three files called a.o all differ in content, so the checks at the end can tell which
  // member was replaced.
  scratch_dir dir;
  make_objects(dir);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("new").c_str(), 0755), 0);
  testsupport::write_file(dir.file("sub/a.o"), read_file(dir.file("c.o")));
  // b.o's bytes with "new" added match neither b.o nor either of the other a.o files.
  testsupport::write_file(dir.file("new/a.o"), read_file(dir.file("b.o")) + "new");
  ASSERT_EQ(run_in(dir, "packle", ab).status, 0);
  // q appends without looking for a member of that name, which is how the archive comes to hold
  // two.
  ASSERT_EQ(run_in(dir, "packle", {"q", "lib.a", "sub/a.o"}).status, 0);
  auto r = run_in(dir, "packle", {"r", "lib.a", "new/a.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  archive_contents a = read_archive_file(dir.file("lib.a"));
  ASSERT_EQ(a.names(), (std::vector<std::string>{"a.o", "b.o", "a.o"}));
  EXPECT_EQ(a.members[0].data, read_file(dir.file("new/a.o")));
  EXPECT_EQ(a.members[1].data, read_file(dir.file("b.o")));
  EXPECT_EQ(a.members[2].data, read_file(dir.file("sub/a.o")));
}

TEST(PackleExtract, DatesWithOAndPrintWithV) {
  scratch_dir dir;
  make_objects(dir);
  // Set before archiving, because the member's header takes the file's date and xo later restores
  // it from there.
  set_mtime(dir.file("a.o"), 1000000000);
  ASSERT_EQ(run_in(dir, "packle", {"rc", "lib.a", "a.o", "b.o"}).status, 0);
  std::string data = read_file(dir.file("a.o"));
  // With the file gone, the bytes read back below can only come from the archive.
  ASSERT_EQ(unlink(dir.file("a.o").c_str()), 0);

  EXPECT_EQ(run_in(dir, "packle", {"x", "lib.a", "a.o"}).status, 0);
  EXPECT_EQ(read_file(dir.file("a.o")), data);
  // Without o the extracted file is dated by its writing, long after the stored date.
  EXPECT_GT(mtime_of(dir.file("a.o")), 1000000000);
  // a.o exists again by now, so this run also shows that x writes over a file and then dates it.
  auto xo = run_in(dir, "packle", {"xov", "lib.a", "a.o"});
  EXPECT_EQ(xo.out, "x - a.o\n");
  EXPECT_EQ(mtime_of(dir.file("a.o")), 1000000000);

  auto p = run_in(dir, "packle", {"pv", "lib.a", "a.o"});
  EXPECT_EQ(p.status, 0);
  // With v, p puts an empty line, the name in angle brackets and another empty line before the
  // member's bytes, which follow unchanged.
  EXPECT_EQ(p.out, "\n<a.o>\n\n" + data);
}

TEST(PackleList, VerboseLinesOfADeterministicArchive) {
  scratch_dir dir;
  make_objects(dir);
  ASSERT_EQ(run_in(dir, "packle", {"rcD", "lib.a", "a.o"}).status, 0);
  testsupport::run_options options;
  options.cwd = dir.path();
  // The listing shows local time, and in a zone west of Greenwich a date of 0 would fall in 1969.
  options.env["TZ"] = "UTC";
  auto tv = testsupport::run_program("packle", {"tv", "lib.a"}, options);
  char expected[128];
  // D stores 0 for the date, owner and group and 0644 for the mode, so only the size,
  // right-aligned in six columns, depends on the compiler.
  snprintf(expected, sizeof expected, "rw-r--r-- 0/0 %6zu Jan  1 00:00 1970 a.o\n",
           read_file(dir.file("a.o")).size());
  EXPECT_EQ(tv.out, expected);
}

TEST(PackleHelp, BothStreamsExactly) {
  scratch_dir dir;
  const std::string p = program("packle");
  // Ends at the colon, because the target names after it depend on the library; the checks compare
  // only this much and then count lines.
  const std::string text =
      "Usage: " + p +
      " [emulation options] [-]{dmpqrstx}[abcDfilMNoPsSTuvV] [member-name] [count] archive-file "
      "file...\n"
      "       " + p + " -M [<mri-script]\n"
      " commands:\n"
      "  d            - delete file(s) from the archive\n"
      "  m[ab]        - move file(s) in the archive\n"
      "  p            - print file(s) found in the archive\n"
      "  q[f]         - quick append file(s) to the archive\n"
      "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"
      "  s            - act as symmark\n"
      "  t            - display contents of archive\n"
      "  x[o]         - extract file(s) from the archive\n"
      " command specific modifiers:\n"
      "  [a]          - put file(s) after [member-name]\n"
      "  [b]          - put file(s) before [member-name] (same as [i])\n"
      "  [D]          - use zero for timestamps and uids/gids\n"
      "  [U]          - use actual timestamps and uids/gids (default)\n"
      "  [N]          - use instance [count] of name\n"
      "  [f]          - truncate inserted file names\n"
      "  [P]          - use full path names when matching\n"
      "  [o]          - preserve original dates\n"
      "  [u]          - only replace files that are newer than current archive contents\n"
      " generic modifiers:\n"
      "  [c]          - do not warn if the library had to be created\n"
      "  [s]          - create an archive index (cf. symmark)\n"
      "  [S]          - do not build a symbol table\n"
      "  [T]          - make a thin archive\n"
      "  [v]          - be verbose\n"
      "  [V]          - display the version number\n"
      "  @<file>      - read options from <file>\n"
      "  --target=ZOBNAME - specify the target object format as ZOBNAME\n"
      " emulation options: \n"
      "  No emulation specific options\n" +
      p + ": supported targets:";
  // With no arguments the usage is an error: it goes to standard error with status 1, and standard
  // output stays empty.
  auto none = run_in(dir, "packle", {});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.substr(0, text.size()), text);
  // The same number of lines means that the targets stay on the last line and that no line about
  // reporting bugs follows.
  EXPECT_EQ(lines(none.err).size(), lines(text).size());

  // Help that was asked for goes to standard output with status 0 and does end with the line about
  // bugs.
  for (const char *option : {"-h", "--help"}) {
    auto help = run_in(dir, "packle", {option});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, text.size()), text);
    EXPECT_EQ(lines(help.out).back(), "Report bugs to <bugs@zobtools.invalid>");
  }
  auto bad = run_in(dir, "packle", {"-Z", "lib.a"});
  EXPECT_EQ(bad.status, 1);
  // The usage is looked for anywhere in the text, since a message about the option may stand
  // before it.
  EXPECT_NE(bad.err.find(text.substr(0, 40)), std::string::npos);
  // rfind with position 0 only tries the start of the text, so this checks what the version output
  // begins with.
  EXPECT_EQ(run_in(dir, "packle", {"V"}).out.rfind("Wox packle ", 0), 0u);
}

}  // namespace
