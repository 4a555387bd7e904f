// Crafted names: huge counts, deep nesting, many separator candidates and
// nested demanglings end quickly, with null or a bounded text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle_test_support.h"
#include "utility/demangle/demangle_legacy.h"

namespace {

constexpr demangle_options shown = DEMANGLE_PARAMS | DEMANGLE_ANSI;

constexpr demangle_options every_style[] = {
    DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_WOX, DEMANGLE_STYLE_LUCID, DEMANGLE_STYLE_ARM,
    DEMANGLE_STYLE_HP,   DEMANGLE_STYLE_EDG, DEMANGLE_STYLE_JAVA,  DEMANGLE_STYLE_QADA,
};

// The name through every style, with and without the shown parts; no text
// may be much longer than a megabyte.
void demangle_in_every_style(const std::string &name) {
  for (demangle_options style : every_style) {
    for (demangle_options extra : {demangle_options{0}, shown}) {
      char *text = demangle_symbol(name.c_str(), style | extra);
      if (text != nullptr) EXPECT_LE(std::strlen(text), size_t{4} << 20) << std::hex << style;
      std::free(text);
    }
  }
}

std::string repeat(const std::string &piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(LegacyHostile, HugeCountsFail) {
  const char *names[] = {
      "f__Fin999999999_",         // repeat the previous argument a billion times
      "f__Fin2147483647_",        //
      "f__FiN999999999_0",        // repeat a remembered type
      "f__Ft3foo999999999_Zi",    // template parameter count
      "f__FQ_999999999_3foo",     // qualified-name components
      "f__Ft3foo1zZ999999999_",   // template-template parameter count
      "f__FA4294967295_i",        // array dimension that wraps
      "__vtbl__99999999999foo",   // virtual-table piece count
      "_99999999999foo$bar",      // static member name count
  };
  for (const char *name : names) {
    EXPECT_EQ(demangled(name, DEMANGLE_STYLE_WOX | shown), "<null>") << name;
    demangle_in_every_style(name);
  }
}

// Counts are read in 32 bits and wrap; a wrapped count is checked like any
// other before it is used.
TEST(LegacyHostile, CountsWrapAsRead) {
  EXPECT_EQ(demangled("f__Fi4294967299abcd", DEMANGLE_STYLE_WOX | shown), "f(int, abc, double)");
  EXPECT_EQ(demangled("f__Ft3foo1c4294967393", DEMANGLE_STYLE_WOX | shown), "f(foo<'a'>)");
  EXPECT_EQ(demangled("__thunk_99999999999_foo__3bari", DEMANGLE_STYLE_WOX | shown),
            "virtual function thunk (delta:-1215752191) for bar::foo(int)");
  // A character value that would be a NUL fails.
  EXPECT_EQ(demangled("f__Ft3foo1c256", DEMANGLE_STYLE_WOX | shown), "<null>");
  // 2147483648 wraps below 0 and is no count at all.
  EXPECT_EQ(demangled("f__Fi2147483648abcd", DEMANGLE_STYLE_WOX | shown), "<null>");
}

TEST(LegacyHostile, RepeatsWithoutShownArgumentsStillEnd) {
  EXPECT_EQ(demangled("f__Fin999999999_", DEMANGLE_STYLE_WOX), "<null>");
  std::string name = "f__Fi" + repeat("N90", 20000);
  EXPECT_EQ(demangled(name.c_str(), DEMANGLE_STYLE_WOX | shown), "<null>");
}

TEST(LegacyHostile, DeepNestingFails) {
  const std::string names[] = {
      "f__F" + repeat("PF", 20000) + "i",
      "f__F" + repeat("t3foo1Z", 20000) + "i",
      "f__Ft3foo1i" + repeat("E", 20000) + "1W",
      "f__F" + repeat("Q1", 20000) + "3foo",
      "f__F" + repeat("M3fooF", 20000),
      "f__Ft3foo1z" + repeat("z", 20000),
  };
  for (const std::string &name : names) {
    EXPECT_EQ(demangled(name.c_str(), DEMANGLE_STYLE_WOX | shown), "<null>") << name.substr(0, 20);
    demangle_in_every_style(name);
  }
}

// A plain nesting that is still readable keeps working.
TEST(LegacyHostile, ModerateNestingWorks) {
  std::string name = "f__F" + repeat("PF", 20) + "i" + repeat("_v", 20);
  char *text = demangle_symbol(name.c_str(), DEMANGLE_STYLE_WOX | shown);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strncmp(text, "f(void (*)(void (*)(", 20), 0) << text;
  std::free(text);
}

TEST(LegacyHostile, ThousandsOfSeparatorCandidates) {
  const std::string names[] = {
      repeat("a__", 5000) + "b",
      "x" + repeat("__x", 5000),
      repeat("a__1b", 3000) + "Q",
      repeat("f__Fi", 3000),
      repeat("_", 20000),
      repeat("__3foo", 3000),
      "foo" + repeat("__i", 5000) + "__Q",
      "x__" + repeat("4a__b", 3000) + "Z",  // every try reads to the end
  };
  for (const std::string &name : names) demangle_in_every_style(name);
}

// Names embedded in names are demangled again, to a bounded depth.
TEST(LegacyHostile, NestedDemanglingsAreBounded) {
  // Pointer template values: each level holds the next one as its value.
  std::string pointer = "foo__3bari";
  for (int i = 0; i < 60; ++i) {
    std::string inner = pointer;
    pointer = "f__Ft3foo1Pi" + std::to_string(inner.size()) + inner;
  }
  // HP template literals and EDG qualifier components likewise.
  std::string literal = "foo__3bari";
  std::string qualifier = "foo__3bari";
  for (int i = 0; i < 60; ++i) {
    literal = "g__XA" + std::to_string(literal.size()) + literal + "_Fi";
    qualifier = "g__Q2" + std::to_string(qualifier.size()) + qualifier + "3barFi";
  }
  std::string thunks = repeat("__thunk_1_", 3000) + "foo__3bari";
  for (const std::string *name : {&pointer, &literal, &qualifier, &thunks}) demangle_in_every_style(*name);

  // A few levels are read in full.
  std::string two = "f__Ft3foo1Pi10foo__3bari";
  EXPECT_EQ(demangled(two.c_str(), DEMANGLE_STYLE_WOX | shown), "f(foo<&bar::foo(int)>)");
  EXPECT_EQ(demangled("__thunk_1___thunk_2_foo__3bari", DEMANGLE_STYLE_WOX | shown),
            "virtual function thunk (delta:-1) for virtual function thunk (delta:-2) for bar::foo(int)");
}

TEST(LegacyHostile, LongButPlainNamesStillDemangle) {
  std::string name = "f__F" + repeat("i", 5000);
  std::string text = demangled(name.c_str(), DEMANGLE_STYLE_WOX | shown);
  ASSERT_NE(text, "<null>");
  EXPECT_EQ(text.size(), 2 + 5 * 5000 - 2 + 1);
}

TEST(LegacyHostile, TruncatedNamesFail) {
  const char *names[] = {"f__FPM3foo", "f__FPM3fooC", "f__FM", "f__FA", "f__FT", "f__FN", "f__Ft",
                         "f__Ft3", "f__Ft3foo", "f__Ft3foo1", "f__FX", "f__FB", "f__FG",
                         "f__FI_1234", "f__Fn", "f__FQ", "f__FQ2", "f__FK", "__t", "_vt$",
                         "__thunk_", "__thunk_4", "_GLOBAL_$", "f__Ft3foo1zZ"};
  for (const char *name : names) demangle_in_every_style(name);
  EXPECT_EQ(demangled("f__FPM3foo", DEMANGLE_STYLE_WOX | shown), "<null>");
  EXPECT_EQ(demangled("f__FPM3fooC", DEMANGLE_STYLE_WOX | shown), "<null>");
}

}  // namespace
