// Token slots that grow at both ends, with a location per slot when
// expansions are tracked.  An argument's expansion moves through the calls
// around it in one of these: a call puts its own tokens before and after it
// in place, and the enclosing argument takes the whole of it back the same
// way, so a long argument is not copied once per level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "preprocessor/cpp_lexeme.h"

struct token_store {
  const cpp_lexeme **tokens;
  lmap_location *locations;  // null when not tracking
  std::size_t capacity;
  std::size_t begin, end;  // the slots in use
  // Slots [range_begin, range_end) have the locations range_base, range_base +
  // range_step, ...; their entries in `locations` are not used.
  std::size_t range_begin, range_end;
  lmap_location range_base;
  uint8_t range_step;
  bool located;
};

// With no capacity the slots come with the first token.
token_store *store_new(bool located, std::size_t capacity = 16);
void store_free(token_store *store);
inline std::size_t store_size(const token_store *store) { return store->end - store->begin; }
inline const cpp_lexeme *store_token(const token_store *store, std::size_t i) {
  return store->tokens[store->begin + i];
}
// The location of an absolute slot.
inline lmap_location store_slot_location(const token_store *store, std::size_t slot) {
  if (slot - store->range_begin < store->range_end - store->range_begin)
    return store->range_base + store->range_step * static_cast<lmap_location>(slot - store->range_begin);
  return store->locations[slot];
}
inline lmap_location store_location(const token_store *store, std::size_t i) {
  return store_slot_location(store, store->begin + i);
}
inline bool store_has_range(const token_store *store) { return store->range_begin < store->range_end; }
void store_push_back(token_store *store, const cpp_lexeme *token, lmap_location location);
// Drops the slots from the i-th on.
void store_truncate(token_store *store, std::size_t i);
// Puts `count` tokens (and their locations, when located) before the first slot.
void store_prepend(token_store *store, const cpp_lexeme *const *tokens, const lmap_location *locations,
                   std::size_t count);
// Copies the i-th and later slots' locations as they read, range included.
void store_copy_locations(const token_store *store, std::size_t i, std::size_t count, lmap_location *out);
