// Internals of the Itanium demangler shared by its tree builders, parser and
// printer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utility/demangle/itanium_demangle.h"

// Names come from files: nesting deeper than this fails the parse instead of
// running out of stack.
constexpr uint32_t ITANIUM_MAX_PARSE_DEPTH = 1024;

// Refused outright: the component array is sized from the length.
constexpr size_t ITANIUM_MAX_NAME_LENGTH = 0x3fffffff;

struct itanium_parser {
  const char *start;
  const char *end;
  demangle_options options;
  const char *pos;
  itanium_component *components;
  uint32_t next_component;
  uint32_t component_capacity;  // 2 x length
  itanium_component **substitutions;
  uint32_t next_substitution;
  uint32_t substitution_capacity;  // length
  itanium_component *last_name;
  uint32_t depth;
};

struct itanium_std_abbreviation {
  char code;
  const char *simple_text;
  const char *full_text;
  const char *last_name;  // null: none
};
extern const itanium_std_abbreviation itanium_std_abbreviations[];
constexpr int32_t ITANIUM_STD_ABBREVIATION_COUNT = 7;

// Making components in the parser's array; each returns null when the array
// is full or a required part is missing.
itanium_component *itanium_new_node(itanium_parser *p, itanium_component_kind kind, itanium_component *left,
                                    itanium_component *right);
itanium_component *itanium_make_name(itanium_parser *p, const char *text, size_t length);
itanium_component *itanium_make_own(itanium_parser *p, itanium_component_kind kind);

void itanium_parser_init(const char *mangled, demangle_options options, size_t length, itanium_parser *p);

// Top-level recognition: a "_Z" name, a "_GLOBAL_" constructor or destructor
// list, or (with DEMANGLE_TYPES) a bare type.  Applies the whole-text rule.
itanium_component *itanium_parse_top(itanium_parser *p);
itanium_component *itanium_parse_mangled_name(itanium_parser *p, bool top_level);
itanium_component *itanium_parse_type(itanium_parser *p);

// Component and substitution storage for one parse: on the stack for short
// names, on the heap beyond.
struct itanium_parse_storage {
  static constexpr size_t SMALL_LENGTH = 64;
  itanium_component small_components[2 * SMALL_LENGTH];
  itanium_component *small_substitutions[SMALL_LENGTH];
  itanium_component *heap_components;
  itanium_component **heap_substitutions;
};

// Sets the parser up over storage for a text of the given length; false when
// the heap could not supply it.
bool itanium_storage_open(itanium_parse_storage *storage, const char *mangled, demangle_options options,
                          size_t length, itanium_parser *p);
void itanium_storage_close(itanium_parse_storage *storage);

// The sink of the growable text.
struct itanium_growable_text {
  char *text;
  size_t length;
  size_t allocated;
  int allocation_failed;
};
void itanium_buffer_sink(const char *text, size_t length, void *opaque);

// Prints with a bound on the work done, so trees that share sub-trees
// cannot drive the output exponentially long.
int itanium_print_bounded(demangle_options options, const itanium_component *root, itanium_callback callback,
                          void *opaque, uint64_t step_budget);

inline bool itanium_is_this_qualifier(const itanium_component *c) {
  return c != nullptr && c->kind >= COMP_RESTRICT_THIS && c->kind <= COMP_RVALUE_REFERENCE_THIS;
}
