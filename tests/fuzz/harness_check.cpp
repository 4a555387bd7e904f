/*
 * Sums the input bytes and returns zero, whatever the input holds.
 */
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; i++) sum += data[i];
  return static_cast<int>(sum & 0);
}
