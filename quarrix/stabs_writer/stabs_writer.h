// The stabs writer: a debugging model as the contents of a ".stab" entry
// section and its ".stabstr" string section.
#pragma once

#include <cstdint>

#include "quarrix/debug_info/debug_write.h"
#include "zob/zob.h"

// The entries follow the output's data byte order; the first N_SO and the
// field-size warning name `unit_name` (null: the output's file name).  On
// success the caller owns both buffers.
bool write_stabs_in_sections_debugging_info(zob *file, debug_info_handle *info,
                                            uint8_t **entries, uint64_t *entry_size,
                                            uint8_t **strings, uint64_t *string_size,
                                            const char *unit_name = nullptr);

extern const debug_writer_ops stabs_writer_ops;
