// The flat profile: sample assignment, its sort and columns, the
// specifications that choose its symbols, the traditional layout and the
// explanation that follows it.
#include <gtest/gtest.h>

#include "profiler/reports.h"
#include "profiler/runweigh.h"
#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// 0.01 seconds is one tick at 100 ticks a second. The ms in the per-call columns is chosen from
// the data, so tests with other data edit this text.
const std::string heading =
    "Flat profile:\n\nEach sample counts as 0.01 seconds.\n"
    "  %   cumulative   self              self     total           \n"
    " time   seconds   seconds    calls  ms/call  ms/call  name    \n";
// Leaf has 10 of the 15 ticks: 66.67 percent, 0.10 seconds, and 50 ms for each of its two calls.
const std::string leaf_row = " 66.67      0.10     0.10        2    50.00    50.00  leaf\n";
// mid's total per call includes the time of leaf it called.
const std::string mid_row = " 33.33      0.15     0.05        1    50.00   100.00  mid\n";
// Stands in for the calls and the two per-call columns of a function without calls: three fields
// of nine characters and the two spaces before the name.
const std::string blank_calls(29, ' ');

// The members depend on their order, as image and g1 are both written into dir.
struct RunweighFlat : ::testing::Test {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  std::string g1 = dir.write("G1", gmon::g1());

  // Runs the program with the options first, then the image and one data file, and returns stdout.
  // Empty data means G1. A failed run is reported with its stderr, but the test goes on.
  std::string flat(std::vector<std::string> options, const std::string &data = "") {
    options.push_back(image);
    options.push_back(data.empty() ? g1 : data);
    auto r = run_program("runweigh", options, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(RunweighFlat, ListingOfTheProfile) {
  EXPECT_EQ(flat({"-b", "-p"}), heading + leaf_row + mid_row);
}

TEST_F(RunweighFlat, SpecificationsChooseTheRows) {
  struct row {
    std::vector<std::string> options;
    std::string rows;
  };
  // Shares are taken over the chosen symbols, so a single remaining row shows 100 percent. Leaf is
  // called once by main and once by mid. Dropping main/leaf leaves one call, so leaf costs 0.10 s
  // / 1 = 100 ms, and mid's total becomes 50 + 100 = 150 ms. Dropping every arc into leaf blanks
  // its call columns and leaves mid with its own 50 ms.
  const row rows[] = {
      {{"-b", "-pleaf"}, "100.00      0.10     0.10        2    50.00    50.00  leaf\n"},
      {{"-b", "-p", "-Pmid"}, "100.00      0.10     0.10        2    50.00    50.00  leaf\n"},
      {{"-b", "-pnone.c"}, leaf_row + mid_row},  // a file no symbol comes from
      {{"-b", "-p", "-kmain/leaf"},
       " 66.67      0.10     0.10        1   100.00   100.00  leaf\n"
       " 33.33      0.15     0.05        1    50.00   150.00  mid\n"},
      {{"-b", "-p", "-k/leaf"},
       " 66.67      0.10     0.10" + blank_calls + "leaf\n" +
           " 33.33      0.15     0.05        1    50.00    50.00  mid\n"},
      {{"-b", "-pf.constprop.0"}, leaf_row + mid_row},  // a '.' names a file
      {{"-b", "-p:"}, leaf_row + mid_row},              // empty parts match all
  };
  // The second option serves as the label on failure, so each row needs at least two options.
  for (const row &r : rows) EXPECT_EQ(flat(r.options), heading + r.rows) << r.options[1];
}

TEST_F(RunweighFlat, SpecificationTrace) {
  std::string out = flat({"-d4096", "-pleaf"});
  // A specification without a file part is traced with * in its place.
  EXPECT_NE(out.find("[parse_id] leaf -> *:leaf\n"), std::string::npos);
  EXPECT_NE(out.find("[sym_id_parse] syms[INCL_FLAT]:\n"), std::string::npos);
  out = flat({"-d4096", "-b", "-p", "-kmain/leaf"});
  EXPECT_NE(out.find("[parse_id] main/leaf -> *:main/*:leaf\n"), std::string::npos) << out;
  // The ranges show the last address, not the one past it: leaf covers 0x1030 up to but not
  // including 0x1040.
  EXPECT_NE(out.find("[sym_id_parse]: arc *:main(1000-100f) -> *:leaf(1030-103f) to EXCL_ARCS\n"),
            std::string::npos);
}

TEST_F(RunweighFlat, UnusedFunctionsZeroTimeAndStraddles) {
  // With -z, functions without time or calls get a row too. The cumulative column stays at 0.15,
  // and helper comes before main although main has the lower address.
  EXPECT_EQ(flat({"-b", "-p", "-z"}), heading + leaf_row + mid_row + "  0.00      0.15     0.00" +
                                          blank_calls + "helper\n" + "  0.00      0.15     0.00" +
                                          blank_calls + "main\n");
  std::string uncalled = heading;
  // Both texts are 16 characters long, so the columns do not move. Without calls there is no cost
  // per call to pick a unit from, and the first row of the unit table, T, is used.
  uncalled.replace(uncalled.find("ms/call  ms/call"), 16, "Ts/call  Ts/call");
  gmon::writer no_arcs;
  // Bins are 2 bytes wide: bin 8 starts at 0x1010, in mid, and bin 24 at 0x1030, in leaf.
  no_arcs.tagged_header().histogram(0x1000, 0x1040, 32, {{8, 5}, {24, 10}});
  EXPECT_EQ(flat({"-b", "-p"}, dir.write("N", no_arcs.bytes)),
            uncalled + " 66.67      0.10     0.10" + blank_calls + "leaf\n" + " 33.33      0.15     0.05" +
                blank_calls + "mid\n");
  gmon::writer zero;
  // An empty histogram makes the total zero. The percentage must then print as 0.00, and mid is
  // still listed because it was called.
  zero.tagged_header().histogram(0x1000, 0x1040, 32, {}).arc(0x1000, 0x1010, 1);
  EXPECT_EQ(flat({"-b", "-p"}, dir.write("Z", zero.bytes)),
            "Flat profile:\n\nEach sample counts as 0.01 seconds.\n no time accumulated\n" +
                uncalled.substr(uncalled.find("  %")) +
                "  0.00      0.00     0.00        1     0.00     0.00  mid\n");
  gmon::writer straddle;  // one bin over main and half of mid
  // The bin covers 24 bytes, 16 of main and 8 of mid. Its 6 ticks are divided by overlap: 4 to
  // main, 0.04 s, and 2 to mid, 0.02 s.
  straddle.tagged_header().histogram(0x1000, 0x1018, 1, {{0, 6}});
  EXPECT_EQ(flat({"-b", "-p"}, dir.write("S", straddle.bytes)),
            uncalled + " 66.67      0.04     0.04" + blank_calls + "main\n" + " 33.33      0.06     0.02" +
                blank_calls + "mid\n");
}

TEST_F(RunweighFlat, SamplesOutsideEverySymbolStayInTheTotal) {
  gmon::writer w;  // half the samples below the first function
  // 320 bytes over 160 bins is 2 bytes a bin. Bin 8 lies at 0x0f10, before main, and bin 136 at
  // 0x1010, in mid. Mid shows 50 percent rather than 100 because the unassigned 5 ticks remain in
  // the total.
  w.tagged_header().histogram(0x0f00, 0x1040, 160, {{8, 5}, {136, 5}});
  std::string out = flat({"-b", "-p"}, dir.write("O", w.bytes));
  EXPECT_NE(out.find(" 50.00      0.05     0.05" + blank_calls + "mid\n"), std::string::npos) << out;
}

TEST_F(RunweighFlat, TraditionalLayout) {
  // One sample is 0.01 of 0.15 seconds, hence 6.67 percent. This layout prints percentages with
  // one decimal and adds an index after each name.
  EXPECT_EQ(flat({"-T", "-b", "-p"}),
            "\ngranularity: each sample hit covers 2 byte(s) for 6.67% of 0.15 seconds\n\n"
            "  %   cumulative   self              self     total           \n"
            " time   seconds   seconds    calls  ms/call  ms/call  name    \n"
            " 66.7       0.10     0.10        2    50.00    50.00  leaf [2]\n"
            " 33.3       0.15     0.05        1    50.00   100.00  mid [3]\n");
  std::string out = flat({"-T", "-p"});
  EXPECT_EQ(out.rfind("\n\n\nflat profile:\n\n %         the percentage", 0), 0u) << out;
  // In the traditional layout the explanation comes before the listing, so the form feed that
  // closes it must precede the granularity line.
  EXPECT_LT(out.find("\f\n"), out.find("granularity:"));
}

TEST_F(RunweighFlat, ExplanationFollowsTheListing) {
  std::string out = flat({"-p"});
  std::string listing = heading + leaf_row + mid_row;
  // The substr below cuts at the listing's length, which means something only if the output starts
  // with the listing, so the test stops here otherwise.
  ASSERT_EQ(out.rfind(listing, 0), 0u);
  std::string legend = out.substr(listing.size());
  EXPECT_EQ(legend.rfind("\n %         the percentage of the total running time of the\n"
                         "time       program used by this function.\n\n",
                         0),
            0u);
  // The " \n" separator stands only after the calls entry.
  size_t separator = legend.find(" \n");
  ASSERT_NE(separator, std::string::npos);
  EXPECT_NE(legend.rfind("calls ", separator), std::string::npos);
  // The search starts past the first separator's two characters, so it would catch another
  // blank-looking line further on.
  EXPECT_EQ(legend.find("\n \n", separator + 2), std::string::npos);
  size_t form_feed = legend.find("\n\f\n");
  ASSERT_NE(form_feed, std::string::npos);
  // Skipping the three characters of "\n\f\n" leaves the text after the form feed, which must be
  // five lines long.
  EXPECT_EQ(std::count(legend.begin() + form_feed + 3, legend.end(), '\n'), 5);
  EXPECT_EQ(std::count(legend.begin(), legend.end(), '\n'), 33);
  EXPECT_EQ(flat({"-b", "-p"}).find("percentage"), std::string::npos);
}

TEST_F(RunweighFlat, LeadingUnderscoreOfPeNames) {
  std::string pe = runweigh_inputs::fx_pe(dir, "", true);
  // The profile named none is never written; the run is made for the symbol table that -d128
  // prints, and its status is not compared.
  auto table = run_program("runweigh", {"-d128", "-i", pe, "none"}, {.cwd = dir.path()});
  auto ranges = runweigh_inputs::symbol_ranges(table.out);
  // operator[] on the map would silently insert an empty range for a missing name, so the test
  // stops before using it.
  ASSERT_EQ(ranges.count("_work"), 1u) << table.out;
  uint64_t low = ranges["_start"].low < ranges["_work"].low ? ranges["_start"].low : ranges["_work"].low;
  uint64_t work = ranges["_work"].low;
  gmon::writer w;
  // 0x100 bytes over 0x80 bins is 2 bytes a bin, so the offset of _work divided by 2 is its bin.
  // This needs _work to lie less than 0x100 above low. Three ticks give the 0.03 seconds expected
  // below.
  w.tagged_header().histogram(low, low + 0x100, 0x80, {{static_cast<uint32_t>((work - low) / 2), 3}});
  // The option says work while the symbol table says _work: the underscore is dropped both for
  // matching and in the listing.
  auto r = run_program("runweigh", {"-b", "-pwork", pe, dir.write("P", w.bytes)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("100.00      0.03     0.03" + blank_calls + "work\n"), std::string::npos) << r.out;
}

TEST_F(RunweighFlat, SourceFileAndLineForms) {
  std::string twins = runweigh_inputs::twins_elf(dir);
  auto table = run_program("runweigh", {"-d128", "-i", twins, "none"}, {.cwd = dir.path()});
  auto ranges = runweigh_inputs::symbol_ranges(table.out);
  // The twin#2 key exists only if the table lists two functions named twin. Without the pair, the
  // checks that tell them apart by file or line would prove nothing.
  ASSERT_EQ(ranges.count("twin#2"), 1u) << table.out;
  // A sample in every bin: each function's time follows its size.
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (auto &[name, range] : ranges) {
    low = std::min(low, range.low);
    // high in a range is the last address, so one is added to get the exclusive end that the
    // histogram takes.
    high = std::max(high, range.high + 1);
  }
  std::vector<std::pair<uint32_t, uint16_t>> all;
  for (uint32_t i = 0; i < (high - low) / 2; i++) all.push_back({i, 1});
  gmon::writer w;
  w.tagged_header().histogram(low, high, static_cast<uint32_t>((high - low) / 2), all);
  // Two call sites within main, at offsets 4 and 9, give fa and fb one call each.
  w.arc(ranges["main"].low + 4, ranges["fa"].low, 1).arc(ranges["main"].low + 9, ranges["fb"].low, 1);
  std::string data = dir.write("T", w.bytes);
  // Runs with the given specifications and returns the listed names, sorted and each followed by a
  // space. Sorting makes the result independent of the order by time, and repeats are kept, so
  // both twins show as "twin twin ".
  auto names = [&](std::vector<std::string> options) {
    options.insert(options.begin(), "-b");
    options.push_back(twins);
    options.push_back(data);
    auto r = run_program("runweigh", options, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> listed;
    size_t at = r.out.find(" name    \n");
    // Ten is the length of the heading's end that was searched for, so the first row starts right
    // after it.
    for (size_t line = at + 10; line < r.out.size();) {
      size_t end = r.out.find('\n', line);
      // The name is whatever follows the last space of the row.
      listed.push_back(r.out.substr(r.out.rfind(' ', end) + 1, end - r.out.rfind(' ', end) - 1));
      line = end + 1;
    }
    std::sort(listed.begin(), listed.end());
    std::string text;
    for (const std::string &name : listed) text += name + " ";
    return text;
  };
  EXPECT_EQ(names({"-pa.c"}), "fa twin ");
  EXPECT_EQ(names({"-pb.c:twin"}), "twin ");
  EXPECT_EQ(names({"-pa.c:4"}), "fa ");   // FILE:LINE
  EXPECT_EQ(names({"-p2", "-p1"}), "twin twin ");  // LINE: a.c's twin, b.c's twin
  // Exclusions add up: the first removes b.c's twin, the second fa and a.c's twin, the third main,
  // and fb remains.
  EXPECT_EQ(names({"-p", "-Pb.c:twin", "-Pa.c", "-Pmain"}), "fb ");
  // Every bin lands on its function: fa's time is its size in bins, not
  // only its first bin's.
  auto all_rows = run_program("runweigh", {"-b", "-p", "-pfa", twins, data}, {.cwd = dir.path()});
  char self[32];
  // Every bin holds one tick, so the size in bytes halved is the tick count, and dividing by 100
  // gives seconds. The width matches the self column, and the 1 searched for after it is the call
  // count.
  snprintf(self, sizeof self, "%8.2f", static_cast<double>((ranges["fa"].high + 1 - ranges["fa"].low) / 2) / 100);
  EXPECT_NE(all_rows.out.find(std::string(self) + "        1"), std::string::npos) << all_rows.out;
  // An arc specification from a function to a file: main's calls into b.c.
  auto r = run_program("runweigh", {"-b", "-pfb", "-kmain/b.c", twins, data}, {.cwd = dir.path()});
  // The only call of fb came from main, so excluding that arc must leave its call columns blank.
  EXPECT_NE(r.out.find(blank_calls + "fb\n"), std::string::npos) << r.out;
}

TEST(RunweighFlatUnits, PrefixRows) {
  struct row {
    double ticks_per_call;  // at 100 ticks a second
    int row;
  };
  // Ticks divided by 100 are seconds: 5 ticks are 0.05 s, shown as 50 ms in row 5. Values beyond
  // either end of the table settle on its last or first row.
  const row rows[] = {
      {5, 5},        // 50 ms
      {0.005, 6},    // 50 us
      {0.000005, 7}, // 50 ns
      {500, 4},      // 5 s
      {1e-30, 10},   // below every row: the table's end
      {1e30, 0},     // above every row: its start
  };
  profile_symbol s{};
  s.call_count = 1;
  s.end_address = 1;
  // flat_unit_row reads the globals symtab and profile, so the test sets up a table of one symbol.
  // With one call, the symbol's time is also its ticks per call.
  symtab = profile_symbol_table{1, &s, &s + 1};
  profile.profiling_rate = 100;
  for (const row &r : rows) {
    s.time = r.ticks_per_call;
    EXPECT_EQ(flat_unit_row(), r.row) << r.ticks_per_call;
  }
  s.call_count = 0;
  EXPECT_EQ(flat_unit_row(), 0);
  EXPECT_EQ(unit_letter(4), ' ');
  EXPECT_EQ(unit_multiplier(5), 1e3);
  // symtab points at the local s, so it must be cleared before s goes away, and later tests must
  // not inherit these globals.
  symtab = profile_symbol_table{};
  profile = profile_data{};
}

TEST_F(RunweighFlat, UnitOfTheHistogram) {
  gmon::writer w;
  // The abbreviation replaces the s of the per-call unit: 10 ticks in one call are 0.10, shown in
  // thousandths as mb/call. The unit's full name fills the time columns.
  w.tagged_header().histogram(0x1000, 0x1040, 32, {{24, 10}}, 100, "bytes", 'b').arc(0x1000, 0x1030, 1);
  std::string out = flat({"-b", "-p"}, dir.write("U", w.bytes));
  EXPECT_NE(out.find("Each sample counts as 0.01 bytes.\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" time     bytes     bytes    calls  mb/call  mb/call  name    \n"), std::string::npos)
      << out;
  gmon::writer slow;  // 5 seconds a call
  // 500 ticks at 100 a second are 5 seconds in one call, so the unit needs no prefix and a space
  // takes its place.
  slow.tagged_header().histogram(0x1000, 0x1040, 32, {{24, 500}}).arc(0x1000, 0x1030, 1);
  out = flat({"-b", "-p"}, dir.write("L", slow.bytes));
  EXPECT_NE(out.find("calls   s/call   s/call  name"), std::string::npos) << out;
}

TEST(RunweighLegends, CallGraphExplanations) {
  struct row {
    void (*show)(FILE *);
    std::string begins;
    size_t lines;
  };
  const row rows[] = {
      {show_call_graph_legend,
       "\n This table describes the call tree of the program, and was sorted by\n"
       " the total amount of time spent in each function and its children.\n",
       88},
      {show_bsd_call_graph_legend,
       "\n\n\ncall graph profile:\n          The sum of self and descendents is the major sort\n"
       "          for this listing.\n",
       113},
  };
  for (const row &r : rows) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    r.show(f);
    // The stream sets text and size when it is closed or flushed, so closing must come before the
    // string is built. The buffer then belongs to the test, which frees it after copying.
    fclose(f);
    std::string legend(text, size);
    free(text);
    EXPECT_EQ(legend.rfind(r.begins, 0), 0u);
    EXPECT_EQ(static_cast<size_t>(std::count(legend.begin(), legend.end(), '\n')), r.lines);
    size_t form_feed = legend.find("\n\f\n");
    ASSERT_NE(form_feed, std::string::npos);
    EXPECT_EQ(std::count(legend.begin() + form_feed + 3, legend.end(), '\n'), 5);
    // find returns the first form feed, so none may come earlier in the text than the one before
    // the closing five lines.
    EXPECT_EQ(legend.find("\f"), form_feed + 1);
  }
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  show_call_graph_legend(f);
  fclose(f);
  std::string legend(text, size);
  free(text);
  // The entry has a tab between its name and its text, which an editor that expands tabs would
  // break.
  EXPECT_NE(legend.find("     index\tA unique number given to each element of the table.\n"), std::string::npos);
  EXPECT_NE(legend.find(" the cycle.\n\f\n"), std::string::npos);
}

}  // namespace
