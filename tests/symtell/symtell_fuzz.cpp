// Fuzz target: any bytes as a file named on the command line, listed in the
// bsd, sysv and posix formats with -S -l --size-sort.  A library failure
// that would end the program ends only the listing of that input.
//
// The debugging reader takes a whole section into memory at the size its
// header claims; when an object (or a member) claims more than the fuzzer's
// memory limit allows, the input is listed without -l.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "quarrix/symtell/symtell.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"

namespace {

struct listing_stopped {};

[[noreturn]] void stop_listing() { throw listing_stopped{}; }

constexpr uint64_t largest_section = uint64_t{64} << 20;

bool sections_fit(zob *file) {
  if (!zob_recognize(file, zob_format_object)) return true;
  for (zob_section *s = file->sections; s != nullptr; s = s->next)
    if (s->size > largest_section || s->raw_size > largest_section) return false;
  return true;
}

bool every_object_fits(const char *path) {
  zob *file = zob_open_read(path, nullptr);
  if (file == nullptr) return true;
  bool fits = true;
  if (zob_recognize(file, zob_format_archive)) {
    zob *previous = nullptr;
    for (int i = 0; fits && i < 64; i++) {
      zob *member = zob_archive_next_member(file, previous);
      if (member == nullptr) break;
      fits = sections_fit(member);
      if (previous != nullptr) zob_close(previous);
      previous = member;
    }
    if (previous != nullptr) zob_close(previous);
  } else {
    fits = sections_fit(file);
  }
  zob_close(file);
  return fits;
}

void list_in_format(const char *path, symtell_format_index format, bool lines) {
  symtell.format = &symbol_output_formats[format];
  symtell.print_size = 1;
  symtell.line_numbers = lines;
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
  fuzz_input::quiet_stderr quiet;
  bool lines = every_object_fits(path);
  list_in_format(path, FORMAT_BSD, lines);
  list_in_format(path, FORMAT_SYSV, lines);
  list_in_format(path, FORMAT_POSIX, lines);
  return 0;
}
