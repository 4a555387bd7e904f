// Sections for indirect-function symbols and the PLT, GOT and relocation
// room one such symbol takes.  All sizes come from the back end and the
// class, so any ELF back end can use them.
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_ifunc_sections.h"
#include "zob/zob_link.h"

namespace {

// SHT_NULL leaves the header type as section creation set it. Any other value is stored in the
// section's ELF data, if it has some.
zob_section *make(zob *holder, const char *name, uint32_t flags, uint32_t align_power,
                  uint32_t elf_type) {
  zob_section *s = zob_section_create_with_flags(holder, name, flags);
  if (s == nullptr) return nullptr;
  s->alignment_power = align_power;
  if (elf_type != SHT_NULL && zob_elf_section_data(s) != nullptr)
    zob_elf_section_data(s)->this_hdr.sh_type = elf_type;
  return s;
}

}  // namespace

// A shared output gets one section, for the dynamic relocations of indirect functions. Other
// outputs get a PLT, its relocations and its GOT part, which the allocation below uses when the
// link has no ordinary PLT.
bool _zob_elf_make_ifunc_sections(zob *holder, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr || holder == nullptr || !zob_elf_is_elf_file(holder)) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // A shared link fills the first pointer and other links the second, so both are tested to make a
  // repeated call harmless.
  if (table->ifunc_reloc_section != nullptr || table->ifunc_plt_section != nullptr) return true;
  const zob_elf_backend_info *backend = zob_elf_backend(holder);
  uint32_t flags = backend->dynamic_section_flags;
  uint32_t plt_flags = backend->plt_unloaded ? flags & ~(SEC_CODE | SEC_LOAD | SEC_CONTENTS)
                                             : flags | SEC_ALLOC | SEC_LOAD | SEC_CODE;
  if (backend->plt_code_only) plt_flags |= SEC_READONLY;
  bool rela = backend->rela_for_plt_and_copy;
  uint32_t reloc_type = rela ? SHT_RELA : SHT_REL;
  if (job->shared) {
    table->ifunc_reloc_section = make(holder, rela ? ".rela.ifunc" : ".rel.ifunc",
                                      flags | SEC_READONLY,
                                      backend->class_ops->file_align_power, reloc_type);
    return table->ifunc_reloc_section != nullptr;
  }
  table->ifunc_plt_section = make(holder, ".iplt", plt_flags, backend->plt_align_power, SHT_NULL);
  if (table->ifunc_plt_section == nullptr) return false;
  table->ifunc_plt_reloc_section =
      make(holder, rela ? ".rela.iplt" : ".rel.iplt", flags | SEC_READONLY, 2, reloc_type);
  if (table->ifunc_plt_reloc_section == nullptr) return false;
  table->ifunc_got_plt_section =
      make(holder, backend->make_got_plt ? ".igot.plt" : ".igot", flags, 2, SHT_NULL);
  return table->ifunc_got_plt_section != nullptr;
}

// On entry h->plt and h->got hold reference counts; on success they hold section offsets or the
// values that mean no slot. It must therefore run once per symbol, after counting has ended.
bool _zob_elf_allocate_ifunc_dyn_relocs(zob_link_job *job, zob_elf_link_entry *h,
                                        elf_dyn_reloc_tally **tallies, uint32_t plt_entry_size,
                                        uint32_t plt_header_size, uint32_t got_entry_size) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr || table->dynamic_holder == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // A local indirect function's entry has no name of its own.
  const char *name = h->base.root.string != nullptr ? h->base.root.string : "*unknown*";
  if (!job->shared && (h->dynamic_index != -1 || job->export_dynamic) && h->address_compared) {
    // The union holds a section for the two defined kinds alone; for other kinds the message gets
    // a null owner.
    zob_section *home = h->base.kind == ZOB_LSYM_DEFINED || h->base.kind == ZOB_LSYM_DEFWEAK
                            ? h->base.u.def.section
                            : nullptr;
    job->hooks->print_error(job,
                            "%F%P: dynamic STT_WOX_IFUNC symbol `%s' with pointer equality in `%B' "
                            "can not be used when making an executable; recompile with -fPIE and "
                            "relink with -pie\n",
                            name, home != nullptr ? home->owner : nullptr);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  bool jumped = false;
  // A nonzero tally is a use that bypasses the GOT. It is recorded on the entry, and the symbol
  // gets a PLT slot even when both reference counts are zero.
  if (job->shared && h->referenced_by_object && !h->non_got_reference) {
    for (elf_dyn_reloc_tally *p = *tallies; p != nullptr; p = p->next) {
      if (p->count != 0) {
        h->non_got_reference = true;
        jumped = true;
        break;
      }
    }
  }
  if (!jumped) {
    // Nobody uses the symbol, so it gets the table's initial offsets in place of its counts and
    // gives up its tallied relocations.
    if (h->plt <= 0 && h->got <= 0) {
      h->got = table->initial_got_offset;
      h->plt = table->initial_plt_offset;
      *tallies = nullptr;
      return true;
    }
    if (!h->referenced_by_object)
      _zob_internal_abort("zob/elf-ifunc", 172, "_zob_elf_allocate_ifunc_dyn_relocs");
  }
  const zob_elf_backend_info *backend = zob_elf_backend(table->dynamic_holder);
  const zob_elf_class_ops *ops = backend->class_ops;
  uint64_t record = backend->rela_for_plt_and_copy ? ops->rela_bytes : ops->rel_bytes;
  zob_section *plt, *got_plt, *reloc;
  // With an ordinary PLT present the symbol shares it, and whoever comes first also pays for the
  // header. With a 16-byte header and 16-byte entries, the first symbol gets offset 16 and the
  // second 32. The separate ifunc PLT has no header.
  if (table->plt_section != nullptr) {
    plt = table->plt_section;
    got_plt = table->got_plt_section;
    reloc = table->plt_reloc_section;
    if (plt->size == 0) plt->size += plt_header_size;
  } else {
    plt = table->ifunc_plt_section;
    got_plt = table->ifunc_got_plt_section;
    reloc = table->ifunc_plt_reloc_section;
  }
  if (plt == nullptr || got_plt == nullptr || reloc == nullptr) {
    // Only TLS relocations reached the symbol: no section was made for it.
    zob_set_error(zob_err_bad_value);
    return false;
  }
  int64_t got_count = h->got;
  // The old size is the new slot's offset, so it must be read before the section grows. This also
  // overwrites the PLT reference count.
  h->plt = static_cast<int64_t>(plt->size);
  plt->size += plt_entry_size;
  got_plt->size += got_entry_size;
  reloc->size += record;
  reloc->reloc_count += 1;

  // Tallied relocations survive just in a shared output with a use outside the GOT; otherwise the
  // PLT and GOT slots serve the symbol.
  if (!(job->shared && h->non_got_reference)) {
    *tallies = nullptr;
  } else {
    uint64_t count = 0;
    for (elf_dyn_reloc_tally *p = *tallies; p != nullptr; p = p->next) count += p->count;
    if (table->ifunc_reloc_section == nullptr) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    // Tallies of 2 and 3 with 8-byte records add 40 bytes.
    table->ifunc_reloc_section->size += count * record;
  }

  // A second slot in the ordinary GOT is made just for a symbol whose GOT references need one
  // apart from the PLT's own slot. Without GOT references, for a local symbol in a shared output,
  // for an executable that never compares the address, or with both shared and executable set, -1
  // records that there is none.
  if (got_count <= 0 || (job->shared && (h->dynamic_index == -1 || h->made_local)) ||
      (!job->shared && !h->address_compared) || (job->shared && job->executable) ||
      table->got_section == nullptr) {
    h->got = -1;
  } else {
    h->got = static_cast<int64_t>(table->got_section->size);
    table->got_section->size += got_entry_size;
    // The extra slot gets a dynamic relocation in a shared output; in other links no relocation
    // room is added for it.
    if (job->shared && table->got_reloc_section != nullptr) table->got_reloc_section->size += record;
  }
  return true;
}
