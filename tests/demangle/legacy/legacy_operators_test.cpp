// The operator table and qualifier texts of the older encodings, and the two
// operations that map between operator texts and codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/demangle/demangle_legacy.h"
#include "utility/demangle/demangle_legacy_internal.h"

namespace {

// Holds a second copy of the operator table and compares the real one with it row by row, then
// tests the functions that map both ways: mangle_operator_name from a text to its code,
// legacy_operator_text from an encoded function name to its text. Several rows share one text, so
// row order and the DEMANGLE_ANSI flag decide which code is found. A row that is added, moved or
// changed in the table needs the same change here.
constexpr unsigned A = DEMANGLE_ANSI;

// The whole table, in search order.
constexpr legacy_operator expected_table[] = {
    {"nw", " new", A},           {"dl", " delete", A},        {"new", " new", 0},
    {"delete", " delete", 0},    {"vn", " new []", A},        {"vd", " delete []", A},
    {"as", "=", A},              {"ne", "!=", A},             {"eq", "==", A},
    {"ge", ">=", A},             {"gt", ">", A},              {"le", "<=", A},
    {"lt", "<", A},              {"plus", "+", 0},            {"pl", "+", A},
    {"apl", "+=", A},            {"minus", "-", 0},           {"mi", "-", A},
    {"ami", "-=", A},            {"mult", "*", 0},            {"ml", "*", A},
    {"amu", "*=", A},            {"aml", "*=", A},            {"convert", "+", 0},
    {"negate", "-", 0},          {"trunc_mod", "%", 0},       {"md", "%", A},
    {"amd", "%=", A},            {"trunc_div", "/", 0},       {"dv", "/", A},
    {"adv", "/=", A},            {"truth_andif", "&&", 0},    {"aa", "&&", A},
    {"truth_orif", "||", 0},     {"oo", "||", A},             {"truth_not", "!", 0},
    {"nt", "!", A},              {"postincrement", "++", 0},  {"pp", "++", A},
    {"postdecrement", "--", 0},  {"mm", "--", A},             {"bit_ior", "|", 0},
    {"or", "|", A},              {"aor", "|=", A},            {"bit_xor", "^", 0},
    {"er", "^", A},              {"aer", "^=", A},            {"bit_and", "&", 0},
    {"ad", "&", A},              {"aad", "&=", A},            {"bit_not", "~", 0},
    {"co", "~", A},              {"call", "()", 0},           {"cl", "()", A},
    {"alshift", "<<", 0},        {"ls", "<<", A},             {"als", "<<=", A},
    {"arshift", ">>", 0},        {"rs", ">>", A},             {"ars", ">>=", A},
    {"component", "->", 0},      {"pt", "->", A},             {"rf", "->", A},
    {"indirect", "*", 0},        {"method_call", "->()", 0},  {"addr", "&", 0},
    {"array", "[]", 0},          {"vc", "[]", A},             {"compound", ", ", 0},
    {"cm", ", ", A},             {"cond", "?:", 0},           {"cn", "?:", A},
    {"max", ">?", 0},            {"mx", ">?", A},             {"min", "<?", 0},
    {"mn", "<?", A},             {"nop", "", 0},              {"rm", "->*", A},
    {"sz", "sizeof ", A},
};

TEST(LegacyOperatorTable, HoldsTheSeventyNineRowsInOrder) {
  // Checks the copy itself at compile time, so a row lost from it is not mistaken for a fault in
  // the real table.
  static_assert(std::size(expected_table) == 79);
  // Must stop the test on a mismatch, since the loop runs to LEGACY_OPERATOR_COUNT and would read
  // past expected_table if the real table were longer.
  ASSERT_EQ(LEGACY_OPERATOR_COUNT, 79u);
  for (size_t i = 0; i < LEGACY_OPERATOR_COUNT; ++i) {
    EXPECT_STREQ(legacy_operator_table[i].code, expected_table[i].code) << "row " << i + 1;
    EXPECT_STREQ(legacy_operator_table[i].text, expected_table[i].text) << "row " << i + 1;
    EXPECT_EQ(legacy_operator_table[i].flags, expected_table[i].flags) << "row " << i + 1;
  }
}

TEST(LegacyQualifiers, TextsBySet) {
  // The index is the qualifier set itself, with const as 1, volatile as 2 and __restrict as 4.
  // Index 5 is 1 + 4 and gives "const __restrict"; the words keep this order whatever the set.
  const char *expected[] = {"",
                            "const",
                            "volatile",
                            "const volatile",
                            "__restrict",
                            "const __restrict",
                            "volatile __restrict",
                            "const volatile __restrict"};
  for (uint32_t bits = 0; bits < 8; ++bits) EXPECT_STREQ(legacy_qualifier_text(bits), expected[bits]) << bits;
  // Each letter gives a single bit, so codes can be joined with | into an index for
  // legacy_qualifier_text. An unknown letter gives 0, which adds nothing to a set.
  EXPECT_EQ(legacy_qualifier_code('C'), 1u);
  EXPECT_EQ(legacy_qualifier_code('V'), 2u);
  EXPECT_EQ(legacy_qualifier_code('u'), 4u);
  EXPECT_EQ(legacy_qualifier_code('x'), 0u);
}

TEST(MangleOperatorName, PicksTheCodeOfTheAskedScheme) {
  // The text must match a row exactly, including the leading space of " new". Among rows with the
  // asked flag the first wins: "+" without DEMANGLE_ANSI finds plus before convert, and "->" with
  // it finds pt before rf.
  const struct {
    const char *text;
    demangle_options options;
    const char *code;  // null: no code
  } cases[] = {
      {"+", 0, "plus"},
      {"+", DEMANGLE_ANSI, "pl"},
      {"?", 0, nullptr},
      {"?", DEMANGLE_ANSI, nullptr},
      {" new", DEMANGLE_ANSI, "nw"},
      {" new", 0, "new"},
      {"*=", DEMANGLE_ANSI, "amu"},  // the first of two rows
      {"*=", 0, nullptr},            // both rows are of the short scheme
      {"->", 0, "component"},
      {"->", DEMANGLE_ANSI, "pt"},
      {"", 0, "nop"},
      {"sizeof ", DEMANGLE_ANSI, "sz"},
      {"sizeof", DEMANGLE_ANSI, nullptr},  // the length must match too
      {"-", DEMANGLE_PARAMS, "minus"},     // other option bits do not matter
  };
  for (const auto &c : cases) {
    // The code is not freed here, unlike the text that legacy_operator_text returns.
    const char *code = mangle_operator_name(c.text, c.options);
    if (c.code == nullptr)
      EXPECT_EQ(code, nullptr) << '"' << c.text << '"';
    else
      EXPECT_STREQ(code, c.code) << '"' << c.text << '"';
  }
}

TEST(LegacyOperatorText, DecodesOperatorFunctionNames) {
  // The assign_ prefix adds "=" to the operator's own text, so assign_plus and assign_pl both give
  // "+=", while __aml finds "*=" as a row of its own. For type$ and __op the rest is a type code,
  // so PCc reads as a pointer to const char. A code must use up the whole name, which is why __plx
  // fails.
  const struct {
    const char *name;
    const char *text;  // null: not an operator function name
  } cases[] = {
      {"__pl", "operator+"},
      {"__aml", "operator*=",},
      {"__nw", "operator new"},
      {"op$plus", "operator+"},
      {"op.plus", "operator+"},
      {"op$assign_plus", "operator+="},
      {"op$assign_pl", "operator+="},
      {"op$bogus", nullptr},
      {"type$i", "operator int"},
      {"__opPCc", "operator char const *"},
      {"__zz", nullptr},
      {"__plx", nullptr},
      {"op", nullptr},
      {"plus", nullptr},
  };
  for (const auto &c : cases) {
    // DEMANGLE_ANSI does not limit which codes are read, as op$plus still decodes through a row
    // without that flag. It is what lets the const in "char const *" show.
    char *text = legacy_operator_text(c.name, DEMANGLE_ANSI);
    if (c.text == nullptr)
      EXPECT_EQ(text, nullptr) << c.name;
    else
      EXPECT_STREQ(text, c.text) << c.name;
    // The caller owns the text. The rejected names give null, which free accepts.
    std::free(text);
  }
}

}  // namespace
