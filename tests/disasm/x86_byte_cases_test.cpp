// Byte sequences with the exact line and length they decode to, in AT&T and
// Intel syntax: prefixes, fwait, failed reads, the length limit, addressing
// forms and the -M options.
#include <gtest/gtest.h>

#include <string>

#include "disasm_test_helpers.h"

namespace {

using namespace disasm_test;

// One row serves up to two decodes, one for each syntax whose text is not null. Both start from
// the same bytes at address 0, so a relative branch shows its target counted from there: "e3 00"
// is two bytes long with offset 0 and prints 0x2.
struct byte_case {
  // Rows give the mode without the Intel bit, because the test adds it for the second decode. The
  // row that sets MACH_INTEL itself does so to show that the "att" option overrides the bit, and
  // it has no Intel text. A new row with the bit set and no such option would get Intel text in
  // its AT&T check.
  uint64_t mach;
  // Hex text for hex_bytes, with blanks only for reading. Bytes may go on past the instruction
  // under test, as in "9b 90", where only the first is consumed. They may also stop too early: "b8
  // 01" lacks three bytes of its immediate, so the opcode is printed as .byte 0xb8 with length 1.
  const char *bytes;
  // A comma-separated list read from left to right, or null for none. In "intel-mnemonic,att" the
  // first entry brings in Intel names and syntax, and the second takes back only the syntax.
  // Unknown and empty entries are passed over, as "bogus,,att-mnemonic" shows. Mode names win over
  // the machine number: "48 90" is one instruction under "x86-64" but stops after "dec %eax" under
  // "i386".
  const char *options;
  const char *att;    // null: not checked in this syntax
  // Intel text reverses the operands and mostly states a memory size before the operand instead of
  // as a suffix: "81 00 01 00 00 00" is addl $0x1,(%eax) in one syntax and add DWORD PTR [eax],0x1
  // in the other. Null leaves this syntax unchecked.
  const char *intel;
  // The value the printer returns, shared by both syntaxes. Where they differ in length, the bytes
  // need two rows with one text null in each: "2e 74 00" is three bytes as je,pn in AT&T, but in
  // Intel syntax the unused prefix is printed alone and counts as one. It is -1 when not even a
  // prefix or an opcode could be shown.
  int length;
};

// Texts are compared exactly, trailing blanks included. A mnemonic is padded to six columns and
// followed by one blank, so nop carries four blanks and pause two; a longer one gets a single
// blank, and a prefix printed alone gets none. As a worked row, take "8b 44 24 08": 44 calls for a
// SIB byte and an 8-bit displacement, 24 means base esp without an index, and 08 is the
// displacement, giving 0x8(%esp) in four bytes. Displacements are signed, so f8 in "8b 45 f8" is
// -0x8.
const byte_case cases[] = {
    // Mandatory-prefix columns of 0x90.
    {MACH_32, "66 90", nullptr, "xchg   %ax,%ax", "xchg   ax,ax", 2},
    {MACH_32, "f3 90", nullptr, "pause  ", "pause  ", 2},
    {MACH_32, "f2 90", nullptr, "(bad)  ", "(bad)  ", 2},
    {MACH_32, "90", nullptr, "nop    ", "nop    ", 1},
    // REX prefixes.
    {MACH_64, "48 90", nullptr, "rex.W nop ", "rex.W nop ", 2},
    {MACH_64, "40 40 01 c0", nullptr, "rex", "rex", 1},
    {MACH_64, "41 90", nullptr, "xchg   %eax,%r8d", "xchg   r8d,eax", 2},
    {MACH_64, "40 01 c0", nullptr, "rex add %eax,%eax", "rex add eax,eax", 3},
    {MACH_64, "40 88 c6", nullptr, "mov    %al,%sil", "mov    sil,al", 3},
    {MACH_64, "4d 01 c8", nullptr, "add    %r9,%r8", "add    r8,r9", 3},
    // A REX bit nothing consulted keeps the prefix visible.
    {MACH_64, "4f 01 c8", nullptr, "rex.WRXB add %r9,%r8", "rex.WRXB add r8,r9", 3},
    // Fourteen prefixes end the instruction; the fifteenth starts the next.
    {MACH_32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", nullptr,
     "data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16",
     "data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16", 14},
    // fwait.
    {MACH_32, "9b 90", nullptr, "fwait", "fwait", 1},
    {MACH_32, "9b 66 90", nullptr, "fwait", "fwait", 1},
    {MACH_32, "d9 3c 24", nullptr, "fnstcw (%esp)", "fnstcw WORD PTR [esp]", 3},
    {MACH_32, "9b d9 3c 24", nullptr, "fstcw  (%esp)", "fstcw  WORD PTR [esp]", 4},
    {MACH_32, "9b df e0", nullptr, "fstsw  %ax", "fstsw  ax", 3},
    {MACH_32, "66 9b 90", nullptr, "data16", "data16", 1},
    // Reads that fail.
    {MACH_32, "0f 0b", nullptr, "ud2    ", "ud2    ", 2},
    {MACH_32, "0f", nullptr, "", "", -1},
    {MACH_32, "b8 01", nullptr, ".byte 0xb8", ".byte 0xb8", 1},
    {MACH_32, "66", nullptr, "data16", "data16", 1},
    {MACH_32, "8b 04", nullptr, ".byte 0x8b", ".byte 0x8b", 1},
    {MACH_32, "", nullptr, "Address 0x0000000000000000 is out of bounds.\n",
     "Address 0x0000000000000000 is out of bounds.\n", -1},
    // More than fifteen bytes.
    {MACH_32, "26 26 26 26 26 c7 84 24 00 00 00 00 01 00 00 00", nullptr, "es es es es (bad)", "es es es es (bad)",
     15},
    // Nothing past twenty bytes is read: the first byte stands alone.
    {MACH_32, "26 26 26 26 26 26 26 26 26 26 26 26 26 c7 84 24 00 00 00 00 01 00 00 00", nullptr, "es", "es", 1},
    // Addressing.
    {MACH_32, "8b 44 24 08", nullptr, "mov    0x8(%esp),%eax", "mov    eax,DWORD PTR [esp+0x8]", 4},
    {MACH_32, "8b 04 25 00 10 00 00", nullptr, "mov    0x1000(,%eiz,1),%eax", "mov    eax,DWORD PTR [eiz*1+0x1000]",
     7},
    {MACH_32, "8b 05 00 10 00 00", nullptr, "mov    0x1000,%eax", "mov    eax,DWORD PTR ds:0x1000", 6},
    {MACH_32, "8b 45 f8", nullptr, "mov    -0x8(%ebp),%eax", "mov    eax,DWORD PTR [ebp-0x8]", 3},
    {MACH_32, "8b 84 8b 00 00 00 80", nullptr, "mov    -0x80000000(%ebx,%ecx,4),%eax",
     "mov    eax,DWORD PTR [ebx+ecx*4-0x80000000]", 7},
    {MACH_32, "8b 04 60", nullptr, "mov    (%eax,%eiz,2),%eax", "mov    eax,DWORD PTR [eax+eiz*2]", 3},
    {MACH_32, "64 8b 00", nullptr, "mov    %fs:(%eax),%eax", "mov    eax,DWORD PTR fs:[eax]", 3},
    {MACH_32, "67 8b 00", nullptr, "mov    (%bx,%si),%eax", "mov    eax,DWORD PTR [bx+si]", 3},
    {MACH_64, "8b 04 25 00 10 00 00", nullptr, "mov    0x1000,%eax", "mov    eax,DWORD PTR ds:0x1000", 7},
    {MACH_64, "8b 04 65 00 10 00 00", nullptr, "mov    0x1000(,%riz,2),%eax", "mov    eax,DWORD PTR [riz*2+0x1000]",
     7},
    {MACH_64, "42 8b 04 a8", nullptr, "mov    (%rax,%r13,4),%eax", "mov    eax,DWORD PTR [rax+r13*4]", 4},
    {MACH_64, "41 8b 45 00", nullptr, "mov    0x0(%r13),%eax", "mov    eax,DWORD PTR [r13]", 4},
    {MACH_64, "67 8b 00", nullptr, "mov    (%eax),%eax", "mov    eax,DWORD PTR [eax]", 3},
    {MACH_16, "8b 46 fe", nullptr, "mov    -0x2(%bp),%ax", "mov    ax,WORD PTR [bp-0x2]", 3},
    {MACH_16, "8b 06 34 12", nullptr, "mov    0x1234,%ax", "mov    ax,WORD PTR ds:0x1234", 4},
    {MACH_16, "66 8b 00", nullptr, "mov    (%bx,%si),%eax", "mov    eax,DWORD PTR [bx+si]", 3},
    // Prefix markers and hints.
    {MACH_32, "f0 01 00", nullptr, "lock add %eax,(%eax)", "lock add DWORD PTR [eax],eax", 3},
    {MACH_32, "f2 f0 01 00", nullptr, "xacquire lock add %eax,(%eax)", "xacquire lock add DWORD PTR [eax],eax", 4},
    {MACH_32, "f3 87 00", nullptr, "xrelease xchg %eax,(%eax)", "xrelease xchg DWORD PTR [eax],eax", 3},
    {MACH_32, "f3 89 00", nullptr, "xrelease mov %eax,(%eax)", "xrelease mov DWORD PTR [eax],eax", 3},
    {MACH_32, "f3 a5", nullptr, "rep movsl %ds:(%esi),%es:(%edi)",
     "rep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]", 2},
    {MACH_32, "f3 a6", nullptr, "repz cmpsb %es:(%edi),%ds:(%esi)",
     "repz cmps BYTE PTR ds:[esi],BYTE PTR es:[edi]", 2},
    {MACH_32, "f2 e8 00 00 00 00", nullptr, "bnd call 0x6", "bnd call 0x6", 6},
    {MACH_64, "67 e8 00 00 00 00", nullptr, "addr32 callq 0x6", "addr32 call 0x6", 6},
    {MACH_32, "2e 74 00", nullptr, "je,pn  0x3", nullptr, 3},
    // Intel shows no hint, so the segment prefix is left over.
    {MACH_32, "2e 74 00", nullptr, nullptr, "cs", 1},
    {MACH_32, "3e 74 00", nullptr, "je,pt  0x3", nullptr, 3},
    {MACH_32, "67 e3 00", nullptr, "jcxz   0x3", "jcxz   0x3", 3},
    {MACH_32, "67 e2 00", nullptr, "loopw  0x3", "addr16 loop 0x3", 3},
    {MACH_64, "e3 00", nullptr, "jrcxz  0x2", "jrcxz  0x2", 2},
    // Operand size and suffixes.
    {MACH_32, "66 50", nullptr, "push   %ax", "push   ax", 2},
    {MACH_32, "66 c3", nullptr, "retw   ", "retw   ", 2},
    {MACH_32, "66 f4", nullptr, "data16", "data16", 1},
    {MACH_64, "6a ff", nullptr, "pushq  $0xffffffffffffffff", "push   0xffffffffffffffff", 2},
    {MACH_64, "50", nullptr, "push   %rax", "push   rax", 1},
    {MACH_64, "48 b8 88 77 66 55 44 33 22 11", nullptr, "movabs $0x1122334455667788,%rax",
     "movabs rax,0x1122334455667788", 10},
    {MACH_64, "a1 88 77 66 55 44 33 22 11", nullptr, "movabs 0x1122334455667788,%eax",
     "movabs eax,ds:0x1122334455667788", 9},
    {MACH_32, "a1 00 10 00 00", nullptr, "mov    0x1000,%eax", "mov    eax,ds:0x1000", 5},
    {MACH_32, "98", nullptr, "cwtl   ", "cwde   ", 1},
    {MACH_32, "99", nullptr, "cltd   ", "cdq    ", 1},
    {MACH_16, "98", nullptr, "cbtw   ", "cbw    ", 1},
    {MACH_16, "99", nullptr, "cwtd   ", "cwd    ", 1},
    {MACH_64, "48 98", nullptr, "cltq   ", "cdqe   ", 2},
    {MACH_64, "48 99", nullptr, "cqto   ", "cqo    ", 2},
    {MACH_32, "ea 78 56 34 12 34 12", nullptr, "ljmp   $0x1234,$0x12345678", "jmp    0x1234:0x12345678", 7},
    {MACH_32, "c8 10 00 01", nullptr, "enter  $0x10,$0x1", "enter  0x10,0x1", 4},
    {MACH_32, "c4 00", nullptr, "les    (%eax),%eax", "les    eax,FWORD PTR [eax]", 2},
    {MACH_32, "8d c0", nullptr, "(bad)  ", "(bad)  ", 1},
    {MACH_32, "81 00 01 00 00 00", nullptr, "addl   $0x1,(%eax)", "add    DWORD PTR [eax],0x1", 6},
    {MACH_32, "83 c0 ff", nullptr, "add    $0xffffffff,%eax", "add    eax,0xffffffff", 3},
    {MACH_32, "d1 e0", nullptr, "shl    %eax", "shl    eax,1", 2},
    {MACH_32, "ff d0", nullptr, "call   *%eax", "call   eax", 2},
    {MACH_64, "ff 10", nullptr, "callq  *(%rax)", "call   QWORD PTR [rax]", 2},
    {MACH_32, "0f 20 c0", nullptr, "mov    %cr0,%eax", "mov    eax,cr0", 3},
    {MACH_32, "f0 0f 20 c0", nullptr, "mov    %cr8,%eax", "mov    eax,cr8", 4},
    {MACH_32, "0f 23 f8", nullptr, "mov    %eax,%db7", "mov    db7,eax", 3},
    {MACH_32, "0f 01 c8", nullptr, "monitor %eax,%ecx,%edx", "monitor ", 3},
    {MACH_32, "0f 01 00", nullptr, "sgdtl  (%eax)", "sgdtd  [eax]", 3},
    {MACH_32, "0f b6 c0", nullptr, "movzbl %al,%eax", "movzx  eax,al", 3},
    {MACH_64, "48 63 c1", nullptr, "movslq %ecx,%rax", "movsxd rax,ecx", 3},
    // x87.
    {MACH_32, "dc e1", nullptr, "fsub   %st,%st(1)", "fsub   st(1),st", 2},
    {MACH_32, "dc e9", nullptr, "fsubr  %st,%st(1)", "fsubr  st(1),st", 2},
    {MACH_32, "dc e1", "intel-mnemonic", nullptr, "fsubr  st(1),st", 2},
    {MACH_32, "dc e9", "intel-mnemonic", nullptr, "fsub   st(1),st", 2},
    {MACH_32, "dc e1", "intel-mnemonic,att", "fsubr  %st,%st(1)", nullptr, 2},
    {MACH_32, "de e9", "intel-mnemonic,att", "fsubp  %st,%st(1)", nullptr, 2},
    {MACH_32, "d8 c1", nullptr, "fadd   %st(1),%st", "fadd   st,st(1)", 2},
    {MACH_32, "df e0", nullptr, "fnstsw %ax", "fnstsw ax", 2},
    {MACH_32, "d9 e8", nullptr, "fld1   ", "fld1   ", 2},
    {MACH_32, "dd 04 24", nullptr, "fldl   (%esp)", "fld    QWORD PTR [esp]", 3},
    {MACH_32, "db 2c 24", nullptr, "fldt   (%esp)", "fld    TBYTE PTR [esp]", 3},
    {MACH_32, "df 2c 24", nullptr, "fildll (%esp)", "fild   QWORD PTR [esp]", 3},
    {MACH_32, "d9 d8", nullptr, "fnop   ", "fnop   ", 2},
    // Opcodes that take a ModRM under EVEX and XOP, unlike VEX's 0x77.
    {MACH_64, "62 f2 7d 48 77 d3", nullptr, "vpermi2ps %zmm3,%zmm0,%zmm2", "vpermi2ps zmm2,zmm0,zmm3", 6},
    {MACH_32, "62 f2 7d 48 77 d3", nullptr, "vpermi2ps %zmm3,%zmm0,%zmm2", "vpermi2ps zmm2,zmm0,zmm3", 6},
    {MACH_32, "8f e9 78 82 c1", nullptr, "vfrczss %xmm1,%xmm0", "vfrczss xmm0,xmm1", 5},
    {MACH_64, "c5 f8 77", nullptr, "vzeroupper ", "vzeroupper ", 3},
    // The VEX dot products and the EVEX mask-pair intersections.
    {MACH_32, "c4 e2 71 50 c2", nullptr, "vpdpbusd %xmm2,%xmm1,%xmm0", "vpdpbusd xmm0,xmm1,xmm2", 5},
    {MACH_64, "c4 e2 75 51 c2", nullptr, "vpdpbusds %ymm2,%ymm1,%ymm0", "vpdpbusds ymm0,ymm1,ymm2", 5},
    {MACH_32, "c4 e2 71 52 c2", nullptr, "vpdpwssd %xmm2,%xmm1,%xmm0", "vpdpwssd xmm0,xmm1,xmm2", 5},
    {MACH_32, "c4 e2 71 53 c2", nullptr, "vpdpwssds %xmm2,%xmm1,%xmm0", "vpdpwssds xmm0,xmm1,xmm2", 5},
    {MACH_32, "62 f2 77 48 68 c2", nullptr, "vp2intersectd %zmm2,%zmm1,%k0", "vp2intersectd k0,zmm1,zmm2", 6},
    {MACH_64, "62 f2 f7 48 68 c2", nullptr, "vp2intersectq %zmm2,%zmm1,%k0", "vp2intersectq k0,zmm1,zmm2", 6},
    // The four-iteration forms take memory only; their rows keep the FMA forms.
    {MACH_32, "62 f2 6f 48 9a 08", nullptr, "v4fmaddps (%eax),%zmm2,%zmm1", "v4fmaddps zmm1,zmm2,XMMWORD PTR [eax]", 6},
    {MACH_32, "62 f2 6f 08 ab 08", nullptr, "v4fnmaddss (%eax),%xmm2,%xmm1", "v4fnmaddss xmm1,xmm2,XMMWORD PTR [eax]", 6},
    {MACH_64, "62 f2 6f 48 53 08", nullptr, "vp4dpwssds (%rax),%zmm2,%zmm1", "vp4dpwssds zmm1,zmm2,XMMWORD PTR [rax]", 6},
    {MACH_32, "62 f2 6d 48 9a c1", nullptr, "vfmsub132ps %zmm1,%zmm2,%zmm0", "vfmsub132ps zmm0,zmm2,zmm1", 6},
    {MACH_32, "c4 e2 6b 9a c1", nullptr, "(bad)  ", "(bad)  ", 4},
    // EVEX shifts by an immediate take memory; VEX ones do not.
    {MACH_32, "62 f1 75 48 71 10 05", nullptr, "vpsrlw $0x5,(%eax),%zmm1", "vpsrlw zmm1,ZMMWORD PTR [eax],0x5", 7},
    {MACH_32, "62 f1 75 48 71 d0 05", nullptr, "vpsrlw $0x5,%zmm0,%zmm1", "vpsrlw zmm1,zmm0,0x5", 7},
    {MACH_64, "62 f1 75 48 73 18 05", nullptr, "vpsrldq $0x5,(%rax),%zmm1", "vpsrldq zmm1,ZMMWORD PTR [rax],0x5", 7},
    {MACH_32, "62 f1 f5 48 73 38 05", nullptr, "vpslldq $0x5,(%eax),%zmm1", "vpslldq zmm1,ZMMWORD PTR [eax],0x5", 7},
    {MACH_32, "c5 f1 71 10 05", nullptr, "(bad)  ", "(bad)  ", 3},
    // Protection keys, serialize and the branch-target markers.
    {MACH_32, "0f 01 ee", nullptr, "rdpkru ", "rdpkru ", 3},
    {MACH_64, "0f 01 ef", nullptr, "wrpkru ", "wrpkru ", 3},
    {MACH_32, "0f 01 e8", nullptr, "serialize ", "serialize ", 3},
    {MACH_32, "f3 0f 1e fb", nullptr, "endbr32 ", "endbr32 ", 4},
    {MACH_64, "f3 0f 1e fa", nullptr, "endbr64 ", "endbr64 ", 4},
    {MACH_32, "0f 1e fb", nullptr, "nop    %ebx", "nop    ebx", 3},
    {MACH_32, "f3 0f 1e 3b", nullptr, "nopl   (%ebx)", "nop    DWORD PTR [ebx]", 4},
    // The -M options.
    {MACH_32, "c3", "suffix", "retl   ", "ret    ", 1},
    {MACH_32, "89 c0", "suffix", "movl   %eax,%eax", "mov    eax,eax", 2},
    {MACH_32, "8b 46 fe", "i8086", "mov    -0x2(%bp),%ax", "mov    ax,WORD PTR [bp-0x2]", 3},
    {MACH_32, "48 90", "x86-64", "rex.W nop ", "rex.W nop ", 2},
    {MACH_64, "48 90", "i386", "dec    %eax", "dec    eax", 1},
    {MACH_32, "8b 00", "addr16", "mov    (%bx,%si),%eax", "mov    eax,DWORD PTR [bx+si]", 2},
    {MACH_32, "8b 00", "data16", "mov    (%eax),%ax", "mov    ax,WORD PTR [eax]", 2},
    {MACH_64, "8b 00", "addr32", "mov    (%eax),%eax", "mov    eax,DWORD PTR [eax]", 2},
    {MACH_32, "8b 00", "intel", "mov    eax,DWORD PTR [eax]", "mov    eax,DWORD PTR [eax]", 2},
    {MACH_32 | MACH_INTEL, "8b 00", "att", "mov    (%eax),%eax", nullptr, 2},
    {MACH_32, "8b 00", "bogus,,att-mnemonic", "mov    (%eax),%eax", "mov    (%eax),%eax", 2},
};

// Each decode builds its own record, and decode puts the mnemonic setting back afterwards, so rows
// do not depend on their order and can be added anywhere in the table.
TEST(X86ByteCases, BothSyntaxes) {
  for (const byte_case &c : cases) {
    std::vector<uint8_t> bytes = hex_bytes(c.bytes);
    if (c.att != nullptr) {
      // The machine number goes in unchanged here; AT&T is what the printer falls back to when
      // neither the Intel bit nor an option asks for the other syntax.
      decoded d = decode(bytes, c.mach, c.options);
      // The message names the bytes, the syntax and the options, because the same bytes occur in
      // several rows: "8b 00" is listed with six different option strings.
      EXPECT_EQ(d.text, c.att) << c.bytes << " att " << (c.options ? c.options : "");
      EXPECT_EQ(d.length, c.length) << c.bytes << " att";
    }
    if (c.intel != nullptr) {
      // 16-bit code is the machine number 2 exactly, so Intel syntax comes
      // from the option there.
      std::string options = c.options ? c.options : "";
      // Setting the bit selects Intel syntax without touching the options, so 4 becomes 5 and 8
      // becomes 9, and the row's own option string is tested just as written.
      uint64_t mach = c.mach | MACH_INTEL;
      if (c.mach == MACH_16) {
        mach = c.mach;
        // "intel" goes in front so that an option from the row, being read later, could still
        // override it. The 16-bit rows in the table have no options, so for them the string is
        // simply "intel".
        options = options.empty() ? "intel" : "intel," + options;
      }
      // An empty string is turned back into null, so a row without options takes the same path as
      // in the AT&T decode. The string has to live until decode returns, because the record holds
      // only the pointer.
      decoded d = decode(bytes, mach, options.empty() ? nullptr : options.c_str());
      EXPECT_EQ(d.text, c.intel) << c.bytes << " intel " << (c.options ? c.options : "");
      EXPECT_EQ(d.length, c.length) << c.bytes << " intel";
    }
  }
}

// The displacement counts from the end of the instruction, so the target is 0x1000 + 7 + 0x10 =
// 0x1017. That address can be printed only once the whole length is known, which is why it follows
// the operands. In 32-bit code the same ModRM byte, 05, means a plain absolute address, as a row
// of the table shows.
TEST(X86ByteCases, RipRelativeComment) {
  std::vector<uint8_t> bytes = hex_bytes("48 8b 05 10 00 00 00");
  decoded att = decode(bytes, MACH_64, nullptr, 0x1000);
  EXPECT_EQ(att.text, "mov    0x10(%rip),%rax        # 0x1017");
  EXPECT_EQ(att.length, 7);
  decoded intel = decode(bytes, MACH_64 | MACH_INTEL, nullptr, 0x1000);
  // The syntax changes the operand but not the note behind it, whose blanks and "#" are the same
  // in both.
  EXPECT_EQ(intel.text, "mov    rax,QWORD PTR [rip+0x10]        # 0x1017");
  // The default address printer shows sixteen digits.
  decoded full = decode(bytes, MACH_64, nullptr, 0x1000, true);
  // The last argument keeps dis_print_address_hex in the record. Only the note changes, since the
  // 0x10 in the operand is a displacement and does not go through the address hook.
  EXPECT_EQ(full.text, "mov    0x10(%rip),%rax        # 0x0000000000001017");
}

// A target is the address of the next instruction plus the signed offset, cut to the width of the
// mode. For "eb fe" that is 0x401000 + 2 - 2, the instruction itself. The je at 0xfffffff0 is six
// bytes long, and 0xfffffff0 + 6 + 0x100 passes 4 GiB and wraps to 0xf6. In 64-bit mode the offset
// is sign-extended, so 0x80000000 counts as negative and 0x1005 becomes 0xffffffff80001005.
TEST(X86ByteCases, BranchTargets) {
  const struct {
    uint64_t mach;
    const char *bytes;
    // Where the first byte is taken to lie. The wrapping rows depend on it, since they sit close
    // enough to a limit for the sum to cross it.
    uint64_t address;
    // In the 16-bit rows only the low 16 bits of the sum are kept and the upper part comes from
    // the next instruction. At 0x2f000 that is 0x2f003: 0xf003 + 0xf000 = 0x1e003, cut to 0xe003,
    // so the target is 0x2e003. At 0x18000 it is 0x18003: 0x8003 + 0x8000 cuts to 0x0003, giving
    // 0x10003.
    const char *text;
  } rows[] = {
      {MACH_32, "eb fe", 0x401000, "jmp    0x401000"},
      {MACH_32, "e8 fb ff ff ff", 0x401000, "call   0x401000"},
      {MACH_32, "0f 84 00 01 00 00", 0xfffffff0, "je     0xf6"},
      {MACH_64, "e9 00 00 00 80", 0x1000, "jmpq   0xffffffff80001005"},
      // 16-bit targets wrap inside the 64 KiB of the next instruction.
      {MACH_16, "e9 fd ff", 0x20000, "jmp    0x20000"},
      {MACH_16, "e9 00 f0", 0x2f000, "jmp    0x2e003"},
      {MACH_16, "e9 00 80", 0x18000, "jmp    0x10003"},
  };
  for (const auto &r : rows) {
    // Targets go through the short address hook that decode installs, so they appear here without
    // leading zeros.
    decoded d = decode(hex_bytes(r.bytes), r.mach, nullptr, r.address);
    EXPECT_EQ(d.text, r.text) << r.bytes;
  }
}

}  // namespace
