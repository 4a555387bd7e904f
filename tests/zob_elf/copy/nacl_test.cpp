// The NaCl i386 target's hooks: code segments padded to whole pages with
// code fill, the file header moved into the first read-only data segment
// and the LOAD headers put back in address order.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/zob_elf/copy/copy_fixtures.h"
#include "zob/zob.h"

namespace {

using testsupport::scratch_dir;

// CODE and RODATA differ only in their last flag, so that flag alone decides how the hooks treat a
// section.
constexpr uint32_t CODE = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_CODE;
constexpr uint32_t RODATA = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_DATA;

// The later tests call the hooks directly; this one ties those functions to the target vector
// through which a real write reaches them.
TEST(ElfNacl, BackEndHooks) {
  const auto *b = static_cast<const zob_elf_backend_info *>(zob_elf32_i386_nacl_vec.backend_data);
  EXPECT_EQ(b->edit_segment_map_hook, nacl_edit_segment_map);
  EXPECT_EQ(b->edit_program_headers_hook, nacl_edit_program_headers);
  EXPECT_EQ(b->after_write_hook, nacl_after_write);
  EXPECT_EQ(b->page_size_min, 0x10000u);
}

// An output of the NaCl vector with sections and a hand-made plan of one
// LOAD node per section.
struct nacl_output {
  scratch_dir dir;
  zob *z = nullptr;
  // A constructor cannot use the ASSERT macros, so failures here are only recorded. The target is
  // swapped before the format is set, so that the format is set up for the NaCl vector and not for
  // plain i386.
  explicit nacl_output(const char *name = "o") {
    z = zob_open_write(dir.file(name).c_str(), "elf32-i386");
    EXPECT_NE(z, nullptr);
    z->target = &zob_elf32_i386_nacl_vec;
    EXPECT_TRUE(zob_set_format(z, zob_format_object));
  }
  // A hand-made plan is no complete output, so the file is switched to reading first and closed
  // like an input instead of being written.
  ~nacl_output() {
    if (z == nullptr) return;
    z->direction = zob_dir_read;
    zob_close(z);
  }
  zob_section *section(const char *name, uint32_t flags, uint64_t vma, uint64_t size) {
    zob_section *s = zob_section_create_with_flags(z, name, flags);
    EXPECT_NE(s, nullptr);
    s->vma = s->lma = vma;
    EXPECT_TRUE(zob_section_set_size(z, s, size));
    return s;
  }
  // Nodes are linked in the order given, whatever their addresses. The first one replaces the head
  // of any earlier plan; an empty list leaves the plan as it was.
  void plan(std::initializer_list<zob_section *> loads) {
    zob_elf_segment_plan **tail =
        reinterpret_cast<zob_elf_segment_plan **>(&zob_elf_info(z)->output->segment_plan);
    for (zob_section *s : loads) {
      zob_elf_segment_plan *m = _zob_elf_new_segment_plan(z, 1);
      m->p_type = 1;
      m->section_count = 1;
      m->sections[0] = s;
      *tail = m;
      tail = &m->next;
    }
  }
  // Walks from the current head on each call, so after a hook has reordered the plan the same
  // index can give another node. Past the end the result is null.
  zob_elf_segment_plan *node(int n) {
    zob_elf_segment_plan *m = zob_elf_segment_plan_of(z);
    while (n-- > 0 && m != nullptr) m = m->next;
    return m;
  }
};

TEST(ElfNacl, CodeSegmentGetsFillAndHeadersMoveToReadOnlyData) {
  nacl_output o;
  // The code ends at 0x10000 + 0x11234 = 0x21234, and the next page of 0x10000 starts at 0x30000,
  // so 0xedcc bytes are left to fill.
  zob_section *text = o.section(".text", CODE, 0x10000, 0x11234);
  zob_section *rodata = o.section(".rodata", RODATA, 0x30100, 0x100);
  o.plan({text, rodata});
  // Both headers start out in the code node, from which the hook has to take them away.
  o.node(0)->includes_filehdr = o.node(0)->includes_phdrs = true;
  ASSERT_TRUE(nacl_edit_segment_map(o.z, nullptr));
  // Fetched only after the hook, since the read-only data node has moved to the front.
  zob_elf_segment_plan *first = o.node(0), *second = o.node(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->sections[0], rodata);
  EXPECT_TRUE(first->includes_filehdr && first->includes_phdrs);
  ASSERT_EQ(second->section_count, 2u);
  EXPECT_EQ(second->sections[0], text);
  EXPECT_FALSE(second->includes_filehdr || second->includes_phdrs);
  zob_section *fill = second->sections[1];
  EXPECT_EQ(fill->owner, nullptr);
  EXPECT_EQ(fill->vma, 0x21234u);
  EXPECT_EQ(fill->size, 0x10000u - 0x1234);
  // The subtraction clears a bit that CODE has set: the fill has no contents of its own, and its
  // bytes are supplied by the after-write hook.
  EXPECT_EQ(fill->flags, CODE - SEC_CONTENTS + SEC_MADE_BY_LINKER);
  // In ELF terms, allocated (2) and executable (4).
  EXPECT_EQ(zob_elf_section_data(fill)->this_hdr.sh_flags, 0x6u);

  // A fill that cannot be made fails the later section-header write.
  zob_arch_info arch = *o.z->arch;
  const zob_arch_info *saved = o.z->arch;
  arch.fill = [](uint64_t, bool, bool) -> uint8_t * { return nullptr; };
  o.z->arch = &arch;
  nacl_after_write(o.z, true);
  o.z->arch = saved;
  EXPECT_EQ(zob_elf_info(o.z)->header.e_shoff, ~uint64_t{0});
}

TEST(ElfNacl, NonExecutableFirstLoadIsLeftInItsOrder) {
  nacl_output o;
  zob_section *rodata = o.section(".rodata", RODATA, 0x10000, 0x100);
  // Ends at 0x20000 + 0x10000 = 0x30000, exactly on a page boundary.
  zob_section *text = o.section(".text", CODE, 0x20000, 0x10000);
  zob_section *more = o.section(".rodata2", RODATA, 0x30100, 0x100);
  o.plan({rodata, text, more});
  // The headers already sit in a segment that is not code, so nothing has to move, and the later
  // read-only segment must not claim them.
  o.node(0)->includes_filehdr = true;
  ASSERT_TRUE(nacl_edit_segment_map(o.z, nullptr));
  EXPECT_EQ(o.node(0)->sections[0], rodata);
  EXPECT_TRUE(o.node(0)->includes_filehdr);
  EXPECT_EQ(o.node(1)->sections[0], text);
  EXPECT_EQ(o.node(1)->section_count, 1u);  // ends on a page: no fill
  EXPECT_EQ(o.node(2)->sections[0], more);
  EXPECT_FALSE(o.node(2)->includes_filehdr);
}

TEST(ElfNacl, LoadHeadersGoBackToAddressOrder) {
  nacl_output o;
  zob_section *rodata = o.section(".rodata", RODATA, 0x30100, 0x100);
  zob_section *data = o.section(".data", RODATA, 0x40000, 0x100);
  zob_section *text = o.section(".text", CODE, 0x10000, 0x10000);
  // The plan starts with the read-only data although the code has the lowest address, which is the
  // order left by moving the headers.
  o.plan({rodata, data, text});
  o.node(0)->includes_filehdr = true;
  // Entry i describes plan node i, so the hook must reorder both lists alike. The code goes from
  // third to first, and the other two keep their relative order.
  zob_elf_program_header headers[3] = {};
  const uint64_t addresses[3] = {0x30000, 0x40000, 0x10000};
  for (int i = 0; i < 3; i++) {
    headers[i].p_type = 1;
    headers[i].p_vaddr = addresses[i];
  }
  zob_elf_info(o.z)->program_headers = headers;
  ASSERT_TRUE(nacl_edit_program_headers(o.z, nullptr));
  // The array lives on the stack and was only lent to the file, so it is taken back before o is
  // destroyed.
  zob_elf_info(o.z)->program_headers = nullptr;
  EXPECT_EQ(o.node(0)->sections[0], text);
  EXPECT_EQ(o.node(1)->sections[0], rodata);
  EXPECT_EQ(o.node(2)->sections[0], data);
  EXPECT_EQ(headers[0].p_vaddr, 0x10000u);
  EXPECT_EQ(headers[1].p_vaddr, 0x30000u);
  EXPECT_EQ(headers[2].p_vaddr, 0x40000u);
}

// Read in binary mode so that no byte is translated; a file that cannot be opened gives an empty
// string.
std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ElfNacl, WrittenExecutableCarriesTheCodeFill) {
  scratch_dir dir;
  std::string path = dir.file("nacl.exe");
  zob *z = zob_open_write(path.c_str(), "elf32-i386");
  ASSERT_NE(z, nullptr);
  z->target = &zob_elf32_i386_nacl_vec;
  ASSERT_TRUE(zob_set_format(z, zob_format_object));
  ASSERT_TRUE(z->target->set_arch_mach(z, zob_arch_i386, 0));
  zob_set_file_flags(z, EXEC_P | D_PAGED);
  zob_section *text = zob_section_create_with_flags(z, ".text", CODE);
  ASSERT_NE(text, nullptr);
  text->vma = text->lma = 0x10000;
  text->alignment_power = 5;
  ASSERT_TRUE(zob_section_set_size(z, text, 0x11234));
  ASSERT_TRUE(zob_set_start_address(z, 0x10000));
  // A byte value that is easy to tell apart at the border between code and fill.
  std::string code(0x11234, '\xc3');
  ASSERT_TRUE(zob_section_set_contents(z, text, code.data(), 0, static_cast<int64_t>(code.size())));
  // Closing is what completes the file, so everything below reads it back from disk.
  ASSERT_TRUE(zob_close(z)) << zob_error_message(zob_get_error());

  std::vector<zob_elf_program_header> headers = copytest::program_headers_of(path);
  const zob_elf_program_header *load = nullptr;
  // Flag 1 marks an executable segment, which singles out the one that holds .text.
  for (const zob_elf_program_header &h : headers)
    if (h.p_type == 1 && (h.p_flags & 1) != 0) load = &h;
  ASSERT_NE(load, nullptr);
  // The segment's file size must include the fill: 0x21234 + 0xedcc = 0x30000.
  EXPECT_EQ(load->p_vaddr + load->p_filesz, 0x30000u);
  std::string bytes = file_bytes(path);
  // Turns the address where the code ends into a file offset by way of the segment's own start.
  uint64_t fill_at = load->p_offset + (0x21234 - load->p_vaddr);
  ASSERT_LE(fill_at + 0xedcc, bytes.size());
  // The last code byte must survive, which shows that the fill starts after it and not on it.
  EXPECT_EQ(bytes.substr(fill_at - 1, 1), "\xc3");
  // The fill is the i386 architecture's code fill for that many bytes.
  nacl_output other("arch");
  ASSERT_TRUE(other.z->target->set_arch_mach(other.z, zob_arch_i386, 0));
  // Called directly to get the expected bytes; the caller owns the buffer and frees it.
  uint8_t *fill = other.z->arch->fill(0xedcc, false, true);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(bytes.substr(fill_at, 0xedcc), std::string(reinterpret_cast<char *>(fill), 0xedcc));
  std::free(fill);
}

}  // namespace
