// Hostile stored bytes of a debugging section: preparing it and inflating it
// must fail cleanly or deliver exactly the declared size.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zob/core/target_defaults.h"
#include "tests/support/fuzz_input.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob_set_error_handler(fuzz_input::quiet);
  fuzz_input::quiet_stderr quiet;
  zob *descriptor = fuzz_input::open_bytes("pe-i386", &input, false);
  if (descriptor == nullptr) return 0;
  descriptor->flags |= ZOB_DECOMPRESS;
  zob_section *section =
      zob_section_create_with_flags(descriptor, ".zdebug_info", SEC_CONTENTS | SEC_DEBUGGING);
  if (section != nullptr) {
    section->size = size;
    if (_zob_section_convert_compression(descriptor, section)) {
      uint8_t *contents = nullptr;
      if (zob_section_load_contents(descriptor, section, &contents) && contents != nullptr) {
        volatile uint8_t last = contents[section->size - 1];
        (void)last;
      }
      std::free(contents);
    }
  }
  zob_close(descriptor);
  return 0;
}
