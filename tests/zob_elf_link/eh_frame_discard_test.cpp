// The link-wide discard pass over several inputs, and the relocation
// target and default mark hook that the frame parser shares with section
// garbage collection.
#include <string>

#include "tests/zob_elf_link/eh_frame_fixture.h"

namespace {

using ehtest::assemble;
using ehtest::eh_frame_of;
using ehtest::eh_link;
using ehtest::map_of;
using testsupport::scratch_dir;

// One CIE shared by two FDEs, with g in a section of its own so that a test can drop g and keep f.
// The map entries are then 0 for the CIE, 1 for f and 2 for g. As assembled the CIE takes 23 bytes
// and each FDE 20.
const char two_functions[] =
    "  .text\nf:\n  ret\n  .section .text.g,\"ax\",@progbits\ng:\n  ret\n"
    "  .section .eh_frame,\"a\",@progbits\n"
    "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 1\n  .asciz \"zR\"\n"
    "  .uleb128 1\n  .sleb128 -4\n  .byte 8\n  .uleb128 1\n  .byte 0x1b\n"
    "  .byte 0x0c, 4, 4, 0x88, 1, 0\ncie_end:\n"
    "  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n  .long f - .\n  .long 1\n"
    "  .uleb128 0\n  .byte 0x41, 0, 0\nfde_end:\n"
    "  .long gde_end - gde_id\ngde_id:\n  .long gde_id - cie\n  .long g - .\n  .long 1\n"
    "  .uleb128 0\n  .byte 0x41, 0, 0\ngde_end:\n";

// The first input keeps its CIE, rounded up to 24 bytes, and the FDE of f. The second keeps two
// FDEs that use the first input's CIE.
TEST(EhFrameDiscard, PassParsesPrunesAndSizesTheHeader) {
  scratch_dir dir;
  std::string a = assemble(dir, "a.s", two_functions), b = assemble(dir, "b.s", two_functions);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  eh_link link(dir);
  zob *first = link.add(a, {".text.g"}), *second = link.add(b);
  link.job.eh_frame_hdr = true;
  // The header section and build_table are set up before the pass, which gives the header its
  // size.
  zob_section *header = zob_section_create(first, ".eh_frame_hdr");
  header->output_section = zob_section_create(link.output, ".eh_frame_hdr");
  link.state()->header_section = header;
  link.state()->build_table = true;
  EXPECT_TRUE(zob_elf_discard_link_info(link.output, &link.job));
  ASSERT_NE(map_of(first), nullptr);
  ASSERT_NE(map_of(second), nullptr);
  // f of the first input, f and g of the second; the second's CIE merged.
  EXPECT_EQ(link.state()->fde_count, 3u);
  EXPECT_NE(map_of(first)->entries[2].flags & ZOB_EH_REMOVED, 0);
  EXPECT_NE(map_of(second)->entries[0].b.cie.bits & ZOB_EH_CIE_MERGED, 0);
  EXPECT_EQ(eh_frame_of(first)->size, 24u + 20);
  EXPECT_EQ(eh_frame_of(second)->size, 20u + 20);  // its CIE merged away
  // The header has 8 fixed bytes, a 4-byte count and an 8-byte table row for each of the three
  // FDEs, 36 in all.
  EXPECT_EQ(header->size, 8u + 4 + 3 * 8);
  EXPECT_EQ(link.state()->cies, nullptr);
  // Parsing is over; pruning again counts no FDE twice.
  EXPECT_TRUE(zob_elf_discard_link_info(link.output, &link.job));
  EXPECT_EQ(link.state()->fde_count, 3u);
  // The same link returned true twice above, so this false comes from the flag alone.
  link.job.traditional_format = true;
  EXPECT_FALSE(zob_elf_discard_link_info(link.output, &link.job));
}

// Creates the entry if needed and forces its kind, but leaves the union alone. For a defined or
// indirect kind the caller must fill in the section or link before using the entry.
zob_link_symbol *entry_named(eh_link &link, const char *name, zob_link_symbol_kind kind) {
  zob_link_symbol *e = zob_link_symbol_find(link.job.symbols, name, true, true, false);
  if (e != nullptr) e->kind = kind;
  return e;
}

TEST(GcMarkTarget, StartAndStopNamesKeepTheirSections) {
  scratch_dir dir;
  const char source[] = "  .section my_section,\"a\",@progbits\n  .long 1\n";
  std::string a = assemble(dir, "m1.s", source), b = assemble(dir, "m2.s", source);
  eh_link link(dir);
  zob *first = link.add(a), *second = link.add(b);
  zob_section *s1 = zob_section_by_name(first, "my_section");
  zob_section *s2 = zob_section_by_name(second, "my_section");
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  zob_elf_reloc_entry reloc{};
  // Nothing follows the prefix, so no section is named and none may be kept.
  zob_link_symbol *bare = entry_named(link, "__start_", ZOB_LSYM_UNDEFINED);
  EXPECT_EQ(_zob_elf_gc_default_mark_target(s1, &link.job, &reloc, bare, nullptr), nullptr);
  EXPECT_EQ(s1->flags & SEC_KEEP, 0u);
  // A weak undefined reference is enough. The result is null because a single return value could
  // not name both sections; SEC_KEEP is set on them instead, including the one in the input that
  // was not passed in.
  zob_link_symbol *start = entry_named(link, "__stop_my_section", ZOB_LSYM_UNDEFWEAK);
  EXPECT_EQ(_zob_elf_gc_default_mark_target(s1, &link.job, &reloc, start, nullptr), nullptr);
  EXPECT_NE(s1->flags & SEC_KEEP, 0u);
  EXPECT_NE(s2->flags & SEC_KEEP, 0u);
}

TEST(GcMarkTarget, RelocTargetThroughGlobalsAndLocals) {
  scratch_dir dir;
  std::string a = assemble(dir, "t.s", "  .text\n  ret\n  .data\n  .long 0\n");
  eh_link link(dir);
  zob *in = link.add(a);
  zob_section *text = zob_section_by_name(in, ".text"), *data = zob_section_by_name(in, ".data");
  ASSERT_NE(text, nullptr);
  zob_link_symbol *target = entry_named(link, "target", ZOB_LSYM_DEFINED);
  target->u.def.section = data;
  zob_link_symbol *alias = entry_named(link, "alias", ZOB_LSYM_INDIRECT);
  alias->u.alias.link = target;
  zob_link_symbol *globals[] = {alias};
  zob_elf_symbol_entry locals[2]{};
  locals[1].st_shndx = _zob_elf_header_index_of(in, text);
  // The symbol index sits above the 8 type bits. 0 names no symbol; 0x101 gives symbol 1, a local
  // whose section index leads to .text; 0x201 gives symbol 2, which is globals[2 - first_global],
  // or globals[0], the alias.
  zob_elf_reloc_entry relocs[3] = {{0, 0, 0}, {4, (1 << 8) | 1, 0}, {8, (2 << 8) | 1, 0}};
  zob_elf_reloc_cookie cookie{};
  cookie.first = cookie.current = relocs;
  cookie.end = relocs + 3;
  cookie.locals = locals;
  cookie.input = in;
  cookie.local_count = cookie.first_global = 2;
  cookie.globals = globals;
  cookie.symbol_shift = 8;
  auto hook = _zob_elf_gc_default_mark_target;
  EXPECT_EQ(_zob_elf_gc_reloc_target(&link.job, text, hook, &cookie), nullptr);
  cookie.current = relocs + 1;
  EXPECT_EQ(_zob_elf_gc_reloc_target(&link.job, text, hook, &cookie), text);
  cookie.current = relocs + 2;
  EXPECT_EQ(_zob_elf_gc_reloc_target(&link.job, text, hook, &cookie), data);
  // The mark lands on the entry behind the alias, so the indirect link was followed before
  // marking.
  EXPECT_TRUE(zob_elf_entry(target)->gc_kept);
}

}  // namespace
