// Traditional (text) mode through the test client: each logical line's output text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "probe_cases.h"

namespace {

// Puts the switch to text mode first and a case's own options after it.
std::vector<std::string> trad(std::vector<std::string> extra = {}) {
  std::vector<std::string> options = {"--set", "traditional=1"};
  options.insert(options.end(), extra.begin(), extra.end());
  return options;
}

// Uses EXPECT throughout, so one failing case does not hide the ones after it; the case's name is
// printed to tell which failed.
void check(const std::vector<probetest::text_case> &cases) {
  for (const auto &c : cases) {
    auto result = probetest::run_on_text(c.options, c.text);
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

// In this mode a parameter is replaced even inside quotes, and quotes in the argument are then
// escaped: a "b" c put into "x" gives "a \"b\" c". A newline within arguments becomes a blank, so
// f(1, and 2) on two lines give [1| 2]. After a wrong argument count the name and the text read so
// far are dropped and the rest stays, which is why two(1) leaves "1)". A macro that names itself
// is reported and its use is left as text.
TEST(Traditional, Substitution) {
  check({
      {"argument inside quotes", trad(), "#define str(x) \"x\"\nstr(a \"b\" c)\n", "\"a \\\"b\\\" c\"\n", ""},
      {"unbalanced quote", trad(), "#define str(x) \"x\"\nstr(a\"b)\n", "",
       "error t.c:2: unterminated argument list invoking macro \"str\"\n"},
      {"name and ( on two lines", trad(), "#define f(x) x\nf\n(1)\n", "1\n", ""},
      {"name without arguments keeps its newline", trad(), "#define f(x) x\nf\nx\n", "f\nx\n", ""},
      {"newline inside arguments", trad(), "#define f(x,y) [x|y]\nf(1,\n2)\n", "[1| 2]\n", ""},
      {"whitespace of arguments kept", trad(), "#define f(x,y) [x|y]\nf( 1 ,  2 )\n", "[ 1 |  2 ]\n", ""},
      {"empty call of no parameters", trad(), "#define n() N\nn()\n", "N\n", ""},
      {"too few", trad(), "#define two(a,b) a b\ntwo(1)\n", "1)\n",
       "error t.c:2: macro \"two\" requires 2 arguments, but only 1 given\n"},
      {"too many", trad(), "#define n() N\nn(1)\n", "1)\n", "error t.c:2: macro \"n\" passed 1 arguments, but takes just 0\n"},
      {"nested uses", trad(), "#define g(x) x\ng(g(g(1)))\n", "1\n", ""},
      {"object-like names itself", trad(), "#define r r\nr\n", "r\n",
       "error t.c:2: detected recursion whilst expanding macro \"r\"\n"},
      {"function-like names itself", trad(), "#define f(x) f(x)\nf(1)\n", "f(1)\n",
       "error t.c:2: detected recursion whilst expanding macro \"f\"\n"},
      {"every character escaped", trad(), "#define s(x) \"x\"\ns(\"\")\n", "\"\\\"\\\"\"\n", ""},
      {"unterminated at a directive end", trad(), "#define t(x) x\n#if t(\n#endif\nok\n", "ok\n",
       "error t.c:2: unterminated argument list invoking macro \"t\"\nerror t.c:2: #if with no expression\n"},
  });
}

TEST(Traditional, QuoteAndBackslashArguments) {
  // Each argument must copy cleanly; the sanitizer tree checks the buffer sizes.
  const char *arguments[] = {"\"\"", "\"\\\"\"", "\\\\", "'\"'", "\"\\\\\"", "a\\\"b", "\"\"\"\"", "\\"};
  for (const char *argument : arguments) {
    // The parameter stands both inside and outside quotes, so one expansion needs escaped copies,
    // which are longer than the argument, and a plain one. For the argument "" the escaped copy is
    // \"\", four characters instead of two.
    std::string text = "#define s(x) \"x\" x \"x\"\ns(" + std::string(argument) + ")\nend\n";
    auto result = probetest::run_on_text(trad(), text);
    EXPECT_EQ(result.status, 0) << argument;
    // The exact expansion is not compared. Finding the last line shows that the odd quotes and
    // backslashes did not swallow the text after the call.
    EXPECT_NE(result.out.find("end\n"), std::string::npos) << argument;
  }
}

// 65535 is the largest 16-bit number, so a macro with that many parameters must work and one with
// 65536 must be refused.
TEST(Traditional, ParameterNumbersStayWithin16Bits) {
  // Builds a parameter list: list(3) is "p0,p1,p2".
  auto list = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i != 0 ? ",p" : "p") + std::to_string(i);
    return text;
  };
  std::string args;
  for (int i = 0; i < 65535; ++i) args += (i != 0 ? "," : "") + std::to_string(i);
  // The arguments are the numbers 0 to 65534, so p0 and the last parameter, p65534, expand to
  // their own numbers. A parameter number cut short would pick another argument and show in the
  // output.
  auto result = probetest::run_on_text(
      trad(), "#define big(" + list(65536) + ") x\n#define k(" + list(65535) + ") [p0 p65534]\nk(" + args + ")\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "[0 65534]\n");
  EXPECT_EQ(result.err, "error t.c:1: syntax error in macro parameter list\n");
}

TEST(Traditional, Comments) {
  check({
      {"kept in a body", trad({"--set", "drop_comments_in_macros=0", "--macro", "C"}), "#define C /* c */ x\nC\n",
       " x\nC /* c */ x\n", ""},
      {"dropped from a body", trad({"--set", "drop_comments_in_macros=1", "--macro", "C"}), "#define C a/* c */b\n",
       "C ab\n", ""},
      {"blank in other directives", trad(), "#if 1/**/+1\nyes\n#endif\n", "yes\n", ""},
      {"kept outside directives", trad({"--set", "drop_comments=0"}), "a /* c */ b\n", "a /* c */ b\n", ""},
      {"dropped outside directives", trad({"--set", "drop_comments=1"}), "a /* c */ b\n", "a  b\n", ""},
      {"unterminated", trad({"--set", "drop_comments=1"}), "x\n/* open\nmore\n", "x\n\n",
       "error t.c:2: unterminated comment\n"},
  });
}

// Two bodies count as the same if they differ just in the amount of white space outside quotes;
// inside a literal the blanks must match exactly.
TEST(Traditional, Redefinition) {
  check({
      {"whitespace outside quotes", trad({"--set", "pedantic=1"}), "#define D  a   b\n#define D a b\n", "", ""},
      {"whitespace inside a literal", trad({"--set", "pedantic=1"}), "#define E \"a  b\"\n#define E \"a b\"\n", "",
       "pedantic t.c:2: \"E\" redefined\nnote t.c:1: this is the location of the previous definition\n"},
      {"parameter blocks", trad({"--set", "pedantic=1"}), "#define F(a) a  +  a\n#define F(a) a + a\n", "", ""},
  });
}

// With --macro the stored definition is printed, so blanks around the body are gone and macros
// named in it are not expanded. In the "defined" case X has an empty body: the operator must see
// the name itself, because expanding it first would leave defined() with no operand.
TEST(Traditional, Directives) {
  check({
      {"body spelled with parameters", trad({"--macro", "two"}), "#define two(a,b)  a + \"b\"  \n",
       "two(a,b) a + \"b\"\n", ""},
      {"body not expanded", trad({"--macro", "B"}), "#define A 1\n#define B A\n", "B A\n", ""},
      {"if expands", trad(), "#define ONE 1\n#if ONE\nyes\n#else\nno\n#endif\n", "yes\n", ""},
      {"defined", trad(), "#define X\n#if defined(X) && defined X\nyes\n#endif\n", "yes\n", ""},
      {"null directive", trad(), "#\nx\n", "x\n", ""},
      {"unknown directive stays text in assembler", trad({"--lang=11"}), "# foo bar\nx\n", "# foo bar\nx\n", ""},
      {"unknown directive", trad(), "#foo\n", "", "error t.c:1: invalid preprocessing directive #foo\n"},
  });
}

// The first #include gets its file name by expanding H and finds inc/h.h relative to t.c. The
// second is found through -I inc, which is relative to the working directory set below.
TEST(Traditional, Includes) {
  testsupport::scratch_dir dir;
  std::filesystem::create_directories(dir.path() + "/inc");
  dir.write("inc/h.h", "from h\n");
  dir.write("t.c", "#define H \"inc/h.h\"\n#include H\n#include <h.h>\n");
  testsupport::run_options how;
  how.cwd = dir.path();
  auto result = testsupport::run({CPP_PROBE_PATH, "--set", "traditional=1", "-I", "inc", "t.c"}, how);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "from h\nfrom h\n");
  EXPECT_EQ(result.err, "");
}

// The text starts with an empty line so that __LINE__ must give 2 and not the value of the first
// line. __STDC__ and _Pragma are left as plain text in this mode.
TEST(Traditional, Builtins) {
  check({
      {"line file and the two left out", trad({"--builtins"}), "\n__LINE__ __FILE__\n__STDC__ _Pragma(\"once\")\n",
       "\n2 \"t.c\"\n__STDC__ _Pragma(\"once\")\n", ""},
  });
}

// Comparing with token mode works here because the sample has blanks at the same places in both
// outputs.
TEST(Traditional, AgreesWithTokenMode) {
  const std::string text = "#define ONE 1\n#define add(a,b) a + b\nadd(ONE,2)\n";
  auto token_mode = probetest::run_on_text({}, text);
  auto text_mode = probetest::run_on_text(trad(), text);
  EXPECT_EQ(token_mode.out, "1 + 2\n");
  EXPECT_EQ(text_mode.out, token_mode.out);
}

// Asking for tokens in text mode is refused with status 2, unlike running out of memory, which
// ends with 1.
TEST(Traditional, TokensRefused) {
  auto result = probetest::run_on_text(trad({"--tokens"}), "x\n");
  EXPECT_EQ(result.status, 2);
}

#if !defined(__has_feature)
// For compilers without this operator. An undefined name followed by parentheses is a syntax error
// in #if, so the test below needs some definition; 0 leaves the decision to __SANITIZE_ADDRESS__.
#define __has_feature(x) 0
#endif

// The macro repeats its argument eight times and the calls nest 18 deep, so full expansion would
// need 8^18, or 2^54, copies of "1". That is far beyond the limit of 600000 KiB, about 586 MiB.
TEST(Traditional, MacroBombRunsOutOfMemory) {
#if __has_feature(address_sanitizer) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
  std::string text = "#define a(x) x x x x x x x x\n";
  std::string call = "1";
  // Wraps the call from the inside out: a(1), then a(a(1)), and so on.
  for (int i = 0; i < 18; ++i) call = "a(" + call + ")";
  testsupport::scratch_dir dir;
  dir.write("t.c", text + call + "\n");
  testsupport::run_options how;
  how.cwd = dir.path();
  // Standard output is discarded because of its possible size, while the error text is still
  // captured. exec makes the status the probe's own.
  auto result = testsupport::run(
      {"/bin/sh", "-c", "ulimit -v 600000; exec \"$0\" --set traditional=1 t.c >/dev/null", CPP_PROBE_PATH}, how);
  // Status 1 with a message means that the failed allocation was handled and did not end the
  // process by a signal.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("out of memory"), std::string::npos) << result.err;
#endif
}

}  // namespace
