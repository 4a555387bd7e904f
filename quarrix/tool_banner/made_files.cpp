// The names of the files a run makes, kept so that a run stopped by an
// interrupt, a termination or a hang-up leaves none of them behind.  The
// list is read by a signal handler: an entry is complete before it is
// linked in, and unlinked before it is freed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quarrix/tool_banner/tool_banner.h"

namespace {

struct made_name {
  std::atomic<made_name *> next;
  made_name *previous;
  bool folder;
  char path[1];
};

// The list head; newest first, so that files go before their folder.
made_name made_names{{nullptr}, nullptr, false, {0}};

constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP};

// lstat, unlink and rmdir only: safe inside a signal handler.
void remove_one(const made_name *entry) {
  if (entry->folder) {
    rmdir(entry->path);
    return;
  }
  // Only what the run can have made: never a link or device planted there.
  struct stat status;
  if (lstat(entry->path, &status) == 0 && S_ISREG(status.st_mode)) unlink(entry->path);
}

void remove_all_made() {
  for (made_name *e = made_names.next.load(); e != nullptr; e = e->next.load()) remove_one(e);
}

std::atomic<pid_t> waited_child{0};

// kill, waitpid and nanosleep only.  A child that outlasts the stop by ten
// seconds is killed.
void stop_waited_child(int signal_number) {
  pid_t child = waited_child.load();
  if (child <= 0) return;
  kill(child, signal_number);
  struct timespec pause = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 1000; i++) {
    pid_t got = waitpid(child, nullptr, WNOHANG);
    if (got == child || (got < 0 && errno != EINTR)) return;
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void stop_by_signal(int signal_number) {
  int saved = errno;
  stop_waited_child(signal_number);
  remove_all_made();
  // The default action is back in place and the signal not held: the run
  // ends by it, so that the caller sees how.
  raise(signal_number);
  errno = saved;
}

void unlink_entry(made_name *entry) {
  made_name *after = entry->next.load();
  entry->previous->next.store(after);
  if (after != nullptr) after->previous = entry->previous;
  std::free(entry);
}

}  // namespace

void tool_guard_made_files() {
  // A write past the limit then fails with EFBIG, which each writer reports.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = stop_by_signal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int s : stopping_signals) sigaddset(&action.sa_mask, s);
  for (int s : stopping_signals) {
    struct sigaction old;
    // A signal ignored by whoever started the run (nohup, a background
    // job) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void tool_note_made(const char *path, bool folder) {
  if (path == nullptr) return;
  size_t length = std::strlen(path);
  auto *entry = static_cast<made_name *>(std::malloc(sizeof(made_name) + length));
  // Without memory the name goes unguarded; the run itself goes on.
  if (entry == nullptr) return;
  new (&entry->next) std::atomic<made_name *>(made_names.next.load());
  entry->previous = &made_names;
  entry->folder = folder;
  std::memcpy(entry->path, path, length + 1);
  made_name *first = made_names.next.load();
  if (first != nullptr) first->previous = entry;
  made_names.next.store(entry);
}

void tool_forget_made(const char *path) {
  if (path == nullptr) return;
  for (made_name *e = made_names.next.load(); e != nullptr; e = e->next.load()) {
    if (std::strcmp(e->path, path) == 0) {
      unlink_entry(e);
      return;
    }
  }
}

void tool_remove_made() {
  remove_all_made();
  while (made_names.next.load() != nullptr) unlink_entry(made_names.next.load());
}

void tool_hold_stopping_signals(sigset_t *saved) {
  sigset_t held;
  sigemptyset(&held);
  for (int s : stopping_signals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, saved);
}

void tool_release_stopping_signals(const sigset_t *saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

void tool_pass_stops_to(pid_t child) { waited_child.store(child); }
