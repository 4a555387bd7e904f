// What an ELF copy carries from an input section or symbol to its output one
// beyond the library's own fields: header types and flags the library flags
// cannot say, group membership, link-order partners, table entry sizes and
// the indexes of symbols that sit in the input's own tables; and the repair
// of group contents after members or groups were dropped.
#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"
#include "zob/zob_link.h"

namespace {

constexpr const char *here = "zob/elf";
constexpr uint64_t os_and_processor_flags = 0xfff00000;
constexpr uint32_t link_once_bits = SEC_LINK_ONCE | SEC_LINK_DUPLICATES;

bool both_elf(const zob *a, const zob *b) {
  return a != nullptr && b != nullptr && a->target->flavour == zob_flavour_elf &&
         b->target->flavour == zob_flavour_elf;
}

// The type is copied only when the library flags still say the same thing,
// so a section whose flags the user changed keeps the type the output gives.
bool same_kind(const zob_section *in, const zob_section *out, bool final_link) {
  if (in->flags == out->flags) return true;
  if (!final_link) return false;
  uint32_t differ = in->flags ^ out->flags;
  return (differ & ~(link_once_bits | SEC_RELOC)) == 0;
}

}  // namespace

bool _zob_elf_carry_section_setup(zob *input, zob_section *isec, zob *output, zob_section *osec,
                                  zob_link_job *job) {
  if (!both_elf(input, output)) return true;
  zob_elf_section_info *in = zob_elf_section_data(isec);
  zob_elf_section_info *out = zob_elf_section_data(osec);
  if (out == nullptr) {
    _zob_assert_fail(here, 6404);
    return true;
  }
  if (in == nullptr) return true;
  bool final_link = job != nullptr && !job->relocatable;
  zob_elf_section_header *ih = &in->this_hdr;
  zob_elf_section_header *oh = &out->this_hdr;
  if (oh->sh_type == SHT_NULL && same_kind(isec, osec, final_link)) oh->sh_type = ih->sh_type;
  oh->sh_flags |= ih->sh_flags & os_and_processor_flags;
  // The stored bytes are copied as they are, so their form goes with them.
  if (zob_section_compress_state(isec) == ZOB_COMPRESS_NONE)
    oh->sh_flags |= ih->sh_flags & SHF_COMPRESSED;
  if (!final_link) {
    const zob_section *group = in->group_section;
    if (group == nullptr || (group->flags & SEC_MADE_BY_LINKER) == 0) {
      if ((ih->sh_flags & SHF_GROUP) != 0) oh->sh_flags |= SHF_GROUP;
      out->next_in_group = in->next_in_group;
      out->group = in->group;
    }
  }
  if ((ih->sh_flags & SHF_LINK_ORDER) != 0) {
    oh->sh_flags |= SHF_LINK_ORDER;
    out->linked_to = in->linked_to;
  }
  osec->state_bits = (osec->state_bits & ~ZOB_SEC_USE_RELA) | (isec->state_bits & ZOB_SEC_USE_RELA);
  return true;
}

bool _zob_elf_carry_section_fields(zob *input, zob_section *isec, zob *output,
                                   zob_section *osec) {
  if (!both_elf(input, output)) return true;
  zob_elf_section_info *in = zob_elf_section_data(isec);
  zob_elf_section_info *out = zob_elf_section_data(osec);
  if (in != nullptr && out != nullptr) {
    const zob_elf_section_header *ih = &in->this_hdr;
    out->this_hdr.sh_entsize = ih->sh_entsize;
    switch (ih->sh_type) {
      case SHT_SYMTAB:
      case SHT_DYNSYM:
      case SHT_VERDEF:
      case SHT_VERNEED:
        out->this_hdr.sh_info = ih->sh_info;
        break;
      case SHT_GROUP:
        // The library size leaves out the members' relocation sections,
        // which the copy's group lists again beside their members.
        if (osec->size == isec->size && ih->sh_size > osec->size) osec->size = ih->sh_size;
        break;
      default:
        break;
    }
  }
  return _zob_elf_carry_section_setup(input, isec, output, osec, nullptr);
}

bool _zob_elf_carry_symbol_fields(zob *input, zob_symbol *isym, zob *output, zob_symbol *osym) {
  if (!both_elf(input, output)) return true;
  zob_elf_symbol_record *in = zob_elf_symbol_record_of(isym);
  zob_elf_symbol_record *out = zob_elf_symbol_record_of(osym);
  if (in == nullptr || out == nullptr || in->internal.st_shndx == 0 ||
      isym->section != &zob_abs_section)
    return true;
  const zob_elf_file_info *info = zob_elf_info(input);
  uint32_t index = in->internal.st_shndx;
  uint32_t strtab = info->symtab_index != 0 ? info->symtab_hdr.sh_link : 0;
  uint32_t marked = index;
  if (index == info->symtab_index)
    marked = 0xffffff40;
  else if (index == info->dynsym_index)
    marked = 0xffffff41;
  else if (index == strtab)
    marked = 0xffffff42;
  else if (index == info->header.e_shstrndx)
    marked = 0xffffff43;
  else if (index == info->symtab_shndx_index)
    marked = 0xffffff44;
  out->internal.st_shndx = marked;
  return true;
}

namespace {

bool is_dropped(const zob_section *s, const zob_section *marker) {
  return marker != nullptr ? s->output_section == marker : s->output_section == nullptr;
}

// Relocation headers that sat in the group beside their member go with it.
uint64_t member_bytes(const zob_section *member) {
  uint64_t bytes = 4;
  const zob_elf_section_info *d = zob_elf_section_data(member);
  if (d == nullptr) return bytes;
  if (d->rel.header != nullptr && (d->rel.header->sh_flags & SHF_GROUP) != 0) bytes += 4;
  if (d->rela.header != nullptr && (d->rela.header->sh_flags & SHF_GROUP) != 0) bytes += 4;
  return bytes;
}

void leave_group(zob_section *member) {
  zob_section *out = member->output_section;
  if (out == nullptr || out == &zob_abs_section) return;
  zob_elf_section_info *d = zob_elf_section_data(out);
  if (d == nullptr) return;
  d->this_hdr.sh_flags &= ~static_cast<uint64_t>(SHF_GROUP);
  d->group.name = nullptr;
  d->next_in_group = nullptr;
}

void trim_group(zob *input, zob_section *group, zob_section *marker) {
  zob_elf_section_info *gd = zob_elf_section_data(group);
  zob_section *first = gd->next_in_group;
  bool group_dropped = is_dropped(group, marker);
  uint64_t removed = 0;
  // A ring that passes more sections than the file has never closes.
  uint64_t steps_left = input->section_count;
  for (zob_section *m = first; m != nullptr && steps_left-- != 0;) {
    bool member_dropped = is_dropped(m, marker);
    if (!member_dropped && group_dropped) leave_group(m);
    if (member_dropped && !group_dropped) removed += member_bytes(m);
    const zob_elf_section_info *md = zob_elf_section_data(m);
    m = md != nullptr ? md->next_in_group : nullptr;
    if (m == first) break;
  }
  if (removed == 0) return;
  if (marker != nullptr) {
    if (group->raw_size == 0) group->raw_size = group->size;
    group->size = group->raw_size > removed ? group->raw_size - removed : 0;
  } else if (group->output_section != nullptr) {
    zob_section *out = group->output_section;
    out->size = out->size > removed ? out->size - removed : 0;
  }
}

}  // namespace

bool _zob_elf_trim_group_members(zob *input, zob_section *marker) {
  if (input == nullptr || !zob_elf_is_elf_file(input)) return true;
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    const zob_elf_section_info *d = zob_elf_section_data(s);
    if (d == nullptr || d->this_hdr.sh_type != SHT_GROUP || d->next_in_group == nullptr) continue;
    trim_group(input, s, marker);
  }
  return true;
}

void _zob_elf_keep_extended_os_abi(zob *input, zob *output) {
  constexpr unsigned EI_OSABI = 7, OSABI_EXTENDED = 3;
  zob_elf_file_info *in = zob_elf_info(input), *out = zob_elf_info(output);
  if (in->header.e_ident[EI_OSABI] != OSABI_EXTENDED || zob_elf_backend(output)->os_abi_value != 0)
    return;
  out->has_special_symbols = true;
  out->header.e_ident[EI_OSABI] = OSABI_EXTENDED;
}
