// What programs may ask of an ELF file through the public header: a
// symbol's entry, a section's type, the groups and the machine number.
#include "zob/elf/elf_backend.h"
#include "zob/zob_elf.h"

namespace {

// Answers questions about ELF sections and symbols, and makes the few changes a program may ask
// for, by reading and writing the ELF data attached to each section and to the file. Section calls
// go through one lookup that yields null for a missing file, a missing section or another format,
// so those cases become a plain "no", zero or null, or an error where the call builds something.
// Groups are kept as a ring: the group section points at its first member, and the members point
// at one another in a circle. Header changes made here alter the in-memory copy.
zob_elf_section_info *section_info_of(zob *z, const zob_section *section) {
  if (z == nullptr || z->target->flavour != zob_flavour_elf || section == nullptr) return nullptr;
  return zob_elf_section_data(section);
}

}  // namespace

const zob_elf_symbol_entry *zob_elf_symbol_entry_of(const zob_symbol *symbol) {
  const zob_elf_symbol_record *record = zob_elf_symbol_record_of(const_cast<zob_symbol *>(symbol));
  // Points into the symbol's own record, so it is not the caller's to free.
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

// Zero stands for every failure, which is unambiguous because symbol index 0 is reserved in ELF
// and is refused below too.
uint64_t zob_elf_group_key_index(zob *z, const zob_section *group) {
  const zob_elf_section_info *data = section_info_of(z, group);
  if (data == nullptr) return 0;
  const zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  if (info == nullptr || info->section_headers == nullptr || backend == nullptr) return 0;
  uint32_t link = data->this_hdr.sh_link;
  // sh_link comes from the file, so it is checked against the header table before use.
  if (link >= info->section_count || info->section_headers[link] == nullptr) return 0;
  const zob_elf_section_header *table = info->section_headers[link];
  if (table->sh_type != SHT_SYMTAB) return 0;
  uint64_t entry_size = backend->class_ops->sym_bytes;
  uint64_t n = data->this_hdr.sh_info;
  // The index must name a whole entry after the first: a 160-byte table of 16-byte symbols accepts
  // 1 to 9.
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

zob_section *zob_elf_add_comdat_group(zob *z, zob_symbol *key, zob_section *const *members,
                                      uint32_t count) {
  if (z == nullptr || z->target->flavour != zob_flavour_elf || zob_elf_info(z) == nullptr ||
      key == nullptr || count == 0 || z->output_started) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  // All members are checked before anything is created, so a refused call changes nothing. A
  // non-null next_in_group means the section already belongs to a group.
  for (uint32_t i = 0; i < count; i++) {
    const zob_elf_section_info *data = section_info_of(z, members[i]);
    if (data == nullptr || members[i]->owner != z || data->next_in_group != nullptr) {
      zob_set_error(zob_err_invalid_op);
      return nullptr;
    }
  }
  zob_section *group = zob_section_create_dup_with_flags(
      z, ".group", SEC_GROUP | SEC_LINK_ONCE | SEC_READONLY | SEC_EXCLUDE | SEC_CONTENTS);
  // One 4-byte word for the group's flags and one per member: three members take 16 bytes.
  uint64_t size = (uint64_t{count} + 1) * 4;
  if (group == nullptr || !zob_section_set_size(z, group, size)) return nullptr;
  group->alignment_power = 2;
  // Filled with the members' indexes once the file is laid out.
  group->contents = static_cast<uint8_t *>(zob_alloc_zeroed(z, size));
  zob_elf_section_info *data = zob_elf_section_data(group);
  if (group->contents == nullptr || data == nullptr) return nullptr;
  data->group.id = key;
  // Linking starts after the last step that can fail, so a failed call leaves the members outside
  // any group.
  data->next_in_group = members[0];
  for (uint32_t i = 0; i < count; i++) {
    zob_elf_section_info *member = zob_elf_section_data(members[i]);
    member->group.name = key->name;
    member->group_section = group;
    // The remainder closes the ring: of three members the last points back to the first. A lone
    // member points to itself, which still marks it as grouped.
    member->next_in_group = members[(i + 1) % count];
  }
  return group;
}

bool zob_elf_read_inflated(zob *z, zob_section *section) {
  zob_elf_section_info *data = section_info_of(z, section);
  if (data == nullptr || (data->this_hdr.sh_flags & SHF_COMPRESSED) == 0) return true;
  // The 32-bit compression header: type, size, alignment.
  uint8_t header[12];
  // A section already in a compression state, or too short to hold the header, is refused before
  // any field changes.
  if (zob_section_compress_state(section) != ZOB_COMPRESS_NONE || section->size < sizeof header ||
      !zob_section_get_contents(z, section, header, 0, sizeof header)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  constexpr uint32_t ELFCOMPRESS_ZLIB = 1;
  if (z->target->header_get32(header) != ELFCOMPRESS_ZLIB) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The stored bytes then read as the library's own form, whose header is
  // as long; a size the stream does not fill fails the read.
  section->compressed_size = section->size;
  section->size = z->target->header_get32(header + 4);
  section->state_bits = (section->state_bits & ~ZOB_SEC_COMPRESS_MASK) | ZOB_COMPRESS_SIZED;
  uint32_t alignment = z->target->header_get32(header + 8);
  // Zero or a value that is no power of two leaves the alignment as it was; 8 gives a power of 3.
  if (alignment != 0 && (alignment & (alignment - 1)) == 0)
    section->alignment_power = static_cast<uint32_t>(__builtin_ctz(alignment));
  // With the flag gone, a second call returns true at once and does not convert the section again.
  data->this_hdr.sh_flags &= ~uint64_t{SHF_COMPRESSED};
  return true;
}
