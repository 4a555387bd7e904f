// ELF symbol tables read as library symbols: flags and values of compiled
// and linked files, crafted tables at their edges, the local-symbol cache,
// the function lookup and the symbol printer.
#include <cstdlib>
#include <cstring>

#include "tables.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::message_capture;
using elftest::open_object;
using elftest::open_object_file;
using tablestest::described;
using tablestest::read_symbols;
using tablestest::record;
using testsupport::scratch_dir;

constexpr uint32_t SYM_THREAD_LOCAL = 0x40000;

// One 16-byte little-endian symbol entry.
std::string symbol_entry(uint32_t name, uint32_t value, uint32_t size, uint8_t info, uint8_t other,
                         uint16_t shndx) {
  // Three words, two single bytes and a half-word give the 16 bytes. The info byte is binding
  // times 16 plus type, so 0x12 is a global function and 0x03 a local section symbol.
  testsupport::byte_builder b;
  b.u32le(name).u32le(value).u32le(size).u8(info).u8(other).u16le(shndx);
  return b.bytes;
}

// Each kind of symbol the test looks up comes from one declaration here. The static functions are
// all used, local_fn by global_fn, impl by resolve and resolve by the ifunc attribute, which names
// it by string.
const char object_source[] =
    "extern int undefined_thing;\n"
    "int common_thing;\n"
    "__thread int tls_thing = 3;\n"
    "static int local_fn(int x) { return x + undefined_thing; }\n"
    "int global_fn(int x) { return local_fn(x) + tls_thing; }\n"
    "static int impl(void) { return 1; }\n"
    "static void *resolve(void) { return (void *)impl; }\n"
    "int chooser(void) __attribute__((ifunc(\"resolve\")));\n"
    "__attribute__((weak)) int weak_thing = 2;\n";

// Compares flags exactly, so an extra flag fails as well as a missing one.
TEST(ElfSymbols, CompiledObject) {
  scratch_dir dir;
  // Without -fcommon, compilers that default to -fno-common would define common_thing in a data
  // section and the *COM* row would fail.
  std::string object =
      testsupport::compile(dir, testsupport::target::elf_i386, "a.c", object_source, {"-fcommon"});
  ASSERT_FALSE(object.empty());
  holder z(open_object_file(object));
  ASSERT_NE(z.z, nullptr);
  tablestest::symbol_table t = read_symbols(z);
  ASSERT_GT(t.count, 0);
  EXPECT_EQ(t.pointers.back(), nullptr);
  EXPECT_EQ(z->symbol_count, static_cast<uint32_t>(t.count));
  // The table counts the null entry, which is not handed out.
  EXPECT_EQ(t.bound, 8 * (t.count + 1));

  // Common and undefined symbols carry no SYM_GLOBAL, since their section already tells that they
  // are global. A weak symbol has SYM_WEAK instead of SYM_GLOBAL, and an indirect function has its
  // own flag instead of SYM_FUNCTION.
  struct row {
    const char *name;
    uint32_t flags;
    const char *section;
  } rows[] = {
      {"a.c", SYM_LOCAL | SYM_FILE | SYM_DEBUGGING, "*ABS*"},
      {"local_fn", SYM_LOCAL | SYM_FUNCTION, ".text"},
      {"resolve", SYM_LOCAL | SYM_FUNCTION, ".text"},
      {"global_fn", SYM_GLOBAL | SYM_FUNCTION, ".text"},
      {"chooser", SYM_GLOBAL | SYM_INDIRECT_FUNCTION, ".text"},
      {"tls_thing", SYM_GLOBAL | SYM_THREAD_LOCAL, ".tdata"},
      {"weak_thing", SYM_WEAK | SYM_OBJECT, ".data"},
      {"common_thing", SYM_OBJECT, "*COM*"},
      {"undefined_thing", 0, "*UND*"},
  };
  for (const row &r : rows) {
    zob_symbol *s = t.find(r.name);
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->flags, r.flags) << r.name;
    EXPECT_STREQ(s->section->name, r.section) << r.name;
    EXPECT_EQ(s->owner, z.z);
  }
  // A common symbol's value is its size; in an object values are as stored.
  EXPECT_EQ(t.find("common_thing")->value, 4u);
  zob_symbol *fn = t.find("global_fn");
  // The internal record keeps the value as the file stores it, which in an object is already
  // relative to the section.
  EXPECT_EQ(fn->value, record(fn)->internal.st_value);
  EXPECT_EQ(fn->section, zob_section_by_name(z, ".text"));

  // Section symbols carry their section's name.
  for (zob_symbol *s : t.pointers)
    if (s != nullptr && (s->flags & SYM_SECTION_SYM) != 0) EXPECT_STREQ(s->name, s->section->name);

  // No dynamic symbols in an object.
  EXPECT_EQ(z->target->dynamic_symbol_table_size(z), -1);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

// Two functions are exported under the one name foo. A single @ makes V1 a version that must be
// asked for; @@ makes V2 the default.
const char shared_source[] =
    "int foo_old(void) { return 1; }\n"
    "int foo_new(void) { return 2; }\n"
    "int bar(void) { return 3; }\n"
    "int counter = 7;\n"
    "__asm__(\".symver foo_old,foo@V1\");\n"
    "__asm__(\".symver foo_new,foo@@V2\");\n";
// The local: * pattern keeps foo_old and foo_new themselves out of the dynamic table. V2 names V1
// as its predecessor.
const char version_script[] =
    "V1 { global: bar; counter; foo; local: *; };\n"
    "V2 { global: foo; } V1;\n";

// Builds the versioned library and returns its path, or an empty string when the source does not
// compile. Callers check for the empty string before opening it.
std::string shared_object(const scratch_dir &dir) {
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "v.c",
                                            shared_source, {"-fPIC"});
  std::string script = dir.write("v.map", version_script);
  if (object.empty()) return "";
  return testsupport::link_elf(dir, "libv.so",
                               {"-shared", "--version-script=" + script, "-soname", "libv.so", object});
}

// Reads both symbol tables of one open file and checks that their counts, flags and values are
// kept apart.
TEST(ElfSymbols, SharedObjectStaticAndDynamic) {
  scratch_dir dir;
  std::string lib = shared_object(dir);
  ASSERT_FALSE(lib.empty());
  holder z(open_object_file(lib));
  ASSERT_NE(z.z, nullptr);

  tablestest::symbol_table statics = read_symbols(z);
  tablestest::symbol_table dynamics = read_symbols(z, true);
  ASSERT_GT(statics.count, 0);
  ASSERT_GT(dynamics.count, 0);
  EXPECT_EQ(z->dynamic_symbol_count, static_cast<uint32_t>(dynamics.count));
  EXPECT_EQ(z->symbol_count, static_cast<uint32_t>(statics.count));

  // The flag is the only mark of which table a symbol came from, so it has to be on all dynamic
  // symbols and on no static one.
  for (zob_symbol *s : dynamics.pointers)
    if (s != nullptr) EXPECT_NE(s->flags & SYM_DYNAMIC, 0u) << s->name;
  for (zob_symbol *s : statics.pointers)
    if (s != nullptr) EXPECT_EQ(s->flags & SYM_DYNAMIC, 0u) << s->name;

  // Values are relative to their sections in a linked file.
  zob_symbol *bar = dynamics.find("bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->flags, SYM_GLOBAL | SYM_FUNCTION | SYM_DYNAMIC);
  EXPECT_STREQ(bar->section->name, ".text");
  // With a section address of zero the next check would pass even if the value were not made
  // relative.
  EXPECT_NE(bar->section->vma, 0u);
  EXPECT_EQ(bar->value + bar->section->vma, record(bar)->internal.st_value);
  zob_symbol *counter = dynamics.find("counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->value + counter->section->vma, record(counter)->internal.st_value);
  // The version script made this name local, so it is found in the static table with local
  // binding.
  zob_symbol *local = statics.find("foo_old");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->flags, SYM_LOCAL | SYM_FUNCTION);
  EXPECT_EQ(local->value + local->section->vma, record(local)->internal.st_value);
}

// Checks the version word stored with each dynamic symbol, then the text the printer makes of it
// in each of its modes.
TEST(ElfSymbols, VersionIndexesAndTheirPrinting) {
  scratch_dir dir;
  std::string lib = shared_object(dir);
  ASSERT_FALSE(lib.empty());
  holder z(open_object_file(lib));
  ASSERT_NE(z.z, nullptr);
  tablestest::symbol_table t = read_symbols(z, true);
  ASSERT_GT(t.count, 0);

  const zob_elf_file_info *info = zob_elf_info(z);
  // The linker adds a base definition for the library itself, so the indexes are 1 for the base, 2
  // for V1 and 3 for V2.
  ASSERT_EQ(info->verdef_count, 3u);
  // Both symbols are called foo, so a search by name cannot tell them apart; the hidden bit 0x8000
  // does.
  zob_symbol *old_foo = nullptr, *new_foo = nullptr;
  for (zob_symbol *s : t.pointers)
    if (s != nullptr && std::strcmp(s->name, "foo") == 0)
      ((record(s)->version & 0x8000) != 0 ? old_foo : new_foo) = s;
  ASSERT_NE(old_foo, nullptr);
  ASSERT_NE(new_foo, nullptr);
  EXPECT_EQ(record(old_foo)->version, 0x8002);  // V1, hidden
  EXPECT_EQ(record(new_foo)->version, 3);       // V2, the default
  EXPECT_EQ(record(t.find("bar"))->version, 2);

  // Keeps what follows the first tab of the full printout: the size, the version and the name. The
  // value, flags and section before it are checked separately.
  auto tail_of = [&](zob_symbol *s) {
    std::string text = described(z, s, 2);
    size_t tab = text.find('\t');
    return tab == std::string::npos ? text : text.substr(tab + 1);
  };
  // The size is formatted by the library itself, so the expected text has the same width for this
  // file.
  auto size_text = [&](zob_symbol *s) {
    char buffer[32];
    zob_format_address(z, buffer, record(s)->internal.st_size);
    return std::string(buffer);
  };
  // A hidden version is put in parentheses. Both forms fill 13 characters, 1+4+8 here and 2+2+9
  // for V2, so the names line up.
  EXPECT_EQ(tail_of(old_foo), size_text(old_foo) + " (V1)        " + " foo");
  EXPECT_EQ(tail_of(new_foo), size_text(new_foo) + "  V2         " + " foo");
  std::string whole = described(z, new_foo, 2);
  EXPECT_NE(whole.find(" .text\t"), std::string::npos) << whole;

  // Mode 0 prints the name alone, mode 1 the value and the flags in hex, mode 2 the full line, and
  // an unknown mode nothing.
  EXPECT_EQ(described(z, new_foo, 0), "foo");
  char value[32];
  zob_format_address(z, value, new_foo->value);
  char flags[16];
  std::snprintf(flags, sizeof flags, " %lx", static_cast<unsigned long>(new_foo->flags));
  EXPECT_EQ(described(z, new_foo, 1), std::string("elf ") + value + flags);
  EXPECT_EQ(described(z, new_foo, 3), "");
}

// A relocatable file with one symbol table over `entries` and, optionally,
// dynamic symbols with a version table of `versions` bytes.
image table_image(const std::string &entries, const std::string &strings) {
  image im;
  // This is section 1, at 0x1000. The nonzero address shows whether a value was made relative to
  // its section.
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, std::string(64, '\x90')});
  // Link 3 is .strtab. Info 1 says that only the null symbol is local; a test that needs more
  // locals changes it.
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, entries, 3, 1, 4, 16});
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, strings});
  return im;
}

// Each block builds a small file by hand for one edge of the symbol reader. Messages are captured
// only where one is expected.
TEST(ElfSymbols, CraftedTables) {
  scratch_dir dir;
  const std::string null_entry(16, '\0');
  const std::string strings = std::string("\0one\0two\0", 9);

  {
    SCOPED_TRACE("only the null symbol");
    image im = table_image(null_entry, strings);
    holder z(open_object(dir, im.build()));
    ASSERT_NE(z.z, nullptr);
    tablestest::symbol_table t = read_symbols(z);
    EXPECT_EQ(t.bound, 8);
    EXPECT_EQ(t.count, 0);
    // Even an empty table is closed by a null pointer, so callers can walk the array without
    // looking at the count.
    ASSERT_EQ(t.pointers.size(), 1u);
    EXPECT_EQ(t.pointers[0], nullptr);
  }
  {
    SCOPED_TRACE("no symbol table");
    image im;
    im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC, 0, "x"});
    holder z(open_object(dir, im.build()));
    ASSERT_NE(z.z, nullptr);
    tablestest::symbol_table t = read_symbols(z);
    // A file without a symbol table reads as an empty one, not as an error.
    EXPECT_EQ(t.bound, 8);
    EXPECT_EQ(t.count, 0);
  }
  {
    SCOPED_TRACE("values of a shared object, section symbol names, globals that are undefined");
    // Three entries: a function at 0x1234, a section symbol with no name of its own, and a global
    // with section index 0, which is undefined.
    image im = table_image(null_entry + symbol_entry(1, 0x1234, 4, 0x12, 0, 1) +
                               symbol_entry(0, 0x1000, 0, 0x03, 0, 1) +
                               symbol_entry(5, 0, 0, 0x10, 0, 0),
                           strings);
    // Set before the build. In a linked file values are addresses, so 0x1234 in a section at
    // 0x1000 becomes 0x234; in a relocatable file it would stay as stored.
    im.type = ELF_ET_DYN;
    holder z(open_object(dir, im.build()));
    ASSERT_NE(z.z, nullptr);
    tablestest::symbol_table t = read_symbols(z);
    ASSERT_EQ(t.count, 3);
    EXPECT_STREQ(t.pointers[0]->name, "one");
    EXPECT_EQ(t.pointers[0]->value, 0x234u);
    EXPECT_EQ(t.pointers[0]->flags, SYM_GLOBAL | SYM_FUNCTION);
    // The name offset is 0, so the name is taken from the section.
    EXPECT_STREQ(t.pointers[1]->name, ".text");
    EXPECT_EQ(t.pointers[1]->flags, SYM_LOCAL | SYM_SECTION_SYM | SYM_DEBUGGING);
    EXPECT_EQ(t.pointers[1]->value, 0u);
    // The global binding is not turned into a flag for an undefined symbol; its section says
    // enough.
    EXPECT_EQ(t.pointers[2]->flags, 0u);
    EXPECT_EQ(t.pointers[2]->section, &zob_und_section);
  }
  {
    SCOPED_TRACE("reserved and missing section indexes");
    // 0xfff1 is absolute and 0xfff2 common. Index 40 has no section behind it, and 0xff00 is in
    // the reserved range. The info byte 0xaa is binding 10 and type 10.
    image im = table_image(null_entry + symbol_entry(1, 5, 0, 0x10, 0, 0xfff1) +
                               symbol_entry(5, 4, 8, 0x11, 0, 0xfff2) +
                               symbol_entry(5, 4, 8, 0x11, 0, 40) +
                               symbol_entry(5, 4, 8, 0xaa, 0, 0xff00),
                           strings);
    holder z(open_object(dir, im.build()));
    ASSERT_NE(z.z, nullptr);
    tablestest::symbol_table t = read_symbols(z);
    ASSERT_EQ(t.count, 4);
    EXPECT_EQ(t.pointers[0]->section, &zob_abs_section);
    EXPECT_EQ(t.pointers[0]->flags, SYM_GLOBAL);
    EXPECT_EQ(t.pointers[1]->section, &zob_com_section);
    // The value of a common symbol is replaced by its size, 8. The stored value 4 is its
    // alignment.
    EXPECT_EQ(t.pointers[1]->value, 8u);
    EXPECT_EQ(t.pointers[1]->flags, SYM_OBJECT);
    // An index without a section falls back to the absolute section, so one bad entry does not
    // cost the rest of the table.
    EXPECT_EQ(t.pointers[2]->section, &zob_abs_section);
    EXPECT_EQ(t.pointers[3]->section, &zob_abs_section);
    EXPECT_EQ(t.pointers[3]->flags, SYM_UNIQUE | SYM_INDIRECT_FUNCTION);
    // Absolute by an index of their own or by a section that is missing:
    // both stay out of an output's section symbols.
    EXPECT_TRUE(_zob_elf_skip_section_symbol(z, t.pointers[0]));
    EXPECT_TRUE(_zob_elf_skip_section_symbol(z, t.pointers[2]));
  }
  {
    SCOPED_TRACE("visibility in the printout");
    // Visibility is in the low two bits of the other byte. 0x13 has bits beyond them and is
    // printed whole in hex; 0 prints nothing, so the name comes right after the size.
    image im = table_image(null_entry + symbol_entry(1, 0, 0, 0x10, 1, 1) +
                               symbol_entry(1, 0, 0, 0x10, 2, 1) + symbol_entry(1, 0, 0, 0x10, 3, 1) +
                               symbol_entry(1, 0, 0, 0x10, 0x13, 1) + symbol_entry(1, 0, 0, 0x10, 0, 1),
                           strings);
    holder z(open_object(dir, im.build()));
    ASSERT_NE(z.z, nullptr);
    tablestest::symbol_table t = read_symbols(z);
    ASSERT_EQ(t.count, 5);
    const char *endings[] = {" .internal one", " .hidden one", " .protected one", " 0x13 one",
                             "00000000 one"};
    for (int i = 0; i < 5; i++) {
      std::string text = described(z, t.pointers[i], 2);
      // Only the end of the line is compared, since the value and section columns before it are
      // not the subject here.
      std::string ending = endings[i];
      ASSERT_GE(text.size(), ending.size());
      EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
    }
  }
  {
    SCOPED_TRACE("common symbols kept in a section of their own");
    image im = table_image(null_entry + symbol_entry(1, 4, 8, 0x11, 0, 0xfff2), strings);
    // The same kind of entry goes to the shared common section in a file opened without this flag;
    // here it goes to a COMMON section that belongs to the file.
    holder z(open_object(dir, im.build(), nullptr, 0x20000));
    ASSERT_NE(z.z, nullptr);
    tablestest::symbol_table t = read_symbols(z);
    ASSERT_EQ(t.count, 1);
    zob_section *common = zob_section_by_name(z, "COMMON");
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->flags, SEC_ALLOC | SEC_COMMON_SYMBOLS | SEC_EXCLUDE | SEC_KEEP);
    EXPECT_EQ(t.pointers[0]->section, common);
    EXPECT_EQ(t.pointers[0]->value, 8u);
  }
  {
    SCOPED_TRACE("an extended index without its table");
    message_capture messages;
    // 0xffff says that the real section index is in a separate table. Without that table the index
    // cannot be known, so the whole read fails, unlike the missing section 40 above.
    image im = table_image(null_entry + symbol_entry(1, 0, 0, 0x10, 0, 0xffff), strings);
    holder z(open_object(dir, im.build()));
    ASSERT_NE(z.z, nullptr);
    tablestest::symbol_table t = read_symbols(z);
    EXPECT_EQ(t.count, -1);
    EXPECT_TRUE(messages.contains("symbol number 1 references nonexistent SHT_SYMTAB_SHNDX section"));
  }
  {
    SCOPED_TRACE("a table running past the end of the file");
    image im = table_image(null_entry + symbol_entry(1, 0, 0, 0x10, 0, 1), strings);
    im.build();
    // Header 2 is .symtab and offset 20 its size field. 0x7ffffff0 is a whole multiple of the
    // 16-byte entry, so only the length is wrong.
    im.put_shdr(2, 20, 0x7ffffff0);
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    EXPECT_EQ(z->target->symbol_table_size(z), -1);
    // More slots than the one real symbol and its terminator need.
    std::vector<zob_symbol *> none(4);
    EXPECT_EQ(z->target->fill_symbol_table(z, none.data()), -1);
  }
}

// A version table of the wrong length is reported and ignored, while the symbols themselves are
// still read.
TEST(ElfSymbols, VersionCountMismatch) {
  scratch_dir dir;
  std::string entries(16, '\0');
  // Nine symbols after the null one, ten entries in the file.
  for (int i = 1; i < 10; i++) entries += symbol_entry(1, 0, 0, 0x12, 0, 1);
  image im;
  im.type = ELF_ET_DYN;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(16, '\0')});
  im.sections.push_back({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, entries, 3, 1, 4, 16});
  im.sections.push_back({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, std::string("\0f\0", 3)});
  // Eighteen bytes are nine 2-byte versions, one short of the ten entries. The link 2 ties the
  // table to .dynsym.
  im.sections.push_back({".versions", SHT_VERSYM, SHF_ALLOC, 0, std::string(18, '\1'), 2, 0, 2, 2});
  message_capture messages;
  holder z(open_object(dir, im.build()));
  ASSERT_NE(z.z, nullptr);
  tablestest::symbol_table t = read_symbols(z, true);
  ASSERT_EQ(t.count, 9);
  EXPECT_TRUE(messages.contains("version count (9) does not match symbol count (10)"));
  // Each stored version is 0x0101, so a zero here shows that none of them was applied.
  for (zob_symbol *s : t.pointers)
    if (s != nullptr) EXPECT_EQ(record(s)->version, 0);
}

// The cache keeps the local symbols of a file in one array and answers for them from it. Looking
// up a global or an index past the end must leave that array alone.
TEST(ElfSymbols, LocalSymbolCache) {
  scratch_dir dir;
  std::string entries(16, '\0');
  // Each value is sixteen times the index, so a value tells which entry was returned.
  for (uint32_t i = 1; i < 40; i++) entries += symbol_entry(1, i * 0x10, 0, 0, 0, 1);
  entries += symbol_entry(1, 0x400, 0, 0x10, 0, 1);  // a global
  image im = table_image(entries, std::string("\0one\0", 5));
  // Element 1 of this list is .symtab; the null header is not in the list. The info field is the
  // index of the first symbol that is not local: 39 locals and the null entry make 40.
  im.sections[1].info = 40;
  holder z(open_object(dir, im.build()));
  ASSERT_NE(z.z, nullptr);
  // Starts zeroed, with no file and no entries.
  zob_elf_local_symbol_cache cache{};
  // The first local asked for brings all forty.
  zob_elf_symbol_entry *e = zob_elf_cached_local_symbol(&cache, z, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->st_value, 0x10u);
  EXPECT_EQ(cache.file, z.z);
  EXPECT_EQ(cache.count, 40u);
  e = zob_elf_cached_local_symbol(&cache, z, 33);
  // The address shows that the answer comes out of the cached array and is not a separate copy.
  ASSERT_EQ(e, &cache.entries[33]);
  EXPECT_EQ(e->st_value, 33u * 0x10);
  // A global is read by itself; past the table there is nothing.  The
  // locals stay.
  e = zob_elf_cached_local_symbol(&cache, z, 40);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->st_value, 0x400u);
  // The table has 41 entries, so index 65 is outside it.
  EXPECT_EQ(zob_elf_cached_local_symbol(&cache, z, 65), nullptr);
  EXPECT_EQ(cache.count, 40u);
  EXPECT_EQ(cache.entries[33].st_value, 33u * 0x10);
  // The array belongs to the owner of the cache, who has to free it.
  std::free(cache.entries);
}

// Gives the size of a function that lies in the section, or 0 to reject the symbol. The entry
// address is written only when the symbol is accepted. A function of size zero counts as 1, since
// 0 would mean rejection.
uint64_t test_extent(zob_symbol *symbol, zob_section *section, uint64_t *entry) {
  if (symbol->section != section || (symbol->flags & (SYM_FILE | SYM_SECTION_SYM)) != 0) return 0;
  *entry = symbol->value;
  uint64_t size = record(symbol)->internal.st_size;
  return size != 0 ? size : 1;
}

// Looks up addresses among two file symbols and three functions and checks which function and
// which file name are chosen.
TEST(ElfSymbols, FunctionFromSymbols) {
  scratch_dir dir;
  // The offsets used below are f.c 1, small 5, large 11, later 17 and g.c 23; with the last null
  // byte that makes 27.
  std::string strings("\0f.c\0small\0large\0later\0g.c\0", 27);
  // Small covers 0x10 to 0x13, large 0x10 to 0x2f, and later 0x40 to 0x47. The order matters as
  // well: f.c comes before the two local functions, and g.c between them and the global.
  std::string entries = std::string(16, '\0') + symbol_entry(1, 0, 0, 0x04, 0, 0xfff1) +
                        symbol_entry(5, 0x10, 4, 0x02, 0, 1) +
                        symbol_entry(11, 0x10, 0x20, 0x02, 0, 1) +
                        symbol_entry(23, 0, 0, 0x04, 0, 0xfff1) +
                        symbol_entry(17, 0x40, 8, 0x12, 0, 1);
  holder z(open_object(dir, table_image(entries, strings).build()));
  ASSERT_NE(z.z, nullptr);
  // The backend and the target are copied so that the hook is replaced for this file only; the
  // shared tables keep their own.
  zob_elf_backend_info backend = *zob_elf_backend(z);
  backend.function_extent_hook = test_extent;
  zob_target target = *z->target;
  target.backend_data = &backend;
  // Both copies are locals of this test, so this pointer is good only until the test ends.
  z->target = &target;

  tablestest::symbol_table t = read_symbols(z);
  ASSERT_EQ(t.count, 5);
  zob_section *text = zob_section_by_name(z, ".text");
  const char *file = nullptr, *function = nullptr;
  // At equal entries the larger function wins; the file before it names it.
  ASSERT_TRUE(_zob_elf_function_from_symbols(z, t.pointers.data(), text, 0x14, &file, &function));
  EXPECT_STREQ(function, "large");
  EXPECT_STREQ(file, "f.c");
  // A global function after a file symbol that follows other symbols gets
  // no file name.
  ASSERT_TRUE(_zob_elf_function_from_symbols(z, t.pointers.data(), text, 0x42, &file, &function));
  EXPECT_STREQ(function, "later");
  // Both results are written on success, so the "f.c" of the call before does not remain.
  EXPECT_EQ(file, nullptr);
  // Past a function's end and before the next: still the nearest before.
  ASSERT_TRUE(_zob_elf_function_from_symbols(z, t.pointers.data(), text, 0x3c, &file, &function));
  // 0x3c lies after the end of large at 0x30 and before later at 0x40.
  EXPECT_STREQ(function, "large");
  EXPECT_STREQ(file, "f.c");
  // Before every function: none.
  EXPECT_FALSE(_zob_elf_function_from_symbols(z, t.pointers.data(), text, 0x8, &file, &function));
  // No symbol list at all is answered like a list without a match.
  EXPECT_FALSE(_zob_elf_function_from_symbols(z, nullptr, text, 0x14, &file, &function));
  // The holder closes the file after the local copies are destroyed, so the file has to point to a
  // lasting target again by then.
  z->target = &zob_elf32_i386_vec;
}

// Calls two small predicates on symbols made by hand: which ones count as global, and which
// section symbols an output leaves out.
TEST(ElfSymbols, GlobalSplitAndSkippedSectionSymbols) {
  zob file{};
  file.target = &zob_elf32_little_vec;
  zob_section own{};
  own.owner = &file;
  // A common section other than the library's own, so the common test has to go by the flag and
  // not by the address of the section.
  own.flags = SEC_COMMON_SYMBOLS;
  // A binding flag decides by itself. Without one the section does: undefined or common means
  // global, and no section at all means not global.
  struct row {
    uint32_t flags;
    zob_section *section;
    bool global;
  } rows[] = {
      {SYM_GLOBAL, &zob_abs_section, true},   {SYM_WEAK, &zob_abs_section, true},
      {SYM_UNIQUE, &zob_abs_section, true},   {SYM_LOCAL, &zob_abs_section, false},
      {0, &zob_und_section, true},            {0, &zob_com_section, true},
      {0, &own, true},                        {0, nullptr, false},
  };
  for (const row &r : rows) {
    zob_symbol s{};
    s.flags = r.flags;
    s.section = r.section;
    EXPECT_EQ(_zob_elf_symbol_is_global(&file, &s), r.global) << r.flags;
  }

  zob output{}, input{};
  zob_section out_section{}, in_section{};
  out_section.owner = &output;
  in_section.owner = &input;
  // Maps the input section to the start of a section owned by the output, the case in which its
  // section symbol can be kept.
  in_section.output_section = &out_section;
  zob_symbol s{};
  s.flags = SYM_SECTION_SYM;
  s.section = &in_section;
  EXPECT_FALSE(_zob_elf_skip_section_symbol(&output, &s));
  // At offset 4 the symbol would no longer mark the start of the output section, so it is skipped.
  in_section.output_offset = 4;
  EXPECT_TRUE(_zob_elf_skip_section_symbol(&output, &s));
  in_section.output_offset = 0;
  // An input section that was given no place in the output has nothing for its symbol to mark.
  in_section.output_section = nullptr;
  EXPECT_TRUE(_zob_elf_skip_section_symbol(&output, &s));
  // The absolute section has no place to compare. This symbol has no owner either, unlike the
  // absolute symbols read from a file in the crafted tables, which are skipped.
  s.section = &zob_abs_section;
  EXPECT_FALSE(_zob_elf_skip_section_symbol(&output, &s));
}

}  // namespace
