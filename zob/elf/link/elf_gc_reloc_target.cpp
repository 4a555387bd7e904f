// What a relocation keeps alive: the target section of the cursor's
// relocation, asked of a mark hook, and the default hook.
#include <cstring>
#include <initializer_list>

#include "zob/elf/link/elf_eh_frame.h"

namespace {

// Finds the section that one relocation keeps alive. The cursor's current relocation yields a
// symbol index, which resolves to either a local symbol or a link entry, and a mark hook turns
// that into a section for the caller to mark. Link entries met on the way are flagged as kept,
// which the pass that hides swept symbols reads later. A null result means that the relocation has
// no section to hand back.
constexpr unsigned STB_LOCAL = 0;

// Indirect and warning entries lead to the entry they stand for; a chain
// that loops is cut.
zob_link_symbol *followed(zob_link_symbol *entry) {
  for (int steps = 0; entry != nullptr && steps < 1024; ++steps) {
    if (entry->kind != ZOB_LSYM_INDIRECT && entry->kind != ZOB_LSYM_WARNING) return entry;
    entry = entry->u.alias.link;
  }
  return nullptr;
}

// The name after "__start_" or "__stop_", or null.
const char *bounded_section_name(const char *name) {
  for (const char *prefix : {"__start_", "__stop_"}) {
    size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) == 0 && name[length] != '\0') return name + length;
  }
  return nullptr;
}

}  // namespace

zob_link_symbol *_zob_elf_cookie_symbol(const zob_elf_reloc_cookie *cookie, uint64_t index,
                                        const zob_elf_symbol_entry **local) {
  *local = nullptr;
  // The index alone does not decide: an entry below local_count whose binding is not local, such
  // as st_info 0x12 with binding 1, goes on to the global table.
  if (index < cookie->local_count && cookie->locals != nullptr &&
      (cookie->locals[index].st_info >> 4) == STB_LOCAL) {
    *local = &cookie->locals[index];
    return nullptr;
  }
  // Keeps the unsigned subtraction below from wrapping. With first_global 5, index 7 reads
  // globals[2].
  if (cookie->globals == nullptr || index < cookie->first_global) return nullptr;
  return followed(cookie->globals[index - cookie->first_global]);
}

zob_section *_zob_elf_gc_reloc_target(zob_link_job *job, zob_section *section,
                                      zob_elf_gc_mark_hook hook, zob_elf_reloc_cookie *cookie) {
  if (cookie->current == nullptr || cookie->current >= cookie->end) return nullptr;
  const zob_elf_reloc_entry *reloc = cookie->current;
  // With a shift of 8, r_info 0x0502 names symbol 5; the low bits hold the relocation type.
  uint64_t index = reloc->r_info >> cookie->symbol_shift;
  if (index == 0) return nullptr;
  const zob_elf_symbol_entry *local = nullptr;
  zob_link_symbol *entry = _zob_elf_cookie_symbol(cookie, index, &local);
  if (local != nullptr) return hook(section, job, reloc, nullptr, local);
  if (entry == nullptr) return nullptr;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  h->gc_kept = true;
  // The other name of the same weak definition is kept too, or the later pass would hide it.
  if (h->weak_alias != nullptr) h->weak_alias->gc_kept = true;
  return hook(section, job, reloc, entry, nullptr);
}

zob_section *_zob_elf_gc_default_mark_target(zob_section *section, zob_link_job *job,
                                             const zob_elf_reloc_entry *, zob_link_symbol *entry,
                                             const zob_elf_symbol_entry *local) {
  if (entry == nullptr)
    return local != nullptr ? zob_elf_section_by_index(section->owner, local->st_shndx) : nullptr;
  switch (entry->kind) {
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      return entry->u.def.section;
    case ZOB_LSYM_COMMON:
      return entry->u.common.info != nullptr ? entry->u.common.info->section : nullptr;
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK: {
      // A reference to a section's bounds keeps that section in every input.
      const char *name = bounded_section_name(entry->root.string);
      if (name == nullptr) return nullptr;
      for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
        zob_section *s = zob_section_by_name(input, name);
        // One return value cannot name sections in several inputs, so they are flagged as roots
        // and mark_roots finds them on its next pass.
        if (s != nullptr) s->flags |= SEC_KEEP;
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}
