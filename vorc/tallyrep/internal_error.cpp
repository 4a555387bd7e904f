// Failed internal checks end the run with status 4.
#include <cstdio>
#include <cstdlib>

#include "vorc/tallyrep/tallyrep.h"

void (*tally_internal_abort_hook)() = nullptr;

void report_internal_abort(const char *operation, const char *file, int line) {
  if (tally_internal_abort_hook != nullptr) {
    tally_internal_abort_hook();
    std::abort();  // the hook must not return
  }
  std::fflush(stdout);
  std::fprintf(stderr, "tallyrep: internal compiler error: in %s, at %s:%d\n", operation, file, line);
  std::exit(4);
}
