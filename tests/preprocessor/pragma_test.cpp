// #pragma and _Pragma: the registry in-process, the library's own pragmas through the test client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lexer_fixture.h"
#include "preprocessor/cpp_pragmas.h"
#include "probe_cases.h"

namespace {

using lexertest::lexer_reader;
using lexertest::reports;

// Does nothing; registration needs a handler that is not null, since a null one is itself an
// error.
void some_handler(cpp_instance *) {}

// Keeps the order of the reports, so one vector comparison checks their number, texts and sequence
// together.
std::vector<std::string> report_texts() {
  std::vector<std::string> texts;
  for (const auto &r : reports()) texts.push_back(r.text);
  return texts;
}

TEST(PragmaRegistry, SetUpErrorsRegisterNothing) {
  lexer_reader r;
  cpp_instance *reader = r.reader;
  cpp_pragma_add(reader, nullptr, "p", nullptr, false);
  cpp_pragma_add(reader, nullptr, "once", some_handler, false);
  cpp_pragma_add(reader, "VORC", "poison", some_handler, false);
  cpp_pragma_add(reader, "once", "x", some_handler, false);
  cpp_pragma_add(reader, nullptr, "VORC", some_handler, false);
  cpp_pragma_add_deferred(reader, "VORC", "d", 1, false, true);
  cpp_pragma_add_deferred(reader, nullptr, "d", 1, false, true);
  EXPECT_EQ(report_texts(), (std::vector<std::string>{
                                "registering pragma with NULL handler",
                                "#pragma once is already registered",
                                "#pragma VORC poison is already registered",
                                "registering \"once\" as both a pragma and a pragma namespace",
                                "registering \"VORC\" as both a pragma and a pragma namespace",
                                "registering pragmas in namespace \"VORC\" with mismatched name expansion",
                                "registering pragma \"d\" with name expansion and no namespace",
                            }));
  // These are mistakes of the calling program rather than of the source text, hence the internal
  // level.
  for (const auto &report : reports()) EXPECT_EQ(report.level, diag_internal);
}

std::vector<std::string> names_in_order(cpp_instance *reader) {
  char **saved = pragma_names_save(reader);
  std::vector<std::string> names;
  std::size_t count = 0;
  for (const pragma_record *e = reader->pragma_registry; e != nullptr; e = e->next)
    count += 1 + (e->is_space ? [&] {
      std::size_t n = 0;
      for (const pragma_record *s = e->u.space; s != nullptr; s = s->next) ++n;
      return n;
    }() : 0);
  for (std::size_t i = 0; i < count; ++i) names.push_back(saved[i]);
  pragma_names_restore(reader, saved);
  return names;
}

TEST(PragmaRegistry, BuiltinsInOrderAndNamesSurviveANewTable) {
  lexer_reader r;
  // New entries go to the head of their list; a space's entries come before the space.
  EXPECT_EQ(names_in_order(r.reader), (std::vector<std::string>{"error", "warning", "dependency", "system_header",
                                                                "poison", "VORC", "pop_macro", "push_macro", "once"}));
  // The names are saved as text because an identifier node belongs to one reader's table. The
  // second reader borrows the first one's records, and restoring looks each name up again in the
  // second table. The loop then shows that each top-level record points to the second table's node
  // and no longer to the first's.
  char **saved = pragma_names_save(r.reader);
  lmap_table table{};
  lmap_table_init(&table);
  cpp_instance *other = cpp_new_instance(lang_ext_c99, nullptr, &table);
  other->pragma_registry = r.reader->pragma_registry;
  pragma_names_restore(other, saved);
  for (const pragma_record *e = other->pragma_registry; e != nullptr; e = e->next) {
    EXPECT_EQ(e->name, cpp_lookup_name(other, e->name->text, e->name->length));
    EXPECT_NE(e->name, cpp_lookup_name(r.reader, e->name->text, e->name->length));
  }
  // The records are borrowed, so they are detached before this instance is freed; the line table
  // goes last because the instance was created with it.
  other->pragma_registry = nullptr;
  cpp_free_instance(other);
  release_line_table(&table);
}

using files = std::map<std::string, std::string>;

// The scratch folder is the probe's working directory, so the files go by relative names and
// messages read "t.c:1" with no path in them. The folder lasts until the run has finished.
testsupport::run_result run_tree(const files &contents, const std::vector<std::string> &options) {
  testsupport::scratch_dir dir;
  for (const auto &[name, text] : contents) dir.write(name, text);
  return probetest::run_probe_in(dir.path(), options);
}

// One run of the probe: contents maps relative file names to their texts, and options is the whole
// argument list, input file included. Both out and err must match exactly, so an unexpected
// message fails the row too.
struct pragma_case {
  const char *name;
  files contents;
  std::vector<std::string> options;
  std::string out;
  std::string err;
};

void check(const std::vector<pragma_case> &cases) {
  for (const pragma_case &c : cases) {
    auto result = run_tree(c.contents, c.options);
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

// In the traced row the second #include is reported but no "file enter h.h" follows, so the header
// is not opened again rather than read and dropped. The last row expects the same from the
// operator form.
TEST(PragmaProbe, Once) {
  check({
      {"main file", {{"t.c", "#pragma once\nint a;\n"}}, {"t.c"}, "int a;\n",
       "warning t.c:1: #pragma once in main file\n"},
      {"header twice",
       {{"t.c", "#include \"h.h\"\n#include \"h.h\"\n"}, {"h.h", "#pragma once\nint h;\n"}},
       {"--trace", "t.c"},
       "int h;\n",
       "trace: file enter t.c 1 0\ntrace: include include h.h 0\ntrace: file enter h.h 1 0\n"
       "trace: file leave t.c 2 0\ntrace: include include h.h 0\ntrace: file none\n"},
      {"_Pragma in a header",
       {{"t.c", "#include \"h.h\"\n#include \"h.h\"\n"}, {"h.h", "_Pragma(\"once\")\nint h;\n"}},
       {"--builtins", "t.c"},
       "int h;\n",
       ""},
  });
}

// Pushing an undefined name saves that absence, so the pop makes X undefined again. In the second
// row Y is saved as a+1 and then as 2, and removed: the pops bring back 2, giving "2(0)", then
// a+1, giving "0 +1". The third pop finds nothing saved and leaves the definition alone, as the
// final "Y(a) a+1" confirms.
TEST(PragmaProbe, PushAndPopMacro) {
  check({
      {"undefined before", {{"t.c", "#pragma push_macro(\"X\")\n#define X 1\nX\n#pragma pop_macro(\"X\")\nX\n"}},
       {"t.c"}, "1\nX\n", ""},
      {"newest first",
       {{"t.c", "#define Y(a) a+1\n#pragma push_macro(\"Y\")\n#undef Y\n#define Y 2\n#pragma push_macro(\"Y\")\n"
                "#undef Y\nY(0)\n#pragma pop_macro(\"Y\")\nY(0)\n#pragma pop_macro(\"Y\")\nY(0)\n"
                "#pragma pop_macro(\"Y\")\nY(0)\n"}},
       {"--macro", "Y", "t.c"}, "Y(0)\n2(0)\n0 +1\n0 +1\nY(a) a+1\n", ""},
      {"not a string", {{"t.c", "#pragma push_macro(X)\n"}}, {"t.c"}, "",
       "error t.c:1: invalid #pragma push_macro directive\n"
       "pedantic t.c:1: extra tokens at end of #pragma directive\n"},
  });
}

TEST(PragmaProbe, PoisonSystemHeaderAndMessages) {
  check({
      {"poison",
       {{"t.c", "#define M 1\n#pragma VORC poison X 1\n#pragma VORC poison M X\nX M\n"}},
       {"t.c"}, "X M\n",
       "error t.c:2: invalid #pragma VORC poison directive\nwarning t.c:3: poisoning existing macro \"M\"\n"
       "error t.c:4: attempt to use poisoned \"X\"\nerror t.c:4: attempt to use poisoned \"M\"\n"},
      {"system header",
       {{"t.c", "#pragma VORC system_header\n#include \"s.h\"\n"}, {"s.h", "#pragma VORC system_header\n__STDC__\n"}},
       {"--builtins", "--set", "stdc_0_in_system_headers=1", "--trace", "t.c"}, "0\n",
       "trace: file enter t.c 1 0\ntrace: file rename <built-in> 1 0\ntrace: file rename t.c 1 0\n"
       "warning t.c:1: #pragma system_header ignored outside include file\n"
       "trace: include include s.h 0\ntrace: file enter s.h 1 0\ntrace: file rename s.h 2 1\n"
       "trace: file leave t.c 2 0\ntrace: file none\n"},
      {"warning and error",
       {{"t.c", "#pragma VORC warning \"hi\"\n#pragma VORC error \"e\"\n#pragma VORC error 3\n"
                "#pragma VORC warning \"\"\n"}},
       {"t.c"}, "",
       "warning t.c:1: hi\nerror t.c:2: e\nerror t.c:3: invalid \"#pragma VORC error\" directive\n"
       "error t.c:4: invalid \"#pragma VORC warning\" directive\n"},
  });
}

TEST(PragmaProbe, Dependency) {
  testsupport::scratch_dir dir;
  dir.write("t.c", "#pragma VORC dependency \"h.h\" is newer\n#pragma VORC dependency \"h.h\"\n"
                   "#pragma VORC dependency \"x.h\"\n");
  dir.write("h.h", "");
  // Dates t.c well before the h.h just written, so the comparison does not hang on two files
  // created moments apart. This must come after the writes and before the run.
  ASSERT_EQ(std::system(("touch -d 2020-01-01 " + dir.file("t.c")).c_str()), 0);
  testsupport::run_options how;
  how.cwd = dir.path();
  auto result = testsupport::run({CPP_PROBE_PATH, "t.c"}, how);
  EXPECT_EQ(result.err,
            "warning t.c:1: current file is older than h.h\nwarning t.c:1: is newer\n"
            "warning t.c:2: current file is older than h.h\n"
            "fatal t.c:3: x.h: No such file or directory\nwarning t.c:3: cannot find source file x.h\n");
}

TEST(PragmaProbe, PragmaOperator) {
  check({
      {"not a string", {{"t.c", "_Pragma(1)\n"}}, {"--builtins", "t.c"}, "_Pragma)\n",
       "error t.c:1: _Pragma takes a parenthesized string literal\n"},
      {"a name inside a directive", {{"t.c", "#if defined _Pragma\nyes\n#endif\n"}},
       {"--builtins", "t.c"}, "yes\n", ""},
      {"from a macro", {{"t.c", "#define W _Pragma(\"VORC warning \\\"w\\\"\") after\nW\n"}}, {"--builtins", "t.c"},
       "after\n", "warning t.c:2: w\n"},
  });
}

TEST(PragmaProbe, UnknownAndDeferred) {
  check({
      {"unknown reaches the hook",
       {{"t.c", "#pragma unknown thing\n#pragma VORC zap\n#define U _Pragma(\"VORC zap 1\") z\nU\n"}},
       {"--builtins", "--trace", "t.c"}, "z\n",
       "trace: file enter t.c 1 0\ntrace: file rename <built-in> 1 0\ntrace: file rename t.c 1 0\n"
       "trace: pragma 1\ntrace: pragma 2\ntrace: pragma 4\ntrace: file none\n"},
      {"deferred tokens",
       {{"t.c", "#pragma foo bar\n#pragma sp name 1\n"}},
       {"--tokens", "--deferred-pragma", "foo", "--deferred-pragma", "sp:name", "t.c"}, 
       "1:9 PRAGMA 1\n1:13 NAME bar\n1:16 PRAGMA_EOL\n2:9 PRAGMA 2\n2:17 NUMBER 1\n2:18 PRAGMA_EOL\n", ""},
      {"deferred text", {{"t.c", "a\n#pragma sp name 1 + 2\nb\n"}},
       {"--deferred-pragma", "sp:name", "t.c"}, "a\n#pragma sp name 1 + 2\nb\n", ""},
      {"deferred among macro arguments", {{"t.c", "#define F(a) [a]\nF(x\n#pragma foo bar\ny) end\n"}},
       {"--deferred-pragma", "foo", "t.c"}, "#pragma foo bar\n[x y] end\n", ""},
      {"deferred through _Pragma", {{"t.c", "_Pragma(\"foo bar\") x\n"}},
       {"--builtins", "--tokens", "--deferred-pragma", "foo", "t.c"}, "1:1 PRAGMA 1\n1:5 NAME bar\n1:8 PRAGMA_EOL\n1:20 NAME x\n", ""},
  });
}

}  // namespace

namespace {

// The hook is a plain function with no argument for the test's own data, so it collects its text
// in this shared string; a test must clear it first.
std::string &pragma_line() {
  static std::string line;
  return line;
}

// Reads the unknown pragma's line as a client would, from its first token on.
void read_pragma_line(cpp_instance *reader, lmap_location) {
  pragma_line() += "[";
  for (const cpp_lexeme *token = cpp_next_token(reader); token->kind != tok_eof; token = cpp_next_token(reader)) {
    if (token->kind == tok_padding) continue;
    pragma_line() += reinterpret_cast<const char *>(cpp_token_text(reader, token));
    // Marks tokens flagged against expansion, so a flag left behind on a token would show up in
    // the compared text.
    if ((token->tflags & tf_no_expand) != 0) pragma_line() += "!";
    pragma_line() += " ";
  }
  pragma_line() += "]";
}

TEST(PragmaRegistry, UnknownPragmaTokensAreGivenBack) {
  lexer_reader r;
  pragma_line().clear();
  cpp_hooks_of(r.reader)->on_def_pragma = read_pragma_line;
  cpp_install_special_builtins(r.reader);
  r.start("#define A 1\n#pragma A 2\n#pragma VORC A 3\n#define U _Pragma(\"VORC A 4\")\nU\n");
  // The tokens themselves do not matter; reading to the end is what makes the hook run.
  while (cpp_next_token(r.reader)->kind != tok_eof) {
  }
  EXPECT_EQ(pragma_line(), "[A 2 ][VORC A 3 ][VORC A 4 ]");
}

}  // namespace
