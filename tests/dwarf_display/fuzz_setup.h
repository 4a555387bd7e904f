// Shared start of the DWARF display fuzz targets: output thrown away and
// every display selected.  Each run holds a fuzz_input::quiet_stderr, so
// that the display's messages are dropped but the fuzzer's statistics and
// the sanitizers' reports are not.
#pragma once

#include <cstdio>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "tests/support/fuzz_input.h"

inline void dwarf_fuzz_setup() {
  std::freopen("/dev/null", "w", stdout);
  dwarf_select_all();
  dwarf_flag_frames_interp = 1;
  dwarf_flag_lines = 3;
  dwarf_check_flag = 1;
}
