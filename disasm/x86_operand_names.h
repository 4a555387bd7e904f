// Operand and link names shared by the opcode table files.  The operand
// names follow the encoding tables' notation: E r/m, G reg field, I
// immediate, J relative branch, M memory only, R register only, O moffs,
// X/Y string source/destination, S segment register, C/D/T control/debug/
// test register, P/Q MMX reg/rm, V/W/U vector reg/rm/register-only, H the
// VEX register, K mask registers; b v w d q are the sizes.
#pragma once

#include "disasm/x86_internal.h"

namespace x86_table_names {

using E = x86_opcode_entry;

// These constants are the building blocks of opcode table rows. Each pairs a routine with the mode
// value passed to it, so Eb and Ev run the same x86_operand_rm and differ only in the register
// family and memory size that the mode selects. Changing a mode here changes the operand in every
// row that uses the name.
constexpr x86_operand Eb{x86_operand_rm, X86_MODE_B};
constexpr x86_operand Ev{x86_operand_rm, X86_MODE_V};
constexpr x86_operand Ew{x86_operand_rm, X86_MODE_W};
constexpr x86_operand Ed{x86_operand_rm, X86_MODE_D};
// 64 bits with REX.W and 32 otherwise. Unlike Ev there is no 16-bit choice, so a data-size prefix
// has no effect and is not marked as used.
constexpr x86_operand Edq{x86_operand_rm, X86_MODE_DQ};
// The size follows the processor mode alone: 64 bits in 64-bit mode, 32 elsewhere, with no say for
// prefixes or REX.W.
constexpr x86_operand Em{x86_operand_rm, X86_MODE_M};
// Sized by stack_size, so it is 64 bits by default in 64-bit mode, where Ev would give 32.
constexpr x86_operand Estack{x86_operand_rm, X86_MODE_STACK};
// On a memory operand that carries a lock prefix, the routine also turns a repeat prefix into an
// xacquire or xrelease mark.
constexpr x86_operand Ebl{x86_operand_rm_lock, X86_MODE_B};  // lockable
constexpr x86_operand Evl{x86_operand_rm_lock, X86_MODE_V};
// Gives the same marks as Ebl but asks for no lock prefix, because an exchange with memory is
// locked implicitly.
constexpr x86_operand Ebx{x86_operand_rm_xchg, X86_MODE_B};
constexpr x86_operand Evx{x86_operand_rm_xchg, X86_MODE_V};
// Only the F3 prefix is turned into a mark here (xrelease), and again no lock prefix is needed.
constexpr x86_operand Ebs{x86_operand_rm_store, X86_MODE_B};  // mov stores
constexpr x86_operand Evs{x86_operand_rm_store, X86_MODE_V};
// In AT&T syntax the routine puts a star before the operand. The far variant below has no register
// form and prints (bad) for one.
constexpr x86_operand indirEv{x86_operand_rm_indirect, X86_MODE_STACK};
constexpr x86_operand indirEp{x86_operand_rm_indirect, X86_MODE_FAR};
// The mode counts only for the register form. The memory form is read as a word whatever the
// operand size.
constexpr x86_operand Evw{x86_operand_rm_word_mem, X86_MODE_V};  // word in memory
constexpr x86_operand Edw{x86_operand_rm_word_mem, X86_MODE_D};
// Rejects a register ModRM. Its mode carries no size, so Intel syntax prints the bare address
// without a size keyword.
constexpr x86_operand M{x86_operand_mem_only, X86_MODE_NONE};
constexpr x86_operand Mb{x86_operand_mem_only, X86_MODE_B};
constexpr x86_operand Md{x86_operand_mem_only, X86_MODE_D};
constexpr x86_operand Mq{x86_operand_mem_only, X86_MODE_Q};
constexpr x86_operand Mx{x86_operand_mem_only, X86_MODE_X};
constexpr x86_operand Mp{x86_operand_mem_only, X86_MODE_FAR};
constexpr x86_operand Ma{x86_operand_mem_only, X86_MODE_BOUND};
constexpr x86_operand Rm{x86_operand_reg_only, X86_MODE_M};
constexpr x86_operand Rd{x86_operand_reg_only, X86_MODE_D};
constexpr x86_operand Gb{x86_operand_reg, X86_MODE_B};
constexpr x86_operand Gv{x86_operand_reg, X86_MODE_V};
constexpr x86_operand Gw{x86_operand_reg, X86_MODE_W};
constexpr x86_operand Gd{x86_operand_reg, X86_MODE_D};
constexpr x86_operand Gdq{x86_operand_reg, X86_MODE_DQ};
constexpr x86_operand Gm{x86_operand_reg, X86_MODE_M};
// Follows the address size instead of the operand size, so it may name a 16-bit register outside
// 64-bit mode.
constexpr x86_operand Ga{x86_operand_reg, X86_MODE_ADDR};
constexpr x86_operand Ib{x86_operand_imm, X86_MODE_B};
constexpr x86_operand Iw{x86_operand_imm, X86_MODE_W};
constexpr x86_operand Iv{x86_operand_imm, X86_MODE_V};
// Consumes no byte: the value is implied by the opcode. Intel syntax prints 1 and AT&T prints
// nothing.
constexpr x86_operand I1{x86_operand_imm, X86_MODE_CONST_1};
// Reads eight bytes only with REX.W. Without it the operand behaves just like Iv.
constexpr x86_operand Iv64{x86_operand_imm64, X86_MODE_V};
// The byte is sign-extended and then cut to the operand size: 0xff prints as 0xffffffff at 32 bits
// and as 0xffff at 16.
constexpr x86_operand sIb{x86_operand_simm, X86_MODE_B_TO_V};
// Extends to the stack size instead of the operand size, which matters in 64-bit mode, where a
// negative value prints with all 64 bits.
constexpr x86_operand pushIv{x86_operand_push_imm, X86_MODE_V};
constexpr x86_operand pushIb{x86_operand_push_imm, X86_MODE_B_TO_V};
constexpr x86_operand Jb{x86_operand_jump, X86_MODE_B};
constexpr x86_operand Jv{x86_operand_jump, X86_MODE_V};
constexpr x86_operand Ap{x86_operand_far, X86_MODE_V};
constexpr x86_operand Ob{x86_operand_moffs, X86_MODE_B};
constexpr x86_operand Ov{x86_operand_moffs, X86_MODE_V};
// For string operands the mode names the pointer register by its distance from X86_MODE_EAX: ESI
// gives 72 - 66 = 6, the number of si. XLATb uses the same routine with EBX, number 3.
constexpr x86_operand Xb{x86_operand_string_src_b, X86_MODE_ESI};
constexpr x86_operand Xv{x86_operand_string_src, X86_MODE_ESI};
constexpr x86_operand Yb{x86_operand_string_dst_b, X86_MODE_EDI};
constexpr x86_operand Yv{x86_operand_string_dst, X86_MODE_EDI};
constexpr x86_operand XLATb{x86_operand_string_src_b, X86_MODE_EBX};
constexpr x86_operand Sw{x86_operand_seg, X86_MODE_W};
constexpr x86_operand Cm{x86_operand_control, X86_MODE_M};
constexpr x86_operand Dm{x86_operand_debug, X86_MODE_M};
constexpr x86_operand Td{x86_operand_test, X86_MODE_D};
constexpr x86_operand ST{x86_operand_st, 0};
constexpr x86_operand STi{x86_operand_sti, 0};
// Names an MMX register, or an XMM register when the data-size prefix is present. The mode serves
// only to differ from X86_MODE_Q, which pins the operand to MMX.
constexpr x86_operand Pq{x86_operand_mmx_reg, X86_MODE_V};
constexpr x86_operand Qq{x86_operand_mmx_rm, X86_MODE_V};
constexpr x86_operand Nq{x86_operand_mmx_rm, X86_MODE_V};
constexpr x86_operand Vx{x86_operand_vreg, X86_MODE_X};
constexpr x86_operand Wx{x86_operand_vrm, X86_MODE_X};
constexpr x86_operand Ux{x86_operand_vrm, X86_MODE_X};
// Reads its selector byte at the current position and replaces the mnemonic. On an unknown
// selector it blanks operands 0 and 1, so the row must keep its real operands in those two slots.
constexpr x86_operand threednow{x86_operand_3dnow, 0};
// Used together with nop_acc. Both apply the same test, so either the mnemonic becomes nop and no
// operand appears, or both registers are printed.
constexpr x86_operand nop_reg{x86_operand_nop_reg, X86_MODE_EAX};
constexpr x86_operand nop_acc{x86_operand_nop_acc, X86_MODE_EAX};
// Prints no operand. Like rep below, it sits in a row only to change how a repeat prefix is shown.
constexpr x86_operand bnd{x86_operand_bnd, 0};
constexpr x86_operand rep{x86_operand_rep, 0};
constexpr x86_operand skip{x86_operand_skip_modrm, 0};
// The mode is a count of implicit registers here, not a size.
constexpr x86_operand monitor3{x86_operand_monitor, 3};
constexpr x86_operand mwait2{x86_operand_monitor, 2};
constexpr x86_operand cmpxchg8b{x86_operand_cmpxchg8b, X86_MODE_Q};
// The routine is null, so the entry must not be called. Its mode is the whole message.
constexpr x86_operand cond_jump{nullptr, X86_MODE_COND_JUMP};  // marks the entry only
constexpr x86_operand loop_jcxz{nullptr, X86_MODE_LOOP_JCXZ};

// For registers encoded in the opcode itself. REX.B adds 8, so X86_MODE_ECX can come out as r9d,
// whereas imp keeps the register fixed whatever REX says.
constexpr x86_operand reg_op(int mode) { return {x86_operand_opcode_reg, mode}; }
constexpr x86_operand imp(int mode) { return {x86_operand_implicit_reg, mode}; }

constexpr x86_operand eAX = imp(X86_MODE_EAX);
constexpr x86_operand AL = imp(X86_MODE_AL);
constexpr x86_operand CL = imp(X86_MODE_CL);
// Has no 64-bit form, so REX.W is not consulted.
constexpr x86_operand zAX = imp(X86_MODE_ACC_Z);
constexpr x86_operand indirDX = imp(X86_MODE_PORT_DX);

// All zero, which reads as a link of kind X86_SUBTABLE_BAD because the name is null. Table slots
// left without an initializer therefore have the same meaning.
constexpr E bad{};
// The row is a dummy, since x87 opcodes lead to no single table.
constexpr E flt = x86_link(X86_SUBTABLE_FLOAT, 0);
// The row is not checked in these helpers. It must stay below the count for its table, here
// X86_REG_ROWS.
constexpr E reg(int row) { return x86_link(X86_SUBTABLE_REG, row); }
constexpr E mod(int row) { return x86_link(X86_SUBTABLE_MOD, row); }
constexpr E rm(int row) { return x86_link(X86_SUBTABLE_RM, row); }
constexpr E prefix(int row) { return x86_link(X86_SUBTABLE_PREFIX, row); }
constexpr E mode64(int row) { return x86_link(X86_SUBTABLE_MODE64, row); }
// The row picks one of three 256-entry opcode maps, so it must be 0, 1 or 2. The same holds for
// xop and evex.
constexpr E threebyte(int row) { return x86_link(X86_SUBTABLE_THREEBYTE, row); }
constexpr E xop(int row) { return x86_link(X86_SUBTABLE_XOP, row); }
constexpr E vex_c4(int row) { return x86_link(X86_SUBTABLE_VEX_C4, row); }
constexpr E vex_c5(int row) { return x86_link(X86_SUBTABLE_VEX_C5, row); }
constexpr E vex_len(int row) { return x86_link(X86_SUBTABLE_VEX_LEN, row); }
constexpr E vex_w(int row) { return x86_link(X86_SUBTABLE_VEX_W, row); }
constexpr E evex(int row) { return x86_link(X86_SUBTABLE_EVEX, row); }
// An x87 register form named by a row of the float groups.
constexpr E group(int row) { return x86_opcode_entry{nullptr, {{nullptr, row}, {}, {}, {}, {}}}; }


// Vector operands: "v" follows the VEX/EVEX length, "x" is 128 bits,
// "ss"/"sd" a dword/qword scalar, "h" half and "qu" a quarter vector.
constexpr x86_operand Vv{x86_operand_vreg, X86_MODE_VEC};
// Half of 512 bits is a YMM register and half of 256 an XMM one. At 128 bits it stays XMM, the
// smallest name there is.
constexpr x86_operand Vh{x86_operand_vreg, X86_MODE_VEC_HALF};
constexpr x86_operand Vy{x86_operand_vreg, X86_MODE_VEC_256};
constexpr x86_operand Wv{x86_operand_vrm, X86_MODE_VEC};
constexpr x86_operand Wh{x86_operand_vrm, X86_MODE_VEC_HALF};
// Sized like Wh, but the only half-vector mode for which x86_memory_operand accepts the EVEX
// broadcast bit.
constexpr x86_operand Whb{x86_operand_vrm, X86_MODE_VEC_HALF_BCST};
// Only the memory size shrinks with the fraction: 16 bytes at 512 bits. The register form is XMM.
constexpr x86_operand Wqu{x86_operand_vrm, X86_MODE_VEC_QUARTER};
constexpr x86_operand Wss{x86_operand_vrm, X86_MODE_SCALAR_D};
constexpr x86_operand Wsd{x86_operand_vrm, X86_MODE_SCALAR_Q};
constexpr x86_operand Wss_s{x86_operand_vrm, X86_MODE_SCALAR_D_SWAP};  // store forms
constexpr x86_operand Wsd_s{x86_operand_vrm, X86_MODE_SCALAR_Q_SWAP};
constexpr x86_operand Wsw{x86_operand_vrm, X86_MODE_SCALAR_W};  // dword or qword by VEX.W
constexpr x86_operand Wb{x86_operand_vrm, X86_MODE_ELEM_B};
constexpr x86_operand Ww{x86_operand_vrm, X86_MODE_ELEM_W};
constexpr x86_operand Wd{x86_operand_vrm, X86_MODE_ELEM_D};
constexpr x86_operand Wq{x86_operand_vrm, X86_MODE_ELEM_Q};
// The mode has a vector memory size, which is how x86_operand_reg_only knows to print a vector
// register instead of a general one.
constexpr x86_operand Uv{x86_operand_reg_only, X86_MODE_VEC};
constexpr x86_operand Uxr{x86_operand_reg_only, X86_MODE_X};
constexpr x86_operand M256{x86_operand_mem_only, X86_MODE_VEC_256};
constexpr x86_operand W256{x86_operand_vrm, X86_MODE_VEC_256};
constexpr x86_operand Mv{x86_operand_mem_only, X86_MODE_VEC};
constexpr x86_operand Mdq{x86_operand_mem_only, X86_MODE_DQ};
constexpr x86_operand Mw{x86_operand_mem_only, X86_MODE_W};
constexpr x86_operand Mvv{x86_operand_mem_only, X86_MODE_V};
constexpr x86_operand Hv{x86_operand_vex_reg, X86_MODE_VEX_REG};
constexpr x86_operand Hx{x86_operand_vex_reg, X86_MODE_VEX_REG_128};
constexpr x86_operand Hh{x86_operand_vex_reg, X86_MODE_VEC_HALF};
// Needs a SIB byte, whose index field then names a vector register.
constexpr x86_operand MVd{x86_operand_mem_only, X86_MODE_VSIB_D};  // vector-indexed memory
constexpr x86_operand MVq{x86_operand_mem_only, X86_MODE_VSIB_Q};
constexpr x86_operand Hss{x86_operand_vex_reg, X86_MODE_VEX_SCALAR};
constexpr x86_operand HssR{x86_operand_vex_reg, X86_MODE_VEX_SCALAR_REG};  // register forms only
// A general register taken from the VEX specifier: 64 bits with VEX.W in 64-bit mode, else 32.
constexpr x86_operand By{x86_operand_vex_reg, X86_MODE_DQ};
constexpr x86_operand KG{x86_operand_mask_reg, X86_MODE_MASK};
constexpr x86_operand KH{x86_operand_vex_reg, X86_MODE_MASK};
// Mask operand that may also be in memory, with the size given by the letter. KUw accepts
// registers only.
constexpr x86_operand KEw{x86_operand_mask_rm, X86_MODE_W};
constexpr x86_operand KEb{x86_operand_mask_rm, X86_MODE_B};
constexpr x86_operand KEd{x86_operand_mask_rm, X86_MODE_D};
constexpr x86_operand KEq{x86_operand_mask_rm, X86_MODE_Q};
constexpr x86_operand KUw{x86_operand_mask_rm, X86_MODE_MASK};
// Leaves its slot empty unless the EVEX b bit is set on a register ModRM, so it can stand in rows
// that also have memory forms.
constexpr x86_operand ER{x86_operand_rounding, X86_MODE_ROUNDING};
constexpr x86_operand SAE{x86_operand_rounding, X86_MODE_SAE};
// These consume the immediate and fold a known predicate into the mnemonic. An unknown one is
// printed as a plain number.
constexpr x86_operand CMPsse{x86_operand_compare, X86_COMPARE_SSE};
constexpr x86_operand CMPavx{x86_operand_compare, X86_COMPARE_AVX};
constexpr x86_operand CMPint{x86_operand_compare, X86_COMPARE_AVX512_INT};
constexpr x86_operand CMPxop{x86_operand_compare, X86_COMPARE_XOP};
constexpr x86_operand CLMUL{x86_operand_compare, X86_COMPARE_CLMUL};
constexpr x86_operand VZERO{x86_operand_vzero, 0};
constexpr x86_operand XMM0{x86_operand_xmm0, 0};
// Must appear twice in a row, because the routine tells the two uses apart by counting calls.
// Neither use consumes the trailing immediate, so IMMCHK or RIIv has to follow and take it.
constexpr x86_operand RIv{x86_operand_reg_or_imm_reg, X86_MODE_VEC};
constexpr x86_operand RIss{x86_operand_reg_or_imm_reg, X86_MODE_SCALAR_D};
constexpr x86_operand RIsd{x86_operand_reg_or_imm_reg, X86_MODE_SCALAR_Q};
constexpr x86_operand RIIv{x86_operand_reg_or_imm_reg_imm, X86_MODE_VEC};
constexpr x86_operand IMMREG{x86_operand_imm_register, X86_MODE_VEC};
constexpr x86_operand IMMCHK{x86_operand_imm_check, 0};
constexpr x86_operand Pmm{x86_operand_mmx_reg, X86_MODE_Q};  // MMX whatever the prefixes
constexpr x86_operand Qmm{x86_operand_mmx_rm, X86_MODE_Q};
constexpr x86_operand Nmm{x86_operand_mmx_rm, X86_MODE_Q};
constexpr x86_operand Edqb{x86_operand_rm, X86_MODE_DQ_B};  // register, or a byte in memory
constexpr x86_operand Edqw{x86_operand_rm, X86_MODE_DQ_W};  // register, or a word in memory
constexpr x86_operand BND{x86_operand_bnd_reg, X86_MODE_BND};
constexpr x86_operand BNDrm{x86_operand_bnd_rm, X86_MODE_BND};
constexpr x86_operand Ebnd{x86_operand_rm, X86_MODE_BND_ADDR};
constexpr x86_operand Mbnd{x86_operand_mem_only, X86_MODE_BND_ADDR};
constexpr x86_operand Rq{x86_operand_reg_only, X86_MODE_Q};
constexpr x86_operand Rdq{x86_operand_reg_only, X86_MODE_DQ};
constexpr x86_operand Id{x86_operand_imm, X86_MODE_D};
// An eighth of the vector; a qword at 128 bits and the full vector above.
constexpr x86_operand Wo{x86_operand_vrm, X86_MODE_VEC_EIGHTH};
// At 128 bits the memory form is 8 bytes while the register form is still XMM.
constexpr x86_operand Wdup{x86_operand_vrm, X86_MODE_VEC_DUP};
// Compress and expand: full vectors read element by element.
constexpr x86_operand We{x86_operand_vrm, X86_MODE_VEC_ELEM_DQ};
// Affects only the displacement scale: under EVEX a disp8 of 0x10 means 0x20 bytes with W and 0x10
// without.
constexpr x86_operand Web{x86_operand_vrm, X86_MODE_VEC_ELEM_BW};

}  // namespace x86_table_names
