// How a symbol meets the entry the table holds: one table of cases over
// the old and new kinds, shared or regular inputs, weak or not, and the
// visibility, each symbol in a byte-built file of its own.
#include <string>
#include <vector>

#include "tests/zob_elf_link/add_fixture.h"

namespace {

using addtest::hook_messages;
using addtest::link_fixture;

// Builds small ELF files that each carry one global symbol named t, adds them in order to a link
// table, and checks the single entry that results. The test body is shared: a row of the table
// gives the two symbols and the expected state, and each row gets a fresh fixture so nothing leaks
// between rows. Order is part of a row, since swapping the same two symbols can change the owner,
// the kind or the message. A second test covers the callback made when two shared common-like
// symbols meet.
enum where : uint16_t { UND = 0, TEXT = 1, DATA = 2, BSS = 3, TDATA = 4, COM = 0xfff2 };
enum : uint8_t { GLOBAL = 1, WEAK = 2 };
enum : uint8_t { NOTYPE = 0, OBJECT = 1, FUNC = 2, TLS = 6 };
enum : uint8_t { DEFAULT = 0, HIDDEN = 2, PROTECTED = 3 };

struct one_add {
  bool shared;
  uint8_t binding, type, visibility;
  uint16_t section;
  uint32_t size;
};

// An object whose one global is `t`: .text, .data, .bss, .tdata, then the
// symbol and string tables.
std::string object_with(const one_add &a) {
  // The push order fixes the section numbers, so it has to agree with the TEXT, DATA, BSS and
  // TDATA constants. Those four are 1 to 4, which puts .symtab at 5 and .strtab at 6.
  elftest::image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(16, '\0')});
  im.sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, std::string(16, '\0'), 0, 0, 4});
  im.sections.push_back({".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0, std::string(16, '\0'), 0, 0, 4});
  im.sections.push_back({".tdata", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | 0x400, 0, std::string(16, '\0'), 0, 0, 4});
  testsupport::byte_builder sym;
  // Symbol 0 of an ELF symbol table is the reserved null entry, so t becomes symbol 1.
  sym.zeros(16);
  // ELF keeps a common symbol's alignment in its value field, hence 4. Other symbols sit at offset
  // 0 of their section.
  uint32_t value = a.section == COM ? 4 : 0;
  // The name offset 1 skips the leading NUL of the string table. Binding and type share a byte:
  // WEAK and OBJECT give 2 << 4 | 1 = 0x21.
  sym.u32le(1).u32le(value).u32le(a.size).u8(static_cast<unsigned>(a.binding << 4 | a.type))
      .u8(a.visibility).u16le(a.section);
  // The link 6 names .strtab, the info 1 is the index of the first non-local symbol, and an entry
  // takes 16 bytes.
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, sym.bytes, 6, 1, 4, 16});
  // The length is explicit because the text starts with a NUL, at which a plain C string would
  // end.
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, std::string("\0t\0", 3)});
  im.build();
  return im.bytes;
}

struct clash_case {
  const char *what;
  std::vector<one_add> adds;
  // Applies to the last add alone; the test requires the earlier ones to succeed.
  bool last_ok;
  zob_link_symbol_kind kind;  // of t's entry at the end
  int owner;                  // the add whose file the entry's place is in; -1 none
  std::string message;        // one of the library's messages, <N> for add N's file
  int dynamic;                // 1 has a dynamic index, 0 not, -1 either
  uint64_t size;
  uint8_t visibility;
};

std::string with_files(std::string text, const std::vector<std::string> &paths) {
  for (size_t i = 0; i < paths.size(); ++i) {
    // For index 0 the key is "<0>". The search resumes after the inserted path, so text that came
    // from a path is not scanned again for the same key.
    std::string key = "<" + std::to_string(i) + ">";
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + paths[i].size()))
      text.replace(at, key.size(), paths[i]);
  }
  return text;
}

zob *owner_of(zob_link_symbol *h) {
  // The kind says which member of the union is live, so the owner has to be read through the
  // matching one. For an undefined entry the answer is the file that referred to it.
  switch (h->kind) {
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      return h->u.def.section->owner;
    case ZOB_LSYM_COMMON:
      return h->u.common.info->section->owner;
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK:
      return h->u.undef.referrer;
    default:
      return nullptr;
  }
}

const one_add reg_def{false, GLOBAL, OBJECT, DEFAULT, DATA, 4};
const one_add shared_def{true, GLOBAL, OBJECT, DEFAULT, DATA, 4};

// Rows with a message expect the second add to fail and the entry to keep the first file's kind
// and owner. Sizes need care: a regular common of 4 after a shared definition of 8 becomes a
// common owned by file 1, yet its size stays 8.
const clash_case cases[] = {
    {"a shared definition after a regular one is entered as a reference",
     {reg_def, shared_def}, true, ZOB_LSYM_DEFINED, 0, "", 1, 4, DEFAULT},
    {"a regular definition after a shared one wins",
     {shared_def, reg_def}, true, ZOB_LSYM_DEFINED, 1, "", 1, 4, DEFAULT},
    {"so does a weak regular definition",
     {shared_def, {false, WEAK, OBJECT, DEFAULT, DATA, 4}}, true, ZOB_LSYM_DEFWEAK, 1, "", 1, 4, DEFAULT},
    {"a hidden regular definition drops the shared one's dynamic state",
     {shared_def, {false, GLOBAL, NOTYPE, HIDDEN, DATA, 0}}, true, ZOB_LSYM_DEFINED, 1, "", 0, 0, HIDDEN},
    {"a shared definition of a protected symbol is skipped and the symbol is dynamic",
     {{false, GLOBAL, OBJECT, PROTECTED, DATA, 4}, shared_def}, true, ZOB_LSYM_DEFINED, 0, "", 1, 4,
     PROTECTED},
    {"a weak definition after a strong one is skipped but tightens the visibility",
     {reg_def, {false, WEAK, OBJECT, HIDDEN, DATA, 4}}, true, ZOB_LSYM_DEFINED, 0, "", 0, 4, HIDDEN},
    {"thread-local definition, then a plain reference",
     {{false, GLOBAL, TLS, DEFAULT, TDATA, 4}, {false, GLOBAL, NOTYPE, DEFAULT, UND, 0}}, false,
     ZOB_LSYM_DEFINED, 0, "t: TLS definition in <0> section .tdata mismatches non-TLS reference in <1>",
     -1, 4, DEFAULT},
    {"plain reference, then a thread-local definition",
     {{false, GLOBAL, NOTYPE, DEFAULT, UND, 0}, {false, GLOBAL, TLS, DEFAULT, TDATA, 4}}, false,
     ZOB_LSYM_UNDEFINED, 0, "t: TLS definition in <1> section .tdata mismatches non-TLS reference in <0>",
     -1, 0, DEFAULT},
    {"plain definition, then a thread-local one",
     {reg_def, {false, GLOBAL, TLS, DEFAULT, TDATA, 4}}, false, ZOB_LSYM_DEFINED, 0,
     "t: TLS definition in <1> section .tdata mismatches non-TLS definition in <0> section .data", -1,
     4, DEFAULT},
    {"plain definition, then a thread-local reference",
     {reg_def, {false, GLOBAL, TLS, DEFAULT, UND, 0}}, false, ZOB_LSYM_DEFINED, 0,
     "t: TLS reference in <1> mismatches non-TLS definition in <0> section .data", -1, 4, DEFAULT},
    {"thread-local reference, then a plain one",
     {{false, GLOBAL, TLS, DEFAULT, UND, 0}, {false, GLOBAL, NOTYPE, DEFAULT, UND, 0}}, false,
     ZOB_LSYM_UNDEFINED, 0, "t: TLS reference in <0> mismatches non-TLS reference in <1>", -1, 0,
     DEFAULT},
    {"two shared common-like data symbols of sizes 4 and 8",
     {{true, GLOBAL, OBJECT, DEFAULT, BSS, 4}, {true, GLOBAL, OBJECT, DEFAULT, BSS, 8}}, true,
     ZOB_LSYM_DEFINED, 0, "", -1, 8, DEFAULT},
    {"a regular common after a shared common-like definition",
     {{true, GLOBAL, OBJECT, DEFAULT, BSS, 8}, {false, GLOBAL, OBJECT, DEFAULT, COM, 4}}, true,
     ZOB_LSYM_COMMON, 1, "", -1, 8, DEFAULT},
    {"a weak shared definition after a common is a reference",
     {{false, GLOBAL, OBJECT, DEFAULT, COM, 4}, {true, WEAK, OBJECT, DEFAULT, DATA, 4}}, true,
     ZOB_LSYM_COMMON, 0, "", -1, 4, DEFAULT},
};

TEST(ElfSymbolClash, Cases) {
  for (const clash_case &c : cases) {
    SCOPED_TRACE(c.what);
    link_fixture f;
    std::vector<std::string> paths;
    bool ok = true;
    for (size_t i = 0; i < c.adds.size(); ++i) {
      const one_add &a = c.adds[i];
      std::string path = f.dir.file("f" + std::to_string(i) + (a.shared ? ".so" : ".o"));
      testsupport::write_file(path, object_with(a));
      paths.push_back(path);
      zob *z = f.open(path);
      ASSERT_NE(z, nullptr);
      // The image bytes do not depend on the shared field, so this flag has to be set before the
      // add to make the file count as a shared library.
      if (a.shared) z->flags |= DYNAMIC;
      // Cleared before each add so that the error checked after the loop comes from the last one.
      zob_set_error(zob_err_ok);
      ok = f.add(z);
      if (i + 1 < c.adds.size()) ASSERT_TRUE(ok) << zob_error_message(zob_get_error());
    }
    EXPECT_EQ(ok, c.last_ok);
    if (!c.last_ok) EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    zob_elf_link_entry *h = f.entry("t", true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->base.kind, c.kind);
    zob *owner = owner_of(&h->base);
    if (c.owner >= 0) {
      ASSERT_NE(owner, nullptr);
      EXPECT_EQ(std::string(owner->filename), paths[c.owner]);
    }
    if (!c.message.empty())
      EXPECT_TRUE(f.library_messages.contains(with_files(c.message, paths)));
    // None of these clashes may be reported as a multiple definition, including the rows that
    // fail.
    for (const std::string &m : hook_messages())
      EXPECT_EQ(m.find("multiple definition"), std::string::npos) << m;
    if (c.dynamic >= 0) EXPECT_EQ(h->dynamic_index != -1, c.dynamic == 1);
    // A common entry keeps its size in the union; other kinds use the ELF entry's own field.
    uint64_t size = h->base.kind == ZOB_LSYM_COMMON ? h->base.u.common.size : h->size;
    EXPECT_EQ(size, c.size);
    // The low two bits of the ELF "other" byte hold the visibility.
    EXPECT_EQ(h->other & 3, c.visibility);
    // These checks are tied to the row by a word in its description. Rewording that row without
    // "drops" would skip them silently.
    if (std::string(c.what).find("drops") != std::string::npos) {
      EXPECT_FALSE(h->made_local);
      EXPECT_FALSE(h->referenced_by_shared);
      EXPECT_FALSE(h->defined_by_shared);
      EXPECT_EQ(h->type, 0);
    }
  }
}

TEST(ElfSymbolClash, SharedCommonsCallDuplicateCommon) {
  link_fixture f;
  for (int i = 0; i < 2; ++i) {
    std::string path = f.dir.file("lib" + std::to_string(i) + ".so");
    // The sizes 4 and 8 differ so that the size in the message shows which symbol the callback was
    // given.
    testsupport::write_file(path, object_with({true, GLOBAL, OBJECT, DEFAULT, BSS, i == 0 ? 4u : 8u}));
    zob *z = f.open(path);
    z->flags |= DYNAMIC;
    ASSERT_TRUE(f.add(z));
  }
  // Adding the first library meets no earlier t, so the single message comes from the second add.
  // The entry then takes the larger size, 8.
  ASSERT_EQ(hook_messages().size(), 1u);
  EXPECT_EQ(hook_messages()[0].rfind("duplicate common t in ", 0), 0u);
  EXPECT_NE(hook_messages()[0].find(" kind 5 size 8"), std::string::npos) << hook_messages()[0];
  EXPECT_EQ(f.entry("t")->size, 8u);
}

}  // namespace
