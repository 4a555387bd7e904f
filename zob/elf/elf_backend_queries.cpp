// What the library core asks of an ELF file or target: its class, address
// size, sign extension, page sizes and recorded program headers.
#include <cstring>

#include "zob/core/backend_queries.h"
#include "zob/elf/elf_backend.h"

namespace {

// Page sizes set by a program for one run; they replace the back end's.
struct page_size_override {
  // A null target marks a free slot. Slots are handed out from the front and are not given back,
  // so the first free one ends the used part of the table.
  const zob_target *target;
  // Zero means not set, here and in common. A slot made for one of the two page sizes therefore
  // leaves the other to the back end.
  uint64_t max;
  uint64_t common;
};
page_size_override overrides[16];

// Finds the slot of a target, or with create claims the first free one for it. The result is null
// when the target has no slot and create is false, and also when all 16 slots belong to other
// targets, so callers must test it either way.
page_size_override *override_for(const zob_target *target, bool create) {
  for (page_size_override &o : overrides) {
    if (o.target == target) return &o;
    if (o.target == nullptr) {
      if (!create) return nullptr;
      o.target = target;
      return &o;
    }
  }
  return nullptr;
}

}  // namespace

bool _zob_elf_section_standard_compressed(const zob_section *section) {
  const zob_elf_section_info *info = zob_elf_section_data(section);
  return info != nullptr && (info->this_hdr.sh_flags & SHF_COMPRESSED) != 0;
}

// Without an ELF back end the answer is 1, the class byte of the 32-bit operations. It agrees with
// the 32 that _zob_elf_address_bits gives in the same case.
int _zob_elf_file_class(const zob *z) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  return backend != nullptr ? backend->class_ops->class_byte : 1;
}

int _zob_elf_address_bits(const zob *z) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  return backend != nullptr ? backend->class_ops->address_bits : 32;
}

int _zob_elf_sign_extends(const zob *z) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  return backend != nullptr && backend->vma_sign_extends ? 1 : 0;
}

// A request becomes a node at the end of the output's segment plan, which
// the planner then takes as supplied.
bool _zob_elf_record_program_header(zob *z, uint32_t type, bool flags_valid, uint32_t flags,
                                    bool paddr_valid, uint64_t paddr, bool includes_file_header,
                                    bool includes_phdrs, uint32_t count,
                                    zob_section **sections) {
  zob_elf_file_info *info = zob_elf_info(z);
  // A file opened only for reading has no output record and so no plan to add to. A count without
  // a section array is refused here, before a node is made.
  if (info == nullptr || info->output == nullptr || (count != 0 && sections == nullptr)) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  zob_elf_segment_plan *node = _zob_elf_new_segment_plan(z, count);
  if (node == nullptr) return false;
  node->p_type = type;
  node->p_flags = flags;
  node->p_flags_valid = flags_valid;
  node->p_paddr = paddr;
  node->p_paddr_valid = paddr_valid;
  node->includes_filehdr = includes_file_header;
  node->includes_phdrs = includes_phdrs;
  node->section_count = count;
  // Only the pointers are copied, so the sections must outlive the plan while the caller's array
  // need not. The test keeps a null array, allowed when count is 0, away from memcpy.
  if (count != 0) std::memcpy(node->sections, sections, count * sizeof *sections);
  // Appending keeps the nodes in the order of the calls. The first node has no predecessor and
  // becomes the head.
  zob_elf_segment_plan *last = zob_elf_segment_plan_of(z);
  if (last == nullptr) {
    info->output->segment_plan = node;
    return true;
  }
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return true;
}

bool _zob_elf_use_alt_machine_code(zob *z, int alternative) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  zob_elf_file_info *info = zob_elf_info(z);
  if (backend == nullptr || info == nullptr) return false;
  uint32_t code;
  switch (alternative) {
    case 0: code = backend->e_machine_value; break;
    case 1: code = backend->alt_machine_1; break;
    case 2: code = backend->alt_machine_2; break;
    default: return false;
  }
  // Zero in an alternative slot means the back end has no such code. Alternative 0 is exempt
  // because a main code of zero is legitimate, as in the generic back end.
  if (alternative != 0 && code == 0) return false;
  info->header.e_machine = static_cast<uint16_t>(code);
  return true;
}

uint64_t _zob_elf_max_page_size(const zob_target *target) {
  const page_size_override *o = override_for(target, false);
  // Setting a page size to 0 drops the override again, since a zero falls through to the back
  // end's value.
  if (o != nullptr && o->max != 0) return o->max;
  const zob_elf_backend_info *backend = zob_elf_backend(target);
  return backend != nullptr ? backend->page_size_max : 0;
}

uint64_t _zob_elf_common_page_size(const zob_target *target) {
  const page_size_override *o = override_for(target, false);
  if (o != nullptr && o->common != 0) return o->common;
  const zob_elf_backend_info *backend = zob_elf_backend(target);
  return backend != nullptr ? backend->page_size_common : 0;
}

void _zob_elf_set_max_page_size(const zob_target *target, uint64_t value) {
  // When no slot can be had the request is dropped and the back end's size stays in force.
  if (page_size_override *o = override_for(target, true)) o->max = value;
}

void _zob_elf_set_common_page_size(const zob_target *target, uint64_t value) {
  if (page_size_override *o = override_for(target, true)) o->common = value;
}
