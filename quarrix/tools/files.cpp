// Address options, input-file checks and temporary names beside an output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

// Checks what a user typed or named before a tool works on it, and makes temporary files or
// folders in the directory of a given file. A bad address ends the program, while a bad input file
// gives a message and -1. The temporary makers build a template first, let the system fill in its
// X's, and return heap text that the caller frees, or null with errno set.
uint64_t tool_parse_address(const char *text, const char *option_name) {
  const char *end = nullptr;
  uint64_t value = zob_scan_vma(text, &end, 0);
  if (end != nullptr && *end != '\0') tool_fatal("%s: bad number: %s", option_name, text);
  return value;
}

int64_t tool_file_size(const char *path) {
  struct stat sb;
  if (stat(path, &sb) < 0) {
    if (errno == ENOENT)
      tool_nonfatal("'%s': No such file", path);
    else
      tool_nonfatal("Warning: could not locate '%s'.  reason: %s", path, error_text(errno));
    return -1;
  }
  if (!S_ISREG(sb.st_mode)) {
    tool_nonfatal("Warning: '%s' is not an ordinary file", path);
    return -1;
  }
  if (sb.st_size < 0) {
    tool_nonfatal("Warning: '%s' has negative size, probably it is too large", path);
    return -1;
  }
  return sb.st_size;
}

char *temp_name_template(const char *file_name) {
  static constexpr char pattern[] = "stXXXXXX";
  const char *slash = strrchr(file_name, '/');
  // The slash is kept: "out/a.o" gives 4, so the result is "out/stXXXXXX" in 4 + 9 bytes,
  // terminator included. Without a slash the name is relative to the current directory.
  size_t directory = slash != nullptr ? static_cast<size_t>(slash - file_name) + 1 : 0;
  auto *name = static_cast<char *>(malloc_or_exit(directory + sizeof pattern));
  memcpy(name, file_name, directory);
  memcpy(name + directory, pattern, sizeof pattern);
  return name;
}

char *tool_make_temp_file_name(const char *file_name) {
  char *name = temp_name_template(file_name);
  int fd = mkstemp(name);
  if (fd < 0) {
    // free may change errno, so the cause of the failure is put back for the caller.
    int saved = errno;
    free(name);
    errno = saved;
    return nullptr;
  }
  close(fd);
  return name;
}

char *tool_make_temp_dir(const char *file_name) {
  char *name = temp_name_template(file_name);
  if (mkdtemp(name) == nullptr) {
    int saved = errno;
    free(name);
    errno = saved;
    return nullptr;
  }
  return name;
}
