// What the text formats (S-records, Intel hex, Tektronix hex, Verilog hex)
// share: a buffered byte reader that knows where each byte sits in the file,
// upper-case hex output, the address-ordered list of bytes stored for
// writing, and the symbol printout of the formats that carry symbols.
#pragma once

#include "zob/core/target_defaults.h"

// Reads a descriptor byte by byte from a position, in blocks.
struct zob_text_reader {
  zob *z;
  int64_t block_position;  // file position of block[0]
  uint32_t next;           // index of the next byte in block
  uint32_t length;         // bytes held in block
  bool failed;             // a read failed for another reason than the end
  bool at_end;
  uint8_t block[4096];
};

// Seeks to the position; false when that fails.
bool _zob_text_reader_start(zob_text_reader *reader, zob *z, int64_t position);

// A loadable section ".secN" (N the next section number) for a run of data
// records at the given file position.
zob_section *_zob_hex_new_section(zob *z, uint64_t address, uint64_t size, int64_t position);

// Section contents of a text format: the whole section is read once, by the
// format's own re-reading of its records, and kept in the descriptor's arena.
bool _zob_hex_read_section(zob *z, zob_section *section, void *buffer, int64_t offset, uint64_t count,
                           bool (*reread_section)(zob *, zob_section *, uint8_t *));
// The next byte, or -1 at the end of the file or after a failed read.
int _zob_text_reader_get(zob_text_reader *reader);
// The file position of the byte the next get returns.
inline int64_t _zob_text_reader_tell(const zob_text_reader *reader) {
  return reader->block_position + reader->next;
}
// Fills `buffer` with `count` bytes; false when the file ends first (with
// "File truncated" unless a read error is set).
bool _zob_text_reader_read(zob_text_reader *reader, uint8_t *buffer, uint32_t count);
// Sets "File truncated" for an end of file where more was needed, unless a
// read error is what stopped the reader.
void _zob_text_reader_ended_early(const zob_text_reader *reader);

// How a bad byte is shown in messages: itself when printable, else a
// backslash and three octal digits.
struct zob_shown_char {
  char text[8];
};
zob_shown_char _zob_show_char(int c);

// Upper-case hex digits of the low `digits` nibbles of value.
void _zob_put_hex(char *out, uint64_t value, int digits);
// The value of two hex digits, or -1 when either is not one.
int _zob_hex_byte(const uint8_t *text);

// Bytes stored into a section for writing, at an address.
struct zob_data_chunk {
  zob_data_chunk *next;
  uint8_t *data;
  uint64_t address;
  uint64_t size;
};

struct zob_chunk_list {
  zob_data_chunk *head;
  zob_data_chunk *tail;
};

// Copies the bytes into a new chunk kept in address order: appended when its
// address is not below the tail's, else before the first chunk whose address
// is not below its own.  False when memory runs out.
bool _zob_chunk_list_add(zob *z, zob_chunk_list *list, uint64_t address, const void *data,
                         uint64_t size);

// The listing form of a symbol: its address and the flag letters.

// Print styles of the print_symbol slot.
enum : int {
  ZOB_PRINT_SYMBOL_NAME = 0,
  ZOB_PRINT_SYMBOL_MORE = 1,
  ZOB_PRINT_SYMBOL_ALL = 2,
};
