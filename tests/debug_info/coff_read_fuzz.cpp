// Fuzz target: any bytes as a pe-i386 object through the COFF symbolic
// reader (or its stabs pairs) and both printers.
#include "tests/debug_info/debug_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_read_and_print(std::string_view(reinterpret_cast<const char *>(data), size), "pe-i386");
  return 0;
}
