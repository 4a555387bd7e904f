// The section-merging step: mergeable inputs reach the merger, a swept one
// is taken back through the removal hook, and a generic table is refused.
#include <string>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_link_table.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using testsupport::scratch_dir;

// The numeric values are those ELF gives these section flags. The trailing underscore keeps the
// names apart from a system header's macros of the same name.
constexpr uint32_t SHF_MERGE_ = 0x10, SHF_STRINGS_ = 0x20;

zob *strings_object(const scratch_dir &dir, const std::string &strings) {
  image im;
  im.sections.push_back({".rodata.str1.1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE_ | SHF_STRINGS_, 0,
                         strings, 0, 0, 1, 1});
  im.build();
  return open_object(dir, im.bytes, "elf32-i386");
}

// Masking before the shift keeps the neighbouring state bits out of the result.
uint32_t info_kind(const zob_section *s) {
  return (s->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
}

TEST(ElfMergeFeed, MergesAndTakesBackSweptSections) {
  scratch_dir dir;
  // The explicit lengths keep the embedded and closing NULs, which construction from a plain C
  // string would cut off. "hello\0world\0" is 5 + 1 + 5 + 1 = 12 bytes.
  holder out(strings_object(dir, std::string("x\0", 2)));
  holder a(strings_object(dir, std::string("hello\0world\0", 12)));
  holder b(strings_object(dir, std::string("world\0", 6)));
  holder c(strings_object(dir, std::string("gone\0", 5)));
  zob_section *target = zob_section_by_name(out, ".rodata.str1.1");
  zob_section *sa = zob_section_by_name(a, ".rodata.str1.1");
  zob_section *sb = zob_section_by_name(b, ".rodata.str1.1");
  zob_section *sc = zob_section_by_name(c, ".rodata.str1.1");
  for (zob_section *s : {sa, sb, sc}) s->output_section = target;
  // The excluded section has the same output section as the other two, so the flag is the only
  // thing that can set it apart.
  sc->flags |= SEC_EXCLUDE;
  // The job starts at a and follows these links, so out is not itself an input.
  a->next_link_input = b;
  b->next_link_input = c;
  zob_link_symbol_table *table = _zob_elf_link_table_new(out);
  zob_link_job job{};
  job.symbols = table;
  job.inputs = a;
  ASSERT_TRUE(_zob_elf_feed_string_merger(out, &job));
  // A merged section shows kind 2 and holds edit info. The swept one must end with kind 0 and a
  // null pointer, with no trace of the merge left.
  EXPECT_EQ(info_kind(sa), 2u);
  EXPECT_NE(zob_elf_section_data(sa)->edit_info, nullptr);
  EXPECT_EQ(info_kind(sb), 2u);
  EXPECT_EQ(info_kind(sc), 0u);
  EXPECT_EQ(zob_elf_section_data(sc)->edit_info, nullptr);
  _zob_elf_link_table_destroy(table);

  // The inputs and the output stay as they were and only the table's type changes, so the refusal
  // can come from nothing else.
  zob_link_symbol_table *generic = _zob_generic_linktab_new(out);
  job.symbols = generic;
  EXPECT_FALSE(_zob_elf_feed_string_merger(out, &job));
  _zob_generic_linktab_free(generic);
}

}  // namespace
