// Demangling a symbol name as the file spells it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/checked_alloc.h"
#include "zob/zob_demangle.h"

// Demangles the core of a name: a target's leading character is dropped, while leading dots and
// dollars and everything from the first '@' are set aside and put back around the result. For
// "..foo@V1" the demangler sees "foo".
char *zob_demangle_symbol(zob *z, const char *name, demangle_options options) {
  if (name == nullptr) return nullptr;
  bool dropped = false;
  if (z != nullptr && z->target != nullptr && z->target->symbol_leading_char != '\0' &&
      name[0] == z->target->symbol_leading_char) {
    name++;
    dropped = true;
  }
  size_t prefix = strspn(name, ".$");
  const char *body = name + prefix;
  const char *at = strchr(body, '@');
  std::string inner = at != nullptr ? std::string(body, at - body) : std::string(body);

  char *demangled = demangle_symbol(inner.c_str(), options);
  // Null means the caller's own spelling stands; a dropped leading character makes a copy
  // necessary.
  if (demangled == nullptr) return dropped ? strdup_or_exit(name) : nullptr;
  if (prefix == 0 && at == nullptr) return demangled;
  std::string joined(name, prefix);
  joined += demangled;
  if (at != nullptr) joined += at;
  free(demangled);
  return strdup_or_exit(joined.c_str());
}
