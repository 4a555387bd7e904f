// The report line builder writes what printf would: the columns of the call
// graph come from it, and reports compared with older runs must not move.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "profiler/report_line.h"

namespace {

// The buffer must hold 1e300 with two decimals, which takes 301 digits, the point and two more:
// 304 characters.
std::string printed(const char *format, double value) {
  char text[512];
  snprintf(text, sizeof text, format, value);
  return text;
}

TEST(ReportLine, FixedColumnsRoundAsPrintfDoes) {
  // The list mixes exact ties, such as 0.125, which printf rounds to even as 0.12, with values
  // stored slightly off, such as 2.675, which gives 2.67. Negative zero must keep its sign, and
  // 1e300 must overflow its column uncut.
  const double values[] = {0.0,    -0.0,   0.005, 0.015, 0.125, 0.375, 2.675, 1.005, 99.995,
                           1234567.891, 0.05, 0.25, 1e-9, 12.5, 1e300, -3.14159,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  struct column {
    const char *format;
    int width;
    int precision;
  } columns[] = {{"%7.2f", 7, 2}, {"%11.2f", 11, 2}, {"%5.1f", 5, 1}, {"%4.0f", 4, 0}};
  for (const column &c : columns)
    for (double v : values) {
      report_line line;
      line.fixed(v, c.width, c.precision);
      EXPECT_EQ(line.text, printed(c.format, v)) << c.format << " " << v;
    }
}

TEST(ReportLine, CountsPadLeftOrRight) {
  // The width is a minimum: eight digits in a column of seven are written whole on either side.
  // The last value is the largest a 64-bit unsigned long can hold.
  struct row {
    unsigned long value;
    int width;
    bool left;
    const char *expected;
  } rows[] = {
      {0, 7, false, "      0"},   {42, 7, true, "42     "},
      {12345678, 7, false, "12345678"}, {12345678, 7, true, "12345678"},
      {18446744073709551615ul, 7, false, "18446744073709551615"},
  };
  for (const row &r : rows) {
    report_line line;
    line.count(r.value, r.width, r.left);
    EXPECT_EQ(line.text, r.expected);
  }
}

}  // namespace
