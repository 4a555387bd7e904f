// Decoding byte buffers for the disassembler tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disasm/dis_info.h"

namespace disasm_test {

struct decoded {
  std::string text;
  int length = 0;
};

enum : uint64_t {
  MACH_16 = 2,
  MACH_32 = 4,
  MACH_64 = 8,
  MACH_INTEL = 1,
};

// Decodes the one instruction at the start of `bytes`, placed at `address`.
// Addresses print as "0x%lx" unless `default_hooks` keeps the record's own.
decoded decode(const std::vector<uint8_t> &bytes, uint64_t mach, const char *options = nullptr,
               uint64_t address = 0, bool default_hooks = false);

// Every instruction of the buffer, one line each: the text, or "<len>" when
// the printer returned less than 1.
std::vector<std::string> decode_all(const std::vector<uint8_t> &bytes, uint64_t mach, const char *options,
                                    uint64_t address);

std::vector<uint8_t> hex_bytes(const std::string &text);

// Appends printed text to a std::string stream.
int append_text(void *stream, const char *format, ...);

}  // namespace disasm_test
