// Output relocation sections: sizing, copying input relocations, renumbering
// symbols, and appending one record; nothing is written past the size a
// section was given.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/elf/link/elf_output_relocs.h"

namespace {

const zob_elf_class_ops *class_of(zob *z) { return zob_elf_backend(z)->class_ops; }

// An entry size of zero counts as no records, so a header that was never set up leaves no room for
// a copy.
uint64_t sized_records(const zob_elf_section_header *header) {
  return header->sh_entsize == 0 ? 0 : header->sh_size / header->sh_entsize;
}

// Appends one record at the section's relocation count, refusing (with an
// assertion report) a record that would end past the section.
void push(zob *output, zob_section *section, const zob_elf_reloc_entry *record, bool rela) {
  // The record lands right after the ones already counted. With 24-byte records in a 48-byte
  // section, a count of 1 gives offset 24 and an end of 48, which fits; a count of 2 would end at
  // 72 and is refused, with the count unchanged.
  const zob_elf_class_ops *ops = class_of(output);
  uint64_t bytes = rela ? ops->rela_bytes : ops->rel_bytes;
  uint64_t at = uint64_t{section->reloc_count} * bytes;
  if (section->contents == nullptr || at + bytes > section->size) {
    _zob_assert_fail(__FILE__, __LINE__);
    return;
  }
  if (rela)
    ops->put_rela(output, record, section->contents + at);
  else
    ops->put_rel(output, record, section->contents + at);
  section->reloc_count++;
}

}  // namespace

// Sizes the section from the number of records expected. The copy step reads the same `count` as
// the number written so far, so it has to be back at zero before the first copy; left at the
// total, that copy would be refused as too large.
bool _zob_elf_size_output_reloc_section(zob *output, zob_elf_reloc_data *record) {
  zob_elf_section_header *header = record->header;
  header->sh_size = header->sh_entsize * record->count;
  header->contents = static_cast<uint8_t *>(zob_alloc_zeroed(output, header->sh_size));
  if (header->contents == nullptr && header->sh_size != 0) return false;
  // One pointer slot per record, zeroed because the renumbering step takes a null slot to mean
  // that the record keeps its symbol index. An array that is already there is kept.
  if (record->hashes == nullptr && record->count != 0) {
    record->hashes = zob_alloc_heap_zeroed(uint64_t{record->count} * sizeof(zob_link_symbol *));
    if (record->hashes == nullptr) return false;
  }
  return true;
}

bool _zob_elf_copy_relocs_to_output(zob *output, zob_section *input_section,
                                    zob_elf_section_header *input_header,
                                    const zob_elf_reloc_entry *relocs, zob_link_symbol **) {
  const zob_elf_class_ops *ops = class_of(output);
  zob_elf_section_info *out = zob_elf_section_data(input_section->output_section);
  zob_elf_reloc_data *record = nullptr;
  bool rela = false;
  // The form is chosen by entry size alone, REL before RELA, since the records are laid out again
  // in the output section's own format and both sides must agree on it.
  if (out != nullptr && out->rel.header != nullptr &&
      out->rel.header->sh_entsize == input_header->sh_entsize) {
    record = &out->rel;
  } else if (out != nullptr && out->rela.header != nullptr &&
             out->rela.header->sh_entsize == input_header->sh_entsize) {
    record = &out->rela;
    rela = true;
  }
  if (record == nullptr) {
    _zob_error_handler("%B: relocation size mismatch in %B section %A", output,
                       input_section->owner, input_section);
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  uint64_t records = sized_records(input_header);
  zob_elf_section_header *header = record->header;
  // The sized count bounds the copy: a larger one would write past it.
  if (header->contents == nullptr || record->count + records > sized_records(header)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // Records of successive input sections are packed one after another. With 10 sized and 7
  // written, an input of 3 fills the section, while one of 4 has been refused above before any
  // byte is written.
  uint8_t *at = header->contents + uint64_t{record->count} * header->sh_entsize;
  for (uint64_t i = 0; i < records; ++i) {
    if (rela)
      ops->put_rela(output, relocs, at);
    else
      ops->put_rel(output, relocs, at);
    // One external record stands for `rels_per_external` internal entries, so the two cursors move
    // by different steps.
    relocs += ops->rels_per_external;
    at += header->sh_entsize;
  }
  // Advanced only after the whole copy, so that the next input section appends behind this one.
  record->count += static_cast<uint32_t>(records);
  return true;
}

// Rewrites the symbol index of the copied records that have an entry in `hashes`, once the entries
// know their output index. Each record is read back, changed and stored in place, so offset, type
// and addend stay as they were.
void elf_link_adjust_relocs(zob *output, zob_elf_reloc_data *record) {
  const zob_elf_class_ops *ops = class_of(output);
  zob_elf_section_header *header = record->header;
  void (*get)(zob *, const void *, zob_elf_reloc_entry *);
  void (*put)(zob *, const zob_elf_reloc_entry *, void *);
  if (header->sh_entsize == ops->rel_bytes) {
    get = ops->get_rel;
    put = ops->put_rel;
  } else if (header->sh_entsize == ops->rela_bytes) {
    get = ops->get_rela;
    put = ops->put_rela;
  } else {
    // Neither `get` nor `put` has a value here, so control must not go on past this branch.
    _zob_internal_abort(__FILE__, __LINE__, __func__);
  }
  // The bound matches the `internal` array in the loop below; a class with more entries per record
  // would overrun it.
  if (ops->rels_per_external > 3) _zob_internal_abort(__FILE__, __LINE__, __func__);
  // The symbol index sits above an 8-bit type in 32-bit files and above a 32-bit type in 64-bit
  // ones. With index 5, a 32-bit `r_info` of 0x302 becomes 0x502.
  unsigned shift = ops->address_bits == 32 ? 8 : 32;
  uint64_t mask = ops->address_bits == 32 ? 0xffu : 0xffffffffu;
  auto **entries = static_cast<zob_link_symbol **>(record->hashes);
  uint64_t count = record->count;
  if (count > sized_records(header)) count = sized_records(header);
  for (uint64_t i = 0; entries != nullptr && i < count; ++i) {
    if (entries[i] == nullptr) continue;
    int64_t index = zob_elf_entry(entries[i])->output_index;
    // A negative index (-1 none, -2 wanted by a relocation) means the symbol got no place in the
    // output table. It is reported and the record left alone, as shifting it would produce a
    // meaningless index.
    if (index < 0) {
      _zob_assert_fail(__FILE__, __LINE__);
      continue;
    }
    uint8_t *bytes = header->contents + i * header->sh_entsize;
    zob_elf_reloc_entry internal[3];
    get(output, bytes, internal);
    // Every internal entry of the record takes the same symbol index, and each keeps its own type
    // bits.
    for (unsigned j = 0; j < ops->rels_per_external; ++j)
      internal[j].r_info = (static_cast<uint64_t>(index) << shift) | (internal[j].r_info & mask);
    put(output, internal, bytes);
  }
}

const char *_zob_elf_dynamic_reloc_section_name(zob *z, const char *name, bool rela) {
  if (name == nullptr) return nullptr;
  const char *prefix = rela ? ".rela" : ".rel";
  // The extra byte is for the terminator: ".rela" and ".text" need 5 + 5 + 1 = 11.
  size_t length = std::strlen(prefix) + std::strlen(name) + 1;
  char *text = static_cast<char *>(zob_alloc(z, length));
  if (text == nullptr) return nullptr;
  std::strcpy(text, prefix);
  std::strcat(text, name);
  return text;
}

zob_section *_zob_elf_find_dynamic_reloc_section(zob *z, zob_section *section, bool rela) {
  zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return nullptr;
  if (data->sreloc != nullptr) return data->sreloc;
  const char *name = _zob_elf_dynamic_reloc_section_name(z, section->name, rela);
  if (name == nullptr) return nullptr;
  // A failed search stores null, so a later call searches again. Once a section is stored, it is
  // returned whatever `rela` says.
  data->sreloc = zob_linker_section_by_name(z, name);
  return data->sreloc;
}

zob_section *_zob_elf_dynamic_reloc_section_for(zob_section *section, zob *holder,
                                                uint32_t align_power, zob *input, bool rela) {
  zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return nullptr;
  if (data->sreloc != nullptr) return data->sreloc;
  const char *name = _zob_elf_dynamic_reloc_section_name(input, section->name, rela);
  if (name == nullptr) return nullptr;
  // Sections of the same name share one relocation section in the holder. The flags, alignment and
  // type below are set only by the call that creates it.
  zob_section *made = zob_linker_section_by_name(holder, name);
  if (made == nullptr) {
    uint32_t flags = SEC_CONTENTS | SEC_READONLY | SEC_HELD_IN_MEMORY | SEC_MADE_BY_LINKER;
    // Relocations against a section that is not loaded are not needed at run time, so theirs is
    // not loaded either.
    if ((section->flags & SEC_ALLOC) != 0) flags |= SEC_ALLOC | SEC_LOAD;
    made = zob_section_create_with_flags(holder, name, flags);
    if (made == nullptr) return nullptr;
    made->alignment_power = align_power;
    if (zob_elf_section_data(made) != nullptr)
      zob_elf_section_data(made)->this_hdr.sh_type = rela ? SHT_RELA : SHT_REL;
  }
  data->sreloc = made;
  return made;
}

void _zob_elf_push_rel(zob *output, zob_section *section, const zob_elf_reloc_entry *record) {
  push(output, section, record, false);
}

void _zob_elf_push_rela(zob *output, zob_section *section, const zob_elf_reloc_entry *record) {
  push(output, section, record, true);
}
