// This program's side of the DWARF display.  Until its debug-section loader
// is built, no section is found, so nothing is displayed.
#include <cstdlib>

#include "quarrix/dwarf_display/dwarf_display.h"

int dwarf_host_load_section(unsigned row, void *) {
  return row < dwarf_row_count && dwarf_display_table[row].section.contents != nullptr;
}

void dwarf_host_free_section(unsigned row) {
  if (row >= dwarf_row_count) return;
  dwarf_section_record &section = dwarf_display_table[row].section;
  std::free(section.contents);
  section.contents = nullptr;
  section.address = 0;
  section.size = 0;
}
