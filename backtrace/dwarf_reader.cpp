// Reading DWARF 2 to 4: the unit address map at once; per unit, on first
// lookup, its line table and its functions with their inlined calls.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backtrace/dwarf_internal.h"

namespace {

// Past this depth read_functions reports an error and fails, while report_inlined just stops
// descending, so malformed nesting cannot recurse without end.
constexpr int max_entry_depth = 64;    // nesting of entries, and of inlined calls
// Ends chains of references that lead back to each other: depths 0 to 16 are followed, the next
// one is reported.
constexpr int max_reference_depth = 16;  // abstract-origin and specification chains

// The form decides how many bytes a value takes, so an entry's values must be read in the order of
// these specs, wanted or not.
struct dwarf_attribute_spec {
  uint64_t name;
  uint64_t form;
};

struct dwarf_abbrev {
  uint64_t code;
  uint64_t tag;
  bool children;
  std::size_t count;
  // Points into one array shared by the whole table. While read_abbreviations runs, it holds an
  // index into that array instead of a pointer.
  dwarf_attribute_spec *attributes;
};

// Sorted by code, which the binary search in find_abbrev relies on.
struct dwarf_abbrevs {
  dwarf_abbrev *entries;
  std::size_t count;
};

// A row holds from its own address up to the address of the next row in the sorted table.
struct line_entry {
  uint64_t address;
  const char *file;
  int line;
};

struct dwarf_function {
  // Not null for any function stored in a range table, since read_function_entry leaves nameless
  // ones out.
  const char *name;
  const char *caller_file;
  int caller_line;
  // Functions nested in this one, ordered by sort_ranges; each can hold a list of its own.
  wendel_range *inlined;
  std::size_t inlined_count;
};

// A unit's tables, published whole once read.
struct unit_tables {
  // Set when the line table could not be read. If only the functions could not be read it stays
  // false, and the rows remain usable.
  bool failed;
  line_entry *lines;
  // Includes the closing row at UINT64_MAX.
  std::size_t line_count;
  wendel_range *functions;
  std::size_t function_count;
};

// Filled by build_unit_address_map; after that only absolute_name and tables change, both during
// lookups.
struct dwarf_unit {
  const unsigned char *header;  // start of the unit, for unit references
  const unsigned char *entries;  // first entry after the header
  std::size_t total;             // header and entries
  dwarf_unit_shape shape;
  const char *file_name;
  const char *comp_dir;
  const char *absolute_name;
  uint64_t line_offset;
  // As the unit gives it, without the module's base; 0 when absent. It is the starting base for
  // the unit's range lists.
  uint64_t low_pc;
  dwarf_abbrevs abbrevs;
  // Null until the first lookup in the unit. In a threaded state it is loaded with acquire and set
  // by compare-and-swap, so the tables must be complete before they are stored here.
  unit_tables *tables;
};

// One node per successful wendel_dwarf_add, chained from state->fileline_data.
struct wendel_dwarf_data {
  wendel_dwarf_data *next;
  // Added to addresses as rows and ranges are stored, so the finished tables compare directly with
  // a pc.
  uintptr_t base;
  wendel_range *units;
  std::size_t unit_count;
  wendel_sections sections;
  bool big_endian;
};

// The returned pointer holds only until the same vector grows again, since growing may move its
// storage.
template <typename T>
T *grow(wendel_state *state, wendel_vector *vector, wendel_error_callback error, void *data) {
  return static_cast<T *>(wendel_vector_grow(state, sizeof(T), error, data, vector));
}

// Checks that count bytes remain without consuming them. The first shortfall is reported and sets
// the lasting reported flag; later ones are silent. Readers can therefore go on returning zeros
// while the caller tests the flag at a convenient point.
bool take(dwarf_buffer *b, std::size_t count) {
  if (b->left < count) {
    if (!b->reported) {
      b->reported = true;
      report_dwarf_error(b, "DWARF underflow");
    }
    return false;
  }
  return true;
}

// Assembles the value from its most significant byte down in either byte order. Little-endian
// bytes 34 12 are visited at index 1, then 0, and give 0x1234. On a shortfall it returns 0 and
// does not move.
uint64_t read_fixed(dwarf_buffer *b, int width) {
  if (!take(b, static_cast<std::size_t>(width))) return 0;
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    int at = b->big_endian ? i : width - 1 - i;
    value = (value << 8) | b->pos[at];
  }
  b->pos += width;
  b->left -= static_cast<std::size_t>(width);
  return value;
}

// Takes the count as 64 bits, so a length from the data is compared with what is left before any
// narrowing. A count that is too large uses up the cursor, which ends loops that run while bytes
// are left.
void skip(dwarf_buffer *b, uint64_t count) {
  if (count > b->left) {
    // One byte more than remains is a request that must fail, so take does the reporting.
    take(b, b->left + 1);
    b->pos += b->left;
    b->left = 0;
    return;
  }
  b->pos += count;
  b->left -= count;
}

uint64_t read_offset(dwarf_buffer *b, bool is64) { return read_fixed(b, is64 ? 8 : 4); }

// A unit or line-program length: 0xFFFFFFFF announces 8 bytes and 64-bit
// offsets.
uint64_t read_initial_length(dwarf_buffer *b, bool *is64) {
  // The marker is not itself a length: 0x40 is returned as it stands, while 0xFFFFFFFF leads to a
  // second read of 8 bytes.
  uint64_t length = dwarf_read_u32(b);
  *is64 = length == 0xFFFFFFFF;
  return *is64 ? dwarf_read_u64(b) : length;
}

// The size comes from the unit header and may be any byte value. A width other than these four is
// reported, consumes nothing and yields 0.
uint64_t read_address(dwarf_buffer *b, int size) {
  if (size == 1 || size == 2 || size == 4 || size == 8) return read_fixed(b, size);
  report_dwarf_error(b, "unrecognized address size");
  return 0;
}

// Returns a pointer into the section, not a copy, so the text lasts only as long as the section
// data. Without a terminator in the remaining bytes it uses up the cursor, reports the shortfall
// and returns null.
const char *read_string(dwarf_buffer *b) {
  // An empty cursor can have a null position, which must not be passed to memchr.
  const void *end = b->left != 0 ? std::memchr(b->pos, '\0', b->left) : nullptr;
  if (end == nullptr) {
    take(b, b->left + 1);
    b->pos += b->left;
    b->left = 0;
    return nullptr;
  }
  const char *text = reinterpret_cast<const char *>(b->pos);
  // The extra 1 steps over the terminator: "abc" moves the cursor by 4 bytes.
  skip(b, static_cast<const unsigned char *>(end) - b->pos + 1);
  return text;
}

char *join_path(wendel_state *state, const char *directory, const char *name, wendel_error_callback error,
                void *data) {
  std::size_t dl = std::strlen(directory), nl = std::strlen(name);
  // Two extra bytes hold the slash and the terminator: "/src" and "a.c" need 4 + 3 + 2 = 9. The
  // second memcpy brings the terminator along by copying nl + 1 bytes.
  auto text = static_cast<char *>(wendel_alloc(state, dl + nl + 2, error, data));
  if (text == nullptr) return nullptr;
  std::memcpy(text, directory, dl);
  text[dl] = '/';
  std::memcpy(text + dl + 1, name, nl + 1);
  return text;
}

bool read_abbreviations(wendel_state *state, const wendel_sections &sections, uint64_t offset, bool big_endian,
                        wendel_error_callback error, void *data, dwarf_abbrevs *out) {
  *out = {};
  // Kept at the start of the section, so an offset out of range is reported at position 0; the
  // reading is done on a copy.
  dwarf_buffer whole = dwarf_cursor(".debug_abbrev", sections.data[DEBUG_ABBREV], sections.size[DEBUG_ABBREV],
                                    big_endian, error, data);
  if (offset >= sections.size[DEBUG_ABBREV]) {
    report_dwarf_error(&whole, "abbrev offset out of range");
    return false;
  }
  dwarf_buffer b = whole;
  skip(&b, offset);
  wendel_vector entries{}, specs{};
  for (;;) {
    uint64_t code = dwarf_read_uleb(&b);
    if (code == 0 || b.reported) break;
    // This pointer stays valid through the inner loop because only the specs vector grows there.
    dwarf_abbrev *abbrev = grow<dwarf_abbrev>(state, &entries, error, data);
    if (abbrev == nullptr) return false;
    abbrev->code = code;
    abbrev->tag = dwarf_read_uleb(&b);
    abbrev->children = dwarf_read_byte(&b) != 0;
    abbrev->count = 0;
    // The specs vector can move as it grows, so an entry remembers the index of its first spec
    // rather than its address. If the first entry has three attributes, the second one records 3.
    std::size_t first = specs.size / sizeof(dwarf_attribute_spec);
    for (;;) {
      uint64_t name = dwarf_read_uleb(&b), form = dwarf_read_uleb(&b);
      // Only a pair of zeros ends the list; a zero in just one of the two does not.
      if ((name == 0 && form == 0) || b.reported) break;
      dwarf_attribute_spec *spec = grow<dwarf_attribute_spec>(state, &specs, error, data);
      if (spec == nullptr) return false;
      *spec = {name, form};
      ++abbrev->count;
    }
    // Attribute lists are fixed up once the attribute vector stops moving.
    abbrev->attributes = reinterpret_cast<dwarf_attribute_spec *>(first);
  }
  // Nothing has been stored in out yet, so a truncated table leaves it empty.
  if (b.reported) return false;
  auto all_specs = static_cast<dwarf_attribute_spec *>(specs.base);
  out->entries = static_cast<dwarf_abbrev *>(entries.base);
  out->count = entries.size / sizeof(dwarf_abbrev);
  // Turns each index into a pointer now that the array is final. An entry without attributes may
  // point one past the end, but its count of 0 keeps that from being read.
  for (std::size_t i = 0; i < out->count; ++i) {
    out->entries[i].attributes = all_specs + reinterpret_cast<std::size_t>(out->entries[i].attributes);
  }
  std::stable_sort(out->entries, out->entries + out->count,
                   [](const dwarf_abbrev &a, const dwarf_abbrev &c) { return a.code < c.code; });
  return true;
}

// Codes often run 1, 2, 3 and so on, so the entry at code - 1 is tried before searching. With
// codes 1, 2 and 5, code 5 fails the bounds test and is found by the search. Code 0 wraps to the
// largest number and fails that test too. The cursor serves only to place the error message.
const dwarf_abbrev *find_abbrev(const dwarf_abbrevs &abbrevs, uint64_t code, dwarf_buffer *b) {
  if (code - 1 < abbrevs.count && abbrevs.entries[code - 1].code == code) return &abbrevs.entries[code - 1];
  const dwarf_abbrev *end = abbrevs.entries + abbrevs.count;
  const dwarf_abbrev *at =
      std::lower_bound(static_cast<const dwarf_abbrev *>(abbrevs.entries), end, code, [](const dwarf_abbrev &a, uint64_t c) { return a.code < c; });
  if (at != end && at->code == code) return at;
  report_dwarf_error(b, "invalid abbreviation code");
  return nullptr;
}

// Reads a range list at an offset of .debug_ranges, adding each range.
bool read_range_list(wendel_state *state, const wendel_dwarf_data *dd, const dwarf_unit_shape &shape,
                     uint64_t offset, uint64_t base, void *target, wendel_vector *ranges, const char *fault,
                     wendel_error_callback error, void *data) {
  dwarf_buffer b = dwarf_cursor(".debug_ranges", dd->sections.data[DEBUG_RANGES], dd->sections.size[DEBUG_RANGES],
                                dd->big_endian, error, data);
  // Tested before the skip so that the caller's own message is reported rather than a plain
  // underflow.
  if (offset >= dd->sections.size[DEBUG_RANGES]) {
    report_dwarf_error(&b, fault);
    return false;
  }
  skip(&b, offset);
  // Shifting a 64-bit value by 64 is undefined, so 8-byte addresses take the constant. For 4-byte
  // addresses this gives 0xFFFFFFFF.
  uint64_t all_ones = shape.address_size >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * shape.address_size)) - 1;
  while (!b.reported) {
    // Declarators are evaluated in order, so low is read before high, as they lie in the section.
    uint64_t low = read_address(&b, shape.address_size), high = read_address(&b, shape.address_size);
    if (b.reported || (low == 0 && high == 0)) break;
    // The highest address marks a new base instead of a range. With base 0x1000 and a module base
    // of 0, the pair 0x10, 0x20 becomes 0x1010 to 0x1020; after a marker carrying 0x4000 the same
    // pair becomes 0x4010 to 0x4020.
    if (low == all_ones) {
      base = high;
      continue;
    }
    if (!add_wendel_range(state, ranges, low + base + dd->base, high + base + dd->base, target, error, data)) {
      return false;
    }
  }
  return !b.reported;
}

// What the first entry of a unit says about it. The flags are separate from the values because 0
// is a valid address or offset.
struct entry_facts {
  const char *name;
  bool has_line_offset;
  uint64_t line_offset;
  // With high_is_offset, high is a length to be added to low; the form of the value decides which
  // it is.
  bool has_low, has_high, high_is_offset, has_ranges;
  uint64_t low, high, ranges;
  const char *comp_dir;
};

// At equal starts the wider range goes first, so the backward walk in containing meets the
// narrower one first. With 10 to 50 and 10 to 20, pc 15 finds the second range and pc 30 falls
// through to the first.
bool sort_ranges(wendel_range *ranges, std::size_t count) {
  std::stable_sort(ranges, ranges + count, [](const wendel_range &a, const wendel_range &b) {
    if (a.low != b.low) return a.low < b.low;
    return a.high > b.high;
  });
  return true;
}

// The name of the entry at a unit offset: its linkage name, else its name,
// else the name its own specification gives.
const char *referenced_name(const wendel_dwarf_data *dd, dwarf_unit *unit, uint64_t offset, int depth,
                            dwarf_buffer *at) {
  if (depth > max_reference_depth) {
    report_dwarf_error(at, "abstract origin or specification chain too deep");
    return nullptr;
  }
  // Offsets count from the start of the unit header, so a valid one lies past the header and
  // before the end of the unit.
  std::size_t header_length = static_cast<std::size_t>(unit->entries - unit->header);
  if (offset < header_length || offset >= unit->total) {
    report_dwarf_error(at, "abstract origin or specification out of range");
    return nullptr;
  }
  // Reading on a copy leaves the caller in the middle of its own entry. The start of the section
  // is kept, so reported positions still count from there.
  dwarf_buffer b = *at;
  b.pos = unit->header + offset;
  b.left = unit->total - offset;
  // A shortfall in the referenced entry marks only this copy; the caller's reading is not stopped
  // by it.
  b.reported = false;
  uint64_t code = dwarf_read_uleb(&b);
  if (code == 0) {
    report_dwarf_error(&b, "invalid abstract origin or specification");
    return nullptr;
  }
  const dwarf_abbrev *abbrev = find_abbrev(unit->abbrevs, code, &b);
  if (abbrev == nullptr) return nullptr;
  const char *name = nullptr;
  for (std::size_t i = 0; i < abbrev->count; ++i) {
    dwarf_value value{};
    // Every value is read, even one of no interest, because that is the only way to reach the
    // next.
    if (!read_dwarf_attribute(abbrev->attributes[i].form, &b, unit->shape, dd->sections.data[DEBUG_STR],
                              dd->sections.size[DEBUG_STR], &value)) {
      return nullptr;
    }
    uint64_t attribute = abbrev->attributes[i].name;
    // A linkage name ends the search at once, while a plain name is only kept, in case a linkage
    // name follows.
    if ((attribute == 0x6e || attribute == 0x2007) && value.kind == VALUE_STRING) return value.text;
    if (attribute == 0x03 && value.kind == VALUE_STRING) name = value.text;
    // Followed only while no name is known. A plain name later in the same entry still replaces
    // what the reference gave.
    if (attribute == 0x47 && name == nullptr && value.kind == VALUE_UNIT_REFERENCE) {
      const char *found = referenced_name(dd, unit, value.number, depth + 1, &b);
      if (found != nullptr) name = found;
    }
  }
  return name;
}

struct line_header {
  int version;
  uint8_t min_length, max_ops, opcode_base, line_range;
  int8_t line_base;
  // Points into the section; element 0 belongs to opcode 1.
  const unsigned char *opcode_lengths;
  // Directories and files are both numbered from 1 in the data, so an index is reduced by 1 before
  // use here.
  const char **directories;
  std::size_t directory_count;
  const char **files;
  std::size_t file_count;
};

// Directory 0 stands for the compilation directory and 1 for the first listed one. With comp_dir
// "/src", directory 0 and "a.c" give "/src/a.c". Absolute names, and names with directory 0 and no
// comp_dir, are returned without a copy. Null means a bad index or no memory.
const char *file_path(wendel_state *state, const dwarf_unit *unit, const line_header &h, const char *name,
                      uint64_t directory, dwarf_buffer *b, const char *fault, wendel_error_callback error,
                      void *data) {
  if (name[0] == '/' || (directory == 0 && unit->comp_dir == nullptr)) return name;
  const char *base = nullptr;
  if (directory == 0) base = unit->comp_dir;
  else if (directory - 1 < h.directory_count) base = h.directories[directory - 1];
  if (base == nullptr) {
    report_dwarf_error(b, fault);
    return nullptr;
  }
  return join_path(state, base, name, error, data);
}

// Parses the header with one cursor and runs the line program with a second, keeping address, file
// and line as registers and appending rows as the program asks. The rows are sorted at the end,
// and the out parameters are written only on success.
bool read_line_table(wendel_state *state, const wendel_dwarf_data *dd, dwarf_unit *unit, wendel_error_callback error,
                     void *data, line_entry **lines_out, std::size_t *count_out, const char ***files_out,
                     std::size_t *file_count_out) {
  dwarf_buffer b = dwarf_cursor(".debug_line", dd->sections.data[DEBUG_LINE], dd->sections.size[DEBUG_LINE],
                                dd->big_endian, error, data);
  if (unit->line_offset >= dd->sections.size[DEBUG_LINE]) {
    report_dwarf_error(&b, "unit line offset out of range");
    return false;
  }
  skip(&b, unit->line_offset);
  bool is64 = false;
  uint64_t length = read_initial_length(&b, &is64);
  if (b.reported || length > b.left) {
    report_dwarf_error(&b, "line number program length out of range");
    return false;
  }
  // From here the cursor ends where this unit's program ends, so a damaged header cannot read on
  // into the next unit's.
  b.left = length;
  line_header h{};
  h.version = dwarf_read_u16(&b);
  if (h.version < 2 || h.version > 4) {
    report_dwarf_error(&b, "unsupported line number version");
    return false;
  }
  uint64_t header_length = read_offset(&b, is64);
  if (header_length > b.left) {
    report_dwarf_error(&b, "line number header out of range");
    return false;
  }
  // The program starts where header_length puts it, not where the file list happens to end, so
  // extra header content is passed over.
  dwarf_buffer program = b;
  skip(&program, header_length);
  h.min_length = dwarf_read_byte(&b);
  // The field is read only from version 4 on; consuming a byte for it in versions 2 and 3 would
  // shift every field after it.
  h.max_ops = h.version >= 4 ? dwarf_read_byte(&b) : 1;
  // It is a divisor in advance, so 0 is taken as 1.
  if (h.max_ops == 0) h.max_ops = 1;
  // The value is not used, but its byte has to be consumed.
  dwarf_read_byte(&b);
  h.line_base = static_cast<int8_t>(dwarf_read_byte(&b));
  h.line_range = dwarf_read_byte(&b);
  h.opcode_base = dwarf_read_byte(&b);
  // line_range divides the special opcodes, and opcode_base - 1 is used as a length just below, so
  // neither may be 0.
  if (h.line_range == 0 || h.opcode_base == 0) {
    report_dwarf_error(&b, "invalid line number program header");
    return false;
  }
  // There is one length for each opcode from 1 to opcode_base - 1. If they run past the end, the
  // reported test after the file list fails the table before any of them is used.
  h.opcode_lengths = b.pos;
  skip(&b, h.opcode_base - 1u);
  wendel_vector directories{}, files{};
  for (;;) {
    const char *directory = read_string(&b);
    if (directory == nullptr || directory[0] == '\0') break;
    const char **slot = grow<const char *>(state, &directories, error, data);
    if (slot == nullptr) return false;
    *slot = directory;
  }
  h.directories = static_cast<const char **>(directories.base);
  h.directory_count = directories.size / sizeof(const char *);
  for (;;) {
    const char *name = read_string(&b);
    if (name == nullptr || name[0] == '\0') break;
    uint64_t directory = dwarf_read_uleb(&b);
    // Two more numbers follow the directory of each file. They are not needed, but the next name
    // starts after them.
    dwarf_read_uleb(&b);
    dwarf_read_uleb(&b);
    const char *path = file_path(state, unit, h, name, directory, &b,
                                 "invalid directory index in line number program header", error, data);
    if (path == nullptr) return false;
    const char **slot = grow<const char *>(state, &files, error, data);
    if (slot == nullptr) return false;
    *slot = path;
  }
  if (b.reported) return false;
  h.files = static_cast<const char **>(files.base);
  h.file_count = files.size / sizeof(const char *);

  wendel_vector rows{};
  // Each sequence starts with the first file of the header, or an empty name when the header lists
  // none.
  const char *first_file = h.file_count > 0 ? h.files[0] : "";
  uint64_t address = 0, op_index = 0;
  const char *file = first_file;
  int64_t line = 1;
  // An instruction can hold several operations. With min_length 4, max_ops 3 and op_index 2,
  // advancing by 5 makes 7: the address grows by 4 * 2 = 8 and op_index becomes 1. With max_ops 1,
  // op_index stays 0 and the address grows by min_length per operation.
  auto advance = [&](uint64_t operations) {
    address += h.min_length * ((op_index + operations) / h.max_ops);
    op_index = (op_index + operations) % h.max_ops;
  };
  // Returns false only when memory runs out; leaving out a repeated row counts as success.
  auto add_row = [&]() {
    std::size_t count = rows.size / sizeof(line_entry);
    line_entry *last = count > 0 ? static_cast<line_entry *>(rows.base) + count - 1 : nullptr;
    uint64_t at = address + dd->base;
    // Files are compared by pointer, so the same text held in two strings still makes a new row.
    if (last != nullptr && last->address == at && last->file == file && last->line == line) return true;
    line_entry *row = grow<line_entry>(state, &rows, error, data);
    if (row == nullptr) return false;
    *row = {at, file, static_cast<int>(line)};
    return true;
  };
  while (program.left > 0 && !program.reported) {
    uint8_t opcode = dwarf_read_byte(&program);
    // Tested before the switch, because a small opcode_base turns even low opcode numbers into
    // special ones.
    if (opcode >= h.opcode_base) {
      // One byte carries both an address step and a line step. With opcode_base 13, line_base -5
      // and line_range 14, opcode 100 gives 87: 87 / 14 = 6 operations, and the line changes by -5
      // + 3 = -2.
      unsigned adjusted = opcode - h.opcode_base;
      advance(adjusted / h.line_range);
      line += h.line_base + static_cast<int>(adjusted % h.line_range);
      if (!add_row()) return false;
      continue;
    }
    switch (opcode) {
      case 0: {
        uint64_t length = dwarf_read_uleb(&program);
        // A length of 0 skips nothing and the loop goes on; one past the end makes skip report and
        // empty the program, which ends the loop.
        if (length == 0 || length > program.left) {
          skip(&program, length);
          break;
        }
        // The extended opcode gets a cursor limited to its own length, and the program moves past
        // it first. An unknown or partly read one therefore leaves the next opcode in the right
        // place.
        dwarf_buffer extended = program;
        extended.left = length;
        skip(&program, length);
        switch (dwarf_read_byte(&extended)) {
          case 1:
            // Puts the registers back to their starting values for the next sequence, without
            // adding a row.
            address = 0, op_index = 0, file = first_file, line = 1;
            break;
          case 2: address = read_address(&extended, unit->shape.address_size); op_index = 0; break;
          case 3: {
            const char *name = read_string(&extended);
            if (name == nullptr) break;
            uint64_t directory = dwarf_read_uleb(&extended);
            const char *path = file_path(state, unit, h, name, directory, &extended,
                                         "invalid directory index in line number program", error, data);
            if (path == nullptr) return false;
            const char **slot = grow<const char *>(state, &files, error, data);
            if (slot == nullptr) return false;
            *slot = path;
            // Growing may have moved the array, so the header's pointer is refreshed. Rows already
            // made hold the path itself, not a slot, and stay valid.
            h.files = static_cast<const char **>(files.base);
            h.file_count = files.size / sizeof(const char *);
            break;
          }
          default: break;
        }
        // The limited cursor is a copy, so its shortfall has to be carried back to stop the loop
        // and fail the table.
        if (extended.reported) program.reported = true;
        break;
      }
      case 1: if (!add_row()) return false; break;
      case 2: advance(dwarf_read_uleb(&program)); break;
      case 3: line += dwarf_read_sleb(&program); break;
      case 4: {
        uint64_t index = dwarf_read_uleb(&program);
        // File numbers start at 1; 0 selects an empty name rather than an error.
        if (index == 0) {
          file = "";
        } else if (index - 1 < h.file_count) {
          file = h.files[index - 1];
        } else {
          report_dwarf_error(&program, "invalid file number in line number program");
          return false;
        }
        break;
      }
      case 5: dwarf_read_uleb(&program); break;
      // Moves the address as special opcode 255 would, but adds no row. With opcode_base 13 and
      // line_range 14 that is 242 / 14 = 17 operations.
      case 8: advance((255u - h.opcode_base) / h.line_range); break;
      // The operand is added as it is, without scaling by min_length.
      case 9: address += dwarf_read_u16(&program); op_index = 0; break;
      case 12: dwarf_read_uleb(&program); break;
      case 6: case 7: case 10: case 11: break;
      default:
        // An opcode not handled above is passed over with the operand count from the header. Its
        // number is between 1 and opcode_base - 1 here, so the index stays inside the lengths.
        for (unsigned i = 0; i < h.opcode_lengths[opcode - 1] && !program.reported; ++i) dwarf_read_uleb(&program);
        break;
    }
  }
  // A program that yields no rows counts as a failure, so the caller marks the unit failed.
  if (program.reported || rows.size == 0) return false;
  // The closing row gives the last real row an end in the sorted table.
  line_entry *end = grow<line_entry>(state, &rows, error, data);
  if (end == nullptr) return false;
  *end = {UINT64_MAX, nullptr, 0};
  auto entries = static_cast<line_entry *>(rows.base);
  std::size_t count = rows.size / sizeof(line_entry);
  // Rows at one address must keep their program order, because the lookup takes the last of them.
  std::stable_sort(entries, entries + count,
                   [](const line_entry &a, const line_entry &c) { return a.address < c.address; });
  *lines_out = entries;
  *count_out = count;
  *files_out = h.files;
  *file_count_out = h.file_count;
  return true;
}

// Entries with these tags get a dwarf_function and collect the functions nested in them.
bool is_function_tag(uint64_t tag) { return tag == 0x2e || tag == 0x03 || tag == 0x1d; }

// Declared ahead because read_functions and read_function_entry call each other, going one depth
// further for each level of children.
bool read_functions(wendel_state *state, const wendel_dwarf_data *dd, dwarf_unit *unit, const line_header *,
                    const char **files, std::size_t file_count, dwarf_buffer *b, wendel_vector *table,
                    uint64_t *base, int depth, wendel_error_callback error, void *data);

// Expects the cursor just past the entry's code, and reads the attributes, then the children, then
// adds the function's ranges to table. That table is the unit's own for an outer function and the
// inlined list of the enclosing function for a nested one.
bool read_function_entry(wendel_state *state, const wendel_dwarf_data *dd, dwarf_unit *unit, const char **files,
                         std::size_t file_count, dwarf_buffer *b, const dwarf_abbrev *abbrev, wendel_vector *table,
                         uint64_t *base, int depth, wendel_error_callback error, void *data) {
  bool function_tag = is_function_tag(abbrev->tag);
  dwarf_function *function = nullptr;
  if (function_tag) {
    function = static_cast<dwarf_function *>(wendel_alloc(state, sizeof(dwarf_function), error, data));
    if (function == nullptr) return false;
    *function = {nullptr, "", 0, nullptr, 0};
  }
  bool has_low = false, has_high = false, high_offset = false, has_ranges = false, have_linkage = false;
  uint64_t low = 0, high = 0, ranges = 0;
  for (std::size_t i = 0; i < abbrev->count; ++i) {
    dwarf_value value{};
    uint64_t form = abbrev->attributes[i].form;
    if (!read_dwarf_attribute(form, b, unit->shape, dd->sections.data[DEBUG_STR], dd->sections.size[DEBUG_STR],
                              &value)) {
      return false;
    }
    uint64_t attribute = abbrev->attributes[i].name;
    // The unit entry's low address becomes the base for the range lists of the entries below it.
    if (abbrev->tag == 0x11 && attribute == 0x11 && value.kind == VALUE_ADDRESS) *base = value.number;
    if (!function_tag) continue;
    switch (attribute) {
      case 0x03:
        // A plain name fills only an empty place, so it does not replace a name already taken from
        // a reference.
        if (value.kind == VALUE_STRING && function->name == nullptr) function->name = value.text;
        break;
      case 0x6e:
      case 0x2007:
        if (value.kind == VALUE_STRING) function->name = value.text, have_linkage = true;
        break;
      case 0x31:
      case 0x47:
        // A referenced name replaces a plain one, but is not looked up once a linkage name is
        // known. The lookup works on a copy, so b stays at the next attribute.
        if (!have_linkage && value.kind == VALUE_UNIT_REFERENCE) {
          const char *found = referenced_name(dd, unit, value.number, 0, b);
          if (found != nullptr) function->name = found;
        }
        break;
      case 0x11:
        if (value.kind == VALUE_ADDRESS) low = value.number, has_low = true;
        break;
      case 0x12:
        // An address is the end itself; an unsigned number is a length from low.
        if (value.kind == VALUE_ADDRESS) high = value.number, has_high = true;
        else if (value.kind == VALUE_UNSIGNED) high = value.number, has_high = true, high_offset = true;
        break;
      case 0x55:
        if (value.kind == VALUE_UNSIGNED || value.kind == VALUE_SECTION_OFFSET) ranges = value.number, has_ranges = true;
        break;
      case 0x58:
        if (value.kind == VALUE_UNSIGNED) {
          // File numbers index the line table's list from 1, so 1 selects files[0] and 0 means no
          // file.
          if (value.number == 0) {
            function->caller_file = "";
          } else if (value.number - 1 < file_count) {
            function->caller_file = files[value.number - 1];
          } else {
            report_dwarf_error(b, "invalid file number in DW_AT_call_file attribute");
            return false;
          }
        }
        break;
      case 0x59:
        if (value.kind == VALUE_UNSIGNED) function->caller_line = static_cast<int>(value.number);
        break;
      default: break;
    }
  }
  // Children follow directly in the data, so they are read even when this entry turns out to have
  // no name or address; otherwise the next sibling would be read from the wrong place.
  if (abbrev->children) {
    // Only functions open a list of their own. Any other entry passes its table on, so a function
    // inside a plain block lands with the nearest enclosing function, or with the unit.
    if (function_tag) {
      wendel_vector inlined{};
      uint64_t inner_base = *base;
      if (!read_functions(state, dd, unit, nullptr, files, file_count, b, &inlined, &inner_base, depth + 1, error,
                          data)) {
        return false;
      }
      function->inlined = static_cast<wendel_range *>(inlined.base);
      function->inlined_count = inlined.size / sizeof(wendel_range);
      sort_ranges(function->inlined, function->inlined_count);
    } else if (!read_functions(state, dd, unit, nullptr, files, file_count, b, table, base, depth + 1, error,
                               data)) {
      return false;
    }
  }
  // An entry without a name or without code is left out and is not an error. This also ensures
  // that a stored function has a name.
  if (!function_tag || function->name == nullptr || !(has_ranges || (has_low && has_high))) return true;
  // Range lists take precedence over low and high when an entry has both.
  if (has_ranges) {
    return read_range_list(state, dd, unit->shape, ranges, *base, function, table, "function ranges offset out of range",
                           error, data);
  }
  // Done after all attributes are read, because high may come before low. Low 0x400 with length
  // 0x30 ends at 0x430.
  if (high_offset) high += low;
  return add_wendel_range(state, table, low + dd->base, high + dd->base, function, error, data);
}

// Reads sibling entries until the zero code that closes their list or the end of the unit. Each
// entry reads its own children, so on return the cursor stands after the whole subtree.
bool read_functions(wendel_state *state, const wendel_dwarf_data *dd, dwarf_unit *unit, const line_header *,
                    const char **files, std::size_t file_count, dwarf_buffer *b, wendel_vector *table,
                    uint64_t *base, int depth, wendel_error_callback error, void *data) {
  if (depth > max_entry_depth) {
    report_dwarf_error(b, "DWARF entries nested too deeply");
    return false;
  }
  while (b->left > 0 && !b->reported) {
    uint64_t code = dwarf_read_uleb(b);
    if (code == 0) return true;
    const dwarf_abbrev *abbrev = find_abbrev(unit->abbrevs, code, b);
    if (abbrev == nullptr) return false;
    if (!read_function_entry(state, dd, unit, files, file_count, b, abbrev, table, base, depth, error, data)) {
      return false;
    }
    // Depth 0 holds the unit's own entry, and without children nothing below it remains to be
    // read. Deeper down, a childless entry can still have siblings.
    if (depth == 0 && !abbrev->children) break;
  }
  return !b->reported;
}

unit_tables *read_unit_tables(wendel_state *state, const wendel_dwarf_data *dd, dwarf_unit *unit,
                              wendel_error_callback error, void *data) {
  auto tables = static_cast<unit_tables *>(wendel_alloc(state, sizeof(unit_tables), error, data));
  // Null means only that memory for the tables ran out; an unreadable line table gives tables with
  // failed set.
  if (tables == nullptr) return nullptr;
  *tables = {};
  const char **file_list = nullptr;
  std::size_t file_count = 0;
  // The line table comes first because the functions' call sites refer to files by their number in
  // its list.
  if (!read_line_table(state, dd, unit, error, data, &tables->lines, &tables->line_count, &file_list, &file_count)) {
    tables->failed = true;
    return tables;
  }
  dwarf_buffer b = dwarf_cursor(".debug_info", dd->sections.data[DEBUG_INFO], dd->sections.size[DEBUG_INFO],
                                dd->big_endian, error, data);
  // Made for the whole section and then narrowed to the unit, so error positions still count from
  // the start of the section.
  b.pos = unit->entries;
  b.left = unit->total - static_cast<std::size_t>(unit->entries - unit->header);
  wendel_vector table{};
  uint64_t base = unit->low_pc;
  // If this fails, the function table stays empty and lookups in the unit still give file and
  // line.
  if (read_functions(state, dd, unit, nullptr, file_list, file_count, &b, &table, &base, 0, error, data)) {
    tables->functions = static_cast<wendel_range *>(table.base);
    tables->function_count = table.size / sizeof(wendel_range);
    // The order matches sort_ranges, with the name to settle equal ranges. strcmp needs names that
    // are not null, which read_function_entry ensures by leaving out nameless functions.
    std::stable_sort(tables->functions, tables->functions + tables->function_count,
                     [](const wendel_range &a, const wendel_range &c) {
                       if (a.low != c.low) return a.low < c.low;
                       if (a.high != c.high) return a.high > c.high;
                       return std::strcmp(static_cast<dwarf_function *>(a.target)->name,
                                          static_cast<dwarf_function *>(c.target)->name) < 0;
                     });
  }
  return tables;
}

}  // namespace

dwarf_buffer dwarf_cursor(const char *name, const unsigned char *start, std::size_t size, bool big_endian,
                          wendel_error_callback error, void *data) {
  // A missing section becomes an empty cursor, so the first read reports an underflow instead of
  // using a null pointer.
  return {name, start, start, start != nullptr ? size : 0, big_endian, error, data, false, false};
}

// Only passes the message on. It does not set reported, so a caller that must stop has to return
// failure itself. Text beyond 199 characters is cut.
void report_dwarf_error(dwarf_buffer *buffer, const char *message) {
  char text[200];
  std::snprintf(text, sizeof text, "%s in %s at %d", message, buffer->name,
                static_cast<int>(buffer->pos - buffer->start));
  buffer->error(buffer->data, text, 0);
}

uint8_t dwarf_read_byte(dwarf_buffer *buffer) { return static_cast<uint8_t>(read_fixed(buffer, 1)); }
uint16_t dwarf_read_u16(dwarf_buffer *buffer) { return static_cast<uint16_t>(read_fixed(buffer, 2)); }
uint32_t dwarf_read_u32(dwarf_buffer *buffer) { return static_cast<uint32_t>(read_fixed(buffer, 4)); }
uint64_t dwarf_read_u64(dwarf_buffer *buffer) { return read_fixed(buffer, 8); }

// Each byte gives seven bits, lowest group first, and its top bit says that another follows. E5 8E
// 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. A shortfall gives 0.
uint64_t dwarf_read_uleb(dwarf_buffer *buffer) {
  uint64_t value = 0;
  unsigned shift = 0;
  bool overflow = false;
  for (;;) {
    if (!take(buffer, 1)) return 0;
    uint8_t byte = *buffer->pos++;
    --buffer->left;
    // Shifting by 64 or more is undefined, so bytes that far out are only tested; padding with
    // zero bits is accepted.
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    else if ((byte & 0x7F) != 0) overflow = true;
    // At shift 63 only the lowest bit still fits, so any of the other six would be lost.
    if (shift == 63 && (byte & 0x7E) != 0) overflow = true;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  // Reported once per cursor. The reported flag is left alone, so reading goes on with the bits
  // that fit.
  if (overflow && !buffer->leb_reported) {
    buffer->leb_reported = true;
    report_dwarf_error(buffer, "LEB128 overflows uint64_t");
  }
  return value;
}

int64_t dwarf_read_sleb(dwarf_buffer *buffer) {
  uint64_t value = 0;
  unsigned shift = 0;
  bool overflow = false;
  uint8_t byte = 0;
  for (;;) {
    if (!take(buffer, 1)) return 0;
    byte = *buffer->pos++;
    --buffer->left;
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    else overflow = true;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  if (overflow && !buffer->leb_reported) {
    buffer->leb_reported = true;
    report_dwarf_error(buffer, "signed LEB128 overflows uint64_t");
  }
  // Bit 0x40 of the last byte is the sign and fills the bits above it. The single byte 7F gives
  // 0x7F with shift 7, and filling from bit 7 up makes it -1. From shift 64 on there is nothing
  // left to fill.
  if (shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << shift;
  return static_cast<int64_t>(value);
}

// Moves the cursor past one value and sorts it into a kind, which callers test before using number
// or text. False means that the value must not be used and the position can no longer be relied
// on.
bool read_dwarf_attribute(uint64_t form, dwarf_buffer *b, const dwarf_unit_shape &shape,
                          const unsigned char *strings, std::size_t strings_size, dwarf_value *value) {
  *value = {VALUE_NONE, 0, nullptr};
  // This form says that the real form follows in the data, which may be the same one again. Nine
  // such steps are allowed before the chain is reported.
  for (int indirections = 0; form == 0x16; ++indirections) {
    if (indirections > 8) {
      report_dwarf_error(b, "unrecognized DWARF form");
      return false;
    }
    form = dwarf_read_uleb(b);
  }
  switch (form) {
    case 0x01: *value = {VALUE_ADDRESS, read_address(b, shape.address_size), nullptr}; break;
    // These cases differ only in the width of the length in front. The contents are skipped, and
    // only the kind is kept.
    case 0x03: skip(b, dwarf_read_u16(b)); value->kind = VALUE_BLOCK; break;
    case 0x04: skip(b, dwarf_read_u32(b)); value->kind = VALUE_BLOCK; break;
    case 0x09: skip(b, dwarf_read_uleb(b)); value->kind = VALUE_BLOCK; break;
    case 0x0a: skip(b, dwarf_read_byte(b)); value->kind = VALUE_BLOCK; break;
    case 0x05: *value = {VALUE_UNSIGNED, dwarf_read_u16(b), nullptr}; break;
    case 0x06: *value = {VALUE_UNSIGNED, dwarf_read_u32(b), nullptr}; break;
    case 0x07: *value = {VALUE_UNSIGNED, dwarf_read_u64(b), nullptr}; break;
    // The text stays inside the section being read, while a DW_FORM_strp value points into the
    // separate strings section.
    case 0x08: {
      const char *text = read_string(b);
      if (text == nullptr) return false;
      *value = {VALUE_STRING, 0, text};
      break;
    }
    case 0x0b:
    case 0x0c: *value = {VALUE_UNSIGNED, dwarf_read_byte(b), nullptr}; break;
    case 0x0d: *value = {VALUE_SIGNED, static_cast<uint64_t>(dwarf_read_sleb(b)), nullptr}; break;
    case 0x0e: {
      uint64_t offset = read_offset(b, shape.is64);
      // The text must end inside the section.
      if (offset >= strings_size || std::memchr(strings + offset, '\0', strings_size - offset) == nullptr) {
        report_dwarf_error(b, "DW_FORM_strp out of range");
        return false;
      }
      *value = {VALUE_STRING, 0, reinterpret_cast<const char *>(strings + offset)};
      break;
    }
    case 0x0f: *value = {VALUE_UNSIGNED, dwarf_read_uleb(b), nullptr}; break;
    case 0x10:
      *value = {VALUE_INFO_REFERENCE,
                shape.version == 2 ? read_address(b, shape.address_size) : read_offset(b, shape.is64), nullptr};
      break;
    case 0x11: *value = {VALUE_UNIT_REFERENCE, dwarf_read_byte(b), nullptr}; break;
    case 0x12: *value = {VALUE_UNIT_REFERENCE, dwarf_read_u16(b), nullptr}; break;
    case 0x13: *value = {VALUE_UNIT_REFERENCE, dwarf_read_u32(b), nullptr}; break;
    case 0x14: *value = {VALUE_UNIT_REFERENCE, dwarf_read_u64(b), nullptr}; break;
    case 0x15: *value = {VALUE_UNIT_REFERENCE, dwarf_read_uleb(b), nullptr}; break;
    case 0x17:
    case 0x1f20:
    case 0x1f21: *value = {VALUE_SECTION_OFFSET, read_offset(b, shape.is64), nullptr}; break;
    case 0x18: skip(b, dwarf_read_uleb(b)); value->kind = VALUE_EXPRESSION; break;
    // The presence of the attribute is the value, so no byte is consumed.
    case 0x19: *value = {VALUE_UNSIGNED, 1, nullptr}; break;
    case 0x20: *value = {VALUE_TYPE_SIGNATURE, dwarf_read_u64(b), nullptr}; break;
    case 0x1f01:
    case 0x1f02: *value = {VALUE_SECTION_OFFSET, dwarf_read_uleb(b), nullptr}; break;
    default: report_dwarf_error(b, "unrecognized DWARF form"); return false;
  }
  // Readers return 0 on a shortfall, so this test keeps such a made-up value from passing as a
  // real one.
  return !b->reported;
}

bool add_wendel_range(wendel_state *state, wendel_vector *ranges, uint64_t low, uint64_t high, void *target,
                      wendel_error_callback error, void *data) {
  std::size_t count = ranges->size / sizeof(wendel_range);
  if (count > 0) {
    wendel_range *last = static_cast<wendel_range *>(ranges->base) + count - 1;
    // After 10 to 20, a range 20 to 30 or 21 to 30 for the same target gives 10 to 30. Only the
    // last range is compared, so ranges that arrive out of order stay separate.
    if (last->target == target && (low == last->high || low == last->high + 1)) {
      // A range that ends earlier must not shorten the one already stored.
      if (high > last->high) last->high = high;
      return true;
    }
  }
  auto range = static_cast<wendel_range *>(wendel_vector_grow(state, sizeof(wendel_range), error, data, ranges));
  if (range == nullptr) return false;
  *range = {low, high, target};
  return true;
}

namespace {

// Reads all attributes of a unit's first entry in order and keeps those the address map needs; a
// single unreadable value fails the unit.
bool read_unit_facts(dwarf_buffer *b, const dwarf_abbrev *abbrev, const dwarf_unit_shape &shape,
                     const wendel_sections &sections, entry_facts *facts) {
  *facts = {};
  for (std::size_t i = 0; i < abbrev->count; ++i) {
    dwarf_value value{};
    if (!read_dwarf_attribute(abbrev->attributes[i].form, b, shape, sections.data[DEBUG_STR], sections.size[DEBUG_STR],
                              &value)) {
      return false;
    }
    switch (abbrev->attributes[i].name) {
      case 0x03: if (value.kind == VALUE_STRING) facts->name = value.text; break;
      case 0x10:
        if (value.kind == VALUE_UNSIGNED || value.kind == VALUE_SECTION_OFFSET) {
          facts->line_offset = value.number, facts->has_line_offset = true;
        }
        break;
      case 0x11: if (value.kind == VALUE_ADDRESS) facts->low = value.number, facts->has_low = true; break;
      case 0x12:
        if (value.kind == VALUE_ADDRESS) facts->high = value.number, facts->has_high = true;
        else if (value.kind == VALUE_UNSIGNED) facts->high = value.number, facts->has_high = facts->high_is_offset = true;
        break;
      case 0x1b: if (value.kind == VALUE_STRING) facts->comp_dir = value.text; break;
      case 0x55:
        if (value.kind == VALUE_UNSIGNED || value.kind == VALUE_SECTION_OFFSET) {
          facts->ranges = value.number, facts->has_ranges = true;
        }
        break;
      default: break;
    }
  }
  return true;
}

// Reads only the header, abbreviations and first entry of each unit, leaving lines and functions
// to the first lookup. A malformed unit fails the whole map, while one without addresses or line
// table is passed over.
bool build_unit_address_map(wendel_state *state, wendel_dwarf_data *dd, wendel_error_callback error, void *data) {
  dwarf_buffer info = dwarf_cursor(".debug_info", dd->sections.data[DEBUG_INFO], dd->sections.size[DEBUG_INFO],
                                   dd->big_endian, error, data);
  wendel_vector map{};
  while (info.left > 0) {
    const unsigned char *header = info.pos;
    bool is64 = false;
    uint64_t length = read_initial_length(&info, &is64);
    if (info.reported || length > info.left) {
      report_dwarf_error(&info, "unit length out of range");
      return false;
    }
    // The unit gets its own cursor and info moves to the next unit at once, so each continue below
    // goes on from the right place.
    dwarf_buffer unit_buffer = info;
    unit_buffer.left = length;
    skip(&info, length);
    dwarf_unit_shape shape{dwarf_read_u16(&unit_buffer), is64, 0};
    if (shape.version < 2 || shape.version > 4) {
      report_dwarf_error(&unit_buffer, "unrecognized DWARF version");
      return false;
    }
    uint64_t abbrev_offset = read_offset(&unit_buffer, is64);
    shape.address_size = dwarf_read_byte(&unit_buffer);
    if (unit_buffer.reported) return false;
    dwarf_abbrevs abbrevs{};
    if (!read_abbreviations(state, dd->sections, abbrev_offset, dd->big_endian, error, data, &abbrevs)) return false;
    const unsigned char *entries = unit_buffer.pos;
    uint64_t code = dwarf_read_uleb(&unit_buffer);
    if (code == 0) continue;
    const dwarf_abbrev *abbrev = find_abbrev(abbrevs, code, &unit_buffer);
    if (abbrev == nullptr) return false;
    entry_facts facts{};
    if (!read_unit_facts(&unit_buffer, abbrev, shape, dd->sections, &facts)) return false;
    // Without an address range the unit could not be found by pc, and without a line offset it
    // would have nothing to answer.
    if (!(facts.has_ranges || (facts.has_low && facts.has_high)) || !facts.has_line_offset) continue;
    // The total is measured from the header to the unit's end, wherever attribute reading stopped.
    // A missing low address becomes 0, so its range lists count from 0.
    auto unit = static_cast<dwarf_unit *>(wendel_alloc(state, sizeof(dwarf_unit), error, data));
    if (unit == nullptr) return false;
    *unit = {header, entries, static_cast<std::size_t>(unit_buffer.pos + unit_buffer.left - header), shape,
             facts.name, facts.comp_dir, nullptr, facts.line_offset, facts.has_low ? facts.low : 0, abbrevs, nullptr};
    if (facts.has_ranges) {
      if (!read_range_list(state, dd, shape, facts.ranges, unit->low_pc, unit, &map, "ranges offset out of range",
                           error, data)) {
        return false;
      }
    } else {
      uint64_t high = facts.high_is_offset ? facts.low + facts.high : facts.high;
      if (!add_wendel_range(state, &map, facts.low + dd->base, high + dd->base, unit, error, data)) return false;
    }
  }
  dd->units = static_cast<wendel_range *>(map.base);
  dd->unit_count = map.size / sizeof(wendel_range);
  // Wider ranges come first at equal starts, so the backward walk of a lookup reaches the
  // narrowest first; the line offset settles equal ranges.
  std::stable_sort(dd->units, dd->units + dd->unit_count, [](const wendel_range &a, const wendel_range &b) {
    if (a.low != b.low) return a.low < b.low;
    if (a.high != b.high) return a.high > b.high;
    return static_cast<dwarf_unit *>(a.target)->line_offset < static_cast<dwarf_unit *>(b.target)->line_offset;
  });
  return true;
}

// The last range of a sorted table that holds the pc, or none.
const wendel_range *containing(const wendel_range *ranges, std::size_t count, uint64_t pc) {
  const wendel_range *end = ranges + count;
  // Every range before this point starts at or below pc, so the walk back has only the end to
  // test. It does not stop at the first miss, because a wider range that starts earlier may still
  // hold pc.
  const wendel_range *at =
      std::upper_bound(ranges, end, pc, [](uint64_t value, const wendel_range &r) { return value < r.low; });
  while (at != ranges) {
    --at;
    if (pc < at->high) return at;
  }
  return nullptr;
}

int report_inlined(const dwarf_function *function, uint64_t pc, wendel_full_callback callback, void *data,
                   const char **file, int *line, int depth) {
  if (depth > max_entry_depth) return 0;
  const wendel_range *inner = containing(function->inlined, function->inlined_count, pc);
  if (inner == nullptr) return 0;
  auto called = static_cast<const dwarf_function *>(inner->target);
  int result = report_inlined(called, pc, callback, data, file, line, depth + 1);
  if (result != 0) return result;
  result = callback(data, pc, *file, *line, called->name);
  if (result != 0) return result;
  *file = called->caller_file;
  *line = called->caller_line;
  return 0;
}

// Reads the unit's tables on first use; read_now tells the caller whether this call did the
// reading.
unit_tables *unit_tables_of(wendel_state *state, const wendel_dwarf_data *dd, dwarf_unit *unit,
                            wendel_error_callback error, void *data, bool *read_now) {
  // The acquire load pairs with the publishing exchange below, so a thread that sees the pointer
  // also sees the finished tables.
  unit_tables *tables = state->threaded ? __atomic_load_n(&unit->tables, __ATOMIC_ACQUIRE) : unit->tables;
  *read_now = false;
  if (tables != nullptr) return tables;
  tables = read_unit_tables(state, dd, unit, error, data);
  if (tables == nullptr) return nullptr;
  *read_now = true;
  if (!state->threaded) {
    unit->tables = tables;
    return tables;
  }
  unit_tables *expected = nullptr;
  // Two threads may read the same unit at once. Only the first exchange from null succeeds, so
  // both go on with the same tables.
  if (__atomic_compare_exchange_n(&unit->tables, &expected, tables, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return tables;
  }
  return expected;  // another thread published first
}

// 1 with the pc answered (result in *result), 0 when no unit holds it.
int wendel_dwarf_lookup(wendel_state *state, const wendel_dwarf_data *dd, uint64_t pc, wendel_full_callback callback,
                        wendel_error_callback error, void *data, int *result) {
  const wendel_range *end = dd->units + dd->unit_count;
  const wendel_range *at =
      std::upper_bound(static_cast<const wendel_range *>(dd->units), end, pc, [](uint64_t value, const wendel_range &r) { return value < r.low; });
  bool matched = false;
  while (at != static_cast<const wendel_range *>(dd->units)) {
    --at;
    // Units can overlap, so a miss moves on to an earlier range, which may be wider.
    if (pc >= at->high) continue;
    // Separates a pc whose units gave nothing usable, which is still answered, from one that no
    // unit holds, which the caller may look up in the next module.
    matched = true;
    auto unit = static_cast<dwarf_unit *>(at->target);
    bool read_now = false;
    unit_tables *tables = unit_tables_of(state, dd, unit, error, data, &read_now);
    if (tables == nullptr) return 0;
    if (tables->failed) {
      if (read_now) continue;
      *result = callback(data, pc, nullptr, 0, nullptr);
      return 1;
    }
    const line_entry *lines_end = tables->lines + tables->line_count;
    const line_entry *line = std::upper_bound(static_cast<const line_entry *>(tables->lines), lines_end, pc, [](uint64_t value, const line_entry &e) {
      return value < e.address;
    });
    if (line == static_cast<const line_entry *>(tables->lines)) {
      if (unit->absolute_name == nullptr && unit->file_name != nullptr) {
        unit->absolute_name = unit->file_name[0] != '/' && unit->comp_dir != nullptr
                                  ? join_path(state, unit->comp_dir, unit->file_name, error, data)
                                  : unit->file_name;
      }
      *result = callback(data, pc, unit->absolute_name, 0, nullptr);
      return 1;
    }
    // The search stopped at the first row above pc, so the row before it is the last at or below
    // pc.
    --line;
    const wendel_range *function = containing(tables->functions, tables->function_count, pc);
    if (function == nullptr) {
      *result = callback(data, pc, line->file, line->line, nullptr);
      return 1;
    }
    auto outer = static_cast<const dwarf_function *>(function->target);
    const char *file = line->file;
    int line_number = line->line;
    *result = report_inlined(outer, pc, callback, data, &file, &line_number, 0);
    // By now file and line are the place in the outer function where the outermost inlined call
    // was made, or the row's own values when nothing was inlined at pc.
    if (*result == 0) *result = callback(data, pc, file, line_number, outer->name);
    return 1;
  }
  if (matched) {
    *result = callback(data, pc, nullptr, 0, nullptr);
    return 1;
  }
  return 0;
}

}  // namespace

bool wendel_dwarf_add(wendel_state *state, uintptr_t base, const wendel_sections *sections, bool big_endian,
                      wendel_error_callback error, void *data, wendel_fileline_fn *fileline) {
  auto dd = static_cast<wendel_dwarf_data *>(wendel_alloc(state, sizeof(wendel_dwarf_data), error, data));
  if (dd == nullptr) return false;
  *dd = {nullptr, base, nullptr, 0, *sections, big_endian};
  // Completed before the node is linked, so lookups do not meet a partly built map.
  if (!build_unit_address_map(state, dd, error, data)) return false;
  auto link = reinterpret_cast<wendel_dwarf_data **>(&state->fileline_data);
  if (!state->threaded) {
    while (*link != nullptr) link = &(*link)->next;
    *link = dd;
  } else {
    // Tries to replace the null at the end of the chain. When another node is already there, the
    // exchange hands it back in expected, and the loop tries again at that node's next. Nodes are
    // only appended, so readers can walk the chain meanwhile.
    for (;;) {
      wendel_dwarf_data *expected = nullptr;
      if (__atomic_compare_exchange_n(link, &expected, dd, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
      link = &expected->next;
    }
  }
  *fileline = wendel_dwarf_fileline;
  return true;
}

// Asks each module in the order added, and the first with a unit holding pc decides the result.
int wendel_dwarf_fileline(wendel_state *state, uintptr_t pc, wendel_full_callback callback,
                          wendel_error_callback error, void *data) {
  // Acquire here and on next pairs with the exchange in wendel_dwarf_add, so a node's contents are
  // visible once its pointer is.
  auto dd = state->threaded ? __atomic_load_n(reinterpret_cast<wendel_dwarf_data **>(&state->fileline_data),
                                              __ATOMIC_ACQUIRE)
                            : static_cast<wendel_dwarf_data *>(state->fileline_data);
  for (; dd != nullptr; dd = state->threaded ? __atomic_load_n(&dd->next, __ATOMIC_ACQUIRE) : dd->next) {
    int result = 0;
    if (wendel_dwarf_lookup(state, dd, pc, callback, error, data, &result)) return result;
  }
  // The callback runs even when no module holds pc, so the caller still gets an answer for that
  // address.
  return callback(data, pc, nullptr, 0, nullptr);
}
