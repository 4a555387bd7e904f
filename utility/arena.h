// Chunked bump allocator.  Objects are never freed one by one: they all go
// when the arena is destroyed, or back to a marker (an object and everything
// allocated after it).  Failure is reported by a null result only; the owner
// decides what error that is.
#pragma once

#include <cstddef>
#include <cstdint>

// Header at the start of every block taken from the system allocator.
struct arena_chunk {
  arena_chunk *older;  // chunk made before this one, or null
  // Null for a chunk of small objects.  For a chunk holding one large object
  // alone: the arena's next free byte when that chunk was made.
  char *saved_next_free;
};

struct arena {
  char *next_free;           // next free byte in the current small-object chunk
  std::uint32_t bytes_left;  // free bytes after next_free in that chunk
  arena_chunk *newest;       // head of the chunk list, newest first
};

inline constexpr std::size_t ARENA_CHUNK_HEADER = sizeof(arena_chunk);
inline constexpr std::size_t ARENA_CHUNK_SIZE = 4064;  // header + 4048 usable
inline constexpr std::size_t ARENA_CHUNK_USABLE = ARENA_CHUNK_SIZE - ARENA_CHUNK_HEADER;
inline constexpr std::size_t ARENA_ALIGNMENT = 8;
// A rounded request of this size or more that does not fit the current chunk
// gets a chunk of its own; a smaller one starts a new small-object chunk.
inline constexpr std::size_t ARENA_LARGE_OBJECT = 512;

static_assert(ARENA_CHUNK_HEADER == 16, "objects start 16 bytes into a chunk");

// A new arena with one small-object chunk, or null when memory is exhausted.
arena *arena_create();

// An 8-aligned block of at least size bytes (size 0 counts as 8), or null.
// Served from the current chunk whenever it fits there.
void *arena_alloc(arena *a, std::size_t size);

// Frees every chunk and the arena record itself.
void arena_free(arena *a);

// Frees block and everything allocated after it; the next allocation reuses
// block's place.  block must be a result of arena_alloc on this arena: any
// other pointer aborts the process.
void arena_free_block(arena *a, void *block);
