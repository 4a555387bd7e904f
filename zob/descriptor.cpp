// The descriptor: creation and release, the ways to open one, closing, and
// allocation from its arena.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utility/arena.h"
#include "zob/zob_internal.h"

namespace {

// Ids of descriptors, unique within the process.
uint32_t next_descriptor_id = 0;

// A '+' counts only as the second character: r+, w+ and a+ go both ways, another mode starting
// with r reads, and the rest write.
zob_direction direction_of_mode(const char *mode) {
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+') return zob_dir_both;
  if (mode[0] == 'r') return zob_dir_read;
  return zob_dir_write;
}

// A file written for execution gets the execute bits the file-creation mask
// allows.  Never fails the close.
void set_execute_bits(zob *abfd) {
  if (abfd->direction != zob_dir_write || (abfd->flags & (EXEC_P | DYNAMIC)) == 0) return;
  // An in-memory descriptor has no file of its name.
  if ((abfd->flags & ZOB_MEMORY_BACKED) != 0 || abfd->filename == nullptr) return;
  struct stat sb;
  if (stat(abfd->filename, &sb) != 0 || !S_ISREG(sb.st_mode)) return;
  // The mask can only be read by setting it, so it is set to 0 and put straight back. A file of
  // mode 0644 becomes 0755 under mask 022 and 0744 under mask 077.
  mode_t mask = umask(0);
  umask(mask);
  chmod(abfd->filename, (sb.st_mode | (0111 & ~mask)) & 0777);
}

}  // namespace

// The ways of opening below start here. The result has an arena and an empty section table but no
// target, name or stream; the caller fills these in and undoes its own failures with _zob_delete.
zob *_zob_new_descriptor() {
  auto *nbfd = static_cast<zob *>(zob_alloc_heap_zeroed(sizeof(zob)));
  if (nbfd == nullptr) return nullptr;
  nbfd->id = next_descriptor_id++;
  nbfd->memory = arena_create();
  if (nbfd->memory == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    free(nbfd);
    return nullptr;
  }
  nbfd->arch = &zob_arch_unknown;
  nbfd->direction = zob_dir_none;
  if (!zob_hash_setup_sized(&nbfd->section_index, _zob_section_table_new_entry,
                            sizeof(zob_section_table_entry), ZOB_SECTION_TABLE_BUCKETS)) {
    arena_free(nbfd->memory);
    free(nbfd);
    return nullptr;
  }
  return nbfd;
}

// A member reads through the archive's io, but shares the stream only when that io is the callback
// one. Deleting the member leaves the archive alone.
zob *_zob_new_member_descriptor(zob *archive) {
  zob *nbfd = _zob_new_descriptor();
  if (nbfd == nullptr) return nullptr;
  nbfd->target = archive->target;
  nbfd->io = archive->io;
  if (archive->io == &zob_io_callbacks) nbfd->stream = archive->stream;
  nbfd->parent_archive = archive;
  nbfd->direction = zob_dir_read;
  nbfd->target_was_default = archive->target_was_default;
  return nbfd;
}

void _zob_delete(zob *abfd) {
  // _zob_free_cached_info may already have dropped the table and arena. member_info is a heap
  // block, so it is freed in either case.
  if (abfd->memory != nullptr) {
    zob_hash_discard(&abfd->section_index);
    arena_free(abfd->memory);
  }
  free(abfd->member_info);
  free(abfd);
}

// Drops what lives in the arena while the descriptor itself stays. The pointers cleared here would
// otherwise dangle, and the null memory makes zob_alloc fail and _zob_delete skip the arena.
bool _zob_free_cached_info(zob *abfd) {
  if (abfd->memory != nullptr) {
    zob_hash_discard(&abfd->section_index);
    arena_free(abfd->memory);
  }
  abfd->sections = nullptr;
  abfd->last_section = nullptr;
  abfd->symbols = nullptr;
  abfd->format_data = nullptr;
  abfd->user_data = nullptr;
  abfd->memory = nullptr;
  return true;
}

zob *zob_open_file(const char *filename, const char *target, const char *mode, int fd) {
  zob *nbfd = _zob_new_descriptor();
  if (nbfd == nullptr) {
    if (fd != -1) close(fd);
    return nullptr;
  }
  if (zob_find_target(target, nbfd) == nullptr) {
    _zob_delete(nbfd);
    if (fd != -1) close(fd);
    return nullptr;
  }

  FILE *stream = fd != -1 ? fdopen(fd, mode) : _zob_open_host_file(filename, mode);
  if (stream == nullptr) {
    zob_set_error(zob_err_syscall);
    _zob_delete(nbfd);
    return nullptr;
  }
  nbfd->stream = stream;
  // Only the pointer is kept, so the caller's text must live as long as the descriptor uses it.
  nbfd->filename = filename;
  nbfd->direction = direction_of_mode(mode);
  if (!_zob_cache_insert(nbfd)) {
    fclose(stream);
    _zob_delete(nbfd);
    return nullptr;
  }
  nbfd->opened_before = true;
  // A file opened by its name can be opened by it again; a passed fd offers no such way back.
  nbfd->may_reopen = fd == -1;
  return nbfd;
}

zob *zob_open_read(const char *filename, const char *target) {
  return zob_open_file(filename, target, "r", -1);
}

zob *zob_fdopenr(const char *filename, const char *target, int fd) {
  int fdflags = fcntl(fd, F_GETFL, 0);
  if (fdflags == -1) {
    // close may change errno, so the reason for the fcntl failure is kept across it.
    int saved = errno;
    close(fd);
    errno = saved;
    zob_set_error(zob_err_syscall);
    return nullptr;
  }
  const char *mode;
  // The access bits alone choose the mode, which in turn sets the direction: an fd opened with
  // O_RDWR | O_APPEND gives "r+" and so zob_dir_both.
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

// If this fails, the stream is left open and still belongs to the caller.
zob *zob_open_stream_read(const char *filename, const char *target, FILE *stream) {
  zob *nbfd = _zob_new_descriptor();
  if (nbfd == nullptr) return nullptr;
  if (zob_find_target(target, nbfd) == nullptr) {
    _zob_delete(nbfd);
    return nullptr;
  }
  nbfd->stream = stream;
  nbfd->filename = filename;
  nbfd->direction = zob_dir_read;
  if (!_zob_cache_insert(nbfd)) {
    _zob_delete(nbfd);
    return nullptr;
  }
  return nbfd;
}

zob *zob_open_with_callbacks(const char *filename, const char *target, zob_open_fn open,
                             void *open_arg, zob_read_fn read, zob_close_fn close_fn,
                             zob_stat_fn stat_fn) {
  zob *nbfd = _zob_new_descriptor();
  if (nbfd == nullptr) return nullptr;
  if (zob_find_target(target, nbfd) == nullptr) {
    _zob_delete(nbfd);
    return nullptr;
  }
  nbfd->filename = filename;
  nbfd->direction = zob_dir_read;

  // The callback gets a descriptor that already has its target, name and direction. When it
  // returns null, no error is set here.
  void *stream = open(nbfd, open_arg);
  if (stream == nullptr) {
    _zob_delete(nbfd);
    return nullptr;
  }
  // The record lives in the arena and goes with it in _zob_delete; the caller's stream has to be
  // released through close_fn.
  auto *cb = static_cast<zob_callback_stream *>(zob_alloc(nbfd, sizeof(zob_callback_stream)));
  if (cb == nullptr) {
    // The caller's stream is ours now: give it back through its close.
    if (close_fn != nullptr) close_fn(nbfd, stream);
    _zob_delete(nbfd);
    return nullptr;
  }
  cb->stream = stream;
  cb->read = read;
  cb->close = close_fn;
  cb->stat = stat_fn;
  cb->position = 0;
  nbfd->stream = cb;
  nbfd->io = &zob_io_callbacks;
  return nbfd;
}

zob *zob_open_write(const char *filename, const char *target) {
  zob *nbfd = _zob_new_descriptor();
  if (nbfd == nullptr) return nullptr;
  if (zob_find_target(target, nbfd) == nullptr) {
    _zob_delete(nbfd);
    return nullptr;
  }
  nbfd->filename = filename;
  nbfd->direction = zob_dir_write;
  if (_zob_cache_open_file(nbfd) == nullptr) {
    zob_set_error(zob_err_syscall);
    _zob_delete(nbfd);
    return nullptr;
  }
  return nbfd;
}

// Makes a descriptor with neither stream nor direction. zob_make_writable gives it a memory
// buffer, and zob_make_readable then turns what was written into input.
zob *zob_create(const char *filename, zob *templ) {
  zob *nbfd = _zob_new_descriptor();
  if (nbfd == nullptr) return nullptr;
  nbfd->filename = filename;
  nbfd->direction = zob_dir_none;
  if (templ != nullptr) {
    nbfd->target = templ->target;
    zob_set_format(nbfd, zob_format_object);
  } else {
    // Without a target there is no make_empty to run yet.
    nbfd->format = zob_format_object;
  }
  return nbfd;
}

bool zob_make_writable(zob *abfd) {
  // Only a descriptor without a direction, as zob_create leaves it, can be switched, so the stream
  // of an opened file is not overwritten.
  if (abfd->direction != zob_dir_none) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  auto *mem = static_cast<zob_memory_buffer *>(zob_alloc_heap_zeroed(sizeof(zob_memory_buffer)));
  if (mem == nullptr) return false;
  abfd->stream = mem;
  abfd->io = &zob_io_memory;
  // zob_make_readable demands this flag, and set_execute_bits uses it to leave alone a file that
  // happens to bear the same name.
  abfd->flags |= ZOB_MEMORY_BACKED;
  abfd->origin = 0;
  abfd->direction = zob_dir_write;
  abfd->position = 0;
  return true;
}

bool zob_make_readable(zob *abfd) {
  if (abfd->direction != zob_dir_write || (abfd->flags & ZOB_MEMORY_BACKED) == 0 ||
      abfd->target == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Output is finished before the fields describing it are reset. stream and io stay as they are,
  // so reading starts at position 0 of the buffer just written.
  if (!abfd->target->write_out[abfd->format](abfd)) return false;
  if (!abfd->target->release_on_close(abfd)) return false;

  abfd->arch = &zob_arch_unknown;
  abfd->position = 0;
  abfd->format = zob_format_unknown;
  abfd->parent_archive = nullptr;
  abfd->origin = 0;
  abfd->section_count = 0;
  abfd->user_data = nullptr;
  abfd->may_reopen = false;
  abfd->opened_before = false;
  abfd->mod_time_known = false;
  abfd->output_started = false;
  abfd->target_was_default = true;
  abfd->direction = zob_dir_read;
  abfd->sections = nullptr;
  abfd->last_section = nullptr;
  abfd->symbol_count = 0;
  abfd->symbols = nullptr;
  abfd->format_data = nullptr;
  _zob_section_list_clear(abfd);
  // The result is not handed on: true from this function does not mean that the contents were
  // recognized.
  zob_recognize(abfd, zob_format_object);
  return true;
}

bool zob_close(zob *abfd) {
  // A descriptor made without a target has no format code to run.
  if (abfd->target != nullptr) {
    // If writing out or releasing fails, the descriptor is not freed and is still the caller's;
    // after a failed bclose it is gone all the same.
    if ((abfd->direction == zob_dir_write || abfd->direction == zob_dir_both) &&
        !abfd->target->write_out[abfd->format](abfd))
      return false;
    if (!abfd->target->release_on_close(abfd)) return false;
  }

  bool ok = abfd->io == nullptr || abfd->io->bclose(abfd) == 0;
  if (ok) set_execute_bits(abfd);
  _zob_delete(abfd);
  return ok;
}

// Unlike zob_close, this runs neither write_out nor release_on_close: the target code adds nothing
// to what has already been written.
bool zob_close_keep_contents(zob *abfd) {
  bool ok;
  if (abfd->io != nullptr && abfd->io != &zob_io_file_cache) {
    // A memory buffer or a caller's stream would otherwise be lost.
    ok = abfd->io->bclose(abfd) == 0;
  } else {
    ok = zob_cache_close(abfd);
  }
  if (ok) set_execute_bits(abfd);
  _zob_delete(abfd);
  return ok;
}

void *zob_alloc(zob *abfd, uint64_t size) {
  if (size == 0) size = 8;
  // Checked before the rounding, where size + 7 could wrap: UINT64_MAX - 3 would end up as 0. An
  // ordinary size goes up to a multiple of 8, such as 13 to 16.
  if (size > UINT64_MAX - 7 || size > SIZE_MAX - 64) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  size = (size + 7) & ~uint64_t{7};
  void *block = abfd->memory != nullptr ? arena_alloc(abfd->memory, size) : nullptr;
  if (block == nullptr) zob_set_error(zob_err_out_of_memory);
  return block;
}

namespace {

bool array_overflows(uint64_t count, uint64_t size) {
  constexpr uint64_t half = uint64_t{1} << 32;
  // Two factors below 2^32 cannot overflow 64 bits, so they skip the division. 2^33 times 2^31 is
  // caught, as UINT64_MAX / 2^31 is 2^33 - 1.
  return (count >= half || size >= half) && size != 0 && count > UINT64_MAX / size;
}

}  // namespace

void *zob_alloc_array(zob *abfd, uint64_t count, uint64_t size) {
  if (array_overflows(count, size)) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return zob_alloc(abfd, count * size);
}

void *zob_alloc_zeroed(zob *abfd, uint64_t size) {
  void *block = zob_alloc(abfd, size);
  // Only the requested bytes are cleared, not the padding; a request for 0 bytes gets its 8-byte
  // block as it is.
  if (block != nullptr && size != 0) memset(block, 0, size);
  return block;
}

void *zob_alloc_zeroed_array(zob *abfd, uint64_t count, uint64_t size) {
  if (array_overflows(count, size)) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  return zob_alloc_zeroed(abfd, count * size);
}

// The block must come from this same descriptor's arena.
void zob_release(zob *abfd, void *block) { arena_free_block(abfd->memory, block); }
