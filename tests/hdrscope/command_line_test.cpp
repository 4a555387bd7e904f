// Usage text, option handling, per-file messages and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "elf_inputs.h"
#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// The tests compare this text byte for byte: as the whole of standard error, as the start of the
// --help output and as the tail after an option error. A change of wording, spacing or order in
// the program's usage needs the same change here, or several tests fail at once.
const std::string usage_text =
    "Usage: hdrscope <option(s)> elf-file(s)\n"
    " Display information about the contents of ELF format files\n"
    " Options are:\n"
    "  -a --all               Equivalent to: -h -l -S -s -r -d -V -A -I\n"
    "  -h --file-header       Display the ELF file header\n"
    "  -l --program-headers   Display the program headers\n"
    "     --segments          An alias for --program-headers\n"
    "  -S --section-headers   Display the sections' header\n"
    "     --sections          An alias for --section-headers\n"
    "  -g --section-groups    Display the section groups\n"
    "  -t --section-details   Display the section details\n"
    "  -e --headers           Equivalent to: -h -l -S\n"
    "  -s --syms              Display the symbol table\n"
    "     --symbols           An alias for --syms\n"
    "  --dyn-syms             Display the dynamic symbol table\n"
    "  -n --notes             Display the core notes (if present)\n"
    "  -r --relocs            Display the relocations (if present)\n"
    "  -u --unwind            Display the unwind info (if present)\n"
    "  -d --dynamic           Display the dynamic section (if present)\n"
    "  -V --version-info      Display the version sections (if present)\n"
    "  -A --arch-specific     Display architecture specific information (if any)\n"
    "  -c --archive-index     Display the symbol/file index in an archive\n"
    "  -D --use-dynamic       Use the dynamic section info when displaying symbols\n"
    "  -x --hex-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as bytes\n"
    "  -p --string-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as strings\n"
    "  -R --relocated-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as relocated bytes\n"
    "  -w[lLiaprmfFsoRt] or\n"
    "  --debug-dump[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n"
    "               =frames-interp,=str,=loc,=Ranges,=pubtypes,\n"
    "               =ryl_index,=trace_info,=trace_abbrev,=trace_aranges,\n"
    "               =addr,=cu_index]\n"
    "                         Display the contents of DWARF2 debug sections\n"
    "  --dwarf-depth=N        Do not display DIEs at depth N or greater\n"
    "  --dwarf-start=N        Display DIEs starting with N, at the same depth\n"
    "                         or deeper\n"
    "  -I --histogram         Display histogram of bucket list lengths\n"
    "  -W --wide              Allow output width to exceed 80 characters\n"
    "  @<file>                Read options from <file>\n"
    "  -H --help              Display this information\n"
    "  -v --version           Display the version number of hdrscope\n";

// The expected messages begin with this string followed by a colon, so they hold wherever the
// program under test was built.
const std::string prog = testsupport::program("hdrscope");

// The size test has to come first: with a text shorter than the tail the unsigned subtraction
// would wrap to a huge position and compare would throw. An empty tail matches every text.
bool ends_with(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Running with no arguments counts as a failure, so the usage goes to standard error with status
// 1, while a request for help puts the same text on standard output with status 0.
TEST(CommandLine, UsageOnStandardErrorWithoutArguments) {
  auto r = run_program("hdrscope", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usage_text);
}

TEST(CommandLine, HelpGoesToStandardOutputWithTheBugAddress) {
  for (const char *option : {"-H", "--help"}) {
    auto r = run_program("hdrscope", {option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // This must be an ASSERT: if the output were shorter than the usage text, the substr below
    // would start past its end and throw instead of giving a readable failure.
    ASSERT_EQ(r.out.compare(0, usage_text.size(), usage_text), 0) << r.out;
    std::string rest = r.out.substr(usage_text.size());
    // rfind with position 0 can match at the very start and nowhere else, so comparing its result
    // with 0 is a prefix test. The address itself is left open, but the newline count below holds
    // the rest to a single line.
    EXPECT_EQ(rest.rfind("Report bugs to ", 0), 0u) << rest;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1);
  }
}

TEST(CommandLine, VersionBanner) {
  auto r = run_program("hdrscope", {"-v"});
  EXPECT_EQ(r.status, 0);
  // The check stops at the blank after the program name, so a new version number does not break
  // the test.
  EXPECT_EQ(r.out.rfind("Wox hdrscope ", 0), 0u) << r.out;
}

// One command line with its expected outcome. The loop labels its failures with args[0], so args
// must hold at least one element.
struct status_case {
  std::vector<std::string> args;
  int status;
  std::string err;  // exact standard error
};

TEST(CommandLine, OptionsWithoutWork) {
  scratch_dir dir;
  // One byte that is no ELF file is enough here: the expected errors do not mention the file's
  // contents, so these command lines have to be turned down before the file is examined.
  std::string file = dir.write("f", "x");
  const status_case cases[] = {
      // One option and no file.
      {{"-h"}, 1, prog + ": Warning: Nothing to do.\n" + usage_text},
      {{"--debug-dump"}, 1, prog + ": Warning: Nothing to do.\n" + usage_text},
      // Two options and no file: nothing to do, quietly.
      {{"-h", "-S"}, 0, ""},
      // A file, but no display asked for; wide output and -D do not count.
      {{file}, 1, usage_text},
      {{"-W", "-D", file}, 1, usage_text},
      // An option letter the string accepts but no case handles.
      {{"-i", "3", file}, 1, prog + ": Error: Invalid option '-i'\n" + usage_text},
  };
  for (const status_case &c : cases) {
    auto r = run_program("hdrscope", c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    // Standard output stays empty in every row, including the row with status 0; whatever the
    // program has to say goes to standard error.
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(CommandLine, UnknownOptionPrintsTheUsage) {
  for (const char *option : {"-q", "--no-such-option"}) {
    auto r = run_program("hdrscope", {option, "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Just the tail is compared, because the complaint printed before the usage comes from the
    // option parser and its wording is not fixed by this test.
    EXPECT_TRUE(ends_with(r.err, usage_text)) << r.err;
  }
}

TEST(CommandLine, DebugAndDumpOptionsParse) {
  scratch_dir dir;
  std::string object = hdrscope_test::compile_for(dir, "x86_64-linux", "a");
  ASSERT_FALSE(object.empty());
  // Each set must parse without a message and leave status 0. The sets cover bare and joined
  // letters, comma lists, section names and numbers, an empty section name, and --dwarf-check,
  // which the parser takes although the usage text does not list it.
  const std::vector<std::vector<std::string>> option_sets = {
      {"-w"},        {"-wlLiaprmfFsoRt"},       {"--debug-dump"}, {"--debug-dump=info,frames-interp,Ranges"},
      {"-x", "3"},   {"--hex-dump=.text"},      {"-p", "0x2"},
      {"-x", ""},    {"--dwarf-depth=2", "-w"}, {"--dwarf-start=0x10", "--dwarf-check", "-wi"},
  };
  // The loop takes each set by value because the table is const and the object's path is appended
  // to the copy.
  for (auto args : option_sets) {
    args.push_back(object);
    auto r = run_program("hdrscope", args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  // A number in C notation is a section index, any other text a name.
  for (const auto &[option, value, message] :
       {std::tuple<std::string, std::string, std::string>{"-p", "0x40", "Section 64 was not dumped"},
        {"-R", "3abc", "Section '3abc' was not dumped"}}) {
    // 0x40 is read as 4 * 16 = 64 and reported in decimal. 3abc starts with a digit but does not
    // convert to its end, so it is looked up as a name and quoted in the message. Neither section
    // exists, yet a missing section is a warning and the status stays 0.
    auto r = run_program("hdrscope", {option, value, object});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, prog + ": Warning: " + message + " because it does not exist!\n") << option;
  }
  // The warning quotes the remaining text, not just the unknown part. For the letters that is
  // 'iz', although i is a known letter; for the list it starts at the first unknown name and runs
  // to the end, so the valid name line after bogus is quoted too.
  auto r = run_program("hdrscope", {"-wiz", "--debug-dump=info,bogus,line", object});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, prog + ": Warning: Unrecognized debug option 'iz'\n" + prog +
                       ": Warning: Unrecognized debug option 'bogus,line'\n");
}

TEST(CommandLine, ResponseFilesSupplyOptions) {
  scratch_dir dir;
  std::string object = hdrscope_test::compile_for(dir, "i386-linux", "a");
  ASSERT_FALSE(object.empty());
  std::string options = dir.write("options", "-h\n" + object + "\n");
  auto direct = run_program("hdrscope", {"-h", object});
  // The file holds one argument per line, and the object's path is among them, so both options and
  // file names can come from it. The output must equal that of the same arguments given directly.
  auto via_file = run_program("hdrscope", {"@" + options});
  EXPECT_EQ(via_file.status, 0);
  EXPECT_EQ(via_file.out, direct.out);
}

// Every failing file makes the status 1; the files after it are still shown.
TEST(CommandLine, FileProblemsAreReportedAndLaterFilesShown) {
  scratch_dir dir;
  std::string object = hdrscope_test::compile_for(dir, "x86_64-linux", "good");
  ASSERT_FALSE(object.empty());
  std::string missing = dir.file("missing");
  std::string empty = dir.write("empty", "");
  // These four bytes are the ELF magic itself, and the expected error shows that they are still
  // too few to identify a file. The octal form matters: an octal escape ends after three digits,
  // while a hex escape would also swallow the E, which is a hex digit.
  std::string short_file = dir.write("short", "\177ELF");
  std::string directory = dir.path();

  // The good object stands last, so its header can appear only if the program goes on after each
  // of the four failures. The errors are expected in the order of the arguments.
  auto r = run_program("hdrscope", {"-h", missing, directory, empty, short_file, object});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: '" + missing + "': No such file\n" + prog + ": Error: '" + directory +
                       "' is not an ordinary file\n" + prog + ": Error: " + empty +
                       ": Failed to read file's magic number\n" + prog + ": Error: " + short_file +
                       ": Failed to read file's magic number\n");
  // With several files on the command line each display starts with a file line. The object's is
  // the first thing on standard output, which shows that the failing files left nothing there.
  EXPECT_EQ(r.out.rfind("\nFile: " + object + "\nELF Header:\n", 0), 0u) << r.out;

  // The good file alone succeeds and has no file line.
  auto alone = run_program("hdrscope", {"-h", object});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out.rfind("ELF Header:\n", 0), 0u);
  // Apart from the file line and the blank line before it, earlier failures must not change what
  // is shown for a good file.
  EXPECT_EQ(r.out, "\nFile: " + object + "\n" + alone.out);
}

TEST(CommandLine, IndexRequestForAPlainFile) {
  scratch_dir dir;
  std::string object = hdrscope_test::compile_for(dir, "x86_64-linux", "a");
  ASSERT_FALSE(object.empty());
  auto plain = run_program("hdrscope", {"-h", object});
  auto r = run_program("hdrscope", {"-c", "-h", object});
  // The index request fails and sets the status to 1, but the header asked for by -h is still
  // shown in full, exactly as without -c.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": Error: File " + object + " is not an archive so its index cannot be displayed.\n");
  EXPECT_EQ(r.out, plain.out);
}

TEST(CommandLine, UnwindOnAMachineWithoutADecoder) {
  scratch_dir dir;
  std::string object = hdrscope_test::compile_for(dir, "x86_64-linux", "a");
  ASSERT_FALSE(object.empty());
  auto r = run_program("hdrscope", {"-u", object});
  // A machine with no unwind decoder is not an error: the notice goes to standard output, names
  // the machine in words, and the status stays 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nThe decoding of unwind sections for machine type Advanced Micro Devices X86-64 is not currently "
            "supported.\n");
}

}  // namespace
