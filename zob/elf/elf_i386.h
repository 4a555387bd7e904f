// The i386 ELF back end: its relocation types, the PLT templates the link
// fills in, and the hooks of the five i386 back-end tables.
#pragma once

#include "zob/elf/elf_backend.h"

// ---------------------------------------------------------------------------
// Relocation types

constexpr uint32_t I386_HOWTO_COUNT = 35;
extern const zob_howto i386_elf_howtos[I386_HOWTO_COUNT];

enum : uint32_t {
  R_386_NONE = 0,
  R_386_32 = 1,
  R_386_PC32 = 2,
  R_386_GOT32 = 3,
  R_386_PLT32 = 4,
  R_386_COPY = 5,
  R_386_GLOB_DAT = 6,
  R_386_JUMP_SLOT = 7,
  R_386_RELATIVE = 8,
  R_386_GOTOFF = 9,
  R_386_GOTPC = 10,
  R_386_TLS_TPOFF = 14,
  R_386_TLS_IE = 15,
  R_386_TLS_GOTIE = 16,
  R_386_TLS_LE = 17,
  R_386_TLS_GD = 18,
  R_386_TLS_LDM = 19,
  R_386_16 = 20,
  R_386_PC16 = 21,
  R_386_8 = 22,
  R_386_PC8 = 23,
  R_386_TLS_LDO_32 = 32,
  R_386_TLS_IE_32 = 33,
  R_386_TLS_LE_32 = 34,
  R_386_TLS_DTPMOD32 = 35,
  R_386_TLS_DTPOFF32 = 36,
  R_386_TLS_TPOFF32 = 37,
  R_386_SIZE32 = 38,
  R_386_TLS_GOTDESC = 39,
  R_386_TLS_DESC_CALL = 40,
  R_386_TLS_DESC = 41,
  R_386_IRELATIVE = 42,
  R_386_GOT32X = 43,
  R_386_WOX_VTINHERIT = 250,
  R_386_WOX_VTENTRY = 251,
};

const zob_howto *elf_i386_howto_for_code(zob *z, zob_reloc_id code);
const zob_howto *elf_i386_howto_for_name(zob *z, const char *name);
// The row of a type; an unknown type is reported and gets R_386_NONE.
const zob_howto *elf_i386_howto_of_type(zob *z, uint32_t type);
void elf_i386_set_howto(zob *z, zob_reloc_entry *reloc, const zob_elf_reloc_entry *record);

// ---------------------------------------------------------------------------
// PLT templates and the machine record of each back end

struct i386_plt_templates {
  const uint8_t *header;
  uint32_t header_size;
  uint32_t header_got4_offset;
  uint32_t header_got8_offset;
  const uint8_t *entry;
  uint32_t entry_size;
  uint32_t entry_got_offset;
  uint32_t entry_reloc_offset;
  uint32_t entry_jump_offset;
  uint32_t entry_lazy_offset;
  const uint8_t *pic_header;  // of header_size bytes
  const uint8_t *pic_entry;   // of entry_size bytes
  const uint8_t *eh_frame;
  uint32_t eh_frame_size;
};

struct i386_machine_extra {
  const i386_plt_templates *plt;
  uint8_t plt_header_pad;
  uint32_t is_vxworks;
};

extern const i386_plt_templates i386_standard_plt;
extern const i386_plt_templates i386_nacl_plt;
extern const i386_machine_extra i386_standard_extra;  // elf32-i386, -freebsd, -sol2
extern const i386_machine_extra i386_nacl_extra;
extern const i386_machine_extra i386_vxworks_extra;

// The i386 extension of the per-file data: the local GOT kinds and the
// local TLS-descriptor offsets, beside the base's local GOT array.
struct i386_file_info {
  zob_elf_file_info base;
  uint8_t *local_tls_kinds;
  int64_t *local_tlsdesc_got;
};
constexpr uint64_t i386_file_info_size = 3336;
static_assert(sizeof(i386_file_info) <= i386_file_info_size);

// ---------------------------------------------------------------------------
// Hooks

bool elf_i386_local_label_test(zob *z, const char *name);
bool elf_i386_nacl_recognise(zob *z);
bool elf_i386_prepare_section_header(zob *z, zob_elf_section_header *header, zob_section *section);
void elf_i386_freebsd_finish_header(zob *z, zob_link_job *job);
int elf_i386_reloc_class_of(const zob_elf_reloc_entry *record);
uint64_t elf_i386_plt_entry_address(uint64_t index, const zob_section *plt,
                                    const zob_reloc_entry *reloc);
zob_section *elf_i386_gc_reloc_target(zob_section *section, zob_link_job *job,
                                      const zob_elf_reloc_entry *reloc, zob_link_symbol *entry,
                                      const zob_elf_symbol_entry *local);
bool elf_i386_link_symbol_hook(zob *input, zob_link_job *job, zob_elf_symbol_entry *symbol,
                               const char **name, uint32_t *flags, zob_section **section,
                               uint64_t *value);

// Core notes: false, recording nothing, for a note of another layout or too
// short for its own.
bool elf_i386_read_status_note(zob *z, zob_elf_note_record *note);
bool elf_i386_read_process_note(zob *z, zob_elf_note_record *note);
