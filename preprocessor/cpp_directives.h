// The directive processor: the directive table, running directives from lines and from text.
#pragma once

#include <cstddef>
#include <cstdint>

struct cpp_instance;
struct cpp_ident;

using directive_handler = void (*)(cpp_instance *reader);

enum directive_flag : uint8_t {
  dir_conditional = 0x01,
  dir_opens_conditional = 0x02,
  dir_include_like = 0x04,
  dir_in_preprocessed = 0x08,
  dir_expands = 0x10,
  dir_deprecated = 0x20,
};

struct directive_entry {
  directive_handler handler;
  const char *name;
  uint16_t length;
  uint8_t origin;
  uint8_t flags;
};

enum directive_index : unsigned {
  dir_define, dir_include, dir_endif, dir_ifdef, dir_if, dir_else, dir_ifndef, dir_undef, dir_line, dir_elif,
  dir_error, dir_pragma, dir_warning, dir_include_next, dir_ident, dir_import, dir_assert, dir_unassert, dir_sccs,
};

extern const directive_entry directive_table[19];
extern const directive_entry line_marker_entry;

void run_directive_text(cpp_instance *reader, unsigned index, const char *text, std::size_t length);
void cpp_define_text(cpp_instance *reader, const char *text);
void cpp_define_printf(cpp_instance *reader, const char *format, ...) __attribute__((format(printf, 2, 3)));
void cpp_define_builtin_text(cpp_instance *reader, const char *text);
void cpp_undefine_text(cpp_instance *reader, const char *name);
void cpp_assert_text(cpp_instance *reader, const char *text);
void cpp_unassert_text(cpp_instance *reader, const char *text);
// Reads the original-directory marker of preprocessed input after its first line marker.
void read_original_directory(cpp_instance *reader);
// The definition of a macro from the current directive line; true when it was made.
bool create_definition(cpp_instance *reader, cpp_ident *node);
// Makes a macro node void again.
void free_definition(cpp_instance *reader, cpp_ident *node);
void check_unused_macro(cpp_instance *reader, cpp_ident *node);
// "NAME BODY" or "NAME(PARAMS) BODY" as a #define would write it.
const unsigned char *cpp_macro_definition(cpp_instance *reader, cpp_ident *node);
