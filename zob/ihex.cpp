// Intel hex: the "ihex" vector.
#include "zob/simple_target.h"

namespace {

// The Intel hex code takes over recognize[object], make_empty[object],
// write_out[object], get_section_contents, set_section_contents and
// set_arch_mach.
constexpr zob_target ihex_target() {
  zob_target t = _zob_simple_target("ihex", zob_flavour_ihex);
  t.object_flag_mask = 0;
  t.section_flag_mask = 0x103;
  // The format holds no symbols.
  t.symbol_table_size = _zob_stub_no_symbols;
  t.fill_symbol_table = _zob_stub_no_symbols;
  t.print_symbol = _zob_stub_void;
  t.symbol_info = _zob_stub_void;
  t.is_local_label_name = _zob_stub_fail_invalid;
  t.read_mini_symbols = _zob_stub_minus_one_invalid;
  t.mini_symbol_to_symbol = _zob_stub_null_invalid;
  return t;
}

}  // namespace

constinit const zob_target zob_ihex_vec = ihex_target();
