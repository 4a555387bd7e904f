// Both sides of the test link driver put an input section into its output
// section the same way.
#pragma once

#include <algorithm>

#include "zob/zob_link.h"

// Appends `in` to `out` at the next offset its alignment (at most
// 2^max_power) allows, copied by an indirect link order; false when the
// order cannot be made.
inline bool link_place_input(zob *output, zob_section *out, zob_section *in, uint32_t max_power,
                             uint64_t *offset) {
  uint32_t power = std::min<uint32_t>(in->alignment_power, max_power);
  if (power > out->alignment_power) out->alignment_power = power;
  uint64_t alignment = uint64_t{1} << power;
  *offset = (*offset + alignment - 1) & ~(alignment - 1);
  in->output_section = out;
  in->output_offset = *offset;
  zob_link_order_entry *order = zob_link_order_append(output, out);
  if (order == nullptr) return false;
  order->kind = ZOB_LO_INDIRECT;
  order->offset = *offset;
  order->size = in->size;
  order->u.indirect.section = in;
  *offset += in->size;
  return true;
}
