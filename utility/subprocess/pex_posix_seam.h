// What the POSIX host operations use to create a child and to pause between
// attempts, gathered so that tests can make creation fail and pauses free.
#pragma once

#include <sys/types.h>

struct pex_posix_seam {
  // Null: the real call.  A replacement must behave like fork (the child
  // gets its own memory); vfork itself is only ever called directly.
  pid_t (*create_process)();
  // Null: sleep.
  void (*pause)(unsigned seconds);
  // Start children with fork instead of vfork (the default in sanitizer
  // builds, whose run-time keeps per-process state a vfork child would share).
  bool use_fork;
};

extern pex_posix_seam pex_posix_seam_state;
