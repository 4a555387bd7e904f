// The unwind displays: ARM exception-index tables of clang objects, the
// ARM and C6000 instruction words, and byte-built C6000, IA-64 and PA-RISC
// unwind sections with their relocations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_view.h"
#include "elf_writer.h"
#include "quarrix/hdrscope/reading.h"
#include "quarrix/hdrscope/unwind.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::elf_spec;
using hdrscope_test::pack;
using hdrscope_test::read_view;
using hdrscope_test::reloc_bytes;
using hdrscope_test::reloc_info;
using hdrscope_test::symbol_bytes;
using hdrscope_test::text;
using hdrscope_test::writer_section;
using hdrscope_test::writer_segment;
using testsupport::run;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;

// The number lies in the processor-specific range of section types, so ARM index tables and IA-64
// unwind tables can share it. The machine field tells them apart.
constexpr std::uint32_t sht_unwind = 0x70000001;

std::string build(const scratch_dir &dir, const std::string &name, const std::string &source,
                  const std::vector<std::string> &flags) {
  std::string src = dir.write(name, source);
  std::string out = dir.file(name + ".o");
  std::vector<std::string> argv{"clang", "--target=armv7-linux-gnueabi", "-c", "-fintegrated-as", "-o", out, src};
  argv.insert(argv.end(), flags.begin(), flags.end());
  run_result r = run(argv);
  // A fatal assertion needs a function returning void, so the failure is only recorded here. The
  // path is still returned, and the caller goes on with an object that may not exist.
  if (r.status != 0) ADD_FAILURE() << "clang failed:\n" << r.err;
  return out;
}

std::string write_input(const scratch_dir &dir, const std::string &name, const std::string &bytes) {
  return hdrscope_test::write_test_input(dir, name, bytes);
}

run_result unwind(const std::string &path) { return run_program("hdrscope", {"-u", path}); }

TEST(ArmUnwind, CompactEntryOfACFunction) {
  scratch_dir dir;
  // The function saves no registers and moves no stack, so its unwind code is nothing but finish
  // opcodes. The word 0x80b0b0b0 splits into 0x80 for an inline entry with model index 0, then
  // three 0xb0 bytes.
  std::string object = build(dir, "f.c", "int f(int x) { return x + 1; }\n", {"-O1", "-funwind-tables"});
  hdrscope_test::elf_view view = read_view(object);
  const hdrscope_test::view_section *exidx = view.section(".ARM.exidx");
  // This has to be fatal, since the offset is read through the pointer below. The offset comes
  // from the object because clang decides the section layout.
  ASSERT_NE(exidx, nullptr);
  run_result r = unwind(object);
  EXPECT_EQ(r.out, text("\nUnwind table index '.ARM.exidx' at offset 0x%llx contains 1 entries:\n"
                        "\n0x0 <f>: 0x80b0b0b0\n  Compact model index: 0\n"
                        "  0xb0      finish\n  0xb0      finish\n  0xb0      finish\n\n",
                        static_cast<unsigned long long>(exidx->offset)));
  EXPECT_EQ(r.err, "");
}

// Four functions, each leading to a different kind of index entry: g fits inline, h is marked
// cantunwind, k uses a known personality routine with handler data, and m names a routine of its
// own. Instructions take 4 bytes, so the sizes fix the addresses the test expects: g has four,
// putting h at 0x10, h has one, putting k at 0x14, and k has four, putting m at 0x24. Adding an
// instruction moves every later function.
const char *const assembled_source = R"(.syntax unified
.fpu vfpv3
.text
.globl g
.type g,%function
g:
.fnstart
.save {r4, r5, lr}
push {r4, r5, lr}
.pad #16
sub sp, sp, #16
add sp, sp, #16
pop {r4, r5, pc}
.fnend
.globl h
.type h,%function
h:
.fnstart
.cantunwind
bx lr
.fnend
.globl k
.type k,%function
k:
.fnstart
.personality __vorc_personality_v0
.save {r4, lr}
push {r4, lr}
.vsave {d8-d9}
vpush {d8-d9}
.handlerdata
.word 0x12345678
.text
vpop {d8-d9}
pop {r4, pc}
.fnend
.globl m
.type m,%function
m:
.fnstart
.personality other_routine
.handlerdata
.word 0
.text
bx lr
.fnend
)";

TEST(ArmUnwind, AssembledEntriesOfEveryKind) {
  scratch_dir dir;
  std::string object = build(dir, "u.s", assembled_source, {});
  run_result r = unwind(object);
  EXPECT_NE(r.out.find("contains 4 entries:\n"), std::string::npos) << r.out;
  // The opcodes undo the prologue in reverse order. Byte 0x03 gives 3 * 4 + 4 = 16, matching the
  // .pad, then 0xa9 pops r4, r5 and r14, matching the .save.
  EXPECT_NE(r.out.find("\n0x0 <g>: 0x8003a9b0\n  Compact model index: 0\n  0x03      vsp = vsp + 16\n"
                       "  0xa9      pop {r4, r5, r14}\n  0xb0      finish\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n0x10 <h>: 0x1 [cantunwind]\n"), std::string::npos);
  // The @ value is the place in the extab section. The entry of k takes three words there, for the
  // routine, the opcodes and the handler data, which is why the entry of m starts at 0xc. In 0xc9
  // 0x81 the second byte holds first register 8 and count 1 + 1, giving D8-D9.
  EXPECT_NE(r.out.find("\n0x14 <k>: @0x0\n  Personality routine: 0x0 <__vorc_personality_v0>\n"
                       "  0xc9 0x81 pop {D8-D9}\n  0xa8      pop {r4, r14}\n"),
            std::string::npos);
  // Another routine ends the entry after its line.
  EXPECT_NE(r.out.find("\n0x24 <m>: @0xc\n  Personality routine: 0x0 <other_routine>\n\n"), std::string::npos);
}

TEST(ArmUnwind, NoIndexSections) {
  scratch_dir dir;
  // Without .fnstart and .fnend the assembler makes no index section, so the message has to be the
  // whole output.
  std::string object = build(dir, "plain.s", ".text\n.globl p\np:\nbx lr\n", {});
  EXPECT_EQ(unwind(object).out, "\nThere are no unwind sections in this file.\n");
}

// One instruction word with what decoding it prints. The output is compared in full, while err
// needs only to occur somewhere in the warnings; an empty err leaves the warnings unchecked.
struct word_case {
  unsigned machine;
  std::uint32_t word;
  const char *out;
  const char *err;  // a part of the warnings, or ""
};

// Calls the decoder in this process instead of running the program, so one word can be tried
// without building an object around it. Bits 24 to 30 of the word are the model index: 0x83 gives
// 3 and 0xff gives 127.
TEST(ArmUnwind, InstructionWords) {
  // Opcodes are read from the high byte down. In 0x80b28101, the bytes 0x81 0x01 after 0xb2 are a
  // ULEB128 number, 1 + 128 = 129, and the adjustment is 0x204 + 129 * 4 = 1032. In 0x808fffb0 the
  // twelve low bits of 0x8fff are a mask from r4 to r15, all set. An opcode that needs a second
  // byte when the word has run out is reported as truncated, as with the last byte of 0x80b0b080.
  const word_case cases[] = {
      {40, 0x8000b0b0, "  Compact model index: 0\n  0x00      vsp = vsp + 4\n  0xb0      finish\n  0xb0      finish\n", ""},
      {40, 0x80b28101, "  Compact model index: 0\n  0xb2 0x81 0x01 vsp = vsp + 1032\n", ""},
      {40, 0x808000b0, "  Compact model index: 0\n  0x80 0x00 Refuse to unwind\n  0xb0      finish\n", ""},
      {40, 0x808fffb0,
       "  Compact model index: 0\n  0x8f 0xff pop {r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15}\n"
       "  0xb0      finish\n",
       ""},
      {40, 0x80b0b080, "  Compact model index: 0\n  0xb0      finish\n  0xb0      finish\n  0x80 [Truncated opcode]\n", ""},
      {40, 0x8300b0b0, "  Compact model index: 3\n  [reserved]\n", "Unknown ARM compact model index encountered"},
      {40, 0xff00b0b0, "  Compact model index: 127\n  [reserved]\n", "Corrupt ARM compact model table entry: ff00b0b0 \n"},
      {40, 0x80b1b4c7, "  Compact model index: 0\n  0xb1 0xb4 [Spare]\n  0xc7 [Truncated opcode]\n", ""},
      {40, 0x80c3d2b8, "  Compact model index: 0\n  0xc3      pop {wR10-wR13}\n  0xd2 pop {D8-D10}\n  0xb8 pop {D8}\n", ""},
      {40, 0x809d9700, "  Compact model index: 0\n  0x9d      [Reserved]\n  0x97      vsp = r7\n  0x00      vsp = vsp + 4\n", ""},
      {140, 0x83ffff0f,
       "  Compact model index: 3\n  Restore stack from frame pointer\n"
       "  Registers restored: A14, B3, B10, B11, B12, B13, B14, B15, A15\n  Return register: [invalid reg 15]\n",
       ""},
      {140, 0x84020037,
       "  Compact model index: 4\n  Stack increment 8\n  Registers restored:  (compact) A10, A11\n  Return register: B3\n", ""},
      {140, 0x80c2ff12, "  Compact model index: 0\n  0xc2 0xff 0x12 pop frame {B14, B15, [pad], [pad]}\n", ""},
      {140, 0x8001d0e7, "  Compact model index: 0\n  0x01      sp = sp + 16\n  0xd0      MOV FP, SP\n  0xe7      RETURN\n", ""},
      {140, 0x85000000, "  Compact model index: 5\n  [reserved (5)]\n", ""},
  };
  for (const word_case &c : cases) {
    // The decoder takes the machine from the global header, and the same byte differs between
    // them: 0x03 adds 16 on ARM (40) and 32 on C6000 (140). For C6000 index 4, the word 0x84020037
    // holds stack increment 1 * 8 from bit 17 up, a register mask of 3 above the low four bits for
    // A10 and A11, and return register 7, printed as B3.
    object.file_header.e_machine = static_cast<std::uint16_t>(c.machine);
    object.class_is_32bit = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    decode_inline_unwind_word(c.word);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.out) << std::hex << c.word;
    if (*c.err != '\0') EXPECT_NE(err.find(c.err), std::string::npos) << std::hex << c.word << err;
  }
}

// A 32-bit ARM or C6000 object: .text with functions f (0x20) and far
// (0x40), an index section, its relocations and a symbol table.
elf_spec index_object(unsigned machine, const std::string &index, const std::string &relocs, std::uint32_t reloc_type) {
  elf_spec spec;
  spec.is64 = false;
  spec.machine = static_cast<std::uint16_t>(machine);
  // Symbol 0 is the required null entry, which makes f number 1 and far number 2; relocations
  // refer to them by these numbers. The second argument is the name's offset in .strtab, 1 for f
  // and 3 for far.
  std::string symbols = symbol_bytes(spec, 0, 0, 0, 0) + symbol_bytes(spec, 1, 0x20, 0x12, 1) +
                        symbol_bytes(spec, 3, 0x40, 0x12, 1);
  // Sections are numbered from 1 in this order, and the link and info fields below depend on it:
  // .symtab links to 3, and symbols name section 1. Reordering the list means changing those
  // numbers too.
  spec.sections = {
      {".text", 1, 6, 0, 0, 0, 4, 0, std::string(0x80, '\0')},
      {".symtab", 2, 0, 0, 3, 1, 4, 16, symbols},
      {".strtab", 3, 0, 0, 0, 0, 1, 0, std::string("\0f\0far\0", 7)},
      {".ARM.exidx", sht_unwind, 0x82, 0, 1, 0, 4, 0, index},
  };
  // Appended last so the earlier numbers stay put. It links to the symbols in 2 and applies to the
  // index table in 4. Type 4 is RELA with 12-byte records that carry an addend; otherwise records
  // take 8 bytes.
  if (!relocs.empty()) {
    spec.sections.push_back(
        {reloc_type == 4 ? ".rela.ARM.exidx" : ".rel.ARM.exidx", reloc_type, 0, 0, 2, 4, 4, reloc_type == 4 ? 12u : 8u, relocs});
  }
  return spec;
}

TEST(ArmUnwind, C6000OffsetsAreDoubled) {
  // Never written out; it only tells the record builders the class and byte order to use.
  elf_spec probe;
  probe.is64 = false;
  // The first entry has no relocation: 0x10 at address 0 is doubled to 0x20, which is f.
  // Undoubled, it would lie before every function. The second reaches the same address through its
  // relocation at offset 8, so both entries print <f>.
  std::string index = pack(false, {{0x10, 4}, {0x83ffff0f, 4}, {0, 4}, {0x8003b0b0, 4}});
  std::string relocs = reloc_bytes(probe, 8, reloc_info(probe, 1, 25), true, 0);
  scratch_dir dir;
  run_result r = unwind(write_input(dir, "c6000.o", build_elf(index_object(140, index, relocs, 4))));
  EXPECT_NE(r.out.find("\n0x20 <f>: 0x83ffff0f\n  Compact model index: 3\n  Restore stack from frame pointer\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n0x20 <f>: 0x8003b0b0\n  Compact model index: 0\n  0x03      sp = sp + 32\n"),
            std::string::npos)
      << r.out << r.err;
}

TEST(ArmUnwind, RelocationAddendsAndStrayRelocations) {
  elf_spec probe;
  probe.is64 = false;
  // REL: the addend 4 is the word's own offset.
  std::string index = pack(false, {{4, 4}, {0x80b0b0b0, 4}, {8, 4}, {0x80b0b0b0, 4}, {0x100040, 4}, {1, 4}});
  // The first record resolves to f plus the word's 4, so 0x20 + 4 = 0x24. The second sits at
  // offset 2, which is not the start of a word, and the third has an absolute type that this table
  // does not take. Both are skipped with a warning, leaving the second entry unrelocated at 8 + 8
  // = 0x10.
  std::string rel = reloc_bytes(probe, 0, reloc_info(probe, 1, 42), false) +
                    reloc_bytes(probe, 2, reloc_info(probe, 1, 42), false) +
                    reloc_bytes(probe, 8, reloc_info(probe, 1, 2), false);
  scratch_dir dir;
  run_result r = unwind(write_input(dir, "arm_rel.o", build_elf(index_object(40, index, rel, 9))));
  EXPECT_NE(r.out.find("\n0x24 <f+0x4>: 0x80b0b0b0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Skipping unexpected relocation at offset 0x2\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Skipping unexpected relocation type R_ARM_ABS32\n"), std::string::npos) << r.err;
  // Unrelocated: the section address 0 plus the entry's place and offset.
  EXPECT_NE(r.out.find("\n0x10: 0x80b0b0b0\n"), std::string::npos) << r.out;
  // 0x100000 or more past the nearest symbol: no symbol.
  EXPECT_NE(r.out.find("\n0x100050: 0x1 [cantunwind]\n"), std::string::npos) << r.out;

  // RELA: the addend comes from the record, not the word.
  std::string rela = reloc_bytes(probe, 0, reloc_info(probe, 2, 42), true, 8);
  r = unwind(write_input(dir, "arm_rela.o", build_elf(index_object(40, index, rela, 4))));
  EXPECT_NE(r.out.find("\n0x48 <far+0x8>: 0x80b0b0b0\n"), std::string::npos) << r.out;
}

TEST(ArmUnwind, HostileTables) {
  elf_spec probe;
  probe.is64 = false;
  // An extab offset far outside every section, and a symbol index past the
  // table on a PREL31 relocation.
  std::string index = pack(false, {{0, 4}, {0x3ffffff0, 4}, {0, 4}, {0x40000000, 4}});
  std::string rel = reloc_bytes(probe, 0, reloc_info(probe, 1000, 42), false);
  scratch_dir dir;
  run_result r = unwind(write_input(dir, "arm_hostile.o", build_elf(index_object(40, index, rel, 9))));
  // By shell convention, a status of 128 or more means the program was ended by a signal. Any
  // ordinary exit status is accepted here.
  EXPECT_LT(r.status, 128);
  EXPECT_NE(r.err.find("Could not locate .ARM.extab section containing 0x3ffffff4.\n"), std::string::npos) << r.err;
  // An odd-sized table: the trailing half entry is not read.
  r = unwind(write_input(dir, "arm_short.o", build_elf(index_object(40, index.substr(0, 12), "", 9))));
  EXPECT_LT(r.status, 128);
  EXPECT_NE(r.out.find("contains 1 entries:"), std::string::npos) << r.out;
}

// An IA-64 object: .text with function foo at 0x10, the unwind table and
// its information section, SEGREL relocations and a symbol table.
struct ia64_parts {
  // The table holds three 8-byte words per entry: start, end and the offset of the information
  // block. The first two are relative to the segment.
  std::string table, info;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> segrel;  // offset, addend against .text
};

elf_spec ia64_object(const std::string &unwind_name, const std::string &info_name, const ia64_parts &parts) {
  elf_spec spec;
  spec.machine = 50;
  // Symbol 2 is the section symbol of .text with value 0, so a relocation's addend against it is
  // simply an offset into .text.
  std::string symbols = symbol_bytes(spec, 0, 0, 0, 0) + symbol_bytes(spec, 1, 0x10, 0x12, 1) +
                        symbol_bytes(spec, 0, 0, 3, 1);
  std::string relocs;
  for (const auto &[offset, addend] : parts.segrel) {
    relocs += reloc_bytes(spec, offset, reloc_info(spec, 2, 0x5f), true, static_cast<std::int64_t>(addend));
  }
  // The table must stay fourth, since its relocation section names it by that number. Tests that
  // alter the spec afterwards reach it as sections[3] and the information as sections[4].
  spec.sections = {
      {".text", 1, 6, 0, 0, 0, 16, 0, std::string(0x100, '\0')},
      {".symtab", 2, 0, 0, 3, 1, 8, 24, symbols},
      {".strtab", 3, 0, 0, 0, 0, 1, 0, std::string("\0foo\0", 5)},
      {unwind_name, sht_unwind, 2, 0, 0, 0, 8, 0, parts.table},
      {info_name, 1, 2, 0, 0, 0, 8, 0, parts.info},
  };
  if (!relocs.empty()) spec.sections.push_back({".rela" + unwind_name, 4, 0, 0, 2, 4, 8, 24, relocs});
  return spec;
}

std::string ia64_header(unsigned version, unsigned flags, unsigned length) {
  // The version goes in the top 16 bits, the flags in the next 16 and the length in the low 32.
  // The length counts 8-byte words, so 1 is shown as 8 bytes.
  return pack(false, {{(static_cast<std::uint64_t>(version) << 48) | (static_cast<std::uint64_t>(flags) << 32) | length, 8}});
}

TEST(Ia64Unwind, PairsTablesAndDecodesRecords) {
  ia64_parts parts;
  // The blocks lie back to back: this one takes 16 bytes, the next is a bare header at 0x10, and
  // the last starts at 0x18. The table's third words are these offsets. String lengths are given
  // explicitly because the records contain zero bytes.
  parts.info = ia64_header(1, 1, 1) + std::string("\x21\x81\xa2\xc0\x03\x00\x00\x00", 8);  // R1 body, B1, B1, B2
  parts.info += ia64_header(2, 2, 0);
  // The byte 0x60 with 0x05 opens a prologue of five slots. The mask after 0xb8 uses two bits per
  // slot, so ten bits take two bytes: 0x1b is 00 01 10 11, read as -, f, r, b, and the top bits of
  // 0x40 add the last f.
  parts.info += ia64_header(1, 0, 2) + std::string("\x60\x05\xb8\x1b\x40\xff\x03\x4d\x00\x00\x00\x00\x00\x00\x00\x00", 16);
  parts.table = pack(false, {{0, 8}, {0x20, 8}, {0, 8}, {0, 8}, {0x40, 8}, {0x10, 8}, {0x50, 8}, {0x60, 8}, {0x18, 8}});
  // Only the first entry is relocated, to 0x10-0x30, where foo starts. The others keep their
  // stored values: 0x50 is 0x40 past foo, and the name's offset prints in hexadecimal as foo+40.
  parts.segrel = {{0, 0x10}, {8, 0x30}};
  scratch_dir dir;
  run_result r = unwind(write_input(dir, "ia64.o", build_elf(ia64_object(".IA_64.unwind.text.foo",
                                                                          ".IA_64.unwind_info.text.foo", parts))));
  EXPECT_NE(r.out.find("\nUnwind section '.IA_64.unwind.text.foo' at offset 0x"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" contains 3 entries:\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n<foo>: [0x10-0x30], info at +0x0\n  v1, flags=0x1 ( ehandler), len=8 bytes\n"
                       "    R1:body(rlen=1)\n\tB1:label_state(label=1)\n\tB1:copy_state(label=2)\n"
                       "\tB2:epilogue(t=3,ecount=0)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n<>: [0x0-0x40], info at +0x10\n  v2, flags=0x2 ( uhandler), len=0 bytes\n\tUnknown version.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n<foo+40>: [0x50-0x60], info at +0x18\n  v1, flags=0x0 (), len=16 bytes\n"
                       "    R3:prologue(rlen=5)\n\tP4:spill_mask(imask=[-fr,bf])\n\tP10:unwabi(abi=0x3,context=0x4d)\n"),
            std::string::npos)
      << r.out;
}

TEST(Ia64Unwind, MissingInformationAndLinkonceNames) {
  ia64_parts parts;
  parts.info = ia64_header(1, 0, 0);
  parts.table = pack(false, {{0x10, 8}, {0x20, 8}, {0, 8}});
  scratch_dir dir;
  // The information section is found by name, with the table's suffix carried over. A table for
  // .text.bar does not pair with information for .text.foo, so nothing is decoded and the message
  // is the whole output.
  run_result r = unwind(write_input(dir, "ia64_missing.o", build_elf(ia64_object(".IA_64.unwind.text.bar",
                                                                                  ".IA_64.unwind_info.text.foo", parts))));
  EXPECT_EQ(r.out, "\nCould not find unwind info section for '.IA_64.unwind.text.bar'");
  // Linkonce names pair differently: ia64unw becomes ia64unwi and the rest, here baz, must match.
  r = unwind(write_input(dir, "ia64_linkonce.o", build_elf(ia64_object(".wox.linkonce.ia64unw.baz",
                                                                        ".wox.linkonce.ia64unwi.baz", parts))));
  EXPECT_NE(r.out.find("\n<foo>: [0x10-0x20], info at +0x0\n  v1, flags=0x0 (), len=0 bytes\n"), std::string::npos)
      << r.out;
}

TEST(Ia64Unwind, SegmentBaseFromALoadSegment) {
  ia64_parts parts;
  parts.info = ia64_header(1, 0, 0);
  parts.table = pack(false, {{0x10, 8}, {0x20, 8}, {0, 8}});
  elf_spec spec = ia64_object(".IA_64.unwind", ".IA_64.unwind_info", parts);
  spec.type = 3;
  // Both sections share the segment's address. The table's 0x10 gains the base 0x4000 to become
  // 0x4010, while information offset 0 still resolves to the start of its own section. Since foo
  // stays at 0x10, the name prints as foo+4000.
  spec.sections[3].addr = 0x4000;
  spec.sections[4].addr = 0x4000;
  spec.segments = {writer_segment{1, 4, ".IA_64.unwind", 0, 0, 0, 0, 8}};
  scratch_dir dir;
  run_result r = unwind(write_input(dir, "ia64_base.so", build_elf(spec)));
  EXPECT_NE(r.out.find("\n<foo+4000>: [0x4010-0x4020], info at +0x0\n  v1, flags=0x0 (), len=0 bytes\n"), std::string::npos)
      << r.out << r.err;
}

TEST(Ia64Unwind, HostileOffsetsAndRecords) {
  ia64_parts parts;
  // A block whose length runs past its section, with records cut short, and
  // an entry whose information lies outside the section.
  parts.info = ia64_header(1, 0, 0x7fffffff) + std::string("\x40\x80\xe0\xff", 4);
  parts.table = pack(false, {{0, 8}, {0x20, 8}, {0, 8}, {0, 8}, {0x20, 8}, {0x7ffffffffff0ull, 8}});
  // Both relocation offsets lie beyond the 48-byte table, the second far enough that adding to it
  // must not be taken for a place inside.
  parts.segrel = {{0x1000, 0}, {0x0ffffffffff8ull, 0}};
  scratch_dir dir;
  run_result r = unwind(write_input(dir, "ia64_hostile.o", build_elf(ia64_object(".IA_64.unwind", ".IA_64.unwind_info", parts))));
  EXPECT_LT(r.status, 128);
  EXPECT_NE(r.out.find("len=17179869176 bytes\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Invalid unwind info offset"), std::string::npos) << r.err;
}

// A 32-bit big-endian PA-RISC object with .PARISC.unwind descriptors.
TEST(PariscUnwind, DescriptorFlagsAndRelocations) {
  elf_spec spec;
  spec.is64 = false;
  spec.big = true;
  spec.machine = 15;
  std::string symbols = symbol_bytes(spec, 0, 0, 0, 0) + symbol_bytes(spec, 1, 0x40, 0x12, 1);
  // Descriptors take 16 bytes: start, end and two words of flags. This one has no flags and lies
  // before fn at 0x40, so it prints an empty name and a bare tab.
  std::string table = pack(true, {{0x10, 4}, {0x20, 4}, {0, 4}, {0, 4}});
  // The top bit of 0x80010000 is Cannot_unwind and its other set bit gives Entry_GR=1; the frame
  // size comes from the last word.
  table += pack(true, {{0x40, 4}, {0x50, 4}, {0x80010000, 4}, {1, 4}});
  table += pack(true, {{0, 4}, {0, 4}, {0x00000018, 4}, {0x40000000, 4}});
  // Offsets 32 and 36 are the start and end words of the third descriptor, which become 0x40 and
  // 0x48. Offset 40 is a flags word with an unsuitable type, so it is skipped with a warning and
  // the flags stay as stored. Offset 0x1000 is past the table.
  std::string relocs = reloc_bytes(spec, 32, reloc_info(spec, 1, 49), true, 0) +
                       reloc_bytes(spec, 36, reloc_info(spec, 1, 49), true, 0x8) +
                       reloc_bytes(spec, 40, reloc_info(spec, 1, 1), true, 0) +
                       reloc_bytes(spec, 0x1000, reloc_info(spec, 1, 49), true, 0);
  spec.sections = {
      {".text", 1, 6, 0, 0, 0, 4, 0, std::string(0x80, '\0')},
      {".symtab", 2, 0, 0, 3, 1, 4, 16, symbols},
      {".strtab", 3, 0, 0, 0, 0, 1, 0, std::string("\0fn\0", 4)},
      {".PARISC.unwind", 1, 2, 0, 0, 0, 4, 0, table},
      {".rela.PARISC.unwind", 4, 0, 0, 2, 4, 4, 12, relocs},
      {".PARISC.unwind.x", 1, 2, 0, 0, 0, 4, 0, table},
  };
  scratch_dir dir;
  run_result r = unwind(write_input(dir, "parisc.o", build_elf(spec)));
  // The exact comparison also shows that .PARISC.unwind.x is left out, although it holds the same
  // bytes: the section name has to match in full.
  EXPECT_EQ(r.out, "\nUnwind section '.PARISC.unwind' at offset 0x" +
                       text("%llx", static_cast<unsigned long long>(hdrscope_test::written_section_offset(spec, 4))) +
                       " contains 3 entries:\n"
                       "\n<>: [0x10-0x20]\n\t"
                       "\n<fn>: [0x40-0x50]\n\tCannot_unwind Entry_GR=1 Total_frame_size=1 "
                       "\n<fn>: [0x40-0x48]\n\tSave_SP Save_RP HP_UX_interrupt_marker \n");
  EXPECT_NE(r.err.find("Skipping unexpected relocation type R_PARISC_DIR32\n"), std::string::npos) << r.err;
}

}  // namespace
