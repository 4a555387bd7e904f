// The format-neutral model of one file's debugging information: units, source
// files, the names each declares, functions with their blocks, line records
// and a graph of types.  Readers build it through the builder operations;
// writers see it only through the walk (debug_write_all) and a writer table.
#pragma once

#include <cstddef>
#include <cstdint>

// The kind says which member of debug_name::u may be read. Types and tags share u.type but are
// looked up apart: debug_find_named_type accepts just TYPE entries and debug_find_tagged_type just
// TAG entries, so one file can use the same word for both.
enum debug_name_kind : uint32_t {
  DEBUG_OBJECT_TYPE = 0,
  DEBUG_OBJECT_TAG = 1,
  DEBUG_OBJECT_VARIABLE = 2,
  DEBUG_OBJECT_FUNCTION = 3,
  DEBUG_OBJECT_INT_CONSTANT = 4,
  DEBUG_OBJECT_FLOAT_CONSTANT = 5,
  DEBUG_OBJECT_TYPED_CONSTANT = 6,
};

enum debug_link_kind : uint32_t {
  DEBUG_LINK_AUTOMATIC = 0,
  DEBUG_LINK_STATIC = 1,
  DEBUG_LINK_GLOBAL = 2,
  DEBUG_LINK_NONE = 3,
};

enum debug_variable_kind : uint32_t {
  DEBUG_VARIABLE_ILLEGAL = 0,
  DEBUG_VARIABLE_GLOBAL = 1,
  DEBUG_VARIABLE_STATIC = 2,
  DEBUG_VARIABLE_LOCAL_STATIC = 3,
  DEBUG_VARIABLE_LOCAL = 4,
  DEBUG_VARIABLE_REGISTER = 5,
};

enum debug_parameter_kind : uint32_t {
  DEBUG_PARAM_ILLEGAL = 0,
  DEBUG_PARAM_STACK = 1,
  DEBUG_PARAM_REGISTER = 2,
  DEBUG_PARAM_REFERENCE = 3,
  DEBUG_PARAM_REFERENCE_REGISTER = 4,
};

enum debug_member_visibility : uint32_t {
  DEBUG_VISIBILITY_PUBLIC = 0,
  DEBUG_VISIBILITY_PROTECTED = 1,
  DEBUG_VISIBILITY_PRIVATE = 2,
  DEBUG_VISIBILITY_IGNORE = 3,
};

// The kind picks the live member of debug_type::u, so test it before touching the union. INDIRECT,
// NAMED and TAGGED are links that debug_get_real_type steps through; CONST and VOLATILE are not,
// so it stops on them and debug_get_target_type has to fetch what they qualify. ILLEGAL is also
// the answer of debug_get_type_kind when no type can be reached, and as an argument it turns off
// the kind test in debug_find_tagged_type.
enum debug_kind : uint32_t {
  DEBUG_KIND_ILLEGAL = 0,
  DEBUG_KIND_INDIRECT = 1,
  DEBUG_KIND_VOID = 2,
  DEBUG_KIND_INT = 3,
  DEBUG_KIND_FLOAT = 4,
  DEBUG_KIND_COMPLEX = 5,
  DEBUG_KIND_BOOL = 6,
  DEBUG_KIND_STRUCT = 7,
  DEBUG_KIND_UNION = 8,
  DEBUG_KIND_CLASS = 9,
  DEBUG_KIND_UNION_CLASS = 10,
  DEBUG_KIND_ENUM = 11,
  DEBUG_KIND_POINTER = 12,
  DEBUG_KIND_FUNCTION = 13,
  DEBUG_KIND_REFERENCE = 14,
  DEBUG_KIND_RANGE = 15,
  DEBUG_KIND_ARRAY = 16,
  DEBUG_KIND_SET = 17,
  DEBUG_KIND_OFFSET = 18,
  DEBUG_KIND_METHOD = 19,
  DEBUG_KIND_CONST = 20,
  DEBUG_KIND_VOLATILE = 21,
  DEBUG_KIND_NAMED = 22,
  DEBUG_KIND_TAGGED = 23,
};

// Marks a static method in debug_method_variant::voffset, so a non-static variant must not be
// given -1 as its offset.
constexpr int64_t VOFFSET_STATIC_METHOD = -1;
constexpr uint64_t DEBUG_NO_ADDRESS = ~uint64_t{0};
constexpr uint64_t DEBUG_NO_LINE = ~uint64_t{0};
constexpr int DEBUG_LINENO_COUNT = 10;
// Types nest as deeply as the file says; the walk and the comparison give
// up beyond this many levels instead of exhausting the stack.
constexpr uint32_t DEBUG_MAX_TYPE_DEPTH = 2000;

struct debug_type;
struct debug_name;

// Lookups read the list from its head and stop at the first match, so among equal names the one
// nearest the head wins. tail holds the address of a link rather than of an entry, which lets an
// append treat an empty list like a filled one.
struct debug_namespace {
  debug_name *list;
  debug_name **tail;
};

struct debug_file {
  debug_file *next;
  const char *filename;
  debug_namespace *globals;
};

// linenos[i] and addrs[i] belong together, so one record holds up to ten pairs and a longer table
// continues through next.
struct debug_lineno {
  debug_lineno *next;
  debug_file *file;
  uint64_t linenos[DEBUG_LINENO_COUNT];
  uint64_t addrs[DEBUG_LINENO_COUNT];
};

struct debug_unit {
  debug_unit *next;
  debug_file *files;
  debug_lineno *linenos;
};

struct debug_parameter {
  debug_parameter *next;
  const char *name;
  debug_type *type;
  debug_parameter_kind kind;
  uint64_t value;
};

// Blocks form a tree, with parent leading outward. debug_find_named_type climbs parent from the
// current block, so a name in an inner block hides the same name further out. The outermost block
// needs a null parent, or that climb would not end.
struct debug_block {
  debug_block *next;
  debug_block *parent;
  debug_block *children;
  uint64_t start;
  uint64_t end;
  debug_namespace *locals;
};

struct debug_function {
  debug_type *return_type;
  debug_parameter *parameters;
  debug_block *blocks;
};

struct debug_variable {
  debug_variable_kind kind;
  debug_type *type;
  uint64_t value;
};

struct debug_typed_constant {
  debug_type *type;
  uint64_t value;
};

struct debug_name {
  debug_name *next;
  const char *name;
  uint32_t mark;
  debug_name_kind kind;
  debug_link_kind linkage;
  union {
    // For entries made by debug_name_type and debug_tag_type this is the NAMED or TAGGED wrapper,
    // not the type beneath it, and the wrapper's u.named.name points back at the entry.
    debug_type *type;  // TYPE and TAG
    debug_variable *variable;
    debug_function *function;
    uint64_t int_constant;
    double float_constant;
    debug_typed_constant *typed_constant;
  } u;
};

struct debug_field {
  const char *name;
  debug_type *type;
  debug_member_visibility visibility;
  // Chooses the union arm: 0 means u.f, nonzero means u.s. The accessors test it first, since
  // reading bitpos from a static member would give bytes of the physname pointer.
  uint32_t static_member;
  union {
    struct {
      // Kept in 32 bits although debug_make_field takes 64, so a member must begin below bit 2^32,
      // which is 512 MiB into the object.
      uint32_t bitpos;
      uint32_t bitsize;
    } f;
    struct {
      const char *physname;
    } s;
  } u;
};

struct debug_baseclass {
  debug_type *type;
  uint32_t bitpos;
  uint32_t is_virtual;
  debug_member_visibility visibility;
};

struct debug_method_variant {
  const char *physname;
  debug_type *type;
  debug_member_visibility visibility;
  uint32_t constp;
  uint32_t volatilep;
  int64_t voffset;
  debug_type *context;
};

struct debug_method {
  const char *name;
  debug_method_variant **variants;
};

// Serves four kinds: STRUCT, UNION, CLASS and UNION_CLASS. For the first two,
// debug_make_struct_type fills in fields alone, so null baseclasses, methods and vptrbase are
// normal there.
struct debug_class_info {
  debug_field **fields;
  uint32_t mark;
  uint32_t id;
  debug_baseclass **baseclasses;
  debug_method **methods;
  // Can point at the very type that owns this record, so a traversal that follows it has to be
  // ready to arrive back where it began.
  debug_type *vptrbase;
};

struct debug_type {
  debug_kind kind;
  // 0 means that no size was recorded here. debug_get_type_size then looks further along the
  // links, so a NAMED wrapper can leave this 0 and take the size of what it names.
  uint32_t size;
  // Remembers the pointer type made for this record, so that asking twice yields the same one. A
  // NAMED wrapper and the type under it are separate records and have separate pointer types.
  debug_type *pointer_to;
  union {
    struct {
      // Address of a place that a reader may fill later, once the type is known. It is read anew
      // on each step, so filling it once resolves the references made through it. The address
      // itself must be non-null and outlive this type, because following the link dereferences it.
      debug_type **slot;
      const char *tag;
    } indirect;
    uint32_t is_unsigned;
    // Null for a struct-like type known by its tag alone, as debug_make_undefined_type makes it.
    debug_class_info *kclass;
    struct {
      // names[i] goes with values[i]. Both are null in an enum known by its tag alone.
      const char **names;
      int64_t *values;
    } enumeration;
    debug_type *target;  // POINTER, REFERENCE, CONST, VOLATILE
    struct {
      debug_type *return_type;
      debug_type **arg_types;
      uint32_t varargs;
    } function;
    struct {
      debug_type *type;
      int64_t lower;
      int64_t upper;
    } range;
    struct {
      debug_type *element_type;
      debug_type *range_type;
      int64_t lower;
      int64_t upper;
      uint32_t stringp;
    } array;
    struct {
      debug_type *type;
      uint32_t bitstringp;
    } set;
    struct {
      debug_type *base_type;
      debug_type *target_type;
    } offset;
    struct {
      debug_type *return_type;
      debug_type *domain_type;
      debug_type **arg_types;
      uint32_t varargs;
    } method;
    struct {
      debug_name *name;
      debug_type *type;
    } named;  // NAMED and TAGGED
  } u;
};

struct debug_class_id {
  debug_class_id *next;
  debug_type *type;
  const char *tag;
};

struct debug_type_compare_list {
  debug_type_compare_list *next;
  debug_type *t1;
  debug_type *t2;
};

// The current_ pointers carry state from one builder call to the next. debug_name_type needs both
// a current unit and a current file; debug_find_named_type needs a unit and starts from
// current_block, which may be null.
struct debug_info_handle {
  debug_unit *units;
  debug_unit *current_unit;
  debug_file *current_file;
  debug_function *current_function;
  debug_block *current_block;
  debug_lineno *current_line_record;
  uint32_t mark;
  uint32_t class_id_counter;
  uint32_t base_id;
  struct {
    debug_lineno *record;
    uint32_t index;
  } line_cursor;
  debug_class_id *id_list;
  debug_type_compare_list *compare_list;
  uint32_t write_depth;    // nesting of the type being written
  uint32_t compare_depth;  // nesting of the comparison under way
};

// ---------------------------------------------------------------------------
// Builder

debug_info_handle *debug_new_handle();
bool debug_set_filename(debug_info_handle *info, const char *name);
bool debug_start_source(debug_info_handle *info, const char *name);
bool debug_record_function(debug_info_handle *info, const char *name, debug_type *return_type,
                           bool global, uint64_t address);
bool debug_record_parameter(debug_info_handle *info, const char *name, debug_type *type,
                            debug_parameter_kind kind, uint64_t value);
bool debug_end_function(debug_info_handle *info, uint64_t address);
bool debug_start_block(debug_info_handle *info, uint64_t address);
bool debug_end_block(debug_info_handle *info, uint64_t address);
bool debug_record_line(debug_info_handle *info, uint64_t lineno, uint64_t address);
bool debug_start_common_block(debug_info_handle *info, const char *name);
bool debug_end_common_block(debug_info_handle *info, const char *name);
bool debug_record_label(debug_info_handle *info, const char *name, debug_type *type,
                        uint64_t address);
bool debug_record_int_constant(debug_info_handle *info, const char *name, uint64_t value);
bool debug_record_float_constant(debug_info_handle *info, const char *name, double value);
bool debug_record_typed_constant(debug_info_handle *info, const char *name, debug_type *type,
                                 uint64_t value);
bool debug_record_variable(debug_info_handle *info, const char *name, debug_type *type,
                           debug_variable_kind kind, uint64_t value);
debug_name *debug_add_to_current_namespace(debug_info_handle *info, const char *name,
                                           debug_name_kind kind);
// Returns an entry whose payload is still to be stored: the caller sets the member of u that
// matches the kind, as debug_name_type does with u.type.
debug_name *debug_namespace_append(debug_namespace **slot, const char *name,
                                   debug_name_kind kind, debug_link_kind linkage);

// Type makers
debug_type *debug_make_indirect_type(debug_info_handle *info, debug_type **slot, const char *tag);
debug_type *debug_make_void_type(debug_info_handle *info);
debug_type *debug_make_int_type(debug_info_handle *info, uint32_t size, bool is_unsigned);
debug_type *debug_make_float_type(debug_info_handle *info, uint32_t size);
debug_type *debug_make_bool_type(debug_info_handle *info, uint32_t size);
debug_type *debug_make_complex_type(debug_info_handle *info, uint32_t size);
debug_type *debug_make_struct_type(debug_info_handle *info, bool structp, uint64_t size,
                                   debug_field **fields);
debug_type *debug_make_object_type(debug_info_handle *info, bool structp, uint64_t size,
                                   debug_field **fields, debug_baseclass **baseclasses,
                                   debug_method **methods, debug_type *vptrbase, bool ownvptr);
debug_type *debug_make_enum_type(debug_info_handle *info, const char **names, int64_t *values);
// Makers that wrap another type return null when that type is null, so a reader can nest the calls
// and test just the outermost result.
debug_type *debug_make_pointer_type(debug_info_handle *info, debug_type *type);
debug_type *debug_make_function_type(debug_info_handle *info, debug_type *return_type,
                                     debug_type **arg_types, bool varargs);
debug_type *debug_make_reference_type(debug_info_handle *info, debug_type *type);
debug_type *debug_make_range_type(debug_info_handle *info, debug_type *type, int64_t lower,
                                  int64_t upper);
debug_type *debug_make_array_type(debug_info_handle *info, debug_type *element_type,
                                  debug_type *range_type, int64_t lower, int64_t upper,
                                  bool stringp);
debug_type *debug_make_set_type(debug_info_handle *info, debug_type *type, bool bitstringp);
debug_type *debug_make_offset_type(debug_info_handle *info, debug_type *base_type,
                                   debug_type *target_type);
debug_type *debug_make_method_type(debug_info_handle *info, debug_type *return_type,
                                   debug_type *domain_type, debug_type **arg_types, bool varargs);
debug_type *debug_make_const_type(debug_info_handle *info, debug_type *type);
debug_type *debug_make_volatile_type(debug_info_handle *info, debug_type *type);
debug_type *debug_make_undefined_type(debug_info_handle *info, const char *name, debug_kind kind);

// Member records
debug_baseclass *debug_make_baseclass(debug_info_handle *info, debug_type *type, uint64_t bitpos,
                                      bool is_virtual, debug_member_visibility visibility);
debug_field *debug_make_field(debug_info_handle *info, const char *name, debug_type *type,
                              uint64_t bitpos, uint64_t bitsize,
                              debug_member_visibility visibility);
debug_field *debug_make_static_member(debug_info_handle *info, const char *name,
                                      debug_type *type, const char *physname,
                                      debug_member_visibility visibility);
debug_method *debug_make_method(debug_info_handle *info, const char *name,
                                debug_method_variant **variants);
debug_method_variant *debug_make_method_variant(debug_info_handle *info, const char *physname,
                                                debug_type *type,
                                                debug_member_visibility visibility, bool constp,
                                                bool volatilep, int64_t voffset,
                                                debug_type *context);
debug_method_variant *debug_make_static_method_variant(debug_info_handle *info,
                                                       const char *physname, debug_type *type,
                                                       debug_member_visibility visibility,
                                                       bool constp, bool volatilep);

// Naming, tagging, sizes
debug_type *debug_name_type(debug_info_handle *info, const char *name, debug_type *type);
debug_type *debug_tag_type(debug_info_handle *info, const char *name, debug_type *type);
bool debug_set_type_size(debug_info_handle *info, debug_type *type, uint32_t size);

// Lookups and accessors
struct debug_visited {
  // A list kept by a caller that is already resolving something. debug_get_real_type treats a link
  // found in it as a cycle but adds nothing to it, so a caller without such a list passes null.
  debug_visited *next;
  debug_type *type;
};
debug_type *debug_find_named_type(debug_info_handle *info, const char *name);
debug_type *debug_find_tagged_type(debug_info_handle *info, const char *name, debug_kind kind);
debug_type *debug_get_real_type(debug_info_handle *info, debug_type *type, debug_visited *visited);
debug_kind debug_get_type_kind(debug_info_handle *info, debug_type *type);
const char *debug_get_type_name(debug_info_handle *info, debug_type *type);
uint64_t debug_get_type_size(debug_info_handle *info, debug_type *type);
debug_type *debug_get_return_type(debug_info_handle *info, debug_type *type);
// varargs is written just when the type resolves to FUNCTION or METHOD, so preset it if the type
// may be something else.
debug_type **debug_get_parameter_types(debug_info_handle *info, debug_type *type, bool *varargs);
debug_type *debug_get_target_type(debug_info_handle *info, debug_type *type);
debug_field **debug_get_fields(debug_info_handle *info, debug_type *type);
debug_type *debug_get_field_type(debug_info_handle *info, debug_field *field);
const char *debug_get_field_name(debug_info_handle *info, debug_field *field);
// A null field or a static member gives a value with all 64 bits set. It cannot be mistaken for a
// position, since stored ones fit in 32 bits.
uint64_t debug_get_field_bitpos(debug_info_handle *info, debug_field *field);
uint64_t debug_get_field_bitsize(debug_info_handle *info, debug_field *field);
debug_member_visibility debug_get_field_visibility(debug_info_handle *info, debug_field *field);
const char *debug_get_field_physname(debug_info_handle *info, debug_field *field);

// Zeroed memory for model records.  Models live until the process ends, so
// every record comes from one process-wide arena; running out of memory
// ends the process.
void *debug_model_alloc(size_t size);
// Gives every model record back at once; only for processes that read many
// models and drop each before the next (fuzz targets).
void debug_model_release_all();

// Follows filled INDIRECT slots; stops (returning null) on a slot met twice.
debug_type *debug_follow_indirect(debug_type *type);
