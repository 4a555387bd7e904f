// The library-list display over loaded section headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"
#include "support/test_support.h"

namespace {

using testsupport::byte_builder;

// Calls show_library_lists directly on a hand-filled global object and a small file, then compares
// the captured standard output. The file holds a string table followed by three 20-byte entries,
// and the section records point at both. The same data is shown in normal and in wide form.
// Stream, section records, name table and field reader all have to be in place before the call.
TEST(LibraryList, EntriesAndSkippedSections) {
  byte_builder b;
  // The length is explicit because the text contains null bytes. The names start at offsets 1 and
  // 11.
  std::string strings("\0libc.so.1\0a_library_with_a_long_name.so\0", 41);
  b.bytes = strings;
  std::uint64_t entries_at = b.bytes.size();
  b.u32le(1).u32le(0).u32le(0x1234).u32le(1).u32le(0);
  // Name offset 99 lies past the 41-byte string table, so the name prints as corrupt while the
  // other columns still print.
  b.u32le(99).u32le(1700000000).u32le(0).u32le(2).u32le(5);
  b.u32le(11).u32le(86399).u32le(0xffffffff).u32le(3).u32le(0);
  testsupport::scratch_dir dir;
  std::FILE *stream = std::fopen(dir.write("liblist", b.bytes).c_str(), "rb");
  ASSERT_NE(stream, nullptr);

  static char names[] = "\0.wox.liblist\0.other\0";
  elf_section_record sections[4] = {};
  sections[1].sh_name = 1;
  sections[1].sh_type = 0x6ffffff7;
  sections[1].sh_link = 2;
  sections[1].sh_offset = entries_at;
  sections[1].sh_size = 60;
  sections[1].sh_entsize = 20;
  sections[2].sh_type = 3;
  sections[2].sh_size = strings.size();
  sections[3] = sections[1];  // the wrong entry size: skipped silently
  sections[3].sh_name = 14;
  sections[3].sh_entsize = 16;
  object = object_state{};
  object.class_is_32bit = true;
  object.file_header.e_shnum = 4;
  object.section_header_table = sections;
  object.section_name_table = names;
  // Leaves out the terminator the compiler adds to the literal.
  object.section_name_length = sizeof names - 1;
  elf_read_field = elf_read_field_le;

  const std::string heading =
      "\nLibrary list section '.wox.liblist' contains 3 entries:\n"
      "     Library              Time Stamp          Checksum   Version Flags\n";
  // Empties the stdio buffer so that earlier output does not land in the capture.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  show_library_lists(stream);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            heading +
                "  0: libc.so.1            1970-01-01T00:00:00 0x00001234 1       0      \n"
                "  1: <corrupt>            2023-11-14T22:13:20 0000000000 2       5      \n"
                "  2: a_library_with_a_lon 1970-01-01T23:59:59 0xffffffff 3       0      \n");

  // Wide mode lifts the cut at 20 characters seen above. The flag is global, so it is put back
  // afterwards.
  dwarf_flag_wide = 1;
  testing::internal::CaptureStdout();
  show_library_lists(stream);
  std::fflush(stdout);
  std::string wide = testing::internal::GetCapturedStdout();
  dwarf_flag_wide = 0;
  EXPECT_NE(wide.find("  2: a_library_with_a_long_name.so 1970-01-01T23:59:59"), std::string::npos) << wide;

  // The records live on this test's stack, so the global must not keep pointing at them.
  object.section_header_table = nullptr;
  object.section_name_table = nullptr;
  std::fclose(stream);
}

}  // namespace
