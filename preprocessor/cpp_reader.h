// The preprocessor reader: one record per job, its settings and its client hooks.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <obstack.h>

#include "preprocessor/cpp_input.h"
#include "preprocessor/cpp_lexeme.h"
#include "preprocessor/cpp_macros.h"
#include "preprocessor/cpp_charset.h"
#include "preprocessor/cpp_files.h"
#include "preprocessor/dep_rule.h"
#include "preprocessor/ident_table.h"
#include "preprocessor/line_map.h"

// The values index cpp_language_table, so the order here must match its rows. A new language goes
// before lang_count, which is the bound checked by cpp_select_language, and needs a row at the
// same position.
enum cpp_language : uint32_t {
  lang_ext_c89,
  lang_ext_c99,
  lang_ext_c11,
  lang_iso_c89,
  lang_iso_c94,
  lang_iso_c99,
  lang_iso_c11,
  lang_ext_cxx98,
  lang_iso_cxx98,
  lang_ext_cxx11,
  lang_iso_cxx11,
  lang_asm,
  lang_count
};

// The error hook receives the level as a plain int, so a client's mapping depends on these
// numbers.
enum cpp_diag_level {
  diag_warning = 0,
  diag_system_warning = 1,
  diag_pedantic = 2,
  diag_error = 3,
  diag_internal = 4,
  diag_note = 5,
  diag_fatal = 6,
};

// The numbers are explicit and have gaps, such as 3, 8 and 9. They reach the client as the hook's
// int reason, so a new entry should take a free number rather than shift the others.
enum cpp_warn_reason {
  reason_none = 0,
  reason_deprecated = 1,
  reason_comments = 2,
  reason_trigraphs = 4,
  reason_multichar = 5,
  reason_traditional = 6,
  reason_long_long = 7,
  reason_variadic_macros = 10,
  reason_builtin_redefined = 11,
  reason_undef = 13,
  reason_unused_macros = 14,
  reason_cxx_operator_names = 15,
  reason_normalize = 16,
  reason_warning_directive = 18,
  reason_literal_suffix = 19,
};

// The switches are bytes rather than bits, and not all are plain booleans: warn_trigraphs and
// track_expansion both start at 2. Changes that affect the named operators or trigraph warnings
// must be made before cpp_apply_settings to have their effect there.
struct cpp_settings {
  uint32_t tab_stop;
  uint32_t language;
  uint8_t cplusplus;
  uint8_t line_comments;
  uint8_t objc;
  uint8_t drop_comments;
  uint8_t drop_comments_in_macros;
  // Follows strict whenever a language is selected, so an explicit choice has to come after
  // cpp_select_language. Traditional mode switches it off again in cpp_apply_settings.
  uint8_t trigraphs;
  uint8_t digraphs;
  uint8_t extended_numbers;
  uint8_t utf_literals;
  uint8_t raw_literals;
  uint8_t list_includes;
  uint8_t warn_deprecated;
  uint8_t warn_comments;
  uint8_t warn_trigraphs;
  uint8_t warn_multichar;
  // Forced to 0 for C++ by cpp_apply_settings, whatever the client asked for.
  uint8_t warn_traditional;
  uint8_t warn_long_long;
  uint8_t warn_endif_labels;
  uint8_t warn_sign_change;
  uint8_t warn_variadic;
  uint8_t warn_builtin_redefined;
  uint8_t remap;
  uint8_t dollars_in_idents;
  uint8_t extended_identifiers;
  uint8_t warn_dollars;
  uint8_t warn_undef;
  uint8_t warn_unused_macros;
  uint8_t c99;
  uint8_t strict;
  uint8_t pedantic;
  // Overrides traditional and, unless directives_only is set, stops macro expansion through
  // lex.no_expand.
  uint8_t preprocessed;
  uint8_t track_expansion;
  // Has an effect on the operator words only together with cplusplus; it starts at 1 for C too,
  // where it does nothing to them.
  uint8_t operator_names;
  uint8_t warn_operator_names;
  uint8_t traditional;
  uint8_t user_literals;
  uint8_t warn_literal_suffix;
  uint8_t ext_numeric_literals;
  const char *narrow_charset;
  const char *wide_charset;
  const char *input_charset;
  uint32_t warn_normalize;
  uint8_t warn_invalid_pch;
  uint32_t deps_style;
  uint8_t deps_missing_files;
  uint8_t deps_add_phony_rules;
  uint8_t deps_ignore_main_file;
  uint8_t deps_need_output;
  // The widths are in bits. The defaults describe a target with 8-bit char, 32-bit int and
  // wchar_t, and 64 bits for the widest arithmetic, so a client for another target must replace
  // them.
  uint64_t precision;
  uint64_t char_precision;
  uint64_t int_precision;
  uint64_t wchar_precision;
  // Stays 0 by default, so plain char counts as signed, while unsigned_wchar starts at 1.
  uint8_t unsigned_char;
  uint8_t unsigned_wchar;
  uint8_t big_endian_units;
  uint8_t stdc_0_in_system_headers;
  uint8_t directives_only;
  uint8_t canonical_system_headers;
};

struct cpp_instance;
struct cpp_lexeme;
struct cpp_search_dir;

// A new reader has every hook null, so a hook needs a test before it is called. cpp_set_hooks
// replaces the whole table, including hooks the new table leaves null; to change one hook, write
// through cpp_hooks_of.
struct cpp_hooks {
  void (*on_line_change)(cpp_instance *reader, const cpp_lexeme *token, int collecting_args);
  void (*on_file_change)(cpp_instance *reader, const lmap_map *map);
  void (*on_dir_change)(cpp_instance *reader, const char *directory);
  void (*on_include)(cpp_instance *reader, lmap_location location, const unsigned char *directive,
                     const char *name, int angle, const cpp_lexeme **comments);
  void (*on_define)(cpp_instance *reader, lmap_location location, cpp_ident *node);
  void (*on_undef)(cpp_instance *reader, lmap_location location, cpp_ident *node);
  void (*on_ident)(cpp_instance *reader, lmap_location location, const void *text);
  void (*on_def_pragma)(cpp_instance *reader, lmap_location location);
  int (*valid_pch)(cpp_instance *reader, const char *path, int descriptor);
  void (*read_pch)(cpp_instance *reader, const char *path, int descriptor, const char *original);
  const char *(*missing_header)(cpp_instance *reader, const char *header, cpp_search_dir **directory);
  cpp_ident *(*macro_to_expand)(cpp_instance *reader, const cpp_lexeme *token);
  // The arguments come as a pointer to a va_list, so reading them advances the caller's list; a
  // hook that needs two passes must use va_copy first.
  bool (*error)(cpp_instance *reader, int level, int reason, lmap_location location, unsigned column,
                const char *format, va_list *arguments);
  void (*on_used_define)(cpp_instance *reader, lmap_location location, cpp_ident *node);
  void (*on_used_undef)(cpp_instance *reader, lmap_location location, cpp_ident *node);
  void (*before_define)(cpp_instance *reader);
  void (*on_used)(cpp_instance *reader, lmap_location location, cpp_ident *node);
  bool (*user_builtin)(cpp_instance *reader, cpp_ident *node);
};

struct cpp_lexer_flags {
  uint8_t in_directive;
  uint8_t wants_padding;
  uint8_t skipping;
  uint8_t header_name_ok;
  uint8_t in_condition;
  // The inverse of drop_comments, computed when the reader is created. Changing the setting does
  // not by itself change this copy.
  uint8_t keep_comments;
  uint8_t variadic_ok;
  uint8_t poison_ok;
  // Set by cpp_apply_settings for input that is already preprocessed, whose macros must not be
  // expanded a second time.
  uint8_t no_expand;
  uint8_t collecting_args;
  uint8_t output_discarded;
  uint32_t eval_skip;
  uint8_t in_deferred_pragma;
  uint8_t pragma_expands;
};

struct cpp_comment_entry {
  char *text;
  lmap_location loc;
};

// The reader so far holds the state of the pieces built; the file layer, converters and macro
// expansion add theirs.
struct cpp_instance {
  // The top of the input stack; null means that none is left, which is how cpp_free_instance knows
  // when to stop popping.
  cpp_input *top_input;
  cpp_input *overlay_input;
  cpp_lexer_flags lex;
  // Supplied by the caller and replaceable with cpp_set_line_table, which does not release the
  // previous table.
  lmap_table *line_table;
  lmap_location directive_loc;
  mem_chunk *aligned_pool;
  mem_chunk *text_pool;
  mem_chunk *spare_chunks;
  cpp_lexeme directive_token;
  lmap_location invocation_loc;
  bool guard_valid;
  cpp_lexeme *next_token;
  token_block first_block;
  token_block *current_block;
  uint32_t lookaheads;
  uint32_t keep_tokens;
  // A heap buffer whose size is in definition_text_size. The two change together:
  // cpp_free_instance clears the size along with the pointer.
  unsigned char *definition_text;
  uint32_t definition_text_size;
  cpp_lexeme paste_guard;
  cpp_lexeme eof_token;
  struct obstack node_pool;
  // Embedded by value, so its bookkeeping lives in the reader and the pool has to be released
  // before the reader is.
  struct obstack input_pool;
  cpp_hooks hooks;
  ident_table *idents;
  cpp_settings settings;
  cpp_ident *node_defined;
  cpp_ident *node_true;
  cpp_ident *node_false;
  cpp_ident *node_va_args;
  bool owns_idents;
  uint32_t counter_value;
  cpp_comment_entry *comments;
  uint32_t comments_used;
  uint32_t comments_cap;
  // Borrowed from the caller of cpp_pin_token_location; null means that no location is pinned.
  lmap_location *forced_location;
  bool error_hook_checked;
  cpp_converters converters;
  bool converters_open;
  // The file layer.
  cpp_search_dir *quote_chain;
  cpp_search_dir *bracket_chain;
  cpp_search_dir no_search_dir;
  cpp_src_file *every_file;
  cpp_src_file *main_file;
  // The struct keyword declares the type on the spot, so this header can hold pointers to it
  // without including its definition.
  struct hash_table *file_cache;
  struct hash_table *dir_cache;
  struct hash_table *missing_names;
  struct obstack file_pool;
  struct obstack missing_names_pool;
  bool file_pools_ready;
  bool quote_skips_source_dir;
  bool once_only_seen;
  cpp_ident *guard_macro;
  // The possible guard of the last #if expression (the !defined NAME form).
  cpp_ident *guard_ifndef_macro;
  // Where the token the lexer delivered last lies: temporary slots of pasting, built-ins and
  // padding do not move it.
  lmap_location last_lexed_loc;
  struct expr_op_entry *expr_stack;
  struct expr_op_entry *expr_stack_end;
  // Null until cpp_deps_of is first called, so a job that never asks for dependencies has no
  // record to free.
  dep_record *deps;
  // The directive being run, or null.
  const struct directive_entry *current_directive;
  bool ran_line_marker;
  // Macro expansion.
  expansion_context base_expansion;
  // Starts at base_expansion, the context embedded just above, so there is a current context
  // before any macro is expanded.
  expansion_context *expansion;
  bool expanding_soon;
  uint32_t argument_nesting;
  // The nesting of the call refused for want of stack, or 0: the calls nested
  // in it add no message of their own.
  uint32_t refused_nesting;
  // _Pragma operators run so far: one may change what names are macros.
  uint32_t pragma_operators_run;
  unsigned char *date_text;
  unsigned char *time_text;
  // Pragmas.
  struct pragma_record *pragma_registry;
  struct pushed_macro *pushed_macros;
  // Traditional mode: the output of the line being scanned and the positions an overlay hides.
  unsigned char *trad_out_base;
  unsigned char *trad_out_limit;
  unsigned char *trad_out_cur;
  lmap_location trad_first_line;
  const unsigned char *trad_saved_cur;
  const unsigned char *trad_saved_limit;
  const unsigned char *trad_saved_line_base;
};

// The result already has usable defaults and must be given back to cpp_free_instance. Settings are
// best changed straight after this call, before cpp_apply_settings reads them.
cpp_instance *cpp_new_instance(uint32_t language, ident_table *table, lmap_table *line_table);
void cpp_free_instance(cpp_instance *reader);
void cpp_select_language(cpp_instance *reader, uint32_t language);
void cpp_set_line_table(cpp_instance *reader, lmap_table *table);
// Call it once the options are final. It only adds flags to the operator words, so turning
// operator_names off and calling again does not unmark them.
void cpp_apply_settings(cpp_instance *reader);
// Reads traditional, strict and warn_builtin_redefined, so it belongs after cpp_apply_settings,
// which may clear traditional.
void cpp_install_special_builtins(cpp_instance *reader);
const char *cpp_operator_name(int kind);
const char *cpp_default_charset();
void cpp_pin_token_location(cpp_instance *reader, lmap_location *location);
void cpp_unpin_token_location(cpp_instance *reader);

// The pointer leads into the reader, so writes take effect directly and it dies with
// cpp_free_instance.
cpp_settings *cpp_settings_of(cpp_instance *reader);
cpp_hooks *cpp_hooks_of(cpp_instance *reader);
void cpp_set_hooks(cpp_instance *reader, const cpp_hooks *hooks);
void register_directive_names(cpp_instance *reader);
const char *cpp_directive_name(unsigned index);
// Valid directive numbers are 0 to 18; cpp_directive_name returns null from 19 on. The name table
// must have exactly this many entries, because register_directive_names walks it up to this count.
inline constexpr unsigned cpp_directive_count = 19;

void cpp_init_idents(cpp_instance *reader, ident_table *table);
void cpp_free_idents(cpp_instance *reader);
cpp_ident *cpp_lookup_name(cpp_instance *reader, const unsigned char *text, std::size_t length);
bool cpp_is_macro_name(cpp_instance *reader, const unsigned char *text, std::size_t length);
void cpp_walk_idents(cpp_instance *reader, ident_callback callback, void *data);

// Diagnostics: the library formats nothing; every message goes to the error hook.
bool cpp_report(cpp_instance *reader, int level, const char *format, ...);
// The reason takes the place of the level in the warning, pedantic and system warning forms, as
// each name already fixes its level. The forms ending in _at also take the place to report.
bool cpp_report_warning(cpp_instance *reader, int reason, const char *format, ...);
bool cpp_report_pedantic(cpp_instance *reader, int reason, const char *format, ...);
bool cpp_report_system_warning(cpp_instance *reader, int reason, const char *format, ...);
bool cpp_report_at(cpp_instance *reader, int level, lmap_location location, unsigned column, const char *format,
                   ...);
bool cpp_report_warning_at(cpp_instance *reader, int reason, lmap_location location, unsigned column,
                           const char *format, ...);
bool cpp_report_pedantic_at(cpp_instance *reader, int reason, lmap_location location, unsigned column,
                            const char *format, ...);
bool cpp_report_system_warning_at(cpp_instance *reader, int reason, lmap_location location, unsigned column,
                                  const char *format, ...);
bool cpp_report_errno(cpp_instance *reader, int level, const char *subject);
void cpp_require_error_hook(const cpp_instance *reader);

// Starting, finishing and the built-in definitions.
const char *cpp_read_main(cpp_instance *reader, const char *file_name);
void cpp_finish_job(cpp_instance *reader, std::FILE *deps_stream);
void cpp_install_builtins(cpp_instance *reader, bool hosted);
// Does not return a null for a reader without dependencies: it creates the record, so asking is
// enough to make one exist.
dep_record *cpp_deps_of(cpp_instance *reader);
