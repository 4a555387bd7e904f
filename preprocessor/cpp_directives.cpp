// Recognising a directive line, running its handler and restoring the reader at the end of the line.
#include "preprocessor/cpp_directives.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_literals.h"
#include "preprocessor/obstack_setup.h"
#include "preprocessor/trad_mode.h"
#include "utility/checked_alloc.h"

namespace {

// Declared ahead because directive_table takes their addresses before their definitions appear.
void handle_define(cpp_instance *reader);
void handle_include(cpp_instance *reader);
void handle_undef(cpp_instance *reader);
void handle_line(cpp_instance *reader);
void handle_error(cpp_instance *reader);
void handle_warning(cpp_instance *reader);
void handle_include_next(cpp_instance *reader);
void handle_ident(cpp_instance *reader);
void handle_import(cpp_instance *reader);
void handle_line_marker(cpp_instance *reader);

}  // namespace

// The order is fixed: the dispatcher indexes this table with the number stored in an identifier,
// and the dir_ constants index it too. Moving a row without changing both would run the wrong
// handler. The third column is the length of the name; the fourth, origin, drives the extension
// and traditional C warnings.
const directive_entry directive_table[19] = {
    {handle_define, "define", 6, 0, 0x08},
    {handle_include, "include", 7, 0, 0x14},
    {handle_endif, "endif", 5, 0, 0x01},
    {handle_ifdef, "ifdef", 5, 0, 0x03},
    {handle_if, "if", 2, 0, 0x13},
    {handle_else, "else", 4, 0, 0x01},
    {handle_ifndef, "ifndef", 6, 0, 0x03},
    {handle_undef, "undef", 5, 0, 0x08},
    {handle_line, "line", 4, 0, 0x10},
    {handle_elif, "elif", 4, 1, 0x11},
    {handle_error, "error", 5, 1, 0x00},
    {handle_pragma, "pragma", 6, 1, 0x08},
    {handle_warning, "warning", 7, 2, 0x00},
    {handle_include_next, "include_next", 12, 2, 0x14},
    {handle_ident, "ident", 5, 2, 0x08},
    {handle_import, "import", 6, 2, 0x14},
    {handle_assert, "assert", 6, 2, 0x20},
    {handle_unassert, "unassert", 8, 2, 0x20},
    {handle_ident, "sccs", 4, 2, 0x08},
};

// Kept out of the table because a line marker has no name to look up: the dispatcher picks this
// entry when a number follows the #. With origin 0 it gets no extension message from
// directive_diagnostics; the dispatcher reports that itself.
const directive_entry line_marker_entry = {handle_line_marker, "#", 1, 0, 0x08};

namespace {

// next_token points one past the last token delivered, so the answer is the slot before it, or the
// last slot of the previous block. Null means that no token came before.
const cpp_lexeme *last_lexed(const cpp_instance *reader) {
  const cpp_lexeme *current = reader->next_token;
  const token_block *block = reader->current_block;
  if (current == block->first) return block->prev != nullptr ? block->prev->end - 1 : nullptr;
  return current - 1;
}

// Tells whether the end of the directive line has already been taken. Helpers ask this first,
// because reading again after the end would go beyond the directive.
bool last_was_eof(const cpp_instance *reader) {
  const cpp_lexeme *last = last_lexed(reader);
  return last != nullptr && last->kind == tok_eof;
}

const cpp_lexeme *raw_token(cpp_instance *reader) { return deliver_token(reader); }

// Macro expansion enters here once it exists; padding is skipped by the callers that care.
const cpp_lexeme *expanded_token(cpp_instance *reader) {
  const cpp_lexeme *token;
  // Padding is dropped here, so handlers that read through this function can compare kinds without
  // a case for it.
  do token = cpp_next_token(reader);
  while (token->kind == tok_padding);
  return token;
}

const char *spelling_of(cpp_instance *reader, const cpp_lexeme *token) {
  return reinterpret_cast<const char *>(cpp_token_text(reader, token));
}

// Gives an empty string rather than null when no directive is current, so the result can go
// straight to a %s.
const char *current_name(const cpp_instance *reader) {
  return reader->current_directive != nullptr ? reader->current_directive->name : "";
}

void skip_rest_of_line(cpp_instance *reader) {
  // Without this test, a handler that had already read the end token would cause a further read
  // past its own line.
  if (last_was_eof(reader)) return;
  while (raw_token(reader)->kind != tok_eof) {
  }
}

// Must run before the first token of the directive is lexed. Comments are turned off here;
// handlers that want them, such as those for #define and the include family, turn them on again
// themselves.
void start_directive(cpp_instance *reader) {
  reader->lex.in_directive = 1;
  reader->lex.keep_comments = 0;
  reader->directive_token.kind = tok_padding;
  reader->directive_token.tflags = 0;
  reader->directive_token.val.source = nullptr;
  reader->directive_loc = reader->line_table->highest_line;
}

void finish_directive(cpp_instance *reader, bool skip_line) {
  if (reader->settings.traditional) {
    finish_traditional_directive(reader);
  } else if (!reader->lex.in_deferred_pragma && skip_line) {
    skip_rest_of_line(reader);
    // Token storage is rewound to the first block for reuse, unless keep_tokens says that earlier
    // tokens are still needed. Pointers to tokens of this line must not be used after the rewind.
    if (reader->keep_tokens == 0) {
      reader->current_block = &reader->first_block;
      reader->next_token = reader->first_block.first;
      reader->lookaheads = 0;
    }
  }
  reader->lex.keep_comments = !reader->settings.drop_comments;
  reader->lex.in_directive = 0;
  reader->lex.in_condition = 0;
  reader->lex.header_name_ok = 0;
  reader->current_directive = nullptr;
}

// Extension and deprecation messages are held back in skipped blocks, while the traditional C
// warnings are given there too.
void directive_diagnostics(cpp_instance *reader, const directive_entry *dir, bool indented) {
  const cpp_settings &s = reader->settings;
  bool is_import = dir == &directive_table[dir_import];
  if (!reader->lex.skipping) {
    bool pedantic_given = false;
    // One message at most comes from this pair: #import in plain C with both settings on gets the
    // pedantic report, and pedantic_given then suppresses the deprecation. Objective-C, where
    // #import is native, gets neither.
    if (dir->origin == 2 && !(is_import && s.objc) && s.pedantic) {
      cpp_report_pedantic(reader, reason_none, "#%s is a VORC extension", dir->name);
      pedantic_given = true;
    }
    if (!pedantic_given && ((dir->flags & dir_deprecated) != 0 || (is_import && !s.objc)) && s.warn_deprecated)
      cpp_report_warning(reader, reason_deprecated, "#%s is a deprecated VORC extension", dir->name);
  }
  if (s.warn_traditional) {
    if (dir == &directive_table[dir_elif])
      cpp_report_warning(reader, reason_traditional, "suggest not using #elif in traditional C");
    else if (indented && dir->origin == 0)
      cpp_report_warning(reader, reason_traditional, "traditional C ignores #%s with the # indented", dir->name);
    else if (!indented && dir->origin != 0)
      cpp_report_warning(reader, reason_traditional, "suggest hiding #%s from traditional C with an indented #",
                         dir->name);
  }
}

// Returns the identifier to be defined, undefined or tested, or null if the name cannot be used.
// Callers must stop using the name on null but need not report it again.
cpp_ident *lex_macro_name(cpp_instance *reader, bool define_or_undefine) {
  const cpp_lexeme *token = raw_token(reader);
  if (token->kind == tok_name) {
    cpp_ident *node = token->val.ident;
    // The name "defined" is refused just for #define and #undef; callers passing false get its
    // node back.
    if (define_or_undefine && node == reader->node_defined) {
      cpp_report(reader, diag_error, "\"defined\" cannot be used as a macro name");
      return nullptr;
    }
    // A poisoned name yields null with no message from this function.
    if ((node->flags & ident_poisoned) != 0) return nullptr;
    return node;
  }
  // Operators spelled as words in C++, such as "and", do not arrive as tok_name. The flag lets
  // them have a clearer message than the general one below.
  if ((token->tflags & tf_named_op) != 0) {
    cpp_report(reader, diag_error, "\"%s\" cannot be used as a macro name as it is an operator in C++",
               spelling_of(reader, token));
  } else if (token->kind == tok_eof) {
    cpp_report(reader, diag_error, "no macro name given in #%s directive", current_name(reader));
  } else {
    cpp_report(reader, diag_error, "macro names must be identifiers");
  }
  return nullptr;
}

// Reads one token at most beyond padding, so a line with several stray tokens gives a single
// message. The remainder is left for finish_directive to skip.
void check_directive_end(cpp_instance *reader, bool expand) {
  if (last_was_eof(reader)) return;
  const cpp_lexeme *token = expand ? expanded_token(reader) : raw_token(reader);
  if (token->kind != tok_eof)
    cpp_report_pedantic(reader, reason_none, "extra tokens at end of #%s directive", current_name(reader));
}

void handle_define(cpp_instance *reader) {
  cpp_ident *node = lex_macro_name(reader, true);
  if (node == nullptr) return;
  // Set after the name is read and before create_definition reads the body, so that the setting
  // for comments in macros governs the replacement text.
  reader->lex.keep_comments = !reader->settings.drop_comments_in_macros;
  if (reader->hooks.before_define != nullptr) reader->hooks.before_define(reader);
  if (create_definition(reader, node) && reader->hooks.on_define != nullptr)
    reader->hooks.on_define(reader, reader->directive_loc, node);
  // Clears the mark left by uses of the name before this point, so that it reflects uses after the
  // new definition.
  node->flags &= ~ident_used;
}

void handle_undef(cpp_instance *reader) {
  cpp_ident *node = lex_macro_name(reader, true);
  if (node != nullptr) {
    // Both hooks run even if the name is not a macro at this point. They come before
    // free_definition, so a client can still look at the old definition, as can the unused-macro
    // check below.
    if (reader->hooks.before_define != nullptr) reader->hooks.before_define(reader);
    if (reader->hooks.on_undef != nullptr) reader->hooks.on_undef(reader, reader->directive_loc, node);
    if (node->kind == ident_macro) {
      if ((node->flags & ident_warn) != 0)
        cpp_report(reader, diag_warning, "undefining \"%s\"", reinterpret_cast<const char *>(node->text));
      if (reader->settings.warn_unused_macros) check_unused_macro(reader, node);
      free_definition(reader, node);
    }
  }
  check_directive_end(reader, false);
}

// The name between the quotes or brackets; angle-bracket names may be glued from tokens.
char *glue_header_name(cpp_instance *reader) {
  std::size_t size = 1024, length = 0;
  auto *buffer = static_cast<unsigned char *>(malloc_or_exit(size));
  for (;;) {
    const cpp_lexeme *token = expanded_token(reader);
    if (token->kind == tok_greater) break;
    if (token->kind == tok_eof) {
      cpp_report(reader, diag_error, "missing terminating > character");
      break;
    }
    std::size_t spelled = cpp_spelled_length(token);
    // The 2 covers a possible space and the final zero. With size 1024, length 1000 and a
    // 30-character token, 1032 exceeds 1024 and the buffer grows to (1024 + 30 + 2) * 2 = 2112.
    if (length + spelled + 2 > size) {
      size = (size + spelled + 2) * 2;
      buffer = static_cast<unsigned char *>(realloc_or_exit(buffer, size));
    }
    // White space before a token becomes one space, so "<a  b.h>" gives "a b.h". Space before the
    // closing > is dropped, because the loop ends first.
    if ((token->tflags & tf_prev_white) != 0) buffer[length++] = ' ';
    length = static_cast<std::size_t>(cpp_spell(reader, token, buffer + length, true) - buffer);
  }
  buffer[length] = 0;
  return reinterpret_cast<char *>(buffer);
}

// Reads to the end of the line and returns a null-terminated list of its comments. The caller
// frees the list but not the tokens, which belong to the reader's token storage.
const cpp_lexeme **collect_comments(cpp_instance *reader) {
  std::size_t cap = 8, used = 0;
  auto **list = static_cast<const cpp_lexeme **>(malloc_or_exit(cap * sizeof(cpp_lexeme *)));
  bool warned = false;
  for (const cpp_lexeme *token = raw_token(reader); token->kind != tok_eof; token = raw_token(reader)) {
    if (token->kind == tok_comment) {
      // Growing one entry early keeps a slot for the terminator: with used 7 and cap 8 the list
      // grows to 16 before the eighth comment is stored.
      if (used + 1 >= cap) list = static_cast<const cpp_lexeme **>(realloc_or_exit(list, (cap *= 2) * sizeof *list));
      list[used++] = token;
    } else if (token->kind != tok_padding && !warned) {
      cpp_report_pedantic(reader, reason_none, "extra tokens at end of #%s directive", current_name(reader));
      warned = true;
    }
  }
  list[used] = nullptr;
  return list;
}

// Returns an allocated name that the caller frees, or null after an error. *comments is written
// just when the list is collected, so the caller must set it to null beforehand.
char *parse_header_name(cpp_instance *reader, int *angle, const cpp_lexeme ***comments, lmap_location *location) {
  const cpp_lexeme *token = expanded_token(reader);
  *location = token->loc;
  char *name = nullptr;
  // A raw string is refused, because dropping its first and last characters would not give the
  // name. For "a.h", of length 5 with its quotes, 3 characters are copied from the second one on.
  if ((token->kind == tok_string && token->val.str.text[0] != 'R') || token->kind == tok_header_name) {
    std::size_t length = token->val.str.length >= 2 ? token->val.str.length - 2 : 0;
    name = static_cast<char *>(malloc_or_exit(length + 1));
    std::memcpy(name, token->val.str.text + 1, length);
    name[length] = 0;
    *angle = token->kind == tok_header_name;
  } else if (token->kind == tok_less) {
    name = glue_header_name(reader);
    *angle = 1;
  } else {
    bool pragma = reader->current_directive == &directive_table[dir_pragma];
    cpp_report(reader, diag_error, "#%s expects \"FILENAME\" or <FILENAME>",
               pragma ? "pragma dependency" : current_name(reader));
    return nullptr;
  }
  if (reader->current_directive == &directive_table[dir_pragma]) return name;
  if (comments == nullptr || reader->settings.drop_comments)
    check_directive_end(reader, true);
  else
    *comments = collect_comments(reader);
  return name;
}

// Shared by the three include forms, which differ in the kind passed on to push_include. The name
// and the comment list are freed here on the way out, so a hook that wants them longer must copy
// them.
void include_common(cpp_instance *reader, int kind) {
  // Comments must be on before the name is lexed, or collect_comments would find none after it.
  reader->lex.keep_comments = !reader->settings.drop_comments;
  int angle = 0;
  const cpp_lexeme **comments = nullptr;
  lmap_location location = 0;
  char *name = parse_header_name(reader, &angle, &comments, &location);
  if (name == nullptr) return;
  if (name[0] == 0) {
    cpp_report_at(reader, diag_error, location, 0, "empty filename in #%s", current_name(reader));
  } else if (reader->line_table->depth >= 200) {
    // The limit stops a file that includes itself from recursing without end: at depth 200 a
    // further include is refused and reading goes on.
    cpp_report(reader, diag_error, "#include nested too deeply");
  } else {
    // The line is used up before the new file is pushed; otherwise its leftover tokens would still
    // be waiting when the included text begins.
    skip_rest_of_line(reader);
    if (reader->hooks.on_include != nullptr)
      reader->hooks.on_include(reader, reader->directive_loc,
                               reinterpret_cast<const unsigned char *>(current_name(reader)), name, angle, comments);
    push_include(reader, name, angle, kind);
  }
  std::free(name);
  std::free(comments);
}

void handle_include(cpp_instance *reader) { include_common(reader, include_plain); }
void handle_import(cpp_instance *reader) { include_common(reader, include_import); }

// In the primary file there is no earlier search position to continue from, so after a warning the
// directive acts as a plain #include.
void handle_include_next(cpp_instance *reader) {
  int kind = include_next;
  if (reader->line_table->depth == 1) {
    cpp_report(reader, diag_warning, "#include_next in primary source file");
    kind = include_plain;
  }
  include_common(reader, kind);
}

// Decimal digits into 32 bits; false when a character is no digit. Wrapping is noted, not refused.
bool read_line_number(const cpp_lexeme *token, uint32_t *value, bool *wrapped) {
  uint32_t number = 0;
  *wrapped = false;
  for (uint32_t i = 0; i < token->val.str.length; ++i) {
    unsigned char c = token->val.str.text[i];
    // On failure *value is left unwritten, so callers must not rely on it. This also rejects
    // suffixes and hexadecimal: "12L" fails at the L and "0x1" at the x.
    if (c < '0' || c > '9') return false;
    uint32_t next = number * 10 + (c - '0');
    if (next < number) *wrapped = true;
    number = next;
  }
  *value = number;
  return true;
}

// A file name from a STRING token, kept as long as the reader (the line maps point at it).
const char *file_name_of(cpp_instance *reader, const cpp_lexeme *token) {
  byte_string decoded{};
  if (!cpp_decode_string_untranslated(reader, &token->val.str, 1, &decoded, tok_string)) return nullptr;
  std::size_t length = decoded.length;
  // A decoded string may count its terminating zero. It is taken off here, and one is added again
  // after the copy.
  if (length != 0 && decoded.text[length - 1] == 0) --length;
  auto *copy = static_cast<char *>(cpp_obstack_alloc(&reader->file_pool, length + 1));
  std::memcpy(copy, decoded.text, length);
  copy[length] = 0;
  std::free(decoded.text);
  return copy;
}

void handle_line(cpp_instance *reader) {
  // The current file name and system-header state are the defaults, so a #line with just a number,
  // or with a name that cannot be decoded, keeps them.
  const lmap_map *map = cpp_last_ordinary_map(reader);
  const char *name = map != nullptr ? map->ordinary.file : "";
  uint8_t sysp = map != nullptr ? map->ordinary.system_header : 0;
  const cpp_settings &s = reader->settings;
  const cpp_lexeme *token = expanded_token(reader);
  uint32_t number = 0;
  bool wrapped = false;
  if (token->kind == tok_eof) {
    cpp_report(reader, diag_error, "unexpected end of file after #line");
    return;
  }
  if (token->kind != tok_number || !read_line_number(token, &number, &wrapped)) {
    cpp_report(reader, diag_error, "\"%s\" after #line is not a positive integer", spelling_of(reader, token));
    return;
  }
  uint32_t cap = s.c99 ? 2147483647u : 32767u;
  if (s.pedantic && (number == 0 || number > cap || wrapped))
    cpp_report_pedantic(reader, reason_none, "line number out of range");
  else if (wrapped)
    cpp_report_warning(reader, reason_none, "line number out of range");
  token = expanded_token(reader);
  if (token->kind == tok_string) {
    if (const char *new_name = file_name_of(reader, token)) name = new_name;
    check_directive_end(reader, true);
  } else if (token->kind != tok_eof) {
    cpp_report(reader, diag_error, "\"%s\" is not a valid filename", spelling_of(reader, token));
    return;
  }
  skip_rest_of_line(reader);
  cpp_switch_file(reader, LMAP_RENAME_VERBATIM, name, number, sysp);
}

// Returns the next flag of a line marker, or 0 at the end of the line or after an invalid one.
// Flags must rise: 2 is accepted just as the first flag and 4 just after 3, so "1 3 4" is valid
// while "1 2" and "1 4" are not.
unsigned read_marker_flag(cpp_instance *reader, unsigned last) {
  const cpp_lexeme *token = expanded_token(reader);
  if (token->kind == tok_eof) return 0;
  if (token->kind == tok_number && token->val.str.length == 1) {
    unsigned flag = token->val.str.text[0] - '0';
    if (flag > last && flag <= 4 && (flag != 4 || last == 3) && (flag != 2 || last == 0)) return flag;
  }
  cpp_report(reader, diag_error, "invalid flag \"%s\" in line directive", spelling_of(reader, token));
  return 0;
}

void handle_line_marker(cpp_instance *reader) {
  const lmap_map *map = cpp_last_ordinary_map(reader);
  const char *name = map != nullptr ? map->ordinary.file : "";
  uint8_t sysp = map != nullptr ? map->ordinary.system_header : 0;
  int reason = LMAP_RENAME_VERBATIM;
  // The dispatcher has already taken the number in order to recognise the marker. It is put back
  // so that it can be read here like any other operand.
  tokens_back_up(reader, 1);
  const cpp_lexeme *token = expanded_token(reader);
  uint32_t number = 0;
  bool wrapped = false;
  if (token->kind != tok_number || !read_line_number(token, &number, &wrapped)) {
    cpp_report(reader, diag_error, "\"%s\" after # is not a positive integer", spelling_of(reader, token));
    return;
  }
  token = expanded_token(reader);
  if (token->kind == tok_string) {
    if (const char *new_name = file_name_of(reader, token)) name = new_name;
    // A marker with a file name states the system-header level afresh, so a missing flag means 0.
    // Without a name the current level stays. For '# 5 "a.h" 1 3 4' the reason becomes LMAP_ENTER,
    // and sysp goes to 1 and then 2.
    sysp = 0;
    unsigned flag = read_marker_flag(reader, 0);
    if (flag == 1) {
      reason = LMAP_ENTER;
      record_fake_include(reader, name);
      flag = read_marker_flag(reader, flag);
    } else if (flag == 2) {
      reason = LMAP_LEAVE;
      flag = read_marker_flag(reader, flag);
    }
    if (flag == 3) {
      sysp = 1;
      flag = read_marker_flag(reader, flag);
      if (flag == 4) sysp = 2;
    }
    if (reader->top_input != nullptr) reader->top_input->sysp = sysp;
    check_directive_end(reader, false);
  } else if (token->kind != tok_eof) {
    cpp_report(reader, diag_error, "\"%s\" is not a valid filename", spelling_of(reader, token));
    return;
  }
  skip_rest_of_line(reader);
  // The test keeps the location from stepping below 0.
  if (reader->line_table->highest_location > 0) --reader->line_table->highest_location;
  reader->ran_line_marker = true;
  cpp_switch_file(reader, reason, name, number, sysp);
}

// Serves both #ident and #sccs; current_name puts the spelling actually used into the messages.
void handle_ident(cpp_instance *reader) {
  const cpp_lexeme *token = expanded_token(reader);
  if (token->kind == tok_string) {
    if (reader->hooks.on_ident != nullptr) reader->hooks.on_ident(reader, reader->directive_loc, &token->val.str);
  } else {
    cpp_report(reader, diag_error, "invalid #%s directive", current_name(reader));
  }
  check_directive_end(reader, false);
}

void report_directive_text(cpp_instance *reader, int level, int reason) {
  // The location is taken before cpp_line_to_text reads on; afterwards the last token would be the
  // end of the line rather than the directive's name.
  const cpp_lexeme *last = last_lexed(reader);
  lmap_location location = last != nullptr ? last->loc : reader->directive_loc;
  // A counter, not a switch: raising and lowering it keeps macros in the message unexpanded and
  // leaves an outer suppression in force.
  ++reader->lex.no_expand;
  char *text = cpp_line_to_text(reader, current_name(reader));
  --reader->lex.no_expand;
  // The text is passed as an argument to "%s", since a % written by the user would otherwise be
  // taken as a format.
  if (level == diag_system_warning)
    cpp_report_system_warning_at(reader, reason, location, 0, "%s", text);
  else if (level == diag_warning && reason != 0)
    cpp_report_warning_at(reader, reason, location, 0, "%s", text);
  else
    cpp_report_at(reader, level, location, 0, "%s", text);
  std::free(text);
}

void handle_error(cpp_instance *reader) { report_directive_text(reader, diag_error, reason_none); }
void handle_warning(cpp_instance *reader) {
  report_directive_text(reader, diag_system_warning, reason_warning_directive);
}

}  // namespace

// Called after a # that starts a line. Returns 1 if the line was consumed as a directive and 0 if
// the caller should treat it as ordinary text, in which case the token after the # has been put
// back.
int cpp_directive_dispatch(cpp_instance *reader, int indented) {
  bool was_collecting = reader->lex.collecting_args != 0;
  bool was_discarding = reader->lex.output_discarded != 0;
  const cpp_settings &s = reader->settings;
  // no_expand is lifted for the length of the directive, so that operands such as those of #if or
  // #include can be expanded, and is set again at the end.
  if (was_discarding) reader->lex.no_expand = 0;
  if (was_collecting) {
    if (s.pedantic) cpp_report_pedantic(reader, reason_none, "embedding a directive within macro arguments is not portable");
    reader->lex.collecting_args = 0;
    reader->lex.no_expand = 0;
  }
  start_directive(reader);
  const cpp_lexeme *token = raw_token(reader);
  const directive_entry *dir = nullptr;
  int consumed = 1;
  // The lookup needs no string comparison: the identifier itself carries the directive bit and its
  // table index.
  if (token->kind == tok_name && token->val.ident->directive_bit) {
    dir = &directive_table[token->val.ident->index];
  } else if (token->kind == tok_number && s.language != lang_asm) {
    dir = &line_marker_entry;
    if (s.pedantic && !s.preprocessed && !reader->lex.skipping)
      cpp_report_pedantic(reader, reason_none, "style of line directive is a VORC extension");
  } else if (token->kind == tok_eof) {
  } else if (s.language == lang_asm) {
    // In assembler a # may start a comment, so an unknown word or a number after it is no error
    // and the line goes back as text. A # alone on its line is consumed silently in all languages.
    consumed = 0;
  } else if (!reader->lex.skipping) {
    // Unknown directives inside a skipped block pass without a message, since that text may be
    // meant for another compiler.
    cpp_report(reader, diag_error, "invalid preprocessing directive #%s", spelling_of(reader, token));
  }
  if (dir != nullptr) {
    if ((dir->flags & dir_opens_conditional) == 0) reader->guard_valid = false;
    // In text that is already preprocessed, a # line counts as a directive just when it is
    // unindented and its entry has dir_in_preprocessed. Other lines are returned as text.
    // directives_only lifts this restriction.
    if (s.preprocessed && !s.directives_only && (indented || (dir->flags & dir_in_preprocessed) == 0)) {
      dir = nullptr;
      consumed = 0;
    } else {
      // Set before the handler lexes its operand, because the lexer must know beforehand whether
      // <stdio.h> is one header name or a series of tokens.
      reader->lex.header_name_ok = (dir->flags & dir_include_like) != 0;
      reader->lex.wants_padding = (dir->flags & dir_include_like) != 0;
      if (!s.preprocessed) directive_diagnostics(reader, dir, indented != 0);
      // Conditionals still run inside a skipped block, since their nesting must be tracked to find
      // the matching #endif. Others are dropped, but consumed stays 1, so their line is skipped.
      if (reader->lex.skipping && (dir->flags & dir_conditional) == 0) dir = nullptr;
    }
  }
  reader->current_directive = dir;
  if (s.traditional) prepare_traditional_directive(reader);
  if (dir != nullptr && dir->handler != nullptr)
    dir->handler(reader);
  else if (consumed == 0)
    tokens_back_up(reader, 1);
  finish_directive(reader, consumed != 0);
  if (was_collecting && !reader->lex.in_deferred_pragma) {
    reader->lex.no_expand = 1;
    reader->lex.collecting_args = 2;
  }
  if (was_discarding) reader->lex.no_expand = 1;
  return consumed;
}

// Runs one directive on text supplied by the program, which holds the operands without the # or
// the name. finish_directive must come before cpp_pop_input, so that skipping the rest of the line
// reads from this text and not from the input below it.
void run_directive_text(cpp_instance *reader, unsigned index, const char *text, std::size_t length) {
  cpp_push_text_copy(reader, reinterpret_cast<const unsigned char *>(text), length);
  start_directive(reader);
  splice_line(reader);
  reader->current_directive = &directive_table[index];
  if (reader->settings.traditional) prepare_traditional_directive(reader);
  if (directive_table[index].handler != nullptr) directive_table[index].handler(reader);
  finish_directive(reader, true);
  cpp_pop_input(reader);
}

static void run_on_copy(cpp_instance *reader, unsigned index, const char *text) {
  run_directive_text(reader, index, text, std::strlen(text));
}

// Takes the command-line form of a definition. "A=1" becomes "A 1", and a bare "DEBUG" becomes
// "DEBUG 1", which is why the buffer has 3 extra bytes. Just the first = is replaced, so "F=a=b"
// defines F as a=b.
void cpp_define_text(cpp_instance *reader, const char *text) {
  std::size_t length = std::strlen(text);
  auto *line = static_cast<char *>(malloc_or_exit(length + 3));
  std::memcpy(line, text, length + 1);
  if (char *equals = std::strchr(line, '=')) {
    *equals = ' ';
  } else {
    std::memcpy(line + length, " 1", 3);
  }
  run_on_copy(reader, dir_define, line);
  std::free(line);
}

void cpp_define_printf(cpp_instance *reader, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char *text = nullptr;
  if (vasprintf(&text, format, arguments) < 0) {
    va_end(arguments);
    std::fputs("preprocessor: out of memory\n", stderr);
    std::exit(1);
  }
  va_end(arguments);
  // The formatted text follows the rules of cpp_define_text, so a result without = is defined as
  // 1.
  cpp_define_text(reader, text);
  std::free(text);
}

// Expects the text as it would follow #define, with a space before the value. No = is converted
// and no 1 is added, so a bare name gets an empty definition.
void cpp_define_builtin_text(cpp_instance *reader, const char *text) { run_on_copy(reader, dir_define, text); }
void cpp_undefine_text(cpp_instance *reader, const char *name) { run_on_copy(reader, dir_undef, name); }

// Turns "machine=x86" into "machine(x86)": the bracket overwrites the old terminator at index 11
// and a new zero goes to index 12, hence the 2 extra bytes. Text without = is passed on unchanged.
static void run_assertion(cpp_instance *reader, unsigned index, const char *text) {
  std::size_t length = std::strlen(text);
  auto *line = static_cast<char *>(malloc_or_exit(length + 2));
  std::memcpy(line, text, length + 1);
  if (char *equals = std::strchr(line, '=')) {
    *equals = '(';
    line[length] = ')';
    line[length + 1] = 0;
  }
  run_on_copy(reader, index, line);
  std::free(line);
}

// These wrappers give handlers defined elsewhere access to the helpers above. This one passes
// false, so the name "defined" is not refused.
cpp_ident *directive_macro_name(cpp_instance *reader) { return lex_macro_name(reader, false); }
void directive_check_end(cpp_instance *reader) { check_directive_end(reader, false); }
bool directive_last_was_eof(const cpp_instance *reader) { return last_was_eof(reader); }

void cpp_assert_text(cpp_instance *reader, const char *text) { run_assertion(reader, dir_assert, text); }
void cpp_unassert_text(cpp_instance *reader, const char *text) { run_assertion(reader, dir_unassert, text); }

void directive_skip_line(cpp_instance *reader) { skip_rest_of_line(reader); }
void directive_start(cpp_instance *reader) { start_directive(reader); }
void directive_finish(cpp_instance *reader) { finish_directive(reader, true); }
char *directive_header_name(cpp_instance *reader, int *angle, lmap_location *location) {
  return parse_header_name(reader, angle, nullptr, location);
}
