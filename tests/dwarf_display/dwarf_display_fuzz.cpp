// Every display over hostile sections.  The first byte picks the byte order
// (bit 0), the address size of the frame data (bits 1 to 4), the register
// names (bit 5) and the interpreted frame table (bit 6); then
// records of a row number, a 16-bit length and that many bytes.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "fuzz_setup.h"
#include "test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    dwarf_fuzz_setup();
  }
  if (size == 0) return 0;
  elf_read_field = (data[0] & 1) != 0 ? elf_read_field_be : elf_read_field_le;
  dwarf_eh_address_size = (data[0] >> 1) & 0xf;
  dwarf_flag_frames_interp = (data[0] & 0x40) != 0;
  if ((data[0] & 0x20) != 0)
    dwarf_use_x86_64_regnames();
  else
    dwarf_use_i386_regnames();
  std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  fuzz_input::quiet_stderr quiet;
  while (input.size() >= 3) {
    unsigned row = static_cast<unsigned char>(input[0]) % dwarf_row_count;
    std::size_t length = static_cast<unsigned char>(input[1]) | (static_cast<unsigned char>(input[2]) << 8);
    input.remove_prefix(3);
    if (length > input.size()) length = input.size();
    test_host::give(row, input.substr(0, length), 0x1000);
    input.remove_prefix(length);
  }
  test_host::run_all();
  test_host::reset();
  return 0;
}
