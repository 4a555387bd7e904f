// Streams the single-threaded tool locks itself (that is, never), formatted
// notices, and zero-filled block copies.
#include <stdio_ext.h>

#include <cstdarg>
#include <cstring>

#include "utility/checked_alloc.h"
#include "vorc/tallyrep/tallyrep.h"

// Turns off stdio's own locking for the stream. Null is let through, so the openers below can pass
// on a failed open unchecked.
void set_stream_unlocked(std::FILE *stream) {
  if (stream != nullptr) __fsetlocking(stream, FSETLOCKING_BYCALLER);
}

void unlock_given_stream(std::FILE *stream) { set_stream_unlocked(stream); }

void unlock_standard_streams() {
  set_stream_unlocked(stdin);
  set_stream_unlocked(stdout);
  set_stream_unlocked(stderr);
}

std::FILE *open_stream_unlocked(const char *path, const char *mode) {
  std::FILE *stream = std::fopen(path, mode);
  set_stream_unlocked(stream);
  return stream;
}

// On failure the descriptor stays open and is still the caller's to close.
std::FILE *open_fd_stream_unlocked(int descriptor, const char *mode) {
  std::FILE *stream = fdopen(descriptor, mode);
  set_stream_unlocked(stream);
  return stream;
}

// The old stream is closed even if reopening fails, so only the result may be used afterwards.
std::FILE *reopen_stream_unlocked(const char *path, const char *mode, std::FILE *stream) {
  std::FILE *reopened = std::freopen(path, mode, stream);
  set_stream_unlocked(reopened);
  return reopened;
}

// Returns vfprintf's result: the characters written, or a negative value on failure.
int print_notice(std::FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = std::vfprintf(stream, format, args);
  va_end(args);
  return result;
}

// Copying 8 bytes into 16 leaves the last 8 zero; a longer copy is cut to the allocation. The
// caller owns the block.
void *xdup_block(const void *source, std::size_t copy_size, std::size_t allocation_size) {
  void *block = calloc_or_exit(1, allocation_size);
  if (copy_size > allocation_size) copy_size = allocation_size;
  if (copy_size != 0) std::memcpy(block, source, copy_size);
  return block;
}
