// The VxWorks i386 link operations: its hooks in the back end, the unloaded
// PLT relocation section with the GOT and PLT symbols made dynamic, and the
// relocation writer that points relocations against PLT stubs at sections.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/elf_link_services.h"
#include "zob/elf/link/elf_dynamic_sections.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/elf/link/elf_output_relocs.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using testsupport::scratch_dir;

// Compares function addresses in the target's table, so a hook that is left out or exchanged for
// another shows up here and not as a wrong link later.
TEST(ElfVxworksLink, BackEndHooks) {
  const zob_elf_backend_info *b =
      static_cast<const zob_elf_backend_info *>(zob_elf32_i386_vxworks_vec.backend_data);
  EXPECT_EQ(b->emit_symbol_hook, vxworks_emit_symbol_hook);
  EXPECT_EQ(b->after_write_hook, vxworks_after_write);
  EXPECT_EQ(b->write_relocs_hook, vxworks_write_relocs);
  EXPECT_EQ(b->link_symbol_hook, vxworks_link_symbol_hook);
}

// The general PLT sections come first, and the VxWorks step runs only if they could be made. The
// section that it reports is dropped here; the test looks it up by name.
bool vxworks_hook(zob *holder, zob_link_job *job) {
  zob_section *unloaded = nullptr;
  return _zob_elf_make_plt_sections(holder, job) &&
         vxworks_make_dynamic_sections(holder, job, &unloaded);
}

// An i386 object made the dynamic holder of a link through a copy of the
// VxWorks back end.
struct vx_holder {
  // The order of the members matters: z->target points to `target`, which points to `backend`, and
  // members are destroyed in reverse order, so both outlive `z`. The object must stay where it was
  // built, as these pointers lead into itself.
  scratch_dir dir;
  zob_target target{};
  zob_elf_backend_info backend{};
  holder z{nullptr};
  zob_link_symbol_table *table = nullptr;
  zob_link_job job{};

  explicit vx_holder(bool shared) {
    image im;
    im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\x90\xc3"});
    im.build();
    // The file is opened as plain i386, and only then is its target replaced by a copy with the
    // VxWorks back end. That happens before the link table is made, so the table is created under
    // the new target.
    z.z = open_object(dir, im.bytes, "elf32-i386");
    target = *z->target;
    backend = *static_cast<const zob_elf_backend_info *>(zob_elf32_i386_vxworks_vec.backend_data);
    backend.make_dynamic_sections_hook = vxworks_hook;
    target.backend_data = &backend;
    z->target = &target;
    table = _zob_elf_link_table_new(z);
    job.symbols = table;
    job.shared = shared;
    job.executable = !shared;
  }
  // Runs before the members are destroyed, so the table goes while the file it was made for is
  // still open.
  ~vx_holder() { _zob_elf_link_table_destroy(table); }
  zob_elf_link_table *elf() { return reinterpret_cast<zob_elf_link_table *>(table); }
};

// Makes the dynamic sections twice. The executable gets a relocation section for its PLT that is
// not loaded, as well as dynamic GOT and PLT symbols; the shared link must not get that section.
TEST(ElfVxworksLink, UnloadedPltRelocationsAndDynamicGotSymbols) {
  vx_holder f(false);
  ASSERT_TRUE(_zob_elf_make_dynamic_sections(f.z, &f.job));
  zob_section *unloaded = zob_linker_section_by_name(f.z, ".rel.plt.unloaded");
  ASSERT_NE(unloaded, nullptr);
  EXPECT_EQ(unloaded->flags,
            uint32_t{SEC_CONTENTS | SEC_HELD_IN_MEMORY | SEC_READONLY | SEC_MADE_BY_LINKER});
  EXPECT_EQ(unloaded->alignment_power, 2u);
  zob_elf_link_entry *got = f.elf()->got_symbol;
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->dynamic_index, -2);
  EXPECT_EQ(got->other & 3u, 0u);  // the linkage symbol was hidden
  EXPECT_FALSE(got->made_local);
  zob_elf_link_entry *plt = f.elf()->plt_symbol;
  ASSERT_NE(plt, nullptr);
  EXPECT_EQ(plt->dynamic_index, -2);
  EXPECT_EQ(plt->type, 2u);

  vx_holder shared(true);
  ASSERT_TRUE(_zob_elf_make_dynamic_sections(shared.z, &shared.job));
  EXPECT_EQ(zob_linker_section_by_name(shared.z, ".rel.plt.unloaded"), nullptr);
}

// Gives two sections of 8 bytes; the test below uses one as the output section and the other as an
// input section placed in it.
zob *two_sections(const scratch_dir &dir) {
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(8, '\0')});
  im.sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, std::string(8, '\0')});
  im.build();
  return open_object(dir, im.bytes);
}

TEST(ElfVxworksLink, RelocationsAgainstPltStubsBecomeSectionRelative) {
  scratch_dir dir;
  holder z{two_sections(dir)};
  zob_section *out = zob_section_by_name(z, ".text");
  zob_section *in = zob_section_by_name(z, ".data");
  in->output_section = out;
  in->output_offset = 0x10;
  // The number that a relocation against this section carries in place of a symbol index.
  out->target_index = 7;
  zob_elf_section_header rela_header{};
  rela_header.sh_entsize = 12;
  zob_elf_reloc_data &record = zob_elf_section_data(out)->rela;
  record.header = &rela_header;
  // The count serves twice: at 2 it tells how much room to allocate, and then it goes back to 0
  // because the writer uses it as the position of the next record.
  record.count = 2;
  ASSERT_TRUE(_zob_elf_size_output_reloc_section(z, &record));
  record.count = 0;

  // A stub's symbol: defined by a shared object only, in .data at 4.
  zob_elf_link_entry stub{};
  stub.base.kind = ZOB_LSYM_DEFINED;
  stub.base.flags = ZOB_ELF_LSYM_ELF_ENTRY;
  stub.base.u.def.section = in;
  stub.base.u.def.value = 4;
  stub.defined_by_shared = true;
  // The same symbol, but also defined by an ordinary object. That alone must keep its relocation
  // as it is.
  zob_elf_link_entry regular = stub;
  regular.defined_by_object = true;
  // The symbol index sits above the low 8 bits, which hold the type: symbols 3 and 5, types 1 and
  // 2.
  std::vector<zob_elf_reloc_entry> relocs = {{0x20, (3u << 8) | 1, 1}, {0x24, (5u << 8) | 2, 2}};
  zob_link_symbol *entries[] = {&stub.base, &regular.base};
  zob_elf_section_header input_header{};
  input_header.sh_entsize = 12;
  input_header.sh_size = 24;

  uint32_t saved_flags = z->flags;
  // The file has to count as an executable while the relocations are written; its own flags come
  // back afterwards.
  z->flags |= EXEC_P;
  ASSERT_TRUE(vxworks_write_relocs(z, in, &input_header, relocs.data(), entries));
  z->flags = saved_flags;
  // The entry is cleared because the written relocation no longer refers to that symbol; the
  // regular one stays in the list.
  EXPECT_EQ(entries[0], nullptr);
  EXPECT_EQ(entries[1], &regular.base);
  EXPECT_EQ(relocs[0].r_info, (3u << 8) | 1);  // the caller's records stay
  std::string bytes(reinterpret_cast<const char *>(rela_header.contents), 24);
  EXPECT_EQ(testsupport::read_le(bytes, 4, 4), (7u << 8) | 1);
  // Records are 12 bytes long, with the info at 4 and the addend at 8. The new addend is the old
  // 1, the symbol's value 4 and the section's place 0x10 in its output: 21. The second record
  // starts at 12 and keeps its addend of 2.
  EXPECT_EQ(testsupport::read_le(bytes, 8, 4), 1u + 4 + 0x10);
  EXPECT_EQ(testsupport::read_le(bytes, 16, 4), (5u << 8) | 2);
  EXPECT_EQ(testsupport::read_le(bytes, 20, 4), 2u);
  std::free(record.hashes);
  // The header is a local that is gone before `z` closes the file, so the section must not keep
  // pointing to it.
  record.header = nullptr;
}

}  // namespace
