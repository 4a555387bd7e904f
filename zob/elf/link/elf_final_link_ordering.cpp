// The comparators of the dynamic-relocation sort and of linked-order
// layout, the move of symbols into merged sections, and the freeing of the
// final link state.  Comparators compare, never subtract: the values are
// 64-bit.
#include <cstdlib>

#include "zob/elf/link/elf_final_link_state.h"
#include "zob/zob_merge.h"

namespace {

template <class T>
int order_of(T a, T b) {
  // Two comparisons give the sign without arithmetic on the operands. Narrowing a 64-bit
  // difference to int would lose it: 0x100000000 minus 0 truncates to 0 and would read as equal.
  return a < b ? -1 : a > b ? 1 : 0;
}

const zob_elf_dyn_reloc_sort_record *record(const void *p) {
  return static_cast<const zob_elf_dyn_reloc_sort_record *>(p);
}

constexpr uint32_t RELATIVE_CLASS = 1;

}  // namespace

// First pass: relative relocations go to the front, then the rest of the order groups records by
// the masked r_info, with r_offset breaking ties. Here word is a mask applied to r_info, while the
// second comparator reads the same field as a plain sort key, so it has to be refilled between the
// two sorts.
int _zob_elf_dyn_reloc_order_first(const void *pa, const void *pb) {
  const zob_elf_dyn_reloc_sort_record *a = record(pa), *b = record(pb);
  bool ra = a->reloc_class == RELATIVE_CLASS, rb = b->reloc_class == RELATIVE_CLASS;
  if (ra != rb) return ra ? -1 : 1;
  // Each record applies its own mask. With a mask of 0xffffffff00000000, r_info 0x500000007 and
  // 0x500000001 both become 0x500000000 and fall through to the offset.
  if (int c = order_of(a->reloc.r_info & a->word, b->reloc.r_info & b->word)) return c;
  return order_of(a->reloc.r_offset, b->reloc.r_offset);
}

int _zob_elf_dyn_reloc_order_second(const void *pa, const void *pb) {
  const zob_elf_dyn_reloc_sort_record *a = record(pa), *b = record(pb);
  if (int c = order_of(a->reloc_class, b->reloc_class)) return c;
  if (int c = order_of(a->word, b->word)) return c;
  return order_of(a->reloc.r_offset, b->reloc.r_offset);
}

// Yields the output address of the section that sh_link names, or 0 when there is none to be
// found. It reads the output section's vma and output_offset, so both must be assigned before
// sorting.
uint64_t _zob_elf_linked_section_address(zob_section *section) {
  zob *owner = section->owner;
  if (owner == nullptr || !zob_elf_is_elf_file(owner)) return 0;
  zob_elf_file_info *info = zob_elf_info(owner);
  uint32_t index = _zob_elf_header_index_of(owner, section);
  // The bound check must precede the section_headers lookup below.
  if (index == ELF_SHN_BAD || index >= info->section_count) return 0;
  uint32_t link = info->section_headers[index]->sh_link;
  if (link == 0) {
    const zob_elf_backend_info *backend = zob_elf_backend(owner);
    if (backend->link_order_error_reporter != nullptr)
      backend->link_order_error_reporter("%B: warning: sh_link not set for section `%A'", owner,
                                         section);
    return 0;
  }
  // A link naming no section of the file counts as no link.
  zob_section *linked = zob_elf_section_by_index(owner, link);
  if (linked == nullptr || linked->output_section == nullptr) return 0;
  // For example, vma 0x401000 and output_offset 0x20 give 0x401020.
  return linked->output_section->vma + linked->output_offset;
}

// The array holds pointers to entries, hence the extra dereference. Both entries must be of the
// indirect kind, because u.indirect is read unchecked. Sections without a linked address compare
// as 0 and so come first.
int _zob_elf_order_by_linked_address(const void *pa, const void *pb) {
  const zob_link_order_entry *a = *static_cast<zob_link_order_entry *const *>(pa);
  const zob_link_order_entry *b = *static_cast<zob_link_order_entry *const *>(pb);
  return order_of(_zob_elf_linked_section_address(a->u.indirect.section),
                  _zob_elf_linked_section_address(b->u.indirect.section));
}

// Symbol-table callback; it returns true on every path, so skipped symbols do not stop the walk.
bool _zob_elf_move_merged_symbol(zob_link_symbol *entry, void *argument) {
  auto *output = static_cast<zob *>(argument);
  if (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK) return true;
  zob_section *section = entry->u.def.section;
  // The edit kind must be checked before edit_info is cast to merge data below.
  if (section == nullptr || (section->flags & SEC_MERGE) == 0 ||
      zob_elf_edit_kind(section) != ZOB_ELF_EDIT_MERGED)
    return true;
  zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr || data->edit_info == nullptr) return true;
  // The section is passed by address so that the call can redirect it together with the offset.
  // The old value is taken as an input offset, so a symbol should be translated only once.
  entry->u.def.value =
      _zob_merged_section_offset(output, &entry->u.def.section,
                                 static_cast<zob_merge_section_info *>(data->edit_info),
                                 entry->u.def.value);
  return true;
}

// Releases what the state owns, but not the state itself. Clearing each pointer means a repeated
// call frees only nulls.
void _zob_elf_free_final_link_state(zob *output, zob_elf_final_link_state *state) {
  if (state->symbol_names != nullptr) _zob_strtab_builder_free(state->symbol_names);
  state->symbol_names = nullptr;
  void *buffers[] = {state->contents,         state->external_relocs,  state->internal_relocs,
                     state->external_symbols, state->extended_indexes, state->internal_symbols,
                     state->symbol_indexes,   state->symbol_sections,  state->symbol_buffer,
                     state->extended_out};
  // free ignores null, so a partly filled state is accepted. The array holds copies, which is why
  // the fields are cleared separately.
  for (void *b : buffers) std::free(b);
  state->contents = nullptr;
  state->external_relocs = nullptr;
  state->internal_relocs = nullptr;
  state->external_symbols = state->extended_indexes = nullptr;
  state->internal_symbols = nullptr;
  state->symbol_indexes = nullptr;
  state->symbol_sections = nullptr;
  state->symbol_buffer = state->extended_out = nullptr;
  // The hash arrays hang off the output sections, not the state, so output must still be intact
  // here.
  for (zob_section *s = output->sections; s != nullptr; s = s->next) {
    zob_elf_section_info *data = zob_elf_section_data(s);
    if ((s->flags & SEC_RELOC) == 0 || data == nullptr) continue;
    std::free(data->rel.hashes);
    std::free(data->rela.hashes);
    data->rel.hashes = data->rela.hashes = nullptr;
  }
}
