// strings: the run state shared by the option parser, the file driver and
// the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zob/zob.h"

struct strings_run_state {
  int min_length = 4;
  bool print_file_name = false;
  bool print_offsets = false;
  int offset_radix = 16;
  bool data_sections_only = true;
  const char *target = nullptr;
  char encoding = 's';
  unsigned strings_char_width = 1;
  bool section_scanned = false;
  int exit_status = 0;
  // Where the runs go, and how much a stream read asks for at a time.
  std::FILE *out = stdout;
  std::size_t read_chunk = 128 * 1024;
  // The bytes of a regular file mapped at a time; 0 reads every stream.
  std::size_t map_window = 64 * 1024 * 1024;
};

extern strings_run_state strings_run;

// Bytes per character of an encoding letter, 0 for a letter not in the table.
unsigned strings_encoding_width(char letter);

// Prints every run of at least the minimum length found in the buffer's
// count bytes and then in the stream (either may be absent), the first byte
// at the given file offset.  False after a read error on the stream, with
// errno set; what was read is scanned.
bool scan_and_print_strings(const char *name, std::FILE *stream, int64_t offset, uint64_t count,
                            const uint8_t *buffer);

// "prog: file: system message", as perror would have it.
void report_system_error(const char *name, int error_number);

// One named file: its loaded data sections, or the whole of it.
bool strings_scan_file(const char *name);
bool strings_scan_object_sections(const char *name);
void scan_section_for_strings(zob *z, zob_section *section, void *record);

// One character of the current encoding from its bytes, in file order.
uint32_t fetch_encoded_char(const uint8_t *bytes);
