// Input buffers, the fix-up notes of their cleaned lines, and the line scanners.
#pragma once

#include <cstdint>

struct cpp_src_file;

// Where a line was changed in cleaning: kind '\\' (backslash-newline removed), ' ' (backslash,
// blanks, newline removed), a trigraph's third character, 0 (handled), '\n' (the line's sentinel).
struct line_fixup {
  const unsigned char *pos;
  uint32_t kind;
};

struct cpp_input {
  const unsigned char *cur;
  const unsigned char *line_base;
  const unsigned char *next_line;
  const unsigned char *buf;
  const unsigned char *limit;
  const unsigned char *to_free;
  line_fixup *notes;
  uint32_t cur_note;
  uint32_t notes_used;
  uint32_t notes_cap;
  cpp_input *prev;
  cpp_src_file *file;
  const unsigned char *timestamp;
  void *cond_stack;
  bool need_line;
  uint8_t warned_line_comments : 1;
  uint8_t already_clean : 1;
  uint8_t return_at_eof : 1;
  uint8_t sysp;
};

// Bytes a scanner may read after the limit of a buffer that is not already clean.
inline constexpr unsigned cpp_scan_margin = 16;

// The first newline, carriage return, backslash or '?' in [start, limit), else limit. Reads
// nothing before start and at most cpp_scan_margin - 1 bytes past the limit.
using line_scanner_fn = const unsigned char *(*)(const unsigned char *start, const unsigned char *limit);

const unsigned char *scan_line_bytes(const unsigned char *start, const unsigned char *limit);
const unsigned char *scan_line_sse2(const unsigned char *start, const unsigned char *limit);
const unsigned char *scan_line_sse42(const unsigned char *start, const unsigned char *limit);

enum line_scanner_choice { scanner_bytes, scanner_sse2, scanner_sse42 };

void choose_line_scanner();
// Overrides the processor's choice (tests and benchmarks); refused for a scanner it lacks.
bool force_line_scanner(line_scanner_choice choice);
line_scanner_choice chosen_line_scanner();
const char *line_scanner_name(line_scanner_choice choice);
bool line_scanner_available(line_scanner_choice choice);
extern line_scanner_fn cpp_line_scanner;
