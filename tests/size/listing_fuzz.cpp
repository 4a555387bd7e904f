// Arbitrary bytes as an object, core file or archive through size's file
// walk, in both styles and every radix.  --common is left off: an unreadable
// symbol table ends the program, as it should.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "quarrix/size/size.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  tool_program_name = "size";
  zob_set_error_handler(fuzz_input::quiet);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_state.output_style = (data[0] & 1) != 0 ? size_style_sysv : size_style_berkeley;
  size_state.radix = static_cast<size_radix_kind>((data[0] >> 1) % 3);
  size_state.totals = (data[0] & 8) != 0;
  std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
  zob *z = fuzz_input::open_bytes(nullptr, &input);
  if (z == nullptr) return 0;
  {
    // The messages are dropped; the sanitizers' reports are not.
    fuzz_input::quiet_stderr quiet;
    size_one_descriptor(z);
  }
  zob_close(z);
  return 0;
}
