// Completing PLT entries, GOT entries, copy relocations and the dynamic
// sections once the layout is final.
#include <cstdlib>
#include <cstring>

#include "reloc_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;
using i386test::rel;
using i386test::word_at;
using i386test::word_of;

// The length is explicit because the machine code contains zero bytes.
std::string bytes_of(const zob_section *s, uint64_t at, size_t n) {
  return std::string(reinterpret_cast<const char *>(s->contents + at), n);
}

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// An object calling (or reading) the library's `f' (1) and `v' (2); the
// object's own `d' (3) defined in ".data".
struct dyn_link {
  link_fixture f;
  zob *input = nullptr;
  bool ok = false;

  // The steps depend on each other: symbols are made dynamic before the scan, placed after it,
  // then sized, and addresses are given out last. A failed step returns early with `ok` still
  // false, so tests check `ok` first.
  dyn_link(std::vector<rel> text, bool shared, std::vector<rel> data = {}, uint8_t d_other = 0)
      : f(shared) {
    object_spec lib;
    lib.globals = {{"f", 0, 4, i386test::GLOBAL_FUNC, 0, i386test::TEXT},
                   {"v", 4, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
    object_spec spec;
    spec.text = std::string(64, '\0');
    spec.globals = {{"f", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0},
                    {"v", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0},
                    {"d", 8, 4, i386test::GLOBAL_OBJECT, d_other, i386test::DATA}};
    spec.text_relocs = std::move(text);
    spec.data_relocs = std::move(data);
    input = f.add(spec);
    if (input == nullptr || f.add(lib, true) == nullptr || !f.make_dynamic()) return;
    for (const char *name : {"f", "v", "d"})
      if (!zob_elf_enter_dynamic_symbol(&f.job, &f.entry(name)->base.base)) return;
    if (!f.scan(input) || !f.scan(input, ".data")) return;
    i386test::place_sections(input, 0x1000);  // a copy is only for read-only places
    for (const char *name : {"f", "v", "d"})
      if (!elf_i386_place_dynamic_symbol(&f.job, &f.entry(name)->base.base)) return;
    if (!f.size()) return;
    i386test::place_link(f, input);
    ok = true;
  }
  elf_i386_link_entry *e(const char *name) { return f.entry(name); }
  // `symbol` is the output symbol to adjust, or null when the test looks only at the sections.
  bool finish(const char *name, zob_elf_symbol_entry *symbol) {
    return elf_i386_finish_dynamic_symbol(f.output, &f.job, &e(name)->base.base, symbol);
  }
  std::string why() const { return f.messages.messages.empty() ? "" : f.messages.messages[0]; }
};

TEST(I386FinishDynamic, FirstPltEntryOfAnExecutable) {
  for (bool compared : {false, true}) {
    dyn_link t({{1, R_386_PLT32, 1}}, false);
    ASSERT_TRUE(t.ok) << t.why();
    t.e("f")->base.address_compared = compared;
    zob_section *plt = t.f.table->base.plt_section, *gotplt = t.f.table->base.got_plt_section;
    ASSERT_EQ(t.e("f")->base.plt, 16);
    zob_elf_symbol_entry symbol{};
    // Arbitrary starting values show which fields the call rewrites.
    symbol.st_shndx = 5;
    symbol.st_value = 0x1234;
    ASSERT_TRUE(t.finish("f", &symbol)) << t.why();
    // Before the function is resolved its slot points back into the entry, just past the 6-byte
    // jump, so the first call goes on to the push.
    EXPECT_EQ(word_of(gotplt, 12), plt->vma + 16 + 6);
    // The entry jumps through its slot, pushes the offset 0 of its relocation record and jumps to
    // the header. That last jump is relative to its own end, 32, so reaching 0 takes -32.
    std::string want = std::string("\xff\x25", 2) + le32(static_cast<uint32_t>(gotplt->vma + 12)) +
                       "\x68" + le32(0) + "\xe9" + le32(static_cast<uint32_t>(-32));
    EXPECT_EQ(bytes_of(plt, 16, 16), want);
    auto records = i386test::records_of(t.f.output, t.f.table->base.plt_reloc_section, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].r_offset, gotplt->vma + 12);
    EXPECT_EQ(records[0].r_info, uint64_t(t.e("f")->base.dynamic_index) << 8 | R_386_JUMP_SLOT);
    EXPECT_EQ(symbol.st_shndx, 0u);
    // The symbol is written as undefined either way. A value is kept only when the address is
    // compared, so that the dynamic linker uses the PLT entry as the function's address.
    EXPECT_EQ(symbol.st_value, compared ? 0x1234u : 0u);
  }
}

TEST(I386FinishDynamic, PicEntryOfASharedOutput) {
  dyn_link t({{1, R_386_PLT32, 1}}, true);
  ASSERT_TRUE(t.ok) << t.why();
  zob_section *plt = t.f.table->base.plt_section;
  ASSERT_TRUE(t.finish("f", nullptr)) << t.why();
  // Position-independent code reaches the slot through %ebx, so the operand is the offset 12 from
  // the GOT base and not an address.
  EXPECT_EQ(bytes_of(plt, 16, 6), std::string("\xff\xa3\x0c\0\0\0", 6));
}

// A static executable with two indirect functions of its own.
TEST(I386FinishDynamic, StaticIndirectFunctions) {
  link_fixture f;
  object_spec spec;
  // The symbols stand for resolver functions at 16 and 32; the real targets are known only when
  // the program starts.
  spec.globals = {{"i1", 16, 4, i386test::GLOBAL_IFUNC, 0, i386test::TEXT},
                  {"i2", 32, 4, i386test::GLOBAL_IFUNC, 0, i386test::TEXT}};
  spec.text = std::string(64, '\0');
  spec.text_relocs = {{1, R_386_PLT32, 1}, {6, R_386_PLT32, 2}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  ASSERT_TRUE(f.size()) << zob_error_message(zob_get_error());
  i386test::place_link(f, input);
  zob_section *iplt = f.table->base.ifunc_plt_section, *igot = f.table->base.ifunc_got_plt_section,
              *rel = f.table->base.ifunc_plt_reloc_section;
  ASSERT_NE(iplt, nullptr);
  ASSERT_NE(rel, nullptr);
  // This PLT has no header, so the two entries are at 0 and 16 in either order.
  EXPECT_EQ(f.entry("i1")->base.plt + f.entry("i2")->base.plt, 16);
  // The function whose entry is at 0 is completed first, which makes the record positions below
  // predictable.
  const char *order[2] = {"i1", "i2"};
  if (f.entry("i1")->base.plt != 0) std::swap(order[0], order[1]);
  zob_section *text = zob_section_by_name(input, ".text");
  for (const char *name : order)
    ASSERT_TRUE(elf_i386_finish_dynamic_symbol(f.output, &f.job, &f.entry(name)->base.base, nullptr));
  auto records = i386test::records_of(f.output, rel, 2);
  ASSERT_EQ(records.size(), 2u);
  // The first completed goes to the last slot.
  EXPECT_EQ(records[1].r_offset, igot->vma + 0);
  EXPECT_EQ(records[0].r_offset, igot->vma + 4);
  // There is no symbol number in the upper bits: the resolver's address is all the relocation
  // needs.
  EXPECT_EQ(records[0].r_info, uint64_t{R_386_IRELATIVE});
  EXPECT_EQ(records[1].r_info, uint64_t{R_386_IRELATIVE});
  // REL records have no addend field, so the resolver's address is stored in the slot itself.
  EXPECT_EQ(word_of(igot, 0), text->vma + f.entry(order[0])->base.base.u.def.value);
  EXPECT_EQ(word_of(igot, 4), text->vma + f.entry(order[1])->base.base.u.def.value);
  // The slot's address follows the two opcode bytes of the jump, hence the offset 2 within each
  // entry.
  EXPECT_EQ(word_of(iplt, 2), igot->vma + 0);
  EXPECT_EQ(word_of(iplt, 16 + 2), igot->vma + 4);
}

TEST(I386FinishDynamic, GotEntries) {
  {  // a library's symbol: GLOB_DAT, the word 0
    dyn_link t({{2, R_386_GOT32, 2}}, false);
    ASSERT_TRUE(t.ok) << t.why();
    // Relocation runs before the symbol is finished, because it may fill the GOT word that the
    // record then relies on.
    ASSERT_EQ(i386test::relocate(t.f, t.input).result, 1) << t.why();
    ASSERT_TRUE(t.finish("v", nullptr));
    zob_section *got = t.f.table->base.got_section;
    auto records = i386test::records_of(t.f.output, t.f.table->base.got_reloc_section, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].r_info, uint64_t(t.e("v")->base.dynamic_index) << 8 | R_386_GLOB_DAT);
    // The low bit of the offset is used as a mark. Entries are 4 bytes apart, so clearing it gives
    // the true offset.
    EXPECT_EQ(records[0].r_offset, got->vma + (t.e("v")->base.got & ~1));
    EXPECT_EQ(word_of(got, t.e("v")->base.got & ~1), 0u);
  }
  {  // bound symbolically in a shared output: the relocation filled the word
    dyn_link t({{2, R_386_GOT32, 3}}, true);
    ASSERT_TRUE(t.ok) << t.why();
    t.f.job.symbolic = true;
    ASSERT_EQ(i386test::relocate(t.f, t.input).result, 1) << t.why();
    ASSERT_TRUE(t.finish("d", nullptr));
    zob_section *got = t.f.table->base.got_section;
    auto records = i386test::records_of(t.f.output, t.f.table->base.got_reloc_section, 1);
    ASSERT_EQ(records.size(), 1u);
    // The symbol is bound inside the output, so only the load address is missing and the record
    // names no symbol.
    EXPECT_EQ(records[0].r_info, uint64_t{R_386_RELATIVE});
    // `d` is 8 bytes into ".data". The word holds its link-time address, to which the load address
    // is added.
    EXPECT_EQ(word_of(got, t.e("d")->base.got & ~1), zob_section_by_name(t.input, ".data")->vma + 8);
  }
}

TEST(I386FinishDynamic, CopyRelocation) {
  // An absolute reference from read-only code in an executable cannot be patched at run time, so
  // `v` gets space in the program and its initial value is copied there.
  dyn_link t({{1, R_386_32, 2}}, false);
  ASSERT_TRUE(t.ok) << t.why();
  ASSERT_TRUE(t.e("v")->base.needs_copy);
  ASSERT_TRUE(t.finish("v", nullptr)) << t.why();
  zob_section *rel_bss = t.f.table->rel_bss;
  ASSERT_NE(rel_bss, nullptr);
  auto records = i386test::records_of(t.f.output, rel_bss, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].r_info, uint64_t(t.e("v")->base.dynamic_index) << 8 | R_386_COPY);
  // By now `v` is defined in the space reserved for copies, so its value is an offset there and no
  // longer in the library.
  EXPECT_EQ(records[0].r_offset, t.f.table->dynbss->vma + t.e("v")->base.base.u.def.value);
}

// The ".dynamic" values, the first PLT entry and the reserved words.
TEST(I386FinishDynamic, Sections) {
  dyn_link t({{1, R_386_PLT32, 1}}, false);
  ASSERT_TRUE(t.ok) << t.why();
  zob_section *dynamic = t.f.made(".dynamic"), *relplt = t.f.table->base.plt_reloc_section;
  zob_section *gotplt = t.f.table->base.got_plt_section, *plt = t.f.table->base.plt_section;
  ASSERT_NE(dynamic, nullptr);
  ASSERT_NE(relplt, nullptr);
  // The table replaces the real one to give known starting values: REL begins at the PLT's own
  // records, RELSZ is 0x40, and the other values are 0 and must be filled in.
  const uint32_t tags[][2] = {{17, static_cast<uint32_t>(relplt->vma)}, {18, 0x40}, {3, 0}, {23, 0}, {2, 0}, {0, 0}};
  // The section's contents are on the malloc heap, so the old block is freed and the new one comes
  // from malloc too.
  std::free(dynamic->contents);
  dynamic->contents = static_cast<uint8_t *>(std::malloc(sizeof tags));
  std::memcpy(dynamic->contents, tags, sizeof tags);
  dynamic->size = sizeof tags;
  ASSERT_TRUE(elf_i386_finish_dynamic_sections(t.f.output, &t.f.job)) << t.why();
  // Reads the value half of the i-th 8-byte entry.
  auto tag = [&](int i) { return word_at(dynamic->contents + 8 * i + 4); };
  // The PLT's records have tags of their own, so REL is moved past them and RELSZ reduced by their
  // size. With one 8-byte record, 0x40 becomes 0x38.
  EXPECT_EQ(tag(0), relplt->vma + relplt->size);
  EXPECT_EQ(tag(1), 0x40 - relplt->size);
  EXPECT_EQ(tag(2), gotplt->vma);
  EXPECT_EQ(tag(3), relplt->vma);
  EXPECT_EQ(tag(4), relplt->size);
  // The first reserved word tells the dynamic linker where ".dynamic" is; the next two stay 0
  // until it fills them at run time.
  EXPECT_EQ(word_of(gotplt, 0), dynamic->vma);
  EXPECT_EQ(word_of(gotplt, 4), 0u);
  EXPECT_EQ(word_of(gotplt, 8), 0u);
  // The header pushes the second reserved word and jumps through the third, 12 bytes of code
  // padded with zeros to 16.
  std::string header = std::string("\xff\x35", 2) + le32(static_cast<uint32_t>(gotplt->vma + 4)) +
                       "\xff\x25" + le32(static_cast<uint32_t>(gotplt->vma + 8)) + std::string(4, '\0');
  EXPECT_EQ(bytes_of(plt, 0, 16), header);
}

TEST(I386FinishDynamic, DiscardedGotPlt) {
  dyn_link t({{1, R_386_PLT32, 1}}, false);
  ASSERT_TRUE(t.ok) << t.why();
  // Slots in a dropped section have no address, so finishing has to stop with a message and not
  // write PLT code that points nowhere.
  t.f.table->base.got_plt_section->output_section = &zob_abs_section;
  EXPECT_FALSE(elf_i386_finish_dynamic_sections(t.f.output, &t.f.job));
  EXPECT_TRUE(t.f.message_has("discarded output section: `.got.plt'"));
}

}  // namespace
