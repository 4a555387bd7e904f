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

#include "quarrix/strings/narrow_scan.h"
#include "quarrix/strings/scan_state.h"
#include "quarrix/strings/strings.h"
#include "utility/checked_alloc.h"

// Finds runs of printable characters in a buffer, a mapped file or a stream and prints those that
// reach the minimum length. scan_and_print_strings makes one scan_state and feeds it the pieces in
// file order, so a run or a wide character may cross from one piece into the next. The narrow loop
// hands what it finds to run_append and run_end, which fill strings_output, and output_flush
// empties that into strings_run.out. The settings in strings_run must be in place before a scan
// begins.
strings_run_state strings_run;
run_output strings_output;

namespace {

struct encoding_row {
  char letter;
  unsigned width;
};

// The two cases of b and of l differ in width, those of s in whether bytes from 0x80 up count as
// printable.
constexpr encoding_row encoding_table[] = {
    {'s', 1}, {'S', 1}, {'b', 2}, {'l', 2}, {'B', 4}, {'L', 4},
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

#if defined(__x86_64__) || defined(__i386__)
const bool have_avx2 = __builtin_cpu_supports("avx2");
#else
const bool have_avx2 = false;
#endif

void scan_narrow(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start, unsigned stride,
                 bool eight_bit) {
  if (have_avx2)
    scan_narrow_avx2(scan, chars, count, start, stride, eight_bit);
  else
    scan_narrow_default(scan, chars, count, start, stride, eight_bit);
}

// A wide character as one narrow byte: its value when printable, else 0.
inline uint8_t narrow_char(const uint8_t *bytes) {
  // The whole value is judged before it is cut to a byte: 0x0141 gives 0, though its low byte 0x41
  // is printable.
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
    // The character began in an earlier piece, so its offset lies before this one: with width 4,
    // three bytes kept and a piece at 100, i is 1 and the start is 97.
    scan_narrow(scan, &c, 1, at + static_cast<int64_t>(i) - width, width, false);
    scan.partial_count = 0;
  }
  uint8_t narrow[4096];
  while (count - i >= width) {
    std::size_t chars = std::min((count - i) / width, sizeof narrow);
    for (std::size_t k = 0; k < chars; k++) narrow[k] = narrow_char(bytes + i + k * width);
    scan_narrow(scan, narrow, chars, at + static_cast<int64_t>(i), width, false);
    i += chars * width;
  }
  while (i < count) scan.partial[scan.partial_count++] = bytes[i++];
}

// The kernel copies into a page-aligned buffer several times faster than
// into one that is not.
struct read_buffer {
  uint8_t *bytes = nullptr;
  std::size_t size = 0;
  ~read_buffer() { std::free(bytes); }
};

// The buffer is shared by all calls, so a pointer from here holds only until a call asks for a
// larger size.
uint8_t *read_buffer_of(std::size_t size) {
  static read_buffer buffer;
  if (buffer.size < size) {
    constexpr std::size_t page = 4096;
    // aligned_alloc gets a multiple of the alignment: 5000 becomes 8192.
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
    // This bypasses the stream's own buffer, so bytes stdio has already taken in are not seen
    // here.
    ssize_t got = read(fd, buffer, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

void scan_bytes(scan_state &scan, const uint8_t *bytes, std::size_t count) {
  if (strings_run.strings_char_width > 1)
    scan_wide(scan, bytes, count);
  else
    scan_narrow(scan, bytes, count, scan.offset, 1, strings_run.encoding == 'S');
  // Advanced last, because the scans above take the piece's first offset from it.
  scan.offset += static_cast<int64_t>(count);
}

void output_flush() {
  if (strings_output.used != 0) std::fwrite(strings_output.bytes, 1, strings_output.used, strings_run.out);
  strings_output.used = 0;
}

// Characters wait in pending until the minimum is reached, then go straight to the output. With a
// minimum of 4 and "ab" pending, adding "cde" prints the prefix, "ab" and "cde"; later characters
// of that run take the first branch.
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

// run_length also tells whether the run was printed, so it is tested before it is reset.
void run_end(scan_state &scan) {
  if (scan.run_length >= scan.min_length)
    output_byte('\n');
  else
    scan.pending.clear();
  scan.run_length = 0;
}

void scan_narrow_default(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                         unsigned stride, bool eight_bit) {
  scan_narrow_here(scan, chars, count, start, stride, eight_bit);
}

unsigned strings_encoding_width(char letter) {
  for (const encoding_row &row : encoding_table)
    if (row.letter == letter) return row.width;
  return 0;
}

uint32_t fetch_encoded_char(const uint8_t *bytes) {
  uint32_t value = 0;
  for (unsigned k = 0; k < strings_run.strings_char_width; k++) value = value << 8 | bytes[k];
  // The loop above put the first byte highest, so the little-endian forms are swapped: 41 00 is
  // read as 0x4100 and becomes 0x0041.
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
  // The filter only picks candidates; run_append still applies the full minimum. With a minimum of
  // 100, a run of 40 passes the filter of 32 and is dropped by run_end.
  scan.filter_length = static_cast<unsigned>(std::min<uint64_t>(scan.min_length, 32));
  if (buffer != nullptr && count > 0) scan_bytes(scan, buffer, count);
  bool ok = true;
  int read_error = 0;
  int fd = stream != nullptr ? fileno(stream) : -1;
  if (fd >= 0 && !scan_mapped_part(scan, fd, &read_error)) ok = false;
  if (stream != nullptr && ok) {
    // A request for 0 bytes would return 0 and look like the end of the stream.
    const std::size_t chunk_size = std::max<std::size_t>(strings_run.read_chunk, 1);
    uint8_t *chunk = read_buffer_of(chunk_size);
    for (;;) {
      int64_t got = read_stream(stream, chunk, chunk_size);
      if (got == 0) break;
      if (got < 0) {
        ok = false;
        // Kept now, since writing the output below may change errno.
        read_error = errno;
        break;
      }
      scan_bytes(scan, chunk, static_cast<std::size_t>(got));
    }
  }
  // A run that reaches the end of the input has had no run_end, so its newline is still due, after
  // a read error too.
  if (scan.run_length >= scan.min_length) output_byte('\n');
  output_flush();
  if (!ok) errno = read_error;
  return ok;
}
