// The reading layer: checked reads, decoders and the two printers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/reading.h"
#include "support/test_support.h"

namespace {

using testsupport::byte_builder;

// The reading layer is called in-process, with small byte images in temporary files and with
// hand-filled section tables. Its functions take the file class, machine, header fields and tables
// from the global object and decode numbers through the elf_read_field pointer, so both have to be
// set before a call that uses them. Tests that point object at local arrays clear those pointers
// before returning. The printers are checked by capturing standard output together with the
// returned count, and the readers by their results, their messages and the buffers they hand back.
struct printed {
  int result;
  std::string text;
};

// Runs f and returns its int result with whatever it wrote to standard output.
template <typename F>
printed capture(F f) {
  // Text still buffered from earlier would otherwise end up in the capture.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  int result = f();
  std::fflush(stdout);
  return {result, testing::internal::GetCapturedStdout()};
}

// text gives both the expected output and, by its length, the expected return value.
struct value_case {
  std::uint64_t value;
  int mode;
  bool is_32bit;
  const char *text;
};

TEST(PrintValue, EveryMode) {
  // VALUE_DEC5 pads to five columns and changes to prefixed hex when the number needs more: 99999
  // still fits, 100000 becomes 0x186a0. The full and long hex forms use 8 or 16 digits by file
  // class. The unknown mode 99 prints nothing and returns 0.
  const value_case cases[] = {
      {0x1f, VALUE_HEX, true, "1f"},
      {static_cast<std::uint64_t>(-5), VALUE_DEC, true, "-5"},
      {42, VALUE_DEC5, true, "   42"},
      {99999, VALUE_DEC5, true, "99999"},
      {100000, VALUE_DEC5, true, "0x186a0"},
      {static_cast<std::uint64_t>(-1), VALUE_UNSIGNED, true, "18446744073709551615"},
      {0x400430, VALUE_PREFIX_HEX, false, "0x400430"},
      {0x1234, VALUE_FULL_HEX, true, "0x00001234"},
      {0x1234, VALUE_FULL_HEX, false, "0x0000000000001234"},
      {0xabc, VALUE_LONG_HEX, true, "00000abc"},
      {0xabc, VALUE_LONG_HEX, false, "0000000000000abc"},
      {0xabc, 99, false, ""},
  };
  for (const value_case &c : cases) {
    // The class is global state, not an argument, so it is set before each call.
    object.class_is_32bit = c.is_32bit;
    printed p = capture([&] { return print_value(c.value, c.mode); });
    EXPECT_EQ(p.text, c.text) << "mode " << c.mode;
    EXPECT_EQ(p.result, static_cast<int>(std::string(c.text).size())) << "mode " << c.mode;
  }
}

// A positive width is a limit, a negative one also pads with blanks up to its size. result counts
// printed columns.
struct name_case {
  int width;
  bool wide;
  const char *name;
  const char *text;
  int result;
};

TEST(PrintNameBounded, BudgetsControlBytesAndPadding) {
  // A control byte needs two columns. In "abcd\001" with width 5 only one is left, so the byte is
  // dropped and 4 is returned. With the wide flag set, the limits 0 and 2 are ignored and the
  // whole name appears.
  const name_case cases[] = {
      {10, false, "abc", "abc", 3},
      {-6, false, "abc", "abc   ", 6},
      {10, false, "a\001b", "a^Ab", 4},
      {5, false, "abcd\001", "abcd", 4},
      {3, false, "abcdef", "abc", 3},
      {0, false, "abc", "", 0},
      {0, true, "abcdefgh", "abcdefgh", 8},
      {2, true, "abcdefgh", "abcdefgh", 8},
      {4, false, "a\177", "a^\xbf", 3},  // the byte plus 0x40, as for every control byte
  };
  for (const name_case &c : cases) {
    // The wide setting is a global too; it is put back to 0 after the loop for the tests that
    // follow.
    dwarf_flag_wide = c.wide ? 1 : 0;
    printed p = capture([&] { return print_name_bounded(c.width, c.name); });
    EXPECT_EQ(p.text, c.text) << c.width << " " << c.name;
    EXPECT_EQ(p.result, c.result) << c.width << " " << c.name;
  }
  dwarf_flag_wide = 0;
}

TEST(PrintNameBounded, MultibyteCharactersTakeOneColumnEach) {
  const char *previous = std::setlocale(LC_CTYPE, nullptr);
  // The string returned by setlocale may be overwritten by the next call, so it is copied before
  // the locale changes.
  std::string saved = previous != nullptr ? previous : "C";
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no UTF-8 locale";
  // "né€x": é is two bytes, € three; each is printed whole.
  printed p = capture([] { return print_name_bounded(3, "n\xc3\xa9\xe2\x82\xacx"); });
  // Six bytes fill the three columns, and x no longer fits.
  EXPECT_EQ(p.text, "n\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(p.result, 3);
  // A broken sequence counts byte by byte.
  p = capture([] { return print_name_bounded(-4, "\xc3z"); });
  // Two stray bytes count as two columns, and two blanks fill up to 4.
  EXPECT_EQ(p.text, "\xc3z  ");
  EXPECT_EQ(p.result, 4);
  // The locale belongs to the whole process and has to be restored.
  std::setlocale(LC_CTYPE, saved.c_str());
}

// Writes bytes to a temporary file and opens it for reading.
struct temp_stream {
  // Members are destroyed after the destructor's body, so the stream is closed while its directory
  // object still exists.
  testsupport::scratch_dir dir;
  std::FILE *stream = nullptr;
  explicit temp_stream(const std::string &bytes) {
    stream = std::fopen(dir.write("input", bytes).c_str(), "rb");
  }
  ~temp_stream() {
    if (stream != nullptr) std::fclose(stream);
  }
};

TEST(ReadObjectBytes, ChecksEveryRead) {
  object = object_state{};
  temp_stream file(std::string(32, 'x'));
  testing::internal::CaptureStderr();
  // A zero size or a zero count is a silent null, not an error.
  EXPECT_EQ(read_object_bytes(nullptr, file.stream, 0, 0, 4, "nothing"), nullptr);
  EXPECT_EQ(read_object_bytes(nullptr, file.stream, 0, 4, 0, "nothing"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  auto *data = static_cast<char *>(read_object_bytes(nullptr, file.stream, 30, 1, 2, "tail"));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data), "xx");  // terminated after the data
  // With a null destination the function allocates, and the caller frees the result.
  std::free(data);

  testing::internal::CaptureStderr();
  // 30 + 3 passes the end of the 32-byte file.
  EXPECT_EQ(read_object_bytes(nullptr, file.stream, 30, 1, 3, "string table"), nullptr);
  // 0x7fffffffffffffff * 4 wraps to 0xfffffffffffffffc in 64 bits, the number that the message
  // below shows. The request is refused before any read.
  EXPECT_EQ(read_object_bytes(nullptr, file.stream, 8, UINT64_MAX / 2, 4, "symbols"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: Unable to read in 0x3 bytes of string table\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Error: Out of memory allocating 0xfffffffffffffffc bytes for symbols\n"), std::string::npos)
      << err;

  // Inside an archive every offset is relative to the member's start.
  object.object_offset = 28;
  char buffer[4];
  // A supplied buffer is filled and returned itself. The read covers bytes 28 to 31, just up to
  // the end of the file; two bytes further on it fails.
  EXPECT_EQ(read_object_bytes(buffer, file.stream, 0, 4, 1, "member"), buffer);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_object_bytes(buffer, file.stream, 2, 4, 1, "member"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to read in 0x4 bytes of member"), std::string::npos);
  object.object_offset = 0;
}

// A 64-bit little-endian file holding one REL and one RELA record, as a
// MIPS file: its r_info must come back with the symbol in the high half and
// the primary type (the last byte) lowest.
TEST(RelocationDecoding, Mips64LittleEndianInfoIsRearranged) {
  byte_builder b;
  b.u32le(0x10).u32le(0);                          // r_offset
  b.u32le(7).u8(0x12).u8(0x34).u8(0x56).u8(0x78);  // symbol 7, then the type bytes; the last is the primary type
  b.u32le(0x10).u32le(0);
  b.u32le(7).u8(0x12).u8(0x34).u8(0x56).u8(0x78);
  b.u32le(0xfffffffc).u32le(0xffffffff);  // addend -4
  temp_stream file(b.bytes);
  object = object_state{};
  // The rearranged form depends on all of these: 64-bit class, machine 8 (MIPS) and data encoding
  // 1 (little-endian).
  object.class_is_32bit = false;
  object.file_header.e_machine = 8;
  object.file_header.e_ident[5] = 1;
  elf_read_field = elf_read_field_le;

  elf_reloc_record *relocs = nullptr;
  std::uint64_t count = 0;
  // 16 bytes are one REL record of two 8-byte fields; the RELA record after it takes 24.
  ASSERT_EQ(read_rel_relocs(file.stream, 0, 16, &relocs, &count), 1);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(relocs[0].r_offset, 0x10u);
  // The symbol 7 moves to the high half, and the type bytes 12 34 56 78 keep their file order as
  // 0x12345678.
  EXPECT_EQ(relocs[0].r_info, 0x0000000712345678u);
  // REL records store no addend, so it is reported as 0.
  EXPECT_EQ(relocs[0].r_addend, 0);
  // Each call hands over a new array through the pointer, so the old one is freed first.
  std::free(relocs);

  ASSERT_EQ(read_rela_relocs(file.stream, 16, 24, &relocs, &count), 1);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(relocs[0].r_info, 0x0000000712345678u);
  EXPECT_EQ(relocs[0].r_addend, -4);
  std::free(relocs);

  // Another machine reads the same bytes as one plain number.
  object.file_header.e_machine = 62;
  ASSERT_EQ(read_rel_relocs(file.stream, 0, 16, &relocs, &count), 1);
  EXPECT_EQ(relocs[0].r_info, 0x7856341200000007u);
  std::free(relocs);
}

// A 32-bit symbol table of three symbols whose second one escapes to the
// extended index table; that table holds only two entries.
TEST(SymbolDecoding, ReservedAndExtendedIndices) {
  byte_builder b;
  // One 32-bit symbol is 16 bytes: name, value, size, info, other and a 16-bit section index.
  // Three of them put the extended table at offset 48.
  auto symbol = [&](unsigned name, unsigned shndx) {
    b.u32le(name).u32le(0x100).u32le(8).u8(0x12).u8(0).u16le(shndx);
  };
  symbol(1, 0xfff1);
  symbol(2, 0xffff);
  symbol(3, 0xffff);
  b.u32le(0).u32le(70000);  // the extended index table
  temp_stream file(b.bytes);

  elf_section_record sections[3] = {};
  sections[1].sh_type = 2;
  sections[1].sh_offset = 0;
  sections[1].sh_size = 48;
  sections[1].sh_entsize = 16;
  sections[2].sh_type = SHT_SYMTAB_SHNDX;
  sections[2].sh_offset = 48;
  sections[2].sh_size = 8;
  // The link ties the index table to section 1, the symbol table it extends.
  sections[2].sh_link = 1;
  object = object_state{};
  object.class_is_32bit = true;
  object.file_header.e_shnum = 3;
  // The table is a local array, so the pointer must be cleared before the test returns.
  object.section_header_table = sections;
  object.extended_index_section = &sections[2];
  elf_read_field = elf_read_field_le;

  std::uint64_t count = 0;
  elf_symbol_record *symbols = read_symbol_section(file.stream, &sections[1], &count);
  ASSERT_NE(symbols, nullptr);
  ASSERT_EQ(count, 3u);
  // Reserved 16-bit indices are moved to the top of the 32-bit range, where they cannot be
  // mistaken for real section numbers such as 70000.
  EXPECT_EQ(symbols[0].st_shndx, 0xfffffff1u);
  // Symbol 1 holds the escape 0xffff, so its index comes from entry 1 of the extended table.
  EXPECT_EQ(symbols[1].st_shndx, 70000u);
  EXPECT_EQ(symbols[2].st_shndx, 0xffffffffu);  // past the extended table
  EXPECT_EQ(symbols[0].st_value, 0x100u);
  EXPECT_EQ(symbols[0].st_size, 8u);
  EXPECT_EQ(symbols[0].st_info, 0x12);
  std::free(symbols);

  testing::internal::CaptureStderr();
  sections[1].sh_entsize = 0;
  EXPECT_EQ(read_symbol_section(file.stream, &sections[1], &count), nullptr);
  sections[1].sh_entsize = 8;  // 6 entries of 16 bytes cannot fit 48 bytes
  EXPECT_EQ(read_symbol_section(file.stream, &sections[1], &count), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("sh_entsize is zero\n"), std::string::npos);
  EXPECT_NE(err.find("Invalid sh_entsize\n"), std::string::npos);
  // Not a multiple of the entry size, still within size + 1.
  sections[1].sh_entsize = 16;
  // 47 / 16 gives two whole symbols, and the incomplete third is left out.
  sections[1].sh_size = 47;
  symbols = read_symbol_section(file.stream, &sections[1], &count);
  EXPECT_NE(symbols, nullptr);
  EXPECT_EQ(count, 2u);
  std::free(symbols);
  object.section_header_table = nullptr;
  object.extended_index_section = nullptr;
}

TEST(AddressToOffset, MapsThroughLoadSegments) {
  // Two 32-bit program headers at offset 0: a note, then a load segment.
  byte_builder b;
  // The fields are type, offset, address, physical address, file size, memory size, flags and
  // alignment.
  b.u32le(4).u32le(0).u32le(0).u32le(0).u32le(0x10).u32le(0x10).u32le(4).u32le(4);
  b.u32le(1).u32le(0x1000).u32le(0x8001100).u32le(0).u32le(0x200).u32le(0x200).u32le(5).u32le(0x1000);
  temp_stream file(b.bytes);
  object = object_state{};
  object.class_is_32bit = true;
  object.file_header.e_phoff = 0;
  object.file_header.e_phentsize = 32;
  object.file_header.e_phnum = 2;
  elf_read_field = elf_read_field_le;

  // 0x8001180 is 0x80 past the segment's address, which is stored at 0x1000.
  EXPECT_EQ(address_to_offset(file.stream, 0x8001180, 4), 0x1080u);
  // Inside the alignment gap before the segment's start.
  EXPECT_EQ(address_to_offset(file.stream, 0x8001000, 4), 0xf00u);
  testing::internal::CaptureStderr();
  // An unmapped address comes back unchanged, with a warning.
  EXPECT_EQ(address_to_offset(file.stream, 0x9000000, 4), 0x9000000u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning: Virtual address 0x9000000 not located in any PT_LOAD segment.\n"),
            std::string::npos);
  release_object_tables();

  // An entry size below the record size is refused instead of overrun.
  object.file_header.e_phentsize = 16;
  testing::internal::CaptureStderr();
  // A 32-bit record needs 32 bytes, so an entry size of 16 fails with 0, and the address lookup
  // falls back to returning its input.
  EXPECT_EQ(read_program_headers(file.stream), 0);
  EXPECT_EQ(address_to_offset(file.stream, 0x8001180, 4), 0x8001180u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot interpret virtual addresses without program headers.\n"), std::string::npos) << err;
  release_object_tables();
}

TEST(SectionNames, LookupAndCorruptOffsets) {
  // The names start at offsets 1 and 7. The literal has 13 written bytes plus the compiler's own
  // NUL, which the length below leaves out.
  static char names[] = "\0.text\0.data\0";
  elf_section_record sections[3] = {};
  sections[1].sh_name = 1;
  sections[2].sh_name = 7;
  object = object_state{};
  object.file_header.e_shnum = 3;
  object.section_header_table = sections;
  // There is no name table yet, which gives a different placeholder from a null section.
  EXPECT_STREQ(section_name_of(&sections[1]), "<no-name>");
  EXPECT_STREQ(section_name_of(nullptr), "<none>");
  object.section_name_table = names;
  object.section_name_length = sizeof names - 1;
  EXPECT_STREQ(section_name_of(&sections[1]), ".text");
  EXPECT_EQ(find_section_by_name(".data"), &sections[2]);
  EXPECT_EQ(find_section_by_name(".bss"), nullptr);
  // The list ends at 0, the index of the null section. ".text" is section 1 and not listed, yet it
  // is found, so the subset is a preference and not a filter.
  const std::uint32_t subset[] = {2, 0};
  EXPECT_EQ(find_section_in_subset(".text", subset), &sections[1]);
  EXPECT_EQ(find_section_in_subset(".data", subset), &sections[2]);
  // 13 equals the table length, so it is the first offset outside it.
  sections[2].sh_name = 13;
  EXPECT_STREQ(section_name_of(&sections[2]), "<corrupt>");
  // sections is about to go out of scope.
  object.section_header_table = nullptr;
  object.section_name_table = nullptr;
}

}  // namespace
