// Macro definition, expansion and the built-in macros through the test client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "probe_cases.h"

namespace {

// Runs the probe program on small sources and compares its output, its messages and often its exit
// status with exact text. A file_run owns a scratch directory: run writes the source there, the
// temporary stream closing before the program starts, and passes the file name after the options.
// Headers a source includes must be written into the same directory before run, and they stay for
// later runs of that object. Tests that need a stack limit, a memory limit or a fixed environment
// start the program through testsupport::run themselves.
struct file_run {
  testsupport::scratch_dir dir;
  testsupport::run_result run(const std::vector<std::string> &options, const std::string &text,
                              const std::string &name = "t.c") {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << text;
    std::vector<std::string> args = options;
    args.push_back(name);
    return probetest::run_probe_in(dir.path(), args);
  }
};

std::string repeated(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The text becomes t.c, so line numbers in err count from its first line. Both out and err must
// match in full, including the final newline.
struct macro_case {
  const char *name;
  std::vector<std::string> options;
  std::string text;
  std::string out;
  std::string err;
};

void check(const std::vector<macro_case> &cases) {
  for (const macro_case &c : cases) {
    // A new directory for each case keeps files of one case from being seen by the next.
    file_run f;
    auto result = f.run(c.options, c.text);
    // Cases that expect an error message also exit with 0: a bad directive or call is reported and
    // the run goes on.
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

TEST(MacroProbe, Definitions) {
  // With --macro the named definition is printed after the normal output. The first case therefore
  // gives "(x)" from expanding f and then "f (x)" from the definition: the space after the name
  // makes the parenthesis part of the body.
  check({
      {"object-like with parenthesis", {"--macro", "f"}, "#define f (x)\nf\n", "(x)\nf (x)\n", ""},
      {"comma first", {}, "#define f(,)\n", "", "error t.c:1: parameter name missing\n"},
      {"comma last", {}, "#define f(a,)\n", "", "error t.c:1: parameter name missing\n"},
      {"no comma", {}, "#define f(a a)\n", "", "error t.c:1: macro parameters must be comma-separated\n"},
      {"duplicate", {}, "#define f(a,a)\n", "", "error t.c:1: duplicate macro parameter \"a\"\n"},
      {"unclosed", {}, "#define f(a\n", "", "error t.c:1: missing ')' in macro parameter list\n"},
      {"hash without parameter", {}, "#define s(x) # y\n", "", "error t.c:1: '#' is not followed by a macro parameter\n"},
      {"hash kept in assembler", {"--lang=11", "--macro", "s"}, "#define s(x) # y\n", "s(x) # y\n", ""},
      {"paste first", {}, "#define b ## c\n", "", "error t.c:1: '##' cannot appear at either end of a macro expansion\n"},
      {"paste last", {}, "#define b c ##\n", "", "error t.c:1: '##' cannot appear at either end of a macro expansion\n"},
      {"no whitespace, C99", {"--set", "pedantic=1"}, "#define X+1\n", "",
       "pedantic t.c:1: ISO C99 requires whitespace after the macro name\n"},
      {"no whitespace, C89", {"--lang=0"}, "#define X+1\n", "", "warning t.c:1: missing whitespace after the macro name\n"},
      {"named variadic", {"--macro", "f"}, "#define f(a...)\n", "f(a...) \n", ""},
      {"anonymous variadic", {"--macro", "f"}, "#define f(...) __VA_ARGS__\n", "f(...) __VA_ARGS__\n", ""},
      {"double paste", {"--macro", "p"}, "#define p a ## ## b\np\n", "ab\np a ## b\n", ""},
      {"not a macro", {"--macro", "q"}, "x\n", "x\nq is not a macro\n", ""},
      {"a line's '#' ends the arguments", {"--lang=11"}, "#define f(x) x\nf(1\n#foo 2\ny\n", "f\n#foo 2\ny\n",
       "error t.c:2: unterminated argument list invoking macro \"f\"\n"},
  });
}

TEST(MacroProbe, Redefinition) {
  // Whether there is whitespace between two tokens counts, but not how much: "1+2" against "1 + 2"
  // is a redefinition, "1  +  2" against "1 + 2" is not.
  check({
      {"different spacing", {}, "#define A 1+2\n#define A 1 + 2\n", "",
       "pedantic t.c:2: \"A\" redefined\nnote t.c:1: this is the location of the previous definition\n"},
      {"amount of whitespace", {}, "#define A 1  +  2\n#define A 1 + 2\n", "", ""},
      {"__STDC_ names warn", {}, "#define __STDC_FOO 1\n#undef __STDC_FOO\n", "",
       "warning t.c:2: undefining \"__STDC_FOO\"\n"},
      {"listed __STDC_ names do not", {}, "#define __STDC_LIMIT_MACROS 1\n#undef __STDC_LIMIT_MACROS\n", "", ""},
  });
  file_run f;
  // N is unused too, but it comes from an included file and gets no warning. U is used, which
  // leaves M as the one report.
  std::ofstream(f.dir.path() + "/h.h") << "#define N 2\n";
  auto result = f.run({"--set", "warn_unused_macros=1"}, "#define M 1\n#define U 2\nU\n#include \"h.h\"\n");
  EXPECT_EQ(result.out, "2\n");
  EXPECT_EQ(result.err, "warning/14 t.c:1: macro \"M\" is not used\n");
}

const std::string expansion_defs =
    "#define f(x) x\n#define s(x) #x\n#define e(fmt, ...) g(fmt, ## __VA_ARGS__)\n"
    "#define v(...) g(a, ## __VA_ARGS__)\n#define c(a,b) a ## b\n#define x x + 1\n";

// e(y) leaves out the variable argument and loses the comma, while e(y,) passes an empty one and
// keeps it. A failed paste leaves both tokens with a space between, as "//" would read as a
// comment. Pasting x with the escaped letter forms a new identifier, which is itself a macro and
// becomes ok.
const macro_case expansion_cases[] = {
    {"f not invoked", {}, expansion_defs + "f + f(1)\n", "f + 1\n", ""},
    {"stringize escapes", {}, expansion_defs + "s( a \"q\\\"\\\\\" )\n", "\"a \\\"q\\\\\\\"\\\\\\\\\\\"\"\n", ""},
    {"stringize final backslash", {}, expansion_defs + "s(\\)\n", "\"\"\n",
     "warning t.c:7: invalid string literal, ignoring final '\\'\n"},
    {"comma dropped", {}, expansion_defs + "e(y)\n", "g(y)\n", ""},
    {"comma kept", {}, expansion_defs + "e(y,)\n", "g(y,)\n", ""},
    {"empty rest drops the comma", {}, expansion_defs + "v()\n", "g(a)\n", ""},
    {"empty rest keeps it when strict", {"--set", "strict=1"}, expansion_defs + "v()\n", "g(a,)\n", ""},
    {"too many arguments", {}, expansion_defs + "f(1,2)\n", "f\n",
     "error t.c:7: macro \"f\" passed 2 arguments, but takes just 1\n"},
    {"unterminated", {}, expansion_defs + "f(1\n", "f\n",
     "error t.c:7: unterminated argument list invoking macro \"f\"\n"},
    {"bad paste", {}, expansion_defs + "c(/,/)\n", "/ /\n",
     "error t.c:7: pasting \"/\" and \"/\" does not give a valid preprocessing token\n"},
    {"self reference", {}, expansion_defs + "x\n", "x + 1\n", ""},
    {"paste with extended identifiers", {"--set", "extended_identifiers=1"},
     expansion_defs + "#define x\\u00e9 ok\nc(x, \\u00e9) c(\\u00e9, y)\n", "ok \\U000000e9y\n", ""},
};

TEST(MacroProbe, Expansion) {
  // Tracking may change what is remembered about locations, but the output and the messages must
  // be the same at all three settings.
  for (const char *track : {"track_expansion=0", "track_expansion=1", "track_expansion=2"}) {
    for (const macro_case &c : expansion_cases) {
      file_run f;
      std::vector<std::string> options = c.options;
      // The setting is added after the case's own options, so a case such as the strict one keeps
      // them.
      options.insert(options.end(), {"--set", track});
      auto result = f.run(options, c.text);
      EXPECT_EQ(result.out, c.out) << c.name << " " << track;
      EXPECT_EQ(result.err, c.err) << c.name << " " << track;
    }
  }
}

// The spellings of the tokens, one a line: whitespace between tokens does not count.
std::string spellings(const std::string &token_rows) {
  std::string out;
  std::size_t start = 0;
  while (start < token_rows.size()) {
    // Rows must end in a newline, because the next one starts at end + 1.
    std::size_t end = token_rows.find('\n', start);
    std::string row = token_rows.substr(start, end - start);
    std::size_t kind = row.find(' ');
    // A row such as "5:3 NUMBER 1" is location, kind and spelling. Cutting at the second space
    // keeps spaces inside the spelling, as in a string token.
    std::size_t spelling = row.find(' ', kind + 1);
    out += row.substr(spelling + 1) + "\n";
    start = end + 1;
  }
  return out;
}

// The result is source text as well, not a token listing; it is tokenized by the same program
// before comparing.
struct standard_example {
  const char *name;
  std::string text;
  std::string result;
};

// In hash_hash the middle ## pastes two # into a ## token that comes from an expansion and is no
// operator, so join(x, y) stringizes to "x ## y" and pastes nothing.
const standard_example examples[] = {
    {"EXAMPLE 3",
     "#define x 3\n#define f(a) f(x * (a))\n#undef x\n#define x 2\n#define g f\n#define z z[0]\n#define h g(~\n"
     "#define m(a) a(w)\n#define w 0,1\n#define t(a) a\n#define p() int\n#define q(x) x\n#define r(x,y) x ## y\n"
     "#define str(x) # x\nf(y+1) + f(f(z)) % t(t(g)(0) + t)(1);\ng(x+(3,4)-w) | h 5) & m\n(f)^m(m);\n"
     "p() i[q()] = { q(1), r(2,3), r(4,), r(,5), r(,) };\nchar c[2][6] = { str(hello), str() };\n",
     "f(2 * (y+1)) + f(2 * (f(2 * (z[0])))) % f(2 * (0)) + t(1);\n"
     "f(2 * (2+(3,4)-0,1)) | f(2 * (~ 5)) & f(2 * (0,1))^m(0,1);\n"
     "int i[] = { 1, 23, 4, 5, };\nchar c[2][6] = { \"hello\", \"\" };\n"},
    {"EXAMPLE 4",
     "#define str(s) # s\n#define xstr(s) str(s)\n#define debug(s, t) printf(\"x\" # s \"= %d, x\" # t \"= %s\", \\\n"
     " x ## s, x ## t)\n#define INCFILE(n) vers ## n\n#define glue(a, b) a ## b\n#define xglue(a, b) glue(a, b)\n"
     "#define HIGHLOW \"hello\"\n#define LOW LOW \", world\"\ndebug(1, 2);\n"
     "fputs(str(strncmp(\"abc\\0d\", \"abc\", '\\4') // this goes away\n == 0) str(: @\\n), s);\n"
     "#include xstr(INCFILE(2).h)\nglue(HIGH, LOW);\nxglue(HIGH, LOW)\n",
     "printf(\"x\" \"1\" \"= %d, x\" \"2\" \"= %s\", x1, x2);\n"
     "fputs(\"strncmp(\\\"abc\\\\0d\\\", \\\"abc\\\", '\\\\4') == 0\" \": @\\n\", s);\n"
     "vers2_h_was_included\n\"hello\";\n\"hello\" \", world\"\n"},
    {"EXAMPLE 5",
     "#define t(x,y,z) x ## y ## z\nint j[] = { t(1,2,3), t(,4,5), t(6,,7), t(8,9,),\n"
     " t(10,,), t(,11,), t(,,12), t(,,) };\n",
     "int j[] = { 123, 45, 67, 89,\n 10, 11, 12, };\n"},
    {"EXAMPLE 7",
     "#define debug(...) fprintf(stderr, __VA_ARGS__)\n#define showlist(...) puts(#__VA_ARGS__)\n"
     "#define report(test, ...) ((test)?puts(#test): printf(__VA_ARGS__))\ndebug(\"Flag\");\n"
     "debug(\"X = %d\\n\", x);\nshowlist(The first, second, and third items.);\n"
     "report(x>y, \"x is %d but y is %d\", x, y);\n",
     "fprintf(stderr, \"Flag\" );\nfprintf(stderr, \"X = %d\\n\", x );\n"
     "puts( \"The first, second, and third items.\" );\n"
     "((x>y)?puts(\"x>y\"): printf(\"x is %d but y is %d\", x, y));\n"},
    {"hash_hash",
     "#define hash_hash # ## #\n#define mkstr(a) # a\n#define in_between(a) mkstr(a)\n"
     "#define join(c, d) in_between(c hash_hash d)\nchar p[] = join(x, y);\n",
     "char p[] = \"x ## y\";\n"},
};

TEST(MacroProbe, StandardExamples) {
  for (const standard_example &example : examples) {
    file_run f;
    // EXAMPLE 4 builds the name vers2.h from INCFILE(2).h and includes it; this line of content
    // shows in the output that the right file was opened.
    std::ofstream(f.dir.path() + "/vers2.h") << "vers2_h_was_included\n";
    // The expected text goes to want.c, so the runs below, which write t.c, do not touch it. One
    // listing serves the three tracking settings.
    auto want = f.run({"--tokens"}, example.result, "want.c");
    for (const char *track : {"track_expansion=0", "track_expansion=1", "track_expansion=2"}) {
      auto got = f.run({"--tokens", "--set", track}, example.text);
      EXPECT_EQ(got.err, "") << example.name << " " << track;
      EXPECT_EQ(spellings(got.out), spellings(want.out)) << example.name << " " << track;
    }
  }
}

TEST(MacroProbe, LocationsOfExpansions) {
  const std::string text = "#define A 1 2\n#define S s(\\)\n#define s(x) #x\n\n  A S\n";
  for (const char *track : {"track_expansion=0", "track_expansion=1", "track_expansion=2"}) {
    file_run f;
    auto result = f.run({"--tokens", "--set", track}, text);
    EXPECT_EQ(result.out, "5:3 NUMBER 1\n5:3 NUMBER 2\n5:5 STRING \"\"\n") << track;
    EXPECT_EQ(result.err, "warning t.c:5: invalid string literal, ignoring final '\\'\n") << track;
  }
}

TEST(MacroProbe, ExpansionCounters) {
  file_run f;
  auto result = f.run({"--line-report"}, "#define A 1 2 3\nA A\n");
  // Two uses of A with three tokens each give 6 / 2 = 3 on average. The padding is part of the
  // match, so a change of column width in the report breaks this.
  EXPECT_NE(result.err.find("Number of expanded macros:                         2\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Average number of tokens per macro expansion:      3\n"), std::string::npos) << result.err;
}

TEST(MacroProbe, BuiltIns) {
  check({
      {"counter", {"--builtins"}, "__COUNTER__ __COUNTER__ __COUNTER__\n", "0 1 2\n", ""},
      {"file with backslash", {"--builtins"}, "#line 1 \"a\\\\b.c\"\n__FILE__\n", "\"a\\\\b.c\"\n", ""},
      {"line of the closing parenthesis", {"--builtins"}, "#define f(x,y) x\nf(__LINE__\n,\n)\n", "4\n", ""},
      {"base file", {"--builtins"}, "__BASE_FILE__\n", "\"t.c\"\n", ""},
      {"C99", {"--builtins", "--macro", "__STDC_VERSION__"}, "", "__STDC_VERSION__ 199901L\n", ""},
      {"C11", {"--lang=2", "--builtins", "--macro", "__STDC_VERSION__"}, "", "__STDC_VERSION__ 201112L\n", ""},
      {"ISO C11", {"--lang=6", "--builtins", "--macro", "__STDC_VERSION__"}, "", "__STDC_VERSION__ 201112L\n", ""},
      {"C94", {"--lang=4", "--builtins", "--macro", "__STDC_VERSION__"}, "", "__STDC_VERSION__ 199409L\n", ""},
      {"C++11", {"--lang=9", "--builtins", "--macro", "__cplusplus"}, "", "__cplusplus 201103L\n", ""},
      {"ISO C++11", {"--lang=10", "--builtins", "--macro", "__cplusplus"}, "", "__cplusplus 201103L\n", ""},
      {"C++98", {"--lang=7", "--builtins", "--macro", "__cplusplus"}, "", "__cplusplus 199711L\n", ""},
      {"ISO C++98", {"--lang=8", "--builtins", "--macro", "__cplusplus"}, "", "__cplusplus 199711L\n", ""},
      {"assembler", {"--lang=11", "--builtins", "--macro", "__ASSEMBLER__"}, "", "__ASSEMBLER__ 1\n", ""},
      {"command-line definitions", {"-D", "X", "-D", "Y=", "-D", "f(a)=a+1"}, "X Y f(2)\n", "1 2 +1\n", ""},
  });
  file_run f;
  auto level = f.run({"--builtins"}, "__INCLUDE_LEVEL__\n#include \"l.h\"\n", "t.c");
  // The missing header adds nothing to the standard output, so the main file's level 0 stands
  // alone.
  EXPECT_EQ(level.out, "0\n");  // l.h does not exist yet
  std::ofstream(f.dir.path() + "/l.h") << "__INCLUDE_LEVEL__\n";
  level = f.run({"--builtins"}, "__INCLUDE_LEVEL__\n#include \"l.h\"\n", "t.c");
  // The same source now reaches the header, whose level is one deeper than that of the main file.
  EXPECT_EQ(level.out, "0\n1\n");
  auto date = f.run({"--builtins"}, "__DATE__\n");
  // The date changes from day to day, so just its shape is tested; a day below 10 is padded with a
  // space, not a zero.
  EXPECT_TRUE(std::regex_match(date.out, std::regex("\"[A-Z][a-z][a-z] [ 1-3][0-9] [0-9]{4}\"\n"))) << date.out;
  std::ofstream(f.dir.path() + "/ts.c") << "__TIMESTAMP__\n";
  // __TIMESTAMP__ reports the file's modification time, so it is set to a known moment; a failing
  // touch ends the test here.
  ASSERT_EQ(testsupport::run({"touch", "-d", "1973-09-16 01:03:52 UTC", f.dir.path() + "/ts.c"}, {}).status, 0);
  testsupport::run_options how;
  // The time is printed as local time, so the zone must match the UTC given to touch.
  how.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
  how.cwd = f.dir.path();
  EXPECT_EQ(testsupport::run({CPP_PROBE_PATH, "--builtins", "ts.c"}, how).out, "\"Sun Sep 16 01:03:52 1973\"\n");
  EXPECT_EQ(testsupport::run({CPP_PROBE_PATH, "--builtins", "--as-text", "ts.c"}, how).out, "1\n");
}

// Calls nested in arguments go as deep as the stack allows; past that a call stays as
// written, every token kept, with one message.
TEST(MacroProbe, NestingStopsWhereTheStackEnds) {
  auto nested = [](int levels) {
    return "#define f(x) x\n" + repeated("f(", levels) + "1" + std::string(static_cast<std::size_t>(levels), ')') + "\n";
  };
  auto run_with_stack = [](file_run &f, const char *kib, const std::string &text) {
    std::ofstream(f.dir.path() + "/t.c") << text;
    testsupport::run_options how;
    how.cwd = f.dir.path();
    // The stack limit, in KiB, is set in the shell and inherited through exec, which also makes
    // the exit status that of the probe. The path arrives as $0 and so needs no quoting inside the
    // script.
    return testsupport::run({"sh", "-c", std::string("ulimit -s ") + kib + "; exec \"$0\" t.c", CPP_PROBE_PATH}, how);
  };
  file_run f;
  auto ample = run_with_stack(f, "65536", nested(1000));
  EXPECT_EQ(ample.status, 0);
  EXPECT_EQ(ample.out, "1\n");
  EXPECT_EQ(ample.err, "");

  auto small = run_with_stack(f, "1024", nested(3000));
  EXPECT_EQ(small.status, 0);
  // A single message is expected however many levels are left unexpanded.
  EXPECT_EQ(small.err, "error t.c:2: macro arguments nested too deeply invoking macro \"f\"\n");
  std::size_t left = small.out.find('1');
  ASSERT_NE(left, std::string::npos) << small.out;
  ASSERT_GT(left, 0u);
  // How many levels fit depends on the size of the stack frames, so the count is taken from the
  // output: 10 characters before the 1 mean five calls "f(", which need five closing parentheses
  // after it.
  EXPECT_EQ(small.out.substr(0, left), repeated("f(", static_cast<int>(left / 2)));
  EXPECT_EQ(small.out.substr(left), "1" + std::string(left / 2, ')') + "\n");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Under the address sanitizer the two tests that cap the address space with ulimit -v do not run,
// as its shadow memory would not fit.
#define PROBE_UNDER_ASAN 1
#endif
#endif

// The spacing and stringizing of an argument do not change with how deep the
// calls around it are nested: padding piles up by the level otherwise.
TEST(MacroProbe, DeepNestingReadsAsOneCall) {
  // The argument goes in body; out holds the four lines printed for it: between minus signs,
  // stringized, in brackets, and passed to g.
  struct row {
    const char *body;
    const char *out;
  };
  // A leading space survives as one space in "[ a +b]" and a trailing one vanishes, while
  // stringizing drops both. Spaces are put between adjacent minus signs, as they would otherwise
  // join into "--".
  const row rows[] = {
      {"-", "- - -\n\"-\"\n[-]\n+(-)+\n"},
      {" -", "- - -\n\"-\"\n[ -]\n+( -)+\n"},
      {"x y", "-x y-\n\"x y\"\n[x y]\n+(x y)+\n"},
      {" a  +b ", "- a +b-\n\"a +b\"\n[ a +b]\n+( a +b)+\n"},
      {"\"s\"", "-\"s\"-\n\"\\\"s\\\"\"\n[\"s\"]\n+(\"s\")+\n"},
      {"+", "-+-\n\"+\"\n[+]\n+(+)+\n"},
  };
  file_run f;
  for (const row &r : rows) {
    for (int levels : {1, 2, 300}) {
      std::string call = repeated("f(", levels) + r.body + std::string(static_cast<std::size_t>(levels), ')');
      // xs passes its argument on to s, so the nested call is expanded before it is stringized; s
      // alone would give the text of the call.
      std::string text = "#define f(x) x\n#define s(x) #x\n#define xs(x) s(x)\n#define g(x) (x)\n-" + call +
                         "-\nxs(" + call + ")\n[" + call + "]\n+g(" + call + ")+\n";
      for (const char *track : {"track_expansion=0", "track_expansion=2"}) {
        auto result = f.run({"--set", track}, text);
        EXPECT_EQ(result.out, r.out) << r.body << " at " << levels << " levels, " << track;
        EXPECT_EQ(result.err, "");
      }
    }
  }
}

#ifndef PROBE_UNDER_ASAN
// Each level of nested calls refers to its argument where it already lies, and
// an argument's expansion moves out through the calls around it without being
// copied: memory grows with the depth, not with its square (a copy per level
// took gigabytes here), also for the levels the stack does not hold, which
// stay as written.
TEST(MacroProbe, DeepNestingFitsInLittleMemory) {
  struct row {
    const char *body;
    const char *stack_kib;
  };
  // The larger stack must hold all the levels and the smaller must run out. The body "(x)" leaves
  // a pair of parentheses for an expanded level, which shows where in the nesting the expanded
  // ones lie.
  const row rows[] = {{"x", "262144"}, {"x", "8192"}, {"(x)", "262144"}, {"(x)", "8192"}};
  constexpr int levels = 20000;
  file_run f;
  for (const row &r : rows) {
    bool parens = std::string(r.body) == "(x)";
    std::string text = std::string("#define f(x) ") + r.body + "\n" + repeated("f(", levels) + "1" +
                       std::string(levels, ')') + "\n";
    std::ofstream(f.dir.path() + "/deep.c") << text;
    testsupport::run_options how;
    how.cwd = f.dir.path();
    // The cap of 400000 KiB on the address space is what turns a copy of the argument at each
    // level into a failure.
    auto result = testsupport::run({"sh", "-c",
                                    std::string("ulimit -s ") + r.stack_kib + "; ulimit -v 400000; exec " +
                                        CPP_PROBE_PATH + " deep.c"},
                                   how);
    std::string where = std::string(r.body) + " with " + r.stack_kib + " KiB of stack";
    EXPECT_EQ(result.status, 0) << where;
    // The levels past what the stack holds are as written, inside the expanded ones.
    auto kept = static_cast<int>(std::count(result.out.begin(), result.out.end(), 'f'));
    int expanded = levels - kept;
    // With "(x)" and 5000 levels kept, 15000 "(" come first, then 5000 "f(", the 1, and 20000 ")",
    // since kept and expanded levels both close. With "x" just the kept levels leave parentheses.
    std::string expected = std::string(parens ? expanded : 0, '(') + repeated("f(", kept) + "1" +
                           std::string(parens ? levels : kept, ')') + "\n";
    EXPECT_EQ(result.out, expected) << where;
    EXPECT_EQ(result.err, kept == 0 ? "" : "error deep.c:2: macro arguments nested too deeply invoking macro \"f\"\n")
        << where;
    // Without these two checks a row could pass while testing the other outcome, as expected
    // adapts to the value of kept.
    if (std::string(r.stack_kib) == "262144") EXPECT_EQ(kept, 0) << where;
    else EXPECT_GT(kept, 0) << where;
  }
}
#endif

TEST(MacroProbe, MacroBombRunsOutOfMemory) {
#ifdef PROBE_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory cannot be mapped under a memory limit";
#endif
  file_run f;
  std::string bomb = "#define a0 x x\n";
  // Each name stands for the one before it twice: a0 is 2 tokens, a1 is 4, and a39 is 2 to the
  // power of 40, far more than the limit below can hold, from a source of 41 lines.
  for (int i = 1; i < 40; ++i) bomb += "#define a" + std::to_string(i) + " a" + std::to_string(i - 1) + " a" + std::to_string(i - 1) + "\n";
  bomb += "a39\n";
  std::ofstream(f.dir.path() + "/bomb.c") << bomb;
  testsupport::run_options how;
  how.cwd = f.dir.path();
  // Standard output is thrown away, while the message on the error stream is still captured.
  auto result = testsupport::run({"sh", "-c", std::string("ulimit -v 1000000; exec ") + CPP_PROBE_PATH + " bomb.c >/dev/null"}, how);
  // Status 1 with a message shows that a failed allocation ends the program in an orderly way and
  // not by a signal.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cpp_probe: out of memory"), std::string::npos) << result.err;
}

}  // namespace
