// The ELF header editor: the settings taken from the command line and the
// operations that check and rewrite one object's file header.
#pragma once

#include <cstdint>
#include <cstdio>

// Each field is -1 when its option was not given.
struct hdrpatch_settings {
  int input_machine = -1;
  int input_class = -1;  // follows from the input machine
  int input_type = -1;
  int input_osabi = -1;
  int output_machine = -1;
  int output_type = -1;
  int output_osabi = -1;
};

extern hdrpatch_settings hdrpatch_options;

// Each returns the field's value, or -1 after reporting an unknown name.
int parse_machine_name(const char *text);
int parse_file_type_name(const char *text);
int parse_osabi_name(const char *text);

// No object is bounded by anything but the end of its file.
inline constexpr std::uint64_t unbounded_object = UINT64_MAX;

// Checks the header at the stream's position against the settings and
// rewrites the fields asked for.  available is how many bytes the object
// holds from there: a header that would reach past it is not read.
// 0 on success (or nothing to do), 1 after an error naming the object.
int update_elf_header_fields(const char *name, std::FILE *stream, std::uint64_t available = unbounded_object);
// Checks the header at the stream's position without writing; *change says
// whether an update would write it.  1 after a reported error.
int check_elf_header_fields(const char *name, std::FILE *stream, bool *change);

// Writes size bytes at offset of the stream's file, past any buffering of the
// stream.  false with errno set when not all of them reached the file.
bool write_at(std::FILE *stream, std::uint64_t offset, const unsigned char *bytes, std::size_t size);

// Rewrites the header of every member of an open archive; 0 or 1.
int process_archive_members(const char *path, std::FILE *stream, bool is_thin);

