// Spreading the histogram's samples over the symbols, and the flat profile.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "profiler/reports.h"
#include "profiler/runweigh.h"

// Shares out the histogram's sample counts among the symbols by how far each bin overlaps them,
// and prints the symbols by the time they got. assign_samples first aligns symbol starts with the
// bins, then adds ticks to each symbol's time and to total_time. print_flat_profile turns these
// into percentages, seconds and times per call. The total per call also uses child_time, which is
// filled in when the call graph is assembled, so that has to happen in between.
double total_time;

namespace {

// multiplier turns seconds into the unit. The rows run from the largest unit to the smallest;
// milli_row and the search in flat_unit_row depend on that order.
struct unit_prefix {
  char letter;
  double multiplier;
};
constexpr unit_prefix unit_prefixes[] = {
    {'T', 1e-12}, {'G', 1e-9}, {'M', 1e-6}, {'K', 1e-3}, {' ', 1},    {'m', 1e3},
    {'u', 1e6},   {'n', 1e9},  {'p', 1e12}, {'f', 1e15}, {'a', 1e18},
};
constexpr int unit_prefix_count = sizeof unit_prefixes / sizeof unit_prefixes[0];
constexpr int milli_row = 5;

void scale_and_align_entries() {
  for (uint32_t i = 0; i < symtab.len; i++) {
    profile_symbol &s = symtab.base[i];
    s.scaled_address = s.address / 2;
    if (image.entry_offset == 0 || profile.bin_scale == 0) continue;
    for (const histogram_record &h : profile.histograms) {
      if (s.address < h.lowpc || s.address >= h.highpc) continue;
      // A start is moved past the entry offset only if that puts it in a later bin. With an offset
      // of 4, lowpc 0 and a bin_scale of 4, address 6 is unit 3 in bin 0 and moves to unit 5 in
      // bin 1, while address 8 is unit 4 in bin 1 and stays, as unit 6 is in bin 1 too.
      uint64_t pushed = s.scaled_address + static_cast<uint64_t>(image.entry_offset / 2);
      auto bin_of = [&](uint64_t v) {
        return static_cast<uint64_t>(static_cast<double>(v - h.lowpc / 2) / profile.bin_scale);
      };
      if (bin_of(s.scaled_address) < bin_of(pushed)) {
        if (debugging(DBG_SAMPLES))
          printf("[scale_and_align_entries] pushing 0x%lx to 0x%lx\n",
                 static_cast<unsigned long>(s.scaled_address), static_cast<unsigned long>(pushed));
        s.scaled_address = pushed;
      }
      break;
    }
  }
}

// The upper bound of symbol j in histogram units: the next symbol's start,
// or for the last one its end address + 1.
uint64_t symbol_high(uint32_t j) {
  // Uses the aligned start, so the units skipped by a moved symbol go to the one before it.
  if (j + 1 < symtab.len) return symtab.base[j + 1].scaled_address;
  return (symtab.base[j].end_address + 1) / 2;
}

void assign_record(const histogram_record &h) {
  uint64_t low = h.lowpc / 2;
  // Bins and symbols both ascend, so each bin takes up the search near where the last one ended
  // instead of at symbol 0.
  uint32_t cursor = 0;
  bool trace = debugging(DBG_SAMPLES);
  for (uint32_t k = 0; k < h.bins; k++) {
    uint32_t count = h.sums[k];
    if (count == 0) continue;
    uint64_t bin_low = low + static_cast<uint64_t>(k * profile.bin_scale);
    uint64_t bin_high = low + static_cast<uint64_t>((k + 1) * profile.bin_scale);
    if (trace)
      printf("[assign_samples] bin_low_pc=0x%lx, bin_high_pc=0x%lx, bin_count=%u\n",
             static_cast<unsigned long>(2 * bin_low), static_cast<unsigned long>(2 * bin_high),
             count);
    // The whole bin is counted first. Credit for symbols that are not selected is taken off again
    // below, while samples that hit no symbol stay in the total.
    total_time += count;
    for (uint32_t j = cursor; j < symtab.len; j++) {
      cursor = j;
      profile_symbol &s = symtab.base[j];
      uint64_t sym_low = s.scaled_address;
      uint64_t sym_high = symbol_high(j);
      if (bin_high < sym_low) {
        // The symbol before this one may reach into the next bin.
        if (j > 0) cursor = j - 1;
        break;
      }
      if (bin_low >= sym_high) continue;
      uint64_t overlap = std::min(bin_high, sym_high) - std::max(bin_low, sym_low);
      if (overlap == 0) continue;
      // A bin from 10 to 14 with 6 samples and a symbol from 12 to 20 overlap by 2 of 4 units, so
      // the symbol gets 3 ticks.
      double credit = static_cast<double>(overlap) * count / profile.bin_scale;
      if (trace)
        printf("[assign_samples] [0x%lx,0x%lx) %s gets %f ticks %ld overlap\n",
               static_cast<unsigned long>(s.address), static_cast<unsigned long>(2 * sym_high),
               s.name ? s.name : "", credit, static_cast<long>(overlap));
      if (symbol_selected(INCL_FLAT, s.address))
        s.time += credit;
      else
        total_time -= credit;
    }
  }
  if (trace) printf("[assign_samples] total_time %f\n", total_time);
}

bool flat_profile_compare(const profile_symbol *a, const profile_symbol *b) {
  if (a->time != b->time) return a->time > b->time;
  if (a->call_count != b->call_count) return a->call_count > b->call_count;
  return strcmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
}

}  // namespace

void assign_samples() {
  scale_and_align_entries();
  // Keeps a bin_scale of 0 out of the divisions in assign_record.
  if (profile.bin_scale == 0 || symtab.len == 0) {
    // No bins anywhere: every record is empty, nothing is credited.
    for (const histogram_record &h : profile.histograms)
      for (uint32_t v : h.sums) total_time += v;
    return;
  }
  for (const histogram_record &h : profile.histograms) assign_record(h);
}

// Picks one unit for the whole table, by the largest time per call of any called symbol, so that
// the columns can be compared down the page.
int flat_unit_row() {
  if (rw.traditional) return milli_row;
  double largest = 0;
  bool found = false;
  for (uint32_t i = 0; i < symtab.len; i++) {
    const profile_symbol &s = symtab.base[i];
    if (s.call_count == 0) continue;
    double per_call = (s.time + s.child_time) / static_cast<double>(s.call_count);
    if (!found || per_call > largest) largest = per_call;
    found = true;
  }
  if (!found || largest <= 0) return 0;
  double value = largest / static_cast<double>(profile.profiling_rate);
  // Takes the first unit that gives 1 to 999: for 0.05 seconds the rows down to plain seconds stay
  // below 1, and milliseconds give 50.
  for (int row = 0; row < unit_prefix_count; row++) {
    double scaled = unit_prefixes[row].multiplier * value;
    if (scaled >= 1 && scaled < 1000) return row;
  }
  // Out of the table's reach: its nearest end.
  return unit_prefixes[0].multiplier * value >= 1000 ? 0 : unit_prefix_count - 1;
}

// The negated comparison also catches a value that is not a number, which must not reach the cast.
long granularity_bytes() {
  // A hostile histogram may ask for more than a long holds.
  if (!(profile.bin_scale < static_cast<double>(LONG_MAX / 2))) return LONG_MAX;
  // Bins are measured in units of 2 bytes. The fraction is dropped before doubling, so 2.5 gives
  // 4.
  return static_cast<long>(profile.bin_scale) * 2;
}

double unit_multiplier(int row) { return unit_prefixes[row].multiplier; }
char unit_letter(int row) { return unit_prefixes[row].letter; }

void print_flat_profile() {
  begin_report();
  double accumulated_time = 0;
  if (rw.traditional) {
    if (rw.print_descriptions) {
      printf("\n\n\nflat profile:\n");
      show_flat_profile_legend(stdout);
    }
  } else {
    printf("Flat profile:\n");
  }
  // Sorts pointers and leaves symtab alone, since symbol_high and the adjacency rows rely on the
  // table's order.
  std::vector<profile_symbol *> order;
  order.reserve(symtab.len);
  for (uint32_t i = 0; i < symtab.len; i++) order.push_back(&symtab.base[i]);
  std::stable_sort(order.begin(), order.end(), flat_profile_compare);

  int row = flat_unit_row();
  double multiplier = unit_prefixes[row].multiplier;
  char label[16];
  snprintf(label, sizeof label, "%c%c/call", unit_prefixes[row].letter, profile.dimension_abbreviation);
  double rate = static_cast<double>(profile.profiling_rate);

  if (rw.traditional) {
    printf("\ngranularity: each sample hit covers %ld byte(s)", granularity_bytes());
    if (total_time > 0)
      printf(" for %.2f%% of %.2f %s\n\n", 100 / total_time, total_time / rate,
             profile.dimension_unit);
  } else {
    printf("\nEach sample counts as %g %s.\n", 1 / rate, profile.dimension_unit);
  }
  if (total_time <= 0) {
    printf(" no time accumulated\n");
    // Avoids dividing by zero in the percentages below.
    total_time = 1;
  }
  printf("%5.5s %10.10s %8.8s %8.8s %8.8s %8.8s  %-8.8s\n", "%  ", "cumulative", "self  ", "",
         "self  ", "total ", "");
  printf("%5.5s %9.9s  %8.8s %8.8s %8.8s %8.8s  %-8.8s\n", "time", profile.dimension_unit,
         profile.dimension_unit, "calls", label, label, "name");

  for (profile_symbol *s : order) {
    // The ticks of these symbols were taken out of total_time as well, so the percentages refer to
    // the selected ones.
    if (!symbol_selected(INCL_FLAT, s->address)) continue;
    if (rw.ignore_zeros && s->call_count == 0 && s->time == 0) continue;
    accumulated_time += s->time;
    printf(rw.traditional ? "%5.1f %10.2f %8.2f" : "%6.2f %9.2f %8.2f", 100 * s->time / total_time,
           accumulated_time / rate, s->time / rate);
    if (s->call_count != 0) {
      // With 30 ticks, 60 calls, a rate of 100 and milliseconds, the self column shows 5.00;
      // another 30 ticks of child_time make the total 10.00.
      double calls = static_cast<double>(s->call_count);
      printf(" %8lu %8.2f %8.2f  ", static_cast<unsigned long>(s->call_count),
             s->time * multiplier / rate / calls, (s->time + s->child_time) * multiplier / rate / calls);
    } else {
      // Without calls there is nothing to divide by, so blanks of the same width keep the names in
      // line.
      printf(" %8.8s %8.8s %8.8s  ", "", "", "");
    }
    if (rw.traditional)
      print_symbol_label(s);
    else
      print_symbol_name(s);
    printf("\n");
  }
  if (!rw.traditional && rw.print_descriptions) show_flat_profile_legend(stdout);
}
