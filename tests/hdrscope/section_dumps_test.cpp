// -x, -R and -p: hex and string dumps of clang objects and byte-built
// sections, and the messages for requests the object cannot meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_inputs.h"
#include "elf_writer.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::compile_source;
using hdrscope_test::elf_spec;
using hdrscope_test::write_test_input;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// The search resumes one character past each hit, so overlapping matches would be counted as well.
std::size_t count_of(const std::string &out, const std::string &text) {
  std::size_t n = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
  return n;
}

// Eight one-byte instructions before foo, so the relocated field reads 8.
const char relocated_byte_source[] =
    ".text\nnop\nnop\nnop\nnop\nnop\nnop\nnop\nnop\nfoo: ret\n.section .debug_info\n.long foo\n";

// The note stands between the heading and the first dump line, and only when bytes are shown as
// stored: -x expects it, -R on the same section does not. The string dump words its note
// differently, as StringDumps spells out.
const char note_line[] =
    " NOTE: This section has relocations against it, but these have NOT been applied to this dump.\n";

// On x86-64 the addend of `.long foo` is kept in the relocation entry, so the stored field is four
// zero bytes. Applying the relocation writes foo's offset, 8, in little-endian order, which gives
// 08000000. Neither byte value is printable, so the text column holds dots in both dumps.
TEST(SectionDumps, HexDumpShowsStoredAndRelocatedBytes) {
  scratch_dir dir;
  std::string object = compile_source(dir, "x86_64-linux", "r.s", relocated_byte_source);
  run_result plain = run_program("hdrscope", {"-x", ".debug_info", object});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, std::string("\nHex dump of section '.debug_info':\n") + note_line +
                           "  0x00000000 00000000                            ....\n\n");
  run_result relocated = run_program("hdrscope", {"-R", ".debug_info", object});
  EXPECT_EQ(relocated.status, 0) << relocated.err;
  EXPECT_EQ(relocated.out, "\nHex dump of section '.debug_info':\n"
                           "  0x00000000 08000000                            ....\n\n");
}

// Twenty bytes at 0x1000: a full line, then four bytes with blank columns.
TEST(SectionDumps, HexLinesStartAtTheSectionAddress) {
  scratch_dir dir;
  elf_spec spec;
  spec.sections.push_back({.name = ".alpha", .addr = 0x1000, .data = "ABCDEFGHIJKLMNOPQRST"});
  std::string path = write_test_input(dir, "hex_lines.o", build_elf(spec));
  // A number picks the section by index. The null section holds index 0, so the first section
  // pushed is 1.
  run_result r = run_program("hdrscope", {"-x", "1", path});
  EXPECT_EQ(r.out, "\nHex dump of section '.alpha':\n"
                   "  0x00001000 41424344 45464748 494a4b4c 4d4e4f50 ABCDEFGHIJKLMNOP\n"
                   "  0x00001010 51525354                            QRST\n\n");
}

TEST(SectionDumps, StringDumps) {
  scratch_dir dir;
  // The use of the global z leaves a relocation in .text, and the note expected for that section
  // below depends on it.
  std::string object = compile_source(dir, "x86_64-linux", "c.c", "int z;\nint f(int x) { return x + z; }\n");
  run_result comment = run_program("hdrscope", {"-p", ".comment", object});
  EXPECT_TRUE(has(comment.out, "\nString dump of section '.comment':\n  [     1]  ")) << comment.out;
  EXPECT_TRUE(has(comment.out, "clang version")) << comment.out;
  EXPECT_FALSE(has(comment.out, "Note:")) << comment.out;

  run_result text = run_program("hdrscope", {"-p", ".text", object});
  EXPECT_TRUE(has(text.out, "\nString dump of section '.text':\n  Note: This section has relocations against it, but "
                            "these have NOT been applied to this dump.\n"))
      << text.out;

  elf_spec spec;
  // The explicit length keeps the bytes after the first zero, which a plain literal would lose.
  // Byte 0 is \1, abc starts at 1, the zero is at 4, \2 at 5 and de starts at 6, so the dump lists
  // offsets 1 and 6 and skips the control bytes.
  spec.sections.push_back({.name = ".strs", .data = std::string("\1abc\0\2de\0", 9)});
  spec.sections.push_back({.name = ".none", .data = std::string("\1\2\3\0", 4)});
  std::string path = write_test_input(dir, "strings.o", build_elf(spec));
  run_result r = run_program("hdrscope", {"-p", ".strs", "-p", ".none", path});
  // A list of strings is closed by a blank line, while the "No strings found" line is not.
  EXPECT_EQ(r.out, "\nString dump of section '.strs':\n  [     1]  abc\n  [     6]  de\n\n"
                   "\nString dump of section '.none':\n  No strings found in this section.\n");
}

TEST(SectionDumps, RequestsTheObjectCannotMeet) {
  scratch_dir dir;
  elf_spec spec;
  spec.sections.push_back({.name = ".text", .data = "AAAA"});
  spec.sections.push_back({.name = ".text", .data = "BBBB"});
  // Type 8 is NOBITS: the section has a size but no bytes in the file, so there is nothing for -p
  // to show.
  spec.sections.push_back({.name = ".bss", .type = 8, .data = std::string(16, '\0')});
  // Null section, three sections and the name table: 5.
  std::string path = write_test_input(dir, "requests.o", build_elf(spec));
  // Valid indexes run from 0 to 4, which makes 5 the first one past the end. Requests that cannot
  // be met only warn, so the status stays 0.
  run_result r = run_program("hdrscope", {"-x", ".text", "-x", ".nothere", "-x", "99", "-x", "5", "-p", ".bss", path});
  EXPECT_EQ(r.status, 0);
  // A single -x with a name dumps each section of that name, hence two headings for one request.
  EXPECT_EQ(count_of(r.out, "\nHex dump of section '.text':\n"), 2u) << r.out;
  EXPECT_TRUE(has(r.out, "AAAA")) << r.out;
  EXPECT_TRUE(has(r.out, "BBBB")) << r.out;
  EXPECT_TRUE(has(r.out, "\nSection '.bss' has no data to dump.\n")) << r.out;
  for (const char *line : {"Warning: Section '.nothere' was not dumped because it does not exist!\n",
                           "Warning: Section 5 was not dumped because it does not exist!\n",
                           "Warning: Section 99 was not dumped because it does not exist!\n"})
    EXPECT_TRUE(has(r.err, line)) << line << r.err;
  EXPECT_FALSE(has(r.err, "Section 4 ")) << r.err;
}

}  // namespace
