// The reader's own memory: pages from mmap with a first-fit free list,
// growable vectors, and read-only views of files.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "backtrace/wendel.h"

namespace {

// Hands out memory that comes from mmap rather than malloc. wendel_alloc tries the free list in
// the state first and maps new pages otherwise; wendel_free puts blocks on that list, using their
// own first bytes for the link and size. No header precedes a block, so callers must pass its size
// when freeing. Vectors grow through these two functions, while file views are separate mappings
// with their own release call.
std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Works only when unit is a power of two: round_up(20, 8) is 27 with the low three bits cleared,
// 24.
std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) & ~(unit - 1); }

// Tries once and never waits. Callers need a way on without the free list, and must call drop_lock
// only after success.
bool take_lock(wendel_state *state) {
  if (!state->threaded) return true;
  return __atomic_exchange_n(&state->lock, 1, __ATOMIC_ACQUIRE) == 0;
}

void drop_lock(wendel_state *state) {
  if (state->threaded) __atomic_store_n(&state->lock, 0, __ATOMIC_RELEASE);
}

// The caller must already hold the lock. Blocks too small for the list node are simply lost.
void add_free(wendel_state *state, void *block, std::size_t size) {
  if (size < sizeof(wendel_free_block)) return;
  auto free_block = static_cast<wendel_free_block *>(block);
  free_block->next = state->free_list;
  free_block->size = size;
  state->free_list = free_block;
}

}  // namespace

void *wendel_alloc(wendel_state *state, std::size_t size, wendel_error_callback error, void *data) {
  // This limit also keeps the rounding below from wrapping.
  if (size > SIZE_MAX / 2) {
    error(data, "mmap", ENOMEM);
    return nullptr;
  }
  if (take_lock(state)) {
    void *found = nullptr;
    for (wendel_free_block **link = &state->free_list; *link != nullptr; link = &(*link)->next) {
      if ((*link)->size < size) continue;
      wendel_free_block *block = *link;
      *link = block->next;
      std::size_t used = round_up(size, 8);
      // The unused tail goes back on the list: 20 bytes from a 64-byte block use 24 and return 40.
      // add_free is called directly because the lock is held, and wendel_free would fail to take
      // it and drop the tail.
      if (used < block->size && block->size - used >= 16) {
        add_free(state, reinterpret_cast<char *>(block) + used, block->size - used);
      }
      found = block;
      break;
    }
    drop_lock(state);
    if (found != nullptr) return found;
  }
  std::size_t length = round_up(size == 0 ? 1 : size, page_size());
  void *pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    error(data, "mmap", errno);
    return nullptr;
  }
  std::size_t used = round_up(size, 8);
  // The lock has been released by now, so the rest of the new pages goes through wendel_free.
  if (used < length) wendel_free(state, static_cast<char *>(pages) + used, length - used, error, data);
  return pages;
}

void wendel_free(wendel_state *state, void *block, std::size_t size, wendel_error_callback, void *) {
  if (block == nullptr || size < 16) return;
  if (!take_lock(state)) return;  // contended: the block is dropped
  add_free(state, block, size);
  drop_lock(state);
}

// Returns room for size more bytes at the end of the vector. Growing moves the contents, so
// pointers from earlier calls may become invalid.
void *wendel_vector_grow(wendel_state *state, std::size_t size, wendel_error_callback error, void *data,
                         wendel_vector *vector) {
  if (size > vector->room) {
    std::size_t page = page_size();
    std::size_t wanted;
    // With 4096-byte pages, a first request for 24 bytes reserves 384; 1500 + 600 bytes would
    // double to 4200 and is capped at 4096; 4000 + 200 rounds up to 8192.
    if (vector->size == 0) {
      wanted = 16 * size;
    } else if (vector->size + size < page) {
      wanted = 2 * (vector->size + size);
      if (wanted > page) wanted = page;
    } else {
      wanted = round_up(vector->size + size, page);
    }
    void *block = wendel_alloc(state, wanted, error, data);
    if (block == nullptr) return nullptr;
    if (vector->size != 0) std::memcpy(block, vector->base, vector->size);
    // Must follow the copy, since freeing overwrites the start of the old block with the list
    // node.
    wendel_free(state, vector->base, vector->size + vector->room, error, data);
    vector->base = block;
    vector->room = wanted - vector->size;
  }
  void *result = static_cast<char *>(vector->base) + vector->size;
  vector->size += size;
  vector->room -= size;
  return result;
}

// Gives the finished bytes to the caller and moves the base past them. The room is unchanged, so
// the next vector continues in the same block.
void *wendel_vector_finish(wendel_state *, wendel_vector *vector) {
  void *finished = vector->base;
  vector->base = static_cast<char *>(vector->base) + vector->size;
  vector->size = 0;
  return finished;
}

// Returns the unused tail to the free list; the contents stay at base.
int wendel_vector_release(wendel_state *state, wendel_vector *vector, wendel_error_callback error, void *data) {
  std::size_t keep = round_up(vector->size, 8);
  std::size_t total = vector->size + vector->room;
  if (keep < total) wendel_free(state, static_cast<char *>(vector->base) + keep, total - keep, error, data);
  vector->room = 0;
  return 1;
}

int wendel_open(const char *file_name, wendel_error_callback error, void *data, bool *does_not_exist) {
  if (does_not_exist != nullptr) *does_not_exist = false;
  int descriptor = open(file_name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT && does_not_exist != nullptr) *does_not_exist = true;
    else error(data, file_name, errno);
  }
  return descriptor;
}

bool wendel_close(int descriptor, wendel_error_callback error, void *data) {
  if (close(descriptor) < 0) {
    error(data, "close", errno);
    return false;
  }
  return true;
}

bool wendel_get_view(wendel_state *, int descriptor, uint64_t offset, uint64_t size, wendel_error_callback error,
                     void *data, wendel_view *view) {
  uint64_t page = page_size();
  // mmap needs a page-aligned offset. With 4096-byte pages, offset 0x1234 and size 0x100 map from
  // 0x1000, and data points 0x234 into the mapping.
  uint64_t start = offset & ~(page - 1);
  uint64_t length = round_up(static_cast<std::size_t>(size + (offset - start)), page);
  void *base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    error(data, "mmap", errno);
    return false;
  }
  view->base = base;
  view->length = length;
  view->data = static_cast<char *>(base) + (offset - start);
  return true;
}

void wendel_release_view(wendel_state *, wendel_view *view, wendel_error_callback error, void *data) {
  // An empty or already released view is ignored, which lets error paths release views without
  // tracking which were filled.
  if (view->base == nullptr) return;
  if (munmap(view->base, view->length) < 0) error(data, "munmap", errno);
  view->base = nullptr;
}
