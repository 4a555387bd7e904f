// The small ELF link services the vectors and back-end tables point at.
#include <cstring>

#include "zob/elf/elf_link_services.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/zob_link.h"

// Answers the small questions that ELF vectors and back-end tables ask through their slots:
// whether a symbol goes in the hash, how exception-frame addresses are encoded, whether two
// targets relocate alike, how a discarded section is treated and where common symbols live. The
// functions keep no state and do not call one another. Each one reads only the records it is
// handed, so those records, such as a section's output placement, must be filled in before the
// call.
bool _zob_elf_symbol_goes_in_hash(zob_link_symbol *entry) {
  const zob_elf_link_entry *h = zob_elf_entry(entry);
  // Tested before the kind, so a symbol made local stays out even when it has a good definition.
  if (h->made_local) return false;
  switch (entry->kind) {
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK:
      return false;
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      // A definition whose section got no place in the output stays out too. The null test on the
      // section has to come first because the second test reads through it.
      return entry->u.def.section != nullptr && entry->u.def.section->output_section != nullptr;
    default:
      return true;
  }
}

bool _zob_elf_report_as_needed(zob_link_job *job, zob_link_symbol *symbol, zob *z,
                               uint32_t kind) {
  // A front end that notices nothing lets every library through.
  if (job->hooks == nullptr || job->hooks->symbol_noticed == nullptr) return true;
  return job->hooks->symbol_noticed(job, symbol, z, nullptr, 0, kind, nullptr);
}


const char *zob_elf_soname_of(zob *z) {
  // The ELF test guards the next line, which reads the file's private record as an ELF one.
  if (z->format != zob_format_object || !zob_elf_is_elf_file(z)) return nullptr;
  return zob_elf_info(z)->soname;
}


unsigned _zob_elf_eh_pointer_width(zob *z) {
  const zob_elf_file_info *info = zob_elf_info(z);
  // Byte 4 of e_ident is the ELF class, and 2 means 64-bit. Everything else, a missing record
  // included, falls back to 4-byte pointers.
  return info != nullptr && info->header.e_ident[4] == 2 ? 8 : 4;
}

bool _zob_elf_eh_pcrel_allowed() { return true; }

// Stores the distance from the field's own output address to the target. With vma 0x1000,
// output_offset 0x20, offset 8 and address 0x2000 it is 0x2000 - 0x1028 = 0xfd8. A target below
// the field wraps to the two's complement of the negative distance.
unsigned _zob_elf_eh_encode_pcrel(zob *, zob_link_job *, zob_section *section, uint64_t offset,
                                  uint64_t address, uint64_t *encoded) {
  *encoded = address - (section->output_section->vma + section->output_offset + offset);
  // The DWARF pointer encoding for a PC-relative, signed 4-byte value.
  return 0x1b;
}

bool _zob_elf_same_target_test(const zob_target *a, const zob_target *b) { return a == b; }

bool _zob_elf_same_reloc_family(const zob_target *a, const zob_target *b) {
  if (a == b) return true;
  // Both flavours are checked before the back-end records are fetched, since a target that is not
  // ELF has none to compare.
  if (a->flavour != zob_flavour_elf || b->flavour != zob_flavour_elf) return false;
  const zob_elf_backend_info *ba = zob_elf_backend(a), *bb = zob_elf_backend(b);
  // One architecture and one compatibility rule: the back ends relocate
  // alike.
  return ba != nullptr && bb != nullptr && ba->arch_id == bb->arch_id &&
         ba->reloc_target_compatible == bb->reloc_target_compatible;
}

unsigned _zob_elf_policy_for_discarded(zob_section *section) {
  // The flag outranks the name: a debugging section gets 2 whatever it is called.
  if ((section->flags & SEC_DEBUGGING) != 0) return 2;
  if (std::strcmp(section->name, ".eh_frame") == 0 ||
      std::strcmp(section->name, ".vorc_except_table") == 0)
    return 0;
  return 3;
}

bool _zob_elf_is_common_sym(const zob_elf_symbol_entry *entry) {
  return entry->st_shndx == ELF_SHN_COMMON;
}
uint32_t _zob_elf_index_for_common(zob_section *) { return ELF_SHN_COMMON; }
zob_section *_zob_elf_common_home(zob_section *) { return &zob_com_section; }

// Only the output's class matters: 64 address bits give 8 bytes and 32 give 4, for every symbol
// alike.
uint32_t _zob_elf_got_entry_bytes(zob *output, zob_link_job *, zob_link_symbol *, zob *, uint64_t) {
  return zob_elf_backend(output)->class_ops->address_bits / 8u;
}

