// Line-number programs written byte by byte: rows, sequences, file names
// and damaged programs.
#include "tests/zob_dwarf/builder.h"

using namespace dwarftest;

namespace {

// A unit of one DIE without children that points at the line program.
std::string single_unit_abbrevs() {
  byte_builder b;
  // The DIE carries no address range, so whether an address is found rests on the line program
  // alone.
  abbrev(b, 1, 0x11, false, {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}});
  b.u8(0);
  return b.bytes;
}

// The values follow the order of the abbreviation above: name, directory, then the offset of the
// line program, which is 0 because the section holds just one.
std::string single_unit_info(unsigned version = 4) {
  byte_builder dies;
  cstr(cstr(uleb(dies, 1), "cu.c"), "/src").u32le(0);
  return info_unit(version, dies.bytes);
}

// The code section covers 0x1000 up to 0x2000, and at() takes the same absolute addresses that the
// programs set.
struct line_file {
  memory_object f;
  zob_section *text;
  explicit line_file(const std::string &program) {
    f.section(".debug_abbrev", single_unit_abbrevs());
    f.section(".debug_info", single_unit_info());
    f.section(".debug_line", program);
    text = f.section(".text", std::string(0x1000, '\0'), 0x1000, SEC_CODE | SEC_ALLOC | SEC_LOAD);
  }
  answer at(uint64_t address) { return f.at(text, address); }
};

// Directory 0 is the unit's own, so file 1 is reported as /src/cu.c.
const std::vector<std::pair<std::string, unsigned>> one_file{{"cu.c", 0}};

TEST(LinePrograms, TwoRowsAtOneAddressReportTheLaterRow) {
  line_file l(line_program({}, one_file,
                           ops().set_address(0x1000).advance_line(9).copy().advance_line(10).copy()
                               .advance_pc(4).copy().advance_pc(4).end_sequence().bytes()));
  answer a = l.at(0x1000);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 20u);
  EXPECT_EQ(a.file, "/src/cu.c");
  EXPECT_EQ(l.at(0x1007).line, 20u);
}

TEST(LinePrograms, OverlappingSequencesKeepTheWiderAndTrimTheOthers) {
  std::string program = ops()
                            .set_address(0x1000).advance_line(9).copy()
                            .advance_pc(0x100).end_sequence()
                            .set_address(0x1010).advance_line(49).copy()
                            .advance_pc(0x10).end_sequence()
                            .set_address(0x10f0).advance_line(69).copy()
                            .advance_pc(0x110).end_sequence()
                            .bytes();
  line_file l(line_program({}, one_file, program));
  struct row {
    uint64_t address;
    uint32_t line;
  };
  const row rows[] = {{0x1000, 10}, {0x1010, 10}, {0x101f, 10}, {0x10f8, 10},
                      {0x1100, 70}, {0x11ff, 70}};
  for (const row &r : rows) EXPECT_EQ(l.at(r.address).line, r.line) << std::hex << r.address;
  EXPECT_FALSE(l.at(0x1200).found);
}

TEST(LinePrograms, AdvanceWithSeveralOperationsPerInstruction) {
  // An advance of n moves the address by 4 * ((index + n) / 2) and leaves the index at (index + n)
  // % 2. From index 0, n = 3 gives 0x1004 and index 1; n = 1 then completes the instruction and
  // gives 0x1008 and index 0.
  line_options o;
  o.min_length = 4;
  o.max_ops = 2;
  std::string program = ops()
                            .set_address(0x1000).copy()
                            .advance_pc(3).advance_line(4).copy()   // 0x1004, op index 1
                            .advance_pc(1).advance_line(1).copy()   // 0x1008, op index 0
                            .advance_pc(2).end_sequence()           // 0x100c
                            .bytes();
  line_file l(line_program({}, one_file, program, o));
  EXPECT_EQ(l.at(0x1003).line, 1u);
  EXPECT_EQ(l.at(0x1004).line, 5u);
  EXPECT_EQ(l.at(0x1008).line, 6u);
  EXPECT_EQ(l.at(0x100b).line, 6u);
  EXPECT_FALSE(l.at(0x100c).found);
}

TEST(LinePrograms, TheEndAddressOfASequenceIsOutsideIt) {
  line_file l(line_program({}, one_file,
                           ops().set_address(0x1000).copy().advance_pc(0x10).end_sequence().bytes()));
  EXPECT_TRUE(l.at(0x100f).found);
  // One byte past the last covered address the lookup fails, and it must not leave a file name
  // behind.
  answer a = l.at(0x1010);
  EXPECT_FALSE(a.found);
  EXPECT_EQ(a.file, "");
}

TEST(LinePrograms, RowsOutOfOrderAreSorted) {
  // Rows at 0x1020, 0x1010, 0x1000, 0x1030 then the end at 0x1040.
  std::string program = ops()
                            .set_address(0x1020).advance_line(29).copy()
                            .set_address(0x1010).advance_line(-10).copy()
                            .set_address(0x1000).advance_line(-10).copy()
                            .set_address(0x1030).advance_line(39).copy()
                            .set_address(0x1040).end_sequence()
                            .bytes();
  line_file l(line_program({}, one_file, program));
  const std::pair<uint64_t, uint32_t> rows[] = {
      {0x1000, 10}, {0x100f, 10}, {0x1010, 20}, {0x1020, 30}, {0x1035, 49}};
  for (auto [address, line] : rows) EXPECT_EQ(l.at(address).line, line) << std::hex << address;
}

TEST(LinePrograms, DefinedFilesServeLaterSetFile) {
  // The header lists one file, so the one defined inside the program becomes number 2.
  line_file l(line_program({}, one_file,
                           ops().define_file("late.c", 0).set_file(2).set_address(0x1000).copy()
                               .advance_pc(4).end_sequence().bytes()));
  EXPECT_EQ(l.at(0x1000).file, "/src/late.c");
}

TEST(LinePrograms, FileNamesJoinDirectories) {
  // The second number is a directory: 0 is the unit's, 1 is /inc, 2 is the relative d, which is
  // joined to /src. An absolute file name ignores its directory, and 7, which isn't in the table,
  // falls back to /src.
  std::vector<std::pair<std::string, unsigned>> files{
      {"n", 0}, {"n", 1}, {"n", 2}, {"/abs/x.c", 1}, {"n", 7}};
  ops o;
  o.set_address(0x1000);
  // File i answers for the 0x10 bytes from 0x1000 + 0x10 * (i - 1), so the index into expected
  // below is i - 1.
  for (unsigned i = 1; i <= files.size(); i++) o.set_file(i).copy().advance_pc(0x10);
  // Only five files exist, so number 9 gives <unknown> and the message checked at the end, while
  // the rows before it keep their names.
  o.set_file(9).copy().advance_pc(0x10).end_sequence();
  dwarftest::message_capture capture;
  line_file l(line_program({"/inc", "d"}, files, o.bytes()));
  const char *expected[] = {"/src/n", "/inc/n", "/src/d/n", "/abs/x.c", "/src/n", "<unknown>"};
  for (unsigned i = 0; i < std::size(expected); i++)
    EXPECT_EQ(l.at(0x1000 + 0x10 * i).file, expected[i]) << i;
  EXPECT_NE(messages().find("Dwarf Error: mangled line number section (bad file number)."),
            std::string::npos);
}

// A null message means that the case may succeed or fail, as long as it does so the same way
// twice.
struct damaged_case {
  const char *name;
  std::string program;
  const char *message;
};

std::vector<damaged_case> damaged_cases() {
  std::string good = ops().set_address(0x1000).copy().advance_pc(4).end_sequence().bytes();
  line_options v5;
  v5.version = 5;
  line_options no_ops;
  no_ops.max_ops = 0;
  line_options no_range;
  no_range.line_range = 0;
  std::string cut = line_program({}, one_file, good);
  // The length field at the front is untouched and still claims the bytes removed here.
  cut.resize(cut.size() - 11);  // inside the set-address opcode
  byte_builder past;  // a length running past the section
  past.u32le(0x7fffffff);
  // Only the 4-byte length is replaced; the program behind it is whole.
  past.bytes += line_program({}, one_file, good).substr(4);
  return {
      {"UnknownExtendedOpcode",
       line_program({}, one_file, ops().set_address(0x1000).copy().raw(std::string("\0\1\x42", 3)).bytes()),
       "Dwarf Error: mangled line number section."},
      {"VersionFive", line_program({}, one_file, good, v5), "Dwarf Error: Unhandled .debug_line version 5."},
      {"NoOperationsPerInstruction", line_program({}, one_file, good, no_ops),
       "Dwarf Error: Invalid maximum operations per instruction."},
      {"LineRangeZero", line_program({}, one_file, good, no_range), "mangled line number section"},
      {"CutInsideSetAddress", cut, "mangled line number section"},
      {"LengthPastTheSection", past.bytes, nullptr},
      {"EmptySection", "", nullptr},
  };
}

TEST(LinePrograms, DamagedProgramsFailTheUnitOnce) {
  for (const damaged_case &c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    dwarftest::message_capture capture;
    line_file l(c.program);
    answer first = l.at(0x1000);
    std::string after_first = messages();
    // The second lookup reuses the state of the first, so a failure that was not remembered would
    // print its message again.
    answer second = l.at(0x1000);
    if (c.message != nullptr) {
      EXPECT_FALSE(first.found);
      EXPECT_NE(after_first.find(c.message), std::string::npos) << after_first;
      EXPECT_EQ(messages(), after_first);  // the unit is in error for good
    }
    EXPECT_EQ(first.found, second.found);
    // Either the first lookup succeeded or the error left behind is the bad value one; a silent
    // failure is not accepted.
    EXPECT_EQ(zob_get_error() == zob_err_bad_value || first.found, true);
  }
}

}  // namespace
