// The x86 opcode tables of the one- and two-byte maps and their sub-tables,
// written from the published instruction encodings.
#include "disasm/x86_internal.h"
#include "disasm/x86_operand_names.h"

using namespace x86_table_names;

// An entry pairs a mnemonic with an operand list. Here the list is empty, so this entry stands for
// an encoding with no instruction and nothing further to read. Being a named object it has an
// address, so code that deals in pointers to entries can point at it where no table slot applies.
// In C++ a const object at namespace scope has internal linkage unless an earlier declaration says
// extern, so other source files can link to the tables below just when a header declares them that
// way ahead of the definition.
const x86_opcode_entry x86_bad_entry{"(bad)", {}};

// The opcode byte is the index, and position alone ties an entry to its byte: dropping one shifts
// the later opcodes and leaves a zeroed slot at the end without a compile error. Where the byte
// does not settle the instruction, the slot names a sub-table and a row, so 0x83 holds reg(2), row
// 2 of x86_reg_table. Bytes such as 0x66, 0xf0 and 0xf3 hold bad because they are prefixes, and
// 0x0f because it leads into x86_twobyte_table. Register numbers rise with the low three opcode
// bits: 0x43 gives reg_op(69), which is 66 + 3.
const x86_opcode_entry x86_onebyte_table[256] = {
    // 00
    {"addB", {Ebl, Gb}}, {"addS", {Evl, Gv}}, {"addB", {Gb, Eb}}, {"addS", {Gv, Ev}},
    {"addB", {AL, Ib}}, {"addS", {eAX, Iv}}, mode64(0), mode64(1),
    {"orB", {Ebl, Gb}}, {"orS", {Evl, Gv}}, {"orB", {Gb, Eb}}, {"orS", {Gv, Ev}},
    {"orB", {AL, Ib}}, {"orS", {eAX, Iv}}, mode64(2), bad,
    // 10
    {"adcB", {Ebl, Gb}}, {"adcS", {Evl, Gv}}, {"adcB", {Gb, Eb}}, {"adcS", {Gv, Ev}},
    {"adcB", {AL, Ib}}, {"adcS", {eAX, Iv}}, mode64(3), mode64(4),
    {"sbbB", {Ebl, Gb}}, {"sbbS", {Evl, Gv}}, {"sbbB", {Gb, Eb}}, {"sbbS", {Gv, Ev}},
    {"sbbB", {AL, Ib}}, {"sbbS", {eAX, Iv}}, mode64(5), mode64(6),
    // 20
    {"andB", {Ebl, Gb}}, {"andS", {Evl, Gv}}, {"andB", {Gb, Eb}}, {"andS", {Gv, Ev}},
    {"andB", {AL, Ib}}, {"andS", {eAX, Iv}}, bad, mode64(7),
    {"subB", {Ebl, Gb}}, {"subS", {Evl, Gv}}, {"subB", {Gb, Eb}}, {"subS", {Gv, Ev}},
    {"subB", {AL, Ib}}, {"subS", {eAX, Iv}}, bad, mode64(8),
    // 30
    {"xorB", {Ebl, Gb}}, {"xorS", {Evl, Gv}}, {"xorB", {Gb, Eb}}, {"xorS", {Gv, Ev}},
    {"xorB", {AL, Ib}}, {"xorS", {eAX, Iv}}, bad, mode64(9),
    {"cmpB", {Eb, Gb}}, {"cmpS", {Ev, Gv}}, {"cmpB", {Gb, Eb}}, {"cmpS", {Gv, Ev}},
    {"cmpB", {AL, Ib}}, {"cmpS", {eAX, Iv}}, bad, mode64(10),
    // 40
    {"inc{S|}", {reg_op(66)}}, {"inc{S|}", {reg_op(67)}}, {"inc{S|}", {reg_op(68)}}, {"inc{S|}", {reg_op(69)}},
    {"inc{S|}", {reg_op(70)}}, {"inc{S|}", {reg_op(71)}}, {"inc{S|}", {reg_op(72)}}, {"inc{S|}", {reg_op(73)}},
    {"dec{S|}", {reg_op(66)}}, {"dec{S|}", {reg_op(67)}}, {"dec{S|}", {reg_op(68)}}, {"dec{S|}", {reg_op(69)}},
    {"dec{S|}", {reg_op(70)}}, {"dec{S|}", {reg_op(71)}}, {"dec{S|}", {reg_op(72)}}, {"dec{S|}", {reg_op(73)}},
    // 50
    {"pushV", {reg_op(90)}}, {"pushV", {reg_op(91)}}, {"pushV", {reg_op(92)}}, {"pushV", {reg_op(93)}},
    {"pushV", {reg_op(94)}}, {"pushV", {reg_op(95)}}, {"pushV", {reg_op(96)}}, {"pushV", {reg_op(97)}},
    {"popV", {reg_op(90)}}, {"popV", {reg_op(91)}}, {"popV", {reg_op(92)}}, {"popV", {reg_op(93)}},
    {"popV", {reg_op(94)}}, {"popV", {reg_op(95)}}, {"popV", {reg_op(96)}}, {"popV", {reg_op(97)}},
    // 60
    mode64(11), mode64(12), mode64(13), mode64(14), bad, bad, bad, bad,
    {"pushT", {pushIv}}, {"imulS", {Gv, Ev, Iv}}, {"pushT", {pushIb}}, {"imulS", {Gv, Ev, sIb}},
    {"ins{b|}", {Yb, indirDX, rep}}, mode64(15), {"outs{b|}", {indirDX, Xb, rep}}, mode64(16),
    // 70
    {"joH", {Jb, bnd}}, {"jnoH", {Jb, bnd}}, {"jbH", {Jb, bnd}}, {"jaeH", {Jb, bnd}},
    {"jeH", {Jb, bnd}}, {"jneH", {Jb, bnd}}, {"jbeH", {Jb, bnd}}, {"jaH", {Jb, bnd}},
    {"jsH", {Jb, bnd}}, {"jnsH", {Jb, bnd}}, {"jpH", {Jb, bnd}}, {"jnpH", {Jb, bnd}},
    {"jlH", {Jb, bnd}}, {"jgeH", {Jb, bnd}}, {"jleH", {Jb, bnd}}, {"jgH", {Jb, bnd}},
    // 80
    reg(0), reg(1), bad, reg(2), {"testB", {Eb, Gb}}, {"testS", {Ev, Gv}}, {"xchgB", {Ebx, Gb}},
    {"xchgS", {Evx, Gv}}, {"movB", {Ebs, Gb}}, {"movS", {Evs, Gv}}, {"movB", {Gb, Eb}}, {"movS", {Gv, Ev}},
    {"movD", {Evw, Sw}}, mod(0), {"movD", {Sw, Evw}}, reg(3),
    // 90
    prefix(0), {"xchgS", {reg_op(67), eAX}}, {"xchgS", {reg_op(68), eAX}}, {"xchgS", {reg_op(69), eAX}},
    {"xchgS", {reg_op(70), eAX}}, {"xchgS", {reg_op(71), eAX}}, {"xchgS", {reg_op(72), eAX}},
    {"xchgS", {reg_op(73), eAX}}, {"cW{t|}R", {}}, {"cR{t|}O", {}}, mode64(17), bad, {"pushfT", {}},
    {"popfT", {}}, {"sahf", {}}, {"lahf", {}},
    // a0
    {"mov%LB", {AL, Ob}}, {"mov%LS", {eAX, Ov}}, {"mov%LB", {Ob, AL}}, {"mov%LS", {Ov, eAX}},
    {"movs{b|}", {Yb, Xb, rep}}, {"movs{R|}", {Yv, Xv, rep}}, {"cmps{b|}", {Xb, Yb}}, {"cmps{R|}", {Xv, Yv}},
    {"testB", {AL, Ib}}, {"testS", {eAX, Iv}}, {"stosB", {Yb, AL, rep}}, {"stosS", {Yv, eAX, rep}},
    {"lodsB", {AL, Xb, rep}}, {"lodsS", {eAX, Xv, rep}}, {"scasB", {AL, Yb}}, {"scasS", {eAX, Yv}},
    // b0
    {"movB", {reg_op(74), Ib}}, {"movB", {reg_op(75), Ib}}, {"movB", {reg_op(76), Ib}}, {"movB", {reg_op(77), Ib}},
    {"movB", {reg_op(78), Ib}}, {"movB", {reg_op(79), Ib}}, {"movB", {reg_op(80), Ib}}, {"movB", {reg_op(81), Ib}},
    {"mov%LV", {reg_op(66), Iv64}}, {"mov%LV", {reg_op(67), Iv64}}, {"mov%LV", {reg_op(68), Iv64}},
    {"mov%LV", {reg_op(69), Iv64}}, {"mov%LV", {reg_op(70), Iv64}}, {"mov%LV", {reg_op(71), Iv64}},
    {"mov%LV", {reg_op(72), Iv64}}, {"mov%LV", {reg_op(73), Iv64}},
    // c0
    reg(4), reg(5), {"retT", {Iw, bnd}}, {"retT", {bnd}}, mode64(18), mode64(19), reg(6), reg(7),
    {"enterT", {Iw, Ib}}, {"leaveT", {}}, {"Jret{|f}P", {Iw}}, {"Jret{|f}P", {}}, {"int3", {}}, {"int", {Ib}},
    mode64(20), {"iretP", {}},
    // d0
    reg(8), reg(9), reg(10), reg(11), mode64(21), mode64(22), bad, {"xlat", {XLATb}},
    flt, flt, flt, flt, flt, flt, flt, flt,
    // e0
    {"loopneFH", {Jb, {}, loop_jcxz}}, {"loopeFH", {Jb, {}, loop_jcxz}}, {"loopFH", {Jb, {}, loop_jcxz}},
    {"jEcxzH", {Jb, {}, loop_jcxz}}, {"inB", {AL, Ib}}, {"inG", {zAX, Ib}}, {"outB", {Ib, AL}},
    {"outG", {Ib, zAX}}, {"callT", {Jv, bnd}}, {"jmpT", {Jv, bnd}}, mode64(23), {"jmp", {Jb, bnd}},
    {"inB", {AL, indirDX}}, {"inG", {zAX, indirDX}}, {"outB", {indirDX, AL}}, {"outG", {indirDX, zAX}},
    // f0
    bad, {"icebp", {}}, bad, bad, {"hlt", {}}, {"cmc", {}}, reg(12), reg(13),
    {"clc", {}}, {"stc", {}}, {"cli", {}}, {"sti", {}}, {"cld", {}}, {"std", {}}, reg(14), reg(15),
};

// Indexed by the byte that follows 0x0f. The condition sits in the low four bits and keeps the
// order of the one-byte map: 0x74 there is je, and here 0x84 is je, 0x94 is sete and 0x44 is
// cmove, so these runs must stay in step. Slots 0x38, 0x3a and 0x7a lead to threebyte maps 0, 1
// and 2, where a third opcode byte is the index. The prefix slots are for opcodes whose meaning
// changes with a 66, f2 or f3 prefix. Slot 0x0f lists threednow third because the byte naming the
// instruction comes after both operands.
const x86_opcode_entry x86_twobyte_table[256] = {
    // 00
    reg(16), reg(17), {"larS", {Gv, Ew}}, {"lslS", {Gv, Ew}}, bad, {"syscall", {}}, {"clts", {}},
    {"sysretP", {}}, {"invd", {}}, {"wbinvd", {}}, bad, {"ud2", {}}, bad, reg(18), {"femms", {}},
    {"", {Pq, Qq, threednow}},
    // 10
    prefix(1), prefix(2), prefix(3), mod(9), {"unpcklpX", {Vx, Wx}}, {"unpckhpX", {Vx, Wx}}, prefix(4), mod(11),
    reg(19), {"nopQ", {Ev}}, prefix(5), prefix(6), {"nopQ", {Ev}}, {"nopQ", {Ev}}, prefix(631), {"nopQ", {Ev}},
    // 20
    mod(23), mod(24), mod(25), mod(26), mod(27), bad, mod(28), bad,
    {"movapX", {Vx, Wx}}, {"movapX", {Wx, Vx}}, prefix(7), prefix(8), prefix(9), prefix(10), prefix(11), prefix(12),
    // 30
    {"wrmsr", {}}, {"rdtsc", {}}, {"rdmsr", {}}, {"rdpmc", {}}, {"sysenter", {}}, {"sysexit", {}}, bad,
    {"getsec", {}}, threebyte(0), bad, threebyte(1), bad, bad, bad, bad, bad,
    // 40
    {"cmovoS", {Gv, Ev}}, {"cmovnoS", {Gv, Ev}}, {"cmovbS", {Gv, Ev}}, {"cmovaeS", {Gv, Ev}},
    {"cmoveS", {Gv, Ev}}, {"cmovneS", {Gv, Ev}}, {"cmovbeS", {Gv, Ev}}, {"cmovaS", {Gv, Ev}},
    {"cmovsS", {Gv, Ev}}, {"cmovnsS", {Gv, Ev}}, {"cmovpS", {Gv, Ev}}, {"cmovnpS", {Gv, Ev}},
    {"cmovlS", {Gv, Ev}}, {"cmovgeS", {Gv, Ev}}, {"cmovleS", {Gv, Ev}}, {"cmovgS", {Gv, Ev}},
    // 50
    mod(33), prefix(13), prefix(14), prefix(15), {"andpX", {Vx, Wx}}, {"andnpX", {Vx, Wx}}, {"orpX", {Vx, Wx}},
    {"xorpX", {Vx, Wx}}, prefix(16), prefix(17), prefix(18), prefix(19), prefix(20), prefix(21), prefix(22),
    prefix(23),
    // 60
    prefix(24), prefix(25), prefix(26), {"packsswb", {Pq, Qq}}, {"pcmpgtb", {Pq, Qq}}, {"pcmpgtw", {Pq, Qq}},
    {"pcmpgtd", {Pq, Qq}}, {"packuswb", {Pq, Qq}}, {"punpckhbw", {Pq, Qq}}, {"punpckhwd", {Pq, Qq}},
    {"punpckhdq", {Pq, Qq}}, {"packssdw", {Pq, Qq}}, prefix(27), prefix(28), {"movK", {Pq, Edq}}, prefix(29),
    // 70
    prefix(30), reg(20), reg(21), reg(22), {"pcmpeqb", {Pq, Qq}}, {"pcmpeqw", {Pq, Qq}}, {"pcmpeqd", {Pq, Qq}},
    {"emms", {}}, prefix(33), prefix(34), threebyte(2), bad, prefix(35), prefix(36), prefix(37), prefix(38),
    // 80
    {"joH", {Jv, bnd, cond_jump}}, {"jnoH", {Jv, bnd, cond_jump}}, {"jbH", {Jv, bnd, cond_jump}},
    {"jaeH", {Jv, bnd, cond_jump}}, {"jeH", {Jv, bnd, cond_jump}}, {"jneH", {Jv, bnd, cond_jump}},
    {"jbeH", {Jv, bnd, cond_jump}}, {"jaH", {Jv, bnd, cond_jump}}, {"jsH", {Jv, bnd, cond_jump}},
    {"jnsH", {Jv, bnd, cond_jump}}, {"jpH", {Jv, bnd, cond_jump}}, {"jnpH", {Jv, bnd, cond_jump}},
    {"jlH", {Jv, bnd, cond_jump}}, {"jgeH", {Jv, bnd, cond_jump}}, {"jleH", {Jv, bnd, cond_jump}},
    {"jgH", {Jv, bnd, cond_jump}},
    // 90
    {"seto", {Eb}}, {"setno", {Eb}}, {"setb", {Eb}}, {"setae", {Eb}}, {"sete", {Eb}}, {"setne", {Eb}},
    {"setbe", {Eb}}, {"seta", {Eb}}, {"sets", {Eb}}, {"setns", {Eb}}, {"setp", {Eb}}, {"setnp", {Eb}},
    {"setl", {Eb}}, {"setge", {Eb}}, {"setle", {Eb}}, {"setg", {Eb}},
    // a0
    {"pushT", {imp(X86_MODE_FS)}}, {"popT", {imp(X86_MODE_FS)}}, {"cpuid", {}}, {"btS", {Ev, Gv}},
    {"shldS", {Ev, Gv, Ib}}, {"shldS", {Ev, Gv, CL}}, reg(23), reg(24),
    {"pushT", {imp(X86_MODE_GS)}}, {"popT", {imp(X86_MODE_GS)}}, {"rsm", {}}, {"btsS", {Evl, Gv}},
    {"shrdS", {Ev, Gv, Ib}}, {"shrdS", {Ev, Gv, CL}}, reg(25), {"imulS", {Gv, Ev}},
    // b0
    {"cmpxchgB", {Ebl, Gb}}, {"cmpxchgS", {Evl, Gv}}, mod(52), {"btrS", {Evl, Gv}}, mod(53), mod(54),
    {"movz{bR|x}", {Gv, Eb}}, {"movz{wR|x}", {Gv, Ew}}, prefix(43), {"ud1", {Gv, Ev}}, reg(26),
    {"btcS", {Evl, Gv}}, prefix(44), prefix(45), {"movs{bR|x}", {Gv, Eb}}, {"movs{wR|x}", {Gv, Ew}},
    // c0
    {"xaddB", {Ebl, Gb}}, {"xaddS", {Evl, Gv}}, prefix(46), prefix(47), {"pinsrw", {Pq, Edw, Ib}},
    {"pextrw", {Gd, Nq, Ib}}, {"shufpX", {Vx, Wx, Ib}}, reg(27),
    {"bswap", {reg_op(66)}}, {"bswap", {reg_op(67)}}, {"bswap", {reg_op(68)}}, {"bswap", {reg_op(69)}},
    {"bswap", {reg_op(70)}}, {"bswap", {reg_op(71)}}, {"bswap", {reg_op(72)}}, {"bswap", {reg_op(73)}},
    // d0
    prefix(49), {"psrlw", {Pq, Qq}}, {"psrld", {Pq, Qq}}, {"psrlq", {Pq, Qq}}, {"paddq", {Pq, Qq}},
    {"pmullw", {Pq, Qq}}, prefix(50), mod(57), {"psubusb", {Pq, Qq}}, {"psubusw", {Pq, Qq}},
    {"pminub", {Pq, Qq}}, {"pand", {Pq, Qq}}, {"paddusb", {Pq, Qq}}, {"paddusw", {Pq, Qq}},
    {"pmaxub", {Pq, Qq}}, {"pandn", {Pq, Qq}},
    // e0
    {"pavgb", {Pq, Qq}}, {"psraw", {Pq, Qq}}, {"psrad", {Pq, Qq}}, {"pavgw", {Pq, Qq}}, {"pmulhuw", {Pq, Qq}},
    {"pmulhw", {Pq, Qq}}, prefix(51), prefix(52), {"psubsb", {Pq, Qq}}, {"psubsw", {Pq, Qq}},
    {"pminsw", {Pq, Qq}}, {"por", {Pq, Qq}}, {"paddsb", {Pq, Qq}}, {"paddsw", {Pq, Qq}}, {"pmaxsw", {Pq, Qq}},
    {"pxor", {Pq, Qq}},
    // f0
    prefix(53), {"psllw", {Pq, Qq}}, {"pslld", {Pq, Qq}}, {"psllq", {Pq, Qq}}, {"pmuludq", {Pq, Qq}},
    {"pmaddwd", {Pq, Qq}}, {"psadbw", {Pq, Qq}}, prefix(54), {"psubb", {Pq, Qq}}, {"psubw", {Pq, Qq}},
    {"psubd", {Pq, Qq}}, {"psubq", {Pq, Qq}}, {"paddb", {Pq, Qq}}, {"paddw", {Pq, Qq}}, {"paddd", {Pq, Qq}}, bad,
};

// Tells whether a one-byte opcode is followed by a ModRM byte, and must agree with
// x86_onebyte_table. A slot that leads to the reg, mod or rm tables, or that has an operand taken
// from ModRM, needs a 1: 0x03 (add Gv, Ev) has one, while 0x05 (add eAX, Iv) has 0 because its
// next byte is already the immediate. A wrong flag shifts the reading of what follows by one byte.
// The flag does not depend on the mode, so 0x62, 0xc4 and 0xc5 hold 1 for bound, les and lds
// although the same bytes also start EVEX and VEX prefixes.
const uint8_t x86_onebyte_has_modrm[256] = {
    /* 00 */ 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,
    /* 10 */ 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,
    /* 20 */ 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,
    /* 30 */ 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,
    /* 40 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 50 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 60 */ 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0,
    /* 70 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 80 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 90 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* a0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* b0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* c0 */ 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    /* d0 */ 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
    /* e0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* f0 */ 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1,
};

// The same flag for the byte after 0x0f, to be kept in step with x86_twobyte_table. Slots 0x38,
// 0x3a and 0x7a are 0 although many instructions behind them have a ModRM byte, because the byte
// right after them is a third opcode byte. The near jumps at 0x80 to 0x8f are 0, since a
// displacement follows, but the setcc run at 0x90 to 0x9f is 1, since its byte operand comes from
// ModRM. bswap at 0xc8 to 0xcf is 0 because the register is part of the opcode.
const uint8_t x86_twobyte_has_modrm[256] = {
    /* 00 */ 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1,
    /* 10 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 20 */ 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 30 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 40 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 50 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 60 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 70 */ 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1,
    /* 80 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 90 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* a0 */ 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1,
    /* b0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* c0 */ 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    /* d0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* e0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* f0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
};

// The row comes from the opcode slot and the column from ModRM bits 3 to 5. For 83 e8 the opcode
// gives row 2, and e8 is 11 101 000, so column 5 yields sub with a sign-extended byte. Evl and Ebl
// appear where x86 allows a lock prefix on a memory destination, which is why cmp, test and bt use
// the plain Ev and Eb. Row 3 sends columns 1 and 5 to xop because in 8f xx the XOP map numbers 8
// to 10 set bit 3 and clear bit 4, while bit 5 is free. Rows 30, 38 and 43 share targets, so
// editing those targets affects several rows.
const x86_opcode_entry x86_reg_table[X86_REG_ROWS][8] = {
    /* 0 */ {{"addA", {Ebl, Ib}}, {"orA", {Ebl, Ib}}, {"adcA", {Ebl, Ib}}, {"sbbA", {Ebl, Ib}},
             {"andA", {Ebl, Ib}}, {"subA", {Ebl, Ib}}, {"xorA", {Ebl, Ib}}, {"cmpA", {Eb, Ib}}},
    /* 1 */ {{"addQ", {Evl, Iv}}, {"orQ", {Evl, Iv}}, {"adcQ", {Evl, Iv}}, {"sbbQ", {Evl, Iv}},
             {"andQ", {Evl, Iv}}, {"subQ", {Evl, Iv}}, {"xorQ", {Evl, Iv}}, {"cmpQ", {Ev, Iv}}},
    /* 2 */ {{"addQ", {Evl, sIb}}, {"orQ", {Evl, sIb}}, {"adcQ", {Evl, sIb}}, {"sbbQ", {Evl, sIb}},
             {"andQ", {Evl, sIb}}, {"subQ", {Evl, sIb}}, {"xorQ", {Evl, sIb}}, {"cmpQ", {Ev, sIb}}},
    /* 3 */ {{"popU", {Estack}}, xop(1), bad, bad, bad, xop(1), bad, bad},
    /* 4 */ {{"rolA", {Eb, Ib}}, {"rorA", {Eb, Ib}}, {"rclA", {Eb, Ib}}, {"rcrA", {Eb, Ib}},
             {"shlA", {Eb, Ib}}, {"shrA", {Eb, Ib}}, bad, {"sarA", {Eb, Ib}}},
    /* 5 */ {{"rolQ", {Ev, Ib}}, {"rorQ", {Ev, Ib}}, {"rclQ", {Ev, Ib}}, {"rcrQ", {Ev, Ib}},
             {"shlQ", {Ev, Ib}}, {"shrQ", {Ev, Ib}}, bad, {"sarQ", {Ev, Ib}}},
    /* 6 */ {{"movA", {Ebs, Ib}}, bad, bad, bad, bad, bad, bad, mod(1)},
    /* 7 */ {{"movQ", {Evs, Iv}}, bad, bad, bad, bad, bad, bad, mod(2)},
    /* 8 */ {{"rolA", {Eb, I1}}, {"rorA", {Eb, I1}}, {"rclA", {Eb, I1}}, {"rcrA", {Eb, I1}},
             {"shlA", {Eb, I1}}, {"shrA", {Eb, I1}}, bad, {"sarA", {Eb, I1}}},
    /* 9 */ {{"rolQ", {Ev, I1}}, {"rorQ", {Ev, I1}}, {"rclQ", {Ev, I1}}, {"rcrQ", {Ev, I1}},
             {"shlQ", {Ev, I1}}, {"shrQ", {Ev, I1}}, bad, {"sarQ", {Ev, I1}}},
    /* 10 */ {{"rolA", {Eb, CL}}, {"rorA", {Eb, CL}}, {"rclA", {Eb, CL}}, {"rcrA", {Eb, CL}},
              {"shlA", {Eb, CL}}, {"shrA", {Eb, CL}}, bad, {"sarA", {Eb, CL}}},
    /* 11 */ {{"rolQ", {Ev, CL}}, {"rorQ", {Ev, CL}}, {"rclQ", {Ev, CL}}, {"rcrQ", {Ev, CL}},
              {"shlQ", {Ev, CL}}, {"shrQ", {Ev, CL}}, bad, {"sarQ", {Ev, CL}}},
    /* 12 */ {{"testA", {Eb, Ib}}, bad, {"notA", {Ebl}}, {"negA", {Ebl}}, {"mulA", {Eb}}, {"imulA", {Eb}},
              {"divA", {Eb}}, {"idivA", {Eb}}},
    /* 13 */ {{"testQ", {Ev, Iv}}, bad, {"notQ", {Evl}}, {"negQ", {Evl}}, {"mulQ", {Ev}}, {"imulQ", {Ev}},
              {"divQ", {Ev}}, {"idivQ", {Ev}}},
    /* 14 */ {{"incA", {Ebl}}, {"decA", {Ebl}}, bad, bad, bad, bad, bad, bad},
    /* 15 */ {{"incQ", {Evl}}, {"decQ", {Evl}}, {"call{T|}", {indirEv, bnd}}, {"Jcall{T|}", {indirEp}},
              {"jmp{T|}", {indirEv, bnd}}, {"Jjmp{T|}", {indirEp}}, {"pushU", {Estack}}, bad},
    /* 16 */ {{"sldtD", {Evw}}, {"strD", {Evw}}, {"lldt", {Ew}}, {"ltr", {Ew}}, {"verr", {Ew}}, {"verw", {Ew}},
              bad, bad},
    /* 17 */ {mod(3), mod(4), mod(5), mod(6), {"smswD", {Evw}}, mod(108), {"lmsw", {Ew}}, mod(7)},
    /* 18 */ {{"prefetch", {Mb}}, {"prefetchw", {Mb}}, {"prefetchwt1", {Mb}}, {"prefetch", {Mb}},
              {"prefetch", {Mb}}, {"prefetch", {Mb}}, {"prefetch", {Mb}}, {"prefetch", {Mb}}},
    /* 19 */ {mod(12), mod(13), mod(14), mod(15), mod(16), mod(17), mod(18), mod(19)},
    /* 20 */ {bad, bad, mod(34), bad, mod(35), bad, mod(36), bad},
    /* 21 */ {bad, bad, mod(37), bad, mod(38), bad, mod(39), bad},
    /* 22 */ {bad, bad, mod(40), mod(41), bad, bad, mod(42), mod(43)},
    /* 23 */ {{"montmul", {skip, rep}}, {"xsha1", {skip, rep}}, {"xsha256", {skip, rep}}, bad, bad, bad, bad, bad},
    /* 24 */ {{"xstore-rng", {skip, rep}}, {"xcrypt-ecb", {skip, rep}}, {"xcrypt-cbc", {skip, rep}},
              {"xcrypt-ctr", {skip, rep}}, {"xcrypt-cfb", {skip, rep}}, {"xcrypt-ofb", {skip, rep}}, bad, bad},
    /* 25 */ {mod(44), mod(45), mod(46), mod(47), mod(48), mod(49), mod(50), mod(51)},
    /* 26 */ {bad, bad, bad, bad, {"btQ", {Ev, Ib}}, {"btsQ", {Evl, Ib}}, {"btrQ", {Evl, Ib}}, {"btcQ", {Evl, Ib}}},
    /* 27 */ {bad, {"cmpxchg8b", {cmpxchg8b}}, bad, bad, bad, bad, mod(55), mod(56)},
    // Rows 28 to 40 are reached from the vector and extension maps, whose
    // operands come with those maps.
    /* 28 */ {bad, bad, mod(70), bad, mod(71), bad, mod(72), bad},
    /* 29 */ {bad, bad, mod(73), bad, mod(74), bad, mod(75), bad},
    /* 30 */ {bad, bad, mod(76), mod(77), bad, bad, mod(78), mod(79)},
    /* 31 */ {bad, bad, mod(80), mod(81), bad, bad, bad, bad},
    /* 32 */ {bad, prefix(351), prefix(352), prefix(353), bad, bad, bad, bad},
    /* 33 */ {{"llwpcb", {Rdq}}, {"slwpcb", {Rdq}}, bad, bad, bad, bad, bad, bad},
    /* 34 */ {{"lwpins", {By, Ed, Id}}, {"lwpval", {By, Ed, Id}}, bad, bad, bad, bad, bad, bad},
    /* 35 */ {bad, {"blcfill", {By, Edq}}, {"blsfill", {By, Edq}}, {"blcs", {By, Edq}}, {"tzmsk", {By, Edq}},
              {"blcic", {By, Edq}}, {"blsic", {By, Edq}}, {"t1mskc", {By, Edq}}},
    /* 36 */ {bad, {"blcmsk", {By, Edq}}, bad, bad, bad, bad, {"blci", {By, Edq}}, bad},
    /* 37 */ {prefix(454), prefix(455), prefix(456), bad, prefix(457), bad, prefix(458), bad},
    /* 38 */ {bad, bad, prefix(459), prefix(642), bad, bad, prefix(460), prefix(643)},
    /* 39 */ {bad, mod(100), mod(101), bad, bad, mod(102), mod(103), bad},
    /* 40 */ {bad, mod(104), mod(105), bad, bad, mod(106), mod(107), bad},
    // f3 0f 1e with a register: the branch-target markers at reg 7.
    /* 41 */ {{"nopQ", {Ev}}, {"nopQ", {Ev}}, {"nopQ", {Ev}}, {"nopQ", {Ev}}, {"nopQ", {Ev}},
              {"nopQ", {Ev}}, {"nopQ", {Ev}}, rm(11)},
    // EVEX 0f 71 and 0f 73 (W0): the shifts by an immediate, memory included.
    /* 42 */ {bad, bad, prefix(639), bad, prefix(640), bad, prefix(641), bad},
    /* 43 */ {bad, bad, mod(76), prefix(642), bad, bad, mod(78), prefix(643)},
};

// Column 0 is for a memory operand (mod 0 to 2) and column 1 for a register (mod 3). lea, in row
// 0, has bad in column 1 because a register has no address to load. Some rows hold two unrelated
// instructions under one opcode, as row 8 does with movlps and movhlps, so swapping columns would
// still compile but name the wrong one. Rows 61 to 63 serve modes other than 64-bit: bound, les
// and lds need memory there, which leaves the register encodings free to mark EVEX and VEX. The
// 64-bit side reaches those prefixes from x86_mode64_table without this test.
const x86_opcode_entry x86_mod_table[X86_MOD_ROWS][2] = {
    /* 0 */ {{"leaS", {Gv, M}}, bad},
    /* 1 */ {bad, rm(0)},
    /* 2 */ {bad, rm(1)},
    /* 3 */ {mode64(24), rm(2)},
    /* 4 */ {mode64(25), rm(3)},
    /* 5 */ {mode64(26), rm(4)},
    /* 6 */ {mode64(27), rm(5)},
    /* 7 */ {{"invlpg", {Mb}}, rm(6)},
    /* 8 */ {{"movlps", {Vx, Mq}}, {"movhlps", {Vx, Ux}}},
    /* 9 */ {{"movlpX", {Mq, Vx}}, bad},
    /* 10 */ {{"movhps", {Vx, Mq}}, {"movlhps", {Vx, Ux}}},
    /* 11 */ {{"movhpX", {Mq, Vx}}, bad},
    /* 12 */ {{"prefetchnta", {Mb}}, bad},
    /* 13 */ {{"prefetcht0", {Mb}}, bad},
    /* 14 */ {{"prefetcht1", {Mb}}, bad},
    /* 15 */ {{"prefetcht2", {Mb}}, bad},
    /* 16 */ {{"nop/reserved", {Mb}}, bad},
    /* 17 */ {{"nop/reserved", {Mb}}, bad},
    /* 18 */ {{"nop/reserved", {Mb}}, bad},
    /* 19 */ {{"nop/reserved", {Mb}}, bad},
    /* 20 */ {{"bndldx", {BND, Mbnd}}, {"nopQ", {Ev}}},
    /* 21 */ {{"bndstx", {Mbnd, BND}}, {"nopQ", {Ev}}},
    /* 22 */ {{"bndmk", {BND, Mbnd}}, {"nopQ", {Ev}}},
    /* 23 */ {bad, {"movZ", {Rm, Cm}}},
    /* 24 */ {bad, {"movZ", {Rm, Dm}}},
    /* 25 */ {bad, {"movZ", {Cm, Rm}}},
    /* 26 */ {bad, {"movZ", {Dm, Rm}}},
    /* 27 */ {bad, {"movL", {Rd, Td}}},
    /* 28 */ {bad, {"movL", {Td, Rd}}},
    /* 29 */ {{"movntps", {Mx, Vx}}, bad},
    /* 30 */ {{"movntss", {Md, Vx}}, bad},
    /* 31 */ {{"movntpd", {Mx, Vx}}, bad},
    /* 32 */ {{"movntsd", {Mq, Vx}}, bad},
    /* 33 */ {bad, {"movmskpX", {Gdq, Ux}}},
    /* 34 */ {bad, {"psrlw", {Nq, Ib}}},
    /* 35 */ {bad, {"psraw", {Nq, Ib}}},
    /* 36 */ {bad, {"psllw", {Nq, Ib}}},
    /* 37 */ {bad, {"psrld", {Nq, Ib}}},
    /* 38 */ {bad, {"psrad", {Nq, Ib}}},
    /* 39 */ {bad, {"pslld", {Nq, Ib}}},
    /* 40 */ {bad, {"psrlq", {Nq, Ib}}},
    /* 41 */ {bad, prefix(31)},
    /* 42 */ {bad, {"psllq", {Nq, Ib}}},
    /* 43 */ {bad, prefix(32)},
    /* 44 */ {{"fxsave", {M}}, prefix(39)},
    /* 45 */ {{"fxrstor", {M}}, prefix(40)},
    /* 46 */ {{"ldmxcsr", {Md}}, prefix(41)},
    /* 47 */ {{"stmxcsr", {Md}}, prefix(42)},
    /* 48 */ {{"xsave", {M}}, bad},
    /* 49 */ {{"xrstor", {M}}, rm(7)},
    /* 50 */ {{"xsaveopt", {M}}, rm(8)},
    /* 51 */ {{"clflush", {Mb}}, rm(9)},
    /* 52 */ {{"lssS", {Gv, Mp}}, bad},
    /* 53 */ {{"lfsS", {Gv, Mp}}, bad},
    /* 54 */ {{"lgsS", {Gv, Mp}}, bad},
    /* 55 */ {prefix(48), {"rdrand", {Ev}}},
    /* 56 */ {{"vmptrst", {Mq}}, {"rdseed", {Ev}}},
    /* 57 */ {bad, {"pmovmskb", {Gd, Nq}}},
    /* 58 */ {{"movntdq", {Mx, Vx}}, bad},
    /* 59 */ {{"lddqu", {Vx, Mx}}, bad},
    /* 60 */ {{"movntdqa", {Vx, Mx}}, bad},
    /* 61 */ {{"bound{S|}", {Gv, Ma}}, evex(0)},
    /* 62 */ {{"lesS", {Gv, Mp}}, vex_c4(0)},
    /* 63 */ {{"ldsS", {Gv, Mp}}, vex_c5(0)},
    // Rows 64 to 107 are reached from the vector and extension maps.
    /* 64 */ {vex_len(4), vex_len(5)},
    /* 65 */ {vex_len(7), bad},
    /* 66 */ {vex_len(8), vex_len(9)},
    /* 67 */ {vex_len(11), bad},
    /* 68 */ {vex_w(23), bad},
    /* 69 */ {bad, vex_w(35)},
    /* 70 */ {bad, prefix(171)},
    /* 71 */ {bad, prefix(172)},
    /* 72 */ {bad, prefix(173)},
    /* 73 */ {bad, prefix(174)},
    /* 74 */ {bad, prefix(175)},
    /* 75 */ {bad, prefix(176)},
    /* 76 */ {bad, prefix(177)},
    /* 77 */ {bad, prefix(178)},
    /* 78 */ {bad, prefix(179)},
    /* 79 */ {bad, prefix(180)},
    /* 80 */ {vex_len(55), bad},
    /* 81 */ {vex_len(56), bad},
    /* 82 */ {bad, vex_w(135)},
    /* 83 */ {vex_w(153), bad},
    /* 84 */ {vex_w(162), bad},
    /* 85 */ {vex_len(65), bad},
    /* 86 */ {vex_w(209), bad},
    /* 87 */ {vex_w(211), bad},
    /* 88 */ {vex_w(212), bad},
    /* 89 */ {vex_w(213), bad},
    /* 90 */ {vex_w(214), bad},
    /* 91 */ {vex_len(68), bad},
    /* 92 */ {{"vpmaskmov%LW", {Vv, Hv, Mv}}, bad},
    /* 93 */ {{"vpmaskmov%LW", {Mv, Hv, Vv}}, bad},
    /* 94 */ {vex_w(284), vex_w(285)},
    /* 95 */ {vex_w(287), vex_w(288)},
    /* 96 */ {vex_w(290), vex_w(291)},
    /* 97 */ {vex_w(293), vex_w(294)},
    /* 98 */ {vex_w(295), vex_w(296)},
    /* 99 */ {vex_w(306), vex_w(307)},
    /* 100 */ {prefix(589), bad},
    /* 101 */ {prefix(590), bad},
    /* 102 */ {prefix(591), bad},
    /* 103 */ {prefix(592), bad},
    /* 104 */ {prefix(593), bad},
    /* 105 */ {prefix(594), bad},
    /* 106 */ {prefix(595), bad},
    /* 107 */ {prefix(596), bad},
    // 0f 01 /5 registers: serialize and the protection-key pair.
    /* 108 */ {bad, rm(10)},
    // f3 0f 1e: a memory operand is a hint; registers go by reg.
    /* 109 */ {{"nopQ", {Ev}}, reg(41)},
    // 0f 38 f6 and f8-f9: stores and enqueues that take only memory.
    /* 110 */ {{"wrssK", {Edq, Gdq}}, bad},
    /* 111 */ {{"enqcmds", {Ga, M}}, bad},
    /* 112 */ {{"movdir64b", {Ga, M}}, bad},
    /* 113 */ {{"enqcmd", {Ga, M}}, bad},
    /* 114 */ {{"movdiri", {Edq, Gdq}}, bad},
};

// The last step for encodings where the whole ModRM byte selects the instruction; the column is
// its low three bits. For 0f 01 c1, c1 is 11 000 001: reg(17) column 0 gives mod(3), the register
// column gives rm(2), and column 1 there is vmcall. Likewise f3 0f 1e fa has reg 7 and rm 2, so
// reg(41) leads to row 11 and endbr64. In rows 0 and 1 skip stands ahead of Ib and Jv, matching
// the bytes: the immediate or displacement lies after the ModRM byte, so the order of the operands
// matters.
const x86_opcode_entry x86_rm_table[X86_RM_ROWS][8] = {
    /* 0 */ {{"xabort", {skip, Ib}}, bad, bad, bad, bad, bad, bad, bad},
    /* 1 */ {{"xbeginT", {skip, Jv}}, bad, bad, bad, bad, bad, bad, bad},
    /* 2 */ {bad, {"vmcall", {skip}}, {"vmlaunch", {skip}}, {"vmresume", {skip}}, {"vmxoff", {skip}}, bad, bad, bad},
    /* 3 */ {{"monitor", {monitor3}}, {"mwait", {mwait2}}, {"clac", {skip}}, {"stac", {skip}}, bad, bad, bad, bad},
    /* 4 */ {{"xgetbv", {skip}}, {"xsetbv", {skip}}, bad, bad, {"vmfunc", {skip}}, {"xend", {skip}},
             {"xtest", {skip}}, bad},
    /* 5 */ {{"vmrun", {skip}}, {"vmmcall", {skip}}, {"vmload", {skip}}, {"vmsave", {skip}}, {"stgi", {skip}},
             {"clgi", {skip}}, {"skinit", {skip}}, {"invlpga", {skip}}},
    /* 6 */ {{"swapgs", {skip}}, {"rdtscp", {skip}}, bad, bad, bad, bad, bad, bad},
    /* 7 */ {{"lfence", {skip}}, bad, bad, bad, bad, bad, bad, bad},
    /* 8 */ {{"mfence", {skip}}, bad, bad, bad, bad, bad, bad, bad},
    /* 9 */ {{"sfence", {skip}}, bad, bad, bad, bad, bad, bad, bad},
    /* 10 */ {{"serialize", {skip}}, bad, bad, bad, bad, bad, {"rdpkru", {skip}}, {"wrpkru", {skip}}},
    /* 11 */ {{"nopQ", {Ev}}, {"nopQ", {Ev}}, {"endbr64", {skip}}, {"endbr32", {skip}}, {"nopQ", {Ev}},
              {"nopQ", {Ev}}, {"nopQ", {Ev}}, {"nopQ", {Ev}}},
};

// Column 0 applies outside 64-bit mode and column 1 inside it. Many rows have bad in column 1
// because 64-bit mode dropped the instruction, such as push es in row 0 or aam in row 21. Row 14
// gives one byte, 0x63, two meanings: arpl, or a sign-extending move in 64-bit mode. Rows 13, 18
// and 19 show why the mode is settled before ModRM is looked at: in 64-bit mode 0x62, 0xc4 and
// 0xc5 start EVEX or VEX whatever follows, while elsewhere the mod table must first tell them from
// bound, les and lds.
const x86_opcode_entry x86_mode64_table[X86_MODE64_ROWS][2] = {
    /* 0 */ {{"pushP", {imp(X86_MODE_ES)}}, bad},
    /* 1 */ {{"popP", {imp(X86_MODE_ES)}}, bad},
    /* 2 */ {{"pushP", {imp(X86_MODE_CS)}}, bad},
    /* 3 */ {{"pushP", {imp(X86_MODE_SS)}}, bad},
    /* 4 */ {{"popP", {imp(X86_MODE_SS)}}, bad},
    /* 5 */ {{"pushP", {imp(X86_MODE_DS)}}, bad},
    /* 6 */ {{"popP", {imp(X86_MODE_DS)}}, bad},
    /* 7 */ {{"daa", {}}, bad},
    /* 8 */ {{"das", {}}, bad},
    /* 9 */ {{"aaa", {}}, bad},
    /* 10 */ {{"aas", {}}, bad},
    /* 11 */ {{"pushaP", {}}, bad},
    /* 12 */ {{"popaP", {}}, bad},
    /* 13 */ {mod(61), evex(0)},
    /* 14 */ {{"arpl", {Ew, Gw}}, {"movs{lq|xd}", {Gv, Ed}}},
    /* 15 */ {{"ins{R|}", {Yv, indirDX, rep}}, {"ins{G|}", {Yv, indirDX, rep}}},
    /* 16 */ {{"outs{R|}", {indirDX, Xv, rep}}, {"outs{G|}", {indirDX, Xv, rep}}},
    /* 17 */ {{"Jcall{T|}", {Ap}}, bad},
    /* 18 */ {mod(62), vex_c4(0)},
    /* 19 */ {mod(63), vex_c5(0)},
    /* 20 */ {{"into", {}}, bad},
    /* 21 */ {{"aam", {Ib}}, bad},
    /* 22 */ {{"aad", {Ib}}, bad},
    /* 23 */ {{"Jjmp{T|}", {Ap}}, bad},
    /* 24 */ {{"sgdt{Q|IQ}", {M}}, {"sgdt", {M}}},
    /* 25 */ {{"sidt{Q|IQ}", {M}}, {"sidt", {M}}},
    /* 26 */ {{"lgdt{Q|Q}", {M}}, {"lgdt", {M}}},
    /* 27 */ {{"lidt{Q|Q}", {M}}, {"lidt", {M}}},
};

// Names for the x87 opcodes d8 to df with a memory operand: the row is the opcode minus 0xd8 and
// the column is the reg field. The bytes dd 00 give row 5, column 0, which is fld with an l
// suffix. A suffix does not tell the operand's width by itself, as l marks an 8-byte real in row 4
// and a 4-byte integer in row 2; the width comes from the same position in x86_float_mem_modes.
// Invalid slots hold the text (bad) and not a null pointer, so a lookup yields a string
// throughout.
const char *const x86_float_mem_names[8][8] = {
    {"fadd{s|}", "fmul{s|}", "fcom{s|}", "fcomp{s|}", "fsub{s|}", "fsubr{s|}", "fdiv{s|}", "fdivr{s|}"},
    {"fld{s|}", "(bad)", "fst{s|}", "fstp{s|}", "fldenvIC", "fldcw", "fNstenvIC", "fNstcw"},
    {"fiadd{l|}", "fimul{l|}", "ficom{l|}", "ficomp{l|}", "fisub{l|}", "fisubr{l|}", "fidiv{l|}", "fidivr{l|}"},
    {"fild{l|}", "fisttp{l|}", "fist{l|}", "fistp{l|}", "(bad)", "fld{t||t|}", "(bad)", "fstp{t||t|}"},
    {"fadd{l|}", "fmul{l|}", "fcom{l|}", "fcomp{l|}", "fsub{l|}", "fsubr{l|}", "fdiv{l|}", "fdivr{l|}"},
    {"fld{l|}", "fisttp{ll|}", "fst{l||}", "fstp{l|}", "frstorIC", "(bad)", "fNsaveIC", "fNstsw"},
    {"fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr"},
    {"fild", "fisttp", "fist", "fistp", "fbld", "fild{ll|}", "fbstp", "fistp{ll|}"},
};

// Operand widths, laid out slot for slot like x86_float_mem_names, so a change to one needs the
// matching change in the other. For dd 00 position [5][0] is X86_MODE_Q, the 8-byte real that fld
// loads, while d9 /5, fldcw, has X86_MODE_W for the 16-bit control word. X86_MODE_NONE does not by
// itself mean an invalid encoding: it also stands at fldenv, fNstenv, frstor and fNsave, whose
// memory image is a block with a size that depends on the operand size. Validity has to be read
// from the name.
const int x86_float_mem_modes[8][8] = {
    {X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D},
    {X86_MODE_D, X86_MODE_NONE, X86_MODE_D, X86_MODE_D, X86_MODE_NONE, X86_MODE_W, X86_MODE_NONE, X86_MODE_W},
    {X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D},
    {X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_D, X86_MODE_NONE, X86_MODE_T, X86_MODE_NONE, X86_MODE_T},
    {X86_MODE_Q, X86_MODE_Q, X86_MODE_Q, X86_MODE_Q, X86_MODE_Q, X86_MODE_Q, X86_MODE_Q, X86_MODE_Q},
    {X86_MODE_Q, X86_MODE_Q, X86_MODE_Q, X86_MODE_Q, X86_MODE_NONE, X86_MODE_NONE, X86_MODE_NONE, X86_MODE_W},
    {X86_MODE_W, X86_MODE_W, X86_MODE_W, X86_MODE_W, X86_MODE_W, X86_MODE_W, X86_MODE_W, X86_MODE_W},
    {X86_MODE_W, X86_MODE_W, X86_MODE_W, X86_MODE_W, X86_MODE_T, X86_MODE_Q, X86_MODE_T, X86_MODE_Q},
};

// The x87 opcodes when ModRM names a register (mod 3), with the same row and column rule as the
// memory tables. A group slot needs one more step, with the rm field choosing a name in
// x86_float_groups: d9 e8 has reg 5 and rm 0, so group(2) column 0 gives fld1. Operand order
// carries the direction of the result. Row d8 writes ST and lists it first, while the arithmetic
// in rows dc and de writes ST(i) and lists STi first. The subtract and divide pairs in those two
// rows also carry extra template marks, so they cannot be copied from row d8.
const x86_opcode_entry x86_float_reg_table[8][8] = {
    /* d8 */ {{"fadd", {ST, STi}}, {"fmul", {ST, STi}}, {"fcom", {STi}}, {"fcomp", {STi}}, {"fsub", {ST, STi}},
              {"fsubr", {ST, STi}}, {"fdiv", {ST, STi}}, {"fdivr", {ST, STi}}},
    /* d9 */ {{"fld", {STi}}, {"fxch", {STi}}, group(0), group(0), group(1), group(2), group(3), group(4)},
    /* da */ {{"fcmovb", {ST, STi}}, {"fcmove", {ST, STi}}, {"fcmovbe", {ST, STi}}, {"fcmovu", {ST, STi}},
              group(0), group(5), group(0), group(0)},
    /* db */ {{"fcmovnb", {ST, STi}}, {"fcmovne", {ST, STi}}, {"fcmovnbe", {ST, STi}}, {"fcmovnu", {ST, STi}},
              group(6), {"fucomi", {ST, STi}}, {"fcomi", {ST, STi}}, group(0)},
    /* dc */ {{"fadd", {STi, ST}}, {"fmul", {STi, ST}}, group(0), group(0), {"fsub!M", {STi, ST}},
              {"fsubM", {STi, ST}}, {"fdiv!M", {STi, ST}}, {"fdivM", {STi, ST}}},
    /* dd */ {{"ffree", {STi}}, group(0), {"fst", {STi}}, {"fstp", {STi}}, {"fucom", {STi}}, {"fucomp", {STi}},
              group(0), group(0)},
    /* de */ {{"faddp", {STi, ST}}, {"fmulp", {STi, ST}}, group(0), group(7), {"fsub!Mp", {STi, ST}},
              {"fsubMp", {STi, ST}}, {"fdiv!Mp", {STi, ST}}, {"fdivMp", {STi, ST}}},
    /* df */ {{"ffreep", {STi}}, group(0), group(0), group(0), group(8), {"fucomip", {ST, STi}},
              {"fcomip", {ST, STi}}, group(0)},
};

// The row is the number given to group() in x86_float_reg_table and the column is the rm field.
// For example, db e3 has reg 4 and rm 3, so group(6) column 3 gives fNinit, and de d9 has reg 3
// and rm 1, so group(7) column 1 gives fcompp. The slots are bare names without an operand list,
// since most of these instructions work on the register stack implicitly. Unused columns hold the
// text (bad), unlike x86_3dnow_names below, where an unused byte is nullptr and has to be tested
// before the name is used.
const char *const x86_float_groups[X86_FLOAT_GROUP_ROWS][8] = {
    {"fnop", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
    {"fchs", "fabs", "(bad)", "(bad)", "ftst", "fxam", "(bad)", "(bad)"},
    {"fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz", "(bad)"},
    {"f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp"},
    {"fprem", "fyl2xp1", "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos"},
    {"(bad)", "fucompp", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
    {"fNeni(8087 only)", "fNdisi(8087 only)", "fNclex", "fNinit", "fNsetpm(287 only)", "frstpm(287 only)", "(bad)",
     "(bad)"},
    {"(bad)", "fcompp", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
    {"fNstsw", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
};

// 3DNow! instructions, named by the byte after their operands.
const char *const x86_3dnow_names[256] = {
    /* 00 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "pi2fw", "pi2fd", nullptr, nullptr,
    /* 10 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "pf2iw", "pf2id", nullptr, nullptr,
    /* 20 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 30 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 40 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 50 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 60 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 70 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 80 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "pfnacc", nullptr, nullptr, nullptr, "pfpnacc", nullptr,
    /* 90 */ "pfcmpge", nullptr, nullptr, nullptr, "pfmin", nullptr, "pfrcp", "pfrsqrt", nullptr, nullptr, "pfsub", nullptr, nullptr, nullptr, "pfadd", nullptr,
    /* a0 */ "pfcmpgt", nullptr, nullptr, nullptr, "pfmax", nullptr, "pfrcpit1", "pfrsqit1", nullptr, nullptr, "pfsubr", nullptr, nullptr, nullptr, "pfacc", nullptr,
    /* b0 */ "pfcmpeq", nullptr, nullptr, nullptr, "pfmul", nullptr, "pfrcpit2", "pmulhrw", nullptr, nullptr, nullptr, "pswapd", nullptr, nullptr, nullptr, "pavgusb",
    /* c0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* d0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* e0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* f0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Gives tables of different shapes one flat form: a name, the first entry, the number of rows and
// the number of columns. An entry lies at row times columns plus column, so reg row 2, column 5 is
// 2 * 8 + 5 = 21 entries past the first. The order is fixed, because x86_table_for_kind picks
// views by literal position; put a new view at the end, or renumber the cases there. Row counts
// written as constants follow their tables, but the literal 1, 3 and 256 and the column counts
// must be kept right by hand.
const x86_table_view x86_all_tables[] = {
    {"one-byte", &x86_onebyte_table[0], 1, 256},
    {"two-byte", &x86_twobyte_table[0], 1, 256},
    {"reg", &x86_reg_table[0][0], X86_REG_ROWS, 8},
    {"mod", &x86_mod_table[0][0], X86_MOD_ROWS, 2},
    {"rm", &x86_rm_table[0][0], X86_RM_ROWS, 8},
    {"prefix", &x86_prefix_table[0][0], X86_PREFIX_ROWS, 4},
    {"mode64", &x86_mode64_table[0][0], X86_MODE64_ROWS, 2},
    {"threebyte", &x86_threebyte_table[0][0], 3, 256},
    {"xop", &x86_xop_table[0][0], 3, 256},
    {"vex", &x86_vex_table[0][0], 3, 256},
    {"vex_len", &x86_vex_len_table[0][0], X86_VEX_LEN_ROWS, 2},
    {"vex_w", &x86_vex_w_table[0][0], X86_VEX_W_ROWS, 2},
    {"evex", &x86_evex_table[0][0], 3, 256},
};
// Worked out from the array, 13 at present, so adding a view needs no second edit here. The
// division gives the element count just where the full array type is visible; applied to a pointer
// it would yield a wrong number, which is why code that walks the views needs this constant.
const int x86_all_table_count = sizeof x86_all_tables / sizeof x86_all_tables[0];

// Turns the sub-table kind stored in an opcode entry into the view that describes its shape, so a
// caller can find a row without knowing which array is behind it. The result points into the
// static x86_all_tables, so it stays valid for the whole run and must not be freed. The two
// top-level maps at positions 0 and 1 have no case here, since decoding begins in them and no
// entry refers to them as a sub-table.
const x86_table_view *x86_table_for_kind(int kind) {
  switch (kind) {
    // Counting starts at 2 because the one-byte and two-byte maps take the first two places. From
    // here the numbers follow the order of the array, and a mismatch would compile and quietly
    // return a view with another table's entries and column count.
    case X86_SUBTABLE_REG: return &x86_all_tables[2];
    case X86_SUBTABLE_MOD: return &x86_all_tables[3];
    case X86_SUBTABLE_RM: return &x86_all_tables[4];
    case X86_SUBTABLE_PREFIX: return &x86_all_tables[5];
    case X86_SUBTABLE_MODE64: return &x86_all_tables[6];
    // From this kind on, some views are whole opcode maps: threebyte, xop, vex and evex have 3
    // rows of 256 columns indexed by an opcode byte, not by a ModRM field of 2 or 8 values.
    case X86_SUBTABLE_THREEBYTE: return &x86_all_tables[7];
    case X86_SUBTABLE_XOP: return &x86_all_tables[8];
    // The two VEX prefix forms share one view because they encode the same instructions. The
    // two-byte c5 form has no map field and implies the 0f map, while the three-byte c4 form names
    // its map, so they differ in how the row is found and not in the entries.
    case X86_SUBTABLE_VEX_C4:
    case X86_SUBTABLE_VEX_C5: return &x86_all_tables[9];
    case X86_SUBTABLE_VEX_LEN: return &x86_all_tables[10];
    case X86_SUBTABLE_VEX_W: return &x86_all_tables[11];
    case X86_SUBTABLE_EVEX: return &x86_all_tables[12];
  }
  // Reached for a kind that has no row-and-column view, so callers must test for null before using
  // the result. As the parameter is a plain int, the compiler will not warn when a newly added
  // kind lacks a case; it simply ends up here.
  return nullptr;
}
