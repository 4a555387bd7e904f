// The symbol and relocation tables of an ELF file handed to programs through
// the target vector: the sizes of the pointer arrays they provide and the
// filling of them, null-terminated.
#include "zob/elf/elf_backend.h"

namespace {

int64_t pointer_bytes(uint64_t count) { return static_cast<int64_t>(8 * count); }

// A descriptor of an ELF target that has not been read or made as an ELF
// file has no tables to ask about.
bool has_tables(zob *z) {
  if (zob_elf_info(z) != nullptr) return true;
  zob_set_error(zob_err_invalid_op);
  return false;
}

bool has_dynamic_symbols(zob *z) {
  if (!has_tables(z)) return false;
  if (zob_elf_info(z)->dynsym_index != 0) return true;
  zob_set_error(zob_err_invalid_op);
  return false;
}

// A table the file cannot hold would have the caller allocate for nothing.
bool table_in_file(zob *z, const zob_elf_section_header *header) {
  if (header == nullptr || header->sh_size == 0 ||
      _zob_elf_fits_in_file(z, header->sh_offset, header->sh_size))
    return true;
  zob_set_error(zob_err_truncated);
  return false;
}

int64_t symbol_bound(zob *z, const zob_elf_section_header *header) {
  if (!table_in_file(z, header)) return -1;
  uint64_t n = header->sh_size / zob_elf_backend(z)->class_ops->sym_bytes;
  return n > 0 ? pointer_bytes(n) : 8;
}

uint64_t records_in(const zob_elf_section_header *header) {
  return header != nullptr && header->sh_entsize != 0 ? header->sh_size / header->sh_entsize : 0;
}

uint64_t records_of(const zob_section *section) {
  const zob_elf_section_header &h = zob_elf_section_data(section)->this_hdr;
  return h.sh_entsize != 0 ? h.sh_size / h.sh_entsize : 0;
}

bool is_dynamic_reloc_section(zob *z, const zob_section *section) {
  const zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return false;
  const zob_elf_section_header &h = data->this_hdr;
  return h.sh_link == zob_elf_info(z)->dynsym_index && (h.sh_type == SHT_REL || h.sh_type == SHT_RELA);
}

}  // namespace

int64_t _zob_elf_symbol_table_bound(zob *z) {
  if (!has_tables(z)) return -1;
  return symbol_bound(z, &zob_elf_info(z)->symtab_hdr);
}

int64_t _zob_elf_list_symbols(zob *z, zob_symbol **symbols) {
  if (!has_tables(z)) return -1;
  int64_t count = zob_elf_backend(z)->class_ops->load_symbols(z, symbols, false);
  if (count >= 0) z->symbol_count = static_cast<uint32_t>(count);
  return count;
}

int64_t _zob_elf_dynamic_symbol_bound(zob *z) {
  if (!has_dynamic_symbols(z)) return -1;
  return symbol_bound(z, &zob_elf_info(z)->dynsymtab_hdr);
}

int64_t _zob_elf_list_dynamic_symbols(zob *z, zob_symbol **symbols) {
  if (!has_dynamic_symbols(z)) return -1;
  int64_t count = zob_elf_backend(z)->class_ops->load_symbols(z, symbols, true);
  if (count >= 0) z->dynamic_symbol_count = static_cast<uint32_t>(count);
  return count;
}

int64_t _zob_elf_reloc_table_bound(zob *z, zob_section *section) {
  if (!has_tables(z)) return -1;
  const zob_elf_section_info *data = zob_elf_section_data(section);
  if (data != nullptr && (!table_in_file(z, data->rel.header) || !table_in_file(z, data->rela.header)))
    return -1;
  // A second table of one kind for the section adds to the count but not
  // to the tables kept: the count then sizes nothing the file holds.
  if (data != nullptr && (data->rel.header != nullptr || data->rela.header != nullptr) &&
      section->reloc_count != records_in(data->rel.header) + records_in(data->rela.header)) {
    zob_set_error(zob_err_bad_value);
    return -1;
  }
  return pointer_bytes(uint64_t{section->reloc_count} + 1);
}

int64_t _zob_elf_list_relocs(zob *z, zob_section *section, zob_reloc_entry **relocs,
                             zob_symbol **symbols) {
  if (!has_tables(z)) return -1;
  if (!zob_elf_backend(z)->class_ops->load_relocs(z, section, symbols, false)) return -1;
  uint32_t count = section->relocs != nullptr ? section->reloc_count : 0;
  for (uint32_t i = 0; i < count; i++) relocs[i] = &section->relocs[i];
  relocs[count] = nullptr;
  return count;
}

int64_t _zob_elf_dynamic_reloc_bound(zob *z) {
  if (!has_dynamic_symbols(z)) return -1;
  uint64_t total = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (is_dynamic_reloc_section(z, s)) {
      if (!table_in_file(z, &zob_elf_section_data(s)->this_hdr)) return -1;
      total += records_of(s);
    }
  return pointer_bytes(total + 1);
}

int64_t _zob_elf_list_dynamic_relocs(zob *z, zob_reloc_entry **relocs, zob_symbol **symbols) {
  if (!has_dynamic_symbols(z)) return -1;
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  int64_t total = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(z, s)) continue;
    if (!ops->load_relocs(z, s, symbols, true)) return -1;
    uint64_t count = s->relocs != nullptr ? records_of(s) : 0;
    for (uint64_t i = 0; i < count; i++) relocs[total++] = &s->relocs[i];
  }
  relocs[total] = nullptr;
  return total;
}
