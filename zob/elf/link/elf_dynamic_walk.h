// A walk over the entries of a `.dynamic` section's bytes, bounded by the
// section's size as well as by DT_NULL.
#pragma once

#include "zob/elf/elf_backend.h"

enum class zob_elf_dynamic_walk_end { at_null, at_end, stopped };

// Calls `visit` (entry) for each entry before DT_NULL; a false answer stops
// the walk.
template <class Visit>
zob_elf_dynamic_walk_end zob_elf_walk_dynamic(zob *z, const uint8_t *bytes, uint64_t size,
                                              Visit visit) {
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  uint64_t step = ops->dyn_bytes;
  for (uint64_t at = 0; step != 0 && at + step <= size; at += step) {
    zob_elf_dynamic_entry entry;
    ops->get_dyn(z, bytes + at, &entry);
    if (entry.d_tag == 0) return zob_elf_dynamic_walk_end::at_null;
    if (!visit(entry)) return zob_elf_dynamic_walk_end::stopped;
  }
  return zob_elf_dynamic_walk_end::at_end;
}

// The text a dynamic entry's value names in string section `strings`, or
// null with the error set.
inline const char *zob_elf_dynamic_string(zob *z, uint32_t strings, uint64_t value) {
  const char *text =
      value > UINT32_MAX ? nullptr : zob_elf_string_at(z, strings, static_cast<uint32_t>(value));
  if (text == nullptr && zob_get_error() == zob_err_ok) zob_set_error(zob_err_bad_value);
  return text;
}
