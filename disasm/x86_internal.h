// The x86 decoder's tables, its per-instruction state and the operand
// routines, shared by the decoder, the operand printer and the tables.
#pragma once

#include <cstdint>

#include "disasm/dis_info.h"

// Operand modes: what size or register family an operand routine uses.
enum x86_mode : int {
  X86_MODE_NONE = 0,  // memory without a size
  X86_MODE_B = 1,
  X86_MODE_B_SWAP = 2,
  X86_MODE_B_TO_V = 3,  // byte immediate sign-extended to the operand size
  X86_MODE_V = 4,
  X86_MODE_V_SWAP = 5,
  X86_MODE_W = 6,
  X86_MODE_D = 7,
  X86_MODE_D_SWAP = 8,
  X86_MODE_Q = 9,
  X86_MODE_Q_SWAP = 10,
  X86_MODE_T = 11,
  X86_MODE_VEC = 12,  // full vector of the VEX/EVEX length
  // Full vectors whose compressed displacement counts single elements:
  // dword or qword by W, and byte or word by W.
  X86_MODE_VEC_ELEM_DQ = 13,
  X86_MODE_VEC_ELEM_BW = 14,
  X86_MODE_X = 16,    // 128 bits
  X86_MODE_VEC_HALF = 17,
  X86_MODE_VEC_HALF_BCST = 18,  // half vector that may broadcast dword elements
  X86_MODE_ELEM_B = 19,  // 19-22: one element of a vector register, in memory
  X86_MODE_ELEM_W = 20,
  X86_MODE_ELEM_D = 21,
  X86_MODE_ELEM_Q = 22,
  X86_MODE_VEC_EIGHTH = 23,  // an eighth of the vector: bytes widened to qwords
  X86_MODE_SCALAR_W = 24,  // dword or qword scalar by VEX.W
  X86_MODE_VEC_DUP = 25,   // a qword at 128 bits, else the full vector
  X86_MODE_VEC_256 = 26,
  X86_MODE_VEC_QUARTER = 27,
  X86_MODE_M = 29,  // address-size register: 64-bit in 64-bit mode
  X86_MODE_BOUND = 30,
  X86_MODE_COND_JUMP = 31,
  X86_MODE_LOOP_JCXZ = 32,
  X86_MODE_BND_ADDR = 33,  // bound-register address: no size
  X86_MODE_DQ = 34,
  X86_MODE_ADDR = 35,  // register of the address size
  X86_MODE_BND = 36,
  X86_MODE_DQ_B = 42,  // dword-or-qword register, byte in memory
  X86_MODE_DQ_W = 47,  // dword-or-qword register, word in memory
  X86_MODE_STACK = 39,
  X86_MODE_FAR = 37,
  X86_MODE_CONST_1 = 38,
  X86_MODE_O = 41,
  X86_MODE_VEX_REG = 44,  // VEX register of the vector length
  X86_MODE_VEX_REG_128 = 45,
  X86_MODE_VEX_REG_256 = 46,
  X86_MODE_VSIB_D = 48,
  X86_MODE_VSIB_Q = 49,
  X86_MODE_SCALAR_D = 51,
  X86_MODE_SCALAR_Q = 52,
  X86_MODE_SCALAR_D_SWAP = 53,
  X86_MODE_SCALAR_Q_SWAP = 54,
  X86_MODE_VEX_SCALAR = 55,  // VEX register, always XMM
  X86_MODE_VEX_SCALAR_REG = 56,  // the same, shown only with a register ModRM
  X86_MODE_ROUNDING = 57,
  X86_MODE_SAE = 58,
  X86_MODE_MASK = 59,
  X86_MODE_ES = 60,
  X86_MODE_CS = 61,
  X86_MODE_SS = 62,
  X86_MODE_DS = 63,
  X86_MODE_FS = 64,
  X86_MODE_GS = 65,
  X86_MODE_EAX = 66,  // 66-73: eAX..eDI by operand size
  X86_MODE_ECX = 67,
  X86_MODE_EDX = 68,
  X86_MODE_EBX = 69,
  X86_MODE_ESP = 70,
  X86_MODE_EBP = 71,
  X86_MODE_ESI = 72,
  X86_MODE_EDI = 73,
  X86_MODE_AL = 74,  // 74-81: al..bh
  X86_MODE_CL = 75,
  X86_MODE_DL = 76,
  X86_MODE_BH = 81,
  X86_MODE_AX = 82,  // 82-89: ax..di
  X86_MODE_DX = 84,
  X86_MODE_DI = 89,
  X86_MODE_RAX_STACK = 90,  // 90-97: rAX..rDI by stack size
  X86_MODE_RDI_STACK = 97,
  X86_MODE_ACC_Z = 98,  // eAX or ax, never rax
  X86_MODE_PORT_DX = 99,
};

// Kinds of link from one table entry to a row of a sub-table.
enum x86_subtable_kind : int {
  X86_SUBTABLE_BAD = 0,
  X86_SUBTABLE_FLOAT = 1,
  X86_SUBTABLE_REG = 2,
  X86_SUBTABLE_MOD = 3,
  X86_SUBTABLE_RM = 4,
  X86_SUBTABLE_PREFIX = 5,
  X86_SUBTABLE_MODE64 = 6,
  X86_SUBTABLE_THREEBYTE = 7,
  X86_SUBTABLE_XOP = 8,
  X86_SUBTABLE_VEX_C4 = 9,
  X86_SUBTABLE_VEX_C5 = 10,
  X86_SUBTABLE_VEX_LEN = 11,
  X86_SUBTABLE_VEX_W = 12,
  X86_SUBTABLE_EVEX = 13,
  X86_SUBTABLE_KIND_COUNT = 14,
};

using x86_operand_fn = void (*)(int mode, int sizeflag);

struct x86_operand {
  x86_operand_fn fn;
  int mode;
};

// A null template makes the entry a link: op[0].mode is its kind and
// op[1].mode the row in that sub-table.
struct x86_opcode_entry {
  const char *name;
  x86_operand op[5];
};

constexpr x86_opcode_entry x86_link(int kind, int row) {
  return x86_opcode_entry{nullptr, {{nullptr, kind}, {nullptr, row}, {}, {}, {}}};
}

// Row counts of the sub-tables.
enum : int {
  X86_REG_ROWS = 44,
  X86_MOD_ROWS = 115,
  X86_RM_ROWS = 12,
  X86_PREFIX_ROWS = 652,
  X86_MODE64_ROWS = 28,
  X86_VEX_LEN_ROWS = 131,
  X86_VEX_W_ROWS = 468,
  X86_FLOAT_GROUP_ROWS = 9,
};

extern const x86_opcode_entry x86_bad_entry;
extern const x86_opcode_entry x86_onebyte_table[256];
extern const x86_opcode_entry x86_twobyte_table[256];
extern const uint8_t x86_onebyte_has_modrm[256];
extern const uint8_t x86_twobyte_has_modrm[256];
extern const x86_opcode_entry x86_reg_table[X86_REG_ROWS][8];
extern const x86_opcode_entry x86_mod_table[X86_MOD_ROWS][2];
extern const x86_opcode_entry x86_rm_table[X86_RM_ROWS][8];
extern const x86_opcode_entry x86_prefix_table[X86_PREFIX_ROWS][4];
extern const x86_opcode_entry x86_mode64_table[X86_MODE64_ROWS][2];
extern const x86_opcode_entry x86_threebyte_table[3][256];
extern const x86_opcode_entry x86_xop_table[3][256];
extern const x86_opcode_entry x86_vex_table[3][256];
extern const x86_opcode_entry x86_vex_len_table[X86_VEX_LEN_ROWS][2];
extern const x86_opcode_entry x86_vex_w_table[X86_VEX_W_ROWS][2];
extern const x86_opcode_entry x86_evex_table[3][256];
extern const char *const x86_float_mem_names[8][8];
extern const int x86_float_mem_modes[8][8];
extern const x86_opcode_entry x86_float_reg_table[8][8];
extern const char *const x86_float_groups[X86_FLOAT_GROUP_ROWS][8];
extern const char *const x86_3dnow_names[256];

// Size flags.
enum : int {
  X86_DFLAG = 0x1,  // operand size 32
  X86_AFLAG = 0x2,  // address size 32 (64 in 64-bit mode)
  X86_SUFFIX_ALWAYS = 0x4,
};

// Prefix bits.
enum : uint32_t {
  X86_PREFIX_REPZ = 0x1,
  X86_PREFIX_REPNZ = 0x2,
  X86_PREFIX_LOCK = 0x4,
  X86_PREFIX_CS = 0x8,
  X86_PREFIX_SS = 0x10,
  X86_PREFIX_DS = 0x20,
  X86_PREFIX_ES = 0x40,
  X86_PREFIX_FS = 0x80,
  X86_PREFIX_GS = 0x100,
  X86_PREFIX_DATA = 0x200,
  X86_PREFIX_ADDR = 0x400,
  X86_PREFIX_FWAIT = 0x800,
  X86_PREFIX_SEGMENTS = 0x1f8,
};

// REX bits.
enum : uint8_t {
  X86_REX_PRESENT = 0x40,
  X86_REX_W = 0x8,
  X86_REX_R = 0x4,
  X86_REX_X = 0x2,
  X86_REX_B = 0x1,
};

// Codes that replace a prefix byte in its slot once the decoder knows what
// the prefix did.
enum : int {
  X86_MARK_DATA16 = 0x166,
  X86_MARK_DATA32 = 0x266,
  X86_MARK_ADDR16 = 0x167,
  X86_MARK_ADDR32 = 0x267,
  X86_MARK_REP = 0x1f3,
  X86_MARK_XACQUIRE = 0x2f2,
  X86_MARK_XRELEASE = 0x4f3,
  X86_MARK_BND = 0x4f2,
};

enum x86_address_mode : int { X86_MODE_16BIT = 0, X86_MODE_32BIT = 1, X86_MODE_64BIT = 2 };

enum : int {
  X86_MAX_PREFIXES = 14,
  X86_MAX_FETCH = 20,
  X86_MAX_INSN = 15,
  X86_TEXT_SIZE = 100,
};

struct x86_vex_state {
  bool present;
  bool evex;
  bool w;
  int length;  // 128, 256 or 512
  int prefix;  // implied prefix: 0, 0x66, 0xf2, 0xf3
  int reg;     // register specifier
  bool b;      // EVEX broadcast / rounding
  bool v_high;  // EVEX V'
  bool r_high;  // EVEX R'
  int ll;      // EVEX vector-length bits
  bool zeroing;
  int mask;
};

// The decoder's state for the instruction being decoded.  Nothing here owns
// memory, so the recovery from a failed fetch may unwind through it.
struct x86_state {
  dis_info *info;
  uint64_t start_address;
  uint8_t bytes[X86_MAX_FETCH];
  int fetched;    // bytes in `bytes`
  int pos;        // read position
  int opcode_end;  // read position just after the opcode bytes

  int address_mode;
  bool intel;
  bool intel_mnemonic;
  int start_sizeflag;

  uint32_t prefixes;
  uint32_t used_prefixes;
  uint32_t decoder_used;  // data/address prefixes the decoder itself accounted for
  uint8_t rex;
  uint8_t rex_used;
  uint8_t rex_ignored;
  int prefix_slots[X86_MAX_PREFIXES];
  int prefix_count;
  int last_lock, last_repz, last_repnz, last_data, last_addr, last_rex, last_seg;

  bool has_modrm;
  int modrm_pos;
  int mod, reg, rm;
  int opcode;
  bool two_source;
  int reg_imm_calls;  // calls of the four-operand routine so far
  x86_vex_state vex;

  char mnemonic[X86_TEXT_SIZE];
  char operand_text[5][X86_TEXT_SIZE];
  int current_operand;
  int op_address_index[5];
  bool op_riprel[5];
  uint64_t address_slots[2];
  int64_t riprel_displacement[5];
};

extern x86_state x86_st;

// Decodes and prints the instruction at `address` with the syntax the
// calling printer chose.
int x86_print_insn_core(uint64_t address, dis_info *info);

// Makes sure the bytes up to `end` (from the instruction start) are fetched;
// leaves for the recovery point when they cannot be.
void x86_fetch_bytes(x86_state *state, int end);
const char *x86_prefix_text(int code, int sizeflag);
[[noreturn]] void x86_internal_error(const char *what);

int x86_expand_mnemonic(const char *tmpl, int sizeflag);
void x86_append_text(const char *text);

// The memory operand of the current ModRM (and SIB) byte.
void x86_memory_operand(int mode, int sizeflag);

// Operand routines (x86_operands.cpp).
void x86_operand_rm(int mode, int sizeflag);
void x86_operand_rm_lock(int mode, int sizeflag);
void x86_operand_rm_xchg(int mode, int sizeflag);
void x86_operand_rm_store(int mode, int sizeflag);
void x86_operand_rm_indirect(int mode, int sizeflag);
void x86_operand_rm_word_mem(int mode, int sizeflag);
void x86_operand_mem_only(int mode, int sizeflag);
void x86_operand_reg_only(int mode, int sizeflag);
void x86_operand_reg(int mode, int sizeflag);
void x86_operand_opcode_reg(int mode, int sizeflag);
void x86_operand_implicit_reg(int mode, int sizeflag);
void x86_operand_imm(int mode, int sizeflag);
void x86_operand_imm64(int mode, int sizeflag);
void x86_operand_simm(int mode, int sizeflag);
void x86_operand_push_imm(int mode, int sizeflag);
void x86_operand_jump(int mode, int sizeflag);
void x86_operand_far(int mode, int sizeflag);
void x86_operand_moffs(int mode, int sizeflag);
void x86_operand_string_src_b(int mode, int sizeflag);
void x86_operand_string_src(int mode, int sizeflag);
void x86_operand_string_dst_b(int mode, int sizeflag);
void x86_operand_string_dst(int mode, int sizeflag);
void x86_operand_seg(int mode, int sizeflag);
void x86_operand_control(int mode, int sizeflag);
void x86_operand_debug(int mode, int sizeflag);
void x86_operand_test(int mode, int sizeflag);
void x86_operand_st(int mode, int sizeflag);
void x86_operand_sti(int mode, int sizeflag);
void x86_operand_mmx_reg(int mode, int sizeflag);
void x86_operand_mmx_rm(int mode, int sizeflag);
void x86_operand_vreg(int mode, int sizeflag);
void x86_operand_vrm(int mode, int sizeflag);
void x86_operand_3dnow(int mode, int sizeflag);
void x86_operand_nop_reg(int mode, int sizeflag);
void x86_operand_nop_acc(int mode, int sizeflag);
void x86_operand_bnd(int mode, int sizeflag);
void x86_operand_rep(int mode, int sizeflag);
void x86_operand_skip_modrm(int mode, int sizeflag);
void x86_operand_monitor(int mode, int sizeflag);
void x86_operand_cmpxchg8b(int mode, int sizeflag);
void x86_operand_bad(int mode, int sizeflag);
void x86_operand_vex_reg(int mode, int sizeflag);
void x86_operand_mask_reg(int mode, int sizeflag);
void x86_operand_mask_rm(int mode, int sizeflag);
void x86_operand_rounding(int mode, int sizeflag);
// mode: which predicate set the immediate names (x86_compare_kind).
void x86_operand_compare(int mode, int sizeflag);
void x86_operand_vzero(int mode, int sizeflag);
void x86_operand_reg_or_imm_reg(int mode, int sizeflag);
void x86_operand_reg_or_imm_reg_imm(int mode, int sizeflag);
void x86_operand_imm_check(int mode, int sizeflag);
void x86_operand_imm_register(int mode, int sizeflag);
void x86_operand_xmm0(int mode, int sizeflag);
void x86_operand_bnd_reg(int mode, int sizeflag);
void x86_operand_bnd_rm(int mode, int sizeflag);

enum x86_compare_kind : int {
  X86_COMPARE_SSE = 0,
  X86_COMPARE_AVX = 1,
  X86_COMPARE_AVX512_INT = 2,
  X86_COMPARE_CLMUL = 3,
  X86_COMPARE_XOP = 4,
};

// Every table with its shape, for walks over all links.
struct x86_table_view {
  const char *name;
  const x86_opcode_entry *entries;
  int rows;
  int columns;
};
extern const x86_table_view x86_all_tables[];
extern const int x86_all_table_count;
// The table a link of this kind leads to, or null for kinds that lead to no
// single table (bad and float).
const x86_table_view *x86_table_for_kind(int kind);
