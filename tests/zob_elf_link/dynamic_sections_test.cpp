// The sections a dynamic link makes: their order, flags and alignments,
// the linkage symbols, dynamic tags, and copies placed in `.dynbss`.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_dynamic_sections.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using testsupport::scratch_dir;

// Counts assertion reports while an object of this type is alive, and gives back the earlier
// handler when it goes. The count is static because the handler is a plain function with no object
// to reach. Each new object sets it to zero, so nesting two would lose the outer count.
struct assert_count {
  static int &count() {
    static int n = 0;
    return n;
  }
  static void handler(const char *, const char *, const char *, int) { ++count(); }
  zob_assert_handler previous;
  assert_count() : previous(zob_set_assert_handler(handler)) { count() = 0; }
  ~assert_count() { zob_set_assert_handler(previous); }
};

// Lets _zob_elf_make_dynamic_sections reach _zob_elf_make_plt_sections through the back end, so
// one call in a test makes both groups of sections.
bool plt_hook(zob *holder, zob_link_job *job) { return _zob_elf_make_plt_sections(holder, job); }

// An i386 object whose target is a copy with the test's back-end hooks.
struct holder_file {
  // Members are destroyed in reverse order: z goes before the target and backend copies it points
  // into, and the directory goes last. Keep this order when adding members.
  scratch_dir dir;
  zob_target target{};
  zob_elf_backend_info backend{};
  holder z{nullptr};
  zob_link_symbol_table *table = nullptr;
  zob_link_job job{};

  // With own_got the input carries a 4-byte .got of its own, which lacks the linker's mark.
  explicit holder_file(bool with_hook = true, bool own_got = false) {
    image im;
    im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\x90\xc3"});
    if (own_got) im.sections.push_back({".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, std::string(4, '\0')});
    im.build();
    z.z = open_object(dir, im.bytes, "elf32-i386");
    // Working on copies lets a test change back-end fields without touching the tables other files
    // use. The back end has to be read through z before z->target is switched, and the link table
    // is made after the switch.
    target = *z->target;
    backend = *zob_elf_backend(z);
    if (with_hook) backend.make_dynamic_sections_hook = plt_hook;
    target.backend_data = &backend;
    z->target = &target;
    table = _zob_elf_link_table_new(z);
    job.symbols = table;
    job.executable = true;
  }
  // The body runs before any member is destroyed, so the table is freed while z still exists.
  ~holder_file() { _zob_elf_link_table_destroy(table); }
  // The cast holds only because the table came from _zob_elf_link_table_new; a generic table must
  // not be put in this field.
  zob_elf_link_table *elf() { return reinterpret_cast<zob_elf_link_table *>(table); }
  // Keeps the order of the holder's section list, which the order checks depend on, and leaves out
  // input sections such as .text.
  std::vector<zob_section *> made() {
    std::vector<zob_section *> out;
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      if ((s->flags & SEC_MADE_BY_LINKER) != 0) out.push_back(s);
    return out;
  }
  // Looks up without creating, so asking for a symbol the linker never made gives null and leaves
  // the table as it was.
  zob_elf_link_entry *entry(const char *name) {
    return zob_elf_entry(zob_link_symbol_find(table, name, false, false, false));
  }
};

struct expected_section {
  const char *name;
  uint32_t flags, align;
};

constexpr uint32_t F = 0x104103;  // ALLOC, LOAD, CONTENTS, held in memory, made by the linker
constexpr uint32_t RO = F | SEC_READONLY;

// The size assertion leaves only this helper, not the calling test, and it keeps the loop from
// indexing past the shorter list.
void expect_sections(const std::vector<zob_section *> &made,
                     const std::vector<expected_section> &expected, const char *what) {
  ASSERT_EQ(made.size(), expected.size()) << what;
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_STREQ(made[i]->name, expected[i].name) << what << " " << i;
    EXPECT_EQ(made[i]->flags, expected[i].flags) << what << " " << made[i]->name;
    EXPECT_EQ(made[i]->alignment_power, expected[i].align) << what << " " << made[i]->name;
  }
}

// Each case builds its expected list in creation order. An executable with both hashes has 1 + 6 +
// 2 + 6 + 1 = 16 sections; a shared output with no hash has 6 + 6 = 12.
TEST(DynamicLinkSections, OrderFlagsAndAlignments) {
  const std::vector<expected_section> dynamic = {
      {".wox.version_d", RO, 2}, {".wox.version", RO, 1}, {".wox.version_r", RO, 2},
      {".dynsym", RO, 2},        {".dynstr", RO, 0},      {".dynamic", F, 2}};
  // What the i386 hook adds: .plt code only, then the GOT sections and .dynbss.
  const std::vector<expected_section> plt_part = {
      {".plt", F | SEC_CODE | SEC_READONLY, 4}, {".rel.plt", RO, 2}, {".rel.got", RO, 2},
      {".got", F, 2}, {".got.plt", F, 2}, {".dynbss", SEC_ALLOC | SEC_MADE_BY_LINKER, 0}};
  struct {
    const char *what;
    bool executable, hash, wox_hash;
  } cases[] = {{"executable", true, false, false},
               {"shared", false, false, false},
               {"executable with both hashes", true, true, true},
               {"shared with .wox.hash", false, false, true}};
  for (const auto &c : cases) {
    // A fresh holder for each case is needed, since sections already made would stay and a second
    // call adds none.
    holder_file f;
    f.job.executable = c.executable;
    f.job.shared = !c.executable;
    f.job.emit_hash = c.hash;
    f.job.emit_wox_hash = c.wox_hash;
    ASSERT_TRUE(_zob_elf_make_dynamic_sections(f.z, &f.job)) << c.what;
    std::vector<expected_section> want;
    if (c.executable) want.push_back({".interp", RO, 0});
    want.insert(want.end(), dynamic.begin(), dynamic.end());
    if (c.hash) want.push_back({".hash", RO, 2});
    if (c.wox_hash) want.push_back({".wox.hash", RO, 2});
    want.insert(want.end(), plt_part.begin(), plt_part.end());
    // Copy relocations belong to executables, so a shared output gets .dynbss but no relocation
    // section for it.
    if (c.executable) want.push_back({".rel.bss", RO, 2});
    expect_sections(f.made(), want, c.what);
    if (c.hash) EXPECT_EQ(zob_section_by_name(f.z, ".hash")->entry_size, 4u);
    if (c.wox_hash) EXPECT_EQ(zob_section_by_name(f.z, ".wox.hash")->entry_size, 4u);
    EXPECT_EQ(f.elf()->dynamic_holder, f.z.z);
    EXPECT_NE(f.elf()->dynstr_pool, nullptr);
    EXPECT_TRUE(f.elf()->dynamic_sections_created);
    EXPECT_STREQ(f.elf()->plt_section->name, ".plt");
    EXPECT_STREQ(f.elf()->plt_reloc_section->name, ".rel.plt");
    EXPECT_STREQ(f.elf()->got_reloc_section->name, ".rel.got");
  }
}

TEST(DynamicLinkSections, LinkageSymbols) {
  holder_file f;
  ASSERT_TRUE(_zob_elf_make_dynamic_sections(f.z, &f.job));
  zob_elf_link_entry *dynamic = f.entry("_DYNAMIC");
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(f.elf()->dynamic_symbol, dynamic);
  EXPECT_EQ(dynamic->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_STREQ(dynamic->base.u.def.section->name, ".dynamic");
  EXPECT_EQ(dynamic->base.u.def.value, 0u);
  // The low two bits of the ELF st_other byte hold the visibility; the mask ignores the rest.
  EXPECT_EQ(dynamic->other & 3, ZOB_ELF_VIS_HIDDEN);
  EXPECT_EQ(dynamic->type, ZOB_ELF_STT_OBJECT);
  EXPECT_TRUE(dynamic->made_local);
  EXPECT_TRUE(dynamic->defined_by_object);
  EXPECT_FALSE(dynamic->seen_outside_elf);
  // An index of -1 means the symbol has no place in .dynsym, as fits one that is hidden and made
  // local.
  EXPECT_EQ(dynamic->dynamic_index, -1);

  // With .got.plt the GOT symbol is at its start, past nothing: the
  // 12-byte header is the section's first contents.
  zob_elf_link_entry *got = f.entry("_GLOBAL_OFFSET_TABLE_");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(f.elf()->got_symbol, got);
  EXPECT_EQ(got->base.u.def.section, f.elf()->got_plt_section);
  EXPECT_EQ(got->base.u.def.value, 0u);
  EXPECT_EQ(f.elf()->got_plt_section->size, 12u);
  EXPECT_EQ(f.elf()->got_section->size, 0u);
  EXPECT_EQ(got->other & 3, ZOB_ELF_VIS_HIDDEN);
  // The i386 plain back end makes no PLT symbol.
  EXPECT_EQ(f.entry("_PROCEDURE_LINKAGE_TABLE_"), nullptr);
}

TEST(DynamicLinkSections, GotWithoutGotPlt) {
  holder_file f;
  f.backend.make_got_plt = false;
  f.backend.make_plt_symbol = true;
  f.backend.rela_for_plt_and_copy = true;
  ASSERT_TRUE(_zob_elf_make_plt_sections(f.z, &f.job));
  EXPECT_EQ(f.elf()->got_plt_section, nullptr);
  EXPECT_EQ(f.elf()->got_section->size, 12u);
  EXPECT_EQ(f.entry("_GLOBAL_OFFSET_TABLE_")->base.u.def.section, f.elf()->got_section);
  zob_elf_link_entry *plt = f.entry("_PROCEDURE_LINKAGE_TABLE_");
  ASSERT_NE(plt, nullptr);
  EXPECT_EQ(plt->base.u.def.section, f.elf()->plt_section);
  EXPECT_STREQ(f.elf()->plt_reloc_section->name, ".rela.plt");
  EXPECT_NE(zob_linker_section_by_name(f.z, ".rela.bss"), nullptr);
}

TEST(DynamicLinkSections, SecondCallsChangeNothing) {
  holder_file f;
  ASSERT_TRUE(_zob_elf_make_dynamic_sections(f.z, &f.job));
  size_t count = f.made().size();
  // Catches a header reserved twice: the size would then go from 12 to 24 while the number of
  // sections stayed the same.
  uint64_t got_plt = f.elf()->got_plt_section->size;
  ASSERT_TRUE(_zob_elf_make_dynamic_sections(f.z, &f.job));
  ASSERT_TRUE(_zob_elf_make_got_sections(f.z, &f.job));
  EXPECT_EQ(f.made().size(), count);
  EXPECT_EQ(f.elf()->got_plt_section->size, got_plt);
}

TEST(DynamicLinkSections, NoHookFails) {
  holder_file f(false);
  // Clears any error left from setup, so the value checked below must come from the failing call.
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(_zob_elf_make_dynamic_sections(f.z, &f.job));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_FALSE(f.elf()->dynamic_sections_created);
}

// Two sections named .got end up in one holder, and only the SEC_MADE_BY_LINKER flag tells them
// apart. The input's section keeps its 4 bytes, so the GOT header was not added to it.
TEST(DynamicLinkSections, AnInputsOwnGotIsNotTheLinkers) {
  holder_file f(true, true);
  zob_section *own = zob_section_by_name(f.z, ".got");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->flags & SEC_MADE_BY_LINKER, 0u);
  ASSERT_TRUE(_zob_elf_make_got_sections(f.z, &f.job));
  ASSERT_NE(f.elf()->got_section, nullptr);
  EXPECT_NE(f.elf()->got_section, own);
  EXPECT_EQ(zob_linker_section_by_name(f.z, ".got"), f.elf()->got_section);
  EXPECT_EQ(own->size, 4u);
}

// The holder is still an ELF file; only the job's symbol table is generic. Each function has to
// refuse before it treats that table as an ELF one, and the empty list shows that no section was
// made on the way out.
TEST(DynamicLinkSections, GenericTableTakesTheNonElfExit) {
  holder_file f;
  zob_link_symbol_table *generic = _zob_generic_linktab_new(f.z);
  zob_link_job job{};
  job.symbols = generic;
  EXPECT_FALSE(_zob_elf_make_dynamic_sections(f.z, &job));
  EXPECT_FALSE(_zob_elf_make_got_sections(f.z, &job));
  EXPECT_FALSE(_zob_elf_make_plt_sections(f.z, &job));
  EXPECT_FALSE(_zob_elf_append_dynamic_tag(&job, 1, 2));
  EXPECT_TRUE(f.made().empty());
  // The fixture's destructor frees only its own ELF table, so this one is freed by hand.
  _zob_generic_linktab_free(generic);
}

// The inner scope puts the earlier assertion handler back before the calls that should succeed.
TEST(DynamicLinkSections, DynamicTags) {
  holder_file f;
  {
    // No .dynamic yet: an assertion report, nothing written.
    assert_count asserts;
    EXPECT_FALSE(_zob_elf_append_dynamic_tag(&f.job, 1, 7));
    EXPECT_EQ(asserts.count(), 1);
  }
  ASSERT_TRUE(_zob_elf_make_dynamic_sections(f.z, &f.job));
  zob_section *dynamic = zob_linker_section_by_name(f.z, ".dynamic");
  EXPECT_EQ(dynamic->size, 0u);
  ASSERT_TRUE(_zob_elf_append_dynamic_tag(&f.job, 1, 0x10));
  ASSERT_TRUE(_zob_elf_append_dynamic_tag(&f.job, 14, 0x20));
  ASSERT_TRUE(_zob_elf_append_dynamic_tag(&f.job, 0, 0));
  // A 32-bit dynamic entry is a 4-byte tag and a 4-byte value, so three entries take 24 bytes. The
  // first is stored as 01 00 00 00 10 00 00 00.
  ASSERT_EQ(dynamic->size, 24u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dynamic->contents), 24),
            elftest::words_le({1, 0x10, 14, 0x20, 0, 0}));
}

// The cases share one dynbss, so its size and alignment carry over and their order matters. After
// the first case the size is 8; the second rounds that up to 16 and ends at 20; the third starts
// at 20 and ends at 21. The last needs no alignment, yet the section keeps power 4, because the
// power is raised and not lowered.
TEST(DynamicLinkSections, CopiesInDynbss) {
  holder_file f;
  zob_section *from = zob_section_by_name(f.z, ".text");
  // This caps what an address may ask for. 0x20 alone would allow 32-byte alignment, but power 4
  // limits it to 16.
  from->alignment_power = 4;
  zob_section dynbss{};
  dynbss.name = ".dynbss";
  struct {
    uint64_t value, size;
    uint32_t align_after;
    uint64_t placed, size_after;
  } cases[] = {
      // 0x14 allows 4-byte alignment only: placed at 0, 8 bytes.
      {0x14, 8, 2, 0, 8},
      // 0x20 allows the section's 16: rounded up to 16.
      {0x20, 4, 4, 16, 20},
      // Odd: no alignment; goes right after.
      {0x3, 1, 4, 20, 21},
  };
  for (const auto &c : cases) {
    // The value makes the name, giving s20, s32 and s3, so each case works on its own entry.
    zob_elf_link_entry *h =
        zob_elf_entry(zob_link_symbol_find(f.table, ("s" + std::to_string(c.value)).c_str(), true,
                                           true, false));
    h->base.kind = ZOB_LSYM_DEFINED;
    h->base.u.def.section = from;
    h->base.u.def.value = c.value;
    h->size = c.size;
    EXPECT_TRUE(_zob_elf_place_copy_in_dynbss(&h->base, &dynbss));
    EXPECT_EQ(dynbss.alignment_power, c.align_after) << c.value;
    EXPECT_EQ(h->base.u.def.section, &dynbss);
    EXPECT_EQ(h->base.u.def.value, c.placed) << c.value;
    EXPECT_EQ(dynbss.size, c.size_after) << c.value;
  }
}

}  // namespace
