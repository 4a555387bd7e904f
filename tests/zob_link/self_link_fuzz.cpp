// Hostile bytes as an object whose sections are read relocated against the
// file itself, the one road from the programs into the linker.
#include <cstdlib>
#include <string_view>

#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = fuzz_input::open_bytes(nullptr, &input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_object)) {
    int count = 0;
    for (zob_section *s = z->sections; s != nullptr && count < 64; s = s->next, count++) {
      if (s->size > (1u << 20) || s->raw_size > (1u << 20)) continue;
      uint8_t *contents = zob_section_contents_relocated(z, s, nullptr, nullptr);
      if (contents != nullptr && s->size != 0) {
        volatile uint8_t last = contents[s->size - 1];
        (void)last;
      }
      std::free(contents);
    }
  }
  zob_close(z);
  return 0;
}
