// Preprocessing tokens, the slots they live in, and the chunks spellings are allocated from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "preprocessor/ident_table.h"
#include "preprocessor/line_map.h"

// Defines the token record and the storage around it. A lexeme's kind selects the meaning of its
// value and also indexes cpp_kind_table, so a new enumerator needs a table row at the same
// position, ahead of tok_kind_count. Token slots are grouped in doubly linked blocks, while
// variable-sized data goes into chunks linked through next.
enum cpp_tok_kind : uint8_t {
  tok_eq, tok_not, tok_greater, tok_less, tok_plus, tok_minus, tok_mult, tok_div, tok_mod, tok_and, tok_or,
  tok_xor, tok_rshift, tok_lshift, tok_compl, tok_and_and, tok_or_or, tok_query, tok_colon, tok_comma,
  tok_open_paren, tok_close_paren, tok_eof, tok_eq_eq, tok_not_eq, tok_greater_eq, tok_less_eq, tok_plus_eq,
  tok_minus_eq, tok_mult_eq, tok_div_eq, tok_mod_eq, tok_and_eq, tok_or_eq, tok_xor_eq, tok_rshift_eq,
  tok_lshift_eq, tok_hash, tok_paste, tok_open_square, tok_close_square, tok_open_brace, tok_close_brace,
  tok_semicolon, tok_ellipsis, tok_plus_plus, tok_minus_minus, tok_deref, tok_dot, tok_scope, tok_deref_star,
  tok_dot_star, tok_atsign,
  tok_name, tok_at_name,
  tok_number, tok_char, tok_wchar, tok_char16, tok_char32, tok_other, tok_string, tok_wstring, tok_string16,
  tok_string32, tok_utf8string, tok_objc_string, tok_header_name, tok_char_userdef, tok_wchar_userdef,
  tok_char16_userdef, tok_char32_userdef, tok_string_userdef, tok_wstring_userdef, tok_string16_userdef,
  tok_string32_userdef, tok_utf8string_userdef, tok_comment,
  tok_macro_arg, tok_pragma, tok_pragma_eol, tok_padding,
  tok_kind_count
};

enum cpp_tok_category : uint8_t { category_operator, category_identifier, category_literal, category_none };

enum cpp_tok_flag : uint16_t {
  // Bit 7 is unassigned. The flags above it start at 256, which is why tflags has 16 bits rather
  // than 8.
  tf_prev_white = 1u << 0,
  tf_digraph = 1u << 1,
  tf_stringify = 1u << 2,
  tf_paste_left = 1u << 3,
  tf_named_op = 1u << 4,
  tf_no_expand = 1u << 5,
  tf_bol = 1u << 6,
  tf_digraph_in_definition = 1u << 8,
  tf_space_before_paste = 1u << 9,
};

struct cpp_lexeme;

struct cpp_string_value {
  uint32_t length;
  const unsigned char *text;
};

struct cpp_lexeme {
  lmap_location loc;
  uint8_t kind;
  uint16_t tflags;
  union {
    cpp_ident *ident;
    cpp_string_value str;
    uint32_t arg_index;
    uint32_t paste_index;
    const cpp_lexeme *source;
    uint32_t pragma_id;
  } val;
};

struct token_block {
  token_block *next;
  token_block *prev;
  cpp_lexeme *first;
  cpp_lexeme *end;
};

inline constexpr unsigned token_block_slots = 250;

// The record sits in the last bytes of its own allocation: `limit` is its address.
struct mem_chunk {
  mem_chunk *next;
  // The usable bytes run from base up to limit; chunk_size is their difference and leaves out this
  // record.
  unsigned char *base;
  unsigned char *front;
  unsigned char *limit;
};

inline constexpr std::size_t mem_chunk_default_size = 8000;

struct cpp_kind_row {
  cpp_tok_category category;
  const char *text;
};

extern const cpp_kind_row cpp_kind_table[tok_kind_count];
inline cpp_tok_category cpp_kind_category(unsigned kind) {
  // An out-of-range kind, such as tok_kind_count itself, gives category_none instead of a read
  // past the table.
  return kind < tok_kind_count ? cpp_kind_table[kind].category : category_none;
}
