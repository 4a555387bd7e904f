// Token delivery: peeking, temporary slots among backed-up tokens, slot reuse, chunk reuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer_fixture.h"

namespace {

using lexertest::lexer_reader;

TEST(TokenDelivery, LookAheadPastTheEndReturnsEofAndKeepsTheLine) {
  lexer_reader r;
  r.start("a b\n");
  const cpp_lexeme *peeked = cpp_look_ahead(r.reader, 3);
  EXPECT_EQ(peeked->kind, tok_eof);
  const cpp_lexeme *first = cpp_next_token(r.reader);
  ASSERT_EQ(first->kind, tok_name);
  EXPECT_EQ(r.spelling(first), "a");
  EXPECT_EQ(r.spelling(cpp_next_token(r.reader)), "b");
  EXPECT_EQ(cpp_next_token(r.reader)->kind, tok_eof);
  EXPECT_EQ(cpp_next_token(r.reader)->kind, tok_eof);
}

TEST(TokenDelivery, EofCarriesTheLastLineInAndOutOfDirectives) {
  lexer_reader r;
  r.start("a\nb\n");
  cpp_next_token(r.reader);
  cpp_next_token(r.reader);
  const cpp_lexeme *eof = cpp_next_token(r.reader);
  ASSERT_EQ(eof->kind, tok_eof);
  EXPECT_EQ(lmap_expansion_line(&r.table, eof->loc), 2);
  EXPECT_NE(eof->tflags & tf_bol, 0);
  r.reader->lex.in_directive = 1;
  const cpp_lexeme *inside = cpp_next_token(r.reader);
  EXPECT_EQ(inside->kind, tok_eof);
  EXPECT_EQ(inside->loc, eof->loc);
  EXPECT_EQ(inside->tflags & tf_bol, 0);
}

// Backed-up tokens that reach to or over the end of a block keep their order when a
// temporary slot is taken in front of them.
TEST(TokenDelivery, SpareSlotKeepsEveryBackedUpToken) {
  struct spare_case {
    unsigned before;     // tokens delivered ahead of the ones backed up
    unsigned backed_up;
  };
  const spare_case cases[] = {{0, 3},   {10, 1},  {245, 3}, {246, 4}, {247, 3}, {248, 2}, {248, 5},
                              {249, 1}, {249, 4}, {250, 1}, {250, 3}, {251, 2}, {240, 10}, {238, 12}};
  for (const spare_case &c : cases) {
    std::string source;
    for (unsigned i = 0; i < c.before + c.backed_up; ++i) source += "t" + std::to_string(i) + " ";
    source += "\n";
    lexer_reader r;
    r.start(source);
    ++r.reader->keep_tokens;
    for (unsigned i = 0; i < c.before + c.backed_up; ++i) deliver_token(r.reader);
    tokens_back_up(r.reader, c.backed_up);
    cpp_lexeme *spare = spare_token_slot(r.reader);
    spare->kind = tok_comma;
    for (unsigned i = c.before; i < c.before + c.backed_up; ++i) {
      const cpp_lexeme *token = deliver_token(r.reader);
      ASSERT_EQ(token->kind, tok_name) << c.before << "/" << c.backed_up << " token " << i;
      EXPECT_EQ(r.spelling(token), "t" + std::to_string(i)) << c.before << "/" << c.backed_up;
    }
    EXPECT_EQ(deliver_token(r.reader)->kind, tok_eof);
    EXPECT_EQ(spare->kind, tok_comma) << c.before << "/" << c.backed_up;
  }
}

TEST(TokenDelivery, SlotsAreReusedPerLine) {
  std::string source;
  for (int i = 0; i < 1000000; ++i) source += "a = b + c;\n";
  lexer_reader r;
  r.start(source);
  unsigned long tokens = 0;
  while (cpp_next_token(r.reader)->kind != tok_eof) ++tokens;
  EXPECT_EQ(tokens, 6000000u);
  // Every line started again at the first slot: no block was ever added.
  EXPECT_EQ(r.reader->first_block.next, nullptr);
  EXPECT_EQ(lmap_expansion_line(&r.table, r.reader->next_token[-1].loc), 1000000);
}

TEST(TokenMemory, ChunkReuseKeepsItsWindow) {
  lexer_reader r;
  mem_chunk *chunk = get_chunk(r.reader, 20000);
  EXPECT_EQ(chunk_size(chunk), 20000u);
  release_chunks(r.reader, chunk);
  // Too large a spare for a small request (over 3/2 x 4000 + 8000) is not taken.
  mem_chunk *small = get_chunk(r.reader, 4000);
  EXPECT_NE(small, chunk);
  EXPECT_EQ(chunk_size(small), mem_chunk_default_size);
  // Within the window it is.
  mem_chunk *again = get_chunk(r.reader, 8000);
  EXPECT_EQ(again, chunk);
  EXPECT_EQ(again->front, again->base);
  release_chunks(r.reader, again);
  mem_chunk *bigger = get_chunk(r.reader, 20001);  // a spare below the request is never taken
  EXPECT_NE(bigger, chunk);
  release_chunks(r.reader, bigger);
  release_chunks(r.reader, small);
  unsigned char *text = pool_alloc_text(r.reader, 100000);
  text[99999] = 1;
  void *aligned = pool_alloc_aligned(r.reader, 24);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % alignof(std::max_align_t), 0u);
}

}  // namespace
