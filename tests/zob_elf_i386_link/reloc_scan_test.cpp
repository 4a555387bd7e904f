// The relocation scan: GOT kinds and their merging, bad indexes, dynamic
// relocation tallies, the garbage-collection sweep and copies of shared
// data.
#include "link_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;
using i386test::rel;

// One global TLS symbol `t' (1) defined in .tdata, and the text relocations.
object_spec tls_user(std::vector<rel> relocs) {
  object_spec spec;
  spec.globals = {{"t", 0, 4, i386test::GLOBAL_TLS, 0, i386test::TDATA}};
  spec.text_relocs = std::move(relocs);
  return spec;
}

TEST(I386RelocScan, NormalAndThreadLocalUse) {
  link_fixture f;
  zob *input = f.add(tls_user({{2, R_386_GOT32, 1}, {9, R_386_TLS_IE, 1}}));
  ASSERT_NE(input, nullptr);
  EXPECT_FALSE(f.scan(input));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_TRUE(f.message_has(": `t' accessed both as normal and thread local symbol"));
}

TEST(I386RelocScan, GotKindsInASharedOutput) {
  struct {
    const char *what;
    std::vector<rel> relocs;
    uint8_t kind;
    int64_t count;
  } cases[] = {
      {"GD then IE", {{2, R_386_TLS_GD, 1}, {20, R_386_TLS_IE, 1}}, TLSK_IE_POS, 2},
      {"IE then GD", {{2, R_386_TLS_IE, 1}, {20, R_386_TLS_GD, 1}}, TLSK_IE_POS, 2},
      {"GD and GOTDESC", {{2, R_386_TLS_GD, 1}, {20, R_386_TLS_GOTDESC, 1}}, TLSK_GD_DESC, 2},
      {"IE and IE_32", {{2, R_386_TLS_IE, 1}, {20, R_386_TLS_IE_32, 1}}, TLSK_IE_BOTH, 2},
      {"DESC_CALL", {{2, R_386_TLS_DESC_CALL, 1}}, TLSK_DESC, 1},
  };
  for (const auto &c : cases) {
    link_fixture f(true);
    zob *input = f.add(tls_user(c.relocs));
    ASSERT_TRUE(f.scan(input)) << c.what;
    elf_i386_link_entry *t = f.entry("t");
    EXPECT_EQ(t->tls_type, c.kind) << c.what;
    EXPECT_EQ(t->base.got, c.count) << c.what;
    // Initial-exec in a shared output marks it static TLS.
    EXPECT_EQ((f.job.dt_flags & ZOB_DF_STATIC_TLS) != 0, c.kind == TLSK_IE_POS || c.kind == TLSK_IE_BOTH)
        << c.what;
    EXPECT_NE(f.table->base.got_section, nullptr) << c.what;
  }
}

TEST(I386RelocScan, LocalGotKinds) {
  link_fixture f(true);
  object_spec spec;
  spec.locals = {{"x", 0, 4, i386test::LOCAL_TLS, 0, i386test::TDATA}};
  spec.text_relocs = {{2, R_386_TLS_GD, 1}, {20, R_386_TLS_GOTDESC, 1}, {30, R_386_TLS_LDM, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  i386_local_arrays locals{};
  ASSERT_TRUE(elf_i386_local_arrays(input, false, &locals));
  EXPECT_EQ(locals.count, 2u);
  EXPECT_EQ(locals.got[1], 2);
  EXPECT_EQ(locals.tls_kinds[1], TLSK_GD_DESC);
  EXPECT_EQ(f.table->tls_ld_got, 1);
}

TEST(I386RelocScan, BadSymbolIndex) {
  link_fixture f;
  object_spec spec = tls_user({{2, R_386_32, 1}});
  zob *input = f.add(spec);
  // Past the 2 symbols of the table: the reader already refuses index 2
  // and above, so the scan is handed the record as a hostile caller would.
  zob_section *text = zob_section_by_name(input, ".text");
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(input, text, nullptr, nullptr, true);
  ASSERT_NE(relocs, nullptr);
  relocs[0].r_info = 7u << 8 | R_386_32;
  EXPECT_FALSE(elf_i386_scan_relocs(input, &f.job, text, relocs));
  EXPECT_TRUE(f.message_has(": bad symbol index: 7"));
}

// A call from a shared output to a global of its own: a dynamic relocation
// unless the output binds symbolically.
TEST(I386RelocScan, OwnGlobalInASharedOutput) {
  for (bool symbolic : {true, false}) {
    link_fixture f(true);
    f.job.symbolic = symbolic;
    object_spec spec;
    spec.globals = {{"f", 0x20, 4, i386test::GLOBAL_FUNC, 0, i386test::TEXT}};
    spec.text_relocs = {{1, R_386_PC32, 1}};
    zob *input = f.add(spec);
    ASSERT_TRUE(f.scan(input));
    elf_i386_link_entry *h = f.entry("f");
    if (symbolic) {
      EXPECT_EQ(h->dyn_relocs, nullptr);
      continue;
    }
    ASSERT_NE(h->dyn_relocs, nullptr);
    EXPECT_EQ(h->dyn_relocs->next, nullptr);
    EXPECT_EQ(h->dyn_relocs->count, 1u);
    EXPECT_EQ(h->dyn_relocs->pc_count, 1u);
    EXPECT_EQ(h->dyn_relocs->section, zob_section_by_name(input, ".text"));
    zob_section *sreloc = zob_elf_section_data(h->dyn_relocs->section)->sreloc;
    ASSERT_NE(sreloc, nullptr);
    EXPECT_STREQ(sreloc->name, ".rel.text");
  }
}

TEST(I386RelocScan, SweepLowersCountsToZero) {
  link_fixture f;
  object_spec spec;
  spec.globals = {{"u", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0},
                  {"g", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
  spec.text_relocs = {{2, R_386_GOT32, 2}, {10, R_386_PLT32, 1}, {20, R_386_32, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input));
  elf_i386_link_entry *u = f.entry("u"), *g = f.entry("g");
  EXPECT_EQ(g->base.got, 1);
  EXPECT_EQ(u->base.plt, 2);
  ASSERT_NE(u->dyn_relocs, nullptr);
  ASSERT_TRUE(f.sweep(input));
  EXPECT_EQ(g->base.got, 0);
  EXPECT_EQ(u->base.plt, 0);
  EXPECT_EQ(u->dyn_relocs, nullptr);
  // A second sweep finds nothing left to take.
  ASSERT_TRUE(f.sweep(input));
  EXPECT_EQ(g->base.got, 0);
  EXPECT_EQ(u->base.plt, 0);
}

// An executable whose read-only data holds the address of a shared
// library's variable gets a copy of it.
TEST(I386RelocScan, CopyOfSharedData) {
  link_fixture f;
  object_spec library;
  library.globals = {{"d", 4, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
  zob *exec_input = nullptr;
  object_spec program;
  program.globals = {{"d", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
  program.rodata_relocs = {{0, R_386_32, 1}};
  exec_input = f.add(program);
  ASSERT_NE(f.add(library, true), nullptr);
  ASSERT_TRUE(f.make_dynamic());
  zob_section *rodata = zob_section_by_name(exec_input, ".rodata");
  rodata->output_section = rodata;  // a read-only output section
  ASSERT_TRUE(f.scan(exec_input, ".rodata"));
  elf_i386_link_entry *d = f.entry("d");
  EXPECT_TRUE(d->base.non_got_reference);
  EXPECT_TRUE(d->base.address_compared);
  ASSERT_TRUE(elf_i386_place_dynamic_symbol(&f.job, &d->base.base));
  EXPECT_TRUE(d->base.needs_copy);
  EXPECT_EQ(f.table->rel_bss->size, 8u);
  EXPECT_EQ(d->base.base.u.def.section, f.table->dynbss);
  EXPECT_EQ(f.table->dynbss->size, 4u);
  // From writable data a dynamic relocation does instead.
  link_fixture g;
  program.rodata_relocs.clear();
  program.data_relocs = {{0, R_386_32, 1}};
  zob *other = g.add(program);
  ASSERT_NE(g.add(library, true), nullptr);
  ASSERT_TRUE(g.make_dynamic());
  ASSERT_TRUE(g.scan(other, ".data"));
  elf_i386_link_entry *d2 = g.entry("d");
  ASSERT_TRUE(elf_i386_place_dynamic_symbol(&g.job, &d2->base.base));
  EXPECT_FALSE(d2->base.needs_copy);
  EXPECT_FALSE(d2->base.non_got_reference);
}

TEST(I386RelocScan, IndirectMergeMovesTallies) {
  link_fixture f(true);
  object_spec spec;
  spec.globals = {{"a", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA},
                  {"b", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
  spec.data_relocs = {{0, R_386_32, 1}, {4, R_386_32, 2}, {8, R_386_32, 2}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.scan(input, ".data"));
  elf_i386_link_entry *a = f.entry("a"), *b = f.entry("b");
  b->base.base.kind = ZOB_LSYM_INDIRECT;
  b->base.base.u.alias.link = &a->base.base;
  elf_i386_merge_indirect(&f.job, &a->base.base, &b->base.base);
  ASSERT_NE(a->dyn_relocs, nullptr);
  EXPECT_EQ(a->dyn_relocs->next, nullptr);
  EXPECT_EQ(a->dyn_relocs->count, 3u);
  EXPECT_EQ(b->dyn_relocs, nullptr);
}

// Adding a clang object's symbols scans its relocations: a call through
// the PLT and a load through the GOT of a shared output.
TEST(I386RelocScan, ThroughAddingSymbols) {
  link_fixture f(true);
  std::string path = elftest::run_clang(
      f.dir, "i686-linux", "user.c",
      "extern int ext; extern void g(void);\nint f(void) { g(); return ext; }\n",
      {"-fPIC", "-O2", "-Wa,-mrelax-relocations=no"});
  ASSERT_FALSE(path.empty());
  ASSERT_NE(f.add_linked(path), nullptr) << zob_error_message(zob_get_error());
  elf_i386_link_entry *g = f.entry("g"), *ext = f.entry("ext");
  ASSERT_NE(g, nullptr);
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(g->base.wants_plt);
  EXPECT_EQ(g->base.plt, 1);
  EXPECT_EQ(ext->base.got, 1);
  EXPECT_EQ(ext->tls_type, TLSK_PLAIN);
  ASSERT_NE(f.table->base.got_section, nullptr);
  ASSERT_TRUE(f.size());
  EXPECT_EQ(g->base.plt, 16);
  EXPECT_EQ(ext->base.got, 0);
  EXPECT_EQ(f.table->base.got_section->size, 4u);
  EXPECT_EQ(f.table->base.got_reloc_section->size, 8u);
  EXPECT_EQ(f.table->base.plt_section->size, 32u);
}

}  // namespace
