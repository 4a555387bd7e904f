// The IEEE-695 field encodings: numbers, names, expressions, and the ASN
// and ATN65 items other records embed; the reader's message format.
#include <cstdio>

#include "quarrix/debug_read/ieee_reader.h"
#include "quarrix/debug_read/read_memory.h"

namespace {

// The number of values an expression may hold at once; pushing an eleventh fails.
constexpr int IEEE_EXPRESSION_STACK = 10;

// Passes no position, as there is no byte left to show in the message.
bool at_end(ieee_reader_state *state) {
  ieee_reader_error(state, nullptr, "unexpected end of debugging information");
  return false;
}

// The virtual address of the first section whose format number is `number`.
bool section_base(ieee_reader_state *state, uint64_t number, uint64_t *vma) {
  if (state->file == nullptr) return false;
  for (zob_section *s = state->file->sections; s != nullptr; s = s->next) {
    // A negative index must be ruled out before the cast, which would make it a huge unsigned
    // number.
    if (s->target_index >= 0 && static_cast<uint64_t>(s->target_index) == number) {
      *vma = s->vma;
      return true;
    }
  }
  return false;
}

}  // namespace

// Only prints; stopping is up to the caller. The message shows the offset from the start of the
// data and the byte there, so a position at or past the end is left out rather than read.
void ieee_reader_error(ieee_reader_state *state, const uint8_t *position, const char *message) {
  const char *filename = state->file != nullptr && state->file->filename != nullptr
                             ? state->file->filename
                             : "";
  if (position == nullptr || position >= state->end) {
    std::fprintf(stderr, "%s: %s\n", filename, message);
    return;
  }
  std::fprintf(stderr, "%s: 0x%lx: %s (0x%x)\n", filename,
               static_cast<unsigned long>(position - state->bytes), message, *position);
}

// With present null the number is required and its absence is an error. Otherwise absence, even at
// the end of the data, is reported through present, and the cursor and value stay as they were.
bool ieee_read_number_field(ieee_reader_state *state, const uint8_t **cursor, uint64_t *value,
                            bool *present) {
  const uint8_t *p = *cursor;
  if (p >= state->end) {
    if (present == nullptr) return at_end(state);
    *present = false;
    return true;
  }
  // Lead bytes up to 0x7f are the value itself and 0x80 to 0x88 announce 0 to 8 more bytes, so the
  // value fits in 64 bits.
  if (*p >= 0x89) {
    if (present == nullptr) {
      ieee_reader_error(state, p, "invalid number");
      return false;
    }
    *present = false;
    return true;
  }
  if (*p <= 0x7f) {
    *value = *p;
    *cursor = p + 1;
  } else {
    unsigned n = *p - 0x80u;
    if (static_cast<uint64_t>(state->end - p - 1) < n) return at_end(state);
    uint64_t v = 0;
    // The highest byte comes first: 0x82 0x01 0x02 gives 0x0102, or 258. A lone 0x80 gives 0.
    for (unsigned i = 0; i < n; i++) v = (v << 8) | p[1 + i];
    *value = v;
    *cursor = p + 1 + n;
  }
  if (present != nullptr) *present = true;
  return true;
}

// The length takes one of three forms: a byte up to 0x7f, 0xde and one byte, or 0xdf and two
// bytes, high byte first, so 0xdf 0x01 0x00 means 256. Unlike with numbers, the end of the data is
// an error even for an optional name.
bool ieee_read_name_field(ieee_reader_state *state, const uint8_t **cursor, const char **name,
                          uint64_t *length, bool *present) {
  const uint8_t *p = *cursor;
  if (p >= state->end) return at_end(state);
  uint64_t left = static_cast<uint64_t>(state->end - p);
  uint64_t n = 0;
  const uint8_t *text = nullptr;
  if (*p <= 0x7f) {
    n = *p;
    text = p + 1;
  } else if (*p == 0xde) {
    if (left < 2) return at_end(state);
    n = p[1];
    text = p + 2;
  } else if (*p == 0xdf) {
    if (left < 3) return at_end(state);
    n = (static_cast<uint64_t>(p[1]) << 8) | p[2];
    text = p + 3;
  } else {
    if (present == nullptr) {
      ieee_reader_error(state, p, "invalid string length");
      return false;
    }
    *present = false;
    return true;
  }
  // Checked before the name is handed out, because the result points into the data and callers
  // rely on length bytes being there.
  if (static_cast<uint64_t>(state->end - text) < n) return at_end(state);
  *name = reinterpret_cast<const char *>(text);
  *length = n;
  *cursor = text + n;
  if (present != nullptr) *present = true;
  return true;
}

// Works through a postfix expression with a small stack: numbers are pushed and operators replace
// their operands with the result. The bytes 05 03 a6 90 leave 5 - 3 = 2.
bool ieee_read_expression_value(ieee_reader_state *state, const uint8_t **cursor,
                                uint64_t *value) {
  const uint8_t *first = *cursor;
  uint64_t stack[IEEE_EXPRESSION_STACK];
  int held = 0;
  for (;;) {
    const uint8_t *step = *cursor;
    uint64_t number = 0;
    bool present = false;
    if (!ieee_read_number_field(state, cursor, &number, &present)) return false;
    if (present) {
      if (held == IEEE_EXPRESSION_STACK) {
        ieee_reader_error(state, step, "expression stack overflow");
        return false;
      }
      stack[held++] = number;
      continue;
    }
    if (*cursor >= state->end) return at_end(state);
    uint8_t op = **cursor;
    // Such a byte starts the next record, so it stays unread; 0x90 is an end mark of the
    // expression's own and is consumed.
    if (op >= 0xe0) break;
    ++*cursor;
    if (op == 0x90) break;
    if (op == 0xa5 || op == 0xa6) {
      if (held < 2) {
        ieee_reader_error(state, step, "expression stack underflow");
        return false;
      }
      uint64_t right = stack[--held];
      uint64_t left = stack[--held];
      // "a b -" is a - b: the first popped is subtracted from the second.
      stack[held++] = op == 0xa5 ? left + right : left - right;
    } else if (op == 0xd2) {
      // The operator is followed by a section number, and the section's address is pushed in its
      // place. An offset can then be added to it with 0xa5.
      uint64_t section = 0, vma = 0;
      if (!ieee_read_number_field(state, cursor, &section)) return false;
      if (!section_base(state, section, &vma)) {
        ieee_reader_error(state, step, "unknown section");
        return false;
      }
      if (held == IEEE_EXPRESSION_STACK) {
        ieee_reader_error(state, step, "expression stack overflow");
        return false;
      }
      stack[held++] = vma;
    } else {
      ieee_reader_error(state, step, "unsupported IEEE expression operator");
    }
  }
  // Just one value must be left. This also catches an empty expression, which would otherwise
  // return an unset stack entry.
  if (held != 1) {
    ieee_reader_error(state, first, "expression stack mismatch");
    return false;
  }
  *value = stack[0];
  return true;
}

// Expects the bytes 0xe2 0xce, a variable number that is dropped, and an expression that gives the
// value. The cursor stays put when those two bytes are missing.
bool ieee_read_required_asn(ieee_reader_state *state, const uint8_t **cursor, uint64_t *value) {
  const uint8_t *p = *cursor;
  if (state->end - p < 2 || p[0] != 0xe2 || p[1] != 0xce) {
    ieee_reader_error(state, p, "missing required ASN");
    return false;
  }
  *cursor = p + 2;
  uint64_t variable = 0;
  return ieee_read_number_field(state, cursor, &variable) &&
         ieee_read_expression_value(state, cursor, value);
}

bool ieee_read_required_atn65(ieee_reader_state *state, const uint8_t **cursor,
                              const char **name, uint64_t *length) {
  const uint8_t *p = *cursor;
  if (state->end - p < 2 || p[0] != 0xf1 || p[1] != 0xce) {
    ieee_reader_error(state, p, "missing required ATN65");
    return false;
  }
  *cursor = p + 2;
  uint64_t variable = 0, type = 0, code = 0;
  if (!ieee_read_number_field(state, cursor, &variable) ||
      !ieee_read_number_field(state, cursor, &type) ||
      !ieee_read_number_field(state, cursor, &code))
    return false;
  // The same two lead bytes can carry other attributes, so type 0 and code 65 have to be confirmed
  // before the name is read.
  if (type != 0 || code != 65) {
    ieee_reader_error(state, p, "bad ATN65 record");
    return false;
  }
  return ieee_read_name_field(state, cursor, name, length);
}

char *ieee_copy_name(const char *name, uint64_t length) {
  return read_copy_text(name, static_cast<size_t>(length));
}
