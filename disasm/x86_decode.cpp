// x86 instruction decoding: settings, prefixes, the walk through the opcode
// tables, and the assembly of one printed line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disasm/x86_internal.h"

// Decodes one x86 instruction per call and prints it through the record's hooks. Each printer
// entry sets the requested syntax and calls x86_print_insn_core, which rebuilds the state and
// calls decode. That reads the prefixes, picks an opcode entry, follows its table links and lets
// the operand handlers build their text before the line is printed. Bytes are fetched on demand,
// and a failed fetch is thrown back to the core function. The operand handlers receive no state
// pointer and rely on this global, so only one decode can run at a time.
x86_state x86_st;

namespace {

// Leaves the decoder for the recovery point after a failed fetch.
struct x86_fetch_failure {};

// Settings kept between calls.
struct x86_settings {
  // The core function rewrites address_mode and syntax on each call before the options are
  // applied; intel_mnemonic keeps its value until an option changes it.
  int address_mode = X86_MODE_32BIT;
  int syntax = -1;  // 0 AT&T, 1 Intel, -1 from the machine number
  bool intel_mnemonic = false;
};
x86_settings settings;

// Compares only the length of name, so it matches at the start of a longer comma-separated list.
bool has_prefix_text(const char *options, const char *name) { return strncmp(options, name, strlen(name)) == 0; }

// Applies the -M options; returns the starting size flags.
int apply_options(const char *options, int sizeflag) {
  // Options apply from left to right, and unknown ones are skipped. Order matters: "x86-64,addr32"
  // ends with X86_AFLAG clear, while "addr32,x86-64" ends with it set, because the mode option
  // sets both size flags again.
  if (options == nullptr) return sizeflag;
  const char *p = options;
  while (*p != '\0') {
    if (has_prefix_text(p, "x86-64")) {
      settings.address_mode = X86_MODE_64BIT;
      sizeflag |= X86_AFLAG | X86_DFLAG;
    } else if (has_prefix_text(p, "i386")) {
      settings.address_mode = X86_MODE_32BIT;
      sizeflag |= X86_AFLAG | X86_DFLAG;
    } else if (has_prefix_text(p, "i8086")) {
      settings.address_mode = X86_MODE_16BIT;
      sizeflag &= ~(X86_AFLAG | X86_DFLAG);
    } else if (has_prefix_text(p, "intel")) {
      // "intel-mnemonic" starts with "intel", so it selects the Intel syntax as well as the
      // mnemonics; "att-mnemonic" works the same way.
      settings.syntax = 1;
      if (has_prefix_text(p + 5, "-mnemonic")) settings.intel_mnemonic = true;
    } else if (has_prefix_text(p, "att")) {
      settings.syntax = 0;
      if (has_prefix_text(p + 3, "-mnemonic")) settings.intel_mnemonic = false;
    } else if (has_prefix_text(p, "addr")) {
      // X86_AFLAG is relative to the mode: set means 64-bit addresses in 64-bit mode and 32-bit
      // addresses elsewhere, and clear means the next size down. The same "addr32" therefore
      // clears the flag in one mode and sets it in the other.
      if (settings.address_mode == X86_MODE_64BIT) {
        if (p[4] == '3' && p[5] == '2') sizeflag &= ~X86_AFLAG;
        else if (p[4] == '6' && p[5] == '4') sizeflag |= X86_AFLAG;
      } else {
        if (p[4] == '1' && p[5] == '6') sizeflag &= ~X86_AFLAG;
        else if (p[4] == '3' && p[5] == '2') sizeflag |= X86_AFLAG;
      }
    } else if (has_prefix_text(p, "data")) {
      if (p[4] == '1' && p[5] == '6') sizeflag &= ~X86_DFLAG;
      else if (p[4] == '3' && p[5] == '2') sizeflag |= X86_DFLAG;
    } else if (has_prefix_text(p, "suffix")) {
      sizeflag |= X86_SUFFIX_ALWAYS;
    }
    const char *comma = strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return sizeflag;
}

// The position moves only after the fetch has succeeded, so a failed fetch leaves it at the last
// consumed byte.
uint8_t next_byte(x86_state *s) {
  x86_fetch_bytes(s, s->pos + 1);
  return s->bytes[s->pos++];
}

// Passed as an argument, not as the format, because register names such as "%ax" contain a percent
// sign.
void print(x86_state *s, const char *text) { s->info->print_text(s->info->stream, "%s", text); }

// Reads the prefixes; returns false when the instruction is made of
// prefixes alone (their count is then in `*length`).
bool read_prefixes(x86_state *s, int *length) {
  // Counts every prefix byte, including an fwait, which takes no slot; prefix_count counts only
  // the slots.
  int read = 0;
  bool rex_then_prefix = false;
  while (read < X86_MAX_PREFIXES) {
    // The byte is only looked at here. The position moves once it is known to be a prefix, so an
    // opcode stays unread for decode.
    x86_fetch_bytes(s, s->pos + 1);
    uint8_t b = s->bytes[s->pos];
    uint32_t bit = 0;
    switch (b) {
      case 0xf3: bit = X86_PREFIX_REPZ; break;
      case 0xf2: bit = X86_PREFIX_REPNZ; break;
      case 0xf0: bit = X86_PREFIX_LOCK; break;
      case 0x2e: bit = X86_PREFIX_CS; break;
      case 0x36: bit = X86_PREFIX_SS; break;
      case 0x3e: bit = X86_PREFIX_DS; break;
      case 0x26: bit = X86_PREFIX_ES; break;
      case 0x64: bit = X86_PREFIX_FS; break;
      case 0x65: bit = X86_PREFIX_GS; break;
      case 0x66: bit = X86_PREFIX_DATA; break;
      case 0x67: bit = X86_PREFIX_ADDR; break;
      case 0x9b: bit = X86_PREFIX_FWAIT; break;
      default:
        // REX has no bit in the prefix mask, so all ones stands for it; zero means the byte is not
        // a prefix. Outside 64-bit mode these bytes are ordinary opcodes.
        if (b >= 0x40 && b <= 0x4f && s->address_mode == X86_MODE_64BIT) bit = 0xffffffff;
        break;
    }
    if (bit == 0) break;
    // Any REX byte is nonzero, even 0x40, so this tests whether one was read. For 48 66 90 in
    // 64-bit mode the loop stops at 66, "rex.W" is printed alone with length 1, and the next call
    // starts at 66.
    if (s->rex != 0) {
      // A REX prefix applies only to the opcode right after it.
      s->rex_used = s->rex;
      rex_then_prefix = true;
      break;
    }
    s->pos++;
    read++;
    if (bit == X86_PREFIX_FWAIT) {
      // An fwait is kept as a leading prefix only when it comes first. After another prefix it
      // ends the scan, with its bit left in the mask.
      if (s->prefixes != 0 || s->rex != 0) {
        s->prefixes |= X86_PREFIX_FWAIT;
        break;
      }
      s->prefixes = X86_PREFIX_FWAIT;
      continue;
    }
    // Slots keep the prefixes in byte order, and the last_ fields remember the newest slot of each
    // kind so that it can be renamed or blanked later. With 66 66, last_data is 1, so the first 66
    // stays in slot 0 and is still printed.
    int slot = s->prefix_count++;
    s->prefix_slots[slot] = b;
    if (bit == 0xffffffff) {
      s->rex = b;
      s->last_rex = slot;
      continue;
    }
    s->prefixes |= bit;
    switch (bit) {
      case X86_PREFIX_REPZ: s->last_repz = slot; break;
      case X86_PREFIX_REPNZ: s->last_repnz = slot; break;
      case X86_PREFIX_LOCK: s->last_lock = slot; break;
      case X86_PREFIX_DATA: s->last_data = slot; break;
      case X86_PREFIX_ADDR: s->last_addr = slot; break;
      default: s->last_seg = slot; break;
    }
  }
  // Filling the whole prefix limit also counts as prefixes alone, since no room was left to look
  // for an opcode.
  if (read < X86_MAX_PREFIXES && !rex_then_prefix) return true;
  int printed = 0;
  for (int i = 0; i < s->prefix_count; i++) {
    const char *name = x86_prefix_text(s->prefix_slots[i], s->start_sizeflag);
    if (name == nullptr) continue;
    if (printed > 0) print(s, " ");
    print(s, name);
    printed++;
  }
  *length = printed;
  return false;
}

// The column order must match the one follow_links uses for real prefixes: none, f3, 66, f2. It is
// not the order of the two-bit field in the VEX payload.
int column_for_implied_prefix(int prefix) {
  switch (prefix) {
    case 0: return 0;
    case 0xf3: return 1;
    case 0x66: return 2;
    case 0xf2: return 3;
  }
  x86_internal_error("implied prefix");
}

// Splits the byte without moving past it, so pos still points at the ModRM byte afterwards. For
// 0xd8 the result is mod 3, reg 3, rm 0.
void read_modrm(x86_state *s) {
  x86_fetch_bytes(s, s->pos + 1);
  uint8_t m = s->bytes[s->pos];
  s->has_modrm = true;
  s->modrm_pos = s->pos;
  s->mod = m >> 6;
  s->reg = (m >> 3) & 7;
  s->rm = m & 7;
}

// The payload of a three-byte VEX or an XOP escape; returns the map row or
// -1 when the map is not one of this escape's.
int read_vex3(x86_state *s, bool xop) {
  // A REX byte before the escape has no effect on the instruction. Remembering it here stops
  // decode from blanking its slot, so its name is printed.
  s->rex_ignored = s->rex;
  // The payload holds R, X, B and the register number inverted. For the bytes e2 79 in 64-bit
  // mode, rex becomes 0, the map is 2 and so row 1, the register is 0, the length is 128 and the
  // implied prefix is 0x66.
  uint8_t p1 = next_byte(s);
  // Outside 64-bit mode the inverted R and X bits are set (or the bytes
  // would be les/lds) and B is ignored.
  s->rex = s->address_mode == X86_MODE_64BIT ? static_cast<uint8_t>((~p1 >> 5) & 7) : 0;
  int map = p1 & 0x1f;
  uint8_t p2 = next_byte(s);
  s->vex.present = true;
  s->vex.w = (p2 & 0x80) != 0;
  if (s->vex.w && s->address_mode == X86_MODE_64BIT) s->rex |= X86_REX_W;
  s->vex.reg = (~p2 >> 3) & 0xf;
  s->vex.length = (p2 & 4) ? 256 : 128;
  static const int implied[4] = {0, 0x66, 0xf3, 0xf2};
  s->vex.prefix = implied[p2 & 3];
  // Only eight registers exist outside 64-bit mode, so a higher number makes the encoding invalid.
  if (s->address_mode != X86_MODE_64BIT && s->vex.reg > 7) return -1;
  if (xop) return (map >= 8 && map <= 10) ? map - 8 : -1;
  return (map >= 1 && map <= 3) ? map - 1 : -1;
}

// Only the VEX escapes hold opcodes without a ModRM byte (vzeroupper and
// vzeroall at 0x77, and 0x82); under XOP and EVEX those opcodes take one.
void read_vex_opcode(x86_state *s, bool vex_escape) {
  // opcode_end is where decode goes back to when it rejects the operands, so it has to follow the
  // real opcode and not the escape.
  s->opcode = next_byte(s);
  s->opcode_end = s->pos;
  if (!vex_escape || (s->opcode != 0x77 && s->opcode != 0x82)) read_modrm(s);
  else s->has_modrm = false;
}

const x86_opcode_entry *follow_links(x86_state *s, const x86_opcode_entry *e) {
  static const int implied[4] = {0, 0x66, 0xf3, 0xf2};
  // An entry without a name is a link: op[0].mode says what selects the next entry and op[1].mode
  // gives the table row. With a ModRM byte of 0xd8, a REG link goes to column 3 of its row. The
  // entry found may be a link again, hence the loop.
  while (e->name == nullptr) {
    int kind = e->op[0].mode;
    int row = e->op[1].mode;
    switch (kind) {
      case X86_SUBTABLE_BAD:
        return &x86_bad_entry;
      case X86_SUBTABLE_REG:
        e = &x86_reg_table[row][s->reg];
        break;
      case X86_SUBTABLE_MOD:
        e = &x86_mod_table[row][s->mod == 3 ? 1 : 0];
        break;
      case X86_SUBTABLE_RM:
        e = &x86_rm_table[row][s->rm];
        break;
      case X86_SUBTABLE_MODE64:
        e = &x86_mode64_table[row][s->address_mode == X86_MODE_64BIT ? 1 : 0];
        break;
      case X86_SUBTABLE_VEX_W:
        e = &x86_vex_w_table[row][s->vex.w ? 1 : 0];
        break;
      case X86_SUBTABLE_VEX_LEN:
        // The table has columns for 128 and 256 only; a 512-bit EVEX instruction that reached such
        // a link would be a table error.
        if (s->vex.length != 128 && s->vex.length != 256) x86_internal_error("vector length");
        e = &x86_vex_len_table[row][s->vex.length == 256 ? 1 : 0];
        break;
      case X86_SUBTABLE_PREFIX: {
        int column = 0;
        // A VEX or EVEX payload carries its own implied prefix, so the prefix bytes are not
        // consulted. Otherwise f3 wins over f2, and f2 over 66, whatever their byte order. The
        // chosen one is part of the opcode, so it is marked used and its slot blanked to keep it
        // from being printed.
        if (s->vex.present) {
          column = column_for_implied_prefix(s->vex.prefix);
        } else if (s->prefixes & X86_PREFIX_REPZ) {
          column = 1;
          s->used_prefixes |= X86_PREFIX_REPZ;
          s->prefix_slots[s->last_repz] = 0;
        } else if (s->prefixes & X86_PREFIX_REPNZ) {
          column = 3;
          s->used_prefixes |= X86_PREFIX_REPNZ;
          s->prefix_slots[s->last_repnz] = 0;
        } else if (s->prefixes & X86_PREFIX_DATA) {
          column = 2;
          s->used_prefixes |= X86_PREFIX_DATA;
          s->prefix_slots[s->last_data] = 0;
        }
        e = &x86_prefix_table[row][column];
        break;
      }
      case X86_SUBTABLE_THREEBYTE: {
        // The next byte becomes the opcode, and ModRM is read again from the byte after it,
        // replacing the fields of any earlier read.
        s->opcode = next_byte(s);
        s->opcode_end = s->pos;
        e = &x86_threebyte_table[row][s->opcode];
        read_modrm(s);
        break;
      }
      case X86_SUBTABLE_VEX_C4:
      case X86_SUBTABLE_XOP: {
        bool xop = kind == X86_SUBTABLE_XOP;
        // The payload starts right after the escape byte, where a ModRM byte may already have been
        // looked at.
        s->pos = s->opcode_end;
        int map = read_vex3(s, xop);
        // The opcode is read before the map is checked, so opcode_end already lies past it when
        // the bad entry is returned.
        read_vex_opcode(s, !xop);
        if (map < 0) return &x86_bad_entry;
        e = xop ? &x86_xop_table[map][s->opcode] : &x86_vex_table[map][s->opcode];
        break;
      }
      case X86_SUBTABLE_VEX_C5: {
        // The two-byte form carries only R; X, B and W count as zero and the map is always the
        // first row. A payload of 0xf8 gives register 0, length 128 and no implied prefix, and
        // 0xfc differs only in its length of 256.
        s->pos = s->opcode_end;
        s->rex_ignored = s->rex;
        uint8_t p = next_byte(s);
        s->rex = (p & 0x80) ? 0 : X86_REX_R;
        s->vex.present = true;
        s->vex.w = false;
        s->vex.reg = (~p >> 3) & 0xf;
        s->vex.length = (p & 4) ? 256 : 128;
        s->vex.prefix = implied[p & 3];
        bool reserved = s->address_mode != X86_MODE_64BIT && s->vex.reg > 7;
        read_vex_opcode(s, true);
        if (reserved) return &x86_bad_entry;
        e = &x86_vex_table[0][s->opcode];
        break;
      }
      case X86_SUBTABLE_EVEX: {
        s->pos = s->opcode_end;
        s->rex_ignored = s->rex;
        // All three payload bytes are taken before any of them is judged, and the inverted fields
        // are turned into plain register bits as they are stored.
        uint8_t p1 = next_byte(s);
        uint8_t p2 = next_byte(s);
        uint8_t p3 = next_byte(s);
        s->vex.present = true;
        s->vex.evex = true;
        s->rex = static_cast<uint8_t>((~p1 >> 5) & 7);
        bool r_high = (p1 & 0x10) == 0;
        int map = p1 & 0xf;
        s->vex.w = (p2 & 0x80) != 0;
        if (s->vex.w && s->address_mode == X86_MODE_64BIT) s->rex |= X86_REX_W;
        s->vex.reg = (~p2 >> 3) & 0xf;
        s->vex.prefix = implied[p2 & 3];
        bool fixed_bit = (p2 & 4) != 0;
        s->vex.ll = (p3 >> 5) & 3;
        s->vex.b = (p3 & 0x10) != 0;
        s->vex.v_high = (p3 & 0x8) == 0;
        s->vex.zeroing = (p3 & 0x80) != 0;
        s->vex.mask = p3 & 7;
        // With only eight registers outside 64-bit mode, the bits that would extend a register
        // number are dropped instead of making the instruction bad.
        if (s->address_mode != X86_MODE_64BIT) {
          s->rex &= ~X86_REX_B;
          r_high = false;
          s->vex.v_high = false;
          s->vex.reg &= 7;
        }
        s->vex.r_high = r_high;
        read_vex_opcode(s, false);
        s->two_source = false;
        // With a register operand and the broadcast bit the length bits
        // hold the rounding mode and the length is 512.
        bool rounding = s->vex.b && s->has_modrm && s->mod == 3;
        // A length field of 3 is accepted only when it is a rounding mode. Without rounding, 0, 1
        // and 2 stand for 128, 256 and 512.
        if (map < 1 || map > 3 || !fixed_bit || (s->vex.ll == 3 && !rounding)) return &x86_bad_entry;
        s->vex.length = s->vex.ll == 0 ? 128 : s->vex.ll == 1 ? 256 : 512;
        if (rounding) s->vex.length = 512;
        e = &x86_evex_table[map - 1][s->opcode];
        break;
      }
      default:
        x86_internal_error("opcode table link");
    }
  }
  return e;
}

bool uses_vex_register(const x86_opcode_entry *e) {
  // Recognises the operand by its handler. decode needs the answer because a register field no
  // operand names must be empty.
  for (const x86_operand &op : e->op)
    if (op.fn == x86_operand_vex_reg) return true;
  return false;
}

// Vector-indexed memory takes EVEX V' as the top bit of its index.
bool uses_vector_index(const x86_opcode_entry *e) {
  for (const x86_operand &op : e->op)
    if (op.mode == X86_MODE_VSIB_D || op.mode == X86_MODE_VSIB_Q) return true;
  return false;
}

// The handlers receive only a mode and the size flags, so the operand they work on is passed
// through current_operand, which must be set before each call.
void run_operands(x86_state *s, const x86_opcode_entry *e, int sizeflag, int first, int count) {
  for (int i = first; i < first + count; i++) {
    s->current_operand = i;
    if (e->op[i].fn != nullptr) e->op[i].fn(e->op[i].mode, sizeflag);
  }
}

// x87 escapes 0xd8-0xdf.
void decode_float(x86_state *s, int sizeflag) {
  // The escape byte gives the row, 0 to 7. In the memory form, reg picks the instruction; in the
  // register form, reg picks an entry that may lead to a group selected by rm.
  int escape = s->opcode - 0xd8;
  if (s->mod != 3) {
    x86_expand_mnemonic(x86_float_mem_names[escape][s->reg], sizeflag);
    s->current_operand = 0;
    x86_operand_rm(x86_float_mem_modes[escape][s->reg], sizeflag);
    return;
  }
  // A register form has no address bytes, so the instruction ends right after ModRM.
  s->pos = s->modrm_pos + 1;
  const x86_opcode_entry *e = &x86_float_reg_table[escape][s->reg];
  if (e->name != nullptr) {
    x86_expand_mnemonic(e->name, sizeflag);
    run_operands(s, e, sizeflag, 0, 2);
    return;
  }
  int group = e->op[0].mode;
  x86_expand_mnemonic(x86_float_groups[group][s->rm], sizeflag);
  // df e0 stores the status word in a fixed register, which no table operand supplies here.
  if (s->opcode == 0xdf && s->bytes[s->modrm_pos] == 0xe0) {
    s->current_operand = 0;
    x86_append_text("%ax");
  }
}

int decode(x86_state *s, int sizeflag) {
  int length = 0;
  if (!read_prefixes(s, &length)) return length;

  // Checks the first byte too, because the fwait bit is also set when an fwait follows another
  // prefix.
  bool fwait_first = (s->prefixes & X86_PREFIX_FWAIT) && s->bytes[0] == 0x9b;
  x86_fetch_bytes(s, s->pos + 1);
  uint8_t op = s->bytes[s->pos];
  // A leading fwait joins only an x87 opcode. Before anything else, as in 9b 90, it is printed as
  // an instruction of length 1 and the next call starts at the following byte.
  if (fwait_first && (op < 0xd8 || op > 0xdf)) {
    print(s, "fwait");
    return 1;
  }

  const x86_opcode_entry *e;
  bool modrm_follows;
  bool twobyte = op == 0x0f;
  if (twobyte) {
    // The escape counts as consumed only once its second byte is read.
    x86_fetch_bytes(s, s->pos + 2);
    uint8_t op2 = s->bytes[s->pos + 1];
    s->pos += 2;
    s->opcode = op2;
    e = &x86_twobyte_table[op2];
    modrm_follows = x86_twobyte_has_modrm[op2] != 0;
  } else {
    s->pos++;
    s->opcode = op;
    e = &x86_onebyte_table[op];
    modrm_follows = x86_onebyte_has_modrm[op] != 0;
  }
  s->opcode_end = s->pos;
  bool is_float = !twobyte && op >= 0xd8 && op <= 0xdf;

  // Repeat and lock prefixes count as accounted for from the start, so they never split the
  // instruction. Their slots stay filled, and their names are printed unless something blanks
  // them.
  s->used_prefixes |= s->prefixes & (X86_PREFIX_REPZ | X86_PREFIX_REPNZ | X86_PREFIX_LOCK);

  // The slot is renamed after the size the prefix selects: in 32-bit mode the flag goes from set
  // to clear and the mark is X86_MARK_ADDR16, while 64-bit mode gives X86_MARK_ADDR32.
  // decoder_used only keeps the prefix from counting as unused; the name disappears later if an
  // operand handler records it in used_prefixes.
  if (s->prefixes & X86_PREFIX_ADDR) {
    sizeflag ^= X86_AFLAG;
    if (e->op[2].mode != X86_MODE_LOOP_JCXZ || s->intel) {
      bool wide = (sizeflag & X86_AFLAG) || s->address_mode == X86_MODE_64BIT;
      s->prefix_slots[s->last_addr] = wide ? X86_MARK_ADDR32 : X86_MARK_ADDR16;
      s->decoder_used |= X86_PREFIX_ADDR;
    }
  }
  if (s->prefixes & X86_PREFIX_DATA) {
    sizeflag ^= X86_DFLAG;
    if (e->op[2].mode == X86_MODE_COND_JUMP && e->op[0].mode == X86_MODE_V && !s->intel) {
      s->prefix_slots[s->last_data] = (sizeflag & X86_DFLAG) ? X86_MARK_DATA32 : X86_MARK_DATA16;
      // Counts as accounted for, but the slot is kept, so the name still appears in front of the
      // jump.
      s->decoder_used |= X86_PREFIX_DATA;
    } else if (s->rex & X86_REX_W) {
      s->decoder_used |= X86_PREFIX_DATA;
    }
  }

  if (modrm_follows) read_modrm(s);
  // Emptied before the links are followed, so vex.present becomes true only if this instruction
  // goes through a VEX, XOP or EVEX escape.
  s->vex = x86_vex_state{};

  if (is_float && e->name == nullptr && e->op[0].mode == X86_SUBTABLE_FLOAT) {
    decode_float(s, sizeflag);
  } else {
    e = follow_links(s, e);
    if (e->name == nullptr) e = &x86_bad_entry;
    // The field is stored inverted, so all ones in the instruction reads as register 0. Raw bits
    // 1110 read as register 1, which is bad unless an operand names it. Going back to opcode_end
    // leaves ModRM and what follows out of the length.
    bool names_vex_register = uses_vex_register(e);
    bool unused_v_high = s->vex.evex && s->vex.v_high && !names_vex_register && !uses_vector_index(e);
    if (s->vex.present && ((s->vex.reg != 0 && !names_vex_register) || unused_v_high)) {
      // A VEX register field that names nothing must be all ones.
      e = &x86_bad_entry;
      s->pos = s->opcode_end;
    }
    // These two opcodes list their operands in the same order in both syntaxes. The VEX test is
    // needed because 0x62 is also the EVEX escape.
    s->two_source = !twobyte && !s->vex.present && (s->opcode == 0xc8 || s->opcode == 0x62);
    x86_expand_mnemonic(e->name, sizeflag);
    for (int i = 0; i < 5; i++) {
      s->current_operand = i;
      if (e->op[i].fn != nullptr) e->op[i].fn(e->op[i].mode, sizeflag);
      // The mask belongs to the destination, operand 0, so it is added while that is still the
      // current operand. Mask 1 with zeroing gives "{%k1}{z}"; mask 0 means no masking and is not
      // written.
      if (i == 0 && s->vex.evex) {
        static const char *const masks[8] = {"%k0", "%k1", "%k2", "%k3", "%k4", "%k5", "%k6", "%k7"};
        if (s->vex.mask != 0) {
          x86_append_text("{");
          x86_append_text(masks[s->vex.mask]);
          x86_append_text("}");
        }
        if (s->vex.zeroing) x86_append_text("{z}");
      }
    }
  }

  // A prefix nothing accounted for makes the first prefix an instruction of
  // its own.
  uint32_t unused = s->prefixes & ~(s->used_prefixes | s->decoder_used);
  // Nothing has been printed up to here, since mnemonic and operands are held as text, so the
  // decoded instruction can still be dropped. Returning 1 makes the next call start at the second
  // byte.
  if (unused != 0) {
    // The first prefix byte of the instruction, which may be an fwait that
    // no slot holds.
    const char *name = x86_prefix_text(s->bytes[0], s->start_sizeflag);
    print(s, name != nullptr ? name : "<internal disassembler error>");
    return 1;
  }

  // A REX name vanishes only when every one of its bits was used. With rex 0x48 and rex_used 0x48
  // the slot is blanked; with rex_used 0x40 "rex.W" is printed.
  if (s->last_rex >= 0 && s->rex_ignored == 0 && (s->rex ^ s->rex_used) == 0) s->prefix_slots[s->last_rex] = 0;
  if (s->last_seg >= 0 && (s->used_prefixes & s->prefixes & X86_PREFIX_SEGMENTS)) s->prefix_slots[s->last_seg] = 0;
  if (s->last_addr >= 0 && (s->used_prefixes & X86_PREFIX_ADDR)) s->prefix_slots[s->last_addr] = 0;
  if (s->last_data >= 0 && (s->used_prefixes & X86_PREFIX_DATA)) s->prefix_slots[s->last_data] = 0;

  // Counts the prefix names and their spaces, so that the padding of the mnemonic takes them into
  // account.
  int printed_width = 0;
  for (int i = 0; i < s->prefix_count; i++) {
    if (s->prefix_slots[i] == 0) continue;
    const char *name = x86_prefix_text(s->prefix_slots[i], s->start_sizeflag);
    if (name == nullptr) x86_internal_error("prefix name");
    s->info->print_text(s->info->stream, "%s ", name);
    printed_width += static_cast<int>(strlen(name)) + 1;
  }

  if (s->pos > X86_MAX_INSN) {
    print(s, "(bad)");
    return X86_MAX_INSN;
  }

  char line[X86_TEXT_SIZE + 8];
  // Pads prefixes and mnemonic to six columns and adds one space: a three-letter mnemonic gets
  // four spaces, while five letters after "rep " get one. The size limit keeps room for that last
  // space and the terminator.
  int n = snprintf(line, sizeof line, "%s", s->mnemonic);
  while (n + printed_width < 6 && n < static_cast<int>(sizeof line) - 2) line[n++] = ' ';
  line[n++] = ' ';
  line[n] = '\0';
  print(s, line);

  int order[5];
  // The tables list operands destination first, as Intel syntax does; AT&T syntax prints them from
  // the last to the first.
  bool forward = s->intel || s->two_source;
  for (int i = 0; i < 5; i++) order[i] = forward ? i : 4 - i;
  bool need_comma = false;
  for (int k = 0; k < 5; k++) {
    int i = order[k];
    // An operand may have no text and still exist as an address, which goes through the
    // print_address hook. A slot with neither is skipped and gets no comma.
    if (s->operand_text[i][0] == '\0' && s->op_address_index[i] < 0) continue;
    if (need_comma) print(s, ",");
    if (s->op_address_index[i] >= 0 && !s->op_riprel[i])
      s->info->print_address(s->address_slots[s->op_address_index[i]], s->info);
    else
      print(s, s->operand_text[i]);
    need_comma = true;
  }
  // A RIP-relative displacement counts from the end of the instruction, so the target can be
  // computed only now that pos is final. Start 0x1000, length 7 and displacement 0x10 give 0x1017.
  for (int i = 0; i < 5; i++) {
    if (s->op_riprel[i]) {
      print(s, "        # ");
      s->info->print_address(s->start_address + s->pos + s->riprel_displacement[i], s->info);
      break;
    }
  }
  return s->pos;
}

// The syntax the calling printer asked for: 0 AT&T, 1 Intel, -1 from the
// machine number.
int requested_syntax = -1;

}  // namespace

int x86_print_insn_core(uint64_t address, dis_info *info) {
  int syntax = requested_syntax;
  x86_state *s = &x86_st;
  memset(s, 0, sizeof *s);
  s->info = info;
  s->start_address = address;
  // Zero is a valid slot or address index, so after the clearing above "none" has to be stored as
  // -1.
  s->last_lock = s->last_repz = s->last_repnz = s->last_data = s->last_addr = s->last_rex = s->last_seg = -1;
  for (int i = 0; i < 5; i++) s->op_address_index[i] = -1;

  uint64_t mach = info->mach;
  int sizeflag;
  // Bit 0x4 is tested first, and 16-bit mode needs the exact value 2. So 0x5 is 32-bit code in
  // Intel syntax, and 0x1 is 64-bit code in Intel syntax.
  if (mach & 0x4) {
    settings.address_mode = X86_MODE_32BIT;
    sizeflag = X86_AFLAG | X86_DFLAG;
  } else if (mach == 2) {
    settings.address_mode = X86_MODE_16BIT;
    sizeflag = 0;
  } else {
    settings.address_mode = X86_MODE_64BIT;
    sizeflag = X86_AFLAG | X86_DFLAG;
  }
  // A syntax forced by the entry point beats the machine number, but the options are applied
  // afterwards and override both.
  settings.syntax = syntax >= 0 ? syntax : ((mach & 0x1) ? 1 : 0);
  sizeflag = apply_options(info->printer_options, sizeflag);
  info->bytes_per_line = (mach & 0x20) ? 8 : 7;
  info->printer_state = s;

  // Copied only after the options have run, because they can change all three settings and the
  // size flags.
  s->address_mode = settings.address_mode;
  s->intel = settings.syntax == 1;
  s->intel_mnemonic = settings.intel_mnemonic;
  s->start_sizeflag = sizeflag;

  int length;
  try {
    length = decode(s, sizeflag);
  } catch (const x86_fetch_failure &) {
    // With nothing consumed the result is -1. Otherwise the instruction is cut short, and its
    // first byte alone is printed, as a prefix name or as data: b8 01 at the end of the buffer in
    // 32-bit mode gives ".byte 0xb8" and length 1. No half-printed line can precede this, because
    // decode fetches nothing once it starts printing.
    if (s->pos == 0) {
      length = -1;
    } else {
      const char *name = x86_prefix_text(s->bytes[0], s->start_sizeflag);
      if (name != nullptr) info->print_text(info->stream, "%s", name);
      else info->print_text(info->stream, ".byte 0x%x", s->bytes[0]);
      length = 1;
    }
  }
  info->printer_state = nullptr;
  return length;
}

void x86_fetch_bytes(x86_state *s, int end) {
  // end counts bytes from the start of the instruction. Only the missing bytes are requested, so
  // an instruction that ends at the last readable byte still decodes.
  if (end <= s->fetched) return;
  int status = 0;
  // Keeps the reads within the state's byte array; going over the limit is treated like a failed
  // read, without calling the hook.
  if (end > X86_MAX_FETCH) {
    status = DIS_ERROR_OUT_OF_BOUNDS;
  } else {
    status = s->info->read_memory(s->start_address + s->fetched, s->bytes + s->fetched,
                                  static_cast<uint32_t>(end - s->fetched), s->info);
  }
  if (status != 0) {
    // Only a missing first byte is reported through the hook. A later failure shows up as the
    // shortened output of the core function.
    if (s->fetched == 0) s->info->memory_error(status, s->start_address + s->fetched, s->info);
    throw x86_fetch_failure{};
  }
  s->fetched = end;
}

// Accepts both raw prefix bytes and the marks that decode puts into the slots. A null result means
// the code is not a prefix, which the core function uses to choose the ".byte" form.
const char *x86_prefix_text(int code, int sizeflag) {
  static const char *const rex_names[16] = {
      "rex",    "rex.B",   "rex.X",   "rex.XB",   "rex.R",   "rex.RB",   "rex.RX",   "rex.RXB",
      "rex.W",  "rex.WB",  "rex.WX",  "rex.WXB",  "rex.WR",  "rex.WRB",  "rex.WRX",  "rex.WRXB",
  };
  if (code >= 0x40 && code <= 0x4f) return rex_names[code - 0x40];
  switch (code) {
    case 0xf3: return "repz";
    case 0xf2: return "repnz";
    case 0xf0: return "lock";
    case 0x2e: return "cs";
    case 0x36: return "ss";
    case 0x3e: return "ds";
    case 0x26: return "es";
    case 0x64: return "fs";
    case 0x65: return "gs";
    // Names the size the prefix switches to, so the flags must be those from before any prefix was
    // applied; callers pass start_sizeflag.
    case 0x66: return (sizeflag & X86_DFLAG) ? "data16" : "data32";
    case 0x67:
      if (settings.address_mode == X86_MODE_64BIT) return (sizeflag & X86_AFLAG) ? "addr32" : "addr64";
      return (sizeflag & X86_AFLAG) ? "addr16" : "addr32";
    case 0x9b: return "fwait";
    case X86_MARK_DATA16: return "data16";
    case X86_MARK_DATA32: return "data32";
    case X86_MARK_ADDR16: return "addr16";
    case X86_MARK_ADDR32: return "addr32";
    case X86_MARK_REP: return "rep";
    case X86_MARK_XACQUIRE: return "xacquire";
    case X86_MARK_XRELEASE: return "xrelease";
    case X86_MARK_BND: return "bnd";
  }
  return nullptr;
}

// Flushes standard output first so that lines already printed there are not lost in the abort.
void x86_internal_error(const char *what) {
  fflush(stdout);
  fprintf(stderr, "x86 disassembler: impossible table state (%s)\n", what);
  abort();
}

// The names listed here have to agree with those apply_options tests for, since it skips an
// unknown option without a message.
void x86_print_options_help(FILE *stream) {
  fprintf(stream,
          "\nThe following i386/x86-64 specific disassembler options are supported for use\n"
          "with the -M switch (multiple options should be separated by commas):\n");
  fprintf(stream, "  x86-64      Disassemble in 64bit mode\n");
  fprintf(stream, "  i386        Disassemble in 32bit mode\n");
  fprintf(stream, "  i8086       Disassemble in 16bit mode\n");
  fprintf(stream, "  att         Display instruction in AT&T syntax\n");
  fprintf(stream, "  intel       Display instruction in Intel syntax\n");
  fprintf(stream, "  att-mnemonic\n              Display instruction in AT&T mnemonic\n");
  fprintf(stream, "  intel-mnemonic\n              Display instruction in Intel mnemonic\n");
  fprintf(stream, "  addr64      Assume 64bit address size\n");
  fprintf(stream, "  addr32      Assume 32bit address size\n");
  fprintf(stream, "  addr16      Assume 16bit address size\n");
  fprintf(stream, "  data32      Assume 32bit data size\n");
  fprintf(stream, "  data16      Assume 16bit data size\n");
  fprintf(stream, "  suffix      Always display instruction suffix in AT&T syntax\n");
}

// Sets -1 explicitly, because the global may still hold the syntax forced by an earlier call to
// one of the other two printers.
int x86_print_insn(uint64_t address, dis_info *info) {
  requested_syntax = -1;
  return x86_print_insn_core(address, info);
}

int x86_print_insn_att(uint64_t address, dis_info *info) {
  requested_syntax = 0;
  return x86_print_insn_core(address, info);
}

int x86_print_insn_intel(uint64_t address, dis_info *info) {
  requested_syntax = 1;
  return x86_print_insn_core(address, info);
}
