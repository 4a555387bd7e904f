// Fuzz target for the older demanglers: the first byte picks the style and
// option bits, the rest is the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utility/demangle/demangle.h"
#include "utility/demangle/demangle_legacy.h"
#include "utility/demangle/demangle_legacy_internal.h"

namespace {

constexpr demangle_options styles[] = {
    DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_WOX, DEMANGLE_STYLE_LUCID, DEMANGLE_STYLE_ARM,
    DEMANGLE_STYLE_HP,   DEMANGLE_STYLE_EDG, DEMANGLE_STYLE_JAVA,  DEMANGLE_STYLE_QADA,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  demangle_options options = styles[data[0] & 7] | ((data[0] >> 3) & (DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_JAVA));
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  std::free(demangle_symbol(name.c_str(), options));
  if ((data[0] & 0x80) != 0) {
    std::free(demangle_ada(name.c_str()));
    std::free(legacy_operator_text(name.c_str(), options));
    mangle_operator_name(name.c_str(), options);
  }
  return 0;
}
