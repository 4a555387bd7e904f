// Location expressions as one line of operations.
#include <cinttypes>
#include <cstdio>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// Entry values nest; real expressions need a handful of levels, a hostile
// one would otherwise recurse once per two bytes.
constexpr int entry_value_depth_limit = 64;

// These return text for %s. Some printf calls below use two of the results at once, so
// dwarf_vma_to_text must not overwrite the text of the call before.
const char *u(std::uint64_t v) { return dwarf_vma_to_text('u', v, 0); }
const char *d(std::uint64_t v) { return dwarf_vma_to_text('d', v, 0); }
const char *x(std::uint64_t v) { return dwarf_vma_to_text('x', v, 0); }

// Names of the operations without operands, from 0x12 to 0x2e.
constexpr const char *plain_ops[] = {
    "DW_OP_dup", "DW_OP_drop", "DW_OP_over", nullptr, "DW_OP_swap", "DW_OP_rot", "DW_OP_xderef", "DW_OP_abs",
    "DW_OP_and", "DW_OP_div", "DW_OP_minus", "DW_OP_mod", "DW_OP_mul", "DW_OP_neg", "DW_OP_not", "DW_OP_or",
    "DW_OP_plus", nullptr, "DW_OP_shl", "DW_OP_shr", "DW_OP_shra", "DW_OP_xor", nullptr, "DW_OP_eq", "DW_OP_ge",
    "DW_OP_gt", "DW_OP_le", "DW_OP_lt", "DW_OP_ne",
};

// Indexed by operation minus 0xe1, so the order and the number of names must match the range test
// in show_operation.
constexpr const char *hp_ops[] = {"DW_OP_HP_is_value", "DW_OP_HP_fltconst4", "DW_OP_HP_fltconst8",
                                  "DW_OP_HP_mod_range", "DW_OP_HP_unmod_range", "DW_OP_HP_tls"};


// What stays the same for a whole expression and for those nested in it. A version of -1 marks an
// expression from frame info, where operations that refer to other entries are not decoded.
struct expression_context {
  unsigned address_size;
  unsigned offset_size;
  int version;
  std::uint64_t unit_offset;
  const dwarf_section_record *section;
};

// Declared ahead because show_operation calls it for entry values, while it calls show_operation
// for each operation.
int show_expression(const unsigned char *data, std::uint64_t length, const expression_context &context, int depth);

// Register numbers read as LEB128 can exceed 32 bits. A bare cast would turn 0x100000005 into
// register 5 and show a wrong name, so larger numbers are held at the maximum instead.
const char *register_name(std::uint64_t reg) {
  return dwarf_register_name(reg > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(reg), true);
}

// One operation; false when the decoding ends with it.
bool show_operation(unsigned op, dwarf_cursor &in, const expression_context &context, int depth,
                    int *used_frame_base) {
  // The null entries are 0x15, 0x23 and 0x28. These take operands, so they fall through to the
  // switch.
  if (op >= 0x12 && op <= 0x2e && plain_ops[op - 0x12] != nullptr) {
    std::printf("%s", plain_ops[op - 0x12]);
    return true;
  }
  if (op >= 0x30 && op <= 0x4f) {
    std::printf("DW_OP_lit%d", op - 0x30);
    return true;
  }
  if (op >= 0x50 && op <= 0x6f) {
    std::printf("DW_OP_reg%d (%s)", op - 0x50, register_name(op - 0x50));
    return true;
  }
  // The register is part of the operation and only the offset follows: 0x76 and then the byte 0x78
  // is register 6 with offset -8.
  if (op >= 0x70 && op <= 0x8f) {
    std::printf("DW_OP_breg%d (%s): %s", op - 0x70, register_name(op - 0x70), d(in.sleb()));
    return true;
  }
  if (op >= 0xe1 && op <= 0xe6) {
    std::printf("%s", hp_ops[op - 0xe1]);
    return true;
  }
  // DWARF version 2 gave references to other entries the size of an address; later versions use
  // the offset size.
  unsigned reference_size = context.version == 2 ? context.address_size : context.offset_size;
  switch (op) {
    case 0x03: std::printf("DW_OP_addr: %s", x(in.fixed(context.address_size))); return true;
    case 0x06: std::printf("DW_OP_deref"); return true;
    case 0x08: std::printf("DW_OP_const1u: %lu", static_cast<unsigned long>(in.fixed(1))); return true;
    case 0x09: std::printf("DW_OP_const1s: %ld", static_cast<long>(in.fixed_signed(1))); return true;
    case 0x0a: std::printf("DW_OP_const2u: %lu", static_cast<unsigned long>(in.fixed(2))); return true;
    case 0x0b: std::printf("DW_OP_const2s: %ld", static_cast<long>(in.fixed_signed(2))); return true;
    case 0x0c: std::printf("DW_OP_const4u: %lu", static_cast<unsigned long>(in.fixed(4))); return true;
    case 0x0d: std::printf("DW_OP_const4s: %ld", static_cast<long>(in.fixed_signed(4))); return true;
    case 0x0e: {
      // The first half is read in its own statement, because the order in which function arguments
      // are evaluated is unspecified. The halves are shown as two numbers in stored order, not
      // joined into one.
      std::uint64_t first = in.fixed(4);
      std::printf("DW_OP_const8u: %lu %lu", static_cast<unsigned long>(first), static_cast<unsigned long>(in.fixed(4)));
      return true;
    }
    case 0x0f: {
      std::int64_t first = in.fixed_signed(4);
      std::printf("DW_OP_const8s: %ld %ld", static_cast<long>(first), static_cast<long>(in.fixed_signed(4)));
      return true;
    }
    case 0x10: std::printf("DW_OP_constu: %s", u(in.uleb())); return true;
    case 0x11: std::printf("DW_OP_consts: %s", d(in.sleb())); return true;
    case 0x15: std::printf("DW_OP_pick: %ld", static_cast<long>(in.fixed(1))); return true;
    case 0x23: std::printf("DW_OP_plus_uconst: %s", u(in.uleb())); return true;
    case 0x28: std::printf("DW_OP_bra: %ld", static_cast<long>(in.fixed_signed(2))); return true;
    case 0x2f: std::printf("DW_OP_skip: %ld", static_cast<long>(in.fixed_signed(2))); return true;
    case 0x90: {
      std::uint64_t reg = in.uleb();
      std::printf("DW_OP_regx: %s (%s)", u(reg), register_name(reg));
      return true;
    }
    case 0x91:
      // The flag set here travels back through dwarf_show_location_expr, and the location lists
      // use it for their remark about a missing frame base.
      std::printf("DW_OP_fbreg: %s", d(in.sleb()));
      *used_frame_base = 1;
      return true;
    case 0x92: {
      std::uint64_t reg = in.uleb();
      std::uint64_t offset = in.sleb();
      std::printf("DW_OP_bregx: %s (%s) %s", u(reg), register_name(reg), d(offset));
      return true;
    }
    case 0x93: std::printf("DW_OP_piece: %s", u(in.uleb())); return true;
    case 0x94: std::printf("DW_OP_deref_size: %ld", static_cast<long>(in.fixed(1))); return true;
    case 0x95: std::printf("DW_OP_xderef_size: %ld", static_cast<long>(in.fixed(1))); return true;
    case 0x96: std::printf("DW_OP_nop"); return true;
    case 0x97: std::printf("DW_OP_push_object_address"); return true;
    // The operand counts from the start of the unit, and adding the unit's offset gives the
    // position in the section: 0x2a in a unit at 0x100 is shown as 0x12a.
    case 0x98: std::printf("DW_OP_call2: <0x%s>", x(in.fixed_signed(2) + context.unit_offset)); return true;
    case 0x99: std::printf("DW_OP_call4: <0x%s>", x(in.fixed_signed(4) + context.unit_offset)); return true;
    case 0x9a:
      // The operand is left unread in frame info, so the decoding has to end here.
      if (context.version == -1) {
        std::printf("(DW_OP_call_ref in frame info)");
        return false;
      }
      std::printf("DW_OP_call_ref: <0x%s>", x(in.fixed(reference_size)));
      return true;
    case 0x9b: std::printf("DW_OP_form_tls_address"); return true;
    case 0x9c: std::printf("DW_OP_call_frame_cfa"); return true;
    case 0x9d: {
      // Each operand has a printf of its own, so size is certain to be read before offset.
      std::printf("DW_OP_bit_piece: ");
      std::printf("size: %s ", u(in.uleb()));
      std::printf("offset: %s ", u(in.uleb()));
      return true;
    }
    case 0x9e: {
      std::printf("DW_OP_implicit_value");
      std::uint64_t length = in.uleb();
      // The cursor continues where the block display stopped, which is how the block's bytes are
      // kept from being decoded as operations.
      in.p = dwarf_show_block(in.p, length, in.end);
      return true;
    }
    case 0x9f: std::printf("DW_OP_stack_value"); return true;
    case 0xe0: std::printf("DW_OP_WOX_push_tls_address or DW_OP_HP_unknown"); return true;
    case 0xf0: std::printf("DW_OP_WOX_uninit"); return true;
    case 0xf1: {
      int encoding = static_cast<int>(in.fixed(1));
      // The value is read at the cursor first, and the next line then moves past it by the size
      // its encoding gives.
      std::uint64_t value = dwarf_read_encoded_value(in.p, encoding, context.section, in.end);
      in.p = dwarf_advance(in.p, dwarf_encoded_size(encoding), in.end);
      std::printf("DW_OP_WOX_encoded_addr: fmt:%02x addr:", encoding);
      // dwarf_print_vma is kept for readable address sizes; with other sizes the value is printed
      // as plain hex.
      if (dwarf_size_readable(context.address_size))
        dwarf_print_vma(value, context.address_size);
      else
        std::printf("%s ", x(value));
      return true;
    }
    case 0xf2: {
      if (context.version == -1) {
        std::printf("(DW_OP_WOX_implicit_pointer in frame info)");
        return false;
      }
      std::uint64_t reference = in.fixed(reference_size);
      std::printf("DW_OP_WOX_implicit_pointer: <0x%s> %s", x(reference), d(in.sleb()));
      return true;
    }
    case 0xf3: {
      std::uint64_t length = in.uleb();
      std::uint64_t left = static_cast<std::uint64_t>(in.end - in.p);
      // The nested expression must not reach past the one around it: a length of 200 with 12 bytes
      // left becomes 12.
      if (length > left) length = left;
      std::printf("DW_OP_WOX_entry_value: (");
      if (depth >= entry_value_depth_limit) {
        std::printf(")");
        // Only this level stops. The levels around it step over their own nested blocks and carry
        // on.
        return false;
      }
      // A frame base used inside the nested expression counts for the outer one too.
      if (show_expression(in.p, length, context, depth + 1)) *used_frame_base = 1;
      std::printf(")");
      // Steps over the whole nested block, even if its decoding ended early at an unknown
      // operation.
      in.p += length;
      return true;
    }
    case 0xf4: {
      std::uint64_t type = in.uleb();
      std::printf("DW_OP_WOX_const_type: <0x%s> ", x(type + context.unit_offset));
      // The length is a single byte here, unlike the LEB128 length of DW_OP_implicit_value.
      std::uint64_t length = in.fixed(1);
      in.p = dwarf_show_block(in.p, length, in.end);
      return true;
    }
    case 0xf5: {
      std::uint64_t reg = in.uleb();
      // Both operands are read before anything is printed, which fixes their order: register
      // first, then type.
      std::uint64_t type = in.uleb();
      std::printf("DW_OP_WOX_regval_type: %s (%s)", u(reg), register_name(reg));
      std::printf(" <0x%s>", x(type + context.unit_offset));
      return true;
    }
    case 0xf6: {
      std::printf("DW_OP_WOX_deref_type: %ld", static_cast<long>(in.fixed(1)));
      std::printf(" <0x%s>", x(in.uleb() + context.unit_offset));
      return true;
    }
    case 0xf7:
    case 0xf9: {
      std::uint64_t type = in.uleb();
      // A type of 0 refers to no entry, so it stays 0 and does not become the unit's own offset.
      // In a unit at 0x100, 0x2d prints as 0x12d and 0 as 0x0.
      std::printf("%s <0x%s>", op == 0xf7 ? "DW_OP_WOX_convert" : "DW_OP_WOX_reinterpret",
                  x(type != 0 ? type + context.unit_offset : 0));
      return true;
    }
    case 0xf8: std::printf("DW_OP_PGI_omp_thread_num"); return true;
    case 0xfa: std::printf("DW_OP_WOX_parameter_ref: <0x%s>", x(in.fixed(4) + context.unit_offset)); return true;
    case 0xfb: std::printf("DW_OP_WOX_addr_index <0x%s>", x(in.uleb())); return true;
    case 0xfc: std::printf("DW_OP_WOX_const_index <0x%s>", x(in.uleb())); return true;
    default:
      // How many operand bytes follow is unknown, so anything decoded after this would be
      // guesswork. Codes from 0xe0 up are the range DWARF leaves to vendors.
      std::printf(op >= 0xe0 ? "(User defined location op)" : "(Unknown location op)");
      return false;
  }
}

// Decodes from data up to the given length and returns 1 if a frame base was used, here or in a
// nested expression. The caller must make sure the length stays inside the section. A length of 0
// prints nothing.
int show_expression(const unsigned char *data, std::uint64_t length, const expression_context &context, int depth) {
  int used_frame_base = 0;
  dwarf_cursor in{data, data + length};
  while (in.p < in.end) {
    unsigned op = *in.p++;
    if (!show_operation(op, in, context, depth, &used_frame_base)) break;
    // The separator is printed only when another operation follows, so the line does not end with
    // one.
    if (in.p < in.end) std::printf("; ");
  }
  return used_frame_base;
}

}  // namespace

// Starts at nesting depth 0 and packs the arguments into the context that nested expressions
// share. The result is nonzero when DW_OP_fbreg was met.
int dwarf_show_location_expr(const unsigned char *data, unsigned address_size, unsigned offset_size, int version,
                             std::uint64_t length, std::uint64_t unit_offset, const dwarf_section_record *section) {
  return show_expression(data, length, {address_size, offset_size, version, unit_offset, section}, 0);
}
