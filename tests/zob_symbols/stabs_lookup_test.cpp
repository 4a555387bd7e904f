// The stabs line lookup over in-memory ".stab" and ".stabstr" sections.
#include "support/test_support.h"
#include "tests/zob_symbols/fixture.h"

using symtest::memory_file;
using testsupport::byte_builder;

namespace {

// Stabs and their strings, built entry by entry.
struct stabs_builder {
  byte_builder stabs;
  // Starts with a terminator so that index 0 is the empty string; string() relies on this when it
  // returns 0 for empty text.
  std::string strings{'\0'};

  // Returns the offset at which the text was appended. Equal texts are stored again, not shared,
  // so each non-empty call makes the table longer.
  uint32_t string(const std::string &text) {
    if (text.empty()) return 0;
    uint32_t index = static_cast<uint32_t>(strings.size());
    strings += text;
    strings += '\0';
    return index;
  }
  // One entry takes 12 bytes: string index at 0, type at 4, a zero byte at 5, desc at 6 and value
  // at 8. The relocation tests compute their offsets from this layout. Passing the index directly
  // lets a test name a string that does not exist.
  stabs_builder &raw(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    stabs.u32le(strx).u8(type).u8(0).u16le(desc).u32le(value);
    return *this;
  }
  stabs_builder &add(uint8_t type, const std::string &name, uint16_t desc, uint32_t value) {
    return raw(string(name), type, desc, value);
  }
  // The unit header goes first; its value is the size of the unit's strings.
  void finish_unit() {
    // The header needs the final size of the strings, so it can only be made once they are all
    // added, and the entries are set aside to put it in front. A second call would put another
    // header before the first.
    std::string body = stabs.bytes;
    stabs.bytes.clear();
    raw(0, ZOB_STAB_UNIT, 0, static_cast<uint32_t>(strings.size()));
    stabs.bytes += body;
  }
};

struct lookup_result {
  bool ok = false;
  bool found = false;
  const char *file = nullptr;
  const char *function = nullptr;
  uint32_t line = 0;
};

// Keeps one lookup state for the life of the file, so repeated calls of at() go through the cached
// path as well as the first, uncached one.
struct stabs_file {
  memory_file f;
  zob_section *text;
  zob_stab_lookup_state *state = nullptr;

  // Finishes the unit in the caller's builder, so a builder serves one file and nothing may be
  // added to it afterwards.
  explicit stabs_file(stabs_builder &b, const char *stab_name = ".stab",
                      const char *string_name = ".stabstr") {
    b.finish_unit();
    f.section(stab_name, b.stabs.bytes);
    f.section(string_name, b.strings);
    text = f.section(".text", std::string(0x100, '\0'), SEC_CODE);
  }
  // Takes a full address, while the lookup wants an offset into the section: with a vma of 0x2000,
  // 0x2114 is passed as 0x114. The vma is read on each call, so a test may set it after
  // construction.
  lookup_result at(uint64_t address) {
    lookup_result r;
    r.ok = _zob_stab_find_nearest_line(f.z, nullptr, text, address - text->vma, &r.found,
                                       &r.file, &r.function, &r.line, &state);
    return r;
  }
};

TEST(StabsLookup, FileOnlyUnitGivesItsFileName) {
  stabs_builder b;
  b.add(ZOB_STAB_SO, "foo.c", 0, 0x100);
  b.add(ZOB_STAB_SLINE, "", 5, 0x100);  // a unit without functions: absolute lines
  b.add(ZOB_STAB_SLINE, "", 7, 0x110);
  stabs_file s(b);

  lookup_result r = s.at(0x108);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.found);
  EXPECT_STREQ(r.file, "foo.c");
  EXPECT_EQ(r.function, nullptr);
  EXPECT_EQ(r.line, 5u);
  EXPECT_EQ(s.at(0x110).line, 7u);

  // Before the file's address: nothing found, the descriptor's name.
  r = s.at(0x80);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.found);
  EXPECT_STREQ(r.file, "fixture.o");
  EXPECT_EQ(r.line, 0u);
}

// Line values are offsets from their function: main has lines at 0x1000 and 0x1008, helper at
// 0x1024 and 0x1030. The first SO gives the directory and the second the file, and the nameless SO
// at 0x1040 closes the unit. Lookups are expected to return function names without the colon and
// what follows it.
stabs_builder two_functions() {
  stabs_builder b;
  b.add(ZOB_STAB_SO, "/home/u/src/", 0, 0x1000);
  b.add(ZOB_STAB_SO, "main.c", 0, 0x1000);
  b.add(ZOB_STAB_FUN, "main:F1", 0, 0x1000);
  b.add(ZOB_STAB_SLINE, "", 10, 0);
  b.add(ZOB_STAB_SLINE, "", 11, 8);
  b.add(ZOB_STAB_FUN, "helper:f1", 0, 0x1020);
  b.add(ZOB_STAB_SLINE, "", 20, 4);
  b.add(ZOB_STAB_SLINE, "", 21, 0x10);
  b.add(ZOB_STAB_SO, "", 0, 0x1040);
  return b;
}

TEST(StabsLookup, FunctionRelativeLinesAndDirectoryJoin) {
  stabs_builder b = two_functions();
  stabs_file s(b);
  struct {
    uint64_t address;
    const char *function;
    uint32_t line;
  } cases[] = {
      {0x1000, "main", 10},
      {0x1008, "main", 11},
      {0x101f, "main", 11},
      {0x1021, "helper", 20},  // the first line is taken though it lies beyond
      {0x1024, "helper", 20},
      {0x1034, "helper", 21},
      {0x1036, "helper", 21},  // answered from the cache of the last lookup
  };
  const char *first_name = nullptr;
  for (const auto &c : cases) {
    lookup_result r = s.at(c.address);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.found) << std::hex << c.address;
    EXPECT_STREQ(r.file, "/home/u/src/main.c");
    EXPECT_STREQ(r.function, c.function) << std::hex << c.address;
    EXPECT_EQ(r.line, c.line) << std::hex << c.address;
    if (first_name == nullptr) first_name = r.file;
    EXPECT_EQ(r.file, first_name);  // the joined name is built once
  }
  // One byte below the unit's start at 0x1000, asked after the cache has been filled: a remembered
  // answer must not be used for it.
  EXPECT_FALSE(s.at(0xfff).found);
}

TEST(StabsLookup, AbsoluteNamesStayAsTheyAre) {
  stabs_builder b;
  b.add(ZOB_STAB_SO, "/build/", 0, 0x10);
  b.add(ZOB_STAB_SO, "/abs/x.c", 0, 0x10);
  b.add(ZOB_STAB_FUN, "f:F1", 0, 0x10);
  b.add(ZOB_STAB_SLINE, "", 3, 0);
  // SOL values are absolute but line values stay relative to f at 0x10, so the line at 8 falls on
  // 0x18, right where inc.h begins, and the one at 0x10 falls on 0x20 with sys.h.
  b.add(ZOB_STAB_SOL, "inc.h", 0, 0x18);
  b.add(ZOB_STAB_SLINE, "", 40, 8);
  b.add(ZOB_STAB_SOL, "/usr/include/sys.h", 0, 0x20);
  b.add(ZOB_STAB_SLINE, "", 50, 0x10);
  stabs_file s(b);

  lookup_result r = s.at(0x12);
  EXPECT_STREQ(r.file, "/abs/x.c");
  EXPECT_EQ(r.line, 3u);
  r = s.at(0x1a);
  EXPECT_STREQ(r.file, "/build/inc.h");  // an included file joins the directory
  EXPECT_EQ(r.line, 40u);
  r = s.at(0x24);
  EXPECT_STREQ(r.file, "/usr/include/sys.h");
  EXPECT_EQ(r.line, 50u);
  // Moving into an included file does not end the function.
  EXPECT_STREQ(r.function, "f");
}

TEST(StabsLookup, WithoutStabsNothingIsFound) {
  memory_file f;
  zob_section *text = f.section(".text", "", SEC_CODE);
  f.section(".stab", std::string(12, '\0'));  // no string section
  zob_stab_lookup_state *state = nullptr;
  // Starts with values the lookup has to overwrite; false and 0 would pass even if it wrote
  // nothing.
  bool found = true;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 9;
  EXPECT_TRUE(_zob_stab_find_nearest_line(f.z, nullptr, text, 0, &found, &file, &function,
                                          &line, &state));
  EXPECT_FALSE(found);
  EXPECT_NE(state, nullptr);  // kept, so the next call answers at once
  EXPECT_STREQ(file, "fixture.o");
  EXPECT_EQ(line, 0u);
  EXPECT_TRUE(_zob_stab_find_nearest_line(f.z, nullptr, text, 0, &found, &file, &function,
                                          &line, &state));
  EXPECT_FALSE(found);
}

TEST(StabsLookup, OtherSectionNamesAreTried) {
  stabs_builder b;
  b.add(ZOB_STAB_SO, "other.c", 0, 0x40);
  b.add(ZOB_STAB_SLINE, "", 2, 0x40);
  stabs_file s(b, "$RYL_SYMBOLS$", "$RYL_STRINGS$");
  lookup_result r = s.at(0x40);
  EXPECT_TRUE(r.found);
  EXPECT_STREQ(r.file, "other.c");
  EXPECT_EQ(r.line, 2u);
}

zob_howto plain32() {
  zob_howto h = zob_howto_vrt32;
  h.name = "dir32";
  return h;
}

TEST(StabsLookup, PlainRelocationsMoveTheValues) {
  stabs_builder b;
  b.add(ZOB_STAB_SO, "r.c", 0, 0);
  b.add(ZOB_STAB_FUN, "f:F1", 0, 4);
  b.add(ZOB_STAB_SLINE, "", 8, 0);
  stabs_file s(b);
  // Must be set before the first lookup, because the symbol's address, and so the relocated
  // function value, depends on it.
  s.text->vma = 0x2000;
  memory_file &f = s.f;
  zob_symbol *text_sym = f.symbol(".text", s.text, 0x10, SYM_LOCAL | SYM_SECTION_SYM);
  // The relocation record holds the address of this pointer, not the symbol itself. Static storage
  // keeps that address valid after the test returns, as the record goes into a list outside the
  // test.
  static zob_symbol *slot;
  slot = text_sym;
  static const zob_howto howto = plain32();
  // FUN is the third entry (after the header and SO); its value is at +8.
  symtest::test_relocs().push_back({&slot, 2 * 12 + 8, 0x100, &howto});
  lookup_result r = s.at(0x2114);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.found);
  EXPECT_STREQ(r.function, "f");
  EXPECT_EQ(r.line, 8u);
}

TEST(StabsLookup, UnsupportedRelocationFails) {
  stabs_builder b = two_functions();
  stabs_file s(b);
  static zob_symbol *slot;
  slot = s.f.symbol(".text", s.text, 0, SYM_LOCAL);
  static const zob_howto pcrel = [] {
    zob_howto h = zob_howto_vrt32;
    h.pc_relative = true;
    return h;
  }();
  // Offset 8 is the value field of the unit header, a valid place, so the refusal can only come
  // from the pc-relative kind.
  symtest::test_relocs().push_back({&slot, 8, 0, &pcrel});
  symtest::message_recorder messages;
  // Clears any earlier error, so the code checked below was set by this lookup.
  zob_set_error(zob_err_ok);
  lookup_result r = s.at(0x1000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_EQ(symtest::message_recorder::text(), "Unsupported .stab relocation\n");
}

TEST(StabsLookup, RelocationPastTheStabsIsRefused) {
  stabs_builder b = two_functions();
  stabs_file s(b);
  static zob_symbol *slot;
  slot = s.f.symbol(".text", s.text, 0, SYM_LOCAL);
  static const zob_howto howto = plain32();
  uint64_t end = s.f.z->sections->size;  // the first section made is ".stab"
  // Ten entries make 120 bytes, so the relocation starts at 118: inside the section, but a 32-bit
  // field there would end at 122. Testing the start alone would let it through.
  symtest::test_relocs().push_back({&slot, end - 2, 0, &howto});
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(s.at(0x1000).ok);
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
}

TEST(StabsLookup, BadStringIndexesAndUnitSizesStayInside) {
  stabs_builder b;
  b.raw(0xfffffff0, ZOB_STAB_SO, 0, 0x10);   // a file name far past the strings
  b.raw(0x7ffffff0, ZOB_STAB_FUN, 0, 0x20);  // so is this function's name
  b.add(ZOB_STAB_SO, "ok.c", 0, 0x30);
  b.raw(0, ZOB_STAB_UNIT, 0, 0xffffffff);    // a unit far longer than the strings
  b.raw(0xffffffff, ZOB_STAB_SOL, 0, 0x30);
  b.add(ZOB_STAB_SLINE, "", 4, 0x30);
  stabs_file s(b);
  lookup_result r = s.at(0x34);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.line, 4u);
  EXPECT_STREQ(r.file, "");
  EXPECT_FALSE(s.at(0x10).found);
}

}  // namespace
