// What the vectors of the simple text and raw formats share.
#pragma once

#include "zob/core/target_defaults.h"

constexpr zob_target _zob_simple_target(const char *name, zob_flavour flavour) {
  zob_target t = _zob_default_target(zob_endian_unknown);
  t.target_name = name;
  t.flavour = flavour;
  t.object_flag_mask = 0x1bf;
  t.section_flag_mask = 0x177;
  return t;
}
