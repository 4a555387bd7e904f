// The lexer's operations: input buffers, line cleaning, token lexing and delivery, spelling.
#pragma once

#include <cstddef>
#include <cstdio>

#include "preprocessor/cpp_reader.h"

// Input buffers. Text that is not already clean must have a writable byte at text + length (line
// cleaning stores a newline there) and cpp_scan_margin readable bytes from it on: the scanners read
// up to 15 bytes past the limit.
cpp_input *cpp_push_input(cpp_instance *reader, const unsigned char *text, std::size_t length, bool already_clean);
void cpp_pop_input(cpp_instance *reader);
// A copy of the text, with its newline and margin, pushed as already clean; freed at the pop.
cpp_input *cpp_push_text_copy(cpp_instance *reader, const unsigned char *text, std::size_t length);
void cpp_switch_file(cpp_instance *reader, int reason, const char *file_name, uint32_t line,
                     uint8_t system_header_level);
cpp_input *cpp_top_input(cpp_instance *reader);
cpp_input *cpp_previous_input(const cpp_input *input);
cpp_src_file *cpp_input_file(const cpp_input *input);

// Line cleaning.
void add_fixup(cpp_input *input, const unsigned char *position, uint32_t kind);
void splice_line(cpp_instance *reader);
bool next_clean_line(cpp_instance *reader);
void process_fixups(cpp_instance *reader, bool in_comment);
bool skip_slash_star(cpp_instance *reader);
// The line number of the line table's highest line, 0 without a map.
uint32_t cpp_current_line(const lmap_table *table);
void cpp_next_source_line(cpp_instance *reader, uint32_t column_hint);

// Token slots and chunks.
token_block *next_block(token_block *block);
void init_block(token_block *block, unsigned count);
mem_chunk *get_chunk(cpp_instance *reader, std::size_t minimum);
void release_chunks(cpp_instance *reader, mem_chunk *chain);
void grow_chunk(cpp_instance *reader, mem_chunk **chunk, std::size_t minimum_extra);
mem_chunk *grow_chunk_chained(cpp_instance *reader, mem_chunk *chunk, std::size_t minimum_extra);
void free_chunks(mem_chunk *chain);
unsigned char *pool_alloc_text(cpp_instance *reader, std::size_t size);
void *pool_alloc_aligned(cpp_instance *reader, std::size_t size);
inline std::size_t chunk_size(const mem_chunk *chunk) {
  return static_cast<std::size_t>(chunk->limit - chunk->base);
}
void cpp_init_token_state(cpp_instance *reader);
void cpp_free_token_state(cpp_instance *reader);

// Lexing and delivery.
cpp_lexeme *lex_one_token(cpp_instance *reader);
cpp_lexeme *deliver_token(cpp_instance *reader);
cpp_lexeme *cpp_look_ahead(cpp_instance *reader, unsigned index);
cpp_lexeme *spare_token_slot(cpp_instance *reader);
void tokens_back_up(cpp_instance *reader, unsigned count);
const cpp_lexeme *cpp_next_token_at(cpp_instance *reader, lmap_location *location);
const cpp_lexeme *cpp_next_token(cpp_instance *reader);
cpp_ident *lex_identifier_text(cpp_instance *reader, const unsigned char *text);
int cpp_directive_dispatch(cpp_instance *reader, int indented);
int cpp_token_value_kind(const cpp_lexeme *token);
const cpp_comment_entry *cpp_comments(const cpp_instance *reader, uint32_t *count);

// Spelling and output.
unsigned cpp_spelled_length(const cpp_lexeme *token);
unsigned char *cpp_spell(cpp_instance *reader, const cpp_lexeme *token, unsigned char *destination,
                         bool for_string);
unsigned char *cpp_token_text(cpp_instance *reader, const cpp_lexeme *token);
const char *cpp_kind_name(unsigned kind, unsigned flags);
void cpp_write_token(const cpp_lexeme *token, std::FILE *stream);
void cpp_write_line(cpp_instance *reader, std::FILE *stream);
char *cpp_line_to_text(cpp_instance *reader, const char *directive_name);
bool cpp_tokens_equal(const cpp_lexeme *a, const cpp_lexeme *b);
bool cpp_is_name(const cpp_lexeme *token, const char *text);
bool cpp_must_separate(cpp_instance *reader, const cpp_lexeme *a, const cpp_lexeme *b);
// Writes the universal character name of the UTF-8 sequence at `from`; returns its length.
unsigned utf8_to_ucn(unsigned char *destination, const unsigned char *from);
