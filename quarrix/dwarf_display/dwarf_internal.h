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

#include <string_view>

// One unit's contributions in a split-DWARF package, by section id (1 info,
// 2 types, 3 abbrev, 4 line, 5 loc, 6 str_offsets, 7 macinfo); ids from 8 on
// are not kept.
constexpr unsigned dwarf_index_columns = 8;
struct dwarf_index_set {
  std::uint64_t signature;
  std::uint64_t offsets[dwarf_index_columns];
  std::uint64_t sizes[dwarf_index_columns];
};
// The first loaded set whose contribution in the column starts at offset.
const dwarf_index_set *dwarf_find_index_set(bool types, std::uint64_t offset);
// 1 after showing or reading one index section, 0 after a warning.
int dwarf_read_cu_tu_index(dwarf_section_record *section, bool display);
// Forgets the file's index sets and section-number pool.
void dwarf_release_cu_tu_indexes();

// True when the name's last '.' starts exactly ".dwo".
bool dwarf_name_ends_in_dwo(const char *name);

// Abbreviations of the unit being walked.
struct dwarf_abbrev_attr {
  std::uint64_t attribute;
  std::uint64_t form;
  dwarf_abbrev_attr *next;
};
struct dwarf_abbrev_entry {
  std::uint64_t number;
  std::uint64_t tag;
  int children;
  dwarf_abbrev_attr *first_attr;
  dwarf_abbrev_attr *last_attr;
  dwarf_abbrev_entry *next;
};
const unsigned char *dwarf_read_abbrevs(const unsigned char *start, const unsigned char *end);
const dwarf_abbrev_entry *dwarf_find_abbrev(std::uint64_t number);
void dwarf_free_abbrevs();

int dwarf_process_units(dwarf_section_record *section, void *file, unsigned abbrev_row, bool load_only,
                        bool types);
std::uint32_t dwarf_load_unit_table(void *file);
// Rows the unit table was allocated with (its count may not be set yet).
extern std::uint32_t dwarf_unit_table_rows;
// Frees the unit table and its arrays; the count goes back to 0.
void dwarf_release_all_units();

extern int dwarf_need_base_address;
extern int dwarf_have_frame_base;
extern int dwarf_bogus_marker_warnings;

// What an attribute value is read against.
struct dwarf_attr_context {
  std::uint64_t unit_offset;
  unsigned address_size;
  unsigned offset_size;
  unsigned version;
  dwarf_unit_info *unit;  // null without a unit table
  const dwarf_section_record *section;
  const dwarf_index_set *index_set;
};
const unsigned char *dwarf_show_attribute(std::uint64_t attribute, std::uint64_t form, const unsigned char *data,
                                          const unsigned char *end, const dwarf_attr_context &context, bool quiet);
// A string of .debug_str; it ends at the section end.
std::string_view dwarf_fetch_indirect_string(std::uint64_t offset);

// Version -1: the expression is part of call-frame information.
int dwarf_show_location_expr(const unsigned char *data, unsigned address_size, unsigned offset_size, int version,
                             std::uint64_t length, std::uint64_t unit_offset, const dwarf_section_record *section);

// Entries of the selected register-name table; 0 without one.
unsigned dwarf_regnames_count();

// A reading position in a bounded run of bytes: fixed fields by the
// bounded-read rule, LEB128 numbers and names stop at the end.
struct dwarf_cursor {
  const unsigned char *p;
  const unsigned char *end;

  std::uint64_t fixed(std::uint64_t size) {
    std::uint64_t value = dwarf_read_bounded(p, size, end);
    p = dwarf_advance(p, size, end);
    return value;
  }
  std::int64_t fixed_signed(std::uint64_t size) {
    std::int64_t value = dwarf_read_bounded_signed(p, size, end);
    p = dwarf_advance(p, size, end);
    return value;
  }
  std::uint64_t uleb() {
    unsigned count = 0;
    std::uint64_t value = dwarf_decode_leb128(p, &count, false, end);
    p += count;
    return value;
  }
  std::int64_t sleb() {
    unsigned count = 0;
    std::uint64_t value = dwarf_decode_leb128(p, &count, true, end);
    p += count;
    return static_cast<std::int64_t>(value);
  }
  // A declared length cut at the end.
  std::uint64_t span(std::uint64_t length) const {
    std::uint64_t left = p < end ? static_cast<std::uint64_t>(end - p) : 0;
    return length < left ? length : left;
  }
  // A NUL-terminated name; the cursor moves past its NUL, never past the end.
  const char *name(int *length);
};

// The warning of a table whose entries cannot be stepped through.
void dwarf_warn_address_size(std::uint64_t size, const char *section_name);

// A file of a line table's header, for the macro display.
struct dwarf_line_file {
  bool found = false;
  std::string_view name;
  std::string_view directory;  // empty: none
};
dwarf_line_file dwarf_line_file_name(std::uint64_t line_offset, std::uint64_t file_number);
