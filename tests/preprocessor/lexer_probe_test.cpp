// The lexer through the test client: texts written byte for byte, lexed with --as-text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_cases.h"

namespace {

// Built with an explicit length, since a string made from the literal "\0" would stop at the null
// and be empty.
const std::string nul(1, '\0');

const probetest::text_case cases[] = {
    {"splice with blanks", {}, "a \\  \nb\n", "a b\n", "warning t.c:1:3: backslash and newline separated by space\n"},
    {"ignored trigraph", {"--lang=0", "--tokens"}, "x ?\?= y\n", "1:1 NAME x\n1:3 ? ?\n1:4 ? ?\n1:5 = =\n1:7 NAME y\n",
     "warning/4 t.c:1:3: trigraph ?\?= ignored, use -trigraphs to enable\n"},
    {"converted trigraphs", {"--lang=3", "--set", "warn_trigraphs=1"}, "a?\?(1?\?)\n", "a[1]\n",
     "warning/4 t.c:1:2: trigraph ?\?( converted to [\nwarning/4 t.c:1:4: trigraph ?\?) converted to ]\n"},
    {"backslash-newline at end", {}, "a \\\n", "a\n", "pedantic t.c:1:3: backslash-newline at end of file\n"},
    {"backslash without newline", {"--tokens"}, "a \\", "1:1 NAME a\n1:3 OTHER \\\n", ""},
    {"slash star slash", {}, "/*/ */ x\n", "x\n", ""},
    {"nested comment start, quiet", {}, "/* /* */ y\n", "y\n", ""},
    {"nested comment start", {"--set", "warn_comments=1"}, "/* /* */ y\n", "y\n",
     "warning/2 t.c:1:4: \"/*\" within comment\n"},
    {"multi-line comment, quiet", {"--tokens"}, "// a \\\nb\nc\n", "3:1 NAME c\n", ""},
    {"multi-line comment", {"--set", "warn_comments=1", "--tokens"}, "// a \\\nb\nc\n", "3:1 NAME c\n",
     "warning/2 t.c:1: multi-line comment\n"},
    {"unterminated comment", {}, "x /* abc\n", "x\n", "error t.c:1: unterminated comment\n"},
    {"null between tokens", {}, "a " + nul + " b\n", "a b\n", "warning t.c:1: null character(s) ignored\n"},
    {"line ends", {"--tokens"}, "a\r\nb\rc\n", "1:1 NAME a\n2:1 NAME b\n3:1 NAME c\n", ""},
    {"less colon colon in C++11", {"--lang=9", "--tokens"}, "a<::b\n",
     "1:1 NAME a\n1:2 < <\n1:3 :: ::\n1:5 NAME b\n", ""},
    {"less colon colon in C++98", {"--lang=7", "--tokens"}, "a<::b\n",
     "1:1 NAME a\n1:2 [ <:\n1:4 : :\n1:5 NAME b\n", ""},
    {"digraph paste", {"--tokens"}, "%:%:\n", "1:1 ## %:%:\n", ""},
    {"digraph hash and percent", {"--tokens"}, "x %:%\n", "1:1 NAME x\n1:3 # %:\n1:5 % %\n", ""},
    {"u8 prefixes", {"--lang=1", "--tokens"}, "u8'a' u8\"a\"\n", "1:1 NAME u8\n1:3 CHAR 'a'\n1:7 UTF8STRING u8\"a\"\n",
     ""},
    {"unterminated string", {"--tokens"}, "\"abc\n", "1:1 OTHER \"abc\n",
     "pedantic t.c:1: missing terminating \" character\n"},
    {"unterminated string in assembler", {"--lang=11", "--tokens"}, "\"abc\n", "1:1 OTHER \"abc\n", ""},
    {"raw string", {"--tokens"}, "R\"x(a)x\"\n", "1:1 STRING R\"x(a)x\"\n", ""},
    {"raw delimiter too long", {"--tokens"}, "R\"abcdefghijklmnopq(a)abcdefghijklmnopq\"\n",
     "1:1 OTHER R\n1:2 STRING \"abcdefghijklmnopq(a)abcdefghijklmnopq\"\n",
     "error t.c:1:19: raw string delimiter longer than 16 characters\n"},
    {"raw string over a splice", {"--tokens"}, "R\"x(a\\\nb)x\" c\n", "1:1 STRING R\"x(a\\\nb)x\"\n2:6 NAME c\n", ""},
    {"raw string keeps trigraphs", {"--set", "trigraphs=1", "--tokens"}, "R\"x(?\?=)x\"\n",
     "1:1 STRING R\"x(?\?=)x\"\n", ""},
    {"literal suffixes", {"--lang=9", "--tokens"}, "\"a\"x \"a\"_x\n",
     "1:1 STRING \"a\"\n1:4 NAME x\n1:6 STRING_USERDEF \"a\"_x\n",
     "warning/19 t.c:1: invalid suffix on literal; C++11 requires a space between literal and identifier\n"},
    {"assembler hands unknown directive lines back", {"--lang=11", "--tokens"}, "#x 1\n",
     "1:1 # #\n1:2 NAME x\n1:4 NUMBER 1\n", ""},
    {"name then number", {}, "a 1.5 b .5 a.5\n", "a 1.5 b .5 a.5\n", ""},
    {"unterminated raw string", {"--tokens"}, "R\"x(a\nb\n", "", "error t.c:1: unterminated raw string\n"},
};

TEST(LexerProbe, Cases) {
  // Some rows come in pairs that differ only in an option. a<::b gives < and :: with --lang=9, but
  // the digraph <: and a single colon with --lang=7; comment warnings appear only with
  // warn_comments=1.
  for (const probetest::text_case &c : cases) {
    auto result = probetest::run_on_text(c.options, c.text);
    // The client exits with 0 even for rows that expect an error report, so errors show up only in
    // the compared text.
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

TEST(LexerProbe, ScannerChoiceAndForcedScanners) {
  testsupport::run_options run;
  auto shown = testsupport::run({CPP_PROBE_PATH, "--show-scanner"}, run);
  // The choice depends on the processor, so both answers are accepted.
  EXPECT_TRUE(shown.out == "scanner sse4.2\n" || shown.out == "scanner sse2\n") << shown.out;
  // Each scanner is forced in turn on the same text and must give the same result.
  for (const char *scanner : {"bytes", "sse2"}) {
    auto result = probetest::run_on_text({std::string("--scanner=") + scanner}, "a ?\?/\n b \\\n c\n");
    // Trigraphs are off here, so ?\?/ does not act as a backslash and the first line ends
    // normally. The real backslash joins the next two lines into "b c".
    EXPECT_EQ(result.out, "a ?\?/\nb c\n") << scanner;
  }
  // An unknown scanner name is refused with exit status 2.
  EXPECT_EQ(testsupport::run({CPP_PROBE_PATH, "--scanner=avx"}, run).status, 2);
}

}  // namespace
