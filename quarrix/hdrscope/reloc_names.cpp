// Dense lists indexed by type; a gap is a null.
#include "quarrix/hdrscope/reloc_names.h"

#include "quarrix/hdrscope/elf_names.h"

#include <cstddef>

namespace {

// A name's position is its type number, so moving one entry renumbers all that follow. Types 0 to
// 43 are named except 12 and 13; 44 to 249 are nulls that carry R_386_WOX_VTINHERIT to 250 and
// R_386_WOX_VTENTRY to 251. To name a type inside the gap, replace its null: inserting a string
// would push the last two names to 251 and 252. Types from 252 on fail the bound in pick and give
// null, just as a gap does.
const char *const i386_names[] = {
    "R_386_NONE", "R_386_32", "R_386_PC32", "R_386_GOT32", "R_386_PLT32", "R_386_COPY", "R_386_GLOB_DAT",
    "R_386_JUMP_SLOT", "R_386_RELATIVE", "R_386_GOTOFF", "R_386_GOTPC", "R_386_32PLT", nullptr, nullptr,
    "R_386_TLS_TPOFF", "R_386_TLS_IE", "R_386_TLS_GOTIE", "R_386_TLS_LE", "R_386_TLS_GD", "R_386_TLS_LDM",
    "R_386_16", "R_386_PC16", "R_386_8", "R_386_PC8", "R_386_TLS_GD_32", "R_386_TLS_GD_PUSH", "R_386_TLS_GD_CALL",
    "R_386_TLS_GD_POP", "R_386_TLS_LDM_32", "R_386_TLS_LDM_PUSH", "R_386_TLS_LDM_CALL", "R_386_TLS_LDM_POP",
    "R_386_TLS_LDO_32", "R_386_TLS_IE_32", "R_386_TLS_LE_32", "R_386_TLS_DTPMOD32", "R_386_TLS_DTPOFF32",
    "R_386_TLS_TPOFF32", "R_386_SIZE32", "R_386_TLS_GOTDESC", "R_386_TLS_DESC_CALL", "R_386_TLS_DESC",
    "R_386_IRELATIVE", "R_386_GOT32X", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_386_WOX_VTINHERIT", "R_386_WOX_VTENTRY",
};

// Holds types 0 to 42. The two nulls keep places 39 and 40; without them R_X86_64_GOTPCRELX would
// answer to 39 instead of 41. The numbering resembles that of i386_names at the start, with PC32
// at 2 and RELATIVE at 8 in both, but then parts from it: type 10 is R_X86_64_32 here and
// R_386_GOTPC there. A type number therefore means nothing until the machine has chosen the table.
const char *const x86_64_names[] = {
    "R_X86_64_NONE", "R_X86_64_64", "R_X86_64_PC32", "R_X86_64_GOT32", "R_X86_64_PLT32", "R_X86_64_COPY",
    "R_X86_64_GLOB_DAT", "R_X86_64_JUMP_SLOT", "R_X86_64_RELATIVE", "R_X86_64_GOTPCREL", "R_X86_64_32",
    "R_X86_64_32S", "R_X86_64_16", "R_X86_64_PC16", "R_X86_64_8", "R_X86_64_PC8", "R_X86_64_DTPMOD64",
    "R_X86_64_DTPOFF64", "R_X86_64_TPOFF64", "R_X86_64_TLSGD", "R_X86_64_TLSLD", "R_X86_64_DTPOFF32",
    "R_X86_64_GOTTPOFF", "R_X86_64_TPOFF32", "R_X86_64_PC64", "R_X86_64_GOTOFF64", "R_X86_64_GOTPC32",
    "R_X86_64_GOT64", "R_X86_64_GOTPCREL64", "R_X86_64_GOTPC64", "R_X86_64_GOTPLT64", "R_X86_64_PLTOFF64",
    "R_X86_64_SIZE32", "R_X86_64_SIZE64", "R_X86_64_GOTPC32_TLSDESC", "R_X86_64_TLSDESC_CALL", "R_X86_64_TLSDESC",
    "R_X86_64_IRELATIVE", "R_X86_64_RELATIVE64", nullptr, nullptr, "R_X86_64_GOTPCRELX", "R_X86_64_REX_GOTPCRELX",
};

// Types 0 to 135 are all named, with R_ARM_PRIVATE_0 to R_ARM_PRIVATE_15 at 112 to 127 and
// R_ARM_ME_TOO right after them at 128. The 24 nulls at 136 to 159 bring R_ARM_IRELATIVE to 160,
// the last entry. R_ARM_WOX_VTENTRY at 100 precedes R_ARM_WOX_VTINHERIT at 101, the reverse of the
// order in i386_names, so the pair must not be rearranged to match.
const char *const arm_names[] = {
    "R_ARM_NONE", "R_ARM_PC24", "R_ARM_ABS32", "R_ARM_REL32", "R_ARM_LDR_PC_G0", "R_ARM_ABS16", "R_ARM_ABS12",
    "R_ARM_THM_ABS5", "R_ARM_ABS8", "R_ARM_SBREL32", "R_ARM_THM_CALL", "R_ARM_THM_PC8", "R_ARM_BREL_ADJ",
    "R_ARM_TLS_DESC", "R_ARM_THM_SWI8", "R_ARM_XPC25", "R_ARM_THM_XPC22", "R_ARM_TLS_DTPMOD32",
    "R_ARM_TLS_DTPOFF32", "R_ARM_TLS_TPOFF32", "R_ARM_COPY", "R_ARM_GLOB_DAT", "R_ARM_JUMP_SLOT", "R_ARM_RELATIVE",
    "R_ARM_GOTOFF32", "R_ARM_BASE_PREL", "R_ARM_GOT_BREL", "R_ARM_PLT32", "R_ARM_CALL", "R_ARM_JUMP24",
    "R_ARM_THM_JUMP24", "R_ARM_BASE_ABS", "R_ARM_ALU_PCREL_7_0", "R_ARM_ALU_PCREL_15_8", "R_ARM_ALU_PCREL_23_15",
    "R_ARM_LDR_SBREL_11_0_NC", "R_ARM_ALU_SBREL_19_12_NC", "R_ARM_ALU_SBREL_27_20_CK", "R_ARM_TARGET1",
    "R_ARM_SBREL31", "R_ARM_V4BX", "R_ARM_TARGET2", "R_ARM_PREL31", "R_ARM_MOVW_ABS_NC", "R_ARM_MOVT_ABS",
    "R_ARM_MOVW_PREL_NC", "R_ARM_MOVT_PREL", "R_ARM_THM_MOVW_ABS_NC", "R_ARM_THM_MOVT_ABS",
    "R_ARM_THM_MOVW_PREL_NC", "R_ARM_THM_MOVT_PREL", "R_ARM_THM_JUMP19", "R_ARM_THM_JUMP6",
    "R_ARM_THM_ALU_PREL_11_0", "R_ARM_THM_PC12", "R_ARM_ABS32_NOI", "R_ARM_REL32_NOI", "R_ARM_ALU_PC_G0_NC",
    "R_ARM_ALU_PC_G0", "R_ARM_ALU_PC_G1_NC", "R_ARM_ALU_PC_G1", "R_ARM_ALU_PC_G2", "R_ARM_LDR_PC_G1",
    "R_ARM_LDR_PC_G2", "R_ARM_LDRS_PC_G0", "R_ARM_LDRS_PC_G1", "R_ARM_LDRS_PC_G2", "R_ARM_LDC_PC_G0",
    "R_ARM_LDC_PC_G1", "R_ARM_LDC_PC_G2", "R_ARM_ALU_SB_G0_NC", "R_ARM_ALU_SB_G0", "R_ARM_ALU_SB_G1_NC",
    "R_ARM_ALU_SB_G1", "R_ARM_ALU_SB_G2", "R_ARM_LDR_SB_G0", "R_ARM_LDR_SB_G1", "R_ARM_LDR_SB_G2",
    "R_ARM_LDRS_SB_G0", "R_ARM_LDRS_SB_G1", "R_ARM_LDRS_SB_G2", "R_ARM_LDC_SB_G0", "R_ARM_LDC_SB_G1",
    "R_ARM_LDC_SB_G2", "R_ARM_MOVW_BREL_NC", "R_ARM_MOVT_BREL", "R_ARM_MOVW_BREL", "R_ARM_THM_MOVW_BREL_NC",
    "R_ARM_THM_MOVT_BREL", "R_ARM_THM_MOVW_BREL", "R_ARM_TLS_GOTDESC", "R_ARM_TLS_CALL", "R_ARM_TLS_DESCSEQ",
    "R_ARM_THM_TLS_CALL", "R_ARM_PLT32_ABS", "R_ARM_GOT_ABS", "R_ARM_GOT_PREL", "R_ARM_GOT_BREL12",
    "R_ARM_GOTOFF12", "R_ARM_GOTRELAX", "R_ARM_WOX_VTENTRY", "R_ARM_WOX_VTINHERIT", "R_ARM_THM_JUMP11",
    "R_ARM_THM_JUMP8", "R_ARM_TLS_GD32", "R_ARM_TLS_LDM32", "R_ARM_TLS_LDO32", "R_ARM_TLS_IE32", "R_ARM_TLS_LE32",
    "R_ARM_TLS_LDO12", "R_ARM_TLS_LE12", "R_ARM_TLS_IE12GP", "R_ARM_PRIVATE_0", "R_ARM_PRIVATE_1",
    "R_ARM_PRIVATE_2", "R_ARM_PRIVATE_3", "R_ARM_PRIVATE_4", "R_ARM_PRIVATE_5", "R_ARM_PRIVATE_6",
    "R_ARM_PRIVATE_7", "R_ARM_PRIVATE_8", "R_ARM_PRIVATE_9", "R_ARM_PRIVATE_10", "R_ARM_PRIVATE_11",
    "R_ARM_PRIVATE_12", "R_ARM_PRIVATE_13", "R_ARM_PRIVATE_14", "R_ARM_PRIVATE_15", "R_ARM_ME_TOO",
    "R_ARM_THM_TLS_DESCSEQ16", "R_ARM_THM_TLS_DESCSEQ32", "R_ARM_THM_GOT_BREL12", "R_ARM_THM_ALU_ABS_G0_NC",
    "R_ARM_THM_ALU_ABS_G1_NC", "R_ARM_THM_ALU_ABS_G2_NC", "R_ARM_THM_ALU_ABS_G3", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_ARM_IRELATIVE",
};

// Names fill types 0 to 37, 67 to 96 and 248 to 252, with nulls at 38 to 66 and 97 to 247 between
// them. Many names come in runs of four, the plain one followed by _LO, _HI and _HA, as with
// R_PPC_TPREL16 at 69 to 72. The run at the end follows the same pattern: R_PPC_REL16 is 249 and
// R_PPC_REL16_HA is 252. A null lost from either gap would shift everything behind it.
const char *const ppc_names[] = {
    "R_PPC_NONE", "R_PPC_ADDR32", "R_PPC_ADDR24", "R_PPC_ADDR16", "R_PPC_ADDR16_LO", "R_PPC_ADDR16_HI",
    "R_PPC_ADDR16_HA", "R_PPC_ADDR14", "R_PPC_ADDR14_BRTAKEN", "R_PPC_ADDR14_BRNTAKEN", "R_PPC_REL24",
    "R_PPC_REL14", "R_PPC_REL14_BRTAKEN", "R_PPC_REL14_BRNTAKEN", "R_PPC_GOT16", "R_PPC_GOT16_LO", "R_PPC_GOT16_HI",
    "R_PPC_GOT16_HA", "R_PPC_PLTREL24", "R_PPC_COPY", "R_PPC_GLOB_DAT", "R_PPC_JMP_SLOT", "R_PPC_RELATIVE",
    "R_PPC_LOCAL24PC", "R_PPC_UADDR32", "R_PPC_UADDR16", "R_PPC_REL32", "R_PPC_PLT32", "R_PPC_PLTREL32",
    "R_PPC_PLT16_LO", "R_PPC_PLT16_HI", "R_PPC_PLT16_HA", "R_PPC_SDAREL16", "R_PPC_SECTOFF", "R_PPC_SECTOFF_LO",
    "R_PPC_SECTOFF_HI", "R_PPC_SECTOFF_HA", "R_PPC_ADDR30", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_PPC_TLS",
    "R_PPC_DTPMOD32", "R_PPC_TPREL16", "R_PPC_TPREL16_LO", "R_PPC_TPREL16_HI", "R_PPC_TPREL16_HA", "R_PPC_TPREL32",
    "R_PPC_DTPREL16", "R_PPC_DTPREL16_LO", "R_PPC_DTPREL16_HI", "R_PPC_DTPREL16_HA", "R_PPC_DTPREL32",
    "R_PPC_GOT_TLSGD16", "R_PPC_GOT_TLSGD16_LO", "R_PPC_GOT_TLSGD16_HI", "R_PPC_GOT_TLSGD16_HA",
    "R_PPC_GOT_TLSLD16", "R_PPC_GOT_TLSLD16_LO", "R_PPC_GOT_TLSLD16_HI", "R_PPC_GOT_TLSLD16_HA",
    "R_PPC_GOT_TPREL16", "R_PPC_GOT_TPREL16_LO", "R_PPC_GOT_TPREL16_HI", "R_PPC_GOT_TPREL16_HA",
    "R_PPC_GOT_DTPREL16", "R_PPC_GOT_DTPREL16_LO", "R_PPC_GOT_DTPREL16_HI", "R_PPC_GOT_DTPREL16_HA", "R_PPC_TLSGD",
    "R_PPC_TLSLD", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_PPC_IRELATIVE",
    "R_PPC_REL16", "R_PPC_REL16_LO", "R_PPC_REL16_HI", "R_PPC_REL16_HA",
};

// Both mips_reloc_type_text and reloc_type_text read this list. Nulls stand at 13 to 15, 52 to 125
// and 128 to 249, which puts R_MIPS_COPY at 126, R_MIPS_JUMP_SLOT at 127 and R_MIPS_WOX_REL16_S2
// at 250. For a little-endian 64-bit object, mips64el_info in reading.cpp has already moved the
// primary type to the lowest byte of r_info: from 0x0000000500000003 that byte is 3, which is
// R_MIPS_REL32 here.
const char *const mips_names[] = {
    "R_MIPS_NONE", "R_MIPS_16", "R_MIPS_32", "R_MIPS_REL32", "R_MIPS_26", "R_MIPS_HI16", "R_MIPS_LO16",
    "R_MIPS_GPREL16", "R_MIPS_LITERAL", "R_MIPS_GOT16", "R_MIPS_PC16", "R_MIPS_CALL16", "R_MIPS_GPREL32", nullptr,
    nullptr, nullptr, "R_MIPS_SHIFT5", "R_MIPS_SHIFT6", "R_MIPS_64", "R_MIPS_GOT_DISP", "R_MIPS_GOT_PAGE",
    "R_MIPS_GOT_OFST", "R_MIPS_GOT_HI16", "R_MIPS_GOT_LO16", "R_MIPS_SUB", "R_MIPS_INSERT_A", "R_MIPS_INSERT_B",
    "R_MIPS_DELETE", "R_MIPS_HIGHER", "R_MIPS_HIGHEST", "R_MIPS_CALL_HI16", "R_MIPS_CALL_LO16", "R_MIPS_SCN_DISP",
    "R_MIPS_REL16", "R_MIPS_ADD_IMMEDIATE", "R_MIPS_PJUMP", "R_MIPS_RELGOT", "R_MIPS_JALR", "R_MIPS_TLS_DTPMOD32",
    "R_MIPS_TLS_DTPREL32", "R_MIPS_TLS_DTPMOD64", "R_MIPS_TLS_DTPREL64", "R_MIPS_TLS_GD", "R_MIPS_TLS_LDM",
    "R_MIPS_TLS_DTPREL_HI16", "R_MIPS_TLS_DTPREL_LO16", "R_MIPS_TLS_GOTTPREL", "R_MIPS_TLS_TPREL32",
    "R_MIPS_TLS_TPREL64", "R_MIPS_TLS_TPREL_HI16", "R_MIPS_TLS_TPREL_LO16", "R_MIPS_GLOB_DAT", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "R_MIPS_COPY", "R_MIPS_JUMP_SLOT", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_MIPS_WOX_REL16_S2",
};

// Types 0 to 88 are named without a gap, so a null result for this table means that the type is 89
// or more. Digits in a name are not its number: R_SPARC_32 is type 3, R_SPARC_64 is type 32, and
// R_SPARC_7, R_SPARC_5 and R_SPARC_6 stand in that order at 43, 44 and 45. Sorting the names would
// break the lookup. Four machine numbers share the list.
const char *const sparc_names[] = {
    "R_SPARC_NONE", "R_SPARC_8", "R_SPARC_16", "R_SPARC_32", "R_SPARC_DISP8", "R_SPARC_DISP16", "R_SPARC_DISP32",
    "R_SPARC_WDISP30", "R_SPARC_WDISP22", "R_SPARC_HI22", "R_SPARC_22", "R_SPARC_13", "R_SPARC_LO10",
    "R_SPARC_GOT10", "R_SPARC_GOT13", "R_SPARC_GOT22", "R_SPARC_PC10", "R_SPARC_PC22", "R_SPARC_WPLT30",
    "R_SPARC_COPY", "R_SPARC_GLOB_DAT", "R_SPARC_JMP_SLOT", "R_SPARC_RELATIVE", "R_SPARC_UA32", "R_SPARC_PLT32",
    "R_SPARC_HIPLT22", "R_SPARC_LOPLT10", "R_SPARC_PCPLT32", "R_SPARC_PCPLT22", "R_SPARC_PCPLT10", "R_SPARC_10",
    "R_SPARC_11", "R_SPARC_64", "R_SPARC_OLO10", "R_SPARC_HH22", "R_SPARC_HM10", "R_SPARC_LM22", "R_SPARC_PC_HH22",
    "R_SPARC_PC_HM10", "R_SPARC_PC_LM22", "R_SPARC_WDISP16", "R_SPARC_WDISP19", "R_SPARC_GLOB_JMP", "R_SPARC_7",
    "R_SPARC_5", "R_SPARC_6", "R_SPARC_DISP64", "R_SPARC_PLT64", "R_SPARC_HIX22", "R_SPARC_LOX10", "R_SPARC_H44",
    "R_SPARC_M44", "R_SPARC_L44", "R_SPARC_REGISTER", "R_SPARC_UA64", "R_SPARC_UA16", "R_SPARC_TLS_GD_HI22",
    "R_SPARC_TLS_GD_LO10", "R_SPARC_TLS_GD_ADD", "R_SPARC_TLS_GD_CALL", "R_SPARC_TLS_LDM_HI22",
    "R_SPARC_TLS_LDM_LO10", "R_SPARC_TLS_LDM_ADD", "R_SPARC_TLS_LDM_CALL", "R_SPARC_TLS_LDO_HIX22",
    "R_SPARC_TLS_LDO_LOX10", "R_SPARC_TLS_LDO_ADD", "R_SPARC_TLS_IE_HI22", "R_SPARC_TLS_IE_LO10",
    "R_SPARC_TLS_IE_LD", "R_SPARC_TLS_IE_LDX", "R_SPARC_TLS_IE_ADD", "R_SPARC_TLS_LE_HIX22", "R_SPARC_TLS_LE_LOX10",
    "R_SPARC_TLS_DTPMOD32", "R_SPARC_TLS_DTPMOD64", "R_SPARC_TLS_DTPOFF32", "R_SPARC_TLS_DTPOFF64",
    "R_SPARC_TLS_TPOFF32", "R_SPARC_TLS_TPOFF64", "R_SPARC_GOTDATA_HIX22", "R_SPARC_GOTDATA_LOX10",
    "R_SPARC_GOTDATA_OP_HIX22", "R_SPARC_GOTDATA_OP_LOX10", "R_SPARC_GOTDATA_OP", "R_SPARC_H34", "R_SPARC_SIZE32",
    "R_SPARC_SIZE64", "R_SPARC_WDISP10",
};

// Types 0 to 30 are named, then 222 nulls fill 31 to 252 so that R_C6000_ALIGN, R_C6000_FPHEAD and
// R_C6000_NOCMP land on 253, 254 and 255. With 256 entries, any type that fits in one byte is
// inside the list, and the ones in the middle are answered by a null entry rather than by the
// bound in pick.
const char *const c6000_names[] = {
    "R_C6000_NONE", "R_C6000_ABS32", "R_C6000_ABS16", "R_C6000_ABS8", "R_C6000_PCR_S21", "R_C6000_PCR_S12",
    "R_C6000_PCR_S10", "R_C6000_PCR_S7", "R_C6000_ABS_S16", "R_C6000_ABS_L16", "R_C6000_ABS_H16",
    "R_C6000_SBR_U15_B", "R_C6000_SBR_U15_H", "R_C6000_SBR_U15_W", "R_C6000_SBR_S16", "R_C6000_SBR_L16_B",
    "R_C6000_SBR_L16_H", "R_C6000_SBR_L16_W", "R_C6000_SBR_H16_B", "R_C6000_SBR_H16_H", "R_C6000_SBR_H16_W",
    "R_C6000_SBR_GOT_U15_W", "R_C6000_SBR_GOT_L16_W", "R_C6000_SBR_GOT_H16_W", "R_C6000_DSBT_INDEX",
    "R_C6000_PREL31", "R_C6000_COPY", "R_C6000_JUMP_SLOT", "R_C6000_EHTYPE", "R_C6000_PCR_H16", "R_C6000_PCR_L16",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_C6000_ALIGN", "R_C6000_FPHEAD", "R_C6000_NOCMP",
};
// Holds types 0 to 41 with two short gaps. Five nulls at 12 to 16 put R_ALPHA_GPRELHIGH at 17, and
// four at 20 to 23 put R_ALPHA_COPY at 24. From there to R_ALPHA_TPREL16 at 41 the names run
// without a break, so a miscounted null in either gap would mislabel that whole stretch.
const char *const alpha_names[] = {
    "R_ALPHA_NONE", "R_ALPHA_REFLONG", "R_ALPHA_REFQUAD", "R_ALPHA_GPREL32", "R_ALPHA_LITERAL", "R_ALPHA_LITUSE",
    "R_ALPHA_GPDISP", "R_ALPHA_BRADDR", "R_ALPHA_HINT", "R_ALPHA_SREL16", "R_ALPHA_SREL32", "R_ALPHA_SREL64",
    nullptr, nullptr, nullptr, nullptr, nullptr, "R_ALPHA_GPRELHIGH", "R_ALPHA_GPRELLOW", "R_ALPHA_GPREL16",
    nullptr, nullptr, nullptr, nullptr, "R_ALPHA_COPY", "R_ALPHA_GLOB_DAT", "R_ALPHA_JMP_SLOT", "R_ALPHA_RELATIVE",
    "R_ALPHA_BRSGP", "R_ALPHA_TLSGD", "R_ALPHA_TLSLDM", "R_ALPHA_DTPMOD64", "R_ALPHA_GOTDTPREL", "R_ALPHA_DTPREL64",
    "R_ALPHA_DTPRELHI", "R_ALPHA_DTPRELLO", "R_ALPHA_DTPREL16", "R_ALPHA_GOTTPREL", "R_ALPHA_TPREL64",
    "R_ALPHA_TPRELHI", "R_ALPHA_TPRELLO", "R_ALPHA_TPREL16",
};

// Types 0 to 42 are named without a gap. Most names come in threes, ordered 32, 16, 8, so the
// widest form has the lowest number: R_68K_GOTOFF32 is 10, R_68K_GOTOFF16 is 11 and R_68K_GOTOFF8
// is 12. Single names such as R_68K_COPY at 19 break the rhythm, so a position cannot be worked
// out from the group alone.
const char *const m68k_names[] = {
    "R_68K_NONE", "R_68K_32", "R_68K_16", "R_68K_8", "R_68K_PC32", "R_68K_PC16", "R_68K_PC8", "R_68K_GOTPCREL32",
    "R_68K_GOTPCREL16", "R_68K_GOTPCREL8", "R_68K_GOTOFF32", "R_68K_GOTOFF16", "R_68K_GOTOFF8", "R_68K_PLT32",
    "R_68K_PLT16", "R_68K_PLT8", "R_68K_PLTOFF32", "R_68K_PLTOFF16", "R_68K_PLTOFF8", "R_68K_COPY", "R_68K_GLOB_DAT",
    "R_68K_JMP_SLOT", "R_68K_RELATIVE", "R_68K_WOX_VTINHERIT", "R_68K_WOX_VTENTRY", "R_68K_TLS_GD32", "R_68K_TLS_GD16",
    "R_68K_TLS_GD8", "R_68K_TLS_LDM32", "R_68K_TLS_LDM16", "R_68K_TLS_LDM8", "R_68K_TLS_LDO32", "R_68K_TLS_LDO16",
    "R_68K_TLS_LDO8", "R_68K_TLS_IE32", "R_68K_TLS_IE16", "R_68K_TLS_IE8", "R_68K_TLS_LE32", "R_68K_TLS_LE16",
    "R_68K_TLS_LE8", "R_68K_TLS_DTPMOD32", "R_68K_TLS_DTPREL32", "R_68K_TLS_TPREL32",
};

// Shares many positions with ppc_names, among them 0 to 17 and 248 to 252, but cannot stand in for
// it. Type 18 is null here and R_PPC_PLTREL24 there, 38 is R_PPC64_ADDR64 here and null there, and
// 95 is R_PPC64_TPREL16_DS here and R_PPC_TLSGD there. Small gaps are scattered up to 145, for
// instance 23 to 25, 43, 109 and 117 to 122, and a long one covers 151 to 247. Count the position
// of a null before replacing it.
const char *const ppc64_names[] = {
    "R_PPC64_NONE", "R_PPC64_ADDR32", "R_PPC64_ADDR24", "R_PPC64_ADDR16", "R_PPC64_ADDR16_LO", "R_PPC64_ADDR16_HI",
    "R_PPC64_ADDR16_HA", "R_PPC64_ADDR14", "R_PPC64_ADDR14_BRTAKEN", "R_PPC64_ADDR14_BRNTAKEN", "R_PPC64_REL24",
    "R_PPC64_REL14", "R_PPC64_REL14_BRTAKEN", "R_PPC64_REL14_BRNTAKEN", "R_PPC64_GOT16", "R_PPC64_GOT16_LO",
    "R_PPC64_GOT16_HI", "R_PPC64_GOT16_HA", nullptr, "R_PPC64_COPY", "R_PPC64_GLOB_DAT", "R_PPC64_JMP_SLOT",
    "R_PPC64_RELATIVE", nullptr, nullptr, nullptr, "R_PPC64_REL32", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_PPC64_ADDR64", "R_PPC64_ADDR16_HIGHER",
    "R_PPC64_ADDR16_HIGHERA", "R_PPC64_ADDR16_HIGHEST", "R_PPC64_ADDR16_HIGHESTA", nullptr, "R_PPC64_REL64", nullptr,
    nullptr, "R_PPC64_TOC16", "R_PPC64_TOC16_LO", "R_PPC64_TOC16_HI", "R_PPC64_TOC16_HA", "R_PPC64_TOC", nullptr,
    nullptr, nullptr, nullptr, "R_PPC64_ADDR16_DS", "R_PPC64_ADDR16_LO_DS", "R_PPC64_GOT16_DS", "R_PPC64_GOT16_LO_DS",
    nullptr, nullptr, nullptr, "R_PPC64_TOC16_DS", "R_PPC64_TOC16_LO_DS", nullptr, nullptr, "R_PPC64_TLS",
    "R_PPC64_DTPMOD64", "R_PPC64_TPREL16", "R_PPC64_TPREL16_LO", "R_PPC64_TPREL16_HI", "R_PPC64_TPREL16_HA",
    "R_PPC64_TPREL64", "R_PPC64_DTPREL16", "R_PPC64_DTPREL16_LO", "R_PPC64_DTPREL16_HI", "R_PPC64_DTPREL16_HA",
    "R_PPC64_DTPREL64", "R_PPC64_GOT_TLSGD16", "R_PPC64_GOT_TLSGD16_LO", "R_PPC64_GOT_TLSGD16_HI",
    "R_PPC64_GOT_TLSGD16_HA", "R_PPC64_GOT_TLSLD16", "R_PPC64_GOT_TLSLD16_LO", "R_PPC64_GOT_TLSLD16_HI",
    "R_PPC64_GOT_TLSLD16_HA", "R_PPC64_GOT_TPREL16_DS", "R_PPC64_GOT_TPREL16_LO_DS", "R_PPC64_GOT_TPREL16_HI",
    "R_PPC64_GOT_TPREL16_HA", "R_PPC64_GOT_DTPREL16_DS", "R_PPC64_GOT_DTPREL16_LO_DS", "R_PPC64_GOT_DTPREL16_HI",
    "R_PPC64_GOT_DTPREL16_HA", "R_PPC64_TPREL16_DS", "R_PPC64_TPREL16_LO_DS", "R_PPC64_TPREL16_HIGHER",
    "R_PPC64_TPREL16_HIGHERA", "R_PPC64_TPREL16_HIGHEST", "R_PPC64_TPREL16_HIGHESTA", "R_PPC64_DTPREL16_DS",
    "R_PPC64_DTPREL16_LO_DS", "R_PPC64_DTPREL16_HIGHER", "R_PPC64_DTPREL16_HIGHERA", "R_PPC64_DTPREL16_HIGHEST",
    "R_PPC64_DTPREL16_HIGHESTA", "R_PPC64_TLSGD", "R_PPC64_TLSLD", nullptr, "R_PPC64_ADDR16_HIGH",
    "R_PPC64_ADDR16_HIGHA", "R_PPC64_TPREL16_HIGH", "R_PPC64_TPREL16_HIGHA", "R_PPC64_DTPREL16_HIGH",
    "R_PPC64_DTPREL16_HIGHA", "R_PPC64_REL24_NOTOC", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "R_PPC64_PCREL_OPT", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_PPC64_PCREL34",
    "R_PPC64_GOT_PCREL34", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "R_PPC64_TPREL34", "R_PPC64_DTPREL34", "R_PPC64_GOT_TLSGD_PCREL34", "R_PPC64_GOT_TLSLD_PCREL34",
    "R_PPC64_GOT_TPREL_PCREL34", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R_PPC64_IRELATIVE",
    "R_PPC64_REL16", "R_PPC64_REL16_LO", "R_PPC64_REL16_HI", "R_PPC64_REL16_HA",
};

// Types 0 to 65 are named without a gap, from R_390_NONE to R_390_PLT24DBL, so a null result means
// a type of 66 or more. The order is by number and not by width: R_390_8, R_390_12, R_390_16 and
// R_390_32 are 1 to 4, but R_390_64 is 22 and R_390_20 is 57. A new name belongs at the end, where
// it leaves the others in place.
const char *const s390_names[] = {
    "R_390_NONE", "R_390_8", "R_390_12", "R_390_16", "R_390_32", "R_390_PC32", "R_390_GOT12", "R_390_GOT32",
    "R_390_PLT32", "R_390_COPY", "R_390_GLOB_DAT", "R_390_JMP_SLOT", "R_390_RELATIVE", "R_390_GOTOFF", "R_390_GOTPC",
    "R_390_GOT16", "R_390_PC16", "R_390_PC16DBL", "R_390_PLT16DBL", "R_390_PC32DBL", "R_390_PLT32DBL", "R_390_GOTPCDBL",
    "R_390_64", "R_390_PC64", "R_390_GOT64", "R_390_PLT64", "R_390_GOTENT", "R_390_GOTOFF16", "R_390_GOTOFF64",
    "R_390_GOTPLT12", "R_390_GOTPLT16", "R_390_GOTPLT32", "R_390_GOTPLT64", "R_390_GOTPLTENT", "R_390_PLTOFF16",
    "R_390_PLTOFF32", "R_390_PLTOFF64", "R_390_TLS_LOAD", "R_390_TLS_GDCALL", "R_390_TLS_LDCALL", "R_390_TLS_GD32",
    "R_390_TLS_GD64", "R_390_TLS_GOTIE12", "R_390_TLS_GOTIE32", "R_390_TLS_GOTIE64", "R_390_TLS_LDM32",
    "R_390_TLS_LDM64", "R_390_TLS_IE32", "R_390_TLS_IE64", "R_390_TLS_IEENT", "R_390_TLS_LE32", "R_390_TLS_LE64",
    "R_390_TLS_LDO32", "R_390_TLS_LDO64", "R_390_TLS_DTPMOD", "R_390_TLS_DTPOFF", "R_390_TLS_TPOFF", "R_390_20",
    "R_390_GOT20", "R_390_GOTPLT20", "R_390_TLS_GOTIE20", "R_390_IRELATIVE", "R_390_PC12DBL", "R_390_PLT12DBL",
    "R_390_PC24DBL", "R_390_PLT24DBL",
};

// Types 0 to 35 are named without a gap, the last being R_AVR_PORT5. The _LDI names run in groups
// ordered LO8, HI8, HH8: plain at 6 to 8, _NEG at 9 to 11, _PM at 12 to 14 and _PM_NEG at 15 to
// 17. The later MS8 pair at 22 and 23 and the _GS pair at 24 and 25 stand outside that pattern.
const char *const avr_names[] = {
    "R_AVR_NONE", "R_AVR_32", "R_AVR_7_PCREL", "R_AVR_13_PCREL", "R_AVR_16", "R_AVR_16_PM", "R_AVR_LO8_LDI",
    "R_AVR_HI8_LDI", "R_AVR_HH8_LDI", "R_AVR_LO8_LDI_NEG", "R_AVR_HI8_LDI_NEG", "R_AVR_HH8_LDI_NEG", "R_AVR_LO8_LDI_PM",
    "R_AVR_HI8_LDI_PM", "R_AVR_HH8_LDI_PM", "R_AVR_LO8_LDI_PM_NEG", "R_AVR_HI8_LDI_PM_NEG", "R_AVR_HH8_LDI_PM_NEG",
    "R_AVR_CALL", "R_AVR_LDI", "R_AVR_6", "R_AVR_6_ADIW", "R_AVR_MS8_LDI", "R_AVR_MS8_LDI_NEG", "R_AVR_LO8_LDI_GS",
    "R_AVR_HI8_LDI_GS", "R_AVR_8", "R_AVR_8_LO8", "R_AVR_8_HI8", "R_AVR_8_HLO8", "R_AVR_DIFF8", "R_AVR_DIFF16",
    "R_AVR_DIFF32", "R_AVR_LDS_STS_16", "R_AVR_PORT6", "R_AVR_PORT5",
};

// The ILP32 names come first; the LP64 names start at type 256.
const char *const aarch64_p32_names[] = {
    "R_AARCH64_NONE", "R_AARCH64_P32_ABS32", "R_AARCH64_P32_ABS16", "R_AARCH64_P32_PREL32", "R_AARCH64_P32_PREL16",
    "R_AARCH64_P32_MOVW_UABS_G0", "R_AARCH64_P32_MOVW_UABS_G0_NC", "R_AARCH64_P32_MOVW_UABS_G1",
    "R_AARCH64_P32_MOVW_SABS_G0", "R_AARCH64_P32_LD_PREL_LO19", "R_AARCH64_P32_ADR_PREL_LO21",
    "R_AARCH64_P32_ADR_PREL_PG_HI21", "R_AARCH64_P32_ADD_ABS_LO12_NC", "R_AARCH64_P32_LDST8_ABS_LO12_NC",
    "R_AARCH64_P32_LDST16_ABS_LO12_NC", "R_AARCH64_P32_LDST32_ABS_LO12_NC", "R_AARCH64_P32_LDST64_ABS_LO12_NC",
    "R_AARCH64_P32_LDST128_ABS_LO12_NC", "R_AARCH64_P32_TSTBR14", "R_AARCH64_P32_CONDBR19", "R_AARCH64_P32_JUMP26",
    "R_AARCH64_P32_CALL26", "R_AARCH64_P32_MOVW_PREL_G0", "R_AARCH64_P32_MOVW_PREL_G0_NC", "R_AARCH64_P32_MOVW_PREL_G1",
    "R_AARCH64_P32_GOT_LD_PREL19", "R_AARCH64_P32_ADR_GOT_PAGE", "R_AARCH64_P32_LD32_GOT_LO12_NC",
    "R_AARCH64_P32_LD32_GOTPAGE_LO14", "R_AARCH64_P32_PLT32", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, "R_AARCH64_P32_TLSGD_ADR_PREL21", "R_AARCH64_P32_TLSGD_ADR_PAGE21",
    "R_AARCH64_P32_TLSGD_ADD_LO12_NC", "R_AARCH64_P32_TLSLD_ADR_PREL21", "R_AARCH64_P32_TLSLD_ADR_PAGE21",
    "R_AARCH64_P32_TLSLD_ADD_LO12_NC", "R_AARCH64_P32_TLSLD_LD_PREL19", "R_AARCH64_P32_TLSLD_MOVW_DTPREL_G1",
    "R_AARCH64_P32_TLSLD_MOVW_DTPREL_G0", "R_AARCH64_P32_TLSLD_MOVW_DTPREL_G0_NC",
    "R_AARCH64_P32_TLSLD_ADD_DTPREL_HI12", "R_AARCH64_P32_TLSLD_ADD_DTPREL_LO12",
    "R_AARCH64_P32_TLSLD_ADD_DTPREL_LO12_NC", "R_AARCH64_P32_TLSLD_LDST8_DTPREL_LO12",
    "R_AARCH64_P32_TLSLD_LDST8_DTPREL_LO12_NC", "R_AARCH64_P32_TLSLD_LDST16_DTPREL_LO12",
    "R_AARCH64_P32_TLSLD_LDST16_DTPREL_LO12_NC", "R_AARCH64_P32_TLSLD_LDST32_DTPREL_LO12",
    "R_AARCH64_P32_TLSLD_LDST32_DTPREL_LO12_NC", "R_AARCH64_P32_TLSLD_LDST64_DTPREL_LO12",
    "R_AARCH64_P32_TLSLD_LDST64_DTPREL_LO12_NC", "R_AARCH64_P32_TLSLD_LDST128_DTPREL_LO12",
    "R_AARCH64_P32_TLSLD_LDST128_DTPREL_LO12_NC", "R_AARCH64_P32_TLSIE_ADR_GOTTPREL_PAGE21",
    "R_AARCH64_P32_TLSIE_LD32_GOTTPREL_LO12_NC", "R_AARCH64_P32_TLSIE_LD_GOTTPREL_PREL19",
    "R_AARCH64_P32_TLSLE_MOVW_TPREL_G1", "R_AARCH64_P32_TLSLE_MOVW_TPREL_G0", "R_AARCH64_P32_TLSLE_MOVW_TPREL_G0_NC",
    "R_AARCH64_P32_TLSLE_ADD_TPREL_HI12", "R_AARCH64_P32_TLSLE_ADD_TPREL_LO12", "R_AARCH64_P32_TLSLE_ADD_TPREL_LO12_NC",
    "R_AARCH64_P32_TLSLE_LDST8_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST8_TPREL_LO12_NC",
    "R_AARCH64_P32_TLSLE_LDST16_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST16_TPREL_LO12_NC",
    "R_AARCH64_P32_TLSLE_LDST32_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST32_TPREL_LO12_NC",
    "R_AARCH64_P32_TLSLE_LDST64_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST64_TPREL_LO12_NC",
    "R_AARCH64_P32_TLSLE_LDST128_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST128_TPREL_LO12_NC",
    "R_AARCH64_P32_TLSDESC_LD_PREL19", "R_AARCH64_P32_TLSDESC_ADR_PREL21", "R_AARCH64_P32_TLSDESC_ADR_PAGE21",
    "R_AARCH64_P32_TLSDESC_LD32_LO12", "R_AARCH64_P32_TLSDESC_ADD_LO12", "R_AARCH64_P32_TLSDESC_CALL", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "R_AARCH64_P32_COPY", "R_AARCH64_P32_GLOB_DAT", "R_AARCH64_P32_JUMP_SLOT", "R_AARCH64_P32_RELATIVE",
    "R_AARCH64_P32_TLS_DTPREL", "R_AARCH64_P32_TLS_DTPMOD", "R_AARCH64_P32_TLS_TPREL", "R_AARCH64_P32_TLSDESC",
    "R_AARCH64_P32_IRELATIVE",
};

// Position 0 stands for type 256, so a type is its position plus 256: R_AARCH64_ABS64 at position
// 1 is type 257. The leading null makes type 256 itself unnamed and must stay, or every name would
// be one too low. Nulls up to type 511 put R_AARCH64_TLSGD_ADR_PREL21 at 512, and the long run
// after type 573 puts R_AARCH64_COPY at 1024. The list ends with R_AARCH64_IRELATIVE at 1032.
const char *const aarch64_lp64_names[] = {
    nullptr, "R_AARCH64_ABS64", "R_AARCH64_ABS32", "R_AARCH64_ABS16", "R_AARCH64_PREL64", "R_AARCH64_PREL32",
    "R_AARCH64_PREL16", "R_AARCH64_MOVW_UABS_G0", "R_AARCH64_MOVW_UABS_G0_NC", "R_AARCH64_MOVW_UABS_G1",
    "R_AARCH64_MOVW_UABS_G1_NC", "R_AARCH64_MOVW_UABS_G2", "R_AARCH64_MOVW_UABS_G2_NC", "R_AARCH64_MOVW_UABS_G3",
    "R_AARCH64_MOVW_SABS_G0", "R_AARCH64_MOVW_SABS_G1", "R_AARCH64_MOVW_SABS_G2", "R_AARCH64_LD_PREL_LO19",
    "R_AARCH64_ADR_PREL_LO21", "R_AARCH64_ADR_PREL_PG_HI21", "R_AARCH64_ADR_PREL_PG_HI21_NC",
    "R_AARCH64_ADD_ABS_LO12_NC", "R_AARCH64_LDST8_ABS_LO12_NC", "R_AARCH64_TSTBR14", "R_AARCH64_CONDBR19", nullptr,
    "R_AARCH64_JUMP26", "R_AARCH64_CALL26", "R_AARCH64_LDST16_ABS_LO12_NC", "R_AARCH64_LDST32_ABS_LO12_NC",
    "R_AARCH64_LDST64_ABS_LO12_NC", "R_AARCH64_MOVW_PREL_G0", "R_AARCH64_MOVW_PREL_G0_NC", "R_AARCH64_MOVW_PREL_G1",
    "R_AARCH64_MOVW_PREL_G1_NC", "R_AARCH64_MOVW_PREL_G2", "R_AARCH64_MOVW_PREL_G2_NC", "R_AARCH64_MOVW_PREL_G3",
    nullptr, nullptr, nullptr, nullptr, nullptr, "R_AARCH64_LDST128_ABS_LO12_NC", "R_AARCH64_MOVW_GOTOFF_G0",
    "R_AARCH64_MOVW_GOTOFF_G0_NC", "R_AARCH64_MOVW_GOTOFF_G1", "R_AARCH64_MOVW_GOTOFF_G1_NC",
    "R_AARCH64_MOVW_GOTOFF_G2", "R_AARCH64_MOVW_GOTOFF_G2_NC", "R_AARCH64_MOVW_GOTOFF_G3", "R_AARCH64_GOTREL64",
    "R_AARCH64_GOTREL32", "R_AARCH64_GOT_LD_PREL19", "R_AARCH64_LD64_GOTOFF_LO15", "R_AARCH64_ADR_GOT_PAGE",
    "R_AARCH64_LD64_GOT_LO12_NC", "R_AARCH64_LD64_GOTPAGE_LO15", "R_AARCH64_PLT32", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "R_AARCH64_TLSGD_ADR_PREL21", "R_AARCH64_TLSGD_ADR_PAGE21", "R_AARCH64_TLSGD_ADD_LO12_NC",
    "R_AARCH64_TLSGD_MOVW_G1", "R_AARCH64_TLSGD_MOVW_G0_NC", "R_AARCH64_TLSLD_ADR_PREL21", "R_AARCH64_TLSLD_ADR_PAGE21",
    "R_AARCH64_TLSLD_ADD_LO12_NC", "R_AARCH64_TLSLD_MOVW_G1", "R_AARCH64_TLSLD_MOVW_G0_NC", "R_AARCH64_TLSLD_LD_PREL19",
    "R_AARCH64_TLSLD_MOVW_DTPREL_G2", "R_AARCH64_TLSLD_MOVW_DTPREL_G1", "R_AARCH64_TLSLD_MOVW_DTPREL_G1_NC",
    "R_AARCH64_TLSLD_MOVW_DTPREL_G0", "R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC", "R_AARCH64_TLSLD_ADD_DTPREL_HI12",
    "R_AARCH64_TLSLD_ADD_DTPREL_LO12", "R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC", "R_AARCH64_TLSLD_LDST8_DTPREL_LO12",
    "R_AARCH64_TLSLD_LDST8_DTPREL_LO12_NC", "R_AARCH64_TLSLD_LDST16_DTPREL_LO12",
    "R_AARCH64_TLSLD_LDST16_DTPREL_LO12_NC", "R_AARCH64_TLSLD_LDST32_DTPREL_LO12",
    "R_AARCH64_TLSLD_LDST32_DTPREL_LO12_NC", "R_AARCH64_TLSLD_LDST64_DTPREL_LO12",
    "R_AARCH64_TLSLD_LDST64_DTPREL_LO12_NC", "R_AARCH64_TLSIE_MOVW_GOTTPREL_G1", "R_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC",
    "R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21", "R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC",
    "R_AARCH64_TLSIE_LD_GOTTPREL_PREL19", "R_AARCH64_TLSLE_MOVW_TPREL_G2", "R_AARCH64_TLSLE_MOVW_TPREL_G1",
    "R_AARCH64_TLSLE_MOVW_TPREL_G1_NC", "R_AARCH64_TLSLE_MOVW_TPREL_G0", "R_AARCH64_TLSLE_MOVW_TPREL_G0_NC",
    "R_AARCH64_TLSLE_ADD_TPREL_HI12", "R_AARCH64_TLSLE_ADD_TPREL_LO12", "R_AARCH64_TLSLE_ADD_TPREL_LO12_NC",
    "R_AARCH64_TLSLE_LDST8_TPREL_LO12", "R_AARCH64_TLSLE_LDST8_TPREL_LO12_NC", "R_AARCH64_TLSLE_LDST16_TPREL_LO12",
    "R_AARCH64_TLSLE_LDST16_TPREL_LO12_NC", "R_AARCH64_TLSLE_LDST32_TPREL_LO12", "R_AARCH64_TLSLE_LDST32_TPREL_LO12_NC",
    "R_AARCH64_TLSLE_LDST64_TPREL_LO12", "R_AARCH64_TLSLE_LDST64_TPREL_LO12_NC", "R_AARCH64_TLSDESC_LD_PREL19",
    "R_AARCH64_TLSDESC_ADR_PREL21", "R_AARCH64_TLSDESC_ADR_PAGE21", "R_AARCH64_TLSDESC_LD64_LO12",
    "R_AARCH64_TLSDESC_ADD_LO12", "R_AARCH64_TLSDESC_OFF_G1", "R_AARCH64_TLSDESC_OFF_G0_NC", "R_AARCH64_TLSDESC_LDR",
    "R_AARCH64_TLSDESC_ADD", "R_AARCH64_TLSDESC_CALL", "R_AARCH64_TLSLE_LDST128_TPREL_LO12",
    "R_AARCH64_TLSLE_LDST128_TPREL_LO12_NC", "R_AARCH64_TLSLD_LDST128_DTPREL_LO12",
    "R_AARCH64_TLSLD_LDST128_DTPREL_LO12_NC", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "R_AARCH64_COPY", "R_AARCH64_GLOB_DAT", "R_AARCH64_JUMP_SLOT", "R_AARCH64_RELATIVE", "R_AARCH64_TLS_DTPMOD64",
    "R_AARCH64_TLS_DTPREL64", "R_AARCH64_TLS_TPREL64", "R_AARCH64_TLSDESC", "R_AARCH64_IRELATIVE",
};

// Only the PA-RISC names the unwind display relies on could be checked.
const char *const parisc_names[] = {"R_PARISC_NONE", "R_PARISC_DIR32"};

// Names three types only: 0 and 1 come from the short list and 49 is answered by hand, which saves
// a table of 47 nulls between them. Any other type gives null.
const char *parisc_name(std::uint64_t type) {
  // Tested first because 49 lies outside parisc_names and would otherwise be reported as unknown.
  if (type == 49) return "R_PARISC_SEGREL32";
  // The 2 is the length of parisc_names written out. A name added to the list stays unreachable
  // until this bound grows with it, unlike the tables read through pick.
  return type < 2 ? parisc_names[type] : nullptr;
}

// Takes the table by reference to an array, so the compiler deduces its length N and the bound
// follows the table when entries are added. A plain pointer argument would not compile, which
// rules out a lookup without a known length. Null means either a type past the end or a gap, and
// the caller cannot tell which.
template <std::size_t N>
const char *pick(const char *const (&names)[N], std::uint64_t type) {
  // The full 64-bit type is compared before it is used as an index. It is unsigned, so there is no
  // negative case, and a huge value read from a damaged file gives null.
  return type < N ? names[type] : nullptr;
}

// Joins two tables into one numbering split at 256. Type 1 is R_AARCH64_P32_ABS32 and type 257 is
// R_AARCH64_ABS64, so the number alone decides which family is meant and the object's class is not
// consulted.
const char *aarch64_name(std::uint64_t type) {
  // The test must come before the subtraction, which would wrap for a smaller type. Type 1024
  // becomes position 768, R_AARCH64_COPY; type 200 is past the 189 entries of the first list and
  // gives null, without trying the second.
  return type >= 256 ? pick(aarch64_lp64_names, type - 256) : pick(aarch64_p32_names, type);
}

}  // namespace

// Looks up a MIPS type without a machine number. It gives the same answer as reloc_type_text for
// machine 8 or 10, including null for gaps and for types above 250.
const char *mips_reloc_type_text(std::uint64_t type) { return pick(mips_names, type); }

// Chooses a table by machine number and looks the type up in it. The returned string is a constant
// that must not be freed. Null covers an unknown machine, a gap and a type past the table's end
// alike, so callers have to test the result before printing it as text. The type must already be
// separated from the symbol index, since the whole value is used as the position.
const char *reloc_type_text(unsigned machine, std::uint64_t type) {
  switch (machine) {
    // Four machine numbers share one numbering, so type 32 is R_SPARC_64 under each of them.
    case 2: case 11: case 18: case 43: return pick(sparc_names, type);
    // Type 8 is R_386_RELATIVE for both numbers; 12 and 13 are gaps and give null.
    case 3: case 6: return pick(i386_names, type);
    // The table has no gaps, so null is returned here only for types from 43 up.
    case 4: return pick(m68k_names, type);
    // The same table that mips_reloc_type_text reads. Machine 8 is also the value read_relocs
    // checks before it rearranges a little-endian 64-bit r_info.
    case 8: case 10: return pick(mips_names, type);
    // Goes through its own function instead of pick because type 49 is not in the list.
    case 15: return parisc_name(type);
    // Kept apart from 21 although many numbers agree: type 107 is null here and R_PPC64_TLSGD
    // there.
    case 20: return pick(ppc_names, type);
    // Type 38 is R_PPC64_ADDR64 here, where the table for machine 20 has a gap.
    case 21: return pick(ppc64_names, type);
    // 41872 is 0xa390; it is treated exactly like 22, so type 22 is R_390_64 for either number.
    case 22: case 41872: return pick(s390_names, type);
    // Type 160 is R_ARM_IRELATIVE, the last one named; 136 to 159 give null.
    case 40: return pick(arm_names, type);
    // There is no table for this machine in the lists above; the type is handed on unchanged and
    // the answer returned as it comes.
    case 50: return ia64_reloc_type_text(type);
    // Three machine numbers use the same list, in which types 39, 40 and those above 42 give null.
    case 62: case 180: case 181: return pick(x86_64_names, type);
    // 4183 is 0x1057 and shares the list with 83, so type 18 is R_AVR_CALL for both.
    case 83: case 4183: return pick(avr_names, type);
    // Type 255 is the last entry, R_C6000_NOCMP, while 31 to 252 give null.
    case 140: return pick(c6000_names, type);
    // Two lists lie behind this one number, so the choice between them is made from the type in
    // aarch64_name.
    case 183: return aarch64_name(type);
    // 36902 is 0x9026. Types 12 to 16 and 20 to 23 are gaps and give null, as do those above 41.
    case 36902: return pick(alpha_names, type);
    // A machine without a table looks to the caller just like an unnamed type. Supporting another
    // machine takes a list and a case here; the bound then comes from pick.
    default: return nullptr;
  }
}
