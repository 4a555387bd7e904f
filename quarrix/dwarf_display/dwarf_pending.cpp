// The displays still to come print that they are not supported yet.
#include "quarrix/dwarf_display/dwarf_internal.h"

// This and the forwards below print one line that names the section and return 1; file goes
// unused.
int dwarf_show_aranges(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }
int dwarf_show_pubnames(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }
int dwarf_show_macinfo(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }
int dwarf_show_macro(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }
int dwarf_show_loc(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }
int dwarf_show_ranges(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }
int dwarf_show_ryl_index(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }
int dwarf_show_cu_tu_index(dwarf_section_record *section, void *file) { return dwarf_show_unsupported(section, file); }

// With no set for any unit, the walk in dwarf_process_units takes abbreviations from base 0, with
// the whole section as the limit, and prints no section contributions.
const dwarf_index_set *dwarf_find_index_set(bool, std::uint64_t) { return nullptr; }
// The unit walk calls this ahead of dwarf_find_index_set.
void dwarf_load_cu_tu_indexes(void *) {}
