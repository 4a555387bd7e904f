// The answers of the back ends to the library core.  The ELF-only questions
// are answered in zob/elf/elf_backend_queries.cpp.
#include "zob/core/backend_queries.h"
#include "zob/elf/elf_backend.h"
#include "zob/zob_coff.h"

const char *_zob_section_group_name(const zob_section *section) {
  zob *owner = section->owner;
  if (owner == nullptr || section->backend_data == nullptr) return nullptr;
  if (zob_elf_is_elf_file(owner))
    return (section->flags & SEC_GROUP) == 0 ? zob_elf_section_data(section)->group.name : nullptr;
  const coff_comdat_record *comdat = coff_section_comdat_get(owner, const_cast<zob_section *>(section));
  return comdat != nullptr ? comdat->name : nullptr;
}

bool _zob_gp_fields(zob *z, uint32_t **size, uint64_t **value) {
  if (zob_elf_is_elf_file(z)) {
    zob_elf_file_info *info = zob_elf_info(z);
    *size = &info->gp_size;
    *value = &info->gp;
    return true;
  }
  return false;
}
