// IEEE-695 ATN records: variables, line numbers and the further-information
// records, by attribute code.
#include "quarrix/debug_read/ieee_reader.h"

// Filled by ieee_read_attribute_record and passed to the reader for the code, so each reader
// parses only the fields that follow the attribute code.
struct ieee_attribute_context {
  const uint8_t *code_position;
  uint64_t code;
  // False when the record names no variable (index 0); entry must not be used then.
  bool has_entry;
  uint64_t entry;  // name-table index when has_entry
  // Carries its own length and is copied through ieee_copy_name before it goes to the model.
  // Without a variable it is an empty string, not null.
  const char *name;
  uint64_t name_length;
  debug_type *type;
};

namespace {

// Does nothing for a record without a name-table entry, so readers can call it unconditionally.
void set_kind(ieee_reader_state *state, ieee_attribute_context *c, ieee_variable_kind kind) {
  if (c->has_entry) state->names[c->entry].kind = kind;
}

bool record(ieee_reader_state *state, ieee_attribute_context *c, debug_variable_kind kind,
            uint64_t value) {
  // A record may come without a type; void stands in, so the variable is still recorded.
  debug_type *type = c->type != nullptr ? c->type : debug_make_void_type(state->info);
  return type != nullptr &&
         debug_record_variable(state->info, ieee_copy_name(c->name, c->name_length), type, kind,
                               value);
}

// Converts the file's register number to the model's for two architectures: under 2, register 15
// stays and 16 becomes 18; under 4, register 1 becomes 0. Without a file or architecture the
// number passes unchanged.
uint64_t map_register(ieee_reader_state *state, uint64_t r) {
  int arch = state->file != nullptr && state->file->arch != nullptr ? zob_get_arch(state->file)
                                                                    : 0;
  if (arch == 2) return r >= 16 ? r + 2 : r;
  if (arch == 4) return r - 1;
  return r;
}

bool read_automatic(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *c) {
  uint64_t offset = 0;
  if (!ieee_read_number_field(state, cursor, &offset)) return false;
  set_kind(state, c, IEEE_VAR_LOCAL);
  return record(state, c, DEBUG_VARIABLE_LOCAL, offset);
}

bool read_register(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *c) {
  uint64_t r = 0;
  if (!ieee_read_number_field(state, cursor, &r)) return false;
  set_kind(state, c, IEEE_VAR_LOCAL);
  return record(state, c, DEBUG_VARIABLE_REGISTER, map_register(state, r));
}

bool read_static(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *c) {
  uint64_t address = 0;
  if (!ieee_read_required_asn(state, cursor, &address)) return false;
  bool in_function = false;
  // block_top points one past the innermost open block, so it must differ from the start of the
  // stack before the entry below it is read. Block kinds 4 and 6 make the variable a function's
  // static.
  if (state->block_top != state->blocks) {
    unsigned kind = state->block_top[-1].kind;
    in_function = kind == 4 || kind == 6;
  }
  set_kind(state, c, in_function ? IEEE_VAR_LOCAL : IEEE_VAR_STATIC);
  return record(state, c, in_function ? DEBUG_VARIABLE_LOCAL_STATIC : DEBUG_VARIABLE_STATIC,
                address);
}

// Only marks the name entry; no variable is recorded and no field is read, since this record
// carries no address.
bool read_external(ieee_reader_state *state, const uint8_t **, ieee_attribute_context *c) {
  set_kind(state, c, IEEE_VAR_EXTERNAL);
  return true;
}

// Line and column are required, followed by up to two optional numbers and then the address. The
// second optional number is looked for only if the first was there. Only line and address reach
// the model.
bool read_line(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *) {
  uint64_t line = 0, column = 0, extra = 0, address = 0;
  bool present = false;
  if (!ieee_read_number_field(state, cursor, &line) ||
      !ieee_read_number_field(state, cursor, &column) ||
      !ieee_read_number_field(state, cursor, &extra, &present))
    return false;
  if (present && !ieee_read_number_field(state, cursor, &extra, &present)) return false;
  return ieee_read_required_asn(state, cursor, &address) &&
         debug_record_line(state->info, line, address);
}

bool read_global(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *c) {
  uint64_t address = 0;
  if (!ieee_read_required_asn(state, cursor, &address)) return false;
  set_kind(state, c, IEEE_VAR_GLOBAL);
  return record(state, c, DEBUG_VARIABLE_GLOBAL, address);
}

// The value is read only to move the cursor past it; left in place, it would be taken for the
// start of the next record.
bool read_lifetime(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *) {
  uint64_t value = 0;
  return ieee_read_number_field(state, cursor, &value);
}

bool read_locked_register(ieee_reader_state *state, const uint8_t **cursor,
                          ieee_attribute_context *c) {
  uint64_t r = 0, extra = 0;
  bool present = false;
  if (!ieee_read_number_field(state, cursor, &r) ||
      !ieee_read_number_field(state, cursor, &extra, &present))
    return false;
  set_kind(state, c, IEEE_VAR_LOCAL);
  return record(state, c, DEBUG_VARIABLE_REGISTER, r);
}

// Reports the record but returns true, so one unsupported attribute does not end the whole read.
bool read_reserved(ieee_reader_state *state, const uint8_t **, ieee_attribute_context *c) {
  ieee_reader_error(state, c->code_position, "unsupported ATN11");
  return true;
}

bool read_based(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *c) {
  uint64_t value = 0;
  // Starts true so that the loop after the two required numbers runs; it stops at the first of the
  // three optional numbers that is absent.
  bool present = true;
  if (!ieee_read_number_field(state, cursor, &value) ||
      !ieee_read_number_field(state, cursor, &value))
    return false;
  for (int i = 0; i < 3 && present; i++)
    if (!ieee_read_number_field(state, cursor, &value, &present)) return false;
  ieee_reader_error(state, c->code_position, "unsupported ATN12");
  return true;
}

// Parses the record for its length only and records nothing. The optional fields are nested: a
// later number or the name is tried only when the one before it was present.
bool read_constant(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *) {
  uint64_t value = 0;
  bool present = false;
  if (!ieee_read_number_field(state, cursor, &value) ||
      !ieee_read_number_field(state, cursor, &value, &present))
    return false;
  if (present && !ieee_read_number_field(state, cursor, &value, &present)) return false;
  if (present) {
    const char *name = nullptr;
    uint64_t length = 0;
    if (!ieee_read_name_field(state, cursor, &name, &length, &present)) return false;
  }
  // The closing address record is optional. Its lead byte is checked first, and only within the
  // buffer, because ieee_read_required_asn is for records that must be there.
  if (*cursor < state->end && **cursor == 0xe2)
    return ieee_read_required_asn(state, cursor, &value);
  return true;
}

bool read_assembler_static(ieee_reader_state *state, const uint8_t **cursor,
                           ieee_attribute_context *c) {
  uint64_t value = 0, global = 0, address = 0;
  bool present = false;
  if (!ieee_read_number_field(state, cursor, &value) ||
      !ieee_read_number_field(state, cursor, &global, &present) ||
      !ieee_read_required_asn(state, cursor, &address))
    return false;
  // A missing global flag counts as 0, which makes the variable static.
  if (!present) global = 0;
  // Clears any type the record gave, so record() falls back to void.
  c->type = nullptr;
  return record(state, c, global != 0 ? DEBUG_VARIABLE_GLOBAL : DEBUG_VARIABLE_STATIC, address);
}

// Steps over count records, telling the two permitted kinds apart by their first byte. Anything
// else, or the end of the data, fails, so an overlarge count can't run on past the buffer.
bool skip_misc(ieee_reader_state *state, const uint8_t **cursor, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t *p = *cursor;
    const char *name = nullptr;
    uint64_t length = 0, value = 0;
    if (p < state->end && *p == 0xf1) {
      if (!ieee_read_required_atn65(state, cursor, &name, &length)) return false;
    } else if (p < state->end && *p == 0xe2) {
      if (!ieee_read_required_asn(state, cursor, &value)) return false;
    } else {
      ieee_reader_error(state, p, "bad misc record");
      return false;
    }
  }
  return true;
}

bool read_misc(ieee_reader_state *state, const uint8_t **cursor, ieee_attribute_context *c) {
  uint64_t m = 0, count = 0, length = 0;
  const char *name = nullptr;
  bool present = false;
  if (!ieee_read_number_field(state, cursor, &m) ||
      !ieee_read_number_field(state, cursor, &count) ||
      !ieee_read_name_field(state, cursor, &name, &length, &present))
    return false;
  // Code 62 with number 80 holds C++ information and goes to its own reader, which needs the
  // count. That form has no string, so one here is an error. Other combinations are skipped record
  // by record.
  if (c->code == 62 && m == 80) {
    if (present) {
      ieee_reader_error(state, c->code_position, "unexpected string in C++ misc");
      return false;
    }
    return ieee_read_cxx_misc_record(state, cursor, count);
  }
  return skip_misc(state, cursor, count);
}

}  // namespace

// The third column is pointer_slot: for those codes a pointer type on a named variable is followed
// through ieee_slot_behind before the reader runs. Codes 4 and 5 share a reader and differ only in
// this. The last row has no reader and matches nothing.
const ieee_attribute_info ieee_attribute_codes[17] = {
    {1, read_automatic, true},        {2, read_register, true},
    {3, read_static, true},           {4, read_external, false},
    {5, read_external, true},         {7, read_line, false},
    {8, read_global, true},           {9, read_lifetime, false},
    {10, read_locked_register, true}, {11, read_reserved, false},
    {12, read_based, false},          {16, read_constant, false},
    {19, read_assembler_static, false}, {62, read_misc, false},
    {63, read_misc, false},           {64, read_misc, false},
    {0, nullptr, false},
};

// The test for a reader keeps code 0 from matching the closing row. Null means the code is
// unknown, and the caller reports it.
const ieee_attribute_info *ieee_find_attribute_code(uint64_t code) {
  for (const auto &info : ieee_attribute_codes)
    if (info.read != nullptr && info.code == code) return &info;
  return nullptr;
}

// Reads the common head in order (variable index, type, attribute code), ties the record to its
// name entry, and hands the rest to the reader for that code. The cursor moves as fields are read,
// also when the record then fails.
bool ieee_read_attribute_record(ieee_reader_state *state, const uint8_t **cursor,
                                const uint8_t *) {
  ieee_attribute_context c{};
  const uint8_t *variable_position = *cursor;
  uint64_t v = 0, code = 0;
  if (!ieee_read_number_field(state, cursor, &v) ||
      !ieee_read_type_reference(state, cursor, &c.type))
    return false;
  c.code_position = *cursor;
  if (!ieee_read_number_field(state, cursor, &code)) return false;
  c.code = code;
  c.name = "";
  // Indices 1 to 31 name no variable. Only code 9 may carry one, and its single number is read and
  // dropped here.
  if (v > 0 && v < 32) {
    if (code == 9) return ieee_read_number_field(state, cursor, &v);
    ieee_reader_error(state, variable_position, "illegal variable index");
    return false;
  }
  if (v >= 32) {
    // Variable numbers start at 32, so 32 is name slot 0 and 35 is slot 3.
    uint64_t index = v - 32;
    if (index >= state->names.size() || state->names[index].name == nullptr) {
      // Only code 62 may refer to a variable not named before. It gets an empty name, so that the
      // entry counts as defined from then on.
      if (code != 62) {
        ieee_reader_error(state, variable_position, "undefined variable in ATN");
        return false;
      }
      if (!ieee_ensure_name_slot(state, variable_position, index)) return false;
      state->names[index].name = "";
      state->names[index].name_length = 0;
    }
    c.has_entry = true;
    c.entry = index;
    c.name = state->names[index].name;
    c.name_length = state->names[index].name_length;
    // Stored before the reader runs, and also when the type is null; the pointer step below may
    // replace it.
    state->names[index].type = c.type;
  }
  const ieee_attribute_info *info = ieee_find_attribute_code(code);
  if (info == nullptr) {
    ieee_reader_error(state, c.code_position, "unknown ATN type");
    return false;
  }
  // Needs a named variable, a type and a code that allows it. The type from ieee_slot_behind then
  // replaces the pointer both in the context and in the name entry, so the reader and later users
  // of the entry see the same one.
  if (c.has_entry && c.type != nullptr && info->pointer_slot &&
      debug_get_type_kind(state->info, c.type) == DEBUG_KIND_POINTER) {
    debug_type **slot = nullptr;
    c.type = ieee_slot_behind(state, c.type, &slot);
    if (c.type == nullptr) return false;
    state->names[c.entry].slot = slot;
    state->names[c.entry].type = c.type;
  }
  return info->read(state, cursor, &c);
}
