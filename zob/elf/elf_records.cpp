// The fixed-size records of a 32-bit ELF file and their internal forms, the
// whole-file digest of build identifiers and the two symbol-name hashes.
// Every field goes through the header byte-order slots of the file's vector.
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"

namespace {

// Converts the fixed-size records of a 32-bit ELF file to wide in-memory structs and back. Each
// field is read or written at an explicit byte offset through the target's header accessors, so
// neither the host's byte order nor its struct layout matters. The loaders widen fields and the
// storers narrow them again. The header writer and the digest both build their bytes with the same
// storers. Counts too large for the 16-bit fields of the file header are stored there as escape
// values, and the real numbers go into section header 0 when the headers are written.
const uint8_t *at(const void *bytes, unsigned offset) {
  return static_cast<const uint8_t *>(bytes) + offset;
}
uint8_t *at(void *bytes, unsigned offset) { return static_cast<uint8_t *>(bytes) + offset; }

uint64_t get16(zob *z, const void *bytes, unsigned offset) {
  return z->target->header_get16(at(bytes, offset));
}
uint64_t get32(zob *z, const void *bytes, unsigned offset) {
  return z->target->header_get32(at(bytes, offset));
}
void put16(zob *z, uint64_t v, void *bytes, unsigned offset) {
  z->target->header_put16(v, at(bytes, offset));
}
void put32(zob *z, uint64_t v, void *bytes, unsigned offset) {
  z->target->header_put32(v, at(bytes, offset));
}

// An address field: sign-extended when the back end asks for it.
uint64_t get_address(zob *z, const void *bytes, unsigned offset) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  // With sign extension 0x80000000 becomes 0xffffffff80000000. Without it, or when there is no
  // back end, the upper half stays zero.
  if (backend != nullptr && backend->vma_sign_extends)
    return static_cast<uint64_t>(z->target->header_get_signed32(at(bytes, offset)));
  return get32(z, bytes, offset);
}

}  // namespace

// Copies the fields as they stand and does not resolve the overflow escapes. An e_phnum or
// e_shstrndx of 0xffff, or an e_shnum of 0 in a file that has a section table, has to be completed
// by the caller from section header 0.
void _zob_elf32_load_file_header(zob *z, const void *bytes, zob_elf_file_header *header) {
  std::memcpy(header->e_ident, bytes, 16);
  header->e_type = static_cast<uint16_t>(get16(z, bytes, 16));
  header->e_machine = static_cast<uint16_t>(get16(z, bytes, 18));
  header->e_version = get32(z, bytes, 20);
  header->e_entry = get_address(z, bytes, 24);
  header->e_phoff = get32(z, bytes, 28);
  header->e_shoff = get32(z, bytes, 32);
  header->e_flags = get32(z, bytes, 36);
  header->e_ehsize = static_cast<uint32_t>(get16(z, bytes, 40));
  header->e_phentsize = static_cast<uint32_t>(get16(z, bytes, 42));
  header->e_phnum = static_cast<uint32_t>(get16(z, bytes, 44));
  header->e_shentsize = static_cast<uint32_t>(get16(z, bytes, 46));
  header->e_shnum = static_cast<uint32_t>(get16(z, bytes, 48));
  header->e_shstrndx = static_cast<uint32_t>(get16(z, bytes, 50));
}

void _zob_elf32_store_file_header(zob *z, const zob_elf_file_header *header, void *bytes) {
  std::memcpy(bytes, header->e_ident, 16);
  put16(z, header->e_type, bytes, 16);
  put16(z, header->e_machine, bytes, 18);
  put32(z, header->e_version, bytes, 20);
  put32(z, header->e_entry, bytes, 24);
  put32(z, header->e_phoff, bytes, 28);
  put32(z, header->e_shoff, bytes, 32);
  put32(z, header->e_flags, bytes, 36);
  put16(z, header->e_ehsize, bytes, 40);
  put16(z, header->e_phentsize, bytes, 42);
  // A count of 70000 is stored as 0xffff. A count of exactly 0xffff looks the same as the escape,
  // which is why zob_elf32_put_headers also records that value in section header 0.
  put16(z, header->e_phnum <= 0xffff ? header->e_phnum : 0xffff, bytes, 44);
  put16(z, header->e_shentsize, bytes, 46);
  // Section numbers from 0xff00 up are reserved, so 0xfeff is the largest count stored directly.
  // From 0xff00 on the field holds 0.
  put16(z, header->e_shnum < 0xff00 ? header->e_shnum : 0, bytes, 48);
  // The string table index has the same limit, but its escape is 0xffff, because 0 would mean that
  // there is no such table.
  put16(z, header->e_shstrndx < 0xff00 ? header->e_shstrndx : 0xffff, bytes, 50);
}

void _zob_elf32_load_section_header(zob *z, const void *bytes, zob_elf_section_header *header) {
  header->sh_name = static_cast<uint32_t>(get32(z, bytes, 0));
  header->sh_type = static_cast<uint32_t>(get32(z, bytes, 4));
  header->sh_flags = get32(z, bytes, 8);
  header->sh_addr = get_address(z, bytes, 12);
  header->sh_offset = get32(z, bytes, 16);
  header->sh_size = get32(z, bytes, 20);
  header->sh_link = static_cast<uint32_t>(get32(z, bytes, 24));
  header->sh_info = static_cast<uint32_t>(get32(z, bytes, 28));
  header->sh_addralign = get32(z, bytes, 32);
  header->sh_entsize = get32(z, bytes, 36);
  // These two pointers have no place in the file record. They must start as null because
  // zob_elf32_digest_contents tests them to decide where a section's bytes come from.
  header->section = nullptr;
  header->contents = nullptr;
}

void _zob_elf32_store_section_header(zob *z, const zob_elf_section_header *header, void *bytes) {
  put32(z, header->sh_name, bytes, 0);
  put32(z, header->sh_type, bytes, 4);
  put32(z, header->sh_flags, bytes, 8);
  put32(z, header->sh_addr, bytes, 12);
  put32(z, header->sh_offset, bytes, 16);
  put32(z, header->sh_size, bytes, 20);
  put32(z, header->sh_link, bytes, 24);
  put32(z, header->sh_info, bytes, 28);
  put32(z, header->sh_addralign, bytes, 32);
  put32(z, header->sh_entsize, bytes, 36);
}

void _zob_elf32_load_program_header(zob *z, const void *bytes, zob_elf_program_header *header) {
  header->p_type = get32(z, bytes, 0);
  header->p_offset = get32(z, bytes, 4);
  header->p_vaddr = get_address(z, bytes, 8);
  header->p_paddr = get_address(z, bytes, 12);
  header->p_filesz = get32(z, bytes, 16);
  header->p_memsz = get32(z, bytes, 20);
  header->p_flags = get32(z, bytes, 24);
  header->p_align = get32(z, bytes, 28);
}

void _zob_elf32_store_program_header(zob *z, const zob_elf_program_header *header, void *bytes) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  put32(z, header->p_type, bytes, 0);
  put32(z, header->p_offset, bytes, 4);
  put32(z, header->p_vaddr, bytes, 8);
  // Some back ends want the physical address written as zero. The in-memory header keeps its
  // value, and only the stored bytes differ.
  put32(z, backend != nullptr && backend->zero_segment_paddr ? 0 : header->p_paddr, bytes, 12);
  put32(z, header->p_filesz, bytes, 16);
  put32(z, header->p_memsz, bytes, 20);
  put32(z, header->p_flags, bytes, 24);
  put32(z, header->p_align, bytes, 28);
}

// Fails only when the section index is escaped and the caller passed no extended index word. The
// other fields of the entry are already filled by then, but st_shndx is not.
bool zob_elf32_load_symbol(zob *z, const void *bytes, const void *shndx_word,
                           zob_elf_symbol_entry *entry) {
  entry->st_name = get32(z, bytes, 0);
  entry->st_value = get_address(z, bytes, 4);
  entry->st_size = get32(z, bytes, 8);
  entry->st_info = *at(bytes, 12);
  entry->st_other = *at(bytes, 13);
  // This field is not part of the file record, so it gets a defined value here.
  entry->st_target_internal = 0;
  uint32_t index = static_cast<uint32_t>(get16(z, bytes, 14));
  // The value 0xffff says that the real index is in the parallel 32-bit word, which is then taken
  // as it is.
  if (index == 0xffff) {
    if (shndx_word == nullptr) return false;
    index = static_cast<uint32_t>(get32(z, shndx_word, 0));
  } else if (index >= 0xff00) {
    // Reserved indexes move to the top of the 32-bit range, so 0xfff1 becomes 0xfffffff1. A real
    // section numbered 0xfff1, which can only come from the extended word, therefore stays
    // distinct from the reserved one.
    index += 0xffff0000;
  }
  entry->st_shndx = index;
  return true;
}

void zob_elf32_swap_symbol_out(zob *z, const zob_elf_symbol_entry *entry, void *bytes,
                               void *shndx_word) {
  put32(z, entry->st_name, bytes, 0);
  put32(z, entry->st_value, bytes, 4);
  put32(z, entry->st_size, bytes, 8);
  *at(bytes, 12) = entry->st_info;
  *at(bytes, 13) = entry->st_other;
  uint32_t index = entry->st_shndx;
  // Only a real section number that collides with the reserved 16-bit range needs the extended
  // word. For other indexes the word is not touched, so its initial value is up to the caller.
  if (index >= 0xff00 && index < ELF_SHN_LORESERVE) {
    // A caller that can have this many sections must supply the word, since the index cannot be
    // expressed without it.
    if (shndx_word == nullptr) _zob_internal_abort("zob/elfcode", 225, "zob_elf32_swap_symbol_out");
    put32(z, index, shndx_word, 0);
    index = 0xffff;
  }
  // The mask undoes the shift made on loading: 0xfffffff1 goes out as 0xfff1.
  put16(z, index & 0xffff, bytes, 14);
}

void zob_elf32_load_rel(zob *z, const void *bytes, zob_elf_reloc_entry *entry) {
  entry->r_offset = get32(z, bytes, 0);
  entry->r_info = get32(z, bytes, 4);
  // A REL record has no addend field, so the entry gets zero instead of being left unset.
  entry->r_addend = 0;
}

void zob_elf32_load_rela(zob *z, const void *bytes, zob_elf_reloc_entry *entry) {
  entry->r_offset = get32(z, bytes, 0);
  entry->r_info = get32(z, bytes, 4);
  // Addends are signed, so 0xfffffffc has to come in as -4 and not as a large positive number.
  entry->r_addend = z->target->header_get_signed32(at(bytes, 8));
}

// The addend is not written; any nonzero r_addend in the entry is lost from the record.
void zob_elf32_store_rel(zob *z, const zob_elf_reloc_entry *entry, void *bytes) {
  put32(z, entry->r_offset, bytes, 0);
  put32(z, entry->r_info, bytes, 4);
}

void zob_elf32_store_rela(zob *z, const zob_elf_reloc_entry *entry, void *bytes) {
  put32(z, entry->r_offset, bytes, 0);
  put32(z, entry->r_info, bytes, 4);
  put32(z, static_cast<uint64_t>(entry->r_addend), bytes, 8);
}

// The symbol index takes the upper 24 bits of the 32-bit field and the type the low 8. Symbol 5
// with type 2 gives 0x502. The index must stay below 0x1000000 to fit.
uint64_t zob_elf32_r_info(uint64_t symbol, uint64_t type) { return symbol * 256 + (type & 0xff); }
// Dropping the low 8 bits inverts the packing: 0x502 / 256 is 5.
uint64_t zob_elf32_r_sym(uint64_t info) { return info / 256; }

void zob_elf32_load_dyn(zob *z, const void *bytes, zob_elf_dynamic_entry *entry) {
  entry->d_tag = get32(z, bytes, 0);
  entry->d_val = get32(z, bytes, 4);
}

void zob_elf32_store_dyn(zob *z, const zob_elf_dynamic_entry *entry, void *bytes) {
  put32(z, entry->d_tag, bytes, 0);
  put32(z, entry->d_val, bytes, 4);
}

// Decodes one record only. The offsets vd_aux and vd_next are returned unchecked, so a caller that
// follows them must keep within the section itself.
void _zob_elf_load_verdef(zob *z, const void *bytes, zob_elf_version_def *record) {
  record->vd_version = static_cast<uint16_t>(get16(z, bytes, 0));
  record->vd_flags = static_cast<uint16_t>(get16(z, bytes, 2));
  record->vd_ndx = static_cast<uint16_t>(get16(z, bytes, 4));
  record->vd_cnt = static_cast<uint16_t>(get16(z, bytes, 6));
  record->vd_hash = static_cast<uint32_t>(get32(z, bytes, 8));
  record->vd_aux = static_cast<uint32_t>(get32(z, bytes, 12));
  record->vd_next = static_cast<uint32_t>(get32(z, bytes, 16));
}

void _zob_elf_store_verdef(zob *z, const zob_elf_version_def *record, void *bytes) {
  put16(z, record->vd_version, bytes, 0);
  put16(z, record->vd_flags, bytes, 2);
  put16(z, record->vd_ndx, bytes, 4);
  put16(z, record->vd_cnt, bytes, 6);
  put32(z, record->vd_hash, bytes, 8);
  put32(z, record->vd_aux, bytes, 12);
  put32(z, record->vd_next, bytes, 16);
}

void _zob_elf_load_verdaux(zob *z, const void *bytes, zob_elf_version_def_aux *record) {
  record->vda_name = static_cast<uint32_t>(get32(z, bytes, 0));
  record->vda_next = static_cast<uint32_t>(get32(z, bytes, 4));
}

void _zob_elf_store_verdaux(zob *z, const zob_elf_version_def_aux *record, void *bytes) {
  put32(z, record->vda_name, bytes, 0);
  put32(z, record->vda_next, bytes, 4);
}

// As with definitions, the links to the auxiliary and the next record are neither followed nor
// checked here.
void _zob_elf_load_verneed(zob *z, const void *bytes, zob_elf_version_need *record) {
  record->vn_version = static_cast<uint16_t>(get16(z, bytes, 0));
  record->vn_cnt = static_cast<uint16_t>(get16(z, bytes, 2));
  record->vn_file = static_cast<uint32_t>(get32(z, bytes, 4));
  record->vn_aux = static_cast<uint32_t>(get32(z, bytes, 8));
  record->vn_next = static_cast<uint32_t>(get32(z, bytes, 12));
}

void _zob_elf_store_verneed(zob *z, const zob_elf_version_need *record, void *bytes) {
  put16(z, record->vn_version, bytes, 0);
  put16(z, record->vn_cnt, bytes, 2);
  put32(z, record->vn_file, bytes, 4);
  put32(z, record->vn_aux, bytes, 8);
  put32(z, record->vn_next, bytes, 12);
}

void _zob_elf_load_vernaux(zob *z, const void *bytes, zob_elf_version_need_aux *record) {
  record->vna_hash = static_cast<uint32_t>(get32(z, bytes, 0));
  record->vna_flags = static_cast<uint16_t>(get16(z, bytes, 4));
  record->vna_other = static_cast<uint16_t>(get16(z, bytes, 6));
  record->vna_name = static_cast<uint32_t>(get32(z, bytes, 8));
  record->vna_next = static_cast<uint32_t>(get32(z, bytes, 12));
}

void _zob_elf_store_vernaux(zob *z, const zob_elf_version_need_aux *record, void *bytes) {
  put32(z, record->vna_hash, bytes, 0);
  put16(z, record->vna_flags, bytes, 4);
  put16(z, record->vna_other, bytes, 6);
  put32(z, record->vna_name, bytes, 8);
  put32(z, record->vna_next, bytes, 12);
}

void _zob_elf_load_versym(zob *z, const void *bytes, uint16_t *version) {
  *version = static_cast<uint16_t>(get16(z, bytes, 0));
}

void _zob_elf_store_versym(zob *z, uint16_t version, void *bytes) { put16(z, version, bytes, 0); }

// Writes at the current file position without seeking, so the caller must have positioned the file
// first. Returns 0, or -1 at the first short write, with the earlier records already written.
int zob_elf32_put_program_headers(zob *z, const zob_elf_program_header *headers, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    uint8_t bytes[ELF32_PHDR_SIZE] = {};
    _zob_elf32_store_program_header(z, &headers[i], bytes);
    if (zob_write(bytes, sizeof bytes, z) != sizeof bytes) return -1;
  }
  return 0;
}

// Writes the file header at offset 0 and then the whole section header table at e_shoff. The
// counts and e_shoff must be final before this is called.
bool zob_elf32_put_headers(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_file_header *header = &info->header;
  uint8_t bytes[ELF32_EHDR_SIZE];
  _zob_elf32_store_file_header(z, header, bytes);
  if (zob_seek(z, 0, SEEK_SET) != 0 || zob_write(bytes, sizeof bytes, z) != sizeof bytes)
    return false;

  uint32_t count = info->section_count;
  // A file without sections is complete once its file header is written.
  if (count == 0 || info->section_headers == nullptr) return true;
  // Section header 0 carries the numbers that the file header could not hold. With 70000 sections
  // e_shnum is stored as 0 and sh_size of this entry becomes 70000. The change is made in the
  // in-memory header and must precede the encoding of the table below.
  zob_elf_section_header *first = info->section_headers[0];
  if (header->e_phnum >= 0xffff) first->sh_info = header->e_phnum;
  if (header->e_shnum >= 0xff00) first->sh_size = header->e_shnum;
  if (header->e_shstrndx >= 0xff00) first->sh_link = header->e_shstrndx;

  auto *table = static_cast<uint8_t *>(zob_alloc_array(z, count, ELF32_SHDR_SIZE));
  if (table == nullptr) return false;
  for (uint32_t i = 0; i < count; i++)
    _zob_elf32_store_section_header(z, info->section_headers[i], table + i * ELF32_SHDR_SIZE);
  int64_t length = static_cast<int64_t>(count) * ELF32_SHDR_SIZE;
  // A failed seek skips the write, and the table is released on either outcome.
  bool written = zob_seek(z, static_cast<int64_t>(header->e_shoff), SEEK_SET) == 0 &&
                 zob_write(table, length, z) == length;
  zob_release(z, table);
  return written;
}

// Feeds the callback the file header, the program headers, and then each section header followed
// by that section's bytes. The order is part of the result, so changing it changes the digest.
bool zob_elf32_digest_contents(zob *z, zob_elf_digest_fn callback, void *argument) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_file_header header = info->header;
  // The table offsets are zeroed in a local copy, which keeps them out of the digest while the
  // real header stays intact.
  header.e_phoff = 0;
  header.e_shoff = 0;
  uint8_t bytes[ELF32_EHDR_SIZE];
  _zob_elf32_store_file_header(z, &header, bytes);
  callback(bytes, ELF32_EHDR_SIZE, argument);

  if (info->program_headers != nullptr)
    for (uint32_t i = 0; i < info->header.e_phnum; i++) {
      uint8_t phdr[ELF32_PHDR_SIZE] = {};
      _zob_elf32_store_program_header(z, &info->program_headers[i], phdr);
      callback(phdr, ELF32_PHDR_SIZE, argument);
    }

  for (uint32_t i = 0; i < info->section_count; i++) {
    zob_elf_section_header *shdr = info->section_headers[i];
    // The section's file offset is likewise cleared only in a copy.
    zob_elf_section_header copy = *shdr;
    copy.sh_offset = 0;
    uint8_t raw[ELF32_SHDR_SIZE];
    _zob_elf32_store_section_header(z, &copy, raw);
    callback(raw, ELF32_SHDR_SIZE, argument);
    // A NOBITS section occupies no file space, so only its header counts.
    if (shdr->sh_type == SHT_NOBITS) continue;
    // Bytes attached to the header come first, then those held by the section, and the file is
    // read only when neither exists.
    if (shdr->contents != nullptr) {
      callback(shdr->contents, shdr->sh_size, argument);
      continue;
    }
    zob_section *section = shdr->section;
    if (section == nullptr) continue;
    if (section->contents != nullptr) {
      callback(section->contents, section->size, argument);
      continue;
    }
    // The section has no contents pointer at this point, so the flag is cleared to agree with that
    // before the load. It stays cleared afterwards.
    section->flags &= ~SEC_HELD_IN_MEMORY;
    uint8_t *contents = nullptr;
    if (zob_section_load_contents(z, section, &contents) && contents != nullptr)
      callback(contents, section->size, argument);
    // The loaded buffer belongs to this loop. The pointer starts as null, so freeing it is also
    // valid when nothing was loaded.
    std::free(contents);
  }
  return true;
}

// Each step shifts in 4 bits and folds the top nibble back into bits 4 to 7, so the result stays
// below 0x10000000. For "ab" it goes from 0x61 to 0x672. Bytes are read as unsigned so that those
// above 0x7f do not turn negative.
uint32_t zob_elf_sysv_hash(const char *name) {
  uint32_t h = 0;
  for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xf0000000u;
    if (g != 0) {
      // For h = 0x12345678, g is 0x10000000. The xor with 0x10 gives 0x12345668, and clearing g
      // leaves 0x02345668.
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h;
}

// Multiplies by 33 and adds each byte, wrapping modulo 2^32. The empty name gives 5381 and "a"
// gives 5381 * 33 + 97 = 177670.
uint32_t zob_elf_times33_hash(const char *name) {
  uint32_t h = 5381;
  for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++)
    h = h * 33 + *p;
  return h;
}
