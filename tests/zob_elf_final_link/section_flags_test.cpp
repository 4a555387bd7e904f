// INPUT_SECTION_FLAGS against the ELF flags of real input sections.
#include <string>

#include "tests/zob_elf_final_link/final_link_fixture.h"
#include "zob/elf/elf_link_services.h"
#include "zob/link/section_flag_info.h"
#include "zob/zob.h"
#include "zob/zob_link.h"

namespace {

std::string printed;
// Only the format is kept and the arguments are ignored, which is why the message expected below
// still contains %s.
void print_error(zob_link_job *, const char *format, ...) { printed += format; }

TEST(ElfSectionFlags, WithoutWriteWithAllocMatchesReadOnlyData) {
  testsupport::scratch_dir dir;
  std::string path = finallink::object(
      dir, "f.s", ".section .rodata.r,\"a\",@progbits\n.long 1\n"
                  ".section .data.w,\"aw\",@progbits\n.long 2\n");
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_TRUE(z != nullptr && zob_recognize(z, zob_format_object));
  // The list is linked from `write` to `alloc`. True asks for the flag and false forbids it, so
  // together they mean allocated but not writable.
  zob_section_flag_name alloc{nullptr, "SHF_ALLOC", true, false};
  zob_section_flag_name write{&alloc, "SHF_WRITE", false, false};
  zob_section_flag_info info{0, 0, &write, false};
  zob_link_hooks hooks{};
  hooks.print_error = print_error;
  zob_link_job job{};
  job.hooks = &hooks;
  EXPECT_TRUE(zob_elf_match_section_flags(&job, &info, zob_section_by_name(z, ".rodata.r")));
  EXPECT_FALSE(zob_elf_match_section_flags(&job, &info, zob_section_by_name(z, ".data.w")));
  // The call turned the names into masks: SHF_ALLOC is 2 and SHF_WRITE is 1 in ELF.
  EXPECT_EQ(info.required, 0x2u);
  EXPECT_EQ(info.forbidden, 0x1u);

  printed.clear();
  zob_section_flag_name misspelt{nullptr, "SHF_ALOC", true, false};
  zob_section_flag_info bad{0, 0, &misspelt, false};
  EXPECT_FALSE(zob_elf_match_section_flags(&job, &bad, zob_section_by_name(z, ".rodata.r")));
  EXPECT_EQ(printed, "Unrecognized INPUT_SECTION_FLAG %s\n");
  // A repeated question must still be refused. Empty masks left by the failed first call would
  // otherwise match every section.
  EXPECT_FALSE(zob_elf_match_section_flags(&job, &bad, zob_section_by_name(z, ".rodata.r")));
  zob_close(z);
}

}  // namespace
