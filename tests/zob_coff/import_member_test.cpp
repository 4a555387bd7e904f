// Short import-library members read as in-memory PE objects.
#include <cstdlib>

#include "tests/zob_coff/fixture.h"
#include "zob/zob_archive.h"
#include "zob/zob_relocs.h"

namespace pecoff {
namespace {

// Builds short import-library members byte by byte, writes them to files and checks the in-memory
// PE object that the library makes of each. The bytes come from member() and names(); small
// readers then turn sections, symbols and relocations into strings and lists that can be compared
// whole. The tests go from a complete code import, through stored names, data imports and
// ordinals, to members that must be refused with a set message and error. The last test takes its
// members from a library written by a linker instead.
enum : uint16_t { CODE = 0, DATA = 1, CONST = 2 };
// NO_PREFIX drops a leading character such as _ or ?, and UNDECORATED also cuts the name at the @
// that follows, so _foo@4 is stored as foo.
enum : uint16_t { BY_ORDINAL = 0, BY_NAME = 1, NO_PREFIX = 2, UNDECORATED = 3 };

// The fixed header is 20 bytes, with the length of the names at offset 12 and the ordinal at 16.
// For an import by name the ordinal serves as the hint.
std::string member(uint16_t import_type, uint16_t name_type, const std::string &names,
                   uint16_t ordinal = 0, uint16_t machine = 0x14c) {
  byte_builder b;
  b.u16le(0).u16le(0xffff).u16le(0).u16le(machine).u32le(0);
  b.u32le(static_cast<uint32_t>(names.size())).u16le(ordinal);
  // The import type takes the low two bits and the name type the bits above them: DATA with
  // NO_PREFIX gives 1 | 2 << 2 = 9.
  b.u16le(static_cast<uint16_t>(import_type | name_type << 2));
  b.bytes += names;
  return b.bytes;
}

std::string names(const char *symbol, const char *dll) {
  return std::string(symbol) + '\0' + dll + '\0';
}

std::vector<std::string> section_names(zob *z) {
  std::vector<std::string> out;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) out.push_back(s->name);
  return out;
}

std::vector<std::string> symbol_names(const opened &f) {
  std::vector<std::string> out;
  for (zob_symbol *s : f.symbols()) out.push_back(s->name);
  return out;
}

struct reloc_line {
  uint64_t address;
  std::string howto;
  std::string symbol;
  bool operator==(const reloc_line &) const = default;
};

// A missing section gives an empty list, just like a section without relocations, so a test that
// expects none has to check the section itself as well.
std::vector<reloc_line> relocs_of(const opened &f, const char *section_name) {
  std::vector<reloc_line> out;
  zob_section *s = f.section(section_name);
  if (s == nullptr) return out;
  std::vector<zob_symbol *> symbols = f.symbols();
  // The symbol table is passed with a null at its end. Names are copied into the result while this
  // vector is still alive.
  symbols.push_back(nullptr);
  // The size comes in bytes; dividing by 8 gives the number of pointers on a 64-bit host.
  std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(f.z->target->reloc_table_size(f.z, s) / 8));
  int64_t n = f.z->target->fill_reloc_table(f.z, s, relocs.data(), symbols.data());
  for (int64_t i = 0; i < n; ++i)
    out.push_back({relocs[i]->address, relocs[i]->howto->name, (*relocs[i]->sym_ptr_ptr)->name});
  return out;
}

// A missing section reads as an empty string, so the caller's comparison fails instead of a null
// pointer being followed.
std::string contents(zob *z, const char *name) {
  zob_section *s = zob_section_by_name(z, name);
  if (s == nullptr) return "";
  std::string out(s->size, '\0');
  EXPECT_TRUE(zob_section_get_contents(z, s, out.data(), 0, s->size));
  return out;
}

TEST(ImportMembers, CodeImportByName) {
  std::string path = made().dir.write("code.imp", member(CODE, BY_NAME, names("_foo", "bar.dll"), 3));
  opened f(path);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.target(), "pei-i386");
  EXPECT_EQ(section_names(f.z),
            (std::vector<std::string>{".idata$4", ".idata$5", ".idata$6", ".text"}));
  EXPECT_EQ(symbol_names(f), (std::vector<std::string>{".idata$4", ".idata$5", ".idata$6", ".text",
                                                       "__imp__foo", "_foo",
                                                       "__IMPORT_DESCRIPTOR_bar"}));
  // Two bytes of hint, the name and its null make 2 + 4 + 1 = 7, padded to 8.
  EXPECT_EQ(contents(f.z, ".idata$6"), std::string("\3\0_foo\0\0\0", 8));
  // ff 25 is the i386 jump through an absolute memory address. Its four operand bytes stay zero
  // for the relocation, and two nops fill the stub to 8 bytes.
  EXPECT_EQ(contents(f.z, ".text"), std::string("\xff\x25\0\0\0\0\x90\x90", 8));
  EXPECT_EQ(f.section(".text")->flags & (SEC_CODE | SEC_READONLY | SEC_HELD_IN_MEMORY | SEC_KEEP),
            uint32_t{SEC_CODE | SEC_READONLY | SEC_HELD_IN_MEMORY | SEC_KEEP});
  for (const char *table : {".idata$4", ".idata$5"})
    EXPECT_EQ(relocs_of(f, table), (std::vector<reloc_line>{{0, "rva32", ".idata$6"}})) << table;
  // The operand starts after the two opcode bytes, hence address 2, and refers to the address
  // entry that the loader fills in.
  EXPECT_EQ(relocs_of(f, ".text"), (std::vector<reloc_line>{{2, "dir32", "__imp__foo"}}));

  std::vector<zob_symbol *> symbols = f.symbols();
  zob_symbol *function = find_symbol(symbols, "_foo");
  EXPECT_EQ(function->flags, uint32_t{SYM_GLOBAL | SYM_FUNCTION | SYM_KEEP_IN_ORDER});
  EXPECT_EQ(function->section, f.section(".text"));
  EXPECT_EQ(find_symbol(symbols, "__imp__foo")->section, f.section(".idata$5"));
  // Being undefined, this symbol makes a linker bring in the archive member that defines the
  // descriptor; its name is the DLL's without the extension.
  EXPECT_EQ(find_symbol(symbols, "__IMPORT_DESCRIPTOR_bar")->section, &zob_und_section);
  EXPECT_EQ(find_symbol(symbols, ".idata$4")->flags, uint32_t{SYM_LOCAL | SYM_GLOBAL});
  EXPECT_EQ(f.z->flags & (HAS_SYMS | ZOB_MEMORY_BACKED), uint32_t{HAS_SYMS | ZOB_MEMORY_BACKED});
  // The symbol must also have a native COFF record, whose section number agrees with the section
  // it lies in.
  coff_symbol_record record;
  ASSERT_TRUE(zob_coff_get_syment(f.z, function, &record));
  EXPECT_EQ(record.storage_class, COFF_CLASS_EXTERNAL);
  EXPECT_EQ(record.section_number, f.section(".text")->target_index);
}

TEST(ImportMembers, ImportedNameByNameType) {
  struct row {
    uint16_t name_type;
    const char *symbol;
    std::string stored;  // after the hint
  };
  const row rows[] = {
      {BY_NAME, "_foo", std::string("_foo\0\0", 6)},
      {NO_PREFIX, "_foo", std::string("foo\0\0\0", 6)},
      {NO_PREFIX, "?bar", std::string("bar\0\0\0", 6)},
      {UNDECORATED, "_foo@4", std::string("foo\0\0\0\0\0", 8)},
      {UNDECORATED, "@baz@8", std::string("baz\0\0\0\0\0", 8)},
  };
  for (const row &r : rows) {
    std::string path = made().dir.write("named.imp", member(DATA, r.name_type, names(r.symbol, "x.dll")));
    opened f(path);
    ASSERT_TRUE(f.ok) << r.symbol;
    // The section is sized from the symbol as given, not from the shortened name: _foo@4 needs 2 +
    // 6 + 1 = 9 bytes, rounded up to 10, which leaves five zeros after foo. The hint is 0 because
    // no ordinal was passed.
    EXPECT_EQ(contents(f.z, ".idata$6"), std::string("\0\0", 2) + r.stored) << r.symbol;
  }
}

// A data import has no stub, but its address entry is named so that a
// dllimport datum resolves, and it pulls in its DLL's descriptor.
TEST(ImportMembers, DataImportNamesItsAddressEntry) {
  std::string path = made().dir.write("data.imp", member(DATA, NO_PREFIX, names("_counter", "v.dll")));
  opened f(path);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(section_names(f.z), (std::vector<std::string>{".idata$4", ".idata$5", ".idata$6"}));
  EXPECT_EQ(symbol_names(f), (std::vector<std::string>{".idata$4", ".idata$5", ".idata$6",
                                                       "__imp__counter", "__IMPORT_DESCRIPTOR_v"}));
  std::vector<zob_symbol *> symbols = f.symbols();
  EXPECT_EQ(find_symbol(symbols, "__imp__counter")->section, f.section(".idata$5"));
  EXPECT_EQ(find_symbol(symbols, "__IMPORT_DESCRIPTOR_v")->section, &zob_und_section);
}

TEST(ImportMembers, ImportByOrdinal) {
  std::string path = made().dir.write("ord.imp", member(CODE, BY_ORDINAL, names("_f", "o.dll"), 7));
  opened f(path);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(section_names(f.z), (std::vector<std::string>{".idata$4", ".idata$5", ".text"}));
  for (const char *table : {".idata$4", ".idata$5"}) {
    // The top bit marks an import by ordinal, so 7 is stored as 0x80000007. There is no name entry
    // to point at, hence no .idata$6 and no relocation.
    EXPECT_EQ(contents(f.z, table), std::string("\7\0\0\x80", 4)) << table;
    EXPECT_EQ(f.section(table)->reloc_count, 0u) << table;
  }
  EXPECT_EQ(symbol_names(f), (std::vector<std::string>{".idata$4", ".idata$5", ".text", "__imp__f",
                                                       "_f", "__IMPORT_DESCRIPTOR_o"}));
}

TEST(ImportMembers, RefusedMembers) {
  struct row {
    const char *file;
    std::string bytes;
    std::string message;  // after the file name
    zob_error_code error;
  };
  std::string no_terminator = member(CODE, BY_NAME, names("_f", "o.dll"));
  // Overwrites the null after the DLL name but keeps the length, so the size field still matches
  // and the terminator is the one thing wrong.
  no_terminator.back() = 'x';
  std::string truncated = member(CODE, BY_NAME, names("_f", "o.dll"));
  // Offset 12 is the size field, which now promises far more bytes than the file holds.
  put32(truncated, 12, 0x7ffffff0);
  const row rows[] = {
      {"noend.imp", no_terminator, ": string not null terminated in ILF object file.\n",
       zob_err_bad_archive},
      {"onestring.imp", member(CODE, BY_NAME, std::string("_f\0", 3)),
       ": string not null terminated in ILF object file.\n", zob_err_bad_archive},
      {"zero.imp", member(CODE, BY_NAME, ""), ": size field is zero in Import Library Format header\n",
       zob_err_bad_archive},
      {"amd64.imp", member(CODE, BY_NAME, names("f", "o.dll"), 0, 0x8664),
       ": Recognised but unhandled machine type (0x8664) in Import Library Format archive\n",
       zob_err_unrecognized},
      {"odd.imp", member(CODE, BY_NAME, names("f", "o.dll"), 0, 0x1234),
       ": Unrecognised machine type (0x1234) in Import Library Format archive\n", zob_err_bad_archive},
      {"const.imp", member(CONST, BY_NAME, names("_f", "o.dll")), ": Unhandled import type; 2\n",
       zob_err_bad_archive},
      {"bad.imp", member(3, BY_NAME, names("_f", "o.dll")), ": Unrecognised import type; 3\n",
       zob_err_bad_archive},
      {"badname.imp", member(CODE, 5, names("_f", "o.dll")), ": Unrecognised import name type; 5\n",
       zob_err_bad_archive},
      {"ordinal0.imp", member(CODE, BY_ORDINAL, names("_f", "o.dll"), 0),
       ": import by ordinal 0 names no export\n", zob_err_bad_archive},
      {"short.imp", truncated, "", zob_err_truncated},
  };
  for (const row &r : rows) {
    std::string path = made().dir.write(r.file, r.bytes);
    // The recorder has to exist before the file is opened, since the messages come out while it is
    // being recognised.
    message_recorder messages;
    opened f(path);
    EXPECT_FALSE(f.ok) << r.file;
    EXPECT_EQ(zob_get_error(), r.error) << r.file;
    EXPECT_EQ(messages.text(), r.message.empty() ? "" : path + r.message) << r.file;
    // A refused member must not leave a half-built object attached to the handle.
    EXPECT_EQ(f.z->format_data, nullptr) << r.file;
  }
}

// An import library as the linker writes it beside a DLL: the long members
// are objects, the short ones come out as images' in-memory objects.
TEST(ImportMembers, LinkerImportLibrary) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::mingw_i386, "dll.c",
      "__declspec(dllexport) int counter = 5;\n"
      "__declspec(dllexport) int next(void) { return ++counter; }\n");
  std::string lib = dir.file("lib.lib");
  std::string dll = testsupport::link_pe(
      dir, "lib.dll", {"-lldmingw", "/dll", "/noentry", "/nodefaultlib", "/implib:" + lib, object});
  ASSERT_FALSE(dll.empty());
  zob *archive = zob_open_read(lib.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(zob_recognize(archive, zob_format_archive));
  std::vector<std::string> targets;
  std::vector<std::string> functions;
  // Each member is handed back to get the next, so none is closed inside the loop.
  for (zob *m = zob_archive_next_member(archive, nullptr); m != nullptr;
       m = zob_archive_next_member(archive, m)) {
    ASSERT_TRUE(zob_recognize(m, zob_format_object)) << zob_error_message(zob_get_error());
    targets.push_back(m->target->target_name);
    // The target check keeps the long members out, and the .text check drops the data import of
    // counter, which has no stub. The substr skips the two hint bytes.
    if (zob_section_by_name(m, ".text") != nullptr && std::string(m->target->target_name) == "pei-i386")
      functions.push_back(contents(m, ".idata$6").substr(2, 4));
  }
  zob_close(archive);
  // Must stop the test on a wrong count, because begin() + 3 below would run past the end of a
  // shorter list.
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(targets.begin() + 3, targets.end()),
            (std::vector<std::string>{"pei-i386", "pei-i386"}));
  EXPECT_EQ(functions, std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace pecoff
