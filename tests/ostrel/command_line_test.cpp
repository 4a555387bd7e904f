// Usage texts, option errors and their exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel_inputs.h"
#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// Messages begin with the path the program was started by, so the expected texts are built from
// the same path. The strings below use this one while they are being initialized, and that happens
// in order of definition, so it has to stay first.
const std::string prog = testsupport::program("ostrel");

// The whole text printed when no switch is given, and also the beginning of the full usage. It is
// compared byte for byte, so a new switch in the program needs its line here too.
const std::string short_usage =
    "Usage: " + prog + " <option(s)> <file(s)>\n"
    " Display information from object <file(s)>.\n"
    " At least one of the following switches must be given:\n"
    "  -a, --archive-headers    Display archive header information\n"
    "  -f, --file-headers       Display the contents of the overall file header\n"
    "  -p, --private-headers    Display object format specific file header contents\n"
    "  -h, --[section-]headers  Display the contents of the section headers\n"
    "  -x, --all-headers        Display the contents of all headers\n"
    "  -d, --disassemble        Display assembler contents of executable sections\n"
    "  -D, --disassemble-all    Display assembler contents of all sections\n"
    "  -S, --source             Intermix source code with disassembly\n"
    "  -s, --full-contents      Display the full contents of all sections requested\n"
    "  -g, --debugging          Display debug information in object file\n"
    "  -e, --debugging-tags     Display debug information using ctags style\n"
    "  -G, --stabs              Display (in raw form) any STABS info in the file\n"
    "  -W[lLiaprmfFsoRt] or\n"
    "  --dwarf[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n"
    "          =frames-interp,=str,=loc,=Ranges,=pubtypes,\n"
    "          =ryl_index,=trace_info,=trace_abbrev,=trace_aranges,\n"
    "          =addr,=cu_index]\n"
    "                           Display DWARF info in the file\n"
    "  -t, --syms               Display the contents of the symbol table(s)\n"
    "  -T, --dynamic-syms       Display the contents of the dynamic symbol table\n"
    "  -r, --reloc              Display the relocation entries in the file\n"
    "  -R, --dynamic-reloc      Display the dynamic relocation entries in the file\n"
    "  @<file>                  Read options from <file>\n"
    "  -v, --version            Display this program's version number\n"
    "  -i, --info               List object formats and architectures supported\n"
    "  -H, --help               Display this information\n";

// Follows short_usage directly in the full usage. Tests join the two to tell the full text from
// the short one.
const std::string optional_start =
    "\n The following switches are optional:\n"
    "  -b, --target=ZOBNAME           Specify the target object format as ZOBNAME\n";
// Runs from the last option lines into the heading of the target list, so a match also shows that
// nothing is printed between them. The names after the heading are left unchecked.
const std::string dwarf_lines =
    "      --prefix-strip=LEVEL       Strip initial directory names for -S\n"
    "      --dwarf-depth=N        Do not display DIEs at depth N or greater\n"
    "      --dwarf-start=N        Display DIEs starting with N, at the same depth\n"
    "                             or deeper\n"
    "      --dwarf-check          Make additional dwarf internal consistency checks.      \n"
    "\n" +
    prog + ": supported targets:";
// Closes the help text on standard output and must be missing when the usage is printed for an
// error.
const std::string report_line = "Report bugs to <bugs@zobtools.invalid>.\n";

bool ends_with(const std::string &text, const std::string &tail) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(const std::string &text, const std::string &head) {
  // compare cuts the count to the text's length, so a text shorter than the head is simply
  // unequal.
  return text.compare(0, head.size(), head) == 0;
}

// Options that only modify a display, such as -w or -j, do not count as a switch, even with a file
// name present. Equality with the short text also shows that the optional part is left out.
TEST(OstrelUsage, NoSwitchGivesTheShortUsageAndStatusTwo) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"-w", "-C", "file"}, {"-j", ".text", "-l"}}) {
    auto r = run_program("ostrel", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, short_usage);
  }
}

TEST(OstrelUsage, HelpGoesToStandardOutputWithTheReportLine) {
  for (const char *option : {"-H", "--help"}) {
    // The missing file draws no complaint and the status stays 0, so help takes effect before
    // files are opened.
    auto r = run_program("ostrel", {option, "-f", "nosuch"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(starts_with(r.out, short_usage + optional_start)) << r.out;
    EXPECT_NE(r.out.find(dwarf_lines), std::string::npos);
    EXPECT_NE(r.out.find(prog + ": supported architectures:"), std::string::npos);
    EXPECT_TRUE(ends_with(r.out, report_line));
  }
}

TEST(OstrelUsage, BadOptionsGiveTheFullUsageWithoutTheReportLine) {
  // Two kinds of mistake are covered: unknown options, long and short, and options that end the
  // command line without the argument they need.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--no-such-option", "-f"}, {"-f", "-j"}, {"-f", "-Q"},
        {"-f", "--start-address"}}) {
    auto r = run_program("ostrel", args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    // The usage is searched for rather than expected at the start, since a message about the bad
    // option may come before it and its wording is not fixed here.
    size_t usage = r.err.find(short_usage + optional_start);
    ASSERT_NE(usage, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Report bugs"), std::string::npos);
  }
}

// Both -v and -V print the banner. The last row combines it with -h and a missing file, and the
// empty error output shows that the file is never reported.
TEST(OstrelUsage, VersionBannerWinsOverOtherSwitches) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-v"}, {"-V"}, {"--version"}, {"-h", "-v", "nosuch"}}) {
    auto r = run_program("ostrel", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.out, "Wox ostrel ")) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// The message is stored without the program name in front and the newline behind, which the test
// adds.
struct fatal_case {
  std::vector<std::string> args;
  std::string message;
};

TEST(OstrelOptionErrors, FatalMessagesEndTheRunAtOnce) {
  // The range is checked when the second of the two addresses is read, so the later option decides
  // the wording. Equal addresses are refused as well: 0x10 with 0x10 fails in both orders. A
  // number must be used up to its last character, so 12z is bad as a whole. The width 0x80000000
  // is one above 0x7fffffff, which the next test accepts.
  const std::vector<fatal_case> cases = {
      {{"--stop-address=0x10", "--start-address=0x10"},
       "error: the start address should be before the end address"},
      {{"--start-address=0x10", "--stop-address=0x10"},
       "error: the stop address should be after the start address"},
      {{"--start-address=0x20", "--stop-address=0x1f"},
       "error: the stop address should be after the start address"},
      {{"--stop-address=5", "--start-address=9"},
       "error: the start address should be before the end address"},
      {{"--start-address=12z"}, "--start-address: bad number: 12z"},
      {{"--stop-address=0xq"}, "--stop-address: bad number: 0xq"},
      {{"--adjust-vma=1k"}, "--adjust-vma: bad number: 1k"},
      {{"--prefix-strip=-1"}, "error: prefix strip must be non-negative"},
      {{"--insn-width=0"}, "error: instruction width must be positive"},
      {{"--insn-width=-4"}, "error: instruction width must be positive"},
      {{"--insn-width=0x80000000"}, "error: instruction width must be positive"},
      {{"--demangle=nosuch"}, "unknown demangling style `nosuch'"},
  };
  for (const fatal_case &c : cases) {
    std::vector<std::string> args = c.args;
    // A valid switch and a missing file come after the bad option. Because the error output must
    // equal the one message, any later complaint about the file would show up as a failure.
    args.push_back("-f");
    args.push_back("no-such-file");
    auto r = run_program("ostrel", args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, prog + ": " + c.message + "\n");
  }
}

TEST(OstrelOptionErrors, AcceptedNumbersAndWidths) {
  scratch_dir dir;
  // The file has to be readable for status 0 to depend on the options alone; a record file made
  // from no data is enough for -f.
  std::string file = dir.write("a.srec", ostrel_inputs::srec_file({}));
  // The first row spans a single address, the narrowest range that passes the check of start
  // against stop. The last row gives -M several times, with its argument both separate and
  // attached.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--start-address=0x10", "--stop-address=0x11"},
        {"--stop-address=020", "--start-address=15"},
        {"--insn-width=0x7fffffff"},
        {"--prefix-strip=0"},
        {"--prefix=/usr///"},
        {"--demangle=wox-v3"},
        {"--dwarf-depth=3", "--dwarf-check"},
        {"-M", "intel", "-M", "addr16", "-Mdata32"}}) {
    std::vector<std::string> full = args;
    full.push_back("-f");
    full.push_back(file);
    auto r = run_program("ostrel", full);
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST(OstrelOptionErrors, EndianNamesArePrefixes) {
  scratch_dir dir;
  std::string file = dir.write("a.srec", ostrel_inputs::srec_file({}));
  // The empty name is accepted because it is a prefix of any name. The refused names below show
  // the limits: bigx is longer than big, and lx shares only its first letter with little.
  for (const char *good : {"--endian=", "--endian=b", "--endian=big", "--endian=l",
                           "--endian=little", "-EB", "-EL"}) {
    auto r = run_program("ostrel", {good, "-f", file});
    EXPECT_EQ(r.status, 0) << good;
    EXPECT_EQ(r.err, "");
  }
  for (const char *bad : {"bigx", "lx", "middle"}) {
    auto r = run_program("ostrel", {std::string("--endian=") + bad, "-f", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message and the full usage are matched as one string, so nothing may be printed between
    // them.
    EXPECT_TRUE(starts_with(r.err, prog + ": unrecognized --endian type `" + bad + "'\n" +
                                       short_usage + optional_start))
        << r.err;
    EXPECT_EQ(r.err.find("Report bugs"), std::string::npos);
  }
}

TEST(OstrelOptionErrors, DashEWantsExactlyBOrL) {
  // Unlike --endian=, this option takes no prefixes and no lower case: -EB and -EL pass in the
  // test above, while -Eb fails.
  for (const char *bad : {"-Eb", "-Ebig", "-EX"}) {
    auto r = run_program("ostrel", {bad, "-f", "file"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "");
    std::string head = prog + ": unrecognized -E option: ";
    ASSERT_TRUE(starts_with(r.err, head)) << r.err;
    size_t line_end = r.err.find('\n');
    // The usage must begin right after the first newline. If there were none, npos + 1 would wrap
    // to 0 and the message itself would be compared, which fails as it should.
    EXPECT_TRUE(starts_with(r.err.substr(line_end + 1), short_usage + optional_start));
  }
}

TEST(OstrelOptions, ResponseFilesAndThePrivateOption) {
  scratch_dir dir;
  std::string file = dir.write("a.srec", ostrel_inputs::srec_file({}));
  // The switch and the file name both come from the response file, so a listing proves that its
  // lines were taken as separate arguments.
  std::string options = dir.write("opts", "-f\n" + file + "\n");
  auto r = run_program("ostrel", {"@" + options});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("file format srec"), std::string::npos);

  // A format without private options gives a message but no failure: the status stays 0 and the
  // file's name line is still printed.
  r = run_program("ostrel", {"-P", "header", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, prog + ": option -P/--private not supported by this file\n");
  EXPECT_EQ(r.out, "\n" + file + ":     file format srec\n\n");
}

TEST(OstrelOptions, InfoListsTargetsWithoutReadingFiles) {
  // The missing file is named only to show that it is never mentioned in the error output.
  auto r = run_program("ostrel", {"-i", "no-such-file"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(starts_with(r.out, "ZOB header file version ")) << r.out;
  EXPECT_NE(r.out.find("\nsrec\n (header endianness unknown, data endianness unknown)\n"), std::string::npos);
  EXPECT_EQ(r.err.find("no-such-file"), std::string::npos);
}

}  // namespace
