// The image and its symbols: recognition, the code section, the class
// rules, the duplicate rules of the table, line symbols, the symbol list
// file and the function map.
#include <gtest/gtest.h>

#include <set>

#include "profiler/runweigh.h"
#include "tests/runweigh/gmon_writer.h"
#include "tests/runweigh/runweigh_inputs.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// The tool's own messages start with this string, while a failed open of the image is reported
// under the file's name alone, as the "missing" row below expects.
std::string prog() { return testsupport::program("runweigh"); }

TEST(RunweighImage, ImagesThatCannotBeProfiled) {
  scratch_dir dir;
  dir.write("gmon.out", gmon::g1());
  dir.write("junk", "not an object file at all\n");
  // The two helpers write their images under the fixed names nocode.elf and nosym.exe, which the
  // rows below rely on; their returned paths are not needed.
  runweigh_inputs::data_only_elf(dir);
  runweigh_inputs::fx_pe(dir, "", false);
  struct row {
    std::string image;
    std::string err;
  };
  const row rows[] = {
      {"junk", prog() + ": junk: not in executable format\n"},
      {"nocode.elf", prog() + ": can't find .text section in nocode.elf\n"},
      {"nosym.exe", prog() + ": file `nosym.exe' has no symbols\n"},
      {"missing", "missing: No such file or directory\n"},
  };
  for (const row &r : rows) {
    auto result = run_program("runweigh", {"-i", r.image}, {.cwd = dir.path()});
    EXPECT_EQ(result.status, 1) << r.image;
    EXPECT_EQ(result.err, r.err) << r.image;
  }
  // Both files are bad here, and the message is about the image: the code section is looked for
  // before the symbol list is opened. Only with a usable image, as in the next run, does the
  // missing list get reported.
  auto r = run_program("runweigh", {"-S", "nofile", "-i", "nocode.elf"}, {.cwd = dir.path()});
  EXPECT_EQ(r.err, prog() + ": can't find .text section in nocode.elf\n");
  r = run_program("runweigh", {"-S", "nofile", "-i", runweigh_inputs::fx_elf(dir)},
                  {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog() + ": could not open nofile.\n");
}

// The code sits in a section called $CODE$ and the image has no .text. Each function is a single
// one-byte ret, so start covers 0x1000 to 0x1000 and next 0x1001 to 0x1001: printed ends are
// inclusive. The data file is only a header, which is enough for the run to succeed.
TEST(RunweighImage, CodeSectionNamedCode) {
  scratch_dir dir;
  runweigh_inputs::code_section_elf(dir);
  dir.write("gmon.out", gmon::writer{}.tagged_header().bytes);
  auto r = run_program("runweigh", {"-d128", "-i", "code.elf"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1000-0x1000\tstart\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1001-0x1001\tnext\n"), std::string::npos) << r.out;
}

// A function runs up to the byte before the next symbol, and the last one to the end of the
// section: helper at 0x1020 ends at 0x102f because leaf starts at 0x1030, and leaf ends at 0x103f.
// With helper left out by -a, mid grows from 0x1010-0x101f to 0x1010-0x102f.
TEST(RunweighImage, FunctionRangesOfTheTable) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("gmon.out", gmon::g1());
  auto r = run_program("runweigh", {"-d128", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1020-0x102f\thelper\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1030-0x103f\tleaf\n"), std::string::npos);
  // -a keeps the local helper out.
  r = run_program("runweigh", {"-a", "-d128", "-i", image}, {.cwd = dir.path()});
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1010-0x102f\tmid\n"), std::string::npos) << r.out;
}

TEST(RunweighImage, PeAddressesStayZeroExtended) {
  // The image is based at 0x90000000, so its addresses have the top bit set;
  // the arcs of the data file must land on its functions.
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_pe(dir, "0x90000000", true);
  // No data file has been written yet, so the status is not checked; the run only serves to learn
  // where the linker put _start.
  auto table = run_program("runweigh", {"-d128", "-i", image, "none"}, {.cwd = dir.path()});
  size_t at = table.out.find("\t_start\n");
  ASSERT_NE(at, std::string::npos) << table.out;
  size_t line = table.out.rfind("[symtab_finalize] 0x", at);
  // The searched mark is 20 characters long, so the eight hex digits of the start address follow
  // it. A sign-extended address would print as ffffffff9..., these digits would all be f, and the
  // check for a top digit of 9 would fail.
  uint64_t start = std::stoull(table.out.substr(line + 20, 8), nullptr, 16);
  EXPECT_EQ(start >> 28, 9u);
  gmon::writer w;
  // The arc leaves from three bytes into _start and arrives at its first byte, so both ends must
  // resolve to _start. An address widened differently on either side would miss the table, and the
  // cg_tally line would not appear.
  w.tagged_header().arc(start + 3, start, 1).histogram(start, start + 0x10, 8, {{0, 1}});
  dir.write("gmon.out", w.bytes);
  auto r = run_program("runweigh", {"-s", "-d16", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[cg_tally] arc from _start to _start traversed 1 times\n"), std::string::npos)
      << r.out;
}

TEST(RunweighImage, LineSymbolsWithLineInformation) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_lines_elf(dir);
  dir.write("gmon.out", gmon::writer{}.tagged_header().bytes);
  auto r = run_program("runweigh", {"-l", "-d128", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[core_create_line_syms] 0 leaf 0x1000\n"), std::string::npos) << r.out;
  // mid's call spans source lines 4 and 5: more than one line symbol.
  size_t mids = 0;
  // The mark is 24 characters long and is followed by the symbol's index. Looking for the next
  // space from there skips an index of any number of digits, and the seven characters compared
  // then match the whole name and the start of the address.
  for (size_t at = r.out.find("[core_create_line_syms] "); at != std::string::npos;
       at = r.out.find("[core_create_line_syms] ", at + 1))
    if (r.out.compare(r.out.find(' ', at + 24), 7, " mid 0x") == 0) mids++;
  EXPECT_GE(mids, 2u);
}

// On PE the line rows take their names from DWARF, which spells them
// without the underscore the target puts before its symbols: each demangles
// as it stands, while the function rows' symbol names lose the underscore.
TEST(RunweighImage, PeLineRowsDemangleTheirDebugNames) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::mingw_i386, "d.cpp",
      "extern \"C\" int ext(long v) { return static_cast<int>(v) ^ 0x55; }\n"
      "template <typename T> static T lvl3(T x) { return ext(x * 3) + 1; }\n"
      "template <typename T> static T lvl2(T x) {\n"
      "  auto f = [](T y) { return lvl3(y) + ext(y); };\n"
      "  return f(x) * 5;\n"
      "}\n"
      "int u1_f2(int x) { return lvl2<long>(x) + lvl3<int>(x); }\n"
      "extern \"C\" int _start(int x) { return u1_f2(x); }\n",
      {"-gdwarf-4", "-O0"});
  ASSERT_FALSE(object.empty());
  ASSERT_FALSE(testsupport::link_pe(dir, "d.exe",
                                    {"-lldmingw", "/nodefaultlib", "/debug:dwarf", "/entry:_start", object})
                   .empty());
  // One sample in each of 0x100 bins over 0x200 bytes, two bytes a bin, gives time to all code in
  // that range, so every function there should get rows. No /base is passed, so the test counts on
  // the code being placed at 0x401000.
  std::vector<std::pair<uint32_t, uint16_t>> samples;
  for (uint32_t bin = 0; bin < 0x100; bin++) samples.push_back({bin, 1});
  dir.write("gmon.out", gmon::writer{}.tagged_header().histogram(0x401000, 0x401200, 0x100, samples).bytes);
  auto r = run_program("runweigh", {"-l", "-b", "-p", "d.exe", "gmon.out"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The names of the rows, from the debugging information's linkage names.
  std::set<std::string> names;
  for (size_t at = r.out.find(" (d.cpp:"); at != std::string::npos; at = r.out.find(" (d.cpp:", at + 1)) {
    // Demangled names contain single spaces, as in "long lvl3<long>(long)", so the start of the
    // name is found by the last pair of spaces before the file name. A function with rows for
    // several lines enters the set once.
    size_t start = r.out.rfind("  ", at) + 2;
    names.insert(r.out.substr(start, at - start));
  }
  const std::set<std::string> expected{
      "ext", "_start", "u1_f2(int)", "int lvl3<int>(int)", "long lvl3<long>(long)",
      "long lvl2<long>(long)", "long lvl2<long>(long)::{lambda(long)#1}::operator()(long) const"};
  EXPECT_EQ(names, expected) << r.out;
}

// Eleven distinct addresses, 0x1010 to 0x101a with counts 1 to 11, all lie within mid. The
// eleventh is still read and printed with its count, but finds no slot.
TEST(RunweighImage, BlockRecordsFillTenSlots) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  for (uint64_t i = 0; i < 11; i++) blocks.push_back({0x1010 + i, i + 1});
  blocks.push_back({0x1010, 100});  // an address met before adds to its slot
  gmon::writer w;
  w.tagged_header().blocks(blocks);
  dir.write("gmon.out", w.bytes);
  auto r = run_program("runweigh", {"-l", "-d2048", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[bb_read_rec] 0x101a->0x1010 (mid:0) cnt=11\n"), std::string::npos) << r.out;
  // -s writes the ten kept slots; the eleventh block is gone.
  r = run_program("runweigh", {"-s", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Bytes are compared, so the order of the slots counts as well as their contents. The first slot
  // holds 1 + 100 = 101 and the others 2 to 10, which shows that a full table still adds to an
  // address it already has.
  gmon::writer expected;
  std::vector<std::pair<uint64_t, uint64_t>> kept;
  for (uint64_t i = 0; i < 10; i++) kept.push_back({0x1010 + i, i + 1 + (i == 0 ? 100 : 0)});
  expected.tagged_header().blocks(kept);
  EXPECT_EQ(testsupport::read_file(dir.file("gmon.sum")), expected.bytes);
}

TEST(RunweighImage, SymbolListFile) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("gmon.out", gmon::g1());
  // Upper and lower case T both give symbols. The 1500-character line gives none and does not stop
  // the reading, since second is still found. The D entry at 0x1030 is ignored; otherwise second
  // would end at 0x102f and not at 0x103f.
  dir.write("list", "1000 T first\n" + std::string(1500, 'x') + "\n1020 t second\n1030 D data\n");
  dir.write("data", "1000 D data\n1010 B more\n");
  auto r = run_program("runweigh", {"-d128", "-S", "list", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1000-0x101f\tfirst\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1020-0x103f\tsecond\n"), std::string::npos) << r.out;
  r = run_program("runweigh", {"-S", "data", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog() + ": file `data' has no symbols\n");
}

TEST(RunweighImage, FunctionMapFoldsFunctionsOfOneFile) {
  scratch_dir dir;
  std::string image = runweigh_inputs::fx_elf(dir);
  dir.write("gmon.out", gmon::g1());
  // Mapped functions take the name of their object file, with or without leading zeros in the
  // address. Since mid has already become a.o, leaf adds no second a.o at 0x1030, and helper,
  // which the map does not mention, keeps its name and runs on to 0x103f.
  dir.write("map", "a.o:00001010 T mid\nNo symbols in b.o\na.o:00001030 T leaf\nc.o:1000 T main\n");
  dir.write("bad", ":oops\n");
  auto r = run_program("runweigh", {"-d128", "-R", "map", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1000-0x100f\tc.o\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1010-0x101f\ta.o\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[symtab_finalize] 0x1020-0x103f\thelper\n"), std::string::npos) << r.out;
  r = run_program("runweigh", {"-R", "bad", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog() + ": unable to parse mapping file bad.\n");
  r = run_program("runweigh", {"-R", "nofile", "-i", image}, {.cwd = dir.path()});
  EXPECT_EQ(r.err, prog() + ": could not open nofile.\n");
}

TEST(RunweighSymbols, StaticNameRules) {
  struct row {
    const char *name;
    bool taken;
  };
  // A dot followed by digits is accepted, also repeated, and so are .constprop. and .clone. with a
  // number. A bare final dot passes, but "f.clone." without its number does not, nor do digits
  // followed by a letter.
  const row rows[] = {
      {"f.constprop.0", true}, {"f.clone.3", true}, {"g.1234", true},   {"f.1.2", true},
      {"f.", true},            {"h.part.0", false}, {"k.isra.2", false}, {"a$b", false},
      {"f..1", false},         {"", false},         {"f.clone.", false}, {"f.12x", false},
  };
  for (const row &r : rows) EXPECT_EQ(static_name_taken(r.name), r.taken) << r.name;
}

// The end address stays 0, which symtab_finalize takes as not known and fills in from the next
// symbol's start.
profile_symbol make(uint64_t address, const char *name, uint32_t flags) {
  profile_symbol s{};
  s.address = address;
  s.name = name;
  s.flags = flags;
  return s;
}

// All records must share one address, so that exactly one is left. The vector is a copy because
// symtab_finalize changes the table in place; the returned name is still valid afterwards, as the
// names are string literals and not part of the records.
const char *survivor(std::vector<profile_symbol> records) {
  profile_symbol_table t{static_cast<uint32_t>(records.size()), records.data(),
                         records.data() + records.size()};
  symtab_finalize(&t);
  EXPECT_EQ(t.len, 1u);
  return t.base[0].name;
}

TEST(RunweighSymbols, DuplicateRules) {
  struct row {
    std::vector<profile_symbol> records;
    const char *kept;
  };
  const uint32_t F = SYMF_FUNCTION, S = SYMF_STATIC;
  // A global function wins over a static one and over data, even with an underscore in its name.
  // Between equals the name with fewer leading underscores wins; those pairs are given in both
  // orders, since the result must not depend on which record comes first. In the last row neither
  // is a function, and the one that is not static stays.
  const row rows[] = {
      {{make(0x10, "st", F | S), make(0x10, "data", 0), make(0x10, "_x", F)}, "_x"},
      {{make(0x10, "__f", F), make(0x10, "_f", F)}, "_f"},
      {{make(0x10, "_f", F), make(0x10, "__f", F)}, "_f"},
      {{make(0x10, "f", F), make(0x10, "_f", F)}, "f"},
      {{make(0x10, "_f", F), make(0x10, "f", F)}, "f"},
      {{make(0x10, "g", S), make(0x10, "h", 0)}, "h"},
  };
  for (const row &r : rows) EXPECT_STREQ(survivor(r.records), r.kept);
}

TEST(RunweighSymbols, LookupsAndDroppedRanges) {
  std::vector<profile_symbol> records{make(0x10, "a", SYMF_FUNCTION), make(0x30, "b", SYMF_FUNCTION),
                                      make(0x50, "bad", SYMF_FUNCTION)};
  records[0].end_address = 0x1f;
  records[2].end_address = 0x40;  // below its start: dropped
  records.push_back(make(0x60, "c", SYMF_FUNCTION));
  records[3].end_address = 0x6f;
  // The pointers are taken only after the last push_back, which may move the records. Finalizing
  // drops "bad", whose end lies below its start, so c becomes entry 2; the start of "bad" at 0x50
  // still bounds b, which therefore ends at 0x4f, and 0x50 to 0x5f belong to nothing.
  profile_symbol_table t{4, records.data(), records.data() + 4};
  symtab_finalize(&t);
  ASSERT_EQ(t.len, 3u);
  EXPECT_EQ(sym_lookup(&t, 0x10), &t.base[0]);
  EXPECT_EQ(sym_lookup(&t, 0x1f), &t.base[0]);
  EXPECT_EQ(sym_lookup(&t, 0x20), nullptr);  // between a and b
  EXPECT_EQ(sym_lookup(&t, 0x4f), &t.base[1]);  // b ends where bad began
  EXPECT_EQ(sym_lookup(&t, 0x5f), nullptr);
  EXPECT_EQ(sym_lookup(&t, 0x6f), &t.base[2]);
  EXPECT_EQ(sym_lookup(&t, 0x70), nullptr);
  EXPECT_EQ(sym_lookup(&t, 0x0f), nullptr);
  profile_symbol one = make(0x100, "one", SYMF_FUNCTION);
  one.end_address = 0x10f;
  // A table of one entry has no neighbours to search between. It is not finalized, so its end
  // address is set by hand.
  profile_symbol_table single{1, &one, &one + 1};
  EXPECT_EQ(sym_lookup(&single, 0x100), &one);
  EXPECT_EQ(sym_lookup(&single, 0x110), nullptr);
}

}  // namespace
