// Symbols owned by a file.
#include "zob/target_defaults.h"

zob_symbol *_zob_generic_new_symbol(zob *abfd) {
  auto *symbol = static_cast<zob_symbol *>(zob_alloc_zeroed(abfd, sizeof(zob_symbol)));
  if (symbol != nullptr) symbol->owner = abfd;
  return symbol;
}
