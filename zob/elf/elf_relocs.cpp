// ELF relocation tables: REL and RELA records read into library relocations
// and written back from the output relocations of a section, with the
// default howto hook of the ELF relocation types.
#include <cstdlib>
#include <initializer_list>

#include "zob/elf/elf_backend.h"
#include "zob/zob_relocs.h"

namespace {

// Translates between ELF relocation records and the library's relocation entries. Reading checks
// the counts and table extents of a section, allocates one array for its REL and RELA tables
// together, and decodes each table into its part of the array, where a back-end hook picks the
// howto. Writing goes the other way: it finds the output index of each symbol, refits relocations
// whose symbol comes from a different target, and leaves the encoded records attached to the
// relocation section's header. Symbol index 0 and the absolute section's symbol stand for each
// other in both directions.
uint64_t records_in(const zob_elf_section_header *header) {
  if (header == nullptr || header->sh_entsize == 0) return 0;
  // A partial record at the end is not counted: 20 bytes of 8-byte records give 2.
  return header->sh_size / header->sh_entsize;
}

void set_howto(zob *z, zob_reloc_entry *reloc, const zob_elf_reloc_entry *record, bool rela) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  // Either hook can serve both kinds of record. The one matching the record is preferred, and the
  // other is used when that one is missing.
  auto hook = (rela && backend->rela_to_howto != nullptr) || backend->rel_to_howto == nullptr
                  ? backend->rela_to_howto
                  : backend->rel_to_howto;
  // A back end that knows no relocation types reads them all as unknown.
  if (hook == nullptr) hook = elf32_plain_set_howto;
  hook(z, reloc, record);
}

}  // namespace

// Loads the relocations once; a later call finds section->relocs set and returns at once. With
// dynamic set, the section is itself the relocation table, otherwise its tables are described by
// the rel and rela headers.
bool zob_elf32_load_relocs(zob *z, zob_section *section, zob_symbol **symbols, bool dynamic) {
  if (section->relocs != nullptr) return true;
  zob_elf_section_info *data = zob_elf_section_data(section);
  const zob_elf_section_header *rel = nullptr, *rela = nullptr;
  uint64_t rel_count = 0, rela_count = 0;
  if (!dynamic) {
    if ((section->flags & SEC_RELOC) == 0 || section->reloc_count == 0) return true;
    rel = data->rel.header;
    rela = data->rela.header;
    rel_count = records_in(rel);
    rela_count = records_in(rela);
    // The section's count must equal the sum of both tables, since the array is sized from the
    // tables and later indexed by the count.
    if (section->reloc_count != rel_count + rela_count) {
      _zob_assert_fail("zob/elfcode", 1505);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    if ((rel == nullptr || section->reloc_file_position != static_cast<int64_t>(rel->sh_offset)) &&
        (rela == nullptr || section->reloc_file_position != static_cast<int64_t>(rela->sh_offset)))
      _zob_assert_fail("zob/elfcode", 1507);
  } else {
    if (section->size == 0) return true;
    // The section's own header goes in the rel slot whichever kind it holds. The decoder tells REL
    // from RELA by the entry size.
    rel = &data->this_hdr;
    rel_count = records_in(rel);
  }
  // Nothing is allocated for tables the file cannot hold.
  for (const zob_elf_section_header *h : {rel, rela})
    if (h != nullptr && records_in(h) != 0 && !_zob_elf_fits_in_file(z, h->sh_offset, h->sh_size)) {
      zob_set_error(zob_err_truncated);
      return false;
    }
  uint64_t total = rel_count + rela_count;
  if (total == 0) return true;
  // reloc_count is kept in 32 bits, so a larger total could not be recorded.
  if (total > UINT32_MAX) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  auto *relocs = static_cast<zob_reloc_entry *>(zob_alloc_array(z, total, sizeof(zob_reloc_entry)));
  if (relocs == nullptr) return false;
  // REL entries fill the front of the array and RELA entries start at relocs + rel_count. The
  // array is published in section->relocs only after both succeed, so a failure does not make the
  // section look loaded.
  if ((rel_count != 0 &&
       !_zob_elf32_load_relocs_of_header(z, section, rel, rel_count, relocs, symbols, dynamic)) ||
      (rela_count != 0 && !_zob_elf32_load_relocs_of_header(z, section, rela, rela_count,
                                                            relocs + rel_count, symbols, dynamic)))
    return false;
  section->relocs = relocs;
  // The listing hands out as many as were read, whatever the count said.
  if (!dynamic) section->reloc_count = static_cast<uint32_t>(total);
  return true;
}

bool _zob_elf32_load_relocs_of_header(zob *z, zob_section *section,
                                      const zob_elf_section_header *header, uint64_t count,
                                      zob_reloc_entry *relocs, zob_symbol **symbols, bool dynamic) {
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  uint64_t entry_size = header->sh_entsize;
  if (entry_size != ops->rel_bytes && entry_size != ops->rela_bytes)
    _zob_assert_fail("zob/elfcode", 1409);
  // The entry size decides the kind, not sh_type.
  bool rela = entry_size == ops->rela_bytes;
  // Together these tests keep each record inside the buffer: an entry is at least one REL record
  // long, and count entries fit in sh_size.
  if (entry_size < ops->rel_bytes || count > header->sh_size / entry_size) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  auto *buffer = static_cast<uint8_t *>(zob_alloc_heap(header->sh_size));
  if (buffer == nullptr) return false;
  if (!_zob_elf_read_at(z, header->sh_offset, buffer, header->sh_size)) {
    std::free(buffer);
    return false;
  }

  uint64_t symbol_count = dynamic ? z->dynamic_symbol_count : z->symbol_count;
  // Without a symbol table every nonzero index is out of range and takes the invalid-index path
  // below.
  if (symbols == nullptr) symbol_count = 0;
  // In executables and shared objects r_offset is a virtual address, while the library wants an
  // offset into the section. With the section at 0x1000, 0x1010 becomes 0x10. Dynamic relocations
  // keep the full address.
  bool section_relative = !dynamic && (z->flags & (EXEC_P | DYNAMIC)) != 0;
  for (uint64_t i = 0; i < count; i++) {
    zob_elf_reloc_entry record;
    const uint8_t *bytes = buffer + i * entry_size;
    if (rela)
      ops->get_rela(z, bytes, &record);
    else
      ops->get_rel(z, bytes, &record);
    zob_reloc_entry *reloc = &relocs[i];
    reloc->address = record.r_offset - (section_relative ? section->vma : 0);
    uint64_t s = record.r_info >> 8;
    if (s == 0) {
      reloc->sym_ptr_ptr = zob_abs_section.symbol_slot;
    } else if (s > symbol_count) {
      // A bad index is reported and the relocation falls back to the absolute section, so one
      // broken record does not stop the load.
      _zob_error_handler("%s(%s): relocation %d has invalid symbol index %ld", z->filename,
                         section->name, static_cast<int>(i), static_cast<long>(s));
      reloc->sym_ptr_ptr = zob_abs_section.symbol_slot;
    } else {
      // The array leaves out ELF's null symbol, so index 1 is symbols[0]. The entry points into
      // the caller's array, which must therefore outlive the relocations.
      reloc->sym_ptr_ptr = &symbols[s - 1];
    }
    reloc->addend = record.r_addend;
    // The howto starts as null, so a hook that recognises nothing leaves a value the writer can
    // detect and refuse.
    reloc->howto = nullptr;
    set_howto(z, reloc, &record, rela);
  }
  std::free(buffer);
  return true;
}

// The data argument points to a failure flag shared between calls. Once it is set, calls for
// further sections return without doing anything.
void zob_elf32_write_relocs(zob *z, zob_section *section, void *data) {
  bool *failed = static_cast<bool *>(data);
  if (*failed || (section->flags & SEC_RELOC) == 0 || section->reloc_count == 0 ||
      section->output_relocs == nullptr)
    return;
  zob_elf_section_info *info = zob_elf_section_data(section);
  zob_elf_section_header *header = info->rela.header != nullptr ? info->rela.header : info->rel.header;
  if (header == nullptr) {
    zob_set_error(zob_err_bad_value);
    *failed = true;
    return;
  }
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  void (*put)(zob *, const zob_elf_reloc_entry *, void *);
  uint64_t record_size;
  if (header->sh_type == SHT_RELA) {
    put = ops->put_rela;
    record_size = ops->rela_bytes;
  } else if (header->sh_type == SHT_REL) {
    put = ops->put_rel;
    record_size = ops->rel_bytes;
  } else {
    _zob_internal_abort("zob/elfcode", 910, "zob_elf32_write_relocs");
  }
  // The stride is the record's own size, whatever the header was given.
  uint64_t count = section->reloc_count;
  header->sh_size = count * record_size;
  auto *contents = static_cast<uint8_t *>(zob_alloc_array(z, count, record_size));
  if (contents == nullptr) {
    *failed = true;
    return;
  }
  // The header takes the buffer before it is filled, so after an error below it can hold
  // incomplete records; the failure flag tells the caller.
  header->contents = contents;

  // The reverse of the adjustment made on loading: offset 0x10 in a section at 0x1000 is written
  // as 0x1010.
  uint64_t bias = (z->flags & (EXEC_P | DYNAMIC)) != 0 ? section->vma : 0;
  zob_symbol *previous = nullptr;
  uint64_t previous_index = 0;
  for (uint64_t i = 0; i < count; i++) {
    zob_reloc_entry *reloc = section->output_relocs[i];
    zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
    if (symbol == nullptr) {
      zob_set_error(zob_err_bad_value);
      *failed = true;
      return;
    }
    uint64_t index;
    // Runs of relocations against one symbol reuse the last index looked up. The first pass cannot
    // match, because previous is null and symbol is not.
    if (symbol == previous) {
      index = previous_index;
    } else if (symbol->section == &zob_abs_section && symbol->value == 0) {
      index = 0;
    } else {
      int n = _zob_elf_output_symbol_index(z, reloc->sym_ptr_ptr);
      if (n < 0) {
        *failed = true;
        return;
      }
      index = static_cast<uint64_t>(n);
      previous = symbol;
      previous_index = index;
    }
    // This must come before the record is built, as refitting may replace both the howto and the
    // addend that go into it.
    if (symbol->owner != nullptr && symbol->owner->target != z->target &&
        !_zob_elf_fit_reloc_to_target(z, reloc)) {
      *failed = true;
      return;
    }
    if (reloc->howto == nullptr) {
      zob_set_error(zob_err_bad_value);
      *failed = true;
      return;
    }
    // Index 5 with type 2 packs to 0x502. The addend is passed for both kinds, but the REL writer
    // does not store it.
    zob_elf_reloc_entry record{.r_offset = reloc->address + bias,
                               .r_info = index * 256 + (reloc->howto->type & 0xff),
                               .r_addend = reloc->addend};
    put(z, &record, contents + i * record_size);
  }
}

// In relocatable output, a relocation against an ordinary symbol with no addend to patch in place
// only moves with its section: address 0x10 at output offset 0x200 becomes 0x210. Section symbols
// and final links are left to the generic code.
zob_reloc_result zob_elf_default_reloc_special(zob *, zob_reloc_entry *reloc, zob_symbol *symbol,
                                               void *, zob_section *input_section, zob *output,
                                               char **) {
  if (output != nullptr && (symbol->flags & SYM_SECTION_SYM) == 0 &&
      (reloc->howto == nullptr || !reloc->howto->partial_in_place || reloc->addend == 0)) {
    reloc->address += input_section->output_offset;
    return ZOB_RR_OK;
  }
  return ZOB_RR_CONTINUE;
}

// ---------------------------------------------------------------------------
// What the writer needs of the output symbol table

int _zob_elf_output_symbol_index(zob *z, zob_symbol **symbol_slot) {
  zob_symbol *symbol = *symbol_slot;
  // Zero in format_word.i means that no index is assigned. A section symbol may then borrow the
  // index of the output's own symbol for that section, and keeps it for later calls.
  if (symbol->format_word.i == 0 && (symbol->flags & SYM_SECTION_SYM) != 0 &&
      symbol->section != nullptr) {
    zob_section *section = symbol->section;
    // A section of an input file is replaced by the output section it was placed in, as only
    // sections of z have entries in section_symbols.
    if (section->owner != z && section->output_section != nullptr) section = section->output_section;
    const zob_elf_output_info *out = zob_elf_info(z)->output;
    if (section->owner == z && out != nullptr && section->index >= 0 &&
        static_cast<uint32_t>(section->index) < out->section_symbol_count &&
        out->section_symbols != nullptr && out->section_symbols[section->index] != nullptr)
      symbol->format_word.i = out->section_symbols[section->index]->format_word.i;
  }
  if (symbol->format_word.i == 0) {
    _zob_error_handler("%B: symbol `%s' required but not present", z, symbol->name);
    zob_set_error(zob_err_no_symbols);
    return -1;
  }
  return static_cast<int>(symbol->format_word.i);
}

// Finds the target's equivalent of a foreign howto by way of a generic code derived from its
// shape. On failure the relocation is left unchanged.
bool _zob_elf_fit_reloc_to_target(zob *z, zob_reloc_entry *reloc) {
  zob_symbol *symbol = *reloc->sym_ptr_ptr;
  if (symbol->owner != nullptr && symbol->owner->target == z->target) return true;
  const zob_howto *old = reloc->howto;
  zob_reloc_id code = zob_reloc_code_by_shape(old);
  const zob_howto *fitted = code != 0 ? zob_howto_for_code(z, code) : nullptr;
  if (fitted == nullptr) {
    _zob_error_handler("%B: unsupported relocation type %s", z,
                       old != nullptr && old->name != nullptr ? old->name : "");
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The two howtos can differ on whether the addend already accounts for the relocation's address.
  // When only the new one has pcrel_offset set, address 0x10 turns addend -4 into 0xc; the
  // opposite case subtracts the address.
  if (old->pc_relative && old->pcrel_offset != fitted->pcrel_offset) {
    if (fitted->pcrel_offset)
      reloc->addend += static_cast<int64_t>(reloc->address);
    else
      reloc->addend -= static_cast<int64_t>(reloc->address);
  }
  reloc->howto = fitted;
  return true;
}
