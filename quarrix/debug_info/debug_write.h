// The walk that hands a whole model to one writer table, and the table.
#pragma once

#include "quarrix/debug_info/debug_model.h"

// Each operation takes the writer's own state first; false ends the walk.
// "Push" leaves one new type on the writer's type stack.
struct debug_writer_ops {
  bool (*start_compilation_unit)(void *, const char *filename);
  bool (*start_source)(void *, const char *filename);
  // Stands in for a null or unresolved type, so that operations expecting a type on the stack
  // still find one.
  bool (*empty_type)(void *);
  bool (*void_type)(void *);
  bool (*int_type)(void *, uint32_t size, bool is_unsigned);
  bool (*float_type)(void *, uint32_t size);
  bool (*complex_type)(void *, uint32_t size);
  bool (*bool_type)(void *, uint32_t size);
  // The tag is null for an enum written without a name.
  bool (*enum_type)(void *, const char *tag, const char **names, int64_t *values);
  bool (*pointer_type)(void *);
  // The arguments lie on top, the last one uppermost, with the return type beneath. An argcount of
  // -1 means there is no argument list.
  bool (*function_type)(void *, int argcount, bool varargs);
  bool (*reference_type)(void *);
  bool (*range_type)(void *, int64_t lower, int64_t upper);
  // Finds the range type on top and the element type below it.
  bool (*array_type)(void *, int64_t lower, int64_t upper, bool stringp);
  bool (*set_type)(void *, bool bitstringp);
  // Finds the target type on top and the base type below it.
  bool (*offset_type)(void *);
  // As function_type, but with the domain type on top of the arguments when domainp is true.
  bool (*method_type)(void *, bool domainp, int argcount, bool varargs);
  bool (*const_type)(void *);
  bool (*volatile_type)(void *);
  // structp is false for a union. An id of 0 means no members are known, and end_struct_type
  // follows at once.
  bool (*start_struct_type)(void *, const char *tag, uint32_t id, bool structp, uint32_t size);
  // Also used for the non-static fields of a class.
  bool (*struct_field)(void *, const char *name, uint32_t bitpos, uint32_t bitsize,
                       debug_member_visibility visibility);
  bool (*end_struct_type)(void *);
  // When vptr is true and ownvptr false, the class holding the vptr was pushed just before this
  // call.
  bool (*start_class_type)(void *, const char *tag, uint32_t id, bool structp, uint32_t size,
                           bool vptr, bool ownvptr);
  bool (*class_static_member)(void *, const char *name, const char *physname,
                              debug_member_visibility visibility);
  bool (*class_baseclass)(void *, uint32_t bitpos, bool is_virtual,
                          debug_member_visibility visibility);
  bool (*class_start_method)(void *, const char *name);
  // The method's type is on top; contextp says that a context type lies beneath it.
  bool (*class_method_variant)(void *, const char *physname, debug_member_visibility visibility,
                               bool constp, bool volatilep, int64_t voffset, bool contextp);
  bool (*class_static_method_variant)(void *, const char *physname,
                                      debug_member_visibility visibility, bool constp,
                                      bool volatilep);
  bool (*class_end_method)(void *);
  bool (*end_class_type)(void *);
  bool (*typedef_type)(void *, const char *name);
  // May arrive before the definition, which then carries the same id. The id is 0 for an enum or a
  // type without class info.
  bool (*tag_type)(void *, const char *name, uint32_t id, debug_kind kind);
  bool (*define_typedef)(void *, const char *name);
  bool (*define_tag)(void *, const char *name);
  bool (*int_constant)(void *, const char *name, uint64_t value);
  bool (*float_constant)(void *, const char *name, double value);
  bool (*typed_constant)(void *, const char *name, uint64_t value);
  bool (*variable)(void *, const char *name, debug_variable_kind kind, uint64_t value);
  bool (*start_function)(void *, const char *name, bool global);
  bool (*function_parameter)(void *, const char *name, debug_parameter_kind kind,
                             uint64_t value);
  // Not called for a nested block without locals, so addresses may skip a level of the model.
  bool (*start_block)(void *, uint64_t address);
  bool (*end_block)(void *, uint64_t address);
  bool (*end_function)(void *);
  // Comes between other calls: entries below a block's start or end address are sent before that
  // boundary.
  bool (*lineno)(void *, const char *filename, uint64_t lineno, uint64_t address);
};

// Returns false at the first failure, leaving the writer with partial output. It updates marks and
// class ids in `info`, so walks over one handle must not overlap.
bool debug_write_all(debug_info_handle *info, const debug_writer_ops *ops, void *state);
bool debug_types_equal(debug_info_handle *info, debug_type *t1, debug_type *t2);
// The walk calls this when a class has no id from the current walk; `tag` is null for an untagged
// class.
bool debug_set_class_id(debug_info_handle *info, const char *tag, debug_type *type);
