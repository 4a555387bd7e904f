// The command line: usage texts and statuses, unknown names, missing
// arguments and the version banner.
#include "objects.h"

namespace {

using namespace hdrpatch_test;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::run_result;

// Compared byte for byte, so a changed option, column or description has to be changed here too.
// The program path goes in twice, in the first line and the last.
std::string usage_text() {
  std::string p = testsupport::program("hdrpatch");
  return "Usage: " + p + " <option(s)> elffile(s)\n"
         " Update the ELF header of ELF files\n"
         " The options are:\n"
         "  --input-mach <machine>      Set input machine type to <machine>\n"
         "  --output-mach <machine>     Set output machine type to <machine>\n"
         "  --input-type <type>         Set input file type to <type>\n"
         "  --output-type <type>        Set output file type to <type>\n"
         "  --input-osabi <osabi>       Set input OSABI to <osabi>\n"
         "  --output-osabi <osabi>      Set output OSABI to <osabi>\n"
         "  -h --help                   Display this information\n"
         "  -v --version                Display the version number of " + p + "\n";
}

// The size test has to come first: with a tail longer than the text the subtraction would wrap
// round and compare would throw std::out_of_range.
bool ends_with(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CommandLine, HelpGoesToStandardOutput) {
  for (const char *option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    run_result r = run_program("hdrpatch", {option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Fatal on a mismatch, because substr below throws when the output is shorter than the usage
    // text.
    ASSERT_EQ(r.out.compare(0, usage_text().size(), usage_text()), 0) << r.out;
    std::string last = r.out.substr(usage_text().size());
    EXPECT_EQ(last.rfind("Report bugs to ", 0), 0u) << last;
    EXPECT_TRUE(ends_with(last, "\n"));
    // The first newline is also the last character, so one line follows the usage text. An empty
    // rest would pass here, with npos on both sides, but fails the checks above.
    EXPECT_EQ(last.find('\n'), last.size() - 1);
  }
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatusOne) {
  scratch_dir dir;
  std::string object = make_object(dir, object_kinds[0]);
  std::string before = read_file(object);
  struct usage_case {
    const char *label;
    std::vector<std::string> args;
    bool option_message;  // the option parser's own line comes first
  };
  // missing_argument puts the object first: after --output-mach it would be taken as the machine
  // name. The cases without an option message leave out an output option, the file or both.
  const usage_case cases[] = {
      {"no_arguments", {}, false},
      {"no_output_option", {object}, false},
      {"input_condition_only", {"--input-mach", "x86-64", object}, false},
      {"output_option_without_file", {"--output-osabi", "Linux"}, false},
      {"unknown_option", {"--output-colour", "red", object}, true},
      {"unknown_short_option", {"-x", "--output-osabi", "Linux", object}, true},
      {"missing_argument", {object, "--output-mach"}, true},
  };
  for (const usage_case &c : cases) {
    SCOPED_TRACE(c.label);
    run_result r = run_program("hdrpatch", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.option_message) {
      // The parser's wording is left open; it is enough that something comes before the usage
      // text.
      EXPECT_TRUE(ends_with(r.err, usage_text())) << r.err;
      EXPECT_GT(r.err.size(), usage_text().size());
    } else {
      EXPECT_EQ(r.err, usage_text());
    }
  }
  EXPECT_EQ(read_file(object), before);
}

TEST(CommandLine, UnknownNamesEndTheRun) {
  scratch_dir dir;
  std::string object = make_object(dir, object_kinds[0]);
  std::string before = read_file(object);
  struct name_case {
    std::vector<std::string> args;
    const char *message;
  };
  // Names have to match in full, as linux2 shows, and a bad input name is reported even beside a
  // good output name. An empty name leaves nothing after the colon and space.
  const name_case cases[] = {
      {{"--output-mach", "vax"}, "Unknown machine type: vax\n"},
      {{"--input-mach", "i386", "--output-osabi", "Linux"}, "Unknown machine type: i386\n"},
      {{"--output-type", "core"}, "Unknown type: core\n"},
      {{"--input-type", "", "--output-type", "rel"}, "Unknown type: \n"},
      {{"--output-osabi", "BeOS"}, "Unknown OSABI: BeOS\n"},
      {{"--output-osabi", "Linux", "--input-osabi", "linux2"}, "Unknown OSABI: linux2\n"},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.push_back(object);
    run_result r = run_program("hdrpatch", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, testsupport::program("hdrpatch") + ": Error: " + c.message);
  }
  EXPECT_EQ(read_file(object), before);
}

TEST(CommandLine, VersionBanner) {
  for (const char *option : {"-v", "--version"}) {
    SCOPED_TRACE(option);
    // The bogus machine name would give status 1 if it were looked up, so status 0 shows that the
    // version option ends the run first. No file is needed either.
    run_result r = run_program("hdrpatch", {option, "--output-mach", "bogus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Wox hdrpatch ", 0), 0u) << r.out;
  }
}

}  // namespace
