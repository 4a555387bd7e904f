// x86 mnemonic templates and operand routines: each routine writes one
// operand text, consuming ModRM, SIB, displacement and immediate bytes and
// marking the prefixes and REX bits it relies on.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "disasm/x86_internal.h"

namespace {

// Every routine below works on this single decoder state. It reads the ModRM fields, prefixes and
// VEX data already stored there, takes bytes at pos and appends to operand_text[current_operand].
// Bytes are consumed in encoding order, so the r/m operand must be handled before an immediate is
// read, and the text buffers must be empty when an instruction starts. Only one instruction can be
// in progress at a time.
x86_state &S = x86_st;

// Names are stored in AT&T spelling and indexed by hardware register number. x86_append_text drops
// the leading percent sign for Intel syntax, so one table serves both.
const char *const names64[16] = {"%rax", "%rcx", "%rdx", "%rbx", "%rsp", "%rbp", "%rsi", "%rdi",
                                 "%r8",  "%r9",  "%r10", "%r11", "%r12", "%r13", "%r14", "%r15"};
const char *const names32[16] = {"%eax", "%ecx", "%edx",  "%ebx",  "%esp",  "%ebp",  "%esi",  "%edi",
                                 "%r8d", "%r9d", "%r10d", "%r11d", "%r12d", "%r13d", "%r14d", "%r15d"};
const char *const names16[16] = {"%ax",  "%cx",  "%dx",   "%bx",   "%sp",   "%bp",   "%si",   "%di",
                                 "%r8w", "%r9w", "%r10w", "%r11w", "%r12w", "%r13w", "%r14w", "%r15w"};
// Without a REX prefix the numbers 4 to 7 mean the high bytes ah to bh. With one they mean spl to
// dil, hence the second table.
const char *const names8[8] = {"%al", "%cl", "%dl", "%bl", "%ah", "%ch", "%dh", "%bh"};
const char *const names8rex[16] = {"%al",  "%cl",  "%dl",   "%bl",   "%spl",  "%bpl",  "%sil",  "%dil",
                                   "%r8b", "%r9b", "%r10b", "%r11b", "%r12b", "%r13b", "%r14b", "%r15b"};
// The last two entries keep any 3-bit register field within the table.
const char *const segment_names[8] = {"%es", "%cs", "%ss", "%ds", "%fs", "%gs", "%?", "%?"};
const char *const index16_att[8] = {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di", "%si", "%di", "%bp", "%bx"};
// A separate table is needed because x86_append_text strips only a leading percent sign, and these
// forms hold two registers and a different separator.
const char *const index16_intel[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};
// EVEX can reach 32 vector registers; the upper 16 need its extra register bits.
const char *const xmm_names[32] = {
    "%xmm0",  "%xmm1",  "%xmm2",  "%xmm3",  "%xmm4",  "%xmm5",  "%xmm6",  "%xmm7",
    "%xmm8",  "%xmm9",  "%xmm10", "%xmm11", "%xmm12", "%xmm13", "%xmm14", "%xmm15",
    "%xmm16", "%xmm17", "%xmm18", "%xmm19", "%xmm20", "%xmm21", "%xmm22", "%xmm23",
    "%xmm24", "%xmm25", "%xmm26", "%xmm27", "%xmm28", "%xmm29", "%xmm30", "%xmm31"};
const char *const ymm_names[32] = {
    "%ymm0", "%ymm1", "%ymm2", "%ymm3", "%ymm4", "%ymm5", "%ymm6", "%ymm7",
    "%ymm8", "%ymm9", "%ymm10", "%ymm11", "%ymm12", "%ymm13", "%ymm14", "%ymm15",
    "%ymm16", "%ymm17", "%ymm18", "%ymm19", "%ymm20", "%ymm21", "%ymm22", "%ymm23",
    "%ymm24", "%ymm25", "%ymm26", "%ymm27", "%ymm28", "%ymm29", "%ymm30", "%ymm31"};
const char *const zmm_names[32] = {
    "%zmm0", "%zmm1", "%zmm2", "%zmm3", "%zmm4", "%zmm5", "%zmm6", "%zmm7",
    "%zmm8", "%zmm9", "%zmm10", "%zmm11", "%zmm12", "%zmm13", "%zmm14", "%zmm15",
    "%zmm16", "%zmm17", "%zmm18", "%zmm19", "%zmm20", "%zmm21", "%zmm22", "%zmm23",
    "%zmm24", "%zmm25", "%zmm26", "%zmm27", "%zmm28", "%zmm29", "%zmm30", "%zmm31"};
const char *const mask_names[8] = {"%k0", "%k1", "%k2", "%k3", "%k4", "%k5", "%k6", "%k7"};
const char *const mmx_names[8] = {"%mm0", "%mm1", "%mm2", "%mm3", "%mm4", "%mm5", "%mm6", "%mm7"};

// Printed when a table entry pairs a routine with a mode it does not handle, which points to a
// table mistake and not to bad input bytes.
const char internal_error_text[] = "<internal disassembler error>";

bool mode64() { return S.address_mode == X86_MODE_64BIT; }

// Records only prefixes that are present, so a routine may call it whenever its result depends on
// the prefix, without testing first.
void use_prefix(uint32_t bit) { S.used_prefixes |= S.prefixes & bit; }

// A clear bit leaves rex_used alone. A set one also marks the REX prefix itself as used.
void use_rex(uint8_t bit) {
  if (S.rex & bit) S.rex_used |= bit | X86_REX_PRESENT;
}

// A query with a side effect: asking marks W as used. Call it only where W decides something, and
// test S.rex directly where it must not be marked yet.
bool rex_w() {
  use_rex(X86_REX_W);
  return (S.rex & X86_REX_W) != 0;
}

uint8_t get8() {
  // The fetch comes first because it leaves for the recovery point when the byte cannot be had. In
  // that case pos has not moved and nothing stale is read.
  x86_fetch_bytes(&S, S.pos + 1);
  return S.bytes[S.pos++];
}

uint16_t get16() {
  x86_fetch_bytes(&S, S.pos + 2);
  // Little-endian: the bytes 34 12 give 0x1234.
  uint16_t v = static_cast<uint16_t>(S.bytes[S.pos] | (S.bytes[S.pos + 1] << 8));
  S.pos += 2;
  return v;
}

uint32_t get32() {
  x86_fetch_bytes(&S, S.pos + 4);
  uint32_t v = 0;
  // Runs from the highest byte down, so the first byte in memory ends up lowest.
  for (int i = 3; i >= 0; i--) v = (v << 8) | S.bytes[S.pos + i];
  S.pos += 4;
  return v;
}

uint64_t get64() {
  // The low half is stored first. The two reads must stay separate statements, since each advances
  // pos and their order decides the value.
  uint64_t low = get32();
  uint64_t high = get32();
  return low | (high << 32);
}

// The format must consume exactly one 64-bit value. The longest result used here, a sign, 0x and
// sixteen digits, fits the buffer easily.
void append_format(const char *format, uint64_t value) {
  char text[40];
  snprintf(text, sizeof text, format, value);
  x86_append_text(text);
}

// Operand size of the instruction in bits, marking what decided it.
int operand_size(int sizeflag) {
  // W outranks the data-size prefix, so with W set that prefix is not marked as used.
  if (rex_w()) return 64;
  use_prefix(X86_PREFIX_DATA);
  return (sizeflag & X86_DFLAG) ? 32 : 16;
}

int stack_size(int sizeflag) {
  // The mode is tested first so that W is marked only in 64-bit mode. There the default is already
  // 64 bits, a data-size prefix selects 16, and no 32-bit size exists.
  if (mode64() && rex_w()) return 64;
  use_prefix(X86_PREFIX_DATA);
  if (mode64()) return (sizeflag & X86_DFLAG) ? 64 : 16;
  return (sizeflag & X86_DFLAG) ? 32 : 16;
}

const char *sized_name(int bits, int r) {
  if (bits == 64) return names64[r];
  if (bits == 32) return names32[r];
  return names16[r];
}

const char *address_register(int r, int sizeflag);

// The general register numbered `r` (REX already added) in the mode's
// family, or null for a mode without registers.
const char *gpr_name(int mode, int r, int sizeflag) {
  // Besides picking the name, the switch marks what the choice depended on. Fixed sizes such as W
  // and D mark nothing. Callers print the internal error text on null.
  switch (mode) {
    case X86_MODE_B:
    case X86_MODE_B_SWAP:
      // Any REX prefix counts, even 0x40 with no bits set: number 4 is ah without it and spl with
      // it.
      if (S.rex != 0) {
        S.rex_used |= X86_REX_PRESENT;
        return names8rex[r];
      }
      return names8[r & 7];
    case X86_MODE_V:
    case X86_MODE_V_SWAP:
      return sized_name(operand_size(sizeflag), r);
    case X86_MODE_W:
      return names16[r];
    case X86_MODE_D:
    case X86_MODE_D_SWAP:
      return names32[r];
    case X86_MODE_Q:
    case X86_MODE_Q_SWAP:
      return names64[r];
    case X86_MODE_DQ:
    case X86_MODE_DQ_B:
    case X86_MODE_DQ_W:
      // These modes share the register rule and differ only in how much they read from memory.
      return rex_w() ? names64[r] : names32[r];
    case X86_MODE_M:
    case X86_MODE_BND_ADDR:
      return mode64() ? names64[r] : names32[r];
    case X86_MODE_STACK:
      return sized_name(stack_size(sizeflag), r);
    case X86_MODE_ADDR:
      return address_register(r, sizeflag);
  }
  return nullptr;
}

// Legacy SSE instructions have no length field and work on 128 bits.
int vector_length() { return S.vex.present ? S.vex.length : 128; }

// Width in bits of the register a vector mode names.
int vector_register_bits(int mode) {
  int length = vector_length();
  // Scalar, element, quarter and eighth modes fall through to 128, because their data sits in the
  // low part of an XMM register.
  switch (mode) {
    case X86_MODE_VEC:
    case X86_MODE_VEC_ELEM_DQ:
    case X86_MODE_VEC_ELEM_BW:
    case X86_MODE_VEC_DUP:
    case X86_MODE_VEX_REG: return length;
    case X86_MODE_VEC_HALF:
    // At 128 bits the half is 64 bits, which still lives in an XMM register.
    case X86_MODE_VEC_HALF_BCST: return length == 128 ? 128 : length / 2;
    case X86_MODE_VEC_256:
    case X86_MODE_VEX_REG_256: return 256;
  }
  return 128;
}

// Bytes a vector mode reads from memory, or 0 for the other modes.
int vector_memory_bytes(int mode) {
  // The result serves three callers: the Intel size keyword, the EVEX displacement scale, and
  // x86_operand_reg_only, which takes nonzero to mean a vector mode. A new vector mode needs an
  // entry here.
  int bytes = vector_length() / 8;
  switch (mode) {
    case X86_MODE_VEC:
    case X86_MODE_VEC_ELEM_DQ:
    case X86_MODE_VEC_ELEM_BW: return bytes;
    // At 128 bits only one qword is read and duplicated; wider forms read the whole vector.
    case X86_MODE_VEC_DUP: return bytes == 16 ? 8 : bytes;
    case X86_MODE_X: return 16;
    case X86_MODE_VEC_HALF:
    case X86_MODE_VEC_HALF_BCST: return bytes / 2;
    case X86_MODE_VEC_QUARTER: return bytes / 4;
    // At 512 bits this gives 64 / 8 = 8 bytes.
    case X86_MODE_VEC_EIGHTH: return bytes / 8;
    case X86_MODE_VEC_256: return 32;
    case X86_MODE_ELEM_B: return 1;
    case X86_MODE_ELEM_W: return 2;
    case X86_MODE_ELEM_D:
    case X86_MODE_SCALAR_D:
    case X86_MODE_SCALAR_D_SWAP: return 4;
    case X86_MODE_ELEM_Q:
    case X86_MODE_SCALAR_Q:
    case X86_MODE_SCALAR_Q_SWAP: return 8;
    case X86_MODE_SCALAR_W:
    case X86_MODE_VSIB_D:
    // For vector-indexed memory the size is that of one element, not of the whole gather.
    case X86_MODE_VSIB_Q: return S.vex.w ? 8 : 4;
  }
  return 0;
}

// Bytes of a general-register memory operand under EVEX, whose W bit
// gives the dword-or-qword size; 0 when the mode has no fixed size.
int general_memory_bytes(int mode) {
  // Used only to scale an EVEX disp8. A result of 0 leaves the displacement unscaled.
  switch (mode) {
    case X86_MODE_B:
    case X86_MODE_DQ_B: return 1;
    case X86_MODE_W:
    case X86_MODE_DQ_W: return 2;
    case X86_MODE_D: return 4;
    case X86_MODE_Q: return 8;
    case X86_MODE_DQ: return S.vex.w && mode64() ? 8 : 4;
  }
  return 0;
}

// With a register ModRM the same EVEX bit selects rounding or exception suppression, so mod 3 is
// excluded.
bool broadcasting() { return S.vex.evex && S.vex.b && S.mod != 3; }

// The element a broadcast repeats: qword with EVEX.W, else dword.
int broadcast_bytes(int mode) { return mode == X86_MODE_VEC && S.vex.w ? 8 : 4; }

const char *vector_name(int bits, int r) {
  r &= 31;
  if (bits == 512) return zmm_names[r];
  if (bits == 256) return ymm_names[r];
  return xmm_names[r];
}

void size_keyword(int mode, int sizeflag) {
  // AT&T syntax shows the size as a mnemonic suffix instead, which x86_expand_mnemonic adds.
  if (!S.intel) return;
  const char *k = nullptr;
  // A broadcast reads a single element, so it is announced as DWORD PTR or QWORD PTR even when the
  // register is 512 bits wide.
  int vector_bytes = broadcasting() ? broadcast_bytes(mode) : vector_memory_bytes(mode);
  if (vector_bytes != 0) {
    switch (vector_bytes) {
      case 1: k = "BYTE PTR "; break;
      case 2: k = "WORD PTR "; break;
      case 4: k = "DWORD PTR "; break;
      case 8: k = "QWORD PTR "; break;
      case 16: k = "XMMWORD PTR "; break;
      case 32: k = "YMMWORD PTR "; break;
      case 64: k = "ZMMWORD PTR "; break;
    }
    // Vector modes are finished here. The switch below deals with general sizes, some of which
    // depend on prefixes and mark them.
    if (k != nullptr) x86_append_text(k);
    return;
  }
  switch (mode) {
    case X86_MODE_B:
    case X86_MODE_B_SWAP: k = "BYTE PTR "; break;
    case X86_MODE_V:
    case X86_MODE_V_SWAP: {
      int bits = operand_size(sizeflag);
      k = bits == 64 ? "QWORD PTR " : bits == 32 ? "DWORD PTR " : "WORD PTR ";
      break;
    }
    case X86_MODE_W: k = "WORD PTR "; break;
    case X86_MODE_D:
    case X86_MODE_D_SWAP: k = "DWORD PTR "; break;
    case X86_MODE_Q:
    case X86_MODE_Q_SWAP: k = "QWORD PTR "; break;
    case X86_MODE_T: k = "TBYTE PTR "; break;
    case X86_MODE_X: k = "XMMWORD PTR "; break;
    case X86_MODE_O: k = "OWORD PTR "; break;
    case X86_MODE_DQ: k = rex_w() ? "QWORD PTR " : "DWORD PTR "; break;
    case X86_MODE_DQ_B: k = "BYTE PTR "; break;
    case X86_MODE_DQ_W: k = "WORD PTR "; break;
    case X86_MODE_M: k = mode64() ? "QWORD PTR " : "DWORD PTR "; break;
    case X86_MODE_STACK: {
      int bits = stack_size(sizeflag);
      k = bits == 64 ? "QWORD PTR " : bits == 32 ? "DWORD PTR " : "WORD PTR ";
      break;
    }
    case X86_MODE_FAR:
      // A far pointer is a 16-bit selector plus an offset: 10 bytes with W, 6 with a 32-bit
      // offset, 4 with a 16-bit one.
      if (rex_w()) {
        k = "TBYTE PTR ";
      } else {
        use_prefix(X86_PREFIX_DATA);
        k = (sizeflag & X86_DFLAG) ? "FWORD PTR " : "DWORD PTR ";
      }
      break;
    case X86_MODE_BOUND:
      use_prefix(X86_PREFIX_DATA);
      // The operand is a pair of bounds, so it is twice the operand size.
      k = (sizeflag & X86_DFLAG) ? "QWORD PTR " : "DWORD PTR ";
      break;
  }
  if (k != nullptr) x86_append_text(k);
}

// Appends the segment override, if any; true when there was one.
bool segment_override() {
  static const struct {
    uint32_t bit;
    const char *text;
  } order[] = {{X86_PREFIX_CS, "%cs:"}, {X86_PREFIX_DS, "%ds:"}, {X86_PREFIX_SS, "%ss:"},
               {X86_PREFIX_ES, "%es:"}, {X86_PREFIX_FS, "%fs:"}, {X86_PREFIX_GS, "%gs:"}};
  // Stops at the first match in this fixed order. If several segment bits are set, only one is
  // printed and marked as used.
  for (const auto &o : order) {
    if (S.prefixes & o.bit) {
      S.used_prefixes |= o.bit;
      x86_append_text(o.text);
      return true;
    }
  }
  return false;
}

void append_signed(int64_t v, bool with_plus) {
  // Negating in unsigned arithmetic avoids overflow for the most negative value. As an example, -8
  // prints as -0x8.
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  append_format(v < 0 ? "-0x%" PRIx64 : (with_plus ? "+0x%" PRIx64 : "0x%" PRIx64), magnitude);
}

void append_immediate(uint64_t v) {
  // Outside 64-bit mode a sign-extended value is cut to 32 bits, so -1 prints as 0xffffffff.
  if (!mode64()) v &= 0xffffffff;
  append_format("$0x%" PRIx64, v);
}

void consume_modrm() {
  // Moves past the ModRM byte only if nothing has done so yet. Several operand routines of one
  // instruction can call it without skipping bytes.
  if (S.pos <= S.modrm_pos) S.pos = S.modrm_pos + 1;
}

void memory_operand_16(int disp8_scale) {
  int64_t disp = 0;
  // With mod 0, r/m 6 does not mean bp but a bare 16-bit address.
  bool direct = S.mod == 0 && S.rm == 6;
  if (S.mod == 1) disp = static_cast<int8_t>(get8()) * disp8_scale;
  else if (S.mod == 2) disp = static_cast<int16_t>(get16());
  else if (direct) disp = get16();
  use_prefix(X86_PREFIX_ADDR);
  if (!S.intel) {
    // A bare address is unsigned and wraps at 16 bits, whereas a displacement on a register is
    // printed signed. An encoded displacement of zero is still shown in AT&T syntax.
    if (direct) append_format("0x%" PRIx64, static_cast<uint64_t>(disp) & 0xffff);
    else if (S.mod != 0) append_signed(disp, false);
    if (!direct) {
      x86_append_text("(");
      char *out = S.operand_text[S.current_operand];
      strncat(out, index16_att[S.rm], X86_TEXT_SIZE - strlen(out) - 1);
      x86_append_text(")");
    }
    return;
  }
  if (direct) {
    append_format("0x%" PRIx64, static_cast<uint64_t>(disp) & 0xffff);
    return;
  }
  x86_append_text("[");
  x86_append_text(index16_intel[S.rm]);
  // Intel syntax leaves out a zero displacement.
  if (disp != 0) append_signed(disp, true);
  x86_append_text("]");
}

}  // namespace

namespace {

void memory_operand_body(int mode, int sizeflag, int disp8_scale);

}  // namespace

void x86_memory_operand(int mode, int sizeflag) {
  // Only EVEX scales an 8-bit displacement, by the size of what is accessed. With a full 512-bit
  // vector a disp8 of 1 means 0x40 bytes; without EVEX the factor stays 1.
  int disp8_scale = 1;
  if (S.vex.evex) {
    // Broadcast repeats one element and exists only for full and half vectors.
    if (S.vex.b && mode != X86_MODE_VEC && mode != X86_MODE_VEC_HALF_BCST) {
      // Stops before any address byte is read, since x86_operand_bad also resets the read
      // position.
      x86_operand_bad(mode, sizeflag);
      return;
    }
    // A broadcast accesses one element, so its displacement counts elements: 4 or 8 bytes instead
    // of the vector size.
    int bytes = S.vex.b ? broadcast_bytes(mode) : vector_memory_bytes(mode);
    // These two modes override the full-vector size found above, because compress and expand scale
    // by element although they may touch a whole vector.
    if (mode == X86_MODE_VEC_ELEM_DQ) bytes = S.vex.w ? 8 : 4;
    if (mode == X86_MODE_VEC_ELEM_BW) bytes = S.vex.w ? 2 : 1;
    if (bytes == 0) bytes = general_memory_bytes(mode);
    if (bytes > 0) disp8_scale = bytes;
  }
  memory_operand_body(mode, sizeflag, disp8_scale);
  if (broadcasting()) {
    // For a full 512-bit vector of dwords this is 512 / 32 = 16, printed as {1to16}. The
    // half-vector mode starts from 256 bits and gives {1to8}.
    int elements = (mode == X86_MODE_VEC ? vector_length() : vector_length() / 2) / (8 * broadcast_bytes(mode));
    append_format("{1to%" PRIu64 "}", static_cast<uint64_t>(elements));
  }
}

namespace {

void memory_operand_body(int mode, int sizeflag, int disp8_scale) {
  // Text is appended in print order: size keyword, segment, then the address. Both of these must
  // therefore run before any address part is written.
  size_keyword(mode, sizeflag);
  bool seg = segment_override();
  // The flag means 32-bit addresses outside 64-bit mode and 64-bit ones inside it. When it is
  // clear, they become 16-bit and 32-bit respectively.
  bool addr16 = !mode64() && !(sizeflag & X86_AFLAG);
  bool addr64 = mode64() && (sizeflag & X86_AFLAG);
  if (addr16) {
    // A bare number would read as an immediate in Intel syntax, so a direct address always gets a
    // segment.
    if (S.intel && S.mod == 0 && S.rm == 6 && !seg) x86_append_text("ds:");
    memory_operand_16(disp8_scale);
    return;
  }
  bool havesib = false, havebase = true, haveindex = false, riprel = false;
  int base = S.rm, index = 4, scale = 0;
  bool vsib = mode == X86_MODE_VSIB_D || mode == X86_MODE_VSIB_Q;
  // Vector indexing lives in the SIB byte. Without one there is no index register to name, and no
  // further byte is consumed.
  if (vsib && S.rm != 4) {
    x86_append_text("(bad)");
    return;
  }
  // Compares the raw 3-bit field, before REX.B is added, so r12 as a base needs a SIB byte just as
  // rsp does. A SIB of 0x88 splits into scale 2, index 1 and base 0, which prints as
  // (%rax,%rcx,4).
  if (S.rm == 4) {
    uint8_t sib = get8();
    havesib = true;
    scale = sib >> 6;
    base = sib & 7;
    index = (sib >> 3) & 7;
    use_rex(X86_REX_X);
    if (S.rex & X86_REX_X) index += 8;
    // Index 4 means no index, but it is tested after REX.X was added, so r12 (4 + 8) is a valid
    // index. A vector index has no such gap and register 4 counts.
    haveindex = index != 4 || vsib;
    if (vsib && S.vex.evex && S.vex.v_high) index += 16;
  }
  int64_t disp = 0;
  if (S.mod == 0) {
    // Again the raw field counts, so r13 behaves like rbp: with mod 0 there is no base and a
    // 32-bit displacement follows. In 64-bit mode that form is relative to the instruction
    // pointer, unless a SIB byte is present, which makes it absolute.
    if (base == 5) {
      havebase = false;
      if (mode64() && !havesib) riprel = true;
      disp = static_cast<int32_t>(get32());
    }
  } else if (S.mod == 1) {
    // The only displacement that is scaled; 32-bit ones are always plain byte offsets.
    disp = static_cast<int8_t>(get8()) * disp8_scale;
  } else {
    disp = static_cast<int32_t>(get32());
  }
  int rbase = base;
  if (havebase) {
    // Done only when a base exists. Otherwise REX.B has no effect and must not be marked as used.
    use_rex(X86_REX_B);
    if (S.rex & X86_REX_B) rbase += 8;
  }
  // Shows the pseudo register riz or eiz when a SIB byte holds no index but encodes something a
  // plain address would hide. A SIB of 0x60 prints as (%rax,%riz,2).
  bool pseudo = havesib && !haveindex && (scale != 0 || (!havebase && !mode64()));
  bool regs = havebase || haveindex || pseudo;
  const char *const *names = addr64 ? names64 : names32;
  const char *index_name = haveindex ? names[index & 15] : (addr64 ? "%riz" : "%eiz");
  if (vsib) {
    // Dword indexes of qword elements fill half a vector.
    int bits = vector_length();
    // With four qword elements only four dword indexes are needed, so a 256-bit form uses an XMM
    // index.
    if (mode == X86_MODE_VSIB_D && S.vex.w && bits > 128) bits /= 2;
    index_name = vector_name(bits, index);
  }
  bool show_disp = S.mod != 0 || base == 5;
  uint64_t absolute = static_cast<uint64_t>(disp);
  // A sign-extended displacement is a full address only with 64-bit addressing; otherwise it wraps
  // at 32 bits.
  if (!addr64) absolute &= 0xffffffff;

  if (riprel) {
    // Stores the displacement instead of a finished target. The target counts from the end of the
    // instruction, which is not known here because immediate bytes may still follow.
    S.op_riprel[S.current_operand] = true;
    S.op_address_index[S.current_operand] = 0;
    S.riprel_displacement[S.current_operand] = disp;
    use_prefix(X86_PREFIX_ADDR);
  }
  // Without registers or the instruction pointer nothing printed here depends on the address-size
  // prefix, so it stays unmarked.
  if (regs) use_prefix(X86_PREFIX_ADDR);

  if (!S.intel) {
    if (show_disp) {
      if (regs || riprel) append_signed(disp, false);
      else append_format("0x%" PRIx64, absolute);
    }
    if (riprel) x86_append_text(addr64 ? "(%rip)" : "(%eip)");
    if (regs) {
      char *out = S.operand_text[S.current_operand];
      size_t room = X86_TEXT_SIZE - strlen(out) - 1;
      char text[48];
      // The base may be absent while an index is present, which leaves an empty place before the
      // first comma.
      if (haveindex || pseudo)
        snprintf(text, sizeof text, "(%s,%s,%d)", havebase ? names[rbase] : "", index_name, 1 << scale);
      else
        snprintf(text, sizeof text, "(%s)", names[rbase]);
      strncat(out, text, room);
    }
    return;
  }
  // As in the 16-bit case, the segment is written out so the number is not taken for an immediate.
  if (!regs && !riprel) {
    if (!seg) x86_append_text("ds:");
    append_format("0x%" PRIx64, absolute);
    return;
  }
  x86_append_text("[");
  if (riprel) x86_append_text(addr64 ? "rip" : "eip");
  if (havebase) x86_append_text(names[rbase]);
  if (haveindex || pseudo) {
    if (havebase) x86_append_text("+");
    x86_append_text(index_name);
    // Intel syntax shows the scale even when it is 1.
    append_format("*%" PRIu64, static_cast<uint64_t>(1) << scale);
  }
  if (show_disp && disp != 0) append_signed(disp, true);
  x86_append_text("]");
}

const char *address_register(int r, int sizeflag) {
  // 64-bit mode has no 16-bit addressing, so the cleared flag means 32 bits there.
  if (mode64()) return (sizeflag & X86_AFLAG) ? names64[r] : names32[r];
  return (sizeflag & X86_AFLAG) ? names32[r] : names16[r];
}

void string_operand(int mode, int size_mode, bool destination, int sizeflag) {
  size_keyword(size_mode, sizeflag);
  // The destination segment is fixed to es and cannot be overridden. Only the source looks for an
  // override, with ds as its default.
  if (destination) x86_append_text("%es:");
  else if (!segment_override()) x86_append_text("%ds:");
  // The eight modes from X86_MODE_EAX on follow hardware numbering, so the difference is the
  // register number: EDI gives 73 - 66 = 7.
  int r = mode - X86_MODE_EAX;
  if (r < 0 || r > 7) {
    x86_append_text(internal_error_text);
    return;
  }
  x86_append_text(S.intel ? "[" : "(");
  if (S.intel) {
    x86_append_text(address_register(r, sizeflag));
  } else {
    char *out = S.operand_text[S.current_operand];
    strncat(out, address_register(r, sizeflag), X86_TEXT_SIZE - strlen(out) - 1);
  }
  x86_append_text(S.intel ? "]" : ")");
  use_prefix(X86_PREFIX_ADDR);
}

void set_branch_target(uint64_t target) {
  if (!mode64()) target &= 0xffffffff;
  // A branch writes no operand text. It leaves the target in address slot 0 and points the current
  // operand at that slot.
  S.address_slots[0] = target;
  S.op_address_index[S.current_operand] = 0;
}

void mark_lock_prefixes(bool need_lock) {
  // These hints apply to memory operands only. With need_lock they also require an explicit lock
  // prefix.
  if (S.mod == 3) return;
  if (need_lock && !(S.prefixes & X86_PREFIX_LOCK)) return;
  // Rewrites the slot of the prefix byte, so the prefix is shown under its new meaning. F2 becomes
  // xacquire and F3 xrelease.
  if ((S.prefixes & X86_PREFIX_REPNZ) && S.last_repnz >= 0) S.prefix_slots[S.last_repnz] = X86_MARK_XACQUIRE;
  if ((S.prefixes & X86_PREFIX_REPZ) && S.last_repz >= 0) S.prefix_slots[S.last_repz] = X86_MARK_XRELEASE;
}

bool nop_form() {
  // A REX of 0x48 has only W set and still exchanges rax with itself. A REX with B set names r8
  // and makes it a real exchange, as does a data-size prefix.
  return !(S.prefixes & X86_PREFIX_DATA) && (S.rex == 0 || S.rex == 0x48);
}

void vector_register(int r) { x86_append_text(xmm_names[r & 31]); }

// Where the byte after the memory operand lies, before the operand has
// been read (the four-operand forms name a register in it).
int trailing_immediate_position(int sizeflag) {
  int p = S.modrm_pos + 1;
  // Once the read position is past the ModRM byte, the r/m operand has been consumed and the
  // immediate is next.
  if (S.pos > S.modrm_pos) {
    x86_fetch_bytes(&S, S.pos + 1);
    return S.pos;
  }
  // Otherwise the length of the addressing bytes is worked out without moving pos. A ModRM of 0x44
  // with 32-bit or 64-bit addressing has one SIB and one displacement byte, so the immediate is at
  // modrm_pos + 3. This must agree with what the memory operand routines consume.
  if (S.mod != 3) {
    if (!mode64() && !(sizeflag & X86_AFLAG)) {
      if (S.mod == 1) p += 1;
      else if (S.mod == 2 || S.rm == 6) p += 2;
    } else {
      int base = S.rm;
      if (S.rm == 4) {
        // The SIB byte must be fetched before it is read, because its base field decides whether a
        // 32-bit displacement follows.
        x86_fetch_bytes(&S, p + 1);
        base = S.bytes[p] & 7;
        p++;
      }
      if (S.mod == 1) p += 1;
      else if (S.mod == 2 || base == 5) p += 4;
    }
  }
  // The caller reads this byte straight from the buffer, so it has to be fetched here.
  x86_fetch_bytes(&S, p + 1);
  return p;
}

void immediate_register(int mode, int sizeflag) {
  int r = S.bytes[trailing_immediate_position(sizeflag)] >> 4;
  // Only eight vector registers exist outside 64-bit mode, so a number above 7 is invalid there.
  if (!mode64() && r > 7) {
    x86_append_text("(bad)");
    return;
  }
  x86_append_text(vector_name(vector_register_bits(mode), r));
}

}  // namespace

void x86_append_text(const char *text) {
  // Only one leading character is dropped for Intel syntax. A string with a second percent or
  // dollar sign inside would keep it.
  if (S.intel && (text[0] == '%' || text[0] == '$')) text++;
  char *out = S.operand_text[S.current_operand];
  size_t used = strlen(out);
  // Text that does not fit is cut off silently, and the buffer stays terminated.
  if (used + 1 >= X86_TEXT_SIZE) return;
  strncat(out, text, X86_TEXT_SIZE - used - 1);
}

int x86_expand_mnemonic(const char *tmpl, int sizeflag) {
  // Writes the mnemonic from the start of its buffer, so it must run before the operand routines
  // that edit or replace the mnemonic. Capital letters in the template stand for pieces that
  // depend on size, mode or syntax; other characters are copied.
  char *start = S.mnemonic;
  char *o = start;
  char *end = start + X86_TEXT_SIZE - 1;
  auto put = [&](char c) {
    // Characters past the end are dropped, which keeps one byte for the terminator.
    if (o < end) *o++ = c;
  };
  auto put_text = [&](const char *t) {
    while (*t) put(*t++);
  };
  // True for the character right after an opening brace or an I. The size letters C, Q and U use
  // it to act in Intel syntax too, where they are otherwise silent.
  bool alt = false;
  int cond = 1;
  // A percent sign raises this to 2, which makes the next letter a modifier of the one after it.
  // In %LQ the L is put into last, and Q is then handled with after set to L.
  int len = 1;
  char last[4];
  int nlast = 0;
  bool suffix = (sizeflag & X86_SUFFIX_ALWAYS) != 0;
  bool intel = S.intel;
  bool m64 = mode64();
  bool dflag = (sizeflag & X86_DFLAG) != 0;
  bool aflag = (sizeflag & X86_AFLAG) != 0;
  bool has_data = (S.prefixes & X86_PREFIX_DATA) != 0;
  bool has_addr = (S.prefixes & X86_PREFIX_ADDR) != 0;
  bool w = (S.rex & X86_REX_W) != 0;

  auto letter_p = [&]() {
    // Intel syntax adds only a w, for a 16-bit size brought about by a prefix. AT&T adds a suffix
    // when a prefix, W or the caller asks for one.
    if (intel) {
      if (!w && has_data) {
        if (!dflag) put('w');
        use_prefix(X86_PREFIX_DATA);
      }
    } else if (has_data || w || suffix) {
      use_rex(X86_REX_W);
      if (w) {
        put('q');
      } else {
        put(dflag ? 'l' : 'w');
        use_prefix(X86_PREFIX_DATA);
      }
    }
  };
  auto letter_q = [&](bool a, char dword_letter) {
    if (intel && !a) return;
    use_rex(X86_REX_W);
    // A register operand already shows the size by its name, so the suffix is needed only for
    // memory, or when suffixes are always wanted.
    if (S.mod != 3 || suffix) {
      if (w) {
        put('q');
      } else {
        put(dflag ? dword_letter : 'w');
        use_prefix(X86_PREFIX_DATA);
      }
    }
  };
  auto letter_s = [&]() {
    // Prints a suffix only on request, for instructions whose operands already tell the size.
    if (!intel && suffix) {
      use_rex(X86_REX_W);
      if (w) {
        put('q');
      } else {
        put(dflag ? 'l' : 'w');
        use_prefix(X86_PREFIX_DATA);
      }
    }
  };

  for (const char *p = tmpl; *p != '\0'; p++) {
    char c = *p;
    bool a = alt;
    alt = c == '{' || c == 'I';
    char after = 0;
    if (c != '\0' && strchr("BLQSVWXY", c) != nullptr) {
      if (len > 1 && nlast < len - 1) {
        // A modifier letter is held back until its main letter arrives. More than four cannot be
        // stored and mean a broken template.
        if (nlast >= 4) x86_internal_error("mnemonic template");
        last[nlast++] = c;
        continue;
      }
      if (nlast > 0) after = last[nlast - 1];
      nlast = 0;
      len = 1;
    }
    switch (c) {
      // Reverses the condition for a later M in the same template.
      case '!': cond = 0; break;
      case '%': len++; break;
      case '{':
        // A template piece {a|b} gives a in AT&T and b in Intel syntax. Intel skips to the bar
        // here; AT&T prints up to the bar and then skips to the closing brace.
        if (intel) {
          while (*p != '\0' && *p != '|') p++;
          if (*p == '\0') x86_internal_error("mnemonic template");
        }
        break;
      case '|':
        while (*p != '\0' && *p != '}') p++;
        if (*p == '\0') x86_internal_error("mnemonic template");
        break;
      case '}': break;
      case 'A':
        if (!intel && (S.mod != 3 || suffix)) put('b');
        break;
      case 'B':
        if (after == 'L') {
          // In 64-bit mode without an address-size prefix the operand carries a full 8-byte
          // address, which AT&T spells movabs.
          if (m64 && !has_addr) put_text("abs");
        } else if (after != 0) {
          x86_internal_error("mnemonic template");
        }
        if (!intel && suffix) put('b');
        break;
      case 'C':
        if (intel && !a) break;
        if (has_data || suffix) {
          // The 16-bit letter is s (short) in AT&T and w in Intel syntax.
          if (dflag) put(intel ? 'd' : 'l');
          else put(intel ? 'w' : 's');
          use_prefix(X86_PREFIX_DATA);
        }
        break;
      case 'D':
        if (intel || !suffix) break;
        use_rex(X86_REX_W);
        // With a memory operand the access is always 16 bits, so neither W nor the data-size
        // prefix changes the letter.
        if (S.mod == 3) {
          if (w) {
            put('q');
          } else {
            put(dflag ? 'l' : 'w');
            use_prefix(X86_PREFIX_DATA);
          }
        } else {
          put('w');
        }
        break;
      case 'E':
        // Names the counter register by address size: r or e in 64-bit mode, e or nothing
        // elsewhere, as in jrcxz, jecxz and jcxz.
        if (m64) put(aflag ? 'r' : 'e');
        else if (aflag) put('e');
        use_prefix(X86_PREFIX_ADDR);
        break;
      case 'F':
        if (!intel && (has_addr || suffix)) {
          if (aflag) put(m64 ? 'q' : 'l');
          else put(m64 ? 'l' : 'w');
          use_prefix(X86_PREFIX_ADDR);
        }
        break;
      case 'G':
        // Looks at the letter already written: after an s, as in ins or outs, the suffix is always
        // shown. W still gives l because port transfers have no 64-bit form.
        if (!intel && ((o > start && o[-1] == 's') || suffix)) {
          use_rex(X86_REX_W);
          put((w || dflag) ? 'l' : 'w');
          if (!w) use_prefix(X86_PREFIX_DATA);
        }
        break;
      case 'H':
        if (!intel) {
          uint32_t hint = S.prefixes & (X86_PREFIX_CS | X86_PREFIX_DS);
          // Segment prefixes on a conditional branch act as hints: cs predicts not taken and ds
          // taken. If both are present, neither is printed as a hint.
          if (hint == X86_PREFIX_CS || hint == X86_PREFIX_DS) {
            S.used_prefixes |= hint;
            put_text(hint == X86_PREFIX_CS ? ",pn" : ",pt");
          }
        }
        break;
      case 'I': break;
      case 'J':
        if (!intel) put('l');
        break;
      case 'K':
        use_rex(X86_REX_W);
        put(w ? 'q' : 'd');
        break;
      case 'L':
        if (after != 0) x86_internal_error("mnemonic template");
        if (!intel && suffix) put('l');
        break;
      case 'M':
        // AT&T and Intel mnemonics swap the reversed forms of some x87 instructions. By default r
        // is added for AT&T mnemonics; after an exclamation mark it is added for Intel ones.
        if ((S.intel_mnemonic ? 1 : 0) != cond) put('r');
        break;
      case 'N':
        // A preceding wait byte becomes part of the mnemonic, as in finit. Without it the no-wait
        // name fninit is printed.
        if (S.prefixes & X86_PREFIX_FWAIT) S.used_prefixes |= X86_PREFIX_FWAIT;
        else put('n');
        break;
      case 'O':
        use_rex(X86_REX_W);
        if (w) {
          put('o');
        } else {
          put(intel && dflag ? 'q' : 'd');
          use_prefix(X86_PREFIX_DATA);
        }
        break;
      case 'P':
        letter_p();
        break;
      case 'Q':
        if (after == 'L') {
          use_rex(X86_REX_W);
          // This variant has no 16-bit size, so the data-size prefix is neither consulted nor
          // marked.
          if (!intel && (S.mod != 3 || suffix)) put(w ? 'q' : 'l');
        } else if (after != 0) {
          x86_internal_error("mnemonic template");
        } else {
          letter_q(a, intel ? 'd' : 'l');
        }
        break;
      case 'R':
        use_rex(X86_REX_W);
        if (w) put('q');
        else if (dflag) put(intel ? 'd' : 'l');
        else put('w');
        // At the end of a template, Intel names take a closing e, as in cwde and cdqe.
        if (intel && p[1] == '\0' && (w || dflag)) put('e');
        if (!w) use_prefix(X86_PREFIX_DATA);
        break;
      case 'S':
        if (after == 'L') {
          if (m64 && !has_addr) put_text("abs");
        } else if (after != 0) {
          x86_internal_error("mnemonic template");
        }
        letter_s();
        break;
      case 'T':
        // Stack and near-branch operations default to 64 bits in 64-bit mode, so the suffix is q
        // even without W.
        if (!intel && m64 && (dflag || w)) {
          put('q');
          break;
        }
        letter_p();
        break;
      case 'U':
        if (!intel && m64 && (dflag || w)) {
          if (S.mod != 3 || suffix) put('q');
          break;
        }
        letter_q(a, 'l');
        break;
      case 'V':
        if (after == 'L') {
          use_rex(X86_REX_W);
          // With W the immediate has eight bytes, which is spelled movabs.
          if (w) put_text("abs");
          letter_s();
          break;
        }
        if (after != 0) x86_internal_error("mnemonic template");
        if (!intel && m64 && (dflag || w)) {
          if (suffix) put('q');
          break;
        }
        letter_s();
        break;
      case 'W':
        if (after == 'X') {
          // With the modifier X the VEX W bit chooses between single and double precision, and
          // with L between dword and qword.
          put(S.vex.w ? 'd' : 's');
        } else if (after == 'L') {
          put(S.vex.w ? 'q' : 'd');
        } else if (after != 0) {
          x86_internal_error("mnemonic template");
        } else {
          use_rex(X86_REX_W);
          // Alone, W is the source size of a widening instruction, one step below the size R
          // prints. The template cWtR gives cwtl at 32 bits and cltq with REX.W.
          if (w) put(intel ? 'd' : 'l');
          else put(dflag ? 'w' : 'b');
          if (!w) use_prefix(X86_PREFIX_DATA);
        }
        break;
      case 'X':
        if (after != 0) x86_internal_error("mnemonic template");
        // Under VEX the data-size prefix is folded into the VEX bytes, so the implied prefix is
        // examined instead of the prefix bits.
        if (S.vex.present && S.vex.prefix != 0) {
          put(S.vex.prefix == 0x66 ? 'd' : 's');
        } else {
          put(has_data ? 'd' : 's');
          use_prefix(X86_PREFIX_DATA);
        }
        break;
      case 'Y':
        if (after == 'X') {
          // With a memory source the operands of a narrowing conversion do not reveal the vector
          // length, so AT&T adds x or y.
          if (!intel && (S.mod != 3 || suffix)) put(S.vex.length == 128 ? 'x' : 'y');
        } else if (after != 0) {
          x86_internal_error("mnemonic template");
        } else if (!intel && suffix && w) {
          use_rex(X86_REX_W);
          put('q');
        }
        break;
      case 'Z':
        if (!intel && m64 && suffix) put('q');
        else if (!intel && suffix) put('l');
        break;
      default:
        put(c);
        break;
    }
  }
  // A modifier without its main letter means a broken template.
  if (nlast != 0) x86_internal_error("mnemonic template");
  *o = '\0';
  return 0;
}

void x86_operand_rm(int mode, int sizeflag) {
  if (!S.has_modrm) {
    x86_append_text(internal_error_text);
    return;
  }
  // Must come before the memory operand, which expects pos at the SIB or displacement byte.
  consume_modrm();
  if (S.mod != 3) {
    x86_memory_operand(mode, sizeflag);
    return;
  }
  int r = S.rm;
  // Only the register form handles REX.B here. For memory it extends the base register, and the
  // memory routine accounts for it there.
  use_rex(X86_REX_B);
  if (S.rex & X86_REX_B) r += 8;
  const char *name = gpr_name(mode, r, sizeflag);
  x86_append_text(name != nullptr ? name : internal_error_text);
}

void x86_operand_rm_lock(int mode, int sizeflag) {
  // The mark only changes how a prefix is displayed; the operand text comes from x86_operand_rm as
  // usual.
  mark_lock_prefixes(true);
  x86_operand_rm(mode, sizeflag);
}

void x86_operand_rm_xchg(int mode, int sizeflag) {
  mark_lock_prefixes(false);
  x86_operand_rm(mode, sizeflag);
}

void x86_operand_rm_store(int mode, int sizeflag) {
  // A plain store can end an elided lock with F3 alone, so no lock prefix is required and F2 has
  // no meaning here.
  if (S.mod != 3 && (S.prefixes & X86_PREFIX_REPZ) && S.last_repz >= 0)
    S.prefix_slots[S.last_repz] = X86_MARK_XRELEASE;
  x86_operand_rm(mode, sizeflag);
}

void x86_operand_rm_indirect(int mode, int sizeflag) {
  // A far pointer is wider than a general register, so it can only come from memory.
  if (mode == X86_MODE_FAR && S.mod == 3) {
    x86_operand_bad(mode, sizeflag);
    return;
  }
  if (!S.intel) x86_append_text("*");
  x86_operand_rm(mode, sizeflag);
}

void x86_operand_rm_word_mem(int mode, int sizeflag) {
  x86_operand_rm(S.mod == 3 ? mode : X86_MODE_W, sizeflag);
}

void x86_operand_mem_only(int mode, int sizeflag) {
  if (S.mod == 3) {
    x86_operand_bad(mode, sizeflag);
    return;
  }
  x86_operand_rm(mode, sizeflag);
}

void x86_operand_reg_only(int mode, int sizeflag) {
  if (S.mod != 3) {
    x86_operand_bad(mode, sizeflag);
    return;
  }
  // A nonzero vector size is the test for a vector mode. Without this split, vector modes would
  // reach gpr_name and print the internal error text.
  if (vector_memory_bytes(mode) != 0) x86_operand_vrm(mode, sizeflag);
  else x86_operand_rm(mode, sizeflag);
}

void x86_operand_reg(int mode, int sizeflag) {
  int r = S.reg;
  use_rex(X86_REX_R);
  if (S.rex & X86_REX_R) r += 8;
  const char *name = gpr_name(mode, r, sizeflag);
  x86_append_text(name != nullptr ? name : internal_error_text);
}

void x86_operand_opcode_reg(int mode, int sizeflag) {
  // The base number comes from the mode, and REX.B adds 8. Segment registers skip this step, so
  // REX.B stays unmarked for them.
  int extra = 0;
  auto extend = [&]() {
    use_rex(X86_REX_B);
    if (S.rex & X86_REX_B) extra = 8;
  };
  if (mode >= X86_MODE_ES && mode <= X86_MODE_GS) {
    x86_append_text(segment_names[mode - X86_MODE_ES]);
  } else if (mode >= X86_MODE_EAX && mode <= X86_MODE_EDI) {
    extend();
    x86_append_text(sized_name(operand_size(sizeflag), mode - X86_MODE_EAX + extra));
  } else if (mode >= X86_MODE_AL && mode <= X86_MODE_BH) {
    extend();
    // As in gpr_name, the mere presence of REX turns numbers 4 to 7 from high bytes into spl to
    // dil.
    if (S.rex != 0) {
      S.rex_used |= X86_REX_PRESENT;
      x86_append_text(names8rex[mode - X86_MODE_AL + extra]);
    } else {
      x86_append_text(names8[mode - X86_MODE_AL]);
    }
  } else if (mode >= X86_MODE_AX && mode <= X86_MODE_DI) {
    extend();
    x86_append_text(names16[mode - X86_MODE_AX + extra]);
  } else if (mode >= X86_MODE_RAX_STACK && mode <= X86_MODE_RDI_STACK) {
    extend();
    x86_append_text(sized_name(stack_size(sizeflag), mode - X86_MODE_RAX_STACK + extra));
  } else {
    x86_append_text(internal_error_text);
  }
}

void x86_operand_implicit_reg(int mode, int sizeflag) {
  if (mode >= X86_MODE_ES && mode <= X86_MODE_GS) {
    x86_append_text(segment_names[mode - X86_MODE_ES]);
  } else if (mode >= X86_MODE_EAX && mode <= X86_MODE_EDI) {
    x86_append_text(sized_name(operand_size(sizeflag), mode - X86_MODE_EAX));
  } else if (mode >= X86_MODE_AL && mode <= X86_MODE_BH) {
    // The register is fixed by the opcode, so REX is ignored here and the legacy byte names apply.
    x86_append_text(names8[mode - X86_MODE_AL]);
  } else if (mode >= X86_MODE_AX && mode <= X86_MODE_DI) {
    x86_append_text(names16[mode - X86_MODE_AX]);
  } else if (mode >= X86_MODE_RAX_STACK && mode <= X86_MODE_RDI_STACK) {
    x86_append_text(sized_name(stack_size(sizeflag), mode - X86_MODE_RAX_STACK));
  } else if (mode == X86_MODE_ACC_Z) {
    // Port and similar transfers stop at 32 bits, so W is not asked and only the data-size prefix
    // counts.
    use_prefix(X86_PREFIX_DATA);
    x86_append_text((sizeflag & X86_DFLAG) ? "%eax" : "%ax");
  } else if (mode == X86_MODE_PORT_DX) {
    x86_append_text(S.intel ? "dx" : "(%dx)");
  } else {
    x86_append_text(internal_error_text);
  }
}

void x86_operand_imm(int mode, int sizeflag) {
  uint64_t v;
  switch (mode) {
    case X86_MODE_B: v = get8(); break;
    case X86_MODE_W: v = get16(); break;
    case X86_MODE_D: v = get32(); break;
    case X86_MODE_V:
      if (rex_w()) {
        // Even with W the immediate is only four bytes, sign-extended: ff ff ff ff prints as
        // 0xffffffffffffffff. The full eight bytes are read by x86_operand_imm64.
        v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(get32())));
      } else {
        use_prefix(X86_PREFIX_DATA);
        v = (sizeflag & X86_DFLAG) ? get32() : get16();
      }
      break;
    case X86_MODE_Q: v = get64(); break;
    case X86_MODE_CONST_1:
      // No immediate byte exists for this form, so returning early is required to keep the read
      // position right.
      if (S.intel) x86_append_text("1");
      return;
    default:
      x86_append_text(internal_error_text);
      return;
  }
  append_immediate(v);
}

void x86_operand_imm64(int mode, int sizeflag) {
  // Testing the mode first keeps W unmarked for other modes, which then go through the normal
  // path.
  if (mode == X86_MODE_V && rex_w()) {
    append_immediate(get64());
    return;
  }
  x86_operand_imm(mode, sizeflag);
}

void x86_operand_simm(int mode, int sizeflag) {
  int64_t v;
  if (mode == X86_MODE_B_TO_V || mode == X86_MODE_B) {
    v = static_cast<int8_t>(get8());
  } else if (mode == X86_MODE_V) {
    if ((S.rex & X86_REX_W) || (sizeflag & X86_DFLAG)) v = static_cast<int32_t>(get32());
    else v = static_cast<int16_t>(get16());
  } else {
    x86_append_text(internal_error_text);
    return;
  }
  uint64_t u = static_cast<uint64_t>(v);
  if (!rex_w()) {
    use_prefix(X86_PREFIX_DATA);
    // Sign extension filled all 64 bits, so the value is cut back to the operand size. A byte of
    // 0xf0 prints as 0xfff0 at 16 bits.
    u &= (sizeflag & X86_DFLAG) ? 0xffffffffu : 0xffffu;
  }
  append_immediate(u);
}

void x86_operand_push_imm(int mode, int sizeflag) {
  // Must be known first, because it decides both how many bytes to read and how far to extend. At
  // 64 bits four bytes are read and the sign-extended value is kept whole.
  int bits = stack_size(sizeflag);
  int64_t v;
  if (mode == X86_MODE_B_TO_V) v = static_cast<int8_t>(get8());
  else if (bits == 16) v = static_cast<int16_t>(get16());
  else v = static_cast<int32_t>(get32());
  uint64_t u = static_cast<uint64_t>(v);
  if (bits == 32) u &= 0xffffffffu;
  else if (bits == 16) u &= 0xffffu;
  append_immediate(u);
}

void x86_operand_jump(int mode, int sizeflag) {
  int64_t disp;
  bool word = false;
  if (mode == X86_MODE_B) {
    disp = static_cast<int8_t>(get8());
  } else if (mode == X86_MODE_V) {
    // Tests W directly because it only needs the length here; marking happens once, after the
    // displacement has been read.
    if ((S.rex & X86_REX_W) || (sizeflag & X86_DFLAG)) {
      disp = static_cast<int32_t>(get32());
    } else {
      disp = static_cast<int16_t>(get16());
      word = true;
    }
  } else {
    x86_append_text(internal_error_text);
    return;
  }
  if (!rex_w()) use_prefix(X86_PREFIX_DATA);
  // The branch is relative to the next instruction, so this must follow the read that moved pos
  // past the displacement. At address 0x1000 the bytes eb fe give 0x1002 - 2 = 0x1000.
  uint64_t next = S.start_address + static_cast<uint64_t>(S.pos);
  uint64_t target = next + static_cast<uint64_t>(disp);
  if (word) {
    // A 16-bit displacement wraps within 64 KiB. Without a data-size prefix the upper address bits
    // are kept: from 0x1fff0 a step of 0x20 leads to 0x10010. With the prefix they are cleared.
    target &= 0xffff;
    if (!(S.prefixes & X86_PREFIX_DATA)) target |= next & ~static_cast<uint64_t>(0xffff);
  }
  set_branch_target(target);
}

void x86_operand_far(int, int sizeflag) {
  // The offset is encoded before the segment, so it must be read first although the segment is
  // printed first.
  uint64_t offset = (sizeflag & X86_DFLAG) ? get32() : get16();
  use_prefix(X86_PREFIX_DATA);
  uint64_t segment = get16();
  char text[48];
  snprintf(text, sizeof text, S.intel ? "0x%" PRIx64 ":0x%" PRIx64 : "$0x%" PRIx64 ",$0x%" PRIx64, segment,
           offset);
  char *out = S.operand_text[S.current_operand];
  strncat(out, text, X86_TEXT_SIZE - strlen(out) - 1);
}

void x86_operand_moffs(int, int sizeflag) {
  uint64_t offset;
  // The offset is as wide as an address: eight bytes in 64-bit mode, or four with an address-size
  // prefix. Elsewhere it is four or two bytes by the address-size flag.
  if (mode64() && !(S.prefixes & X86_PREFIX_ADDR)) offset = get64();
  else if ((sizeflag & X86_AFLAG) || mode64()) offset = get32();
  else offset = get16();
  use_prefix(X86_PREFIX_ADDR);
  if (!segment_override() && S.intel) x86_append_text("ds:");
  append_format("0x%" PRIx64, offset);
}

void x86_operand_string_src_b(int mode, int sizeflag) { string_operand(mode, X86_MODE_B, false, sizeflag); }
void x86_operand_string_src(int mode, int sizeflag) { string_operand(mode, X86_MODE_V, false, sizeflag); }
void x86_operand_string_dst_b(int mode, int sizeflag) { string_operand(mode, X86_MODE_B, true, sizeflag); }
void x86_operand_string_dst(int mode, int sizeflag) { string_operand(mode, X86_MODE_V, true, sizeflag); }

void x86_operand_seg(int, int) { x86_append_text(segment_names[S.reg]); }

void x86_operand_control(int, int) {
  int n = S.reg;
  use_rex(X86_REX_R);
  if (S.rex & X86_REX_R) {
    n += 8;
  } else if (!mode64() && (S.prefixes & X86_PREFIX_LOCK)) {
    S.used_prefixes |= X86_PREFIX_LOCK;
    if (S.last_lock >= 0) S.prefix_slots[S.last_lock] = 0;
    n += 8;
  }
  append_format("%%cr%" PRIu64, static_cast<uint64_t>(n));
}

void x86_operand_debug(int, int) {
  int n = S.reg;
  use_rex(X86_REX_R);
  // Adds 8 for the upper half of the register numbers, as for the other REX-extended fields.
  if (S.rex & X86_REX_R) n += 8;
  append_format("%%db%" PRIu64, static_cast<uint64_t>(n));
}

void x86_operand_test(int, int) { append_format("%%tr%" PRIu64, static_cast<uint64_t>(S.reg)); }

void x86_operand_st(int, int) { x86_append_text("%st"); }

void x86_operand_sti(int, int) { append_format("%%st(%" PRIu64 ")", static_cast<uint64_t>(S.rm)); }

// Mode Q names an MMX register whatever the prefixes.
void x86_operand_mmx_reg(int mode, int) {
  // The data-size prefix turns the MMX instruction into its SSE2 form. REX.R matters only then,
  // since there are just eight MMX registers.
  if (mode != X86_MODE_Q && (S.prefixes & X86_PREFIX_DATA)) {
    S.used_prefixes |= X86_PREFIX_DATA;
    int r = S.reg;
    use_rex(X86_REX_R);
    if (S.rex & X86_REX_R) r += 8;
    vector_register(r);
    return;
  }
  x86_append_text(mmx_names[S.reg]);
}

void x86_operand_mmx_rm(int mode, int sizeflag) {
  consume_modrm();
  bool xmm = mode != X86_MODE_Q && (S.prefixes & X86_PREFIX_DATA) != 0;
  // The prefix selects the register set and so counts as used, also when the operand turns out to
  // be in memory.
  if (xmm) S.used_prefixes |= X86_PREFIX_DATA;
  if (S.mod != 3) {
    // The prefix doubles the access as well: 16 bytes for the XMM form and 8 for MMX.
    x86_memory_operand(xmm ? X86_MODE_X : X86_MODE_Q, sizeflag);
    return;
  }
  if (xmm) {
    int r = S.rm;
    use_rex(X86_REX_B);
    if (S.rex & X86_REX_B) r += 8;
    vector_register(r);
    return;
  }
  x86_append_text(mmx_names[S.rm]);
}

void x86_operand_vreg(int mode, int) {
  int r = S.reg;
  use_rex(X86_REX_R);
  if (S.rex & X86_REX_R) r += 8;
  // The EVEX bit is worth 16 and REX.R 8, so together with the 3-bit field all 32 registers can be
  // reached.
  if (S.vex.evex && S.vex.r_high) r += 16;
  x86_append_text(vector_name(vector_register_bits(mode), r));
}

void x86_operand_vrm(int mode, int sizeflag) {
  consume_modrm();
  if (S.mod != 3) {
    x86_memory_operand(mode, sizeflag);
    return;
  }
  // The store form of a register-to-register move, told apart on request.
  if ((mode == X86_MODE_SCALAR_D_SWAP || mode == X86_MODE_SCALAR_Q_SWAP) && (sizeflag & X86_SUFFIX_ALWAYS)) {
    // The mnemonic must already be expanded at this point. The .s is added only if it fits whole.
    size_t n = strlen(S.mnemonic);
    if (n + 2 < sizeof S.mnemonic) snprintf(S.mnemonic + n, sizeof S.mnemonic - n, ".s");
  }
  int r = S.rm;
  use_rex(X86_REX_B);
  if (S.rex & X86_REX_B) r += 8;
  // A register operand has no index, so EVEX reuses the X bit as the fifth bit of the register
  // number.
  if (S.vex.evex) {
    use_rex(X86_REX_X);
    if (S.rex & X86_REX_X) r += 16;
  }
  x86_append_text(vector_name(vector_register_bits(mode), r));
}

void x86_operand_vex_reg(int mode, int) {
  // Scalar moves take a third register only in their register form. The slot stays empty for loads
  // and stores.
  if (mode == X86_MODE_VEX_SCALAR_REG && S.mod != 3) return;
  int r = S.vex.reg;
  if (mode == X86_MODE_DQ) {
    // Instructions on general registers also use the VEX specifier; a 64-bit name needs both W and
    // 64-bit mode.
    x86_append_text(S.vex.w && mode64() ? names64[r & 15] : names32[r & 15]);
    return;
  }
  if (mode == X86_MODE_MASK) {
    x86_append_text(mask_names[r & 7]);
    return;
  }
  if (S.vex.evex && S.vex.v_high) r += 16;
  x86_append_text(vector_name(vector_register_bits(mode), r));
}

void x86_operand_mask_reg(int, int) { x86_append_text(mask_names[S.reg]); }

void x86_operand_mask_rm(int mode, int sizeflag) {
  // Mask-register operations have no memory forms.
  if (mode == X86_MODE_MASK && S.mod != 3) {
    x86_operand_bad(mode, sizeflag);
    return;
  }
  consume_modrm();
  if (S.mod != 3) {
    x86_memory_operand(mode, sizeflag);
    return;
  }
  x86_append_text(mask_names[S.rm]);
}

void x86_operand_rounding(int mode, int) {
  // With memory the same b bit means broadcast, so nothing is printed. For a register form the
  // length bits are free to hold the rounding mode.
  if (!S.vex.evex || !S.vex.b || S.mod != 3) return;
  static const char *const rounding[4] = {"{rn-sae}", "{rd-sae}", "{ru-sae}", "{rz-sae}"};
  x86_append_text(mode == X86_MODE_ROUNDING ? rounding[S.vex.ll & 3] : "{sae}");
}

void x86_operand_compare(int mode, int) {
  static const char *const predicates[32] = {
      "eq",    "lt",     "le",     "unord",   "neq",    "nlt",    "nle",      "ord",
      "eq_uq", "nge",    "ngt",    "false",   "neq_oq", "ge",     "gt",       "true",
      "eq_os", "lt_oq",  "le_oq",  "unord_s", "neq_us", "nlt_uq", "nle_uq",   "ord_s",
      "eq_us", "nge_uq", "ngt_uq", "false_os", "neq_os", "ge_oq", "gt_oq",    "true_us"};
  // Taken in every case, known predicate or not, so the instruction length does not depend on how
  // the predicate is shown.
  uint8_t imm = get8();
  const char *name = nullptr;
  size_t length = strlen(S.mnemonic);
  // For cmpps with immediate 1, the two last letters are kept and the name goes before them,
  // giving cmpltps.
  size_t keep = 2;  // letters after the inserted predicate
  switch (mode) {
    case X86_COMPARE_SSE:
      if (imm < 8) name = predicates[imm];
      break;
    case X86_COMPARE_AVX:
      if (imm < 32) name = predicates[imm];
      break;
    case X86_COMPARE_AVX512_INT:
      // Predicates 3 and 7 mean false and true for integers, not the unord and ord in the table,
      // so they are left as numbers.
      if (imm < 8 && imm != 3 && imm != 7) name = predicates[imm];
      // In vpcmpd the letter before the last is p, so only the d is a type suffix and the result
      // is vpcmpltd. In vpcmpud both u and d belong to it.
      if (length >= 2 && S.mnemonic[length - 2] == 'p') keep = 1;
      break;
    case X86_COMPARE_XOP: {
      static const char *const xop_predicates[8] = {"lt", "le", "gt", "ge", "eq", "neq", "false", "true"};
      if (imm < 8) name = xop_predicates[imm];
      // Only the unsigned forms have a two-letter suffix: vpcomb becomes vpcomltb, while vpcomub
      // becomes vpcomltub.
      if (length < 2 || S.mnemonic[length - 2] != 'u') keep = 1;
      break;
    }
    case X86_COMPARE_CLMUL:
      // The suffix is qdq, so pclmulqdq with immediate 0x00 becomes pclmullqlqdq. Selector values
      // other than these four are printed as numbers.
      keep = 3;
      if (imm == 0x00) name = "lql";
      else if (imm == 0x01) name = "hql";
      else if (imm == 0x10) name = "lqh";
      else if (imm == 0x11) name = "hqh";
      break;
  }
  // Besides unknown predicates, this catches a mnemonic too short to split or too long to grow.
  if (name == nullptr || length < keep || length + strlen(name) >= sizeof S.mnemonic) {
    append_immediate(imm);
    return;
  }
  char tail[8];
  // The suffix is copied out first, because the next call writes over the place where it stands.
  snprintf(tail, sizeof tail, "%s", S.mnemonic + length - keep);
  snprintf(S.mnemonic + length - keep, sizeof S.mnemonic - (length - keep), "%s%s", name, tail);
}

void x86_operand_vzero(int, int) {
  // The opcode is shared and only the vector length tells the two instructions apart, so the whole
  // mnemonic is replaced.
  snprintf(S.mnemonic, sizeof S.mnemonic, "%s", S.vex.length == 256 ? "vzeroall" : "vzeroupper");
}

// Used in pairs: with VEX.W the first names the register in the trailing
// immediate and the second the r/m operand; without it the other way round.
void x86_operand_reg_or_imm_reg(int mode, int sizeflag) {
  // The counter has to be zero when an instruction starts, or the two registers would be swapped.
  bool first = S.reg_imm_calls++ == 0;
  // The immediate is only peeked at here. That is why it can be named before or after the r/m
  // operand, and why a later operand must consume the byte.
  if (first == S.vex.w) immediate_register(mode, sizeflag);
  else x86_operand_vrm(mode, sizeflag);
}

void x86_operand_reg_or_imm_reg_imm(int mode, int sizeflag) {
  // The third call in a row reads the shared byte at last. Its upper four bits were already
  // printed as a register, so only the lower four are shown.
  if (S.reg_imm_calls >= 2) {
    uint8_t imm = get8();
    append_format("$0x%" PRIx64, static_cast<uint64_t>(imm & 0xf));
    return;
  }
  x86_operand_reg_or_imm_reg(mode, sizeflag);
}

// The register in the top four bits of the trailing immediate, which it
// consumes.
void x86_operand_imm_register(int mode, int sizeflag) {
  // The peek comes first because get8 moves pos. The r/m operand must already have been read,
  // otherwise the consumed byte would be a ModRM or displacement byte.
  immediate_register(mode, sizeflag);
  get8();
}

void x86_operand_bnd_reg(int, int) {
  // Only bnd0 to bnd3 exist, although the field can hold up to 7.
  if (S.reg > 3) {
    x86_append_text("(bad)");
    return;
  }
  append_format("%%bnd%" PRIu64, static_cast<uint64_t>(S.reg));
}

void x86_operand_bnd_rm(int mode, int sizeflag) {
  consume_modrm();
  if (S.mod != 3) {
    x86_memory_operand(mode, sizeflag);
  } else if (S.rm > 3) {
    x86_append_text("(bad)");
  } else {
    append_format("%%bnd%" PRIu64, static_cast<uint64_t>(S.rm));
  }
}

void x86_operand_xmm0(int, int) { x86_append_text("%xmm0"); }

void x86_operand_imm_check(int, int) {
  // Consumes the immediate whose upper half named a register. The lower half must be zero, and
  // nothing is printed when it is.
  uint8_t imm = get8();
  if (imm & 0xf) x86_append_text("(bad)");
}

void x86_operand_3dnow(int, int) {
  // The real opcode of these instructions comes last, after the ModRM operand, so that operand has
  // to be consumed before this runs.
  uint8_t selector = get8();
  const char *name = x86_3dnow_names[selector];
  if (name == nullptr) {
    // The first two operands were printed before the selector was known, so they are blanked to
    // leave (bad) on its own.
    S.operand_text[0][0] = '\0';
    S.operand_text[1][0] = '\0';
    name = "(bad)";
  }
  snprintf(S.mnemonic, sizeof S.mnemonic, "%s", name);
}

void x86_operand_nop_reg(int mode, int sizeflag) {
  // Replaces the exchange mnemonic and leaves the operand empty; x86_operand_nop_acc makes the
  // same test and stays silent too.
  if (nop_form()) {
    snprintf(S.mnemonic, sizeof S.mnemonic, "nop");
    return;
  }
  x86_operand_opcode_reg(mode, sizeflag);
}

void x86_operand_nop_acc(int mode, int sizeflag) {
  if (nop_form()) return;
  x86_operand_implicit_reg(mode, sizeflag);
}

void x86_operand_bnd(int, int) {
  // On a branch F2 means the bound registers are kept, so the prefix is shown as bnd instead of
  // repnz.
  if ((S.prefixes & X86_PREFIX_REPNZ) && S.last_repnz >= 0) S.prefix_slots[S.last_repnz] = X86_MARK_BND;
}

void x86_operand_rep(int, int) {
  // For string instructions that do not test a condition, F3 is a plain rep and not repz.
  if ((S.prefixes & X86_PREFIX_REPZ) && S.last_repz >= 0) S.prefix_slots[S.last_repz] = X86_MARK_REP;
}

void x86_operand_skip_modrm(int, int) {
  if (S.has_modrm) consume_modrm();
}

// mode: the number of implicit registers (3 monitor, 2 mwait).
void x86_operand_monitor(int mode, int sizeflag) {
  // The ModRM byte belongs to the opcode here and must be skipped even in Intel syntax, where no
  // operands are printed.
  consume_modrm();
  if (S.intel) return;
  int first = S.current_operand;
  // The routine fills several operand slots itself and gives up if they would pass the fifth.
  if (first + mode > 5) return;
  // Printed from the last slot down: the address register comes first.
  static const char *const rest[2] = {"%edx", "%ecx"};
  int slot = first;
  // For three registers the slots receive edx, ecx and then the address register. For two the loop
  // starts at 1 and edx is left out.
  for (int i = 3 - mode; i < 2; i++) {
    S.current_operand = slot++;
    x86_append_text(rest[i]);
  }
  S.current_operand = slot;
  x86_append_text(address_register(0, sizeflag));
  use_prefix(X86_PREFIX_ADDR);
  // The caller is still working on its own slot, so the index must be put back.
  S.current_operand = first;
}

void x86_operand_cmpxchg8b(int, int sizeflag) {
  // The marks come first because they depend only on the prefixes and on mod, which this routine
  // tests itself afterwards.
  mark_lock_prefixes(true);
  if (S.mod == 3) {
    x86_operand_bad(X86_MODE_Q, sizeflag);
    return;
  }
  if (rex_w()) {
    // W doubles the operand to 16 bytes and changes the name. The mode then gives OWORD PTR in
    // Intel syntax.
    snprintf(S.mnemonic, sizeof S.mnemonic, "cmpxchg16b");
    x86_operand_rm(X86_MODE_O, sizeflag);
    return;
  }
  x86_operand_rm(X86_MODE_Q, sizeflag);
}

void x86_operand_bad(int, int) {
  x86_append_text("(bad)");
  // Puts the read position back to just after the opcode, giving up any ModRM, SIB or displacement
  // bytes taken so far. Text already in the operand stays in front of (bad).
  S.pos = S.opcode_end;
}
