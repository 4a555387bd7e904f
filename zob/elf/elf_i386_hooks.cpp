// The small hooks of the i386 back-end tables and target vectors.
#include <cstring>

#include "zob/elf/elf_i386.h"
#include "zob/elf/elf_link_services.h"

bool elf_i386_local_label_test(zob *z, const char *name) {
  if (name[0] == '.' && name[1] == 'X') return true;
  return _zob_elf_local_label_test(z, name);
}

bool elf_i386_nacl_recognise(zob *z) {
  zob_default_set_arch_mach(z, zob_arch_i386, 0x84);
  return true;
}

bool elf_i386_prepare_section_header(zob *, zob_elf_section_header *header, zob_section *section) {
  if (std::strcmp(section->name, ".reloc") == 0) header->sh_type = SHT_PROGBITS;
  return true;
}

void elf_i386_freebsd_finish_header(zob *z, zob_link_job *job) {
  _zob_elf_finish_file_header(z, job);
}

int elf_i386_reloc_class_of(const zob_elf_reloc_entry *record) {
  switch (record->r_info & 0xff) {
    case R_386_RELATIVE:
      return 1;
    case R_386_JUMP_SLOT:
      return 2;
    case R_386_COPY:
      return 3;
    default:
      return 0;
  }
}

// The PLT starts with a header the size of one entry, so relocation N's
// entry is the (N + 1)th.  A ".plt" of a file without i386 templates gets
// no address.
uint64_t elf_i386_plt_entry_address(uint64_t index, const zob_section *plt,
                                    const zob_reloc_entry *) {
  const zob *owner = plt->owner;
  if (owner == nullptr || owner->target == nullptr || owner->target->flavour != zob_flavour_elf ||
      zob_elf_backend(owner)->plt_entry_address_hook != elf_i386_plt_entry_address)
    return ~uint64_t{0};
  const auto *extra =
      static_cast<const i386_machine_extra *>(zob_elf_backend(owner)->machine_extra);
  return plt->vma + (index + 1) * extra->plt->entry_size;
}

zob_section *elf_i386_gc_reloc_target(zob_section *section, zob_link_job *job,
                                      const zob_elf_reloc_entry *reloc, zob_link_symbol *entry,
                                      const zob_elf_symbol_entry *local) {
  uint64_t type = reloc->r_info & 0xff;
  if (entry != nullptr && (type == R_386_WOX_VTINHERIT || type == R_386_WOX_VTENTRY))
    return nullptr;
  return _zob_elf_gc_default_mark_target(section, job, reloc, entry, local);
}

// An indirect function or a unique global in a regular input makes the
// output's header carry OS ABI 3.
bool elf_i386_link_symbol_hook(zob *input, zob_link_job *job, zob_elf_symbol_entry *symbol,
                               const char **, uint32_t *, zob_section **, uint64_t *) {
  constexpr unsigned STT_INDIRECT_FUNCTION = 10, STB_UNIQUE = 10;
  if ((input->flags & DYNAMIC) == 0 &&
      ((symbol->st_info & 0xf) == STT_INDIRECT_FUNCTION || (symbol->st_info >> 4) == STB_UNIQUE)) {
    // A binary or other non-ELF output has no ELF data to mark.
    zob *out = job->output;
    if (out != nullptr && zob_elf_is_elf_file(out) && zob_elf_info(out) != nullptr)
      zob_elf_info(out)->has_special_symbols = true;
  }
  return true;
}
