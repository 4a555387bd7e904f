// The run scanner.  Bytes are classified 64 at a time into a bit mask, so a
// block holding no run long enough to matter is passed over without a loop
// over its bytes.  Wide characters are first narrowed to one byte each (0
// when unprintable), so every encoding ends in the same narrow scan.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quarrix/strings/strings.h"
#include "utility/checked_alloc.h"

strings_run_state strings_run;

namespace {

struct encoding_row {
  char letter;
  unsigned width;
};

constexpr encoding_row encoding_table[] = {
    {'s', 1}, {'S', 1}, {'b', 2}, {'l', 2}, {'B', 4}, {'L', 4},
};

constexpr bool printable_value(uint32_t value, bool eight_bit) {
  if (value == '\t' || (value >= 0x20 && value <= 0x7e)) return true;
  return eight_bit && value >= 0x80 && value <= 0xff;
}

struct byte_classes {
  bool printable[256];
};

constexpr byte_classes make_byte_classes(bool eight_bit) {
  byte_classes classes{};
  for (unsigned c = 0; c < 256; c++) classes.printable[c] = printable_value(c, eight_bit);
  return classes;
}

constexpr byte_classes seven_bit_classes = make_byte_classes(false);
constexpr byte_classes eight_bit_classes = make_byte_classes(true);

// Runs are gathered here and written in large pieces.
struct run_output {
  static constexpr std::size_t capacity = 256 * 1024;
  char bytes[capacity + 64];  // room for a whole-block move at the end
  std::size_t used = 0;
};

run_output output;

void output_flush() {
  if (output.used != 0) std::fwrite(output.bytes, 1, output.used, strings_run.out);
  output.used = 0;
}

inline void output_write(const void *data, std::size_t count) {
  if (count > run_output::capacity - output.used) {
    output_flush();
    if (count >= run_output::capacity) {
      std::fwrite(data, 1, count, strings_run.out);
      return;
    }
  }
  std::memcpy(output.bytes + output.used, data, count);
  output.used += count;
}

inline void output_byte(char c) {
  if (output.used == run_output::capacity) output_flush();
  output.bytes[output.used++] = c;
}

struct scan_state {
  const char *name;
  int64_t offset;       // of the next byte taken
  int64_t run_start;    // of the current run's first character
  uint64_t run_length;  // printable characters of the current run so far
  uint64_t min_length;
  unsigned filter_length;  // a run shorter than this never matters (at most 32)
  std::string pending;     // the run's characters until it is long enough
  uint8_t partial[4];      // a wide character cut by the end of a piece
  unsigned partial_count;
};

void print_run_prefix(const scan_state &scan) {
  if (strings_run.print_file_name) {
    output_write(scan.name, std::strlen(scan.name));
    output_write(": ", 2);
  }
  if (strings_run.print_offsets) {
    char text[40];
    long start = static_cast<long>(scan.run_start);
    int n;
    switch (strings_run.offset_radix) {
      case 8: n = std::snprintf(text, sizeof text, "%7lo ", start); break;
      case 10: n = std::snprintf(text, sizeof text, "%7ld ", start); break;
      default: n = std::snprintf(text, sizeof text, "%7lx ", start); break;
    }
    output_write(text, static_cast<std::size_t>(n));
  }
}

void run_append(scan_state &scan, const uint8_t *chars, std::size_t count) {
  if (scan.run_length >= scan.min_length) {
    output_write(chars, count);
  } else if (scan.run_length + count < scan.min_length) {
    scan.pending.append(reinterpret_cast<const char *>(chars), count);
  } else {
    print_run_prefix(scan);
    output_write(scan.pending.data(), scan.pending.size());
    scan.pending.clear();
    output_write(chars, count);
  }
  scan.run_length += count;
}

void run_end(scan_state &scan) {
  if (scan.run_length >= scan.min_length)
    output_byte('\n');
  else
    scan.pending.clear();
  scan.run_length = 0;
}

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

inline void output_make_room(std::size_t count) {
  if (run_output::capacity - output.used < count) output_flush();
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
      std::memcpy(output.bytes + output.used, chars, 64);
      output.used += end;
      if (breaks == 0) return;
      output.bytes[output.used++] = '\n';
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
  while (starts != 0) {
    unsigned first = static_cast<unsigned>(__builtin_ctzll(starts));
    uint64_t gaps_after = ~mask & valid & (~uint64_t{0} << first);
    unsigned end = gaps_after == 0 ? length : static_cast<unsigned>(__builtin_ctzll(gaps_after));
    if (bare) {
      output_make_room(65);
      std::memcpy(output.bytes + output.used, chars + first, 64);
      output.used += end - first;
      if (gaps_after == 0) {
        scan.run_length = scan.min_length;
        return;
      }
      output.bytes[output.used++] = '\n';
    } else {
      scan.run_start = start + static_cast<int64_t>(first) * stride;
      run_append(scan, chars + first, end - first);
      if (gaps_after == 0) return;
      run_end(scan);
    }
    starts &= (~uint64_t{0} << end) << 1;
  }
}

template <bool eight_bit>
inline uint64_t printable_mask64(const uint8_t *chars) {
#if defined(__SSE2__)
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
  for (std::size_t b = 0; b < blocks; b++) {
    const uint8_t *block = chars + b * 64;
    uint64_t next;
    if (b + 1 < blocks)
      next = printable_mask64<eight_bit>(block + 64);
    else
      next = tail != 0 ? tail_mask | unknown << tail : unknown;
    if (scan.run_length > 0 || block_may_start_run<steps>(mask, next)) {
      int64_t at = start + static_cast<int64_t>(b * 64 * stride);
      if (bare && b + 2 < blocks)
        scan_block<true>(scan, block, mask, next, 64, at, stride);
      else
        scan_block<false>(scan, block, mask, next, 64, at, stride);
    }
    mask = next;
  }
  if (tail != 0)
    scan_block<false>(scan, chars + blocks * 64, tail_mask, unknown, tail,
               start + static_cast<int64_t>(blocks * 64 * stride), stride);
}

template <bool eight_bit>
void scan_narrow(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                 unsigned stride) {
  if (scan.filter_length >= 4)
    scan_narrow_blocks<eight_bit, 2>(scan, chars, count, start, stride);
  else if (scan.filter_length >= 2)
    scan_narrow_blocks<eight_bit, 1>(scan, chars, count, start, stride);
  else
    scan_narrow_blocks<eight_bit, 0>(scan, chars, count, start, stride);
}

// A wide character as one narrow byte: its value when printable, else 0.
inline uint8_t narrow_char(const uint8_t *bytes) {
  uint32_t value = fetch_encoded_char(bytes);
  return printable_value(value, false) ? static_cast<uint8_t>(value) : 0;
}

void scan_wide(scan_state &scan, const uint8_t *bytes, std::size_t count) {
  const unsigned width = strings_run.strings_char_width;
  const int64_t at = scan.offset;
  std::size_t i = 0;
  if (scan.partial_count > 0) {
    while (scan.partial_count < width && i < count) scan.partial[scan.partial_count++] = bytes[i++];
    if (scan.partial_count < width) return;
    uint8_t c = narrow_char(scan.partial);
    scan_narrow<false>(scan, &c, 1, at + static_cast<int64_t>(i) - width, width);
    scan.partial_count = 0;
  }
  uint8_t narrow[4096];
  while (count - i >= width) {
    std::size_t chars = std::min((count - i) / width, sizeof narrow);
    for (std::size_t k = 0; k < chars; k++) narrow[k] = narrow_char(bytes + i + k * width);
    scan_narrow<false>(scan, narrow, chars, at + static_cast<int64_t>(i), width);
    i += chars * width;
  }
  while (i < count) scan.partial[scan.partial_count++] = bytes[i++];
}

void scan_bytes(scan_state &scan, const uint8_t *bytes, std::size_t count) {
  if (strings_run.strings_char_width > 1)
    scan_wide(scan, bytes, count);
  else if (strings_run.encoding == 'S')
    scan_narrow<true>(scan, bytes, count, scan.offset, 1);
  else
    scan_narrow<false>(scan, bytes, count, scan.offset, 1);
  scan.offset += static_cast<int64_t>(count);
}

// The kernel copies into a page-aligned buffer several times faster than
// into one that is not.
struct read_buffer {
  uint8_t *bytes = nullptr;
  std::size_t size = 0;
  ~read_buffer() { std::free(bytes); }
};

uint8_t *read_buffer_of(std::size_t size) {
  static read_buffer buffer;
  if (buffer.size < size) {
    constexpr std::size_t page = 4096;
    std::size_t rounded = (size + page - 1) / page * page;
    std::free(buffer.bytes);
    buffer.bytes = static_cast<uint8_t *>(std::aligned_alloc(page, rounded));
    if (buffer.bytes == nullptr) alloc_failed(rounded);
    buffer.size = size;
  }
  return buffer.bytes;
}

// Bytes read from the stream; 0 at its end, -1 with errno on failure.
int64_t read_stream(std::FILE *stream, uint8_t *buffer, std::size_t count) {
  int fd = fileno(stream);
  if (fd < 0) {
    std::size_t got = std::fread(buffer, 1, count, stream);
    if (got == 0 && std::ferror(stream)) return -1;
    return static_cast<int64_t>(got);
  }
  for (;;) {
    ssize_t got = read(fd, buffer, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

unsigned strings_encoding_width(char letter) {
  for (const encoding_row &row : encoding_table)
    if (row.letter == letter) return row.width;
  return 0;
}

uint32_t fetch_encoded_char(const uint8_t *bytes) {
  uint32_t value = 0;
  for (unsigned k = 0; k < strings_run.strings_char_width; k++) value = value << 8 | bytes[k];
  if (strings_run.encoding == 'l') value = (value & 0xff) << 8 | (value >> 8 & 0xff);
  if (strings_run.encoding == 'L') value = __builtin_bswap32(value);
  return value;
}

bool scan_and_print_strings(const char *name, std::FILE *stream, int64_t offset, uint64_t count,
                            const uint8_t *buffer) {
  scan_state scan{};
  scan.name = name;
  scan.offset = offset;
  scan.min_length = static_cast<uint64_t>(strings_run.min_length);
  scan.filter_length = static_cast<unsigned>(std::min<uint64_t>(scan.min_length, 32));
  if (buffer != nullptr && count > 0) scan_bytes(scan, buffer, count);
  bool ok = true;
  int read_error = 0;
  if (stream != nullptr) {
    const std::size_t chunk_size = std::max<std::size_t>(strings_run.read_chunk, 1);
    uint8_t *chunk = read_buffer_of(chunk_size);
    for (;;) {
      int64_t got = read_stream(stream, chunk, chunk_size);
      if (got == 0) break;
      if (got < 0) {
        ok = false;
        read_error = errno;
        break;
      }
      scan_bytes(scan, chunk, static_cast<std::size_t>(got));
    }
  }
  if (scan.run_length >= scan.min_length) output_byte('\n');
  output_flush();
  if (!ok) errno = read_error;
  return ok;
}
