// Whole reports of each mode on a generated program and profile, compared
// byte for byte with the reports kept in tests/inputs/runweigh/: the data
// structures behind the reports may change, their output may not.
//
// The program is assembled from generated text (code, line directives and
// hand-written DWARF 4 units), so its addresses and line rows do not depend
// on a compiler's code generation.  The kept reports are the output of the
// code before its tables were reworked for speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/runweigh/gmon_writer.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::compile;
using testsupport::run_program;
using testsupport::scratch_dir;
using testsupport::target;

constexpr int unit_count = 4;
constexpr int functions_per_unit = 9;

// A small deterministic sequence, so the profile is the same on every run.
struct sequence {
  uint32_t state;
  uint32_t next(uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  }
};

std::string function_name(int unit, int i) { return "u" + std::to_string(unit) + "_f" + std::to_string(i); }

// Function i of a unit: static when i % 3 == 2, a few instructions on a
// few lines (one line met twice), the last function of unit 3 without a
// subprogram entry; unit 1 puts two functions' lines in a header.
std::string unit_source(int unit) {
  std::string s = "\t.text\n\t.file 1 \"unit" + std::to_string(unit) + ".c\"\n";
  if (unit == 1) s += "\t.file 2 \"shared.h\"\n";
  s += ".Ltext_start:\n";
  for (int i = 0; i < functions_per_unit; i++) {
    std::string name = function_name(unit, i);
    int file = unit == 1 && (i == 3 || i == 4) ? 2 : 1;
    int line = 10 + i * 8;
    auto loc = [&](int l) { return "\t.loc " + std::to_string(file) + " " + std::to_string(l) + " 0\n"; };
    if (i % 4 == 0) s += "\t.p2align 4\n";
    if (i % 3 != 2) s += "\t.globl " + name + "\n";
    s += "\t.type " + name + ",@function\n" + name + ":\n";
    s += loc(line) + "\tpushl %ebp\n\tmovl %esp, %ebp\n";
    s += loc(line + 1) + "\tmovl 8(%ebp), %eax\n";
    for (int k = 0; k < i % 4; k++) s += "\taddl $" + std::to_string(k + i) + ", %eax\n";
    s += loc(line + 2) + "\timull $3, %eax, %eax\n";
    s += loc(line + 1) + "\txorl %ecx, %ecx\n";
    if (i % 2 == 1) s += loc(line + 4) + "\tincl %eax\n";
    s += loc(line + 5) + "\tpopl %ebp\n\tretl\n";
    s += ".Lend_" + name + ":\n\t.size " + name + ", .Lend_" + name + "-" + name + "\n";
  }
  s += ".Ltext_end:\n";

  s += "\t.section .debug_abbrev,\"\",@progbits\n.Labbrev_start:\n"
       "\t.uleb128 1\n\t.uleb128 0x11\n\t.byte 1\n"         // compile unit, children
       "\t.uleb128 0x03\n\t.uleb128 0x08\n"                // name, string
       "\t.uleb128 0x1b\n\t.uleb128 0x08\n"                // comp_dir, string
       "\t.uleb128 0x10\n\t.uleb128 0x17\n"                // stmt_list, sec_offset
       "\t.uleb128 0x11\n\t.uleb128 0x01\n"                // low_pc, addr
       "\t.uleb128 0x12\n\t.uleb128 0x06\n\t.byte 0, 0\n"  // high_pc, data4
       "\t.uleb128 2\n\t.uleb128 0x2e\n\t.byte 0\n"         // subprogram
       "\t.uleb128 0x03\n\t.uleb128 0x08\n"
       "\t.uleb128 0x11\n\t.uleb128 0x01\n"
       "\t.uleb128 0x12\n\t.uleb128 0x06\n"
       "\t.uleb128 0x3a\n\t.uleb128 0x0b\n"                // decl_file, data1
       "\t.uleb128 0x3b\n\t.uleb128 0x0b\n\t.byte 0, 0\n"  // decl_line, data1
       "\t.byte 0\n";
  s += "\t.section .debug_info,\"\",@progbits\n"
       "\t.long .Linfo_end-.Linfo_start\n.Linfo_start:\n"
       "\t.short 4\n\t.long .Labbrev_start\n\t.byte 4\n"
       "\t.uleb128 1\n\t.asciz \"unit" + std::to_string(unit) + ".c\"\n\t.asciz \"/src\"\n"
       "\t.long .Lline_start\n\t.long .Ltext_start\n\t.long .Ltext_end-.Ltext_start\n";
  for (int i = 0; i < functions_per_unit; i++) {
    if (unit == unit_count - 1 && i == functions_per_unit - 1) continue;
    std::string name = function_name(unit, i);
    int file = unit == 1 && (i == 3 || i == 4) ? 2 : 1;
    s += "\t.uleb128 2\n\t.asciz \"" + name + "\"\n\t.long " + name + "\n\t.long .Lend_" + name + "-" +
         name + "\n\t.byte " + std::to_string(file) + "\n\t.byte " + std::to_string(10 + i * 8) + "\n";
  }
  s += "\t.byte 0\n.Linfo_end:\n";
  s += "\t.section .debug_line,\"\",@progbits\n.Lline_start:\n";
  return s;
}

struct function_range {
  uint64_t low;
  uint64_t high;  // one past the last byte
};

// Function ranges from runweigh's own symbol trace.
std::vector<function_range> functions_of(const std::string &image, const std::string &cwd) {
  auto r = run_program("runweigh", {"-d128", "-i", image, "/dev/null"}, {.cwd = cwd});
  std::vector<function_range> ranges;
  const std::string mark = "[symtab_finalize] 0x";
  for (size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at + 1)) {
    size_t dash = r.out.find("-0x", at);
    if (dash == std::string::npos) break;
    ranges.push_back({std::stoull(r.out.substr(at + mark.size(), dash - at - mark.size()), nullptr, 16),
                      std::stoull(r.out.substr(dash + 3), nullptr, 16) + 1});
  }
  return ranges;
}

// A histogram over all of the code in bins of 3 bytes, so that bins
// straddle functions, and arcs between random functions: calls from inside
// a caller, to a callee's entry or into its middle, repeated pairs, calls
// to itself, and a call from outside every function.
std::string profile_of(const std::vector<function_range> &functions) {
  sequence random{83};
  uint64_t low = functions.front().low;
  uint64_t high = functions.back().high;
  uint32_t bins = static_cast<uint32_t>((high - low) / 3);
  std::vector<std::pair<uint32_t, uint16_t>> samples;
  for (uint32_t k = 0; k < bins; k++)
    if (random.next(3) != 0) samples.push_back({k, static_cast<uint16_t>(random.next(9))});
  gmon::writer w;
  w.tagged_header().histogram(low, high, bins, samples);
  auto n = static_cast<uint32_t>(functions.size());
  for (int i = 0; i < 160; i++) {
    uint32_t a = random.next(n);
    // Mostly calls to later functions; a few back, so that cycles form.
    uint32_t b = i % 17 == 0 ? a - std::min(a, random.next(3) + 1) : std::min(a + 1 + random.next(6), n - 1);
    if (i % 11 == 0) b = a;
    const function_range &caller = functions[a];
    uint64_t from = caller.low + 1 + random.next(static_cast<uint32_t>(caller.high - caller.low - 1));
    uint64_t self = functions[b].low + (i % 7 == 0 ? 5 : 0);
    w.arc(from, self, 1 + random.next(40));
  }
  w.arc(high + 16, functions.front().low, 3);
  return w.bytes;
}

struct RunweighWholeReport : ::testing::Test {
  scratch_dir dir;
  std::string image;
  std::string data;

  void SetUp() override {
    std::vector<std::string> args{"-e", function_name(0, 0), "-Ttext=0x1000"};
    for (int unit = 0; unit < unit_count; unit++)
      args.push_back(compile(dir, target::elf_i386, "unit" + std::to_string(unit) + ".s",
                             unit_source(unit), {"-gdwarf-4"}));
    image = testsupport::link_elf(dir, "program.elf", args);
    std::vector<function_range> functions = functions_of(image, dir.path());
    ASSERT_EQ(functions.size(), static_cast<size_t>(unit_count * functions_per_unit));
    data = dir.write("gmon.out", profile_of(functions));
  }
};

TEST_F(RunweighWholeReport, EachModeAsKept) {
  struct mode {
    std::vector<std::string> options;
    const char *kept;
  };
  const mode modes[] = {
      {{"-b", "-p"}, "flat.txt"},
      {{"-b", "-q"}, "graph.txt"},
      {{"-b", "-i"}, "index.txt"},
      {{"-b", "-l", "-p"}, "line_flat.txt"},
  };
  for (const mode &m : modes) {
    std::vector<std::string> args = m.options;
    args.push_back("program.elf");
    args.push_back("gmon.out");
    auto r = run_program("runweigh", args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string kept = testsupport::read_file(testsupport::input_path(std::string("runweigh/") + m.kept));
    EXPECT_EQ(r.out, kept) << m.kept;
  }
}

}  // namespace
