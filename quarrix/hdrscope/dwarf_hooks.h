// The DWARF display's settings and entry points as this program drives them.
// Until the display code itself is linked in, selecting displays only sets
// their flags and nothing is shown.
#pragma once

#include <cstdint>

extern int dwarf_flag_info;
extern int dwarf_flag_abbrevs;
extern int dwarf_flag_lines;  // bit 1 raw dump, bit 2 decoded dump
extern int dwarf_flag_pubnames;
extern int dwarf_flag_pubtypes;
extern int dwarf_flag_aranges;
extern int dwarf_flag_ranges;
extern int dwarf_flag_frames;
extern int dwarf_flag_frames_interp;
extern int dwarf_flag_macinfo;
extern int dwarf_flag_str;
extern int dwarf_flag_loc;
extern int dwarf_flag_ryl_index;
extern int dwarf_flag_trace_info;
extern int dwarf_flag_trace_abbrevs;
extern int dwarf_flag_trace_aranges;
extern int dwarf_flag_addr;
extern int dwarf_flag_cu_index;

extern int dwarf_flag_wide;        // -W; every display of this program reads it
extern int dwarf_depth_limit;      // -1: no limit
extern std::uint64_t dwarf_start_offset;
extern int dwarf_check_flag;
extern int dwarf_eh_address_size;

void dwarf_select_by_letters(const char *letters);
void dwarf_select_by_names(const char *names);
void dwarf_select_all();
void dwarf_set_regnames_for_machine(unsigned machine);
void dwarf_release_all();
