// Names and trees made to exhaust the demangler: deep nesting, huge texts,
// trees that refer back to themselves, and shared sub-trees that would
// print exponentially long.  Each must end promptly with null or a result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "utility/demangle/demangle.h"

namespace {

constexpr demangle_options PA = DEMANGLE_PARAMS | DEMANGLE_ANSI;

std::string demangled_or_null(const std::string &mangled, demangle_options options = PA) {
  char *text = demangle_itanium(mangled.c_str(), options);
  std::string result = text != nullptr ? text : "<null>";
  free(text);
  return result;
}

TEST(ItaniumHostile, DeeplyNestedTypes) {
  const size_t depth = 100000;
  EXPECT_EQ(demangled_or_null("_Z1f" + std::string(depth, 'P') + "i"), "<null>");
  EXPECT_EQ(demangled_or_null(std::string(depth, 'P') + "i", PA | DEMANGLE_TYPES), "<null>");
  EXPECT_EQ(demangled_or_null("_Z1f" + std::string(depth, 'K') + "i"), "<null>");
  std::string qualified_pointers = "_Z1f";
  for (size_t i = 0; i < depth; i++) qualified_pointers += "PK";
  EXPECT_EQ(demangled_or_null(qualified_pointers + "i"), "<null>");
  EXPECT_EQ(demangled_or_null("_Z1f" + std::string(depth, 'A') + "i"), "<null>");
  EXPECT_EQ(demangled_or_null("_ZN" + std::string(depth, 'K') + "1aEv"), "<null>");
  std::string templates = "_Z1f";
  for (size_t i = 0; i < depth / 4; i++) templates += "1aI";
  EXPECT_EQ(demangled_or_null(templates + "i"), "<null>");
  std::string locals = "_Z";
  for (size_t i = 0; i < depth / 4; i++) locals += "Z1fvE";
  EXPECT_EQ(demangled_or_null(locals + "1x"), "<null>");
  std::string expressions = "_Z1fIX";
  for (size_t i = 0; i < depth / 2; i++) expressions += "ng";
  EXPECT_EQ(demangled_or_null(expressions + "Li1EEEvv"), "<null>");
  // Moderate nesting still prints.
  EXPECT_EQ(demangled_or_null("_Z1f" + std::string(100, 'P') + "i"), "f(int" + std::string(100, '*') + ")");
}

TEST(ItaniumHostile, FourMebibyteNames) {
  const size_t size = size_t{4} << 20;
  // One identifier.
  std::string identifier = "_Z" + std::to_string(size) + std::string(size, 'a');
  char *text = demangle_itanium(identifier.c_str(), PA);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(strlen(text), size);
  free(text);

  // Millions of parameters: printed in a loop, not by recursion.
  std::string params = "_Z1f" + std::string(size - 4, 'i');
  text = demangle_itanium(params.c_str(), PA);
  ASSERT_NE(text, nullptr);
  size_t count = size - 4;
  EXPECT_EQ(strlen(text), 5 * count + 1);
  EXPECT_EQ(std::string(text, 12), "f(int, int, ");
  free(text);

  // Millions of nested scopes.
  std::string scopes = "_ZN";
  while (scopes.size() < size) scopes += "1a";
  EXPECT_EQ(demangled_or_null(scopes + "Ev"), "<null>");

  // Garbage of the same size.
  std::string garbage(size, 'S');
  garbage[0] = '_';
  garbage[1] = 'Z';
  EXPECT_EQ(demangled_or_null(garbage), "<null>");
}

TEST(ItaniumHostile, SharedSubtreesDoNotPrintForever) {
  // Each level names the previous one twice: b<b<a, a>, b<a, a> >, ...
  std::string mangled = "_Z1f1a1bIS_S_E";
  auto slot = [](unsigned n) {
    if (n == 0) return std::string("S_");
    std::string digits;
    for (unsigned v = n - 1;; v /= 36) {
      digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36]);
      if (v < 36) break;
    }
    return "S" + digits + "_";
  };
  for (unsigned level = 2; level < 64; level++) mangled += slot(1) + "I" + slot(level) + slot(level) + "E";
  EXPECT_EQ(demangled_or_null(mangled), "<null>");
  // A few levels are fine.
  EXPECT_EQ(demangled_or_null("_Z1f1a1bIS_S_ES0_IS1_S1_E"), "f(a, b<a, a>, b<b<a, a>, b<a, a> >)");
}

struct tree {
  std::deque<itanium_component> nodes;
  itanium_component *name(const char *text) {
    itanium_component *c = &nodes.emplace_back();
    EXPECT_EQ(itanium_tree_set_name(c, text, static_cast<int32_t>(strlen(text))), 1);
    return c;
  }
  itanium_component *make(itanium_component_kind kind, itanium_component *left, itanium_component *right) {
    itanium_component *c = &nodes.emplace_back();
    EXPECT_EQ(itanium_tree_set_node(c, kind, left, right), 1);
    return c;
  }
};

std::string printed(const itanium_component *root) {
  size_t allocated = 99;
  char *text = itanium_print_tree(PA, root, 20, &allocated);
  std::string result = text != nullptr ? text : "<null>";
  if (text == nullptr) EXPECT_EQ(allocated, 0u);
  free(text);
  return result;
}

TEST(ItaniumHostile, SelfReferencingTrees) {
  tree t;
  // t<t<t<...>>>: the template is its own argument.
  itanium_component *self = t.make(COMP_TEMPLATE, t.name("t"), nullptr);
  itanium_component *arguments = t.make(COMP_TEMPLATE_ARGUMENT_LIST, self, nullptr);
  ASSERT_EQ(itanium_tree_set_node(self, COMP_TEMPLATE, t.name("t"), arguments), 1);
  EXPECT_EQ(printed(self), "<null>");

  // A list whose rest is itself.
  itanium_component *cell = t.make(COMP_ARGUMENT_LIST, t.name("x"), nullptr);
  ASSERT_EQ(itanium_tree_set_node(cell, COMP_ARGUMENT_LIST, t.name("x"), cell), 1);
  EXPECT_EQ(printed(cell), "<null>");

  // A pointer to itself.
  itanium_component *pointer = t.make(COMP_POINTER, t.name("p"), nullptr);
  ASSERT_EQ(itanium_tree_set_node(pointer, COMP_POINTER, pointer, nullptr), 1);
  EXPECT_EQ(printed(pointer), "<null>");
}

TEST(ItaniumHostile, TemplateArgumentLeadingBackToItsTemplate) {
  void *storage = nullptr;
  itanium_component *root = itanium_parse_tree("_Z1fIiEvT_", DEMANGLE_PARAMS, &storage);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(printed(root), "void f<int>(int)");
  // Make f's argument the whole function again: printing the parameter T_
  // would print f, whose parameter T_ is f again, without end.
  itanium_component *template_arguments = root->u.pair.left->u.pair.right;
  ASSERT_EQ(template_arguments->kind, COMP_TEMPLATE_ARGUMENT_LIST);
  ASSERT_EQ(itanium_tree_set_node(template_arguments, COMP_TEMPLATE_ARGUMENT_LIST, root, nullptr), 1);
  EXPECT_EQ(printed(root), "<null>");
  free(storage);
}

TEST(ItaniumHostile, ExponentialSharedTree) {
  tree t;
  itanium_component *level = t.name("a");
  for (int i = 0; i < 64; i++) {
    itanium_component *second = t.make(COMP_TEMPLATE_ARGUMENT_LIST, level, nullptr);
    itanium_component *first = t.make(COMP_TEMPLATE_ARGUMENT_LIST, level, second);
    level = t.make(COMP_TEMPLATE, t.name("b"), first);
  }
  EXPECT_EQ(printed(level), "<null>");
}

TEST(ItaniumHostile, OverflowingNumbers) {
  const char *names[] = {
      "_Z99999999999999999999999a",        // source-name length wraps
      "_Z1fS99999999999999999999999_",     // substitution id overflows
      "_Z1fIiEvT99999999999999999999999_", // template parameter index
      "_ZN1AUt99999999999999999999_E",     // unnamed-type number
      "_ZZ1fvEd9223372036854775807_1x",    // default-argument number + 1 wraps
      "_ZGr9223372036854775807_a",         // resource length beyond the text
      "_ZTv9223372036854775807_n9223372036854775808_1fv",
      "_Z1fILin9223372036854775808EEvv",
      "_Z1fIXfp9223372036854775806_EEvv",
  };
  for (const char *name : names) {
    char *text = demangle_itanium(name, PA);
    free(text);  // any outcome but a crash or sanitizer report
  }
  EXPECT_EQ(demangled_or_null("_Z1fS99999999999999999999999_"), "<null>");
}

}  // namespace
