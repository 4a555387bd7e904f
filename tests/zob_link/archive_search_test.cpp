// The search of an archive's symbol map for members the link needs, with
// objects made by the compilers and archives by the library's own writer.
#include <string>
#include <vector>

#include "tests/zob_archive/archive_builder.h"
#include "tests/zob_link/link_fixture.h"

using archivetest::kept_name;
using archivetest::zob_holder;
using linktest::hook_log;
using linktest::test_file;
using linktest::test_link;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

// The extension of name picks the language, C for .c and assembler for .s, and the stem gives the
// member name the hook log shows: a.c becomes a.o, and imp.s becomes imp.obj for mingw.
struct member_source {
  const char *name;
  const char *text;
};

// Compiles the members and writes them into an archive with a symbol map.
std::string write_archive(const scratch_dir &dir, target tgt, const char *target_name,
                          const std::vector<member_source> &members) {
  std::vector<std::string> objects;
  for (const member_source &m : members) {
    // -fcommon keeps a tentative definition such as "int cm;" a common symbol; without it the
    // compiler may make cm a plain definition, and the test of commons would see a different case.
    objects.push_back(testsupport::compile(dir, tgt, m.name, m.text, {"-fcommon", "-fno-pic"}));
    if (objects.back().empty()) return "";
  }
  std::string path = dir.file("lib.a");
  zob *archive = zob_open_write(kept_name(path), target_name);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return "";
  EXPECT_TRUE(zob_set_format(archive, zob_format_archive));
  archive->flags |= ZOB_DETERMINISTIC_OUTPUT;
  // Without a map, searching an archive that has members fails with zob_err_no_index, as
  // ArchiveWithoutASymbolMap shows.
  archive->has_symbol_map = true;
  std::vector<zob *> opened;
  for (const std::string &object : objects) {
    zob *m = zob_open_read(kept_name(object), target_name);
    EXPECT_NE(m, nullptr);
    if (opened.empty())
      zob_set_archive_first_member(archive, m);
    else
      opened.back()->next_in_archive = m;
    opened.push_back(m);
  }
  // The archive is closed first because its chain still points at the open members.
  EXPECT_TRUE(zob_close(archive)) << zob_error_message(zob_get_error());
  for (zob *m : opened) zob_close(m);
  return path;
}

zob *open_archive(const std::string &path) {
  zob *z = zob_open_read(kept_name(path), nullptr);
  EXPECT_NE(z, nullptr);
  if (z != nullptr) {
    EXPECT_TRUE(zob_recognize(z, zob_format_archive)) << zob_error_message(zob_get_error());
  }
  return z;
}

// Taking a.o for x brings in a reference to y, which b.o defines. Nothing in a.o or b.o refers to
// c.o, which holds a function and a 4-byte common.
const std::vector<member_source> chain_members = {
    {"a.c", "extern int y(void);\nint x(void) { return y(); }\n"},
    {"b.c", "int y(void) { return 2; }\n"},
    {"c.c", "int unused(void) { return 3; }\nint cm;\n"},
};

}  // namespace

// Just x is undefined at the start. Taking a.o for it appends y to the list being walked, so the
// same walk goes on to y and takes b.o; a walk over the list as it first stood would end after
// a.o.
TEST(ArchiveSearch, MembersAddedDuringTheWalkAreReached) {
  scratch_dir dir;
  std::string path = write_archive(dir, target::elf_i386, "elf32-i386", chain_members);
  ASSERT_FALSE(path.empty());
  // Declared before link so that destruction, which runs in reverse, frees the symbol table before
  // the files its entries point to.
  zob_holder archive(open_archive(path));
  test_file main_file("main.o");
  test_link link(main_file.z);
  ASSERT_TRUE(link.add(main_file.z, "x", 0, &zob_und_section, 0));
  ASSERT_TRUE(_zob_generic_link_take_object(archive, &link.job))
      << zob_error_message(zob_get_error());
  EXPECT_EQ(hook_log(), "member a.o for x\nmember b.o for y\n");
  zob_link_symbol *x = link.find("x");
  zob_link_symbol *y = link.find("y");
  ASSERT_TRUE(x != nullptr && y != nullptr);
  EXPECT_EQ(x->kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(y->kind, ZOB_LSYM_DEFINED);
  EXPECT_STREQ(_zob_link_symbol_owner(y)->filename, "b.o");
  EXPECT_EQ(link.find("unused"), nullptr);
  // Entries still undefined when the walk reached them stay on the list.
  EXPECT_EQ(link.undefined_list(), "x y");

  // Taken members are not offered again.
  hook_log().clear();
  ASSERT_TRUE(link.add(main_file.z, "unused", 0, &zob_und_section, 0));
  ASSERT_TRUE(_zob_generic_link_take_object(archive, &link.job));
  EXPECT_EQ(hook_log(), "member c.o for unused\n");
  // This walk found the definitions and dropped them; the member's common
  // came after.
  EXPECT_EQ(link.undefined_list(), "unused cm");
}

// An undefined cm that came from a file is turned into a common from what the member says, without
// taking c.o. An undefined cm with no file behind it makes the search take c.o instead.
TEST(ArchiveSearch, CommonInAMemberDoesNotTakeIt) {
  scratch_dir dir;
  std::string path = write_archive(dir, target::elf_i386, "elf32-i386", chain_members);
  ASSERT_FALSE(path.empty());
  zob_holder archive(open_archive(path));
  test_file main_file("main.o");
  test_link link(main_file.z);
  ASSERT_TRUE(link.add(main_file.z, "cm", 0, &zob_und_section, 0));
  ASSERT_TRUE(_zob_generic_link_take_object(archive, &link.job));
  EXPECT_EQ(hook_log(), "");
  zob_link_symbol *cm = link.find("cm");
  ASSERT_EQ(cm->kind, ZOB_LSYM_COMMON);
  // An int has size 4, and the alignment agrees with it: 2 to the power 2 is 4.
  EXPECT_EQ(cm->u.common.size, 4u);
  EXPECT_EQ(cm->u.common.info->alignment_power, 2u);
  // main_file was built with .text and .data alone, so the search itself made this COMMON section,
  // in the file that referred to cm.
  EXPECT_EQ(cm->u.common.info->section->owner, main_file.z);
  EXPECT_STREQ(cm->u.common.info->section->name, "COMMON");

  // A name made undefined from outside takes the member for its common.
  test_link outside(main_file.z);
  // The entry is created and pushed by hand because link.add would pass a file along with the
  // name; here no file is recorded.
  zob_link_symbol *made = zob_link_symbol_find(outside.job.symbols, "cm", true, false, false);
  made->kind = ZOB_LSYM_UNDEFINED;
  zob_link_undefined_push(outside.job.symbols, made);
  ASSERT_TRUE(_zob_generic_link_take_object(archive, &outside.job));
  EXPECT_EQ(hook_log(), "member c.o for cm\n");
  // Its symbols were not entered.
  EXPECT_EQ(zob_link_symbol_find(outside.job.symbols, "unused", false, false, false), nullptr);
}

// The map lists __imp_foo but not foo. With auto_import off, the search for foo matches nothing;
// with it on, the import name leads to the member, which is passed over because it does not define
// foo. An undefined __imp_foo then takes it.
TEST(ArchiveSearch, AutoImportFindsTheImportName) {
  scratch_dir dir;
  // Assembler source sets the exact symbol name; a C compiler for 32-bit mingw would put an
  // underscore in front.
  std::string path = write_archive(dir, target::mingw_i386, "pe-i386",
                                   {{"imp.s", "  .data\n  .globl __imp_foo\n__imp_foo:\n  .long 0\n"}});
  ASSERT_FALSE(path.empty());
  zob_holder archive(open_archive(path));
  test_file main_file("main.o");
  {
    test_link link(main_file.z);
    ASSERT_TRUE(link.add(main_file.z, "foo", 0, &zob_und_section, 0));
    ASSERT_TRUE(_zob_generic_link_take_object(archive, &link.job));
    EXPECT_EQ(hook_log(), "");
  }
  {
    test_link link(main_file.z);
    link.job.auto_import = 1;
    ASSERT_TRUE(link.add(main_file.z, "foo", 0, &zob_und_section, 0));
    ASSERT_TRUE(_zob_generic_link_take_object(archive, &link.job));
    // The member defines another name: it is looked at but not needed.
    EXPECT_EQ(hook_log(), "");
    EXPECT_EQ(link.find("foo")->kind, ZOB_LSYM_UNDEFINED);
    ASSERT_TRUE(link.add(main_file.z, "__imp_foo", 0, &zob_und_section, 0));
    ASSERT_TRUE(_zob_generic_link_take_object(archive, &link.job));
    EXPECT_EQ(hook_log(), "member imp.obj for __imp_foo\n");
  }
}

// An archive with no members has nothing to search and succeeds even without a map. One with a
// member but no map fails, since the search works from the map.
TEST(ArchiveSearch, ArchiveWithoutASymbolMap) {
  scratch_dir dir;
  test_file main_file("main.o");
  test_link link(main_file.z);
  ASSERT_TRUE(link.add(main_file.z, "x", 0, &zob_und_section, 0));
  {
    zob_holder empty(archivetest::open_file(dir, "empty.a", "!<arch>\n"));
    ASSERT_TRUE(zob_recognize(empty, zob_format_archive));
    EXPECT_TRUE(_zob_generic_link_take_object(empty, &link.job));
  }
  {
    archivetest::archive_builder b;
    b.member("m.o/", "data");
    zob_holder plain(archivetest::open_file(dir, "plain.a", b.bytes));
    ASSERT_TRUE(zob_recognize(plain, zob_format_archive));
    EXPECT_FALSE(_zob_generic_link_take_object(plain, &link.job));
    EXPECT_EQ(zob_get_error(), zob_err_no_index);
  }
}

TEST(ArchiveSearch, ObjectSymbolsEnterTheTable) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, target::elf_i386, "o.c",
                                            "extern int ext(void);\n"
                                            "int shared_common;\n"
                                            "static int local_one;\n"
                                            "__attribute__((weak)) int soft(void) { return 1; }\n"
                                            "int hard(void) { return ext() + local_one; }\n",
                                            {"-fcommon", "-fno-pic"});
  ASSERT_FALSE(object.empty());
  zob_holder z(zob_open_read(kept_name(object), nullptr));
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  // The object doubles as the output, so input and output targets agree and the entries keep their
  // input symbols.
  test_link link(z);
  ASSERT_TRUE(_zob_generic_link_take_object(z, &link.job)) << zob_error_message(zob_get_error());
  const struct {
    const char *name;
    zob_link_symbol_kind kind;
  } rows[] = {{"ext", ZOB_LSYM_UNDEFINED},
              {"shared_common", ZOB_LSYM_COMMON},
              {"soft", ZOB_LSYM_DEFWEAK},
              {"hard", ZOB_LSYM_DEFINED}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    zob_link_symbol *entry = link.find(r.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, r.kind);
    // The output is of the same target: the entry keeps its input symbol.
    zob_symbol *kept = reinterpret_cast<zob_generic_link_symbol *>(entry)->canonical;
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->name, r.name);
    // The connection runs both ways: the entry points at its symbol, and the symbol points back at
    // the entry.
    EXPECT_EQ(kept->format_word.p, entry);
  }
  EXPECT_EQ(link.find("local_one"), nullptr);
  // Common symbols that were kept are marked.
  zob_symbol *common =
      reinterpret_cast<zob_generic_link_symbol *>(link.find("shared_common"))->canonical;
  EXPECT_NE(common->flags & 0x200, 0u);
  // The list holds the common beside the undefined name; soft and hard are defined and stay off
  // it.
  EXPECT_EQ(link.undefined_list(), "ext shared_common");
}

// The fixture's file starts as an object, which the search would accept, so the test overwrites
// the format.
TEST(ArchiveSearch, OtherFormatsAreRefused) {
  test_file f("core");
  f.z->format = zob_format_core;
  test_link link(f.z);
  EXPECT_FALSE(_zob_generic_link_take_object(f.z, &link.job));
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
}

// A map offset should lead to a member header. 78 reaches junk.o and 8 the map's own header;
// neither member is an object, so the search passes over it and succeeds. 100000 lies beyond the
// file and 81 inside junk.o's header, so the call fails. In the four cases x stays undefined and
// no hook is called.
TEST(ArchiveSearch, MapEntriesThatLie) {
  scratch_dir dir;
  // The map's data: a count, one offset, one name; the member follows it.
  const uint32_t map_size = 4 + 4 + 2;
  // The 8 bytes of magic, the map member's 60-byte header and its 10 bytes of data put junk.o's
  // header at 78, an even offset, so no padding byte comes between.
  const uint32_t member_at = 8 + 60 + map_size;
  const struct {
    const char *name;
    uint32_t offset;
    bool ok;
  } rows[] = {
      {"a member that is no object", member_at, true},
      {"the map itself", 8, true},
      {"past the end", 100000, false},
      {"inside the member", member_at + 3, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    archivetest::archive_builder b;
    b.member("/", archivetest::coff_map({{"x", r.offset}}));
    b.member("junk.o/", "not an object at all");
    zob_holder archive(archivetest::open_file(dir, "lies.a", b.bytes));
    ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
    test_file main_file("main.o");
    test_link link(main_file.z);
    ASSERT_TRUE(link.add(main_file.z, "x", 0, &zob_und_section, 0));
    EXPECT_EQ(_zob_generic_link_take_object(archive, &link.job), r.ok);
    EXPECT_EQ(link.find("x")->kind, ZOB_LSYM_UNDEFINED);
    EXPECT_EQ(hook_log(), "");
  }
}
