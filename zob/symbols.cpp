// Symbols owned by a file.
#include "zob/target_defaults.h"

zob_symbol *_zob_generic_new_symbol(zob *z) {
  auto *symbol = static_cast<zob_symbol *>(zob_alloc_zeroed(z, sizeof(zob_symbol)));
  if (symbol != nullptr) symbol->owner = z;
  return symbol;
}
