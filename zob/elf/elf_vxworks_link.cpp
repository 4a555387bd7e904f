// The VxWorks i386 target's link-side operations: its unloaded PLT
// relocation section with the GOT and PLT symbols made dynamic, and the
// relocation writer that points relocations against PLT stubs at sections.
#include <vector>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"
#include "zob/elf/elf_link_services.h"
#include "zob/elf/link/elf_link_table.h"

namespace {

// A definition that only a dynamic object gives, in a section that reaches
// the output: a PLT stub's symbol.
bool defined_only_by_dynamic(const zob_link_symbol *entry) {
  // The kind is tested before u.def is read, and the flag before the entry is treated as an ELF
  // one, so the order of these tests matters.
  if (entry == nullptr || (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK) ||
      (entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0)
    return false;
  const zob_elf_link_entry *h = zob_elf_entry(const_cast<zob_link_symbol *>(entry));
  // A null output_section means the section does not reach the output, and then there is no
  // section symbol to point a relocation at.
  return h->defined_by_shared && !h->defined_by_object && entry->u.def.section != nullptr &&
         entry->u.def.section->output_section != nullptr;
}

}  // namespace

bool vxworks_make_dynamic_sections(zob *dynamic, zob_link_job *job, zob_section **unloaded) {
  const zob_elf_backend_info *backend = zob_elf_backend(dynamic);
  if (unloaded != nullptr) *unloaded = nullptr;
  // A shared output gets no such section, and the caller's pointer stays null as set above.
  if (!job->shared) {
    const char *name = backend->rela_by_default ? ".rela.plt.unloaded" : ".rel.plt.unloaded";
    zob_section *s = zob_section_create_dup_with_flags(
        dynamic, name, SEC_CONTENTS | SEC_HELD_IN_MEMORY | SEC_READONLY | SEC_MADE_BY_LINKER);
    if (s == nullptr) return false;
    s->alignment_power = backend->class_ops->file_align_power;
    if (unloaded != nullptr) *unloaded = s;
  }
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // The low two bits of `other` hold the ELF visibility; clearing them makes it default. This and
  // the reset of made_local come before the symbol is entered, so that it goes in as a visible,
  // non-local one.
  if (table->got_symbol != nullptr) {
    zob_elf_link_entry *h = table->got_symbol;
    h->dynamic_index = -2;
    h->other = static_cast<uint8_t>(h->other & ~3u);
    h->made_local = false;
    if (!zob_elf_enter_dynamic_symbol(job, &h->base)) return false;
  }
  if (table->plt_symbol != nullptr) {
    table->plt_symbol->dynamic_index = -2;
    table->plt_symbol->type = 2;
  }
  return true;
}

bool vxworks_write_relocs(zob *output, zob_section *input_section,
                          zob_elf_section_header *input_header, const zob_elf_reloc_entry *relocs,
                          zob_link_symbol **entries) {
  // The zero entry size has to be caught here because it is the divisor below. Outputs that are
  // neither executable nor dynamic keep their relocations as they are.
  if ((output->flags & (EXEC_P | DYNAMIC)) == 0 || input_header->sh_entsize == 0 ||
      entries == nullptr)
    return _zob_elf_copy_relocs_to_output(output, input_section, input_header, relocs, entries);
  const zob_elf_class_ops *ops = zob_elf_backend(output)->class_ops;
  uint64_t count = input_header->sh_size / input_header->sh_entsize;
  uint64_t per = ops->rels_per_external;
  // The caller's relocations are const, so the edits go into a copy. One external record may stand
  // for several internal ones, hence count * per.
  std::vector<zob_elf_reloc_entry> edited(relocs, relocs + count * per);
  // r_info holds the symbol index above the type: shifted by 8 in 32-bit ELF and by 32 in 64-bit.
  // Index 5 with type 2 gives 0x502 in the 32-bit form.
  unsigned shift = ops->address_bits == 32 ? 8 : 32;
  uint64_t type_mask = ops->address_bits == 32 ? 0xffu : 0xffffffffu;
  for (uint64_t i = 0; i < count; i++) {
    zob_link_symbol *entry = entries[i];
    if (!defined_only_by_dynamic(entry)) continue;
    zob_section *section = entry->u.def.section;
    uint64_t target = static_cast<uint64_t>(section->output_section->target_index);
    for (uint64_t j = i * per; j < (i + 1) * per; j++) {
      edited[j].r_info = (target << shift) | (edited[j].r_info & type_mask);
      // The symbol's place within the output section moves into the addend. A value of 0x20 in a
      // section at output offset 0x100 turns an addend of 4 into 0x124.
      edited[j].r_addend += static_cast<int64_t>(entry->u.def.value + section->output_offset);
    }
    // The relocation now refers to a section, so its symbol entry is dropped. This changes the
    // caller's array, unlike the relocations.
    entries[i] = nullptr;
  }
  return _zob_elf_copy_relocs_to_output(output, input_section, input_header, edited.data(),
                                        entries);
}
