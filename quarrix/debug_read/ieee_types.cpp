// IEEE-695 types: the built-in indices, type references and their
// forward-reference slots, and the TY record with its type codes.
#include <cstring>

#include "quarrix/debug_read/ieee_reader.h"
#include "quarrix/debug_read/read_memory.h"

// Turns IEEE type numbers and TY records into debug-model types. Numbers below 256 select
// built-ins, made on demand from this table by row position, so rows must not move; from 256 on
// they index state->types. A TY record checks its type index, name and code, then passes an
// ieee_type_build to the reader registered for that code, and the result is stored in the name
// table and, once named, in the type table. A reference to an entry with no type yet gets an
// indirect type over a slot, which the defining TY fills later. The name must already be defined
// before its TY.
const ieee_builtin_info ieee_builtin_table[26] = {
    {IEEE_BUILTIN_VOID, 0, false, nullptr},
    {IEEE_BUILTIN_VOID, 0, false, "void"},
    {IEEE_BUILTIN_INT, 1, false, "signed char"},
    {IEEE_BUILTIN_INT, 1, true, "unsigned char"},
    {IEEE_BUILTIN_INT, 2, false, "signed short int"},
    {IEEE_BUILTIN_INT, 2, true, "unsigned short int"},
    {IEEE_BUILTIN_INT, 4, false, "signed long"},
    {IEEE_BUILTIN_INT, 4, true, "unsigned long"},
    {IEEE_BUILTIN_INT, 8, false, "signed long long"},
    {IEEE_BUILTIN_INT, 8, true, "unsigned long long"},
    {IEEE_BUILTIN_FLOAT, 4, false, "float"},
    {IEEE_BUILTIN_FLOAT, 8, false, "double"},
    {IEEE_BUILTIN_FLOAT, 12, false, "long double"},
    {IEEE_BUILTIN_FLOAT, 16, false, "long long double"},
    {IEEE_BUILTIN_STRING, 0, false, "QUOTED STRING"},
    {IEEE_BUILTIN_INT, 4, true, "instruction address"},
    {IEEE_BUILTIN_INT, 4, false, "int"},
    {IEEE_BUILTIN_INT, 4, true, "unsigned"},
    {IEEE_BUILTIN_INT, 4, true, "unsigned int"},
    {IEEE_BUILTIN_INT, 1, false, "char"},
    {IEEE_BUILTIN_INT, 4, false, "long"},
    {IEEE_BUILTIN_INT, 2, false, "short"},
    {IEEE_BUILTIN_INT, 2, true, "unsigned short"},
    {IEEE_BUILTIN_INT, 2, false, "short int"},
    {IEEE_BUILTIN_INT, 2, false, "signed short"},
    {IEEE_BUILTIN_BCD, 0, false, nullptr},
};

namespace {

// Builds an uncached built-in. It and ieee_builtin_type call each other, so the pieces of a
// composite built-in are cached too; the recursion ends because the inner indices are always below
// 32 and the string row asks only for plain integer rows.
debug_type *make_builtin(ieee_reader_state *state, const uint8_t *position, uint64_t index) {
  debug_info_handle *info = state->info;
  // Indices 32 to 63 are pointers to the built-in 32 lower: 34 is a pointer to index 2, signed
  // char. Index 58 maps to 26, which fails in the nested call with the same error as an unknown
  // index.
  if (index >= 32 && index < 64) {
    debug_type *target = ieee_builtin_type(state, position, index - 32);
    return target == nullptr ? nullptr : debug_make_pointer_type(info, target);
  }
  if (index >= 26) {
    ieee_reader_error(state, position, "unknown builtin type");
    return nullptr;
  }
  const ieee_builtin_info &b = ieee_builtin_table[index];
  debug_type *type = nullptr;
  switch (b.form) {
    case IEEE_BUILTIN_VOID: type = debug_make_void_type(info); break;
    case IEEE_BUILTIN_INT: type = debug_make_int_type(info, b.size, b.is_unsigned); break;
    case IEEE_BUILTIN_FLOAT: type = debug_make_float_type(info, b.size); break;
    case IEEE_BUILTIN_STRING: {
      // Rows 19 (char) and 16 (int) serve as element and range type, with bounds 0 to -1.
      debug_type *element = ieee_builtin_type(state, position, 19);
      debug_type *range = ieee_builtin_type(state, position, 16);
      if (element == nullptr || range == nullptr) return nullptr;
      type = debug_make_array_type(info, element, range, 0, -1, true);
      break;
    }
    case IEEE_BUILTIN_BCD:
      ieee_reader_error(state, position, "BCD float type not supported");
      return nullptr;
  }
  // Index 0 has no name and stays a bare void, while index 1 gets the name "void" on top of the
  // same kind of type.
  if (type == nullptr || b.name == nullptr) return type;
  return debug_name_type(info, b.name, type);
}

}  // namespace

// Returns one shared object per built-in, or null after a failure.
debug_type *ieee_builtin_type(ieee_reader_state *state, const uint8_t *position, uint64_t index) {
  if (index < IEEE_BUILTIN_CACHE_SIZE && state->builtins[index] != nullptr)
    return state->builtins[index];
  debug_type *type = make_builtin(state, position, index);
  // A null result is not cached, so a bad index reports its error again at each use. The bound
  // check keeps larger indices, which callers may pass up to 255, out of the fixed array.
  if (type != nullptr && index < IEEE_BUILTIN_CACHE_SIZE) state->builtins[index] = type;
  return type;
}

// 4 entries, then doubling, until `index` fits.
template <typename T>
static void grow_table(std::vector<T> &table, uint64_t index) {
  // The table only ever grows. Growing may move the entries, so a reference or pointer into it
  // must be fetched again after any call that can reach this.
  if (index < table.size()) return;
  // For index 9 an empty table goes 4, 8, 16. The doubling cannot wrap because both callers first
  // check the index against index_cap.
  uint64_t size = table.empty() ? 4 : table.size();
  while (index >= size) size *= 2;
  table.resize(size, T{});
}

// Every entry a file defines takes a record of several bytes, so no honest
// index reaches the data length; the floor keeps small inputs usable.
static uint64_t index_cap(const ieee_reader_state *state) {
  // With 100 bytes of data the cap is 4096, with 10000 bytes it is 10000; the cap itself is
  // already refused.
  uint64_t length = static_cast<uint64_t>(state->end - state->bytes);
  return length < IEEE_INDEX_FLOOR ? IEEE_INDEX_FLOOR : length;
}

// Makes state->types[t] valid to access. With `placeholder` it also guarantees a non-null type
// there, inventing an indirect one if the entry has no type yet; without it, a new entry stays
// empty.
bool ieee_ensure_type_slot(ieee_reader_state *state, const uint8_t *position, uint64_t t,
                           bool placeholder) {
  if (t >= index_cap(state)) {
    ieee_reader_error(state, position, "illegal type index");
    return false;
  }
  grow_table(state->types, t);
  ieee_type_entry &entry = state->types[t];
  if (!placeholder || entry.type != nullptr) return true;
  auto **slot = static_cast<debug_type **>(debug_model_alloc(sizeof(debug_type *)));
  // The indirect type reads its target through the slot, so whoever holds it sees the real type
  // once the TY record for this index stores it there.
  debug_type *indirect = debug_make_indirect_type(state->info, slot, nullptr);
  if (indirect == nullptr) return false;
  // The entry changes only after the indirect type exists, so a failure leaves it empty rather
  // than half set.
  entry.slot = slot;
  entry.type = indirect;
  return true;
}

// Growing adds entries whose name is null, so being inside the table does not mean that a variable
// was defined; users must test the name as well.
bool ieee_ensure_name_slot(ieee_reader_state *state, const uint8_t *position, uint64_t index) {
  if (index >= index_cap(state)) {
    ieee_reader_error(state, position, "illegal variable index");
    return false;
  }
  grow_table(state->names, index);
  return true;
}

// An indirect type over a new slot holding `type`.
debug_type *ieee_slot_behind(ieee_reader_state *state, debug_type *type, debug_type ***slot) {
  *slot = static_cast<debug_type **>(debug_model_alloc(sizeof(debug_type *)));
  **slot = type;
  // *slot is set even when this returns null, so callers check the result before they keep the
  // slot.
  return debug_make_indirect_type(state->info, *slot, nullptr);
}

// Reads a number and resolves it: 16 is the built-in int, 256 is entry 0 of state->types, 260 is
// entry 4. An entry with no type yet gets a placeholder, which is why this may grow the type
// table.
bool ieee_read_type_reference(ieee_reader_state *state, const uint8_t **cursor,
                              debug_type **type) {
  const uint8_t *start = *cursor;
  uint64_t x = 0;
  if (!ieee_read_number_field(state, cursor, &x)) return false;
  if (x >= 256) {
    if (!ieee_ensure_type_slot(state, start, x - 256, true)) return false;
    *type = state->types[x - 256].type;
    return *type != nullptr;
  }
  *type = ieee_builtin_type(state, start, x);
  return *type != nullptr;
}

// What one TY record builds before it is recorded.
struct ieee_type_build {
  // Errors that concern the whole record, such as an unsupported qualifier, are reported here.
  const uint8_t *index_position;  // where the type index began
  // Readers that serve two codes look at the byte here to tell which one they were called for.
  const uint8_t *code_position;
  uint64_t variable;  // name-table entry of the type's name
  debug_type *type;
  debug_type **argument_slots;
  uint64_t argument_slot_count;
  uint32_t bitsize;
};

namespace {

using field_list = std::vector<debug_field *>;

// The result is signed for any size; the record carries no sign field.
bool read_sized_int(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t size = 0;
  if (!ieee_read_number_field(state, cursor, &size)) return false;
  b->type = debug_make_int_type(state->info, static_cast<uint32_t>(size), false);
  return true;
}

// Serves both 'A' and 'a'. The fields come as element type, lower bound, upper bound, and the
// index type is always the built-in int.
bool read_array(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  debug_type *element = nullptr;
  uint64_t lower = 0, upper = 0;
  if (!ieee_read_type_reference(state, cursor, &element) ||
      !ieee_read_number_field(state, cursor, &lower) ||
      !ieee_read_number_field(state, cursor, &upper))
    return false;
  debug_type *range = ieee_builtin_type(state, b->code_position, 16);
  if (range == nullptr) return false;
  // The bounds are read unsigned and reinterpreted as signed, so a field with all 64 bits set
  // becomes -1.
  b->type = debug_make_array_type(state->info, element, range, static_cast<int64_t>(lower),
                                  static_cast<int64_t>(upper), false);
  return true;
}

// Like read_array, but the record holds only the upper bound and the lower one is fixed at 0.
bool read_zero_array(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  debug_type *element = nullptr;
  uint64_t upper = 0;
  if (!ieee_read_type_reference(state, cursor, &element) ||
      !ieee_read_number_field(state, cursor, &upper))
    return false;
  debug_type *range = ieee_builtin_type(state, b->code_position, 16);
  if (range == nullptr) return false;
  b->type =
      debug_make_array_type(state->info, element, range, 0, static_cast<int64_t>(upper), false);
  return true;
}

// Reads names until one is absent and numbers them by position, so three names get the values 0, 1
// and 2. The size field is read only to move the cursor past it.
bool read_simple_enum(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t size = 0;
  if (!ieee_read_number_field(state, cursor, &size)) return false;
  std::vector<const char *> names;
  std::vector<int64_t> values;
  for (;;) {
    const char *name = nullptr;
    uint64_t length = 0;
    bool present = false;
    if (!ieee_read_name_field(state, cursor, &name, &length, &present)) return false;
    if (!present) break;
    // The value is taken before the name is added, so that the count of names so far is this one's
    // index. An empty but present name also uses up a value.
    values.push_back(static_cast<int64_t>(names.size()));
    names.push_back(ieee_copy_name(name, length));
  }
  b->type = debug_make_enum_type(state->info, read_model_list(names), read_model_list(values));
  return true;
}

// Unlike read_simple_enum, each name is followed by an explicit value. An absent name ends the
// list, while a present name of length zero is only skipped.
bool read_enum(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  std::vector<const char *> names;
  std::vector<int64_t> values;
  for (;;) {
    const char *name = nullptr;
    uint64_t length = 0, value = 0;
    bool present = false;
    if (!ieee_read_name_field(state, cursor, &name, &length, &present)) return false;
    if (!present) break;
    if (!ieee_read_number_field(state, cursor, &value)) return false;
    // Tested after the value has been read, so the cursor stands at the next name even for a
    // skipped entry.
    if (length == 0) continue;
    names.push_back(ieee_copy_name(name, length));
    values.push_back(static_cast<int64_t>(value));
  }
  b->type = debug_make_enum_type(state->info, read_model_list(names), read_model_list(values));
  return true;
}

// Each field gives its own bit position and bit width, so nothing is scaled or looked up here, in
// contrast to read_struct_field.
bool read_bit_struct(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t size = 0;
  if (!ieee_read_number_field(state, cursor, &size)) return false;
  field_list fields;
  for (;;) {
    const char *name = nullptr;
    uint64_t length = 0, bitpos = 0, bitsize = 0;
    bool present = false;
    debug_type *type = nullptr;
    if (!ieee_read_name_field(state, cursor, &name, &length, &present)) return false;
    if (!present) break;
    if (!ieee_read_type_reference(state, cursor, &type) ||
        !ieee_read_number_field(state, cursor, &bitpos) ||
        !ieee_read_number_field(state, cursor, &bitsize))
      return false;
    debug_field *field = debug_make_field(state->info, ieee_copy_name(name, length), type, bitpos,
                                          bitsize, DEBUG_VISIBILITY_PUBLIC);
    if (field == nullptr) return false;
    fields.push_back(field);
  }
  b->type = debug_make_struct_type(state->info, true, size, read_model_list(fields));
  return true;
}

// Serves both 'O' and 'P'. The target may be a type not yet defined, even the one this record
// belongs to, since the reference then yields a placeholder.
bool read_pointer(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  debug_type *target = nullptr;
  if (!ieee_read_type_reference(state, cursor, &target)) return false;
  b->type = debug_make_pointer_type(state->info, target);
  return true;
}

// The fields come as low, high, sign flag, size. The last two make the integer base type that the
// range is laid over.
bool read_range(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t low = 0, high = 0, is_signed = 0, size = 0;
  if (!ieee_read_number_field(state, cursor, &low) ||
      !ieee_read_number_field(state, cursor, &high) ||
      !ieee_read_number_field(state, cursor, &is_signed) ||
      !ieee_read_number_field(state, cursor, &size))
    return false;
  // The flag in the record says signed and the parameter says unsigned, hence the inverted test.
  debug_type *base =
      debug_make_int_type(state->info, static_cast<uint32_t>(size), is_signed == 0);
  if (base == nullptr) return false;
  b->type = debug_make_range_type(state->info, base, static_cast<int64_t>(low),
                                  static_cast<int64_t>(high));
  return true;
}

// One field of an 'S' or 'U' type: a bit-field type keeps its offset as a
// bit position.
bool read_struct_field(ieee_reader_state *state, const uint8_t **cursor, const char *name,
                       uint64_t length, field_list &fields) {
  const uint8_t *position = *cursor;
  uint64_t index = 0, offset = 0;
  if (!ieee_read_number_field(state, cursor, &index) ||
      !ieee_read_number_field(state, cursor, &offset))
    return false;
  debug_type *type = nullptr;
  uint64_t bitsize = 0;
  // This resolves the index itself instead of calling ieee_read_type_reference because it also
  // needs the bit width, which only the type-table entry holds. Built-ins have no width and leave
  // it at 0.
  if (index < 256) {
    type = ieee_builtin_type(state, position, index);
  } else {
    if (!ieee_ensure_type_slot(state, position, index - 256, true)) return false;
    type = state->types[index - 256].type;
    bitsize = state->types[index - 256].bitsize;
  }
  if (type == nullptr) return false;
  // An ordinary field at offset 4 lands at bit 32. A field whose type was recorded with a width of
  // 3 and whose offset is 35 stays at bit 35.
  uint64_t bitpos = bitsize == 0 ? offset * 8 : offset;
  debug_field *field = debug_make_field(state->info, ieee_copy_name(name, length), type, bitpos,
                                        bitsize, DEBUG_VISIBILITY_PUBLIC);
  if (field == nullptr) return false;
  fields.push_back(field);
  return true;
}

// Serves 'S' and 'U', which share one layout: a size, then name, type index and offset for each
// field until a name is absent.
bool read_struct(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  bool structp = *b->code_position == 'S';
  uint64_t size = 0;
  if (!ieee_read_number_field(state, cursor, &size)) return false;
  field_list fields;
  for (;;) {
    const char *name = nullptr;
    uint64_t length = 0;
    bool present = false;
    if (!ieee_read_name_field(state, cursor, &name, &length, &present)) return false;
    if (!present) break;
    if (!read_struct_field(state, cursor, name, length, fields)) return false;
  }
  b->type = debug_make_struct_type(state->info, structp, size, read_model_list(fields));
  return true;
}

// Adds no type of its own. The IEEE_NAME_TYPEDEF in the code table makes name_type wrap the result
// in the new name afterwards.
bool read_typedef(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  return ieee_read_type_reference(state, cursor, &b->type);
}

bool read_void(ieee_reader_state *state, const uint8_t **, ieee_type_build *b) {
  b->type = debug_make_void_type(state->info);
  return true;
}

// A pointer return type of a named procedure goes behind a slot, so that
// a later C++ record can make it a reference.
bool slot_return_type(ieee_reader_state *state, uint64_t variable, debug_type **return_type) {
  ieee_variable_entry &entry = state->names[variable];
  // An unnamed procedure or a return type that is not a pointer is left as it is, which counts as
  // success.
  if (entry.name_length == 0 ||
      debug_get_type_kind(state->info, *return_type) != DEBUG_KIND_POINTER)
    return true;
  debug_type **slot = nullptr;
  *return_type = ieee_slot_behind(state, *return_type, &slot);
  // The name entry receives the slot only after the indirect type was made, and the function type
  // is then built over that indirect type.
  if (*return_type == nullptr) return false;
  state->names[variable].slot = slot;
  return true;
}

bool read_external_procedure(ieee_reader_state *state, const uint8_t **cursor,
                             ieee_type_build *b) {
  uint64_t attribute = 0, count = 0;
  debug_type *return_type = nullptr;
  if (!ieee_read_number_field(state, cursor, &attribute) ||
      !ieee_read_type_reference(state, cursor, &return_type) ||
      !ieee_read_number_field(state, cursor, &count))
    return false;
  // The trailing names are consumed up to the first absent one, whatever the count said, and are
  // not kept.
  for (;;) {
    const char *name = nullptr;
    uint64_t length = 0;
    bool present = false;
    if (!ieee_read_name_field(state, cursor, &name, &length, &present)) return false;
    if (!present) break;
  }
  state->names[b->variable].kind = IEEE_VAR_EXTERNAL;
  if (!slot_return_type(state, b->variable, &return_type)) return false;
  // The record gives no argument types, so the list is null, as in read_procedure when the count
  // is all ones.
  b->type = debug_make_function_type(state->info, return_type, nullptr, false);
  return true;
}

// The name has to be present but is dropped; the code alone sets the size passed on, 4 for 'c' and
// 8 for 'd'.
bool read_complex(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  const char *name = nullptr;
  uint64_t length = 0;
  if (!ieee_read_name_field(state, cursor, &name, &length)) return false;
  b->type = debug_make_complex_type(state->info, *b->code_position == 'c' ? 4 : 8);
  return true;
}

// Known code, unsupported type: it has a table row so that the error can say so, instead of
// "unknown TY code".
bool read_file_type(ieee_reader_state *state, const uint8_t **, ieee_type_build *b) {
  ieee_reader_error(state, b->code_position, "Pascal file name not supported");
  return false;
}

bool read_bit_field(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t is_signed = 0, bitsize = 0;
  if (!ieee_read_number_field(state, cursor, &is_signed) ||
      !ieee_read_number_field(state, cursor, &bitsize))
    return false;
  // The base type is optional. A next byte up to 0x88 is taken as the start of a type reference; a
  // higher one, such as 0xce, or the end of the data selects a 4-byte integer with the sign given
  // above.
  if (*cursor < state->end && **cursor <= 0x88) {
    if (!ieee_read_type_reference(state, cursor, &b->type)) return false;
  } else {
    b->type = debug_make_int_type(state->info, 4, is_signed == 0);
  }
  // Kept beside the type, not in it: the TY record copies it to the type-table entry, where
  // read_struct_field finds it.
  b->bitsize = static_cast<uint32_t>(bitsize);
  return true;
}

bool read_qualifier(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t kind = 0;
  debug_type *target = nullptr;
  if (!ieee_read_number_field(state, cursor, &kind) ||
      !ieee_read_type_reference(state, cursor, &target))
    return false;
  // Only 1 (const) and 2 (volatile) are accepted; any other kind fails the whole record.
  if (kind == 1) {
    b->type = debug_make_const_type(state->info, target);
  } else if (kind == 2) {
    b->type = debug_make_volatile_type(state->info, target);
  } else {
    ieee_reader_error(state, b->index_position, "unsupported qualifier");
    return false;
  }
  return true;
}

bool read_set(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t size = 0;
  debug_type *element = nullptr;
  if (!ieee_read_number_field(state, cursor, &size) ||
      !ieee_read_type_reference(state, cursor, &element))
    return false;
  b->type = debug_make_set_type(state->info, element, false);
  return true;
}

// Pointer arguments go behind slots (a later C++ record may make them
// references); a trailing pointer to void marks varargs.
bool slot_arguments(ieee_reader_state *state, std::vector<debug_type *> &arguments,
                    ieee_type_build *b, bool *varargs) {
  debug_info_handle *info = state->info;
  // For the arguments int and pointer to void, the second is removed and the function becomes
  // varargs with int alone. This has to come first, so that the marker neither gets a slot nor
  // counts in argument_slot_count.
  if (!arguments.empty() &&
      debug_get_type_kind(info, arguments.back()) == DEBUG_KIND_POINTER &&
      debug_get_type_kind(info, debug_get_target_type(info, arguments.back())) ==
          DEBUG_KIND_VOID) {
    arguments.pop_back();
    *varargs = true;
  }
  for (size_t i = 0; i < arguments.size(); i++) {
    if (debug_get_type_kind(info, arguments[i]) != DEBUG_KIND_POINTER) continue;
    // The array is made at the first pointer argument and at full length. The indirect types keep
    // addresses of its elements, so it must not be reallocated afterwards. With no pointer
    // arguments it stays null.
    if (b->argument_slots == nullptr) {
      b->argument_slots = read_grow_list<debug_type *>(nullptr, 0, arguments.size());
      b->argument_slot_count = arguments.size();
    }
    // The slot must take the original pointer type before the next line replaces the list element
    // with the indirect type.
    b->argument_slots[i] = arguments[i];
    arguments[i] = debug_make_indirect_type(info, &b->argument_slots[i], nullptr);
    if (arguments[i] == nullptr) return false;
  }
  return true;
}

// Reads the whole record before it touches the name entry, so a truncated one leaves the
// variable's kind and slot unchanged.
bool read_procedure(ieee_reader_state *state, const uint8_t **cursor, ieee_type_build *b) {
  uint64_t attribute = 0, frame = 0, mask = 0, count = 0;
  debug_type *return_type = nullptr;
  if (!ieee_read_number_field(state, cursor, &attribute) ||
      !ieee_read_number_field(state, cursor, &frame) ||
      !ieee_read_number_field(state, cursor, &mask) ||
      !ieee_read_type_reference(state, cursor, &return_type) ||
      !ieee_read_number_field(state, cursor, &count))
    return false;
  debug_type **argument_types = nullptr;
  bool varargs = false;
  // An all-ones count means that no argument list follows, and the types stay null. A count of 0
  // is different: it passes an empty list on to the function type.
  if (count != IEEE_ALL_ONES) {
    // Each argument takes at least one byte: a larger count cannot be met.
    if (count > static_cast<uint64_t>(state->end - *cursor)) {
      ieee_reader_error(state, nullptr, "unexpected end of debugging information");
      return false;
    }
    // The check above bounds this allocation by the bytes left: a count of 5 with 3 bytes
    // remaining never gets here.
    std::vector<debug_type *> arguments(count);
    for (auto &argument : arguments)
      if (!ieee_read_type_reference(state, cursor, &argument)) return false;
    // Runs before the list is copied for the function type, so that the copy holds the indirect
    // types and not the bare pointers.
    if (!slot_arguments(state, arguments, b, &varargs)) return false;
    argument_types = read_model_list(arguments);
  }
  uint64_t level = 0, extra = 0;
  bool present = false;
  // The level is required, but the last field may be absent, which is why only that read passes
  // `present`.
  if (!ieee_read_number_field(state, cursor, &level) ||
      !ieee_read_number_field(state, cursor, &extra, &present))
    return false;
  state->names[b->variable].kind = IEEE_VAR_FUNCTION;
  if (!slot_return_type(state, b->variable, &return_type)) return false;
  b->type = debug_make_function_type(state->info, return_type, argument_types, varargs);
  return true;
}

// The name a TY gives its type, when the code names one.
bool name_type(ieee_reader_state *state, ieee_type_naming naming, const ieee_variable_entry &v,
               debug_type **type) {
  // A type without a name, or of a code that names nothing, is kept as built.
  if (naming == IEEE_NAME_NONE || v.name_length == 0) return true;
  char *name = ieee_copy_name(v.name, v.name_length);
  if (naming == IEEE_NAME_TYPEDEF) {
    *type = debug_name_type(state->info, name, *type);
  } else if (naming == IEEE_NAME_ENUM) {
    *type = debug_tag_type(state->info, name, *type);
  } else {
    // Structs and unions get a tag entry, pushed at the head of state->tags, so the newest comes
    // first.
    auto *tag = static_cast<ieee_tag_entry *>(debug_model_alloc(sizeof(ieee_tag_entry)));
    tag->name = name;
    // The slot holds the bare struct, and all users reach it through the indirect type below.
    // Storing another type here therefore changes what they see. The indirect type keeps the
    // slot's address, so the entry must not be moved or freed while the type is in use.
    tag->slot = *type;
    tag->next = state->tags;
    state->tags = tag;
    debug_type *indirect = debug_make_indirect_type(state->info, &tag->slot, name);
    *type = indirect == nullptr ? nullptr : debug_tag_type(state->info, name, indirect);
    tag->type = *type;
  }
  return *type != nullptr;
}

}  // namespace

// Pairs each code letter with its reader and with the way name_type applies the variable's name.
// Rows with a null reader are padding.
const ieee_type_code_info ieee_type_codes[25] = {
    {'!', read_sized_int, IEEE_NAME_NONE},
    {'A', read_array, IEEE_NAME_NONE},
    {'a', read_array, IEEE_NAME_NONE},
    {'E', read_simple_enum, IEEE_NAME_ENUM},
    {'G', read_bit_struct, IEEE_NAME_STRUCT},
    {'N', read_enum, IEEE_NAME_ENUM},
    {'O', read_pointer, IEEE_NAME_NONE},
    {'P', read_pointer, IEEE_NAME_NONE},
    {'R', read_range, IEEE_NAME_NONE},
    {'S', read_struct, IEEE_NAME_STRUCT},
    {'U', read_struct, IEEE_NAME_STRUCT},
    {'T', read_typedef, IEEE_NAME_TYPEDEF},
    {'V', read_void, IEEE_NAME_NONE},
    {'v', read_void, IEEE_NAME_NONE},
    {'X', read_external_procedure, IEEE_NAME_NONE},
    {'Z', read_zero_array, IEEE_NAME_NONE},
    {'c', read_complex, IEEE_NAME_NONE},
    {'d', read_complex, IEEE_NAME_NONE},
    {'f', read_file_type, IEEE_NAME_NONE},
    {'g', read_bit_field, IEEE_NAME_NONE},
    {'n', read_qualifier, IEEE_NAME_NONE},
    {'s', read_set, IEEE_NAME_NONE},
    {'x', read_procedure, IEEE_NAME_NONE},
    {0, nullptr, IEEE_NAME_NONE},
    {0, nullptr, IEEE_NAME_NONE},
};

// Returns null for an unknown code. The null-reader test keeps code 0 from matching a padding row,
// and the comparison uses the full number, so 0x153 does not pass for 'S' (0x53).
const ieee_type_code_info *ieee_find_type_code(uint64_t code) {
  for (const auto &info : ieee_type_codes)
    if (info.read != nullptr && static_cast<uint64_t>(static_cast<unsigned char>(info.code)) == code)
      return &info;
  return nullptr;
}

// Layout: type index, the byte 0xce, variable index, type code, then the fields of that code.
// Errors in the header are reported at the field that caused them.
bool ieee_read_type_record(ieee_reader_state *state, const uint8_t **cursor, const uint8_t *) {
  ieee_type_build b{};
  b.index_position = *cursor;
  uint64_t x = 0;
  if (!ieee_read_number_field(state, cursor, &x)) return false;
  // Numbers below 256 belong to the built-ins and cannot be defined by a record; 256 defines entry
  // 0.
  if (x < 256) {
    ieee_reader_error(state, b.index_position, "illegal type index");
    return false;
  }
  uint64_t t = x - 256;
  // No placeholder is asked for, so the entry gets one only if something refers to it, perhaps the
  // fields of this very record.
  if (!ieee_ensure_type_slot(state, b.index_position, t, false)) return false;
  if (*cursor >= state->end) {
    ieee_reader_error(state, nullptr, "unexpected end of debugging information");
    return false;
  }
  if (**cursor != 0xce) {
    ieee_reader_error(state, *cursor, "unknown TY code");
    return false;
  }
  ++*cursor;
  const uint8_t *variable_position = *cursor;
  uint64_t v = 0;
  if (!ieee_read_number_field(state, cursor, &v)) return false;
  // Variable numbers start at 32, so 32 means entry 0 of state->names. Without this test the
  // subtraction would wrap.
  if (v < 32) {
    ieee_reader_error(state, variable_position, "illegal variable index");
    return false;
  }
  b.variable = v - 32;
  // Both tests are needed, since growing the table leaves unnamed entries. The code readers index
  // state->names with b.variable unchecked and rely on this.
  if (b.variable >= state->names.size() || state->names[b.variable].name == nullptr) {
    ieee_reader_error(state, variable_position, "undefined variable in TY");
    return false;
  }
  b.code_position = *cursor;
  uint64_t code = 0;
  if (!ieee_read_number_field(state, cursor, &code)) return false;
  const ieee_type_code_info *info = ieee_find_type_code(code);
  if (info == nullptr) {
    ieee_reader_error(state, b.code_position, "unknown TY code");
    return false;
  }
  // Readers store what the debug model returns without always checking it, so a null type is
  // caught here.
  if (!info->read(state, cursor, &b) || b.type == nullptr) return false;
  // The variable keeps the type as built, while the type table below gets the one that name_type
  // may have wrapped.
  state->names[b.variable].type = b.type;
  if (!name_type(state, info->naming, state->names[b.variable], &b.type)) return false;
  // Fetched only now because reading the fields may have grown the table and moved its entries.
  ieee_type_entry &entry = state->types[t];
  entry.type = b.type;
  entry.argument_slots = b.argument_slots;
  entry.argument_slot_count = b.argument_slot_count;
  entry.bitsize = b.bitsize;
  // Resolves references made before this point. If type 256 is a struct with a pointer to 256,
  // reading that pointer's own record first, or a field that refers to 256, created the slot;
  // storing the finished type here completes the cycle. The slot stays in the entry, so a later
  // redefinition updates those references too.
  if (entry.slot != nullptr) *entry.slot = b.type;
  return true;
}
