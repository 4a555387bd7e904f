// Macro definitions: the parameter list, the replacement tokens with their stringify and paste
// marks, the redefinition rule, spelling a definition back, and the unused-macro warning.
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_macros.h"
#include "preprocessor/pod_array.h"
#include "preprocessor/trad_mode.h"
#include "utility/checked_alloc.h"

namespace {

// Builds a macro from the tokens of its directive and attaches it to its identifier. macro_create
// gathers parameters and replacement tokens in the arrays below through read_body and
// parse_params, copies them into pool memory, and lets install_macro judge a redefinition before
// the old value goes. While the body is read, each parameter's identifier carries an index in
// place of its value, so restore_parameters has to run before anything else uses those
// identifiers. The reader's definition_text buffer serves both for the saved values and for the
// spelling made by cpp_macro_definition.
struct definition_state {
  pod_array<cpp_ident *> params;
  pod_array<cpp_lexeme> tokens;
};

// Reads below the expansion contexts, so a macro name inside a definition arrives unexpanded.
const cpp_lexeme *raw_token(cpp_instance *reader) { return deliver_token(reader); }

const char *name_of(const cpp_ident *node) { return reinterpret_cast<const char *>(node->text); }

// The node's value is kept in definition_text while it stands for a parameter.
bool save_parameter(cpp_instance *reader, definition_state &state, cpp_ident *node) {
  // Returns true on failure, that is, for a duplicate. The flag set below reveals a name seen
  // before, so (a, a) stops at the second a.
  if ((node->flags & ident_macro_param) != 0) {
    cpp_report(reader, diag_error, "duplicate macro parameter \"%s\"", name_of(node));
    return true;
  }
  std::size_t need = (state.params.size() + 1) * sizeof(node->value);
  if (reader->definition_text_size < need) {
    reader->definition_text_size = static_cast<uint32_t>(need * 2);
    reader->definition_text =
        static_cast<unsigned char *>(realloc_or_exit(reader->definition_text, reader->definition_text_size));
  }
  // Saved before param_index replaces it. The third parameter goes to slot 2 and gets index 3:
  // indexes start at 1, so whoever uses arg_index subtracts 1.
  std::memcpy(reader->definition_text + state.params.size() * sizeof(node->value), &node->value, sizeof node->value);
  state.params.push_back(node);
  node->flags |= ident_macro_param;
  node->value.param_index = static_cast<uint32_t>(state.params.size());
  return false;
}

void restore_parameters(cpp_instance *reader, definition_state &state) {
  // Slot i holds the old value of parameter i, so nothing may reuse definition_text between the
  // saving and this loop.
  for (std::size_t i = state.params.size(); i-- > 0;) {
    cpp_ident *node = state.params[i];
    node->flags &= ~ident_macro_param;
    std::memcpy(&node->value, reader->definition_text + i * sizeof(node->value), sizeof node->value);
  }
}

// Starts after the '(' and returns true only once the ')' has been read. seen_name tells that a
// name is waiting for its comma, which makes names and commas alternate.
bool parse_params(cpp_instance *reader, definition_state &state, macro_def *macro) {
  bool seen_name = false;
  const cpp_settings &s = reader->settings;
  for (;;) {
    const cpp_lexeme *token = raw_token(reader);
    switch (token->kind) {
      case tok_name:
        if (seen_name) {
          cpp_report(reader, diag_error, "macro parameters must be comma-separated");
          return false;
        }
        if (save_parameter(reader, state, token->val.ident)) return false;
        seen_name = true;
        continue;
      case tok_comma:
        if (!seen_name) {
          cpp_report(reader, diag_error, "parameter name missing");
          return false;
        }
        seen_name = false;
        continue;
      case tok_close_paren:
        // Accepts () and (a, b). In (a, ) the list has a name but none follows the comma, which is
        // the error.
        if (seen_name || state.params.empty()) return true;
        cpp_report(reader, diag_error, "parameter name missing");
        return false;
      case tok_ellipsis:
        macro->variadic = 1;
        // A bare ... adds the node_va_args identifier as a parameter. In args... the name just
        // saved takes the rest arguments, so nothing is added.
        if (!seen_name) {
          save_parameter(reader, state, reader->node_va_args);
          reader->lex.variadic_ok = 1;
          if (!s.c99 && s.pedantic && s.warn_variadic)
            cpp_report_pedantic(reader, reason_variadic_macros, "anonymous variadic macros were introduced in C99");
        } else if (s.pedantic && s.warn_variadic) {
          cpp_report_pedantic(reader, reason_variadic_macros, "ISO C does not permit named variadic macros");
        }
        // Nothing may follow the ellipsis, so the variadic parameter is the last one;
        // collect_arguments counts on that when it stops splitting at commas.
        if (raw_token(reader)->kind == tok_close_paren) return true;
        cpp_report(reader, diag_error, "missing ')' in macro parameter list");
        return false;
      case tok_eof:
        cpp_report(reader, diag_error, "missing ')' in macro parameter list");
        return false;
      case tok_comment:
        continue;
      default:
        cpp_report(reader, diag_error, "\"%s\" may not appear in macro parameter list",
                   reinterpret_cast<const char *>(cpp_token_text(reader, token)));
        return false;
    }
  }
}

bool plain_punctuation(const cpp_lexeme *token) {
  static const char basic[] = "!\"#%&'()*+,-./:;<=>?[\\]^{|}~";
  return token->val.str.length != 0 && std::strchr(basic, token->val.str.text[0]) != nullptr;
}

// Outside C99, defining X+1 gets an ordinary warning, while X directly followed by '@' gets only
// the pedantic level.
void warn_missing_whitespace(cpp_instance *reader, const cpp_lexeme *token) {
  if (reader->settings.c99) {
    cpp_report_pedantic(reader, reason_none, "ISO C99 requires whitespace after the macro name");
    return;
  }
  int level = diag_warning;
  if (token->kind == tok_atsign || token->kind == tok_at_name || token->kind == tok_objc_string ||
      (token->kind == tok_other && !plain_punctuation(token)))
    level = diag_pedantic;
  cpp_report(reader, level, "missing whitespace after the macro name");
}

// Identifiers inside a literal that name a parameter would be stringified by traditional C.
void warn_traditional_stringify(cpp_instance *reader, const definition_state &state, const cpp_lexeme &token) {
  // Moves past an encoding prefix, as in L"x", and the opening quote, so that the prefix is not
  // taken for a name.
  const unsigned char *p = token.val.str.text, *end = p + token.val.str.length;
  while (p < end && *p != '"' && *p != '\'') ++p;
  if (p < end) ++p;
  auto is_ident = [&](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (c == '$' && reader->settings.dollars_in_idents);
  };
  while (p < end) {
    if (!is_ident(*p)) {
      ++p;
      continue;
    }
    const unsigned char *start = p;
    while (p < end && is_ident(*p)) ++p;
    std::size_t length = static_cast<std::size_t>(p - start);
    // Whole runs are compared: with a parameter x, "x = %d" is reported, but in "2x" the run is 2x
    // and does not match.
    for (const cpp_ident *param : state.params)
      if (param->length == length && std::memcmp(param->text, start, length) == 0)
        cpp_report_warning(reader, reason_traditional, "macro argument \"%s\" would be stringified in traditional C",
                           name_of(param));
  }
}

bool is_literal_kind(unsigned kind) {
  // Relies on the order of the token kinds: whatever lies between each pair of bounds must be a
  // literal.
  return (kind >= tok_char && kind <= tok_char32) || (kind >= tok_string && kind <= tok_utf8string);
}

bool read_body(cpp_instance *reader, definition_state &state, macro_def *macro) {
  const cpp_lexeme *token = raw_token(reader);
  // Only a '(' touching the name opens a parameter list: f(x) is function-like, while f (x) is
  // object-like with (x) in its body.
  if (token->kind == tok_open_paren && (token->tflags & tf_prev_white) == 0) {
    if (!parse_params(reader, state, macro)) return false;
    macro->fun_like = 1;
    token = raw_token(reader);
  } else if (token->kind != tok_eof && (token->tflags & tf_prev_white) == 0) {
    warn_missing_whitespace(reader, token);
  }
  pod_array<cpp_lexeme> &out = state.tokens;
  // Second and further ## operators in a row wait here and are appended after the loop, so that
  // expansion can stop before them.
  pod_array<cpp_lexeme> extra;
  bool previous_was_paste = false;
  uint32_t paste_count = 0;
  for (;; token = raw_token(reader)) {
    if (token->kind == tok_eof) break;
    cpp_lexeme t = *token;
    // collect_arguments takes a '#' with tf_bol for the start of a directive, so stored tokens
    // must not carry that flag.
    t.tflags &= ~tf_bol;
    if (t.kind == tok_name && (t.val.ident->flags & ident_macro_param) != 0) {
      // The index is copied into the token now, because the identifier gets its old value back
      // once the body is read.
      uint32_t index = t.val.ident->value.param_index;
      t.kind = tok_macro_arg;
      t.val.arg_index = index;
    } else if (reader->settings.warn_traditional && !state.params.empty() && is_literal_kind(t.kind)) {
      warn_traditional_stringify(reader, state, t);
    }
    // A '#' is folded into the parameter after it: the '#' is removed, its leading whitespace
    // becomes the parameter's, and whitespace between the two is noted in tf_space_before_paste.
    // In an object-like macro '#' stays an ordinary token, and in assembler it may also stand
    // before something that is no parameter.
    if (!out.empty() && macro->fun_like && out.back().kind == tok_hash) {
      cpp_lexeme &hash = out.back();
      if (t.kind == tok_macro_arg) {
        uint16_t flags = static_cast<uint16_t>(t.tflags & ~(tf_prev_white | tf_space_before_paste));
        flags |= tf_stringify;
        if ((t.tflags & tf_prev_white) != 0) flags |= tf_space_before_paste;
        flags |= hash.tflags & tf_prev_white;
        if ((hash.tflags & tf_digraph) != 0) flags |= tf_digraph_in_definition;
        t.tflags = flags;
        out.pop_back();
      } else if (reader->settings.language != lang_asm) {
        cpp_report(reader, diag_error, "'#' is not followed by a macro parameter");
        return false;
      }
    }
    // A ## is not stored but marks the token on its left. In a ## ## b the second one finds that
    // mark already set, so it gets paste_index 1 and goes to extra; the final list is a, b, ##.
    if (t.kind == tok_paste) {
      if (out.empty()) {
        cpp_report(reader, diag_error, "'##' cannot appear at either end of a macro expansion");
        return false;
      }
      cpp_lexeme &left = out.back();
      if (previous_was_paste && (left.tflags & tf_paste_left) != 0) {
        t.val.paste_index = static_cast<uint32_t>(out.size() + extra.size());
        extra.push_back(t);
        macro->extra_tokens = 1;
      } else {
        left.tflags |= tf_paste_left;
        if ((t.tflags & tf_digraph) != 0) left.tflags |= tf_digraph_in_definition;
        if ((t.tflags & tf_prev_white) != 0) left.tflags |= tf_space_before_paste;
      }
      previous_was_paste = true;
      ++paste_count;
      continue;
    }
    previous_was_paste = false;
    out.push_back(t);
  }
  // Still set only when the last token read was ##, which then has no right operand.
  if (previous_was_paste) {
    cpp_report(reader, diag_error, "'##' cannot appear at either end of a macro expansion");
    return false;
  }
  // Whitespace before the body merely separates it from what precedes; cpp_macro_definition writes
  // one space there itself.
  if (!out.empty()) out[0].tflags &= ~tf_prev_white;
  out.append(extra.data(), extra.size());
  (void)paste_count;
  return true;
}

// Parameters are compared by identifier because the body holds only their indexes: f(a) a and f(b)
// b have the same body token, yet count as different.
bool same_definition(cpp_instance *reader, const macro_def *a, const macro_def *b) {
  if (a->param_count != b->param_count || a->fun_like != b->fun_like || a->variadic != b->variadic) return false;
  for (uint16_t i = 0; i < a->param_count; ++i)
    if (a->params[i] != b->params[i]) return false;
  if (reader->settings.traditional) return !trad_expansions_differ(a, b);
  if (a->count != b->count) return false;
  for (uint32_t i = 0; i < a->count; ++i)
    if (!cpp_tokens_equal(&a->tokens[i], &b->tokens[i])) return false;
  (void)reader;
  return true;
}

bool install_macro(cpp_instance *reader, cpp_ident *node, macro_def *macro);

// Returns true when the redefinition is to be reported. A built-in's value is a number, not a
// macro_def, so that case must be settled before the comparison reads value.macro. A conditional
// macro is replaced silently unless ident_warn is set.
bool warn_of_redefinition(cpp_instance *reader, cpp_ident *node, const macro_def *fresh) {
  if ((node->flags & ident_warn) != 0) return true;
  if ((node->flags & ident_builtin) != 0)
    return reader->hooks.user_builtin != nullptr && reader->hooks.user_builtin(reader, node);
  if ((node->flags & ident_conditional) != 0) return false;
  return !same_definition(reader, static_cast<const macro_def *>(node->value.macro), fresh);
}

}  // namespace

// Counts the tokens that expansion uses. read_body stores tok_paste only among the surplus
// operators at the end, so the first one is the boundary: a, b, ## gives 2.
uint32_t macro_real_count(const macro_def *macro) {
  if (!macro->extra_tokens) return macro->count;
  for (uint32_t i = 0; i < macro->count; ++i)
    if (macro->tokens[i].kind == tok_paste) return i;
  return macro->count;
}

bool macro_create(cpp_instance *reader, cpp_ident *node) {
  auto *macro = static_cast<macro_def *>(pool_alloc_aligned(reader, sizeof(macro_def)));
  std::memset(macro, 0, sizeof *macro);
  macro->line = reader->directive_loc;
  // With the warning off, the macro counts as used from the start and macro_warn_if_unused passes
  // over it.
  macro->used = !reader->settings.warn_unused_macros;
  macro->syshdr = reader->top_input != nullptr && reader->top_input->sysp != 0;
  if (reader->settings.traditional) {
    if (!trad_create_definition(reader, macro)) return false;
    return install_macro(reader, node, macro);
  }
  definition_state state;
  bool ok = read_body(reader, state, macro);
  // Both resets come before the result is looked at, since a failed body needs them too. They also
  // precede install_macro: a macro may share its name with a parameter, as in f(f), and the
  // redefinition test needs the identifier's real value.
  reader->lex.variadic_ok = 0;
  restore_parameters(reader, state);
  // An earlier definition of the name stays in force, because install_macro is not reached.
  if (!ok) return false;
  macro->param_count = static_cast<uint16_t>(state.params.size());
  if (!state.params.empty()) {
    // The arrays in state end with this call, so the macro gets copies in pool memory.
    macro->params = static_cast<cpp_ident **>(pool_alloc_aligned(reader, state.params.size() * sizeof(cpp_ident *)));
    std::memcpy(macro->params, state.params.data(), state.params.size() * sizeof(cpp_ident *));
  }
  macro->count = static_cast<uint32_t>(state.tokens.size());
  // An empty body keeps the null tokens pointer left by the memset.
  if (macro->count != 0) {
    macro->tokens = static_cast<cpp_lexeme *>(pool_alloc_aligned(reader, macro->count * sizeof(cpp_lexeme)));
    std::memcpy(macro->tokens, state.tokens.data(), macro->count * sizeof(cpp_lexeme));
  }
  return install_macro(reader, node, macro);
}

namespace {

// Reports first and replaces afterwards, since macro_free wipes the old definition and the
// built-in flag that the reports depend on.
bool install_macro(cpp_instance *reader, cpp_ident *node, macro_def *macro) {
  if (node->kind == ident_macro) {
    if (reader->settings.warn_unused_macros) macro_warn_if_unused(reader, node, nullptr);
    if (warn_of_redefinition(reader, node, macro)) {
      bool builtin = (node->flags & ident_builtin) != 0;
      bool issued = cpp_report_pedantic_at(reader, builtin ? reason_builtin_redefined : reason_none,
                                           reader->directive_loc, 0, "\"%s\" redefined", name_of(node));
      // A built-in has no macro_def to take a location from, and the note makes sense only after a
      // warning that was really issued.
      if (issued && !builtin) {
        const auto *old = static_cast<const macro_def *>(node->value.macro);
        cpp_report_at(reader, diag_note, old->line, 0, "this is the location of the previous definition");
      }
    }
  }
  if (node->kind != ident_void) macro_free(node);
  node->kind = ident_macro;
  node->value.macro = macro;
  // Names that continue after __STDC_, three excepted, are marked so that a later redefinition is
  // reported even when it is identical.
  if (node->length > 7 && std::memcmp(node->text, "__STDC_", 7) == 0 &&
      std::strcmp(name_of(node), "__STDC_FORMAT_MACROS") != 0 && std::strcmp(name_of(node), "__STDC_LIMIT_MACROS") != 0 &&
      std::strcmp(name_of(node), "__STDC_CONSTANT_MACROS") != 0)
    node->flags |= ident_warn;
  // From here on get_token expands the name without asking the macro_to_expand hook.
  node->flags &= ~ident_conditional;
  return true;
}

}  // namespace

bool create_definition(cpp_instance *reader, cpp_ident *node) { return macro_create(reader, node); }

// Only detaches the definition from the identifier; the macro_def lives in the pool and is not
// released here.
void macro_free(cpp_ident *node) {
  node->kind = ident_void;
  node->flags &= ~(ident_builtin | ident_disabled | ident_used);
  node->value.macro = nullptr;
}

void free_definition(cpp_instance *, cpp_ident *node) { macro_free(node); }

int macro_warn_if_unused(cpp_instance *reader, cpp_ident *node, void *) {
  // A built-in has to be ruled out before the value is read as a macro_def.
  if (node->kind != ident_macro || (node->flags & ident_builtin) != 0) return 1;
  const auto *macro = static_cast<const macro_def *>(node->value.macro);
  if (macro == nullptr || macro->used) return 1;
  const lmap_map *map = lmap_find_map(reader->line_table, macro->line);
  // Reports only macros whose location lies in a map without an includer, so those defined in
  // included files are passed over.
  if (map != nullptr && !lmap_is_macro_map(map) && map->ordinary.includer < 0)
    cpp_report_warning_at(reader, reason_unused_macros, macro->line, 0, "macro \"%s\" is not used", name_of(node));
  return 1;
}

void check_unused_macro(cpp_instance *reader, cpp_ident *node) { macro_warn_if_unused(reader, node, nullptr); }

static int make_void(cpp_instance *, cpp_ident *node, void *) {
  node->kind = ident_void;
  // Unlike macro_free, this lifts poisoning as well.
  node->flags &= ~(ident_poisoned | ident_builtin | ident_disabled | ident_used);
  node->value.macro = nullptr;
  return 1;
}

// Gives no unused-macro warnings and drops the definitions they are based on, so a pass that
// reports them has to come earlier.
void cpp_undefine_all(cpp_instance *reader) { cpp_walk_idents(reader, make_void, nullptr); }

// Spells a definition as name, parameters, one space and body. The text lies in the reader's own
// buffer, so a later call, or a later definition with parameters, may overwrite or move it.
const unsigned char *cpp_macro_definition(cpp_instance *reader, cpp_ident *node) {
  if (node->kind != ident_macro ||
      ((node->flags & ident_builtin) != 0 &&
       (reader->hooks.user_builtin == nullptr || !reader->hooks.user_builtin(reader, node)))) {
    cpp_report(reader, diag_internal, "invalid hash type %d in cpp_macro_definition", static_cast<int>(node->kind));
    return nullptr;
  }
  const auto *macro = static_cast<const macro_def *>(node->value.macro);
  // The 2 covers the space after the head and the final null.
  std::size_t length = node->length + 2;
  if (macro->fun_like) {
    // Parentheses and dots take 5, but n parameters need only n - 1 commas while 1 is added for
    // each: (a,b...) fills exactly 4 + 2 + 2 = 8.
    length += 4;
    for (uint16_t i = 0; i < macro->param_count; ++i) length += macro->params[i]->length + 1;
  }
  uint32_t count = macro->traditional ? 0 : macro_real_count(macro);
  if (macro->traditional) length += trad_replacement_length(macro);
  for (uint32_t i = 0; i < count; ++i) {
    const cpp_lexeme &t = macro->tokens[i];
    length += t.kind == tok_macro_arg ? macro->params[t.val.arg_index - 1]->length : cpp_spelled_length(&t);
    // Covers a leading space, the three characters of " ##" and a '#'.
    length += 1 + 3 + 1;
  }
  if (reader->definition_text_size < length) {
    reader->definition_text_size = static_cast<uint32_t>(length);
    reader->definition_text = static_cast<unsigned char *>(realloc_or_exit(reader->definition_text, length));
  }
  unsigned char *out = reader->definition_text;
  std::memcpy(out, node->text, node->length);
  out += node->length;
  if (macro->fun_like) {
    *out++ = '(';
    for (uint16_t i = 0; i < macro->param_count; ++i) {
      cpp_ident *param = macro->params[i];
      // An anonymous variadic parameter appears as ... alone, a named one as args...
      if (param != reader->node_va_args) {
        std::memcpy(out, param->text, param->length);
        out += param->length;
      }
      if (i + 1 < macro->param_count)
        *out++ = ',';
      else if (macro->variadic) {
        std::memcpy(out, "...", 3);
        out += 3;
      }
    }
    *out++ = ')';
  }
  *out++ = ' ';
  if (macro->traditional) out = trad_copy_replacement(macro, out);
  for (uint32_t i = 0; i < count; ++i) {
    const cpp_lexeme &t = macro->tokens[i];
    if ((t.tflags & tf_prev_white) != 0) *out++ = ' ';
    if ((t.tflags & tf_stringify) != 0) *out++ = '#';
    if (t.kind == tok_macro_arg) {
      const cpp_ident *param = macro->params[t.val.arg_index - 1];
      std::memcpy(out, param->text, param->length);
      out += param->length;
    } else {
      out = cpp_spell(reader, &t, out, false);
    }
    // The space after ## comes from the next token's own flag: a ## b is written as a, then " ##",
    // then " b".
    if ((t.tflags & tf_paste_left) != 0) {
      std::memcpy(out, " ##", 3);
      out += 3;
    }
  }
  *out = 0;
  return reader->definition_text;
}
