// What a copy carries of ELF private data: header types, flag bits, groups,
// link-order partners, symbols in the input's own tables; and the segment
// plan of an executable whose section was moved.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/zob_elf/copy/copy_fixtures.h"
#include "zob/zob.h"
#include "zob/zob_symbols.h"

namespace {

using copytest::copy_file;
using copytest::find_header;
using copytest::section_headers_of;
using testsupport::compile;
using testsupport::link_elf;
using testsupport::scratch_dir;
using testsupport::target;

// An output open for writing with the input's sections made in it, each
// after `adjust` had its say, and their private data copied.
struct copy_in_progress {
  // Declared first, so it is closed last: the destructor body closes the output while the input is
  // still open.
  elftest::holder in;
  // Stays null when the input or the output can't be opened. A later failure in the constructor
  // leaves it set with only part of the sections made.
  zob *out = nullptr;
  std::string path;

  // Works through the steps in the order a copy needs: open, format, file flags, then section by
  // section. Failures just return, since a constructor has no result to give; tests check `out`
  // before they go on.
  template <class F>
  copy_in_progress(const scratch_dir &dir, const std::string &input, F adjust)
      : in(elftest::open_object_file(input)), path(dir.file("out")) {
    if (in.z == nullptr) return;
    out = zob_open_write(path.c_str(), in->target->target_name);
    // The input's flags are cut down to those the output's target accepts for an object.
    if (out == nullptr || !zob_set_format(out, in->format) ||
        !zob_set_file_flags(out, in->flags & out->target->object_flag_mask))
      return;
    for (zob_section *s = in->sections; s != nullptr; s = s->next) {
      zob_section *c = zob_section_create_with_flags(out, s->name, s->flags);
      if (c == nullptr || !zob_section_set_size(out, c, s->size)) return;
      c->vma = s->vma;
      c->lma = s->lma;
      c->alignment_power = s->alignment_power;
      // The change comes after the addresses were copied, so they can't overwrite it, and before
      // the private data is copied, so that step already sees the changed flags or addresses.
      adjust(s, c);
      // Ties the input section to its copy. This mapping has to exist for the sections before
      // copy_private_header_data is called, which works from the two files alone.
      s->output_section = c;
      in->target->copy_private_section_data(in, s, out, c);
    }
  }
  ~copy_in_progress() {
    if (out == nullptr) return;
    // Nothing was written; the output is only looked at.
    out->direction = zob_dir_read;
    zob_close(out);
  }
};

// Two sections go through the same copy. The callback leaves .text alone and its type arrives as
// SHT_PROGBITS; .note.x gets other flags than its input, so the input's SHT_NOTE is not taken over
// and the type is still SHT_NULL at this stage.
TEST(ElfPrivateCopy, SetupTakesTheTypeOnlyForUnchangedFlags) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "n.s",
                               "  .section .note.x,\"a\",@note\n  .long 0, 0, 0\n");
  ASSERT_FALSE(object.empty());
  uint32_t kept = 0, changed = 0;
  copy_in_progress copy(dir, object, [](zob_section *in, zob_section *out) {
    if (std::string(in->name) == ".note.x") out->flags |= SEC_READONLY | SEC_DATA | SEC_EXCLUDE;
  });
  ASSERT_NE(copy.out, nullptr);
  zob_section *note = zob_section_by_name(copy.out, ".note.x");
  ASSERT_NE(note, nullptr);
  changed = zob_elf_section_data(note)->this_hdr.sh_type;
  zob_section *text = zob_section_by_name(copy.out, ".text");
  ASSERT_NE(text, nullptr);
  kept = zob_elf_section_data(text)->this_hdr.sh_type;
  EXPECT_EQ(changed, SHT_NULL);
  EXPECT_EQ(kept, SHT_PROGBITS);
}

// Runs the copy program on two objects: a compiled one for a section type and flag bits outside
// the common set, and an assembled one for the note type and the link-order partner.
TEST(ElfPrivateCopy, CopiesKeepTypesFlagBitsAndLinkOrder) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "k.c",
                               "void f(void) {}\n"
                               "__attribute__((section(\".note.y\"))) const int tag = 1;\n"
                               "void g(void) { f(); }\n");
  std::string asm_object = compile(dir, target::elf_i386, "lo.s",
                                   "  .text\n  ret\n"
                                   "  .section .lo,\"ao\",@progbits,.text\n  .long 1\n"
                                   "  .section .note.z,\"a\",@note\n  .long 0, 0, 0\n");
  ASSERT_FALSE(object.empty());
  ASSERT_FALSE(asm_object.empty());
  copytest::copy_result c = copy_file(dir, object, "k.copy.o");
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  std::vector<copytest::named_header> in = section_headers_of(object);
  std::vector<copytest::named_header> out = section_headers_of(c.path);
  const zob_elf_section_header *addrsig = find_header(out, ".llvm_addrsig");
  ASSERT_NE(find_header(in, ".llvm_addrsig"), nullptr);
  ASSERT_NE(addrsig, nullptr);
  EXPECT_EQ(addrsig->sh_type, 0x6fff4c03u);
  // The mask keeps the top twelve bits of the flags. The check after it makes sure that they are
  // not zero, as two zeros would also compare equal.
  EXPECT_EQ(addrsig->sh_flags & 0xfff00000, find_header(in, ".llvm_addrsig")->sh_flags & 0xfff00000);
  EXPECT_NE(addrsig->sh_flags & 0xfff00000, 0u);

  c = copy_file(dir, asm_object, "lo.copy.o");
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  // Assigning to `out` ends the life of the headers that `addrsig` points into, so that pointer
  // must not be used from here on.
  out = section_headers_of(c.path);
  const zob_elf_section_header *lo = find_header(out, ".lo");
  const zob_elf_section_header *note = find_header(out, ".note.z");
  ASSERT_NE(lo, nullptr);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->sh_type, SHT_NOTE);
  EXPECT_NE(lo->sh_flags & SHF_LINK_ORDER, 0u);
  // Index 0 is the null section, which makes 0 usable as "not found". The partner is compared by
  // its index in the copy, since section numbers may differ from those of the input.
  uint32_t text_index = 0;
  for (uint32_t i = 0; i < out.size(); i++)
    if (out[i].name == ".text") text_index = i;
  ASSERT_NE(text_index, 0u);
  EXPECT_EQ(lo->sh_link, text_index);
}

// A symbol defined in the input's string table: index 2 of a byte-built
// object whose tables are .symtab (1) and .strtab (2).
TEST(ElfPrivateCopy, SymbolInTheStringTableFollowsTheOutputsTable) {
  scratch_dir dir;
  elftest::image im;
  // Sixteen zero bytes form the null symbol that starts a symbol table. The second record has name
  // offset 1, value and size 0, global binding, and section index 2, the string table.
  std::string symbol_bytes(16, '\0');
  testsupport::byte_builder b;
  b.u32le(1).u32le(0).u32le(0).u8(0x10).u8(0).u16le(2);
  symbol_bytes += b.bytes;
  // The trailing numbers are link 2 for the string table, info 1 for the first global symbol,
  // alignment 4 and entry size 16.
  im.sections.push_back(elftest::section(".symtab", SHT_SYMTAB, 0, 0, symbol_bytes, 2, 1, 4, 16));
  // The explicit length of 3 keeps the zero bytes; without it the literal would end at its first
  // one and the string would be empty.
  im.sections.push_back(elftest::section(".strtab", SHT_STRTAB, 0, 0, std::string("\0s\0", 3)));
  im.sections.push_back(elftest::section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0,
                                         std::string(4, '\x90')));
  elftest::holder in(elftest::open_object(dir, im.build()));
  ASSERT_NE(in.z, nullptr);
  int64_t bound = in->target->symbol_table_size(in);
  ASSERT_GT(bound, 0);
  std::vector<zob_symbol *> symbols(static_cast<size_t>(bound) / sizeof(zob_symbol *) + 1);
  ASSERT_EQ(in->target->fill_symbol_table(in, symbols.data()), 1);
  zob_symbol *s = symbols[0];
  // A symbol table or string table is no section that a symbol can refer to here, so the symbol
  // reads as absolute and its real index survives only in the ELF private record.
  ASSERT_EQ(s->section, &zob_abs_section);

  std::string path = dir.file("out.o");
  zob *out = zob_open_write(path.c_str(), in->target->target_name);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  zob_symbol *copy = out->target->new_symbol(out);
  ASSERT_NE(copy, nullptr);
  *copy = *s;
  // The assignment copied the whole generic part, the owner included, which still named the input.
  copy->owner = out;
  ASSERT_TRUE(in->target->copy_private_symbol_data(in, s, out, copy));
  EXPECT_EQ(zob_elf_symbol_record_of(copy)->internal.st_shndx, 0xffffff42u);

  // Written out, it names the output's own string table.
  zob_symbol *table[2] = {copy, nullptr};
  // The array ends in a null pointer that the count of 1 leaves out.
  ASSERT_TRUE(zob_set_symbol_table(out, table, 1));
  // Closing is what completes the file, so it has to succeed before the path is opened again for
  // reading.
  ASSERT_TRUE(zob_close(out));
  elftest::holder back(elftest::open_object_file(path));
  ASSERT_NE(back.z, nullptr);
  const zob_elf_file_info *info = zob_elf_info(back);
  ASSERT_NE(info->symtab_index, 0u);
  // The expected index is taken from the symbol table's link in the written file, so the test
  // doesn't depend on the order in which the writer places its tables.
  uint32_t strtab = info->symtab_hdr.sh_link;
  // Room for the null symbol and the one copied; the symbol of interest is entry 1.
  std::vector<zob_elf_symbol_entry> entries(2);
  ASSERT_NE(zob_elf_get_elf_syms(back, &info->symtab_hdr, 2, 0, entries.data(), nullptr, nullptr),
            nullptr);
  EXPECT_EQ(entries[1].st_shndx, strtab);
}

// The inline function h lands in a COMDAT group of its own, and its use of k gives it a relocation
// section, which then belongs to the group as well.
const char cxx_source[] =
    "extern int k;\n"
    "inline int h(int x) { return x * k; }\n"
    "extern \"C\" int use(int y) { return h(y) + 1; }\n"
    "int k = 2;\n";

// Neither member has relocations, so the group holds a flag word and two section indices: 4 + 2 *
// 4 = 12 bytes.
const char two_member_group[] =
    "  .section .text.a,\"axG\",@progbits,grp,comdat\n"
    "  .globl fa\n"
    "fa: ret\n"
    "  .section .data.a,\"awG\",@progbits,grp,comdat\n"
    "  .long 1\n";

// Checks the copied group from both sides: the members' flags and the list in the group's
// contents. Linking and running the copy then shows that the relocations still lead to the right
// places.
TEST(ElfPrivateCopy, GroupsKeepTheirMembersAndRelocations) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "h.cc", cxx_source, {"-fno-inline"});
  ASSERT_FALSE(object.empty());
  copytest::copy_result c = copy_file(dir, object, "h.copy.o");
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  std::vector<copytest::named_header> out = section_headers_of(c.path);
  uint32_t member = 0, relocs = 0;
  const zob_elf_section_header *group = nullptr;
  for (uint32_t i = 0; i < out.size(); i++) {
    if (out[i].name == ".text._Z1hi") member = i;
    if (out[i].name == ".rel.text._Z1hi") relocs = i;
    if (out[i].header.sh_type == SHT_GROUP) group = &out[i].header;
  }
  ASSERT_NE(group, nullptr);
  ASSERT_NE(member, 0u);
  ASSERT_NE(relocs, 0u);
  EXPECT_NE(out[relocs].header.sh_flags & SHF_GROUP, 0u);
  std::string bytes = testsupport::read_file(c.path);
  ASSERT_EQ(group->sh_size, 12u);
  std::vector<uint32_t> listed;
  // The first word holds the group's flags; the words at 4 and 8 are section indices. The order of
  // the two is left open, so each one is searched for in the list.
  for (uint32_t at = 4; at < 12; at += 4)
    listed.push_back(testsupport::read_le(bytes, group->sh_offset + at, 4));
  EXPECT_NE(std::find(listed.begin(), listed.end(), member), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), relocs), listed.end());

  std::string main_object = compile(
      dir, target::elf_i386, "m.c",
      "int use(int);\n"
      "void _start(void) {\n"
      "  int r = use(20);\n"
      "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(r + 1));\n"
      "}\n");
  std::string exe = link_elf(dir, "hm", {"-static", main_object, c.path});
  ASSERT_FALSE(exe.empty());
  // use(20) gives 20 * 2 + 1 = 41, and _start adds 1. The status is 42 only if the call to h and
  // the load of k were both relocated properly.
  EXPECT_EQ(copytest::run_status(exe), 42);
}

// Covers the two ways a group can shrink: one member removed, or the group section itself removed
// while its members stay.
TEST(ElfPrivateCopy, DroppedMembersAndGroups) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "g.s", two_member_group);
  ASSERT_FALSE(object.empty());
  std::vector<copytest::named_header> in = section_headers_of(object);
  const zob_elf_section_header *group = find_header(in, ".group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->sh_size, 12u);

  copytest::copy_result c = copy_file(dir, object, "member.o", {"-R", ".data.a"});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  std::vector<copytest::named_header> out = section_headers_of(c.path);
  ASSERT_NE(find_header(out, ".group"), nullptr);
  // One index is gone, so the size falls from 12 to 4 + 4 = 8 bytes, and the remaining member
  // still carries SHF_GROUP.
  EXPECT_EQ(find_header(out, ".group")->sh_size, 8u);
  EXPECT_NE(find_header(out, ".text.a")->sh_flags & SHF_GROUP, 0u);

  c = copy_file(dir, object, "group.o", {"-R", ".group"});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  out = section_headers_of(c.path);
  EXPECT_EQ(find_header(out, ".group"), nullptr);
  // Without a group section no section may claim membership, so the flag has to be cleared
  // throughout the copy.
  for (const copytest::named_header &h : out)
    EXPECT_EQ(h.header.sh_flags & SHF_GROUP, 0u) << h.name;
}

// A static program whose two read-only sections share the first LOAD.
TEST(ElfPrivateCopy, MovedSectionSplitsItsSegment) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "m.s",
                               "  .text\n  .globl _start\n_start:\n  ret\n"
                               "  .section .rodata,\"a\"\n  .long 1\n"
                               "  .section .rodb,\"a\"\n  .long 2\n");
  ASSERT_FALSE(object.empty());
  std::string exe = link_elf(dir, "m", {"-static", object});
  ASSERT_FALSE(exe.empty());
  // Both addresses move by the same amount, far enough to take .rodb out of the segment that it
  // shared with .rodata.
  copy_in_progress copy(dir, exe, [](zob_section *in, zob_section *out) {
    if (std::string(in->name) == ".rodb") {
      out->vma += 0x10000;
      out->lma += 0x10000;
    }
  });
  ASSERT_NE(copy.out, nullptr);
  // Plans the output's segments from the input's program headers and the sections as they now lie;
  // nothing has to be written for the plan to be inspected.
  ASSERT_TRUE(copy.in->target->copy_private_header_data(copy.in, copy.out));
  // Plans without sections are passed over. The pointers belong to the output and stay good only
  // while `copy` exists.
  std::vector<const zob_elf_segment_plan *> loads;
  for (const zob_elf_segment_plan *m = zob_elf_segment_plan_of(copy.out); m != nullptr;
       m = m->next)
    if (m->p_type == PT_LOAD && m->section_count != 0) loads.push_back(m);
  uint32_t input_loads = copytest::count_type(copytest::program_headers_of(exe), PT_LOAD);
  // The split adds exactly one LOAD. The piece that was split off takes the type and permissions
  // of its origin, while the file header stays with the first piece, where .rodata remained.
  ASSERT_EQ(loads.size(), input_loads + 1);
  EXPECT_STREQ(loads[0]->sections[0]->name, ".rodata");
  EXPECT_TRUE(loads[0]->includes_filehdr);
  EXPECT_STREQ(loads[1]->sections[0]->name, ".rodb");
  EXPECT_EQ(loads[1]->p_type, loads[0]->p_type);
  EXPECT_EQ(loads[1]->p_flags, loads[0]->p_flags);
  EXPECT_FALSE(loads[1]->includes_filehdr);
}

// The first section that fits a rebuilt segment must start it: with .rodb
// and .rodc swapped and .rodata moved away, .rodb fits first but the segment
// starts at .rodc.
TEST(ElfPrivateCopy, RebuiltSegmentThatItsFirstSectionMissesFails) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "s.s",
                               "  .text\n  .globl _start\n_start:\n  ret\n"
                               "  .section .rodata,\"a\"\n  .long 1\n"
                               "  .section .rodb,\"a\"\n  .long 2\n"
                               "  .section .rodc,\"a\"\n  .long 3\n");
  ASSERT_FALSE(object.empty());
  std::string exe = link_elf(dir, "s", {"-static", object});
  ASSERT_FALSE(exe.empty());
  // The addresses have to be known before the copy starts, so the program is opened a first time
  // just to read them; the callback holds them by value.
  elftest::holder probe(elftest::open_object_file(exe));
  ASSERT_NE(probe.z, nullptr);
  uint64_t b = zob_section_by_name(probe, ".rodb")->lma;
  uint64_t c = zob_section_by_name(probe, ".rodc")->lma;
  // Set up ahead of the copy so that it catches the message from the segment plan. Exactly one is
  // expected, next to the error code.
  elftest::message_capture messages;
  copy_in_progress copy(dir, exe, [b, c](zob_section *in, zob_section *out) {
    std::string name = in->name;
    // The assignment runs from right to left: the old lma plus 0x10000 goes into lma and then into
    // vma, so the two addresses remain equal.
    if (name == ".rodata") out->vma = out->lma = out->lma + 0x10000;
    if (name == ".rodb") out->vma = out->lma = c;
    if (name == ".rodc") out->vma = out->lma = b;
  });
  ASSERT_NE(copy.out, nullptr);
  EXPECT_FALSE(copy.in->target->copy_private_header_data(copy.in, copy.out));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_EQ(messages.messages.size(), 1u);
}

}  // namespace
