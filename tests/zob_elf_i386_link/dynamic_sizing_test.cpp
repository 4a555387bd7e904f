// Sizing the dynamic sections: ".interp", PLT and ".got.plt" room, GOT
// loads made local, an empty ".got.plt", TLS descriptors, the dynamic tags
// and text-relocation warnings, "_TLS_MODULE_BASE_" and the hash rule.
#include <cstring>

#include "link_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;
using i386test::rel;

// An entry is a tag word followed by a value word, 8 bytes in all. Absent contents give an empty
// list and a partial entry at the end is ignored.
std::vector<std::pair<uint32_t, uint32_t>> tags_of(zob_section *dynamic) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint64_t at = 0; dynamic->contents != nullptr && at + 8 <= dynamic->size; at += 8) {
    auto word = [&](uint64_t o) {
      const uint8_t *p = dynamic->contents + o;
      // Each byte is widened to unsigned before the shift, since a shift by 24 could overflow a
      // signed int.
      return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    out.push_back({word(at), word(at + 4)});
  }
  return out;
}

TEST(I386DynamicSizing, Interp) {
  link_fixture f;
  ASSERT_NE(f.add(object_spec{}), nullptr);
  ASSERT_TRUE(f.make_dynamic());
  ASSERT_TRUE(f.size());
  zob_section *interp = f.made(".interp");
  ASSERT_NE(interp, nullptr);
  // The path has 18 characters and its terminating zero is part of the section; the comparison
  // below takes 19 bytes to include it.
  EXPECT_EQ(interp->size, 19u);
  ASSERT_NE(interp->contents, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(interp->contents), 19),
            std::string("/usr/lib/libc.so.1", 19));
}

// Calls to two functions of a shared library: entries after the header.
TEST(I386DynamicSizing, PltOffsets) {
  // `first` is both the size of the PLT header and that of an entry, so the first function's entry
  // begins there: 16 for the plain target and 64 for the other.
  struct {
    const zob_target *target;
    int64_t first;
  } cases[] = {{&zob_elf32_i386_vec, 16}, {&zob_elf32_i386_nacl_vec, 64}};
  for (const auto &c : cases) {
    link_fixture f(false, c.target);
    ASSERT_NE(f.output, nullptr) << zob_error_message(zob_get_error());
    object_spec spec;
    spec.globals = {{"f1", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0},
                    {"f2", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
    // `f1` is called twice but still gets a single entry, so the sizes below count functions and
    // not calls.
    spec.text_relocs = {{1, R_386_PLT32, 1}, {6, R_386_PLT32, 2}, {11, R_386_PLT32, 1}};
    zob *input = f.add(spec);
    ASSERT_TRUE(f.make_dynamic());
    ASSERT_TRUE(f.scan(input));
    // Placing comes after the scan, which counts the uses, and before sizing, which turns the
    // counts into offsets.
    for (const char *name : {"f1", "f2"})
      ASSERT_TRUE(elf_i386_place_dynamic_symbol(&f.job, &f.entry(name)->base.base));
    ASSERT_TRUE(f.size());
    int64_t f1 = f.entry("f1")->base.plt, f2 = f.entry("f2")->base.plt;
    // Which function gets the first entry depends on the order in which the table is walked, so
    // only the smaller and larger offsets are checked.
    EXPECT_EQ(std::min(f1, f2), c.first) << c.first;
    EXPECT_EQ(std::max(f1, f2), 2 * c.first) << c.first;
    // One header and two entries: 48 bytes with 16-byte entries, 192 with 64-byte ones.
    EXPECT_EQ(f.table->base.plt_section->size, 3u * c.first) << c.first;
    // Three reserved words make 12 bytes, and each function adds a slot of 4.
    EXPECT_EQ(f.table->base.got_plt_section->size, 12u + 8u) << c.first;
    EXPECT_EQ(f.table->base.plt_reloc_section->size, 16u) << c.first;
    // Two jump slots of 4 bytes are in place, so a TLS descriptor would be numbered after them.
    EXPECT_EQ(f.table->next_tlsdesc_index, 2u);
    EXPECT_EQ(f.table->jump_table_size, 8u);
    // In an executable the undefined function is defined at its entry.
    EXPECT_EQ(f.entry("f1")->base.base.u.def.section, f.table->base.plt_section);
  }
}

// movl g@GOT(%ebx), %eax against a symbol the link defines becomes
// leal g@GOTOFF(%ebx), %eax, and the GOT entry goes.
TEST(I386DynamicSizing, GotLoadsMadeLocal) {
  link_fixture f;
  object_spec spec;
  // Three six-byte loads are followed by nops up to 64 bytes. Each operand starts two bytes into
  // its load, hence the relocations at 2, 8 and 14.
  spec.text = std::string("\x8b\x83\0\0\0\0\x8b\x83\0\0\0\0\x8b\x83\0\0\0\0", 18) + std::string(46, '\x90');
  spec.locals = {{"l", 8, 4, i386test::LOCAL_OBJECT, 0, i386test::DATA}};
  spec.globals = {{"g", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA},
                  {"u", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
  // Locals come first in the symbol table, so 1 is `l`, 2 is `g` and 3 is `u`.
  spec.text_relocs = {{2, R_386_GOT32, 2}, {8, R_386_GOT32, 1}, {14, R_386_GOT32, 3}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  // Until sizing this field counts references; afterwards it holds an offset into the GOT, or -1
  // for no entry.
  EXPECT_EQ(f.entry("g")->base.got, 1);
  ASSERT_TRUE(f.size());
  zob_section *text = zob_section_by_name(input, ".text");
  const uint8_t *code = zob_elf_section_data(text)->this_hdr.contents;
  ASSERT_NE(code, nullptr);
  // Only the opcode changes, from 8b for movl to 8d for leal. Register byte and length stay the
  // same, so nothing after it moves.
  EXPECT_EQ(code[0], 0x8d);
  EXPECT_EQ(code[6], 0x8d);
  EXPECT_EQ(code[12], 0x8b);  // `u' is not defined here
  auto *relocs = static_cast<zob_elf_reloc_entry *>(zob_elf_section_data(text)->relocs);
  ASSERT_NE(relocs, nullptr);
  // The symbol number in the upper bits is kept and only the type in the low byte changes, here
  // from 0x203 to 0x209. Code and relocation must change together, or the leal would be given a
  // GOT offset.
  EXPECT_EQ(relocs[0].r_info, 2u << 8 | R_386_GOTOFF);
  EXPECT_EQ(relocs[1].r_info, 1u << 8 | R_386_GOTOFF);
  EXPECT_EQ(relocs[2].r_info, 3u << 8 | R_386_GOT32);
  EXPECT_EQ(f.entry("g")->base.got, -1);
  EXPECT_EQ(f.table->base.got_section->size, 4u);  // only `u'
}

// A load whose operand would reach past the section, or whose opcode
// would lie before it, stays as it is.
TEST(I386DynamicSizing, GotLoadsAtTheEdges) {
  link_fixture f;
  object_spec spec;
  spec.text = std::string("\x90\x8b\0\0\0\0\x90\x90\x90\x90\x90\x90\x8b\x83\0\0", 16);
  spec.globals = {{"g", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
  // The section is 16 bytes long. A 4-byte operand at 14 would end at 18, and one at 1 would have
  // its opcode at -1.
  spec.text_relocs = {{14, R_386_GOT32, 1}, {1, R_386_GOT32, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  ASSERT_TRUE(f.size());
  zob_section *text = zob_section_by_name(input, ".text");
  auto *relocs = static_cast<zob_elf_reloc_entry *>(zob_elf_section_data(text)->relocs);
  ASSERT_NE(relocs, nullptr);
  EXPECT_EQ(relocs[0].r_info & 0xff, R_386_GOT32);
  EXPECT_EQ(relocs[1].r_info & 0xff, R_386_GOT32);
  const uint8_t *code = elf_i386_section_bytes(input, text);
  // The bytes 8b 83 do look like a convertible load, so it is the bounds test that keeps this one.
  EXPECT_EQ(code[12], 0x8b);
  EXPECT_EQ(f.entry("g")->base.got, 0);  // its GOT entry stays, at offset 0
  EXPECT_EQ(f.table->base.got_section->size, 4u);
}

// A static executable that only uses GOT-relative addressing keeps no
// ".got.plt"; a reference to "_GLOBAL_OFFSET_TABLE_" keeps it.
TEST(I386DynamicSizing, EmptyGotPlt) {
  for (bool referenced : {false, true}) {
    link_fixture f;
    object_spec spec;
    spec.locals = {{"l", 8, 4, i386test::LOCAL_OBJECT, 0, i386test::DATA}};
    if (referenced) spec.globals = {{"_GLOBAL_OFFSET_TABLE_", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
    // GOTOFF needs the address of the GOT as a base but no entry in it.
    spec.text_relocs = {{2, R_386_GOTOFF, 1}};
    if (referenced) spec.text_relocs.push_back({8, R_386_GOTPC, 2});
    zob *input = f.add(spec);
    ASSERT_TRUE(f.scan(input));
    zob_section *got_plt = f.table->base.got_plt_section;
    ASSERT_NE(got_plt, nullptr);
    // The scan reserves the three header words up front; sizing decides whether they are needed.
    EXPECT_EQ(got_plt->size, 12u);
    ASSERT_TRUE(f.size());
    EXPECT_EQ(got_plt->size, referenced ? 12u : 0u);
    EXPECT_EQ((got_plt->flags & SEC_EXCLUDE) != 0, !referenced);
    // ".got" has no entry in either case, so it is left out even when ".got.plt" stays.
    EXPECT_NE(f.table->base.got_section->flags & SEC_EXCLUDE, 0u);
  }
}

TEST(I386DynamicSizing, DescriptorAndPairInASharedOutput) {
  link_fixture f(true);
  object_spec spec;
  spec.globals = {{"t", 0, 4, i386test::GLOBAL_TLS, 0, i386test::TDATA}};
  // The same symbol is reached both as a general-dynamic pair and through a descriptor, so it
  // needs room for both.
  spec.text_relocs = {{2, R_386_TLS_GD, 1}, {20, R_386_TLS_GOTDESC, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.make_dynamic());
  ASSERT_TRUE(f.scan(input));
  ASSERT_TRUE(f.size());
  elf_i386_link_entry *t = f.entry("t");
  EXPECT_EQ(t->tls_type, TLSK_GD_DESC);
  EXPECT_NE(t->base.dynamic_index, -1);
  // The pair takes 8 bytes at the start of ".got"; the descriptor takes 8 in ".got.plt" behind the
  // 12 reserved bytes.
  EXPECT_EQ(t->base.got, 0);
  EXPECT_EQ(t->tlsdesc_got, 12);
  EXPECT_EQ(f.table->base.got_section->size, 8u);
  EXPECT_EQ(f.table->base.got_plt_section->size, 12u + 8u);
  // The pair needs two 8-byte records, for module and offset. The descriptor needs one, which is
  // counted with the PLT's.
  EXPECT_EQ(f.table->base.got_reloc_section->size, 16u);
  EXPECT_EQ(f.table->base.plt_reloc_section->size, 8u);
}

TEST(I386DynamicSizing, TagsOfAnExecutable) {
  link_fixture f;
  object_spec spec;
  spec.globals = {{"f1", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}, {"u", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
  spec.text_relocs = {{1, R_386_PLT32, 1}};
  // A data word holding the address of `u`, which nothing in the link defines, has to be left to
  // the dynamic linker.
  spec.data_relocs = {{0, R_386_32, 2}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.make_dynamic());
  ASSERT_TRUE(f.scan(input));
  ASSERT_TRUE(f.scan(input, ".data"));
  for (const char *name : {"f1", "u"})
    ASSERT_TRUE(elf_i386_place_dynamic_symbol(&f.job, &f.entry(name)->base.base));
  ASSERT_TRUE(f.size());
  // In order: DEBUG, PLTGOT, PLTRELSZ, PLTREL (17, meaning REL records), JMPREL, REL, RELSZ and
  // RELENT (8 bytes a record). Addresses and sizes are still 0 because the layout is not final at
  // this point.
  std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {21, 0}, {3, 0}, {2, 0}, {20, 17}, {23, 0}, {17, 0}, {18, 0}, {19, 8}};
  EXPECT_EQ(tags_of(f.made(".dynamic")), expected);
  EXPECT_EQ(f.made(".rel.data")->size, 8u);
  // Room for one record is reserved, but the count starts again at 0 so that it can number the
  // records as they are written.
  EXPECT_EQ(f.made(".rel.data")->reloc_count, 0u);
  EXPECT_NE(f.made(".rel.data")->contents, nullptr);
}

// Relocations against read-only sections of a shared output: DT_TEXTREL
// and, when asked for, one warning.
TEST(I386DynamicSizing, TextRelocations) {
  for (bool local : {false, true}) {
    link_fixture f(true);
    f.job.warn_shared_textrel = true;
    object_spec spec;
    spec.locals = {{"l", 8, 4, i386test::LOCAL_OBJECT, 0, i386test::RODATA}};
    spec.globals = {{"g", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA},
                    {"f1", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
    spec.text_relocs = {{1, R_386_PLT32, 3}};
    // Symbol 1 is the local `l` and symbol 2 the global `g`; the two take different paths to the
    // same warning.
    spec.rodata_relocs = {{0, R_386_32, local ? 1u : 2u}};
    zob *input = f.add(spec);
    zob_section *rodata = zob_section_by_name(input, ".rodata");
    // The section serves as its own output section, so it has one to be judged by.
    rodata->output_section = rodata;
    ASSERT_TRUE(f.make_dynamic());
    ASSERT_TRUE(f.scan(input));
    ASSERT_TRUE(f.scan(input, ".rodata"));
    ASSERT_TRUE(f.size());
    EXPECT_NE(f.job.dt_flags & ZOB_DF_TEXTREL, 0u);
    // A shared output has no DEBUG tag (21), and TEXTREL (22) is added at the end.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {3, 0}, {2, 0}, {20, 17}, {23, 0}, {17, 0}, {18, 0}, {19, 8}, {22, 0}};
    EXPECT_EQ(tags_of(f.made(".dynamic")), expected) << local;
    // A local symbol is left unnamed in the message, while a global one is quoted.
    ASSERT_EQ(link_fixture::printed().size(), 1u);
    EXPECT_EQ(link_fixture::printed()[0],
              local ? "ld: <file>: warning: relocation in readonly section `.rodata'.\n"
                    : "ld: <file>: warning: relocation against `g' in readonly section `.rodata'.\n");
    EXPECT_EQ(f.made(".rel.rodata")->size, 8u);
  }
}

TEST(I386DynamicSizing, TlsModuleBase) {
  link_fixture f;
  object_spec spec;
  spec.globals = {{"_TLS_MODULE_BASE_", 0, 0, i386test::GLOBAL_TLS, 0, 0}};
  zob *input = f.add(spec);
  zob_link_symbol *base = &f.entry("_TLS_MODULE_BASE_")->base.base;
  // Type 6 is STT_TLS. It and the TLS section are set by hand because this test calls the
  // presizing step directly.
  zob_elf_entry(base)->type = 6;
  f.table->base.tls_section = zob_section_by_name(input, ".tdata");
  ASSERT_TRUE(elf_i386_presize_sections(f.output, &f.job));
  EXPECT_EQ(f.table->tls_module_base, base);
  EXPECT_EQ(base->kind, ZOB_LSYM_DEFINED);
  // The symbol becomes the start of the TLS segment, offset 0 in its first section. It is also
  // hidden and local, since each module needs its own.
  EXPECT_EQ(base->u.def.section, f.table->base.tls_section);
  EXPECT_EQ(base->u.def.value, 0u);
  zob_elf_link_entry *h = zob_elf_entry(base);
  EXPECT_EQ(h->other & 3, ZOB_ELF_VIS_HIDDEN);
  EXPECT_TRUE(h->made_local);
  EXPECT_TRUE(h->defined_by_object);
}

TEST(I386DynamicSizing, UseInHash) {
  link_fixture f;
  object_spec spec;
  spec.globals = {{"d", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
  zob *input = f.add(spec);
  zob_section *data = zob_section_by_name(input, ".data");
  // Without an output section a defined symbol has no final address to be found by.
  data->output_section = data;
  elf_i386_link_entry *h = f.entry("d");
  // In: defined with an output section.
  EXPECT_TRUE(elf_i386_use_in_hash(&h->base.base));
  // With a PLT entry and defined only elsewhere: out, unless its address
  // is compared.
  h->base.plt = 16;
  // The changes build on each other: each check starts from the entry as the previous one left it.
  h->base.defined_by_object = false;
  EXPECT_FALSE(elf_i386_use_in_hash(&h->base.base));
  // Once the address is compared, the PLT entry serves as the function's address everywhere, so
  // other modules must be able to find it.
  h->base.address_compared = true;
  EXPECT_TRUE(elf_i386_use_in_hash(&h->base.base));
  // Forced local and undefined symbols never go in.
  h->base.made_local = true;
  EXPECT_FALSE(elf_i386_use_in_hash(&h->base.base));
  h->base.made_local = false;
  // The local mark was taken back first, so being undefined is the only reason left for the
  // refusal.
  h->base.base.kind = ZOB_LSYM_UNDEFINED;
  EXPECT_FALSE(elf_i386_use_in_hash(&h->base.base));
}

}  // namespace
