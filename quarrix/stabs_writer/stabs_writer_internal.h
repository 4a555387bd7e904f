// The stabs writer's state, its type stack and the helpers the type and the
// name operations share.
#pragma once

#include <cstdint>

#include "quarrix/stabs_writer/stabs_writer.h"

enum stabs_entry_type : uint8_t {
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_LBRAC = 0xc0,
  N_RBRAC = 0xe0,
};

constexpr uint64_t STABS_UNSET = ~uint64_t{0};
constexpr uint32_t STABS_ENTRY_SIZE = 12;

struct stabs_string_entry {
  zob_name_hash_entry root;
  stabs_string_entry *next;  // in order of first use
  uint64_t index;            // string index, or the typedef's type number
  uint32_t size;             // typedef sizes
};

struct stabs_type_entry {
  stabs_type_entry *next;
  char *string;
  int64_t index;  // 0: the text defines no number of its own
  uint32_t size;
  bool definition;
  // Structs and classes being built.
  char *fields;
  char **baseclasses;  // null-terminated
  char *methods;
  char *vtable;
};

struct stabs_type_cache {
  int64_t *numbers;
  uint64_t length;
};

struct stabs_struct_slot {
  int64_t index;
  const char *tag;
  debug_kind kind;
  uint32_t size;
};

struct stabs_writer_state {
  zob *file;
  const char *unit_name;
  uint8_t *entry_buffer;
  uint64_t entry_bytes;
  uint64_t entry_capacity;
  stabs_string_entry *string_list_head;
  stabs_string_entry *string_list_tail;
  uint64_t string_bytes;
  zob_name_hash string_hash;
  stabs_type_entry *type_stack;
  int64_t next_type_number;
  int64_t void_type;
  int64_t signed_integer_types[8];
  int64_t unsigned_integer_types[8];
  int64_t float_types[16];
  stabs_type_cache pointer_types, function_types, reference_types;
  stabs_struct_slot *struct_types;
  uint64_t struct_types_length;
  zob_name_hash typedef_numbers;
  zob_name_hash enum_numbers;  // enums written with a tag, by tag
  uint64_t unit_entry_offset;
  uint64_t fun_offset;
  uint64_t highest_address;
  uint64_t nesting;
  uint64_t function_address;
  uint64_t pending_lbrac;
  const char *lineno_filename;
};

inline stabs_writer_state *stabs_state(void *p) { return static_cast<stabs_writer_state *>(p); }

// A heap text made with printf formatting.
char *stabs_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Ends the program: the walk's own order broke a rule the writer relies on.
[[noreturn]] void stabs_check_failed(const char *check, const char *operation);
inline void stabs_check(bool condition, const char *check, const char *operation) {
  if (!condition) stabs_check_failed(check, operation);
}

bool stabs_write_entry(stabs_writer_state *w, int type, int desc, uint64_t value,
                       const char *string);
bool stabs_push_type_text(stabs_writer_state *w, char *text, int64_t index, bool definition,
                          uint32_t size);
bool stabs_push_type_number(stabs_writer_state *w, int64_t index, uint32_t size);
// The top entry's text (the caller frees it), the entry itself gone.
char *stab_pop_type(stabs_writer_state *w, const char *operation);
// The top entry, which stays on the stack.
stabs_type_entry *stab_top_type(stabs_writer_state *w, const char *operation);
// ' public', '/0' private, '/1' protected; ignored fields count as public.
const char *stabs_visibility_code(debug_member_visibility visibility);

// The type operations, slots 2 to 33.
bool stab_empty_type(void *p);
bool stab_void_type(void *p);
bool stab_int_type(void *p, uint32_t size, bool is_unsigned);
bool stab_float_type(void *p, uint32_t size);
bool stab_complex_type(void *p, uint32_t size);
bool stab_bool_type(void *p, uint32_t size);
bool stab_enum_type(void *p, const char *tag, const char **names, int64_t *values);
bool stab_pointer_type(void *p);
bool stab_function_type(void *p, int argcount, bool varargs);
bool stab_reference_type(void *p);
bool stab_range_type(void *p, int64_t lower, int64_t upper);
bool stab_array_type(void *p, int64_t lower, int64_t upper, bool stringp);
bool stab_set_type(void *p, bool bitstringp);
bool stab_offset_type(void *p);
bool stab_method_type(void *p, bool domainp, int argcount, bool varargs);
bool stab_const_type(void *p);
bool stab_volatile_type(void *p);
bool stab_start_struct_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size);
bool stab_struct_field(void *p, const char *name, uint32_t bitpos, uint32_t bitsize,
                       debug_member_visibility visibility);
bool stab_end_struct_type(void *p);
bool stab_start_class_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size,
                           bool vptr, bool ownvptr);
bool stab_class_static_member(void *p, const char *name, const char *physname,
                              debug_member_visibility visibility);
bool stab_class_baseclass(void *p, uint32_t bitpos, bool is_virtual,
                          debug_member_visibility visibility);
bool stab_class_start_method(void *p, const char *name);
bool stab_class_method_variant(void *p, const char *physname, debug_member_visibility visibility,
                               bool constp, bool volatilep, int64_t voffset, bool contextp);
bool stab_class_static_method_variant(void *p, const char *physname,
                                      debug_member_visibility visibility, bool constp,
                                      bool volatilep);
bool stab_class_end_method(void *p);
bool stab_end_class_type(void *p);
bool stab_typedef_type(void *p, const char *name);
bool stab_tag_type(void *p, const char *name, uint32_t id, debug_kind kind);
bool stab_define_typedef(void *p, const char *name);
bool stab_define_tag(void *p, const char *name);
