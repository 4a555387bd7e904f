/*
 * Keeps the switches that decide which debug displays run and how, and turns a choice given as
 * letters, as names or as everything into them. The selections write plain global flags, and rows
 * of dwarf_display_table point to the same flags, which is how dwarf_any_selected finds out
 * whether a display was asked for. Choices by letters and by names add up, since neither function
 * clears a flag. The unit walk reads the depth limit and the start offset directly.
 */
#include "quarrix/dwarf_display/dwarf_display.h"

#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"

int dwarf_flag_info;
int dwarf_flag_abbrevs;
// Value 1 asks for the raw line display and value 2 for the decoded one; they are separate bits,
// so both can be on.
int dwarf_flag_lines;
int dwarf_flag_pubnames;
int dwarf_flag_pubtypes;
int dwarf_flag_aranges;
int dwarf_flag_ranges;
int dwarf_flag_frames;
int dwarf_flag_frames_interp;
int dwarf_flag_macinfo;
int dwarf_flag_str;
int dwarf_flag_loc;
int dwarf_flag_ryl_index;
int dwarf_flag_trace_info;
int dwarf_flag_trace_abbrevs;
int dwarf_flag_trace_aranges;
int dwarf_flag_addr;
int dwarf_flag_cu_index;

int dwarf_flag_wide;
// -1 means no limit; otherwise entries at levels below this number are shown.
int dwarf_depth_limit = -1;
// 0 shows units whole with their headers; another value starts at the entry with that section
// offset.
std::uint64_t dwarf_start_offset;
int dwarf_check_flag;
int dwarf_eh_address_size;

namespace {

struct name_selector {
  const char *name;
  int *flag;
  int value;
};

// Matched in this order; "Ranges" is the range lists, "ranges" the address
// ranges.
constexpr name_selector name_selectors[] = {
    {"Ranges", &dwarf_flag_ranges, 1},
    {"abbrev", &dwarf_flag_abbrevs, 1},
    {"addr", &dwarf_flag_addr, 1},
    {"aranges", &dwarf_flag_aranges, 1},
    {"cu_index", &dwarf_flag_cu_index, 1},
    {"decodedline", &dwarf_flag_lines, 2},
    {"frames", &dwarf_flag_frames, 1},
    {"frames-interp", &dwarf_flag_frames_interp, 1},
    {"ryl_index", &dwarf_flag_ryl_index, 1},
    {"info", &dwarf_flag_info, 1},
    {"line", &dwarf_flag_lines, 1},
    {"loc", &dwarf_flag_loc, 1},
    {"macro", &dwarf_flag_macinfo, 1},
    {"pubnames", &dwarf_flag_pubnames, 1},
    {"pubtypes", &dwarf_flag_pubtypes, 1},
    {"ranges", &dwarf_flag_aranges, 1},
    {"rawline", &dwarf_flag_lines, 1},
    {"str", &dwarf_flag_str, 1},
    {"trace_abbrev", &dwarf_flag_trace_abbrevs, 1},
    {"trace_aranges", &dwarf_flag_trace_aranges, 1},
    {"trace_info", &dwarf_flag_trace_info, 1},
};

}  // namespace

void dwarf_select_by_letters(const char *letters) {
  for (const char *p = letters; *p != '\0'; p++) {
    switch (*p) {
      case 'a': dwarf_flag_abbrevs = 1; break;
      case 'f': dwarf_flag_frames = 1; break;
      case 'F': dwarf_flag_frames_interp = 1; dwarf_flag_frames = 1; break;
      case 'i': dwarf_flag_info = 1; break;
      case 'l': dwarf_flag_lines |= 1; break;
      case 'L': dwarf_flag_lines |= 2; break;
      case 'm': dwarf_flag_macinfo = 1; break;
      case 'o': dwarf_flag_loc = 1; break;
      case 'p': dwarf_flag_pubnames = 1; break;
      case 'r': dwarf_flag_aranges = 1; break;
      case 'R': dwarf_flag_ranges = 1; break;
      case 's': dwarf_flag_str = 1; break;
      case 't': dwarf_flag_pubtypes = 1; break;
      default: warn("Unrecognized debug option '%s'\n", letters); break;
    }
  }
}

void dwarf_select_by_names(const char *names) {
  const char *p = names;
  while (*p != '\0') {
    bool matched = false;
    for (const name_selector &row : name_selectors) {
      std::size_t length = std::strlen(row.name);
      // Only a whole item matches: "frames-interp" begins with "frames", but a '-' follows there,
      // so the search goes on to the next row.
      if (std::strncmp(p, row.name, length) == 0 && (p[length] == ',' || p[length] == '\0')) {
        *row.flag |= row.value;
        // No row of the display table is enabled by the interpretation flag, so the frames flag
        // must go with it.
        if (dwarf_flag_frames_interp) dwarf_flag_frames = 1;
        p += length;
        matched = true;
        break;
      }
    }
    if (!matched) {
      warn("Unrecognized debug option '%s'\n", p);
      // Skips to the next comma, so later items still count; without one the list is done.
      p = std::strchr(p, ',');
      if (p == nullptr) break;
    }
    if (*p == ',') p++;
  }
}

void dwarf_select_all() {
  dwarf_flag_info = 1;
  dwarf_flag_abbrevs = 1;
  // Sets the raw value alone, replacing a decoded one set before.
  dwarf_flag_lines = 1;
  dwarf_flag_pubnames = 1;
  dwarf_flag_pubtypes = 1;
  dwarf_flag_aranges = 1;
  dwarf_flag_ranges = 1;
  dwarf_flag_frames = 1;
  dwarf_flag_macinfo = 1;
  dwarf_flag_str = 1;
  dwarf_flag_loc = 1;
  dwarf_flag_ryl_index = 1;
  dwarf_flag_trace_info = 1;
  dwarf_flag_trace_abbrevs = 1;
  dwarf_flag_trace_aranges = 1;
  dwarf_flag_addr = 1;
  dwarf_flag_cu_index = 1;
}

// Rows with a null flag pointer have no switch and are passed over.
bool dwarf_any_selected() {
  for (const dwarf_display_entry &row : dwarf_display_table)
    if (row.enabled != nullptr && *row.enabled) return true;
  return false;
}
