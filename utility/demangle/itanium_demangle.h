// The Itanium C++ ABI demangler: the component tree a mangled name parses
// into, the entry points that parse and print, and the fillers through which
// other code builds trees of its own for printing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utility/demangle/demangle.h"

// The numbering is an interface: tree walkers switch on these numbers.
enum itanium_component_kind : int32_t {
  COMP_NAME = 0,
  COMP_QUALIFIED_NAME = 1,
  COMP_LOCAL_NAME = 2,
  COMP_NAME_WITH_TYPE = 3,
  COMP_TEMPLATE = 4,
  COMP_TEMPLATE_PARAM = 5,
  COMP_FUNCTION_PARAM = 6,
  COMP_CTOR = 7,
  COMP_DTOR = 8,
  COMP_VTABLE = 9,
  COMP_VTT = 10,
  COMP_CONSTRUCTION_VTABLE = 11,
  COMP_TYPEINFO = 12,
  COMP_TYPEINFO_NAME = 13,
  COMP_TYPEINFO_FN = 14,
  COMP_THUNK = 15,
  COMP_VIRTUAL_THUNK = 16,
  COMP_COVARIANT_THUNK = 17,
  COMP_CLASS_OBJECT = 18,
  COMP_GUARD = 19,
  COMP_TLS_INIT = 20,
  COMP_TLS_WRAPPER = 21,
  COMP_REFERENCE_TEMPORARY = 22,
  COMP_HIDDEN_ALIAS = 23,
  COMP_STD_ABBREVIATION = 24,
  COMP_RESTRICT = 25,
  COMP_VOLATILE = 26,
  COMP_CONST = 27,
  COMP_RESTRICT_THIS = 28,
  COMP_VOLATILE_THIS = 29,
  COMP_CONST_THIS = 30,
  COMP_REFERENCE_THIS = 31,
  COMP_RVALUE_REFERENCE_THIS = 32,
  COMP_VENDOR_QUALIFIER = 33,
  COMP_POINTER = 34,
  COMP_REFERENCE = 35,
  COMP_RVALUE_REFERENCE = 36,
  COMP_COMPLEX = 37,
  COMP_IMAGINARY = 38,
  COMP_BUILTIN_TYPE = 39,
  COMP_VENDOR_TYPE = 40,
  COMP_FUNCTION_TYPE = 41,
  COMP_ARRAY_TYPE = 42,
  COMP_MEMBER_POINTER_TYPE = 43,
  COMP_FIXED_POINT_TYPE = 44,
  COMP_VECTOR_TYPE = 45,
  COMP_ARGUMENT_LIST = 46,
  COMP_TEMPLATE_ARGUMENT_LIST = 47,
  COMP_BRACED_INITIALIZER = 48,
  COMP_OPERATOR = 49,
  COMP_EXTENDED_OPERATOR = 50,
  COMP_CONVERSION = 51,
  COMP_NULLARY_EXPRESSION = 52,
  COMP_UNARY_EXPRESSION = 53,
  COMP_INFIX_EXPRESSION = 54,
  COMP_INFIX_OPERANDS = 55,
  COMP_TERNARY_EXPRESSION = 56,
  COMP_TERNARY_OPERANDS = 57,
  COMP_TERNARY_TAIL = 58,
  COMP_LITERAL = 59,
  COMP_NEGATIVE_LITERAL = 60,
  COMP_RESOURCE_NAME = 61,
  COMP_COMPOUND_NAME = 62,
  COMP_CHARACTER = 63,
  COMP_NUMBER = 64,
  COMP_DECLTYPE = 65,
  COMP_GLOBAL_CONSTRUCTORS = 66,
  COMP_GLOBAL_DESTRUCTORS = 67,
  COMP_LAMBDA = 68,
  COMP_DEFAULT_ARGUMENT_SCOPE = 69,
  COMP_UNNAMED_TYPE = 70,
  COMP_TRANSACTION_CLONE = 71,
  COMP_NONTRANSACTION_CLONE = 72,
  COMP_PACK_EXPANSION = 73,
  COMP_ABI_TAGGED_NAME = 74,
  COMP_CLONE_SUFFIX = 75,
};

constexpr int32_t ITANIUM_COMPONENT_KINDS = 76;

// Literal classes of the builtin types, used when printing literals and
// empty parameter lists.
enum itanium_literal_class : int32_t {
  LITERAL_PLAIN = 0,
  LITERAL_INT = 1,
  LITERAL_UNSIGNED = 2,
  LITERAL_LONG = 3,
  LITERAL_UNSIGNED_LONG = 4,
  LITERAL_LONG_LONG = 5,
  LITERAL_UNSIGNED_LONG_LONG = 6,
  LITERAL_BOOL = 7,
  LITERAL_FLOATING = 8,
  LITERAL_VOID = 9,
};

struct itanium_operator_row {
  const char *code;  // two characters
  const char *name;  // as printed
  int32_t name_length;
  int32_t arity;
};

struct itanium_builtin_row {
  const char *name;
  int32_t name_length;
  const char *java_name;
  int32_t java_name_length;
  int32_t literal_class;
};

// Sorted by code in byte order, ended by a row with null code and name.
extern const itanium_operator_row itanium_operator_table[];
constexpr int32_t ITANIUM_OPERATOR_COUNT = 61;

// Rows 0-25 for the codes "a".."z", 26-32 for "Df" "Dd" "De" "Dh" "Ds" "Di" "Dn".
extern const itanium_builtin_row itanium_builtin_table[];
constexpr int32_t ITANIUM_BUILTIN_COUNT = 33;

// Structor kinds: constructors 1 complete (C1), 2 base (C2), 3 complete
// allocating (C3), 4 object group (C5); destructors 1 deleting (D0),
// 2 complete (D1), 3 base (D2), 4 object group (D5).

struct itanium_component {
  itanium_component_kind kind;
  union {
    struct {  // not NUL-terminated: points into the mangled or a constant text
      const char *text;
      int32_t length;
    } name;
    struct {
      const itanium_operator_row *row;
    } oper;
    struct {
      const itanium_builtin_row *row;
    } builtin;
    struct {
      int32_t arity;
      itanium_component *name;
    } ext_operator;
    struct {
      int32_t kind;
      itanium_component *name;
    } structor;
    struct {
      itanium_component *type;
      int16_t accumulator;
      int16_t saturating;
    } fixed;
    struct {
      int64_t value;
    } number;
    struct {
      int32_t value;
    } character;
    struct {
      itanium_component *left;
      itanium_component *right;
    } pair;
    struct {
      itanium_component *sub;
      int32_t number;
    } counted;
  } u;
};

// Filling components the caller owns, for printing trees built elsewhere.
// Each returns 1 on success and 0, leaving the component untouched, when it
// refuses.
int itanium_tree_set_name(itanium_component *c, const char *text, int32_t length);
int itanium_tree_set_ext_operator(itanium_component *c, int32_t arity, itanium_component *name);
int itanium_tree_set_ctor(itanium_component *c, int32_t structor_kind, itanium_component *name);
int itanium_tree_set_dtor(itanium_component *c, int32_t structor_kind, itanium_component *name);
int itanium_tree_set_builtin(itanium_component *c, const char *type_name);
int itanium_tree_set_operator(itanium_component *c, const char *printed_name, int32_t arity);
int itanium_tree_set_node(itanium_component *c, itanium_component_kind kind, itanium_component *left,
                          itanium_component *right);

// Parses a "_Z" name (or, with DEMANGLE_TYPES, a bare type) into a tree whose
// components live in one heap block handed out through *storage; the caller
// frees that block with free() when done.  The text must outlive the tree.
itanium_component *itanium_parse_tree(const char *mangled, demangle_options options, void **storage);

// Receives the printed text in chunks; text is NUL-terminated at length.
using itanium_callback = void (*)(const char *text, size_t length, void *opaque);

// Prints a tree through the callback: 1 on success, 0 on failure (the
// consumer then discards what it received).
int itanium_print_to_callback(demangle_options options, const itanium_component *root,
                              itanium_callback callback, void *opaque);

// Prints a tree into a new heap text; *allocated is its allocated size,
// 0 after a print failure, 1 after an allocation failure.
char *itanium_print_tree(demangle_options options, const itanium_component *root, size_t estimate,
                         size_t *allocated);

// Demangling a whole name.
int demangle_itanium_core(const char *mangled, demangle_options options, itanium_callback callback,
                          void *opaque);
char *demangle_itanium_to_buffer(const char *mangled, demangle_options options, size_t *allocated);
char *demangle_itanium(const char *mangled, demangle_options options);
char *demangle_itanium_java(const char *mangled);
int demangle_itanium_to_callback(const char *mangled, demangle_options options, itanium_callback callback,
                                 void *opaque);
int demangle_itanium_java_to_callback(const char *mangled, itanium_callback callback, void *opaque);

// The structor kind when the name is a constructor (destructor), else 0.
int itanium_is_ctor_name(const char *mangled);
int itanium_is_dtor_name(const char *mangled);
