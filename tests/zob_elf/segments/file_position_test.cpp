// File offsets given to section headers, and the program header a section
// sits in.
#include <cstdint>
#include <vector>

#include "tests/zob_elf/output/output_fixtures.h"

namespace {

using outtest::output;

// Checks how section headers receive file offsets and how a section is matched to its program
// header. The first two tests place one header and read back its offset, the returned end and the
// linked section. The third lends a hand-built header table to an in-memory output and starts from
// a chosen file position. The last records segment nodes, then attaches program headers, because
// the lookup pairs the two by position.
zob_elf_section_header header(uint32_t type, uint64_t size, uint64_t align) {
  zob_elf_section_header h{};
  h.sh_type = type;
  h.sh_size = size;
  h.sh_addralign = align;
  // Marks the header as not yet placed; the relocation pass gives offsets only to headers that
  // still hold this value.
  h.sh_offset = UINT64_MAX;
  return h;
}

TEST(ElfFilePositions, PlacingOneHeader) {
  struct row {
    uint32_t type;
    uint64_t size, align, offset;
    bool aligned;
    // The expected sh_offset and the returned end. Offset 0x34 with alignment 16 rounds to 0x40
    // and 0x10 bytes end at 0x50; the first SHT_NOBITS row rounds 0x35 to 0x38 and stays there,
    // since it takes no file bytes.
    uint64_t placed, next;
  } rows[] = {
      {SHT_PROGBITS, 0x10, 16, 0x34, true, 0x40, 0x50},
      {SHT_PROGBITS, 0x10, 16, 0x34, false, 0x34, 0x44},
      {SHT_PROGBITS, 0x10, 1, 0x35, true, 0x35, 0x45},
      {SHT_PROGBITS, 0x10, 0, 0x35, true, 0x35, 0x45},
      {SHT_NOBITS, 0x1000, 4, 0x35, true, 0x38, 0x38},
      {SHT_PROGBITS, 0x10, 12, 0x35, true, 0x3c, 0x4c},  // not a power of two
      // Absurd alignments and sizes: the rounding or the end saturates.
      {SHT_PROGBITS, 0x10, uint64_t{1} << 63, 0x8000000000000001ull, true, UINT64_MAX,
       UINT64_MAX},
      {SHT_PROGBITS, 0x10, UINT64_MAX, 2, true, UINT64_MAX, UINT64_MAX},
      {SHT_PROGBITS, UINT64_MAX, 4, 0x100, true, 0x100, UINT64_MAX},
      {SHT_NOBITS, UINT64_MAX, 4, 0x100, true, 0x100, 0x100},
  };
  for (const row &r : rows) {
    zob_elf_section_header h = header(r.type, r.size, r.align);
    EXPECT_EQ(_zob_elf_place_section_in_file(&h, r.offset, r.aligned), r.next)
        << std::hex << r.size << " " << r.align << " " << r.offset;
    EXPECT_EQ(h.sh_offset, r.placed);
  }
}

TEST(ElfFilePositions, PlacingSetsTheSectionPosition) {
  output out("elf32-i386");
  zob_section *s = zob_section_create_with_flags(out.z, ".data", SEC_ALLOC | SEC_LOAD);
  ASSERT_NE(s, nullptr);
  zob_elf_section_header h = header(SHT_PROGBITS, 8, 8);
  // Through this link the placed offset also reaches the section: 0x61 rounds up to 0x68.
  h.section = s;
  EXPECT_EQ(_zob_elf_place_section_in_file(&h, 0x61, true), 0x70u);
  EXPECT_EQ(s->file_position, 0x68);
}

TEST(ElfFilePositions, RelocationSectionsWithoutAnOffset) {
  output out("elf32-i386");
  zob_elf_file_info *info = zob_elf_info(out.z);
  std::vector<zob_elf_section_header> headers = {
      header(SHT_NULL, 0, 0),       header(SHT_REL, 0x18, 4),  header(SHT_PROGBITS, 0x10, 4),
      header(SHT_RELA, 0x24, 4),    header(SHT_REL, 0x10, 4),  header(SHT_REL, 0x8, 16),
  };
  headers[4].sh_offset = 0x10;  // already placed
  std::vector<zob_elf_section_header *> table;
  for (zob_elf_section_header &h : headers) table.push_back(&h);
  zob_elf_section_header **saved_table = info->section_headers;
  uint32_t saved_count = info->section_count;
  info->section_headers = table.data();
  info->section_count = static_cast<uint32_t>(table.size());
  // The walk rounds 0x101 to 0x104, adds 0x18 to reach 0x11c, adds 0x24 to reach 0x140, then adds
  // 8. Header 4 neither moves nor advances the position.
  info->output->next_file_position = 0x101;
  _zob_elf_place_reloc_sections(out.z);
  EXPECT_EQ(headers[0].sh_offset, UINT64_MAX);
  EXPECT_EQ(headers[1].sh_offset, 0x104u);
  EXPECT_EQ(headers[2].sh_offset, UINT64_MAX);
  EXPECT_EQ(headers[3].sh_offset, 0x11cu);
  EXPECT_EQ(headers[4].sh_offset, 0x10u);
  EXPECT_EQ(headers[5].sh_offset, 0x140u);
  EXPECT_EQ(info->output->next_file_position, 0x148u);
  // The vectors are destroyed before the output, so their table must not stay attached.
  info->section_headers = saved_table;
  info->section_count = saved_count;
}

TEST(ElfFilePositions, SegmentHoldingASection) {
  output out("elf32-i386");
  zob_section *a = zob_section_create_with_flags(out.z, ".a", SEC_ALLOC | SEC_LOAD);
  zob_section *b = zob_section_create_with_flags(out.z, ".b", SEC_ALLOC | SEC_LOAD);
  zob_section *c = zob_section_create_with_flags(out.z, ".c", SEC_ALLOC | SEC_LOAD);
  zob_section *both[] = {a, b};
  zob_section *only_b[] = {b};
  ASSERT_TRUE(zob_record_program_header(out.z, 1, false, 0, false, 0, false, false, 2, both));
  ASSERT_TRUE(zob_record_program_header(out.z, 4, false, 0, false, 0, false, false, 1, only_b));
  zob_elf_file_info *info = zob_elf_info(out.z);
  EXPECT_EQ(_zob_elf_segment_holding(out.z, b), nullptr);  // no program headers yet
  zob_elf_program_header phdrs[2] = {};
  info->program_headers = phdrs;
  info->header.e_phnum = 2;
  EXPECT_EQ(_zob_elf_segment_holding(out.z, a), &phdrs[0]);
  // Section b is in both nodes; the first node that lists it wins.
  EXPECT_EQ(_zob_elf_segment_holding(out.z, b), &phdrs[0]);
  EXPECT_EQ(_zob_elf_segment_holding(out.z, c), nullptr);
  info->header.e_phnum = 0;  // fewer headers than nodes
  EXPECT_EQ(_zob_elf_segment_holding(out.z, a), nullptr);
  // The array is a local destroyed before the output, so the pointer is dropped here.
  info->program_headers = nullptr;
}

}  // namespace
