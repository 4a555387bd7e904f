// Line tables: crafted programs given to the test host.
#include <gtest/gtest.h>

#include <string>

#include "dwarf_bytes.h"
#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

using namespace dwarf_bytes;

// Operand counts for opcodes 1 to 12, as an opcode base of 13 requires. The explicit size keeps
// the leading zero byte from ending the string.
const std::string standard_lengths("\x00\x01\x01\x01\x01\x00\x00\x00\x01\x00\x00\x01", 12);

// A line unit: version, the header fields after the header length, the
// directory and file tables, then the program.
std::string line_unit(unsigned version, unsigned max_ops, unsigned line_range, unsigned opcode_base,
                      const std::string &lengths, const std::string &tables, const std::string &program,
                      std::uint32_t length_override = 0) {
  std::string fields = std::string(1, '\x01');
  // The field for maximum operations per instruction exists from version 4 on; writing it earlier
  // would shift the rest of the header.
  if (version >= 4) fields += static_cast<char>(max_ops);
  // 0xfb is the signed line base -5.
  fields += std::string("\x01\xfb", 2) + static_cast<char>(line_range) + static_cast<char>(opcode_base);
  std::string after_length = fields + lengths + tables;
  // The header length counts from just after itself to the first program byte, so the program is
  // left out.
  std::string body = le(version, 2) + le(after_length.size(), 4) + after_length + program;
  // An override changes the stated length but not the bytes; 0 means the true size.
  return le(length_override != 0 ? length_override : body.size(), 4) + body;
}

// An empty directory table, then a.c with directory, time and size 0, then the zero that ends the
// file table.
const std::string one_file = std::string("\0a.c\0\0\0\0\0", 9);
const std::string program = std::string("\x00\x05\x02\x00\x10\x00\x00", 7) + "\x14" + "\x01" +
                            std::string("\x00\x01\x01", 3);

struct LineTables : ::testing::Test {
  void SetUp() override { elf_read_field = elf_read_field_le; }
  void TearDown() override {
    test_host::reset();
    dwarf_flag_lines = 0;
  }
  // Flag value 3 asks for the raw and the decoded dump together, 1 for the raw one. Stderr is
  // captured even when the caller passes no err.
  std::string show(const std::string &bytes, int flags, std::string *err = nullptr) {
    dwarf_flag_lines = flags;
    test_host::give(DWARF_ROW_LINE, bytes);
    testing::internal::CaptureStderr();
    std::string out = test_host::show(DWARF_ROW_LINE);
    std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    return out;
  }
};

TEST_F(LineTables, RawAndDecodedDumps) {
  std::string unit = line_unit(3, 1, 14, 13, standard_lengths, one_file, program);
  std::string out = show(unit, 3);
  EXPECT_NE(out.find("  DWARF Version:               3\n  Prologue Length:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Maximum Ops"), std::string::npos);
  EXPECT_NE(out.find("  Line Base:                   -5\n"), std::string::npos);
  EXPECT_NE(out.find("  Opcode 1 has 0 args\n"), std::string::npos);
  EXPECT_NE(out.find(" The Directory Table is empty.\n"), std::string::npos);
  EXPECT_NE(out.find("  Entry\tDir\tTime\tSize\tName\n  1\t0\t0\t0\ta.c\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Extended opcode 2: set Address to 0x1000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Special opcode 7: advance Address by 0 to 0x1000 and Line by 2 to 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Extended opcode 1: End of Sequence\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CU: a.c:\nFile name                            Line number    Starting address\n"
                     "a.c                                            3              0x1000\n"),
            std::string::npos)
      << out;
}

TEST_F(LineTables, OperationsPerInstructionAndOpcodeBase) {
  // Four operations per instruction; opcode base 10 makes 10 to 12 special.
  std::string lengths = standard_lengths.substr(0, 9);
  // 0x0a and 0x0c are special opcodes 0 and 2 here; with base 13 they would be standard ones.
  std::string prog = std::string("\x0a\x0c\x08", 3);
  std::string out = show(line_unit(4, 4, 14, 10, lengths, one_file, prog), 3);
  EXPECT_NE(out.find("Special opcode 0: advance Address by 0 to 0x0[0] and Line by -5 to -4\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Special opcode 2:"), std::string::npos) << out;
  // (255 - 10) / 14 = 17 operations; at four per instruction that is address 4, operation 1.
  EXPECT_NE(out.find("Advance PC by constant 17 to 0x4[1]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("                  0[0]\n"), std::string::npos) << out;
}

TEST_F(LineTables, BrokenHeaders) {
  std::string err;
  show(line_unit(5, 1, 14, 13, standard_lengths, one_file, program), 1, &err);
  EXPECT_NE(err.find("Only DWARF version 2, 3 and 4 line info is currently supported.\n"), std::string::npos);
  // An unrelocated length runs to the section end.
  std::string out = show(line_unit(3, 1, 14, 13, standard_lengths, one_file, program, 0xfffffffc), 1);
  // 0xfffffffc is -4 in 32 bits, minus the size of the length field, and is shown as the section
  // size less those 4 bytes.
  EXPECT_NE(out.find("  Length:                      " + std::to_string(line_unit(3, 1, 14, 13, standard_lengths, one_file, program).size() - 4) + "\n"),
            std::string::npos)
      << out;
  // A line range of 0 skips that unit's program; the next unit goes on.
  std::string both = line_unit(3, 1, 0, 13, standard_lengths, one_file, program) +
                     line_unit(3, 1, 14, 13, standard_lengths, one_file, program);
  // Both units hold the same program, so special opcode 7 in the output can come only from the
  // second.
  out = show(both, 3, &err);
  EXPECT_NE(err.find("Line range of 0"), std::string::npos) << err;
  EXPECT_NE(out.find("Special opcode 7"), std::string::npos) << out;
  // Cut in the middle of the program.
  std::string unit = line_unit(3, 1, 14, 13, standard_lengths, one_file, program);
  // The stated length still counts the four dropped bytes: the copy and the end of sequence.
  show(unit.substr(0, unit.size() - 4), 3, &err);
  EXPECT_NE(err.find("The line info appears to be corrupt - the section is too small\n"), std::string::npos);
}

}  // namespace
