/*
 * Runs the x86 printer over bytes in memory and hands back its text for tests to compare. Both
 * decoding functions set up a fresh record whose stream is a std::string, with append_text as the
 * print callback that collects the pieces. The single-instruction one then runs the printer a
 * second time to undo a setting that lasts between calls, while the whole-buffer one steps through
 * by the returned lengths and does no such reset. Byte lists can be written as hex text and
 * converted first.
 */
#include "disasm_test_helpers.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace disasm_test {

int append_text(void *stream, const char *format, ...) {
  // One printed piece may be up to 511 characters; vsnprintf cuts off what is longer.
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *static_cast<std::string *>(stream) += text;
  // This is the length the full text would have had, so it can exceed what was appended.
  return n;
}

namespace {

void short_address(uint64_t address, dis_info *info) { info->print_text(info->stream, "0x%" PRIx64, address); }

}  // namespace

decoded decode(const std::vector<uint8_t> &bytes, uint64_t mach, const char *options, uint64_t address,
               bool default_hooks) {
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, append_text);
  info.arch = 9;
  info.mach = mach;
  info.buffer = bytes.data();
  info.buffer_length = static_cast<uint32_t>(bytes.size());
  info.buffer_address = address;
  info.printer_options = options;
  // The replacement prints addresses without leading zeros, which keeps the expected lines short.
  if (!default_hooks) info.print_address = short_address;
  decoded d;
  d.length = x86_print_insn(address, &info);
  d.text = out;
  // The Intel-mnemonic setting outlives the call; clear it for the next case.
  static const uint8_t nop = 0x90;
  std::string ignored;
  info.stream = &ignored;
  info.buffer = &nop;
  info.buffer_length = 1;
  info.buffer_address = 0;
  // Naming the AT&T mnemonics sets them back. Without this second call, a case using
  // "intel-mnemonic" would change the x87 names in the cases after it.
  info.printer_options = "att-mnemonic";
  x86_print_insn(0, &info);
  return d;
}

std::vector<std::string> decode_all(const std::vector<uint8_t> &bytes, uint64_t mach, const char *options,
                                    uint64_t address) {
  std::vector<std::string> lines;
  std::string out;
  dis_info info;
  dis_info_init(&info, &out, append_text);
  info.arch = 9;
  info.mach = mach;
  info.buffer = bytes.data();
  info.buffer_length = static_cast<uint32_t>(bytes.size());
  info.buffer_address = address;
  info.printer_options = options;
  info.print_address = short_address;
  uint64_t pc = address;
  while (pc < address + bytes.size()) {
    out.clear();
    int n = x86_print_insn(pc, &info);
    // A result below 1 would keep pc from advancing and loop forever, so it is recorded, for
    // example as "<-1>", and decoding ends.
    if (n < 1) {
      lines.push_back("<" + std::to_string(n) + ">");
      break;
    }
    lines.push_back(out);
    pc += static_cast<uint64_t>(n);
  }
  return lines;
}

std::vector<uint8_t> hex_bytes(const std::string &text) {
  std::vector<uint8_t> out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // Other characters are skipped without ending a pair, so "8b 45" and "8b45" give the same two
    // bytes. A single digit left at the end is dropped.
    if (v < 0) continue;
    value = value * 16 + static_cast<unsigned>(v);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

}  // namespace disasm_test
