// The client hooks that macro definition and expansion call, the clock seam of the date macros,
// and a built-in without a main file, driven in-process over client text.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lexer_fixture.h"
#include "preprocessor/cpp_directives.h"

namespace {

using lexertest::lexer_reader;
using lexertest::reports;

// Records which client hooks the preprocessor calls, and in what order, while it defines and
// expands macros, and checks its replies when the clock or the main file is missing. The hooks are
// plain functions with no context argument, so they share one static log; tests that read it clear
// it first. Hooks and definitions are put in place before start supplies the text, then all_text
// pulls tokens to the end, which is what triggers the expansions. Diagnostics are read back
// through reports().
std::vector<std::string> &calls() {
  static std::vector<std::string> seen;
  return seen;
}

std::string node_name(const cpp_ident *node) { return reinterpret_cast<const char *>(node->text); }
void on_define(cpp_instance *, lmap_location, cpp_ident *node) { calls().push_back("define " + node_name(node)); }
void on_undef(cpp_instance *, lmap_location, cpp_ident *node) { calls().push_back("undef " + node_name(node)); }
void before_define(cpp_instance *) { calls().push_back("before"); }
void on_used_define(cpp_instance *, lmap_location, cpp_ident *node) { calls().push_back("used_define " + node_name(node)); }
void on_used(cpp_instance *, lmap_location, cpp_ident *node) { calls().push_back("used " + node_name(node)); }

// The returned node tells the preprocessor to expand the name; null leaves it as written.
cpp_ident *expand_only_c(cpp_instance *, const cpp_lexeme *token) {
  cpp_ident *node = token->val.ident;
  calls().push_back("ask " + node_name(node));
  return node_name(node) == "C" ? node : nullptr;
}

std::string all_text(cpp_instance *reader) {
  std::string out;
  // Padding tokens are dropped and each remaining token gets one trailing space, so expected
  // strings end in a space as well.
  for (const cpp_lexeme *token = cpp_next_token(reader); token->kind != tok_eof; token = cpp_next_token(reader)) {
    if (token->kind == tok_padding) continue;
    out += reinterpret_cast<const char *>(cpp_token_text(reader, token)) + std::string(" ");
  }
  return out;
}

TEST(MacroHooks, DefinitionAndUse) {
  calls().clear();
  lexer_reader r;
  cpp_hooks *hooks = cpp_hooks_of(r.reader);
  hooks->on_define = on_define;
  hooks->on_undef = on_undef;
  hooks->before_define = before_define;
  hooks->on_used_define = on_used_define;
  hooks->on_used = on_used;
  r.start("#define A 1\nA A\n#undef A\n");
  EXPECT_EQ(all_text(r.reader), "1 1 ");
  // before_define runs ahead of both the #define and the #undef. The first use of A logs
  // used_define and used, the second just used.
  EXPECT_EQ(calls(), (std::vector<std::string>{"before", "define A", "used_define A", "used A", "used A", "before",
                                               "undef A"}));
}

TEST(MacroHooks, ConditionalMacrosAskTheClient) {
  calls().clear();
  lexer_reader r;
  cpp_hooks_of(r.reader)->macro_to_expand = expand_only_c;
  cpp_apply_settings(r.reader);
  cpp_define_text(r.reader, "C=c");
  cpp_define_text(r.reader, "D=d");
  // The flag makes the preprocessor ask macro_to_expand about the name, so it is put on both
  // macros to show one accepted and one refused.
  for (const char *name : {"C", "D"})
    cpp_lookup_name(r.reader, reinterpret_cast<const unsigned char *>(name), 1)->flags |= ident_conditional;
  r.start("C D\n");
  EXPECT_EQ(all_text(r.reader), "c D ");
  EXPECT_EQ(calls(), (std::vector<std::string>{"ask C", "ask D"}));
}

cpp_ident *expand_none_noting_the_next(cpp_instance *reader, const cpp_lexeme *token) {
  // Offset 0 is the token right after the one being asked about.
  const cpp_lexeme *next = cpp_look_ahead(reader, 0);
  std::string after = next->kind == tok_eof       ? "end"
                      : next->kind == tok_padding ? "padding"
                                                  : reinterpret_cast<const char *>(cpp_token_text(reader, next));
  calls().push_back("ask " + node_name(token->val.ident) + " before " + after);
  return nullptr;
}

// A conditional name last in an argument being pre-expanded sees the
// argument's end next, not what follows the call.
TEST(MacroHooks, LookingAheadStopsAtTheEndOfAnArgument) {
  calls().clear();
  lexer_reader r;
  cpp_hooks_of(r.reader)->macro_to_expand = expand_none_noting_the_next;
  cpp_apply_settings(r.reader);
  cpp_define_text(r.reader, "D=d");
  cpp_define_text(r.reader, "f(x)=x");
  cpp_lookup_name(r.reader, reinterpret_cast<const unsigned char *>("D"), 1)->flags |= ident_conditional;
  r.start("f(D) (y)\n");
  EXPECT_EQ(all_text(r.reader), "D ( y ) ");
  ASSERT_FALSE(calls().empty());
  // While the argument D is pre-expanded its end comes next; looking on into the call's
  // surroundings would log a parenthesis instead.
  EXPECT_EQ(calls()[0], "ask D before end");
}

std::time_t failing_clock(std::time_t *) {
  // Returning -1 with errno set is how time() reports failure, so the reader takes the same path
  // as with a real clock error.
  errno = EOVERFLOW;
  return static_cast<std::time_t>(-1);
}

TEST(MacroHooks, ClockFailure) {
  lexer_reader r;
  cpp_apply_settings(r.reader);
  cpp_install_builtins(r.reader, true);
  auto saved = cpp_clock_read;
  cpp_clock_read = failing_clock;
  r.start("__DATE__ __TIME__\n");
  std::string text = all_text(r.reader);
  // The clock is a global, so it is put back once the tokens are read, as the macros expand during
  // reading, and before an ASSERT can leave the test early.
  cpp_clock_read = saved;
  EXPECT_EQ(text, "\"??? ?? ????\" \"??:??:??\" ");
  // Two macros need the clock, yet the failure is reported once.
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].level, diag_warning);
  // rfind with position 0 tests for a prefix; the reason that follows is left open.
  EXPECT_EQ(reports()[0].text.rfind("could not determine date and time: ", 0), 0u) << reports()[0].text;
}

TEST(MacroHooks, BaseFileWithoutAMainFile) {
  lexer_reader r;
  cpp_apply_settings(r.reader);
  cpp_install_builtins(r.reader, true);
  r.start("__BASE_FILE__\n");
  // With no main file to name, the macro still yields a token, 1, next to the internal error.
  EXPECT_EQ(all_text(r.reader), "1 ");
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].level, diag_internal);
  EXPECT_EQ(reports()[0].text, "invalid built-in macro \"__BASE_FILE__\"");
}

}  // namespace
