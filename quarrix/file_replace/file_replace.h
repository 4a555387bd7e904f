// Putting a finished temporary file in place of its target without breaking
// links, modes or ownership, and without losing the old contents on failure.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

// 0 on success.  The temporary is gone afterwards, except when a copy into
// the target failed part-way: then it is kept and named in the warning.
int replace_output_file(const char *temporary, const char *target, bool preserve_dates);

// Writes the bytes of `from` over `to` (created when absent, with the mode
// of `from`), keeping the identity of an existing `to`.  0 on success, -1
// with errno of the failing call.  `*touched` (when given) says whether `to`
// is a regular file that may have changed.  With `held` (and `touched`),
// the stopping signals are held once a regular `to` is open; they stay held
// when `*touched` says so, for the caller to release with the mask kept in
// `held`.
int copy_file_bytes(const char *from, const char *to, bool *touched = nullptr,
                    sigset_t *held = nullptr);

void restore_file_times(const char *path, const struct stat *status);

// A character device (a terminal, /dev/null, /dev/full) has no contents to
// keep and its folder takes no temporary: it is written under its own name.
// A link to one is not: writers that do not write through links put their
// output beside it and copy it through.
bool writes_directly(const char *target);

// Makes room for `size` bytes in the open file `fd` before anything is
// overwritten; 0 or -1 with errno.  Tests replace it to make room run out.
extern int (*file_replace_reserve)(int fd, off_t size);
int file_replace_default_reserve(int fd, off_t size);
