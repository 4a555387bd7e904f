// DWARF compilation units: headers, abbreviation tables, attribute values,
// range lists and the scan of a unit's DIEs into function and variable
// records, with the two questions a unit answers for the lookup.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "zob/debug/dwarf_internal.h"

namespace {

enum : uint32_t {
  DW_TAG_entry_point = 0x03,
  DW_TAG_compile_unit = 0x11,
  DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e,
  DW_TAG_variable = 0x34,
};

enum : uint32_t {
  DW_AT_location = 0x02,
  DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10,
  DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12,
  DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31,
  DW_AT_decl_file = 0x3a,
  DW_AT_decl_line = 0x3b,
  DW_AT_external = 0x3f,
  DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55,
  DW_AT_call_file = 0x58,
  DW_AT_call_line = 0x59,
  DW_AT_linkage_name = 0x6e,
  DW_AT_MIPS_linkage_name = 0x2007,
};

enum : uint32_t {
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
  DW_FORM_sec_offset = 0x17,
  DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19,
  DW_FORM_ref_sig8 = 0x20,
  // The two alt forms are GNU extensions whose offsets point into the alternate debug file.
  DW_FORM_alt_ref = 0x1f20,
  DW_FORM_alt_strp = 0x1f21,
};

constexpr uint8_t DW_OP_addr = 0x03;
constexpr uint32_t abbrev_growth = 4;
constexpr uint32_t initial_stack = 32;
// Specifications that lead to specifications: a chain this long is a loop.
constexpr int max_specification_depth = 64;

// Returns false so that a bool function can report and fail in one statement; functions that
// return pointers call it and then return null themselves.
bool bad_value(const char *format, uint64_t value) {
  _zob_error_handler(format, value);
  zob_set_error(zob_err_bad_value);
  return false;
}

zob_dwarf_abbrev *lookup_abbrev(zob_dwarf_abbrev **table, uint64_t number) {
  for (zob_dwarf_abbrev *a = table[number % ZOB_DWARF_ABBREV_BUCKETS]; a != nullptr; a = a->next)
    if (a->number == number) return a;
  return nullptr;
}

// Frees just the attribute arrays, which come from the heap; the table and its entries were
// allocated from the file and are left alone. Clearing attrs lets a second pass over the same
// table do nothing.
void free_abbrevs(zob_dwarf_abbrev **table) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < ZOB_DWARF_ABBREV_BUCKETS; i++)
    for (zob_dwarf_abbrev *a = table[i]; a != nullptr; a = a->next) {
      free(a->attrs);
      a->attrs = nullptr;
    }
}

bool add_abbrev_attr(zob_dwarf_abbrev *abbrev, uint32_t attribute, uint32_t form) {
  // A count that is a multiple of 4 means the array is full or not yet made: the first attribute
  // makes room for 4, the fifth for 8.
  if (abbrev->attr_count % abbrev_growth == 0) {
    auto *grown = static_cast<zob_dwarf_abbrev_attr *>(zob_resize_heap_array(
        abbrev->attrs, abbrev->attr_count + abbrev_growth, sizeof(zob_dwarf_abbrev_attr)));
    if (grown == nullptr) return false;
    abbrev->attrs = grown;
  }
  abbrev->attrs[abbrev->attr_count++] = {attribute, form};
  return true;
}

zob_dwarf_abbrev **read_abbrevs(zob_dwarf_lookup_state *state, uint64_t offset) {
  zob *z = state->debug_file;
  if (!_zob_dwarf_read_whole_section(z, &state->names[ZOB_DWARF_ABBREV], state->symbols, offset,
                                     &state->abbrev_buffer, &state->abbrev_size))
    return nullptr;
  auto **table = static_cast<zob_dwarf_abbrev **>(
      zob_alloc_zeroed_array(z, ZOB_DWARF_ABBREV_BUCKETS, sizeof(zob_dwarf_abbrev *)));
  if (table == nullptr) return nullptr;
  zob_dwarf_cursor c{state->abbrev_buffer + offset, state->abbrev_buffer + state->abbrev_size, z,
                     true};
  uint64_t number = _zob_dwarf_uleb(c);
  while (c.ok && number != 0) {
    auto *abbrev = static_cast<zob_dwarf_abbrev *>(zob_alloc_zeroed(z, sizeof(zob_dwarf_abbrev)));
    if (abbrev == nullptr) break;
    abbrev->number = static_cast<uint32_t>(number);
    abbrev->tag = static_cast<uint32_t>(_zob_dwarf_uleb(c));
    abbrev->has_children = static_cast<uint32_t>(_zob_dwarf_read_n(c, 1));
    bool grown = true;
    // Both halves of the closing zero pair are read before the test, so that the cursor lands on
    // the next entry's number.
    for (;;) {
      uint32_t attribute = static_cast<uint32_t>(_zob_dwarf_uleb(c));
      uint32_t form = static_cast<uint32_t>(_zob_dwarf_uleb(c));
      if (!c.ok || attribute == 0) break;
      if (!(grown = add_abbrev_attr(abbrev, attribute, form))) break;
    }
    // Linked in before the failure check below, so that free_abbrevs also reaches the attributes
    // of a half-read entry.
    uint32_t bucket = abbrev->number % ZOB_DWARF_ABBREV_BUCKETS;
    abbrev->next = table[bucket];
    table[bucket] = abbrev;
    if (!grown) {
      free_abbrevs(table);
      return nullptr;
    }
    // An entry that ends exactly at the end of the section closes the table without a 0.
    if (!c.ok || c.p >= c.end) break;
    number = _zob_dwarf_uleb(c);
    // A table not ended by 0 ends at its first repeated number.
    if (lookup_abbrev(table, number) != nullptr) break;
  }
  // A table cut short keeps the entries read before the cut.
  return table;
}

// Passes no symbols, since state->symbols goes with the debug file and these reads are of the
// alternate file.
bool read_file_whole(zob *z, const zob_dwarf_section_names *pair, uint64_t offset,
                     uint8_t **buffer, uint64_t *size) {
  return _zob_dwarf_read_whole_section(z, pair, nullptr, offset, buffer, size);
}

// Opens the alternate debug file on first need.
bool open_alt_file(zob_dwarf_unit *unit, zob_dwarf_lookup_state *state) {
  if (state->alt_file != nullptr) return true;
  char *name = zob_follow_alt_debug_link(unit->file, zob_global_debug_directory);
  if (name == nullptr) return false;
  zob *alt = zob_open_read(name, nullptr);
  // Nothing is stored in the state until the file has opened and been recognized as an object. A
  // failed attempt releases the file and the name, and a later call tries again.
  if (alt == nullptr || !zob_recognize(alt, zob_format_object)) {
    if (alt != nullptr) zob_close(alt);
    free(name);
    return false;
  }
  state->alt_file = alt;
  state->alt_file_name = name;
  return true;
}

const char *string_at(const uint8_t *buffer, uint64_t size, uint64_t offset) {
  // An empty string counts as no string, as in _zob_dwarf_text, so callers test for null alone.
  if (buffer == nullptr || offset >= size || buffer[offset] == 0) return nullptr;
  return reinterpret_cast<const char *>(buffer + offset);
}

const char *read_strp(zob_dwarf_unit *unit, uint64_t offset) {
  zob_dwarf_lookup_state *state = unit->state;
  if (!_zob_dwarf_read_whole_section(state->debug_file, &state->names[ZOB_DWARF_STR],
                                     state->symbols, offset, &state->str_buffer,
                                     &state->str_size))
    return nullptr;
  return string_at(state->str_buffer, state->str_size, offset);
}

const char *read_alt_strp(zob_dwarf_unit *unit, uint64_t offset) {
  zob_dwarf_lookup_state *state = unit->state;
  if (!open_alt_file(unit, state) ||
      !read_file_whole(state->alt_file, &state->names[ZOB_DWARF_ALT_STR], offset,
                       &state->alt_strings, &state->alt_strings_size))
    return nullptr;
  return string_at(state->alt_strings, state->alt_strings_size, offset);
}

bool is_block_form(uint32_t form) {
  return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 ||
         form == DW_FORM_block || form == DW_FORM_exprloc;
}

// Reads one value; the position after it, or null.
const uint8_t *read_attribute_value(zob_dwarf_attribute *attr, uint32_t form,
                                    zob_dwarf_unit *unit, const uint8_t *p, const uint8_t *end) {
  // An indirect form keeps its real form as a number in the data, ahead of the value, and that may
  // be indirect again. attr->form records the final one, which the later checks of the form rely
  // on.
  zob_dwarf_cursor c{p, end, unit->file, true};
  while (form == DW_FORM_indirect && c.ok) form = static_cast<uint32_t>(_zob_dwarf_uleb(c));
  attr->form = form;
  attr->val.u = 0;
  uint64_t block_size = 0;
  switch (form) {
    case DW_FORM_addr:
      // _zob_dwarf_read_address takes a bare pointer, so the room is checked here and not by the
      // cursor.
      if (static_cast<uint64_t>(c.end - c.p) < unit->addr_size) return nullptr;
      attr->val.u = _zob_dwarf_read_address(unit, c.p);
      c.p += unit->addr_size;
      break;
    case DW_FORM_ref_addr:
      // DWARF 2 gave this form the size of an address, later versions that of an offset. With
      // 8-byte addresses and 4-byte offsets it takes 8 bytes in a version 2 unit and 4 in a
      // version 3 unit; the wrong size would misplace what follows.
      if (unit->version == 2) {
        if (static_cast<uint64_t>(c.end - c.p) < unit->addr_size) return nullptr;
        attr->val.u = _zob_dwarf_read_address(unit, c.p);
        c.p += unit->addr_size;
      } else {
        attr->val.u = _zob_dwarf_read_n(c, unit->offset_size);
      }
      break;
    case DW_FORM_block2:
      block_size = _zob_dwarf_read_n(c, 2);
      break;
    case DW_FORM_block4:
      block_size = _zob_dwarf_read_n(c, 4);
      break;
    case DW_FORM_block:
    case DW_FORM_exprloc:
      block_size = _zob_dwarf_uleb(c);
      break;
    case DW_FORM_block1:
      block_size = _zob_dwarf_read_n(c, 1);
      break;
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
      attr->val.u = _zob_dwarf_read_n(c, 1);
      break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      attr->val.u = _zob_dwarf_read_n(c, 2);
      break;
    case DW_FORM_data4:
    case DW_FORM_ref4:
      attr->val.u = _zob_dwarf_read_n(c, 4);
      break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      attr->val.u = _zob_dwarf_read_n(c, 8);
      break;
    case DW_FORM_string:
      attr->val.str = _zob_dwarf_text(c);
      break;
    case DW_FORM_sdata:
      attr->val.s = _zob_dwarf_sleb(c);
      break;
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
      attr->val.u = _zob_dwarf_uleb(c);
      break;
    case DW_FORM_strp: {
      uint64_t offset = _zob_dwarf_read_n(c, unit->offset_size);
      // A string that cannot be found leaves a null name but not a failed read, so the rest of the
      // DIE is still decoded.
      if (c.ok) attr->val.str = read_strp(unit, offset);
      break;
    }
    case DW_FORM_alt_strp: {
      uint64_t offset = _zob_dwarf_read_n(c, unit->offset_size);
      if (c.ok) attr->val.str = read_alt_strp(unit, offset);
      break;
    }
    case DW_FORM_sec_offset:
    case DW_FORM_alt_ref:
      attr->val.u = _zob_dwarf_read_n(c, unit->offset_size);
      break;
    case DW_FORM_flag_present:
      attr->val.u = 1;
      break;
    default:
      if (c.ok) bad_value("Dwarf Error: Invalid or unhandled FORM value: %#x.", form);
      return nullptr;
  }
  if (!c.ok) return nullptr;
  if (is_block_form(form)) {
    // Compared with the bytes left before advancing, so a huge size cannot carry the pointer past
    // the end.
    if (block_size > static_cast<uint64_t>(c.end - c.p)) return nullptr;
    auto *block = static_cast<zob_dwarf_block *>(zob_alloc(unit->file, sizeof(zob_dwarf_block)));
    if (block == nullptr) return nullptr;
    block->size = static_cast<uint32_t>(block_size);
    block->data = c.p;
    c.p += block_size;
    attr->val.blk = block;
  }
  return c.p;
}

const uint8_t *read_attribute(zob_dwarf_attribute *attr, const zob_dwarf_abbrev_attr &spec,
                              zob_dwarf_unit *unit, const uint8_t *p, const uint8_t *end) {
  attr->name = spec.attribute;
  return read_attribute_value(attr, spec.form, unit, p, end);
}

// The range lists that one reading of a unit's DIEs has decoded, each once
// however many DIEs name it.  What they decode and copy together is held
// to the entries the range section can hold, as lists that do not overlap
// need no more.
struct range_lists {
  std::unordered_map<uint64_t, zob_dwarf_range *> decoded;  // by offset; null: no ranges
  uint64_t budget = 0;
  bool budget_set = false;

  // Fails once the budget is spent, so that lists which overlap or are copied many times end in a
  // bad-value error instead of using up memory.
  bool charge() {
    if (budget == 0) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    budget--;
    return true;
  }
};

// The ranges of the list at the offset, in list order; touching neighbours
// are joined.
bool decode_rangelist(zob_dwarf_unit *unit, range_lists &lists, uint64_t offset,
                      zob_dwarf_range **head) {
  zob_dwarf_lookup_state *state = unit->state;
  if (!_zob_dwarf_read_whole_section(state->debug_file, &state->names[ZOB_DWARF_RANGES],
                                     state->symbols, offset, &state->ranges_buffer,
                                     &state->ranges_size))
    return false;
  uint32_t size = unit->addr_size;
  if (!lists.budget_set) {
    // One entry is two addresses: a section of 160 bytes with 8-byte addresses allows 10 entries.
    lists.budget = state->ranges_size / (2 * uint64_t{size});
    lists.budget_set = true;
  }
  auto known = lists.decoded.find(offset);
  if (known != lists.decoded.end()) {
    *head = known->second;
    return true;
  }
  // Shifting a 64-bit value by 64 is undefined, so size 8 is a case of its own; size 4 gives
  // 0xffffffff.
  uint64_t all_ones = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
  uint64_t base = unit->base_address;
  const uint8_t *p = state->ranges_buffer + offset;
  const uint8_t *end = state->ranges_buffer + state->ranges_size;
  zob_dwarf_range *first = nullptr, *last = nullptr;
  for (;;) {
    // Terminators and base entries are charged as well. A list that reaches the end of the section
    // without a zero pair fails.
    if (static_cast<uint64_t>(end - p) < 2 * uint64_t{size} || !lists.charge()) return false;
    uint64_t low = _zob_dwarf_read_address(unit, p);
    uint64_t high = _zob_dwarf_read_address(unit, p + size);
    p += 2 * size;
    // Tested on the raw values, since after the base is added a zero pair could no longer be told
    // apart.
    if (low == 0 && high == 0) break;
    // A base entry sets the base for the entries after it: with 4-byte addresses, 0xffffffff and
    // 0x1000 followed by 0x10 and 0x20 give the range [0x1010, 0x1020).
    if (low == all_ones && high != all_ones) {
      base = high;
      continue;
    }
    low += base;
    high += base;
    if (low == high) continue;
    // Joins the previous range on either side: [10, 20) then [20, 30) becomes [10, 30), and so
    // does [20, 30) then [10, 20).
    if (last != nullptr && low == last->high) {
      last->high = high;
    } else if (last != nullptr && high == last->low) {
      last->low = low;
    } else {
      auto *r = static_cast<zob_dwarf_range *>(zob_alloc(unit->file, sizeof(zob_dwarf_range)));
      if (r == nullptr) return false;
      *r = {nullptr, low, high};
      (last != nullptr ? last->next : first) = r;
      last = r;
    }
  }
  // Reached only when the whole list has been decoded, so no partial list is remembered. The map
  // reports lack of memory by throwing, which is turned into an error code and a false result.
  try {
    lists.decoded.emplace(offset, first);
  } catch (const std::bad_alloc &) {
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  *head = first;
  return true;
}

// Gives a record the ranges of a list.  A record without ranges takes the
// decoded chain itself behind a copy of its first range; one that has some
// already gets a copy of each.
bool read_rangelist(zob_dwarf_unit *unit, range_lists &lists, zob_dwarf_range *list,
                    const zob_dwarf_range **shared, uint64_t offset) {
  zob_dwarf_range *head = nullptr;
  if (!decode_rangelist(unit, lists, offset, &head)) return false;
  if (head == nullptr) return true;
  if (list->high == 0 && list->next == nullptr) {
    *list = *head;
    // Marks where the common chain starts, so that _zob_dwarf_add_range does not alter ranges that
    // other records use. Units pass null, as their lists are decoded for a single DIE.
    if (shared != nullptr) *shared = head->next;
    return true;
  }
  zob_dwarf_range *at = list;
  for (const zob_dwarf_range *r = head; r != nullptr; r = r->next) {
    auto *copy = static_cast<zob_dwarf_range *>(zob_alloc(unit->file, sizeof(zob_dwarf_range)));
    if (!lists.charge() || copy == nullptr) return false;
    *copy = {at->next, r->low, r->high};
    // The insertion point moves along with the copies, so they keep list order behind the first
    // range.
    at->next = copy;
    at = copy;
  }
  return true;
}

// Calls abstract_name_at, which calls back for a specification; depth counts the links of that
// chain and bounds the recursion.
const char *find_abstract_instance_name(zob_dwarf_unit *unit, const zob_dwarf_attribute *attr,
                                        int depth);

// The forms that put text in val.str; a name attribute in another form is ignored.
bool is_text_form(uint32_t form) {
  return form == DW_FORM_string || form == DW_FORM_strp || form == DW_FORM_alt_strp;
}

// Name attributes of the DIE at the position, read with the unit's table.
const char *abstract_name_at(zob_dwarf_unit *unit, const uint8_t *p, const uint8_t *end,
                             int depth) {
  zob_dwarf_cursor c{p, end, unit->file, true};
  uint64_t number = _zob_dwarf_uleb(c);
  if (!c.ok || number == 0) return nullptr;
  zob_dwarf_abbrev *abbrev = lookup_abbrev(unit->abbrevs, number);
  if (abbrev == nullptr) {
    bad_value("Dwarf Error: Could not find abbrev number %u.", number);
    return nullptr;
  }
  const char *name = nullptr;
  bool linkage_named = false;
  p = c.p;
  for (uint32_t i = 0; i < abbrev->attr_count; i++) {
    zob_dwarf_attribute attr;
    p = read_attribute(&attr, abbrev->attrs[i], unit, p, end);
    // An attribute that cannot be read ends the search but keeps the name found so far.
    if (p == nullptr) break;
    switch (attr.name) {
      case DW_AT_name:
        // A plain name fills a gap and does not replace a name found earlier in the DIE.
        if (name == nullptr && is_text_form(attr.form)) name = attr.val.str;
        break;
      case DW_AT_specification:
        // The declaration's plain name (a lambda's "operator()") says less
        // than a linkage name read here.
        if (!linkage_named) name = find_abstract_instance_name(unit, &attr, depth + 1);
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (is_text_form(attr.form)) {
          // Overrides what came before, and the flag keeps a later specification from replacing
          // it.
          name = attr.val.str;
          linkage_named = true;
        }
        break;
      default:
        break;
    }
  }
  return name;
}

// The form decides what the value counts from: the section's start for ref_addr, the alternate
// file's information for alt_ref and the unit's own start for the rest. In a unit that starts at
// 0x100, a ref4 of 0x2d names the DIE at 0x12d, and so does a ref_addr of 0x12d.
const char *find_abstract_instance_name(zob_dwarf_unit *unit, const zob_dwarf_attribute *attr,
                                        int depth) {
  if (depth > max_specification_depth) return nullptr;
  zob_dwarf_lookup_state *state = unit->state;
  uint64_t value = attr->val.u;
  if (attr->form == DW_FORM_ref_addr) {
    // A reference to offset 0 cannot name a DIE; refuse it rather than stop.
    uint64_t room = static_cast<uint64_t>(state->info_end - unit->section_start);
    if (value == 0 || value >= room) return nullptr;
    return abstract_name_at(unit, unit->section_start + value, state->info_end, depth);
  }
  if (attr->form == DW_FORM_alt_ref) {
    if (!open_alt_file(unit, state) ||
        !read_file_whole(state->alt_file, &state->names[ZOB_DWARF_ALT_INFO], value,
                         &state->alt_info, &state->alt_info_size) ||
        value >= state->alt_info_size) {
      bad_value("Dwarf Error: Unable to read alt ref %u.", value);
      return nullptr;
    }
    return abstract_name_at(unit, state->alt_info + value, state->alt_info + state->alt_info_size,
                            depth);
  }
  if (value >= static_cast<uint64_t>(unit->end - unit->unit_start)) return nullptr;
  return abstract_name_at(unit, unit->unit_start + value, unit->end, depth);
}

char *decl_file_name(zob_dwarf_unit *unit, uint64_t number) {
  if (unit->lines == nullptr) return nullptr;
  return _zob_dwarf_file_name(unit->lines, static_cast<uint32_t>(number));
}

// The slot owns its heap text. Freeing the old value first means that a repeated attribute leaks
// nothing, and a null text empties the slot.
void set_text(char **slot, char *text) {
  free(*slot);
  *slot = text;
}

// Gathered over a whole DIE, because high_pc can come before the low_pc it is relative to.
struct pc_values {
  uint64_t low = 0;
  uint64_t high = 0;
  bool high_relative = false;
  bool linkage_named = false;  // a function's name is its linkage name
};

bool apply_function_attr(zob_dwarf_unit *unit, range_lists &lists, zob_dwarf_function *f,
                         const zob_dwarf_attribute &a, pc_values &pc) {
  switch (a.name) {
    case DW_AT_call_file:
      set_text(&f->call_file, decl_file_name(unit, a.val.u));
      break;
    case DW_AT_call_line:
      f->call_line = static_cast<uint32_t>(a.val.u);
      break;
    case DW_AT_abstract_origin:
    case DW_AT_specification:
      // Depth 0 starts a new chain. A linkage name already read from this DIE takes precedence
      // over the name referred to.
      if (!pc.linkage_named) f->name = find_abstract_instance_name(unit, &a, 0);
      break;
    case DW_AT_name:
      if (f->name == nullptr && is_text_form(a.form)) f->name = a.val.str;
      break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
      if (is_text_form(a.form)) {
        f->name = a.val.str;
        pc.linkage_named = true;
      }
      break;
    case DW_AT_low_pc:
      pc.low = a.val.u;
      break;
    case DW_AT_high_pc:
      pc.high = a.val.u;
      // Any form but an address makes high_pc a length: low_pc 0x1000 with a data value of 0x20
      // ends at 0x1020, worked out after the last attribute.
      pc.high_relative = a.form != DW_FORM_addr;
      break;
    case DW_AT_ranges:
      return read_rangelist(unit, lists, &f->ranges, &f->shared_ranges, a.val.u);
    case DW_AT_decl_file:
      set_text(&f->file, decl_file_name(unit, a.val.u));
      break;
    case DW_AT_decl_line:
      f->line = static_cast<uint32_t>(a.val.u);
      break;
    default:
      break;
  }
  return true;
}

void apply_variable_attr(zob_dwarf_unit *unit, zob_dwarf_variable *v,
                         const zob_dwarf_attribute &a) {
  switch (a.name) {
    case DW_AT_name:
      if (is_text_form(a.form)) v->name = a.val.str;
      break;
    case DW_AT_decl_file:
      set_text(&v->file, decl_file_name(unit, a.val.u));
      break;
    case DW_AT_decl_line:
      v->line = static_cast<uint32_t>(a.val.u);
      break;
    case DW_AT_external:
      // The scan presumes that a variable is on the stack; being external or having a fixed
      // address shows otherwise.
      if (a.val.u != 0) v->stack = false;
      break;
    case DW_AT_location:
      if (is_block_form(a.form) && a.val.blk->size != 0 && a.val.blk->data[0] == DW_OP_addr) {
        v->stack = false;
        // The address is taken just when the block is the opcode and one address, 9 bytes with
        // 8-byte addresses. A longer expression clears stack but leaves addr as it was.
        if (a.val.blk->size == uint32_t{unit->addr_size} + 1)
          v->addr = _zob_dwarf_read_address(unit, a.val.blk->data + 1);
      }
      break;
    default:
      break;
  }
}

// The DIE records of one scan: a stack of enclosing functions by level.
struct scan_stack {
  // entries[level] is the function last met at that level, or null if the last DIE there was
  // something else.
  zob_dwarf_function **entries = nullptr;
  uint32_t size = 0;
  ~scan_stack() { free(entries); }
  bool reserve(uint32_t level) {
    if (level < size) return true;
    uint32_t grown = size == 0 ? initial_stack : size * 2;
    while (grown <= level) grown *= 2;
    auto *p = static_cast<zob_dwarf_function **>(
        zob_resize_heap_array(entries, grown, sizeof(zob_dwarf_function *)));
    if (p == nullptr) return false;
    entries = p;
    size = grown;
    return true;
  }
};

bool scan_unit_for_symbols(zob_dwarf_unit *unit) {
  scan_stack stack;
  range_lists lists;
  // Level 1 holds the children of the unit's DIE. A DIE with children raises the level and a null
  // entry lowers it, so level 0 means that the unit's tree is closed, even if bytes remain.
  uint32_t level = 1;
  if (!stack.reserve(level)) return false;
  stack.entries[1] = nullptr;
  const uint8_t *p = unit->first_child;
  while (level > 0 && p < unit->end) {
    zob_dwarf_cursor c{p, unit->end, unit->file, true};
    uint64_t number = _zob_dwarf_uleb(c);
    if (!c.ok) return bad_value("Dwarf Error: Could not find abbrev number %u.", number);
    p = c.p;
    if (number == 0) {
      level--;
      continue;
    }
    zob_dwarf_abbrev *abbrev = lookup_abbrev(unit->abbrevs, number);
    if (abbrev == nullptr) return bad_value("Dwarf Error: Could not find abbrev number %u.", number);

    zob_dwarf_function *func = nullptr;
    zob_dwarf_variable *var = nullptr;
    if (abbrev->tag == DW_TAG_subprogram || abbrev->tag == DW_TAG_entry_point ||
        abbrev->tag == DW_TAG_inlined_subroutine) {
      func = static_cast<zob_dwarf_function *>(
          zob_alloc_zeroed(unit->file, sizeof(zob_dwarf_function)));
      if (func == nullptr) return false;
      if (unit->hashed) _zob_assert_fail("zob/dwarf2", 2291);
      func->tag = abbrev->tag;
      func->next = unit->functions;
      // Pushed at the front, so the list runs from the last DIE to the first.
      unit->functions = func;
      zob_dwarf_function *enclosing = nullptr;
      // Null entries are passed over on the way out: for an inlined call at level 3, in a block at
      // level 2 of a function at level 1, the function is found. At level 1 the loop does not run
      // and enclosing stays null.
      for (uint32_t i = level - 1; i >= 1 && enclosing == nullptr; i--)
        enclosing = stack.entries[i];
      if (enclosing != nullptr) func->depth = enclosing->depth + 1;
      if (abbrev->tag == DW_TAG_inlined_subroutine) func->caller = enclosing;
      stack.entries[level] = func;
    } else if (abbrev->tag == DW_TAG_variable) {
      var = static_cast<zob_dwarf_variable *>(
          zob_alloc_zeroed(unit->file, sizeof(zob_dwarf_variable)));
      if (var == nullptr) return false;
      if (unit->hashed) _zob_assert_fail("zob/dwarf2", 2315);
      var->tag = abbrev->tag;
      var->stack = true;
      var->next = unit->variables;
      unit->variables = var;
      stack.entries[level] = nullptr;
    } else {
      // Clears a function left by an earlier sibling, which would otherwise be taken as enclosing
      // this DIE's children.
      stack.entries[level] = nullptr;
    }

    pc_values pc;
    // Attributes are decoded for DIEs without a record too, as that is how the start of the next
    // DIE is found.
    for (uint32_t i = 0; i < abbrev->attr_count; i++) {
      zob_dwarf_attribute attr;
      p = read_attribute(&attr, abbrev->attrs[i], unit, p, unit->end);
      if (p == nullptr) return false;
      if (func != nullptr && !apply_function_attr(unit, lists, func, attr, pc)) return false;
      if (var != nullptr) apply_variable_attr(unit, var, attr);
    }
    if (func != nullptr) {
      // Done after the loop, when both values are known whatever order they came in.
      if (pc.high_relative) pc.high += pc.low;
      if (pc.high != 0 && !_zob_dwarf_add_range(unit->file, &func->ranges, pc.low, pc.high,
                                                func->shared_ranges))
        return false;
    }
    if (abbrev->has_children != 0) {
      level++;
      if (!stack.reserve(level)) return false;
      // The slot may still hold a function from an earlier subtree at this level.
      stack.entries[level] = nullptr;
    }
  }
  return true;
}

bool range_contains(const zob_dwarf_range *r, uint64_t address) {
  return r->low <= address && address < r->high;
}

// A ".:/" in a compilation directory starts the directory proper.
const char *trim_comp_dir(const char *dir) {
  if (dir == nullptr) return nullptr;
  const char *colon = strchr(dir, ':');
  // The test against dir keeps colon[-1] inside the string. For example, "host.:/src" becomes
  // "/src", while "c:/src" stays whole.
  if (colon != nullptr && colon != dir && colon[-1] == '.' && colon[1] == '/') return colon + 1;
  return dir;
}

// Reads the unit's own DIE, the one ahead of its children, into the unit. The unit's file, end,
// state, version and sizes must be set beforehand, since decoding the values depends on them.
bool read_unit_die(zob_dwarf_unit *unit, const zob_dwarf_abbrev *abbrev, const uint8_t *p) {
  pc_values pc;
  range_lists lists;
  for (uint32_t i = 0; i < abbrev->attr_count; i++) {
    zob_dwarf_attribute attr;
    p = read_attribute(&attr, abbrev->attrs[i], unit, p, unit->end);
    if (p == nullptr) return false;
    switch (attr.name) {
      case DW_AT_stmt_list:
        // Kept as a flag of its own, as 0 is a valid line offset; _zob_dwarf_unit_prepare refuses
        // units without it.
        unit->stmt = 1;
        unit->line_offset = attr.val.u;
        break;
      case DW_AT_name:
        if (is_text_form(attr.form)) unit->name = attr.val.str;
        break;
      case DW_AT_low_pc:
        pc.low = attr.val.u;
        if (abbrev->tag == DW_TAG_compile_unit) unit->base_address = pc.low;
        break;
      case DW_AT_high_pc:
        pc.high = attr.val.u;
        pc.high_relative = attr.form != DW_FORM_addr;
        break;
      case DW_AT_ranges:
        if (!read_rangelist(unit, lists, &unit->ranges, nullptr, attr.val.u)) return false;
        break;
      case DW_AT_comp_dir:
        if (is_text_form(attr.form)) unit->comp_dir = trim_comp_dir(attr.val.str);
        break;
      default:
        break;
    }
  }
  if (pc.high_relative) pc.high += pc.low;
  if (pc.high != 0 && !_zob_dwarf_add_range(unit->file, &unit->ranges, pc.low, pc.high))
    return false;
  // The children begin right after the last attribute, which is where scan_unit_for_symbols
  // starts.
  unit->first_child = p;
  return true;
}

}  // namespace

uint64_t _zob_dwarf_read_n(zob_dwarf_cursor &c, uint32_t size) {
  // A failed cursor stays failed and gives 0 from then on, so a caller may make several reads and
  // test ok once at the end, as _zob_dwarf_parse_unit does for the header.
  if (!c.ok || c.p > c.end || static_cast<uint64_t>(c.end - c.p) < size) {
    c.ok = false;
    return 0;
  }
  const zob_target *t = c.z->target;
  uint64_t value;
  switch (size) {
    case 1:
      value = *c.p;
      break;
    case 2:
      value = t->data_get16(c.p);
      break;
    case 4:
      value = t->data_get32(c.p);
      break;
    case 8:
      value = t->data_get64(c.p);
      break;
    default:
      c.ok = false;
      return 0;
  }
  c.p += size;
  return value;
}

uint64_t _zob_dwarf_uleb(zob_dwarf_cursor &c) {
  if (!c.ok || c.p >= c.end) {
    c.ok = false;
    return 0;
  }
  uint32_t length = 0;
  uint64_t value = zob_safe_read_uleb128(c.z, c.p, &length, c.end);
  // A last byte with its top bit set promises another, so the number was cut off by the end of the
  // data. The bytes e5 8e 26 are complete, as 26 has that bit clear, and give 624485.
  if (length == 0 || (c.p[length - 1] & 0x80) != 0) {
    c.ok = false;
    return 0;
  }
  c.p += length;
  return value;
}

int64_t _zob_dwarf_sleb(zob_dwarf_cursor &c) {
  if (!c.ok || c.p >= c.end) {
    c.ok = false;
    return 0;
  }
  uint32_t length = 0;
  int64_t value = zob_safe_read_sleb128(c.z, c.p, &length, c.end);
  // The same test for a cut-off number as in _zob_dwarf_uleb; the single byte 7f is complete and
  // gives -1.
  if (length == 0 || (c.p[length - 1] & 0x80) != 0) {
    c.ok = false;
    return 0;
  }
  c.p += length;
  return value;
}

const char *_zob_dwarf_text(zob_dwarf_cursor &c) {
  if (!c.ok || c.p >= c.end) {
    c.ok = false;
    return nullptr;
  }
  // The terminator must lie inside the data, or later use of the text would run past it.
  const void *nul = memchr(c.p, 0, static_cast<size_t>(c.end - c.p));
  if (nul == nullptr) {
    c.ok = false;
    return nullptr;
  }
  const char *text = reinterpret_cast<const char *>(c.p);
  c.p = static_cast<const uint8_t *>(nul) + 1;
  // The cursor has moved past the terminator by now, so an empty string reads as null but is still
  // consumed.
  return *text != '\0' ? text : nullptr;
}

// Reads addr_size bytes without checking for room, which is left to the caller.
// _zob_dwarf_parse_unit lets through just 2, 4 and 8, so its units do not reach the default case.
uint64_t _zob_dwarf_read_address(zob_dwarf_unit *unit, const uint8_t *p) {
  const zob_target *t = unit->file->target;
  switch (unit->addr_size) {
    case 8:
      return t->data_get64(p);
    case 4:
      return t->data_get32(p);
    case 2:
      return t->data_get16(p);
    default:
      _zob_internal_abort("zob/dwarf2", 772, "read_address");
  }
}

bool _zob_dwarf_add_range(zob *z, zob_dwarf_range *list, uint64_t low, uint64_t high,
                          const zob_dwarf_range *shared) {
  if (low == high) return true;
  // The first range lives in the record itself, where a high of 0 marks it as unused.
  if (list->high == 0) {
    list->low = low;
    list->high = high;
    return true;
  }
  // Widens a touching range, so [10, 20) and [20, 25) become [10, 25). The walk stops at the
  // shared chain, because changing a range there would change it for other functions.
  for (zob_dwarf_range *r = list; r != nullptr && r != shared; r = r->next) {
    if (low == r->high) {
      r->high = high;
      return true;
    }
    if (high == r->low) {
      r->low = low;
      return true;
    }
  }
  auto *r = static_cast<zob_dwarf_range *>(zob_alloc(z, sizeof(zob_dwarf_range)));
  if (r == nullptr) return false;
  r->low = low;
  r->high = high;
  // Goes in right behind the first range and so ahead of the shared chain, which stays linked and
  // unchanged. The ranges are therefore in no address order.
  r->next = list->next;
  list->next = r;
  return true;
}

zob_dwarf_unit *_zob_dwarf_parse_unit(zob_dwarf_lookup_state *state, uint64_t length,
                                      const uint8_t *unit_start, const uint8_t *after_length,
                                      uint32_t offset_size) {
  zob *z = state->debug_file;
  // A unit running past the information ends with it.
  uint64_t room = static_cast<uint64_t>(state->info_end - after_length);
  // The length is compared with the room left before it is added, so a huge length cannot move end
  // out of the section.
  const uint8_t *end = length > room ? state->info_end : after_length + length;
  zob_dwarf_cursor c{after_length, end, z, true};
  // In versions 2 to 4 the fields after the length are the version, the abbreviation offset and
  // the address size, in that order.
  uint32_t version = static_cast<uint32_t>(_zob_dwarf_read_n(c, 2));
  if (offset_size != 4 && offset_size != 8) _zob_assert_fail("zob/dwarf2", 2513);
  uint64_t abbrev_offset = _zob_dwarf_read_n(c, offset_size);
  uint32_t addr_size = static_cast<uint32_t>(_zob_dwarf_read_n(c, 1));
  // A header cut short by the end of the information has nothing to report.
  if (!c.ok) {
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  if (version < 2 || version > 4) {
    bad_value("Dwarf Error: found dwarf version '%u', this reader only handles version 2, 3 and "
              "4 information.", version);
    return nullptr;
  }
  if (addr_size > 8) {
    _zob_error_handler("Dwarf Error: found address size '%u', this reader can not handle sizes "
                       "greater than '%u'.", addr_size, 8u);
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    bad_value("Dwarf Error: found address size '%u', this reader can only handle address sizes "
              "'2', '4' and '8'.", addr_size);
    return nullptr;
  }
  // From here on a failure must release the attribute arrays, as no unit is handed out through
  // which _zob_dwarf_unit_free could do so.
  zob_dwarf_abbrev **abbrevs = read_abbrevs(state, abbrev_offset);
  if (abbrevs == nullptr) return nullptr;
  uint64_t number = _zob_dwarf_uleb(c);
  // A failed read gives 0 as well and ends up here.
  if (number == 0) {
    bad_value("Dwarf Error: Bad abbrev number: %u.", number);
    free_abbrevs(abbrevs);
    return nullptr;
  }
  zob_dwarf_abbrev *abbrev = lookup_abbrev(abbrevs, number);
  if (abbrev == nullptr) {
    bad_value("Dwarf Error: Could not find abbrev number %u.", number);
    free_abbrevs(abbrevs);
    return nullptr;
  }
  auto *unit = static_cast<zob_dwarf_unit *>(zob_alloc_zeroed(z, sizeof(zob_dwarf_unit)));
  if (unit == nullptr) {
    free_abbrevs(abbrevs);
    return nullptr;
  }
  unit->file = z;
  unit->version = version;
  unit->addr_size = static_cast<uint8_t>(addr_size);
  unit->offset_size = static_cast<uint8_t>(offset_size);
  unit->abbrevs = abbrevs;
  unit->end = end;
  unit->state = state;
  unit->unit_start = unit_start;
  unit->section_start = state->current_section_start;
  if (!read_unit_die(unit, abbrev, c.p)) {
    free_abbrevs(abbrevs);
    return nullptr;
  }
  return unit;
}

bool _zob_dwarf_unit_prepare(zob_dwarf_unit *unit, zob_dwarf_lookup_state *state) {
  // The decoding is done on first use and its outcome remembered. The error is tested first,
  // because a failed scan leaves lines set and would otherwise look like success.
  if (unit->error != 0) return false;
  if (unit->lines != nullptr) return true;
  if (unit->stmt == 0) {
    unit->error = 1;
    return false;
  }
  // Lines come first, because the scan turns file numbers into names through unit->lines. The
  // functions are indexed last, when their list and ranges are complete.
  unit->lines = _zob_dwarf_decode_lines(unit, state);
  if (unit->lines == nullptr || (unit->first_child < unit->end && !scan_unit_for_symbols(unit)) ||
      !_zob_dwarf_index_functions(unit)) {
    unit->error = 1;
    return false;
  }
  return true;
}

bool _zob_dwarf_unit_covers(const zob_dwarf_unit *unit, uint64_t address) {
  for (const zob_dwarf_range *r = &unit->ranges; r != nullptr; r = r->next)
    if (range_contains(r, address)) return true;
  return false;
}

bool _zob_dwarf_better_function(const zob_dwarf_function *best, const zob_dwarf_range *range) {
  // A strictly narrower range wins, so on a tie the earlier candidate stays. The current best is
  // measured by the first range of its record.
  return best == nullptr || range->high - range->low < best->ranges.high - best->ranges.low;
}

bool _zob_dwarf_unit_nearest_line(zob_dwarf_unit *unit, uint64_t address, const char **file_name,
                                  const char **function_name, uint32_t *line,
                                  uint32_t *discriminator, zob_dwarf_lookup_state *state) {
  if (!_zob_dwarf_unit_prepare(unit, state)) return false;
  zob_dwarf_function *best = _zob_dwarf_function_at(unit, address);
  if (best != nullptr) {
    *function_name = best->name;
    if (best->tag == DW_TAG_inlined_subroutine) state->inliner_chain = best;
  }
  bool found_line =
      _zob_dwarf_lookup_address_in_lines(unit->lines, address, file_name, line, discriminator);
  // Either half is enough: a function without a line, or a line without a function, still counts
  // as found.
  return best != nullptr || found_line;
}

bool _zob_dwarf_unit_symbol_line(zob_dwarf_unit *unit, zob_symbol *symbol, uint64_t address,
                                 const char **file_name, uint32_t *line,
                                 zob_dwarf_lookup_state *state) {
  if (!_zob_dwarf_unit_prepare(unit, state) || symbol->name == nullptr) return false;
  if ((symbol->flags & SYM_FUNCTION) != 0) {
    zob_dwarf_function *best = nullptr;
    for (zob_dwarf_function *f = unit->functions; f != nullptr; f = f->next) {
      if (f->name == nullptr || strcmp(f->name, symbol->name) != 0) continue;
      // The first match ties a record to the symbol's section. Afterwards a symbol of the same
      // name in another section passes it by, which matters where sections share addresses, as in
      // an object file not yet linked.
      if (f->section != nullptr && f->section != symbol->section) continue;
      for (const zob_dwarf_range *r = &f->ranges; r != nullptr; r = r->next)
        if (range_contains(r, address) && _zob_dwarf_better_function(best, r)) best = f;
    }
    if (best == nullptr) return false;
    best->section = symbol->section;
    *file_name = best->file;
    *line = best->line;
    return true;
  }
  for (zob_dwarf_variable *v = unit->variables; v != nullptr; v = v->next) {
    // A variable has no range, so its address must match exactly; stack variables and those
    // without a file are passed over.
    if (v->stack || v->file == nullptr || v->name == nullptr || strcmp(v->name, symbol->name) != 0 ||
        v->addr != address || (v->section != nullptr && v->section != symbol->section))
      continue;
    v->section = symbol->section;
    *file_name = v->file;
    *line = v->line;
    return true;
  }
  return false;
}

void _zob_dwarf_unit_free(zob_dwarf_unit *unit) {
  free_abbrevs(unit->abbrevs);
  _zob_dwarf_line_table_free(unit->lines);
  // The records came from the file's allocator and are left alone; their file texts are heap
  // memory and are freed through set_text.
  for (zob_dwarf_function *f = unit->functions; f != nullptr; f = f->next) {
    set_text(&f->file, nullptr);
    set_text(&f->call_file, nullptr);
  }
  for (zob_dwarf_variable *v = unit->variables; v != nullptr; v = v->next) set_text(&v->file, nullptr);
}
