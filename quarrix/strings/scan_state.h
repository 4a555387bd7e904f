// The scanner's state and output buffer, shared by the scan loops built for
// each instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "quarrix/strings/strings.h"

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

extern run_output strings_output;

void output_flush();

inline void output_write(const void *data, std::size_t count) {
  if (count > run_output::capacity - strings_output.used) {
    output_flush();
    if (count >= run_output::capacity) {
      std::fwrite(data, 1, count, strings_run.out);
      return;
    }
  }
  std::memcpy(strings_output.bytes + strings_output.used, data, count);
  strings_output.used += count;
}

inline void output_byte(char c) {
  if (strings_output.used == run_output::capacity) output_flush();
  strings_output.bytes[strings_output.used++] = c;
}

inline void output_make_room(std::size_t count) {
  if (run_output::capacity - strings_output.used < count) output_flush();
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

// Adds characters to the current run, printing once it is long enough;
// ends it, printing the newline when it was printed.
void run_append(scan_state &scan, const uint8_t *chars, std::size_t count);
void run_end(scan_state &scan);

// Scans bytes that follow those scanned so far.
void scan_bytes(scan_state &scan, const uint8_t *bytes, std::size_t count);

// Scans the rest of a regular file (from its descriptor's position) through
// mappings of it and leaves the position after what was scanned; nothing
// when the descriptor is not of a regular file or cannot be mapped, so that
// reading goes on from there.  False with the error number after a failure.
bool scan_mapped_part(scan_state &scan, int fd, int *error_number);

// The narrow scan: `count` characters, the first at file offset `start`, the
// others `stride` bytes apart.
void scan_narrow_default(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                         unsigned stride, bool eight_bit);
void scan_narrow_avx2(scan_state &scan, const uint8_t *chars, std::size_t count, int64_t start,
                      unsigned stride, bool eight_bit);
