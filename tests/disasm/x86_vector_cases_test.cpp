// Vector and extension encodings as byte sequences with the line and length
// they decode to, in AT&T and Intel syntax: mandatory-prefix columns, VEX,
// compare predicates, the four-operand forms, EVEX masks, broadcast and
// rounding, and the invalid forms of each.
#include <gtest/gtest.h>

#include <string>

#include "disasm_test_helpers.h"

namespace {

using namespace disasm_test;

struct vector_case {
  uint64_t mach;
  const char *bytes;
  const char *att;
  const char *intel;
  int length;
};

const vector_case cases[] = {
    // The mandatory-prefix columns of 0f 10.
    {MACH_32, "0f 10 c1", "movups %xmm1,%xmm0", "movups xmm0,xmm1", 3},
    {MACH_32, "f3 0f 10 c1", "movss  %xmm1,%xmm0", "movss  xmm0,xmm1", 4},
    {MACH_32, "66 0f 10 c1", "movupd %xmm1,%xmm0", "movupd xmm0,xmm1", 4},
    {MACH_32, "f2 0f 10 c1", "movsd  %xmm1,%xmm0", "movsd  xmm0,xmm1", 4},
    {MACH_32, "0f 10 00", "movups (%eax),%xmm0", "movups xmm0,XMMWORD PTR [eax]", 3},
    {MACH_32, "f3 0f 10 00", "movss  (%eax),%xmm0", "movss  xmm0,DWORD PTR [eax]", 4},
    {MACH_32, "f2 0f 10 00", "movsd  (%eax),%xmm0", "movsd  xmm0,QWORD PTR [eax]", 4},
    // A column with no instruction.
    {MACH_32, "f3 0f 6c c1", "(bad)  ", "(bad)  ", 3},
    // The data prefix picks the XMM form of an MMX row.
    {MACH_32, "0f fe c1", "paddd  %mm1,%mm0", "paddd  mm0,mm1", 3},
    {MACH_32, "66 0f fe c1", "paddd  %xmm1,%xmm0", "paddd  xmm0,xmm1", 4},
    {MACH_64, "66 45 0f 38 00 c1", "pshufb %xmm9,%xmm8", "pshufb xmm8,xmm9", 6},
    // vzeroupper and vzeroall have no ModRM byte.
    {MACH_32, "c5 f8 77", "vzeroupper ", "vzeroupper ", 3},
    {MACH_32, "c5 fc 77", "vzeroall ", "vzeroall ", 3},
    {MACH_64, "c5 f8 77", "vzeroupper ", "vzeroupper ", 3},
    // Vector lengths and the size keywords of their memory operands.
    {MACH_32, "c5 fc 10 00", "vmovups (%eax),%ymm0", "vmovups ymm0,YMMWORD PTR [eax]", 4},
    {MACH_32, "62 f1 7c 48 10 00", "vmovups (%eax),%zmm0", "vmovups zmm0,ZMMWORD PTR [eax]", 6},
    {MACH_64, "c4 41 34 58 c2", "vaddps %ymm10,%ymm9,%ymm8", "vaddps ymm8,ymm9,ymm10", 5},
    // A VEX register above 7 exists only in 64-bit mode.
    {MACH_64, "c4 e1 38 58 c1", "vaddps %xmm1,%xmm8,%xmm0", "vaddps xmm0,xmm8,xmm1", 5},
    {MACH_32, "c4 e1 38 58 c1", "(bad)  ", "(bad)  ", 4},
    // Outside 64-bit mode c4 and c5 with a memory ModRM are les and lds.
    {MACH_32, "c5 38", "lds    (%eax),%edi", "lds    edi,FWORD PTR [eax]", 2},
    // An unused VEX register field must be all ones.
    {MACH_32, "c5 f0 10 c1", "(bad)  ", "(bad)  ", 3},
    {MACH_64, "62 f1 6c 48 10 c1", "(bad)  ", "(bad)  ", 5},
    // A VEX map other than 1 to 3.
    {MACH_64, "c4 e4 78 58 c1", "(bad)  ", "(bad)  ", 4},
    // SSE compare predicates 0-7; others keep the immediate.
    {MACH_32, "0f c2 c1 00", "cmpeqps %xmm1,%xmm0", "cmpeqps xmm0,xmm1", 4},
    {MACH_32, "0f c2 c1 01", "cmpltps %xmm1,%xmm0", "cmpltps xmm0,xmm1", 4},
    {MACH_32, "f2 0f c2 c1 03", "cmpunordsd %xmm1,%xmm0", "cmpunordsd xmm0,xmm1", 5},
    {MACH_32, "66 0f c2 c1 07", "cmpordpd %xmm1,%xmm0", "cmpordpd xmm0,xmm1", 5},
    {MACH_32, "0f c2 c1 09", "cmpps  $0x9,%xmm1,%xmm0", "cmpps  xmm0,xmm1,0x9", 4},
    {MACH_64, "0f c2 c1 08", "cmpps  $0x8,%xmm1,%xmm0", "cmpps  xmm0,xmm1,0x8", 4},
    // AVX compare predicates 0-31.
    {MACH_32, "c5 f0 c2 c2 09", "vcmpngeps %xmm2,%xmm1,%xmm0", "vcmpngeps xmm0,xmm1,xmm2", 5},
    {MACH_32, "c5 f3 c2 c2 10", "vcmpeq_ossd %xmm2,%xmm1,%xmm0", "vcmpeq_ossd xmm0,xmm1,xmm2", 5},
    {MACH_32, "c5 f5 c2 c2 1f", "vcmptrue_uspd %ymm2,%ymm1,%ymm0", "vcmptrue_uspd ymm0,ymm1,ymm2", 5},
    {MACH_32, "c5 f0 c2 c2 20", "vcmpps $0x20,%xmm2,%xmm1,%xmm0", "vcmpps xmm0,xmm1,xmm2,0x20", 5},
    // AVX-512 integer compares: 3 and 7 have no name.
    {MACH_64, "62 f3 75 48 1f c2 00", "vpcmpeqd %zmm2,%zmm1,%k0", "vpcmpeqd k0,zmm1,zmm2", 7},
    {MACH_64, "62 f3 f5 48 1e c2 05", "vpcmpnltuq %zmm2,%zmm1,%k0", "vpcmpnltuq k0,zmm1,zmm2", 7},
    {MACH_64, "62 f3 75 48 1f c2 07", "vpcmpd $0x7,%zmm2,%zmm1,%k0", "vpcmpd k0,zmm1,zmm2,0x7", 7},
    // Carry-less multiply.
    {MACH_32, "66 0f 3a 44 c1 00", "pclmullqlqdq %xmm1,%xmm0", "pclmullqlqdq xmm0,xmm1", 6},
    {MACH_32, "66 0f 3a 44 c1 01", "pclmulhqlqdq %xmm1,%xmm0", "pclmulhqlqdq xmm0,xmm1", 6},
    {MACH_32, "66 0f 3a 44 c1 10", "pclmullqhqdq %xmm1,%xmm0", "pclmullqhqdq xmm0,xmm1", 6},
    {MACH_32, "66 0f 3a 44 c1 11", "pclmulhqhqdq %xmm1,%xmm0", "pclmulhqhqdq xmm0,xmm1", 6},
    {MACH_32, "66 0f 3a 44 c1 02", "pclmulqdq $0x2,%xmm1,%xmm0", "pclmulqdq xmm0,xmm1,0x2", 6},
    // FMA4: VEX.W clear takes the third source from the immediate, set the
    // second.
    {MACH_64, "c4 e3 71 68 c2 30", "vfmaddps %xmm3,%xmm2,%xmm1,%xmm0", "vfmaddps xmm0,xmm1,xmm2,xmm3", 6},
    {MACH_64, "c4 e3 f1 68 c2 30", "vfmaddps %xmm2,%xmm3,%xmm1,%xmm0", "vfmaddps xmm0,xmm1,xmm3,xmm2", 6},
    {MACH_64, "c4 e3 f1 68 40 10 30", "vfmaddps 0x10(%rax),%xmm3,%xmm1,%xmm0",
     "vfmaddps xmm0,xmm1,xmm3,XMMWORD PTR [rax+0x10]", 7},
    {MACH_64, "c4 e3 71 68 44 98 10 30", "vfmaddps %xmm3,0x10(%rax,%rbx,4),%xmm1,%xmm0",
     "vfmaddps xmm0,xmm1,XMMWORD PTR [rax+rbx*4+0x10],xmm3", 8},
    {MACH_64, "c4 e3 f5 69 c2 c0", "vfmaddpd %ymm2,%ymm12,%ymm1,%ymm0", "vfmaddpd ymm0,ymm1,ymm12,ymm2", 6},
    {MACH_32, "c4 e3 f1 6a 05 00 10 00 00 20", "vfmaddss 0x1000,%xmm2,%xmm1,%xmm0",
     "vfmaddss xmm0,xmm1,xmm2,DWORD PTR ds:0x1000", 10},
    // A non-zero low nibble of the register immediate.
    {MACH_64, "c4 e3 71 68 c2 31", "vfmaddps (bad),%xmm3,%xmm2,%xmm1,%xmm0", "vfmaddps xmm0,xmm1,xmm2,xmm3,(bad)", 6},
    // Registers 8-15 in the immediate exist only in 64-bit mode.
    {MACH_32, "c4 e3 71 68 c2 80", "vfmaddps (bad),%xmm2,%xmm1,%xmm0", "vfmaddps xmm0,xmm1,xmm2,(bad)", 6},
    // The five-operand form takes its last operand from the low nibble.
    {MACH_64, "c4 e3 71 48 c2 32", "vpermil2ps $0x2,%xmm3,%xmm2,%xmm1,%xmm0", "vpermil2ps xmm0,xmm1,xmm2,xmm3,0x2", 6},
    {MACH_64, "c4 e3 f5 49 c2 31", "vpermil2pd $0x1,%ymm2,%ymm3,%ymm1,%ymm0", "vpermil2pd ymm0,ymm1,ymm3,ymm2,0x1", 6},
    // XOP.
    {MACH_32, "8f e8 70 a2 c2 30", "vpcmov %xmm3,%xmm2,%xmm1,%xmm0", "vpcmov xmm0,xmm1,xmm2,xmm3", 6},
    {MACH_32, "8f e8 f0 a2 c2 30", "vpcmov %xmm2,%xmm3,%xmm1,%xmm0", "vpcmov xmm0,xmm1,xmm3,xmm2", 6},
    {MACH_32, "8f e8 74 a2 c2 3f", "vpcmov (bad),%ymm3,%ymm2,%ymm1,%ymm0", "vpcmov ymm0,ymm1,ymm2,ymm3,(bad)", 6},
    {MACH_32, "8f e8 70 b6 c2 30", "vpmadcswd %xmm3,%xmm2,%xmm1,%xmm0", "vpmadcswd xmm0,xmm1,xmm2,xmm3", 6},
    // Map 8 outside XOP is pop.
    {MACH_32, "8f c0", "pop    %eax", "pop    eax", 2},
    // EVEX: masks, zeroing, high registers.
    {MACH_64, "62 f1 6c 48 58 cb", "vaddps %zmm3,%zmm2,%zmm1", "vaddps zmm1,zmm2,zmm3", 6},
    {MACH_32, "62 f1 6c 48 58 cb", "vaddps %zmm3,%zmm2,%zmm1", "vaddps zmm1,zmm2,zmm3", 6},
    {MACH_64, "62 f1 6c 49 58 cb", "vaddps %zmm3,%zmm2,%zmm1{%k1}", "vaddps zmm1{k1},zmm2,zmm3", 6},
    {MACH_64, "62 f1 6c cf 58 cb", "vaddps %zmm3,%zmm2,%zmm1{%k7}{z}", "vaddps zmm1{k7}{z},zmm2,zmm3", 6},
    {MACH_64, "62 81 6c 40 58 cb", "vaddps %zmm27,%zmm18,%zmm17", "vaddps zmm17,zmm18,zmm27", 6},
    // Outside 64-bit mode R', V' and B count as set.
    {MACH_64, "62 c1 6c 40 58 cb", "vaddps %zmm11,%zmm18,%zmm17", "vaddps zmm17,zmm18,zmm11", 6},
    {MACH_32, "62 c1 6c 40 58 cb", "vaddps %zmm3,%zmm2,%zmm1", "vaddps zmm1,zmm2,zmm3", 6},
    // Broadcast, and the displacement scaled by the memory operand's size.
    {MACH_64, "62 f1 6c 58 58 08", "vaddps (%rax){1to16},%zmm2,%zmm1", "vaddps zmm1,zmm2,DWORD PTR [rax]{1to16}", 6},
    {MACH_64, "62 f1 ed 58 58 08", "vaddpd (%rax){1to8},%zmm2,%zmm1", "vaddpd zmm1,zmm2,QWORD PTR [rax]{1to8}", 6},
    {MACH_64, "62 f1 6c 18 58 08", "vaddps (%rax){1to4},%xmm2,%xmm1", "vaddps xmm1,xmm2,DWORD PTR [rax]{1to4}", 6},
    {MACH_64, "62 f1 6c 48 58 48 01", "vaddps 0x40(%rax),%zmm2,%zmm1", "vaddps zmm1,zmm2,ZMMWORD PTR [rax+0x40]", 7},
    {MACH_64, "62 f1 6c 28 58 48 ff", "vaddps -0x20(%rax),%ymm2,%ymm1", "vaddps ymm1,ymm2,YMMWORD PTR [rax-0x20]", 7},
    {MACH_64, "62 f1 6c 58 58 48 01", "vaddps 0x4(%rax){1to16},%zmm2,%zmm1",
     "vaddps zmm1,zmm2,DWORD PTR [rax+0x4]{1to16}", 7},
    {MACH_64, "62 f1 6e 08 58 48 01", "vaddss 0x4(%rax),%xmm2,%xmm1", "vaddss xmm1,xmm2,DWORD PTR [rax+0x4]", 7},
    {MACH_64, "62 f1 6c 48 58 88 00 01 00 00", "vaddps 0x100(%rax),%zmm2,%zmm1",
     "vaddps zmm1,zmm2,ZMMWORD PTR [rax+0x100]", 10},
    // Rounding control and suppress-all-exceptions replace the length.
    {MACH_64, "62 f1 6c 18 58 cb", "vaddps {rn-sae},%zmm3,%zmm2,%zmm1", "vaddps zmm1,zmm2,zmm3,{rn-sae}", 6},
    {MACH_64, "62 f1 6c 38 58 cb", "vaddps {rd-sae},%zmm3,%zmm2,%zmm1", "vaddps zmm1,zmm2,zmm3,{rd-sae}", 6},
    {MACH_64, "62 f1 6c 58 58 cb", "vaddps {ru-sae},%zmm3,%zmm2,%zmm1", "vaddps zmm1,zmm2,zmm3,{ru-sae}", 6},
    {MACH_64, "62 f1 6c 78 58 cb", "vaddps {rz-sae},%zmm3,%zmm2,%zmm1", "vaddps zmm1,zmm2,zmm3,{rz-sae}", 6},
    {MACH_64, "62 f1 6c 18 5f cb", "vmaxps {sae},%zmm3,%zmm2,%zmm1", "vmaxps zmm1,zmm2,zmm3,{sae}", 6},
    // Invalid EVEX forms: length bits 3 with memory, broadcast of a scalar,
    // the fixed bit clear, a map other than 1 to 3.
    {MACH_64, "62 f1 6c 68 58 08", "(bad)  ", "(bad)  ", 5},
    {MACH_64, "62 f1 6e 18 58 08", "vaddss (bad),%xmm2,%xmm1", "vaddss xmm1,xmm2,(bad)", 5},
    {MACH_64, "62 f1 68 48 58 cb", "(bad)  ", "(bad)  ", 5},
    {MACH_64, "62 f4 6c 48 58 cb", "(bad)  ", "(bad)  ", 5},
    // Outside 64-bit mode 62 with a memory ModRM is bound.
    {MACH_32, "62 00", "bound  %eax,(%eax)", "bound  eax,QWORD PTR [eax]", 2},
    // Opmask registers.
    {MACH_64, "c5 f8 90 ca", "kmovw  %k2,%k1", "kmovw  k1,k2", 4},
    {MACH_64, "c5 ec 41 cb", "kandw  %k3,%k2,%k1", "kandw  k1,k2,k3", 4},
    // Bound registers in the prefix columns of 0f 1a and 0f 1b.
    {MACH_32, "f3 0f 1b 00", "bndmk  (%eax),%bnd0", "bndmk  bnd0,[eax]", 4},
    {MACH_64, "f3 0f 1b 44 98 10", "bndmk  0x10(%rax,%rbx,4),%bnd0", "bndmk  bnd0,[rax+rbx*4+0x10]", 6},
    {MACH_32, "f3 0f 1a c8", "bndcl  %eax,%bnd1", "bndcl  bnd1,eax", 4},
    {MACH_64, "f3 0f 1a c8", "bndcl  %rax,%bnd1", "bndcl  bnd1,rax", 4},
    {MACH_32, "f2 0f 1a 11", "bndcu  (%ecx),%bnd2", "bndcu  bnd2,[ecx]", 4},
    {MACH_32, "f2 0f 1b 00", "bndcn  (%eax),%bnd0", "bndcn  bnd0,[eax]", 4},
    {MACH_32, "66 0f 1a c1", "bndmov %bnd1,%bnd0", "bndmov bnd0,bnd1", 4},
    {MACH_32, "66 0f 1b 10", "bndmov %bnd2,(%eax)", "bndmov [eax],bnd2", 4},
    {MACH_32, "0f 1a 04 18", "bndldx (%eax,%ebx,1),%bnd0", "bndldx bnd0,[eax+ebx*1]", 4},
    {MACH_32, "0f 1b 48 08", "bndstx %bnd1,0x8(%eax)", "bndstx [eax+0x8],bnd1", 4},
    {MACH_32, "0f 1a c0", "nop    %eax", "nop    eax", 3},
    // Only four bound registers exist.
    {MACH_32, "66 0f 1a e1", "bndmov %bnd1,(bad)", "bndmov (bad),bnd1", 4},
    // EVEX V' must be clear where no VEX register is named; vector indexes
    // take it as their top bit, and outside 64-bit mode it is ignored.
    {MACH_64, "62 f1 7c 48 10 c1", "vmovups %zmm1,%zmm0", "vmovups zmm0,zmm1", 6},
    {MACH_64, "62 f1 7c 40 10 c1", "(bad)  ", "(bad)  ", 5},
    {MACH_32, "62 f1 7c 40 10 c1", "vmovups %zmm1,%zmm0", "vmovups zmm0,zmm1", 6},
    {MACH_64, "62 f2 7d 41 92 0c 88", "vgatherdps (%rax,%zmm17,4),%zmm1{%k1}",
     "vgatherdps zmm1{k1},DWORD PTR [rax+zmm17*4]", 7},
    // EVEX 0f 73: W1 gives the qword shifts with memory and broadcast forms,
    // W0 the byte shifts of whole lanes (which take memory too).
    {MACH_64, "62 f1 f5 48 73 10 03", "vpsrlq $0x3,(%rax),%zmm1", "vpsrlq zmm1,ZMMWORD PTR [rax],0x3", 7},
    {MACH_64, "62 f1 f5 58 73 30 03", "vpsllq $0x3,(%rax){1to8},%zmm1", "vpsllq zmm1,QWORD PTR [rax]{1to8},0x3", 7},
    {MACH_64, "62 f1 75 48 73 da 03", "vpsrldq $0x3,%zmm2,%zmm1", "vpsrldq zmm1,zmm2,0x3", 7},
    // The byte shifts ignore W.
    {MACH_64, "62 f1 f5 48 73 da 03", "vpsrldq $0x3,%zmm2,%zmm1", "vpsrldq zmm1,zmm2,0x3", 7},
    // Mask-register operations have no memory forms.
    {MACH_32, "c5 fc 41 00", "kandw  (bad),%k0,%k0", "kandw  k0,k0,(bad)", 3},
    // Compress and expand scale a compressed displacement by one element.
    {MACH_64, "62 f2 7d 48 88 48 02", "vexpandps 0x8(%rax),%zmm1", "vexpandps zmm1,ZMMWORD PTR [rax+0x8]", 7},
    {MACH_64, "62 f2 fd 48 8a 48 02", "vcompresspd %zmm1,0x10(%rax)", "vcompresspd ZMMWORD PTR [rax+0x10],zmm1", 7},
    {MACH_64, "62 f2 fd 48 63 48 02", "vpcompressw %zmm1,0x4(%rax)", "vpcompressw ZMMWORD PTR [rax+0x4],zmm1", 7},
    // Lightweight profiling: the control block register, and the inserted
    // record with its 32-bit immediate.
    {MACH_64, "8f e9 f8 12 c1", "llwpcb %rcx", "llwpcb rcx", 5},
    {MACH_64, "8f ea 70 12 00 78 56 34 12", "lwpins $0x12345678,(%rax),%ecx",
     "lwpins ecx,DWORD PTR [rax],0x12345678", 9},
    // The 0f 7a escape has no instructions.
    {MACH_32, "0f 7a 10 c1", "(bad)  ", "(bad)  ", 3},
    // 3DNow! names the instruction by its last byte.
    {MACH_32, "0f 0f c1 b4", "pfmul  %mm1,%mm0", "pfmul  mm0,mm1", 4},
    {MACH_32, "0f 0f c1 01", "(bad)  ", "(bad)  ", 4},
};

TEST(X86VectorCases, BothSyntaxes) {
  for (const vector_case &c : cases) {
    std::vector<uint8_t> bytes = hex_bytes(c.bytes);
    decoded att = decode(bytes, c.mach);
    EXPECT_EQ(att.text, c.att) << c.bytes;
    EXPECT_EQ(att.length, c.length) << c.bytes << " att";
    decoded intel = decode(bytes, c.mach | MACH_INTEL);
    EXPECT_EQ(intel.text, c.intel) << c.bytes;
    EXPECT_EQ(intel.length, c.length) << c.bytes << " intel";
  }
}

}  // namespace

namespace {

// -M suffix marks the store form of a register-to-register scalar move.
TEST(X86VectorCases, StoreFormSuffix) {
  EXPECT_EQ(decode(hex_bytes("f3 0f 11 c1"), MACH_32).text, "movss  %xmm0,%xmm1");
  EXPECT_EQ(decode(hex_bytes("f3 0f 11 c1"), MACH_32, "suffix").text, "movss.s %xmm0,%xmm1");
  EXPECT_EQ(decode(hex_bytes("f3 0f 10 c8"), MACH_32, "suffix").text, "movss  %xmm0,%xmm1");
  EXPECT_EQ(decode(hex_bytes("c5 f3 11 c1"), MACH_64, "suffix").text, "vmovsd.s %xmm0,%xmm1,%xmm1");
  // A memory operand needs no mark.
  EXPECT_EQ(decode(hex_bytes("f2 0f 11 00"), MACH_32, "suffix").text, "movsd  %xmm0,(%eax)");
}

}  // namespace

namespace {

// Rows that real code uses and that once decoded as "(bad)" with a short
// length: each must take its whole encoding, so that a ret after it still
// decodes as ret.
const vector_case boundary_cases[] = {
    // rorx: VEX.LZ.F2.0F3A F0 /r ib, the operand size by VEX.W in 64-bit mode.
    {MACH_32, "c4 e3 7b f0 c8 07", "rorxl  $0x7,%eax,%ecx", "rorx   ecx,eax,0x7", 6},
    {MACH_32, "c4 e3 7b f0 08 07", "rorxl  $0x7,(%eax),%ecx", "rorx   ecx,DWORD PTR [eax],0x7", 6},
    {MACH_64, "c4 e3 fb f0 c8 07", "rorxq  $0x7,%rax,%rcx", "rorx   rcx,rax,0x7", 6},
    {MACH_64, "c4 43 7b f0 c8 19", "rorxl  $0x19,%r8d,%r9d", "rorx   r9d,r8d,0x19", 6},
    // Outside 64-bit mode W does not widen the operands.
    {MACH_32, "c4 e3 fb f0 c8 07", "rorxl  $0x7,%eax,%ecx", "rorx   ecx,eax,0x7", 6},
    // The mask shifts: VEX.L0.66.0F3A 30-33 /r ib, the width by W.
    {MACH_32, "c4 e3 79 30 ca 03", "kshiftrb $0x3,%k2,%k1", "kshiftrb k1,k2,0x3", 6},
    {MACH_32, "c4 e3 f9 30 ca 03", "kshiftrw $0x3,%k2,%k1", "kshiftrw k1,k2,0x3", 6},
    {MACH_64, "c4 e3 79 31 ca 20", "kshiftrd $0x20,%k2,%k1", "kshiftrd k1,k2,0x20", 6},
    {MACH_64, "c4 e3 f9 31 ca 3f", "kshiftrq $0x3f,%k2,%k1", "kshiftrq k1,k2,0x3f", 6},
    {MACH_32, "c4 e3 79 32 ca 01", "kshiftlb $0x1,%k2,%k1", "kshiftlb k1,k2,0x1", 6},
    {MACH_32, "c4 e3 f9 32 ca 01", "kshiftlw $0x1,%k2,%k1", "kshiftlw k1,k2,0x1", 6},
    {MACH_64, "c4 e3 79 33 ca 01", "kshiftld $0x1,%k2,%k1", "kshiftld k1,k2,0x1", 6},
    {MACH_64, "c4 e3 f9 33 ca 01", "kshiftlq $0x1,%k2,%k1", "kshiftlq k1,k2,0x1", 6},
    // The mask unpacks: VEX.L1 0F 4B /r, 66 W0 bytes, W0 words, W1 dwords.
    {MACH_32, "c5 ed 4b d9", "kunpckbw %k1,%k2,%k3", "kunpckbw k3,k2,k1", 4},
    {MACH_32, "c5 ec 4b d9", "kunpckwd %k1,%k2,%k3", "kunpckwd k3,k2,k1", 4},
    {MACH_64, "c4 e1 ec 4b d9", "kunpckdq %k1,%k2,%k3", "kunpckdq k3,k2,k1", 5},
    // Direct stores, shadow-stack writes and enqueues take memory only; the
    // enqueue and 64-byte store registers follow the address size.
    {MACH_32, "0f 38 f9 01", "movdiri %eax,(%ecx)", "movdiri DWORD PTR [ecx],eax", 4},
    {MACH_64, "48 0f 38 f9 01", "movdiri %rax,(%rcx)", "movdiri QWORD PTR [rcx],rax", 5},
    {MACH_32, "0f 38 f6 01", "wrssd  %eax,(%ecx)", "wrssd  DWORD PTR [ecx],eax", 4},
    {MACH_64, "48 0f 38 f6 01", "wrssq  %rax,(%rcx)", "wrssq  QWORD PTR [rcx],rax", 5},
    {MACH_32, "66 0f 38 f8 01", "movdir64b (%ecx),%eax", "movdir64b eax,[ecx]", 5},
    {MACH_32, "67 66 0f 38 f8 07", "movdir64b (%bx),%ax", "movdir64b ax,[bx]", 6},
    {MACH_64, "66 0f 38 f8 01", "movdir64b (%rcx),%rax", "movdir64b rax,[rcx]", 5},
    {MACH_64, "67 66 0f 38 f8 01", "movdir64b (%ecx),%eax", "movdir64b eax,[ecx]", 6},
    {MACH_32, "f2 0f 38 f8 01", "enqcmd (%ecx),%eax", "enqcmd eax,[ecx]", 5},
    {MACH_32, "f3 0f 38 f8 01", "enqcmds (%ecx),%eax", "enqcmds eax,[ecx]", 5},
    {MACH_64, "f2 0f 38 f8 01", "enqcmd (%rcx),%rax", "enqcmd rax,[rcx]", 5},
};

TEST(X86VectorCases, AddedRowsKeepTheBoundary) {
  for (const vector_case &c : boundary_cases) {
    std::vector<uint8_t> bytes = hex_bytes(std::string(c.bytes) + " c3");
    for (uint64_t syntax : {uint64_t{0}, uint64_t{MACH_INTEL}}) {
      std::vector<std::string> lines = decode_all(bytes, c.mach | syntax, nullptr, 0);
      ASSERT_EQ(lines.size(), 2u) << c.bytes;
      EXPECT_EQ(lines[0], syntax ? c.intel : c.att) << c.bytes;
      EXPECT_EQ(lines[1], c.mach == MACH_64 && !syntax ? "retq   " : "ret    ") << c.bytes;
      EXPECT_EQ(decode(bytes, c.mach | syntax).length, c.length) << c.bytes;
    }
  }
}

// The forms those encodings do not have stay invalid.
TEST(X86VectorCases, AddedRowsRefuseOtherForms) {
  const char *const invalid[] = {
      "c4 e3 7f f0 c8 07",  // rorx with L1
      "c4 e3 7a f0 c8 07",  // rorx under f3
      "c4 e3 7d 30 ca 03",  // a mask shift with L1
      "c4 e3 78 30 ca 03",  // a mask shift without 66
      "c5 e9 4b d9",        // an unpack with L0
      "c4 e1 ed 4b d9",     // 66 with W1
      "0f 38 f9 c1",        // register forms of the memory-only rows
      "0f 38 f6 c1",
      "66 0f 38 f8 c1",
      "f2 0f 38 f8 c1",
  };
  for (const char *text : invalid) {
    for (uint64_t mach : {uint64_t{MACH_32}, uint64_t{MACH_64}}) {
      std::string line = decode(hex_bytes(text), mach).text;
      EXPECT_NE(line.find("(bad)"), std::string::npos) << text << ": " << line;
    }
  }
}

}  // namespace
