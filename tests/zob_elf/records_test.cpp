// The ELF32 records in both byte orders, the extended section indexes, sign
// extension, the header writer's extended counts and the two name hashes.
#include <cstring>

#include "elf_fixtures.h"

namespace {

// A descriptor that only carries a vector, enough for the converters.
struct converter {
  // Value-initialised, so the converters have nothing to work with but the vector set in the
  // constructor.
  zob z{};
  // The vector and its back-end data are copies, so a test can change a setting without touching
  // the shared vectors that other tests use.
  zob_target target;
  zob_elf_backend_info backend;
  // The pointers set here lead back into the same object, from z to target and from target to
  // backend. A copied converter would still point into the one it came from, so it has to be used
  // where it was made.
  explicit converter(const zob_target &base, bool sign_extends = false)
      : target(base), backend(*zob_elf_backend(&base)) {
    backend.vma_sign_extends = sign_extends;
    target.backend_data = &backend;
    z.target = &target;
  }
};

struct order_case {
  const zob_target *vector;
  // Must agree with the vector, because the checks read raw bytes by this flag and not through the
  // library.
  bool big;
};
const order_case orders[] = {{&zob_elf32_little_vec, false}, {&zob_elf32_big_vec, true}};

// Reads the bytes without the library's converters, so a mistake made alike in storing and loading
// still shows. The bytes 00 00 12 34 give 0x1234 as big-endian and 0x34120000 as little-endian.
// Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of int.
uint32_t get32(const uint8_t *p, bool big) {
  return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
             : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}
uint32_t get16(const uint8_t *p, bool big) {
  return big ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
}

// Each record is stored, checked in its raw bytes at a few standard offsets, then loaded again.
// The round trip alone would miss a field put in the wrong place if the loader made the same
// mistake.
TEST(ElfRecords, FileAndSectionAndProgramHeadersInBothOrders) {
  for (const order_case &c : orders) {
    converter cv(*c.vector);
    zob_elf_file_header h{};
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and E
    // is one. The byte-order mark inside stays the same in both rounds, so the converters must go
    // by the vector.
    std::memcpy(h.e_ident, "\x7f" "ELF\x01\x02\x01\x00", 8);
    h.e_type = 2;
    h.e_machine = 20;
    h.e_version = 1;
    h.e_entry = 0x10000074;
    h.e_phoff = 52;
    h.e_shoff = 0x1234;
    h.e_flags = 0x80000000;
    h.e_ehsize = 52;
    h.e_phentsize = 32;
    h.e_phnum = 3;
    h.e_shentsize = 40;
    h.e_shnum = 12;
    h.e_shstrndx = 11;
    uint8_t bytes[52];
    _zob_elf32_store_file_header(&cv.z, &h, bytes);
    // Offsets 18, 24, 32 and 50 are e_machine, e_entry, e_shoff and e_shstrndx.
    EXPECT_EQ(get16(bytes + 18, c.big), 20u);
    EXPECT_EQ(get32(bytes + 24, c.big), 0x10000074u);
    EXPECT_EQ(get32(bytes + 32, c.big), 0x1234u);
    EXPECT_EQ(get16(bytes + 50, c.big), 11u);
    zob_elf_file_header back{};
    _zob_elf32_load_file_header(&cv.z, bytes, &back);
    // Both structures started out zeroed, since memcmp also compares any padding between the
    // fields.
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);

    zob_elf_section_header s{};
    s.sh_name = 7;
    s.sh_type = SHT_RELA;
    s.sh_flags = SHF_ALLOC | SHF_INFO_LINK;
    s.sh_addr = 0x8000;
    s.sh_offset = 0x400;
    s.sh_size = 36;
    s.sh_link = 3;
    s.sh_info = 1;
    s.sh_addralign = 4;
    s.sh_entsize = 12;
    uint8_t raw[40];
    _zob_elf32_store_section_header(&cv.z, &s, raw);
    EXPECT_EQ(get32(raw + 4, c.big), SHT_RELA);
    EXPECT_EQ(get32(raw + 36, c.big), 12u);
    zob_elf_section_header sback;
    // A junk pointer, never followed. The file record has no such field, so the loader must reset
    // it to null and not leave what the caller's memory held.
    sback.section = reinterpret_cast<zob_section *>(1);
    _zob_elf32_load_section_header(&cv.z, raw, &sback);
    EXPECT_EQ(sback.section, nullptr);
    EXPECT_EQ(sback.sh_addr, 0x8000u);
    EXPECT_EQ(sback.sh_info, 1u);
    EXPECT_EQ(sback.sh_entsize, 12u);

    // In memory the flags come second, but the 32-byte file record has them at offset 24, so the
    // fields cannot be copied in order.
    zob_elf_program_header p{1, 5, 0x1000, 0x8048000, 0x8048000, 0x200, 0x300, 0x1000};
    uint8_t praw[32];
    _zob_elf32_store_program_header(&cv.z, &p, praw);
    EXPECT_EQ(get32(praw + 24, c.big), 5u);  // flags after the sizes
    zob_elf_program_header pback{};
    _zob_elf32_load_program_header(&cv.z, praw, &pback);
    EXPECT_EQ(std::memcmp(&pback, &p, sizeof p), 0);
  }
}

TEST(ElfRecords, PhysicalAddressesWrittenAsZeroWhenTheBackEndAsks) {
  converter cv(zob_elf32_little_vec);
  // Changes this converter's own copy. The physical address at offset 12 must go out as zero
  // although the record holds 0x8048000, while the virtual address at offset 8 is kept.
  cv.backend.zero_segment_paddr = true;
  zob_elf_program_header p{1, 5, 0, 0x8048000, 0x8048000, 1, 1, 1};
  uint8_t raw[32];
  _zob_elf32_store_program_header(&cv.z, &p, raw);
  EXPECT_EQ(get32(raw + 12, false), 0u);
  EXPECT_EQ(get32(raw + 8, false), 0x8048000u);
}

// A section index has 32 bits in memory and 16 in the file. Reserved values are widened on
// loading, 0xfff1 to 0xfffffff1, which keeps them apart from a real section numbered 0xfff1 in a
// large file.
TEST(ElfRecords, SymbolsAndExtendedSectionIndexes) {
  for (const order_case &c : orders) {
    converter cv(*c.vector);
    zob_elf_symbol_entry e{};
    e.st_name = 9;
    e.st_value = 0x40;
    e.st_size = 12;
    e.st_info = 0x12;
    e.st_other = 2;
    e.st_shndx = ELF_SHN_ABS;
    uint8_t raw[16];
    uint8_t word[4] = {};
    zob_elf32_swap_symbol_out(&cv.z, &e, raw, nullptr);
    EXPECT_EQ(get16(raw + 14, c.big), 0xfff1u);
    zob_elf_symbol_entry back{};
    // Planted to show that the loader clears a field for which the file record has no place.
    back.st_target_internal = 7;
    ASSERT_TRUE(zob_elf32_load_symbol(&cv.z, raw, nullptr, &back));
    EXPECT_EQ(back.st_shndx, 0xfffffff1u);
    EXPECT_EQ(back.st_target_internal, 0);
    EXPECT_EQ(back.st_info, 0x12);
    EXPECT_EQ(back.st_other, 2);
    EXPECT_EQ(back.st_size, 12u);

    // 0x10000 does not fit 16 bits: it goes into the extended word.
    e.st_shndx = 0x10000;
    zob_elf32_swap_symbol_out(&cv.z, &e, raw, word);
    EXPECT_EQ(get16(raw + 14, c.big), 0xffffu);
    EXPECT_EQ(get32(word, c.big), 0x10000u);
    // 0xffff in the 16-bit field says that the index is in the extended word. Without that word
    // there is no index to give, so loading must fail; with it 0x10000 comes back.
    EXPECT_FALSE(zob_elf32_load_symbol(&cv.z, raw, nullptr, &back));
    ASSERT_TRUE(zob_elf32_load_symbol(&cv.z, raw, word, &back));
    EXPECT_EQ(back.st_shndx, 0x10000u);

    e.st_shndx = ELF_SHN_COMMON;
    zob_elf32_swap_symbol_out(&cv.z, &e, raw, nullptr);
    EXPECT_EQ(get16(raw + 14, c.big), 0xfff2u);
  }
}

// 0xff05 is a real section number in memory, but in 16 bits it would read as a reserved one, so it
// needs the extended word. With nowhere to put it, the writer stops the process and does not write
// a wrong index.
TEST(ElfRecords, AnExtendedIndexWithoutItsWordEndsTheProcess) {
  converter cv(zob_elf32_little_vec);
  zob_elf_symbol_entry e{};
  e.st_shndx = 0xff05;
  uint8_t raw[16];
  // The statement runs in a child process, so its exit does not end the test run. The pattern is
  // matched against what the child prints to standard error.
  EXPECT_EXIT(zob_elf32_swap_symbol_out(&cv.z, &e, raw, nullptr), testing::ExitedWithCode(1),
              "zob/elfcode.*225");
}

TEST(ElfRecords, AddressesSignExtendOnlyWhenTheBackEndSaysSo) {
  uint8_t raw[16] = {};
  raw[7] = 0x80;  // st_value 0x80000000, little-endian
  converter plain(zob_elf32_little_vec, false), extending(zob_elf32_little_vec, true);
  zob_elf_symbol_entry e{};
  ASSERT_TRUE(zob_elf32_load_symbol(&plain.z, raw, nullptr, &e));
  EXPECT_EQ(e.st_value, 0x80000000u);
  ASSERT_TRUE(zob_elf32_load_symbol(&extending.z, raw, nullptr, &e));
  EXPECT_EQ(e.st_value, 0xffffffff80000000u);

  uint8_t shdr[40] = {};
  // Byte 15 is the top byte of sh_addr, which takes bytes 12 to 15, so the address is again
  // 0x80000000.
  shdr[15] = 0x80;
  zob_elf_section_header h{};
  _zob_elf32_load_section_header(&extending.z, shdr, &h);
  EXPECT_EQ(h.sh_addr, 0xffffffff80000000u);
  // The same structure is loaded again, so the upper 32 bits set by the first load must be
  // cleared.
  _zob_elf32_load_section_header(&plain.z, shdr, &h);
  EXPECT_EQ(h.sh_addr, 0x80000000u);
}

TEST(ElfRecords, RelocationsAndDynamicEntries) {
  for (const order_case &c : orders) {
    // An addend is signed whatever the rule for addresses: -4 is stored as 0xfffffffc and must
    // come back as -4 with either setting.
    for (bool sign : {false, true}) {
      converter cv(*c.vector, sign);
      // The symbol goes above an 8-bit type: 5 << 8 | 2 is 0x502.
      zob_elf_reloc_entry r{0x10, zob_elf32_r_info(5, 2), -4};
      uint8_t rela[12], rel[8];
      zob_elf32_store_rela(&cv.z, &r, rela);
      EXPECT_EQ(get32(rela + 8, c.big), 0xfffffffcu);
      zob_elf_reloc_entry back{};
      zob_elf32_load_rela(&cv.z, rela, &back);
      EXPECT_EQ(back.r_addend, -4);
      EXPECT_EQ(back.r_info, 0x502u);
      EXPECT_EQ(zob_elf32_r_sym(back.r_info), 5u);
      zob_elf32_store_rel(&cv.z, &r, rel);
      // A REL record has no addend. The planted 99 shows that the loader writes 0 itself and does
      // not leave the old value.
      back.r_addend = 99;
      zob_elf32_load_rel(&cv.z, rel, &back);
      EXPECT_EQ(back.r_offset, 0x10u);
      EXPECT_EQ(back.r_addend, 0);
    }
    converter cv(*c.vector);
    zob_elf_dynamic_entry d{1, 0x1c}, dback{};
    uint8_t raw[8];
    zob_elf32_store_dyn(&cv.z, &d, raw);
    EXPECT_EQ(get32(raw + 4, c.big), 0x1cu);
    zob_elf32_load_dyn(&cv.z, raw, &dback);
    EXPECT_EQ(dback.d_tag, 1u);
    EXPECT_EQ(dback.d_val, 0x1cu);
  }
  // Just the low eight bits of the type are kept, 0xff of 0x1ff, so a type that is too large
  // cannot spill into the symbol number.
  EXPECT_EQ(zob_elf32_r_info(0x123456, 0x1ff), 0x123456ffu);
}

TEST(ElfRecords, VersionRecords) {
  for (const order_case &c : orders) {
    converter cv(*c.vector);
    // Both offsets count from the start of the record. 20 puts the auxiliary entry right behind
    // this 20-byte record, and 28 puts the next definition behind that 8-byte entry.
    zob_elf_version_def vd{.vd_version = 1, .vd_flags = 1, .vd_ndx = 2, .vd_cnt = 1,
                           .vd_hash = 0x6783, .vd_aux = 20, .vd_next = 28},
        vdb{};
    uint8_t raw[20];
    _zob_elf_store_verdef(&cv.z, &vd, raw);
    EXPECT_EQ(get16(raw + 4, c.big), 2u);
    EXPECT_EQ(get32(raw + 16, c.big), 28u);
    _zob_elf_load_verdef(&cv.z, raw, &vdb);
    EXPECT_EQ(std::memcmp(&vd, &vdb, sizeof vd), 0);

    zob_elf_version_need_aux na{.vna_hash = 0x0b885c8b, .vna_flags = 2, .vna_other = 3,
                                .vna_name = 17, .vna_next = 0},
        nab{};
    uint8_t raw16[16];
    _zob_elf_store_vernaux(&cv.z, &na, raw16);
    EXPECT_EQ(get16(raw16 + 6, c.big), 3u);
    _zob_elf_load_vernaux(&cv.z, raw16, &nab);
    EXPECT_EQ(std::memcmp(&na, &nab, sizeof na), 0);

    zob_elf_version_need vn{.vn_version = 1, .vn_cnt = 2, .vn_file = 5, .vn_aux = 16, .vn_next = 0},
        vnb{};
    // Both kinds of record take 16 bytes, so the buffer is used again. A field that the store left
    // out would keep bytes of the earlier record and show in the comparison.
    _zob_elf_store_verneed(&cv.z, &vn, raw16);
    _zob_elf_load_verneed(&cv.z, raw16, &vnb);
    EXPECT_EQ(std::memcmp(&vn, &vnb, sizeof vn), 0);

    zob_elf_version_def_aux da{.vda_name = 11, .vda_next = 8}, dab{};
    uint8_t raw8[8];
    _zob_elf_store_verdaux(&cv.z, &da, raw8);
    _zob_elf_load_verdaux(&cv.z, raw8, &dab);
    EXPECT_EQ(dab.vda_name, 11u);
    EXPECT_EQ(dab.vda_next, 8u);

    uint8_t raw2[2];
    uint16_t version = 0;
    // The top bit marks a hidden version, so all 16 bits have to survive the round trip.
    _zob_elf_store_versym(&cv.z, 0x8003, raw2);
    _zob_elf_load_versym(&cv.z, raw2, &version);
    EXPECT_EQ(version, 0x8003);
  }
}

TEST(ElfRecords, FileHeaderCountsThatDoNotFitSixteenBits) {
  converter cv(zob_elf32_little_vec);
  zob_elf_file_header h{};
  // 70000 and 0x10000 do not fit 16 bits, and 0xff05 falls in the reserved range. The header gets
  // the stand-by marks instead: 0 for the section count, 0xffff for the other two.
  h.e_shnum = 70000;
  h.e_shstrndx = 0xff05;
  h.e_phnum = 0x10000;
  uint8_t bytes[52];
  _zob_elf32_store_file_header(&cv.z, &h, bytes);
  EXPECT_EQ(get16(bytes + 48, false), 0u);
  EXPECT_EQ(get16(bytes + 50, false), 0xffffu);
  EXPECT_EQ(get16(bytes + 44, false), 0xffffu);
  // The largest values below the reserved range go out unchanged: 0xfeff sections, the last of
  // them with index 0xfefe.
  h.e_shnum = 0xfeff;
  h.e_shstrndx = 0xfefe;
  _zob_elf32_store_file_header(&cv.z, &h, bytes);
  EXPECT_EQ(get16(bytes + 48, false), 0xfeffu);
  EXPECT_EQ(get16(bytes + 50, false), 0xfefeu);
}

TEST(ElfRecords, HeaderWriterPutsTheFullCountsIntoSectionHeaderZero) {
  testsupport::scratch_dir dir;
  std::string path = dir.file("out.o");
  zob *z = zob_open_write(path.c_str(), "elf32-i386");
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(zob_set_format(z, zob_format_object));
  zob_elf_file_info *info = zob_elf_info(z);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->output, nullptr);
  EXPECT_EQ(info->output->program_header_bytes, UINT64_MAX);

  // Two headers are enough to write; the counts say what a large file has.
  zob_elf_section_header headers[2] = {};
  zob_elf_section_header *table[2] = {&headers[0], &headers[1]};
  headers[1].sh_type = SHT_PROGBITS;
  info->section_headers = table;
  info->section_count = 2;
  std::memcpy(info->header.e_ident, "\x7f" "ELF\x01\x01\x01", 7);
  // The table follows the 52-byte file header, so header 0 lies at 52 and header 1 at 92.
  info->header.e_shoff = 52;
  info->header.e_shnum = 70000;
  info->header.e_shstrndx = 0xff05;
  info->header.e_shentsize = 40;
  ASSERT_TRUE(zob_elf32_put_headers(z));
  // The file is read back while the descriptor is still open, so buffered bytes must be written
  // out first.
  zob_flush(z);
  std::string bytes = testsupport::read_file(path);
  // The table and its headers are locals of this test, so they are detached before zob_close can
  // reach them.
  info->section_headers = nullptr;
  info->section_count = 0;
  zob_close(z);

  ASSERT_GE(bytes.size(), 52u + 80u);
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
  EXPECT_EQ(get16(b + 48, false), 0u);
  EXPECT_EQ(get16(b + 50, false), 0xffffu);
  EXPECT_EQ(get32(b + 52 + 20, false), 70000u);   // header 0's size
  EXPECT_EQ(get32(b + 52 + 24, false), 0xff05u);  // header 0's link
  EXPECT_EQ(get32(b + 52 + 40 + 4, false), SHT_PROGBITS);
}

TEST(ElfRecords, NameHashes) {
  // Each step is the hash times 16 plus the next letter: 0x61, then 0x610 + 0x62 = 0x672, then
  // 0x6720 + 0x63 = 0x6783.
  EXPECT_EQ(zob_elf_sysv_hash("abc"), 0x6783u);
  EXPECT_EQ(zob_elf_sysv_hash(""), 0u);
  // Starts from 0x1505, which is what the empty name gives, and takes the hash times 33 plus the
  // next letter: 5381, 177670, 5863208, 193485963, the last being 0x0b885c8b.
  EXPECT_EQ(zob_elf_times33_hash("abc"), 0x0b885c8bu);
  EXPECT_EQ(zob_elf_times33_hash(""), 0x1505u);
  // Long names keep the standard hash within 28 bits.
  EXPECT_EQ(zob_elf_sysv_hash("a_rather_long_symbol_name_for_the_hash") & 0xf0000000u, 0u);
}

}  // namespace
