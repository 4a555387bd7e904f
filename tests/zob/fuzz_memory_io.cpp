// Arbitrary sequences of writes, seeks and reads on an in-memory descriptor,
// and bounded LEB128 reads over the input, must stay within their buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"

namespace {

bool always_true(zob *) { return true; }

const zob_target *fuzz_target() {
  static zob_target t = [] {
    zob_target v{};
    v.target_name = "fuzz";
    // Every format slot is filled, so a hook is found whatever format the descriptor has.
    for (int i = 0; i < ZOB_FORMAT_COUNT; i++) v.write_out[i] = always_true;
    v.release_on_close = always_true;
    return v;
  }();
  return &t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *end = data + size;
  for (const uint8_t *p = data; p < end;) {
    uint32_t length = 0;
    zob_safe_read_sleb128(nullptr, p, &length, end);
    zob_safe_read_uleb128(nullptr, p, &length, end);
    // A step of at least one byte guarantees that the loop ends. For example, 80 80 01 is one
    // three-byte number, so p moves by 3.
    p += length != 0 ? length : 1;
  }

  zob *z = zob_create("fuzz", nullptr);
  if (z == nullptr) return 0;
  z->target = fuzz_target();
  if (!zob_make_writable(z)) {
    zob_close(z);
    return 0;
  }
  uint8_t buffer[256];
  // Each operation takes three bytes, and one or two left over are ignored. For example, 01 00 c8
  // seeks to offset 200.
  for (size_t i = 0; i + 2 < size; i += 3) {
    uint8_t op = data[i];
    uint32_t arg = static_cast<uint32_t>(data[i + 1]) << 8 | data[i + 2];
    switch (op % 5) {
      case 0:
        zob_write(data + i, static_cast<int64_t>(std::min<size_t>(size - i, arg % 64)), z);
        break;
      case 1:
        zob_seek(z, arg % 5000, SEEK_SET);
        break;
      case 2:
        // The cast makes the move signed, so 0xfff0 steps back 16 bytes.
        zob_seek(z, static_cast<int16_t>(arg), SEEK_CUR);
        break;
      case 3:
        zob_read(buffer, arg % sizeof buffer, z);
        break;
      case 4:
        z->direction = z->direction == zob_dir_write ? zob_dir_read : zob_dir_write;
        break;
    }
  }
  // Operation 4 may have left the descriptor reading, so the direction is reset to close the same
  // way every time.
  z->direction = zob_dir_write;
  zob_close(z);
  return 0;
}
