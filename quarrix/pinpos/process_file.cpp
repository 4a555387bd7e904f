// The job on one file: checks, recognition, the chosen section and the
// symbols the line lookup needs.
#include <cstdlib>

#include "quarrix/pinpos/pinpos.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

// Takes one file from size check to closing: it is opened, turned away if it is an archive,
// recognized as an object, given its symbols and passed to the address translation. The symbol
// array travels through the shared `pinpos` state, so it is loaded before the translation and
// freed after it. Most failures end the process; a file with a size below 1 returns status 1
// instead.
pinpos_state pinpos;

namespace {

zob_symbol **fill_symbols(zob *z, int64_t size, bool dynamic, int64_t *count) {
  auto **symbols = static_cast<zob_symbol **>(malloc_or_exit(static_cast<size_t>(size)));
  *count = dynamic ? z->target->fill_dynamic_symbol_table(z, symbols)
                   : z->target->fill_symbol_table(z, symbols);
  if (*count < 0) tool_library_fatal(z->filename);
  return symbols;
}

}  // namespace

void pinpos_load_symbols(zob *z) {
  if ((z->flags & HAS_SYMS) == 0) return;
  // A static table of size 0 sends the request to the dynamic table; a negative size is an error
  // for either.
  bool dynamic = false;
  int64_t size = z->target->symbol_table_size(z);
  if (size == 0) {
    dynamic = true;
    size = z->target->dynamic_symbol_table_size(z);
  }
  if (size < 0) tool_library_fatal(z->filename);

  int64_t count = 0;
  pinpos.symbols = fill_symbols(z, size, dynamic, &count);
  // A static table can have a nonzero size and still yield no symbols, so the count decides as
  // well.
  if (count != 0 || dynamic) return;
  // An empty static table: the dynamic one, when there is one, serves.
  int64_t dynamic_size = z->target->dynamic_symbol_table_size(z);
  if (dynamic_size <= 0) return;
  // The first array is dropped only once a dynamic table is known to exist; otherwise the empty
  // one stays in place.
  free(pinpos.symbols);
  pinpos.symbols = fill_symbols(z, dynamic_size, true, &count);
}

int pinpos_process_file(const char *file_name, const char *section_name, const char *target) {
  if (tool_file_size(file_name) < 1) return 1;

  zob *z = zob_open_read(file_name, target);
  if (z == nullptr) tool_library_fatal(file_name);
  z->flags |= ZOB_DECOMPRESS;

  if (zob_recognize(z, zob_format_archive))
    tool_fatal("%s: cannot get addresses from archive", file_name);

  char **matching = nullptr;
  if (!zob_recognize_with_matches(z, zob_format_object, &matching)) {
    tool_library_error(z->filename);
    if (zob_get_error() == zob_err_ambiguous && matching != nullptr)
      tool_list_matching_formats(matching);
    free(matching);
    exit_with_cleanup(1);
  }

  zob_section *section = nullptr;
  if (section_name != nullptr) {
    section = zob_section_by_name(z, section_name);
    if (section == nullptr) tool_fatal("%s: cannot find section %s", file_name, section_name);
  }

  pinpos_load_symbols(z);
  pinpos_translate_addresses(z, section);

  free(pinpos.symbols);
  pinpos.symbols = nullptr;
  zob_close(z);
  return 0;
}
