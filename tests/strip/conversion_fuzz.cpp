// Fuzz target: conversions by the tool's per-file step: any bytes read as
// S-records, Intel hex, Tektronix hex or raw binary and written as an ELF or
// a COFF object, and read as a COFF object and written as ELF; a
// conversion reported sound must read back whole.  Byte 0 picks the options
// (copy_file_fuzz.h); byte 1 bits 0-2 the input format, bit 4 the COFF
// output for the hex and raw inputs.
#include "tests/strip/copy_file_fuzz.h"

namespace {

const char *const input_targets[] = {"srec", "ihex", "tekhex", "binary", "pe-i386"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const char *input_target = input_targets[(data[1] & 7) % 5];
  bool coff_input = std::strcmp(input_target, "pe-i386") == 0;
  const char *output_target = !coff_input && (data[1] & 0x10) != 0 ? "pe-i386" : "elf32-i386";
  std::string_view bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
  copy_file_fuzz::copy_file(bytes, data[0], input_target, output_target);
  return 0;
}
