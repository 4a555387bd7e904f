// Hostile archives and headers through the editor's walk, in a file of its
// own held in memory.  Thin archives are left out: their members are files
// named by the input, which a fuzzer must not be let loose on.
#include "quarrix/hdrpatch/hdrpatch.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "tests/support/fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  tool_program_name = "hdrpatch";
  hdrpatch_options.output_osabi = 9;
  hdrpatch_options.output_type = 3;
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
  // The editor's messages are dropped; the sanitizers' reports are not.
  fuzz_input::quiet_stderr quiet;
  if (size >= 8 && std::memcmp(data, "!<arch>\n", 8) == 0) {
    std::fseek(stream, 8, SEEK_SET);
    process_archive_members("fuzz.a", stream, false);
  } else {
    update_elf_header_fields("fuzz.o", stream);
  }
  std::fclose(stream);
  return 0;
}
