// Any bytes as an i386 ELF object whose ".debug" and ".line" sections hold
// DWARF 1: the lines of the code sections are looked up through the back
// end, which reads them relocated against the object's symbols.
#include <cstdint>
#include <string_view>

#include "tests/support/fuzz_input.h"
#include "tests/zob_dwarf/fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // Warnings the ELF back end prints through the default hook, as for a
  // link-order section without its link.
  fuzz_input::quiet_stderr quiet;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes("elf32-i386", &input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_object)) fuzz_lines::look_up(z);
  zob_close(z);
  return 0;
}
