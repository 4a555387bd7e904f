// Pruning and rewriting: CIEs merged across inputs, entries grown for a
// shared output, terminators, offsets of removed and rewritten fields.
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf_link/eh_frame_fixture.h"

namespace {

using ehtest::assemble;
using ehtest::eh_frame_of;
using ehtest::eh_link;
using ehtest::hex;
using ehtest::map_of;
using ehtest::printed;
using testsupport::scratch_dir;

constexpr uint64_t gone = ~uint64_t{0}, no_reloc = ~uint64_t{0} - 1;

uint32_t le32(const std::string &s, size_t at) { return testsupport::read_le(s, at, 4); }

TEST(EhFrameEdit, IdenticalCiesMergeAcrossInputs) {
  scratch_dir dir;
  const char source[] = "int f(int x) { return x + 1; }\n";
  std::string a = elftest::run_clang(dir, "i686-linux", "a.c", source, {"-funwind-tables", "-O1"});
  std::string b = elftest::run_clang(dir, "i686-linux", "b.c", source, {"-funwind-tables", "-O1"});
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  eh_link link(dir);
  zob *first = link.add(a), *second = link.add(b);
  link.parse_all(true);
  const zob_elf_eh_frame_section_map *m1 = map_of(first), *m2 = map_of(second);
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m2, nullptr);
  ASSERT_EQ(m2->count, 2u);
  const zob_elf_eh_frame_entry &kept = m1->entries[0], &merged = m2->entries[0];
  EXPECT_EQ(kept.flags & ZOB_EH_REMOVED, 0);
  EXPECT_NE(merged.flags & ZOB_EH_REMOVED, 0);
  EXPECT_NE(merged.b.cie.bits & ZOB_EH_CIE_MERGED, 0);
  EXPECT_EQ(m2->entries[1].a.cie, &kept);
  EXPECT_EQ(link.state()->fde_count, 2u);
  // The second section keeps only its FDE; its CIE pointer leads back
  // into the first section.
  zob_section *s1 = eh_frame_of(first), *s2 = eh_frame_of(second);
  EXPECT_EQ(s2->size, _zob_elf_eh_output_entry_size(&m2->entries[1], 4));
  s1->output_offset = 0;
  s2->output_offset = s1->size;
  std::string out = link.rewrite(s2);
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(le32(out, 4), s2->output_offset + 4 - kept.new_offset);
  // Offsets in the merged CIE are gone; the FDE's move down.
  EXPECT_EQ(_zob_elf_eh_frame_map_offset(link.output, &link.job, s2, 0), gone);
  uint32_t fde_at = m2->entries[1].offset;
  EXPECT_EQ(_zob_elf_eh_frame_map_offset(link.output, &link.job, s2, fde_at + 12), 12u);
}

// The personality is part of the CIE: the same personality link entry and
// output section merge "zPLR" CIEs of two C++ objects.
TEST(EhFrameEdit, PersonalityCiesMergeThroughTheLinkEntry) {
  scratch_dir dir;
  const char source[] =
      "int thrower(int x) { if (x) throw x; return 0; }\n"
      "int catcher(int x) { try { return thrower(x); } catch (int e) { return e; } }\n";
  std::vector<std::string> flags{"-fPIC", "-fexceptions", "-O1"};
  std::string a = elftest::run_clang(dir, "i686-linux", "a.cpp", source, flags);
  std::string b = elftest::run_clang(dir, "i686-linux", "b.cpp", source, flags);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  eh_link link(dir);
  zob *first = link.add(a), *second = link.add(b);
  link.enter_globals(first);
  link.enter_globals(second);
  link.parse_all(true);
  const zob_elf_eh_frame_section_map *m1 = map_of(first), *m2 = map_of(second);
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m2, nullptr);
  int merged = 0, kept_in_second = 0;
  for (uint32_t i = 0; i < m2->count; ++i) {
    const zob_elf_eh_frame_entry &e = m2->entries[i];
    if ((e.flags & ZOB_EH_IS_CIE) != 0) {
      if ((e.b.cie.bits & ZOB_EH_CIE_MERGED) != 0) ++merged;
      if ((e.flags & ZOB_EH_REMOVED) == 0) ++kept_in_second;
    } else {
      // Every FDE of the second input uses a CIE of the first.
      EXPECT_GE(e.a.cie, &m1->entries[0]);
      EXPECT_LT(e.a.cie, &m1->entries[m1->count]);
    }
  }
  EXPECT_GE(merged, 1);
  EXPECT_EQ(kept_in_second, 0);
}

// A CIE with the "eh" augmentation and one FDE.
std::string eh_frames() {
  return "  .text\nf:\n  ret\n"
         "  .section .eh_frame,\"a\",@progbits\n"
         "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 1\n  .asciz \"eh\"\n"
         "  .long 0\n  .uleb128 1\n  .sleb128 -4\n  .byte 8\n  .byte 0x0c, 4, 4\ncie_end:\n"
         "  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n  .long f\n  .long 1\n"
         "  .byte 0x41\nfde_end:\n";
}

TEST(EhFrameEdit, EhAugmentationNeverMerges) {
  scratch_dir dir;
  std::string a = assemble(dir, "eh1.s", eh_frames()), b = assemble(dir, "eh2.s", eh_frames());
  ASSERT_FALSE(a.empty());
  eh_link link(dir);
  zob *first = link.add(a), *second = link.add(b);
  link.parse_all(true);
  ASSERT_NE(map_of(first), nullptr);
  ASSERT_NE(map_of(second), nullptr);
  const zob_elf_eh_frame_entry &c2 = map_of(second)->entries[0];
  EXPECT_EQ(c2.flags & ZOB_EH_REMOVED, 0);
  EXPECT_EQ(c2.b.cie.bits & ZOB_EH_CIE_MERGED, 0);
  EXPECT_EQ(map_of(second)->entries[1].a.cie, &c2);
}

// An empty augmentation, an absolute FDE for f (kept) and one for g in a
// dropped section, then the terminator.
const char empty_aug[] =
    "  .text\nf:\n  ret\n  .section .text.g,\"ax\",@progbits\ng:\n  ret\n"
    "  .section .eh_frame,\"a\",@progbits\n"
    "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 1\n  .asciz \"\"\n"
    "  .uleb128 1\n  .sleb128 -4\n  .byte 8\n  .byte 0x0c, 4, 4, 0x88, 1, 0, 0\ncie_end:\n"
    "  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n  .long f\n  .long 16\n"
    "  .byte 0x41, 0x0e, 8, 0\nfde_end:\n"
    "  .long gde_end - gde_id\ngde_id:\n  .long gde_id - cie\n  .long g\n  .long 4\n"
    "  .byte 0x41, 0, 0, 0\ngde_end:\n"
    "  .long 0\n";

TEST(EhFrameEdit, SharedOutputGainsZrAndRealigns) {
  scratch_dir dir;
  std::string path = assemble(dir, "abs.s", empty_aug);
  ASSERT_FALSE(path.empty());
  eh_link link(dir, true);
  zob *in = link.add(path, {".text.g"});
  _zob_elf_eh_begin_parsing(&link.job);
  link.state()->build_table = true;
  link.parse(in, true);
  EXPECT_TRUE(printed.empty());
  const zob_elf_eh_frame_section_map *map = map_of(in);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->count, 4u);
  zob_section *s = eh_frame_of(in);
  EXPECT_EQ(s->raw_size, 20u + 20 + 20 + 4);
  EXPECT_EQ(s->size, 24u + 20 + 4);
  EXPECT_NE(map->entries[2].flags & ZOB_EH_REMOVED, 0);
  // The relocated initial location of f (0x1000) at input offset 28.
  std::string out = link.rewrite(s, {{28, 0x1000}});
  EXPECT_EQ(hex(out),
            "14000000"
            "00000000"
            "01"
            "7a5200"
            "01"
            "7c"
            "08"
            "01"
            "1b"
            "0c04048801"
            "0000"
            "10000000"
            "1c000000"
            "e0efffff"
            "10000000"
            "00"
            "410e08"
            "00000000");
  // 0x1000 - (0x2000 + 24 + 8) = -0x1020.
  EXPECT_EQ(le32(out, 32), 0xffffefe0u);
  const zob_elf_eh_frame_link_state *st = link.state();
  ASSERT_NE(st->table, nullptr);
  ASSERT_EQ(st->table_fill, 1u);
  EXPECT_EQ(st->table[0].initial_location, 0x1000u);
  EXPECT_EQ(st->table[0].fde_address, 0x2000u + 24);
  // The initial location needs no relocation now; the dropped FDE's bytes
  // go; the instructions move past the inserted byte.
  EXPECT_EQ(_zob_elf_eh_frame_map_offset(link.output, &link.job, s, 28), no_reloc);
  EXPECT_EQ(_zob_elf_eh_frame_map_offset(link.output, &link.job, s, 48), gone);
  EXPECT_EQ(_zob_elf_eh_frame_map_offset(link.output, &link.job, s, 36), 24u + 17);
  EXPECT_EQ(_zob_elf_eh_frame_map_offset(link.output, &link.job, s, 60), 44u);
  EXPECT_EQ(_zob_elf_eh_frame_map_offset(link.output, &link.job, s, 64), 48u);
}

TEST(EhFrameEdit, OnlyTheLastInputKeepsItsTerminator) {
  scratch_dir dir;
  std::string a = assemble(dir, "t1.s", empty_aug), b = assemble(dir, "t2.s", empty_aug);
  eh_link link(dir);
  zob *first = link.add(a), *second = link.add(b);
  link.parse_all(true);
  ASSERT_NE(map_of(first), nullptr);
  ASSERT_NE(map_of(second), nullptr);
  EXPECT_NE(map_of(first)->entries[3].flags & ZOB_EH_REMOVED, 0);
  EXPECT_EQ(map_of(second)->entries[3].flags & ZOB_EH_REMOVED, 0);
}

TEST(EhFrameEdit, AlignedFdeEncodingPreventsTheTable) {
  scratch_dir dir;
  std::string path =
      assemble(dir, "aligned.s",
               "  .text\nf:\n  ret\n  .section .eh_frame,\"a\",@progbits\n"
               "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 1\n  .asciz \"zR\"\n"
               "  .uleb128 1\n  .sleb128 -4\n  .byte 8\n  .uleb128 1\n  .byte 0x50\ncie_end:\n"
               "  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n  .long f\n  .long 1\n"
               "  .uleb128 0\nfde_end:\n");
  ASSERT_FALSE(path.empty());
  eh_link link(dir, true);
  zob *in = link.add(path);
  _zob_elf_eh_begin_parsing(&link.job);
  link.state()->build_table = true;
  link.parse(in, true);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "%P: fde encoding in %B(%A) prevents .eh_frame_hdr table being created.\n");
  EXPECT_FALSE(link.state()->build_table);
  EXPECT_EQ(link.state()->fde_count, 1u);
}

// A buffer too small for the grown entries is an assertion report, and
// the bytes stay as they came.
TEST(EhFrameEdit, RewriteRefusesATooSmallBuffer) {
  scratch_dir dir;
  std::string path = assemble(dir, "small.s", empty_aug);
  eh_link link(dir, true);
  zob *in = link.add(path, {".text.g"});
  _zob_elf_eh_begin_parsing(&link.job);
  link.parse(in, true);
  zob_section *s = eh_frame_of(in);
  std::string buffer(s->raw_size, '\x5a');
  EXPECT_FALSE(_zob_elf_eh_frame_rewrite(link.output, &link.job, s,
                                         reinterpret_cast<uint8_t *>(buffer.data()), 8));
  EXPECT_EQ(buffer, std::string(s->raw_size, '\x5a'));
}

// A size that is no multiple of the pointer width fails the write with
// "Bad value" instead of ending the process.
TEST(EhFrameEdit, SizeOffThePointerWidthIsABadValue) {
  scratch_dir dir;
  std::string path = assemble(dir, "odd.s", empty_aug);
  eh_link link(dir, true);
  zob *in = link.add(path, {".text.g"});
  link.parse_all(true);
  zob_section *s = eh_frame_of(in);
  ASSERT_NE(_zob_elf_eh_section_map(s), nullptr);
  s->size = 46;
  std::string buffer(s->raw_size, '\0');
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(_zob_elf_emit_eh_frame(link.output, &link.job, s,
                                      reinterpret_cast<uint8_t *>(buffer.data())));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
}

}  // namespace
