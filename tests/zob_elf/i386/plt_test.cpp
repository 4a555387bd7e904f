// The "@plt" address rule on files linked with PLT calls: the entry the rule
// gives for relocation N of ".rel.plt" is the one that jumps through that
// relocation's GOT slot.
#include <set>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/elf_i386.h"

namespace {

using elftest::holder;
using elftest::open_object_file;
using testsupport::compile;
using testsupport::link_elf;
using testsupport::scratch_dir;
using testsupport::target;

const char callee_source[] =
    "int f1(int x) { return x + 1; }\n"
    "int f2(int x) { return x + 2; }\n"
    "int f3(int x) { return x + 3; }\n";
const char caller_source[] =
    "int f1(int), f2(int), f3(int);\n"
    "int call(int x) { return f3(x) + f1(x) + f2(x); }\n"
    "void _start(void) { call(1); }\n";

std::string contents(zob *z, zob_section *section) {
  std::string bytes(section->size, '\0');
  EXPECT_TRUE(zob_section_get_contents(z, section, bytes.data(), 0, section->size));
  return bytes;
}

// Checks every ".rel.plt" record against the PLT entry the rule names; the
// entry's first instruction jumps through the GOT slot, absolutely in an
// executable and %ebx-relative (from ".got.plt") in a shared object.
void check_plt_entries(const std::string &path, bool position_independent) {
  holder z(open_object_file(path));
  ASSERT_NE(z.z, nullptr);
  zob_section *plt = zob_section_by_name(z, ".plt");
  zob_section *rel_plt = zob_section_by_name(z, ".rel.plt");
  zob_section *got_plt = zob_section_by_name(z, ".got.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(rel_plt, nullptr);
  ASSERT_NE(got_plt, nullptr);
  std::string plt_bytes = contents(z, plt);
  std::string relocs = contents(z, rel_plt);
  uint64_t count = relocs.size() / 8;
  ASSERT_GE(count, 3u);  // f1, f2, f3, and in a shared object "call" as well
  ASSERT_GE(plt_bytes.size(), (count + 1) * 16);
  auto hook = zob_elf_backend(z)->plt_entry_address_hook;
  ASSERT_NE(hook, nullptr);
  for (uint64_t n = 0; n < count; n++) {
    SCOPED_TRACE(n);
    uint64_t slot = zob_get_le32(relocs.data() + 8 * n);
    EXPECT_EQ(zob_get_le32(relocs.data() + 8 * n + 4) & 0xff, R_386_JUMP_SLOT);
    zob_reloc_entry reloc{};
    uint64_t address = hook(n, plt, &reloc);
    ASSERT_GE(address, plt->vma + 16);
    uint64_t at = address - plt->vma;
    ASSERT_LE(at + 16, plt_bytes.size());
    const auto *entry = reinterpret_cast<const uint8_t *>(plt_bytes.data() + at);
    EXPECT_EQ(entry[0], 0xff);
    EXPECT_EQ(entry[1], position_independent ? 0xa3 : 0x25);
    uint64_t target = zob_get_le32(entry + 2);
    if (position_independent) target = (target + got_plt->vma) & 0xffffffff;
    EXPECT_EQ(target, slot);
  }

  // The same entries from the dynamic relocations as the library lists them:
  // the Nth jump-slot relocation names the symbol of the Nth entry.
  int64_t symbol_bytes = z->target->dynamic_symbol_table_size(z);
  ASSERT_GT(symbol_bytes, 0);
  std::vector<zob_symbol *> symbols(static_cast<size_t>(symbol_bytes) / sizeof(zob_symbol *));
  ASSERT_GE(z->target->fill_dynamic_symbol_table(z, symbols.data()), 0);
  int64_t reloc_bytes = z->target->dynamic_reloc_table_size(z);
  ASSERT_GT(reloc_bytes, 0);
  std::vector<zob_reloc_entry *> relocs_read(static_cast<size_t>(reloc_bytes) /
                                             sizeof(zob_reloc_entry *));
  int64_t total = z->target->fill_dynamic_reloc_table(z, relocs_read.data(), symbols.data());
  ASSERT_GE(total, 0);
  std::set<std::string> names;
  uint64_t n = 0;
  for (int64_t i = 0; i < total; i++) {
    const zob_reloc_entry *reloc = relocs_read[static_cast<size_t>(i)];
    if (reloc->howto->type != R_386_JUMP_SLOT) continue;
    SCOPED_TRACE((*reloc->sym_ptr_ptr)->name);
    uint64_t at = hook(n++, plt, reloc) - plt->vma;
    ASSERT_LE(at + 16, plt_bytes.size());
    EXPECT_EQ(at, 16 * n);
    EXPECT_EQ(zob_get_le32(relocs.data() + 8 * (n - 1)), reloc->address);
    names.insert((*reloc->sym_ptr_ptr)->name);
  }
  EXPECT_EQ(n, count);
  EXPECT_EQ(names.count("f1") + names.count("f2") + names.count("f3"), 3u);
}

TEST(I386Plt, EntryAddressesOfASharedObject) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "caller.c", caller_source, {"-fPIC"});
  ASSERT_FALSE(object.empty());
  std::string library = link_elf(dir, "libcaller.so", {"-shared", object});
  ASSERT_FALSE(library.empty());
  check_plt_entries(library, true);
}

TEST(I386Plt, EntryAddressesOfAnExecutable) {
  scratch_dir dir;
  std::string callee = compile(dir, target::elf_i386, "callee.c", callee_source, {"-fPIC"});
  std::string caller = compile(dir, target::elf_i386, "caller.c", caller_source, {"-fno-pic"});
  ASSERT_FALSE(callee.empty());
  ASSERT_FALSE(caller.empty());
  std::string library =
      link_elf(dir, "libcallee.so", {"-shared", "-soname", "libcallee.so", callee});
  ASSERT_FALSE(library.empty());
  std::string program = link_elf(dir, "caller", {caller, library});
  ASSERT_FALSE(program.empty());
  check_plt_entries(program, false);
}

}  // namespace
