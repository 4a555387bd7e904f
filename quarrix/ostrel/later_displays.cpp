// The display that comes with the debugging-information printer.  Its
// options are already read and its place in the display order kept; for
// now it shows nothing.
#include "quarrix/ostrel/ostrel.h"

bool print_debugging_info(zob *, bool *failed) {
  *failed = false;
  return false;
}
