// Any bytes as an archive: recognise it, walk its map and its members and
// read each one.  Nothing may crash, hang or allocate past the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fuzz_input.h"
#include "zob/archive/archive_internal.h"

namespace {

void read_member(zob *member) {
  char buffer[512];
  if (zob_seek(member, 0, SEEK_SET) != 0) return;
  for (int i = 0; i < 64 && zob_read(buffer, sizeof buffer, member) > 0; i++) {
  }
  struct stat sb;
  zob_archive_member_stat(member, &sb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *written = fuzz_input::write_file("archive", data, size);
  if (written == nullptr) return 0;
  static const std::string path = written;

  zob *archive = zob_open_read(path.c_str(), "pe-i386");
  if (archive == nullptr) return 0;
  if (zob_recognize(archive, zob_format_archive)) {
    zob_symbol_map_entry *entry = nullptr;
    int walked = 0;
    for (int64_t i = zob_archive_next_map_entry(archive, -1, &entry); i >= 0 && walked < 256;
         i = zob_archive_next_map_entry(archive, i, &entry), walked++) {
      zob *member = archive->target->member_by_index(archive, static_cast<uint64_t>(i));
      if (member != nullptr) read_member(member);
    }
    int count = 0;
    for (zob *m = zob_archive_next_member(archive, nullptr); m != nullptr && count < 1024;
         m = zob_archive_next_member(archive, m), count++) {
      read_member(m);
      // An archive inside: one level of its members too.
      if (zob_recognize(m, zob_format_archive)) {
        int inner = 0;
        for (zob *n = zob_archive_next_member(m, nullptr); n != nullptr && inner < 64;
             n = zob_archive_next_member(m, n), inner++)
          read_member(n);
      }
    }
  }
  zob_close(archive);
  return 0;
}
