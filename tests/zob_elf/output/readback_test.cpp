// Outputs written through the library and read back through the ELF
// reader, and the group contents of a copied group.
#include <cstring>

#include "output_fixtures.h"
#include "tests/zob_elf/write/write_fixtures.h"

namespace {

using outtest::output;

// One row of the section plan. The length of `contents` becomes the section's size, so the eight
// zero bytes of `.bss` are there to set its size. A literal with NULs in it needs an explicit
// length, as `.rodata.str1.1` has with 3.
struct planned {
  const char *name;
  uint32_t flags;
  std::string contents;
  uint32_t alignment_power;
};

// The steps depend on each other: the sections come first, then the symbol that points at one of
// them, then the symbol table and the group links. `close` comes last, since the second half reads
// back the file found at `out.path`.
TEST(ElfOutputReadBack, HeadersAndGroupReadAsBuilt) {
  writetest::out_file out(HAS_RELOC | HAS_SYMS);
  const planned plan[] = {
      {".group", SEC_GROUP | SEC_LINK_ONCE | SEC_EXCLUDE | SEC_READONLY | SEC_CONTENTS,
       std::string(12, '\0'), 2},
      {".text.f", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_CODE, "\xc3", 4},
      {".data.f", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_DATA, "\x01\x02\x03\x04", 2},
      {".bss", SEC_ALLOC, std::string(8, '\0'), 3},
      {".rodata.str1.1",
       SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_MERGE | SEC_STRINGS,
       std::string("ab\0", 3), 0},
  };
  std::vector<zob_section *> sections;
  for (const planned &p : plan) {
    zob_section *s = out.add(p.name, p.flags, p.contents.size(), 0, p.alignment_power, 1);
    ASSERT_NE(s, nullptr);
    s->entry_size = 1;
    // A section without a buffer is passed over here and keeps only the size it was added with.
    if (s->contents != nullptr) std::memcpy(s->contents, p.contents.data(), s->size);
    sections.push_back(s);
  }
  zob_section *group = sections[0];
  zob_symbol *signature = out.z->target->new_symbol(out.z);
  signature->name = "f";
  signature->section = sections[1];
  signature->flags = SYM_LOCAL;
  out.symbols = {signature, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(out.z, out.symbols.data(), 1));
  // The group section holds the signature symbol and points at `.data.f`; `.data.f` points at
  // `.text.f`, and `.text.f` back at `.data.f`. The two members thus form a closed ring with the
  // group section outside it, and they carry the signature as text instead of as a symbol.
  zob_elf_section_data(group)->group.id = signature;
  zob_elf_section_data(group)->next_in_group = sections[2];
  zob_elf_section_data(sections[2])->next_in_group = sections[1];
  zob_elf_section_data(sections[1])->next_in_group = sections[2];
  zob_elf_section_data(sections[1])->group.name = "f";
  zob_elf_section_data(sections[2])->group.name = "f";
  ASSERT_TRUE(out.close()) << zob_error_message(zob_get_error());

  // The capture has to exist before the open, or complaints raised while the headers are read
  // would be missed. `messages[0]` is not touched when the list is empty, because gtest evaluates
  // the streamed part only when the check fails.
  elftest::message_capture messages;
  elftest::holder in(elftest::open_object_file(out.path));
  ASSERT_NE(in.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_TRUE(messages.messages.empty()) << messages.messages[0];

  zob_section *text = zob_section_by_name(in, ".text.f");
  zob_section *data = zob_section_by_name(in, ".data.f");
  zob_section *bss = zob_section_by_name(in, ".bss");
  zob_section *str = zob_section_by_name(in, ".rodata.str1.1");
  zob_section *read_group = zob_section_by_name(in, ".group");
  ASSERT_TRUE(text && data && bss && str && read_group);
  EXPECT_EQ(text->flags & (SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE),
            SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE);
  EXPECT_EQ(text->alignment_power, 4u);
  EXPECT_EQ(data->flags & SEC_READONLY, 0u);
  // The mask takes in two flags that must be clear, so equality with `SEC_ALLOC` also shows that
  // `.bss` came back without the load and contents flags.
  EXPECT_EQ(bss->flags & (SEC_ALLOC | SEC_LOAD | SEC_CONTENTS), SEC_ALLOC);
  EXPECT_EQ(bss->size, 8u);
  EXPECT_EQ(str->flags & (SEC_MERGE | SEC_STRINGS), SEC_MERGE | SEC_STRINGS);
  EXPECT_EQ(str->entry_size, 1u);
  EXPECT_NE(read_group->flags & SEC_LINK_ONCE, 0u);
  EXPECT_STREQ(zob_elf_section_data(text)->group.name, "f");
  EXPECT_STREQ(zob_elf_section_data(data)->group.name, "f");
  EXPECT_EQ(zob_elf_section_data(text)->group_section, read_group);
  // In a group header `sh_info` is the symbol table index of the signature. Index 0 is the null
  // symbol, so `f` is expected at 1.
  EXPECT_EQ(zob_elf_section_data(read_group)->this_hdr.sh_info, 1u);

  // The group's words as the reader took them: the flag, then headers 2, 3.
  const zob_elf_file_info *info = zob_elf_info(in);
  ASSERT_EQ(info->group_count, 1u);
  // One flag word and two members, four bytes each, which is why the plan gives `.group` 12 bytes.
  ASSERT_EQ(info->group_entries[0], 3u);
  EXPECT_EQ(info->group_slots[0][0].flags, ELF_GRP_COMDAT);
  EXPECT_EQ(info->group_slots[0][1].member, info->section_headers[2]);
  EXPECT_EQ(info->group_slots[0][2].member, info->section_headers[3]);
}

}  // namespace

namespace {

// Three sections of one COMDAT group, as the assembler writes them.
const char comdat_source[] =
    "  .section .text.pick,\"axG\",@progbits,pick,comdat\n"
    "  .globl pick\n"
    "pick:\n"
    "  ret\n"
    "  .section .data.pick,\"awG\",@progbits,pick,comdat\n"
    "  .long 7\n"
    "  .section .rodata.pick,\"aG\",@progbits,pick,comdat\n"
    "  .byte 1\n";

TEST(ElfOutputReadBack, CopiedGroupKeepsItsMemberOrder) {
  testsupport::scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "comdat.s",
                                            comdat_source);
  ASSERT_FALSE(object.empty());
  elftest::holder in(elftest::open_object_file(object));
  ASSERT_NE(in.z, nullptr);
  zob_section *input_group = zob_section_by_name(in, ".group");
  ASSERT_NE(input_group, nullptr);
  const zob_elf_section_header &input_header = zob_elf_section_data(input_group)->this_hdr;
  // The expected words are cut from the raw file; only their offset and size come from the reader.
  // The 16 bytes are one flag word and three member indexes.
  std::string stored = testsupport::read_file(object).substr(input_header.sh_offset,
                                                             input_header.sh_size);
  ASSERT_EQ(stored.size(), 16u);

  // Each input section goes to an output section of the same header index,
  // so the copied group must list the same words.
  output out("elf32-i386");
  zob_section *group = nullptr;
  for (zob_section *s = in->sections; s != nullptr; s = s->next) {
    zob_section *o = zob_section_create_with_flags(out.z, s->name, s->flags);
    ASSERT_NE(o, nullptr);
    o->size = s->size;
    zob_elf_section_data(o)->this_idx = zob_elf_section_data(s)->this_idx;
    s->output_section = o;
    if (s == input_group) group = o;
  }
  ASSERT_NE(group, nullptr);
  // The copy is handed the input group's ring, so the members reached from it are input sections.
  // `output_section`, set in the loop above, ties each of them to its copy and so to the copy's
  // `this_idx`.
  zob_elf_section_data(group)->next_in_group = zob_elf_section_data(input_group)->next_in_group;
  zob_symbol signature{};
  // The symbol's number is set by hand, as this test sets no symbol table on the output. The same
  // 3 must turn up in `sh_info` at the end.
  signature.format_word.i = 3;
  zob_elf_section_data(group)->group.id = &signature;
  bool failed = false;
  zob_elf_set_group_contents(out.z, group, &failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(group->contents), group->size), stored);
  EXPECT_EQ(zob_elf_section_data(group)->this_hdr.sh_info, 3u);
}

}  // namespace
