/*
 * Checks a reader's life in-process: the defaults each language gives, what applying the settings
 * changes, which names become operators or built-in macros, and who owns the identifier table.
 * Tests change settings directly between cpp_new_instance and cpp_apply_settings, because the
 * latter settles values that depend on each other. Where no table is passed, the reader makes its
 * own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "preprocessor/cpp_reader.h"

namespace {

const unsigned char *bytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

cpp_ident *node_of(cpp_instance *reader, const char *name) {
  return cpp_lookup_name(reader, bytes(name), std::strlen(name));
}

struct language_row {
  uint32_t language;
  uint8_t flags[10];  // c99, c++, ext numbers, ext identifiers, strict, //, digraphs, utf, raw, user literals
};

const language_row expected_languages[] = {
    {0, {0, 0, 1, 0, 0, 1, 1, 0, 0, 0}},  {1, {1, 0, 1, 0, 0, 1, 1, 1, 1, 0}},  {2, {1, 0, 1, 0, 0, 1, 1, 1, 1, 0}},
    {3, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},  {4, {0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},  {5, {1, 0, 1, 0, 1, 1, 1, 0, 0, 0}},
    {6, {1, 0, 1, 0, 1, 1, 1, 1, 0, 0}},  {7, {0, 1, 1, 0, 0, 1, 1, 0, 0, 0}},  {8, {0, 1, 1, 0, 1, 1, 1, 0, 0, 0}},
    {9, {1, 1, 1, 0, 0, 1, 1, 1, 1, 1}},  {10, {1, 1, 1, 0, 1, 1, 1, 1, 1, 1}}, {11, {0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
};

TEST(Reader, LanguageTableAndDefaults) {
  for (const language_row &row : expected_languages) {
    for (int traditional = 0; traditional < 2; ++traditional) {
      cpp_instance *reader = cpp_new_instance(row.language, nullptr, nullptr);
      const cpp_settings &s = *cpp_settings_of(reader);
      uint8_t got[10] = {s.c99,       s.cplusplus,     s.extended_numbers, s.extended_identifiers, s.strict,
                         s.line_comments, s.digraphs, s.utf_literals,     s.raw_literals,         s.user_literals};
      for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], row.flags[i]) << "language " << row.language << " flag " << i;
      // Trigraphs follow strict mode in every language, so the table needs no column for them.
      EXPECT_EQ(s.trigraphs, s.strict);
      EXPECT_EQ(s.language, row.language);
      EXPECT_EQ(s.tab_stop, 8u);
      EXPECT_EQ(s.precision, 64u);
      EXPECT_STREQ(s.narrow_charset, "UTF-8");
      EXPECT_STREQ(s.input_charset, "UTF-8");
      EXPECT_EQ(s.wide_charset, nullptr);
      // 2 means undecided; cpp_apply_settings later turns it into 0 or 1.
      EXPECT_EQ(s.warn_trigraphs, 2);
      EXPECT_EQ(reader->lex.keep_comments, 0);
      // The checks are over by now. The second pass exists to take applying, installing and
      // freeing through traditional mode as well.
      cpp_settings_of(reader)->traditional = traditional;
      cpp_apply_settings(reader);
      cpp_install_special_builtins(reader);
      cpp_free_instance(reader);
    }
  }
}

// Applying changes the settings in place, so each case starts with a fresh reader.
TEST(Reader, ApplySettingsSteps) {
  cpp_instance *c89 = cpp_new_instance(lang_ext_c89, nullptr, nullptr);
  cpp_apply_settings(c89);
  EXPECT_EQ(c89->settings.warn_trigraphs, 1);  // trigraphs are off
  cpp_free_instance(c89);

  cpp_instance *iso = cpp_new_instance(lang_iso_c89, nullptr, nullptr);
  cpp_apply_settings(iso);
  EXPECT_EQ(iso->settings.warn_trigraphs, 0);
  cpp_free_instance(iso);

  cpp_instance *cxx = cpp_new_instance(lang_ext_cxx98, nullptr, nullptr);
  cxx->settings.warn_traditional = 1;
  cxx->settings.preprocessed = 1;
  cxx->settings.traditional = 1;
  cpp_apply_settings(cxx);
  EXPECT_EQ(cxx->settings.warn_traditional, 0);
  EXPECT_EQ(cxx->settings.traditional, 0);
  // Preprocessed text has had its macros expanded already, so expansion is turned off.
  EXPECT_EQ(cxx->lex.no_expand, 1);
  EXPECT_EQ(cxx->settings.line_comments, 1);  // preprocessed cleared traditional first
  cpp_free_instance(cxx);

  // With directives_only the macros in preprocessed text are still to be expanded, so expansion
  // stays on.
  cpp_instance *only = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
  only->settings.preprocessed = 1;
  only->settings.directives_only = 1;
  cpp_apply_settings(only);
  EXPECT_EQ(only->lex.no_expand, 0);
  cpp_free_instance(only);

  // Strict C89 starts with trigraphs on. Traditional mode turns them off, together with the line
  // comments asked for here, and the trigraph warning ends at 0 although trigraphs are off, unlike
  // in the first case.
  cpp_instance *trad = cpp_new_instance(lang_iso_c89, nullptr, nullptr);
  trad->settings.traditional = 1;
  trad->settings.line_comments = 1;
  cpp_apply_settings(trad);
  EXPECT_EQ(trad->settings.line_comments, 0);
  EXPECT_EQ(trad->settings.trigraphs, 0);
  EXPECT_EQ(trad->settings.warn_trigraphs, 0);
  cpp_free_instance(trad);
}

// In C++ the node of "and" is flagged as an operator and its index holds the token kind, which
// cpp_operator_name turns back into the spelling. C leaves the name alone unless
// warn_operator_names is set; then the node gets the kind and a diagnostic flag but is not made an
// operator.
TEST(Reader, NamedOperators) {
  cpp_instance *cxx = cpp_new_instance(lang_ext_cxx11, nullptr, nullptr);
  cpp_apply_settings(cxx);
  cpp_ident *and_node = node_of(cxx, "and");
  EXPECT_EQ(and_node->flags, ident_named_operator);
  EXPECT_EQ(and_node->index, tok_and_and);
  EXPECT_EQ(and_node->directive_bit, 0);
  EXPECT_STREQ(cpp_operator_name(node_of(cxx, "xor_eq")->index), "xor_eq");
  cpp_free_instance(cxx);

  cpp_instance *c = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
  cpp_apply_settings(c);
  EXPECT_EQ(node_of(c, "and")->flags, 0);
  cpp_free_instance(c);

  cpp_instance *warned = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
  warned->settings.warn_operator_names = 1;
  cpp_apply_settings(warned);
  EXPECT_EQ(node_of(warned, "bitor")->flags, ident_diagnostic | ident_warn_cxx_operator);
  EXPECT_EQ(node_of(warned, "bitor")->index, tok_or);
  cpp_free_instance(warned);

  EXPECT_EQ(cpp_operator_name(0), nullptr);
}

// count says how many entries of builtin_names, taken from the front, must be installed; the rest
// must stay undefined.
struct builtin_case {
  const char *title;
  uint32_t language;
  uint8_t traditional, stdc_0, warn_redefined;
  unsigned count;
};

// The order carries meaning: names installed only under some settings come last. Traditional mode
// stops at 8, before _Pragma; 9 includes it; 10 adds __STDC__, which is built in only when stdc_0
// is set and the language is not strict.
const char *const builtin_names[] = {"__TIMESTAMP__", "__TIME__",    "__DATE__", "__FILE__", "__BASE_FILE__",
                                     "__LINE__",      "__INCLUDE_LEVEL__", "__COUNTER__", "_Pragma", "__STDC__"};
// Runs parallel to builtin_names, so the two must be changed together.
const uint32_t builtin_kinds[] = {8, 5, 1, 2, 3, 0, 4, 9, 7, 6};

TEST(Reader, BuiltinNodes) {
  const builtin_case cases[] = {
      {"normal", lang_ext_c99, 0, 0, 1, 9},          {"traditional", lang_ext_c99, 1, 0, 1, 8},
      {"stdc 0, not strict", lang_ext_c99, 0, 1, 1, 10}, {"stdc 0, strict", lang_iso_c99, 0, 1, 1, 9},
      {"no redefinition warning", lang_ext_c99, 0, 0, 0, 9},
  };
  for (const builtin_case &c : cases) {
    cpp_instance *reader = cpp_new_instance(c.language, nullptr, nullptr);
    reader->settings.traditional = c.traditional;
    reader->settings.stdc_0_in_system_headers = c.stdc_0;
    reader->settings.warn_builtin_redefined = c.warn_redefined;
    cpp_install_special_builtins(reader);
    for (unsigned i = 0; i < 10; ++i) {
      cpp_ident *node = node_of(reader, builtin_names[i]);
      bool installed = i < c.count;
      EXPECT_EQ(node->kind, installed ? ident_macro : ident_void) << c.title << " " << builtin_names[i];
      if (!installed) continue;
      EXPECT_TRUE(node->flags & ident_builtin);
      EXPECT_EQ(node->value.builtin, builtin_kinds[i]);
      // The first five names, up to __BASE_FILE__, warn on redefinition only if the setting asks
      // for it; from __LINE__ on they warn regardless.
      bool warns = i >= 5 || c.warn_redefined;
      EXPECT_EQ((node->flags & ident_warn) != 0, warns) << c.title << " " << builtin_names[i];
    }
    cpp_free_instance(reader);
  }
}

// A reader given a table uses it without owning it. Creating the reader entered the directive
// names, and finding "define" afterwards shows that freeing the reader left the table intact. The
// caller destroys it, after the reader is gone.
TEST(Reader, SharedTableIsLeftToItsOwner) {
  ident_table *table = ident_table_create(8);
  cpp_instance *reader = cpp_new_instance(lang_ext_c99, table, nullptr);
  EXPECT_FALSE(reader->owns_idents);
  EXPECT_EQ(table->owner, reader);
  cpp_free_instance(reader);
  EXPECT_NE(ident_lookup(table, bytes("define"), 6, ident_find), nullptr);
  ident_table_destroy(table);
}

// The reader's hooks are read back through cpp_hooks_of: the one filled in matches, and one left
// empty comes back null.
TEST(Reader, HooksAreCopied) {
  cpp_instance *reader = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
  cpp_hooks hooks{};
  hooks.before_define = [](cpp_instance *) {};
  cpp_set_hooks(reader, &hooks);
  EXPECT_EQ(cpp_hooks_of(reader)->before_define, hooks.before_define);
  EXPECT_EQ(cpp_hooks_of(reader)->error, nullptr);
  cpp_free_instance(reader);
}

}  // namespace
