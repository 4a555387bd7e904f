// A regular file is scanned through read-only mappings of it, a window at a
// time, so that its bytes are never copied: the copy alone costs what
// reading the file costs.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>

#include "quarrix/strings/scan_state.h"

namespace {

// A file cut short while mapped raises SIGBUS on the pages past its new
// end; the scan of the window then ends as a failed read.
sigjmp_buf bus_error_jump;

void on_bus_error(int) { siglongjmp(bus_error_jump, 1); }

bool scan_window(scan_state &scan, const uint8_t *bytes, std::size_t count) {
  if (sigsetjmp(bus_error_jump, 1) != 0) return false;
  scan_bytes(scan, bytes, count);
  return true;
}

struct bus_error_guard {
  struct sigaction saved {};
  bool installed = false;
  bus_error_guard() {
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &saved) == 0;
  }
  ~bus_error_guard() {
    if (installed) sigaction(SIGBUS, &saved, nullptr);
  }
};

}  // namespace

bool scan_mapped_part(scan_state &scan, int fd, int *error_number) {
  const std::size_t window = strings_run.map_window;
  struct stat status;
  if (window == 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || status.st_size <= position) return true;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return true;
  const off_t page_mask = static_cast<off_t>(page) - 1;
  const std::size_t window_bytes = (window + static_cast<std::size_t>(page_mask)) & ~static_cast<std::size_t>(page_mask);
  bus_error_guard guard;
  if (!guard.installed) return true;
  while (position < status.st_size) {
    const off_t base = position & ~page_mask;
    const std::size_t skip = static_cast<std::size_t>(position - base);
    const std::size_t length =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(window_bytes), status.st_size - base));
    void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, base);
    if (mapped == MAP_FAILED) break;  // what is left is read
    madvise(mapped, length, MADV_SEQUENTIAL);
    bool scanned = scan_window(scan, static_cast<const uint8_t *>(mapped) + skip, length - skip);
    munmap(mapped, length);
    if (!scanned) {
      *error_number = EIO;
      return false;
    }
    position = base + static_cast<off_t>(length);
  }
  // The stream goes on from there, as though it had been read: past the end
  // when the whole file was mapped.
  if (lseek(fd, position, SEEK_SET) < 0) {
    *error_number = errno;
    return false;
  }
  return true;
}
