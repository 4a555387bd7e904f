// Evaluating the controlling expression of #if and #elif with an operator-precedence parser.
#include <cstdlib>

#include "preprocessor/cpp_expr.h"
#include "preprocessor/cpp_lexer.h"
#include "utility/checked_alloc.h"

namespace {

// Unary plus and minus arrive with the same token kinds as the binary forms, so expr_evaluate
// renumbers them to reach their own rows in op_table.
enum : unsigned { op_unary_plus = 27, op_unary_minus = 28, op_count = 29 };
enum : uint8_t { no_left = 1, left_assoc = 2, check_promotion = 4 };

struct op_row {
  uint8_t priority;
  uint8_t flags;
};

// Indexed by the op number of an entry, so the rows must stay in the order of the token kinds.
// Flags are sums of the enumerators above: 6 is left_assoc with check_promotion.
constexpr op_row op_table[op_count] = {
    {0, 0},  {16, 1}, {12, 6}, {12, 6}, {14, 6}, {14, 6}, {15, 6}, {15, 6}, {15, 6}, {9, 6},
    {7, 6},  {8, 6},  {13, 2}, {13, 2}, {16, 1}, {6, 2},  {5, 2},  {4, 0},  {4, 6},  {4, 2},
    {1, 1},  {0, 0},  {0, 0},  {11, 2}, {11, 2}, {12, 6}, {12, 6}, {16, 1}, {16, 1},
};

constexpr std::size_t initial_stack_entries = 20;

std::size_t precision_of(const cpp_instance *reader) { return reader->settings.precision; }

expr_value small_value(uint64_t value) { return expr_value{0, value, false, false}; }

const char *spelling(cpp_instance *reader, const cpp_lexeme *token) {
  return reinterpret_cast<const char *>(cpp_token_text(reader, token));
}

const char *directive_word(bool is_if) { return is_if ? "#if" : "#elif"; }

const cpp_lexeme *next_expanded(cpp_instance *reader, lmap_location *location) {
  const cpp_lexeme *token;
  do token = cpp_next_token_at(reader, location);
  while (token->kind == tok_padding);
  return token;
}

// Reads the operand of "defined", with or without parentheses, and yields 1 or 0. Errors are
// reported but still give 0, so the caller goes on parsing.
expr_value parse_defined(cpp_instance *reader) {
  // Raised while the operand is read, so that its name is not replaced by an expansion. Each path
  // must reach the matching decrement at the end, which is why errors clear node instead of
  // returning.
  ++reader->lex.no_expand;
  const expansion_context *before = reader->expansion;
  lmap_location where = 0;
  const cpp_lexeme *token = next_expanded(reader, &where);
  bool paren = token->kind == tok_open_paren;
  if (paren) token = next_expanded(reader, &where);
  cpp_ident *node = nullptr;
  if (token->kind == tok_name) {
    node = token->val.ident;
    if (paren && next_expanded(reader, &where)->kind != tok_close_paren) {
      cpp_report(reader, diag_error, "missing ')' after \"defined\"");
      node = nullptr;
    }
  } else {
    cpp_report(reader, diag_error, "operator \"defined\" requires an identifier");
    if ((token->tflags & tf_named_op) != 0)
      cpp_report(reader, diag_error, "(\"%s\" is an alternative token for \"%s\" in C++)", spelling(reader, token),
                 cpp_kind_table[token->kind].text);
  }
  expr_value result = small_value(0);
  if (node != nullptr) {
    // A changed expansion context means that the operand was read in a different context from the
    // one current on entry.
    if (reader->settings.pedantic && reader->expansion != before)
      cpp_report_warning(reader, reason_none, "this use of \"defined\" may not be portable");
    mark_tested_name(reader, node);
    // Recorded for any use of "defined"; expr_evaluate drops it again unless the whole expression
    // has the form of a negated test.
    reader->guard_ifndef_macro = node;
    result.low = node->kind == ident_macro && (node->flags & ident_conditional) == 0 ? 1 : 0;
  }
  --reader->lex.no_expand;
  return result;
}

// Rejected numbers give a signed zero, so one bad literal does not stop the parse and later errors
// can still be reported.
expr_value number_value(cpp_instance *reader, const cpp_lexeme *token, lmap_location where) {
  uint32_t kind = cpp_number_kind(reader, token, nullptr, where);
  if ((kind & num_userdef) != 0) {
    cpp_report_at(reader, diag_error, where, 0, "user-defined literal in preprocessor expression");
    return small_value(0);
  }
  if ((kind & num_category) == num_floating) {
    cpp_report_at(reader, diag_error, where, 0, "floating constant in preprocessor expression");
    return small_value(0);
  }
  if ((kind & num_category) == num_invalid) return small_value(0);
  if ((kind & num_imaginary) != 0) {
    cpp_report_at(reader, diag_error, where, 0, "imaginary number in preprocessor expression");
    return small_value(0);
  }
  return cpp_number_value(reader, token, kind);
}

expr_value token_value(cpp_instance *reader, const cpp_lexeme *token, lmap_location where) {
  const cpp_settings &s = reader->settings;
  switch (token->kind) {
    case tok_number: return number_value(reader, token, where);
    case tok_char: case tok_wchar: case tok_char16: case tok_char32: {
      unsigned characters = 0;
      bool is_unsigned = false;
      uint64_t value = cpp_char_constant_value(reader, token, &characters, &is_unsigned);
      expr_value result{0, value, is_unsigned, false};
      // A signed character value is negative when bit 31 of its low 32 bits is set. The sign is
      // spread over the whole pair before trimming, so 0xffffffff becomes -1 at any precision.
      if (!is_unsigned && static_cast<int32_t>(static_cast<uint32_t>(value)) < 0) {
        result.low = value | 0xffffffff00000000u;
        result.high = ~uint64_t{0};
      }
      return num_trim(result, precision_of(reader));
    }
    case tok_name: {
      cpp_ident *node = token->val.ident;
      if (node == reader->node_defined) return parse_defined(reader);
      if (s.cplusplus && node == reader->node_true) return small_value(1);
      if (s.cplusplus && node == reader->node_false) return small_value(0);
      // Nothing is said about names in a part that short-circuiting skips, such as the right side
      // of 0 && X.
      if (s.warn_undef && reader->lex.eval_skip == 0)
        cpp_report_warning_at(reader, reason_undef, where, 0, "\"%s\" is not defined",
                              reinterpret_cast<const char *>(node->text));
      // A name left over after macro expansion counts as zero. Outside C++ this includes true and
      // false.
      return small_value(0);
    }
    // Among the kinds that is_value_token accepts, only tok_hash gets here, and it starts an
    // assertion test.
    default: {
      if (!reader->lex.skipping) {
        if (s.pedantic)
          cpp_report_pedantic_at(reader, reason_none, where, 0, "assertions are a VORC extension");
        else if (s.warn_deprecated)
          cpp_report_warning_at(reader, reason_deprecated, where, 0, "assertions are a deprecated extension");
      }
      expr_value result = small_value(0);
      assertion_test(reader, &result);
      return result;
    }
  }
}

// Must agree with the cases of token_value: a kind added here alone would be taken for an
// assertion there.
bool is_value_token(unsigned kind) {
  switch (kind) {
    case tok_number: case tok_char: case tok_wchar: case tok_char16: case tok_char32: case tok_name: case tok_hash:
      return true;
    default:
      return false;
  }
}

// An entry holds an operator and the operand to its right, so the left operand of the top operator
// is the value one entry below. A warning is due when a negative signed operand meets an unsigned
// one, as in -1 < 1u, where -1 turns into a huge value.
void check_sign_change(cpp_instance *reader, const expr_op_entry *top) {
  const expr_value &left = top[-1].value, &right = top->value;
  if (left.is_unsigned == right.is_unsigned) return;
  std::size_t precision = precision_of(reader);
  if (!left.is_unsigned && !num_positive(left, precision))
    cpp_report_warning_at(reader, reason_none, top[-1].loc, 0, "the left operand of \"%s\" changes sign when promoted",
                          spelling(reader, &top->token));
  else if (!right.is_unsigned && !num_positive(right, precision))
    cpp_report_warning_at(reader, reason_none, top->loc, 0, "the right operand of \"%s\" changes sign when promoted",
                          spelling(reader, &top->token));
}

expr_value truth(bool value) { return small_value(value ? 1 : 0); }

// Applies a unary or binary operator of the top entry; the result goes to the entry below.
bool apply_operator(cpp_instance *reader, expr_op_entry *top) {
  std::size_t p = precision_of(reader);
  // For a unary operator the entry below holds just the placeholder zero written when it was
  // pushed, so left serves as the place for the result.
  expr_value &left = top[-1].value;
  expr_value right = top->value;
  switch (top->op) {
    case op_unary_plus:
      if (reader->settings.warn_traditional && reader->lex.eval_skip == 0)
        cpp_report_warning(reader, reason_traditional, "traditional C rejects the unary plus operator");
      left = right;
      left.overflow = false;
      break;
    case op_unary_minus: left = num_negate(right, p); break;
    case tok_compl:
      // Inverting also sets the bits above the precision, which must be cleared again for later
      // comparisons.
      left = num_trim(expr_value{~right.high, ~right.low, right.is_unsigned, false}, p);
      break;
    case tok_not: left = truth(num_zero(right)); break;
    case tok_plus: left = num_add(left, right, p); break;
    case tok_minus: left = num_subtract(left, right, p); break;
    case tok_lshift: left = num_shift(left, right, true, p); break;
    case tok_rshift: left = num_shift(left, right, false, p); break;
    case tok_comma:
      // From C99 on the comma is reported only where it is evaluated; in earlier modes it is
      // reported in skipped parts too.
      if (reader->settings.pedantic && (!reader->settings.c99 || reader->lex.eval_skip == 0))
        cpp_report_pedantic(reader, reason_none, "comma operator in operand of #if");
      left = right;
      break;
    case tok_less: left = truth(!num_greater_eq(left, right, p)); break;
    case tok_greater_eq: left = truth(num_greater_eq(left, right, p)); break;
    case tok_greater: left = truth(num_greater_eq(left, right, p) && !num_equal(left, right)); break;
    case tok_less_eq: left = truth(!num_greater_eq(left, right, p) || num_equal(left, right)); break;
    case tok_eq_eq: left = truth(num_equal(left, right)); break;
    case tok_not_eq: left = truth(!num_equal(left, right)); break;
    case tok_and: case tok_or: case tok_xor: {
      bool is_unsigned = left.is_unsigned || right.is_unsigned;
      if (top->op == tok_and) { left.high &= right.high; left.low &= right.low; }
      else if (top->op == tok_or) { left.high |= right.high; left.low |= right.low; }
      else { left.high ^= right.high; left.low ^= right.low; }
      left.is_unsigned = is_unsigned;
      left.overflow = false;
      break;
    }
    case tok_mult: left = num_multiply(left, right, p); break;
    case tok_div: case tok_mod:
      // num_divide cannot take a zero divisor. In a skipped part, such as 0 && 1 / 0, no error is
      // given; in both cases the left operand's magnitude stands in as the result and parsing goes
      // on.
      if (num_zero(right)) {
        if (reader->lex.eval_skip == 0)
          cpp_report_at(reader, diag_error, top->loc, 0, "division by zero in #if");
        bool is_unsigned = left.is_unsigned || right.is_unsigned;
        if (!is_unsigned && !num_positive(left, p)) left = num_negate(left, p);
        left.is_unsigned = is_unsigned;
        left.overflow = false;
      } else {
        left = num_divide(left, right, top->op == tok_mod, p);
      }
      break;
    default:
      cpp_report(reader, diag_internal, "impossible operator '%u'", top->op);
      return false;
  }
  return true;
}

// Applies stacked operators that bind more tightly than the incoming one and returns the new top,
// or null after an error. The caller pushes the incoming operator afterwards. An open parenthesis
// starts an operand, so nothing before it can be reduced yet.
expr_op_entry *reduce(cpp_instance *reader, expr_op_entry *top, unsigned op) {
  if (op == tok_open_paren) return top;
  // Lowering the priority by one makes a stacked operator of equal priority reduce first, so 8 - 4
  // - 2 is 2 and not 6. Rows with left_assoc have a priority of at least 4, so the unsigned
  // subtraction cannot wrap.
  unsigned priority = op_table[op].priority - ((op_table[op].flags & left_assoc) != 0 ? 1 : 0);
  while (priority < op_table[top->op].priority) {
    if (reader->settings.warn_sign_change && (op_table[top->op].flags & check_promotion) != 0)
      check_sign_change(reader, top);
    switch (top->op) {
      case tok_or_or: case tok_and_and: {
        --top;
        bool left = !num_zero(top->value), right = !num_zero(top[1].value);
        bool is_or = top[1].op == tok_or_or;
        // Undoes the increment that expr_evaluate made when the left side settled the result: a
        // nonzero left for ||, a zero left for &&. Both sides must use the same condition, or the
        // counter drifts.
        if (left == is_or) --reader->lex.eval_skip;
        top->value = truth(is_or ? left || right : left && right);
        top->loc = top[1].loc;
        continue;
      }
      case tok_open_paren:
        if (op != tok_close_paren) {
          cpp_report_at(reader, diag_error, top->token.loc, 0, "missing ')' in expression");
          return nullptr;
        }
        // The group's value moves to the entry below, where it acts as an ordinary operand.
        // Returning at once makes a closing parenthesis match just one opening one.
        --top;
        top->value = top[1].value;
        top->loc = top[1].loc;
        return top;
      case tok_colon: {
        // Three entries take part: the condition is in the lowest, the middle operand in the '?'
        // entry and the last operand in the ':' entry. Popped entries stay readable above top.
        top -= 2;
        bool is_unsigned = top[1].value.is_unsigned || top[2].value.is_unsigned;
        if (!num_zero(top->value)) {
          // With a true condition the last operand was being skipped. With a false one the counter
          // was already lowered when ':' arrived.
          --reader->lex.eval_skip;
          top->value = top[1].value;
          top->loc = top[1].loc;
        } else {
          top->value = top[2].value;
          top->loc = top[2].loc;
        }
        // The result is unsigned if either branch is, even the one not chosen: 1 ? -1 : 0u is
        // unsigned.
        top->value.is_unsigned = is_unsigned;
        continue;
      }
      case tok_query:
        // The middle operand may contain commas and ends at ':', so these two stay above the '?'
        // entry. Any other operator weak enough to get here means that the ':' is absent.
        if (op == tok_comma || op == tok_colon) return top;
        cpp_report(reader, diag_error, "'?' without following ':'");
        return nullptr;
      case tok_eq: case tok_close_paren: case tok_eof:
        cpp_report(reader, diag_internal, "impossible operator '%u'", top->op);
        return nullptr;
      default:
        if (top->op >= op_count || !apply_operator(reader, top)) {
          if (top->op >= op_count) cpp_report(reader, diag_internal, "impossible operator '%u'", top->op);
          return nullptr;
        }
        top[-1].loc = top->loc;
        --top;
        // An overflow in a skipped part is not reported.
        if (top->value.overflow && reader->lex.eval_skip == 0)
          cpp_report_pedantic(reader, reason_none, "integer overflow in preprocessor expression");
        continue;
    }
  }
  // A matched parenthesis returns from inside the loop, so arriving here means that no opening one
  // was on the stack.
  if (op == tok_close_paren) {
    cpp_report(reader, diag_error, "missing '(' in expression");
    return nullptr;
  }
  return top;
}

// The operator checks before a reduction; false after an error.
bool operand_check(cpp_instance *reader, const expr_op_entry *top, const expr_op_entry &op, bool want_value,
                   bool is_if) {
  bool takes_left = (op_table[op.op].flags & no_left) == 0;
  // An operand has just been read. A binary operator or a closing token may follow, but one
  // without a left operand may not, as in 1 ! 2.
  if (!want_value) {
    if (takes_left) return true;
    cpp_report(reader, diag_error, "missing binary operator before token \"%s\"", spelling(reader, &op.token));
    return false;
  }
  if (!takes_left) return true;
  // The tests run from the most specific message to the most general. An unmatched parenthesis
  // with no operand passes as true, because reduce gives the better message for it.
  if (op.op == tok_close_paren && top->op == tok_open_paren)
    cpp_report(reader, diag_error, "missing expression between '(' and ')'");
  else if (op.op == tok_eof && top == reader->expr_stack)
    cpp_report(reader, diag_error, "%s with no expression", directive_word(is_if));
  else if (top->op != tok_eof && top->op != tok_open_paren)
    cpp_report(reader, diag_error, "operator '%s' has no right operand", spelling(reader, &top->token));
  else if (op.op == tok_close_paren || op.op == tok_eof)
    return true;
  else
    cpp_report(reader, diag_error, "operator '%s' has no left operand", spelling(reader, &op.token));
  return false;
}

}  // namespace

// Grows from 0 to 20, then 60, then 140 entries and returns the first new one. The block may move,
// so pointers into the old stack are invalid after the call.
expr_op_entry *expr_grow_stack(cpp_instance *reader) {
  std::size_t old_size = static_cast<std::size_t>(reader->expr_stack_end - reader->expr_stack);
  std::size_t new_size = old_size * 2 + initial_stack_entries;
  auto *stack = static_cast<expr_op_entry *>(realloc_or_exit(reader->expr_stack, new_size * sizeof(expr_op_entry)));
  reader->expr_stack = stack;
  reader->expr_stack_end = stack + new_size;
  return stack + old_size;
}

// Resetting the pointers lets the next expr_evaluate allocate a new stack.
void expr_free_stack(cpp_instance *reader) {
  std::free(reader->expr_stack);
  reader->expr_stack = nullptr;
  reader->expr_stack_end = nullptr;
}

// Reads tokens in turn: an operand is stored in the top entry, while an operator first reduces
// what binds tighter and is then pushed. A false result stands for a zero value as well as for an
// error.
bool expr_evaluate(cpp_instance *reader, bool is_if) {
  if (reader->expr_stack == nullptr) expr_grow_stack(reader);
  // Reset here because an error return can leave the counter raised.
  reader->lex.eval_skip = 0;
  reader->guard_ifndef_macro = nullptr;
  expr_op_entry *top = reader->expr_stack;
  // The bottom entry is a sentinel that holds the first operand and, in the end, the result.
  top->op = tok_eof;
  top->value = small_value(0);
  top->loc = reader->directive_loc;
  top->token = reader->eof_token;
  bool want_value = true, leading_not = false;
  unsigned count = 0;
  for (;;) {
    expr_op_entry op{};
    const cpp_lexeme *token = next_expanded(reader, &op.loc);
    // Counts tokens read by this loop; those that parse_defined consumes are left out.
    ++count;
    op.token = *token;
    op.op = token->kind;
    if (is_value_token(op.op)) {
      if (!want_value) {
        cpp_report(reader, diag_error, "missing binary operator before token \"%s\"", spelling(reader, token));
        return false;
      }
      top->value = token_value(reader, token, op.loc);
      top->loc = op.loc;
      want_value = false;
      continue;
    }
    if (op.op == tok_not) {
      // Assigned at each '!', so a second one, as in !!defined X, clears it.
      leading_not = count == 1;
    } else if (op.op == tok_plus || op.op == tok_minus) {
      // Where an operand is expected, a sign is unary: in 1 - -2 the second minus is.
      if (want_value) op.op = op.op == tok_plus ? op_unary_plus : op_unary_minus;
    } else if (op.op < tok_not || op.op > tok_less_eq) {
      // Relies on the kinds from tok_not to tok_less_eq being contiguous and valid in expressions.
      cpp_report(reader, diag_error, "token \"%s\" is not valid in preprocessor expressions", spelling(reader, token));
      return false;
    }
    if (!operand_check(reader, top, op, want_value, is_if)) return false;
    top = reduce(reader, top, op.op);
    if (top == nullptr) return false;
    if (op.op == tok_eof) break;
    // The skip counter changes after reduce, when the left operand is complete, and before the
    // right one is read, so that warnings inside the right one are already silenced.
    switch (op.op) {
      // Not pushed: the closed group is a finished operand, so want_value stays false.
      case tok_close_paren: continue;
      case tok_or_or:
        if (!num_zero(top->value)) ++reader->lex.eval_skip;
        break;
      case tok_and_and: case tok_query:
        if (num_zero(top->value)) ++reader->lex.eval_skip;
        break;
      case tok_colon:
        if (top->op != tok_query) {
          cpp_report_at(reader, diag_error, op.loc, 0, " ':' without preceding '?'");
          return false;
        }
        // The condition lies below the '?' entry. If it is true, the last operand is skipped; if
        // it is false, the skipping of the middle one ends here.
        if (!num_zero(top[-1].value)) ++reader->lex.eval_skip;
        else --reader->lex.eval_skip;
        break;
      default: break;
    }
    want_value = true;
    if (top + 1 == reader->expr_stack_end) {
      // Kept as an index because growing may move the stack.
      std::ptrdiff_t at = top - reader->expr_stack;
      expr_grow_stack(reader);
      top = reader->expr_stack + at;
    }
    ++top;
    top->op = op.op;
    top->token = op.token;
    top->loc = op.loc;
    top->value = small_value(0);
  }
  // The form !defined X counts three tokens: '!', "defined" and the end of the line. Parentheses
  // around the name do not change that, but any further operator does, and the macro is then not
  // kept as a guard.
  if (!leading_not || count != 3) reader->guard_ifndef_macro = nullptr;
  if (top != reader->expr_stack) {
    cpp_report_at(reader, diag_internal, top->loc, 0, "unbalanced stack in %s", directive_word(is_if));
    return false;
  }
  return !num_zero(top->value);
}
