// DWARF line-number programs: decoding a unit's program into sorted
// sequences of rows, looking an address up in them, and full file names.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zob/debug/dwarf_internal.h"

// Decodes a unit's line-number program into sequences of rows and answers which file and line an
// address belongs to. Decoding runs in a fixed order: the header, the directory and file tables,
// then the opcodes, which drive a small register machine and append rows to a heap list of
// sequences. A last step turns that list into a sorted array without overlaps and indexes its
// rows, and the address lookup relies on both. The table being built is the shared state, and its
// directory and file names point into the section buffer held by the lookup state, so that buffer
// must outlive their use.
struct zob_dwarf_file_entry {
  const char *name;
  uint32_t dir;
  uint32_t time;
  uint32_t size;
};

// One row of the decoded matrix. Rows link from the highest to the lowest through `prev`, so a
// sequence is reached from its last row and walked downwards.
struct zob_dwarf_line_row {
  zob_dwarf_line_row *prev;
  uint64_t address;
  char *filename;
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint8_t op_index;
  uint8_t end_sequence;
};

// A run of rows covering [low, last->address). `low` starts as the lowest row address, but
// `sort_sequences` may raise it to cut off a part that an earlier sequence already covers.
struct zob_dwarf_sequence {
  uint64_t low;
  zob_dwarf_sequence *prev;
  zob_dwarf_line_row *last;
  // The rows oldest first, and for each the lowest address from it to the
  // last, so a lookup finds by binary search the row the walk back from
  // the last would stop at; null when the index could not be made.
  uint64_t row_count;
  zob_dwarf_line_row **rows;
  uint64_t *reach;
};

struct zob_dwarf_line_table {
  zob *file;
  uint32_t file_count;
  uint32_t dir_count;
  // Counts the list nodes while decoding, and afterwards the array elements that were kept.
  uint32_t seq_count;
  const char *comp_dir;
  const char **dirs;
  zob_dwarf_file_entry *files;
  // While decoding, a heap list linked by `prev`, newest first; after `sort_sequences`, an array
  // from the file's allocator. `free_sequence_list` may run on the list form alone.
  zob_dwarf_sequence *sequences;
  // Where the last out-of-order row was put: the row just above it. It is a hint, checked before
  // use, that spares a walk from the top when a run of such rows arrives in rising order.
  zob_dwarf_line_row *local_head;
};

namespace {

constexpr uint32_t table_growth = 5;

enum : uint8_t {
  DW_LNS_extended_op = 0,
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
};

enum : uint8_t {
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_define_file = 3,
  DW_LNE_set_discriminator = 4,
  DW_LNE_lo_user = 0x80,
};

// Strict order of rows by address, then op_index; on a full tie a row that ends a sequence counts
// as lower than one that does not. Equal rows give false both ways.
bool sorts_after(const zob_dwarf_line_row *a, const zob_dwarf_line_row *b) {
  if (a->address != b->address) return a->address > b->address;
  if (a->op_index != b->op_index) return a->op_index > b->op_index;
  return a->end_sequence < b->end_sequence;
}

char *heap_copy(const char *text) {
  size_t length = strlen(text);
  auto *copy = static_cast<char *>(zob_alloc_heap(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// The array has no stored capacity: it is full exactly when the count is a multiple of
// `table_growth`, so it grows at 0, 5, 10 and so on. Entries must therefore be added one at a
// time. The name is kept as a pointer, not copied.
bool add_directory(zob_dwarf_line_table *table, const char *name) {
  if (table->dir_count % table_growth == 0) {
    auto *grown = static_cast<const char **>(zob_resize_heap_array(
        table->dirs, table->dir_count + table_growth, sizeof(const char *)));
    if (grown == nullptr) return false;
    table->dirs = grown;
  }
  table->dirs[table->dir_count++] = name;
  return true;
}

// Returns false both for a cut-short entry and for lack of memory; callers tell them apart by
// `c.ok`. The operands are read before the table is touched, so a cut-short entry leaves it
// unchanged.
bool add_file(zob_dwarf_line_table *table, zob_dwarf_cursor &c, const char *name) {
  zob_dwarf_file_entry entry;
  entry.name = name;
  entry.dir = static_cast<uint32_t>(_zob_dwarf_uleb(c));
  entry.time = static_cast<uint32_t>(_zob_dwarf_uleb(c));
  entry.size = static_cast<uint32_t>(_zob_dwarf_uleb(c));
  if (!c.ok) return false;
  if (table->file_count % table_growth == 0) {
    auto *grown = static_cast<zob_dwarf_file_entry *>(zob_resize_heap_array(
        table->files, table->file_count + table_growth, sizeof(zob_dwarf_file_entry)));
    if (grown == nullptr) return false;
    table->files = grown;
  }
  table->files[table->file_count++] = entry;
  return true;
}

// Frees the heap nodes but not their rows, which belong to the file's allocator. The table is left
// empty, so a second call does nothing.
void free_sequence_list(zob_dwarf_line_table *table) {
  while (table->sequences != nullptr) {
    zob_dwarf_sequence *prev = table->sequences->prev;
    free(table->sequences);
    table->sequences = prev;
  }
  table->seq_count = 0;
}

// Reports the message, sets the error and returns false, so that callers can write it as their own
// return value.
bool mangled(const char *message) {
  _zob_error_handler(message);
  zob_set_error(zob_err_bad_value);
  return false;
}

// Turns the decoding list into a sorted arena array without overlaps.
// Built once, when the unit's table is decoded; without memory for it the
// lookup walks the rows instead.
void index_rows(zob *z, zob_dwarf_sequence *seq) {
  uint64_t count = 0;
  for (const zob_dwarf_line_row *row = seq->last; row != nullptr; row = row->prev) count++;
  auto **rows = static_cast<zob_dwarf_line_row **>(zob_alloc_array(z, count, sizeof(zob_dwarf_line_row *)));
  auto *reach = static_cast<uint64_t *>(zob_alloc_array(z, count, sizeof(uint64_t)));
  if (rows == nullptr || reach == nullptr) return;
  // Filling from the back puts the rows oldest first while the walk goes newest first. `reach` is
  // a running minimum from the end, so it never falls as i grows: addresses 0x10, 0x30, 0x20, 0x40
  // give 0x10, 0x20, 0x20, 0x40.
  uint64_t i = count;
  uint64_t lowest = UINT64_MAX;
  for (zob_dwarf_line_row *row = seq->last; row != nullptr; row = row->prev) {
    rows[--i] = row;
    lowest = row->address < lowest ? row->address : lowest;
    reach[i] = lowest;
  }
  // Set after both arrays are complete, since a non-null `rows` is what tells `row_at` to use the
  // index.
  seq->row_count = count;
  seq->rows = rows;
  seq->reach = reach;
}

// The newest row at or below the address: the last one whose reach is.
const zob_dwarf_line_row *row_at(const zob_dwarf_sequence *seq, uint64_t address) {
  if (seq->rows == nullptr) {
    const zob_dwarf_line_row *row = seq->last;
    while (row != nullptr && row->address > address) row = row->prev;
    return row;
  }
  // Finds the first reach above the address and steps back one. With reaches 0x10, 0x20, 0x20,
  // 0x40 and address 0x25 it stops at index 3 and gives row 2, as the walk from the last row
  // would. Null means that even the lowest row is above the address.
  const uint64_t *after = std::upper_bound(seq->reach, seq->reach + seq->row_count, address);
  return after != seq->reach ? seq->rows[after - seq->reach - 1] : nullptr;
}

bool sort_sequences(zob_dwarf_line_table *table) {
  if (table->sequences == nullptr) return true;
  uint32_t count = table->seq_count;
  auto *array = static_cast<zob_dwarf_sequence *>(
      zob_alloc_array(table->file, count, sizeof(zob_dwarf_sequence)));
  // The list is freed here, so the caller's own cleanup finds it empty.
  if (array == nullptr) {
    free_sequence_list(table);
    return false;
  }
  uint32_t n = 0;
  zob_dwarf_sequence *seq = table->sequences;
  for (; n < count; n++) {
    if (seq == nullptr) {
      _zob_assert_fail("zob/dwarf2", 1486);
      break;
    }
    // Copies what the array needs and frees the node; the `prev` link has no meaning in the array,
    // and the row index is made later for the kept sequences.
    array[n] = {seq->low, nullptr, seq->last, 0, nullptr, nullptr};
    zob_dwarf_sequence *prev = seq->prev;
    free(seq);
    seq = prev;
  }
  if (seq != nullptr) _zob_assert_fail("zob/dwarf2", 1493);
  // Normally null by now. Any nodes left are released and the count is reset before the array
  // takes the list's place.
  table->sequences = seq;
  free_sequence_list(table);
  qsort(array, n, sizeof(zob_dwarf_sequence), _zob_dwarf_sequence_compare);

  // Sweeps the sorted array, keeping `high` as the end of the last kept sequence. With [0x10,
  // 0x40), [0x20, 0x30) and [0x30, 0x60), the second lies inside the first and is dropped, and the
  // third becomes [0x40, 0x60). The array is compacted in place, which works because `kept` never
  // passes i.
  uint32_t kept = n != 0 ? 1 : 0;
  uint64_t high = n != 0 ? array[0].last->address : 0;
  for (uint32_t i = 1; i < n; i++) {
    if (array[i].low < high) {
      if (array[i].last->address <= high) continue;
      array[i].low = high;
    }
    high = array[i].last->address;
    array[kept++] = array[i];
  }
  table->sequences = array;
  table->seq_count = kept;
  for (uint32_t i = 0; i < kept; i++) index_rows(table->file, &array[i]);
  return true;
}

// The header values that the opcodes need. `opcode_lengths` holds the operand count of each
// standard opcode, indexed by opcode, with `opcode_base` entries.
struct line_header {
  uint64_t min_length;
  uint32_t max_ops;
  int32_t line_base;
  uint32_t line_range;
  uint32_t opcode_base;
  uint8_t *opcode_lengths;
};

bool read_header(zob_dwarf_unit *unit, zob_dwarf_cursor &c, line_header &h) {
  uint32_t offset_size = 4;
  uint64_t length = _zob_dwarf_read_n(c, 4);
  // An all-ones first word announces the 64-bit format, whose real length follows in 8 bytes. A
  // zero first word in a unit with 8-byte addresses is taken as the upper half of an 8-byte
  // length, so the next 4 bytes give the length.
  if (length == 0xffffffff) {
    length = _zob_dwarf_read_n(c, 8);
    offset_size = 8;
  } else if (length == 0 && unit->addr_size == 8) {
    length = _zob_dwarf_read_n(c, 4);
    offset_size = 8;
  }
  if (!c.ok) return mangled("Dwarf Error: mangled line number section.");
  // Narrows the cursor to this unit's program, so that `run_program` stops before the next one. A
  // length beyond the section leaves the section's end as the limit.
  if (length < static_cast<uint64_t>(c.end - c.p)) c.end = c.p + length;
  uint32_t version = static_cast<uint32_t>(_zob_dwarf_read_n(c, 2));
  if (c.ok && (version < 2 || version > 4)) {
    _zob_error_handler("Dwarf Error: Unhandled .debug_line version %d.", version);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The header length is read past and not used: the program is taken to start where the file
  // table ends.
  _zob_dwarf_read_n(c, offset_size);
  h.min_length = _zob_dwarf_read_n(c, 1);
  // The field exists from version 4 on; older programs count one operation per instruction.
  h.max_ops = 1;
  if (version >= 4) {
    h.max_ops = static_cast<uint32_t>(_zob_dwarf_read_n(c, 1));
    // Zero would divide by zero in `advance`. A cut-short read also gives no usable value, but it
    // is left to the check below, which reports it as such.
    if (c.ok && h.max_ops == 0)
      return mangled("Dwarf Error: Invalid maximum operations per instruction.");
  }
  // The default statement flag is dropped, in keeping with `DW_LNS_negate_stmt` having no effect
  // in `run_program`.
  _zob_dwarf_read_n(c, 1);
  // The cast through int8_t keeps the sign: a byte of 0xfb is a line base of -5.
  h.line_base = static_cast<int8_t>(_zob_dwarf_read_n(c, 1));
  h.line_range = static_cast<uint32_t>(_zob_dwarf_read_n(c, 1));
  h.opcode_base = static_cast<uint32_t>(_zob_dwarf_read_n(c, 1));
  // A line range of 0 would divide by zero in every special opcode.
  if (!c.ok || h.line_range == 0) return mangled("Dwarf Error: mangled line number section.");
  // At least one byte is allocated, because element 0 is written even when `opcode_base` is 0.
  h.opcode_lengths =
      static_cast<uint8_t *>(zob_alloc(unit->file, h.opcode_base != 0 ? h.opcode_base : 1));
  if (h.opcode_lengths == nullptr) return false;
  h.opcode_lengths[0] = 1;
  for (uint32_t i = 1; i < h.opcode_base; i++)
    h.opcode_lengths[i] = static_cast<uint8_t>(_zob_dwarf_read_n(c, 1));
  if (!c.ok) return mangled("Dwarf Error: mangled line number section.");
  return true;
}

// Both tables end with an empty string, which `_zob_dwarf_text` returns as null. A cut-short text
// is null as well, so `c.ok` has to be tested before null is read as the end.
bool read_directories_and_files(zob_dwarf_line_table *table, zob_dwarf_cursor &c) {
  for (;;) {
    const char *dir = _zob_dwarf_text(c);
    if (!c.ok) return mangled("Dwarf Error: mangled line number section.");
    if (dir == nullptr) break;
    if (!add_directory(table, dir)) return false;
  }
  for (;;) {
    const char *name = _zob_dwarf_text(c);
    if (!c.ok) return mangled("Dwarf Error: mangled line number section.");
    if (name == nullptr) break;
    if (!add_file(table, c, name))
      return c.ok ? false : mangled("Dwarf Error: mangled line number section.");
  }
  return true;
}

// The registers of the line-number state machine.
struct line_registers {
  uint64_t address;
  uint8_t op_index;
  char *filename;
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
};

// Moves the address by a number of operations. With several operations per instruction, `op_index`
// carries the remainder: for `max_ops` 3, `op_index` 2 and 5 operations, the total is 7, so the
// address moves 2 instructions and `op_index` becomes 1.
void advance(line_registers &r, const line_header &h, uint64_t operations) {
  if (h.max_ops == 1) {
    r.address += operations * h.min_length;
  } else {
    uint64_t total = r.op_index + operations;
    r.address += total / h.max_ops * h.min_length;
    r.op_index = static_cast<uint8_t>(total % h.max_ops);
  }
}

bool append(zob_dwarf_line_table *table, line_registers &r, uint8_t end) {
  return _zob_dwarf_add_line_row(table, r.address, r.op_index, r.filename, r.line, r.column,
                                 r.discriminator, end);
}

// One sub-opcode of an extended opcode; `sequence_over` is set at its end.
bool run_extended(zob_dwarf_unit *unit, zob_dwarf_line_table *table, zob_dwarf_cursor &c,
                  line_registers &r, bool *sequence_over) {
  uint64_t length = _zob_dwarf_uleb(c);
  uint8_t op = static_cast<uint8_t>(_zob_dwarf_read_n(c, 1));
  if (!c.ok) return mangled("Dwarf Error: mangled line number section.");
  switch (op) {
    case DW_LNE_end_sequence:
      // The unit's ranges stay those of its DIE: which units an address
      // asks must not change with the units decoded before.
      if (!append(table, r, 1)) return false;
      *sequence_over = true;
      return true;
    case DW_LNE_set_address:
      // `_zob_dwarf_read_address` gets a bare pointer and no end, so the bound is checked here
      // first.
      if (static_cast<uint64_t>(c.end - c.p) < unit->addr_size)
        return mangled("Dwarf Error: mangled line number section.");
      r.address = _zob_dwarf_read_address(unit, c.p);
      c.p += unit->addr_size;
      r.op_index = 0;
      return true;
    case DW_LNE_define_file: {
      const char *name = _zob_dwarf_text(c);
      if (!c.ok) return mangled("Dwarf Error: mangled line number section.");
      if (!add_file(table, c, name))
        return c.ok ? false : mangled("Dwarf Error: mangled line number section.");
      return true;
    }
    case DW_LNE_set_discriminator:
      // A cut-short operand is not tested here: it clears `c.ok`, which ends the loop in
      // `run_program` and is reported there.
      r.discriminator = static_cast<uint32_t>(_zob_dwarf_uleb(c));
      return true;
    case DW_LNE_lo_user:
      // The length counts the sub-opcode byte already read, hence length - 1 bytes to skip. Zero
      // is refused first because the subtraction would wrap.
      if (length == 0 || length - 1 > static_cast<uint64_t>(c.end - c.p))
        return mangled("Dwarf Error: mangled line number section.");
      c.p += length - 1;
      return true;
    default:
      return mangled("Dwarf Error: mangled line number section.");
  }
}

// `r.filename` is a heap string owned by the registers. Rows take their own copy, so it is freed
// whenever it is replaced and on each way out.
bool run_program(zob_dwarf_unit *unit, zob_dwarf_line_table *table, zob_dwarf_cursor &c,
                 const line_header &h) {
  line_registers r{};
  bool new_sequence = true;
  while (c.ok && c.p < c.end) {
    // The registers are reset when the next opcode arrives, not at the end of a sequence, so
    // nothing is set up after the final one. File 1 is the starting file; an empty table gives no
    // name rather than a bad-number error.
    if (new_sequence) {
      free(r.filename);
      r = {};
      r.filename = table->file_count != 0 ? _zob_dwarf_file_name(table, 1) : nullptr;
      r.line = 1;
      new_sequence = false;
    }
    uint8_t op = static_cast<uint8_t>(_zob_dwarf_read_n(c, 1));
    bool ok = true;
    // Tested before the named opcodes, because a small `opcode_base` turns their numbers into
    // special ones. With base 13, line base -5 and line range 14, opcode 75 gives a = 62: advance
    // 62 / 14 = 4 operations and add -5 + 62 % 14 = 1 to the line. A negative step works through
    // unsigned wraparound.
    if (op >= h.opcode_base) {
      uint32_t a = op - h.opcode_base;
      advance(r, h, a / h.line_range);
      r.line += static_cast<uint32_t>(h.line_base + static_cast<int32_t>(a % h.line_range));
      ok = append(table, r, 0);
      r.discriminator = 0;
    } else {
      switch (op) {
        case DW_LNS_extended_op:
          ok = run_extended(unit, table, c, r, &new_sequence);
          break;
        case DW_LNS_copy:
          ok = append(table, r, 0);
          r.discriminator = 0;
          break;
        case DW_LNS_advance_pc:
          advance(r, h, _zob_dwarf_uleb(c));
          break;
        case DW_LNS_advance_line:
          r.line += static_cast<uint32_t>(_zob_dwarf_sleb(c));
          break;
        case DW_LNS_set_file:
          free(r.filename);
          r.filename = _zob_dwarf_file_name(table, static_cast<uint32_t>(_zob_dwarf_uleb(c)));
          break;
        case DW_LNS_set_column:
          r.column = static_cast<uint32_t>(_zob_dwarf_uleb(c));
          break;
        case DW_LNS_negate_stmt:
        case DW_LNS_set_basic_block:
          break;
        case DW_LNS_const_add_pc:
          // Advances as special opcode 255 would, without a row or a line change: with base 13 and
          // range 14 that is 242 / 14 = 17 operations.
          advance(r, h, (255 - h.opcode_base) / h.line_range);
          break;
        case DW_LNS_fixed_advance_pc:
          // The operand is a plain byte distance, so it is not multiplied by `min_length`.
          r.address += _zob_dwarf_read_n(c, 2);
          r.op_index = 0;
          break;
        default:
          // A standard opcode unknown here is skipped by its declared operand count. The index is
          // in bounds because op is below `opcode_base` in this branch.
          for (uint32_t i = 0; i < h.opcode_lengths[op]; i++) _zob_dwarf_uleb(c);
          break;
      }
    }
    if (!ok) {
      free(r.filename);
      return false;
    }
  }
  free(r.filename);
  return c.ok || mangled("Dwarf Error: mangled line number section.");
}

}  // namespace

// A qsort order: lower start first, then the higher end first. Of sequences with the same start
// the longest thus comes first, and the sweep in `sort_sequences` drops the others as covered.
int _zob_dwarf_sequence_compare(const void *a, const void *b) {
  const auto *x = static_cast<const zob_dwarf_sequence *>(a);
  const auto *y = static_cast<const zob_dwarf_sequence *>(b);
  if (x->low != y->low) return x->low < y->low ? -1 : 1;
  if (x->last->address != y->last->address) return x->last->address > y->last->address ? -1 : 1;
  if (x->last->op_index != y->last->op_index) return x->last->op_index > y->last->op_index ? -1 : 1;
  return 0;
}

// Adds a row to the newest sequence at its sorted place, or opens a new sequence when there is
// none or the newest one has ended. Rows usually arrive in rising order and go straight on top;
// the rest are inserted below. The row and its name come from the file's allocator, while a
// sequence node is a heap block until `sort_sequences`.
bool _zob_dwarf_add_line_row(zob_dwarf_line_table *table, uint64_t address, uint8_t op_index,
                             const char *file_name, uint32_t line, uint32_t column,
                             uint32_t discriminator, uint8_t end_sequence) {
  auto *row = static_cast<zob_dwarf_line_row *>(
      zob_alloc_zeroed(table->file, sizeof(zob_dwarf_line_row)));
  if (row == nullptr) return false;
  row->address = address;
  row->op_index = op_index;
  row->line = line;
  row->column = column;
  row->discriminator = discriminator;
  row->end_sequence = end_sequence;
  if (file_name != nullptr && *file_name != '\0') {
    size_t length = strlen(file_name);
    row->filename = static_cast<char *>(zob_alloc(table->file, length + 1));
    if (row->filename == nullptr) return false;
    memcpy(row->filename, file_name, length + 1);
  }

  zob_dwarf_sequence *seq = table->sequences;
  // A row at the same position as the last one replaces it, so the later line wins. The hint has
  // to follow, or a later insert would hang its row on the replaced one, outside the chain.
  if (seq != nullptr && seq->last->address == address && seq->last->op_index == op_index &&
      seq->last->end_sequence == end_sequence) {
    row->prev = seq->last->prev;
    if (table->local_head == seq->last) table->local_head = row;
    seq->last = row;
  } else if (seq == nullptr || seq->last->end_sequence != 0) {
    seq = static_cast<zob_dwarf_sequence *>(zob_alloc_heap(sizeof(zob_dwarf_sequence)));
    if (seq == nullptr) return false;
    seq->low = address;
    seq->last = row;
    seq->prev = table->sequences;
    table->sequences = seq;
    table->local_head = row;
    table->seq_count++;
  } else if (sorts_after(row, seq->last)) {
    row->prev = seq->last;
    seq->last = row;
    if (table->local_head == nullptr) table->local_head = row;
  } else {
    // The new row belongs directly below `head`: not above `head`, but above `head->prev` if there
    // is one. If the hint fails that test, the walk restarts at the top. With rows 0x10, 0x20,
    // 0x30 and a new 0x18 it stops at 0x20, and a following 0x1c then fits under the same head at
    // once.
    zob_dwarf_line_row *head = table->local_head;
    if (head == nullptr || sorts_after(row, head) ||
        (head->prev != nullptr && !sorts_after(row, head->prev))) {
      head = seq->last;
      while (head->prev != nullptr && !(!sorts_after(row, head) && sorts_after(row, head->prev)))
        head = head->prev;
      table->local_head = head;
    }
    row->prev = head->prev;
    head->prev = row;
    // A row put at the bottom lowers the sequence, wherever the head was.
    if (address < seq->low) seq->low = address;
  }
  return true;
}

// Returns null on failure, after releasing the heap parts of the table. The section buffer is held
// in the lookup state, and the cursor starts at this unit's offset in it.
zob_dwarf_line_table *_zob_dwarf_decode_lines(zob_dwarf_unit *unit,
                                              zob_dwarf_lookup_state *state) {
  if (!_zob_dwarf_read_whole_section(state->debug_file, &state->names[ZOB_DWARF_LINE],
                                     state->symbols, unit->line_offset, &state->line_buffer,
                                     &state->line_size))
    return nullptr;
  auto *table = static_cast<zob_dwarf_line_table *>(
      zob_alloc_zeroed(unit->file, sizeof(zob_dwarf_line_table)));
  if (table == nullptr) return nullptr;
  table->file = unit->file;
  table->comp_dir = unit->comp_dir;

  zob_dwarf_cursor c{state->line_buffer + unit->line_offset,
                     state->line_buffer + state->line_size, state->debug_file, true};
  line_header h;
  // The order matters: each step uses what the one before it filled in. `sort_sequences` comes
  // last, so on failure the sequences are still the heap list, or already empty, and
  // `free_sequence_list` may be called.
  bool ok = read_header(unit, c, h) && read_directories_and_files(table, c) &&
            run_program(unit, table, c, h) && sort_sequences(table);
  if (!ok) {
    free_sequence_list(table);
    _zob_dwarf_line_table_free(table);
    return nullptr;
  }
  return table;
}

// Frees just the two heap arrays; the table, sequences and rows stay with the file's allocator.
// Rows hold their own names, so address lookups do not need what is freed here. Clearing the
// pointers makes a repeated call harmless.
void _zob_dwarf_line_table_free(zob_dwarf_line_table *table) {
  if (table == nullptr) return;
  free(table->dirs);
  free(table->files);
  table->dirs = nullptr;
  table->files = nullptr;
  table->dir_count = table->file_count = 0;
}

// Builds the full name of a file, counted from 1, as a heap string that the caller frees; null
// when out of memory. Number 0 gives the placeholder quietly, while a number past the table is
// also reported.
char *_zob_dwarf_file_name(zob_dwarf_line_table *table, uint32_t number) {
  if (number == 0 || number - 1 >= table->file_count) {
    if (number != 0) _zob_error_handler("Dwarf Error: mangled line number section (bad file number).");
    return heap_copy("<unknown>");
  }
  const zob_dwarf_file_entry &entry = table->files[number - 1];
  // `DW_LNE_define_file` can store an entry whose name is null, since an empty text reads as null.
  const char *name = entry.name != nullptr ? entry.name : "";
  if (name[0] == '/') return heap_copy(name);
  // A directory index past the table counts as none.
  const char *subdir = entry.dir != 0 && entry.dir <= table->dir_count ? table->dirs[entry.dir - 1]
                                                                      : nullptr;
  // An absolute directory replaces the compilation directory. With "/src", "lib" and "a.c" the
  // result is "/src/lib/a.c"; with directory "/inc" it is "/inc/a.c"; without a compilation
  // directory it is "lib/a.c".
  const char *dir = subdir != nullptr && subdir[0] == '/' ? nullptr : table->comp_dir;
  if (dir == nullptr) {
    dir = subdir;
    subdir = nullptr;
  }
  if (dir == nullptr) return heap_copy(name);
  // The two fixed extra bytes are a slash and the closing NUL; a subdirectory adds its own slash.
  size_t length = strlen(dir) + 1 + strlen(name) + 1 + (subdir != nullptr ? strlen(subdir) + 1 : 0);
  auto *text = static_cast<char *>(zob_alloc_heap(length));
  if (text == nullptr) return nullptr;
  if (subdir != nullptr)
    snprintf(text, length, "%s/%s/%s", dir, subdir, name);
  else
    snprintf(text, length, "%s/%s", dir, name);
  return text;
}

// Needs the table as `sort_sequences` leaves it, sorted and without overlaps. On failure
// `file_name` is set to null and the other results are left alone; on success the name belongs to
// the row and must not be freed, and it is null if the row has none.
bool _zob_dwarf_lookup_address_in_lines(zob_dwarf_line_table *table, uint64_t address,
                                        const char **file_name, uint32_t *line,
                                        uint32_t *discriminator) {
  uint32_t low = 0, high = table->seq_count;
  const zob_dwarf_sequence *found = nullptr;
  // Each sequence is half open: an address equal to its last row's address lies past it and the
  // search goes on to the right.
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    const zob_dwarf_sequence *seq = &table->sequences[mid];
    if (address < seq->low)
      high = mid;
    else if (address >= seq->last->address)
      low = mid + 1;
    else {
      found = seq;
      break;
    }
  }
  if (found != nullptr) {
    const zob_dwarf_line_row *row = row_at(found, address);
    // The last row only marks where the sequence stops, and a row that ends a sequence describes
    // no code, so neither gives a line.
    if (row != nullptr && row != found->last && row->end_sequence == 0) {
      *file_name = row->filename;
      *line = row->line;
      if (discriminator != nullptr) *discriminator = row->discriminator;
      return true;
    }
  }
  *file_name = nullptr;
  return false;
}
