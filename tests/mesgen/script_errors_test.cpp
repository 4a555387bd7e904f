// A script that does not read whole ends the run before any output is
// made, and its message names the line the fault is on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::scratch_dir;

struct script_error {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char *name;
  // A std::string, not a pointer, because some scripts hold zeros in the middle.
  std::string script;
  std::string message;  // "%P: " stands for the program's prefix
  bool utf16 = false;   // the script written as UTF-16 and read with -u
};

// A literal with the zeros it holds.
template <size_t size>
std::string bytes(const char (&text)[size]) {
  // The array size counts the zero the compiler adds, so one is taken off: "a\0b" has size 4 and
  // gives 3 bytes.
  return std::string(text, size - 1);
}

// Puts a zero after each byte, which is little-endian UTF-16 without a byte order mark. This holds
// for ASCII scripts; a multi-byte UTF-8 character would be split into several units. A zero in the
// script becomes a whole zero unit.
std::string as_utf16(const std::string &text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// Replaces the mark at the very start only, as messages with a line number carry no program
// prefix.
std::string expanded(const std::string &text) {
  std::string out = text;
  if (out.rfind("%P", 0) == 0) out.replace(0, 2, testsupport::program("mesgen"));
  return out;
}

class MesgenScriptErrors : public testing::TestWithParam<script_error> {};

// The scratch directory is also the working directory, so an output made before the failure would
// show up in the final listing beside the script.
TEST_P(MesgenScriptErrors, FailWithTheLineAndNoOutputs) {
  const script_error &c = GetParam();
  scratch_dir dir;
  dir.write("t.mc", c.utf16 ? as_utf16(c.script) : c.script);
  testsupport::run_options options;
  options.cwd = dir.path();
  std::vector<std::string> args{"-x", ".", "t.mc"};
  if (c.utf16) args.insert(args.begin(), "-u");
  testsupport::run_result r = testsupport::run_program("mesgen", args, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expanded(c.message));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"t.mc"});
}

const std::string two_messages_around_a_dash =
    "MessageId=1\nLanguage=English\nfirst\n.\n\n-\nMessageId=2\nLanguage=English\nsecond\n.\n";
const std::string two_messages_around_a_zero =
    bytes("MessageId=1\nLanguage=English\nfirst\n.\n\0\nMessageId=2\nLanguage=English\nsecond\n.\n");

INSTANTIATE_TEST_SUITE_P(
    Table, MesgenScriptErrors,
    testing::Values(
        script_error{"stray_dash", two_messages_around_a_dash,
                     "In t.mc at line 6: parser: illegal character 0x2d.\n"},
        script_error{"zero", two_messages_around_a_zero,
                     "In t.mc at line 5: parser: illegal character 0x0.\n"},
        script_error{"zero_utf16", two_messages_around_a_zero,
                     "In t.mc at line 5: parser: illegal character 0x0.\n", true},
        script_error{"dash_in_statement", "MessageId=-1\n",
                     "In t.mc at line 1: parser: illegal character 0x2d.\n"},
        script_error{"after_comments", ";one\n;two\nMessageId=1\nLanguage=French\nx\n.\n",
                     "In t.mc at line 4: parser: syntax error.\n"
                     "In t.mc at line 4: fatal: undeclared language identifier.\n"},
        script_error{"after_message_text",
                     "MessageId=1\nLanguage=English\na\nb\nc\n.\nMessageId=2\nLanguage=French\nx\n.\n",
                     "In t.mc at line 8: parser: syntax error.\n"
                     "In t.mc at line 8: fatal: undeclared language identifier.\n"},
        script_error{"after_quoted_file_name", "LanguageNames=(G=0x407:\"a\nb\")\nOutputBase=8\n",
                     "In t.mc at line 3: fatal: OutputBase allows 10 or 16 as value.\n"},
        script_error{"end_inside_text", "MessageId=1\nLanguage=English\nx\ny\n",
                     "In t.mc at line 4: parser: syntax error.\n"
                     "In t.mc at line 4: fatal: missing end of message text.\n"},
        script_error{"language_all_ones", "LanguageNames=(N=0xffffffff:ff)\nMessageId=1\nLanguage=N\nx\n.\n",
                     "%P: Language ident 0xffffffff is not resolvable.\n\n"},
        script_error{"language_above_32_bits",
                     "LanguageNames=(N=0xffffffffffff:ff)\nMessageId=1\nLanguage=N\nx\n.\n",
                     "%P: Language ident 0xffffffffffff is not resolvable.\n\n"},
        script_error{"language_english_in_low_bits",
                     "LanguageNames=(N=0x100000409:ff)\nMessageId=1\nLanguage=N\nx\n.\n",
                     "%P: Language ident 0x100000409 is not resolvable.\n\n"}),
    [](const testing::TestParamInfo<script_error> &info) { return std::string(info.param.name); });

// Zeros after the last line are padding, not text.
TEST(MesgenScriptLines, TrailingZerosAreIgnored) {
  scratch_dir dir;
  // Three zeros reach the file, since bytes() drops the literal's own ending zero.
  dir.write("t.mc", bytes("MessageId=1\nLanguage=English\nx\n.\n\0\0\0"));
  testsupport::run_options options;
  options.cwd = dir.path();
  testsupport::run_result r = testsupport::run_program("mesgen", {"t.mc"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  // A status of 0 could also come from a run that read nothing, so the message table must exist
  // too.
  EXPECT_TRUE(std::filesystem::exists(dir.file("MSG00001.bin")));
}

// The message of a warning names the line it is on, after texts and comments.
TEST(MesgenScriptLines, WarningAfterTextAndComments) {
  scratch_dir dir;
  dir.write("t.mc", ";note\nMessageId=1\nLanguage=English\nx\n.\nMessageId=2\nSymbolicName=A\n"
                    "SymbolicName=B\nLanguage=English\ny\n.\n");
  testsupport::run_options options;
  options.cwd = dir.path();
  testsupport::run_result r = testsupport::run_program("mesgen", {"t.mc"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "In t.mc at line 8: warning: duplicate definition of SymbolicName.\n");
}

}  // namespace
