// Hostile archives and headers through the editor's walk, in a file of its
// own held in memory.  Thin archives are left out: their members are files
// named by the input, which a fuzzer must not be let loose on.
#include "quarrix/hdrpatch/hdrpatch.h"
#include "quarrix/tool_banner/tool_banner.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The editor's messages go to /dev/null during each run; the fuzzer's own
// statistics and the sanitizer's reports still reach the real stderr.
int real_stderr = -1;
int null_output = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  tool_program_name = "hdrpatch";
  hdrpatch_options.output_osabi = 9;
  hdrpatch_options.output_type = 3;
  real_stderr = dup(2);
  null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (real_stderr >= 0) __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(real_stderr)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size >= 8 && std::memcmp(data, "!<thin>\n", 8) == 0) return 0;
  int fd = memfd_create("hdrpatch-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return 0;
  }
  std::FILE *stream = fdopen(fd, "r+b");
  if (stream == nullptr) {
    close(fd);
    return 0;
  }
  std::fflush(stderr);
  if (null_output >= 0) dup2(null_output, 2);
  if (size >= 8 && std::memcmp(data, "!<arch>\n", 8) == 0) {
    std::fseek(stream, 8, SEEK_SET);
    process_archive_members("fuzz.a", stream, false);
  } else {
    update_elf_header_fields("fuzz.o", stream);
  }
  std::fclose(stream);
  std::fflush(stderr);
  if (real_stderr >= 0) dup2(real_stderr, 2);
  return 0;
}
