// Obstacks of the preprocessor draw on the exiting allocator: its pools never fail.
#pragma once

#include <cstdlib>
#include <obstack.h>

#include "utility/checked_alloc.h"

#ifndef obstack_chunk_alloc
#define obstack_chunk_alloc malloc_or_exit
#endif
#ifndef obstack_chunk_free
#define obstack_chunk_free free
#endif

inline void cpp_obstack_init(struct obstack *pool) {
  obstack_specify_allocation(pool, 0, 1, malloc_or_exit, free);
}

// The C library's alignment macro adds to a null base; that is its documented way of rounding.
__attribute__((no_sanitize("pointer-overflow"))) inline void *cpp_obstack_alloc(struct obstack *pool,
                                                                                  std::size_t size) {
  return obstack_alloc(pool, size);
}
