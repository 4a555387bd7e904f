// Units, abbreviations, attributes and the DIE scan, written byte by byte:
// function choice, inlined callers, ranges and damaged units.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/zob_dwarf/builder.h"

using namespace dwarftest;

namespace {

enum : unsigned {
  cu_lines = 1,         // compile unit with children: name, comp_dir, stmt_list
  fn_addr,              // subprogram: name, low addr, high addr
  fn_rel_children,      // subprogram with children: name, low addr, high data4
  fn_linkage_first,     // subprogram: linkage_name, name, low, high
  fn_name_first,        // subprogram: name, linkage_name, low, high
  block,                // lexical block with children: low, high
  inlined,              // inlined subroutine: abstract_origin ref4, low, high, call file, call line
  fn_ranges,            // subprogram: name, ranges
  cu_no_lines,          // compile unit with children: name, low, high
  fn_specification,     // subprogram: specification ref4, low, high
  fn_ref_addr_origin,   // subprogram: abstract_origin ref_addr, low, high
  fn_bad_form,          // subprogram: name in an unknown form
  fn_abstract,          // subprogram: name only
  cu_lines_range,       // compile unit with children: name, comp_dir, stmt_list, low, high
  inlined_ranges,       // inlined subroutine with children: abstract_origin ref4, ranges,
                        // call file, call line
  cu_lines_ranges,      // compile unit with children: name, comp_dir, stmt_list, ranges
  fn_linkage_spec,      // subprogram: linkage_name, specification ref4
  fn_linkage_spec_pc,   // subprogram: linkage_name, specification ref4, low, high
  fn_spec_linkage_pc,   // subprogram: specification ref4, linkage_name, low, high
};

std::string standard_abbrevs() {
  byte_builder b;
  abbrev(b, cu_lines, 0x11, true, {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}});
  abbrev(b, fn_addr, 0x2e, false, {{0x03, 0x08}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, fn_rel_children, 0x2e, true, {{0x03, 0x08}, {0x11, 0x01}, {0x12, 0x06}});
  abbrev(b, fn_linkage_first, 0x2e, false, {{0x6e, 0x08}, {0x03, 0x08}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, fn_name_first, 0x2e, false, {{0x03, 0x08}, {0x6e, 0x08}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, block, 0x0b, true, {{0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, inlined, 0x1d, false,
         {{0x31, 0x13}, {0x11, 0x01}, {0x12, 0x01}, {0x58, 0x0b}, {0x59, 0x0b}});
  abbrev(b, fn_ranges, 0x2e, false, {{0x03, 0x08}, {0x55, 0x17}});
  abbrev(b, cu_no_lines, 0x11, true, {{0x03, 0x08}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, fn_specification, 0x2e, false, {{0x47, 0x13}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, fn_ref_addr_origin, 0x2e, false, {{0x31, 0x10}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, fn_bad_form, 0x2e, false, {{0x03, 0x7f}});
  abbrev(b, fn_abstract, 0x2e, false, {{0x03, 0x08}});
  abbrev(b, cu_lines_range, 0x11, true,
         {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, inlined_ranges, 0x1d, true, {{0x31, 0x13}, {0x55, 0x17}, {0x58, 0x0b}, {0x59, 0x0b}});
  abbrev(b, cu_lines_ranges, 0x11, true, {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}, {0x55, 0x17}});
  abbrev(b, fn_linkage_spec, 0x2e, false, {{0x6e, 0x08}, {0x47, 0x13}});
  abbrev(b, fn_linkage_spec_pc, 0x2e, false, {{0x6e, 0x08}, {0x47, 0x13}, {0x11, 0x01}, {0x12, 0x01}});
  abbrev(b, fn_spec_linkage_pc, 0x2e, false, {{0x47, 0x13}, {0x6e, 0x08}, {0x11, 0x01}, {0x12, 0x01}});
  b.u8(0);
  return b.bytes;
}

// The DIEs of one unit, with the unit-relative offset of each as written.
struct dies {
  byte_builder b;
  dies() { cstr(cstr(uleb(b, cu_lines), "cu.c"), "/src").u32le(0); }
  // A unit whose own DIE gives its range.
  dies(uint32_t low, uint32_t high) {
    cstr(cstr(uleb(b, cu_lines_range), "cu.c"), "/src").u32le(0).u32le(low).u32le(high);
  }
  uint32_t offset() const { return static_cast<uint32_t>(11 + b.bytes.size()); }
  dies &fn(const std::string &name, uint32_t low, uint32_t high) {
    cstr(uleb(b, fn_addr), name).u32le(low).u32le(high);
    return *this;
  }
  dies &end() {
    b.u8(0);
    return *this;
  }
};

// 0x1000..0x1100 on line 10 of cu.c, then 0x1100..0x1200 on line 20.
std::string standard_lines() {
  return line_program({}, {{"cu.c", 0}},
                      ops().set_address(0x1000).advance_line(9).copy().advance_pc(0x100)
                          .advance_line(10).copy().advance_pc(0x100).end_sequence().bytes());
}

struct unit_file {
  memory_object f;
  zob_section *text;
  explicit unit_file(const std::string &info, const std::string &abbrevs = standard_abbrevs(),
                     const std::string &ranges = "") {
    f.section(".debug_abbrev", abbrevs);
    f.section(".debug_info", info);
    f.section(".debug_line", standard_lines());
    if (!ranges.empty()) f.section(".debug_ranges", ranges);
    text = f.section(".text", std::string(0x1000, '\0'), 0x1000, SEC_CODE | SEC_ALLOC | SEC_LOAD);
  }
  answer at(uint64_t address) { return f.at(text, address); }
};

TEST(DwarfUnits, LinkageNameWinsInEitherOrder) {
  dies d;
  cstr(cstr(uleb(d.b, fn_linkage_first), "_Z5firstv"), "first").u32le(0x1000).u32le(0x1010);
  cstr(cstr(uleb(d.b, fn_name_first), "second"), "_Z6secondv").u32le(0x1010).u32le(0x1020);
  d.end();
  unit_file u(info_unit(4, d.b.bytes));
  EXPECT_EQ(u.at(0x1000).function, "_Z5firstv");
  EXPECT_EQ(u.at(0x1010).function, "_Z6secondv");
  EXPECT_EQ(u.at(0x1010).line, 10u);
  EXPECT_EQ(u.at(0x1010).file, "/src/cu.c");
}

// A lambda's definition names its declaration, whose name is only
// "operator()": a linkage name read before or after that reference wins,
// in an abstract instance and in a DIE of the scan alike.
TEST(DwarfUnits, LinkageNameOutlivesASpecificationAfterIt) {
  dies d;
  uint32_t declaration = d.offset();
  cstr(uleb(d.b, fn_abstract), "operator()");
  uint32_t abstract = d.offset();
  cstr(uleb(d.b, fn_linkage_spec), "_ZZ1fvENKUlvE_clEv").u32le(declaration);
  uleb(d.b, inlined).u32le(abstract).u32le(0x1000).u32le(0x1010).u8(1).u8(3);
  cstr(uleb(d.b, fn_linkage_spec_pc), "_ZZ1gvENKUlvE_clEv").u32le(declaration)
      .u32le(0x1010).u32le(0x1020);
  cstr(uleb(d.b, fn_spec_linkage_pc).u32le(declaration), "_ZZ1hvENKUlvE_clEv")
      .u32le(0x1020).u32le(0x1030);
  uleb(d.b, fn_specification).u32le(declaration).u32le(0x1030).u32le(0x1040);
  d.end();
  unit_file u(info_unit(4, d.b.bytes));
  EXPECT_EQ(u.at(0x1000).function, "_ZZ1fvENKUlvE_clEv");
  EXPECT_EQ(u.at(0x1010).function, "_ZZ1gvENKUlvE_clEv");
  EXPECT_EQ(u.at(0x1020).function, "_ZZ1hvENKUlvE_clEv");
  EXPECT_EQ(u.at(0x1030).function, "operator()");
}

TEST(DwarfUnits, ShorterRangeWinsAndEqualLengthsGoToTheLaterDie) {
  dies d;
  d.fn("outer", 0x1000, 0x1100).fn("inner", 0x1040, 0x1060).fn("twin_a", 0x1080, 0x1090)
      .fn("twin_b", 0x1080, 0x1090).end();
  unit_file u(info_unit(4, d.b.bytes));
  EXPECT_EQ(u.at(0x1000).function, "outer");
  EXPECT_EQ(u.at(0x1050).function, "inner");
  EXPECT_EQ(u.at(0x1088).function, "twin_b");
  answer outside = u.at(0x1150);
  EXPECT_TRUE(outside.found);  // lines only
  EXPECT_EQ(outside.function, "");
  EXPECT_EQ(outside.line, 20u);
}

TEST(DwarfUnits, HighPcIsAnOffsetUnlessItIsAnAddress) {
  dies d;
  cstr(uleb(d.b, fn_rel_children), "relative").u32le(0x1000).u32le(0x20);
  d.b.u8(0);  // no children
  d.fn("absolute", 0x1020, 0x1030).end();
  unit_file u(info_unit(4, d.b.bytes));
  EXPECT_EQ(u.at(0x101f).function, "relative");
  EXPECT_EQ(u.at(0x1020).function, "absolute");
  EXPECT_EQ(u.at(0x1030).function, "");
}

TEST(DwarfUnits, InlinedSubroutineInABlockHasTheSubprogramAsCaller) {
  dies d;
  uint32_t origin = d.offset();
  cstr(uleb(d.b, fn_abstract), "inlined_one");
  cstr(uleb(d.b, fn_rel_children), "outer").u32le(0x1000).u32le(0x100);
  uleb(d.b, block).u32le(0x1010).u32le(0x1050);
  uleb(d.b, inlined).u32le(origin).u32le(0x1020).u32le(0x1030).u8(1).u8(42);
  d.b.u8(0).u8(0);  // end of block, end of outer
  d.end();
  unit_file u(info_unit(4, d.b.bytes));
  answer a = u.at(0x1024);
  EXPECT_EQ(a.function, "inlined_one");
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(_zob_dwarf_next_inlined_caller(u.f.z, &file, &function, &line, &u.f.state));
  EXPECT_STREQ(function, "outer");
  EXPECT_STREQ(file, "/src/cu.c");
  EXPECT_EQ(line, 42u);
  EXPECT_FALSE(_zob_dwarf_next_inlined_caller(u.f.z, &file, &function, &line, &u.f.state));
  // A lookup outside the inlined code leaves no chain.
  u.at(0x1060);
  EXPECT_FALSE(_zob_dwarf_next_inlined_caller(u.f.z, &file, &function, &line, &u.f.state));
}

// The function and its callers at an address, innermost first, each caller
// with the line of the call into the one before it.
std::vector<std::string> frames_at(unit_file &u, uint64_t address) {
  answer a = u.at(address);
  std::vector<std::string> frames = {a.function};
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  while (_zob_dwarf_next_inlined_caller(u.f.z, &file, &function, &line, &u.f.state))
    frames.push_back(text_or_empty(function) + ":" + std::to_string(line));
  return frames;
}

// sq inlined into cube inlined into fa1, each in three pieces: the piece of
// cube that holds an address is shorter than the first piece of sq.
TEST(DwarfUnits, NestedInlinedFunctionsNameTheInnermostFrame) {
  byte_builder ranges;
  ranges.u32le(0x1020).u32le(0x1040).u32le(0x1050).u32le(0x1058).u32le(0x1070).u32le(0x1078);
  ranges.u32le(0).u32le(0);
  const uint32_t sq_ranges = static_cast<uint32_t>(ranges.bytes.size());
  ranges.u32le(0x1020).u32le(0x1034).u32le(0x1050).u32le(0x1054).u32le(0x1070).u32le(0x1075);
  ranges.u32le(0).u32le(0);
  dies d;
  uint32_t sq = d.offset();
  cstr(uleb(d.b, fn_abstract), "sq");
  uint32_t cube = d.offset();
  cstr(uleb(d.b, fn_abstract), "cube");
  cstr(uleb(d.b, fn_rel_children), "fa1").u32le(0x1000).u32le(0x100);
  uleb(d.b, inlined_ranges).u32le(cube).u32le(0).u8(1).u8(6);
  uleb(d.b, inlined_ranges).u32le(sq).u32le(sq_ranges).u8(1).u8(2);
  d.b.u8(0).u8(0).u8(0);  // end of sq, cube and fa1
  d.end();
  unit_file u(info_unit(4, d.b.bytes), standard_abbrevs(), ranges.bytes);
  using frames = std::vector<std::string>;
  const frames in_sq = {"sq", "cube:2", "fa1:6"}, in_cube = {"cube", "fa1:6"}, in_fa1 = {"fa1"};
  const std::pair<uint64_t, frames> rows[] = {
      {0x1000, in_fa1}, {0x101f, in_fa1}, {0x1020, in_sq},  {0x1033, in_sq},
      {0x1034, in_cube}, {0x103f, in_cube}, {0x1040, in_fa1}, {0x1050, in_sq},
      {0x1053, in_sq},  {0x1054, in_cube}, {0x1057, in_cube}, {0x1058, in_fa1},
      {0x1070, in_sq},  {0x1074, in_sq},  {0x1075, in_cube}, {0x1077, in_cube},
      {0x1078, in_fa1}, {0x10ff, in_fa1},
  };
  for (const auto &[address, expected] : rows)
    EXPECT_EQ(frames_at(u, address), expected) << std::hex << address;
}

// Three inlined bodies name one list: the one nested in another answers,
// though a later one at the outer level names the list too.
TEST(DwarfUnits, ASharedRangeListAnswersForTheInnermostDieNamingIt) {
  byte_builder ranges;
  ranges.u32le(0x1010).u32le(0x1020).u32le(0x1030).u32le(0x1040).u32le(0).u32le(0);
  dies d;
  const uint32_t outer = d.offset();
  cstr(uleb(d.b, fn_abstract), "outer");
  const uint32_t inner = d.offset();
  cstr(uleb(d.b, fn_abstract), "inner");
  const uint32_t later = d.offset();
  cstr(uleb(d.b, fn_abstract), "later");
  uleb(d.b, inlined_ranges).u32le(outer).u32le(0).u8(1).u8(1);
  uleb(d.b, inlined_ranges).u32le(inner).u32le(0).u8(1).u8(2);
  d.end().end();
  uleb(d.b, inlined_ranges).u32le(later).u32le(0).u8(1).u8(3);
  d.end().end();
  unit_file u(info_unit(4, d.b.bytes), standard_abbrevs(), ranges.bytes);
  for (uint64_t address : {0x1010, 0x101f, 0x1030, 0x103f})
    EXPECT_EQ(u.at(address).function, "inner") << std::hex << address;
  EXPECT_EQ(u.at(0x1020).function, "");
}

TEST(DwarfUnits, RangeListsFollowBaseAddressEntries) {
  byte_builder ranges;
  ranges.u32le(0x10).u32le(0x20);              // [base + 0x10, base + 0x20), base 0
  ranges.u32le(0xffffffff).u32le(0x1100);      // new base
  ranges.u32le(0x10).u32le(0x20);              // [0x1110, 0x1120)
  ranges.u32le(0).u32le(0);
  dies d;
  cstr(uleb(d.b, fn_ranges), "split").u32le(0);
  d.end();
  unit_file u(info_unit(4, d.b.bytes), standard_abbrevs(), ranges.bytes);
  EXPECT_EQ(u.at(0x1110).function, "split");
  EXPECT_EQ(u.at(0x111f).function, "split");
  EXPECT_EQ(u.at(0x1120).function, "");
  EXPECT_EQ(u.at(0x1010).function, "");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNITS_TEST_ASAN 1
#endif
#endif

// Runs `work` in a child with a few seconds of CPU and, outside the
// sanitizer (which needs more address space), 256 MiB more memory than it
// started with: a cost that grows with DIEs times ranges hits a limit.
template <typename Work>
void within_limits(Work work) {
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit cpu = {10, 10};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(2);
#ifndef UNITS_TEST_ASAN
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(2);
    std::fclose(statm);
    struct rlimit memory;
    memory.rlim_cur = memory.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (256u << 20);
    if (setrlimit(RLIMIT_AS, &memory) != 0) _exit(2);
#endif
    bool ok = work();
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

constexpr uint32_t long_list = 4000;

// [0x1000 + 8k, 0x1000 + 8k + 4) for every k below the count: ranges that
// do not touch.
std::string spaced_ranges(uint32_t count) {
  byte_builder b;
  for (uint32_t k = 0; k < count; k++) b.u32le(0x1000 + 8 * k).u32le(0x1000 + 8 * k + 4);
  b.u32le(0).u32le(0);
  return b.bytes;
}

TEST(DwarfUnits, ManyDiesNamingOneLongRangeListShareIt) {
  within_limits([] {
    dies d;
    for (uint32_t i = 0; i + 1 < long_list; i++) cstr(uleb(d.b, fn_ranges), "early").u32le(0);
    cstr(uleb(d.b, fn_ranges), "last").u32le(0);
    d.end();
    unit_file u(info_unit(4, d.b.bytes), standard_abbrevs(), spaced_ranges(long_list));
    bool ok = true;
    for (uint32_t k : {0u, 1u, 63u, 64u, long_list - 1}) {
      answer in = u.at(0x1000 + 8 * k + 3), gap = u.at(0x1000 + 8 * k + 4);
      // The later of equal DIEs answers; the gaps have lines up to 0x1200.
      ok = ok && in.found && in.function == "last" && gap.function.empty() &&
           gap.found == (k < 64);
    }
    return ok;
  });
}

// Lists that start inside one another are more than the section could hold
// apart: the unit is refused, not read at the cost of their overlap.
TEST(DwarfUnits, RangeListsOverlappingBeyondTheSectionRefuseTheUnit) {
  within_limits([] {
    dies d;
    for (uint32_t i = 0; i < long_list; i++) cstr(uleb(d.b, fn_ranges), "suffix").u32le(8 * i);
    d.end();
    unit_file u(info_unit(4, d.b.bytes), standard_abbrevs(), spaced_ranges(long_list));
    return !u.at(0x1000).found && !u.at(0x1000 + 8 * (long_list - 1)).found;
  });
}

TEST(DwarfUnits, UnitWithoutLineProgramNeverAnswers) {
  byte_builder dies;
  cstr(uleb(dies, cu_no_lines), "bare.c").u32le(0x1000).u32le(0x1100);
  cstr(uleb(dies, fn_addr), "f").u32le(0x1000).u32le(0x1010);
  dies.u8(0);
  unit_file u(info_unit(4, dies.bytes));
  EXPECT_FALSE(u.at(0x1000).found);
  EXPECT_EQ(u.at(0x1000).function, "");
}

TEST(DwarfUnits, LaterUnitCoveringTheAddressAnswersFromTheFirstLookup) {
  dies first;
  first.fn("from_first", 0x1000, 0x1100).end();
  dies second;
  second.fn("from_second", 0x1000, 0x1100).end();
  unit_file u(info_unit(4, first.b.bytes) + info_unit(3, second.b.bytes));
  EXPECT_EQ(u.at(0x1000).function, "from_second");
  EXPECT_FALSE(u.at(0x1300).found);
  EXPECT_EQ(u.at(0x1000).function, "from_second");
}

// Units with ranges are found by address, units without are asked for
// every address, and the newer of two that qualify answers first.
TEST(DwarfUnits, RangedAndUnrangedUnitsAnswerInParseOrder) {
  dies ranged_first(0x1000, 0x1100);
  ranged_first.fn("first", 0x1000, 0x1100).end();
  dies open;  // every unit here has the same lines, 0x1000..0x1200
  open.fn("open", 0x1080, 0x1090).end();
  dies ranged_last(0x1100, 0x1200);
  ranged_last.fn("last", 0x1100, 0x1200).end();
  unit_file u(info_unit(4, ranged_first.b.bytes) + info_unit(4, open.b.bytes) +
              info_unit(4, ranged_last.b.bytes));
  struct row {
    uint64_t address;
    const char *function;
    uint32_t line;
  } rows[] = {
      {0x1010, "", 10},       // the open unit is newer than the first
      {0x1085, "open", 10},
      {0x1110, "last", 20},   // the last is newer than the open one
      {0x1300, nullptr, 0},
  };
  for (const row &r : rows) {
    answer a = u.at(r.address);
    EXPECT_EQ(a.found, r.function != nullptr) << std::hex << r.address;
    EXPECT_EQ(a.function, r.function != nullptr ? r.function : "") << std::hex << r.address;
    EXPECT_EQ(a.line, r.line) << std::hex << r.address;
  }
}

// Every unit's lines cover 0x1000..0x1200, more than the ranges of the
// two later units: decoding them must not widen what they are asked for.
TEST(DwarfUnits, OverlappingUnitsGiveTheSameAnswersInAnyOrder) {
  dies wide(0x1000, 0x1200);
  wide.fn("wide", 0x1000, 0x1200).end();
  dies inner(0x1100, 0x1200);
  inner.fn("inner", 0x1100, 0x1200).end();
  dies newest(0x1000, 0x1100);
  newest.fn("newest", 0x1000, 0x1100).end();
  const std::string info =
      info_unit(4, wide.b.bytes) + info_unit(4, inner.b.bytes) + info_unit(4, newest.b.bytes);
  struct row {
    uint64_t address;
    const char *function;
    uint32_t line;
  };
  const std::vector<row> rows = {
      {0x1050, "newest", 10}, {0x1150, "inner", 20}, {0x10ff, "newest", 10},
      {0x1100, "inner", 20},  {0x1300, nullptr, 0},  {0x11ff, "inner", 20},
  };
  auto check = [](unit_file &u, const row &r) {
    answer a = u.at(r.address);
    EXPECT_EQ(a.found, r.function != nullptr) << std::hex << r.address;
    EXPECT_EQ(a.function, r.function != nullptr ? r.function : "") << std::hex << r.address;
    EXPECT_EQ(a.line, r.line) << std::hex << r.address;
  };
  {
    SCOPED_TRACE("in order");
    unit_file u(info);
    for (const row &r : rows) check(u, r);
  }
  {
    SCOPED_TRACE("backwards");
    unit_file u(info);
    for (size_t i = rows.size(); i-- > 0;) check(u, rows[i]);
  }
  for (const row &r : rows) {
    SCOPED_TRACE("alone");
    unit_file u(info);
    check(u, r);
  }
}

// Many units over one stretch of code, some with ranges that overlap each
// other's and their own, some without ranges, some that never answer: each
// address is answered by the newest unit that qualifies and answers.
TEST(DwarfUnits, ManyOverlappingUnitsAnswerAsTheNewestThatQualifies) {
  enum kind { open, pc_range, range_list, no_lines };
  struct unit_model {
    kind k;
    std::string name;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // the function's, and the unit's
  };
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  std::vector<unit_model> units;
  byte_builder ranges;
  std::string info;
  for (int i = 0; i < 40; i++) {
    unit_model m{static_cast<kind>(next(4)), "u" + std::to_string(i), {}};
    uint32_t low = 0x1000 + next(0x1e0), length = 1 + next(0x60);
    m.ranges.push_back({low, std::min<uint32_t>(low + length, 0x1200)});
    if (m.k == range_list) {
      // One that overlaps the first, one anywhere.
      m.ranges.push_back({low + length / 2, std::min<uint32_t>(low + length + 8, 0x1200)});
      if (m.ranges.back().first >= m.ranges.back().second) m.ranges.pop_back();
      uint32_t other = 0x1000 + next(0x1f0);
      m.ranges.push_back({other, other + 1 + next(0x10)});
    }
    dies d;
    if (m.k == range_list) {
      d.b.bytes.clear();
      const uint32_t offset = static_cast<uint32_t>(ranges.bytes.size());
      for (auto [a, b] : m.ranges) ranges.u32le(a).u32le(b);
      ranges.u32le(0).u32le(0);
      cstr(cstr(uleb(d.b, cu_lines_ranges), "cu.c"), "/src").u32le(0).u32le(offset);
      cstr(uleb(d.b, fn_ranges), m.name).u32le(offset);
    } else if (m.k == no_lines) {
      d.b.bytes.clear();
      cstr(uleb(d.b, cu_no_lines), "bare.c").u32le(m.ranges[0].first).u32le(m.ranges[0].second);
      d.fn(m.name, m.ranges[0].first, m.ranges[0].second);
    } else {
      if (m.k == pc_range) d = dies(m.ranges[0].first, m.ranges[0].second);
      d.fn(m.name, m.ranges[0].first, m.ranges[0].second);
    }
    d.end();
    info += info_unit(4, d.b.bytes);
    units.push_back(m);
  }
  auto in = [](const unit_model &m, uint64_t address) {
    for (auto [a, b] : m.ranges)
      if (a <= address && address < b) return true;
    return false;
  };
  unit_file u(info, standard_abbrevs(), ranges.bytes);
  for (uint64_t address = 0xff8; address < 0x1208; address++) {
    answer expected;
    for (size_t i = units.size(); i-- > 0 && !expected.found;) {
      const unit_model &m = units[i];
      if (m.k == no_lines || (m.k != open && !in(m, address))) continue;
      expected.found = address >= 0x1000 && address < 0x1200;
      if (in(m, address)) expected.function = m.name;
      expected.found = expected.found || !expected.function.empty();
    }
    answer a = u.at(address);
    ASSERT_EQ(a.found, expected.found) << std::hex << address;
    ASSERT_EQ(a.function, expected.function) << std::hex << address;
  }
}

TEST(DwarfUnits, ReferenceLoopsAndNullReferencesEndQuietly) {
  dies d;
  uint32_t self = d.offset();
  uleb(d.b, fn_specification).u32le(self).u32le(0x1000).u32le(0x1010);
  uleb(d.b, fn_ref_addr_origin).u32le(0).u32le(0x1010).u32le(0x1020);
  uleb(d.b, fn_specification).u32le(0xfffff).u32le(0x1020).u32le(0x1030);
  d.end();
  unit_file u(info_unit(4, d.b.bytes));
  EXPECT_TRUE(u.at(0x1000).found);
  EXPECT_EQ(u.at(0x1000).function, "");
  EXPECT_EQ(u.at(0x1010).function, "");
  EXPECT_EQ(u.at(0x1020).function, "");
}

TEST(DwarfUnits, SectionReferencesNameAbstractInstances) {
  // DWARF 2 section references are address-sized, later ones offset-sized:
  // both are 4 bytes here, counted from the start of the section.
  for (unsigned version : {2u, 3u}) {
    SCOPED_TRACE(version);
    dies d;
    uint32_t origin = d.offset();
    cstr(uleb(d.b, fn_abstract), "abstract_one");
    uleb(d.b, fn_ref_addr_origin).u32le(origin).u32le(0x1000).u32le(0x1010);
    d.end();
    unit_file u(info_unit(version, d.b.bytes));
    EXPECT_EQ(u.at(0x1000).function, "abstract_one");
  }
}

TEST(DwarfUnits, RelocatableSectionsArePlacedForTheSearchAndPutBack) {
  // .text stays at 0; .big (when it has a size) follows at 0x10, and .data
  // after what comes before it, rounded to its 16-byte alignment; the
  // unit's lines and function sit at the placed addresses.  A .data that
  // would end past 4 GiB, where the 4-byte addresses of the debug sections
  // cannot reach, leaves every section unplaced and the lookup fails.
  struct row {
    uint64_t big_size;
    uint32_t data_at;
    bool fits;
  };
  for (const row &r : {row{0, 0x10, true}, row{0xffffffd0, 0xffffffe0, true},
                       row{0xffffffe8, 0xffffffe0, false}}) {
    SCOPED_TRACE(r.big_size);
    dies d;
    d.fn("in_data", r.data_at, r.data_at + 0x10).end();
    std::string lines = line_program({}, {{"cu.c", 0}},
                                     ops().set_address(r.data_at).advance_line(4).copy()
                                         .advance_pc(0x10).end_sequence().bytes());
    memory_object f(0);
    zob_section *text = f.section(".text", std::string(0x10, '\0'), 0, SEC_LOAD | SEC_CODE);
    text->alignment_power = 2;
    f.section(".big", "", 0, SEC_LOAD | SEC_DATA)->size = r.big_size;
    zob_section *data = f.section(".data", std::string(0x10, '\0'), 0, SEC_LOAD | SEC_DATA);
    data->alignment_power = 4;
    f.section(".debug_abbrev", standard_abbrevs());
    f.section(".debug_info", info_unit(4, d.b.bytes));
    f.section(".debug_line", lines);
    for (int pass = 0; pass < 2; pass++) {
      answer a = f.at(data, 4);
      EXPECT_EQ(a.found, r.fits);
      EXPECT_EQ(a.function, r.fits ? "in_data" : "");
      EXPECT_EQ(a.line, r.fits ? 5u : 0u);
      EXPECT_FALSE(f.at(text, 4).found);
      for (zob_section *s = f.z->sections; s != nullptr; s = s->next) EXPECT_EQ(s->vma, 0u) << s->name;
    }
  }
}

TEST(DwarfUnits, AbbreviationTableWithoutItsEndStopsAtARepeatedNumber) {
  byte_builder b;
  abbrev(b, cu_lines, 0x11, true, {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}});
  abbrev(b, fn_addr, 0x2e, false, {{0x03, 0x08}, {0x11, 0x01}, {0x12, 0x01}});
  std::string looped = b.bytes + b.bytes + b.bytes;  // no terminating 0
  dies d;
  d.fn("f", 0x1000, 0x1010).end();
  unit_file u(info_unit(4, d.b.bytes), looped);
  EXPECT_EQ(u.at(0x1000).function, "f");
}

struct damaged_unit {
  const char *name;
  std::string info;
  const char *message;
};

std::vector<damaged_unit> damaged_units() {
  dies good;
  good.fn("f", 0x1000, 0x1010).end();
  auto with_header = [](unsigned version, unsigned address_size, const std::string &body) {
    byte_builder b;
    b.u32le(2 + 4 + 1 + body.size()).u16le(version).u32le(0).u8(address_size);
    b.bytes += body;
    return b.bytes;
  };
  byte_builder bad_form;
  cstr(cstr(uleb(bad_form, cu_lines), "cu.c"), "/src").u32le(0);
  uleb(bad_form, fn_bad_form).u8(1).u8(0);
  byte_builder past;
  past.u32le(0x7ffffff0);
  past.bytes += info_unit(4, good.b.bytes).substr(4);
  std::string cut = info_unit(4, good.b.bytes);
  cut.resize(cut.size() - 6);
  byte_builder unterminated;  // a name running to the end of the unit
  uleb(unterminated, cu_lines).text("cu.c");
  return {
      {"VersionFive", with_header(5, 4, good.b.bytes),
       "Dwarf Error: found dwarf version '5', this reader only handles version 2, 3 and 4 "
       "information."},
      {"AddressSizeSixteen", with_header(4, 16, good.b.bytes),
       "Dwarf Error: found address size '16', this reader can not handle sizes greater than '8'."},
      {"AddressSizeThree", with_header(4, 3, good.b.bytes),
       "Dwarf Error: found address size '3', this reader can only handle address sizes '2', '4' "
       "and '8'."},
      {"AbbrevNumberZero", with_header(4, 4, std::string(1, '\0')), "Dwarf Error: Bad abbrev number: 0."},
      {"UnknownAbbrev", with_header(4, 4, std::string(1, '\x63')),
       "Dwarf Error: Could not find abbrev number 99."},
      {"UnknownForm", info_unit(4, bad_form.bytes), "Dwarf Error: Invalid or unhandled FORM value: 0x7f."},
      {"LengthPastTheSection", past.bytes, nullptr},
      {"CutInsideADie", cut, nullptr},
      {"UnterminatedName", info_unit(4, unterminated.bytes), nullptr},
      {"HeaderOnly", std::string("\x02\0\0\0\x04\0", 6), nullptr},
      {"LengthFieldOnly", std::string("\xff\xff\xff\xff\x01", 5), nullptr},
  };
}

// A damaged unit is reported once, however many lookups reach it, and the
// units after it still answer.
TEST(DwarfUnits, DamagedUnitsReportOnceAndFailTheirLookups) {
  dies good;
  good.fn("after_damage", 0x1000, 0x1010).end();
  const std::string after = info_unit(4, good.b.bytes);
  for (const damaged_unit &c : damaged_units()) {
    SCOPED_TRACE(c.name);
    message_capture capture;
    unit_file u(c.info);
    answer first = u.at(0x1000);
    std::string after_first = messages();
    answer second = u.at(0x1000);
    if (c.message != nullptr) {
      EXPECT_FALSE(first.found);
      EXPECT_FALSE(second.found);
      EXPECT_NE(after_first.find(c.message), std::string::npos) << after_first;
      EXPECT_EQ(messages(), after_first);
      unit_file followed(c.info + after);
      EXPECT_EQ(followed.at(0x1000).function, "after_damage");
      EXPECT_EQ(followed.at(0x1008).function, "after_damage");
      size_t said = messages().find(c.message, after_first.size());
      if (said != std::string::npos)
        EXPECT_EQ(messages().find(c.message, said + 1), std::string::npos) << messages();
    }
  }
}

TEST(DwarfUnits, AFileWithoutInformationSectionsFailsEveryLookup) {
  memory_object f;
  zob_section *text = f.section(".text", std::string(0x10, '\0'), 0x1000, SEC_CODE);
  EXPECT_FALSE(f.at(text, 0x1000).found);
  ASSERT_NE(f.state, nullptr);
  EXPECT_FALSE(f.at(text, 0x1000).found);
}

TEST(DwarfUnits, SeveralInformationSectionsAreReadAsOne) {
  dies first(0x1000, 0x1010);
  first.fn("from_first", 0x1000, 0x1010).end();
  dies second(0x1010, 0x1020);
  second.fn("from_second", 0x1010, 0x1020).end();
  memory_object f;
  f.section(".debug_abbrev", standard_abbrevs());
  f.section(".debug_info", info_unit(4, first.b.bytes));
  f.section(".debug_line", standard_lines());
  f.section(".wox.linkonce.wi.second", info_unit(4, second.b.bytes));
  zob_section *text = f.section(".text", std::string(0x1000, '\0'), 0x1000, SEC_CODE);
  EXPECT_EQ(f.at(text, 0x1000).function, "from_first");
  EXPECT_EQ(f.at(text, 0x1010).function, "from_second");
}

}  // namespace
