// Encoders of the records a PE/COFF writer puts out: file header, section
// header, symbol, aux and line-number entries, and the section
// characteristics that stand for a section's flags.
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace {

// Shares its value with the read characteristic but means the opposite:
// coff_section_characteristics sets 0x40000000 when this flag is absent.
constexpr uint32_t SEC_COFF_NOREAD = 0x40000000;
constexpr uint32_t SCN_RELOC_OVERFLOW = 0x01000000;
constexpr uint32_t SCN_WRITE = 0x80000000;
// The alignment field of the characteristics holds powers up to this.
constexpr uint32_t SCN_ALIGN_POWER_MAX = 13;

bool starts_with(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool is_tag_class(int storage_class) {
  return storage_class == COFF_CLASS_STRUCT_TAG || storage_class == COFF_CLASS_UNION_TAG ||
         storage_class == COFF_CLASS_ENUM_TAG;
}

struct known_section {
  const char *name;
  uint32_t must_have;
};

constexpr known_section known_sections[] = {
    {".arch", 0x42400040},  {".bss", 0xc0000080},   {".data", 0xc0000040},
    {".edata", 0x40000040}, {".idata", 0xc0000040}, {".pdata", 0x40000040},
    {".rdata", 0x40000040}, {".reloc", 0x42000040}, {".rsrc", 0xc0000040},
    {".text", 0x60000020},  {".tls", 0xc0000040},   {".xdata", 0x40000040},
};

// Finds the row equal to the header's name field, which is eight bytes long and has no terminator
// when full, hence the bounded compares. Write permission is taken away first and comes back only
// through the row's own bits: a writable .rdata loses it, while .data regains it from 0xc0000040.
// A name with no row keeps its characteristics as they came.
uint32_t known_section_characteristics(zob *z, const char *name, uint32_t characteristics) {
  for (const known_section &row : known_sections) {
    if (std::strncmp(name, row.name, 8) != 0 || std::strlen(row.name) != strnlen(name, 8))
      continue;
    // The .text section may stay writable while WP_TEXT is clear in the file's flags; the other
    // listed sections lose the bit here regardless.
    if (std::strcmp(row.name, ".text") != 0 || (z->flags & WP_TEXT) != 0)
      characteristics &= ~SCN_WRITE;
    return characteristics | row.must_have;
  }
  return characteristics;
}

bool in_final_link_of_image(zob *z) {
  pe_private_data *pd = pe_data_of(z);
  return pd != nullptr && pd->link_job != nullptr && !pd->link_job->relocatable &&
         !pd->link_job->shared;
}

}  // namespace

bool coff_is_debugging_section_name(const char *name) {
  return starts_with(name, ".debug") || starts_with(name, ".zdebug") ||
         starts_with(name, ".wox.linkonce.wi.") || starts_with(name, ".wox.linkonce.wt.") ||
         starts_with(name, ".stab");
}

uint32_t coff_section_characteristics(const zob_section *section) {
  uint32_t flags = section->flags;
  bool debugging = coff_is_debugging_section_name(section->name);
  // A debugging section keeps only the link-once bits of its own flags and then counts as
  // read-only debugging data. With alignment power 0 and no link-once bits, .debug_info gives 0x40
  // + 0x2000000 + 0x40000000 + 0x100000 = 0x42100040.
  if (debugging) flags = (flags & (SEC_LINK_ONCE | SEC_LINK_DUPLICATES)) | SEC_DEBUGGING | SEC_READONLY;

  uint32_t c = 0;
  if (flags & SEC_CODE) c |= 0x20 | 0x20000000;
  if (flags & (SEC_DATA | SEC_DEBUGGING)) c |= 0x40;
  if ((flags & SEC_ALLOC) && !(flags & SEC_LOAD)) c |= 0x80;
  if (flags & (SEC_COMMON_SYMBOLS | SEC_LINK_ONCE | SEC_LINK_DUPLICATES)) c |= 0x1000;
  if (flags & SEC_DEBUGGING) c |= 0x2000000;
  if ((flags & (SEC_EXCLUDE | SEC_NEVER_LOAD)) && !debugging) c |= 0x800;
  if (!(flags & SEC_COFF_NOREAD)) c |= 0x40000000;
  if (!(flags & SEC_READONLY)) c |= SCN_WRITE;
  if (flags & SEC_SHARED) c |= 0x10000000;
  // A larger power would spill into the relocation-overflow bit.
  uint32_t power = section->alignment_power;
  if (power > SCN_ALIGN_POWER_MAX) power = SCN_ALIGN_POWER_MAX;
  // The field holds the power plus one, from bit 20 up: power 4, a 16-byte alignment, gives
  // 0x500000, and the cap of 13 gives 0xe00000.
  c |= (power + 1) * 0x100000;
  return c;
}

unsigned pe_object_file_header_out(zob *, const coff_file_header *header, uint8_t *raw) {
  zob_put_le16(header->magic, raw);
  zob_put_le16(header->section_count, raw + 2);
  zob_put_le32(header->time_stamp, raw + 4);
  zob_put_le32(header->symbol_table_position, raw + 8);
  zob_put_le32(header->symbol_count, raw + 12);
  zob_put_le16(header->optional_header_size, raw + 16);
  zob_put_le16(header->flags, raw + 18);
  return 20;
}

unsigned pe_section_header_out(zob *z, const coff_section_header *header, uint8_t *raw) {
  pe_private_data *pd = pe_data_of(z);
  uint64_t image_base = pd != nullptr ? pd->optional.ImageBase : 0;
  std::memcpy(raw, header->name, 8);
  // The header holds addresses relative to the image base: 0x401000 with base 0x400000 is written
  // as 0x1000. Without PE data the base is 0 and the address is only cut to 32 bits.
  zob_put_le32((header->address - image_base) & 0xffffffff, raw + 12);

  uint32_t characteristics = static_cast<uint32_t>(header->characteristics);
  if (starts_with(z->target->target_name, "pei-")) {
    // Uninitialized data takes no room in the file, so its size goes to the virtual-size field and
    // the raw size is 0. The test sees the caller's bits, before the table of known names adds its
    // own.
    bool bss = (characteristics & 0x80) != 0;
    zob_put_le32(bss ? header->size : header->virtual_size, raw + 8);
    zob_put_le32(bss ? 0 : header->size, raw + 16);
  } else {
    zob_put_le32(0, raw + 8);
    zob_put_le32(header->size, raw + 16);
  }
  zob_put_le32(header->contents_position, raw + 20);
  zob_put_le32(header->reloc_position, raw + 24);
  zob_put_le32(header->lineno_position, raw + 28);

  characteristics = known_section_characteristics(z, header->name, characteristics);
  zob_put_le32(characteristics, raw + 36);

  // Here the line count borrows the relocation-count field for its upper half: 0x12345 entries put
  // 0x2345 at offset 34 and 1 at offset 32. The early return keeps the relocation code below from
  // overwriting that half.
  if (in_final_link_of_image(z) && std::strncmp(header->name, ".text", 8) == 0) {
    zob_put_le16(header->lineno_count & 0xffff, raw + 34);
    zob_put_le16((header->lineno_count >> 16) & 0xffff, raw + 32);
    return 40;
  }

  unsigned result = 40;
  if (header->lineno_count <= 0xffff) {
    zob_put_le16(header->lineno_count, raw + 34);
  } else {
    // The rest of the header is still encoded after this error; the return value of 0 is what
    // tells the caller.
    _zob_error_handler("%s: line number overflow: 0x%lx > 0xffff", z->filename,
                       static_cast<unsigned long>(header->lineno_count));
    zob_set_error(zob_err_truncated);
    zob_put_le16(0xffff, raw + 34);
    result = 0;
  }
  // 0xffff is reserved as the overflow marker, so a count of exactly 0xffff already takes the
  // other branch, which rewrites the characteristics with the overflow bit added.
  if (header->reloc_count <= 0xfffe) {
    zob_put_le16(header->reloc_count, raw + 32);
  } else {
    zob_put_le16(0xffff, raw + 32);
    zob_put_le32(characteristics | SCN_RELOC_OVERFLOW, raw + 36);
  }
  return result;
}

unsigned pe_symbol_entry_out(zob *, const coff_native_symbol *symbol, uint8_t *raw) {
  // The first four name bytes double as a marker: zero means that a string-table offset follows,
  // otherwise all eight bytes are the name, unterminated when it is eight long.
  if (symbol->name.ref.zeroes == 0) {
    zob_put_le32(0, raw);
    zob_put_le32(symbol->name.ref.offset, raw + 4);
  } else {
    std::memcpy(raw, symbol->name.inline_name, 8);
  }
  zob_put_le32(symbol->value, raw + 8);
  zob_put_le16(static_cast<uint16_t>(symbol->section_number), raw + 12);
  zob_put_le16(symbol->type, raw + 14);
  raw[16] = symbol->storage_class;
  raw[17] = symbol->aux_count;
  return 18;
}

unsigned pe_aux_entry_out(zob *, const coff_aux_record *aux, int type, int storage_class, int,
                          int, uint8_t *raw) {
  // The layouts below fill different parts of the 18 bytes, and the symbol emitter reuses one
  // buffer for all entries, so leftovers have to be cleared first.
  std::memset(raw, 0, 18);
  if (storage_class == COFF_CLASS_FILE) {
    if (aux->file.ref.zeroes == 0) {
      zob_put_le32(0, raw);
      zob_put_le32(aux->file.ref.offset, raw + 4);
    } else {
      std::memcpy(raw, aux->file.name, 18);
    }
    return 18;
  }
  // A static symbol of type 0 is taken for a section symbol, whose aux entry defines the section.
  // A static function has a non-zero type and goes on to the function layout.
  if ((storage_class == COFF_CLASS_STATIC || storage_class == COFF_CLASS_HIDDEN ||
       storage_class == 113) &&
      type == 0) {
    zob_put_le32(aux->length, raw);
    zob_put_le16(aux->reloc_count, raw + 4);
    zob_put_le16(aux->lineno_count, raw + 6);
    zob_put_le32(aux->checksum, raw + 8);
    zob_put_le16(aux->associated_section, raw + 12);
    raw[14] = aux->selection;
    return 18;
  }
  zob_put_le32(aux->tag_index, raw);
  zob_put_le16(aux->tv_index, raw + 16);
  if (coff_is_function_type(static_cast<uint16_t>(type))) {
    zob_put_le32(aux->total_size, raw + 4);
    zob_put_le32(aux->lineno_pointer, raw + 8);
    zob_put_le32(aux->end_index, raw + 12);
    return 18;
  }
  // The aux entry of a weak external passes through here as well: the default's index is the tag
  // index at offset 0, and the search characteristics travel in the line field at offset 4.
  zob_put_le16(aux->line, raw + 4);
  zob_put_le16(aux->size, raw + 6);
  if (storage_class == COFF_CLASS_BLOCK || storage_class == COFF_CLASS_FCN ||
      is_tag_class(storage_class)) {
    zob_put_le32(aux->lineno_pointer, raw + 8);
    zob_put_le32(aux->end_index, raw + 12);
  } else {
    for (int i = 0; i < 4; ++i) zob_put_le16(aux->dimensions[i], raw + 8 + 2 * i);
  }
  return 18;
}

unsigned pe_lineno_entry_out(zob *, const coff_lineno_record *entry, uint8_t *raw) {
  zob_put_le32(entry->symbol_index_or_address, raw);
  zob_put_le16(entry->line, raw + 4);
  return 6;
}

// The optional header is counted unless the link is relocatable, and also when there is no job.
// With a 20-byte file header and 40-byte section headers, three sections come to 140 bytes before
// it.
int coff_headers_size(zob *z, zob_link_job *job) {
  const coff_backend_table *backend = coff_backend(z);
  uint64_t size = backend->file_header_size +
                  uint64_t{backend->section_header_size} * z->section_count;
  if (job == nullptr || !job->relocatable) size += backend->optional_header_size;
  return static_cast<int>(size);
}
