// What the library core asks of an ELF file or target: its class, address
// size, sign extension and page sizes.
#include "zob/backend_queries.h"
#include "zob/elf/elf_backend.h"

namespace {

// Page sizes set by a program for one run; they replace the back end's.
struct page_size_override {
  const zob_target *target;
  uint64_t max;
  uint64_t common;
};
page_size_override overrides[16];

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

// Program-header requests come with the segment planner.
bool _zob_elf_record_program_header(zob *, uint32_t, bool, uint32_t, bool, uint64_t, bool, bool,
                                    uint32_t, zob_section **) {
  zob_set_error(zob_err_invalid_op);
  return false;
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
  if (alternative != 0 && code == 0) return false;
  info->header.e_machine = static_cast<uint16_t>(code);
  return true;
}

uint64_t _zob_elf_max_page_size(const zob_target *target) {
  const page_size_override *o = override_for(target, false);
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
  if (page_size_override *o = override_for(target, true)) o->max = value;
}

void _zob_elf_set_common_page_size(const zob_target *target, uint64_t value) {
  if (page_size_override *o = override_for(target, true)) o->common = value;
}
