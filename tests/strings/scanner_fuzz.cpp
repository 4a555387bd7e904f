// The scanner on arbitrary bytes in every encoding: the buffer path, the
// stream path with small reads, a buffer followed by a stream, read or
// mapped, all print what the one-character-at-a-time reference prints.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/strings/scanner_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  static constexpr char encodings[] = {'s', 'S', 'b', 'l', 'B', 'L'};
  static constexpr int radixes[] = {0, 8, 10, 16};
  strings_reference::scan_options options;
  options.min_length = 1 + data[0] % 70;
  options.print_file_name = (data[1] & 0x80) != 0;
  options.offset_radix = radixes[data[1] >> 5 & 3];
  std::size_t read_chunk = 1 + data[2] % 200;
  std::size_t split = data[3];
  int64_t offset = data[1] & 0x10 ? 0x12345 : 0;
  std::string_view bytes(reinterpret_cast<const char *>(data + 4), size - 4);

  for (char encoding : encodings) {
    options.encoding = encoding;
    std::string expected = strings_reference::scan("f", bytes, offset, options);
    strings_harness::scan_request request;
    request.options = options;
    request.offset = offset;
    if (strings_harness::scan("f", bytes, request) != expected) std::abort();
    request.via = strings_harness::path::stream;
    request.read_chunk = read_chunk;
    bool ok = true;
    std::string streamed = strings_harness::scan("f", bytes, request, &ok);
    if (ok && streamed != expected) std::abort();
    request.via = strings_harness::path::split;
    request.split = split;
    std::string split_scan = strings_harness::scan("f", bytes, request, &ok);
    if (ok && split_scan != expected) std::abort();
    // The stream mapped a page at a time, from a position within a page.
    request.map_window = 4096;
    request.lead = 4096 - split;
    std::string mapped = strings_harness::scan("f", bytes, request, &ok);
    if (ok && mapped != expected) std::abort();
    request.map_window = 0;
    request.lead = 0;
  }
  return 0;
}
