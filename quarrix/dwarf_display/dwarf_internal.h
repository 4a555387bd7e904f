// What the displays share among themselves and not with the hosts.
#pragma once

#include "quarrix/dwarf_display/dwarf_display.h"

// The row display functions.
int dwarf_show_abbrev(dwarf_section_record *section, void *file);
int dwarf_show_aranges(dwarf_section_record *section, void *file);
int dwarf_show_frames(dwarf_section_record *section, void *file);
int dwarf_show_info(dwarf_section_record *section, void *file);
int dwarf_show_trace_info(dwarf_section_record *section, void *file);
int dwarf_show_types(dwarf_section_record *section, void *file);
int dwarf_show_lines(dwarf_section_record *section, void *file);
int dwarf_show_pubnames(dwarf_section_record *section, void *file);
int dwarf_show_macinfo(dwarf_section_record *section, void *file);
int dwarf_show_macro(dwarf_section_record *section, void *file);
int dwarf_show_str(dwarf_section_record *section, void *file);
int dwarf_show_loc(dwarf_section_record *section, void *file);
int dwarf_show_ranges(dwarf_section_record *section, void *file);
int dwarf_show_ryl_index(dwarf_section_record *section, void *file);
int dwarf_show_str_offsets(dwarf_section_record *section, void *file);
int dwarf_show_addr(dwarf_section_record *section, void *file);
int dwarf_show_cu_tu_index(dwarf_section_record *section, void *file);

// The name a row is known by in messages: the one found, else its plain name.
inline const char *dwarf_row_name(const dwarf_section_record *section) {
  return section->name_found != nullptr ? section->name_found : section->plain_name;
}

// Per-file state of the unit walk, released with the rest.
void dwarf_free_abbrevs();
