// Branch and call totals, and the summaries printed for functions and files.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vorc/tallyrep/tallyrep.h"

// An arc counts as a call, a branch or, when unconditional, nothing. Executed goes by the source
// block's count, taken by the arc's own.
void accumulate_branch_counts(tally_coverage *coverage, const tally_arc *arc) {
  if (arc->call_no_return) {
    coverage->calls++;
    if (arc->source->count != 0) coverage->calls_executed++;
  } else if (!arc->unconditional) {
    coverage->branches++;
    if (arc->source->count != 0) coverage->branches_executed++;
    if (arc->count != 0) coverage->branches_taken++;
  }
}

// The result lies in one static buffer, so it must be used before the next call. Negative places
// give the plain count.
const char *format_percentage(int64_t top, int64_t bottom, int places) {
  // Room for the longest 64-bit count, "-9223372036854775808".
  static char buffer[32];
  if (places < 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64, top);
    return buffer;
  }
  float ratio = bottom != 0 ? float(top) / float(bottom) : 0;
  // Percentages are held as whole units of the last place: with 2 places, 100% is 10000. 2 of 3
  // gives 6667, printed as "66.67%".
  unsigned limit = 100;
  for (int i = 0; i < places; ++i) limit *= 10;
  float scaled = ratio * float(limit) + 0.5f;
  // Counts that do not fit a percentage (negative, or far above the whole)
  // are held to its ends before the conversion.
  unsigned percent = 0;
  if (scaled >= float(limit)) {
    percent = limit;
  } else if (scaled > 0) {
    percent = unsigned(scaled);
  }
  // 0% and 100% are kept for exact cases: with 2 places, 1 of 100000 shows as 0.01% and 99999 of
  // 100000 as 99.99%.
  if (percent == 0 && top != 0) percent = 1;
  if (percent >= limit && top != bottom) percent = limit - 1;
  // The precision pads with zeros, so 1 becomes "001%" and there is a digit before the point.
  int length = std::snprintf(buffer, sizeof buffer, "%.*u%%", places + 1, percent);
  if (places != 0) {
    // Insert the point before the last `places` digits (the '%' stays last).
    char *point = buffer + length - 1 - places;
    // Moves the decimals, the '%' and the terminating zero.
    std::memmove(point + 1, point, std::size_t(places) + 2);
    *point = '.';
  }
  return buffer;
}

void print_lines_executed(int64_t total, int64_t executed) {
  print_notice(stdout, "Lines executed:%s of %d\n", format_percentage(executed, total, 2), int(total));
}

void print_coverage_summary(const tally_coverage *coverage, const char *title) {
  print_notice(stdout, "%s '%s'\n", title, coverage->name);
  if (coverage->lines != 0)
    print_lines_executed(coverage->lines, coverage->lines_executed);
  else
    print_notice(stdout, "No executable lines\n");
  // Branch and call totals appear only when branches were asked for.
  if (!tally.branches) return;
  if (coverage->branches != 0) {
    print_notice(stdout, "Branches executed:%s of %d\n",
                 format_percentage(coverage->branches_executed, coverage->branches, 2), coverage->branches);
    print_notice(stdout, "Taken at least once:%s of %d\n",
                 format_percentage(coverage->branches_taken, coverage->branches, 2), coverage->branches);
  } else {
    print_notice(stdout, "No branches\n");
  }
  if (coverage->calls != 0)
    print_notice(stdout, "Calls executed:%s of %d\n", format_percentage(coverage->calls_executed, coverage->calls, 2),
                 coverage->calls);
  else
    print_notice(stdout, "No calls\n");
}
