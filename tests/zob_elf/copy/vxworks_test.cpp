// The VxWorks i386 rules: the GOT table symbols, the unloaded PLT
// relocation section's links and the TLS dynamic tags.
#include <string>

#include "tests/zob_elf/copy/copy_fixtures.h"
#include "zob/zob.h"
#include "zob/zob_link.h"

namespace {

using testsupport::scratch_dir;

// Both hooks are called directly on a freshly made output, with no link run. The name check takes
// the whole name, since "__GOTT_BASE" without its trailing underscores is refused.
TEST(ElfVxworks, GotTableSymbolsWeakInTheLinkGlobalInTheOutput) {
  scratch_dir dir;
  zob *z = zob_open_write(dir.file("o").c_str(), "elf32-i386");
  ASSERT_NE(z, nullptr);
  elftest::holder out(z);
  ASSERT_TRUE(zob_set_format(z, zob_format_object));
  EXPECT_TRUE(vxworks_gott_symbol_test(z, "__GOTT_BASE__"));
  EXPECT_TRUE(vxworks_gott_symbol_test(z, "__GOTT_INDEX__"));
  EXPECT_FALSE(vxworks_gott_symbol_test(z, "__GOTT_BASE"));

  zob_link_job job{};
  job.shared = true;
  zob_elf_symbol_entry symbol{};
  // The binding sits above the low four bits and the type in them, so this is 0x11. The hook must
  // change only the binding to 2, giving 0x21, and keep type 1. The flags must gain SYM_WEAK along
  // with it.
  symbol.st_info = (1 << 4) | 1;  // global object
  const char *name = "__GOTT_BASE__";
  uint32_t flags = SYM_GLOBAL;
  EXPECT_TRUE(vxworks_link_symbol_hook(z, &job, &symbol, &name, &flags, nullptr, nullptr));
  EXPECT_EQ(symbol.st_info, (2 << 4) | 1);
  EXPECT_NE(flags & SYM_WEAK, 0u);

  // Not shared and not dynamic: left alone.
  job.shared = false;
  symbol.st_info = (1 << 4) | 1;
  flags = SYM_GLOBAL;
  vxworks_link_symbol_hook(z, &job, &symbol, &name, &flags, nullptr, nullptr);
  EXPECT_EQ(symbol.st_info, (1 << 4) | 1);

  // The way back: an entry still undefined weak at output, with z as its referrer, has 0x21 turned
  // into 0x11 again. The return value 1 is checked too.
  zob_link_symbol entry{};
  entry.kind = ZOB_LSYM_UNDEFWEAK;
  entry.u.undef.referrer = z;
  symbol.st_info = (2 << 4) | 1;
  EXPECT_EQ(vxworks_emit_symbol_hook(&job, name, &symbol, nullptr, &entry), 1);
  EXPECT_EQ(symbol.st_info, (1 << 4) | 1);
  // Switched before `out` is destroyed at the end of the test, so z is no longer marked as an
  // output by then.
  z->direction = zob_dir_read;
}

TEST(ElfVxworks, UnloadedPltRelocationsAndTlsTags) {
  scratch_dir dir;
  zob *z = zob_open_write(dir.file("o").c_str(), "elf32-i386");
  ASSERT_NE(z, nullptr);
  elftest::holder out(z);
  ASSERT_TRUE(zob_set_format(z, zob_format_object));
  zob_section *plt = zob_section_create_with_flags(z, ".plt", SEC_ALLOC | SEC_CODE);
  zob_section *unloaded = zob_section_create_with_flags(z, ".rel.plt.unloaded", SEC_READONLY);
  zob_section *tls = zob_section_create_with_flags(z, ".tls_data", SEC_ALLOC | SEC_DATA);
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(unloaded, nullptr);
  ASSERT_NE(tls, nullptr);
  // The two indexes differ, so a swap of sh_link (symbol table, 9) and sh_info (.plt, 5) would
  // show.
  zob_elf_section_data(plt)->this_idx = 5;
  zob_elf_info(z)->symtab_index = 9;
  vxworks_after_write(z, true);
  EXPECT_EQ(zob_elf_section_data(unloaded)->this_hdr.sh_link, 9u);
  EXPECT_EQ(zob_elf_section_data(unloaded)->this_hdr.sh_info, 5u);

  tls->vma = 0x1000;
  ASSERT_TRUE(zob_section_set_size(z, tls, 0x40));
  tls->alignment_power = 3;
  // The third tag wants the alignment in bytes, not the stored power: 1 << 3 is 8. The other two
  // take the address and the size of .tls_data.
  struct row {
    uint64_t tag, value;
  } rows[] = {{0x60000010, 0x1000}, {0x60000011, 0x40}, {0x60000015, 8}};
  for (const row &r : rows) {
    zob_elf_dynamic_entry e{r.tag, 0};
    EXPECT_TRUE(vxworks_fill_dynamic_tag(z, &e)) << r.tag;
    EXPECT_EQ(e.d_val, r.value) << r.tag;
  }
  // For a tag outside the set the function returns false, which tells it apart from a tag it
  // filled in.
  zob_elf_dynamic_entry other{1, 0};
  EXPECT_FALSE(vxworks_fill_dynamic_tag(z, &other));
  z->direction = zob_dir_read;
}

}  // namespace
