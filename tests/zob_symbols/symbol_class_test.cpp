// Class letters, the flag printout, listing records, output symbol tables
// and compact symbol tables.
#include <cstdlib>

#include "tests/zob_symbols/fixture.h"

using symtest::memory_file;

namespace {

// Checks what is derived from a symbol, such as its class letter, printed flags and listing
// record, and then the tables made of symbols. The letter test runs over rows of class_case: it
// picks or makes a section for each row, attaches a symbol with the row's flags and compares the
// letter. The other tests make their symbols through the same in-memory file. The compact table
// tests put their own size and fill functions into a target, since the generic reader gets its
// symbols through those slots.
struct class_case {
  const char *section;  // null: no section; "*UND*" and the like: the special ones
  uint32_t section_flags;
  uint32_t symbol_flags;
  char letter;
};

// Null means the name is an ordinary one, and the caller then makes a section for it. The special
// sections are shared globals, so a row's section flags have no effect on them.
zob_section *special(const char *name) {
  if (strcmp(name, "*UND*") == 0) return &zob_und_section;
  if (strcmp(name, "*ABS*") == 0) return &zob_abs_section;
  if (strcmp(name, "*COM*") == 0) return &zob_com_section;
  if (strcmp(name, "*IND*") == 0) return &zob_ind_section;
  return nullptr;
}

TEST(SymbolClass, LettersFollowSectionsAndFlags) {
  constexpr uint32_t C = SEC_CONTENTS;
  const class_case cases[] = {
      {".text", C | SEC_CODE, SYM_GLOBAL, 'T'},
      {".text", C | SEC_CODE, SYM_LOCAL, 't'},
      {".rodata.str1.1", C | SEC_DATA, SYM_GLOBAL, 'R'},
      {".rodata.cst4", C | SEC_DATA, SYM_LOCAL, 'r'},
      {".bss.counter", 0, SYM_GLOBAL, 'B'},
      {".bss.counter", 0, SYM_LOCAL, 'b'},
      {".sbss", 0, SYM_LOCAL, 's'},  // not ".bss": the prefix must begin the name
      {".sdata", C, SYM_GLOBAL, 'G'},
      {".scommon", C, SYM_LOCAL, 'c'},
      {".data.rel", C | SEC_DATA, SYM_LOCAL, 'd'},
      {".debug_info", C | SEC_DEBUGGING, SYM_LOCAL, 'N'},
      {"*DEBUG*", C, SYM_LOCAL, 'N'},
      {".drectve", C, SYM_LOCAL, 'i'},
      {".idata$5", C, SYM_GLOBAL, 'I'},
      {".edata", C, SYM_LOCAL, 'e'},
      {".pdata", C, SYM_LOCAL, 'p'},
      {".rdata", C, SYM_GLOBAL, 'R'},
      {".init", C, SYM_LOCAL, 't'},
      {".fini", C, SYM_LOCAL, 't'},
      {"code", C, SYM_LOCAL, 't'},
      {"vars", C, SYM_LOCAL, 'd'},
      {"zerovars", C, SYM_LOCAL, 'b'},
      // No row matches: the section flags decide.
      {"mycode", C | SEC_CODE, SYM_GLOBAL, 'T'},
      {"mytable", C | SEC_DATA | SEC_READONLY, SYM_LOCAL, 'r'},
      {"mysmall", C | SEC_DATA | SEC_SMALL_DATA, SYM_LOCAL, 'g'},
      {"mydata", C | SEC_DATA, SYM_LOCAL, 'd'},
      {"myzero", 0, SYM_LOCAL, 'b'},
      {"myzero", SEC_SMALL_DATA, SYM_LOCAL, 's'},
      {"mynotes", C | SEC_DEBUGGING, SYM_LOCAL, 'N'},
      {"mynotes", C | SEC_READONLY, SYM_LOCAL, 'n'},
      {"mynotes", C, SYM_LOCAL, '?'},
      // Special sections and symbol kinds.
      {"*UND*", 0, SYM_WEAK | SYM_OBJECT, 'v'},
      {"*UND*", 0, SYM_WEAK | SYM_FUNCTION, 'w'},
      {"*UND*", 0, 0, 'U'},
      {"*COM*", 0, SYM_GLOBAL, 'C'},
      {"*IND*", 0, SYM_GLOBAL, 'I'},
      {"*ABS*", 0, SYM_GLOBAL, 'A'},
      {"*ABS*", 0, SYM_LOCAL, 'a'},
      {".text", C | SEC_CODE, SYM_GLOBAL | SYM_INDIRECT_FUNCTION, 'i'},
      {".data", C | SEC_DATA, SYM_WEAK | SYM_OBJECT, 'V'},
      {".text", C | SEC_CODE, SYM_WEAK | SYM_FUNCTION, 'W'},
      {".data", C | SEC_DATA, SYM_GLOBAL | SYM_UNIQUE, 'u'},
      {".text", C | SEC_CODE, 0, '?'},  // neither global nor local
      {nullptr, 0, SYM_LOCAL, '?'},
  };
  memory_file f;
  for (const class_case &c : cases) {
    zob_section *section = nullptr;
    if (c.section != nullptr) {
      section = special(c.section);
      if (section == nullptr) {
        // Names recur in the table with other flags, as "mynotes" does three times, so each row
        // needs a new section of its own instead of the one already there.
        section = zob_section_create_dup_with_flags(f.z, c.section, c.section_flags);
        ASSERT_NE(section, nullptr);
      }
    }
    // The section is still null for the last row, which expects '?' even though the symbol is
    // marked local.
    zob_symbol *symbol = f.symbol("s", section, 0, c.symbol_flags);
    EXPECT_EQ(zob_symbol_class_letter(symbol), c.letter)
        << (c.section ? c.section : "(none)") << " section flags " << std::hex
        << c.section_flags << " symbol flags " << c.symbol_flags;
  }
}

TEST(SymbolClass, CommonSectionFlagWinsOverEverything) {
  memory_file f;
  // The name alone would give 'b' or 'B' and the symbol is weak, so 'C' shows that the section
  // flag is tested ahead of both.
  zob_section *section = zob_section_create_with_flags(f.z, ".bss", SEC_COMMON_SYMBOLS);
  EXPECT_EQ(zob_symbol_class_letter(f.symbol("c", section, 0, SYM_WEAK)), 'C');
}

TEST(SymbolClass, UndefinedClasses) {
  // Runs over all printable ASCII characters, so a letter wrongly counted as undefined fails just
  // as a missing one does.
  for (char c = ' '; c < 127; c++)
    EXPECT_EQ(zob_is_undefined_class(c), c == 'U' || c == 'v' || c == 'w') << c;
}

std::string print_flags(zob *z, zob_symbol *symbol) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  zob_print_symbol_flags(z, stream, symbol);
  // Has to come before text and size are read: open_memstream brings them up to date only on a
  // flush or close. The buffer then belongs to the caller, hence the free below.
  fclose(stream);
  std::string out(text, size);
  free(text);
  return out;
}

// The address is section vma plus value, 0x1000 + 0x10, in eight hex digits. Each column then has
// a fixed place, blank when unset: binding, weak, constructor, warning, indirect, debugging or
// dynamic, and kind. A symbol both local and global shows '!' as its binding, and the fifth column
// tells indirect 'I' from indirect function 'i'.
TEST(SymbolFlags, SevenColumnsAfterTheAddress) {
  memory_file f;
  zob_section *text = f.section(".text", "", SEC_CODE);
  text->vma = 0x1000;
  struct {
    uint32_t flags;
    const char *columns;
  } cases[] = {
      {SYM_GLOBAL | SYM_FUNCTION, "g     F"},
      {SYM_LOCAL | SYM_GLOBAL, "!      "},
      {SYM_LOCAL | SYM_OBJECT, "l     O"},
      {SYM_UNIQUE | SYM_OBJECT, "u     O"},
      {SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT | SYM_DEBUGGING |
           SYM_FILE,
       "gwCWIdf"},
      {SYM_INDIRECT_FUNCTION | SYM_DYNAMIC, "    iD "},
      {0, "       "},
  };
  for (const auto &c : cases) {
    zob_symbol *symbol = f.symbol("main", text, 0x10, c.flags);
    EXPECT_EQ(print_flags(f.z, symbol), std::string("00001010 ") + c.columns) << c.flags;
  }
  // Without a section the value alone is the address.
  zob_symbol *loose = f.symbol("x", nullptr, 0x22, SYM_GLOBAL | SYM_FUNCTION);
  EXPECT_EQ(print_flags(f.z, loose), "00000022 g     F");
}

TEST(SymbolInfo, UndefinedValuesAreZero) {
  memory_file f;
  zob_section *data = f.section(".data", "", SEC_DATA);
  data->vma = 0x400;
  zob_symbol_listing info{};
  zob_symbol_info(f.symbol("counter", data, 8, SYM_GLOBAL | SYM_OBJECT), &info);
  EXPECT_EQ(info.type, 'D');
  // The listed value is the full address, 0x400 + 8.
  EXPECT_EQ(info.value, 0x408u);
  EXPECT_STREQ(info.name, "counter");
  // The symbol has the value 8 and info still holds 0x408 from the call before, so the zero below
  // has to be written by this call.
  zob_symbol_info(f.symbol("ext", &zob_und_section, 8, 0), &info);
  EXPECT_EQ(info.type, 'U');
  EXPECT_EQ(info.value, 0u);
}

// Changes one field at a time: the descriptor as the fixture opens it, then open for both
// directions, then writing an archive are all refused. Only writing an object is accepted.
TEST(SymbolTable, OnlyObjectsOpenForWriting) {
  memory_file f;
  zob_symbol *symbols[2] = {f.symbol("a", &zob_abs_section, 1, SYM_GLOBAL), nullptr};
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(zob_set_symbol_table(f.z, symbols, 1));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  f.z->direction = zob_dir_both;
  EXPECT_FALSE(zob_set_symbol_table(f.z, symbols, 1));
  f.z->direction = zob_dir_write;
  f.z->format = zob_format_archive;
  EXPECT_FALSE(zob_set_symbol_table(f.z, symbols, 1));
  f.z->format = zob_format_object;
  EXPECT_TRUE(zob_set_symbol_table(f.z, symbols, 1));
  // The caller's array is kept by pointer, not copied, so it must outlive the descriptor's use of
  // it.
  EXPECT_EQ(f.z->symbols, symbols);
  EXPECT_EQ(f.z->symbol_count, 1u);
}

TEST(SymbolLabels, LocalLabelsAreNamedLocals) {
  memory_file f;
  EXPECT_TRUE(zob_is_local_symbol_label(f.z, f.symbol(".L12", &zob_abs_section, 0, SYM_LOCAL)));
  EXPECT_FALSE(zob_is_local_symbol_label(f.z, f.symbol("L12", &zob_abs_section, 0, SYM_LOCAL)));
  // The name has the local prefix here, so each of these flags on its own must be enough to rule
  // the symbol out.
  for (uint32_t flag : {SYM_GLOBAL, SYM_WEAK, SYM_FILE, SYM_SECTION_SYM})
    EXPECT_FALSE(zob_is_local_symbol_label(f.z, f.symbol(".L1", &zob_abs_section, 0, flag)));
  // A symbol without a name must give false, not a crash in the prefix test.
  EXPECT_FALSE(zob_is_local_symbol_label(f.z, f.symbol(nullptr, &zob_abs_section, 0, 0)));
}

// A target with three symbols of its own.
zob_symbol *three_symbols[3];
// The size is in bytes and has room for the three pointers and the null that three_fill writes
// after them; with 8-byte pointers that is 32.
int64_t three_size(zob *) { return 4 * sizeof(zob_symbol *); }
int64_t three_fill(zob *, zob_symbol **table) {
  for (int i = 0; i < 3; i++) table[i] = three_symbols[i];
  table[3] = nullptr;
  return 3;
}
int64_t failing_fill(zob *, zob_symbol **) {
  // Sets an error other than the one the reader should report, so the test can tell that the
  // reader replaced it.
  zob_set_error(zob_err_bad_value);
  return -1;
}

TEST(MiniSymbols, PointersToTheFullSymbols) {
  static constexpr zob_target with_symbols = [] {
    zob_target t = symtest::make_test_target("test-symbols", zob_flavour_unknown);
    t.symbol_table_size = three_size;
    t.fill_symbol_table = three_fill;
    return t;
  }();
  memory_file f(&with_symbols);
  // Iterates by reference to fill the global array; this must happen before the read, because
  // three_fill copies from it.
  for (zob_symbol *&s : three_symbols) s = f.symbol("s", &zob_abs_section, 0, SYM_GLOBAL);
  void *buffer = nullptr;
  uint32_t entry_size = 0;
  ASSERT_EQ(f.z->target->read_mini_symbols(f.z, false, &buffer, &entry_size), 3);
  EXPECT_EQ(entry_size, sizeof(zob_symbol *));
  auto *bytes = static_cast<const uint8_t *>(buffer);
  // The buffer is untyped, so entries are reached by stepping entry_size bytes; with 8-byte
  // pointers the third is at byte 16. Each must lead back to the very same symbol object, not to a
  // copy.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(f.z->target->mini_symbol_to_symbol(f.z, false, bytes + i * entry_size, nullptr),
              three_symbols[i]);
  // On success the reader hands over a malloc buffer that the caller has to free.
  free(buffer);

  // The default target has no dynamic symbols: "No symbols".
  zob_set_error(zob_err_ok);
  EXPECT_EQ(f.z->target->read_mini_symbols(f.z, true, &buffer, &entry_size), -1);
  EXPECT_EQ(zob_get_error(), zob_err_no_symbols);
}

TEST(MiniSymbols, FailedFillFreesAndSaysNoSymbols) {
  static constexpr zob_target failing = [] {
    zob_target t = symtest::make_test_target("test-failing", zob_flavour_unknown);
    t.symbol_table_size = three_size;
    t.fill_symbol_table = failing_fill;
    return t;
  }();
  memory_file f(&failing);
  void *buffer = nullptr;
  uint32_t entry_size = 0;
  EXPECT_EQ(_zob_generic_read_mini_symbols(f.z, false, &buffer, &entry_size), -1);
  EXPECT_EQ(zob_get_error(), zob_err_no_symbols);
  // The caller's pointer is left null after a failure, so there is nothing for it to free.
  EXPECT_EQ(buffer, nullptr);
}

TEST(MiniSymbols, CompareIsUnsigned) {
  // The larger value has its top bit set, so a signed comparison would put it below 1. Subtracting
  // and cutting to 32 bits fails too: 1 minus this value leaves 1 in the low half, the wrong sign.
  uint64_t small = 1, big = 0x8000000000000000ull;
  EXPECT_EQ(_zob_compare_u64(&small, &big), -1);
  EXPECT_EQ(_zob_compare_u64(&big, &small), 1);
  EXPECT_EQ(_zob_compare_u64(&big, &big), 0);
}

}  // namespace
