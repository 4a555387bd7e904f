// Decodes the input as a run of instructions, with the mode, syntax and
// options taken from its first byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "disasm/dis_info.h"

namespace {

int discard(void *, const char *, ...) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One byte is the selector and at least one more is needed to decode.
  if (size < 2) return 0;
  static const uint64_t machines[] = {2, 4, 8, 5, 9, 4 | 0x20};
  static const char *const options[] = {nullptr, "suffix", "intel-mnemonic", "att-mnemonic", "addr16",
                                        "addr32", "data16", "i8086,intel"};
  uint8_t selector = data[0];
  dis_info info;
  dis_info_init(&info, nullptr, discard);
  // Selector 0x0b gives 0x0b & 7 = 3, so machine 5, and 0x0b >> 3 = 1, so "suffix". Low values 6
  // and 7 wrap to entries 0 and 1.
  info.mach = machines[(selector & 7) % 6];
  info.printer_options = options[(selector >> 3) & 7];
  info.buffer = data + 1;
  info.buffer_length = static_cast<uint32_t>(size - 1);
  info.buffer_address = 0x400000;
  uint64_t pc = info.buffer_address;
  uint64_t end = pc + info.buffer_length;
  while (pc < end) {
    int n = x86_print_insn(pc, &info);
    if (n < 1) break;
    // An x86 instruction has at most 15 bytes. A longer result is turned into a crash so that the
    // fuzzer reports it.
    if (n > 15) abort();
    pc += static_cast<uint64_t>(n);
  }
  return 0;
}
