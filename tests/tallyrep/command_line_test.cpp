// The command line: usage, version, and how input names become file names.
#include <gtest/gtest.h>

#include <filesystem>

#include "tally_fixture.h"

namespace {

using tallytest::tally_dir;

// Checks what the tool prints for its options and how it turns an input name into the name of a
// notes file. The usage text here is compared as a prefix or a part of the real output. The naming
// tests provide no notes files at all: the message about the file that cannot be opened shows
// which name was worked out. Each test has a folder of its own.
const char *const usage_text =
    "Usage: tallyrep [OPTION]... SOURCE|OBJ...\n\n"
    "Print code coverage information.\n\n"
    "  -h, --help                      Print this help, then exit\n"
    "  -v, --version                   Print version number, then exit\n"
    "  -a, --all-blocks                Show information for every basic block\n"
    "  -b, --branch-probabilities      Include branch probabilities in output\n"
    "  -c, --branch-counts             Given counts of branches taken\n"
    "                                    rather than percentages\n"
    "  -n, --no-output                 Do not create an output file\n"
    "  -l, --long-file-names           Use long output file names for included\n"
    "                                    source files\n"
    "  -f, --function-summaries        Output summaries for each function\n"
    "  -o, --object-directory DIR|FILE Search for object files in DIR or called FILE\n"
    "  -s, --source-prefix DIR         Source prefix to elide\n"
    "  -r, --relative-only             Only show data for relative sources\n"
    "  -p, --preserve-paths            Preserve all pathname components\n"
    "  -u, --unconditional-branches    Show unconditional branch counts too\n"
    "  -d, --display-progress          Display progress information\n"
    "\nFor bug reporting instructions, please see:\n";

TEST(TallyrepCommandLine, UsageAndVersion) {
  tally_dir dir;
  auto none = dir.run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // rfind with position 0 can match only at the start, so a result of 0 means the output begins
  // with the text.
  EXPECT_EQ(none.err.rfind(usage_text, 0), 0u) << none.err;

  auto help = dir.run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(usage_text, 0), 0u) << help.out;
  EXPECT_EQ(help.out.back(), '\n');
  EXPECT_EQ(help.out.substr(help.out.size() - 2), ".\n");
  EXPECT_EQ(dir.run({"--help"}).out, help.out);
  // A long option may be shortened to an unambiguous beginning.
  EXPECT_EQ(dir.run({"--he"}).out, help.out);

  auto version = dir.run({"-v"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tallyrep (VORC) ", 0), 0u) << version.out;

  auto unknown = dir.run({"-x", "a.c"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  // Searched for anywhere, since a message about the option may come before the usage text.
  EXPECT_NE(unknown.err.find(usage_text), std::string::npos);
}

TEST(TallyrepCommandLine, ProgramNameIsTheBaseName) {
  tally_dir dir;
  testsupport::run_options options;
  options.cwd = dir.path();
  // The program is started under a made-up path, none of which may turn up in its messages.
  options.argv0 = "/some/where/tallyrep";
  auto result = testsupport::run({testsupport::program("tallyrep"), "-x"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("/some/where"), std::string::npos) << result.err;
}

struct name_case {
  std::vector<std::string> args;
  std::string expected_err;
};

TEST(TallyrepCommandLine, NotesFileNames) {
  tally_dir dir;
  std::filesystem::create_directories(dir.file("obj"));
  std::filesystem::create_directories(dir.file("lib"));
  dir.write("lib/x.o", "object");
  // With -o naming a folder that exists, the source's base name is put into it: obj and src/a.c
  // give obj/a.tlyn, with or without a closing slash. Any other -o value is taken as a file whose
  // suffix is replaced, whether it exists or not. Only the last suffix of the last component goes,
  // so src/a.b.c keeps a.b and the dot in dir.d stays.
  const name_case cases[] = {
      {{"a.c"}, "a.tlyn:cannot open notes file\n"},
      {{"-o", "lib/x.o", "a.c"}, "lib/x.tlyn:cannot open notes file\n"},
      {{"-o", "lib/missing.o", "a.c"}, "lib/missing.tlyn:cannot open notes file\n"},
      {{"-o", "obj", "src/a.c"}, "obj/a.tlyn:cannot open notes file\n"},
      {{"-o", "obj/", "src/a.c"}, "obj/a.tlyn:cannot open notes file\n"},
      {{"--object-file=obj", "src/a.c"}, "obj/a.tlyn:cannot open notes file\n"},
      {{"dir.d/prog"}, "dir.d/prog.tlyn:cannot open notes file\n"},
      {{"src/a.b.c"}, "src/a.b.tlyn:cannot open notes file\n"},
  };
  for (const name_case &c : cases) {
    auto result = dir.run(c.args);
    // Missing notes are reported but do not fail the run.
    EXPECT_EQ(result.status, 0) << c.args.back();
    EXPECT_EQ(result.err, c.expected_err) << c.args.back();
  }
}

TEST(TallyrepCommandLine, ProgressAndSeveralInputs) {
  tally_dir dir;
  auto result = dir.run({"-d", "a.c", "b.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("Processing file 1 out of 2\nProcessing file 2 out of 2\n", 0), 0u) << result.out;
  // Progress goes to standard output and the messages to standard error, and the first missing
  // file does not stop the second input.
  EXPECT_EQ(result.err, "a.tlyn:cannot open notes file\nb.tlyn:cannot open notes file\n");
}

TEST(TallyrepCommandLine, ResponseFile) {
  tally_dir dir;
  // The file's words stand in for the one argument @args, so this equals the -o lib/x.o case
  // above.
  dir.write("args", "-o lib/x.o a.c\n");
  auto result = dir.run({"@args"});
  EXPECT_EQ(result.err, "lib/x.tlyn:cannot open notes file\n");
}

}  // namespace
