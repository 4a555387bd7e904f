// Fuzz target for the demanglers: every input is tried as a mangled name
// under the option sets that take different paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utility/demangle/demangle.h"
#include "utility/demangle/demangle_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string name(reinterpret_cast<const char *>(data), size);
  static const demangle_options option_sets[] = {
      DEMANGLE_PARAMS | DEMANGLE_ANSI,
      0,
      DEMANGLE_PARAMS | DEMANGLE_TYPES | DEMANGLE_VERBOSE,
      DEMANGLE_PARAMS | DEMANGLE_RETURN_DROP,
  };
  for (demangle_options options : option_sets) free(demangle_itanium(name.c_str(), options));
  free(demangle_itanium_java(name.c_str()));
  itanium_is_ctor_name(name.c_str());

  void *storage = nullptr;
  if (itanium_component *root = itanium_parse_tree(name.c_str(), DEMANGLE_PARAMS | DEMANGLE_TYPES, &storage)) {
    size_t allocated = 0;
    free(itanium_print_tree(DEMANGLE_PARAMS | DEMANGLE_ANSI, root, 20, &allocated));
  }
  free(storage);

  // Every style through the front door, and the older demanglers' own entries.
  static const demangle_options styles[] = {
      DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_WOX,    DEMANGLE_STYLE_LUCID, DEMANGLE_STYLE_ARM,  DEMANGLE_STYLE_HP,
      DEMANGLE_STYLE_EDG,  DEMANGLE_STYLE_WOX_V3, DEMANGLE_STYLE_JAVA,  DEMANGLE_STYLE_QADA,
  };
  for (demangle_options style : styles) free(demangle_symbol(name.c_str(), style | DEMANGLE_PARAMS | DEMANGLE_ANSI));
  free(demangle_symbol(name.c_str(), DEMANGLE_STYLE_WOX));
  free(demangle_ada(name.c_str()));
  mangle_operator_name(name.c_str(), DEMANGLE_ANSI);
  return 0;
}
