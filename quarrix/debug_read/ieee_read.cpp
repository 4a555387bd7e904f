// The IEEE-695 debugging-record reader: the record loop, blocks (BB/BE)
// and the name records (NN).
#include <cstring>

#include "quarrix/debug_read/debug_read.h"
#include "quarrix/debug_read/ieee_reader.h"

namespace {

// Starts a unit with no names and with only the types saved from the global block, if there was
// one. The saved names are not copied in; the C++ reference lookup searches them separately.
bool begin_unit(ieee_reader_state *state, const uint8_t **, const uint8_t *, const char *name,
                uint64_t length, ieee_block_entry *) {
  if (!debug_set_filename(state->info, ieee_copy_name(name, length))) return false;
  state->unit_named = true;
  state->names.clear();
  state->types.clear();
  if (state->have_saved_globals) state->types = state->saved_global_types;
  return true;
}

// Sets a fixed file name in place of the block's own, and marks the unit as named so that a source
// or module block does not replace it.
bool begin_global_types(ieee_reader_state *state, const uint8_t **, const uint8_t *,
                        const char *, uint64_t, ieee_block_entry *) {
  if (!debug_set_filename(state->info, "*global*")) return false;
  state->unit_named = true;
  return true;
}

bool begin_nothing(ieee_reader_state *, const uint8_t **, const uint8_t *, const char *,
                   uint64_t, ieee_block_entry *) {
  return true;
}

// Supplies a file name only when no earlier block has set one, so the first name stays.
bool name_unit(ieee_reader_state *state, const char *name, uint64_t length) {
  if (state->unit_named) return true;
  state->unit_named = true;
  return debug_set_filename(state->info, ieee_copy_name(name, length));
}

// Stops at the first number that is missing: with most = 6 and three numbers present, the fourth
// try finds none and the cursor stays on what follows.
bool skip_optional_numbers(ieee_reader_state *state, const uint8_t **cursor, int most) {
  bool present = true;
  uint64_t value = 0;
  for (int i = 0; i < most && present; i++)
    if (!ieee_read_number_field(state, cursor, &value, &present)) return false;
  return true;
}

// The return type of a function block's type index x.
bool function_return_type(ieee_reader_state *state, const uint8_t *kind_byte,
                          const uint8_t *position, uint64_t x, ieee_block_entry *entry,
                          debug_type **type) {
  // Indexes below 256 are builtin types; the rest count from 256 in the type table, so x = 300 is
  // entry 44.
  if (x < 256) {
    *type = ieee_builtin_type(state, kind_byte, x);
  } else {
    if (!ieee_ensure_type_slot(state, position, x - 256, true)) return false;
    // Remembered in the block entry so that read_defaults can find the function's argument slots.
    // A builtin type leaves IEEE_NO_FUNCTION_TYPE there.
    entry->function_type = static_cast<uint32_t>(x - 256);
    *type = state->types[x - 256].type;
  }
  if (*type == nullptr) return false;
  // The index may name a function type or the return type directly; only the first has to be
  // unwrapped.
  if (debug_get_type_kind(state->info, *type) == DEBUG_KIND_FUNCTION)
    *type = debug_get_return_type(state->info, *type);
  return *type != nullptr;
}

// Serves block kinds 4 and 6. The three values are read before the kind is looked at, because they
// are present in each form, including those that do not use them all.
bool begin_function(ieee_reader_state *state, const uint8_t **cursor, const uint8_t *kind_byte,
                    const char *name, uint64_t length, ieee_block_entry *entry) {
  uint64_t stack = 0, x = 0, address = 0;
  if (!ieee_read_number_field(state, cursor, &stack)) return false;
  const uint8_t *position = *cursor;
  if (!ieee_read_number_field(state, cursor, &x) ||
      !ieee_read_expression_value(state, cursor, &address))
    return false;
  // A block of kind 6 without a name is a plain scope inside a function. Its entry is marked as
  // nested so that end_function closes a block and not the function.
  if (entry->kind == 6 && length == 0) {
    entry->kind = IEEE_NESTED_BLOCK;
    return debug_start_block(state->info, address);
  }
  // This block is not a real function, so nothing is recorded, and skip tells end_function not to
  // close one. The length is tested first to keep memcmp inside the name.
  if (entry->kind == 6 && length == 8 && std::memcmp(name, "__XRYCPP", 8) == 0) {
    entry->skip = true;
    return true;
  }
  debug_type *return_type = nullptr;
  if (!function_return_type(state, kind_byte, position, x, entry, &return_type)) return false;
  // The fourth argument is true for kind 4 and false for kind 6.
  return debug_record_function(state->info, ieee_copy_name(name, length), return_type,
                               entry->kind == 4, address);
}

// The unit must have a file name before a source is started, so name_unit comes first. The copied
// name is kept in the entry for end_source to return to.
bool begin_source(ieee_reader_state *state, const uint8_t **cursor, const uint8_t *,
                  const char *name, uint64_t length, ieee_block_entry *entry) {
  if (!skip_optional_numbers(state, cursor, 6) || !name_unit(state, name, length)) return false;
  entry->filename = ieee_copy_name(name, length);
  return debug_start_source(state->info, entry->filename);
}

bool begin_module(ieee_reader_state *state, const uint8_t **cursor, const uint8_t *,
                  const char *name, uint64_t length, ieee_block_entry *) {
  if (!name_unit(state, name, length)) return false;
  const char *text = nullptr;
  uint64_t text_length = 0, value = 0;
  bool present = false;
  // Everything after the block's name is read only to move the cursor; the second text and the
  // last numbers may be absent.
  return ieee_read_name_field(state, cursor, &text, &text_length) &&
         ieee_read_number_field(state, cursor, &value) &&
         ieee_read_name_field(state, cursor, &text, &text_length, &present) &&
         skip_optional_numbers(state, cursor, 6);
}

bool begin_section_range(ieee_reader_state *state, const uint8_t **cursor, const uint8_t *,
                         const char *, uint64_t, ieee_block_entry *) {
  uint64_t value = 0;
  bool present = false;
  // The last number is optional, hence the present argument; the others must be there.
  return ieee_read_number_field(state, cursor, &value) &&
         ieee_read_number_field(state, cursor, &value) &&
         ieee_read_expression_value(state, cursor, &value) &&
         ieee_read_number_field(state, cursor, &value, &present);
}

bool end_nothing(ieee_reader_state *, const uint8_t **, const ieee_block_entry *) { return true; }

// Takes copies, because begin_unit clears both working lists. The types return at the start of
// each later unit, while the names stay in their own list.
bool end_global_types(ieee_reader_state *state, const uint8_t **, const ieee_block_entry *) {
  state->have_saved_globals = true;
  state->saved_global_names = state->names;
  state->saved_global_types = state->types;
  return true;
}

bool end_function(ieee_reader_state *state, const uint8_t **cursor,
                  const ieee_block_entry *popped) {
  uint64_t address = 0;
  // Read even for a skipped block, since the address is in the data either way and the next record
  // follows it.
  if (!ieee_read_expression_value(state, cursor, &address)) return false;
  // The record holds the last address of the block, while the model is given the one after it:
  // 0x1ff becomes 0x200.
  if (popped->kind == IEEE_NESTED_BLOCK) return debug_end_block(state->info, address + 1);
  return popped->skip || debug_end_function(state->info, address + 1);
}

// The innermost enclosing source block makes its file current again.
bool end_source(ieee_reader_state *state, const uint8_t **, const ieee_block_entry *) {
  // read_block_end has already taken the closing block off, so the search starts at the block
  // around it. The pointer is lowered before it is read, as block_top is one past the newest
  // entry.
  for (const ieee_block_entry *e = state->block_top; e != state->blocks;) {
    --e;
    if (e->kind == 5) return debug_start_source(state->info, e->filename);
  }
  return true;
}

bool end_section_range(ieee_reader_state *state, const uint8_t **cursor,
                       const ieee_block_entry *) {
  uint64_t size = 0;
  return ieee_read_expression_value(state, cursor, &size);
}

// Reads the fields common to all blocks, lets the handler for the kind read the rest, then pushes
// the entry.
bool read_block_begin(ieee_reader_state *state, const uint8_t **cursor) {
  const uint8_t *kind_byte = *cursor;
  if (kind_byte >= state->end) {
    ieee_reader_error(state, nullptr, "unexpected end of debugging information");
    return false;
  }
  ++*cursor;
  uint64_t size = 0, length = 0;
  const char *name = nullptr;
  if (!ieee_read_number_field(state, cursor, &size) ||
      !ieee_read_name_field(state, cursor, &name, &length))
    return false;
  const ieee_block_kind_info *kind = ieee_find_block_kind(*kind_byte);
  if (kind == nullptr) {
    ieee_reader_error(state, kind_byte, "unknown BB type");
    return false;
  }
  // Filled with defaults first, because the handler may change the kind, keep a file name or set
  // the function type and skip flag.
  ieee_block_entry entry{*kind_byte, nullptr, IEEE_NO_FUNCTION_TYPE, false};
  // While the handler runs, the top of the stack is still the enclosing block, and a handler that
  // fails leaves nothing pushed.
  if (!kind->begin(state, cursor, kind_byte, name, length, &entry)) return false;
  // block_top may equal the end of the array when the stack is full, but must not be written
  // through there.
  if (state->block_top == state->blocks + IEEE_BLOCK_STACK_SIZE) {
    ieee_reader_error(state, nullptr, "stack overflow");
    return false;
  }
  *state->block_top++ = entry;
  return true;
}

// Copies the entry out before lowering the stack, then hands the copy to the end handler for its
// kind.
bool read_block_end(ieee_reader_state *state, const uint8_t **cursor) {
  if (state->block_top == state->blocks) {
    ieee_reader_error(state, *cursor, "stack underflow");
    return false;
  }
  ieee_block_entry popped = *--state->block_top;
  // A nested block is looked up under 6, the kind it was read with, so that it reaches
  // end_function.
  unsigned kind = popped.kind == IEEE_NESTED_BLOCK ? 6 : popped.kind;
  const ieee_block_kind_info *info = ieee_find_block_kind(kind);
  return info == nullptr || info->end(state, cursor, &popped);
}

bool read_name_record(ieee_reader_state *state, const uint8_t **cursor) {
  const uint8_t *position = *cursor;
  uint64_t v = 0, length = 0;
  const char *name = nullptr;
  if (!ieee_read_number_field(state, cursor, &v)) return false;
  // Variable indexes start at 32, so v = 32 is entry 0. A smaller v would wrap in the subtraction
  // below.
  if (v < 32) {
    ieee_reader_error(state, position, "illegal variable index");
    return false;
  }
  // The slot has to exist before names is indexed, because an index may lie past the current size
  // of the list.
  if (!ieee_read_name_field(state, cursor, &name, &length) ||
      !ieee_ensure_name_slot(state, position, v - 32))
    return false;
  // Only the name is set here, so whatever else the entry holds is kept. The text still points
  // into the data.
  state->names[v - 32].name = name;
  state->names[v - 32].name_length = length;
  return true;
}

// Expects at least one byte to be left, which the loop in ieee_read_debug_info checks before each
// call.
bool read_record(ieee_reader_state *state, const uint8_t **cursor) {
  const uint8_t *record = *cursor;
  unsigned code = *(*cursor)++;
  // Values up to 0x88 are the lead bytes of numbers, so meeting one here means that a record was
  // not read to its end.
  if (code <= 0x88) {
    ieee_reader_error(state, record, "unexpected number");
    return false;
  }
  // These codes take two bytes, joined into one value for the switch: 0xf1 0xce becomes 0xf1ce.
  if (code == 0xf1) {
    if (*cursor >= state->end) {
      ieee_reader_error(state, nullptr, "unexpected end of debugging information");
      return false;
    }
    code = 0xf100u | *(*cursor)++;
  }
  switch (code) {
    case 0xf8: return read_block_begin(state, cursor);
    case 0xf9: return read_block_end(state, cursor);
    case 0xf0: return read_name_record(state, cursor);
    case 0xf2: return ieee_read_type_record(state, cursor, record);
    case 0xf1ce: return ieee_read_attribute_record(state, cursor, record);
    default: ieee_reader_error(state, record, "unexpected record type"); return false;
  }
}

}  // namespace

// Pairs the handlers that open and close each block kind. What a begin handler stores in the entry
// is what its end handler gets back, so the two must agree.
const ieee_block_kind_info ieee_block_kinds[8] = {
    {1, begin_unit, end_nothing},
    {2, begin_global_types, end_global_types},
    {3, begin_nothing, end_nothing},
    {4, begin_function, end_function},
    {5, begin_source, end_source},
    {6, begin_function, end_function},
    {10, begin_module, end_nothing},
    {11, begin_section_range, end_section_range},
};

// Returns null for a kind that is not in the table; read_block_begin turns that into an error, so
// such a block is never pushed.
const ieee_block_kind_info *ieee_find_block_kind(unsigned kind) {
  for (const auto &info : ieee_block_kinds)
    if (info.kind == kind) return &info;
  return nullptr;
}

// Reads records until the data ends or one fails. After a failure, whatever earlier records added
// to info stays there. Names in the state point into contents, which must remain readable and
// unchanged during the call.
bool ieee_read_debug_info(debug_info_handle *info, zob *file, const uint8_t *contents,
                          uint64_t size) {
  ieee_reader_state state{};
  state.info = info;
  state.file = file;
  state.bytes = contents;
  state.end = contents + size;
  // An empty stack is one whose top equals its base; the handlers and the final check rely on
  // this.
  state.block_top = state.blocks;
  const uint8_t *cursor = contents;
  while (cursor < state.end)
    if (!read_record(&state, &cursor)) return false;
  // Each block must be closed by the end of the data, or a function or scope in the model would be
  // left open.
  if (state.block_top != state.blocks) {
    ieee_reader_error(&state, nullptr, "blocks left on stack at end");
    return false;
  }
  return true;
}
