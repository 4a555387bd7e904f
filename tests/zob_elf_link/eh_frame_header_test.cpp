// The `.eh_frame_hdr` section: when it is dropped, its size, its encoded
// `.eh_frame` pointer and its sorted search table.
#include <cstdlib>
#include <string>

#include "tests/zob_elf_link/eh_frame_fixture.h"

namespace {

using ehtest::assemble;
using ehtest::eh_link;
using ehtest::hex;
using testsupport::scratch_dir;

struct header_link : eh_link {
  explicit header_link(const scratch_dir &dir) : eh_link(dir) {
    job.eh_frame_hdr = true;
    out_hdr = zob_section_create(output, ".eh_frame_hdr");
    out_hdr->vma = 0x8000;
    out_eh->vma = 0x8100;
    // The header is an input of the dynamic holder placed in its own
    // output section; here it stands for both.
    hdr = out_hdr;
    hdr->output_section = out_hdr;
    state()->header_section = hdr;
  }
  std::string bytes() {
    uint8_t *b = nullptr;
    EXPECT_TRUE(_zob_elf_build_eh_frame_hdr(output, &job, &b));
    std::string out(reinterpret_cast<char *>(b), b != nullptr ? hdr->size : 0);
    std::free(b);
    return out;
  }
  zob_section *out_hdr, *hdr;
};

TEST(EhFrameHeader, LoneTerminatorDropsTheHeader) {
  scratch_dir dir;
  std::string path = assemble(dir, "term.s", "  .section .eh_frame,\"a\",@progbits\n  .long 0\n");
  ASSERT_FALSE(path.empty());
  header_link link(dir);
  link.add(path);
  EXPECT_FALSE(_zob_elf_output_has_eh_frame(&link.job));
  EXPECT_TRUE(_zob_elf_maybe_drop_eh_frame_hdr(&link.job));
  EXPECT_EQ(link.state()->header_section, nullptr);
  EXPECT_NE(link.hdr->flags & SEC_EXCLUDE, 0u);
}

TEST(EhFrameHeader, WithoutTableEightBytes) {
  scratch_dir dir;
  header_link link(dir);
  link.state()->fde_count = 3;
  link.state()->build_table = false;
  ASSERT_TRUE(_zob_elf_size_eh_frame_hdr(link.output, &link.job));
  EXPECT_EQ(link.hdr->size, 8u);
  EXPECT_EQ(hex(link.bytes()),
            "011bffff"
            "fc000000");
}

TEST(EhFrameHeader, RowsSortedAndPointerEncoded) {
  scratch_dir dir;
  header_link link(dir);
  zob_elf_eh_frame_link_state *st = link.state();
  st->build_table = true;
  st->fde_count = 2;
  ASSERT_TRUE(_zob_elf_size_eh_frame_hdr(link.output, &link.job));
  EXPECT_EQ(link.hdr->size, 12u + 16);
  st->table = static_cast<zob_elf_eh_search_row *>(calloc(2, sizeof(zob_elf_eh_search_row)));
  st->table[0] = {0x2000, 0x8120};
  st->table[1] = {0x1000, 0x8140};
  st->table_fill = 2;
  // 0x8100 - 0x8004 at offset 4; rows relative to 0x8000.
  EXPECT_EQ(hex(link.bytes()),
            "01"
            "1b"
            "03"
            "3b"
            "fc000000"
            "02000000"
            "0090ffff"
            "40010000"
            "00a0ffff"
            "20010000");
  // One row short: the section keeps its size, with zeros after 8 bytes.
  st->table_fill = 1;
  EXPECT_EQ(hex(link.bytes()),
            "011bffff"
            "fc000000" +
                std::string(40, '0'));
  EXPECT_TRUE(_zob_elf_eh_search_row_compare(&st->table[0], &st->table[1]) < 0);
}

}  // namespace
