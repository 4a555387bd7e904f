// Character-set conversion: UTF-8 inside, the input charset on the way in, and
// the execution charsets of the literal kinds on the way out.  Conversions among
// UTF-8, UTF-16 and UTF-32 are our own; the rest go through the host's iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iconv.h>

struct cpp_instance;

// A growable output that converters append to.
struct cpp_out_buffer {
  unsigned char *text;
  std::size_t alloc;
  std::size_t len;
};

// A failed conversion leaves its reason in errno (EILSEQ, EINVAL, E2BIG, or iconv's).
using cpp_convert_fn = bool (*)(iconv_t descriptor, const unsigned char *input, std::size_t length,
                                cpp_out_buffer *out);

// The descriptor is an iconv one for iconv conversions, the big-endian flag (0 or 1) for
// our own, and charset_no_descriptor for no conversion.
struct charset_conv {
  cpp_convert_fn convert;
  iconv_t descriptor;
  uint32_t width;
};

inline const iconv_t charset_no_descriptor = reinterpret_cast<iconv_t>(-1);

struct charset_pair_row {
  const char *pair;
  cpp_convert_fn convert;
  int big_endian;
};
extern const charset_pair_row charset_pair_table[8];

struct cpp_converters {
  charset_conv narrow_conv;
  charset_conv utf8_conv;
  charset_conv utf16_conv;
  charset_conv utf32_conv;
  charset_conv wide_conv;
};

charset_conv open_converter(cpp_instance *reader, const char *to, const char *from);
void cpp_setup_converters(cpp_instance *reader);
void cpp_close_converters(cpp_instance *reader);
bool charset_uses_iconv(const charset_conv &converter);

// Turns a file's bytes (a heap block of allocated bytes holding length) into UTF-8 with 16
// readable bytes after the text, the first of them a line end.  *start is the block to free
// later; the result may start after a byte-order mark.
unsigned char *decode_input_file(cpp_instance *reader, const char *input_charset, unsigned char *buffer,
                                 std::size_t allocated, std::size_t length, unsigned char **start,
                                 std::size_t *out_length);

// The execution character of a basic source character (up to 126), or 0 after an error.
unsigned char cpp_exec_char(cpp_instance *reader, unsigned c);

// Appends the UTF-8 form of value (1 to 6 bytes); false when there is no room or the
// value is above 0x7FFFFFFF.
bool utf8_encode(uint32_t value, unsigned char **out, std::size_t *room);
