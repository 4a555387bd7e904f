// Adding inputs' symbols to an ELF link table: versioned names, shared
// libraries met twice or as needed, the link's warnings, weak aliases,
// needed and run-path lists, archives, and crafted libraries.
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf_link/add_fixture.h"

namespace {

using addtest::hook_messages;
using addtest::link_fixture;
using addtest::patched;
using addtest::section_of_type;

constexpr uint32_t SHT_VERSYM = 0x6fffffff;
constexpr uint32_t SHT_DYNAMIC_ = 6;

// Matches part of a message, since the full text also holds paths in the scratch directory.
bool has_message(const std::vector<std::string> &messages, const std::string &text) {
  for (const std::string &m : messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

std::string messages_text(const std::vector<std::string> &messages) {
  std::string all;
  for (const std::string &m : messages) all += m + "\n";
  return all;
}

// A single `@' gives a version that must be asked for by name, and `@@' marks the default one,
// which an unversioned reference gets. Here that is V2.
const char symver_source[] =
    ".text\n"
    ".globl foo_v1\nfoo_v1: ret\n"
    ".globl foo_v2\nfoo_v2: ret\n"
    ".symver foo_v1, foo@V1\n"
    ".symver foo_v2, foo@@V2\n";

TEST(ElfAddSymbols, SymverNamesAndTheDefaultVersion) {
  link_fixture f;
  zob *z = f.open(f.compile("v.s", symver_source));
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(f.add(z)) << zob_error_message(zob_get_error());
  zob_elf_link_entry *v1 = f.entry("foo@V1"), *v2 = f.entry("foo@@V2"), *plain = f.entry("foo");
  ASSERT_NE(v1, nullptr);
  ASSERT_NE(v2, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(v1->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(v2->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(plain->base.kind, ZOB_LSYM_INDIRECT);
  // The plain name is only an indirection to the default version's entry. Looked up without
  // following it is the alias itself; followed, it leads to foo@@V2 and never to foo@V1.
  EXPECT_EQ(plain->base.u.alias.link, &v2->base);
  EXPECT_EQ(f.entry("foo", true), v2);
  EXPECT_TRUE(v2->defined_by_object);
  EXPECT_EQ(v2->dynamic_index, -1);  // an executable exports nothing unasked
}

// Two libraries: libdep defines d1@V1, d2@V2 and an absolute a1 of V1;
// libuse refers to d1 and d2, so its needs have indexes 2 and 3.
struct versioned_libraries {
  // Only a reference: both libraries lie in this fixture's scratch directory, so it must outlive
  // their use, also when another fixture opens them.
  link_fixture &f;
  std::string dep, use;
  explicit versioned_libraries(link_fixture &fx) : f(fx) {
    std::string script = f.dir.file("dep.map");
    // V2 builds on V1, and `local: *' hides what isn't listed. With the library's base version as
    // 1, V1 gets index 2 and V2 index 3, the maximum that the bad-index test expects to see
    // reported.
    testsupport::write_file(script, "V1 { global: d1; a1; local: *; };\nV2 { global: d2; } V1;\n");
    std::string o = f.compile("dep.c", "int d1(void){return 1;}\nint d2(void){return 2;}\n", {"-fPIC"});
    dep = f.link("libdep.so", {"-shared", "-soname", "libdep.so", "--version-script", script,
                               "--defsym", "a1=0x1234", o});
    std::string u = f.compile("use.c", "int d1(void);\nint d2(void);\nint use(void){return d1()+d2();}\n",
                              {"-fPIC"});
    // Linked against libdep itself, which is how the references to d1 and d2 come to carry
    // versions; libdep must be built first.
    use = f.link("libuse.so", {"-shared", "-soname", "libuse.so", u, dep});
  }
};

TEST(ElfAddSymbols, VersionedSharedSymbols) {
  link_fixture f;
  versioned_libraries libs(f);
  zob *use = f.open(libs.use);
  zob *dep = f.open(libs.dep);
  ASSERT_NE(use, nullptr);
  ASSERT_NE(dep, nullptr);
  // The user is added before the definer, so that the versioned references can be seen while still
  // undefined.
  ASSERT_TRUE(f.add(use)) << zob_error_message(zob_get_error());
  // A reference carries a single '@' and its need's name.
  zob_elf_link_entry *d2 = f.entry("d2@V2");
  ASSERT_NE(d2, nullptr) << messages_text(f.library_messages.messages);
  EXPECT_EQ(d2->base.kind, ZOB_LSYM_UNDEFINED);
  EXPECT_TRUE(d2->referenced_by_shared);
  EXPECT_EQ(f.entry("d2@@V2"), nullptr);
  // The needs have indexes 2 and 3: both references are named by them.
  ASSERT_NE(f.entry("d1@V1"), nullptr);
  EXPECT_EQ(f.entry("d1@V1")->base.kind, ZOB_LSYM_UNDEFINED);
  ASSERT_TRUE(f.add(dep)) << zob_error_message(zob_get_error());
  // Now the definitions have come in under `@@', and the unversioned d2 leads to its default
  // version.
  EXPECT_NE(f.entry("d1@@V1"), nullptr);
  zob_elf_link_entry *defined = f.entry("d2@@V2");
  ASSERT_NE(defined, nullptr);
  EXPECT_TRUE(defined->defined_by_shared);
  EXPECT_EQ(f.entry("d2", true), defined);
  // The absolute data symbol of version V1 keeps its plain name.
  zob_elf_link_entry *absolute = f.entry("a1");
  ASSERT_NE(absolute, nullptr);
  EXPECT_EQ(absolute->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(f.entry("a1@@V1"), nullptr);
  // Both libraries are needed, in the order they came.
  zob_elf_needed_entry *needed = zob_elf_needed_list_of_link(f.output, &f.job);
  ASSERT_NE(needed, nullptr);
  EXPECT_STREQ(needed->name, "libdep.so");  // libuse's own DT_NEEDED
  zob_section *dynamic = zob_linker_section_by_name(f.elf()->dynamic_holder, ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  // A 32-bit dynamic entry takes 8 bytes, so two entries make 16.
  EXPECT_EQ(dynamic->size, 16u);  // a DT_NEEDED for each library
}

TEST(ElfAddSymbols, BadVersionIndexes) {
  link_fixture f;
  versioned_libraries libs(f);
  // The version word of every dynamic symbol of libdep set to 7, of every
  // one of libuse to 9: definitions and references past their tables.
  struct {
    std::string path;
    uint16_t word;
    const char *message;
  } cases[] = {
      {libs.dep, 7, ": d1: invalid version 7 (max 3)"},
      {libs.use, 9, ": d1: invalid needed version 9"},
  };
  for (const auto &c : cases) {
    std::string bytes = testsupport::read_file(c.path);
    addtest::found_section versym = section_of_type(bytes, SHT_VERSYM);
    ASSERT_NE(versym.size, 0u);
    std::string words;
    // A version word is 2 bytes, low byte first, so 7 is written as 07 00. Word 0 belongs to the
    // null symbol and stays 0.
    for (uint32_t i = 0; i < versym.size / 2; ++i) {
      words += static_cast<char>(i == 0 ? 0 : c.word & 0xff);
      words += static_cast<char>(i == 0 ? 0 : c.word >> 8);
    }
    // A new link for each file, so that the message found can only come from this add.
    link_fixture g;
    zob *z = g.open(patched(g.dir, c.path, "bad.so", versym.offset, words));
    ASSERT_NE(z, nullptr);
    // Clears the code left by earlier calls; the one checked below is then set by the add.
    zob_set_error(zob_err_ok);
    EXPECT_FALSE(g.add(z));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    EXPECT_TRUE(has_message(g.library_messages.messages, c.message))
        << messages_text(g.library_messages.messages);
  }
}

// Both files still open as ELF shared objects, which the ASSERT in the loop confirms; it is the
// add that must refuse them. A version section of 2 bytes has a word for just one symbol, and a
// dynamic section without DT_NULL has no end mark.
TEST(ElfAddSymbols, CraftedLibrariesFail) {
  link_fixture f;
  versioned_libraries libs(f);
  std::string bytes = testsupport::read_file(libs.dep);
  addtest::found_section versym = section_of_type(bytes, SHT_VERSYM);
  addtest::found_section dynamic = section_of_type(bytes, SHT_DYNAMIC_);
  ASSERT_NE(versym.size, 0u);
  ASSERT_NE(dynamic.size, 0u);
  // The version section cut to one word, and the .dynamic's DT_NULL
  // entries turned into DT_DEBUG.
  std::string short_versym = patched(f.dir, libs.dep, "short.so", versym.header + 20,
                                     std::string("\x02\0\0\0", 4));
  std::string no_null = bytes;
  // Dynamic entries are 8 bytes with the tag first. Tag 0 is DT_NULL, and 0x15 is DT_DEBUG. The
  // replacement string is built with an explicit length of 4, since a plain literal would stop at
  // its first zero byte.
  for (uint32_t at = dynamic.offset; at + 8 <= dynamic.offset + dynamic.size; at += 8)
    if (testsupport::read_le(no_null, at, 4) == 0) no_null.replace(at, 4, std::string("\x15\0\0\0", 4));
  std::string no_null_path = f.dir.file("nonull.so");
  testsupport::write_file(no_null_path, no_null);
  struct {
    std::string path;
    zob_error_code code;
  } cases[] = {{short_versym, zob_err_bad_value}, {no_null_path, zob_err_wrong_format}};
  for (const auto &c : cases) {
    link_fixture g;
    zob *z = g.open(c.path);
    ASSERT_NE(z, nullptr) << c.path;
    zob_set_error(zob_err_ok);
    EXPECT_FALSE(g.add(z)) << c.path;
    EXPECT_EQ(zob_get_error(), c.code) << c.path;
    EXPECT_NE(std::string(zob_error_message(zob_get_error())), "") << c.path;
  }
}

// A small shared library with a soname, for the tests that care about how a library is met rather
// than what it holds.
std::string plain_library(link_fixture &f) {
  std::string o = f.compile("f.c", "int libf(void){return 1;}\nint libg(void){return 2;}\n"
                                   "int c[2];\n", {"-fcommon", "-fPIC"});
  return f.link("libf.so", {"-shared", "-soname", "libf.so", o});
}

TEST(ElfAddSymbols, SameLibraryTwice) {
  link_fixture f;
  std::string lib = plain_library(f);
  // Two descriptors over one path: the repeat has to be noticed from the library, not from the
  // descriptor.
  zob *first = f.open(lib), *second = f.open(lib);
  ASSERT_TRUE(f.add(first));
  // Taken between the two adds. The second must leave the number of entries and the size of
  // .dynamic alone, so there is no second DT_NEEDED, and must not build a symbol array for its
  // descriptor.
  uint32_t entries = f.table->table.count;
  uint64_t dynamic_size = zob_linker_section_by_name(f.elf()->dynamic_holder, ".dynamic")->size;
  ASSERT_TRUE(f.add(second));
  EXPECT_EQ(f.table->table.count, entries);
  EXPECT_EQ(zob_linker_section_by_name(f.elf()->dynamic_holder, ".dynamic")->size, dynamic_size);
  EXPECT_EQ(zob_elf_info(second)->global_entries, nullptr);
}

// Everything the as-needed restore promises to put back.
struct table_picture {
  std::vector<std::string> entries;  // name and the entry's bytes
  std::vector<void *> buckets;
  void *undefined_head, *undefined_tail;
  uint64_t dynamic_count;
  std::vector<std::string> held_strings;  // what .dynstr would hold
  explicit table_picture(link_fixture &f) {
    zob_name_hash &hash = f.table->table;
    // The bucket heads are compared as addresses, so an equal entry rebuilt elsewhere wouldn't
    // count as restored.
    buckets.assign(hash.table, hash.table + hash.size);
    // Walks each chain in order and keeps the raw bytes of the whole entry, `entsize' long,
    // including its link to the next one. A changed flag, pointer or chain order thus shows up as
    // a difference.
    for (uint32_t b = 0; b < hash.size; ++b)
      for (zob_name_hash_entry *e = hash.table[b]; e != nullptr; e = e->next)
        entries.push_back(std::string(e->string) + ":" +
                          std::string(reinterpret_cast<char *>(e), hash.entsize));
    undefined_head = f.table->undefined_head;
    undefined_tail = f.table->undefined_tail;
    dynamic_count = f.elf()->dynamic_symbol_count;
    zob_elf_strpool *pool = f.elf()->dynstr_pool;
    // Starts at 1, leaving out slot 0 of the pool. Strings that nobody holds are skipped: a name
    // added and then released may stay in the pool, but it wouldn't reach .dynstr. With no pool
    // yet, the list is empty.
    for (uint64_t i = 1; pool != nullptr && i < pool->count; ++i)
      if (pool->entries[i]->holds != 0)
        held_strings.push_back(pool->entries[i]->root.string + std::string(":") +
                               std::to_string(pool->entries[i]->holds));
  }
  bool operator==(const table_picture &o) const {
    return entries == o.entries && buckets == o.buckets && undefined_head == o.undefined_head &&
           undefined_tail == o.undefined_tail && dynamic_count == o.dynamic_count &&
           held_strings == o.held_strings;
  }
};

TEST(ElfAddSymbols, AsNeededLibraryNothingUses) {
  link_fixture f;
  // Enough symbols first that the library's own make the table grow.
  std::string many;
  // Forty definitions fill the table beforehand; the sixty absolute symbols given to the library
  // below then push it over its size during the add.
  for (int i = 0; i < 40; ++i) many += "int m" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  // A weak reference makes n1 dynamic but not the library needed.
  zob *a = f.open(f.compile("a.c", many + "extern int other;\nint n1(void) __attribute__((weak));\n"
                                          "int use(void){return other + (n1 ? n1() : 0);}\n"));
  ASSERT_TRUE(f.add(a));
  std::string lib_object = f.compile("n.c", "int n1(void){return 1;}\nint n2 = 3;\n", {"-fPIC"});
  std::vector<std::string> args = {"-shared", "-soname", "libn.so", lib_object};
  for (int i = 0; i < 60; ++i) args.push_back("--defsym=extra" + std::to_string(i) + "=0x10");
  zob *lib = f.open(f.link("libn.so", args));
  ASSERT_NE(lib, nullptr);
  zob_elf_set_library_class(lib, ZOB_ELF_LIB_AS_NEEDED);
  // Taken after the library has been opened and marked, so the only thing between the two pictures
  // is the add.
  table_picture before(f);
  ASSERT_TRUE(f.add(lib)) << zob_error_message(zob_get_error());
  table_picture after(f);
  EXPECT_TRUE(before == after);
  // The parts are compared again one by one, so that a failure tells which of them wasn't put
  // back.
  EXPECT_EQ(before.entries.size(), after.entries.size());
  EXPECT_TRUE(before.entries == after.entries);
  EXPECT_TRUE(before.buckets == after.buckets);
  EXPECT_EQ(before.undefined_head, after.undefined_head);
  EXPECT_EQ(before.undefined_tail, after.undefined_tail);
  EXPECT_EQ(before.dynamic_count, after.dynamic_count);
  EXPECT_EQ(before.held_strings, after.held_strings);
  // The weak reference is still unresolved and the library's own n2 has left no entry. The
  // as-needed mark stays on the library, unlike in the case where something uses it.
  EXPECT_EQ(f.entry("n1")->base.kind, ZOB_LSYM_UNDEFWEAK);
  EXPECT_EQ(f.entry("n2"), nullptr);
  EXPECT_NE(zob_elf_get_library_class(lib) & ZOB_ELF_LIB_AS_NEEDED, 0u);
}

// The library isn't needed by a common symbol alone, yet its larger definition still counts: `int
// c' starts at 4 bytes and must end at the 16 of `long long c[2]', as a common and not as the
// library's definition.
TEST(ElfAddSymbols, AsNeededCommonsKeepTheLargerSize) {
  link_fixture f;
  zob *a = f.open(f.compile("a.c", "int c;\n", {"-fcommon"}));
  ASSERT_TRUE(f.add(a));
  zob_elf_link_entry *c = f.entry("c");
  ASSERT_EQ(c->base.kind, ZOB_LSYM_COMMON);
  EXPECT_EQ(c->base.u.common.size, 4u);
  std::string o = f.compile("big.c", "long long c[2];\n", {"-fno-common", "-fPIC"});
  zob *lib = f.open(f.link("libbig.so", {"-shared", "-soname", "libbig.so", o}));
  zob_elf_set_library_class(lib, ZOB_ELF_LIB_AS_NEEDED);
  ASSERT_TRUE(f.add(lib));
  // Looked up again rather than reusing the earlier pointer, since the add may have changed the
  // table in between.
  c = f.entry("c");
  ASSERT_EQ(c->base.kind, ZOB_LSYM_COMMON);
  EXPECT_EQ(c->base.u.common.size, 16u);
  // The alignment is kept as a power of two, so 2 stands for at least 4 bytes.
  EXPECT_GE(c->base.u.common.info->alignment_power, 2u);
  EXPECT_EQ(f.elf()->needed, nullptr);
}

TEST(ElfAddSymbols, AsNeededLibraryUsed) {
  link_fixture f;
  zob *a = f.open(f.compile("a.c", "int libf(void);\nint main(void){return libf();}\n"));
  ASSERT_TRUE(f.add(a));
  zob *lib = f.open(plain_library(f));
  zob_elf_set_library_class(lib, ZOB_ELF_LIB_AS_NEEDED);
  ASSERT_TRUE(f.add(lib)) << zob_error_message(zob_get_error());
  // A strong undefined reference makes the library needed, and the mark is taken off to show that
  // it now counts like any other.
  EXPECT_EQ(zob_elf_get_library_class(lib) & ZOB_ELF_LIB_AS_NEEDED, 0u);
  zob_elf_link_entry *libf = f.entry("libf");
  ASSERT_NE(libf, nullptr);
  EXPECT_EQ(libf->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_TRUE(libf->defined_by_shared);
  zob_section *dynamic = zob_linker_section_by_name(f.elf()->dynamic_holder, ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(dynamic->size, 8u);  // one DT_NEEDED
  // The tag is the first word of the entry, and 1 is DT_NEEDED.
  EXPECT_EQ(testsupport::read_le(std::string(reinterpret_cast<char *>(dynamic->contents), 8), 0, 4), 1u);
  // Both came in with a needed entry, the library last.
  ASSERT_NE(f.elf()->loaded, nullptr);
  // The list runs from the newest input to the oldest: the library is at its head and a.o behind
  // it.
  EXPECT_EQ(f.elf()->loaded->input, lib);
  ASSERT_NE(f.elf()->loaded->next, nullptr);
  EXPECT_EQ(f.elf()->loaded->next->input, a);
}

// The same inputs as in the as-needed case that succeeds; only the library's class differs. A
// library that may not be recorded as needed can't satisfy the reference, so the add fails and the
// message names the object that refers to the symbol.
TEST(ElfAddSymbols, NoNeededLibraryThatIsUsed) {
  link_fixture f;
  zob *a = f.open(f.compile("a.c", "int libf(void);\nint main(void){return libf();}\n"));
  ASSERT_TRUE(f.add(a));
  zob *lib = f.open(plain_library(f));
  zob_elf_set_library_class(lib, ZOB_ELF_LIB_NO_NEEDED);
  EXPECT_FALSE(f.add(lib));
  EXPECT_EQ(zob_get_error(), zob_err_dso_not_given);
  EXPECT_STREQ(zob_error_message(zob_get_error()), "DSO missing from command line");
  EXPECT_TRUE(has_message(f.library_messages.messages, "a.o: undefined reference to symbol 'libf'"))
      << messages_text(f.library_messages.messages);
}

TEST(ElfAddSymbols, AlternateMachineCode) {
  link_fixture f;
  f.job.warn_alternate_machine = true;
  // An i386 object carries machine code 3. Expecting 6 and allowing 3 as the first alternate makes
  // an ordinary object the odd one. This alters only the fixture's copy of the back end, which the
  // target already points at.
  f.backend.e_machine_value = 6;
  f.backend.alt_machine_1 = 3;
  zob *a = f.open(f.compile("a.c", "int x = 1;\n"));
  ASSERT_TRUE(f.add(a));
  ASSERT_EQ(hook_messages().size(), 1u);
  EXPECT_EQ(hook_messages()[0], "link_driver: alternate ELF machine code found (3) in " +
                                    std::string(a->filename) + ", expecting 6\n");
}

TEST(ElfAddSymbols, SizeTypeAndAlignmentWarnings) {
  link_fixture f;
  // The `.set' gives c4 the absolute value 0x1002, whose lowest set bit is 2. That is the
  // alignment of 2 the last warning reports when the second file asks for 16.
  zob *a = f.open(f.compile("a.s",
                            ".data\n.globl s\n.type s,@object\n.size s,8\ns: .long 1,2\n"
                            ".globl t1\n.type t1,@object\n.size t1,4\nt1: .long 1\n"
                            ".comm c2,4,16\n"
                            ".globl c3\n.type c3,@object\n.size c3,4\n.p2align 2\n.long 0\nc3: .long 1\n"
                            ".globl c4\n.set c4, 0x1002\n"));
  // In .data, `s' takes bytes 0 to 15 and the zero word 16 to 19, so c2 lands at 20. The lowest
  // set bit of 20 is 4, which is less than the 16 asked for by the common c2 of the first file.
  zob *b = f.open(f.compile("b.s",
                            ".data\n.globl s\n.type s,@object\n.size s,16\ns: .long 1,2,3,4\n"
                            ".text\n.globl t1\n.type t1,@function\nt1: ret\n"
                            ".data\n.p2align 2\n.long 0\n.globl c2\n.type c2,@object\n.size c2,4\nc2: .long 5\n"
                            ".comm c3,4,16\n.comm c4,4,16\n"));
  ASSERT_TRUE(f.add(a));
  // These mismatches are warnings, so the add still succeeds. The first file must go in first, as
  // the messages speak of a change from its values to those of the second.
  ASSERT_TRUE(f.add(b)) << zob_error_message(zob_get_error());
  std::string an = a->filename, bn = b->filename;
  const std::vector<std::string> &m = f.library_messages.messages;
  EXPECT_TRUE(has_message(m, "Warning: size of symbol `s' changed from 8 in " + an + " to 16 in " + bn))
      << messages_text(m);
  EXPECT_TRUE(has_message(m, "Warning: type of symbol `t1' changed from 1 to 2 in " + bn));
  EXPECT_TRUE(has_message(m, "Warning: alignment 4 of symbol `c2' in " + bn +
                                 " is smaller than 16 in " + an));
  EXPECT_TRUE(has_message(m, "Warning: alignment 16 of common symbol `c4' in " + bn +
                                 " is greater than the alignment (2) of its section *ABS*"));
}

TEST(ElfAddSymbols, WarningSection) {
  link_fixture f;
  zob *w = f.open(f.compile("w.s", ".section .wox.warning.foo,\"\",@progbits\n"
                                   ".ascii \"foo is going away\"\n"
                                   ".text\n.globl foo\nfoo: ret\n"));
  ASSERT_TRUE(f.add(w));
  // Looked up without following, so that the warning entry itself comes back and its text can be
  // read.
  zob_link_symbol *foo = zob_link_symbol_find(f.table, "foo", false, false, false);
  ASSERT_NE(foo, nullptr);
  ASSERT_EQ(foo->kind, ZOB_LSYM_WARNING);
  // `.ascii' stores no terminating zero, so the text must have been given one when it was taken
  // from the section.
  EXPECT_STREQ(foo->u.alias.warning, "foo is going away");
  zob_section *s = zob_section_by_name(w, ".wox.warning.foo");
  // The section's text now lives in the symbol entry. Its size is set to 0 and it is excluded,
  // which keeps the text out of the output.
  EXPECT_EQ(s->size, 0u);
  EXPECT_NE(s->flags & SEC_EXCLUDE, 0u);
}

TEST(ElfAddSymbols, WeakAliasNeededAndRunPaths) {
  link_fixture f;
  std::string la = f.link("libA.so", {"-shared", "-soname", "libA.so", f.compile("la.c", "int la;\n")});
  std::string lb = f.link("libB.so", {"-shared", "-soname", "libB.so", f.compile("lb.c", "int lb;\n")});
  std::string o = f.compile("w.c", "int sx = 1;\nextern int wx __attribute__((weak, alias(\"sx\")));\n"
                                   "int sy[4] = {1};\n", {"-fPIC"});
  // With the new tags the path is written as DT_RUNPATH, in the library below as DT_RPATH. Apart
  // from the soname the two are built alike, so both kinds are seen to reach the same list.
  std::string lib_new = f.link("libw.so", {"-shared", "-soname", "libw.so", "-rpath", "/r",
                                           "--enable-new-dtags", o, la, lb});
  std::string lib_old = f.link("libo.so", {"-shared", "-soname", "libo.so", "-rpath", "/old",
                                           "--disable-new-dtags", o, la, lb});
  zob *w = f.open(lib_new);
  ASSERT_TRUE(f.add(w)) << zob_error_message(zob_get_error());
  zob_elf_link_entry *wx = f.entry("wx"), *sx = f.entry("sx");
  ASSERT_NE(wx, nullptr);
  EXPECT_EQ(wx->base.kind, ZOB_LSYM_DEFWEAK);
  // wx and sx share an address, and the weak one is tied to the strong one. sy lies elsewhere and
  // has no partner.
  EXPECT_EQ(wx->weak_alias, sx);
  EXPECT_EQ(f.entry("sy")->weak_alias, nullptr);
  std::vector<std::string> needed, paths;
  for (zob_elf_needed_entry *n = f.elf()->needed; n != nullptr; n = n->next) needed.push_back(n->name);
  EXPECT_EQ(needed, (std::vector<std::string>{"libA.so", "libB.so"}));
  zob *old = f.open(lib_old);
  ASSERT_TRUE(f.add(old));
  // The paths of both libraries are gathered in the order the libraries were added, and the second
  // doesn't replace the first.
  for (zob_elf_needed_entry *n = f.elf()->runpath; n != nullptr; n = n->next) paths.push_back(n->name);
  EXPECT_EQ(paths, (std::vector<std::string>{"/r", "/old"}));
}

TEST(ElfAddSymbols, RunPathReplacesRpath) {
  link_fixture f;
  std::string la = f.link("libA.so", {"-shared", "-soname", "libA.so", f.compile("la.c", "int la;\n")});
  std::string lib = f.link("libr.so", {"-shared", "-soname", "libr.so", "-rpath", "/r",
                                       "--enable-new-dtags", f.compile("r.c", "int r;\n"), la});
  // Its DT_NEEDED, which comes before DT_RUNPATH, made a DT_RPATH.
  std::string bytes = testsupport::read_file(lib);
  addtest::found_section dynamic = section_of_type(bytes, SHT_DYNAMIC_);
  // Searches for the first entry with tag 1, DT_NEEDED, in steps of 8 bytes. Only the tag is
  // changed afterwards, to 0x0f, so the value still points at the name libA.so.
  uint32_t at = dynamic.offset;
  while (at + 8 <= dynamic.offset + dynamic.size && testsupport::read_le(bytes, at, 4) != 1) at += 8;
  ASSERT_LT(at, dynamic.offset + dynamic.size);
  zob *z = f.open(patched(f.dir, lib, "librr.so", at, std::string("\x0f\0\0\0", 4)));
  ASSERT_TRUE(f.add(z)) << zob_error_message(zob_get_error());
  ASSERT_NE(f.elf()->runpath, nullptr);
  // The altered entry offers "libA.so" as a path and is met first. The DT_RUNPATH after it must
  // throw that away, leaving /r as the only element.
  EXPECT_STREQ(f.elf()->runpath->name, "/r");
  EXPECT_EQ(f.elf()->runpath->next, nullptr);
}

// An archive by the library's writer: its members in order, a map or not.
std::string write_archive(link_fixture &f, const std::vector<std::string> &objects, bool map) {
  std::string path = f.dir.file(map ? "lib.a" : "nomap.a");
  static std::vector<std::string> kept;
  kept.push_back(path);
  zob *archive = zob_open_write(kept.back().c_str(), "elf32-i386");
  EXPECT_NE(archive, nullptr);
  EXPECT_TRUE(zob_set_format(archive, zob_format_archive));
  // Decides whether the writer adds the symbol map, without which the link can't find members by
  // symbol.
  archive->has_symbol_map = map;
  std::vector<zob *> members;
  for (const std::string &o : objects) {
    kept.push_back(o);
    zob *m = zob_open_read(kept.back().c_str(), "elf32-i386");
    EXPECT_NE(m, nullptr);
    // The members form a chain: the archive knows the first, and each one points to the next. The
    // order of `objects' is therefore the order in the file.
    if (members.empty())
      zob_set_archive_first_member(archive, m);
    else
      members.back()->next_in_archive = m;
    members.push_back(m);
  }
  // Closing the archive is what writes it, and that reads the members, so they are closed only
  // afterwards.
  EXPECT_TRUE(zob_close(archive)) << zob_error_message(zob_get_error());
  for (zob *m : members) zob_close(m);
  return path;
}

// Of the three members only b.o is wanted, as it defines the undefined f. Nothing asks for g in
// c.o, and the cm of d.o is just another common for a symbol that is already common, which is no
// reason to load a member.
TEST(ElfAddSymbols, ArchiveMembers) {
  link_fixture f;
  std::string b = f.compile("b.c", "int f(void){return 2;}\n");
  std::string c = f.compile("c.c", "int g(void){return 3;}\n");
  std::string d = f.compile("d.c", "int cm;\n", {"-fcommon"});
  zob *a = f.open(f.compile("a.c", "int f(void);\nint cm;\nint main(void){return f()+cm;}\n",
                            {"-fcommon"}));
  ASSERT_TRUE(f.add(a));
  zob *archive = f.open_archive(write_archive(f, {b, c, d}, true));
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(f.add(archive)) << zob_error_message(zob_get_error());
  // A loaded member leaves one message through the member_added hook, so a single message means a
  // single member.
  ASSERT_EQ(hook_messages().size(), 1u) << messages_text(hook_messages());
  EXPECT_NE(hook_messages()[0].find("b.o"), std::string::npos);
  EXPECT_NE(hook_messages()[0].find(" for f"), std::string::npos);
  EXPECT_EQ(f.entry("f")->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(f.entry("g"), nullptr);

  // Making this fixture empties the shared message list, so it has to come after the checks above.
  link_fixture g;
  zob *a2 = g.open(g.compile("a.c", "int f(void);\nint main(void){return f();}\n"));
  ASSERT_TRUE(g.add(a2));
  // The same kind of archive without a map. The undefined f can't be looked up in it, and the add
  // fails instead of passing over the archive in silence.
  zob *bare = g.open_archive(write_archive(g, {g.compile("b.c", "int f(void){return 2;}\n")}, false));
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(g.add(bare));
  EXPECT_STREQ(zob_error_message(zob_get_error()), "Archive has no index; run symmark to add one");
}

}  // namespace

namespace {

TEST(ElfAddSymbols, RelocationFamilies) {
  // The i386 variants that share the family rule take each other's
  // inputs; the one that takes only its own does not.
  EXPECT_TRUE(_zob_elf_same_reloc_family(&zob_elf32_i386_vec, &zob_elf32_i386_freebsd_vec));
  EXPECT_TRUE(_zob_elf_same_reloc_family(&zob_elf32_i386_nacl_vec, &zob_elf32_i386_vec));
  EXPECT_FALSE(_zob_elf_same_reloc_family(&zob_elf32_i386_vec, &zob_elf32_i386_vxworks_vec));
  // A target that accepts only its own inputs still accepts itself. The two checks after this one
  // show that neither a generic 32-bit ELF target nor a PE target for the same processor belongs
  // to the family.
  EXPECT_TRUE(_zob_elf_same_reloc_family(&zob_elf32_i386_vxworks_vec, &zob_elf32_i386_vxworks_vec));
  EXPECT_FALSE(_zob_elf_same_reloc_family(&zob_elf32_i386_vec, &zob_elf32_little_vec));
  EXPECT_FALSE(_zob_elf_same_reloc_family(&zob_elf32_i386_vec, &zob_pe_i386_vec));
}

}  // namespace

namespace {

// What one call of the scan hook was given, copied out so that it can be checked after the add.
struct scanned {
  std::string section;
  uint32_t count;
  uint32_t first_type;
};
// Lasts for the whole program, so a test that uses it must clear it first.
std::vector<scanned> &scans() {
  static std::vector<scanned> s;
  return s;
}

bool record_scan(zob *, zob_link_job *, zob_section *section, const zob_elf_reloc_entry *relocs) {
  // Reads the first relocation without looking at the count, which relies on the hook being called
  // only for sections that have relocations.
  scans().push_back({section->name, section->reloc_count, static_cast<uint32_t>(relocs[0].r_info & 0xff)});
  return true;
}

TEST(ElfAddSymbols, RelocationScanThroughTheBackEndSlot) {
  link_fixture f;
  scans().clear();
  // The slot is set in the fixture's copy of the back end before any input is added, because the
  // scan happens during the add.
  f.backend.scan_relocs_hook = record_scan;
  zob *a = f.open(f.compile("a.c", "int f(void);\nint g(void){return f();}\n"));
  ASSERT_NE(a, nullptr);
  // Only a table of the input's own kind scans.
  ASSERT_TRUE(f.add(a));
  EXPECT_TRUE(scans().empty());
  // Gives the table the kind of the i386 inputs. The first add, made before this, didn't call the
  // hook; the second one must.
  f.elf()->private_data_kind = zob_elf_info(a)->private_data_kind;
  zob *b = f.open(f.compile("b.c", "int h(void);\nint k(void){return h();}\n"));
  ASSERT_TRUE(f.add(b));
  ASSERT_FALSE(scans().empty());
  EXPECT_EQ(scans()[0].section, ".text");
  // The call to h is the only thing in k that needs relocating, as compile adds -fno-pic and no
  // GOT address has to be set up.
  EXPECT_EQ(scans()[0].count, 1u);
  EXPECT_EQ(scans()[0].first_type, 2u);  // R_386_PC32
}

}  // namespace
