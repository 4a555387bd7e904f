// The -t and -T listings, and symbol names as every display prints them.
#include <cstdio>
#include <cstdlib>

#include "disasm/dis_info.h"
#include "quarrix/ostrel/ostrel.h"
#include "zob/zob_demangle.h"

namespace {

// The full listing form of a target's symbol printer.
constexpr int full_symbol_style = 2;

}  // namespace

// With an info record the text goes through its print_text hook, otherwise to stdout. The symbol's
// name must not be null.
void print_symbol_name(zob *file, dis_info *info, zob_symbol *symbol) {
  const char *name = symbol->name;
  char *demangled = nullptr;
  if (ostrel.demangle && name[0] != '\0') {
    // A null result means the name could not be demangled; the raw name is then printed and the
    // free below does nothing.
    demangled = zob_demangle_symbol(file, name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
    if (demangled != nullptr) name = demangled;
  }
  if (info != nullptr)
    info->print_text(info->stream, "%s", name);
  else
    printf("%s", name);
  free(demangled);
}

void print_symbol_table(bool dynamic) {
  zob_symbol **symbols = dynamic ? ostrel.dynamic_symbols : ostrel.symbols;
  int64_t count = dynamic ? ostrel.dynamic_symbol_count : ostrel.symbol_count;
  puts(dynamic ? "DYNAMIC SYMBOL TABLE:" : "SYMBOL TABLE:");
  if (count == 0) puts("no symbols");

  for (int64_t n = 0; n < count; n++) {
    zob_symbol *symbol = symbols[n];
    // Bad entries are reported by index and skipped, so one of them does not end the listing.
    if (symbol == nullptr) {
      printf("no information for symbol number %ld\n", static_cast<long>(n));
      continue;
    }
    zob *owner = symbol->owner;
    if (owner == nullptr) {
      printf("could not determine the type of symbol number %ld\n", static_cast<long>(n));
      continue;
    }
    if (symbol->section != nullptr && !section_selected(symbol->section)) continue;
    if (!ostrel.special_syms && owner->target->is_special_symbol(owner, symbol)) continue;

    const char *name = symbol->name;
    char *demangled = nullptr;
    if (ostrel.demangle && name != nullptr && name[0] != '\0') {
      demangled = zob_demangle_symbol(owner, name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
      // The target's printer takes the name from the symbol itself, so the demangled text is
      // swapped in for the call.
      if (demangled != nullptr) symbol->name = demangled;
    }
    owner->target->print_symbol(owner, stdout, symbol, full_symbol_style);
    // The original name must be put back before the free, or the shared symbol table would keep a
    // dangling pointer for later displays.
    symbol->name = name;
    free(demangled);
    putchar('\n');
  }
  printf("\n\n");
}
