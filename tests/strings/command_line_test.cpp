// The strings program as a user runs it: standard input, options, object
// files searched by section or whole, and the failures.  The build tree's
// program is run by its full path with argv[0] set to "strings", so that
// messages start with the bare name and the host's own program is never
// reached.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace std::string_literals;
using testsupport::run_options;
using testsupport::run_result;

// Runs the strings program as a child process and compares its standard output, standard error and
// exit status with fixed text. run_on_input goes through run_strings, which sets argv[0] over
// whatever the caller's options hold, so messages can be matched exactly. The first tests feed
// tables of small inputs and wrong options; the StringsObject tests compile an object in SetUp and
// pass it, or a damaged copy, as an operand. gtest builds a new fixture for each test, so none
// relies on another's files.
run_result run_strings(const std::vector<std::string> &args, run_options options = {}) {
  options.argv0 = "strings";
  return testsupport::run_program("strings", args, options);
}

run_result run_on_input(const std::vector<std::string> &args, const std::string &input) {
  run_options options;
  options.input = input;
  return run_strings(args, options);
}

// A run that must succeed: expected is the whole of standard output, while standard error must
// stay empty and the status 0. input is a std::string because it may hold NUL bytes.
struct stdin_case {
  const char *label;
  std::vector<std::string> args;
  std::string input;
  std::string expected;
};

TEST(StringsCommandLine, StandardInput) {
  // The s suffix keeps the NULs: "A\0B\0C\0D\0"s is 8 bytes, where the bare literal would end
  // after A. Read big-endian, those bytes give 0x4100, 0x4200 and so on, none printable. 0x10 is
  // 16, so the 16-character line is printed and the 15-character one dropped. With -10 after -n 5,
  // the 9-character line is dropped though a minimum of 5 would keep it. The octal 10 is offset 8,
  // after eight unprintable bytes.
  const stdin_case cases[] = {
      {"tab kept, newline ends the run", {}, "ab\tcd\n", "ab\tcd\n"},
      {"no terminator", {}, "abcd", "abcd\n"},
      {"too short", {}, "abc\n", ""},
      {"16-bit little-endian", {"-e", "l"}, "A\0B\0C\0D\0"s, "ABCD\n"},
      {"16-bit big-endian", {"-e", "b"}, "A\0B\0C\0D\0"s, ""},
      {"8-bit keeps 0x80-0xff", {"-e", "S"}, "\x80\xa0\xfe\xff\n", "\x80\xa0\xfe\xff\n"},
      {"7-bit ends runs at 0x80-0xff", {"-e", "s"}, "\x80\xa0\xfe\xff\n", ""},
      {"hexadecimal minimum", {"-n", "0x10"}, "0123456789abcdef\n0123456789abcde\n", "0123456789abcdef\n"},
      {"digit option overrides --bytes", {"-n", "5", "-10"}, "0123456789\n012345678\n", "0123456789\n"},
      {"long options", {"--bytes=3", "--radix=d", "--print-file-name"}, "\x01xyz", "{standard input}:       1 xyz\n"},
      {"octal offsets", {"-o"}, "\x01\x02\x03\x04\x05\x06\x07\x08\tabcd", "     10 \tabcd\n"},
  };
  for (const stdin_case &c : cases) {
    SCOPED_TRACE(c.label);
    run_result r = run_on_input(c.args, c.input);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Standard input redirected from a file is searched from where the file
// stands, its offsets counted from there, as when it is read from a pipe.
TEST(StringsCommandLine, StandardInputFromAFileStartsWhereItStands) {
  testsupport::scratch_dir dir;
  // dd takes SKIPPED and one \x01, 8 bytes, which leaves two more before first, hence offset 2.
  // first and its \x01 end at 8, and 5000 fillers put second at 5008. The literal is split before
  // first because \x01f would be read as one longer escape.
  std::string file = dir.write("in.bin", "SKIPPED\x01\x01\x01" "first\x01" + std::string(5000, '\x01') + "second\n");
  // The braces give dd and strings one shared open file, so the position dd leaves is where
  // strings starts; exec makes the shell's exit status that of strings.
  std::string command = "{ dd bs=8 count=1 of=/dev/null 2>/dev/null; exec '" +
                        testsupport::program("strings") + "' -t d; } < '" + file + "'";
  run_result r = testsupport::run({"/bin/sh", "-c", command});
  EXPECT_EQ(r.out, "      2 first\n   5008 second\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

struct failure_case {
  std::vector<std::string> args;
  std::string err_start;
};

TEST(StringsCommandLine, BadOptionsEndTheRun) {
  const failure_case cases[] = {
      {{"-n", "0"}, "strings: invalid minimum string length 0\n"},
      {{"-n", "0x0"}, "strings: invalid minimum string length 0\n"},
      {{"-n", "5x"}, "strings: invalid integer argument 5x\n"},
      {{"-t", "q"}, "Usage: strings [option(s)] [file(s)]\n"},
      {{"-t", "xx"}, "Usage: strings [option(s)] [file(s)]\n"},
      {{"-e", "q"}, "Usage: strings [option(s)] [file(s)]\n"},
      {{"-e", "ll"}, "Usage: strings [option(s)] [file(s)]\n"},
      {{"--no-such-option"}, ""},
      {{"-", "-"}, "Usage: strings [option(s)] [file(s)]\n"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // The input holds a printable run, so empty output shows that the run ended before printing
    // any string.
    run_result r = run_on_input(c.args, "abcdef\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
    // An empty err_start matches any message, so for that row the usage text is looked for
    // anywhere in it.
    if (c.err_start.empty()) EXPECT_NE(r.err.find("Usage: strings"), std::string::npos);
  }
}

TEST(StringsCommandLine, HelpGoesToStandardOutput) {
  run_result r = run_strings({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 96),
            "Usage: strings [option(s)] [file(s)]\n"
            " Display printable strings in [file(s)] (stdin by default)\n");
  EXPECT_NE(r.out.find("\n  -e --encoding={s,S,b,l,B,L} Select character size and endianness:\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("strings: supported targets:"), std::string::npos);
  EXPECT_NE(r.out.find("Report bugs to "), std::string::npos);
  run_result usage = run_strings({"-", "-"});
  EXPECT_EQ(usage.err.find("Report bugs to "), std::string::npos);
}

// An i386 object with a string in loaded data and one in a section that is
// neither allocated nor loaded.
class StringsObject : public ::testing::Test {
 protected:
  void SetUp() override {
    object = testsupport::compile(dir, testsupport::target::elf_i386, "o.s",
                                  ".data\n.asciz \"DATASTRING\"\n"
                                  ".section .nax,\"\"\n.asciz \"NONALLOCSTR\"\n");
    ASSERT_FALSE(object.empty());
    bytes = testsupport::read_file(object);
  }

  // A copy of the object whose .data claims more bytes than the file has.
  std::string with_oversized_data() {
    auto u16 = [&](std::size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; };
    std::string damaged = bytes;
    uint32_t shoff = u32(32);
    unsigned shentsize = u16(46), shnum = u16(48), shstrndx = u16(50);
    // Section names are offsets into the section numbered shstrndx; 16 is where a 32-bit section
    // header keeps its section's file offset.
    uint32_t names = u32(shoff + shstrndx * shentsize + 16);
    for (unsigned i = 0; i < shnum; i++) {
      std::size_t header = shoff + i * shentsize;
      if (std::strcmp(bytes.c_str() + names + u32(header), ".data") != 0) continue;
      // The section's size field, at 20 in its header, becomes the file's length plus 100, so the
      // section runs past the end wherever it starts.
      uint32_t size = static_cast<uint32_t>(bytes.size() + 100);
      for (int k = 0; k < 4; k++) damaged[header + 20 + k] = static_cast<char>(size >> (8 * k));
    }
    return dir.write("damaged.o", damaged);
  }

  testsupport::scratch_dir dir;
  std::string object;
  std::string bytes;
};

TEST_F(StringsObject, LoadedDataOnlyUnlessAskedForAll) {
  run_result r = run_strings({object});
  EXPECT_EQ(r.out, "DATASTRING\n");
  EXPECT_EQ(r.status, 0);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-a", object},
                                              std::vector<std::string>{"-", object}}) {
    run_result all = run_strings(args);
    // A search of the whole file may print other text too, such as section names, so only the
    // presence of both strings is checked.
    EXPECT_NE(all.out.find("DATASTRING\n"), std::string::npos);
    EXPECT_NE(all.out.find("NONALLOCSTR\n"), std::string::npos);
  }
  // "-" counts for the files after it only.
  run_result after = run_strings({object, "-", object});
  EXPECT_EQ(after.out.substr(0, 11), "DATASTRING\n");
  EXPECT_NE(after.out.find("NONALLOCSTR\n"), std::string::npos);
}

// getopt moves the operands before the options once it is done; the digit
// option's text is the one it saw.
TEST_F(StringsObject, DigitOptionAfterTheOperand) {
  // DATASTRING has 10 letters, so a minimum of 10 keeps it and 11 leaves nothing to print, which
  // is still a success.
  EXPECT_EQ(run_strings({object, "-10"}).out, "DATASTRING\n");
  run_result longer = run_strings({object, "-11"});
  EXPECT_EQ(longer.out, "");
  EXPECT_EQ(longer.err, "");
  EXPECT_EQ(longer.status, 0);
}

TEST_F(StringsObject, OffsetsAreFileOffsets) {
  char expected[64];
  // The string is the first thing in .data, so an offset counted from the section would print 0;
  // the expected one is found in the object's own bytes.
  std::snprintf(expected, sizeof expected, "%7lx DATASTRING\n", static_cast<long>(bytes.find("DATASTRING")));
  EXPECT_EQ(run_strings({"-t", "x", object}).out, expected);
  std::snprintf(expected, sizeof expected, "%s: %7ld DATASTRING\n", object.c_str(),
                static_cast<long>(bytes.find("DATASTRING")));
  EXPECT_EQ(run_strings({"-f", "-t", "d", object}).out, expected);
}

TEST_F(StringsObject, NoQualifyingSectionSearchesTheWholeFile) {
  std::string nax_only = testsupport::compile(dir, testsupport::target::elf_i386, "nax.s",
                                              ".section .nax,\"\"\n.asciz \"NONALLOCSTR\"\n");
  ASSERT_FALSE(nax_only.empty());
  EXPECT_NE(run_strings({nax_only}).out.find("NONALLOCSTR\n"), std::string::npos);
  // A .data that runs past the end of the file does not qualify either: the whole file is searched
  // instead, without failing the run.
  run_result damaged = run_strings({with_oversized_data()});
  EXPECT_EQ(damaged.status, 0);
  EXPECT_NE(damaged.out.find("DATASTRING\n"), std::string::npos);
  EXPECT_NE(damaged.out.find("NONALLOCSTR\n"), std::string::npos);
}

TEST_F(StringsObject, MissingFileDoesNotStopTheOthers) {
  run_options in_dir;
  in_dir.cwd = dir.path();
  run_result r = run_strings({"missing", object}, in_dir);
  EXPECT_EQ(r.err, "strings: 'missing': No such file\n");
  EXPECT_EQ(r.out, "DATASTRING\n");
  EXPECT_EQ(r.status, 1);
}

// A read that fails is reported, not taken for the end of the file.
TEST_F(StringsObject, UnreadableOperandFails) {
  // On Linux a folder can be opened for reading and fails only at the read. The object after it
  // must still be searched.
  run_result r = run_strings({"-a", dir.path(), object});
  EXPECT_EQ(r.err, "strings: " + dir.path() + ": Is a directory\n");
  EXPECT_NE(r.out.find("DATASTRING\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
