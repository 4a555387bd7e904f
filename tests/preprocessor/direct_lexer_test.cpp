// Lexer cases that need reader state the probe does not set: directives, header names,
// kept comments, pinned locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer_fixture.h"

namespace {

using lexertest::lexer_reader;

struct lexed {
  unsigned kind;
  std::string spelling;
};

// Collects tokens up to tok_eof, which is not part of the result. The reader must have been given
// its text with start() first.
std::vector<lexed> lex_line(lexer_reader &r) {
  std::vector<lexed> out;
  for (const cpp_lexeme *t = cpp_next_token(r.reader); t->kind != tok_eof; t = cpp_next_token(r.reader))
    out.push_back({t->kind, r.spelling(t)});
  return out;
}

TEST(DirectLexer, LineCommentKeptInADirectiveBecomesABlockComment) {
  lexer_reader r;
  cpp_settings_of(r.reader)->drop_comments = 0;
  r.reader->lex.keep_comments = 1;
  r.start("a // x/*y*/ z\nb\n");
  EXPECT_EQ(r.spelling(cpp_next_token(r.reader)), "a");
  // Set by hand after "a" has been read, so that just the comment and the end of the line are
  // lexed as part of a directive.
  r.reader->lex.in_directive = 1;
  // Delivered raw: expansion skips comments inside directives.
  const cpp_lexeme *comment = deliver_token(r.reader);
  ASSERT_EQ(comment->kind, tok_comment);
  EXPECT_EQ(r.spelling(comment), "/* x|*y*| z*/");
  EXPECT_EQ(deliver_token(r.reader)->kind, tok_eof);  // the directive's line ends here
  r.reader->lex.in_directive = 0;
  uint32_t count = 0;
  // The kept comment is also recorded in the reader's list, with the rewritten text and the same
  // location as the token.
  const cpp_comment_entry *entries = cpp_comments(r.reader, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(entries[0].text, "/* x|*y*| z*/");
  EXPECT_EQ(entries[0].loc, comment->loc);
}

TEST(DirectLexer, KeptCommentsOutsideDirectives) {
  lexer_reader r;
  r.reader->lex.keep_comments = 1;
  // The block comment keeps its newline in the spelling. Outside a directive the line comment
  // stays in its "//" form.
  r.start("/* a\n b */ x // c\n");
  auto tokens = lex_line(r);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].kind, tok_comment);
  EXPECT_EQ(tokens[0].spelling, "/* a\n b */");
  EXPECT_EQ(tokens[1].spelling, "x");
  EXPECT_EQ(tokens[2].spelling, "// c");
}

TEST(DirectLexer, HeaderNamesAndTheirFallback) {
  lexer_reader r;
  r.start("<a.h> <a.h\n");
  r.reader->lex.header_name_ok = 1;
  auto tokens = lex_line(r);
  // "<a.h>" is one token. The second "<" finds no ">" before the line ends, so it falls back to a
  // plain less-than and the rest is lexed as a name, a dot and a name: 1 + 4 tokens.
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].kind, tok_header_name);
  EXPECT_EQ(tokens[0].spelling, "<a.h>");
  EXPECT_EQ(tokens[1].kind, tok_less);
  EXPECT_EQ(tokens[2].spelling, "a");
  EXPECT_EQ(tokens[3].kind, tok_dot);
  EXPECT_EQ(tokens[4].spelling, "h");
}

TEST(DirectLexer, NumbersTakeSignsAfterExponents) {
  lexer_reader c99(lang_iso_c99);
  c99.start("1e+5 0x1p-3 1.2.3a_b 7+1\n");
  auto tokens = lex_line(c99);
  // A sign joins a number only after an exponent letter, so "7+1" splits in three and the line
  // gives 3 + 3 tokens.
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].spelling, "1e+5");
  EXPECT_EQ(tokens[1].spelling, "0x1p-3");
  EXPECT_EQ(tokens[2].spelling, "1.2.3a_b");
  EXPECT_EQ(tokens[3].spelling, "7");
  lexer_reader c89(lang_iso_c89);
  c89.start("0x1p-3\n");
  tokens = lex_line(c89);
  // In C89 "p" does not start an exponent, so the minus ends the number: "0x1p", "-" and "3".
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].spelling, "0x1p");
}

TEST(DirectLexer, NamedOperatorsAndTheirWarning) {
  lexer_reader cxx(lang_ext_cxx11);
  cxx.start("a and b\n");
  auto *node = cpp_lookup_name(cxx.reader, reinterpret_cast<const unsigned char *>("and"), 3);
  ASSERT_NE(node->flags & ident_named_operator, 0);
  cpp_next_token(cxx.reader);
  const cpp_lexeme *op = cpp_next_token(cxx.reader);
  // The token has the kind of "&&", and the named-operator flag is what lets its spelling still
  // come out as "and".
  EXPECT_EQ(op->kind, tok_and_and);
  EXPECT_NE(op->tflags & tf_named_op, 0);
  EXPECT_EQ(cxx.spelling(op), "and");

  lexer_reader c;
  cpp_settings_of(c.reader)->warn_operator_names = 1;
  c.start("x or y\n");
  auto tokens = lex_line(c);
  ASSERT_EQ(tokens.size(), 3u);
  // In C the word remains an ordinary name; the setting adds a warning and does not change the
  // token.
  EXPECT_EQ(tokens[1].kind, tok_name);
  ASSERT_EQ(lexertest::reports().size(), 1u);
  EXPECT_EQ(lexertest::reports()[0].reason, reason_cxx_operator_names);
  EXPECT_EQ(lexertest::reports()[0].text, "identifier \"or\" is a special operator name in C++");
}

TEST(DirectLexer, DollarsAndPinnedLocations) {
  lexer_reader r;
  r.start("a$b $c\n");
  lmap_location pinned = 4242;
  cpp_pin_token_location(r.reader, &pinned);
  const cpp_lexeme *first = cpp_next_token(r.reader);
  EXPECT_EQ(r.spelling(first), "a$b");
  // While pinned, a token carries the given location instead of its own position in the text.
  EXPECT_EQ(first->loc, pinned);
  cpp_unpin_token_location(r.reader);
  const cpp_lexeme *second = cpp_next_token(r.reader);
  EXPECT_EQ(r.spelling(second), "$c");
  EXPECT_NE(second->loc, pinned);
  ASSERT_EQ(lexertest::reports().size(), 1u);  // given once, then the setting is cleared
  EXPECT_EQ(lexertest::reports()[0].text, "'$' in identifier or number");
  EXPECT_EQ(cpp_settings_of(r.reader)->warn_dollars, 0);
}

TEST(DirectLexer, RawStringDelimiterErrors) {
  lexer_reader r;
  r.start("uR\"a b(x)a b\"\n");
  // The bad delimiter ends the attempt at a raw string, and the prefix "uR" alone comes back as an
  // other token.
  const cpp_lexeme *token = cpp_next_token(r.reader);
  EXPECT_EQ(token->kind, tok_other);
  EXPECT_EQ(r.spelling(token), "uR");
  ASSERT_FALSE(lexertest::reports().empty());
  EXPECT_EQ(lexertest::reports()[0].text, "invalid character ' ' in raw string delimiter");
  // Columns count from 1: u, R, the quote and a fill 1 to 4, so the blank is at 5.
  EXPECT_EQ(lexertest::reports()[0].column, 5u);
}

TEST(DirectLexer, UnterminatedRawStringInADirectiveIsOther) {
  lexer_reader r;
  r.start("x R\"q(abc\nmore\n");
  cpp_next_token(r.reader);
  // A raw string may normally run over several lines. Inside a directive the end of the line cuts
  // it, so "more" must not appear in the token.
  r.reader->lex.in_directive = 1;
  const cpp_lexeme *token = cpp_next_token(r.reader);
  EXPECT_EQ(token->kind, tok_other);
  EXPECT_EQ(r.spelling(token), "R\"q(abc");
  ASSERT_EQ(lexertest::reports().size(), 1u);
  EXPECT_EQ(lexertest::reports()[0].text, "unterminated raw string");
}

TEST(DirectLexer, IdentifierTextIsInterned) {
  lexer_reader r;
  cpp_ident *node = lex_identifier_text(r.reader, reinterpret_cast<const unsigned char *>("once(x)"));
  EXPECT_STREQ(reinterpret_cast<const char *>(node->text), "once");
  // Pointer equality is the point here: the text is read up to "(" and yields the very node that a
  // lookup of "once" finds.
  EXPECT_EQ(node, cpp_lookup_name(r.reader, reinterpret_cast<const unsigned char *>("once"), 4));
}

}  // namespace
