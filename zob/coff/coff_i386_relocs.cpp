// i386 COFF relocations: the 10-byte entry, the howtos by type number, and
// reading a section's relocations with the PE addend rules.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"

namespace {

// Translates i386 COFF relocations between their 10-byte file form and the library's generic
// entries, and adjusts section contents when they are applied. The howto table is the shared
// centre: the reader indexes it by type number, while the lookups by code and by name search it
// for named entries. Reading a section loads the symbol table first, then turns raw entries into
// generic ones whose addends offset what the field already holds. Each named howto carries
// coff_i386_reloc as its hook, which patches the field in place and then hands control back to the
// generic code. A separate loader gives raw records, optionally cached on the section.
constexpr int MAX_TYPE = 20;

// Fills a type number that has no relocation here. The null name keeps both name searches from
// matching it.
constexpr zob_howto empty_howto(uint32_t type) {
  zob_howto h{};
  h.type = type;
  return h;
}

// The addend lives in the section contents, so partial_in_place is set and one mask serves for
// both reading and storing the field.
constexpr zob_howto named_howto(uint32_t type, const char *name, int size_code, uint32_t bits,
                                bool pc_relative, zob_overflow_check overflow, uint64_t mask,
                                bool pcrel_offset) {
  zob_howto h{};
  h.type = type;
  h.right_shift = 0;
  h.size_code = size_code;
  h.bit_size = bits;
  h.pc_relative = pc_relative;
  h.bit_position = 0;
  h.overflow_check = overflow;
  h.hook = coff_i386_reloc;
  h.name = name;
  h.partial_in_place = true;
  h.source_mask = mask;
  h.dest_mask = mask;
  h.pcrel_offset = pcrel_offset;
  return h;
}

// Exact, case-sensitive match, used for the fixed names in the code lookup.
const zob_howto *howto_named(const char *name) {
  for (const zob_howto &h : coff_i386_howtos)
    if (h.name != nullptr && std::strcmp(h.name, name) == 0) return &h;
  return nullptr;
}

}  // namespace

// Position must equal type number, because the reader indexes this table directly with the type
// from the file. Gaps therefore need their empty entries, and MAX_TYPE must stay the last index.
const zob_howto coff_i386_howtos[21] = {
    empty_howto(0),
    empty_howto(1),
    empty_howto(2),
    empty_howto(3),
    empty_howto(4),
    empty_howto(5),
    named_howto(6, "dir32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, true),
    named_howto(7, "rva32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, false),
    empty_howto(8),
    empty_howto(9),
    empty_howto(10),
    named_howto(11, "secrel32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, true),
    empty_howto(12),
    empty_howto(13),
    empty_howto(14),
    named_howto(15, "8", 0, 8, false, ZOB_OVF_BITFIELD, 0xff, true),
    named_howto(16, "16", 1, 16, false, ZOB_OVF_BITFIELD, 0xffff, true),
    named_howto(17, "32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, true),
    named_howto(18, "DISP8", 0, 8, true, ZOB_OVF_SIGNED, 0xff, true),
    named_howto(19, "DISP16", 1, 16, true, ZOB_OVF_SIGNED, 0xffff, true),
    named_howto(20, "DISP32", 2, 32, true, ZOB_OVF_SIGNED, 0xffffffff, true),
};

void coff_i386_reloc_entry_in(zob *, const uint8_t *raw, coff_reloc_record *out) {
  out->address = zob_get_le32(raw);
  // Read as signed so that 0xffffffff becomes -1, the index the reader treats as "no symbol".
  out->symbol_index = zob_get_signed_le32(raw + 4);
  out->type = static_cast<uint16_t>(zob_get_le16(raw + 8));
}

// Returns the bytes written, which is the entry size. Address and index are stored as 32 bits.
unsigned coff_i386_reloc_entry_out(zob *, const coff_reloc_record *record, uint8_t *raw) {
  zob_put_le32(record->address, raw);
  zob_put_le32(static_cast<uint64_t>(record->symbol_index), raw + 4);
  zob_put_le16(record->type, raw + 8);
  return 10;
}

// Maps generic codes to howtos by name; a code without an i386 COFF counterpart raises an
// assertion report and gives null.
const zob_howto *coff_i386_howto_for_code(zob *, zob_reloc_id code) {
  switch (code) {
    case ZOB_RELOC_32: return howto_named("dir32");
    case ZOB_RELOC_16: return howto_named("16");
    case ZOB_RELOC_8: return howto_named("8");
    case ZOB_RELOC_32_PCREL: return howto_named("DISP32");
    case ZOB_RELOC_16_PCREL: return howto_named("DISP16");
    case ZOB_RELOC_8_PCREL: return howto_named("DISP8");
    case ZOB_RELOC_32_SECREL: return howto_named("secrel32");
    case ZOB_RELOC_RVA: return howto_named("rva32");
    default:
      _zob_assert_fail("zob/coff-i386", 598);
      return nullptr;
  }
}

// Unlike howto_named, this ignores case, so "disp32" finds "DISP32".
const zob_howto *coff_i386_howto_by_name(zob *, const char *name) {
  for (const zob_howto &h : coff_i386_howtos)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0) return &h;
  return nullptr;
}

// Gives the bytes needed for the pointer array that coff_read_reloc_entries fills, or -1 with the
// error set.
int64_t coff_reloc_bound(zob *z, zob_section *section) {
  if (z->format != zob_format_object) {
    zob_set_error(zob_err_invalid_op);
    return -1;
  }
  // A count the file cannot hold would have the caller allocate for nothing.
  if (!coff_fits_in_file(z, static_cast<uint64_t>(section->reloc_file_position),
                         section->reloc_count, 10)) {
    zob_set_error(zob_err_truncated);
    return -1;
  }
  // One extra 8-byte slot holds the terminating null: 3 relocations need 32 bytes.
  return (static_cast<int64_t>(section->reloc_count) + 1) * 8;
}

// Decodes the entries once and keeps them on the section; later calls only hand out pointers to
// them. Each entry may point into the symbols array of the call that decoded it, so that array
// must outlive the entries. Returns the count, or -1 on failure.
int64_t coff_read_reloc_entries(zob *z, zob_section *section, zob_reloc_entry **relocs,
                                zob_symbol **symbols) {
  uint32_t count = section->reloc_count;
  if (section->flags & SEC_CONSTRUCTOR) {
    // A constructor section hands out its chain in order.
    relocs[0] = nullptr;
    return 0;
  }
  if (section->relocs == nullptr && count != 0) {
    const coff_backend_table *backend = coff_backend(z);
    // Must come first: the index conversion and the native symbols used below are set up by it.
    if (!backend->read_symbol_table(z)) return -1;
    pe_private_data *pd = pe_data_of(z);
    // The entries come before the raw block, which goes when they are done.
    if (!coff_fits_in_file(z, static_cast<uint64_t>(section->reloc_file_position), count, 10)) {
      zob_set_error(zob_err_truncated);
      return -1;
    }
    auto *entries =
        static_cast<zob_reloc_entry *>(zob_alloc_zeroed_array(z, count, sizeof(zob_reloc_entry)));
    if (entries == nullptr) return -1;
    uint8_t *raw = coff_read_at(z, section->reloc_file_position, uint64_t{count} * 10);
    if (raw == nullptr) return -1;
    zob_symbol **abs_slot = zob_abs_section.symbol_slot;
    for (uint32_t i = 0; i < count; ++i) {
      coff_reloc_record record;
      backend->reloc_entry_in(z, raw + 10 * i, &record);
      zob_reloc_entry *entry = &entries[i];
      entry->address = record.address;
      int64_t index = record.symbol_index;
      // Checked before the type is used as a table index. One bad type fails the whole section,
      // whereas a bad symbol index below only draws a warning.
      if (record.type > MAX_TYPE) {
        _zob_error_handler("%B: illegal relocation type %d at address 0x%lx", z,
                           static_cast<int>(record.type), static_cast<unsigned long>(record.address));
        zob_set_error(zob_err_bad_value);
        zob_release(z, entries);
        return -1;
      }
      const zob_howto *howto = &coff_i386_howtos[record.type];
      // An entry without a symbol is tied to the absolute section's symbol, with no addend.
      if (index == -1) {
        entry->sym_ptr_ptr = abs_slot;
        entry->addend = 0;
      } else if (index < 0 || index >= static_cast<int64_t>(pd->conversion_size) ||
                 pd->conversion == nullptr) {
        _zob_error_handler("%B: warning: illegal symbol index %ld in relocs", z,
                           static_cast<long>(index));
        entry->sym_ptr_ptr = abs_slot;
        entry->addend = 0;
      } else {
        // File indexes also count auxiliary entries, so conversion maps them to positions in the
        // symbol array.
        entry->sym_ptr_ptr = &symbols[pd->conversion[index]];
        zob_symbol *symbol = *entry->sym_ptr_ptr;
        if (symbol == nullptr) {
          entry->addend = 0;
        } else {
          // The caller's table may hold a symbol owned by another file, which cannot be cast to
          // this back end's record; this file's own record at the same position is used instead.
          coff_zob_symbol *coff = symbol->owner == z
                                      ? reinterpret_cast<coff_zob_symbol *>(symbol)
                                      : &pd->symbols[pd->conversion[index]];
          // Section number 0 marks an undefined or common symbol; for a common one the value is
          // its size, which the addend takes away.
          if (coff->native != nullptr && coff->native->sym.section_number == 0) {
            entry->addend = -static_cast<int64_t>(coff->native->sym.value);
          } else if (symbol->owner == z && symbol->section != nullptr) {
            // Cancels the symbol's own address. With value 0x10 in a section at 0x1000 the addend
            // is -0x1010.
            entry->addend = -static_cast<int64_t>(symbol->value + symbol->section->vma);
          } else {
            entry->addend = 0;
          }
          // For a pc-relative type the address of the section holding the field is added back.
          if (howto->pc_relative) entry->addend += static_cast<int64_t>(section->vma);
        }
      }
      // Generic entries hold offsets within the section: address 0x1004 in a section at 0x1000
      // becomes 4.
      entry->address = record.address - section->vma;
      entry->howto = howto;
    }
    zob_release(z, raw);
    section->relocs = entries;
  }
  for (uint32_t i = 0; i < count; ++i) relocs[i] = &section->relocs[i];
  relocs[count] = nullptr;
  return count;
}

// Works out a correction d, adds it to the field in place, and returns ZOB_RR_CONTINUE so that the
// generic code carries on with the relocation. A null output selects a different correction from
// the one used when an output file is given.
zob_reloc_result coff_i386_reloc(zob *z, zob_reloc_entry *reloc, zob_symbol *symbol, void *data,
                                 zob_section *input_section, zob *output, char **) {
  const zob_howto *howto = reloc->howto;
  int64_t d;
  if (symbol->section != nullptr && (symbol->section->flags & SEC_COMMON_SYMBOLS)) {
    d = reloc->addend;
  } else if (output == nullptr) {
    // The displacement counts from the end of the field, so its width is taken off: 1, 2 or 4
    // bytes for size codes 0, 1 and 2.
    if (howto->pc_relative && howto->pcrel_offset)
      d = -(int64_t{1} << howto->size_code);
    else if (symbol->flags & SYM_WEAK)
      d = reloc->addend - static_cast<int64_t>(symbol->value);
    else
      d = -reloc->addend;
  } else {
    d = reloc->addend;
  }
  // Type 7 is relative to the image base. With a base of 0x400000, a field holding 0x401234 and no
  // other correction becomes 0x1234.
  if (howto->type == 7 && output != nullptr && output->target->flavour == zob_flavour_coff &&
      pe_data_of(output) != nullptr)
    d -= static_cast<int64_t>(pe_data_of(output)->optional.ImageBase);

  uint64_t field = howto->size_code == 0 ? 1 : howto->size_code == 1 ? 2 : 4;
  if (howto->size_code > 2) _zob_internal_abort("zob/coff-i386", 170, "coff_i386_reloc");
  uint64_t limit = input_section->raw_size != 0 ? input_section->raw_size : input_section->size;
  // Comparing the field with the space left avoids a sum that could wrap. With a limit of 16, a
  // 4-byte field at 12 is patched and one at 13 is left alone.
  if (d != 0 && reloc->address <= limit && field <= limit - reloc->address) {
    auto *p = static_cast<uint8_t *>(data) + reloc->address;
    uint64_t old = field == 1 ? p[0] : field == 2 ? z->target->data_get16(p) : z->target->data_get32(p);
    // The sum wraps within the mask with no overflow check here: an 8-bit 0xff plus 2 gives 0x01.
    // Bits outside the mask are put back by the next line.
    uint64_t value = ((old & howto->source_mask) + static_cast<uint64_t>(d)) & howto->dest_mask;
    value |= old & ~howto->dest_mask;
    if (field == 1)
      p[0] = static_cast<uint8_t>(value);
    else if (field == 2)
      z->target->data_put16(value, p);
    else
      z->target->data_put32(value, p);
  }
  return ZOB_RR_CONTINUE;
}

// Pc-relative, image-relative (7) and section-relative (11) fields keep their value when the image
// is loaded elsewhere, so they need no base relocation.
bool coff_i386_needs_base_reloc(zob *, const zob_howto *howto) {
  return !howto->pc_relative && howto->type != 7 && howto->type != 11;
}

// Returns the section's cached records, the caller's buffer, or a new heap block, which the caller
// must free unless it was cached. Null means failure, except that a section without relocations
// returns records unchanged, even if null. With require_copy, records must have room for the whole
// count.
coff_reloc_record *coff_load_section_relocs(zob *z, zob_section *section, bool cache,
                                            uint8_t *raw, bool require_copy,
                                            coff_reloc_record *records) {
  uint32_t count = section->reloc_count;
  if (count == 0) return records;
  coff_section_data *data = coff_section_data_of(section);
  if (data != nullptr && data->relocs != nullptr) {
    if (!require_copy) return data->relocs;
    std::memcpy(records, data->relocs, uint64_t{count} * sizeof(coff_reloc_record));
    return records;
  }
  if (!coff_fits_in_file(z, static_cast<uint64_t>(section->reloc_file_position), count, 10)) {
    zob_set_error(zob_err_truncated);
    return nullptr;
  }
  // Only blocks allocated here are tracked in own_raw and own_records, so buffers passed in by the
  // caller are never freed.
  uint8_t *own_raw = nullptr;
  if (raw == nullptr) {
    raw = own_raw = static_cast<uint8_t *>(zob_alloc_heap(uint64_t{count} * 10));
    if (raw == nullptr) return nullptr;
  }
  coff_reloc_record *own_records = nullptr;
  // A short read counts as failure, so no partly filled records are returned.
  bool ok = zob_seek(z, section->reloc_file_position, SEEK_SET) == 0 &&
            zob_read(raw, int64_t{count} * 10, z) == int64_t{count} * 10;
  if (ok && records == nullptr) {
    records = own_records = static_cast<coff_reloc_record *>(
        zob_alloc_heap_array(count, sizeof(coff_reloc_record)));
    ok = records != nullptr;
  }
  if (ok)
    for (uint32_t i = 0; i < count; ++i)
      coff_backend(z)->reloc_entry_in(z, raw + 10 * i, &records[i]);
  std::free(own_raw);
  if (!ok) {
    std::free(own_records);
    return nullptr;
  }
  // Only a block allocated here is cached; a caller's buffer might not live as long as the
  // section.
  if (cache && own_records != nullptr) {
    if (data == nullptr) {
      data = static_cast<coff_section_data *>(zob_alloc_zeroed(z, sizeof(coff_section_data)));
      if (data == nullptr) {
        std::free(own_records);
        return nullptr;
      }
      section->backend_data = data;
    }
    data->relocs = own_records;
  }
  return records;
}
