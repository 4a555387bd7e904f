// The generic 32-bit ELF vectors of either byte order, each the other's
// alternative.  They accept any machine, below the machine vectors.
#include "zob/elf/elf_vectors.h"

namespace {

// Without relocation types the relocations of an object cannot be applied.
void elf32_plain_reject_relocs(zob *z, zob_section *section, void *failed) {
  if ((section->flags & SEC_RELOC) == 0) return;
  _zob_error_handler("%B: Relocations in generic ELF (EM: %d)", z,
                     static_cast<int>(zob_elf_info(z)->header.e_machine));
  zob_set_error(zob_err_wrong_format);
  *static_cast<bool *>(failed) = true;
}

bool elf32_plain_add_symbols(zob *z, zob_link_job *job) {
  bool failed = false;
  zob_map_over_sections(z, elf32_plain_reject_relocs, &failed);
  return !failed && elf_link_add_object_symbols(z, job);
}

constexpr zob_target generic_target(const char *name, zob_byte_order order,
                                    const zob_target *alternative) {
  zob_target t = _zob_elf32_target(name, order, &zob_elf32_generic_backend);
  t.match_priority = 2;
  t.alternative_target = alternative;
  t.reloc_kind_by_code = zob_default_howto_for_code;
  t.is_local_label_name = _zob_elf_local_label_test;
  t.link_add_symbols = elf32_plain_add_symbols;
  return t;
}

}  // namespace

// Machine 0 has no relocation types of its own to tell apart.
const zob_howto elf32_plain_howto = {
    .type = 0,
    .right_shift = 0,
    .size_code = 0,
    .bit_size = 0,
    .pc_relative = false,
    .bit_position = 0,
    .overflow_check = ZOB_OVF_NONE,
    .hook = nullptr,
    .name = "UNKNOWN",
    .partial_in_place = false,
    .source_mask = 0,
    .dest_mask = 0,
    .pcrel_offset = false,
};

void elf32_plain_set_howto(zob *, zob_reloc_entry *reloc, const zob_elf_reloc_entry *) {
  reloc->howto = &elf32_plain_howto;
}

constinit const zob_target zob_elf32_little_vec =
    generic_target("elf32-little", zob_endian_little, &zob_elf32_big_vec);
constinit const zob_target zob_elf32_big_vec =
    generic_target("elf32-big", zob_endian_big, &zob_elf32_little_vec);
