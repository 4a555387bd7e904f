// Linking one COFF input of a final link: its directives, its symbols
// filtered and renumbered into the output (globals left for the end, equal
// tags merged), aux entries and line numbers rewritten, sections relocated.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zob/coff/coff_link.h"
#include "zob/link/link_internal.h"

// ---------------------------------------------------------------------------
// Directives

namespace {

const char *skip_spaces(const char *p) {
  while (*p == ' ') ++p;
  return p;
}

// A word ends at a space or the end of the text.
const char *word_end(const char *p) {
  while (*p != '\0' && *p != ' ') ++p;
  return p;
}

// The prefix picks the base: 0x for hexadecimal, a leading 0 for octal, otherwise decimal. Returns
// the first character that is not part of the number, so "0x1000,64" gives 4096 and stops at the
// comma. Without any digit the value is 0.
const char *read_number(const char *p, uint64_t *value) {
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    // An 8 or 9 ends an octal number: "019" reads as 1 and stops at the 9.
    if (digit >= base) break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *value = v;
  return p;
}

// Stored as a 32-bit signed value, widened.
uint64_t as_signed32(uint64_t value) {
  // 0x100000 stays as it is, but 0x80000000 becomes 0xffffffff80000000; bits above the low 32 are
  // lost.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

const char *read_sizes(const char *p, uint64_t *reserve, uint64_t *commit) {
  uint64_t v;
  p = read_number(skip_spaces(p), &v);
  *reserve = as_signed32(v);
  // The commit size is optional: without a comma right after the reserve, *commit keeps the value
  // it had.
  if (*p == ',') {
    p = read_number(p + 1, &v);
    *commit = as_signed32(v);
  }
  return p;
}

// Takes a section name and then a word of letters. R and S are accepted without effect, and any
// other letter besides W and X ends the scan, keeping what was seen so far.
const char *apply_attr(zob *input, const char *p) {
  p = skip_spaces(p);
  const char *name_end = word_end(p);
  std::string name(p, name_end);
  p = skip_spaces(name_end);
  const char *letters_end = word_end(p);
  bool writable = false, executable = false;
  for (const char *c = p; c < letters_end; ++c) {
    if (*c == 'W')
      writable = true;
    else if (*c == 'X')
      executable = true;
    else if (*c != 'R' && *c != 'S')
      break;
  }
  zob_section *section = zob_section_by_name(input, name.c_str());
  // A name the input does not have is ignored. Flags are only ever added here, so W merely
  // prevents SEC_READONLY from being set and does not clear it.
  if (section != nullptr) {
    if (executable) section->flags |= SEC_CODE;
    if (!writable) section->flags |= SEC_READONLY;
  }
  return letters_end;
}

}  // namespace

// Sizes go straight into the output's optional header, which all inputs share, so the last -heap
// or -stack read wins. Section attributes change the input's own section instead.
void coff_apply_directives(zob *input, zob *output, const uint8_t *bytes, uint64_t size) {
  // The section need not end in a NUL: scan a copy that does.
  std::string text(reinterpret_cast<const char *>(bytes), size);
  // An embedded NUL would end the scan below early and lose the directives after it.
  for (char &c : text)
    if (c == '\0') c = ' ';
  pe_optional_header *pe = &pe_data_of(output)->optional;
  const char *p = text.c_str();
  while (*p != '\0') {
    if (*p != '-') {
      ++p;
      continue;
    }
    // Each handler returns where it stopped and the loop goes on from there. -aligncomm: is
    // recognised but sets nothing, and its argument is passed over like other unknown text.
    if (std::strncmp(p, "-attr", 5) == 0)
      p = apply_attr(input, p + 5);
    else if (std::strncmp(p, "-heap", 5) == 0)
      p = read_sizes(p + 5, &pe->SizeOfHeapReserve, &pe->SizeOfHeapCommit);
    else if (std::strncmp(p, "-stack", 6) == 0)
      p = read_sizes(p + 6, &pe->SizeOfStackReserve, &pe->SizeOfStackCommit);
    else if (std::strncmp(p, "-aligncomm:", 11) == 0)
      p += 11;
    else
      ++p;
  }
}

namespace {

bool obey_directives(zob *input, zob *output) {
  zob_section *section = zob_section_by_name(input, ".drectve");
  if (section == nullptr || section->size == 0 || (section->flags & SEC_CONTENTS) == 0)
    return true;
  uint8_t *bytes = nullptr;
  if (!zob_get_full_section_contents(input, section, &bytes)) {
    // The read may have allocated the buffer before it failed; freeing null does no harm.
    std::free(bytes);
    return false;
  }
  coff_apply_directives(input, output, bytes, section->size);
  std::free(bytes);
  return true;
}

// ---------------------------------------------------------------------------
// Symbols

struct input_link {
  coff_final_link_state *state;
  zob *input;
  zob *output;
  zob_link_job *job;
  const coff_backend_table *backend;
  pe_private_data *pd;
  // Number of raw entries in the input's table, aux entries included. The vectors below have this
  // size.
  int64_t count;
  // Output index of the first entry this input writes. Entries below it are already in the output
  // file, while those from it up are still in state->output_entries until write_symbols.
  int64_t base;
  // Output index the next kept symbol will take; next_index - base is the number of entries in the
  // buffer.
  int64_t next_index;
  // By input index: a relocation kept in the output refers to this symbol, so strip and discard
  // settings must not drop it if it is local.
  std::vector<bool> needed;
  // By input index of the main entry, true if this input put it in the buffer. The output index
  // alone cannot tell, since a merged tag has one without being written here.
  std::vector<bool> written;
};

const uint8_t *raw_entry(const input_link &l, int64_t index) {
  return l.pd->raw_symbols + index * 18;
}

// The index must not be below base, as the buffer holds only this input's entries.
uint8_t *buffer_entry(const input_link &l, int64_t output_index) {
  return l.state->output_entries + (output_index - l.base) * 18;
}

bool relocs_of(input_link &l, zob_section *section, coff_reloc_record *into,
               coff_reloc_record **out) {
  *out = coff_load_section_relocs(l.input, section, false, l.state->external_relocs, true, into);
  // A null result is a failure only if the section has relocations to load.
  return *out != nullptr || section->reloc_count == 0;
}

bool in_output(const zob *output, const zob_section *s) {
  for (const zob_section *o = output->sections; o != nullptr; o = o->next)
    if (o == s) return true;
  return false;
}

// In a relocatable link the records are loaded directly into the output section's array, after
// those of the sections already linked. The place moves on only when renumber_relocs raises
// reloc_count; until then each call returns the same slot. A final link uses one scratch array for
// all sections.
coff_reloc_record *section_store(input_link &l, zob_section *section) {
  if (!l.job->relocatable) return l.state->internal_relocs;
  zob_section *o = section->output_section;
  return l.state->store[o->target_index].records + o->reloc_count;
}

// Only a relocatable link that strips or discards something has to look at the relocations;
// otherwise the flags stay false. Must run before symbol_pass, whose filter reads them.
bool mark_needed(input_link &l) {
  l.needed.assign(static_cast<size_t>(l.count), false);
  if (!l.job->relocatable || (l.job->strip == ZOB_STRIP_NONE && l.job->discard == ZOB_DISCARD_NONE))
    return true;
  for (zob_section *s = l.input->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_RELOC) == 0 || s->reloc_count == 0 ||
        (s->state_bits & ZOB_SEC_LINKER_MARK) == 0 || s->output_section == nullptr ||
        s->output_section == &zob_abs_section)
      continue;
    coff_reloc_record *records;
    if (!relocs_of(l, s, section_store(l, s), &records)) return false;
    // Indexes outside the table are passed over here; renumber_relocs reports them.
    for (uint32_t i = 0; i < s->reloc_count; ++i)
      if (records[i].symbol_index >= 0 && records[i].symbol_index < l.count)
        l.needed[static_cast<size_t>(records[i].symbol_index)] = true;
  }
  return true;
}

bool is_global_kind(coff_sym_kind kind) {
  return kind == COFF_KIND_GLOBAL || kind == COFF_KIND_COMMON || kind == COFF_KIND_PE_SECTION ||
         kind == COFF_KIND_UNDEFINED;
}

// Whether the entry at i stays out of the output.
bool skipped(input_link &l, int64_t i, coff_native_symbol *sym, coff_sym_kind kind,
             zob_section *section, bool *failed) {
  zob_link_job *job = l.job;
  bool needed = l.needed[static_cast<size_t>(i)];
  if (job->strip == ZOB_STRIP_ALL && !needed) return true;
  bool global = is_global_kind(kind);
  if (global) {
    // Of the globals only defined functions are written with their file. The others are left out
    // even when a relocation needs them, because renumber_relocs can leave such a relocation
    // pending on the global's link entry.
    if (kind == COFF_KIND_UNDEFINED || !coff_is_function_type(sym->type)) return true;
    // A function whose definition another file gave (a discarded link-once
    // copy) is written by that file, not again here.
    coff_link_symbol **entries = coff_link_entries(l.input);
    coff_link_symbol *entry = entries != nullptr ? entries[i] : nullptr;
    if (entry != nullptr && coff_defined_kind(&entry->root) && entry->root.u.def.section != section)
      return true;
  } else if (job->discard == ZOB_DISCARD_ALL && !needed) {
    return true;
  }
  // A static symbol of type 0 with aux entries describes a section, and is pointless when that
  // section has no place in the output.
  if (!needed && sym->storage_class == COFF_CLASS_STATIC && sym->type == 0 &&
      sym->aux_count != 0 && section != nullptr && section != &zob_abs_section &&
      (section->output_section == nullptr || section->output_section == &zob_abs_section ||
       !in_output(l.output, section->output_section)))
    return true;
  if (job->strip == ZOB_STRIP_DEBUGGER && !needed) {
    if (sym->section_number == -2) return true;
    // With section number -1 only the listed classes are dropped; other symbols go on to the tests
    // below.
    if (sym->section_number == -1) switch (sym->storage_class) {
        case 1: case 4: case 8: case 9: case 11: case 16: case 17: case 18: case 102:
          return true;
        default:
          break;
      }
  }
  // The name is looked up only in the modes that compare it, since the lookup can fail.
  if (!needed && (job->strip == ZOB_STRIP_SOME || job->discard == ZOB_DISCARD_L)) {
    char buffer[9];
    const char *name = coff_native_name(l.input, sym, buffer);
    if (name == nullptr) {
      *failed = true;
      // The caller must look at *failed before it trusts the result.
      return true;
    }
    // The keep list applies to functions kept as globals as well, the local label test only to
    // locals.
    if (job->strip == ZOB_STRIP_SOME && !coff_keep_name(job, name)) return true;
    if (!global && job->discard == ZOB_DISCARD_L &&
        l.input->target->is_local_label_name(l.input, name))
      return true;
  }
  return false;
}

// The file symbol to patch may come from an earlier input. With base 100, index 103 is still the
// fourth entry of the buffer, while index 40 has to be rewritten in the output file.
bool write_file_symbol(input_link &l, coff_native_symbol *copy, int64_t index) {
  uint8_t raw[18];
  l.backend->symbol_entry_out(l.output, copy, raw);
  if (index >= l.base) {
    std::memcpy(buffer_entry(l, index), raw, 18);
    return true;
  }
  int64_t at = pe_data_of(l.output)->symbol_table_position + index * 18;
  return zob_seek(l.output, at, SEEK_SET) == 0 && zob_write(raw, 18, l.output) == 18;
}

// Changes sym in place to its output form. Call it only for a symbol that will be written at
// next_index, because it also adds the name to the string table and puts file symbols on the
// chain.
bool adjust_symbol(input_link &l, coff_native_symbol *sym, zob_section *section) {
  coff_final_link_state *state = l.state;
  // Zero in the first half marks a name kept in the string table. The output table has its own
  // offsets, again counted with the 4-byte size word.
  if (sym->name.ref.zeroes == 0 && sym->name.ref.offset != 0) {
    const char *name = coff_string_at(l.input, sym->name.ref.offset);
    if (name == nullptr) return false;
    int64_t index = _zob_strtab_builder_add(state->strings, name, !l.job->traditional_format,
                                            true);
    if (index < 0) return false;
    sym->name.ref.offset = static_cast<uint32_t>(index + 4);
  }
  uint8_t cls = sym->storage_class;
  // Symbols of these classes keep both section number and value, as if they had no place in a
  // section.
  bool keeps_value = cls == 1 || cls == 4 || (cls >= 8 && cls <= 18) || cls == 102;
  // All 8 bytes are compared, padding included, so a longer name that starts with .bf does not
  // match.
  bool is_bf = std::memcmp(sym->name.inline_name, ".bf\0\0\0\0\0", 8) == 0;
  if (keeps_value) {
  } else if (cls == COFF_CLASS_FCN && !is_bf && sym->section_number > 0) {
    // The section number follows the output section, but the value is left alone.
    if (section != nullptr && section->output_section != nullptr)
      sym->section_number = static_cast<int16_t>(section->output_section->target_index);
  } else if (cls == COFF_CLASS_FILE) {
    // The previous file symbol's value must be the index of this one. Often write_symbols has
    // already stored exactly that index, and then the rewrite is saved.
    if (state->last_file_index >= 0 &&
        state->last_file.value != static_cast<uint64_t>(l.next_index)) {
      state->last_file.value = static_cast<uint64_t>(l.next_index);
      if (!write_file_symbol(l, &state->last_file, state->last_file_index)) return false;
    }
    state->last_file_index = l.next_index;
    state->last_file = *sym;
  } else if (sym->section_number > 0 && section != nullptr && section->output_section != nullptr) {
    zob_section *o = section->output_section;
    sym->section_number = static_cast<int16_t>(o == &zob_abs_section ? -1 : o->target_index);
    // PE values are relative to the section, others include its address. A non-PE value 0x1010 in
    // a section at 0x1000, placed at offset 0x200 of an output section at 0x5000, becomes 0x210
    // for PE output and 0x5210 otherwise.
    sym->value += section->output_offset;
    if (!coff_is_pe_file(l.input)) sym->value -= section->vma;
    if (!coff_is_pe_file(l.output)) sym->value += o->vma;
  }
  // A task link makes external symbols local to the output. This comes last and tests the class
  // the symbol came with.
  if (l.job->task_link &&
      (cls == COFF_CLASS_EXTERNAL || cls == 127 || cls == COFF_CLASS_WEAK_EXTERNAL))
    sym->storage_class = COFF_CLASS_STATIC;
  return true;
}

// ---------------------------------------------------------------------------
// Tag merging

bool tag_class(uint8_t cls) {
  return cls == COFF_CLASS_STRUCT_TAG || cls == COFF_CLASS_UNION_TAG || cls == COFF_CLASS_ENUM_TAG;
}

// Names that start with ~, . or $ after the leading character share one key, so such tags are
// matched by class and elements alone. Other names are returned whole, leading character included.
const char *tag_key(zob *input, const char *name) {
  char lead = input->target->symbol_leading_char;
  const char *p = name;
  if (lead != '\0' && *p == lead) ++p;
  if (*p == '~' || *p == '.' || *p == '$') return "";
  return name;
}

// The type the tag at i describes, or null without elements.
coff_tag_type *build_tag_type(input_link &l, int64_t i, const coff_native_symbol *tag,
                              int64_t *end) {
  coff_aux_record aux{};
  l.backend->aux_entry_in(l.input, raw_entry(l, i + 1), tag->type, tag->storage_class, 0, 1, &aux);
  *end = aux.end_index;
  // An end index outside the table gives a type without elements.
  if (*end <= i + 2 || *end > l.count) return nullptr;
  // The type goes into the tag table shared by all inputs but is allocated on this one, so the
  // input's memory must last as long as the table is used. Zeroed memory gives the null links that
  // end the lists.
  auto *type = static_cast<coff_tag_type *>(zob_alloc_zeroed(l.input, sizeof(coff_tag_type)));
  if (type == nullptr) return nullptr;
  type->storage_class = tag->storage_class;
  coff_tag_element **tail = &type->elements;
  for (int64_t j = i + 2; j < *end;) {
    coff_native_symbol member{};
    l.backend->symbol_entry_in(l.input, raw_entry(l, j), &member);
    char buffer[9];
    const char *name = coff_native_name(l.input, &member, buffer);
    auto *element =
        static_cast<coff_tag_element *>(zob_alloc_zeroed(l.input, sizeof(coff_tag_element)));
    if (name == nullptr || element == nullptr) return nullptr;
    // The name may lie in the local buffer, which is gone after this turn of the loop, so the
    // element gets its own copy.
    size_t length = std::strlen(name);
    auto *copy = static_cast<char *>(zob_alloc(l.input, length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name, length + 1);
    element->name = copy;
    element->type = member.type;
    if (member.aux_count != 0 && member.type != 0 && member.storage_class != 102 &&
        j + 1 < l.count) {
      coff_aux_record maux{};
      l.backend->aux_entry_in(l.input, raw_entry(l, j + 1), member.type, member.storage_class, 0,
                              member.aux_count, &maux);
      int64_t t = maux.tag_index;
      // Only references to earlier entries are mapped. Output indexes make types from different
      // files comparable, because equal tags merged before have the same one. A reference to the
      // tag being built has no index yet and becomes 0.
      if (t > 0 && t < j && t < l.count) {
        int64_t mapped = l.state->output_indexes[t];
        element->tag_index = mapped > 0 ? static_cast<uint64_t>(mapped) : 0;
      }
    }
    *tail = element;
    // Appending at the tail keeps file order, which same_type depends on.
    tail = &element->next;
    j += 1 + member.aux_count;
  }
  return type;
}

// Compares element by element in order, and both lists must end together. The tag's own name is
// not compared here, since the table lookup already grouped by it.
bool same_type(const coff_tag_type *a, const coff_tag_type *b) {
  if (a->storage_class != b->storage_class) return false;
  const coff_tag_element *x = a->elements, *y = b->elements;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
    if (std::strcmp(x->name, y->name) != 0 || x->type != y->type || x->tag_index != y->tag_index)
      return false;
  return x == nullptr && y == nullptr;
}

// True when the tag at i was written by an earlier file: its entries are
// skipped up to *end and it takes that output index.
bool merge_tag(input_link &l, int64_t i, coff_native_symbol *sym, int64_t *end, bool *failed) {
  char buffer[9];
  const char *name = coff_native_name(l.input, sym, buffer);
  if (name == nullptr) {
    *failed = true;
    return false;
  }
  auto *entry = reinterpret_cast<coff_tag_merge_entry *>(
      zob_hash_find(&l.state->tags, tag_key(l.input, name), true, true));
  if (entry == nullptr) {
    *failed = true;
    return false;
  }
  coff_tag_type *type = build_tag_type(l, i, sym, end);
  // A tag without a usable type is no failure; it is written like any other symbol.
  if (type == nullptr) return false;
  coff_tag_type *match = entry->types;
  while (match != nullptr && !same_type(match, type)) match = match->next;
  // Only a type from an earlier input may stand in for this tag. With base 200, a match at 150 is
  // reused, but one at 205 belongs to this input, so the tag is recorded again and written.
  if (match == nullptr || match->output_index >= l.base) {
    // The caller writes the tag at this index right after, so the recorded index holds only as
    // long as nothing else takes it in between.
    type->output_index = l.next_index;
    type->next = entry->types;
    entry->types = type;
    return false;
  }
  // Later references to this tag now map to the entry the earlier input wrote.
  l.state->output_indexes[i] = match->output_index;
  return true;
}

// Decides for each symbol whether it is kept and gives kept ones consecutive output indexes. Main
// entries go into the buffer here; their aux slots are only reserved, because aux entries can
// point forward to symbols not numbered yet.
bool symbol_pass(input_link &l) {
  coff_final_link_state *state = l.state;
  bool merge = !l.job->traditional_format;
  for (int64_t i = 0; i < l.count;) {
    coff_native_symbol sym{};
    l.backend->symbol_entry_in(l.input, raw_entry(l, i), &sym);
    int64_t span = 1 + sym.aux_count;
    // An aux count that runs past the table is cut to the entries that exist.
    if (i + span > l.count) span = l.count - i;
    coff_sym_kind kind = l.backend->classify_symbol_kind(l.input, &sym);
    zob_section *section = nullptr;
    switch (kind) {
      case COFF_KIND_GLOBAL:
      case COFF_KIND_PE_SECTION:
      case COFF_KIND_LOCAL:
        section = coff_section_for_number(l.input, sym.section_number);
        break;
      case COFF_KIND_COMMON:
        section = &zob_com_section;
        break;
      case COFF_KIND_UNDEFINED:
        section = &zob_und_section;
        break;
      default:
        _zob_internal_abort("zob/cofflink", 1553, "_zob_coff_link_input_zob");
    }
    // The arrays are indexed like the raw table, so aux slots get blank symbols and -1.
    for (int64_t j = 0; j < span; ++j) {
      state->internal_symbols[i + j] = j == 0 ? sym : coff_native_symbol{};
      state->symbol_sections[i + j] = j == 0 ? section : nullptr;
      state->output_indexes[i + j] = -1;
    }
    bool failed = false;
    bool skip = skipped(l, i, &sym, kind, section, &failed);
    if (failed) return false;
    // The single aux entry must really be present, since build_tag_type reads its end index from
    // it.
    if (!skip && merge && tag_class(sym.storage_class) && sym.aux_count == 1 && span == 2) {
      int64_t end = 0;
      if (merge_tag(l, i, &sym, &end, &failed)) {
        // The members are left out with the tag. A merge succeeds only with an end beyond the
        // tag's aux entry, so the loop moves forward.
        for (int64_t j = i + span; j < end; ++j) state->output_indexes[j] = -1;
        i = end;
        continue;
      }
      if (failed) return false;
    }
    if (!skip) {
      if (!adjust_symbol(l, &sym, section)) return false;
      // The count must agree with the slots reserved below, also when the span was cut.
      sym.aux_count = static_cast<uint8_t>(span - 1);
      state->output_indexes[i] = l.next_index;
      l.written[static_cast<size_t>(i)] = true;
      l.backend->symbol_entry_out(l.output, &sym, buffer_entry(l, l.next_index));
      if (is_global_kind(kind)) {
        coff_link_symbol **entries = coff_link_entries(l.input);
        // A kept global needs a link entry to carry its output index, through which relocations
        // from any input find it.
        if (entries == nullptr || entries[i] == nullptr) {
          zob_set_error(zob_err_bad_value);
          return false;
        }
        entries[i]->output_index = l.next_index;
      }
      l.next_index += span;
    }
    i += span;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Aux entries

int64_t first_written_from(const input_link &l, int64_t index) {
  // An end index names the entry after a block, which may have been dropped. The next written
  // entry then takes its place: if 12 and 13 were dropped and 14 became 40, index 12 gives 40.
  // With nothing written after it, the result is where the next input starts.
  for (int64_t j = index; j < l.count; ++j)
    if (l.written[static_cast<size_t>(j)]) return l.state->output_indexes[j];
  return l.next_index;
}

bool fix_aux(input_link &l, const coff_native_symbol &sym, int n, coff_aux_record *aux) {
  if (sym.storage_class == COFF_CLASS_FILE) {
    // Only the first aux entry can refer to a long file name in the string table; a name stored
    // inline needs no change.
    if (n == 0 && aux->file.ref.zeroes == 0 && aux->file.ref.offset != 0) {
      // Offsets 1 to 3 would point into the table's size word.
      if (aux->file.ref.offset < 4) _zob_assert_fail("zob/cofflink", 2084);
      const char *name = coff_string_at(l.input, aux->file.ref.offset);
      if (name == nullptr) return false;
      int64_t index = _zob_strtab_builder_add(l.state->strings, name, false, true);
      if (index < 0) return false;
      aux->file.ref.offset = static_cast<uint32_t>(index + 4);
    }
    return true;
  }
  // The aux entries of section symbols and weak externals are passed on unchanged.
  if ((sym.storage_class == COFF_CLASS_STATIC && sym.type == 0) ||
      sym.storage_class == COFF_CLASS_WEAK_EXTERNAL)
    return true;
  bool indexed = coff_is_function_type(sym.type) || sym.storage_class == 10 ||
                 sym.storage_class == 12 || sym.storage_class == 15 ||
                 sym.storage_class == COFF_CLASS_BLOCK || sym.storage_class == COFF_CLASS_FCN;
  // Zero means no end index and is left as it is.
  if (indexed && aux->end_index > 0 && aux->end_index < l.count)
    aux->end_index = static_cast<uint32_t>(first_written_from(l, aux->end_index));
  if (aux->tag_index > 0 && aux->tag_index < l.count) {
    // A merged tag leads to the entry of the earlier input, and a dropped one to 0, meaning no
    // tag.
    int64_t mapped = l.state->output_indexes[aux->tag_index];
    aux->tag_index = mapped > 0 ? static_cast<uint32_t>(mapped) : 0;
  }
  return true;
}

// The type and class of sym select the layout of the aux entry. As with file symbols, the target
// is either in the buffer or already in the output file.
bool rewrite_aux_at(input_link &l, int64_t index, const coff_native_symbol &sym, int n,
                    const coff_aux_record *aux) {
  uint8_t raw[18];
  l.backend->aux_entry_out(l.output, aux, sym.type, sym.storage_class, n, sym.aux_count, raw);
  if (index >= l.base) {
    std::memcpy(buffer_entry(l, index), raw, 18);
    return true;
  }
  int64_t at = pe_data_of(l.output)->symbol_table_position + index * 18;
  return zob_seek(l.output, at, SEEK_SET) == 0 && zob_write(raw, 18, l.output) == 18;
}

// Function begins chain across files.
bool chain_bf(input_link &l, int64_t index, coff_aux_record *aux) {
  coff_final_link_state *state = l.state;
  // Only the aux record of the last function begin is kept, so the symbol that decides its
  // encoding is built again here.
  coff_native_symbol bf{};
  std::memcpy(bf.name.inline_name, ".bf", 3);
  bf.storage_class = COFF_CLASS_FCN;
  bf.aux_count = 1;
  if (state->last_bf_index >= 0) {
    // The open begin now points to this one: with begins at 30 and 52, the aux entry at 31 gets
    // end index 52.
    state->last_bf.end_index = static_cast<uint32_t>(index);
    if (!rewrite_aux_at(l, state->last_bf_index + 1, bf, 0, &state->last_bf)) return false;
  }
  // An end index already set links to a later begin in the same file, so nothing is left to patch.
  // Zero leaves this one open for the next begin, possibly in another input.
  if (aux->end_index != 0) {
    state->last_bf_index = -1;
  } else {
    state->last_bf = *aux;
    state->last_bf_index = index;
  }
  return true;
}

// Runs after symbol_pass, when all output indexes of this input are known, and fills the aux slots
// reserved there.
bool aux_pass(input_link &l) {
  coff_link_symbol **entries = coff_link_entries(l.input);
  for (int64_t i = 0; i < l.count;) {
    const coff_native_symbol &sym = l.state->internal_symbols[i];
    int64_t span = 1 + sym.aux_count;
    if (i + span > l.count) span = l.count - i;
    bool written = l.written[static_cast<size_t>(i)];
    coff_link_symbol *entry = entries != nullptr ? entries[i] : nullptr;
    // A global left for the end takes its aux entries from one input only. If it is this one, the
    // rewritten records are stored in the link entry, since the input's indexes mean nothing
    // later.
    bool later = !written && entry != nullptr && entry->aux_file == l.input;
    if (written || later) {
      if (later && entry->aux_count != span - 1) _zob_assert_fail("zob/cofflink", 2049);
      for (int n = 0; n < span - 1; ++n) {
        coff_aux_record aux{};
        l.backend->aux_entry_in(l.input, raw_entry(l, i + 1 + n), sym.type, sym.storage_class,
                                n, sym.aux_count, &aux);
        if (!fix_aux(l, sym, n, &aux)) return false;
        if (later) {
          if (n < entry->aux_count) entry->aux[n] = aux;
          continue;
        }
        int64_t at = l.state->output_indexes[i] + 1 + n;
        // Must come after fix_aux, so that the end index tested and stored is already an output
        // index.
        if (n == 0 && sym.storage_class == COFF_CLASS_FCN &&
            std::memcmp(sym.name.inline_name, ".bf\0\0\0\0\0", 8) == 0 &&
            !chain_bf(l, l.state->output_indexes[i], &aux))
          return false;
        l.backend->aux_entry_out(l.output, &aux, sym.type, sym.storage_class, n, sym.aux_count,
                                 buffer_entry(l, at));
      }
    }
    i += span;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Line numbers

bool read_bytes(zob *z, int64_t position, uint8_t *into, uint64_t count) {
  // Checking the range first rejects a bad position or count before anything is read into the
  // buffer.
  if (position < 0 || !coff_fits_in_file(z, static_cast<uint64_t>(position), count, 1)) {
    zob_set_error(zob_err_truncated);
    return false;
  }
  return zob_seek(z, position, SEEK_SET) == 0 &&
         zob_read(into, static_cast<int64_t>(count), z) == static_cast<int64_t>(count);
}

bool lines_of_section(input_link &l, zob_section *s) {
  zob_section *o = s->output_section;
  uint8_t *buffer = l.state->line_buffer;
  if (!read_bytes(l.input, s->lineno_file_position, buffer, uint64_t{s->line_count} * 6))
    return false;
  // Turns an input address into an output one: for a section at 0x1000 placed at offset 0x200 of
  // an output section at 0x5000, 0x4200 is added.
  uint64_t offset = o->vma + s->output_offset - s->vma;
  uint64_t kept = 0;
  bool dropping = false;
  for (uint32_t k = 0; k < s->line_count; ++k) {
    coff_lineno_record entry{};
    l.backend->lineno_entry_in(l.input, buffer + k * 6, &entry);
    if (entry.line != 0) {
      if (dropping) continue;
      entry.symbol_index_or_address = static_cast<uint32_t>(entry.symbol_index_or_address + offset);
    } else {
      int64_t index = entry.symbol_index_or_address;
      dropping = index >= l.count || !l.written[static_cast<size_t>(index)];
      if (dropping) continue;
      int64_t out = l.state->output_indexes[index];
      entry.symbol_index_or_address = static_cast<uint32_t>(out);
      const coff_native_symbol &sym = l.state->internal_symbols[index];
      if ((coff_is_function_type(sym.type) || sym.storage_class == COFF_CLASS_BLOCK) &&
          sym.aux_count != 0) {
        coff_aux_record aux{};
        // The symbol was written by this input, so its aux entry is still in the buffer. That is
        // why line numbers are handled before write_symbols.
        uint8_t *slot = buffer_entry(l, out + 1);
        l.backend->aux_entry_in(l.output, slot, sym.type, sym.storage_class, 0, sym.aux_count,
                                &aux);
        // File position of the record being kept. With the output lines at 0x400, 10 already there
        // and 2 kept from this section, it is 0x400 + 72 = 0x448.
        aux.lineno_pointer = static_cast<uint32_t>(o->lineno_file_position +
                                                   int64_t{o->line_count} * 6 + kept * 6);
        l.backend->aux_entry_out(l.output, &aux, sym.type, sym.storage_class, 0, sym.aux_count,
                                 slot);
      }
    }
    // Kept entries are packed to the front of the same buffer; kept never exceeds k, so no unread
    // entry is overwritten.
    l.backend->lineno_entry_out(l.output, &entry, buffer + kept * 6);
    ++kept;
  }
  int64_t at = o->lineno_file_position + int64_t{o->line_count} * 6;
  if (kept != 0 && (zob_seek(l.output, at, SEEK_SET) != 0 ||
                    zob_write(buffer, static_cast<int64_t>(kept * 6), l.output) !=
                        static_cast<int64_t>(kept * 6)))
    return false;
  // The count also says where the next section's lines go, so it rises only after the write.
  o->line_count += static_cast<uint32_t>(kept);
  return true;
}

bool line_pass(input_link &l) {
  if (l.job->strip == ZOB_STRIP_DEBUGGER || l.job->strip == ZOB_STRIP_ALL) return true;
  for (zob_section *s = l.input->sections; s != nullptr; s = s->next) {
    if (s->line_count == 0 || (s->state_bits & ZOB_SEC_LINKER_MARK) == 0) continue;
    zob_section *o = s->output_section;
    if (o == nullptr || o == &zob_abs_section || (o->flags & SEC_CONTENTS) == 0) continue;
    // line_buffer is filled only up to max_lines entries; a section with more is passed over
    // without its line numbers.
    if (s->line_count > l.state->max_lines) continue;
    if (!lines_of_section(l, s)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sections

void report_discarded(input_link &l, zob_section *s, const coff_reloc_record *records) {
  coff_link_symbol **entries = coff_link_entries(l.input);
  // This pass only reports, so without a hook to print there is nothing to do.
  if (entries == nullptr || l.job->hooks == nullptr || l.job->hooks->print_error == nullptr) return;
  for (uint32_t i = 0; i < s->reloc_count; ++i) {
    int64_t index = records[i].symbol_index;
    if (index < 0 || index >= l.count || entries[index] == nullptr) continue;
    zob_link_symbol *h = &entries[index]->root;
    // The limit stops a chain of aliases that loops back on itself.
    for (int guard = 0; guard < 64 && (h->kind == ZOB_LSYM_INDIRECT || h->kind == ZOB_LSYM_WARNING);
         ++guard)
      h = h->u.alias.link;
    if (!coff_defined_kind(h) || (h->u.def.section->flags & SEC_EXCLUDE) == 0) continue;
    l.job->hooks->print_error(
        l.job, "%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of %B\n",
        h->root.string, s, l.input, h->u.def.section, h->u.def.section->owner);
  }
}

// Changes the records in place, in the output section's array where section_store put them. Must
// run after relocate_input_section, which still needs the input's symbol indexes.
bool renumber_relocs(input_link &l, zob_section *s, coff_reloc_record *records) {
  zob_section *o = s->output_section;
  coff_reloc_store *slot = &l.state->store[o->target_index];
  // Runs parallel to the records: a non-null entry names the global whose index the relocation
  // still lacks.
  coff_link_symbol **pending = slot->pending + o->reloc_count;
  coff_link_symbol **entries = coff_link_entries(l.input);
  for (uint32_t i = 0; i < s->reloc_count; ++i) {
    coff_reloc_record *r = &records[i];
    r->address += o->vma + s->output_offset - s->vma;
    pending[i] = nullptr;
    if (r->symbol_index == -1) continue;
    // A backend may settle the index itself, and then the common mapping below is left out.
    if (l.backend->adjust_symbol_index != nullptr) {
      bool adjusted = false;
      if (!l.backend->adjust_symbol_index(l.output, l.job, l.input, s, r, &adjusted)) return false;
      if (adjusted) continue;
    }
    if (r->symbol_index < 0 || r->symbol_index >= l.count) {
      _zob_error_handler("%B: illegal symbol index %ld in relocs", l.input,
                         static_cast<long>(r->symbol_index));
      zob_set_error(zob_err_bad_value);
      return false;
    }
    coff_link_symbol *entry = entries != nullptr ? entries[r->symbol_index] : nullptr;
    if (entry != nullptr) {
      if (entry->output_index >= 0) {
        r->symbol_index = entry->output_index;
      } else {
        // The global has no output index yet. The relocation gets 0 for now, -2 marks the global
        // as wanted by a relocation, and the pending entry remembers which record to complete.
        r->symbol_index = 0;
        entry->output_index = -2;
        pending[i] = entry;
      }
      continue;
    }
    int64_t out = l.state->output_indexes[r->symbol_index];
    // The local symbol was dropped although a relocation uses it. The hook may stop the link;
    // otherwise the relocation refers to symbol 0.
    if (out < 0) {
      char buffer[9];
      const char *name = coff_native_name(l.input, &l.state->internal_symbols[r->symbol_index],
                                          buffer);
      if (!_zob_link_call_hook(l.job, &zob_link_hooks::orphan_reloc_report, name, l.input, s,
                               r->address))
        return false;
      out = 0;
    }
    r->symbol_index = out;
  }
  // Moves the place for the next section's records and pending entries past these.
  o->reloc_count += s->reloc_count;
  return true;
}

bool link_section(input_link &l, zob_section *s) {
  if ((s->flags & SEC_CONTENTS) == 0) {
    if ((s->flags & SEC_RELOC) != 0 && s->reloc_count != 0) {
      _zob_error_handler("%B: relocs in section `%A', but it has no contents", l.input, s);
      zob_set_error(zob_err_no_contents);
      return false;
    }
    return true;
  }
  if (s->size == 0 && s->reloc_count == 0) return true;
  zob_section *o = s->output_section;
  // A section without a place in the output counts as done, not as a failure.
  if (o == nullptr || o == &zob_abs_section) return true;
  coff_section_data *data = coff_section_data_of(s);
  uint8_t *contents = data != nullptr ? data->contents : nullptr;
  // Contents already held in memory take precedence over those in the file.
  if (contents == nullptr) {
    // The buffer is shared by all sections, so the larger of the two sizes must fit before
    // reading.
    uint64_t size = s->raw_size > s->size ? s->raw_size : s->size;
    if (size > l.state->contents_size) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    contents = l.state->contents;
    if (!zob_get_full_section_contents(l.input, s, &contents)) return false;
  }
  if ((s->flags & SEC_RELOC) != 0 && s->reloc_count != 0) {
    coff_reloc_record *records;
    if (!relocs_of(l, s, section_store(l, s), &records) || records == nullptr) return false;
    // The message comes before relocation, so it appears even if relocating then fails.
    report_discarded(l, s, records);
    if (!l.backend->relocate_input_section(l.output, l.job, l.input, s, contents, records,
                                           l.state->internal_symbols, l.state->symbol_sections))
      return false;
    if (l.job->relocatable && !renumber_relocs(l, s, records)) return false;
  }
  return coff_link_write_section(l.output, l.job, s, contents);
}

bool section_pass(input_link &l) {
  for (zob_section *s = l.input->sections; s != nullptr; s = s->next) {
    // Sections made by the linker are not copied from the input here.
    if ((s->state_bits & ZOB_SEC_LINKER_MARK) == 0 || (s->flags & SEC_MADE_BY_LINKER) != 0)
      continue;
    if (!link_section(l, s)) return false;
  }
  return true;
}

bool write_symbols(input_link &l) {
  coff_final_link_state *state = l.state;
  // No later file symbol is known yet, so the last one points to the first entry after this input.
  // adjust_symbol corrects it if the next file symbol lands elsewhere.
  if (state->last_file_index >= l.base) {
    state->last_file.value = static_cast<uint64_t>(l.next_index);
    l.backend->symbol_entry_out(l.output, &state->last_file, buffer_entry(l, state->last_file_index));
  }
  uint64_t bytes = static_cast<uint64_t>(l.next_index - l.base) * 18;
  pe_private_data *opd = pe_data_of(l.output);
  if (bytes != 0) {
    int64_t at = opd->symbol_table_position + l.base * 18;
    if (zob_seek(l.output, at, SEEK_SET) != 0 ||
        zob_write(state->output_entries, static_cast<int64_t>(bytes), l.output) !=
            static_cast<int64_t>(bytes))
      return false;
  }
  // Becomes base for the next input, so it moves only after the entries are in the file.
  opd->raw_count = l.next_index;
  return true;
}

}  // namespace

// Links one input from start to end. The state's buffers are reused for each input, while the file
// and function chains, the tags and the strings carry over to the next, so the order of inputs
// shapes the output.
bool _zob_coff_link_input_zob(coff_final_link_state *state, zob *input) {
  if (input->format_data == nullptr || !coff_load_external_symbols(input)) return false;
  input_link l{};
  l.state = state;
  l.input = input;
  l.output = state->output;
  l.job = state->job;
  l.backend = coff_backend(input);
  l.pd = pe_data_of(input);
  l.count = l.pd->raw_symbols != nullptr ? l.pd->raw_count : 0;
  // A file that was not among the job's inputs may not fit the buffers.
  if (static_cast<uint64_t>(l.count) > state->symbol_capacity) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  l.base = l.next_index = pe_data_of(l.output)->raw_count;
  l.written.assign(static_cast<size_t>(l.count), false);
  if (l.backend->symbol_entry_size != coff_backend(l.output)->symbol_entry_size)
    _zob_assert_fail("zob/cofflink", 1495);
  if (coff_is_pe_file(l.output) && !obey_directives(input, l.output)) return false;
  // The order matters: the filter needs the marked symbols, aux entries need all output indexes,
  // line numbers change aux entries still in the buffer, and relocations need the final indexes.
  // The first failure stops the rest.
  bool ok = mark_needed(l) && symbol_pass(l) && aux_pass(l) && line_pass(l) &&
            write_symbols(l) && section_pass(l);
  // Done last, on failure too, because names and raw entries are read right up to the section
  // pass.
  if (!l.job->keep_memory) coff_release_symbol_tables(input);
  return ok;
}
