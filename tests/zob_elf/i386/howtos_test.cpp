// The i386 ELF relocation types: rows by type number, by generic code and
// by name, the unknown-type report, and applying a row.
#include <cstring>
#include <set>
#include <string>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/elf_i386.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_relocs.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::message_capture;
using elftest::open_object;
using testsupport::scratch_dir;

// Assertion reports, as "file:line".
std::vector<std::string> *asserts = nullptr;
// The first two arguments are dropped, so a report is compared by its place alone. While asserts
// is null no capture is live, and the report is discarded instead of being written through a null
// pointer.
void record_assert(const char *, const char *, const char *file, int line) {
  if (asserts != nullptr) asserts->push_back(std::string(file) + ":" + std::to_string(line));
}
// Collects assertion reports for as long as it lives. At most one may be live at a time: asserts
// points at a single list, and the destructor sets it to null, not to an earlier list.
struct assert_capture {
  std::vector<std::string> reports;
  zob_assert_handler previous;
  assert_capture() : previous(zob_set_assert_handler(record_assert)) { asserts = &reports; }
  ~assert_capture() {
    zob_set_assert_handler(previous);
    asserts = nullptr;
  }
};

// Every lookup here needs an open i386 file, but the contents hardly matter: the section is there
// for RowsApplyAsTheirFieldsSay, which looks up ".text" by name. Each test hands the result to a
// holder and checks it for null before use.
zob *small_object(const scratch_dir &dir) {
  image im;
  im.sections.push_back(
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(8, '\x90')});
  im.build();
  return open_object(dir, im.bytes);
}

// The type numbers have gaps: 0-10 gives 11 types, 14-23 gives 10, 32-43 gives 12, and 250 and 251
// make 35. The table is packed without the gaps, so a row's index differs from its type once the
// first gap is passed.
const std::set<uint32_t> &known_types() {
  static const std::set<uint32_t> types = [] {
    std::set<uint32_t> t;
    for (uint32_t i = 0; i <= 10; i++) t.insert(i);
    for (uint32_t i = 14; i <= 23; i++) t.insert(i);
    for (uint32_t i = 32; i <= 43; i++) t.insert(i);
    t.insert(250);
    t.insert(251);
    return t;
  }();
  return types;
}

TEST(I386Howtos, EveryKnownTypeHasItsRowAndNoReport) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  message_capture messages;
  assert_capture reports;
  for (uint32_t type : known_types()) {
    const zob_howto *howto = elf_i386_howto_of_type(z, type);
    ASSERT_NE(howto, nullptr);
    EXPECT_EQ(howto->type, type);
    EXPECT_EQ(std::strncmp(howto->name, "R_386_", 6), 0) << howto->name;
  }
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_TRUE(reports.reports.empty());
  // Each listed type found a row carrying that same type, so the rows are distinct; an equal count
  // then shows that the table has no row outside the set.
  EXPECT_EQ(known_types().size(), I386_HOWTO_COUNT);
  // Type 251 is the last of 35 rows, hence index 34. Type 40 follows the 11 and 10 rows of the
  // first two ranges and is 8 into the third: 11 + 10 + 8 = 29.
  EXPECT_EQ(elf_i386_howto_of_type(z, 251), &i386_elf_howtos[34]);
  EXPECT_EQ(elf_i386_howto_of_type(z, 40), &i386_elf_howtos[29]);
}

TEST(I386Howtos, UnknownTypeIsReportedAndReadsAsNone) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  // The values sit at the edges of the gaps, where a wrong range bound would show. 0x1000 checks
  // that this lookup takes the whole number: cut to its low byte it would be 0, a known type, and
  // nothing would be reported.
  for (uint32_t type : {11u, 13u, 24u, 31u, 44u, 249u, 252u, 255u, 0x1000u}) {
    // Both captures are made anew for each type, so the counts of one below are per lookup and not
    // running totals.
    message_capture messages;
    assert_capture reports;
    const zob_howto *howto = elf_i386_howto_of_type(z, type);
    EXPECT_EQ(howto, &i386_elf_howtos[0]) << type;
    EXPECT_STREQ(howto->name, "R_386_NONE");
    ASSERT_EQ(messages.messages.size(), 1u) << type;
    EXPECT_EQ(messages.messages[0],
              std::string(z->filename) + ": invalid relocation type " + std::to_string(type));
    ASSERT_EQ(reports.reports.size(), 1u) << type;
    // This is the place the library passes with its report, in the form record_assert builds, so
    // the expected text has to follow any change to that place.
    EXPECT_EQ(reports.reports[0], "zob/elf32-i386:384");
  }
}

TEST(I386Howtos, SetHowtoTakesTheLowByteOfInfo) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  zob_reloc_entry reloc{};
  // r_info holds the symbol index above the low byte and the type in it. Index 5 is there to show
  // that the upper bits don't disturb the choice of row.
  zob_elf_reloc_entry record{0x10, (5u << 8) | R_386_PLT32, 0};
  elf_i386_set_howto(z, &reloc, &record);
  ASSERT_NE(reloc.howto, nullptr);
  EXPECT_STREQ(reloc.howto->name, "R_386_PLT32");

  // The captures start only here, so the single message and the single report below belong to type
  // 11 alone.
  message_capture messages;
  assert_capture reports;
  record.r_info = (1u << 8) | 11;
  elf_i386_set_howto(z, &reloc, &record);
  EXPECT_STREQ(reloc.howto->name, "R_386_NONE");
  EXPECT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(reports.reports.size(), 1u);
}

TEST(I386Howtos, GenericCodes) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  struct {
    zob_reloc_id code;
    const char *name;
  } cases[] = {
      {ZOB_RELOC_NONE, "R_386_NONE"},
      {ZOB_RELOC_32, "R_386_32"},
      {ZOB_RELOC_CTOR, "R_386_32"},
      {ZOB_RELOC_32_PCREL, "R_386_PC32"},
      {ZOB_RELOC_SIZE32, "R_386_SIZE32"},
      {ZOB_RELOC_16, "R_386_16"},
      {ZOB_RELOC_16_PCREL, "R_386_PC16"},
      {ZOB_RELOC_8, "R_386_8"},
      {ZOB_RELOC_8_PCREL, "R_386_PC8"},
      {ZOB_RELOC_VTABLE_INHERIT, "R_386_WOX_VTINHERIT"},
      {ZOB_RELOC_VTABLE_ENTRY, "R_386_WOX_VTENTRY"},
  };
  for (const auto &c : cases) {
    const zob_howto *howto = zob_howto_for_code(z, c.code);
    ASSERT_NE(howto, nullptr) << c.name;
    EXPECT_STREQ(howto->name, c.name);
  }
  // The loop compared names only; this compares pointers, so the two codes must share one row and
  // not two rows of equal content.
  EXPECT_EQ(zob_howto_for_code(z, ZOB_RELOC_CTOR), zob_howto_for_code(z, ZOB_RELOC_32));

  // The i386 family's names carry the type names.
  for (zob_reloc_id code = ZOB_RELOC_386_GOT32; code <= ZOB_RELOC_386_IRELATIVE; code++) {
    // The loop steps through the codes by number, so every value from GOT32 to IRELATIVE must have
    // a row and a name with the family's prefix.
    const zob_howto *howto = zob_howto_for_code(z, code);
    ASSERT_NE(howto, nullptr) << code;
    std::string generic = zob_reloc_code_name(code);
    ASSERT_EQ(generic.rfind("ZOB_RELOC_386_", 0), 0u) << generic;
    // The prefix "ZOB_RELOC_386_" is 14 characters long, so ZOB_RELOC_386_GOT32 leaves "GOT32" and
    // the row must be named "R_386_GOT32".
    EXPECT_EQ(std::string(howto->name), "R_386_" + generic.substr(14));
  }

  message_capture messages;
  // A generic code without a row gives null and no message, unlike an unknown type number, which
  // is reported and gives the R_386_NONE row.
  for (zob_reloc_id code : {zob_reloc_id{ZOB_RELOC_RVA}, zob_reloc_id{ZOB_RELOC_64},
                            zob_reloc_id{ZOB_RELOC_32_SECREL}, 0u, 367u, 1894u})
    EXPECT_EQ(zob_howto_for_code(z, code), nullptr) << code;
  EXPECT_TRUE(messages.messages.empty());
}

TEST(I386Howtos, NamesIgnoreCase) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  const zob_howto *plt = zob_howto_for_name(z, "r_386_plt32");
  ASSERT_NE(plt, nullptr);
  EXPECT_EQ(plt->type, R_386_PLT32);
  EXPECT_EQ(zob_howto_for_name(z, "R_386_Tls_Desc_Call"), &i386_elf_howtos[29]);
  EXPECT_EQ(zob_howto_for_name(z, "R_386_WOX_VTENTRY"), &i386_elf_howtos[34]);
  message_capture messages;
  // Near misses: a mere prefix of a name, a trailing space, an empty name, a name without the
  // "R_386_" prefix and one of another machine. Only the case of letters may differ; the whole
  // name has to match.
  for (const char *name : {"R_386_PLT", "R_386_PLT32 ", "", "dir32", "R_X86_64_32"})
    EXPECT_EQ(zob_howto_for_name(z, name), nullptr) << name;
  EXPECT_TRUE(messages.messages.empty());
}

TEST(I386Howtos, RowsApplyAsTheirFieldsSay) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  zob_section *text = zob_section_by_name(z, ".text");
  ASSERT_NE(text, nullptr);
  zob_symbol target{};
  target.owner = z;
  target.name = "target";
  target.value = 0x2000;
  target.section = &zob_abs_section;
  zob_symbol *symbol = &target;

  // A final R_386_PC32 at 0: symbol + in-place addend - place.
  uint8_t data[4] = {0xfc, 0xff, 0xff, 0xff};
  // Making the section its own output section puts the place at vma + output_offset + address =
  // 0x1000 + 0 + 0.
  text->output_section = text;
  text->vma = 0x1000;
  text->output_offset = 0;
  zob_reloc_entry reloc{&symbol, 0, 0, elf_i386_howto_of_type(z, R_386_PC32)};
  char *message = nullptr;
  EXPECT_EQ(zob_apply_reloc_entry(z, &reloc, data, text, nullptr, &message), ZOB_RR_OK);
  // The four bytes in place read as -4, so the field becomes 0x2000 - 0x1000 - 4 = 0xffc.
  EXPECT_EQ(zob_get_le32(data), 0x2000u - 0x1000u - 4u);

  // R_386_PC8 is checked as signed: 0x80 bytes ahead does not fit.
  target.value = 0x1080;
  // The place is still 0x1000 and the addend in place is now 0, so the distance is 0x1080 - 0x1000
  // = 128, one more than a signed byte holds.
  uint8_t byte[2] = {0, 0};
  reloc.howto = elf_i386_howto_of_type(z, R_386_PC8);
  EXPECT_EQ(zob_apply_reloc_entry(z, &reloc, byte, text, nullptr, &message), ZOB_RR_OVERFLOW);

  // For relocatable output against a plain symbol only the address moves.
  zob_symbol local{};
  local.owner = z;
  local.name = "local";
  local.section = text;
  local.value = 4;
  zob_symbol *local_ptr = &local;
  text->output_offset = 0x20;
  uint8_t untouched[4] = {1, 2, 3, 4};
  zob_reloc_entry moved{&local_ptr, 0, 0, elf_i386_howto_of_type(z, R_386_32)};
  // Passing z as the output file asks for relocatable output. The address goes from 0 to 0x20, the
  // section's output offset, while the symbol's value of 4 is not added to the bytes.
  EXPECT_EQ(zob_apply_reloc_entry(z, &moved, untouched, text, z, &message), ZOB_RR_OK);
  EXPECT_EQ(moved.address, 0x20u);
  EXPECT_EQ(zob_get_le32(untouched), 0x04030201u);

  // The vtable-entry marker changes nothing at all.
  zob_reloc_entry marker{&local_ptr, 0, 0, elf_i386_howto_of_type(z, R_386_WOX_VTENTRY)};
  EXPECT_EQ(zob_apply_reloc_entry(z, &marker, untouched, text, z, &message), ZOB_RR_OK);
  // The output offset is still 0x20, yet the address stays 0, where the R_386_32 entry above was
  // moved.
  EXPECT_EQ(marker.address, 0u);
  EXPECT_EQ(zob_get_le32(untouched), 0x04030201u);
}

}  // namespace
