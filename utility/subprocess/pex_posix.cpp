// The POSIX host operations of the subprocess layer.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/subprocess/pex.h"
#include "utility/subprocess/pex_posix_seam.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PEX_SANITIZED_BUILD 1
#endif
#endif
#ifndef PEX_SANITIZED_BUILD
// Compilers without __has_feature arrive here and get 0, unless the build defines the macro
// itself.
#define PEX_SANITIZED_BUILD 0
#endif

// posix_start_child reads this for each child, so a change takes effect at the next start.
pex_posix_seam pex_posix_seam_state = {nullptr, nullptr, PEX_SANITIZED_BUILD != 0};

namespace {

constexpr int CREATE_ATTEMPTS = 4;

int posix_open_input(pex_pipeline *, const char *path, int) { return open(path, O_RDONLY); }

int posix_open_output(pex_pipeline *, const char *path, int) {
  // O_TRUNC drops what an existing file held. The mode, reduced by the umask, applies only when
  // the file is created, so one already made by mkstemps keeps its own.
  return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

int posix_close_fd(pex_pipeline *, int fd) { return close(fd); }

int posix_make_pipe(pex_pipeline *, int fds[2], int) { return pipe(fds); }

std::FILE *posix_stream_read(pex_pipeline *, int fd, int) { return fdopen(fd, "r"); }

std::FILE *posix_stream_write(pex_pipeline *, int fd, int) {
  // Later children must not hold the write end, or the reader never sees
  // the end of its input.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
  return fdopen(fd, "w");
}

// Safe after vfork: only write(2).  Returns false when a write failed.
bool write_all(const char *text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t n = write(2, text, length);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the text, and the loop goes on from there. A result of 0
    // counts as failure, since repeating it might never end.
    if (n <= 0) return false;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The system's text for an error number without allocating or translating
// (the child of vfork shares the parent's heap); the unknown case is
// formatted into buffer.
const char *child_error_text(int error_number, char (&buffer)[48]) {
  const char *text = strerrordesc_np(error_number);
  if (text != nullptr) return text;
  const char prefix[] = "undocumented error #";
  char digits[16];
  int n = 0;
  // Negating in unsigned arithmetic avoids overflow for the smallest int. For -7 the magnitude is
  // 7 and the text is "undocumented error #-7".
  unsigned magnitude = error_number < 0 ? 0u - static_cast<unsigned>(error_number) : static_cast<unsigned>(error_number);
  // The digits come out last first, so 530 is stored as 0, 3, 5 and copied backwards. The do loop
  // gives 0 its one digit. Twenty prefix characters, a sign, ten digits and the ending zero make
  // 32, within the buffer's 48.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char *out = buffer;
  std::memcpy(out, prefix, sizeof prefix - 1);
  out += sizeof prefix - 1;
  if (error_number < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = 0;
  return buffer;
}

[[noreturn]] void exec_failure(const char *program_name, const char *executable, const char *call_name,
                               int error_number) {
  char buffer[48];
  const char *text = child_error_text(error_number, buffer);
  bool ok = write_all(program_name) && write_all(": error trying to exec '") && write_all(executable) &&
            write_all("': ") && write_all(call_name) && write_all(": ") && write_all(text) && write_all("\n");
  // _exit skips exit handlers and stdio flushing, which after vfork would act on the parent's
  // memory. 255 means the failure line was written, 254 that writing it failed.
  _exit(ok ? 255 : 254);
}

// Moves from onto target in the child; false after reporting nothing when a
// call failed, with *call_name set.
bool move_descriptor(int from, int target, const char **call_name) {
  // An inherited descriptor is already in place, and the close below would shut the very one the
  // program needs.
  if (from == target) return true;
  if (dup2(from, target) < 0) {
    *call_name = "dup2";
    return false;
  }
  if (close(from) < 0) {
    *call_name = "close";
    return false;
  }
  return true;
}

// Runs in the child, after vfork or fork: only descriptor calls, exec and
// _exit.  The environment goes straight to exec, so environ is never written.
[[noreturn]] void child_exec(const char *program_name, int run_flags, const char *executable, char *const *argv,
                             char *const *env, int in, int out, int err, int close_in_child) {
  const char *call_name = nullptr;
  bool ok = move_descriptor(in, 0, &call_name) && move_descriptor(out, 1, &call_name) &&
            move_descriptor(err, 2, &call_name);
  // This is the read end of the stage's own output pipe. If the child kept it, it would get no
  // broken-pipe error when the next stage quits, and could block on a full pipe.
  if (ok && close_in_child >= 0 && close(close_in_child) < 0) {
    call_name = "close";
    ok = false;
  }
  // This must follow the moves above, so that descriptor 1 is already the stage's output when it
  // is copied onto 2.
  if (ok && (run_flags & PEX_STDERR_TO_OUTPUT) != 0 && dup2(1, 2) < 0) {
    call_name = "dup2";
    ok = false;
  }
  if (ok) {
    bool search = (run_flags & PEX_PATH_SEARCH) != 0;
    call_name = search ? "execvp" : "execv";
    if (env != nullptr) {
      if (search) {
        execvpe(executable, argv, env);
      } else {
        execve(executable, argv, env);
      }
    } else if (search) {
      execvp(executable, argv);
    } else {
      execv(executable, argv);
    }
  }
  // Reached only when a step above failed or exec returned, which it does only on failure; errno
  // is still that of the call named in call_name.
  exec_failure(program_name, executable, call_name, errno);
}

pid_t posix_start_child(pex_pipeline *pipeline, int run_flags, const char *executable, char *const *argv,
                        char *const *env, int in, int out, int err, int close_in_child, const char **error_text,
                        int *error_number) {
  const pex_posix_seam &seam = pex_posix_seam_state;
  const char *program_name = pipeline->program_name;
  pid_t pid = -1;
  // Four attempts, followed by pauses of 1, 2, 4 and 8 seconds, so giving up takes about 15
  // seconds.
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; attempt++) {
    if (seam.create_process != nullptr) {
      pid = seam.create_process();
    } else if (seam.use_fork) {
      pid = fork();
    } else {
      pid = vfork();
    }
    if (pid >= 0) break;
    // The last pause comes before giving up as well, as the schedule has it.
    unsigned seconds = 1u << attempt;
    if (seam.pause != nullptr) {
      seam.pause(seconds);
    } else {
      sleep(seconds);
    }
  }
  if (pid < 0) {
    *error_text = "vfork";
    *error_number = errno;
    return -1;
  }
  // child_exec must not return: after vfork the child runs on the parent's stack while the parent
  // is suspended, until exec or _exit.
  if (pid == 0) child_exec(program_name, run_flags, executable, argv, env, in, out, err, close_in_child);

  bool closed = true;
  int close_errno = 0;
  auto close_parent_copy = [&](int fd, int standard) {
    if (fd != standard && close(fd) < 0 && closed) {
      closed = false;
      close_errno = errno;
    }
  };
  // The parent gives up its copies. A write end left open here would keep the next stage from
  // seeing the end of its input.
  close_parent_copy(in, 0);
  close_parent_copy(out, 1);
  close_parent_copy(err, 2);
  if (!closed) {
    *error_text = "close";
    *error_number = close_errno;
    return -1;
  }
  return pid;
}

int posix_reap(pex_pipeline *, pid_t pid, int *status, pex_run_times *times, int kill_first,
               const char **error_text, int *error_number) {
  // The result is not checked, because the wait below is needed either way. A child that has
  // already ended keeps its id until it is waited for, so the signal cannot reach another process.
  if (kill_first) kill(pid, SIGTERM);
  pid_t got;
  if (times != nullptr) {
    struct rusage usage;
    do {
      got = wait4(pid, status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) {
      times->user_seconds = static_cast<std::uint64_t>(usage.ru_utime.tv_sec);
      times->user_microseconds = static_cast<std::uint64_t>(usage.ru_utime.tv_usec);
      times->system_seconds = static_cast<std::uint64_t>(usage.ru_stime.tv_sec);
      times->system_microseconds = static_cast<std::uint64_t>(usage.ru_stime.tv_usec);
    }
  } else {
    do {
      got = waitpid(pid, status, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    *error_text = "wait";
    *error_number = errno;
    return -1;
  }
  return 0;
}

}  // namespace

// The entries are matched by position and must follow the member order of pex_host_ops. The
// closing null is finish, which pex_release tests before calling.
const pex_host_ops pex_posix_ops = {
    posix_open_input, posix_open_output, posix_start_child, posix_close_fd, posix_reap,
    posix_make_pipe,  posix_stream_read, posix_stream_write, nullptr,
};
