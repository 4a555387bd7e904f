// Fuzz target: any bytes as an ELF object or executable, copied by the
// tool's per-file step to an ELF output in the scratch folder under a few
// option sets; a write that fails goes through the discard of the output.
// The first byte picks the options (copy_file_fuzz.h).
#include "tests/strip/copy_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  copy_file_fuzz::copy_file(bytes, data[0], "elf32-i386", "elf32-i386");
  return 0;
}
