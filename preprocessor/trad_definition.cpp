// Traditional macro definitions: the parameter list, the replacement text in blocks, the
// comparison for redefinition and the spelling.
#include <cstring>
#include <vector>

#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_reader.h"
#include "preprocessor/trad_internal.h"
#include "preprocessor/trad_mode.h"

namespace {

// A parameter's identifier together with the value it had before read_params overwrote it with a
// parameter number. Putting the value back lets a macro that shares its name with a parameter keep
// its definition.
struct saved_param {
  cpp_ident *node;
  decltype(cpp_ident::value) value;
};

// NUL counts as a blank but newline does not, so loops over blanks stop at the end of the line.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == 0; }

bool ident_start(const cpp_instance *reader, unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c == '$' && reader->settings.dollars_in_idents);
}

bool ident_char(const cpp_instance *reader, unsigned char c) { return ident_start(reader, c) || (c >= '0' && c <= '9'); }

// Blanks and, when asked, comments; the input's position ends on the first other character.
void skip_whitespace(cpp_instance *reader, bool skip_comments) {
  cpp_input *input = reader->top_input;
  for (;;) {
    while (is_blank(*input->cur)) ++input->cur;
    if (!skip_comments || input->cur[0] != '/' || input->cur[1] != '*') return;
    // Noted before the comment is skipped, because the comment may run over several lines and the
    // error belongs where it opened.
    lmap_location began = reader->line_table != nullptr ? reader->line_table->highest_line : 0;
    ++input->cur;
    if (skip_slash_star(reader)) cpp_report_at(reader, diag_error, began, 0, "unterminated comment");
  }
}

// Starts just after the '(' and, on success, ends past the ')'. On failure params still holds the
// identifiers marked so far, so the caller has to run restore_params either way. "()" gives an
// empty list, while "(a,)" fails because a ')' with no name before it is accepted only for an
// empty list.
bool read_params(cpp_instance *reader, std::vector<saved_param> &params) {
  cpp_input *input = reader->top_input;
  for (;;) {
    skip_whitespace(reader, true);
    unsigned char c = *input->cur;
    if (ident_start(reader, c)) {
      const unsigned char *start = input->cur;
      while (ident_char(reader, *input->cur)) ++input->cur;
      cpp_ident *node = cpp_lookup_name(reader, start, static_cast<std::size_t>(input->cur - start));
      if ((node->flags & ident_macro_param) != 0) {
        cpp_report(reader, diag_error, "duplicate macro parameter \"%s\"", reinterpret_cast<const char *>(node->text));
        return false;
      }
      // Parameter numbers are 16-bit in the blocks.
      if (params.size() == UINT16_MAX) {
        cpp_report(reader, diag_error, "syntax error in macro parameter list");
        return false;
      }
      params.push_back({node, node->value});
      node->flags |= ident_macro_param;
      // Taken after the push, so numbers start at 1; 0 is reserved for the block that ends the
      // list.
      node->value.param_index = static_cast<uint32_t>(params.size());
      skip_whitespace(reader, true);
      c = *input->cur;
      if (c == ',') {
        ++input->cur;
        continue;
      }
      if (c == ')') {
        ++input->cur;
        return true;
      }
    } else if (c == ')' && params.empty()) {
      ++input->cur;
      return true;
    }
    cpp_report(reader, diag_error, "syntax error in macro parameter list");
    return false;
  }
}

// Must wait until the body has been scanned, since the scan recognises parameters by this flag and
// number.
void restore_params(std::vector<saved_param> &params) {
  for (std::size_t i = params.size(); i-- > 0;) {
    params[i].node->flags &= ~ident_macro_param;
    params[i].node->value = params[i].value;
  }
}

// Whitespace runs outside quotes become one blank; the quote state carries across calls.
std::size_t canonicalise(const unsigned char *text, std::size_t length, unsigned char *out, unsigned char *quote) {
  unsigned char *start = out;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = text[i];
    if (*quote == 0 && (is_blank(c) || c == '\n')) {
      while (i + 1 < length && (is_blank(text[i + 1]) || text[i + 1] == '\n')) ++i;
      *out++ = ' ';
      continue;
    }
    // The character after a backslash is copied with it, so the quote in \" does not change the
    // quote state.
    if (c == '\\' && i + 1 < length) {
      *out++ = c;
      *out++ = text[++i];
      continue;
    }
    // A quote of the other kind inside a string is plain text: the apostrophe in "it's" leaves the
    // state alone.
    if (c == '"' || c == '\'') {
      if (*quote == 0)
        *quote = c;
      else if (*quote == c)
        *quote = 0;
    }
    *out++ = c;
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace

// Appends the pending output as the text that precedes parameter `param`, then empties the output
// for what follows. Blocks are padded to multiples of 8, header included: 2 bytes of text take 8,
// 3 bytes take 16.
void trad_save_block(cpp_instance *reader, trad_definition *definition, uint32_t param) {
  uint32_t length = static_cast<uint32_t>(reader->trad_out_cur - reader->trad_out_base);
  std::size_t at = definition->blocks.size();
  definition->blocks.resize(at + trad_block_size(length), 0);
  // Computed after the resize, which may have moved the storage.
  unsigned char *p = definition->blocks.data() + at;
  uint16_t number = static_cast<uint16_t>(param);
  std::memcpy(p, &length, sizeof length);
  std::memcpy(p + 4, &number, sizeof number);
  std::memcpy(p + trad_block_header, reader->trad_out_base, length);
  reader->trad_out_cur = reader->trad_out_base;
}

// A macro is function-like only if '(' is the very next character. The scan writes a block at each
// parameter it meets and leaves the text after the last one in the output; that tail becomes the
// final block.
bool trad_create_definition(cpp_instance *reader, macro_def *macro) {
  cpp_input *input = reader->top_input;
  reader->trad_out_cur = reader->trad_out_base;
  std::vector<saved_param> params;
  trad_definition definition;
  bool ok = true;
  if (*input->cur == '(') {
    ++input->cur;
    ok = read_params(reader, params);
    if (!ok) {
      restore_params(params);
      // The rest of the bad line is still read, without expansion, so that it is not taken for a
      // new line of text.
      ++reader->lex.no_expand;
      trad_scan_line(reader, nullptr);
      --reader->lex.no_expand;
      return false;
    }
    macro->fun_like = 1;
  }
  skip_whitespace(reader, reader->settings.drop_comments_in_macros != 0);
  definition.has_params = !params.empty();
  ++reader->lex.no_expand;
  trad_scan_definition(reader, &definition);
  --reader->lex.no_expand;
  restore_params(params);
  while (reader->trad_out_cur > reader->trad_out_base && is_blank(reader->trad_out_cur[-1])) --reader->trad_out_cur;
  macro->param_count = static_cast<uint16_t>(params.size());
  if (!params.empty()) {
    macro->params = static_cast<cpp_ident **>(pool_alloc_aligned(reader, params.size() * sizeof(cpp_ident *)));
    for (std::size_t i = 0; i < params.size(); ++i) macro->params[i] = params[i].node;
    // Parameter 0 marks the end of the list, even when no text follows the last parameter.
    trad_save_block(reader, &definition, 0);
    auto *blocks = static_cast<unsigned char *>(pool_alloc_aligned(reader, definition.blocks.size()));
    std::memcpy(blocks, definition.blocks.data(), definition.blocks.size());
    macro->text = blocks;
    // With parameters the count covers headers and padding as well as text; in the other branch it
    // is the plain text length.
    macro->count = static_cast<uint32_t>(definition.blocks.size());
  } else {
    std::size_t length = static_cast<std::size_t>(reader->trad_out_cur - reader->trad_out_base);
    unsigned char *text = pool_alloc_text(reader, length + 1);
    std::memcpy(text, reader->trad_out_base, length);
    // The newline lies just past the count. push_replacement hands it to the scanner, which leaves
    // the macro's text when it reads it.
    text[length] = '\n';
    macro->text = text;
    macro->count = static_cast<uint32_t>(length);
  }
  macro->traditional = 1;
  return true;
}

bool trad_expansions_differ(const macro_def *a, const macro_def *b) {
  // Canonical text is no longer than its source, so these sizes are enough for the whole text or
  // any one block.
  std::vector<unsigned char> left(std::size_t{a->count} + 1), right(std::size_t{b->count} + 1);
  unsigned char quote_a = 0, quote_b = 0;
  // Text without parameters is stored plain, not in blocks, so the two layouts must not be
  // compared with each other.
  if (a->param_count == 0 || b->param_count == 0) {
    if (a->param_count != b->param_count) return true;
    std::size_t la = canonicalise(a->text, a->count, left.data(), &quote_a);
    std::size_t lb = canonicalise(b->text, b->count, right.data(), &quote_b);
    return la != lb || std::memcmp(left.data(), right.data(), la) != 0;
  }
  const unsigned char *p = a->text, *q = b->text;
  const unsigned char *p_end = a->text + a->count, *q_end = b->text + b->count;
  while (p + trad_block_header <= p_end && q + trad_block_header <= q_end) {
    trad_block x = trad_read_block(p), y = trad_read_block(q);
    if (x.param != y.param) return true;
    // The quote states live outside the loop because a string may open in one block and close
    // after a parameter.
    std::size_t lx = canonicalise(x.text, x.length, left.data(), &quote_a);
    std::size_t ly = canonicalise(y.text, y.length, right.data(), &quote_b);
    if (lx != ly || std::memcmp(left.data(), right.data(), lx) != 0) return true;
    // Both numbers are equal here, so both lists end together and no difference was found.
    if (x.param == 0) return false;
    p += trad_block_size(x.length);
    q += trad_block_size(y.length);
  }
  return true;
}

// Counts parameter names in place of their numbers. For "x+1" with parameter x, the blocks are an
// empty text before parameter 1 and a final "+1", giving 0 + 1 + 2 = 3.
std::size_t trad_replacement_length(const macro_def *macro) {
  if (!macro->fun_like || macro->param_count == 0) return macro->count;
  std::size_t length = 0;
  for (const unsigned char *p = macro->text;;) {
    trad_block block = trad_read_block(p);
    length += block.length;
    if (block.param == 0) return length;
    length += macro->params[block.param - 1]->length;
    p += trad_block_size(block.length);
  }
}

// Needs room for trad_replacement_length bytes and returns the end of what it wrote; no terminator
// is added.
unsigned char *trad_copy_replacement(const macro_def *macro, unsigned char *out) {
  if (!macro->fun_like || macro->param_count == 0) {
    std::memcpy(out, macro->text, macro->count);
    return out + macro->count;
  }
  for (const unsigned char *p = macro->text;;) {
    trad_block block = trad_read_block(p);
    std::memcpy(out, block.text, block.length);
    out += block.length;
    if (block.param == 0) return out;
    const cpp_ident *param = macro->params[block.param - 1];
    std::memcpy(out, param->text, param->length);
    out += param->length;
    p += trad_block_size(block.length);
  }
}
