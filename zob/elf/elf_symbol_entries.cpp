// Reading ELF symbol entries and their names.
#include <cstdlib>

#include "zob/elf/elf_backend.h"

// Reads a run of symbols from a symbol table into internal form, and finds the name of a symbol
// already read. The range is checked against the table and the file before memory is taken; then
// raw entries, any extended section indexes and the result are filled in that order. Buffers
// passed as null are allocated here: the raw ones are freed on every path, while a result array
// allocated here goes to the caller on success. Null means failure or a count of zero.
zob_elf_symbol_entry *zob_elf_get_elf_syms(zob *z, const zob_elf_section_header *symtab,
                                           uint64_t count, uint64_t first,
                                           zob_elf_symbol_entry *entries, void *external,
                                           void *shndx_buffer) {
  if (z->target->flavour != zob_flavour_elf)
    _zob_internal_abort("zob/elf", 385, "zob_elf_get_elf_syms");
  if (count == 0) return nullptr;
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  uint64_t sym_bytes = ops->sym_bytes;

  // Entries past the end of the table would be read from whatever follows it.
  uint64_t in_table = symtab->sh_size / sym_bytes;
  // Written as a subtraction so that first + count cannot overflow. With 10 entries in the table,
  // first 8 and count 3 fail because only 2 remain.
  if (first > in_table || count > in_table - first) {
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  if (!_zob_elf_fits_in_file(z, symtab->sh_offset + first * sym_bytes, count * sym_bytes)) {
    zob_set_error(zob_err_truncated);
    return nullptr;
  }
  const zob_elf_section_header *shndx_hdr = nullptr;
  // The extended index table belongs to the main symbol table alone, so a read of another table
  // gets no extended words.
  if (symtab == &info->symtab_hdr && info->symtab_shndx_hdr.sh_size != 0)
    shndx_hdr = &info->symtab_shndx_hdr;

  void *own_external = nullptr, *own_shndx = nullptr;
  zob_elf_symbol_entry *own_entries = nullptr;
  zob_elf_symbol_entry *result = nullptr;
  const uint8_t *shndx_words = nullptr;
  uint64_t shndx_count = 0;

  if (external == nullptr) external = own_external = zob_alloc_heap_array(count, sym_bytes);
  if (external == nullptr ||
      !_zob_elf_read_at(z, symtab->sh_offset + first * sym_bytes, external, count * sym_bytes))
    goto done;
  if (shndx_hdr != nullptr) {
    // The extended table may be shorter than the symbol table: its words
    // reach only as far as it does.
    uint64_t words = shndx_hdr->sh_size / 4;
    // With 25 words, first 10 and count 20, only 15 words are read, and the last 5 symbols are
    // decoded with a null word.
    shndx_count = first < words ? (count < words - first ? count : words - first) : 0;
    if (shndx_count != 0) {
      if (shndx_buffer == nullptr) shndx_buffer = own_shndx = zob_alloc_heap_array(shndx_count, 4);
      if (shndx_buffer == nullptr ||
          !_zob_elf_read_at(z, shndx_hdr->sh_offset + first * 4, shndx_buffer, shndx_count * 4))
        goto done;
      shndx_words = static_cast<const uint8_t *>(shndx_buffer);
    }
  }

  if (entries == nullptr) entries = own_entries =
      static_cast<zob_elf_symbol_entry *>(zob_alloc_heap_array(count, sizeof(zob_elf_symbol_entry)));
  if (entries == nullptr) goto done;
  for (uint64_t i = 0; i < count; i++) {
    const void *word = i < shndx_count ? shndx_words + i * 4 : nullptr;
    if (!ops->get_symbol(z, static_cast<const uint8_t *>(external) + i * sym_bytes, word,
                         &entries[i])) {
      _zob_error_handler("%B symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section",
                         z, static_cast<unsigned long>(first + i));
      zob_set_error(zob_err_bad_value);
      std::free(own_entries);
      goto done;
    }
  }
  result = entries;

done:
  std::free(own_external);
  std::free(own_shndx);
  return result;
}

// An unnamed section symbol (type 3) takes its name from its section's header, which lies in the
// section name table, so table and offset change together. If the name is still empty, the
// caller's section supplies it; an unreadable name gives "(null)", not a null pointer.
const char *zob_elf_symbol_entry_name(zob *z, const zob_elf_section_header *symtab,
                                      const zob_elf_symbol_entry *entry, zob_section *section) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint32_t table = symtab->sh_link;
  uint64_t offset = entry->st_name;
  if (offset == 0 && (entry->st_info & 0xf) == 3 && entry->st_shndx < info->section_count) {
    table = info->header.e_shstrndx;
    offset = info->section_headers[entry->st_shndx]->sh_name;
  }
  const char *name = "";
  if (offset != 0) {
    if (offset > UINT32_MAX) return "(null)";
    name = zob_elf_string_at(z, table, static_cast<uint32_t>(offset));
    if (name == nullptr) return "(null)";
  }
  if (section != nullptr && *name == 0) name = section->name;
  return name;
}
