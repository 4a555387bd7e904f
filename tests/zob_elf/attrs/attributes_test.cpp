// Object attributes: the attributes section read as a file is opened,
// written back from the store, copied between files and merged.
#include <cstring>

#include "tests/zob_elf/elf_fixtures.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::message_capture;
using elftest::open_object;
using elftest::open_object_file;
using testsupport::byte_builder;
using testsupport::scratch_dir;

// The dump helper prints vendors by number, so expected strings below begin with 0: for PROC and
// 1: for WOX.
constexpr int PROC = ZOB_ELF_VENDOR_PROC;
constexpr int WOX = ZOB_ELF_VENDOR_GENERIC;

// One vendor subsection: its length word, the name and NUL, then the body.
std::string vendor(const std::string &name, const std::string &body, bool big = false) {
  byte_builder b;
  // The length word counts its own four bytes and the NUL: "wox" around a 7-byte body gives 4 + 3
  // + 1 + 7 = 15. The leading 'A' format byte is not part of it, so callers put that once before
  // the first vendor.
  uint32_t length = static_cast<uint32_t>(4 + name.size() + 1 + body.size());
  if (big)
    b.u32be(length);
  else
    b.u32le(length);
  b.text(name).u8(0).text(body);
  return b.bytes;
}

// A sub-subsection: tag byte, length word (tag and length included), body.
std::string sub(uint8_t tag, const std::string &body, bool big = false) {
  byte_builder b;
  b.u8(tag);
  // A body of one tag byte and one value byte gives 5 + 2 = 7.
  uint32_t length = static_cast<uint32_t>(5 + body.size());
  if (big)
    b.u32be(length);
  else
    b.u32le(length);
  b.text(body);
  return b.bytes;
}

// Tag 1 marks the attributes of the file as a whole. The reader takes values from this kind and
// steps over tags 2 and 3, as the cases below show.
std::string file_sub(const std::string &body, bool big = false) { return sub(1, body, big); }

// A braced list lets zero bytes into the data, which a plain string literal would end at. Callers
// join lists and text with +, and the 0 that starts the following list is the NUL of the text
// before it.
std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

// The data is stored as given, so malformed contents reach the reader unchanged. The attributes
// section gets header index 2, after the null header and .text; a test below patches that header
// by its index, so the order of the two sections matters.
image with_attributes(const std::string &data, bool big = false) {
  image im;
  im.big = big;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3"});
  im.sections.push_back({".wox.attributes", SHT_OBJ_ATTRIBUTES, 0, 0, data});
  im.build();
  return im;
}

// With no attributes section, the opened file holds no attributes until a test adds some.
image plain_object() {
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\xc3"});
  im.build();
  return im;
}

// The kind bits, not the values, decide what is printed, so a stored zero shows as 0 and a stored
// empty string as ''. A value with both bits, such as 1 and "wox", becomes 1,'wox'.
std::string describe(const zob_elf_attribute_value &v) {
  std::string out;
  if ((v.kind & ZOB_ELF_ATTR_INT) != 0) out += std::to_string(v.int_value);
  if ((v.kind & ZOB_ELF_ATTR_STRING) != 0) {
    if (!out.empty()) out += ",";
    out += "'" + std::string(v.text != nullptr ? v.text : "") + "'";
  }
  return out;
}

// Every value the file holds, "vendor:tag=value", known tags then the list.
std::vector<std::string> dump(zob *z) {
  std::vector<std::string> out;
  for (int vendor = 0; vendor < ZOB_ELF_VENDOR_COUNT; vendor++) {
    // A null array means the file has no attributes for this vendor, and the list is then passed
    // over too.
    const zob_elf_attribute_value *known = zob_elf_known_attributes(z, vendor);
    if (known == nullptr) continue;
    // A slot whose kind is zero was never set or has been cleared. Testing the kind rather than
    // the value keeps explicitly stored defaults in the output.
    for (uint32_t tag = 0; tag < ZOB_ELF_KNOWN_ATTRS; tag++)
      if (known[tag].kind != 0)
        out.push_back(std::to_string(vendor) + ":" + std::to_string(tag) + "=" +
                      describe(known[tag]));
    // The nodes are printed as the list holds them, with no sorting here, so an expected vector
    // also checks the order the library keeps.
    for (const zob_elf_attribute_list_node *n = zob_elf_listed_attributes(z, vendor); n != nullptr;
         n = n->next)
      out.push_back(std::to_string(vendor) + ":" + std::to_string(n->tag) + "=" +
                    describe(n->value));
  }
  return out;
}

std::string contents(zob *z) {
  // The size has to be asked for first: the writer stops the program when the size passed differs
  // from the one it works out. Zero means nothing to write, and the writer is then not called.
  uint64_t size = zob_elf_attributes_size(z);
  std::string out(size, '\0');
  if (size != 0) zob_elf_set_obj_attr_contents(z, reinterpret_cast<uint8_t *>(out.data()), size);
  return out;
}

zob_section *section_named(zob *z, const char *name) {
  // Returns the first match in section order, or null, which callers must check before use.
  for (zob_section *s : elftest::sections_of(z))
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reading

struct parse_case {
  const char *what;
  std::string data;
  std::vector<std::string> expected;
  // Applies to the ELF file as a whole; the lengths inside the data must be built with the same
  // order by the case itself.
  bool big = false;
};

// The cases fall into well-formed input, lengths that are too large, lengths that are too small,
// and fields cut short. A length that is too large is cut to its container and reading goes on,
// while one smaller than its own header ends the reading at that level, since it could not move
// the position forward properly.
std::vector<parse_case> parse_cases() {
  // Tag 4 with value 1 serves as a marker. Where it follows broken data, its presence or absence
  // in the result shows whether reading went on or stopped.
  std::string tag4 = bytes({4, 1});
  // Tags and integers are ULEB128, seven bits a byte with the low group first: 0xac 0x02 is 44 + 2
  // * 128 = 300, and 0xc8 0x01 is 72 + 128 = 200. Odd tags such as 5 and 71 take a string, even
  // ones an integer, and 32 takes both. Five 0x80 bytes and a 0x01 would set bit 35, which does
  // not fit a 32-bit tag.
  return {
      {"one integer", "A" + vendor("wox", file_sub(tag4)), {"1:4=1"}},
      {"not the format byte", "B" + vendor("wox", file_sub(tag4)), {}},
      {"only the format byte", "A", {}},
      {"integers, strings and the common tag",
       "A" + vendor("wox", file_sub(bytes({6, 0xac, 0x02, 5}) + "abc" + bytes({0, 32, 1}) + "wox" +
                                    bytes({0}))),
       {"1:5='abc'", "1:6=300", "1:32=1,'wox'"}},
      {"listed tags sorted, equal tags in file order",
       "A" + vendor("wox", file_sub(bytes({0xc8, 0x01, 9, 0x48, 7, 0xc8, 0x01, 8, 0x47}) + "x" +
                                    bytes({0}))),
       {"1:71='x'", "1:72=7", "1:200=9", "1:200=8"}},
      {"another vendor is skipped whole",
       "A" + vendor("other", file_sub(bytes({8, 3}))) + vendor("wox", file_sub(tag4)), {"1:4=1"}},
      {"section and symbol sub-subsections are skipped",
       "A" + vendor("wox", sub(2, bytes({1, 0, 8, 5})) + sub(3, bytes({1, 8, 5})) + file_sub(tag4)),
       {"1:4=1"}},
      {"vendor length past the section is cut to it",
       "A" + byte_builder().u32le(0x1000).text("wox").u8(0).bytes + file_sub(tag4), {"1:4=1"}},
      {"sub-subsection length past the vendor is cut to it",
       "A" + vendor("wox", bytes({1, 0xff, 0, 0, 0, 4, 1})), {"1:4=1"}},
      {"zero vendor length ends the reading",
       "A" + byte_builder().u32le(0).text("wox").u8(0).bytes + file_sub(tag4), {}},
      {"vendor length shorter than its header",
       "A" + byte_builder().u32le(3).text("wox").u8(0).bytes + file_sub(tag4), {}},
      {"vendor length field cut short", "A" + bytes({9, 0}), {}},
      {"vendor name without its NUL", "A" + byte_builder().u32le(7).text("wox").bytes, {}},
      {"zero sub-subsection length would loop",
       "A" + vendor("wox", bytes({1, 0, 0, 0, 0}) + file_sub(tag4)), {}},
      {"sub-subsection length shorter than its header",
       "A" + vendor("wox", bytes({1, 3, 0, 0, 0}) + file_sub(tag4)), {}},
      {"sub-subsection length field cut short", "A" + vendor("wox", bytes({1, 7, 0})), {}},
      {"string without a NUL before the end is dropped",
       "A" + vendor("wox", file_sub(tag4 + bytes({5}) + "abc")), {"1:4=1"}},
      {"integer cut short at the end keeps the bits read",
       "A" + vendor("wox", file_sub(tag4 + bytes({6, 0x85}))), {"1:4=1", "1:6=5"}},
      {"tag beyond 32 bits ends the sub-subsection",
       "A" + vendor("wox", file_sub(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0}) + tag4)), {}},
      {"a second vendor after a short first",
       "A" + vendor("wox", file_sub(tag4)) + vendor("wox", file_sub(bytes({8, 2}))),
       {"1:4=1", "1:8=2"}},
      {"big-endian lengths",
       "A" + vendor("wox", file_sub(bytes({4, 1, 10, 0x80, 0x01}), true), true),
       {"1:4=1", "1:10=128"},
       true},
  };
}

TEST(ElfAttributesRead, CraftedSections) {
  scratch_dir dir;
  for (const parse_case &c : parse_cases()) {
    SCOPED_TRACE(c.what);
    holder z(open_object(dir, with_attributes(c.data, c.big).bytes));
    // Malformed attributes must not stop the file from opening; they cost at most the values that
    // could not be read.
    ASSERT_NE(z.z, nullptr);
    // The section itself stays visible even when its contents were rejected.
    EXPECT_NE(section_named(z, ".wox.attributes"), nullptr);
    EXPECT_EQ(dump(z), c.expected);
  }
}

TEST(ElfAttributesRead, GetterAndSectionsOfOtherTypes) {
  scratch_dir dir;
  // The bytes 0x90 0x03 are 16 + 3 * 128 = 400, a tag that lives in the list, while tag 4 lives in
  // the known array. The getter is thus tried on both kinds of storage.
  holder z(open_object(dir, with_attributes("A" + vendor("wox", file_sub(bytes({4, 9, 0x90, 0x03, 7})))).bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(zob_elf_attr_get_int(z, WOX, 4), 9u);
  EXPECT_EQ(zob_elf_attr_get_int(z, WOX, 400), 7u);
  // Zero is the answer for an unset known tag, a tag missing from the list, a vendor with no
  // values and a vendor number out of range, so a caller cannot tell these apart from a stored
  // zero.
  EXPECT_EQ(zob_elf_attr_get_int(z, WOX, 6), 0u);
  EXPECT_EQ(zob_elf_attr_get_int(z, WOX, 402), 0u);
  EXPECT_EQ(zob_elf_attr_get_int(z, PROC, 4), 0u);
  EXPECT_EQ(zob_elf_attr_get_int(z, 7, 4), 0u);

  // The same bytes in a section of another type are not attributes.
  image im;
  im.sections.push_back({".wox.attributes", SHT_PROGBITS, 0, 0,
                         "A" + vendor("wox", file_sub(bytes({4, 9})))});
  im.build();
  holder other(open_object(dir, im.bytes));
  ASSERT_NE(other.z, nullptr);
  EXPECT_EQ(zob_elf_known_attributes(other, WOX), nullptr);
  EXPECT_EQ(zob_elf_attributes_size(other), 0u);
}

TEST(ElfAttributesRead, SectionPastTheFileEndIsQuiet) {
  scratch_dir dir;
  image im = with_attributes("A" + vendor("wox", file_sub(bytes({4, 1}))));
  // The offset is moved far past the end of the file while the size stays as it was, so the
  // contents cannot be read. Opening must still succeed, with no attributes recorded.
  im.put_shdr(2, 16, 0x7ffffff0);  // sh_offset
  holder z(open_object(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(zob_elf_known_attributes(z, WOX), nullptr);
}

// The attributes section the compiler writes for an ARM object has a
// processor type and vendor: neither is read by the generic vectors.
TEST(ElfAttributesRead, CompilerArmObject) {
  scratch_dir dir;
  std::string path = elftest::run_clang(dir, "arm-linux-eabi", "arm.c", "int f(int x) { return x + 1; }\n");
  ASSERT_FALSE(path.empty());
  holder z(open_object_file(path, "elf32-little"));
  ASSERT_NE(z.z, nullptr);
  zob_section *s = section_named(z, ".ARM.attributes");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(zob_elf_known_attributes(z, WOX), nullptr);
  EXPECT_EQ(zob_elf_attributes_size(z), 0u);

  // Given the generic type, its "aeabi" vendor subsection is skipped whole.
  std::string file = testsupport::read_file(path);
  std::vector<uint8_t> data(s->size);
  ASSERT_TRUE(zob_section_get_contents(z, s, data.data(), 0, data.size()));
  // The checks below read the format byte, the four length bytes and the six bytes of "aeabi" with
  // its NUL: 1 + 4 + 6 = 11.
  ASSERT_GE(data.size(), 11u);
  EXPECT_EQ(data[0], 'A');
  EXPECT_EQ(std::memcmp(&data[5], "aeabi", 6), 0);
  uint32_t index = zob_elf_section_data(s)->this_idx;
  const zob_elf_file_info *info = zob_elf_info(z);
  // An ELF32 section header is 40 bytes and sh_type is its second word, hence the + 4. Changing
  // the type in the file's bytes leaves the contents as the compiler wrote them.
  uint64_t header = info->header.e_shoff + 40ull * index + 4;
  uint32_t type = SHT_OBJ_ATTRIBUTES;
  std::memcpy(&file[header], &type, 4);
  holder patched(open_object(dir, file, "elf32-little"));
  ASSERT_NE(patched.z, nullptr);
  EXPECT_NE(section_named(patched, ".ARM.attributes"), nullptr);
  EXPECT_EQ(dump(patched), std::vector<std::string>{});
  EXPECT_EQ(zob_elf_attributes_size(patched), 0u);

  // Its file sub-subsection under the generic vendor name is read by the
  // generic rules and stays inside the section.
  std::string body(reinterpret_cast<const char *>(&data[11]), data.size() - 11);
  holder rewrapped(open_object(dir, with_attributes("A" + vendor("wox", body)).bytes));
  ASSERT_NE(rewrapped.z, nullptr);
  EXPECT_FALSE(dump(rewrapped).empty());
}

// Assembled by the compiler's assembler with the generic type and vendor.
TEST(ElfAttributesRead, AssembledSectionRoundTrips) {
  scratch_dir dir;
  // The lengths are written by hand and must follow any change to the data. The inner one is 5 for
  // tag and length, then 2 + 6 + 6 + 4 + 4 for the five attributes, 27 in total; the outer one is
  // 4 + 4 + 27 = 35. Tag 150 stands before tag 71 here on purpose, so that reading has to sort
  // them.
  const char *source =
      ".section .wox.attributes,\"\",%0x6ffffff5\n"
      ".byte 0x41\n"
      ".long 35\n"
      ".asciz \"wox\"\n"
      ".byte 1\n"
      ".long 27\n"
      ".byte 4, 1\n"
      ".byte 5\n.asciz \"text\"\n"
      ".byte 32, 1\n.asciz \"wox\"\n"
      ".byte 0x96, 0x01, 0xac, 0x02\n"
      ".byte 0x47\n.asciz \"hi\"\n";
  std::string path = elftest::run_clang(dir, "i686-linux", "attrs.s", source);
  ASSERT_FALSE(path.empty());
  holder z(open_object_file(path));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(dump(z), (std::vector<std::string>{"1:4=1", "1:5='text'", "1:32=1,'wox'", "1:71='hi'",
                                                "1:150=300"}));
  zob_section *s = section_named(z, ".wox.attributes");
  ASSERT_NE(s, nullptr);
  std::string original(s->size, '\0');
  ASSERT_TRUE(zob_section_get_contents(z, s, original.data(), 0, original.size()));
  // Written back in tag order, then the list in its order: 71 before 150.
  std::string expected = "A" + vendor("wox", file_sub(bytes({4, 1, 5}) + "text" + bytes({0, 32, 1}) +
                                                      "wox" + bytes({0, 0x47}) + "hi" +
                                                      bytes({0, 0x96, 0x01, 0xac, 0x02})));
  EXPECT_EQ(contents(z), expected);
  // Sorting moves the attributes but does not change their encoded length, so both are 1 + 35 = 36
  // bytes. The bytes themselves differ in the order of tags 71 and 150.
  EXPECT_EQ(original.size(), expected.size());
}

// ---------------------------------------------------------------------------
// Writing

TEST(ElfAttributesWrite, NothingToWrite) {
  scratch_dir dir;
  holder z(open_object(dir, plain_object().bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(zob_elf_attributes_size(z), 0u);
  // Defaults are neither counted nor written.
  ASSERT_TRUE(zob_elf_add_attr_int(z, WOX, 4, 0));
  ASSERT_TRUE(zob_elf_add_attr_string(z, WOX, 5, ""));
  ASSERT_TRUE(zob_elf_add_attr_int_string(z, WOX, 32, 0, ""));
  ASSERT_TRUE(zob_elf_add_attr_int(z, WOX, 500, 0));
  EXPECT_EQ(zob_elf_attributes_size(z), 0u);
  // The processor vendor has no name here, so it is never written.
  ASSERT_TRUE(zob_elf_add_attr_int(z, PROC, 4, 1));
  EXPECT_EQ(zob_elf_attributes_size(z), 0u);
}

struct write_case {
  const char *what;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work through
  // the file passed in.
  void (*set)(zob *z);
  std::string expected;
};

TEST(ElfAttributesWrite, Bytes) {
  // Expected sizes come from the same bytes, so each case checks the size function and the writer
  // against each other. The smallest output is spelled out in full: 'A', length 15, "wox" and NUL,
  // tag 1, length 7, then 4, 1. In the third case 0xffffffff takes five bytes, four of 0xff and a
  // last 0x0f holding the top four bits.
  const write_case cases[] = {
      {"one integer: sixteen bytes", [](zob *z) { zob_elf_add_attr_int(z, WOX, 4, 1); },
       bytes({'A', 15, 0, 0, 0, 'w', 'o', 'x', 0, 1, 7, 0, 0, 0, 4, 1})},
      {"the common tag", [](zob *z) { zob_elf_add_attr_int_string(z, WOX, 32, 1, "wox"); },
       "A" + vendor("wox", file_sub(bytes({32, 1}) + "wox" + bytes({0})))},
      {"integers of 128 and more",
       [](zob *z) {
         zob_elf_add_attr_int(z, WOX, 4, 128);
         zob_elf_add_attr_int(z, WOX, 6, 0xffffffff);
       },
       "A" + vendor("wox", file_sub(bytes({4, 0x80, 0x01, 6, 0xff, 0xff, 0xff, 0xff, 0x0f})))},
      {"known tags in tag order, then the list, defaults left out",
       [](zob *z) {
         // Values are added out of order to show that the output order does not depend on it. Tags
         // 8 and 200 are zero and drop out, one from the array and one from the list, leaving 2,
         // 9, 129 and 300.
         zob_elf_add_attr_int(z, WOX, 300, 2);
         zob_elf_add_attr_string(z, WOX, 9, "s");
         zob_elf_add_attr_int(z, WOX, 8, 0);
         zob_elf_add_attr_int(z, WOX, 2, 3);
         zob_elf_add_attr_string(z, WOX, 129, "t");
         zob_elf_add_attr_int(z, WOX, 200, 0);
       },
       "A" + vendor("wox", file_sub(bytes({2, 3, 9, 's', 0, 0x81, 0x01, 't', 0, 0xac, 0x02, 2})))},
      {"a value marked as having no default is written at zero",
       [](zob *z) {
         // The slot is first given its kind by storing a zero, then the flag is added to that
         // kind. The flag is set through const_cast because the accessor hands out a read-only
         // view; with it, the zero is written as 4, 0 instead of being left out.
         zob_elf_add_attr_int(z, WOX, 4, 0);
         const_cast<zob_elf_attribute_value *>(zob_elf_known_attributes(z, WOX))[4].kind |=
             ZOB_ELF_ATTR_NO_DEFAULT;
       },
       "A" + vendor("wox", file_sub(bytes({4, 0})))},
  };
  scratch_dir dir;
  for (const write_case &c : cases) {
    SCOPED_TRACE(c.what);
    holder z(open_object(dir, plain_object().bytes));
    ASSERT_NE(z.z, nullptr);
    c.set(z);
    EXPECT_EQ(zob_elf_attributes_size(z), c.expected.size());
    EXPECT_EQ(contents(z), c.expected);
  }
}

TEST(ElfAttributesWrite, BigEndianLengths) {
  scratch_dir dir;
  // The empty attributes section adds no values; the image is used because it can be built
  // big-endian. The file's byte order alone then decides how the two length words are written.
  holder z(open_object(dir, with_attributes("", true).bytes));
  ASSERT_NE(z.z, nullptr);
  ASSERT_TRUE(zob_elf_add_attr_int(z, WOX, 4, 1));
  EXPECT_EQ(contents(z), bytes({'A', 0, 0, 0, 15, 'w', 'o', 'x', 0, 1, 0, 0, 0, 7, 4, 1}));
}

TEST(ElfAttributesWriteDeathTest, WrongSizeStops) {
  scratch_dir dir;
  holder z(open_object(dir, plain_object().bytes));
  ASSERT_NE(z.z, nullptr);
  ASSERT_TRUE(zob_elf_add_attr_int(z, WOX, 4, 1));
  uint8_t buffer[64] = {};
  // One integer needs 16 bytes, so 15 is one short. The buffer is larger than either, which means
  // the stop must come from comparing sizes and not from running past the end of the memory.
  EXPECT_DEATH(zob_elf_set_obj_attr_contents(z, buffer, 15), "zob_elf_set_obj_attr_contents");
}

TEST(ElfAttributes, ArgumentKinds) {
  scratch_dir dir;
  holder z(open_object(dir, plain_object().bytes));
  ASSERT_NE(z.z, nullptr);
  const struct {
    int vendor;
    uint32_t tag;
    uint32_t kind;
  } cases[] = {
      {WOX, 4, ZOB_ELF_ATTR_INT},          {WOX, 5, ZOB_ELF_ATTR_STRING},
      {WOX, 32, ZOB_ELF_ATTR_INT | ZOB_ELF_ATTR_STRING},
      {WOX, 33, ZOB_ELF_ATTR_STRING},      {WOX, 200, ZOB_ELF_ATTR_INT},
      {PROC, 4, ZOB_ELF_ATTR_INT},         {PROC, 7, ZOB_ELF_ATTR_STRING},
  };
  for (const auto &c : cases)
    EXPECT_EQ(_zob_elf_obj_attrs_arg_type(z, c.vendor, c.tag), c.kind) << c.vendor << ":" << c.tag;
  // Vendor 2 is past the last valid number. Adding reports failure there, unlike the getter, which
  // returns 0 for a bad vendor.
  EXPECT_FALSE(zob_elf_add_attr_int(z, 2, 4, 1));
}

// ---------------------------------------------------------------------------
// Copying

TEST(ElfAttributesCopy, KnownAndListed) {
  scratch_dir dir;
  holder in(open_object(dir, with_attributes("A" + vendor("wox", file_sub(bytes({4, 1, 5}) + "in" +
                                                                          bytes({0, 0xc8, 0x01, 3}))))
                                 .bytes));
  holder out(open_object(dir, plain_object().bytes));
  ASSERT_NE(in.z, nullptr);
  ASSERT_NE(out.z, nullptr);
  // This tag and tag 6 below set up the two ways an input can lack a value: tag 7 is present but
  // empty, tag 6 is not set at all.
  ASSERT_TRUE(zob_elf_add_attr_string(in, WOX, 7, ""));
  ASSERT_TRUE(zob_elf_add_attr_string(out, WOX, 7, "kept"));
  ASSERT_TRUE(zob_elf_add_attr_int(out, WOX, 6, 9));
  ASSERT_TRUE(zob_elf_add_attr_int(in, PROC, 100, 2));
  // The copy is reached here through the wider call that carries file flags over, while the tests
  // below call the attribute copy directly.
  ASSERT_TRUE(_zob_elf_carry_file_flags(in, out));
  // An empty input string leaves the output's; the input's unset tag 6
  // takes the output's integer away.
  EXPECT_EQ(dump(out), (std::vector<std::string>{"0:100=2", "1:4=1", "1:5='in'",
                                                 "1:7='kept'", "1:200=3"}));
  // The copied text belongs to the output.
  EXPECT_NE(zob_elf_known_attributes(out, WOX)[5].text, zob_elf_known_attributes(in, WOX)[5].text);
}

TEST(ElfAttributesCopy, InputWithoutAttributes) {
  scratch_dir dir;
  holder in(open_object(dir, plain_object().bytes));
  holder out(open_object(dir, plain_object().bytes));
  ASSERT_NE(in.z, nullptr);
  ASSERT_NE(out.z, nullptr);
  ASSERT_TRUE(zob_elf_add_attr_int(out, WOX, 4, 1));
  // An input with no attributes leaves the output as it was. This differs from the test above,
  // where the input has attributes and an unset tag in it clears the output's integer.
  EXPECT_TRUE(_zob_elf_copy_obj_attributes(in, out));
  EXPECT_EQ(dump(out), std::vector<std::string>{"1:4=1"});
}

TEST(ElfAttributesCopy, OnlyBetweenElfFiles) {
  scratch_dir dir;
  std::string pe_path = testsupport::compile(dir, testsupport::target::mingw_i386, "pe.c",
                                             "int f(void) { return 1; }\n");
  ASSERT_FALSE(pe_path.empty());
  holder pe(open_object_file(pe_path));
  holder elf(open_object(dir, plain_object().bytes));
  ASSERT_NE(pe.z, nullptr);
  ASSERT_NE(elf.z, nullptr);
  ASSERT_TRUE(zob_elf_add_attr_int(elf, WOX, 4, 1));
  // Copying to or from a file that is not ELF returns true and does nothing, so a caller
  // converting formats need not check first. Adding a value to such a file is an error, as the end
  // of the test shows.
  EXPECT_TRUE(_zob_elf_copy_obj_attributes(elf, pe));
  EXPECT_TRUE(_zob_elf_copy_obj_attributes(pe, elf));
  EXPECT_EQ(dump(elf), std::vector<std::string>{"1:4=1"});
  EXPECT_EQ(zob_elf_attributes_size(pe), 0u);
  EXPECT_FALSE(zob_elf_add_attr_int(pe, WOX, 4, 1));
  // The error is read straight after the failing call, before another library call could set it.
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

// ---------------------------------------------------------------------------
// Merging

struct common_case {
  const char *what;
  uint32_t in_int;
  const char *in_text;
  uint32_t out_int;
  const char *out_text;
  bool result;
  // Null means the merge must print nothing; otherwise this is the text after the "error: " prefix
  // and the input's file name.
  const char *message;
};

TEST(ElfAttributesMerge, CommonTag) {
  // Agreement is not enough: both files naming "other" still fails, since only "wox" contents can
  // be handled here. With the integer zero on both sides the strings are not compared, so "x"
  // against "y" passes.
  const common_case cases[] = {
      {"both unset", 0, nullptr, 0, nullptr, true, nullptr},
      {"the same", 1, "wox", 1, "wox", true, nullptr},
      {"another toolchain", 1, "other", 1, "other", false,
       "Object has vendor-specific contents that must be processed by the 'other' toolchain"},
      {"set in the input only", 1, "wox", 0, nullptr, false,
       "Object tag '1, wox' is incompatible with tag '0, '"},
      {"set in the output only", 0, nullptr, 2, "wox", false,
       "Object tag '0, ' is incompatible with tag '2, wox'"},
      {"a string without an integer", 0, "x", 0, "y", true, nullptr},
  };
  scratch_dir dir;
  for (const common_case &c : cases) {
    SCOPED_TRACE(c.what);
    holder in(open_object(dir, plain_object().bytes));
    holder out(open_object(dir, plain_object().bytes));
    ASSERT_NE(in.z, nullptr);
    ASSERT_NE(out.z, nullptr);
    // Nothing is added when both fields are unset, so the first case runs with no stored
    // attributes on either side. A text of null with a nonzero integer would be stored as an empty
    // string.
    if (c.in_text != nullptr || c.in_int != 0)
      zob_elf_add_attr_int_string(in, WOX, 32, c.in_int, c.in_text != nullptr ? c.in_text : "");
    if (c.out_text != nullptr || c.out_int != 0)
      zob_elf_add_attr_int_string(out, WOX, 32, c.out_int, c.out_text != nullptr ? c.out_text : "");
    // Capturing starts after the values are set, so the messages checked below come from the merge
    // alone.
    message_capture capture;
    EXPECT_EQ(zob_elf_merge_common_attrs(in, out), c.result);
    if (c.message == nullptr) {
      EXPECT_TRUE(capture.messages.empty());
    } else {
      EXPECT_TRUE(capture.contains(std::string("error: ") + in->filename + ": " + c.message))
          << (capture.messages.empty() ? "" : capture.messages[0]);
    }
  }
}

TEST(ElfAttributesMerge, UnknownProcessorTag) {
  scratch_dir dir;
  holder in(open_object(dir, plain_object().bytes));
  holder out(open_object(dir, plain_object().bytes));
  ASSERT_NE(in.z, nullptr);
  ASSERT_NE(out.z, nullptr);
  EXPECT_TRUE(zob_elf_merge_unknown_attr(in, out, 10));  // neither has a store
  zob_elf_add_attr_int(in, PROC, 10, 3);
  zob_elf_add_attr_int(in, PROC, 12, 5);
  zob_elf_add_attr_int(out, PROC, 12, 5);
  zob_elf_add_attr_int(in, PROC, 14, 1);
  zob_elf_add_attr_int(out, PROC, 14, 2);
  zob_elf_add_attr_string(out, PROC, 15, "o");
  // Tags 10 and 15 are set on one side, 12 agrees, 14 differs, 16 is unset in both and 500 was
  // never added. A difference is settled by dropping the output's value, so the call still returns
  // true.
  for (uint32_t tag : {10u, 12u, 14u, 15u, 16u, 500u})
    EXPECT_TRUE(zob_elf_merge_unknown_attr(in, out, tag)) << tag;
  // Kept where both agree; cleared where they differ.
  EXPECT_EQ(dump(out), std::vector<std::string>{"0:12=5"});
}

TEST(ElfAttributesMerge, UnknownProcessorList) {
  scratch_dir dir;
  holder in(open_object(dir, plain_object().bytes));
  holder out(open_object(dir, plain_object().bytes));
  ASSERT_NE(in.z, nullptr);
  ASSERT_NE(out.z, nullptr);
  EXPECT_TRUE(zob_elf_merge_unknown_attr_list(in, out));
  for (uint32_t tag : {80u, 90u, 99u}) zob_elf_add_attr_int(in, PROC, tag, 1);
  // The output's tags cover removal at the start (75), in the middle (95) and at the end (120) of
  // the list. Tag 90 is in both lists with different values and goes too, while 99 is in the input
  // alone and must not be added.
  for (uint32_t tag : {75u, 80u, 95u, 120u}) zob_elf_add_attr_int(out, PROC, tag, 1);
  zob_elf_add_attr_int(out, PROC, 90, 2);
  EXPECT_TRUE(zob_elf_merge_unknown_attr_list(in, out));
  // Only the tag both hold alike stays.
  EXPECT_EQ(dump(out), std::vector<std::string>{"0:80=1"});
  const zob_elf_attribute_list_node *first = zob_elf_listed_attributes(out, PROC);
  ASSERT_NE(first, nullptr);
  // Following the links directly shows that the dropped nodes are off the list and that the
  // remaining one ends it.
  EXPECT_EQ(first->next, nullptr);
  // The merge changes the output only; the input still holds 80, 90 and 99.
  EXPECT_EQ(dump(in).size(), 3u);
}

}  // namespace
