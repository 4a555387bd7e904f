// Output relocation sections and the small link operations: copying input
// relocations within the sized count, renumbering symbols, dynamic
// relocation sections, appending records, and DT_NEEDED lists.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/elf/link/elf_output_relocs.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::message_capture;
using elftest::open_object;
using elftest::open_object_file;
using testsupport::scratch_dir;

// An i386 object with .text and .data, standing for an output whose .text
// is the output section of .data.
zob *two_sections(const scratch_dir &dir) {
  image im;
  // The section contents play no part in the relocation tests; eight zero bytes just give each
  // section a size.
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(8, '\0')});
  im.sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, std::string(8, '\0')});
  im.build();
  return open_object(dir, im.bytes);
}

// Run `size()` before using `out`, `in` or the headers. The section headers live in the fixture
// while the section data pointing at them belongs to the object, so the destructor body detaches
// them before the members are destroyed and the object closes.
struct output_fixture {
  // Must stay ahead of `z`, whose initialiser builds the object in this directory. Members are
  // destroyed in reverse, so the object also closes first.
  scratch_dir dir;
  holder z{two_sections(dir)};
  zob_section *out = nullptr, *in = nullptr;
  zob_elf_section_header rel_header{}, rela_header{};
  zob_elf_section_header input_header{};

  // An output REL (or RELA) section sized for `count` records, of which
  // `written` are already written.
  void size(bool rela, uint32_t count, uint32_t written) {
    out = zob_section_by_name(z, ".text");
    in = zob_section_by_name(z, ".data");
    // Copying is given only the input section and finds the output records through this link.
    in->output_section = out;
    zob_elf_reloc_data &record = rela ? zob_elf_section_data(out)->rela : zob_elf_section_data(out)->rel;
    zob_elf_section_header &header = rela ? rela_header : rel_header;
    // Record sizes for 32-bit ELF: offset and info take 4 bytes each, and RELA adds a 4-byte
    // addend.
    header.sh_entsize = rela ? 12 : 8;
    record.header = &header;
    // `count` has two meanings in turn. While sizing it is the number of records to make room for;
    // from then on it is the number already written, which is why it is set again at the end.
    record.count = count;
    ASSERT_TRUE(_zob_elf_size_output_reloc_section(z, &record));
    EXPECT_EQ(header.sh_size, uint64_t{count} * header.sh_entsize);
    record.count = written;
  }
  ~output_fixture() {
    // `out` is null if `size()` never ran, and then there is nothing to undo.
    if (out == nullptr) return;
    // Sizing allocates this array of symbol entries, and the fixture has to free it. The kind that
    // wasn't sized is expected to hold null, which free accepts.
    std::free(zob_elf_section_data(out)->rel.hashes);
    std::free(zob_elf_section_data(out)->rela.hashes);
    zob_elf_section_data(out)->rel.header = nullptr;
    zob_elf_section_data(out)->rela.header = nullptr;
  }
};

// Record i has offset 0x10 * (i + 1) and info 0x100 * (i + 1) + 1. In 32-bit ELF the low byte of
// info is the type and the rest the symbol, so the second record is offset 0x20, symbol 2, type 1.
// Distinct values show up records copied in the wrong order.
std::vector<zob_elf_reloc_entry> relocs(uint32_t count) {
  std::vector<zob_elf_reloc_entry> v;
  for (uint32_t i = 0; i < count; i++) v.push_back({0x10 * (i + 1), 0x100 * (i + 1) + 1, 0});
  return v;
}

TEST(OutputRelocSections, CopyAfterWrittenRecords) {
  output_fixture f;
  // Room for five records, 40 bytes, with two counted as written. The copy must therefore begin at
  // byte 16.
  f.size(false, 5, 2);
  f.input_header.sh_entsize = 8;
  // The number of input records comes from the header, 24 / 8 = 3, so the vector must hold at
  // least that many.
  f.input_header.sh_size = 24;
  std::vector<zob_elf_reloc_entry> input = relocs(3);
  ASSERT_TRUE(_zob_elf_copy_relocs_to_output(f.z, f.in, &f.input_header, input.data(), nullptr));
  EXPECT_EQ(zob_elf_section_data(f.out)->rel.count, 5u);
  const uint8_t *bytes = f.rel_header.contents;
  // The two earlier records were only counted and never filled in, so their 16 bytes must still be
  // the zeros left by sizing.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 16), std::string(16, '\0'));
  for (uint32_t i = 0; i < 3; i++) {
    // Each record puts its offset word first and its info word 4 bytes later, hence the bases 16
    // and 20.
    EXPECT_EQ(testsupport::read_le(std::string(reinterpret_cast<const char *>(bytes), 40), 16 + 8 * i, 4),
              0x10 * (i + 1));
    EXPECT_EQ(testsupport::read_le(std::string(reinterpret_cast<const char *>(bytes), 40), 20 + 8 * i, 4),
              0x100 * (i + 1) + 1);
  }
}

TEST(OutputRelocSections, CopyRefusals) {
  {
    // REL input, RELA-only output.
    output_fixture f;
    // Only the RELA record gets a header, with 12-byte entries, so the 8-byte input entries match
    // nothing in the output.
    f.size(true, 4, 0);
    f.input_header.sh_entsize = 8;
    f.input_header.sh_size = 8;
    std::vector<zob_elf_reloc_entry> input = relocs(1);
    message_capture messages;
    EXPECT_FALSE(_zob_elf_copy_relocs_to_output(f.z, f.in, &f.input_header, input.data(), nullptr));
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(messages.messages[0].find(": relocation size mismatch in "), std::string::npos);
    EXPECT_NE(messages.messages[0].find(" section .data"), std::string::npos) << messages.messages[0];
  }
  {
    // Two written of three sized: two more would pass the end.
    output_fixture f;
    // The output holds 24 bytes and the copy would need 2 + 2 = 4 records, or 32 bytes. The whole
    // copy has to be refused, not cut short.
    f.size(false, 3, 2);
    f.input_header.sh_entsize = 8;
    f.input_header.sh_size = 16;
    std::vector<zob_elf_reloc_entry> input = relocs(2);
    zob_set_error(zob_err_ok);
    EXPECT_FALSE(_zob_elf_copy_relocs_to_output(f.z, f.in, &f.input_header, input.data(), nullptr));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    // A refused copy must leave the count alone, since it marks where the next copy starts.
    EXPECT_EQ(zob_elf_section_data(f.out)->rel.count, 2u);
  }
}

TEST(OutputRelocSections, AdjustSymbolIndexes) {
  output_fixture f;
  f.size(false, 2, 0);
  f.input_header.sh_entsize = 8;
  f.input_header.sh_size = 16;
  // Info 0x502 is symbol 5 with type 2. Renumbering must change the symbol and keep the type.
  std::vector<zob_elf_reloc_entry> input = {{0, 0x502, 0}, {4, 0x301, 0}};
  ASSERT_TRUE(_zob_elf_copy_relocs_to_output(f.z, f.in, &f.input_header, input.data(), nullptr));
  zob_elf_link_entry entry{};
  entry.output_index = 7;
  // Slot i of this array belongs to output record i. Sizing leaves the slots null, and a null slot
  // means the record's symbol number is already final.
  auto **entries = static_cast<zob_link_symbol **>(zob_elf_section_data(f.out)->rel.hashes);
  // The slot only borrows the entry, which is a local variable. That is fine for the fixture's
  // destructor, which frees the array without following the pointers in it.
  entries[0] = &entry.base;
  elf_link_adjust_relocs(f.z, &zob_elf_section_data(f.out)->rel);
  std::string bytes(reinterpret_cast<const char *>(f.rel_header.contents), 16);
  // Symbol 5 has become the entry's output index 7, and the type byte 2 is unchanged: 0x502 turns
  // into 0x702.
  EXPECT_EQ(testsupport::read_le(bytes, 4, 4), 0x702u);
  EXPECT_EQ(testsupport::read_le(bytes, 12, 4), 0x301u);  // no entry: unchanged
}

TEST(OutputRelocSections, DynamicRelocSectionNames) {
  scratch_dir dir;
  holder z(two_sections(dir));
  ASSERT_NE(z.z, nullptr);
  EXPECT_STREQ(_zob_elf_dynamic_reloc_section_name(z, ".text", true), ".rela.text");
  EXPECT_STREQ(_zob_elf_dynamic_reloc_section_name(z, ".text", false), ".rel.text");
  // With no section name to build on there is no result, rather than a bare prefix.
  EXPECT_EQ(_zob_elf_dynamic_reloc_section_name(z, nullptr, false), nullptr);
}

TEST(ElfLinkDefaults, DynamicRelocSectionFor) {
  scratch_dir dir;
  holder z(two_sections(dir));
  ASSERT_NE(z.z, nullptr);
  zob_section *data = zob_section_by_name(z, ".data");
  // The 2 is the alignment as a power of two, so 4 bytes, and the last argument chooses RELA over
  // REL.
  zob_section *made = _zob_elf_dynamic_reloc_section_for(data, z, 2, z, true);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, ".rela.data");
  EXPECT_EQ(made->flags, 0x10410bu);
  EXPECT_EQ(made->alignment_power, 2u);
  EXPECT_EQ(zob_elf_section_data(made)->this_hdr.sh_type, uint32_t{SHT_RELA});
  // Asking again must return the section already made. A second one would split the relocations of
  // one input section.
  EXPECT_EQ(_zob_elf_dynamic_reloc_section_for(data, z, 2, z, true), made);
  EXPECT_EQ(_zob_elf_find_dynamic_reloc_section(z, data, true), made);
  // An unallocated section's relocation section is not loaded either.
  zob_section *note = zob_section_create_with_flags(z, ".comment", SEC_CONTENTS);
  ASSERT_NE(note, nullptr);
  zob_section *plain = _zob_elf_dynamic_reloc_section_for(note, z, 2, z, false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->flags & (SEC_ALLOC | SEC_LOAD), 0u);
  EXPECT_EQ(zob_elf_section_data(plain)->this_hdr.sh_type, uint32_t{SHT_REL});
}

TEST(ElfLinkDefaults, PushStopsAtTheSectionEnd) {
  scratch_dir dir;
  holder z(two_sections(dir));
  ASSERT_NE(z.z, nullptr);
  zob_section *s = zob_section_create_with_flags(z, ".rel.test", SEC_CONTENTS);
  ASSERT_NE(s, nullptr);
  // Sixteen bytes belong to the section; the four after them are a guard that shows any write past
  // the end.
  uint8_t contents[16 + 4] = {};
  std::memset(contents + 16, 0xee, 4);
  s->contents = contents;
  s->size = 16;
  // The push functions use `reloc_count` as their write position: record n goes at n times the
  // record size.
  s->reloc_count = 0;
  zob_elf_reloc_entry record{0x20, 0x0102, 0};
  message_capture messages;
  _zob_elf_push_rel(z, s, &record);
  _zob_elf_push_rel(z, s, &record);
  EXPECT_EQ(s->reloc_count, 2u);
  EXPECT_TRUE(messages.messages.empty());
  // Two 8-byte records fill the section, so a third would cover bytes 16 to 23. It must be
  // dropped, with neither the count nor the guard changed.
  _zob_elf_push_rel(z, s, &record);
  EXPECT_EQ(s->reloc_count, 2u);
  EXPECT_EQ(contents[16], 0xee);
  // Byte 12 is the info word of the second record, at 8 + 4, so the refused push did not overwrite
  // the last good record.
  EXPECT_EQ(testsupport::read_le(std::string(reinterpret_cast<char *>(contents), 16), 12, 4), 0x102u);
  // A RELA record is 12 bytes: one fits, a second does not.
  s->reloc_count = 0;
  _zob_elf_push_rela(z, s, &record);
  _zob_elf_push_rela(z, s, &record);
  EXPECT_EQ(s->reloc_count, 1u);
  EXPECT_EQ(contents[16], 0xee);
  // The buffer is on the stack, so it is taken off the section before the object closes.
  s->contents = nullptr;
}

TEST(ElfLinkDefaults, SmallHooks) {
  scratch_dir dir;
  holder z(two_sections(dir));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(_zob_elf_got_entry_bytes(z, nullptr, nullptr, nullptr, 0), 4u);
  // The common-symbol hooks are given null here and must answer without looking at their argument.
  EXPECT_EQ(_zob_elf_index_for_common(nullptr), uint32_t{ELF_SHN_COMMON});
  EXPECT_EQ(_zob_elf_common_home(nullptr), &zob_com_section);
  zob_set_error(zob_err_ok);
  zob_elf_set_needed_name(z, "libx.so.1");
  EXPECT_STREQ(zob_elf_soname_of(z), "libx.so.1");
  zob_elf_set_library_class(z, ZOB_ELF_LIB_AS_NEEDED);
  EXPECT_EQ(zob_elf_get_library_class(z), uint32_t{ZOB_ELF_LIB_AS_NEEDED});
  // A generic table has no ELF lists, so both queries have to check the table kind and return
  // null.
  zob_link_symbol_table *generic = _zob_generic_linktab_new(nullptr);
  zob_link_job job{};
  job.symbols = generic;
  EXPECT_EQ(zob_elf_needed_list_of_link(z, &job), nullptr);
  EXPECT_EQ(zob_elf_runpath_list_of_link(z, &job), nullptr);
  _zob_generic_linktab_free(generic);
  zob_section *text = zob_section_by_name(z, ".text"), *data = zob_section_by_name(z, ".data");
  EXPECT_TRUE(_zob_elf_same_section_type(z, text, z, data));
  // A missing second section counts as a match, so a caller can't take true to mean that both
  // sections exist.
  EXPECT_TRUE(_zob_elf_same_section_type(z, text, z, nullptr));
  // Both sections began as PROGBITS; changing one header's type is enough to make them differ.
  zob_elf_section_data(data)->this_hdr.sh_type = SHT_NOBITS;
  EXPECT_FALSE(_zob_elf_same_section_type(z, text, z, data));
}

// Keeps the list order, which the test below relies on.
std::vector<std::string> names(zob_elf_needed_entry *list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

TEST(ElfLinkDefaults, NeededEntries) {
  scratch_dir dir;
  std::string a = testsupport::compile(dir, testsupport::target::elf_i386, "a.c", "int a(void){return 1;}\n");
  std::string b = testsupport::compile(dir, testsupport::target::elf_i386, "b.c", "int b(void){return 2;}\n");
  // Calling into both libraries gives libC.so a real use of each, so both are recorded as needed.
  std::string c = testsupport::compile(dir, testsupport::target::elf_i386, "c.c",
                                       "int a(void); int b(void); int c(void){return a()+b();}\n");
  std::string liba = testsupport::link_elf(dir, "libA.so", {"-shared", "-soname", "libA.so", a});
  std::string libb = testsupport::link_elf(dir, "libB.so", {"-shared", "-soname", "libB.so", b});
  std::string libc = testsupport::link_elf(dir, "libC.so",
                                           {"-shared", "-soname", "libC.so", c, liba, libb});
  ASSERT_FALSE(libc.empty());
  holder z(open_object_file(libc));
  ASSERT_NE(z.z, nullptr);
  zob_elf_needed_entry *list = nullptr;
  ASSERT_TRUE(zob_elf_read_needed_entries(z, &list));
  // The result is in reverse: libA.so comes first on the link line and last in the list. Code that
  // cares about search order must allow for this.
  EXPECT_EQ(names(list), (std::vector<std::string>{"libB.so", "libA.so"}));
  for (zob_elf_needed_entry *n = list; n != nullptr; n = n->next) EXPECT_EQ(n->by, z.z);

  // A copy whose .dynamic starts with DT_NULL has no needed entries.
  std::string bytes = testsupport::read_file(libc);
  auto headers = testsupport::elf32_section_headers(bytes);
  ASSERT_TRUE(headers.count(".dynamic"));
  // `offset` is where the section's header lies in the file. The file position of its contents,
  // `sh_offset`, is 16 bytes into a 32-bit section header.
  uint32_t at = testsupport::read_le(bytes, headers[".dynamic"].offset + 16, 4);
  // Eight bytes are one 32-bit dynamic entry, a tag and a value. A zero tag is DT_NULL, which ends
  // the list even though the old needed entries still follow it.
  std::memset(bytes.data() + at, 0, 8);
  holder cut(open_object(dir, bytes));
  ASSERT_NE(cut.z, nullptr);
  // A junk pointer, so that null afterwards shows the function cleared the result itself.
  list = reinterpret_cast<zob_elf_needed_entry *>(1);
  ASSERT_TRUE(zob_elf_read_needed_entries(cut, &list));
  EXPECT_EQ(list, nullptr);

  // A relocatable object has none.
  holder object(open_object_file(a));
  // Having no dynamic section is a success with an empty list, not an error.
  ASSERT_TRUE(zob_elf_read_needed_entries(object, &list));
  EXPECT_EQ(list, nullptr);
}

}  // namespace
