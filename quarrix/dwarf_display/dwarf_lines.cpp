// The line-number sections: a raw dump of headers and opcodes, and a decoded
// dump of the rows of the line matrix.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// The header fields that drive the line program. unit_length leaves out the length field itself.
// header_length is only printed: both dumps find the program by walking the tables.
struct dwarf_line_header {
  std::uint64_t unit_length;
  std::uint16_t version;
  std::uint32_t header_length;
  std::uint8_t min_insn_length;
  std::uint8_t max_ops_per_insn;
  std::uint8_t default_is_stmt;
  int line_base;
  std::uint8_t line_range;
  std::uint8_t opcode_base;
};

// Registers of the line-number machine plus last_file_entry, the number of the latest file entry
// listed or defined.
struct dwarf_line_state {
  std::uint64_t address;
  std::uint32_t file;
  std::uint32_t line;
  std::uint32_t column;
  int is_stmt;
  int basic_block;
  std::uint8_t op_index;
  std::uint8_t end_sequence;
  int last_file_entry;
};

// One state serves both dumps, so each unit must start with dwarf_reset_line_state.
dwarf_line_state state;
// The latest full header of each dump, reused by fragment sections, which carry none. While it is
// still zero, its line_range of 0 makes line_range_usable refuse the program.
dwarf_line_header saved_raw_header;
dwarf_line_header saved_decoded_header;

// File and line start at 1 and the rest at 0, last_file_entry included; is_stmt starts as the
// header says.
void dwarf_reset_line_state(int default_is_stmt) {
  state = dwarf_line_state{};
  state.file = 1;
  state.line = 1;
  state.is_stmt = default_is_stmt;
}

const char *u(std::uint64_t v) { return dwarf_vma_to_text('u', v, 0); }
const char *d(std::uint64_t v) { return dwarf_vma_to_text('d', v, 0); }
const char *x(std::uint64_t v) { return dwarf_vma_to_text('x', v, 0); }


bool is_fragment(const dwarf_section_record *section) {
  const char *name = dwarf_row_name(section);
  return std::strncmp(name, ".debug_line.", 12) == 0 && std::strcmp(name, ".debug_line.dwo") != 0;
}

// Null after a warning; otherwise the opcode-length array.
const unsigned char *dwarf_read_line_header(const dwarf_section_record *section, const unsigned char *start,
                                            const unsigned char *end, dwarf_line_header *header,
                                            const unsigned char **program_end) {
  dwarf_cursor in{start, end};
  header->unit_length = in.fixed(4);
  unsigned offset_size = 4;
  unsigned length_size = 4;
  // This escape value announces a 64-bit length, and with it 8-byte offsets; 4 + 8 bytes make the
  // length field 12.
  if (header->unit_length == 0xffffffff) {
    header->unit_length = in.fixed(8);
    offset_size = 8;
    length_size = 12;
  }
  // Tested against the whole section, with the size compared first so the subtraction cannot wrap.
  // A unit too long only for what follows start is cut at the end of this function.
  if (section->size < length_size || header->unit_length > section->size - length_size) {
    // Minus the length field's own size, 0xfffffffc for a 4-byte field, is accepted and stands for
    // the section size less that field.
    if (header->unit_length == static_cast<std::uint32_t>(-static_cast<std::int32_t>(length_size))) {
      header->unit_length = section->size - length_size;
    } else {
      warn("The line info appears to be corrupt - the section is too small\n");
      return nullptr;
    }
  }
  header->version = static_cast<std::uint16_t>(in.fixed(2));
  // The header of version 5 is laid out differently, so the reads below would misplace its fields.
  if (header->version < 2 || header->version > 4) {
    warn("Only DWARF version 2, 3 and 4 line info is currently supported.\n");
    return nullptr;
  }
  header->header_length = static_cast<std::uint32_t>(in.fixed(offset_size));
  header->min_insn_length = static_cast<std::uint8_t>(in.fixed(1));
  // The field exists from version 4 on; 1 makes advance_address use plain addresses for older
  // units.
  header->max_ops_per_insn = 1;
  if (header->version >= 4) {
    header->max_ops_per_insn = static_cast<std::uint8_t>(in.fixed(1));
    // It is a divisor in advance_address.
    if (header->max_ops_per_insn == 0) {
      warn("Invalid maximum operations per insn.\n");
      return nullptr;
    }
  }
  header->default_is_stmt = static_cast<std::uint8_t>(in.fixed(1));
  // The byte is signed: 0xfb becomes -5.
  header->line_base = static_cast<int>(static_cast<std::int8_t>(in.fixed(1)));
  header->line_range = static_cast<std::uint8_t>(in.fixed(1));
  header->opcode_base = static_cast<std::uint8_t>(in.fixed(1));
  // A unit the length lets run past the section is cut at its end.
  std::uint64_t room = static_cast<std::uint64_t>(end - start);
  // Cannot overflow: by now the length is at most the section size less length_size.
  std::uint64_t total = header->unit_length + length_size;
  *program_end = total <= room ? start + total : end;
  if (total > room) warn("The line info appears to be corrupt - the section is too small\n");
  return in.p;
}

// The address advance of an operation count, by the op-index rule.
void advance_address(const dwarf_line_header &header, std::uint64_t advance) {
  // With one operation per instruction op_index stays 0 and the advance is a count of
  // instructions.
  if (header.max_ops_per_insn == 1) {
    state.address += advance * header.min_insn_length;
    return;
  }
  // Operations left over from the last advance count too. With 4 per instruction, op_index 3 and
  // an advance of 6 make 9: two whole instructions are added to the address and op_index becomes
  // 1.
  std::uint64_t ops = state.op_index + advance;
  state.address += ops / header.max_ops_per_insn * header.min_insn_length;
  state.op_index = static_cast<std::uint8_t>(ops % header.max_ops_per_insn);
}

// Prints the state after the move, so advance_address must run first. With several operations per
// instruction the amount is in operations and the op index follows in brackets.
void print_advance(const char *what, const dwarf_line_header &header, std::uint64_t advance) {
  if (header.max_ops_per_insn == 1)
    std::printf("%s%s to 0x%s", what, u(advance * header.min_insn_length), x(state.address));
  else
    std::printf("%s%s to 0x%s[%d]", what, u(advance), x(state.address), state.op_index);
}

void print_unknown_opcode(unsigned op, dwarf_cursor &in, const unsigned char *lengths) {
  std::printf("  Unknown opcode %d with operands: ", op);
  // Fragments have no length array. Their operands cannot be skipped, so the bytes are taken as
  // further opcodes.
  if (lengths != nullptr) {
    // op is at least 1, as 0 goes to the extended opcodes, and below opcode_base, so the entry
    // exists.
    unsigned count = lengths[op - 1];
    for (unsigned i = 0; i < count; i++) std::printf("0x%s%s", x(in.uleb()), i + 1 < count ? ", " : "");
  }
  std::printf("\n");
}

// Bytes of a 16-bit operand, an operand array entry: inside the section.
const char *const hp_extended_names[] = {
    "DW_LNE_HP_negate_is_UV_update", "DW_LNE_HP_push_context", "DW_LNE_HP_pop_context",
    "DW_LNE_HP_set_file_line_column", "DW_LNE_HP_set_routine_name", "DW_LNE_HP_set_sequence",
    "DW_LNE_HP_negate_post_semantics", "DW_LNE_HP_negate_function_exit", "DW_LNE_HP_negate_front_end_logical",
};

// p[0] is the sub-opcode, which length counts, so the operands start at index 1 and number length
// - 1. The printed length is the declared one even when the end cuts the bytes short.
void print_operand_bytes(const char *label, const unsigned char *p, std::uint64_t length, const unsigned char *end) {
  std::printf("%slength %d [", label, static_cast<int>(length - 1));
  for (std::uint64_t i = 1; i < length && p + i < end; i++) std::printf(" %02x", p[i]);
  std::printf("]\n");
}

void show_correlation(dwarf_cursor in) {
  std::printf("DW_LNE_HP_source_file_correlation\n");
  while (in.p < in.end) {
    std::uint64_t op = in.uleb();
    switch (op) {
      case 1: std::printf("    DW_LNE_HP_SFC_formfeed\n"); break;
      case 2: std::printf("    DW_LNE_HP_SFC_set_listing_line (%s)\n", u(in.uleb())); break;
      case 3: {
        // Read one after the other into variables, because the order in which printf arguments are
        // evaluated is not fixed.
        std::uint64_t a = in.uleb(), b = in.uleb(), c = in.uleb();
        std::printf("    DW_LNE_HP_SFC_associate (%s,%s,%s)\n", u(a), u(b), u(c));
        break;
      }
      // The size of its operands is unknown, so the rest cannot be read in step.
      default: std::printf("    UNKNOWN DW_LNE_HP_SFC opcode (%u)\n", static_cast<unsigned>(op)); return;
    }
  }
}

// The extended opcode at in.p (its 0 byte already read).
void dwarf_show_extended_line_op(dwarf_cursor &in, const dwarf_line_header &header) {
  unsigned count = 0;
  std::uint64_t length = dwarf_decode_leb128(in.p, &count, false, in.end);
  in.p += count;
  if (length == 0 || in.p >= in.end) {
    warn("badly formed extended line op encountered!\n");
    return;
  }
  const unsigned char *op_start = in.p;
  const unsigned char *op_end = dwarf_advance(op_start, length, in.end);
  unsigned sub = *in.p;
  std::printf("  Extended opcode %d: ", sub);
  dwarf_cursor operands{op_start + 1, in.end};
  switch (sub) {
    case 1:
      std::printf("End of Sequence\n\n");
      dwarf_reset_line_state(header.default_is_stmt);
      break;
    case 2: {
      // The sub-opcode takes one byte of length, so a length of 9 means an 8-byte address.
      std::uint64_t address = operands.fixed(length - 1);
      std::printf("set Address to 0x%s\n", x(address));
      state.address = address;
      state.op_index = 0;
      break;
    }
    case 3: {
      std::printf("define new File Table entry\n");
      std::printf("  Entry\tDir\tTime\tSize\tName\n");
      std::printf("   %d\t", ++state.last_file_entry);
      int name_length = 0;
      const char *name = operands.name(&name_length);
      for (int i = 0; i < 3; i++) std::printf("%s\t", u(operands.uleb()));
      std::printf("%.*s\n\n", name_length, name);
      // The name and the three numbers carry no size of their own, so what they used is compared
      // with the declared length.
      if (static_cast<std::uint64_t>(operands.p - op_start) != length || operands.p >= in.end)
        warn("DW_LNE_define_file: Bad opcode length\n");
      break;
    }
    case 4: std::printf("set Discriminator to %s\n", u(operands.uleb())); break;
    case 32: std::printf("DW_LNE_HP_define_proc\n"); break;
    // Bounded by the opcode itself, because show_correlation reads until its end.
    case 128: show_correlation(dwarf_cursor{op_start + 1, op_end}); break;
    default:
      if (sub >= 17 && sub <= 25)
        std::printf("%s\n", hp_extended_names[sub - 17]);
      else
        print_operand_bytes(sub > 128 ? "user defined: " : "UNKNOWN: ", op_start, length, in.end);
      break;
  }
  // The declared length decides where the next opcode starts, however many operand bytes were
  // used.
  in.p = op_end;
}

bool opcodes_inside(const unsigned char *lengths, const dwarf_line_header &header, const unsigned char *end) {
  // opcode_base is one more than the array holds: 13 means 12 entries. A base of 0 is let through
  // first, since 0 - 1u would wrap.
  return header.opcode_base == 0 || static_cast<std::uint64_t>(end - lengths) >= header.opcode_base - 1u;
}

// One statement of the raw dump.
void show_raw_statement(dwarf_cursor &in, const dwarf_line_header &header, const unsigned char *lengths) {
  unsigned op = *in.p++;
  // Special opcode, one byte for both an address and a line step. With opcode_base 13, line_base
  // -5 and line_range 14, opcode 75 gives 62: 62 / 14 advances 4 operations, and 62 % 14 = 6 adds
  // 6 - 5 = 1 line.
  if (op >= header.opcode_base) {
    unsigned adjusted = op - header.opcode_base;
    std::uint64_t advance = adjusted / header.line_range;
    int line_advance = static_cast<int>(adjusted % header.line_range) + header.line_base;
    advance_address(header, advance);
    std::printf("  Special opcode %d: ", adjusted);
    print_advance("advance Address by ", header, advance);
    // line is unsigned; a negative step works by wrapping modulo 2^32.
    state.line += line_advance;
    // Widened through int64_t so that a negative step keeps its sign in the text.
    std::printf(" and Line by %s to %d\n", d(static_cast<std::uint64_t>(static_cast<std::int64_t>(line_advance))),
                static_cast<int>(state.line));
    return;
  }
  switch (op) {
    case 0: dwarf_show_extended_line_op(in, header); break;
    case 1: std::printf("  Copy\n"); break;
    case 2: {
      std::uint64_t advance = in.uleb();
      advance_address(header, advance);
      print_advance("  Advance PC by ", header, advance);
      std::printf("\n");
      break;
    }
    case 3: {
      // Held unsigned, yet its low 32 bits still move the line back: -3 becomes 0xfffffffd.
      std::uint64_t advance = in.sleb();
      state.line += static_cast<std::uint32_t>(advance);
      std::printf("  Advance Line by %s to %d\n", d(advance), static_cast<int>(state.line));
      break;
    }
    case 4:
      state.file = static_cast<std::uint32_t>(in.uleb());
      std::printf("  Set File Name to entry %s in the File Name Table\n", d(state.file));
      break;
    case 5:
      state.column = static_cast<std::uint32_t>(in.uleb());
      std::printf("  Set column to %s\n", u(state.column));
      break;
    case 6:
      state.is_stmt = !state.is_stmt;
      std::printf("  Set is_stmt to %s\n", d(static_cast<std::uint64_t>(state.is_stmt)));
      break;
    case 7:
      state.basic_block = 1;
      std::printf("  Set basic block\n");
      break;
    case 8: {
      // The address step of special opcode 255, without its line step. With base 13 and range 14
      // it is 242 / 14 = 17.
      std::uint64_t advance = (255u - header.opcode_base) / header.line_range;
      advance_address(header, advance);
      print_advance("  Advance PC by constant ", header, advance);
      std::printf("\n");
      break;
    }
    case 9: {
      // A plain 2-byte number that is not scaled by min_insn_length, unlike the amounts of opcodes
      // 2 and 8.
      std::uint64_t advance = in.fixed(2);
      state.address += advance;
      state.op_index = 0;
      std::printf("  Advance PC by fixed size amount %s to 0x%s\n", u(advance), x(state.address));
      break;
    }
    case 10: std::printf("  Set prologue_end to true\n"); break;
    case 11: std::printf("  Set epilogue_begin to true\n"); break;
    case 12: std::printf("  Set ISA to %s\n", u(in.uleb())); break;
    default: print_unknown_opcode(op, in, lengths); break;
  }
}

// Both dumps ask this before running a program, since line_range is the divisor for special
// opcodes and the constant advance.
bool line_range_usable(const dwarf_line_header &header) {
  if (header.line_range != 0) return true;
  warn("Line range of 0 is invalid, the line number program of this unit is not shown\n");
  return false;
}

// Walks the units of the section in turn: header, opcode lengths, directory and file tables, then
// the program statement by statement. A header that cannot be read ends the dump with 0, because
// the start of the next unit is worked out from it.
int dwarf_show_lines_raw(dwarf_section_record *section) {
  const unsigned char *start = section->contents;
  const unsigned char *end = start + section->size;
  std::printf("Raw dump of debug contents of section %s:\n\n", dwarf_row_name(section));
  bool fragment = is_fragment(section);
  const unsigned char *p = start;
  while (p < end) {
    dwarf_line_header header{};
    const unsigned char *program_end = end;
    const unsigned char *lengths = nullptr;
    // A fragment is a bare program up to the section end: program_end stays at end, so the loop
    // runs once.
    if (fragment) {
      header = saved_raw_header;
      dwarf_reset_line_state(header.default_is_stmt);
    } else {
      const unsigned char *unit_start = p;
      lengths = dwarf_read_line_header(section, p, end, &header, &program_end);
      if (lengths == nullptr) return 0;
      std::printf("  Offset:                      0x%lx\n", static_cast<unsigned long>(unit_start - start));
      std::printf("  Length:                      %ld\n", static_cast<long>(header.unit_length));
      std::printf("  DWARF Version:               %d\n", header.version);
      std::printf("  Prologue Length:             %d\n", static_cast<int>(header.header_length));
      std::printf("  Minimum Instruction Length:  %d\n", header.min_insn_length);
      if (header.version >= 4) std::printf("  Maximum Ops per Instruction: %d\n", header.max_ops_per_insn);
      std::printf("  Initial value of 'is_stmt':  %d\n", header.default_is_stmt);
      std::printf("  Line Base:                   %d\n", header.line_base);
      std::printf("  Line Range:                  %d\n", header.line_range);
      std::printf("  Opcode Base:                 %d\n", header.opcode_base);
      dwarf_reset_line_state(header.default_is_stmt);
      std::printf("\n Opcodes:\n");
      if (!opcodes_inside(lengths, header, end)) {
        warn("The line info appears to be corrupt - the section is too small\n");
        return 0;
      }
      for (unsigned i = 1; i < header.opcode_base; i++)
        std::printf("  Opcode %d has %d args\n", i, lengths[i - 1]);
      // The directory table follows the opcode lengths. It is a run of names closed by an empty
      // one, so a 0 byte here means no directories.
      dwarf_cursor in{lengths + (header.opcode_base > 0 ? header.opcode_base - 1 : 0), end};
      if (in.p >= end || *in.p == 0) {
        std::printf("\n The Directory Table is empty.\n");
      } else {
        std::printf("\n The Directory Table (offset 0x%lx):\n", static_cast<unsigned long>(in.p - start));
        for (int number = 1; in.p < end && *in.p != 0; number++) {
          int length = 0;
          const char *name = in.name(&length);
          std::printf("  %d\t%.*s\n", number, length, name);
        }
      }
      // Steps over the 0 byte that closes the directory table.
      in.p = dwarf_advance(in.p, 1, end);
      if (in.p >= end || *in.p == 0) {
        std::printf("\n The File Name Table is empty.\n");
      } else {
        std::printf("\n The File Name Table (offset 0x%lx):\n", static_cast<unsigned long>(in.p - start));
        std::printf("  Entry\tDir\tTime\tSize\tName\n");
        while (in.p < end && *in.p != 0) {
          // Counting from the 0 of the reset above makes the first entry 1.
          std::printf("  %d\t", ++state.last_file_entry);
          int length = 0;
          const char *name = in.name(&length);
          for (int i = 0; i < 3; i++) std::printf("%s\t", u(in.uleb()));
          std::printf("%.*s\n", length, name);
          if (in.p >= end) {
            warn("Corrupt file name table entry\n");
            break;
          }
        }
      }
      in.p = dwarf_advance(in.p, 1, end);
      std::printf("\n");
      saved_raw_header = header;
      p = in.p;
    }
    // The tables are read up to the section end, so they can pass the end of their unit.
    if (p >= program_end) {
      std::printf(" No Line Number Statements.\n");
    } else if (line_range_usable(header)) {
      std::printf(" Line Number Statements:\n");
      dwarf_cursor in{p, program_end};
      while (in.p < program_end) {
        std::printf("  [0x%08lx]", static_cast<unsigned long>(in.p - start));
        show_raw_statement(in, header, lengths);
      }
      std::printf("\n");
    }
    // Taken from the unit length and not from where the statements ended, which keeps the next
    // unit in step.
    p = program_end;
  }
  return 1;
}

// name points into the section contents and need not end in a NUL, so it goes with name_length.
struct file_entry {
  const char *name;
  int name_length;
  std::uint64_t directory;
};

// Tables of one unit. Files and directories are numbered from 1, hence the - 1 at each lookup;
// directory 0 has no entry and prints as a dot.
struct decoded_tables {
  std::vector<file_entry> files;
  std::vector<std::pair<const char *, int>> directories;
};

// The file entry the state names, or null outside the table.
const file_entry *current_file(const decoded_tables &tables) {
  if (state.file == 0 || state.file > tables.files.size()) return nullptr;
  return &tables.files[state.file - 1];
}

void print_file_change(const decoded_tables &tables) {
  const file_entry *entry = current_file(tables);
  if (entry == nullptr) {
    std::printf("\n [Use file table entry %d]\n", static_cast<int>(state.file - 1));
  } else if (entry->directory == 0) {
    std::printf("\n./%.*s:[++]\n", entry->name_length, entry->name);
  } else if (entry->directory > tables.directories.size()) {
    std::printf("\n [Use directory table entry %d]\n", static_cast<int>(entry->directory - 1));
  } else {
    auto [directory, length] = tables.directories[entry->directory - 1];
    std::printf("\n%.*s/%.*s:\n", length, directory, entry->name_length, entry->name);
  }
}

void print_row(const decoded_tables &tables, const dwarf_line_header &header) {
  const file_entry *entry = current_file(tables);
  const char *name = entry != nullptr ? entry->name : "<unknown>";
  int length = entry != nullptr ? entry->name_length : 9;
  unsigned long long address = state.address;
  bool one_op = header.max_ops_per_insn == 1;
  if (length > 35 && dwarf_flag_wide) {
    if (one_op)
      std::printf("%.*s  %11d  %#18llx\n", length, name, static_cast<int>(state.line), address);
    else
      std::printf("%.*s  %11d  %#18llx[%d]\n", length, name, static_cast<int>(state.line), address, state.op_index);
    return;
  }
  if (length > 35) {
    // Keeps the last 35 characters: a name of 50 loses its first 15.
    name += length - 35;
    length = 35;
  }
  if (one_op)
    std::printf("%-35.*s  %11d  %#18llx\n", length, name, static_cast<int>(state.line), address);
  else
    std::printf("%-35.*s  %11d  %#18llx[%d]\n", length, name, static_cast<int>(state.line), address, state.op_index);
}

// One extended opcode of the decoded dump, bounded by the program end.
void decoded_extended_op(dwarf_cursor &in, const dwarf_line_header &header, decoded_tables &tables, const unsigned char *section_end) {
  unsigned count = 0;
  std::uint64_t length = dwarf_decode_leb128(in.p, &count, false, in.end);
  if (length == 0 || in.p + count >= in.end) {
    warn("badly formed extended line op encountered!\n");
    in.p += count;
    return;
  }
  in.p += count;
  const unsigned char *op_start = in.p;
  unsigned sub = *op_start;
  dwarf_cursor operands{op_start + 1, in.end};
  switch (sub) {
    case 1: dwarf_reset_line_state(header.default_is_stmt); break;
    case 2: {
      // Bounded by the section end, so an address that crosses the program end is still read in
      // full if the section holds it.
      dwarf_cursor bytes{op_start + 1, section_end};
      state.address = bytes.fixed(length - 1);
      state.op_index = 0;
      break;
    }
    case 3: {
      file_entry entry{};
      entry.name = operands.name(&entry.name_length);
      entry.directory = operands.uleb();
      operands.uleb();
      operands.uleb();
      // Appended to the unit's table, so a later set-file opcode can name it.
      tables.files.push_back(entry);
      state.last_file_entry++;
      break;
    }
    // Skipped silently; the step after the switch moves over their operands.
    case 4:
    case 22: break;
    default: std::printf("UNKNOWN (%u): length %d\n", sub, static_cast<int>(length)); break;
  }
  in.p = dwarf_advance(op_start, length, in.end);
}

// Runs one program, printing a row for each special opcode and each Copy from the state the other
// opcodes build up. lengths is null for a fragment.
void run_decoded_program(dwarf_cursor in, const dwarf_line_header &header, const unsigned char *lengths,
                         decoded_tables &tables, const unsigned char *section_end) {
  while (in.p < in.end) {
    unsigned op = *in.p++;
    if (op >= header.opcode_base) {
      unsigned adjusted = op - header.opcode_base;
      // Same split as in show_raw_statement. Both steps come before print_row, because a row shows
      // the state after the opcode.
      advance_address(header, adjusted / header.line_range);
      state.line += static_cast<int>(adjusted % header.line_range) + header.line_base;
      print_row(tables, header);
      if (adjusted == 1) std::printf("\n");
      continue;
    }
    switch (op) {
      case 0: decoded_extended_op(in, header, tables, section_end); break;
      case 1:
        print_row(tables, header);
        std::printf("\n");
        break;
      case 2: advance_address(header, in.uleb()); break;
      case 3: state.line += static_cast<std::uint32_t>(in.sleb()); break;
      case 4:
        state.file = static_cast<std::uint32_t>(in.uleb());
        print_file_change(tables);
        break;
      case 5: state.column = static_cast<std::uint32_t>(in.uleb()); break;
      case 6: state.is_stmt = !state.is_stmt; break;
      case 7: state.basic_block = 1; break;
      case 8: advance_address(header, (255u - header.opcode_base) / header.line_range); break;
      case 9:
        state.address += in.fixed(2);
        state.op_index = 0;
        break;
      case 10:
      case 11: break;
      case 12: std::printf("  Set ISA to %lu\n", static_cast<unsigned long>(in.uleb())); break;
      default: print_unknown_opcode(op, in, lengths); break;
    }
  }
}

void print_unit_line(const decoded_tables &tables) {
  const file_entry &first = tables.files[0];
  // A directory index past the table reads as if there were no table.
  if (tables.directories.empty() || first.directory > tables.directories.size()) {
    std::printf("CU: %.*s:\n", first.name_length, first.name);
  } else {
    const char *directory = ".";
    int length = 1;
    if (first.directory != 0) {
      directory = tables.directories[first.directory - 1].first;
      length = tables.directories[first.directory - 1].second;
    }
    // Without wide output a directory of 76 characters or more is left out and only the file name
    // shown.
    if (dwarf_flag_wide || length < 76)
      std::printf("CU: %.*s/%.*s:\n", length, directory, first.name_length, first.name);
    else
      std::printf("%.*s:\n", first.name_length, first.name);
  }
  std::printf("File name                            Line number    Starting address\n");
}

// Same walk over units as the raw dump, but the tables are collected instead of printed and the
// program is run for its rows.
int dwarf_show_lines_decoded(dwarf_section_record *section) {
  const unsigned char *start = section->contents;
  const unsigned char *end = start + section->size;
  std::printf("Decoded dump of debug contents of section %s:\n\n", dwarf_row_name(section));
  bool fragment = is_fragment(section);
  const unsigned char *p = start;
  while (p < end) {
    dwarf_line_header header{};
    const unsigned char *program_end = end;
    const unsigned char *lengths = nullptr;
    // New for each unit. A fragment brings no tables, so its rows find no file entry until the
    // program defines one.
    decoded_tables tables;
    if (fragment) {
      header = saved_decoded_header;
      dwarf_reset_line_state(header.default_is_stmt);
    } else {
      lengths = dwarf_read_line_header(section, p, end, &header, &program_end);
      if (lengths == nullptr) return 0;
      dwarf_reset_line_state(header.default_is_stmt);
      if (!opcodes_inside(lengths, header, end)) return 0;
      dwarf_cursor in{lengths + (header.opcode_base > 0 ? header.opcode_base - 1 : 0), end};
      while (in.p < end && *in.p != 0) {
        int length = 0;
        const char *name = in.name(&length);
        tables.directories.emplace_back(name, length);
      }
      in.p = dwarf_advance(in.p, 1, end);
      while (in.p < end && *in.p != 0) {
        file_entry entry{};
        entry.name = in.name(&entry.name_length);
        entry.directory = in.uleb();
        in.uleb();
        in.uleb();
        tables.files.push_back(entry);
      }
      in.p = dwarf_advance(in.p, 1, end);
      // print_unit_line reads files[0], so it needs at least one file.
      if (!tables.files.empty()) print_unit_line(tables);
      saved_decoded_header = header;
      p = in.p;
    }
    if (p < program_end && line_range_usable(header))
      run_decoded_program(dwarf_cursor{p, program_end}, header, lengths, tables, end);
    std::printf("\n");
    p = program_end;
  }
  return 1;
}

}  // namespace

int dwarf_show_lines(dwarf_section_record *section, void *) {
  // With no choice made the raw dump is the default. The flag itself is changed, so the choice
  // holds for later sections too.
  if (dwarf_flag_lines == 0) dwarf_flag_lines |= 1;
  int result = 1;
  if (dwarf_flag_lines & 1) result &= dwarf_show_lines_raw(section);
  if (dwarf_flag_lines & 2) {
    // The decoded dump runs even after the raw one has failed; a failure in either gives 0.
    if (!dwarf_show_lines_decoded(section)) return 0;
  }
  return result;
}
