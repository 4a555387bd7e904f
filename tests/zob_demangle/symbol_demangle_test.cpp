// Symbol names demangled as a file spells them: the target's leading
// character, a leading run of '.' and '$', and a version suffix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zob/zob_demangle.h"

namespace {

constexpr demangle_options options = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// "(null)" for no result.
std::string demangled(zob *z, const char *name) {
  char *text = zob_demangle_symbol(z, name, options);
  std::string result = text != nullptr ? text : "(null)";
  free(text);
  return result;
}

struct demangle_case {
  const char *name;
  const char *without_leading_char;  // no descriptor
  // A target whose names start with '_': a name that loses its '_' and
  // still does not demangle comes back without it.
  const char *with_underscore;
};

TEST(ZobDemangleSymbol, PrefixesSuffixesAndTheLeadingCharacter) {
  zob_target target{};
  target.symbol_leading_char = '_';
  zob file{};
  file.target = &target;

  const demangle_case cases[] = {
      {"_Z3fooi", "foo(int)", "Z3fooi"},
      {"__Z3fooi", "(null)", "foo(int)"},
      {"plain", "(null)", "(null)"},
      {"_plain", "(null)", "plain"},
      {"._Z3fooi", ".foo(int)", ".foo(int)"},
      {"$._Z3barv", "$.bar()", "$.bar()"},
      {"_Z3fooi@@VERS_1", "foo(int)@@VERS_1", "Z3fooi@@VERS_1"},
      {"__Z3fooi@V", "(null)", "foo(int)@V"},
      {".$_Z3barv@X@Y", ".$bar()@X@Y", ".$bar()@X@Y"},
      {"", "(null)", "(null)"},
  };
  for (const demangle_case &c : cases) {
    EXPECT_EQ(demangled(nullptr, c.name), c.without_leading_char) << c.name;
    EXPECT_EQ(demangled(&file, c.name), c.with_underscore) << c.name;
  }
}

}  // namespace
