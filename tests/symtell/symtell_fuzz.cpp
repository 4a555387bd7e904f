// Fuzz target: any bytes as a file named on the command line, listed in the
// bsd, sysv and posix formats with -S -l --size-sort.  A library failure
// that would end the program ends only the listing of that input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "quarrix/symtell/symtell.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"

namespace {

struct listing_stopped {};

[[noreturn]] void stop_listing() { throw listing_stopped{}; }

void list_in_format(const char *path, symtell_format_index format) {
  symtell.format = &symbol_output_formats[format];
  symtell.print_size = 1;
  symtell.line_numbers = 1;
  symtell.sort_order = SORT_BY_SIZE;
  try {
    list_symbols_in_file(path);
  } catch (const listing_stopped &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    tool_program_name = "symtell";
    tool_set_default_target();
    zob_set_error_handler(fuzz_input::quiet);
    symtell_fatal_hook = stop_listing;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    started = true;
  }
  const char *path = fuzz_input::write_file("symtell_fuzz", data, size);
  if (path == nullptr) return 0;
  list_in_format(path, FORMAT_BSD);
  list_in_format(path, FORMAT_SYSV);
  list_in_format(path, FORMAT_POSIX);
  return 0;
}
