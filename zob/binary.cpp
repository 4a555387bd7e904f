// Raw binary: the "binary" vector, a memory image without any header.
#include "zob/simple_target.h"

namespace {

// The raw binary code takes over recognize[object], get_section_contents,
// set_section_contents, headers_size, symbol_table_size, fill_symbol_table
// and symbol_info.
constexpr zob_target binary_target() {
  zob_target t = _zob_simple_target("binary", zob_flavour_unknown);
  t.object_flag_mask = EXEC_P;
  t.section_flag_mask = 0x17b;
  t.match_priority = 255;  // any file would match: never chosen unless named
  t.make_empty[zob_format_object] = _zob_stub_true;
  // Sections are written as their contents are set.
  t.write_out[zob_format_object] = _zob_stub_true;
  t.make_empty[zob_format_archive] = _zob_stub_fail_invalid;
  t.write_out[zob_format_archive] = _zob_stub_fail_invalid;
  t.print_symbol = _zob_stub_void;
  t.set_arch_mach = zob_default_set_arch_mach;
  return t;
}

}  // namespace

constinit const zob_target zob_binary_vec = binary_target();
