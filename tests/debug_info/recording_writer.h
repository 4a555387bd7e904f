// A writer table that logs every call of the write walk as one line, for
// tests of the walk and of the readers that build models.
#pragma once

#include <string>
#include <vector>

#include "quarrix/debug_info/debug_write.h"

struct recording_writer {
  std::vector<std::string> calls;
  // When set, the call with this name fails.
  std::string fail_at;
};

extern const debug_writer_ops recording_ops;

// The log of one walk over the model.
std::vector<std::string> record_walk(debug_info_handle *info, bool *ok = nullptr);
