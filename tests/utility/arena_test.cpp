/*
 * Checks the arena's bump allocation and its freeing back to a marker by reading the arena's own
 * fields as well as the pointers it returns. The usual pattern is a fresh arena, enough
 * allocations to reach a known layout, and then a comparison of next_free, bytes_left and the
 * newest-to-oldest chunk list with figures worked out by hand. Those figures rest on 4048 usable
 * bytes in a small chunk and on sizes rounded up to 8, so changing either means reworking them.
 */
#include "utility/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The destructor frees the arena even when a failed ASSERT returns from the test early.
struct arena_holder {
  arena *a = arena_create();
  ~arena_holder() { arena_free(a); }
};

// Chunks of small objects and chunks holding one large object hang on the same list, so the count
// covers both.
std::size_t chunk_count(const arena *a) {
  std::size_t n = 0;
  for (const arena_chunk *c = a->newest; c != nullptr; c = c->older) n++;
  return n;
}

char *objects_of(arena_chunk *c) { return reinterpret_cast<char *>(c) + ARENA_CHUNK_HEADER; }

TEST(Arena, FreshArenaHasOneChunk) {
  arena_holder h;
  ASSERT_NE(h.a, nullptr);
  EXPECT_EQ(chunk_count(h.a), 1u);
  EXPECT_EQ(h.a->bytes_left, 4048u);
  EXPECT_EQ(h.a->next_free, objects_of(h.a->newest));
  EXPECT_EQ(h.a->newest->saved_next_free, nullptr);
}

// A request for 0 bytes is charged as 8, so two of them use up 16 bytes and still get different
// addresses.
TEST(Arena, SizeZeroGivesDistinctEightByteBlocks) {
  arena_holder h;
  char *p = static_cast<char *>(arena_alloc(h.a, 0));
  char *q = static_cast<char *>(arena_alloc(h.a, 0));
  EXPECT_EQ(q - p, 8);
  EXPECT_EQ(h.a->bytes_left, 4048u - 16);
}

TEST(Arena, ResultsAreEightAligned) {
  arena_holder h;
  for (std::size_t size : {1u, 3u, 7u, 9u, 13u, 600u, 2u}) {
    void *p = arena_alloc(h.a, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u) << size;
    std::memset(p, 0x5a, size);
  }
}

// A rounded size of 512 or more gets a chunk of its own; a smaller request
// that does not fit starts a new chunk of small objects.
TEST(Arena, LargeObjectThreshold) {
  struct row {
    std::size_t size;
    bool own_chunk;
  };
  // 504 is already a multiple of 8 and stays below 512, while 505 rounds up to 512 and so crosses
  // the threshold.
  for (row r : {row{504, false}, row{505, true}, row{511, true}, row{512, true}, row{5000, true}}) {
    arena_holder h;
    // 450 blocks of 8 take 3600 bytes and leave 448. That is less than each size in the table, so
    // every row has to open a second chunk, and the rows differ just in what kind it is.
    for (int i = 0; i < 450; i++) arena_alloc(h.a, 8);
    ASSERT_EQ(h.a->bytes_left, 448u);
    char *before = h.a->next_free;
    arena_chunk *first = h.a->newest;
    char *p = static_cast<char *>(arena_alloc(h.a, r.size));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, r.size);
    EXPECT_EQ(chunk_count(h.a), 2u) << r.size;
    EXPECT_EQ(p, objects_of(h.a->newest)) << r.size;
    EXPECT_EQ(h.a->newest->older, first) << r.size;
    // A large object's chunk must not disturb the small-object position. The position is kept in
    // saved_next_free, and the next 8-byte request carries on in the first chunk. A null
    // saved_next_free marks a chunk of small objects.
    if (r.own_chunk) {
      EXPECT_EQ(h.a->newest->saved_next_free, before) << r.size;
      EXPECT_EQ(h.a->next_free, before) << r.size;
      EXPECT_EQ(h.a->bytes_left, 448u) << r.size;
      EXPECT_EQ(arena_alloc(h.a, 8), before) << r.size;
    } else {
      EXPECT_EQ(h.a->newest->saved_next_free, nullptr) << r.size;
      EXPECT_EQ(h.a->next_free, p + 504) << r.size;
      EXPECT_EQ(h.a->bytes_left, 4048u - 504) << r.size;
    }
  }
}

// All 4048 bytes are still free here, so it is the size of 512 that sends the request to another
// chunk, not a lack of room.
TEST(Arena, LargeRequestGetsItsOwnChunkEvenWhenItFits) {
  arena_holder h;
  char *before = h.a->next_free;
  char *p = static_cast<char *>(arena_alloc(h.a, 512));
  EXPECT_EQ(p, objects_of(h.a->newest));
  EXPECT_EQ(chunk_count(h.a), 2u);
  EXPECT_EQ(h.a->next_free, before);
  EXPECT_EQ(h.a->bytes_left, 4048u);
  EXPECT_EQ(arena_alloc(h.a, 8), before);
}

TEST(Arena, EightByteStepsFillTheFirstChunkExactly) {
  arena_holder h;
  arena_chunk *first = h.a->newest;
  char *expect = objects_of(first);
  // 4048 / 8 is 506 blocks, which must lie end to end and leave nothing over. The next request is
  // then the first to need a new chunk.
  for (int i = 0; i < 4048 / 8; i++) {
    char *p = static_cast<char *>(arena_alloc(h.a, 8));
    ASSERT_EQ(p, expect) << i;
    expect += 8;
  }
  EXPECT_EQ(h.a->bytes_left, 0u);
  EXPECT_EQ(h.a->newest, first);
  char *p = static_cast<char *>(arena_alloc(h.a, 8));
  EXPECT_NE(h.a->newest, first);
  EXPECT_EQ(h.a->newest->older, first);
  EXPECT_EQ(p, objects_of(h.a->newest));
  EXPECT_EQ(h.a->bytes_left, 4040u);
}

// 500 blocks of 8 leave 48 bytes, too few for 56. The later 8-byte request would fit in those 48,
// yet it lands right behind the 56-byte block, because the arena does not go back to an earlier
// chunk's remainder.
TEST(Arena, RemainderTooSmallIsAbandoned) {
  arena_holder h;
  for (int i = 0; i < 500; i++) arena_alloc(h.a, 8);
  ASSERT_EQ(h.a->bytes_left, 48u);
  arena_chunk *first = h.a->newest;
  char *p = static_cast<char *>(arena_alloc(h.a, 56));
  EXPECT_NE(h.a->newest, first);
  EXPECT_EQ(p, objects_of(h.a->newest));
  char *q = static_cast<char *>(arena_alloc(h.a, 8));
  EXPECT_EQ(q, p + 56);
  EXPECT_EQ(h.a->bytes_left, 4048u - 64);
}

TEST(Arena, SizeThatWouldWrapIsRefused) {
  arena_holder h;
  char *next = h.a->next_free;
  // Rounding SIZE_MAX up to 8 would wrap to 0. SIZE_MAX - 7 is a multiple of 8 already, so there
  // the overflow comes from adding the chunk header. A refusal must leave the arena as it was.
  for (std::size_t size : {SIZE_MAX, SIZE_MAX - 7, SIZE_MAX - 16, SIZE_MAX - 22}) {
    EXPECT_EQ(arena_alloc(h.a, size), nullptr) << size;
  }
  EXPECT_EQ(h.a->next_free, next);
  EXPECT_EQ(chunk_count(h.a), 1u);
}

TEST(Arena, FreeBackToFirstObjectEmptiesTheArena) {
  arena_holder h;
  char *first = static_cast<char *>(arena_alloc(h.a, 24));
  // The sizes run from 40 to 739, so chunks of small objects and chunks of their own are mixed on
  // the list.
  for (int i = 0; i < 3000; i++) arena_alloc(h.a, 40 + i % 700);
  ASSERT_GT(chunk_count(h.a), 10u);
  arena_free_block(h.a, first);
  EXPECT_EQ(chunk_count(h.a), 1u);
  EXPECT_EQ(h.a->next_free, first);
  // The full 4048 shows that the block passed in is released too, along with everything allocated
  // after it.
  EXPECT_EQ(h.a->bytes_left, 4048u);
  EXPECT_EQ(arena_alloc(h.a, 16), first);
}

TEST(Arena, FreeBackToLargeObjectResumesWhereItWasMade) {
  arena_holder h;
  arena_alloc(h.a, 100);
  arena_alloc(h.a, 4500);  // a large chunk made before the marker
  arena_alloc(h.a, 200);
  char *next = h.a->next_free;
  std::uint32_t left = h.a->bytes_left;
  std::size_t chunks = chunk_count(h.a);
  char *large = static_cast<char *>(arena_alloc(h.a, 5000));
  // The sizes cycle through 100, 2400 and 4700, which puts both kinds of chunk on top of the
  // marker.
  for (int i = 0; i < 100; i++) arena_alloc(h.a, 100 + (i % 3) * 2300);
  // The marker starts a chunk of its own, so its address does not tell where small objects had got
  // to. That position has to come back from the chunk's saved pointer.
  arena_free_block(h.a, large);
  EXPECT_EQ(chunk_count(h.a), chunks);
  EXPECT_EQ(h.a->next_free, next);
  EXPECT_EQ(h.a->bytes_left, left);
  EXPECT_EQ(arena_alloc(h.a, 8), next);
}

TEST(Arena, LargeChunksMadeBeforeTheMarkerSurvive) {
  arena_holder h;
  arena_alloc(h.a, 64);
  char *kept = static_cast<char *>(arena_alloc(h.a, 4200));
  std::memset(kept, 7, 4200);
  char *marker = static_cast<char *>(arena_alloc(h.a, 32));
  arena_alloc(h.a, 4400);  // made after the marker: goes with it
  arena_alloc(h.a, 16);
  arena_alloc(h.a, 4600);
  ASSERT_EQ(chunk_count(h.a), 4u);
  // The marker sits at offset 64 of the first chunk. The 4200-byte chunk was made when the
  // position was 64 and stays, while the 4400-byte chunk was made at 96, past the marker, and
  // goes.
  arena_free_block(h.a, marker);
  EXPECT_EQ(chunk_count(h.a), 2u);
  EXPECT_EQ(objects_of(h.a->newest), kept);
  EXPECT_EQ(h.a->next_free, marker);
  // Still owned by the arena: the sanitizer tree catches a use after free.
  for (int i = 0; i < 4200; i++) ASSERT_EQ(kept[i], 7);
  EXPECT_EQ(arena_alloc(h.a, 32), marker);
}

TEST(Arena, FreeToMarkerInOlderSmallChunk) {
  arena_holder h;
  arena_chunk *first = h.a->newest;
  arena_alloc(h.a, 8);
  char *marker = static_cast<char *>(arena_alloc(h.a, 8));
  arena_alloc(h.a, 4100);  // its saved pointer is above the marker
  // A chunk holds 168 blocks of 24 bytes, so these spread over 12 chunks and the marker ends up
  // far down the list.
  for (int i = 0; i < 2000; i++) arena_alloc(h.a, 24);
  arena_alloc(h.a, 4300);
  ASSERT_GT(chunk_count(h.a), 5u);
  arena_free_block(h.a, marker);
  EXPECT_EQ(chunk_count(h.a), 1u);
  EXPECT_EQ(h.a->newest, first);
  EXPECT_EQ(h.a->next_free, marker);
  EXPECT_EQ(h.a->bytes_left, 4048u - 8);
}

TEST(Arena, RepeatedMarkAndFreeReusesMemory) {
  arena_holder h;
  char *base = static_cast<char *>(arena_alloc(h.a, 8));
  for (int round = 0; round < 50; round++) {
    char *marker = static_cast<char *>(arena_alloc(h.a, 8));
    // The sizes reach past 512 and past a whole small chunk, so each round builds up both kinds of
    // chunk before freeing.
    for (int i = 0; i < 200; i++) std::memset(arena_alloc(h.a, 1 + (i * 37) % 5000), 0, 1);
    arena_free_block(h.a, marker);
    EXPECT_EQ(chunk_count(h.a), 1u);
    EXPECT_EQ(h.a->next_free, base + 8);
  }
}

TEST(ArenaDeathTest, ForeignBlockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  arena_holder h;
  arena_alloc(h.a, 8);
  // A static array cannot lie inside a chunk of the arena, so the search for its owner must fail.
  static char elsewhere[16];
  EXPECT_DEATH(arena_free_block(h.a, elsewhere), "does not belong to the arena");
}

}  // namespace
