// The section-flag condition of a linker script's INPUT_SECTION_FLAGS:
// named flags a section must have ("with") or must not have ("without").
#pragma once

#include <cstdint>

struct zob_section_flag_name {
  zob_section_flag_name *next;
  const char *name;
  bool with;   // false: the flag must be absent
  bool valid;  // set once the name is known
};

struct zob_section_flag_info {
  uint32_t required;
  uint32_t forbidden;
  zob_section_flag_name *names;
  bool resolved;  // the names have been turned into the two masks
};
