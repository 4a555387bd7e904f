// Fuzz inputs handed to the library as a file read through caller callbacks,
// so a run never touches the disk.
#pragma once

#include <ftw.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/read_back.h"
#include "zob/core/zob_internal.h"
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

// A harness's start as the program named: the name its messages carry
// (stored through *name_slot), library messages dropped, standard output
// sent to /dev/null (standard error stays, for the sanitizers).  False when
// standard output cannot be dropped.
inline bool started_as(const char **name_slot, const char *name) {
  *name_slot = name;
  zob_set_error_handler(quiet);
  return std::freopen("/dev/null", "w", stdout) != nullptr;
}

// The bytes *input views become a descriptor named "fuzz"; *input must
// outlive it.
inline zob *open_bytes(const char *target, std::string_view *input, bool with_stat = true) {
  return zob_open_with_callbacks("fuzz", target, open, input, read, nullptr,
                                 with_stat ? stat : nullptr);
}

// A folder of this process's own under TMPDIR (or /tmp), made on first use
// and removed with what it holds at exit; null when it cannot be made.
inline const char *scratch_folder() {
  static char folder[4096];
  if (folder[0] == '\0') {
    const char *tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') tmp = "/tmp";
    if (std::snprintf(folder, sizeof folder, "%s/zob-fuzz.XXXXXX", tmp) >= static_cast<int>(sizeof folder) ||
        mkdtemp(folder) == nullptr) {
      folder[0] = '\0';
      return nullptr;
    }
    std::atexit([] {
      nftw(folder, [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); },
           16, FTW_DEPTH | FTW_PHYS);
    });
  }
  return folder;
}

// The path of NAME in the scratch folder, in a buffer the call reuses.
inline const char *scratch_path(const char *name) {
  static char path[4200];
  const char *folder = scratch_folder();
  if (folder == nullptr) return nullptr;
  std::snprintf(path, sizeof path, "%s/%s", folder, name);
  return path;
}

// Writes the bytes as NAME in the scratch folder; its path, or null.
inline const char *write_scratch_file(const char *name, std::string_view bytes) {
  const char *path = scratch_path(name);
  if (path == nullptr) return nullptr;
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return nullptr;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? path : nullptr;
}

// The bytes in a file of this process's own, for readers that must see a
// real file and its size.
inline const char *write_file(const char *stem, const uint8_t *data, size_t size) {
  return write_scratch_file(stem, std::string_view(reinterpret_cast<const char *>(data), size));
}

// While one lives, what the program writes through `stderr` goes to
// /dev/null; the fuzzer's own output and the sanitizers' reports, which do
// not go through that variable, still reach the real standard error.
struct quiet_stderr {
  // Unbuffered, so that no write allocates a buffer for it.
  static FILE *sink() {
    static FILE *null_stream = [] {
      FILE *f = std::fopen("/dev/null", "w");
      if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
      return f;
    }();
    return null_stream;
  }
  quiet_stderr() : saved(stderr) {
    if (sink() != nullptr) stderr = sink();
  }
  ~quiet_stderr() {
    if (sink() != nullptr) std::fflush(sink());
    stderr = saved;
  }
  quiet_stderr(const quiet_stderr &) = delete;
  quiet_stderr &operator=(const quiet_stderr &) = delete;
  FILE *saved;
};

// Blocks allocated while one lives and not freed by the time it goes:
// release() frees them, keep() leaves them to the end of the run without a
// leak report, forget() stops tracking them and leaves them to the leak
// checker.  For code that keeps its buffers to the end of a run, or that
// a fatal message ends part-way; a block that may be in use elsewhere (a
// stream the C library still lists) is kept, not freed.  One at a time;
// blocks past the table's room are not tracked.
class kept_blocks {
 public:
  kept_blocks() {
    static bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
    active() = true;
  }
  ~kept_blocks() { release(); }
  void release() { finish(std::free); }
  void keep() { finish(__lsan_ignore_object); }
  void forget() { finish([](const void *) {}); }
  kept_blocks(const kept_blocks &) = delete;
  kept_blocks &operator=(const kept_blocks &) = delete;

 private:
  static constexpr size_t room = size_t{1} << 18;
  template <typename Action>
  static void finish(Action action) {
    active() = false;
    for (size_t n = 0; n < used(); n++) {
      void *&slot = table()[order()[n]];
      if (slot != nullptr && slot != tombstone()) action(slot);
      slot = nullptr;
    }
    used() = 0;
  }
  static void **table() {
    static void *slots[room];
    return slots;
  }
  // The slots filled since the start, in order, so that release visits
  // only those.
  static uint32_t *order() {
    static uint32_t filled[room / 2];
    return filled;
  }
  static size_t &used() {
    static size_t n = 0;
    return n;
  }
  static void *tombstone() { return reinterpret_cast<void *>(table()); }
  static bool &active() {
    static bool on = false;
    return on;
  }
  static size_t slot_of(const volatile void *p) {
    return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9e3779b97f4a7c15u >> 46;
  }
  static void on_malloc(const volatile void *p, size_t) {
    if (!active() || p == nullptr || used() >= room / 2) return;
    size_t i = slot_of(p);
    while (table()[i] != nullptr) i = (i + 1) % room;
    table()[i] = const_cast<void *>(p);
    order()[used()++] = static_cast<uint32_t>(i);
  }
  static void on_free(const volatile void *p) {
    if (!active() || p == nullptr) return;
    for (size_t i = slot_of(p); table()[i] != nullptr; i = (i + 1) % room) {
      if (table()[i] == p) {
        table()[i] = tombstone();
        return;
      }
    }
  }
};

// After a fatal message has cut an input short: with nothing open, what is
// left is a leak for the checker; else what the program left open to its
// exit (descriptors, their arenas) is kept, its host files closed.
inline void after_fatal_message(kept_blocks *blocks) {
  if (_zob_cache_open_count() == 0) {
    blocks->forget();
    return;
  }
  blocks->keep();
  zob_cache_close_all();
}

// A written file that does not read back is a finding as a sanitizer's
// report is: the fault on the real standard error, then the input kept.
inline void report_finding(const char *what, const std::string &fault) {
  if (fault.empty()) return;
  std::string line = std::string("==read-back== ") + what + ": " + fault + "\n";
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
  std::abort();
}

// Runs the read-back `check` (which answers its fault, or "") with the
// library's warnings kept off the log, and reports what it found.
template <typename Check>
void require_read_back(const char *what, Check check) {
  std::string fault;
  {
    quiet_stderr quiet;
    fault = check();
  }
  report_finding(what, fault);
}

// Ends an output held in memory (its format written out) and, for a copy
// that is `whole`, holds what the writer wrote to the read-back walk.
inline void require_memory_output_reads_back(zob *out, const char *target, bool whole = true) {
  zob *written = zob_reopen_memory_output(out, target, false);
  if (written == nullptr) return;
  if (whole) {
    auto *buffer = static_cast<zob_memory_buffer *>(written->stream);
    std::string_view bytes(reinterpret_cast<const char *>(buffer->data), buffer->size);
    require_read_back(target, [&] { return read_back::check_bytes(bytes, target); });
  }
  zob_close(written);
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
