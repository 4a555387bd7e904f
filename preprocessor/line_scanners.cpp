// The line scanners: find the next byte that line cleaning must look at, 16 bytes per step.
#include <cpuid.h>
#include <immintrin.h>

#include "preprocessor/cpp_input.h"

// Each scanner returns the first newline, carriage return, backslash or question mark between
// start and limit, or the limit itself when there is none. cpp_line_scanner points to the one in
// use: it starts at the plain byte loop, and choose_line_scanner moves it to a vector variant
// picked from what cpuid reports. force_line_scanner does the switch and keeps the pointer and
// current_choice in step. The vector variants read up to 15 bytes past the limit, so those bytes
// must be readable.
line_scanner_fn cpp_line_scanner = scan_line_bytes;
static line_scanner_choice current_choice = scanner_bytes;

static bool wants_attention(unsigned char c) { return c == '\n' || c == '\r' || c == '\\' || c == '?'; }

const unsigned char *scan_line_bytes(const unsigned char *start, const unsigned char *limit) {
  for (const unsigned char *p = start; p < limit; ++p)
    if (wants_attention(*p)) return p;
  return limit;
}

// Loads are unaligned and start at `start`: every load begins at or before the limit, so it ends
// within the margin after it.
__attribute__((target("sse2"))) const unsigned char *scan_line_sse2(const unsigned char *start,
                                                                    const unsigned char *limit) {
  const __m128i newlines = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  const __m128i backslashes = _mm_set1_epi8('\\');
  const __m128i queries = _mm_set1_epi8('?');
  for (const unsigned char *p = start; p < limit; p += 16) {
    __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(data, newlines), _mm_cmpeq_epi8(data, returns)),
                                _mm_or_si128(_mm_cmpeq_epi8(data, backslashes), _mm_cmpeq_epi8(data, queries)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) {
      // Bit i of the mask stands for byte i, so the lowest set bit is the earliest hit: hits at
      // bytes 3 and 9 give 0x208, and the count of trailing zeros is 3.
      const unsigned char *found = p + __builtin_ctz(mask);
      // A hit in the margin after the limit is not part of the text and counts as none.
      return found < limit ? found : limit;
    }
  }
  return limit;
}

__attribute__((target("sse4.2"))) const unsigned char *scan_line_sse42(const unsigned char *start,
                                                                      const unsigned char *limit) {
  // Only the first four bytes are compared; the zeros after them fill the 16-byte aligned load.
  alignas(16) static const char needle_bytes[16] = {'\n', '\r', '?', '\\'};
  const __m128i needle = _mm_load_si128(reinterpret_cast<const __m128i *>(needle_bytes));
  for (const unsigned char *p = start; p < limit; p += 16) {
    __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Lengths are passed explicitly, so a zero byte in the text does not end the compare. The
    // result is the lowest matching index, or 16 for no match.
    int index = _mm_cmpestri(needle, 4, data, 16, _SIDD_UBYTE_OPS | _SIDD_CMP_EQUAL_ANY | _SIDD_LEAST_SIGNIFICANT);
    if (index < 16) {
      const unsigned char *found = p + index;
      return found < limit ? found : limit;
    }
  }
  return limit;
}

static bool has_sse42() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0 returns the highest basic leaf in eax, so leaf 1 is queried only when it exists.
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax == 0) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  return (ecx & (1u << 20)) != 0;
}

bool line_scanner_available(line_scanner_choice choice) { return choice != scanner_sse42 || has_sse42(); }

bool force_line_scanner(line_scanner_choice choice) {
  if (!line_scanner_available(choice)) return false;
  // Indexed by the choice, so the order must follow the enumerators.
  static const line_scanner_fn scanners[] = {scan_line_bytes, scan_line_sse2, scan_line_sse42};
  cpp_line_scanner = scanners[choice];
  current_choice = choice;
  return true;
}

void choose_line_scanner() { force_line_scanner(has_sse42() ? scanner_sse42 : scanner_sse2); }

line_scanner_choice chosen_line_scanner() { return current_choice; }

const char *line_scanner_name(line_scanner_choice choice) {
  static const char *const names[] = {"bytes", "sse2", "sse4.2"};
  return names[choice];
}
