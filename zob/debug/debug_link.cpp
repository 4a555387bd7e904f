// Debug links: the small sections naming a separate debug file, the CRC that
// identifies it, and the search for that file beside the one asked about.
#include <cstdlib>
#include <cstring>

#include "utility/file_names.h"
#include "zob/zob_dwarf.h"
#include "zob/core/zob_internal.h"

#ifndef ZOB_GLOBAL_DEBUG_DIR
#define ZOB_GLOBAL_DEBUG_DIR "/usr/local/lib/debug"
#endif

const char *const zob_global_debug_directory = ZOB_GLOBAL_DEBUG_DIR;

namespace {

constexpr const char *debug_link_section = ".wox_debuglink";
constexpr const char *alt_debug_link_section = ".wox_debugaltlink";
constexpr uint32_t debug_link_flags = SEC_CONTENTS | SEC_READONLY | SEC_DEBUGGING;
constexpr size_t crc_block = 8192;

struct crc_table {
  uint32_t entries[256];
  constexpr crc_table() : entries() {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};
constexpr crc_table crc32_table;

// Where the 4-byte value sits after a name of the given length.
uint64_t value_offset(uint64_t name_length) { return (name_length + 4) & ~uint64_t{3}; }

char *link_name(zob *z, const char *section_name, uint32_t *value) {
  zob_section *section = zob_section_by_name(z, section_name);
  if (section == nullptr) return nullptr;
  uint8_t *contents = nullptr;
  if (!zob_section_load_contents(z, section, &contents)) {
    free(contents);
    return nullptr;
  }
  uint64_t size = section->raw_size != 0 ? section->raw_size : section->size;
  if (contents == nullptr) return nullptr;
  const void *nul = memchr(contents, 0, size);
  uint64_t length = nul != nullptr ? static_cast<const uint8_t *>(nul) - contents : size;
  if (nul == nullptr || value_offset(length) + 4 > size) {
    free(contents);
    return nullptr;
  }
  *value = static_cast<uint32_t>(z->target->data_get32(contents + value_offset(length)));
  return reinterpret_cast<char *>(contents);
}

// The CRC of a whole host file; false when it cannot be read.
bool file_crc(const char *path, uint32_t *crc) {
  FILE *file = _zob_open_host_file(path, "rb");
  if (file == nullptr) return false;
  uint8_t buffer[crc_block];
  uint32_t value = 0;
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) != 0)
    value = zob_debug_link_crc(value, buffer, count);
  bool ok = ferror(file) == 0;
  fclose(file);
  *crc = value;
  return ok;
}

char *concat(const char *a, const char *b, const char *c, const char *d) {
  size_t length = strlen(a) + strlen(b) + strlen(c) + strlen(d);
  auto *text = static_cast<char *>(zob_alloc_heap(length + 1));
  if (text == nullptr) return nullptr;
  strcpy(text, a);
  strcat(text, b);
  strcat(text, c);
  strcat(text, d);
  return text;
}

// A heap copy of the path up to and including its last '/'.
char *directory_of(const char *path) {
  const char *slash = strrchr(path, '/');
  size_t length = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  auto *text = static_cast<char *>(zob_alloc_heap(length + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, path, length);
  text[length] = '\0';
  return text;
}

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

uint32_t zob_debug_link_crc(uint32_t crc, const uint8_t *bytes, uint64_t length) {
  crc = ~crc;
  for (uint64_t i = 0; i < length; i++) crc = crc32_table.entries[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

char *_zob_debug_link_name(zob *z, uint32_t *crc) {
  if (z == nullptr) _zob_assert_fail("zob/opncls", 1166);
  if (crc == nullptr) _zob_assert_fail("zob/opncls", 1167);
  if (z == nullptr || crc == nullptr) return nullptr;
  return link_name(z, debug_link_section, crc);
}

char *_zob_alt_debug_link_name(zob *z, uint32_t *value) {
  if (z == nullptr) _zob_assert_fail("zob/opncls", 1215);
  if (value == nullptr) _zob_assert_fail("zob/opncls", 1216);
  if (z == nullptr || value == nullptr) return nullptr;
  return link_name(z, alt_debug_link_section, value);
}

bool _zob_debug_file_crc_matches(const char *path, uint32_t expected) {
  if (path == nullptr) {
    _zob_assert_fail("zob/opncls", 1261);
    return false;
  }
  uint32_t crc;
  return file_crc(path, &crc) && crc == expected;
}

bool _zob_debug_file_exists(const char *path, uint32_t) {
  if (path == nullptr) {
    _zob_assert_fail("zob/opncls", 1294);
    return false;
  }
  FILE *file = _zob_open_host_file(path, "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

char *_zob_find_separate_debug_file(zob *z, const char *directory, zob_debug_link_getter get_link,
                                    zob_debug_file_check check) {
  if (z == nullptr) {
    _zob_assert_fail("zob/opncls", 1342);
    return nullptr;
  }
  if (z->filename == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  if (directory == nullptr) directory = ".";
  uint32_t value = 0;
  char *name = get_link(z, &value);
  if (name == nullptr) return nullptr;
  if (*name == '\0') {
    free(name);
    zob_set_error(zob_err_debug_section_missing);
    return nullptr;
  }

  char *file_dir = directory_of(z->filename);
  char *resolved = resolved_path_copy(z->filename);
  if (resolved == nullptr) resolved = strdup(z->filename);
  char *canon_dir = resolved != nullptr ? directory_of(resolved) : nullptr;
  free(resolved);
  char *found = nullptr;
  if (file_dir != nullptr && canon_dir != nullptr) {
    size_t dir_length = strlen(directory);
    bool slash = dir_length > 1 && directory[dir_length - 1] != '/' && canon_dir[0] != '/';
    char *candidates[3] = {concat(file_dir, name, "", ""), concat(file_dir, ".debug/", name, ""),
                           concat(directory, slash ? "/" : "", canon_dir, name)};
    for (char *&candidate : candidates) {
      if (found == nullptr && candidate != nullptr && check(candidate, value)) {
        found = candidate;
        candidate = nullptr;
      }
      free(candidate);
    }
  }
  free(file_dir);
  free(canon_dir);
  free(name);
  return found;
}

char *zob_follow_debug_link(zob *z, const char *directory) {
  return _zob_find_separate_debug_file(z, directory, _zob_debug_link_name,
                                       _zob_debug_file_crc_matches);
}

char *zob_follow_alt_debug_link(zob *z, const char *directory) {
  return _zob_find_separate_debug_file(z, directory, _zob_alt_debug_link_name,
                                       _zob_debug_file_exists);
}

zob_section *zob_add_debug_link_section(zob *output, const char *path) {
  if (output == nullptr || path == nullptr ||
      zob_section_by_name(output, debug_link_section) != nullptr) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  zob_section *section = zob_section_create_with_flags(output, debug_link_section,
                                                       debug_link_flags);
  if (section == nullptr) return nullptr;
  if (!zob_section_set_size(output, section, value_offset(strlen(base_name(path))) + 4))
    return nullptr;
  return section;
}

bool zob_fill_debug_link_section(zob *output, zob_section *section, const char *path) {
  if (output == nullptr || section == nullptr || path == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  uint32_t crc;
  if (!file_crc(path, &crc)) {
    zob_set_error(zob_err_syscall);
    return false;
  }
  const char *name = base_name(path);
  uint64_t length = strlen(name);
  uint64_t size = value_offset(length) + 4;
  auto *contents = static_cast<uint8_t *>(zob_alloc_heap_zeroed(size));
  if (contents == nullptr) return false;
  memcpy(contents, name, length);
  output->target->data_put32(crc, contents + value_offset(length));
  bool ok = zob_section_set_contents(output, section, contents, 0, size);
  free(contents);
  return ok;
}
