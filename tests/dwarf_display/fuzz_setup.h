// Shared start of the DWARF display fuzz targets: output thrown away but
// sanitizer reports kept, and every display selected.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "quarrix/dwarf_display/dwarf_display.h"

inline void dwarf_fuzz_setup() {
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(dup(2))));
  std::freopen("/dev/null", "w", stdout);
  std::freopen("/dev/null", "w", stderr);
  dwarf_select_all();
  dwarf_flag_frames_interp = 1;
  dwarf_flag_lines = 3;
  dwarf_check_flag = 1;
}
