// The script scanner and parser in-process, with the commands recorded, and
// the scanner input layer under them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quarrix/scanner_input/scanner_input.h"
#include "quarrix/symmark/mri_script.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> record;

std::string joined(const mri_name_list *list) {
  std::string out;
  for (; list != nullptr; list = list->next) out += (out.empty() ? "" : ",") + std::string(list->name);
  return out;
}

const mri_command_ops recorder = {
    [](const char *name, bool create) { record.push_back((create ? "create " : "open ") + std::string(name)); },
    [](const char *name, mri_name_list *list) { record.push_back("addlib " + std::string(name) + " (" + joined(list) + ")"); },
    [](mri_name_list *list) { record.push_back("addmod " + joined(list)); },
    [] { record.push_back("clear"); },
    [](mri_name_list *list) { record.push_back("delete " + joined(list)); },
    [](const char *name, mri_name_list *list, const char *output) {
      record.push_back("directory " + std::string(name) + " (" + joined(list) + ") " +
                       (output != nullptr ? output : "-"));
    },
    [](mri_name_list *list) { record.push_back("extract " + joined(list)); },
    [] { record.push_back("list"); },
    [](mri_name_list *list) { record.push_back("replace " + joined(list)); },
    [] { record.push_back("save"); },
    [] { record.push_back("end"); },
    [] { record.push_back("verbose"); },
    [] { record.push_back("prompt"); },
    [](int line) { record.push_back("stray " + std::to_string(line)); },
    [](int line) { std::printf("Syntax error in archive script, line %d\n", line); },
};

struct parsed {
  std::vector<std::string> commands;  // without the prompts
  std::string out;                    // syntax errors, then echoes
};

parsed parse(const std::string &text) {
  record.clear();
  mri_line_count = 0;
  char *echo = nullptr;
  size_t echo_size = 0;
  FILE *echo_stream = open_memstream(&echo, &echo_size);
  yy_scan_bytes(text.data(), text.size());
  yy_set_output(echo_stream);
  testing::internal::CaptureStdout();
  mri_script_parse_with(&recorder);
  std::string errors = testing::internal::GetCapturedStdout();
  yy_scanner_release();
  fclose(echo_stream);
  parsed p;
  p.out = errors + std::string(echo, echo_size);
  free(echo);
  for (const auto &c : record)
    if (c != "prompt") p.commands.push_back(c);
  return p;
}

std::string error_line(int line) {
  return "Syntax error in archive script, line " + std::to_string(line) + "\n";
}

struct parse_case {
  const char *script;
  std::vector<std::string> commands;
  std::string out;
};

const parse_case parse_cases[] = {
    {"CREATE lib.a\nADDMOD a.o b.o\nSAVE\nEND\n", {"create lib.a", "addmod b.o,a.o", "save", "end"}, ""},
    {"create x\naddmod ,a.o,b.o c.o\n", {"create x", "addmod c.o,b.o,a.o"}, ""},
    {"ADDLIB lib.a (a.o, b.o)\nADDLIB lib.a\n", {"addlib lib.a (b.o,a.o)", "addlib lib.a ()"}, ""},
    {"DIRECTORY lib.a (x.o) out\nDIRECTORY lib.a\n", {"directory lib.a (x.o) out", "directory lib.a () -"}, ""},
    {"CLEAR\nLIST\nVERBOSE\nREPLACE a\nDELETE b\nEXTRACT c\n",
     {"clear", "list", "verbose", "replace a", "delete b", "extract c"}, ""},
    // END stops reading; the HELP after it is never seen.
    {"END\nHELP\n", {"end"}, ""},
    // Mixed case is a name, and so is a keyword with more name characters;
    // a lone name is always reported.
    {"Addmod a.o\nADDMODX\n", {}, error_line(1) + error_line(1) + error_line(2)},
    // After an error, the next is reported only three tokens on.
    {"HELP\nHELP\nHELP\n", {}, error_line(1)},
    {"HELP\nHELP\nSAVE\nHELP\n", {"save"}, error_line(1) + error_line(4)},
    {"ADDMOD a.o +\nb.o\nHELP\n", {"addmod b.o,a.o"}, error_line(3)},
    // A line end where a name belongs is reported on the next line.
    {"OPEN\nSAVE\n", {"save"}, error_line(2)},
    {"ADDMOD a.o,\n", {}, error_line(2)},
    {"ADDMOD a.o (b)\nSAVE\n", {"save"}, error_line(1)},
    // The last line needs no line end; a command cut there is refused.
    {"ADDMOD a.o", {"addmod a.o"}, ""},
    {"CREATE lib.a\nSAVE", {"create lib.a", "save"}, ""},
    {"ADDLIB lib.a (a.o", {}, error_line(1)},
    {"SAVE ; comment\n* all comment\nsave * comment\n", {"save", "save"}, ""},
    // Tabs and carriage returns are blanks; any other character no token
    // takes goes to the stray-character command, never to the output.
    {"\tfoo\r\n", {}, error_line(1)},
    {"CREATE\tx\r\nSAVE\r\n", {"create x", "save"}, ""},
    {"OPEN a\"b\n", {"open a", "stray 1"}, error_line(1)},
    {"\nADDMOD a.o+b.o #c.o\n", {"stray 2", "stray 2", "addmod c.o,b.o,a.o"}, ""},
    // A continuation before a CRLF line end, and names in double quotes.
    {"ADDMOD a.o +\r\nb.o\r\nHELP\r\n", {"addmod b.o,a.o"}, error_line(3)},
    {"CREATE \"lib.a\"\nADDMOD \"my file.o\",b.o \"SAVE\"\n",
     {"create lib.a", "addmod SAVE,b.o,my file.o"}, ""},
    {"OPEN \"\"\n", {"stray 1", "stray 1"}, error_line(2)},
    {"ADDMOD a.o + \r\n", {"stray 1", "addmod a.o"}, ""},
};

void PrintTo(const parse_case &c, std::ostream *os) { *os << testing::PrintToString(std::string(c.script)); }

class MriParse : public testing::TestWithParam<parse_case> {};

TEST_P(MriParse, RecordsCommandsAndErrors) {
  const parse_case &c = GetParam();
  parsed p = parse(c.script);
  EXPECT_EQ(p.commands, c.commands) << c.script;
  EXPECT_EQ(p.out, c.out) << c.script;
}

INSTANTIATE_TEST_SUITE_P(Table, MriParse, testing::ValuesIn(parse_cases),
                         [](const auto &info) { return testsupport::row_test_name(info.index, info.param.script); });

TEST(MriParse, PromptBeforeEachCommandLine) {
  parse("SAVE\n\nHELP\nEND\n");
  EXPECT_EQ(record, (std::vector<std::string>{"prompt", "save", "prompt", "prompt", "prompt", "end"}));
}

// A name longer than any buffer the layer starts with, read from a stream in
// pieces, comes back whole.
TEST(ScannerInput, LongTokenAcrossRefills) {
  std::string name(40000, 'n');
  FILE *stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  std::string text = "ADDMOD " + name + "\nSAVE\n";
  fwrite(text.data(), 1, text.size(), stream);
  rewind(stream);
  mri_line_count = 0;
  yy_set_input(stream);
  std::vector<int> tokens;
  std::string long_name;
  for (int t = mri_script_lex(); t != MRI_TOKEN_END; t = mri_script_lex()) {
    tokens.push_back(t);
    if (t == MRI_TOKEN_NAME) {
      long_name = mri_token_text;
      free(mri_token_text);
    }
  }
  yy_scanner_release();
  fclose(stream);
  EXPECT_EQ(tokens, (std::vector<int>{MRI_TOKEN_ADDMOD, MRI_TOKEN_NAME, MRI_TOKEN_NEWLINE,
                                      MRI_TOKEN_SAVE, MRI_TOKEN_NEWLINE}));
  EXPECT_EQ(long_name, name);
  EXPECT_EQ(mri_line_count, 2);
}

TEST(ScannerInput, BuffersStackAndCallerStorage) {
  char storage[] = {'S', 'A', 'V', 'E', '\0', '\0'};
  EXPECT_EQ(yy_scan_buffer(storage, 5), nullptr);  // not two NULs at its end
  yy_input_buffer *outer = yy_scan_buffer(storage, sizeof storage);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(mri_script_lex(), MRI_TOKEN_SAVE);
  // A pushed buffer is read first, then the one below goes on.
  yy_input_buffer *inner = yy_scan_text("x");
  yy_select_buffer(outer);
  yy_push_input_buffer(inner);
  EXPECT_EQ(mri_script_lex(), MRI_TOKEN_NAME);
  free(mri_token_text);
  EXPECT_EQ(mri_script_lex(), MRI_TOKEN_END);
  yy_pop_input_buffer();
  EXPECT_EQ(mri_script_lex(), MRI_TOKEN_END);
  yy_scanner_release();
}

}  // namespace
