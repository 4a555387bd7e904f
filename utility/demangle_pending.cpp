// Stand-ins until the older demanglers land: every name is left undecoded.
#include "utility/demangle_legacy.h"

char *demangle_legacy(legacy_demangle_state *, const char *) { return nullptr; }

char *demangle_ada(const char *) { return nullptr; }

const char *mangle_operator_name(const char *, demangle_options) { return nullptr; }
