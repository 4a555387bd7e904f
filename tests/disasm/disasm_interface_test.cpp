// The disassembler record: initialiser, buffer reader, memory errors,
// address printing, printer selection and the option help.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "disasm/dis_info.h"
#include "disasm_test_helpers.h"
#include "zob/zob.h"

namespace {

using disasm_test::append_text;

TEST(DisInfo, InitSetsDefaults) {
  dis_info info;
  // Filling the record with a nonzero pattern first makes a field that the initialiser forgets
  // show up as 0x5a bytes instead of passing by chance as zero.
  memset(&info, 0x5a, sizeof info);
  std::string out;
  dis_info_init(&info, &out, append_text);
  EXPECT_EQ(info.stream, &out);
  EXPECT_EQ(info.print_text, append_text);
  EXPECT_EQ(info.flavour, 0u);
  EXPECT_EQ(info.arch, 0u);
  EXPECT_EQ(info.mach, 0u);
  EXPECT_EQ(info.byte_order, 2u);
  EXPECT_EQ(info.code_byte_order, 2u);
  EXPECT_EQ(info.display_byte_order, 2u);
  EXPECT_EQ(info.octets_per_byte, 1u);
  EXPECT_EQ(info.read_memory, dis_read_from_buffer);
  EXPECT_EQ(info.memory_error, dis_report_memory_error);
  EXPECT_EQ(info.print_address, dis_print_address_hex);
  EXPECT_EQ(info.symbol_at_address, dis_symbol_always_at_address);
  EXPECT_EQ(info.symbol_is_valid, dis_symbol_always_valid);
  EXPECT_EQ(info.buffer, nullptr);
  EXPECT_EQ(info.printer_options, nullptr);
  EXPECT_EQ(info.insn_info_valid, 0);
  EXPECT_EQ(info.tool_data, nullptr);
  // The target hook runs after the defaults are in place and must leave the one-octet unit as it
  // was.
  dis_init_for_target(&info);
  EXPECT_EQ(info.octets_per_byte, 1u);
}

// The buffer covers 0x1000 up to, but not including, 0x1010. A read may end exactly at 0x1010, so
// four bytes at 0x100c succeed and four at 0x100d fail with 5. An empty read is accepted at 0x1010
// but not at 0x1011. The length 0xffffffff guards against wraparound: added to 0x1001 in 32 bits
// it would give 0x1000 and seem to fit.
TEST(DisInfo, BufferReaderBounds) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; i++) bytes[i] = static_cast<uint8_t>(i);
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, append_text);
  info.buffer = bytes;
  info.buffer_address = 0x1000;
  info.buffer_length = 16;
  struct row {
    uint64_t address;
    uint32_t length;
    int status;
  };
  const row rows[] = {
      {0x100c, 4, 0}, {0x100d, 4, 5}, {0x1010, 0, 0}, {0xfff, 1, 5},  {0x1000, 16, 0},
      {0x1000, 17, 5}, {0x1011, 0, 5}, {0x100f, 1, 0}, {0x1001, 0xffffffffu, 5},
  };
  for (const row &r : rows) {
    uint8_t dest[32] = {};
    uint32_t n = r.length <= 16 ? r.length : 0;
    EXPECT_EQ(dis_read_from_buffer(r.address, dest, r.length, &info), r.status) << std::hex << r.address;
    // Empty reads are left out because they copy nothing, and for address 0x1010 the index would
    // be 16, one past the array.
    if (r.status == 0 && n > 0) EXPECT_EQ(dest[0], bytes[r.address - 0x1000]);
  }
}

// Addresses count units of two octets while lengths count octets. Address 0x11 is one unit past
// the start, so the read begins at octet 2, which holds 3. Address 0x13 begins at octet 6, and 6 +
// 3 = 9 exceeds the 8 available.
TEST(DisInfo, BufferReaderWithWideUnits) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, append_text);
  info.buffer = bytes;
  info.buffer_address = 0x10;
  info.buffer_length = 8;
  info.octets_per_byte = 2;
  uint8_t dest[8] = {};
  EXPECT_EQ(dis_read_from_buffer(0x11, dest, 2, &info), 0);
  EXPECT_EQ(dest[0], 3);
  // Three octets at the last unit would run one octet past the buffer.
  EXPECT_EQ(dis_read_from_buffer(0x13, dest, 3, &info), 5);
}

// Status 5, the value the buffer reader returns for a bad range, is reported with the address.
// Another status is reported by its number and the address is not shown.
TEST(DisInfo, MemoryErrorMessages) {
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, append_text);
  dis_report_memory_error(5, 0x10, &info);
  EXPECT_EQ(out, "Address 0x0000000000000010 is out of bounds.\n");
  // append_text adds to the end of the string, so it has to be emptied between two checks.
  out.clear();
  dis_report_memory_error(7, 0x10, &info);
  EXPECT_EQ(out, "Unknown error 7\n");
}

TEST(DisInfo, DefaultHooks) {
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, append_text);
  dis_print_address_hex(0x401000, &info);
  EXPECT_EQ(out, "0x0000000000401000");
  EXPECT_EQ(dis_symbol_always_at_address(0, &info), 1);
  EXPECT_TRUE(dis_symbol_always_valid(nullptr, &info));
}

TEST(DisInfo, PrinterSelection) {
  const struct {
    int arch;
    uint64_t mach;
    bool x86;
  } rows[] = {
      {zob_arch_i386, zob_mach_i386_i386, true},
      {zob_arch_i386, zob_mach_x86_64, true},
      {zob_arch_i386, zob_mach_i386_i8086, true},
      {zob_arch_unknown_number, 0, false},
  };
  for (const auto &r : rows) {
    zob *z = zob_create("memory", nullptr);
    ASSERT_NE(z, nullptr);
    // A row with architecture 0 keeps what a newly created object has, for which no printer may be
    // found.
    if (r.arch != 0) {
      const zob_arch_info *arch = zob_arch_lookup(r.arch, r.mach);
      ASSERT_NE(arch, nullptr);
      zob_set_arch_info(z, arch);
    }
    dis_print_fn fn = dis_select_printer(z);
    if (r.x86) EXPECT_EQ(fn, x86_print_insn) << r.mach;
    else EXPECT_EQ(fn, nullptr);
    zob_close_keep_contents(z);
  }
  // Here the architecture is given as a plain number: 10 and 11 lead to the x86 printer, while 8
  // and 12 give null, which callers must be ready for.
  EXPECT_EQ(dis_select_printer_for_arch(10), x86_print_insn);
  EXPECT_EQ(dis_select_printer_for_arch(11), x86_print_insn);
  EXPECT_EQ(dis_select_printer_for_arch(8), nullptr);
  EXPECT_EQ(dis_select_printer_for_arch(12), nullptr);
}

TEST(DisInfo, UsageText) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  dis_print_usage(f);
  fclose(f);
  std::string s(text, size);
  free(text);
  // rfind with start position 0 can match only at the beginning, so this tests that the help opens
  // with the heading.
  EXPECT_EQ(s.rfind("\nThe following i386/x86-64 specific disassembler options are supported for use\n", 0), 0u);
  // Names are padded to 12 columns after two blanks. "att-mnemonic" fills all 12, so its
  // description moves to the next line, indented by 14; "addr16" is short enough to share a line
  // with its own.
  EXPECT_NE(s.find("  att-mnemonic\n              Display instruction in AT&T mnemonic\n"), std::string::npos);
  EXPECT_NE(s.find("  addr16      Assume 16bit address size\n"), std::string::npos);
  std::string last = "  suffix      Always display instruction suffix in AT&T syntax\n";
  EXPECT_EQ(s.substr(s.size() - last.size()), last);
}

TEST(DisInfo, PrinterSetsBytesPerLine) {
  std::vector<uint8_t> nop = {0x90};
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, append_text);
  info.buffer = nop.data();
  info.buffer_length = 1;
  info.mach = 4;
  EXPECT_EQ(x86_print_insn(0, &info), 1);
  EXPECT_EQ(info.bytes_per_line, 7);
  EXPECT_EQ(info.bytes_per_chunk, 0);
  // The printer must not leave a pointer to its working state in the record once the call is over.
  EXPECT_EQ(info.printer_state, nullptr);
  // The extra 0x20 in the machine number leaves the decoding of this byte alone and raises the
  // bytes per line from 7 to 8.
  info.mach = 4 | 0x20;
  EXPECT_EQ(x86_print_insn(0, &info), 1);
  EXPECT_EQ(info.bytes_per_line, 8);
}

}  // namespace

namespace {

// The forced printers win over the syntax bit in the machine number: AT&T text comes out with bit
// 1 set, and Intel text with it clear. The last call goes through the plain printer with the same
// record and gets AT&T again, so a forced choice does not carry over.
TEST(DisInfo, ForcedSyntaxPrinters) {
  std::vector<uint8_t> bytes = {0x8b, 0x00};
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, disasm_test::append_text);
  info.buffer = bytes.data();
  info.buffer_length = 2;
  info.mach = 4 | 1;
  EXPECT_EQ(x86_print_insn_att(0, &info), 2);
  EXPECT_EQ(out, "mov    (%eax),%eax");
  out.clear();
  info.mach = 4;
  EXPECT_EQ(x86_print_insn_intel(0, &info), 2);
  EXPECT_EQ(out, "mov    eax,DWORD PTR [eax]");
  out.clear();
  EXPECT_EQ(x86_print_insn(0, &info), 2);
  EXPECT_EQ(out, "mov    (%eax),%eax");
}

}  // namespace
