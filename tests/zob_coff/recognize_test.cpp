// Recognition of PE objects and images and the decoding of their headers.
#include "tests/zob_coff/fixture.h"

namespace pecoff {
namespace {

// The word at offset 60 of the DOS header gives the file offset of the PE signature. The tests
// count from there: 4 bytes of signature, then the 20-byte file header, then the optional header
// at 24.
size_t pe_header_at(const std::string &bytes) { return le32(bytes, 60); }

TEST(PeRecognition, ClangObjectIsPeObject) {
  opened f(made().object);
  ASSERT_TRUE(f.ok) << zob_error_message(zob_get_error());
  EXPECT_EQ(f.target(), "pe-i386");
  EXPECT_EQ(f.z->format, zob_format_object);
  EXPECT_EQ(zob_get_arch(f.z), zob_arch_i386);
  EXPECT_EQ(f.z->flags & EXEC_P, 0u);
  EXPECT_NE(f.z->flags & HAS_SYMS, 0u);
  EXPECT_EQ(f.z->start_address, 0u);
}

TEST(PeRecognition, LinkedImagesArePeImagesWithTheirEntry) {
  for (const std::string &path : {made().image, made().dll}) {
    std::string bytes = testsupport::read_file(path);
    opened f(path);
    ASSERT_TRUE(f.ok) << path;
    EXPECT_EQ(f.target(), "pei-i386");
    size_t optional = pe_header_at(bytes) + 24;
    uint32_t entry = le32(bytes, optional + 16);
    uint32_t base = le32(bytes, optional + 28);
    // An entry of 0 means there is none and stays 0, rather than becoming the image base.
    // Otherwise the two are added in 32 bits: entry 0x1000 with base 0x400000 gives 0x401000.
    EXPECT_EQ(f.z->start_address, entry == 0 ? 0 : (entry + base) & 0xffffffffu);
    pe_private_data *pd = pe_data_of(f.z);
    EXPECT_EQ(pd->optional.ImageBase, base);
    EXPECT_EQ(pd->optional.NumberOfRvaAndSizes, 16u);
    EXPECT_EQ(pd->pe, 1u);
    EXPECT_NE(f.z->flags & EXEC_P, 0u);
    EXPECT_NE(f.z->flags & D_PAGED, 0u);
    EXPECT_EQ(pd->dll, path == made().dll ? 1u : 0u);
    // Section addresses are absolute.
    zob_section *text = f.section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->vma, base);
  }
  opened exe(made().image);
  EXPECT_NE(exe.z->start_address, 0u);
}

TEST(PeRecognition, ObjectMagicsOfTheFamily) {
  std::string bytes = testsupport::read_file(made().object);
  // Only the first two bytes, the machine field, change. Each value must be accepted by the same
  // target and still report i386.
  for (uint16_t magic : {0x154, 0x175, 0x10d}) {
    std::string copy = bytes;
    put16(copy, 0, magic);
    std::string path = made().dir.write("magic.obj", copy);
    opened f(path, "pe-i386");
    EXPECT_TRUE(f.ok) << magic;
    EXPECT_EQ(zob_get_arch(f.z), zob_arch_i386);
  }
}

TEST(PeRecognition, SymbolCountWithoutTableIsDropped) {
  crafted_object o;
  o.symbols.push_back(crafted_object::symbol("_f", 0, 1, 0x20, 2));
  std::string bytes = o.bytes();
  // Offset 8 of the file header is the position of the symbol table. The count at offset 12 still
  // says 1, so the reader has to drop the count and the symbol flags itself.
  put32(bytes, 8, 0);
  std::string path = made().dir.write("notable.obj", bytes);
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.z->symbol_count, 0u);
  EXPECT_EQ(f.z->flags & (HAS_SYMS | HAS_LOCALS), 0u);
}

// Patched images: each is refused as the wrong format and leaves the
// descriptor as it was, or is read with the rule shown.
TEST(PeRecognition, CraftedHeadersAreRefusedCleanly) {
  std::string exe = testsupport::read_file(made().image);
  size_t pe = pe_header_at(exe);
  struct row {
    const char *what;
    std::string bytes;
  };
  std::vector<row> rows;
  {
    std::string b = exe;
    // This is the size field of the optional header. A PE32 header with 16 directories takes 96 +
    // 16 * 8 = 224 bytes, so 225 is the first size that is too big.
    put16(b, pe + 4 + 16, 225);
    rows.push_back({"optional header too big", b});
  }
  {
    std::string b = exe;
    b[0] = 'X';
    rows.push_back({"no MZ", b});
  }
  {
    std::string b = exe;
    put32(b, 60, 0x7ffffff0);
    rows.push_back({"PE header past the end", b});
  }
  {
    std::string b = exe;
    put16(b, pe + 4, 0x8664);
    rows.push_back({"other machine", b});
  }
  {
    std::string b = exe;
    // At 40 bytes a header, 65535 sections would need a table of 2621400 bytes.
    put16(b, pe + 4 + 2, 0xffff);
    rows.push_back({"section count past the end", b});
  }
  // A prefix of 100 bytes keeps the whole 64-byte DOS header, but has no room left for the file
  // header and optional header.
  rows.push_back({"short file", exe.substr(0, 100)});
  for (const row &r : rows) {
    std::string path = made().dir.write("crafted.exe", r.bytes);
    zob *z = zob_open_read(path.c_str(), "pei-i386");
    // Opening does not look at the format, so even these files give a descriptor. The refusal
    // comes from zob_recognize, which must undo whatever it had set before it failed.
    ASSERT_NE(z, nullptr);
    EXPECT_FALSE(zob_recognize(z, zob_format_object)) << r.what;
    EXPECT_EQ(zob_get_error(), zob_err_unrecognized) << r.what;
    EXPECT_EQ(z->format, zob_format_unknown) << r.what;
    EXPECT_EQ(z->format_data, nullptr) << r.what;
    EXPECT_EQ(z->sections, nullptr) << r.what;
    EXPECT_EQ(z->start_address, 0u) << r.what;
    zob_close(z);
  }
}

TEST(PeRecognition, DataDirectoryCount) {
  std::string exe = testsupport::read_file(made().image);
  size_t optional = pe_header_at(exe) + 24;
  opened original(made().image);
  pe_private_data *orig = pe_data_of(original.z);
  // The count sits at offset 92 of the optional header and the directories start at 96, each an
  // address followed by a size. A count of 3 leaves entries 3 to 15 as zero although the file
  // holds data there. A count of 20 is more than the table has, so the 16 entries are read and
  // nothing beyond them.
  for (uint32_t count : {3u, 20u}) {
    std::string b = exe;
    put32(b, optional + 92, count);
    std::string path = made().dir.write("dirs.exe", b);
    opened f(path);
    ASSERT_TRUE(f.ok) << count;
    pe_private_data *pd = pe_data_of(f.z);
    for (int i = 0; i < PE_DATA_DIRECTORY_COUNT; ++i) {
      uint64_t want_size = i < static_cast<int>(count) ? le32(b, optional + 96 + 8 * i + 4) : 0;
      EXPECT_EQ(pd->optional.DataDirectory[i].size, want_size) << count << " " << i;
      EXPECT_EQ(pd->optional.DataDirectory[i].virtual_address,
                want_size != 0 ? orig->optional.DataDirectory[i].virtual_address : 0);
    }
  }
  // A directory of size 0 reads as address 0, whatever the file holds.
  std::string b = exe;
  // The addresses are patched only where the size is 0, so the directories in use keep their
  // values and the image stays readable.
  for (int i = 0; i < 16; ++i)
    if (le32(b, optional + 96 + 8 * i + 4) == 0) put32(b, optional + 96 + 8 * i, 0x1234);
  std::string path = made().dir.write("dirs0.exe", b);
  opened f(path);
  ASSERT_TRUE(f.ok);
  for (int i = 0; i < 16; ++i)
    if (pe_data_of(f.z)->optional.DataDirectory[i].size == 0)
      EXPECT_EQ(pe_data_of(f.z)->optional.DataDirectory[i].virtual_address, 0u);
}

// An image naming a section through the string table turns long section
// names on for every later image of the run.
TEST(PeRecognition, ImageLongSectionNameEnablesTheMode) {
  std::string exe = testsupport::read_file(made().image);
  size_t file_header = pe_header_at(exe) + 4;
  // The section table follows the optional header, whose size is read from offset 16 of the file
  // header.
  size_t table = file_header + 20 + le16(exe, file_header + 16);
  std::string b = exe;
  // The string table begins where the symbols end. With the symbol table placed at the old end of
  // the file and a count of 0, that is the first appended byte.
  put32(b, file_header + 8, static_cast<uint32_t>(b.size()));
  put32(b, file_header + 12, 0);
  std::memcpy(&b[table], "/4\0\0\0\0\0\0", 8);
  byte_builder strings;
  // The length word counts itself: 4 bytes, plus 16 characters and their null. The name therefore
  // starts at offset 4, which is what "/4" refers to.
  strings.u32le(4 + 17).text(".text$long_named").u8(0);
  b += strings.bytes;
  std::string path = made().dir.write("longname.exe", b);
  // The mode belongs to the backend and not to a descriptor. It is cleared so that the change can
  // be seen, and put back so that later tests find it as it was.
  uint32_t saved = pe_image_backend.long_section_name_mode;
  pe_image_backend.long_section_name_mode = 0;
  {
    opened f(path);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.target(), "pei-i386");
    EXPECT_NE(f.section(".text$long_named"), nullptr);
  }
  EXPECT_EQ(pe_image_backend.long_section_name_mode, 1u);
  pe_image_backend.long_section_name_mode = saved;
}

TEST(PeRecognition, ShortImportMemberNeverTakesTheImagePath) {
  byte_builder b;
  // The words 0 and 0xffff open a short import member, with the machine in the fourth word. The
  // zeros bring the file to 68 bytes, so the word at offset 60 can be read and the refusal does
  // not come from a missing DOS header.
  b.u16le(0).u16le(0xffff).u16le(0).u16le(0x14c).zeros(60);
  std::string path = made().dir.write("short.obj", b.bytes);
  zob *z = zob_open_read(path.c_str(), "pei-i386");
  ASSERT_NE(z, nullptr);
  EXPECT_FALSE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(z->format_data, nullptr);
  zob_close(z);
}

TEST(PeRecognition, RandomBytesAreNotPe) {
  std::string bytes(512, '\0');
  // The bytes come from a formula, so each run tests the same file. It starts with 0x07 0x8a,
  // which is neither "MZ" nor an i386 machine number.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
  std::string path = made().dir.write("random.bin", bytes);
  for (const char *target : {"pe-i386", "pei-i386"}) {
    zob *z = zob_open_read(path.c_str(), target);
    ASSERT_NE(z, nullptr);
    EXPECT_FALSE(zob_recognize(z, zob_format_object));
    EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
    zob_close(z);
  }
}

}  // namespace
}  // namespace pecoff
