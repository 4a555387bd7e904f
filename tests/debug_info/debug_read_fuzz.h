// The body both reader fuzz targets share: bytes as an in-memory object of
// one target, its debugging information read and printed both ways.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

#include "quarrix/debug_info/debug_print.h"
#include "quarrix/debug_read/debug_read.h"
#include "tests/support/fuzz_input.h"
#include "zob/zob_demangle.h"

// The object's symbols, null-terminated.
inline std::vector<zob_symbol *> fuzz_symbols(zob *z) {
  std::vector<zob_symbol *> symbols(1, nullptr);
  int64_t bound = (z->flags & HAS_SYMS) ? z->target->symbol_table_size(z) : 0;
  if (bound > 0) {
    symbols.assign(static_cast<size_t>(bound) / sizeof(zob_symbol *) + 1, nullptr);
    int64_t n = z->target->fill_symbol_table(z, symbols.data());
    symbols.resize(n > 0 ? static_cast<size_t>(n) + 1 : 1);
    symbols.back() = nullptr;
  }
  return symbols;
}

inline void fuzz_read_and_print(std::string_view bytes, const char *target) {
  zob_set_error_handler(fuzz_input::quiet);
  // The readers' messages about what they skip would fill the run's log.
  fuzz_input::quiet_stderr quiet;
  zob *z = fuzz_input::open_bytes(target, &bytes);
  if (z == nullptr) return;
  if (zob_recognize(z, zob_format_object)) {
    std::vector<zob_symbol *> symbols = fuzz_symbols(z);
    long count = static_cast<long>(symbols.size()) - 1;
    static std::FILE *sink = std::fopen("/dev/null", "w");
    if (debug_info_handle *info = debug_read_file_info(z, symbols.data(), count, false)) {
      debug_print_all(sink, info, z, symbols.data(), zob_demangle_symbol, false);
      debug_print_all(sink, info, z, symbols.data(), zob_demangle_symbol, true);
    }
    debug_model_release_all();
  }
  zob_close(z);
}
