// -g/-e: the debugging model read from the file and printed.
#include "quarrix/debug_info/debug_print.h"
#include "quarrix/debug_read/debug_read.h"
#include "quarrix/ostrel/ostrel.h"
#include "zob/zob_demangle.h"

// False means no debugging model was read, which lets display_object fall back to a DWARF dump; a
// printing failure instead returns true with `failed` set.
bool print_debugging_info(zob *file, bool *failed) {
  *failed = false;
  debug_info_handle *info =
      debug_read_file_info(file, ostrel.symbols, static_cast<long>(ostrel.symbol_count), true);
  if (info == nullptr) return false;
  *failed = !debug_print_all(stdout, info, file, ostrel.symbols, zob_demangle_symbol,
                             ostrel.debugging_tags != 0);
  return true;
}
