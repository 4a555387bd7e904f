// Tektronix extended hex: the "tekhex" vector.
#include "zob/simple_target.h"

namespace {

// The Tektronix code takes over recognize[object], make_empty[object],
// write_out[object], get_section_contents, set_section_contents,
// symbol_table_size, fill_symbol_table, new_symbol, print_symbol,
// symbol_info and set_arch_mach.
constexpr zob_target tekhex_target() { return _zob_simple_target("tekhex", zob_flavour_tekhex); }

}  // namespace

constinit const zob_target zob_tekhex_vec = tekhex_target();
