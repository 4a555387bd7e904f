// One line of a report built in memory and written with one call: the call
// graph prints millions of them, and a formatted print per column would cost
// more than all the work before it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "profiler/runweigh.h"

struct report_line {
  std::string text;

  void blanks(size_t count) { text.append(count, ' '); }
  void add(std::string_view part) { text.append(part); }
  // As "%*.*f": the digits of printf's own rounding, right-aligned.
  void fixed(double value, int width, int precision);
  // As "%*lu", or "%-*lu" when `left`.
  void count(unsigned long value, int width, bool left = false);
  // As "%*d".
  void number(long value, int width = 0);
  // The symbol's name as print_symbol_name prints it; the bytes added.
  int symbol_name(const profile_symbol *symbol);
  // The name, the cycle and the index, as print_symbol_label prints them.
  void symbol_label(const profile_symbol *symbol);
  // Writes the line to standard output and starts the next.
  void write() {
    fwrite(text.data(), 1, text.size(), stdout);
    text.clear();
  }
};
