// Putting a finished temporary file in place of its target without breaking
// links, modes or ownership, and without losing the old contents on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// 0 on success.  The temporary is gone afterwards, except when a copy into
// the target failed part-way: then it is kept and named in the warning.
int replace_output_file(const char *temporary, const char *target, bool preserve_dates);

// Writes the bytes of `from` over `to` (created when absent), keeping the
// identity of an existing `to`.  0 on success, -1 with errno of the failing
// call.  `*touched` (when given) says whether `to` may have changed.
int copy_file_bytes(const char *from, const char *to, bool *touched = nullptr);

void restore_file_times(const char *path, const struct stat *status);

// Makes room for `size` bytes in the open file `fd` before anything is
// overwritten; 0 or -1 with errno.  Tests replace it to make room run out.
extern int (*file_replace_reserve)(int fd, off_t size);
int file_replace_default_reserve(int fd, off_t size);
