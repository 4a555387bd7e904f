// IEEE-695 C++ information (ATN62 with 80): its items are read and
// checked for shape, but not yet turned into class, method or reference
// information.
#include "quarrix/debug_read/ieee_reader.h"

bool ieee_read_cxx_misc_record(ieee_reader_state *state, const uint8_t **cursor, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t *p = *cursor;
    const char *name = nullptr;
    uint64_t length = 0, value = 0;
    if (p < state->end && *p == 0xf1) {
      if (!ieee_read_required_atn65(state, cursor, &name, &length)) return false;
    } else if (!ieee_read_required_asn(state, cursor, &value)) {
      return false;
    }
  }
  return true;
}
