// The -f, -h, -t, -T, -r, -R and -s listings on the simple formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel_inputs.h"
#include "support/test_support.h"

namespace {

using namespace ostrel_inputs;
using testsupport::run_program;
using testsupport::scratch_dir;

const std::string prog = testsupport::program("ostrel");

// Shared by both forms of the section table: with -w "  Flags" is added to it, otherwise the flags
// take a line of their own below each section.
const std::string wide_heading =
    "Idx Name          Size      VMA               LMA               File off  Algn";

// Everything after the "file format" line and its blank line.
std::string body(const std::string &out, const std::string &file, const std::string &format) {
  // The check does not stop the test, as a fatal assertion cannot be used in a function that
  // returns a value. The size test on the return therefore has to keep substr from throwing on
  // short output.
  std::string head = "\n" + file + ":     file format " + format + "\n\n";
  EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
  return out.size() >= head.size() ? out.substr(head.size()) : "";
}

// Twenty bytes at 0x1000, in two records.
std::string twenty_bytes() {
  // The bytes run from 'A' (0x41) to 'T' (0x54). The second and third are replaced by unprintable
  // values, which the text column must show as dots. The records touch, 0x1000 to 0x100f and
  // 0x1010 to 0x1013, so they form a single section.
  std::vector<uint8_t> bytes = counting_bytes(20, 0x41);
  bytes[1] = 0x00;
  bytes[2] = 0x7f;
  return srec_file({srec_data(0x1000, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16)),
                    srec_data(0x1010, std::vector<uint8_t>(bytes.begin() + 16, bytes.end()))},
                   0x1004);
}

// Both the hex and the text column of the short last line are padded to full width, so the
// trailing spaces matter.
const std::string twenty_dump =
    "Contents of section .sec1:\n"
    " 1000 41007f44 45464748 494a4b4c 4d4e4f50  A..DEFGHIJKLMNOP\n"
    " 1010 51525354                             QRST            \n";

TEST(OstrelListings, FileHeaderShowsArchitectureFlagsAndStart) {
  scratch_dir dir;
  std::string file = dir.write("t.srec", twenty_bytes());
  auto r = run_program("ostrel", {"-f", file});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no flags set, the line where their names would stand is still printed, empty.
  EXPECT_EQ(r.out, "\n" + file + ":     file format srec\n" +
                       "architecture: UNKNOWN!, flags 0x00000000:\n\nstart address 0x00001004\n\n");

  std::string symbols = dir.write("t.sym", symbolsrec_file({{"main", 0x1000}}, {}));
  r = run_program("ostrel", {"-f", symbols});
  EXPECT_EQ(r.out, "\n" + symbols + ":     file format symbolsrec\n" +
                       "architecture: UNKNOWN!, flags 0x00000010:\nHAS_SYMS\nstart address 0x00000000\n\n");
}

// A hex section's file position is where its first record starts: the
// second run here follows a 20-byte record and a 16-byte address record.
TEST(OstrelListings, SectionTableNarrowAndWide) {
  scratch_dir dir;
  // The runs do not touch, so each becomes a section. The second address is above 0xffff, which
  // makes ihex_data() put an address record in front of it.
  std::string file = dir.write(
      "two.hex", ihex_file({ihex_data(0x1000, counting_bytes(4)), ihex_data(0x23450, counting_bytes(3))}));
  auto r = run_program("ostrel", {"-h", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "ihex"),
            "Sections:\n" + wide_heading + "\n"
            "  0 .sec1         00000004  00001000  00001000  00000000  2**0\n"
            "                  CONTENTS, ALLOC, LOAD\n"
            "  1 .sec2         00000003  00023450  00023450  00000024  2**0\n"
            "                  CONTENTS, ALLOC, LOAD\n");

  // The remaining row keeps index 1: the number is the section's place in the file, not in the
  // filtered list.
  r = run_program("ostrel", {"-h", "-w", "-j", ".sec2", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "ihex"),
            "Sections:\n" + wide_heading + "  Flags\n"
            "  1 .sec2         00000003  00023450  00023450  00000024  2**0  CONTENTS, ALLOC, LOAD\n");
}

// The adjustment turns 0x1000 into 0x1020 in the VMA column, while the LMA column stays at 0x1000.
TEST(OstrelListings, AdjustVmaMovesAddressesButNotLoadAddressesWithoutRelocations) {
  scratch_dir dir;
  std::string file = dir.write("one.hex", ihex_file({ihex_data(0x1000, counting_bytes(4))}));
  auto r = run_program("ostrel", {"-h", "-w", "--adjust-vma=0x20", file});
  EXPECT_EQ(body(r.out, file, "ihex"),
            "Sections:\n" + wide_heading + "  Flags\n"
            "  0 .sec1         00000004  00001020  00001000  00000000  2**0  CONTENTS, ALLOC, LOAD\n");
}

TEST(OstrelListings, ContentsSixteenOctetsALineWithPaddedTail) {
  scratch_dir dir;
  std::string file = dir.write("t.srec", twenty_bytes());
  auto r = run_program("ostrel", {"-s", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "srec"), twenty_dump);
}

// Range options for one run and the dump expected from the same twenty bytes.
struct range_case {
  std::vector<std::string> args;
  std::string dump;
};

TEST(OstrelListings, ContentsHonourTheAddressRange) {
  scratch_dir dir;
  std::string file = dir.write("t.srec", twenty_bytes());
  // The section covers 0x1000 to 0x1013. A line starts at the first address asked for and not at a
  // multiple of 16, so 0x1008 gives one line of twelve bytes. The stop address is exclusive:
  // 0x1002 leaves two bytes. Where nothing falls in the range, as with a start of 0x1014, the
  // section heading is dropped as well.
  const std::vector<range_case> cases = {
      {{"--start-address=0x1008", "--stop-address=0x2000"},
       "Contents of section .sec1:\n"
       " 1008 494a4b4c 4d4e4f50 51525354           IJKLMNOPQRST    \n"},
      {{"--start-address=0x100", "--stop-address=0x1002"},
       "Contents of section .sec1:\n"
       " 1000 4100                                 A.              \n"},
      {{"--stop-address=0xfff"}, ""},
      {{"--start-address=0x1014"}, ""},
      {{"--start-address=0x2000"}, ""},
  };
  for (const range_case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-s");
    args.push_back(file);
    auto r = run_program("ostrel", args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The first option is added to the failure text to tell which case broke, so each case needs
    // at least one.
    EXPECT_EQ(body(r.out, file, "srec"), c.dump) << c.args[0];
  }
}

// Addresses here take eight digits, where the small ones in the neighbouring tests are padded to
// four.
TEST(OstrelListings, ContentsAddressWidthFollowsTheLargestAddress) {
  scratch_dir dir;
  std::string file = dir.write("high.hex", ihex_file({ihex_data(0x12345ff8, counting_bytes(10, 0x30))}));
  auto r = run_program("ostrel", {"-s", file});
  EXPECT_EQ(body(r.out, file, "ihex"),
            "Contents of section .sec1:\n"
            " 12345ff8 30313233 34353637 3839               0123456789      \n");
}

TEST(OstrelListings, ContentsWithFileOffsetsAndSelection) {
  scratch_dir dir;
  // The first record is 16 characters long with its newline, so the second section's data starts
  // at file offset 0x10, the value -F must show.
  std::string file = dir.write(
      "two.hex", ihex_file({ihex_data(0x10, counting_bytes(2)), ihex_data(0x40, counting_bytes(2, 0x61))}));
  auto r = run_program("ostrel", {"-s", "-j", ".sec2", "-F", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "ihex"),
            "Contents of section .sec2:  (Starting at file offset: 0x10)\n"
            " 0040 6162                                 ab              \n");
}

// The symbols belong to no section and are listed under *ABS*. With -C only the mangled name
// changes, from _Z3fooi to foo(int); main stays as it is.
TEST(OstrelListings, SymbolTableFromTheTargetPrinter) {
  scratch_dir dir;
  std::string file = dir.write(
      "t.sym", symbolsrec_file({{"main", 0x1000}, {"_Z3fooi", 0x1004}},
                               {srec_data(0x1000, counting_bytes(8))}));
  auto r = run_program("ostrel", {"-t", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "symbolsrec"),
            "SYMBOL TABLE:\n"
            "00001000 g       *ABS* main\n"
            "00001004 g       *ABS* _Z3fooi\n"
            "\n\n");

  r = run_program("ostrel", {"-t", "-C", file});
  EXPECT_EQ(body(r.out, file, "symbolsrec"),
            "SYMBOL TABLE:\n"
            "00001000 g       *ABS* main\n"
            "00001004 g       *ABS* foo(int)\n"
            "\n\n");

  // Symbols of sections not named by -j are left out.
  r = run_program("ostrel", {"-t", "-j", ".sec1", file});
  // .sec1 does exist in this file, but both symbols are absolute, so only the heading and the
  // closing blank lines remain.
  EXPECT_EQ(body(r.out, file, "symbolsrec"), "SYMBOL TABLE:\n\n\n");
}

// With no section that has relocations, -r adds neither a heading nor a blank line to the output
// of -t.
TEST(OstrelListings, NoSymbolsAndNoRelocatableSections) {
  scratch_dir dir;
  std::string file = dir.write("t.srec", twenty_bytes());
  auto r = run_program("ostrel", {"-t", "-r", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "srec"), "SYMBOL TABLE:\nno symbols\n\n\n");
}

// The two dynamic listings fail differently. A symbol table that cannot be read gives a message
// and status 1, yet its heading and "no symbols" are still printed; for relocations the program
// stops.
TEST(OstrelListings, DynamicListingsOnAFileWithoutThem) {
  scratch_dir dir;
  std::string file = dir.write("t.srec", twenty_bytes());
  auto r = run_program("ostrel", {"-T", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + file + ": not a dynamic object\n");
  EXPECT_EQ(body(r.out, file, "srec"), "DYNAMIC SYMBOL TABLE:\nno symbols\n\n\n");

  // The relocation table cannot be read: that ends the run.
  r = run_program("ostrel", {"-R", "-s", file, file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + file + ": not a dynamic object\n" + prog + ": " + file +
                       ": Invalid operation\n");
  EXPECT_EQ(body(r.out, file, "srec"), "");
}

// The file name comes twice, in the format line and again on a line of its own. The section's file
// offset 0x2a is 42: 25 characters of symbol block and a 17-character S0 record precede the data
// record.
TEST(OstrelListings, AllHeadersInTheirOrder) {
  scratch_dir dir;
  std::string file =
      dir.write("t.sym", symbolsrec_file({{"main", 0x1000}}, {srec_data(0x1000, counting_bytes(2))}));
  auto r = run_program("ostrel", {"-x", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + file + ":     file format symbolsrec\n" + file +
                       "\n"
                       "architecture: UNKNOWN!, flags 0x00000010:\nHAS_SYMS\n"
                       "start address 0x00000000\n\n"
                       "Sections:\n" +
                       wide_heading +
                       "\n"
                       "  0 .sec1         00000002  00001000  00001000  0000002a  2**0\n"
                       "                  CONTENTS, ALLOC, LOAD\n"
                       "SYMBOL TABLE:\n00001000 g       *ABS* main\n\n\n");
}

}  // namespace
