/*
 * Reads the common Unix archive format, in its normal and thin forms, from a plain stdio stream.
 * Opening an archive consumes the optional symbol index and long-name table, after which
 * next_header_offset marks the first member; the walk then seeks there for each header, so callers
 * may move the stream in between. Names are resolved from the header, the long-name table, bytes
 * stored after the header, or a second reader that holds the nested archive a thin member points
 * into. The returned names live in buffers of the readers, so they last only until a later read or
 * release, while qualified names are separate heap strings.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "quarrix/elfcomm/elfcomm.h"
#include "utility/checked_alloc.h"

namespace {

// Layout of the 60-byte header as used here: the name fills bytes 0 to 15, the size digits bytes
// 48 to 57, and the two-byte trailer bytes 58 and 59.
constexpr int name_field_size = 16;
constexpr int size_field_offset = 48;
constexpr int size_field_size = 10;
constexpr int trailer_offset = 58;

// Digits after optional blanks, stopping at the first other byte or the
// field's end.  Ten digits always fit.
std::uint64_t decimal_field(const unsigned char *field, int length, int *used = nullptr) {
  int i = 0;
  while (i < length && field[i] == ' ') i++;
  std::uint64_t value = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '9'; i++) value = value * 10 + (field[i] - '0');
  // Counts the skipped blanks as well as the digits: "  42 x" gives the value 42 and a count of 4.
  // A field without digits yields 0, which the value alone cannot tell from a written zero.
  if (used != nullptr) *used = i;
  return value;
}

// Bytes from the current position to the end of a regular file, or
// UINT64_MAX when the stream cannot tell.  Lets a hostile size be refused
// before a buffer of that size is allocated.
std::uint64_t bytes_left(std::FILE *stream) {
  struct stat st;
  long position = std::ftell(stream);
  if (position < 0 || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
  // A seek may have gone past the end; returning 0 here keeps the subtraction below from going
  // negative and turning into a huge unsigned count.
  if (st.st_size <= position) return 0;
  return static_cast<std::uint64_t>(st.st_size - position);
}

// Compares the whole 16-byte field, padding included, so every literal passed in must be
// blank-padded to 16 characters. That is what keeps the index name "/" apart from "//" and from a
// long-name reference such as "/123".
bool name_field_is(const unsigned char *header, const char *name) {
  return std::memcmp(header, name, name_field_size) == 0;
}

bool has_trailer(const unsigned char *header) { return std::memcmp(header + trailer_offset, "`\n", 2) == 0; }

// Reads `size` bytes into a new buffer with a NUL after them.
char *read_block(std::FILE *stream, std::uint64_t size, bool *out_of_memory) {
  *out_of_memory = false;
  // A null result with *out_of_memory still false means the data is cut short or unreadable;
  // callers choose their message by that flag. A size of 0 succeeds and gives an empty string.
  if (size > bytes_left(stream)) return nullptr;
  char *block = static_cast<char *>(std::malloc(size + 1));
  if (block == nullptr) {
    *out_of_memory = true;
    return nullptr;
  }
  if (std::fread(block, 1, size, stream) != size) {
    std::free(block);
    return nullptr;
  }
  // String functions can run on the block even when its last name lacks a terminator; the extra
  // byte is not part of the size callers record.
  block[size] = '\0';
  return block;
}

}  // namespace

std::uint64_t archive_header_size_field(const unsigned char *header) {
  return decimal_field(header + size_field_offset, size_field_size);
}

// Resets the whole reader first, so anything it owned must have been released before, and
// update_nested has to be set after this call. The stream must be an archive whose kind the caller
// has already determined, as is_thin is taken as given. On failure the reader may already own its
// path and tables, which archive_reader_release frees.
int archive_reader_open(archive_reader *reader, const char *path, std::FILE *stream, bool is_thin,
                        bool read_symbols) {
  *reader = archive_reader{};
  reader->path = strdup_or_exit(path);
  reader->stream = stream;
  reader->is_thin = is_thin;
  // Member headers begin right after the archive's eight-byte magic string.
  reader->next_header_offset = 8;

  if (std::fseek(stream, 8, SEEK_SET) != 0) {
    error("%s: failed to seek to first archive header\n", path);
    return 1;
  }
  std::size_t got = std::fread(reader->header, 1, archive_header_size, stream);
  if (got != archive_header_size) {
    // Nothing after the magic string is an archive without members, which is a success; a partial
    // header is damage.
    if (got == 0) return 0;
    error("%s: failed to read archive header\n", path);
    return 1;
  }

  // Both index forms differ only in the width of their numbers, 4 or 8 bytes. Processing an index
  // also loads the header that follows it into reader->header, which is why the long-name test
  // further down can look at the same buffer in either case.
  if (name_field_is(reader->header, "/               ")) {
    if (!process_archive_index_and_symbols(reader, 4, read_symbols)) return 1;
  } else if (name_field_is(reader->header, "/SYM64/         ")) {
    reader->uses_64bit_index = true;
    if (!process_archive_index_and_symbols(reader, 8, read_symbols)) return 1;
  } else if (read_symbols) {
    std::printf("%s has no archive index\n", path);
  }

  if (name_field_is(reader->header, "//              ")) {
    if (!has_trailer(reader->header)) {
      error("%s: did not find a valid archive header\n", path);
      return 1;
    }
    std::uint64_t size = archive_header_size_field(reader->header);
    // The next header sits on an even offset; an odd table is followed by a
    // pad byte.
    reader->next_header_offset += archive_header_size + size + (size & 1);
    bool out_of_memory;
    // The table is kept in memory for the reader's whole life, because member headers refer to
    // names by their offset in it.
    reader->long_name_table = read_block(stream, size, &out_of_memory);
    if (reader->long_name_table == nullptr) {
      if (out_of_memory) {
        error("Out of memory reading long symbol names in archive\n");
      } else {
        error("%s: failed to read long symbol name string table\n", path);
      }
      return 1;
    }
    reader->long_name_table_size = size;
    // Steps over the pad byte so that the stream stands at the next header, in line with
    // next_header_offset.
    if ((size & 1) != 0) std::getc(stream);
  }
  // If the header read last was an ordinary member's, next_header_offset was not moved past it, so
  // the walk will seek back and read it again.
  return 0;
}

// Expects the index header in reader->header and the stream just after it. Either skips the index
// or loads its numbers and names, then reads the following header into reader->header. Its return
// value runs opposite to that of archive_reader_open: 1 is success.
int process_archive_index_and_symbols(archive_reader *reader, int entry_width, bool read_symbols) {
  std::FILE *stream = reader->stream;
  const char *path = reader->path;
  if (!has_trailer(reader->header)) {
    error("%s: did not find a valid archive header\n", path);
    return 0;
  }
  std::uint64_t size = archive_header_size_field(reader->header);
  // Rounded up to even, since the next header starts on an even offset: an index of 21 bytes
  // occupies 22.
  size += size & 1;
  reader->next_header_offset += archive_header_size + size;

  if (!read_symbols) {
    // A seek lands past the end without complaint; an index cut short would
    // then read as the end of an archive without members.
    if (archive_header_size_field(reader->header) > bytes_left(stream) || size > INT64_MAX ||
        fseeko(stream, static_cast<off_t>(size), SEEK_CUR) != 0) {
      error("%s: failed to skip archive symbol table\n", path);
      return 0;
    }
  } else {
    unsigned char count_bytes[8];
    if (size < static_cast<std::uint64_t>(entry_width)) {
      error("%s: the archive index is empty\n", path);
      return 0;
    }
    if (std::fread(count_bytes, 1, entry_width, stream) != static_cast<std::size_t>(entry_width)) {
      error("%s: failed to read archive index\n", path);
      return 0;
    }
    // Index numbers are big-endian whatever the byte order of the members, so this does not go
    // through elf_read_field.
    std::uint64_t count = elf_read_field_be(count_bytes, entry_width);
    size -= entry_width;
    // Compared by division: count times width may not fit in 64 bits.
    if (count > size / entry_width) {
      error("%s: the archive index is supposed to have %ld entries of %d bytes, but the size is only %ld\n", path,
            static_cast<long>(count), entry_width, static_cast<long>(size));
      return 0;
    }
    // The index holds a count, that many numbers, then the names. With 4-byte entries and a size
    // of 20, 16 bytes remain after the count; a count of 3 takes 12 of them and leaves 4 for the
    // names.
    std::uint64_t entries_size = count * entry_width;
    bool out_of_memory;
    char *entries = read_block(stream, entries_size, &out_of_memory);
    if (entries == nullptr) {
      if (out_of_memory) {
        error("Out of memory whilst trying to read archive symbol index\n");
      } else {
        error("%s: failed to read archive index\n", path);
      }
      return 0;
    }
    // The extra byte keeps the request above zero when count is 0, as malloc(0) may return null
    // and would then be reported as a lack of memory.
    reader->index = static_cast<std::uint64_t *>(std::malloc(count * sizeof(std::uint64_t) + 1));
    if (reader->index == nullptr) {
      std::free(entries);
      error("Out of memory whilst trying to convert the archive symbol index\n");
      return 0;
    }
    for (std::uint64_t i = 0; i < count; i++) {
      reader->index[i] =
          elf_read_field_be(reinterpret_cast<unsigned char *>(entries) + i * entry_width, entry_width);
    }
    std::free(entries);
    reader->index_count = count;
    size -= entries_size;

    if (size == 0) {
      error("%s: the archive has an index but no symbols\n", path);
      return 0;
    }
    reader->symbol_names = read_block(stream, size, &out_of_memory);
    if (reader->symbol_names == nullptr) {
      if (out_of_memory) {
        error("Out of memory whilst trying to read archive index symbol table\n");
      } else {
        error("%s: failed to read archive index symbol table\n", path);
      }
      return 0;
    }
    reader->symbol_names_size = size;
  }

  // Cleared first so that at the end of the file the header holds zeros and the caller's long-name
  // test fails, instead of looking at the index header again.
  std::memset(reader->header, 0, archive_header_size);
  std::size_t got = std::fread(reader->header, 1, archive_header_size, stream);
  // Reading nothing is accepted here: the archive simply ends after its index.
  if (got != 0 && got != archive_header_size) {
    error("%s: failed to read archive header following archive index\n", path);
    return 0;
  }
  return 1;
}

// Frees what the reader owns but leaves the stream open, as closing it is up to whoever holds the
// reader. Pointers and sizes are cleared, so a second call does no harm, and names handed out
// earlier become invalid.
void archive_reader_release(archive_reader *reader) {
  std::free(reader->path);
  std::free(reader->index);
  std::free(reader->symbol_names);
  std::free(reader->long_name_table);
  std::free(reader->after_header_name);
  reader->after_header_name = nullptr;
  reader->name_bytes = 0;
  reader->path = nullptr;
  reader->index = nullptr;
  reader->symbol_names = nullptr;
  reader->long_name_table = nullptr;
  reader->index_count = 0;
  reader->symbol_names_size = 0;
  reader->long_name_table_size = 0;
}

namespace {

std::FILE *open_named_file(const char *path, bool for_update, bool *not_regular) {
  *not_regular = false;
  // Non-blocking, so that a FIFO or a device cannot make the open wait; such
  // a file is refused right after.
  int fd = open(path, (for_update ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A final symbolic link also ends here, because O_NOFOLLOW makes the open fail; *not_regular
  // stays false.
  if (fd < 0) return nullptr;
  struct stat st;
  // A folder opened read-only fails as opening it for writing would.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    // Set after close, which may itself change errno.
    errno = EISDIR;
    return nullptr;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *not_regular = true;
    close(fd);
    return nullptr;
  }
  // Non-blocking mode was wanted only for the open; the stream gets a descriptor with the flag
  // removed.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE *stream = fdopen(fd, for_update ? "r+b" : "rb");
  // Once fdopen succeeds the stream owns the descriptor, so it is closed here only on failure.
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace

std::FILE *open_named_file_for_update(const char *path, bool *not_regular) {
  return open_named_file(path, true, not_regular);
}

std::FILE *open_named_file_for_reading(const char *path, bool *not_regular) {
  return open_named_file(path, false, not_regular);
}

// Keeps one nested archive open at a time. Consecutive members of the same nested archive reuse
// it, while a different path closes the old stream and frees the old tables, which invalidates
// names taken from them.
int archive_reader_open_nested(archive_reader *nested, const char *path, bool for_update) {
  if (nested->path != nullptr && std::strcmp(nested->path, path) == 0) return 0;
  if (nested->stream != nullptr) std::fclose(nested->stream);
  archive_reader_release(nested);
  *nested = archive_reader{};
  // Only a regular file: the name comes from the archive, and a device or
  // a pipe could block the run for ever.
  struct stat st;
  // From here on a failure leaves the reader without a path, which archive_reader_qualified_name
  // shows as "<corrupt>".
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  bool not_regular;
  std::FILE *stream = for_update ? open_named_file_for_update(path, &not_regular) : std::fopen(path, "rb");
  if (stream == nullptr) return 1;
  // Opened as a normal archive, so resolving a name in it never leads on to a further nested
  // archive.
  return archive_reader_open(nested, path, stream, false, false);
}

// Names the member whose header is at header_offset and leaves the stream at its data, past any
// name stored there. It overwrites reader->header but not next_header_offset, so a walk in
// progress goes on where it was. The offset is checked before the cast because off_t is signed.
char *archive_reader_member_name_at(archive_reader *reader, std::uint64_t header_offset, archive_reader *nested) {
  if (header_offset > INT64_MAX || fseeko(reader->stream, static_cast<off_t>(header_offset), SEEK_SET) != 0) {
    error("%s: failed to seek to next file name\n", reader->path);
    return nullptr;
  }
  if (std::fread(reader->header, 1, archive_header_size, reader->stream) != archive_header_size) {
    error("%s: failed to read archive header\n", reader->path);
    return nullptr;
  }
  if (std::memcmp(reader->header + trailer_offset, "`\n", 2) != 0) {
    error("%s: did not find a valid archive header\n", reader->path);
    return nullptr;
  }
  return archive_reader_member_name(reader, nested);
}

namespace {

// The "#1/" name: its length after the prefix, its bytes right after the
// header (where the stream stands), counted in the member's size and padded
// with NULs.
char *name_after_header(archive_reader *reader) {
  const unsigned char *field = reader->header;
  // "#1/20" announces a 20-byte name; the digits are looked for in the 13 bytes after the prefix.
  std::uint64_t length = decimal_field(field + 3, name_field_size - 3);
  // archive_reader_next_member subtracts the name's length from the member's size, and this check
  // keeps that difference from wrapping below zero.
  if (length > archive_header_size_field(field)) {
    error("%s: member name longer than its member\n", reader->path);
    return nullptr;
  }
  bool out_of_memory;
  char *name = read_block(reader->stream, length, &out_of_memory);
  if (name == nullptr) {
    if (out_of_memory)
      error("Out of memory\n");
    else
      error("%s: failed to read archive member name\n", reader->path);
    return nullptr;
  }
  // Replaced only after the new name has been read whole; a pointer returned for an earlier member
  // of this kind dangles from here on.
  std::free(reader->after_header_name);
  reader->after_header_name = name;
  reader->name_bytes = length;
  return name;
}

bool is_name_after_header(const unsigned char *field) {
  return field[0] == '#' && field[1] == '1' && field[2] == '/' && field[3] >= '0' && field[3] <= '9';
}

}  // namespace

// Resolves the name for the header now in reader->header, trying in turn a name stored after the
// header, a reference into the long-name table and a short name in the field itself. The caller
// must not free the result: it points into this reader or, for a member of a nested archive, into
// the nested one.
char *archive_reader_member_name(archive_reader *reader, archive_reader *nested) {
  unsigned char *field = reader->header;
  // Every member states its own origin; a short name has none, so a stale
  // one must not make it look like a member of a nested archive.
  reader->nested_member_origin = 0;
  // Cleared for every member, since the walk uses it to find where the data starts and how long it
  // is.
  reader->name_bytes = 0;
  // Only a normal archive stores data, and so names, after its headers.
  if (!reader->is_thin && is_name_after_header(field)) return name_after_header(reader);
  if (field[0] == '/') {
    if (reader->long_name_table == nullptr) {
      error("Archive member uses long names, but no longname table found\n");
      return nullptr;
    }
    int used;
    std::uint64_t k = decimal_field(field + 1, name_field_size - 1, &used);
    // Now an index into the whole field, counting the leading slash. For "/12:340" the digits use
    // 2 bytes, so used becomes 3, field[3] is the colon, and 340 is read from field[4] on as the
    // header's offset in the nested archive.
    used += 1;
    if (reader->is_thin && used < name_field_size && field[used] == ':') {
      reader->nested_member_origin = decimal_field(field + used + 1, name_field_size - used - 1);
    }
    if (k >= reader->long_name_table_size) {
      error("Archive member's long name offset %lu is past the end of the longname table\n",
            static_cast<unsigned long>(k));
      return nullptr;
    }
    char *table = reader->long_name_table;
    std::uint64_t end = k;
    while (end < reader->long_name_table_size && table[end] != '\n' && table[end] != '\0') end++;
    // Every name ends inside the table; one that runs to its end has lost
    // its terminator to a cut table.
    if (end == reader->long_name_table_size) {
      error("Archive member's long name at offset %lu runs past the end of the longname table\n",
            static_cast<unsigned long>(k));
      return nullptr;
    }
    // Names may end in "/\n" or in a bare newline. For "foo.o/\n" at offset 0, end is 6 and the
    // slash at 5 becomes the NUL. The table is changed in place; a later lookup of the same offset
    // stops at that NUL and finds the same name. Testing end > k keeps an empty name from touching
    // the byte before it.
    if (end > k && table[end - 1] == '/') {
      table[end - 1] = '\0';
    } else {
      table[end] = '\0';
    }
    char *name = table + k;

    // The table entry is then the path of the nested archive, and the member's real name has to be
    // read there. If that archive cannot be opened or read, the entry itself serves as the name.
    if (reader->is_thin && reader->nested_member_origin != 0) {
      char *nested_path = thin_member_path(reader->path, name, std::strlen(name));
      if (nested_path == nullptr) return name;
      int failed = archive_reader_open_nested(nested, nested_path, reader->update_nested);
      std::free(nested_path);
      if (failed != 0) return name;
      // Passing no further nested reader is fine because this one was opened as a normal archive,
      // and only thin archives use it.
      char *member = archive_reader_member_name_at(nested, reader->nested_member_origin, nullptr);
      return member != nullptr ? member : name;
    }
    return name;
  }

  // "foo.o/" becomes "foo.o" inside the header buffer. Only the name field changes, so the size
  // field can still be read afterwards. Index 0 cannot be a slash here, as that case was handled
  // above.
  for (int i = 1; i < name_field_size; i++) {
    if (field[i] == '/') {
      field[i] = '\0';
      return reinterpret_cast<char *>(field);
    }
  }
  // Without a slash the name may fill all 16 bytes, leaving no room for a NUL in the header. Blank
  // padding is kept in the copy.
  std::memcpy(reader->short_name, field, name_field_size);
  reader->short_name[name_field_size] = '\0';
  return reader->short_name;
}

namespace {

// The name of a BSD-style archive's symbol map, blank-padded when it was
// stored in the header.
bool is_bsd_symbol_map(const char *name) {
  // Trailing blanks are dropped before comparing, since a short name without a slash keeps its
  // padding. The longer spelling fills the 16-byte field exactly.
  std::size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == ' ') length--;
  std::string_view trimmed(name, length);
  return trimmed == "__.SYMDEF" || trimmed == "__.SYMDEF SORTED";
}

// The next header and the name of its member; 1, 0 at the end, -1.
int read_next_member(archive_reader *reader, archive_reader *nested, archive_member *member) {
  std::FILE *stream = reader->stream;
  const char *path = reader->path;
  if (reader->next_header_offset > static_cast<std::uint64_t>(INT64_MAX) ||
      fseeko(stream, static_cast<off_t>(reader->next_header_offset), SEEK_SET) != 0) {
    error("%s: failed to seek to next archive header\n", path);
    return -1;
  }
  std::size_t got = std::fread(reader->header, 1, archive_header_size, stream);
  // Only a clean end of file ends the walk normally; a read error or a partial header counts as
  // damage.
  if (got == 0 && !std::ferror(stream)) return 0;
  if (got != archive_header_size) {
    error("%s: failed to read archive header\n", path);
    return -1;
  }
  if (!has_trailer(reader->header)) {
    error("%s: did not find a valid archive header\n", path);
    return -1;
  }
  // Now marks the first byte after the header. For a thin archive that is already the next header,
  // as no member data follows; for a normal one the caller adds the member's size.
  reader->next_header_offset += archive_header_size;
  member->size = archive_header_size_field(reader->header);
  member->name = archive_reader_member_name(reader, nested);
  member->qualified_name =
      member->name != nullptr ? archive_reader_qualified_name(reader, nested, member->name) : nullptr;
  if (member->qualified_name == nullptr) {
    error("%s: bad archive file name\n", path);
    return -1;
  }
  return 1;
}

}  // namespace

// After -1 or 0 the member holds no qualified name to free. After 1 the caller owns
// qualified_name, while name still belongs to a reader.
int archive_reader_next_member(archive_reader *reader, archive_reader *nested, archive_member *member) {
  for (;;) {
    *member = archive_member{};
    int got = read_next_member(reader, nested, member);
    if (got <= 0) return got;
    std::uint64_t size = member->size;
    if (reader->is_thin) {
      member->place = reader->nested_member_origin != 0 ? MEMBER_IN_NESTED_ARCHIVE : MEMBER_IN_OWN_FILE;
      return 1;
    }
    // A member must lie inside the archive, or the walk would wander past
    // its end.
    if (size - reader->name_bytes > bytes_left(reader->stream)) {
      error("%s: member %s runs past the end of the archive\n", reader->path, member->qualified_name);
      std::free(member->qualified_name);
      member->qualified_name = nullptr;
      return -1;
    }
    member->place = MEMBER_IN_ARCHIVE;
    // With a header at 68, a size of 25 and a 20-byte stored name, the offset is 128 here, so data
    // starts at 148 and has 5 bytes. The next header is then at 154, after one pad byte.
    member->data_offset = reader->next_header_offset + reader->name_bytes;
    member->data_size = size - reader->name_bytes;
    reader->next_header_offset += size + (size & 1);
    // An index, not an object.
    if (!is_bsd_symbol_map(member->name)) return 1;
    // The loop clears the member before reading the next one, so the skipped map's name must be
    // freed first.
    std::free(member->qualified_name);
  }
}

char *thin_member_path(const char *archive_path, const char *name, std::size_t name_length) {
  const char *slash = std::strrchr(archive_path, '/');
  // A relative name is taken from the archive's own directory, not the current one: "lib/x.a" with
  // "a.o" gives "lib/a.o", where the directory part is 4 bytes with its slash. An absolute name,
  // or an archive path without a slash, adds no prefix.
  std::size_t directory_length = (name[0] == '/' || slash == nullptr) ? 0 : slash - archive_path + 1;
  char *path = static_cast<char *>(std::malloc(directory_length + name_length + 1));
  if (path == nullptr) {
    error("Out of memory\n");
    return nullptr;
  }
  std::memcpy(path, archive_path, directory_length);
  std::memcpy(path + directory_length, name, name_length);
  path[directory_length + name_length] = '\0';
  return path;
}

// Builds a display name: "x.a(a.o)" for a normal archive, "x.a[a.o]" for a thin one and
// "x.a[y.a(a.o)]" for a member of a nested archive. It relies on nested_member_origin and
// nested->path as left by the last name lookup, so it must be called right after it. The caller
// frees the result.
char *archive_reader_qualified_name(archive_reader *reader, archive_reader *nested, const char *member_name) {
  const char *archive = reader->path;
  const char *nested_name = nested != nullptr && nested->path != nullptr ? nested->path : "<corrupt>";
  bool in_nested = reader->is_thin && reader->nested_member_origin != 0;
  std::size_t length = std::strlen(archive) + std::strlen(member_name) + 4;
  if (in_nested) length += std::strlen(nested_name) + 2;
  char *text = static_cast<char *>(std::malloc(length));
  if (text == nullptr) {
    error("Out of memory\n");
    return nullptr;
  }
  if (in_nested) {
    std::snprintf(text, length, "%s[%s(%s)]", archive, nested_name, member_name);
  } else if (reader->is_thin) {
    std::snprintf(text, length, "%s[%s]", archive, member_name);
  } else {
    std::snprintf(text, length, "%s(%s)", archive, member_name);
  }
  return text;
}
