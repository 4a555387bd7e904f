// Copies without options read back as their inputs, copies of copies are
// identical, and copies still link.
#include <algorithm>
#include <sstream>

#include "strip_fixture.h"

namespace {

using namespace strip_fixture;

// The section table with sizes and file positions blanked: the PE writer
// rounds sizes up to the alignment.
std::string section_layout(const std::string &file) {
  std::istringstream in(listing({"-h"}, file));
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string idx, name, size, vma, lma;
    if (!(words >> idx >> name >> size >> vma >> lma) ||
        !isdigit(static_cast<unsigned char>(idx[0]))) {
      out += line + "\n";
      continue;
    }
    out += idx + " " + name + " " + vma + " " + lma + "\n";
  }
  return out;
}

// The symbol names as a sorted list: the writer puts file symbols first.
std::vector<std::string> sorted_symbols(const std::string &file) {
  std::istringstream in(listing({"-t"}, file));
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line))
    if (line.rfind("[", 0) == 0) names.push_back(line.substr(line.find(')') + 1));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StripRoundTrip, CoffCopyReadsBackTheSameAndACopyOfACopyIsIdentical) {
  scratch_dir dir;
  for (const std::vector<std::string> &flags :
       {std::vector<std::string>{}, std::vector<std::string>{"-gdwarf-4"}}) {
    std::string obj = loc_object(dir, target::mingw_i386, flags);
    std::string copy = dir.file("copy.obj");
    std::string again = dir.file("again.obj");
    ASSERT_EQ(tranbeck({obj, copy}).status, 0);
    EXPECT_EQ(section_layout(copy), section_layout(obj));
    EXPECT_EQ(sorted_symbols(copy), sorted_symbols(obj));
    EXPECT_EQ(listing({"-r"}, copy), listing({"-r"}, obj));
    ASSERT_EQ(tranbeck({copy, again}).status, 0);
    EXPECT_EQ(testsupport::read_file(again), testsupport::read_file(copy));
  }
}

TEST(StripRoundTrip, CoffImageCopyKeepsItsHeaders) {
  scratch_dir dir;
  std::string obj = testsupport::compile(dir, target::mingw_i386, "main.c",
                                         "int start(void) { return 42; }\n", {"-fno-addrsig"});
  std::string image = testsupport::link_pe(
      dir, "main.exe", {"/entry:start", "/subsystem:console", "/nodefaultlib", obj});
  ASSERT_FALSE(image.empty());
  std::string copy = dir.file("copy.exe");
  ASSERT_EQ(tranbeck({image, copy}).status, 0);
  EXPECT_EQ(section_layout(copy), section_layout(image));
  EXPECT_TRUE(contains(listing({"-f"}, copy), "start address 0x00401000"));
  std::string again = dir.file("again.exe");
  ASSERT_EQ(tranbeck({copy, again}).status, 0);
  EXPECT_EQ(testsupport::read_file(again), testsupport::read_file(copy));
}

// The 16 data directories of a PE image as "index address size" lines.
std::string data_directories(const std::string &file) {
  std::string bytes = testsupport::read_file(file);
  size_t header = testsupport::read_le(bytes, 0x3c, 4);
  size_t directories = header + 24 + 96;
  std::string out;
  for (int i = 0; i < 16; i++)
    out += std::to_string(i) + " " +
           std::to_string(testsupport::read_le(bytes, directories + 8 * i, 4)) + " " +
           std::to_string(testsupport::read_le(bytes, directories + 8 * i + 4, 4)) + "\n";
  return out;
}

// Gives the image's ".reloc" header a virtual size of its whole raw size, as
// linkers that pad the section do: the table's own length is then only in
// the directory.
std::string widen_reloc_section(const scratch_dir &dir, const std::string &image) {
  std::string bytes = testsupport::read_file(image);
  size_t header = testsupport::read_le(bytes, 0x3c, 4);
  size_t count = testsupport::read_le(bytes, header + 6, 2);
  size_t table = header + 24 + testsupport::read_le(bytes, header + 20, 2);
  bool found = false;
  for (size_t at = table; at < table + 40 * count; at += 40)
    if (bytes.compare(at, 8, std::string(".reloc\0\0", 8)) == 0) {
      bytes.replace(at + 8, 4, bytes.substr(at + 16, 4));
      found = true;
    }
  EXPECT_TRUE(found) << image;
  return dir.write("wide_" + image.substr(image.rfind('/') + 1), bytes);
}

TEST(StripRoundTrip, CoffImageCopyKeepsItsDataDirectories) {
  scratch_dir dir;
  std::string obj = testsupport::compile(
      dir, target::mingw_i386, "efi.c",
      "int counter = 3;\nint *where = &counter;\n"
      "int efi_main(void *image, void *table) { return *where; }\n",
      {"-fno-addrsig"});
  std::string efi = testsupport::link_pe(
      dir, "app.efi", {"/subsystem:efi_application", "/entry:efi_main", "/nodefaultlib", obj});
  std::string dll = testsupport::link_pe(
      dir, "lib.dll", {"/dll", "/noentry", "/nodefaultlib", "/export:efi_main", obj});
  ASSERT_FALSE(efi.empty());
  ASSERT_FALSE(dll.empty());
  for (const std::string &image :
       {efi, dll, widen_reloc_section(dir, efi), widen_reloc_section(dir, dll)}) {
    std::string copy = dir.file("copy");
    ASSERT_EQ(tranbeck({image, copy}).status, 0) << image;
    EXPECT_EQ(data_directories(copy), data_directories(image)) << image;
    EXPECT_TRUE(contains(listing({"-p"}, copy), "Number of fixups 2")) << image;
  }
}

// The image checksum as the format defines it, the field taken as zero:
// 16-bit words folded with their carries, a last odd byte a word of its own,
// plus the file length.
uint32_t image_checksum(std::string bytes) {
  size_t field = testsupport::read_le(bytes, 60, 2) + 88;
  bytes.replace(field, 4, 4, '\0');
  uint32_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 2) {
    uint32_t word = static_cast<uint8_t>(bytes[at]);
    if (at + 1 < bytes.size()) word |= static_cast<uint8_t>(bytes[at + 1]) << 8;
    sum = (sum + word + ((sum + word) >> 16)) & 0xffff;
  }
  return sum + static_cast<uint32_t>(bytes.size());
}

TEST(StripRoundTrip, CoffImageChecksumOverTheWholeFile) {
  scratch_dir dir;
  // More than one read block of data; the two symbol names give the copies'
  // string tables lengths of both parities.
  bool odd_seen = false;
  for (const char *name : {"long_name_a", "long_name_ab"}) {
    std::string obj =
        testsupport::compile(dir, target::mingw_i386, "big.c",
                             std::string("char big[150000] = {1};\nint ") + name +
                                 "(void) { return 1; }\nint start(void) { return big[5]; }\n",
                             {"-gdwarf-4", "-fno-addrsig"});
    std::string image = testsupport::link_pe(dir, "big.exe",
                                             {"/entry:start", "/subsystem:console", "/nodefaultlib",
                                              "/safeseh:no", "/debug:dwarf", obj});
    ASSERT_FALSE(image.empty());
    std::string copy = dir.file("copy.exe");
    ASSERT_EQ(tranbeck({image, copy}).status, 0);
    std::string bytes = testsupport::read_file(copy);
    odd_seen = odd_seen || bytes.size() % 2 != 0;
    size_t field = testsupport::read_le(bytes, 60, 2) + 88;
    EXPECT_EQ(testsupport::read_le(bytes, field, 4), image_checksum(bytes)) << name;
  }
  EXPECT_TRUE(odd_seen);
}

TEST(StripRoundTrip, CoffCopiesLink) {
  scratch_dir dir;
  std::string main_obj = testsupport::compile(
      dir, target::mingw_i386, "main.c",
      "extern int counter; int next(void);\nint start(void) { next(); return counter; }\n",
      {"-fno-addrsig"});
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string copy = dir.file("loc_copy.obj");
  ASSERT_EQ(tranbeck({obj, copy}).status, 0);
  std::string stripped = dir.file("loc_unneeded.obj");
  ASSERT_EQ(strip({"--strip-unneeded", "-o", stripped, obj}).status, 0);
  for (const std::string &input : {copy, stripped}) {
    std::string image = testsupport::link_pe(
        dir, "linked.exe",
        {"/entry:start", "/subsystem:console", "/nodefaultlib", "/safeseh:no", main_obj, input});
    EXPECT_FALSE(image.empty()) << input;
  }
}

}  // namespace
