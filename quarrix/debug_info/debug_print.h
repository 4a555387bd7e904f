// The two printers of a debugging model: C-like declarations and a tags
// file.  They share one state record and one stack of type texts.
#pragma once

#include <cstdio>

#include "quarrix/debug_info/debug_write.h"
#include "utility/demangle/demangle.h"
#include "zob/zob.h"

typedef char *(*debug_demangle_fn)(zob *z, const char *name, demangle_options options);

// The tags file's author line; a build setting.
#ifndef DEBUG_TAGS_AUTHORS
#define DEBUG_TAGS_AUTHORS "the zobtools developers"
#endif

bool debug_print_all(std::FILE *stream, debug_info_handle *info, zob *z, zob_symbol **symbols,
                     debug_demangle_fn demangler, bool as_tags);

struct pr_stack {
  pr_stack *next;
  char *type;
  debug_member_visibility visibility;
  const char *method;
  // Tags printer only.
  const char *flavor;
  char *parents;
  int num_parents;
};

struct pr_handle {
  std::FILE *f;
  unsigned indent;
  pr_stack *stack;
  int parameter;
  // Tags printer only.
  char *filename;
  zob *abfd;
  zob_symbol **syms;
  debug_demangle_fn demangler;
};

// The C-like writer table, and the tags one built on it.
extern const debug_writer_ops pr_fns;
extern const debug_writer_ops tg_fns;

// Stack helpers and the operations the tags printer shares.
bool push_type(pr_handle *info, const char *text);
char *pop_type(pr_handle *info);
bool prepend_type(pr_handle *info, const char *text);
bool append_type(pr_handle *info, const char *text);
bool substitute_type(pr_handle *info, const char *text);
bool pr_indent(pr_handle *info);
// Writes the indentation to the output stream.
void pr_print_indent(pr_handle *info);
void pr_check(bool condition, const char *check);
bool pr_enum_text(pr_handle *info, const char *tag, const char **names, int64_t *values);
// The type operations both tables use.
bool pr_empty_type(void *p);
bool pr_void_type(void *p);
bool pr_int_type(void *p, uint32_t size, bool is_unsigned);
bool pr_float_type(void *p, uint32_t size);
bool pr_complex_type(void *p, uint32_t size);
bool pr_bool_type(void *p, uint32_t size);
bool pr_pointer_type(void *p);
bool pr_function_type(void *p, int argcount, bool varargs);
bool pr_reference_type(void *p);
bool pr_range_type(void *p, int64_t lower, int64_t upper);
bool pr_array_type(void *p, int64_t lower, int64_t upper, bool stringp);
bool pr_set_type(void *p, bool bitstringp);
bool pr_offset_type(void *p);
bool pr_method_type(void *p, bool domainp, int argcount, bool varargs);
bool pr_const_type(void *p);
bool pr_volatile_type(void *p);
bool pr_typedef_type(void *p, const char *name);
bool pr_class_start_method(void *p, const char *name);
bool pr_class_end_method(void *p);
bool pr_end_function(void *p);
// "%anon<id>" for an anonymous tag, else a copy of the tag.
char *pr_tag_name(const char *tag, uint32_t id);
const char *pr_kind_word(debug_kind kind);
const char *pr_base_visibility_word(debug_member_visibility visibility);
