// The COFF symbolic reader on objects written byte by byte.
#include <gtest/gtest.h>

#include "quarrix/debug_read/debug_read.h"
#include "tests/debug_info/read_fixture.h"
#include "tests/debug_info/recording_writer.h"

namespace {

using namespace ostrel_inputs;
using namespace read_fixture;
using testsupport::scratch_dir;

// The printed text and the calls are filled only when ok is true; err holds whatever the reader
// wrote to stderr in either case.
struct coff_result {
  bool ok = false;
  std::string printed;
  std::string err;
  std::vector<std::string> calls;
};

// Writes the object to a scratch file and opens it from there, then runs the reader. Only the
// reader's stderr is captured, so messages from printing or walking the model do not end up in
// err.
coff_result read_coff(const coff_object &object) {
  scratch_dir dir;
  opened_object o(dir.write("t.obj", object.bytes()));
  coff_result r;
  debug_info_handle *info = debug_new_handle();
  testing::internal::CaptureStderr();
  r.ok = coff_read_debug_info(o.file, o.symbols.data(), o.count(), info);
  r.err = testing::internal::GetCapturedStderr();
  if (r.ok) {
    r.printed = print_model(info, o.file, o.symbols.data(), false);
    r.calls = record_walk(info);
  }
  return r;
}

// The ".file" symbol and its aux entry take table indices 0 and 1, so the first entry a test
// passes in is index 2. Tag indices, end indices and the numbers in expected messages all count
// from there, with aux entries included.
coff_object data_object(std::vector<std::string> symbols) {
  coff_object o;
  o.sections.push_back({".data", 0xc0000040, std::string(32, '\0')});
  o.symbols = {coff_symbol(".file", 0, -2, 0, 103, 1), coff_file_aux("d.c")};
  for (std::string &s : symbols) o.symbols.push_back(s);
  return o;
}

// Compares whole recorded lines, so a call with one differing argument does not count.
bool has_call(const coff_result &r, const std::string &call) {
  for (const std::string &c : r.calls)
    if (c == call) return true;
  return false;
}

TEST(CoffRead, FunctionWithLocalAndLines) {
  coff_result r = read_coff(c_object());
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.printed,
            "c.c:\ntypedef int32 int;\nint _main ()\n{ /* 0x0 */\n  int _i /* 0x8 */;\n"
            "  /* file c.c line 11 addr 0x3 */\n  /* file c.c line 12 addr 0x8 */\n} /* 0x10 */\n");
}

TEST(CoffRead, GlobalsUnitStartsAtTheFileValue) {
  // The ".file" names entry 4 as the next file; the section symbol at 2
  // is skipped, and _g at 4 opens "*globals*".
  coff_object o = data_object({});
  o.symbols[0] = coff_symbol(".file", 4, -2, 0, 103, 1);
  o.symbols.push_back(coff_symbol(".data", 0, 1, 0, 3, 1));
  o.symbols.push_back(coff_section_aux(32, 0, 0));
  o.symbols.push_back(coff_symbol("_g", 4, 1, 4, 2));
  coff_result r = read_coff(o);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(has_call(r, "start_compilation_unit d.c"));
  EXPECT_TRUE(has_call(r, "start_compilation_unit *globals*"));
  EXPECT_TRUE(has_call(r, "variable _g 1 4"));
  EXPECT_FALSE(has_call(r, "variable .data 2 0"));
}

TEST(CoffRead, PointerToALaterTagResolves) {
  // _p at 2 points (tag index 4) at struct _s defined after it.
  coff_result r = read_coff(data_object({
      coff_symbol("_p", 0, 1, 0x18, 2, 1), coff_tag_aux(4, 4, 0),
      coff_symbol("_s", 0, -2, 8, 10, 1), coff_tag_aux(0, 4, 9),
      coff_symbol("_x", 0, -1, 4, 8),
      coff_symbol(".eos", 4, -1, 0, 102, 1), coff_tag_aux(4, 4, 0),
  }));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.printed,
            "d.c:\nstruct _s /* id 1 */ *_p /* 0x0 */;\ntypedef int32 int;\n"
            "struct _s { /* size 4 id 1 */\n  int _x; /* bitpos 0 */\n};\n");
}

TEST(CoffRead, TwoDimensionalArray) {
  // Type 0xf4 is int (4) with two array derivations, 0x30 and 0xc0. The 24 bytes are 2 * 3
  // elements of 4 bytes each.
  coff_result r = read_coff(data_object({coff_symbol("_a", 0, 1, 0xf4, 2, 1),
                                         coff_array_aux(24, {2, 3})}));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_NE(r.printed.find("int _a[2][3] /* 0x0 */;"), std::string::npos) << r.printed;
}

TEST(CoffRead, BitFieldPositionIsTheMemberValue) {
  // For a bit-field the symbol's value is the bit position, here 3, and the size in the aux entry
  // is the width in bits, here 5. The recorded call shows them in that order.
  coff_result r = read_coff(data_object({
      coff_symbol("_s", 0, -2, 8, 10, 1), coff_tag_aux(0, 4, 7),
      coff_symbol("_b", 3, -1, 4, 18, 1), coff_tag_aux(0, 5, 0),
      coff_symbol(".eos", 4, -1, 0, 102, 1), coff_tag_aux(2, 4, 0),
  }));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(has_call(r, "struct_field _b 3 5 0"));
}

struct failure_case {
  const char *name;
  coff_object object;
  const char *message;
};

// The messages are fragments that begin at the colon after the file name, as the scratch path
// differs from run to run. The 2 in them is the index of the symbol at fault, the first entry
// after ".file" and its aux entry in the tables from data_object.
std::vector<failure_case> failure_cases() {
  std::vector<failure_case> out = {
      {"BfWithoutFunction", c_object(false), ": 2: .bf without preceding function\n"},
      {"UnexpectedEf",
       data_object({coff_symbol(".ef", 15, 1, 0, 101)}),
       ": 2: unexpected .ef\n\n"},
      {"TagIndexOutOfRange",
       data_object({coff_symbol("_p", 0, 1, 0x18, 2, 1), coff_tag_aux(0xffffffff, 4, 0)}),
       ": 2: tag index 4294967295 out of range\n"},
  };
  return out;
}

class CoffReadFailure : public testing::TestWithParam<failure_case> {};

TEST_P(CoffReadFailure, ReportsAndFails) {
  coff_result r = read_coff(GetParam().object);
  EXPECT_FALSE(r.ok);
  // Searches for a part of the message, so other output around it does not fail the test.
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

// The case name becomes part of the test's name, so it has to be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CoffReadFailure, testing::ValuesIn(failure_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Hostile tables: a member list that claims to run far past the table, and
// a last symbol whose aux count runs past the end.  Either gives a message
// or a model.
TEST(CoffReadHostile, EndsWithoutCrashing) {
  // The struct and each of its 50 members give 0xffffffff as their end index, while the table
  // stops after the last member and has no ".eos" entry.
  std::vector<std::string> members = {coff_symbol("_s", 0, -2, 8, 10, 1),
                                      coff_tag_aux(0, 4, 0xffffffff)};
  for (int i = 0; i < 50; i++) {
    members.push_back(coff_symbol("_m", 0, -1, 8, 8, 1));
    members.push_back(coff_tag_aux(0, 4, 0xffffffff));
  }
  coff_result r = read_coff(data_object(members));
  EXPECT_TRUE(r.ok || !r.err.empty());

  // The symbol claims 200 aux entries and nothing follows it.
  coff_object o = data_object({coff_symbol("_t", 0, 1, 4, 2, 200)});
  r = read_coff(o);
  EXPECT_TRUE(r.ok || !r.err.empty());
}

}  // namespace
