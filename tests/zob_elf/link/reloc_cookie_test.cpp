// Reading an input section's relocations into internal form and the
// relocation cookie: REL and RELA together, caching, the index checks and
// headers that cannot be read as records.
#include <cstring>
#include <string>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_reloc_cookie.h"
#include "zob/zob_link.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::message_capture;
using elftest::open_object;
using elftest::words_le;
using testsupport::scratch_dir;

// Packs one 16-byte ELF32 little-endian symbol: the words name, value and a zero size (12 bytes),
// then info, a zero other byte and the two-byte section index, low byte first. The length has to
// match the entry size of 16 given to .symtab below.
std::string symbol(uint32_t name, uint32_t value, uint8_t info, uint16_t shndx) {
  std::string s = words_le({name, value, 0});
  s += static_cast<char>(info);
  s += '\0';
  s += static_cast<char>(shndx & 0xff);
  s += static_cast<char>(shndx >> 8);
  return s;
}

// .text (1), .symtab (2) with the null, a section and one global symbol,
// .strtab (3), then .rel.text (4) and .rela.text (5) with the given
// records: each {offset, info} or {offset, info, addend}.
std::string object(const std::string &rel, const std::string &rela) {
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0,
                         std::string(16, '\x90'), 0, 0, 4});
  // The link of 3 names .strtab and the info of 2 is the index of the first global symbol, so
  // symbols 0 and 1 are local. Three records of 16 bytes make the valid indexes 0 to 2, which the
  // index checks below rely on.
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0,
                         symbol(0, 0, 0, 0) + symbol(0, 0, 3, 1) + symbol(1, 4, 0x10, 1), 3, 2,
                         4, 16});
  // The explicit length keeps the leading null byte, which would otherwise end the string at once;
  // name offset 1 is then "g".
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, std::string("\0g\0", 3)});
  // An empty string leaves its section out altogether. Link 2 and info 1 tie a relocation section
  // to .symtab and .text by position, so the sections above must keep their order.
  if (!rel.empty())
    im.sections.push_back({".rel.text", SHT_REL, 0, 0, rel, 2, 1, 4, 8});
  if (!rela.empty())
    im.sections.push_back({".rela.text", SHT_RELA, 0, 0, rela, 2, 1, 4, 12});
  im.build();
  return im.bytes;
}

zob_section *text_of(zob *z) { return zob_section_by_name(z, ".text"); }

TEST(RelocCookie, RelThenRelaInOneArray) {
  scratch_dir dir;
  // An info word holds the symbol index above its low 8 bits: 0x201 is symbol 2 with type 1. The
  // 16 bytes of REL give two records of 8 and the 12 bytes of RELA give one, hence the count of 3.
  holder z(open_object(dir, object(words_le({0, 0x201, 8, 0x101}), words_le({12, 0x202, 0x10}))));
  ASSERT_NE(z.z, nullptr);
  zob_section *text = text_of(z);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->reloc_count, 3u);
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(z, text, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  // REL records carry no addend, so theirs reads as 0; the RELA record follows them with its own.
  struct {
    uint64_t offset, info;
    int64_t addend;
  } expected[] = {{0, 0x201, 0}, {8, 0x101, 0}, {12, 0x202, 0x10}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(relocs[i].r_offset, expected[i].offset) << i;
    EXPECT_EQ(relocs[i].r_info, expected[i].info) << i;
    EXPECT_EQ(relocs[i].r_addend, expected[i].addend) << i;
  }
  // With keep_memory false the array belongs to the caller, who frees it.
  std::free(relocs);
}

TEST(RelocCookie, KeepMemoryFetchesOnce) {
  scratch_dir dir;
  holder z(open_object(dir, object(words_le({0, 0x201}), {})));
  ASSERT_NE(z.z, nullptr);
  zob_section *text = text_of(z);
  zob_elf_reloc_entry *first = _zob_elf_fetch_section_relocs(z, text, nullptr, nullptr, true);
  ASSERT_NE(first, nullptr);
  // Reading again would now fail: the header points past the file.
  zob_elf_section_data(text)->rel.header->sh_offset = 0x7fff0000;
  // The same pointer proves that the second call took the array kept with the section, which is
  // also why this test does not free it.
  EXPECT_EQ(_zob_elf_fetch_section_relocs(z, text, nullptr, nullptr, true), first);
  EXPECT_EQ(first[0].r_info, 0x201u);
}

TEST(RelocCookie, BadSymbolIndexes) {
  scratch_dir dir;
  struct {
    const char *what;
    uint32_t info;
    bool no_symtab;
    const char *message;
  } cases[] = {
      {"index equal to the count", 0x301, false,
       ": bad reloc symbol index (0x3 >= 0x3) for offset 0x4 in section `.text'"},
      {"nonzero without a symbol table", 0x101, true,
       ": non-zero symbol index (0x1) for offset 0x4 in section `.text' when the object file "
       "has no symbol table"},
  };
  for (const auto &c : cases) {
    // The first record uses symbol 0 and is valid, so the error must come from the second one, at
    // offset 4. For 0x301 the index is 0x301 >> 8 = 3, one past the last of the three symbols.
    holder z(open_object(dir, object(words_le({0, 0x1, 4, c.info}), {})));
    ASSERT_NE(z.z, nullptr);
    // A zero size stands for a file without symbols: the count becomes 0 although the section is
    // still in the file.
    if (c.no_symtab) zob_elf_info(z)->symtab_hdr.sh_size = 0;
    message_capture messages;
    zob_set_error(zob_err_ok);
    EXPECT_EQ(_zob_elf_fetch_section_relocs(z, text_of(z), nullptr, nullptr, false), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_bad_value) << c.what;
    ASSERT_EQ(messages.messages.size(), 1u) << c.what;
    EXPECT_NE(messages.messages[0].find(c.message), std::string::npos) << messages.messages[0];
  }
  // Without a symbol table, index 0 everywhere reads fine.
  holder z(open_object(dir, object(words_le({0, 0x1, 4, 0x2}), {})));
  ASSERT_NE(z.z, nullptr);
  zob_elf_info(z)->symtab_hdr.sh_size = 0;
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(z, text_of(z), nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  // The low 8 bits are the type, so info 2 still means symbol 0 and passes.
  EXPECT_EQ(relocs[1].r_info, 2u);
  std::free(relocs);
}

// Headers that are not whole records of the class, or hold more records
// than the section counts, are refused before anything is converted, so
// nothing is written past the array sized by the count.
TEST(RelocCookie, UnreadableHeaders) {
  scratch_dir dir;
  struct {
    const char *what;
    uint64_t entsize;
    uint64_t size;
    uint32_t count;
  } cases[] = {
      {"entry size 10", 10, 20, 2},
      {"entry size 0", 0, 16, 2},
      {"size not whole records", 8, 12, 2},
      {"more records than counted", 8, 16, 1},
  };
  for (const auto &c : cases) {
    // Three whole records, 24 bytes, are in the file, more than the largest size tried below (20).
    // The refusals therefore come from the header checks and not from a short read.
    holder z(open_object(dir, object(words_le({0, 0x201, 8, 0x201, 0, 0}), {})));
    ASSERT_NE(z.z, nullptr);
    zob_section *text = text_of(z);
    zob_elf_section_header *rel = zob_elf_section_data(text)->rel.header;
    // The fields are changed after opening, so the file itself is read normally and just the fetch
    // sees the bad values. In the last case 16 / 8 = 2 records face a count of 1.
    rel->sh_entsize = c.entsize;
    rel->sh_size = c.size;
    text->reloc_count = c.count;
    zob_set_error(zob_err_ok);
    EXPECT_EQ(_zob_elf_fetch_section_relocs(z, text, nullptr, nullptr, false), nullptr)
        << c.what;
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format) << c.what;
  }
}

TEST(RelocCookie, RelAndRelaOverCount) {
  scratch_dir dir;
  holder z(open_object(dir, object(words_le({0, 0x201}), words_le({4, 0x201, 0}))));
  ASSERT_NE(z.z, nullptr);
  zob_section *text = text_of(z);
  // The REL record alone fits a count of 1; the RELA record makes two. The check has to cover the
  // sum of both headers.
  text->reloc_count = 1;
  EXPECT_EQ(_zob_elf_fetch_section_relocs(z, text, nullptr, nullptr, true), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  // Even with keep_memory true, a failed fetch must leave nothing cached, or a later call would be
  // handed a partial array.
  EXPECT_EQ(zob_elf_section_data(text)->relocs, nullptr);
}

// Collects the format strings as they are passed, without expanding their arguments, so a test
// compares against the raw format.
std::string printed;
void print_error(zob_link_job *, const char *format, ...) { printed += format; }

TEST(RelocCookie, OpenAndClose) {
  scratch_dir dir;
  holder z(open_object(dir, object(words_le({0, 0x201, 8, 0x101}), {})));
  ASSERT_NE(z.z, nullptr);
  zob_section *text = text_of(z);
  zob_link_job job{};
  zob_link_hooks hooks{};
  hooks.print_error = print_error;
  job.hooks = &hooks;
  // The order matters: the pass without keep_memory comes first, because symbols cached by the
  // other pass stay with the file and would break the check that nothing is cached.
  for (bool keep : {false, true}) {
    job.keep_memory = keep;
    zob_elf_reloc_cookie cookie{};
    ASSERT_TRUE(_zob_elf_cookie_open_for_section(&cookie, &job, text));
    EXPECT_EQ(cookie.input, z.z);
    EXPECT_EQ(cookie.local_count, 2u);
    EXPECT_EQ(cookie.first_global, 2u);
    // In ELF32 the symbol index is the info word shifted right by 8.
    EXPECT_EQ(cookie.symbol_shift, 8);
    ASSERT_NE(cookie.locals, nullptr);
    EXPECT_EQ(cookie.locals[1].st_info, 3);
    ASSERT_EQ(cookie.end - cookie.first, 2);
    EXPECT_EQ(cookie.current, cookie.first);
    EXPECT_EQ(cookie.first[1].r_offset, 8u);
    EXPECT_EQ(zob_elf_info(z)->cached_symbols != nullptr, keep);
    EXPECT_EQ(zob_elf_section_data(text)->relocs != nullptr, keep);
    _zob_elf_cookie_close_for_section(&cookie, text);
  }
  // Cached symbols stay with the file after closing.
  EXPECT_NE(zob_elf_info(z)->cached_symbols, nullptr);
}

TEST(RelocCookie, UnreadableSymbols) {
  scratch_dir dir;
  holder z(open_object(dir, object(words_le({0, 0x201}), {})));
  ASSERT_NE(z.z, nullptr);
  zob_elf_file_info *info = zob_elf_info(z);
  // The offset lies past the end of the file, and clearing the contents makes sure no copy already
  // in memory can be used instead.
  info->symtab_hdr.sh_offset = 0x7fff0000;
  info->symtab_hdr.contents = nullptr;
  zob_link_job job{};
  zob_link_hooks hooks{};
  hooks.print_error = print_error;
  job.hooks = &hooks;
  printed.clear();
  zob_elf_reloc_cookie cookie{};
  EXPECT_FALSE(_zob_elf_cookie_open_for_section(&cookie, &job, text_of(z)));
  EXPECT_EQ(printed, "%P%X: can not read symbols: %E\n");
}

}  // namespace
