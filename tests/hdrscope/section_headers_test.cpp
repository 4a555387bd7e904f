// The section header table in each layout, the flag texts, the repaired
// entry sizes and the section groups.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "elf_view.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::elf_view;
using hdrscope_test::read_view;
using hdrscope_test::shared_inputs;
using hdrscope_test::text;
using hdrscope_test::view_section;
using testsupport::run_program;
using testsupport::scratch_dir;

// Diagnostics start with the program's path, so the expected stderr texts are built from the same
// string.
const std::string prog = testsupport::program("hdrscope");

// Maps a section type to the text the table prints for it. A type outside the map fails the test
// at once with its number, which is easier to trace than a mismatch in a whole table; a new input
// with a new type needs an entry here.
std::string type_name(const elf_view &v, std::uint32_t type) {
  static const std::map<std::uint32_t, std::string> names = {
      {0, "NULL"},          {1, "PROGBITS"},      {2, "SYMTAB"},       {3, "STRTAB"},     {4, "RELA"},
      {5, "HASH"},          {6, "DYNAMIC"},       {7, "NOTE"},         {8, "NOBITS"},     {9, "REL"},
      {11, "DYNSYM"},       {14, "INIT_ARRAY"},   {15, "FINI_ARRAY"},  {17, "GROUP"},     {0x6ffffff6, "WOX_HASH"},
      {0x6ffffffd, "VERDEF"}, {0x6ffffffe, "VERNEED"}, {0x6fffffff, "VERSYM"}, {0x6fff4c03, "LOOS+fff4c03"},
      {0x6fff4c00, "LOOS+fff4c00"}};
  // Types from 0x70000000 up belong to the processor, so this value has its name only together
  // with machine 62, x86-64.
  if (type == 0x70000001 && v.machine == 62) return "X86_64_UNWIND";
  auto it = names.find(type);
  if (it == names.end()) {
    ADD_FAILURE() << "no test name for section type " << std::hex << type;
    return "?";
  }
  return it->second;
}

// Walks the bits in ascending order, which is also the order of the printed letters: 0x6 gives
// "AX" and 0x30 gives "MS". Bits without an entry are dropped silently, so it suits only inputs
// whose flags are all listed.
std::string letters(std::uint64_t flags) {
  static const std::pair<std::uint64_t, char> bits[] = {{0x1, 'W'},   {0x2, 'A'},   {0x4, 'X'},   {0x10, 'M'},
                                                        {0x20, 'S'},  {0x40, 'I'},  {0x80, 'L'},  {0x100, 'O'},
                                                        {0x200, 'G'}, {0x400, 'T'}, {0x80000000, 'E'}};
  std::string out;
  for (auto [bit, letter] : bits) {
    if (flags & bit) out += letter;
  }
  return out;
}

// The long form of the flags for the detailed layouts. The raw value is printed with 16 digits for
// 64-bit files and 8 for 32-bit ones, so 0x3 in a 64-bit file gives "[0000000000000003]: WRITE,
// ALLOC". With no flags set, the text ends after the colon and space.
std::string words(std::uint64_t flags, bool is64) {
  static const std::pair<std::uint64_t, const char *> bits[] = {
      {0x1, "WRITE"},      {0x2, "ALLOC"},      {0x4, "EXEC"},  {0x10, "MERGE"}, {0x20, "STRINGS"},
      {0x40, "INFO LINK"}, {0x80, "LINK ORDER"}, {0x200, "GROUP"}, {0x400, "TLS"},  {0x80000000, "EXCLUDE"}};
  std::string out = is64 ? text("[%016llx]: ", static_cast<unsigned long long>(flags))
                         : text("[%08llx]: ", static_cast<unsigned long long>(flags));
  bool first = true;
  for (auto [bit, word] : bits) {
    if (!(flags & bit)) continue;
    out += first ? "" : ", ";
    out += word;
    first = false;
  }
  return out;
}

std::string hex(const elf_view &v, std::uint64_t value) {
  return v.is64 ? text("%016llx", static_cast<unsigned long long>(value))
                : text("%8.8llx", static_cast<unsigned long long>(value));
}

using ull = unsigned long long;

// The table as the layouts lay it out, from the decoded headers.
std::string expected_table(const elf_view &v, bool wide, bool detailed) {
  // The section header offset is read straight from the file header: 8 bytes at 40 in a 64-bit
  // file, 4 bytes at 32 in a 32-bit one.
  std::string out = text("There are %d section headers, starting at offset 0x%llx:\n",
                         static_cast<int>(v.sections.size()), static_cast<ull>(v.number(v.is64 ? 40 : 32, v.is64 ? 8 : 4)));
  out += v.sections.size() < 2 ? "\nSection Header:\n" : "\nSection Headers:\n";
  // The 32-bit headings do not depend on wide. For such files -W only lifts the cuts on the name
  // and the type, further down.
  if (!v.is64) {
    out += detailed ? "  [Nr] Name\n       Type            Addr     Off    Size   ES   Lk Inf Al\n       Flags\n"
                    : "  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al\n";
  } else if (wide) {
    out += detailed ? "  [Nr] Name\n       Type            Address          Off    Size   ES   Lk Inf Al\n       Flags\n"
                    : "  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al\n";
  } else if (detailed) {
    out += "  [Nr] Name\n       Type              Address          Offset            Link\n"
           "       Size              EntSize          Info              Align\n       Flags\n";
  } else {
    out += "  [Nr] Name              Type             Address           Offset\n"
           "       Size              EntSize          Flags  Link  Info  Align\n";
  }
  for (std::size_t i = 0; i < v.sections.size(); i++) {
    const view_section &s = v.sections[i];
    out += text("  [%2u] ", static_cast<unsigned>(i));
    if (detailed) {
      out += s.name + "\n      ";
    } else {
      // Without -W a name is cut to 17 characters to hold the columns. In the wide layout a longer
      // name stays whole and pushes the rest of its row to the right.
      std::string name = wide ? s.name : s.name.substr(0, 17);
      out += text("%-17s", name.c_str());
    }
    std::string type = type_name(v, s.type);
    out += wide ? text(" %-15s ", type.c_str()) : text(" %-15.15s ", type.c_str());
    // The detailed layouts put the flags on a line of their own, so only the two spaces of the gap
    // remain in the row.
    std::string flag_text = detailed ? "  " : text(" %3s ", letters(s.flags).c_str());
    // 32-bit files and the wide 64-bit layout fit the numbers on one line. The other two 64-bit
    // layouts split them over two, and their second line starts with seven spaces.
    if (!v.is64 || wide) {
      out += hex(v, s.addr) + text(" %6.6llx %6.6llx %2.2llx", static_cast<ull>(s.offset), static_cast<ull>(s.size),
                                   static_cast<ull>(s.entsize));
      out += flag_text;
      out += !v.is64 && !detailed ? text("%2u %3u %2llu\n", s.link, s.info, static_cast<ull>(s.align))
                                  : text("%2u %3u %2llu\n", s.link, s.info, static_cast<ull>(s.align));
    } else if (detailed) {
      // The detailed 64-bit layout orders its fields differently from the plain one: link follows
      // the offset on the first line, and info and alignment close the second.
      out += hex(v, s.addr) + text("  %16.16llx", static_cast<ull>(s.offset)) + text("  %u\n       ", s.link);
      out += hex(v, s.size) + " " + hex(v, s.entsize) + text("  %-16u  %llu\n", s.info, static_cast<ull>(s.align));
    } else {
      out += " " + hex(v, s.addr) + text("  %8.8llx", static_cast<ull>(s.offset)) + "\n       ";
      out += hex(v, s.size) + "  " + hex(v, s.entsize) + text(" %3s ", letters(s.flags).c_str());
      out += text("     %2u   %3u     %llu\n", s.link, s.info, static_cast<ull>(s.align));
    }
    if (detailed) out += "       " + words(s.flags, v.is64) + "\n";
  }
  // The key explains letters, so the detailed layouts, which print words, go without it. The "l
  // (large)" entry appears only for x86-64.
  if (!detailed) {
    out += "Key to Flags:\n  W (write), A (alloc), X (execute), M (merge), S (strings)";
    out += v.machine == 62 ? ", l (large)\n" : "\n";
    out += "  I (info), L (link order), G (group), T (TLS), E (exclude), x (unknown)\n"
           "  O (extra OS processing required) o (OS specific), p (processor specific)\n";
  }
  return out;
}

// Each table is rebuilt from headers decoded by elf_view and compared with the whole of stdout, so
// a single wrong space fails. Stderr must be empty too: a warning about a well-formed input counts
// as a failure.
TEST(SectionHeaders, EveryLayoutOfObjectsAndSharedObjects) {
  const auto &in = shared_inputs();
  struct layout_case {
    std::string file;
    std::vector<std::string> args;
    bool wide, detailed;
  };
  // The two booleans must agree with the options beside them, since expected_table sees only the
  // booleans: -W means wide, and -t or -N means detailed.
  const layout_case cases[] = {
      {in.object32, {"-S"}, false, false},   {in.object32, {"-t"}, false, true},
      {in.object32, {"-S", "-W"}, true, false}, {in.lib32, {"-S"}, false, false},
      {in.object64, {"-S"}, false, false},   {in.object64, {"-S", "-W"}, true, false},
      {in.object64, {"-t"}, false, true},    {in.object64, {"-N", "-W"}, true, true},
      {in.lib_both, {"-S"}, false, false},   {in.lib_both, {"-S", "-W"}, true, false},
      {in.exe, {"-t"}, false, true},
  };
  for (const layout_case &c : cases) {
    elf_view v = read_view(c.file);
    std::vector<std::string> args = c.args;
    args.push_back(c.file);
    auto r = run_program("hdrscope", args);
    std::string label = c.file + " " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.out, expected_table(v, c.wide, c.detailed)) << label;
  }
}

// One call of section_flags_text: machine and is64 describe the pretended file, and detailed
// chooses between words and letters.
struct flag_case {
  unsigned machine;
  bool is64, detailed;
  std::uint64_t flags;
  const char *text;
};

// Calls the formatter in this process instead of running the program, so machines and flag mixes
// can be tried without building a file for each. The formatter takes its context from the globals
// object and switches, which the loop sets before each call.
TEST(SectionHeaders, FlagTexts) {
  // The same bit can read differently by machine: 0x10000000 is "l" on 62 but "p" on 3, and
  // 0x40000000 is ORDERED on 3 but PROC on 40. Several processor bits give one letter, so
  // 0x30000002 is "Ap". 0x80000646 is 0x2, 0x4, 0x40, 0x200, 0x400 and 0x80000000, hence "AXIGTE".
  // In words, unknown bits come after the OS ones.
  const flag_case cases[] = {
      {62, true, false, 0x3, "WA"},
      {62, true, true, 0x3, "[0000000000000003]: WRITE, ALLOC"},
      {3, false, true, 0x3, "[00000003]: WRITE, ALLOC"},
      {3, false, false, 0x00100000, "o"},
      {3, false, false, 0x00300000, "o"},  // the OS bits give one letter
      {62, true, false, 0x10000000, "l"},
      {3, false, false, 0x10000000, "p"},
      {3, false, false, 0x30000002, "Ap"},
      {3, false, false, 0x8, "x"},
      {62, true, false, 0x100000000, "x"},
      {3, false, false, 0x80000646, "AXIGTE"},
      {3, false, true, 0x40000000, "[40000000]: ORDERED"},
      {40, false, true, 0x40000000, "[40000000]: PROC (40000000)"},
      {40, false, true, 0x00100009, "[00100009]: WRITE, OS (00100000), UNKNOWN (00000008)"},
      {50, true, true, 0x30000000, "[0000000030000000]: SHORT, NORECOV"},
  };
  for (const flag_case &c : cases) {
    // A fresh state for each row, so that nothing set for the previous machine carries over.
    object = object_state{};
    object.file_header.e_machine = static_cast<std::uint16_t>(c.machine);
    object.class_is_32bit = !c.is64;
    switches.show_section_details = c.detailed;
    // Building a std::string makes the comparison one of characters, not of pointers.
    EXPECT_EQ(std::string(section_flags_text(c.flags)), c.text) << std::hex << c.flags << " on " << std::dec << c.machine;
  }
  // The globals outlive the test, so they are put back for whatever runs next in the same process.
  switches.show_section_details = 0;
  object = object_state{};
}

TEST(SectionHeaders, EntrySizesAreRepairedAndReported) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.object64);
  int symtab = v.section_index(".symtab");
  // Index 0 is the null section, so a section that was really found has an index above it.
  ASSERT_GT(symtab, 0);
  std::string bytes = v.bytes;
  // Bytes 56 to 63 of a 64-bit section header hold sh_entsize. Only the copy is patched; v still
  // describes the intact file and supplies the expected count below.
  hdrscope_test::patch(bytes, v, hdrscope_test::section_header_offset(v, symtab) + 56, 0, 8);
  scratch_dir dir;
  std::string file = dir.write("entsize.o", bytes);
  auto r = run_program("hdrscope", {"-s", file});
  // The status is 1 although the symbols are still listed: the bad entry size is reported as an
  // error, and the run then goes on with 24, the size of a 64-bit symbol entry.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, text("%s: Error: Section %d has invalid sh_entsize of 0\n", prog.c_str(), symtab) + prog +
                       ": Error: (Using the expected size of 24 for the rest of this dump)\n");
  // The table is then listed with the expected size.
  std::size_t count = v.sections[symtab].size / 24;
  EXPECT_NE(r.out.find(text("\nSymbol table '.symtab' contains %zu entries:\n", count)), std::string::npos) << r.out;
}

TEST(SectionHeaders, OrderedLinksAreNamedOnTheMachinesThatHaveThem) {
  const auto &in = shared_inputs();
  elf_view v = read_view(in.object32);
  int text_index = v.section_index(".text");
  ASSERT_GT(text_index, 0);
  std::string bytes = v.bytes;
  // Bytes 24 to 27 of a 32-bit section header hold sh_link. 0xff00 is 65280, a reserved value and
  // not a section index, which i386 prints as <BEFORE>.
  hdrscope_test::patch(bytes, v, hdrscope_test::section_header_offset(v, text_index) + 24, 0xff00, 4);
  scratch_dir dir;
  std::string i386 = dir.write("before.o", bytes);
  hdrscope_test::patch(bytes, v, 18, 40, 2);  // the same file as an ARM object
  std::string arm = dir.write("arm.o", bytes);

  // With -t the name ends its line and the numbers follow on the next one, so the row is found by
  // the name line.
  std::string row_start = text("  [%2d] .text\n", text_index);
  auto r = run_program("hdrscope", {"-t", i386});
  EXPECT_EQ(r.err, "");
  std::size_t at = r.out.find(row_start);
  ASSERT_NE(at, std::string::npos) << r.out;
  // The search for the end starts at the first character of the second line, so the cut holds the
  // name line and the line of numbers.
  std::string row = r.out.substr(at, r.out.find('\n', at + row_start.size()) - at);
  EXPECT_NE(row.find("  <BEFORE>   0 "), std::string::npos) << row;

  r = run_program("hdrscope", {"-S", i386});
  EXPECT_EQ(r.err, "");
  // The plain layout prints the reserved value as a number even on i386, still without a warning.
  EXPECT_NE(r.out.find(text(" AX 65280   0 "), 0), std::string::npos) << r.out;

  // On ARM the value gets no special reading. It is taken for a section index, found too large and
  // warned about, and both layouts are expected to give the same warning once.
  const std::string warning = text("%s: Warning: section %d: sh_link value of 65280 is larger than the number of "
                                   "sections\n", prog.c_str(), text_index);
  r = run_program("hdrscope", {"-t", arm});
  EXPECT_EQ(r.err, warning);
  EXPECT_NE(r.out.find("  65280   0 "), std::string::npos) << r.out;
  r = run_program("hdrscope", {"-S", arm});
  EXPECT_EQ(r.err, warning);
}

TEST(SectionHeaders, NoSections) {
  // A file header alone, with no section or program headers.
  testsupport::byte_builder b;
  // These 16 bytes are the identification: the magic, then 1 for 32-bit, 1 for little-endian, 1
  // for the version, and zeros.
  b.text("\177ELF").u8(1).u8(1).u8(1).u8(0).zeros(8);
  b.u16le(1).u16le(3).u32le(1).u32le(0).u32le(0).u32le(0).u32le(0);
  // The header's own size is 52 and the table entry sizes are 32 and 40, but both counts are 0.
  // With the 16 identification bytes and the 24 bytes of the line above, these 12 make up the 52.
  b.u16le(52).u16le(32).u16le(0).u16le(40).u16le(0).u16le(0);
  scratch_dir dir;
  std::string file = dir.write("bare.o", b.bytes);
  auto r = run_program("hdrscope", {"-S", "-g", "-l", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nThere are no sections in this file.\n"
            "\nThere are no sections to group in this file.\n"
            "\nThere are no program headers in this file.\n");
  // A section header offset without sections is reported.
  hdrscope_test::elf_view v;
  v.bytes = b.bytes;
  // Offset 32 holds the 32-bit section header offset. It now points to byte 52, directly behind
  // the file header, where the next line puts the zero bytes.
  hdrscope_test::patch(b.bytes, v, 32, 52, 4);
  b.zeros(40);  // a first section header with no extended count
  file = dir.write("offset.o", b.bytes);
  r = run_program("hdrscope", {"-S", file});
  // The "no sections" message is replaced by the warning, not printed beside it.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prog + ": Warning: possibly corrupt ELF file header - it has a non-zero section header offset, "
                          "but no section headers\n");
}

// Template instances and inline functions may be emitted by several objects, so the compiler
// places each in a COMDAT group. twice<int>, twice<double> and shared_counter give the three
// groups the tests below need.
constexpr const char *comdat_source =
    "template <typename T> T twice(T x) { return x + x; }\n"
    "inline int shared_counter() { static int n; return ++n; }\n"
    "int use(int a) { return twice(a) + shared_counter() + (int)twice(2.0); }\n";

// Builds the object inside the caller's directory. ASSERT macros cannot be used in a function that
// returns a value, so a failed compile is recorded with ADD_FAILURE and the path is returned all
// the same.
std::string compile_cxx(const scratch_dir &dir) {
  std::string source = dir.write("comdat.cpp", comdat_source);
  std::string object = dir.file("comdat.o");
  // At -O0 the calls are not inlined away, so the small functions are really emitted with their
  // groups.
  auto r = testsupport::run({"clang++", "--target=x86_64-linux", "-c", "-fintegrated-as", "-O0", "-o", object, source});
  if (r.status != 0) ADD_FAILURE() << r.err;
  return object;
}

// The group listing worked out from the group sections' words.
std::string expected_groups(const elf_view &v) {
  // A group section is a row of 4-byte words: a flag word, then one section index per member. Its
  // link names the symbol table and its info the symbol that identifies the group. The .at calls
  // throw on an index out of range, so this suits only intact objects.
  std::string out;
  for (std::size_t i = 0; i < v.sections.size(); i++) {
    const view_section &g = v.sections[i];
    if (g.type != 17) continue;
    auto symbols = v.symbols(v.sections.at(g.link));
    std::uint64_t flags = v.number(g.offset, 4);
    // The flag word is not a member, so a size of 12 means two members. The loop below skips it
    // with the same 4 bytes.
    std::uint64_t count = g.size / 4 - 1;
    out += text("\n%sgroup section [%5zu] `%s' [%s] contains %u sections:\n", flags == 1 ? "COMDAT " : "", i,
                g.name.c_str(), symbols.at(g.info).name.c_str(), static_cast<unsigned>(count));
    out += "   [Index]    Name\n";
    for (std::uint64_t k = 0; k < count; k++) {
      std::uint64_t m = v.number(g.offset + 4 + 4 * k, 4);
      out += text("   [%5u]   %s\n", static_cast<unsigned>(m), v.sections.at(m).name.c_str());
    }
  }
  return out;
}

TEST(SectionGroups, ComdatGroupsOfACxxObject) {
  scratch_dir dir;
  std::string object = compile_cxx(dir);
  elf_view v = read_view(object);
  int groups = 0;
  // The comparison adds 1 for each section of type 17, GROUP.
  for (const view_section &s : v.sections) groups += s.type == 17;
  ASSERT_GE(groups, 2);
  auto r = run_program("hdrscope", {"-g", object});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected_groups(v));
  EXPECT_NE(r.out.find("COMDAT group section ["), std::string::npos);
  // The mangled name of twice<int>, a fixed check that does not rest on expected_groups.
  EXPECT_NE(r.out.find("[_Z5twiceIiET_S0_]"), std::string::npos) << r.out;
}

TEST(SectionGroups, MembersClaimedTwiceAndBadLinks) {
  scratch_dir dir;
  std::string object = compile_cxx(dir);
  elf_view v = read_view(object);
  std::vector<int> group_index;
  for (std::size_t i = 0; i < v.sections.size(); i++) {
    if (v.sections[i].type == 17) group_index.push_back(static_cast<int>(i));
  }
  // Three groups are needed: one that owns the member, one that claims it again and one that lists
  // section 0.
  ASSERT_GE(group_index.size(), 3u);
  const view_section &first = v.sections[group_index[0]];
  const view_section &second = v.sections[group_index[1]];
  const view_section &third = v.sections[group_index[2]];
  // The first member follows the 4-byte flag word, so it is read at offset + 4. The patches below
  // overwrite the same place in the other two groups.
  std::uint64_t claimed = v.number(first.offset + 4, 4);
  std::string bytes = v.bytes;
  // The second group lists the first group's first member; the third lists
  // section 0, which no group has claimed before.
  hdrscope_test::patch(bytes, v, second.offset + 4, claimed, 4);
  hdrscope_test::patch(bytes, v, third.offset + 4, 0, 4);
  std::string file = dir.write("twice.o", bytes);
  auto r = run_program("hdrscope", {"-g", file});
  EXPECT_EQ(r.status, 1);
  // Groups are taken in file order, so the first one keeps the member and the error names the
  // second as the late claimant.
  EXPECT_EQ(r.err, text("%s: Error: section [%5u] in group section [%5d] already in group section [%5d]\n",
                        prog.c_str(), static_cast<unsigned>(claimed), group_index[1], group_index[0]));
  // The heading still counts the member it no longer lists.
  std::size_t at = r.out.find(text("group section [%5d]", group_index[1]));
  ASSERT_NE(at, std::string::npos);
  // A blank line separates one group from the next, so the cut ends there. If there is none after
  // the second group, the length is huge and substr stops at the end of the output.
  std::string listing = r.out.substr(at, r.out.find("\n\n", at) - at);
  EXPECT_EQ(listing.find(text("   [%5u]", static_cast<unsigned>(claimed))), std::string::npos) << listing;
  // Section 0 is kept, since nothing claims it first.
  EXPECT_NE(r.out.find("   [    0]   \n"), std::string::npos) << r.out;

  // A group whose link does not name a symbol table is skipped.
  bytes = v.bytes;
  // Offset 40 of a 64-bit section header is sh_link. Section 1 is not a symbol table in this
  // object, so the name that identifies the group cannot be looked up.
  hdrscope_test::patch(bytes, v, hdrscope_test::section_header_offset(v, group_index[0]) + 40, 1, 4);
  file = dir.write("badlink.o", bytes);
  r = run_program("hdrscope", {"-g", file});
  EXPECT_EQ(r.err, prog + ": Error: Bad sh_link in group section `.group'\n");
  EXPECT_EQ(r.out.find(text("group section [%5d]", group_index[0])), std::string::npos);
}

}  // namespace
