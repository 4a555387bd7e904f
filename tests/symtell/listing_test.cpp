// The listing of one object: which symbols, in which order, in each of the
// three output formats, with sizes, headings and radixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/symtell/symtell_inputs.h"

namespace {

using namespace symtell_inputs;

// Only the name and the class letter are kept here. Addresses and sizes depend on the compiler, so
// the helpers below look them up by name in the object.
struct listed {
  std::string name;
  char letter;
};

// The C object's symbols as the file holds them.
const std::vector<listed> c_symbols = {
    {"_GLOBAL_OFFSET_TABLE_", 'U'}, {"f", 'T'}, {"g", 'D'}, {"h", 'U'}, {"s", 'b'}, {"start", 'T'},
};

bool undefined(const listed &s) { return s.letter == 'U'; }

// An undefined symbol gets eight blanks where the address would be, so h gives nine blanks in
// front of "U h". For a defined one the address and size come from the object, and at() throws if
// the name is not there.
std::string bsd_line(const listed &s, bool with_size = false) {
  if (undefined(s)) return std::string(8, ' ') + " U " + s.name;
  elf_symbol_fields fields = elf_symbols(inputs().elf_object).at(s.name);
  std::string line = hex8(fields.value);
  // A size of zero leaves its column out altogether instead of printing zeros.
  if (with_size && fields.size != 0) line += " " + hex8(fields.size);
  return line + " " + s.letter + " " + s.name;
}

std::string bsd_listing(const std::vector<listed> &order, bool with_size = false) {
  std::string out;
  for (const listed &s : order) out += bsd_line(s, with_size) + "\n";
  return out;
}

// c_symbols is written down in name order already, with the underscore before the small letters. A
// symbol added to it must go in its sorted place, or every expectation built on this function is
// wrong.
std::vector<listed> by_name() { return c_symbols; }

// Undefined symbols come first, by name, then defined ones by address with ties broken by name.
// Values in a relocatable object count from the start of their section, so f, g and s are all 0
// and the result is _GLOBAL_OFFSET_TABLE_, h, f, g, s, start.
std::vector<listed> by_address() {
  std::vector<listed> order = c_symbols;
  auto fields = elf_symbols(inputs().elf_object);
  std::stable_sort(order.begin(), order.end(), [&](const listed &a, const listed &b) {
    // When just one of the two is undefined, that one sorts first. Past the next line both are
    // defined, so their values can be compared.
    if (undefined(a) != undefined(b)) return undefined(a);
    if (undefined(a)) return a.name < b.name;
    uint32_t x = fields.at(a.name).value, y = fields.at(b.name).value;
    return x != y ? x < y : a.name < b.name;
  });
  return order;
}

// The outer loop follows the object's own symbol table and the inner one picks up the letters. ELF
// places local symbols ahead of global ones, so the static s comes before the others.
std::vector<listed> in_file_order() {
  std::vector<listed> order;
  for (const std::string &name : elf_symbol_order(inputs().elf_object))
    for (const listed &s : c_symbols)
      if (s.name == name) order.push_back(s);
  return order;
}

// The whole order is turned round, not each group by itself. After by_address the undefined
// symbols therefore end up last: start, s, g, f, h, _GLOBAL_OFFSET_TABLE_.
std::vector<listed> reversed(std::vector<listed> order) {
  std::reverse(order.begin(), order.end());
  return order;
}

// Defined symbols by size, then name.
std::vector<listed> by_size() {
  std::vector<listed> order;
  for (const listed &s : c_symbols)
    if (!undefined(s)) order.push_back(s);
  auto fields = elf_symbols(inputs().elf_object);
  std::sort(order.begin(), order.end(), [&](const listed &a, const listed &b) {
    uint32_t x = fields.at(a.name).size, y = fields.at(b.name).size;
    // The name decides between equal sizes: g and s are both four-byte integers, so g comes first.
    return x != y ? x < y : a.name < b.name;
  });
  return order;
}

TEST(SymtellListing, CObjectInNameOrder) {
  auto r = symtell({"t.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first symbol of each section is at 0 whatever the compiler does. Only the address of start
  // depends on the code generated for f, so that line alone is read from the object.
  std::string expected = "         U _GLOBAL_OFFSET_TABLE_\n"
                         "00000000 T f\n"
                         "00000000 D g\n"
                         "         U h\n"
                         "00000000 b s\n" +
                         bsd_line({"start", 'T'}) + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST(SymtellListing, OrdersAndTheLastOrderOptionWins) {
  // The expected order is kept as a function and called inside the loop, so the table itself needs
  // no compiled input. The lambdas capture nothing, which lets them convert to the plain pointer.
  struct order_case {
    std::vector<std::string> options;
    std::vector<listed> (*order)();
  };
  // File order ignores -r. Among -n, -v, -p and --size-sort the last one given decides, and an
  // overridden --size-sort leaves no trace: with -v after it, addresses and undefined symbols are
  // back in the listing.
  const order_case cases[] = {
      {{"-n"}, by_address},
      {{"-v"}, by_address},
      {{"-r"}, [] { return reversed(by_name()); }},
      {{"-n", "-r"}, [] { return reversed(by_address()); }},
      {{"-p"}, in_file_order},
      {{"--no-sort", "-r"}, in_file_order},
      {{"-n", "-p"}, in_file_order},
      {{"-p", "-n"}, by_address},
      {{"--size-sort", "-p"}, in_file_order},
      {{"-p", "--size-sort", "-v"}, by_address},
  };
  for (const order_case &c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("t.o");
    auto r = symtell(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bsd_listing(c.order())) << testing::PrintToString(c.options);
  }
}

TEST(SymtellListing, PrintSizeShowsTheElfSize) {
  auto r = symtell({"-S", "t.o"});
  EXPECT_EQ(r.out, bsd_listing(by_name(), true));
  uint32_t f_size = elf_symbols(inputs().elf_object).at("f").size;
  EXPECT_NE(r.out.find("00000000 " + hex8(f_size) + " T f\n"), std::string::npos) << r.out;
}

TEST(SymtellListing, SizeSortPrintsSizesAndDropsUndefined) {
  auto fields = elf_symbols(inputs().elf_object);
  std::string value_column, both_columns, reverse_order;
  // With --size-sort alone the size takes the place of the address, so g prints as "00000004 D g".
  // Adding -S shows both columns, "00000000 00000004 D g".
  for (const listed &s : by_size()) {
    value_column += hex8(fields.at(s.name).size) + " " + s.letter + " " + s.name + "\n";
    both_columns += bsd_line(s, true) + "\n";
  }
  for (const listed &s : reversed(by_size()))
    reverse_order += hex8(fields.at(s.name).size) + " " + s.letter + " " + s.name + "\n";
  EXPECT_EQ(symtell({"--size-sort", "t.o"}).out, value_column);
  EXPECT_EQ(symtell({"--size-sort", "-S", "t.o"}).out, both_columns);
  EXPECT_EQ(symtell({"--size-sort", "-r", "t.o"}).out, reverse_order);
}

TEST(SymtellListing, CoffSizesComeFromTheNextSymbolOrTheSectionEnd) {
  // a and b share .data: a ends where b starts, b at the section's end.
  uint32_t data_size = coff_section_size(inputs().coff_data, ".data");
  auto r = symtell({"--size-sort", "d.obj"});
  EXPECT_EQ(r.status, 0) << r.err;
  // a is three integers of four bytes, so b begins at 12, which is 0000000c. The names carry the
  // leading underscore of 32-bit Windows C symbols.
  EXPECT_NE(r.out.find("0000000c D _a\n"), std::string::npos) << r.out;
  // Without padding the section is 12 + 20 = 32 bytes and b gets 20, printed as 00000014. Padding
  // at the end would be counted as part of b, so the size is worked out from the section header.
  EXPECT_NE(r.out.find(hex8(data_size - 12) + " D _b\n"), std::string::npos) << r.out;
  // A section symbol of size 0 vanishes.
  EXPECT_EQ(r.out.find(" .bss\n"), std::string::npos) << r.out;
  // -S alone has no sizes to print outside ELF.
  EXPECT_EQ(symtell({"-S", "t.obj"}).out, symtell({"t.obj"}).out);
  // The sizes are worked out when sorting by size, and only then does -S have a second column to
  // show here.
  EXPECT_NE(symtell({"-S", "--size-sort", "d.obj"}).out.find("00000000 0000000c D _a\n"),
            std::string::npos);
}

TEST(SymtellListing, SysvFormat) {
  auto fields = elf_symbols(inputs().elf_object);
  auto r = symtell({"--format=sysv", "t.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string heading =
      "\n\nSymbols from t.o:\n\n"
      "Name                  Value   Class        Type         Size     Line  Section\n\n";
  EXPECT_EQ(r.out.substr(0, heading.size()), heading);
  std::vector<std::string> lines = lines_of(r.out.substr(heading.size()));
  // The rows follow c_symbols, so lines[1] is f and lines[3] is h. The ASSERT guards the indexing
  // below.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[1], "f                   |00000000|   T  |              FUNC|" +
                          hex8(fields.at("f").size) + "|     |.text");
  EXPECT_EQ(lines[2], "g                   |00000000|   D  |            OBJECT|" +
                          hex8(fields.at("g").size) + "|     |.data");
  // An undefined symbol leaves value and size blank, but the bars stay in place.
  EXPECT_EQ(lines[3], "h                   |        |   U  |            NOTYPE|        |     |*UND*");

  auto u = symtell({"-f", "sysv", "-u", "t.o"});
  EXPECT_EQ(u.out.rfind("\n\nUndefined symbols from t.o:\n\nName ", 0), 0u) << u.out;
}

TEST(SymtellListing, PosixFormat) {
  auto fields = elf_symbols(inputs().elf_object);
  auto r = symtell({"-P", "t.o"});
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[1], "f T 00000000 " + hex8(fields.at("f").size));
  // Nine blanks are the separator and an empty eight-character value; no size follows.
  EXPECT_EQ(lines[3], "h U" + std::string(9, ' '));
}

TEST(SymtellListing, FormatsSelectedByTheirFirstLetter) {
  std::string bsd = symtell({"t.o"}).out;
  std::string sysv = symtell({"-f", "sysv", "t.o"}).out;
  std::string posix = symtell({"-P", "t.o"}).out;
  // The expected texts come from the usual spellings above. Only the first letter of a format
  // counts, in either case, so System means sysv and Portable means posix. When two format options
  // are given the later one wins, as -P -B shows.
  const std::tuple<std::vector<std::string>, std::string> cases[] = {
      {{"--format=System"}, sysv}, {{"--format", "Sys"}, sysv}, {{"-f", "p"}, posix},
      {{"-f", "Portable"}, posix}, {{"-P", "-B"}, bsd},         {{"-f", "berkeley"}, bsd},
      {{"-B", "--portability"}, posix},
  };
  for (const auto &[options, expected] : cases) {
    std::vector<std::string> args = options;
    args.push_back("t.o");
    EXPECT_EQ(symtell(args).out, expected) << testing::PrintToString(options);
  }
}

TEST(SymtellListing, HeadingsAndFilePrefixes) {
  auto two = symtell({"t.o", "u.o"});
  // The heading appears only when several files are named; in bsd format a blank line comes before
  // it.
  EXPECT_EQ(two.out.rfind("\nt.o:\n         U _GLOBAL_OFFSET_TABLE_\n", 0), 0u) << two.out;
  EXPECT_NE(two.out.find("\nu.o:\n"), std::string::npos);

  // The file name at the start of each line replaces the headings.
  auto prefixed = symtell({"-A", "t.o", "u.o"});
  EXPECT_EQ(prefixed.out.find("\nt.o:\n"), std::string::npos);
  EXPECT_NE(prefixed.out.find("t.o:00000000 T f\n"), std::string::npos) << prefixed.out;
  EXPECT_NE(prefixed.out.find("u.o:00000000 T next\n"), std::string::npos) << prefixed.out;
  EXPECT_EQ(symtell({"-o", "t.o"}).out.find("t.o:         U h\n") != std::string::npos, true);

  auto posix = symtell({"-P", "t.o", "u.o"});
  // The posix heading has no blank line before it, and the posix prefix below puts a space after
  // the colon where bsd has none.
  EXPECT_EQ(posix.out.rfind("t.o:\n_GLOBAL_OFFSET_TABLE_ U", 0), 0u) << posix.out;
  auto posix_prefixed = symtell({"-P", "-A", "t.o"});
  EXPECT_EQ(posix_prefixed.out.rfind("t.o: _GLOBAL_OFFSET_TABLE_ U", 0), 0u) << posix_prefixed.out;
}

TEST(SymtellListing, RadixChangesEveryNumber) {
  auto fields = elf_symbols(inputs().elf_object);
  char decimal[32], octal[64];
  // start is used because it lies behind f and so has an address other than 0, which would look
  // alike in every radix. Columns stay eight digits wide: an address of 0x1c would print as
  // 00000028 in decimal and 00000034 in octal.
  std::snprintf(decimal, sizeof decimal, "%08u T start\n", fields.at("start").value);
  std::snprintf(octal, sizeof octal, "%08o %08o T start\n", fields.at("start").value,
                fields.at("start").size);
  EXPECT_NE(symtell({"-t", "d", "t.o"}).out.find(decimal), std::string::npos);
  EXPECT_NE(symtell({"--radix=o", "-S", "t.o"}).out.find(octal), std::string::npos);
  EXPECT_EQ(symtell({"-t", "x", "t.o"}).out, symtell({"t.o"}).out);
}

TEST(SymtellListing, SelectionOptions) {
  EXPECT_EQ(symtell({"-u", "t.o"}).out, "         U _GLOBAL_OFFSET_TABLE_\n         U h\n");
  // -g drops s, the only static symbol, and --defined-only drops the two undefined ones.
  EXPECT_EQ(symtell({"--defined-only", "-g", "t.o"}).out,
            bsd_listing({{"f", 'T'}, {"g", 'D'}, {"start", 'T'}}));
  EXPECT_EQ(symtell({"-g", "t.o"}).out,
            bsd_listing({{"_GLOBAL_OFFSET_TABLE_", 'U'}, {"f", 'T'}, {"g", 'D'}, {"h", 'U'},
                         {"start", 'T'}}));
  // -a brings back the file symbol and the section symbols.
  EXPECT_NE(symtell({"-a", "t.o"}).out.find(" t.c\n"), std::string::npos);
}

}  // namespace
