// The order that decides between symbols at one address, the search for the
// symbol that labels an address, and the address and text helpers of the
// disassembly, on symbols and sections made in memory.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarrix/ostrel/disassembly.h"
#include "quarrix/ostrel/ostrel.h"

namespace {

// Fields not set here are value-initialised, so two sections made this way differ only in name,
// id, vma and size.
zob_section make_section(const char *name, int id, uint64_t vma, uint64_t size) {
  zob_section section{};
  section.name = name;
  section.id = id;
  section.vma = vma;
  section.size = size;
  return section;
}

// The value is an offset from the section's vma: 0x10 in a section at 0x1000 puts the symbol at
// 0x1010. Only a pointer to the section is kept, so the section must outlive the symbol.
zob_symbol make_symbol(const char *name, zob_section *section, uint64_t value, uint32_t flags) {
  zob_symbol symbol{};
  symbol.name = name;
  symbol.section = section;
  symbol.value = value;
  symbol.flags = flags;
  return symbol;
}

// Calls the comparator as a sort over an array of symbol pointers would, with pointers to the
// elements. The result is cut down to -1, 0 or 1 because only the sign of a comparator has
// meaning.
int order(zob_symbol a, zob_symbol b) {
  zob_symbol *pa = &a;
  zob_symbol *pb = &b;
  int d = symbols_display_order(&pa, &pb);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Both sections start at 0x1000, so symbols with equal values in them have equal addresses and the
// sections themselves have to decide, by id 1 before id 2.
zob_section first_section = make_section(".text", 1, 0x1000, 0x100);
zob_section second_section = make_section(".other", 2, 0x1000, 0x100);

struct order_case {
  const char *what;
  zob_symbol earlier;
  zob_symbol later;
};

TEST(SymbolsDisplayOrder, FirstDifferenceDecides) {
  zob_section *s = &first_section;
  // In nearly every row the symbol expected second would win on the rules further down, so a rule
  // that is skipped turns the result round. In the first row, 0x1004 comes before 0x1008 although
  // the other symbol is a global function with the smaller name. The rows follow the order of the
  // rules; a new rule belongs at its own rank.
  const order_case cases[] = {
      {"lower address", make_symbol("z", s, 4, 0), make_symbol("a", s, 8, SYM_GLOBAL | SYM_FUNCTION)},
      {"section created first", make_symbol("z", s, 4, 0),
       make_symbol("a", &second_section, 4, SYM_FUNCTION)},
      {"no compiler marker", make_symbol("z", s, 0, 0),
       make_symbol("a_wox_compiled", s, 0, SYM_FUNCTION)},
      {"not a file name", make_symbol("z", s, 0, 0), make_symbol("a.o", s, 0, SYM_FUNCTION)},
      {"not a file symbol", make_symbol("z", s, 0, 0), make_symbol("a", s, 0, SYM_FILE | SYM_FUNCTION)},
      {"not debugging", make_symbol("z", s, 0, 0), make_symbol("a", s, 0, SYM_DEBUGGING | SYM_FUNCTION)},
      {"function", make_symbol("z", s, 0, SYM_FUNCTION | SYM_LOCAL), make_symbol("a", s, 0, SYM_GLOBAL)},
      {"not local", make_symbol("z", s, 0, 0), make_symbol("a", s, 0, SYM_LOCAL | SYM_GLOBAL)},
      {"global", make_symbol("z", s, 0, SYM_GLOBAL), make_symbol("a", s, 0, 0)},
      {"no leading dot", make_symbol("z", s, 0, 0), make_symbol(".a", s, 0, 0)},
      {"name", make_symbol("a", s, 0, 0), make_symbol("b", s, 0, 0)},
      {"one-letter name ending in o is no file", make_symbol("o", s, 0, SYM_GLOBAL),
       make_symbol("p", s, 0, 0)},
  };
  for (const order_case &c : cases) {
    EXPECT_EQ(order(c.earlier, c.later), -1) << c.what;
    // The swapped call must give the opposite sign, since sorting needs a consistent order
    // whichever way a pair is presented.
    EXPECT_EQ(order(c.later, c.earlier), 1) << c.what;
  }
}

// A record whose state points at the section being disassembled.
struct search_setup {
  // The state points at this file and the info at this state, so a copied or moved object would
  // still refer to the old one. Build it in place.
  zob file{};
  display_disasm_state state{};
  dis_info info{};
  // Owns the array of pointers that the global symbol table borrows; the symbols stay with the
  // caller.
  std::vector<zob_symbol *> table;

  // The symbols must arrive already in display order, because nothing here sorts them. The table
  // is global, so two of these objects must not be alive at once.
  search_setup(zob_section *section, uint32_t file_flags, std::vector<zob_symbol *> symbols)
      : table(std::move(symbols)) {
    file.flags = file_flags;
    state.file = &file;
    state.section = section;
    dis_info_init(&info, stdout, dis_fprintf);
    // Set after dis_info_init, so that the initialiser cannot overwrite it.
    info.tool_data = &state;
    sorted_symbols = table.data();
    sorted_symbol_count = static_cast<int64_t>(table.size());
    // The index is built from the two globals, so both must be set first.
    index_sorted_symbols();
  }
  // The globals are cleared in the destructor body, before the table member is destroyed, so they
  // are never left pointing at freed memory.
  ~search_setup() {
    release_sorted_symbol_index();
    sorted_symbols = nullptr;
    sorted_symbol_count = 0;
  }
};

TEST(NearestSymbol, Search) {
  zob_section *a = &first_section;
  zob_section b = make_section(".b", 3, 0x1000, 0x100);
  zob_symbol a0 = make_symbol("a0", a, 0x00, SYM_GLOBAL);
  zob_symbol b1 = make_symbol("b1", &b, 0x10, SYM_GLOBAL);
  zob_symbol a1 = make_symbol("a1", a, 0x10, SYM_GLOBAL);
  zob_symbol a1_alias = make_symbol("a1_alias", a, 0x10, SYM_LOCAL);
  zob_symbol b2 = make_symbol("b2", &b, 0x20, SYM_GLOBAL);
  // The order sorting gives them: by address, then section b (id 3) after
  // a (id 1) at 0x1010.
  std::vector<zob_symbol *> symbols = {&a0, &a1, &a1_alias, &b1, &b2};

  struct search_case {
    const char *what;
    uint64_t address;
    uint32_t file_flags;
    bool require_section;
    zob_symbol *expected;
    int64_t expected_index;
  };
  // At 0x1025 the nearest symbol is b2 at 0x1020, but in a relocatable file it and b1 are passed
  // over for section a. That leaves the run at 0x1010, whose first entry is a1, index 1. Without
  // HAS_RELOC the section does not matter and b2, index 4, is taken.
  const search_case cases[] = {
      {"between symbols", 0x1008, HAS_RELOC, false, &a0, 0},
      {"at a symbol", 0x1000, HAS_RELOC, false, &a0, 0},
      {"first of a run in the section", 0x1010, HAS_RELOC, false, &a1, 1},
      {"another section's symbol passed over", 0x1025, HAS_RELOC, false, &a1, 1},
      {"any section when not relocatable", 0x1025, 0, false, &b2, 4},
      {"section required", 0x1025, 0, true, &a1, 1},
      {"outside the section any symbol", 0x2000, HAS_RELOC, false, &b2, 4},
      {"below every symbol", 0x0800, HAS_RELOC, false, &a0, 0},
  };
  for (const search_case &c : cases) {
    search_setup setup(a, c.file_flags, symbols);
    setup.state.require_section = c.require_section;
    // Starts at a value no row expects, so a search that leaves the index unwritten fails the
    // check.
    int64_t index = -1;
    EXPECT_EQ(nearest_symbol_for_address(c.address, &setup.info, &index), c.expected) << c.what;
    EXPECT_EQ(index, c.expected_index) << c.what;
  }
}

bool reject_aliases(zob_symbol *symbol, dis_info *) {
  return std::string(symbol->name).find("alias") == std::string::npos;
}

TEST(NearestSymbol, ValidityHookAndMissingSection) {
  zob_section *a = &first_section;
  zob_section b = make_section(".b", 3, 0x1000, 0x100);
  zob_symbol alias = make_symbol("alias", a, 0x10, SYM_GLOBAL);
  zob_symbol kept = make_symbol("kept", a, 0x10, SYM_LOCAL);
  zob_symbol later = make_symbol("later", a, 0x40, SYM_GLOBAL);
  zob_symbol other = make_symbol("other", &b, 0x0, SYM_GLOBAL);
  {
    // For 0x1010 the hook turns down the first symbol of the run and the local one behind it
    // answers. For 0x1004 the only symbol below is in section b, so the search has to go forward.
    search_setup setup(a, HAS_RELOC, {&other, &alias, &kept, &later});
    setup.info.symbol_is_valid = reject_aliases;
    EXPECT_EQ(nearest_symbol_for_address(0x1010, &setup.info, nullptr), &kept);
    // Before the section's first valid symbol the first one after it is
    // taken.
    EXPECT_EQ(nearest_symbol_for_address(0x1004, &setup.info, nullptr), &kept);
  }
  {
    // The table holds only symbols of section a while b is required, so there is no fallback and
    // the result is null.
    search_setup setup(&b, HAS_RELOC, {&alias, &later});
    setup.state.require_section = true;
    EXPECT_EQ(nearest_symbol_for_address(0x1010, &setup.info, nullptr), nullptr);
  }
  {
    search_setup setup(a, HAS_RELOC, {});
    EXPECT_EQ(nearest_symbol_for_address(0x1010, &setup.info, nullptr), nullptr);
  }
}

// Objects with a section per function: many sections with symbols at one
// address, the one being disassembled among them.
TEST(NearestSymbol, SectionInsideARunOfOneAddress) {
  // The sections are all added before any address is taken, as growth of the vector would move
  // them. The same holds for the symbols and their pointer table below.
  std::vector<zob_section> sections;
  for (int i = 0; i < 9; i++) sections.push_back(make_section(".text", 16 + i, 0, 0x10));
  std::vector<zob_symbol> symbols;
  for (int i = 0; i < 9; i++) {
    symbols.push_back(make_symbol("f", &sections[i], 0, SYM_GLOBAL | SYM_FUNCTION));
    symbols.push_back(make_symbol(".text", &sections[i], 0, SYM_LOCAL));
  }
  std::vector<zob_symbol *> table;
  for (zob_symbol &symbol : symbols) table.push_back(&symbol);
  // First, middle and last section of the 18 symbols at address 0, so the search must look both
  // ways from wherever it lands. The expected indexes are 0, 8 and 16.
  for (int i : {0, 4, 8}) {
    search_setup setup(&sections[i], HAS_RELOC, table);
    int64_t index = -1;
    EXPECT_EQ(nearest_symbol_for_address(0x5, &setup.info, &index), &symbols[2 * i]) << i;
    EXPECT_EQ(index, 2 * i) << i;
    // Accepting only dotted names moves the answer to the second symbol of the same section: 1, 9
    // and 17.
    setup.info.symbol_is_valid = [](zob_symbol *symbol, dis_info *) { return symbol->name[0] == '.'; };
    EXPECT_EQ(nearest_symbol_for_address(0x5, &setup.info, &index), &symbols[2 * i + 1]) << i;
  }
}

// Takes the place of a printing function for a stream and appends to a string instead. The text of
// one call must fit in 63 characters, as the rest would be cut.
int collect_text(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char piece[64];
  int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  *static_cast<std::string *>(stream) += piece;
  return n;
}

TEST(AddressText, HexWithAndWithoutZeros) {
  struct hex_case {
    uint64_t mach;
    uint64_t value;
    bool skip_zeroes;
    const char *text;
  };
  // The machine sets the width: 8 digits for i386, 16 for x86-64. On i386 only the low 32 bits
  // print, so 0x1234567890 gives 34567890. Skipping zeros still leaves one digit for the value 0.
  const hex_case cases[] = {
      {zob_mach_i386_i386, 0x401000, false, "00401000"},
      {zob_mach_i386_i386, 0x401000, true, "401000"},
      {zob_mach_i386_i386, 0, true, "0"},
      {zob_mach_i386_i386, 0x1234567890, false, "34567890"},
      {zob_mach_x86_64, 0x10, false, "0000000000000010"},
      {zob_mach_x86_64, 0x10, true, "10"},
  };
  for (const hex_case &c : cases) {
    zob file{};
    file.arch = zob_arch_lookup(zob_arch_i386, c.mach);
    ASSERT_NE(file.arch, nullptr);
    display_disasm_state state{};
    state.file = &file;
    std::string out;
    dis_info info{};
    dis_info_init(&info, &out, collect_text);
    info.tool_data = &state;
    print_address_hex(c.value, &info, c.skip_zeroes);
    EXPECT_EQ(out, c.text);
  }
}

TEST(InstructionText, BufferGrowsForLongText) {
  // The text must come from malloc, since the buffer grows and is released with free.
  display_text_buffer buffer{static_cast<char *>(malloc(4)), 0, 4};
  display_text_to_buffer(&buffer, "%s", "ab");
  EXPECT_EQ(buffer.capacity, 4u);
  display_text_to_buffer(&buffer, "%s,%d", "mov", 12345);
  EXPECT_EQ(std::string(buffer.text, buffer.length), "abmov,12345");
  EXPECT_EQ(buffer.length, 11u);
  // The second text has 9 characters and does not fit behind the 2 already held in 4 bytes, so the
  // capacity becomes twice the sum of old capacity and new text, 26.
  EXPECT_EQ(buffer.capacity, 2u * (4 + 9));
  // Freed through the field, because growing may have moved the block.
  free(buffer.text);
}

}  // namespace
