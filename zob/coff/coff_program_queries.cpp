// What programs may ask of a PE/COFF file through the public header: the
// optional header and the long-section-name mode.
#include "zob/coff/coff_backend.h"
#include "zob/zob_coff.h"

namespace {

bool is_coff_target(const zob_target *target) {
  return target != nullptr && target->flavour == zob_flavour_coff && target->backend_data != nullptr;
}

}  // namespace

pe_optional_header *zob_pe_optional_header(zob *z) {
  if (z == nullptr || z->target == nullptr || z->target->flavour != zob_flavour_coff) return nullptr;
  pe_private_data *data = pe_data_of(z);
  return data != nullptr ? &data->optional : nullptr;
}

int zob_coff_long_section_names(const zob_target *target) {
  if (!is_coff_target(target)) return -1;
  return static_cast<const coff_backend_table *>(target->backend_data)->long_section_name_mode != 0;
}

void zob_coff_enable_long_section_names(zob *z, bool enable) {
  if (z == nullptr || !is_coff_target(z->target)) return;
  const coff_backend_table *backend = coff_backend(z);
  if (backend->enable_long_section_names != nullptr) backend->enable_long_section_names(z, enable);
}
