// One attribute value of an entry, read by its form, printed with what its
// code means, and recorded for the list displays; the string sections and
// the address table.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// The 64-bit underlying type lets a form decoded from the data be compared and switched on without
// being narrowed first.
enum dwarf_form : std::uint64_t {
  FORM_ADDR = 0x01, FORM_BLOCK2 = 0x03, FORM_BLOCK4 = 0x04, FORM_DATA2 = 0x05, FORM_DATA4 = 0x06,
  FORM_DATA8 = 0x07, FORM_STRING = 0x08, FORM_BLOCK = 0x09, FORM_BLOCK1 = 0x0a, FORM_DATA1 = 0x0b,
  FORM_FLAG = 0x0c, FORM_SDATA = 0x0d, FORM_STRP = 0x0e, FORM_UDATA = 0x0f, FORM_REF_ADDR = 0x10,
  FORM_REF1 = 0x11, FORM_REF2 = 0x12, FORM_REF4 = 0x13, FORM_REF8 = 0x14, FORM_REF_UDATA = 0x15,
  FORM_INDIRECT = 0x16, FORM_SEC_OFFSET = 0x17, FORM_EXPRLOC = 0x18, FORM_FLAG_PRESENT = 0x19,
  FORM_REF_SIG8 = 0x20, FORM_ADDR_INDEX = 0x1f01, FORM_STR_INDEX = 0x1f02, FORM_REF_ALT = 0x1f20,
  FORM_STRP_ALT = 0x1f21,
};

const char *hex(std::uint64_t v) { return dwarf_vma_to_text('x', v, 0); }
const char *dec(std::uint64_t v) { return dwarf_vma_to_text('d', v, 0); }

const dwarf_section_record &row(unsigned index) { return dwarf_display_table[index].section; }

// A string at an offset of a loaded section, ending at the section end.
std::string_view section_string(const dwarf_section_record &section, std::uint64_t offset) {
  // The offset must not exceed the section size, or the subtraction wraps; both callers reject
  // such offsets first. The view points into the loaded contents and copies nothing.
  const char *text = reinterpret_cast<const char *>(section.contents + offset);
  return {text, strnlen(text, static_cast<std::size_t>(section.size - offset))};
}

// The string at offset p, up to the end.
const unsigned char *print_inline_string(const unsigned char *p, const unsigned char *end, bool quiet) {
  std::size_t length = strnlen(reinterpret_cast<const char *>(p), static_cast<std::size_t>(end - p));
  if (!quiet) std::printf(" %.*s", static_cast<int>(length), reinterpret_cast<const char *>(p));
  // The extra 1 steps over the terminating zero. Quiet mode skips the printing but moves on just
  // the same.
  return dwarf_advance(p, length + 1, end);
}

// x * size, when it does not overflow.
bool scaled_offset(std::uint64_t x, std::uint64_t size, std::uint64_t *out) {
  // Dividing first finds the overflow without causing it. With size 8 the largest x is
  // 0x1fffffffffffffff; one more would wrap the product to 0. On failure the output is left
  // untouched.
  if (size != 0 && x > UINT64_MAX / size) return false;
  *out = x * size;
  return true;
}

// The sum offset + length is not formed, as it could wrap. For size 100, offset 96 and length 8,
// the room left is 4 and the answer is no.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Turns an index into a byte offset, so index 3 with 8-byte addresses reads at 24, and returns the
// address found there as hex text. The text lives in a static buffer that the next successful call
// overwrites, so a caller must use it before asking again. Failures return a fixed text in its
// place.
std::string_view address_index_text(std::uint64_t index, unsigned address_size) {
  static char text[32];
  const dwarf_section_record &addr = row(DWARF_ROW_ADDR);
  if (addr.contents == nullptr) return "<no .debug_addr section>";
  std::uint64_t offset = 0;
  if (!scaled_offset(index, address_size, &offset) || !inside(offset, address_size, addr.size)) {
    // Shows the scaled offset when the multiplication worked, otherwise the bare index, since
    // there is then no offset to show.
    warn("Offset into section %s too big: %s\n", dwarf_row_name(&addr), hex(scaled_offset(index, address_size, &offset) ? offset : index));
    return "<offset too big>";
  }
  std::snprintf(text, sizeof text, "%s",
                hex(dwarf_read_bounded(addr.contents + offset, address_size, addr.contents + addr.size)));
  return text;
}

// Takes two steps: the index selects an entry in the string offsets section, and that entry holds
// the offset of the text in the string section. Both sections are picked to match the one the
// attribute came from, because .dwo sections have their own pair.
std::string_view indexed_string_text(std::uint64_t index, const dwarf_attr_context &context) {
  bool dwo = dwarf_name_ends_in_dwo(dwarf_row_name(context.section));
  const dwarf_section_record &offsets = row(dwo ? DWARF_ROW_STR_OFFSETS_DWO : DWARF_ROW_STR_OFFSETS);
  const dwarf_section_record &strings = row(dwo ? DWARF_ROW_STR_DWO : DWARF_ROW_STR);
  if (offsets.contents == nullptr) return dwo ? "<no .debug_str_offsets.dwo section>" : "<no .debug_str_offsets section>";
  std::uint64_t entry = 0;
  bool valid = scaled_offset(index, context.offset_size, &entry);
  entry -= offsets.address;
  // With an index set, entries count from the part of the offsets section that belongs to it.
  // Index 5 with 4-byte offsets and a part at 0x40 gives 0x14 + 0x40 = 0x54, for a section address
  // of 0.
  if (context.index_set != nullptr) entry += context.index_set->offsets[6];
  // The overflow result is tested here and not at once; the entry computed meanwhile serves the
  // warning but is not used for a read.
  if (!valid || !inside(entry, context.offset_size, offsets.size)) {
    warn("DW_FORM_WOX_str_index offset too big: %s\n", hex(entry));
    return "<index offset is too big>";
  }
  if (strings.contents == nullptr) return dwo ? "<no .debug_str.dwo section>" : "<no .debug_str section>";
  std::uint64_t offset =
      dwarf_read_bounded(offsets.contents + entry, context.offset_size, offsets.contents + offsets.size) -
      strings.address;
  // An offset below the section address wraps to a huge number in the subtraction above, so this
  // one test catches both directions.
  if (offset >= strings.size) {
    warn("DW_FORM_WOX_str_index indirect offset too big: %s\n", hex(offset));
    return "<indirect index offset is too big>";
  }
  return section_string(strings, offset);
}

// Attributes whose value can be a location expression or the offset of a location list.
// record_value and print_meaning both rely on this set, so a code added here is recorded as well
// as printed.
bool is_location_attribute(std::uint64_t attribute) {
  switch (attribute) {
    case 0x02: case 0x19: case 0x2a: case 0x38: case 0x40: case 0x46: case 0x48: case 0x4a: case 0x4d:
    case 0x2111: case 0x2112: case 0x2113: case 0x2114: return true;
    default: return false;
  }
}

// DWARF 2 and 3 have no form of their own for section offsets and use the 4-byte and 8-byte data
// forms. From version 4 on those are plain constants, so the version must be checked too.
bool is_list_offset(std::uint64_t form, unsigned version) {
  return form == FORM_SEC_OFFSET || ((version == 2 || version == 3) && (form == FORM_DATA4 || form == FORM_DATA8));
}

constexpr std::uint32_t list_growth = 1024;

// loc_offsets and have_frame_base are parallel arrays with one count and one capacity, so they
// have to grow together. At a count of UINT32_MAX further lists are dropped, because the counter
// could not go higher.
void record_location_list(dwarf_unit_info *unit, std::uint64_t value, const dwarf_index_set *set) {
  if (unit->loc_count == UINT32_MAX) return;
  if (unit->loc_count >= unit->loc_capacity) {
    // The growth is cut near the top so that the 32-bit capacity cannot wrap: from 0xffffff00 it
    // grows by 0xff, not by 1024.
    std::uint32_t capacity = unit->loc_capacity + std::min(list_growth, UINT32_MAX - unit->loc_capacity);
    unit->loc_offsets = static_cast<std::uint64_t *>(dwarf_checked_xrealloc(unit->loc_offsets, capacity, sizeof(std::uint64_t)));
    unit->have_frame_base = static_cast<int *>(dwarf_checked_xrealloc(unit->have_frame_base, capacity, sizeof(int)));
    unit->loc_capacity = capacity;
  }
  // Offsets from an indexed unit count from its own part of the list section; adding the start of
  // that part makes them offsets in the whole section.
  if (set != nullptr) value += set->offsets[5];
  unit->loc_offsets[unit->loc_count] = value;
  // Keeps the flag as it stands now, since it may change before the list is displayed.
  unit->have_frame_base[unit->loc_count] = dwarf_have_frame_base;
  unit->loc_count++;
}

// Grows like the location lists, but keeps a single array: neither an index set nor the frame base
// flag plays a part.
void record_range_list(dwarf_unit_info *unit, std::uint64_t value) {
  if (unit->range_count == UINT32_MAX) return;
  if (unit->range_count >= unit->range_capacity) {
    std::uint32_t capacity = unit->range_capacity + std::min(list_growth, UINT32_MAX - unit->range_capacity);
    unit->range_offsets = static_cast<std::uint64_t *>(dwarf_checked_xrealloc(unit->range_offsets, capacity, sizeof(std::uint64_t)));
    unit->range_capacity = capacity;
  }
  unit->range_offsets[unit->range_count++] = value;
}

// Stores what later displays need from a unit: its base address, the bases for ranges and
// addresses, and the offsets of its lists. Values of other attributes are dropped.
void record_value(std::uint64_t attribute, std::uint64_t form, std::uint64_t value, const dwarf_attr_context &context) {
  dwarf_unit_info *unit = context.unit;
  switch (attribute) {
    case 0x11:
      // The base is taken only while the caller asks for it through this flag, so the same
      // attribute on other entries does not replace it.
      if (dwarf_need_base_address) unit->base_address = value;
      return;
    case 0x55:
      if (is_list_offset(form, context.version)) record_range_list(unit, value);
      return;
    case 0x2132: unit->ranges_base = value; return;
    case 0x2133: unit->address_base = value; return;
    default: break;
  }
  if (!is_location_attribute(attribute)) return;
  // Set before the list is recorded, so that the list of the frame base itself is stored with the
  // flag on. A frame base given as an expression counts as well, hence no test of the form here.
  if (attribute == 0x40) dwarf_have_frame_base = 1;
  if (is_list_offset(form, context.version)) record_location_list(unit, value, context.index_set);
}

struct code_text {
  std::uint64_t code;
  const char *text;
};

// Null means the code is not in the table; the caller then chooses the text, often by the range
// the code lies in.
const char *find_text(const code_text *table, std::size_t count, std::uint64_t code) {
  for (std::size_t i = 0; i < count; i++)
    if (table[i].code == code) return table[i].text;
  return nullptr;
}

// The last two codes lie in the range from 0x8000 to 0xffff that print_language otherwise reports
// as implementation defined. They get their own text because the table is searched first.
constexpr code_text language_texts[] = {
    {1, "(ANSI C)"}, {2, "(non-ANSI C)"}, {3, "(Ada)"}, {4, "(C++)"}, {5, "(Cobol 74)"}, {6, "(Cobol 85)"},
    {7, "(FORTRAN 77)"}, {8, "(Fortran 90)"}, {9, "(ANSI Pascal)"}, {10, "(Modula 2)"}, {11, "(Java)"},
    {12, "(ANSI C99)"}, {13, "(ADA 95)"}, {14, "(Fortran 95)"}, {15, "(PLI)"}, {16, "(Objective C)"},
    {17, "(Objective C++)"}, {18, "(Unified Parallel C)"}, {19, "(D)"}, {20, "(Python)"}, {22, "(Go)"},
    {0x8001, "(MIPS assembler)"}, {0x8765, "(Unified Parallel C)"},
};

// Codes 128 to 134 have names here, so the user-defined range in print_encoding begins at 135.
constexpr code_text encoding_texts[] = {
    {0, "(void)"}, {1, "(machine address)"}, {2, "(boolean)"}, {3, "(complex float)"}, {4, "(float)"},
    {5, "(signed)"}, {6, "(signed char)"}, {7, "(unsigned)"}, {8, "(unsigned char)"}, {9, "(imaginary float)"},
    {10, "(packed_decimal)"}, {11, "(numeric_string)"}, {12, "(edited)"}, {13, "(signed_fixed)"},
    {14, "(unsigned_fixed)"}, {15, "(decimal float)"}, {128, "(HP_float80)"}, {129, "(HP_complex_float80)"},
    {130, "(HP_float128)"}, {131, "(HP_complex_float128)"}, {132, "(HP_floathpintel)"},
    {133, "(HP_imaginary_float80)"}, {134, "(HP_imaginary_float128)"},
};

// A code table with its text for codes it does not hold.
struct coded_attribute {
  std::uint64_t attribute;
  const code_text *texts;
  std::size_t count;
  const char *otherwise;
};

constexpr code_text visibility_texts[] = {{1, "(local)"}, {2, "(exported)"}, {3, "(qualified)"}};
constexpr code_text accessibility_texts[] = {{1, "(public)"}, {2, "(protected)"}, {3, "(private)"}};
constexpr code_text case_texts[] = {{0, "(case_sensitive)"}, {1, "(up_case)"}, {2, "(down_case)"}, {3, "(case_insensitive)"}};
constexpr code_text virtuality_texts[] = {{0, "(none)"}, {1, "(virtual)"}, {2, "(pure_virtual)"}};
constexpr code_text inline_texts[] = {{0, "(not inlined)"}, {1, "(inlined)"}, {2, "(declared as inline but ignored)"},
                                      {3, "(declared as inline and inlined)"}};

// Attributes that need nothing but a table and one fallback text. print_meaning tries them first;
// a further attribute of this kind takes just a row here.
constexpr coded_attribute coded_attributes[] = {
    {0x17, visibility_texts, std::size(visibility_texts), "(unknown visibility)"},
    {0x32, accessibility_texts, std::size(accessibility_texts), "(unknown accessibility)"},
    {0x42, case_texts, std::size(case_texts), "(unknown case)"},
    {0x4c, virtuality_texts, std::size(virtuality_texts), "(unknown virtuality)"},
};

void print_language(std::uint64_t value) {
  const char *text = find_text(language_texts, std::size(language_texts), value);
  if (text != nullptr)
    std::printf("%s", text);
  else if (value >= 0x8000 && value <= 0xffff)
    std::printf("(implementation defined: %s)", hex(value));
  else
    std::printf("(Unknown: %s)", hex(value));
}

void print_encoding(std::uint64_t value) {
  const char *text = find_text(encoding_texts, std::size(encoding_texts), value);
  if (text != nullptr)
    std::printf("%s", text);
  else if (value >= 135 && value <= 255)
    std::printf("(user defined type)");
  else
    std::printf("(unknown type)");
}

void print_expression(const unsigned char *block, std::uint64_t length, const unsigned char *end,
                      const dwarf_attr_context &context) {
  // The stated length comes from the data and may reach past the end, so it is cut to the bytes
  // left: a length of 200 with 12 bytes left decodes 12. The comparison keeps the difference from
  // being negative.
  std::uint64_t left = block < end ? static_cast<std::uint64_t>(end - block) : 0;
  std::printf("(");
  int used_frame_base = dwarf_show_location_expr(block, context.address_size, context.offset_size,
                                                 static_cast<int>(context.version), std::min(length, left),
                                                 context.unit_offset, context.section);
  std::printf(")");
  // The expression refers to a frame base, but no frame base attribute has been met so far.
  if (used_frame_base && !dwarf_have_frame_base) std::printf(" [without DW_AT_frame_base]");
}

// Follows the reference to the imported entry and shows its abbreviation number, and its tag where
// that can be looked up. The value has to become an offset in the section first.
void print_import(std::uint64_t form, std::uint64_t value, const unsigned char *value_at, const unsigned char *end,
                  const dwarf_attr_context &context) {
  // These two forms name an entry in another file or by its signature, so the value is no offset
  // that could be followed here.
  if (form == FORM_REF_ALT || form == FORM_REF_SIG8) return;
  // These forms count from the start of the unit: 0x2d in a unit at 0x100 means section offset
  // 0x12d.
  if (form == FORM_REF1 || form == FORM_REF2 || form == FORM_REF4 || form == FORM_REF_UDATA)
    value += context.unit_offset;
  const dwarf_section_record &section = *context.section;
  if (value >= section.size) {
    warn("Offset %s used as value for DW_AT_import attribute of DIE at offset %lx is too big.\n", hex(value),
         static_cast<unsigned long>(value_at - section.contents));
    return;
  }
  // An entry begins with its abbreviation number as a LEB128 value, so decoding at the target
  // offset is enough to get it.
  std::uint64_t number = dwarf_decode_leb128(section.contents + value, nullptr, false, end);
  std::printf("[Abbrev Number: %ld", static_cast<long>(number));
  // This form can point into a different unit, where the same number may stand for another
  // abbreviation, so no tag is looked up for it.
  if (form != FORM_REF_ADDR) {
    const dwarf_abbrev_entry *entry = dwarf_find_abbrev(number);
    if (entry != nullptr) std::printf(" (%s)", dwarf_tag_name(entry->tag));
  }
  std::printf("]");
}

// Tries the plain code tables, then attributes with rules of their own, then the location
// attributes; others print nothing. The block pointer is null unless the form was a block or an
// expression, which is how constants and expressions are told apart.
void print_meaning(std::uint64_t attribute, std::uint64_t form, std::uint64_t value, const unsigned char *block,
                   std::uint64_t block_length, const unsigned char *value_at, const unsigned char *end,
                   const dwarf_attr_context &context) {
  for (const coded_attribute &coded : coded_attributes) {
    if (coded.attribute != attribute) continue;
    const char *text = find_text(coded.texts, coded.count, value);
    std::printf("%s", text != nullptr ? text : coded.otherwise);
    return;
  }
  switch (attribute) {
    case 0x09:
      if (value == 0)
        std::printf("(row major)");
      else if (value == 1)
        std::printf("(column major)");
      else if (value == ~std::uint64_t{0})
        std::printf("(undefined)");
      return;
    case 0x13: print_language(value); return;
    case 0x18: print_import(form, value, value_at, end, context); return;
    // Kept out of the coded table because its fallback shows the unknown value and not just a
    // fixed text.
    case 0x20: {
      const char *text = find_text(inline_texts, std::size(inline_texts), value);
      if (text != nullptr)
        std::printf("%s", text);
      else
        std::printf("  (Unknown inline attribute value: %s)", hex(value));
      return;
    }
    case 0x36:
      if (value >= 1 && value <= 3)
        std::printf("%s", value == 1 ? "(normal)" : value == 2 ? "(program)" : "(nocall)");
      else if (value >= 0x40 && value <= 0xff)
        std::printf("(user defined)");
      else
        std::printf("(unknown convention)");
      return;
    case 0x3e: print_encoding(value); return;
    // Each of these may hold a constant or reference, already printed by its form, or an
    // expression, which is decoded here.
    case 0x22: case 0x2f: case 0x4e: case 0x4f: case 0x50: case 0x51:
      if (block != nullptr) print_expression(block, block_length, end, context);
      return;
    default: break;
  }
  if (!is_location_attribute(attribute)) return;
  // record_value sets this flag too, but it does not run in each pass. It must be on before the
  // expression is printed, or the frame base would be marked as lacking itself.
  if (attribute == 0x40) dwarf_have_frame_base = 1;
  if (is_list_offset(form, context.version)) std::printf("(location list)");
  if (block != nullptr) print_expression(block, block_length, end, context);
}

}  // namespace

// Resolves the form, reads the value, records it if a later display may need it, and then prints
// its meaning. Returns the position after the value, where the next attribute starts. Quiet mode
// reads and records in the same way but prints no value and no meaning.
const unsigned char *dwarf_show_attribute(std::uint64_t attribute, std::uint64_t form, const unsigned char *data,
                                          const unsigned char *end, const dwarf_attr_context &context, bool quiet) {
  // Indirect forms are resolved here, however often they repeat.
  for (;;) {
    // Tested on each turn, because an indirect form uses up bytes and may leave none for the
    // value. Nothing is recorded in that case.
    if (data >= end) {
      warn("corrupt attribute\n");
      return data;
    }
    if (form != FORM_INDIRECT) break;
    unsigned count = 0;
    // The form in the data replaces the indirect one, so recording and meaning work with the real
    // form. If the byte read is 0x0b, the value that follows is read as FORM_DATA1.
    form = dwarf_decode_leb128(data, &count, false, end);
    data += count;
    if (!quiet) std::printf(" %s", dwarf_form_name(form));
  }
  // Taken after the indirect codes, so it marks the value itself; print_import reports this
  // position when the reference is too big.
  const unsigned char *value_at = data;
  std::uint64_t value = 0;
  std::uint64_t high = 0, low = 0;
  const unsigned char *block = nullptr;
  std::uint64_t block_length = 0;
  unsigned count = 0;
  char buffer[64];
  // Reads and then advances by the same size, both bounded by the end. Reading has to come first,
  // since it uses the old position.
  auto fixed = [&](std::uint64_t size) {
    value = dwarf_read_bounded(data, size, end);
    data = dwarf_advance(data, size, end);
  };
  // Reads the same 8 bytes twice: as two halves for the 64-bit text, and as one value for
  // recording and meaning. With fewer than 8 bytes left the halves stay 0.
  auto halves = [&]() {
    if (end - data >= 8) elf_read_field_64(data, &high, &low);
    value = dwarf_read_bounded(data, 8, end);
    data = dwarf_advance(data, 8, end);
  };
  // Keeps the start and the stated length for print_meaning, which may decode the bytes again as
  // an expression. The length is not cut here; print_expression does that.
  auto read_block = [&](std::uint64_t length) {
    block = data;
    block_length = length;
    if (quiet)
      data = dwarf_advance(block, length, end);
    else
      data = dwarf_show_block(block, length, end);
  };
  switch (form) {
    case FORM_ADDR:
      fixed(context.address_size);
      if (!quiet) std::printf(" 0x%s", hex(value));
      break;
    case FORM_BLOCK2:
    case FORM_BLOCK4:
    case FORM_BLOCK1: {
      // The form tells how wide the length in front of the block is, not how long the block is.
      // After this read the value is the block length.
      std::uint64_t size = form == FORM_BLOCK2 ? 2 : form == FORM_BLOCK4 ? 4 : 1;
      fixed(size);
      read_block(value);
      break;
    }
    case FORM_BLOCK:
    case FORM_EXPRLOC:
      value = dwarf_decode_leb128(data, &count, false, end);
      data += count;
      read_block(value);
      break;
    case FORM_DATA2:
      fixed(2);
      if (!quiet) std::printf(" %s", dec(value));
      break;
    case FORM_DATA4:
      fixed(4);
      if (!quiet) std::printf(" 0x%s", hex(value));
      break;
    case FORM_DATA8:
      halves();
      if (!quiet) std::printf(" 0x%s", dwarf_vma64_to_text(high, low, buffer));
      break;
    case FORM_STRING: data = print_inline_string(data, end, quiet); break;
    case FORM_DATA1:
    case FORM_FLAG:
      fixed(1);
      if (!quiet) std::printf(" %s", dec(value));
      break;
    case FORM_SDATA:
      value = dwarf_decode_leb128(data, &count, true, end);
      data += count;
      if (!quiet) std::printf(" %s", dec(value));
      break;
    case FORM_UDATA:
      value = dwarf_decode_leb128(data, &count, false, end);
      data += count;
      if (!quiet) std::printf(" %s", dec(value));
      break;
    case FORM_STRP:
      fixed(context.offset_size);
      if (!quiet) {
        // Looked up only when printing, so a quiet pass gives no warnings about string offsets.
        std::string_view text = dwarf_fetch_indirect_string(value);
        std::printf(" (indirect string, offset: 0x%s): %.*s", hex(value), static_cast<int>(text.size()), text.data());
      }
      break;
    case FORM_REF_ADDR:
      // DWARF 2 gives this reference the size of an address; from version 3 on it has the size of
      // an offset.
      if (context.version == 2)
        fixed(context.address_size);
      else if (context.version == 3 || context.version == 4)
        fixed(context.offset_size);
      else
        error("Internal error: DWARF version is not 2, 3 or 4.\n");
      if (!quiet) std::printf(" <0x%s>", hex(value));
      break;
    case FORM_REF1:
    case FORM_REF2:
    case FORM_REF4:
      fixed(form == FORM_REF1 ? 1 : form == FORM_REF2 ? 2 : 4);
      // The unit offset is added for display only and the value stays relative to the unit.
      // print_import adds it itself, so changing the value here would count it twice.
      if (!quiet) std::printf(" <0x%s>", hex(context.unit_offset + value));
      break;
    case FORM_REF8: {
      halves();
      // The halves are joined before adding so that a carry reaches the upper one: 0xfffffff0 +
      // 0x20 is 0x100000010, which is split again into 1 and 0x10.
      std::uint64_t sum = ((high << 32) | low) + context.unit_offset;
      if (!quiet) std::printf(" 0x%s", dwarf_vma64_to_text(sum >> 32, sum & 0xffffffffu, buffer));
      break;
    }
    case FORM_REF_UDATA:
      value = dwarf_decode_leb128(data, &count, false, end);
      data += count;
      if (!quiet) std::printf(" <0x%s>", hex(context.unit_offset + value));
      break;
    case FORM_SEC_OFFSET:
      fixed(context.offset_size);
      if (!quiet) std::printf(" 0x%s", hex(value));
      break;
    case FORM_FLAG_PRESENT:
      // The form alone says that the flag is set; it takes no bytes, so the position does not
      // move.
      value = 1;
      if (!quiet) std::printf(" %s", dec(1));
      break;
    case FORM_REF_SIG8:
      halves();
      if (!quiet) std::printf(" signature: 0x%s", dwarf_vma64_to_text(high, low, buffer));
      break;
    case FORM_ADDR_INDEX:
      value = dwarf_decode_leb128(data, &count, false, end);
      data += count;
      if (!quiet) {
        std::string_view text = address_index_text(value, context.address_size);
        std::printf(" (addr_index: 0x%s): %.*s", hex(value), static_cast<int>(text.size()), text.data());
      }
      break;
    case FORM_STR_INDEX:
      value = dwarf_decode_leb128(data, &count, false, end);
      data += count;
      if (!quiet) {
        std::string_view text = indexed_string_text(value, context);
        std::printf(" (indexed string: 0x%s): %.*s", hex(value), static_cast<int>(text.size()), text.data());
      }
      break;
    case FORM_REF_ALT:
      // The offset belongs to a separate file, so it is shown as it is and not followed.
      fixed(context.offset_size);
      if (!quiet) std::printf(" <alt 0x%s>", hex(value));
      break;
    case FORM_STRP_ALT:
      fixed(context.offset_size);
      if (!quiet) std::printf(" (alt indirect string, offset: 0x%s)", hex(value));
      break;
    default: warn("Unrecognized form: %lu\n", static_cast<unsigned long>(form)); break;
  }
  // Values are collected only while the unit table has no units, which keeps a later display pass
  // from adding the same lists again. A caller that passes no unit gets no recording.
  if ((quiet || dwarf_flag_loc || dwarf_flag_ranges) && dwarf_unit_count == 0 && context.unit != nullptr)
    record_value(attribute, form, value, context);
  if (quiet || attribute == 0) return data;
  std::printf("\t");
  print_meaning(attribute, form, value, block, block_length, value_at, end, context);
  return data;
}

// The result is a view into the loaded section or a fixed text, so the caller frees nothing. It
// has a length and may lack a terminating zero, so print it with a precision.
std::string_view dwarf_fetch_indirect_string(std::uint64_t offset) {
  const dwarf_section_record &strings = row(DWARF_ROW_STR);
  if (strings.contents == nullptr) return "<no .debug_str section>";
  // An offset below the section address wraps to a huge number and fails the size test that
  // follows.
  offset -= strings.address;
  if (offset >= strings.size) {
    warn("DW_FORM_strp offset too big: %s\n", hex(offset));
    return "<offset is too big>";
  }
  return section_string(strings, offset);
}

int dwarf_show_str(dwarf_section_record *section, void *) {
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", dwarf_row_name(section));
    return 0;
  }
  std::printf("Contents of the %s section:\n\n", dwarf_row_name(section));
  for (std::uint64_t at = 0; at < section->size; at += 16) {
    std::uint64_t line = std::min<std::uint64_t>(16, section->size - at);
    std::printf("  0x%8.8lx ", static_cast<unsigned long>(section->address + at));
    for (std::uint64_t j = 0; j < 16; j++) {
      // A short last line is padded so that its text column lines up. With 20 bytes the second
      // line has 4 values and 12 blanks of two characters.
      if (j < line)
        std::printf("%2.2x", section->contents[at + j]);
      else
        std::printf("  ");
      // Comes after each fourth column, padded ones included, which keeps short lines aligned with
      // full ones.
      if ((j & 3) == 3) std::printf(" ");
    }
    for (std::uint64_t j = 0; j < line; j++) {
      unsigned char c = section->contents[at + j];
      std::printf("%c", c >= 0x20 && c < 0x80 ? c : '.');
    }
    std::printf("\n");
  }
  std::printf("\n");
  return 1;
}

int dwarf_show_str_offsets(dwarf_section_record *section, void *) {
  if (section->size != 0) return 1;
  std::printf("\nThe %s section is empty.\n", dwarf_row_name(section));
  return 0;
}

int dwarf_compare_units_by_addr_base(const dwarf_unit_info *a, const dwarf_unit_info *b) {
  return dwarf_compare_offsets(a->address_base, b->address_base);
}

// The tables are split by the address bases of the units: one runs from its base to the next
// higher base, or to the section end. The unit table is therefore needed first, and without it the
// section cannot be divided.
int dwarf_show_addr(dwarf_section_record *section, void *file) {
  const char *name = dwarf_row_name(section);
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", name);
    return 0;
  }
  if (dwarf_load_unit_table(file) == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n", name);
    return 0;
  }
  std::printf("Contents of the %s section:\n\n", name);
  std::vector<const dwarf_unit_info *> units;
  // A base of 0xffffffff leaves the unit out, as it has no table to show. The list holds pointers
  // into the unit table, not copies.
  for (std::uint32_t i = 0; i < dwarf_unit_count; i++)
    if (dwarf_unit_table[i].address_base != 0xffffffff) units.push_back(&dwarf_unit_table[i]);
  // Sorting makes the next element the end of the current table. Units with equal bases keep their
  // order, and all but the last of them show a heading without rows.
  std::stable_sort(units.begin(), units.end(), [](const dwarf_unit_info *a, const dwarf_unit_info *b) {
    return dwarf_compare_units_by_addr_base(a, b) < 0;
  });
  for (std::size_t u = 0; u < units.size(); u++) {
    const dwarf_unit_info &unit = *units[u];
    // With bases 8 and 40, a section of 64 bytes and 8-byte addresses, the first unit shows (40 -
    // 8) / 8 = 4 rows and the second (64 - 40) / 8 = 3.
    std::uint64_t limit = u + 1 < units.size() ? units[u + 1]->address_base : section->size;
    // A next base beyond the section must not carry the reads past its end.
    limit = std::min(limit, section->size);
    std::printf("  For compilation unit at offset 0x%s:\n", hex(unit.unit_offset));
    std::printf("\tIndex\tAddress\n");
    if (!dwarf_size_readable(unit.address_size)) {
      dwarf_warn_address_size(unit.address_size, name);
      // A bad address size affects this unit alone, so the others are still shown.
      continue;
    }
    int index = 0;
    // Testing the position first keeps limit - at from wrapping when a base lies past the limit; a
    // partial address at the end is not shown.
    for (std::uint64_t at = unit.address_base; at < limit && unit.address_size <= limit - at;
         at += unit.address_size, index++) {
      std::printf("\t%d:\t", index);
      dwarf_print_vma(dwarf_read_bounded(section->contents + at, unit.address_size, section->contents + section->size),
                      unit.address_size);
      std::printf("\n");
    }
  }
  std::printf("\n");
  return 1;
}
