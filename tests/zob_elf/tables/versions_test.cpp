// Version definitions and needs: those of linked shared objects, and crafted
// sections with bad offsets, index 0, chains that name themselves and the
// default version of a linked output.
#include <set>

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
using testsupport::byte_builder;
using testsupport::scratch_dir;

// Builds a definition header of 20 bytes. Both aux and next are counted from the start of this
// header, so aux 20 means the name record follows directly, and next 0 ends the chain.
std::string verdef(uint16_t flags, uint16_t index, uint16_t names, uint32_t aux, uint32_t next) {
  byte_builder b;
  b.u16le(1).u16le(flags).u16le(index).u16le(names).u32le(0).u32le(aux).u32le(next);
  return b.bytes;
}
std::string verdaux(uint32_t name, uint32_t next) { return elftest::words_le({name, next}); }
// A need header takes 16 bytes, with aux and next counted from its own start. An aux of 16 puts
// the first entry right behind it.
std::string verneed(uint16_t entries, uint32_t file, uint32_t aux, uint32_t next) {
  byte_builder b;
  b.u16le(1).u16le(entries).u32le(file).u32le(aux).u32le(next);
  return b.bytes;
}
// An entry takes 16 bytes, so next 16 leads to an entry placed directly after this one. The index
// is what the symbols' version words refer to.
std::string vernaux(uint16_t index, uint32_t name, uint32_t next) {
  byte_builder b;
  b.u32le(0).u16le(0).u16le(index).u32le(name).u32le(next);
  return b.bytes;
}

// Offsets in the strings below.
constexpr uint32_t name_libx = 1, name_v1 = 9, name_v2 = 12, name_lib = 15;
// The explicit length is needed because the text starts with a null byte and would otherwise end
// there. Offset 1 is libx.so, 9 is V1, 12 is V2 and 15 is lib.so; the closing null is byte 21.
const std::string strings("\0libx.so\0V1\0V2\0lib.so\0", 22);

// A shared object with two dynamic symbols and the version sections given
// (left out when empty); each section's info is its record count.
image version_image(const std::string &defs, uint32_t def_count, const std::string &needs,
                    uint32_t need_count) {
  byte_builder symbols;
  // The null symbol that opens an ELF symbol table. It takes 16 bytes, like the two records added
  // next.
  symbols.zeros(16);
  for (int i = 0; i < 2; i++) symbols.u32le(name_v1).u32le(0).u32le(0).u8(0x12).u8(0).u16le(1);
  image im;
  im.type = ELF_ET_DYN;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(16, '\0')});
  // The links are section numbers counted from 1 for .text, so 3 is .dynstr and 2, used by
  // .versions, is .dynsym. Inserting a section before these would break them.
  im.sections.push_back({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, symbols.bytes, 3, 1, 4, 16});
  im.sections.push_back({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, strings});
  // One version word per symbol, the null symbol included. The first real symbol gets index 2; the
  // second gets 0x8003, which is index 3 with the hidden bit 0x8000 set.
  im.sections.push_back({".versions", SHT_VERSYM, SHF_ALLOC, 0,
                         byte_builder().u16le(0).u16le(2).u16le(0x8003).bytes, 2, 0, 2, 2});
  if (!defs.empty()) im.sections.push_back({".defs", SHT_VERDEF, SHF_ALLOC, 0, defs, 3, def_count, 4});
  if (!needs.empty())
    im.sections.push_back({".needs", SHT_VERNEED, SHF_ALLOC, 0, needs, 3, need_count, 4});
  return im;
}

// Two definitions of 28 bytes each, 56 in all: index 1 is the base version libx.so and index 2 is
// V1. The first header's next of 28 skips its own 20 bytes and its 8-byte name record.
const std::string good_defs = verdef(1, 1, 1, 20, 28) + verdaux(name_libx, 0) +
                              verdef(0, 2, 1, 20, 0) + verdaux(name_v1, 0);
// One need on lib.so with two entries, 48 bytes in all. Index 3 is V2 and index 4 is V1, so the
// indices carry on where good_defs stops.
const std::string good_needs = verneed(2, name_lib, 16, 0) + vernaux(3, name_v2, 16) +
                               vernaux(4, name_v1, 0);

TEST(ElfVersions, CraftedTablesRead) {
  scratch_dir dir;
  holder z(open_object(dir, version_image(good_defs, 2, good_needs, 1).build()));
  ASSERT_NE(z.z, nullptr);
  ASSERT_TRUE(_zob_elf_load_version_tables(z, false));
  const zob_elf_file_info *info = zob_elf_info(z);
  ASSERT_EQ(info->verdef_count, 2u);
  EXPECT_STREQ(info->verdefs[0].name, "libx.so");
  // The chain is rebuilt as pointers between neighbouring array elements, with null after the
  // last.
  EXPECT_EQ(info->verdefs[0].next_def, &info->verdefs[1]);
  EXPECT_STREQ(info->verdefs[1].name, "V1");
  EXPECT_EQ(info->verdefs[1].next_def, nullptr);
  EXPECT_EQ(info->verdefs[1].owner, z.z);
  ASSERT_EQ(info->verneed_count, 1u);
  const zob_elf_version_need &need = info->verneeds[0];
  EXPECT_STREQ(need.file_name, "lib.so");
  EXPECT_EQ(need.next_need, nullptr);
  ASSERT_NE(need.first_entry, nullptr);
  EXPECT_STREQ(need.first_entry->name, "V2");
  EXPECT_EQ(need.first_entry->vna_other, 3);
  ASSERT_NE(need.first_entry->next, nullptr);
  EXPECT_STREQ(need.first_entry->next->name, "V1");
  EXPECT_EQ(need.first_entry->next->next, nullptr);

  // Reading the dynamic symbols reads the versions too; the hidden bit
  // stays with the index.
  holder fresh(open_object(dir, version_image(good_defs, 2, good_needs, 1).build()));
  ASSERT_NE(fresh.z, nullptr);
  tablestest::symbol_table t = read_symbols(fresh, true);
  // The table holds three records, but the null symbol is not counted, so pointers[0] is the
  // symbol with version word 2.
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(zob_elf_info(fresh)->verdef_count, 2u);
  EXPECT_EQ(record(t.pointers[0])->version, 2);
  EXPECT_EQ(record(t.pointers[1])->version, 0x8003);
  // Without the hidden bit 0x8003 is index 3, which good_needs names V2. The printer puts a hidden
  // version in parentheses.
  std::string hidden = described(fresh, t.pointers[1], 2);
  EXPECT_NE(hidden.find(" (V2)        "), std::string::npos) << hidden;
}

// Many rows miss by a single byte. A definition at offset 37 of 56 bytes has 19 left but needs 20,
// a name record at 21 of 28 has 7 left but needs 8, and a need or entry at 17 of 32 has 15 left
// but needs 16. Three definitions would take 60 bytes where good_defs has 56.
TEST(ElfVersions, CraftedFailures) {
  scratch_dir dir;
  struct row {
    const char *what;
    std::string defs;
    uint32_t def_count;
    std::string needs;
    uint32_t need_count;
    // Says which table must be empty after the failure. False means that the table is not checked,
    // not that it must have survived.
    bool defs_cleared, needs_cleared;
  } rows[] = {
      {"definition of index 0", verdef(1, 0, 1, 20, 0) + verdaux(name_libx, 0), 1, good_needs, 1,
       true, false},
      {"definition next past the end", verdef(1, 1, 1, 20, 37) + verdaux(name_libx, 0) +
       verdef(0, 2, 1, 20, 0) + verdaux(name_v1, 0), 2, good_needs, 1, true, false},
      {"definition names past the end", verdef(1, 1, 1, 21, 0) + verdaux(name_libx, 0), 1,
       good_needs, 1, true, false},
      {"definition name offset outside the strings", verdef(1, 1, 1, 20, 0) + verdaux(400, 0), 1,
       good_needs, 1, true, false},
      {"more definitions than the section holds", good_defs, 3, good_needs, 1, true, false},
      {"need next past the end", good_defs, 2, verneed(1, name_lib, 16, 17) + vernaux(3, name_v2, 0),
       2, false, true},
      {"need entries past the end", good_defs, 2, verneed(1, name_lib, 17, 0) + vernaux(3, name_v2, 0),
       1, false, true},
      {"need entry next past the end", good_defs, 2,
       verneed(2, name_lib, 16, 0) + vernaux(3, name_v2, 1), 1, false, true},
      {"need file name outside the strings", good_defs, 2,
       verneed(1, 300, 16, 0) + vernaux(3, name_v2, 0), 1, false, true},
      {"more entries than the section holds", good_defs, 2,
       verneed(40, name_lib, 16, 0) + vernaux(3, name_v2, 16), 1, false, true},
      {"a need section too short for one need", good_defs, 2, std::string(12, '\0'), 1, false, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    message_capture messages;
    holder z(open_object(dir, version_image(r.defs, r.def_count, r.needs, r.need_count).build()));
    // The file itself must still open: bad version sections are refused when the tables are
    // loaded, not at recognition.
    ASSERT_NE(z.z, nullptr);
    EXPECT_FALSE(_zob_elf_load_version_tables(z, false));
    const zob_elf_file_info *info = zob_elf_info(z);
    if (r.defs_cleared) {
      EXPECT_EQ(info->verdefs, nullptr);
      EXPECT_EQ(info->verdef_count, 0u);
    }
    if (r.needs_cleared) {
      EXPECT_EQ(info->verneeds, nullptr);
      EXPECT_EQ(info->verneed_count, 0u);
    }
    // The symbol reader fails with them.
    tablestest::symbol_table t = read_symbols(z, true);
    // The count is -1 whether the size call or the fill refuses, so this holds for a failure at
    // either step.
    EXPECT_EQ(t.count, -1);
  }
}

TEST(ElfVersions, ChainsThatNameThemselvesEnd) {
  scratch_dir dir;
  // Three needs and three definitions announced, each chain ending after
  // its first record by pointing at itself; two entries, the first of
  // which does the same.
  std::string needs = verneed(2, name_lib, 16, 0) + vernaux(3, name_v2, 0);
  // The zero bytes bring the section to 60, room for the three 20-byte definitions announced.
  // Without them the count would be refused, as CraftedFailures shows for 56 bytes, before the
  // chain mattered.
  std::string defs = verdef(1, 1, 2, 20, 0) + verdaux(name_libx, 0) + std::string(32, '\0');
  holder z(open_object(dir, version_image(defs, 3, needs, 2).build()));
  ASSERT_NE(z.z, nullptr);
  ASSERT_TRUE(_zob_elf_load_version_tables(z, false));
  const zob_elf_file_info *info = zob_elf_info(z);
  // The counts are cut to what the chains reach: the header's next of 0 leaves one need of the two
  // announced, and the first entry's next of 0 leaves one entry of two.
  ASSERT_EQ(info->verneed_count, 1u);
  EXPECT_EQ(info->verneeds[0].vn_cnt, 1);
  EXPECT_EQ(info->verneeds[0].first_entry->next, nullptr);
  ASSERT_EQ(info->verdef_count, 1u);
  // The header claims two names, but the first name record has next 0.
  EXPECT_EQ(info->verdefs[0].vd_cnt, 1);
  EXPECT_STREQ(info->verdefs[0].name, "libx.so");
}

// Passing true asks for one more definition, named after the shared object. It takes the index
// after the highest one used by definitions and needs alike, and sits in the slot of that index
// minus 1.
TEST(ElfVersions, DefaultVersion) {
  scratch_dir dir;
  {
    SCOPED_TRACE("needs up to 4, definitions up to 2");
    holder z(open_object(dir, version_image(good_defs, 2, good_needs, 1).build()));
    ASSERT_NE(z.z, nullptr);
    // Must be set before loading, since the added definition takes its name from here. The last
    // case shows the load failing without it.
    zob_elf_info(z)->soname = "libdefault.so";
    ASSERT_TRUE(_zob_elf_load_version_tables(z, true));
    const zob_elf_file_info *info = zob_elf_info(z);
    // The needs reach index 4, so the new definition gets index 5 and slot 4, and the array grows
    // from two elements to five.
    ASSERT_EQ(info->verdef_count, 5u);
    const zob_elf_version_def &last = info->verdefs[4];
    EXPECT_EQ(last.vd_ndx, 5);
    EXPECT_EQ(last.vd_version, 1);
    EXPECT_EQ(last.vd_cnt, 1);
    EXPECT_STREQ(last.name, "libdefault.so");
    ASSERT_NE(last.first_name, nullptr);
    EXPECT_STREQ(last.first_name->name, "libdefault.so");
    EXPECT_EQ(last.first_name->next, nullptr);
    EXPECT_EQ(last.next_def, nullptr);
    EXPECT_STREQ(info->verdefs[1].name, "V1");
    // Slots 2 and 3 stand for indices 3 and 4, which belong to the needs, so they stay without a
    // name. Code walking the array must expect such gaps.
    EXPECT_EQ(info->verdefs[2].name, nullptr);
  }
  {
    SCOPED_TRACE("no definitions, needs up to 4");
    holder z(open_object(dir, version_image("", 0, good_needs, 1).build()));
    ASSERT_NE(z.z, nullptr);
    zob_elf_info(z)->soname = "libdefault.so";
    ASSERT_TRUE(_zob_elf_load_version_tables(z, true));
    // Even with no definition section the array is made to span the needs' indices, so the result
    // is again index 5 in slot 4.
    EXPECT_EQ(zob_elf_info(z)->verdef_count, 5u);
    EXPECT_EQ(zob_elf_info(z)->verdefs[4].vd_ndx, 5);
  }
  {
    SCOPED_TRACE("no versions at all: three slots");
    holder z(open_object(dir, version_image("", 0, "", 0).build()));
    ASSERT_NE(z.z, nullptr);
    zob_elf_info(z)->soname = "libdefault.so";
    ASSERT_TRUE(_zob_elf_load_version_tables(z, true));
    // With no index in use the new definition gets index 3 rather than 1, leaving two slots before
    // it.
    EXPECT_EQ(zob_elf_info(z)->verdef_count, 3u);
    EXPECT_EQ(zob_elf_info(z)->verdefs[2].vd_ndx, 3);
  }
  {
    SCOPED_TRACE("without a shared-object name");
    holder z(open_object(dir, version_image(good_defs, 2, good_needs, 1).build()));
    ASSERT_NE(z.z, nullptr);
    EXPECT_FALSE(_zob_elf_load_version_tables(z, true));
    EXPECT_EQ(zob_elf_info(z)->verdefs, nullptr);
    EXPECT_EQ(zob_elf_info(z)->verdef_count, 0u);
    // Only the definitions are dropped by this failure; the needs already read stay.
    EXPECT_EQ(zob_elf_info(z)->verneed_count, 1u);
  }
}

// One @ binds foo_old to foo at V1 as a version that new links do not pick, while @@ makes foo_new
// the default foo at V2. A program linked against the library therefore needs V2 for foo.
const char library_source[] =
    "int foo_old(void) { return 1; }\n"
    "int foo_new(void) { return 2; }\n"
    "int bar(void) { return 3; }\n"
    "__asm__(\".symver foo_old,foo@V1\");\n"
    "__asm__(\".symver foo_new,foo@@V2\");\n";

TEST(ElfVersions, LinkedDefinitionsAndNeeds) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "v.c",
                                            library_source, {"-fPIC"});
  // Puts bar in V1 and foo in V2 and makes everything else local, so foo_old and foo_new are not
  // exported under their own names.
  std::string script =
      dir.write("v.map", "V1 { global: bar; local: *; };\nV2 { global: foo; } V1;\n");
  ASSERT_FALSE(object.empty());
  std::string lib = testsupport::link_elf(
      dir, "libv.so", {"-shared", "--version-script=" + script, "-soname", "libv.so", object});
  std::string user_object = testsupport::compile(
      dir, testsupport::target::elf_i386, "u.c",
      "extern int foo(void); extern int bar(void);\nint use(void) { return foo() + bar(); }\n",
      {"-fPIC"});
  ASSERT_FALSE(lib.empty() || user_object.empty());
  // Linking against the library is what records the needs: foo and bar are left undefined here and
  // found in libv.so with their versions.
  std::string user = testsupport::link_elf(dir, "libu.so", {"-shared", user_object, lib});
  ASSERT_FALSE(user.empty());

  holder v(open_object_file(lib));
  ASSERT_NE(v.z, nullptr);
  ASSERT_TRUE(_zob_elf_load_version_tables(v, false));
  const zob_elf_file_info *vi = zob_elf_info(v);
  // The linker adds a base definition named after the soname ahead of the two from the script.
  ASSERT_EQ(vi->verdef_count, 3u);
  EXPECT_EQ(vi->verdefs[0].vd_flags & 1, 1);  // the file's own base version
  EXPECT_STREQ(vi->verdefs[0].name, "libv.so");
  EXPECT_STREQ(vi->verdefs[1].name, "V1");
  EXPECT_STREQ(vi->verdefs[2].name, "V2");
  EXPECT_EQ(vi->verneed_count, 0u);

  holder u(open_object_file(user));
  ASSERT_NE(u.z, nullptr);
  // Reading the dynamic symbols loads the version tables too, so no separate load is needed before
  // the needs are checked.
  tablestest::symbol_table t = read_symbols(u, true);
  ASSERT_GT(t.count, 0);
  const zob_elf_file_info *ui = zob_elf_info(u);
  ASSERT_EQ(ui->verneed_count, 1u);
  EXPECT_STREQ(ui->verneeds[0].file_name, "libv.so");
  // Names are gathered in a set because the order of the entries is the linker's choice.
  std::set<std::string> names;
  for (const zob_elf_version_need_aux *a = ui->verneeds[0].first_entry; a != nullptr; a = a->next) {
    names.insert(a->name);
    // The script fixes the pairing: foo is exported at V2 and bar at V1.
    const char *symbol = std::string(a->name) == "V2" ? "foo" : "bar";
    zob_symbol *s = t.find(symbol);
    ASSERT_NE(s, nullptr) << symbol;
    // The version word equals the entry's index exactly, so the hidden bit is not set on these
    // references.
    EXPECT_EQ(record(s)->version, a->vna_other) << symbol;
    EXPECT_EQ(s->section, &zob_und_section);
    // A version that is not hidden is printed after two spaces and without the parentheses seen in
    // CraftedTablesRead.
    std::string text = described(u, s, 2);
    EXPECT_NE(text.find(std::string("  ") + a->name + " "), std::string::npos) << text;
  }
  EXPECT_EQ(names, (std::set<std::string>{"V1", "V2"}));
}

}  // namespace
