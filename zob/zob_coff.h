// What programs see of the PE/COFF back end: a section's COMDAT record.
#pragma once

#include "zob/zob.h"

struct coff_comdat_record {
  const char *name;
  int64_t symbol_index;  // in 18-byte entries from the start of the table
};

// The COMDAT record of a section of a COFF-flavoured file, or null.
coff_comdat_record *coff_section_comdat_get(zob *z, zob_section *section);
