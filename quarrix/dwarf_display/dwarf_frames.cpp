// Call-frame information: each CIE and FDE with its instructions, or the
// table of register rules they produce.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// The rule values are the opcodes of the instructions that set them, so 0x10 appears as 16 and
// 0x80 as 128. The type is 16 bits wide because both -1 and 128 must fit.
enum dwarf_rule : std::int16_t {
  DWARF_RULE_UNREFERENCED = -1,
  DWARF_RULE_UNDEFINED = 7,
  DWARF_RULE_SAME_VALUE = 8,
  DWARF_RULE_REGISTER = 9,
  DWARF_RULE_EXPRESSION = 16,
  DWARF_RULE_VALUE_OFFSET = 20,
  DWARF_RULE_VALUE_EXPRESSION = 22,
  DWARF_RULE_OFFSET = 128,
};

// Register numbers past any register file; a hostile number beyond it is a
// bad register rather than megabytes of columns.
constexpr std::uint64_t frame_register_limit = 4096;
// Remembered states kept at most; real code nests a few.
constexpr std::size_t remembered_limit = 1024;

// Two parallel arrays indexed by register number; whoever resizes one must resize the other. What
// a value means depends on its kind: an offset from the CFA for the two offset rules, a register
// number for the register rule, and 0 for the rest.
struct frame_columns {
  std::vector<std::int16_t> kinds;
  std::vector<std::int32_t> values;
};

// Serves both as the description of a CIE or FDE and as the running state of its instructions:
// pc_begin, the CFA fields and the columns change while the second pass runs.
struct dwarf_frame_chunk {
  std::uint64_t chunk_start;  // section offset of the length field
  frame_columns columns;      // grown as registers are used
  std::string augmentation;
  std::uint32_t code_factor;
  std::int32_t data_factor;
  std::uint64_t pc_begin;
  std::uint64_t pc_range;
  std::uint32_t cfa_reg;
  std::int32_t cfa_offset;
  std::uint32_t ra;
  // Stays 0 unless the augmentation string carries an R; 0 leaves the operand size at the walk's
  // saved address size.
  std::uint8_t fde_encoding;
  // Nonzero while the CFA comes from an expression; rows then print "exp" in place of cfa_reg and
  // cfa_offset.
  std::uint8_t cfa_exp;
  // Starts as the saved address size, is replaced by the pointer size of a version 4 CIE, and then
  // by the size of the R encoding when that is nonzero.
  std::uint8_t ptr_size;
  std::uint8_t segment_size;
};

// A register past the end reads as unreferenced, which lets a restore consult a CIE with fewer
// columns than the FDE, and lets a row run up to the widest table met so far.
std::int16_t kind_of(const dwarf_frame_chunk &chunk, std::uint64_t reg) {
  return reg < chunk.columns.kinds.size() ? chunk.columns.kinds[reg] : DWARF_RULE_UNREFERENCED;
}

std::int32_t value_of(const dwarf_frame_chunk &chunk, std::uint64_t reg) {
  return reg < chunk.columns.values.size() ? chunk.columns.values[reg] : 0;
}

// -1 when the register cannot have a column, else 1.
int dwarf_frame_need_columns(dwarf_frame_chunk &chunk, std::uint64_t reg) {
  // This test comes before the resize, so the largest accepted number, 4095, bounds the table at
  // 4096 columns and reg + 1 cannot overflow.
  if (reg >= frame_register_limit) return -1;
  if (dwarf_regnames_count() != 0 && reg > dwarf_regnames_count()) return -1;
  if (reg < chunk.columns.kinds.size()) return 1;
  // Every column up to reg is created, but the new ones are unreferenced and so stay out of the
  // printed table. Asking for register 16 in an empty table makes 17 columns and shows none of
  // them yet.
  chunk.columns.kinds.resize(reg + 1, DWARF_RULE_UNREFERENCED);
  chunk.columns.values.resize(reg + 1, 0);
  return 1;
}

// Products of file values wrap as the format's unsigned arithmetic does.
std::int64_t scaled_by(std::int64_t value, std::int64_t factor) {
  // Multiplying as unsigned avoids undefined signed overflow and gives the same low 64 bits, so 2
  // times -8 still comes out as -16.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) * static_cast<std::uint64_t>(factor));
}


// State that lasts for one section. The CIEs must outlive the entries that define them because
// later FDEs copy from them and restore from them.
struct frame_walk {
  dwarf_section_record *section;
  const unsigned char *start;
  const unsigned char *end;
  bool is_eh;
  // The global address size on entry. Entries overwrite the global with their own size, and
  // show_entry puts this one back before it returns.
  int saved_eh_size;
  std::vector<std::unique_ptr<dwarf_frame_chunk>> cies;
  std::vector<frame_columns> remembered;
  std::size_t max_columns = 0;
  bool interp;
};

const char *reg_text(std::uint64_t reg) {
  // Numbers above 32 bits are pinned to the maximum instead of being truncated; a plain cast would
  // turn 0x100000006 into the name of register 6.
  return dwarf_register_name(reg > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(reg), false);
}
const char *column_name(std::uint64_t reg) {
  return dwarf_register_name(reg > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(reg), true);
}

const char *location_text(std::uint64_t pc) {
  return dwarf_vma_to_text(0, pc, static_cast<unsigned>(std::clamp(dwarf_eh_address_size, 0, 8)));
}

// Prints the rules in force at pc_begin. The heading is printed once per entry, from the columns
// that exist at the first row, so columns must be created before any row is shown; first_pass sees
// to that.
void dwarf_frame_show_row(const dwarf_frame_chunk &chunk, bool *need_header, std::size_t *max_columns) {
  *max_columns = std::max(*max_columns, chunk.columns.kinds.size());
  if (*need_header) {
    *need_header = false;
    // The location heading takes two characters per address byte, so 16 for an address size of 8.
    std::printf("%-*s CFA      ", 2 * dwarf_eh_address_size, "   LOC");
    for (std::size_t r = 0; r < *max_columns; r++) {
      if (kind_of(chunk, r) == DWARF_RULE_UNREFERENCED) continue;
      if (r == chunk.ra)
        std::printf("ra      ");
      else
        std::printf("%-5s ", column_name(r));
    }
    std::printf("\n");
  }
  dwarf_print_vma(chunk.pc_begin, static_cast<unsigned>(std::clamp(dwarf_eh_address_size, 0, 8)));
  char text[64];
  if (chunk.cfa_exp)
    std::snprintf(text, sizeof text, "exp");
  else
    std::snprintf(text, sizeof text, "%s%+d", column_name(chunk.cfa_reg), chunk.cfa_offset);
  std::printf("%-8s ", text);
  for (std::size_t r = 0; r < *max_columns; r++) {
    std::int16_t kind = kind_of(chunk, r);
    if (kind == DWARF_RULE_UNREFERENCED) continue;
    std::int32_t value = value_of(chunk, r);
    switch (kind) {
      case DWARF_RULE_UNDEFINED: std::snprintf(text, sizeof text, "u"); break;
      case DWARF_RULE_SAME_VALUE: std::snprintf(text, sizeof text, "s"); break;
      // An offset rule prints as its distance from the CFA: a value of -16 gives "c-16", meaning
      // the register is saved at CFA-16. The v form below means the register's value is that
      // address itself.
      case DWARF_RULE_OFFSET: std::snprintf(text, sizeof text, "c%+d", value); break;
      case DWARF_RULE_VALUE_OFFSET: std::snprintf(text, sizeof text, "v%+d", value); break;
      case DWARF_RULE_REGISTER: std::snprintf(text, sizeof text, "%s", reg_text(static_cast<std::uint32_t>(value))); break;
      case DWARF_RULE_EXPRESSION: std::snprintf(text, sizeof text, "exp"); break;
      case DWARF_RULE_VALUE_EXPRESSION: std::snprintf(text, sizeof text, "vexp"); break;
      default: std::snprintf(text, sizeof text, "n/a"); break;
    }
    std::printf("%-5s ", text);
  }
  std::printf("\n");
}

// There is no bounds check here: callers must have established that reg has a column, through
// dwarf_frame_need_columns or register_fits.
void set_rule(dwarf_frame_chunk &chunk, std::uint64_t reg, std::int16_t kind, std::int32_t value) {
  chunk.columns.kinds[reg] = kind;
  chunk.columns.values[reg] = value;
}

// Registers given a rule get a column, undefined until the rules run.
void first_pass(dwarf_cursor in, dwarf_frame_chunk &chunk, int encoded_size) {
  auto mark = [&](std::uint64_t reg) {
    // A number that cannot have a column is passed over silently; the second pass then finds no
    // column for it and reports a bad register.
    if (dwarf_frame_need_columns(chunk, reg) >= 0) set_rule(chunk, reg, DWARF_RULE_UNDEFINED, 0);
  };
  while (in.p < in.end) {
    unsigned op = *in.p++;
    unsigned low = op & 0x3f;
    switch (op & 0xc0) {
      // Three opcodes live in the top two bits and keep their operand in the low six: 0x86 is 0x80
      // with register 6. Each continue here goes on with the while loop, skipping the switch on
      // the full opcode.
      case 0x40: continue;
      case 0x80: in.uleb(); mark(low); continue;
      case 0xc0: mark(low); continue;
      default: break;
    }
    switch (op) {
      case 0x01: in.fixed(encoded_size); break;
      case 0x02: in.fixed(1); break;
      case 0x03: in.fixed(2); break;
      case 0x04: in.fixed(4); break;
      case 0x1d: in.fixed(8); break;
      case 0x05: case 0x11: case 0x14: case 0x15: case 0x2f: {
        std::uint64_t reg = in.uleb();
        in.uleb();
        mark(reg);
        break;
      }
      case 0x06: case 0x07: case 0x08: mark(in.uleb()); break;
      case 0x09: {
        std::uint64_t reg = in.uleb();
        in.uleb();
        mark(reg);
        break;
      }
      // These registers and offsets define the CFA, not a saved register, so no column is marked.
      case 0x0c: case 0x12: in.uleb(); in.uleb(); break;
      case 0x0d: case 0x0e: case 0x13: case 0x2e: in.uleb(); break;
      // The length read on the right moves in.p before the addition is applied, an order that
      // C++17 guarantees for compound assignment.
      case 0x0f: in.p += in.span(in.uleb()); break;
      case 0x10: case 0x16: {
        std::uint64_t reg = in.uleb();
        in.p += in.span(in.uleb());
        mark(reg);
        break;
      }
      default: break;
    }
  }
}

struct entry_context {
  frame_walk &walk;
  dwarf_frame_chunk &chunk;
  const dwarf_frame_chunk *cie;  // the FDE's CIE, or the entry itself
  // Byte size of the operand of DW_CFA_set_loc.
  int encoded_size;
  bool need_header = true;
};

void print_expression(dwarf_cursor &in, entry_context &context) {
  // The same length is used for the display and for the step afterwards, so the cursor lands
  // behind the block however much of it the display decoded.
  std::uint64_t length = in.span(in.uleb());
  dwarf_show_location_expr(in.p, static_cast<unsigned>(std::clamp(dwarf_eh_address_size, 0, 255)), 0, -1, length, 0,
                           context.walk.section);
  in.p += length;
}

// Advances of the location; a row of the interpreted table first.
void advance_location(entry_context &context, const char *name, std::int64_t amount, bool with_amount) {
  dwarf_frame_chunk &chunk = context.chunk;
  if (context.walk.interp) dwarf_frame_show_row(chunk, &context.need_header, &context.walk.max_columns);
  std::uint64_t advance = static_cast<std::uint64_t>(amount) * chunk.code_factor;
  chunk.pc_begin += advance;
  if (context.walk.interp) return;
  // Both forms print the scaled advance; with_amount only chooses between long and int.
  if (with_amount)
    std::printf("  %s: %ld to %s\n", name, static_cast<long>(advance), location_text(chunk.pc_begin));
  else
    std::printf("  %s: %d to %s\n", name, static_cast<int>(advance), location_text(chunk.pc_begin));
}

bool register_fits(entry_context &context, std::uint64_t reg) { return reg < context.chunk.columns.kinds.size(); }

// The listing line of a rule, printed outside the interpreted mode and for
// bad registers in both.
void rule_line(entry_context &context, bool bad, const char *format_name, std::uint64_t reg, const char *tail) {
  if (context.walk.interp && !bad) return;
  std::printf("  %s: %s%s%s", format_name, bad ? "bad register: " : "", reg_text(reg), tail);
}

// The offset is in units of the data factor: 2 with a factor of -8 is stored as -16. With may_grow
// false the column must already exist from the first pass. A bad register is still printed, but no
// rule is stored for it.
void offset_rule(entry_context &context, const char *name, std::uint64_t reg, std::int64_t offset,
                 std::int16_t kind, bool may_grow) {
  bool bad = may_grow ? dwarf_frame_need_columns(context.chunk, reg) < 0 : !register_fits(context, reg);
  long scaled = static_cast<long>(scaled_by(offset, context.chunk.data_factor));
  char tail[48];
  std::snprintf(tail, sizeof tail, " at cfa%+ld\n", scaled);
  rule_line(context, bad, name, reg, tail);
  if (!bad) set_rule(context.chunk, reg, kind, static_cast<std::int32_t>(scaled));
}

void restore_rule(entry_context &context, const char *name, std::uint64_t reg) {
  bool bad = dwarf_frame_need_columns(context.chunk, reg) < 0;
  rule_line(context, bad, name, reg, "\n");
  if (bad) return;
  std::int16_t kind = kind_of(*context.cie, reg);
  // A register the CIE says nothing about would become unreferenced and drop out of the row,
  // shifting the later values away from their headings; undefined keeps its place with a "u".
  if (context.walk.interp && kind == DWARF_RULE_UNREFERENCED) kind = DWARF_RULE_UNDEFINED;
  set_rule(context.chunk, reg, kind, value_of(*context.cie, reg));
}

void simple_rule(entry_context &context, const char *name, std::uint64_t reg, std::int16_t kind) {
  bool bad = !register_fits(context, reg);
  rule_line(context, bad, name, reg, "\n");
  // Storing 0 clears whatever offset or register number an earlier rule left in the column.
  if (!bad) set_rule(context.chunk, reg, kind, 0);
}

void expression_rule(dwarf_cursor &in, entry_context &context, const char *name, std::int16_t kind) {
  std::uint64_t reg = in.uleb();
  bool bad = !register_fits(context, reg);
  bool show = !context.walk.interp || bad;
  if (show) {
    std::printf("  %s: %s%s (", name, bad ? "bad register: " : "", reg_text(reg));
    print_expression(in, context);
    std::printf(")\n");
  } else {
    // Even when nothing is printed the block must be stepped over, or its bytes would be taken for
    // call-frame instructions.
    in.p += in.span(in.uleb());
  }
  if (!bad) set_rule(context.chunk, reg, kind, 0);
}

void remember_state(entry_context &context) {
  if (!context.walk.interp) std::printf("  DW_CFA_remember_state\n");
  // The columns are copied, so rules set afterwards leave the remembered ones alone.
  if (context.walk.remembered.size() < remembered_limit) context.walk.remembered.push_back(context.chunk.columns);
}

void restore_state(entry_context &context) {
  if (!context.walk.interp) std::printf("  DW_CFA_restore_state\n");
  if (context.walk.remembered.empty()) {
    if (context.walk.interp) std::printf("Mismatched DW_CFA_restore_state\n");
    return;
  }
  frame_columns saved = std::move(context.walk.remembered.back());
  context.walk.remembered.pop_back();
  // A remembered table may be narrower than the current one. Padding it with unreferenced columns
  // keeps the present width, so registers that passed register_fits before the restore still pass
  // it after.
  if (saved.kinds.size() < context.chunk.columns.kinds.size()) {
    saved.kinds.resize(context.chunk.columns.kinds.size(), DWARF_RULE_UNREFERENCED);
    saved.values.resize(context.chunk.columns.values.size(), 0);
  }
  context.chunk.columns = std::move(saved);
}

// The instructions with their effects; false when the rest of the entry is
// skipped.
bool second_pass_step(dwarf_cursor &in, entry_context &context) {
  dwarf_frame_chunk &chunk = context.chunk;
  bool interp = context.walk.interp;
  unsigned op = *in.p++;
  unsigned low = op & 0x3f;
  switch (op & 0xc0) {
    case 0x40: advance_location(context, "DW_CFA_advance_loc", low, false); return true;
    case 0x80: {
      std::uint64_t offset = in.uleb();
      offset_rule(context, "DW_CFA_offset", low, static_cast<std::int64_t>(offset), DWARF_RULE_OFFSET, false);
      return true;
    }
    case 0xc0: {
      bool bad = !register_fits(context, low);
      rule_line(context, bad, "DW_CFA_restore", low, "\n");
      if (!bad) {
        std::int16_t kind = kind_of(*context.cie, low);
        if (interp && kind == DWARF_RULE_UNREFERENCED) kind = DWARF_RULE_UNDEFINED;
        set_rule(chunk, low, kind, value_of(*context.cie, low));
      }
      return true;
    }
    default: break;
  }
  switch (op) {
    case 0x00:
      if (!interp) std::printf("  DW_CFA_nop\n");
      return true;
    case 0x01: {
      std::uint64_t value = dwarf_read_encoded_value(in.p, chunk.fde_encoding, context.walk.section, context.walk.end);
      in.p = dwarf_advance(in.p, context.encoded_size, in.end);
      // As with the advances, the row is shown while pc_begin still holds the old location. Here
      // the operand is the new location itself and is not scaled by the code factor.
      if (interp) dwarf_frame_show_row(chunk, &context.need_header, &context.walk.max_columns);
      chunk.pc_begin = value;
      if (!interp) std::printf("  DW_CFA_set_loc: %s\n", location_text(value));
      return true;
    }
    case 0x02: advance_location(context, "DW_CFA_advance_loc1", static_cast<std::int64_t>(in.fixed(1)), true); return true;
    case 0x03: advance_location(context, "DW_CFA_advance_loc2", static_cast<std::int64_t>(in.fixed(2)), true); return true;
    case 0x04: advance_location(context, "DW_CFA_advance_loc4", static_cast<std::int64_t>(in.fixed(4)), true); return true;
    case 0x1d: advance_location(context, "DW_CFA_MIPS_advance_loc8", static_cast<std::int64_t>(in.fixed(8)), true); return true;
    case 0x05: {
      std::uint64_t reg = in.uleb();
      std::int64_t offset = static_cast<std::int64_t>(in.uleb());
      offset_rule(context, "DW_CFA_offset_extended", reg, offset, DWARF_RULE_OFFSET, false);
      return true;
    }
    case 0x06: restore_rule(context, "DW_CFA_restore_extended", in.uleb()); return true;
    case 0x07: simple_rule(context, "DW_CFA_undefined", in.uleb(), DWARF_RULE_UNDEFINED); return true;
    case 0x08: simple_rule(context, "DW_CFA_same_value", in.uleb(), DWARF_RULE_SAME_VALUE); return true;
    case 0x09: {
      std::uint64_t reg = in.uleb();
      std::uint64_t other = in.uleb();
      bool bad = !register_fits(context, reg);
      if (!interp || bad) {
        std::printf("  DW_CFA_register: %s%s in ", bad ? "bad register: " : "", reg_text(reg));
        std::printf("%s\n", reg_text(other));
      }
      // The value column holds the number of the other register here, which the row display casts
      // back to unsigned before naming it.
      if (!bad) set_rule(chunk, reg, DWARF_RULE_REGISTER, static_cast<std::int32_t>(other));
      return true;
    }
    case 0x0a: remember_state(context); return true;
    case 0x0b: restore_state(context); return true;
    case 0x0c: {
      std::uint64_t reg = in.uleb();
      // This offset is taken in bytes as it stands; only the _sf forms below multiply by the data
      // factor.
      std::uint64_t offset = in.uleb();
      chunk.cfa_reg = static_cast<std::uint32_t>(reg);
      chunk.cfa_offset = static_cast<std::int32_t>(offset);
      chunk.cfa_exp = 0;
      if (!interp) std::printf("  DW_CFA_def_cfa: %s ofs %d\n", reg_text(reg), chunk.cfa_offset);
      return true;
    }
    case 0x0d: {
      std::uint64_t reg = in.uleb();
      chunk.cfa_reg = static_cast<std::uint32_t>(reg);
      chunk.cfa_exp = 0;
      if (!interp) std::printf("  DW_CFA_def_cfa_register: %s\n", reg_text(reg));
      return true;
    }
    case 0x0e:
      // Only the offset changes: the CFA register and cfa_exp keep what earlier instructions set.
      chunk.cfa_offset = static_cast<std::int32_t>(in.uleb());
      if (!interp) std::printf("  DW_CFA_def_cfa_offset: %d\n", chunk.cfa_offset);
      return true;
    case 0x0f:
      if (!interp) {
        std::printf("  DW_CFA_def_cfa_expression (");
        print_expression(in, context);
        std::printf(")\n");
      } else {
        in.p += in.span(in.uleb());
      }
      // Later rows print "exp" until an instruction that names a CFA register (0x0c, 0x0d or 0x12)
      // clears this again.
      chunk.cfa_exp = 1;
      return true;
    case 0x10: expression_rule(in, context, "DW_CFA_expression", DWARF_RULE_EXPRESSION); return true;
    case 0x16: expression_rule(in, context, "DW_CFA_val_expression", DWARF_RULE_VALUE_EXPRESSION); return true;
    case 0x11: {
      // The register is read in a statement of its own because C++ does not fix the order in which
      // call arguments are evaluated, and the two operands must be read in file order.
      std::uint64_t reg = in.uleb();
      offset_rule(context, "DW_CFA_offset_extended_sf", reg, in.sleb(), DWARF_RULE_OFFSET, true);
      return true;
    }
    case 0x12: {
      std::uint64_t reg = in.uleb();
      std::int64_t offset = in.sleb();
      chunk.cfa_reg = static_cast<std::uint32_t>(reg);
      // An operand of -2 with a data factor of -8 gives a CFA offset of 16.
      chunk.cfa_offset = static_cast<std::int32_t>(scaled_by(offset, chunk.data_factor));
      chunk.cfa_exp = 0;
      if (!interp) std::printf("  DW_CFA_def_cfa_sf: %s ofs %d\n", reg_text(reg), chunk.cfa_offset);
      return true;
    }
    case 0x13:
      chunk.cfa_offset = static_cast<std::int32_t>(scaled_by(in.sleb(), chunk.data_factor));
      if (!interp) std::printf("  DW_CFA_def_cfa_offset_sf: %d\n", chunk.cfa_offset);
      return true;
    case 0x14: {
      std::uint64_t reg = in.uleb();
      std::int64_t offset = static_cast<std::int64_t>(in.uleb());
      offset_rule(context, "DW_CFA_val_offset", reg, offset, DWARF_RULE_VALUE_OFFSET, false);
      return true;
    }
    case 0x15: {
      std::uint64_t reg = in.uleb();
      offset_rule(context, "DW_CFA_val_offset_sf", reg, in.sleb(), DWARF_RULE_VALUE_OFFSET, true);
      return true;
    }
    case 0x2d:
      if (!interp) std::printf("  DW_CFA_WOX_window_save\n");
      return true;
    case 0x2e: {
      std::uint64_t size = in.uleb();
      if (!interp) std::printf("  DW_CFA_WOX_args_size: %ld\n", static_cast<long>(size));
      return true;
    }
    case 0x2f: {
      std::uint64_t reg = in.uleb();
      std::int64_t n = static_cast<std::int64_t>(in.uleb());
      // The operand is unsigned and is negated before offset_rule applies the data factor: 2 with
      // a factor of -8 becomes -2 and then +16.
      offset_rule(context, "DW_CFA_WOX_negative_offset_extended", reg, scaled_by(n, -1), DWARF_RULE_OFFSET, true);
      return true;
    }
    // The operands of an unknown opcode have no known length, so the next instruction cannot be
    // located and the entry ends here.
    default:
      if (op >= 0x1c && op <= 0x3f)
        std::printf("  DW_CFA_??? (User defined call frame op: %#x)\n", op);
      else
        warn("unsupported or unknown Dwarf Call Frame Instruction number: %#x\n", op);
      return false;
  }
}

void print_augmentation_data(const unsigned char *data, std::uint64_t length) {
  std::printf("  Augmentation data:    ");
  for (std::uint64_t i = 0; i < length; i++) std::printf(" %02x", data[i]);
  std::printf("\n");
}

// The CIE at the cursor (after its identifier); null when it is refused.
dwarf_frame_chunk *read_cie(frame_walk &walk, dwarf_cursor &in, std::uint64_t entry_offset, std::uint64_t length,
                            std::uint64_t id, unsigned offset_size) {
  auto chunk = std::make_unique<dwarf_frame_chunk>();
  chunk->chunk_start = entry_offset;
  chunk->ptr_size = static_cast<std::uint8_t>(walk.saved_eh_size);
  unsigned version = static_cast<unsigned>(in.fixed(1));
  const char *text = reinterpret_cast<const char *>(in.p);
  // The search stops at the end of the entry, since the string may lack its terminating null; the
  // step of text_length + 1 passes that null and is held at the end by dwarf_advance.
  std::size_t text_length = strnlen(text, static_cast<std::size_t>(in.end - in.p));
  chunk->augmentation.assign(text, text_length);
  in.p = dwarf_advance(in.p, text_length + 1, in.end);
  if (chunk->augmentation == "eh") in.p = dwarf_advance(in.p, static_cast<std::uint64_t>(walk.saved_eh_size), in.end);
  if (version >= 4) {
    unsigned pointer_size = static_cast<unsigned>(in.fixed(1));
    chunk->segment_size = static_cast<std::uint8_t>(in.fixed(1));
    // Refused before it is stored, because the size later governs how many bytes and digits are
    // handled; only 1 to 8 pass.
    if (!dwarf_size_readable(pointer_size)) {
      warn("Invalid pointer size %u in the CIE at %#08lx\n", pointer_size, static_cast<unsigned long>(entry_offset));
      return nullptr;
    }
    chunk->ptr_size = static_cast<std::uint8_t>(pointer_size);
    // The display helpers take their address width from this global, so it follows the CIE until
    // show_entry restores it.
    dwarf_eh_address_size = static_cast<int>(pointer_size);
  }
  chunk->code_factor = static_cast<std::uint32_t>(in.uleb());
  chunk->data_factor = static_cast<std::int32_t>(in.sleb());
  // Version 1 stores the return address register in one byte, later versions as a LEB128 number.
  chunk->ra = static_cast<std::uint32_t>(version == 1 ? in.fixed(1) : in.uleb());
  const unsigned char *augmentation_data = nullptr;
  std::uint64_t augmentation_length = 0;
  // A leading z means the augmentation data is preceded by its length, so the cursor can pass the
  // whole block even if a letter in the string is unknown.
  if (!chunk->augmentation.empty() && chunk->augmentation[0] == 'z') {
    augmentation_length = in.span(in.uleb());
    augmentation_data = in.p;
    in.p += augmentation_length;
  }
  std::printf("\n%08lx ", static_cast<unsigned long>(entry_offset));
  dwarf_print_vma(length, std::min<unsigned>(chunk->ptr_size, 8));
  dwarf_print_vma(id, offset_size);
  if (walk.interp) {
    std::printf("CIE \"%s\" cf=%d df=%d ra=%d\n", chunk->augmentation.c_str(), static_cast<int>(chunk->code_factor),
                chunk->data_factor, static_cast<int>(chunk->ra));
  } else {
    std::printf("CIE\n");
    std::printf("  Version:               %d\n", version);
    std::printf("  Augmentation:          \"%s\"\n", chunk->augmentation.c_str());
    if (version >= 4) {
      std::printf("  Pointer Size:          %u\n", chunk->ptr_size);
      std::printf("  Segment Size:          %u\n", chunk->segment_size);
    }
    std::printf("  Code alignment factor: %u\n", chunk->code_factor);
    std::printf("  Data alignment factor: %d\n", chunk->data_factor);
    std::printf("  Return address column: %d\n", static_cast<int>(chunk->ra));
    if (augmentation_data != nullptr) print_augmentation_data(augmentation_data, augmentation_length);
    std::printf("\n");
  }
  if (augmentation_data != nullptr) {
    dwarf_cursor data{augmentation_data, augmentation_data + augmentation_length};
    // Letters after the z claim their bytes in string order. For "zPLR" that is an encoding byte
    // with a pointer of that encoding's size, then one byte for L, then the FDE encoding. S has no
    // data, and an unknown letter ends the loop because its size is not known.
    for (std::size_t i = 1; i < chunk->augmentation.size() && data.p < data.end; i++) {
      char letter = chunk->augmentation[i];
      if (letter == 'L') {
        data.fixed(1);
      } else if (letter == 'P') {
        int encoding = static_cast<int>(data.fixed(1));
        data.fixed(static_cast<std::uint64_t>(dwarf_encoded_size(encoding)));
      } else if (letter == 'R') {
        chunk->fde_encoding = static_cast<std::uint8_t>(data.fixed(1));
      } else if (letter != 'S') {
        break;
      }
    }
    if (chunk->fde_encoding != 0) chunk->ptr_size = static_cast<std::uint8_t>(dwarf_encoded_size(chunk->fde_encoding));
  }
  // The result is ignored: a return address number that is out of range simply gets no column. A
  // column made here stays hidden until a rule is set for it.
  dwarf_frame_need_columns(*chunk, chunk->ra);
  // The vector holds pointers, so the address returned stays valid when later CIEs make it grow.
  walk.cies.push_back(std::move(chunk));
  return walk.cies.back().get();
}

// Compares section offsets with the CIEs read so far, newest first. On null, show_entry carries on
// without a CIE.
const dwarf_frame_chunk *find_cie(const frame_walk &walk, std::uint64_t offset) {
  for (auto it = walk.cies.rbegin(); it != walk.cies.rend(); ++it)
    if ((*it)->chunk_start == offset) return it->get();
  return nullptr;
}

// Handles one entry: the length, the CIE or FDE header, then both passes over the instructions.
// Once the length is known, the section cursor is moved to the entry's end no matter where
// decoding stopped, so a bad instruction does not upset the next entry.
void show_entry(frame_walk &walk, std::uint64_t entry_offset, dwarf_cursor &in) {
  std::uint64_t length = in.fixed(4);
  if (length == 0) {
    std::printf("\n%08lx ZERO terminator\n\n", static_cast<unsigned long>(entry_offset));
    return;
  }
  unsigned offset_size = 4;
  // A length of all ones announces the 64-bit format: the real length follows in 8 bytes, and the
  // identifier is 8 bytes wide too.
  if (length == 0xffffffff) {
    length = in.fixed(8);
    offset_size = 8;
  }
  // A length that runs past the section leaves the end at the section's end, so this entry takes
  // all remaining bytes and is the last one shown.
  const unsigned char *entry_end = walk.end;
  if (length > static_cast<std::uint64_t>(walk.end - in.p))
    warn("Invalid length 0x%s in FDE at %#08lx\n", dwarf_vma_to_text(0, length, offset_size),
         static_cast<unsigned long>(entry_offset));
  else
    entry_end = in.p + length;
  dwarf_cursor entry{in.p, entry_end};
  std::uint64_t id = entry.fixed(offset_size);
  // In .eh_frame a CIE has identifier 0; in .debug_frame it is all ones at the width of the offset
  // size. Anything else is an FDE's pointer to its CIE.
  bool is_cie = walk.is_eh ? id == 0 : (offset_size == 4 ? id == 0xffffffff : id == ~std::uint64_t{0});
  dwarf_frame_chunk fde{};
  dwarf_frame_chunk *chunk = nullptr;
  const dwarf_frame_chunk *cie = nullptr;
  int encoded_size = walk.saved_eh_size;
  if (is_cie) {
    chunk = read_cie(walk, entry, entry_offset, length, id, offset_size);
    if (chunk == nullptr) {
      in.p = entry_end;
      dwarf_eh_address_size = walk.saved_eh_size;
      return;
    }
    cie = chunk;
  } else {
    std::uint64_t after_pointer = static_cast<std::uint64_t>(entry.p - walk.start);
    // The .eh_frame pointer counts backwards from its own position. For an FDE at 0x18 with a
    // 4-byte pointer of 0x1c, the cursor is now at 0x20, and 0x20 - 4 - 0x1c gives the CIE at 0.
    // In .debug_frame the identifier is the section offset itself.
    std::uint64_t cie_offset = walk.is_eh ? after_pointer - 4 - id : id;
    cie = find_cie(walk, cie_offset);
    chunk = &fde;
    if (cie == nullptr) {
      warn("Invalid CIE pointer 0x%s in FDE at %#08lx\n", dwarf_vma_to_text(0, id, offset_size),
           static_cast<unsigned long>(entry_offset));
      fde.ptr_size = static_cast<std::uint8_t>(walk.saved_eh_size);
      // Without a CIE the entry runs on a zeroed state whose factors are 0, so advances and scaled
      // offsets come to 0. Pointing cie at the entry itself gives restores something to read and
      // makes the heading print cie=00000000.
      cie = &fde;
    } else {
      // The stored CIE has already run its instructions, so this copy starts the FDE from the
      // rules and CFA they produced, along with the factors and encodings.
      fde = *cie;
      fde.chunk_start = entry_offset;
      dwarf_eh_address_size = fde.ptr_size;
    }
    if (fde.fde_encoding != 0) encoded_size = dwarf_encoded_size(fde.fde_encoding);
    std::uint64_t segment = fde.segment_size != 0 ? entry.fixed(fde.segment_size) : 0;
    fde.pc_begin = dwarf_read_encoded_value(entry.p, fde.fde_encoding, walk.section, entry.end);
    entry.p = dwarf_advance(entry.p, static_cast<std::uint64_t>(encoded_size), entry.end);
    // The range is a length, not an address, so it is read as a plain number of the same size
    // without applying the encoding.
    fde.pc_range = entry.fixed(static_cast<std::uint64_t>(encoded_size));
    const unsigned char *augmentation_data = nullptr;
    std::uint64_t augmentation_length = 0;
    if (!fde.augmentation.empty() && fde.augmentation[0] == 'z') {
      augmentation_length = entry.span(entry.uleb());
      augmentation_data = entry.p;
      entry.p += augmentation_length;
    }
    unsigned digits = std::min<unsigned>(fde.ptr_size, 8);
    std::printf("\n%08lx %s %s FDE cie=%08lx pc=", static_cast<unsigned long>(entry_offset),
                dwarf_vma_to_text(0, length, offset_size), dwarf_vma_to_text(0, id, digits),
                static_cast<unsigned long>(cie == &fde ? 0 : cie->chunk_start));
    if (fde.segment_size != 0) std::printf("%04lx:", static_cast<unsigned long>(segment));
    std::printf("%s..%s\n", dwarf_vma_to_text(0, fde.pc_begin, digits),
                dwarf_vma_to_text(0, fde.pc_begin + fde.pc_range, digits));
    if (!walk.interp && augmentation_length != 0) {
      print_augmentation_data(augmentation_data, augmentation_length);
      std::printf("\n");
    }
  }
  // The first pass must finish before any row is printed, so that the heading covers every
  // register this entry gives a rule.
  first_pass(entry, *chunk, encoded_size);
  entry_context context{walk, *chunk, cie, encoded_size};
  // A CIE restores its own initial rules.
  dwarf_frame_chunk initial;
  // Here chunk and cie are the same object, which the second pass is about to change. The copy is
  // taken after the first pass, so a restore inside a CIE finds its marked registers undefined
  // instead of reading back the rule being replaced.
  if (is_cie) {
    initial = *chunk;
    context.cie = &initial;
  }
  while (entry.p < entry.end)
    if (!second_pass_step(entry, context)) break;
  // Rows are otherwise printed only when the location moves, so the rules in force after the last
  // move need this final row.
  if (walk.interp) dwarf_frame_show_row(*chunk, &context.need_header, &walk.max_columns);
  dwarf_eh_address_size = walk.saved_eh_size;
  in.p = entry_end;
}

}  // namespace

int dwarf_show_frames(dwarf_section_record *section, void *) {
  const char *name = dwarf_row_name(section);
  std::printf("Contents of the %s section:\n", name);
  // The initialisers follow the member order of frame_walk and must be changed along with it. The
  // address size is captured here, before any entry can alter the global.
  frame_walk walk{section, section->contents, section->contents + section->size,
                  std::strcmp(name, ".eh_frame") == 0, dwarf_eh_address_size, {}, {}, 0,
                  dwarf_flag_frames_interp != 0};
  dwarf_cursor in{walk.start, walk.end};
  while (in.p < walk.end) show_entry(walk, static_cast<std::uint64_t>(in.p - walk.start), in);
  std::printf("\n");
  return 1;
}
