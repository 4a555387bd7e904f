// The walk of debugging-information sections, unit by unit and entry by
// entry, and the abbreviation tables it reads.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

// Set for each entry before its attributes are handled: 1 for a compilation unit entry (tag 0x11),
// else 0.
int dwarf_need_base_address;
int dwarf_have_frame_base;
int dwarf_bogus_marker_warnings;
std::uint32_t dwarf_unit_table_rows;

namespace {

// Owns the entries through head, in the order read; tail makes appending cheap, and by_number only
// borrows pointers.
struct abbrev_list {
  dwarf_abbrev_entry *head = nullptr;
  dwarf_abbrev_entry *tail = nullptr;
  // The first entry of each small number, so a lookup does not walk the list.
  std::vector<const dwarf_abbrev_entry *> by_number;
};
// One table at a time for the whole module: reading a unit's abbreviations replaces those of the
// unit before.
abbrev_list abbrevs;

// 32-bit lengths from here up are reserved, apart from the marker below, which says that an 8-byte
// length follows.
constexpr std::uint64_t reserved_length_low = 0xfffffff0;
constexpr std::uint64_t format64_marker = 0xffffffff;

void index_abbrev(const dwarf_abbrev_entry *entry) {
  constexpr std::uint64_t indexed_limit = 1 << 16;
  // A large number would blow up the vector; entries from 65536 on are found by walking the list.
  if (entry->number >= indexed_limit) return;
  if (entry->number >= abbrevs.by_number.size()) abbrevs.by_number.resize(entry->number + 1, nullptr);
  // The first of two equal numbers wins, as it does in the list walk.
  if (abbrevs.by_number[entry->number] == nullptr) abbrevs.by_number[entry->number] = entry;
}

// Keeps the order read, which is the order of the values in the entries.
void add_abbrev_attr(dwarf_abbrev_entry *entry, std::uint64_t attribute, std::uint64_t form) {
  auto *attr = static_cast<dwarf_abbrev_attr *>(std::malloc(sizeof(dwarf_abbrev_attr)));
  if (attr == nullptr) return;
  *attr = {attribute, form, nullptr};
  if (entry->last_attr != nullptr)
    entry->last_attr->next = attr;
  else
    entry->first_attr = attr;
  entry->last_attr = attr;
}

// A read of n bytes at an offset of the section, by the bounded-read rule.
struct section_reader {
  const unsigned char *start;
  std::uint64_t size;
  std::uint64_t read(std::uint64_t at, unsigned n) const {
    // Checked before start + at is formed; an offset past the end reads as 0.
    if (at >= size) return 0;
    return dwarf_read_bounded(start + at, n, start + size);
  }
};

bool allocate_unit_table(std::uint32_t count) {
  if (dwarf_unit_table != nullptr) dwarf_release_all_units();
  dwarf_unit_table = static_cast<dwarf_unit_info *>(dwarf_checked_alloc(count, sizeof(dwarf_unit_info)));
  if (dwarf_unit_table == nullptr) {
    error("Not enough memory for a debug info array of %u entries", count);
    return false;
  }
  // Rows the walk never reaches stay empty, without bases.
  for (std::uint32_t i = 0; i < count; i++) {
    dwarf_unit_table[i] = dwarf_unit_info{};
    dwarf_unit_table[i].address_base = 0xffffffff;
    dwarf_unit_table[i].ranges_base = 0xffffffff;
  }
  dwarf_unit_table_rows = count;
  return true;
}

// The counting pass: 0 after a message when the section has no usable units.
std::uint32_t count_units(const dwarf_section_record *section) {
  const char *name = dwarf_row_name(section);
  if (section->size == 0) {
    error("No comp units in %s section ?", name);
    return 0;
  }
  section_reader in{section->contents, section->size};
  std::uint32_t count = 0;
  std::uint64_t at = 0;
  while (at < section->size) {
    std::uint64_t length = in.read(at, 4);
    at += 4;
    if (length == format64_marker) {
      length = in.read(at, 8);
      at += 8;
      // A length with the top bit set is turned into 0 to take the corrupt path below.
      if ((length >> 63) != 0) length = 0;
    } else if (length >= reserved_length_low) {
      warn("Reserved length value (0x%s) found in section %s\n", dwarf_vma_to_text('x', length, 0), name);
      return 0;
    }
    if (length == 0) {
      warn("Corrupt unit length (0x%s) found in section %s\n", dwarf_vma_to_text('x', length, 0), name);
      return 0;
    }
    if (count == UINT32_MAX - 1) break;
    count++;
    // Compared with what is left, so a huge length cannot overflow at. The unit is already
    // counted: in a section of 100 bytes with lengths 60 and 50, the second passes the end and the
    // count is 2.
    if (at >= section->size || length >= section->size - at) break;
    at += length;
  }
  if (count == 0) error("No comp units in %s section ?", name);
  return count;
}

struct unit_header {
  std::uint64_t length;
  unsigned offset_size;
  // Bytes taken by the length itself, 4 or 12; length counts from after them.
  unsigned initial_length_size;
  unsigned version;
  std::uint64_t abbrev_offset;
  unsigned address_size;
  std::uint64_t signature_high, signature_low;
  std::uint64_t type_offset;
  std::uint64_t dies_start;  // section offset of the first entry
};

// Fields past the end of the section come out as 0, so the caller must still check the length. In
// 32-bit format the entries start 4 + 2 + 4 + 1 = 11 bytes into the unit, in 64-bit format 12 + 2
// + 8 + 1 = 23, and a type unit adds 8 bytes and one offset.
unit_header read_unit_header(const section_reader &in, std::uint64_t at, bool types) {
  unit_header header{};
  header.length = in.read(at, 4);
  at += 4;
  header.offset_size = 4;
  header.initial_length_size = 4;
  if (header.length == format64_marker) {
    header.length = in.read(at, 8);
    at += 8;
    header.offset_size = 8;
    header.initial_length_size = 12;
  }
  header.version = static_cast<unsigned>(in.read(at, 2));
  at += 2;
  header.abbrev_offset = in.read(at, header.offset_size);
  at += header.offset_size;
  header.address_size = static_cast<unsigned>(in.read(at, 1));
  at += 1;
  if (types) {
    // All eight bytes must be there, as this read is given no bound; otherwise the signature stays
    // 0.
    if (at < in.size && in.size - at >= 8) elf_read_field_64(in.start + at, &header.signature_high, &header.signature_low);
    at += 8;
    header.type_offset = in.read(at, header.offset_size);
    at += header.offset_size;
  }
  header.dies_start = at;
  return header;
}

void print_unit_header(const unit_header &header, std::uint64_t unit_offset, bool types,
                       const dwarf_index_set *set) {
  std::printf("  Compilation Unit @ offset 0x%s:\n", dwarf_vma_to_text('x', unit_offset, 0));
  std::printf("   Length:        0x%s (%s)\n", dwarf_vma_to_text('x', header.length, 0),
              header.offset_size == 8 ? "64-bit" : "32-bit");
  std::printf("   Version:       %d\n", static_cast<int>(header.version));
  std::printf("   Abbrev Offset: 0x%s\n", dwarf_vma_to_text('x', header.abbrev_offset, 0));
  std::printf("   Pointer Size:  %d\n", static_cast<int>(header.address_size));
  if (types) {
    char buffer[64];
    std::printf("   Signature:     0x%s\n", dwarf_vma64_to_text(header.signature_high, header.signature_low, buffer));
    std::printf("   Type Offset:   0x%s\n", dwarf_vma_to_text('x', header.type_offset, 0));
  }
  if (set != nullptr) {
    static const char *const labels[] = {"    .debug_abbrev.dwo:       ", "    .debug_line.dwo:         ",
                                         "    .debug_loc.dwo:          ", "    .debug_str_offsets.dwo:  "};
    std::printf("   Section contributions:\n");
    // Ids 3 to 6 index the set's offsets and sizes; 3 is the abbreviation part that
    // read_unit_abbrevs uses.
    for (unsigned id = 3; id <= 6; id++)
      std::printf("%s0x%s  0x%s\n", labels[id - 3], dwarf_vma_to_text('x', set->offsets[id], 0),
                  dwarf_vma_to_text('x', set->sizes[id], 0));
  }
}

bool only_zeros(const unsigned char *p, const unsigned char *end) {
  for (; p < end; p++)
    if (*p != 0) return false;
  return true;
}

// Levels start at 0, so a limit of 2 shows levels 0 and 1.
bool below_depth_limit(int level) { return dwarf_depth_limit == -1 || level < dwarf_depth_limit; }

// The state of the entry walk within one unit.
struct die_walk {
  // Nesting depth of the current entry; it falls below 0 if there are too many end markers.
  int level = 0;
  int last_shown_level = 0;
  // Level of the entry at dwarf_start_offset, -1 until it is met.
  int saved_level = -1;
};

// unit_done goes on to the next unit, walk_done ends once the part from the start offset is shown,
// failed gives up the section.
enum class walk_result { unit_done, walk_done, failed };

// Each entry is a LEB128 abbreviation number, then the attribute values in the order its
// abbreviation lists. Where a value ends is known only by decoding it, so hidden entries are
// decoded as well, with the last argument of dwarf_show_attribute set to true. The abbreviations
// of the unit must have been read first.
walk_result walk_entries(dwarf_section_record *section, const unit_header &header, std::uint64_t unit_offset,
                         std::uint64_t unit_end, bool load_only, dwarf_unit_info *unit_row,
                         const dwarf_index_set *set) {
  const unsigned char *start = section->contents;
  const unsigned char *section_end = start + section->size;
  const char *name = dwarf_row_name(section);
  dwarf_attr_context context{unit_offset, header.address_size, header.offset_size, header.version,
                             unit_row, section, set};
  die_walk walk;
  const unsigned char *p = start + header.dies_start;
  const unsigned char *end = start + unit_end;
  while (p < end) {
    std::uint64_t die_offset = static_cast<std::uint64_t>(p - start);
    unsigned count = 0;
    std::uint64_t number = dwarf_decode_leb128(p, &count, false, end);
    p += count;
    if (number == 0) {
      // Zeros up to the end of the section are padding when no list of children is open, so they
      // are not reported as bogus markers.
      if (walk.level == 0 && end == section_end && only_zeros(p, section_end)) return walk_result::unit_done;
      if (!load_only && die_offset >= dwarf_start_offset && below_depth_limit(walk.level))
        std::printf(" <%d><%lx>: Abbrev Number: 0\n", walk.level, static_cast<unsigned long>(die_offset));
      walk.level--;
      if (walk.level < 0 && dwarf_bogus_marker_warnings <= 2) {
        warn("Bogus end-of-siblings marker detected at offset %lx in %s section\n",
             static_cast<unsigned long>(die_offset), name);
        if (++dwarf_bogus_marker_warnings == 3)
          warn("Further warnings about bogus end-of-sibling markers suppressed\n");
      }
      // With a start entry at level 2, its children and later siblings are shown, and the marker
      // that brings the level to 1 ends the walk.
      if (dwarf_start_offset != 0 && walk.level < walk.saved_level) return walk_result::walk_done;
      continue;
    }
    bool show = !load_only;
    if (show && dwarf_start_offset != 0) {
      // Earlier entries are still walked, since p and the level depend on them.
      if (die_offset < dwarf_start_offset)
        show = false;
      else if (die_offset == dwarf_start_offset)
        walk.saved_level = walk.level;
    }
    bool line_started = false;
    if (show) {
      if (below_depth_limit(walk.level)) {
        std::printf(" <%d><%lx>: Abbrev Number: %lu", walk.level, static_cast<unsigned long>(die_offset),
                    static_cast<unsigned long>(number));
        // The line stays open until the tag is known; if the abbreviation is missing, it must be
        // closed before the warning.
        line_started = true;
      } else {
        // At most the first of a run of too deep entries prints the dots, because last_shown_level
        // is then past the limit too.
        if (below_depth_limit(walk.last_shown_level))
          std::printf(" <%d><%lx>: ...\n", walk.level, static_cast<unsigned long>(die_offset));
        show = false;
      }
      walk.last_shown_level = walk.level;
    }
    const dwarf_abbrev_entry *entry = dwarf_find_abbrev(number);
    if (entry == nullptr) {
      if (line_started) {
        std::printf("\n");
        std::fflush(stdout);
      }
      warn("DIE at offset %lx refers to abbreviation number %lu which does not exist\n",
           static_cast<unsigned long>(die_offset), static_cast<unsigned long>(number));
      // Without the abbreviation the entry's length is unknown, so no later entry can be found.
      return walk_result::failed;
    }
    if (show) std::printf(" (%s)\n", dwarf_tag_name(entry->tag));
    dwarf_need_base_address = entry->tag == 0x11;
    if (entry->tag == 0x2e || entry->tag == 0x03) dwarf_have_frame_base = 0;
    for (const dwarf_abbrev_attr *attr = entry->first_attr; attr != nullptr; attr = attr->next) {
      // dwarf_read_abbrevs stores the closing 0, 0 pair too, and no value belongs to it.
      if (attr->attribute == 0 && attr->form == 0) break;
      if (show) {
        std::printf("    <%lx>", static_cast<unsigned long>(p - start));
        std::printf("   %-18s:", dwarf_at_name(attr->attribute));
        p = dwarf_show_attribute(attr->attribute, attr->form, p, section_end, context, false);
        std::printf("\n");
      } else {
        p = dwarf_show_attribute(attr->attribute, attr->form, p, section_end, context, true);
      }
    }
    if (entry->children) walk.level++;
  }
  return walk_result::unit_done;
}

// With a set, the unit's abbreviation offset counts from the unit's own part of the section;
// without one, from its start. A bad offset leaves the table empty, so the walk then fails at the
// first number it looks up.
void read_unit_abbrevs(const unit_header &header, unsigned abbrev_row, const dwarf_index_set *set) {
  const dwarf_section_record &abbrev = dwarf_display_table[abbrev_row].section;
  std::uint64_t base = set != nullptr ? set->offsets[3] : 0;
  std::uint64_t size = set != nullptr ? set->sizes[3] : abbrev.size;
  dwarf_free_abbrevs();
  if (header.abbrev_offset >= size) {
    warn("Debug info is corrupted, abbrev offset (%lx) is larger than abbrev section size (%lx)\n",
         static_cast<unsigned long>(header.abbrev_offset), static_cast<unsigned long>(size));
    return;
  }
  if (base >= abbrev.size || header.abbrev_offset >= abbrev.size - base) return;
  // The smaller of the part's size and what the section has after base: with base 0x100, size 0x80
  // and a section of 0x150 bytes, the limit is 0x50.
  std::uint64_t limit = size < abbrev.size - base ? size : abbrev.size - base;
  dwarf_read_abbrevs(abbrev.contents + base + header.abbrev_offset, abbrev.contents + base + limit);
}

}  // namespace

void dwarf_release_all_units() {
  if (dwarf_unit_table != nullptr) {
    // Goes by the rows allocated, since dwarf_unit_count can be 0 during a walk or hold the
    // failure value.
    for (std::uint32_t i = 0; i < dwarf_unit_table_rows; i++) {
      std::free(dwarf_unit_table[i].loc_offsets);
      std::free(dwarf_unit_table[i].have_frame_base);
      std::free(dwarf_unit_table[i].range_offsets);
    }
    std::free(dwarf_unit_table);
  }
  dwarf_unit_table = nullptr;
  dwarf_unit_table_rows = 0;
  dwarf_unit_count = 0;
}

// Appends one table to abbrevs and returns the position after its closing 0. Null means that the
// data ended; entries read so far stay in the list.
const unsigned char *dwarf_read_abbrevs(const unsigned char *start, const unsigned char *end) {
  while (start < end) {
    unsigned count = 0;
    std::uint64_t number = dwarf_decode_leb128(start, &count, false, end);
    start += count;
    // Tested before the number, so a closing 0 in the last byte gives null without an error and
    // ends the loop in dwarf_show_abbrev.
    if (start >= end) return nullptr;
    if (number == 0) return start;
    std::uint64_t tag = dwarf_decode_leb128(start, &count, false, end);
    start += count;
    if (start >= end) return nullptr;
    int children = *start++;
    auto *entry = static_cast<dwarf_abbrev_entry *>(std::malloc(sizeof(dwarf_abbrev_entry)));
    if (entry != nullptr) {
      *entry = {number, tag, children, nullptr, nullptr, nullptr};
      if (abbrevs.tail != nullptr)
        abbrevs.tail->next = entry;
      else
        abbrevs.head = entry;
      abbrevs.tail = entry;
      index_abbrev(entry);
    }
    std::uint64_t attribute;
    do {
      attribute = dwarf_decode_leb128(start, &count, false, end);
      start += count;
      std::uint64_t form = start < end ? dwarf_decode_leb128(start, &count, false, end) : 0;
      if (start >= end) {
        error(".debug_abbrev section not zero terminated\n");
        return nullptr;
      }
      start += count;
      if (entry != nullptr) add_abbrev_attr(entry, attribute, form);
    } while (attribute != 0);
  }
  error(".debug_abbrev section not zero terminated\n");
  return nullptr;
}

// Entries below 65536 are all in the index, so a null slot there is a sure miss; numbers at or
// past its size need the list.
const dwarf_abbrev_entry *dwarf_find_abbrev(std::uint64_t number) {
  if (number < abbrevs.by_number.size()) return abbrevs.by_number[number];
  for (const dwarf_abbrev_entry *entry = abbrevs.head; entry != nullptr; entry = entry->next)
    if (entry->number == number) return entry;
  return nullptr;
}

// Pointers returned by dwarf_find_abbrev dangle after this.
void dwarf_free_abbrevs() {
  for (dwarf_abbrev_entry *entry = abbrevs.head; entry != nullptr;) {
    for (dwarf_abbrev_attr *attr = entry->first_attr; attr != nullptr;) {
      dwarf_abbrev_attr *next = attr->next;
      std::free(attr);
      attr = next;
    }
    dwarf_abbrev_entry *next = entry->next;
    std::free(entry);
    entry = next;
  }
  abbrevs.head = abbrevs.tail = nullptr;
  abbrevs.by_number.clear();
}

// Walks the units of a section to display them, to fill the unit table, or both. Returns 1 when
// done or when the part from the start offset has been shown, and 0 when units, memory, the
// abbreviation section or an abbreviation is missing.
int dwarf_process_units(dwarf_section_record *section, void *file, unsigned abbrev_row, bool load_only,
                        bool types) {
  // A package's units need their contributions, whichever display comes first.
  dwarf_load_cu_tu_indexes(file);
  // With the location or range flag on, a display fills the unit table on its way, unless it is
  // filled already; a type section does not.
  bool collect = (load_only || dwarf_flag_loc || dwarf_flag_ranges) && dwarf_unit_count == 0 && !types;
  std::uint32_t counted = 0;
  if (collect) {
    counted = count_units(section);
    if (counted == 0 || !allocate_unit_table(counted)) return 0;
  }
  if (!load_only) {
    if (dwarf_start_offset == 0) std::printf("Contents of the %s section:\n\n", dwarf_row_name(section));
    for (unsigned row : {DWARF_ROW_STR, DWARF_ROW_STR_DWO, DWARF_ROW_STR_OFFSETS, DWARF_ROW_STR_OFFSETS_DWO,
                         DWARF_ROW_ADDR})
      dwarf_host_load_section(row, file);
  }
  dwarf_host_load_section(abbrev_row, file);
  if (dwarf_display_table[abbrev_row].section.contents == nullptr) {
    warn("Unable to locate %s section!\n", dwarf_row_name(&dwarf_display_table[abbrev_row].section));
    return 0;
  }
  section_reader in{section->contents, section->size};
  std::uint64_t at = 0;
  // Steps once per unit, skipped ones included, as count_units does, so the index picks the
  // matching row.
  for (std::uint32_t unit_index = 0; at < section->size; unit_index++) {
    std::uint64_t unit_offset = at;
    unit_header header = read_unit_header(in, at, types);
    const dwarf_index_set *set = dwarf_find_index_set(types, unit_offset);
    dwarf_unit_info *unit_row = nullptr;
    if (collect && unit_index < dwarf_unit_table_rows) {
      unit_row = &dwarf_unit_table[unit_index];
      unit_row->address_size = header.address_size;
      unit_row->offset_size = header.offset_size;
      unit_row->version = header.version;
      unit_row->unit_offset = unit_offset;
    } else if (dwarf_unit_table != nullptr && dwarf_unit_count != 0 && dwarf_unit_count != dwarf_units_failed &&
               unit_index < dwarf_unit_count && !types) {
      unit_row = &dwarf_unit_table[unit_index];
    }
    if (!load_only && dwarf_start_offset == 0) print_unit_header(header, unit_offset, types, set);
    std::uint64_t room = section->size - unit_offset;
    // Done by subtraction, so a 64-bit length cannot overflow: with room 100 and a 4-byte length
    // field, up to 96 is accepted.
    if (header.initial_length_size > room || header.length > room - header.initial_length_size) {
      warn("Debug info is corrupted, length of CU at %s extends beyond end of section (length = %s)\n",
           dwarf_vma_to_text('x', unit_offset, 0), dwarf_vma_to_text('x', header.length, 0));
      break;
    }
    std::uint64_t unit_end = unit_offset + header.initial_length_size + header.length;
    // Set before the checks below, so that skipping a unit still moves to the next.
    at = unit_end;
    if (header.version < 2 || header.version > 4) {
      warn("CU at offset %s contains corrupt or unsupported version number: %d.\n",
           dwarf_vma_to_text('x', unit_offset, 0), static_cast<int>(header.version));
      continue;
    }
    read_unit_abbrevs(header, abbrev_row, set);
    if (header.dies_start >= unit_end) continue;
    walk_result result = walk_entries(section, header, unit_offset, unit_end, load_only, unit_row, set);
    if (result == walk_result::failed) return 0;
    if (result == walk_result::walk_done) return 1;
  }
  // Published only after the walk, so a walk that returns early leaves the count at 0.
  if (collect && dwarf_unit_count == 0) dwarf_unit_count = counted;
  if (!load_only) std::printf("\n");
  return 1;
}

int dwarf_show_info(dwarf_section_record *section, void *file) {
  return dwarf_process_units(section, file, section->abbrev_row, false, false);
}

int dwarf_show_trace_info(dwarf_section_record *section, void *file) {
  return dwarf_process_units(section, file, section->abbrev_row, false, false);
}

int dwarf_show_types(dwarf_section_record *section, void *file) {
  return dwarf_process_units(section, file, section->abbrev_row, false, true);
}

// Fills the unit table without display, once: a later call gets the stored count, and a failure is
// remembered so it is not tried again. The .dwo section is tried only if .debug_info gives
// nothing.
std::uint32_t dwarf_load_unit_table(void *file) {
  if (dwarf_unit_count == dwarf_units_failed) return 0;
  if (dwarf_unit_count != 0) return dwarf_unit_count;
  dwarf_load_cu_tu_indexes(file);
  if (dwarf_host_load_section(DWARF_ROW_INFO, file) &&
      dwarf_process_units(&dwarf_display_table[DWARF_ROW_INFO].section, file, DWARF_ROW_ABBREV, true, false))
    return dwarf_unit_count;
  if (dwarf_host_load_section(DWARF_ROW_INFO_DWO, file) &&
      dwarf_process_units(&dwarf_display_table[DWARF_ROW_INFO_DWO].section, file, DWARF_ROW_ABBREV_DWO, true,
                          false))
    return dwarf_unit_count;
  // Must come before the marker is set, as it resets the count to 0.
  dwarf_release_all_units();
  dwarf_unit_count = dwarf_units_failed;
  return 0;
}

// The section can hold many tables back to back; each is read, printed with its offset and freed
// before the next, or its entries would be printed again.
int dwarf_show_abbrev(dwarf_section_record *section, void *) {
  std::printf("Contents of the %s section:\n\n", dwarf_row_name(section));
  dwarf_free_abbrevs();
  const unsigned char *start = section->contents;
  const unsigned char *end = start + section->size;
  const unsigned char *p = start;
  while (p != nullptr) {
    const unsigned char *table = p;
    p = dwarf_read_abbrevs(p, end);
    // Checked before p, so a table that ends with the data is still printed.
    if (abbrevs.head != nullptr) {
      std::printf("  Number TAG (0x%lx)\n", static_cast<unsigned long>(table - start));
      for (const dwarf_abbrev_entry *entry = abbrevs.head; entry != nullptr; entry = entry->next) {
        std::printf("   %ld      %s    [%s]\n", static_cast<long>(entry->number), dwarf_tag_name(entry->tag),
                    entry->children ? "has children" : "no children");
        for (const dwarf_abbrev_attr *attr = entry->first_attr; attr != nullptr; attr = attr->next)
          std::printf("    %-18s %s\n", dwarf_at_name(attr->attribute), dwarf_form_name(attr->form));
      }
    }
    if (p == nullptr) break;
    dwarf_free_abbrevs();
  }
  std::printf("\n");
  return 1;
}
