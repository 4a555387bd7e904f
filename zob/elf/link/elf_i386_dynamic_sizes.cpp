// The dynamic-link sections of an i386 link and their sizes: the sections
// themselves, "_TLS_MODULE_BASE_", GOT loads turned into address
// computations, PLT, GOT, TLS and relocation room, the contents storage
// and the ".dynamic" tags the back end needs.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_i386_link.h"
#include "zob/zob_link.h"

namespace {

// An i386 relocation record is two 32-bit words, offset and info, with no addend; the addend lies
// in the section contents.
constexpr uint64_t REL_SIZE = 8;
constexpr uint64_t GOT_WORD = 4;

uint8_t visibility(const zob_elf_link_entry *h) { return h->other & 3u; }

// A back end is recognised by its relocation scan hook. Only then may its machine_extra be read as
// i386 data; for anything else, null included, the result is null.
const zob_elf_backend_info *i386_backend_of(const zob *z) {
  if (z == nullptr || z->target == nullptr || z->target->flavour != zob_flavour_elf) return nullptr;
  const zob_elf_backend_info *b = zob_elf_backend(z);
  return b->scan_relocs_hook == elf_i386_scan_relocs ? b : nullptr;
}

// The templates of the output's back end, else of the holder's.
const i386_machine_extra *machine_of(const zob_link_job *job, const elf_i386_link_table *table) {
  const zob_elf_backend_info *b = i386_backend_of(job->output);
  if (b == nullptr) b = i386_backend_of(table->base.dynamic_holder);
  // The standard templates stand in when neither the output nor the holder uses this back end.
  return b != nullptr ? static_cast<const i386_machine_extra *>(b->machine_extra) : &i386_standard_extra;
}

bool is_vxworks(const zob_link_job *job, const elf_i386_link_table *table) {
  return machine_of(job, table)->is_vxworks != 0;
}

// A section not yet placed, or placed in an unnamed output section, counts as outside.
bool in_tls_vars(const zob_section *section) {
  const zob_section *out = section->output_section;
  return out != nullptr && out->name != nullptr && std::strcmp(out->name, ".tls_vars") == 0;
}

bool discarded(const zob_section *section) { return section->output_section == &zob_abs_section; }

// Success doesn't promise a dynamic index: a symbol that was made local is left without one.
// Callers that need the index must look at it again.
bool enter_unless_local(zob_link_job *job, zob_elf_link_entry *h) {
  if (h->dynamic_index != -1 || h->made_local) return true;
  return zob_elf_enter_dynamic_symbol(job, &h->base);
}

// Lets the sizing code skip optional sections without a test at each call.
void grow(zob_section *section, uint64_t bytes) {
  if (section != nullptr) section->size += bytes;
}

// Passed through the table walks. A walk just stops when its callback says so, so the reason is
// kept in `failed` and read after the walk.
struct walk_state {
  zob_link_job *job;
  bool failed;
};

// The PLT entry of one symbol (not an indirect function of a regular input).
bool size_plt(zob_link_job *job, elf_i386_link_table *table, zob_elf_link_entry *h, uint32_t E) {
  // On entry `plt` counts references; on return it is the entry's offset in .plt, or -1 for none.
  // A second run would take the offset for a count, so an entry may be sized only once.
  if (!table->base.dynamic_sections_created || h->plt <= 0) {
    h->plt = -1;
    h->wants_plt = false;
    return true;
  }
  if (!enter_unless_local(job, h)) return false;
  // In an executable only a symbol that the dynamic linker resolves needs an entry; others are
  // called directly. In a shared link the entry is kept.
  if (!(job->shared || (!h->made_local && h->dynamic_index != -1))) {
    h->plt = -1;
    h->wants_plt = false;
    return true;
  }
  zob_section *plt = table->base.plt_section;
  if (plt == nullptr || table->base.got_plt_section == nullptr ||
      table->base.plt_reloc_section == nullptr) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The first entry of .plt is reserved for the common resolver code. With E = 16 the first symbol
  // lands at 16 and the second at 32.
  if (plt->size == 0) plt->size += E;
  h->plt = static_cast<int64_t>(plt->size);
  // Function addresses must compare equal everywhere, so in an executable a function defined
  // elsewhere takes the address of its PLT entry.
  if (!job->shared && !h->defined_by_object) {
    // Calls from the executable and address uses alike go to the entry.
    h->base.u.def.section = plt;
    h->base.u.def.value = static_cast<uint64_t>(h->plt);
  }
  plt->size += E;
  // Every entry has one address word in .got.plt and one record in .rel.plt. reloc_count therefore
  // equals the number of jump slots, and later index calculations rely on that.
  table->base.got_plt_section->size += GOT_WORD;
  table->base.plt_reloc_section->size += REL_SIZE;
  table->base.plt_reloc_section->reloc_count += 1;
  if (is_vxworks(job, table) && !job->shared && table->plt_unloaded_rel != nullptr) {
    // The unloaded relocations take two records, 16 bytes, for each entry, and two more for the
    // reserved one. The first symbol, at offset E, adds 32 bytes in all and each later one 16.
    if (static_cast<uint64_t>(h->plt) == E) table->plt_unloaded_rel->size += 16;
    table->plt_unloaded_rel->size += 16;
  }
  return true;
}

// Turns the reference count in `got` into an offset, with -1 for no slot and -2 for a symbol that
// has just a TLS descriptor. TLS slots differ in width and in relocations, so the access kind
// drives both.
bool size_got(zob_link_job *job, elf_i386_link_table *table, elf_i386_link_entry *eh) {
  zob_elf_link_entry *h = &eh->base;
  uint8_t kind = eh->tls_type;
  // In an executable the thread offset of a non-dynamic symbol is known at link time, so the load
  // becomes a constant and needs no slot.
  if (h->got > 0 && job->executable && h->dynamic_index == -1 && i386_tls_ie_kind(kind)) {
    h->got = -1;  // becomes local-exec
    return true;
  }
  if (h->got <= 0) {
    h->got = -1;
    return true;
  }
  if (!enter_unless_local(job, h)) return false;
  zob_section *got = table->base.got_section, *got_plt = table->base.got_plt_section;
  if (got == nullptr || got_plt == nullptr) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (i386_tls_desc_like(kind)) {
    eh->tlsdesc_got = static_cast<int64_t>(got_plt->size - GOT_WORD * table->next_tlsdesc_index);
    // A descriptor is a pair of words kept in .got.plt, not in .got.
    got_plt->size += 2 * GOT_WORD;
    h->got = -2;
  }
  // A symbol can use a descriptor and general-dynamic access at once; the real offset then
  // replaces the -2 set above. General-dynamic and the combined initial-exec kind take two words,
  // the others one.
  if (kind != TLSK_DESC) {
    h->got = static_cast<int64_t>(got->size);
    got->size += i386_tls_gd_like(kind) || kind == TLSK_IE_BOTH ? 2 * GOT_WORD : GOT_WORD;
  }
  zob_section *rel_got = table->base.got_reloc_section;
  bool dynamic = h->dynamic_index != -1;
  // One record goes to each word that the dynamic linker must fill. A general-dynamic pair needs
  // two for a dynamic symbol, but one if it isn't dynamic, as its offset within the module is
  // already known.
  if (kind == TLSK_IE_BOTH)
    grow(rel_got, 2 * REL_SIZE);
  else if ((i386_tls_gd_like(kind) && !dynamic) || i386_tls_ie_kind(kind))
    grow(rel_got, REL_SIZE);
  else if (i386_tls_gd_like(kind))
    grow(rel_got, 2 * REL_SIZE);
  else if (!i386_tls_desc_like(kind) &&
           !(h->base.kind == ZOB_LSYM_UNDEFWEAK && visibility(h) != ZOB_ELF_VIS_DEFAULT) &&
           (job->shared || (dynamic && !h->made_local)))
    grow(rel_got, REL_SIZE);
  // Descriptor records share .rel.plt with the jump slots, but reloc_count isn't raised, so it
  // goes on counting jump slots alone.
  if (i386_tls_desc_like(kind)) grow(table->base.plt_reloc_section, REL_SIZE);
  return true;
}

// For a locally bound symbol the distance from the reference is fixed at link time, so PC-relative
// relocations vanish. A tally with count 5 and pc_count 2 keeps 3; one that reaches 0 is unlinked
// through the slot that points to it.
void drop_pc_relative(elf_dyn_reloc_tally **head) {
  for (elf_dyn_reloc_tally **slot = head; *slot != nullptr;) {
    elf_dyn_reloc_tally *p = *slot;
    // The subtraction is capped at `count`, since an unsigned result below zero would reserve an
    // enormous section.
    p->count -= p->pc_count < p->count ? p->pc_count : p->count;
    p->pc_count = 0;
    if (p->count == 0)
      *slot = p->next;
    else
      slot = &p->next;
  }
}

// Prunes the tallies of run-time relocations that this symbol doesn't need after all, then
// reserves room for the rest. The pruning must come first because sizes are only added to.
bool size_tallies(zob_link_job *job, elf_i386_link_table *table, elf_i386_link_entry *eh) {
  zob_elf_link_entry *h = &eh->base;
  if (eh->dyn_relocs == nullptr) return true;
  if (job->shared) {
    if (_zob_elf_binds_locally(&h->base, job, true)) drop_pc_relative(&eh->dyn_relocs);
    if (is_vxworks(job, table)) {
      for (elf_dyn_reloc_tally **slot = &eh->dyn_relocs; *slot != nullptr;) {
        if (in_tls_vars((*slot)->section))
          *slot = (*slot)->next;
        else
          slot = &(*slot)->next;
      }
    }
    if (h->base.kind == ZOB_LSYM_UNDEFWEAK) {
      // With non-default visibility the weak reference settles to 0 now; with default visibility a
      // library may still supply it, so it must be a dynamic symbol.
      if (visibility(h) != ZOB_ELF_VIS_DEFAULT)
        eh->dyn_relocs = nullptr;
      else if (!enter_unless_local(job, h))
        return false;
    }
  } else {
    // An executable keeps these relocations only for symbols left to the dynamic linker, and only
    // if non_got_reference is unset. For the others the address is settled in this link.
    bool keep = !h->non_got_reference &&
                ((h->defined_by_shared && !h->defined_by_object) ||
                 (table->base.dynamic_sections_created &&
                  (h->base.kind == ZOB_LSYM_UNDEFWEAK || h->base.kind == ZOB_LSYM_UNDEFINED)));
    if (keep) {
      if (!enter_unless_local(job, h)) return false;
      // The symbol may have been made local and so got no index; a record without a symbol to name
      // is of no use.
      if (h->dynamic_index == -1) eh->dyn_relocs = nullptr;
    } else {
      eh->dyn_relocs = nullptr;
    }
  }
  for (elf_dyn_reloc_tally *p = eh->dyn_relocs; p != nullptr; p = p->next) {
    zob_elf_section_info *data = zob_elf_section_data(p->section);
    zob_section *sreloc = data != nullptr ? data->sreloc : nullptr;
    if (sreloc == nullptr) {
      _zob_assert_fail("zob/elf32-i386", 2450);
      continue;
    }
    // Room is added to the relocation section paired with the section that holds the references: a
    // count of 3 adds 24 bytes.
    sreloc->size += p->count * REL_SIZE;
  }
  return true;
}

// Steps shared by global symbols and local indirect functions.
bool size_entry(elf_i386_link_entry *eh, zob_link_job *job, elf_i386_link_table *table) {
  zob_elf_link_entry *h = &eh->base;
  uint32_t E = machine_of(job, table)->plt->entry_size;
  // Indirect functions of regular objects have their own allocator for PLT, GOT and relocations,
  // and the steps below must not size them a second time.
  if (h->type == ZOB_ELF_STT_WOX_IFUNC && h->defined_by_object)
    return _zob_elf_allocate_ifunc_dyn_relocs(job, h, &eh->dyn_relocs, E, E, GOT_WORD);
  // The PLT step may give the symbol a dynamic index, and size_got reads that index to choose
  // slots and records, so this order matters.
  if (!size_plt(job, table, h, E)) return false;
  // Cleared before size_got, which sets it only for descriptor kinds.
  eh->tlsdesc_got = -1;
  if (!size_got(job, table, eh)) return false;
  return size_tallies(job, table, eh);
}

// Adapts the sizing call to the hash table's walk, where 0 stops and 1 continues.
int size_local_record(void **slot, void *data) {
  auto *st = static_cast<walk_state *>(data);
  if (!elf_i386_allocate_local_dynrelocs(static_cast<elf_i386_link_entry *>(*slot), st->job)) {
    st->failed = true;
    return 0;
  }
  return 1;
}

bool walk_sizes(zob_link_symbol *entry, void *data) {
  auto *st = static_cast<walk_state *>(data);
  if (!elf_i386_size_symbol_dynrelocs(entry, st->job)) {
    st->failed = true;
    return false;
  }
  return true;
}

// An input section's GOT loads of locally bound symbols become address
// computations: `8b` (mov) before the operand turns to `8d` (lea) and the
// relocation to GOTOFF.
bool rewrite_got_loads(zob *input, zob_section *section, zob_link_job *job,
                       elf_i386_link_table *table) {
  // Saves a memory access and often the GOT slot too, since the address is a fixed distance from
  // the GOT base. It has to run before the GOT is sized because it lowers the reference counts.
  zob_elf_section_info *data = zob_elf_section_data(section);
  // Rewritten bytes that could not stay with the section would part from
  // their relocations.
  if (data == nullptr || !elf_i386_section_bytes_cacheable(section)) return true;
  zob_elf_reloc_entry *relocs =
      _zob_elf_fetch_section_relocs(input, section, nullptr, nullptr, job->keep_memory);
  if (relocs == nullptr) return false;
  // Records who owns the array: a cached one belongs to the section and is edited in place, any
  // other must be freed or handed over on each way out.
  bool relocs_cached = data->relocs == relocs;
  uint8_t *contents = elf_i386_section_bytes(input, section);
  if (contents == nullptr) {
    if (!relocs_cached) std::free(relocs);
    if (zob_get_error() == zob_err_ok) zob_set_error(zob_err_bad_value);
    return false;
  }
  zob_elf_file_info *info = zob_elf_info(input);
  uint64_t first_global = info->symtab_hdr.sh_info;
  // An entry size of 0 yields no symbols instead of a division by zero, and the index test in the
  // loop then passes over each relocation.
  uint64_t symbols =
      info->symtab_hdr.sh_entsize == 0 ? 0 : info->symtab_hdr.sh_size / info->symtab_hdr.sh_entsize;
  i386_local_arrays locals{};
  bool have_locals = elf_i386_local_arrays(input, false, &locals);
  bool changed = false;
  for (uint32_t i = 0; i < section->reloc_count; ++i) {
    zob_elf_reloc_entry *r = &relocs[i];
    uint64_t offset = r->r_offset;
    // The operand must lie inside the section as well as the opcode.
    if ((r->r_info & 0xff) != R_386_GOT32 || offset < 2 || offset > section->size ||
        section->size - offset < 4 || contents[offset - 2] != 0x8b)
      continue;
    // The low byte of r_info is the relocation type and the rest is the symbol index. Indexes
    // below sh_info are local symbols.
    uint64_t index = r->r_info >> 8;
    if (index >= symbols) continue;
    int64_t *count;
    if (index < first_global) {
      zob_elf_symbol_entry *symbol = zob_elf_cached_local_symbol(&table->local_cache, input, index);
      // An indirect function's address is only known after its resolver has run, so its load has
      // to stay a load.
      if (symbol == nullptr || (symbol->st_info & 0xf) == ZOB_ELF_STT_WOX_IFUNC) continue;
      count = have_locals && index < locals.count ? &locals.got[index] : nullptr;
    } else {
      zob_link_symbol *global =
          info->global_entries != nullptr ? info->global_entries[index - first_global] : nullptr;
      if (global == nullptr || (global->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0) {
        _zob_assert_fail("zob/elf32-i386", 2601);
        continue;
      }
      // Aliases must be resolved first, because the flags and the reference count tested below
      // belong to the final entry.
      global = elf_i386_real_entry(global);
      zob_elf_link_entry *h = zob_elf_entry(global);
      // The distance is fixed only for a symbol defined by a regular object and bound within this
      // output. The table's dynamic_symbol is left as a GOT load too.
      if (!h->defined_by_object || h->type == ZOB_ELF_STT_WOX_IFUNC ||
          h == table->base.dynamic_symbol || !_zob_elf_binds_locally(global, job, false))
        continue;
      count = &h->got;
    }
    // Both instructions share the same operand encoding, so changing the one opcode byte is
    // enough: `8b 83` loads from the slot, `8d 83` computes the address.
    contents[offset - 2] = 0x8d;
    r->r_info = (index << 8) | R_386_GOTOFF;
    // Gives up this reference. When the count falls from 1 to 0, the later sizing step makes no
    // slot at all.
    if (count != nullptr && *count > 0) --*count;
    changed = true;
  }
  if (changed && !relocs_cached) {
    // Kept for the relocation step, in the input's memory.
    uint64_t bytes = uint64_t{section->reloc_count} * sizeof(zob_elf_reloc_entry);
    auto *kept = static_cast<zob_elf_reloc_entry *>(zob_alloc(input, bytes));
    if (kept == nullptr) {
      std::free(relocs);
      return false;
    }
    // The edited records must replace those in the file, or the changed opcode would be relocated
    // as if it were still a GOT load. The temporary array is freed once the copy is made.
    std::memcpy(kept, relocs, bytes);
    std::free(relocs);
    data->relocs = kept;
  } else if (!relocs_cached) {
    std::free(relocs);
  }
  return true;
}

// Reserves records for references to local symbols, whose tallies hang on section data because
// such symbols have no link entry.
bool local_tallies(zob_section *section, zob_link_job *job, elf_i386_link_table *table) {
  zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return true;
  for (auto *p = static_cast<elf_dyn_reloc_tally *>(data->local_dynrel); p != nullptr; p = p->next) {
    // References from a dropped section are gone with it, so they need no room.
    if (discarded(p->section) || (is_vxworks(job, table) && in_tls_vars(p->section))) continue;
    zob_elf_section_info *from = zob_elf_section_data(p->section);
    if (from == nullptr || from->sreloc == nullptr) {
      _zob_assert_fail("zob/elf32-i386", 2450);
      continue;
    }
    from->sreloc->size += p->count * REL_SIZE;
    const zob_section *out = p->section->output_section;
    // A run-time relocation in a read-only section forces the loader to make it writable, which
    // DT_TEXTREL announces. The flag is tested first, so the warning appears for the first such
    // section only.
    if (out != nullptr && (out->flags & SEC_READONLY) != 0 && (job->dt_flags & ZOB_DF_TEXTREL) == 0) {
      job->dt_flags |= ZOB_DF_TEXTREL;
      if (job->shared && job->warn_shared_textrel)
        job->hooks->print_error(job, "%P: %B: warning: relocation in readonly section `%A'.\n",
                                p->section->owner, p->section);
    }
  }
  return true;
}

// The counterpart of size_got for local symbols, working on per-file arrays indexed by symbol
// number. As there, counts become offsets, with -1 for none and -2 for a descriptor alone.
void local_got_entries(zob *input, zob_link_job *job, elf_i386_link_table *table) {
  i386_local_arrays locals{};
  if (!elf_i386_local_arrays(input, false, &locals)) return;
  zob_section *got = table->base.got_section, *got_plt = table->base.got_plt_section;
  for (uint64_t i = 0; i < locals.count; ++i) {
    locals.tlsdesc_got[i] = -1;
    if (locals.got[i] <= 0 || got == nullptr || got_plt == nullptr) {
      locals.got[i] = -1;
      continue;
    }
    uint8_t kind = locals.tls_kinds[i];
    if (i386_tls_desc_like(kind)) {
      locals.tlsdesc_got[i] = static_cast<int64_t>(got_plt->size - GOT_WORD * table->next_tlsdesc_index);
      got_plt->size += 2 * GOT_WORD;
      locals.got[i] = -2;
    }
    if (kind != TLSK_DESC) {
      locals.got[i] = static_cast<int64_t>(got->size);
      got->size += i386_tls_gd_like(kind) || kind == TLSK_IE_BOTH ? 2 * GOT_WORD : GOT_WORD;
    }
    // An ordinary local address in an executable is final and needs no record. In a shared link it
    // moves with the load address, and TLS slots need the dynamic linker in both cases.
    if (job->shared || i386_tls_gd_like(kind) || i386_tls_desc_like(kind) || i386_tls_ie_kind(kind)) {
      if (kind == TLSK_IE_BOTH)
        grow(table->base.got_reloc_section, 2 * REL_SIZE);
      else if (kind != TLSK_DESC)
        grow(table->base.got_reloc_section, REL_SIZE);
      if (i386_tls_desc_like(kind)) grow(table->base.plt_reloc_section, REL_SIZE);
    }
  }
}

bool size_input(zob *input, zob_link_job *job, elf_i386_link_table *table) {
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    uint32_t kind = (s->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
    bool dropped = discarded(s) && kind != 2 && kind != 4;
    // Only code sections with relocations can hold the loads to rewrite. Rewriting covers all
    // sections of the file before local_got_entries reads the counts that it lowers.
    if ((s->flags & (SEC_CODE | SEC_RELOC)) == (SEC_CODE | SEC_RELOC) && s->reloc_count != 0 &&
        !dropped && !rewrite_got_loads(input, s, job, table))
      return false;
    if (!local_tallies(s, job, table)) return false;
  }
  local_got_entries(input, job, table);
  return true;
}

// The match is by name, apart from the unwind section, which is compared by pointer as its name is
// shared with ordinary input sections.
bool excluded_when_empty(const zob_section *s, const elf_i386_link_table *table) {
  const char *n = s->name;
  return std::strcmp(n, ".got.plt") == 0 || std::strcmp(n, ".iplt") == 0 ||
         std::strcmp(n, ".igot.plt") == 0 || s == table->plt_eh_frame ||
         std::strcmp(n, ".dynbss") == 0;
}

// Excludes what stays empty and gives the rest zeroed storage; true in
// *relocs when ordinary dynamic relocations exist.
bool allocate_contents(zob *holder, elf_i386_link_table *table, bool *relocs) {
  for (zob_section *s = holder->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_MADE_BY_LINKER) == 0) continue;
    const char *n = s->name;
    bool plt_or_got = std::strcmp(n, ".plt") == 0 || std::strcmp(n, ".got") == 0;
    // When the table has a PLT symbol, an empty .plt or .got isn't excluded, so the symbol still
    // has a section to belong to.
    if (plt_or_got && table->base.plt_symbol != nullptr) {
      if (s->size == 0) continue;
    } else if (plt_or_got || excluded_when_empty(s, table)) {
      if (s->size == 0) {
        s->flags |= SEC_EXCLUDE;
        continue;
      }
    } else if (std::strncmp(n, ".rel", 4) == 0) {
      if (s->size == 0) {
        s->flags |= SEC_EXCLUDE;
        continue;
      }
      // The two PLT relocation sections are left out because tags of their own describe .rel.plt;
      // `relocs` stands for the ordinary ones.
      if (std::strcmp(n, ".rel.plt") != 0 && std::strcmp(n, ".rel.plt.unloaded") != 0) *relocs = true;
      // The count changes its meaning here, so the jump slot number must have been taken from it
      // before this function runs.
      s->reloc_count = 0;  // counts records as they are written
    } else {
      // Sections not recognised above keep their size and contents, among them .interp, which the
      // caller has already filled.
      continue;
    }
    if ((s->flags & SEC_CONTENTS) == 0 || s->size == 0) continue;
    // Zeroing matters: a relocation record that is reserved but not written then reads as type 0,
    // R_386_NONE, which the loader ignores.
    s->contents = static_cast<uint8_t *>(zob_alloc_zeroed(holder, s->size));
    if (s->contents == nullptr) return false;
  }
  return true;
}

// Adding the tags now reserves their room in .dynamic. Values that depend on the final layout are
// entered as 0. The 17 given for PLTREL is the number of DT_REL, meaning records without addends.
bool add_tags(zob *output, zob_link_job *job, elf_i386_link_table *table, bool relocs) {
  auto tag = [job](uint64_t t, uint64_t v) { return _zob_elf_append_dynamic_tag(job, t, v); };
  if (job->executable && !tag(21, 0)) return false;  // DT_DEBUG
  zob_section *plt = table->base.plt_section;
  if (plt != nullptr && plt->size != 0 &&
      (!tag(3, 0) || !tag(2, 0) || !tag(20, 17) || !tag(23, 0)))  // PLTGOT PLTRELSZ PLTREL JMPREL
    return false;
  if (relocs) {
    if (!tag(17, 0) || !tag(18, 0) || !tag(19, REL_SIZE)) return false;  // REL RELSZ RELENT
    // The symbol walk is needed only if the local tallies haven't set the flag already. It reports
    // through dt_flags, which is why the flag is tested again afterwards.
    if ((job->dt_flags & ZOB_DF_TEXTREL) == 0)
      zob_link_symbol_walk(&table->base.base, elf_i386_find_readonly_dynrelocs, job);
    if ((job->dt_flags & ZOB_DF_TEXTREL) != 0 && !tag(22, 0)) return false;  // TEXTREL
  }
  if (is_vxworks(job, table)) return vxworks_add_dynamic_tags(output, job);
  return true;
}

}  // namespace

bool elf_i386_create_dynamic_sections(zob *holder, zob_link_job *job) {
  // The common ELF code makes the sections that are looked up by name below, so it has to run
  // first.
  if (!_zob_elf_make_plt_sections(holder, job)) return false;
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  table->dynbss = zob_linker_section_by_name(holder, ".dynbss");
  // .rel.bss serves copy relocations, which only executables use, so a shared link does without
  // it.
  if (!job->shared) table->rel_bss = zob_linker_section_by_name(holder, ".rel.bss");
  if (table->dynbss == nullptr || (!job->shared && table->rel_bss == nullptr))
    _zob_internal_abort("zob/elf32-i386", 1004, "elf_i386_create_dynamic_sections");
  // Unwind data describes the PLT code, so it is pointless without a PLT. The pointer test keeps a
  // second call from making a second section.
  if (job->no_generated_unwind || table->plt_eh_frame != nullptr || table->base.plt_section == nullptr)
    return true;
  // The variant that allows duplicate names is used because an .eh_frame may exist already and
  // this one must stay separate.
  zob_section *eh = zob_section_create_dup_with_flags(
      holder, ".eh_frame",
      SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CONTENTS | SEC_HELD_IN_MEMORY | SEC_MADE_BY_LINKER);
  if (eh == nullptr) return false;
  eh->alignment_power = 2;
  table->plt_eh_frame = eh;
  return true;
}

bool elf_i386_presize_sections(zob *output, zob_link_job *job) {
  zob_elf_link_table *elf = zob_elf_job_table(job);
  // Without a TLS section there is no module base to define. The lookup that follows doesn't
  // create the symbol, so it is defined only if an input mentioned it.
  if (elf == nullptr || elf->tls_section == nullptr) return true;
  zob_link_symbol *base = zob_link_symbol_find(&elf->base, "_TLS_MODULE_BASE_", false, false, false);
  // Type 6 is STT_TLS; an entry of another type is left as it is.
  if (base == nullptr || (base->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0 || zob_elf_entry(base)->type != 6)
    return true;
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  const zob_elf_backend_info *backend = zob_elf_backend(output);
  zob_link_symbol *entry = base;
  // Defines the symbol at offset 0 of the TLS section, so that offsets taken from it are offsets
  // within the module's TLS block.
  if (!_zob_generic_link_add_one_symbol(job, output, "_TLS_MODULE_BASE_", SYM_LOCAL,
                                        elf->tls_section, 0, nullptr, false,
                                        backend->collect_ctors_by_name, &entry))
    return false;
  table->tls_module_base = entry;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  // Marked as a regular definition, hidden and then made local, so that it resolves in this output
  // and isn't exported.
  h->defined_by_object = true;
  h->other = static_cast<uint8_t>((h->other & ~3u) | ZOB_ELF_VIS_HIDDEN);
  if (backend->make_symbol_local_hook != nullptr) backend->make_symbol_local_hook(job, entry, true);
  return true;
}

bool elf_i386_size_symbol_dynrelocs(zob_link_symbol *entry, void *argument) {
  auto *job = static_cast<zob_link_job *>(argument);
  // The entry that an indirect one points to is sized for itself; sizing both would count it
  // twice.
  if (entry->kind == ZOB_LSYM_INDIRECT) return true;
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  return size_entry(elf_i386_entry(entry), job, table);
}

bool elf_i386_allocate_local_dynrelocs(elf_i386_link_entry *eh, zob_link_job *job) {
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  const zob_elf_link_entry *h = &eh->base;
  // Only local indirect functions belong in this table. An entry that fails a condition means the
  // table is corrupt, so the link aborts rather than reserving wrong room.
  if (h->type != ZOB_ELF_STT_WOX_IFUNC || !h->defined_by_object || !h->referenced_by_object ||
      !h->made_local || h->base.kind != ZOB_LSYM_DEFINED)
    _zob_internal_abort("zob/elf32-i386", 2471, "elf_i386_allocate_local_dynrelocs");
  return size_entry(eh, job, table);
}

bool elf_i386_size_dynamic_sections(zob *output, zob_link_job *job) {
  // Runs once all inputs are scanned. Reference counts become offsets and section sizes grow:
  // local symbols first, then the shared TLS pair, global symbols and local indirect functions.
  // Only with final sizes are empty sections excluded, storage allocated and tags added.
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  zob *holder = table->base.dynamic_holder;
  // Nothing was made, so nothing is sized.
  if (holder == nullptr) return true;
  if (table->base.dynamic_sections_created && job->executable) {
    zob_section *interp = zob_linker_section_by_name(holder, ".interp");
    if (interp == nullptr)
      _zob_internal_abort("zob/elf32-i386", 2683, "elf_i386_size_dynamic_sections");
    // The default program interpreter. sizeof includes the closing NUL that the loader needs, so
    // the section is 19 bytes.
    static const char path[] = "/usr/lib/libc.so.1";
    auto *bytes = static_cast<uint8_t *>(zob_alloc(holder, sizeof path));
    if (bytes == nullptr) return false;
    std::memcpy(bytes, path, sizeof path);
    interp->size = sizeof path;
    interp->contents = bytes;
  }
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    // Other files lack the i386 private data that the sizing code reads.
    if (!zob_elf_is_elf_file(input) || zob_elf_info(input)->private_data_kind != ZOB_ELF_LINK_KIND_I386)
      continue;
    if (!size_input(input, job, table)) return false;
  }
  zob_section *got = table->base.got_section;
  // All local-dynamic accesses share one pair of words, because they ask just for the module. Only
  // the module word needs a record; the count turns into the offset here.
  if (table->tls_ld_got > 0 && got != nullptr) {
    table->tls_ld_got = static_cast<int64_t>(got->size);
    got->size += 2 * GOT_WORD;
    grow(table->base.got_reloc_section, REL_SIZE);
  } else {
    table->tls_ld_got = -1;
  }
  walk_state st{job, false};
  zob_link_symbol_walk(&table->base.base, walk_sizes, &st);
  if (st.failed) return false;
  // These functions come last, after the global symbols. The result is read from `st`, as for the
  // walk before.
  if (table->local_ifuncs != nullptr) hash_table_walk_no_resize(table->local_ifuncs, size_local_record, &st);
  if (st.failed) return false;

  if (table->base.plt_reloc_section != nullptr) {
    // The count must be read before allocate_contents resets it. With 3 jump slots, descriptors
    // start at index 3, the jump table is 12 bytes and the irelative index starts at 2.
    uint64_t count = table->base.plt_reloc_section->reloc_count;
    table->next_tlsdesc_index = count;
    table->jump_table_size = GOT_WORD * count;
    table->next_irelative_index = count - 1;
  } else if (table->base.ifunc_plt_reloc_section != nullptr) {
    table->next_irelative_index = uint64_t{table->base.ifunc_plt_reloc_section->reloc_count} - 1;
  }

  zob_section *got_plt = table->base.got_plt_section;
  auto empty = [](const zob_section *s) { return s == nullptr || s->size == 0; };
  zob_elf_link_entry *got_symbol = table->base.got_symbol;
  // A .got.plt holding only its reserved words is useless if there are no PLT or GOT entries and
  // no strong reference to the GOT symbol. At size 0 it is excluded by the step below.
  if (got_plt != nullptr && (got_symbol == nullptr || !got_symbol->strong_object_reference) &&
      got_plt->size == zob_elf_backend(holder)->got_reserved_size &&
      empty(table->base.plt_section) && empty(got) && empty(table->base.ifunc_plt_section) &&
      empty(table->base.ifunc_got_plt_section))
    got_plt->size = 0;

  const i386_plt_templates *templates = machine_of(job, table)->plt;
  zob_section *eh = table->plt_eh_frame;
  // Unwind data is given a size only if there is a PLT to describe, the section wasn't discarded
  // and the output has an .eh_frame to join.
  if (eh != nullptr && !empty(table->base.plt_section) && eh->output_section != &zob_abs_section &&
      _zob_elf_output_has_eh_frame(job))
    eh->size = templates->eh_frame_size;

  bool relocs = false;
  if (!allocate_contents(holder, table, &relocs)) return false;
  // The template is copied only if the section really got storage of sufficient size; otherwise it
  // was left out above.
  if (eh != nullptr && eh->contents != nullptr && eh->size >= templates->eh_frame_size) {
    std::memcpy(eh->contents, templates->eh_frame, templates->eh_frame_size);
    uint64_t plt_size = table->base.plt_section != nullptr ? table->base.plt_section->size : 0;
    // Stores the final PLT size at bytes 36 to 39 of the template, low byte first: 0x130 becomes
    // 30 01 00 00.
    for (int i = 0; i < 4; ++i) eh->contents[36 + i] = static_cast<uint8_t>(plt_size >> (8 * i));
  }
  // A static link may have sized sections for indirect functions but has no .dynamic to put tags
  // in.
  if (!table->base.dynamic_sections_created) return true;
  return add_tags(output, job, table, relocs);
}

bool elf_i386_find_readonly_dynrelocs(zob_link_symbol *entry, void *argument) {
  auto *job = static_cast<zob_link_job *>(argument);
  elf_i386_link_entry *eh = elf_i386_entry(entry);
  // Local indirect functions are passed over here; their relocations don't count towards the text
  // relocation flag.
  if (eh->base.type == ZOB_ELF_STT_WOX_IFUNC && eh->base.made_local) return true;
  for (elf_dyn_reloc_tally *p = eh->dyn_relocs; p != nullptr; p = p->next) {
    const zob_section *out = p->section->output_section;
    // A tally matters only if its section is placed in a read-only output section, for that is
    // what the loader would have to write to.
    if (out == nullptr || (out->flags & SEC_READONLY) == 0) continue;
    job->dt_flags |= ZOB_DF_TEXTREL;
    if (job->shared && job->warn_shared_textrel)
      job->hooks->print_error(job, "%P: %B: warning: relocation against `%s' in readonly section `%A'.\n",
                              p->section->owner,
                              entry->root.string != nullptr ? entry->root.string : "*unknown*", p->section);
    return false;  // one is enough: the walk stops, no error
  }
  return true;
}
