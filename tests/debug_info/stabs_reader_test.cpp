// The stabs entry reader and the mangled argument-type decoder, on a fresh
// reading, with the model's write walk as the record of what was built.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarrix/debug_read/stabs_reader.h"
#include "tests/debug_info/recording_writer.h"
#include "tests/support/test_support.h"

namespace {

// One call to stabs_read_entry. The string is borrowed, so text built at run time has to outlive
// the feed() that uses it.
struct entry {
  int type;
  int desc;
  uint64_t value;
  const char *string;
};

// Stab type codes without their N_ prefix. The enum is unscoped so that the names convert to the
// int in entry::type.
enum : int { SO = 0x64, FUN = 0x24, LSYM = 0x80, SLINE = 0x44, LBRAC = 0xc0, RBRAC = 0xe0, OPT = 0x3c };

struct reading {
  // `info` has to be declared before `state`: members are initialised in declaration order, and
  // the reader state is created from the handle.
  debug_info_handle *info = debug_new_handle();
  stabs_reader_state *state = stabs_begin_reading(info, nullptr, true, nullptr, 0);
  std::string err;
  // True when every entry was taken.
  bool feed(const std::vector<entry> &entries, bool finish = true) {
    // The loop below has no early return, so each capture is ended before the next feed() starts
    // one; gtest allows only one stderr capture at a time.
    testing::internal::CaptureStderr();
    bool ok = true;
    for (const entry &e : entries)
      if (ok) ok = stabs_read_entry(info, state, e.type, e.desc, e.value, e.string);
    // Finishing is skipped after a refused entry. Passing false for `finish` leaves the reader
    // open, so a test can look at pending state or go on to call the decoder.
    if (ok && finish) ok = stabs_finish_reading(info, state);
    err = testing::internal::GetCapturedStderr();
    return ok;
  }
  std::vector<std::string> walk() { return record_walk(info); }
};

bool contains(const std::vector<std::string> &calls, const std::string &call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

std::vector<std::string> units(reading &r) {
  std::vector<std::string> out;
  // The prefix with its trailing space is 23 characters long, so substr(23) leaves just the file
  // name.
  for (const std::string &c : r.walk())
    if (c.rfind("start_compilation_unit ", 0) == 0) out.push_back(c.substr(23));
  return out;
}

// Two SO entries with the same value are joined into one name, unless the second is an absolute
// path, which replaces the first. The unit opens only when another kind of entry follows, which is
// the job of the LSYM "x"; having no colon, it adds nothing itself.
TEST(StabsReader, UnitNamesFromSoEntries) {
  reading same;
  EXPECT_TRUE(same.feed({{SO, 0, 0, "/src/"}, {SO, 0, 0, "a.c"}, {LSYM, 0, 0, "x"}}));
  EXPECT_EQ(units(same), std::vector<std::string>{"/src/a.c"});

  // The values 0 and 4 differ, so the second SO starts a new unit instead of extending the name.
  // "/src/" is opened as it stands, and "a.c" is still pending because the reading is not
  // finished.
  reading different;
  EXPECT_TRUE(different.feed({{SO, 0, 0, "/src/"}, {SO, 0, 4, "a.c"}}, false));
  EXPECT_EQ(units(different), std::vector<std::string>{"/src/"});
  EXPECT_STREQ(different.state->pending_unit_name, "a.c");

  reading appended;
  EXPECT_TRUE(appended.feed({{SO, 0, 0, "/x/"}, {SO, 0, 0, "b.c"}, {LSYM, 0, 0, "x"}}));
  EXPECT_EQ(units(appended), std::vector<std::string>{"/x/b.c"});
  reading replaced;
  EXPECT_TRUE(replaced.feed({{SO, 0, 0, "/x/"}, {SO, 0, 0, "/y/b.c"}, {LSYM, 0, 0, "x"}}));
  EXPECT_EQ(units(replaced), std::vector<std::string>{"/y/b.c"});

  // With nothing after the SO entries, even finishing the reading opens no unit.
  reading trailing;
  EXPECT_TRUE(trailing.feed({{SO, 0, 0, "/src/"}, {SO, 0, 0, "a.c"}}));
  EXPECT_TRUE(units(trailing).empty());
}

// Both locals come before the LBRAC, so they wait until the block starts and are then recorded in
// reverse: b, at 8, before a, at 4.
TEST(StabsReader, PendingLocalsLandInTheNextBlockLatestFirst) {
  reading r;
  ASSERT_TRUE(r.feed({{SO, 0, 0, "a.c"}, {FUN, 0, 0, "f:F-1"}, {LSYM, 0, 4, "a:-1"},
                      {LSYM, 0, 8, "b:-1"}, {LBRAC, 0, 0, ""}, {RBRAC, 0, 8, ""}, {FUN, 0, 16, ""}}))
      << r.err;
  std::vector<std::string> calls = r.walk();
  // Gives a call's position in the log, or the log's length when it is absent, so a missing
  // left-hand call cannot pass EXPECT_LT.
  auto at = [&](const std::string &c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("start_block 0"), at("variable b 4 8"));
  EXPECT_LT(at("variable b 4 8"), at("variable a 4 4"));
  EXPECT_TRUE(contains(calls, "end_block 8"));
}

TEST(StabsReader, ForeignCompilerRecordsLocalsAtOnceAndSkipsItsBlocks) {
  reading r;
  // Here the local follows its LBRAC, the reverse of the order in the test above, so no later
  // block start could collect it. It must be in the log all the same.
  ASSERT_TRUE(r.feed({{SO, 0, 0, "a.c"}, {OPT, 0, 0, "other compiler"}, {FUN, 0, 0, "f:F-1"},
                      {LBRAC, 1, 0, ""}, {LSYM, 0, 4, "a:-1"}, {RBRAC, 1, 8, ""}, {FUN, 0, 16, ""}}))
      << r.err;
  std::vector<std::string> calls = r.walk();
  EXPECT_TRUE(contains(calls, "variable a 4 4"));
  for (const std::string &c : calls) EXPECT_NE(c.rfind("start_block 0 ", 0), 0u) << c;
}

// The empty FUN string ends the function that began at 0x100. The line entry after it keeps 0x40,
// logged as 64; added to the function's start it would have been 320.
TEST(StabsReader, LineOutsideAFunctionKeepsItsValue) {
  reading r;
  ASSERT_TRUE(r.feed({{SO, 0, 0, "a.c"}, {FUN, 0, 0x100, "f:F-1"}, {FUN, 0, 0x10, ""},
                      {SLINE, 7, 0x40, ""}}));
  EXPECT_TRUE(contains(r.walk(), "lineno a.c 7 64"));
}

struct symbol_case {
  const char *string;
  bool accepted;
  const char *err;
  const char *call;  // a call the walk must show, or ""
};

class StabsSymbolStrings : public testing::TestWithParam<symbol_case> {};

TEST_P(StabsSymbolStrings, Read) {
  reading r;
  // The value 3 is what the table expects at the end of its variable lines, as in "variable $qq 4
  // 3".
  bool ok = r.feed({{SO, 0, 0, "a.c"}, {LSYM, 0, 3, GetParam().string}});
  EXPECT_EQ(ok, GetParam().accepted) << r.err;
  // An exact comparison, so a row with an empty err also demands that nothing was printed.
  EXPECT_EQ(r.err, GetParam().err);
  if (ok && GetParam().call[0] != '\0') EXPECT_TRUE(contains(r.walk(), GetParam().call));
}

// The "::" in a::b belongs to the name, so a::b:S-1 is read as a variable while a::b alone lacks
// its separator and is refused. A string with no colon at all is accepted without a message. The
// i-5 row wraps to 2^64 - 5 because constants are logged unsigned.
INSTANTIATE_TEST_SUITE_P(
    Table, StabsSymbolStrings,
    testing::Values(symbol_case{"e:c=e-1,7", true, "", "typed_constant e 7"},
                    symbol_case{"n:c=i-5", true, "", "int_constant n 18446744073709551611"},
                    symbol_case{"x:Yn0a;", false, "Bad stab: x:Yn0a;\n", ""},
                    symbol_case{"x:Y?n0a;", true, "", ""},
                    symbol_case{"a::b:S-1", true, "", "variable a::b 2 3"},
                    symbol_case{"a::b", false, "Bad stab: a::b\n", ""},
                    symbol_case{"no colon", true, "", ""},
                    symbol_case{"$qq:-1", true, "Warning: unknown C++ encoded name: $qq:-1\n",
                                "variable $qq 4 3"},
                    symbol_case{"x:Z", false, "Bad stab: x:Z\n", ""},
                    symbol_case{"l:C-1", false, "debug_record_label: not implemented\n", ""}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.string); });

// ---------------------------------------------------------------------------
// Mangled argument types

std::string describe_args(debug_info_handle *info, debug_type **args) {
  if (args == nullptr) return "null";
  std::string out;
  for (size_t i = 0; args[i] != nullptr; i++) {
    debug_type *t = debug_get_real_type(info, args[i], nullptr);
    const char *name = debug_get_type_name(info, args[i]);
    out += (i ? "," : "") + std::string(name != nullptr ? name : "?") + "/" +
           std::to_string(t != nullptr ? t->kind : 0);
  }
  return "[" + out + "]";
}

struct mangled_case {
  const char *physname;
  // Length of the method name in front of the double underscore: 3 for foo__3Bari, 0 for __3Bar.
  size_t prefix;
  const char *args;
  bool varargs;
  const char *err;  // text the messages contain
};

class StabsMangled : public testing::TestWithParam<mangled_case> {};

TEST_P(StabsMangled, Decodes) {
  reading r;
  // Defining int first gives the decoder a named type for the code i, hence "int/3" in the table.
  // The reading stays unfinished because the decoder still uses its state.
  ASSERT_TRUE(r.feed({{SO, 0, 0, "a.c"}, {LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}},
                     false));
  bool varargs = false;
  testing::internal::CaptureStderr();
  debug_type **args = stabs_decode_method_arguments(r.info, r.state, GetParam().physname,
                                                    GetParam().prefix, &varargs);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(describe_args(r.info, args), GetParam().args) << err;
  // The varargs flag is compared only when a list came back.
  if (args != nullptr) EXPECT_EQ(varargs, GetParam().varargs);
  EXPECT_NE(err.find(GetParam().err), std::string::npos) << err;
}

// In foo__3Bar3BazT1 the class Bar counts as type 0, so T1 repeats Baz and the list has two
// entries. A closing e, or z in the _Z form, sets varargs without adding an entry. A lone v yields
// one void argument, not an empty list. For PCi only the outermost type shows, the pointer, as
// kind 12.
INSTANTIATE_TEST_SUITE_P(
    Table, StabsMangled,
    testing::Values(mangled_case{"foo__3Bari", 3, "[int/3]", false, ""},
                    mangled_case{"foo__3Barie", 3, "[int/3]", true, ""},
                    mangled_case{"foo__3Bar3BazT1", 3, "[Baz/1,Baz/1]", false, ""},
                    mangled_case{"__3Bar", 0, "[]", false, ""},
                    mangled_case{"foo__3Barv", 3, "[?/2]", false, ""},
                    mangled_case{"foo__3BarPCi", 3, "[?/12]", false, ""},
                    mangled_case{"_Z3foo", 0, "null", false, "Demangled name is not a function\n"},
                    mangled_case{"_Z1fiz", 0, "[?/3]", true, ""},
                    mangled_case{"foo__3Bart3Box1iv", 3, "null", false, "bad mangled name"},
                    mangled_case{"foo__3BarN999999999991", 3, "null", false, "bad mangled name"},
                    mangled_case{"nounderscores", 0, "null", false,
                                 "bad mangled name `nounderscores'\n"}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.physname); });

// The stab gives the method foo only the argument code i. The full name is put together from the
// method name, two underscores, the length and name of the class, and that code: foo + __ + 3Bar +
// i. Decoding the result must then give the single int argument.
TEST(StabsMangledClass, StubMethodGetsItsPhysicalNameAndArguments) {
  reading r;
  ASSERT_TRUE(r.feed({{SO, 0, 0, "a.c"},
                      {LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                      {LSYM, 0, 0, "Bar:T2=s4x:1,0,32;foo::##1;:i;2A.;;"}}))
      << r.err;
  debug_type *bar = debug_find_tagged_type(r.info, "Bar", DEBUG_KIND_ILLEGAL);
  ASSERT_NE(bar, nullptr);
  // The lookup returns the tag, so it is resolved to its definition before the union member kclass
  // is read. The string says s, as for a struct, but a type with methods has to come out as a
  // class.
  debug_type *real = debug_get_real_type(r.info, bar, nullptr);
  ASSERT_EQ(real->kind, DEBUG_KIND_CLASS);
  debug_method_variant *v = real->u.kclass->methods[0]->variants[0];
  EXPECT_STREQ(v->physname, "foo__3Bari");
  EXPECT_EQ(describe_args(r.info, v->type->u.method.arg_types), "[int/3]");
}

// ---------------------------------------------------------------------------
// Hostile strings end quickly with a message, never a crash.

TEST(StabsHostile, LoopsHugeIndicesAndDeepChains) {
  // Types 1 and 2 are defined as each other. Both entries are accepted, and the walk over the
  // model still has to come to an end.
  reading loop;
  EXPECT_TRUE(loop.feed({{SO, 0, 0, "a.c"}, {LSYM, 0, 0, "v:1=2"}, {LSYM, 0, 0, "w:2=1"}}));
  loop.walk();

  // Type numbers around two billion are accepted like small ones, both in the (file,index) form
  // and as a plain number.
  reading huge;
  EXPECT_TRUE(huge.feed({{SO, 0, 0, "a.c"}, {LSYM, 0, 0, "x:(0,2000000000)=*-1"},
                         {LSYM, 0, 0, "y:2000000001=*(0,2000000000)"}}))
      << huge.err;

  // Gives c:1=*2=*3=* and so on up to 99999, each definition nested in the one before. The reader
  // must refuse it with a message instead of running out of stack.
  std::string chain = "c:";
  for (int i = 1; i < 100000; i++) chain += std::to_string(i) + "=*";
  chain += "-1";
  reading deep;
  EXPECT_FALSE(deep.feed({{SO, 0, 0, "a.c"}, {LSYM, 0, 0, chain.c_str()}}));
  EXPECT_EQ(deep.err.rfind("Bad stab: ", 0), 0u);

  // The same demand without type numbers: 1,048,576 pointer levels in a single string.
  std::string stars = "s:" + std::string(1 << 20, '*') + "-1";
  reading starry;
  EXPECT_FALSE(starry.feed({{SO, 0, 0, "a.c"}, {LSYM, 0, 0, stars.c_str()}}));
}

}  // namespace
