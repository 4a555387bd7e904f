// Segments of copied executables and shared objects: program headers kept
// as they stand when nothing they cover changed, rebuilt when sections were
// removed or moved, and crafted headers that must not stop a copy uncleanly.
#include <string>
#include <vector>

#include "tests/zob_elf/copy/copy_fixtures.h"
#include "zob/zob.h"

namespace {

using copytest::copy_file;
using copytest::count_type;
using copytest::exit42_source;
using copytest::program_headers_of;
using copytest::run_status;
using testsupport::compile;
using testsupport::link_elf;
using testsupport::scratch_dir;
using testsupport::target;

// Read-only data beside the headers, code, data alone in its LOAD, and data
// that is read-only after relocation.
const char sections_source[] =
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  movl $1, %eax\n"
    "  movl ro, %ebx\n"
    "  int $0x80\n"
    "  .section .rodata,\"a\"\n"
    "ro: .long 42\n"
    "  .section .rodb,\"a\"\n"
    "  .long 7\n"
    "  .section .data.rel.ro,\"aw\"\n"
    "  .long 1\n"
    "  .data\n"
    "  .long 5\n";

// Assembles `source` and links it statically, with the extra flags placed before the object.
// `name` serves both for the source file, with ".s" added, and for the program. The result is
// empty when assembling fails.
std::string program(const scratch_dir &dir, const char *name, const char *source,
                    const std::vector<std::string> &flags = {}) {
  std::string object = compile(dir, target::elf_i386, std::string(name) + ".s", source);
  if (object.empty()) return {};
  std::vector<std::string> args{"-static"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(object);
  return link_elf(dir, name, args);
}

// The result points into the vector passed in, so that vector must outlive it; a temporary would
// leave it dangling. Null means there is no header of that type.
const zob_elf_program_header *first_of(const std::vector<zob_elf_program_header> &headers,
                                       uint64_t type) {
  for (const zob_elf_program_header &p : headers)
    if (p.p_type == type) return &p;
  return nullptr;
}

// The plain program is held to the strictest test, the same program header bytes. The one with
// RELRO is compared field by field, so that a difference names the header it is in.
TEST(ElfSegmentCopy, UnchangedExecutablesKeepTheirProgramHeaders) {
  scratch_dir dir;
  std::string plain = program(dir, "plain", exit42_source);
  ASSERT_FALSE(plain.empty());
  copytest::copy_result c = copy_file(dir, plain, "plain.copy");
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  EXPECT_EQ(c.run.err, "");
  std::string before = copytest::program_header_bytes(testsupport::read_file(plain));
  // Guards the comparison below, which two empty strings would pass.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(copytest::program_header_bytes(testsupport::read_file(c.path)), before);
  EXPECT_EQ(run_status(c.path), 42);

  std::string relro = program(dir, "relro", sections_source, {"-z", "relro"});
  ASSERT_FALSE(relro.empty());
  c = copy_file(dir, relro, "relro.copy");
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  std::vector<zob_elf_program_header> in = program_headers_of(relro);
  std::vector<zob_elf_program_header> out = program_headers_of(c.path);
  const zob_elf_program_header *in_relro = first_of(in, PT_RELRO);
  const zob_elf_program_header *out_relro = first_of(out, PT_RELRO);
  ASSERT_NE(in_relro, nullptr);
  ASSERT_NE(out_relro, nullptr);
  EXPECT_EQ(out_relro->p_vaddr, in_relro->p_vaddr);
  EXPECT_EQ(out_relro->p_memsz, in_relro->p_memsz);
  // The loop uses one index for both lists, so their lengths must agree first.
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i].p_type != PT_LOAD) continue;
    EXPECT_EQ(out[i].p_vaddr, in[i].p_vaddr) << i;
    EXPECT_EQ(out[i].p_offset, in[i].p_offset) << i;
    EXPECT_EQ(out[i].p_filesz, in[i].p_filesz) << i;
  }
  EXPECT_EQ(run_status(c.path), 42);
}

// Compares the copy's section and program headers with the original's, then links a program
// against the copy and runs it, which puts the dynamic tables to use.
TEST(ElfSegmentCopy, SharedObjectCopyKeepsSectionsAndLinks) {
  scratch_dir dir;
  std::string pic = compile(dir, target::elf_i386, "v.c", "int val(void) { return 41; }\n",
                            {"-fPIC"});
  ASSERT_FALSE(pic.empty());
  std::string so = link_elf(dir, "libv.so", {"-shared", "-soname", "libv.so", pic});
  ASSERT_FALSE(so.empty());
  // The copy gets a directory of its own because it has the same file name as the original. With
  // -L and -rpath pointing here, both the linker and the loader pick up the copy.
  testsupport::scratch_dir libs;
  copytest::copy_result c = copy_file(libs, so, "libv.so");
  ASSERT_EQ(c.run.status, 0) << c.run.err;

  std::vector<copytest::named_header> in = copytest::section_headers_of(so);
  std::vector<copytest::named_header> out = copytest::section_headers_of(c.path);
  for (const copytest::named_header &h : in) {
    // The null section has no name and nothing to compare.
    if (h.name.empty()) continue;
    const zob_elf_section_header *o = copytest::find_header(out, h.name);
    ASSERT_NE(o, nullptr) << h.name;
    EXPECT_EQ(o->sh_type, h.header.sh_type) << h.name;
    // The writer gives the second hash table of a 32-bit file its word size.
    if (h.header.sh_type != SHT_SECOND_HASH)
      EXPECT_EQ(o->sh_entsize, h.header.sh_entsize) << h.name;
    // For these types sh_info is a count or a boundary that the loader or linker relies on, such
    // as the number of version records, and not a section index that could shift.
    if (h.header.sh_type == SHT_DYNSYM || h.header.sh_type == SHT_VERDEF ||
        h.header.sh_type == SHT_VERNEED)
      EXPECT_EQ(o->sh_info, h.header.sh_info) << h.name;
    // Only sections that are loaded have an address that must stay.
    if ((h.header.sh_flags & SHF_ALLOC) != 0) EXPECT_EQ(o->sh_addr, h.header.sh_addr) << h.name;
  }
  std::vector<zob_elf_program_header> in_segments = program_headers_of(so);
  std::vector<zob_elf_program_header> out_segments = program_headers_of(c.path);
  ASSERT_EQ(out_segments.size(), in_segments.size());
  for (size_t i = 0; i < in_segments.size(); i++) {
    EXPECT_EQ(out_segments[i].p_type, in_segments[i].p_type) << i;
    EXPECT_EQ(out_segments[i].p_vaddr, in_segments[i].p_vaddr) << i;
    EXPECT_EQ(out_segments[i].p_memsz, in_segments[i].p_memsz) << i;
  }

  std::string main_object = compile(
      dir, target::elf_i386, "m.c",
      "int val(void);\n"
      "void _start(void) {\n"
      "  int r = val() + 1;\n"
      "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(r));\n"
      "}\n");
  ASSERT_FALSE(main_object.empty());
  std::string exe = link_elf(dir, "m", {"-dynamic-linker", "/lib32/ld-linux.so.2", main_object,
                                        "-L" + libs.path(), "-lv", "-rpath", libs.path()});
  ASSERT_FALSE(exe.empty());
  // val() returns 41 and _start adds 1, so 42 shows that the call reached the copied library.
  EXPECT_EQ(run_status(exe), 42);
}

// .data is the only section of its LOAD, so removing it leaves that segment without contents. The
// segment is still kept, with a warning, and the count of LOADs stays the same.
TEST(ElfSegmentCopy, RemovedSectionRebuildsTheSegments) {
  scratch_dir dir;
  std::string input = program(dir, "sections", sections_source, {"-z", "relro"});
  ASSERT_FALSE(input.empty());
  copytest::copy_result c = copy_file(dir, input, "removed", {"-R", ".data"});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  const std::string warning =
      ": " + input + ": warning: Empty loadable segment detected, is this intentional ?\n";
  size_t at = c.run.err.find(warning);
  ASSERT_NE(at, std::string::npos) << c.run.err;
  // Searching again from one character past the first match shows that the warning was given just
  // once.
  EXPECT_EQ(c.run.err.find(warning, at + 1), std::string::npos) << c.run.err;
  std::vector<zob_elf_program_header> in = program_headers_of(input);
  std::vector<zob_elf_program_header> out = program_headers_of(c.path);
  EXPECT_EQ(count_type(out, PT_LOAD), count_type(in, PT_LOAD));
  // What RELRO covers did not move: it stays as it was.
  ASSERT_EQ(count_type(in, PT_RELRO), 1u);
  ASSERT_EQ(count_type(out, PT_RELRO), 1u);
  // Returns the header by value, zeroed if there is none. The counts asserted before rule that
  // out; otherwise two zeroed headers would compare equal.
  auto relro = [](const std::vector<zob_elf_program_header> &headers) {
    for (const zob_elf_program_header &p : headers)
      if (p.p_type == PT_RELRO) return p;
    return zob_elf_program_header{};
  };
  EXPECT_EQ(relro(out).p_vaddr, relro(in).p_vaddr);
  EXPECT_EQ(relro(out).p_memsz, relro(in).p_memsz);
  bool empty_load = false;
  for (const zob_elf_program_header &p : out)
    if (p.p_type == PT_LOAD && p.p_filesz == 0 && p.p_memsz == 0) empty_load = true;
  EXPECT_TRUE(empty_load);
  // The exit status is read from .rodata, so the program doesn't miss the removed data.
  EXPECT_EQ(run_status(c.path), 42);
}

// Removing .data forces the segments to be laid out anew, which is when the alignment has to be
// worked out from the input's LOADs instead of being kept with the old headers.
TEST(ElfSegmentCopy, RewriteTakesTheLargestLoadAlignment) {
  scratch_dir dir;
  std::string input = program(dir, "big", sections_source, {"-z", "max-page-size=0x200000"});
  ASSERT_FALSE(input.empty());
  copytest::copy_result c = copy_file(dir, input, "big.copy", {"-R", ".data"});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  std::vector<zob_elf_program_header> out = program_headers_of(c.path);
  ASSERT_GT(count_type(out, PT_LOAD), 1u);
  for (const zob_elf_program_header &p : out) {
    if (p.p_type != PT_LOAD) continue;
    EXPECT_EQ(p.p_align, 0x200000u);
    // A segment can be mapped only if offset and address agree modulo the alignment: an address of
    // 0x401000 needs an offset that leaves 0x1000 after division by 0x200000. An empty segment
    // maps nothing from the file and is exempt.
    if (p.p_filesz != 0) EXPECT_EQ(p.p_offset % 0x200000, p.p_vaddr % 0x200000);
  }
  EXPECT_EQ(run_status(c.path), 42);
}

// Program headers edited in place: the field at `field` (4 offset, 8 vaddr,
// 12 paddr, 16 filesz, 20 memsz, 28 align) of header `index`.
struct header_edit {
  // Has to be declared before `table`: members are initialized in this order, and the table's
  // offset is read from these bytes, at 28 in the 32-bit ELF header.
  std::string bytes;
  uint32_t table = 0;
  explicit header_edit(std::string b)
      : bytes(std::move(b)), table(testsupport::read_le(bytes, 28, 4)) {}
  uint32_t get(uint32_t index, uint32_t field) const {
    // One program header of a 32-bit file takes 32 bytes, so field 8 of header 2 lies at table +
    // 72.
    return testsupport::read_le(bytes, table + index * 32 + field, 4);
  }
  void put(uint32_t index, uint32_t field, uint32_t value) {
    // Writes the value with its lowest byte first: 0x1000 becomes 00 10 00 00.
    for (int i = 0; i < 4; i++) bytes[table + index * 32 + field + i] = char(value >> (8 * i));
  }
  uint32_t count() const { return testsupport::read_le(bytes, 44, 2); }
  // `nth` counts from zero and goes down only on headers of the right type, because && skips the
  // decrement for the others. So find(PT_LOAD, 1) gives the second LOAD, and -1 means there are
  // too few.
  int find(uint32_t type, int nth = 0) const {
    for (uint32_t i = 0; i < count(); i++)
      if (get(i, 0) == type && nth-- == 0) return static_cast<int>(i);
    return -1;
  }
};

void overlap_loads(header_edit &e) {
  int first = e.find(PT_LOAD, 0), second = e.find(PT_LOAD, 1);
  // Despite its name this is a size, measured from the start of the first LOAD to 16 bytes past
  // the end of the second. With starts 0x400000 and 0x401000 and a memory size of 0x20 it comes to
  // 0x1030.
  uint32_t end = e.get(second, 8) + e.get(second, 20) + 0x10 - e.get(first, 8);
  e.put(first, 16, end);
  e.put(first, 20, end);
}

// Clears the alignment of every header, whatever its type, so the copy has no alignment to divide
// by or to round to.
void zero_alignment(header_edit &e) {
  for (uint32_t i = 0; i < e.count(); i++) e.put(i, 28, 0);
}

// Moves the RELRO header away from the data that it covered, so that it no longer lies inside a
// LOAD. The input must have such a header, which is why the test links with -z relro.
void relro_alone(header_edit &e) {
  int relro = e.find(PT_RELRO);
  e.put(relro, 8, 0x10000000);
  e.put(relro, 12, 0x10000000);
}

// With all physical addresses at zero, they no longer tell the copy where a segment's sections are
// loaded.
void zero_paddrs(header_edit &e) {
  for (uint32_t i = 0; i < e.count(); i++) e.put(i, 12, 0);
}

// The end of this segment doesn't fit in 32 bits: 0xffffff00 + 0xfffffff0 is 0x1fffffef0. Its file
// size also reaches far beyond the end of the file.
void huge_sizes(header_edit &e) {
  int load = e.find(PT_LOAD, 1);
  e.put(load, 16, 0xfffffff0);
  e.put(load, 20, 0xfffffff0);
  e.put(load, 8, 0xffffff00);
}

TEST(ElfSegmentCopy, CraftedProgramHeadersFailOrCopyCleanly) {
  scratch_dir dir;
  std::string input = program(dir, "crafted", sections_source, {"-z", "relro"});
  ASSERT_FALSE(input.empty());
  std::string original = testsupport::read_file(input);
  struct row {
    const char *name;
    void (*edit)(header_edit &);
  } rows[] = {{"overlap", overlap_loads},   {"align0", zero_alignment},
              {"relro", relro_alone},       {"paddr0", zero_paddrs},
              {"huge", huge_sizes}};
  for (const row &r : rows) {
    // Each row starts from the original bytes, so the edits don't add up.
    header_edit e(original);
    r.edit(e);
    std::string path = dir.write(r.name, e.bytes);
    // The plain copy tries to keep the headers as they are, while removing a section takes the
    // path that rebuilds them. Both have to cope with each edit.
    for (bool removing : {false, true}) {
      std::vector<std::string> options;
      if (removing) options = {"-R", ".data"};
      copytest::copy_result c =
          copy_file(dir, path, std::string(r.name) + (removing ? ".r" : ".c"), options);
      SCOPED_TRACE(std::string(r.name) + (removing ? " removing" : ""));
      // Status 1 is a refusal and must come with a message; a crash would show up as some other
      // status.
      ASSERT_TRUE(c.run.status == 0 || c.run.status == 1) << c.run.status << c.run.err;
      if (c.run.status == 1) EXPECT_NE(c.run.err, "");
      // Where the rebuild succeeds, the two overlapping LOADs have become one. The count is
      // compared with the unedited input, as the edit changes sizes and not the number of headers.
      if (std::string(r.name) == "overlap" && removing && c.run.status == 0) {
        std::vector<zob_elf_program_header> out = program_headers_of(c.path);
        EXPECT_EQ(count_type(out, PT_LOAD) + 1, count_type(program_headers_of(input), PT_LOAD));
      }
    }
  }
}

TEST(ElfSegmentCopy, OverlappingLoadsBecomeOne) {
  // Linked without page gaps, so every LOAD lies at the same distance from
  // its file offset and two of them can overlap in memory and in the file.
  scratch_dir dir;
  std::string input = program(dir, "packed", sections_source, {"-n"});
  ASSERT_FALSE(input.empty());
  header_edit e(testsupport::read_file(input));
  // The fourth LOAD must be absent, so that the loop over three headers below reaches all of them.
  ASSERT_EQ(e.find(PT_LOAD, 3), -1);
  int code = e.find(PT_LOAD, 1), data = e.find(PT_LOAD, 2);
  ASSERT_GE(code, 0);
  ASSERT_GE(data, 0);
  uint32_t code_start = e.get(code, 8);
  // Code and data touch both in memory and in the file. Only then does growing the code by 2 bytes
  // overlap the same bytes of the data in both.
  ASSERT_EQ(code_start + e.get(code, 20), e.get(data, 8));
  ASSERT_EQ(e.get(code, 4) + e.get(code, 16), e.get(data, 4));
  // Taken from the input while .data still counts, to show at the end that the merged segment
  // became shorter.
  uint32_t data_end = e.get(data, 8) + e.get(data, 20);
  // The code reaches 2 bytes into the data, and may write it once the two
  // are one; page alignment lets the system map the result.
  e.put(code, 16, e.get(code, 16) + 2);
  e.put(code, 20, e.get(code, 20) + 2);
  // Field 24 holds the permissions; 7 is read, write and execute together, which the merged
  // segment must then show.
  e.put(code, 24, 7);
  for (int i = 0; i < 3; i++) e.put(e.find(PT_LOAD, i), 28, 0x1000);
  std::string crafted = dir.write("overlap", e.bytes);

  copytest::copy_result c = copy_file(dir, crafted, "overlap.copy", {"-R", ".data"});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  EXPECT_EQ(c.run.err, "");
  std::vector<zob_elf_program_header> out = program_headers_of(c.path);
  // Three LOADs went in; the code and the data come out as one, beside the first.
  ASSERT_EQ(count_type(out, PT_LOAD), 2u);
  const zob_elf_program_header *merged = nullptr;
  for (const zob_elf_program_header &p : out)
    if (p.p_type == PT_LOAD && p.p_vaddr == code_start) merged = &p;
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->p_flags, 7u);
  // It holds the code and what is left of the data: all but the removed
  // ".data" at the end.
  std::vector<copytest::named_header> sections = copytest::section_headers_of(c.path);
  const zob_elf_section_header *text = copytest::find_header(sections, ".text");
  const zob_elf_section_header *relro = copytest::find_header(sections, ".data.rel.ro");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(relro, nullptr);
  EXPECT_EQ(copytest::find_header(sections, ".data"), nullptr);
  EXPECT_EQ(text->sh_addr, code_start);
  EXPECT_EQ(merged->p_offset, text->sh_offset);
  // The size runs from the start of the code to the end of .data.rel.ro. With code at 0x401000 and
  // that section ending at 0x401024, it would be 0x24.
  EXPECT_EQ(merged->p_filesz, relro->sh_addr + relro->sh_size - code_start);
  EXPECT_EQ(merged->p_memsz, merged->p_filesz);
  EXPECT_LT(relro->sh_addr + relro->sh_size, data_end);
  EXPECT_EQ(run_status(c.path), 42);
}

TEST(ElfSegmentCopy, CopyKeepsOsAbiThree) {
  scratch_dir dir;
  std::string input = program(dir, "abi", exit42_source);
  ASSERT_FALSE(input.empty());
  // Edits the program in place. Reading byte 7 of the file, the OS ABI field, before the copy
  // separates a failed edit from a copy that loses the value.
  testsupport::run_result patch =
      testsupport::run_program("hdrpatch", {"--output-osabi=Linux", input});
  ASSERT_EQ(patch.status, 0) << patch.err;
  ASSERT_EQ(testsupport::read_file(input)[7], 3);
  copytest::copy_result c = copy_file(dir, input, "abi.copy");
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  EXPECT_EQ(testsupport::read_file(c.path)[7], 3);
  EXPECT_EQ(run_status(c.path), 42);
}

}  // namespace
