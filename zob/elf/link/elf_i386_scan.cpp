// The i386 relocation scan: what GOT entries, PLT entries and dynamic
// relocations each symbol will need, and the sweep that takes back the
// counts of a section garbage collection removed.
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_i386_link.h"

namespace {

// Works out, one relocation at a time, what linker-made data an i386 input section will need. The
// scan entry point builds a scan_state and hands each relocation to scan_one, which finds the
// symbol's record, lets the TLS check swap the type for another, and then raises GOT or PLT
// counts, merges GOT kinds or tallies a dynamic relocation. Counts sit on the symbol record for
// globals and local indirect functions, and in per-input arrays for other locals. The sweep walks
// a removed section's relocations with the same lookup and the same TLS check, and lowers counts,
// so it belongs after the scan.
uint64_t symbol_count(const zob_elf_section_header &symtab) {
  return symtab.sh_entsize == 0 ? 0 : symtab.sh_size / symtab.sh_entsize;
}

// Stops at zero, so a sweep that meets more uses than were counted leaves 0 behind and not a
// negative count.
void lower(int64_t *count) {
  if (*count > 0) --*count;
}

// True when references from inside the output bind to its own definition. A unique symbol is
// excluded first, even in a symbolic link, because the whole process must share one copy of it;
// with a dynamic list, only symbols the list did not mark bind this way.
bool binds_symbolically(const zob_elf_link_entry *h, const zob_link_job *job) {
  if (h->unique_global) return false;
  return job->symbolic || (job->dynamic_list_option && !h->marked_dynamic);
}

// What one scan step needs of the input and the relocation at hand.
struct scan_state {
  zob *input;
  zob_link_job *job;
  zob_section *section;
  elf_i386_link_table *table;
  zob_elf_file_info *info;
  zob_section *sreloc;  // the section's dynamic relocation section, once found
};

// The first input that needs linker-made sections becomes their holder, and later calls leave it
// in place. Tallies are allocated from it too, so it must be set before the first one is made.
void make_holder(scan_state &st) {
  if (st.table->base.dynamic_holder == nullptr) st.table->base.dynamic_holder = st.input;
}

// The local record of an indirect function, dressed as a global one.
elf_i386_link_entry *local_ifunc(scan_state &st, const zob_elf_reloc_entry *reloc) {
  // Passing true creates the record on first use, while the sweep passes false and only looks it
  // up. The fields set below are the same for each use, so setting them again does no harm, and
  // the code for globals can then count on the record without a special case.
  elf_i386_link_entry *h = elf_i386_local_entry(st.table, st.input, reloc, true);
  if (h == nullptr) return nullptr;
  h->base.type = ZOB_ELF_STT_WOX_IFUNC;
  h->base.defined_by_object = true;
  h->base.referenced_by_object = true;
  h->base.made_local = true;
  h->base.base.kind = ZOB_LSYM_DEFINED;
  return h;
}

// The first argument is the type after the TLS check, the second the one in the file. A use that
// was IE_32 from the start needs the negated GOT word its code expects. One that became IE_32
// through the check has its code rewritten later and can take either sign, hence the neutral
// TLSK_IE.
uint8_t kind_of_use(uint32_t type, uint32_t recorded) {
  switch (type) {
    case R_386_GOT32:
      return TLSK_PLAIN;
    case R_386_TLS_GD:
      return TLSK_GD;
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
      return TLSK_DESC;
    case R_386_TLS_IE_32:
      return recorded == R_386_TLS_IE_32 ? TLSK_IE_NEG : TLSK_IE;
    default:  // TLS_IE, TLS_GOTIE
      return TLSK_IE_POS;
  }
}

// Counts one GOT use and merges its kind into the symbol's.
bool count_got_use(scan_state &st, elf_i386_link_entry *h, uint64_t index, uint8_t kind) {
  uint8_t *stored;
  if (h != nullptr) {
    h->base.got += 1;
    stored = &h->tls_type;
  } else {
    i386_local_arrays locals;
    if (!elf_i386_local_arrays(st.input, true, &locals)) return false;
    // A global index that found no symbol record also arrives here with h null, so the index is
    // checked before it is used to write into the arrays.
    if (index >= locals.count) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    locals.got[index] += 1;
    stored = &locals.tls_kinds[index];
  }
  // Merges the new kind with the recorded one. Two initial-exec kinds are combined, as are GD and
  // descriptor kinds. Initial exec wins over GD or descriptor in either order: GD then IE_NEG
  // stores IE_NEG, and IE_NEG then GD keeps IE_NEG. A plain use mixed with a TLS use is an error,
  // since one GOT slot cannot serve both.
  uint8_t old = *stored;
  if (i386_tls_ie_kind(old) && i386_tls_ie_kind(kind)) {
    kind |= old;
  } else if (old != TLSK_NONE && old != kind &&
             (!(i386_tls_gd_like(old) || i386_tls_desc_like(old)) || !i386_tls_ie_kind(kind))) {
    if (i386_tls_ie_kind(old) && (i386_tls_gd_like(kind) || kind == TLSK_DESC)) {
      kind = old;
    } else if ((i386_tls_gd_like(old) || i386_tls_desc_like(old)) &&
               (i386_tls_gd_like(kind) || i386_tls_desc_like(kind))) {
      kind |= old;
    } else {
      const char *name = h != nullptr ? h->base.base.root.string : elf_i386_local_name(st.table, st.input, index);
      _zob_error_handler("%B: `%s' accessed both as normal and thread local symbol", st.input, name);
      zob_set_error(zob_err_bad_value);
      return false;
    }
  }
  if (old != kind) *stored = kind;
  return true;
}

bool make_got(scan_state &st) {
  if (st.table->base.got_section != nullptr) return true;
  make_holder(st);
  return _zob_elf_make_got_sections(st.table->base.dynamic_holder, st.job);
}

bool needs_dynamic_reloc(scan_state &st, uint32_t type, elf_i386_link_entry *h) {
  // The dynamic linker patches only loaded memory, so sections without SEC_ALLOC get no record.
  if ((st.section->flags & SEC_ALLOC) == 0) return false;
  bool weak_or_foreign = h != nullptr && (h->base.base.kind == ZOB_LSYM_DEFWEAK ||
                                          !h->base.defined_by_object);
  // A shared output has no fixed load address, so every type but PC32 needs a record. A PC32
  // distance to a local symbol is fixed at link time; to a global it is fixed only if the symbol
  // binds to a strong definition in this output.
  if (st.job->shared)
    return type != R_386_PC32 ||
           (h != nullptr && (!binds_symbolically(&h->base, st.job) || weak_or_foreign));
  return weak_or_foreign;
}

elf_dyn_reloc_tally **tally_list(scan_state &st, elf_i386_link_entry *h, uint64_t index) {
  if (h != nullptr) return &h->dyn_relocs;
  zob_elf_symbol_entry *symbol = zob_elf_cached_local_symbol(&st.table->local_cache, st.input, index);
  if (symbol == nullptr) return nullptr;
  zob_section *home = zob_elf_section_by_index(st.input, symbol->st_shndx);
  // A symbol with no section of its own, such as an absolute one, has its tally kept on the
  // section being scanned.
  if (home == nullptr) home = st.section;
  zob_elf_section_info *data = zob_elf_section_data(home);
  if (data == nullptr) {
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  return reinterpret_cast<elf_dyn_reloc_tally **>(&data->local_dynrel);
}

bool record_dynamic_reloc(scan_state &st, uint32_t type, elf_i386_link_entry *h, uint64_t index,
                          bool pc_relative) {
  if (!needs_dynamic_reloc(st, type, h)) return true;
  // Looked up once per scanned section and kept in the state. As the state starts with a null
  // sreloc, this branch also guarantees that a holder exists before the allocation below.
  if (st.sreloc == nullptr) {
    make_holder(st);
    st.sreloc = _zob_elf_dynamic_reloc_section_for(st.section, st.table->base.dynamic_holder, 2,
                                                   st.input, false);
    if (st.sreloc == nullptr) return false;
  }
  elf_dyn_reloc_tally **head = tally_list(st, h, index);
  if (head == nullptr) return false;
  elf_dyn_reloc_tally *p = *head;
  // Checking only the head is enough, because a section's relocations are scanned in one run: a
  // tally for this section, if there is one, was the last pushed. Each list thus holds one tally
  // per referring section.
  if (p == nullptr || p->section != st.section) {
    p = static_cast<elf_dyn_reloc_tally *>(
        zob_alloc_zeroed(st.table->base.dynamic_holder, sizeof(elf_dyn_reloc_tally)));
    if (p == nullptr) return false;
    p->next = *head;
    p->section = st.section;
    *head = p;
  }
  p->count += 1;
  if (pc_relative) p->pc_count += 1;
  return true;
}

bool scan_one(scan_state &st, const zob_elf_reloc_entry *reloc, const zob_elf_reloc_entry *end) {
  // The i386 r_info word keeps the symbol index above the low eight type bits: 0x0502 is symbol 5
  // with type 2.
  uint64_t index = reloc->r_info >> 8;
  uint32_t recorded = reloc->r_info & 0xff;
  uint32_t type = recorded;
  const zob_elf_section_header &symtab = st.info->symtab_hdr;
  if (index >= symbol_count(symtab)) {
    _zob_error_handler("%B: bad symbol index: %d", st.input, static_cast<int>(index));
    zob_set_error(zob_err_bad_value);
    return false;
  }
  elf_i386_link_entry *h = nullptr;
  uint64_t first_global = symtab.sh_info;
  // sh_info is the index of the first global symbol, so with sh_info 7, index 9 is
  // global_entries[2]. A local symbol gets a record only when it is an indirect function;
  // otherwise h stays null and the index identifies it.
  if (index < first_global) {
    zob_elf_symbol_entry *symbol = zob_elf_cached_local_symbol(&st.table->local_cache, st.input, index);
    if (symbol == nullptr) return false;
    if ((symbol->st_info & 0xf) == ZOB_ELF_STT_WOX_IFUNC) {
      h = local_ifunc(st, reloc);
      if (h == nullptr) return false;
    }
  } else if (st.info->global_entries != nullptr) {
    zob_link_symbol *global = elf_i386_real_entry(st.info->global_entries[index - first_global]);
    if (global != nullptr && (global->flags & ZOB_ELF_LSYM_ELF_ENTRY) != 0) h = elf_i386_entry(global);
  }
  if (h != nullptr) {
    switch (type) {
      case R_386_32:
      case R_386_PC32:
      case R_386_PLT32:
      case R_386_GOT32:
      case R_386_GOTOFF:
        make_holder(st);
        if (!_zob_elf_make_ifunc_sections(st.table->base.dynamic_holder, st.job)) return false;
        break;
      default:
        break;
    }
    h->base.referenced_by_object = true;
  }
  zob_link_symbol *entry = h != nullptr ? &h->base.base : nullptr;
  // May replace type with that of another access model, so the counts below describe the code as
  // it will be after rewriting. The original stays in recorded for kind_of_use.
  if (elf_i386_tls_transition_type(type) &&
      !elf_i386_check_tls_transition(st.job, st.input, st.section, nullptr, &symtab,
                                     st.info->global_entries, &type, TLSK_NONE, reloc, end, entry,
                                     index))
    return false;

  bool pc_relative = false;
  switch (type) {
    // All local-dynamic uses in the link share one GOT entry, so the count is kept in the table
    // and not per symbol.
    case R_386_TLS_LDM:
      st.table->tls_ld_got += 1;
      return make_got(st);
    case R_386_PLT32:
      // A call to an ordinary local symbol is resolved directly and needs no PLT entry.
      if (h != nullptr) {
        h->base.wants_plt = true;
        h->base.plt += 1;
      }
      return true;
    case R_386_SIZE32:
      // Passing true also counts the size relocation in pc_count, alongside the PC-relative ones.
      return record_dynamic_reloc(st, type, h, index, true);
    case R_386_TLS_IE_32:
    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
      // Initial-exec code needs its TLS block in the static area set up at program start, so an
      // output other than an executable has to announce that.
      if (!st.job->executable) st.job->dt_flags |= ZOB_DF_STATIC_TLS;
      [[fallthrough]];
    case R_386_GOT32:
    case R_386_TLS_GD:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
      if (!count_got_use(st, h, index, kind_of_use(type, recorded))) return false;
      [[fallthrough]];
    case R_386_GOTOFF:
    case R_386_GOTPC:
      if (!make_got(st)) return false;
      // The IE field holds the absolute address of its GOT word, so outside an executable that
      // field itself may need a dynamic relocation; the other types here are finished once the GOT
      // exists.
      if (type != R_386_TLS_IE) return true;
      [[fallthrough]];
    case R_386_TLS_LE_32:
    case R_386_TLS_LE:
      // In an executable the thread-pointer offset is known at link time, so nothing is left to
      // record.
      if (st.job->executable) return true;
      st.job->dt_flags |= ZOB_DF_STATIC_TLS;
      type = R_386_32;
      [[fallthrough]];
    case R_386_32:
    case R_386_PC32:
      // The symbol may turn out to be a function in a shared library, which would need a PLT
      // entry. Types other than PC32 store its address, which may later be compared, so
      // address_compared is set for them.
      if (h != nullptr && st.job->executable) {
        h->base.non_got_reference = true;
        h->base.plt += 1;
        if (type != R_386_PC32) h->base.address_compared = true;
      }
      pc_relative = type == R_386_PC32;
      return record_dynamic_reloc(st, type, h, index, pc_relative);
    case R_386_WOX_VTINHERIT:
      return zob_elf_gc_note_vtable_parent(st.input, st.section, entry, reloc->r_offset);
    case R_386_WOX_VTENTRY:
      if (entry == nullptr) {
        _zob_assert_fail("zob/elf32-i386", 1814);
        return true;
      }
      return zob_elf_gc_note_vtable_slot(st.input, st.section, entry, reloc->r_offset);
    default:
      return true;
  }
}

// Unlinks at most one tally, since the scan keeps one per referring section. Calling it again for
// further relocations of the same section finds nothing and is harmless.
void drop_tally_of(elf_i386_link_entry *h, const zob_section *section) {
  for (elf_dyn_reloc_tally **slot = &h->dyn_relocs; *slot != nullptr; slot = &(*slot)->next) {
    if ((*slot)->section == section) {
      *slot = (*slot)->next;
      return;
    }
  }
}

}  // namespace

bool elf_i386_scan_relocs(zob *input, zob_link_job *job, zob_section *section,
                          const zob_elf_reloc_entry *relocs) {
  // A relocatable link keeps its relocations for a later link, so nothing is counted; the sweep
  // returns early for the same reason.
  if (job->relocatable) return true;
  if (!zob_elf_is_elf_file(input) || zob_elf_info(input)->private_data_kind != ZOB_ELF_LINK_KIND_I386) {
    _zob_assert_fail("zob/elf32-i386", 1426);
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  scan_state st{input, job, section, table, zob_elf_info(input), nullptr};
  if (relocs == nullptr) return true;
  const zob_elf_reloc_entry *end = relocs + section->reloc_count;
  for (const zob_elf_reloc_entry *reloc = relocs; reloc < end; ++reloc)
    if (!scan_one(st, reloc, end)) return false;
  return true;
}

bool elf_i386_gc_sweep_hook(zob *input, zob_link_job *job, zob_section *section,
                            const zob_elf_reloc_entry *relocs) {
  if (job->relocatable) return true;
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr || !zob_elf_is_elf_file(input)) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Local tallies hang on the section that defines the symbol, so this drops those made against
  // locals defined in the removed section.
  if (zob_elf_section_data(section) != nullptr) zob_elf_section_data(section)->local_dynrel = nullptr;
  zob_elf_file_info *info = zob_elf_info(input);
  const zob_elf_section_header &symtab = info->symtab_hdr;
  uint64_t first_global = symtab.sh_info, symbols = symbol_count(symtab);
  i386_local_arrays locals{};
  // Passing false avoids creating arrays just to lower them; without arrays no local use was ever
  // counted.
  bool have_locals = elf_i386_local_arrays(input, false, &locals);
  // With null relocs, end is null as well and the loop does not run.
  const zob_elf_reloc_entry *end = relocs == nullptr ? nullptr : relocs + section->reloc_count;
  for (const zob_elf_reloc_entry *reloc = relocs; reloc < end; ++reloc) {
    uint64_t index = reloc->r_info >> 8;
    uint32_t type = reloc->r_info & 0xff;
    if (index >= symbols) continue;  // the scan refused it: nothing was counted
    elf_i386_link_entry *h = nullptr;
    if (index >= first_global) {
      zob_link_symbol *global =
          info->global_entries != nullptr ? elf_i386_real_entry(info->global_entries[index - first_global]) : nullptr;
      if (global != nullptr && (global->flags & ZOB_ELF_LSYM_ELF_ENTRY) != 0) h = elf_i386_entry(global);
    } else {
      zob_elf_symbol_entry *symbol = zob_elf_cached_local_symbol(&table->local_cache, input, index);
      // A local indirect function the scan never recorded has no counts.
      if (symbol != nullptr && (symbol->st_info & 0xf) == ZOB_ELF_STT_WOX_IFUNC)
        h = elf_i386_local_entry(table, input, reloc, false);
    }
    if (h != nullptr) drop_tally_of(h, section);
    zob_link_symbol *entry = h != nullptr ? &h->base.base : nullptr;
    // The counts were raised under the type this check chose during the scan, so the same choice
    // is made again before lowering; using the type in the file could lower the wrong counter.
    if (elf_i386_tls_transition_type(type) &&
        !elf_i386_check_tls_transition(job, input, section, nullptr, &symtab, info->global_entries,
                                       &type, TLSK_NONE, reloc, end, entry, index))
      return false;
    bool ifunc = h != nullptr && h->base.type == ZOB_ELF_STT_WOX_IFUNC;
    switch (type) {
      case R_386_TLS_LDM:
        lower(&table->tls_ld_got);
        break;
      case R_386_TLS_GD:
      case R_386_TLS_GOTDESC:
      // The address load and the call of a descriptor sequence were each counted as a GOT use, so
      // each lowers the count once.
      case R_386_TLS_DESC_CALL:
      case R_386_TLS_IE_32:
      case R_386_TLS_IE:
      case R_386_TLS_GOTIE:
      case R_386_GOT32:
        if (h != nullptr) {
          lower(&h->base.got);
          if (ifunc) lower(&h->base.plt);
        } else if (have_locals && index < locals.count) {
          lower(&locals.got[index]);
        }
        break;
      case R_386_32:
      case R_386_PC32:
      case R_386_SIZE32:
        if (h != nullptr && (!job->shared || ifunc)) lower(&h->base.plt);
        break;
      case R_386_PLT32:
        if (h != nullptr) lower(&h->base.plt);
        break;
      case R_386_GOTOFF:
        if (ifunc) {
          lower(&h->base.got);
          lower(&h->base.plt);
        }
        break;
      default:
        break;
    }
  }
  return true;
}
