// The layout of ELF outputs made in the test: a second layout, symbol tables
// of files without symbols, symbols without an output section, the messages
// of segment placement, and the link job's `__ehdr_start` and RELRO.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/zob_elf/output/output_fixtures.h"
#include "tests/zob_elf/write/write_fixtures.h"
#include "zob/zob_link.h"

namespace {

using elftest::message_capture;
using writetest::bss_flags;
using writetest::code_flags;
using writetest::data_flags;
using writetest::out_file;

// Lists the sections in the order the reader links them. A file that can't be opened gives an
// empty list, which then fails the caller's comparison.
std::vector<std::string> section_names(const std::string &path) {
  elftest::holder in(elftest::open_object_file(path));
  std::vector<std::string> names;
  if (in.z == nullptr) return names;
  for (zob_section *s = in->sections; s != nullptr; s = s->next) names.emplace_back(s->name);
  return names;
}

// Takes a snapshot after the first layout and compares it after the second. This matters because
// closing the file needs a layout as well, so a caller that has already asked for one must not
// have sections moved or symbols added again.
TEST(ElfLayout, SecondLayoutChangesNothing) {
  out_file out;
  // After the flags, add() takes the size, the address, the alignment as a power of two and the
  // byte to fill with: here 5 bytes at address 0, aligned to 16.
  out.add(".text", code_flags, 5, 0, 4, '\x90');
  out.add(".data", data_flags, 8, 0, 3, '\x01');
  ASSERT_TRUE(_zob_elf_lay_out_sections(out.z, nullptr));
  const zob_elf_file_info *info = zob_elf_info(out.z);
  zob_elf_file_header header = info->header;
  std::vector<zob_elf_section_header> headers;
  // The headers are copied by value. Keeping the pointers would compare the second layout with
  // itself.
  for (uint32_t i = 0; i < info->section_count; i++) headers.push_back(*info->section_headers[i]);
  zob_symbol **symbols = out.z->symbols;

  ASSERT_TRUE(_zob_elf_lay_out_sections(out.z, nullptr));
  EXPECT_EQ(std::memcmp(&header, &info->header, sizeof header), 0);
  ASSERT_EQ(headers.size(), info->section_count);
  for (uint32_t i = 0; i < info->section_count; i++)
    EXPECT_EQ(std::memcmp(&headers[i], info->section_headers[i], sizeof headers[i]), 0) << i;
  // A layout that adds section symbols sets up a new symbol array, so an unchanged pointer shows
  // that this was not repeated.
  EXPECT_EQ(out.z->symbols, symbols);
  EXPECT_TRUE(out.close());
}

TEST(ElfLayout, FilesWithoutSymbols) {
  // A relocatable object keeps an empty symbol table; an executable has none.
  out_file object(HAS_RELOC);
  // No layout is asked for; close() does it before writing.
  ASSERT_TRUE(object.close());
  elftest::holder in(elftest::open_object_file(object.path));
  ASSERT_NE(in.z, nullptr);
  const zob_elf_file_info *info = zob_elf_info(in);
  // One entry of 16 bytes, the null symbol, remains, so the first index that is not local is 1.
  // The string table it links to is a single zero byte, the empty name.
  EXPECT_EQ(info->symtab_hdr.sh_size, 16u);
  EXPECT_EQ(info->symtab_hdr.sh_info, 1u);
  EXPECT_EQ(info->section_headers[info->symtab_hdr.sh_link]->sh_size, 1u);

  out_file program(EXEC_P);
  program.add(".text", code_flags, 4, 0x1000, 2, '\xc3');
  ASSERT_TRUE(program.close());
  std::string bytes = program.bytes();
  // Searching the raw bytes is enough, because a section header's name would have to appear in
  // .shstrtab.
  EXPECT_EQ(bytes.find(".symtab"), std::string::npos);
  EXPECT_EQ(bytes.find(".strtab"), std::string::npos);
  EXPECT_NE(bytes.find(".shstrtab"), std::string::npos);
  // The reader makes no section of .shstrtab, so .text is the only one listed.
  EXPECT_EQ(section_names(program.path), (std::vector<std::string>{".text"}));
}

// A symbol whose section belongs to a non-ELF file and has no output section.
TEST(ElfLayout, SymbolWithoutOutputSection) {
  struct row {
    bool linker_group_of_that_name;
    const char *message;
    bool asserts;
  } rows[] = {
      {false, "Unable to find equivalent output section for symbol 'lost' from section '.foo'",
       false},
      // The section of that name has no index either.
      {true, nullptr, true},
  };
  // In both rows the symbol's own section leads nowhere in the output, so the layout looks for a
  // section of the same name. Row one has none and gets the message. Row two has one, but a
  // linker-made group is dropped from the output and has no number, so an assertion is reported
  // instead. Either way the layout fails with the same error.
  for (const row &r : rows) {
    testsupport::scratch_dir dir;
    std::string coff_path = dir.file("other.obj");
    zob *coff = zob_open_write(coff_path.c_str(), "pe-i386");
    ASSERT_NE(coff, nullptr);
    ASSERT_TRUE(zob_set_format(coff, zob_format_object));
    zob_section *foreign = zob_section_create_with_flags(coff, ".foo", data_flags);
    ASSERT_NE(foreign, nullptr);
    zob_symbol *lost = coff->target->new_symbol(coff);
    lost->name = "lost";
    lost->section = foreign;
    lost->flags = SYM_GLOBAL;

    out_file out;
    out.add(".text", code_flags, 1, 0, 0, '\xc3');
    if (r.linker_group_of_that_name)
      out.add(".foo", SEC_GROUP | SEC_MADE_BY_LINKER | SEC_EXCLUDE, 8);
    // The array is kept in `out`, so it lives as long as the file that uses it.
    out.symbols = {lost, nullptr};
    ASSERT_TRUE(zob_set_symbol_table(out.z, out.symbols.data(), 1));
    message_capture messages;
    outtest::assert_capture reports;
    EXPECT_FALSE(_zob_elf_lay_out_sections(out.z, nullptr));
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    if (r.message != nullptr) EXPECT_TRUE(messages.contains(r.message)) << messages.messages.size();
    // The assertion is identified by the source name and number that the library reports, so both
    // have to match what it passes.
    bool asserted = reports.has("zob/elf", 6831);
    EXPECT_EQ(asserted, r.asserts);
    // The result is ignored, since the layout this file needs has already failed.
    out.close();
    coff->direction = zob_dir_read;
    zob_close(coff);
  }
}

// Only 0x10 bytes lie below .text, and the segment has to hold the headers in front of it. The ELF
// header alone takes 52 bytes and each program header 32 more, so they can't fit and the layout
// must fail rather than overlap the section.
TEST(ElfLayout, NoRoomForProgramHeaders) {
  out_file out(EXEC_P | D_PAGED);
  zob_section *text = out.add(".text", code_flags, 4, 0x10, 2, '\xc3');
  ASSERT_TRUE(out.load_segment({text}, true));
  message_capture messages;
  EXPECT_FALSE(_zob_elf_lay_out_sections(out.z, nullptr));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_TRUE(messages.contains(
      "out.o: Not enough room for program headers, try linking with -N"));
}

TEST(ElfLayout, LoadAddressesAdjustedAndGapsFilled) {
  // .b starts inside .a and is moved to its end.
  {
    out_file out(EXEC_P);
    zob_section *a = out.add(".a", data_flags, 0x10, 0x1000, 2, 'a');
    zob_section *b = out.add(".b", data_flags, 4, 0x1008, 2, 'b');
    ASSERT_TRUE(out.load_segment({a, b}));
    message_capture messages;
    ASSERT_TRUE(_zob_elf_lay_out_sections(out.z, nullptr));
    // .a ends at 0x1000 + 0x10 = 0x1010, so .b moves up by 8 bytes. Its file position follows the
    // adjusted load address, which puts its contents directly behind those of .a.
    EXPECT_TRUE(messages.contains("out.o: section .b lma 0x1008 adjusted to 0x1010"));
    EXPECT_EQ(b->lma, 0x1010u);
    EXPECT_EQ(b->file_position, a->file_position + 0x10);
    EXPECT_TRUE(out.close());
  }
  // Contents after a NOBITS section in one segment: its room is zeros.
  {
    // The bytes of a segment in the file form one unbroken image. A NOBITS section can be left out
    // only at the end; in front of .data it must occupy 0x20 bytes, so file and memory size are
    // both 0x20 + 4 = 0x24.
    out_file out(EXEC_P);
    zob_section *bss = out.add(".bss", bss_flags, 0x20, 0x1000, 2);
    zob_section *data = out.add(".data", data_flags, 4, 0x1020, 2, 'd');
    ASSERT_TRUE(out.load_segment({bss, data}));
    ASSERT_TRUE(out.close());
    std::string bytes = out.bytes();
    elftest::holder in(elftest::open_object_file(out.path));
    ASSERT_NE(in.z, nullptr);
    const zob_elf_program_header &p = zob_elf_info(in)->program_headers[0];
    EXPECT_EQ(p.p_filesz, 0x24u);
    EXPECT_EQ(p.p_memsz, 0x24u);
    // Checked before the substrings are taken, because substr() throws when its start lies past
    // the end.
    ASSERT_GE(bytes.size(), p.p_offset + 0x24);
    EXPECT_EQ(bytes.substr(p.p_offset, 0x20), std::string(0x20, '\0'));
    EXPECT_EQ(bytes.substr(p.p_offset + 0x20, 4), "dddd");
  }
}

TEST(ElfLayout, SectionOutsideItsSegment) {
  // The segment starts at .a's address; .b lies below it.
  out_file out(EXEC_P);
  zob_section *a = out.add(".a", data_flags, 0x10, 0x2000, 2, 'a');
  zob_section *b = out.add(".b", data_flags, 4, 0x1000, 2, 'b');
  // By load address .b follows .a exactly, at 0x2000 + 0x10, so no adjustment is due. Only its
  // virtual address, 0x1000, falls outside the segment.
  b->lma = 0x2010;
  ASSERT_TRUE(out.load_segment({a, b}));
  message_capture messages;
  // The message goes to the message handler, but the list of the segment's sections is printed to
  // standard error, so the two are captured separately. The layout still succeeds.
  std::string err = writetest::standard_error_of(
      [&] { EXPECT_TRUE(_zob_elf_lay_out_sections(out.z, nullptr)); });
  EXPECT_TRUE(messages.contains("out.o: section `.b' can't be allocated in segment 0"));
  EXPECT_EQ(err, "LOAD: .a .b\n");
}

// Leaving an allocated section out of the plan is a warning, not an error. The section still gets
// a file position, aligned to its own 1 << 2 = 4 bytes, and its contents are written.
TEST(ElfLayout, AllocatedSectionNotInSegment) {
  out_file out(EXEC_P);
  zob_section *a = out.add(".a", data_flags, 0x10, 0x1000, 2, 'a');
  out.add(".b", data_flags, 4, 0x3004, 2, 'b');
  ASSERT_TRUE(out.load_segment({a}));
  message_capture messages;
  ASSERT_TRUE(_zob_elf_lay_out_sections(out.z, nullptr));
  EXPECT_TRUE(messages.contains("out.o: warning: allocated section `.b' not in segment"));
  zob_section *b = zob_section_by_name(out.z, ".b");
  EXPECT_EQ(static_cast<uint64_t>(b->file_position) % 4, 0u);
  EXPECT_TRUE(out.close());
}

TEST(ElfLayout, ZeroAlignmentCountsAsOne) {
  out_file out(EXEC_P | D_PAGED);
  zob_section *a = out.add(".a", data_flags, 0x10, 0x1003, 0, 'a');
  ASSERT_TRUE(out.load_segment({a}));
  zob_elf_segment_plan *m = zob_elf_segment_plan_of(out.z);
  ASSERT_NE(m, nullptr);
  // The valid flag makes the layout take this zero as given instead of working out an alignment.
  // File offsets are found by a remainder of the alignment, which a plain zero would turn into a
  // division by zero.
  m->p_align = 0;
  m->p_align_valid = true;
  EXPECT_TRUE(out.close()) << zob_error_message(zob_get_error());
}

// Offsets in a 32-bit ELF file have 32 bits, so whatever comes after a section of 1 << 32 bytes
// can't be placed. The check has to come in the layout, before anything is written; the test never
// closes the file by hand.
TEST(ElfLayout, PositionsPast32BitsAreTooBig) {
  out_file out(HAS_RELOC);
  out.add(".text", code_flags, 4, 0, 2, '\xc3');
  out.add(".huge", SEC_CONTENTS, uint64_t{1} << 32);
  EXPECT_FALSE(_zob_elf_lay_out_sections(out.z, nullptr));
  EXPECT_EQ(zob_get_error(), zob_err_too_big);
}

// A gigabyte of zeros between two sections of a segment is written in
// pieces: the child runs with too little address space for one buffer.
TEST(ElfLayout, LargeGapWithoutLargeBuffer) {
  // The address-space limit can't be raised again once lowered by an ordinary process, so it is
  // set in a child and the test process keeps its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
    // 768 MiB is less than the 1 GiB gap, so one buffer for the whole gap can't be allocated.
    // AddressSanitizer reserves far more address space than this, so the limit is left out in such
    // builds.
    rlimit limit{uint64_t{768} << 20, uint64_t{768} << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
    constexpr uint64_t gap = uint64_t{1} << 30;
    // Writing to /dev/null keeps the gigabyte of zeros off the disk.
    out_file out(EXEC_P, zob_format_object, "/dev/null");
    zob_section *bss = out.add(".bss", bss_flags, gap, 0x1000, 2);
    zob_section *data = out.add(".data", data_flags, 16, 0x1000 + gap, 2, 'd');
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // buffers inherited from the test process. Status 1 stands for a failed step and 2 for a wrong
    // file position.
    if (!out.load_segment({bss, data}) || !_zob_elf_lay_out_sections(out.z, nullptr)) _exit(1);
    // The file positions are compared before the file that holds the sections is closed.
    bool placed = data->file_position == bss->file_position + static_cast<int64_t>(gap);
    _exit(!out.close() ? 1 : placed ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // If the child was killed by a signal, the exit status below would mean nothing.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ElfLayout, CoreNoteSegmentTakesItsFirstSection) {
  out_file out(0, zob_format_core);
  // One note the reader passes over: "CORE", a type it does not know.
  static const char note_bytes[] = "\5\0\0\0\4\0\0\0\x77\x77\0\0CORE\0\0\0\0dddd";
  zob_section *note = out.add("note0", SEC_CONTENTS, sizeof note_bytes - 1, 0, 2, 'n');
  // add() can only fill with one repeated byte, so the real note is copied over it. The literal's
  // closing zero is not part of the note, hence the sizes less one.
  std::memcpy(note->contents, note_bytes, sizeof note_bytes - 1);
  zob_section *reg = out.add(".reg/7", SEC_CONTENTS, 0x10);
  zob_section *load = out.add("load1", data_flags, 0x20, 0x8000, 2, 'l');
  zob_section *notes[] = {note, reg};
  // Both sections are given to the note segment, but the header must describe only the first: the
  // file size expected below is that of `note`, without the 0x10 bytes of .reg/7.
  ASSERT_TRUE(zob_record_program_header(out.z, 4, false, 0, false, 0, false, false, 2, notes));
  ASSERT_TRUE(out.load_segment({load}));
  ASSERT_TRUE(out.close());

  zob *core = zob_open_read(out.path.c_str(), "elf32-i386");
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(zob_recognize(core, zob_format_core)) << zob_error_message(zob_get_error());
  const zob_elf_file_info *info = zob_elf_info(core);
  ASSERT_EQ(info->header.e_type, ELF_ET_CORE);
  ASSERT_EQ(info->header.e_phnum, 2u);
  const zob_elf_program_header &p = info->program_headers[0];
  EXPECT_EQ(p.p_type, 4u);
  EXPECT_EQ(p.p_filesz, sizeof note_bytes - 1);
  // The bytes at the recorded offset must be the note itself, which shows that the offset points
  // at the first section and not merely that the size is right.
  EXPECT_EQ(out.bytes().substr(p.p_offset, p.p_filesz), std::string(note_bytes, p.p_filesz));
  EXPECT_EQ(p.p_memsz, 0u);
  EXPECT_EQ(p.p_align, 1u);
  EXPECT_EQ(info->program_headers[1].p_filesz, 0x20u);
  zob_close(core);
}

TEST(ElfLayout, HeaderStartAndRelroThroughALinkJob) {
  // The page of .text starts at 0x401000, which leaves 0x100 bytes for the 52-byte ELF header and
  // the program headers of 32 bytes each. With less room the headers could not be mapped with the
  // code.
  out_file out(EXEC_P | D_PAGED);
  // Room below .text in its page for the headers.
  zob_section *text = out.add(".text", code_flags, 0x10, 0x401100, 4, '\x90');
  zob_section *got = out.add(".got", data_flags, 8, 0x402000, 2, 'g');
  zob_section *data = out.add(".data", data_flags, 8, 0x402008, 2, 'd');
  (void)text;
  (void)data;
  zob_link_symbol_table *table = _zob_generic_linktab_new(out.z);
  ASSERT_NE(table, nullptr);
  zob_link_symbol *ehdr = zob_link_symbol_find(table, "__ehdr_start", true, true, false);
  ASSERT_NE(ehdr, nullptr);
  // The symbol is entered as undefined, as if some input had referred to it. The layout must then
  // define it as the address where the headers are loaded.
  ehdr->kind = ZOB_LSYM_UNDEFINED;
  zob_link_job job{};
  job.executable = true;
  job.symbols = table;
  job.output = out.z;
  job.relro = true;
  // The read-only range covers .got alone, 0x402000 to 0x402008; .data begins right at its end and
  // must stay writable.
  job.relro_start = got->vma;
  job.relro_end = got->vma + got->size;

  // The segments are planned with the job first, because the read-only range is known only from
  // there. The layout then assigns positions to that plan.
  ASSERT_TRUE(_zob_elf_plan_segments(out.z, &job));
  ASSERT_TRUE(_zob_elf_lay_out_sections(out.z, &job)) << zob_error_message(zob_get_error());
  const zob_elf_file_info *info = zob_elf_info(out.z);
  const zob_elf_program_header *first = nullptr, *second = nullptr, *relro = nullptr;
  for (uint32_t i = 0; i < info->header.e_phnum; i++) {
    const zob_elf_program_header &p = info->program_headers[i];
    // The first LOAD header goes to `first`, and any later one overwrites `second`. With code and
    // data apart there are two.
    if (p.p_type == PT_LOAD) (first == nullptr ? first : second) = &p;
    if (p.p_type == 0x6474e552) relro = &p;
  }
  ASSERT_TRUE(first && second && relro);
  EXPECT_EQ(ehdr->kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(ehdr->u.def.section, text);
  // The symbol's value is relative to .text. The headers lie below that section, so the value
  // wraps around as a negative distance, and adding the section's address brings it back to the
  // start of the segment.
  EXPECT_EQ(ehdr->u.def.value + text->vma, first->p_vaddr);
  EXPECT_EQ(first->p_offset, 0u);
  // .got is the first section of the data segment, so the read-only range starts where that
  // segment does, at the same file offset.
  EXPECT_EQ(relro->p_vaddr, second->p_vaddr);
  EXPECT_EQ(relro->p_offset, second->p_offset);
  EXPECT_EQ(relro->p_filesz, 8u);
  EXPECT_EQ(relro->p_memsz, 8u);
  EXPECT_EQ(relro->p_align, 1u);
  // Bit 2 is the write permission, which a range made read-only after relocation must not ask for.
  EXPECT_EQ(relro->p_flags & 2, 0u);
  _zob_generic_linktab_free(table);
}

// The range starts at the address of an existing LOAD segment, so it can be matched, but no size
// was recorded with it and there is no link job to supply one. The layout must fail instead of
// writing a header with a made-up size.
TEST(ElfLayout, CopiedRelroWithoutSizeIsRefused) {
  out_file out(EXEC_P);
  zob_section *a = out.add(".a", data_flags, 0x10, 0x1000, 2, 'a');
  ASSERT_TRUE(zob_record_program_header(out.z, PT_LOAD, false, 0, true, 0x1000, false, false, 1,
                                        &a));
  ASSERT_TRUE(zob_record_program_header(out.z, 0x6474e552, false, 0, true, 0x1000, false, false,
                                        0, nullptr));
  EXPECT_FALSE(_zob_elf_lay_out_sections(out.z, nullptr));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
}

}  // namespace
