// The worked examples of each older style, through the front door with the
// style given in the options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "demangle_test_support.h"
#include "utility/demangle/demangle_legacy.h"

namespace {

// Decodes names of each older style through demangle_symbol and compares the whole text, with
// "<null>" standing for a rejected name. Most tests hand a table of cases to expect_all with one
// set of options, and the two flags joined here make both argument lists and qualifiers visible.
// The state test calls demangle_legacy directly, because it checks what a run leaves behind for
// its caller to free. The marker test changes a process-wide setting and must put it back.
constexpr demangle_options shown = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Uses EXPECT, so one wrong row does not hide those after it, and prints the mangled name to show
// which row failed.
void expect_all(demangle_options options, std::initializer_list<demangle_case> cases) {
  for (const demangle_case &c : cases) EXPECT_EQ(demangled(c.mangled, options), c.expected) << c.mangled;
}

TEST(LegacyWox, NamesAndTails) {
  // In foo__3bari the "__" ends the function name, 3 is the length of the class name bar, and i is
  // an int argument. With nothing before the "__" the name is a constructor, and with no argument
  // codes the list reads (void). C or S before the class marks a const or static member. A name
  // like foobar, with no separator, is rejected.
  expect_all(DEMANGLE_STYLE_WOX | shown,
             {
                 {"foo__3bari", "bar::foo(int)"},
                 {"foo__Fi", "foo(int)"},
                 {"foo__3bar", "bar::foo(void)"},
                 {"__3foo", "foo::foo(void)"},
                 {"_$_3foo", "foo::~foo(void)"},
                 {"_vt$3foo", "foo virtual table"},
                 {"_3foo$bar", "foo::bar"},
                 {"__thunk_4_foo__3bari", "virtual function thunk (delta:-4) for bar::foo(int)"},
                 {"_GLOBAL_$I$foo", "global constructors keyed to foo"},
                 {"_GLOBAL_$D$foo", "global destructors keyed to foo"},
                 {"_imp__foo__3bari", "import stub for bar::foo(int)"},
                 {"__pl__3fooRC3foo", "foo::operator+(foo const &)"},
                 {"op$plus__3fooi", "foo::operator+(int)"},
                 {"op$assign_pl__3fooi", "foo::operator+=(int)"},
                 {"__aml__3fooi", "foo::operator*=(int)"},
                 {"foo__C3bari", "bar::foo(int) const"},
                 {"foo__S3bari", "bar::foo(int) static"},
                 {"foobar", "<null>"},
                 {"", "<null>"},
             });
}

// The argument codes after "f__F".
TEST(LegacyWox, TypesAndArgumentLists) {
  // T and N refer back to remembered arguments, counted from 0. In iT0 the T0 repeats the int, but
  // iT1 fails as only one type is remembered. N20 means two more of type 0, so iN20 gives three
  // ints. A lowercase n repeats the previous argument, so in2 also gives three, while n2i has
  // nothing to repeat.
  const struct {
    const char *codes;
    const char *arguments;
  } cases[] = {
      {"PCc", "(char const *)"},
      {"Ci", "(int const)"},
      {"UCi", "(const unsigned int)"},
      {"PFi_v", "(void (*)(int))"},
      {"RA10_i", "(int (&)[10])"},
      {"PM3fooFi_v", "(void (foo::*)(int))"},
      {"PM3fooCFi_v", "(void (foo::*)(int) const)"},
      {"M3fooFi_v", "(void (foo::)(int))"},
      {"iT0", "(int, int)"},
      {"iT1", nullptr},
      {"iN20", "(int, int, int)"},
      {"ie", "(int,...)"},
      {"", "(void)"},
      {"I_20_", "(int32_t)"},
      {"t3foo1Zi", "(foo<int>)"},
      {"t3foo1i10", "(foo<10>)"},
      {"t3foo1b1", "(foo<true>)"},
      {"t3foo1c97", "(foo<'a'>)"},
      {"n2i", nullptr},
      {"in2", "(int, int, int)"},
      {"Uc", "(unsigned char)"},
      {"PVi", "(int volatile *)"},
      {"Pui", "(int __restrict *)"},
  };
  for (const auto &c : cases) {
    std::string name = std::string("f__F") + c.codes;
    // A null argument text means the whole name must be rejected, not that the list is empty; the
    // empty list is the "" row, which gives (void).
    std::string expected = c.arguments != nullptr ? std::string("f") + c.arguments : "<null>";
    EXPECT_EQ(demangled(name.c_str(), DEMANGLE_STYLE_WOX | shown), expected) << name;
  }
}

TEST(LegacyWox, SpecialForms) {
  // In _14_GLOBAL_$N$foo$x the 14 is the length of _GLOBAL_$N$foo, a component shown as
  // {anonymous}. The next marker then separates the member x; _3foox has no marker there and
  // fails. Text after _GLOBAL_$I$ is itself demangled when it can be, so __3foo there becomes a
  // constructor.
  expect_all(DEMANGLE_STYLE_WOX | shown,
             {
                 {"__tf3foo", "foo type_info function"},
                 {"__ti3foo", "foo type_info node"},
                 {"__tfi", "int type_info function"},
                 {"__tiQ23foo3bar", "foo::bar type_info node"},
                 {"__ti3foox", "<null>"},  // the type must take the rest
                 // A marker with nothing after it names nothing.
                 {"__tf", "<null>"},
                 {"__ti", "<null>"},
                 {"__vt_", "<null>"},
                 {"_vt$", "<null>"},
                 {"_$_", "<null>"},
                 {"__vt_3foo", "foo virtual table"},
                 {"__vt_Q23foo3bar", "foo::bar virtual table"},
                 {"_vt$3foo$3bar", "foo::bar virtual table"},
                 {"_vt.3foo.3bar", "foo::bar virtual table"},
                 {"_Q23foo3bar$x", "foo::bar::x"},
                 {"_14_GLOBAL_$N$foo$x", "{anonymous}::x"},
                 {"_3foox", "<null>"},
                 {"__thunk_4_bogus", "<null>"},
                 {"_GLOBAL_$I$__3foo", "global constructors keyed to foo::foo(void)"},
             });
}

// In Q23foo3bar the outer name reserves its B slot before its parts are read, so B0 is foo::bar
// and B1 is foo. The K table fills from the shortest prefix up instead: K0 is foo, K1 is foo::bar,
// and K2 does not exist.
TEST(LegacyWox, TemplatesAndBackReferences) {
  // A repeat count of several digits needs a closing "_": in10_ is one int and ten repeats, while
  // in10 fails. X01 takes its text from the stored template arguments, or shows as T0 when none
  // are stored. A pointer value such as 10foo__3bari gives its length first and is demangled in
  // turn; it gets an "&" for a pointer parameter but none for a reference.
  expect_all(DEMANGLE_STYLE_WOX | shown,
             {
                 // K: qualified-name prefixes; B: names and types, in the
                 // order their slots were reserved.
                 {"f__FQ23foo3barK0", "f(foo::bar, foo)"},
                 {"f__FQ23foo3barB0", "f(foo::bar, foo::bar)"},
                 {"f__FQ23foo3barB1", "f(foo::bar, foo)"},
                 {"f__FQ23foo3barK2", "<null>"},
                 {"f__F3fooRB0", "f(foo, foo &)"},
                 {"f__Fin10_", "f(int, int, int, int, int, int, int, int, int, int, int)"},
                 {"f__Fin10", "<null>"},
                 {"f__Fn2i", "<null>"},
                 // Function templates store their arguments for X and Y.
                 {"foo__H1Zi_X00_v", "void foo<int>(int)"},
                 {"foo__H2ZiZd_X11_X00", "int foo<int, double>(double)"},
                 {"f__FX01", "f(T0)"},
                 {"bar__t3foo1Zi", "foo<int>::bar(void)"},
                 {"__t3foo1Zi", "foo<int>::foo(void)"},
                 {"_$_t3foo1Zi", "foo<int>::~foo(void)"},
                 {"bar__Q23foo3bazi", "foo::baz::bar(int)"},
                 {"__Q23foo3baz", "foo::baz::baz(void)"},
                 {"type$i__3foo", "foo::operator int(void)"},
                 {"__opi__3foo", "foo::operator int(void)"},
                 {"__nw__3fooUi", "foo::operator new(unsigned int)"},
                 // Template parameters of every kind.
                 {"f__Ft3foo2ZiZd", "f(foo<int, double>)"},
                 {"f__Ft3foo1Zt3bar1Zi", "f(foo<bar<int> >)"},
                 {"f__Ft3foo1z1Z3bar", "f(foo<template <class> class bar>)"},
                 {"f__Ft3foo1iE1pl2W", "f(foo<(1 + 2)>)"},
                 {"f__Ft3foo1im10", "f(foo<-10>)"},
                 {"f__Ft3foo1i_12_", "f(foo<12>)"},
                 {"f__Ft3foo1i_m12", "f(foo<-12>)"},
                 {"f__Ft3foo1Ui10", "f(foo<10>)"},
                 {"f__Ft3foo1d3.5e2", "f(foo<3.5e2>)"},
                 {"f__Ft3foo1b2", "<null>"},
                 {"f__Ft3foo1Pi0", "f(foo<0>)"},
                 {"f__Ft3foo1Pi10foo__3bari", "f(foo<&bar::foo(int)>)"},
                 {"f__Ft3foo1Ri10foo__3bari", "f(foo<bar::foo(int)>)"},
                 {"f__Ft3foo1Pi3xyz", "f(foo<&xyz>)"},
                 {"f__Ft3foo1RiQ23foo3bar", "f(foo<foo::bar>)"},
                 {"f__Ft3foo0", "<null>"},  // no parameters
                 // More declarators and fundamental types.
                 {"f__FPt3foo1Zi", "f(foo<int> *)"},
                 {"f__FPMQ23foo3barFi_v", "f(void (foo::bar::*)(int))"},
                 {"f__FO3foo_i", "f(int (foo::))"},
                 {"f__FG3foo", "f(foo)"},
                 {"f__FJd", "f(__complex double)"},
                 {"f__FSc", "f(signed char)"},
                 {"f__FI20", "f(int32_t)"},
                 {"f__FRCVi", "f(int volatile const &)"},
                 {"f__FPPc", "f(char **)"},
                 {"f__Fxlsrwf", "f(long long, long, short, long double, wchar_t, float)"},
             });
}

TEST(LegacyWox, OptionsChangeTheOutput) {
  // Without DEMANGLE_PARAMS the argument list is read but not shown.
  EXPECT_EQ(demangled("f__Fi", DEMANGLE_STYLE_WOX), "f");
  // DEMANGLE_ANSI alone does not bring back the argument list, so even the parentheses are gone.
  EXPECT_EQ(demangled("foo__3bari", DEMANGLE_STYLE_WOX | DEMANGLE_ANSI), "bar::foo");
  // Without DEMANGLE_ANSI no qualifiers are shown.
  EXPECT_EQ(demangled("f__FPCc", DEMANGLE_STYLE_WOX | DEMANGLE_PARAMS), "f(char *)");
  // The member-function qualifiers come with the parameters, not with ANSI.
  EXPECT_EQ(demangled("foo__C3bari", DEMANGLE_STYLE_WOX | DEMANGLE_PARAMS), "bar::foo(int) const");
  // Java: no '*' for pointers, "." as scope separator, JArray as [].
  EXPECT_EQ(demangled("f__Ft8JArray1Z1Zi", DEMANGLE_STYLE_WOX | DEMANGLE_JAVA | shown), "f(int[])");
  EXPECT_EQ(demangled("foo__3barPi", DEMANGLE_STYLE_WOX | DEMANGLE_JAVA | shown), "bar.foo(int)");
}

TEST(LegacyArm, Examples) {
  // F opens the arguments here, so foo__3bar without it is a data member and gets no "(void)". An
  // argument repeated by T is remembered as well, so in F1aT1T2 the T2 refers to the argument T1
  // made. In N210 the count is the single digit 2 and the index is 10, which adds j twice more.
  expect_all(DEMANGLE_STYLE_ARM | shown,
             {
                 {"__ct__3fooFi", "foo::foo(int)"},
                 {"__dt__3fooFv", "foo::~foo(void)"},
                 {"__vtbl__3foo", "foo virtual table"},
                 {"__vtbl__3bar__3foo", "foo::bar virtual table"},
                 {"foo__3barFi", "bar::foo(int)"},
                 {"foo__pt__3_i", "foo<int>"},
                 // Type indexes count from 1; from ten remembered types on
                 // they take all their digits.
                 {"f__FiT1", "f(int, int)"},
                 {"f__FiT0", "<null>"},
                 {"f__F1aT1T2", "f(a, a, a)"},
                 {"f__F1a1b1c1d1e1f1g1h1i1jT10", "f(a, b, c, d, e, f, g, h, i, j, j)"},
                 {"f__F1a1b1c1d1e1f1g1h1i1jN210", "f(a, b, c, d, e, f, g, h, i, j, j, j)"},
                 // A class without 'F' names a static data member.
                 {"foo__3bar", "bar::foo"},
                 {"__std__foo", "global destructors keyed to foo"},
                 {"__sti__foo", "global constructors keyed to foo"},
             });
}

TEST(LegacyEdg, Examples) {
  // In Q210foo__3bari3bar the 2 counts the components, and 10 is the length of foo__3bari. That
  // part demangles to bar::foo(int), and the second component, bar, is joined after it.
  expect_all(DEMANGLE_STYLE_EDG | shown,
             {
                 {"foo__tm__3_i", "foo<int>"},
                 {"foo__ps__3_i", "foo<int>"},
                 {"__ct__3fooFi", "foo::foo(int)"},
                 // The return type after the arguments is read and dropped.
                 {"foo__3barFi_v", "bar::foo(int)"},
                 {"f__F9foo__S3_i", "f(foo<int>)"},
                 // Qualifier components are demangled as whole names.
                 {"f__FQ210foo__3bari3bar", "f(bar::foo(int)::bar)"},
             });
}

TEST(LegacyHp, Examples) {
  // X opens the template arguments and "_" closes them. T takes a type, S a signed value and U an
  // unsigned one, shown with a U suffix; N makes the value negative, and M stands for the lowest
  // 32-bit int. After A comes a length and a name: foo__3barFi demangles, but foo__3bari lacks the
  // F this style needs and is shown as it stands.
  expect_all(DEMANGLE_STYLE_HP | shown,
             {
                 {"foo__XTi_Fi", "foo<int>(int)"},
                 {"foo__XSP5_Fi", "foo<5>(int)"},
                 {"foo__XUN3_Fi", "foo<-3U>(int)"},
                 {"foo__XSM_Fi", "foo<-2147483648>(int)"},
                 // An alternate entry point number is skipped.
                 {"foo__3barFi_2", "bar::foo(int)"},
                 // A local class is skipped up to its '_'.
                 {"foo__L1_3barFi", "bar::foo(int)"},
                 {"foo__Lx", "<null>"},
                 // The constructor is named without the template arguments.
                 {"__ct__3fooXTi_Fi", "foo<int>::foo(int)"},
                 {"f__F3fooXTi_", "f(foo<int>)"},
                 {"f__F3fooXA11foo__3barFi_", "f(foo<&bar::foo(int)>)"},
                 {"f__F3fooXA10foo__3bari_", "f(foo<&foo__3bari>)"},
             });
}

TEST(LegacyLucid, Examples) {
  // The 12 in __12counter is no length, since counter has 7 letters; the digits are dropped and
  // the rest is the name.
  expect_all(DEMANGLE_STYLE_LUCID | shown,
             {
                 {"__ct__3fooFi", "foo::foo(int)"},
                 {"__12counter", "counter"},
                 {"foo__3barFi", "bar::foo(int)"},
             });
}

TEST(LegacyAuto, ReadsTheMakersRulesWithTemplateAndReturnTypeRules) {
  // Class names need no F before the arguments, as in the wox style, yet a return type after them
  // is accepted and dropped, as in the EDG style. In F9foo__pt3_i the pt is not followed by "__",
  // so the nine characters foo__pt3_ stay a plain class name and the i after them is an int.
  expect_all(DEMANGLE_STYLE_AUTO | shown,
             {
                 {"foo__3bari", "bar::foo(int)"},
                 {"foo__Fi_v", "foo(int)"},
                 {"_$_3foo", "foo::~foo(void)"},
                 {"f__F12foo__tm__3_i", "f(foo<int>)"},
                 {"f__F9foo__S3_i", "f(foo<int>)"},
                 {"f__F9foo__pt3_i", "f(foo__pt3_, int)"},
             });
}

// A run leaves the K and B tables to its caller, releases the rest, and puts
// back the counters it found.
TEST(LegacyState, RunLeavesRememberedNamesAndRestoresCounters) {
  // Zeroed so that all tables start empty; the options are set by hand because this call bypasses
  // demangle_symbol.
  legacy_demangle_state state{};
  state.options = DEMANGLE_STYLE_WOX | shown;
  // A nonzero start shows that the run restores the counter and does not just clear it; __3fooi is
  // a constructor, so it is a name that could change it.
  state.constructor_count = 5;
  char *text = demangle_legacy(&state, "__3fooi");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "foo::foo(int)");
  std::free(text);
  EXPECT_EQ(state.constructor_count, 5u);
  EXPECT_EQ(state.type_count, 0);
  EXPECT_EQ(state.type_table, nullptr);
  EXPECT_EQ(state.previous_argument, nullptr);
  // The remembered names stay allocated after the run and now belong to the caller, who frees them
  // below.
  ASSERT_EQ(state.k_count, 1);
  EXPECT_STREQ(state.k_table[0], "foo");
  ASSERT_EQ(state.b_count, 1);
  EXPECT_STREQ(state.b_table[0], "foo");
  // Runs again on the same state, tables still filled, with an S name whose static mark must not
  // stay set in the state.
  text = demangle_legacy(&state, "foo__S3bari");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "bar::foo(int) static");
  std::free(text);
  EXPECT_EQ(state.static_member, 0u);
  // The loops use the counts as they stand after the second run, which may exceed the 1 checked
  // above. The strings go before the arrays that hold their pointers.
  for (int32_t i = 0; i < state.k_count; ++i) std::free(state.k_table[i]);
  for (int32_t i = 0; i < state.b_count; ++i) std::free(state.b_table[i]);
  std::free(state.k_table);
  std::free(state.b_table);
  // Keep this call last: the state still points to the freed tables, so no real name can be
  // demangled with it any more.
  EXPECT_EQ(demangle_legacy(&state, nullptr), nullptr);
}

TEST(LegacyMarkers, TheFirstMarkerCanBeReplaced) {
  // Shows that '#' is no marker by default, so the successes below come from demangle_set_marker
  // alone.
  EXPECT_EQ(demangled("_vt#3foo", DEMANGLE_STYLE_WOX | shown), "<null>");
  demangle_set_marker('#');
  EXPECT_EQ(demangled("_vt#3foo", DEMANGLE_STYLE_WOX | shown), "foo virtual table");
  EXPECT_EQ(demangled("op#plus__3fooi", DEMANGLE_STYLE_WOX | shown), "foo::operator+(int)");
  // The third marker is still '$'.
  EXPECT_EQ(demangled("_vt$3foo", DEMANGLE_STYLE_WOX | shown), "foo virtual table");
  // The marker is process-wide and would carry over into later tests. The checks above use EXPECT,
  // so a failed one still reaches this line, and the last check shows that '#' is off again.
  demangle_set_marker('$');
  EXPECT_EQ(demangled("_vt#3foo", DEMANGLE_STYLE_WOX | shown), "<null>");
}

}  // namespace
