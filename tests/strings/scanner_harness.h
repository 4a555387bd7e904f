// Runs the finder's scanner on bytes given in memory, through its buffer
// path, its stream path (read, or mapped) or both at once, and returns what
// it printed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarrix/strings/strings.h"
#include "tests/strings/reference_scan.h"

namespace strings_harness {

enum class path {
  buffer,  // all bytes in the buffer
  stream,  // all bytes from a file stream
  split,   // the first `split` bytes in the buffer, the rest from the stream
};

struct scan_request {
  strings_reference::scan_options options;
  path via = path::buffer;
  std::size_t split = 0;
  std::size_t read_chunk = 128 * 1024;
  int64_t offset = 0;
  std::size_t map_window = 0;  // bytes mapped at a time; 0 reads the stream
  std::size_t lead = 0;        // bytes of the stream's file before its position
};

inline void apply_options(const strings_reference::scan_options &options) {
  strings_run.encoding = options.encoding;
  strings_run.strings_char_width = strings_encoding_width(options.encoding);
  strings_run.min_length = static_cast<int>(options.min_length);
  strings_run.print_file_name = options.print_file_name;
  strings_run.print_offsets = options.offset_radix != 0;
  strings_run.offset_radix = options.offset_radix != 0 ? options.offset_radix : 16;
}

// What the scanner printed; "" with `ok` false when a file could not be made.
inline std::string scan(std::string_view name, std::string_view bytes, const scan_request &request,
                        bool *ok = nullptr) {
  if (ok != nullptr) *ok = true;
  apply_options(request.options);
  strings_run.read_chunk = request.read_chunk;
  strings_run.map_window = request.map_window;
  std::size_t in_buffer = request.via == path::buffer  ? bytes.size()
                          : request.via == path::split ? std::min(request.split, bytes.size())
                                                       : 0;
  std::FILE *stream = nullptr;
  if (request.via != path::buffer) {
    stream = std::tmpfile();
    // Printable, so that a lead scanned by mistake shows.
    const std::string lead(request.lead, 'L');
    if (stream == nullptr || std::fwrite(lead.data(), 1, lead.size(), stream) != lead.size() ||
        std::fwrite(bytes.data() + in_buffer, 1, bytes.size() - in_buffer, stream) != bytes.size() - in_buffer ||
        std::fflush(stream) != 0 || std::fseek(stream, static_cast<long>(lead.size()), SEEK_SET) != 0) {
      if (stream != nullptr) std::fclose(stream);
      if (ok != nullptr) *ok = false;
      return "";
    }
  }
  char *printed = nullptr;
  std::size_t printed_size = 0;
  std::FILE *out = open_memstream(&printed, &printed_size);
  std::FILE *saved = strings_run.out;
  strings_run.out = out;
  std::string name_text(name);
  scan_and_print_strings(name_text.c_str(), stream, request.offset, in_buffer,
                         reinterpret_cast<const uint8_t *>(bytes.data()));
  strings_run.out = saved;
  std::fclose(out);
  if (stream != nullptr) std::fclose(stream);
  std::string result(printed, printed_size);
  std::free(printed);
  return result;
}

}  // namespace strings_harness
