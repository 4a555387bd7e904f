// Symbols owned by a file: new symbols, output symbol tables, class letters
// and flag printout for listings, and compact symbol tables.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "zob/core/target_defaults.h"
#include "zob/zob_symbols.h"

// Creates symbols, attaches output symbol tables, and turns a symbol's flags and section into what
// listings show. The class letter is decided by special sections first, then by flags, then by the
// section's name or flags, and the listing record is built from that letter. The compact-table
// functions use plain symbol pointers as entries, so the reader and the converter must agree on
// that layout.
zob_symbol *_zob_generic_new_symbol(zob *z) {
  auto *symbol = static_cast<zob_symbol *>(zob_alloc_zeroed(z, sizeof(zob_symbol)));
  if (symbol != nullptr) symbol->owner = z;
  return symbol;
}

bool zob_set_symbol_table(zob *z, zob_symbol **symbols, uint32_t count) {
  if (z->format != zob_format_object || z->direction == zob_dir_read ||
      z->direction == zob_dir_both) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // The array is kept by pointer, not copied, so it must remain valid for as long as the file uses
  // it.
  z->symbols = symbols;
  z->symbol_count = count;
  return true;
}

bool zob_is_local_symbol_label(zob *z, zob_symbol *symbol) {
  // These kinds are not local labels whatever their name looks like, so the target's naming rule
  // is asked only about the rest.
  if ((symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_FILE | SYM_SECTION_SYM)) != 0) return false;
  if (symbol->name == nullptr) return false;
  return z->target->is_local_label_name(z, symbol->name);
}

void zob_print_symbol_flags(zob *z, FILE *stream, zob_symbol *symbol) {
  // The value is relative to the section: 0x10 in a section at 0x1000 gives 0x1010.
  uint64_t address = symbol->value;
  if (symbol->section != nullptr) address += symbol->section->vma;
  zob_print_address(z, stream, address);

  uint32_t f = symbol->flags;
  char scope = ' ';
  // Both scope bits together contradict each other. This test must come first, or such a symbol
  // would show as a plain 'l'.
  if ((f & SYM_LOCAL) && (f & SYM_GLOBAL))
    scope = '!';
  else if (f & SYM_LOCAL)
    scope = 'l';
  else if (f & SYM_GLOBAL)
    scope = 'g';
  else if (f & SYM_UNIQUE)
    scope = 'u';
  char indirect = ' ';
  if (f & SYM_INDIRECT)
    indirect = 'I';
  else if (f & SYM_INDIRECT_FUNCTION)
    indirect = 'i';
  char debugging = ' ';
  if (f & SYM_DEBUGGING)
    debugging = 'd';
  else if (f & SYM_DYNAMIC)
    debugging = 'D';
  char kind = ' ';
  if (f & SYM_FUNCTION)
    kind = 'F';
  else if (f & SYM_FILE)
    kind = 'f';
  else if (f & SYM_OBJECT)
    kind = 'O';
  // Each property has a fixed column and a blank when absent, so the columns line up: a weak local
  // function prints as 'l', 'w', four blanks and 'F'.
  fprintf(stream, " %c%c%c%c%c%c%c", scope, (f & SYM_WEAK) ? 'w' : ' ',
          (f & SYM_CONSTRUCTOR) ? 'C' : ' ', (f & SYM_WARNING) ? 'W' : ' ', indirect, debugging,
          kind);
}

namespace {

struct class_prefix {
  const char *prefix;
  char letter;
};

// The first row whose text begins the section name wins.
constexpr class_prefix class_prefixes[] = {
    {".bss", 'b'},     {"code", 't'},     {".data", 'd'},   {"*DEBUG*", 'N'},
    {".debug", 'N'},   {".drectve", 'i'}, {".edata", 'e'},  {".fini", 't'},
    {".idata", 'i'},   {".init", 't'},    {".pdata", 'p'},  {".rdata", 'r'},
    {".rodata", 'r'},  {".sbss", 's'},    {".scommon", 'c'}, {".sdata", 'g'},
    {".text", 't'},    {"vars", 'd'},     {"zerovars", 'b'},
};

char section_class_letter(const zob_section *section) {
  // The name outranks the flags: ".data.rel.ro" gets 'd' from the ".data" row even if the section
  // is marked read-only.
  for (const class_prefix &row : class_prefixes)
    if (strncmp(section->name, row.prefix, strlen(row.prefix)) == 0) return row.letter;
  uint32_t flags = section->flags;
  if (flags & SEC_CODE) return 't';
  if (flags & SEC_DATA) {
    if (flags & SEC_READONLY) return 'r';
    if (flags & SEC_SMALL_DATA) return 'g';
    return 'd';
  }
  // Reached only by sections that are neither code nor data; without contents they are listed like
  // .bss.
  if ((flags & SEC_CONTENTS) == 0) return (flags & SEC_SMALL_DATA) ? 's' : 'b';
  if (flags & SEC_DEBUGGING) return 'N';
  if (flags & SEC_READONLY) return 'n';
  return '?';
}

}  // namespace

char zob_symbol_class_letter(const zob_symbol *symbol) {
  const zob_section *section = symbol->section;
  uint32_t f = symbol->flags;
  if (section != nullptr && (section->flags & SEC_COMMON_SYMBOLS)) return 'C';
  if (section == &zob_und_section) {
    // For weak symbols the case tells undefined from defined, not local from global, so these are
    // lower case and the defined ones below are upper case.
    if (f & SYM_WEAK) return (f & SYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (section == &zob_ind_section) return 'I';
  if (f & SYM_INDIRECT_FUNCTION) return 'i';
  if (f & SYM_WEAK) return (f & SYM_OBJECT) ? 'V' : 'W';
  if (f & SYM_UNIQUE) return 'u';
  if ((f & (SYM_GLOBAL | SYM_LOCAL)) == 0) return '?';

  char letter;
  if (section == &zob_abs_section)
    letter = 'a';
  else if (section == nullptr)
    return '?';
  else
    letter = section_class_letter(section);
  // For the remaining letters the case carries the scope: a global in .text gives 'T', a local one
  // 't'. A '?' passes through unchanged.
  if (f & SYM_GLOBAL) letter = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
  return letter;
}

bool zob_is_undefined_class(char letter) {
  return letter == 'U' || letter == 'v' || letter == 'w';
}

void zob_symbol_info(zob_symbol *symbol, zob_symbol_listing *info) {
  info->type = zob_symbol_class_letter(symbol);
  if (zob_is_undefined_class(info->type))
    info->value = 0;
  else
    info->value = (symbol->section != nullptr ? symbol->section->vma : 0) + symbol->value;
  info->name = symbol->name;
}

int64_t _zob_generic_read_mini_symbols(zob *z, bool dynamic, void **buffer,
                                       uint32_t *entry_size) {
  int64_t size = dynamic ? z->target->dynamic_symbol_table_size(z)
                         : z->target->symbol_table_size(z);
  // An empty table leaves buffer and entry_size untouched, so the caller must not read or free
  // them after a zero result.
  if (size == 0) return 0;
  zob_symbol **table = nullptr;
  int64_t count = -1;
  // A negative size skips this block with count still -1, so it shares the failure exit below with
  // a failed allocation or fill; freeing a null table there is harmless.
  if (size > 0) {
    table = static_cast<zob_symbol **>(zob_alloc_heap(static_cast<uint64_t>(size)));
    if (table != nullptr)
      count = dynamic ? z->target->fill_dynamic_symbol_table(z, table)
                      : z->target->fill_symbol_table(z, table);
  }
  if (count < 0) {
    zob_set_error(zob_err_no_symbols);
    free(table);
    return -1;
  }
  *buffer = table;
  *entry_size = sizeof(zob_symbol *);
  return count;
}

zob_symbol *_zob_generic_mini_to_symbol(zob *, bool, const void *mini, zob_symbol *) {
  // The entry is itself a symbol pointer, so the existing symbol is returned and the caller's
  // spare one stays unused.
  return *static_cast<zob_symbol *const *>(mini);
}

int _zob_compare_u64(const void *a, const void *b) {
  uint64_t x = *static_cast<const uint64_t *>(a);
  uint64_t y = *static_cast<const uint64_t *>(b);
  // Compared rather than subtracted, because a 64-bit difference does not fit the int result.
  return x < y ? -1 : x > y ? 1 : 0;
}
