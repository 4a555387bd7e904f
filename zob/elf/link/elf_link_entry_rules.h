// Small tests on ELF link entries and the calls of the back-end hooks that
// the link walks share.
#pragma once

#include "zob/elf/link/elf_link_table.h"

inline uint8_t zob_elf_visibility(const zob_elf_link_entry *h) { return h->other & 3u; }

inline bool zob_elf_hidden_or_internal(const zob_elf_link_entry *h) {
  return zob_elf_visibility(h) == ZOB_ELF_VIS_INTERNAL ||
         zob_elf_visibility(h) == ZOB_ELF_VIS_HIDDEN;
}

inline bool zob_elf_is_defined(const zob_elf_link_entry *h) {
  return h->base.kind == ZOB_LSYM_DEFINED || h->base.kind == ZOB_LSYM_DEFWEAK;
}

// Symbolic binding applies to the entry (the -Bsymbolic rules).
inline bool zob_elf_symbolic_binding(const zob_elf_link_entry *h, const zob_link_job *job) {
  if (h->unique_global) return false;
  return job->symbolic || (job->dynamic_list_option && !h->marked_dynamic);
}

// Steps through indirect entries, and warning entries too when asked; the
// walk is bounded so that a hostile ring of aliases cannot hang a link.
zob_elf_link_entry *zob_elf_follow_links(zob_elf_link_entry *h, bool warnings);

// The back end whose hooks a link walk calls: the dynamic holder's, else
// the output's; null when neither is an ELF file.
const zob_elf_backend_info *zob_elf_walk_backend(zob_link_job *job);
const zob_elf_backend_info *zob_elf_file_backend(const zob *z);

// The back end's hooks, or the library's defaults where it has none.
void zob_elf_hide_entry(const zob_elf_backend_info *backend, zob_link_job *job,
                        zob_elf_link_entry *h, bool forced_local);
void zob_elf_merge_into(const zob_elf_backend_info *backend, zob_link_job *job,
                        zob_elf_link_entry *direct, zob_elf_link_entry *indirect);

// The file that owns a section, or null.
inline zob *zob_elf_section_owner(const zob_section *section) {
  return section != nullptr ? section->owner : nullptr;
}

inline bool zob_elf_file_is_elf(const zob *z) {
  return z != nullptr && z->target != nullptr && z->target->flavour == zob_flavour_elf;
}
