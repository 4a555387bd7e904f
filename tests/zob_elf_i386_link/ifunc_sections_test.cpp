// Indirect functions: their own PLT, GOT and relocation sections in a
// static executable, ".rel.ifunc" in a shared output, the pointer-equality
// refusal and references all swept away.
#include "link_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;
using i386test::rel;

// `r' (1) is an indirect function defined in .text.
object_spec ifunc_user() {
  object_spec spec;
  // Bytes 0x30 to 0x37 lie within the default 64-byte .text. The null symbol takes index 0 and
  // there are no locals, hence index 1; adding a local would shift it and the relocations that
  // name it.
  spec.globals = {{"r", 0x30, 8, i386test::GLOBAL_IFUNC, 0, i386test::TEXT}};
  return spec;
}

TEST(I386IfuncSections, StaticCall) {
  link_fixture f;
  object_spec spec = ifunc_user();
  spec.text_relocs = {{1, R_386_PLT32, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  zob_section *iplt = f.made(".iplt"), *igot = f.made(".igot.plt"), *rel = f.made(".rel.iplt");
  ASSERT_NE(iplt, nullptr);
  ASSERT_NE(igot, nullptr);
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(iplt->flags, 0x10411bu);
  EXPECT_EQ(iplt->alignment_power, 4u);
  EXPECT_EQ(rel->flags, 0x10410bu);
  EXPECT_EQ(f.made(".rel.ifunc"), nullptr);
  elf_i386_link_entry *r = f.entry("r");
  ASSERT_TRUE(elf_i386_place_dynamic_symbol(&f.job, &r->base.base));
  ASSERT_TRUE(f.size());
  // One 16-byte PLT entry, one 4-byte GOT slot and one 8-byte relocation record serve the single
  // function.
  EXPECT_EQ(iplt->size, 16u);  // no header
  EXPECT_EQ(igot->size, 4u);
  EXPECT_EQ(rel->size, 8u);
  EXPECT_EQ(rel->reloc_count, 0u);  // recounted as records are written
  // Once placed, plt is an offset, so 0 means the first entry, whereas -1 in got means no slot.
  EXPECT_EQ(r->base.plt, 0);
  EXPECT_EQ(r->base.got, -1);
  EXPECT_EQ(f.table->next_irelative_index, uint64_t{0});
  EXPECT_EQ(iplt->flags & SEC_EXCLUDE, 0u);
  ASSERT_NE(iplt->contents, nullptr);
}

TEST(I386IfuncSections, LocalIndirectFunction) {
  link_fixture f;
  object_spec spec;
  spec.locals = {{"l", 0x30, 8, i386test::LOCAL_IFUNC, 0, i386test::TEXT}};
  spec.text_relocs = {{1, R_386_PLT32, 1}, {6, R_386_PLT32, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  // The local is looked up by input and symbol index, not by name. The info word carries the index
  // above the type byte, so 1 << 8 | type selects symbol 1.
  zob_elf_reloc_entry key{0, 1u << 8 | R_386_PLT32, 0};
  elf_i386_link_entry *l = elf_i386_local_entry(f.table, input, &key, false);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(l->base.made_local);
  // Before sizing, plt counts references, so two relocations give 2. They still share one entry
  // and one record, as the 16 and 8 bytes below show.
  EXPECT_EQ(l->base.plt, 2);
  ASSERT_TRUE(f.size());
  EXPECT_EQ(f.made(".iplt")->size, 16u);
  EXPECT_EQ(f.made(".rel.iplt")->size, 8u);
}

// Data of a shared output holding an indirect function's address needs
// one ".rel.ifunc" record per reference.
TEST(I386IfuncSections, SharedDataReferences) {
  link_fixture f(true);
  object_spec spec = ifunc_user();
  spec.data_relocs = {{0, R_386_32, 1}, {4, R_386_32, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.make_dynamic());
  ASSERT_TRUE(f.scan(input, ".data"));
  zob_section *ifunc = f.made(".rel.ifunc");
  ASSERT_NE(ifunc, nullptr);
  EXPECT_EQ(f.made(".iplt"), nullptr);
  ASSERT_TRUE(f.size());
  EXPECT_EQ(ifunc->size, 16u);
  elf_i386_link_entry *r = f.entry("r");
  EXPECT_TRUE(r->base.non_got_reference);
  EXPECT_EQ(r->base.plt, 16);  // after the header of the ordinary PLT
  // A 16-byte header plus one 16-byte entry. The GOT part holds three reserved words and one slot,
  // 12 + 4 = 16.
  EXPECT_EQ(f.table->base.plt_section->size, 32u);
  EXPECT_EQ(f.table->base.got_plt_section->size, 16u);
}

TEST(I386IfuncSections, PointerEqualityInAnExecutable) {
  link_fixture f;
  f.job.export_dynamic = true;
  object_spec spec = ifunc_user();
  spec.text_relocs = {{1, R_386_32, 1}};  // movl $r, %eax
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  EXPECT_TRUE(f.entry("r")->base.address_compared);
  // The fixture's print hook returns even for a fatal message, so the refusal has to show in this
  // result and in the error code.
  EXPECT_FALSE(f.size());
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  // The list is static, but the fixture's constructor clears it, so the count covers this link
  // only.
  ASSERT_EQ(link_fixture::printed().size(), 1u);
  EXPECT_EQ(link_fixture::printed()[0],
            "[fatal]ld: dynamic STT_WOX_IFUNC symbol `r' with pointer equality in `<file>' can not "
            "be used when making an executable; recompile with -fPIE and relink with -pie\n");
}

TEST(I386IfuncSections, AllReferencesSwept) {
  link_fixture f;
  object_spec spec = ifunc_user();
  spec.text_relocs = {{1, R_386_PLT32, 1}, {6, R_386_PC32, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  elf_i386_link_entry *r = f.entry("r");
  EXPECT_EQ(r->base.plt, 2);
  // The sweep reads the same relocations as the scan and takes back both counts, from 2 to 0.
  ASSERT_TRUE(f.sweep(input));
  EXPECT_EQ(r->base.plt, 0);
  // Placement turns the unused count 0 into -1; left at 0 it would read as the offset of the first
  // entry.
  ASSERT_TRUE(elf_i386_place_dynamic_symbol(&f.job, &r->base.base));
  EXPECT_EQ(r->base.plt, -1);
  EXPECT_FALSE(r->base.wants_plt);
  ASSERT_TRUE(f.size());
  // The scan made these sections, so they outlive the last reference. Being empty they get
  // SEC_EXCLUDE, which StaticCall checks is absent from a section in use.
  EXPECT_EQ(f.made(".iplt")->size, 0u);
  EXPECT_NE(f.made(".iplt")->flags & SEC_EXCLUDE, 0u);
  EXPECT_NE(f.made(".rel.iplt")->flags & SEC_EXCLUDE, 0u);
}

}  // namespace
