// Runs a demangler and turns its result into a value a test can compare.
#pragma once

#include <cstdlib>
#include <string>

#include "utility/demangle/demangle.h"

// The demangled text, or "<null>" when the demangler gave none.
inline std::string demangled(const char *mangled, demangle_options options) {
  char *text = demangle_symbol(mangled, options);
  if (text == nullptr) return "<null>";
  std::string result = text;
  std::free(text);
  return result;
}

struct demangle_case {
  const char *mangled;
  const char *expected;  // "<null>" when the name must not be demangled
};
