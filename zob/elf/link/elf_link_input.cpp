// The final link's work for one ELF input: its surviving local symbols, the
// relocation of each of its sections, the relocations that go on to the
// output and the section contents through the writer that suits them.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "zob/elf/link/elf_complex_relocs.h"
#include "zob/elf/link/elf_final_link_state.h"
#include "zob/zob_merge.h"

namespace {

constexpr uint8_t STB_LOCAL_BIND = 0;
constexpr uint8_t STT_SECTION_TYPE = 3, STT_FILE_TYPE = 4, STT_TLS_TYPE = 6, STT_RELC_TYPE = 8,
                  STT_SRELC_TYPE = 9;
constexpr uint32_t SHT_GROUP_TYPE = 17;
constexpr uint32_t EDIT_STABS = 1, EDIT_EH_FRAME = 3;
// The first two are bits of an action mask. IGNORE_ALL has every bit set, so it must be compared
// as a whole before either bit is tested.
constexpr unsigned COMPLAIN = 1, PRETEND = 2, IGNORE_ALL = ~0u;


// What one input carries through the steps.
struct input_pass {
  zob_elf_final_link_state *state;
  zob *input;
  zob_elf_file_info *info;
  const zob_elf_class_ops *ops;
  // Points at the file's cached symbols or at the state's buffer. Merging and complex symbols
  // change the entries in place, and the back end's relocation hook sees those changes.
  zob_elf_symbol_entry *locals;
  uint64_t local_count;
  // Shift and mask split r_info into symbol index and type: 32 bits and 0xffffffff for a 64-bit
  // output, 8 bits and 0xff otherwise.
  uint32_t shift;
  uint64_t type_mask;
  uint32_t address_size;
  bool file_symbol_done;
};

// st_info packs the binding in the high four bits and the type in the low four: 0x12 is binding 1,
// type 2.
uint8_t binding_of(const zob_elf_symbol_entry &s) { return s.st_info >> 4; }
uint8_t type_of(const zob_elf_symbol_entry &s) { return s.st_info & 0xf; }

// The library section of a local symbol's index, or null for none.
zob_section *section_of_index(zob *input, uint32_t index) {
  // Reserved indexes stand for the library's shared pseudo-sections, not for headers of this file,
  // so they are caught before the lookup.
  if (index == ELF_SHN_UNDEF) return &zob_und_section;
  if (index == ELF_SHN_ABS) return &zob_abs_section;
  if (index == ELF_SHN_COMMON) return &zob_com_section;
  return zob_elf_section_by_index(input, index);
}

bool output_removed(zob *output, zob_section *o) {
  if (o == nullptr) return true;
  // Sections are compared by address along the output's list, so one that was unlinked from it
  // counts as removed even though the input still points to it.
  for (zob_section *s = output->sections; s != nullptr; s = s->next)
    if (s == o) return false;
  return true;
}

bool discard_local_name(const input_pass &p, zob_section *s, const char *name) {
  zob_link_job *job = p.state->job;
  // Without a keep list this mode drops every name. It is tested ahead of the label rules, so a
  // name missing from the list goes whether or not it is a label.
  if (job->strip == ZOB_STRIP_SOME &&
      (job->keep_list == nullptr || zob_hash_find(job->keep_list, name, false, false) == nullptr))
    return true;
  bool label = p.input->target->is_local_label_name != nullptr &&
               p.input->target->is_local_label_name(p.input, name);
  if (!label) return false;
  if (job->discard == ZOB_DISCARD_L) return true;
  return job->discard == ZOB_DISCARD_SEC_MERGE && (s->flags & SEC_MERGE) != 0 &&
         !job->relocatable;
}

// Writes a FILE symbol named after the input before its first local.
bool write_input_file_symbol(input_pass &p) {
  if (p.file_symbol_done) return true;
  // Set before the write, and also by write_locals when it meets a FILE symbol of the input's own,
  // so that no second one is made up.
  p.file_symbol_done = true;
  zob_elf_symbol_entry sym{};
  sym.st_info = STT_FILE_TYPE;
  sym.st_shndx = ELF_SHN_ABS;
  if (_zob_elf_write_output_symbol(p.state, p.input->filename, &sym, &zob_abs_section, nullptr) ==
      0)
    return false;
  p.state->file_symbols++;
  return true;
}

// The output copy of local symbol i: its section index and value.
bool place_local(const input_pass &p, zob_elf_symbol_entry *sym, zob_section *s, uint64_t extra) {
  zob_link_job *job = p.state->job;
  zob *output = p.state->output;
  zob_section *o = s->output_section;
  // Symbols in pseudo-sections, or in a section without an output place, get a reserved index and
  // keep their value unchanged.
  if (s == &zob_abs_section || s == &zob_und_section || s == &zob_com_section || o == nullptr) {
    sym->st_shndx = s == &zob_com_section ? ELF_SHN_COMMON
                    : s == &zob_und_section ? ELF_SHN_UNDEF
                                            : ELF_SHN_ABS;
    return true;
  }
  if (o == &zob_abs_section) {
    sym->st_shndx = ELF_SHN_ABS;
  } else {
    sym->st_shndx = _zob_elf_header_index_of(output, o);
    if (sym->st_shndx == ELF_SHN_BAD) return _zob_elf_link_fails(zob_err_unrepresentable_section);
  }
  // Value 0x10 in a section placed at output offset 0x200 becomes 0x210. A final link also adds
  // the output address, say 0x8048000, giving 0x8048210.
  sym->st_value += s->output_offset + extra;
  if (!job->relocatable) {
    sym->st_value += o->vma;
    if (type_of(*sym) == STT_TLS_TYPE) {
      zob_section *tls = zob_elf_job_table(job)->tls_section;
      if (tls == nullptr) return _zob_elf_link_inconsistent(4201);
      // In a final link a TLS symbol's value is an offset from the start of the TLS section, not
      // an address.
      sym->st_value -= tls->vma;
    }
  }
  return true;
}

const char *local_name(const input_pass &p, const zob_elf_symbol_entry &sym, zob_section *s) {
  return zob_elf_symbol_entry_name(p.input, &p.info->symtab_hdr, &sym, s);
}

// Fills symbol_indexes and symbol_sections for the input's locals, which the steps for groups,
// relocations and discarded sections read later. An index of -1 means the symbol has not been
// written.
bool write_locals(input_pass &p) {
  zob_elf_final_link_state *state = p.state;
  zob_link_job *job = state->job;
  zob *output = state->output;
  for (uint64_t i = 0; i < p.local_count; ++i) {
    state->symbol_indexes[i] = -1;
    state->symbol_sections[i] = nullptr;
    zob_elf_symbol_entry &sym = p.locals[i];
    // Such a table mixes bindings. A non-local entry keeps its null section, and global_slot
    // recognizes it by that.
    if (p.info->bad_symtab && binding_of(sym) != STB_LOCAL_BIND) continue;
    zob_section *s = section_of_index(p.input, sym.st_shndx);
    if (s == nullptr) continue;
    // Merging moves the contents, so the value is translated to the new place. The call may also
    // switch s to another section, hence the section is recorded after it. Section symbols are
    // left out.
    if (zob_elf_edit_kind(s) == ZOB_ELF_EDIT_MERGED && type_of(sym) != STT_SECTION_TYPE) {
      zob_elf_section_info *data = zob_elf_section_data(s);
      if (data != nullptr && data->edit_info != nullptr)
        sym.st_value = _zob_merged_section_offset(
            output, &s, static_cast<zob_merge_section_info *>(data->edit_info), sym.st_value);
    }
    state->symbol_sections[i] = s;
    if (type_of(sym) == STT_FILE_TYPE) {
      state->file_symbols++;
      p.file_symbol_done = true;
    }
    // Entry 0 is the reserved null symbol. Section symbols are not copied, because references to
    // them are turned to the output section's symbol in section_reference.
    if (i == 0 || type_of(sym) == STT_SECTION_TYPE) continue;
    if (job->strip == ZOB_STRIP_ALL || job->discard == ZOB_DISCARD_ALL) continue;
    uint32_t index = zob_elf_section_data(s) != nullptr ? zob_elf_section_data(s)->this_idx : 0;
    // Indexes from 0xff00 up are reserved, so the test is limited to ordinary sections of this
    // input whose output section is gone.
    if (s->owner == p.input && index >= 1 && index < 0xff00 &&
        output_removed(output, s->output_section))
      continue;
    const char *name = local_name(p, sym, s);
    if (name == nullptr) return false;
    if (discard_local_name(p, s, name)) continue;
    if (type_of(sym) != STT_FILE_TYPE && !write_input_file_symbol(p)) return false;
    // The copy gets output values while the original stays relative to the input, as the
    // relocation hook is handed the originals later.
    zob_elf_symbol_entry copy = sym;
    if (!place_local(p, &copy, s, 0)) return false;
    // The count before the write is the index the new symbol will get. It is recorded just for
    // answer 1, which means the symbol was written; 0 is a failure.
    int64_t at = output->symbol_count;
    int answer = _zob_elf_write_output_symbol(state, name, &copy, s, nullptr);
    if (answer == 0) return false;
    if (answer == 1) state->symbol_indexes[i] = at;
  }
  return true;
}

// Correct only after write_locals has run, since a table with mixed bindings is told apart by the
// null sections left there.
bool global_slot(const input_pass &p, uint64_t index) {
  return index >= p.local_count ||
         (p.info->bad_symtab && p.state->symbol_sections[index] == nullptr);
}

zob_elf_link_entry *global_entry(const input_pass &p, uint64_t index) {
  return _zob_elf_input_global_entry(p.input, index);
}

// A local symbol written only because a relocation needs it.
bool write_needed_local(input_pass &p, uint64_t i, zob_section *s, uint64_t extra) {
  zob_elf_final_link_state *state = p.state;
  // Locals that the discard options dropped can be brought back here, but stripping everything
  // rules that out and the link fails.
  if (state->job->strip == ZOB_STRIP_ALL) return _zob_elf_link_fails(zob_err_invalid_op);
  zob_elf_symbol_entry copy = p.locals[i];
  const char *name = local_name(p, copy, s);
  if (name == nullptr) return false;
  if (!place_local(p, &copy, s, extra)) return false;
  int64_t at = state->output->symbol_count;
  int answer = _zob_elf_write_output_symbol(state, name, &copy, s, nullptr);
  if (answer == 0) return false;
  // Answer 2 means the symbol was left out, and the relocation or group that asked for it would
  // then have no index to name.
  if (answer == 2) _zob_internal_abort("zob/elf/link", 4210, "elf_link_input_zob");
  state->symbol_indexes[i] = at;
  return true;
}

// In a relocatable link a group's sh_info must name its signature symbol by its output index.
// Sections that are not groups pass through unchanged.
bool link_group_section(input_pass &p, zob_section *s) {
  zob_elf_section_info *data = zob_elf_section_data(s);
  if (data == nullptr || data->this_hdr.sh_type != SHT_GROUP_TYPE ||
      (s->flags & SEC_MADE_BY_LINKER) != 0 || s->output_section == nullptr)
    return true;
  zob_elf_section_info *out = zob_elf_section_data(s->output_section);
  if (out == nullptr) return true;
  uint64_t index = data->this_hdr.sh_info;
  if (global_slot(p, index)) {
    zob_elf_link_entry *h = global_entry(p, index);
    if (h == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
    // The global's output index is not known yet. The entry is marked -2 as needed, and sh_info
    // gets a marker value in place of an index.
    h->output_index = -2;
    out->this_hdr.sh_info = ZOB_ELF_GROUP_GLOBAL_SIGNATURE;
    return true;
  }
  zob_section *target = p.state->symbol_sections[index];
  if (type_of(p.locals[index]) == STT_SECTION_TYPE) {
    if (target == nullptr || target->output_section == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
    out->this_hdr.sh_info = static_cast<uint32_t>(target->output_section->target_index);
    return true;
  }
  if (target == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
  // The signature may have been dropped by the discard options, so it is written now if it has no
  // index.
  if (p.state->symbol_indexes[index] == -1 &&
      !write_needed_local(p, index, target, s->output_offset))
    return false;
  out->this_hdr.sh_info = static_cast<uint32_t>(p.state->symbol_indexes[index]);
  return true;
}

bool named_like(const char *name, const char *base) {
  size_t n = std::strlen(base);
  // For the base .ctors, both .ctors and .ctors.100 match, while .ctorsx and .ctors. with nothing
  // after the dot do not.
  return std::strncmp(name, base, n) == 0 && (name[n] == '\0' || (name[n] == '.' && name[n + 1] != '\0'));
}

// Constructor tables placed in the array sections are copied word-reversed.
bool reversed_copy(const input_pass &p, zob_section *s, bool *reverse) {
  *reverse = false;
  zob_section *o = s->output_section;
  if (o == nullptr) return true;
  bool ctors = named_like(s->name, ".ctors") && std::strcmp(o->name, ".init_array") == 0;
  bool dtors = named_like(s->name, ".dtors") && std::strcmp(o->name, ".fini_array") == 0;
  // A section of one word or less reads the same in both directions.
  if (!(ctors || dtors) || s->size <= p.address_size) return true;
  // Every word must have its own relocation: three relocations with 4-byte addresses require
  // exactly 12 bytes. Otherwise moving whole words could not be relied on.
  if (s->size != uint64_t{s->reloc_count} * p.address_size) {
    _zob_error_handler("error: %B: size of section %A is not multiple of address size", p.input,
                       s);
    zob_set_error(zob_err_reading_input, p.input, zob_err_bad_value);
    return false;
  }
  *reverse = true;
  return true;
}

unsigned discarded_action(const input_pass &p, zob_section *s) {
  uint32_t kind = zob_elf_edit_kind(s);
  // Stabs and frame data go through their own editors in write_contents, so references from them
  // into discarded sections are not reported or redirected.
  if (kind == EDIT_STABS || kind == EDIT_EH_FRAME) return IGNORE_ALL;
  const zob_elf_backend_info *backend = zob_elf_backend(p.input);
  if (backend->discarded_action_hook != nullptr) return backend->discarded_action_hook(s);
  return _zob_elf_policy_for_discarded(s);
}

bool is_discarded(const zob_section *s) {
  // An output section of zob_abs_section marks a discarded section, but merged and symbols-only
  // sections can carry the same mark without being discarded.
  return s != nullptr && s != &zob_abs_section && s->output_section == &zob_abs_section &&
         zob_elf_edit_kind(s) != ZOB_ELF_EDIT_MERGED &&
         zob_elf_edit_kind(s) != ZOB_ELF_EDIT_SYMBOLS_ONLY;
}

// Complex symbols take their value from their expression.
bool evaluate_complex(input_pass &p, zob_section *s, const zob_elf_reloc_entry &r,
                      uint64_t index, zob_elf_link_entry *h, uint8_t type) {
  // The symbol's name is itself the expression text, so it is handed to the evaluator as input.
  const char *name = h != nullptr ? h->base.root.string
                                  : local_name(p, p.locals[index], p.state->symbol_sections[index]);
  if (name == nullptr) return false;
  // The expression may refer to the current place, which is the output address of the relocated
  // field.
  uint64_t dot = s->output_section->vma + s->output_offset + r.r_offset;
  uint64_t value = 0;
  const char *cursor = name;
  if (!_zob_elf_eval_reloc_expression(&value, &cursor, p.input, p.state, dot, p.locals,
                                      p.local_count, type == STT_SRELC_TYPE))
    return false;
  if (h == nullptr) {
    if (binding_of(p.locals[index]) != STB_LOCAL_BIND && !p.info->bad_symtab)
      _zob_assert_fail("zob/elf/link", 4220);
    // A local result is stored as an absolute symbol in the tables given to the relocation hook,
    // which then needs no special case. For a global the entry itself becomes defined and
    // absolute, for the whole link.
    p.locals[index].st_shndx = ELF_SHN_ABS;
    p.locals[index].st_value = value;
    p.state->symbol_sections[index] = &zob_abs_section;
  } else {
    h->base.kind = ZOB_LSYM_DEFINED;
    h->base.u.def.section = &zob_abs_section;
    h->base.u.def.value = value;
  }
  return true;
}

// Runs before the relocation hook because it may change symbol values and sections that the hook
// reads.
bool check_reloc_symbols(input_pass &p, zob_section *s, zob_elf_reloc_entry *relocs,
                         uint64_t count) {
  zob_elf_final_link_state *state = p.state;
  zob_link_job *job = state->job;
  unsigned action = discarded_action(p, s);
  for (uint64_t k = 0; k < count; ++k) {
    // One record in the file can unpack to several entries, of which the first is examined. With
    // three per record, record 2 starts at entry 6.
    zob_elf_reloc_entry &r = relocs[k * p.ops->rels_per_external];
    uint64_t index = r.r_info >> p.shift;
    if (index == 0) continue;
    zob_elf_link_entry *h = nullptr;
    zob_section *sym_section = nullptr;
    uint8_t type;
    if (global_slot(p, index)) {
      h = global_entry(p, index);
      if (h == nullptr) {
        // Sixteen hexadecimal digits and the terminator.
        char info[17];
        std::snprintf(info, sizeof info, "%016" PRIx64, r.r_info);
        _zob_error_handler(
            "error: %B contains a reloc (0x%s) for section %A that references a non-existent "
            "global symbol",
            p.input, s, info);
        return _zob_elf_link_fails(zob_err_bad_value);
      }
      type = h->type;
      if (h->base.kind == ZOB_LSYM_DEFINED || h->base.kind == ZOB_LSYM_DEFWEAK)
        sym_section = h->base.u.def.section;
    } else {
      type = type_of(p.locals[index]);
      sym_section = state->symbol_sections[index];
    }
    // A relocatable output keeps the expression for the next link, so evaluation waits for a final
    // one.
    if ((type == STT_RELC_TYPE || type == STT_SRELC_TYPE) && !job->relocatable) {
      if (!evaluate_complex(p, s, r, index, h, type)) return false;
      continue;
    }
    if (action == IGNORE_ALL || !is_discarded(sym_section)) continue;
    if ((action & COMPLAIN) != 0 && job->hooks != nullptr && job->hooks->print_error != nullptr) {
      const char *name = h != nullptr ? h->base.root.string
                                      : local_name(p, p.locals[index], sym_section);
      job->hooks->print_error(
          job, "%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of %B\n",
          name != nullptr ? name : "", s, p.input, sym_section, sym_section->owner);
    }
    // The reference is pointed at the kept duplicate of the discarded section. For a global this
    // changes the shared entry; for a local, just this input's slot. Without a kept copy the
    // reference stays as it was.
    if ((action & PRETEND) != 0) {
      zob_section *kept = _zob_elf_find_kept_copy(sym_section, job);
      if (kept != nullptr) {
        if (h != nullptr)
          h->base.u.def.section = kept;
        else
          state->symbol_sections[index] = kept;
      }
    }
  }
  return true;
}

// The symbol index of a local section reference in the output.
bool section_reference(const input_pass &p, zob_section *sec, zob_elf_reloc_entry *r,
                       bool adjust_addend, uint64_t *index) {
  zob *output = p.state->output;
  if (sec == &zob_abs_section) {
    *index = 0;
    return true;
  }
  if (sec == nullptr || sec->owner == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
  zob_section *o = sec->output_section;
  if (o == &zob_abs_section) {
    zob_section *kept = _zob_elf_find_kept_copy(sec, p.state->job);
    if (kept != nullptr && kept->output_section != nullptr) {
      o = kept->output_section;
      r->r_addend -= static_cast<int64_t>(o->vma);
    }
  }
  if (o == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
  *index = static_cast<uint64_t>(o->target_index);
  // An output section with index 0 has no symbol to refer to, so a nearby kept section stands in
  // and the addend makes up the distance: o at 0x2000 and near at 0x1f00 add 0x100. If none is
  // found, the index stays 0 and the addend holds the address.
  if (*index == 0 && o != &zob_abs_section) {
    r->r_addend += static_cast<int64_t>(o->vma);
    zob_section *near = _zob_closest_kept_section(output, o, o->vma);
    if (near != nullptr) {
      *index = static_cast<uint64_t>(near->target_index);
      r->r_addend -= static_cast<int64_t>(near->vma);
    }
  }
  // The reference now counts from the start of the output section, so the input section's place
  // within it must be added. The caller passes false for REL records.
  if (adjust_addend) r->r_addend += static_cast<int64_t>(sec->output_offset);
  return true;
}

bool rewrite_one(input_pass &p, zob_elf_reloc_entry *r, zob_link_symbol **slot, bool rela_adjust) {
  zob_elf_final_link_state *state = p.state;
  uint64_t index = r->r_info >> p.shift;
  if (index == 0) return true;
  uint64_t out_index;
  if (global_slot(p, index)) {
    zob_elf_link_entry *h = global_entry(p, index);
    if (h == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
    if (h->output_index >= 0) _zob_assert_fail("zob/elf/link", 4230);
    // Globals get index 0 for now, and the slot remembers the entry so that the index can be
    // filled in once it is known. The mark -2 records that the symbol is needed.
    h->output_index = -2;
    *slot = &h->base;
    out_index = 0;
  } else if (type_of(p.locals[index]) == STT_SECTION_TYPE) {
    if (!section_reference(p, state->symbol_sections[index], r, rela_adjust, &out_index))
      return false;
  } else {
    // write_locals may have dropped this symbol; a relocation that names it forces it into the
    // output.
    if (state->symbol_indexes[index] == -1) {
      zob_section *sec = state->symbol_sections[index];
      if (sec == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
      if (!write_needed_local(p, index, sec, 0)) return false;
    }
    out_index = static_cast<uint64_t>(state->symbol_indexes[index]);
  }
  // For a 32-bit output, index 5 with type 1 packs to 0x501.
  r->r_info = (out_index << p.shift) | (r->r_info & p.type_mask);
  return true;
}

bool write_one_part(input_pass &p, zob_section *s, zob_elf_section_header *header,
                    zob_elf_reloc_entry *relocs, zob_elf_reloc_data *record, bool rela_adjust) {
  zob_elf_final_link_state *state = p.state;
  zob_link_job *job = state->job;
  zob_section *o = s->output_section;
  uint64_t count = header->sh_entsize == 0 ? 0 : header->sh_size / header->sh_entsize;
  if (count == 0) return true;
  auto *hashes = static_cast<zob_link_symbol **>(record->hashes);
  uint64_t slots = record->header != nullptr && record->header->sh_entsize != 0
                       ? record->header->sh_size / record->header->sh_entsize
                       : 0;
  // record->count slots are already in use, and the new ones must fit behind them. The check comes
  // first because rewrite_one writes through the slots.
  if (hashes == nullptr || record->count + count > slots) return _zob_elf_link_fails(zob_err_bad_value);
  // Relocatable output counts offsets from the start of the section; relocations kept in a final
  // link use addresses.
  uint64_t base = s->output_offset + (job->relocatable ? 0 : o->vma);
  uint64_t previous = base;
  for (uint64_t k = 0; k < count; ++k) {
    zob_elf_reloc_entry *r = relocs + k * p.ops->rels_per_external;
    uint64_t offset = _zob_elf_output_offset_of(p.input, job, s, r->r_offset);
    // Either value means the relocated place has no position in the output. The record is blanked
    // rather than removed, so the count still holds, and it takes the previous offset to stay in
    // order.
    if (offset == static_cast<uint64_t>(-1) || offset == static_cast<uint64_t>(-2)) {
      for (uint32_t e = 0; e < p.ops->rels_per_external; ++e) {
        r[e].r_offset = previous;
        r[e].r_info = 0;
        r[e].r_addend = 0;
      }
      continue;
    }
    for (uint32_t e = 0; e < p.ops->rels_per_external; ++e) r[e].r_offset = offset + base;
    previous = offset + base;
    if (!rewrite_one(p, r, &hashes[record->count + k], rela_adjust)) return false;
  }
  const zob_elf_backend_info *backend = zob_elf_backend(state->output);
  if (backend->write_relocs_hook == nullptr) return _zob_elf_link_fails(zob_err_invalid_op);
  return backend->write_relocs_hook(state->output, s, header, relocs, &hashes[record->count]);
}

bool write_relocs(input_pass &p, zob_section *s, zob_elf_reloc_entry *relocs) {
  zob_elf_section_info *in = zob_elf_section_data(s);
  zob_elf_section_info *out = zob_elf_section_data(s->output_section);
  if (in == nullptr || out == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
  zob_elf_reloc_entry *next = relocs;
  if (in->rel.header != nullptr && in->rel.header->sh_size != 0) {
    // REL records go to the output's REL part, or to its RELA part if it has no other; the RELA
    // branch below does the reverse.
    zob_elf_reloc_data *record = out->rel.header != nullptr ? &out->rel : &out->rela;
    if (!write_one_part(p, s, in->rel.header, next, record, false)) return false;
    // REL entries come first in the buffer and RELA entries follow. A 24-byte part with 8-byte
    // records moves the pointer by three records, times the entries per record.
    next += in->rel.header->sh_size / in->rel.header->sh_entsize * p.ops->rels_per_external;
  }
  if (in->rela.header != nullptr && in->rela.header->sh_size != 0) {
    zob_elf_reloc_data *record = out->rela.header != nullptr ? &out->rela : &out->rel;
    bool adjust = zob_elf_backend(p.state->output)->rela_relocatable_generic;
    if (!write_one_part(p, s, in->rela.header, next, record, adjust)) return false;
  }
  return true;
}

// The input's relocations, after checking they fit the state's buffers.
zob_elf_reloc_entry *read_relocs(input_pass &p, zob_section *s) {
  zob_elf_final_link_state *state = p.state;
  zob_elf_section_info *data = zob_elf_section_data(s);
  if (data == nullptr) return nullptr;
  uint64_t bytes = (data->rel.header != nullptr ? data->rel.header->sh_size : 0) +
                   (data->rela.header != nullptr ? data->rela.header->sh_size : 0);
  // Relocations already held in memory do not use the state's buffers, so their size does not
  // matter then.
  if (data->relocs == nullptr &&
      (bytes > state->max_external_reloc_bytes || s->reloc_count > state->max_internal_relocs)) {
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  return _zob_elf_fetch_section_relocs(p.input, s, state->external_relocs, state->internal_relocs,
                                       false);
}

bool write_contents(input_pass &p, zob_section *s, uint8_t *contents, bool reverse) {
  zob *output = p.state->output;
  zob_link_job *job = p.state->job;
  zob_section *o = s->output_section;
  uint32_t kind = zob_elf_edit_kind(s);
  zob_elf_section_info *data = zob_elf_section_data(s);
  // Edited kinds have their own writers and must be tested before the plain copy, which would put
  // out the unedited bytes.
  if (kind == EDIT_STABS) {
    auto *table = zob_elf_job_table(job);
    return _zob_stab_write_edited(output, static_cast<zob_stab_link_info *>(table->stab_state), s,
                                  data != nullptr ? reinterpret_cast<zob_stab_section_edit **>(&data->edit_info)
                                                  : nullptr,
                                  contents);
  }
  if (kind == ZOB_ELF_EDIT_MERGED && (s->flags & SEC_MERGE) != 0 && data != nullptr &&
      data->edit_info != nullptr)
    return _zob_merge_write_section(output, s,
                                    static_cast<zob_merge_section_info *>(data->edit_info));
  if (kind == EDIT_EH_FRAME) return _zob_elf_emit_eh_frame(output, job, s, contents);
  if ((s->flags & SEC_EXCLUDE) != 0 || o == nullptr || o == &zob_abs_section) return true;
  uint64_t size = s->size;
  if (!reverse)
    return zob_section_set_contents(output, o, contents, static_cast<int64_t>(s->output_offset),
                                    size);
  uint32_t unit = p.address_size;
  // With size 12 and unit 4, bytes 8 to 11 go to offset 0, bytes 4 to 7 to offset 4, and bytes 0
  // to 3 to offset 8.
  for (uint64_t k = 1; k * unit <= size; ++k) {
    const uint8_t *from = contents + size - k * unit;
    if (!zob_section_set_contents(output, o, from,
                                  static_cast<int64_t>(s->output_offset + (k - 1) * unit), unit))
      return false;
  }
  return true;
}

bool link_section(input_pass &p, zob_section *s) {
  zob_elf_final_link_state *state = p.state;
  zob_link_job *job = state->job;
  // Comes before the contents test so that a group section's signature is updated even if the
  // section is then skipped.
  if (job->relocatable && !link_group_section(p, s)) return false;
  if ((s->flags & SEC_CONTENTS) == 0 || (s->size == 0 && (s->flags & SEC_RELOC) == 0) ||
      (s->flags & SEC_MADE_BY_LINKER) != 0)
    return true;
  if (s->output_section == nullptr) return true;
  uint8_t *contents = nullptr;
  zob_elf_section_info *data = zob_elf_section_data(s);
  if (data != nullptr && data->this_hdr.contents != nullptr &&
      data->this_hdr.sh_size >= s->size) {
    // Contents already in memory are used in place, so the relocation hook works on that copy and
    // not on the shared buffer.
    contents = data->this_hdr.contents;
  } else if (s->size != 0) {
    // The section may have shrunk since it was read, so the buffer must hold the larger of the two
    // sizes.
    uint64_t need = s->raw_size > s->size ? s->raw_size : s->size;
    if (need > state->max_contents) return _zob_elf_link_fails(zob_err_bad_value);
    // One buffer serves section after section, so these bytes last until the next section is
    // loaded.
    contents = state->contents;
    if (!zob_get_full_section_contents(p.input, s, &contents)) return false;
  }
  bool reverse = false;
  if ((s->flags & SEC_RELOC) != 0 && s->reloc_count != 0) {
    zob_elf_reloc_entry *relocs = read_relocs(p, s);
    if (relocs == nullptr) return false;
    if (!reversed_copy(p, s, &reverse)) return false;
    if (!check_reloc_symbols(p, s, relocs, s->reloc_count)) return false;
    const zob_elf_backend_info *backend = zob_elf_backend(state->output);
    if (backend->apply_relocs_hook == nullptr) return _zob_elf_link_fails(zob_err_invalid_op);
    int answer = backend->apply_relocs_hook(state->output, job, p.input, s, contents, relocs,
                                            p.locals, state->symbol_sections);
    if (answer == 0) return false;
    // Answer 2 from the hook asks for the relocations to be written even when neither option calls
    // for it.
    if ((answer == 2 || job->relocatable || job->emit_relocs) && !write_relocs(p, s, relocs))
      return false;
  }
  // A section of size zero that carries relocations gets this far with nothing to copy.
  if (contents == nullptr) return true;
  return write_contents(p, s, contents, reverse);
}

bool read_locals(input_pass &p) {
  zob_elf_final_link_state *state = p.state;
  if (p.local_count == 0) return true;
  if (p.info->cached_symbols != nullptr) {
    p.locals = p.info->cached_symbols;
  } else {
    // Buffers were sized from the inputs' headers: a count past them fails.
    uint64_t symbols = p.info->symtab_hdr.sh_entsize == 0
                           ? 0
                           : p.info->symtab_hdr.sh_size / p.info->symtab_hdr.sh_entsize;
    // A separate table of section indexes exists when the 16-bit field in a symbol is too small.
    // Its room is checked against the whole symbol table, not just the locals.
    bool extended = p.info->symtab_shndx_hdr.sh_size != 0;
    if (p.local_count > state->max_locals || (extended && symbols > state->max_extended))
      return _zob_elf_link_fails(zob_err_bad_value);
    p.locals = zob_elf_get_elf_syms(p.input, &p.info->symtab_hdr, p.local_count, 0,
                                    state->internal_symbols, state->external_symbols,
                                    extended ? state->extended_indexes : nullptr);
  }
  return p.locals != nullptr;
}

}  // namespace

// Gives the real entry behind indirect and warning links, or null for an index out of range, an
// empty slot or a broken link. Callers must test for null.
zob_elf_link_entry *_zob_elf_input_global_entry(zob *input, uint64_t index) {
  const zob_elf_file_info *info = zob_elf_info(input);
  // With mixed bindings the entry array covers the whole symbol table, so it is indexed from 0
  // rather than from sh_info.
  uint64_t first_global = info->bad_symtab ? 0 : info->symtab_hdr.sh_info;
  uint64_t symbols = info->symtab_hdr.sh_entsize == 0
                         ? 0
                         : info->symtab_hdr.sh_size / info->symtab_hdr.sh_entsize;
  if (index < first_global || index >= symbols || info->global_entries == nullptr)
    return nullptr;
  zob_link_symbol *h = info->global_entries[index - first_global];
  if (h == nullptr) return nullptr;
  while (h->kind == ZOB_LSYM_INDIRECT || h->kind == ZOB_LSYM_WARNING) {
    if (h->u.alias.link == nullptr) return nullptr;
    h = h->u.alias.link;
  }
  return zob_elf_entry(h);
}

// Locals are read and written before any section is linked, because the section steps depend on
// the index and section tables that this fills. Shared libraries are passed over with success.
bool elf_link_input_zob(zob_elf_final_link_state *state, zob *input) {
  if ((input->flags & DYNAMIC) != 0) return true;
  input_pass p{};
  p.state = state;
  p.input = input;
  p.info = zob_elf_info(input);
  p.ops = zob_elf_backend(input)->class_ops;
  const zob_elf_section_header &symtab = p.info->symtab_hdr;
  // sh_info normally gives the number of locals; with mixed bindings all symbols are treated as
  // candidates and sorted out by binding.
  p.local_count = p.info->bad_symtab ? symtab.sh_size / p.ops->sym_bytes : symtab.sh_info;
  if (p.local_count > state->max_locals) return _zob_elf_link_fails(zob_err_bad_value);
  bool wide = zob_elf_backend(state->output)->class_ops->address_bits == 64;
  p.shift = wide ? 32 : 8;
  p.type_mask = wide ? 0xffffffffu : 0xffu;
  p.address_size = wide ? 8 : 4;
  if (!read_locals(p)) return false;
  if (!write_locals(p)) return false;
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    // Sections without the linker's mark are passed over.
    if ((s->state_bits & ZOB_SEC_LINKER_MARK) == 0) continue;
    if (!link_section(p, s)) return false;
  }
  return true;
}
