// The constant tables of the Itanium demangler: operators, builtin types
// and standard-library abbreviations.
#include "utility/demangle/itanium_internal.h"

// Each row holds the two-letter code, the printed text, that text's length and the number of
// operands. Rows stay in byte order of the code, capitals before small letters, so "aN" and "aS"
// precede "aa". The length must count trailing spaces, as in "delete[] " with 9, because
// itanium_tree_set_operator compares it with strlen before looking at the text. One text can serve
// two codes: "-" is "ng" with one operand and "mi" with two. Where text and operand count both
// agree, as for "st" and "sz", that search returns the earlier row. The row of nulls ends the
// search and must stay last.
const itanium_operator_row itanium_operator_table[] = {
    {"aN", "&=", 2, 2},
    {"aS", "=", 1, 2},
    {"aa", "&&", 2, 2},
    {"ad", "&", 1, 1},
    {"an", "&", 1, 2},
    {"at", "alignof ", 8, 1},
    {"az", "alignof ", 8, 1},
    {"cc", "const_cast", 10, 2},
    {"cl", "()", 2, 2},
    {"cm", ",", 1, 2},
    {"co", "~", 1, 1},
    {"dV", "/=", 2, 2},
    {"da", "delete[] ", 9, 1},
    {"dc", "dynamic_cast", 12, 2},
    {"de", "*", 1, 1},
    {"dl", "delete ", 7, 1},
    {"ds", ".*", 2, 2},
    {"dt", ".", 1, 2},
    {"dv", "/", 1, 2},
    {"eO", "^=", 2, 2},
    {"eo", "^", 1, 2},
    {"eq", "==", 2, 2},
    {"ge", ">=", 2, 2},
    {"gs", "::", 2, 1},
    {"gt", ">", 1, 2},
    {"ix", "[]", 2, 2},
    {"lS", "<<=", 3, 2},
    {"le", "<=", 2, 2},
    {"li", "operator\"\" ", 11, 1},
    {"ls", "<<", 2, 2},
    {"lt", "<", 1, 2},
    {"mI", "-=", 2, 2},
    {"mL", "*=", 2, 2},
    {"mi", "-", 1, 2},
    {"ml", "*", 1, 2},
    {"mm", "--", 2, 1},
    {"na", "new[]", 5, 3},
    {"ne", "!=", 2, 2},
    {"ng", "-", 1, 1},
    {"nt", "!", 1, 1},
    {"nw", "new", 3, 3},
    {"oR", "|=", 2, 2},
    {"oo", "||", 2, 2},
    {"or", "|", 1, 2},
    {"pL", "+=", 2, 2},
    {"pl", "+", 1, 2},
    {"pm", "->*", 3, 2},
    {"pp", "++", 2, 1},
    {"ps", "+", 1, 1},
    {"pt", "->", 2, 2},
    {"qu", "?", 1, 3},
    {"rM", "%=", 2, 2},
    {"rS", ">>=", 3, 2},
    {"rc", "reinterpret_cast", 16, 2},
    {"rm", "%", 1, 2},
    {"rs", ">>", 2, 2},
    {"sc", "static_cast", 11, 2},
    {"st", "sizeof ", 7, 1},
    {"sz", "sizeof ", 7, 1},
    {"tr", "throw", 5, 0},
    {"tw", "throw ", 6, 1},
    {nullptr, nullptr, 0, 0},
};

// Indexed by code: "a".."z", then "Df" "Dd" "De" "Dh" "Ds" "Di" "Dn".
const itanium_builtin_row itanium_builtin_table[] = {
    {"signed char", 11, "signed char", 11, 0},  // a
    {"bool", 4, "boolean", 7, 7},  // b
    {"char", 4, "byte", 4, 0},  // c
    {"double", 6, "double", 6, 8},  // d
    {"long double", 11, "long double", 11, 8},  // e
    {"float", 5, "float", 5, 8},  // f
    {"__float128", 10, "__float128", 10, 8},  // g
    {"unsigned char", 13, "unsigned char", 13, 0},  // h
    {"int", 3, "int", 3, 1},  // i
    {"unsigned int", 12, "unsigned", 8, 2},  // j
    {nullptr, 0, nullptr, 0, 0},  // k
    {"long", 4, "long", 4, 3},  // l
    {"unsigned long", 13, "unsigned long", 13, 4},  // m
    {"__int128", 8, "__int128", 8, 0},  // n
    {"unsigned __int128", 17, "unsigned __int128", 17, 0},  // o
    {nullptr, 0, nullptr, 0, 0},  // p
    {nullptr, 0, nullptr, 0, 0},  // q
    {nullptr, 0, nullptr, 0, 0},  // r
    {"short", 5, "short", 5, 0},  // s
    {"unsigned short", 14, "unsigned short", 14, 0},  // t
    {nullptr, 0, nullptr, 0, 0},  // u
    {"void", 4, "void", 4, 9},  // v
    {"wchar_t", 7, "char", 4, 0},  // w
    {"long long", 9, "long", 4, 5},  // x
    {"unsigned long long", 18, "unsigned long long", 18, 6},  // y
    {"...", 3, "...", 3, 0},  // z
    {"decimal32", 9, "decimal32", 9, 0},  // Df
    {"decimal64", 9, "decimal64", 9, 0},  // Dd
    {"decimal128", 10, "decimal128", 10, 0},  // De
    {"half", 4, "half", 4, 8},  // Dh
    {"char16_t", 8, "char16_t", 8, 0},  // Ds
    {"char32_t", 8, "char32_t", 8, 0},  // Di
    {"decltype(nullptr)", 17, "decltype(nullptr)", 17, 0},  // Dn
};

// The letter is the one that follows 'S' in a mangled name, so "Ss" is std::string. The two texts
// after it are a short and a fully written form of the same entity; they differ just for 's', 'i',
// 'o' and 'd', which name typedefs of templates with their arguments filled in. The last column is
// the bare class name, without "std::" or arguments: for 's' it is "basic_string", since string is
// only a typedef of that class. It is null for 't', which is a namespace and has no class name. No
// null row ends this table, so a loop over it needs the row count.
const itanium_std_abbreviation itanium_std_abbreviations[] = {
    {'t', "std", "std", nullptr},
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
};
