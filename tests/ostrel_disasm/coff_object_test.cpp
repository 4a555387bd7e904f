// -d and -D on an i386 COFF object assembled from the source below, whose
// bytes are known from the instruction encodings: the section and block
// headings, the address column, raw bytes and continuation lines, zero runs,
// inline relocations and the options that change them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// Offsets: _start_fn 0, the 16 zeros 0x19, the pop 0x29, a_local and
// z_global 0x35, wox_compiled_table 0x3b (20 bytes), section end 0x4f.
constexpr const char *source =
    "\t.text\n"
    "\t.def _start_fn\n\t.scl 2\n\t.type 32\n\t.endef\n"
    "\t.globl _start_fn\n"
    "_start_fn:\n"
    "\tpushl %ebp\n"                          // 0: 55
    "\tmovl %esp, %ebp\n"                     // 1: 89 e5
    "\tcalll _ext\n"                          // 3: e8 rel32, relocated at 4
    "\tmovl _counter, %eax\n"                 // 8: a1 abs32, relocated at 9
    "\tmovl $0x11223344, 0x55667788(%eax)\n"  // d: c7 80 disp32 imm32
    "\tjmp 1f\n"                              // 17: eb 10
    "\t.fill 16, 1, 0\n"
    "1:\n"
    "\tpopl %ebp\n"                           // 29: 5d
    "\t.fill 7, 1, 0\n"
    "\t.byte 0xc0\n"                          // 30: 00 c0
    "\tretl\n"                                // 32: c3
    "\t.fill 2, 1, 0\n"
    "a_local:\n"
    "\t.globl z_global\n"
    "z_global:\n"
    "\tmovl %eax, %ecx\n"                     // 35: 89 c1
    "\t.fill 4, 1, 0\n"
    "wox_compiled_table:\n"
    "\t.ascii \"ABCDEFGHIJKLMNOPQR\"\n"
    "\t.byte 1, 0x7f\n"
    "\t.data\n"
    "\t.globl _counter\n"
    "_counter:\n"
    "\t.long 7\n";

std::string file_header(const std::string &path) {
  return "\n" + path + ":     file format pe-i386\n\n";
}

// The raw-byte field of a line: each byte "%02x ", padded to seven bytes.
std::string raw(const std::vector<int> &bytes, size_t width = 7) {
  std::string text;
  char group[4];
  for (int b : bytes) {
    snprintf(group, sizeof group, "%02x ", b);
    text += group;
  }
  for (size_t i = bytes.size(); i < width; i++) text += "   ";
  return text;
}

std::string line(const char *address, const std::vector<int> &bytes, const std::string &text) {
  return std::string(address) + ":\t" + raw(bytes) + "\t" + text + "\n";
}

const std::string text_heading = "\nDisassembly of section .text:\n";
const std::string first_block =
    "\n00000000 <_start_fn>:\n" +
    line("   0", {0x55}, "push   %ebp") +
    line("   1", {0x89, 0xe5}, "mov    %esp,%ebp") +
    line("   3", {0xe8, 0, 0, 0, 0}, "call   8 <_start_fn+0x8>");
const std::string ext_reloc = "\t\t\t4: DISP32\t_ext\n";
const std::string second_line = line("   8", {0xa1, 0, 0, 0, 0}, "mov    0x0,%eax");
const std::string counter_reloc = "\t\t\t9: dir32\t_counter\n";
const std::string long_insn =
    line("   d", {0xc7, 0x80, 0x88, 0x77, 0x66, 0x55, 0x44},
         "movl   $0x11223344,0x55667788(%eax)") +
    "  14:\t33 22 11 \n";
const std::string add_al = "add    %al,(%eax)";
const std::string rest_of_first_block =
    line("  17", {0xeb, 0x10}, "jmp    29 <_start_fn+0x29>") + "\t...\n" +
    line("  29", {0x5d}, "pop    %ebp") +
    line("  2a", {0, 0}, add_al) + line("  2c", {0, 0}, add_al) + line("  2e", {0, 0}, add_al) +
    line("  30", {0, 0xc0}, "add    %al,%al") +
    line("  32", {0xc3}, "ret    ") + "\t...\n";
const std::string global_block =
    "\n00000035 <z_global>:\n" +
    line("  35", {0x89, 0xc1}, "mov    %eax,%ecx") + line("  37", {0, 0}, add_al) + "\t...\n";
const std::string data_block =
    "\n0000003b <wox_compiled_table>:\n"
    "  3b:\t" + raw({0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c,
                     0x4d, 0x4e, 0x4f, 0x50}, 16) + "    ABCDEFGHIJKLMNOP\n"
    "  4b:\t" + raw({0x51, 0x52, 0x01, 0x7f}, 16) + "    QR..\n";

class CoffObject : public ::testing::Test {
 protected:
  void SetUp() override {
    object = testsupport::compile(dir, testsupport::target::mingw_i386, "blocks.s", source);
    ASSERT_FALSE(object.empty());
  }
  testsupport::run_result ostrel(std::vector<std::string> args) {
    args.push_back(object);
    return run_program("ostrel", args);
  }
  scratch_dir dir;
  std::string object;
};

TEST_F(CoffObject, DisassemblyWithInlineRelocations) {
  auto r = ostrel({"-d", "-r"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object) + text_heading + first_block + ext_reloc + second_line +
                       counter_reloc + long_insn + rest_of_first_block + global_block +
                       data_block);
  EXPECT_EQ(r.err, "");
}

TEST_F(CoffObject, RelocationsOnlyWithR) {
  auto r = ostrel({"-d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object) + text_heading + first_block + second_line + long_insn +
                       rest_of_first_block + global_block + data_block);
}

// With -w all bytes stand on one line and a relocation follows the text
// after a single tab.
TEST_F(CoffObject, WideLines) {
  auto r = ostrel({"-d", "-r", "-w", "--stop-address=0x17"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object) + text_heading +
                       "\n00000000 <_start_fn>:\n" +
                       "   0:\t" + raw({0x55}) + "\tpush   %ebp\n" +
                       "   1:\t" + raw({0x89, 0xe5}) + "\tmov    %esp,%ebp\n" +
                       "   3:\t" + raw({0xe8, 0, 0, 0, 0}) + "\tcall   8 <_start_fn+0x8>" +
                       "\t4: DISP32\t_ext\n" +
                       "   8:\t" + raw({0xa1, 0, 0, 0, 0}) + "\tmov    0x0,%eax" +
                       "\t9: dir32\t_counter\n" +
                       "   d:\tc7 80 88 77 66 55 44 33 22 11 \t"
                       "movl   $0x11223344,0x55667788(%eax)\n");
}

// Without -D the block of a compiler-marked symbol is data; with it, code,
// and the data section is disassembled too.
TEST_F(CoffObject, DisassembleAll) {
  auto r = ostrel({"-D"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string code_table = "\n0000003b <wox_compiled_table>:\n" +
                           line("  3b", {0x41}, "inc    %ecx") + line("  3c", {0x42}, "inc    %edx");
  EXPECT_NE(r.out.find(code_table), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ABCDEFGHIJKLMNOP"), std::string::npos);
  std::string data_section = "\nDisassembly of section .data:\n\n00000000 <_counter>:\n" +
                             line("   0", {0x07}, "pop    %es") + line("   1", {0, 0}, add_al) +
                             "\t...\n";
  EXPECT_NE(r.out.find(data_section), std::string::npos) << r.out;
}

// -j names the sections to disassemble, code or not.
TEST_F(CoffObject, OnlyNamedSection) {
  auto r = ostrel({"-d", "-j", ".data"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object) + "\nDisassembly of section .data:\n\n00000000 <_counter>:\n" +
                       line("   0", {0x07}, "pop    %es") + line("   1", {0, 0}, add_al) +
                       "\t...\n");
}

TEST_F(CoffObject, ZerosShownWithZ) {
  auto r = ostrel({"-d", "-z", "--start-address=0x17", "--stop-address=0x2a"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = file_header(object) + text_heading + "\n00000017 <_start_fn+0x17>:\n" +
                         line("  17", {0xeb, 0x10}, "jmp    29 <_start_fn+0x29>");
  const char *addresses[] = {"  19", "  1b", "  1d", "  1f", "  21", "  23", "  25", "  27"};
  for (const char *address : addresses) expected += line(address, {0, 0}, add_al);
  expected += line("  29", {0x5d}, "pop    %ebp");
  EXPECT_EQ(r.out, expected);
}

// The range starts inside the first block: its heading names the distance
// from the symbol, and a relocation before the start is not shown.
TEST_F(CoffObject, AddressRange) {
  auto r = ostrel({"-d", "-r", "--start-address=0x8", "--stop-address=0x17"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object) + text_heading + "\n00000008 <_start_fn+0x8>:\n" +
                       second_line + counter_reloc + long_insn);
}

TEST_F(CoffObject, AddressRangeOutsideTheSection) {
  auto r = ostrel({"-d", "--start-address=0x100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object));
}

// -F names the file offset where a skipped run ends.
TEST_F(CoffObject, FileOffsetsOfSkippedZeros) {
  std::string bytes = testsupport::read_file(object);
  ASSERT_GT(bytes.size(), 20u + 40u);
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return v;
  };
  size_t header = 20;  // an object has no optional header
  ASSERT_EQ(std::string(bytes.c_str() + header, 5), ".text");
  uint32_t text_position = le32(header + 20);
  auto r = ostrel({"-d", "-F", "--start-address=0x17", "--stop-address=0x2a"});
  ASSERT_EQ(r.status, 0) << r.err;
  char skipped[96];
  snprintf(skipped, sizeof skipped,
           "\t... (skipping 16 zeroes, resuming at file offset: 0x%x)\n", text_position + 0x29);
  char heading[96];
  snprintf(heading, sizeof heading, "\n00000017 <_start_fn+0x17> (File Offset: 0x%x):\n",
           text_position + 0x17);
  char jump[128];
  snprintf(jump, sizeof jump, "jmp    29 <_start_fn+0x29> (File Offset: 0x%x)",
           text_position + 0x29);
  EXPECT_EQ(r.out, file_header(object) + text_heading + heading + line("  17", {0xeb, 0x10}, jump) +
                       skipped + line("  29", {0x5d}, "pop    %ebp"));
}

// With --prefix-addresses each line starts with the full address and its
// symbol, without block headings and without raw bytes.
TEST_F(CoffObject, PrefixAddresses) {
  auto r = ostrel({"-d", "--prefix-addresses", "--stop-address=0x8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object) + text_heading +
                       "00000000 <_start_fn> push   %ebp\n"
                       "00000001 <_start_fn+0x1> mov    %esp,%ebp\n"
                       "00000003 <_start_fn+0x3> call   00000008 <_start_fn+0x8>\n");
}

struct raw_bytes_case {
  std::vector<std::string> options;
  std::string expected_lines;
};

class CoffRawBytes : public CoffObject, public ::testing::WithParamInterface<raw_bytes_case> {};

TEST_P(CoffRawBytes, LongInstruction) {
  std::vector<std::string> args = GetParam().options;
  args.insert(args.end(), {"-d", "--start-address=0xd", "--stop-address=0x17"});
  auto r = ostrel(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file_header(object) + text_heading + "\n0000000d <_start_fn+0xd>:\n" +
                       GetParam().expected_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CoffRawBytes,
    ::testing::Values(
        raw_bytes_case{{"--no-show-raw-insn"},
                       "   d:\tmovl   $0x11223344,0x55667788(%eax)\n"},
        raw_bytes_case{{"--insn-width=4"},
                       "   d:\tc7 80 88 77 \tmovl   $0x11223344,0x55667788(%eax)\n"
                       "  11:\t66 55 44 33 \n"
                       "  15:\t22 11 \n"},
        raw_bytes_case{{"--insn-width=12"},
                       "   d:\tc7 80 88 77 66 55 44 33 22 11       \t"
                       "movl   $0x11223344,0x55667788(%eax)\n"}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.options); });

}  // namespace
