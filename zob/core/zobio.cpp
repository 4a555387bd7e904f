// Reading, writing and positioning a descriptor through its stream
// operations, and the memory and caller-callback instances of them.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"

namespace {

// Sum of the origins of a member and its enclosing archives, except the
// outermost archive's own.
uint64_t origin_offset(const zob *z) {
  uint64_t offset = 0;
  for (const zob *p = z; p->parent_archive != nullptr; p = p->parent_archive)
    offset += p->origin;
  return offset;
}

// The member's data size, for clipping reads at its end.
bool member_data_size(const zob *z, uint64_t *size) {
  if (z->member_info == nullptr) return false;
  *size = z->member_info->data_size;
  return true;
}

}  // namespace

int64_t zob_read(void *buffer, int64_t count, zob *z) {
  if (z->io == nullptr) return 0;
  uint64_t size;
  if (member_data_size(z, &size)) {
    if (z->position >= size) return 0;
    uint64_t left = size - z->position;
    if (count > 0 && static_cast<uint64_t>(count) > left) count = static_cast<int64_t>(left);
  }
  int64_t n = z->io->bread(z, buffer, count);
  if (n > 0) z->position += static_cast<uint64_t>(n);
  return n;
}

int64_t zob_write(const void *buffer, int64_t count, zob *z) {
  int64_t n = 0;
  if (z->io != nullptr) {
    n = z->io->bwrite(z, buffer, count);
    if (n > 0) z->position += static_cast<uint64_t>(n);
  }
  if (n != count) {
    // A stream that failed keeps the host's reason (a size limit is not a
    // full disk); a short count without one is taken as a full disk.
    if (n >= 0 || errno == 0) errno = ENOSPC;
    zob_set_error(zob_err_syscall);
  }
  return n;
}

int64_t zob_tell(zob *z) {
  if (z->io == nullptr) return 0;
  int64_t position = z->io->btell(z);
  if (position != -1) position -= static_cast<int64_t>(origin_offset(z));
  z->position = static_cast<uint64_t>(position);
  return position;
}

int zob_seek(zob *z, int64_t offset, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR) _zob_assert_fail("zob/zobio", 287);
  if (whence == SEEK_CUR && offset == 0) return 0;
  if (z->format != zob_format_archive && z->parent_archive == nullptr &&
      z->member_info == nullptr && whence == SEEK_SET &&
      static_cast<uint64_t>(offset) == z->position)
    return 0;

  int64_t file_offset = offset;
  if (whence == SEEK_SET) file_offset += static_cast<int64_t>(origin_offset(z));

  int result = z->io != nullptr ? z->io->bseek(z, file_offset, whence) : -1;
  if (result == 0) {
    if (whence == SEEK_SET)
      z->position = static_cast<uint64_t>(offset);
    else
      z->position += static_cast<uint64_t>(offset);
    return 0;
  }

  int saved = errno;
  zob_tell(z);
  if (saved == EINVAL) {
    zob_set_error(zob_err_truncated);
  } else {
    zob_set_error(zob_err_syscall);
    errno = saved;
  }
  return result;
}

int zob_flush(zob *z) { return z->io != nullptr ? z->io->bflush(z) : 0; }

int zob_stat(zob *z, struct stat *sb) {
  int result = z->io != nullptr ? z->io->bstat(z, sb) : -1;
  if (result < 0) zob_set_error(zob_err_syscall);
  return result;
}

int64_t zob_mod_time(zob *z) {
  if (z->mod_time_known) return z->mod_time;
  if (z->io == nullptr) return 0;
  struct stat sb;
  if (z->io->bstat(z, &sb) != 0) return 0;
  z->mod_time = sb.st_mtime;
  return z->mod_time;
}

uint64_t zob_file_size(zob *z) {
  if (z->io == nullptr) return 0;
  struct stat sb;
  if (z->io->bstat(z, &sb) != 0) return 0;
  return static_cast<uint64_t>(sb.st_size);
}

void *zob_map_region(zob *z, void *addr_hint, uint64_t length, int prot, int flags,
                     int64_t offset, void **map_base, uint64_t *map_length) {
  if (z->io == nullptr) return reinterpret_cast<void *>(~uintptr_t{0});
  return z->io->bmmap(z, addr_hint, length, prot, flags, offset, map_base, map_length);
}

// ---------------------------------------------------------------------------
// Memory buffers

namespace {

constexpr uint64_t MEMORY_GRANULE = 128;

uint64_t rounded_allocation(uint64_t size) {
  return (size + MEMORY_GRANULE - 1) / MEMORY_GRANULE * MEMORY_GRANULE;
}

void memory_lose_data(zob_memory_buffer *mem) {
  free(mem->data);
  mem->data = nullptr;
  mem->size = 0;
  mem->allocated = 0;
}

// Grows the buffer to `new_size` bytes in use, zeroing the new allocation
// tail.  The allocation at least doubles when it must grow, so that many
// small writes cost no more than one large one, but not past `limit`
// (0: none) when the size fits it.  On failure the data is gone and the
// size is 0.
bool memory_grow(zob_memory_buffer *mem, uint64_t new_size, uint64_t limit) {
  uint64_t old_alloc = mem->allocated != 0 ? mem->allocated : rounded_allocation(mem->size);
  uint64_t needed = rounded_allocation(new_size);
  if (new_size < mem->size || needed < new_size) {
    memory_lose_data(mem);
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  if (needed > old_alloc || mem->data == nullptr) {
    uint64_t doubled = old_alloc <= UINT64_MAX / 4 ? rounded_allocation(old_alloc * 2) : 0;
    uint64_t new_alloc = doubled > needed ? doubled : needed;
    uint64_t most = rounded_allocation(limit);
    if (limit != 0 && most >= needed && new_alloc > most) new_alloc = most;
    auto *data = static_cast<uint8_t *>(zob_resize_heap_or_free(mem->data, new_alloc));
    if (data == nullptr) {
      // The old block went with the failed resize.
      mem->data = nullptr;
      memory_lose_data(mem);
      return false;
    }
    uint64_t from = mem->data == nullptr ? 0 : old_alloc;
    memset(data + from, 0, new_alloc - from);
    mem->data = data;
    mem->allocated = new_alloc;
  }
  mem->size = new_size;
  return true;
}

bool over_limit(const zob *z, uint64_t end) {
  return z->memory_limit != 0 && end > z->memory_limit;
}

// Moves an output about to grow past its limit to a new file of its name:
// the bytes held so far are written there and the output goes on through
// the file, as one opened by name would, the position kept.  False, the
// output still in memory, when the file cannot be made or written.
bool memory_spill(zob *z) {
  auto *mem = static_cast<zob_memory_buffer *>(z->stream);
  uint64_t position = z->position;
  z->stream = nullptr;
  z->io = nullptr;
  z->flags &= ~ZOB_MEMORY_BACKED;
  if (_zob_cache_open_file(z) == nullptr) {
    int saved = errno;
    z->stream = mem;
    z->io = &zob_io_memory;
    z->flags |= ZOB_MEMORY_BACKED;
    errno = saved;
    return false;
  }
  z->memory_limit = 0;
  int64_t size = static_cast<int64_t>(mem->size);
  bool ok = size == 0 || z->io->bwrite(z, mem->data, size) == size;
  ok = ok && z->io->bseek(z, static_cast<int64_t>(position), SEEK_SET) == 0;
  z->position = position;
  free(mem->data);
  free(mem);
  return ok;
}

int64_t memory_bread(zob *z, void *buffer, int64_t count) {
  auto *mem = static_cast<zob_memory_buffer *>(z->stream);
  uint64_t available = z->position < mem->size ? mem->size - z->position : 0;
  uint64_t want = count > 0 ? static_cast<uint64_t>(count) : 0;
  uint64_t n = want < available ? want : available;
  if (n != 0) memcpy(buffer, mem->data + z->position, n);
  if (n < want) zob_set_error(zob_err_truncated);
  return static_cast<int64_t>(n);
}

int64_t memory_bwrite(zob *z, const void *buffer, int64_t count) {
  auto *mem = static_cast<zob_memory_buffer *>(z->stream);
  if (count <= 0) return count < 0 ? -1 : 0;
  uint64_t end = z->position + static_cast<uint64_t>(count);
  if (end < z->position) {
    zob_set_error(zob_err_out_of_memory);
    return 0;
  }
  if (end > mem->size && over_limit(z, end)) {
    if (!memory_spill(z)) return -1;
    return z->io->bwrite(z, buffer, count);
  }
  if (end > mem->size && !memory_grow(mem, end, z->memory_limit)) return 0;
  memcpy(mem->data + z->position, buffer, static_cast<size_t>(count));
  return count;
}

int64_t memory_btell(zob *z) { return static_cast<int64_t>(z->position); }

int memory_bseek(zob *z, int64_t offset, int whence) {
  auto *mem = static_cast<zob_memory_buffer *>(z->stream);
  int64_t base = whence == SEEK_SET ? 0 : static_cast<int64_t>(z->position);
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    z->position = 0;
    errno = EINVAL;
    return -1;
  }
  uint64_t position = static_cast<uint64_t>(target);
  if (position <= mem->size) return 0;
  if (z->direction == zob_dir_write || z->direction == zob_dir_both) {
    if (over_limit(z, position)) {
      if (!memory_spill(z)) return -1;
      return z->io->bseek(z, offset, whence);
    }
    if (!memory_grow(mem, position, z->memory_limit)) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  z->position = mem->size;
  errno = EINVAL;
  zob_set_error(zob_err_truncated);
  return -1;
}

int memory_bclose(zob *z) {
  auto *mem = static_cast<zob_memory_buffer *>(z->stream);
  if (mem != nullptr) free(mem->data);
  free(mem);
  z->stream = nullptr;
  return 0;
}

int memory_bflush(zob *) { return 0; }

int memory_bstat(zob *z, struct stat *sb) {
  auto *mem = static_cast<zob_memory_buffer *>(z->stream);
  memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(mem->size);
  return 0;
}

void *memory_bmmap(zob *, void *, uint64_t, int, int, int64_t, void **, uint64_t *) {
  return reinterpret_cast<void *>(~uintptr_t{0});
}

// ---------------------------------------------------------------------------
// Caller callbacks

int64_t stream_bread(zob *z, void *buffer, int64_t count) {
  auto *cb = static_cast<zob_callback_stream *>(z->stream);
  int64_t n = cb->read(z, cb->stream, buffer, count, cb->position);
  if (n >= 0) cb->position += n;
  return n;
}

int64_t stream_bwrite(zob *, const void *, int64_t) { return -1; }

int64_t stream_btell(zob *z) {
  return static_cast<zob_callback_stream *>(z->stream)->position;
}

int stream_bseek(zob *z, int64_t offset, int whence) {
  auto *cb = static_cast<zob_callback_stream *>(z->stream);
  if (whence == SEEK_SET) {
    cb->position = offset;
  } else if (whence == SEEK_CUR) {
    cb->position += offset;
  } else {
    return -1;
  }
  return 0;
}

int stream_bclose(zob *z) {
  auto *cb = static_cast<zob_callback_stream *>(z->stream);
  int result = 0;
  if (cb != nullptr && cb->close != nullptr) result = cb->close(z, cb->stream);
  z->stream = nullptr;
  return result;
}

int stream_bflush(zob *) { return 0; }

int stream_bstat(zob *z, struct stat *sb) {
  auto *cb = static_cast<zob_callback_stream *>(z->stream);
  memset(sb, 0, sizeof *sb);
  return cb->stat != nullptr ? cb->stat(z, cb->stream, sb) : 0;
}

void *stream_bmmap(zob *, void *, uint64_t, int, int, int64_t, void **, uint64_t *) {
  return reinterpret_cast<void *>(~uintptr_t{0});
}

}  // namespace

const zob_io_ops zob_io_memory = {
    memory_bread, memory_bwrite, memory_btell, memory_bseek,
    memory_bclose, memory_bflush, memory_bstat, memory_bmmap,
};

const zob_io_ops zob_io_callbacks = {
    stream_bread, stream_bwrite, stream_btell, stream_bseek,
    stream_bclose, stream_bflush, stream_bstat, stream_bmmap,
};
