// The conditional directives with their per-buffer stack, include-guard recognition, and the
// assertion directives with the assertion test of #if.
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_expr.h"
#include "preprocessor/cpp_lexer.h"
#include "utility/checked_alloc.h"

namespace {

// Runs the conditional and assertion directives. An opening directive pushes an entry on the
// current buffer's stack, and #elif, #else and #endif use that entry to set lex.skipping, which
// says whether text is being skipped. The entry may also carry an include-guard macro, which an
// outermost #endif passes to the reader if no #elif or #else came before it. Assertion directives
// and the #if test share one parser, and the answers hang as a list from an identifier whose name
// starts with '#'.
struct cond_entry {
  cond_entry *next;
  lmap_location line;
  cpp_ident *guard;
  // True once a branch has been taken, or when the whole conditional lies in skipped text; later
  // branches then stay closed.
  bool skip_rest;
  bool was_skipping;
  // The latest directive seen for this conditional, which is how a second #else or a late #elif is
  // noticed.
  unsigned kind;
};

// A variable-length record: count tokens are stored from tokens[0] on, past the declared size of
// the array.
struct assert_answer {
  assert_answer *next;
  uint32_t count;
  cpp_lexeme tokens[1];
};

// Returns a reference into the current buffer, so assigning to it pushes or pops. As each buffer
// has its own stack, an #endif cannot close a conditional opened in another buffer. There must be
// a top_input.
cond_entry *&cond_top(cpp_instance *reader) {
  return *reinterpret_cast<cond_entry **>(&reader->top_input->cond_stack);
}

void cond_push(cpp_instance *reader, bool skip, unsigned kind, cpp_ident *guard) {
  auto *entry = static_cast<cond_entry *>(malloc_or_exit(sizeof(cond_entry)));
  entry->line = reader->directive_loc;
  entry->next = cond_top(reader);
  // For "#if 0" in live text this is false, so a later #else can open; for "#if 1" it is true. It
  // and was_skipping need the outer state, so both are set before lex.skipping changes.
  entry->skip_rest = reader->lex.skipping != 0 || !skip;
  entry->was_skipping = reader->lex.skipping != 0;
  entry->kind = kind;
  // A guard is kept only while guard_valid holds and no guard macro has been recorded yet.
  entry->guard = reader->guard_valid && reader->guard_macro == nullptr ? guard : nullptr;
  reader->lex.skipping = skip;
  cond_top(reader) = entry;
}

// #ifdef and #ifndef: whether the name read is a macro; null name after its error.
bool defined_name_test(cpp_instance *reader, cpp_ident **name) {
  cpp_ident *node = directive_macro_name(reader);
  *name = node;
  if (node == nullptr) return false;
  // A macro flagged ident_conditional counts as not defined. The answer is taken before the hooks
  // get the node.
  bool is_macro = node->kind == ident_macro && (node->flags & ident_conditional) == 0;
  mark_tested_name(reader, node);
  if (reader->hooks.on_used != nullptr) reader->hooks.on_used(reader, reader->directive_loc, node);
  directive_check_end(reader);
  return is_macro;
}

bool conditional_open(cpp_instance *reader, const char *directive) {
  if (cond_top(reader) != nullptr) return true;
  cpp_report(reader, diag_error, "#%s without #if", directive);
  return false;
}

// Reports the misplaced directive and the start of its conditional, but the caller carries on. It
// must run before the caller overwrites kind.
void check_after_else(cpp_instance *reader, cond_entry *entry, const char *directive) {
  if (entry->kind != dir_else) return;
  cpp_report(reader, diag_error, "#%s after #else", directive);
  cpp_report_at(reader, diag_error, entry->line, 0, "the conditional began here");
}

}  // namespace

void mark_tested_name(cpp_instance *reader, cpp_ident *node) {
  bool is_macro = node->kind == ident_macro;
  // The macro is marked on every call, while the ident_used flag below limits the hooks to the
  // first use of a name.
  if (is_macro && (node->flags & ident_builtin) == 0 && node->value.macro != nullptr)
    static_cast<macro_def *>(node->value.macro)->used = 1;
  if ((node->flags & ident_used) != 0) return;
  node->flags |= ident_used;
  if (is_macro) {
    if ((node->flags & ident_builtin) != 0 && reader->hooks.user_builtin != nullptr)
      reader->hooks.user_builtin(reader, node);
    if (reader->hooks.on_used_define != nullptr) reader->hooks.on_used_define(reader, reader->directive_loc, node);
  } else if (reader->hooks.on_used_undef != nullptr) {
    reader->hooks.on_used_undef(reader, reader->directive_loc, node);
  }
}

void handle_if(cpp_instance *reader) {
  bool skip = true;
  // In skipped text the expression is not evaluated; the entry is still pushed, so that the
  // matching #endif has something to pop.
  if (!reader->lex.skipping) skip = !expr_evaluate(reader, true);
  cond_push(reader, skip, dir_if, reader->lex.skipping ? nullptr : reader->guard_ifndef_macro);
}

void handle_ifdef(cpp_instance *reader) {
  bool skip = true;
  cpp_ident *node = nullptr;
  if (!reader->lex.skipping) skip = !defined_name_test(reader, &node);
  // A missing name also ends up as skip, since defined_name_test returns false for it.
  cond_push(reader, skip, dir_ifdef, nullptr);
}

void handle_ifndef(cpp_instance *reader) {
  bool skip = true;
  cpp_ident *node = nullptr;
  if (!reader->lex.skipping) {
    bool is_macro = defined_name_test(reader, &node);
    // The null test is needed because defined_name_test returns false after an error too, which
    // alone would open the group.
    skip = node == nullptr || is_macro;
  }
  cond_push(reader, skip, dir_ifndef, node);
}

void handle_elif(cpp_instance *reader) {
  if (!conditional_open(reader, "elif")) return;
  cond_entry *entry = cond_top(reader);
  check_after_else(reader, entry, "elif");
  entry->kind = dir_elif;
  if (!entry->was_skipping) {
    // Skipping is lifted while the expression is read, then set again from the result.
    reader->lex.skipping = 0;
    bool value = expr_evaluate(reader, false);
    // After a taken branch the value is dropped. With "#if 0", "#elif 1", "#elif 1", the first
    // #elif opens and sets skip_rest, so the second is skipped.
    if (entry->skip_rest) {
      reader->lex.skipping = 1;
    } else {
      reader->lex.skipping = !value;
      entry->skip_rest = value;
    }
  }
  // A conditional with a second branch does not guard the whole file, so it loses its candidate.
  entry->guard = nullptr;
}

void handle_else(cpp_instance *reader) {
  if (!conditional_open(reader, "else")) return;
  cond_entry *entry = cond_top(reader);
  check_after_else(reader, entry, "else");
  entry->kind = dir_else;
  // In an outer skipped region skip_rest was set at the push, so this keeps skipping on.
  reader->lex.skipping = entry->skip_rest;
  entry->skip_rest = true;
  entry->guard = nullptr;
  if (!entry->was_skipping && reader->settings.warn_endif_labels) directive_check_end(reader);
}

void handle_endif(cpp_instance *reader) {
  if (!conditional_open(reader, "endif")) return;
  cond_entry *entry = cond_top(reader);
  if (!entry->was_skipping && reader->settings.warn_endif_labels) directive_check_end(reader);
  // A null next means the outermost conditional of this buffer.
  if (entry->next == nullptr && entry->guard != nullptr) {
    reader->guard_valid = true;
    reader->guard_macro = entry->guard;
  }
  cond_top(reader) = entry->next;
  // Returns to the state from before the conditional opened, whichever branch was last active.
  reader->lex.skipping = entry->was_skipping;
  std::free(entry);
}

// Frees the entries from the innermost out. The input record must still be live, so this has to
// come before cpp_pop_input releases it.
void cond_pop_all(cpp_instance *reader, cpp_input *input) {
  auto *entry = static_cast<cond_entry *>(input->cond_stack);
  while (entry != nullptr) {
    cond_entry *next = entry->next;
    // Names the latest directive but points at the opening line: an open #if with an #else is
    // reported as "unterminated #else" at the #if.
    cpp_report_at(reader, diag_error, entry->line, 0, "unterminated #%s", directive_table[entry->kind].name);
    std::free(entry);
    entry = next;
  }
  input->cond_stack = nullptr;
}

namespace {

// A null node means that parsing failed. A node with a null answer means that only the predicate
// was given.
struct parsed_assertion {
  cpp_ident *node;
  assert_answer *answer;  // malloc'd, or null
  bool ended_at_eof;
};

// Padding is skipped, and ended_at_eof describes just the last token read.
const cpp_lexeme *assertion_token(cpp_instance *reader, parsed_assertion &parsed) {
  const cpp_lexeme *token;
  do token = cpp_next_token(reader);
  while (token->kind == tok_padding);
  parsed.ended_at_eof = token->kind == tok_eof;
  return token;
}

// Collects the answer's tokens up to `)`; null after its error.
assert_answer *collect_answer(cpp_instance *reader, parsed_assertion &parsed) {
  std::size_t count = 0, cap = 8;
  auto *answer = static_cast<assert_answer *>(malloc_or_exit(sizeof(assert_answer) + cap * sizeof(cpp_lexeme)));
  for (;;) {
    const cpp_lexeme *token = assertion_token(reader, parsed);
    // The first ')' ends the answer; nested parentheses are not counted.
    if (token->kind == tok_close_paren) break;
    if (token->kind == tok_eof) {
      cpp_report(reader, diag_error, "missing ')' to complete answer");
      std::free(answer);
      return nullptr;
    }
    if (count == cap) {
      cap *= 2;
      answer = static_cast<assert_answer *>(realloc_or_exit(answer, sizeof(assert_answer) + cap * sizeof(cpp_lexeme)));
    }
    answer->tokens[count] = *token;
    // Space after the '(' is dropped from the first token, so that "( x)" and "(x)" compare equal.
    if (count == 0) answer->tokens[0].tflags &= ~tf_prev_white;
    ++count;
  }
  if (count == 0) {
    cpp_report(reader, diag_error, "predicate's answer is empty");
    std::free(answer);
    return nullptr;
  }
  answer->count = static_cast<uint32_t>(count);
  answer->next = nullptr;
  return answer;
}

parsed_assertion assertion_parse(cpp_instance *reader, unsigned kind) {
  parsed_assertion parsed{nullptr, nullptr, false};
  // Macro expansion is off so that predicate and answer are taken as written. Every path below
  // reaches the matching decrement.
  ++reader->lex.no_expand;
  const cpp_lexeme *predicate = assertion_token(reader, parsed);
  if (predicate->kind == tok_eof) {
    cpp_report(reader, diag_error, "assertion without predicate");
  } else if (predicate->kind != tok_name) {
    cpp_report_at(reader, diag_error, predicate->loc, 0, "predicate must be an identifier");
  } else {
    // Name and location are saved before the next token is read.
    cpp_ident *name = predicate->val.ident;
    lmap_location at = predicate->loc;
    const cpp_lexeme *token = assertion_token(reader, parsed);
    bool parsed_ok = false;
    if (token->kind == tok_open_paren) {
      parsed.answer = collect_answer(reader, parsed);
      parsed_ok = parsed.answer != nullptr;
    } else if (kind == dir_if) {
      // In #if a predicate may stand alone, as in "#machine && x", so the token after it goes back
      // to the expression reader and no longer counts as an end reached here.
      tokens_back_up(reader, 1);
      parsed.ended_at_eof = false;
      parsed_ok = true;
    } else if (kind == dir_unassert && token->kind == tok_eof) {
      parsed_ok = true;
    } else {
      cpp_report_at(reader, diag_error, at, 0, "missing '(' after predicate");
    }
    if (parsed_ok) {
      // Storing "machine" as "#machine" keeps the assertion apart from a macro of the same name.
      std::size_t length = name->length;
      auto *text = static_cast<unsigned char *>(malloc_or_exit(length + 1));
      text[0] = '#';
      std::memcpy(text + 1, name->text, length);
      parsed.node = cpp_lookup_name(reader, text, length + 1);
      std::free(text);
    }
  }
  --reader->lex.no_expand;
  return parsed;
}

// Returns the link that points at the matching answer, or the null link at the end of the list.
// The caller can thus unlink a match without treating the first one specially. The node must be of
// kind ident_assertion.
assert_answer **answer_find(cpp_ident *node, const assert_answer *answer) {
  auto **link = reinterpret_cast<assert_answer **>(&node->value.answers);
  for (; *link != nullptr; link = &(*link)->next) {
    const assert_answer *candidate = *link;
    if (candidate->count != answer->count) continue;
    uint32_t i = 0;
    while (i < answer->count && cpp_tokens_equal(&candidate->tokens[i], &answer->tokens[i])) ++i;
    if (i == answer->count) break;
  }
  return link;
}

// The answer moved into memory that lives as long as the reader.
assert_answer *commit_answer(cpp_instance *reader, assert_answer *answer) {
  // Copies the tokens in use, not the spare capacity that collect_answer left.
  std::size_t size = sizeof(assert_answer) + answer->count * sizeof(cpp_lexeme);
  auto *kept = static_cast<assert_answer *>(pool_alloc_aligned(reader, size));
  std::memcpy(kept, answer, size);
  std::free(answer);
  return kept;
}

}  // namespace

void handle_assert(cpp_instance *reader) {
  parsed_assertion parsed = assertion_parse(reader, dir_assert);
  if (parsed.node == nullptr) return;
  cpp_ident *node = parsed.node;
  if (node->kind == ident_assertion && *answer_find(node, parsed.answer) != nullptr) {
    cpp_report(reader, diag_warning, "\"%s\" re-asserted", reinterpret_cast<const char *>(node->text) + 1);
    std::free(parsed.answer);
    return;
  }
  assert_answer *answer = commit_answer(reader, parsed.answer);
  // The old value is a list of answers only if the node is already an assertion; otherwise a new
  // list starts.
  answer->next = node->kind == ident_assertion ? static_cast<assert_answer *>(node->value.answers) : nullptr;
  node->kind = ident_assertion;
  node->value.answers = answer;
  directive_check_end(reader);
}

void handle_unassert(cpp_instance *reader) {
  parsed_assertion parsed = assertion_parse(reader, dir_unassert);
  cpp_ident *node = parsed.node;
  if (node != nullptr && node->kind == ident_assertion) {
    if (parsed.answer != nullptr) {
      assert_answer **link = answer_find(node, parsed.answer);
      // The unlinked answer is not freed, because commit_answer put it in the reader's memory.
      if (*link != nullptr) *link = (*link)->next;
      // With its last answer gone the name stops being an assertion, so a bare "#if #name" gives 0
      // again.
      if (node->value.answers == nullptr) node->kind = ident_void;
      directive_check_end(reader);
    } else {
      node->value.answers = nullptr;
      node->kind = ident_void;
    }
  }
  std::free(parsed.answer);
}

// Returns 1 when parsing failed and 0 otherwise; the truth goes into value, which stays 0 for a
// name with no assertion. A predicate without an answer is true if anything at all is asserted for
// it.
int assertion_test(cpp_instance *reader, expr_value *value) {
  parsed_assertion parsed = assertion_parse(reader, dir_if);
  *value = expr_value{0, 0, false, false};
  if (parsed.node != nullptr) {
    cpp_ident *node = parsed.node;
    if (node->kind == ident_assertion)
      value->low = parsed.answer == nullptr || *answer_find(node, parsed.answer) != nullptr ? 1 : 0;
  } else if (parsed.ended_at_eof) {
    // The end token was consumed while parsing, so it is put back for the expression reader to
    // meet.
    tokens_back_up(reader, 1);
  }
  std::free(parsed.answer);
  return parsed.node == nullptr ? 1 : 0;
}
