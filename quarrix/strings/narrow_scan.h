// The narrow scan loop, built once for every processor and, with
// STRINGS_SCAN_AVX2 defined and the includer's target set to AVX2, once more
// for processors that have it.  Everything here is file-local to the
// includer, so the two builds never meet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "quarrix/strings/scan_state.h"

namespace {

// Bit i set when the characters i .. i+length-1 of the mask are all set;
// `next` is the mask of the 64 characters that follow.
inline uint64_t long_run_starts(uint64_t mask, uint64_t next, unsigned length) {
  for (unsigned have = 1; have < length;) {
    unsigned shift = std::min(have, length - have);
    mask &= mask >> shift | next << (64 - shift);
    next &= next >> shift;
    have += shift;
  }
  return mask;
}

// One block of up to 64 narrow characters with their printable mask and
// that of the block after it (all set where that is not known yet); the
// first character is at file offset `start`, the others `stride` bytes
// apart.  With `bare` the caller promises that the next block is known, that
// 64 bytes after it can be read, and that runs are printed without a prefix
// and have a minimum no longer than the filter: then every run the filter
// lets through is printed, and each piece of it is copied as one 64-byte
// move.
template <bool bare>
void scan_block(scan_state &scan, const uint8_t *chars, uint64_t mask, uint64_t next, unsigned length,
                int64_t start, unsigned stride) {
  const uint64_t valid = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  mask &= valid;
  if (scan.run_length > 0) {
    uint64_t breaks = ~mask & valid;
    unsigned end = breaks == 0 ? length : static_cast<unsigned>(__builtin_ctzll(breaks));
    if (bare && scan.run_length >= scan.min_length) {
      output_make_room(65);
      std::memcpy(strings_output.bytes + strings_output.used, chars, 64);
      strings_output.used += end;
      if (breaks == 0) return;
      strings_output.bytes[strings_output.used++] = '\n';
      scan.run_length = 0;
    } else {
      run_append(scan, chars, end);
      if (breaks == 0) return;
      run_end(scan);
    }
    mask &= (~uint64_t{0} << end) << 1;
  }
  // Only runs of at least the filter length start a run; beyond the data
  // the characters are not known, so they count as printable.
  uint64_t starts = long_run_starts(mask | ~valid, next, scan.filter_length) & mask;
  if (bare) {
    // Each run's starts are one group of bits; its first character is the
    // group's lowest.  No branch depends on the runs but the loop's own.
    const uint64_t gaps = ~mask;
    unsigned end = 0;
    char *out = strings_output.bytes + strings_output.used;
    for (uint64_t firsts = starts & ~(starts << 1); firsts != 0; firsts &= firsts - 1) {
      unsigned first = static_cast<unsigned>(__builtin_ctzll(firsts));
      uint64_t gaps_after = gaps & (~uint64_t{0} << first);
      end = gaps_after == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(gaps_after));
      if (out > strings_output.bytes + run_output::capacity - 66) {
        strings_output.used = static_cast<std::size_t>(out - strings_output.bytes);
        output_flush();
        out = strings_output.bytes;
      }
      std::memcpy(out, chars + first, 64);
      out += end - first;
      *out = '\n';
      out += end < 64;
    }
    strings_output.used = static_cast<std::size_t>(out - strings_output.bytes);
    if (end == 64) scan.run_length = scan.min_length;
    return;
  }
  while (starts != 0) {
    unsigned first = static_cast<unsigned>(__builtin_ctzll(starts));
    uint64_t gaps_after = ~mask & valid & (~uint64_t{0} << first);
    unsigned end = gaps_after == 0 ? length : static_cast<unsigned>(__builtin_ctzll(gaps_after));
    scan.run_start = start + static_cast<int64_t>(first) * stride;
    run_append(scan, chars + first, end - first);
    if (gaps_after == 0) return;
    run_end(scan);
    starts &= (~uint64_t{0} << end) << 1;
  }
}

template <bool eight_bit>
inline uint64_t printable_mask64(const uint8_t *chars) {
#if defined(STRINGS_SCAN_AVX2)
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i tab = _mm256_set1_epi8('\t');
  uint64_t mask = 0;
  for (int k = 0; k < 2; k++) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(chars + 32 * k));
    __m256i graphic = _mm256_cmpgt_epi8(_mm256_add_epi8(v, one), space);
    if (eight_bit) graphic = _mm256_or_si256(graphic, _mm256_cmpgt_epi8(_mm256_setzero_si256(), v));
    __m256i good = _mm256_or_si256(graphic, _mm256_cmpeq_epi8(v, tab));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(good))) << (32 * k);
  }
  return mask;
#elif defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  uint64_t mask = 0;
  for (int k = 0; k < 4; k++) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + 16 * k));
    // As signed bytes, c + 1 is above 0x20 exactly for 0x20..0x7e.
    __m128i graphic = _mm_cmpgt_epi8(_mm_add_epi8(v, one), space);
    if (eight_bit) graphic = _mm_or_si128(graphic, _mm_cmplt_epi8(v, _mm_setzero_si128()));
    __m128i good = _mm_or_si128(graphic, _mm_cmpeq_epi8(v, tab));
    mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(good))) << (16 * k);
  }
  return mask;
#else
  const byte_classes &classes = eight_bit ? eight_bit_classes : seven_bit_classes;
  uint64_t mask = 0;
  for (unsigned k = 0; k < 64; k++) mask |= static_cast<uint64_t>(classes.printable[chars[k]]) << k;
  return mask;
#endif
}


template <bool eight_bit>
uint64_t printable_mask_short(const uint8_t *chars, unsigned length) {
  const byte_classes &classes = eight_bit ? eight_bit_classes : seven_bit_classes;
  uint64_t mask = 0;
  for (unsigned k = 0; k < length; k++) mask |= static_cast<uint64_t>(classes.printable[chars[k]]) << k;
  return mask;
}

// Whether a block may hold the start of a run that matters: a quick form of
// long_run_starts for up to 4 characters, `steps` doublings of the length.
template <unsigned steps>
inline bool block_may_start_run(uint64_t mask, uint64_t next) {
  if (steps >= 1) {
    mask &= mask >> 1 | next << 63;
    next &= next >> 1;
  }
  if (steps >= 2) mask &= mask >> 2 | next << 62;
  return mask != 0;
}

template <bool eight_bit, unsigned steps>
void scan_narrow_blocks(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                        unsigned stride) {
  const std::size_t blocks = count / 64;
  const unsigned tail = static_cast<unsigned>(count % 64);
  const uint64_t unknown = ~uint64_t{0};
  uint64_t tail_mask = tail != 0 ? printable_mask_short<eight_bit>(chars + blocks * 64, tail) : 0;
  uint64_t mask = blocks != 0 ? printable_mask64<eight_bit>(chars) : 0;
  const bool bare = !strings_run.print_file_name && !strings_run.print_offsets &&
                    scan.filter_length == scan.min_length;
  // Blocks before this one have 64 readable bytes after the next block.
  const std::size_t copy_limit = blocks >= 2 ? blocks - 2 : 0;
  bool in_run = scan.run_length > 0;
  std::size_t b = 0;
  for (; b + 1 < blocks; b++) {
    const uint8_t *block = chars + b * 64;
    uint64_t next = printable_mask64<eight_bit>(block + 64);
    if (in_run || block_may_start_run<steps>(mask, next)) {
      int64_t at = start + static_cast<int64_t>(b * 64 * stride);
      if (bare && b < copy_limit)
        scan_block<true>(scan, block, mask, next, 64, at, stride);
      else
        scan_block<false>(scan, block, mask, next, 64, at, stride);
      in_run = scan.run_length > 0;
    }
    mask = next;
  }
  if (blocks != 0)
    scan_block<false>(scan, chars + b * 64, mask, tail != 0 ? tail_mask | unknown << tail : unknown, 64,
                      start + static_cast<int64_t>(b * 64 * stride), stride);
  if (tail != 0)
    scan_block<false>(scan, chars + blocks * 64, tail_mask, unknown, tail,
                      start + static_cast<int64_t>(blocks * 64 * stride), stride);
}

template <bool eight_bit>
void scan_narrow_here(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                      unsigned stride) {
  if (scan.filter_length >= 4)
    scan_narrow_blocks<eight_bit, 2>(scan, chars, count, start, stride);
  else if (scan.filter_length >= 2)
    scan_narrow_blocks<eight_bit, 1>(scan, chars, count, start, stride);
  else
    scan_narrow_blocks<eight_bit, 0>(scan, chars, count, start, stride);
}

inline void scan_narrow_here(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                             unsigned stride, bool eight_bit) {
  if (eight_bit)
    scan_narrow_here<true>(scan, chars, count, start, stride);
  else
    scan_narrow_here<false>(scan, chars, count, start, stride);
}

}  // namespace
