// This program's side of the DWARF display.  Until its debug-section loader
// is built, no section is found, so nothing is displayed.
#include <cstdlib>

#include "quarrix/dwarf_display/dwarf_display.h"

int dwarf_host_load_section(unsigned row, void *) {
  return row < dwarf_row_count && dwarf_display_table[row].section.contents != nullptr;
}

void dwarf_host_free_section(unsigned row) { dwarf_free_row_contents(row); }
