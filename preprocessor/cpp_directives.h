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

void handle_if(cpp_instance *reader);
void handle_ifdef(cpp_instance *reader);
void handle_ifndef(cpp_instance *reader);
void handle_elif(cpp_instance *reader);
void handle_else(cpp_instance *reader);
void handle_endif(cpp_instance *reader);
void handle_assert(cpp_instance *reader);
void handle_unassert(cpp_instance *reader);
// The macro name of #ifdef, #ifndef (not the define form), or null after its error.
cpp_ident *directive_macro_name(cpp_instance *reader);
// The end-of-line check without expansion.
void directive_check_end(cpp_instance *reader);
bool directive_last_was_eof(const cpp_instance *reader);
// Pieces of the directive machinery the pragma layer runs.
void directive_skip_line(cpp_instance *reader);
void directive_start(cpp_instance *reader);
void directive_finish(cpp_instance *reader);
char *directive_header_name(cpp_instance *reader, int *angle, uint32_t *location);
void handle_pragma(cpp_instance *reader);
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
