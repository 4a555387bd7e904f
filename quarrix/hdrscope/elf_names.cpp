/*
 * Turns numeric fields of ELF files into display text. Constant tables hold the known values, and
 * small helpers search or index them, giving null for a value with no name. The public functions
 * then fall into two kinds: some pass that null on to the caller, while others fall back to a
 * formatted string in a static buffer, which the next such call to the same function overwrites.
 * Several meanings depend on the machine, OS ABI or file type, which are read from the file header
 * of the global object, so that header must be filled in before those functions are called.
 */
#include "quarrix/hdrscope/elf_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "quarrix/hdrscope/reading.h"

namespace {

// One table row. The number is 64 bits wide so that the same row type serves both 32-bit section
// types and 64-bit dynamic tags. The name points to a string literal, so a pointer handed out from
// a table stays valid for the whole run.
struct number_name {
  std::uint64_t number;
  const char *name;
};

// Tables are sorted by number for the binary search.
template <std::size_t N>
const char *lookup(const number_name (&table)[N], std::uint64_t number) {
  // N is deduced from the array argument, so adding a row needs no separate count to be updated.
  const number_name *end = table + N;
  // Finds the first row whose number is not less than the one sought. In machine_names, 12 has no
  // row, so the search stops at the row for 15.
  const number_name *row =
      std::lower_bound(table, end, number, [](const number_name &r, std::uint64_t n) { return r.number < n; });
  // The search yields a position, not a match, so the number must be compared again. A value past
  // the last row gives end, which must be ruled out before row is read. In both cases the caller
  // gets null, meaning that there is no name.
  return row != end && row->number == number ? row->name : nullptr;
}

// Evaluated at compile time by the static_asserts below, so a misplaced row stops the build
// instead of making lookup miss entries at run time. A table with one row passes, as the loop body
// does not run.
template <std::size_t N>
constexpr bool sorted(const number_name (&table)[N]) {
  for (std::size_t i = 1; i < N; i++) {
    // Equal neighbours are refused as well as descending ones. With a duplicate number, lookup
    // would return the first row and the second could not be reached.
    if (table[i - 1].number >= table[i].number) return false;
  }
  return true;
}

// For dense ranges, where position stands for the number. A null entry marks a gap and gives the
// same result as an index past the end, so callers need a single null test. The index is unsigned,
// so a subtraction that wrapped below a table's base arrives as a huge value and fails the bound
// check.
template <std::size_t N>
const char *indexed(const char *const (&list)[N], std::uint64_t index) {
  return index < N ? list[index] : nullptr;
}

// Read from the global header on each call instead of being cached, so results follow whichever
// object is loaded at that moment.
unsigned current_machine() { return object.file_header.e_machine; }
// Byte 7 of e_ident is the ELF OS ABI byte.
unsigned current_osabi() { return object.file_header.e_ident[7]; }
unsigned current_file_type() { return object.file_header.e_type; }

// Names may repeat but numbers may not: 83 and 4183 both give the Atmel AVR text. New rows go in
// numeric order, not next to a related name.
constexpr number_name machine_names[] = {
    {0, "None"},
    {1, "WE32100"},
    {2, "Sparc"},
    {3, "Intel 80386"},
    {4, "MC68000"},
    {5, "MC88000"},
    {6, "Intel 80486"},
    {7, "Intel 80860"},
    {8, "MIPS R3000"},
    {9, "IBM System/370"},
    {10, "MIPS R4000 big-endian"},
    {11, "Sparc v9 (old)"},
    {15, "HPPA"},
    {17, "Power PC (old)"},
    {18, "Sparc v8+"},
    {19, "Intel 90860"},
    {20, "PowerPC"},
    {21, "PowerPC64"},
    {22, "IBM S/390"},
    {23, "SPU"},
    {36, "Renesas V850 (using RH850 ABI)"},
    {37, "Fujitsu FR20"},
    {38, "TRW RH32"},
    {39, "MCORE"},
    {40, "ARM"},
    {41, "Digital Alpha (old)"},
    {42, "Renesas / SuperH SH"},
    {43, "Sparc v9"},
    {44, "Siemens Tricore"},
    {45, "ARC"},
    {46, "Renesas H8/300"},
    {47, "Renesas H8/300H"},
    {48, "Renesas H8S"},
    {49, "Renesas H8/500"},
    {50, "Intel IA-64"},
    {51, "Stanford MIPS-X"},
    {52, "Motorola Coldfire"},
    {53, "Motorola MC68HC12 Microcontroller"},
    {54, "Fujitsu Multimedia Accelerator"},
    {55, "Siemens PCP"},
    {56, "Sony nCPU embedded RISC processor"},
    {57, "Denso NDR1 microprocesspr"},
    {58, "Motorola Star*Core processor"},
    {59, "Toyota ME16 processor"},
    {60, "STMicroelectronics ST100 processor"},
    {61, "Advanced Logic Corp. TinyJ embedded processor"},
    {62, "Advanced Micro Devices X86-64"},
    {63, "Sony DSP processor"},
    {64, "Digital Equipment Corp. PDP-10"},
    {65, "Digital Equipment Corp. PDP-11"},
    {66, "Siemens FX66 microcontroller"},
    {67, "STMicroelectronics ST9+ 8/16 bit microcontroller"},
    {68, "STMicroelectronics ST7 8-bit microcontroller"},
    {69, "Motorola MC68HC16 Microcontroller"},
    {70, "Motorola MC68HC11 Microcontroller"},
    {71, "Motorola MC68HC08 Microcontroller"},
    {72, "Motorola MC68HC05 Microcontroller"},
    {73, "Silicon Graphics SVx"},
    {74, "STMicroelectronics ST19 8-bit microcontroller"},
    {75, "Digital VAX"},
    {76, "Axis Communications 32-bit embedded processor"},
    {77, "Infineon Technologies 32-bit embedded cpu"},
    {78, "Element 14 64-bit DSP processor"},
    {79, "LSI Logic's 16-bit DSP processor"},
    {80, "Ormel's educational 64-bit processor"},
    {81, "Harvard Universitys's machine-independent object format"},
    {82, "Vitesse Prism"},
    {83, "Atmel AVR 8-bit microcontroller"},
    {84, "Fujitsu FR30"},
    {85, "d10v"},
    {86, "d30v"},
    {87, "Renesas V850"},
    {88, "Renesas M32R (formerly Mitsubishi M32r)"},
    {89, "mn10300"},
    {90, "mn10200"},
    {91, "picoJava"},
    {92, "OpenRISC"},
    {93, "ARC International ARCompact processor"},
    {94, "Tensilica Xtensa Processor"},
    {95, "Alphamosaic VideoCore processor"},
    {96, "Thompson Multimedia General Purpose Processor"},
    {97, "National Semiconductor 32000 series"},
    {98, "Tenor Network TPC processor"},
    {99, "picoJava"},
    {100, "STMicroelectronics ST200 microcontroller"},
    {101, "Ubicom IP2xxx 8-bit microcontrollers"},
    {102, "MAX Processor"},
    {103, "National Semiconductor CompactRISC"},
    {104, "Fujitsu F2MC16"},
    {105, "Texas Instruments msp430 microcontroller"},
    {106, "Analog Devices Blackfin"},
    {107, "S1C33 Family of Seiko Epson processors"},
    {108, "Sharp embedded microprocessor"},
    {109, "Arca RISC microprocessor"},
    {110, "Unicore"},
    {111, "eXcess 16/32/64-bit configurable embedded CPU"},
    {112, "Icera Semiconductor Inc. Deep Execution Processor"},
    {113, "Altera Nios II"},
    {114, "National Semiconductor CRX microprocessor"},
    {115, "Motorola XGATE embedded processor"},
    {116, "Infineon Technologies xc16x"},
    {117, "Renesas M16C series microprocessors"},
    {118, "Microchip Technology dsPIC30F Digital Signal Controller"},
    {119, "Freescale Communication Engine RISC core"},
    {120, "Renesas M32c"},
    {131, "Altium TSK3000 core"},
    {132, "Freescale RS08 embedded processor"},
    {134, "Cyan Technology eCOG2 microprocessor"},
    {135, "SUNPLUS S+Core"},
    {136, "New Japan Radio (NJR) 24-bit DSP Processor"},
    {137, "Broadcom VideoCore III processor"},
    {138, "Lattice Mico32"},
    {139, "Seiko Epson C17 family"},
    {140, "Texas Instruments TMS320C6000 DSP family"},
    {141, "Texas Instruments TMS320C2000 DSP family"},
    {142, "Texas Instruments TMS320C55x DSP family"},
    {160, "STMicroelectronics 64bit VLIW Data Signal Processor"},
    {161, "Cypress M8C microprocessor"},
    {162, "Renesas R32C series microprocessors"},
    {163, "NXP Semiconductors TriMedia architecture family"},
    {164, "QUALCOMM DSP6 Processor"},
    {165, "Intel 8051 and variants"},
    {166, "STMicroelectronics STxP7x family"},
    {167, "Andes Technology compact code size embedded RISC processor family"},
    {168, "Cyan Technology eCOG1X family"},
    {169, "Dallas Semiconductor MAXQ30 Core microcontrollers"},
    {170, "New Japan Radio (NJR) 16-bit DSP Processor"},
    {171, "M2000 Reconfigurable RISC Microprocessor"},
    {172, "Cray Inc. NV2 vector architecture"},
    {173, "Renesas RX"},
    {174, "Imagination Technologies Meta processor architecture"},
    {175, "MCST Elbrus general purpose hardware architecture"},
    {176, "Cyan Technology eCOG16 family"},
    {177, "Xilinx MicroBlaze"},
    {178, "Freescale Extended Time Processing Unit"},
    {179, "Infineon Technologies SLE9X core"},
    {180, "Intel L1OM"},
    {181, "Intel K1OM"},
    {183, "AArch64"},
    {185, "Atmel Corporation 32-bit microprocessor family"},
    {186, "STMicroeletronics STM8 8-bit microcontroller"},
    {187, "Tilera TILE64 multicore architecture family"},
    {188, "Tilera TILEPro multicore architecture family"},
    {189, "Xilinx MicroBlaze"},
    {190, "NVIDIA CUDA architecture"},
    {191, "Tilera TILE-Gx multicore architecture family"},
    {197, "Renesas RL78"},
    {4183, "Atmel AVR 8-bit microcontroller"},
    {4643, "Adapteva EPIPHANY"},
    {9520, "Morpho Techologies MT processor"},
    {13104, "Fujitsu FR30"},
    {18056, "Infineon Technologies xc16x"},
    {21569, "Fujitsu FR-V"},
    {23205, "OpenDLX"},
    {30288, "d10v"},
    {30326, "d30v"},
    {33303, "Ubicom IP2xxx 8-bit microcontrollers"},
    {33906, "OpenRISC"},
    {36902, "Alpha"},
    {36929, "Renesas M32R (formerly Mitsubishi M32r)"},
    {36992, "Renesas V850 (using RH850 ABI)"},
    {41872, "IBM S/390"},
    {43975, "Tensilica Xtensa Processor"},
    {44357, "Sanyo XStormy16 CPU core"},
    {47787, "Xilinx MicroBlaze"},
    {48879, "mn10300"},
    {57005, "mn10200"},
    {61453, "Toshiba MeP Media Engine"},
    {65200, "Renesas M32c"},
    {65210, "Vitesse IQ2000"},
    {65211, "Altera Nios"},
    {65261, "Moxie"},
};
// Keeps the table usable by the binary search; a row added out of order, or a repeated number,
// fails here.
static_assert(sorted(machine_names));

// Indexed directly by the OS ABI byte, so entries must keep their positions: 6 is Solaris, 13 is
// OpenVMS and 16 is the last. The two nulls hold places 4 and 5. Values that depend on the machine
// are handled in osabi_name_text instead.
constexpr const char *osabi_names[] = {
    "UNIX - System V", "UNIX - HP-UX",   "UNIX - NetBSD",  "UNIX - WOX",          nullptr, nullptr,
    "UNIX - Solaris",  "UNIX - AIX",     "UNIX - IRIX",    "UNIX - FreeBSD",      "UNIX - TRU64",
    "Novell - Modesto", "UNIX - OpenBSD", "VMS - OpenVMS", "HP - Non-Stop Kernel", "AROS",
    "FenixOS",
};

// Section types that are named without regard to the machine. section_type_text searches this
// table first, so its rows win over processor tables: 0x7ffffffd and 0x7fffffff are named here
// although they lie in the processor-specific range.
constexpr number_name section_type_names[] = {
    {0, "NULL"},
    {1, "PROGBITS"},
    {2, "SYMTAB"},
    {3, "STRTAB"},
    {4, "RELA"},
    {5, "HASH"},
    {6, "DYNAMIC"},
    {7, "NOTE"},
    {8, "NOBITS"},
    {9, "REL"},
    {10, "SHLIB"},
    {11, "DYNSYM"},
    {14, "INIT_ARRAY"},
    {15, "FINI_ARRAY"},
    {16, "PREINIT_ARRAY"},
    {17, "GROUP"},
    {18, "SYMTAB SECTION INDICIES"},
    {0x6ffffff0, "VERSYM"},
    {0x6ffffff6, "WOX_HASH"},
    {0x6ffffff7, "WOX_LIBLIST"},
    {0x6ffffffc, "VERDEF"},
    {0x6ffffffd, "VERDEF"},
    {0x6ffffffe, "VERNEED"},
    {0x6fffffff, "VERSYM"},
    {0x7ffffffd, "AUXILIARY"},
    {0x7fffffff, "FILTER"},
};
static_assert(sorted(section_type_names));

// Indexed by the type less 0x70000000.
constexpr const char *mips_section_types[] = {
    "MIPS_LIBLIST",
    "MIPS_MSYM",
    "MIPS_CONFLICT",
    "MIPS_GPTAB",
    "MIPS_UCODE",
    "MIPS_DEBUG",
    "MIPS_REGINFO",
    "MIPS_PACKAGE",
    "MIPS_PACKSYM",
    "MIPS_RELD",
    nullptr,
    "MIPS_IFACE",
    "MIPS_CONTENT",
    "MIPS_OPTIONS",
    nullptr,
    nullptr,
    "MIPS_SHDR",
    "MIPS_FDESC",
    "MIPS_EXTSYM",
    "MIPS_DENSE",
    "MIPS_PDESC",
    "MIPS_LOCSYM",
    "MIPS_AUXSYM",
    "MIPS_OPTSYM",
    "MIPS_LOCSTR",
    "MIPS_LINE",
    "MIPS_RFDESC",
    "MIPS_DELTASYM",
    "MIPS_DELTAINST",
    "MIPS_DELTACLASS",
    "MIPS_DWARF",
    "MIPS_DELTADECL",
    "MIPS_SYMBOL_LIB",
    "MIPS_EVENTS",
    "MIPS_TRANSLATE",
    "MIPS_PIXIE",
    "MIPS_XLATE",
    "MIPS_XLATE_DEBUG",
    "MIPS_WHIRL",
    "MIPS_EH_REGION",
    "MIPS_XLATE_OLD",
    "MIPS_PDR_EXCEPTION",
};

// Indexed by the type less 0x70000000. The three nulls keep the later entries in place, so that
// 0x70000008 gives PARISC_SYMEXTN and 0x70000005 gives no name.
constexpr const char *parisc_section_types[] = {
    "PARISC_EXT", "PARISC_UNWIND", "PARISC_DOC", "PARISC_ANNOT", "PARISC_DLKM",
    nullptr,      nullptr,         nullptr,      "PARISC_SYMEXTN", "PARISC_STUBS",
};

// Searched by the full type, not by an offset from 0x70000000. Rows must ascend here and in the
// other short tables that have no static_assert; for those the order is kept by hand.
constexpr number_name arm_section_types[] = {
    {0x70000001, "ARM_EXIDX"},
    {0x70000002, "ARM_PREEMPTMAP"},
    {0x70000003, "ARM_ATTRIBUTES"},
    {0x70000004, "ARM_DEBUGOVERLAY"},
    {0x70000005, "ARM_OVERLAYSECTION"},
};

constexpr number_name x86_64_section_types[] = {
    {0x70000001, "X86_64_UNWIND"},
};

// The numbers fall in two distant groups, which is why this is a searched table and not an indexed
// list. Both groups lie within 0x70000000 to 0x7fffffff, the span section_type_text hands to the
// processor tables.
constexpr number_name msp430_section_types[] = {
    {0x70000003, "MSP430_ATTRIBUTES"},
    {0x7f000005, "MSP430_SEC_FLAGS"},
    {0x7f000006, "MSP430_SYM_ALIASES"},
};

constexpr number_name c6000_section_types[] = {
    {0x70000001, "C6000_UNWIND"}, {0x70000002, "C6000_PREEMPTMAP"}, {0x70000003, "C6000_ATTRIBUTES"},
    {0x7f000000, "TI_ICODE"},     {0x7f000001, "TI_XREF"},          {0x7f000002, "TI_HANDLER"},
    {0x7f000003, "TI_INITINFO"},  {0x7f000004, "TI_PHATTRS"},
};

constexpr number_name aarch64_section_types[] = {
    {0x70000003, "AARCH64_ATTRIBUTES"},
};

// Covers two ranges that are reached by different routes in section_type_text: the 0x6000000x rows
// through its OS-specific branch, and the rows from 0x70000000 up through its processor branch.
constexpr number_name ia64_section_types[] = {
    {0x60000000, "VMS_TRACE"},         {0x60000001, "VMS_TIE_SIGNATURES"}, {0x60000002, "VMS_DEBUG"},
    {0x60000003, "VMS_DEBUG_STR"},     {0x60000004, "VMS_LINKAGES"},       {0x60000005, "VMS_SYMBOL_VECTOR"},
    {0x60000006, "VMS_FIXUP"},         {0x70000000, "IA_64_EXT"},          {0x70000001, "IA_64_UNWIND"},
    {0x79000000, "IA_64_PRIORITY_INIT"},
};
static_assert(sorted(ia64_section_types));

// Dynamic tags that are named without regard to the machine, searched before any range test in
// dynamic_tag_text. Gaps are left out instead of being filled with null rows; 31, for example, has
// no row and ends up as "<unknown>: 1f".
constexpr number_name dynamic_tag_names[] = {
    {0, "NULL"},
    {1, "NEEDED"},
    {2, "PLTRELSZ"},
    {3, "PLTGOT"},
    {4, "HASH"},
    {5, "STRTAB"},
    {6, "SYMTAB"},
    {7, "RELA"},
    {8, "RELASZ"},
    {9, "RELAENT"},
    {10, "STRSZ"},
    {11, "SYMENT"},
    {12, "INIT"},
    {13, "FINI"},
    {14, "SONAME"},
    {15, "RPATH"},
    {16, "SYMBOLIC"},
    {17, "REL"},
    {18, "RELSZ"},
    {19, "RELENT"},
    {20, "PLTREL"},
    {21, "DEBUG"},
    {22, "TEXTREL"},
    {23, "JMPREL"},
    {24, "BIND_NOW"},
    {25, "INIT_ARRAY"},
    {26, "FINI_ARRAY"},
    {27, "INIT_ARRAYSZ"},
    {28, "FINI_ARRAYSZ"},
    {29, "RUNPATH"},
    {30, "FLAGS"},
    {32, "PREINIT_ARRAY"},
    {33, "PREINIT_ARRAYSZ"},
    {0x6ffffdf5, "WOX_PRELINKED"},
    {0x6ffffdf6, "WOX_CONFLICTSZ"},
    {0x6ffffdf7, "WOX_LIBLISTSZ"},
    {0x6ffffdf8, "CHECKSUM"},
    {0x6ffffdf9, "PLTPADSZ"},
    {0x6ffffdfa, "MOVEENT"},
    {0x6ffffdfb, "MOVESZ"},
    {0x6ffffdfc, "FEATURE"},
    {0x6ffffdfd, "POSFLAG_1"},
    {0x6ffffdfe, "SYMINSZ"},
    {0x6ffffdff, "SYMINENT"},
    {0x6ffffe00, "ADDRRNGLO"},
    {0x6ffffef5, "WOX_HASH"},
    {0x6ffffef6, "TLSDESC_PLT"},
    {0x6ffffef7, "TLSDESC_GOT"},
    {0x6ffffef8, "WOX_CONFLICT"},
    {0x6ffffef9, "WOX_LIBLIST"},
    {0x6ffffefa, "CONFIG"},
    {0x6ffffefb, "DEPAUDIT"},
    {0x6ffffefc, "AUDIT"},
    {0x6ffffefd, "PLTPAD"},
    {0x6ffffefe, "MOVETAB"},
    {0x6ffffeff, "SYMINFO"},
    {0x6ffffff0, "VERSYM"},
    {0x6ffffff9, "RELACOUNT"},
    {0x6ffffffa, "RELCOUNT"},
    {0x6ffffffb, "FLAGS_1"},
    {0x6ffffffc, "VERDEF"},
    {0x6ffffffd, "VERDEFNUM"},
    {0x6ffffffe, "VERNEED"},
    {0x6fffffff, "VERNEEDNUM"},
    {0x7ffffffd, "AUXILIARY"},
    {0x7ffffffe, "USED"},
    {0x7fffffff, "FILTER"},
};
static_assert(sorted(dynamic_tag_names));

// Indexed by the tag less 0x70000001.
constexpr const char *mips_dynamic_tags[] = {
    "MIPS_RLD_VERSION",
    "MIPS_TIME_STAMP",
    "MIPS_ICHECKSUM",
    "MIPS_IVERSION",
    "MIPS_FLAGS",
    "MIPS_BASE_ADDRESS",
    "MIPS_MSYM",
    "MIPS_CONFLICT",
    "MIPS_LIBLIST",
    "MIPS_LOCAL_GOTNO",
    "MIPS_CONFLICTNO",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "MIPS_LIBLISTNO",
    "MIPS_SYMTABNO",
    "MIPS_UNREFEXTNO",
    "MIPS_GOTSYM",
    "MIPS_HIPAGENO",
    nullptr,
    "MIPS_RLD_MAP",
    "MIPS_DELTA_CLASS",
    "MIPS_DELTA_CLASS_NO",
    "MIPS_DELTA_INSTANCE",
    "MIPS_DELTA_INSTANCE_NO",
    "MIPS_DELTA_RELOC",
    "MIPS_DELTA_RELOC_NO",
    "MIPS_DELTA_SYM",
    "MIPS_DELTA_SYM_NO",
    nullptr,
    "MIPS_DELTA_CLASSSYM",
    "MIPS_DELTA_CLASSSYM_NO",
    "MIPS_CXX_FLAGS",
    "MIPS_PIXIE_INIT",
    "MIPS_SYMBOL_LIB",
    "MIPS_LOCALPAGE_GOTIDX",
    "MIPS_LOCAL_GOTIDX",
    "MIPS_HIDDEN_GOTIDX",
    "MIPS_PROTECTED_GOTIDX",
    "MIPS_OPTIONS",
    "MIPS_INTERFACE",
    "MIPS_DYNSTR_ALIGN",
    "MIPS_INTERFACE_SIZE",
    "MIPS_RLD_TEXT_RESOLVE_ADDR",
    "MIPS_PERF_SUFFIX",
    "MIPS_COMPACT_SIZE",
    "MIPS_GP_VALUE",
    "MIPS_AUX_DYNAMIC",
    "MIPS_PLTGOT",
    nullptr,
    "MIPS_RWPLT",
};

constexpr number_name sparc_dynamic_tags[] = {
    {0x70000001, "SPARC_REGISTER"},
};

// The same tag number can mean different things on different machines: 0x70000000 is PPC_GOT here,
// PPC64_GLINK in the next table and ALPHA_PLTRO in the one after. These rows therefore cannot be
// merged into the common table and must be chosen by machine.
constexpr number_name ppc_dynamic_tags[] = {
    {0x70000000, "PPC_GOT"},
    {0x70000001, "PPC_OPT"},
};

constexpr number_name ppc64_dynamic_tags[] = {
    {0x70000000, "PPC64_GLINK"},
    {0x70000001, "PPC64_OPD"},
    {0x70000002, "PPC64_OPDSZ"},
    {0x70000003, "PPC64_OPT"},
};

constexpr number_name alpha_dynamic_tags[] = {
    {0x70000000, "ALPHA_PLTRO"},
};

constexpr number_name score_dynamic_tags[] = {
    {0x70000001, "SCORE_BASE_ADDRESS"}, {0x70000002, "SCORE_LOCAL_GOTNO"}, {0x70000003, "SCORE_SYMTABNO"},
    {0x70000004, "SCORE_GOTSYM"},       {0x70000005, "SCORE_UNREFEXTNO"},  {0x70000006, "SCORE_HIPAGENO"},
};

constexpr number_name c6000_dynamic_tags[] = {
    {0x70000000, "C6000_DSBT_BASE"},
    {0x70000001, "C6000_DSBT_SIZE"},
    {0x70000002, "C6000_PREEMPTMAP"},
    {0x70000003, "C6000_DSBT_INDEX"},
};

constexpr number_name nios2_dynamic_tags[] = {
    {0x70000002, "NIOS2_GP"},
};

// Indexed by the tag less 0x60000000.
constexpr const char *hp_dynamic_tags[] = {
    "HP_LOAD_MAP",
    "HP_DLD_FLAGS",
    "HP_DLD_HOOK",
    "HP_UX10_INIT",
    "HP_UX10_INITSZ",
    "HP_PREINIT",
    "HP_PREINITSZ",
    "HP_NEEDED",
    "HP_TIME_STAMP",
    "HP_CHECKSUM",
    "HP_GST_SIZE",
    "HP_GST_VERSION",
    "HP_GST_HASHVAL",
    "HP_GST_EPLTREL",
    "HP_GST_EPLTRELSZ",
    "HP_FILTERED",
    "HP_FILTER_TLS",
    "HP_COMPAT_FILTERED",
    "HP_LAZYLOAD",
    "HP_BIND_NOW_COUNT",
    "PLT",
    "PLT_SIZE",
    "DLT",
    "DLT_SIZE",
};

// The 0x600000xx rows are reached through the OS-specific branch of dynamic_tag_text, whose lower
// limit of 0x6000000d is this table's first row. The last row, 0x70000000, is reached through
// processor_dynamic_tag instead.
constexpr number_name ia64_dynamic_tags[] = {
    {0x6000000d, "VMS_SUBTYPE"},
    {0x6000000f, "VMS_IMGIOCNT"},
    {0x60000015, "VMS_LNKFLAGS"},
    {0x60000017, "VMS_VIR_MEM_BLK_SIZ"},
    {0x60000019, "VMS_IDENT"},
    {0x6000001d, "VMS_NEEDED_IDENT"},
    {0x6000001f, "VMS_IMG_RELA_CNT"},
    {0x60000021, "VMS_SEG_RELA_CNT"},
    {0x60000023, "VMS_FIXUP_RELA_CNT"},
    {0x60000025, "VMS_FIXUP_NEEDED"},
    {0x60000027, "VMS_SYMVEC_CNT"},
    {0x6000002b, "VMS_XLATED"},
    {0x6000002d, "VMS_STACKSIZE"},
    {0x6000002f, "VMS_UNWINDSZ"},
    {0x60000031, "VMS_UNWIND_CODSEG"},
    {0x60000033, "VMS_UNWIND_INFOSEG"},
    {0x60000035, "VMS_LINKTIME"},
    {0x60000037, "VMS_SEG_NO"},
    {0x60000039, "VMS_SYMVEC_OFFSET"},
    {0x6000003b, "VMS_SYMVEC_SEG"},
    {0x6000003d, "VMS_UNWIND_OFFSET"},
    {0x6000003f, "VMS_UNWIND_SEG"},
    {0x60000041, "VMS_STRTAB_OFFSET"},
    {0x60000043, "VMS_SYSVER_OFFSET"},
    {0x60000045, "VMS_IMG_RELA_OFF"},
    {0x60000047, "VMS_SEG_RELA_OFF"},
    {0x60000049, "VMS_FIXUP_RELA_OFF"},
    {0x6000004b, "VMS_PLTGOT_OFFSET"},
    {0x6000004d, "VMS_PLTGOT_SEG"},
    {0x6000004f, "VMS_FPMODE"},
    {0x70000000, "IA_64_PLT_RESERVE"},
};
static_assert(sorted(ia64_dynamic_tags));

// The numbers are hexadecimal and jump from 0x60000009 to 0x60000010, so 0x6000000a to 0x6000000f
// have no name.
constexpr number_name parisc_segment_types[] = {
    {0x60000000, "HP_TLS"},
    {0x60000001, "HP_CORE_NONE"},
    {0x60000002, "HP_CORE_VERSION"},
    {0x60000003, "HP_CORE_KERNEL"},
    {0x60000004, "HP_CORE_COMM"},
    {0x60000005, "HP_CORE_PROC"},
    {0x60000006, "HP_CORE_LOADABLE"},
    {0x60000007, "HP_CORE_STACK"},
    {0x60000008, "HP_CORE_SHM"},
    {0x60000009, "HP_CORE_MMF"},
    {0x60000010, "HP_PARALLEL"},
    {0x60000011, "HP_FASTBIND"},
    {0x60000012, "HP_OPT_ANNOT"},
    {0x60000013, "HP_HSL_ANNOT"},
    {0x60000014, "HP_STACK"},
    {0x60000015, "HP_CORE_UTSNAME"},
    {0x70000000, "PARISC_ARCHEXT"},
    {0x70000001, "PARISC_UNWIND"},
    {0x70000002, "PARISC_WEAKORDER"},
};
static_assert(sorted(parisc_segment_types));

// Applies only to notes in core files. The same small numbers mean something else in other ELF
// files, so note_type_text checks the file type before searching here.
constexpr number_name core_note_types[] = {
    {1, "NT_PRSTATUS (prstatus structure)"},
    {2, "NT_FPREGSET (floating point registers)"},
    {3, "NT_PRPSINFO (prpsinfo structure)"},
    {4, "NT_TASKSTRUCT (task structure)"},
    {6, "NT_AUXV (auxiliary vector)"},
    {10, "NT_PSTATUS (pstatus structure)"},
    {12, "NT_FPREGS (floating point registers)"},
    {13, "NT_PSINFO (psinfo structure)"},
    {16, "NT_LWPSTATUS (lwpstatus_t structure)"},
    {17, "NT_LWPSINFO (lwpsinfo_t structure)"},
    {18, "NT_WIN32PSTATUS (win32_pstatus structure)"},
    {0x100, "NT_PPC_VMX (ppc Altivec registers)"},
    {0x102, "NT_PPC_VSX (ppc VSX registers)"},
    {0x200, "NT_386_TLS (x86 TLS information)"},
    {0x201, "NT_386_IOPERM (x86 I/O permissions)"},
    {0x202, "NT_X86_XSTATE (x86 XSAVE extended state)"},
    {0x300, "NT_S390_HIGH_GPRS (s390 upper register halves)"},
    {0x301, "NT_S390_TIMER (s390 timer register)"},
    {0x302, "NT_S390_TODCMP (s390 TOD comparator register)"},
    {0x303, "NT_S390_TODPREG (s390 TOD programmable register)"},
    {0x304, "NT_S390_CTRS (s390 control registers)"},
    {0x305, "NT_S390_PREFIX (s390 prefix register)"},
    {0x306, "NT_S390_LAST_BREAK (s390 last breaking event address)"},
    {0x307, "NT_S390_SYSTEM_CALL (s390 system call restart data)"},
    {0x308, "NT_S390_TDB (s390 transaction diagnostic block)"},
    {0x400, "NT_ARM_VFP (arm VFP registers)"},
    {0x401, "NT_ARM_TLS (AArch TLS registers)"},
    {0x402, "NT_ARM_HW_BREAK (AArch hardware breakpoint registers)"},
    {0x403, "NT_ARM_HW_WATCH (AArch hardware watchpoint registers)"},
    {0x46494c45, "NT_FILE (mapped files)"},
    {0x46e62b7f, "NT_PRXFPREG (user_xfpregs structure)"},
    {0x53494749, "NT_SIGINFO (siginfo_t data)"},
};
static_assert(sorted(core_note_types));

// Relocation numbers with many gaps, such as 0x28 and 0x29, and a separate block from 0x70000000
// up. A number in a gap makes lookup return null.
constexpr number_name ia64_reloc_types[] = {
    {0, "R_IA64_NONE"},
    {0x21, "R_IA64_IMM14"},
    {0x22, "R_IA64_IMM22"},
    {0x23, "R_IA64_IMM64"},
    {0x24, "R_IA64_DIR32MSB"},
    {0x25, "R_IA64_DIR32LSB"},
    {0x26, "R_IA64_DIR64MSB"},
    {0x27, "R_IA64_DIR64LSB"},
    {0x2a, "R_IA64_GPREL22"},
    {0x2b, "R_IA64_GPREL64I"},
    {0x2c, "R_IA64_GPREL32MSB"},
    {0x2d, "R_IA64_GPREL32LSB"},
    {0x2e, "R_IA64_GPREL64MSB"},
    {0x2f, "R_IA64_GPREL64LSB"},
    {0x32, "R_IA64_LTOFF22"},
    {0x33, "R_IA64_LTOFF64I"},
    {0x3a, "R_IA64_PLTOFF22"},
    {0x3b, "R_IA64_PLTOFF64I"},
    {0x3e, "R_IA64_PLTOFF64MSB"},
    {0x3f, "R_IA64_PLTOFF64LSB"},
    {0x43, "R_IA64_FPTR64I"},
    {0x44, "R_IA64_FPTR32MSB"},
    {0x45, "R_IA64_FPTR32LSB"},
    {0x46, "R_IA64_FPTR64MSB"},
    {0x47, "R_IA64_FPTR64LSB"},
    {0x48, "R_IA64_PCREL60B"},
    {0x49, "R_IA64_PCREL21B"},
    {0x4a, "R_IA64_PCREL21M"},
    {0x4b, "R_IA64_PCREL21F"},
    {0x4c, "R_IA64_PCREL32MSB"},
    {0x4d, "R_IA64_PCREL32LSB"},
    {0x4e, "R_IA64_PCREL64MSB"},
    {0x4f, "R_IA64_PCREL64LSB"},
    {0x52, "R_IA64_LTOFF_FPTR22"},
    {0x53, "R_IA64_LTOFF_FPTR64I"},
    {0x54, "R_IA64_LTOFF_FPTR32MSB"},
    {0x55, "R_IA64_LTOFF_FPTR32LSB"},
    {0x56, "R_IA64_LTOFF_FPTR64MSB"},
    {0x57, "R_IA64_LTOFF_FPTR64LSB"},
    {0x5c, "R_IA64_SEGREL32MSB"},
    {0x5d, "R_IA64_SEGREL32LSB"},
    {0x5e, "R_IA64_SEGREL64MSB"},
    {0x5f, "R_IA64_SEGREL64LSB"},
    {0x64, "R_IA64_SECREL32MSB"},
    {0x65, "R_IA64_SECREL32LSB"},
    {0x66, "R_IA64_SECREL64MSB"},
    {0x67, "R_IA64_SECREL64LSB"},
    {0x6c, "R_IA64_REL32MSB"},
    {0x6d, "R_IA64_REL32LSB"},
    {0x6e, "R_IA64_REL64MSB"},
    {0x6f, "R_IA64_REL64LSB"},
    {0x74, "R_IA64_LTV32MSB"},
    {0x75, "R_IA64_LTV32LSB"},
    {0x76, "R_IA64_LTV64MSB"},
    {0x77, "R_IA64_LTV64LSB"},
    {0x79, "R_IA64_PCREL21BI"},
    {0x7a, "R_IA64_PCREL22"},
    {0x7b, "R_IA64_PCREL64I"},
    {0x80, "R_IA64_IPLTMSB"},
    {0x81, "R_IA64_IPLTLSB"},
    {0x84, "R_IA64_COPY"},
    {0x86, "R_IA64_LTOFF22X"},
    {0x87, "R_IA64_LDXMOV"},
    {0x91, "R_IA64_TPREL14"},
    {0x92, "R_IA64_TPREL22"},
    {0x93, "R_IA64_TPREL64I"},
    {0x96, "R_IA64_TPREL64MSB"},
    {0x97, "R_IA64_TPREL64LSB"},
    {0x9a, "R_IA64_LTOFF_TPREL22"},
    {0xa6, "R_IA64_DTPMOD64MSB"},
    {0xa7, "R_IA64_DTPMOD64LSB"},
    {0xaa, "R_IA64_LTOFF_DTPMOD22"},
    {0xb1, "R_IA64_DTPREL14"},
    {0xb2, "R_IA64_DTPREL22"},
    {0xb3, "R_IA64_DTPREL64I"},
    {0xb4, "R_IA64_DTPREL32MSB"},
    {0xb5, "R_IA64_DTPREL32LSB"},
    {0xb6, "R_IA64_DTPREL64MSB"},
    {0xb7, "R_IA64_DTPREL64LSB"},
    {0xba, "R_IA64_LTOFF_DTPREL22"},
    {0x70000000, "R_IA64_VMS_DIR8"},
    {0x70000001, "R_IA64_VMS_DIR16LSB"},
    {0x70000002, "R_IA64_VMS_CALL_SIGNATURE"},
    {0x70000003, "R_IA64_VMS_EXECLET_FUNC"},
    {0x70000004, "R_IA64_VMS_EXECLET_DATA"},
    {0x70000005, "R_IA64_VMS_FIX8"},
    {0x70000006, "R_IA64_VMS_FIX16"},
    {0x70000007, "R_IA64_VMS_FIX32"},
    {0x70000008, "R_IA64_VMS_FIX64"},
    {0x70000009, "R_IA64_VMS_FIXFD"},
    {0x7000000a, "R_IA64_VMS_ACC_LOAD"},
    {0x7000000b, "R_IA64_VMS_ACC_ADD"},
    {0x7000000c, "R_IA64_VMS_ACC_SUB"},
    {0x7000000d, "R_IA64_VMS_ACC_MUL"},
    {0x7000000e, "R_IA64_VMS_ACC_DIV"},
    {0x7000000f, "R_IA64_VMS_ACC_AND"},
    {0x70000010, "R_IA64_VMS_ACC_IOR"},
    {0x70000011, "R_IA64_VMS_ACC_EOR"},
    {0x70000012, "R_IA64_VMS_ACC_ASH"},
    {0x70000014, "R_IA64_VMS_ACC_STO8"},
    {0x70000015, "R_IA64_VMS_ACC_STO16LSH"},
    {0x70000016, "R_IA64_VMS_ACC_STO32LSH"},
    {0x70000017, "R_IA64_VMS_ACC_STO64LSH"},
};
static_assert(sorted(ia64_reloc_types));

}  // namespace

// Does not return null: a number without a row is formatted in hex, so 12 gives "<unknown>: 0xc".
// That text lives in the static buffer and is replaced by the next unknown machine, so a caller
// that needs two results at once must copy the first.
const char *machine_name_text(unsigned machine) {
  static char buffer[64];
  if (const char *name = lookup(machine_names, machine)) return name;
  std::snprintf(buffer, sizeof buffer, "<unknown>: 0x%x", machine);
  return buffer;
}

const char *osabi_name_text(unsigned osabi) {
  static char buffer[32];
  // The table comes first, so the machine matters only for values it does not name, that is 4, 5
  // and anything above 16.
  if (const char *name = indexed(osabi_names, osabi)) return name;
  // From here on the value alone is not enough. The machine comes from the loaded header even
  // though the OS ABI arrives as an argument, so the result can differ between objects for the
  // same argument.
  unsigned machine = current_machine();
  // 97 means ARM only when the machine is 40; on any other machine it falls through and is printed
  // in hex as "<unknown: 61>".
  if (osabi == 97 && machine == 40) return "ARM";
  // 255 is read as a standalone application for these two machine numbers only.
  if (osabi == 255 && (machine == 105 || machine == 4185)) return "Standalone App";
  // 64 and 65 are given these names only on machine 140, the TMS320C6000 family in machine_names.
  if (osabi == 64 && machine == 140) return "Bare-metal C6000";
  if (osabi == 65 && machine == 140) return "Linux C6000";
  std::snprintf(buffer, sizeof buffer, "<unknown: %x>", osabi);
  return buffer;
}

// Names the five fixed file types, then sorts the rest by range. Does not return null. The same
// numbers are tested directly elsewhere: 4 selects core notes in note_type_text, and 2 or 3
// affects the OpenVMS text in symbol_other_text.
const char *elf_file_type_name(unsigned e_type) {
  static char buffer[32];
  switch (e_type) {
    case 0: return "NONE (None)";
    case 1: return "REL (Relocatable file)";
    case 2: return "EXEC (Executable file)";
    case 3: return "DYN (Shared object file)";
    case 4: return "CORE (Core file)";
    default: break;
  }
  // 0xfe00 to 0xfeff is the OS-specific range and everything from 0xff00 up counts as
  // processor-specific, so 0xfe01 prints as "OS Specific: (fe01)". Values from 5 to 0xfdff belong
  // to neither and are shown as unknown.
  if (e_type >= 0xfe00 && e_type <= 0xfeff) {
    std::snprintf(buffer, sizeof buffer, "OS Specific: (%x)", e_type);
  } else if (e_type >= 0xff00) {
    // The longest text this function builds: with eight hex digits it takes 30 characters plus the
    // terminator, which fits the 32-byte buffer.
    std::snprintf(buffer, sizeof buffer, "Processor Specific: (%x)", e_type);
  } else {
    std::snprintf(buffer, sizeof buffer, "<unknown>: %x", e_type);
  }
  return buffer;
}

// Unlike section_type_text, this may return null, so callers must test the result.
const char *ia64_section_type_text(std::uint32_t type) {
  // In this range bits 16 to 23 carry an OS ABI number, which is named in place of the section
  // type: 0x780d0000 gives 13, hence "VMS - OpenVMS". An unnamed OS ABI still gives text, held in
  // osabi_name_text's static buffer, so it lasts only until that function next formats an unknown
  // value.
  if (type >= 0x78000000 && type <= 0x78ffffff) return osabi_name_text((type >> 16) & 0xff);
  return lookup(ia64_section_types, type);
}

// Chooses the table for the loaded machine, since processor-specific types overlap: 0x70000001 is
// ARM_EXIDX on ARM but X86_64_UNWIND on x86-64. Returns null for machines without a table and for
// types the table does not name; section_type_text then prints an offset.
static const char *processor_section_type(std::uint32_t type) {
  switch (current_machine()) {
    case 8:
    // section_type_text calls this only for types from 0x70000000 up, so the subtraction gives a
    // plain offset: 0x70000006 becomes 6, MIPS_REGINFO.
    case 10: return indexed(mips_section_types, type - 0x70000000);
    case 15: return indexed(parisc_section_types, type - 0x70000000);
    case 40: return lookup(arm_section_types, type);
    case 50: return ia64_section_type_text(type);
    case 62:
    case 180:
    // Intel L1OM and K1OM, 180 and 181, share the x86-64 table.
    case 181: return lookup(x86_64_section_types, type);
    case 105: return lookup(msp430_section_types, type);
    case 140: return lookup(c6000_section_types, type);
    case 183: return lookup(aarch64_section_types, type);
    default: return nullptr;
  }
}

// Tries the common names, then the machine's own names for the range, and last formats the offset
// from the start of the range, so it does not return null. On x86-64, 0x70000001 gives
// X86_64_UNWIND, while 0x70000009 has no row and gives "LOPROC+9". The formatted text is
// overwritten by the next call that has to format one.
const char *section_type_text(std::uint32_t type) {
  static char buffer[32];
  // Must stay ahead of the range tests. Otherwise values such as 0x6ffffff6 would be printed as an
  // offset instead of by name.
  if (const char *name = lookup(section_type_names, type)) return name;
  if (type >= 0x70000000 && type <= 0x7fffffff) {
    if (const char *name = processor_section_type(type)) return name;
    std::snprintf(buffer, sizeof buffer, "LOPROC+%x", type - 0x70000000);
  } else if (type >= 0x60000000 && type <= 0x6fffffff) {
    // Machine 50 is Intel IA-64, the only machine with named section types of its own in the
    // OS-specific range. On others the type goes straight to the offset form.
    if (current_machine() == 50) {
      if (const char *name = ia64_section_type_text(type)) return name;
    }
    std::snprintf(buffer, sizeof buffer, "LOOS+%x", type - 0x60000000);
  } else if (type >= 0x80000000) {
    std::snprintf(buffer, sizeof buffer, "LOUSER+%x", type - 0x80000000);
  } else {
    // Reached by types below 0x60000000 that have no row, such as 12, which prints as "0000000c:
    // <unknown>".
    std::snprintf(buffer, sizeof buffer, "%08x: <unknown>", type);
  }
  return buffer;
}

// Returns null for a tag without a row, so a direct caller must test the result; dynamic_tag_text
// does so before it falls back to a number.
const char *ia64_dynamic_tag_text(std::uint64_t tag) { return lookup(ia64_dynamic_tags, tag); }

// The dynamic-tag counterpart of processor_section_type: machine numbers pick the table and null
// means no name. The numbers are matched exactly, so a related machine with a different number
// gets a table only if it has its own case.
static const char *processor_dynamic_tag(std::uint64_t tag) {
  switch (current_machine()) {
    case 8:
    // The MIPS list starts at 0x70000001, one above the start of the processor range. The test
    // answers null for 0x70000000 before the unsigned subtraction can wrap. 0x70000016 becomes
    // index 21, MIPS_RLD_MAP.
    case 10: return tag >= 0x70000001 ? indexed(mips_dynamic_tags, tag - 0x70000001) : nullptr;
    case 43: return lookup(sparc_dynamic_tags, tag);
    case 20: return lookup(ppc_dynamic_tags, tag);
    case 21: return lookup(ppc64_dynamic_tags, tag);
    case 50: return ia64_dynamic_tag_text(tag);
    case 36902: return lookup(alpha_dynamic_tags, tag);
    case 135: return lookup(score_dynamic_tags, tag);
    case 140: return lookup(c6000_dynamic_tags, tag);
    case 113: return lookup(nios2_dynamic_tags, tag);
    default: return nullptr;
  }
}

// Works like section_type_text but shows the whole tag, not an offset, when no name is found. Does
// not return null, and formatted text lasts only until the next call that formats a tag.
const char *dynamic_tag_text(std::uint64_t tag) {
  static char buffer[64];
  // Common names first: 0x7ffffffd to 0x7fffffff would otherwise be taken for processor-specific
  // tags.
  if (const char *name = lookup(dynamic_tag_names, tag)) return name;
  unsigned machine = current_machine();
  if (tag >= 0x70000000 && tag <= 0x7fffffff) {
    if (const char *name = processor_dynamic_tag(tag)) return name;
    std::snprintf(buffer, sizeof buffer, "Processor Specific: %lx", static_cast<unsigned long>(tag));
  } else if ((tag >= 0x6000000d && tag <= 0x6ffff000) || (machine == 15 && tag >= 0x60000000 && tag <= 0x6fffffff)) {
    // The general OS-specific range starts at 0x6000000d and ends at 0x6ffff000. On machine 15,
    // HPPA, it is widened to the full 0x60000000 to 0x6fffffff, because the HP list starts at
    // offset 0. Without that, 0x60000007 would be shown as unknown there instead of as HP_NEEDED.
    const char *name = nullptr;
    // Both ways into this branch ensure a tag of at least 0x60000000, so the subtraction cannot
    // wrap. Tags beyond the list's 24 entries give null and are formatted below.
    if (machine == 15) name = indexed(hp_dynamic_tags, tag - 0x60000000);
    if (machine == 50) name = ia64_dynamic_tag_text(tag);
    if (name != nullptr) return name;
    std::snprintf(buffer, sizeof buffer, "Operating System specific: %lx", static_cast<unsigned long>(tag));
  } else {
    std::snprintf(buffer, sizeof buffer, "<unknown>: %lx", static_cast<unsigned long>(tag));
  }
  return buffer;
}

// Returns null for a type without a row and does not look at the machine, so the caller must
// decide when PA-RISC names apply.
const char *parisc_segment_type_text(std::uint64_t type) { return lookup(parisc_segment_types, type); }

const char *note_type_text(std::uint32_t type) {
  static char buffer[64];
  // File type 4 is a core file. Type 1 is then NT_PRSTATUS, but NT_VERSION in any other file. A
  // core note without a row goes on to the hex text and does not try the non-core names.
  if (current_file_type() == 4) {
    if (const char *name = lookup(core_note_types, type)) return name;
  } else if (type == 1) {
    return "NT_VERSION (version)";
  } else if (type == 2) {
    return "NT_ARCH (architecture)";
  }
  // Shared by both kinds of file: type 5 in a core file, which has no row, gives "Unknown note
  // type: (0x00000005)".
  std::snprintf(buffer, sizeof buffer, "Unknown note type: (0x%08x)", type);
  return buffer;
}

// Explains the st_other bits of a symbol, whose meaning depends on the machine. Zero gives an
// empty string, and anything not recognised ends as "<other>: " and the hex value, so the result
// is not null. The three buffers belong to separate branches; a later call that takes the same
// branch overwrites the earlier text.
const char *symbol_other_text(unsigned other) {
  static char local_entry_buffer[32];
  static char other_buffer[32];
  static char vms_buffer[32];
  if (other == 0) return "";
  unsigned machine = current_machine();
  if (machine == 21) {
    // On PowerPC64 the top three bits of the byte encode the distance to the local entry point as
    // a power of two. Clearing the low two bits of the result turns codes 0 and 1, which would
    // give 1 and 2, into 0. For 0x60 the code is 3 and the offset 8; the largest, code 7, is 128.
    unsigned offset = (1u << ((other >> 5) & 7)) & ~3u;
    // A zero offset means there is no separate local entry to report, so the value falls through
    // to the plain hex form.
    if (offset != 0) {
      std::snprintf(local_entry_buffer, sizeof local_entry_buffer, "<localentry>: %d", offset);
      return local_entry_buffer;
    }
  } else if (machine == 50 && current_osabi() == 13) {
    // Both arrays have four entries and are indexed by two masked bits, so the index cannot run
    // past the end. The leading space in each string is the separator between the two parts.
    static constexpr const char *function_kinds[] = {" CA", " VEC", " FD", " RSV"};
    static constexpr const char *linkage_kinds[] = {" IGN", " RSV", " STD", " LNK"};
    // The buffer is static and may hold text from an earlier call. It must be emptied because the
    // block below fills it only for some file types, and strlen then measures what is there.
    vms_buffer[0] = '\0';
    unsigned type = current_file_type();
    // The function kind, bits 4 and 5, is shown only for executable and shared object files.
    // Otherwise the text starts with the linkage kind.
    if (type == 2 || type == 3) {
      std::snprintf(vms_buffer, sizeof vms_buffer, "%s", function_kinds[(other >> 4) & 3]);
    }
    std::size_t used = std::strlen(vms_buffer);
    // Appends after whatever was written, with the remaining space as the limit. In an executable,
    // 0x90 gives " VEC" from bits 4 and 5 and " STD" from bits 6 and 7.
    std::snprintf(vms_buffer + used, sizeof vms_buffer - used, "%s", linkage_kinds[(other >> 6) & 3]);
    // Skips the leading space, which is present whether or not a function kind was written, so the
    // example above reads "VEC STD".
    return vms_buffer + 1;
  } else if (machine == 8) {
    // These are matches on the whole value, not bit tests. 0xa0 needs its own case although it is
    // 0x80 and 0x20 combined, and a combination without a case, such as 0x24, is printed in hex.
    switch (other) {
      case 4: return "OPTIONAL";
      case 8: return "MIPS PLT";
      case 0x20: return "MIPS PIC";
      case 0x80: return "MICROMIPS";
      case 0xa0: return "MICROMIPS, MIPS PIC";
      case 0xf0: return "MIPS16";
      default: break;
    }
  }
  std::snprintf(other_buffer, sizeof other_buffer, "<other>: %x", other);
  return other_buffer;
}

// Returns null for a relocation number without a row, leaving the fallback text to the caller.
const char *ia64_reloc_type_text(std::uint64_t type) { return lookup(ia64_reloc_types, type); }
