// IEEE-695 debugging records.  No target of this system has the IEEE-695
// flavour, and the record reader is not built yet: nothing is read.
#include "quarrix/debug_read/debug_read.h"

bool ieee_read_debug_info(debug_info_handle *, zob *, const uint8_t *, uint64_t) { return false; }
