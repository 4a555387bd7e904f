/*
 * Creates, configures and destroys the preprocessor's reader record. cpp_new_instance yields a
 * zeroed record with the language row and the defaults filled in; the client then changes settings
 * and hooks through the accessors. cpp_apply_settings comes after those changes, because it
 * settles options that depend on each other and marks the named operators from the result.
 * cpp_install_special_builtins likewise reads the settings as they stand when it runs. Identifier
 * nodes carry what the operator, builtin and directive tables say about them, and
 * cpp_free_instance takes down what the reader holds.
 */
#include "preprocessor/cpp_reader.h"

#include <cstdlib>
#include <cstring>

#include "preprocessor/cpp_expr.h"
#include "preprocessor/cpp_lexer.h"
#include "preprocessor/cpp_tables.h"
#include "preprocessor/cpp_pragmas.h"
#include "preprocessor/obstack_setup.h"
#include "utility/checked_alloc.h"

static void fill_trigraph_map() {
  static const char pairs[] = "=#)]!|([\'^>}/\\<{-~";
  for (const char *p = pairs; *p != 0; p += 2)
    cpp_trigraph_map[static_cast<unsigned char>(p[0])] = static_cast<unsigned char>(p[1]);
}

const char *cpp_default_charset() { return "UTF-8"; }

// A language number outside the table takes the row of lang_ext_c99. Only the fields listed here
// are written, none of which set_default_settings touches, so the language can be chosen again
// without losing other options.
void cpp_select_language(cpp_instance *reader, uint32_t language) {
  const cpp_language_row &row = cpp_language_table[language < lang_count ? language : lang_ext_c99];
  cpp_settings &s = reader->settings;
  s.language = language;
  s.c99 = row.c99;
  s.cplusplus = row.cplusplus;
  s.extended_numbers = row.extended_numbers;
  s.extended_identifiers = row.extended_identifiers;
  s.strict = row.strict;
  s.trigraphs = row.strict;
  s.line_comments = row.line_comments;
  s.digraphs = row.digraphs;
  s.utf_literals = row.utf_literals;
  s.raw_literals = row.raw_literals;
  s.user_literals = row.user_literals;
}

// Relies on the record being zeroed: an option that is missing here and from the language row
// starts at 0 or null.
static void set_default_settings(cpp_settings &s) {
  s.tab_stop = 8;
  s.drop_comments = 1;
  s.drop_comments_in_macros = 1;
  s.warn_deprecated = 1;
  // 2 means undecided. cpp_apply_settings turns it into 1 when trigraphs are off and 0 when they
  // are on, unless the client has set 0 or 1 before that.
  s.warn_trigraphs = 2;
  s.warn_multichar = 1;
  s.warn_endif_labels = 1;
  s.warn_variadic = 1;
  s.warn_builtin_redefined = 1;
  s.dollars_in_idents = 1;
  s.warn_dollars = 1;
  s.track_expansion = 2;
  s.operator_names = 1;
  s.warn_literal_suffix = 1;
  s.ext_numeric_literals = 1;
  s.narrow_charset = cpp_default_charset();
  s.wide_charset = nullptr;
  s.input_charset = cpp_default_charset();
  s.warn_normalize = 1;
  s.precision = 64;
  s.char_precision = 8;
  s.int_precision = 32;
  s.wchar_precision = 32;
  s.unsigned_wchar = 1;
  s.big_endian_units = 1;
  s.canonical_system_headers = 1;
}

cpp_instance *cpp_new_instance(uint32_t language, ident_table *table, lmap_table *line_table) {
  // The scanner choice and the trigraph map belong to the process, not to a reader, so only the
  // first call sets them up.
  static bool process_ready = false;
  if (!process_ready) {
    choose_line_scanner();
    fill_trigraph_map();
    process_ready = true;
  }
  auto *reader = static_cast<cpp_instance *>(calloc_or_exit(1, sizeof(cpp_instance)));
  cpp_select_language(reader, language);
  set_default_settings(reader->settings);
  reader->line_table = line_table;
  // Must follow set_default_settings: drop_comments is 1 by then, which gives 0 here, while the
  // bare zeroed record would give 1.
  reader->lex.keep_comments = !reader->settings.drop_comments;
  reader->forced_location = nullptr;
  cpp_init_token_state(reader);
  reader->no_search_dir.name = "";
  // Points into the record itself, so a reader must not be moved or copied byte by byte.
  reader->expansion = &reader->base_expansion;
  cpp_obstack_init(&reader->input_pool);
  init_file_caches(reader);
  cpp_init_idents(reader, table);
  return reader;
}

// Null is accepted and ignored. The record itself goes last, since the pools, converters and token
// state released before it are embedded in it. The line table is not released here.
void cpp_free_instance(cpp_instance *reader) {
  if (reader == nullptr) return;
  cpp_free_contexts(reader);
  pragma_free_pushed(reader);
  while (reader->top_input != nullptr) cpp_pop_input(reader);
  free(reader->trad_out_base);
  // All three point into one buffer, so only the base is passed to free.
  reader->trad_out_base = reader->trad_out_cur = reader->trad_out_limit = nullptr;
  free(reader->definition_text);
  reader->definition_text = nullptr;
  reader->definition_text_size = 0;
  if (reader->deps != nullptr) rule_free(reader->deps);
  reader->deps = nullptr;
  // A null object makes obstack_free release the whole pool and leave it uninitialised, so nothing
  // may allocate from it afterwards.
  obstack_free(&reader->input_pool, nullptr);
  cpp_free_idents(reader);
  free_file_caches(reader);
  cpp_close_converters(reader);
  cpp_free_token_state(reader);
  expr_free_stack(reader);
  free(reader);
}

void cpp_set_line_table(cpp_instance *reader, lmap_table *table) { reader->line_table = table; }

// The two conditions are independent: C++ makes the words operators, while warn_operator_names
// marks them for a diagnostic even in C. With neither, no node is touched.
static void add_named_operators(cpp_instance *reader) {
  const cpp_settings &s = reader->settings;
  unsigned flags = 0;
  if (s.cplusplus && s.operator_names) flags |= ident_named_operator;
  if (s.warn_operator_names) flags |= ident_diagnostic | ident_warn_cxx_operator;
  if (flags == 0) return;
  for (const cpp_operator_row &row : cpp_operator_table) {
    cpp_ident *node = cpp_lookup_name(reader, reinterpret_cast<const unsigned char *>(row.name), row.length);
    // index is shared with register_directive_names, where it holds a directive number; a clear
    // directive_bit says that it holds an operator kind here.
    node->directive_bit = 0;
    node->flags |= flags;
    node->index = row.kind;
  }
}

// The preprocessed case comes first because it clears traditional, which is tested further down.
// Input that sets both flags therefore keeps its line comments and trigraph settings.
void cpp_apply_settings(cpp_instance *reader) {
  cpp_settings &s = reader->settings;
  if (s.cplusplus) s.warn_traditional = 0;
  if (s.preprocessed) {
    // Input preprocessed with directives_only has had no macros expanded, so expansion stays on
    // for it.
    if (!s.directives_only) reader->lex.no_expand = 1;
    s.traditional = 0;
  }
  if (s.warn_trigraphs == 2) s.warn_trigraphs = !s.trigraphs;
  if (s.traditional) {
    s.line_comments = 0;
    s.trigraphs = 0;
    s.warn_trigraphs = 0;
  }
  add_named_operators(reader);
}

// The count takes a prefix of cpp_builtin_table, so row order matters: traditional mode stops
// before the ninth row, and the tenth is added only when stdc_0_in_system_headers is set and
// strict is not.
void cpp_install_special_builtins(cpp_instance *reader) {
  const cpp_settings &s = reader->settings;
  unsigned rows = 9;
  if (s.traditional)
    rows = 8;
  else if (s.stdc_0_in_system_headers && !s.strict)
    rows = 10;
  for (unsigned i = 0; i < rows; ++i) {
    const cpp_builtin_row &row = cpp_builtin_table[i];
    cpp_ident *node = cpp_lookup_name(reader, reinterpret_cast<const unsigned char *>(row.name), row.length);
    node->kind = ident_macro;
    node->flags |= ident_builtin;
    if (row.always_warn || s.warn_builtin_redefined) node->flags |= ident_warn;
    node->value.builtin = row.kind;
  }
}

// Returns the spelling in the first row of that kind, or null when the table has no word for it.
const char *cpp_operator_name(int kind) {
  for (const cpp_operator_row &row : cpp_operator_table)
    if (row.kind == kind) return row.name;
  return nullptr;
}

// Keeps the pointer, not the value, so the caller's location must stay alive until
// cpp_unpin_token_location.
void cpp_pin_token_location(cpp_instance *reader, lmap_location *location) { reader->forced_location = location; }
void cpp_unpin_token_location(cpp_instance *reader) { reader->forced_location = nullptr; }

cpp_settings *cpp_settings_of(cpp_instance *reader) { return &reader->settings; }
cpp_hooks *cpp_hooks_of(cpp_instance *reader) { return &reader->hooks; }
void cpp_set_hooks(cpp_instance *reader, const cpp_hooks *hooks) { reader->hooks = *hooks; }

// The record is made on the first request and kept, so later calls return the same one;
// cpp_free_instance releases it.
dep_record *cpp_deps_of(cpp_instance *reader) {
  if (reader->deps == nullptr) reader->deps = rule_new();
  return reader->deps;
}

const char *cpp_directive_name(unsigned index) {
  return index < cpp_directive_count ? cpp_directive_names[index] : nullptr;
}

// Stores each name's position in index, the same number cpp_directive_name turns back into text.
void register_directive_names(cpp_instance *reader) {
  for (unsigned i = 0; i < cpp_directive_count; ++i) {
    const char *name = cpp_directive_names[i];
    cpp_ident *node = cpp_lookup_name(reader, reinterpret_cast<const unsigned char *>(name), std::strlen(name));
    node->directive_bit = 1;
    node->index = i;
  }
}
