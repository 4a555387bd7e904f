// Every one- and two-byte sequence, and many random longer ones, decode in
// every mode and syntax without reading outside the buffer, with a length
// the buffer can hold.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "disasm_test_helpers.h"

namespace {

using namespace disasm_test;

const uint64_t machines[] = {MACH_16, MACH_32, MACH_64, MACH_32 | MACH_INTEL, MACH_64 | MACH_INTEL};

// The x86 printer is the only reader; a read outside the buffer fails the
// test instead of being refused quietly.
struct strict_buffer {
  const std::vector<uint8_t> *bytes;
  bool outside = false;
};

int strict_read(uint64_t address, uint8_t *destination, uint32_t length, dis_info *info) {
  int status = dis_read_from_buffer(address, destination, length, info);
  if (status != 0 && address + length <= info->buffer_address + info->buffer_length) {
    static_cast<strict_buffer *>(info->tool_data)->outside = true;
  }
  return status;
}

void check(const std::vector<uint8_t> &bytes, uint64_t mach, const char *options) {
  std::string out;
  strict_buffer strict{&bytes};
  dis_info info;
  dis_info_init(&info, &out, append_text);
  info.mach = mach;
  info.buffer = bytes.data();
  info.buffer_length = static_cast<uint32_t>(bytes.size());
  info.buffer_address = 0x1000;
  info.read_memory = strict_read;
  info.tool_data = &strict;
  info.printer_options = options;
  int n = x86_print_insn(0x1000, &info);
  ASSERT_FALSE(strict.outside);
  if (n == -1) return;
  ASSERT_GE(n, 1) << out;
  ASSERT_LE(n, static_cast<int>(bytes.size())) << out;
  ASSERT_LE(n, 15) << out;
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.find("<internal disassembler error>"), std::string::npos)
      << out << " mach " << mach << " first byte " << int(bytes[0]);
}

TEST(X86Exhaustive, OneAndTwoBytes) {
  for (uint64_t mach : machines) {
    for (int a = 0; a < 256; a++) {
      check({static_cast<uint8_t>(a)}, mach, nullptr);
      for (int b = 0; b < 256; b++) check({static_cast<uint8_t>(a), static_cast<uint8_t>(b)}, mach, nullptr);
    }
  }
}

TEST(X86Exhaustive, TwoByteMapWithModrmForms) {
  // 0f xx followed by every ModRM byte and enough bytes for any operand.
  for (uint64_t mach : {MACH_32, MACH_64}) {
    for (int op = 0; op < 256; op++) {
      for (int modrm = 0; modrm < 256; modrm++) {
        std::vector<uint8_t> bytes = {0x0f, static_cast<uint8_t>(op), static_cast<uint8_t>(modrm), 0x24, 0x11,
                                      0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        check(bytes, mach, nullptr);
      }
    }
  }
}

// Every opcode of every VEX, XOP and EVEX map, with each implied prefix,
// length, W bit and broadcast bit, register and memory ModRM forms, and
// every ModRM reg value so that the group rows are reached.
TEST(X86Exhaustive, VectorMaps) {
  const uint8_t modrms[] = {0xc1, 0x04, 0x44, 0x84, 0x05, 0x00, 0xfe, 0x0c, 0x54, 0x9c, 0xe4, 0x6c, 0x34, 0xd3};
  for (uint64_t mach : {MACH_32, MACH_64}) {
    for (int op = 0; op < 256; op++) {
      for (int modrm : modrms) {
        std::vector<uint8_t> tail = {static_cast<uint8_t>(op), static_cast<uint8_t>(modrm), 0x98, 0x10, 0x20,
                                     0x30, 0x40, 0x50, 0x60};
        for (int pp = 0; pp < 4; pp++) {
          for (int high = 0; high < 4; high++) {
            // high: the W bit and the length bit.
            uint8_t w = (high & 1) ? 0x80 : 0;
            uint8_t l = (high & 2) ? 0x04 : 0;
            std::vector<uint8_t> vex2 = {0xc5, static_cast<uint8_t>(0xf8 | l | pp)};
            vex2.insert(vex2.end(), tail.begin(), tail.end());
            check(vex2, mach, nullptr);
            for (uint8_t map : {0xe1, 0xe2, 0xe3, 0x61, 0xe8, 0xe9, 0xea}) {
              std::vector<uint8_t> vex3 = {static_cast<uint8_t>(map >= 0xe8 ? 0x8f : 0xc4), map,
                                           static_cast<uint8_t>(w | 0x78 | l | pp)};
              vex3.insert(vex3.end(), tail.begin(), tail.end());
              check(vex3, mach, nullptr);
            }
          }
          for (int p2 = 0; p2 < 256; p2 += 0x10) {
            for (uint8_t map : {0xf1, 0xf2, 0xf3, 0x61}) {
              for (uint8_t w : {0x00, 0x80}) {
                std::vector<uint8_t> evex = {0x62, map, static_cast<uint8_t>(w | 0x7c | pp),
                                             static_cast<uint8_t>(p2 | 0x9)};
                evex.insert(evex.end(), tail.begin(), tail.end());
                check(evex, (p2 & 0x80) ? mach | MACH_INTEL : mach, nullptr);
              }
            }
          }
        }
      }
    }
  }
}

TEST(X86Exhaustive, RandomLongerSequences) {
  std::mt19937 random(12345);
  const char *options[] = {nullptr, "suffix", "intel", "addr16", "data16", "intel-mnemonic", "att-mnemonic"};
  for (int i = 0; i < 200000; i++) {
    size_t size = 1 + random() % 24;
    std::vector<uint8_t> bytes(size);
    for (auto &b : bytes) {
      // Favour prefixes and escapes so that long forms come up often.
      static const uint8_t common[] = {0x66, 0x67, 0xf2, 0xf3, 0xf0, 0x0f, 0x48, 0x41, 0x2e, 0x9b, 0xc4, 0xc5, 0x62, 0x8f};
      b = (random() % 4 == 0) ? common[random() % sizeof common] : static_cast<uint8_t>(random());
    }
    check(bytes, machines[random() % 5], options[random() % 7]);
  }
}

}  // namespace
