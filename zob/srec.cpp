// S-records: the "srec" and "symbolsrec" vectors.
#include "zob/simple_target.h"

namespace {

// The S-record code takes over recognize[object], make_empty[object],
// write_out[object], get_section_contents, set_section_contents,
// symbol_table_size, fill_symbol_table, print_symbol, symbol_info and
// set_arch_mach; symbolsrec differs only in its recogniser and writer.
constexpr zob_target srec_target(const char *name) {
  zob_target t = _zob_simple_target(name, zob_flavour_srec);
  return t;
}

}  // namespace

constinit const zob_target zob_srec_vec = srec_target("srec");
constinit const zob_target zob_symbolsrec_vec = srec_target("symbolsrec");
