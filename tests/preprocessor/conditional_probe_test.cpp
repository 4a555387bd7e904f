// Conditional directives, assertions, #if expressions and numbers through the test client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "probe_cases.h"

namespace {

using probetest::run_on_text;

using if_case = probetest::text_case;

// Runs each case and compares exit status, output and diagnostics as whole strings. Status 0 is
// expected even where the text holds an error, because the probe prints diagnostics without
// turning them into a failing status.
void check(const std::vector<if_case> &cases, const std::vector<std::string> &extra = {}) {
  for (const if_case &c : cases) {
    auto result = run_on_text(c.options, c.text, extra);
    // EXPECT rather than ASSERT lets the rest of the table run after a mismatch, and the case name
    // tells which row failed.
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

// One #if line followed by a taken marker: the output shows whether its group was taken.
std::string one_line(const std::string &condition) { return condition + "\nyes\n#endif\n"; }

// An empty expected output means the group was not taken, whether the condition was zero or in
// error. Division by zero differs: 1 / 0 reports an error yet yields its left operand 1, so "yes"
// still appears. Cases with skipped operands expect no diagnostic. The character case follows from
// base-256 packing: 'a' is 97 and 'b' is 98, so 97 * 256 + 98 = 24930.
const std::vector<if_case> expression_cases = {
    {"no expression", {}, one_line("#if"), "", "error t.c:1: #if with no expression\n"},
    {"no right operand", {}, one_line("#if 1 +"), "", "error t.c:1: operator '+' has no right operand\n"},
    {"missing binary operator", {}, one_line("#if (2) 3"), "",
     "error t.c:1: missing binary operator before token \"3\"\n"},
    {"colon without query", {}, one_line("#if 1 : 2"), "", "error t.c:1:  ':' without preceding '?'\n"},
    {"query without colon", {}, one_line("#if 1 ? 2"), "", "error t.c:1: '?' without following ':'\n"},
    {"assignment", {}, one_line("#if 1 = 1"), "",
     "error t.c:1: token \"=\" is not valid in preprocessor expressions\n"},
    {"defined without ')'", {}, one_line("#if defined(X"), "", "error t.c:1: missing ')' after \"defined\"\n"},
    {"defined and, C++", {"--lang=9"}, one_line("#if defined and"), "",
     "error t.c:1: operator \"defined\" requires an identifier\n"
     "error t.c:1: (\"and\" is an alternative token for \"&&\" in C++)\n"},
    {"no left operand", {}, one_line("#if * 2"), "", "error t.c:1: operator '*' has no left operand\n"},
    {"empty parentheses", {}, one_line("#if ()"), "", "error t.c:1: missing expression between '(' and ')'\n"},
    {"unopened parenthesis", {}, one_line("#if 1)"), "", "error t.c:1: missing '(' in expression\n"},
    {"unclosed parenthesis", {}, one_line("#if (1"), "", "error t.c:1: missing ')' in expression\n"},
    {"skipped division by zero", {}, one_line("#if 0 && (1 / 0)"), "", ""},
    {"skipped by ||", {}, one_line("#if 1 || 1 / 0"), "yes\n", ""},
    {"skipped branch of ?:", {}, one_line("#if 1 ? 2 : 1 / 0"), "yes\n", ""},
    {"division by zero takes the left operand", {}, one_line("#if 1 / 0"), "yes\n",
     "error t.c:1: division by zero in #if\n"},
    {"-1 < 0u is false", {}, one_line("#if -1 < 0u"), "", ""},
    {"sign change warning", {"--set", "warn_sign_change=1"}, one_line("#if -1 < 0u"), "",
     "warning t.c:1: the left operand of \"<\" changes sign when promoted\n"},
    {"right operand sign change", {"--set", "warn_sign_change=1"}, one_line("#if 0u + -1"), "yes\n",
     "warning t.c:1: the right operand of \"+\" changes sign when promoted\n"},
    {"signed overflow", {}, one_line("#if 0x7fffffffffffffff + 1 < 0"), "yes\n",
     "pedantic t.c:1: integer overflow in preprocessor expression\n"},
    {"unsigned wraps silently", {}, one_line("#if 0x7fffffffffffffffu + 1"), "yes\n", ""},
    {"shift out of range", {}, one_line("#if 1 << 64"), "", "pedantic t.c:1: integer overflow in preprocessor expression\n"},
    {"shift into the sign bit", {}, one_line("#if 1 << 63"), "yes\n",
     "pedantic t.c:1: integer overflow in preprocessor expression\n"},
    {"unsigned shift into the top bit", {}, one_line("#if 1u << 63"), "yes\n", ""},
    {"negative shift count reverses", {}, one_line("#if (1 >> -1) == 2"), "yes\n", ""},
    {"signed shift right fills", {}, one_line("#if (-1 >> 70) == -1 && (-8 >> 1) == -4"), "yes\n", ""},
    {"division and remainder signs", {}, one_line("#if -7 / 2 == -3 && -7 % 2 == -1 && 7 % -2 == 1"), "yes\n", ""},
    {"multiplication", {}, one_line("#if 3 * -4 == -12 && 0x100000000 * 0x100000000 == 0"), "yes\n",
     "pedantic t.c:1: integer overflow in preprocessor expression\n"},
    {"most negative divided by -1", {}, one_line("#if (-0x7fffffffffffffff - 1) / -1"), "yes\n",
     "pedantic t.c:1: integer overflow in preprocessor expression\n"},
    {"true in C++", {"--lang=9"}, one_line("#if true"), "yes\n", ""},
    {"true in C is a name", {"--lang=1", "--set", "warn_undef=1"}, one_line("#if true"), "",
     "warning/13 t.c:1: \"true\" is not defined\n"},
    {"character constant", {}, one_line("#if 'ab' == 24930"), "yes\n", "warning/5 t.c:1: multi-character character constant\n"},
    {"negative character", {}, one_line("#if '\\377' < 0"), "yes\n", ""},
    {"floating constant", {}, one_line("#if 1.0"), "", "error t.c:1: floating constant in preprocessor expression\n"},
    {"comma, pedantic", {"--set", "pedantic=1"}, one_line("#if (1, 0)"), "", "pedantic t.c:1: comma operator in operand of #if\n"},
    {"defined forms", {}, "#define X\n" + one_line("#if defined X && defined(X) && !defined Y"), "yes\n", ""},
    {"elif in messages", {}, "#if 0\n#elif\n#endif\n", "", "error t.c:2: #elif with no expression\n"},
};

// These expectations hold for 64-bit arithmetic, which the cases get without setting a precision:
// 0x7fffffffffffffff + 1 wraps to a negative value, and 1 << 64 leaves zero.
TEST(ConditionalProbe, Expressions) { check(expression_cases); }

// Decimal 18446744073709551615 does not fit a signed 64-bit value, so it becomes unsigned and -1
// converts to the same bits; the report is pedantic under --lang=1 and a plain warning under
// --lang=0. The hexadecimal spelling gets no report. One more, 2^64, keeps its low 64 bits, which
// are zero, so the group is skipped.
const std::vector<if_case> number_cases = {
    {"0x", {}, one_line("#if 0x"), "", "error t.c:1: invalid suffix \"x\" on integer constant\n"},
    {"08", {}, one_line("#if 08"), "", "error t.c:1: invalid digit \"8\" in octal constant\n"},
    {"08.5 is floating", {}, one_line("#if 08.5"), "", "error t.c:1: floating constant in preprocessor expression\n"},
    {"08e1 is floating", {}, one_line("#if 08e1"), "", "error t.c:1: floating constant in preprocessor expression\n"},
    {"0b102", {}, one_line("#if 0b102"), "", "error t.c:1: invalid digit \"2\" in binary constant\n"},
    {"0b1.0", {}, one_line("#if 0b1.0"), "", "error t.c:1: invalid prefix \"0b\" for floating constant\n"},
    {"1..2", {}, one_line("#if 1..2"), "", "error t.c:1: too many decimal points in number\n"},
    {"0x1.8", {}, one_line("#if 0x1.8"), "", "error t.c:1: hexadecimal floating constants require an exponent\n"},
    {"0x.p1", {}, one_line("#if 0x.p1"), "", "error t.c:1: no digits in hexadecimal floating constant\n"},
    {"1e+", {}, one_line("#if 1e+"), "", "error t.c:1: exponent has no digits\n"},
    {"1lL", {}, one_line("#if 1lL"), "", "error t.c:1: invalid suffix \"lL\" on integer constant\n"},
    {"1LuL", {}, one_line("#if 1LuL"), "", "error t.c:1: invalid suffix \"LuL\" on integer constant\n"},
    {"1.0dF", {}, one_line("#if 1.0dF"), "", "error t.c:1: invalid suffix \"dF\" on floating constant\n"},
    {"1.0DF", {}, one_line("#if 1.0DF"), "", "error t.c:1: floating constant in preprocessor expression\n"},
    {"large unsigned suffixes", {}, one_line("#if 1LLu && 1uLL && 1ULL && -1 > 1ULL"), "yes\n", ""},
    {"0x1p0df", {}, one_line("#if 0x1p0df"), "", "error t.c:1: invalid suffix \"df\" with hexadecimal floating constant\n"},
    {"2^64-1 in C99", {"--lang=1"}, one_line("#if 18446744073709551615 == -1"), "yes\n",
     "pedantic t.c:1: integer constant is so large that it is unsigned\n"},
    {"2^64-1 in C89", {"--lang=0"}, one_line("#if 18446744073709551615 == -1"), "yes\n",
     "warning t.c:1: integer constant is so large that it is unsigned\n"},
    {"2^64", {}, one_line("#if 18446744073709551616"), "", "pedantic t.c:1: integer constant is too large for its type\n"},
    {"hexadecimal 2^64-1", {}, one_line("#if 0xffffffffffffffff == -1"), "yes\n", ""},
    {"radixes", {}, one_line("#if 0b101 == 5 && 077 == 63 && 0x1F == 31 && 1000000007 % 97 == 1000000007 - 97 * (1000000007 / 97)"),
     "yes\n", ""},
    {"imaginary", {}, one_line("#if 1i"), "", "error t.c:1: imaginary number in preprocessor expression\n"},
};

// As with the expressions, each number is read inside an #if, so a well-formed floating or
// imaginary constant is still an error here, while a malformed one gets the message about its
// spelling.
TEST(ConditionalProbe, Numbers) { check(number_cases); }

// At 16 bits the largest signed value is 32767, so 65535 turns unsigned and equals -1, while
// 0x7fff + 1 overflows to a negative value. At 128 bits 1 << 100 >> 99 gives 2 without overflow,
// and the product 2^32 * 2^32 is 2^64 instead of zero. At one bit, decimal 10 is too large and its
// lowest bit is 0, so the group is skipped.
TEST(ConditionalProbe, OtherPrecisions) {
  const std::vector<if_case> cases = {
      {"16 bits", {"--set", "precision=16"}, one_line("#if 65535 == -1 && 0x7fff + 1 < 0"), "yes\n",
       "pedantic t.c:1: integer constant is so large that it is unsigned\n"
       "pedantic t.c:1: integer overflow in preprocessor expression\n"},
      {"128 bits", {"--set", "precision=128"},
       one_line("#if 0xffffffffffffffffffffffffffffffff == -1 && (1 << 100 >> 99) == 2 && 18446744073709551616 / 3 == 6148914691236517205"),
       "yes\n", ""},
      {"128-bit product", {"--set", "precision=128"}, one_line("#if 0x100000000 * 0x100000000 == 0x10000000000000000"), "yes\n", ""},
      {"1 bit", {"--set", "precision=1"}, one_line("#if 1 && 01 && 0x1 > 0"), "yes\n", ""},
      {"1 bit decimal", {"--set", "precision=1"}, one_line("#if 10"), "",
       "pedantic t.c:1: integer constant is too large for its type\n"},
  };
  // No extra argument is needed, since each case carries its own precision in its options.
  check(cases);
}

// The expression and number tables at other precisions: every run ends cleanly (the sanitizer
// build checks that no shift or signed operation misbehaves).
TEST(ConditionalProbe, TablesAtOtherPrecisions) {
  // Output is not compared here, because a changed width legitimately changes which groups are
  // taken; the tables state their results for 64 bits.
  for (const char *precision : {"precision=16", "precision=128"}) {
    // Taking addresses keeps the braced list from copying both vectors.
    for (const auto *table : {&expression_cases, &number_cases}) {
      for (const if_case &c : *table) {
        // The case is const and shared with the other tests, so the precision goes into a copy of
        // its options.
        std::vector<std::string> options = c.options;
        // The precision follows the case's own settings. The probe applies --set pairs in
        // command-line order, so a later value for the same name would win.
        options.insert(options.end(), {"--set", precision});
        auto result = run_on_text(options, c.text);
        EXPECT_EQ(result.status, 0) << c.name << " " << precision;
        // The probe starts a report with its level name, and "internal" is the name for an
        // internal error, so finding that word means the evaluator reached a state it did not
        // expect.
        EXPECT_EQ(result.err.find("internal"), std::string::npos) << c.name << " " << precision;
      }
    }
  }
}

TEST(ConditionalProbe, Conditionals) {
  check({
      {"else after else", {}, "#if 1\n#else\n#else\n#endif\n", "",
       "error t.c:3: #else after #else\nerror t.c:1: the conditional began here\n"},
      {"elif after else", {}, "#if 1\n#else\n#elif 1\n#endif\n", "",
       "error t.c:3: #elif after #else\nerror t.c:1: the conditional began here\n"},
      {"without if", {}, "#elif 1\n#else\n#endif\n", "",
       "error t.c:1: #elif without #if\nerror t.c:2: #else without #if\nerror t.c:3: #endif without #if\n"},
      {"unterminated", {}, "#if 1\nx\n", "x\n", "error t.c:1: unterminated #if\n"},
      {"unterminated names the last directive", {}, "#ifdef A\n#else\n", "", "error t.c:1: unterminated #else\n"},
      {"extra tokens", {}, "#if 1\n#endif X\n", "", "pedantic t.c:2: extra tokens at end of #endif directive\n"},
      {"ifdef in a skipped group reads no name", {}, "#if 0\n#ifdef\n#endif\n#else\nok\n#endif\n", "ok\n", ""},
      {"elif after a taken group", {}, "#if 1\na\n#elif 1 +\nb\n#else\nc\n#endif\n", "a\n",
       "error t.c:3: operator '+' has no right operand\n"},
      {"elif in a skipped group is not parsed", {}, "#if 0\n#if 1\n#elif 1 +\n#endif\n#endif\n", "", ""},
      {"elif taken", {}, "#if 0\na\n#elif 2 > 1\nb\n#else\nc\n#endif\n", "b\n", ""},
      {"ifdef and ifndef", {}, "#define X\n#ifdef X\n1\n#endif\n#ifndef X\n2\n#else\n3\n#endif\n#ifdef Y\n4\n#endif\n",
       "1\n3\n", ""},
      {"nested skipping", {}, "#if 0\n#if 1\nno\n#else\nno\n#endif\n#endif\nend\n", "end\n", ""},
  });
}

// Holds a scratch directory in which a test writes several files before running the probe there.
// The files must be written through dir before run is called, and t.c must be among them.
struct include_run {
  testsupport::scratch_dir dir;
  // Builds the command line as program, options, then t.c, and returns the captured result of the
  // run.
  testsupport::run_result run(const std::vector<std::string> &options) {
    std::vector<std::string> args = {CPP_PROBE_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("t.c");
    testsupport::run_options how;
    // A fixed locale and time zone keep the probe's output the same on each machine.
    how.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
    // Running inside the directory lets plain names such as t.c and h.h be opened, and makes the
    // trace show them without a path.
    how.cwd = dir.path();
    return testsupport::run(args, how);
  }
};

// Counts how often the trace reports entry to a file. The name is matched as a prefix, so "h.h"
// would also count a file called "h.hpp"; header names in one test must not start with one
// another.
int entries_of(const std::string &trace, const std::string &name) {
  int count = 0;
  // Each search resumes one character past the last match, which moves on to the next entry and
  // ends at npos; a trace with no entry gives 0.
  for (std::size_t at = trace.find("trace: file enter " + name); at != std::string::npos;
       at = trace.find("trace: file enter " + name, at + 1))
    ++count;
  return count;
}

// Includes the same header twice and counts entries. One entry means the reader recognized the
// guard and did not open the header's text again; two means it did not, even though the #ifndef
// may still hide the contents the second time.
TEST(ConditionalProbe, IncludeGuards) {
  // A comment before the guard is allowed, and !defined works with or without parentheses. A token
  // outside the guarded group, a longer condition such as "|| 0", or an #else each force a second
  // entry.
  const std::pair<std::string, int> headers[] = {
      {"#ifndef G\n#define G\nint g;\n#endif\n", 1},
      {"x\n#ifndef G\n#define G\nint g;\n#endif\n", 2},
      {"/* comment */\n#ifndef G\n#define G\nint g;\n#endif\n", 1},
      {"#if !defined(G)\n#define G\nint g;\n#endif\n", 1},
      {"#if !defined G\n#define G\nint g;\n#endif\n", 1},
      {"#if !defined G || 0\n#define G\nint g;\n#endif\n", 2},
      {"#ifndef G\n#define G\nint g;\n#endif\ny\n", 2},
      {"#ifndef G\n#define G\n#else\n#endif\n", 2},
  };
  for (const auto &[header, entries] : headers) {
    // A new directory and process for each header keep a guard macro or file record from carrying
    // over to the next case.
    include_run f;
    f.dir.write("h.h", header);
    f.dir.write("t.c", "#include \"h.h\"\n#include \"h.h\"\n");
    // The trace goes to standard error, so entries are counted in result.err and not in the
    // preprocessed output.
    auto result = f.run({"--trace"});
    EXPECT_EQ(entries_of(result.err, "h.h"), entries) << header;
  }
}

// Spaces inside the answer do not matter, so machine(x86) and machine( x86 ) count as the same
// assertion. A test without an answer holds while the predicate has some answer, #unassert without
// an answer removes the predicate whole, and #unassert cpu(a) leaves cpu(b) in place. Text after a
// faulty directive still comes through, as the two x lines show.
TEST(ConditionalProbe, Assertions) {
  check({
      {"re-asserted", {}, "#assert machine(x86)\n#assert machine( x86 )\n", "",
       "warning/1 t.c:1: #assert is a deprecated VORC extension\n"
       "warning/1 t.c:2: #assert is a deprecated VORC extension\n"
       "warning t.c:2: \"machine\" re-asserted\n"},
      {"test and unassert", {"--set", "warn_deprecated=0"},
       "#assert machine(x86)\n#if #machine(x86) && #machine && !#machine(arm)\nyes\n#endif\n"
       "#unassert machine\n#if #machine(x86) || #machine\nno\n#endif\n",
       "yes\n", ""},
      {"unassert one answer", {"--set", "warn_deprecated=0"},
       "#assert cpu(a)\n#assert cpu(b)\n#unassert cpu(a)\n#if !#cpu(a) && #cpu(b)\nyes\n#endif\n", "yes\n", ""},
      {"syntax errors", {"--set", "warn_deprecated=0"},
       "#assert\nx\n#assert 1\n#assert m\n#assert m(\nx\n#assert m()\n", "x\nx\n",
       "error t.c:1: assertion without predicate\nerror t.c:3: predicate must be an identifier\n"
       "error t.c:4: missing '(' after predicate\nerror t.c:5: missing ')' to complete answer\n"
       "error t.c:7: predicate's answer is empty\n"},
      {"pedantic test", {"--set", "pedantic=1"}, "#if #m\n#endif\n", "",
       "pedantic t.c:1: assertions are a VORC extension\n"},
  });
  // This goes through the -A option instead of a directive: the form machine=x86 must match the
  // test #machine(x86).
  auto result = run_on_text({"-A", "machine=x86", "--set", "warn_deprecated=0"}, "#if #machine(x86)\nyes\n#endif\n");
  EXPECT_EQ(result.out, "yes\n");
  EXPECT_EQ(result.err, "");
}

// Very deep input must end normally with the right value and no diagnostic, which an evaluator
// using the call stack per level could fail by running out of stack.
TEST(ConditionalProbe, HostileNesting) {
  std::string parens = "#if " + std::string(100000, '(') + "1" + std::string(100000, ')') + "\nyes\n#endif\n";
  // The count is odd on purpose: 99999 negations of 1 give 0, so the group is skipped, while an
  // even count would give 1 and could not be told from ignoring the operators.
  std::string nots = "#if " + std::string(99999, '!') + "1\nno\n#endif\n";
  std::string nest;
  // The openings and closings must match in number, or an unterminated or stray directive would be
  // reported and the empty err check would fail.
  for (int i = 0; i < 10000; ++i) nest += "#if 1\n";
  nest += "deep\n";
  for (int i = 0; i < 10000; ++i) nest += "#endif\n";
  // The first element spells out std::pair so that the list's type can be deduced; the two braced
  // entries then convert to it.
  for (const auto &[text, out] : {std::pair{parens, "yes\n"}, {nots, ""}, {nest, "deep\n"}}) {
    auto result = run_on_text({}, text);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
