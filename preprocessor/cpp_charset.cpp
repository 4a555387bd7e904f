// Converters between the preprocessor's UTF-8 and the charsets around it.
#include "preprocessor/cpp_charset.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "preprocessor/cpp_reader.h"
#include "utility/checked_alloc.h"

namespace {

// One character of a built-in conversion: 0, or the error number.
using step_fn = int (*)(bool big_endian, const unsigned char **in, std::size_t *in_left, unsigned char **out,
                        std::size_t *room);

// Geometric growth keeps a long conversion linear.
void grow_output(cpp_out_buffer *out, std::size_t extra) {
  // The block grows by half its size or by extra, whichever is larger: with extra 256, 1000 bytes
  // become 1500 and 100 become 356.
  out->alloc += extra > out->alloc / 2 ? extra : out->alloc / 2;
  out->text = static_cast<unsigned char *>(realloc_or_exit(out->text, out->alloc));
}

// Reads one character of up to six bytes and moves the input on only when it succeeds. The caller
// must supply at least one byte. EILSEQ means a malformed sequence, EINVAL one that the input cuts
// short.
int utf8_decode(const unsigned char **in, std::size_t *in_left, uint32_t *value) {
  const unsigned char *p = *in;
  unsigned char lead = p[0];
  if (lead < 0x80) {
    *value = lead;
    ++*in;
    --*in_left;
    return 0;
  }
  // The smallest value that needs each length, indexed by length; a smaller result was encoded
  // with too many bytes.
  static constexpr uint32_t smallest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  unsigned length;
  if (lead >= 0xc0 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3;
  else if (lead >= 0xf0 && lead <= 0xf7) length = 4;
  else if (lead >= 0xf8 && lead <= 0xfb) length = 5;
  else if (lead >= 0xfc && lead <= 0xfd) length = 6;
  else return EILSEQ;
  if (*in_left < length) return EINVAL;
  // The mask keeps the payload bits of the lead byte, 0x0f for length 3. For E2 82 AC, c goes from
  // 0x2 to 0x82 to 0x20AC.
  uint32_t c = lead & (0x7f >> length);
  for (unsigned i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return EILSEQ;
    c = c << 6 | (p[i] & 0x3f);
  }
  // C0 80 decodes to 0, below 0x80, and is refused as overlong. Surrogates are refused because
  // they are not characters.
  if (c < smallest[length] || (c >= 0xd800 && c <= 0xdfff)) return EILSEQ;
  *value = c;
  *in += length;
  *in_left -= length;
  return 0;
}

void store_unit(unsigned char *out, uint32_t value, unsigned bytes, bool big_endian) {
  for (unsigned i = 0; i < bytes; ++i) {
    // In big-endian order byte 0 takes the highest bits: for two bytes the shifts are 8 then 0, in
    // little-endian order 0 then 8.
    unsigned shift = 8 * (big_endian ? bytes - 1 - i : i);
    out[i] = (value >> shift) & 0xff;
  }
}

uint32_t load_unit(const unsigned char *in, unsigned bytes, bool big_endian) {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned shift = 8 * (big_endian ? bytes - 1 - i : i);
    value |= uint32_t(in[i]) << shift;
  }
  return value;
}

int step_utf8_to_utf32(bool big_endian, const unsigned char **in, std::size_t *in_left, unsigned char **out,
                       std::size_t *room) {
  // Decoding works on copies, so when there is no room the caller's position is untouched and the
  // same character can be tried again.
  const unsigned char *at = *in;
  std::size_t left = *in_left;
  uint32_t value;
  if (int error = utf8_decode(&at, &left, &value)) return error;
  if (*room < 4) return E2BIG;
  store_unit(*out, value, 4, big_endian);
  *out += 4;
  *room -= 4;
  *in = at;
  *in_left = left;
  return 0;
}

int step_utf8_to_utf16(bool big_endian, const unsigned char **in, std::size_t *in_left, unsigned char **out,
                       std::size_t *room) {
  const unsigned char *at = *in;
  std::size_t left = *in_left;
  uint32_t value;
  if (int error = utf8_decode(&at, &left, &value)) return error;
  // Surrogate pairs reach no further than 0x10FFFF, although utf8_decode accepts longer forms.
  if (value > 0x10ffff) return EILSEQ;
  if (value <= 0xffff) {
    if (*room < 2) return E2BIG;
    store_unit(*out, value, 2, big_endian);
    *out += 2;
    *room -= 2;
  } else {
    if (*room < 4) return E2BIG;
    // U+1F600 leaves 0xF600 after the subtraction; its top bits 0x3D give the high unit D83D.
    store_unit(*out, 0xd800 + ((value - 0x10000) >> 10), 2, big_endian);
    // The low ten bits need no subtraction, because 0x10000 has none of them set: 0x1F600 gives
    // 0x200 and so DE00.
    store_unit(*out + 2, 0xdc00 + (value & 0x3ff), 2, big_endian);
    *out += 4;
    *room -= 4;
  }
  *in = at;
  *in_left = left;
  return 0;
}

int step_utf32_to_utf8(bool big_endian, const unsigned char **in, std::size_t *in_left, unsigned char **out,
                       std::size_t *room) {
  if (*in_left < 4) return EINVAL;
  uint32_t value = load_unit(*in, 4, big_endian);
  // This also keeps out values that utf8_encode refuses for their size. Its false can then only
  // mean a lack of room, which growing the output cures; otherwise run_builtin would grow the
  // buffer without end.
  if ((value >= 0xd800 && value <= 0xdfff) || value > 0x7ffffffe) return EILSEQ;
  if (!utf8_encode(value, out, room)) return E2BIG;
  *in += 4;
  *in_left -= 4;
  return 0;
}

int step_utf16_to_utf8(bool big_endian, const unsigned char **in, std::size_t *in_left, unsigned char **out,
                       std::size_t *room) {
  if (*in_left < 2) return EINVAL;
  uint32_t value = load_unit(*in, 2, big_endian);
  std::size_t used = 2;
  // A low surrogate may only follow a high one, so it cannot start a character.
  if (value >= 0xdc00 && value <= 0xdfff) return EILSEQ;
  if (value >= 0xd800 && value <= 0xdbff) {
    // A high surrogate at the end of the input is a cut-off pair, reported as EINVAL and not as a
    // bad sequence.
    if (*in_left < 4) return EINVAL;
    uint32_t low = load_unit(*in + 2, 2, big_endian);
    if (low < 0xdc00 || low > 0xdfff) return EILSEQ;
    // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000, which is 0x1F600.
    value = ((value - 0xd800) << 10) + (low - 0xdc00) + 0x10000;
    used = 4;
  }
  if (!utf8_encode(value, out, room)) return E2BIG;
  *in += used;
  *in_left -= used;
  return 0;
}

// Drives a step function over the whole input, one character at a time. Output made before an
// error stays in out, and empty input succeeds without touching the buffer.
bool run_builtin(step_fn step, iconv_t descriptor, const unsigned char *input, std::size_t length,
                 cpp_out_buffer *out) {
  // For the built-in conversions the descriptor is no iconv handle but the byte-order flag from
  // charset_pair_table.
  bool big_endian = reinterpret_cast<uintptr_t>(descriptor) == 1;
  while (length > 0) {
    unsigned char *at = out->text + out->len;
    std::size_t room = out->alloc - out->len;
    int error = step(big_endian, &input, &length, &at, &room);
    out->len = at - out->text;
    // A step that runs out of room has consumed nothing, so the loop repeats the same character
    // after growing. 256 bytes is more than one character can need.
    if (error == E2BIG) {
      grow_output(out, 256);
    } else if (error != 0) {
      errno = error;
      return false;
    }
  }
  return true;
}

bool convert_utf8_to_utf32(iconv_t d, const unsigned char *in, std::size_t n, cpp_out_buffer *out) {
  return run_builtin(step_utf8_to_utf32, d, in, n, out);
}
bool convert_utf8_to_utf16(iconv_t d, const unsigned char *in, std::size_t n, cpp_out_buffer *out) {
  return run_builtin(step_utf8_to_utf16, d, in, n, out);
}
bool convert_utf32_to_utf8(iconv_t d, const unsigned char *in, std::size_t n, cpp_out_buffer *out) {
  return run_builtin(step_utf32_to_utf8, d, in, n, out);
}
bool convert_utf16_to_utf8(iconv_t d, const unsigned char *in, std::size_t n, cpp_out_buffer *out) {
  return run_builtin(step_utf16_to_utf8, d, in, n, out);
}

bool convert_none(iconv_t, const unsigned char *input, std::size_t length, cpp_out_buffer *out) {
  // Grows to the exact size, since the length of the result is known beforehand.
  if (out->alloc - out->len < length) {
    out->alloc = out->len + length;
    out->text = static_cast<unsigned char *>(realloc_or_exit(out->text, out->alloc));
  }
  if (length != 0) std::memcpy(out->text + out->len, input, length);
  out->len += length;
  return true;
}

bool convert_iconv(iconv_t descriptor, const unsigned char *input, std::size_t length, cpp_out_buffer *out) {
  // A call with no buffers puts the descriptor back in its initial shift state, so nothing carries
  // over from an earlier conversion.
  if (iconv(descriptor, nullptr, nullptr, nullptr, nullptr) == std::size_t(-1)) return false;
  // The host's converter refuses a null output even when nothing is written.
  if (out->text == nullptr) grow_output(out, 256);
  char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(input));
  std::size_t in_left = length;
  for (;;) {
    char *at = reinterpret_cast<char *>(out->text + out->len);
    std::size_t room = out->alloc - out->len;
    std::size_t result = iconv(descriptor, &in, &in_left, &at, &room);
    // The length is updated before the result is examined, because iconv may have written some
    // output even when it returns an error.
    out->len = reinterpret_cast<unsigned char *>(at) - out->text;
    if (result != std::size_t(-1)) break;
    // Only a full output can be cured here. iconv has already advanced in and in_left, so the next
    // call goes on where this one stopped.
    if (errno != E2BIG) return false;
    grow_output(out, 256);
  }
  // A stateful charset may need closing bytes to return to its initial state; a null input asks
  // iconv to write them. If they don't fit, the output grows once, and a second failure ends the
  // conversion.
  for (int attempt = 0;; ++attempt) {
    char *at = reinterpret_cast<char *>(out->text + out->len);
    std::size_t room = out->alloc - out->len;
    std::size_t result = iconv(descriptor, nullptr, nullptr, &at, &room);
    out->len = reinterpret_cast<unsigned char *>(at) - out->text;
    if (result != std::size_t(-1)) return true;
    if (errno != E2BIG || attempt == 1) return false;
    grow_output(out, 256);
  }
}

charset_conv no_conversion(uint32_t width) { return {convert_none, charset_no_descriptor, width}; }

// The UTF-16 or UTF-32 name of the reader's unit order.
const char *unit_charset(const cpp_instance *reader, unsigned bits) {
  bool big = reader->settings.big_endian_units;
  if (bits == 32) return big ? "UTF-32BE" : "UTF-32LE";
  return big ? "UTF-16BE" : "UTF-16LE";
}

// open_converter leaves the width at 0, so the width of the target's characters is filled in here.
charset_conv open_with_width(cpp_instance *reader, const char *to, uint32_t width) {
  charset_conv converter = open_converter(reader, to, "UTF-8");
  converter.width = width;
  return converter;
}

}  // namespace

// The names read from/to, the order in which open_converter joins them. The last column becomes
// the descriptor that run_builtin reads as byte order.
const charset_pair_row charset_pair_table[8] = {
    {"UTF-8/UTF-32LE", convert_utf8_to_utf32, 0}, {"UTF-8/UTF-32BE", convert_utf8_to_utf32, 1},
    {"UTF-8/UTF-16LE", convert_utf8_to_utf16, 0}, {"UTF-8/UTF-16BE", convert_utf8_to_utf16, 1},
    {"UTF-32LE/UTF-8", convert_utf32_to_utf8, 0}, {"UTF-32BE/UTF-8", convert_utf32_to_utf8, 1},
    {"UTF-16LE/UTF-8", convert_utf16_to_utf8, 0}, {"UTF-16BE/UTF-8", convert_utf16_to_utf8, 1},
};

bool utf8_encode(uint32_t value, unsigned char **out, std::size_t *room) {
  // Six bytes hold 31 bits; nothing larger has a form.
  if (value > 0x7fffffff) return false;
  if (value < 0x80) {
    if (*room < 1) return false;
    *(*out)++ = value;
    --*room;
    return true;
  }
  // Each limit is the first value too large for lengths 2 to 6. 0x20AC passes 0x800 but not
  // 0x10000, so it takes three bytes.
  static constexpr uint32_t limits[] = {0x800, 0x10000, 0x200000, 0x4000000, 0x80000000};
  unsigned length = 2;
  while (length < 6 && value >= limits[length - 2]) ++length;
  // Room is checked before anything is written, so a false result leaves out and room as they
  // were.
  if (*room < length) return false;
  static constexpr unsigned char lead_marks[7] = {0, 0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
  // Fills from the last byte back, six bits at a time, leaving the lead's bits in value: 0x20AC
  // stores AC, then 82, then E2.
  for (unsigned i = length - 1; i > 0; --i) {
    (*out)[i] = 0x80 | (value & 0x3f);
    value >>= 6;
  }
  (*out)[0] = lead_marks[length] | value;
  *out += length;
  *room -= length;
  return true;
}

bool charset_uses_iconv(const charset_conv &converter) { return converter.convert == convert_iconv; }

// Picks pass-through for equal names, then a built-in conversion, then iconv. The caller must
// close the descriptor, but only where charset_uses_iconv is true.
charset_conv open_converter(cpp_instance *reader, const char *to, const char *from) {
  if (strcasecmp(to, from) == 0) return no_conversion(0);
  std::size_t from_length = std::strlen(from), to_length = std::strlen(to);
  // The two extra bytes are for the slash and the terminator.
  char *pair = static_cast<char *>(malloc_or_exit(from_length + to_length + 2));
  std::memcpy(pair, from, from_length);
  pair[from_length] = '/';
  std::memcpy(pair + from_length + 1, to, to_length + 1);
  // Names compare without regard to case, but must otherwise match in full: plain "UTF-16" states
  // no byte order, finds no row and goes to iconv.
  for (const charset_pair_row &row : charset_pair_table) {
    if (strcasecmp(pair, row.pair) == 0) {
      std::free(pair);
      return {row.convert, reinterpret_cast<iconv_t>(uintptr_t(row.big_endian)), 0};
    }
  }
  std::free(pair);
  iconv_t descriptor = iconv_open(to, from);
  if (descriptor == charset_no_descriptor) {
    if (errno == EINVAL)
      cpp_report(reader, diag_error, "conversion from %s to %s not supported by iconv", from, to);
    else
      cpp_report_errno(reader, diag_error, "iconv_open");
    // After the error the text passes through unconverted, so the caller still gets a converter it
    // can call.
    return no_conversion(0);
  }
  return {convert_iconv, descriptor, 0};
}

void cpp_setup_converters(cpp_instance *reader) {
  const cpp_settings &s = reader->settings;
  cpp_converters &c = reader->converters;
  c.narrow_conv = open_with_width(reader, s.narrow_charset ? s.narrow_charset : "UTF-8", uint32_t(s.char_precision));
  c.utf8_conv = open_with_width(reader, "UTF-8", uint32_t(s.char_precision));
  c.utf16_conv = open_with_width(reader, unit_charset(reader, 16), 16);
  c.utf32_conv = open_with_width(reader, unit_charset(reader, 32), 32);
  const char *wide = s.wide_charset;
  // With no wide charset set, the width of wchar_t decides: 32 bits or more take UTF-32, 16 to 31
  // take UTF-16, and less takes UTF-8.
  if (!wide) wide = s.wchar_precision >= 32 ? unit_charset(reader, 32)
                    : s.wchar_precision >= 16 ? unit_charset(reader, 16)
                                              : "UTF-8";
  c.wide_conv = open_with_width(reader, wide, uint32_t(s.wchar_precision));
  reader->converters_open = true;
}

void cpp_close_converters(cpp_instance *reader) {
  if (!reader->converters_open) return;
  cpp_converters &c = reader->converters;
  for (charset_conv *converter : {&c.narrow_conv, &c.utf8_conv, &c.utf16_conv, &c.utf32_conv, &c.wide_conv}) {
    // A built-in converter holds 0 or 1 in its descriptor, which must not reach iconv_close.
    if (charset_uses_iconv(*converter)) iconv_close(converter->descriptor);
    *converter = no_conversion(converter->width);
  }
  // Clearing the flag makes a second call return at once, so no descriptor is closed twice.
  reader->converters_open = false;
}

unsigned char *decode_input_file(cpp_instance *reader, const char *input_charset, unsigned char *buffer,
                                 std::size_t allocated, std::size_t length, unsigned char **start,
                                 std::size_t *out_length) {
  // Without a conversion the caller's own block becomes the result. Either way this function takes
  // over buffer and may free or move it.
  cpp_out_buffer out{buffer, allocated, length};
  charset_conv converter = open_converter(reader, "UTF-8", input_charset);
  if (converter.convert != convert_none) {
    out.alloc = length > 65536 ? length : 65536;
    out.text = static_cast<unsigned char *>(malloc_or_exit(out.alloc));
    out.len = 0;
    // A failure is reported but not final: the text converted so far is used as the file.
    if (!converter.convert(converter.descriptor, buffer, length, &out))
      cpp_report(reader, diag_error, "failure to convert %s to %s", reader->settings.input_charset, "UTF-8");
    std::free(buffer);
    if (charset_uses_iconv(converter)) iconv_close(converter.descriptor);
  }
  // The line scanners read up to 16 bytes past the text.
  if (out.alloc > out.len + 4096 || out.alloc < out.len + 16) {
    out.alloc = out.len + 16;
    out.text = static_cast<unsigned char *>(realloc_or_exit(out.text, out.alloc));
  }
  std::memset(out.text + out.len, 0, 16);
  // After a final '\r' the added line end is another '\r', because a '\n' there would join it into
  // a single CRLF.
  out.text[out.len] = out.len != 0 && out.text[out.len - 1] == '\r' ? '\r' : '\n';
  *start = out.text;
  // The mark is skipped and not moved, so the result then points three bytes into the block and
  // the length drops by three.
  if (out.len >= 3 && out.text[0] == 0xef && out.text[1] == 0xbb && out.text[2] == 0xbf) {
    *out_length = out.len - 3;
    return out.text + 3;
  }
  *out_length = out.len;
  return out.text;
}

// The converters must already be set up, since this goes through narrow_conv.
unsigned char cpp_exec_char(cpp_instance *reader, unsigned c) {
  if (c > 126) {
    cpp_report(reader, diag_internal, "character 0x%lx is not in the basic source character set\n",
               static_cast<unsigned long>(c));
    return 0;
  }
  unsigned char source = static_cast<unsigned char>(c);
  // One byte suffices for the expected answer; a converter that needs more grows the block, so
  // out.text must be freed and not an earlier pointer.
  cpp_out_buffer out{static_cast<unsigned char *>(malloc_or_exit(1)), 1, 0};
  const charset_conv &narrow = reader->converters.narrow_conv;
  unsigned char result = 0;
  if (!narrow.convert(narrow.descriptor, &source, 1, &out))
    cpp_report_errno(reader, diag_internal, "converting to execution character set");
  else if (out.len != 1)
    cpp_report(reader, diag_internal, "character 0x%lx is not unibyte in execution character set",
               static_cast<unsigned long>(c));
  else
    result = out.text[0];
  std::free(out.text);
  return result;
}
