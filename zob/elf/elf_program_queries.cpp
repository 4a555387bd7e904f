// What programs may ask of an ELF file through the public header: a
// symbol's entry, a section's type, the groups and the machine number.
#include "zob/elf/elf_backend.h"
#include "zob/zob_elf.h"

namespace {

zob_elf_section_info *section_info_of(zob *z, const zob_section *section) {
  if (z == nullptr || z->target->flavour != zob_flavour_elf || section == nullptr) return nullptr;
  return zob_elf_section_data(section);
}

}  // namespace

const zob_elf_symbol_entry *zob_elf_symbol_entry_of(const zob_symbol *symbol) {
  const zob_elf_symbol_record *record = zob_elf_symbol_record_of(const_cast<zob_symbol *>(symbol));
  return record != nullptr ? &record->internal : nullptr;
}

bool zob_elf_section_is_note(zob *z, const zob_section *section) {
  const zob_elf_section_info *data = section_info_of(z, section);
  return data != nullptr && data->this_hdr.sh_type == SHT_NOTE;
}

bool zob_elf_make_section_nobits(zob *z, zob_section *section) {
  zob_elf_section_info *data = section_info_of(z, section);
  if (data == nullptr) return false;
  data->this_hdr.sh_type = SHT_NOBITS;
  return true;
}

uint64_t zob_elf_group_key_index(zob *z, const zob_section *group) {
  const zob_elf_section_info *data = section_info_of(z, group);
  if (data == nullptr) return 0;
  const zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  if (info == nullptr || info->section_headers == nullptr || backend == nullptr) return 0;
  uint32_t link = data->this_hdr.sh_link;
  if (link >= info->section_count || info->section_headers[link] == nullptr) return 0;
  const zob_elf_section_header *table = info->section_headers[link];
  if (table->sh_type != SHT_SYMTAB) return 0;
  uint64_t entry_size = backend->class_ops->sym_bytes;
  uint64_t n = data->this_hdr.sh_info;
  if (entry_size == 0 || n < 1 || n >= table->sh_size / entry_size) return 0;
  return n;
}

void zob_elf_set_group_key(zob *z, zob_section *group, zob_symbol *key) {
  if (zob_elf_section_info *data = section_info_of(z, group)) data->group.id = key;
}

zob_section *zob_elf_next_in_group(zob *z, const zob_section *section) {
  const zob_elf_section_info *data = section_info_of(z, section);
  return data != nullptr ? data->next_in_group : nullptr;
}

bool zob_elf_set_machine_number(zob *z, uint16_t machine) {
  if (z == nullptr || z->target->flavour != zob_flavour_elf || zob_elf_info(z) == nullptr)
    return false;
  zob_elf_info(z)->header.e_machine = machine;
  return true;
}
