// The direct lexer: preprocessing tokens from the clean logical lines of the top input buffer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_literals.h"
#include "utility/char_class.h"
#include "utility/checked_alloc.h"

namespace {

// A NUL byte counts as a blank here, and skip_blanks warns about it. The newline is left out
// because it ends the logical line and needs its own handling.
bool is_hspace(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == 0; }

// Falls back to location 0 when the reader has no line table.
lmap_location highest_line(const cpp_instance *reader) {
  return reader->line_table != nullptr ? reader->line_table->highest_line : 0;
}

// A `$` or a universal character name that continues an identifier or number at p; sets
// *after past it.
bool forms_identifier(cpp_instance *reader, const unsigned char *p, const unsigned char **after, bool first,
                      norm_state *state) {
  if (*p == '$' && reader->settings.dollars_in_idents) {
    if (reader->settings.warn_dollars && !reader->lex.skipping) {
      // The setting itself is cleared, so the diagnostic appears once per reader. Skipped text
      // does not use it up.
      reader->settings.warn_dollars = 0;
      cpp_report_pedantic(reader, reason_none, "'$' in identifier or number");
    }
    // Clears what the normalisation check remembers of preceding characters, while the level
    // reached so far is kept.
    state->previous = state->prev_class = 0;
    *after = p + 1;
    return true;
  }
  return *p == '\\' && forms_identifier_ucn(reader, p, after, first, state);
}

// Whether an identifier starts at p with a `$` or a universal character name of full length;
// its checks come when it is lexed.
bool forms_identifier_start(const cpp_instance *reader, const unsigned char *p) {
  // Reports nothing and changes nothing, so the caller can still decide to lex the character as a
  // stray one.
  if (*p == '$') return reader->settings.dollars_in_idents != 0;
  if (*p != '\\' || !reader->settings.extended_identifiers || (p[1] != 'u' && p[1] != 'U')) return false;
  unsigned digits = p[1] == 'u' ? 4 : 8;
  for (unsigned i = 0; i < digits; ++i)
    if (hex_digit_value(p[2 + i]) >= 16) return false;
  return true;
}

// Tokens get their own terminated copy because the line buffer is reused. The terminator is not
// part of the length stored in the token.
const unsigned char *copy_spelling(cpp_instance *reader, const unsigned char *from, std::size_t length) {
  unsigned char *text = pool_alloc_text(reader, length + 1);
  std::memcpy(text, from, length);
  text[length] = 0;
  return text;
}

void set_literal(cpp_instance *reader, cpp_lexeme *token, unsigned kind, const unsigned char *from,
                 std::size_t length) {
  token->kind = static_cast<uint8_t>(kind);
  token->val.str.length = static_cast<uint32_t>(length);
  token->val.str.text = copy_spelling(reader, from, length);
}

// ident_diagnostic gates everything below: a name that is poisoned, or is __VA_ARGS__, goes
// unreported unless this flag is set on it as well.
void identifier_diagnostics(cpp_instance *reader, cpp_ident *node) {
  if ((node->flags & ident_diagnostic) == 0 || reader->lex.skipping) return;
  if ((node->flags & ident_poisoned) != 0 && !reader->lex.poison_ok)
    cpp_report(reader, diag_error, "attempt to use poisoned \"%s\"", node->text);
  if (node == reader->node_va_args && !reader->lex.variadic_ok)
    cpp_report_pedantic(reader, reason_none, "__VA_ARGS__ can only appear in the expansion of a C99 variadic macro");
  if ((node->flags & ident_warn_cxx_operator) != 0)
    cpp_report_warning(reader, reason_cxx_operator_names, "identifier \"%s\" is a special operator name in C++",
                       node->text);
}

// The identifier at base; its hash is folded into the scan unless a `$` or a universal
// character name sends it the slow way.
cpp_ident *scan_identifier(cpp_instance *reader, const unsigned char *base, const unsigned char **end,
                           norm_state *state) {
  const unsigned char *cur = base;
  // ident_lookup_hashed takes the hash from here, so the formula and the length added at the end
  // must agree with the identifier table's own. The arithmetic wraps in 32 bits: "ab" gives -16,
  // then -16 * 67 - 15 = -1087, and with the length -1085, all modulo 2^32.
  uint32_t hash = 0;
  const unsigned char *after = nullptr;
  *state = norm_state{};
  bool slow = !is_idstart(*cur);
  bool named_by_ucn = false;
  if (!slow) {
    while (is_idchar(*cur)) hash = hash * 67 + (*cur++ - 113u);
    if (forms_identifier(reader, cur, &after, false, state)) {
      slow = true;
      // Names with a backslash must be converted to UTF-8 before lookup, so that a character
      // written as an escape has one identity. A `$` alone needs no conversion.
      named_by_ucn = *cur == '\\';
      cur = after;
    }
  }
  cpp_ident *node;
  if (slow) {
    // Continues from where the fast scan stopped, or from base when the first character is itself
    // a `$` or an escape. In that second case forms_identifier is told it is looking at the first
    // character, since some characters may continue a name but not begin it.
    for (;;) {
      if (is_idchar(*cur)) {
        ++cur;
        state->previous = state->prev_class = 0;
      } else if (forms_identifier(reader, cur, &after, cur == base, state)) {
        named_by_ucn |= *cur == '\\';
        cur = after;
      } else {
        break;
      }
    }
    auto length = static_cast<std::size_t>(cur - base);
    node = named_by_ucn ? identifier_to_utf8(reader, base, length) : ident_lookup(reader->idents, base, length, ident_insert);
  } else {
    auto length = static_cast<uint32_t>(cur - base);
    // The slow path drops the running hash, which covers just the plain characters read before it.
    node = ident_lookup_hashed(reader->idents, base, length, hash + length, ident_insert);
  }
  *end = cur;
  identifier_diagnostics(reader, node);
  return node;
}

// The setting is the highest level accepted without a warning: with 1, level 1 passes and level 2
// is reported. The token's kind and value must be set before the call, because the message spells
// the token.
void normalisation_check(cpp_instance *reader, const cpp_lexeme *token, const norm_state &state) {
  if (state.level <= static_cast<int>(reader->settings.warn_normalize) || reader->lex.skipping) return;
  const auto *text = reinterpret_cast<const char *>(cpp_token_text(reader, token));
  const char *format = state.level == 1 ? "`%.*s' is not in NFKC" : "`%.*s' is not in NFC";
  cpp_report_warning_at(reader, reason_normalize, token->loc, 0, format, static_cast<int>(std::strlen(text)), text);
}

void lex_identifier(cpp_instance *reader, cpp_lexeme *token, const unsigned char *base) {
  const unsigned char *end;
  norm_state state;
  cpp_ident *node = scan_identifier(reader, base, &end, &state);
  reader->top_input->cur = end;
  token->kind = tok_name;
  token->val.ident = node;
  // For a named operator the node's index holds the token kind, so "and" comes out as tok_and_and.
  // The flag and the identifier left in the value record that it was spelled as a word.
  if ((node->flags & ident_named_operator) != 0) {
    token->tflags |= tf_named_op;
    token->kind = node->index;
  }
  normalisation_check(reader, token, state);
}

void lex_number(cpp_instance *reader, cpp_lexeme *token, const unsigned char *base) {
  // The caller has checked the first character, a digit or a '.' before a digit, so scanning
  // starts at the second and cur[-1] is valid from the outset.
  const unsigned char *cur = base + 1;
  bool extended = reader->settings.extended_numbers;
  norm_state state{};
  for (;;) {
    unsigned char c = *cur;
    unsigned char before = cur[-1];
    // A sign belongs to the number just after an exponent letter. "1e+5" is one token and so is
    // "0xe+1", while "1+2" ends at the sign. "0x1p-3" is one token with extended numbers and
    // otherwise three: "0x1p", "-" and "3".
    bool sign = (c == '+' || c == '-') &&
                (before == 'e' || before == 'E' || (extended && (before == 'p' || before == 'P')));
    const unsigned char *after = nullptr;
    if (is_idchar(c) || c == '.' || sign) {
      ++cur;
      state.previous = state.prev_class = 0;
    } else if (forms_identifier(reader, cur, &after, false, &state)) {
      cur = after;
    } else {
      break;
    }
  }
  reader->top_input->cur = cur;
  set_literal(reader, token, tok_number, base, static_cast<std::size_t>(cur - base));
  normalisation_check(reader, token, state);
}

// Maps by offset, so the character kinds from tok_char to tok_char32 and the string kinds must
// stand in the same order as their user-defined counterparts. Any kind outside the character range
// is treated as a string.
unsigned user_defined_kind(unsigned kind) {
  if (kind >= tok_char && kind <= tok_char32) return tok_char_userdef + (kind - tok_char);
  return tok_string_userdef + (kind - tok_string);
}

// A suffix after a literal: with user literals, `_` or `s` makes a user-defined literal.
const unsigned char *literal_suffix(cpp_instance *reader, cpp_lexeme *token, unsigned *kind,
                                    const unsigned char *cur) {
  if (!reader->settings.user_literals) return cur;
  // Other letters stay outside the literal and start the next token, which keeps older code such
  // as "%"PRId64 working when the macro touches the string. By contrast "a"s and "a"_x each become
  // one token.
  if (is_alpha(*cur) && *cur != 's') {
    if (reader->settings.warn_literal_suffix)
      cpp_report_warning_at(reader, reason_literal_suffix, token->loc, 0,
                            "invalid suffix on literal; C++11 requires a space between literal and identifier");
  } else if (is_idstart(*cur)) {
    *kind = user_defined_kind(*kind);
    while (is_idchar(*cur)) ++cur;
  }
  return cur;
}

// The prefix is 0 for none and '8' for u8. A u8 before a single quote does not come here, because
// starts_literal rejects it and u8 is lexed as an identifier.
unsigned literal_kind(int prefix, unsigned char quote) {
  if (quote == '"') {
    switch (prefix) {
      case 'L': return tok_wstring;
      case 'U': return tok_string32;
      case '8': return tok_utf8string;
      case 'u': return tok_string16;
      default: return tok_string;
    }
  }
  switch (prefix) {
    case 'L': return tok_wchar;
    case 'U': return tok_char32;
    case 'u': return tok_char16;
    default: return tok_char;
  }
}

// Blanks, control characters and the newline fall outside the range, so a delimiter lies within
// one line.
bool raw_delimiter_char(unsigned char c) {
  return c >= '!' && c <= '~' && c != '$' && c != '(' && c != ')' && c != '@' && c != '\\' && c != '`' &&
         c != '"';
}

// Adds the text line cleaning took out at the notes up to cur; *original is the written third
// character of a converted trigraph at cur.
void restore_notes(cpp_instance *reader, cpp_input *input, uint32_t *note, const unsigned char *cur,
                   std::string *text, unsigned char *original) {
  // Notes are consumed in order of position. The note of kind '\n' stops the loop and is left for
  // process_fixups.
  while (*note < input->notes_used && input->notes[*note].pos <= cur && input->notes[*note].kind != '\n') {
    line_fixup &fix = input->notes[*note];
    ++*note;
    if (fix.kind == '\\' || fix.kind == ' ') {
      *text += fix.kind == ' ' ? "\\ \n" : "\\\n";
    } else if (fix.kind != 0) {
      uint32_t third = fix.kind;
      // The reader's own note position has not moved, so process_fixups meets this note again
      // later. With the kind cleared it no longer counts as a trigraph.
      fix.kind = 0;
      if (!reader->settings.trigraphs) continue;
      *text += "??";
      if (third == '/' && *note < input->notes_used && input->notes[*note].pos == fix.pos &&
          (input->notes[*note].kind == '\\' || input->notes[*note].kind == ' ')) {
        *text += input->notes[*note].kind == ' ' ? "/ \n" : "/\n";
        ++*note;
      } else {
        *original = static_cast<unsigned char>(third);
      }
    }
  }
}

// p is the character after a ')'. The comparison ends at the first difference, and since a
// delimiter contains no newline it does not run past the line.
bool raw_string_closes(const unsigned char *p, const unsigned char *delimiter, unsigned length) {
  for (unsigned i = 0; i < length; ++i)
    if (p[i] != delimiter[i]) return false;
  return p[length] == '"';
}

// Collects the literal in its own string, undoing line cleaning on the way, because the literal
// may cover several lines while the buffer offers one at a time.
void lex_raw_string(cpp_instance *reader, cpp_lexeme *token, const unsigned char *base, const unsigned char *quote,
                    unsigned kind) {
  cpp_input *input = reader->top_input;
  const unsigned char *delimiter = quote + 1;
  unsigned length = 0;
  while (length < 16 && raw_delimiter_char(delimiter[length])) ++length;
  if (delimiter[length] != '(') {
    auto column = static_cast<unsigned>(delimiter + length - input->line_base + 1);
    if (length == 16)
      cpp_report_at(reader, diag_error, token->loc, column, "raw string delimiter longer than 16 characters");
    else
      cpp_report_at(reader, diag_error, token->loc, column, "invalid character '%c' in raw string delimiter",
                    delimiter[length]);
    // Gives up on the literal: the prefix becomes a stray token, and the next call starts at the
    // quote and reads an ordinary string.
    input->cur = quote;
    set_literal(reader, token, tok_other, base, static_cast<std::size_t>(quote - base));
    return;
  }
  // The delimiter is copied because its place in the buffer may be overwritten when the next line
  // is fetched.
  unsigned char saved_delimiter[16];
  std::memcpy(saved_delimiter, delimiter, length);
  const unsigned char *cur = delimiter + length + 1;
  std::string text(reinterpret_cast<const char *>(base), static_cast<std::size_t>(cur - base));
  // A private position in the notes: restore_notes advances this one, and process_fixups still
  // walks the reader's own at the end of the line.
  uint32_t note = input->cur_note;
  lmap_location where = token->loc;
  for (;;) {
    unsigned char original = 0;
    restore_notes(reader, input, &note, cur, &text, &original);
    unsigned char c = original != 0 ? original : *cur;
    if (c == ')' && raw_string_closes(cur + 1, saved_delimiter, length)) {
      text += ')';
      text.append(reinterpret_cast<const char *>(saved_delimiter), length);
      text += '"';
      cur += length + 2;
      break;
    }
    if (c == '\n' && original == 0) {
      // In these states the literal may not continue on another line. What was collected becomes a
      // stray token, and the position stays on the newline so that the end of the line is still
      // seen.
      if (reader->lex.in_directive || reader->lex.collecting_args || reader->lex.in_deferred_pragma) {
        cpp_report_at(reader, diag_error, where, 0, "unterminated raw string");
        input->cur = cur;
        set_literal(reader, token, tok_other, reinterpret_cast<const unsigned char *>(text.data()), text.size());
        return;
      }
      text += '\n';
      // The order matters: the line number is advanced and the old line's remaining notes are
      // processed before next_clean_line replaces both line and notes.
      if (cur + 1 < input->limit) cpp_next_source_line(reader, 0);
      input->need_line = true;
      input->cur = cur;
      process_fixups(reader, true);
      if (!next_clean_line(reader)) {
        // The input ended inside the literal, so the token turns into an end of file and the
        // collected text is dropped. The error points at where the literal began.
        token->kind = tok_eof;
        token->tflags = tf_bol;
        token->loc = highest_line(reader);
        cpp_report_at(reader, diag_error, where, 0, "unterminated raw string");
        return;
      }
      // Input, position and note index are all read again, since the old values belong to the line
      // just left.
      input = reader->top_input;
      cur = input->cur;
      note = input->cur_note;
      continue;
    }
    text += static_cast<char>(c);
    ++cur;
  }
  const unsigned char *suffix = cur;
  cur = literal_suffix(reader, token, &kind, cur);
  text.append(reinterpret_cast<const char *>(suffix), static_cast<std::size_t>(cur - suffix));
  input->cur = cur;
  set_literal(reader, token, kind, reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// A quoted literal or header name from base (its prefix or quote). False when a header name had
// no closing `>`: the token is then lexed as `<`.
bool lex_string(cpp_instance *reader, cpp_lexeme *token, const unsigned char *base) {
  cpp_input *input = reader->top_input;
  const unsigned char *cur = base;
  int prefix = 0;
  // A letter here has been checked by starts_literal, so the prefix can be consumed without
  // testing that a quote follows.
  if (*cur == 'L' || *cur == 'U') {
    prefix = *cur++;
  } else if (*cur == 'u') {
    ++cur;
    prefix = 'u';
    if (*cur == '8') {
      ++cur;
      prefix = '8';
    }
  }
  if (*cur == 'R') {
    lex_raw_string(reader, token, base, cur + 1, literal_kind(prefix, '"'));
    return true;
  }
  unsigned char quote = *cur++;
  bool header = quote == '<';
  unsigned char terminator = header ? '>' : quote;
  unsigned kind = header ? tok_header_name : literal_kind(prefix, quote);
  bool saw_nul = false;
  for (;;) {
    unsigned char c = *cur++;
    // Skips the escaped character, so \" does not end the string. A backslash before the newline
    // is not allowed to hide it, and in a header name a backslash is an ordinary character, as in
    // <sys\types.h>.
    if (c == '\\' && !header && *cur != '\n') {
      ++cur;
    } else if (c == terminator) {
      break;
    } else if (c == '\n') {
      --cur;
      // Neither the token's value nor the input position has been changed yet, so the caller can
      // start again at the '<'.
      if (header) return false;
      // An unterminated literal takes the rest of the line as one stray token; the newline is left
      // in the input.
      kind = tok_other;
      break;
    } else if (c == 0) {
      saw_nul = true;
    }
  }
  if (saw_nul && !reader->lex.skipping) cpp_report(reader, diag_warning, "null character(s) preserved in literal");
  // Assembly text often contains lone apostrophes, so there the token is passed on without a
  // diagnostic.
  if (kind == tok_other && reader->settings.language != lang_asm)
    cpp_report_pedantic(reader, reason_none, "missing terminating %c character", terminator);
  if (kind != tok_other && !header) cur = literal_suffix(reader, token, &kind, cur);
  input->cur = cur;
  set_literal(reader, token, kind, base, static_cast<std::size_t>(cur - base));
  return true;
}

// Whether the text at p (just after an L, u, U or R at p[-1]) starts a literal.
bool starts_literal(const cpp_settings &s, unsigned char c, const unsigned char *p) {
  bool raw = s.raw_literals;
  // L works in every language. R needs raw literals, while u and U are accepted with either raw or
  // UTF literals. If the test fails, the letter starts an identifier.
  if (!(c == 'L' || raw || (c != 'R' && s.utf_literals))) return false;
  if (*p == '"') return true;
  if (*p == '\'' && c != 'R') return true;
  if (c != 'R' && raw && p[0] == 'R' && p[1] == '"') return true;
  // The prefix u8 is recognised before double quotes, plain or raw, but not before a single quote.
  if (c == 'u' && p[0] == '8' && (p[1] == '"' || (raw && p[1] == 'R' && p[2] == '"'))) return true;
  return false;
}

void record_comment(cpp_instance *reader, const cpp_lexeme *token) {
  if (reader->comments_used == reader->comments_cap) {
    reader->comments_cap = reader->comments_cap == 0 ? 256 : reader->comments_cap * 2;
    reader->comments = static_cast<cpp_comment_entry *>(
        realloc_or_exit(reader->comments, reader->comments_cap * sizeof(cpp_comment_entry)));
  }
  // The entry gets its own heap copy, independent of the token's pool memory, and the reader's
  // comment list holds it from then on.
  auto *copy = static_cast<char *>(malloc_or_exit(token->val.str.length + 1));
  std::memcpy(copy, token->val.str.text, token->val.str.length);
  copy[token->val.str.length] = 0;
  reader->comments[reader->comments_used++] = {copy, token->loc};
}

void make_comment_token(cpp_instance *reader, cpp_lexeme *token, const unsigned char *start) {
  const unsigned char *end = reader->top_input->cur;
  if (end > start && end[-1] == '\n') --end;
  auto length = static_cast<std::size_t>(end - start);
  bool line_comment = start[1] == '/';
  if (line_comment && (reader->lex.in_directive || reader->lex.collecting_args)) {
    // Kept inside a directive a line comment must not swallow the rest of the line.
    unsigned char *text = pool_alloc_text(reader, length + 3);
    std::memcpy(text, start, length);
    text[1] = '*';
    text[length] = '*';
    text[length + 1] = '/';
    text[length + 2] = 0;
    for (std::size_t i = 2; i < length; ++i)
      if (text[i] == '/' && (text[i - 1] == '*' || text[i + 1] == '*')) text[i] = '|';
    token->kind = tok_comment;
    token->val.str = {static_cast<uint32_t>(length + 2), text};
  } else {
    set_literal(reader, token, tok_comment, start, length);
  }
  record_comment(reader, token);
}

// A line comment runs to the line's end; splices inside it were taken out by cleaning.
void skip_line_comment(cpp_instance *reader) {
  cpp_input *input = reader->top_input;
  // The flag lives in the input buffer, so the pair of messages appears once for each.
  if (reader->settings.language == lang_ext_c89 && reader->settings.pedantic && !input->warned_line_comments) {
    cpp_report_pedantic(reader, reason_none, "C++ style comments are not allowed in ISO C90");
    cpp_report_pedantic(reader, reason_none, "(this will be reported only once per input file)");
    input->warned_line_comments = 1;
  }
  // Remembered before the fixups run, as these advance the line for every splice passed. A
  // different value afterwards means that a backslash continued the comment.
  lmap_location line = highest_line(reader);
  // The search includes the byte at limit, so a newline standing exactly there is found. The
  // position stays on the newline for the main loop.
  input->cur = static_cast<const unsigned char *>(std::memchr(input->cur, '\n', input->limit + 1 - input->cur));
  process_fixups(reader, true);
  if (highest_line(reader) != line && reader->settings.warn_comments)
    cpp_report_warning(reader, reason_comments, "multi-line comment");
}

void set_operator(cpp_lexeme *token, unsigned kind, uint16_t extra_flags = 0) {
  token->kind = static_cast<uint8_t>(kind);
  // Flags are added, not assigned, to keep the white space and line start marks already set.
  token->tflags |= extra_flags;
}

void lex_less(cpp_instance *reader, cpp_lexeme *token, const unsigned char *cur) {
  const cpp_settings &s = reader->settings;
  cpp_input *input = reader->top_input;
  if (*cur == '=') {
    set_operator(token, tok_less_eq);
    ++cur;
  } else if (*cur == '<') {
    if (cur[1] == '=') {
      set_operator(token, tok_lshift_eq);
      cur += 2;
    } else {
      set_operator(token, tok_lshift);
      ++cur;
    }
  } else if (s.digraphs && *cur == '%') {
    set_operator(token, tok_open_brace, tf_digraph);
    ++cur;
  } else if (s.digraphs && *cur == ':' &&
             !(s.cplusplus && (s.language == lang_ext_cxx11 || s.language == lang_iso_cxx11) && cur[1] == ':' &&
               cur[2] != ':' && cur[2] != '>')) {
    // C++11 has an exception for "<::", which is '<' followed by "::" so that "vector<::T>" works.
    // It does not apply when the next character is ':' or '>', so "<:::" and "<::>" still begin
    // with the digraph for '['.
    set_operator(token, tok_open_square, tf_digraph);
    ++cur;
  } else {
    set_operator(token, tok_less);
  }
  input->cur = cur;
}

// Operators of one to three characters; false for a byte that starts none.
bool lex_operator(cpp_instance *reader, cpp_lexeme *token, unsigned char c, const unsigned char *cur) {
  const cpp_settings &s = reader->settings;
  // Takes the longer operator if next follows and moves past it; otherwise the position is
  // unchanged.
  auto pick = [&](unsigned char next, unsigned with, unsigned without) {
    if (*cur == next) {
      ++cur;
      return with;
    }
    return without;
  };
  unsigned kind;
  switch (c) {
    case '>':
      if (*cur == '>') {
        ++cur;
        kind = pick('=', tok_rshift_eq, tok_rshift);
      } else {
        kind = pick('=', tok_greater_eq, tok_greater);
      }
      break;
    case '%':
      if (*cur == '=') {
        ++cur;
        kind = tok_mod_eq;
      } else if (s.digraphs && *cur == ':') {
        token->tflags |= tf_digraph;
        // Both characters are tested before any is consumed: "%:%:" is the paste operator, while
        // "%:%" followed by something else gives '#' and leaves the second '%' for the next token.
        if (cur[1] == '%' && cur[2] == ':') {
          cur += 3;
          kind = tok_paste;
          token->val.paste_index = 0;
        } else {
          ++cur;
          kind = tok_hash;
        }
      } else if (s.digraphs && *cur == '>') {
        ++cur;
        token->tflags |= tf_digraph;
        kind = tok_close_brace;
      } else {
        kind = tok_mod;
      }
      break;
    case '.':
      // Two dots without a third are not combined, so ".." yields two separate tok_dot tokens.
      if (*cur == '.' && cur[1] == '.') {
        cur += 2;
        kind = tok_ellipsis;
      } else if (*cur == '*' && s.cplusplus) {
        ++cur;
        kind = tok_dot_star;
      } else {
        kind = tok_dot;
      }
      break;
    case '+':
      kind = *cur == '+' ? (++cur, tok_plus_plus) : pick('=', tok_plus_eq, tok_plus);
      break;
    case '-':
      if (*cur == '>') {
        ++cur;
        // In C "->*" is "->" followed by '*', so the star is examined for C++ alone.
        kind = s.cplusplus ? pick('*', tok_deref_star, tok_deref) : tok_deref;
      } else {
        kind = *cur == '-' ? (++cur, tok_minus_minus) : pick('=', tok_minus_eq, tok_minus);
      }
      break;
    case '&': kind = *cur == '&' ? (++cur, tok_and_and) : pick('=', tok_and_eq, tok_and); break;
    case '|': kind = *cur == '|' ? (++cur, tok_or_or) : pick('=', tok_or_eq, tok_or); break;
    case ':':
      // In C the two colons of "::" become separate tokens, and the digraph ":>" is tried after
      // this test.
      if (*cur == ':' && s.cplusplus) {
        ++cur;
        kind = tok_scope;
      } else if (*cur == '>' && s.digraphs) {
        ++cur;
        token->tflags |= tf_digraph;
        kind = tok_close_square;
      } else {
        kind = tok_colon;
      }
      break;
    case '*': kind = pick('=', tok_mult_eq, tok_mult); break;
    case '=': kind = pick('=', tok_eq_eq, tok_eq); break;
    case '!': kind = pick('=', tok_not_eq, tok_not); break;
    case '^': kind = pick('=', tok_xor_eq, tok_xor); break;
    case '#':
      kind = pick('#', tok_paste, tok_hash);
      if (kind == tok_paste) token->val.paste_index = 0;
      break;
    case '?': kind = tok_query; break;
    case '~': kind = tok_compl; break;
    case ',': kind = tok_comma; break;
    case '(': kind = tok_open_paren; break;
    case ')': kind = tok_close_paren; break;
    case '[': kind = tok_open_square; break;
    case ']': kind = tok_close_square; break;
    case '{': kind = tok_open_brace; break;
    case '}': kind = tok_close_brace; break;
    case ';': kind = tok_semicolon; break;
    case '@': kind = tok_atsign; break;
    // Returns before the input position is stored, leaving the caller to make a stray token of the
    // byte.
    default: return false;
  }
  token->kind = static_cast<uint8_t>(kind);
  reader->top_input->cur = cur;
  return true;
}

void skip_blanks(cpp_instance *reader, const unsigned char *p) {
  cpp_input *input = reader->top_input;
  bool nul = false;
  bool directive_pedantic = reader->lex.in_directive && reader->settings.pedantic;
  for (; is_hspace(*p); ++p) {
    if (*p == 0) nul = true;
    if (directive_pedantic && (*p == '\f' || *p == '\v')) {
      // Moves past the character first, so that the input position matches the column being
      // reported. Columns count from 1, hence the p + 1.
      input->cur = p + 1;
      cpp_report_pedantic_at(reader, reason_none, highest_line(reader), static_cast<unsigned>(p + 1 - input->line_base),
                             "%s in preprocessing directive", *p == '\f' ? "form feed" : "vertical tab");
    }
  }
  input->cur = p;
  // One warning covers the whole run of blanks, however many NUL bytes it holds.
  if (nul) cpp_report(reader, diag_warning, "null character(s) ignored");
}

// A fresh line for the token being lexed: false and an EOF token when there is none.
bool start_fresh_line(cpp_instance *reader, cpp_lexeme **result) {
  cpp_lexeme *token = *result;
  if (!next_clean_line(reader)) {
    token->kind = tok_eof;
    // Directive errors are reported at the token lexed last, often this one.
    token->loc = highest_line(reader);
    // Inside a directive the end of file merely closes the directive's line, so it is not marked
    // as the beginning of a line.
    if (!reader->lex.in_directive) token->tflags = tf_bol;
    return false;
  }
  // With no one keeping tokens, the token storage is reused from its first slot on each new line.
  // Code that holds token pointers across lines must therefore raise keep_tokens first. The slot
  // taken by lex_one_token is given up, which is why the result is passed by address.
  if (reader->keep_tokens == 0) {
    reader->current_block = &reader->first_block;
    token = reader->first_block.first;
    reader->next_token = token + 1;
    *result = token;
  }
  token->tflags = tf_bol;
  // A line break between macro arguments counts as white space before the next token.
  if (reader->lex.collecting_args == 2) token->tflags |= tf_prev_white;
  return true;
}

}  // namespace

cpp_lexeme *lex_one_token(cpp_instance *reader) {
  // Takes the slot without testing for the end of the block, so room at next_token has to be
  // provided before the call.
  cpp_lexeme *result = reader->next_token++;
  result->tflags = 0;
  cpp_input *input = reader->top_input;
  bool need_line = input == nullptr || input->need_line;
  // A directive's EOF lies at the end of its own line, not on the line after it.
  lmap_location newline_loc = 0;
  bool after_newline = false;
  for (;;) {
    if (need_line) {
      need_line = false;
      if (reader->lex.in_deferred_pragma) {
        result->kind = tok_pragma_eol;
        reader->lex.in_deferred_pragma = 0;
        if (!reader->lex.pragma_expands) --reader->lex.no_expand;
        return result;
      }
      if (!start_fresh_line(reader, &result)) {
        if (after_newline && reader->lex.in_directive) result->loc = newline_loc;
        return result;
      }
      // Fetching a line can change the buffer on top, so the local pointer is renewed.
      input = reader->top_input;
    }
    // Notes due at this position are handled before the character is read, so that line numbers
    // and therefore the token's location take earlier splices into account. Overlay input bypasses
    // them.
    if (reader->overlay_input == nullptr && input->cur_note < input->notes_used &&
        input->cur >= input->notes[input->cur_note].pos)
      process_fixups(reader, false);
    const unsigned char *cur = input->cur;
    const unsigned char *start = cur;
    unsigned char c = *cur++;
    // Set again on every pass, so after blanks and dropped comments the location is that of the
    // token itself.
    if (reader->forced_location != nullptr)
      result->loc = *reader->forced_location;
    else if (reader->line_table != nullptr)
      result->loc = lmap_column_position(reader->line_table, static_cast<uint32_t>(start - input->line_base) + 1);
    else
      result->loc = 0;
    const cpp_settings &s = reader->settings;
    if (is_hspace(c)) {
      result->tflags |= tf_prev_white;
      skip_blanks(reader, start);
      continue;
    }
    if (c == '\n') {
      // Saved before cpp_next_source_line moves on, so a directive's end of file can be placed on
      // the line that ended.
      newline_loc = reader->line_table != nullptr ? reader->line_table->highest_line : 0;
      after_newline = true;
      input->cur = cur;
      if (cur < input->limit) cpp_next_source_line(reader, 0);
      // Set in the input as well as locally, because the request must survive if this call returns
      // before a line is fetched.
      input->need_line = true;
      need_line = true;
      continue;
    }
    if (is_digit(c)) {
      lex_number(reader, result, start);
      return result;
    }
    // Has to come before the identifier test, since L, u, U and R are also ordinary first letters
    // of names.
    if ((c == 'L' || c == 'u' || c == 'U' || c == 'R') && starts_literal(s, c, cur)) {
      lex_string(reader, result, start);
      return result;
    }
    if (is_idstart(c)) {
      lex_identifier(reader, result, start);
      return result;
    }
    if (c == '\'' || c == '"') {
      lex_string(reader, result, start);
      return result;
    }
    if (c == '$' || c == '\\') {
      if (forms_identifier_start(reader, start)) {
        lex_identifier(reader, result, start);
      } else {
        input->cur = cur;
        set_literal(reader, result, tok_other, start, 1);
      }
      return result;
    }
    if (c == '/') {
      bool comment = false;
      if (*cur == '*') {
        input->cur = cur;
        if (skip_slash_star(reader)) cpp_report(reader, diag_error, "unterminated comment");
        comment = true;
      } else if (*cur == '/' && (s.line_comments || input->sysp != 0)) {
        input->cur = cur;
        skip_line_comment(reader);
        comment = true;
      }
      if (comment) {
        // A dropped comment acts as a blank: the loop goes on and the next token is marked as
        // preceded by white space.
        if (!reader->lex.keep_comments) {
          result->tflags |= tf_prev_white;
          continue;
        }
        make_comment_token(reader, result, start);
        return result;
      }
      input->cur = cur;
      result->kind = *cur == '=' ? (++input->cur, tok_div_eq) : tok_div;
      return result;
    }
    if (c == '<') {
      // Where a header name is allowed it is tried first. Without a closing '>' on the line
      // lex_string returns false, and the same '<' is then read as an operator.
      if (reader->lex.header_name_ok && lex_string(reader, result, start)) return result;
      lex_less(reader, result, cur);
      return result;
    }
    // Must precede lex_operator, which would split ".5" into a dot and a number.
    if (c == '.' && is_digit(*cur)) {
      lex_number(reader, result, start);
      return result;
    }
    if (lex_operator(reader, result, c, cur)) return result;
    // Bytes that fit no rule become stray tokens one at a time, so lexing moves on after any
    // input.
    input->cur = cur;
    set_literal(reader, result, tok_other, start, 1);
    return result;
  }
}

// Looks up a name outside the input buffer without moving the reader's position, though identifier
// diagnostics can still be issued. The text must be followed by a character that cannot continue a
// name, such as a terminator, because no length is passed.
cpp_ident *lex_identifier_text(cpp_instance *reader, const unsigned char *text) {
  const unsigned char *end;
  norm_state state;
  return scan_identifier(reader, text, &end, &state);
}
