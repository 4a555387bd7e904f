// Options that end the run, the usage and version texts, the default file
// and the exit status as a count of failed files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/symtell/symtell_inputs.h"

namespace {

using namespace symtell_inputs;

// Expected diagnostics and usage lines are built on this string, so the comparisons assume the
// tool names itself exactly as testsupport::program returns it.
std::string prog() { return testsupport::program("symtell"); }

TEST(SymtellCommandLine, FatalOptionErrors) {
  // The message holds only what follows the program name; the loop puts prog() in front before
  // comparing.
  struct fatal_case {
    std::vector<std::string> args;
    std::string message;
  };
  const fatal_case cases[] = {
      {{"-t", "z", "t.o"}, ": z: invalid radix\n"},
      {{"--radix=zulu", "t.o"}, ": zulu: invalid radix\n"},
      {{"-X", "64", "t.o"}, ": Only -X 32_64 is supported\n"},
      {{"--demangle=bogus", "t.o"}, ": unknown demangling style `bogus'\n"},
      {{"--plugin", "p", "t.o"}, ": sorry - this program has been built without plugin support\n\n"},
      {{"-f", "x", "t.o"}, ": x: invalid output format\n"},
  };
  // A file that cannot be opened also gives status 1, so the status alone would not show that the
  // option was refused. The exact stderr text does that, and the empty stdout shows that the run
  // ended before the existing t.o was listed.
  for (const fatal_case &c : cases) {
    auto r = symtell(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, prog() + c.message);
  }
}

TEST(SymtellCommandLine, IgnoredOptions) {
  std::string plain = symtell({"t.o"}).out;
  // 32_64 is the one value of -X that the fatal cases above do not refuse. Comparing with the
  // plain listing shows that neither option changes the output.
  EXPECT_EQ(symtell({"-e", "-X", "32_64", "t.o"}).out, plain);
}

TEST(SymtellCommandLine, UnknownOptionPrintsUsageOnStderr) {
  auto r = symtell({"--bogus", "t.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The usage line is searched for anywhere in stderr, so a complaint about the option may come
  // before it.
  EXPECT_NE(r.err.find("Usage: " + prog() + " [option(s)] [file(s)]\n"), std::string::npos);
  // The line about reporting bugs belongs to requested help alone; HelpOnStdout expects it as the
  // last line there.
  EXPECT_EQ(r.err.find("Report bugs to"), std::string::npos);
  EXPECT_EQ(symtell({"-t"}).status, 1);  // missing argument
}

TEST(SymtellCommandLine, HelpOnStdout) {
  for (const char *option : {"--help", "-h", "-H"}) {
    auto r = symtell({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    // This has to be an ASSERT: the checks below index up to lines[38], and a shorter text would
    // make them read past the end of the vector. lines_of adds no entry for the final newline, but
    // the blank line at index 36 counts.
    ASSERT_EQ(lines.size(), 39u) << r.out;
    EXPECT_EQ(lines[0], "Usage: " + prog() + " [option(s)] [file(s)]");
    EXPECT_EQ(lines[1], " List symbols in [file(s)] (a.out by default).");
    EXPECT_EQ(lines[2], " The options are:");
    EXPECT_EQ(lines[3], "  -a, --debug-syms       Display debugger-only symbols");
    EXPECT_EQ(lines[8], "                          `wox', `lucid', `arm', `hp', `edg', `wox-v3', `java'");
    EXPECT_EQ(lines[15], "                           `sysv' or `posix'.  The default is `bsd'");
    EXPECT_EQ(lines[35], "  -V, --version          Display this program's version number");
    EXPECT_EQ(lines[36], "");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The rest
    // of the target list is left open.
    EXPECT_EQ(lines[37].rfind(prog() + ": supported targets: pe-i386 ", 0), 0u) << lines[37];
    EXPECT_EQ(lines[38].rfind("Report bugs to ", 0), 0u);
  }
}

TEST(SymtellCommandLine, Version) {
  for (const char *option : {"-V", "--version"}) {
    auto r = symtell({option, "t.o"});
    EXPECT_EQ(r.status, 0);
    // Only the beginning is compared, so a new version number does not break the test.
    EXPECT_EQ(r.out.rfind("Wox symtell ", 0), 0u) << r.out;
  }
}

TEST(SymtellCommandLine, SizeSortWithUndefinedOnlyReadsNothing) {
  // missing.o serves as a probe: opening it would add an error message and raise the status.
  // Status 0 with exactly the two warning lines shows that no file was tried.
  auto r = symtell({"--size-sort", "-u", "t.o", "missing.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prog() + ": Using the --size-sort and --undefined-only options together\n" +
                       prog() + ": will produce no output, since undefined symbols have no size.\n");
}

TEST(SymtellCommandLine, DefaultFileIsAOut) {
  // With no arguments the tool looks for a.out in the shared input directory, so none of the
  // inputs may ever be given that name.
  auto missing = symtell({});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, prog() + ": 'a.out': No such file\n");

  testsupport::scratch_dir dir;
  std::string object = testsupport::read_file(inputs().elf_object);
  dir.write("a.out", object);
  testsupport::run_options options;
  // symtell() always runs in the shared input directory, so this run sets its own working
  // directory and repeats the locale setting that symtell() would have made.
  options.env["LC_ALL"] = "C";
  options.cwd = dir.path();
  auto present = testsupport::run_program("symtell", {}, options);
  EXPECT_EQ(present.status, 0) << present.err;
  // The listing of a single file carries no file name, which is why the same object gives
  // identical text as a.out and as t.o.
  EXPECT_EQ(present.out, symtell({"t.o"}).out);
}

TEST(SymtellCommandLine, ExitStatusCountsFailedFiles) {
  // The good file stands between bad ones, so the run must go on after a failure. Three of the
  // four names fail, hence status 3, and t.o still gets its heading because several files were
  // named.
  auto r = symtell({"m1.o", "t.o", "m2.o", "m3.o"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, prog() + ": 'm1.o': No such file\n" + prog() + ": 'm2.o': No such file\n" +
                       prog() + ": 'm3.o': No such file\n");
  EXPECT_NE(r.out.find("\nt.o:\n"), std::string::npos);
}

TEST(SymtellCommandLine, ExitStatusStopsAt255) {
  // 256 failures must not wrap round to a status of 0.
  std::vector<std::string> args(256, "missing.o");
  auto r = symtell(args);
  // An exit status keeps only its low eight bits, so a plain count of 256 would arrive as 256 -
  // 256 = 0. The count has to stop at 255.
  EXPECT_EQ(r.status, 255);
}

TEST(SymtellCommandLine, EmptyFileFailsSilently) {
  testsupport::scratch_dir dir;
  std::string empty = dir.write("empty.o", "");
  auto r = symtell({empty});
  // The exit status is the only sign of this failure, unlike the unrecognised text file below,
  // which also gets a message.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(SymtellCommandLine, UnrecognisedFile) {
  testsupport::scratch_dir dir;
  std::string text = dir.write("notes.txt", "just some words\n");
  auto r = symtell({text});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog() + ": " + text + ": File format not recognized\n");
}

TEST(SymtellCommandLine, SRecordFileHasNoSymbols) {
  // Having no symbols is a remark on stderr and not a failure, so the status stays 0. The file
  // comes from write_srec, which stores one data section and adds no symbols.
  auto r = symtell({"d.srec"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prog() + ": d.srec: no symbols\n");
}

TEST(SymtellCommandLine, ResponseFileAndStats) {
  testsupport::scratch_dir dir;
  // The options in the file change the order of the listing, so a response file that was ignored
  // would give different output from the direct -n -r run.
  std::string options = dir.write("options", "-n -r\n");
  auto expanded = symtell({"@" + options, "t.o"});
  EXPECT_EQ(expanded.out, symtell({"-n", "-r", "t.o"}).out) << expanded.err;
  auto stats = symtell({"--stats", "t.o"});
  EXPECT_EQ(stats.status, 0);
  // The figure after the prefix varies from run to run and is not compared.
  EXPECT_EQ(stats.err.rfind(prog() + ": data size ", 0), 0u) << stats.err;
}

}  // namespace
