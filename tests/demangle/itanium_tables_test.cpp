// The operator and builtin-type tables: complete, in order, and as the
// parser and fillers find them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utility/demangle/demangle.h"

namespace {

// Holds a second copy of the operator and builtin-type tables and compares the demangler's own
// tables with it, field by field and in the same order. Two further tests turn each code into a
// small mangled name and demangle it, which shows that the parser's lookup reaches the row and
// that the printer uses its name. The position of a row matters in both tables: operators are
// sorted by code for a search by halving, and builtin types are found by index. A change to either
// table therefore has to be repeated here at the same position.
struct expected_operator {
  const char *code;
  const char *name;
  int32_t arity;
};

// Sorted as strcmp compares, with capitals before small letters, so "aN" and "aS" precede "aa". A
// trailing space belongs to the name, as in "sizeof ", and must be kept.
const expected_operator operators[] = {
    {"aN", "&=", 2}, {"aS", "=", 2}, {"aa", "&&", 2}, {"ad", "&", 1}, {"an", "&", 2},
    {"at", "alignof ", 1}, {"az", "alignof ", 1}, {"cc", "const_cast", 2}, {"cl", "()", 2},
    {"cm", ",", 2}, {"co", "~", 1}, {"dV", "/=", 2}, {"da", "delete[] ", 1}, {"dc", "dynamic_cast", 2},
    {"de", "*", 1}, {"dl", "delete ", 1}, {"ds", ".*", 2}, {"dt", ".", 2}, {"dv", "/", 2},
    {"eO", "^=", 2}, {"eo", "^", 2}, {"eq", "==", 2}, {"ge", ">=", 2}, {"gs", "::", 1},
    {"gt", ">", 2}, {"ix", "[]", 2}, {"lS", "<<=", 2}, {"le", "<=", 2}, {"li", "operator\"\" ", 1},
    {"ls", "<<", 2}, {"lt", "<", 2}, {"mI", "-=", 2}, {"mL", "*=", 2}, {"mi", "-", 2},
    {"ml", "*", 2}, {"mm", "--", 1}, {"na", "new[]", 3}, {"ne", "!=", 2}, {"ng", "-", 1},
    {"nt", "!", 1}, {"nw", "new", 3}, {"oR", "|=", 2}, {"oo", "||", 2}, {"or", "|", 2},
    {"pL", "+=", 2}, {"pl", "+", 2}, {"pm", "->*", 2}, {"pp", "++", 1}, {"ps", "+", 1},
    {"pt", "->", 2}, {"qu", "?", 3}, {"rM", "%=", 2}, {"rS", ">>=", 2}, {"rc", "reinterpret_cast", 2},
    {"rm", "%", 2}, {"rs", ">>", 2}, {"sc", "static_cast", 2}, {"st", "sizeof ", 1}, {"sz", "sizeof ", 1},
    {"tr", "throw", 0}, {"tw", "throw ", 1},
};

TEST(ItaniumTables, OperatorTableCompleteAndSorted) {
  // Comes first and ends the test on a mismatch, because the loop below indexes both arrays up to
  // the same count.
  ASSERT_EQ(sizeof operators / sizeof operators[0], static_cast<size_t>(ITANIUM_OPERATOR_COUNT));
  for (int32_t i = 0; i < ITANIUM_OPERATOR_COUNT; i++) {
    const itanium_operator_row &row = itanium_operator_table[i];
    ASSERT_NE(row.code, nullptr) << i;
    EXPECT_STREQ(row.code, operators[i].code) << i;
    EXPECT_STREQ(row.name, operators[i].name) << i;
    EXPECT_EQ(row.name_length, static_cast<int32_t>(strlen(operators[i].name))) << i;
    EXPECT_EQ(row.arity, operators[i].arity) << i;
    // Strictly less, so a duplicated code fails as well as a misplaced one. Row 0 has no
    // predecessor to compare with.
    if (i > 0) EXPECT_LT(strcmp(itanium_operator_table[i - 1].code, row.code), 0) << i;
  }
  // One more row follows the counted ones, with null pointers that mark the end.
  EXPECT_EQ(itanium_operator_table[ITANIUM_OPERATOR_COUNT].code, nullptr);
  EXPECT_EQ(itanium_operator_table[ITANIUM_OPERATOR_COUNT].name, nullptr);
  // Row 28 is "li". A new code that sorts before it moves it and makes this index stale.
  EXPECT_EQ(itanium_operator_table[28].name_length, 11);  // operator"" and a space
}

TEST(ItaniumTables, EveryOperatorCodeParses) {
  // The search by halving must find each row: as a member operator name
  // every code except the conversion and vendor forms demangles.
  for (int32_t i = 0; i < ITANIUM_OPERATOR_COUNT; i++) {
    const char *code = itanium_operator_table[i].code;
    if (strcmp(code, "li") == 0) continue;  // needs a suffix name
    // For "pl" this gives "_ZN1AplEv", a member of A with an empty parameter list. The number of
    // operands in the table plays no part in it.
    std::string mangled = std::string("_ZN1A") + code + "Ev";
    char *text = demangle_itanium(mangled.c_str(), DEMANGLE_PARAMS);
    ASSERT_NE(text, nullptr) << mangled;
    std::string name = itanium_operator_table[i].name;
    // The printed operator name loses one trailing space: the row "delete " appears as
    // "A::operator delete()".
    if (!name.empty() && name.back() == ' ') name.pop_back();
    // Names that begin with a small letter are set off by a space, as in "operator new", while
    // symbols follow directly, as in "operator+".
    bool word = name[0] >= 'a' && name[0] <= 'z';
    EXPECT_EQ(std::string(text), "A::operator" + std::string(word ? " " : "") + name + "()") << mangled;
    free(text);
  }
  // These two codes lie beyond the ends of the sorted table, "zz" after "tw" and "AA" before "aN",
  // so the search has to run out on either side without a match.
  EXPECT_EQ(demangle_itanium("_ZN1AzzEv", DEMANGLE_PARAMS), nullptr);
  EXPECT_EQ(demangle_itanium("_ZN1AAAEv", DEMANGLE_PARAMS), nullptr);
}

struct expected_builtin {
  const char *code;
  const char *name;  // null: no row name
  // Differs from name in the rows b, c, j, w and x only; for instance w is "wchar_t" in C++ and
  // "char" in Java.
  const char *java_name;
  // Compared as a plain number. The parsing test below also uses it to pick out void, the one row
  // with 9.
  int32_t literal_class;
};

// The first 26 rows stand for the letters a to z, so a letter's index is its distance from 'a'.
// Letters without a type, such as k, keep an empty row because removing it would shift all later
// letters. The two-letter codes follow from index 26.
const expected_builtin builtins[] = {
    {"a", "signed char", "signed char", 0}, {"b", "bool", "boolean", 7}, {"c", "char", "byte", 0},
    {"d", "double", "double", 8}, {"e", "long double", "long double", 8}, {"f", "float", "float", 8},
    {"g", "__float128", "__float128", 8}, {"h", "unsigned char", "unsigned char", 0}, {"i", "int", "int", 1},
    {"j", "unsigned int", "unsigned", 2}, {"k", nullptr, nullptr, 0}, {"l", "long", "long", 3},
    {"m", "unsigned long", "unsigned long", 4}, {"n", "__int128", "__int128", 0},
    {"o", "unsigned __int128", "unsigned __int128", 0}, {"p", nullptr, nullptr, 0}, {"q", nullptr, nullptr, 0},
    {"r", nullptr, nullptr, 0}, {"s", "short", "short", 0}, {"t", "unsigned short", "unsigned short", 0},
    {"u", nullptr, nullptr, 0}, {"v", "void", "void", 9}, {"w", "wchar_t", "char", 0},
    {"x", "long long", "long", 5}, {"y", "unsigned long long", "unsigned long long", 6}, {"z", "...", "...", 0},
    {"Df", "decimal32", "decimal32", 0}, {"Dd", "decimal64", "decimal64", 0}, {"De", "decimal128", "decimal128", 0},
    {"Dh", "half", "half", 8}, {"Ds", "char16_t", "char16_t", 0}, {"Di", "char32_t", "char32_t", 0},
    {"Dn", "decltype(nullptr)", "decltype(nullptr)", 0},
};

TEST(ItaniumTables, BuiltinTableComplete) {
  ASSERT_EQ(sizeof builtins / sizeof builtins[0], static_cast<size_t>(ITANIUM_BUILTIN_COUNT));
  for (int32_t i = 0; i < ITANIUM_BUILTIN_COUNT; i++) {
    const itanium_builtin_row &row = itanium_builtin_table[i];
    const expected_builtin &e = builtins[i];
    // Rows without a name need their own branch, since strlen must not be given null. Their
    // lengths and Java name have to be empty too.
    if (e.name == nullptr) {
      EXPECT_EQ(row.name, nullptr) << i;
      EXPECT_EQ(row.name_length, 0) << i;
      EXPECT_EQ(row.java_name, nullptr) << i;
    } else {
      EXPECT_STREQ(row.name, e.name) << i;
      EXPECT_EQ(row.name_length, static_cast<int32_t>(strlen(e.name))) << i;
      EXPECT_STREQ(row.java_name, e.java_name) << i;
      EXPECT_EQ(row.java_name_length, static_cast<int32_t>(strlen(e.java_name))) << i;
    }
    // Checked for every row, including those without a name.
    EXPECT_EQ(row.literal_class, e.literal_class) << i;
  }
}

TEST(ItaniumTables, EveryBuiltinCodeParses) {
  for (const expected_builtin &e : builtins) {
    // Makes a function f with the code as its single parameter: "_Z1fi" must print as "f(int)".
    std::string mangled = std::string("_Z1f") + e.code;
    char *text = demangle_itanium(mangled.c_str(), DEMANGLE_PARAMS);
    if (e.name == nullptr) {
      // A letter without a type cannot complete a parameter, so the whole name is refused.
      EXPECT_EQ(text, nullptr) << mangled;
    } else if (e.literal_class == 9) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, "f()");  // a lone void is an empty parameter list
    } else {
      ASSERT_NE(text, nullptr) << mangled;
      EXPECT_EQ(std::string(text), "f(" + std::string(e.name) + ")");
    }
    // Also reached with null for the refused codes, which free ignores.
    free(text);
    char *java = demangle_itanium(mangled.c_str(), DEMANGLE_PARAMS | DEMANGLE_JAVA);
    // Void is left out because it prints no type name to compare, and codes without a name have no
    // expected Java text.
    if (e.name != nullptr && e.literal_class != 9) {
      ASSERT_NE(java, nullptr);
      EXPECT_EQ(std::string(java), "f(" + std::string(e.java_name) + ")");
    }
    free(java);
  }
}

}  // namespace
