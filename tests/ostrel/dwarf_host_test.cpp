// This program as the DWARF display's host, called directly: rows loaded
// relocated or as stored, and the sections left as the file holds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/ostrel/ostrel.h"
#include "support/test_support.h"

namespace {

using testsupport::scratch_dir;
using testsupport::target;

// The second global's location is DW_OP_addr with the symbol's offset in
// .data, 4, which the relocation puts in; as stored it is 0.
const char two_globals[] = "int first = 1;\nint second = 2;\n";
// The length is given because the zero bytes would otherwise end the string early. After the
// opcode come the four bytes of the address, lowest first.
const std::string second_location_relocated("\x03\x04\x00\x00\x00", 5);
const std::string location_as_stored("\x03\x00\x00\x00\x00", 5);

// The display table and the ostrel settings are globals, so each test has to leave them as it
// found them; TearDown does that for whatever open and load_info_row have set up.
struct DwarfHost : ::testing::Test {
  scratch_dir dir;
  zob *file = nullptr;

  void open(const std::string &path) {
    file = zob_open_read(path.c_str(), nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(zob_recognize(file, zob_format_object));
    // The size is in bytes and can be asked for only once the file has been recognized. It covers
    // the pointers that the fill call writes.
    int64_t size = file->target->symbol_table_size(file);
    ASSERT_GT(size, 0);
    // Allocated with malloc because TearDown hands it to free.
    ostrel.symbols = static_cast<zob_symbol **>(std::malloc(static_cast<size_t>(size)));
    ostrel.symbol_count = file->target->fill_symbol_table(file, ostrel.symbols);
  }
  // The symbols are freed before the settings are reset, since the reset drops the only pointer to
  // them. The file is closed last. A test that opened nothing passes through here too: free
  // ignores null and the close is skipped.
  void TearDown() override {
    dwarf_release_all();
    std::free(ostrel.symbols);
    ostrel = ostrel_settings{};
    if (file != nullptr) zob_close(file);
  }
  // Returns a copy, so the bytes can still be compared after the row has been released.
  std::string row_bytes(unsigned row) const {
    const dwarf_section_record &record = dwarf_display_table[row].section;
    return std::string(reinterpret_cast<const char *>(record.contents), record.size);
  }
  // Asks the library for the section instead of looking at the display's row, which gives the
  // stored bytes to compare a loaded row with.
  std::string section_bytes(zob_section *section) {
    std::string bytes(section->size, '\0');
    EXPECT_TRUE(zob_section_get_contents(file, section, bytes.data(), 0, section->size));
    return bytes;
  }
  // What dump_dwarf_sections does per file before its walk.
  void load_info_row() {
    // The row is loaded by number here, without the display's walk over the sections, so the name
    // it was found under is filled in by hand.
    dwarf_display_table[DWARF_ROW_INFO].section.name_found = ".debug_info";
    dump_dwarf_sections(file);  // sets up the file; nothing is selected here
    zob_section *info = zob_section_by_name(file, ".debug_info");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(dwarf_host_load_section(DWARF_ROW_INFO, file), 1);
  }
};

TEST_F(DwarfHost, RelocatableObjectsAreRelocatedAndTheirSectionsKeepTheFileBytes) {
  for (target tgt : {target::elf_i386, target::mingw_i386}) {
    std::string object = testsupport::compile(dir, tgt, "g.c", two_globals, {"-gdwarf-4"});
    open(object);
    load_info_row();
    std::string relocated = row_bytes(DWARF_ROW_INFO);
    EXPECT_NE(relocated.find(second_location_relocated), std::string::npos);
    zob_section *info = zob_section_by_name(file, ".debug_info");
    // The same pattern must be missing from the stored bytes, or finding it in the row would not
    // prove that a relocation was applied.
    std::string stored = section_bytes(info);
    EXPECT_EQ(stored.find(second_location_relocated), std::string::npos);
    dwarf_release_all();
    EXPECT_EQ(section_bytes(info), stored);  // still the file's bytes after the free
    ASSERT_EQ(dwarf_host_load_section(DWARF_ROW_INFO, file), 1);
    EXPECT_EQ(row_bytes(DWARF_ROW_INFO), relocated);  // and a reload relocates again
    // Both object formats share one fixture, so the first round is cleaned up by hand. The pointer
    // is then cleared, because the automatic TearDown would otherwise close the same file again.
    TearDown();
    file = nullptr;
  }
}

TEST_F(DwarfHost, ExecutablesAreShownAsStored) {
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c",
                                            std::string(two_globals) + "void _start(void) {}\n", {"-gdwarf-4"});
  // The linker has already put the final addresses into the debug sections, so the row must equal
  // the stored bytes with nothing added on top.
  std::string image = testsupport::link_elf(dir, "g", {object, "-o", dir.file("g")});
  open(image);
  load_info_row();
  zob_section *info = zob_section_by_name(file, ".debug_info");
  EXPECT_EQ(row_bytes(DWARF_ROW_INFO), section_bytes(info));
}

TEST_F(DwarfHost, UnreadableSectionsGiveAMessageAndKeepTheStatus) {
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c", two_globals, {"-gdwarf-4"});
  std::string bytes = testsupport::read_file(object);
  auto headers = testsupport::elf32_section_headers(bytes);
  ASSERT_TRUE(headers.count(".debug_str"));
  // The section's file offset points far past the end.
  size_t offset_field = headers[".debug_str"].offset + 16;
  // Stored lowest byte first, this is 0x70000000. The explicit length keeps the leading zeros, and
  // the replacement is as long as the field, so nothing behind it moves.
  bytes.replace(offset_field, 4, std::string("\x00\x00\x00\x70", 4));
  std::string broken = dir.write("broken.o", bytes);
  auto result = testsupport::run_program("ostrel", {"-Ws", broken});
  EXPECT_NE(result.out.find("\nCan't get contents for section '.debug_str'.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.status, 0);
}

TEST_F(DwarfHost, DisplayingLeavesSectionContentsAsStored) {
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c", two_globals, {"-gdwarf-4"});
  // The plain dump serves as the reference. If loading the row for -W changed the section's own
  // bytes, the dump that follows in the second run would differ.
  auto alone = testsupport::run_program("ostrel", {"-s", "-j", ".debug_info", object});
  auto with_dwarf = testsupport::run_program("ostrel", {"-W", "-s", "-j", ".debug_info", object});
  EXPECT_EQ(with_dwarf.status, 0);
  // The DWARF display comes first in that output, so both texts are cut at the dump's heading
  // before they are compared.
  size_t at = with_dwarf.out.find("Contents of section .debug_info:");
  ASSERT_NE(at, std::string::npos) << with_dwarf.out;
  size_t alone_at = alone.out.find("Contents of section .debug_info:");
  ASSERT_NE(alone_at, std::string::npos);
  EXPECT_EQ(with_dwarf.out.substr(at), alone.out.substr(alone_at));
}

TEST_F(DwarfHost, LinkOnceInformationSectionsAreShownAsInformation) {
  // The bytes form one unit header: the length 7 covers the 2-byte version 4, the 4-byte
  // abbreviation offset 0 and the address size 4. Three zero bytes follow it. Only the section's
  // name marks it as debug information, and it is listed under the usual .debug_info heading.
  std::string object = testsupport::compile(dir, target::elf_i386, "l.s",
                                            ".section .wox.linkonce.wi.x,\"\"\n.long 7\n.short 4\n.long 0\n.byte 4\n"
                                            ".byte 0,0,0\n");
  auto result = testsupport::run_program("ostrel", {"-Wi", object});
  EXPECT_NE(result.out.find("Contents of the .debug_info section:"), std::string::npos) << result.out;
}

}  // namespace
