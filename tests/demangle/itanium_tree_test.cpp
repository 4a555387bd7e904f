// The component tree: parsed shapes, the fillers for caller-owned
// components, and the storage limits of a parse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/demangle/demangle.h"
#include "utility/demangle/itanium_internal.h"

namespace {

// Looks at the component tree between parsing and printing. Some tests parse a name and walk the
// left and right links to check the shape, others fill components owned by the test and print
// them, and two run the parser on arrays that are too small. A parsed tree lives in storage that
// the caller frees, so its components may be used only until then. Components filled by hand refer
// to each other by pointer and must all outlive the print.
constexpr demangle_options PA = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Owns the storage of one parse for the length of a scope. Freeing that block releases the whole
// tree, so root and everything reached from it become invalid together with this object.
struct parsed {
  void *storage = nullptr;
  itanium_component *root = nullptr;
  parsed(const char *mangled, demangle_options options) { root = itanium_parse_tree(mangled, options, &storage); }
  // storage is null when the parse was refused, and free accepts that.
  ~parsed() { free(storage); }
  // A copy would hold the same storage pointer, and the block would be freed twice.
  parsed(const parsed &) = delete;
  parsed &operator=(const parsed &) = delete;
};

// Reads the name fields only after checking the kind, because u is shared by all kinds. A wrong
// shape then yields the marker text and fails a comparison instead of reading unrelated data. The
// text is taken by its length, not up to a terminator.
std::string name_of(const itanium_component *c) {
  if (c == nullptr || c->kind != COMP_NAME) return "<not a name>";
  return std::string(c->u.name.text, static_cast<size_t>(c->u.name.length));
}

// Prints with a size estimate of 0, which is allowed and merely starts with the smallest buffer.
// The "<null>" marker keeps a failed print apart from an empty text.
std::string printed(const itanium_component *root, demangle_options options = PA) {
  size_t allocated = 0;
  char *text = itanium_print_tree(options, root, 0, &allocated);
  std::string result = text != nullptr ? text : "<null>";
  free(text);
  return result;
}

// The basic shape of a function: a name with type whose left is the name and whose right is the
// function type; in that, left is the return type and right the parameter list.
TEST(ItaniumTree, FunctionWithoutParameters) {
  parsed t("_Z1fv", DEMANGLE_PARAMS);
  ASSERT_NE(t.root, nullptr);
  ASSERT_EQ(t.root->kind, COMP_NAME_WITH_TYPE);
  EXPECT_EQ(name_of(t.root->u.pair.left), "f");
  const itanium_component *type = t.root->u.pair.right;
  ASSERT_EQ(type->kind, COMP_FUNCTION_TYPE);
  // A function that is not a template has no return type in its mangled name, so this link stays
  // empty.
  EXPECT_EQ(type->u.pair.left, nullptr);
  const itanium_component *list = type->u.pair.right;
  // "No parameters" is a list cell with both links null, not a missing list.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->kind, COMP_ARGUMENT_LIST);
  EXPECT_EQ(list->u.pair.left, nullptr);  // the void element was removed
  EXPECT_EQ(list->u.pair.right, nullptr);
}

TEST(ItaniumTree, WithoutParametersTheNameAlone) {
  parsed f("_Z1fv", 0);
  ASSERT_NE(f.root, nullptr);
  EXPECT_EQ(name_of(f.root), "f");

  parsed member("_ZNK1A1fEv", 0);
  ASSERT_NE(member.root, nullptr);
  ASSERT_EQ(member.root->kind, COMP_QUALIFIED_NAME);  // const-this stripped
  EXPECT_EQ(name_of(member.root->u.pair.left), "A");
  EXPECT_EQ(name_of(member.root->u.pair.right), "f");
}

TEST(ItaniumTree, CloneSuffix) {
  parsed t("_Z1fv.constprop.0", DEMANGLE_PARAMS);
  ASSERT_NE(t.root, nullptr);
  ASSERT_EQ(t.root->kind, COMP_CLONE_SUFFIX);
  // The suffix keeps its leading dot, and the two parts ".constprop" and ".0" form a single name.
  EXPECT_EQ(name_of(t.root->u.pair.right), ".constprop.0");
  parsed trailing("_Z1fv.1x", DEMANGLE_PARAMS);
  EXPECT_EQ(trailing.root, nullptr);
}

// "Ss" leads to two texts. As a plain scope it is "std::string", but a constructor has to repeat
// the name of the class itself, so there it becomes "basic_string".
TEST(ItaniumTree, StandardAbbreviations) {
  parsed simple("_ZNSs4sizeEv", DEMANGLE_PARAMS);
  ASSERT_NE(simple.root, nullptr);
  // From the name with type, left is the qualified name, and its left is the scope.
  const itanium_component *scope = simple.root->u.pair.left->u.pair.left;
  ASSERT_EQ(scope->kind, COMP_STD_ABBREVIATION);
  EXPECT_EQ(std::string(scope->u.name.text, scope->u.name.length), "std::string");

  parsed ctor("_ZNSsC1Ev", DEMANGLE_PARAMS);
  ASSERT_NE(ctor.root, nullptr);
  const itanium_component *qualified = ctor.root->u.pair.left;
  ASSERT_EQ(qualified->kind, COMP_QUALIFIED_NAME);
  const itanium_component *structor = qualified->u.pair.right;
  ASSERT_EQ(structor->kind, COMP_CTOR);
  EXPECT_EQ(structor->u.structor.kind, 1);
  const itanium_component *class_name = structor->u.structor.name;
  ASSERT_EQ(class_name->kind, COMP_STD_ABBREVIATION);
  EXPECT_EQ(std::string(class_name->u.name.text, class_name->u.name.length), "basic_string");
}

TEST(ItaniumTree, GlobalConstructorsNotParsedByTheTreeEntry) {
  // Only the whole-name demangler knows the _GLOBAL_ lists.
  parsed t("_GLOBAL__I_main", DEMANGLE_PARAMS);
  EXPECT_EQ(t.root, nullptr);
  // A refused parse leaves the caller nothing to free.
  EXPECT_EQ(t.storage, nullptr);
}

TEST(ItaniumTree, LiteralArgument) {
  parsed t("_Z1fILi1EEvv", DEMANGLE_PARAMS);
  ASSERT_NE(t.root, nullptr);
  // Left of the root is the template, whose right link is the argument list.
  const itanium_component *arguments = t.root->u.pair.left->u.pair.right;
  ASSERT_EQ(arguments->kind, COMP_TEMPLATE_ARGUMENT_LIST);
  const itanium_component *literal = arguments->u.pair.left;
  ASSERT_EQ(literal->kind, COMP_LITERAL);
  EXPECT_EQ(literal->u.pair.left->kind, COMP_BUILTIN_TYPE);
  // The row is found by the letter's distance from 'a', which is 8 for 'i', the row of int.
  EXPECT_EQ(literal->u.pair.left->u.builtin.row, &itanium_builtin_table['i' - 'a']);
  // The value stays as its digits in text form; it is not converted to a number.
  EXPECT_EQ(name_of(literal->u.pair.right), "1");
}

TEST(ItaniumTree, ParseTreeRefusals) {
  parsed plain("f", DEMANGLE_PARAMS);
  EXPECT_EQ(plain.root, nullptr);
  EXPECT_EQ(plain.storage, nullptr);  // refused before allocating
  // Here the function itself parses and the X is left over. The leftover refuses the whole name,
  // and storage still comes back null.
  parsed rest("_Z1fvX", DEMANGLE_PARAMS);
  EXPECT_EQ(rest.root, nullptr);
  EXPECT_EQ(rest.storage, nullptr);
  parsed type("PKc", DEMANGLE_PARAMS | DEMANGLE_TYPES);
  ASSERT_NE(type.root, nullptr);
  EXPECT_NE(type.storage, nullptr);
  EXPECT_EQ(printed(type.root), "char const*");
}

// Tries each capacity from 0 to 10, so the array runs out at a different component each time.
// Every run has to end in null, with the count of used components within the capacity.
TEST(ItaniumTree, ExhaustedComponentArrayFails) {
  const char *text = "_ZN1A1B1C1fEv";
  size_t length = strlen(text);
  for (uint32_t capacity = 0; capacity < 11; capacity++) {  // it needs 11
    // Exactly sized blocks, so a write past the end shows under the sanitizer.
    auto *components = static_cast<itanium_component *>(malloc((capacity + 1) * sizeof(itanium_component)));
    // One entry per character of the name, so that only the component array can be the limit in
    // this test.
    auto *substitutions = static_cast<itanium_component **>(malloc(length * sizeof(itanium_component *)));
    itanium_parser p;
    itanium_parser_init(text, DEMANGLE_PARAMS, length, &p);
    // The arrays and the capacity are put in after the init call, so that they replace whatever it
    // set up.
    p.components = components;
    p.component_capacity = capacity;
    p.substitutions = substitutions;
    EXPECT_EQ(itanium_parse_top(&p), nullptr) << capacity;
    EXPECT_LE(p.next_component, capacity);
    free(components);
    free(substitutions);
  }
  // With the full capacity the same name parses.
  char *full = demangle_itanium(text, PA);
  ASSERT_NE(full, nullptr);
  EXPECT_STREQ(full, "A::B::C::f()");
  free(full);
}

// A takes slot 0 and A* needs slot 1. The name itself refers only to S_, which is slot 0 and
// present, so the failure comes from being unable to record A*, not from a reference that cannot
// be resolved.
TEST(ItaniumTree, FullSubstitutionTableFails) {
  const char *text = "_Z1fP1AS_";
  size_t length = strlen(text);
  itanium_component components[32];
  itanium_component *substitutions[1];
  itanium_parser p;
  itanium_parser_init(text, DEMANGLE_PARAMS, length, &p);
  p.components = components;
  p.substitutions = substitutions;
  p.substitution_capacity = 1;  // room for A but not for A*
  EXPECT_EQ(itanium_parse_top(&p), nullptr);
}

TEST(ItaniumTreeFillers, SetNodeAcceptsOnlyItsKinds) {
  itanium_component a, b;
  ASSERT_EQ(itanium_tree_set_name(&a, "x", 1), 1);
  ASSERT_EQ(itanium_tree_set_name(&b, "y", 1), 1);
  for (itanium_component_kind refused : {COMP_RVALUE_REFERENCE, COMP_NAME, COMP_RESOURCE_NAME, COMP_LAMBDA,
                                         COMP_CLONE_SUFFIX, COMP_BUILTIN_TYPE}) {
    itanium_component c;
    // With a known pattern in every byte, the comparison below notices any write by a refusing
    // call, even one that stores zeros.
    memset(&c, 0x5a, sizeof c);
    itanium_component before = c;
    EXPECT_EQ(itanium_tree_set_node(&c, refused, &a, nullptr), 0) << refused;
    EXPECT_EQ(memcmp(&c, &before, sizeof c), 0) << refused;
  }
  itanium_component c;
  // A pointer has one operand, so a second one is refused rather than ignored.
  EXPECT_EQ(itanium_tree_set_node(&c, COMP_POINTER, &a, &b), 0);
  EXPECT_EQ(itanium_tree_set_node(&c, COMP_POINTER, &a, nullptr), 1);
  EXPECT_EQ(c.kind, COMP_POINTER);
  // The same component is filled again with another kind, which replaces what it held.
  EXPECT_EQ(itanium_tree_set_node(&c, COMP_QUALIFIED_NAME, &a, &b), 1);
  EXPECT_EQ(printed(&c), "x::y");
  EXPECT_EQ(itanium_tree_set_node(&c, COMP_LITERAL, nullptr, &b), 1);  // left not examined
  EXPECT_EQ(itanium_tree_set_node(nullptr, COMP_POINTER, &a, nullptr), 0);
}

TEST(ItaniumTreeFillers, BuiltinByName) {
  itanium_component c;
  ASSERT_EQ(itanium_tree_set_builtin(&c, "unsigned int"), 1);
  EXPECT_EQ(c.kind, COMP_BUILTIN_TYPE);
  // Index 9 is the letter j. The lookup goes by the C++ name, so the Java name "unsigned" of this
  // same row is not accepted below.
  EXPECT_EQ(c.u.builtin.row, &itanium_builtin_table[9]);
  EXPECT_EQ(itanium_tree_set_builtin(&c, "unsigned"), 0);  // the Java name
  EXPECT_EQ(itanium_tree_set_builtin(&c, ""), 0);
  EXPECT_EQ(itanium_tree_set_builtin(&c, nullptr), 0);
  ASSERT_EQ(itanium_tree_set_builtin(&c, "decltype(nullptr)"), 1);
  EXPECT_EQ(c.u.builtin.row, &itanium_builtin_table[32]);
}

// The printed name alone is ambiguous, as "&" is "ad" with one operand and "an" with two, so both
// must match. The trailing space counts: "sizeof " is found and "sizeof" is not. Two rows share
// "sizeof " with one operand, and the earlier one, "st", is returned.
TEST(ItaniumTreeFillers, OperatorByPrintedNameAndArity) {
  struct row {
    const char *name;
    int32_t arity;
    const char *code;
  } rows[] = {{"&", 1, "ad"}, {"&", 2, "an"}, {"+", 2, "pl"}, {"+", 1, "ps"}, {"sizeof ", 1, "st"},
              {"throw", 0, "tr"}, {"new", 3, "nw"}, {"+", 3, nullptr}, {"sizeof", 1, nullptr}};
  for (const row &r : rows) {
    itanium_component c;
    int ok = itanium_tree_set_operator(&c, r.name, r.arity);
    if (r.code == nullptr) {
      EXPECT_EQ(ok, 0) << r.name;
      // After a refusal there is no operator in c to look at.
      continue;
    }
    ASSERT_EQ(ok, 1) << r.name;
    EXPECT_EQ(c.kind, COMP_OPERATOR);
    EXPECT_STREQ(c.u.oper.row->code, r.code);
  }
}

// Marks the limits of the accepted values: a name needs text and a length above 0, an operand
// count may not be negative, and constructor kinds 0 and 5 are refused on either side of the
// range.
TEST(ItaniumTreeFillers, RefusalsOfTheOtherFillers) {
  itanium_component c, n;
  ASSERT_EQ(itanium_tree_set_name(&n, "A", 1), 1);
  EXPECT_EQ(itanium_tree_set_name(&c, "A", 0), 0);
  EXPECT_EQ(itanium_tree_set_name(&c, nullptr, 1), 0);
  EXPECT_EQ(itanium_tree_set_ext_operator(&c, -1, &n), 0);
  EXPECT_EQ(itanium_tree_set_ext_operator(&c, 2, nullptr), 0);
  EXPECT_EQ(itanium_tree_set_ctor(&c, 0, &n), 0);
  EXPECT_EQ(itanium_tree_set_ctor(&c, 5, &n), 0);
  EXPECT_EQ(itanium_tree_set_dtor(&c, 1, nullptr), 0);
  // Kind 4 is still accepted, and the kind leaves no trace in the printed "~A".
  ASSERT_EQ(itanium_tree_set_dtor(&c, 4, &n), 1);
  EXPECT_EQ(printed(&c), "~A");
  ASSERT_EQ(itanium_tree_set_ext_operator(&c, 2, &n), 1);
  EXPECT_EQ(printed(&c), "operator A");
}

// Filled from the leaves upwards, since each component takes pointers to those below it. The star
// is printed in parentheses between return type and parameters, just as the parsed "_Z1fPFviE"
// shows it.
TEST(ItaniumTreeFillers, BuiltTreePrintsLikeAParsedOne) {
  // void (*)(int) built by hand.
  itanium_component v, i, list, fn, ptr;
  ASSERT_EQ(itanium_tree_set_builtin(&v, "void"), 1);
  ASSERT_EQ(itanium_tree_set_builtin(&i, "int"), 1);
  ASSERT_EQ(itanium_tree_set_node(&list, COMP_ARGUMENT_LIST, &i, nullptr), 1);
  ASSERT_EQ(itanium_tree_set_node(&fn, COMP_FUNCTION_TYPE, &v, &list), 1);
  ASSERT_EQ(itanium_tree_set_node(&ptr, COMP_POINTER, &fn, nullptr), 1);
  EXPECT_EQ(printed(&ptr), "void (*)(int)");
}

TEST(ItaniumTree, ParsedSubtreesPrintOnTheirOwn) {
  parsed t("_ZN1A1fEPKc", DEMANGLE_PARAMS);
  ASSERT_NE(t.root, nullptr);
  EXPECT_EQ(printed(t.root), "A::f(char const*)");
  EXPECT_EQ(printed(t.root->u.pair.left), "A::f");
  // Right to the function type, right again to the parameter list, then left to its first
  // parameter.
  EXPECT_EQ(printed(t.root->u.pair.right->u.pair.right->u.pair.left), "char const*");
  // A template parameter outside its template has nothing to stand for.
  parsed tmpl("_Z1fIiEvT_", DEMANGLE_PARAMS);
  ASSERT_NE(tmpl.root, nullptr);
  // Printed as part of the whole tree, this same component comes out as int, because the enclosing
  // template supplies the argument.
  EXPECT_EQ(printed(tmpl.root->u.pair.right->u.pair.right->u.pair.left), "<null>");
}

}  // namespace
