// Relocation codes and their names, howtos, and the routines that apply a
// relocation to section data.
#pragma once

#include "zob/zob.h"

// The generic relocation codes the back ends and tools use; the others keep
// their numbers in the name table only.
enum : zob_reloc_id {
  ZOB_RELOC_64 = 1,
  ZOB_RELOC_32 = 2,
  ZOB_RELOC_16 = 5,
  ZOB_RELOC_8 = 7,
  ZOB_RELOC_32_PCREL = 9,
  ZOB_RELOC_16_PCREL = 11,
  ZOB_RELOC_8_PCREL = 13,
  ZOB_RELOC_32_SECREL = 14,
  ZOB_RELOC_SIZE32 = 36,
  ZOB_RELOC_RVA = 62,
  ZOB_RELOC_NONE = 72,
  ZOB_RELOC_386_GOT32 = 343,
  ZOB_RELOC_386_PLT32,
  ZOB_RELOC_386_COPY,
  ZOB_RELOC_386_GLOB_DAT,
  ZOB_RELOC_386_JUMP_SLOT,
  ZOB_RELOC_386_RELATIVE,
  ZOB_RELOC_386_GOTOFF,
  ZOB_RELOC_386_GOTPC,
  ZOB_RELOC_386_TLS_TPOFF,
  ZOB_RELOC_386_TLS_IE,
  ZOB_RELOC_386_TLS_GOTIE,
  ZOB_RELOC_386_TLS_LE,
  ZOB_RELOC_386_TLS_GD,
  ZOB_RELOC_386_TLS_LDM,
  ZOB_RELOC_386_TLS_LDO_32,
  ZOB_RELOC_386_TLS_IE_32,
  ZOB_RELOC_386_TLS_LE_32,
  ZOB_RELOC_386_TLS_DTPMOD32,
  ZOB_RELOC_386_TLS_DTPOFF32,
  ZOB_RELOC_386_TLS_TPOFF32,
  ZOB_RELOC_386_TLS_GOTDESC,
  ZOB_RELOC_386_TLS_DESC_CALL,
  ZOB_RELOC_386_TLS_DESC,
  ZOB_RELOC_386_IRELATIVE,  // 366
  ZOB_RELOC_CTOR = 535,
  ZOB_RELOC_VTABLE_INHERIT = 1175,
  ZOB_RELOC_VTABLE_ENTRY = 1176,
  ZOB_RELOC_UNUSED = 1894,
};
constexpr uint32_t ZOB_RELOC_NAME_COUNT = 1895;

// The name of a generic code, or null above the end marker.
const char *zob_reloc_code_name(zob_reloc_id code);

// The default 32-bit howto ("VRT32") and the empty one ("unused") that
// replaces relocations against discarded sections.
extern const zob_howto zob_howto_vrt32;
extern const zob_howto zob_howto_unused;

uint32_t zob_get_reloc_size(const zob_howto *howto);
zob_reloc_result zob_check_overflow(zob_overflow_check kind, uint32_t bit_size,
                                    uint32_t right_shift, uint32_t address_bits, uint64_t value);
zob_reloc_result zob_apply_reloc_entry(zob *z, zob_reloc_entry *reloc, void *data,
                                       zob_section *input_section, zob *output,
                                       char **error_message);
zob_reloc_result zob_store_reloc_entry(zob *z, zob_reloc_entry *reloc, void *data_start,
                                       uint64_t data_start_offset, zob_section *input_section,
                                       char **error_message);
zob_reloc_result _zob_relocate_contents(const zob_howto *howto, zob *z, uint64_t value,
                                        uint8_t *location);
zob_reloc_result _zob_link_apply_howto(const zob_howto *howto, zob *z,
                                       zob_section *input_section, uint8_t *contents,
                                       uint64_t address, uint64_t value, int64_t addend);
void _zob_clear_contents(const zob_howto *howto, zob *z, zob_section *input_section,
                         uint8_t *location);

// The generic code a writer gives a howto of another target, chosen by its
// field's bits and pc-relativity; 0 when no code has that shape.
zob_reloc_id zob_reloc_code_by_shape(const zob_howto *howto);
// Moves the pc-relative fields of a section being copied between flavours
// from the input's convention to the output's: the section's output
// relocations (still with the input's howtos) name the fields in `contents`.
void zob_fold_foreign_reloc_fields(zob *from, zob *to, const zob_section *section,
                                   uint8_t *contents, uint64_t size);
// Whether every relocation read from `from` keeps its meaning in a COFF
// file `to`: a type of another flavour does only when it is the input
// target's plain type of its shape, or a call through the PLT, which COFF
// writes as the plain type (GOT, TLS and the like have no COFF counterpart).
// False with "Bad value" after naming the first that does not.
bool zob_relocs_fit_coff(zob *from, zob *to, zob_reloc_entry *const *relocs, int64_t count);
const zob_howto *zob_howto_for_code(zob *z, zob_reloc_id code);
const zob_howto *zob_howto_for_name(zob *z, const char *name);
const zob_howto *zob_default_howto_for_code(zob *z, zob_reloc_id code);

// Generic linker slot fillers.
bool zob_generic_no_relax(zob *z, zob_section *section, zob_link_job *job, bool *again);
bool zob_generic_no_gc(zob *z, zob_link_job *job);
bool zob_generic_no_section_flags(zob_link_job *job, zob_section_flag_info *info,
                                  zob_section *section);
bool zob_generic_no_merge(zob *z, zob_link_job *job);
uint8_t *zob_generic_get_relocated_section_contents(zob *output, zob_link_job *job,
                                                    zob_link_order_entry *link_order,
                                                    uint8_t *buffer, bool relocatable,
                                                    zob_symbol **symbols);
