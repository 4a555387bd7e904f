// The attributes display: the sections clang writes for ARM and MSP430,
// and byte-built sections with every edge of the walk and of each
// processor's value display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_writer.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::elf_spec;
using hdrscope_test::pack;
using testsupport::run;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;

// Runs the attributes display on objects from clang and on ELF files whose single section is put
// together here byte by byte. The builders nest: subsection wraps tag and value pairs, vendor
// wraps sub-sections under a name, and show puts the result, led by the format byte A, into a
// 32-bit object and runs the program on it. Each layer states its own length, which lets a test
// give a wrong one at a chosen level. The tests go from real input through the edges of the walk
// and the value tables to lengths that do not fit.
std::string compile(const scratch_dir &dir, const std::string &triple, const std::string &name) {
  std::string src = dir.write(name + ".c", "int f(int x) { return x + 1; }\n");
  std::string out = dir.file(name + ".o");
  run_result r = run({"clang", "--target=" + triple, "-c", "-O1", "-o", out, src});
  // ADD_FAILURE rather than an ASSERT macro, which returns without a value and cannot be used in a
  // function that returns a string.
  if (r.status != 0) ADD_FAILURE() << r.err;
  return out;
}

TEST(Attributes, ClangObjects) {
  scratch_dir dir;
  run_result arm = run_program("hdrscope", {"-A", compile(dir, "armv7-linux-gnueabi", "arm")});
  // Only the start is compared as a whole, and a few lines after it, so other attributes clang
  // writes do not matter.
  EXPECT_EQ(arm.out.find("Attribute Section: aeabi\nFile Attributes\n  Tag_conformance: \"2.09\"\n"), 0u) << arm.out;
  for (const char *line : {"\n  Tag_CPU_arch: v7\n", "\n  Tag_CPU_arch_profile: Application\n",
                           "\n  Tag_ARM_ISA_use: Yes\n", "\n  Tag_THUMB_ISA_use: Thumb-2\n",
                           "\n  Tag_ABI_enum_size: int\n"}) {
    EXPECT_NE(arm.out.find(line), std::string::npos) << line << arm.out;
  }
  // Tags without a known name print as Tag_unknown_N, so this also covers lines not listed above.
  EXPECT_EQ(arm.out.find("unknown"), std::string::npos) << arm.out;
  run_result msp = run_program("hdrscope", {"-A", compile(dir, "msp430", "msp")});
  EXPECT_EQ(msp.out, "Attribute Section: mspabi\nFile Attributes\n  Tag_ISA: MSP430\n  Tag_Code_Model: Small\n"
                     "  Tag_Data_Model: Small\n");
}

// The length counts the tag byte and its own four bytes as well: two bytes of attributes give 7.
std::string subsection(unsigned tag, const std::string &bytes) {
  return std::string(1, static_cast<char>(tag)) + pack(false, {{bytes.size() + 5, 4}}) + bytes;
}

// A length of 0 stands for the true one, which counts its own four bytes, the name with its NUL
// and the sub-sections. Any other value is written as given, without changing the body.
std::string vendor(const std::string &name, const std::string &subsections, std::uint64_t length = 0) {
  std::string body = name + std::string(1, '\0') + subsections;
  return pack(false, {{length != 0 ? length : body.size() + 4, 4}}) + body;
}

// The machine and the section type together choose how tags are decoded, so both are parameters.
run_result show(const scratch_dir &dir, std::uint16_t machine, std::uint32_t type, const std::string &contents) {
  elf_spec spec;
  spec.is64 = false;
  spec.machine = machine;
  spec.sections = {{".attributes", type, 0, 0, 0, 0, 1, 0, contents}};
  return run_program("hdrscope", {"-A", hdrscope_test::write_test_input(dir, "attributes.o", build_elf(spec))});
}

// Lies in the ELF range left to processors, so its meaning depends on the machine; used here with
// machines 40, 105 and 140.
constexpr std::uint32_t proc_type = 0x70000003;
constexpr std::uint32_t wox_type = 0x6ffffff5;

TEST(Attributes, WalkEdges) {
  scratch_dir dir;
  // An unknown format byte ends the display before the vendor section is looked at.
  EXPECT_EQ(show(dir, 40, proc_type, "B" + vendor("aeabi", "")).out, "Unknown format 'B'\n");

  // Three pairs: tag 24 with 4, shown as a power of two (16 bytes), tag 6 with 15, which has no
  // name, and the unknown tag 100 with 5.
  std::string body = subsection(1, std::string("\x18\x04\x06\x0f\x64\x05", 6));
  // The true length is 4 + 6 + 11 = 21. The claim of 200 is reported, and the attributes are still
  // shown from what is there.
  run_result r = show(dir, 40, proc_type, "A" + vendor("aeabi", body, 200));
  EXPECT_EQ(r.out, "ERROR: Bad section length (200 > 21)\nAttribute Section: aeabi\nFile Attributes\n"
                   "  Tag_ABI_align_needed: 8-byte and up to 16-byte extended\n  Tag_CPU_arch: ??? (15)\n"
                   "  Tag_unknown_100: 5 (0x5)\n");

  // Tag 32 takes a number and then a text; the second section ends after the number. The literal
  // is split before abc because those letters are hex digits and would join the escape.
  r = show(dir, 40, proc_type, "A" + vendor("wox", subsection(1, std::string("\x20\x01" "abc\0", 6))) +
                                   vendor("wox", subsection(1, std::string("\x20\x01", 2))));
  EXPECT_EQ(r.out, "Attribute Section: wox\nFile Attributes\nflag = 1, vendor = abc\n"
                   "Attribute Section: wox\nFile Attributes\nflag = 1, vendor = <corrupt>\n");
  EXPECT_NE(r.err.find("corrupt vendor attribute\n"), std::string::npos);

  // After the unknown tag 4, the file attributes in the same vendor section are dumped as hex too,
  // although 08 01 is the pair decoded as Tag_ARM_ISA_use further down.
  r = show(dir, 40, proc_type, "A" + vendor("aeabi", subsection(4, "\x05\x01") + subsection(1, "\x08\x01")));
  EXPECT_EQ(r.out, "Attribute Section: aeabi\nUnknown tag: 4\n  Unknown section contexts\n"
                   "  0x00000000 0501                                ..\n\n"
                   "File Attributes\n  Unknown section contexts\n  0x00000000 0801                                ..\n\n");

  // Tag 2 is followed by a list of section numbers, here 3 and 5, ended by a zero; the attributes
  // start after that zero.
  r = show(dir, 40, proc_type, "A" + vendor("aeabi", subsection(2, std::string("\x03\x05\x00\x08\x01", 5))));
  EXPECT_EQ(r.out, "Attribute Section: aeabi\nSection Attributes: 3 5\n  Tag_ARM_ISA_use: Yes\n");
}

struct value_case {
  std::uint16_t machine;
  std::uint32_t type;
  const char *vendor;
  // A std::string rather than a pointer, because several cases hold NUL bytes inside.
  std::string attributes;
  const char *lines;
};

// Each case is wrapped in one vendor section with one file sub-section, so only the lines after
// the two headings differ.
TEST(Attributes, ProcessorValues) {
  // Values are variable-length numbers with seven bits per byte. 0x13 sets bits 0, 1 and 4, hence
  // three names joined by bars; 80 04 is 4 * 128 = 512, a bit that prints no name. In the last
  // case tag 65 holds a nested pair, 06 0a, closed by a zero and shown as v7.
  const value_case cases[] = {
      {2, wox_type, "wox", "\x04\x13", "  Tag_WOX_Sparc_HWCAPS: mul32|div32|popc\n"},
      {2, wox_type, "wox", std::string("\x04\x80\x04", 3), "  Tag_WOX_Sparc_HWCAPS: \n"},
      {8, wox_type, "wox", std::string("\x05x\0\x04\x01", 5),
       "  Tag_unknown_1: \"x\"\n  Tag_WOX_MIPS_ABI_FP: Hard float (double precision)\n"},
      {20, wox_type, "wox", "\x04\x01\x08\x02\x0c\x01\x10\x07",
       "  Tag_WOX_Power_ABI_FP: Hard float\n  Tag_WOX_Power_ABI_Vector: AltiVec\n"
       "  Tag_WOX_Power_ABI_Struct_Return: r3/r4\n7 (0x7)\n"},
      {140, proc_type, "c6xabi", std::string("\x04\x03\x04\x02\x0e\x01\x43" "1.0\0", 10),
       "  Tag_ISA: C67x\n  Tag_ISA: ??? (2)\n  Tag_ABI_PID: Data addressing position-independent, GOT near DP\n"
       "  Tag_ABI_conformance: \"1.0\"\n"},
      {105, proc_type, "mspabi", std::string("\x04\x02\x08\x03\x0a\x07\x05z\0", 9),
       "  Tag_ISA: MSP430X\n  Tag_Data_Model: Restricted Large\n  <unknown tag 10>: 7 (0x7)\n"
       "  <unknown tag 5>: \"z\"\n"},
      {40, proc_type, "aeabi", std::string("\x19\x0d\x40\x00\x41\x06\x0a\x00\x07\x53", 10),
       "  Tag_ABI_align_preserved: ??? (13)\n  Tag_nodefaults: True\n  Tag_also_compatible_with: v7\n"
       "  Tag_CPU_arch_profile: Application or Realtime\n"},
  };
  scratch_dir dir;
  for (const value_case &c : cases) {
    run_result r = show(dir, c.machine, c.type, "A" + vendor(c.vendor, subsection(1, c.attributes)));
    EXPECT_EQ(r.out, std::string("Attribute Section: ") + c.vendor + "\nFile Attributes\n" + c.lines) << c.machine;
  }
}

TEST(Attributes, HostileLengthsStayInside) {
  scratch_dir dir;
  // A sub-section longer than its vendor section, a vendor length below its
  // own field, a value cut short and a text without its NUL.
  run_result r = show(dir, 40, proc_type, "A" + vendor("aeabi", std::string("\x01\xff\xff\x00\x00\x05\x80", 7)));
  EXPECT_NE(r.out.find("ERROR: Bad subsection length (65535 > 7)\n"), std::string::npos) << r.out;
  // The length 2 is smaller than the four bytes that store it, so nothing is displayed.
  r = show(dir, 40, proc_type, std::string("A\x02\x00\x00\x00", 5));
  EXPECT_EQ(r.out, "");
  // The literal's own NUL is not copied into the string, so the text runs to the end of the
  // section and is still printed whole.
  r = show(dir, 40, proc_type, "A" + vendor("aeabi", subsection(1, "\x05" "abc")));
  EXPECT_EQ(r.out, "Attribute Section: aeabi\nFile Attributes\n  Tag_CPU_name: \"abc\"\n");
  // The tag is the last byte and its value is missing; the complaint goes to the error stream.
  r = show(dir, 2, wox_type, "A" + vendor("wox", subsection(1, "\x07")));
  EXPECT_NE(r.err.find("corrupt tag\n"), std::string::npos) << r.err;
}

}  // namespace
