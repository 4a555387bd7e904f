// The symbols of an object copy: marking the ones relocations name, and the
// filter that decides which symbols the output keeps, under which names
// and with which binding.
#include <cstdlib>
#include <cstring>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "zob/zob_coff.h"
#include "zob/zob_elf.h"

namespace {

// Decides which symbols of an object reach the output and in what form, in two steps joined by the
// SYM_KEEP mark on the symbols themselves. keep_symbols_named_by_relocations sets the mark for one
// section at a time, and it has to be done before filter_symbols, which reads it. The filter then
// renames each symbol, judges it by strip level, name lists and section, changes the binding of
// survivors where asked and packs their pointers into the caller's array. Names and flags are
// changed in place, so the input's symbols no longer show what was read.
constexpr uint32_t SYM_KEEP = 0x20;

bool is_common(const zob_symbol *symbol) {
  return symbol->section != nullptr && (symbol->section->flags & SEC_COMMON_SYMBOLS) != 0;
}

bool is_special_section(const zob_section *section) {
  return section == &zob_abs_section || section == &zob_com_section || section == &zob_und_section;
}

// A name of the input's arena: it lives until the output is written.
char *arena_name(zob *input, const char *first, const char *second, const char *third) {
  size_t a = strlen(first), b = strlen(second), c = strlen(third);
  auto *name = static_cast<char *>(zob_alloc(input, a + b + c + 1));
  if (name == nullptr) alloc_failed(a + b + c + 1);
  memcpy(name, first, a);
  memcpy(name + a, second, b);
  memcpy(name + a + b, third, c + 1);
  return name;
}

// Settles the spelling when input and output formats put different characters before names. With
// '_' on the input, none on the output and change_leading_char set, "_main" becomes "main"; the
// other way round "main" becomes "_main". The output's character goes before symbol_prefix: with
// '_' on both sides and prefix "p_", "_main" becomes "_p_main".
void apply_leading_chars(zob *input, zob *output, zob_symbol *symbol, uint32_t flags,
                         bool undefined) {
  char in = input->target->symbol_leading_char;
  char out = output->target->symbol_leading_char;
  const char *name = symbol->name;
  // The empty name is ruled out first: a format without a leading character has '\0' here, which
  // would match the terminator and move the name past its end.
  bool remove = name[0] != '\0' && name[0] == in &&
                (copy_run.change_leading_char ||
                 (copy_run.remove_leading_char &&
                  ((flags & (SYM_GLOBAL | SYM_WEAK)) != 0 || undefined || is_common(symbol))));
  bool add = copy_run.change_leading_char && out != '\0' && (in == '\0' || name[0] == in);
  if (remove && add && copy_run.symbol_prefix == nullptr) {
    char first[2] = {out, '\0'};
    symbol->name = arena_name(input, first, name + 1, "");
    return;
  }
  if (remove) name++;
  if (add || copy_run.symbol_prefix != nullptr) {
    char first[2] = {add ? out : '\0', '\0'};
    name = arena_name(input, first, copy_run.symbol_prefix != nullptr ? copy_run.symbol_prefix : "",
                      name);
  }
  symbol->name = name;
}

bool has_comdat(zob *input, zob_section *section) {
  return section != nullptr && coff_section_comdat_get(input, section) != nullptr;
}

// The first rule that fits decides, so the order matters. Under STRIP_LEVEL_UNNEEDED an unmarked
// global of a relocatable file is kept by the earlier test, while in an executable it reaches the
// later one and is dropped. named_in_reloc is written only when a relocation mark decided, so the
// caller presets it to false.
bool keep_decision(zob *input, zob_symbol *symbol, uint32_t flags, bool undefined,
                   bool *named_in_reloc) {
  strip_level level = copy_run.level;
  if (level == STRIP_LEVEL_ALL) return false;
  if ((flags & SYM_KEEP) != 0 ||
      ((flags & SYM_SECTION_SYM) != 0 && symbol->section != nullptr &&
       symbol->section->symbol != nullptr && (symbol->section->symbol->flags & SYM_KEEP) != 0)) {
    *named_in_reloc = true;
    return true;
  }
  bool relocatable = (input->flags & (EXEC_P | DYNAMIC)) == 0;
  if (relocatable && ((flags & (SYM_GLOBAL | SYM_WEAK)) != 0 || is_common(symbol))) return true;
  if (zob_symbol_class_letter(symbol) == 'I') return true;
  if ((flags & (SYM_GLOBAL | SYM_WEAK)) != 0 || undefined || is_common(symbol))
    return level != STRIP_LEVEL_UNNEEDED;
  if ((flags & SYM_DEBUGGING) != 0)
    return level != STRIP_LEVEL_DEBUG && level != STRIP_LEVEL_UNNEEDED &&
           !copy_run.convert_debugging;
  if (has_comdat(input, symbol->section)) return true;
  if (level == STRIP_LEVEL_UNNEEDED) return false;
  if (copy_run.discard == DISCARD_UNSET) return true;
  return copy_run.discard == DISCARD_COMPILER_LOCALS && !zob_is_local_symbol_label(input, symbol);
}

bool hidden_in_elf(zob *input, zob_symbol *symbol) {
  if (input->target->flavour != zob_flavour_elf || symbol->owner != input) return false;
  const zob_elf_symbol_entry *entry = zob_elf_symbol_entry_of(symbol);
  // The low two bits of st_other hold the ELF visibility; internal (1) and hidden (2) count,
  // default (0) and protected (3) do not.
  unsigned visibility = entry != nullptr ? entry->st_other & 3 : 0;
  return visibility == 1 || visibility == 2;
}

// Tests the flags as they were before any change while writing the symbol's own. A global just
// weakened can therefore still be made local, and one just made local is not turned global again
// by globalize_list. Undefined symbols can be weakened, but are neither localized nor globalized.
void rebind(zob *input, zob_symbol *symbol, uint32_t flags, bool undefined) {
  if ((flags & SYM_GLOBAL) != 0 &&
      (copy_run.weaken_all || name_in_symbol_list(symbol->name, copy_run.weaken_list))) {
    symbol->flags &= ~SYM_GLOBAL;
    symbol->flags |= SYM_WEAK;
  }
  if (!undefined && (flags & (SYM_GLOBAL | SYM_WEAK)) != 0 &&
      (name_in_symbol_list(symbol->name, copy_run.localize_list) ||
       (!symbol_list_empty(copy_run.keep_global_list) &&
        !name_in_symbol_list(symbol->name, copy_run.keep_global_list)) ||
       (copy_run.localize_hidden && hidden_in_elf(input, symbol)))) {
    symbol->flags &= ~(SYM_GLOBAL | SYM_WEAK);
    symbol->flags |= SYM_LOCAL;
  }
  if (!undefined && (flags & SYM_LOCAL) != 0 &&
      name_in_symbol_list(symbol->name, copy_run.globalize_list)) {
    symbol->flags &= ~SYM_LOCAL;
    symbol->flags |= SYM_GLOBAL;
  }
}

}  // namespace

void keep_symbols_named_by_relocations(zob *input, zob_section *section, void *symbols_arg) {
  if (section->output_section == nullptr) return;
  auto **symbols = static_cast<zob_symbol **>(symbols_arg);
  int64_t size = zob_reloc_table_size(input, section);
  if (size < 0) {
    // This one error counts as a section without relocations; other negative sizes end the
    // program.
    if (size == -1 && zob_get_error() == zob_err_invalid_op) return;
    tool_library_fatal(zob_get_archive_filename(input));
  }
  if (size == 0) return;
  // From the input's arena, gone when the input is closed: a failed read
  // below ends the program, and releasing it would take the relocations
  // read after it too.
  auto **relocs = static_cast<zob_reloc_entry **>(zob_alloc(input, static_cast<uint64_t>(size)));
  if (relocs == nullptr) alloc_failed(static_cast<size_t>(size));
  int64_t count = zob_read_relocs(input, section, relocs, symbols);
  if (count < 0) tool_library_fatal(zob_get_archive_filename(input));
  for (int64_t i = 0; i < count; i++) {
    zob_symbol **slot = relocs[i]->sym_ptr_ptr;
    if (slot == nullptr || *slot == nullptr) continue;
    zob_symbol *symbol = *slot;
    if ((symbol->flags & SYM_SECTION_SYM) != 0 && is_special_section(symbol->section)) continue;
    symbol->flags |= SYM_KEEP;
  }
}

// kept needs room for count + 1 pointers, since a null entry closes the list; the returned count
// leaves that entry out.
int64_t filter_symbols(zob *input, zob *output, zob_symbol **symbols, int64_t count,
                       zob_symbol **kept) {
  int64_t written = 0;
  for (int64_t i = 0; i < count; i++) {
    zob_symbol *symbol = symbols[i];
    uint32_t flags = symbol->flags;
    bool undefined = symbol->section == &zob_und_section;
    if (symbol->name == nullptr) symbol->name = "";

    // New names are settled before the lists are consulted: after a redefinition of a to b,
    // strip_list has to name b.
    if (copy_run.redefinitions != nullptr) symbol->name = redefined_symbol_name(symbol->name);
    apply_leading_chars(input, output, symbol, flags, undefined);
    const char *name = symbol->name;

    bool named_in_reloc = false;
    bool keep = keep_decision(input, symbol, flags, undefined, &named_in_reloc);
    if (keep && name_in_symbol_list(name, copy_run.strip_list)) {
      if (named_in_reloc) {
        tool_nonfatal("not stripping symbol `%s' because it is named in a relocation", name);
        copy_run.status = 1;
      } else {
        keep = false;
      }
    }
    if (keep && (symbol->flags & SYM_KEEP) == 0 &&
        name_in_symbol_list(name, copy_run.strip_unneeded_list))
      keep = false;
    // This can bring back a symbol refused by any test above, STRIP_LEVEL_ALL included.
    if (!keep && ((copy_run.keep_file_symbols && (flags & SYM_FILE) != 0) ||
                  name_in_symbol_list(name, copy_run.keep_list)))
      keep = true;
    // The section has the last word: neither keep_list nor a relocation mark saves a symbol whose
    // section is not copied.
    if (keep && symbol->section != nullptr && !is_special_section(symbol->section) &&
        section_is_dropped(symbol->section))
      keep = false;
    if (!keep) continue;
    rebind(input, symbol, flags, undefined);
    kept[written++] = symbol;
  }
  kept[written] = nullptr;
  return written;
}
