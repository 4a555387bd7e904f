// The operator codes and qualifier texts of the older encodings.
#include <cstring>

#include "utility/demangle/demangle_legacy_internal.h"

// Searched in this order; the first matching row wins.
const legacy_operator legacy_operator_table[LEGACY_OPERATOR_COUNT] = {
    {"nw", " new", DEMANGLE_ANSI},
    {"dl", " delete", DEMANGLE_ANSI},
    {"new", " new", 0},
    {"delete", " delete", 0},
    {"vn", " new []", DEMANGLE_ANSI},
    {"vd", " delete []", DEMANGLE_ANSI},
    {"as", "=", DEMANGLE_ANSI},
    {"ne", "!=", DEMANGLE_ANSI},
    {"eq", "==", DEMANGLE_ANSI},
    {"ge", ">=", DEMANGLE_ANSI},
    {"gt", ">", DEMANGLE_ANSI},
    {"le", "<=", DEMANGLE_ANSI},
    {"lt", "<", DEMANGLE_ANSI},
    {"plus", "+", 0},
    {"pl", "+", DEMANGLE_ANSI},
    {"apl", "+=", DEMANGLE_ANSI},
    {"minus", "-", 0},
    {"mi", "-", DEMANGLE_ANSI},
    {"ami", "-=", DEMANGLE_ANSI},
    {"mult", "*", 0},
    {"ml", "*", DEMANGLE_ANSI},
    {"amu", "*=", DEMANGLE_ANSI},
    {"aml", "*=", DEMANGLE_ANSI},
    {"convert", "+", 0},
    {"negate", "-", 0},
    {"trunc_mod", "%", 0},
    {"md", "%", DEMANGLE_ANSI},
    {"amd", "%=", DEMANGLE_ANSI},
    {"trunc_div", "/", 0},
    {"dv", "/", DEMANGLE_ANSI},
    {"adv", "/=", DEMANGLE_ANSI},
    {"truth_andif", "&&", 0},
    {"aa", "&&", DEMANGLE_ANSI},
    {"truth_orif", "||", 0},
    {"oo", "||", DEMANGLE_ANSI},
    {"truth_not", "!", 0},
    {"nt", "!", DEMANGLE_ANSI},
    {"postincrement", "++", 0},
    {"pp", "++", DEMANGLE_ANSI},
    {"postdecrement", "--", 0},
    {"mm", "--", DEMANGLE_ANSI},
    {"bit_ior", "|", 0},
    {"or", "|", DEMANGLE_ANSI},
    {"aor", "|=", DEMANGLE_ANSI},
    {"bit_xor", "^", 0},
    {"er", "^", DEMANGLE_ANSI},
    {"aer", "^=", DEMANGLE_ANSI},
    {"bit_and", "&", 0},
    {"ad", "&", DEMANGLE_ANSI},
    {"aad", "&=", DEMANGLE_ANSI},
    {"bit_not", "~", 0},
    {"co", "~", DEMANGLE_ANSI},
    {"call", "()", 0},
    {"cl", "()", DEMANGLE_ANSI},
    {"alshift", "<<", 0},
    {"ls", "<<", DEMANGLE_ANSI},
    {"als", "<<=", DEMANGLE_ANSI},
    {"arshift", ">>", 0},
    {"rs", ">>", DEMANGLE_ANSI},
    {"ars", ">>=", DEMANGLE_ANSI},
    {"component", "->", 0},
    {"pt", "->", DEMANGLE_ANSI},
    {"rf", "->", DEMANGLE_ANSI},
    {"indirect", "*", 0},
    {"method_call", "->()", 0},
    {"addr", "&", 0},
    {"array", "[]", 0},
    {"vc", "[]", DEMANGLE_ANSI},
    {"compound", ", ", 0},
    {"cm", ", ", DEMANGLE_ANSI},
    {"cond", "?:", 0},
    {"cn", "?:", DEMANGLE_ANSI},
    {"max", ">?", 0},
    {"mx", ">?", DEMANGLE_ANSI},
    {"min", "<?", 0},
    {"mn", "<?", DEMANGLE_ANSI},
    {"nop", "", 0},
    {"rm", "->*", DEMANGLE_ANSI},
    {"sz", "sizeof ", DEMANGLE_ANSI},
};

namespace {

// The index is a bit set: const adds 1, volatile 2 and __restrict 4, so 5 picks "const
// __restrict". The order of the entries must stay in step with the bits legacy_qualifier_code
// returns.
constexpr const char *qualifier_texts[8] = {
    "",         "const",           "volatile",           "const volatile",
    "__restrict", "const __restrict", "volatile __restrict", "const volatile __restrict",
};

}  // namespace

// Takes a byte range, so a caller can point into the middle of a longer name. Comparing the
// lengths first keeps memcmp inside both buffers and stops a short code from matching the start of
// a longer one: "pl" does not find the "plus" row.
const legacy_operator *legacy_operator_by_code(const char *code, size_t length) {
  for (const legacy_operator &row : legacy_operator_table)
    if (std::strlen(row.code) == length && std::memcmp(row.code, code, length) == 0) return &row;
  return nullptr;
}

// The mask keeps the index inside the eight entries whatever other bits are set.
const char *legacy_qualifier_text(uint32_t qualifiers) { return qualifier_texts[qualifiers & 7]; }

// Gives a single bit, so results can be combined with | before the text is looked up. 0 means the
// letter is no qualifier, which read_member_pointer uses to decide whether to consume it.
uint32_t legacy_qualifier_code(char c) {
  switch (c) {
    case 'C': return 1;
    case 'V': return 2;
    case 'u': return 4;
    default: return 0;
  }
}

// The text must match to the byte, leading blank included, so " new" is found and "new" is not.
// Where several codes share a text, the first row of the wanted form is returned: "*=" with
// DEMANGLE_ANSI gives "amu" rather than "aml", and "-" without it gives "minus" rather than
// "negate". The result points into the static table, so the caller must not free it.
const char *mangle_operator_name(const char *operator_text, demangle_options options) {
  if (operator_text == nullptr) return nullptr;
  size_t length = std::strlen(operator_text);
  for (const legacy_operator &row : legacy_operator_table)
    if (std::strlen(row.text) == length && std::memcmp(row.text, operator_text, length) == 0 &&
        (row.flags & DEMANGLE_ANSI) == (options & DEMANGLE_ANSI))
      return row.code;
  return nullptr;
}
