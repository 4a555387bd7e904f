/*
 * Sends messages through the reader's reporting calls and compares what reaches the error hook.
 * The fixture makes a new reader for each of its tests, clears the shared reports list and
 * installs record_report, which appends one entry per message. Tests then read the list in call
 * order. The death test builds its own reader and leaves the hook unset.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "preprocessor/cpp_reader.h"

namespace {

struct seen_report {
  int level;
  int reason;
  lmap_location location;
  unsigned column;
  std::string text;
};

std::vector<seen_report> reports;

// Formats through a copy of the argument list, so the caller's list is not consumed. Text is cut
// at 255 characters, which the messages here stay well below.
bool record_report(cpp_instance *, int level, int reason, lmap_location location, unsigned column,
                   const char *format, va_list *arguments) {
  char text[256];
  va_list copy;
  va_copy(copy, *arguments);
  std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  reports.push_back({level, reason, location, column, text});
  // False for notes alone, so the tests can see that the reporting calls hand the hook's answer
  // back to their caller.
  return level != diag_note;
}

struct diag_fixture : ::testing::Test {
  cpp_instance *reader = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
  diag_fixture() {
    reports.clear();
    cpp_hooks_of(reader)->error = record_report;
  }
  ~diag_fixture() override { cpp_free_instance(reader); }
};

TEST_F(diag_fixture, EachEntryPassesItsLevelReasonAndLocation) {
  EXPECT_TRUE(cpp_report(reader, diag_error, "e %d", 1));
  EXPECT_TRUE(cpp_report_warning(reader, reason_undef, "w %s", "x"));
  EXPECT_TRUE(cpp_report_pedantic(reader, reason_long_long, "p"));
  EXPECT_TRUE(cpp_report_system_warning(reader, reason_warning_directive, "s"));
  EXPECT_FALSE(cpp_report_at(reader, diag_note, 77, 5, "n"));
  EXPECT_TRUE(cpp_report_warning_at(reader, reason_comments, 78, 6, "wa"));
  EXPECT_TRUE(cpp_report_pedantic_at(reader, reason_variadic_macros, 79, 0, "pa"));
  EXPECT_TRUE(cpp_report_system_warning_at(reader, reason_normalize, 80, 9, "sa"));
  // The calls without a location are expected at location 0 and column 0, and those that take no
  // reason at reason 0.
  const seen_report expected[] = {
      {diag_error, 0, 0, 0, "e 1"},
      {diag_warning, reason_undef, 0, 0, "w x"},
      {diag_pedantic, reason_long_long, 0, 0, "p"},
      {diag_system_warning, reason_warning_directive, 0, 0, "s"},
      {diag_note, 0, 77, 5, "n"},
      {diag_warning, reason_comments, 78, 6, "wa"},
      {diag_pedantic, reason_variadic_macros, 79, 0, "pa"},
      {diag_system_warning, reason_normalize, 80, 9, "sa"},
  };
  // An ASSERT, because the loop indexes expected by the number of reports and must not run past
  // its end.
  ASSERT_EQ(reports.size(), std::size(expected));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].level, expected[i].level) << i;
    EXPECT_EQ(reports[i].reason, expected[i].reason) << i;
    EXPECT_EQ(reports[i].location, expected[i].location) << i;
    EXPECT_EQ(reports[i].column, expected[i].column) << i;
    EXPECT_EQ(reports[i].text, expected[i].text) << i;
  }
}

TEST_F(diag_fixture, TraditionalModeChoosesTheDirectiveOrHighestLine) {
  lmap_table table{};
  table.highest_line = 4242;
  cpp_set_line_table(reader, &table);
  // In traditional mode the location comes from the table's highest line, 4242, outside a
  // directive, and from directive_loc, 999, once in_directive is set.
  reader->settings.traditional = 1;
  cpp_report(reader, diag_error, "a");
  reader->lex.in_directive = 1;
  reader->directive_loc = 999;
  cpp_report(reader, diag_error, "b");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].location, 4242u);
  EXPECT_EQ(reports[1].location, 999u);
}

TEST_F(diag_fixture, ErrnoReportNamesStdoutForAnEmptySubject) {
  errno = ENOENT;
  cpp_report_errno(reader, diag_error, "");
  // Set again right before the call, because the first report may have changed errno on its way
  // through the hook.
  errno = ENOENT;
  cpp_report_errno(reader, diag_fatal, "x.h");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "stdout: No such file or directory");
  EXPECT_EQ(reports[0].level, diag_error);
  EXPECT_EQ(reports[0].reason, 0);
  EXPECT_EQ(reports[1].text, "x.h: No such file or directory");
}

TEST(DiagnosticsDeathTest, MissingErrorHookAborts) {
  // This style runs the test binary again for the child instead of continuing from a plain fork,
  // so threads in the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        cpp_instance *reader = cpp_new_instance(lang_ext_c99, nullptr, nullptr);
        cpp_report(reader, diag_error, "never shown");
      },
      "no 'error' hook");
}

}  // namespace
