// The remaining generic ELF entry points, one case each: offsets in edited
// and reversed sections, local values, program headers for callers, a file
// read through a callback, and the generic back end's relocation class.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf/copy/copy_fixtures.h"
#include "zob/zob.h"
#include "zob/zob_link.h"
#include "zob/zob_merge.h"

namespace {

using testsupport::compile;
using testsupport::scratch_dir;
using testsupport::target;

// Counts calls of failing_read across the whole test program, so a test sets it to 0 before
// relying on it.
int reads = 0;
int failing_read(uint64_t, void *, uint64_t) {
  reads++;
  return EFAULT;
}

TEST(ElfEntryPoints, SmallOperations) {
  scratch_dir dir;
  std::string exe = testsupport::link_elf(
      dir, "p", {"-static", compile(dir, target::elf_i386, "p.s", copytest::exit42_source)});
  std::string pe = compile(dir, target::mingw_i386, "c.c", "int c;\n");
  ASSERT_FALSE(exe.empty());
  ASSERT_FALSE(pe.empty());
  elftest::holder in(elftest::open_object_file(exe));
  ASSERT_NE(in.z, nullptr);
  zob_section *text = zob_section_by_name(in, ".text");
  ASSERT_NE(text, nullptr);

  // Offsets: unchanged, then counted from the end of a reversed copy.
  EXPECT_EQ(_zob_elf_output_offset_of(in, nullptr, text, 4), 4u);
  // The section belongs to the open file and serves again below as the symbol's section, so its
  // flags are put back after the reversed case.
  uint32_t flags = text->flags;
  text->flags |= 0x4000000;
  EXPECT_EQ(_zob_elf_output_offset_of(in, nullptr, text, 4), text->size - 4 - 4);
  text->flags = flags;

  // In an edited ".stab" section: moved back by the entries removed before
  // the offset, all ones inside a removed entry, past the edit by the size
  // lost.
  uint64_t skips[3] = {0, 0, 12};
  // Three entries of 12 bytes make up the raw 36, and dropping the middle one leaves 24. Offset 4
  // lies in entry 0 and stays; 16 lies in the removed entry 1; 28 lies in entry 2 and becomes 28 -
  // 12 = 16; 40 is past the raw end and becomes 40 - 36 + 24 = 28.
  uint64_t strings[3] = {1, ZOB_STAB_REMOVED, 5};
  zob_stab_section_edit edit{};
  edit.cumulative_skips = skips;
  edit.string_indexes = strings;
  edit.count = 3;
  zob_section stab{};
  stab.size = 24;
  stab.raw_size = 36;
  stab.state_bits = 1u << ZOB_SEC_INFO_KIND_SHIFT;
  zob_elf_section_info stab_data{};
  stab_data.edit_info = &edit;
  stab.backend_data = &stab_data;
  EXPECT_EQ(_zob_elf_output_offset_of(in, nullptr, &stab, 4), 4u);
  EXPECT_EQ(_zob_elf_output_offset_of(in, nullptr, &stab, 16), ZOB_STAB_REMOVED);
  EXPECT_EQ(_zob_elf_output_offset_of(in, nullptr, &stab, 28), 16u);
  EXPECT_EQ(_zob_elf_output_offset_of(in, nullptr, &stab, 40), 28u);

  // A local symbol outside merged sections: its value plus the addend.
  zob_elf_symbol_entry symbol{};
  symbol.st_value = 0x10;
  // The section is passed by address because the call may replace it; here it has to come back
  // unchanged.
  zob_section *place = text;
  EXPECT_EQ(_zob_elf_local_symbol_value(in, &symbol, &place, 6), 0x16u);
  EXPECT_EQ(place, text);

  // Program headers for callers.
  uint32_t count = zob_elf_info(in)->header.e_phnum;
  // Stops the test before headers[0] is read from an empty vector.
  ASSERT_GT(count, 0u);
  // The bound is in bytes, 64 for each header, while the copying call below returns a number of
  // headers: two headers give 128 here and 2 there.
  EXPECT_EQ(zob_elf_program_headers_bound(in), 64 * static_cast<int64_t>(count));
  std::vector<zob_elf_program_header> headers(count);
  EXPECT_EQ(zob_elf_copy_out_program_headers(in, headers.data()), count);
  EXPECT_EQ(headers[0].p_type, zob_elf_info(in)->program_headers[0].p_type);
  // A COFF object is a readable input without program headers, so both calls must answer -1, which
  // cannot be mistaken for a count of zero.
  zob *coff = zob_open_read(pe.c_str(), nullptr);
  ASSERT_NE(coff, nullptr);
  elftest::holder coff_holder(coff);
  ASSERT_TRUE(zob_recognize(coff, zob_format_object));
  EXPECT_EQ(zob_elf_program_headers_bound(coff), -1);
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  EXPECT_EQ(zob_elf_copy_out_program_headers(coff, headers.data()), -1);

  // A file from memory goes through the back end's reader and its callback.
  reads = 0;
  // The first read fails and must not be retried, hence one call; the callback's errno value
  // surfaces as a system call error.
  EXPECT_EQ(zob_elf_file_from_memory(in, 0x400000, nullptr, failing_read), nullptr);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(zob_get_error(), zob_err_syscall);
  // A template that is not ELF is turned down before memory is touched, so the count stays at 1.
  EXPECT_EQ(zob_elf_file_from_memory(coff, 0, nullptr, failing_read), nullptr);
  EXPECT_EQ(reads, 1);

  // The generic hook gives the same class without looking at the relocation, which is why null
  // will do.
  EXPECT_EQ(zob_elf32_generic_backend.reloc_class_hook(nullptr), 0);
}

// Memory laid out as the system maps a program: every LOAD brings in whole
// pages of the file, so the section headers at the end come in too.
struct mapped_pages {
  uint64_t address = 0;
  std::string bytes;
};
// Filled by the test and read by read_pages, which ignores the callback's context, so the test
// must clear it before adding its own pages.
std::vector<mapped_pages> pages;

// A request must fit inside one entry; one that runs from one entry into the next fails with
// EFAULT even if the addresses are contiguous. The comparisons subtract instead of adding address
// and length, so large values cannot wrap past the check.
int read_pages(uint64_t address, void *buffer, uint64_t length) {
  for (const mapped_pages &m : pages)
    if (address >= m.address && address - m.address <= m.bytes.size() &&
        length <= m.bytes.size() - (address - m.address)) {
      std::memcpy(buffer, m.bytes.data() + (address - m.address), length);
      return 0;
    }
  return EFAULT;
}

TEST(ElfEntryPoints, FileReadFromMemory) {
  scratch_dir dir;
  std::string exe = testsupport::link_elf(
      dir, "p", {"-static", compile(dir, target::elf_i386, "p.s", copytest::exit42_source)});
  ASSERT_FALSE(exe.empty());
  elftest::holder in(elftest::open_object_file(exe));
  ASSERT_NE(in.z, nullptr);
  const zob_elf_file_info *info = zob_elf_info(in);
  std::string file = testsupport::read_file(exe);
  pages.clear();
  uint64_t header_address = 0;
  for (uint32_t i = 0; i < info->header.e_phnum; i++) {
    const zob_elf_program_header &p = info->program_headers[i];
    if (p.p_type != PT_LOAD) continue;
    // The alignment is a divisor in the rounding below.
    ASSERT_GT(p.p_align, 0u);
    // The range is widened to whole alignment units: offset 0x1010 with 0x20 bytes and alignment
    // 0x1000 gives 0x1000 to 0x2000. substr stops at the end of the file, so resize adds zeros for
    // the rest of the last page.
    uint64_t start = p.p_offset / p.p_align * p.p_align;
    uint64_t end = (p.p_offset + p.p_filesz + p.p_align - 1) / p.p_align * p.p_align;
    std::string bytes = file.substr(start, end - start);
    bytes.resize(end - start, '\0');
    pages.push_back({p.p_vaddr / p.p_align * p.p_align, bytes});
    // Only a segment whose pages begin at file offset 0 brings in the ELF header. Taking the
    // offset from the address gives where byte 0 of the file lies in memory.
    if (start == 0 && header_address == 0) header_address = p.p_vaddr - p.p_offset;
  }
  ASSERT_NE(header_address, 0u);

  // Starts at a value other than the expected 0, so the check below shows that the call stored a
  // result. Zero is right because the pages sit at the addresses the program was linked for.
  uint64_t load_base = 1;
  zob *image = zob_elf_file_from_memory(in, header_address, &load_base, read_pages);
  ASSERT_NE(image, nullptr) << zob_error_message(zob_get_error());
  elftest::holder memory(image);
  EXPECT_EQ(load_base, 0u);
  ASSERT_TRUE(zob_recognize(memory, zob_format_object)) << zob_error_message(zob_get_error());
  EXPECT_STREQ(memory->target->target_name, in->target->target_name);
  EXPECT_EQ(memory->start_address, in->start_address);
  const zob_elf_file_info *read_back = zob_elf_info(memory);
  ASSERT_EQ(read_back->header.e_phnum, info->header.e_phnum);
  for (uint32_t i = 0; i < info->header.e_phnum; i++) {
    EXPECT_EQ(read_back->program_headers[i].p_type, info->program_headers[i].p_type) << i;
    EXPECT_EQ(read_back->program_headers[i].p_vaddr, info->program_headers[i].p_vaddr) << i;
    EXPECT_EQ(read_back->program_headers[i].p_filesz, info->program_headers[i].p_filesz) << i;
  }
  // Sections can match only if the section headers were found in the mapped pages; equal counts
  // also rule out extra sections that the lookup by name would miss.
  ASSERT_EQ(memory->section_count, in->section_count);
  for (zob_section *s = in->sections; s != nullptr; s = s->next) {
    zob_section *m = zob_section_by_name(memory, s->name);
    ASSERT_NE(m, nullptr) << s->name;
    EXPECT_EQ(m->vma, s->vma) << s->name;
    EXPECT_EQ(m->size, s->size) << s->name;
  }
  zob_section *text = zob_section_by_name(memory, ".text");
  ASSERT_NE(text, nullptr);
  // The call allocates the buffer and the test owns it, hence the free at the end.
  uint8_t *code = nullptr;
  ASSERT_TRUE(zob_get_full_section_contents(memory, text, &code));
  zob_section *file_text = zob_section_by_name(in, ".text");
  ASSERT_NE(file_text, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(code), text->size),
            file.substr(zob_elf_section_data(file_text)->this_hdr.sh_offset, file_text->size));
  std::free(code);
}

}  // namespace

namespace {

TEST(ElfGenericTargets, ObjectWithRelocationsIsNotAdded) {
  scratch_dir dir;
  // The call to the undefined g leaves a relocation in the object, which is what the generic
  // target refuses.
  std::string arm = elftest::run_clang(dir, "armv7-linux-gnueabi", "a.c",
                                       "void g(void);\nvoid f(void) { g(); }\n");
  ASSERT_FALSE(arm.empty());
  // Naming the generic target keeps the file from being opened as ARM; the machine number 40 in
  // the message is ARM's.
  elftest::holder in(elftest::open_object_file(arm, "elf32-little"));
  ASSERT_NE(in.z, nullptr);
  elftest::message_capture messages;
  zob_link_job job{};
  // A second empty job to compare with byte for byte, so that a refusal which had already changed
  // the job would show.
  zob_link_job untouched{};
  EXPECT_FALSE(in->target->link_add_symbols(in, &job));
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  EXPECT_TRUE(messages.contains(arm + ": Relocations in generic ELF (EM: 40)"))
      << (messages.messages.empty() ? "" : messages.messages[0]);
  EXPECT_EQ(std::memcmp(&job, &untouched, sizeof job), 0);
}

}  // namespace
