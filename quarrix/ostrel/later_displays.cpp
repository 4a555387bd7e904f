// The displays that come with the DWARF and stabs readers and the
// debugging-information printer.  Their options are already read and
// their places in the display order kept; for now they show nothing.
#include "quarrix/ostrel/ostrel.h"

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

bool print_debugging_info(zob *, bool *failed) {
  *failed = false;
  return false;
}
