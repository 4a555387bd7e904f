// The message module: caret width, prefixes, classification, the actions
// after fatal and internal errors, and the internal-error report of the
// coverage tool.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <regex>
#include <string>

#include "line_table_helpers.h"
#include "tallyrep/tally_fixture.h"
#include "vorc/diagnostics/diagnostics.h"

namespace {

// Runs the call with standard error on a pseudo-terminal.
int caret_width_on_terminal(const char *columns, int hint = 0) {
  // The width depends on standard error, so the slave side of a new pseudo-terminal takes its
  // place while the context is set up. A result of -1 means no terminal could be opened and equals
  // none of the expected widths.
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  int saved = dup(STDERR_FILENO);
  dup2(slave, STDERR_FILENO);
  if (columns != nullptr) setenv("COLUMNS", columns, 1);
  else unsetenv("COLUMNS");
  message_context context{};
  init_diagnostic_context(&context, 1);
  set_caret_width(&context, hint);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(slave);
  close(master);
  unsetenv("COLUMNS");
  free(context.option_kinds);
  return context.caret_width;
}

class MessageReporting : public testing::Test {
 protected:
  void SetUp() override {
    lmap_table_init(&line_table);
    lmap_add_ordinary_map(&line_table, LMAP_ENTER, 0, "a.c", 1);
    for (int line = 1; line <= 9; ++line) lines[line] = lmap_start_line(&line_table, line, 0);
    init_diagnostic_context(&context, 5);
  }
  // Frees the arrays held by the context. Those a test never needed are still null from the zeroed
  // context, which free accepts.
  void TearDown() override {
    free(context.option_kinds);
    free(context.history);
    free(context.push_stack);
    release_line_table(&line_table);
  }
  // Reports one message and returns what reached standard error.
  std::string report(int kind, lmap_location location, int option, const char *format) {
    testing::internal::CaptureStderr();
    report_uncaptured(kind, location, option, format);
    return testing::internal::GetCapturedStderr();
  }
  // For death tests, whose own capture must see the output.
  void report_uncaptured(int kind, lmap_location location, int option, const char *format, ...) {
    // The ellipsis serves only to obtain a va_list; callers pass nothing through it, so a format
    // may use %< and %> but no conversion that takes an argument.
    va_list args;
    va_start(args, format);
    message_info message{};
    message_info_set(&message, format, &args, location, kind);
    message.option = option;
    report_message(&context, &message);
    va_end(args);
  }
  message_context context{};
  lmap_location lines[10] = {};
};

TEST_F(MessageReporting, CaretWidth) {
  // One column is kept free, so 80 gives 79. A width of 1 would leave nothing and counts as no
  // limit. A missing, overflowing or negative COLUMNS is ignored, and the fallback of INT_MAX also
  // loses one. A nonzero hint wins over COLUMNS: 40 gives 39.
  EXPECT_EQ(caret_width_on_terminal("80"), 79);
  EXPECT_EQ(caret_width_on_terminal("1"), INT_MAX);
  EXPECT_EQ(caret_width_on_terminal(nullptr), INT_MAX - 1);
  EXPECT_EQ(caret_width_on_terminal("99999999999999999999"), INT_MAX - 1);
  EXPECT_EQ(caret_width_on_terminal("-5"), INT_MAX - 1);
  EXPECT_EQ(caret_width_on_terminal("80", 40), 39);
  // Standard error here is not a terminal.
  setenv("COLUMNS", "80", 1);
  init_diagnostic_context(&context, 1);
  unsetenv("COLUMNS");
  EXPECT_EQ(context.caret_width, INT_MAX);
}

TEST_F(MessageReporting, Prefixes) {
  message_info message{};
  message.location = lmap_column_position(&line_table, 3);
  message.kind = MESSAGE_WARNING;
  context.show_column = true;
  char *text = diagnostic_build_prefix(&context, &message);
  EXPECT_STREQ(text, "a.c:9:3: warning: ");
  free(text);
  context.show_column = false;
  text = diagnostic_build_prefix(&context, &message);
  EXPECT_STREQ(text, "a.c:9: warning: ");
  free(text);
  message.location = 0;
  message.kind = MESSAGE_ERROR;
  text = diagnostic_build_prefix(&context, &message);
  EXPECT_STREQ(text, "tallyrep: error: ");
  free(text);
  EXPECT_EQ(report(MESSAGE_ERROR, lines[2], 0, "bad %<thing%>"), "a.c:2: error: bad 'thing'\n");
  // Building an error prefix, as above, does not count as an error; only the reported message
  // does.
  EXPECT_EQ(context.counts[MESSAGE_ERROR], 1);
}

TEST_F(MessageReporting, ClassificationByOption) {
  EXPECT_EQ(report(MESSAGE_WARNING, lines[2], 2, "w"), "a.c:2: warning: w\n");
  // The call returns the kind set for the option before, here none. Location 0 ties the change to
  // no particular line.
  EXPECT_EQ(classify_message_option(&context, 2, MESSAGE_IGNORED, 0), MESSAGE_UNSPECIFIED);
  EXPECT_EQ(report(MESSAGE_WARNING, lines[2], 2, "w"), "");
  EXPECT_EQ(classify_message_option(&context, 9, MESSAGE_ERROR, 0), 0);  // no such option
  // From line 4 on, option 3 is an error; a push at 5 and pop at 7 hide
  // what came between.
  classify_message_option(&context, 3, MESSAGE_ERROR, lines[4]);
  push_message_classification(&context);
  classify_message_option(&context, 3, MESSAGE_IGNORED, lines[6]);
  pop_message_classification(&context, lines[7]);
  EXPECT_EQ(report(MESSAGE_WARNING, lines[3], 3, "x"), "a.c:3: warning: x\n");
  EXPECT_EQ(report(MESSAGE_WARNING, lines[5], 3, "x"), "a.c:5: error: x\n");
  EXPECT_EQ(report(MESSAGE_WARNING, lines[6], 3, "x"), "");
  EXPECT_EQ(report(MESSAGE_WARNING, lines[8], 3, "x"), "a.c:8: error: x\n");
  EXPECT_TRUE(context.some_warnings_are_errors);
  testing::internal::CaptureStderr();
  finish_messages(&context);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tallyrep: some warnings being treated as errors\n");
}

TEST_F(MessageReporting, AllWarningsAsErrors) {
  context.warnings_are_errors = true;
  EXPECT_EQ(report(MESSAGE_WARNING, lines[1], 0, "w"), "a.c:1: error: w\n");
  testing::internal::CaptureStderr();
  finish_messages(&context);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tallyrep: all warnings being treated as errors\n");
}

// A starter hook that reports a second message while the first is still being reported. The inner
// format takes no arguments, so a null va_list pointer is enough.
void report_again(message_context *context, message_info *) {
  message_info inner{};
  va_list *none = nullptr;
  message_info_set(&inner, "inner", none, 0, MESSAGE_ERROR);
  report_message(context, &inner);
}

TEST_F(MessageReporting, ReentryEndsTheProcess) {
  context.starter = report_again;
  // EXPECT_EXIT runs the statement in a child process, so the exit with status 4 leaves this one
  // running. The pattern leaves room for other text, such as frames, between its two parts.
  EXPECT_EXIT(report_uncaptured(MESSAGE_ERROR, 0, 0, "outer"), testing::ExitedWithCode(4),
              "Internal compiler error: Error reporting routines re-entered.\n"
              "(.|\n)*Please submit a full bug report,");
}

TEST_F(MessageReporting, InternalErrorAfterErrors) {
  report(MESSAGE_ERROR, lines[2], 0, "first");
  EXPECT_EXIT(report_uncaptured(MESSAGE_INTERNAL, lines[3], 0, "broken"), testing::ExitedWithCode(4),
              "a.c:3: confused by earlier errors, bailing out");
}

TEST_F(MessageReporting, FatalErrorTerminates) {
  EXPECT_EXIT(report_uncaptured(MESSAGE_FATAL, 0, 0, "no input"), testing::ExitedWithCode(1),
              "tallyrep: fatal error: no input\ncompilation terminated.\n");
}

TEST_F(MessageReporting, MaxErrors) {
  context.max_errors = 2;
  // The first error brings the count to 1 and returns; the second reaches the limit of 2 and ends
  // the process.
  report(MESSAGE_ERROR, lines[1], 0, "one");
  EXPECT_EXIT(report_uncaptured(MESSAGE_ERROR, lines[2], 0, "two"), testing::ExitedWithCode(1),
              "compilation terminated due to -fmax-errors=2.");
}

TEST_F(MessageReporting, IncludeChainAndCaret) {
  testsupport::scratch_dir dir;
  std::string header = dir.write("b.h", "int\tx = 1 +;\n");
  lmap_add_ordinary_map(&line_table, LMAP_ENTER, 0, header.c_str(), 1);
  lmap_start_line(&line_table, 1, 0);
  // Column 11 is the plus sign, with the tab counted as one column. The source line is printed
  // with the tab as a space and one extra space in front, so 11 spaces put the caret under the
  // plus.
  lmap_location at = lmap_column_position(&line_table, 11);
  context.show_caret = true;
  context.caret_width = 200;
  std::string text = report(MESSAGE_ERROR, at, 0, "expected expression");
  EXPECT_EQ(text, "In file included from a.c:9:\n" + header + ":1: error: expected expression\n int x = 1 +;\n" +
                      std::string(11, ' ') + "^\n");
}

struct frame_row {
  const char *file;
  const char *function;
  int expected_return;
  const char *expected;
};

TEST_F(MessageReporting, FramePrinter) {
  const frame_row rows[] = {
      {nullptr, nullptr, 0, ""},
      {"/src/vorc/diagnostics/message.cpp", "report_message", 0, ""},
      {"x.cpp", "_Z3fooi", 0, "0x10 foo(int)\n\tx.cpp:7\n"},
      {nullptr, "plain", 0, "0x10 plain\n\t???:7\n"},
      {"y.cpp", nullptr, 0, "0x10 ???\n\ty.cpp:7\n"},
      {"/src/vorc/diagnostics/message.cpp", "later", 0, "0x10 later\n\t/src/vorc/diagnostics/message.cpp:7\n"},
      {"m.cpp", "main", 1, ""},
  };
  // The count carries over from row to row, so their order matters: the message.cpp frame that
  // comes before any printed one is skipped, while the later one, after three printed frames,
  // appears. A return of 1 stops the walk, as at main.
  int count = 0;
  for (const frame_row &row : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(backtrace_frame_print(&count, 0x10, row.file, 7, row.function), row.expected_return);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected) << (row.function ? row.function : "-");
  }
  int many = 0;
  testing::internal::CaptureStderr();
  int stopped_at = -1;
  // Frames 0 to 19 are printed and the next call returns 1. The bound of 25 ends the loop even if
  // the printer never asks to stop.
  for (int i = 0; i < 25 && stopped_at < 0; ++i) {
    if (backtrace_frame_print(&many, 0x20, "z.c", i, "f") == 1) stopped_at = i;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(stopped_at, 20);
  EXPECT_EQ(many, 20);
  int other = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(backtrace_frame_print(&other, 0x30, "z.c", 1, "main(int, char**)"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MessageReporting, BacktraceErrorReport) {
  testing::internal::CaptureStderr();
  // The number selects the form: -1 prints nothing, 0 the text alone, and an errno value adds its
  // description.
  backtrace_error_report(nullptr, "no debug info", -1);
  backtrace_error_report(nullptr, "plain", 0);
  backtrace_error_report(nullptr, "open", ENOENT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("plain\nopen: ") + std::strerror(ENOENT) + "\n");
}

TEST_F(MessageReporting, TrimSourcePath) {
  EXPECT_STREQ(trim_source_path("../../x/y.h"), "x/y.h");
  EXPECT_STREQ(trim_source_path("y.h"), "y.h");
}

TEST_F(MessageReporting, InternalErrorOfTheCoverageTool) {
  tallytest::tally_dir dir;
  dir.write("a.tlyn", tallytest::t1_notes().bytes(), 100);
  tallytest::word_file data;
  data.header(tallytest::data_magic, 0x1234).data_function(1, 0x11, 0x22).arc_counts({5});
  // The eighth word follows 7 * 32 = 224 bits, so its bit 28 is bit 252. The tool must stop on it
  // with an internal error in tallyrep_read_summary.
  data.summary(1, {0, 0, 0, 0, 0, 0, 0, 1u << 28});  // bit 252
  dir.write("a.tlyd", data.bytes(), 50);
  dir.write("a.c", tallytest::t1_source, 200);
  auto result = dir.run({"-n", "a.c"});
  EXPECT_EQ(result.status, 4) << result.err;
  std::string first = result.err.substr(0, result.err.find('\n'));
  // The whole first line must match, but file and line number are left open, so edits to the
  // tool's source do not break the test.
  EXPECT_TRUE(std::regex_match(
      first, std::regex("tallyrep: internal compiler error: in tallyrep_read_summary, at [^:]+:[0-9]+")))
      << result.err;
  EXPECT_NE(result.err.find("\nPlease submit a full bug report,\nwith preprocessed source if appropriate.\n"),
            std::string::npos);
#ifndef ZOB_SANITIZED_TREE
  // The installed program is stripped: no frames, so no request for them.
  EXPECT_EQ(result.err.find("Please include the complete backtrace"), std::string::npos) << result.err;
#endif
  std::string last = "See <bugs@zobtools.invalid> for instructions.\n";
  // With output shorter than the last line, the unsigned subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(result.err.size(), last.size());
  EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last);
}

}  // namespace
