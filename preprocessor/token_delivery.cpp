// Token delivery over the lexer: replay of backed-up tokens, directive lines, the line hook,
// peeking and temporary token slots.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_lexer.h"

// Hands out tokens from a chain of slot blocks, replaying backed-up ones before it asks the lexer
// for more. The position is current_block with next_token, and lookaheads counts the tokens from
// there on that are already lexed; tokens_back_up, cpp_look_ahead and spare_token_slot have to
// keep the three in step. The loop in deliver_token passes over directives that yield nothing and
// over tokens in skipped groups, though end of file still gets out.
cpp_lexeme *deliver_token(cpp_instance *reader) {
  for (;;) {
    if (reader->next_token == reader->current_block->end) {
      reader->current_block = next_block(reader->current_block);
      reader->next_token = reader->current_block->first;
    } else if (reader->next_token < reader->current_block->first ||
               reader->next_token > reader->current_block->end) {
      std::abort();
    }
    cpp_lexeme *result;
    if (reader->lookaheads != 0) {
      --reader->lookaheads;
      result = reader->next_token++;
    } else {
      result = lex_one_token(reader);
      reader->last_lexed_loc = result->loc;
    }
    if ((result->tflags & tf_bol) != 0) {
      if (result->kind == tok_hash && reader->lex.collecting_args != 1) {
        if (cpp_directive_dispatch(reader, (result->tflags & tf_prev_white) != 0) != 0) {
          // Padding here means the directive was used up without a token for the caller. If the
          // dispatch returns 0 instead, the hash itself is delivered as an ordinary token.
          if (reader->directive_token.kind == tok_padding) continue;
          result = &reader->directive_token;
        }
      } else if (reader->lex.in_deferred_pragma) {
        result = &reader->directive_token;
      }
      if (reader->hooks.on_line_change != nullptr && !reader->lex.skipping)
        reader->hooks.on_line_change(reader, result, reader->lex.collecting_args);
    }
    if (reader->lex.in_directive || reader->lex.in_deferred_pragma) return result;
    reader->guard_valid = false;
    if (!reader->lex.skipping || result->kind == tok_eof) return result;
  }
}

void tokens_back_up(cpp_instance *reader, unsigned count) {
  if (in_macro_context(reader)) {
    if (count != 1) {
      std::fputs("preprocessor: internal fault: backing up more than one token in a macro context\n", stderr);
      std::abort();
    }
    macro_context_back_up(reader);
    return;
  }
  reader->lookaheads += count;
  while (count-- > 0) {
    --reader->next_token;
    // The first slot of a block and the end of the block before are the same position. Moving to
    // the latter lets the next decrement land on a real slot: from first + 1, backing up two
    // tokens ends on the last slot of the previous block.
    if (reader->next_token == reader->current_block->first && reader->current_block->prev != nullptr) {
      reader->current_block = reader->current_block->prev;
      reader->next_token = reader->current_block->end;
    }
  }
}

// Tokens still waiting in macro contexts come first; past them the lexer is read without
// losing the tokens before.
cpp_lexeme *cpp_look_ahead(cpp_instance *reader, unsigned index) {
  for (expansion_context *ctx = reader->expansion; ctx->prev != nullptr; ctx = ctx->prev) {
    std::size_t size = ctx->kind == context_direct ? static_cast<std::size_t>(ctx->direct_last - ctx->direct_first)
                                                   : static_cast<std::size_t>(ctx->last - ctx->first);
    if (index < size)
      return const_cast<cpp_lexeme *>(ctx->kind == context_direct ? ctx->direct_first + index : ctx->first[index]);
    index -= static_cast<unsigned>(size);
    // An argument's context ends in the token after its slots.
    if (ctx->end_token != nullptr && !ctx->end_taken) {
      // An index of 5 against a context of 3 tokens leaves 2, and its end token takes one more, so
      // the next context is asked for index 1.
      if (index == 0) return const_cast<cpp_lexeme *>(ctx->end_token);
      --index;
    }
  }
  ++reader->keep_tokens;
  unsigned read = 0;
  cpp_lexeme *token;
  expansion_context *saved = reader->expansion;
  // More than one token may have to be taken back below, which tokens_back_up refuses in a macro
  // context, so the base context stands in until that is done.
  reader->expansion = &reader->base_expansion;
  do {
    token = deliver_token(reader);
    ++read;
  } while (read < index + 1 && token->kind != tok_eof);
  tokens_back_up(reader, read);
  reader->expansion = saved;
  --reader->keep_tokens;
  return token;
}

static void shift_up(cpp_lexeme *from, std::size_t count) {
  std::memmove(from + 1, from, count * sizeof(cpp_lexeme));
}

cpp_lexeme *spare_token_slot(cpp_instance *reader) {
  auto room = static_cast<std::size_t>(reader->current_block->end - reader->next_token);
  std::size_t lookaheads = reader->lookaheads;
  if (lookaheads != 0) {
    // The pending tokens reach the block's end, so the last one here must spill over. With room 3
    // and 5 pending, A B C | D E: D and E move up one, C is copied to the next block's first slot,
    // then A and B move up, which frees the slot at next_token.
    if (room <= lookaheads) {
      token_block *next = next_block(reader->current_block);
      if (room < lookaheads) shift_up(next->first, lookaheads - room);
      next->first[0] = reader->current_block->end[-1];
    }
    if (room > 1) shift_up(reader->next_token, lookaheads < room - 1 ? lookaheads : room - 1);
  }
  if (reader->next_token == reader->current_block->end) {
    reader->current_block = next_block(reader->current_block);
    reader->next_token = reader->current_block->first;
  }
  cpp_lexeme *slot = reader->next_token++;
  const cpp_lexeme *before = nullptr;
  if (slot != reader->current_block->first)
    before = slot - 1;
  else if (reader->current_block->prev != nullptr)
    before = reader->current_block->prev->end - 1;
  // The new slot takes the location of the token before it, across a block boundary if need be, or
  // 0 at the very start.
  slot->loc = before != nullptr ? before->loc : 0;
  return slot;
}

int cpp_token_value_kind(const cpp_lexeme *token) {
  switch (cpp_kind_category(token->kind)) {
    case category_identifier: return 0;
    case category_literal: return 2;
    default: break;
  }
  switch (token->kind) {
    case tok_padding: return 1;
    case tok_macro_arg: return 3;
    case tok_paste: return 4;
    case tok_pragma: return 5;
    default: return 6;
  }
}

const cpp_comment_entry *cpp_comments(const cpp_instance *reader, uint32_t *count) {
  if (count != nullptr) *count = reader->comments_used;
  return reader->comments;
}
