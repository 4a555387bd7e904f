// Options of size: styles, radixes, the usage and version texts, and bad
// option arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "size_inputs.h"

namespace {

using sizetest::run_size;
using testsupport::scratch_dir;

// Runs the size program on one small raw file and checks its exit status, standard output and
// standard error for different options. The fixture writes the file and appends its name to the
// arguments, so a test passes options only. This text is the fixed head of the usage, shared by
// the tests for errors and for help. It stops at "supported targets:" because the list that
// follows is not compared.
const std::string usage_text =
    "Usage: size [option(s)] [file(s)]\n"
    " Displays the sizes of sections inside binary files\n"
    " If no input file(s) are specified, a.out is assumed\n"
    " The options are:\n"
    "  -A|-B     --format={sysv|berkeley}  Select output style (default is berkeley)\n"
    "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
    "  -t        --totals                  Display the total sizes (Berkeley only)\n"
    "            --common                  Display total size for *COM* syms\n"
    "            --target=<zobname>        Set the binary file format\n"
    "            @<file>                   Read options from <file>\n"
    "  -h        --help                    Display this information\n"
    "  -v        --version                 Display the program's version\n"
    "\n"
    "size: supported targets:";

// A text shorter than head compares unequal, so it gives false rather than an error.
bool starts_with(const std::string &text, const std::string &head) {
  return text.compare(0, head.size(), head) == 0;
}

// The usage as an error: on standard error, without the bug-report line.
void expect_usage_error(const testsupport::run_result &r, const std::string &message) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message must come first with the usage directly after it; an empty message means that the
  // usage starts the output.
  EXPECT_TRUE(starts_with(r.err, message + usage_text)) << r.err;
  EXPECT_EQ(r.err.find("Report bugs"), std::string::npos);
  EXPECT_EQ(r.err.back(), '\n');
}

// The file holds 16 bytes, which is where the 16, 0x10 and 020 in the expected tables come from.
// Since size() adds the file name last, an option that takes a separate value needs that value in
// the same list.
class SizeOptions : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("x.bin", "0123456789abcdef"); }
  testsupport::run_result size(std::vector<std::string> args) {
    args.push_back("x.bin");
    return run_size(args, dir.path());
  }
  scratch_dir dir;
};

TEST_F(SizeOptions, RawBytesInBothStyles) {
  auto r = size({"--target=binary"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "   text\t   data\t    bss\t    dec\t    hex\tfilename\n"
            "      0\t     16\t      0\t     16\t     10\tx.bin\n");
  EXPECT_EQ(r.err, "");

  const std::string sysv =
      "x.bin  :\n"
      "section   size   addr\n"
      ".data     16      0\n"
      "Total     16\n"
      "\n\n";
  // The style may be given by its first letter in either case, and the last entry shows a later
  // option overriding an earlier one.
  const std::vector<std::vector<std::string>> sysv_options = {
      {"-A"}, {"--format=sysv"}, {"--format=S"}, {"-B", "--format=s"}};
  // The loop takes a copy because the target option is inserted at the front; args[1] is then the
  // first style option, which names the case on failure.
  for (std::vector<std::string> args : sysv_options) {
    args.insert(args.begin(), "--target=binary");
    r = size(args);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_EQ(r.out, sysv) << args[1];
  }
}

// Hex changes the text, data and bss columns while the two totals stay decimal and hex. Octal also
// turns the first total into octal, with the heading "oct" and the value 20.
TEST_F(SizeOptions, RadixChangesTheSectionColumnsOnly) {
  const std::string decimal_line = "      0\t     16\t      0\t     16\t     10\tx.bin\n";
  const std::string hex_line = "    0x0\t   0x10\t    0x0\t     16\t     10\tx.bin\n";
  const std::string octal =
      "   text\t   data\t    bss\t    oct\t    hex\tfilename\n"
      "     00\t    020\t     00\t     20\t     10\tx.bin\n";
  const std::string header = sizetest::berkeley_header();
  // The less obvious cases: "16abc" counts as 16, "010" is read as decimal 10 and not as octal 8,
  // and of -x and -d the later one wins.
  struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{"--radix=16"}, header + hex_line},
      {{"-x"}, header + hex_line},
      {{"--radix=16abc"}, header + hex_line},
      {{"--radix=8"}, octal},
      {{"-o"}, octal},
      {{"--radix=010"}, header + decimal_line},
      {{"-x", "-d"}, header + decimal_line},
      {{"-d", "--radix", "16"}, header + hex_line},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"--target=binary"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = size(args);
    EXPECT_EQ(r.status, 0) << c.options[0];
    EXPECT_EQ(r.out, c.out) << c.options[0];
  }
}

// In this style the total follows the radix too, and zero is printed with its prefix as 0x0.
TEST_F(SizeOptions, SysvColumnsFollowTheRadix) {
  auto r = size({"--target=binary", "-A", "-x"});
  EXPECT_EQ(r.out,
            "x.bin  :\n"
            "section   size   addr\n"
            ".data   0x10    0x0\n"
            "Total   0x10\n"
            "\n\n");
}

TEST_F(SizeOptions, BadArgumentsShowTheUsage) {
  expect_usage_error(size({"--radix=5"}), "size: Invalid radix: 5\n\n");
  expect_usage_error(size({"--radix=x16"}), "size: Invalid radix: x16\n\n");
  // This number is 2^64 + 16. A parser that wrapped at 64 bits would see 16 and accept it, so the
  // overflow itself must be refused.
  expect_usage_error(size({"--radix=18446744073709551632"}),
                     "size: Invalid radix: 18446744073709551632\n\n");
  expect_usage_error(size({"--format=q"}), "size: invalid argument to --format: q\n");
  expect_usage_error(size({"--format=Zed"}), "size: invalid argument to --format: Zed\n");
  // The short forms end with status 1 and print the usage on standard error, unlike --help, which
  // succeeds and prints on standard output.
  for (const char *option : {"-h", "-H"}) expect_usage_error(size({option}), "");
  auto r = size({"-Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(starts_with(r.err, "size: invalid option -- 'Q'\n" + usage_text)) << r.err;
}

TEST_F(SizeOptions, HelpAndVersionEndTheRunAfterTheOptions) {
  auto r = size({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(starts_with(r.out, usage_text)) << r.out;
  // The bug-report line closes the help text; expect_usage_error checks that it is absent from the
  // error form.
  EXPECT_TRUE(r.out.ends_with("\nReport bugs to <bugs@zobtools.invalid>\n")) << r.out;

  for (const char *option : {"-v", "-V", "--version"}) {
    // The version is printed although --help comes first, so --help cannot act as soon as it is
    // met; the remaining options are read before anything is shown.
    r = size({"--help", option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_TRUE(starts_with(r.out, "Wox size ")) << r.out;
  }
}

TEST_F(SizeOptions, OptionsFromAResponseFile) {
  // Two options share one line, so the file's content must be split at spaces. The relative name
  // resolves because the program runs in the scratch folder.
  dir.write("opts", "--target=binary -A\n");
  auto r = size({"@opts"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(starts_with(r.out, "x.bin  :\n")) << r.out;
}

}  // namespace
