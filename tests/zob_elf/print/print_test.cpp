// The private-data listing of crafted ELF files: program headers with odd
// types, flags and alignments, dynamic entries of every kind, bad string
// offsets and version tables.
#include <cstdio>
#include <cstdlib>

#include "zob_elf/elf_fixtures.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using testsupport::byte_builder;
using testsupport::scratch_dir;

// The result and the text are kept apart because a listing that fails may already have printed
// something, and the tests check both.
struct listing {
  bool ok = false;
  std::string text;
};

listing print_private(zob *z) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  listing out;
  out.ok = z->target->print_private_file_data(z, f);
  // `open_memstream` sets the buffer and size for good only when the stream is flushed or closed,
  // so the close must come before they are read. The buffer then belongs to this function, which
  // frees it after copying.
  fclose(f);
  out.text.assign(buffer, size);
  std::free(buffer);
  return out;
}

TEST(ElfPrintPrivate, RelocatableObjectPrintsNothing) {
  scratch_dir dir;
  std::string object = elftest::run_clang(dir, "i686-linux", "a.c", "int f(void) { return 1; }\n");
  holder z(elftest::open_object_file(object));
  ASSERT_NE(z.z, nullptr);
  listing out = print_private(z);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "");
}

// Each row gives type, offset, two addresses, file size, memory size, flags and alignment. Flags 5
// print as `r-x`; 0x10000007 prints `rwx` and then the remaining bits as 10000000. Alignment 3 is
// rounded up to 2**2, and 0 prints as 2**0. A type without a name is shown in hex, even where that
// is wider than the eight-character column.
TEST(ElfPrintPrivate, ProgramHeaderTypesFlagsAndAlignments) {
  scratch_dir dir;
  image im;
  im.type = ELF_ET_EXEC;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000,
                         std::string(16, '\0')});
  im.segments.push_back({PT_LOAD, 0, 0x8048000, 0x8048000, 0x74, 0x80, 5, 0x1000});
  im.segments.push_back({0x70000001, 0x10, 0x20, 0x30, 4, 8, 0x10000007, 3});
  im.segments.push_back({0x6474e551, 0, 0, 0, 0, 0, 6, 0});
  im.segments.push_back({7, 0x40, 0x50, 0x60, 0, 0, 0, 1});
  holder z(open_object(dir, im.build()));
  ASSERT_NE(z.z, nullptr);
  listing out = print_private(z);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text,
            "\nProgram Header:\n"
            "    LOAD off    0x00000000 vaddr 0x08048000 paddr 0x08048000 align 2**12\n"
            "         filesz 0x00000074 memsz 0x00000080 flags r-x\n"
            "0x70000001 off    0x00000010 vaddr 0x00000020 paddr 0x00000030 align 2**2\n"
            "         filesz 0x00000004 memsz 0x00000008 flags rwx 10000000\n"
            "   STACK off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**0\n"
            "         filesz 0x00000000 memsz 0x00000000 flags rw-\n"
            "     TLS off    0x00000040 vaddr 0x00000050 paddr 0x00000060 align 2**0\n"
            "         filesz 0x00000000 memsz 0x00000000 flags ---\n");
}

// Offsets in the dynamic strings.
constexpr uint32_t name_libx = 1, name_path = 9, name_self = 14;
const std::string dynamic_strings("\0libx.so\0/opt\0self.so\0", 22);

// Each entry is a tag and a value, two little-endian words, so 8 bytes.
std::string dyn(std::initializer_list<std::pair<uint32_t, uint32_t>> entries) {
  byte_builder b;
  for (auto [tag, value] : entries) b.u32le(tag).u32le(value);
  return b.bytes;
}

// A shared object whose ".dynamic" holds `entries` and links to the strings.
image dynamic_image(const std::string &entries) {
  image im;
  im.type = ELF_ET_DYN;
  im.sections.push_back({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, dynamic_strings});
  // The link value 1 is the header index of `.dynstr`, which must therefore be added first; header
  // 0 is the null section.
  im.sections.push_back({".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, 0x100, entries, 1, 0, 4, 8});
  return im;
}

// Some tags take their value as a string offset, here 1, 14, 29 and 0x7fffffff; the others print
// it as a number. Tag 31 has no name in the listing and appears as 0x1f. Offset 0 is the empty
// string, so the first line ends in padding. The tag 0 entry ends the listing, so the {2, 9} after
// it does not appear.
TEST(ElfPrintPrivate, DynamicEntries) {
  scratch_dir dir;
  std::string entries = dyn({{1, 0},
                             {1, name_libx},
                             {14, name_self},
                             {29, name_path},
                             {0x7fffffff, name_libx},
                             {4, 0x1234},
                             {31, 5},
                             {0x6ffffff5, 7},
                             {0x6ffffef5, 0x88},
                             {0x6fffffff, 2},
                             {0, 0},
                             {2, 9}});
  holder z(open_object(dir, dynamic_image(entries).build()));
  ASSERT_NE(z.z, nullptr);
  listing out = print_private(z);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text,
            "\nDynamic Section:\n"
            "  NEEDED               \n"
            "  NEEDED               libx.so\n"
            "  SONAME               self.so\n"
            "  RUNPATH              /opt\n"
            "  FILTER               libx.so\n"
            "  HASH                 0x00001234\n"
            "  0x1f                 0x00000005\n"
            "  0x6ffffff5           0x00000007\n"
            "  WOX_HASH             0x00000088\n"
            "  VERNEEDNUM           0x00000002\n");
}

// The string table has 22 bytes, so offset 500 lies outside it. The listing stops right there: the
// HASH line and the RPATH label are already written, the string and the line end are not, and the
// third entry is never reached.
TEST(ElfPrintPrivate, DynamicStringOffsetOutsideTableFails) {
  scratch_dir dir;
  holder z(open_object(dir, dynamic_image(dyn({{4, 1}, {15, 500}, {5, 2}})).build()));
  ASSERT_NE(z.z, nullptr);
  elftest::message_capture messages;
  listing out = print_private(z);
  EXPECT_TRUE(messages.contains("invalid string offset 500")) << messages.messages.size();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "\nDynamic Section:\n  HASH                 0x00000001\n  RPATH                ");
}

// A tail shorter than an entry is no entry: nothing past the section is read.
TEST(ElfPrintPrivate, DynamicTailShorterThanEntryIgnored) {
  scratch_dir dir;
  // One full entry and four more bytes, 12 in all. The tail holds tag 1, so reading it as an entry
  // would show up as a NEEDED line.
  std::string entries = dyn({{3, 0x40}}) + std::string("\x01\0\0\0", 4);
  holder z(open_object(dir, dynamic_image(entries).build()));
  ASSERT_NE(z.z, nullptr);
  listing out = print_private(z);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "\nDynamic Section:\n  PLTGOT               0x00000040\n");
}

// ---------------------------------------------------------------------------
// Versions

std::string verdef(uint16_t flags, uint16_t index, uint16_t names, uint32_t hash, uint32_t aux,
                   uint32_t next) {
  byte_builder b;
  b.u16le(1).u16le(flags).u16le(index).u16le(names).u32le(hash).u32le(aux).u32le(next);
  return b.bytes;
}
// Eight bytes: the name's offset in the strings and the distance to the next name record, with 0
// for the last.
std::string verdaux(uint32_t name, uint32_t next) { return elftest::words_le({name, next}); }
// Sixteen bytes, so the tests pass 16 as `aux` to reach the first needed version right behind it.
std::string verneed(uint16_t entries, uint32_t file, uint32_t aux, uint32_t next) {
  byte_builder b;
  b.u16le(1).u16le(entries).u32le(file).u32le(aux).u32le(next);
  return b.bytes;
}
// Also sixteen bytes, which is the `next` that leads from one needed version to the one after it.
std::string vernaux(uint32_t hash, uint16_t flags, uint16_t index, uint32_t name, uint32_t next) {
  byte_builder b;
  b.u32le(hash).u16le(flags).u16le(index).u32le(name).u32le(next);
  return b.bytes;
}

// Counted as for the dynamic strings: "lib.so" fills 1 to 6, its NUL is at 7, and "V1" starts at
// 8. The last name, "dep.so", starts at 17 and ends the 24 bytes with its NUL.
constexpr uint32_t name_lib = 1, name_v1 = 8, name_v2 = 11, name_v3 = 14, name_dep = 17;
const std::string version_strings("\0lib.so\0V1\0V2\0V3\0dep.so\0", 24);

// A shared object with the version sections given (left out when empty);
// each section's info is its record count.
image version_image(const std::string &defs, uint32_t def_count, const std::string &needs,
                    uint32_t need_count) {
  image im;
  im.type = ELF_ET_DYN;
  im.sections.push_back({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, version_strings});
  if (!defs.empty()) im.sections.push_back({".defs", SHT_VERDEF, SHF_ALLOC, 0, defs, 1, def_count, 4});
  if (!needs.empty())
    im.sections.push_back({".needs", SHT_VERNEED, SHF_ALLOC, 0, needs, 1, need_count, 4});
  return im;
}

TEST(ElfPrintPrivate, VersionDefinitionsAndReferences) {
  scratch_dir dir;
  // The second definition names its parents V1 and V2 after its own name.
  std::string defs = verdef(1, 1, 1, 0x1111, 20, 28) + verdaux(name_lib, 0) +
                     verdef(0, 2, 3, 0x592, 20, 0) + verdaux(name_v3, 8) +
                     verdaux(name_v1, 8) + verdaux(name_v2, 0);
  // The listing shows hash, flags in hex and index in decimal with two digits: index 3 becomes 03
  // and 14 stays 14.
  std::string needs = verneed(2, name_dep, 16, 0) + vernaux(0x591, 2, 3, name_v1, 16) +
                      vernaux(0xabcdef, 0, 14, name_v2, 0);
  holder z(open_object(dir, version_image(defs, 2, needs, 1).build()));
  ASSERT_NE(z.z, nullptr);
  listing out = print_private(z);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text,
            "\nVersion definitions:\n"
            "1 0x01 0x00001111 lib.so\n"
            "2 0x00 0x00000592 V3\n"
            "\tV1 V2 \n"
            "\nVersion References:\n"
            "  required from dep.so:\n"
            "    0x00000591 0x02 03 V1\n"
            "    0x00abcdef 0x00 14 V2\n");
}

TEST(ElfPrintPrivate, DefinitionsStartingAboveOneShowEmptyFirstSlot) {
  scratch_dir dir;
  // The only definition has index 2 while the section's count is 1. The expected listing has a
  // single row, all zeros with `<corrupt>` for the name, and V2 is not in it.
  std::string defs = verdef(0, 2, 1, 0x592, 20, 0) + verdaux(name_v2, 0);
  holder z(open_object(dir, version_image(defs, 1, "", 0).build()));
  ASSERT_NE(z.z, nullptr);
  listing out = print_private(z);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "\nVersion definitions:\n0 0x00 0x00000000 <corrupt>\n");
}

// Offset 400 is past the 24 bytes of strings. Unlike the bad dynamic string above, this failure
// leaves no text at all, not even the heading, so the version records must be read in full before
// printing starts.
TEST(ElfPrintPrivate, UnreadableVersionSectionFails) {
  scratch_dir dir;
  // The entry's name lies past the string table.
  std::string needs = verneed(1, name_dep, 16, 0) + vernaux(0, 0, 2, 400, 0);
  holder z(open_object(dir, version_image("", 0, needs, 1).build()));
  ASSERT_NE(z.z, nullptr);
  // Set up after the file is open, so the message it finds was raised by the listing.
  elftest::message_capture messages;
  listing out = print_private(z);
  EXPECT_TRUE(messages.contains("invalid string offset 400")) << messages.messages.size();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "");
}

}  // namespace
