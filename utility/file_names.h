// Small host helpers: file-name comparison and hashing, base names,
// canonical paths, the working directory, temporary files, careful removal,
// and ending the process through a clean-up hook.  File names on this host
// compare byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// hex_digit_init lives with the hex-digit tables.
#include "utility/char_class.h"

int path_compare(const char *a, const char *b);
int path_compare_n(const char *a, const char *b, std::size_t n);
bool path_equal(const char *a, const char *b);
// Folds ASCII case and '\\' to '/', so names that differ only so hash alike.
std::uint32_t path_hash(const char *name);

// The part after the last '/' (a pointer into path), or all of it.
const char *file_base_name(const char *path);
const char *file_base_name_posix(const char *path);
// Skips a drive letter and ':', then takes the part after the last '/' or '\\'.
const char *file_base_name_dos(const char *path);

// The canonical absolute path, or a copy of path when that cannot be found;
// a new heap text, null only when memory runs out.
char *resolved_path_copy(const char *path);

// The current directory, found once and kept (a failure is kept too: null
// with errno set).  PWD's text is used when it names the same directory as ".".
const char *working_directory();

// The first usable of TMPDIR, TMP, TEMP, /tmp, /var/tmp, /usr/tmp (else
// "."), with '/' appended; found once and kept.
const char *temp_directory();

// Creates a new empty file in the temporary directory whose name ends in
// suffix (null counts as empty) and returns its name, which the caller owns,
// as the file.  When the file cannot be made the process ends at once.
char *temp_file_create(const char *suffix);

// Opens an input file by name without waiting for a FIFO's writer (a FIFO
// without one reads as empty).  `flags` are open's (O_RDONLY, O_RDWR and the
// like); the descriptor, close-on-exec, or -1 with errno.
int open_without_waiting(const char *path, int flags);
// The same, but only an ordinary file: a FIFO, a device or a directory is
// refused at once instead of read forever (errno EISDIR for a directory,
// ESPIPE for anything else).
int open_ordinary_file(const char *path, int flags);
// The two as streams: mode "r", "rb", "r+" or "r+b"; null with errno.
std::FILE *fopen_without_waiting(const char *path, const char *mode);
std::FILE *fopen_ordinary_file(const char *path, const char *mode);

// Removes path only when it is an ordinary file or a symbolic link (the link
// itself, never what it points at).  1 when nothing is removed for that
// reason, else unlink's result.
int unlink_regular_file(const char *path);

// Run by exit_with_cleanup before the process ends; null unless a program
// installs one.
extern void (*exit_cleanup_hook)();

// Calls exit_cleanup_hook when set, then ends the process with status.
[[noreturn]] void exit_with_cleanup(int status);
