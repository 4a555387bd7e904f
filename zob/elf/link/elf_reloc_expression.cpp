// The prefix expressions of complex relocation symbols: constants, the
// place being relocated, symbols and sections by name, and operators.
// Values are 64-bit; no operation traps whatever the text says.
#include <cstdlib>
#include <cstring>
#include <string>

#include "zob/elf/link/elf_complex_relocs.h"

namespace {

// Evaluates the text of a complex relocation symbol by recursive descent over a cursor. The entry
// point packs its arguments into one context that each recursion level shares unchanged, and
// evaluate reads one operand or operator, moves the cursor past it and leaves the arithmetic to
// apply. Names are resolved to output addresses through the two lookups at the end, which search
// the output's sections, the input's local symbols and then the link table. A false return comes
// with the error already set.
struct expression_context {
  zob *input;
  zob_elf_final_link_state *state;
  uint64_t dot;
  const zob_elf_symbol_entry *locals;
  uint64_t local_count;
  bool is_signed;
};

bool invalid() {
  zob_set_error(zob_err_invalid_op);
  return false;
}

// The -1 for other characters, the terminating NUL included, is what ends the loop in read_hex.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits, saturating at the largest value as a C reader does.
uint64_t read_hex(const char **cursor) {
  const char *p = *cursor;
  uint64_t value = 0;
  bool saturated = false;
  for (int d; (d = hex_digit(*p)) >= 0; p++) {
    // Tested before the shift, because a value above UINT64_MAX >> 4 has a used top digit that the
    // shift would push out. A 1 followed by sixteen zeros saturates at its seventeenth digit,
    // while leading zeros cost nothing. The remaining digits are still consumed, so the cursor
    // ends after the number.
    if (value > (UINT64_MAX >> 4)) saturated = true;
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  *cursor = p;
  return saturated ? UINT64_MAX : value;
}

// A decimal length; anything past the longest text is as good as too long.
uint64_t read_length(const char **cursor) {
  const char *p = *cursor;
  uint64_t value = 0;
  // Digits beyond the limit are consumed but not added, so value stays at or below ten times the
  // limit plus nine. No digits at all gives 0.
  for (; *p >= '0' && *p <= '9'; p++)
    if (value <= ZOB_ELF_RELOC_EXPR_MAX) value = value * 10 + static_cast<uint64_t>(*p - '0');
  *cursor = p;
  return value;
}

// section_first picks only the order of the two lookups and the wording of the error; a name that
// fails as one kind is still tried as the other.
bool resolve_name(const expression_context &c, const std::string &name, bool section_first,
                  uint64_t *result) {
  // Without an output the list is null and the section lookup finds nothing, which leaves the
  // symbol lookup to decide.
  zob_section *first = c.state != nullptr && c.state->output != nullptr ? c.state->output->sections
                                                                          : nullptr;
  auto by_section = [&] { return _zob_elf_section_address_by_name(name.c_str(), first, result); };
  auto by_symbol = [&] {
    return _zob_elf_symbol_address_by_name(name.c_str(), c.input, c.state, result, c.locals,
                                           c.local_count);
  };
  if (section_first ? by_section() || by_symbol() : by_symbol() || by_section()) return true;
  _zob_error_handler("undefined %s reference in complex symbol: %s",
                     section_first ? "section" : "symbol", name.c_str());
  // So that the caller never reports a stale error.
  zob_set_error(zob_err_bad_value);
  return false;
}

// "s" or "S", a length L, one separator, then L characters of a name.
bool evaluate_name(const expression_context &c, const char **cursor, uint64_t *result) {
  const char *t = *cursor;
  bool section_first = *t == 'S';
  const char *p = t + 1;
  uint64_t length = read_length(&p);
  // Counts the separator too. In "s3:foo" the length is 3 and remaining is 4, so 3 <= 4 - 1
  // passes; "s4:foo" fails. The test for 0 comes first because remaining - 1 would wrap.
  uint64_t remaining = std::strlen(p);
  // The name starts one character after the number, and must end inside
  // the text.
  if (remaining == 0 || length + 1 > ZOB_ELF_RELOC_EXPR_MAX || length > remaining - 1)
    return invalid();
  // The name is taken by length and never scanned, so it may hold operator characters, colons or
  // digits.
  std::string name(p + 1, length);
  *cursor = p + 1 + length;
  return resolve_name(c, name, section_first, result);
}

enum class op {
  negate, shl, shr, eq, ne, le, ge, land, lor, bit_not, log_not, mul, div, rem, bxor, bor, band,
  add, sub, lt, gt
};

// One spelling of an operator; unary tells evaluate whether to read one operand or two.
struct op_text {
  const char *text;
  op code;
  bool unary;
};

// Tested in this order: longer forms before the single characters.
const op_text operators[] = {
    {"0-", op::negate, true}, {"<<", op::shl, false}, {">>", op::shr, false},
    {"==", op::eq, false},    {"!=", op::ne, false},  {"<=", op::le, false},
    {">=", op::ge, false},    {"&&", op::land, false}, {"||", op::lor, false},
    {"~", op::bit_not, true}, {"!", op::log_not, true}, {"*", op::mul, false},
    {"/", op::div, false},    {"%", op::rem, false},  {"^", op::bxor, false},
    {"|", op::bor, false},    {"&", op::band, false}, {"+", op::add, false},
    {"-", op::sub, false},    {"<", op::lt, false},   {">", op::gt, false},
};

// Both views compare the same 64 bits: all ones against 1 is less when signed, as -1, and greater
// when unsigned.
bool less(uint64_t a, uint64_t b, bool is_signed) {
  return is_signed ? static_cast<int64_t>(a) < static_cast<int64_t>(b) : a < b;
}

bool divide(uint64_t a, uint64_t b, bool is_signed, bool remainder, uint64_t *result) {
  if (b == 0) return invalid();
  if (!is_signed) {
    *result = remainder ? a % b : a / b;
    return true;
  }
  auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
  // The quotient would be 2^63, which int64_t cannot hold. The remainder is refused as well, since
  // the language leaves it undefined for the same operands.
  if (sa == INT64_MIN && sb == -1) return invalid();
  *result = static_cast<uint64_t>(remainder ? sa % sb : sa / sb);
  return true;
}

// Sums, differences and products are computed unsigned, so they wrap modulo 2^64 whatever
// is_signed says; the sign matters only to right shifts, ordering, division and remainder. Unary
// operators ignore b.
bool apply(op code, uint64_t a, uint64_t b, bool is_signed, uint64_t *result) {
  switch (code) {
    case op::negate: *result = 0 - a; return true;
    case op::bit_not: *result = ~a; return true;
    case op::log_not: *result = a == 0; return true;
    // Shifting by 64 or more is undefined in C++, so the count is reduced modulo 64: 65 shifts by
    // 1.
    case op::shl: *result = a << (b & 63); return true;
    case op::shr:
      *result = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(a) >> (b & 63)) : a >> (b & 63);
      return true;
    case op::eq: *result = a == b; return true;
    case op::ne: *result = a != b; return true;
    // a <= b is written as not b < a, which lets the one signed-aware test serve all four
    // orderings.
    case op::le: *result = !less(b, a, is_signed); return true;
    case op::ge: *result = !less(a, b, is_signed); return true;
    case op::lt: *result = less(a, b, is_signed); return true;
    case op::gt: *result = less(b, a, is_signed); return true;
    // Both operands were evaluated before this point, so there is no short circuit: a bad right
    // operand fails the expression even when the left one is 0.
    case op::land: *result = a != 0 && b != 0; return true;
    case op::lor: *result = a != 0 || b != 0; return true;
    case op::band: *result = a & b; return true;
    case op::bor: *result = a | b; return true;
    case op::bxor: *result = a ^ b; return true;
    case op::add: *result = a + b; return true;
    case op::sub: *result = a - b; return true;
    case op::mul: *result = a * b; return true;
    case op::div: return divide(a, b, is_signed, false, result);
    case op::rem: return divide(a, b, is_signed, true, result);
  }
  return invalid();
}

// Traced on "+:#10:#5": the operator and its colon are skipped, "#10" gives 16, the next colon is
// stepped over, "#5" gives 5, and apply returns 21. Each level consumes at least one character, so
// the length limit also bounds the recursion depth.
bool evaluate(const expression_context &c, const char **cursor, uint64_t *result) {
  const char *t = *cursor;
  size_t length = strnlen(t, ZOB_ELF_RELOC_EXPR_MAX + 1);
  if (length == 0 || length > ZOB_ELF_RELOC_EXPR_MAX) return invalid();
  if (*t == '.') {
    *result = c.dot;
    *cursor = t + 1;
    return true;
  }
  // A '#' with no digit after it is accepted and reads as 0.
  if (*t == '#') {
    *cursor = t + 1;
    *result = read_hex(cursor);
    return true;
  }
  if (*t == 's' || *t == 'S') return evaluate_name(c, cursor, result);
  for (const op_text &o : operators) {
    size_t n = std::strlen(o.text);
    if (std::strncmp(t, o.text, n) != 0) continue;
    const char *p = t + n;
    // The colon after an operator is optional, unlike the separator between two operands.
    if (*p == ':') p++;
    uint64_t a = 0, b = 0;
    // Operands advance the local p, so a failure here leaves the caller's cursor at the operator.
    if (!evaluate(c, &p, &a)) return false;
    if (!o.unary) {
      // Exactly one separator; the end of the text is not one.
      if (*p == '\0') return invalid();
      p++;
      if (!evaluate(c, &p, &b)) return false;
    }
    *cursor = p;
    return apply(o.code, a, b, c.is_signed, result);
  }
  _zob_error_handler("unknown operator '%c' in complex symbol", *t);
  return invalid();
}

}  // namespace

// On success the cursor stands at the first character after the expression, and the caller can
// tell from it whether text remains.
bool _zob_elf_eval_reloc_expression(uint64_t *result, const char **cursor, zob *input,
                                    zob_elf_final_link_state *state, uint64_t dot,
                                    const zob_elf_symbol_entry *locals, uint64_t local_count,
                                    bool is_signed) {
  expression_context c{input, state, dot, locals, local_count, is_signed};
  return evaluate(c, cursor, result);
}

// An exact name anywhere in the list wins over the ".end" form, hence two passes. With ".text" at
// 0x1000 and size 0x200, ".text.end" gives 0x1200 unless a section really has that name.
bool _zob_elf_section_address_by_name(const char *name, zob_section *first, uint64_t *result) {
  for (zob_section *s = first; s != nullptr; s = s->next) {
    if (s->name != nullptr && std::strcmp(s->name, name) == 0) {
      *result = s->vma;
      return true;
    }
  }
  for (zob_section *s = first; s != nullptr; s = s->next) {
    if (s->name == nullptr) continue;
    size_t n = std::strlen(s->name);
    // The prefix match proves that name has at least n characters, so name + n stays inside the
    // string.
    if (std::strncmp(s->name, name, n) == 0 && std::strcmp(name + n, ".end") == 0) {
      *result = s->vma + s->size;
      return true;
    }
  }
  return false;
}

namespace {

// Turns a section-relative value into an output address: value 0x10 at output offset 0x40 of a
// section at 0x1000 gives 0x1050. A section with no output section has no address, and the name
// then counts as not found.
bool placed_value(zob_section *section, uint64_t value, uint64_t *result) {
  if (section == nullptr || section->output_section == nullptr) return false;
  *result = value + section->output_offset + section->output_section->vma;
  return true;
}

}  // namespace

// A matching local symbol settles the answer, even when its section has no place in the output;
// the link table is asked only when no local has the name.
bool _zob_elf_symbol_address_by_name(const char *name, zob *input,
                                     zob_elf_final_link_state *state, uint64_t *result,
                                     const zob_elf_symbol_entry *locals, uint64_t local_count) {
  if (input != nullptr && zob_elf_is_elf_file(input) && locals != nullptr) {
    uint32_t strings = zob_elf_info(input)->symtab_hdr.sh_link;
    for (uint64_t i = 0; i < local_count; i++) {
      const zob_elf_symbol_entry &s = locals[i];
      // The high four bits of st_info are the binding and 0 is local, so other entries in the
      // array are passed over.
      if ((s.st_info >> 4) != 0) continue;
      const char *n = zob_elf_string_at(input, strings, static_cast<uint32_t>(s.st_name));
      if (n == nullptr || std::strcmp(n, name) != 0) continue;
      zob_section *section = s.st_shndx == ELF_SHN_ABS ? &zob_abs_section
                                                       : zob_elf_section_by_index(input, s.st_shndx);
      uint64_t value = _zob_elf_local_symbol_value(input, &s, &section, 0);
      return placed_value(section, value, result);
    }
  }
  if (state == nullptr || state->job == nullptr || state->job->symbols == nullptr) return false;
  zob_link_symbol *h = zob_link_symbol_find(state->job->symbols, name, false, false, true);
  // Only defined entries carry a section and value in u.def; for other kinds the union holds
  // something else.
  if (h == nullptr || (h->kind != ZOB_LSYM_DEFINED && h->kind != ZOB_LSYM_DEFWEAK)) return false;
  return placed_value(h->u.def.section, h->u.def.value, result);
}
