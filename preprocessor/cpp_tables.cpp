// The reader's constant tables: languages, built-in macros, named operators, directive names.
#include "preprocessor/cpp_tables.h"

// c99, c++, ext. numbers, ext. identifiers, strict, //, digraphs, UTF, raw, user literals.
const cpp_language_row cpp_language_table[lang_count] = {
    {0, 0, 1, 0, 0, 1, 1, 0, 0, 0},  // lang_ext_c89
    {1, 0, 1, 0, 0, 1, 1, 1, 1, 0},  // lang_ext_c99
    {1, 0, 1, 0, 0, 1, 1, 1, 1, 0},  // lang_ext_c11
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // lang_iso_c89
    {0, 0, 0, 0, 1, 0, 1, 0, 0, 0},  // lang_iso_c94
    {1, 0, 1, 0, 1, 1, 1, 0, 0, 0},  // lang_iso_c99
    {1, 0, 1, 0, 1, 1, 1, 1, 0, 0},  // lang_iso_c11
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 0},  // lang_ext_cxx98
    {0, 1, 1, 0, 1, 1, 1, 0, 0, 0},  // lang_iso_cxx98
    {1, 1, 1, 0, 0, 1, 1, 1, 1, 1},  // lang_ext_cxx11
    {1, 1, 1, 0, 1, 1, 1, 1, 1, 1},  // lang_iso_cxx11
    {0, 0, 1, 0, 0, 1, 0, 0, 0, 0},  // lang_asm
};

// Order matters: traditional mode takes the first 8 rows, normal mode 9, all 10 for __STDC__ as a built-in.
const cpp_builtin_row cpp_builtin_table[cpp_builtin_count] = {
    {"__TIMESTAMP__", 13, 8, false}, {"__TIME__", 8, 5, false},         {"__DATE__", 8, 1, false},
    {"__FILE__", 8, 2, false},       {"__BASE_FILE__", 13, 3, false},   {"__LINE__", 8, 0, true},
    {"__INCLUDE_LEVEL__", 17, 4, true}, {"__COUNTER__", 11, 9, true},   {"_Pragma", 7, 7, true},
    {"__STDC__", 8, 6, true},
};

const cpp_operator_row cpp_operator_table[cpp_operator_count] = {
    {"and", 3, tok_and_and},  {"and_eq", 6, tok_and_eq}, {"bitand", 6, tok_and}, {"bitor", 5, tok_or},
    {"compl", 5, tok_compl},  {"not", 3, tok_not},       {"not_eq", 6, tok_not_eq}, {"or", 2, tok_or_or},
    {"or_eq", 5, tok_or_eq},  {"xor", 3, tok_xor},       {"xor_eq", 6, tok_xor_eq},
};

const char *const cpp_directive_names[cpp_directive_count] = {
    "define", "include", "endif",   "ifdef",        "if",    "else",   "ifndef", "undef",  "line", "elif",
    "error",  "pragma",  "warning", "include_next", "ident", "import", "assert", "unassert", "sccs",
};

unsigned char cpp_trigraph_map[256];
