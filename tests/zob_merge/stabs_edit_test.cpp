// Link-time editing of stabs sections, built entry by entry: the merged
// string table, header entries, repeated include blocks, entries of
// discarded symbols, writing and offset mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "section_fixture.h"
#include "support/test_support.h"

using namespace mergetest;
using namespace std::string_literals;

namespace {

// Builds stabs sections and their string tables by hand, edits them as a link would, and checks
// the sizes, the written entries and the mapping from old offsets to new ones. Inputs share one
// link record, which gathers the merged strings and the include blocks seen so far, so the order
// in which they are edited decides which copy is kept. Editing and dropping must be finished
// before the sections are laid out and written, as both change section sizes. The string table is
// written last, through its own output section.
constexpr uint8_t N_GSYM = 0x20, N_LSYM = 0x80, N_SLINE = 0x44;

// Lays out 12 little-endian bytes: string index at 0, type at 4, a zero byte at 5, description at
// 6 and value at 8. The tests' offsets follow from this: entry n starts at 12 * n and its value
// field at 12 * n + 8.
std::string stab(uint32_t string, uint8_t type, uint32_t value = 0, uint16_t description = 0) {
  testsupport::byte_builder b;
  b.u32le(string).u8(type).u8(0).u16le(description).u32le(value);
  return b.bytes;
}

uint32_t get32(const std::string &bytes, size_t at) {
  // Each char goes through uint8_t first; where char is signed, a byte such as 0xe9 would
  // otherwise be sign-extended and overwrite the higher bytes of the result.
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

struct entry {
  uint32_t string;
  uint8_t type;
  uint16_t description;
  uint32_t value;
  bool operator==(const entry &) const = default;
};

std::vector<entry> entries(const std::string &bytes) {
  std::vector<entry> list;
  // An incomplete entry at the end is ignored, so the tests also check the number of entries or
  // compare the whole list.
  for (size_t at = 0; at + 12 <= bytes.size(); at += 12)
    list.push_back({get32(bytes, at), static_cast<uint8_t>(bytes[at + 4]),
                    static_cast<uint16_t>(static_cast<uint8_t>(bytes[at + 6]) |
                                          static_cast<uint8_t>(bytes[at + 7]) << 8),
                    get32(bytes, at + 8)});
  return list;
}

void PrintTo(const entry &e, std::ostream *os) {
  *os << "{" << e.string << ", 0x" << std::hex << int{e.type} << std::dec << ", "
      << e.description << ", " << e.value << "}";
}

// One input file with its ".stab" and ".stabstr".
struct stab_input {
  // Declared first because the constructor body adds both sections to this file, which must
  // outlive them.
  input_file file;
  zob_section *stab;
  zob_section *strings;
  // Filled in by edit_in and passed on to dropping, writing and mapping; it stays null when the
  // section is left unedited.
  zob_stab_section_edit *edit = nullptr;
  // The unedited bytes, kept because writing starts from the original contents and not from the
  // shrunken section.
  std::string raw;
  stab_input(const char *name, const std::string &stabs, const std::string &strings_bytes)
      : file(name), raw(stabs) {
    stab = file.add(".stab", stabs, SEC_DEBUGGING);
    strings = file.add(".stabstr", strings_bytes, SEC_DEBUGGING);
  }
  bool edit_in(zob_stab_link_info *info) {
    return _zob_stab_link_edit(file.z, info, stab, strings, &edit, nullptr);
  }
};

struct link_info {
  zob_stab_link_info info{};
  ~link_info() {
    // The string section belongs to an input file, so a link_info must be destroyed before the
    // input that supplied it; declaring it after that input ensures this.
    if (info.string_section == nullptr || info.strings == nullptr) return;
    // The strings were not written: a discarded table is only freed.
    output_file scratch;
    // Replaces whatever output section a test had set, which may belong to an output file that is
    // already destroyed.
    info.string_section->output_section = &zob_abs_section;
    _zob_stab_write_string_table(scratch.z, &info);
  }
};

// Writes each edited input's ".stab" into one output section in turn and
// returns its bytes.
std::string write_all(output_file &out, zob_stab_link_info *info,
                      std::vector<stab_input *> inputs) {
  uint64_t total = 0;
  // Sizes are summed after editing, since the output section needs its final size before the first
  // input is written into it.
  for (stab_input *in : inputs) total += in->stab->size;
  zob_section *o = out.section(".stab", 0, total);
  uint64_t offset = 0;
  for (stab_input *in : inputs) {
    in->stab->output_section = o;
    in->stab->output_offset = offset;
    offset += in->stab->size;
    // The writer takes a mutable buffer, so it gets a copy and raw stays as it was.
    std::string contents = in->raw;
    EXPECT_TRUE(_zob_stab_write_edited(out.z, info, in->stab, &in->edit,
                                       reinterpret_cast<uint8_t *>(contents.data())));
  }
  return out.bytes(0, total);
}

TEST(StabsEdit, OneHeaderForTheMergedStrings) {
  // Each header's value is the size of its file's strings: 1 + 4 + 5 = 10 here and 15 for b.o. The
  // description is the number of entries that follow.
  stab_input a("a.o", stab(1, 0, 10, 1) + stab(5, N_GSYM), "\0a.c\0x:G1\0"s);
  stab_input b("b.o", stab(1, 0, 15, 2) + stab(5, N_GSYM) + stab(10, N_GSYM),
               "\0b.c\0x:G1\0y:G1\0"s);
  link_info li;
  ASSERT_TRUE(a.edit_in(&li.info));
  ASSERT_TRUE(b.edit_in(&li.info));
  ASSERT_NE(li.info.string_section, nullptr);
  EXPECT_EQ(li.info.string_section->owner, a.file.z);
  EXPECT_STREQ(li.info.string_section->name, ".stabstr");
  // The table holds the empty string, "a.c", "x:G1" and "y:G1": 1 + 4 + 5 + 5 = 15. Since b.o's
  // header is removed, "b.c" is not added.
  EXPECT_EQ(li.info.string_section->size, 15u);
  EXPECT_EQ(a.stab->size, 24u);
  EXPECT_EQ(b.stab->size, 24u);
  EXPECT_EQ(b.stab->raw_size, 36u);
  EXPECT_NE(a.strings->flags & SEC_EXCLUDE, 0u);

  output_file out;
  // Sections are made before anything is written.
  zob_section *so = out.section(".stabstr", 100, 15);
  std::string bytes = write_all(out, &li.info, {&a, &b});
  // The remaining header counts the 3 entries after it and the 15 string bytes. Both "x:G1"
  // entries share index 5, and "y:G1" moves from b.o's 10 to the merged 10.
  const std::vector<entry> expected = {
      {1, 0, 3, 15}, {5, N_GSYM, 0, 0}, {5, N_GSYM, 0, 0}, {10, N_GSYM, 0, 0}};
  EXPECT_EQ(entries(bytes), expected);

  li.info.string_section->output_section = so;
  ASSERT_TRUE(_zob_stab_write_string_table(out.z, &li.info));
  EXPECT_EQ(out.bytes(100, 15), "\0a.c\0x:G1\0y:G1\0"s);

  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 0), ZOB_STAB_REMOVED);
  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 12), 0u);
  // Only the 12-byte header was removed before this offset, so 28 becomes 28 - 12 = 16. Offsets
  // past the raw size shift by the total removed, and a null edit record leaves an offset
  // unchanged.
  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 28), 16u);
  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 36), 24u);  // past the raw size
  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 40), 28u);
  EXPECT_EQ(_zob_stab_output_offset(a.stab, a.edit, 12), 12u);
  EXPECT_EQ(_zob_stab_output_offset(a.stab, nullptr, 99), 99u);
}

// Both inputs include "h.h" with the same stabs but their own type numbers.
std::string include_strings(const char *type) {
  return "\0a.c\0h.h\0"s + type + "\0\xe9\0z:t(2,1)\0"s;
}

TEST(StabsEdit, RepeatedIncludeBecomesExcluded) {
  // 1 "a.c", 5 "h.h", 9 the type, 18 "\xe9", 20 "z:t(2,1)"
  auto stabs = [](uint32_t size) {
    return stab(1, 0, size) + stab(5, ZOB_N_BINCL) + stab(9, N_LSYM) + stab(18, N_LSYM) +
           stab(0, ZOB_N_EINCL) + stab(20, N_LSYM);
  };
  std::string sa = include_strings("s:t(1,5)"), sb = include_strings("s:t(2,5)");
  stab_input a("a.o", stabs(sa.size()), sa);
  stab_input b("b.o", stabs(sb.size()), sb);
  link_info li;
  ASSERT_TRUE(a.edit_in(&li.info));
  ASSERT_TRUE(b.edit_in(&li.info));
  EXPECT_EQ(a.stab->size, 72u);
  // What is left of b.o is the entry that stands for the block and the "z:t(2,1)" entry after it;
  // the header, the two block entries and the closing entry are gone, 4 * 12 = 48 bytes.
  EXPECT_EQ(b.stab->size, 24u);

  // "s:t(,5)" and the byte 0xe9 counted as -23.
  const uint32_t checksum = 's' + ':' + 't' + '(' + ',' + '5' + ')' - 23;
  output_file out;
  std::string bytes = write_all(out, &li.info, {&a, &b});
  std::vector<entry> got = entries(bytes);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[1], (entry{5, ZOB_N_BINCL, 0, checksum}));
  EXPECT_EQ(got[6], (entry{5, ZOB_N_EXCL, 0, checksum}));
  EXPECT_EQ(got[7].type, N_LSYM);
  EXPECT_EQ(got[7].string, got[5].string);
  // Eight entries are written in all, so the single header counts the other seven.
  EXPECT_EQ(got[0].description, 7u);
  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 12), 0u);
  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 24), ZOB_STAB_REMOVED);
  EXPECT_EQ(_zob_stab_output_offset(b.stab, b.edit, 60), 12u);
}

TEST(StabsEdit, DifferentIncludeContentsStay) {
  auto stabs = [](uint32_t size) {
    return stab(1, 0, size) + stab(5, ZOB_N_BINCL) + stab(9, N_LSYM) + stab(0, ZOB_N_EINCL);
  };
  // The block name is the same but "s" and "r" differ, so b.o loses nothing but its header: 48 -
  // 12 = 36 bytes.
  std::string sa = include_strings("s:t(1,5)"), sb = include_strings("r:t(1,5)");
  stab_input a("a.o", stabs(sa.size()), sa);
  stab_input b("b.o", stabs(sb.size()), sb);
  link_info li;
  ASSERT_TRUE(a.edit_in(&li.info));
  ASSERT_TRUE(b.edit_in(&li.info));
  EXPECT_EQ(b.stab->size, 36u);
  output_file out;
  std::vector<entry> got = entries(write_all(out, &li.info, {&a, &b}));
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[4].type, ZOB_N_BINCL);
}

// An include block left open ends at the next header entry: what follows
// that header is not part of it.
TEST(StabsEdit, OpenIncludeBlockEndsAtHeader) {
  // Part one: 1 "a.c", 5 "h.h", 9 "s:t1"; part two at 14: 1 "q:G1".
  const std::string strings = "\0a.c\0h.h\0s:t1\0\0q:G1\0"s;
  // The first header's value, 14, becomes the base for the second part, so its string index 1
  // means byte 15, "q:G1". No closing entry follows the include block.
  const std::string stabs = stab(1, 0, 14) + stab(5, ZOB_N_BINCL) + stab(9, N_LSYM) +
                            stab(0, 0, 7) + stab(1, N_GSYM);
  stab_input a("a.o", stabs, strings);
  stab_input b("b.o", stabs, strings);
  link_info li;
  ASSERT_TRUE(a.edit_in(&li.info));
  ASSERT_TRUE(b.edit_in(&li.info));
  // The second header is dropped from a.o, leaving 4 of 5 entries; b.o loses both headers and the
  // "s:t1" entry.
  EXPECT_EQ(a.stab->size, 48u);
  EXPECT_EQ(b.stab->size, 24u);
  output_file out;
  std::vector<entry> got = entries(write_all(out, &li.info, {&b}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, ZOB_N_EXCL);
  EXPECT_EQ(got[1].type, N_GSYM);
}

TEST(StabsEdit, InvalidStringIndexFails) {
  message_log log;
  // The strings take 10 bytes, so index 10 is the first one out of range; the message gives the
  // offset of the entry at fault, 12.
  stab_input a("a.o", stab(1, 0, 10) + stab(10, N_GSYM), "\0a.c\0x:G1\0"s);
  link_info li;
  EXPECT_FALSE(a.edit_in(&li.info));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_EQ(log.text(), "a.o(.stab+0xc): Stabs entry has invalid string index.\n");

  // A header that claims more strings than there are moves the next part's
  // strings out of reach.
  log.text().clear();
  stab_input b("b.o", stab(1, 0, 0x7fffffff) + stab(0, 0, 1) + stab(1, N_GSYM),
               "\0b.c\0"s);
  EXPECT_FALSE(b.edit_in(&li.info));
  EXPECT_EQ(log.text(), "b.o(.stab+0x18): Stabs entry has invalid string index.\n");
}

TEST(StabsEdit, SectionsLeftUnedited) {
  struct row {
    const char *what;
    std::string stabs;
    std::string strings;
    uint32_t strings_flags;
    bool discarded;
  };
  // Each of these is reported as success with no edit record and no string section, so a caller
  // must tell "nothing edited" from the null record and not from the result.
  const row rows[] = {
      {"13 bytes", stab(1, 0, 5) + "x", "\0a.c\0"s, 0, false},
      {"no entries", "", "\0a.c\0"s, 0, false},
      {"no strings", stab(1, 0, 5), "", 0, false},
      {"relocated strings", stab(1, 0, 5), "\0a.c\0"s, SEC_RELOC, false},
      {"discarded", stab(1, 0, 5), "\0a.c\0"s, 0, true},
  };
  for (const row &r : rows) {
    stab_input a("a.o", r.stabs, r.strings);
    a.strings->flags |= r.strings_flags;
    if (r.discarded) a.stab->output_section = &zob_abs_section;
    link_info li;
    EXPECT_TRUE(a.edit_in(&li.info)) << r.what;
    EXPECT_EQ(a.edit, nullptr) << r.what;
    EXPECT_EQ(li.info.string_section, nullptr) << r.what;
  }
}

TEST(StabsEdit, StringWithoutTerminatorEndsAtTheSection) {
  // The literal holds 4 bytes with no final zero; the merged table adds one, giving 1 + 3 + 1 = 5.
  stab_input a("a.o", stab(1, 0, 4) + stab(1, N_GSYM), "\0abc"s);
  link_info li;
  ASSERT_TRUE(a.edit_in(&li.info));
  EXPECT_EQ(li.info.string_section->size, 5u);
}

TEST(StabsEdit, EntriesOfDiscardedSymbolsDropped) {
  // 1 "a.c", 5 "f:F1", 10 "v:S1", 15 "w:S1", 20 "g:F1"
  const std::string strings = "\0a.c\0f:F1\0v:S1\0w:S1\0g:F1\0"s;
  // A function spans from its named entry to the next one with an empty name, so f takes offsets
  // 12 to 47; v is at 48, w at 60 and g from 72.
  const std::string stabs = stab(1, 0, 25) + stab(5, ZOB_N_FUN, 0x100) + stab(0, N_SLINE) +
                            stab(0, ZOB_N_FUN) + stab(10, ZOB_N_STSYM) +
                            stab(15, ZOB_N_LCSYM) + stab(20, ZOB_N_FUN, 0x200) +
                            stab(0, N_SLINE) + stab(0, ZOB_N_FUN);
  stab_input a("a.o", stabs, strings);
  link_info li;
  ASSERT_TRUE(a.edit_in(&li.info));
  EXPECT_EQ(a.stab->size, 108u);
  // The value fields of f's and w's entries refer to discarded symbols.
  auto deleted = [](uint64_t offset, void *) { return offset == 12 + 8 || offset == 60 + 8; };
  EXPECT_TRUE(_zob_stab_drop_discarded(a.file.z, a.stab, a.edit, deleted, nullptr));
  // Dropping f removes its line and closing entries too, 3 entries, and w is 1 more: 108 - 48 =
  // 60. A second pass finds nothing new and returns false.
  EXPECT_EQ(a.stab->size, 60u);
  EXPECT_FALSE(_zob_stab_drop_discarded(a.file.z, a.stab, a.edit, deleted, nullptr));

  output_file out;
  std::vector<entry> got = entries(write_all(out, &li.info, {&a}));
  std::vector<uint8_t> types;
  for (const entry &e : got) types.push_back(e.type);
  const std::vector<uint8_t> expected = {0, ZOB_N_STSYM, ZOB_N_FUN, N_SLINE, ZOB_N_FUN};
  EXPECT_EQ(types, expected);
  EXPECT_EQ(got[0].description, 4u);
  EXPECT_EQ(_zob_stab_output_offset(a.stab, a.edit, 12), ZOB_STAB_REMOVED);
  EXPECT_EQ(_zob_stab_output_offset(a.stab, a.edit, 60), ZOB_STAB_REMOVED);
  // Four entries before g are gone, so its offset 72 becomes 72 - 48 = 24, while v follows the
  // header directly at 12.
  EXPECT_EQ(_zob_stab_output_offset(a.stab, a.edit, 48), 12u);
  EXPECT_EQ(_zob_stab_output_offset(a.stab, a.edit, 72), 24u);

  // Without an edit record nothing is dropped.
  EXPECT_FALSE(_zob_stab_drop_discarded(a.file.z, a.stab, nullptr, deleted, nullptr));
}

TEST(StabsEdit, UneditedSectionWrittenAsItIs) {
  stab_input a("a.o", stab(1, 0, 5) + stab(1, N_GSYM), "\0a.c\0"s);
  output_file out;
  zob_stab_link_info info{};
  std::string bytes = write_all(out, &info, {&a});
  EXPECT_EQ(bytes, a.raw);
}

TEST(StabsEdit, StringTableLargerThanItsOutputSectionFails) {
  message_log log;
  stab_input a("a.o", stab(1, 0, 10) + stab(5, N_GSYM), "\0a.c\0x:G1\0"s);
  link_info li;
  ASSERT_TRUE(a.edit_in(&li.info));
  output_file out;
  // The table needs 10 bytes and the section offers 9; the write is refused before a single byte
  // reaches the output.
  li.info.string_section->output_section = out.section(".stabstr", 0, 9);
  EXPECT_FALSE(_zob_stab_write_string_table(out.z, &li.info));
  EXPECT_NE(log.text().find("assertion fail zob/stabs:739"), std::string::npos) << log.text();
  EXPECT_EQ(out.bytes(0, 10), "");
}

}  // namespace
