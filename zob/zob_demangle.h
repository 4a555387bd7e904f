// Demangling of a file's symbol names: the target's leading character, a
// leading run of '.' and '$' and a version suffix are kept out of the
// demangler's way.
#pragma once

#include "utility/demangle/demangle.h"
#include "zob/zob.h"

// A heap text the caller frees, or null when the name does not demangle
// (then, when a leading character was dropped, a copy of the name without
// it).  `z` may be null.
char *zob_demangle_symbol(zob *z, const char *name, demangle_options options);
