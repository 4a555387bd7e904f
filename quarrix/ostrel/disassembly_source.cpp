// Source lines beside the disassembly (-l, -S).  They come from the
// library's line lookup, which is not there yet; until then the options are
// read and nothing is shown.
#include "quarrix/ostrel/disassembly.h"

void reset_source_state() {}

void show_source_line(zob *, zob_section *, uint64_t) {}
