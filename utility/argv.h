// Argument vectors (null-terminated arrays of heap strings), response-file
// expansion, and joining null-terminated lists of strings.  Allocation goes
// through the allocators that end the process when memory runs out, so none
// of these reports an allocation failure.
#pragma once

#include <cstddef>
#include <cstdio>

// Fresh copies of the vector and its strings; null for null.
char **argv_duplicate(char *const *argv);
// Frees every string and the vector; nothing for null.
void argv_free(char **argv);
int argv_count(char *const *argv);

// Splits text into words at white space, with single and double quotes and
// backslash escapes as a shell has them.  An empty or all-white text gives
// one empty word; a null text gives null.
char **argv_split(const char *text);

// One string a line, with white space, quotes and backslashes escaped so
// that argv_split of each line gives the string back.  0 on success, 1 when
// a write fails or the stream is null.
int argv_write(char *const *argv, std::FILE *stream);

// Replaces every argument "@FILE" after the first by the words of FILE,
// repeatedly, so that response files may name others.  A file that cannot be
// read leaves its argument alone.  The caller's vector is never changed:
// when anything is expanded *argv becomes a new vector the caller owns.
// The 2000th "@" argument ends the process.
void argv_expand_response_files(int *argc, char ***argv);

// The strings up to the null pointer, joined into a new heap string.
char *concat_strings(const char *first, ...) __attribute__((sentinel));
// concat_strings of the list, then old (when not null) is freed.
char *concat_replace(char *old, const char *first, ...) __attribute__((sentinel));
std::size_t concat_total_length(const char *first, ...) __attribute__((sentinel));
// The strings copied one after the other into buffer, NUL-terminated.
char *concat_into(char *buffer, const char *first, ...) __attribute__((sentinel));

// The buffer concat_into_static fills; the caller points it at enough room
// (concat_total_length + 1 bytes) first.
extern char *concat_static_buffer;
char *concat_into_static(const char *first, ...) __attribute__((sentinel));
