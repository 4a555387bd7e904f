// The final link of the PE vectors: tables laid out, each COFF input linked
// once, the global symbols written after all local ones, the relocations of
// a relocatable link with their final indexes, then the string table.
#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_link.h"
#include "zob/link/link_internal.h"

namespace {

// coff_link_finish builds one state object, runs link_all over it and frees its buffers through
// release_state on success and failure alike. first_pass turns input sizes into output counts and
// file positions, and the same totals size the relocation store and scratch buffers used by the
// later steps. pd->raw_count restarts at 0 and serves as the index of the next symbol entry,
// auxiliary entries included. A relocation against a global that has no index yet is parked in the
// store's pending list, so write_output_relocs must follow the global walk. The string table comes
// last because its position depends on the final symbol count.
constexpr uint32_t PE_RELOC_LIMIT = 0xfffe;

bool strips_lines(const zob_link_job *job) {
  return job->strip == ZOB_STRIP_DEBUGGER || job->strip == ZOB_STRIP_ALL;
}

// Works on a state that is only partly built, since the state starts zeroed and free accepts null.
// Each pointer is cleared after its release. The store is walked by the output's section list, so
// that list and its target indexes must still be the ones make_reloc_store saw.
void release_state(coff_final_link_state *state, zob *output) {
  if (state->tags_ready) zob_hash_discard(&state->tags);
  state->tags_ready = false;
  std::free(state->internal_symbols);
  std::free(state->symbol_sections);
  std::free(state->output_indexes);
  std::free(state->output_entries);
  std::free(state->line_buffer);
  std::free(state->contents);
  std::free(state->external_relocs);
  std::free(state->internal_relocs);
  state->internal_symbols = nullptr;
  state->symbol_sections = nullptr;
  state->output_indexes = nullptr;
  state->output_entries = nullptr;
  state->line_buffer = nullptr;
  state->contents = nullptr;
  state->external_relocs = nullptr;
  state->internal_relocs = nullptr;
  if (state->store != nullptr) {
    for (zob_section *s = output->sections; s != nullptr; s = s->next) {
      if (s->target_index < 0) continue;
      std::free(state->store[s->target_index].records);
      std::free(state->store[s->target_index].pending);
    }
    std::free(state->store);
    state->store = nullptr;
  }
  if (state->strings != nullptr) _zob_strtab_builder_free(state->strings);
  state->strings = nullptr;
}

// Counts, positions and long names of the output sections.
// Contents, relocations and line numbers a file claims but does not hold
// are refused before anything is
// sized from them.
bool contents_in_file(const zob_section *in) {
  zob *z = in->owner;
  // Sections without an owner and those of other formats have no COFF file ranges to check, so
  // they pass.
  if (z == nullptr || z->target->flavour != zob_flavour_coff) return true;
  // The larger of the two sizes is checked, matching the size first_pass uses for the contents
  // buffer; with raw_size 0x300 and size 0x200, 0x300 bytes must be present.
  uint64_t size = in->raw_size > in->size ? in->raw_size : in->size;
  bool contents = (in->flags & SEC_CONTENTS) == 0 ||
                  (in->file_position >= 0 &&
                   coff_fits_in_file(z, static_cast<uint64_t>(in->file_position), size, 1));
  bool relocs = in->reloc_count == 0 ||
                (in->reloc_file_position >= 0 &&
                 coff_fits_in_file(z, static_cast<uint64_t>(in->reloc_file_position),
                                   in->reloc_count, 10));
  bool lines = in->line_count == 0 ||
               (in->lineno_file_position >= 0 &&
                coff_fits_in_file(z, static_cast<uint64_t>(in->lineno_file_position),
                                  in->line_count, 6));
  if (contents && relocs && lines) return true;
  zob_set_error(zob_err_truncated);
  return false;
}

// Lays out the file behind the section contents: relocations of all sections first, then line
// numbers of all sections, then the symbol table. From position 0x400, three 10-byte relocations
// end at 0x41e and two 6-byte line entries at 0x42a, where the symbols start. It also records the
// largest input section figures for make_scratch.
bool first_pass(zob *output, coff_final_link_state *state) {
  zob_link_job *job = state->job;
  const coff_backend_table *backend = coff_backend(output);
  uint64_t position = static_cast<uint64_t>(pe_data_of(output)->relocation_base);
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    uint64_t relocs = 0, lines = 0;
    for (zob_link_order_entry *l = o->link_order_head; l != nullptr; l = l->next) {
      if (l->kind == ZOB_LO_INDIRECT && l->u.indirect.section != nullptr) {
        zob_section *in = l->u.indirect.section;
        if (!contents_in_file(in)) return false;
        in->state_bits |= ZOB_SEC_LINKER_MARK;
        if (!strips_lines(job)) lines += in->line_count;
        // Input relocations are carried over only by a relocatable link, so in other links the
        // output counts stay 0 and no room is set aside.
        if (job->relocatable) relocs += in->reloc_count;
        uint64_t size = in->raw_size > in->size ? in->raw_size : in->size;
        if ((in->flags & SEC_CONTENTS) != 0 && size > state->contents_size)
          state->contents_size = size;
        if (in->line_count > state->max_lines) state->max_lines = in->line_count;
        if (in->reloc_count > state->max_relocs) state->max_relocs = in->reloc_count;
      } else if (job->relocatable &&
                 (l->kind == ZOB_LO_SECTION_RELOC || l->kind == ZOB_LO_SYMBOL_RELOC)) {
        relocs++;
      }
    }
    // The sums are 64-bit and are capped here, so a huge total cannot wrap to a small count that
    // would then size the tables.
    o->reloc_count = static_cast<uint32_t>(relocs > UINT32_MAX ? UINT32_MAX : relocs);
    o->line_count = static_cast<uint32_t>(lines > UINT32_MAX ? UINT32_MAX : lines);
    if (o->reloc_count != 0) {
      o->flags |= SEC_RELOC;
      o->reloc_file_position = static_cast<int64_t>(position);
      // Above the limit one more entry is reserved for the record that holds the real count: 65534
      // relocations take 65534 entries, but 65535 take 65536. write_output_relocs must use the
      // same test, or its records would run into the next table.
      position += (uint64_t{o->reloc_count} + (o->reloc_count > PE_RELOC_LIMIT ? 1 : 0)) *
                  backend->reloc_entry_size;
    } else {
      o->reloc_file_position = 0;
    }
    // A long name lives in the string table, and the flag makes write_string_table emit that table
    // even when the output has no symbols.
    if (backend->long_section_name_mode != 0 && coff_section_name_is_long(o->name)) {
      _zob_strtab_builder_add(state->strings, o->name, false, true);
      state->long_names_used = true;
    }
  }
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    if (o->line_count != 0) {
      o->lineno_file_position = o->moving_line_position = static_cast<int64_t>(position);
      position += uint64_t{o->line_count} * backend->lineno_entry_size;
    } else {
      o->lineno_file_position = 0;
    }
  }
  pe_data_of(output)->symbol_table_position = static_cast<int64_t>(position);
  return true;
}

// The store is indexed directly by target_index, hence one slot more than the highest index. Each
// slot gets as many records and pending pointers as first_pass counted, so this must run before
// link_all sets those counts back to 0.
bool make_reloc_store(zob *output, coff_final_link_state *state) {
  int count = 0;
  for (zob_section *o = output->sections; o != nullptr; o = o->next)
    if (o->target_index > count) count = o->target_index;
  state->store = static_cast<coff_reloc_store *>(
      zob_alloc_heap_zeroed(sizeof(coff_reloc_store) * (static_cast<uint64_t>(count) + 1)));
  if (state->store == nullptr) return false;
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    if (o->reloc_count == 0) continue;
    if (o->target_index < 0) {
      // A section with relocations but a negative target index has no slot to hold them, so the
      // link stops here.
      zob_set_error(zob_err_bad_value);
      return false;
    }
    coff_reloc_store *slot = &state->store[o->target_index];
    slot->records = static_cast<coff_reloc_record *>(
        zob_alloc_heap_zeroed(sizeof(coff_reloc_record) * o->reloc_count));
    slot->pending = static_cast<coff_link_symbol **>(
        zob_alloc_heap_zeroed(sizeof(coff_link_symbol *) * o->reloc_count));
    if (slot->records == nullptr || slot->pending == nullptr) return false;
  }
  return true;
}

template <class T>
bool scratch(T **place, uint64_t count) {
  // A count of zero leaves the pointer null and still counts as success, so a link without line
  // numbers or relocations does not fail here.
  if (count == 0) return true;
  *place = static_cast<T *>(zob_alloc_heap_zeroed(sizeof(T) * count));
  return *place != nullptr;
}

// Allocates buffers once at the size of the largest input, to be reused from file to file. The
// factors 18, 6 and 10 are the byte sizes of a raw symbol, line number and relocation entry.
// Decoded relocations need no scratch buffer in a relocatable link.
bool make_scratch(zob_link_job *job, coff_final_link_state *state) {
  uint64_t largest = 0;
  for (zob *in = job->inputs; in != nullptr; in = in->next_link_input) {
    // Cleared for each input before second_pass, which uses this mark to link a file once even
    // though several of its sections appear in the link orders.
    in->output_started = false;
    uint64_t count = in->target->flavour == zob_flavour_coff && in->format_data != nullptr
                         ? static_cast<uint64_t>(pe_data_of(in)->raw_count)
                         : 2;
    if (count > largest) largest = count;
  }
  state->symbol_capacity = largest;
  return scratch(&state->internal_symbols, largest) && scratch(&state->symbol_sections, largest) &&
         scratch(&state->output_indexes, largest) &&
         scratch(&state->output_entries, (largest + 1) * 18) &&
         scratch(&state->line_buffer, state->max_lines * 6) &&
         scratch(&state->contents, state->contents_size) &&
         scratch(&state->external_relocs, state->max_relocs * 10) &&
         (job->relocatable || scratch(&state->internal_relocs, state->max_relocs));
}

// Walks the link orders in output order. The first order that names a section of a COFF file links
// that whole file, and later orders for the same file do nothing. Relocation orders go to the
// store, and the rest, including sections of other formats, take the default path.
bool second_pass(zob *output, coff_final_link_state *state) {
  zob_link_job *job = state->job;
  for (zob_section *o = output->sections; o != nullptr; o = o->next)
    for (zob_link_order_entry *l = o->link_order_head; l != nullptr; l = l->next) {
      bool ok = true;
      if (l->kind == ZOB_LO_INDIRECT && l->u.indirect.section != nullptr &&
          l->u.indirect.section->owner != nullptr &&
          l->u.indirect.section->owner->target->flavour == zob_flavour_coff) {
        zob *in = l->u.indirect.section->owner;
        if (!coff_backend(in)->output_started(in)) {
          ok = _zob_coff_link_input_zob(state, in);
          in->output_started = true;
        }
      } else if (l->kind == ZOB_LO_SECTION_RELOC || l->kind == ZOB_LO_SYMBOL_RELOC) {
        ok = _zob_coff_reloc_link_order(output, state, o, l);
      } else {
        ok = _zob_default_link_order(output, job, o, l);
      }
      if (!ok) return false;
    }
  return true;
}

// The index counts 18-byte entries, auxiliary ones included, so index 3 lies 54 bytes into the
// table. The file position is left just behind the written bytes, which _zob_coff_write_global_sym
// relies on when it appends auxiliary entries without seeking.
bool write_symbol_at(zob *output, int64_t index, const uint8_t *raw, uint64_t size) {
  int64_t at = pe_data_of(output)->symbol_table_position + index * 18;
  return zob_seek(output, at, SEEK_SET) == 0 &&
         zob_write(raw, static_cast<int64_t>(size), output) == static_cast<int64_t>(size);
}

// In COFF the value of a file symbol is the index of the next one, and the last points at the
// first global. That index is known once all local symbols are out, so the last file symbol,
// already written, is changed and written again in its place. Nothing is done without a file
// symbol or when the value already fits.
bool close_file_chain(zob *output, coff_final_link_state *state) {
  pe_private_data *pd = pe_data_of(output);
  if (state->last_file_index < 0 ||
      state->last_file.value == static_cast<uint64_t>(pd->raw_count))
    return true;
  state->last_file.value = static_cast<uint64_t>(pd->raw_count);
  uint8_t raw[18];
  coff_backend(output)->symbol_entry_out(output, &state->last_file, raw);
  return write_symbol_at(output, state->last_file_index, raw, 18);
}

bool global_walk(zob_link_symbol *entry, void *data) {
  return _zob_coff_write_global_sym(reinterpret_cast<coff_link_symbol *>(entry),
                                    static_cast<coff_final_link_state *>(data));
}

bool write_output_relocs(zob *output, coff_final_link_state *state) {
  const coff_backend_table *backend = coff_backend(output);
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    if (o->reloc_count == 0 || o->target_index < 0) continue;
    coff_reloc_store *slot = &state->store[o->target_index];
    if (zob_seek(output, o->reloc_file_position, SEEK_SET) != 0) return false;
    uint8_t raw[10];
    if (o->reloc_count > PE_RELOC_LIMIT) {
      // The PE format puts the true count in the first relocation when the section header's 16-bit
      // field is too small, and the count includes this record itself: 70000 relocations are
      // written as 70001.
      coff_reloc_record first{uint64_t{o->reloc_count} + 1, 0, 0};
      backend->reloc_entry_out(output, &first, raw);
      if (zob_write(raw, 10, output) != 10) return false;
    }
    for (uint32_t i = 0; i < o->reloc_count; ++i) {
      // A pending pointer means the symbol had no index when the relocation was recorded. The
      // global walk has since assigned one, and it replaces the placeholder before the record is
      // encoded.
      if (slot->pending[i] != nullptr) {
        if (slot->pending[i]->output_index < 0) _zob_assert_fail("zob/cofflink", 1147);
        slot->records[i].symbol_index = slot->pending[i]->output_index;
      }
      backend->reloc_entry_out(output, &slot->records[i], raw);
      if (zob_write(raw, 10, output) != 10) return false;
    }
  }
  return true;
}

bool write_string_table(zob *output, coff_final_link_state *state) {
  pe_private_data *pd = pe_data_of(output);
  // With neither symbols nor long section names, no string table is written and strings_written
  // stays as it was.
  if (pd->raw_count == 0 && !state->long_names_used) return true;
  int64_t at = pd->symbol_table_position + pd->raw_count * 18;
  uint8_t length[4];
  // The length field counts its own four bytes, so 20 bytes of strings are stored as 24. set_name
  // adds the same 4 to its offsets.
  zob_put_le32(_zob_strtab_builder_size(state->strings) + 4, length);
  if (zob_seek(output, at, SEEK_SET) != 0 || zob_write(length, 4, output) != 4 ||
      !_zob_strtab_builder_emit(output, state->strings))
    return false;
  pd->strings_written = true;
  return true;
}

bool link_all(zob *output, coff_final_link_state *state) {
  zob_link_job *job = state->job;
  const coff_backend_table *backend = coff_backend(output);
  pe_private_data *pd = pe_data_of(output);
  // Section positions must be settled before first_pass, which reads relocation_base as the start
  // of the tables.
  if (!output->output_started && !backend->place_section_contents(output)) return false;
  if (!first_pass(output, state)) return false;
  if (job->relocatable && !make_reloc_store(output, state)) return false;
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    if (o->reloc_count != 0 && !job->relocatable) _zob_assert_fail("zob/cofflink", 835);
    // The totals have done their work in layout and allocation. From here the relocation count
    // starts again as a cursor: each stored relocation goes into the slot it names and then raises
    // it.
    o->reloc_count = 0;
    o->line_count = 0;
  }
  if (!make_scratch(job, state)) return false;
  // Reset only after make_scratch, which reads raw_count from the inputs; from now on the output's
  // count is the index the next symbol will get.
  pd->raw_count = 0;
  if (backend->begin_final_link != nullptr && !backend->begin_final_link(output, job))
    return false;
  if (!second_pass(output, state) || !coff_link_write_foreign_locals(output, state)) return false;
  if (backend->after_final_link != nullptr && !backend->after_final_link(output, job))
    return false;
  // Must come after the local symbols and before any global, because raw_count equals the index of
  // the first global at this point alone.
  if (!close_file_chain(output, state)) return false;
  if (job->task_link) {
    // Defined globals go through a first walk with global_to_static set. Those written there have
    // an index afterwards, so the general walk below passes over them.
    zob_link_symbol_walk(job->symbols, coff_write_task_global_sym, state);
    if (state->failed) return false;
  }
  // The result of the walk is not looked at; a callback that fails sets state->failed, which is
  // tested right after.
  zob_link_symbol_walk(job->symbols, global_walk, state);
  if (state->failed) return false;
  if (job->relocatable && !write_output_relocs(output, state)) return false;
  coff_link_table *table = coff_table_of(job);
  if (table->stabs.strings != nullptr && !_zob_stab_write_string_table(output, &table->stabs))
    return false;
  return write_string_table(output, state);
}

}  // namespace

// Sets both last indexes to -1, meaning no such entry has been written yet, since 0 is a valid
// symbol index. Every exit goes through release_state, and the result of link_all is kept until
// after that cleanup.
bool coff_link_finish(zob *output, zob_link_job *job) {
  coff_final_link_state state{};
  state.job = job;
  state.output = output;
  state.last_file_index = -1;
  state.last_bf_index = -1;
  state.strings = _zob_strtab_builder_new();
  if (state.strings == nullptr || output->format_data == nullptr) {
    release_state(&state, output);
    return false;
  }
  state.tags_ready =
      zob_hash_setup(&state.tags, coff_decoration_entry_new, sizeof(coff_tag_merge_entry));
  if (!state.tags_ready) {
    release_state(&state, output);
    return false;
  }
  pe_data_of(output)->link_job = job;
  bool ok = link_all(output, &state);
  release_state(&state, output);
  // The object writer writes no symbols of its own.
  output->symbol_count = 0;
  output->symbols = nullptr;
  return ok;
}

// ---------------------------------------------------------------------------
// Global symbols

namespace {

// The name field: inline up to 8 bytes, else a string-table offset.
bool set_name(coff_final_link_state *state, coff_native_symbol *sym, const char *name) {
  size_t length = std::strlen(name);
  // A name of exactly 8 bytes fills the field with no terminating null, and a shorter one is
  // padded with zeros. A name of 9 bytes goes to the string table.
  if (length <= 8) {
    std::memset(sym->name.inline_name, 0, 8);
    std::memcpy(sym->name.inline_name, name, length);
    return true;
  }
  int64_t index = _zob_strtab_builder_add(state->strings, name,
                                          !state->job->traditional_format, true);
  if (index < 0) return false;
  // Zero in the first four bytes marks the name as a table reference. The offset counts from the
  // start of the table, whose length field takes four bytes, so the string at builder index 0 gets
  // offset 4.
  sym->name.ref.zeroes = 0;
  sym->name.ref.offset = static_cast<uint32_t>(index + 4);
  return true;
}

// Fills a section symbol's auxiliary entry with the figures of the output section in place of the
// input's. It runs in the global walk, when the output section's counts have reached their final
// values.
void refresh_section_aux(coff_final_link_state *state, coff_link_symbol *entry,
                         coff_aux_record *aux) {
  zob_section *in = entry->root.u.def.section;
  zob_section *o = in != nullptr ? in->output_section : nullptr;
  if (o == nullptr) return;
  aux->length = static_cast<uint32_t>(o->size);
  bool report = !coff_is_pe_file(state->output) || state->job->relocatable;
  if (report && o->reloc_count > 0xffff)
    _zob_error_handler("%s: %s: reloc overflow: 0x%lx > 0xffff", state->output->filename,
                       o->name, static_cast<unsigned long>(o->reloc_count));
  if (report && o->line_count > 0xffff)
    _zob_error_handler("%s: warning: %s: line number overflow: 0x%lx > 0xffff",
                       state->output->filename, o->name,
                       static_cast<unsigned long>(o->line_count));
  // The fields are 16 bits wide and keep the low half of a larger count: 0x10005 is stored as 5.
  // The messages above cover this case except for a PE output that is not relocatable.
  aux->reloc_count = static_cast<uint16_t>(o->reloc_count);
  aux->lineno_count = static_cast<uint16_t>(o->line_count);
  aux->checksum = 0;
  aux->associated_section = 0;
  aux->selection = 0;
}

}  // namespace

// Writes one global with its auxiliary entries and stores its index in output_index. A true result
// also covers symbols left out on purpose, so that the walk goes on; an error sets state->failed
// as well as returning false.
bool _zob_coff_write_global_sym(coff_link_symbol *entry, coff_final_link_state *state) {
  zob_link_job *job = state->job;
  zob *output = state->output;
  if (entry->root.kind == ZOB_LSYM_WARNING) {
    entry = reinterpret_cast<coff_link_symbol *>(entry->root.u.alias.link);
    if (entry == nullptr || entry->root.kind == ZOB_LSYM_NEW) return true;
  }
  // An index of 0 or more means the symbol is already in the output, through an earlier walk or
  // while its input was linked, and must not be written twice.
  if (entry->output_index >= 0) return true;
  const char *name = entry->root.root.string;
  // The value -2 was set by a relocation that refers to this symbol. It overrides the strip
  // settings, since the relocation would otherwise have no index to use.
  if (entry->output_index != -2) {
    if (job->strip == ZOB_STRIP_ALL) return true;
    if (job->strip == ZOB_STRIP_SOME && !coff_keep_name(job, name)) return true;
  }
  coff_native_symbol sym{};
  switch (entry->root.kind) {
    case ZOB_LSYM_UNDEFINED:
    // Section number and value both stay 0, which marks an undefined symbol in COFF. A common
    // symbol below also keeps section 0 but has its size as a non-zero value.
    case ZOB_LSYM_UNDEFWEAK:
      break;
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK: {
      zob_section *in = entry->root.u.def.section;
      zob_section *o = in->output_section != nullptr ? in->output_section : in;
      sym.section_number = o == &zob_abs_section || in == &zob_abs_section
                               ? -1
                               : static_cast<int16_t>(o->target_index);
      // PE symbol values are relative to the section, others include its address. A value of 0x10
      // in an input placed at offset 0x200 gives 0x210, and with a vma of 0x1000 a non-PE output
      // gets 0x1210.
      sym.value = entry->root.u.def.value + in->output_offset;
      if (!coff_is_pe_file(output)) sym.value += o->vma;
      break;
    }
    case ZOB_LSYM_COMMON:
      sym.value = entry->root.u.common.size;
      break;
    case ZOB_LSYM_INDIRECT:
      return true;
    default:
      _zob_internal_abort("zob/cofflink", 2643, "_zob_coff_write_global_sym");
  }
  if (!set_name(state, &sym, name)) {
    state->failed = true;
    return false;
  }
  sym.storage_class = entry->storage_class != 0 ? entry->storage_class : COFF_CLASS_EXTERNAL;
  sym.type = entry->type;
  // Storage class 127 counts as weak in any output, COFF_CLASS_WEAK_EXTERNAL only in a PE output.
  bool weak = sym.storage_class == 127 ||
              (sym.storage_class == COFF_CLASS_WEAK_EXTERNAL && coff_is_pe_file(output));
  if (state->global_to_static) {
    if (sym.storage_class != COFF_CLASS_EXTERNAL && !weak) return true;
    sym.storage_class = COFF_CLASS_STATIC;
  }
  if (!job->relocatable && !job->shared && weak) sym.storage_class = COFF_CLASS_EXTERNAL;
  sym.aux_count = entry->aux_count;
  const coff_backend_table *backend = coff_backend(output);
  pe_private_data *pd = pe_data_of(output);
  uint8_t raw[18];
  backend->symbol_entry_out(output, &sym, raw);
  if (!write_symbol_at(output, pd->raw_count, raw, 18)) {
    state->failed = true;
    return false;
  }
  // The index is taken before the auxiliary entries raise raw_count, so relocations refer to the
  // symbol itself: a symbol at 7 with two auxiliary entries leaves the next free index at 10.
  entry->output_index = pd->raw_count;
  pd->raw_count++;
  for (int i = 0; i < entry->aux_count; ++i) {
    // Works on a copy, so the refreshed section figures do not change the entry kept in the link
    // table.
    coff_aux_record aux = entry->aux[i];
    if (i == 0 && coff_defined_kind(&entry->root) && sym.type == 0 &&
        (sym.storage_class == COFF_CLASS_STATIC || sym.storage_class == COFF_CLASS_HIDDEN))
      refresh_section_aux(state, entry, &aux);
    backend->aux_entry_out(output, &aux, sym.type, sym.storage_class, i, sym.aux_count, raw);
    if (zob_write(raw, 18, output) != 18) {
      state->failed = true;
      return false;
    }
    pd->raw_count++;
  }
  return true;
}

// Skips undefined and already written symbols. The flag is set around this one call and cleared
// again, so that the later general walk writes its symbols with their own storage class.
bool coff_write_task_global_sym(zob_link_symbol *root, void *data) {
  auto *state = static_cast<coff_final_link_state *>(data);
  if (root->kind == ZOB_LSYM_WARNING) root = root->u.alias.link;
  if (root == nullptr) return true;
  auto *entry = reinterpret_cast<coff_link_symbol *>(root);
  if (entry->output_index >= 0 || !coff_defined_kind(root)) return true;
  state->global_to_static = true;
  bool ok = _zob_coff_write_global_sym(entry, state);
  state->global_to_static = false;
  return ok;
}

// ---------------------------------------------------------------------------
// Reloc link orders

bool _zob_coff_reloc_link_order(zob *output, coff_final_link_state *state, zob_section *section,
                                zob_link_order_entry *order) {
  zob_link_job *job = state->job;
  zob_link_reloc_request *request = order->u.reloc.p;
  // This test precedes any output, so a refused order leaves section contents and store untouched.
  if (order->kind == ZOB_LO_SECTION_RELOC || request == nullptr) {
    // No symbol of the target section can be chosen for the entry.
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  const zob_howto *howto = zob_howto_for_code(output, request->reloc);
  if (howto == nullptr) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // A COFF relocation record has no addend field, so a non-zero addend is placed in the section
  // contents at the relocated spot. The buffer starts as zeros, and a howto wider than its 8 bytes
  // is refused.
  if (request->addend != 0) {
    uint64_t size = zob_get_reloc_size(howto);
    uint8_t buffer[8] = {};
    if (size > sizeof buffer) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    zob_reloc_result r = _zob_relocate_contents(howto, output, request->addend, buffer);
    if (r == ZOB_RR_OVERFLOW) {
      // Overflow is reported through the hook, which decides whether to go on: if it returns true,
      // the bytes in the buffer are still written.
      if (!_zob_link_call_hook(job, &zob_link_hooks::overflow_report,
                               static_cast<zob_link_symbol *>(nullptr), request->target.name,
                               howto->name, static_cast<int64_t>(request->addend),
                               static_cast<zob *>(nullptr), static_cast<zob_section *>(nullptr),
                               uint64_t{0}))
        return false;
    } else if (r != ZOB_RR_OK) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    if (!zob_section_set_contents(output, section, buffer,
                                  static_cast<int64_t>(order->offset), size))
      return false;
  }
  if (state->store == nullptr || section->target_index < 0) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  coff_reloc_store *slot = &state->store[section->target_index];
  // reloc_count is the next free slot. first_pass counted this order too, so the arrays have room
  // for it.
  coff_reloc_record *record = &slot->records[section->reloc_count];
  *record = coff_reloc_record{};
  record->address = section->vma + order->offset;
  slot->pending[section->reloc_count] = nullptr;
  auto *found = reinterpret_cast<coff_link_symbol *>(
      zob_link_symbol_find_wrapped(output, job, request->target.name, false, false, true));
  if (found != nullptr && found->output_index >= 0) {
    record->symbol_index = found->output_index;
  } else if (found != nullptr) {
    // The symbol has no index yet. Marking it -2 makes the global walk write it even when symbols
    // are stripped, and the pending pointer lets write_output_relocs fill in the index afterwards.
    found->output_index = -2;
    slot->pending[section->reloc_count] = found;
  } else if (!_zob_link_call_hook(job, &zob_link_hooks::orphan_reloc_report,
                                  request->target.name, static_cast<zob *>(nullptr),
                                  static_cast<zob_section *>(nullptr), uint64_t{0})) {
    return false;
  }
  record->type = static_cast<uint16_t>(howto->type);
  // Raised last, so a failure above does not leave a half-filled record counted.
  section->reloc_count++;
  return true;
}
