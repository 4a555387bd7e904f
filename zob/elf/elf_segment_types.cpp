// Names of the segment types, for messages and the private-data listing.
#include "zob/elf/elf_backend.h"

namespace {

// Gives a segment type number its short display name by scanning a small fixed table from the
// start; a number the table lacks yields null, so callers need a fallback text of their own.
struct segment_type_name {
  uint64_t type;
  const char *name;
};

constexpr segment_type_name segment_type_names[] = {
    {0, "NULL"},          {1, "LOAD"},           {2, "DYNAMIC"},
    {3, "INTERP"},        {4, "NOTE"},           {5, "SHLIB"},
    {6, "PHDR"},          {7, "TLS"},            {0x6474e550, "EH_FRAME"},
    {0x6474e551, "STACK"}, {0x6474e552, "RELRO"},
};

}  // namespace

const char *_zob_elf_segment_type_name(uint64_t type) {
  for (const segment_type_name &entry : segment_type_names)
    if (entry.type == type) return entry.name;
  return nullptr;
}
