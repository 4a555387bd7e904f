// The scan done the slow way, one character at a time as the finder's rules
// say, so that the fast scanner has something to agree with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace strings_reference {

// Finds runs of printable characters the simple way: scan takes characters of char_width bytes,
// asks printable about each, and holds a run back until it has min_length characters. Only then do
// the optional file name and offset, and the run itself, go to the returned text. No state
// outlives a call.
struct scan_options {
  char encoding = 's';
  unsigned min_length = 4;
  bool print_file_name = false;
  int offset_radix = 0;  // 0: no offsets
};

inline unsigned char_width(char encoding) {
  switch (encoding) {
    case 'b':
    case 'l': return 2;
    case 'B':
    case 'L': return 4;
    default: return 1;
  }
}

inline bool printable(uint32_t c, char encoding) {
  if (c == '\t' || (c >= 0x20 && c <= 0x7e)) return true;
  return encoding == 'S' && c >= 0x80 && c <= 0xff;
}

inline std::string scan(std::string_view name, std::string_view bytes, int64_t offset,
                        const scan_options &options) {
  const unsigned width = char_width(options.encoding);
  std::size_t pos = 0;
  auto fetch = [&](uint32_t &c) {
    // Bytes left over at the end that do not fill a character are ignored; pos never passes the
    // size, so the subtraction cannot wrap.
    if (bytes.size() - pos < width) return false;
    c = 0;
    // Bytes are joined big-endian and then swapped for l and L: 41 00 gives 0x4100, and 0x0041
    // once swapped for l.
    for (unsigned k = 0; k < width; k++) c = c << 8 | static_cast<uint8_t>(bytes[pos + k]);
    if (options.encoding == 'l') c = (c & 0xff) << 8 | (c >> 8 & 0xff);
    if (options.encoding == 'L') c = __builtin_bswap32(c);
    pos += width;
    return true;
  };
  std::string out;
  for (;;) {
    int64_t start = offset + static_cast<int64_t>(pos);
    std::string kept;
    uint32_t c;
    while (kept.size() < options.min_length) {
      if (!fetch(c)) return out;
      if (!printable(c, options.encoding)) {
        kept.clear();
        // The rejected character is already consumed, so a new run can start only after it.
        start = offset + static_cast<int64_t>(pos);
        continue;
      }
      kept += static_cast<char>(c);
    }
    if (options.print_file_name) out += std::string(name) + ": ";
    if (options.offset_radix != 0) {
      char text[40];
      long at = static_cast<long>(start);
      if (options.offset_radix == 8) std::snprintf(text, sizeof text, "%7lo ", at);
      else if (options.offset_radix == 10) std::snprintf(text, sizeof text, "%7ld ", at);
      else std::snprintf(text, sizeof text, "%7lx ", at);
      out += text;
    }
    out += kept;
    while (fetch(c) && printable(c, options.encoding)) out += static_cast<char>(c);
    out += '\n';
  }
}

}  // namespace strings_reference
