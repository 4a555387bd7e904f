// The open-file cache: host files of descriptors in one ring, most recently
// used first, closed when too many are open and reopened on the next access.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "utility/file_names.h"
#include "zob/core/zob_internal.h"

namespace {

struct cache_state {
  zob *head = nullptr;  // most recently used; head->cache_prev is the least
  int open_count = 0;
  int max_open = 0;     // 0 until computed
  uint64_t page_mask = 0;
};

cache_state cache;

constexpr int64_t READ_PIECE = 8 * 1024 * 1024;

// A regular file that is only read goes through blocks of our own and
// pread, so that a seek is bookkeeping: readers seek many times between
// reads (recognisers, archive members), and the C library makes a system
// call for nearly every seek, even inside its buffer.  The position is the
// stream's, shared by an archive and its members as the C library's is.
// Blocks the size of the C library's buffer and aligned as it is, so that
// a file changed behind the reader is read again where the C library would
// read it again.  The block filled before the last one is kept while it is
// its neighbour: a reader going back and forth across a block boundary (an
// archive member's headers, tables and names) then reads each block once.
constexpr size_t HOST_BLOCK = 4096;

struct host_block {
  off_t start;
  size_t length;  // 0: holds nothing
  unsigned char bytes[HOST_BLOCK];
};

struct host_reader {
  int fd;
  struct stat status;  // taken once: the file is only read
  off_t position;
  unsigned newest;  // the block filled last
  host_block blocks[2];
};

// Per open host file: its reader, or null for one read through the C
// library (written, or not a regular file).  Never destroyed, so readers of
// files still open at exit stay reachable.
std::unordered_map<FILE *, host_reader *> &host_readers = *new std::unordered_map<FILE *, host_reader *>;

// The last lookup, asked again for nearly every read.
FILE *last_reader_file = nullptr;
host_reader *last_reader = nullptr;

void forget_host_reader(FILE *file) {
  if (file == last_reader_file) last_reader_file = nullptr;
  auto found = host_readers.find(file);
  if (found == host_readers.end()) return;
  free(found->second);
  host_readers.erase(found);
}

// A file written goes through a window of our own and pwrite, as a file
// read goes through host blocks: writers seek back and forth (a header is
// written last), and at every seek the C library flushes its buffer, moves
// the descriptor and reads a buffer's worth again.  The window holds bytes
// written from `start` on, `length` of them; a write that cannot join it
// sends it to the file first.  The position is the stream's.
constexpr size_t OUTPUT_BUFFER = 64 * 1024;

struct host_writer {
  int fd;
  off_t position;
  off_t start;
  size_t length;
  // The file's size as far as we know: bytes from here on are not in it, so
  // they read as zeros once a later byte is written.
  off_t file_end;
  unsigned char bytes[OUTPUT_BUFFER];
};

std::unordered_map<FILE *, host_writer *> &host_writers =
    *new std::unordered_map<FILE *, host_writer *>;

host_writer *writer_of(FILE *file) {
  if (host_writers.empty()) return nullptr;
  auto found = host_writers.find(file);
  return found != host_writers.end() ? found->second : nullptr;
}

// What is not a regular file (a pipe cannot take pwrite) the C library
// writes, through a buffer larger than its page-sized one.
std::unordered_map<FILE *, char *> &output_buffers = *new std::unordered_map<FILE *, char *>;

FILE *with_output_buffer(FILE *file) {
  auto *buffer = static_cast<char *>(malloc(OUTPUT_BUFFER));
  if (buffer != nullptr && setvbuf(file, buffer, _IOFBF, OUTPUT_BUFFER) == 0)
    output_buffers[file] = buffer;
  else
    free(buffer);
  return file;
}

// A file of ours opened for writing, at position 0.  `made` tells that the
// open has just created it, a regular file and empty.
FILE *with_writer(FILE *file, bool made) {
  if (file == nullptr) return nullptr;
  struct stat sb;
  if (made) {
    sb.st_size = 0;
  } else if (fstat(fileno(file), &sb) != 0 || !S_ISREG(sb.st_mode)) {
    return with_output_buffer(file);
  }
  auto *w = static_cast<host_writer *>(malloc(sizeof(host_writer)));
  if (w != nullptr) {
    w->fd = fileno(file);
    w->position = 0;
    w->start = 0;
    w->length = 0;
    w->file_end = sb.st_size;
    host_writers[file] = w;
    return file;
  }
  return with_output_buffer(file);
}

bool write_at(host_writer *w, const unsigned char *bytes, size_t count, off_t at) {
  while (count > 0) {
    ssize_t n = pwrite(w->fd, bytes, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      zob_set_error(zob_err_syscall);
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
    at += n;
    if (at > w->file_end) w->file_end = at;
  }
  return true;
}

bool writer_flush(host_writer *w) {
  if (w->length == 0) return true;
  bool ok = write_at(w, w->bytes, w->length, w->start);
  w->length = 0;
  return ok;
}

// Whether `n` bytes at `at` can join the window: both fit in it, and the
// bytes between them, if any, lie past the file's end, where the file would
// read zeros too.  An object writer going back to its headers then makes one
// write of a small file.
bool joins_window(const host_writer *w, off_t at, size_t n) {
  constexpr off_t room = static_cast<off_t>(OUTPUT_BUFFER);
  if (w->length == 0 || n > OUTPUT_BUFFER || at > std::numeric_limits<off_t>::max() - room)
    return false;
  off_t end = w->start + static_cast<off_t>(w->length);
  off_t write_end = at + static_cast<off_t>(n);
  off_t low = at < w->start ? at : w->start;
  off_t high = write_end > end ? write_end : end;
  if (high - low > room) return false;
  if (at > end) return end >= w->file_end;
  if (write_end < w->start) return write_end >= w->file_end;
  return true;
}

// Makes the window start at `at`, before its bytes, with zeros between.
void extend_window_down(host_writer *w, off_t at) {
  auto shift = static_cast<size_t>(w->start - at);
  memmove(w->bytes + shift, w->bytes, w->length);
  memset(w->bytes, 0, shift);
  w->start = at;
  w->length += shift;
}

int64_t writer_write(host_writer *w, const void *buffer, int64_t count) {
  auto n = static_cast<size_t>(count);
  off_t at = w->position;
  if (!joins_window(w, at, n)) {
    if (!writer_flush(w)) return -1;
    if (n >= OUTPUT_BUFFER) {
      if (!write_at(w, static_cast<const unsigned char *>(buffer), n, at)) return -1;
      w->position += static_cast<off_t>(n);
      return count;
    }
    w->start = at;
  } else if (at < w->start) {
    extend_window_down(w, at);
  }
  size_t offset = static_cast<size_t>(at - w->start);
  if (offset > w->length) memset(w->bytes + w->length, 0, offset - w->length);
  memcpy(w->bytes + offset, buffer, n);
  if (offset + n > w->length) w->length = offset + n;
  w->position += static_cast<off_t>(n);
  return count;
}

// Reads what was written, from the file once the window is in it.
int64_t writer_read(host_writer *w, void *buffer, int64_t count) {
  if (!writer_flush(w)) return -1;
  int64_t total = 0;
  auto *out = static_cast<unsigned char *>(buffer);
  while (total < count) {
    int64_t want = count - total < READ_PIECE ? count - total : READ_PIECE;
    ssize_t got = pread(w->fd, out + total, static_cast<size_t>(want), w->position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      zob_set_error(zob_err_syscall);
      return total > 0 ? total : -1;
    }
    if (got == 0) {
      zob_set_error(zob_err_truncated);
      break;
    }
    total += got;
    w->position += got;
  }
  return total;
}

// Closes a host file, sending a writer's window to it first.
int close_host_file(FILE *file) {
  bool flushed = true;
  auto found = host_writers.find(file);
  if (found != host_writers.end()) {
    flushed = writer_flush(found->second);
    free(found->second);
    host_writers.erase(found);
  }
  int saved = errno;
  int result = fclose(file);
  auto buffer = output_buffers.find(file);
  if (buffer != output_buffers.end()) {
    free(buffer->second);
    output_buffers.erase(buffer);
  }
  if (!flushed) {
    errno = saved;
    return EOF;
  }
  return result;
}

void ring_unlink(zob *z) {
  if (z->cache_next == z) {
    cache.head = nullptr;
  } else {
    z->cache_prev->cache_next = z->cache_next;
    z->cache_next->cache_prev = z->cache_prev;
    if (cache.head == z) cache.head = z->cache_next;
  }
  z->cache_prev = z->cache_next = nullptr;
}

void ring_push_front(zob *z) {
  if (cache.head == nullptr) {
    z->cache_next = z->cache_prev = z;
  } else {
    z->cache_next = cache.head;
    z->cache_prev = cache.head->cache_prev;
    z->cache_prev->cache_next = z;
    cache.head->cache_prev = z;
  }
  cache.head = z;
}

bool close_one(zob *z) {
  bool ok = true;
  forget_host_reader(static_cast<FILE *>(z->stream));
  if (close_host_file(static_cast<FILE *>(z->stream)) != 0) {
    zob_set_error(zob_err_syscall);
    ok = false;
  }
  ring_unlink(z);
  z->stream = nullptr;
  cache.open_count--;
  return ok;
}

bool make_room() {
  return cache.open_count < _zob_cache_max_open() || _zob_cache_close_lru();
}

// Creates an output file.  An existing non-empty regular file or a symbolic
// link of that name is removed first (never the link's target), and the new
// file is made exclusively, so that nothing is written through a link.
FILE *create_output(const char *filename) {
  int flags = O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  // Most outputs are new: made at once, with no look at the name first.
  int fd = open(filename, flags | O_EXCL, 0666);
  bool made = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    struct stat sb;
    if (lstat(filename, &sb) != 0) {
      flags |= O_EXCL;
    } else if (S_ISLNK(sb.st_mode) || (S_ISREG(sb.st_mode) && sb.st_size != 0)) {
      if (unlink(filename) != 0) return nullptr;
      flags |= O_EXCL;
    }
    fd = open(filename, flags, 0666);
    made = fd >= 0 && (flags & O_EXCL) != 0;
  }
  if (fd < 0) return nullptr;
  FILE *file = with_writer(fdopen(fd, "w+"), made);
  if (file == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

// Reopens a file written before without truncating it, never through a
// link that has taken its place.
FILE *reopen_output(const char *filename) {
  int fd = open(filename, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *file = with_writer(fdopen(fd, "r+"), false);
  if (file == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

FILE *stream_of(zob *z, int flags) {
  if (z == cache.head) return static_cast<FILE *>(z->stream);
  return zob_cache_lookup_worker(z, flags);
}

// The reader of the host file behind `z`, made on first use; null when the
// C library reads it.
host_reader *reader_of(zob *z, FILE *file) {
  if (file == last_reader_file) return last_reader;
  auto found = host_readers.find(file);
  if (found != host_readers.end()) {
    last_reader_file = file;
    last_reader = found->second;
    return found->second;
  }
  const zob *owner = z;
  while (owner->parent_archive != nullptr) owner = owner->parent_archive;
  host_reader *reader = nullptr;
  struct stat sb;
  int fd = fileno(file);
  off_t position = ftello(file);
  if (owner->direction == zob_dir_read && fd >= 0 && position >= 0 && fstat(fd, &sb) == 0 &&
      S_ISREG(sb.st_mode)) {
    reader = static_cast<host_reader *>(malloc(sizeof(host_reader)));
    if (reader != nullptr) {
      reader->fd = fd;
      reader->status = sb;
      reader->position = position;
      reader->newest = 0;
      for (host_block &block : reader->blocks) {
        block.start = 0;
        block.length = 0;
      }
    }
  }
  host_readers[file] = reader;
  last_reader_file = file;
  last_reader = reader;
  return reader;
}

// Opens an input again as fopen_ordinary_file does (a FIFO is not waited
// on, only a regular file is taken) and makes its reader from the status
// taken there, since the file is read next: an archive written from many
// files reopens each.  O_NONBLOCK changes nothing for a regular file.
FILE *reopen_input(const char *filename) {
  int fd = open(filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat sb;
  int error = 0;
  if (fstat(fd, &sb) != 0)
    error = errno;
  else if (!S_ISREG(sb.st_mode))
    error = S_ISDIR(sb.st_mode) ? EISDIR : ESPIPE;
  FILE *file = error == 0 ? fdopen(fd, "r") : nullptr;
  if (file == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  auto *reader = static_cast<host_reader *>(malloc(sizeof(host_reader)));
  if (reader == nullptr) return file;  // read through the C library
  reader->fd = fd;
  reader->status = sb;
  reader->position = 0;
  reader->newest = 0;
  for (host_block &block : reader->blocks) {
    block.start = 0;
    block.length = 0;
  }
  host_readers[file] = reader;
  return file;
}

host_reader *registered_reader(FILE *file) {
  auto found = host_readers.find(file);
  return found != host_readers.end() ? found->second : nullptr;
}

// The block holding the reader's position, or null.
host_block *block_at_position(host_reader *r) {
  for (host_block &block : r->blocks)
    if (r->position >= block.start && r->position < block.start + static_cast<off_t>(block.length))
      return &block;
  return nullptr;
}

// Fills `out` from the reader's position: from its blocks where it can, by
// pread where not.  The number of bytes read, short at the end of the file;
// -1 after a failed read with nothing read.
int64_t reader_read(host_reader *r, uint8_t *out, int64_t count) {
  int64_t total = 0;
  while (total < count) {
    if (host_block *block = block_at_position(r)) {
      size_t in_block = static_cast<size_t>(block->start + static_cast<off_t>(block->length) - r->position);
      size_t n = static_cast<size_t>(count - total) < in_block ? static_cast<size_t>(count - total) : in_block;
      memcpy(out + total, block->bytes + (r->position - block->start), n);
      total += static_cast<int64_t>(n);
      r->position += static_cast<off_t>(n);
      continue;
    }
    int64_t want = count - total;
    ssize_t got;
    if (want >= static_cast<int64_t>(HOST_BLOCK)) {
      // Large reads go straight to the caller.
      got = pread(r->fd, out + total, static_cast<size_t>(want < READ_PIECE ? want : READ_PIECE), r->position);
      if (got > 0) {
        total += got;
        r->position += got;
        continue;
      }
    } else {
      const off_t start = r->position & ~static_cast<off_t>(HOST_BLOCK - 1);
      host_block &kept = r->blocks[r->newest];
      r->newest ^= 1;
      host_block &block = r->blocks[r->newest];
      got = pread(r->fd, block.bytes, HOST_BLOCK, start);
      block.start = start;
      block.length = 0;
      if (kept.start != start - static_cast<off_t>(HOST_BLOCK) && kept.start != start + static_cast<off_t>(HOST_BLOCK))
        kept.length = 0;
      if (got > 0 && start + got > r->position) {
        block.length = static_cast<size_t>(got);
        continue;
      }
      // At the end of the file the block is left empty, as the C library
      // leaves its buffer: what is read next is read again.
      if (got > 0) got = 0;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      zob_set_error(zob_err_syscall);
      return total > 0 ? total : -1;
    }
    zob_set_error(zob_err_truncated);
    break;
  }
  return total;
}

}  // namespace

FILE *_zob_open_host_file(const char *filename, const char *mode) {
  // An input named by a FIFO would be waited on, a device read forever;
  // that open is close-on-exec already.
  if (mode[0] == 'r') return fopen_ordinary_file(filename, mode);
  // "e" makes the descriptor close-on-exec in the open itself, which spares
  // two system calls per file of an archive being built.
  char cloexec_mode[8];
  if (std::strlen(mode) < sizeof cloexec_mode - 1) {
    std::snprintf(cloexec_mode, sizeof cloexec_mode, "%se", mode);
    return fopen(filename, cloexec_mode);
  }
  FILE *file = fopen(filename, mode);
  if (file != nullptr) {
    int fd = fileno(file);
    int fdflags = fcntl(fd, F_GETFD, 0);
    if (fdflags >= 0) fcntl(fd, F_SETFD, fdflags | FD_CLOEXEC);
  }
  return file;
}

int64_t _zob_host_ftell(FILE *file) { return ftello(file); }
int _zob_host_fseek(FILE *file, int64_t offset, int whence) { return fseeko(file, offset, whence); }

int _zob_cache_max_open() {
  if (cache.max_open == 0) {
    int64_t limit;
    struct rlimit rlim;
    if (getrlimit(RLIMIT_NOFILE, &rlim) == 0 && rlim.rlim_cur != RLIM_INFINITY)
      limit = static_cast<int64_t>(rlim.rlim_cur);
    else
      limit = sysconf(_SC_OPEN_MAX);
    int64_t max = limit / 8;
    if (max > INT32_MAX) max = INT32_MAX;
    cache.max_open = max < 10 ? 10 : static_cast<int>(max);
  }
  return cache.max_open;
}

int _zob_cache_open_count() { return cache.open_count; }

bool _zob_cache_insert(zob *z) {
  if (z->stream == nullptr) _zob_assert_fail("zob/cache", 494);
  if (!make_room()) return false;
  z->io = &zob_io_file_cache;
  ring_push_front(z);
  cache.open_count++;
  return true;
}

bool _zob_cache_close_lru() {
  if (cache.head == nullptr) return true;
  zob *victim = nullptr;
  zob *p = cache.head->cache_prev;
  for (;;) {
    if (p->may_reopen) {
      victim = p;
      break;
    }
    if (p == cache.head) break;
    p = p->cache_prev;
  }
  if (victim == nullptr) return true;
  FILE *stream = static_cast<FILE *>(victim->stream);
  auto found = host_readers.find(stream);
  host_writer *w = writer_of(stream);
  int64_t position = w != nullptr ? static_cast<int64_t>(w->position)
                     : found != host_readers.end() && found->second != nullptr
                         ? static_cast<int64_t>(found->second->position)
                         : ftello(stream);
  if (position >= 0) victim->position = static_cast<uint64_t>(position);
  return close_one(victim);
}

bool zob_cache_close(zob *z) {
  if (z->io != &zob_io_file_cache || z->stream == nullptr) return true;
  return close_one(z);
}

bool zob_cache_close_all() {
  bool ok = true;
  while (cache.head != nullptr) ok &= close_one(cache.head);
  return ok;
}

FILE *_zob_cache_open_file(zob *z) {
  z->may_reopen = true;
  if (!make_room()) return nullptr;

  FILE *file = nullptr;
  switch (z->direction) {
    case zob_dir_none:
      file = _zob_open_host_file(z->filename, "r");
      break;
    case zob_dir_read:
      file = reopen_input(z->filename);
      break;
    case zob_dir_write:
    case zob_dir_both:
      if (z->opened_before) {
        file = reopen_output(z->filename);
        if (file == nullptr) file = create_output(z->filename);
      } else {
        file = create_output(z->filename);
        if (file != nullptr) z->opened_before = true;
      }
      break;
  }
  if (file == nullptr) {
    zob_set_error(zob_err_syscall);
    return nullptr;
  }
  z->stream = file;
  if (!_zob_cache_insert(z)) {
    forget_host_reader(file);
    close_host_file(file);
    z->stream = nullptr;
    return nullptr;
  }
  return file;
}

FILE *zob_cache_lookup_worker(zob *z, int flags) {
  if ((z->flags & ZOB_MEMORY_BACKED) != 0)
    _zob_internal_abort("zob/cache", 225, "zob_cache_lookup_worker");

  zob *outer = z;
  while (outer->parent_archive != nullptr) outer = outer->parent_archive;

  if (outer->stream != nullptr) {
    if (outer != cache.head) {
      ring_unlink(outer);
      ring_push_front(outer);
    }
    return static_cast<FILE *>(outer->stream);
  }
  if ((flags & ZOB_CACHE_NO_OPEN) != 0) return nullptr;

  FILE *file = _zob_cache_open_file(outer);
  if (host_writer *w = file != nullptr ? writer_of(file) : nullptr) {
    if ((flags & ZOB_CACHE_NO_SEEK) == 0) w->position = static_cast<off_t>(outer->position);
  } else if (host_reader *r = file != nullptr ? registered_reader(file) : nullptr) {
    if ((flags & ZOB_CACHE_NO_SEEK) == 0) r->position = static_cast<off_t>(outer->position);
  } else if (file != nullptr && (flags & ZOB_CACHE_NO_SEEK) == 0 &&
             fseeko(file, static_cast<off_t>(outer->position), SEEK_SET) != 0 &&
             (flags & ZOB_CACHE_NO_SEEK_ERROR) == 0) {
    zob_set_error(zob_err_syscall);
    file = nullptr;
  }
  if (file == nullptr)
    _zob_error_handler("reopening %B: %s\n", z, zob_error_message(zob_get_error()));
  return file;
}

namespace {

int64_t cache_bread(zob *z, void *buffer, int64_t count) {
  if (count <= 0) return 0;
  FILE *first = stream_of(z, 0);
  if (host_writer *w = first != nullptr ? writer_of(first) : nullptr)
    return writer_read(w, buffer, count);
  if (first != nullptr)
    if (host_reader *r = reader_of(z, first)) return reader_read(r, static_cast<uint8_t *>(buffer), count);
  int64_t total = 0;
  auto *out = static_cast<uint8_t *>(buffer);
  while (total < count) {
    int64_t want = count - total < READ_PIECE ? count - total : READ_PIECE;
    FILE *file = total == 0 ? first : stream_of(z, 0);
    int64_t got;
    if (file == nullptr) {
      got = 0;
    } else {
      got = static_cast<int64_t>(fread(out + total, 1, static_cast<size_t>(want), file));
      if (got < want) {
        if (ferror(file)) {
          zob_set_error(zob_err_syscall);
          got = -1;
        } else {
          zob_set_error(zob_err_truncated);
        }
      }
    }
    if (got <= 0) return total > 0 ? total : got;
    total += got;
    if (got < want) break;
  }
  return total;
}

int64_t cache_bwrite(zob *z, const void *buffer, int64_t count) {
  FILE *file = stream_of(z, 0);
  if (file == nullptr || count <= 0) return 0;
  if (host_writer *w = writer_of(file)) return writer_write(w, buffer, count);
  size_t n = fwrite(buffer, 1, static_cast<size_t>(count), file);
  if (static_cast<int64_t>(n) < count && ferror(file)) {
    zob_set_error(zob_err_syscall);
    return -1;
  }
  return static_cast<int64_t>(n);
}

int64_t cache_btell(zob *z) {
  FILE *file = stream_of(z, ZOB_CACHE_NO_OPEN);
  if (host_writer *w = file != nullptr ? writer_of(file) : nullptr) return w->position;
  if (file != nullptr) {
    auto found = host_readers.find(file);
    if (found != host_readers.end() && found->second != nullptr) return found->second->position;
    return ftello(file);
  }
  // Closed: the host position saved when the file was closed.
  zob *outer = z;
  while (outer->parent_archive != nullptr) outer = outer->parent_archive;
  return static_cast<int64_t>(outer->position);
}

int cache_bseek(zob *z, int64_t offset, int whence) {
  FILE *file = stream_of(z, whence == SEEK_CUR ? 0 : ZOB_CACHE_NO_SEEK);
  if (file == nullptr) return -1;
  if (host_writer *w = writer_of(file)) {
    int64_t target = whence == SEEK_CUR ? static_cast<int64_t>(w->position) + offset : offset;
    if (target < 0 || (whence != SEEK_SET && whence != SEEK_CUR)) {
      errno = EINVAL;
      return -1;
    }
    w->position = static_cast<off_t>(target);
    return 0;
  }
  if (host_reader *r = reader_of(z, file)) {
    int64_t target = whence == SEEK_CUR ? static_cast<int64_t>(r->position) + offset : offset;
    if (target < 0) {
      errno = EINVAL;
      return -1;
    }
    r->position = static_cast<off_t>(target);
    return 0;
  }
  return fseeko(file, static_cast<off_t>(offset), whence);
}

int cache_bclose(zob *z) { return zob_cache_close(z) ? 0 : -1; }

int cache_bflush(zob *z) {
  FILE *file = stream_of(z, ZOB_CACHE_NO_OPEN);
  if (file == nullptr) return 0;
  if (host_writer *w = writer_of(file)) return writer_flush(w) ? 0 : -1;
  int result = fflush(file);
  if (result < 0) zob_set_error(zob_err_syscall);
  return result;
}

int cache_bstat(zob *z, struct stat *sb) {
  FILE *file = stream_of(z, ZOB_CACHE_NO_SEEK_ERROR);
  if (file == nullptr) return -1;
  host_writer *w = writer_of(file);
  if (w != nullptr && !writer_flush(w)) return -1;
  if (host_reader *r = w == nullptr ? reader_of(z, file) : nullptr) {
    *sb = r->status;
    return 0;
  }
  int result = fstat(fileno(file), sb);
  if (result < 0) zob_set_error(zob_err_syscall);
  return result;
}

void *cache_bmmap(zob *z, void *addr_hint, uint64_t length, int prot, int flags,
                  int64_t offset, void **map_base, uint64_t *map_length) {
  void *failed = reinterpret_cast<void *>(~uintptr_t{0});
  if ((z->flags & ZOB_MEMORY_BACKED) != 0) _zob_internal_abort("zob/cache", 435, "cache_bmmap");
  FILE *file = stream_of(z, ZOB_CACHE_NO_SEEK_ERROR);
  if (file == nullptr) return failed;
  if (host_writer *w = writer_of(file))
    if (!writer_flush(w)) return failed;
  if (cache.page_mask == 0) cache.page_mask = static_cast<uint64_t>(getpagesize()) - 1;
  if (z->parent_archive != nullptr) offset += static_cast<int64_t>(z->origin);
  if (offset < 0) {
    errno = EINVAL;
    zob_set_error(zob_err_syscall);
    return failed;
  }
  uint64_t page_offset = static_cast<uint64_t>(offset) & ~cache.page_mask;
  uint64_t in_page = static_cast<uint64_t>(offset) - page_offset;
  uint64_t mapped = (length + in_page + cache.page_mask) & ~cache.page_mask;
  if (mapped < length) {
    errno = EINVAL;
    zob_set_error(zob_err_syscall);
    return failed;
  }
  void *base = mmap(addr_hint, mapped, prot, flags, fileno(file), static_cast<off_t>(page_offset));
  if (base == MAP_FAILED) {
    zob_set_error(zob_err_syscall);
    return failed;
  }
  *map_base = base;
  *map_length = mapped;
  return static_cast<uint8_t *>(base) + in_page;
}

}  // namespace

const zob_io_ops zob_io_file_cache = {
    cache_bread, cache_bwrite, cache_btell, cache_bseek,
    cache_bclose, cache_bflush, cache_bstat, cache_bmmap,
};
