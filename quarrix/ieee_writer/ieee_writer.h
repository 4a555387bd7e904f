// The IEEE-695 debugging writer: a debugging model written as the records
// of a new ".debug" section of an output file.
#pragma once

#include "quarrix/debug_info/debug_write.h"
#include "zob/zob.h"

// True when the records were stored, or when there were none (then no
// section is made); false after a message.
bool write_ieee695_debugging_info(zob *file, debug_info_handle *info);

extern const debug_writer_ops ieee_writer_ops;
