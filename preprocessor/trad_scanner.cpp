// The traditional line scanner: copies logical lines to the output buffer and expands macros by
// text substitution.
#include <cstdint>
#include <cstring>
#include <vector>

#include "preprocessor/cpp_directives.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_reader.h"
#include "preprocessor/trad_internal.h"
#include "preprocessor/trad_mode.h"
#include "utility/checked_alloc.h"

namespace {

// Past this many contexts a disabled function-like macro counts as recursion.
constexpr unsigned recursion_depth_limit = 20;

// The order matters: scan_identifier expands macros only in states up to ls_fun_open. Names in a
// collected argument, after "defined" or in an assertion's answer therefore stay as written.
enum lex_state { ls_none, ls_fun_open, ls_fun_close, ls_defined, ls_defined_close, ls_hash, ls_predicate,
                 ls_answer };

// A function-like macro whose '(' or ')' is still awaited. Positions are offsets into the output,
// not pointers, because the buffer can move as it grows. ends[0] is where the first argument
// starts and ends[i] lies one past the separator after argument i: "f(ab,c)" at offset 0 leaves
// "ab,c)" with ends 0, 3, 5, so the lengths are 3-0-1 = 2 and 5-3-1 = 1.
struct pending_call {
  cpp_ident *node = nullptr;
  std::size_t offset = 0;
  lmap_location line = 0;
  uint32_t argc = 0;
  std::vector<std::size_t> ends;
};

const char *name_of(const cpp_ident *node) { return reinterpret_cast<const char *>(node->text); }

lmap_location highest_line(const cpp_instance *reader) {
  return reader->line_table != nullptr ? reader->line_table->highest_line : 0;
}

// True while text comes from the input itself and not from a macro's replacement.
bool in_base(const cpp_instance *reader) { return reader->expansion->prev == nullptr; }

// Disabled function-like macros nest legitimately until their outermost context lies too deep.
bool recursive_macro(cpp_instance *reader, cpp_ident *node) {
  if ((node->flags & ident_disabled) == 0) return false;
  bool fun_like = (node->flags & ident_builtin) == 0 && static_cast<const macro_def *>(node->value.macro)->fun_like;
  bool recursion = true;
  if (fun_like) {
    unsigned depth = 0, outermost = 0;
    // Contexts are counted from the innermost, so the last match is the outermost use. A match at
    // depth 20 is still allowed; one at 21 is recursion.
    for (const expansion_context *ctx = reader->expansion; ctx != nullptr; ctx = ctx->prev) {
      ++depth;
      if (ctx->macro == node) outermost = depth;
    }
    recursion = outermost > recursion_depth_limit;
  }
  if (recursion) cpp_report(reader, diag_error, "detected recursion whilst expanding macro \"%s\"", name_of(node));
  return recursion;
}

// The text must end in a newline that is included in the length, since scan pops the context on
// reading it. Marking the node disabled is what recursive_macro later tests.
void push_text(cpp_instance *reader, cpp_ident *node, void *buffer, const unsigned char *text, std::size_t length) {
  push_pointer_context(reader, node, buffer, nullptr, 0);
  reader->expansion->text_first = text;
  reader->expansion->text_last = text + length;
  node->flags |= ident_disabled;
}

void push_replacement(cpp_instance *reader, cpp_ident *node) {
  if ((node->flags & ident_builtin) != 0) {
    const unsigned char *text = builtin_text(reader, node);
    std::size_t length = std::strlen(reinterpret_cast<const char *>(text));
    // The built-in's text is copied to make room for the closing newline.
    unsigned char *copy = pool_alloc_text(reader, length + 1);
    std::memcpy(copy, text, length);
    copy[length] = '\n';
    push_text(reader, node, nullptr, copy, length + 1);
    return;
  }
  auto *macro = static_cast<macro_def *>(node->value.macro);
  macro->used = 1;
  macro->traditional = 1;
  push_text(reader, node, nullptr, macro->text, std::size_t{macro->count} + 1);
}

// Arguments inside a quoted part of the replacement get their quotes and backslashes escaped.
void push_with_arguments(cpp_instance *reader, cpp_ident *node, const pending_call &call) {
  // Walks the blocks twice, first for an upper bound on the size and then to write. The arguments
  // are still in the output buffer past trad_out_cur, so nothing may be written there before this
  // copy is done.
  const auto *macro = static_cast<const macro_def *>(node->value.macro);
  const unsigned char *base = reader->trad_out_base;
  std::size_t size = 1;  // the final newline
  for (const unsigned char *p = macro->text;;) {
    trad_block block = trad_read_block(p);
    size += block.length;
    if (block.param == 0) break;
    // Doubled because every character of an argument might need a backslash; the 1 taken off is
    // the separator.
    size += 2 * (call.ends[block.param] - call.ends[block.param - 1] - 1);
    p += trad_block_size(block.length);
  }
  auto *buffer = static_cast<unsigned char *>(malloc_or_exit(size));
  unsigned char *out = buffer;
  bool quoted = false;
  for (const unsigned char *p = macro->text;;) {
    trad_block block = trad_read_block(p);
    for (uint32_t i = 0; i < block.length; ++i) {
      if (block.text[i] == '"') quoted = !quoted;
      *out++ = block.text[i];
    }
    if (block.param == 0) break;
    const unsigned char *arg = base + call.ends[block.param - 1];
    std::size_t length = call.ends[block.param] - call.ends[block.param - 1] - 1;
    bool arg_quoted = false;
    for (std::size_t i = 0; i < length; ++i) {
      unsigned char c = arg[i];
      // A bare quote would end the surrounding string: "x" with the argument a"b becomes "a\"b".
      if (quoted && c == '"') {
        *out++ = '\\';
        if (i != 0 && arg[i - 1] != '\\') arg_quoted = !arg_quoted;
      } else if (quoted && c == '\\' && arg_quoted) {
        *out++ = '\\';
      }
      *out++ = c;
    }
    p += trad_block_size(block.length);
  }
  *out++ = '\n';
  push_text(reader, node, buffer, buffer, static_cast<std::size_t>(out - buffer));
}

// The state of one scan. cur and limit are a working copy of the current context's position, so
// they must be saved before a context is pushed and loaded again after a push or pop.
struct scanner {
  cpp_instance *reader = nullptr;
  trad_definition *definition = nullptr;
  const unsigned char *cur = nullptr;
  const unsigned char *limit = nullptr;
  const unsigned char *line_start = nullptr;
  unsigned state = ls_none;
  unsigned depth = 0;
  unsigned char quote = 0;
  bool header_ok = false;
  bool result = true;
  pending_call call;
};

void load_context(scanner &s) {
  expansion_context *ctx = s.reader->expansion;
  if (ctx->prev == nullptr) {
    s.cur = s.reader->top_input->cur;
    s.limit = s.reader->top_input->limit;
  } else {
    s.cur = ctx->text_first;
    s.limit = ctx->text_last;
  }
}

// Stores the point after the macro's name or ')', which is where load_context resumes once the
// pushed text has been read.
void save_context(scanner &s) {
  expansion_context *ctx = s.reader->expansion;
  if (ctx->prev == nullptr)
    s.reader->top_input->cur = s.cur;
  else
    ctx->text_first = s.cur;
}

bool is_ident_start(const cpp_instance *reader, unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c == '$' && reader->settings.dollars_in_idents);
}

bool is_ident_char(const cpp_instance *reader, unsigned char c) {
  return is_ident_start(reader, c) || (c >= '0' && c <= '9');
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == 0; }

// Handles "/*" with the '/' already in the output and s.cur on the '*'.
void copy_comment(scanner &s) {
  cpp_instance *reader = s.reader;
  const unsigned char *start = s.cur;
  bool unterminated = false;
  if (!in_base(reader)) {
    const unsigned char *p = s.cur + 1;
    while (p + 1 < s.limit && !(p[0] == '*' && p[1] == '/')) ++p;
    unterminated = p + 1 >= s.limit;
    // Without an end the position goes to the text's last character, its newline, so that the scan
    // still pops the context.
    s.cur = unterminated ? s.limit - 1 : p + 2;
  } else {
    lmap_location began = highest_line(reader);
    reader->top_input->cur = s.cur;
    if (skip_slash_star(reader)) {
      cpp_report_at(reader, diag_error, began, 0, "unterminated comment");
      unterminated = true;
    }
    // The comment may have crossed into later lines, so the limit is refreshed along with the
    // position.
    s.cur = reader->top_input->cur;
    s.limit = reader->top_input->limit;
  }
  bool copy;
  if (s.definition != nullptr) {
    copy = !reader->settings.drop_comments_in_macros;
  } else if (reader->lex.in_directive) {
    // In a directive the comment becomes one blank, overwriting its '/', so the tokens on either
    // side stay apart.
    reader->trad_out_cur[-1] = ' ';
    return;
  } else {
    copy = !reader->settings.drop_comments;
  }
  if (!copy) {
    --reader->trad_out_cur;
    return;
  }
  std::size_t length = static_cast<std::size_t>(s.cur - start);
  trad_out_reserve(reader, length + 2);
  std::memcpy(reader->trad_out_cur, start, length);
  reader->trad_out_cur += length;
  if (unterminated) {
    std::memcpy(reader->trad_out_cur, "*/", 2);
    reader->trad_out_cur += 2;
  }
}

std::size_t out_offset(const cpp_instance *reader) {
  return static_cast<std::size_t>(reader->trad_out_cur - reader->trad_out_base);
}

void out_put(cpp_instance *reader, unsigned char c) {
  trad_out_reserve(reader, 1);
  *reader->trad_out_cur++ = c;
}

// An identifier: expansion, a parameter of the body being defined, or the #if states.
// True when the scanner must reload its context.
bool scan_identifier(scanner &s, bool *keep_state) {
  // On entry the name's first character is already in the output and s.cur is just past it. That
  // character is dropped and the whole name copied, so the length alone is enough to take the name
  // back out.
  cpp_instance *reader = s.reader;
  const unsigned char *start = s.cur - 1;
  while (is_ident_char(reader, *s.cur)) ++s.cur;
  std::size_t length = static_cast<std::size_t>(s.cur - start);
  --reader->trad_out_cur;
  trad_out_reserve(reader, length);
  std::memcpy(reader->trad_out_cur, start, length);
  reader->trad_out_cur += length;
  cpp_ident *node = cpp_lookup_name(reader, start, length);
  if (node->kind == ident_macro && s.state <= ls_fun_open && reader->lex.no_expand == 0) {
    reader->guard_valid = false;
    const auto *macro = static_cast<const macro_def *>(node->value.macro);
    if ((node->flags & ident_builtin) == 0 && macro->fun_like) {
      s.call.node = node;
      // Points at the start of the name, so that the arguments and later the expansion overwrite
      // it. Until a '(' arrives the name stays in the output as ordinary text.
      s.call.offset = out_offset(reader) - length;
      s.call.line = highest_line(reader);
      s.call.argc = 0;
      s.call.ends.assign(std::size_t{macro->param_count} + 1, 0);
      s.state = ls_fun_open;
      *keep_state = true;
      return false;
    }
    if (!recursive_macro(reader, node)) {
      // The name leaves the output and its replacement is scanned in its place, which expands any
      // macros inside it.
      reader->trad_out_cur -= length;
      save_context(s);
      push_replacement(reader, node);
      s.state = ls_none;
      return true;
    }
  } else if (s.definition != nullptr && (node->flags & ident_macro_param) != 0) {
    // The parameter's name is removed first, so the block holds just the text before it and the
    // number stands for the name.
    reader->trad_out_cur -= length;
    trad_save_block(reader, s.definition, node->value.param_index);
  }
  if (s.state == ls_hash) {
    s.state = ls_predicate;
    *keep_state = true;
  } else if (reader->lex.in_condition && node == reader->node_defined) {
    // Being past ls_fun_open, this state keeps the operand of "defined" from being expanded.
    s.state = ls_defined;
    *keep_state = true;
  }
  return false;
}

// True when the invocation was pushed and the scanner must reload.
bool close_invocation(scanner &s) {
  cpp_instance *reader = s.reader;
  cpp_ident *node = s.call.node;
  auto *macro = static_cast<macro_def *>(node->value.macro);
  macro->used = 1;
  s.state = ls_none;
  pending_call &call = s.call;
  // Surplus arguments are counted for the check below but have no slot in ends, which holds
  // param_count + 1 entries.
  if (++call.argc <= macro->param_count) call.ends[call.argc] = out_offset(reader);
  // "f()" on a macro without parameters has no arguments: the output then holds just the ')' after
  // ends[0]. With one parameter it counts as one empty argument.
  if (call.argc == 1 && macro->param_count == 0 && out_offset(reader) == call.ends[0] + 1) call.argc = 0;
  if (!macro_argument_count_ok(reader, node, macro, call.argc)) return false;
  // Cuts the output back to where the name began. The argument bytes stay in the buffer beyond
  // that point for push_with_arguments to read.
  reader->trad_out_cur = reader->trad_out_base + call.offset;
  save_context(s);
  if (macro->param_count > 0)
    push_with_arguments(reader, node, call);
  else
    push_replacement(reader, node);
  call.node = nullptr;
  return true;
}

// '#' at the start of a line outside a directive. False when the line stays text.
bool scan_directive(scanner &s) {
  cpp_instance *reader = s.reader;
  cpp_input *input = reader->top_input;
  const unsigned char *p = s.cur;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (p[0] != '/' || p[1] != '*') break;
    lmap_location began = highest_line(reader);
    input->cur = p + 1;
    if (skip_slash_star(reader)) cpp_report_at(reader, diag_error, began, 0, "unterminated comment");
    p = input->cur;
  }
  // A '#' alone on its line is consumed and has no effect.
  if (*p == '\n') {
    input->cur = p + 1;
    input->need_line = true;
    if (input->cur < input->limit) cpp_next_source_line(reader, 0);
    return true;
  }
  bool asm_input = reader->settings.language == lang_asm;
  bool dispatch = !asm_input;
  // In assembler input '#' may begin ordinary text, so the line is a directive only if a known
  // directive name follows.
  if (asm_input && is_ident_start(reader, *p)) {
    const unsigned char *e = p;
    while (is_ident_char(reader, *e)) ++e;
    cpp_ident *node = cpp_lookup_name(reader, p, static_cast<std::size_t>(e - p));
    dispatch = node->directive_bit;
  }
  if (!dispatch) return false;
  input->cur = p;
  // The '#' is dropped and the output emptied before the directive runs, because directives scan
  // their own line into the same buffer.
  reader->trad_out_cur = reader->trad_out_base;
  cpp_directive_dispatch(reader, 0);
  return true;
}

// Ends a newline in the base context; true when the scan goes on with a fresh line.
bool base_newline(scanner &s) {
  cpp_instance *reader = s.reader;
  cpp_input *input = reader->top_input;
  input->cur = s.cur;
  input->need_line = true;
  // Skipped at the end of the input and for overlay text, whose newline sits at the limit itself;
  // counting that one would add a line that does not exist.
  if (s.cur < input->limit) cpp_next_source_line(reader, 0);
  // A call may continue on later lines, but not within a directive, which ends with its line.
  if ((s.state == ls_fun_open || s.state == ls_fun_close) && !reader->lex.in_directive && next_clean_line(reader)) {
    // A newline inside the arguments becomes a blank. Before the '(' it is kept, since the name
    // may turn out not to be a call; if it is one, the newline is overwritten with the name.
    out_put(reader, s.state == ls_fun_close ? ' ' : '\n');
    load_context(s);
    return true;
  }
  return false;
}

// Runs after a nonblank character that neither switched context nor asked to keep the state.
// Blanks bypass it, so "f (1)" is still a call, while "f+" drops the wait for '('. States that
// wait for a ')' are left alone.
void after_character(scanner &s) {
  s.header_ok = false;
  if (!s.reader->lex.in_directive) s.reader->guard_valid = false;
  if (s.state == ls_fun_open || s.state == ls_defined || s.state == ls_hash || s.state == ls_predicate)
    s.state = ls_none;
}

bool scan(cpp_instance *reader, trad_definition *definition) {
  scanner s;
  s.reader = reader;
  s.definition = definition;
  s.header_ok = reader->lex.header_name_ok;
  // Ensures that the buffer exists before its pointers are used.
  trad_out_reserve(reader, 0);
  reader->trad_out_cur = reader->trad_out_base;
  reader->trad_first_line = highest_line(reader);
  load_context(s);
  s.line_start = s.cur;
  for (;;) {
    bool base = in_base(reader);
    cpp_input *input = reader->top_input;
    // Notes refer to positions in the real line, so they are ignored while macro text or an
    // overlay is being read.
    if (base && reader->overlay_input == nullptr && input->cur_note < input->notes_used &&
        s.cur >= input->notes[input->cur_note].pos) {
      input->cur = s.cur;
      process_fixups(reader, false);
    }
    unsigned char c = *s.cur++;
    if (is_blank(c)) {
      out_put(reader, c);
      continue;
    }
    if (c == '\n') {
      if (!base) {
        // The newline that ends macro text is not output; reading resumes in the context below.
        context_pop(reader);
        load_context(s);
        continue;
      }
      if (base_newline(s)) continue;
      break;
    }
    // The character is output first, and the cases below take it back or overwrite it where
    // needed.
    out_put(reader, c);
    bool keep_state = false;
    switch (c) {
      case '<':
        if (s.header_ok && s.quote == 0) s.quote = '>';
        break;
      case '>':
        if (s.quote == '>') s.quote = 0;
        break;
      case '"':
      case '\'':
        if (s.quote == 0)
          s.quote = c;
        else if (s.quote == c)
          s.quote = 0;
        break;
      case '\\':
        // Copying the pair together keeps an escaped quote from opening or closing a string.
        if (*s.cur == '\\' || *s.cur == '"' || *s.cur == '\'') out_put(reader, *s.cur++);
        break;
      case '/':
        if (*s.cur == '*' && s.quote == 0) copy_comment(s);
        break;
      case '(':
        if (s.quote != 0) break;
        ++s.depth;
        if (s.state == ls_fun_open) {
          // Tested here and not at the name, because a function-like name without '(' is not
          // expanded and so cannot recurse.
          if (recursive_macro(reader, s.call.node)) {
            s.state = ls_none;
          } else {
            s.state = ls_fun_close;
            // Restarting at 1 makes the matching ')' bring the depth to 0, whatever parentheses
            // surround the call. In f((a,b),c) the first comma is at depth 2 and only the second
            // separates arguments.
            s.depth = 1;
            reader->trad_out_cur = reader->trad_out_base + s.call.offset;
            s.call.ends[0] = s.call.offset;
          }
        } else if (s.state == ls_predicate) {
          s.state = ls_answer;
        } else if (s.state == ls_defined) {
          s.state = ls_defined_close;
        }
        break;
      case ',':
        if (s.quote == 0 && s.state == ls_fun_close && s.depth == 1) {
          ++s.call.argc;
          if (s.call.argc < s.call.ends.size()) s.call.ends[s.call.argc] = out_offset(reader);
        }
        break;
      case ')':
        if (s.quote != 0) break;
        if (s.depth > 0) --s.depth;
        if (s.state == ls_fun_close && s.depth == 0) {
          if (close_invocation(s)) {
            load_context(s);
            continue;
          }
        } else if (s.state == ls_defined_close || s.state == ls_answer) {
          s.state = ls_none;
        }
        break;
      case '#':
        // Only a '#' in the very first position of the line starts a directive; after a blank it
        // is text.
        if (base && s.cur - 1 == s.line_start && !reader->lex.in_directive) {
          if (scan_directive(s)) {
            // False tells trad_read_line that the line gave no text and another must be read.
            s.result = false;
            goto done;
          }
        } else if (reader->lex.in_condition) {
          s.state = ls_hash;
          keep_state = true;
        }
        break;
      default:
        // Quoted names are looked at only in a definition, so that parameters inside strings are
        // found; elsewhere strings pass through unchanged.
        if (is_ident_start(reader, c) && !reader->lex.skipping && (s.quote == 0 || definition != nullptr)) {
          if (scan_identifier(s, &keep_state)) {
            load_context(s);
            continue;
          }
        }
        break;
    }
    if (!keep_state) after_character(s);
  }
done:
  // The arguments are still open although the input or directive has ended; the error goes to the
  // line where the macro's name stood.
  if (s.state == ls_fun_close)
    cpp_report_at(reader, diag_error, s.call.line, 0, "unterminated argument list invoking macro \"%s\"",
                  name_of(s.call.node));
  return s.result;
}

}  // namespace

// Leaves at least 3 bytes beyond the n requested, which lets prepare_traditional_directive add a
// newline without reserving again. Growing may move the buffer, so pointers into it do not survive
// a call. With 100 bytes used and n = 10, the new size is 113 * 3 / 2 + 64 = 233.
void trad_out_reserve(cpp_instance *reader, std::size_t n) {
  std::size_t used = static_cast<std::size_t>(reader->trad_out_cur - reader->trad_out_base);
  std::size_t room = static_cast<std::size_t>(reader->trad_out_limit - reader->trad_out_cur);
  if (reader->trad_out_base != nullptr && room >= n + 3) return;
  std::size_t size = (used + n + 3) * 3 / 2 + 64;
  reader->trad_out_base = static_cast<unsigned char *>(realloc_or_exit(reader->trad_out_base, size));
  reader->trad_out_cur = reader->trad_out_base + used;
  reader->trad_out_limit = reader->trad_out_base + size;
}

bool trad_scan_definition(cpp_instance *reader, trad_definition *definition) { return scan(reader, definition); }

bool trad_scan_line(cpp_instance *reader, macro_def *) { return scan(reader, nullptr); }

bool trad_read_line(cpp_instance *reader) {
  for (;;) {
    cpp_input *input = reader->top_input;
    if (input == nullptr) return false;
    if (input->need_line && !next_clean_line(reader)) return false;
    // Skipped lines are scanned too, because the directive that ends the skipping has to be found;
    // their text is then passed over.
    if (trad_scan_line(reader, nullptr) && !reader->lex.skipping) break;
  }
  return reader->top_input != nullptr;
}

// Makes the input read `text` in place of its own line. There is one set of saved fields, so a
// second overlay must not be pushed before the first is removed. The text is not copied and has to
// stay unchanged until then.
void overlay_push(cpp_instance *reader, const unsigned char *text, std::size_t length) {
  cpp_input *input = reader->top_input;
  reader->overlay_input = input;
  reader->trad_saved_cur = input->cur;
  reader->trad_saved_limit = input->limit;
  reader->trad_saved_line_base = input->line_base;
  input->need_line = false;
  input->cur = input->line_base = text;
  input->limit = text + length;
}

// Works on the input that was overlaid, even if another is on top by now, and does nothing without
// an overlay. The original line was consumed when it was scanned, so a new one is needed.
void overlay_remove(cpp_instance *reader) {
  cpp_input *input = reader->overlay_input;
  if (input == nullptr) return;
  input->cur = reader->trad_saved_cur;
  input->limit = reader->trad_saved_limit;
  input->line_base = reader->trad_saved_line_base;
  input->need_line = true;
  reader->overlay_input = nullptr;
}

void prepare_traditional_directive(cpp_instance *reader) {
  const directive_entry *dir = reader->current_directive;
  // A #define is left unscanned here, because trad_create_definition reads its body from the input
  // itself.
  if (dir != &directive_table[dir_define]) {
    bool was_skipping = reader->lex.skipping;
    if (dir == &directive_table[dir_if] || dir == &directive_table[dir_elif]) reader->lex.in_condition = 1;
    // The scan ignores identifiers while skipping, yet the directive's own line, such as an #elif
    // condition, must still be expanded.
    reader->lex.skipping = 0;
    bool no_expansion = dir != nullptr && (dir->flags & dir_expands) == 0;
    if (no_expansion) ++reader->lex.no_expand;
    trad_scan_line(reader, nullptr);
    if (no_expansion) --reader->lex.no_expand;
    reader->lex.skipping = was_skipping;
    std::size_t length = static_cast<std::size_t>(reader->trad_out_cur - reader->trad_out_base);
    *reader->trad_out_cur = '\n';
    // Must follow the scan, which leaves need_line set and the position past the line; the push
    // saves that position and clears need_line.
    overlay_push(reader, reader->trad_out_base, length);
  }
  // The overlay is already expanded, so expansion stays off until finish_traditional_directive
  // undoes this.
  ++reader->lex.no_expand;
}

void finish_traditional_directive(cpp_instance *reader) {
  if (!reader->lex.in_deferred_pragma) --reader->lex.no_expand;
  if (reader->current_directive != &directive_table[dir_define]) {
    overlay_remove(reader);
    return;
  }
  // A #define whose name was refused leaves its line unread.
  cpp_input *input = reader->top_input;
  // need_line still being false shows that no scan reached the end of the line; the remainder is
  // read and discarded without expansion.
  if (input != nullptr && !input->need_line) {
    ++reader->lex.no_expand;
    trad_scan_line(reader, nullptr);
    --reader->lex.no_expand;
  }
}
