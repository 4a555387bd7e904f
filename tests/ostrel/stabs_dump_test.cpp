// -G on stab sections assembled from data directives, ELF and COFF, and the
// -W/-g steps on files without byte order.
#include <gtest/gtest.h>

#include <string>

#include "ostrel_inputs.h"
#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;
using testsupport::target;

// A header entry whose value (the string block size) is 9, then an SO entry
// at string 1; .stab.1 continues from the base .stab reached.
const char stabs_source[] = R"(
  .section .stab,"%s"
  .long 0
  .byte 0, 0
  .short 1
  .long 9
  .long 1
  .byte 100, 0
  .short 0
  .long 0x10
  .section .stab.1,"%s"
  .long 0
  .byte 0, 0
  .short 1
  .long 5
  .long 1
  .byte 36, 0
  .short 3
  .long 0x20
  .section .stabstr,"%s"
  .byte 0
  .asciz "a.c"
  .asciz "sub"
  .byte 0
  .asciz "fun"
)";

// Fills the three section flags of the template, the same text for each, and assembles the result.
// Each flag string replaces a two-character %s, so the 32 spare bytes allow flags of up to twelve
// characters; snprintf would cut off the end of a longer text.
std::string stabs_object(const scratch_dir &dir, target tgt, const std::string &flags) {
  char text[sizeof stabs_source + 32];
  std::snprintf(text, sizeof text, stabs_source, flags.c_str(), flags.c_str(), flags.c_str());
  return testsupport::compile(dir, tgt, "s.s", text);
}

TEST(StabsDump, EntriesAndStringsInElfAndCoff) {
  scratch_dir dir;
  struct format_case {
    target tgt;
    std::string flags;
  };
  // The assembler takes other flag letters for COFF: d marks a data section and r a read-only one.
  // The ELF sections get no flags.
  for (const format_case &c : {format_case{target::elf_i386, ""}, format_case{target::mingw_i386, "dr"}}) {
    std::string object = stabs_object(dir, c.tgt, c.flags);
    auto result = run_program("ostrel", {"-G", object});
    EXPECT_EQ(result.status, 0);
    const std::string &out = result.out;
    EXPECT_NE(out.find("Contents of .stab section:\n\nSymnum n_type n_othr n_desc n_value  n_strx String\n"),
              std::string::npos)
        << out;
    // Numbering starts at -1, so the header entry does not count and the first real entry is 0.
    // The 9 is the header's value field, the size of the first string block.
    EXPECT_NE(out.find("\n-1     HdrSym 0      1      00000009 0     \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n0      SO     0      0      00000010 1      a.c\n"), std::string::npos) << out;
    // .stab.1's strings start where .stab's header moved the base: 9.
    EXPECT_NE(out.find("Contents of .stab.1 section:"), std::string::npos) << out;
    // String index 1 is relative to the base: 9 + 1 = 10, where "fun" starts in .stabstr. Had the
    // base stayed 0, the same index would give "a.c".
    EXPECT_NE(out.find("\n0      FUN    0      3      00000020 1      fun\n"), std::string::npos) << out;
  }
}

TEST(StabsDump, MissingStringsTruncatedEntriesAndUnterminatedStrings) {
  scratch_dir dir;
  std::string lonely = testsupport::compile(dir, target::elf_i386, "l.s",
                                            ".section .stab,\"\"\n.long 1\n.byte 100,0\n.short 0\n.long 0\n");
  auto result = run_program("ostrel", {"-G", lonely});
  EXPECT_NE(result.out.find("No .stabstr section present\n\n"), std::string::npos) << result.out;
  // Without strings the entries are not listed at all, not even with an empty string column.
  EXPECT_EQ(result.out.find("Contents of .stab section"), std::string::npos);

  // Seventeen bytes: one entry and a partial one; its last string has no NUL.
  std::string cut = testsupport::compile(dir, target::elf_i386, "c.s",
                                         ".section .stab,\"\"\n.long 1\n.byte 100,0\n.short 0\n.long 0\n"
                                         ".byte 1,2,3,4,5\n.section .stabstr,\"\"\n.byte 0\n.ascii \"abc\"\n");
  result = run_program("ostrel", {"-G", cut});
  EXPECT_EQ(result.status, 0);
  // An entry takes 12 bytes, so the 17 bytes give one entry and the 5 left over are dropped. The
  // number -1 goes to the first entry whatever its type, here an SO. The string has to end at the
  // section's last byte, since no NUL stops it.
  EXPECT_NE(result.out.find("\n-1     SO     0      0      00000000 1      abc\n\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("\n0      "), std::string::npos) << result.out;

  std::string plain = testsupport::compile(dir, target::elf_i386, "p.c", "int x;\n");
  result = run_program("ostrel", {"-G", plain});
  // An object without stab sections prints neither a table nor the message about missing strings.
  EXPECT_EQ(result.out.find("section"), std::string::npos) << result.out;
}

TEST(DwarfStep, FilesWithoutByteOrderExitAsTheHeaderDisplayDoes) {
  scratch_dir dir;
  std::string path = dir.write("d.srec", ostrel_inputs::srec_file({ostrel_inputs::srec_data(0, {1, 2, 3})}));
  // The expected status comes from a real -h run on the same file, so the test ties the two
  // displays together without fixing a number.
  auto headers = run_program("ostrel", {"-h", path});
  for (const char *option : {"-W", "-g"}) {
    auto result = run_program("ostrel", {option, path});
    EXPECT_EQ(result.status, headers.status) << option << result.err;
    EXPECT_EQ(result.err, "") << option;
  }
}

TEST(DwarfStep, UnknownLettersWarnAndTheRunGoesOn) {
  scratch_dir dir;
  testsupport::run_options as_ostrel;
  as_ostrel.argv0 = "ostrel";
  testsupport::run_options as_hdrscope;
  as_hdrscope.argv0 = "hdrscope";
  std::string object = testsupport::compile(dir, target::elf_i386, "a.c", "int x = 1;\n", {"-gdwarf-4"});
  auto result = run_program("ostrel", {"-Wz", object}, as_ostrel);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "ostrel: Warning: Unrecognized debug option 'z'\n");
  result = run_program("ostrel", {"-Wiz", object}, as_ostrel);
  // The letter form quotes the whole group, while the name list below is quoted from the first
  // unknown name on: info is accepted, and str after bogus is not looked at separately.
  EXPECT_EQ(result.err, "ostrel: Warning: Unrecognized debug option 'iz'\n");
  result = run_program("ostrel", {"--dwarf=info,bogus,str", object}, as_ostrel);
  EXPECT_EQ(result.err, "ostrel: Warning: Unrecognized debug option 'bogus,str'\n");
  result = run_program("hdrscope", {"-wz", "-h", object}, as_hdrscope);
  EXPECT_NE(result.err.find("hdrscope: Warning: Unrecognized debug option 'z'\n"), std::string::npos) << result.err;
}

}  // namespace
