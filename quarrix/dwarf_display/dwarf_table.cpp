/*
 * Ties each debug section name to the function that displays it, the flag that asks for it and,
 * where units are walked, the row of the abbreviation section. Other code picks rows by number, so
 * the order of the table must agree with the DWARF_ROW constants. A row's section record takes the
 * loaded contents, and dwarf_free_row_contents empties it again without touching the names or the
 * flag. The unit table that the unit walk fills is defined here too, and dwarf_release_all drops
 * it together with the sections and abbreviations.
 */
#include <cstdio>
#include <cstdlib>

#include "quarrix/dwarf_display/dwarf_internal.h"

// Null until the unit walk allocates it; released by dwarf_release_all_units.
dwarf_unit_info *dwarf_unit_table;
// Rows ready for use: 0 before a load and dwarf_units_failed after a failed one, so test for that
// value before using it as a bound.
std::uint32_t dwarf_unit_count;

namespace {

// A row starts with nothing loaded. The abbreviation row is an index into this same table: 19 for
// .trace_info is .trace_abbrev and 22 is .debug_abbrev.dwo, so moving rows means changing these
// numbers.
constexpr dwarf_display_entry row(const char *plain, const char *compressed, unsigned abbrev_row,
                                  dwarf_display_fn display, int *enabled, unsigned relocate) {
  return {{plain, compressed, nullptr, nullptr, 0, 0, abbrev_row}, display, enabled, relocate};
}

}  // namespace

// The row index is used as a number throughout the display code.
dwarf_display_entry dwarf_display_table[dwarf_row_count] = {
    row(".debug_abbrev", ".zdebug_abbrev", 0, dwarf_show_abbrev, &dwarf_flag_abbrevs, 0),
    row(".debug_aranges", ".zdebug_aranges", 0, dwarf_show_aranges, &dwarf_flag_aranges, 1),
    row(".debug_frame", ".zdebug_frame", 0, dwarf_show_frames, &dwarf_flag_frames, 1),
    row(".debug_info", ".zdebug_info", 0, dwarf_show_info, &dwarf_flag_info, 1),
    row(".debug_line", ".zdebug_line", 0, dwarf_show_lines, &dwarf_flag_lines, 1),
    row(".debug_pubnames", ".zdebug_pubnames", 0, dwarf_show_pubnames, &dwarf_flag_pubnames, 0),
    row(".eh_frame", "", 0, dwarf_show_frames, &dwarf_flag_frames, 1),
    row(".debug_macinfo", ".zdebug_macinfo", 0, dwarf_show_macinfo, &dwarf_flag_macinfo, 0),
    row(".debug_macro", ".zdebug_macro", 0, dwarf_show_macro, &dwarf_flag_macinfo, 1),
    row(".debug_str", ".zdebug_str", 0, dwarf_show_str, &dwarf_flag_str, 0),
    row(".debug_loc", ".zdebug_loc", 0, dwarf_show_loc, &dwarf_flag_loc, 1),
    row(".debug_pubtypes", ".zdebug_pubtypes", 0, dwarf_show_pubnames, &dwarf_flag_pubtypes, 0),
    row(".debug_ranges", ".zdebug_ranges", 0, dwarf_show_ranges, &dwarf_flag_ranges, 1),
    row(".debug_static_func", ".zdebug_static_func", 0, dwarf_show_unsupported, nullptr, 0),
    row(".debug_static_vars", ".zdebug_static_vars", 0, dwarf_show_unsupported, nullptr, 0),
    row(".debug_types", ".zdebug_types", 0, dwarf_show_types, &dwarf_flag_info, 1),
    row(".debug_weaknames", ".zdebug_weaknames", 0, dwarf_show_unsupported, nullptr, 0),
    row(".ryl_index", "", 0, dwarf_show_ryl_index, &dwarf_flag_ryl_index, 0),
    row(".trace_info", "", 19, dwarf_show_trace_info, &dwarf_flag_trace_info, 1),
    row(".trace_abbrev", "", 0, dwarf_show_abbrev, &dwarf_flag_trace_abbrevs, 0),
    row(".trace_aranges", "", 0, dwarf_show_aranges, &dwarf_flag_trace_aranges, 0),
    row(".debug_info.dwo", ".zdebug_info.dwo", 22, dwarf_show_info, &dwarf_flag_info, 1),
    row(".debug_abbrev.dwo", ".zdebug_abbrev.dwo", 0, dwarf_show_abbrev, &dwarf_flag_abbrevs, 0),
    row(".debug_types.dwo", ".zdebug_types.dwo", 22, dwarf_show_types, &dwarf_flag_info, 1),
    row(".debug_line.dwo", ".zdebug_line.dwo", 0, dwarf_show_lines, &dwarf_flag_lines, 1),
    row(".debug_loc.dwo", ".zdebug_loc.dwo", 0, dwarf_show_loc, &dwarf_flag_loc, 1),
    row(".debug_macro.dwo", ".zdebug_macro.dwo", 0, dwarf_show_macro, &dwarf_flag_macinfo, 1),
    row(".debug_macinfo.dwo", ".zdebug_macinfo.dwo", 0, dwarf_show_macinfo, &dwarf_flag_macinfo, 0),
    row(".debug_str.dwo", ".zdebug_str.dwo", 0, dwarf_show_str, &dwarf_flag_str, 1),
    row(".debug_str_offsets", ".zdebug_str_offsets", 0, dwarf_show_str_offsets, nullptr, 0),
    row(".debug_str_offsets.dwo", ".zdebug_str_offsets.dwo", 0, dwarf_show_str_offsets, nullptr, 0),
    row(".debug_addr", ".zdebug_addr", 0, dwarf_show_addr, &dwarf_flag_addr, 1),
    row(".debug_cu_index", "", 0, dwarf_show_cu_tu_index, &dwarf_flag_cu_index, 0),
    row(".debug_tu_index", "", 0, dwarf_show_cu_tu_index, &dwarf_flag_cu_index, 0),
};

int dwarf_show_unsupported(dwarf_section_record *section, void *) {
  std::printf("Displaying the debug contents of section %s is not yet supported.\n", dwarf_row_name(section));
  return 1;
}

// Uses std::free, so the contents must come from malloc or be null. With pointer and size cleared,
// a second call changes nothing; a row out of range is ignored.
void dwarf_free_row_contents(unsigned row) {
  if (row >= dwarf_row_count) return;
  dwarf_section_record &record = dwarf_display_table[row].section;
  std::free(record.contents);
  record.contents = nullptr;
  record.address = 0;
  record.size = 0;
}

// Also resets the unit count, so a load that failed for one file is tried again for the next.
void dwarf_release_all() {
  dwarf_free_abbrevs();
  for (unsigned index = 0; index < dwarf_row_count; index++) dwarf_host_free_section(index);
  dwarf_release_all_units();
  dwarf_release_cu_tu_indexes();
}
