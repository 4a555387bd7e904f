// The end of an i386 dynamic link: each PLT entry with its GOT slot and
// record, the GOT entries the loader fills, copy relocations, the first
// PLT entry, the reserved ".got.plt" words and the ".dynamic" values that
// depend on the final layout.
#include <cstring>
#include <initializer_list>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_final_link_state.h"
#include "zob/elf/link/elf_i386_relocate.h"

namespace {

// The output is tried first, then the holder of the dynamic sections. The cast of `machine_extra`
// is sound only because the back end's scan hook is the i386 one, so that check must stay ahead of
// it. When neither qualifies the standard i386 description is returned, so callers never get null.
const i386_machine_extra *machine_of(const zob_link_job *job, const elf_i386_link_table *table) {
  for (const zob *z : {static_cast<const zob *>(job->output), static_cast<const zob *>(table->base.dynamic_holder)}) {
    if (z == nullptr || z->target == nullptr || z->target->flavour != zob_flavour_elf) continue;
    const zob_elf_backend_info *b = zob_elf_backend(z);
    if (b->scan_relocs_hook == elf_i386_scan_relocs && b->machine_extra != nullptr)
      return static_cast<const i386_machine_extra *>(b->machine_extra);
  }
  return &i386_standard_extra;
}

// The offset is compared before the subtraction so the unsigned difference cannot wrap. With a
// section of 16 bytes, offset 12 leaves room for 4 bytes, while offset 13 leaves 3 and is refused.
// A null section or one without contents never fits.
bool fits(const zob_section *s, uint64_t offset, uint64_t size) {
  return s != nullptr && s->contents != nullptr && offset <= s->size && s->size - offset >= size;
}

void put32(zob *output, zob_section *s, uint64_t offset, uint64_t value) {
  output->target->data_put32(value, s->contents + offset);
}

void set_output_entsize(zob_section *s, uint64_t size) {
  if (s->output_section == nullptr) return;
  zob_elf_section_info *data = zob_elf_section_data(s->output_section);
  if (data != nullptr) data->this_hdr.sh_entsize = size;
}

uint64_t definition_address(const zob_link_symbol *entry) {
  return entry->u.def.value + i386_section_address(entry->u.def.section);
}

bool defined(const zob_link_symbol *entry) {
  return entry->kind == ZOB_LSYM_DEFINED || entry->kind == ZOB_LSYM_DEFWEAK;
}

// A missing symbol gives index 0, the ELF undefined symbol index.
int64_t output_index_of(const zob_elf_link_entry *h) { return h != nullptr ? h->output_index : 0; }

// `slot` counts 8-byte REL records, not bytes, and there is no bounds check here: callers must
// have tested the room first.
void store_rel(zob *output, zob_section *s, uint64_t slot, uint64_t offset, uint64_t info) {
  zob_elf_reloc_entry rel{offset, info, 0};
  zob_elf32_store_rel(output, &rel, s->contents + slot * 8);
}

// Fills the PLT entry, its GOT slot and its relocation record together, since each holds an
// address or index of another. It consumes a record index from the table's counters, so it must
// run just once per symbol.
bool complete_plt_entry(zob *output, zob_link_job *job, elf_i386_link_table *table,
                        elf_i386_link_entry *eh, zob_elf_symbol_entry *symbol) {
  zob_elf_link_entry *h = &eh->base;
  const i386_machine_extra *machine = machine_of(job, table);
  const i386_plt_templates *tp = machine->plt;
  // The three sections are chosen as a set. Without a main PLT the indirect-function trio is used,
  // which has no header entry and no reserved GOT words.
  bool main_plt = table->base.plt_section != nullptr;
  zob_section *plt = main_plt ? table->base.plt_section : table->base.ifunc_plt_section;
  zob_section *gotplt = main_plt ? table->base.got_plt_section : table->base.ifunc_got_plt_section;
  zob_section *relplt = main_plt ? table->base.plt_reloc_section : table->base.ifunc_plt_reloc_section;
  bool local_ifunc = h->type == ZOB_ELF_STT_WOX_IFUNC && h->defined_by_object &&
                     (h->made_local || job->executable);
  if (plt == nullptr || gotplt == nullptr || relplt == nullptr ||
      (h->dynamic_index == -1 && !local_ifunc) || h->plt < 0)
    return i386_reached_abort(4469);
  uint64_t E = tp->entry_size;
  uint64_t at = static_cast<uint64_t>(h->plt);
  // The main PLT starts with a header entry and its GOT with three reserved words. For 16-byte
  // entries, offset 32 gives (2 - 1 + 3) * 4 = 16. In the indirect-function PLT the same offset
  // gives 2 * 4 = 8.
  uint64_t got_offset = main_plt ? (at / E - 1 + 3) * 4 : at / E * 4;
  // An offset inside the header entry would map to a reserved GOT word, so it is refused before
  // anything is written.
  if (main_plt && at < E) return i386_reached_abort(4469);
  if (!fits(plt, at, E) || !fits(gotplt, got_offset, 4)) return i386_reached_abort(4469);
  uint64_t plt_address = i386_section_address(plt);
  uint64_t slot_address = i386_section_address(gotplt) + got_offset;
  // A fixed-position entry jumps through the absolute address of its slot. The shared form below
  // stores the offset from the start of the GOT section instead, because the load address is
  // unknown.
  if (!job->shared) {
    std::memcpy(plt->contents + at, tp->entry, E);
    put32(output, plt, at + tp->entry_got_offset, slot_address);
    zob_section *unloaded = table->plt_unloaded_rel;
    if (machine->is_vxworks && unloaded != nullptr && main_plt) {
      // Records 0 and 1 belong to the PLT header, and each later entry owns two. The entry at
      // offset E gets pair 2, the one at 2 * E gets pair 4.
      uint64_t pair = 2 + 2 * ((at - E) / E);
      if (!fits(unloaded, pair * 8, 16)) return i386_reached_abort(4469);
      store_rel(output, unloaded, pair, plt_address + at + 2,
                (static_cast<uint64_t>(output_index_of(table->base.got_symbol)) << 8) | R_386_32);
      store_rel(output, unloaded, pair + 1, slot_address,
                (static_cast<uint64_t>(output_index_of(table->base.plt_symbol)) << 8) | R_386_32);
    }
  } else {
    std::memcpy(plt->contents + at, tp->pic_entry, E);
    put32(output, plt, at + tp->entry_got_offset, got_offset);
  }
  // Until the symbol is bound, the slot points back into its own PLT entry, so the first call runs
  // on into the lazy-binding part.
  put32(output, gotplt, got_offset, plt_address + at + tp->entry_lazy_offset);
  uint64_t slot;
  uint64_t info;
  // An indirect function defined here whose resolver the loader must run directly gets an
  // IRELATIVE record. So does a symbol with no dynamic index, since a JUMP_SLOT record would have
  // no symbol to name.
  bool irelative = h->dynamic_index == -1 ||
                   ((job->executable || (h->other & 3) != ZOB_ELF_VIS_DEFAULT) && h->defined_by_object &&
                    h->type == ZOB_ELF_STT_WOX_IFUNC);
  if (irelative) {
    // REL records have no addend field, so the resolver's address goes in the slot itself,
    // replacing the lazy address written above.
    put32(output, gotplt, got_offset, definition_address(&h->base));
    info = R_386_IRELATIVE;
    // IRELATIVE records are numbered downwards and JUMP_SLOT records upwards, so both kinds can
    // share one section without mixing. An index that runs past either end, even by wrapping below
    // zero, fails the range test that follows.
    slot = table->next_irelative_index--;
  } else {
    info = (static_cast<uint64_t>(h->dynamic_index) << 8) | R_386_JUMP_SLOT;
    slot = table->next_jump_slot_index++;
  }
  if (!fits(relplt, 0, 8) || slot >= relplt->size / 8) return i386_reached_abort(4469);
  store_rel(output, relplt, slot, slot_address, info);
  if (main_plt) {
    // The entry carries the byte offset of its record, so slot 3 is stored as 24. The
    // indirect-function PLT has no header to jump to, so there both fields keep their template
    // bytes.
    put32(output, plt, at + tp->entry_reloc_offset, slot * 8);
    // The displacement counts from the end of its 4-byte field and must reach offset 0 of the PLT.
    // With the entry at 32 and the field 12 bytes in, it is -(32 + 12 + 4) = -48.
    put32(output, plt, at + tp->entry_jump_offset, 0 - (at + tp->entry_jump_offset + 4));
  }
  // The symbol is imported, so it must not look defined at its PLT entry. Its value is kept only
  // when the address is compared, so that every module can agree on one function address. Local
  // indirect functions arrive with a null `symbol`.
  if (symbol != nullptr && !h->defined_by_object) {
    symbol->st_shndx = ELF_SHN_UNDEF;
    if (!h->address_compared) symbol->st_value = 0;
  }
  return true;
}

bool complete_got_entry(zob *output, zob_link_job *job, elf_i386_link_table *table,
                        elf_i386_link_entry *eh) {
  zob_elf_link_entry *h = &eh->base;
  zob_section *got = table->base.got_section, *rel_got = table->base.got_reloc_section;
  if (got == nullptr || rel_got == nullptr) return i386_reached_abort(4627);
  // The low bit of `got` is a flag, not part of the offset: 0x15 means the entry at 0x14.
  uint64_t place = static_cast<uint64_t>(h->got) & ~uint64_t{1};
  if (!fits(got, place, 4)) return i386_reached_abort(4627);
  zob_elf_reloc_entry rel{i386_section_address(got) + place, 0, 0};
  bool glob_dat = false;
  if (h->defined_by_object && h->type == ZOB_ELF_STT_WOX_IFUNC) {
    if (job->shared) {
      glob_dat = true;
    } else {
      // In an output that is not shared, the GOT word of a locally defined indirect function holds
      // its PLT address. That is a link-time constant here, so this path returns without adding a
      // record.
      if (!h->address_compared) return i386_reached_abort(4651);
      zob_section *plt = table->base.plt_section != nullptr ? table->base.plt_section
                                                            : table->base.ifunc_plt_section;
      put32(output, got, place, i386_section_address(plt) + static_cast<uint64_t>(h->plt));
      return true;
    }
  } else if (job->shared && _zob_elf_binds_locally(&h->base, job, false)) {
    // RELATIVE adds the load base to the word already in the GOT. This branch leaves that word
    // alone and expects the flag bit to be set, whereas the GLOB_DAT branch expects it clear and
    // zeroes the word.
    if ((h->got & 1) == 0) _zob_assert_fail("zob/elf32-i386", 4667);
    rel.r_info = R_386_RELATIVE;
  } else {
    if ((h->got & 1) != 0) _zob_assert_fail("zob/elf32-i386", 4672);
    glob_dat = true;
  }
  if (glob_dat) {
    put32(output, got, place, 0);
    rel.r_info = (static_cast<uint64_t>(h->dynamic_index) << 8) | R_386_GLOB_DAT;
  }
  _zob_elf_push_rel(output, rel_got, &rel);
  return true;
}

struct local_walk {
  zob *output;
  zob_link_job *job;
  bool failed;
};

int complete_local_ifunc(void **slot, void *data) {
  auto *walk = static_cast<local_walk *>(data);
  auto *eh = static_cast<elf_i386_link_entry *>(*slot);
  // Local indirect functions take the same path as global ones, with no output symbol to adjust.
  // The failure is kept in `walk` because the caller reads it from there.
  if (!elf_i386_finish_dynamic_symbol(walk->output, walk->job, &eh->base.base, nullptr)) {
    walk->failed = true;
    return 0;
  }
  return 1;
}

// Patches the entries in place, one 8-byte record at a time. A `continue` in the switch skips the
// store and leaves that entry as it was. The DT_RELSZ and DT_REL cases adjust the value they read,
// so a second run would adjust it twice.
bool complete_dynamic_entries(zob *output, zob_link_job *job, elf_i386_link_table *table,
                              zob_section *sdyn) {
  zob_section *relplt = table->base.plt_reloc_section;
  bool vxworks = machine_of(job, table)->is_vxworks != 0;
  if (sdyn->contents == nullptr) return true;
  for (uint64_t at = 0; at + 8 <= sdyn->size; at += 8) {
    zob_elf_dynamic_entry dyn;
    zob_elf32_load_dyn(output, sdyn->contents + at, &dyn);
    switch (dyn.d_tag) {
      case 3:  // DT_PLTGOT
        dyn.d_val = i386_section_address(table->base.got_plt_section);
        break;
      case 23:  // DT_JMPREL
        dyn.d_val = i386_section_address(relplt);
        break;
      case 2:  // DT_PLTRELSZ
        dyn.d_val = relplt != nullptr ? relplt->size : 0;
        break;
      // The PLT records are described by DT_JMPREL and DT_PLTRELSZ, so they are taken out of the
      // general size. A total of 0x60 with 0x20 of PLT records becomes 0x40.
      case 18:  // DT_RELSZ
        if (relplt == nullptr) continue;
        dyn.d_val -= relplt->size;
        break;
      // Only when the PLT records come first does the general table start at their address; the
      // start then moves past them.
      case 17:  // DT_REL
        if (relplt == nullptr || dyn.d_val != i386_section_address(relplt)) continue;
        dyn.d_val += relplt->size;
        break;
      default:
        if (!vxworks || !vxworks_fill_dynamic_tag(output, &dyn)) continue;
        break;
    }
    zob_elf32_store_dyn(output, &dyn, sdyn->contents + at);
  }
  return true;
}

// Writes the first PLT entry, padding whatever the template leaves of the entry size. On VxWorks,
// when the output is not shared, it also completes the extra relocation section.
void complete_plt_header(zob *output, zob_link_job *job, elf_i386_link_table *table) {
  zob_section *plt = table->base.plt_section;
  const i386_machine_extra *machine = machine_of(job, table);
  const i386_plt_templates *tp = machine->plt;
  uint64_t E = tp->entry_size;
  if (!fits(plt, 0, E) || tp->header_size > E) return;
  std::memcpy(plt->contents, job->shared ? tp->pic_header : tp->header, tp->header_size);
  std::memset(plt->contents + tp->header_size, machine->plt_header_pad, E - tp->header_size);
  uint64_t gotplt = i386_section_address(table->base.got_plt_section);
  // The fixed-position header needs the absolute addresses of the second and third GOT words. The
  // PIC header is used exactly as copied.
  if (!job->shared) {
    put32(output, plt, tp->header_got4_offset, gotplt + 4);
    put32(output, plt, tp->header_got8_offset, gotplt + 8);
  }
  set_output_entsize(plt, 4);
  zob_section *unloaded = table->plt_unloaded_rel;
  if (!machine->is_vxworks || job->shared || unloaded == nullptr || !fits(unloaded, 0, 16)) return;
  uint64_t got_index = static_cast<uint64_t>(output_index_of(table->base.got_symbol)) << 8;
  uint64_t plt_index = static_cast<uint64_t>(output_index_of(table->base.plt_symbol)) << 8;
  uint64_t plt_address = i386_section_address(plt);
  store_rel(output, unloaded, 0, plt_address + tp->header_got4_offset, got_index | R_386_32);
  store_rel(output, unloaded, 1, plt_address + tp->header_got8_offset, got_index | R_386_32);
  // Each PLT entry's pair was stored as its symbol was finished. The offsets are kept, but both
  // symbol indexes are written again from their present values: the GOT symbol in the first
  // record, the PLT symbol in the second.
  for (uint64_t pair = 2; (pair + 2) * 8 <= unloaded->size; pair += 2) {
    zob_elf_reloc_entry rel;
    const zob_elf_class_ops *ops = zob_elf_backend(output)->class_ops;
    ops->get_rel(output, unloaded->contents + pair * 8, &rel);
    store_rel(output, unloaded, pair, rel.r_offset, got_index | R_386_32);
    ops->get_rel(output, unloaded->contents + (pair + 1) * 8, &rel);
    store_rel(output, unloaded, pair + 1, rel.r_offset, plt_index | R_386_32);
  }
}

bool complete_plt_eh_frame(zob *output, zob_link_job *job, elf_i386_link_table *table) {
  zob_section *eh = table->plt_eh_frame, *plt = table->base.plt_section;
  if (eh == nullptr || eh->contents == nullptr) return true;
  if (plt != nullptr && plt->size != 0 && (plt->flags & SEC_EXCLUDE) == 0 &&
      plt->output_section != nullptr && eh->output_section != nullptr && fits(eh, 32, 4)) {
    // The word at offset 32 is relative to its own address. With the frame section at 0x2000 the
    // word lies at 0x2020, so a PLT at 0x1000 gives -0x1020, stored as 0xffffefe0.
    uint64_t start = eh->output_section->vma + eh->output_offset + 32;
    put32(output, eh, 32, plt->output_section->vma - start);
  }
  // The PLT distance has to be in the contents by now, because this call is handed those bytes to
  // emit.
  if (zob_elf_edit_kind(eh) == 3) return _zob_elf_emit_eh_frame(output, job, eh, eh->contents);
  return true;
}

}  // namespace

const i386_plt_templates *elf_i386_templates_of(const zob_link_job *job,
                                                const elf_i386_link_table *table) {
  return machine_of(job, table)->plt;
}

bool elf_i386_is_vxworks(const zob_link_job *job, const elf_i386_link_table *table) {
  return machine_of(job, table)->is_vxworks != 0;
}

// Completes whatever the symbol was allotted: PLT entry, GOT entry and copy relocation, which are
// independent of each other. An offset of -1 means none was allotted. The function also serves the
// local indirect functions, with a null `symbol`.
bool elf_i386_finish_dynamic_symbol(zob *output, zob_link_job *job, zob_link_symbol *entry,
                                    zob_elf_symbol_entry *symbol) {
  if (entry == nullptr) return false;
  // A plain ELF table (a front end that made its own) has no i386 PLT or
  // GOT entries to complete.
  if (zob_elf_job_table(job) != nullptr && elf_i386_job_table(job) == nullptr) return true;
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) return false;
  elf_i386_link_entry *eh = elf_i386_entry(entry);
  zob_elf_link_entry *h = &eh->base;
  if (h->plt != -1 && !complete_plt_entry(output, job, table, eh, symbol)) return false;
  uint8_t kind = eh->tls_type;
  // Thread-local GOT entries are left out because an address record such as GLOB_DAT or RELATIVE
  // would be wrong for them.
  if (h->got != -1 && !i386_tls_gd_like(kind) && !i386_tls_desc_like(kind) && !i386_tls_ie_kind(kind) &&
      !complete_got_entry(output, job, table, eh))
    return false;
  // The loader copies the shared library's initial data to the address the symbol has in this
  // output. The record therefore needs both a definition here and a dynamic index to look up.
  if (h->needs_copy) {
    zob_section *rel_bss = table->rel_bss;
    if (h->dynamic_index == -1 || !defined(entry) || rel_bss == nullptr) return i386_reached_abort(4692);
    zob_elf_reloc_entry rel{definition_address(entry),
                            (static_cast<uint64_t>(h->dynamic_index) << 8) | R_386_COPY, 0};
    _zob_elf_push_rel(output, rel_bss, &rel);
  }
  return true;
}

// Runs once section addresses are settled, as nearly every value it stores is an address or a
// size. A false return means the output is incomplete.
bool elf_i386_finish_dynamic_sections(zob *output, zob_link_job *job) {
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) return false;
  zob *holder = table->base.dynamic_holder;
  zob_section *sdyn = holder != nullptr ? zob_linker_section_by_name(holder, ".dynamic") : nullptr;
  if (table->base.dynamic_sections_created) {
    if (sdyn == nullptr || table->base.got_section == nullptr) return i386_reached_abort(4764);
    if (!complete_dynamic_entries(output, job, table, sdyn)) return false;
    zob_section *plt = table->base.plt_section;
    if (plt != nullptr && plt->size > 0) complete_plt_header(output, job, table);
  }
  zob_section *gotplt = table->base.got_plt_section;
  if (gotplt != nullptr) {
    // A discarded section has no address in the output, so the link stops with an error before the
    // reserved words are written.
    if (gotplt->output_section == &zob_abs_section) {
      _zob_error_handler("discarded output section: `%A'", gotplt);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    // The first reserved word holds the address of ".dynamic", or 0 in a link without one. The
    // other two start as zero and are for the dynamic loader to fill.
    if (gotplt->size > 0 && fits(gotplt, 0, 12)) {
      put32(output, gotplt, 0, sdyn != nullptr ? i386_section_address(sdyn) : 0);
      put32(output, gotplt, 4, 0);
      put32(output, gotplt, 8, 0);
    }
    set_output_entsize(gotplt, 4);
  }
  if (!complete_plt_eh_frame(output, job, table)) return false;
  zob_section *got = table->base.got_section;
  if (got != nullptr && got->size > 0) set_output_entsize(got, 4);
  // These records live in their own hash table, outside the global symbols, so they must be walked
  // here to get their PLT and GOT contents.
  if (table->local_ifuncs != nullptr) {
    local_walk walk{output, job, false};
    hash_table_walk_no_resize(table->local_ifuncs, complete_local_ifunc, &walk);
    if (walk.failed) return false;
  }
  return true;
}
