// Code pages, languages, and text conversion between UTF-16LE units and
// 8-bit code pages through the C library's converters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef uint16_t unichar;

constexpr uint32_t CP_UTF16 = 65002;

struct codepage_name {
  int64_t codepage;
  const char *charset;
};

struct language_info {
  uint32_t id;
  uint32_t dos_codepage;
  uint32_t windows_codepage;
  const char *language;
  const char *country;
};

extern const codepage_name codepage_name_table[];
extern const language_info language_table[];

bool codepage_is_valid(uint64_t codepage);
const language_info *find_language_info(uint64_t id);
const codepage_name *find_codepage_entry(uint64_t codepage);

// Byte counts with the terminator, 0 on failure.
size_t convert_to_utf16(uint64_t codepage, const char *text, unichar *out, size_t out_size);
size_t convert_from_utf16(uint64_t codepage, const unichar *text, char *out, size_t out_size);
// Texts on the program's arena; false on failure.
bool to_utf16_alloc(size_t *length, unichar **out, const char *text, uint64_t codepage);
bool to_utf16_default(size_t *length, unichar **out, const char *text);
bool from_utf16_alloc(size_t *length, const unichar *text, char **out, uint64_t codepage);
bool from_utf16_default(size_t *length, const unichar *text, char **out);
// In the output code page; fatal when it cannot be converted.
char *text_for_ascii_output(const unichar *text);
void bytes_to_utf16(size_t *count, unichar **out, const char *bytes, size_t length);

size_t utf16_length(const unichar *text);
unichar *utf16_dup(const unichar *text);
unichar *utf16_dup_upper(const unichar *text);
// Copies `count` units and a terminator onto the program's arena.
unichar *utf16_dup_count(const unichar *text, size_t count);

void print_escaped_utf16(std::FILE *stream, const unichar *text, long length);
void print_escaped_bytes(std::FILE *stream, const char *text, long length);
void print_quoted_utf16(std::FILE *stream, const unichar *text, long length);

// The program's one chunked arena: nothing on it is freed before exit.
void *mesgen_alloc(size_t size);
void mesgen_release_memory();
