// Recognition of real and crafted 32-bit ELF files.
#include <cstring>

#include "elf_fixtures.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using elftest::open_object_file;
using testsupport::scratch_dir;

// One global, one function that reads it and an entry point that does not return. The use of
// counter gives the object relocations, and its nonzero starting value puts it in .data rather
// than .bss, which the look-up of .data in the linked program relies on.
const char program_source[] =
    "int counter = 3;\n"
    "int bump(int x) { return x + counter; }\n"
    "void _start(void) { counter = bump(counter); for (;;) {} }\n";

struct real_case {
  const char *what;
  const char *target_name;
  uint32_t flags_set;
  uint32_t flags_clear;
};

// Builds one source as an i386 object, a static program and a shared library, and as objects for
// four other machines. In these rows the i386 files get the vector of their own machine, while the
// others fall to the generic vector of their byte order.
TEST(ElfRecognition, ClangAndLldOutputs) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "p.c", program_source);
  ASSERT_FALSE(object.empty());
  // With no C library or start files linked in, _start from the source is the entry point, and the
  // later check of start_address relies on it.
  std::string exe = testsupport::link_elf(dir, "p", {"-e", "_start", "-nostdlib", "-static", object});
  // The library is made from position-independent code, since absolute references left in .text
  // would need text relocations, which lld refuses by default.
  std::string pic = testsupport::compile(dir, testsupport::target::elf_i386, "pic.c",
                                         program_source, {"-fPIC"});
  std::string shared = testsupport::link_elf(dir, "p.so", {"-shared", pic});
  std::string arm = elftest::run_clang(dir, "arm-linux-eabi", "arm.c", program_source);
  std::string ppc = elftest::run_clang(dir, "powerpc-linux", "ppc.c", program_source);
  std::string mips = elftest::run_clang(dir, "mips-linux", "mips.c", program_source);
  std::string sparc = elftest::run_clang(dir, "sparc-linux", "sparc.c", program_source);
  ASSERT_FALSE(exe.empty() || shared.empty() || arm.empty() || ppc.empty() || mips.empty() ||
               sparc.empty());

  struct row {
    std::string path;
    const char *name;
    // Flags that must all be on and flags that must all be off. A flag in neither mask goes
    // unchecked, such as D_PAGED for the four foreign objects.
    uint32_t set, clear;
  } rows[] = {
      {object, "elf32-i386", HAS_SYMS | HAS_RELOC, EXEC_P | DYNAMIC | D_PAGED},
      {exe, "elf32-i386", EXEC_P | D_PAGED | HAS_SYMS, DYNAMIC},
      {shared, "elf32-i386", DYNAMIC | D_PAGED, EXEC_P},
      {arm, "elf32-little", HAS_SYMS | HAS_RELOC, EXEC_P | DYNAMIC},
      {ppc, "elf32-big", HAS_SYMS | HAS_RELOC, EXEC_P | DYNAMIC},
      {mips, "elf32-big", HAS_SYMS | HAS_RELOC, EXEC_P | DYNAMIC},
      {sparc, "elf32-big", HAS_SYMS | HAS_RELOC, EXEC_P | DYNAMIC},
  };
  for (const row &r : rows) {
    holder z(open_object_file(r.path));
    ASSERT_NE(z.z, nullptr) << r.path << ": " << zob_error_message(zob_get_error());
    EXPECT_STREQ(z->target->target_name, r.name) << r.path;
    // Comparing with the whole mask demands each of its bits. If HAS_SYMS | HAS_RELOC is wanted
    // and the file has just HAS_SYMS, the result differs from the mask and the check fails, where
    // a test for nonzero would pass.
    EXPECT_EQ(z->flags & r.set, r.set) << r.path;
    EXPECT_EQ(z->flags & r.clear, 0u) << r.path;
    zob_section *text = zob_section_by_name(z, ".text");
    ASSERT_NE(text, nullptr) << r.path;
    EXPECT_NE(text->flags & SEC_CODE, 0u) << r.path;
  }

  holder e(open_object_file(exe));
  ASSERT_NE(e.z, nullptr);
  EXPECT_EQ(zob_get_arch(e), zob_arch_i386);
  zob_section *text = zob_section_by_name(e, ".text");
  ASSERT_NE(text, nullptr);
  // SEC_READONLY has no bit of its own in an ELF section header. It has to come from the absence
  // of SHF_WRITE.
  EXPECT_EQ(text->flags & (SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY | SEC_CONTENTS),
            SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY | SEC_CONTENTS);
  // The linker gives segments equal physical and virtual addresses here, so a load address worked
  // out from the program headers must come back to the section's own address.
  EXPECT_EQ(text->lma, text->vma);
  EXPECT_NE(e->start_address, 0u);
  zob_section *bss = zob_section_by_name(e, ".data");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(bss->flags & (SEC_DATA | SEC_READONLY), SEC_DATA);
}

// A well-formed file of the other ELF class is expected to be refused as a foreign format, not
// reported as a damaged file.
TEST(ElfRecognition, SixtyFourBitObjectsAreNotRecognised) {
  scratch_dir dir;
  std::string object = elftest::run_clang(dir, "x86_64-linux", "x.c", program_source);
  ASSERT_FALSE(object.empty());
  EXPECT_EQ(open_object_file(object), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
  EXPECT_STREQ(zob_error_message(zob_get_error()), "File format not recognized");
}

// Header 1 is .text and header 2 .data, behind the empty header 0. The name table follows as
// header 3, so the file has four headers. Tests patch the bytes after build has laid them out.
image small_object() {
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\x90\xc3", 0, 0, 4});
  im.sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, "abcd", 0, 0, 4});
  im.build();
  return im;
}

TEST(ElfRecognition, CraftedIdentificationAndHeaderFields) {
  scratch_dir dir;
  struct row {
    const char *what;
    // Counted from the start of the file header: 4, 5 and 6 are identification bytes, 16 is
    // e_type, 18 e_machine, 32 e_shoff and 46 e_shentsize.
    uint32_t offset;
    int width;  // 1, 2 or 4
    uint32_t value;
    const char *target;  // null: not recognised
  } rows[] = {
      {"plain", 0, 0, 0, "elf32-i386"},
      {"64-bit class", 4, 1, 2, nullptr},
      {"version 0", 6, 1, 0, nullptr},
      {"byte order 3", 5, 1, 3, nullptr},
      {"core file", 16, 2, ELF_ET_CORE, nullptr},
      {"other machine", 18, 2, 40, "elf32-little"},
      {"section entry size 41", 46, 2, 41, nullptr},
      {"relocatable without section headers", 32, 4, 0, nullptr},
  };
  for (const row &r : rows) {
    // A fresh image for each row keeps the damage of one row out of the next.
    image im = small_object();
    // Width 0 matches none of the three cases, so the "plain" row stays untouched. It shows that
    // the refused rows fail because of their patch alone.
    if (r.width == 1) im.bytes[r.offset] = static_cast<char>(r.value);
    if (r.width == 2) im.put16(r.offset, r.value);
    if (r.width == 4) im.put32(r.offset, r.value);
    holder z(open_object(dir, im.bytes));
    if (r.target == nullptr) {
      EXPECT_EQ(z.z, nullptr) << r.what;
      EXPECT_EQ(zob_get_error(), zob_err_unrecognized) << r.what;
    } else {
      ASSERT_NE(z.z, nullptr) << r.what << ": " << zob_error_message(zob_get_error());
      // A machine number that the i386 vector does not take is no error: that row falls through to
      // the generic vector of the same byte order.
      EXPECT_STREQ(z->target->target_name, r.target) << r.what;
    }
  }
}

// The machine alone does not choose the vector. The same kind of image in little-endian order goes
// to elf32-i386, so the byte order has to be compared as well.
TEST(ElfRecognition, BigEndianI386FileGoesToTheBigGenericVector) {
  scratch_dir dir;
  image im;
  im.big = true;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\x90\xc3", 0, 0, 4});
  im.build();
  holder z(open_object(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_STREQ(z->target->target_name, "elf32-big");
  EXPECT_NE(zob_section_by_name(z, ".text"), nullptr);
}

TEST(ElfRecognition, LinksToReservedIndexesDependOnTheMachine) {
  scratch_dir dir;
  image im = small_object();
  // Field 24 of a section header is sh_link. 0xff00 is far past the four headers but lies in the
  // reserved range, and the i386 vector lets it through.
  im.put_shdr(1, 24, 0xff00);
  holder z(open_object(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_STREQ(z->target->target_name, "elf32-i386");

  // The generic vector accepts no reserved link.
  const zob_target *only_generic[] = {&zob_elf32_little_vec, nullptr};
  // The list is a global that ends with a null pointer, so the old one must be put back for later
  // tests. The checks before that are EXPECT, which do not leave the test early and so cannot skip
  // the restore.
  const zob_target *const *saved = _zob_recognition_list;
  _zob_recognition_list = only_generic;
  EXPECT_EQ(open_object(dir, im.bytes), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
  _zob_recognition_list = saved;

  image bad = small_object();
  bad.put_shdr(1, 24, 40);  // a link past the table
  EXPECT_EQ(open_object(dir, bad.bytes), nullptr);
  image bad_info = small_object();
  // The type is changed too, because sh_info names a section for a relocation section but need not
  // for other types. 17 is past the four headers.
  bad_info.put_shdr(1, 4, SHT_REL);
  bad_info.put_shdr(1, 28, 17);
  EXPECT_EQ(open_object(dir, bad_info.bytes), nullptr);
}

TEST(ElfRecognition, CorruptNameTableIndexKeepsTheSectionsWithoutNames) {
  scratch_dir dir;
  image im = small_object();
  // Offset 50 is e_shstrndx, and 200 is past the four headers. The price is the names, not the
  // file: it still opens, with a warning.
  im.put16(50, 200);
  // The capture has to exist before the open, since the warning comes during recognition.
  elftest::message_capture messages;
  holder z(open_object(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_TRUE(messages.contains("has a corrupt string table index - ignoring"));
  // A search limited to position 0 can match only at the start, so this demands that the message
  // begins with the prefix.
  EXPECT_EQ(messages.messages.at(0).rfind("warning: ", 0), 0u);
  std::vector<zob_section *> sections = elftest::sections_of(z);
  ASSERT_EQ(sections.size(), 3u);  // .text, .data, .shstrtab
  for (zob_section *s : sections) EXPECT_STREQ(s->name, "");
  EXPECT_EQ(sections[0]->size, 2u);
}

// Paging needs file offset and address to agree within a page. Address 0x8048100 lies 0x100 into a
// 0x1000 page: offset 0x101 disagrees and clears D_PAGED, offset 0x100 agrees and keeps it. EXEC_P
// stays in both cases.
TEST(ElfRecognition, LoadedSectionOffPageClearsPaged) {
  scratch_dir dir;
  image im;
  im.type = ELF_ET_EXEC;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x8048100, "\x90\xc3"});
  im.segments.push_back({PT_LOAD, 0, 0x8048000, 0x8048000, 0x200, 0x200, 5, 0x1000});
  im.build();
  im.put_shdr(1, 16, 0x101);  // offset 0x101 against address 0x8048100
  holder off(open_object(dir, im.bytes));
  ASSERT_NE(off.z, nullptr);
  EXPECT_EQ(off->flags & (EXEC_P | D_PAGED), uint32_t{EXEC_P});

  im.put_shdr(1, 16, 0x100);
  holder on(open_object(dir, im.bytes));
  ASSERT_NE(on.z, nullptr);
  EXPECT_EQ(on->flags & (EXEC_P | D_PAGED), uint32_t{EXEC_P | D_PAGED});
}

TEST(ElfRecognition, ExtendedSectionCounts) {
  scratch_dir dir;
  image im = small_object();
  // e_shnum 0 sends the count to header 0's size.
  uint32_t count = 4;
  // Offset 48 is e_shnum, and field 20 of a section header is sh_size. The count of four covers
  // the empty header, .text, .data and the name table.
  im.put16(48, 0);
  im.put_shdr(0, 20, count);
  holder z(open_object(dir, im.bytes));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(zob_elf_info(z)->section_count, count);
  // Valid indexes run from 0 to 3, so the count itself is the first that must give null.
  EXPECT_EQ(zob_elf_section_by_index(z, count), nullptr);
  EXPECT_NE(zob_elf_section_by_index(z, 1), nullptr);

  // Now both places say zero while e_shoff still points at a table, and the file is refused.
  im.put_shdr(0, 20, 0);
  EXPECT_EQ(open_object(dir, im.bytes), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_unrecognized);

  // A count whose last header lies past the file.
  im.put_shdr(0, 20, 1000);
  // 1000 headers of 40 bytes take 40000 bytes, far more than the file holds, so the error is
  // truncation and not a foreign format.
  EXPECT_EQ(open_object(dir, im.bytes), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);

  // e_shstrndx 0xffff takes header 0's link.
  image linked = small_object();
  linked.put16(50, 0xffff);
  // Header 3 is the name table, so finding .data by name shows that the link was followed.
  linked.put_shdr(0, 24, 3);
  holder named(open_object(dir, linked.bytes));
  ASSERT_NE(named.z, nullptr);
  EXPECT_NE(zob_section_by_name(named, ".data"), nullptr);
}

// 70000 sections do not fit the 16-bit count, and their indexes run through and past the numbers
// from 0xff00 up that are reserved in 16-bit fields. Such an index must still lead to an ordinary
// section.
TEST(ElfRecognition, SeventyThousandSections) {
  scratch_dir dir;
  std::string source;
  for (int i = 0; i < 70000; i++) source += ".section .s" + std::to_string(i) + ",\"a\"\n.byte 1\n";
  std::string object = elftest::run_clang(dir, "i686-linux", "many.s", source);
  ASSERT_FALSE(object.empty());
  std::string bytes = testsupport::read_file(object);
  // Checked first, because the rest would say nothing about extended counts if the assembler had
  // written a plain one.
  ASSERT_EQ(bytes[48], 0);  // e_shnum 0: the count is in header 0
  ASSERT_EQ(bytes[49], 0);
  holder z(open_object_file(object));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_GT(zob_elf_info(z)->section_count, 70000u);
  EXPECT_NE(zob_section_by_name(z, ".s0"), nullptr);
  zob_section *last = zob_section_by_name(z, ".s69999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->size, 1u);
  EXPECT_GT(zob_elf_section_data(last)->this_idx, 0xff00u);
}

TEST(ElfRecognition, ProgramHeaderCountFromHeaderZeroIsCheckedAgainstTheFile) {
  scratch_dir dir;
  image im;
  im.type = ELF_ET_EXEC;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x8048000, "\xc3"});
  im.segments.push_back({PT_LOAD, 0, 0x8048000, 0x8048000, 0x100, 0x100, 5, 0x1000});
  im.build();
  // Offset 44 is e_phnum, where 0xffff sends the count to sh_info of header 0, field 28.
  // 0x7fffffff records of 32 bytes come to almost 64 GiB, a size that does not fit 32 bits either.
  im.put16(44, 0xffff);
  im.put_shdr(0, 28, 0x7fffffff);
  EXPECT_EQ(open_object(dir, im.bytes), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);
}

TEST(ElfRecognition, RandomAndTruncatedBytes) {
  scratch_dir dir;
  image im = small_object();
  // The cuts leave nothing, four identification bytes, one byte less than the 52-byte file header,
  // the file header with eight bytes after it, and all but the last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{51}, std::size_t{60},
                          im.bytes.size() - 1}) {
    holder z(open_object(dir, im.bytes.substr(0, cut)));
    EXPECT_EQ(z.z, nullptr) << cut;
  }
}

}  // namespace
