// COFF symbol, string and line-number tables turned into library symbols.
#include <map>

#include "tests/zob_coff/fixture.h"

namespace pecoff {
namespace {

// The tests' own decoding of one symbol entry. raw_symbols fills it from byte offsets without
// calling the library, so comparing it with a library symbol checks the reader against a separate
// reading of the same file.
struct raw_symbol {
  uint32_t value;
  int16_t section;
  uint16_t type;
  uint8_t storage_class;
};

// The symbol entries of an object as its bytes hold them.
std::map<std::string, raw_symbol> raw_symbols(const std::string &bytes) {
  std::map<std::string, raw_symbol> out;
  // The file header holds the table's position at offset 8 and its entry count, aux entries
  // included, at 12. Entries are 18 bytes each and the string table starts right behind the last
  // one.
  uint32_t table = le32(bytes, 8), count = le32(bytes, 12);
  size_t strings = table + 18 * count;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = table + 18 * i;
    // A first word of zero marks a long name, whose offset from the start of the string table is
    // in the second word. Other names sit in the entry itself, and one of exactly eight bytes has
    // no terminator, so strnlen bounds it.
    std::string name = le32(bytes, at) == 0
                           ? std::string(bytes.c_str() + strings + le32(bytes, at + 4))
                           : std::string(bytes.data() + at, strnlen(bytes.data() + at, 8));
    // A name that occurs twice keeps its last entry, so compare only names that are unique in the
    // object.
    out[name] = {le32(bytes, at + 8), static_cast<int16_t>(le16(bytes, at + 12)),
                 le16(bytes, at + 14), static_cast<uint8_t>(bytes[at + 16])};
    // Aux entries are included in the count but are not symbols. Without this step their bytes
    // would be decoded as further names.
    i += static_cast<uint8_t>(bytes[at + 17]);
  }
  return out;
}

TEST(CoffSymbols, ClangObjectSymbols) {
  opened f(made().object);
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  auto raw = raw_symbols(testsupport::read_file(made().object));
  ASSERT_FALSE(symbols.empty());
  EXPECT_EQ(f.z->symbol_count, symbols.size());

  struct row {
    const char *name;
    uint32_t flags;
    const char *section;
    bool value_from_file;
    uint64_t value;
  };
  // Offsets of defined symbols depend on the compiler's layout, so those rows take the value from
  // the file and ignore their last column. A common symbol's value is its size, here 4 and 16, and
  // an undefined one has 0.
  const row rows[] = {
      {"_first", 0x40a, ".text", true, 0},
      {"_compute", 0x40a, ".text", true, 0},
      {"_helper", SYM_LOCAL, ".text", true, 0},
      {"_hidden", SYM_LOCAL, ".data", true, 0},
      {"_counter", 0, "*COM*", false, 4},
      {"_big_common", 0, "*COM*", false, 16},
      {"_external_value", 0, "*UND*", false, 0},
  };
  for (const row &r : rows) {
    zob_symbol *s = find_symbol(symbols, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->flags, r.flags) << r.name;
    EXPECT_STREQ(s->section->name, r.section) << r.name;
    EXPECT_EQ(s->value, r.value_from_file ? raw.at(r.name).value : r.value) << r.name;
    EXPECT_EQ(s->owner, f.z);
  }
  // A value above zero shows that a real offset was carried over; if every symbol lay at 0, the
  // comparison in the loop could pass without one.
  EXPECT_GT(find_symbol(symbols, "_helper")->value, 0u);
  // Section symbols are local symbols of their sections.
  zob_symbol *text = find_symbol(symbols, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->flags, SYM_LOCAL);
  EXPECT_EQ(text->section, f.section(".text"));
  // The file symbol and its name from the aux entry.
  zob_symbol *file = find_symbol(symbols, "obj.c");
  if (file != nullptr) EXPECT_EQ(file->flags, SYM_DEBUGGING);

  coff_symbol_record record;
  ASSERT_TRUE(zob_coff_get_syment(f.z, find_symbol(symbols, "_compute"), &record));
  EXPECT_EQ(record.storage_class, 2);
  EXPECT_EQ(record.type, 0x20);
  // A symbol made by a program gets a native entry when its class is set.
  zob_symbol *made_symbol = f.z->target->new_symbol(f.z);
  made_symbol->name = "_made";
  made_symbol->section = f.section(".text");
  made_symbol->value = 6;
  // The order matters here: until coff_set_storage_class has run, the symbol has no native entry
  // and the query must fail. Afterwards the record takes its section number and value from the
  // fields set above.
  EXPECT_FALSE(zob_coff_get_syment(f.z, made_symbol, &record));
  ASSERT_TRUE(coff_set_storage_class(f.z, made_symbol, 3));
  ASSERT_TRUE(zob_coff_get_syment(f.z, made_symbol, &record));
  EXPECT_EQ(record.storage_class, 3);
  EXPECT_EQ(record.section_number, f.section(".text")->target_index);
  EXPECT_EQ(record.value, 6u);
  coff_aux_record aux;
  EXPECT_FALSE(zob_coff_get_auxent(f.z, find_symbol(symbols, "_counter"), 0, &aux));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(CoffSymbols, StringTableSize) {
  crafted_object o;
  // The 4 is the name's string table offset: the table's own length word takes the first four
  // bytes, so the first string starts behind it.
  o.symbols.push_back(crafted_object::long_symbol(4, 0, 1, 0x20, 2));
  o.strings = std::string("_a_long_symbol_name\0", 20);
  {
    opened f(o.write("strings.obj"), "pe-i386");
    ASSERT_TRUE(f.ok);
    std::vector<zob_symbol *> symbols = f.symbols();
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_STREQ(symbols[0]->name, "_a_long_symbol_name");
  }
  // A length of 2 is less than the four-byte length word it is stored in, and 0x7fffffff runs far
  // past the end of the file. The object still opens in both cases; the error comes when the
  // symbol table is sized.
  for (uint32_t length : {2u, 0x7fffffffu}) {
    crafted_object bad = o;
    bad.string_length = length;
    std::string path = bad.write("badstrings.obj");
    opened f(path, "pe-i386");
    ASSERT_TRUE(f.ok);
    message_recorder messages;
    EXPECT_EQ(f.z->target->symbol_table_size(f.z), -1) << length;
    EXPECT_EQ(zob_get_error(), zob_err_bad_value) << length;
    EXPECT_EQ(messages.text(), path + ": bad string table size " + std::to_string(length) + "\n");
  }
  // A symbol table that ends the file: no string table, names from it are empty.
  std::string bytes = o.bytes();
  // The 24 bytes cut off are the length word (4) and the one string with its terminator (20),
  // which leaves the symbol entry as the end of the file.
  bytes.resize(bytes.size() - 24);
  std::string path = made().dir.write("nostrings.obj", bytes);
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_STREQ(symbols[0]->name, "");
}

TEST(CoffSymbols, StorageClassRules) {
  crafted_object o;
  // The arguments after the name are value, section number, type and storage class. Section 0 with
  // class 2 is common when the value is not zero, which is why _com comes back with its size of
  // 16.
  o.symbols = {
      crafted_object::symbol("_ext", 8, 1, 0, 2),        // global data
      crafted_object::symbol("_com", 16, 0, 0, 2),       // common of 16
      crafted_object::symbol("_weak", 0, 1, 0x20, 105),  // weak external function
      crafted_object::symbol("_lab", 4, 1, 0, 6),        // label
      crafted_object::symbol(".bf", 0, 1, 0, 101),       // function begin
      crafted_object::symbol("_edef", 3, 1, 0, 20),      // external definition
      crafted_object::symbol("_odd", 5, 1, 0, 7),        // no such class
      crafted_object::symbol(".newsec", 9, 0, 0, 104),   // names a section not there
  };
  std::string path = o.write("classes.obj");
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  message_recorder messages;
  std::vector<zob_symbol *> symbols = f.symbols();
  ASSERT_EQ(symbols.size(), 8u);
  struct row {
    const char *name;
    uint32_t flags;
    const char *section;
    uint64_t value;
  };
  // The value of .newsec does not survive: the entry holds 9 and the symbol reads 0. An unknown
  // class still gives a symbol, marked as debugging, with its section and value kept.
  const row rows[] = {
      {"_ext", SYM_GLOBAL, ".text", 8},
      {"_com", 0, "*COM*", 16},
      {"_weak", 0x40a | SYM_WEAK, ".text", 0},
      {"_lab", SYM_LOCAL, ".text", 4},
      {".bf", SYM_DEBUGGING | SYM_DEBUGGING_RELOC, ".text", 0},
      {"_edef", SYM_GLOBAL, ".text", 3},
      {"_odd", SYM_DEBUGGING, ".text", 5},
      {".newsec", SYM_LOCAL, ".newsec", 0},
  };
  for (const row &r : rows) {
    zob_symbol *s = find_symbol(symbols, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->flags, r.flags) << r.name;
    EXPECT_STREQ(s->section->name, r.section) << r.name;
    EXPECT_EQ(s->value, r.value) << r.name;
  }
  EXPECT_EQ(messages.text(),
            path + ": Unrecognized storage class 7 for .text symbol `_odd'\n");
  // Reading the symbols is what creates this section, so it can be looked up only after
  // f.symbols(). Its index 2 follows .text, which the entries above name as section 1.
  zob_section *made_section = f.section(".newsec");
  ASSERT_NE(made_section, nullptr);
  EXPECT_EQ(made_section->target_index, 2);
  EXPECT_EQ(made_section->flags, 0x123u);
}

TEST(CoffSymbols, FileNamesOverSeveralAuxEntries) {
  crafted_object o;
  // 36 bytes fill two 18-byte aux entries exactly, with no terminator in either. With one aux
  // entry the name must stop after 18 characters, and with two it must join both pieces.
  std::string name36 = "a_file_name_that_is_36_bytes_long.c";
  name36 += "x";
  ASSERT_EQ(name36.size(), 36u);
  for (int aux : {1, 2}) {
    o.symbols = {crafted_object::symbol(".file", 0, -2, 0, 103, static_cast<uint8_t>(aux))};
    for (int i = 0; i < aux; ++i) o.symbols.push_back(name36.substr(18 * i, 18));
    opened f(o.write("file.obj"), "pe-i386");
    ASSERT_TRUE(f.ok);
    std::vector<zob_symbol *> symbols = f.symbols();
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(std::string(symbols[0]->name), name36.substr(0, 18 * aux));
    EXPECT_EQ(symbols[0]->flags, SYM_DEBUGGING);
  }
}

coff_line_entry *lines_of(zob_section *s) {
  return reinterpret_cast<coff_line_entry *>(s->line_numbers);
}

TEST(CoffLines, UnsortedTableComesBackSorted) {
  crafted_object o;
  o.symbols = {crafted_object::symbol("_fnA", 0, 1, 0x20, 2),
               crafted_object::symbol("_fnB", 0x10, 1, 0x20, 2)};
  // An entry with line number 0 opens a function and holds a symbol index; the others hold an
  // address. The block of _fnB (index 1, address 0x10) stands before that of _fnA (index 0,
  // address 0), so the reader has to swap whole blocks.
  o.lines = crafted_object::line(1, 0) + crafted_object::line(0x12, 7) +
            crafted_object::line(0, 0) + crafted_object::line(0x2, 3);
  opened f(o.write("lines.obj"), "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  ASSERT_EQ(symbols.size(), 2u);
  coff_line_entry *t = lines_of(f.section(".text"));
  ASSERT_NE(t, nullptr);
  auto *a = reinterpret_cast<coff_zob_symbol *>(find_symbol(symbols, "_fnA"));
  auto *b = reinterpret_cast<coff_zob_symbol *>(find_symbol(symbols, "_fnB"));
  EXPECT_EQ(t[0].line, 0u);
  EXPECT_EQ(t[0].function, a);
  EXPECT_EQ(t[1].line, 3u);
  EXPECT_EQ(t[1].offset, 2u);
  EXPECT_EQ(t[2].function, b);
  EXPECT_EQ(t[3].line, 7u);
  EXPECT_EQ(t[3].offset, 0x12u);
  EXPECT_EQ(t[4].line, 0u);
  EXPECT_EQ(t[4].function, nullptr);
  // Each symbol must point into the sorted table. A pointer set for the file's order would lead
  // _fnA to the lines of _fnB.
  EXPECT_EQ(a->lines, &t[0]);
  EXPECT_EQ(b->lines, &t[2]);
  EXPECT_EQ(reinterpret_cast<coff_line_entry *>(f.z->target->line_numbers(f.z, &b->symbol)), &t[2]);
}

TEST(CoffLines, IllegalAndDuplicateIndexes) {
  crafted_object o;
  // The aux entry takes index 1, so _fnB is index 2. Of the indexes tried below, 99 lies past the
  // table, 1 hits the aux entry, and 2 opens a second block for a function that already has one.
  o.symbols = {crafted_object::symbol("_fnA", 0, 1, 0x20, 2, 1), std::string(18, '\0'),
               crafted_object::symbol("_fnB", 0x10, 1, 0x20, 2)};
  struct row {
    uint32_t index;
    std::string message;
  };
  for (const row &r : {row{99, "warning: illegal symbol index 99 in line numbers"},
                       row{1, "warning: illegal symbol index 1 in line numbers"},
                       row{2, "warning: duplicate line number information for `_fnB'"}}) {
    o.lines = crafted_object::line(2, 0) + crafted_object::line(0x12, 7) +
              crafted_object::line(r.index, 0) + crafted_object::line(0x14, 8);
    std::string path = o.write("badlines.obj");
    opened f(path, "pe-i386");
    ASSERT_TRUE(f.ok);
    message_recorder messages;
    std::vector<zob_symbol *> symbols = f.symbols();
    EXPECT_EQ(messages.text(), path + ": " + r.message + "\n");
    coff_line_entry *t = lines_of(f.section(".text"));
    ASSERT_NE(t, nullptr);
    const char *expected = r.index == 2 ? "_fnB" : "_fnA";
    bool found = false;
    // The search does not depend on where sorting put the block. Reading e[1] from the last of the
    // four entries reaches the closing entry at t[4].
    for (coff_line_entry *e = t; e < t + 4; ++e)
      if (e->line == 0 && e->function != nullptr && std::strcmp(e->function->symbol.name, expected) == 0 &&
          e[1].line == 8)
        found = true;
    EXPECT_TRUE(found) << r.index;
  }
}

TEST(CoffLines, UnreadableTableOnlyWarns) {
  crafted_object o;
  o.symbols = {crafted_object::symbol("_fnA", 0, 1, 0x20, 2)};
  o.lines = crafted_object::line(0, 0);
  std::string bytes = o.bytes();
  // The file header takes 20 bytes and the line-number count is at offset 34 of the section header
  // behind it. Only the count changes, so the symbols can still be read.
  put16(bytes, 20 + 34, 5000);  // more line numbers than the file holds
  std::string path = made().dir.write("longlines.obj", bytes);
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  message_recorder messages;
  EXPECT_EQ(f.symbols().size(), 1u);
  EXPECT_EQ(messages.text(), path + ": warning: line number table read failed\n");
  EXPECT_EQ(f.section(".text")->line_numbers, nullptr);
}

}  // namespace
}  // namespace pecoff
