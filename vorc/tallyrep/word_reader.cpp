// The word reader shared by notes and data files: one file open at a time,
// read through a growing word buffer.  Positions are in words and kept in 64
// bits, so no record length can wrap them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "vorc/tallyrep/tallyrep.h"

namespace {

// The buffer holds length words, the first of them at file position start, and offset is the next
// one to read. The read position is therefore start + offset, and offset never exceeds length.
struct tally_reader {
  std::FILE *stream = nullptr;
  // 0 while closed, 1 while a file is open for reading.
  int mode = 0;
  uint64_t start = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t *buffer = nullptr;
  uint64_t size = 0;
  bool swap = false;
  // Whole words in the file; reads never reach past them.
  uint64_t file_words = 0;
};

tally_reader reader;

void lock_for_reading(int descriptor) {
  // Zeroed, so start and length are 0, which covers the whole file.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // Waits for writers; a file system without locks is read unlocked.
  while (fcntl(descriptor, F_SETLKW, &lock) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Returns 1 when the file is open and 0 when it can't be opened or isn't a regular file. The
// previous file must be closed first.
int tallyrep_open(const char *name) {
  if (reader.mode != 0) TALLY_INTERNAL_ABORT("tallyrep_open");
  reader.start = reader.offset = reader.length = 0;
  reader.swap = false;
  int descriptor = open_ordinary_file(name, O_RDONLY);
  if (descriptor < 0) return 0;
  lock_for_reading(descriptor);
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return 0;
  }
  // Rounded down: 10 bytes count as 2 words.
  reader.file_words = static_cast<uint64_t>(status.st_size) / 4;
  reader.stream = open_fd_stream_unlocked(descriptor, "rb");
  if (reader.stream == nullptr) {
    close(descriptor);
    return 0;
  }
  // Set only after every check has passed, so a failed open leaves the reader closed.
  reader.mode = 1;
  // The word buffer below does the buffering, so stdio needs none.
  std::setbuf(reader.stream, nullptr);
  return 1;
}

bool tallyrep_is_open() { return reader.mode != 0; }

uint64_t tallyrep_words_left() {
  uint64_t position = reader.start + reader.offset;
  return position < reader.file_words ? reader.file_words - position : 0;
}

uint32_t tallyrep_swap_word(uint32_t word) { return __builtin_bswap32(word); }

// Must be the first read after tallyrep_open, which clears swap. A reversed 0x746c796e arrives as
// 0x6e796c74.
bool tallyrep_read_magic(uint32_t magic) {
  uint32_t word = tallyrep_get_word();
  if (word == magic) return true;
  // Written by a machine of the other byte order.
  if (tallyrep_swap_word(word) == magic) {
    reader.swap = true;
    return true;
  }
  return false;
}

// Returns words in file byte order; callers swap them. The pointer holds only until the next read
// or close. If count words can't be had, the buffered ones are dropped and the result is null.
const uint32_t *tallyrep_read_words(uint64_t count) {
  if (reader.mode != 1) TALLY_INTERNAL_ABORT("tallyrep_read_words");
  uint64_t unconsumed = reader.length - reader.offset;
  if (unconsumed < count) {
    // More than the file holds reads as its end, and sizes no buffer.
    if (count > tallyrep_words_left()) {
      reader.start += reader.length;
      reader.offset = reader.length = 0;
      return nullptr;
    }
    // Unread words slide to the front; start grows by what offset loses, so the read position
    // stays the same.
    reader.start += reader.offset;
    if (unconsumed != 0 && reader.offset != 0)
      std::memmove(reader.buffer, reader.buffer + reader.offset, unconsumed * 4);
    reader.offset = 0;
    reader.length = unconsumed;
    if (reader.length + count > reader.size) {
      // The first one-word read makes room for 2 * (1024 + 0 + 1) = 2050 words.
      uint64_t size = 2 * ((reader.size != 0 ? reader.size : 1024) + unconsumed + count);
      reader.buffer = static_cast<uint32_t *>(realloc_or_exit(reader.buffer, size * 4));
      reader.size = size;
    }
    // Fills all the free room, not just count, so that small reads seldom reach the file.
    std::size_t got = std::fread(reader.buffer + reader.length, 1, (reader.size - reader.length) * 4,
                                 reader.stream);
    reader.length += got / 4;
    // A partial word at the end of a read is read again with the next one.
    if (got % 4 != 0) std::fseek(reader.stream, -static_cast<long>(got % 4), SEEK_CUR);
    if (reader.length < count) {
      reader.start += reader.length;
      reader.offset = reader.length = 0;
      return nullptr;
    }
  }
  const uint32_t *words = reader.buffer + reader.offset;
  reader.offset += count;
  return words;
}

// Gives 0 at the end of the file, the same as a stored zero.
uint32_t tallyrep_get_word() {
  const uint32_t *word = tallyrep_read_words(1);
  if (word == nullptr) return 0;
  return reader.swap ? tallyrep_swap_word(*word) : *word;
}

// The length counts words, and the bytes of the text are never swapped.
const char *tallyrep_get_string() {
  uint32_t length = tallyrep_get_word();
  if (length == 0) return nullptr;
  return reinterpret_cast<const char *>(tallyrep_read_words(length));
}

int64_t tallyrep_get_counter() {
  const uint32_t *words = tallyrep_read_words(2);
  if (words == nullptr) return 0;
  // The low word comes first, and each half is swapped by itself: words 5 and 1 make 0x100000005.
  uint64_t low = reader.swap ? tallyrep_swap_word(words[0]) : words[0];
  uint64_t high = reader.swap ? tallyrep_swap_word(words[1]) : words[1];
  return static_cast<int64_t>(low | high << 32);
}

uint64_t tallyrep_position() {
  if (reader.mode != 1) TALLY_INTERNAL_ABORT("tallyrep_position");
  return reader.start + reader.offset;
}

// Moves to the end of a record whose contents began at base. It only goes forward: a position
// already past the target is left alone.
void tallyrep_sync(uint64_t base, uint64_t length) {
  if (reader.mode != 1) TALLY_INTERNAL_ABORT("tallyrep_sync");
  uint64_t target = base + length;
  // A sum that would wrap is held at the maximum and so ends up at the end of the file.
  if (length > UINT64_MAX - base) target = UINT64_MAX;
  uint64_t position = reader.start + reader.offset;
  if (target < position) return;
  // A target within the buffer needs no seek.
  if (target - reader.start <= reader.length) {
    reader.offset = target - reader.start;
    return;
  }
  reader.offset = reader.length = 0;
  // Stopping at the last whole word makes the next read report the end.
  if (target >= reader.file_words) {
    reader.start = reader.file_words;
    std::fseek(reader.stream, 0, SEEK_END);
    return;
  }
  if (fseeko(reader.stream, static_cast<off_t>(target * 4), SEEK_SET) == 0)
    reader.start = static_cast<uint64_t>(ftello(reader.stream)) / 4;
  else
    reader.start = reader.file_words;
}

// Frees the buffer, so text and words handed out earlier are gone. With nothing open it has no
// effect.
void tallyrep_file_close() {
  if (reader.stream != nullptr) std::fclose(reader.stream);
  reader.stream = nullptr;
  std::free(reader.buffer);
  reader.buffer = nullptr;
  reader.size = 0;
  reader.start = reader.offset = reader.length = 0;
  reader.mode = 0;
}
