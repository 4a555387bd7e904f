// Target-vector entry points every ELF vector shares: symbol summaries, the
// architecture setter, the source-line lookups and the release on close.
#include "zob/elf/elf_backend.h"
#include "zob/zob_dwarf.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_symbols.h"

void _zob_elf_symbol_info(zob *, zob_symbol *symbol, zob_symbol_listing *info) {
  zob_symbol_info(symbol, info);
}

// Refuses an architecture only when both it and the back end's own are nonzero and differ.
// Architecture 0 can be set on any ELF file, and a back end with arch_id 0, such as the generic
// one, takes every architecture.
bool _zob_elf_set_machine(zob *z, int arch, uint64_t mach) {
  int own = static_cast<int>(zob_elf_backend(z)->arch_id);
  if (arch != own && arch != 0 && own != 0) return false;
  return zob_default_set_arch_mach(z, arch, mach);
}

// The line-number list is a COFF notion; nothing asks an ELF file for one.
zob_line_number *_zob_elf_get_lineno(zob *, zob_symbol *) {
  _zob_internal_abort("zob/elf", 7480, "_zob_elf_get_lineno");
}

// Returns how many bytes a symbol covers as code, and its value through entry. Zero means that it
// is no code symbol of this section, and entry is then left alone. A code symbol of unknown size
// therefore counts as 1: an st_size of 0x40 gives 0x40, an st_size of 0 gives 1.
uint64_t _zob_elf_function_extent(zob_symbol *symbol, zob_section *section, uint64_t *entry) {
  constexpr uint32_t thread_local_flag = 0x40000, elf_type_8 = 0x80000, elf_type_9 = 0x100000,
                     synthetic = 0x200000;
  constexpr uint32_t not_code =
      SYM_SECTION_SYM | SYM_FILE | SYM_OBJECT | thread_local_flag | elf_type_8 | elf_type_9;
  if ((symbol->flags & not_code) != 0 || symbol->section != section) return 0;
  *entry = symbol->value;
  // Answered before the ELF record is looked up, so a synthetic symbol gets the smallest extent
  // without one.
  if ((symbol->flags & synthetic) != 0) return 1;
  const zob_elf_symbol_record *record = zob_elf_symbol_record_of(symbol);
  uint64_t size = record != nullptr ? record->internal.st_size : 0;
  return size != 0 ? size : 1;
}

namespace {

// A line found without a function takes the function, and a missing file
// name, from the symbol table.
void complete_from_symbols(zob *z, zob_symbol **symbols, zob_section *section, uint64_t offset,
                           const char **file_name, const char **function_name) {
  // A function name from the debug information wins, and the symbol table is then not searched.
  if (*function_name != nullptr) return;
  const char *file = nullptr;
  const char *function = nullptr;
  // The search writes to local variables, so a failure leaves the caller's results as the debug
  // information gave them.
  if (!_zob_elf_function_from_symbols(z, symbols, section, offset, &file, &function)) return;
  *function_name = function;
  z->line_name_from_symbols = true;
  if (*file_name == nullptr) *file_name = file;
}

}  // namespace

// Tries the sources in a fixed order: DWARF 1, later DWARF, stabs, then the bare symbol table. The
// first that answers ends the search. Each debug reader keeps its state in the ELF file record, so
// later lookups on the same descriptor can reuse it.
bool _zob_elf_nearest_source_line_ex(zob *z, zob_section *section, zob_symbol **symbols,
                                     uint64_t offset, const char **file_name,
                                     const char **function_name, uint32_t *line,
                                     uint32_t *discriminator) {
  zob_elf_file_info *info = zob_elf_info(z);
  // Cleared for each lookup, so the flag tells of this answer only and not of an earlier one taken
  // from symbols.
  z->line_name_from_symbols = false;
  if (_zob_dwarf1_find_address_line(z, section, symbols, offset, file_name, function_name, line,
                                    &info->dwarf1_state)) {
    // The DWARF 1 reader is not given the discriminator, so it is set to 0 here. Null is allowed
    // and means the caller does not want it.
    if (discriminator != nullptr) *discriminator = 0;
    complete_from_symbols(z, symbols, section, offset, file_name, function_name);
    return true;
  }
  if (_zob_dwarf_find_address_line(z, zob_dwarf_standard_sections, section, symbols, offset,
                                   file_name, function_name, line, discriminator, 0,
                                   &info->dwarf_state)) {
    complete_from_symbols(z, symbols, section, offset, file_name, function_name);
    return true;
  }

  bool found = false;
  // A false result ends the whole lookup as a failure. That stabs hold nothing for the address is
  // told through found instead, and the search then goes on.
  if (!_zob_stab_find_nearest_line(z, symbols, section, offset, &found, file_name,
                                   function_name, line, &info->stab_state))
    return false;
  // A stabs answer with neither a function nor a line is too little to stop at, so the symbols are
  // tried as well.
  if (found && (*function_name != nullptr || *line != 0)) return true;

  if (symbols == nullptr) return false;
  if (!_zob_elf_function_from_symbols(z, symbols, section, offset, file_name, function_name))
    return false;
  // Symbols give a function and perhaps a file but no line, which is why the line is reported as
  // 0.
  z->line_name_from_symbols = true;
  *line = 0;
  return true;
}

bool _zob_elf_nearest_source_line(zob *z, zob_section *section, zob_symbol **symbols,
                                  uint64_t offset, const char **file_name,
                                  const char **function_name, uint32_t *line) {
  return _zob_elf_nearest_source_line_ex(z, section, symbols, offset, file_name, function_name,
                                         line, nullptr);
}

// Looks up where a symbol is declared rather than an address, with the same dwarf_state as the
// address lookups.
bool _zob_elf_symbol_source_line_ex(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                                    const char **file_name, uint32_t *line,
                                    uint32_t *discriminator) {
  return _zob_dwarf_find_symbol_line(z, symbols, symbol, file_name, line, discriminator, 0,
                                     &zob_elf_info(z)->dwarf_state);
}

bool _zob_elf_symbol_source_line(zob *z, zob_symbol **symbols, zob_symbol *symbol,
                                 const char **file_name, uint32_t *line) {
  return _zob_elf_symbol_source_line_ex(z, symbols, symbol, file_name, line, nullptr);
}

// Works from the dwarf_state that the address lookup uses, so it belongs after such a lookup, to
// step outward through the calls that were inlined there.
bool _zob_elf_inliner_at(zob *z, const char **file_name, const char **function_name,
                         uint32_t *line) {
  return _zob_dwarf_next_inlined_caller(z, file_name, function_name, line,
                                        &zob_elf_info(z)->dwarf_state);
}

// Releases what the ELF record refers to, then lets the archive hook finish the close. For other
// formats, such as an archive, format_data is not taken for an ELF record and only the hook runs.
bool _zob_elf_release_file(zob *z) {
  // A laid-out core holds a name pool just as an object does.
  bool has_data = z->format == zob_format_object || z->format == zob_format_core;
  zob_elf_file_info *info = has_data ? zob_elf_info(z) : nullptr;
  if (info != nullptr) {
    // Files opened for reading have no output record, and one opened for writing may be closed
    // before a name pool exists.
    if (info->output != nullptr && info->output->section_name_pool != nullptr) {
      _zob_elf_strpool_destroy(static_cast<zob_elf_strpool *>(info->output->section_name_pool));
      // Cleared so that a second call does not destroy the pool again.
      info->output->section_name_pool = nullptr;
    }
    _zob_dwarf_release(z, &info->dwarf_state);
    _zob_elf_function_index_free(z);
  }
  // Runs last and for every format, and its result is the result of the close. The steps above
  // report no failure.
  return _zob_archive_close_hook(z);
}
