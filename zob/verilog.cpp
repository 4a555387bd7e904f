// Verilog hex: the "verilog" vector, written only.
#include "zob/simple_target.h"

namespace {

// The Verilog writer takes over make_empty[object], write_out[object],
// set_section_contents and set_arch_mach.  It reads nothing, links nothing
// and has no symbols, so the other slots refuse.
constexpr zob_target verilog_target() {
  // The copy starts with every slot the shared simple vector fills in, so a slot not assigned
  // below keeps that value.
  zob_target t = _zob_simple_target("verilog", zob_flavour_verilog);
  t.recognize[zob_format_object] = _zob_stub_not_this_format;
  t.make_empty[zob_format_archive] = _zob_stub_fail_invalid;
  t.write_out[zob_format_archive] = _zob_stub_fail_invalid;
  // The only slot set here to a working routine instead of a stub.
  t.get_section_contents = _zob_generic_section_contents;
  // The stub has to suit the slot's return type, since callers detect failure by value: -1 for
  // counts, null for pointers, false for bool.
  t.symbol_table_size = _zob_stub_minus_one_invalid;
  t.fill_symbol_table = _zob_stub_minus_one_invalid;
  // This slot returns void, so it has no value through which to report a refusal.
  t.print_symbol = _zob_stub_void;
  t.symbol_info = _zob_stub_void;
  t.is_local_label_name = _zob_stub_fail_invalid;
  t.read_mini_symbols = _zob_stub_minus_one_invalid;
  t.mini_symbol_to_symbol = _zob_stub_null_invalid;
  t.headers_size = _zob_stub_zero;
  t.relocated_section_contents = _zob_stub_null_invalid;
  t.relax_section = _zob_stub_fail_invalid;
  t.link_table_create = _zob_stub_null_invalid;
  t.link_table_free = _zob_stub_void;
  t.link_add_symbols = _zob_stub_fail_invalid;
  t.link_symbols_only = _zob_stub_void;
  t.copy_link_symbol_type = _zob_stub_void;
  t.final_link = _zob_stub_fail_invalid;
  t.link_split_section = _zob_stub_fail_invalid;
  t.gc_sections = _zob_stub_fail_invalid;
  t.lookup_section_flags = _zob_stub_zero;
  t.merge_sections = _zob_stub_fail_invalid;
  t.is_group_section = _zob_stub_fail_invalid;
  t.discard_group = _zob_stub_fail_invalid;
  t.section_already_linked = _zob_stub_fail_invalid;
  t.define_common_symbol = _zob_stub_fail_invalid;
  return t;
}

}  // namespace

// constinit makes the compiler reject any initialiser that needs run-time code, so the vector is
// complete before dynamic initialisation begins.
constinit const zob_target zob_verilog_vec = verilog_target();
