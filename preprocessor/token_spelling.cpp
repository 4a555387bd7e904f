// Tokens back to text: spellings, the kind table, output, and when a blank must keep two
// tokens apart.
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_lexer.h"
#include "utility/checked_alloc.h"

// Turns tokens back into text, for a caller's buffer, pool memory, a stream or a whole line, and
// decides where two neighbours need a blank between them. The category of a token's kind picks the
// source of its spelling: the kind table for operators, the identifier node for names, and the
// stored bytes for literals. Length estimates and spelling are a pair: cpp_spell does no bounds
// check, so a buffer must first be sized by the bounds that cpp_spelled_length gives. The line
// functions consume tokens from the reader up to end of file.
#define OP(text) {category_operator, text}
#define NAMED(category, text) {category, text}
// The rows are indexed by token kind, so their order must match the enumeration. The order carries
// meaning too: the digraph lookup needs the kinds from tok_hash to tok_close_brace in a row, and
// cpp_must_separate compares against tok_lshift. For kinds that are not operators the text is a
// name for messages, not a spelling.
const cpp_kind_row cpp_kind_table[tok_kind_count] = {
    OP("="),   OP("!"),   OP(">"),   OP("<"),   OP("+"),   OP("-"),   OP("*"),   OP("/"),   OP("%"),
    OP("&"),   OP("|"),   OP("^"),   OP(">>"),  OP("<<"),  OP("~"),   OP("&&"),  OP("||"),  OP("?"),
    OP(":"),   OP(","),   OP("("),   OP(")"),   NAMED(category_none, "EOF"),      OP("=="),  OP("!="),
    OP(">="),  OP("<="),  OP("+="),  OP("-="),  OP("*="),  OP("/="),  OP("%="),  OP("&="),  OP("|="),
    OP("^="),  OP(">>="), OP("<<="), OP("#"),   OP("##"),  OP("["),   OP("]"),   OP("{"),   OP("}"),
    OP(";"),   OP("..."), OP("++"),  OP("--"),  OP("->"),  OP("."),   OP("::"),  OP("->*"), OP(".*"),
    OP("@"),
    NAMED(category_identifier, "NAME"), NAMED(category_identifier, "AT_NAME"),
    NAMED(category_literal, "NUMBER"), NAMED(category_literal, "CHAR"), NAMED(category_literal, "WCHAR"),
    NAMED(category_literal, "CHAR16"), NAMED(category_literal, "CHAR32"), NAMED(category_literal, "OTHER"),
    NAMED(category_literal, "STRING"), NAMED(category_literal, "WSTRING"), NAMED(category_literal, "STRING16"),
    NAMED(category_literal, "STRING32"), NAMED(category_literal, "UTF8STRING"),
    NAMED(category_literal, "OBJC_STRING"), NAMED(category_literal, "HEADER_NAME"),
    NAMED(category_literal, "CHAR_USERDEF"), NAMED(category_literal, "WCHAR_USERDEF"),
    NAMED(category_literal, "CHAR16_USERDEF"), NAMED(category_literal, "CHAR32_USERDEF"),
    NAMED(category_literal, "STRING_USERDEF"), NAMED(category_literal, "WSTRING_USERDEF"),
    NAMED(category_literal, "STRING16_USERDEF"), NAMED(category_literal, "STRING32_USERDEF"),
    NAMED(category_literal, "UTF8STRING_USERDEF"), NAMED(category_literal, "COMMENT"),
    NAMED(category_none, "MACRO_ARG"), NAMED(category_none, "PRAGMA"), NAMED(category_none, "PRAGMA_EOL"),
    NAMED(category_none, "PADDING"),
};
#undef OP
#undef NAMED

// Runs parallel to the six kinds from tok_hash to tok_close_brace: the open bracket is two after
// the hash, so index 2 gives "<:".
static const char *const digraph_spellings[] = {"%:", "%:%:", "<:", ":>", "<%", "%>"};

static const char *operator_spelling(const cpp_lexeme *token) {
  if ((token->tflags & tf_digraph) != 0 && token->kind >= tok_hash && token->kind <= tok_close_brace)
    return digraph_spellings[token->kind - tok_hash];
  return cpp_kind_table[token->kind].text;
}

const char *cpp_kind_name(unsigned kind, unsigned flags) {
  if ((flags & tf_digraph) != 0 && kind >= tok_hash && kind <= tok_close_brace)
    return digraph_spellings[kind - tok_hash];
  if ((flags & tf_named_op) != 0) {
    const char *name = cpp_operator_name(static_cast<int>(kind));
    // A kind without a named form falls through to the table, and a kind beyond the table gives an
    // empty string.
    if (name != nullptr) return name;
  }
  return kind < tok_kind_count ? cpp_kind_table[kind].text : "";
}

// A token with the named-operator flag spells its identifier.
static cpp_tok_category spelling_category(const cpp_lexeme *token) {
  if ((token->tflags & tf_named_op) != 0) return category_identifier;
  return cpp_kind_category(token->kind);
}

// Gives an upper bound, not the exact length. An identifier byte counts as 10 because a character
// outside ASCII becomes a ten-byte escape: a two-byte character is counted as 20 and uses 10. The
// 6 covers the longest operator spelling, the four characters of "%:%:". The final zero is not
// included.
unsigned cpp_spelled_length(const cpp_lexeme *token) {
  switch (spelling_category(token)) {
    case category_identifier: return token->val.ident->length * 10;
    case category_literal: return token->val.str.length;
    default: return 6;
  }
}

// Writes exactly ten bytes, without a final zero, and returns how many input bytes were used. For
// C3 A9 the lead has one continuation bit, so the value starts as C3 & 1F = 3, becomes (3 << 6) |
// 29 hex = E9, and is written as \U000000e9 with a return of 2. The input must be well formed: a
// stray continuation byte or a broken sequence aborts the process.
unsigned utf8_to_ucn(unsigned char *destination, const unsigned char *from) {
  unsigned char lead = from[0];
  uint32_t value = lead;
  unsigned length = 1;
  if (lead >= 0x80) {
    unsigned continuation = 0;
    for (unsigned char bit = 0x40; (lead & bit) != 0 && bit != 0; bit >>= 1) ++continuation;
    if (continuation == 0 || continuation > 5) std::abort();
    value = lead & ((1u << (6 - continuation)) - 1);
    for (unsigned i = 1; i <= continuation; ++i) {
      if ((from[i] & 0xC0) != 0x80) std::abort();
      value = (value << 6) | (from[i] & 0x3F);
    }
    length = continuation + 1;
  }
  static const char hex[] = "0123456789abcdef";
  destination[0] = '\\';
  destination[1] = 'U';
  for (int i = 0; i < 8; ++i) destination[2 + i] = hex[(value >> (28 - 4 * i)) & 0xF];
  return length;
}

// For strings the stored UTF-8 goes out unchanged; otherwise characters outside ASCII become
// escapes, and the result may be up to ten times as long as the bytes it came from when counted by
// the bound.
static unsigned char *spell_identifier(const cpp_ident *node, unsigned char *to, bool for_string) {
  if (for_string) {
    std::memcpy(to, node->text, node->length);
    return to + node->length;
  }
  for (uint32_t i = 0; i < node->length;) {
    if (node->text[i] < 0x80) {
      *to++ = node->text[i++];
    } else {
      i += utf8_to_ucn(to, node->text + i);
      to += 10;
    }
  }
  return to;
}

// Returns the position after the last byte written and adds no final zero, so calls can be
// chained. A kind without a spelling is reported and leaves the destination untouched.
unsigned char *cpp_spell(cpp_instance *reader, const cpp_lexeme *token, unsigned char *destination,
                         bool for_string) {
  switch (spelling_category(token)) {
    case category_operator: {
      const char *text = operator_spelling(token);
      std::size_t length = std::strlen(text);
      std::memcpy(destination, text, length);
      return destination + length;
    }
    case category_identifier: return spell_identifier(token->val.ident, destination, for_string);
    case category_literal:
      std::memcpy(destination, token->val.str.text, token->val.str.length);
      return destination + token->val.str.length;
    default:
      cpp_report(reader, diag_internal, "unspellable token %s", cpp_kind_table[token->kind].text);
      return destination;
  }
}

// The text lives in the reader's text pool, so the caller must not free it, and it ends with the
// pool. The sizes are those of cpp_spelled_length plus one for the final zero, worked out in
// size_t.
unsigned char *cpp_token_text(cpp_instance *reader, const cpp_lexeme *token) {
  std::size_t size;
  switch (spelling_category(token)) {
    case category_identifier: size = std::size_t{token->val.ident->length} * 10 + 1; break;
    case category_literal: size = std::size_t{token->val.str.length} + 1; break;
    default: size = 7; break;
  }
  unsigned char *text = pool_alloc_text(reader, size);
  unsigned char *end = cpp_spell(reader, token, text, false);
  *end = 0;
  return text;
}

// Output is one thread's: the unlocked stream calls save a lock per token.
void cpp_write_token(const cpp_lexeme *token, std::FILE *stream) {
  switch (spelling_category(token)) {
    case category_operator: {
      const char *text = operator_spelling(token);
      fwrite_unlocked(text, 1, std::strlen(text), stream);
      break;
    }
    case category_identifier: {
      const cpp_ident *node = token->val.ident;
      uint32_t i = 0;
      while (i < node->length) {
        // A stretch of ASCII goes out in one call; the character that ends it, if there is one, is
        // written as an escape.
        uint32_t run = i;
        while (run < node->length && node->text[run] < 0x80) ++run;
        fwrite_unlocked(node->text + i, 1, run - i, stream);
        i = run;
        if (i < node->length) {
          unsigned char ucn[10];
          i += utf8_to_ucn(ucn, node->text + i);
          fwrite_unlocked(ucn, 1, sizeof ucn, stream);
        }
      }
      break;
    }
    case category_literal: fwrite_unlocked(token->val.str.text, 1, token->val.str.length, stream); break;
    default: break;
  }
}

void cpp_write_line(cpp_instance *reader, std::FILE *stream) {
  bool first = true;
  for (const cpp_lexeme *token = cpp_next_token(reader); token->kind != tok_eof; token = cpp_next_token(reader)) {
    if (token->kind == tok_padding) continue;
    // Whitespace before a token comes out as a single blank, and none is written at the start of
    // the line.
    if (!first && (token->tflags & tf_prev_white) != 0) std::fputc(' ', stream);
    cpp_write_token(token, stream);
    first = false;
  }
  std::fputc('\n', stream);
}

// Returns a heap string that the caller frees. With a directive name the text starts with '#', the
// name and a blank, for which the initial capacity has room whatever the name's length.
char *cpp_line_to_text(cpp_instance *reader, const char *directive_name) {
  std::size_t name_length = directive_name != nullptr ? std::strlen(directive_name) : 0;
  std::size_t capacity = 120 + name_length;
  auto *text = static_cast<unsigned char *>(malloc_or_exit(capacity));
  std::size_t length = 0;
  if (directive_name != nullptr) {
    text[0] = '#';
    std::memcpy(text + 1, directive_name, name_length);
    text[name_length + 1] = ' ';
    length = name_length + 2;
  }
  bool first = true;
  for (const cpp_lexeme *token = cpp_next_token(reader); token->kind != tok_eof; token = cpp_next_token(reader)) {
    if (token->kind == tok_padding) continue;
    // The 2 stands for a possible blank before the token and the final zero, so both later writes
    // fit without another check. With length 100 and a bound of 30, need is 132.
    std::size_t need = length + cpp_spelled_length(token) + 2;
    if (need > capacity) {
      // Doubling keeps reallocations rare; a token too long even for that gets exactly what it
      // needs.
      capacity = capacity * 2 >= need ? capacity * 2 : need;
      text = static_cast<unsigned char *>(realloc_or_exit(text, capacity));
    }
    if (!first && (token->tflags & tf_prev_white) != 0) text[length++] = ' ';
    length = static_cast<std::size_t>(cpp_spell(reader, token, text + length, false) - text);
    first = false;
  }
  text[length] = 0;
  return reinterpret_cast<char *>(text);
}

// Flags count as well, so the same token with and without whitespace before it is unequal. The
// value is compared by the kind number from cpp_token_value_kind; where that has no comparable
// value, equal kind and flags suffice.
bool cpp_tokens_equal(const cpp_lexeme *a, const cpp_lexeme *b) {
  if (a->kind != b->kind || a->tflags != b->tflags) return false;
  switch (cpp_token_value_kind(a)) {
    case 2:
      return a->val.str.length == b->val.str.length &&
             std::memcmp(a->val.str.text, b->val.str.text, a->val.str.length) == 0;
    // Names are compared by node address, which relies on equal names sharing one node.
    case 0: return a->val.ident == b->val.ident;
    case 4: return a->val.paste_index == b->val.paste_index;
    case 3: return a->val.arg_index == b->val.arg_index;
    default: return true;
  }
}

bool cpp_is_name(const cpp_lexeme *token, const char *text) {
  return token->kind == tok_name && std::strcmp(reinterpret_cast<const char *>(token->val.ident->text), text) == 0;
}

// Accepts a number made up of characters an identifier may hold: "12ab" passes, while "1.5" fails
// at the dot. An empty one passes.
static bool identifier_like_number(const cpp_instance *reader, const cpp_lexeme *b) {
  for (uint32_t i = 0; i < b->val.str.length; ++i) {
    unsigned char c = b->val.str.text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              (c == '$' && reader->settings.dollars_in_idents);
    if (!ok) return false;
  }
  return true;
}

// Tells whether the two tokens, printed side by side, could be read back as something else. A
// named operator is treated as a name because it is spelled as a word. For an operator b, its
// first character decides, so the answer can be true where a blank is not strictly needed; other
// kinds leave c at 0 and are tested by kind.
bool cpp_must_separate(cpp_instance *reader, const cpp_lexeme *a, const cpp_lexeme *b) {
  unsigned a_kind = (a->tflags & tf_named_op) != 0 ? tok_name : a->kind;
  unsigned b_kind = (b->tflags & tf_named_op) != 0 ? tok_name : b->kind;
  char c = 0;
  if (b_kind != tok_name && cpp_kind_category(b_kind) == category_operator) c = operator_spelling(b)[0];
  // Covers the assignment and comparison forms at once: '+' before "==" would be read as "+=" and
  // '='.
  if (a_kind <= tok_lshift && c == '=') return true;
  switch (a_kind) {
    case tok_greater: return c == '>';
    // Besides "<<", this keeps '<' from forming the digraphs "<%" and "<:" with what follows.
    case tok_less: return c == '%' || c == '<' || c == ':';
    case tok_plus: return c == '+';
    case tok_minus: return c == '>' || c == '-';
    case tok_div: return c == '*' || c == '/';
    case tok_mod: return c == '>' || c == ':';
    case tok_colon: return c == '>' || c == ':';
    case tok_and: return c == '&';
    case tok_or: return c == '|';
    case tok_hash: return c == '%' || c == '#';
    case tok_deref: return c == '*';
    case tok_dot: return c == '%' || c == '.' || b_kind == tok_number;
    case tok_name:
      // A name directly before a quote could be read as a prefix, as L is in L'a'.
      if (b_kind == tok_name || b_kind == tok_char || b_kind == tok_string) return true;
      // A number after a name joins it unless it starts with '.', which no identifier takes.
      if (b_kind == tok_number) return b->val.str.length == 0 || b->val.str.text[0] != '.' ||
                                       identifier_like_number(reader, b);
      return false;
    // A preprocessing number swallows letters, digits and dots, and a sign after an exponent
    // letter: "1e" and '+' would join into "1e+".
    case tok_number: return b_kind == tok_number || b_kind == tok_name || c == '+' || c == '-' || c == '.';
    case tok_other:
      // A lone backslash before a name such as u00e9 would turn into a universal character name.
      if (a->val.str.length > 0 && a->val.str.text[0] == '\\' && b_kind == tok_name) return true;
      return reader->settings.objc && a->val.str.length > 0 && a->val.str.text[0] == '@' &&
             (b_kind == tok_name || b_kind == tok_string);
    default: return false;
  }
}
