// The older demanglers behind the front door: the multi-style reader of the
// pre-ABI C++ encodings and the Ada name demangler.
#pragma once

#include <cstdint>

#include "utility/demangle/demangle.h"

// The decoding state of one demangle_symbol call, zeroed at its start.
struct legacy_demangle_state {
  demangle_options options;   // with the style bits
  char **type_table;          // mangled text of each type met, for "T" and "N"
  char **k_table;             // demangled qualified-name prefixes, for "K"
  char **b_table;             // demangled names and types, for "B"
  int32_t k_count;
  int32_t b_count;
  int32_t k_capacity;
  int32_t b_capacity;
  int32_t type_count;
  int32_t type_capacity;
  uint32_t constructor_count;  // odd: a constructor; 2: global constructors
  uint32_t destructor_count;
  uint32_t static_member;
  int32_t template_start;      // -1 not yet recorded, 0 disabled
  uint32_t member_qualifiers;  // const 1, volatile 2, restrict 4
  uint32_t import_stub;
  char **template_arguments;
  int32_t template_argument_count;
  uint32_t forgetting_types;
  char *previous_argument;
  int32_t repeat_count;
};

// A new text, or null when the name is not mangled in a way the styles in
// state->options read.  The K and B tables stay for the caller to release.
char *demangle_legacy(legacy_demangle_state *state, const char *mangled);

// A new text, never null: names it does not know come back as "<name>".
char *demangle_ada(const char *mangled);

// The operator code whose text is operator_text, long or (DEMANGLE_ANSI)
// short form; null when none.
const char *mangle_operator_name(const char *operator_text, demangle_options options);
