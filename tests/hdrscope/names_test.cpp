// The number-to-text tables and the machine flag decoder.
#include <gtest/gtest.h>

#include <string>

#include "quarrix/hdrscope/elf_names.h"
#include "quarrix/hdrscope/machine_flags.h"
#include "quarrix/hdrscope/reading.h"

namespace {

// Checks the functions that turn ELF numbers into text, mostly through tables of number and
// expected string. Many of these functions take only the number and find machine, file type and OS
// ABI in the global object's header, so set_file has to run before each lookup that depends on
// them. It clears the whole header first, so nothing carries over from an earlier case. The same
// number often appears under two machines to show that one has a name for it and the other falls
// back to a general form.
void set_file(unsigned machine, unsigned type = 1, unsigned osabi = 0) {
  object.file_header = elf_header_record{};
  object.file_header.e_machine = static_cast<std::uint16_t>(machine);
  object.file_header.e_type = static_cast<std::uint16_t>(type);
  object.file_header.e_ident[7] = static_cast<unsigned char>(osabi);
}

struct machine_case {
  unsigned machine;
  const char *text;
};

TEST(MachineNames, SharedTextsAndUnknownNumbers) {
  set_file(0);
  // Several numbers may share one text, as 177, 189 and 47787 do. A number without a name is
  // printed in hex: 182 becomes 0xb6.
  const machine_case cases[] = {
      {0, "None"},
      {3, "Intel 80386"},
      {8, "MIPS R3000"},
      {20, "PowerPC"},
      {36, "Renesas V850 (using RH850 ABI)"},
      {36992, "Renesas V850 (using RH850 ABI)"},
      {87, "Renesas V850"},
      {40, "ARM"},
      {43, "Sparc v9"},
      {62, "Advanced Micro Devices X86-64"},
      {48879, "mn10300"},
      {177, "Xilinx MicroBlaze"},
      {189, "Xilinx MicroBlaze"},
      {47787, "Xilinx MicroBlaze"},
      {65261, "Moxie"},
      {182, "<unknown>: 0xb6"},
      {0xffff, "<unknown>: 0xffff"},
  };
  // The machine is passed as an argument, so the header loaded once above serves for all rows.
  for (const machine_case &c : cases) EXPECT_STREQ(machine_name_text(c.machine), c.text) << c.machine;
}

TEST(OsabiNames, MachineDependentValues) {
  // Value 97 has a name only under machine 40; under machine 3 below, the same value prints as hex
  // 61.
  set_file(40);
  EXPECT_STREQ(osabi_name_text(97), "ARM");
  EXPECT_STREQ(osabi_name_text(3), "UNIX - WOX");
  EXPECT_STREQ(osabi_name_text(16), "FenixOS");
  set_file(3);
  EXPECT_STREQ(osabi_name_text(97), "<unknown: 61>");
  // Machines 105 and 140 have extra names of their own, yet 5 must stay unknown under them as
  // well.
  for (unsigned machine : {3u, 40u, 105u, 140u}) {
    set_file(machine);
    EXPECT_STREQ(osabi_name_text(5), "<unknown: 5>");
  }
  set_file(105);
  EXPECT_STREQ(osabi_name_text(255), "Standalone App");
  set_file(140);
  EXPECT_STREQ(osabi_name_text(64), "Bare-metal C6000");
  EXPECT_STREQ(osabi_name_text(65), "Linux C6000");
}

TEST(FileTypeNames, FixedAndRanges) {
  EXPECT_STREQ(elf_file_type_name(0), "NONE (None)");
  EXPECT_STREQ(elf_file_type_name(3), "DYN (Shared object file)");
  // 0xfe01 falls in the range ELF reserves for operating systems and 0xff05 in the one for
  // processors; 7 is in neither and has no name.
  EXPECT_STREQ(elf_file_type_name(0xfe01), "OS Specific: (fe01)");
  EXPECT_STREQ(elf_file_type_name(0xff05), "Processor Specific: (ff05)");
  EXPECT_STREQ(elf_file_type_name(7), "<unknown>: 7");
}

struct type_case {
  unsigned machine;
  std::uint32_t type;
  const char *text;
};

TEST(SectionTypeNames, FixedRangesAndMachines) {
  // A type without a name prints as its offset from the start of its range: 0x6ffffff5 less
  // 0x60000000 gives LOOS+ffffff5, and 0x80000005 gives LOUSER+5. Names for the machine are tried
  // before this form, so 0x70000001 is X86_64_UNWIND under 62 but LOPROC+1 under 3.
  const type_case cases[] = {
      {3, 1, "PROGBITS"},
      {3, 18, "SYMTAB SECTION INDICIES"},
      {3, 0x6ffffff0, "VERSYM"},
      {3, 0x6fffffff, "VERSYM"},
      {3, 0x6ffffff5, "LOOS+ffffff5"},
      {3, 12, "0000000c: <unknown>"},
      {3, 0x80000005, "LOUSER+5"},
      {3, 0x70000001, "LOPROC+1"},
      {62, 0x70000001, "X86_64_UNWIND"},
      {8, 0x70000006, "MIPS_REGINFO"},
      {10, 0x7000000d, "MIPS_OPTIONS"},
      {8, 0x7000000a, "LOPROC+a"},
      {8, 0x70000029, "MIPS_PDR_EXCEPTION"},
      {8, 0x7000002a, "LOPROC+2a"},
      {40, 0x70000003, "ARM_ATTRIBUTES"},
      {15, 0x70000009, "PARISC_STUBS"},
      {15, 0x70000005, "LOPROC+5"},
      {50, 0x60000002, "VMS_DEBUG"},
      {50, 0x60000009, "LOOS+9"},
      {50, 0x79000000, "IA_64_PRIORITY_INIT"},
      {105, 0x7f000006, "MSP430_SYM_ALIASES"},
      {140, 0x7f000004, "TI_PHATTRS"},
      {183, 0x70000003, "AARCH64_ATTRIBUTES"},
  };
  for (const type_case &c : cases) {
    // section_type_text receives only the type, so the row's machine has to be loaded first.
    set_file(c.machine);
    EXPECT_STREQ(section_type_text(c.type), c.text) << c.machine << " " << std::hex << c.type;
  }
  set_file(50);
  // Bits 16 to 23 hold an OS ABI number, here 0x0d or 13, which is the one for OpenVMS.
  EXPECT_STREQ(ia64_section_type_text(0x780d0000), "VMS - OpenVMS");
  // A type this table does not know gives a null pointer and not a text, so a caller has to test
  // the result.
  EXPECT_EQ(ia64_section_type_text(0x12), nullptr);
}

struct tag_case {
  unsigned machine;
  std::uint64_t tag;
  const char *text;
};

TEST(DynamicTagNames, FixedRangesAndMachines) {
  // Unlike section types, an unnamed tag in a reserved range prints whole and not as an offset.
  // The operating system range starts at 0x6000000d, so 0x60000005 is plainly unknown under
  // machine 3 although machine 15 names it. The MIPS rows probe unnamed tags next to named ones,
  // such as 0x7000000c after 0x7000000b and 0x70000035 after 0x70000034.
  const tag_case cases[] = {
      {3, 1, "NEEDED"},
      {3, 33, "PREINIT_ARRAYSZ"},
      {3, 31, "<unknown>: 1f"},
      {3, 0x6ffffef5, "WOX_HASH"},
      {3, 0x7ffffffe, "USED"},
      {3, 0x60000005, "<unknown>: 60000005"},
      {15, 0x60000005, "HP_PREINIT"},
      {15, 0x60000017, "DLT_SIZE"},
      {15, 0x60000018, "Operating System specific: 60000018"},
      {3, 0x6000000d, "Operating System specific: 6000000d"},
      {50, 0x6000000d, "VMS_SUBTYPE"},
      {50, 0x70000000, "IA_64_PLT_RESERVE"},
      {3, 0x70000001, "Processor Specific: 70000001"},
      {8, 0x70000001, "MIPS_RLD_VERSION"},
      {8, 0x7000000b, "MIPS_CONFLICTNO"},
      {8, 0x7000000c, "Processor Specific: 7000000c"},
      {8, 0x70000016, "MIPS_RLD_MAP"},
      {8, 0x70000034, "MIPS_RWPLT"},
      {8, 0x70000035, "Processor Specific: 70000035"},
      {8, 0x70000000, "Processor Specific: 70000000"},
      {43, 0x70000001, "SPARC_REGISTER"},
      {20, 0x70000000, "PPC_GOT"},
      {21, 0x70000003, "PPC64_OPT"},
      {36902, 0x70000000, "ALPHA_PLTRO"},
      {113, 0x70000002, "NIOS2_GP"},
  };
  for (const tag_case &c : cases) {
    set_file(c.machine);
    EXPECT_STREQ(dynamic_tag_text(c.tag), c.text) << c.machine << " " << std::hex << c.tag;
  }
}

TEST(OtherNames, NotesSegmentsRelocsAndSymbolOther) {
  // File type 4 is a core file. Note type 1 means a prstatus structure there, but a version note
  // in the executable loaded below, so the file type picks the table.
  set_file(3, 4);
  EXPECT_STREQ(note_type_text(1), "NT_PRSTATUS (prstatus structure)");
  EXPECT_STREQ(note_type_text(0x53494749), "NT_SIGINFO (siginfo_t data)");
  EXPECT_STREQ(note_type_text(5), "Unknown note type: (0x00000005)");
  set_file(3, 2);
  EXPECT_STREQ(note_type_text(1), "NT_VERSION (version)");
  EXPECT_STREQ(note_type_text(2), "NT_ARCH (architecture)");
  EXPECT_STREQ(note_type_text(5), "Unknown note type: (0x00000005)");

  EXPECT_STREQ(parisc_segment_type_text(0x60000015), "HP_CORE_UTSNAME");
  // Like the IA-64 section types, the segment and relocation tables answer an unknown number with
  // a null pointer.
  EXPECT_EQ(parisc_segment_type_text(0x6000000a), nullptr);
  EXPECT_STREQ(ia64_reloc_type_text(0x21), "R_IA64_IMM14");
  EXPECT_STREQ(ia64_reloc_type_text(0x70000017), "R_IA64_VMS_ACC_STO64LSH");
  EXPECT_EQ(ia64_reloc_type_text(0x70000013), nullptr);

  // For machine 21 the top three bits hold a power of two: 0x60 >> 5 is 3, giving 8, and 0xe0 >> 5
  // is 7, giving 128. The value 0x20 yields 1, which has no local entry form and prints as other.
  set_file(21);
  EXPECT_STREQ(symbol_other_text(0), "");
  EXPECT_STREQ(symbol_other_text(0x60), "<localentry>: 8");
  EXPECT_STREQ(symbol_other_text(0xe0), "<localentry>: 128");
  EXPECT_STREQ(symbol_other_text(0x20), "<other>: 20");
  set_file(8);
  EXPECT_STREQ(symbol_other_text(0x20), "MIPS PIC");
  // 0xa0 is 0x80 plus 0x20, and both parts are named, the higher one first.
  EXPECT_STREQ(symbol_other_text(0xa0), "MICROMIPS, MIPS PIC");
  // Machine 10 shares some MIPS section type names with machine 8, but not these symbol bits.
  set_file(10);
  EXPECT_STREQ(symbol_other_text(0x20), "<other>: 20");
  // Two header fields matter here: OS ABI 13 turns the decoding on, and file type 2 in place of 1
  // adds "VEC". With OS ABI 0 the same byte prints as other.
  set_file(50, 1, 13);
  EXPECT_STREQ(symbol_other_text(0x90), "STD");
  set_file(50, 2, 13);
  EXPECT_STREQ(symbol_other_text(0x90), "VEC STD");
  set_file(50, 2, 0);
  EXPECT_STREQ(symbol_other_text(0x90), "<other>: 90");
}

// The osabi column is needed because the flags of machine 50 read differently under OS ABI 13.
struct flags_case {
  unsigned machine;
  std::uint32_t flags;
  unsigned osabi;
  const char *text;
};

TEST(MachineFlags, DecodedTexts) {
  // For MIPS the top four bits pick the ISA, so 0x70001007 is 7 for mips32r2, 0x1000 for o32 and 7
  // for noreorder, pic and cpic. A non-zero value whose top bits are 0 still names mips1, while
  // flags of 0 print nothing. For ARM the top byte is the EABI version, and the other bits are
  // read according to it: 0x05800200 is version 5 with soft-float and BE8. Machine 105 starts its
  // text with a colon; its low byte 0x0b picks the variant and the extra 0x100 is reported as
  // unknown.
  const flags_case cases[] = {
      {40, 0, 0, ""},
      {8, 0, 0, ""},
      {3, 0xffffffff, 0, ""},
      {8, 0x1, 0, ", noreorder, mips1"},
      {8, 0x90000000, 0, ", unknown ISA"},
      {8, 0x70001007, 0, ", noreorder, pic, cpic, o32, mips32r2"},
      {8, 0x80000007, 0, ", noreorder, pic, cpic, mips64r2"},
      {8, 0x600, 0, ", nan2008, fp64, mips1"},
      {10, 0x8b5000, 0, ", octeon, unknown ABI, mips1"},
      {8, 0x7f0000, 0, ", unknown CPU, mips1"},
      {40, 0x00001014, 0, ", WOX EABI, interworking enabled, uses APCS/float, <unknown>"},
      {40, 0x04000003, 0, ", relocatable executable, has entry point, Version4 EABI"},
      {40, 0xff000000, 0, ", <unrecognized EABI>"},
      {40, 0x04c00000, 0, ", Version4 EABI, LE8"},
      {40, 0x04800004, 0, ", Version4 EABI, <unknown>"},
      {40, 0x05000000, 0, ", Version5 EABI"},
      {40, 0x05000400, 0, ", Version5 EABI, hard-float ABI"},
      {40, 0x05800200, 0, ", Version5 EABI, soft-float ABI, BE8"},
      {40, 0x0200001c, 0, ", Version2 EABI, sorted symbol tables, dynamic symbols use segment index, mapping symbols precede others"},
      {40, 0x03ffffff, 0, ", relocatable executable, has entry point, Version3 EABI"},
      {20, 0x80018000, 0, ", emb, relocatable, relocatable-lib"},
      {20, 0x1, 0, ""},
      {21, 0x2, 0, ", abiv2"},
      {21, 0x4, 0, ""},
      {36, 0x0000ffff, 0,
       ", double precision FPU, single precision FPU, SIMD, CACHE, MMU, regmode:22, regmode:23, 8-byte alignment, "
       "r4 fixed, r4 free, r30 fixed, r30 free, r5 fixed, r5 free, r2 fixed, r2 free"},
      {36, 0xf0100000, 0,
       ", RH850 ABI, V3 architecture, FPU not used, regmode: COMMON, r4 not used, r30 not used, r5 not used, r2 not used"},
      {50, 0x17, 0, ", 64-bit"},
      {50, 0x17, 13, ", 64-bit, vms_linkages, abort"},
      {50, 0xe0, 0, ", 32-bit, reduced fp model, no function descriptors, constant gp"},
      {43, 0x3, 0, ""},
      {43, 0x4, 0, ", tso"},
      {43, 0xc00, 0, ", ultrasparcIII, halr1, tso"},
      {105, 0x10b, 0, ": architecture variant: MSP430x11: unknown extra flag bits also present"},
      {105, 0x11, 0, ": architecture variant: : unknown"},
      {4, 0x70, 0, ", cf, isa unknown, float, emac_b"},
      {4, 0x1000040, 0, ", m68000"},
      {4, 0x1, 0, ", cf, isa A, nodiv"},
      {4, 0x14, 0, ", cf, isa B, nousp, mac"},
      {15, 0x20c, 0, ""},
      {15, 0x50214, 0, ", PA-RISC 2.0, trapnil, lsb"},
      {42, 0x10d, 0, ", sh2a, pic"},
      {42, 0x100, 0, ", unknown ISA, pic"},
      {87, 0x60000000, 0, ", v850e3v5"},
      {87, 0x50000000, 0, ", unknown v850 architecture variant"},
      {88, 0x1, 0, ", m32r"},
      {21569, 0x9000000, 0, ", fr???"},
      {21569, 0x1, 0, ""},
      {106, 0x33, 0, ", PIC, FDPIC, code in L1, data in L1"},
      {173, 0xf, 0, ", 64-bit doubles, dsp, pid, RX ABI"},
      {197, 0x4, 0, ", G10"},
      {75, 0x301, 0, ", non-PIC, D-Float, G-Float"},
      {22, 0x1, 0, ", highgprs"},
      {140, 0x1, 0, ", relocatable module"},
      {99, 0x30, 0, ", new calling convention, wox calling convention"},
  };
  for (const flags_case &c : cases) {
    // The machine goes into the header as well as into the call, and the OS ABI reaches the
    // decoder only through the header.
    set_file(c.machine, 1, c.osabi);
    EXPECT_STREQ(machine_flags_text(c.flags, c.machine), c.text) << c.machine << " " << std::hex << c.flags;
  }
}

}  // namespace
