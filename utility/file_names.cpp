/*
 * Wraps host calls for paths, directories and files so that callers get a plain result or an errno
 * value. The working and temporary directories are looked up on first use and kept in one shared
 * record, so later changes to the environment or the current directory are not noticed.
 * temp_file_create builds its names on that kept temporary directory. The stream openers pass
 * through stream_of to one of two descriptor openers, the stricter of which adds a file-type check
 * to the other.
 */
#include "utility/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"

void (*exit_cleanup_hook)() = nullptr;

namespace {

// The strings kept here are returned directly to callers, who must not free or change them.
struct host_state {
  char *working_directory = nullptr;
  int working_directory_error = 0;
  char *temp_directory = nullptr;
};

host_state host;

constexpr std::size_t RESOLVED_PATH_MAX = 4096;
constexpr std::size_t WORKING_DIRECTORY_START = 4097;

const char *const temp_directory_variables[] = {"TMPDIR", "TMP", "TEMP"};
const char *const temp_directory_fallbacks[] = {"/tmp", "/var/tmp", "/usr/tmp"};
constexpr char TEMP_FILE_TEMPLATE[] = "ccXXXXXX";

// A file that is not a directory can hold no temporary files, whatever its
// permission bits say.
bool usable_temp_directory(const char *dir) {
  struct stat st;
  return dir != nullptr && access(dir, R_OK | W_OK | X_OK) == 0 && stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int path_compare(const char *a, const char *b) { return std::strcmp(a, b); }

int path_compare_n(const char *a, const char *b, std::size_t n) { return std::strncmp(a, b, n); }

bool path_equal(const char *a, const char *b) { return path_compare(a, b) == 0; }

std::uint32_t path_hash(const char *name) {
  std::uint32_t h = 0;
  for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++) {
    // Reading bytes as unsigned keeps the hash independent of the sign of char. Arithmetic wraps
    // modulo 2^32: "A" folds to 97, and 97 - 113 gives 4294967280. Names with equal hashes still
    // need path_equal, which does not fold.
    unsigned char c = *p == '\\' ? '/' : char_to_lower(*p);
    h = h * 67 + c - 113;
  }
  return h;
}

const char *file_base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

const char *file_base_name_posix(const char *path) { return file_base_name(path); }

const char *file_base_name_dos(const char *path) {
  // "c:x.c" yields "x.c" although it has no separator. The second character is read only after a
  // letter, so an empty path is fine.
  if (is_alpha(static_cast<unsigned char>(path[0])) && path[1] == ':') path += 2;
  const char *base = path;
  for (const char *p = path; *p != 0; p++) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

char *resolved_path_copy(const char *path) {
  static_assert(RESOLVED_PATH_MAX >= PATH_MAX, "realpath writes up to PATH_MAX bytes");
  char buffer[RESOLVED_PATH_MAX];
  const char *result = realpath(path, buffer) != nullptr ? buffer : path;
  return strdup(result);
}

const char *working_directory() {
  if (host.working_directory != nullptr) return host.working_directory;
  // Restores the error of an earlier failed lookup, so a repeated call reports the same cause.
  errno = host.working_directory_error;
  if (host.working_directory_error != 0) return nullptr;

  const char *pwd = std::getenv("PWD");
  struct stat pwd_st, dot_st;
  // PWD is only an inherited text and may be stale, so device and inode numbers must show that it
  // names the current directory.
  if (pwd != nullptr && pwd[0] == '/' && stat(pwd, &pwd_st) == 0 && stat(".", &dot_st) == 0 &&
      pwd_st.st_dev == dot_st.st_dev && pwd_st.st_ino == dot_st.st_ino) {
    host.working_directory = strdup_or_exit(pwd);
    return host.working_directory;
  }

  for (std::size_t size = WORKING_DIRECTORY_START;; size *= 2) {
    auto *buffer = static_cast<char *>(malloc_or_exit(size));
    if (getcwd(buffer, size) != nullptr) {
      host.working_directory = buffer;
      return buffer;
    }
    // Saved before free, which may change errno. Only ERANGE means the buffer was too small; it
    // then doubles from 4097 to 8194 and so on.
    int error = errno;
    std::free(buffer);
    if (error != ERANGE) {
      host.working_directory_error = error;
      errno = error;
      return nullptr;
    }
  }
}

const char *temp_directory() {
  if (host.temp_directory != nullptr) return host.temp_directory;
  const char *dir = nullptr;
  for (const char *name : temp_directory_variables) {
    const char *value = std::getenv(name);
    if (usable_temp_directory(value)) {
      dir = value;
      break;
    }
  }
  for (const char *fallback : temp_directory_fallbacks) {
    if (dir != nullptr) break;
    if (usable_temp_directory(fallback)) dir = fallback;
  }
  // The last resort is taken without a test.
  if (dir == nullptr) dir = ".";
  std::size_t n = std::strlen(dir);
  // Two extra bytes hold the slash and the end: "/tmp" needs 6 for "/tmp/".
  auto *copy = static_cast<char *>(malloc_or_exit(n + 2));
  std::memcpy(copy, dir, n);
  copy[n] = '/';
  copy[n + 1] = 0;
  host.temp_directory = copy;
  return copy;
}

char *temp_file_create(const char *suffix) {
  const char *dir = temp_directory();
  if (suffix == nullptr) suffix = "";
  std::size_t dir_len = std::strlen(dir);
  std::size_t suffix_len = std::strlen(suffix);
  std::size_t template_len = sizeof TEMP_FILE_TEMPLATE - 1;
  auto *name = static_cast<char *>(malloc_or_exit(dir_len + template_len + suffix_len + 1));
  std::memcpy(name, dir, dir_len);
  std::memcpy(name + dir_len, TEMP_FILE_TEMPLATE, template_len);
  std::memcpy(name + dir_len + template_len, suffix, suffix_len + 1);

  // mkstemps replaces the six X's that stand just before the suffix, so it must be told the suffix
  // length. With "/tmp/" and ".o" the template is "/tmp/ccXXXXXX.o", 16 bytes with its terminator.
  int fd = mkstemps(name, static_cast<int>(suffix_len));
  if (fd < 0) {
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, std::strerror(errno));
    std::abort();
  }
  if (close(fd) != 0) std::abort();
  return name;
}

namespace {

// Takes the error as an argument because close may overwrite errno.
int close_with_error(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

}  // namespace

int open_without_waiting(const char *path, int flags) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; reads then wait
  // as usual.
  int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  int status = fcntl(fd, F_GETFL);
  // Clears only O_NONBLOCK and keeps the other status flags.
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return close_with_error(fd, errno);
  return fd;
}

int open_ordinary_file(const char *path, int flags) {
  int fd = open_without_waiting(path, flags);
  if (fd < 0) return -1;
  struct stat sb;
  // Checks the open descriptor, not the path, so the file tested is the one returned.
  if (fstat(fd, &sb) != 0) return close_with_error(fd, errno);
  if (!S_ISREG(sb.st_mode)) return close_with_error(fd, S_ISDIR(sb.st_mode) ? EISDIR : ESPIPE);
  return fd;
}

namespace {

std::FILE *stream_of(int (*opener)(const char *, int), const char *path, const char *mode) {
  int fd = opener(path, std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY);
  if (fd < 0) return nullptr;
  std::FILE *stream = fdopen(fd, mode);
  // A failed fdopen leaves the descriptor open, so it is closed here; after success, fclose closes
  // it.
  if (stream == nullptr) close_with_error(fd, errno);
  return stream;
}

}  // namespace

std::FILE *fopen_without_waiting(const char *path, const char *mode) {
  return stream_of(open_without_waiting, path, mode);
}

std::FILE *fopen_ordinary_file(const char *path, const char *mode) {
  return stream_of(open_ordinary_file, path, mode);
}

int unlink_regular_file(const char *path) {
  struct stat st;
  // lstat does not follow links, so a link is judged as itself. A path that cannot be examined
  // also returns 1.
  if (lstat(path, &st) != 0) return 1;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 1;
  return unlink(path);
}

void exit_with_cleanup(int status) {
  // Runs before std::exit, so atexit handlers and the flushing of streams come after the hook.
  if (exit_cleanup_hook != nullptr) exit_cleanup_hook();
  std::exit(status);
}
