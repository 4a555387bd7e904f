// The DWARF display shared by the object display tools: one table with a row
// per known debugging section, the process-wide display settings, and the
// helpers every display uses.  The host program loads a row's contents on
// request (dwarf_host_load_section), calls the row's display function and
// frees the row again (dwarf_host_free_section).
#pragma once

#include <cstddef>
#include <cstdint>

// The part of a row that display functions receive.
struct dwarf_section_record {
  const char *plain_name;
  const char *compressed_name;  // "" when the row has none
  const char *name_found;       // null until first loaded
  unsigned char *contents;      // null when not loaded
  std::uint64_t address;
  std::uint64_t size;
  unsigned abbrev_row;  // row holding the abbreviations of these entries
};

using dwarf_display_fn = int (*)(dwarf_section_record *section, void *file);

struct dwarf_display_entry {
  dwarf_section_record section;
  dwarf_display_fn display;
  int *enabled;  // null: no option shows this row
  unsigned relocate : 1;
};

constexpr unsigned dwarf_row_count = 34;
extern dwarf_display_entry dwarf_display_table[dwarf_row_count];

// Row numbers the display code names.
enum dwarf_row : unsigned {
  DWARF_ROW_ABBREV = 0,
  DWARF_ROW_ARANGES = 1,
  DWARF_ROW_FRAME = 2,
  DWARF_ROW_INFO = 3,
  DWARF_ROW_LINE = 4,
  DWARF_ROW_PUBNAMES = 5,
  DWARF_ROW_EH_FRAME = 6,
  DWARF_ROW_MACINFO = 7,
  DWARF_ROW_MACRO = 8,
  DWARF_ROW_STR = 9,
  DWARF_ROW_LOC = 10,
  DWARF_ROW_PUBTYPES = 11,
  DWARF_ROW_RANGES = 12,
  DWARF_ROW_TYPES = 15,
  DWARF_ROW_RYL_INDEX = 17,
  DWARF_ROW_TRACE_INFO = 18,
  DWARF_ROW_TRACE_ABBREV = 19,
  DWARF_ROW_INFO_DWO = 21,
  DWARF_ROW_ABBREV_DWO = 22,
  DWARF_ROW_TYPES_DWO = 23,
  DWARF_ROW_STR_DWO = 28,
  DWARF_ROW_STR_OFFSETS = 29,
  DWARF_ROW_STR_OFFSETS_DWO = 30,
  DWARF_ROW_ADDR = 31,
  DWARF_ROW_CU_INDEX = 32,
  DWARF_ROW_TU_INDEX = 33,
};

// Host callbacks: each host program defines both.
int dwarf_host_load_section(unsigned row, void *file);
void dwarf_host_free_section(unsigned row);
// What a host's free callback does with contents it took from the C heap:
// frees them and clears contents, address and size.
void dwarf_free_row_contents(unsigned row);

// Display settings.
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

extern int dwarf_flag_wide;  // set by the host
extern int dwarf_depth_limit;  // -1: no limit
extern std::uint64_t dwarf_start_offset;
extern int dwarf_check_flag;
extern int dwarf_eh_address_size;

void dwarf_select_by_letters(const char *letters);
void dwarf_select_by_names(const char *names);
void dwarf_select_all();
// True when any row's display is selected.
bool dwarf_any_selected();

// One row per unit of the walked information section.
struct dwarf_unit_info {
  std::uint32_t address_size;
  std::uint32_t offset_size;
  std::uint32_t version;
  std::uint64_t unit_offset;
  std::uint64_t base_address;
  std::uint64_t address_base;  // 0xffffffff: none
  std::uint64_t ranges_base;   // 0xffffffff: none
  std::uint64_t *loc_offsets;
  int *have_frame_base;
  std::uint32_t loc_count;
  std::uint32_t loc_capacity;
  std::uint64_t *range_offsets;
  std::uint32_t range_count;
  std::uint32_t range_capacity;
};

constexpr std::uint32_t dwarf_units_failed = 0xffffffff;
extern dwarf_unit_info *dwarf_unit_table;
extern std::uint32_t dwarf_unit_count;  // 0: not loaded; dwarf_units_failed: failed

// Releases all state of one file, every loaded row included.
void dwarf_release_all();

// Split-DWARF package indexes, read at most once per file.
void dwarf_load_cu_tu_indexes(void *file);
// The version-1 list of section numbers holding the number, or null.
const std::uint32_t *dwarf_find_index_row(void *file, std::uint32_t section_number);

// Register names of the call-frame display.
void dwarf_use_i386_regnames();
void dwarf_use_x86_64_regnames();
void dwarf_set_regnames_for_machine(unsigned machine);
// The bare name for a table column, "r%d (%s)" otherwise; "r%d" without one.
const char *dwarf_register_name(unsigned reg, bool for_column);

// Allocation that gives null when count * size overflows.
void *dwarf_checked_alloc(std::uint64_t count, std::uint64_t size);
void *dwarf_checked_xalloc(std::uint64_t count, std::uint64_t size);
void *dwarf_checked_xrealloc(void *pointer, std::uint64_t count, std::uint64_t size);

std::uint64_t dwarf_decode_leb128(const unsigned char *data, unsigned *byte_count, bool is_signed,
                                  const unsigned char *end);

// n bytes at p, only those before end; 0 for none, for n of 0 or above 8.
std::uint64_t dwarf_read_bounded(const unsigned char *p, std::uint64_t n, const unsigned char *end);
std::int64_t dwarf_read_bounded_signed(const unsigned char *p, std::uint64_t n,
                                       const unsigned char *end);
// Advances p by n without passing end.
const unsigned char *dwarf_advance(const unsigned char *p, std::uint64_t n, const unsigned char *end);
// A size the byte reader takes.
inline bool dwarf_size_readable(std::uint64_t n) { return n >= 1 && n <= 8; }

// Number texts from 16 rotating buffers.  letter 0 with a byte count of 1 to 8
// gives the low bytes in hex; byte count 0 prints with "%ll" and the letter.
const char *dwarf_vma_to_text(char letter, std::uint64_t value, unsigned byte_count);
void dwarf_print_vma(std::uint64_t value, unsigned byte_count);
const char *dwarf_vma64_to_text(std::uint64_t high, std::uint64_t low, char *buffer);
const unsigned char *dwarf_show_block(const unsigned char *data, std::uint64_t length,
                                      const unsigned char *end);
void dwarf_print_addr_index(unsigned index);
std::uint64_t dwarf_read_encoded_value(const unsigned char *data, int encoding,
                                       const dwarf_section_record *section, const unsigned char *end);
int dwarf_encoded_size(int encoding);
int dwarf_compare_offsets(std::uint64_t a, std::uint64_t b);
int dwarf_show_unsupported(dwarf_section_record *section, void *file);

// Names of DWARF codes; null for a code without one.
const char *dwarf_name_of_tag(std::uint32_t code);
const char *dwarf_name_of_attribute(std::uint32_t code);
const char *dwarf_name_of_form(std::uint32_t code);
const char *dwarf_name_of_op(std::uint32_t code);
const char *dwarf_name_of_encoding(std::uint32_t code);
const char *dwarf_name_of_cfa_op(std::uint32_t code);
// The names with texts of their own for codes without one.
const char *dwarf_tag_name(std::uint64_t code);
const char *dwarf_at_name(std::uint64_t code);
const char *dwarf_form_name(std::uint64_t code);
