// Rewriting the header of every member of a regular or thin archive.
#include "hdrpatch.h"

#include "quarrix/elfcomm/elfcomm.h"
#include "utility/checked_alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool valid_member_header(const unsigned char *header) {
  return header[archive_header_size - 2] == '`' && header[archive_header_size - 1] == '\n';
}

// A file the archive names, with the reason reported when it cannot be had.
std::FILE *open_named_member(const char *path, bool for_update) {
  bool not_regular;
  std::FILE *stream = for_update ? open_named_file_for_update(path, &not_regular)
                                 : open_named_file_for_reading(path, &not_regular);
  if (stream == nullptr) {
    if (not_regular) {
      error("'%s' is not an ordinary file\n", path);
    } else {
      error("Input file '%s' is not readable\n", path);
    }
  }
  return stream;
}

bool close_member(std::FILE *stream, const char *path) {
  if (std::fclose(stream) == 0) return true;
  error("%s: Failed to close file: %s\n", path, error_text(errno));
  return false;
}

// A member kept in a file of its own, named by the thin archive.  Whatever
// the archive names is only read, and opened for writing only once it has
// proved to be an ELF file whose header is to change.
int update_member_file(const archive_reader &archive, const char *name, const char *qualified_name,
                       bool &walk_failed) {
  char *path = thin_member_path(archive.path, name, std::strlen(name));
  if (path == nullptr) {
    walk_failed = true;
    return 1;
  }
  int result = 1;
  bool change = false;
  if (std::FILE *stream = open_named_member(path, false)) {
    result = check_elf_header_fields(qualified_name, stream, &change);
    if (!close_member(stream, path)) result = 1;
  } else {
    walk_failed = true;
  }
  if (result == 0 && change) {
    if (std::FILE *stream = open_named_member(path, true)) {
      result = update_elf_header_fields(qualified_name, stream);
      if (!close_member(stream, path)) result = 1;
    } else {
      result = 1;
    }
  }
  std::free(path);
  return result;
}

// A member inside an archive that the thin archive names.  Its header is
// read again here: the name lookup falls back to the nested archive's own
// name when that header is bad, and nothing may be written behind a header
// that was not found.
int update_nested_member(const archive_reader &archive, const archive_reader &nested, const char *name,
                         const char *qualified_name, bool &walk_failed) {
  walk_failed = true;
  if (nested.stream == nullptr) {
    // The nested archive could not be opened; name is then its own name.
    char *path = thin_member_path(archive.path, name, std::strlen(name));
    if (path != nullptr) error("Input file '%s' is not readable\n", path);
    std::free(path);
    return 1;
  }
  unsigned char header[archive_header_size];
  if (archive.nested_member_origin > INT64_MAX ||
      fseeko(nested.stream, static_cast<off_t>(archive.nested_member_origin), SEEK_SET) != 0) {
    error("%s: failed to seek to archive member\n", nested.path);
    return 1;
  }
  if (std::fread(header, archive_header_size, 1, nested.stream) != 1 || !valid_member_header(header)) {
    error("%s: did not find a valid archive header\n", nested.path);
    return 1;
  }
  walk_failed = false;
  return update_elf_header_fields(qualified_name, nested.stream, archive_header_size_field(header));
}

}  // namespace

int process_archive_members(const char *path, std::FILE *stream, bool is_thin) {
  archive_reader archive{};
  archive_reader nested{};
  if (archive_reader_open(&archive, path, stream, is_thin, false) != 0) {
    archive_reader_release(&archive);
    return 1;
  }
  archive.update_nested = true;
  int result = 0;
  archive_member member;
  int got;
  while ((got = archive_reader_next_member(&archive, &nested, &member)) > 0) {
    bool walk_failed = false;
    switch (member.place) {
      case MEMBER_IN_ARCHIVE:
        result |= update_elf_header_fields(member.qualified_name, stream, member.data_size);
        break;
      case MEMBER_IN_NESTED_ARCHIVE:
        result |= update_nested_member(archive, nested, member.name, member.qualified_name, walk_failed);
        break;
      case MEMBER_IN_OWN_FILE:
        result |= update_member_file(archive, member.name, member.qualified_name, walk_failed);
        break;
    }
    std::free(member.qualified_name);
    if (walk_failed) break;
  }
  if (got < 0) result = 1;
  if (nested.stream != nullptr && std::fclose(nested.stream) != 0) {
    error("%s: Failed to close file: %s\n", nested.path, error_text(errno));
    result = 1;
  }
  archive_reader_release(&nested);
  archive_reader_release(&archive);
  return result;
}
