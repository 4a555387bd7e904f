// Hostile bytes offered as an ELF file: its private-data listing must print
// or stop cleanly, whatever the program headers, dynamic section and version
// sections say.
#include <cstdio>
#include <string_view>

#include "zob/elf/elf_backend.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes(nullptr, &input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_object) && z->target->flavour == zob_flavour_elf) {
    if (FILE *sink = std::fopen("/dev/null", "w"); sink != nullptr) {
      z->target->print_private_file_data(z, sink);
      std::fclose(sink);
    }
  }
  zob_close(z);
  return 0;
}
