// Feeds arbitrary bytes to the file display: as an ELF object, as an
// archive and as a thin archive, with the header, index, section, segment,
// dynamic, relocation, unwind, note, attribute, symbol and version
// displays on, and the hex, relocated, string and DWARF dumps of every
// section.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"

namespace {

std::string input_path;

// -x, -R and -p for the first sections, as if given by number.
unsigned char numbered_dumps[8];

void write_input(const char *prefix, const std::uint8_t *data, std::size_t size) {
  std::FILE *f = std::fopen(input_path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs(prefix, f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *path = fuzz_input::scratch_path("input");
  if (path == nullptr) std::abort();
  input_path = path;
  tool_program_name = "hdrscope";
  // The displays print a lot; only crashes matter here.  Standard error
  // stays, since the sanitizers report there.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  for (unsigned char &bits : numbered_dumps) bits = DUMP_HEX | DUMP_RELOCATED | DUMP_STRINGS;
  switches.cmdline_dump_requests = numbered_dumps;
  switches.cmdline_dump_length = sizeof numbered_dumps;
  dwarf_select_all();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  for (const char *prefix : {"", "!<arch>\n", "!<thin>\n"}) {
    // A file whose section headers cannot be read turns some of these off
    // for the rest of the run.
    switches.show_file_header = 1;
    switches.show_unwind = 1;
    switches.show_archive_index = size > 0 && (data[0] & 1) != 0;
    switches.show_sections = 1;
    switches.show_section_details = size > 0 && (data[0] & 2) != 0;
    switches.show_section_groups = 1;
    switches.show_segments = 1;
    switches.show_dynamic = 1;
    switches.show_symbols = 1;
    switches.show_dyn_symbols = size > 0 && (data[0] & 4) != 0;
    switches.use_dynamic_info = size > 0 && (data[0] & 8) != 0;
    switches.show_histogram = 1;
    switches.show_version_info = 1;
    switches.show_relocs = 1;
    switches.show_notes = 1;
    switches.show_arch_specific = 1;
    switches.dump_request_count = 1;
    switches.dump_all_debug = 1;
    write_input(prefix, data, size);
    // Its messages for each input would bury the fuzzer's own lines.
    fuzz_input::quiet_stderr quiet;
    process_file(input_path.c_str());
  }
  return 0;
}
