// Call frames: crafted CIEs and FDEs given to the test host.
#include <gtest/gtest.h>

#include <string>

#include "dwarf_bytes.h"
#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

using namespace dwarf_bytes;

// An .eh_frame CIE "zR" with pointer encoding 0x1b and the given initial
// instructions, padded to a multiple of 4.
std::string cie(const std::string &instructions, const std::string &augmentation = "zR",
                const std::string &data = "\x1b") {
  std::string body = le(0, 4) + "\x01" + augmentation + std::string(1, '\0') + uleb(1) + sleb(-4) + uleb(8);
  if (!augmentation.empty() && augmentation[0] == 'z') body += uleb(data.size()) + data;
  body += instructions;
  while ((body.size() + 4) % 4 != 0) body += '\0';
  return le(body.size(), 4) + body;
}

// An FDE at `at` naming the CIE at offset 0, with pc begin stored as `pc`.
std::string fde(std::size_t at, std::uint32_t pc, std::uint32_t range, const std::string &instructions) {
  std::string body = le(at + 4, 4) + le(pc, 4) + le(range, 4) + uleb(0) + instructions;
  return le(body.size(), 4) + body;
}

struct Frames : ::testing::Test {
  void SetUp() override {
    elf_read_field = elf_read_field_le;
    dwarf_eh_address_size = 4;
    dwarf_use_i386_regnames();
  }
  void TearDown() override {
    test_host::reset();
    dwarf_flag_frames_interp = 0;
  }
  std::string show(const std::string &bytes, bool interp, std::string *err = nullptr, unsigned long long address = 0) {
    dwarf_flag_frames_interp = interp;
    test_host::give(DWARF_ROW_EH_FRAME, bytes, address);
    testing::internal::CaptureStderr();
    std::string out = test_host::show(DWARF_ROW_EH_FRAME);
    std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    return out;
  }
};

const std::string initial = std::string("\x0c\x04\x04\x88\x01", 5);  // def_cfa esp+4; eip at cfa-4

TEST_F(Frames, ListingAndPcRelativePointers) {
  std::string first = cie(initial);
  std::string bytes = first + fde(first.size(), 0x100, 0x20, "\x41\x0e\x08\x85\x02") + le(0, 4);
  std::string out = show(bytes, false, nullptr, 0x1000);
  EXPECT_NE(out.find("Contents of the .eh_frame section:\n\n00000000 00000014 00000000 CIE\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  Augmentation:          \"zR\"\n"), std::string::npos);
  EXPECT_NE(out.find("  Data alignment factor: -4\n"), std::string::npos);
  EXPECT_NE(out.find("  Augmentation data:     1b\n"), std::string::npos);
  EXPECT_NE(out.find("  DW_CFA_def_cfa: r4 (esp) ofs 4\n  DW_CFA_offset: r8 (eip) at cfa-4\n"), std::string::npos);
  // pc begin: the field's offset (0x20) plus the section address plus 0x100.
  EXPECT_NE(out.find("\n00000018 00000012 0000001c FDE cie=00000000 pc=00001120..00001140\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  DW_CFA_advance_loc: 1 to 00001121\n  DW_CFA_def_cfa_offset: 8\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n0000002e ZERO terminator\n"), std::string::npos) << out;
}

TEST_F(Frames, InterpretedRowsAndRememberedState) {
  std::string first = cie(initial);
  std::string program = std::string("\x41\x0a\x85\x02\x83\x03\x41\x0b\x41\x0b", 10);
  std::string out = show(first + fde(first.size(), 0, 0x10, program), true);
  EXPECT_NE(out.find("   LOC   CFA      ebx   ebp   ra      \n"), std::string::npos) << out;
  EXPECT_NE(out.find("00000020 esp+4    u     u     c-4   \n"), std::string::npos) << out;
  EXPECT_NE(out.find("00000021 esp+4    c-12  c-8   c-4   \n"), std::string::npos) << out;
  EXPECT_NE(out.find("00000022 esp+4    u     u     c-4   \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Mismatched DW_CFA_restore_state\n"), std::string::npos) << out;
}

TEST_F(Frames, BadEntriesAndRegisters) {
  std::string first = cie(initial);
  std::string err;
  // An FDE pointing nowhere; then registers 101 and 102; then ops 0x3e and 0x17.
  std::string lost = fde(first.size() + 100, 0, 4, "");
  std::string regs = fde(first.size() + lost.size(), 0, 4, std::string("\x07\x65\x07\x66\x3e\x00", 6));
  std::string unknown = fde(first.size() + lost.size() + regs.size(), 0, 4, std::string("\x17\x00", 2));
  std::string out = show(first + lost + regs + unknown, false, &err);
  EXPECT_NE(err.find("Warning: Invalid CIE pointer 0x"), std::string::npos) << err;
  EXPECT_NE(out.find("  DW_CFA_undefined: r101\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  DW_CFA_undefined: bad register: r102\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  DW_CFA_??? (User defined call frame op: 0x3e)\n"), std::string::npos) << out;
  EXPECT_NE(err.find("unsupported or unknown Dwarf Call Frame Instruction number: 0x17\n"), std::string::npos) << err;
}

TEST_F(Frames, HostileSizesAndRegistersEndCleanly) {
  // A version-4 .debug_frame CIE with pointer sizes 0 and 16; a huge register.
  for (unsigned size : {0u, 16u}) {
    std::string body = le(0xffffffff, 4) + "\x04" + std::string(1, '\0') + static_cast<char>(size) + '\0' + uleb(1) +
                       sleb(-4) + uleb(8) + initial;
    std::string bytes = le(body.size(), 4) + body;
    test_host::give(DWARF_ROW_FRAME, bytes);
    testing::internal::CaptureStderr();
    test_host::show(DWARF_ROW_FRAME);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid pointer size"), std::string::npos) << size;
  }
  dwarf_use_x86_64_regnames();
  std::string first = cie(std::string("\x07", 1) + uleb(~0ull >> 1) + std::string("\x05", 1) + uleb(1u << 30) + uleb(1));
  std::string out = show(first, true);
  EXPECT_NE(out.find("bad register: "), std::string::npos) << out;
}

}  // namespace
