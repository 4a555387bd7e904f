// The Itanium demangler's printer and entry points.
#include "utility/itanium_internal.h"

char *demangle_itanium(const char *, demangle_options) { return nullptr; }

char *demangle_itanium_java(const char *) { return nullptr; }
