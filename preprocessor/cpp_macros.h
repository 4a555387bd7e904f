// Macro records, expansion contexts and the built-in macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "preprocessor/cpp_lexeme.h"

struct cpp_instance;
struct token_store;

struct macro_def {
  cpp_ident **params;
  cpp_lexeme *tokens;
  const unsigned char *text;  // traditional: the replacement text or its blocks
  lmap_location line;
  uint32_t count;
  uint16_t param_count;
  uint8_t fun_like : 1;
  uint8_t variadic : 1;
  uint8_t syshdr : 1;
  uint8_t used : 1;
  uint8_t traditional : 1;
  uint8_t extra_tokens : 1;
};

enum expansion_kind : uint8_t { context_indirect = 0, context_direct = 1, context_tracked = 2 };

// One level of the expansion stack; the reader's base context reads from the lexer.
struct expansion_context {
  expansion_context *next;
  expansion_context *prev;
  const cpp_lexeme *direct_first;
  const cpp_lexeme *direct_last;
  const cpp_lexeme **first;
  const cpp_lexeme **last;
  void *buffer;                 // owned, freed at the pop
  cpp_ident *macro;             // whose expansion this is, or null
  lmap_location *locations;     // tracked kind: one per slot
  lmap_location *location_cursor;
  const unsigned char *text_first;  // traditional text contexts
  const unsigned char *text_last;
  // An argument pushed for pre-expansion: its slots, which outlive the
  // context; for each slot of a '(' the slots its group takes up to its ')'
  // when the group reads back as it stands, else 0; and the token that ends
  // the argument once the slots are used up.
  const cpp_lexeme *const *argument_slots;
  const uint32_t *group_spans;
  const cpp_lexeme *end_token;
  // A call's expansion kept in a store the context owns (in place of
  // `buffer`), and the slots of it that hold an argument's expansion: when
  // every one of them is handed on as it stands (`region_inert`, and its
  // names are no macros as long as no _Pragma has run since `region_epoch`),
  // the argument being pre-expanded around the call takes them whole.
  token_store *store;
  const cpp_lexeme **region_first;
  const cpp_lexeme **region_last;
  uint32_t region_epoch;
  bool region_inert;
  bool region_named;
  bool end_taken;
  bool owns_locations;
  uint8_t kind;
};

// Stack a nested invocation must leave free; with less, it stays unexpanded.
// One level of argument pre-expansion takes about 10 KiB in the sanitizer
// build, and what runs below the deepest level (messages, hooks) stays well
// within the rest.
inline constexpr std::size_t macro_stack_margin = 256 * 1024;

bool macro_create(cpp_instance *reader, cpp_ident *node);
uint32_t macro_real_count(const macro_def *macro);
void macro_free(cpp_ident *node);
int macro_warn_if_unused(cpp_instance *reader, cpp_ident *node, void *unused);
void cpp_undefine_all(cpp_instance *reader);

void context_pop(cpp_instance *reader);
void push_token_context(cpp_instance *reader, cpp_ident *macro, const cpp_lexeme *first, uint32_t count);
void push_pointer_context(cpp_instance *reader, cpp_ident *macro, void *buffer, const cpp_lexeme **first,
                          uint32_t count);
void push_tracked_context(cpp_instance *reader, cpp_ident *macro, void *buffer, lmap_location *locations,
                          const cpp_lexeme **first, uint32_t count);
bool in_macro_context(const cpp_instance *reader);
void macro_context_back_up(cpp_instance *reader);
bool cpp_in_system_macro(const cpp_instance *reader);
void cpp_scan_silently(cpp_instance *reader);
void cpp_free_contexts(cpp_instance *reader);
// The argument-count check of an invocation, with its messages.
bool macro_argument_count_ok(cpp_instance *reader, const cpp_ident *node, const macro_def *macro, uint32_t count);

// Lexes the text as one token from a buffer of its own; false when it makes more than one.
bool lex_text_token(cpp_instance *reader, const unsigned char *text, std::size_t length, cpp_lexeme **out);
int builtin_expand(cpp_instance *reader, cpp_ident *node);
const unsigned char *builtin_text(cpp_instance *reader, cpp_ident *node);
unsigned char *quote_text_into(unsigned char *destination, const unsigned char *text, std::size_t length);
// The clock the date and time macros read; tests replace it to make the read fail.
extern std::time_t (*cpp_clock_read)(std::time_t *);
