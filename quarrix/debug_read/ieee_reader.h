// The IEEE-695 debugging-record reader's state and the helpers its record
// readers (plain and C++) share.
#pragma once

#include <cstdint>
#include <vector>

#include "quarrix/debug_info/debug_model.h"
#include "zob/zob.h"

constexpr int IEEE_BLOCK_STACK_SIZE = 16;
constexpr int IEEE_BUILTIN_CACHE_SIZE = 60;
constexpr uint32_t IEEE_NO_FUNCTION_TYPE = ~uint32_t{0};
// The stack kind of a nested lexical block (an unnamed BB6).
constexpr unsigned IEEE_NESTED_BLOCK = 0x86;
constexpr uint64_t IEEE_ALL_ONES = ~uint64_t{0};
// Name and type indices are refused from max(data length, this) on.
constexpr uint64_t IEEE_INDEX_FLOOR = 4096;

enum ieee_variable_kind : uint32_t {
  IEEE_VAR_UNSET = 0,
  IEEE_VAR_EXTERNAL = 1,
  IEEE_VAR_GLOBAL = 2,
  IEEE_VAR_STATIC = 3,
  IEEE_VAR_LOCAL = 4,
  IEEE_VAR_FUNCTION = 5,
};

struct ieee_block_entry {
  unsigned kind;
  const char *filename;
  uint32_t function_type;
  bool skip;
};

struct ieee_variable_entry {
  const char *name;  // into the data, not terminated; null when never named
  uint64_t name_length;
  debug_type *type;
  debug_type **slot;
  ieee_variable_kind kind;
};

struct ieee_type_entry {
  debug_type *type;
  debug_type **slot;
  debug_type **argument_slots;
  uint64_t argument_slot_count;
  uint32_t bitsize;
};

struct ieee_tag_entry {
  ieee_tag_entry *next;
  const char *name;
  debug_type *type;
  debug_type *slot;
  debug_type **field_slots;
};

struct ieee_reader_state {
  debug_info_handle *info;
  zob *file;
  const uint8_t *bytes;
  const uint8_t *end;
  ieee_block_entry blocks[IEEE_BLOCK_STACK_SIZE];
  ieee_block_entry *block_top;
  bool unit_named;
  std::vector<ieee_variable_entry> names;
  bool have_saved_globals;
  std::vector<ieee_variable_entry> saved_global_names;
  std::vector<ieee_type_entry> types;
  debug_type *builtins[IEEE_BUILTIN_CACHE_SIZE];
  std::vector<ieee_type_entry> saved_global_types;
  ieee_tag_entry *tags;
};

// Reports at `position` (an offset into the data), or without a position
// when it is null or at the end.
void ieee_reader_error(ieee_reader_state *state, const uint8_t *position, const char *message);

// Without `present` the number (name) is required.
bool ieee_read_number_field(ieee_reader_state *state, const uint8_t **cursor, uint64_t *value,
                            bool *present = nullptr);
bool ieee_read_name_field(ieee_reader_state *state, const uint8_t **cursor, const char **name,
                          uint64_t *length, bool *present = nullptr);
bool ieee_read_expression_value(ieee_reader_state *state, const uint8_t **cursor,
                                uint64_t *value);
bool ieee_read_required_asn(ieee_reader_state *state, const uint8_t **cursor, uint64_t *value);
bool ieee_read_required_atn65(ieee_reader_state *state, const uint8_t **cursor,
                              const char **name, uint64_t *length);
char *ieee_copy_name(const char *name, uint64_t length);

bool ieee_read_type_reference(ieee_reader_state *state, const uint8_t **cursor,
                              debug_type **type);
debug_type *ieee_builtin_type(ieee_reader_state *state, const uint8_t *position, uint64_t index);
// Refuses (as "illegal type index" at `position`) a t the data could not
// have needed (see IEEE_INDEX_FLOOR), so hostile indices never build huge
// tables.
bool ieee_ensure_type_slot(ieee_reader_state *state, const uint8_t *position, uint64_t t,
                           bool placeholder);
bool ieee_ensure_name_slot(ieee_reader_state *state, const uint8_t *position, uint64_t index);
debug_type *ieee_slot_behind(ieee_reader_state *state, debug_type *type, debug_type ***slot);

bool ieee_read_type_record(ieee_reader_state *state, const uint8_t **cursor,
                           const uint8_t *record);
bool ieee_read_attribute_record(ieee_reader_state *state, const uint8_t **cursor,
                                const uint8_t *record);
bool ieee_read_cxx_misc_record(ieee_reader_state *state, const uint8_t **cursor, uint64_t count);

// The data tables the readers dispatch on.
enum ieee_builtin_form : uint8_t { IEEE_BUILTIN_VOID, IEEE_BUILTIN_INT, IEEE_BUILTIN_FLOAT,
                                   IEEE_BUILTIN_STRING, IEEE_BUILTIN_BCD };
struct ieee_builtin_info {
  ieee_builtin_form form;
  uint8_t size;
  bool is_unsigned;
  const char *name;
};
extern const ieee_builtin_info ieee_builtin_table[26];

using ieee_block_begin_fn = bool (*)(ieee_reader_state *, const uint8_t **cursor,
                                     const uint8_t *kind_byte, const char *name, uint64_t length,
                                     ieee_block_entry *entry);
using ieee_block_end_fn = bool (*)(ieee_reader_state *, const uint8_t **cursor,
                                   const ieee_block_entry *popped);
struct ieee_block_kind_info {
  unsigned kind;
  ieee_block_begin_fn begin;
  ieee_block_end_fn end;
};
extern const ieee_block_kind_info ieee_block_kinds[8];
const ieee_block_kind_info *ieee_find_block_kind(unsigned kind);

struct ieee_type_build;
using ieee_type_code_fn = bool (*)(ieee_reader_state *, const uint8_t **cursor, ieee_type_build *);
enum ieee_type_naming : uint8_t { IEEE_NAME_NONE, IEEE_NAME_TYPEDEF, IEEE_NAME_ENUM,
                                  IEEE_NAME_STRUCT };
struct ieee_type_code_info {
  char code;
  ieee_type_code_fn read;
  ieee_type_naming naming;
};
extern const ieee_type_code_info ieee_type_codes[25];
const ieee_type_code_info *ieee_find_type_code(uint64_t code);

struct ieee_attribute_context;
using ieee_attribute_fn = bool (*)(ieee_reader_state *, const uint8_t **cursor,
                                   ieee_attribute_context *);
struct ieee_attribute_info {
  unsigned code;
  ieee_attribute_fn read;
  bool pointer_slot;  // a pointer variable's type may later become a reference
};
extern const ieee_attribute_info ieee_attribute_codes[17];
const ieee_attribute_info *ieee_find_attribute_code(uint64_t code);
