// #if expressions: double-word arithmetic, number classification and the evaluator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "preprocessor/cpp_literals.h"

// Arithmetic of precision P (1..128) on two unsigned halves; bits above P stay zero.
expr_value num_trim(expr_value v, std::size_t precision);
bool num_positive(expr_value v, std::size_t precision);
bool num_zero(expr_value v);
bool num_equal(expr_value a, expr_value b);
expr_value num_negate(expr_value v, std::size_t precision);
bool num_greater_eq(expr_value a, expr_value b, std::size_t precision);
expr_value num_lshift(expr_value v, uint64_t count, std::size_t precision);
expr_value num_rshift(expr_value v, uint64_t count, std::size_t precision);
// `<<` or `>>` with the operand rules: a negative signed count reverses the direction.
expr_value num_shift(expr_value left, expr_value right, bool to_left, std::size_t precision);
expr_value num_add(expr_value a, expr_value b, std::size_t precision);
expr_value num_subtract(expr_value a, expr_value b, std::size_t precision);
expr_value num_multiply(expr_value a, expr_value b, std::size_t precision);
// Divides a by a nonzero b; `remainder` chooses `%`.
expr_value num_divide(expr_value a, expr_value b, bool remainder, std::size_t precision);

// Number kinds of a NUMBER token.
enum cpp_number_bits : uint32_t {
  num_category = 0x000F,
  num_invalid = 0,
  num_integer = 1,
  num_floating = 2,
  num_width = 0x00F0,
  num_small = 0x10,
  num_medium = 0x20,
  num_large = 0x40,
  num_radix = 0x0F00,
  num_decimal = 0x100,
  num_hex = 0x200,
  num_octal = 0x400,
  num_binary = 0x800,
  num_unsigned = 0x1000,
  num_imaginary = 0x2000,
  num_decimal_float = 0x4000,
  num_default = 0x8000,
  num_width_w = 0x10000,
  num_width_q = 0x20000,
  num_fract = 0x100000,
  num_accum = 0x200000,
  num_userdef = 0x1000000,
};

uint32_t cpp_number_kind(cpp_instance *reader, const cpp_lexeme *token, const unsigned char **suffix,
                         lmap_location location);
expr_value cpp_number_value(cpp_instance *reader, const cpp_lexeme *token, uint32_t kind);
uint32_t cpp_float_suffix_kind(cpp_instance *reader, const unsigned char *text, std::size_t length);
uint32_t cpp_int_suffix_kind(cpp_instance *reader, const unsigned char *text, std::size_t length);
unsigned userdef_string_plain(unsigned kind);
unsigned userdef_char_plain(unsigned kind);
unsigned userdef_string_kind(unsigned kind);
unsigned userdef_char_kind(unsigned kind);
bool is_userdef_string(unsigned kind);
bool is_userdef_char(unsigned kind);
const unsigned char *userdef_suffix_of(const cpp_lexeme *token);

// One entry of the evaluator's operator stack.
struct expr_op_entry {
  cpp_lexeme token;
  expr_value value;
  lmap_location loc;
  unsigned op;
};

// Evaluates the rest of the directive line; `is_if` names "#if" rather than "#elif" in messages.
bool expr_evaluate(cpp_instance *reader, bool is_if);
expr_op_entry *expr_grow_stack(cpp_instance *reader);
void expr_free_stack(cpp_instance *reader);

// The conditional layer's services to the evaluator.
// Marks a name tested by #ifdef, #ifndef or `defined` as used, calling the client's hooks.
void mark_tested_name(cpp_instance *reader, cpp_ident *node);
// 1 when the assertion after `#` was malformed; the answer's truth in *value.
int assertion_test(cpp_instance *reader, expr_value *value);
// Reports each conditional still open in the buffer and frees them.
void cond_pop_all(cpp_instance *reader, cpp_input *input);
