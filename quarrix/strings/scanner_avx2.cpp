// The narrow scan loop built for processors with AVX2; the scanner calls it
// only where the processor has it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "quarrix/strings/scan_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#define STRINGS_SCAN_AVX2 1
#include "quarrix/strings/narrow_scan.h"

void scan_narrow_avx2(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                      unsigned stride, bool eight_bit) {
  scan_narrow_here(scan, chars, count, start, stride, eight_bit);
}
#pragma clang attribute pop

#else
void scan_narrow_avx2(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                      unsigned stride, bool eight_bit) {
  scan_narrow_default(scan, chars, count, start, stride, eight_bit);
}
#endif
