// Pruning a parsed `.eh_frame`: the FDEs of kept functions stay, each with
// one CIE chosen link-wide, and every kept entry gets its new offset.
#include <cstdlib>
#include <cstring>

#include "utility/hash_table.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_eh_frame.h"

namespace {

// Works out which frame entries of an input survive and where they land. Parsing leaves every FDE
// and CIE marked removed; the pruning pass revives the FDEs whose functions stay, and each revived
// FDE pulls in its CIE, either its own or an equal one kept earlier for the same output section.
// Equal CIEs are found through a hash table in the link state, which spans all inputs. Offsets are
// assigned after all these choices, since a CIE is kept or dropped only when its first live FDE is
// reached.
bool allowed(bool (*hook)()) { return hook == nullptr || hook(); }

uint32_t mix(uint32_t seed, const void *bytes, size_t length) {
  return mix_hash_bytes(bytes, length, seed);
}

// Hashes field by field, so padding and the entry pointer play no part. The personality must be
// resolved and the output section set beforehand, or equal CIEs from different inputs would hash
// apart.
uint32_t key_hash(const zob_elf_eh_cie_key *k) {
  uint32_t h = mix(0, &k->length, 4);
  h = mix(h, &k->version, 1);
  h = mix(h, k->augmentation, std::strlen(k->augmentation) + 1);
  h = mix(h, &k->code_align, 8);
  h = mix(h, &k->data_align, 8);
  h = mix(h, &k->ra_column, 8);
  h = mix(h, &k->augmentation_size, 8);
  h = mix(h, &k->personality, 8);
  uint64_t section = reinterpret_cast<uintptr_t>(k->output_section);
  h = mix(h, &section, 8);
  h = mix(h, &k->personality_encoding, 1);
  h = mix(h, &k->lsda_encoding, 1);
  h = mix(h, &k->fde_encoding, 1);
  h = mix(h, &k->insn_length, 1);
  // A length above the limit means the instructions were not copied, so there are no bytes to
  // hash; the equality test refuses such keys anyway.
  uint32_t copied = k->insn_length <= ZOB_EH_MAX_COPIED_INSNS ? k->insn_length : 0;
  return mix(h, k->initial_insns, copied);
}

// The key's personality from the CIE's relocation; false when the CIE is
// to be used unmerged.
bool resolve_personality(zob *input, zob_link_job *job, zob_elf_reloc_cookie *cookie,
                         zob_elf_eh_frame_entry *cie_entry, zob_elf_eh_cie_key *key) {
  // Parsing left a relocation index here. It is replaced by something comparable between inputs,
  // so this may run just once per key: a second run would take an address for an index.
  uint64_t index = key->personality;
  key->personality = 0;
  uint64_t relocs = cookie->first == nullptr ? 0 : cookie->end - cookie->first;
  if (index >= relocs) return false;
  uint64_t symbol = cookie->first[index].r_info >> cookie->symbol_shift;
  const zob_elf_symbol_entry *local = nullptr;
  zob_link_symbol *entry = _zob_elf_cookie_symbol(cookie, symbol, &local);
  bool binds_locally;
  if (local == nullptr) {
    if (entry == nullptr) return false;
    // A global personality is identified by its link symbol, which is shared by all inputs that
    // name it.
    key->personality = reinterpret_cast<uintptr_t>(entry);
    binds_locally = _zob_elf_binds_locally(entry, job, false);
  } else {
    zob_section *home = zob_elf_section_by_index(input, local->st_shndx);
    if (home == nullptr) return false;
    // A section dropped as a duplicate is stood in for by the copy that was kept.
    if (home->kept_section != nullptr) home = home->kept_section;
    if (home->output_section == nullptr) return false;
    key->personality = local->st_value + home->output_offset + home->output_section->vma;
    // Keeps a local symbol's address from matching a symbol pointer that happens to have the same
    // value.
    key->local_personality = 1;
    binds_locally = true;
  }
  // An absolute pointer in a shared output would need a run-time relocation; a target that binds
  // locally can be reached PC-relatively instead.
  if (binds_locally && job->shared && (key->personality_encoding & 0x70) == ZOB_EH_PE_ABSPTR &&
      allowed(zob_elf_backend(input)->eh_pcrel_allowed_hook))
    cie_entry->b.cie.bits |= ZOB_EH_CIE_PER_MADE_PCREL | ZOB_EH_CIE_PER_IS_PCREL;
  return true;
}

zob_elf_eh_frame_entry *chosen_cie(zob *input, zob_link_job *job, zob_section *section,
                                   zob_elf_reloc_cookie *cookie, zob_elf_eh_frame_link_state *state,
                                   zob_elf_eh_frame_entry *cie) {
  // Not removed means an earlier FDE already settled on this CIE, and merged means it was
  // replaced; both answers are reused without touching the key.
  if ((cie->flags & ZOB_EH_REMOVED) == 0) return cie;
  if ((cie->b.cie.bits & ZOB_EH_CIE_MERGED) != 0) return cie->a.merged_with;
  // The key has to be fetched before a.kept_in is written, because `a` holds a different thing in
  // each state of the entry.
  zob_elf_eh_cie_key *key = state->merge_cies ? cie->a.key : nullptr;
  // Kept from here on, so each early return below simply leaves the CIE unmerged.
  cie->flags &= ~ZOB_EH_REMOVED;
  cie->a.kept_in = section;
  if (key == nullptr) return cie;
  if (key->personality_encoding != ZOB_EH_PE_OMIT &&
      !resolve_personality(input, job, cookie, cie, key))
    return cie;
  key->output_section = section->output_section;
  key->hash = key_hash(key);
  if (state->cies == nullptr) {
    // The table frees its elements with std::free, which is why heap copies go in and not the keys
    // from the input's arena.
    state->cies = hash_table_create(1, _zob_elf_eh_cie_hash_of, _zob_elf_eh_cie_equal, std::free);
    if (state->cies == nullptr) return cie;
  }
  void **slot = hash_table_slot_hashed(state->cies, key, key->hash, HASH_ADD);
  if (slot == nullptr) return cie;
  if (*slot == HASH_EMPTY_ENTRY) {
    auto *copy = static_cast<zob_elf_eh_cie_key *>(zob_alloc_heap(sizeof *key));
    if (copy == nullptr) {
      hash_table_clear_slot(state->cies, slot);
      return cie;
    }
    std::memcpy(copy, key, sizeof *key);
    *slot = copy;
    return cie;
  }
  auto *stored = static_cast<zob_elf_eh_cie_key *>(*slot);
  cie->flags |= ZOB_EH_REMOVED;
  cie->b.cie.bits |= ZOB_EH_CIE_MERGED;
  cie->a.merged_with = stored->entry;
  // The surviving CIE now describes this one's FDEs too, so it must take over the LSDA conversion
  // they need.
  if ((cie->b.cie.bits & ZOB_EH_CIE_LSDA_MADE_PCREL) != 0)
    stored->entry->b.cie.bits |= ZOB_EH_CIE_LSDA_MADE_PCREL;
  return stored->entry;
}

// The last input placed in the output section, by its link orders; a
// section without them counts as last.
bool last_input_of_output(const zob_section *section) {
  const zob_section *output = section->output_section;
  if (output == nullptr) return true;
  const zob_section *last = nullptr;
  for (const zob_link_order_entry *o = output->link_order_head; o != nullptr; o = o->next)
    if (o->kind == ZOB_LO_INDIRECT) last = o->u.indirect.section;
  return last == nullptr || last == section;
}

bool fde_kept(zob *input, zob_section *section, zob_elf_eh_frame_entry *fde,
              zob_elf_eh_discarded_test discarded, zob_elf_reloc_cookie *cookie,
              unsigned pointer_width, const uint8_t *contents) {
  // Such a section has no relocation to test, so an FDE counts as live when its address range is
  // nonzero. With width 4 and the FDE at 24, the start is at 32 and the range at 36.
  if ((section->flags & SEC_MADE_BY_LINKER) != 0 && section->reloc_count == 0) {
    unsigned width = _zob_elf_eh_encoding_width(fde->fde_encoding, pointer_width);
    if (contents == nullptr || width == 0 ||
        uint64_t{fde->offset} + 8 + 2 * width > uint64_t{fde->offset} + fde->size)
      return false;
    return _zob_elf_eh_read_value(input, contents + fde->offset + 8 + width, width,
                                  (fde->fde_encoding & ZOB_EH_PE_SIGNED) != 0) != 0;
  }
  uint64_t relocs = cookie->first == nullptr ? 0 : cookie->end - cookie->first;
  if (fde->reloc_index >= relocs) {
    _zob_assert_fail(__FILE__, __LINE__);
    return false;
  }
  // The discard test works from the cookie's current relocation, so it is placed on the FDE's
  // start address first.
  cookie->current = cookie->first + fde->reloc_index;
  if (cookie->current->r_offset != uint64_t{fde->offset} + 8) _zob_assert_fail(__FILE__, __LINE__);
  return !discarded(uint64_t{fde->offset} + 8, cookie);
}

}  // namespace

uint32_t _zob_elf_eh_output_entry_size(const zob_elf_eh_frame_entry *entry, unsigned alignment) {
  if ((entry->flags & ZOB_EH_REMOVED) != 0) return 0;
  // A terminator is a bare zero length and gets no padding.
  if (entry->size == 4) return 4;
  uint32_t extra = 0;
  if ((entry->flags & ZOB_EH_IS_CIE) != 0) {
    // Two bytes for each addition to a CIE: a letter in the augmentation string and its data byte.
    // An FDE gains just a length byte. A CIE of 17 bytes with both additions becomes 21, or 24 at
    // alignment 8.
    if ((entry->flags & ZOB_EH_ADD_AUG_SIZE) != 0) extra += 2;
    if ((entry->b.cie.bits & ZOB_EH_CIE_ADD_FDE_ENCODING) != 0) extra += 2;
  } else if ((entry->flags & ZOB_EH_ADD_AUG_SIZE) != 0) {
    extra += 1;
  }
  uint64_t size = uint64_t{entry->size} + extra;
  if (alignment > 1) size = (size + alignment - 1) / alignment * alignment;
  return static_cast<uint32_t>(size);
}

bool _zob_elf_prune_eh_frame(zob *input, zob_link_job *job, zob_section *section,
                             zob_elf_eh_discarded_test discarded, zob_elf_reloc_cookie *cookie) {
  zob_elf_eh_frame_section_map *map = _zob_elf_eh_section_map(section);
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(job);
  if (map == nullptr || state == nullptr) return false;
  unsigned width = _zob_elf_eh_section_pointer_width(input);
  uint8_t *contents = nullptr;
  bool made_by_linker = (section->flags & SEC_MADE_BY_LINKER) != 0 && section->reloc_count == 0;
  if (made_by_linker) {
    if (section->contents != nullptr) {
      contents = section->contents;
    } else if (!zob_section_load_contents(input, section, &contents)) {
      contents = nullptr;
    }
  }
  for (uint32_t i = 0; i < map->count; ++i) {
    zob_elf_eh_frame_entry *entry = &map->entries[i];
    if (entry->size == 4) {
      // A zero length ends the walk for a reader, so a terminator before the last input would hide
      // the frames behind it.
      if (last_input_of_output(section))
        entry->flags &= ~ZOB_EH_REMOVED;
      else
        entry->flags |= ZOB_EH_REMOVED;
      continue;
    }
    if ((entry->flags & ZOB_EH_IS_CIE) != 0 || entry->a.cie == nullptr) continue;
    // Kept by an earlier pass: counted and given its CIE already.
    if ((entry->flags & ZOB_EH_REMOVED) == 0) continue;
    if (!fde_kept(input, section, entry, discarded, cookie, width, contents)) continue;
    // Start addresses that stay absolute in a shared output are not known at link time, so the
    // search table is given up while the link goes on.
    uint8_t application = entry->fde_encoding & 0x70;
    if (job->shared &&
        ((application == ZOB_EH_PE_ABSPTR && (entry->flags & ZOB_EH_MAKE_PCREL) == 0) ||
         application == ZOB_EH_PE_ALIGNED)) {
      state->build_table = false;
      if (job->hooks != nullptr && job->hooks->print_error != nullptr)
        job->hooks->print_error(
            job, "%P: fde encoding in %B(%A) prevents .eh_frame_hdr table being created.\n", input,
            section);
    }
    entry->flags &= ~ZOB_EH_REMOVED;
    ++state->fde_count;
    entry->a.cie = chosen_cie(input, job, section, cookie, state, entry->a.cie);
  }
  // Only a buffer loaded by this call is freed; the section's own contents stay.
  if (contents != nullptr && contents != section->contents) std::free(contents);
  map->cies = nullptr;  // the keys stay in the input's arena
  // A CIE left with its key points at memory just freed.
  for (uint32_t i = 0; i < map->count; ++i) {
    zob_elf_eh_frame_entry *entry = &map->entries[i];
    // An unused CIE loses its key, so if a later pass revives it, it is kept unmerged. Merged CIEs
    // still need their pointer to the survivor.
    if ((entry->flags & ZOB_EH_IS_CIE) != 0 && (entry->flags & ZOB_EH_REMOVED) != 0 &&
        (entry->b.cie.bits & ZOB_EH_CIE_MERGED) == 0)
      entry->a.key = nullptr;
  }
  uint64_t offset = 0;
  for (uint32_t i = 0; i < map->count; ++i) {
    zob_elf_eh_frame_entry *entry = &map->entries[i];
    if ((entry->flags & ZOB_EH_REMOVED) != 0) continue;
    // Removed entries take no room: sizes 24, removed, 32 give offsets 0 and 24 and a section of
    // 56 bytes.
    entry->new_offset = static_cast<uint32_t>(offset);
    offset += _zob_elf_eh_output_entry_size(entry, width);
  }
  // The size before the first pruning is saved once, and later passes keep it.
  uint64_t old_size = section->raw_size != 0 ? section->raw_size : section->size;
  section->raw_size = old_size;
  // Compared with the size from the previous pass, so a repeat that removes nothing more reports
  // no change.
  bool changed = offset != section->size;
  section->size = offset;
  return changed;
}
