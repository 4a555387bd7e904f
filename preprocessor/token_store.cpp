// Token slots that grow at both ends.
#include "preprocessor/token_store.h"

#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"

token_store *store_new(bool located, std::size_t capacity) {
  auto *store = static_cast<token_store *>(calloc_or_exit(1, sizeof(token_store)));
  store->located = located;
  if (capacity == 0) return store;
  store->tokens = static_cast<const cpp_lexeme **>(malloc_or_exit(capacity * sizeof(cpp_lexeme *)));
  if (located) store->locations = static_cast<lmap_location *>(malloc_or_exit(capacity * sizeof(lmap_location)));
  store->capacity = capacity;
  return store;
}

void store_free(token_store *store) {
  if (store == nullptr) return;
  std::free(store->tokens);
  std::free(store->locations);
  std::free(store);
}

namespace {

// Moves the used slots to a new allocation with `front` free slots before them
// and at least `back` after; the range moves with them.
void reallocate(token_store *store, std::size_t front, std::size_t back) {
  std::size_t size = store_size(store);
  std::size_t capacity = front + size + back;
  auto *tokens = static_cast<const cpp_lexeme **>(malloc_or_exit(capacity * sizeof(cpp_lexeme *)));
  if (size != 0) std::memcpy(tokens + front, store->tokens + store->begin, size * sizeof(cpp_lexeme *));
  std::free(store->tokens);
  store->tokens = tokens;
  if (store->located) {
    auto *locations = static_cast<lmap_location *>(malloc_or_exit(capacity * sizeof(lmap_location)));
    if (size != 0) std::memcpy(locations + front, store->locations + store->begin, size * sizeof(lmap_location));
    std::free(store->locations);
    store->locations = locations;
  }
  if (store_has_range(store)) {
    store->range_begin = store->range_begin - store->begin + front;
    store->range_end = store->range_end - store->begin + front;
  } else {
    store->range_begin = store->range_end = 0;
  }
  store->begin = front;
  store->end = front + size;
  store->capacity = capacity;
}

}  // namespace

void store_push_back(token_store *store, const cpp_lexeme *token, lmap_location location) {
  if (store->end == store->capacity) {
    // Growth at the back only: the slots stay where they are in the new allocation.
    std::size_t room = store->capacity < 16 ? 16 : store->capacity;
    reallocate(store, store->begin, store->capacity - store->end + room);
  }
  store->tokens[store->end] = token;
  if (store->located) store->locations[store->end] = location;
  ++store->end;
}

void store_truncate(token_store *store, std::size_t i) {
  store->end = store->begin + i;
  if (store->range_end > store->end) store->range_end = store->end;
  if (store->range_end <= store->range_begin) store->range_begin = store->range_end = 0;
}

void store_prepend(token_store *store, const cpp_lexeme *const *tokens, const lmap_location *locations,
                   std::size_t count) {
  if (count == 0) return;
  // Room for as many again as the store holds, so that a token or two put in
  // front at every level of a deep nesting costs little on the whole.
  if (store->begin < count) reallocate(store, count + store_size(store) + 16, store->capacity - store->end);
  store->begin -= count;
  std::memcpy(store->tokens + store->begin, tokens, count * sizeof(cpp_lexeme *));
  if (store->located && locations != nullptr)
    std::memcpy(store->locations + store->begin, locations, count * sizeof(lmap_location));
}

void store_copy_locations(const token_store *store, std::size_t i, std::size_t count, lmap_location *out) {
  for (std::size_t j = 0; j < count; ++j) out[j] = store_location(store, i + j);
}
