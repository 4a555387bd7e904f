// Headers built for an output, put into a file by hand in place of the
// layout, and read back through the ELF reader.
#include <cstring>

#include "output_fixtures.h"

namespace {

using outtest::output;

struct planned {
  const char *name;
  uint32_t flags;
  std::string contents;
  uint32_t alignment_power;
};

// A whole ELF32 object: the header, each section's bytes, the name pool as
// ".shstrtab", then the section headers.
std::string assemble(output &out, std::vector<zob_elf_section_header *> &headers) {
  std::string shstrtab = out.written();
  std::string file(ELF32_EHDR_SIZE, '\0');
  for (size_t i = 1; i < headers.size(); i++) {
    zob_elf_section_header *h = headers[i];
    while (h->sh_addralign > 1 && file.size() % h->sh_addralign != 0) file += '\0';
    h->sh_offset = file.size();
    if (h->sh_type != SHT_NOBITS && h->contents != nullptr)
      file.append(reinterpret_cast<const char *>(h->contents), h->sh_size);
  }
  headers.back()->sh_offset = file.size();
  headers.back()->sh_size = shstrtab.size();
  file += shstrtab;
  while (file.size() % 4 != 0) file += '\0';

  zob_elf_file_header eh{};
  std::memcpy(eh.e_ident, "\x7f" "ELF\x01\x01\x01", 7);
  eh.e_type = ELF_ET_REL;
  eh.e_machine = 3;
  eh.e_version = 1;
  eh.e_shoff = file.size();
  eh.e_ehsize = ELF32_EHDR_SIZE;
  eh.e_shentsize = ELF32_SHDR_SIZE;
  eh.e_shnum = static_cast<uint32_t>(headers.size());
  eh.e_shstrndx = static_cast<uint32_t>(headers.size() - 1);
  _zob_elf32_store_file_header(out.z, &eh, file.data());

  zob_elf_section_header null_header{};
  headers[0] = &null_header;
  for (zob_elf_section_header *h : headers) {
    char bytes[ELF32_SHDR_SIZE];
    _zob_elf32_store_section_header(out.z, h, bytes);
    file.append(bytes, sizeof bytes);
  }
  return file;
}

TEST(ElfOutputReadBack, HeadersAndGroupReadAsBuilt) {
  output out("elf32-i386");
  const planned plan[] = {
      {".group", SEC_GROUP | SEC_LINK_ONCE | SEC_EXCLUDE | SEC_READONLY, std::string(12, '\0'), 2},
      {".text.f", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_CODE, "\xc3", 4},
      {".data.f", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_DATA, "\x01\x02\x03\x04", 2},
      {".bss", SEC_ALLOC, std::string(8, '\0'), 3},
      {".rodata.str1.1",
       SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_MERGE | SEC_STRINGS,
       std::string("ab\0", 3), 0},
  };
  std::vector<zob_section *> sections;
  uint32_t index = 1;
  for (const planned &p : plan) {
    zob_section *s = zob_section_create_with_flags(out.z, p.name, p.flags);
    ASSERT_NE(s, nullptr);
    s->size = p.contents.size();
    s->alignment_power = p.alignment_power;
    s->entry_size = 1;
    s->contents = static_cast<uint8_t *>(zob_alloc(out.z, s->size));
    std::memcpy(s->contents, p.contents.data(), s->size);
    zob_elf_section_data(s)->this_idx = index++;
    sections.push_back(s);
  }
  zob_section *group = sections[0];
  zob_symbol signature{};
  signature.format_word.i = 1;
  zob_elf_section_data(group)->group.id = &signature;
  zob_elf_section_data(group)->next_in_group = sections[2];
  zob_elf_section_data(sections[2])->next_in_group = sections[1];
  zob_elf_section_data(sections[1])->next_in_group = sections[2];
  zob_elf_section_data(sections[1])->group.name = "f";
  zob_elf_section_data(sections[2])->group.name = "f";

  zob_elf_header_build_state state{nullptr, false};
  zob_map_over_sections(out.z, _zob_elf_build_section_header, &state);
  ASSERT_FALSE(state.failed);
  bool failed = false;
  zob_map_over_sections(out.z, zob_elf_set_group_contents, &failed);
  ASSERT_FALSE(failed);

  // The tables the layout would add: a symbol table naming the signature,
  // its strings, and the section names.
  static const char strtab[] = "\0f";
  testsupport::byte_builder symbols;
  symbols.u32le(0).u32le(0).u32le(0).u32le(0);
  symbols.u32le(1).u32le(0).u32le(0).u32le(0x00020000 | 0);  // local, in header 2
  std::string symbol_bytes = symbols.bytes;
  zob_elf_section_header symtab{}, strings{}, names{};
  symtab.sh_type = SHT_SYMTAB;
  symtab.sh_link = 7;
  symtab.sh_info = 2;
  symtab.sh_entsize = 16;
  symtab.sh_addralign = 4;
  symtab.sh_size = symbol_bytes.size();
  symtab.contents = reinterpret_cast<uint8_t *>(symbol_bytes.data());
  strings.sh_type = SHT_STRTAB;
  strings.sh_size = sizeof strtab;
  strings.contents = reinterpret_cast<uint8_t *>(const_cast<char *>(strtab));
  names.sh_type = SHT_STRTAB;
  uint64_t symtab_name = _zob_elf_strpool_intern(out.pool, ".symtab", false);
  uint64_t strtab_name = _zob_elf_strpool_intern(out.pool, ".strtab", false);
  uint64_t names_name = _zob_elf_strpool_intern(out.pool, ".shstrtab", false);
  zob_elf_section_data(group)->this_hdr.sh_link = 6;

  std::vector<zob_elf_section_header *> headers{nullptr};
  for (zob_section *s : sections) headers.push_back(&zob_elf_section_data(s)->this_hdr);
  headers.push_back(&symtab);
  headers.push_back(&strings);
  headers.push_back(&names);

  _zob_elf_strpool_layout(out.pool);
  for (zob_section *s : sections) {
    zob_elf_section_header *h = &zob_elf_section_data(s)->this_hdr;
    h->contents = s->contents;
    h->sh_name = static_cast<uint32_t>(_zob_elf_strpool_offset_of(out.pool, h->sh_name));
  }
  symtab.sh_name = static_cast<uint32_t>(_zob_elf_strpool_offset_of(out.pool, symtab_name));
  strings.sh_name = static_cast<uint32_t>(_zob_elf_strpool_offset_of(out.pool, strtab_name));
  names.sh_name = static_cast<uint32_t>(_zob_elf_strpool_offset_of(out.pool, names_name));
  ASSERT_TRUE(_zob_elf_strpool_write(out.z, out.pool));
  std::string file = assemble(out, headers);

  elftest::message_capture messages;
  elftest::holder in(elftest::open_object(out.dir, file));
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
  EXPECT_EQ(bss->flags & (SEC_ALLOC | SEC_LOAD | SEC_CONTENTS), SEC_ALLOC);
  EXPECT_EQ(bss->size, 8u);
  EXPECT_EQ(str->flags & (SEC_MERGE | SEC_STRINGS), SEC_MERGE | SEC_STRINGS);
  EXPECT_EQ(str->entry_size, 1u);
  EXPECT_NE(read_group->flags & SEC_LINK_ONCE, 0u);
  EXPECT_STREQ(zob_elf_section_data(text)->group.name, "f");
  EXPECT_STREQ(zob_elf_section_data(data)->group.name, "f");
  EXPECT_EQ(zob_elf_section_data(text)->group_section, read_group);

  // The group's words as the reader took them: the flag, then headers 2, 3.
  const zob_elf_file_info *info = zob_elf_info(in);
  ASSERT_EQ(info->group_count, 1u);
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
  zob_elf_section_data(group)->next_in_group = zob_elf_section_data(input_group)->next_in_group;
  zob_symbol signature{};
  signature.format_word.i = 3;
  zob_elf_section_data(group)->group.id = &signature;
  bool failed = false;
  zob_elf_set_group_contents(out.z, group, &failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(group->contents), group->size), stored);
  EXPECT_EQ(zob_elf_section_data(group)->this_hdr.sh_info, 3u);
}

}  // namespace
