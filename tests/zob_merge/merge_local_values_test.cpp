// Local symbols and section-symbol relocations in merged string sections:
// the ELF entry points map them to where the merged copy of their string
// lands.
#include <gtest/gtest.h>

#include <string>

#include "section_fixture.h"
#include "zob/elf/elf_backend.h"

using namespace mergetest;
using namespace std::string_literals;

namespace {

constexpr uint32_t STRINGS = SEC_MERGE | SEC_STRINGS;
constexpr uint32_t MERGED_KIND = 2u << ZOB_SEC_INFO_KIND_SHIFT;

// Makes `s` look like an ELF section whose edit is the merge `info`.
void as_merged_elf_section(zob_section *s, zob_elf_section_info *data,
                           zob_merge_section_info *info) {
  data->edit_info = info;
  s->backend_data = data;
  s->state_bits = (s->state_bits & ~ZOB_SEC_INFO_KIND_MASK) | MERGED_KIND;
}

TEST(MergeLocalValues, LocalValueAndSectionAddendFollowTheMergedString) {
  output_file out;
  zob_section *o = out.section(".rodata", 0, 0);
  o->vma = 0x1000;
  input_file a("a.o"), b("b.o");
  zob_section *sa = a.add(".rodata.str", "xyz\0abc\0"s, STRINGS, 1, 0, o);
  zob_section *sb = b.add(".rodata.str", "abc\0bc\0"s, STRINGS, 1, 0, o);
  zob_merge_info *kinds = nullptr;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(_zob_add_merge_section(a.z, &kinds, sa, &ia));
  ASSERT_TRUE(_zob_add_merge_section(b.z, &kinds, sb, &ib));
  ASSERT_TRUE(_zob_merge_all_sections(nullptr, nullptr, kinds, nullptr));
  zob_elf_section_info da{}, db{};
  as_merged_elf_section(sa, &da, ia);
  as_merged_elf_section(sb, &db, ib);

  // Offset 5 of b.o (the "c" of its "bc", value 4 plus addend 1) lands on
  // the "c" of a.o's "abc".
  zob_elf_symbol_entry local{};
  local.st_value = 4;
  zob_section *place = sb;
  uint64_t abc_in_a = 4;
  EXPECT_EQ(_zob_elf_local_symbol_value(nullptr, &local, &place, 1), abc_in_a + 2);
  EXPECT_EQ(place, sa);

  // A section symbol's relocation: the addend names the string; it comes
  // back relative to the section the value is given for.
  zob_elf_symbol_entry section_symbol{};
  section_symbol.st_info = 3;  // STT_SECTION
  place = sb;
  zob_elf_reloc_entry reloc{0, 0, 0};  // "abc" of b.o
  uint64_t answer = _zob_elf_local_reloc_addend_fix(nullptr, &section_symbol, &place, &reloc);
  EXPECT_EQ(place, sa);
  EXPECT_EQ(answer, 0x1000u + sb->output_offset);
  EXPECT_EQ(static_cast<uint64_t>(reloc.r_addend) + answer,
            o->vma + sa->output_offset + abc_in_a);

  sa->backend_data = sb->backend_data = nullptr;
  _zob_merge_release(kinds);
}

}  // namespace
