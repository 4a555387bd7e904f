// What the library core asks of ELF files, the whole-file digest, and ELF
// images read from another address space.
#include <cstring>

#include "elf_fixtures.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using elftest::open_object_file;
using testsupport::scratch_dir;

// The order of the sections is relied on below: after the null header at index 0 come .text at 1,
// .bss at 2 and the section name table at 3. The .bss has a size of 16 but no bytes in the file.
// The sections must be added before build(), which makes the image from them.
image small_object() {
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\x90\xc3"});
  im.sections.push_back({".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0, std::string(16, '\0')});
  im.build();
  return im;
}

TEST(ElfCoreQueries, ClassAddressesAndGlobalPointer) {
  scratch_dir dir;
  holder z(open_object(dir, small_object().bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(zob_target_address_bits(z), 32);
  EXPECT_EQ(zob_sign_extends_addresses(z), 0);
  char text[32];
  // A 32-bit file prints its addresses with eight digits, so 0x1234 is padded with zeros on the
  // left.
  zob_format_address(z, text, 0x1234);
  EXPECT_STREQ(text, "00001234");
  zob_set_gp_size(z, 8);
  EXPECT_EQ(zob_get_gp_size(z), 8u);
  _zob_set_gp_value(z, 0x8000);
  EXPECT_EQ(_zob_get_gp_value(z), 0x8000u);
  // The value set through the general call has to arrive in the ELF data of the file, where ELF
  // code reads it directly.
  EXPECT_EQ(zob_elf_info(z)->gp, 0x8000u);

  // Index 0 selects the back end's main machine number, which is 3 for i386. The higher indexes
  // ask for alternatives, and both one without an entry and one beyond the list are refused.
  EXPECT_TRUE(zob_use_alt_machine_code(z, 0));
  EXPECT_EQ(zob_elf_info(z)->header.e_machine, 3);
  EXPECT_FALSE(zob_use_alt_machine_code(z, 1));  // the i386 back end has none
  EXPECT_FALSE(zob_use_alt_machine_code(z, 3));
}

// The sizes are looked up by vector name without an open file. A vector that is not ELF, such as
// pe-i386, answers 0.
TEST(ElfCoreQueries, PageSizes) {
  EXPECT_EQ(zob_target_max_page_size("elf32-i386"), 0x1000u);
  EXPECT_EQ(zob_target_common_page_size("elf32-i386"), 0x1000u);
  EXPECT_EQ(zob_target_max_page_size("elf32-little"), 1u);
  EXPECT_EQ(zob_target_max_page_size("pe-i386"), 0u);
  // Setting one generic vector sets its other byte order too.
  zob_set_target_max_page_size("elf32-little", 0x2000);
  EXPECT_EQ(zob_target_max_page_size("elf32-big"), 0x2000u);
  // The change made to the generic pair must not reach a vector with a page size of its own.
  EXPECT_EQ(zob_target_max_page_size("elf32-i386"), 0x1000u);
  // The setting belongs to the target and not to a file, so it outlives this test. Putting 1 back
  // keeps later tests in the same process from seeing 0x2000.
  zob_set_target_max_page_size("elf32-little", 1);
  EXPECT_EQ(zob_target_max_page_size("elf32-big"), 1u);
}

// The compiler puts an inline C++ function into a section group named after its mangled symbol.
// The message format adds that group name in brackets for a member, but not for the .group section
// itself.
TEST(ElfCoreQueries, SectionMessagesNameTheGroup) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::elf_i386, "g.cpp",
      "inline int one() { return 1; }\nint use() { return one(); }\n", {"-ffunction-sections"});
  holder z(open_object_file(object));
  ASSERT_NE(z.z, nullptr);
  zob_section *member = zob_section_by_name(z, ".text._Z3onev");
  ASSERT_NE(member, nullptr);
  // The default handler prints to standard error, so each call gets its own capture, and the
  // second check cannot see the text of the first.
  testing::internal::CaptureStderr();
  _zob_default_error_handler("%A", member);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find(".text._Z3onev[_Z3onev]"), std::string::npos) << printed;
  testing::internal::CaptureStderr();
  _zob_default_error_handler("%A", zob_section_by_name(z, ".group"));
  printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("["), std::string::npos) << printed;
}

// Receives the digest piece by piece and joins the pieces in the order of the calls; "argument" is
// the string handed in with the callback.
void collect(const void *bytes, uint64_t length, void *argument) {
  static_cast<std::string *>(argument)->append(static_cast<const char *>(bytes), length);
}

TEST(ElfDigest, HeadersWithoutOffsetsThenEachSectionAndItsContents) {
  scratch_dir dir;
  image im = small_object();
  holder z(open_object(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  std::string digest;
  ASSERT_TRUE(zob_elf32_digest_contents(z, collect, &digest));
  // File header, then per header its 40 bytes and, unless NOBITS, contents:
  // the null header, .text (2), .bss (none), .shstrtab.
  uint64_t names = zob_elf_info(z)->section_headers[3]->sh_size;
  // The size is 52 + 160 + 2 = 214 bytes plus the name table. Asserting it first keeps the fixed
  // positions used below inside the string.
  ASSERT_EQ(digest.size(), 52u + 4 * 40 + 2 + names);
  EXPECT_EQ(digest.compare(0, 28, im.bytes, 0, 28), 0);
  EXPECT_EQ(digest.substr(28, 8), std::string(8, '\0'));  // e_phoff and e_shoff
  EXPECT_EQ(digest.substr(52, 40), std::string(40, '\0'));
  // The first header after the null one starts at 52 + 40 = 92 and its contents follow 40 bytes
  // later, at 132.
  EXPECT_EQ(digest.substr(52 + 40 + 40, 2), "\x90\xc3");
  // Within a section header the file offset is the four bytes at position 16, here 92 + 16 = 108.
  EXPECT_EQ(digest.substr(52 + 40 + 16, 4), std::string(4, '\0'));  // offsets cleared
}

// The address space the image is read from: the file's loadable segments
// at their addresses.
struct address_space {
  uint64_t base = 0;
  std::string bytes;
  int reads = 0;
} space;

// The callback has no argument for its own data, so the address space has to be a global. Success
// is 0 and failure is an errno value returned directly.
int read_space(uint64_t address, void *buffer, uint64_t length) {
  space.reads++;
  // Written with subtractions so that a huge address or length cannot wrap around. With 0x100
  // bytes at base 0x1000, a read at 0x10f0 has 0x10 bytes left: a length of 0x10 passes and 0x11
  // fails.
  if (address < space.base || address - space.base > space.bytes.size() ||
      length > space.bytes.size() - (address - space.base))
    return EFAULT;
  std::memcpy(buffer, space.bytes.data() + (address - space.base), length);
  return 0;
}

TEST(ElfFromMemory, ImageWhoseSectionHeadersAreNotLoaded) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "p.c",
                                            "int v = 7;\nvoid _start(void) { for (;;) {} }\n");
  std::string exe = testsupport::link_elf(dir, "p", {"-e", "_start", "-nostdlib", object});
  ASSERT_FALSE(exe.empty());
  holder file(open_object_file(exe));
  ASSERT_NE(file.z, nullptr);
  zob_elf_file_info *info = zob_elf_info(file);
  std::string bytes = testsupport::read_file(exe);
  uint64_t low = UINT64_MAX, high = 0;
  for (uint32_t i = 0; i < info->header.e_phnum; i++) {
    const zob_elf_program_header &p = info->program_headers[i];
    if (p.p_type != PT_LOAD) continue;
    // Rounds down to the segment's alignment: 0x8049010 with an alignment of 0x1000 gives
    // 0x8049000. The upper end gets one whole alignment unit extra, which leaves room for reads
    // rounded up to a page.
    low = std::min(low, p.p_vaddr / p.p_align * p.p_align);
    high = std::max(high, p.p_vaddr + p.p_memsz + p.p_align);
  }
  space.base = low;
  // Zero filling stands for the gaps between segments and for memory beyond a segment's file
  // bytes, as a loader would leave them.
  space.bytes.assign(high - low, '\0');
  for (uint32_t i = 0; i < info->header.e_phnum; i++) {
    const zob_elf_program_header &p = info->program_headers[i];
    // Replaces as many bytes as it writes, so later segments keep their positions. What belongs to
    // no segment never gets into the space.
    if (p.p_type == PT_LOAD) space.bytes.replace(p.p_vaddr - low, p.p_filesz, bytes, p.p_offset, p.p_filesz);
  }

  // Starts at 1 so that the 0 expected below can only come from the call.
  uint64_t load_base = 1;
  zob *image_z = zob_elf32_file_from_memory(file, low, &load_base, read_space);
  ASSERT_NE(image_z, nullptr) << zob_error_message(zob_get_error());
  holder in_memory(image_z);
  EXPECT_STREQ(in_memory->filename, "<in-memory>");
  EXPECT_EQ(load_base, 0u);  // linked at its own addresses
  EXPECT_NE(in_memory->flags & ZOB_MEMORY_BACKED, 0u);
  ASSERT_TRUE(zob_recognize(in_memory, zob_format_object)) << zob_error_message(zob_get_error());
  EXPECT_STREQ(in_memory->target->target_name, "elf32-i386");
  EXPECT_EQ(in_memory->section_count, 0u);
  EXPECT_EQ(zob_elf_info(in_memory)->header.e_phnum, info->header.e_phnum);
  EXPECT_EQ(in_memory->start_address, file->start_address);

  // A failing read is the callback's errno.
  space.bytes.clear();
  // With no bytes left even the first read fails. The load base may be null when the caller does
  // not want it.
  EXPECT_EQ(zob_elf32_file_from_memory(file, low, nullptr, read_space), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
  EXPECT_EQ(errno, EFAULT);
}

}  // namespace

namespace {

// Setting the core format on a file open for writing has to create the ELF data and the core
// record, although no core contents were read.
TEST(ElfFileInfo, CoreFilesGetTheirCoreInfo) {
  testsupport::scratch_dir dir;
  std::string path = dir.file("core");
  holder z(zob_open_write(path.c_str(), "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  ASSERT_TRUE(zob_set_format(z, zob_format_core));
  zob_elf_file_info *info = zob_elf_info(z);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->core, nullptr);
  EXPECT_EQ(info->core->signal, 0);
  EXPECT_EQ(info->private_data_kind, 10u);
  EXPECT_NE(info->output, nullptr);
}

}  // namespace
