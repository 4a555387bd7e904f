// Sections made from section headers: the standard-section rules, groups,
// relocation sections, debugging and compressed sections, string tables and
// the per-file data.
#include <zlib.h>

#include <cstring>

#include "elf_fixtures.h"
#include "zob/core/backend_queries.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using elftest::open_object_file;
using testsupport::scratch_dir;

// The rule a section of this name gets through the i386 or generic lookup.
const zob_elf_section_rule *rule_for(const char *name, bool uses_rela) {
  // Bare objects are enough here: the look-up is given a target, a name and the RELA bit, with no
  // file behind them.
  zob z{};
  z.target = &zob_elf32_i386_vec;
  zob_section s{};
  s.name = name;
  if (uses_rela) s.state_bits |= ZOB_SEC_USE_RELA;
  return _zob_elf_section_rule_for(&z, &s);
}

TEST(ElfSectionRules, StandardNames) {
  struct row {
    const char *name;
    // Matters for names that begin with .rel. .relro counts as a REL section when the bit is off
    // and has no rule when it is on, while .rel.text and .relax come out the same either way.
    bool uses_rela;
    const char *prefix;  // of the row found, null for none
    uint32_t type;
    uint64_t flags;
  } rows[] = {
      {".bss", false, ".bss", SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
      {".bss.x", false, ".bss", SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
      {".bssx", false, nullptr, 0, 0},
      {".comment", false, ".comment", SHT_PROGBITS, 0},
      {".data1", false, ".data1", SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
      {".data.rel", false, ".data", SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
      {".debug_info", false, ".debug_info", SHT_PROGBITS, 0},
      {".debug_str", false, nullptr, 0, 0},
      {".dynsym", false, ".dynsym", SHT_DYNSYM, SHF_ALLOC},
      {".fini_array", false, ".fini_array", SHT_FINI_ARRAY, SHF_WRITE | SHF_ALLOC},
      {".wox.linkonce.b.x", false, ".wox.linkonce.b", SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
      {".wox.lto_main", false, ".wox.lto_", SHT_PROGBITS, SHF_EXCLUDE},
      {".wox.version_r", false, ".wox.version_r", SHT_VERNEED, 0},
      {".wox.hash", false, ".wox.hash", SHT_SECOND_HASH, SHF_ALLOC},
      {".got", false, ".got", SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
      {".got.plt", false, nullptr, 0, 0},
      {".init_array", false, ".init_array", SHT_INIT_ARRAY, SHF_WRITE | SHF_ALLOC},
      {".note.WOX-stack", false, ".note.WOX-stack", SHT_PROGBITS, 0},
      {".note.ABI-tag", false, ".note", SHT_NOTE, 0},
      {".plt", false, ".plt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".rodata.str1.1", false, ".rodata", SHT_PROGBITS, SHF_ALLOC},
      {".rel.text", false, ".rel", SHT_REL, 0},
      {".rel.text", true, ".rel", SHT_REL, 0},
      {".relax", true, ".rela", SHT_RELA, 0},
      {".relax", false, ".rela", SHT_RELA, 0},
      {".rela.dyn", true, ".rela", SHT_RELA, 0},
      {".relro", true, nullptr, 0, 0},  // a REL row under RELA needs "." or nothing after
      {".relro", false, ".rel", SHT_REL, 0},
      {".stabstr", false, ".stab", SHT_STRTAB, 0},
      {".stab.indexstr", false, ".stab", SHT_STRTAB, 0},
      {".stab", false, nullptr, 0, 0},
      {".symtab", false, ".symtab", SHT_SYMTAB, 0},
      {".text.hot", false, ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".tbss", false, ".tbss", SHT_NOBITS, SHF_WRITE | SHF_ALLOC | SHF_TLS},
      {".tdata.x", false, ".tdata", SHT_PROGBITS, SHF_WRITE | SHF_ALLOC | SHF_TLS},
      {".zdebug_info", false, ".zdebug_info", SHT_PROGBITS, 0},
      {".zdebug_str", false, nullptr, 0, 0},
      {".ctors", false, nullptr, 0, 0},
      {"text", false, nullptr, 0, 0},
      {".", false, nullptr, 0, 0},
      {".a", false, nullptr, 0, 0},
  };
  for (const row &r : rows) {
    const zob_elf_section_rule *rule = rule_for(r.name, r.uses_rela);
    // The names without a rule include the edge cases "." and ".a", too short for a match, and
    // "text", which lacks the leading dot.
    if (r.prefix == nullptr) {
      EXPECT_EQ(rule, nullptr) << r.name;
      continue;
    }
    ASSERT_NE(rule, nullptr) << r.name;
    // The length comes from the rule and not from a terminator. Comparing the prefix shows which
    // row was found where several could fit: .note.WOX-stack must give its own row, as .note would
    // make it SHT_NOTE.
    EXPECT_EQ(std::string(rule->prefix, rule->prefix_length), r.prefix) << r.name;
    EXPECT_EQ(rule->type, r.type) << r.name;
    EXPECT_EQ(rule->flags, r.flags) << r.name;
  }
  zob z{};
  z.target = &zob_elf32_i386_vec;
  // Value-initialised, so its name is null. The look-up has to test for that before it reads any
  // character.
  zob_section unnamed{};
  EXPECT_EQ(_zob_elf_section_rule_for(&z, &unnamed), nullptr);
}

TEST(ElfSections, NewSectionsOfAnOutputTakeTheirRule) {
  scratch_dir dir;
  std::string path = dir.file("out.o");
  holder z(zob_open_write(path.c_str(), "elf32-little"));
  ASSERT_NE(z.z, nullptr);
  ASSERT_TRUE(zob_set_format(z, zob_format_object));
  // Created without flags, so the standard rule for the name supplies the header type.
  zob_section *bss = zob_section_create(z, ".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(zob_elf_section_data(bss)->this_hdr.sh_type, SHT_NOBITS);
  EXPECT_NE(bss->state_bits & ZOB_SEC_USE_RELA, 0u);  // the generic back end's default
  zob_section *init = zob_section_create_with_flags(z, ".init_array", SEC_ALLOC);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(zob_elf_section_data(init)->this_hdr.sh_type, SHT_INIT_ARRAY);
  // Made with the same flags as .init_array, yet the type stays 0. Flags given by the caller hold
  // back the rule for .text, but not for the array section, whose special type SEC_ALLOC could not
  // express.
  zob_section *flagged = zob_section_create_with_flags(z, ".text", SEC_ALLOC);
  EXPECT_EQ(zob_elf_section_data(flagged)->this_hdr.sh_type, 0u);
}

// The inline function that is called lands in a comdat group named after its mangled name, while
// the two plain functions stay outside. The outside variable base makes the body of twice need a
// relocation, so the group gets a relocation section as well.
const char comdat_source[] =
    "extern int base;\n"
    "inline int twice(int x) { return 2 * x + base; }\n"
    "int use(int y) { return twice(y) + 1; }\n"
    "int other(int y) { return y - 1; }\n";

TEST(ElfSections, ComdatGroupOfAnInlineFunction) {
  scratch_dir dir;
  // Separate function sections give the plain functions names of their own, .text._Z3usei among
  // them, to set against the group member.
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "g.cpp",
                                            comdat_source, {"-ffunction-sections"});
  ASSERT_FALSE(object.empty());
  holder z(open_object_file(object));
  ASSERT_NE(z.z, nullptr);

  zob_section *member = zob_section_by_name(z, ".text._Z5twicei");
  ASSERT_NE(member, nullptr);
  zob_elf_section_info *data = zob_elf_section_data(member);
  EXPECT_STREQ(data->group.name, "_Z5twicei");
  EXPECT_STREQ(_zob_section_group_name(member), "_Z5twicei");
  EXPECT_TRUE(z->target->is_group_section(z, member));
  ASSERT_NE(data->group_section, nullptr);
  zob_section *group = data->group_section;
  EXPECT_STREQ(group->name, ".group");
  EXPECT_EQ(group->flags & (SEC_GROUP | SEC_EXCLUDE | SEC_LINK_ONCE),
            uint32_t{SEC_GROUP | SEC_EXCLUDE | SEC_LINK_ONCE});
  // The group section uses next_in_group to reach a member, and members use the same field to
  // reach one another.
  EXPECT_EQ(zob_elf_section_data(group)->next_in_group, member);
  EXPECT_EQ(data->next_in_group, member);  // a ring of one
  // The member's relocation section is no section: the group drops it.
  EXPECT_NE(member->flags & SEC_RELOC, 0u);
  // Four bytes for the flag word and four for the one member left. The relocation section listed
  // in the file would have made it 12.
  EXPECT_EQ(group->size, 8u);

  zob_section *plain = zob_section_by_name(z, ".text._Z3usei");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(zob_elf_section_data(plain)->group.name, nullptr);
  EXPECT_FALSE(z->target->is_group_section(z, plain));
  EXPECT_NE(zob_section_by_name(z, ".text._Z5otheri"), nullptr);
}

// The relocations of .debug_info are folded into it: the section has SEC_RELOC, a count and a link
// to the relocation header, and a search for .rel.debug_info finds nothing. Code that walks the
// sections therefore does not meet relocation tables of this kind.
TEST(ElfSections, DebuggingSectionsAndTheirRelocations) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "d.c",
                                            "int f(int x) { return x * 3; }\n", {"-gdwarf-4"});
  ASSERT_FALSE(object.empty());
  holder z(open_object_file(object));
  ASSERT_NE(z.z, nullptr);
  zob_section *info = zob_section_by_name(z, ".debug_info");
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->flags & SEC_DEBUGGING, 0u);
  EXPECT_EQ(info->flags & SEC_ALLOC, 0u);
  EXPECT_NE(info->flags & SEC_RELOC, 0u);
  EXPECT_GT(info->reloc_count, 0u);
  ASSERT_NE(zob_elf_section_data(info)->rel.header, nullptr);
  EXPECT_EQ(zob_elf_section_data(info)->rel.count, info->reloc_count);
  EXPECT_EQ(zob_section_by_name(z, ".rel.debug_info"), nullptr);
  zob_section *text = zob_section_by_name(z, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->flags & SEC_DEBUGGING, 0u);
  zob_section *str = zob_section_by_name(z, ".debug_str");
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->flags & (SEC_MERGE | SEC_STRINGS), uint32_t{SEC_MERGE | SEC_STRINGS});
  // For mergeable strings the entry size is the width of one character, not the length of a
  // string.
  EXPECT_EQ(str->entry_size, 1u);
  EXPECT_NE(z->flags & HAS_RELOC, 0u);
  EXPECT_EQ(zob_section_by_name(z, ".symtab"), nullptr);  // kept by the file, not a section
  EXPECT_NE(zob_elf_info(z)->symtab_index, 0u);
}

// A ".zdebug_info" section with the "ZLIB" header around `plain`.
std::string zlib_section(const std::string &plain) {
  // compressBound gives the worst case, so the buffer is large enough. compress then puts the true
  // length into the same variable, and the resize below cuts the string to it. The 12 bytes in
  // front are four letters and an 8-byte size.
  uLongf length = compressBound(plain.size());
  std::string out(12 + length, '\0');
  compress(reinterpret_cast<Bytef *>(&out[12]), &length,
           reinterpret_cast<const Bytef *>(plain.data()), plain.size());
  out.resize(12 + length);
  std::memcpy(&out[0], "ZLIB", 4);
  // The size before compression is written with its top byte first, whatever the byte order of the
  // file. 300 is 0x12c, so the bytes are six zeros, 01 and 2c.
  for (int i = 0; i < 8; i++) out[4 + i] = static_cast<char>(uint64_t{plain.size()} >> (56 - 8 * i));
  return out;
}

TEST(ElfSections, CompressedDebuggingSections) {
  scratch_dir dir;
  std::string plain(300, 'q');
  image im;
  im.sections.push_back({".zdebug_info", SHT_PROGBITS, 0, 0, zlib_section(plain)});
  im.sections.push_back({".debug_line", SHT_PROGBITS, 0, 0, "plain line data"});
  im.build();

  // Opened without ZOB_DECOMPRESS the section keeps its stored name and bytes. Its header can be
  // seen, but the state stays ZOB_COMPRESS_NONE.
  holder stored(open_object(dir, im.bytes));
  ASSERT_NE(stored.z, nullptr);
  zob_section *z_info = zob_section_by_name(stored, ".zdebug_info");
  ASSERT_NE(z_info, nullptr);
  EXPECT_NE(z_info->flags & SEC_DEBUGGING, 0u);
  EXPECT_TRUE(zob_section_has_zlib_header(stored, z_info));
  EXPECT_EQ(zob_section_compress_state(z_info), ZOB_COMPRESS_NONE);

  // The same bytes with the flag set: .zdebug_info is now found as .debug_info, its size is the
  // 300 bytes after inflation, and loading gives the plain text.
  holder inflated(open_object(dir, im.bytes, nullptr, ZOB_DECOMPRESS));
  ASSERT_NE(inflated.z, nullptr);
  zob_section *info = zob_section_by_name(inflated, ".debug_info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(zob_section_compress_state(info), ZOB_COMPRESS_SIZED);
  EXPECT_EQ(info->size, plain.size());
  // Goes in as null, so the loader supplies the buffer, and the caller has to free it.
  uint8_t *contents = nullptr;
  ASSERT_TRUE(zob_section_load_contents(inflated, info, &contents));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(contents), plain.size()), plain);
  free(contents);
  // A debugging section that was not compressed must pass through the same open unchanged.
  EXPECT_EQ(zob_section_compress_state(zob_section_by_name(inflated, ".debug_line")),
            ZOB_COMPRESS_NONE);
}

TEST(ElfSections, LoadAddressesFromSegments) {
  scratch_dir dir;
  image im;
  im.type = ELF_ET_EXEC;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, "\xc3\xc3"});
  im.sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x2000, "abcd"});
  // Two blank segments hold the place of the real ones, so the offsets taken from this first build
  // still fit when the segments are filled in and the image is built again.
  im.segments.resize(2);
  im.build();
  // data_offsets goes by header number: 1 is .text and 2 is .data.
  uint32_t text_off = im.data_offsets[1], data_off = im.data_offsets[2];
  // Physical addresses apart from the virtual ones.
  im.segments = {{PT_LOAD, text_off, 0x1000, 0x9000, 2, 2, 5, 1},
                 {PT_LOAD, data_off, 0x2000, 0xa000, 4, 4, 6, 1}};
  im.build();
  holder moved(open_object(dir, im.bytes));
  ASSERT_NE(moved.z, nullptr);
  // Each section starts where its segment starts, so its load address is the physical address of
  // the segment: .text at 0x1000 gets 0x9000. The virtual address is not touched.
  EXPECT_EQ(zob_section_by_name(moved, ".text")->lma, 0x9000u);
  EXPECT_EQ(zob_section_by_name(moved, ".data")->lma, 0xa000u);
  EXPECT_EQ(zob_section_by_name(moved, ".data")->vma, 0x2000u);

  // Two loadable segments at physical address 0: load address = address.
  im.segments[0].paddr = im.segments[1].paddr = 0;
  im.build();
  holder zero(open_object(dir, im.bytes));
  ASSERT_NE(zero.z, nullptr);
  EXPECT_EQ(zob_section_by_name(zero, ".text")->lma, 0x1000u);
  EXPECT_EQ(zob_section_by_name(zero, ".data")->lma, 0x2000u);
}

TEST(ElfSections, StringTables) {
  scratch_dir dir;
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3"});
  im.build();
  holder z(open_object(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  uint32_t names = zob_elf_info(z)->header.e_shstrndx;
  uint64_t size = zob_elf_info(z)->section_headers[names]->sh_size;
  // Offset 0 is the empty name that an ELF string table begins with, and the name of the first
  // section follows at 1.
  EXPECT_STREQ(zob_elf_string_at(z, names, 0), "");
  EXPECT_STREQ(zob_elf_string_at(z, names, 1), ".text");
  elftest::message_capture messages;
  // Offsets run from 0 to size - 1, so the size itself is the first bad one. The message therefore
  // shows the same number on both sides of ">=".
  EXPECT_EQ(zob_elf_string_at(z, names, static_cast<uint32_t>(size)), nullptr);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_NE(messages.messages[0].find("invalid string offset " + std::to_string(size) + " >= " +
                                      std::to_string(size) + " for section `.shstrtab'"),
            std::string::npos)
      << messages.messages[0];
  EXPECT_EQ(zob_elf_string_at(z, 99, 1), nullptr);

  zob_strtab_builder *builder = _zob_elf_new_plain_string_table();
  ASSERT_NE(builder, nullptr);
  // A new builder is not empty: its one byte is the null at offset 0.
  EXPECT_EQ(_zob_strtab_builder_size(builder), 1u);
  _zob_strtab_builder_free(builder);
}

TEST(ElfSections, CraftedTablesGiveTheirErrors) {
  scratch_dir dir;
  // Header 1 is .text, 2 .strtab, 3 .symtab and 4 the name table. The symbol table holds two empty
  // 16-byte symbols, takes its names from header 2 and counts one local symbol.
  auto base = [] {
    image im;
    im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3\xc3\xc3\xc3"});
    // The length is passed because the text starts with a null byte. Without it the string would
    // come out empty.
    im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, std::string("\0f\0", 3)});
    im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, std::string(32, '\0'), 2, 1, 4, 16});
    return im;
  };
  {
    // The undamaged image must open first, or the refusals below would prove nothing.
    image im = base();
    im.build();
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
    EXPECT_EQ(zob_elf_info(z)->symtab_index, 3u);
    EXPECT_NE(z->flags & HAS_SYMS, 0u);
  }
  struct row {
    const char *what;
    // Header number, byte offset inside that header and new value. Field 0 is sh_name, 4 sh_type,
    // 20 sh_size, 28 sh_info and 36 sh_entsize. The 0x7000 of the first row is the 28672 of its
    // message, and the row with 100 symbols meets a table that has room for 32 / 16 = 2.
    uint32_t index, field, value;
    const char *message;  // expected among the messages, or null
    zob_error_code code;  // zob_err_ok: recognised
  } rows[] = {
      {"name past the names", 1, 0, 0x7000, "invalid string offset 28672", zob_err_unrecognized},
      {"string table past the file", 4, 20, 0x100000, nullptr, zob_err_truncated},
      {"symbol entry size 12", 3, 36, 12, nullptr, zob_err_unrecognized},
      {"symbols 100 in a 32-byte table", 3, 28, 100, nullptr, zob_err_unrecognized},
      {"unknown OS type, nonconforming", 1, 4, 0x60000001, nullptr, zob_err_ok},
      // The default hook makes an ordinary section of any other type.
      {"processor specific type", 1, 4, 0x70000001, nullptr, zob_err_ok},
      {"type 30", 1, 4, 30, nullptr, zob_err_ok},
  };
  for (const row &r : rows) {
    image im = base();
    im.build();
    // Patched after build, so the rest of the layout stays as it was for the sound file.
    im.put_shdr(r.index, r.field, r.value);
    elftest::message_capture messages;
    holder z(open_object(dir, im.bytes));
    if (r.code == zob_err_ok) {
      EXPECT_NE(z.z, nullptr) << r.what << ": " << zob_error_message(zob_get_error());
    } else {
      EXPECT_EQ(z.z, nullptr) << r.what;
      EXPECT_EQ(zob_get_error(), r.code) << r.what;
    }
    if (r.message != nullptr) EXPECT_TRUE(messages.contains(r.message)) << r.what;
  }
  {
    // An empty symbol table claiming 100 globals is taken with none.
    image im = base();
    // sections[2] becomes header 3, as the builder puts the empty header in front. With no bytes
    // there are no symbols, so the count of 100 is set to 0, while the same count on the 32-byte
    // table above refuses the file.
    im.sections[2].data.clear();
    im.sections[2].info = 100;
    im.build();
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    EXPECT_EQ(zob_elf_info(z)->section_headers[3]->sh_info, 0u);
  }
}

// Header 1 is .group, 2 .text.g, 3 .strtab, 4 .symtab and 5 the name table. The group holds the
// comdat flag 1 and two member indexes. Its link leads to the symbol table, and its info to symbol
// 1, whose name "sig" becomes the name of the group.
image group_object(uint32_t member_entry, uint32_t second_member = 2) {
  image im;
  im.sections.push_back(
      {".group", SHT_GROUP, 0, 0, elftest::words_le({1, 2, second_member}), 4, 1, 4, 4});
  im.sections.push_back({".text.g", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, 0, "\xc3"});
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, std::string("\0sig\0", 5)});
  std::string symbols(32, '\0');
  symbols[16] = 1;  // symbol 1: name "sig"
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, symbols, 3, 2, 4, 16});
  im.build();
  // Four bytes into the group's data, just behind the flag word, is the first member index.
  im.put32(im.data_offsets[1] + 4, member_entry);
  return im;
}

TEST(ElfSections, CraftedGroups) {
  scratch_dir dir;
  {
    // With the default second member both entries name header 2, so the group lists one section
    // twice and must still be accepted.
    image im = group_object(2);
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
    zob_section *member = zob_section_by_name(z, ".text.g");
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ(zob_elf_section_data(member)->group.name, "sig");
    // SEC_LINK_ONCE comes from the comdat flag in the group's first word.
    EXPECT_NE(zob_section_by_name(z, ".group")->flags & SEC_LINK_ONCE, 0u);
  }
  {
    // A member index past the table reads as header 0.
    image im = group_object(0x7fff, 0x7ffe);
    elftest::message_capture messages;
    // Both indexes are far past the six headers. The two reports are what counts here; whether the
    // file opens is left unchecked.
    holder z(open_object(dir, im.bytes));
    EXPECT_TRUE(messages.contains("invalid SHT_GROUP entry"));
    EXPECT_TRUE(messages.contains("no group info for section .text.g"));
  }
  {
    // A signature symbol past the symbol table fails the member.
    image im = group_object(2);
    // Field 28 is sh_info, the number of the signature symbol: 9, where the table has two.
    im.put_shdr(1, 28, 9);
    EXPECT_EQ(open_object(dir, im.bytes), nullptr);
  }
  {
    // A group size far past the file is refused before it is allocated.
    image im = group_object(2);
    // Field 20 is sh_size. 0x7ffffff0 is a multiple of the 4-byte entry, so it is the extent that
    // gets it refused and not its remainder.
    im.put_shdr(1, 20, 0x7ffffff0);
    elftest::message_capture messages;
    EXPECT_EQ(open_object(dir, im.bytes), nullptr);
    EXPECT_TRUE(messages.contains("Corrupt size field in group section header: 0x7ffffff0"));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  }
  {
    // A member that makes no section is reported (the string table is
    // kept by the file, not made a section).
    image im = group_object(2, 3);
    elftest::message_capture messages;
    EXPECT_EQ(open_object(dir, im.bytes), nullptr);
    EXPECT_TRUE(messages.contains("unknown [3] section `.strtab' in group [.group]"));
  }
}

TEST(ElfFileInfo, OutputInfoOnlyForFilesBeingWritten) {
  scratch_dir dir;
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3"});
  im.build();
  holder reading(open_object(dir, im.bytes));
  ASSERT_NE(reading.z, nullptr);
  // The output part exists for files being written, so code shared with reading has to expect a
  // null here.
  EXPECT_EQ(zob_elf_info(reading)->output, nullptr);
  EXPECT_EQ(zob_elf_info(reading)->private_data_kind, 10u);

  std::string path = dir.file("w.o");
  holder writing(zob_open_write(path.c_str(), "elf32-big"));
  ASSERT_TRUE(zob_set_format(writing, zob_format_object));
  ASSERT_NE(zob_elf_info(writing)->output, nullptr);
  EXPECT_EQ(zob_elf_info(writing)->output->program_header_bytes, UINT64_MAX);
  EXPECT_EQ(zob_elf_info(writing)->private_data_kind, 33u);
}

TEST(ElfFileInfo, CopyingFileFlags) {
  scratch_dir dir;
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3"});
  im.build();
  // Offset 36 is e_flags. The two inputs get different values, so the copy that came last can be
  // told from the first.
  im.put32(36, 0x11);
  holder first(open_object(dir, im.bytes));
  im.put32(36, 0x22);
  holder second(open_object(dir, im.bytes));
  ASSERT_NE(first.z, nullptr);
  ASSERT_NE(second.z, nullptr);

  std::string path = dir.file("w.o");
  holder out(zob_open_write(path.c_str(), "elf32-i386"));
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  std::string pe_path = dir.file("w.obj");
  holder pe(zob_open_write(pe_path.c_str(), "pe-i386"));
  // With a PE file on either side there is no pair of ELF headers to copy between. The call
  // reports success and leaves the flags of the ELF output at 0.
  EXPECT_TRUE(_zob_elf_carry_file_flags(pe, out));
  EXPECT_TRUE(_zob_elf_carry_file_flags(out, pe));
  EXPECT_EQ(zob_elf_info(out)->header.e_flags, 0u);

  EXPECT_TRUE(_zob_elf_carry_file_flags(first, out));
  EXPECT_EQ(zob_elf_info(out)->header.e_flags, 0x11u);
  testing::internal::CaptureStderr();
  // The output already has 0x11 from the first file. Replacing it with a different value is
  // reported on standard error but not refused: the call returns true and 0x22 is in place.
  EXPECT_TRUE(_zob_elf_carry_file_flags(second, out));
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("zob/elf"), std::string::npos) << report;
  EXPECT_EQ(zob_elf_info(out)->header.e_flags, 0x22u);
}

}  // namespace

namespace {

TEST(ElfSections, LinkOrderAndRelocationLinks) {
  scratch_dir dir;
  // Header 1 is .text, 2 .ordered with its link to header 1, 3 .rel.text applying to header 1 and
  // 4 the name table. The relocation section has link 0, as there is no symbol table.
  auto base = [] {
    image im;
    im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3\xc3"});
    im.sections.push_back(
        {".ordered", SHT_PROGBITS, SHF_ALLOC | SHF_LINK_ORDER, 0, "abcd", 1});
    im.sections.push_back({".rel.text", SHT_REL, 0, 0, std::string(8, '\0'), 0, 1, 4, 8});
    im.build();
    return im;
  };
  {
    image im = base();
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    zob_section *ordered = zob_section_by_name(z, ".ordered");
    ASSERT_NE(ordered, nullptr);
    // The header index has been turned into a pointer to the section made from that header.
    EXPECT_EQ(zob_elf_section_data(ordered)->linked_to, zob_section_by_name(z, ".text"));
    // Without a symbol table the relocation section stays a section.
    EXPECT_NE(zob_section_by_name(z, ".rel.text"), nullptr);
  }
  {
    image im = base();
    // Link 0 names no section. That is worth a warning and not a refusal, and the text is looked
    // for on standard error because it does not come through the message hook.
    im.put_shdr(2, 24, 0);
    testing::internal::CaptureStderr();
    holder z(open_object(dir, im.bytes));
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(z.z, nullptr);
    EXPECT_NE(printed.find("warning: sh_link not set for section `.ordered'"), std::string::npos)
        << printed;
  }
  {
    // Linked to a header without a section: reported, and the file refused.
    image im = base();
    // Index 4 is the last header, so it is in range. It fails later, because the file keeps the
    // name table to itself and makes no section of it.
    im.put_shdr(2, 24, 4);
    elftest::message_capture messages;
    EXPECT_EQ(open_object(dir, im.bytes), nullptr);
    EXPECT_TRUE(messages.contains("sh_link [4] in section `.ordered' is incorrect"));
  }
  {
    // A reserved link passes the i386 header checks but is no table.
    image im = base();
    // 0xff00 is the 65280 of the message. The file still opens, and the relocation section stays
    // an ordinary section and is not attached to .text.
    im.put_shdr(3, 24, 0xff00);
    elftest::message_capture messages;
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    EXPECT_TRUE(messages.contains("invalid link 65280 for reloc section .rel.text (index 3)"));
    EXPECT_NE(zob_section_by_name(z, ".rel.text"), nullptr);
  }
}

}  // namespace

namespace {

// Lays out one 16-byte symbol in file order, with size and other left at 0. info holds the binding
// in its upper four bits and the type in the lower four: 0x12 is a global function, 3 a local
// section symbol.
std::string symbol_bytes(uint32_t name, uint32_t value, uint8_t info, uint16_t shndx) {
  testsupport::byte_builder b;
  b.u32le(name).u32le(value).u32le(0).u8(info).u8(0).u16le(shndx);
  return b.bytes;
}

TEST(ElfSymbolEntries, NamesAndExtendedIndexes) {
  scratch_dir dir;
  auto build = [](bool with_shndx) {
    image im;
    im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3"});
    im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, std::string("\0main\0", 6)});
    // Symbol 0 is the empty one, 1 a nameless section symbol for .text and 2 main in .text. Symbol
    // 3 has index 0xffff, which says that its section is to be found in the extended table. The
    // first two are local, hence the 2 in sh_info.
    std::string symbols = symbol_bytes(0, 0, 0, 0) + symbol_bytes(0, 0, 3, 1) +
                          symbol_bytes(1, 0, 0x12, 1) + symbol_bytes(1, 4, 0x12, 0xffff);
    im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, symbols, 2, 2, 4, 16});
    // The extended table has one word for each symbol and links to header 3, the symbol table. Its
    // last word gives symbol 3 the section index 1.
    if (with_shndx)
      im.sections.push_back(
          {".symtab_shndx", SHT_SYMTAB_SHNDX, 0, 0, elftest::words_le({0, 0, 0, 1}), 3, 0, 4, 4});
    im.build();
    return im;
  };
  {
    image im = build(false);
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    zob_elf_file_info *info = zob_elf_info(z);
    zob_elf_symbol_entry entries[4];
    // The arguments are a count and a first index. Three symbols stop short of symbol 3, whose
    // section cannot be worked out in this file.
    ASSERT_NE(zob_elf_get_elf_syms(z, &info->symtab_hdr, 3, 0, entries, nullptr, nullptr),
              nullptr);
    // A section symbol has no name of its own and is given that of its section.
    EXPECT_STREQ(zob_elf_symbol_entry_name(z, &info->symtab_hdr, &entries[1], nullptr), ".text");
    EXPECT_STREQ(zob_elf_symbol_entry_name(z, &info->symtab_hdr, &entries[2], nullptr), "main");
    EXPECT_STREQ(zob_elf_symbol_entry_name(z, &info->symtab_hdr, &entries[0], nullptr), "");
    zob_section *text = zob_section_by_name(z, ".text");
    // The section in the last argument supplies a name where the symbol's own is empty; with null
    // there the name stays empty.
    EXPECT_STREQ(zob_elf_symbol_entry_name(z, &info->symtab_hdr, &entries[0], text), ".text");

    elftest::message_capture messages;
    // Taking in symbol 3 fails the whole call, not just that one entry.
    EXPECT_EQ(zob_elf_get_elf_syms(z, &info->symtab_hdr, 4, 0, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(
        messages.contains("symbol number 3 references nonexistent SHT_SYMTAB_SHNDX section"));
    // Two symbols from index 3 would end at 5, past a table of four.
    EXPECT_EQ(zob_elf_get_elf_syms(z, &info->symtab_hdr, 2, 3, entries, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    // A count of zero gives null too, even with a buffer at hand, so null alone does not tell a
    // caller that reading failed.
    EXPECT_EQ(zob_elf_get_elf_syms(z, &info->symtab_hdr, 0, 0, entries, nullptr, nullptr),
              nullptr);
  }
  {
    image im = build(true);
    holder z(open_object(dir, im.bytes));
    ASSERT_NE(z.z, nullptr);
    zob_elf_file_info *info = zob_elf_info(z);
    EXPECT_EQ(info->symtab_shndx_index, 4u);
    // With no buffer passed the function returns one of its own, which the caller frees.
    zob_elf_symbol_entry *entries =
        zob_elf_get_elf_syms(z, &info->symtab_hdr, 4, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(entries, nullptr);
    // The 0xffff of the file has been replaced by the word from the extended table.
    EXPECT_EQ(entries[3].st_shndx, 1u);
    EXPECT_EQ(entries[3].st_value, 4u);
    free(entries);
  }
}

}  // namespace

namespace {

TEST(ElfSections, AGroupHeaderReadAsTheNameTableIsNoGroupTwice) {
  scratch_dir dir;
  // The group's bytes 01 00 00 00 02 00 00 00 serve as the names too: every
  // name offset 1 reads the empty text.
  image im = group_object(2);
  // Offset 50 is e_shstrndx, so header 1 now has to serve as group and as name table at once.
  im.put16(50, 1);
  for (uint32_t i = 1; i <= 5; i++) im.put_shdr(i, 0, 1);
  holder z(open_object(dir, im.bytes));
  // Either outcome is accepted. If the file opens, each name must be the empty one that starts at
  // the second byte of the group's data.
  if (z.z != nullptr) {
    for (zob_section *s : elftest::sections_of(z)) EXPECT_STREQ(s->name, "");
  }
}

}  // namespace

namespace {

TEST(ElfSections, AFailedGroupReadLeavesNoHalfReadGroups) {
  scratch_dir dir;
  // An application-specific member is made again after its group set-up
  // failed; the group header after it must not see half-read contents.
  image im;
  // The member is header 1 and its group header 2, so the group is needed before the walk over the
  // headers has reached it.
  im.sections.push_back({".x", 0x80000001, SHF_GROUP, 0, "a"});
  im.sections.push_back({".group", SHT_GROUP, 0, 0, elftest::words_le({1, 1}), 4, 1, 4, 4});
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, std::string("\0sig\0", 5)});
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, std::string(32, '\0'), 3, 2, 4, 16});
  im.build();
  // Field 20 of header 2 is the size of the group, made far larger than the file so that reading
  // the group fails.
  im.put_shdr(2, 20, 0x7ffffff0);
  elftest::message_capture messages;
  holder z(open_object(dir, im.bytes));
  EXPECT_TRUE(messages.contains("Corrupt size field in group section header"));
  if (z.z != nullptr) {
    zob_section *x = zob_section_by_name(z, ".x");
    ASSERT_NE(x, nullptr);
    // Since the group could not be read, .x must not pass for a member of it.
    EXPECT_FALSE(z->target->is_group_section(z, x));
  }
}

}  // namespace
