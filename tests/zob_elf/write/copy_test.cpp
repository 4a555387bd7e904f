// ELF files written through the library by the test copy driver: copied
// objects and executables that link and run, the section order and tables
// of a copied object, large section counts, COFF objects turned into ELF,
// and copies that must fail.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/zob_elf/core/core_builder.h"
#include "tests/zob_elf/elf_fixtures.h"
#include "zob/zob_relocs.h"
#include "zob/zob_symbols.h"

namespace {

using testsupport::compile;
using testsupport::run;
using testsupport::run_program;
using testsupport::scratch_dir;
using testsupport::target;

// The program makes a Linux i386 system call directly: number 1 in %eax is exit and %ebx holds the
// status. It therefore needs no C library and runs when linked with nothing but a static link.
const char exit42_source[] =
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  movl $1, %eax\n"
    "  movl $42, %ebx\n"
    "  int $0x80\n";

// Data, bss, commons and calls; the program exits with 42.
const char c_program[] =
    "int counter;\n"
    "char small[6];\n"
    "int table[6] = {1, 2, 3, 4, 5, 6};\n"
    "static int zeros[100];\n"
    "int add(int a, int b) { return a + b; }\n"
    "static int twice(int x) { return add(x, x); }\n"
    "void _start(void) {\n"
    "  counter = twice(table[5]) + zeros[3] + small[2];\n"
    "  int r = counter * 3 + 6;\n"
    "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(r));\n"
    "}\n";

// Runs the copy driver as a child process, with the options first, then the input and the output
// path inside the scratch directory. A failed copy is recorded as a test failure with the driver's
// error text, but the path is still returned, so the caller goes on and may report further
// failures from a missing or partial file.
std::string copied(const scratch_dir &dir, const std::string &input, const std::string &name,
                   const std::vector<std::string> &options = {}) {
  std::string out = dir.file(name);
  std::vector<std::string> args = options;
  args.push_back(input);
  args.push_back(out);
  // The driver goes in front last, so that the options given by the caller stay ahead of the two
  // file names.
  args.insert(args.begin(), COPY_DRIVER_PATH);
  testsupport::run_result r = testsupport::run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

int run_status(const std::string &program) { return run({program}).status; }

using header_view = elftest::named_header;
using elftest::section_headers_of;

// Only the copy is handed to the linker, so the exit status depends on the code, symbols,
// relocations and commons that the copy carried over. For program.c the status comes out as
// twice(6) = 12, plus two zero-filled elements, then 12 * 3 + 6 = 42; a lost relocation or a bss
// with stray contents would change it.
TEST(ElfCopy, CopiedObjectsLinkAndRun) {
  scratch_dir dir;
  struct row {
    const char *name, *source;
  } rows[] = {{"exit42.s", exit42_source}, {"program.c", c_program}};
  for (const row &r : rows) {
    // With -fcommon the uninitialized globals `counter` and `small` stay common symbols instead of
    // going to .bss, which makes the copy handle commons. The other option keeps the compiler's
    // address-significance table out of the object.
    std::string object =
        compile(dir, target::elf_i386, r.name, r.source, {"-fcommon", "-fno-addrsig"});
    ASSERT_FALSE(object.empty());
    std::string copy = copied(dir, object, std::string(r.name) + ".copy.o");
    std::string program =
        testsupport::link_elf(dir, std::string(r.name) + ".exe", {"-static", copy});
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(run_status(program), 42) << r.name;
  }
}

TEST(ElfCopy, ObjectSectionsTablesAndOrder) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "two.s",
                               "  .text\n  .globl f\nf:\n  call g\n  ret\n  .data\n  .long 5\n");
  ASSERT_FALSE(object.empty());
  std::vector<header_view> h = section_headers_of(copied(dir, object, "two.copy.o"));
  // A fatal check, because the loop below indexes two arrays of seven entries by the section
  // number.
  ASSERT_EQ(h.size(), 7u);
  const char *names[] = {"", ".text", ".rel.text", ".data", ".shstrtab", ".symtab", ".strtab"};
  const uint32_t types[] = {SHT_NULL, SHT_PROGBITS, SHT_REL, SHT_PROGBITS,
                            SHT_STRTAB, SHT_SYMTAB, SHT_STRTAB};
  for (size_t i = 0; i < h.size(); i++) {
    EXPECT_EQ(h[i].name, names[i]) << i;
    EXPECT_EQ(h[i].header.sh_type, types[i]) << i;
  }
  // The links are section numbers in the order just checked: .rel.text uses the symbol table at 5
  // and applies to .text at 1, and .symtab takes its names from .strtab at 6. Changing the section
  // order means changing these numbers too.
  EXPECT_EQ(h[2].header.sh_link, 5u);
  EXPECT_EQ(h[2].header.sh_info, 1u);
  EXPECT_EQ(h[5].header.sh_link, 6u);
  // The relocations come last in the file.
  for (size_t i = 1; i < h.size(); i++)
    if (i != 2) EXPECT_LT(h[i].header.sh_offset, h[2].header.sh_offset) << h[i].name;

  // Locals: the two section symbols, without names; then f and g.
  elftest::holder in(elftest::open_object_file(dir.file("two.copy.o")));
  ASSERT_NE(in.z, nullptr);
  const zob_elf_section_header &symtab = zob_elf_info(in)->symtab_hdr;
  // Five entries of 16 bytes: the null symbol, two section symbols, f and g. sh_info is the index
  // of the first symbol that is not local, so with the null entry and two locals ahead of f it is
  // 3.
  ASSERT_EQ(symtab.sh_size, 5u * 16);
  EXPECT_EQ(symtab.sh_info, 3u);
  std::string bytes = testsupport::read_file(dir.file("two.copy.o"));
  // Entry 0 is the null symbol that a symbol table begins with, so the check starts at 1. Indexes
  // 1 and 2 are the locals, 3 and 4 the globals.
  for (uint32_t i = 1; i < 5; i++) {
    // The entries are read from the raw file, not through the library, so that a mistake shared by
    // its reader and writer can't hide here. In a 32-bit entry the name offset fills bytes 0 to 3,
    // and byte 12 holds the binding in its high four bits and the type in its low four.
    const uint8_t *entry = reinterpret_cast<const uint8_t *>(bytes.data()) + symtab.sh_offset + i * 16;
    // The top byte is widened to an unsigned type before the shift; as a plain int, a value of
    // 0x80 or more would be shifted into the sign bit.
    uint32_t name = entry[0] | entry[1] << 8 | entry[2] << 16 | uint32_t{entry[3]} << 24;
    if (i < 3) {
      EXPECT_EQ(name, 0u) << i;
      EXPECT_EQ(entry[12], 3u) << i;  // local section
    } else {
      EXPECT_NE(name, 0u) << i;
      EXPECT_EQ(entry[12] >> 4, 1u) << i;  // global
    }
  }
}

// Line numbers come from the debugging sections, which in an object file depend on their own
// relocations. Equal listings therefore show that those sections and relocations survived the copy
// along with the code.
TEST(ElfCopy, DebuggingCopyDisassemblesWithTheSameLines) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "program.c", c_program,
                               {"-gdwarf-4", "-fcommon", "-fno-addrsig"});
  ASSERT_FALSE(object.empty());
  std::string copy = copied(dir, object, "program.copy.o");
  testsupport::run_result a = run_program("ostrel", {"-d", "-l", object});
  testsupport::run_result b = run_program("ostrel", {"-d", "-l", copy});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0) << b.err;
  // Past the file-name line the listings agree.
  auto body = [](const std::string &text) { return text.substr(text.find("file format")); };
  EXPECT_EQ(body(a.out), body(b.out));
  // Guards the comparison above: two listings without any line information would also be equal.
  EXPECT_NE(a.out.find("program.c:"), std::string::npos);
}

// ELF section numbers from 0xff00 (65280) up are reserved, so 70000 sections can't be counted in
// the 16-bit fields of the file header. The file must use the extended numbering, where section
// header 0 carries the real values and a separate table holds symbol section indexes that don't
// fit.
TEST(ElfCopy, SeventyThousandSections) {
  scratch_dir dir;
  std::string source = exit42_source;
  // Each section gets a distinct name and one byte of contents, the low eight bits of its number,
  // so that none is empty.
  for (int i = 0; i < 70000; i++)
    source += "  .section .s" + std::to_string(i) + ",\"a\"\n  .byte " + std::to_string(i & 255) +
              "\n";
  std::string object = compile(dir, target::elf_i386, "many.s", source);
  ASSERT_FALSE(object.empty());
  std::string copy = copied(dir, object, "many.copy.o");
  std::string bytes = testsupport::read_file(copy);
  // A 32-bit ELF header is 52 bytes long; the reads at offsets 48 and 50 below need all of it.
  ASSERT_GT(bytes.size(), 52u);
  // Reads a little-endian 16-bit field. The casts to uint8_t matter because char may be signed,
  // and a byte such as 0xff would otherwise spread its sign over the high bits.
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  EXPECT_EQ(u16(48), 0u);       // the count is in header 0
  EXPECT_EQ(u16(50), 0xffffu);  // and so is the name table's index

  std::vector<header_view> h = section_headers_of(copy);
  ASSERT_EQ(h.size(), 70006u);  // null, .text, 70000, .shstrtab and three tables
  EXPECT_EQ(h[0].header.sh_size, 70006u);
  // The null header and .text take numbers 0 and 1 and the 70000 small sections 2 to 70001, which
  // puts .shstrtab at 70002. In header 0, sh_size stands in for the section count and sh_link for
  // the index of the name table.
  EXPECT_EQ(h[0].header.sh_link, 70002u);
  EXPECT_EQ(h[70002].name, ".shstrtab");
  EXPECT_EQ(h[70003].name, ".symtab");
  EXPECT_EQ(h[70004].name, ".symtab_shndx");
  EXPECT_EQ(h[70005].name, ".strtab");
  EXPECT_EQ(h[70004].header.sh_type, SHT_SYMTAB_SHNDX);
  // The table of extended indexes runs parallel to the symbol table and names it through sh_link,
  // while the symbol table itself still links to its strings.
  EXPECT_EQ(h[70004].header.sh_link, 70003u);
  EXPECT_EQ(h[70003].header.sh_link, 70005u);

  // Linking is the check by an independent reader: the linker has to follow the extended numbering
  // to find _start in .text.
  std::string program = testsupport::link_elf(dir, "many", {"-static", copy});
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(run_status(program), 42);
}

TEST(ElfCopy, StaticExecutableCopyRuns) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "program.c", c_program, {"-fcommon"});
  ASSERT_FALSE(object.empty());
  std::string program = testsupport::link_elf(dir, "program", {"-static", object});
  ASSERT_FALSE(program.empty());
  std::string copy = copied(dir, program, "program.copy");
  // The mode is set here, so the run doesn't depend on the permission bits the driver gives its
  // output.
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  EXPECT_EQ(run_status(copy), 42);

  // Every loaded section lies in a LOAD segment at an offset congruent to
  // its address.
  elftest::holder in(elftest::open_object_file(copy));
  ASSERT_NE(in.z, nullptr);
  const zob_elf_file_info *info = zob_elf_info(in);
  ASSERT_GT(info->header.e_phnum, 0u);
  // Section 0 is the null header, so the walk starts at 1. Sections without SHF_ALLOC take no
  // memory at run time and need no segment.
  for (uint32_t i = 1; i < info->section_count; i++) {
    const zob_elf_section_header *s = info->section_headers[i];
    if ((s->sh_flags & SHF_ALLOC) == 0) continue;
    bool inside = false;
    for (uint32_t j = 0; j < info->header.e_phnum; j++) {
      const zob_elf_program_header &p = info->program_headers[j];
      // The address range is half open: a section that starts exactly at p_vaddr + p_memsz belongs
      // to the next segment, if to any.
      if (p.p_type != PT_LOAD || s->sh_addr < p.p_vaddr || s->sh_addr >= p.p_vaddr + p.p_memsz)
        continue;
      inside = true;
      // The loader maps whole pages, so file offset and address must leave the same remainder for
      // the segment's alignment. Within the segment a section must then lie as far from the start
      // in the file as in memory. A NOBITS section has no bytes in the file, so its offset is not
      // compared.
      EXPECT_EQ(p.p_offset % p.p_align, p.p_vaddr % p.p_align);
      if (s->sh_type != SHT_NOBITS) EXPECT_EQ(s->sh_offset - p.p_offset, s->sh_addr - p.p_vaddr);
    }
    EXPECT_TRUE(inside) << i;
  }
}

// The program adds up to *pointer + 2 = 40 + 2 = 42, as `big` and `small` are zero. The value of
// `pointer` is itself a relocated address, so both data and code relocations must survive the
// change of format.
TEST(ElfCopy, CoffObjectsBecomeElf) {
  scratch_dir dir;
  // Absolute references only, so that the program needs no PC-relative fix.
  std::string object = compile(dir, target::mingw_i386, "abs.c",
                               "int big[6];\n"
                               "char small[6];\n"
                               "int value = 40;\n"
                               "int *pointer = &value;\n"
                               "void start(void) {\n"
                               "  int r = *pointer + 2 + big[1] + small[2];\n"
                               "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(r));\n"
                               "}\n",
                               {"-fcommon", "-fno-addrsig"});
  ASSERT_FALSE(object.empty());
  // -O names the output format. Without it this test would not ask the driver for ELF.
  std::string copy = copied(dir, object, "abs.o", {"-O", "elf32-i386"});
  testsupport::run_result relocs = run_program("ostrel", {"-r", copy});
  // The COFF target puts an underscore before C names, hence `_pointer` here and `_start` as the
  // entry for the C function `start`. The relocation must be listed under its ELF name, and no
  // COFF name such as dir32 may be left.
  EXPECT_NE(relocs.out.find("R_386_32          _pointer"), std::string::npos) << relocs.out;
  EXPECT_EQ(relocs.out.find("dir32"), std::string::npos);
  std::string program = testsupport::link_elf(dir, "abs", {"-static", "-e", "_start", copy});
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(run_status(program), 42);

  // Commons keep their size and get the alignment their size asks for.
  elftest::holder in(elftest::open_object_file(copy));
  ASSERT_NE(in.z, nullptr);
  std::string bytes = testsupport::read_file(copy);
  const zob_elf_section_header &symtab = zob_elf_info(in)->symtab_hdr;
  // sh_link of the symbol table is the number of the string table that holds its names.
  const zob_elf_section_header &strtab = *zob_elf_info(in)->section_headers[symtab.sh_link];
  int seen = 0;
  // Starts one entry in, past the null symbol, and walks the 16-byte entries of the raw file.
  for (uint64_t at = symtab.sh_offset + 16; at < symtab.sh_offset + symtab.sh_size; at += 16) {
    auto u32 = [&](uint64_t p) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[p]) |
                                   static_cast<uint8_t>(bytes[p + 1]) << 8 |
                                   static_cast<uint8_t>(bytes[p + 2]) << 16 |
                                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[p + 3])) << 24);
    };
    // The name offset counts from the start of the string table, and each name ends at its zero
    // byte, so the string can be built straight from the file's bytes.
    std::string name = bytes.c_str() + strtab.sh_offset + u32(at);
    uint32_t value = u32(at + 4), size = u32(at + 8);
    uint32_t shndx = static_cast<uint8_t>(bytes[at + 14]) | static_cast<uint8_t>(bytes[at + 15]) << 8;
    // For a common symbol st_value holds the alignment, not an address: 16 for the 24 bytes of
    // `_big` and 8 for the 6 bytes of `_small`. Section index 0xfff2 is the reserved number that
    // marks a common.
    if (name == "_big") {
      EXPECT_EQ(size, 24u);
      EXPECT_EQ(value, 16u);
      EXPECT_EQ(shndx, 0xfff2u);
      seen++;
    } else if (name == "_small") {
      EXPECT_EQ(size, 6u);
      EXPECT_EQ(value, 8u);
      seen++;
    }
  }
  // Without this count the test would pass if neither name turned up in the table.
  EXPECT_EQ(seen, 2);
}

TEST(ElfCopy, CoffCallsBecomePcRelative) {
  scratch_dir dir;
  std::string object = compile(dir, target::mingw_i386, "call.s",
                               "  .text\n  .globl _f\n_f:\n  call _g\n  movl _h, %eax\n  ret\n");
  ASSERT_FALSE(object.empty());
  // The input is checked first, so that a compiler that emits no PC-relative relocation is not
  // mistaken for a wrong conversion.
  testsupport::run_result before = run_program("ostrel", {"-r", object});
  EXPECT_NE(before.out.find("DISP32"), std::string::npos) << before.out;
  std::string copy = copied(dir, object, "call.o", {"-O", "elf32-i386"});
  testsupport::run_result r = run_program("ostrel", {"-r", copy});
  // The call is relative to the program counter and the load of `_h` is absolute. They must become
  // two different ELF types; mixing them up would still link but reach the wrong addresses.
  EXPECT_NE(r.out.find("R_386_PC32        _g"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("R_386_32          _h"), std::string::npos) << r.out;
}

TEST(ElfCopy, RemovedSectionStillReferred) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "refg.s",
                               "  .text\n  .globl f\nf:\n  movl g, %eax\n  ret\n"
                               "  .data\n  .globl g\ng:\n  .long 1\n");
  ASSERT_FALSE(object.empty());
  // Calls the driver directly, since copied() expects success. Removing .data takes away the
  // definition of g, while the relocation in .text still needs that symbol, so the driver must
  // report it and exit with 1.
  testsupport::run_result r =
      testsupport::run({COPY_DRIVER_PATH, "-R", ".data", object, dir.file("refg.copy.o")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("symbol `g' required but not present"), std::string::npos) << r.err;
}

// A core built byte by byte: its notes, a text segment and a data segment
// with a bss tail.  Until program headers are copied the segments of the
// copy are planned from its sections, so only the loaded pseudo-sections
// come back.
TEST(ElfCopy, CoreCopyKeepsItsPseudoSections) {
  scratch_dir dir;
  coretest::core_file c;
  c.notes = {{"CORE", 1, coretest::i386_prstatus(11, 4242)},
             {"CORE", 3, coretest::i386_prpsinfo(4242, "ls", "ls -l ")}};
  // The second segment has 0x80 bytes in the file and 0x200 in memory, so its last 0x180 bytes are
  // the tail without contents.
  c.segments = {{1, 5, 0x8048000, 0x100, 0x100, 0x1000}, {1, 6, 0x804a000, 0x80, 0x200, 0x1000}};
  std::string input = dir.write("core", c.build());
  std::string copy = copied(dir, input, "core.copy");

  // Returns one entry for each loaded section that has a size, in file order, with its bytes. An
  // empty result stands for a failed open or a core without such sections.
  auto pseudo_sections = [](const std::string &path) {
    std::vector<std::pair<std::string, std::string>> out;
    zob *z = zob_open_read(path.c_str(), "elf32-i386");
    if (z == nullptr || !zob_recognize(z, zob_format_core)) {
      // A lambda that returns a value can't use the ASSERT macros, which return nothing, so the
      // failure is recorded by hand. The error is read before the file is closed, as a close can
      // set an error of its own.
      ADD_FAILURE() << path << ": " << zob_error_message(zob_get_error());
      if (z != nullptr) zob_close(z);
      return out;
    }
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      // The reader gives a core's bss tails no size, so they have no copy.
      if (std::string_view(s->name).substr(0, 4) != "load" || s->size == 0) continue;
      std::string bytes;
      // A section without contents keeps an empty string, so it still counts when the two lists
      // are compared.
      if ((s->flags & SEC_CONTENTS) != 0) {
        bytes.resize(s->size);
        EXPECT_TRUE(zob_section_get_contents(z, s, bytes.data(), 0, s->size)) << s->name;
      }
      // Named by program header, which the copy has fewer of, and by the
      // split of a segment with a tail, which the copy has none of.
      out.emplace_back("load", bytes);
    }
    zob_close(z);
    return out;
  };
  auto original = pseudo_sections(input);
  auto copied_sections = pseudo_sections(copy);
  // Two empty lists would compare equal, so the original must yield at least one section.
  ASSERT_FALSE(original.empty());
  ASSERT_EQ(original.size(), copied_sections.size());
  for (size_t i = 0; i < original.size(); i++) {
    EXPECT_EQ(original[i].first, copied_sections[i].first) << i;
    ASSERT_EQ(original[i].second.size(), copied_sections[i].second.size()) << i;
    // Stops at the first differing byte, so that a shifted section gives one message rather than
    // one for each byte.
    for (size_t j = 0; j < original[i].second.size(); j++)
      if (original[i].second[j] != copied_sections[i].second[j]) {
        ADD_FAILURE() << i << " differs at " << j;
        break;
      }
  }
}

// A relocation of another target whose howto this one cannot match.
TEST(ElfCopy, ForeignRelocationWithoutAnEquivalent) {
  // The COFF file serves only as the owner of a symbol from another target. That makes the
  // relocation foreign to the ELF output, which then has to look for an equivalent of its howto.
  scratch_dir dir;
  std::string coff_path = dir.file("other.obj");
  zob *coff = zob_open_write(coff_path.c_str(), "pe-i386");
  ASSERT_NE(coff, nullptr);
  ASSERT_TRUE(zob_set_format(coff, zob_format_object));
  zob_symbol *target_symbol = coff->target->new_symbol(coff);
  target_symbol->name = "far";
  target_symbol->section = &zob_und_section;

  std::string out_path = dir.file("out.o");
  zob *out = zob_open_write(out_path.c_str(), "elf32-i386");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  out->flags = HAS_RELOC | HAS_SYMS;
  zob_section *text = zob_section_create_with_flags(
      out, ".text", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_RELOC | SEC_CODE);
  ASSERT_TRUE(text != nullptr && zob_section_set_size(out, text, 4));
  // The table ends with a null pointer, which the count of 1 leaves out. The relocation array
  // below follows the same pattern.
  std::vector<zob_symbol *> symbols{target_symbol, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(out, symbols.data(), 1));
  // The fields not set here stay zero. The name is what the error message must quote.
  zob_howto wide{};
  wide.bit_size = 24;
  wide.size_code = 2;
  wide.name = "WIDE24";
  // The relocation refers to its symbol through the slot in `symbols`, not by the symbol's own
  // address. Growing the vector after this point could move the slot and leave the pointer
  // dangling.
  zob_reloc_entry reloc{&symbols[0], 0, 0, &wide};
  zob_reloc_entry *relocs[] = {&reloc, nullptr};
  zob_section_set_output_relocs(out, text, relocs, 1);

  // The relocation is converted while the file is being closed, so messages are captured from just
  // before that call.
  elftest::message_capture messages;
  EXPECT_FALSE(zob_close(out));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_TRUE(messages.contains("out.o: unsupported relocation type WIDE24"))
      << zob_error_message(zob_get_error());
  // The failed close leaves the file open. With its direction set to reading, the second close
  // releases it without trying to write again; the COFF file, which has no output worth writing,
  // is released the same way.
  out->direction = zob_dir_read;
  zob_close(out);
  coff->direction = zob_dir_read;
  zob_close(coff);
}

}  // namespace
