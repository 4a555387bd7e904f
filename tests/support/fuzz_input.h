// Fuzz inputs handed to the library as a file read through caller callbacks,
// so a run never touches the disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zob/zob.h"

namespace fuzz_input {

inline void *open(zob *, void *input) { return input; }

inline int64_t read(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *input = static_cast<std::string_view *>(stream);
  if (position < 0 || static_cast<uint64_t>(position) >= input->size()) return 0;
  uint64_t left = input->size() - static_cast<uint64_t>(position);
  uint64_t n = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  std::memcpy(buffer, input->data() + position, n);
  return static_cast<int64_t>(n);
}

inline int stat(zob *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(static_cast<std::string_view *>(stream)->size());
  return 0;
}

inline void quiet(const char *, ...) {}

// The bytes *input views become a descriptor named "fuzz"; *input must
// outlive it.
inline zob *open_bytes(const char *target, std::string_view *input, bool with_stat = true) {
  return zob_open_with_callbacks("fuzz", target, open, input, read, nullptr,
                                 with_stat ? stat : nullptr);
}

// The bytes in a file of this process's own, for readers that must see a
// real file and its size; the file goes at exit.
inline const char *write_file(const char *stem, const uint8_t *data, size_t size) {
  static char path[96];
  if (path[0] == '\0') {
    std::snprintf(path, sizeof path, "/tmp/%s.XXXXXX", stem);
    int fd = mkstemp(path);
    if (fd < 0) {
      path[0] = '\0';
      return nullptr;
    }
    close(fd);
    std::atexit([] { unlink(path); });
  }
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return nullptr;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

// A flag byte, a 32-bit little-endian length, that many bytes (cut at the
// end of the input), then the rest; false when the input is too short.
inline bool split_flagged_pair(const uint8_t *data, size_t size, uint8_t *flags,
                               std::string_view *first, std::string_view *second) {
  if (size < 5) return false;
  *flags = data[0];
  uint32_t length = data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
  std::string_view rest(reinterpret_cast<const char *>(data) + 5, size - 5);
  if (length > rest.size()) length = static_cast<uint32_t>(rest.size());
  *first = rest.substr(0, length);
  *second = rest.substr(length);
  return true;
}

}  // namespace fuzz_input
