// File positions and program headers of executables laid out from their
// sections or from a plan given, the numbering of sections and symbols in a
// relocatable output, and the size of the headers.
#include <cstring>

#include "tests/zob_elf/write/write_fixtures.h"
#include "zob/zob_link.h"

namespace {

using writetest::bss_flags;
using writetest::code_flags;
using writetest::data_flags;
using writetest::out_file;

// Lays the file out without a link job and returns its live ELF state, which belongs to `out`. A
// failure is recorded without stopping, because a function that returns a value can't use the
// ASSERT macros.
const zob_elf_file_info *laid_out(out_file &out) {
  EXPECT_TRUE(_zob_elf_lay_out_sections(out.z, nullptr)) << zob_error_message(zob_get_error());
  return zob_elf_info(out.z);
}

// .comment is not allocated, so there is nothing to load. The three program header fields stay
// zero and the section starts straight after the 52-byte ELF header.
TEST(ElfPositions, ExecutableWithoutSegments) {
  out_file out(EXEC_P);
  zob_section *note = out.add(".comment", SEC_CONTENTS | SEC_READONLY, 6, 0, 0, 'c');
  const zob_elf_file_info *info = laid_out(out);
  EXPECT_EQ(info->header.e_phoff, 0u);
  EXPECT_EQ(info->header.e_phentsize, 0u);
  EXPECT_EQ(info->header.e_phnum, 0u);
  EXPECT_EQ(note->file_position, 52);
  EXPECT_TRUE(out.close());
}

TEST(ElfPositions, SegmentOfBssOnly) {
  // The bss segment takes no file room but sits at an offset congruent to
  // its address; the data after it is placed as if it were not there.
  out_file out(EXEC_P);
  zob_section *text = out.add(".text", code_flags, 0x10, 0x1000, 4, '\x90');
  zob_section *bss = out.add(".bss", bss_flags, 0x100, 0x2340, 8);
  zob_section *data = out.add(".data", data_flags, 8, 0x3000, 2, 'd');
  ASSERT_TRUE(out.load_segment({text}));
  ASSERT_TRUE(out.load_segment({bss}));
  ASSERT_TRUE(out.load_segment({data}));
  const zob_elf_file_info *info = laid_out(out);
  ASSERT_EQ(info->header.e_phnum, 3u);
  const zob_elf_program_header *p = info->program_headers;
  uint64_t text_end = static_cast<uint64_t>(text->file_position) + 0x10;
  // The section is aligned to 1 << 8 = 0x100 bytes, and 0x2340 leaves 0x40 for that, so the offset
  // must leave 0x40 too.
  EXPECT_EQ(p[1].p_offset % 0x100, 0x40u);
  EXPECT_EQ(p[1].p_filesz, 0u);
  EXPECT_EQ(p[1].p_memsz, 0x100u);
  EXPECT_EQ(p[2].p_offset, text_end);
  EXPECT_TRUE(out.close());
}

TEST(ElfPositions, PagedAlignmentCarriesToLaterSegments) {
  out_file out(EXEC_P | D_PAGED);
  zob_section *text = out.add(".text", code_flags, 0x10, 0x400100, 4, '\x90');
  zob_section *data = out.add(".data", data_flags, 8, 0x600100, 2, 'd');
  ASSERT_TRUE(out.load_segment({text}));
  ASSERT_TRUE(out.load_segment({data}));
  zob_elf_segment_plan *first = zob_elf_segment_plan_of(out.z);
  // Set between planning and layout, on the first segment only. The second has no alignment of its
  // own and must take over the larger one: 0x600100 is three times 0x200000 plus 0x100, so its
  // offset must also leave 0x100.
  first->p_align = 0x200000;
  first->p_align_valid = true;
  const zob_elf_file_info *info = laid_out(out);
  EXPECT_EQ(info->program_headers[0].p_align, 0x200000u);
  EXPECT_EQ(info->program_headers[1].p_align, 0x200000u);
  EXPECT_EQ(info->program_headers[1].p_offset % 0x200000, 0x100u);
  EXPECT_TRUE(out.close());
}

// A copied read-only range finds the LOAD header of its physical address;
// without one it becomes a NULL header.
TEST(ElfPositions, CopiedRelro) {
  // The first address is that of the LOAD segment and finds it; the second, 0x5000, matches
  // nothing.
  for (uint64_t paddr : {uint64_t{0x1000}, uint64_t{0x5000}}) {
    out_file out(EXEC_P);
    zob_section *a = out.add(".a", data_flags, 0x20, 0x1000, 2, 'a');
    ASSERT_TRUE(zob_record_program_header(out.z, PT_LOAD, false, 0, true, 0x1000, false, false,
                                          1, &a));
    ASSERT_TRUE(zob_record_program_header(out.z, PT_RELRO, false, 0, true, paddr, false, false,
                                          0, nullptr));
    // Plans are chained in the order they were recorded, so the one after the LOAD is the
    // read-only range. Its size is set separately, as the recording call takes none.
    zob_elf_segment_plan *relro = zob_elf_segment_plan_of(out.z)->next;
    relro->p_size = 0x10;
    relro->p_size_valid = true;
    const zob_elf_file_info *info = laid_out(out);
    ASSERT_EQ(info->header.e_phnum, 2u);
    const zob_elf_program_header &load = info->program_headers[0], &p = info->program_headers[1];
    // The unmatched range keeps its place in the table, which is why the count above is 2 in both
    // rounds, but each of its fields must be zero.
    if (paddr != 0x1000) {
      zob_elf_program_header empty{};
      EXPECT_EQ(std::memcmp(&p, &empty, sizeof empty), 0);
      continue;
    }
    EXPECT_EQ(p.p_type, PT_RELRO);
    EXPECT_EQ(p.p_offset, load.p_offset);
    EXPECT_EQ(p.p_vaddr, load.p_vaddr);
    EXPECT_EQ(p.p_filesz, 0x10u);
    EXPECT_EQ(p.p_memsz, 0x10u);
    EXPECT_EQ(p.p_align, 1u);
    // The flags are those of the LOAD segment with the write bit taken out.
    EXPECT_EQ(p.p_flags, load.p_flags & ~uint64_t{PF_W});
  }
}

TEST(ElfPositions, SectionSymbolsAddedAfterTheLocals) {
  out_file out(HAS_RELOC);
  zob_section *text = out.add(".text", code_flags, 1, 0, 0, '\xc3');
  zob_section *data = out.add(".data", data_flags, 4, 0, 2, 'd');
  zob_symbol *x = out.z->target->new_symbol(out.z);
  x->name = "x";
  x->section = data;
  x->flags = SYM_LOCAL;
  zob_symbol *y = out.z->target->new_symbol(out.z);
  y->name = "y";
  y->section = text;
  y->flags = SYM_GLOBAL | SYM_FUNCTION;
  // The global is given first on purpose, so that the layout has to reorder: ELF wants the locals
  // ahead of the globals.
  out.symbols = {y, x, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(out.z, out.symbols.data(), 2));
  const zob_elf_file_info *info = laid_out(out);
  ASSERT_EQ(out.z->symbol_count, 4u);
  EXPECT_EQ(out.z->symbols[0], x);
  EXPECT_EQ(out.z->symbols[1], text->symbol);
  EXPECT_EQ(out.z->symbols[2], data->symbol);
  EXPECT_EQ(out.z->symbols[3], y);
  // Entry 0 of the table is the null symbol, so a symbol's number is its place in the array plus
  // one: the .text symbol at 1 gets 2, and y at 3 gets 4. As y is the first global, sh_info is 4
  // as well.
  EXPECT_EQ(info->symtab_hdr.sh_info, 4u);
  EXPECT_EQ(y->format_word.i, 4u);
  EXPECT_EQ(text->symbol->format_word.i, 2u);
  EXPECT_TRUE(out.close());
}

TEST(ElfPositions, LinkerGroupsGoAndStabsLinkTheirStrings) {
  out_file out(HAS_RELOC);
  out.add(".group", SEC_GROUP | SEC_MADE_BY_LINKER | SEC_EXCLUDE, 8);
  zob_section *stab = out.add(".stab", SEC_CONTENTS | SEC_DEBUGGING, 12, 0, 2, 's');
  zob_section *stabstr = out.add(".stabstr", SEC_CONTENTS | SEC_DEBUGGING, 4, 0, 0, 't');
  zob_section *other = out.add(".stabother", SEC_CONTENTS | SEC_DEBUGGING, 4, 0, 0, 'o');
  // Both sections are marked as string tables before the layout. Only the name then tells them
  // apart: .stabstr is .stab with "str" added, and .stabother is not.
  zob_elf_section_data(stabstr)->this_hdr.sh_type = SHT_STRTAB;
  zob_elf_section_data(other)->this_hdr.sh_type = SHT_STRTAB;
  laid_out(out);
  // The group is taken off the section list before numbers are given, so .stab becomes the first
  // section and gets number 1.
  EXPECT_EQ(out.z->section_count, 3u);
  EXPECT_EQ(out.z->sections, stab);
  const zob_elf_section_header &h = zob_elf_section_data(stab)->this_hdr;
  EXPECT_EQ(h.sh_link, zob_elf_section_data(stabstr)->this_idx);
  EXPECT_EQ(h.sh_entsize, 12u);
  EXPECT_EQ(zob_elf_section_data(other)->this_hdr.sh_link, 0u);
  EXPECT_EQ(zob_elf_section_data(stab)->this_idx, 1u);
  EXPECT_TRUE(out.close());
}

TEST(ElfPositions, HeaderSizes) {
  out_file out(EXEC_P | D_PAGED);
  out.add(".text", code_flags, 0x10, 0x400100, 4, '\x90');
  zob_link_job relocatable{};
  relocatable.relocatable = true;
  // A relocatable output has no program headers, so only the 52-byte ELF header counts. The same
  // holds when no job is given.
  EXPECT_EQ(out.z->target->headers_size(out.z, &relocatable), 52);
  EXPECT_EQ(out.z->target->headers_size(out.z, nullptr), 52);
  zob_link_job program{};
  program.executable = true;
  // Without a plan: the headers such a file needs, two here.
  EXPECT_EQ(out.z->target->headers_size(out.z, &program), 52 + 2 * 32);
  // The size worked out for the program, 2 * 32 = 64, is kept with the output, apart from the ELF
  // header's 52 bytes.
  EXPECT_EQ(zob_elf_info(out.z)->output->program_header_bytes, 64u);
}

}  // namespace
