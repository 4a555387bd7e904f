// Profile data files of any bytes through the readers of both layouts; a
// fatal message ends the one input, not the harness.
#include <cstdint>
#include <cstdio>

#include "profiler/runweigh.h"

namespace {

// Thrown by the finish hook, so the readers' frames unwind as they go.
struct finished {};

[[noreturn]] void back_to_harness(int) { throw finished{}; }

profile_symbol records[2];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    finish_hook = back_to_harness;
    clock_rate_probe = [] { return 100L; };
    records[0].address = 0x1000;
    records[0].end_address = 0x100f;
    records[0].flags = SYMF_FUNCTION;
    records[1].address = 0x1010;
    records[1].end_address = 0x103f;
    records[1].flags = SYMF_FUNCTION;
    symtab = profile_symbol_table{2, records, records + 2};
    rw.line_granularity = true;
    if (freopen("/dev/null", "w", stderr) == nullptr) return 0;
  }
  // The first byte picks the format and address size.
  if (size < 2) return 0;
  static const int formats[] = {FORMAT_AUTO, FORMAT_TAGGED, FORMAT_BSD, FORMAT_BSD44};
  rw.file_format = formats[data[0] & 3];
  layout_little_endian_32();
  if (data[0] & 4) layout.address_size = 8;
  if (data[0] & 8) layout.sign_extend = true;
  FILE *stream = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "rb");
  if (stream == nullptr) return 0;
  try {
    gmon_read_stream(stream, "fuzz");
  } catch (const finished &) {
  }
  fclose(stream);
  for (profile_symbol &s : records) {
    for (int i = 0; i < BLOCK_SLOTS; i++) s.block_addresses[i] = s.block_counts[i] = 0;
  }
  profile_reset();
  return 0;
}
