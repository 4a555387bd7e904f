// Shared pieces of the older multi-style demangler: growable texts, the
// remembered-name tables of the decoding state, the work limits that keep a
// crafted name from running away, and the readers the name and type files
// call in each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utility/demangle/demangle.h"
#include "utility/demangle/demangle_legacy.h"

// A text under construction; data is null until the first byte is added and
// NUL-terminated after that.
struct legacy_text {
  char *data;
  uint32_t length;
  uint32_t capacity;
};

void text_append(legacy_text *text, const char *bytes, size_t count);
void text_append(legacy_text *text, const char *string);
void text_append(legacy_text *text, const legacy_text *other);
void text_prepend(legacy_text *text, const char *bytes, size_t count);
void text_prepend(legacy_text *text, const char *string);
void text_prepend(legacy_text *text, const legacy_text *other);
void text_truncate(legacy_text *text, uint32_t length);
void text_release(legacy_text *text);
// The text as a new NUL-terminated block (the empty text when nothing was
// added); the text itself is left empty.
char *text_take(legacy_text *text);
const char *text_string(const legacy_text *text);
inline bool text_empty(const legacy_text *text) { return text->length == 0; }
inline char text_last(const legacy_text *text) { return text->length != 0 ? text->data[text->length - 1] : '\0'; }
// Adds a space unless the text is empty.
void text_append_blank(legacy_text *text);

// Limits shared by a whole demangling, nested demanglings included.  The
// work budget counts bytes copied and charges each argument and each reader
// call a fixed amount, so both time and memory stay bounded whatever counts
// the name carries.
constexpr uint64_t LEGACY_WORK_BUDGET = uint64_t{1} << 20;
constexpr uint32_t LEGACY_MAX_TEXT = uint32_t{1} << 20;
constexpr uint32_t LEGACY_MAX_DEPTH = 200;
constexpr uint32_t LEGACY_MAX_NESTING = 12;
constexpr uint64_t LEGACY_ARGUMENT_COST = 32;
constexpr uint64_t LEGACY_CALL_COST = 4;

// Charges work; false (and the whole demangling fails) once over budget.
bool legacy_charge(uint64_t units);
bool legacy_exhausted();
// Recursion guard for the readers: false when nested too deeply.
bool legacy_enter();
void legacy_leave();
// Demangles an embedded name through the front door, counted as one level of
// nesting; null when it cannot be read or the nesting is too deep.
char *legacy_demangle_nested(const char *name, size_t length, demangle_options options);
// Starts a fresh budget unless this run is nested in another.
void legacy_start_if_outermost();
// Entry to a nested top-level run (thunks); false when too deep.
bool legacy_nest_enter();
void legacy_nest_leave();

// Remembered names.
void legacy_remember_type(legacy_demangle_state *state, const char *start, size_t length);
void legacy_forget_types(legacy_demangle_state *state);
void legacy_remember_k(legacy_demangle_state *state, const legacy_text *name);
int32_t legacy_reserve_b(legacy_demangle_state *state);
void legacy_remember_b(legacy_demangle_state *state, const legacy_text *name, int32_t slot);
void legacy_copy_state(legacy_demangle_state *to, const legacy_demangle_state *from);
// Releases every table and text the state owns and zeroes it.
void legacy_release_state(legacy_demangle_state *state);
void legacy_release_template_arguments(legacy_demangle_state *state);

// Styles.
inline bool style_auto(const legacy_demangle_state *s) { return (s->options & DEMANGLE_STYLE_AUTO) != 0; }
inline bool style_wox(const legacy_demangle_state *s) { return (s->options & DEMANGLE_STYLE_WOX) != 0; }
inline bool style_lucid(const legacy_demangle_state *s) { return (s->options & DEMANGLE_STYLE_LUCID) != 0; }
inline bool style_arm(const legacy_demangle_state *s) { return (s->options & DEMANGLE_STYLE_ARM) != 0; }
inline bool style_hp(const legacy_demangle_state *s) { return (s->options & DEMANGLE_STYLE_HP) != 0; }
inline bool style_edg(const legacy_demangle_state *s) { return (s->options & DEMANGLE_STYLE_EDG) != 0; }
inline bool style_foreign(const legacy_demangle_state *s) {
  return (s->options & (DEMANGLE_STYLE_LUCID | DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_HP | DEMANGLE_STYLE_EDG)) != 0;
}
inline bool option_params(const legacy_demangle_state *s) { return (s->options & DEMANGLE_PARAMS) != 0; }
inline bool option_ansi(const legacy_demangle_state *s) { return (s->options & DEMANGLE_ANSI) != 0; }
inline bool option_java(const legacy_demangle_state *s) { return (s->options & DEMANGLE_JAVA) != 0; }
inline const char *scope_separator(const legacy_demangle_state *s) { return option_java(s) ? "." : "::"; }
bool is_marker(char c);

// The operator table, in search order.
struct legacy_operator {
  const char *code;
  const char *text;
  uint32_t flags;  // DEMANGLE_ANSI for the short codes
};
constexpr size_t LEGACY_OPERATOR_COUNT = 79;
extern const legacy_operator legacy_operator_table[LEGACY_OPERATOR_COUNT];
// The first row whose code is exactly the given bytes, or null.
const legacy_operator *legacy_operator_by_code(const char *code, size_t length);
// "const", "volatile", "__restrict" and their combinations; "" for 0.
const char *legacy_qualifier_text(uint32_t qualifiers);
uint32_t legacy_qualifier_code(char c);

// "operator" + operator text, or "operator " + type, for an operator
// function name of the older schemes; null when the name is none of those.
char *legacy_operator_text(const char *operator_function_name, demangle_options options);

// Type kinds: how a template value of the type is shown.
enum legacy_type_kind : int {
  TYPE_KIND_NONE = 0,
  TYPE_KIND_POINTER = 1,
  TYPE_KIND_REFERENCE = 2,
  TYPE_KIND_INTEGRAL = 3,
  TYPE_KIND_BOOL = 4,
  TYPE_KIND_CHAR = 5,
  TYPE_KIND_REAL = 6,
};

// Counts read from the name.
int32_t read_count(const char **mangled);
int32_t read_count_with_underscores(const char **mangled);
bool read_argument_count(const char **mangled, int32_t *count);

// Readers shared by the two files; each returns false on failure.
legacy_type_kind read_type(legacy_demangle_state *state, const char **mangled, legacy_text *result);
bool read_arguments(legacy_demangle_state *state, const char **mangled, legacy_text *result);
bool read_template(legacy_demangle_state *state, const char **mangled, legacy_text *name, legacy_text *plain_name,
                   bool is_type, bool remember);
bool read_qualified(legacy_demangle_state *state, const char **mangled, legacy_text *result, bool is_function_name,
                    bool append);
bool read_class_name(legacy_demangle_state *state, const char **mangled, legacy_text *result);
// A class name that may carry template arguments, length bytes long.
void read_template_class_name(legacy_demangle_state *state, const char **mangled, size_t length,
                              legacy_text *result);
