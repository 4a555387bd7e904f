// Relocations of an input section in internal form, checked against the
// input's symbol table, and the relocation cookie.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_reloc_cookie.h"
#include "zob/zob_link.h"

namespace {

const zob_elf_class_ops *class_of(zob *z) { return zob_elf_backend(z)->class_ops; }

// Splits off the type bits: 0x502 gives symbol 5 in a 32-bit file, and 0x500000001 gives 5 in a
// 64-bit one.
uint64_t symbol_index(zob *z, uint64_t info) {
  return class_of(z)->address_bits == 32 ? info >> 8 : info >> 32;
}

// Records of one header, or false when its entry size is not a record
// size of the class or its size is not whole records.
bool header_records(zob *z, const zob_elf_section_header *header, uint64_t *records) {
  const zob_elf_class_ops *ops = class_of(z);
  uint64_t entsize = header->sh_entsize;
  if (entsize == 0 || (entsize != ops->rel_bytes && entsize != ops->rela_bytes) ||
      header->sh_size % entsize != 0)
    return false;
  *records = header->sh_size / entsize;
  return true;
}

// Every check that can refuse the headers, made before any record is
// converted: the internal array has room for the section's count only.
bool headers_fit(zob *z, zob_section *section, zob_elf_section_header *rel,
                 zob_elf_section_header *rela) {
  // A file size of zero is taken as unknown and turns the size checks off. The end of a header's
  // data is tested by subtracting the offset from the file size, because adding offset and size
  // could wrap around.
  uint64_t total = 0, file_size = zob_file_size(z);
  for (zob_elf_section_header *header : {rel, rela}) {
    if (header == nullptr) continue;
    uint64_t records;
    if (!header_records(z, header, &records)) return false;
    // A size past the file's end must not size an allocation.
    if (file_size != 0 && (header->sh_offset > file_size || header->sh_size > file_size - header->sh_offset))
      return false;
    total += records;
  }
  // A count summed over several relocation sections of one target (the
  // reader keeps only the last header) must still fit the file: it sizes
  // the internal array.
  if (file_size != 0 && section->reloc_count > file_size / class_of(z)->rel_bytes) return false;
  return total <= section->reloc_count;
}

// Positions the file first, as the section reader takes its bytes from the current position.
bool read_at(zob *z, zob_section *section, zob_elf_section_header *header, void *external,
             zob_elf_reloc_entry *internal) {
  if (zob_seek(z, static_cast<int64_t>(header->sh_offset), SEEK_SET) != 0) return false;
  return _zob_elf_read_reloc_section(z, section, header, external, internal);
}

// Symbols cached on the file belong to it and must outlive the cookie; only an array read for this
// cookie alone is freed. The comparison therefore has to come before the pointer is cleared.
void free_locals(zob_elf_reloc_cookie *cookie) {
  const zob_elf_file_info *info = zob_elf_info(cookie->input);
  if (cookie->locals != info->cached_symbols) std::free(cookie->locals);
  cookie->locals = nullptr;
}

}  // namespace

// Reads the records of one header from the current file position. `external` must hold `sh_size`
// bytes and `internal` must hold `rels_per_external` entries for each record. On failure the
// entries converted so far stay in the buffer and must not be used.
bool _zob_elf_read_reloc_section(zob *z, zob_section *section, zob_elf_section_header *header,
                                 void *external, zob_elf_reloc_entry *internal) {
  const zob_elf_class_ops *ops = class_of(z);
  uint64_t records;
  if (!header_records(z, header, &records)) {
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  if (zob_read(external, static_cast<int64_t>(header->sh_size), z) !=
      static_cast<int64_t>(header->sh_size)) {
    // A short read may leave no error code behind; an earlier one is kept because it says more.
    if (zob_get_error() == zob_err_ok) zob_set_error(zob_err_wrong_format);
    return false;
  }
  const zob_elf_section_header &symtab = zob_elf_info(z)->symtab_hdr;
  // The symbol count bounds the indexes below, so later code can look symbols up by them without
  // checking again. With 10 symbols, index 9 passes and 10 is refused.
  uint64_t symbols = symtab.sh_entsize == 0 ? 0 : symtab.sh_size / symtab.sh_entsize;
  void (*convert)(zob *, const void *, zob_elf_reloc_entry *) =
      header->sh_entsize == ops->rel_bytes ? ops->get_rel : ops->get_rela;
  const uint8_t *record = static_cast<const uint8_t *>(external);
  for (uint64_t i = 0; i < records; ++i) {
    convert(z, record, internal);
    uint64_t index = symbol_index(z, internal->r_info);
    if (symbols > 0 && index >= symbols) {
      _zob_error_handler("%B: bad reloc symbol index (0x%lx >= 0x%lx) for offset 0x%lx in section `%A'",
                         z, section, static_cast<unsigned long>(index),
                         static_cast<unsigned long>(symbols),
                         static_cast<unsigned long>(internal->r_offset));
      zob_set_error(zob_err_bad_value);
      return false;
    }
    // Without a symbol table the only index accepted is 0, which in ELF means no symbol.
    if (symbols == 0 && index != 0) {
      _zob_error_handler("%B: non-zero symbol index (0x%lx) for offset 0x%lx in section `%A' "
                         "when the object file has no symbol table",
                         z, section, static_cast<unsigned long>(index),
                         static_cast<unsigned long>(internal->r_offset));
      zob_set_error(zob_err_bad_value);
      return false;
    }
    internal += ops->rels_per_external;
    record += header->sh_entsize;
  }
  return true;
}

// Returns the section's relocations, REL records before RELA ones. Null means failure but also a
// section without relocations, so callers test `reloc_count` first. The caller may lend either
// buffer; `external` must then hold both headers' bytes and `internal` the entries for the
// section's whole count.
zob_elf_reloc_entry *_zob_elf_fetch_section_relocs(zob *z, zob_section *section, void *external,
                                                   zob_elf_reloc_entry *internal,
                                                   bool keep_memory) {
  zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return nullptr;
  // A cached array wins over a buffer the caller lent, which stays unfilled; callers must use the
  // returned pointer.
  if (data->relocs != nullptr) return static_cast<zob_elf_reloc_entry *>(data->relocs);
  if (section->reloc_count == 0) return nullptr;
  zob_elf_section_header *rel = data->rel.header, *rela = data->rela.header;
  if (!headers_fit(z, section, rel, rela)) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  const zob_elf_class_ops *ops = class_of(z);
  zob_elf_reloc_entry *own_internal = nullptr;
  void *own_external = nullptr;
  if (internal == nullptr) {
    uint64_t bytes = uint64_t{section->reloc_count} * ops->rels_per_external *
                     sizeof(zob_elf_reloc_entry);
    // An array that is to be cached comes from the file's arena, any other from the heap, where
    // the caller frees it.
    own_internal = static_cast<zob_elf_reloc_entry *>(keep_memory ? zob_alloc(z, bytes)
                                                                  : zob_alloc_heap(bytes));
    if (own_internal == nullptr) return nullptr;
    internal = own_internal;
  }
  bool ok = true;
  if (external == nullptr) {
    uint64_t bytes = (rel != nullptr ? rel->sh_size : 0) + (rela != nullptr ? rela->sh_size : 0);
    // At least one byte is requested, so that null can only mean that memory ran out.
    own_external = zob_alloc_heap(bytes == 0 ? 1 : bytes);
    ok = own_external != nullptr;
    external = own_external;
  }
  uint8_t *next_external = static_cast<uint8_t *>(external);
  zob_elf_reloc_entry *next_internal = internal;
  // Both headers fill the same two buffers back to back. After a failure the remaining header is
  // skipped, and `ok` carries the result to the cleanup.
  for (zob_elf_section_header *header : {rel, rela}) {
    if (!ok || header == nullptr) continue;
    ok = read_at(z, section, header, next_external, next_internal);
    next_external += header->sh_size;
    // Counted in internal entries: 48 bytes of 24-byte records are 2 records, which move the
    // cursor by 2 entries, or by 6 where a record converts to 3.
    next_internal += header->sh_size / header->sh_entsize * ops->rels_per_external;
  }
  // The raw bytes are needed only for the conversion, so they go on success and failure alike; a
  // buffer lent by the caller is not touched.
  std::free(own_external);
  if (!ok) {
    if (own_internal != nullptr) {
      if (keep_memory)
        zob_release(z, own_internal);
      else
        std::free(own_internal);
    }
    return nullptr;
  }
  // From here on the section refers to the array, so a buffer lent together with `keep_memory`
  // must live as long as the section uses it.
  if (keep_memory) data->relocs = internal;
  return internal;
}

// Fills the cookie with what is needed to resolve the input's relocation symbols, reading the
// local symbols unless the file has them cached. On failure the cookie holds no symbols to free.
bool _zob_elf_cookie_open(zob_elf_reloc_cookie *cookie, zob_link_job *job, zob *input) {
  zob_elf_file_info *info = zob_elf_info(input);
  const zob_elf_section_header &symtab = info->symtab_hdr;
  cookie->input = input;
  cookie->globals = info->global_entries;
  cookie->bad_symtab = info->bad_symtab;
  // ELF puts local symbols first and gives the index of the first global one in `sh_info`. A table
  // marked bad does not keep that order, so all its symbols are read as if local and the globals
  // start at 0.
  if (info->bad_symtab) {
    cookie->local_count = symtab.sh_size / class_of(input)->sym_bytes;
    cookie->first_global = 0;
  } else {
    cookie->local_count = cookie->first_global = symtab.sh_info;
  }
  cookie->symbol_shift = class_of(input)->address_bits == 32 ? 8 : 32;
  cookie->locals = info->cached_symbols;
  // Having no local symbols is a success with a null `locals`, so null alone is no sign of an
  // error.
  if (cookie->locals != nullptr || cookie->local_count == 0) return true;
  // Kept symbols live in the file's arena, so closing the file frees them.
  zob_elf_symbol_entry *buffer = nullptr;
  uint64_t file_size = zob_file_size(input);
  // `sh_info` comes from the file and sizes an allocation, so it may not exceed the number of
  // symbols the table has room for.
  bool fits = cookie->local_count <= symtab.sh_size / class_of(input)->sym_bytes &&
              (file_size == 0 || symtab.sh_size <= file_size);
  if (!fits) zob_set_error(zob_err_wrong_format);
  if (fits && job->keep_memory) {
    buffer = static_cast<zob_elf_symbol_entry *>(
        zob_alloc(input, cookie->local_count * sizeof(zob_elf_symbol_entry)));
    fits = buffer != nullptr;
  }
  if (fits)
    cookie->locals = zob_elf_get_elf_syms(input, &symtab, cookie->local_count, 0, buffer,
                                          nullptr, nullptr);
  // A table that does not fit, a failed allocation and a failed read all end here.
  if (cookie->locals == nullptr) {
    if (buffer != nullptr) zob_release(input, buffer);
    if (job->hooks != nullptr && job->hooks->print_error != nullptr)
      job->hooks->print_error(job, "%P%X: can not read symbols: %E\n");
    return false;
  }
  // Caching hands the array to the file, which is also what keeps the cookie's close from freeing
  // it.
  if (job->keep_memory) info->cached_symbols = cookie->locals;
  return true;
}

bool _zob_elf_cookie_load_relocs(zob_elf_reloc_cookie *cookie, zob_link_job *job, zob *input,
                                 zob_section *section) {
  // Handled apart because the fetch returns null for an empty section, which would read as a
  // failure. Equal null bounds make a walk from `first` to `end` do nothing.
  if (section->reloc_count == 0) {
    cookie->first = cookie->end = nullptr;
  } else {
    cookie->first = _zob_elf_fetch_section_relocs(input, section, nullptr, nullptr,
                                                  job->keep_memory);
    if (cookie->first == nullptr) return false;
    cookie->end = cookie->first + uint64_t{section->reloc_count} *
                                      class_of(input)->rels_per_external;
  }
  cookie->current = cookie->first;
  return true;
}

// Opens symbols and relocations together. If the second step fails, only the symbols are left to
// free, and the caller must not close the cookie.
bool _zob_elf_cookie_open_for_section(zob_elf_reloc_cookie *cookie, zob_link_job *job,
                                      zob_section *section) {
  zob *input = section->owner;
  if (!_zob_elf_cookie_open(cookie, job, input)) return false;
  if (_zob_elf_cookie_load_relocs(cookie, job, input, section)) return true;
  free_locals(cookie);
  return false;
}

void _zob_elf_cookie_release_relocs(zob_elf_reloc_cookie *cookie, zob_section *section) {
  zob_elf_section_info *data = zob_elf_section_data(section);
  // An array cached on the section stays for later readers; any other came from the heap and is
  // freed here. Clearing the pointers makes a second release harmless.
  if (cookie->first != nullptr && (data == nullptr || data->relocs != cookie->first))
    std::free(cookie->first);
  cookie->first = cookie->current = cookie->end = nullptr;
}

// Pairs with a successful open for the same section; with another section, the cached array would
// not be recognised and would be freed.
void _zob_elf_cookie_close_for_section(zob_elf_reloc_cookie *cookie, zob_section *section) {
  _zob_elf_cookie_release_relocs(cookie, section);
  free_locals(cookie);
}
