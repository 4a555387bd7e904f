// Fuzz target: any bytes as an archive through the member header displays:
// `ostrel -a -f -h` as the tool walks archives (nested ones too), and the
// plain and verbose member lines the archive tools print.  The first byte
// picks the target (bit 0: COFF, else any) and -w (bit 1).
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"

namespace {

constexpr int max_depth = 3;
constexpr int max_members = 512;

void show_object(zob *file) {
  std::printf("\n%s:     file format %s\n", file->filename, file->target->target_name);
  tool_print_member_description(stdout, file, true);
  print_file_header_lines(file);
  print_section_table(file);
}

// The members in order, each shown before the one before it is closed, as
// the tool does.
void show(zob *file, int depth) {
  if (zob_recognize(file, zob_format_archive)) {
    if (depth >= max_depth) return;
    std::printf("In archive %s:\n", file->filename);
    zob *previous = nullptr;
    for (int n = 0; n < max_members; n++) {
      zob *next = zob_archive_next_member(file, previous);
      if (next == nullptr) break;
      tool_print_member_description(stdout, next, false);
      tool_print_member_description(stdout, next, true);
      std::puts(zob_get_archive_filename(next));
      show(next, depth + 1);
      if (previous != nullptr) zob_close(previous);
      previous = next;
    }
    if (previous != nullptr) zob_close(previous);
    return;
  }
  if (zob_recognize(file, zob_format_object) || zob_recognize(file, zob_format_core))
    show_object(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = fuzz_input::started_as(&tool_program_name, "ostrel");
  if (!started) return 0;
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  fuzz_input::quiet_stderr quiet;
  zob *file = fuzz_input::open_bytes((data[0] & 1) != 0 ? "pe-i386" : nullptr, &input);
  if (file == nullptr) return 0;
  ostrel.wide = (data[0] & 2) != 0;
  show(file, 0);
  zob_close(file);
  return 0;
}
