// The files named on the command line: plain ELF objects, archives and
// thin archives, walked member by member.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"
#include "utility/file_names.h"

// Tests the switches that produce output by themselves. use_dynamic_info is left out, so -D alone
// does not count as a request, and show_section_details needs no test because the option parser
// raises show_sections with it.
bool any_display_requested() {
  const display_switches &s = switches;
  return s.show_dynamic || s.show_symbols || s.show_relocs || s.show_unwind || s.show_sections || s.show_segments ||
         s.show_file_header || s.dump_request_count || s.show_version_info || s.show_histogram || s.dump_all_debug ||
         s.show_arch_specific || s.show_notes || s.show_section_groups || s.show_archive_index ||
         s.show_dyn_symbols;
}

namespace {

// Whether anything beyond the archive index was asked for.
bool any_object_display_requested() {
  // The index switch is cleared just for the call, so the list of switches lives in one place. It
  // must be restored before returning, since the caller's later code and later files depend on it.
  int saved = switches.show_archive_index;
  switches.show_archive_index = 0;
  bool any = any_display_requested();
  switches.show_archive_index = saved;
  return any;
}

// Pointer and length are reset together, so nothing can index a freed table. Running this after
// each member keeps one member's section requests from applying to the next; the copy in
// cmdline_dump_requests is untouched.
void forget_object_dump_requests() {
  std::free(switches.dump_request_table);
  switches.dump_request_table = nullptr;
  switches.dump_request_length = 0;
}

// Lists the symbol index: each member's name once, before the symbols it
// defines.
int show_archive_index(const char *path, archive_reader *reader, archive_reader *nested) {
  // A missing index returns 0, not 1, so the caller may still walk the members for the other
  // displays.
  if (reader->index == nullptr) {
    error("%s: unable to dump the index as none was found\n", path);
    return 0;
  }
  std::printf("Index of archive %s: (%ld entries, 0x%lx bytes in the symbol table)\n", path,
              static_cast<long>(reader->index_count), static_cast<unsigned long>(reader->symbol_names_size));
  // Looking up member names uses the same archive, so the position is noted here and put back at
  // the end for the member walk.
  long saved_position = std::ftell(reader->stream);
  // Byte offset into symbol_names. It advances one name for each index entry, which keeps the two
  // tables in step.
  std::uint64_t position = 0;
  for (std::uint64_t i = 0; i < reader->index_count; i++) {
    // Only neighbouring entries are compared. Member offsets 100, 100, 400 give headings at the
    // first and third entries.
    if (i == 0 || reader->index[i] != reader->index[i - 1]) {
      char *member = archive_reader_member_name_at(reader, reader->index[i], nested);
      if (member != nullptr) {
        char *qualified = archive_reader_qualified_name(reader, nested, member);
        if (qualified != nullptr) {
          std::printf("Contents of binary %s at offset ", qualified);
          print_value(reader->index[i], VALUE_PREFIX_HEX);
          std::putchar('\n');
          std::free(qualified);
        }
      }
    }
    // Checked before the name is touched, because the index can claim more entries than there are
    // names.
    if (position >= reader->symbol_names_size) {
      error("%s: end of the symbol table reached before the end of the index\n", path);
      break;
    }
    const char *symbol = reader->symbol_names + position;
    std::printf("\t%s\n", symbol);
    // Steps over the name and its terminator: "foo" at 0 puts the next name at 4.
    position += std::strlen(symbol) + 1;
  }
  std::uint64_t alignment = reader->uses_64bit_index ? 8 : 2;
  // Skips the padding after the last name so that it is not reported as left over. Position 13
  // becomes 14 with an alignment of 2 and 16 with 8. The mask works only for powers of two.
  position = (position + alignment - 1) & ~(alignment - 1);
  if (position < reader->symbol_names_size) {
    error("%s: %ld bytes remain in the symbol table, but without corresponding entries in the index table\n", path,
          static_cast<long>(reader->symbol_names_size - position));
  }
  // The return of 1 makes the caller skip the walk, which would otherwise start from the wrong
  // place. A negative position means that ftell itself had failed.
  if (saved_position < 0 || std::fseek(reader->stream, saved_position, SEEK_SET) != 0) {
    error("%s: failed to seek back to start of object files in the archive\n", path);
    return 1;
  }
  return 0;
}

// A member kept in a file of its own, named by the thin archive.
int show_member_file(const char *path, const archive_member &member) {
  char *member_path = thin_member_path(path, member.name, std::strlen(member.name));
  if (member_path == nullptr) return 1;
  int result = 1;
  // The archive names the file; a device or a pipe could block the run for
  // ever.
  struct stat member_stat;
  std::FILE *stream = nullptr;
  // A failed stat is not reported here: the open below is then tried and reports the problem.
  if (stat(member_path, &member_stat) == 0 && !S_ISREG(member_stat.st_mode)) {
    error("'%s' is not an ordinary file\n", member_path);
  } else if ((stream = fopen_ordinary_file(member_path, "rb")) == nullptr) {
    error("Input file '%s' is not readable.\n", member_path);
  } else {
    // The member is a whole file, so its object starts at byte 0 rather than at an offset within
    // the archive.
    object.object_offset = 0;
    result = process_object(member.qualified_name, stream);
    std::fclose(stream);
  }
  std::free(member_path);
  return result;
}

int show_nested_member(archive_reader *reader, archive_reader *nested, const archive_member &member) {
  if (nested->stream == nullptr) {
    error("%s: contains corrupt thin archive: %s\n", reader->path, member.name);
    return 1;
  }
  // The origin is that of the member's header in the nested archive, and the object itself follows
  // that header.
  object.object_offset = reader->nested_member_origin + archive_header_size;
  if (fseeko(nested->stream, static_cast<off_t>(object.object_offset), SEEK_SET) != 0) {
    error("%s: failed to seek to archive member.\n", nested->path);
    return 1;
  }
  return process_object(member.qualified_name, nested->stream);
}

int walk_archive_members(std::FILE *stream, archive_reader *reader, archive_reader *nested) {
  int result = 0;
  archive_member member;
  int got;
  // A positive result means member is filled in, zero ends the archive, and a negative one is a
  // failure that makes the whole walk return 1.
  while ((got = archive_reader_next_member(reader, nested, &member)) > 0) {
    // Archive members are padded to an even length, so a size of 7 counts as 8.
    object.object_size = member.size + (member.size & 1);
    switch (member.place) {
      case MEMBER_IN_ARCHIVE:
        object.object_offset = member.data_offset;
        // The length comes from data_size here, but the padding byte still depends on whether the
        // full member size is odd.
        object.object_size = member.data_size + (member.size & 1);
        result |= process_object(member.qualified_name, stream);
        break;
      case MEMBER_IN_NESTED_ARCHIVE: result |= show_nested_member(reader, nested, member); break;
      case MEMBER_IN_OWN_FILE: result |= show_member_file(reader->path, member); break;
    }
    // The loop owns qualified_name and must free it on each pass, after the display that prints
    // it.
    std::free(member.qualified_name);
    forget_object_dump_requests();
  }
  return got < 0 ? 1 : result;
}

int process_archive_file(const char *path, std::FILE *stream, bool is_thin) {
  switches.show_file_names = 1;
  // Both readers start zeroed because the cleanup below runs even when the open fails or no nested
  // archive is used.
  archive_reader reader{};
  archive_reader nested{};
  int result = 0;
  if (archive_reader_open(&reader, path, stream, is_thin, switches.show_archive_index != 0) != 0) {
    result = 1;
  } else {
    bool walk = true;
    if (switches.show_archive_index) {
      if (show_archive_index(path, &reader, &nested) != 0) {
        result = 1;
        // Set on a failed reposition, and below when the index was the only thing asked for.
        walk = false;
      } else if (!any_object_display_requested()) {
        walk = false;
      }
    }
    if (walk) result = walk_archive_members(stream, &reader, &nested);
  }
  // Only the nested stream is closed here; the archive's own stream belongs to display_file.
  if (nested.stream != nullptr) std::fclose(nested.stream);
  archive_reader_release(&reader);
  archive_reader_release(&nested);
  return result;
}

}  // namespace

namespace {

int display_file(const char *path) {
  struct stat st;
  if (stat(path, &st) < 0) {
    if (errno == ENOENT) {
      error("'%s': No such file\n", path);
    } else {
      error("Could not locate '%s'.  System error message: %s\n", path, std::strerror(errno));
    }
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    error("'%s' is not an ordinary file\n", path);
    return 1;
  }
  std::FILE *stream = fopen_ordinary_file(path, "rb");
  if (stream == nullptr) {
    error("Input file '%s' is not readable.\n", path);
    return 1;
  }
  char magic[8];
  int result;
  // A file shorter than 8 bytes fails here, whatever its kind.
  if (std::fread(magic, 1, sizeof magic, stream) != sizeof magic) {
    error("%s: Failed to read file's magic number\n", path);
    result = 1;
  } else if (std::memcmp(magic, "!<arch>\n", 8) == 0) {
    result = process_archive_file(path, stream, false);
  } else if (std::memcmp(magic, "!<thin>\n", 8) == 0) {
    result = process_archive_file(path, stream, true);
  } else {
    if (switches.show_archive_index) error("File %s is not an archive so its index cannot be displayed.\n", path);
    // The magic check has consumed the first 8 bytes, which are also the start of the ELF header.
    std::rewind(stream);
    object.object_offset = 0;
    object.object_size = 0;
    result = process_object(path, stream);
  }
  std::fclose(stream);
  return result;
}

}  // namespace

int process_file(const char *path) {
  // Only a bad file header fails an object, but any error means something
  // was not shown.
  unsigned long errors_before = errors_reported;
  int result = display_file(path);
  // If the count goes from 3 to 5 during this file the result is 1; if it stays at 3,
  // display_file's own result stands.
  return errors_reported != errors_before ? 1 : result;
}
