// Relocating input sections: dynamic records of shared outputs, local GOT
// entries, the messages of relocations that cannot be made, relocatable
// links and relocations against discarded sections.
#include <cstring>

#include "reloc_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;
using i386test::relocated;
using i386test::sym;
using i386test::word_at;
using i386test::word_of;

// An ELF st_info byte holds the binding in its high four bits and the type in its low four: local
// is 0 and section is 3, so 0x03 is a local section symbol.
constexpr uint8_t STT_SECTION_LOCAL = 0x03;

// Builds zero-filled section contents with one little-endian word, the form in which i386
// relocations keep their addend, since their records have no addend field. data_with(8, 2) gives
// 16 bytes with byte 8 equal to 2. The caller must keep at + 4 within size, as the loop does not
// check it.
std::string data_with(uint32_t at, uint32_t value, size_t size = 16) {
  std::string d(size, '\0');
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(value >> (8 * i));
  return d;
}

// An R_386_32 against a local in a shared output: one R_386_RELATIVE, and
// the value also in place.
TEST(I386RelocateSection, AbsoluteLocalInASharedOutput) {
  link_fixture f(true);
  object_spec spec;
  spec.locals = {{"x", 4, 4, i386test::LOCAL_OBJECT, 0, i386test::DATA}};
  spec.data_relocs = {{8, R_386_32, 1}};
  spec.data = data_with(8, 2);
  zob *input = f.add(spec);
  // The order matters: the dynamic sections must exist before the scan counts uses against them,
  // sizing turns those counts into room for records, and only then can addresses be given and the
  // bytes relocated.
  ASSERT_TRUE(f.make_dynamic());
  ASSERT_TRUE(f.scan(input, ".data"));
  ASSERT_TRUE(f.size());
  i386test::place_link(f, input);
  zob_section *data = zob_section_by_name(input, ".data");
  zob_section *sreloc = zob_elf_section_data(data)->sreloc;
  ASSERT_NE(sreloc, nullptr);
  relocated r = i386test::relocate(f, input, ".data");
  ASSERT_EQ(r.result, 1) << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
  ASSERT_EQ(sreloc->reloc_count, 1u);
  auto records = i386test::records_of(f.output, sreloc, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].r_offset, data->vma + 8);
  // An r_info is the symbol index shifted left by 8 plus the type, so being equal to the bare type
  // also proves that the record names symbol 0.
  EXPECT_EQ(records[0].r_info, uint64_t{R_386_RELATIVE});
  // `x' lies 4 bytes into .data and the word already held the addend 2, so the result is the
  // section address plus 6. The loader adds its load bias to this word, which is why the value
  // must be in place.
  EXPECT_EQ(word_at(&r.bytes[8]), data->vma + 4 + 2);
}

// Two GOT loads of one local in a shared output: one GOT word, one record.
TEST(I386RelocateSection, TwoGotLoadsOfALocal) {
  link_fixture f(true);
  object_spec spec;
  spec.locals = {{"x", 4, 4, i386test::LOCAL_OBJECT, 0, i386test::DATA}};
  // Two six-byte instructions, each ending in a four-byte field, hence relocations at 2 and 8. The
  // explicit length 12 is needed because the literal contains zero bytes and would otherwise end
  // at the first one.
  spec.text = std::string("\x03\x83\0\0\0\0\x03\x83\0\0\0\0", 12) + std::string(52, '\x90');
  spec.text_relocs = {{2, R_386_GOT32, 1}, {8, R_386_GOT32, 1}};
  zob *input = f.add(spec);
  ASSERT_TRUE(f.make_dynamic());
  ASSERT_TRUE(f.scan(input));
  ASSERT_TRUE(f.size());
  i386test::place_link(f, input);
  relocated r = i386test::relocate(f, input);
  ASSERT_EQ(r.result, 1) << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
  zob_section *got = f.table->base.got_section, *rel_got = f.table->base.got_reloc_section;
  ASSERT_NE(rel_got, nullptr);
  EXPECT_EQ(rel_got->reloc_count, 1u);
  auto records = i386test::records_of(f.output, rel_got, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].r_info, uint64_t{R_386_RELATIVE});
  EXPECT_EQ(records[0].r_offset, got->vma);
  zob_section *data = zob_section_by_name(input, ".data");
  // The relative record carries no addend, so the link must leave the address of `x' in the GOT
  // word itself.
  EXPECT_EQ(word_of(got, 0), data->vma + 4);
  // A GOT32 field is measured from the start of the got_plt section, not from the GOT section that
  // holds the entry. The cast keeps the low 32 bits, so an entry below that base still compares
  // correctly as a wrapped negative offset.
  uint32_t entry = static_cast<uint32_t>(got->vma - f.table->base.got_plt_section->vma);
  EXPECT_EQ(word_at(&r.bytes[2]), entry);
  EXPECT_EQ(word_at(&r.bytes[8]), entry);
}

TEST(I386RelocateSection, UnrecognizedType) {
  // The message prints the type in hexadecimal: 11 appears as 0xb and 43 as 0x2b. The scan is not
  // run, so it is the relocation step itself that has to refuse them.
  for (uint32_t type : {11u, 43u}) {
    link_fixture f;
    object_spec spec;
    spec.locals = {{"x", 0, 0, i386test::LOCAL_OBJECT, 0, i386test::DATA}};
    spec.text_relocs = {{0, type, 1}};
    zob *input = f.add(spec);
    i386test::place_link(f, input);
    EXPECT_EQ(i386test::relocate(f, input).result, 0);
    char text[80];
    std::snprintf(text, sizeof text, ": unrecognized relocation (0x%x) in section `.text'", type);
    EXPECT_TRUE(f.message_has(text)) << type;
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  }
}

// A relocatable link moves the in-place addend of a section symbol by the
// section's output offset.
TEST(I386RelocateSection, RelocatableSectionSymbol) {
  link_fixture f;
  f.job.relocatable = true;
  f.job.executable = false;
  object_spec spec;
  spec.locals = {{"", 0, 0, STT_SECTION_LOCAL, 0, i386test::DATA}};
  spec.text = std::string("\xe8\xfc\xff\xff\xff", 5) + std::string(59, '\x90');
  spec.text_relocs = {{1, R_386_PC32, 1}};
  zob *input = f.add(spec);
  i386test::place_link(f, input);
  zob_section *data = zob_section_by_name(input, ".data");
  // Set after place_link so that 0x10 is the offset the relocation step sees.
  data->output_offset = 0x10;
  relocated r = i386test::relocate(f, input);
  ASSERT_EQ(r.result, 1);
  // The field started as -4 and gains 0x10, giving 12. Nothing is subtracted for the place
  // although the type is PC-relative: the record stays in the output, and the final link does that
  // part.
  EXPECT_EQ(word_at(&r.bytes[1]), static_cast<uint32_t>(-4 + 0x10));
}

// GOTOFF is a distance from the GOT that is fixed at link time, so a shared object needs a target
// settled inside itself. Both blocks relocate without scanning first, so the error comes from the
// relocation step.
TEST(I386RelocateSection, GotoffInASharedOutput) {
  {
    link_fixture f(true);
    object_spec spec;
    spec.globals = {{"h", 0, 0, i386test::GLOBAL_NOTYPE, 2, 0}};
    spec.text_relocs = {{2, R_386_GOTOFF, 1}};
    zob *input = f.add(spec);
    // Visibility 2 is hidden in ELF. It is written into the link entry directly because the
    // wording of the message is chosen from the entry.
    f.entry("h")->base.other = 2;
    i386test::place_link(f, input);
    EXPECT_EQ(i386test::relocate(f, input).result, 0);
    EXPECT_TRUE(f.message_has(
        ": relocation R_386_GOTOFF against undefined hidden symbol `h' can not be used when "
        "making a shared object"));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  }
  {
    link_fixture f(true);
    object_spec spec;
    spec.globals = {{"p", 0, 4, i386test::GLOBAL_FUNC, 3, i386test::TEXT}};
    spec.text_relocs = {{2, R_386_GOTOFF, 1}};
    zob *input = f.add(spec);
    i386test::place_link(f, input);
    EXPECT_EQ(i386test::relocate(f, input).result, 0);
    EXPECT_TRUE(f.message_has(
        ": relocation R_386_GOTOFF against protected function `p' can not be used when "
        "making a shared object"));
  }
}

// A symbol of a shared library has no output section: a relocation that
// no dynamic record carries cannot be made.
TEST(I386RelocateSection, Unresolvable) {
  // Neither make_dynamic, scan nor size is called, so no dynamic record has been set aside that
  // could carry the 16-bit field.
  link_fixture f;
  object_spec lib;
  lib.globals = {{"g", 0, 4, i386test::GLOBAL_OBJECT, 0, i386test::DATA}};
  ASSERT_NE(f.add(lib, true), nullptr);
  object_spec spec;
  spec.globals = {{"g", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
  spec.text_relocs = {{2, R_386_16, 1}};
  zob *input = f.add(spec);
  i386test::place_sections(input, 0x1000);
  EXPECT_EQ(i386test::relocate(f, input).result, 0);
  EXPECT_TRUE(f.message_has("(.text+0x2): unresolvable R_386_16 relocation against symbol `g'"))
      << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
}

// Against a discarded section: the field is cleared and the record made
// null; in a relocatable link a debugging section loses the record.
TEST(I386RelocateSection, DiscardedSection) {
  {
    link_fixture f;
    object_spec spec;
    spec.locals = {{"x", 4, 4, i386test::LOCAL_OBJECT, 0, i386test::DATA}};
    // The field starts with four nonzero bytes so that a cleared word can be told from one that
    // was left alone.
    spec.text = std::string("\x11\x22\x33\x44", 4) + std::string(60, '\x90');
    spec.text_relocs = {{0, R_386_32, 1}};
    zob *input = f.add(spec);
    i386test::place_link(f, input);
    // The absolute section as output section is what marks .data as discarded; `x' then has no
    // place in the output.
    zob_section_by_name(input, ".data")->output_section = &zob_abs_section;
    relocated r = i386test::relocate(f, input);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(word_at(&r.bytes[0]), 0u);
    ASSERT_EQ(r.relocs.size(), 1u);
    // The record stays in the list, and an r_info of 0 means type R_386_NONE against no symbol.
    EXPECT_EQ(r.relocs[0].r_info, 0u);
  }
  {
    link_fixture f;
    f.job.relocatable = true;
    f.job.executable = false;
    object_spec spec;
    spec.locals = {{"x", 4, 4, i386test::LOCAL_OBJECT, 0, i386test::DATA},
                   {"y", 0, 4, i386test::LOCAL_OBJECT, 0, i386test::TEXT}};
    spec.rodata = data_with(0, 0x55) ;
    // The first record refers to the discarded .data and the second to .text, which is kept. Only
    // the first may go, so the survivor is recognised below by its offset 4.
    spec.rodata_relocs = {{0, R_386_32, 1}, {4, R_386_32, 2}};
    zob *input = f.add(spec);
    i386test::place_link(f, input);
    zob_section *rodata = zob_section_by_name(input, ".rodata");
    rodata->flags |= SEC_DEBUGGING;
    // Read (and kept) before the headers below stand in for the output's.
    ASSERT_NE(_zob_elf_fetch_section_relocs(input, rodata, nullptr, nullptr, true), nullptr);
    zob_section_by_name(input, ".data")->output_section = &zob_abs_section;
    zob_section *out = zob_section_by_name(f.output, ".rodata");
    rodata->output_section = out;
    zob_elf_section_header out_header{}, in_header{};
    // Two records of 8 bytes make 16. The relocation step shrinks the input and the output header
    // alike by one entry, leaving 8 in each.
    out_header.sh_size = 16;
    out_header.sh_entsize = 8;
    in_header = out_header;
    zob_elf_section_data(out)->rel.header = &out_header;
    zob_elf_section_header *saved = zob_elf_section_data(rodata)->rel.header;
    zob_elf_section_data(rodata)->rel.header = &in_header;
    relocated r = i386test::relocate(f, input, ".rodata");
    zob_elf_section_data(rodata)->rel.header = saved;
    zob_elf_section_data(out)->rel.header = nullptr;
    ASSERT_EQ(r.result, 1) << zob_error_message(zob_get_error()) << " "
                           << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
    EXPECT_EQ(word_at(&r.bytes[0]), 0u);
    ASSERT_EQ(r.relocs.size(), 1u);
    EXPECT_EQ(r.relocs[0].r_offset, 4u);
    EXPECT_EQ(out_header.sh_size, 8u);
    EXPECT_EQ(in_header.sh_size, 8u);
  }
}

}  // namespace
