// The backtrace reader: its allocator and vectors, DWARF cursors and forms,
// ranges, the probe program on clang-built inputs, and the internal-error
// report with and without frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backtrace/dwarf_internal.h"
#include "support/test_support.h"
#include "vorc/diagnostics/diagnostics.h"

namespace {

// Exercises the backtrace reader at three levels: its allocator, vectors and cursors called
// directly on a zeroed state, DWARF sections built byte by byte in memory, and a probe program run
// on files that clang and ld.lld produce in a scratch directory. Reader errors arrive through a
// callback that appends to one shared list, so a test that counts them clears the list first.
// Frames arrive through callbacks too, which count or store them. The internal-error report is
// matched in a child process, because it exits.
std::vector<std::string> errors_seen;
// The number is joined to the text, so "(0)" or "(-1)" in an expected string is the callback's
// number argument.
void collect_error(void *, const char *message, int number) {
  errors_seen.push_back(std::string(message) + " (" + std::to_string(number) + ")");
}

// Sums the free list only; a remainder the allocator dropped is not seen here.
std::size_t free_bytes(const wendel_state &state) {
  std::size_t total = 0;
  for (const wendel_free_block *b = state.free_list; b != nullptr; b = b->next) total += b->size;
  return total;
}

class Backtrace : public testing::Test {
 protected:
  std::string build(const std::string &name, const std::vector<std::string> &compile_flags,
                    const std::vector<std::string> &link_flags) {
    std::string source = dir.write("t.c",
                                   "int f(int x) {\n  return x * 3;\n}\nvoid _start(void) {\n  f(2);\n  for (;;) {}\n}\n");
    std::vector<std::string> cc = {"clang", "--target=x86_64-linux", "-c", source, "-o", dir.file(name + ".o")};

    // Added after the fixed arguments, so each test chooses its own optimisation and DWARF
    // version.
    cc.insert(cc.end(), compile_flags.begin(), compile_flags.end());
    auto compiled = testsupport::run(cc);
    EXPECT_EQ(compiled.status, 0) << compiled.err;
    std::vector<std::string> ld = {"ld.lld", "-e", "_start", "-Ttext=0x201000", dir.file(name + ".o"), "-o",
                                   dir.file(name)};
    ld.insert(ld.end(), link_flags.begin(), link_flags.end());
    auto linked = testsupport::run(ld);
    EXPECT_EQ(linked.status, 0) << linked.err;
    return dir.file(name);
  }
  // The address is hexadecimal text without a prefix: "201004" is reported as 0x201004.
  testsupport::run_result probe(const std::string &file, const char *address) {
    return testsupport::run({WENDEL_PROBE_PATH, file, address});
  }
  testsupport::scratch_dir dir;
};

TEST_F(Backtrace, AllocatorMapsAPageAndKeepsTheRest) {
  wendel_state state{};
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void *first = wendel_alloc(&state, 10, collect_error, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(state.free_list, nullptr);
  // 10 bytes round up to 16, and the rest of the page becomes one free block directly behind them.
  EXPECT_EQ(free_bytes(state), page - 16);
  EXPECT_EQ(reinterpret_cast<char *>(state.free_list), static_cast<char *>(first) + 16);
  // First fit, rounded to 8: 20 bytes take 24 of the free block.
  void *second = wendel_alloc(&state, 20, collect_error, nullptr);
  EXPECT_EQ(second, static_cast<char *>(first) + 16);
  EXPECT_EQ(free_bytes(state), page - 40);
  // A remainder below 16 bytes is dropped.
  std::size_t left = free_bytes(state);
  // With 4096-byte pages, 4056 bytes are free and 4048 are taken; the 8 left over are too few for
  // a free block, so the list becomes empty.
  void *almost_all = wendel_alloc(&state, left - 8, collect_error, nullptr);
  EXPECT_NE(almost_all, nullptr);
  EXPECT_EQ(state.free_list, nullptr);
  wendel_free(&state, second, 24, collect_error, nullptr);
  // The list entry is written into the released memory itself, hence the equal addresses.
  EXPECT_EQ(state.free_list, second);
  wendel_free(&state, first, 8, collect_error, nullptr);  // too small to keep
  EXPECT_EQ(state.free_list, second);
}

TEST_F(Backtrace, VectorGrowthAndRelease) {
  wendel_state state{};
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  wendel_vector v{};
  ASSERT_NE(wendel_vector_grow(&state, 8, collect_error, nullptr, &v), nullptr);
  EXPECT_EQ(v.size + v.room, 128u);  // 16 times the first request
  wendel_vector_grow(&state, 200, collect_error, nullptr, &v);
  EXPECT_EQ(v.size, 208u);
  EXPECT_EQ(v.size + v.room, 416u);  // twice used + request
  // 208 used bytes plus a page is more than one page, and the total is then rounded up to whole
  // pages, here two, instead of being doubled.
  wendel_vector_grow(&state, page, collect_error, nullptr, &v);
  EXPECT_EQ((v.size + v.room) % page, 0u);
  EXPECT_EQ(v.size + v.room, 2 * page);
  std::size_t before = free_bytes(state);
  EXPECT_EQ(wendel_vector_release(&state, &v, collect_error, nullptr), 1);
  // Release hands back the unused tail. With 4096-byte pages, 208 + 4096 = 4304 bytes are in use,
  // already a multiple of 8, so 8192 - 4304 = 3888 bytes join the free list.
  EXPECT_EQ(free_bytes(state), before + (2 * page - ((208 + page + 7) & ~std::size_t{7})));
}

TEST_F(Backtrace, RangesMergeWhenContiguous) {
  wendel_state state{};
  wendel_vector v{};
  int unit = 0, other = 0;
  add_wendel_range(&state, &v, 0x1000, 0x1010, &unit, collect_error, nullptr);
  // Starts one past the previous high address and still merges, as the target is the same.
  add_wendel_range(&state, &v, 0x1011, 0x1020, &unit, collect_error, nullptr);
  // Touches the previous range exactly, but another target must keep a range of its own.
  add_wendel_range(&state, &v, 0x1020, 0x1030, &other, collect_error, nullptr);
  ASSERT_EQ(v.size / sizeof(wendel_range), 2u);
  auto ranges = static_cast<wendel_range *>(v.base);
  EXPECT_EQ(ranges[0].low, 0x1000u);
  EXPECT_EQ(ranges[0].high, 0x1020u);
  EXPECT_EQ(ranges[1].target, &other);
}

TEST_F(Backtrace, UnderflowReportedOncePerCursor) {
  errors_seen.clear();
  const unsigned char bytes[] = {1, 2};
  dwarf_buffer b = dwarf_cursor(".debug_info", bytes, sizeof bytes, false, collect_error, nullptr);
  // Four bytes are wanted and two are there: the read gives 0 and leaves the cursor in place,
  // which is why the 16-bit read below still finds both bytes. The later failures on this cursor
  // add no message.
  EXPECT_EQ(dwarf_read_u32(&b), 0u);
  EXPECT_EQ(dwarf_read_u64(&b), 0u);
  EXPECT_EQ(dwarf_read_u16(&b), 0x201u);
  EXPECT_EQ(dwarf_read_byte(&b), 0u);
  ASSERT_EQ(errors_seen.size(), 1u);
  EXPECT_EQ(errors_seen[0], "DWARF underflow in .debug_info at 0 (0)");
  // Eleven bytes of 7 bits each carry 77 bits, too many for 64. The whole number is consumed
  // before the report, so the offset is 11.
  const unsigned char leb[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  dwarf_buffer l = dwarf_cursor(".debug_line", leb, sizeof leb, false, collect_error, nullptr);
  dwarf_read_uleb(&l);
  // A new cursor may report again; back() skips the underflow message of the first one.
  EXPECT_EQ(errors_seen.back(), "LEB128 overflows uint64_t in .debug_line at 11 (0)");
  const unsigned char negative[] = {0x7f};
  dwarf_buffer n = dwarf_cursor(".debug_info", negative, 1, false, collect_error, nullptr);
  // The top payload bit of the last byte is the sign, so 0x7f extends to -1.
  EXPECT_EQ(dwarf_read_sleb(&n), -1);
}

// Each row must be read to its last byte with the expected kind and number; then two bad forms
// must fail with a message.
TEST_F(Backtrace, Forms) {
  struct row {
    uint64_t form;
    std::vector<unsigned char> bytes;
    dwarf_value_kind kind;
    uint64_t number;
  };
  // In the first row 0x85, 0x01 is a LEB128 number: 5 + 1 * 128 = 133. The 0x19 row reads nothing
  // and still yields 1. In the 0x16 row two bytes are consumed and only the second becomes the
  // number. The block row consumes its length byte and the two bytes it announces, and leaves
  // number at 0.
  const row rows[] = {
      {0x1f01, {0x85, 0x01}, VALUE_SECTION_OFFSET, 133},
      {0x1f02, {0x05}, VALUE_SECTION_OFFSET, 5},
      {0x1f20, {1, 0, 0, 0}, VALUE_SECTION_OFFSET, 1},
      {0x1f21, {2, 0, 0, 0}, VALUE_SECTION_OFFSET, 2},
      {0x19, {}, VALUE_UNSIGNED, 1},
      {0x16, {0x0b, 7}, VALUE_UNSIGNED, 7},
      {0x13, {4, 0, 0, 0}, VALUE_UNIT_REFERENCE, 4},
      {0x0a, {2, 9, 9}, VALUE_BLOCK, 0},
  };
  const unsigned char strings[] = "abc";
  dwarf_unit_shape shape{4, false, 8};
  for (const row &r : rows) {
    dwarf_buffer b = dwarf_cursor(".debug_info", r.bytes.data(), r.bytes.size(), false, collect_error, nullptr);
    dwarf_value value{};
    EXPECT_TRUE(read_dwarf_attribute(r.form, &b, shape, strings, sizeof strings, &value)) << r.form;
    EXPECT_EQ(value.kind, r.kind) << r.form;
    EXPECT_EQ(value.number, r.number) << r.form;
    EXPECT_EQ(b.left, 0u) << r.form;
  }
  errors_seen.clear();
  // The string section is "abc" with its terminator, 4 bytes, so offset 9 lies outside it.
  const unsigned char past[] = {9, 0, 0, 0};
  dwarf_buffer b = dwarf_cursor(".debug_info", past, 4, false, collect_error, nullptr);
  dwarf_value value{};
  EXPECT_FALSE(read_dwarf_attribute(0x0e, &b, shape, strings, sizeof strings, &value));
  // The cursor is already at its end, so this message also says "at 4"; the form is rejected
  // without reading anything.
  EXPECT_FALSE(read_dwarf_attribute(0x99, &b, shape, strings, sizeof strings, &value));
  ASSERT_EQ(errors_seen.size(), 2u);
  EXPECT_EQ(errors_seen[0], "DW_FORM_strp out of range in .debug_info at 4 (0)");
  EXPECT_EQ(errors_seen[1], "unrecognized DWARF form in .debug_info at 4 (0)");
}

// Finds the marker in the probe's source at run time, so the expected line numbers follow edits
// there. Lines count from 1; -1 means that the marker or the file was not found, and the frame
// pattern then cannot match.
int line_of_marker(const std::string &marker) {
  std::ifstream source(std::string(TEST_SOURCE_DIR) + "/wendel_probe.cpp");
  std::string text;
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find(marker) != std::string::npos) return number;
  }
  return -1;
}

TEST_F(Backtrace, ProbeWalksThroughAnInlinedCall) {
  auto result = testsupport::run({WENDEL_PROBE_PATH});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string walk = std::to_string(line_of_marker("// the walk's line"));
  std::string call = std::to_string(line_of_marker("// the inlined call's line"));
  std::smatch m;
  std::regex frames("(0x[0-9a-f]+) probe_inlined\n\t[^\n]*wendel_probe\\.cpp:" + walk +
                    "\n(0x[0-9a-f]+) probe_inner\n\t[^\n]*wendel_probe\\.cpp:" + call +
                    "\n0x[0-9a-f]+ probe_outer\n\t[^\n]*wendel_probe\\.cpp:[0-9]+\n0x[0-9a-f]+ main\n");
  ASSERT_TRUE(std::regex_search(result.out, m, frames)) << result.out;
  // An inlined call has no return address of its own, so both frames show the same pc.
  EXPECT_EQ(m[1], m[2]);
  EXPECT_NE(result.out.find("0x"), std::string::npos);
  // A frame without symbol or line information must still be printed.
  EXPECT_NE(result.out.find(" ???\n\t???:0\n"), std::string::npos) << result.out;
}


TEST_F(Backtrace, AddressOfAFunction) {
  std::string elf = build("t.elf", {"-O0", "-gdwarf-4"}, {});
  auto result = probe(elf, "201004");
  // Four bytes into unoptimised code the row may belong to the opening line or to the return, so
  // both lines are accepted. The symbol line shows the start of f, not the address asked for.
  EXPECT_TRUE(std::regex_search(result.out, std::regex("^0x201004 f\n\t[^\n]*t\\.c:[12]\nsymbol f 0x201000\n$")))
      << result.out;
}

TEST_F(Backtrace, OptimisedWithRanges) {
  // A section for each function makes clang describe the unit by a list of ranges instead of one
  // low and high address.
  std::string elf = build("o.elf", {"-O2", "-gdwarf-4", "-ffunction-sections"}, {});
  auto result = probe(elf, "201000");
  EXPECT_EQ(result.out.find("error:"), std::string::npos) << result.out;
  EXPECT_TRUE(std::regex_search(result.out, std::regex("^0x201000 f\n\t[^\n]*t\\.c:2\n"))) << result.out;
}

TEST_F(Backtrace, Rejections) {
  // Each input fails at a different point: DWARF version, missing debug sections, ELF class and
  // ELF magic. The last two give two messages, the specific one first.
  std::string v5 = build("v5.elf", {"-O0", "-gdwarf-5"}, {});
  EXPECT_NE(probe(v5, "201004").out.find("error: unrecognized DWARF version in .debug_info at "), std::string::npos);
  std::string stripped = build("s.elf", {"-O0", "-gdwarf-4"}, {"-s"});
  auto s = probe(stripped, "201004");
  EXPECT_NE(s.out.find("error: no debug info in ELF executable (-1)\n"), std::string::npos) << s.out;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "i.c", "int g;\n");
  auto i = probe(object, "0");
  EXPECT_EQ(i.out, "error: executable file is unexpected ELF class (0)\n"
                   "error: failed to read executable information (-1)\n");
  // A shorter file could fail for its length before its contents are looked at.
  std::string text = dir.write("notes.txt", "just some text, long enough to fill an ELF header's sixty-four bytes\n");
  auto t = probe(text, "0");
  EXPECT_EQ(t.out, "error: executable file is not ELF (0)\nerror: failed to read executable information (-1)\n");
  // The probe exits with 0 even after errors, so failures show only in its output.
  EXPECT_EQ(t.status, 0);
}

int count_frame(void *data, uintptr_t, const char *, int, const char *) {
  ++*static_cast<int *>(data);
  // Returning 0 lets the walk continue to the next frame.
  return 0;
}

TEST_F(Backtrace, ThreadedStateFromTwoThreads) {
  wendel_state *state = wendel_state_new(nullptr, 1, collect_error, nullptr);
  ASSERT_NE(state, nullptr);
  int counts[2] = {0, 0};
  auto work = [state](int *count) {
    for (int i = 0; i < 20; ++i) {
      // The address of a function in this test program is a pc that the program's own debug
      // information can cover.
      wendel_pc_info(state, reinterpret_cast<uintptr_t>(&line_of_marker), count_frame, collect_error, count);
    }
  };
  // Each thread has its own counter, so only the state is shared. No lookup comes before the
  // threads start, so their first ones may coincide.
  std::thread a(work, &counts[0]), b(work, &counts[1]);
  a.join();
  b.join();
  // At least 20, not exactly: a single pc can give several frames when calls are inlined.
  EXPECT_GE(counts[0], 20);
  EXPECT_GE(counts[1], 20);
}

TEST_F(Backtrace, InternalErrorPrintsFrames) {
  // The pattern demands one complete frame after the message and lets any number follow before the
  // closing request.
  EXPECT_EXIT(report_internal_abort("backtrace_probe", __FILE__, __LINE__), testing::ExitedWithCode(4),
              "internal compiler error: in backtrace_probe, at [^\n]*\n0x[0-9a-f]+ [^\n]+\n\t[^\n]+:[0-9]+\n"
              "(.|\n)*Please include the complete backtrace with any bug report.\nSee ");
}

#ifndef ZOB_SANITIZED_TREE
// Checks the section list of the tool and does not run it: without symbols and debug sections
// there is nothing to print frames from. Finding .text proves that the listing was not simply
// empty.
TEST_F(Backtrace, StrippedCoverageToolPrintsNoFrames) {
  auto sections = testsupport::run_program("hdrscope", {"-S", testsupport::program("tallyrep")});
  ASSERT_EQ(sections.status, 0) << sections.err;
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
  EXPECT_EQ(sections.out.find(".debug_"), std::string::npos);
  EXPECT_NE(sections.out.find(".text"), std::string::npos) << sections.out;
}
#endif

}  // namespace

namespace {

struct found_frame {
  std::string file;
  int line = -1;
  std::string function;
};

// Null names become "-", since a std::string cannot be built from a null pointer, and the tests
// can compare that mark.
int keep_frame(void *data, uintptr_t, const char *file, int line, const char *function) {
  auto frames = static_cast<std::vector<found_frame> *>(data);
  frames->push_back({file != nullptr ? file : "-", line, function != nullptr ? function : "-"});
  return 0;
}

// One unit "a.c" over [0x1000, 0x1000 + 0x20) with its high address as a
// constant, and a line program whose first row is given twice.
struct crafted_dwarf {
  testsupport::byte_builder info, line, abbrev;
  crafted_dwarf() {
    abbrev.u8(1).u8(0x11).u8(0);                        // code 1: unit, no children
    abbrev.u8(0x03).u8(0x08).u8(0x10).u8(0x17);         // name string, stmt_list sec_offset
    abbrev.u8(0x11).u8(0x01).u8(0x12).u8(0x06).u8(0).u8(0).u8(0);  // low_pc addr, high_pc data4
    // The length 28 leaves out its own 4 bytes: 2 version, 4 abbreviation offset, 1 address size,
    // 1 code, 4 name, 4 line offset, 8 low address and 4 high address.
    info.u32le(28).u16le(4).u32le(0).u8(8).u8(1).text("a.c").u8(0).u32le(0);
    // The high address is a size here: 0x1000 + 0x20 puts the end at 0x1020.
    info.u32le(0x1000).u32le(0).u32le(0x20);
    testsupport::byte_builder program;
    program.u8(0).u8(9).u8(2).u32le(0x1000).u32le(0);  // set address
    program.u8(3).u8(4).u8(1).u8(1);                   // line 5, copied twice
    program.u8(2).u8(0x10).u8(3).u8(2).u8(1);          // +0x10, line 7
    program.u8(2).u8(0x10).u8(0).u8(1).u8(1);          // end of sequence
    testsupport::byte_builder header;
    header.u8(1).u8(1).u8(1).u8(0xfb).u8(14).u8(13);
    for (unsigned length : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) header.u8(length);
    header.u8(0).text("a.c").u8(0).u8(0).u8(0).u8(0).u8(0);
    // The header and the program are built first because both lengths must be known here. The
    // outer one adds 2 bytes of version and the 4 of the inner length field; the inner one counts
    // only the header bytes after it.
    line.u32le(2 + 4 + header.bytes.size() + program.bytes.size()).u16le(4).u32le(header.bytes.size());
    line.text(header.bytes).text(program.bytes);
  }
  // The result points into the byte strings of this object, so it must outlive the sections and
  // lookups that use them, and its bytes must not grow in between. Sections not set here stay null
  // with size 0.
  wendel_sections sections() const {
    wendel_sections s{};
    s.data[DEBUG_INFO] = reinterpret_cast<const unsigned char *>(info.bytes.data());
    s.size[DEBUG_INFO] = info.bytes.size();
    s.data[DEBUG_LINE] = reinterpret_cast<const unsigned char *>(line.bytes.data());
    s.size[DEBUG_LINE] = line.bytes.size();
    s.data[DEBUG_ABBREV] = reinterpret_cast<const unsigned char *>(abbrev.bytes.data());
    s.size[DEBUG_ABBREV] = abbrev.bytes.size();
    return s;
  }
};

TEST_F(Backtrace, CraftedUnitWithConstantHighAddress) {
  crafted_dwarf dwarf;
  wendel_sections sections = dwarf.sections();
  wendel_state state{};
  wendel_fileline_fn fileline = nullptr;
  errors_seen.clear();
  ASSERT_TRUE(wendel_dwarf_add(&state, 0, &sections, false, collect_error, nullptr, &fileline));
  struct row {
    uintptr_t pc;
    std::string file;
    int line;
  };
  const row rows[] = {{0x1000, "a.c", 5}, {0x1008, "a.c", 5}, {0x1018, "a.c", 7},
                      {0x101f, "a.c", 7}, {0x1020, "-", 0},   {0xfff, "-", 0}};
  for (const row &r : rows) {
    std::vector<found_frame> frames;
    wendel_dwarf_fileline(&state, r.pc, keep_frame, collect_error, &frames);
    ASSERT_EQ(frames.size(), 1u) << r.pc;
    EXPECT_EQ(frames[0].file, r.file) << r.pc;
    EXPECT_EQ(frames[0].line, r.line) << r.pc;
  }
  EXPECT_TRUE(errors_seen.empty()) << errors_seen[0];
}

TEST_F(Backtrace, CraftedVersionFiveUnitEndsTheMap) {
  crafted_dwarf dwarf;
  // Byte 4 is the low byte of the version, right after the 4-byte length. The message gives offset
  // 6 because the 2-byte version has been read by then.
  dwarf.info.bytes[4] = 5;
  wendel_sections sections = dwarf.sections();
  wendel_state state{};
  wendel_fileline_fn fileline = nullptr;
  errors_seen.clear();
  EXPECT_FALSE(wendel_dwarf_add(&state, 0, &sections, false, collect_error, nullptr, &fileline));
  ASSERT_EQ(errors_seen.size(), 1u);
  EXPECT_EQ(errors_seen[0], "unrecognized DWARF version in .debug_info at 6 (0)");
}

}  // namespace
