#include "quarrix/file_replace/file_replace.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>

#include "quarrix/tools/tool_helpers.h"

int (*file_replace_reserve)(int fd, off_t size) = file_replace_default_reserve;

namespace {

constexpr size_t COPY_CHUNK = 8192;

// Closes both descriptors and gives back the error of the call that failed.
int fail_copy(int from_fd, int to_fd) {
  int saved = errno;
  if (from_fd >= 0) close(from_fd);
  if (to_fd >= 0) close(to_fd);
  errno = saved;
  return -1;
}

bool write_all(int fd, const char *bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Reads until `count` bytes or the end; the number read, or -1.
ssize_t read_some(int fd, char *bytes, size_t count) {
  for (;;) {
    ssize_t got = read(fd, bytes, count);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

void release_keeping_errno(const sigset_t *held) {
  int saved = errno;
  tool_release_stopping_signals(held);
  errno = saved;
}

int rename_into_place(const char *temporary, const char *target) {
  int result = rename(temporary, target);
  // Either way the name is gone: renamed into place, or removed below.
  tool_forget_made(temporary);
  if (result != 0) {
    tool_nonfatal("unable to rename '%s'; reason: %s", target, strerror(errno));
    unlink(temporary);
  }
  return result;
}

}  // namespace

int file_replace_default_reserve(int fd, off_t size) {
  // A file-size limit would stop the copy part-way; refuse before writing.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    errno = EFBIG;
    return -1;
  }
  if (size == 0) return 0;
  // Keeping the size leaves the file as it was when room runs out.
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return 0;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return -1;
}

int copy_file_bytes(const char *from, const char *to, bool *touched, sigset_t *held) {
  if (touched != nullptr) *touched = false;
  int from_fd = open(from, O_RDONLY);
  if (from_fd < 0) return -1;
  struct stat from_status;
  if (fstat(from_fd, &from_status) != 0) return fail_copy(from_fd, -1);
  // Never truncated first: the old contents stay until the new ones are
  // known to fit.  A new file takes the mode the writer gave its temporary,
  // as a rename would give it.
  int to_fd = open(to, O_WRONLY | O_CREAT, from_status.st_mode & 0777);
  if (to_fd < 0) return fail_copy(from_fd, -1);
  struct stat to_status;
  if (fstat(to_fd, &to_status) != 0) return fail_copy(from_fd, to_fd);
  // Only a regular file keeps what was written into it.
  bool regular = S_ISREG(to_status.st_mode);
  if (regular && held != nullptr) tool_hold_stopping_signals(held);
  if (regular && file_replace_reserve(to_fd, from_status.st_size) != 0) {
    int result = fail_copy(from_fd, to_fd);
    if (held != nullptr) release_keeping_errno(held);
    return result;
  }
  if (regular && touched != nullptr) *touched = true;
  char buffer[COPY_CHUNK];
  off_t copied = 0;
  for (;;) {
    ssize_t got = read_some(from_fd, buffer, sizeof buffer);
    if (got < 0) return fail_copy(from_fd, to_fd);
    if (got == 0) break;
    if (!write_all(to_fd, buffer, static_cast<size_t>(got))) return fail_copy(from_fd, to_fd);
    copied += got;
  }
  if (regular && ftruncate(to_fd, copied) != 0) return fail_copy(from_fd, to_fd);
  close(from_fd);
  if (close(to_fd) != 0) return -1;
  return 0;
}

void restore_file_times(const char *path, const struct stat *status) {
  struct utimbuf times;
  times.actime = status->st_atime;
  times.modtime = status->st_mtime;
  if (utime(path, &times) != 0)
    tool_nonfatal("%s: cannot set time: %s", path, strerror(errno));
}

bool writes_directly(const char *target) {
  struct stat status;
  return lstat(target, &status) == 0 && S_ISCHR(status.st_mode);
}

int replace_output_file(const char *temporary, const char *target, bool preserve_dates) {
  struct stat target_status;
  if (lstat(target, &target_status) != 0) return rename_into_place(temporary, target);

  if (S_ISREG(target_status.st_mode) && (target_status.st_mode & S_IWUSR) != 0 &&
      target_status.st_nlink == 1) {
    int result = rename_into_place(temporary, target);
    if (result == 0) {
      chmod(target, target_status.st_mode & 0777);
      // Set-id bits come back only when the old owner does.
      if (chown(target, target_status.st_uid, target_status.st_gid) == 0)
        chmod(target, target_status.st_mode & 07777);
    }
    return result;
  }

  // Links and files we may not rename over keep their identity: the bytes
  // are written through into the existing file.  The temporary stays on the
  // removal list until that file is changed (a FIFO may keep the open
  // waiting); from then on the stopping signals wait until the file is whole
  // again, new or, after a failure, partly new with the temporary named.
  struct stat before;
  bool have_before = stat(target, &before) == 0;
  bool touched = false;
  sigset_t saved_mask;
  int result = copy_file_bytes(temporary, target, &touched, &saved_mask);
  if (result != 0) {
    int saved = errno;
    tool_nonfatal("unable to copy file '%s'; reason: %s", target, strerror(saved));
    if (touched) {
      tool_forget_made(temporary);
      tool_nonfatal("the new contents of '%s' are kept in '%s'", target, temporary);
    }
  } else if (preserve_dates && have_before) {
    restore_file_times(target, &before);
  }
  if (result == 0 || !touched) {
    unlink(temporary);
    tool_forget_made(temporary);
  }
  if (touched) tool_release_stopping_signals(&saved_mask);
  return result;
}
