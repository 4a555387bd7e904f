// The i386 relocation of one input section in a link: symbol values, GOT
// entries filled on first use, dynamic relocations, and the reports of
// relocations no value can be found for.  TLS sequences the scan made
// cheaper are rewritten in elf_i386_tls_rewrite.cpp.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_final_link_state.h"
#include "zob/elf/link/elf_i386_relocate.h"
#include "zob/zob_relocs.h"

namespace {

// The accepted type numbers form three ranges with gaps between them; a number in a gap is
// rejected by relocate_one before its howto is looked up.
bool known_type(uint32_t type) {
  return type <= R_386_GOTPC || (type >= R_386_TLS_TPOFF && type <= R_386_PC8) ||
         (type >= R_386_TLS_LDO_32 && type <= R_386_IRELATIVE);
}

// Tells whether the output's own definition wins over one in another module. A unique global
// symbol is excluded first, whatever the options say, because one definition must serve the whole
// process.
bool binds_symbolically(const zob_elf_link_entry *h, const zob_link_job *job) {
  if (h->unique_global) return false;
  return job->symbolic || (job->dynamic_list_option && !h->marked_dynamic);
}

uint8_t visibility_of(const zob_elf_link_entry *h) { return h->other & 3; }

// An output section of zob_abs_section marks an input section left out of the output. Merged and
// symbols-only sections carry the same mark but their contents live on elsewhere, so they do not
// count as discarded.
bool discarded_home(const zob_section *sec) {
  if (sec == nullptr || sec == &zob_abs_section || sec->output_section != &zob_abs_section)
    return false;
  uint32_t kind = zob_elf_edit_kind(sec);
  return kind != ZOB_ELF_EDIT_MERGED && kind != ZOB_ELF_EDIT_SYMBOLS_ONLY;
}

// A field of `size` bytes at `offset` lies inside the section.
bool inside(const i386_reloc_state &st, uint64_t offset, uint64_t size) {
  // Written as a subtraction after the first test so that a huge offset cannot wrap. In a 10-byte
  // section, offset 8 leaves 2 bytes, too few for a 4-byte field.
  return offset <= st.section->size && st.section->size - offset >= size;
}

// The relocation's in-place addend of a section symbol, moved to where the
// section's bytes land in the output.
bool adjust_section_addend(i386_reloc_state &st, i386_reloc_item &it,
                           const zob_elf_symbol_entry *sym, zob_section *sec) {
  uint64_t size = zob_get_reloc_size(it.howto);
  uint64_t off = it.rel->r_offset;
  if (size != 1 && size != 2 && size != 4) return i386_reached_abort(3263);
  if (!inside(st, off, size)) return true;  // the apply step reports it
  const zob_target *t = st.input->target;
  uint8_t *p = st.contents + off;
  int64_t addend;
  // The field is sign-extended from its own width, so a byte 0xfc is read as -4 and not as 252.
  if (size == 1)
    addend = static_cast<int8_t>(*p);
  else if (size == 2)
    addend = static_cast<int16_t>(t->data_get16(p));
  else
    addend = static_cast<int32_t>(t->data_get32(p));
  // A pc-relative addend is stored relative to the end of the field. The field size is added to
  // get the true position in the section, and taken off again before the result is written back.
  if (it.howto->pc_relative) addend += static_cast<int64_t>(size);
  if (st.job->relocatable) {
    addend += static_cast<int64_t>(sec->output_offset);
  } else {
    zob_section *msec = sec;
    uint64_t mapped = _zob_elf_local_symbol_value(st.input, sym, &msec, static_cast<uint64_t>(addend));
    // The value is subtracted because the apply step adds it again later. If it.value is 0x1000
    // and the merged bytes land at 0x1040, the stored addend becomes 0x40 and the final sum is
    // 0x1040.
    addend = static_cast<int64_t>(mapped + i386_section_address(msec) - it.value);
  }
  if (it.howto->pc_relative) addend -= static_cast<int64_t>(size);
  zob_elf_put_sized_word(t, static_cast<uint64_t>(addend), p, size);
  return true;
}

// Fills the item from a local symbol. For an indirect function it also attaches the local record
// as it.h; it.local stays set, and that is how later code tells such a record from a global entry.
bool resolve_local(i386_reloc_state &st, i386_reloc_item &it) {
  const zob_elf_symbol_entry *sym = &st.locals[it.index];
  zob_section *sec = st.local_sections != nullptr ? st.local_sections[it.index] : nullptr;
  it.local = sym;
  it.sec = sec;
  it.value = i386_section_address(sec) + sym->st_value;
  it.size = sym->st_size;
  uint8_t type = sym->st_info & 0xf;
  // The addend needs work in two cases: merging may move the target within its section, and a
  // relocatable output shifts the section's bytes by output_offset.
  if (type == 3 /* STT_SECTION */ && sec != nullptr &&
      ((sec->flags & SEC_MERGE) != 0 || (st.job->relocatable && sec->output_offset != 0)))
    return adjust_section_addend(st, it, sym, sec);
  if (!st.job->relocatable && type == ZOB_ELF_STT_WOX_IFUNC) {
    // Looked up without creating: a record missing by now is an internal error, since no PLT entry
    // could have been assigned to it.
    elf_i386_link_entry *h = elf_i386_local_entry(st.table, st.input, it.rel, false);
    if (h == nullptr) return i386_reached_abort(3304);
    // relocate_ifunc reads the resolver's address from this definition when it writes an IRELATIVE
    // relocation, so it is filled in first.
    h->base.base.u.def.section = sec;
    h->base.base.u.def.value = sym->st_value;
    it.h = h;
  }
  return true;
}

bool resolve_global(i386_reloc_state &st, i386_reloc_item &it) {
  uint64_t first = st.symtab->sh_info;
  zob_link_symbol **globals = st.info->global_entries;
  // The array of globals starts at the first non-local symbol: with sh_info 10, index 12 is
  // element 2. Aliases are followed so that the entry really holding the definition is used.
  zob_link_symbol *entry = globals != nullptr ? elf_i386_real_entry(globals[it.index - first]) : nullptr;
  // The flag is tested before the entry is treated as an i386 one, as other kinds of entry lack
  // those fields.
  if (entry == nullptr || (entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  it.h = elf_i386_entry(entry);
  it.size = it.h->base.size;
  switch (entry->kind) {
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      it.sec = entry->u.def.section;
      if (it.sec == nullptr || it.sec->output_section == nullptr)
        it.unresolved = true;
      else
        it.value = entry->u.def.value + i386_section_address(it.sec);
      return true;
    case ZOB_LSYM_UNDEFWEAK:
      // An undefined weak symbol resolves to 0 without a report.
      return true;
    default:
      break;
  }
  uint32_t treatment = st.job->unresolved_in_objects;
  bool plain = visibility_of(&it.h->base) == ZOB_ELF_VIS_DEFAULT;
  if (treatment == ZOB_UNRESOLVED_IGNORE && plain) return true;
  if (st.job->relocatable || st.job->hooks == nullptr || st.job->hooks->undefined_reference == nullptr)
    return true;
  bool fatal = treatment != ZOB_UNRESOLVED_WARN && treatment != ZOB_UNRESOLVED_IGNORE;
  // A symbol with non-default visibility must be defined in this output, so it is reported as an
  // error even where the option asks for a warning or for silence. The hook's result decides
  // whether the link goes on.
  return st.job->hooks->undefined_reference(st.job, entry->root.string, st.input, st.section,
                                            it.rel->r_offset, fatal || !plain);
}

// Clears or drops a relocation against a discarded section; true when it
// was dropped (the loop stays at the same place).
bool drop_discarded(i386_reloc_state &st, i386_reloc_item &it) {
  uint64_t size = zob_get_reloc_size(it.howto);
  if (size != 0 && inside(st, it.rel->r_offset, size))
    _zob_clear_contents(it.howto, st.input, st.section, st.contents + it.rel->r_offset);
  if (st.job->relocatable && (st.section->flags & SEC_DEBUGGING) != 0 &&
      st.section->output_section != nullptr) {
    zob_elf_section_info *out = zob_elf_section_data(st.section->output_section);
    zob_elf_section_info *in = zob_elf_section_data(st.section);
    zob_elf_section_header *oh = out != nullptr ? out->rel.header : nullptr;
    zob_elf_section_header *ih = in != nullptr ? in->rel.header : nullptr;
    // Removal needs matching headers for both sections, and the output must keep at least one
    // record. Otherwise the record is neutralised below instead of being removed.
    if (oh != nullptr && ih != nullptr && oh->sh_size > oh->sh_entsize && ih->sh_size >= ih->sh_entsize) {
      oh->sh_size -= oh->sh_entsize;
      ih->sh_size -= ih->sh_entsize;
      // Closes the gap in the array. With 5 records and the third dropped, 2 records move down,
      // and the end and both header sizes shrink by one record to match.
      std::memmove(it.rel, it.rel + 1, static_cast<size_t>(st.end - it.rel - 1) * sizeof *it.rel);
      if (st.section->reloc_count > 0) st.section->reloc_count--;
      st.end--;
      return true;
    }
  }
  // Symbol 0 and type 0 leave a record that asks for no change, so its place in the array can
  // stay.
  it.rel->r_info = 0;
  it.rel->r_addend = 0;
  return false;
}

// Null means that the error has already been set, so callers simply return false. A GOT without
// contents is treated like a missing one, as its slots are about to be written.
zob_section *got_or_abort(i386_reloc_state &st, int line) {
  zob_section *got = st.table->base.got_section;
  if (got == nullptr || got->contents == nullptr) i386_reached_abort(line);
  return got == nullptr || got->contents == nullptr ? nullptr : got;
}

// The offset is tested before the subtraction, so an offset past the end cannot wrap and pass as
// room for the 4-byte word.
bool put_word(zob_section *s, uint64_t offset, uint64_t value, zob *z) {
  if (s == nullptr || s->contents == nullptr || offset > s->size || s->size - offset < 4) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  z->target->data_put32(value, s->contents + offset);
  return true;
}

const char *ifunc_symbol_name(i386_reloc_state &st, i386_reloc_item &it) {
  // A local record is made without a name, so its name has to come from the input's symbol table
  // instead.
  if (it.local == nullptr) return it.h->base.base.root.string;
  return elf_i386_local_name(st.table, st.input, it.index);
}

// A relocation against an indirect function defined here: its value is
// the function's PLT entry.  `done` when nothing is left to apply.
bool relocate_ifunc(i386_reloc_state &st, i386_reloc_item &it, bool *done) {
  elf_i386_link_entry *h = it.h;
  if ((st.section->flags & SEC_ALLOC) == 0 || h->base.plt == -1)
    return i386_reached_abort(3341);
  // When the output has no ordinary PLT, indirect functions live in a PLT and GOT of their own.
  // The choice made here also sets how slot numbers are worked out below.
  bool main_plt = st.table->base.plt_section != nullptr;
  zob_section *plt = main_plt ? st.table->base.plt_section : st.table->base.ifunc_plt_section;
  zob_section *gotplt = main_plt ? st.table->base.got_plt_section : st.table->base.ifunc_got_plt_section;
  if (plt == nullptr) return i386_reached_abort(3341);
  it.value = i386_section_address(plt) + static_cast<uint64_t>(h->base.plt);
  switch (it.type) {
    case R_386_32:
      if (st.job->shared && h->base.non_got_reference) {
        uint64_t offset = _zob_elf_output_offset_of(st.input, st.job, st.section, it.rel->r_offset);
        // These two results mean that the place was removed or changed in the output, which leaves
        // no field the loader could fill.
        if (offset == static_cast<uint64_t>(-1) || offset == static_cast<uint64_t>(-2))
          return i386_reached_abort(3391);
        zob_elf_reloc_entry out{offset + i386_section_address(st.section), 0, 0};
        if (h->base.dynamic_index == -1 || h->base.made_local || st.job->executable) {
          out.r_info = R_386_IRELATIVE;
          zob_section *home = h->base.base.u.def.section;
          if (!inside(st, it.rel->r_offset, 4)) return i386_reached_abort(3391);
          // REL records have no addend field, so the resolver's address is stored in the section
          // itself. The loader reads it there, calls the resolver and writes the result over it.
          st.output->target->data_put32(h->base.base.u.def.value + i386_section_address(home),
                                        st.contents + it.rel->r_offset);
        } else {
          // The symbol index goes above the 8-bit type: dynamic index 5 with R_386_32, which is 1,
          // gives 0x501.
          out.r_info = (static_cast<uint64_t>(h->base.dynamic_index) << 8) | R_386_32;
        }
        zob_section *rel_ifunc = st.table->base.ifunc_reloc_section;
        if (rel_ifunc == nullptr) return i386_reached_abort(3391);
        _zob_elf_push_rel(st.output, rel_ifunc, &out);
        *done = true;
      }
      return true;
    case R_386_PC32:
    case R_386_PLT32:
      return true;
    case R_386_GOT32: {
      if (got_or_abort(st, 3432) == nullptr) return false;
      uint64_t gotplt_base = i386_section_address(st.table->base.got_plt_section);
      uint64_t igot_offset = main_plt || gotplt == nullptr ? 0 : gotplt->output_offset;
      uint64_t E = i386_plt_entry_size(st);
      if (h->base.got == -1) {
        // The ordinary PLT begins with one reserved entry and its GOT with three reserved words.
        // With 16-byte entries, a PLT offset of 32 gives (2 - 1 + 3) * 4 = 16; in the separate
        // PLT, which reserves nothing, it gives 8.
        uint64_t slot = main_plt ? (static_cast<uint64_t>(h->base.plt) / E - 1 + 3) * 4
                                 : static_cast<uint64_t>(h->base.plt) / E * 4;
        // Without a dynamic symbol to look up, the slot is given the address of the PLT entry
        // here.
        if (h->base.dynamic_index == -1 || h->base.made_local || st.job->symbolic) {
          if (!put_word(gotplt, slot, it.value, st.output)) return false;
        }
        it.value = slot + igot_offset;
      } else {
        // The lowest bit of `got` is a mark and not part of the offset, so it is masked off before
        // use.
        it.value = i386_section_address(st.table->base.got_section) +
                   (static_cast<uint64_t>(h->base.got) & ~uint64_t{1}) - gotplt_base + igot_offset;
      }
      it.unresolved = false;
      return true;
    }
    case R_386_GOTOFF:
      it.value -= i386_section_address(gotplt);
      return true;
    default:
      _zob_error_handler("%B: relocation %s against STT_WOX_IFUNC symbol `%s' isn't handled by %s",
                         st.input, it.howto->name, ifunc_symbol_name(st, it),
                         "elf_i386_relocate_section");
      zob_set_error(zob_err_bad_value);
      return false;
  }
}

// GOT slots are filled on first use. The low bit of the stored offset records that, which works
// because offsets are multiples of 4: slot 0x14 is kept as 0x15 once written. The result is the
// slot's distance from the GOT base.
bool relocate_got32(i386_reloc_state &st, i386_reloc_item &it) {
  zob_section *got = got_or_abort(st, 3508);
  if (got == nullptr) return false;
  int64_t off;
  if (it.h != nullptr) {
    zob_elf_link_entry *h = &it.h->base;
    off = h->got;
    bool dyn = st.table->base.dynamic_sections_created != 0;
    // True when the symbol's slot is to be completed with its dynamic symbol and not from here;
    // the slot is then left unwritten. A locally bound symbol in a shared output and a hidden
    // undefined weak one do not qualify, so their value is stored now.
    bool completes = dyn && (!st.job->shared || !h->made_local) &&
                     (h->dynamic_index != -1 || h->made_local) &&
                     (!st.job->shared || !_zob_elf_binds_locally(&h->base, st.job, false)) &&
                     !(visibility_of(h) != ZOB_ELF_VIS_DEFAULT && h->base.kind == ZOB_LSYM_UNDEFWEAK);
    if (!completes) {
      if ((off & 1) != 0) {
        off &= ~int64_t{1};
      } else if (off >= 0) {
        if (!put_word(got, static_cast<uint64_t>(off), it.value, st.output)) return false;
        h->got |= 1;
      }
    }
  } else {
    i386_local_arrays locals;
    if (!elf_i386_local_arrays(st.input, false, &locals) || it.index >= locals.count)
      return i386_reached_abort(3549);
    off = locals.got[it.index];
    if ((off & 1) != 0) {
      off &= ~int64_t{1};
    } else if (off >= 0) {
      if (!put_word(got, static_cast<uint64_t>(off), it.value, st.output)) return false;
      if (st.job->shared) {
        zob_section *rel_got = st.table->base.got_reloc_section;
        if (rel_got == nullptr) return i386_reached_abort(3570);
        // The slot holds a link-time address, which is off by the load address in a shared output,
        // so the loader must add that. The mark set below ensures the record is pushed once per
        // slot.
        zob_elf_reloc_entry out{i386_section_address(got) + static_cast<uint64_t>(off), R_386_RELATIVE, 0};
        _zob_elf_push_rel(st.output, rel_got, &out);
      }
      locals.got[it.index] |= 1;
    }
  }
  // An unassigned offset is -1, whose low bit is set, so the code above may have turned it into
  // -2. Testing for a negative value catches both.
  if (off < 0) return i386_reached_abort(3584);
  // With the GOT at 0x2000, offset 0x14 and the base at 0x2020, the value is -0xc; slots ahead of
  // the base are reached by negative offsets.
  it.value = i386_section_address(got) + static_cast<uint64_t>(off) - i386_got_base(st);
  it.unresolved = false;
  return true;
}

bool relocate_gotoff(i386_reloc_state &st, i386_reloc_item &it) {
  if (st.job->shared && it.h != nullptr) {
    zob_elf_link_entry *h = &it.h->base;
    // The distance from the GOT to the symbol must be fixed at link time, which it cannot be for a
    // symbol that no object in this output defines.
    if (!h->defined_by_object) {
      static const char *const words[4] = {"symbol", "internal symbol", "hidden symbol",
                                           "protected symbol"};
      _zob_error_handler("%B: relocation R_386_GOTOFF against undefined %s `%s' can not be used when making a shared object",
                         st.input, words[visibility_of(h)], h->base.root.string);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    // An executable may use its own PLT entry as the address of such a function, so an address
    // formed here could differ from the one other modules compare with.
    if (!st.job->executable && !binds_symbolically(h, st.job) && h->type == 2 &&
        visibility_of(h) == ZOB_ELF_VIS_PROTECTED) {
      _zob_error_handler("%B: relocation R_386_GOTOFF against protected function `%s' can not be used when making a shared object",
                         st.input, h->base.root.string);
      zob_set_error(zob_err_bad_value);
      return false;
    }
  }
  it.value -= i386_got_base(st);
  return true;
}

// R_386_32, PC32 and SIZE32: a dynamic relocation where the loader must
// finish the value.  `done` when the contents are left to the loader.
bool relocate_absolute(i386_reloc_state &st, i386_reloc_item &it, bool *done, zob_reloc_result *r) {
  // Sections that are not loaded are out of the loader's reach, so they take the plain link-time
  // value.
  if ((st.section->flags & SEC_ALLOC) == 0 || st.vxworks_tls) return true;
  zob_elf_link_entry *h = it.h != nullptr ? &it.h->base : nullptr;
  // SIZE32 is grouped with PC32 because neither value changes with the load address; when the
  // symbol binds locally, the link can finish both.
  bool pc = it.type == R_386_PC32 || it.type == R_386_SIZE32;
  bool weak_hidden = h != nullptr && visibility_of(h) != ZOB_ELF_VIS_DEFAULT &&
                     h->base.kind == ZOB_LSYM_UNDEFWEAK;
  bool calls_local = _zob_elf_binds_locally(h != nullptr ? &h->base : nullptr, st.job, true);
  // The first half covers shared outputs. The second covers executables that chose dynamic
  // relocations over a copy, which is why non_got_reference must be clear, as
  // elf_i386_place_dynamic_symbol leaves it.
  bool dynamic = (st.job->shared && !weak_hidden && (!pc || !calls_local)) ||
                 (!st.job->shared && h != nullptr && h->dynamic_index != -1 && !h->non_got_reference &&
                  ((h->defined_by_shared && !h->defined_by_object) ||
                   h->base.kind == ZOB_LSYM_UNDEFWEAK || h->base.kind == ZOB_LSYM_UNDEFINED));
  if (!dynamic) return true;
  bool skip = false, apply = false;
  zob_elf_reloc_entry out{};
  out.r_offset = _zob_elf_output_offset_of(st.input, st.job, st.section, it.rel->r_offset);
  // -1 means the field is gone from the output, so its contents are left alone. -2 means no
  // dynamic relocation is wanted but the value must still be written.
  if (out.r_offset == static_cast<uint64_t>(-1)) {
    skip = true;
  } else if (out.r_offset == static_cast<uint64_t>(-2)) {
    skip = true;
    apply = true;
  }
  out.r_offset += i386_section_address(st.section);
  if (skip) {
    // An all-zero record is still pushed, so each relocation that gets this far takes up one
    // record; this also discards the address computed just above.
    out = zob_elf_reloc_entry{};
  } else if (h != nullptr && h->dynamic_index != -1 &&
             (it.type == R_386_PC32 || !st.job->shared || !binds_symbolically(h, st.job) ||
              !h->defined_by_object)) {
    out.r_info = (static_cast<uint64_t>(h->dynamic_index) << 8) | it.type;
  } else {
    // RELATIVE adds the load address to what the field holds, so the link-time address must be
    // written there first. With a symbol record the field keeps just its addend, and `done` stops
    // the value being added.
    apply = true;
    out.r_info = R_386_RELATIVE;
  }
  zob_elf_section_info *data = zob_elf_section_data(st.section);
  zob_section *sreloc = data != nullptr ? data->sreloc : nullptr;
  if (sreloc == nullptr || sreloc->contents == nullptr) {
    *r = ZOB_RR_UNSUPPORTED;
    return true;
  }
  _zob_elf_push_rel(st.output, sreloc, &out);
  if (!apply) *done = true;
  return true;
}

bool relocate_le(i386_reloc_state &st, i386_reloc_item &it, bool *done) {
  if (st.job->executable) {
    // In an executable the offset from the thread pointer is known now. The two types differ in
    // sign: where the helper gives 0x14, LE_32 stores 0x14 and LE stores -0x14.
    uint64_t tp = elf_i386_tp_offset(st.table, st.output, it.value);
    it.value = it.type == R_386_TLS_LE_32 ? tp : 0 - tp;
    return true;
  }
  zob_section *sreloc = i386_section_reloc(st);
  if (sreloc == nullptr) return i386_reached_abort(4333);
  uint64_t index = it.h != nullptr && it.h->base.dynamic_index != -1
                       ? static_cast<uint64_t>(it.h->base.dynamic_index)
                       : 0;
  uint32_t dr_type = it.type == R_386_TLS_LE_32 ? R_386_TLS_TPOFF32 : R_386_TLS_TPOFF;
  zob_elf_reloc_entry out{it.rel->r_offset + i386_section_address(st.section), (index << 8) | dr_type, 0};
  _zob_elf_push_rel(st.output, sreloc, &out);
  // With a symbol the loader works out the whole offset. With index 0 it knows just the module, so
  // the field must hold the symbol's distance from the TLS start: for 0x1010 and a start of
  // 0x1000, that is -0x10 for LE_32 and 0x10 for LE.
  if (index != 0) {
    *done = true;
  } else if (it.type == R_386_TLS_LE_32) {
    it.value = i386_tls_base(st) - it.value;
  } else {
    it.value -= i386_tls_base(st);
  }
  return true;
}

// The value of a relocation by its type; `done` when nothing is applied.
bool relocate_by_type(i386_reloc_state &st, i386_reloc_item &it, bool *done, zob_reloc_result *r) {
  switch (it.type) {
    case R_386_GOT32:
      return relocate_got32(st, it);
    case R_386_GOTOFF:
      return relocate_gotoff(st, it);
    case R_386_GOTPC:
      // The symbol's own address plays no part here, so an unresolved symbol does not matter and
      // the mark is cleared.
      it.value = i386_got_base(st);
      it.unresolved = false;
      return true;
    case R_386_PLT32:
      // Without a PLT entry the symbol's own value stands and the call goes straight to it.
      if (it.h != nullptr && it.h->base.plt != -1 && st.table->base.plt_section != nullptr) {
        it.value = i386_section_address(st.table->base.plt_section) + static_cast<uint64_t>(it.h->base.plt);
        it.unresolved = false;
      }
      return true;
    case R_386_SIZE32:
      it.value = it.size;
      [[fallthrough]];
    case R_386_32:
    case R_386_PC32:
      return relocate_absolute(st, it, done, r);
    case R_386_TLS_IE:
      if (!st.job->executable) {
        zob_section *sreloc = i386_section_reloc(st);
        if (sreloc == nullptr) return i386_reached_abort(3776);
        // This type stores the absolute address of a GOT slot in the code, so outside an
        // executable the field also needs the load address added. The value itself comes from the
        // TLS code below.
        zob_elf_reloc_entry out{it.rel->r_offset + i386_section_address(st.section), R_386_RELATIVE, 0};
        _zob_elf_push_rel(st.output, sreloc, &out);
      }
      [[fallthrough]];
    case R_386_TLS_GD:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
    case R_386_TLS_IE_32:
    case R_386_TLS_GOTIE:
      return elf_i386_relocate_tls(st, it, done);
    case R_386_TLS_LDM:
      return elf_i386_relocate_tls_ldm(st, it, done);
    case R_386_TLS_LDO_32:
      // In an executable's code the local-dynamic sequence has been rewritten to use the thread
      // pointer, so the offset must be relative to that and negative. Other sections, such as
      // debug information, keep the offset from the start of the TLS block.
      if (st.job->executable && (st.section->flags & SEC_CODE) != 0)
        it.value = 0 - elf_i386_tp_offset(st.table, st.output, it.value);
      else
        it.value -= i386_tls_base(st);
      return true;
    case R_386_TLS_LE_32:
    case R_386_TLS_LE:
      return relocate_le(st, it, done);
    default:
      return true;
  }
}

bool report_result(i386_reloc_state &st, i386_reloc_item &it, zob_reloc_result r) {
  const char *name;
  // A local indirect function has both `h` and `local` set, and its record has no name, so both
  // are tested.
  if (it.h != nullptr && it.local == nullptr) {
    name = it.h->base.base.root.string;
  } else {
    name = zob_elf_string_at(st.input, st.symtab->sh_link, static_cast<uint32_t>(it.local->st_name));
    if (name == nullptr) return false;
    // Section symbols are usually nameless, so the name of the section itself is shown instead.
    if (*name == '\0') name = it.sec != nullptr ? it.sec->name : "";
  }
  unsigned long offset = static_cast<unsigned long>(it.rel->r_offset);
  if (r == ZOB_RR_OVERFLOW) {
    if (st.job->hooks == nullptr || st.job->hooks->overflow_report == nullptr) return false;
    zob_link_symbol *entry = it.h != nullptr && it.local == nullptr ? &it.h->base.base : nullptr;
    // The hook decides whether an overflow ends the link; without a hook it does.
    return st.job->hooks->overflow_report(st.job, entry, name, it.howto->name, 0, st.input,
                                          st.section, it.rel->r_offset);
  }
  _zob_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", st.input, st.section, offset,
                     name, static_cast<int>(r));
  zob_set_error(zob_err_bad_value);
  return false;
}

// One relocation; `it.skip_next` when the rewrite took the next one too.
bool relocate_one(i386_reloc_state &st, i386_reloc_item &it, bool *dropped) {
  // These two types are markers for discarding unused virtual tables and change no bytes.
  if (it.type == R_386_WOX_VTINHERIT || it.type == R_386_WOX_VTENTRY) return true;
  if (!known_type(it.type)) {
    _zob_error_handler("%B: unrecognized relocation (0x%x) in section `%A'", st.input, st.section,
                       static_cast<unsigned>(it.type));
    zob_set_error(zob_err_bad_value);
    return false;
  }
  it.howto = elf_i386_howto_of_type(st.input, it.type);
  uint64_t symbols = st.symtab->sh_entsize == 0 ? 0 : st.symtab->sh_size / st.symtab->sh_entsize;
  // Checked before the index is used on either symbol array, as it comes straight from the input
  // file.
  if (it.index >= symbols) {
    _zob_error_handler("%B: bad symbol index: %d", st.input, static_cast<int>(it.index));
    zob_set_error(zob_err_bad_value);
    return false;
  }
  bool ok = it.index < st.symtab->sh_info ? (st.locals != nullptr ? resolve_local(st, it) : false)
                                          : resolve_global(st, it);
  if (!ok) {
    if (st.locals == nullptr && it.index < st.symtab->sh_info) zob_set_error(zob_err_bad_value);
    return false;
  }
  // Must come after the symbol is resolved, which sets it.sec, and before the relocatable return,
  // since such references are cleared or dropped in that mode too.
  if (discarded_home(it.sec)) {
    *dropped = drop_discarded(st, it);
    return true;
  }
  // In a relocatable link the values stay open for a later link; the one change needed, to section
  // symbol addends, was made in resolve_local.
  if (st.job->relocatable) return true;
  bool done = false;
  zob_reloc_result r = ZOB_RR_OK;
  if (it.h != nullptr && it.h->base.type == ZOB_ELF_STT_WOX_IFUNC && it.h->base.defined_by_object) {
    if (!relocate_ifunc(st, it, &done)) return false;
  } else if (!relocate_by_type(st, it, &done, &r)) {
    return false;
  }
  if (done) return true;
  // Two cases are let through: debug information that names a symbol of a shared library, and a
  // field whose place was removed from the output.
  if (r == ZOB_RR_OK && it.unresolved &&
      !((st.section->flags & SEC_DEBUGGING) != 0 && it.h != nullptr && it.h->base.defined_by_shared) &&
      _zob_elf_output_offset_of(st.input, st.job, st.section, it.rel->r_offset) != static_cast<uint64_t>(-1)) {
    _zob_error_handler("%B(%A+0x%lx): unresolvable %s relocation against symbol `%s'", st.input,
                       st.section, static_cast<unsigned long>(it.rel->r_offset), it.howto->name,
                       it.h != nullptr ? it.h->base.base.root.string : "");
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (r == ZOB_RR_OK)
    r = _zob_link_apply_howto(it.howto, st.input, st.section, st.contents, it.rel->r_offset, it.value, 0);
  if (r == ZOB_RR_OK) return true;
  return report_result(st, it, r);
}

}  // namespace

// Gives the final address of an input section's start. A null section counts as address 0, and one
// without an output section gives just its offset.
uint64_t i386_section_address(const zob_section *s) {
  if (s == nullptr) return 0;
  const zob_section *out = s->output_section;
  return (out != nullptr ? out->vma : 0) + s->output_offset;
}

// GOT-relative values are measured from the start of the PLT's part of the GOT and not from the
// start of the slots, so offsets to ordinary slots can be negative.
uint64_t i386_got_base(const i386_reloc_state &st) {
  return i386_section_address(st.table->base.got_plt_section);
}

uint64_t i386_tls_base(const i386_reloc_state &st) {
  zob_section *tls = st.table->base.tls_section;
  return tls != nullptr ? tls->vma : 0;
}

uint64_t i386_plt_entry_size(const i386_reloc_state &st) {
  return elf_i386_templates_of(st.job, st.table)->entry_size;
}

zob_section *i386_section_reloc(const i386_reloc_state &st) {
  zob_elf_section_info *data = zob_elf_section_data(st.section);
  return data != nullptr ? data->sreloc : nullptr;
}

// Returns false in each case, so a caller can report an internal error and fail in a single return
// statement. The number identifies the place in the assertion message.
bool i386_reached_abort(int line) {
  _zob_assert_fail("zob/elf32-i386", line);
  zob_set_error(zob_err_bad_value);
  return false;
}

// Distance from an address up to the thread pointer, which on i386 lies at the aligned end of the
// TLS block. For a block at 0x1000 with size 0x22 and alignment 4, the size rounds to 0x24, and
// address 0x1010 gives 0x14. Without a TLS section the result is 0.
uint64_t elf_i386_tp_offset(const elf_i386_link_table *table, zob *output, uint64_t address) {
  const zob_section *tls = table->base.tls_section;
  if (tls == nullptr) return 0;
  uint64_t align = zob_elf_backend(output)->tls_segment_align;
  uint64_t size = table->base.tls_size;
  uint64_t rounded = align == 0 ? size : (size + align - 1) / align * align;
  if (rounded < size) rounded = UINT64_MAX;
  return static_cast<uint32_t>(rounded + tls->vma - address);
}

// Returns 1 on success and 0 at the first relocation that fails, by which time earlier ones have
// already changed the contents.
int elf_i386_relocate_section(zob *output, zob_link_job *job, zob *input, zob_section *section,
                              uint8_t *contents, zob_elf_reloc_entry *relocs,
                              zob_elf_symbol_entry *locals, zob_section **local_sections) {
  if (!zob_elf_is_elf_file(input) || zob_elf_info(input)->private_data_kind != ZOB_ELF_LINK_KIND_I386) {
    _zob_assert_fail("zob/elf32-i386", 3157);
    zob_set_error(zob_err_bad_value);
    return 0;
  }
  elf_i386_link_table *table = elf_i386_job_table(job);
  if (table == nullptr) return 0;
  i386_reloc_state st{};
  st.output = output;
  st.job = job;
  st.input = input;
  st.section = section;
  st.contents = contents;
  st.relocs = relocs;
  // The end is kept in the state and not in a local variable, because drop_discarded moves it down
  // when it removes a record.
  st.end = relocs + section->reloc_count;
  st.locals = locals;
  st.local_sections = local_sections;
  st.table = table;
  st.info = zob_elf_info(input);
  st.symtab = &st.info->symtab_hdr;
  const zob_section *out = section->output_section;
  st.vxworks_tls = elf_i386_is_vxworks(job, table) && job->shared && out != nullptr &&
                   out->name != nullptr && std::strcmp(out->name, ".tls_vars") == 0;
  if (job->executable && table->tls_module_base != nullptr) {
    zob_link_symbol *base = table->tls_module_base;
    // Puts the module base symbol at the end of the TLS block before any relocation in this
    // section reads its value.
    if (base->kind == ZOB_LSYM_DEFINED || base->kind == ZOB_LSYM_DEFWEAK) base->u.def.value = table->base.tls_size;
  }
  // Missing contents are accepted when there is nothing to relocate.
  if (contents == nullptr && relocs != st.end) {
    zob_set_error(zob_err_bad_value);
    return 0;
  }
  for (zob_elf_reloc_entry *rel = relocs; rel < st.end;) {
    // A fresh item per record, so that no symbol, value or mark carries over from the one before.
    i386_reloc_item it{};
    it.rel = rel;
    it.type = static_cast<uint32_t>(rel->r_info & 0xff);
    it.index = rel->r_info >> 8;
    bool dropped = false;
    if (!relocate_one(st, it, &dropped)) return 0;
    // The following record has moved into this place, so stepping on would miss it.
    if (dropped) continue;
    // A TLS rewrite can consume the next relocation as well, usually the call that belongs to the
    // sequence. The bound check keeps the step from passing the end when no next record exists.
    rel += it.skip_next && rel + 1 < st.end ? 2 : 1;
  }
  return 1;
}
