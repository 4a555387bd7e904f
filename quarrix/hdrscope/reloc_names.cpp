// Dense lists indexed by type; a gap is a null.
#include "quarrix/hdrscope/reloc_names.h"

#include "quarrix/hdrscope/elf_names.h"

#include <cstddef>

namespace {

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
const char *const alpha_names[] = {
    "R_ALPHA_NONE", "R_ALPHA_REFLONG", "R_ALPHA_REFQUAD", "R_ALPHA_GPREL32", "R_ALPHA_LITERAL", "R_ALPHA_LITUSE",
    "R_ALPHA_GPDISP", "R_ALPHA_BRADDR", "R_ALPHA_HINT", "R_ALPHA_SREL16", "R_ALPHA_SREL32", "R_ALPHA_SREL64",
    nullptr, nullptr, nullptr, nullptr, nullptr, "R_ALPHA_GPRELHIGH", "R_ALPHA_GPRELLOW", "R_ALPHA_GPREL16",
    nullptr, nullptr, nullptr, nullptr, "R_ALPHA_COPY", "R_ALPHA_GLOB_DAT", "R_ALPHA_JMP_SLOT", "R_ALPHA_RELATIVE",
    "R_ALPHA_BRSGP", "R_ALPHA_TLSGD", "R_ALPHA_TLSLDM", "R_ALPHA_DTPMOD64", "R_ALPHA_GOTDTPREL", "R_ALPHA_DTPREL64",
    "R_ALPHA_DTPRELHI", "R_ALPHA_DTPRELLO", "R_ALPHA_DTPREL16", "R_ALPHA_GOTTPREL", "R_ALPHA_TPREL64",
    "R_ALPHA_TPRELHI", "R_ALPHA_TPRELLO", "R_ALPHA_TPREL16",
};

// Only the PA-RISC names the unwind display relies on could be checked.
const char *const parisc_names[] = {"R_PARISC_NONE", "R_PARISC_DIR32"};

const char *parisc_name(std::uint64_t type) {
  if (type == 49) return "R_PARISC_SEGREL32";
  return type < 2 ? parisc_names[type] : nullptr;
}

template <std::size_t N>
const char *pick(const char *const (&names)[N], std::uint64_t type) {
  return type < N ? names[type] : nullptr;
}

}  // namespace

const char *mips_reloc_type_text(std::uint64_t type) { return pick(mips_names, type); }

const char *reloc_type_text(unsigned machine, std::uint64_t type) {
  switch (machine) {
    case 2: case 11: case 18: case 43: return pick(sparc_names, type);
    case 3: case 6: return pick(i386_names, type);
    case 8: case 10: return pick(mips_names, type);
    case 15: return parisc_name(type);
    case 20: return pick(ppc_names, type);
    case 40: return pick(arm_names, type);
    case 50: return ia64_reloc_type_text(type);
    case 62: case 180: case 181: return pick(x86_64_names, type);
    case 140: return pick(c6000_names, type);
    case 36902: return pick(alpha_names, type);
    default: return nullptr;
  }
}
