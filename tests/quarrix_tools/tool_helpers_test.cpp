// The tool helpers: messages and library reports (through a probe program,
// so exact output and exit status show), mode strings, member lines, address
// options, file checks, archive(member) names and temporary names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quarrix/tools/tool_helpers.h"
#include "support/test_support.h"
#include "zob/core/zob_internal.h"

using testsupport::run;
using testsupport::run_options;
using testsupport::run_result;
using testsupport::scratch_dir;

namespace {

// Checks messages, target lists, archive names and file helpers in two ways. Helpers that print or
// may end their process run in a child started by probe(), which puts the TOOLS_PROBE program in
// front of the arguments; the first argument chooses the helper, and the test compares what the
// child left in out, err and status. Helpers that give back a string or fill a buffer are called
// in this process, where the test releases what it gets. Settings such as COLUMNS and TZ go to the
// child through run_options, so the test's own environment stays as it is.
run_result probe(std::vector<std::string> args, const run_options &options = {}) {
  args.insert(args.begin(), TOOLS_PROBE);
  return run(args, options);
}

TEST(ToolMessages, LibraryErrorWithAndWithoutText) {
  // The probe hands 12 to the library as a bare number, so this pins the number to its text.
  // Without a file name, as with 7 below, the name and its colon are both left out.
  run_result r = probe({"library-error", "12", "file.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "prog: file.o: File format not recognized\n");
  r = probe({"library-error", "7"});
  EXPECT_EQ(r.err, "prog: No symbols\n");
  // The probe sets this error by its constant, and the text equals that of code 7 above. Status 1
  // comes from the helper itself, because the probe would return 0 after a call that came back.
  r = probe({"library-fatal", "x.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "prog: x.o: No symbols\n");
}

TEST(ToolMessages, LibraryErrorAtAnArchiveMember) {
  // No blank follows "prog:" when a descriptor or file is named here, unlike the plain library
  // error. The section case puts [.text] after the member and the formatted text before the
  // library's own message.
  struct {
    const char *mode;
    const char *expected;
  } cases[] = {
      {"member", "prog:lib.a(a.o): File in wrong format\n"},
      {"section", "prog:lib.a(a.o)[.text]: reading symbols: File in wrong format\n"},
      {"file", "prog:plain.o: no 3: File in wrong format\n"},  // a section needs a descriptor
  };
  for (const auto &c : cases) {
    run_result r = probe({"library-error-at", c.mode});
    EXPECT_EQ(r.status, 0) << c.mode;
    EXPECT_EQ(r.err, c.expected);
  }
}

TEST(ToolMessages, NonfatalReturnsFatalEnds) {
  run_result r = probe({"nonfatal", "careful"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "prog: careful and 7\n");
  // This line is printed after the helper, so it shows that the call came back.
  EXPECT_EQ(r.out, "still here\n");
  r = probe({"fatal", "gone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "prog: gone\n");
  // The probe prints this without a newline or a flush, so it can still sit in the stdio buffer
  // when the fatal helper is called. It must reach the output before the process ends.
  EXPECT_EQ(r.out, "flushed first");
  r = probe({"matching"});
  EXPECT_EQ(r.err, "prog: Matching formats: pe-i386 elf32-i386\n");
}

TEST(ToolMessages, VersionBanner) {
  run_result r = probe({"version", "symtell"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
  // version text after the name free.
  EXPECT_EQ(r.out.rfind("Wox symtell ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(ToolTargets, DefaultTargetAndLists) {
  run_result r = probe({"set-default-target"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pe-i386\n");
  // A blank precedes each name and none follows the last, so the same string fits behind both
  // forms of the heading.
  const char *names =
      " pe-i386 pei-i386 elf32-i386 elf32-little elf32-big srec symbolsrec verilog tekhex "
      "binary ihex\n";
  const char *arches =
      " i386 i386:x86-64 i386:x64-32 i8086 i386:intel i386:x86-64:intel i386:x64-32:intel "
      "i386:nacl i386:x86-64:nacl i386:x64-32:nacl\n";
  // With a program name the headings are "prog: supported ..."; without one the probe passes null
  // and they begin with a capital.
  r = probe({"list-targets", "prog"});
  EXPECT_EQ(r.out, std::string("prog: supported targets:") + names +
                       "prog: supported architectures:" + arches);
  r = probe({"list-targets"});
  EXPECT_EQ(r.out, std::string("Supported targets:") + names + "Supported architectures:" + arches);
}

// The header lines of the matrix blocks: fifteen blanks, then the names.
std::vector<std::string> matrix_headers(const std::string &out) {
  std::vector<std::string> headers;
  size_t at = 0;
  // The empty line before a block is part of the pattern, so rows inside a block, which follow a
  // single newline, do not match.
  while ((at = out.find("\n\n" + std::string(15, ' '), at)) != std::string::npos) {
    size_t start = at + 2;
    size_t end = out.find('\n', start);
    headers.push_back(out.substr(start + 15, end - start - 15));
    // The search resumes on the newline that ends the header, not after it, since that newline may
    // be the first of the next pair.
    at = end;
  }
  return headers;
}

TEST(ToolTargets, MatrixBlocksFollowTheWidth) {
  run_options wide;
  wide.env["COLUMNS"] = "80";
  run_result r = probe({"target-info"}, wide);
  EXPECT_EQ(r.out.rfind("ZOB header file version " ZOB_VERSION_TEXT "\npe-i386\n"
                        " (header little endian, data little endian)\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\nsrec\n (header endianness unknown, data endianness unknown)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nelf32-big\n (header big endian, data big endian)\n"),
            std::string::npos);
  // The fifteen blanks and the names up to "srec " take 15 + 56 = 71 columns. "symbolsrec " would
  // make 82, past 80, so it opens the second block.
  std::vector<std::string> expected_wide = {
      "pe-i386 pei-i386 elf32-i386 elf32-little elf32-big srec ",
      "symbolsrec verilog tekhex binary ihex ",
  };
  EXPECT_EQ(matrix_headers(r.out), expected_wide);

  run_options narrow;
  narrow.env["COLUMNS"] = "40";
  r = probe({"target-info"}, narrow);
  // At 40 columns "elf32-i386 elf32-little " still fits with 15 + 24 = 39, while adding
  // "symbolsrec " to the third block would give 30 + 11 = 41.
  std::vector<std::string> expected_narrow = {
      "pe-i386 pei-i386 ",     "elf32-i386 elf32-little ", "elf32-big srec ",
      "symbolsrec verilog ",   "tekhex binary ihex ",
  };
  EXPECT_EQ(matrix_headers(r.out), expected_narrow);
  // Only i386 has a printable name in this build: one row per block.
  EXPECT_NE(r.out.find("\n          i386 "), std::string::npos);

  // Without COLUMNS the blocks equal those for 80. The variable is removed, not just left unset
  // here, because the child could inherit one.
  run_options unset;
  unset.unset_env = {"COLUMNS"};
  EXPECT_EQ(matrix_headers(probe({"target-info"}, unset).out), expected_wide);
}

TEST(ToolArchives, ModeStrings) {
  // A set-id or sticky bit takes the place of the execute letter: small when execute is also set,
  // capital when it is not. So 04755 gives "rws" for the owner and 04644 gives "rwS".
  struct {
    mode_t mode;
    const char *text;
  } cases[] = {
      {S_IFREG | 04755, "-rwsr-xr-x"},
      {S_IFREG | 04644, "-rwSr--r--"},
      {S_IFREG | 02755, "-rwxr-sr-x"},
      {S_IFREG | 02745, "-rwxr-Sr-x"},
      {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFDIR | 01776, "drwxrwxrwT"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},
      {S_IFCHR | 0620, "crw--w----"},
      {S_IFBLK | 0660, "brw-rw----"},
      {S_IFSOCK | 0755, "srwxr-xr-x"},
      {S_IFIFO | 0600, "prw-------"},
      {S_IFREG | 0, "----------"},
  };
  for (const auto &c : cases) {
    char out[11];
    out[10] = '#';
    tool_mode_string(c.mode, out);
    // The length is given because the ten characters have no null after them.
    EXPECT_EQ(std::string(out, 10), c.text) << std::oct << c.mode;
    EXPECT_EQ(out[10], '#');  // no terminator written
  }
}

TEST(ToolArchives, MemberLineUnderUtc) {
  run_options utc;
  // The probe's member has a fixed time that is printed as local time, so the zone has to be fixed
  // for the hour to match.
  utc.env["TZ"] = "UTC";
  run_result r = probe({"member-line", "verbose"}, utc);
  EXPECT_EQ(r.out, "rw-r--r-- 1000/100   1234 Nov 14 22:13 2023 a.o\n");
  r = probe({"member-line", "plain"}, utc);
  EXPECT_EQ(r.out, "a.o\n");
}

TEST(ToolArchives, ArchiveFilenames) {
  zob *archive = _zob_new_descriptor();
  archive->filename = "lib.a";
  zob *member = _zob_new_descriptor();
  member->filename = "a.o";
  member->parent_archive = archive;
  EXPECT_STREQ(zob_get_archive_filename(member), "lib.a(a.o)");
  EXPECT_STREQ(zob_get_archive_filename(archive), "lib.a");
  std::string long_name(300, 'm');
  // "lib.a(" plus 300 letters plus ")" makes 307 characters, against 10 for the short name.
  member->filename = long_name.c_str();
  EXPECT_EQ(zob_get_archive_filename(member), "lib.a(" + long_name + ")");  // the buffer grew
  // The member points at the archive, so it goes first.
  _zob_delete(member);
  _zob_delete(archive);

  // The failed assertion ends the process, so this call is made in the child.
  run_result r = probe({"archive-filename-null"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("assertion fail quarrix/bucomm:602"), std::string::npos) << r.err;
}

TEST(ToolFiles, ParseAddress) {
  // The prefix picks the base: 0x or 0X is hexadecimal, a leading 0 is octal, so "010" is 8, and
  // the rest is decimal.
  struct {
    const char *text;
    const char *value;
  } cases[] = {{"0x10", "16\n"}, {"010", "8\n"}, {"10", "10\n"}, {"0XfF", "255\n"}};
  for (const auto &c : cases) {
    run_result r = probe({"parse-address", c.text, "--start-address"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.value) << c.text;
  }
  // The whole text must be a number: a trailing letter or blank is refused, and "09" fails because
  // 9 is no octal digit.
  for (const char *bad : {"0x10g", "12 ", "09", "zz"}) {
    run_result r = probe({"parse-address", bad, "--start-address"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, std::string("prog: --start-address: bad number: ") + bad + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(ToolFiles, FileChecksAndTheirMessages) {
  scratch_dir dir;
  std::string file = dir.write("f.o", "12345");
  std::string empty = dir.write("empty.o", "");
  // An empty file gives 0 and a failed check gives -1, so the two stay apart. The last case uses a
  // regular file as a folder, which fails for another reason than a missing name.
  struct {
    std::string path;
    const char *out;
    std::string err;
  } cases[] = {
      {file, "5\n", ""},
      {empty, "0\n", ""},
      {dir.file("missing.o"), "-1\n", "prog: '" + dir.file("missing.o") + "': No such file\n"},
      {dir.path(), "-1\n", "prog: Warning: '" + dir.path() + "' is not an ordinary file\n"},
      {file + "/inside", "-1\n",
       "prog: Warning: could not locate '" + file + "/inside'.  reason: Not a directory\n"},
  };
  for (const auto &c : cases) {
    run_result r = probe({"file-size", c.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ToolFiles, TemporaryNamesBesideTheFile) {
  // This builds only the pattern and makes no file: the last part of the path is replaced and the
  // folder kept. The caller frees the result.
  char *name = temp_name_template("out/dir/x.exe");
  EXPECT_STREQ(name, "out/dir/stXXXXXX");
  free(name);
  name = temp_name_template("x.exe");
  EXPECT_STREQ(name, "stXXXXXX");
  free(name);

  scratch_dir dir;
  std::string beside = dir.file("output.o");
  char *file = tool_make_temp_file_name(beside.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file).rfind(dir.path() + "/st", 0), 0u);
  struct stat sb;
  ASSERT_EQ(stat(file, &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(sb.st_size, 0);
  free(file);
  char *folder = tool_make_temp_dir(beside.c_str());
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(stat(folder, &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  free(folder);
  // A missing folder gives null to the caller instead of ending the process.
  EXPECT_EQ(tool_make_temp_file_name((dir.path() + "/no/such/x").c_str()), nullptr);
  EXPECT_EQ(tool_make_temp_dir((dir.path() + "/no/such/x").c_str()), nullptr);
}

}  // namespace
