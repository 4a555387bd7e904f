// Fuzz target: any bytes as an archive, copied member by member by the
// tool's per-file step (each member in its own format, a member that is
// not an object copied as it is) through to the written archive.  The
// first byte picks the options (copy_file_fuzz.h).
#include "tests/strip/copy_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  copy_file_fuzz::copy_file(bytes, data[0], nullptr, nullptr);
  return 0;
}
