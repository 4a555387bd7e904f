// Heap allocation that fails softly: a failure sets "Memory exhausted" and
// returns null, and nothing here ends the process.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"

namespace {

// True when count * size cannot be represented.
bool product_overflows(uint64_t count, uint64_t size) {
  constexpr uint64_t half = uint64_t{1} << 32;
  return (count >= half || size >= half) && size != 0 && count > UINT64_MAX / size;
}

}  // namespace

void *zob_alloc_heap(uint64_t size) {
  void *block = malloc(size);
  if (block == nullptr && size != 0) zob_set_error(zob_err_out_of_memory);
  return block;
}

void *zob_alloc_heap_array(uint64_t count, uint64_t size) {
  if (product_overflows(count, size)) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return zob_alloc_heap(count * size);
}

void *zob_resize_heap(void *block, uint64_t size) {
  // realloc to 0 bytes may free the block and return null, which would read
  // as a failure that leaves the block valid.
  void *resized = block == nullptr ? malloc(size) : realloc(block, size != 0 ? size : 1);
  if (resized == nullptr && size != 0) zob_set_error(zob_err_out_of_memory);
  return resized;
}

void *zob_resize_heap_array(void *block, uint64_t count, uint64_t size) {
  if (product_overflows(count, size)) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return zob_resize_heap(block, count * size);
}

void *zob_resize_heap_or_free(void *block, uint64_t size) {
  void *resized = zob_resize_heap(block, size);
  if (resized == nullptr) free(block);
  return resized;
}

void *zob_alloc_heap_zeroed(uint64_t size) {
  void *block = zob_alloc_heap(size);
  if (block != nullptr && size != 0) memset(block, 0, size);
  return block;
}

void *zob_alloc_heap_zeroed_array(uint64_t count, uint64_t size) {
  if (product_overflows(count, size)) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return zob_alloc_heap_zeroed(count * size);
}
