// The displays that come with the DWARF and stabs readers, and -g/-e:
// the debugging model read from the file and printed.  The DWARF and raw
// stabs displays keep their places in the display order but show nothing
// yet.
#include "quarrix/debug_info/debug_print.h"
#include "quarrix/debug_read/debug_read.h"
#include "quarrix/ostrel/ostrel.h"
#include "zob/zob_demangle.h"

namespace {

struct dwarf_request {
  const char *letters = nullptr;
  const char *names = nullptr;
  bool everything = false;
  int depth_limit = -1;
  uint64_t start_entry = 0;
  int check = 0;
};
dwarf_request dwarf_wanted;

}  // namespace

void dwarf_select_letters(const char *letters) { dwarf_wanted.letters = letters; }
void dwarf_select_names(const char *names) { dwarf_wanted.names = names; }
void dwarf_select_everything() { dwarf_wanted.everything = true; }
void dwarf_set_depth_limit(int depth) { dwarf_wanted.depth_limit = depth; }
void dwarf_set_start_entry(uint64_t entry) { dwarf_wanted.start_entry = entry; }
void dwarf_set_check(int check) { dwarf_wanted.check = check; }

void dump_dwarf_sections(zob *) {}
void dump_stabs_pair(zob *, const char *, const char *) {}

bool print_debugging_info(zob *file, bool *failed) {
  *failed = false;
  debug_info_handle *info =
      debug_read_file_info(file, ostrel.symbols, static_cast<long>(ostrel.symbol_count), true);
  if (info == nullptr) return false;
  *failed = !debug_print_all(stdout, info, file, ostrel.symbols, zob_demangle_symbol,
                             ostrel.debugging_tags != 0);
  return true;
}
