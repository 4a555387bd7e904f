// Spelling tokens back to text, kind names, equality and paste avoidance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lexer_fixture.h"

namespace {

using lexertest::lexer_reader;

// Starts the reader on source and collects the tokens before the end of input; the eof token is
// left out. The tokens are copied because the reader uses its slots again for later lines, so kept
// pointers could end up showing other tokens.
std::vector<cpp_lexeme> lex_all(lexer_reader &r, const std::string &source) {
  r.start(source);
  std::vector<cpp_lexeme> tokens;
  for (const cpp_lexeme *t = cpp_next_token(r.reader); t->kind != tok_eof; t = cpp_next_token(r.reader))
    tokens.push_back(*t);
  return tokens;
}

// The spelling's length comes from the returned end pointer, not from a terminator. The buffer is
// fixed, so tokens passed here must spell to at most 256 bytes.
std::string spell(lexer_reader &r, const cpp_lexeme &token, bool for_string) {
  unsigned char buffer[256];
  unsigned char *end = cpp_spell(r.reader, &token, buffer, for_string);
  return std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(end - buffer));
}

// An alternative spelling shares its kind with the usual one: "and" and "&&" are both tok_and_and.
// The token's flags tell them apart, so spelling and kind name must both take them into account.
TEST(TokenSpelling, DigraphsAndNamedOperators) {
  struct row {
    const char *source;
    unsigned kind;
    const char *spelling;
  };
  const row rows[] = {{"%:", tok_hash, "%:"},         {"%:%:", tok_paste, "%:%:"}, {"<:", tok_open_square, "<:"},
                      {":>", tok_close_square, ":>"}, {"<%", tok_open_brace, "<%"}, {"%>", tok_close_brace, "%>"},
                      {"and", tok_and_and, "and"},    {"xor_eq", tok_xor_eq, "xor_eq"}, {"&&", tok_and_and, "&&"}};
  for (const row &expected : rows) {
    // The C++ mode is needed for "and" and "xor_eq" to be operators rather than plain names.
    lexer_reader r(lang_ext_cxx11);
    // A token in front keeps a '#' from starting a directive line.
    auto tokens = lex_all(r, std::string("; ") + expected.source + "\n");
    ASSERT_EQ(tokens.size(), 2u) << expected.source;
    // Drops the leading semicolon, so index 0 is the token under test.
    tokens.erase(tokens.begin());
    EXPECT_EQ(tokens[0].kind, expected.kind) << expected.source;
    EXPECT_EQ(spell(r, tokens[0], false), expected.spelling);
    EXPECT_STREQ(cpp_kind_name(tokens[0].kind, tokens[0].tflags), expected.spelling);
  }
  // With no flags the kind's ordinary spelling is returned, and a kind without a spelling gives
  // its name.
  EXPECT_STREQ(cpp_kind_name(tok_and_and, 0), "&&");
  EXPECT_STREQ(cpp_kind_name(tok_padding, 0), "PADDING");
}

TEST(TokenSpelling, NonAsciiIdentifierSpellsAUniversalCharacterName) {
  lexer_reader r;
  // The length counts bytes, not characters: x takes one and the accented letter two. C3 A9 is the
  // UTF-8 form of U+00E9, which is why \U000000e9 is expected below.
  cpp_ident *node = cpp_lookup_name(r.reader, reinterpret_cast<const unsigned char *>("x\xC3\xA9"), 3);
  cpp_lexeme token{};
  token.kind = tok_name;
  token.val.ident = node;
  // for_string decides the form: false turns the non-ASCII character into a universal character
  // name, true keeps its UTF-8 bytes. cpp_token_text and cpp_write_token give the first form.
  EXPECT_EQ(spell(r, token, false), "x\\U000000e9");
  EXPECT_EQ(spell(r, token, true), "x\xC3\xA9");
  EXPECT_STREQ(reinterpret_cast<char *>(cpp_token_text(r.reader, &token)), "x\\U000000e9");
  std::FILE *stream = std::tmpfile();
  cpp_write_token(&token, stream);
  std::rewind(stream);
  // The array starts zeroed and fread is given one byte less than its size, so the text read stays
  // terminated for EXPECT_STREQ.
  char written[32] = {};
  ASSERT_GT(std::fread(written, 1, sizeof written - 1, stream), 0u);
  std::fclose(stream);
  EXPECT_STREQ(written, "x\\U000000e9");
}

TEST(TokenSpelling, EofIsUnspellable) {
  lexer_reader r;
  cpp_lexeme eof{};
  eof.kind = tok_eof;
  unsigned char buffer[8];
  // The returned end equals the start of the buffer, so nothing was written; the mistake is
  // reported as an internal diagnostic instead.
  EXPECT_EQ(cpp_spell(r.reader, &eof, buffer, false), buffer);
  ASSERT_EQ(lexertest::reports().size(), 1u);
  EXPECT_EQ(lexertest::reports()[0].level, diag_internal);
  EXPECT_EQ(lexertest::reports()[0].text, "unspellable token EOF");
}

TEST(TokenSpelling, TokensEqual) {
  lexer_reader r;
  auto tokens = lex_all(r, "a a b \"s\" \"s\" \"t\" + +\n");
  ASSERT_EQ(tokens.size(), 8u);
  // The first "a" starts the line and the second follows a blank, so their flags differ. Copying
  // the flags leaves the identifier as the thing compared.
  tokens[1].tflags = tokens[0].tflags;
  EXPECT_TRUE(cpp_tokens_equal(&tokens[0], &tokens[1]));
  EXPECT_FALSE(cpp_tokens_equal(&tokens[1], &tokens[2]));
  EXPECT_TRUE(cpp_tokens_equal(&tokens[3], &tokens[4]));
  EXPECT_FALSE(cpp_tokens_equal(&tokens[4], &tokens[5]));
  EXPECT_TRUE(cpp_tokens_equal(&tokens[6], &tokens[7]));
  tokens[7].tflags = 0;
  EXPECT_FALSE(cpp_tokens_equal(&tokens[6], &tokens[7]));  // flags differ
  EXPECT_TRUE(cpp_is_name(&tokens[0], "a"));
  EXPECT_FALSE(cpp_is_name(&tokens[3], "a"));
}

// Each pair lexed from its own text; whether a blank must go between them.
struct pair_row {
  // Handed to the lexer_reader constructor, so a row can choose the language its two tokens are
  // lexed in.
  unsigned language;
  const char *a;
  const char *b;
  bool separate;
};

// A blank is wanted where the two texts could run together into something else: "+" and "+" would
// become "++", while "+" and "-" form no token. Some rows ask for one although these exact texts
// would not join. "1" then "+" is such a case, because a number can contain a sign, as 1e+5 does.
// "a" then ".5" needs none, since an identifier cannot take in a dot.
const pair_row pair_rows[] = {
    {1, "=", "=", true},     {1, "!", "=", true},    {1, ">", "==", true},  {1, "<", "=", true},
    {1, "+", "+=", true},    {1, "-", "=", true},    {1, "*", "=", true},   {1, "/", "=", true},
    {1, "%", "=", true},     {1, "&", "=", true},    {1, "|", "=", true},   {1, "^", "=", true},
    {1, ">>", "=", true},    {1, "<<", "=", true},   {1, "~", "=", false},  {1, "&&", "=", false},
    {1, ">", ">", true},     {1, ">", "<", false},   {1, "<", "%", true},   {1, "<", "<", true},
    {1, "<", ":", true},     {1, "<", "<:", true},   {1, "+", "+", true},   {1, "+", "-", false},
    {1, "-", ">", true},     {1, "-", "-", true},    {1, "/", "*", true},   {1, "/", "/", true},
    {1, "%", ">", true},     {1, "%", ":", true},    {1, ":", ">", true},   {1, ":", ":", true},
    {1, "&", "&", true},     {1, "|", "|", true},    {1, "#", "%", true},   {1, "#", "#", true},
    {1, "#", "%:", true},    {1, "->", "*", true},   {1, ".", "%", true},   {1, ".", ".", true},
    {1, ".", ".5", true},    {1, ".", "a", false},   {1, "a", "b", true},   {1, "a", "'c'", true},
    {1, "a", "\"s\"", true}, {1, "a", "1", true},    {1, "a", "1.5", true}, {1, "a", "1e+5", true},
    {1, "a", ".5", false},   {1, "a", "+", false},   {1, "1", "2", true},   {1, "1", "a", true},
    {1, "1", "+", true},     {1, "1", "-", true},    {1, "1", ".", true},   {1, "1", "*", false},
    {1, "\\", "a", true},    {1, "\\", "1", false},  {1, "@", "a", false},  {1, "(", ")", false},
    {9, "and", "b", true},   {9, "a", "and", true},  {9, "<", "<%", true},
};

// Lexes both texts from one line with a blank between them, so they arrive as separate tokens,
// then asks whether that blank is required.
TEST(TokenSpelling, MustSeparate) {
  for (const pair_row &row : pair_rows) {
    lexer_reader r(row.language);
    // The semicolon in front keeps rows that begin with "#" from being read as directives. It is
    // erased below, which leaves the pair at indexes 0 and 1.
    auto a = lex_all(r, std::string("; ") + row.a + " " + row.b + "\n");
    ASSERT_GE(a.size(), 3u) << row.a << " " << row.b;
    a.erase(a.begin());
    EXPECT_EQ(cpp_must_separate(r.reader, &a[0], &a[1]), row.separate) << row.a << " then " << row.b;
  }
}

// Blanks are reduced to one where the source had some and are not added elsewhere: "x  +y" becomes
// "x +y". The directive name passed in is put in front after a "#".
TEST(TokenSpelling, LineToTextAndSpelledLength) {
  lexer_reader r;
  r.start("x  +y \"s\"\n");
  char *text = cpp_line_to_text(r.reader, "define");
  EXPECT_STREQ(text, "#define x +y \"s\"");
  // The text is allocated for the caller, who must release it with free.
  std::free(text);
  cpp_lexeme number{};
  number.kind = tok_number;
  number.val.str = {3, reinterpret_cast<const unsigned char *>("1.5")};
  EXPECT_EQ(cpp_spelled_length(&number), 3u);
  cpp_lexeme plus{};
  plus.kind = tok_plus;
  // For an operator the result is an upper bound and not the exact length: "+" is one character,
  // while a named operator such as "xor_eq" needs all six. For a number it is the length of its
  // text, 3 for "1.5".
  EXPECT_EQ(cpp_spelled_length(&plus), 6u);
}

}  // namespace
