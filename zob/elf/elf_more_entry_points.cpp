// The rest of the generic ELF entry points: relocation hooks of back ends
// without relocation types, local-symbol values in merged sections, offsets
// in edited sections, program headers for callers, and a file read from
// memory.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"
#include "zob/elf/elf_link_services.h"
#include "zob/zob_link.h"
#include "zob/zob_merge.h"

namespace {

// Supplies default ELF answers for sections whose contents the link may have edited, and hands
// program headers to callers. info_kind says which edit a section went through and edit_data
// fetches the record of it; together they steer how symbol values, addends and offsets are mapped
// from input to output. These enumerators must agree with the kinds stored in the section's
// state_bits. The remaining functions serve callers directly, setting an error when the file or
// template does not qualify.
enum : uint32_t {
  info_none = 0,
  info_stabs = 1,
  info_merged = 2,
  info_eh_frame = 3,
};

// Section flag under which _zob_elf_output_offset_of counts words from the end of the section.
constexpr uint32_t reversed_copy = 0x4000000;
constexpr unsigned STT_SECTION = 3;

uint32_t info_kind(const zob_section *s) {
  return (s->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
}

// The result is untyped, and only info_kind tells which record it is, so the callers check the
// kind before they cast. It is null for a section without ELF data.
void *edit_data(const zob_section *s) {
  const zob_elf_section_info *d = zob_elf_section_data(s);
  return d != nullptr ? d->edit_info : nullptr;
}

bool is_elf(const zob *z) { return z != nullptr && zob_elf_is_elf_file(z); }

}  // namespace

// Must not return, because a caller would go on with a relocation whose type was never filled in.
[[noreturn]] void _zob_elf_no_info_to_howto(zob *, zob_reloc_entry *, const zob_elf_reloc_entry *) {
  _zob_internal_abort("zob/elf", 7776, "_zob_elf_no_info_to_howto");
}

int _zob_elf_default_reloc_class(const zob_elf_reloc_entry *) { return 0; }

uint64_t _zob_elf_local_symbol_value(zob *z, const zob_elf_symbol_entry *symbol,
                                     zob_section **section, uint64_t addend) {
  // The addend is added before the mapping because merged pieces move separately, and symbol plus
  // addend may lie in another piece than the symbol alone.
  uint64_t value = symbol->st_value + addend;
  zob_section *s = *section;
  if (s == nullptr || info_kind(s) != info_merged) return value;
  return _zob_merged_section_offset(z, section, static_cast<zob_merge_section_info *>(edit_data(s)),
                                    value);
}

uint64_t _zob_elf_local_reloc_addend_fix(zob *z, const zob_elf_symbol_entry *symbol,
                                         zob_section **section, zob_elf_reloc_entry *reloc) {
  zob_section *s = *section;
  uint64_t answer = s->output_section->vma + s->output_offset + symbol->st_value;
  // A section symbol names no piece of its own; only its addend tells which one is meant. Other
  // symbols leave here with the addend untouched.
  if ((s->flags & SEC_MERGE) == 0 || (symbol->st_info & 0xf) != STT_SECTION ||
      info_kind(s) != info_merged)
    return answer;
  zob_section *place = s;
  reloc->r_addend = static_cast<int64_t>(_zob_merged_section_offset(
      z, &place, static_cast<zob_merge_section_info *>(edit_data(s)),
      symbol->st_value + static_cast<uint64_t>(reloc->r_addend)));
  // The kept piece may live in another section. An excluded section then remembers where its
  // contents went.
  if (place != s && (s->flags & SEC_EXCLUDE) != 0) s->kept_section = place;
  *section = place;
  // Makes the returned address plus the new addend reach the kept piece. If the answer is 0x1000
  // and the piece is at 0x10 in a section placed at 0x2000, the addend becomes 0x10 + 0x2000 -
  // 0x1000 = 0x1010, and the sum is 0x2010.
  reloc->r_addend += static_cast<int64_t>(place->output_section->vma + place->output_offset -
                                          answer);
  return answer;
}

uint64_t _zob_elf_output_offset_of(zob *z, zob_link_job *job, zob_section *section,
                                   uint64_t offset) {
  switch (info_kind(section)) {
    case info_stabs:
      return _zob_stab_output_offset(section,
                                     static_cast<zob_stab_section_edit *>(edit_data(section)),
                                     offset);
    case info_eh_frame:
      return _zob_elf_eh_frame_map_offset(z, job, section, offset);
    default:
      break;
  }
  // Merged sections arrive here too, as they have no case above.
  if ((section->flags & reversed_copy) == 0) return offset;
  uint64_t word = zob_elf_backend(z)->class_ops->address_bits / 8;
  // With size 0x20 and 8-byte words, offset 0 maps to 0x18 and offset 0x18 to 0. The offset may be
  // at most size - word, since the subtraction is unsigned.
  return section->size - offset - word;
}

int64_t zob_elf_program_headers_bound(zob *z) {
  if (!is_elf(z)) {
    zob_set_error(zob_err_wrong_format);
    return -1;
  }
  return 64 * static_cast<int64_t>(zob_elf_info(z)->header.e_phnum);
}

// The caller's buffer must have room for e_phnum records.
int64_t zob_elf_copy_out_program_headers(zob *z, zob_elf_program_header *buffer) {
  if (!is_elf(z)) {
    zob_set_error(zob_err_wrong_format);
    return -1;
  }
  const zob_elf_file_info *info = zob_elf_info(z);
  // A file whose headers were not loaded yields 0, not -1, and nothing is copied.
  uint32_t count = info->program_headers != nullptr ? info->header.e_phnum : 0;
  if (count != 0) std::memcpy(buffer, info->program_headers, count * sizeof *buffer);
  return count;
}

zob *zob_elf_file_from_memory(zob *templ, uint64_t header_address, uint64_t *load_base,
                              int (*read)(uint64_t address, void *buffer, uint64_t length)) {
  const zob_elf_backend_info *backend =
      templ != nullptr && templ->target->flavour == zob_flavour_elf ? zob_elf_backend(templ)
                                                                     : nullptr;
  if (backend == nullptr || backend->read_from_memory_hook == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  return backend->read_from_memory_hook(templ, header_address, load_base, read);
}
