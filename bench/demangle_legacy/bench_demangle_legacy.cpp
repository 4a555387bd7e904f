// Times the older demanglers on crafted names: huge counts, deep nesting,
// thousands of separator candidates and nested demanglings.  Prints the
// slowest style for each name; every one should end well within a second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utility/demangle/demangle.h"

namespace {

// Runs each crafted name through demangle_symbol in every listed style, with and without the
// parameter options, and prints the slowest single call. The names are built by repeating short
// pieces, so that their length or nesting depth stresses one kind of parsing at a time. Results
// are discarded, since only the time matters.
std::string repeat(const std::string &piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct named_style {
  const char *name;
  demangle_options bits;
};

constexpr named_style styles[] = {
    {"auto", DEMANGLE_STYLE_AUTO}, {"wox", DEMANGLE_STYLE_WOX}, {"lucid", DEMANGLE_STYLE_LUCID},
    {"arm", DEMANGLE_STYLE_ARM},   {"hp", DEMANGLE_STYLE_HP},   {"edg", DEMANGLE_STYLE_EDG},
    {"java", DEMANGLE_STYLE_JAVA}, {"qada", DEMANGLE_STYLE_QADA},
};

}  // namespace

int main() {
  std::string pointer = "foo__3bari";
  // Each step wraps the previous string behind its exact length, which must be taken before the
  // string is replaced. The 10 characters of foo__3bari become f__Ft3foo1Pi10foo__3bari, whose 24
  // characters are the count for the next step.
  for (int i = 0; i < 60; ++i) pointer = "f__Ft3foo1Pi" + std::to_string(pointer.size()) + pointer;
  const std::vector<std::pair<const char *, std::string>> names = {
      {"repeat count 999999999", "f__Fin999999999_"},
      {"type repeat 999999999", "f__FiN999999999_0"},
      {"20000 repeat codes", "f__Fi" + repeat("N90", 20000)},
      {"20000 nested functions", "f__F" + repeat("PF", 20000) + "i"},
      {"20000 nested templates", "f__F" + repeat("t3foo1Z", 20000) + "i"},
      {"5000 separators", repeat("a__", 5000) + "b"},
      {"3000 candidate tails", repeat("f__Fi", 3000)},
      {"3000 long failing tails", "x__" + repeat("4a__b", 3000) + "Z"},
      {"20000 underscores", repeat("_", 20000)},
      {"60 nested pointer values", pointer},
      {"3000 thunks", repeat("__thunk_1_", 3000) + "foo__3bari"},
      {"5000 plain arguments", "f__F" + repeat("i", 5000)},
  };
  for (const auto &[label, name] : names) {
    double slowest = 0;
    const char *slowest_style = "";
    for (const named_style &style : styles) {
      for (demangle_options extra : {demangle_options{0}, DEMANGLE_PARAMS | DEMANGLE_ANSI}) {
        auto start = std::chrono::steady_clock::now();
        // Freeing is part of the measured time, and a null result is harmless to free.
        std::free(demangle_symbol(name.c_str(), style.bits | extra));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A strict comparison keeps the earlier style on a tie.
        if (ms > slowest) {
          slowest = ms;
          slowest_style = style.name;
        }
      }
    }
    std::printf("%-28s %8.2f ms (%s)\n", label, slowest, slowest_style);
  }
  return 0;
}
