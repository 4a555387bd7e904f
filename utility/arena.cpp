/*
 * Hands out memory by moving a pointer through fixed-size small chunks, and gives each large
 * object a chunk of its own. Chunks form a list from newest to oldest, and a large chunk records
 * where the small pointer stood when it was made. Freeing a block is a rollback: that block and
 * all blocks handed out after it go, and the pointer returns to the earlier position. An arena
 * must start with arena_create, whose first small chunk the other functions rely on.
 */
#include "utility/arena.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Chunks are separate allocations, and C++ gives no dependable order for such pointers with <, so
// they are compared as integers.
std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

char *chunk_objects(arena_chunk *c) { return reinterpret_cast<char *>(c) + ARENA_CHUNK_HEADER; }

char *chunk_end(arena_chunk *c) { return reinterpret_cast<char *>(c) + ARENA_CHUNK_SIZE; }

// Null marks a small chunk. A large one saves next_free, which is non-null from arena_create on.
bool is_small_chunk(const arena_chunk *c) { return c->saved_next_free == nullptr; }

bool chunk_holds(arena_chunk *c, const void *block) {
  if (!is_small_chunk(c)) return address(block) == address(chunk_objects(c));
  return address(c) < address(block) && address(block) < address(chunk_end(c));
}

arena_chunk *new_chunk(std::size_t bytes, arena_chunk *older, char *saved) {
  auto *c = static_cast<arena_chunk *>(std::malloc(bytes));
  if (c == nullptr) return nullptr;
  c->older = older;
  c->saved_next_free = saved;
  return c;
}

void make_current(arena *a, arena_chunk *small, char *next_free) {
  a->next_free = next_free;
  a->bytes_left = static_cast<std::uint32_t>(address(chunk_end(small)) - address(next_free));
}

}  // namespace

arena *arena_create() {
  auto *a = static_cast<arena *>(std::malloc(sizeof(arena)));
  if (a == nullptr) return nullptr;
  arena_chunk *c = new_chunk(ARENA_CHUNK_SIZE, nullptr, nullptr);
  if (c == nullptr) {
    std::free(a);
    return nullptr;
  }
  a->newest = c;
  make_current(a, c, chunk_objects(c));
  return a;
}

void *arena_alloc(arena *a, std::size_t size) {
  // Gives even an empty request its own address, which arena_free_block can later roll back to.
  if (size == 0) size = ARENA_ALIGNMENT;
  // The rounding and the chunk header must not wrap around.
  if (size > SIZE_MAX - ARENA_CHUNK_HEADER - (ARENA_ALIGNMENT - 1)) return nullptr;
  // Rounds up, which needs a power of two: with an alignment of 8, 13 becomes 20 & ~7 = 16.
  std::size_t n = (size + ARENA_ALIGNMENT - 1) & ~(ARENA_ALIGNMENT - 1);

  // A large object always gets a chunk of its own, even when it would fit,
  // so that freeing back to it never takes small objects with it.
  if (n >= ARENA_LARGE_OBJECT) {
    // The small chunk in use stays current, so later small objects continue in its free space.
    arena_chunk *c = new_chunk(ARENA_CHUNK_HEADER + n, a->newest, a->next_free);
    if (c == nullptr) return nullptr;
    a->newest = c;
    return chunk_objects(c);
  }
  if (n <= a->bytes_left) {
    char *p = a->next_free;
    a->next_free += n;
    a->bytes_left -= static_cast<std::uint32_t>(n);
    return p;
  }
  arena_chunk *c = new_chunk(ARENA_CHUNK_SIZE, a->newest, nullptr);
  if (c == nullptr) return nullptr;
  a->newest = c;
  make_current(a, c, chunk_objects(c) + n);
  return chunk_objects(c);
}

void arena_free(arena *a) {
  if (a == nullptr) return;
  for (arena_chunk *c = a->newest; c != nullptr;) {
    arena_chunk *older = c->older;
    std::free(c);
    c = older;
  }
  std::free(a);
}

void arena_free_block(arena *a, void *block) {
  // The oldest small chunk newer than the one holding the block.
  arena_chunk *small = nullptr;
  arena_chunk *found = a->newest;
  while (found != nullptr && !chunk_holds(found, block)) {
    if (is_small_chunk(found)) small = found;
    found = found->older;
  }
  if (found == nullptr) {
    std::fputs("arena_free_block: block does not belong to the arena\n", stderr);
    std::abort();
  }

  if (!is_small_chunk(found)) {
    // Must be read before the loop below releases the chunk that holds it.
    char *saved = found->saved_next_free;
    arena_chunk *c = a->newest;
    for (;;) {
      arena_chunk *older = c->older;
      std::free(c);
      if (c == found) {
        c = older;
        break;
      }
      c = older;
    }
    a->newest = c;
    while (!is_small_chunk(c)) c = c->older;
    make_current(a, c, saved);
    return;
  }

  arena_chunk *c = a->newest;
  // These small chunks were begun after the block was handed out, so everything from the newest
  // down to this one goes.
  if (small != nullptr) {
    for (;;) {
      arena_chunk *older = c->older;
      bool last = c == small;
      std::free(c);
      c = older;
      if (last) break;
    }
  }
  // Only large chunks remain before the found one; those made after the
  // block was handed out go with it.
  arena_chunk *head = nullptr;
  arena_chunk **tail = &head;
  while (c != found) {
    arena_chunk *older = c->older;
    // With the block at offset 64, a large chunk that saved 64 or less is older and stays; one
    // that saved more is newer.
    if (address(c->saved_next_free) > address(block)) {
      std::free(c);
    } else {
      *tail = c;
      tail = &c->older;
    }
    c = older;
  }
  *tail = found;
  a->newest = head;
  make_current(a, found, static_cast<char *>(block));
}
