// Writing PE images: the MS-DOS header and stub, the optional header with
// sizes, alignments and data directories worked out from the sections, the
// section table in address order, and the checksum; the images read back
// through the library and listed by the display tool.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tests/zob_coff/fixture.h"

namespace pecoff {
namespace {

using testsupport::read_file;

constexpr uint32_t CODE = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_CONTENTS | SEC_READONLY;
constexpr uint32_t DATA = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS;
constexpr uint64_t BASE = 0x400000;

uint32_t le16(const std::string &b, size_t at) {
  return static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1)) << 8;
}

uint32_t le32(const std::string &b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The checksum of a file whose checksum field holds zero: 16-bit words
// folded with their carries, a last odd byte a word of its own, plus the
// file length.
uint32_t expected_checksum(std::string bytes, size_t field) {
  std::memset(bytes.data() + field, 0, 4);
  uint32_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 2) {
    uint32_t word = static_cast<uint8_t>(bytes[at]);
    if (at + 1 < bytes.size()) word |= static_cast<uint8_t>(bytes[at + 1]) << 8;
    sum += word;
    sum = (sum + (sum >> 16)) & 0xffff;
  }
  return sum + static_cast<uint32_t>(bytes.size());
}

// Closes an output without writing it.
void discard(zob *z) {
  z->direction = zob_dir_read;
  z->format = zob_format_unknown;
  zob_close(z);
}

struct fresh_image {
  scratch_dir dir;
  std::string path;
  zob *z;
  explicit fresh_image(const char *target = "pei-i386") : path(dir.file("image.exe")) {
    z = zob_open_write(path.c_str(), target);
    EXPECT_NE(z, nullptr);
    EXPECT_TRUE(zob_set_format(z, zob_format_object));
    EXPECT_TRUE(z->target->set_arch_mach(z, zob_arch_i386, 0));
    pe_optional_header &pe = pe_data_of(z)->optional;
    pe.ImageBase = BASE;
    pe.SectionAlignment = 0x1000;
    pe.FileAlignment = 0x200;
    pe.MajorSubsystemVersion = 4;
    pe.Subsystem = 3;
    pe.SizeOfStackReserve = 0x200000;
    pe.SizeOfStackCommit = 0x1000;
  }
  zob_section *section(const char *name, uint32_t flags, uint64_t vma, uint64_t size,
                       uint32_t power = 2) {
    zob_section *s = zob_section_create_with_flags(z, name, flags);
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(zob_section_set_size(z, s, size));
    s->vma = s->lma = vma;
    s->alignment_power = power;
    return s;
  }
};

// The DOS header and stub every image starts with.
std::string dos_header() {
  byte_builder b;
  for (unsigned w : {0x5a4d, 0x90, 3, 0, 4, 0, 0xffff, 0, 0xb8, 0, 0, 0, 0x40, 0}) b.u16le(w);
  b.zeros(32).u32le(0x80);
  b.text(std::string_view("\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21", 14));
  b.text("This program cannot be run in DOS mode.\r\r\n$").zeros(7);
  return b.bytes;
}

// A code section and a data section given in reverse address order, an
// empty section at the top of the image, and a start address.
TEST(PeImageWrite, LayoutHeadersAndChecksum) {
  fresh_image o;
  zob_section *data = o.section(".data", DATA, BASE + 0x2000, 0x1234);
  zob_section *text = o.section(".text", CODE, BASE + 0x1000, 6, 4);
  zob_section *empty = o.section(".empty", DATA, BASE + 0x5000, 0);
  ASSERT_TRUE(zob_set_start_address(o.z, BASE + 0x1000));
  ASSERT_TRUE(zob_section_set_contents(o.z, data, "DATA", 0, 4));
  ASSERT_TRUE(zob_section_set_contents(o.z, text, "\x90\x90\x90\x90\x90\xc3", 0, 6));
  EXPECT_EQ(o.z->sections, text);
  EXPECT_EQ(text->target_index, 1);
  EXPECT_EQ(data->target_index, 2);
  EXPECT_EQ(empty->target_index, 1);
  ASSERT_TRUE(zob_close(o.z));

  std::string b = read_file(o.path);
  // 152 + 224 + 2 headers = 456; .text at 464 (16-aligned) with 0x200 bytes,
  // .data at 976 with 0x1400, the file reaching its full length.
  ASSERT_EQ(b.size(), 976u + 0x1400u);
  EXPECT_EQ(b.substr(0, 128), dos_header());
  EXPECT_EQ(b.substr(78, 39), "This program cannot be run in DOS mode.");
  EXPECT_EQ(b.substr(128, 4), std::string("PE\0\0", 4));
  EXPECT_EQ(le16(b, 132), 0x14cu);
  EXPECT_EQ(le16(b, 134), 2u);
  EXPECT_EQ(le32(b, 136), 0u);  // no time stamp asked for
  EXPECT_EQ(le32(b, 140), 0u);
  EXPECT_EQ(le32(b, 144), 0u);
  EXPECT_EQ(le16(b, 148), 224u);
  EXPECT_EQ(le16(b, 150), 0x100u | 0x200 | 0x1 | 0x2 | 0x4 | 0x8);

  const size_t opt = 152;
  EXPECT_EQ(le16(b, opt), 0x10bu);
  EXPECT_EQ(le16(b, opt + 2), 0x1802u);
  EXPECT_EQ(le32(b, opt + 4), 0x200u);   // code
  EXPECT_EQ(le32(b, opt + 8), 0x1400u);  // initialised data
  EXPECT_EQ(le32(b, opt + 12), 0u);
  EXPECT_EQ(le32(b, opt + 16), 0x1000u);  // entry
  EXPECT_EQ(le32(b, opt + 20), 0x1000u);  // code base
  EXPECT_EQ(le32(b, opt + 24), 0x2000u);  // data base
  EXPECT_EQ(le32(b, opt + 28), BASE);
  EXPECT_EQ(le32(b, opt + 32), 0x1000u);
  EXPECT_EQ(le32(b, opt + 36), 0x200u);
  EXPECT_EQ(le16(b, opt + 48), 4u);
  // 0x2000 + 0x1234 rounded to 0x1400 and then to 0x2000.
  EXPECT_EQ(le32(b, opt + 56), 0x4000u);
  EXPECT_EQ(le32(b, opt + 60), 464u);
  EXPECT_EQ(le32(b, opt + 64), expected_checksum(b, opt + 64));
  EXPECT_EQ(le16(b, opt + 68), 3u);
  EXPECT_EQ(le32(b, opt + 72), 0x200000u);
  EXPECT_EQ(le32(b, opt + 76), 0x1000u);
  EXPECT_EQ(le32(b, opt + 92), 16u);
  EXPECT_EQ(b.substr(opt + 96, 128), std::string(128, '\0'));

  struct header_row {
    const char *name;
    uint32_t virtual_size, address, size, position;
  } rows[] = {{".text", 6, 0x1000, 0x200, 464}, {".data", 0x1234, 0x2000, 0x1400, 976}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    size_t at = 376 + 40 * i;
    EXPECT_EQ(std::string(b.c_str() + at), rows[i].name);
    EXPECT_EQ(le32(b, at + 8), rows[i].virtual_size) << rows[i].name;
    EXPECT_EQ(le32(b, at + 12), rows[i].address) << rows[i].name;
    EXPECT_EQ(le32(b, at + 16), rows[i].size) << rows[i].name;
    EXPECT_EQ(le32(b, at + 20), rows[i].position) << rows[i].name;
  }
  EXPECT_EQ(b.substr(464, 6), "\x90\x90\x90\x90\x90\xc3");
  EXPECT_EQ(b.substr(976, 4), "DATA");

  opened in(o.path);
  ASSERT_TRUE(in.ok);
  EXPECT_STREQ(in.z->target->target_name, "pei-i386");
  EXPECT_EQ(in.z->start_address, BASE + 0x1000);
  EXPECT_TRUE(in.z->flags & EXEC_P);
  EXPECT_EQ(in.z->section_count, 2u);
  zob_section *t = zob_section_by_name(in.z, ".text");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->vma, BASE + 0x1000);
  std::string bytes(6, '\0');
  ASSERT_TRUE(zob_section_get_contents(in.z, t, bytes.data(), 0, 6));
  EXPECT_EQ(bytes, "\x90\x90\x90\x90\x90\xc3");
  const pe_optional_header &pe = pe_data_of(in.z)->optional;
  EXPECT_EQ(pe.SizeOfImage, 0x4000u);
  EXPECT_EQ(pe.CheckSum, le32(b, opt + 64));
  EXPECT_EQ(pe.Subsystem, 3u);

  auto r = testsupport::run_program("ostrel", {"-p", o.path});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *line : {"Magic\t\t\t010b\t(PE32)\n", "SizeOfImage\t\t00004000\n",
                           "SizeOfHeaders\t\t000001d0\n", "Subsystem\t\t00000003"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Named sections fill their data directories; ".reloc" also clears the
// relocations-stripped flag; debugging sections keep the debug flag off.
TEST(PeImageWrite, DataDirectoriesAndFlags) {
  fresh_image o;
  o.section(".text", CODE, BASE + 0x1000, 0x10);
  o.section(".edata", DATA, BASE + 0x2000, 0x28);
  o.section(".idata", DATA, BASE + 0x3000, 0x3c);
  o.section(".rsrc", DATA, BASE + 0x4000, 0x40);
  o.section(".reloc", DATA, BASE + 0x5000, 0xc);
  o.section(".debug_info", DATA | SEC_DEBUGGING, BASE + 0x6000, 0x8);
  // Kept as given: the TLS directory is not filled from a section.
  pe_data_of(o.z)->optional.DataDirectory[9] = {0x7000, 0x18};
  ASSERT_TRUE(zob_set_start_address(o.z, BASE + 0x1000));
  ASSERT_TRUE(zob_close(o.z));
  std::string b = read_file(o.path);
  EXPECT_EQ(le16(b, 150), 0x100u | 0x2 | 0x4 | 0x8);
  struct dir_row {
    int index;
    uint32_t address, size;
  } rows[] = {{0, 0x2000, 0x28}, {1, 0x3000, 0x3c}, {2, 0x4000, 0x40}, {3, 0, 0},
              {5, 0x5000, 0xc},  {9, 0x7000, 0x18}, {12, 0, 0}};
  for (const dir_row &r : rows) {
    EXPECT_EQ(le32(b, 152 + 96 + 8 * r.index), r.address) << r.index;
    EXPECT_EQ(le32(b, 152 + 100 + 8 * r.index), r.size) << r.index;
  }
  EXPECT_EQ(le32(b, 152 + 64), expected_checksum(b, 152 + 64));
  auto r = testsupport::run_program("ostrel", {"-p", o.path});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(PeImageWrite, TimeStampDllAndLargeAddressFlags) {
  fresh_image o;
  o.section(".text", CODE, BASE + 0x1000, 0x10);
  pe_private_data *pd = pe_data_of(o.z);
  pd->write_time_stamp = 1;
  pd->dll = 1;
  pd->file_flags = 0x20;
  int64_t before = std::time(nullptr);
  ASSERT_TRUE(zob_set_start_address(o.z, BASE + 0x1000));
  ASSERT_TRUE(zob_close(o.z));
  std::string b = read_file(o.path);
  EXPECT_GE(static_cast<int64_t>(le32(b, 136)), before);
  EXPECT_LE(static_cast<int64_t>(le32(b, 136)), std::time(nullptr));
  EXPECT_EQ(le16(b, 150), 0x100u | 0x200 | 0x1 | 0x2 | 0x4 | 0x8 | 0x20 | 0x2000);
}

// Without a start address or EXEC_P there is no optional header to hold a
// checksum: the section table follows the 152 bytes.
TEST(PeImageWrite, ImageWithoutOptionalHeader) {
  fresh_image o;
  o.section(".text", CODE, BASE + 0x1000, 0x10);
  ASSERT_TRUE(zob_close(o.z));
  std::string b = read_file(o.path);
  EXPECT_EQ(le16(b, 148), 0u);
  EXPECT_EQ(std::string(b.c_str() + 152), ".text");
  EXPECT_EQ(le32(b, 152 + 20), 152u + 40);
}

// The checksum of an odd-length file counts the last byte as a word.
TEST(PeImageWrite, ChecksumOfOddLength) {
  fresh_image o;
  std::string bytes = dos_header();
  bytes += std::string("PE\0\0", 4) + std::string(20 + 224, '\0');
  bytes += "\x01\x02\x03\xff\xfe";
  bytes[128 + 24 + 64] = 0x55;  // a stale checksum is not counted
  ASSERT_EQ(zob_write(bytes.data(), static_cast<int64_t>(bytes.size()), o.z),
            static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(pe_write_checksum(o.z));
  uint8_t raw[4];
  ASSERT_EQ(zob_seek(o.z, 216, SEEK_SET), 0);
  ASSERT_EQ(zob_read(raw, 4, o.z), 4);
  EXPECT_EQ(zob_get_le32(raw), expected_checksum(bytes, 216));
  discard(o.z);
}

// An object with a start address is executable: it gets the optional
// header with image-relative fields.
TEST(PeImageWrite, ExecutableObject) {
  fresh_image o("pe-i386");
  o.section(".text", CODE, BASE + 0x1000, 0x10);
  ASSERT_TRUE(zob_set_start_address(o.z, BASE + 0x1004));
  ASSERT_TRUE(zob_close(o.z));
  std::string b = read_file(o.path);
  EXPECT_EQ(le16(b, 16), 224u);
  EXPECT_EQ(le16(b, 18) & 0x2, 0x2u);
  EXPECT_EQ(le16(b, 20), 0x10bu);
  EXPECT_EQ(le32(b, 20 + 16), 0x1004u);
  EXPECT_EQ(le32(b, 20 + 20), 0x1000u);
  EXPECT_EQ(std::string(b.c_str() + 20 + 224), ".text");
}

}  // namespace
}  // namespace pecoff

namespace pecoff {
namespace {

// Positions past 32 bits, or an alignment of 0 from a hostile header.
TEST(PeImageWrite, LimitsOfTheLayout) {
  {
    fresh_image o;
    o.section(".data", DATA, BASE + 0x1000, uint64_t{5} << 30);
    EXPECT_FALSE(zob_close(o.z));
    EXPECT_EQ(zob_get_error(), zob_err_too_big);
    discard(o.z);
  }
  {
    fresh_image o;
    pe_data_of(o.z)->optional.FileAlignment = 0;
    pe_data_of(o.z)->optional.SectionAlignment = 0;
    o.section(".text", CODE, BASE + 0x1000, 0x10);
    ASSERT_TRUE(zob_set_start_address(o.z, BASE + 0x1000));
    ASSERT_TRUE(zob_close(o.z));
    std::string b = read_file(o.path);
    EXPECT_EQ(le32(b, 152 + 56), 0x1010u);
  }
}

}  // namespace
}  // namespace pecoff
