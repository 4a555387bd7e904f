// Token slot blocks and the memory chunks spellings and permanent data come from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_lexer.h"
#include "utility/checked_alloc.h"

// Provides the storage behind the lexer: zeroed token slots in a doubly linked chain of blocks,
// and byte chunks from which text and aligned data are cut by moving a front pointer. Blocks are
// added on demand and kept until cpp_free_token_state. Chunks are not freed piece by piece either;
// release_chunks puts them on a spare list that get_chunk searches before it allocates.
// cpp_init_token_state must run first, because the pool functions read the current chunk without a
// null check.
void init_block(token_block *block, unsigned count) {
  block->first = static_cast<cpp_lexeme *>(calloc_or_exit(count, sizeof(cpp_lexeme)));
  block->end = block->first + count;
}

token_block *next_block(token_block *block) {
  if (block->next == nullptr) {
    auto *fresh = static_cast<token_block *>(calloc_or_exit(1, sizeof(token_block)));
    init_block(fresh, token_block_slots);
    fresh->prev = block;
    block->next = fresh;
  }
  return block->next;
}

// The descriptor sits right behind the data in the same allocation, so freeing base frees both.
// Rounding the size up to a multiple of 8, 13 to 16 for instance, keeps the descriptor aligned.
static mem_chunk *new_chunk(std::size_t size) {
  size = (size + 7) & ~std::size_t{7};
  if (size < mem_chunk_default_size) size = mem_chunk_default_size;
  auto *base = static_cast<unsigned char *>(malloc_or_exit(size + sizeof(mem_chunk)));
  auto *chunk = reinterpret_cast<mem_chunk *>(base + size);
  chunk->next = nullptr;
  chunk->base = chunk->front = base;
  chunk->limit = base + size;
  return chunk;
}

mem_chunk *get_chunk(cpp_instance *reader, std::size_t minimum) {
  for (mem_chunk **link = &reader->spare_chunks; *link != nullptr; link = &(*link)->next) {
    mem_chunk *chunk = *link;
    std::size_t size = chunk_size(chunk);
    // The upper bound saves large spare chunks for large requests: a request for 1000 bytes
    // accepts at most 1500 plus the default size.
    if (size >= minimum && size <= minimum * 3 / 2 + mem_chunk_default_size) {
      *link = chunk->next;
      chunk->next = nullptr;
      chunk->front = chunk->base;
      return chunk;
    }
  }
  return new_chunk(minimum);
}

void release_chunks(cpp_instance *reader, mem_chunk *chain) {
  if (chain == nullptr) return;
  mem_chunk **link = &reader->spare_chunks;
  while (*link != nullptr) link = &(*link)->next;
  *link = chain;
}

static std::size_t unused_room(const mem_chunk *chunk) { return static_cast<std::size_t>(chunk->limit - chunk->front); }

// Copies the bytes from front onwards, where an unfinished item is being built, into a new chunk
// and links the old one behind it. Pointers into the unfinished item must be taken anew from the
// returned chunk.
mem_chunk *grow_chunk_chained(cpp_instance *reader, mem_chunk *chunk, std::size_t minimum_extra) {
  mem_chunk *fresh = get_chunk(reader, minimum_extra);
  std::size_t room = unused_room(chunk);
  if (room > chunk_size(fresh)) room = chunk_size(fresh);
  std::memcpy(fresh->front, chunk->front, room);
  fresh->next = chunk;
  return fresh;
}

void grow_chunk(cpp_instance *reader, mem_chunk **chunk, std::size_t minimum_extra) {
  *chunk = grow_chunk_chained(reader, *chunk, minimum_extra + 2 * unused_room(*chunk));
}

void free_chunks(mem_chunk *chain) {
  while (chain != nullptr) {
    // The link lives inside the allocation that is about to be freed, so it has to be read first.
    mem_chunk *next = chain->next;
    std::free(chain->base);
    chain = next;
  }
}

static unsigned char *bump(cpp_instance *reader, mem_chunk **pool, std::size_t size, std::size_t align) {
  mem_chunk *chunk = *pool;
  // With align 16, a front whose address ends in 5 needs 11 bytes; the outer remainder turns 16
  // into 0 for one already aligned.
  auto misalign = [&](const mem_chunk *c) { return (align - reinterpret_cast<std::uintptr_t>(c->front) % align) % align; };
  if (unused_room(chunk) < size + misalign(chunk)) {
    // Asking for align extra bytes makes the item fit wherever the new chunk's front happens to
    // lie.
    mem_chunk *fresh = get_chunk(reader, size + align);
    fresh->next = chunk;
    *pool = chunk = fresh;
  }
  unsigned char *at = chunk->front + misalign(chunk);
  chunk->front = at + size;
  return at;
}

unsigned char *pool_alloc_text(cpp_instance *reader, std::size_t size) {
  return bump(reader, &reader->text_pool, size, 1);
}

void *pool_alloc_aligned(cpp_instance *reader, std::size_t size) {
  return bump(reader, &reader->aligned_pool, size, alignof(std::max_align_t));
}

void cpp_init_token_state(cpp_instance *reader) {
  init_block(&reader->first_block, token_block_slots);
  reader->current_block = &reader->first_block;
  reader->next_token = reader->first_block.first;
  reader->aligned_pool = new_chunk(mem_chunk_default_size);
  reader->text_pool = new_chunk(mem_chunk_default_size);
  reader->eof_token.kind = tok_eof;
  reader->paste_guard.kind = tok_padding;
  reader->paste_guard.val.source = nullptr;
}

void cpp_free_token_state(cpp_instance *reader) {
  free_chunks(reader->aligned_pool);
  free_chunks(reader->text_pool);
  free_chunks(reader->spare_chunks);
  reader->aligned_pool = reader->text_pool = reader->spare_chunks = nullptr;
  // The first block is embedded in the reader, so the loop starts after it and just its slots are
  // freed below.
  token_block *block = reader->first_block.next;
  while (block != nullptr) {
    token_block *next = block->next;
    std::free(block->first);
    std::free(block);
    block = next;
  }
  std::free(reader->first_block.first);
  reader->first_block = token_block{};
  for (uint32_t i = 0; i < reader->comments_used; ++i) std::free(reader->comments[i].text);
  std::free(reader->comments);
  reader->comments = nullptr;
  reader->comments_used = reader->comments_cap = 0;
}
