// --dwarf=info, abbreviations, strings, type units and split DWARF on clang
// objects and ld.lld images; the expected texts come from the files' bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;
using testsupport::target;

// Both globals are initialized four-byte ints, so they lie in .data in this order, first at offset
// 0 and second at offset 4. The address checks below rest on that: adding a variable ahead of
// them, or changing a type, moves the expected 0 and 4.
const char two_globals[] = "int first = 1;\nint second = 2;\nint main(void) { return first + second; }\n";

// A plain substring search. An empty text is found in any output, so an expected text must not be
// empty or its check passes without testing anything.
bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

TEST(DwarfInfo, ObjectUnitsEntriesAndRelocatedLocations) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c", two_globals, {"-gdwarf-4"});
  // The producer is taken as the first string of .debug_str, up to its NUL, so the test need not
  // know the compiler's version text. This ties in with the "offset: 0x0" in the expected line
  // below: both hold as long as the producer string opens the section.
  std::string strings = testsupport::elf32_section_contents(testsupport::read_file(object), ".debug_str");
  std::string producer = strings.substr(0, strings.find('\0'));
  auto result = run_program("ostrel", {"-Wi", object});
  EXPECT_EQ(result.status, 0);
  const std::string &out = result.out;
  // Pieces are looked up separately because the unit's length varies: the first piece stops after
  // "0x" and the second resumes at " (32-bit)". The first entry is at <b> because a 32-bit version
  // 4 header takes 4 + 2 + 4 + 1 = 11 bytes. Its abbreviation number takes one more, which puts
  // the first attribute at <c>.
  for (const std::string &line :
       {std::string("Contents of the .debug_info section:\n\n  Compilation Unit @ offset 0x0:\n   Length:        0x"),
        std::string(" (32-bit)\n   Version:       4\n   Abbrev Offset: 0x0\n   Pointer Size:  4\n"),
        std::string(" <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"),
        "    <c>   DW_AT_producer    : (indirect string, offset: 0x0): " + producer + "\t\n",
        std::string("   DW_AT_language    : 12\t(ANSI C99)\n"), std::string("(DW_OP_addr: 0)"),
        std::string("(DW_OP_addr: 4)")})
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;

  // The same source as a COFF object. The entry is again expected at <b>, and the second variable
  // again at offset 4, so the result does not depend on the object format.
  std::string mingw = testsupport::compile(dir, target::mingw_i386, "g.c", two_globals, {"-gdwarf-4"});
  auto coff = run_program("ostrel", {"-Wi", mingw});
  EXPECT_TRUE(has(coff.out, " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n")) << coff.out;
  EXPECT_TRUE(has(coff.out, "(DW_OP_addr: 4)")) << coff.out;
}

TEST(DwarfInfo, ExecutablesShowLinkAddresses) {
  scratch_dir dir;
  // _start is the linker's default entry symbol, which two_globals does not define. The
  // std::string around the array is needed because two character arrays cannot be joined with +.
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c",
                                            std::string(two_globals) + "void _start(void) {}\n", {"-gdwarf-4"});
  std::string image = testsupport::link_elf(dir, "g", {object, "-o", dir.file("g")});
  std::string info = testsupport::elf32_section_contents(testsupport::read_file(image), ".debug_info");
  // The second variable's location block: length 5, DW_OP_addr, the address.
  size_t first = info.find(std::string("\x05\x03", 2));
  ASSERT_NE(first, std::string::npos);
  // The search resumes at first + 6, just past the first block: one length byte plus the five
  // bytes it counts. Starting there keeps bytes inside the first address from being taken for the
  // next block.
  size_t second = info.find(std::string("\x05\x03", 2), first + 6);
  ASSERT_NE(second, std::string::npos);
  char expected[64];
  // The address starts two bytes in, after the length and the opcode. Bytes 05 03 04 20 40 00
  // would give 0x402004 and the text "(DW_OP_addr: 402004)", without leading zeros or a 0x.
  std::snprintf(expected, sizeof expected, "(DW_OP_addr: %x)", testsupport::read_le(info, second + 2, 4));
  auto result = run_program("ostrel", {"--dwarf=info", image});
  EXPECT_TRUE(has(result.out, expected)) << expected << "\n" << result.out;
}

TEST(DwarfInfo, AbbreviationsAndStrings) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c", two_globals, {"-gdwarf-4"});
  auto result = run_program("ostrel", {"-Wa", object});
  // The last expected line is the pair of zeros that ends an abbreviation's attribute list; it is
  // shown as a line of its own, not swallowed as a terminator.
  for (const char *line : {"  Number TAG (0x0)\n", "   1      DW_TAG_compile_unit    [has children]\n",
                           "    DW_AT_producer     DW_FORM_strp\n", "    DW_AT value: 0     DW_FORM value: 0\n"})
    EXPECT_TRUE(has(result.out, line)) << line << result.out;
  result = run_program("ostrel", {"-Ws", object});
  EXPECT_TRUE(has(result.out, "Contents of the .debug_str section:\n\n  0x00000000 ")) << result.out;
}

TEST(DwarfInfo, TypeUnitsShowTheirSignatures) {
  scratch_dir dir;
  // The variables a and b use the two structs, so the compiler describes both types. With
  // -fdebug-types-section each type gets a unit of its own, hence the count of 2 below.
  std::string object = testsupport::compile(dir, target::elf_i386, "t.cpp",
                                            "struct A { int x; };\nstruct B { char c; };\nA a;\nB b;\n",
                                            {"-gdwarf-4", "-fdebug-types-section"});
  auto result = run_program("ostrel", {"-Wi", object});
  size_t count = 0;
  // Each search starts one character after the previous hit, so the loop moves forward and stops
  // at npos. A found label is therefore counted once.
  for (size_t at = result.out.find("   Signature:     0x"); at != std::string::npos;
       at = result.out.find("   Signature:     0x", at + 1))
    count++;
  EXPECT_EQ(count, 2u) << result.out;
  EXPECT_TRUE(has(result.out, "   Type Offset:   0x")) << result.out;
  EXPECT_TRUE(has(result.out, "(DW_TAG_type_unit)")) << result.out;
}

TEST(DwarfInfo, SplitDwarfSkeletonPackageAndAddressTable) {
  scratch_dir dir;
  // The object's name matters: -gsplit-dwarf derives the name of the split file from the output,
  // so s.o puts the full debug information in s.dwo, which the next line opens.
  std::string object = testsupport::compile(dir, target::elf_i386, "s.c", two_globals,
                                            {"-gdwarf-4", "-gsplit-dwarf"}, "s.o");
  std::string dwo = dir.file("s.dwo");
  auto split = run_program("ostrel", {"-Wi", dwo});
  EXPECT_TRUE(has(split.out, "Contents of the .debug_info.dwo section:")) << split.out << split.err;
  // Strings in the split file are referred to by index and not by offset, so the display has to go
  // through the string offsets to show this first one.
  EXPECT_TRUE(has(split.out, " (indexed string: 0x0): ")) << split.out;
  // The object keeps a skeleton unit that names the split file and points into the address table.
  // Both displays are requested in one run, so the three checks below share its output.
  auto skeleton = run_program("ostrel", {"-Wi", "--dwarf=addr", object});
  EXPECT_TRUE(has(skeleton.out, "DW_AT_WOX_dwo_name")) << skeleton.out;
  EXPECT_TRUE(has(skeleton.out, "DW_AT_WOX_addr_base")) << skeleton.out;
  // Entries 0 and 1 are the addresses of first and second, 0 and 4. The match ends after entry 1,
  // so further entries in the table do not affect it.
  EXPECT_TRUE(has(skeleton.out, "  For compilation unit at offset 0x0:\n\tIndex\tAddress\n\t0:\t00000000 \n\t1:\t00000004 \n"))
      << skeleton.out;
}

TEST(DwarfInfo, Version5UnitsWarnAndTheStatusStays) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c", two_globals, {"-gdwarf-5"});
  // A version 5 unit is reported on the error stream, yet the run still ends with status 0. The
  // last check makes sure that the refusal is the version message and not a complaint about
  // unhandled contents.
  auto result = run_program("ostrel", {"-W", object});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(has(result.err, "CU at offset 0 contains corrupt or unsupported version number: 5.\n")) << result.err;
  EXPECT_FALSE(has(result.err, "Unhandled"));
}

TEST(DwarfInfo, ContentsAndDisassemblyOfTheSectionAreUnchangedByTheDisplay) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, target::elf_i386, "g.c", two_globals, {"-gdwarf-4"});
  // Each option runs once alone and once with -W, and the outputs are compared from the section's
  // marker to the end. The DWARF text must therefore come before the marker. The wording also
  // matters: "Contents of section .debug_info:" cannot match the DWARF heading "Contents of the
  // .debug_info section:".
  for (const char *option : {"-s", "-D"}) {
    auto alone = run_program("ostrel", {option, "-j", ".debug_info", object});
    auto with_dwarf = run_program("ostrel", {"-W", option, "-j", ".debug_info", object});
    std::string marker = option[1] == 's' ? "Contents of section .debug_info:" : "Disassembly of section .debug_info:";
    size_t at = with_dwarf.out.find(marker);
    size_t alone_at = alone.out.find(marker);
    // These are assertions because the positions go to substr next, which throws when given npos.
    ASSERT_NE(at, std::string::npos) << option << with_dwarf.out;
    ASSERT_NE(alone_at, std::string::npos) << option;
    EXPECT_EQ(with_dwarf.out.substr(at), alone.out.substr(alone_at)) << option;
  }
}

}  // namespace

namespace {

TEST(DwarfLines, RawAndDecodedTablesOfAnObjectAndAnExecutable) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, target::elf_i386, "a.c", two_globals, {"-gdwarf-4"});
  auto raw = run_program("ostrel", {"-Wl", object});
  // The set address is 0x0 because main is the first code in an unlinked object. The line base of
  // -5 is a signed byte in the header, so it also shows that the field is read with its sign.
  for (const char *line : {"Raw dump of debug contents of section .debug_line:\n", "  DWARF Version:               4\n",
                           "  Maximum Ops per Instruction: 1\n", "  Line Base:                   -5\n",
                           "  Opcode 1 has 0 args\n", " The Directory Table (offset 0x", "  Entry\tDir\tTime\tSize\tName\n",
                           " Line Number Statements:\n", "  Extended opcode 2: set Address to 0x0\n", "End of Sequence\n"})
    EXPECT_TRUE(has(raw.out, line)) << line << raw.out;
  auto decoded = run_program("ostrel", {"-WL", object});
  // The compiler names the source by its full path: directory entry 1.
  EXPECT_TRUE(has(decoded.out, "Decoded dump of debug contents of section .debug_line:\n\nCU: " + dir.path() + "/a.c:\n"
                               "File name                            Line number    Starting address\n"))
      << decoded.out;
  EXPECT_TRUE(has(decoded.out, "                   0\n")) << decoded.out;

  // The version 2 header has no field for the maximum operations per instruction, which version 4
  // added. A reader that expected it there would take the following header fields one byte off, so
  // the line must be absent here.
  std::string v2 = testsupport::compile(dir, target::elf_i386, "b.c", two_globals, {"-gdwarf-2"}, "b.o");
  auto old = run_program("ostrel", {"-Wl", v2});
  EXPECT_TRUE(has(old.out, "  DWARF Version:               2\n")) << old.out;
  EXPECT_FALSE(has(old.out, "Maximum Ops"));
}

}  // namespace

namespace {

TEST(DwarfFrames, ObjectsExecutablesAndDebugFrames) {
  scratch_dir dir;
  // f comes first, so it starts .text: its frame entry has pc 0 in the object and the address of
  // .text in the image. _start is there as the entry symbol for the link.
  const char source[] = "int f(int x) { return x * 3; }\nvoid _start(void) { f(1); }\n";
  std::string object = testsupport::compile(dir, target::elf_i386, "e.c", source, {"-gdwarf-4"});
  auto listing = run_program("ostrel", {"-Wf", object});
  // The offsets follow from each other. The CIE's length 0x14 leaves out its own four bytes, so
  // the FDE starts at 0x18. The FDE's pointer field is at 0x18 + 4 = 0x1c and holds the distance
  // 0x1c back to the CIE, hence cie=00000000.
  for (const char *line : {"Contents of the .eh_frame section:\n\n00000000 00000014 00000000 CIE\n",
                           "  Augmentation:          \"zR\"\n", "  Data alignment factor: -4\n",
                           "  Augmentation data:     1b\n", "  DW_CFA_def_cfa: r4 (esp) ofs 4\n",
                           "  DW_CFA_offset: r8 (eip) at cfa-4\n", "00000018 0000001c 0000001c FDE cie=00000000 pc=00000000.."})
    EXPECT_TRUE(has(listing.out, line)) << line << listing.out;
  auto table = run_program("ostrel", {"-WF", object});
  // On entry to f the call has just pushed the return address, so the frame address is esp+4 and
  // ra is saved at c-4. Nothing is known of ebp yet, which shows as u.
  EXPECT_TRUE(has(table.out, "   LOC   CFA      ebp   ra      \n00000000 esp+4    u     c-4   \n")) << table.out;

  std::string image = testsupport::link_elf(dir, "e", {object, "-o", dir.file("e")});
  std::string bytes = testsupport::read_file(image);
  auto headers = testsupport::elf32_section_headers(bytes);
  char expected[64];
  // The address field is 12 bytes into an ELF32 section header, after the name, type and flags
  // words. Since f opens .text, this is also the pc of the first FDE.
  std::snprintf(expected, sizeof expected, "FDE cie=00000000 pc=%08x..",
                testsupport::read_le(bytes, headers[".text"].offset + 12, 4));
  auto linked = run_program("ostrel", {"-Wf", image});
  EXPECT_TRUE(has(linked.out, expected)) << expected << linked.out;

  // Without asynchronous unwind tables the frame data goes to .debug_frame, where a CIE is marked
  // by ffffffff and not by 0. Its version 4 form also records the pointer size, checked below.
  std::string plain = testsupport::compile(dir, target::elf_i386, "d.c", source,
                                           {"-gdwarf-4", "-fno-asynchronous-unwind-tables"}, "d.o");
  auto debug_frame = run_program("ostrel", {"-Wf", plain});
  EXPECT_TRUE(has(debug_frame.out, "00000000 00000010 ffffffff CIE\n")) << debug_frame.out;
  EXPECT_TRUE(has(debug_frame.out, "  Pointer Size:          4\n")) << debug_frame.out;
}

}  // namespace
