// The Ada name demangler, directly and through the front door's qada style,
// and the front door's fall-through from auto to the older demangler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "demangle_test_support.h"
#include "utility/demangle/demangle_legacy.h"

namespace {

// Checks Ada names against exact texts, first through demangle_ada and then through
// demangle_symbol. This helper turns a heap result into a string and frees it. A name the Ada
// decoder cannot read comes back whole in angle brackets, so a rejected name is a text to compare
// and not a null. The front-door tests depend on the process-wide current style: one changes it
// and sets it back to auto, which the fall-through test asserts before it starts.
std::string ada(const char *mangled) {
  char *text = demangle_ada(mangled);
  // EXPECT is used because ASSERT returns without a value, which a function returning a string
  // cannot do; the next line then handles the null.
  EXPECT_NE(text, nullptr) << mangled;
  if (text == nullptr) return "<null>";
  std::string result = text;
  std::free(text);
  return result;
}

TEST(DemangleAda, Examples) {
  // A trailing number is an overload index and is dropped, but 2x is not all digits, so that name
  // is bracketed whole. A capital in a plain name rejects it too, and a name already in brackets
  // gets no second pair.
  const demangle_case cases[] = {
      {"_ada_foo", "foo"},
      {"_ada_Foo", "<Foo>"},
      {"pkg__sub", "pkg.sub"},
      {"pkg__sub__2", "pkg.sub"},
      {"pkg__sub__2x", "<pkg__sub__2x>"},
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__Ofoo", "<pkg__Ofoo>"},
      {"pkg__tSR", "pkg.t'Read"},
      {"pkg__tDF", "pkg.t.Finalize"},
      {"pkg__tE", "<pkg__tE>"},
      {"pkg__taskTKB", "pkg.task"},
      {"pkg__taskTK__inner", "pkg.task.inner"},
      {"pkg__p_E12s", "pkg.p"},
      {"pkg__p.15", "pkg.p"},
      {"<already>", "<already>"},
      {"foo__bar", "foo.bar"},
      {"Foo", "<Foo>"},
  };
  for (const demangle_case &c : cases) EXPECT_EQ(ada(c.mangled), c.expected) << c.mangled;
}

// A special suffix follows the separator with a '_' of its own; with only the
// two separator underscores the suffix is the next entity.
TEST(DemangleAda, SpecialSuffixes) {
  const demangle_case cases[] = {
      {"pkg__t___elabb", "pkg.t'Elab_Body"},
      {"pkg__t___elabs", "pkg.t'Elab_Spec"},
      {"pkg__t___size", "pkg.t'Size"},
      {"pkg__t___alignment", "pkg.t'Alignment"},
      {"pkg__t___assign", "pkg.t.\":=\""},
      {"pkg__t___bogus", "<pkg__t___bogus>"},
      {"pkg__t__elabb", "pkg.t.elabb"},
      {"pkg__t__assign", "pkg.t.assign"},
  };
  for (const demangle_case &c : cases) EXPECT_EQ(ada(c.mangled), c.expected) << c.mangled;
}

TEST(DemangleAda, Suffixes) {
  // Some suffixes add text, as SW adds 'Write, and others, such as P, N, Xnb and _B3s, vanish. S
  // or D with no known letter after it rejects the whole name.
  const demangle_case cases[] = {
      {"pkg__tSW", "pkg.t'Write"},
      {"pkg__tSI__2", "pkg.t'Input"},
      {"pkg__tSO", "pkg.t'Output"},
      {"pkg__tSZ", "<pkg__tSZ>"},
      {"pkg__tS", "<pkg__tS>"},
      {"pkg__tDA", "pkg.t.Adjust"},
      {"pkg__tDX", "<pkg__tDX>"},
      {"pkg__tP", "pkg.t"},
      {"pkg__tN", "pkg.t"},
      {"pkg__fXnb", "pkg.f"},
      {"pkg__f__3Xb", "pkg.f"},
      {"pkg__f__3_1", "pkg.f"},
      {"pkg__f__3.2", "pkg.f"},
      {"pkg__p_B3s", "pkg.p"},
      {"pkg__p_B3x", "<pkg__p_B3x>"},
      {"pkg__taskTKx", "<pkg__taskTKx>"},
      {"a_b__c", "a_b.c"},
      {"pkg__Oexpon__Oeq", "pkg.\"**\".\"=\""},
      {"pkg___x", "<pkg___x>"},
      {"pkg_", "<pkg_>"},
      {"", "<>"},
  };
  for (const demangle_case &c : cases) EXPECT_EQ(ada(c.mangled), c.expected) << c.mangled;
}

// Suffixes that decode to more than they take, many times over.
TEST(DemangleAda, LongDecodedForms) {
  std::string name = "a";
  std::string expected = "a";
  // Each round adds 5 characters to the name and 9 to the result, so 1003 characters decode to
  // 1810, and a buffer sized by the input length would be too small.
  for (int i = 0; i < 200; ++i) {
    name += "SO__a";
    expected += "'Output.a";
  }
  name += "DF";
  expected += ".Finalize";
  EXPECT_EQ(ada(name.c_str()), expected);
}

TEST(FrontDoor, QadaStyleNeverGivesNull) {
  const char *names[] = {"foo__bar", "Foo", "", "_ada_", "pkg__Ofoo", "__3foo", "_Z1fv"};
  for (const char *name : names) {
    char *text = demangle_symbol(name, DEMANGLE_STYLE_QADA);
    EXPECT_NE(text, nullptr) << name;
    std::free(text);
  }
  EXPECT_EQ(demangled("foo__bar", DEMANGLE_STYLE_QADA), "foo.bar");
  EXPECT_EQ(demangled("Foo", DEMANGLE_STYLE_QADA), "<Foo>");
}

TEST(FrontDoor, QadaAsTheCurrentStyle) {
  // DEMANGLE_PARAMS below carries no style bits, so the style set here decides how the name is
  // read.
  ASSERT_EQ(demangle_set_style(DEMANGLE_STYLE_QADA), DEMANGLE_STYLE_QADA);
  EXPECT_EQ(demangled("pkg__sub__2", DEMANGLE_PARAMS), "pkg.sub");
  demangle_set_style(DEMANGLE_STYLE_AUTO);
}

TEST(FrontDoor, AutoFallsThroughToTheOlderDemangler) {
  ASSERT_EQ(demangle_current.style, DEMANGLE_STYLE_AUTO);
  EXPECT_EQ(demangled("foo__3bari", DEMANGLE_PARAMS | DEMANGLE_ANSI), "bar::foo(int)");
  EXPECT_EQ(demangled("foo__3bari", DEMANGLE_STYLE_AUTO | DEMANGLE_PARAMS | DEMANGLE_ANSI), "bar::foo(int)");
  // Options with a style of their own win over the current style.
  EXPECT_EQ(demangled("foo__3bari", DEMANGLE_STYLE_WOX_V3 | DEMANGLE_PARAMS), "<null>");
  // Here the F opens the argument list, which the names above do without.
  EXPECT_EQ(demangled("foo__3barFi", DEMANGLE_STYLE_ARM | DEMANGLE_PARAMS), "bar::foo(int)");
}

}  // namespace
