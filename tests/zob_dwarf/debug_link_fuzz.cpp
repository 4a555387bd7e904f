// A file with debug links and the separate debug file they lead to: the
// pair is written into a private folder, the first file opened by name and
// its lines looked up, so the lookup follows the link to the second file.
// The flag byte: bit 0 puts the debug file in ".debug/", bit 1 corrects the
// link's CRC to the debug file's, so that mutations of the debug file are
// still followed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fuzz_input.h"
#include "tests/zob_dwarf/fuzz_lines.h"
#include "zob/zob_dwarf.h"

namespace {

// A link name the harness can write a file for: one plain name.
bool plain_name(const char *name) {
  size_t length = std::strlen(name);
  return length != 0 && length < 128 && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

std::string link_of(zob *z, bool alternate, uint32_t *value) {
  char *name = alternate ? _zob_alt_debug_link_name(z, value) : _zob_debug_link_name(z, value);
  std::string copy = name != nullptr && plain_name(name) ? name : "";
  std::free(name);
  return copy;
}

// The file's bytes with the CRC of its debug link made that of `debug`;
// empty when the link's value cannot be found in the file.
std::string with_matching_crc(zob *z, std::string_view main, std::string_view debug,
                              const std::string &name) {
  zob_section *section = zob_section_by_name(z, ".wox_debuglink");
  if (section == nullptr || zob_section_compress_state(section) != ZOB_COMPRESS_NONE ||
      section->file_position < 0 || main.size() < 4)
    return "";
  auto start = static_cast<uint64_t>(section->file_position);
  uint64_t at = start + ((name.size() + 4) & ~uint64_t{3});
  if (start > main.size() || at > main.size() - 4 || at < start) return "";
  std::string patched(main);
  uint32_t crc = zob_debug_link_crc(0, reinterpret_cast<const uint8_t *>(debug.data()), debug.size());
  z->target->data_put32(crc, reinterpret_cast<uint8_t *>(patched.data()) + at);
  return patched;
}

void follow(const char *path) {
  zob *z = zob_open_read(path, nullptr);
  if (z == nullptr) return;
  if (zob_recognize(z, zob_format_object)) {
    std::free(zob_follow_debug_link(z, fuzz_input::scratch_folder()));
    std::free(zob_follow_alt_debug_link(z, nullptr));
    fuzz_lines::look_up(z);
  }
  zob_close(z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(fuzz_input::quiet);
  // Warnings the ELF back end prints through the default hook, as for a
  // link-order section without its link.
  fuzz_input::quiet_stderr quiet;
  uint8_t flags;
  std::string_view main, debug;
  if (!fuzz_input::split_flagged_pair(data, size, &flags, &main, &debug)) return 0;
  const char *written = fuzz_input::write_scratch_file("main.o", main);
  if (written == nullptr) return 0;
  std::string main_path = written;
  std::string folder = fuzz_input::scratch_folder();
  std::string debug_folder = folder + ((flags & 1) != 0 ? "/.debug/" : "/");
  if ((flags & 1) != 0) mkdir(debug_folder.c_str(), 0700);

  std::vector<std::string> made;
  zob *z = zob_open_read(main_path.c_str(), nullptr);
  if (z != nullptr && zob_recognize(z, zob_format_object)) {
    uint32_t crc = 0, alt_value = 0;
    std::string name = link_of(z, false, &crc);
    std::string alt_name = link_of(z, true, &alt_value);
    std::string patched = (flags & 2) != 0 && !name.empty() ? with_matching_crc(z, main, debug, name) : "";
    for (const std::string &n : {name, alt_name}) {
      if (n.empty() || n == "main.o") continue;
      std::string path = debug_folder + n;
      FILE *f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) continue;
      std::fwrite(debug.data(), 1, debug.size(), f);
      std::fclose(f);
      made.push_back(path);
    }
    zob_close(z);
    if (!patched.empty()) fuzz_input::write_scratch_file("main.o", patched);
    follow(main_path.c_str());
  } else if (z != nullptr) {
    zob_close(z);
  }
  for (const std::string &path : made) unlink(path.c_str());
  return 0;
}
