// Where a dynamic symbol of an i386 link goes: a PLT entry, a copy into
// ".dynbss", or neither.
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_i386_link.h"

namespace {

uint8_t visibility(const zob_elf_link_entry *h) { return h->other & 3u; }

// The scan hook is compared before the flag is read, because machine_extra has the i386 layout
// only for a backend that uses the i386 scan.
bool is_vxworks(const zob_link_job *job) {
  const zob *output = job->output;
  if (output == nullptr || output->target == nullptr || output->target->flavour != zob_flavour_elf)
    return false;
  const auto *extra = static_cast<const i386_machine_extra *>(zob_elf_backend(output)->machine_extra);
  return extra != nullptr && zob_elf_backend(output)->scan_relocs_hook == elf_i386_scan_relocs &&
         extra->is_vxworks != 0;
}

// The pc-relative part of each tally goes; true when anything was counted.
bool drop_pc_relative(elf_dyn_reloc_tally **head) {
  // `seen` adds up both kinds, so a list that is emptied still reports use. A tally with count 5
  // and pc_count 2 keeps 3; one with 2 and 2 drops to 0 and is unlinked, yet the result is true.
  uint64_t seen = 0;
  for (elf_dyn_reloc_tally **slot = head; *slot != nullptr;) {
    elf_dyn_reloc_tally *p = *slot;
    seen += p->pc_count;
    // The subtraction is clamped, so the unsigned count stops at zero instead of wrapping.
    p->count -= p->pc_count < p->count ? p->pc_count : p->count;
    p->pc_count = 0;
    seen += p->count;
    if (p->count == 0)
      *slot = p->next;
    else
      slot = &p->next;
  }
  return seen != 0;
}

// One tally in a read-only output section is enough, as the loader would have to write there to
// apply it.
bool read_only_tally(const elf_dyn_reloc_tally *p) {
  for (; p != nullptr; p = p->next) {
    const zob_section *out = p->section->output_section;
    if (out != nullptr && (out->flags & SEC_READONLY) != 0) return true;
  }
  return false;
}

}  // namespace

// On entry `plt` is a reference count; on leaving, -1 means that no PLT entry is wanted. False is
// returned with the error set.
bool elf_i386_place_dynamic_symbol(zob_link_job *job, zob_link_symbol *entry) {
  elf_i386_link_entry *eh = elf_i386_entry(entry);
  zob_elf_link_entry *h = &eh->base;
  if (h->type == ZOB_ELF_STT_WOX_IFUNC) {
    // A locally bound indirect function still needs its PLT entry, since its address is known only
    // once its resolver has run. Direct uses counted in the tallies are therefore turned into one
    // more PLT reference.
    if (h->referenced_by_object && _zob_elf_binds_locally(entry, job, true) &&
        drop_pc_relative(&eh->dyn_relocs)) {
      h->wants_plt = true;
      h->non_got_reference = true;
      h->plt = h->plt <= 0 ? 1 : h->plt + 1;
    }
    if (h->plt <= 0) {
      h->plt = -1;
      h->wants_plt = false;
    }
    return true;
  }
  if (h->type == 2 || h->wants_plt) {
    if (h->plt <= 0 || _zob_elf_binds_locally(entry, job, true) ||
        (entry->kind == ZOB_LSYM_UNDEFWEAK && visibility(h) != ZOB_ELF_VIS_DEFAULT)) {
      // A pc-relative relocation reaches it without a PLT entry.
      h->plt = -1;
      h->wants_plt = false;
    }
    return true;
  }
  h->plt = -1;
  if (h->weak_alias != nullptr) {
    zob_elf_link_entry *real = h->weak_alias;
    if (real->base.kind != ZOB_LSYM_DEFINED && real->base.kind != ZOB_LSYM_DEFWEAK) {
      _zob_assert_fail("zob/elf32-i386", 2091);
      return true;
    }
    // The alias takes the section and value of the real symbol, so both names keep one address,
    // even if that symbol was moved into the copy area.
    entry->u.def.section = real->base.u.def.section;
    entry->u.def.value = real->base.u.def.value;
    h->non_got_reference = real->non_got_reference;
    return true;
  }
  // A shared output leaves such references to dynamic relocations, and a symbol reached just
  // through the GOT needs no copy.
  if (job->shared || !h->non_got_reference) return true;
  if (job->no_copy_relocs) {
    h->non_got_reference = false;
    return true;
  }
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (!is_vxworks(job) && !read_only_tally(eh->dyn_relocs)) {
    // Dynamic relocations do instead of a copy.
    h->non_got_reference = false;
    return true;
  }
  if (table->dynbss == nullptr ||
      (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  zob_section *home = entry->u.def.section;
  if (home != nullptr && (home->flags & SEC_ALLOC) != 0 && h->size != 0 && table->rel_bss != nullptr) {
    // Room for one 8-byte REL record, the copy relocation that makes the loader fill the reserved
    // space. A symbol without a size has nothing to copy and gets none.
    table->rel_bss->size += 8;
    h->needs_copy = true;
  }
  return _zob_elf_place_copy_in_dynbss(entry, table->dynbss);
}
