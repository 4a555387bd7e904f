// A regular file is scanned through read-only mappings of it, a window at a
// time, so that its bytes are never copied: the copy alone costs what
// reading the file costs.  Mapping the pages costs nearly as much again, so
// a helper thread maps them ahead of the scan and unmaps them behind it;
// the scan never depends on it, and faults in whatever it has not reached.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>

#include "quarrix/strings/scan_state.h"

namespace {

// A file cut short while mapped raises SIGBUS on the pages past its new
// end, in whichever thread touches them; the scan of the window then ends
// as a failed read, the helper's work just ends.
thread_local sigjmp_buf *bus_error_jump = nullptr;

void on_bus_error(int) {
  // Not from a mapping being read: the fault comes again, unhandled.
  if (bus_error_jump == nullptr) {
    signal(SIGBUS, SIG_DFL);
    return;
  }
  siglongjmp(*bus_error_jump, 1);
}

bool scan_piece(scan_state &scan, const uint8_t *bytes, std::size_t count) {
  sigjmp_buf jump;
  bus_error_jump = &jump;
  bool scanned = false;
  if (sigsetjmp(jump, 1) == 0) {
    scan_bytes(scan, bytes, count);
    scanned = true;
  }
  bus_error_jump = nullptr;
  return scanned;
}

// Installs the handler, and lets the signal through even where the caller
// blocked it (a blocked fault signal would end the process).
struct bus_error_guard {
  struct sigaction saved {};
  sigset_t saved_mask;
  bool installed = false;
  bus_error_guard() {
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &saved) == 0;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    if (installed && pthread_sigmask(SIG_UNBLOCK, &bus, &saved_mask) != 0) {
      sigaction(SIGBUS, &saved, nullptr);
      installed = false;
    }
  }
  ~bus_error_guard() {
    if (!installed) return;
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGBUS, &saved, nullptr);
  }
};

// The scan reports its progress a piece at a time; the helper maps pieces
// ahead of it and drops those behind it.
constexpr std::size_t PIECE = 4 * 1024 * 1024;

struct window_helper {
  uint8_t *base;
  std::size_t length;
  std::atomic<std::size_t> scanned{0};  // bytes from base the scan is done with
  std::atomic<bool> stop{false};
};

// A page touched maps its neighbours too (the kernel maps what it has around
// a fault), more cheaply than asking for every page.
constexpr std::size_t TOUCH_STEP = 16 * 4096;

// Touches the window's pages, until the scan stops or the file turns out
// cut short under them.
void touch_pages(window_helper *helper) {
  sigjmp_buf jump;
  bus_error_jump = &jump;
  if (sigsetjmp(jump, 1) == 0) {
    volatile uint8_t sink = 0;
    for (std::size_t at = 0; at < helper->length && !helper->stop.load(std::memory_order_relaxed);
         at += TOUCH_STEP)
      sink = sink + helper->base[at];
  }
  bus_error_jump = nullptr;
}

void *help_window(void *record) {
  auto *helper = static_cast<window_helper *>(record);
  touch_pages(helper);
  std::size_t dropped = 0;
  for (;;) {
    std::size_t done = helper->scanned.load(std::memory_order_acquire);
    if (done > dropped) {
      madvise(helper->base + dropped, done - dropped, MADV_DONTNEED);
      dropped = done;
    }
    if (done >= helper->length) return nullptr;
    helper->scanned.wait(done, std::memory_order_acquire);
  }
}

// Scans the window's bytes from `skip`, with a helper when the window is
// large enough to need one.
bool scan_window(scan_state &scan, uint8_t *base, std::size_t length, std::size_t skip) {
  if (length - skip <= PIECE) return scan_piece(scan, base + skip, length - skip);
  window_helper helper{base, length};
  pthread_t thread;
  bool helped = pthread_create(&thread, nullptr, help_window, &helper) == 0;
  bool ok = true;
  for (std::size_t at = skip; at < length && ok;) {
    // Pieces end on the helper's boundaries, whole pages from the base.
    std::size_t end = std::min(length, (at / PIECE + 1) * PIECE);
    ok = scan_piece(scan, base + at, end - at);
    at = end;
    helper.scanned.store(at & ~(PIECE - 1), std::memory_order_release);
    helper.scanned.notify_one();
  }
  if (helped) {
    helper.stop.store(true, std::memory_order_relaxed);
    helper.scanned.store(length, std::memory_order_release);
    helper.scanned.notify_one();
    pthread_join(thread, nullptr);
  }
  return ok;
}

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
    void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, base);
    if (mapped == MAP_FAILED) break;  // what is left is read
    madvise(mapped, length, MADV_SEQUENTIAL);
    bool scanned = scan_window(scan, static_cast<uint8_t *>(mapped), length, skip);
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
