// The IEEE-695 writer's state: chained output buffers, the type stack, the
// tables that keep types defined once, and the helpers the operations share.
#pragma once

#include <cstdint>
#include <vector>

#include "quarrix/ieee_writer/ieee_writer.h"
#include "utility/arena.h"

// Declares the state and helpers behind a table of debugging-writer operations that produce
// IEEE-695 records. Each operation receives the state as a void pointer and recovers it with
// ieee_state. Output is not one stream: types, variables, line numbers and class data gather in
// separate buffer chains, and the byte writers append to whichever list ieee_change_list chose
// last, so a list must be chosen before anything is written. Operations hand types to one another
// on a stack rather than as arguments, so the order of the calls carries meaning.
constexpr uint32_t IEEE_BUFFER_BYTES = 490;
constexpr uint32_t IEEE_FIRST_TYPE_INDEX = 256;
constexpr uint32_t IEEE_FIRST_NAME_INDEX = 32;
// All 32 bits set, 4294967295, far above the values where both index counters start, so it stands
// apart from the indexes they hand out first.
constexpr uint32_t IEEE_NEW_INDEX = ~uint32_t{0};
// All 64 bits set rather than zero, so that address 0 remains usable as a real address.
constexpr uint64_t IEEE_NO_ADDRESS = ~uint64_t{0};

// Each code fits one byte. ATN and ASN need two: ATN is 0xf1 followed by 0xce, ASN is 0xe2
// followed by 0xce.
enum ieee_record_code : uint8_t {
  IEEE_NN = 0xf0,
  IEEE_ATN_FIRST = 0xf1,
  IEEE_TY = 0xf2,
  IEEE_BB = 0xf8,
  IEEE_BE = 0xf9,
  IEEE_ASN_FIRST = 0xe2,
  IEEE_SECOND = 0xce,  // second byte of ATN and ASN, and TY's marker
};

// count is the number of bytes filled in data, so it must stay within 0 to 490. With 8-byte
// pointers the members take 8 + 4 + 490 = 502 bytes, which alignment rounds up to 504.
struct ieee_buffer {
  ieee_buffer *next;
  uint32_t count;
  uint8_t data[IEEE_BUFFER_BYTES];
};

// The tail lets bytes be added, or a whole chain be linked on, without walking from the head. A
// buffer belongs to one list at a time, which is why ieee_append_list leaves its second list
// empty.
struct ieee_buffer_list {
  ieee_buffer *head;
  ieee_buffer *tail;
};

// Only the head is tested: a zeroed list is empty, but a list holding one buffer with a count of 0
// is not.
inline bool ieee_list_empty(const ieee_buffer_list &list) { return list.head == nullptr; }

// Collects what is learned about a class between ieee_start_class_type and ieee_end_class_type. It
// hangs off the type rather than the state, so a class described inside another keeps its own
// data.
struct ieee_class_entry {
  uint32_t name_index;
  ieee_buffer_list spec_records;
  uint32_t spec_count;
  const char *vclass;
  bool own_vptr;
  // Unsigned, while ieee_class_method_variant takes a signed voffset: a negative offset converted
  // for a comparison with this would become a huge value.
  uint64_t max_voffset;
  // The variant operations are given only a physical name, so the name passed to
  // ieee_class_start_method has to be remembered across them.
  const char *method;
  ieee_buffer_list ref_records;
};

// Stored by value both on the type stack and under type names. Copying it copies the list heads
// and the classdef pointer, not what they lead to, so two copies share the same buffers and class
// data.
struct ieee_write_type {
  uint32_t index;
  uint32_t size;
  const char *name;
  ieee_buffer_list fn_records;
  ieee_buffer_list strdef;
  ieee_class_entry *classdef;
  bool is_unsigned;
  bool reference;
  bool localp;
  bool ignore;
};

// One cell of the type stack, next leading to the cell beneath. Several types can wait here at
// once: ieee_function_type, for one, is told only how many arguments there are, not their types.
struct ieee_write_type_entry {
  ieee_write_type_entry *next;
  ieee_write_type type;
};

// One name can stand for several types, such as tags with different ids, so the entries form a
// chain and a search has to compare more than the name.
struct ieee_named_type_entry {
  ieee_named_type_entry *next;
  uint32_t id;
  ieee_write_type type;
  debug_kind kind;
};

// With root first, the entry and its root share one address, which lets a pointer from the hash
// table be cast to this type. Moving root would break that.
struct ieee_name_hash_entry {
  zob_name_hash_entry root;
  ieee_named_type_entry *types;
};

// names and values are parallel arrays: names[i] belongs to values[i]. ieee_enum_type receives no
// count, so their end has to be found from the arrays themselves.
struct ieee_enum_entry {
  ieee_enum_entry *next;
  uint32_t index;
  const char *tag;
  const char **names;
  int64_t *values;
  bool defined;
};

// Arrays of one element type differ by their bounds, so 0 to 9 and 0 to 19 need two entries with
// separate indexes.
struct ieee_modified_array {
  ieee_modified_array *next;
  uint32_t index;
  int64_t low;
  int64_t high;
};

// Indexes of the types derived from one base type, so that a second pointer to type 256, for
// instance, can use the index of the first instead of being defined again.
struct ieee_modified_entry {
  uint32_t pointer;
  uint32_t function;
  uint32_t const_qualified;
  uint32_t volatile_qualified;
  ieee_modified_array *arrays;
};

struct ieee_address_range {
  ieee_address_range *next;
  uint64_t low;
  uint64_t high;
};

// A parameter held back instead of written on arrival. It stores the type's index, not its stack
// cell, so it stays meaningful after the stack has moved on.
struct ieee_pending_parameter {
  ieee_pending_parameter *next;
  const char *name;
  uint32_t type;
  bool reference;
  debug_parameter_kind kind;
  uint64_t value;
};

// The vector members mean this must be constructed and destroyed as a C++ object; zeroed raw
// memory is not enough.
struct ieee_writer_state {
  zob *file;
  bool failed;
  ieee_buffer_list *current_list;
  ieee_buffer *current_buffer;
  const char *filename;
  const char *module_name;
  ieee_buffer_list global_type_records;
  ieee_buffer_list output_records;
  ieee_buffer_list unit_type_records;
  ieee_buffer_list vars;
  ieee_buffer_list cxx_records;
  ieee_buffer_list line_records;
  ieee_address_range *unit_ranges;
  ieee_address_range *all_ranges;
  std::vector<uint64_t> pending_ranges;
  ieee_write_type_entry *type_stack;
  uint32_t next_type_index;
  uint32_t next_name_index;
  zob_name_hash typedef_table;
  zob_name_hash tag_table;
  bool tables_ready;
  ieee_enum_entry *enum_list;
  // Growing the vector can move its elements, so a pointer to an entry must not be kept across a
  // call that may add one.
  std::vector<ieee_modified_entry> modified_types;
  uint32_t complex4_index;
  uint32_t complex8_index;
  // A depth rather than a flag, because blocks nest and the outermost one has to be told from
  // those inside it.
  uint32_t block_depth;
  const char *function_name;
  ieee_buffer_list function_type_records;
  ieee_buffer_list function_arg_records;
  uint32_t function_arg_count;
  ieee_pending_parameter *pending_parameters;
  const char *line_file;
  uint32_t line_name_index;
  // The line waiting for ieee_emit_pending_line. Its file is kept apart from line_file because the
  // two can differ when the source changes between lines.
  const char *pending_line_file;
  uint64_t pending_line;
  uint64_t pending_line_address;
  uint64_t high_address;
  // Everything the state allocates, released with it.
  arena *memory;
};

// The cast is unchecked: p must have started out as a pointer to an ieee_writer_state.
inline ieee_writer_state *ieee_state(void *p) { return static_cast<ieee_writer_state *>(p); }

// A state ready for the write walk; false when its tables cannot be made.
bool ieee_writer_init(ieee_writer_state *w, zob *file);
void ieee_writer_release(ieee_writer_state *w);

// Ends the program: the walk's own order broke a rule the writer relies on.
[[noreturn]] void ieee_check_failed(const char *check, const char *operation);
// Unlike assert, this stays active in every build. It is for broken rules of the walk; ordinary
// failures are returned as false by the operations.
inline void ieee_check(bool condition, const char *check, const char *operation) {
  if (!condition) ieee_check_failed(check, operation);
}

// Zeroed memory and text copies that live as long as the state.
void *ieee_alloc(ieee_writer_state *w, size_t size);
char *ieee_copy_text(ieee_writer_state *w, const char *text);

// Byte writers, appending to the current list.
void ieee_change_list(ieee_writer_state *w, ieee_buffer_list *list);
bool ieee_put_byte(ieee_writer_state *w, unsigned byte);
bool ieee_put_two_bytes(ieee_writer_state *w, unsigned value);
bool ieee_put_number(ieee_writer_state *w, uint64_t value);
bool ieee_put_name(ieee_writer_state *w, const char *text);
bool ieee_put_asn(ieee_writer_state *w, uint32_t name_index, uint64_t value);
bool ieee_put_atn65(ieee_writer_state *w, uint32_t name_index, const char *text);
// `second` goes after `first`, nothing copied; `second` is left empty.
void ieee_append_list(ieee_writer_state *w, ieee_buffer_list *first, ieee_buffer_list *second);
uint64_t ieee_list_size(const ieee_buffer_list &list);
// The unit's or the global type block, its header written first when empty.
ieee_buffer_list *ieee_type_block(ieee_writer_state *w, bool localp);

// The type stack.
bool ieee_push_write_type(ieee_writer_state *w, uint32_t index, uint32_t size, bool is_unsigned,
                          bool localp);
// operation names the caller, so that the message of a failed check can tell which step found the
// stack wrong.
ieee_write_type *ieee_top_type(ieee_writer_state *w, const char *operation);
uint32_t ieee_pop_type_used(ieee_writer_state *w, bool used, const char *operation);
inline uint32_t ieee_pop_type(ieee_writer_state *w, const char *operation) {
  return ieee_pop_type_used(w, true, operation);
}
bool ieee_open_type_definition(ieee_writer_state *w, const char *name, uint32_t index,
                               uint32_t size, bool is_unsigned, bool localp,
                               ieee_buffer_list *list);
ieee_modified_entry *ieee_modified_entry_for(ieee_writer_state *w, uint32_t index);
unsigned ieee_visibility_flags(debug_member_visibility visibility);
// The name's hash entry in `table`, made when missing.
ieee_name_hash_entry *ieee_find_named(ieee_writer_state *w, zob_name_hash *table,
                                      const char *name);
// The file name's last component, cut at its last '.'.
char *ieee_module_name(ieee_writer_state *w, const char *filename);

bool ieee_record_range(ieee_writer_state *w, bool all, uint64_t low, uint64_t high);
bool ieee_finish_compilation_unit(ieee_writer_state *w);
bool ieee_put_bb11(ieee_writer_state *w, zob_section *section, uint64_t low, uint64_t high);
bool ieee_emit_pending_line(ieee_writer_state *w);

// The operations of the writer table, in table order.
bool ieee_start_compilation_unit(void *p, const char *filename);
bool ieee_start_source(void *p, const char *filename);
bool ieee_empty_type(void *p);
bool ieee_void_type(void *p);
bool ieee_int_type(void *p, uint32_t size, bool is_unsigned);
bool ieee_float_type(void *p, uint32_t size);
bool ieee_complex_type(void *p, uint32_t size);
bool ieee_bool_type(void *p, uint32_t size);
bool ieee_enum_type(void *p, const char *tag, const char **names, int64_t *values);
bool ieee_pointer_type(void *p);
bool ieee_function_type(void *p, int argcount, bool varargs);
bool ieee_reference_type(void *p);
bool ieee_range_type(void *p, int64_t lower, int64_t upper);
bool ieee_array_type(void *p, int64_t lower, int64_t upper, bool stringp);
bool ieee_set_type(void *p, bool bitstringp);
bool ieee_offset_type(void *p);
bool ieee_method_type(void *p, bool domainp, int argcount, bool varargs);
bool ieee_const_type(void *p);
bool ieee_volatile_type(void *p);
bool ieee_start_struct_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size);
bool ieee_struct_field(void *p, const char *name, uint32_t bitpos, uint32_t bitsize,
                       debug_member_visibility visibility);
bool ieee_end_struct_type(void *p);
bool ieee_start_class_type(void *p, const char *tag, uint32_t id, bool structp, uint32_t size,
                           bool vptr, bool ownvptr);
bool ieee_class_static_member(void *p, const char *name, const char *physname,
                              debug_member_visibility visibility);
bool ieee_class_baseclass(void *p, uint32_t bitpos, bool is_virtual,
                          debug_member_visibility visibility);
bool ieee_class_start_method(void *p, const char *name);
bool ieee_class_method_variant(void *p, const char *physname, debug_member_visibility visibility,
                               bool constp, bool volatilep, int64_t voffset, bool contextp);
bool ieee_class_static_method_variant(void *p, const char *physname,
                                      debug_member_visibility visibility, bool constp,
                                      bool volatilep);
bool ieee_class_end_method(void *p);
bool ieee_end_class_type(void *p);
bool ieee_typedef_type(void *p, const char *name);
bool ieee_tag_type(void *p, const char *name, uint32_t id, debug_kind kind);
bool ieee_define_typedef(void *p, const char *name);
bool ieee_define_tag(void *p, const char *name);
bool ieee_int_constant(void *p, const char *name, uint64_t value);
bool ieee_float_constant(void *p, const char *name, double value);
bool ieee_typed_constant(void *p, const char *name, uint64_t value);
bool ieee_variable(void *p, const char *name, debug_variable_kind kind, uint64_t value);
bool ieee_start_function(void *p, const char *name, bool global);
bool ieee_function_parameter(void *p, const char *name, debug_parameter_kind kind,
                             uint64_t value);
bool ieee_start_block(void *p, uint64_t address);
bool ieee_end_block(void *p, uint64_t address);
bool ieee_end_function(void *p);
bool ieee_lineno(void *p, const char *filename, uint64_t lineno, uint64_t address);
