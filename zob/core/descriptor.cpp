// The descriptor: creation and release, the ways to open one, closing, and
// allocation from its arena.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utility/arena.h"
#include "zob/core/zob_internal.h"

namespace {

// Ids of descriptors, unique within the process.
uint32_t next_descriptor_id = 0;

zob_direction direction_of_mode(const char *mode) {
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+') return zob_dir_both;
  if (mode[0] == 'r') return zob_dir_read;
  return zob_dir_write;
}

// A file written for execution gets the execute bits the file-creation mask
// allows.  Never fails the close.
void set_execute_bits(zob *z) {
  if (z->direction != zob_dir_write || (z->flags & (EXEC_P | DYNAMIC)) == 0) return;
  // An in-memory descriptor has no file of its name.
  if ((z->flags & ZOB_MEMORY_BACKED) != 0 || z->filename == nullptr) return;
  struct stat sb;
  if (stat(z->filename, &sb) != 0 || !S_ISREG(sb.st_mode)) return;
  mode_t mask = umask(0);
  umask(mask);
  chmod(z->filename, (sb.st_mode | (0111 & ~mask)) & 0777);
}

}  // namespace

zob *_zob_new_descriptor() {
  auto *z = static_cast<zob *>(zob_alloc_heap_zeroed(sizeof(zob)));
  if (z == nullptr) return nullptr;
  z->id = next_descriptor_id++;
  // The arena and the section table are made on first use: an archive's
  // members are all opened before most of them are read.
  z->arch = &zob_arch_unknown;
  z->direction = zob_dir_none;
  return z;
}

zob *_zob_new_member_descriptor(zob *archive) {
  zob *z = _zob_new_descriptor();
  if (z == nullptr) return nullptr;
  z->target = archive->target;
  z->io = archive->io;
  if (archive->io == &zob_io_callbacks) z->stream = archive->stream;
  z->parent_archive = archive;
  z->direction = zob_dir_read;
  z->target_was_default = archive->target_was_default;
  return z;
}

void _zob_delete(zob *z) {
  zob_hash_discard(&z->section_index);
  arena_free(z->memory);
  free(z->member_info);
  free(z);
}

bool _zob_free_cached_info(zob *z) {
  zob_hash_discard(&z->section_index);
  arena_free(z->memory);
  z->sections = nullptr;
  z->last_section = nullptr;
  z->symbols = nullptr;
  z->format_data = nullptr;
  z->user_data = nullptr;
  z->memory = nullptr;
  z->memory_released = true;
  return true;
}

zob *zob_open_file(const char *filename, const char *target, const char *mode, int fd) {
  zob *z = _zob_new_descriptor();
  if (z == nullptr) {
    if (fd != -1) close(fd);
    return nullptr;
  }
  if (zob_find_target(target, z) == nullptr) {
    _zob_delete(z);
    if (fd != -1) close(fd);
    return nullptr;
  }

  FILE *stream = fd != -1 ? fdopen(fd, mode) : _zob_open_host_file(filename, mode);
  if (stream == nullptr) {
    zob_set_error(zob_err_syscall);
    _zob_delete(z);
    return nullptr;
  }
  z->stream = stream;
  z->filename = filename;
  z->direction = direction_of_mode(mode);
  if (!_zob_cache_insert(z)) {
    fclose(stream);
    _zob_delete(z);
    return nullptr;
  }
  z->opened_before = true;
  z->may_reopen = fd == -1;
  return z;
}

zob *zob_open_read(const char *filename, const char *target) {
  return zob_open_file(filename, target, "r", -1);
}

zob *zob_fdopenr(const char *filename, const char *target, int fd) {
  int fdflags = fcntl(fd, F_GETFL, 0);
  if (fdflags == -1) {
    int saved = errno;
    close(fd);
    errno = saved;
    zob_set_error(zob_err_syscall);
    return nullptr;
  }
  const char *mode;
  switch (fdflags & O_ACCMODE) {
    case O_RDONLY:
      mode = "r";
      break;
    case O_WRONLY:
    case O_RDWR:
      mode = "r+";
      break;
    default:
      _zob_internal_abort("zob/opncls", 355, "zob_fdopenr");
  }
  return zob_open_file(filename, target, mode, fd);
}

zob *zob_open_stream_read(const char *filename, const char *target, FILE *stream) {
  zob *z = _zob_new_descriptor();
  if (z == nullptr) return nullptr;
  if (zob_find_target(target, z) == nullptr) {
    _zob_delete(z);
    return nullptr;
  }
  z->stream = stream;
  z->filename = filename;
  z->direction = zob_dir_read;
  if (!_zob_cache_insert(z)) {
    _zob_delete(z);
    return nullptr;
  }
  return z;
}

zob *zob_open_with_callbacks(const char *filename, const char *target, zob_open_fn open,
                             void *open_arg, zob_read_fn read, zob_close_fn close_fn,
                             zob_stat_fn stat_fn) {
  zob *z = _zob_new_descriptor();
  if (z == nullptr) return nullptr;
  if (zob_find_target(target, z) == nullptr) {
    _zob_delete(z);
    return nullptr;
  }
  z->filename = filename;
  z->direction = zob_dir_read;

  void *stream = open(z, open_arg);
  if (stream == nullptr) {
    _zob_delete(z);
    return nullptr;
  }
  auto *cb = static_cast<zob_callback_stream *>(zob_alloc(z, sizeof(zob_callback_stream)));
  if (cb == nullptr) {
    // The caller's stream is ours now: give it back through its close.
    if (close_fn != nullptr) close_fn(z, stream);
    _zob_delete(z);
    return nullptr;
  }
  cb->stream = stream;
  cb->read = read;
  cb->close = close_fn;
  cb->stat = stat_fn;
  cb->position = 0;
  z->stream = cb;
  z->io = &zob_io_callbacks;
  return z;
}

zob *zob_open_write(const char *filename, const char *target) {
  zob *z = _zob_new_descriptor();
  if (z == nullptr) return nullptr;
  if (zob_find_target(target, z) == nullptr) {
    _zob_delete(z);
    return nullptr;
  }
  z->filename = filename;
  z->direction = zob_dir_write;
  if (_zob_cache_open_file(z) == nullptr) {
    zob_set_error(zob_err_syscall);
    _zob_delete(z);
    return nullptr;
  }
  return z;
}

zob *zob_open_write_memory(const char *filename, const char *target, uint64_t limit) {
  zob *z = _zob_new_descriptor();
  if (z == nullptr) return nullptr;
  if (zob_find_target(target, z) == nullptr) {
    _zob_delete(z);
    return nullptr;
  }
  auto *mem = static_cast<zob_memory_buffer *>(zob_alloc_heap_zeroed(sizeof(zob_memory_buffer)));
  if (mem == nullptr) {
    _zob_delete(z);
    return nullptr;
  }
  z->filename = filename;
  z->stream = mem;
  z->io = &zob_io_memory;
  z->flags |= ZOB_MEMORY_BACKED;
  z->direction = zob_dir_write;
  z->memory_limit = limit;
  return z;
}

namespace {

// An output that went on in its file, past its limit, ends as that file
// closed now (as zob_close closes one) and opened for reading; null on
// failure, the descriptor released either way.
zob *reopen_output_file(zob *z, const char *target, bool written) {
  const char *name = z->filename;
  bool ok = written && (z->io == nullptr || z->io->bflush(z) == 0);
  ok = z->target->release_on_close(z) && ok;
  ok = (z->io == nullptr || z->io->bclose(z) == 0) && ok;
  if (ok) set_execute_bits(z);
  _zob_delete(z);
  return ok ? zob_open_read(name, target) : nullptr;
}

}  // namespace

zob *zob_reopen_memory_output(zob *z, const char *target, bool raw) {
  if (z->direction != zob_dir_write) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  // A raw copy leaves the format's own state unwritten, as a close that
  // keeps the contents does.
  if (raw) z->format = zob_format_unknown;
  bool ok = raw || z->target->write_out[z->format](z);
  // Writing the format out may have taken it past its limit.
  if (z->io != &zob_io_memory) return reopen_output_file(z, target, ok);
  ok = z->target->release_on_close(z) && ok;
  zob *reader = ok ? _zob_new_descriptor() : nullptr;
  if (reader != nullptr && zob_find_target(target, reader) == nullptr) {
    _zob_delete(reader);
    reader = nullptr;
  }
  if (reader == nullptr) {
    z->io->bclose(z);
    _zob_delete(z);
    return nullptr;
  }
  reader->filename = z->filename;
  reader->stream = z->stream;
  reader->io = &zob_io_memory;
  reader->flags |= ZOB_MEMORY_BACKED;
  reader->direction = zob_dir_read;
  z->stream = nullptr;
  _zob_delete(z);
  return reader;
}

namespace {

// The file's bytes in a buffer of the memory stream's shape (its size
// rounded up to 128, zero past the end), or null.
uint8_t *read_whole_file(int fd, uint64_t size) {
  uint64_t allocated = (size + 127) & ~uint64_t{127};
  if (allocated == 0) allocated = 128;
  auto *data = static_cast<uint8_t *>(zob_alloc_heap_zeroed(allocated));
  if (data == nullptr) return nullptr;
  for (uint64_t done = 0; done < size;) {
    ssize_t got = read(fd, data + done, static_cast<size_t>(size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      free(data);
      return nullptr;
    }
    done += static_cast<uint64_t>(got);
  }
  return data;
}

bool starts_an_archive(const uint8_t *data, uint64_t size) {
  return size >= 8 && (memcmp(data, "!<arch>\n", 8) == 0 || memcmp(data, "!<thin>\n", 8) == 0);
}

}  // namespace

zob *zob_open_read_held(const char *filename, const char *target, uint64_t limit) {
  int saved_errno = errno;
  // Not blocking: a FIFO is refused below, not waited on.
  int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    errno = saved_errno;
    return nullptr;
  }
  struct stat sb;
  uint8_t *data = nullptr;
  uint64_t size = 0;
  if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size >= 0 &&
      static_cast<uint64_t>(sb.st_size) <= limit) {
    size = static_cast<uint64_t>(sb.st_size);
    data = read_whole_file(fd, size);
  }
  close(fd);
  zob *z = nullptr;
  zob_memory_buffer *mem = nullptr;
  if (data != nullptr && !starts_an_archive(data, size)) {
    z = _zob_new_descriptor();
    mem = static_cast<zob_memory_buffer *>(zob_alloc_heap_zeroed(sizeof(zob_memory_buffer)));
  }
  if (z != nullptr && mem != nullptr && zob_find_target(target, z) != nullptr) {
    *mem = zob_memory_buffer{size, data, 0};
    z->filename = filename;
    z->stream = mem;
    z->io = &zob_io_memory;
    z->flags |= ZOB_MEMORY_BACKED;
    z->direction = zob_dir_read;
    z->header_date = static_cast<int64_t>(sb.st_mtime);
    z->header_uid = static_cast<uint32_t>(sb.st_uid);
    z->header_gid = static_cast<uint32_t>(sb.st_gid);
    z->header_mode = static_cast<uint32_t>(sb.st_mode);
    z->header_fields_set = true;
    return z;
  }
  free(mem);
  free(data);
  if (z != nullptr) _zob_delete(z);
  // What the usual open reports is its own.
  errno = saved_errno;
  return nullptr;
}

zob *zob_create(const char *filename, zob *templ) {
  zob *z = _zob_new_descriptor();
  if (z == nullptr) return nullptr;
  z->filename = filename;
  z->direction = zob_dir_none;
  if (templ != nullptr) {
    z->target = templ->target;
    zob_set_format(z, zob_format_object);
  } else {
    // Without a target there is no make_empty to run yet.
    z->format = zob_format_object;
  }
  return z;
}

bool zob_make_writable(zob *z) {
  if (z->direction != zob_dir_none) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  auto *mem = static_cast<zob_memory_buffer *>(zob_alloc_heap_zeroed(sizeof(zob_memory_buffer)));
  if (mem == nullptr) return false;
  z->stream = mem;
  z->io = &zob_io_memory;
  z->flags |= ZOB_MEMORY_BACKED;
  z->origin = 0;
  z->direction = zob_dir_write;
  z->position = 0;
  return true;
}

bool zob_make_readable(zob *z) {
  if (z->direction != zob_dir_write || (z->flags & ZOB_MEMORY_BACKED) == 0 ||
      z->target == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (!z->target->write_out[z->format](z)) return false;
  if (!z->target->release_on_close(z)) return false;

  z->arch = &zob_arch_unknown;
  z->position = 0;
  z->format = zob_format_unknown;
  z->parent_archive = nullptr;
  z->origin = 0;
  z->section_count = 0;
  z->user_data = nullptr;
  z->may_reopen = false;
  z->opened_before = false;
  z->mod_time_known = false;
  z->output_started = false;
  z->target_was_default = true;
  z->direction = zob_dir_read;
  z->sections = nullptr;
  z->last_section = nullptr;
  z->symbol_count = 0;
  z->symbols = nullptr;
  z->format_data = nullptr;
  _zob_section_list_clear(z);
  zob_recognize(z, zob_format_object);
  return true;
}

namespace {

// The steps of zob_close; `kept` tells whether the descriptor is still there.
bool close_descriptor(zob *z, bool *kept) {
  *kept = true;
  // A descriptor made without a target has no format code to run.
  if (z->target != nullptr) {
    if (z->direction == zob_dir_write || z->direction == zob_dir_both) {
      if (!z->target->write_out[z->format](z)) return false;
      // A write the stream still holds may fail only now: the descriptor
      // stays, as after any other failure to write the file.
      if (z->io != nullptr && z->io->bflush(z) != 0) {
        zob_set_error(zob_err_syscall);
        return false;
      }
    }
    if (!z->target->release_on_close(z)) return false;
  }

  bool ok = z->io == nullptr || z->io->bclose(z) == 0;
  if (ok) set_execute_bits(z);
  _zob_delete(z);
  *kept = false;
  return ok;
}

}  // namespace

bool zob_close(zob *z) {
  bool kept;
  return close_descriptor(z, &kept);
}

bool zob_close_or_discard(zob *z) {
  bool kept;
  if (close_descriptor(z, &kept)) return true;
  if (!kept) return false;
  // The failure's reason is the caller's to report, not that of the release.
  zob_error_code error = zob_get_error();
  int saved_errno = errno;
  // Reading stops a second write; the format mark stays, so that the back
  // end releases what it made for this format (an ELF output's name pool).
  z->direction = zob_dir_read;
  if (!close_descriptor(z, &kept) && kept) {
    if (z->io != nullptr) z->io->bclose(z);
    _zob_delete(z);
  }
  zob_set_error(error);
  errno = saved_errno;
  return false;
}

bool zob_close_keep_contents(zob *z) {
  bool ok;
  if (z->io != nullptr && z->io != &zob_io_file_cache) {
    // A memory buffer or a caller's stream would otherwise be lost.
    ok = z->io->bclose(z) == 0;
  } else {
    ok = zob_cache_close(z);
  }
  if (ok) set_execute_bits(z);
  _zob_delete(z);
  return ok;
}

void *zob_alloc(zob *z, uint64_t size) {
  if (size == 0) size = 8;
  if (size > UINT64_MAX - 7 || size > SIZE_MAX - 64) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  size = (size + 7) & ~uint64_t{7};
  if (z->memory == nullptr && !z->memory_released) z->memory = arena_create();
  void *block = z->memory != nullptr ? arena_alloc(z->memory, size) : nullptr;
  if (block == nullptr) zob_set_error(zob_err_out_of_memory);
  return block;
}

namespace {

bool array_overflows(uint64_t count, uint64_t size) {
  constexpr uint64_t half = uint64_t{1} << 32;
  return (count >= half || size >= half) && size != 0 && count > UINT64_MAX / size;
}

}  // namespace

void *zob_alloc_array(zob *z, uint64_t count, uint64_t size) {
  if (array_overflows(count, size)) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return zob_alloc(z, count * size);
}

void *zob_alloc_zeroed(zob *z, uint64_t size) {
  void *block = zob_alloc(z, size);
  if (block != nullptr && size != 0) memset(block, 0, size);
  return block;
}

void *zob_alloc_zeroed_array(zob *z, uint64_t count, uint64_t size) {
  if (array_overflows(count, size)) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return zob_alloc_zeroed(z, count * size);
}

void zob_release(zob *z, void *block) { arena_free_block(z->memory, block); }
