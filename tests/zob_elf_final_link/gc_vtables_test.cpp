// Section gc's virtual-table records through the test link driver: the
// vtable markers (relocation types 250 and 251) are byte-built into an
// assembled object, the used slots propagate from parent to child, and the
// relocations of the unused slots become null relocations.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/zob_elf_final_link/final_link_fixture.h"
#include "zob/elf/elf_link_services.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/zob.h"
#include "zob/zob_link.h"

namespace {

using finallink::link;
using finallink::object;
using testsupport::scratch_dir;

constexpr uint8_t R_386_WOX_VTINHERIT = 250, R_386_WOX_VTENTRY = 251;

// The child table cvt inherits from pvt (the R_386_NONE in .data.cvt
// becomes the inherit marker); .text.vt uses slot 3 of cvt and slot 1 of
// pvt (its two R_386_NONE become entry markers, the slot being the
// relocation's offset over 4, as the i386 back end passes it).
const char vtables_s[] =
    ".globl _start, pvt, cvt, f0, f1, f2, f3\n"
    ".text\n_start:\n  movl $cvt, %eax\n  movl $pvt, %ebx\n"
    "  movl $1, %eax\n  xorl %ebx, %ebx\n  int $0x80\n"
    ".section .text.vt,\"ax\",@progbits\n  .fill 16,1,0x90\n"
    "  .reloc 12, R_386_NONE, cvt\n  .reloc 4, R_386_NONE, pvt\n"
    ".section .text.f0,\"ax\",@progbits\nf0: ret\n"
    ".section .text.f1,\"ax\",@progbits\nf1: ret\n"
    ".section .text.f2,\"ax\",@progbits\nf2: ret\n"
    ".section .text.f3,\"ax\",@progbits\nf3: ret\n"
    ".section .data.cvt,\"aw\",@progbits\ncvt: .long f0, f1, f2, f3\n.size cvt, 16\n"
    "  .reloc cvt, R_386_NONE, pvt\n"
    ".section .data.pvt,\"aw\",@progbits\npvt: .long f0, f1, f2, f3\n.size pvt, 16\n";

uint32_t u32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
uint16_t u16(const std::string &b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void put32(std::string *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

// Calls `edit` (section name, header offset) for every section header of a
// little-endian ELF32 file, rewriting the file.
void edit_section_headers(const std::string &path,
                          const std::function<void(const std::string &, std::string *, size_t)> &edit) {
  std::string b;
  {
    std::ifstream in(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(b.size(), 52u);
  uint32_t shoff = u32(b, 32);
  uint16_t shentsize = u16(b, 46), shnum = u16(b, 48), shstrndx = u16(b, 50);
  uint32_t names = u32(b, shoff + shstrndx * shentsize + 16);
  for (uint16_t i = 0; i < shnum; ++i) {
    size_t h = shoff + size_t{i} * shentsize;
    edit(b.c_str() + names + u32(b, h), &b, h);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Calls `edit` (relocation section name, record offset) for every REL
// record of a little-endian ELF32 file, rewriting the file.
void edit_rel_records(const std::string &path,
                      const std::function<void(const std::string &, std::string *, size_t)> &edit) {
  edit_section_headers(path, [&](const std::string &name, std::string *b, size_t h) {
    if (u32(*b, h + 4) != 9) return;  // SHT_REL
    for (uint32_t at = 0; at + 8 <= u32(*b, h + 20); at += 8) edit(name, b, u32(*b, h + 16) + at);
  });
}

// The assembled object with its R_386_NONE records made vtable markers;
// `entry_offset_of_slot3` moves the marker of cvt's slot 3.
std::string vtable_object(const scratch_dir &dir, uint32_t entry_offset_of_slot3 = 12) {
  std::string path = object(dir, "vt.s", vtables_s);
  edit_rel_records(path, [&](const std::string &section, std::string *b, size_t at) {
    if (static_cast<uint8_t>((*b)[at + 4]) != 0) return;  // not R_386_NONE
    bool inherit = section == ".rel.data.cvt";
    (*b)[at + 4] = static_cast<char>(inherit ? R_386_WOX_VTINHERIT : R_386_WOX_VTENTRY);
    if (!inherit && u32(*b, at) == 12) put32(b, at, entry_offset_of_slot3);
  });
  return path;
}

struct table_words {
  uint32_t words[4] = {};
};

uint64_t symbol_value(const finallink::opened_output &out, const std::string &name) {
  for (const auto &s : out.symbols)
    if (s.name == name) return s.value;
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

// The four words of a table in the output's .data.
table_words words_of(finallink::opened_output &out, const std::string &table) {
  table_words t;
  zob_section *data = zob_section_by_name(out.z, ".data");
  if (data == nullptr) {
    ADD_FAILURE() << "no .data";
    return t;
  }
  std::string bytes = out.section_bytes(".data");
  uint64_t at = symbol_value(out, table) - data->vma;
  if (at + 16 > bytes.size()) {
    ADD_FAILURE() << table << " outside .data";
    return t;
  }
  for (int i = 0; i < 4; ++i) t.words[i] = u32(bytes, at + 4 * i);
  return t;
}

TEST(ElfSectionGcVtables, ChildKeepsItsAndItsParentsSlotsOthersBecomeNull) {
  scratch_dir dir;
  vtable_object(dir);
  auto plain = link(dir, {"-static", "-o", "plain", "vt.o"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto collected = link(dir, {"-static", "-o", "gc", "--job", "gc_sections", "vt.o"});
  ASSERT_EQ(collected.status, 0) << collected.err;

  finallink::opened_output all(dir.file("plain")), kept(dir.file("gc"));
  uint32_t f[4];
  for (int i = 0; i < 4; ++i) f[i] = static_cast<uint32_t>(symbol_value(kept, "f" + std::to_string(i)));
  table_words child = words_of(kept, "cvt"), parent = words_of(kept, "pvt");
  // Slot 3 is the child's own, slot 1 comes from the parent.
  EXPECT_EQ(child.words[0], 0u);
  EXPECT_EQ(child.words[1], f[1]);
  EXPECT_EQ(child.words[2], 0u);
  EXPECT_EQ(child.words[3], f[3]);
  // The parent has no parent: its relocations all stay.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(parent.words[i], f[i]) << i;
  // Without gc nothing is cleared.
  table_words whole = words_of(all, "cvt");
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(whole.words[i], symbol_value(all, "f" + std::to_string(i))) << i;
}

// A slot offset near the top of the 32-bit range names no table the inputs
// can hold: the note fails with "Bad value" and the link stops cleanly.
TEST(ElfSectionGcVtables, HugeSlotOffsetFailsCleanly) {
  scratch_dir dir;
  vtable_object(dir, 0xfffffff0u);
  auto linked = link(dir, {"-static", "-o", "huge", "--job", "gc_sections", "vt.o"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("Bad value"), std::string::npos) << linked.err;
}

// The note itself: slot offsets whose sizes overflow fail with "Bad value";
// the flag array grows, keeps earlier flags, and is freed with the table.
TEST(ElfSectionGcVtables, NoteSlotChecksSizesAndGrows) {
  scratch_dir dir;
  std::string path = vtable_object(dir);
  zob *z = zob_open_read(path.c_str(), nullptr);
  ASSERT_TRUE(z != nullptr && zob_recognize(z, zob_format_object));
  zob_link_symbol_table *table = _zob_elf_link_table_new(z);
  ASSERT_NE(table, nullptr);
  zob_link_symbol *entry = zob_link_symbol_find(table, "undefined_table", true, true, false);
  ASSERT_NE(entry, nullptr);
  entry->kind = ZOB_LSYM_UNDEFINED;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  zob_section *text = zob_section_by_name(z, ".text.vt");

  for (uint64_t huge : {UINT64_MAX, UINT64_MAX - 3, uint64_t{1} << 63}) {
    zob_set_error(zob_err_ok);
    EXPECT_FALSE(zob_elf_gc_note_vtable_slot(z, text, entry, huge)) << huge;
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  }
  ASSERT_TRUE(zob_elf_gc_note_vtable_slot(z, text, entry, 4));
  ASSERT_NE(h->vtable, nullptr);
  EXPECT_EQ(h->vtable->size, 8u);
  EXPECT_EQ(h->vtable->used, h->vtable->allocation + 1);
  ASSERT_TRUE(zob_elf_gc_note_vtable_slot(z, text, entry, 12));
  EXPECT_EQ(h->vtable->size, 16u);
  EXPECT_EQ(h->vtable->used[-1], 0u);
  EXPECT_EQ(h->vtable->used[0], 0u);
  EXPECT_EQ(h->vtable->used[1], 1u);
  EXPECT_EQ(h->vtable->used[2], 0u);
  EXPECT_EQ(h->vtable->used[3], 1u);
  EXPECT_FALSE(zob_elf_gc_note_vtable_slot(z, text, nullptr, 0));
  _zob_elf_link_table_destroy(table);
  zob_close(z);
}

}  // namespace

namespace {

// GOT offsets for reference-counting back ends: a positive count becomes
// the running offset, grown by the entry size; any other count -1.
TEST(ElfSectionGcGot, PositiveCountsGetRunningOffsets) {
  testsupport::scratch_dir dir;
  zob *out = zob_open_write(dir.file("got.o").c_str(), "elf32-i386");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  zob_link_symbol_table *table = _zob_elf_link_table_new(out);
  ASSERT_NE(table, nullptr);
  zob_link_job job{};
  job.output = out;
  job.symbols = table;
  int64_t counts[] = {2, 0, 1, -1};
  zob_elf_link_entry *h[4];
  for (int i = 0; i < 4; ++i) {
    zob_link_symbol *e =
        zob_link_symbol_find(table, ("g" + std::to_string(i)).c_str(), true, true, false);
    ASSERT_NE(e, nullptr);
    h[i] = zob_elf_entry(e);
    h[i]->got = counts[i];
  }
  ASSERT_TRUE(zob_elf_gc_assign_got_offsets(out, &job));
  const zob_elf_backend_info *b = zob_elf_backend(out);
  int64_t start = b->make_got_plt ? 0 : static_cast<int64_t>(b->got_reserved_size);
  EXPECT_EQ(h[1]->got, -1);
  EXPECT_EQ(h[3]->got, -1);
  EXPECT_TRUE((h[0]->got == start && h[2]->got == start + 4) ||
              (h[2]->got == start && h[0]->got == start + 4))
      << h[0]->got << " " << h[2]->got;
  _zob_elf_link_table_destroy(table);
  zob_close(out);
}

}  // namespace

namespace {

// Frame entries that gc parsed belong to the frame editor even when the
// section's flags say "mergeable strings": the merger leaves them alone.
TEST(ElfSectionGc, ParsedFramesFlaggedMergeableStayTheFrameEditors) {
  scratch_dir dir;
  std::string path = object(
      dir, "me.s",
      "  .text\n  .globl _start\n_start:\n  movl $1, %eax\n  xorl %ebx, %ebx\n  int $0x80\n"
      "  .section .eh_frame,\"a\",@progbits\n"
      "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 1\n  .asciz \"\"\n"
      "  .uleb128 1\n  .sleb128 -4\n  .byte 8\n  .byte 0x0c, 4, 4, 0x88, 1, 0, 0\ncie_end:\n"
      "  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n  .long _start\n  .long 1\n"
      "  .byte 0x41, 0x0e, 8, 0\nfde_end:\n  .long 0\n");
  // The assembler refuses the flags on .eh_frame: SHF_MERGE | SHF_STRINGS
  // and an entry size of 1 go into the header afterwards.
  bool patched = false;
  edit_section_headers(path, [&](const std::string &name, std::string *b, size_t h) {
    if (name != ".eh_frame") return;
    put32(b, h + 8, u32(*b, h + 8) | 0x30);
    put32(b, h + 36, 1);
    patched = true;
  });
  ASSERT_TRUE(patched);
  auto linked = link(dir, {"-static", "-o", "me", "--job", "gc_sections", "me.o", "me.o"});
  // The second copy's _start is a multiple definition; the link fails
  // cleanly instead of writing a merge record that is not one.
  EXPECT_EQ(linked.status, 1) << linked.err;
  auto once = link(dir, {"-static", "-o", "me1", "--job", "gc_sections", "me.o"});
  EXPECT_EQ(once.status, 0) << once.err;
}

}  // namespace
