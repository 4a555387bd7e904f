// The stabs reader: the state one reading keeps across entries, and the
// helpers the entry reader, the type parser and the mangled-name decoder
// share.
#pragma once

#include <cstdint>

#include "quarrix/debug_info/debug_model.h"
#include "zob/zob.h"

// Type number (f, i) lives in slot i % 16 of block i / 16 of file f.
constexpr uint32_t STABS_TYPE_BLOCK_SLOTS = 16;
constexpr int STABS_BUILTIN_COUNT = 34;
// Types nest in type strings no deeper than this; deeper input is a bad
// stab rather than a stack overflow.
constexpr int STABS_MAX_TYPE_DEPTH = 200;

struct stabs_type_block {
  debug_type *slots[STABS_TYPE_BLOCK_SLOTS];
};

// The blocks of one file number, found by block number through a small
// hash table, so a huge index in the file costs one block, not millions.
struct stabs_type_chain {
  struct entry {
    uint32_t block_number;
    stabs_type_block *block;
  };
  entry *table;
  uint32_t used;
  uint32_t capacity;  // a power of two, or 0
};

struct stabs_include_file {
  stabs_include_file *next;        // in include_list
  stabs_include_file *next_stack;  // on include_stack
  const char *name;
  uint64_t hash;
  int file_number;
  stabs_type_chain *types;  // set when the file is closed
};

struct stabs_pending_variable {
  stabs_pending_variable *next;
  const char *name;
  debug_type *type;
  debug_variable_kind kind;
  uint64_t value;
};

struct stabs_undefined_tag {
  stabs_undefined_tag *next;
  const char *name;
  debug_kind kind;
  debug_type *slot;
  debug_type *type;  // the indirect type on slot
};

struct stabs_reader_state {
  zob *file;
  bool in_sections;
  zob_symbol **symbols;
  long symbol_count;
  char *pending_unit_name;
  uint64_t pending_unit_value;
  uint64_t unit_base_address;
  uint64_t function_base_address;
  int compiler_marker;
  bool foreign_compiler;
  const char *main_file_name;
  stabs_include_file *include_stack;
  stabs_include_file *include_list;
  bool in_function;
  uint64_t function_end_address;
  int open_block_count;
  stabs_pending_variable *pending_variables;
  int type_file_count;
  stabs_type_chain **type_tables;
  int type_tables_alloc;
  debug_type *builtin_types[STABS_BUILTIN_COUNT];
  stabs_undefined_tag *undefined_tags;
  bool self_reference;
  int type_depth;  // nesting of stabs_read_type under way
  uint32_t reading_id;  // tells readings apart for the global-name index
};

// (file number, type number)
struct stabs_type_pair {
  int32_t file;
  int32_t index;
};

stabs_reader_state *stabs_begin_reading(debug_info_handle *info, zob *file, bool in_sections,
                                        zob_symbol **symbols, long symbol_count);
bool stabs_read_entry(debug_info_handle *info, stabs_reader_state *state, int type, int desc,
                      uint64_t value, const char *string);
bool stabs_finish_reading(debug_info_handle *info, stabs_reader_state *state);

uint64_t stabs_read_number(const char **cursor, bool *overflow);
bool stabs_read_type_number(const char **cursor, stabs_type_pair *out);
debug_type **stabs_find_type_slot(stabs_reader_state *state, stabs_type_pair pair);
debug_type *stabs_tag_reference(debug_info_handle *info, stabs_reader_state *state,
                                const char *name, size_t length, debug_kind kind);
char *stabs_copy_text(const char *text, size_t length);
void stabs_bad(const char *text);
void stabs_warning(const char *what, const char *text);

debug_type *stabs_read_type(debug_info_handle *info, stabs_reader_state *state,
                            const char *type_name, const char **cursor, debug_type ***slot);
debug_type *stabs_type_by_number(debug_info_handle *info, stabs_reader_state *state,
                                 stabs_type_pair pair);

// Argument types of a stub method from its physical name; null on failure.
debug_type **stabs_decode_method_arguments(debug_info_handle *info, stabs_reader_state *state,
                                           const char *physname, size_t prefix_length,
                                           bool *varargs);
