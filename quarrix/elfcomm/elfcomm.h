// What the programs that read ELF files without the object-file library
// share: the two message reporters, byte-order field access and a reader of
// the common archive format on a plain host stream.
#pragma once

#include <cstdint>
#include <cstdio>

// "<program>: Error: " and the formatted text on standard error, after
// flushing standard output; the caller writes the newline.  These keep C++
// linkage: the C library exports functions of the same names.
void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

// How many times error() has reported since the program started: a display
// that printed one has not shown its input whole.
extern unsigned long errors_reported;

// Field access.  Readers take 1 to 8 bytes, writers 1, 2, 3, 4 or 8; any
// other size reports "Unhandled data length" and aborts the process.
using elf_byte_reader = std::uint64_t (*)(const unsigned char *bytes, int size);
using elf_byte_writer = void (*)(unsigned char *bytes, std::uint64_t value, int size);

// The current file's byte order; little-endian until a program sets them.
extern elf_byte_reader elf_read_field;
extern elf_byte_writer elf_write_field;

std::uint64_t elf_read_field_le(const unsigned char *bytes, int size);
std::uint64_t elf_read_field_be(const unsigned char *bytes, int size);
void elf_write_field_le(unsigned char *bytes, std::uint64_t value, int size);
void elf_write_field_be(unsigned char *bytes, std::uint64_t value, int size);

// Reads with elf_read_field and sign-extends sizes 1 to 4.
std::int64_t elf_read_field_signed(const unsigned char *bytes, int size);

// The two 32-bit halves of an 8-byte field in the current byte order.
void elf_read_field_64(const unsigned char *bytes, std::uint64_t *high, std::uint64_t *low);

// Archives.
constexpr int archive_header_size = 60;

struct archive_reader {
  char *path;
  std::FILE *stream;
  std::uint64_t index_count;
  std::uint64_t *index;
  char *symbol_names;  // NUL-terminated one byte past symbol_names_size
  std::uint64_t symbol_names_size;
  char *long_name_table;  // NUL-terminated one byte past its size
  std::uint64_t long_name_table_size;
  std::uint64_t nested_member_origin;
  std::uint64_t next_header_offset;
  bool is_thin;
  bool uses_64bit_index;
  unsigned char header[archive_header_size];
  // A 16-byte short name without a '/' terminator, copied out with a NUL.
  char short_name[17];
  // A name stored after the header ("#1/" and its length), and how many of
  // the member's bytes it takes: the member's own data follows it.
  char *after_header_name;
  std::uint64_t name_bytes;
  // Nested archives of this thin archive are opened for reading and writing
  // (for a program that rewrites their members in place).
  bool update_nested;
};

// Decimal value of a member header's size field (bytes 48 to 57).
std::uint64_t archive_header_size_field(const unsigned char *header);

// Each returns its failure value after reporting through error().
int archive_reader_open(archive_reader *reader, const char *path, std::FILE *stream, bool is_thin,
                        bool read_symbols);                                     // 0 success, 1 failure
int process_archive_index_and_symbols(archive_reader *reader, int entry_width,  // 1 success, 0 failure
                                      bool read_symbols);
void archive_reader_release(archive_reader *reader);
int archive_reader_open_nested(archive_reader *nested, const char *path, bool for_update = false);  // 0 or 1
char *archive_reader_member_name_at(archive_reader *reader, std::uint64_t header_offset, archive_reader *nested);
char *archive_reader_member_name(archive_reader *reader, archive_reader *nested);
char *thin_member_path(const char *archive_path, const char *name, std::size_t name_length);
char *archive_reader_qualified_name(archive_reader *reader, archive_reader *nested, const char *member_name);

// One member met by a walk of an archive.  A member of a normal archive has
// its data in the archive's own stream, which stands at that data; a thin
// archive's member is a file of its own or sits inside a nested archive (the
// reader's nested_member_origin, whose stream the nested reader holds).
enum archive_member_place { MEMBER_IN_ARCHIVE, MEMBER_IN_NESTED_ARCHIVE, MEMBER_IN_OWN_FILE };

struct archive_member {
  archive_member_place place;
  const char *name;
  char *qualified_name;        // heap; the caller frees it
  std::uint64_t size;          // the header's size field
  std::uint64_t data_offset;   // a normal archive's member: where its data starts
  std::uint64_t data_size;     // the same: its bytes after a name stored there
};

// Reads the next member header of an archive opened by archive_reader_open
// and names the member; a normal archive's symbol map in the BSD layout is
// passed over.  1 with a member, 0 at the archive's end, -1 after reporting
// damage that ends the walk.
int archive_reader_next_member(archive_reader *reader, archive_reader *nested, archive_member *member);

// Opens a file named by an archive's contents for reading and writing: a
// final symbolic link is not followed and only an ordinary file is taken.
// Null, without a message, when it cannot be had; *not_regular tells
// whether it was there but not an ordinary file.
std::FILE *open_named_file_for_update(const char *path, bool *not_regular);
// The same, read-only.
std::FILE *open_named_file_for_reading(const char *path, bool *not_regular);
