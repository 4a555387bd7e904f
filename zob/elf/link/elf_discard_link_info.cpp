// The link-wide discard pass: each input's `.eh_frame` parsed and pruned,
// its `.stab` entries of discarded functions dropped, and `.eh_frame_hdr`
// sized.
#include <cstdlib>
#include <cstring>

#include "zob/elf/link/elf_eh_frame.h"
#include "zob/zob_merge.h"

namespace {

// Removes debug and unwind data that describes discarded sections, and reports whether any size
// changed. For each ELF input it opens a relocation cookie, loads the relocations of `.stab` and
// then of each `.eh_frame` section into it, and passes the cookie with a callback to the code that
// edits them. The callback answers whether the relocation at an offset points into a discarded
// section, meaning one whose output section is the absolute section. The `.eh_frame_hdr` is sized
// last, once all inputs are parsed and pruned.
bool discarded(const zob_section *s) {
  if (s == nullptr || s == &zob_abs_section) return false;
  uint32_t kind = zob_section_info_kind(s);
  return s->output_section == &zob_abs_section && kind != ZOB_SEC_INFO_MERGED &&
         kind != ZOB_SEC_INFO_SYMBOLS_ONLY;
}

// The symbol index is the upper part of r_info: with a shift of 32, 0x500000002 names symbol 5.
// Index 0 counts as discarded. A local symbol is judged by its section index, a global one by its
// definition, and an undefined global counts as kept.
bool target_discarded(const zob_elf_reloc_cookie *c, const zob_elf_reloc_entry *r) {
  uint64_t index = r->r_info >> c->symbol_shift;
  if (index == 0) return true;
  const zob_elf_symbol_entry *local = nullptr;
  zob_link_symbol *entry = _zob_elf_cookie_symbol(c, index, &local);
  if (local != nullptr) return discarded(zob_elf_section_by_index(c->input, local->st_shndx));
  return entry != nullptr && (entry->kind == ZOB_LSYM_DEFINED || entry->kind == ZOB_LSYM_DEFWEAK) &&
         discarded(entry->u.def.section);
}

zob_section *first_eh_frame(zob *input) {
  for (zob_section *s = zob_section_by_name(input, ".eh_frame"); s != nullptr;
       s = zob_section_next_same_name(s))
    if (s->size != 0 && s->output_section != &zob_abs_section) return s;
  return nullptr;
}

bool is_elf_input(zob *z) {
  return z->format == zob_format_object && zob_elf_is_elf_file(z) && zob_elf_info(z) != nullptr;
}

// One input's sections; true in *changed when one changed size.
bool discard_in(zob *input, zob_link_job *job, bool *changed) {
  // A relocatable link leaves `.eh_frame` alone.
  zob_section *eh = job->relocatable ? nullptr : first_eh_frame(input);
  zob_section *stab = zob_section_by_name(input, ".stab");
  if (stab != nullptr &&
      (stab->size == 0 || discarded(stab) || zob_section_info_kind(stab) != ZOB_SEC_INFO_STABS))
    stab = nullptr;
  const zob_elf_backend_info *backend = zob_elf_backend(input);
  // Avoids opening the cookie, and failing on it, for inputs with nothing to edit.
  if (eh == nullptr && stab == nullptr && backend->drop_discarded_info_hook == nullptr) return true;
  zob_elf_reloc_cookie cookie{};
  if (!_zob_elf_cookie_open(&cookie, job, input)) return false;
  if (stab != nullptr && stab->reloc_count != 0 &&
      _zob_elf_cookie_load_relocs(&cookie, job, input, stab)) {
    auto *edit = static_cast<zob_stab_section_edit *>(zob_elf_section_data(stab)->edit_info);
    if (edit != nullptr &&
        _zob_stab_drop_discarded(input, stab, edit, _zob_elf_reloc_target_discarded, &cookie))
      *changed = true;
    _zob_elf_cookie_release_relocs(&cookie, stab);
  }
  for (zob_section *s = eh; s != nullptr; s = zob_section_next_same_name(s)) {
    // A section whose relocations cannot be loaded ends the `.eh_frame` work for this input but is
    // no error, and the backend hook still runs.
    if (!_zob_elf_cookie_load_relocs(&cookie, job, input, s)) break;
    _zob_elf_read_eh_frame_input(input, job, s, &cookie);
    if (_zob_elf_prune_eh_frame(input, job, s, _zob_elf_reloc_target_discarded, &cookie))
      *changed = true;
    _zob_elf_cookie_release_relocs(&cookie, s);
  }
  if (backend->drop_discarded_info_hook != nullptr &&
      backend->drop_discarded_info_hook(input, &cookie, job))
    *changed = true;
  // The cookie may have borrowed the input's cached symbols, which must not be freed here.
  if (cookie.locals != zob_elf_info(input)->cached_symbols) std::free(cookie.locals);
  return true;
}

}  // namespace

// The cursor stays in the cookie between calls, so offsets must be asked in rising order. With
// relocations at 0, 8 and 16, asking for 16 and then 0 finds nothing the second time. A match does
// not advance the cursor, so the same offset can be asked again.
bool _zob_elf_reloc_target_discarded(uint64_t offset, void *argument) {
  auto *c = static_cast<zob_elf_reloc_cookie *>(argument);
  if (c->first == nullptr) return false;
  // With bad_symtab set the order is not relied on: each call starts over and scans to the end.
  if (c->bad_symtab) c->current = c->first;
  for (; c->current < c->end; ++c->current) {
    if (!c->bad_symtab && c->current->r_offset > offset) return false;
    if (c->current->r_offset != offset) continue;
    return target_discarded(c, c->current);
  }
  return false;
}

// False means that no size changed, but also that the pass did not run or stopped early.
bool zob_elf_discard_link_info(zob *output, zob_link_job *job) {
  if (job->traditional_format || zob_elf_job_table(job) == nullptr) return false;
  bool changed = false;
  _zob_elf_eh_begin_parsing(job);
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    if (!is_elf_input(input)) continue;
    if (!discard_in(input, job, &changed)) return false;
  }
  _zob_elf_eh_end_parsing(job);
  if (job->eh_frame_hdr && !job->relocatable && _zob_elf_size_eh_frame_hdr(output, job))
    changed = true;
  return changed;
}
