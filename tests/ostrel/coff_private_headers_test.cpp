// -p on PE/COFF files: the header fields, the data directories and the
// tables read from the import, export, function-table and base relocation
// sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ostrel_inputs.h"
#include "support/test_support.h"

namespace {

using namespace ostrel_inputs;
using testsupport::run_options;
using testsupport::run_program;
using testsupport::scratch_dir;

// The date of a zero time stamp is the same everywhere in this zone.
run_options utc() {
  // Runs in this file pass these options because the expected Time/Date lines are fixed text; in a
  // zone west of Greenwich a zero stamp would fall on the last day of 1969.
  run_options options;
  options.env["TZ"] = "UTC";
  return options;
}

// The index is the data directory's number, so the order matters: zero_header_fields prints each
// name next to its own index. The text has to match the program's output byte for byte, spelling
// and brackets included.
const char *const directory_names[16] = {
    "Export Directory [.edata (or where ever we found it)]",
    "Import Directory [parts of .idata]",
    "Resource Directory [.rsrc]",
    "Exception Directory [.pdata]",
    "Security Directory",
    "Base Relocation Directory [.reloc]",
    "Debug Directory",
    "Description Directory",
    "Special Directory",
    "Thread Storage Directory [.tls]",
    "Load Configuration Directory",
    "Bound Import Directory",
    "Import Address Table Directory",
    "Delay Import Directory",
    "CLR Runtime Header",
    "Reserved",
};

// What an object without an optional header shows: zero fields, no names.
std::string zero_header_fields() {
  // Some fields end in a newline and others begin with one, so a field can't be moved or dropped
  // without checking its neighbours. Zero magic has no name after it, while the zero subsystem
  // still prints (unspecified).
  std::string out =
      "\nCharacteristics 0x0\n"
      "\nTime/Date\t\tThu Jan  1 00:00:00 1970\n"
      "Magic\t\t\t0000"
      "\nMajorLinkerVersion\t0\n"
      "MinorLinkerVersion\t0\n"
      "SizeOfCode\t\t00000000\n"
      "SizeOfInitializedData\t00000000\n"
      "SizeOfUninitializedData\t00000000\n"
      "AddressOfEntryPoint\t00000000"
      "\nBaseOfCode\t\t00000000"
      "\nBaseOfData\t\t00000000"
      "\nImageBase\t\t00000000"
      "\nSectionAlignment\t00000000"
      "\nFileAlignment\t\t00000000"
      "\nMajorOSystemVersion\t0\n"
      "MinorOSystemVersion\t0\n"
      "MajorImageVersion\t0\n"
      "MinorImageVersion\t0\n"
      "MajorSubsystemVersion\t0\n"
      "MinorSubsystemVersion\t0\n"
      "Win32Version\t\t00000000\n"
      "SizeOfImage\t\t00000000\n"
      "SizeOfHeaders\t\t00000000\n"
      "CheckSum\t\t00000000\n"
      "Subsystem\t\t00000000\t(unspecified)"
      "\nDllCharacteristics\t00000000\n"
      "SizeOfStackReserve\t00000000"
      "\nSizeOfStackCommit\t00000000"
      "\nSizeOfHeapReserve\t00000000"
      "\nSizeOfHeapCommit\t00000000"
      "\nLoaderFlags\t\t00000000\n"
      "NumberOfRvaAndSizes\t00000000\n"
      "\nThe Data Directory\n";
  char line[128];
  // The index prints as one hex digit, so entry 10 comes out as a and entry 15 as f. The longest
  // line, that of entry 0, is 80 characters with its newline and fits the buffer.
  for (int i = 0; i < 16; i++) {
    snprintf(line, sizeof line, "Entry %1x 00000000 00000000 %s\n", i, directory_names[i]);
    out += line;
  }
  return out;
}

// Lays out the low width bytes of each word, lowest byte first: 0x3010 with width 2 gives 10 30.
// Higher bytes are dropped without notice, and width must not exceed 4, since a shift by 32 or
// more is undefined for a 32-bit word.
std::string le_bytes(const std::vector<uint32_t> &words, int width) {
  std::string out;
  for (uint32_t w : words)
    for (int i = 0; i < width; i++) out += static_cast<char>((w >> (8 * i)) & 0xff);
  return out;
}

// With neither a .pdata nor a .reloc section, one newline follows the data directory. The whole
// output is compared, so a stray table heading would fail the test.
TEST(OstrelPrivateHeaders, ObjectWithoutTables) {
  scratch_dir dir;
  coff_object o;
  o.sections = {{".text", 0x60000020, std::string(4, '\xc3')}};
  std::string file = dir.write("t.obj", o.bytes());
  auto r = run_program("ostrel", {"-p", file}, utc());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + file + ":     file format pe-i386\n" + zero_header_fields() + "\n");
}

TEST(OstrelPrivateHeaders, FunctionTableAndBaseRelocationsOfSections) {
  scratch_dir dir;
  coff_object o;
  // One whole function-table entry in a virtual size of 30, then an empty one.
  std::string pdata = le_bytes({0x1000, 0x1010, 0x2003, 0x3000, 0x1005}, 4) + std::string(20, '\0');
  // HIGHLOW at 0x10, HIGHADJ with its extra entry, a type past the table.
  std::string reloc = le_bytes({0x1000, 16}, 4) + le_bytes({0x3010, 0x4020, 0x1234, 0xd005}, 2);
  // Only 20 of the 30 bytes form a whole entry, hence the warning and the single row. In that row
  // the handler 0x2003 and the prologue end 0x1005 lose their low two bits and show as 2000 and
  // 1004, while the mask column shows 5. The relocation block's 16 bytes are 8 of header and four
  // 2-byte entries. Entry 0x3010 splits into type 3 and offset 0x10, which added to the page
  // 0x1000 gives 1010. Entry 0x4020 takes the next word, 1234, as its value, so the numbering goes
  // from 1 to 3.
  o.sections = {{".pdata", 0x40000040, pdata, 30}, {".reloc", 0x42000040, reloc}};
  std::string file = dir.write("t.obj", o.bytes());
  auto r = run_program("ostrel", {"-p", file}, utc());
  EXPECT_EQ(r.status, 0) << r.err;
  // The comparison also fixes the order, function table before relocations, and that the size
  // warning goes to standard output among the tables.
  EXPECT_EQ(r.out, "\n" + file + ":     file format pe-i386\n" + zero_header_fields() +
                       "Warning, .pdata section size (30) is not a multiple of 20\n"
                       "\nThe Function Table (interpreted .pdata section contents)\n"
                       " vma:\t\tBegin    End      EH       EH       PrologEnd  Exception\n"
                       "     \t\tAddress  Address  Handler  Data     Address    Mask\n"
                       " 00000000\t00001000 00001010 00002000 00003000 00001004   5\n"
                       "\n\nPE File Base Relocations (interpreted .reloc section contents)\n"
                       "\nVirtual Address: 00001000 Chunk size 16 (0x10) Number of fixups 4\n"
                       "\treloc    0 offset   10 [1010] HIGHLOW\n"
                       "\treloc    1 offset   20 [1020] HIGHADJ (1234)\n"
                       "\treloc    3 offset    5 [1005] UNKNOWN\n\n");
}

// A block that claims more entries than the section holds, and one too
// short for its own header: neither reads outside the section.
TEST(OstrelPrivateHeaders, HostileRelocationBlocks) {
  scratch_dir dir;
  // The first block claims 0x400 bytes, so the heading counts (1024 - 8) / 2 = 508 fixups, yet the
  // section has room for one and one is listed. The second claims 4 bytes, less than its 8-byte
  // header, so it gets no heading and the words behind it are not listed either.
  const struct {
    std::string reloc;
    std::string listing;
  } rows[] = {
      {le_bytes({0x2000, 0x400}, 4) + le_bytes({0x3004}, 2),
       "\nVirtual Address: 00002000 Chunk size 1024 (0x400) Number of fixups 508\n"
       "\treloc    0 offset    4 [2004] HIGHLOW\n"},
      {le_bytes({0x2000, 4}, 4) + le_bytes({0x3004, 0x3008}, 2), ""},
  };
  for (const auto &row : rows) {
    coff_object o;
    o.sections = {{".reloc", 0x42000040, row.reloc}};
    std::string file = dir.write("t.obj", o.bytes());
    auto r = run_program("ostrel", {"-p", file}, utc());
    EXPECT_EQ(r.status, 0) << r.err;
    // The header fields are pinned by the tests above, so only the text from the relocation
    // heading on is compared. The assertion has to come before substr, which throws when given
    // npos.
    size_t at = r.out.find("\n\nPE File");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.out.substr(at),
              "\n\nPE File Base Relocations (interpreted .reloc section contents)\n" + row.listing +
                  "\n");
  }
}

// Each directory pair holds an address relative to image_base, then a size.
struct image_headers {
  uint32_t image_base = 0;
  uint32_t directory[16][2] = {};
};

// Finds the values the tables' headings are built from without relying on the program under test.
// The word at 60 locates the PE signature; 4 bytes of signature and 20 of file header lie before
// the optional header, hence 24. The offsets 28 and 96 hold for 32-bit PE32 images only. A file
// that is too short makes at() throw.
image_headers read_headers(const std::string &bytes) {
  auto le = [&](size_t at) {
    uint32_t v = 0;
    // The cast keeps bytes of 0x80 and above from being sign-extended over the bytes already
    // gathered.
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return v;
  };
  image_headers h;
  size_t optional = le(60) + 24;
  h.image_base = le(optional + 28);
  for (int i = 0; i < 16; i++) {
    h.directory[i][0] = le(optional + 96 + 8 * i);
    h.directory[i][1] = le(optional + 100 + 8 * i);
  }
  return h;
}

// A DLL and an EXE that imports from it through the DLL's import library.
TEST(OstrelPrivateHeaders, LinkedImportAndExportTables) {
  scratch_dir dir;
  std::string dll_object = testsupport::compile(
      dir, testsupport::target::mingw_i386, "dll.c",
      "__declspec(dllexport) int counter = 5;\n"
      "__declspec(dllexport) int next(void) { return ++counter; }\n");
  std::string use_object = testsupport::compile(dir, testsupport::target::mingw_i386, "use.c",
                                                "extern int next(void);\n"
                                                "int start(void) { return next(); }\n");
  // The path is fixed before either link because the DLL's link writes the import library there
  // and the EXE's link reads it, so the DLL has to be linked first.
  std::string lib = dir.file("hello.lib");
  // A zero time stamp makes the Time/Date line predictable. The DLL has no entry function and
  // pulls in no runtime, so it has no imports of its own.
  std::string dll = testsupport::link_pe(dir, "hello.dll",
                                         {"-lldmingw", "/dll", "/noentry", "/nodefaultlib",
                                          "/timestamp:0", "/implib:" + lib, dll_object});
  std::string exe = testsupport::link_pe(dir, "use.exe",
                                         {"-lldmingw", "/nodefaultlib", "/entry:start",
                                          "/subsystem:console", "/timestamp:0", use_object, lib});
  ASSERT_FALSE(exe.empty());

  auto r = run_program("ostrel", {"-p", exe}, utc());
  EXPECT_EQ(r.status, 0) << r.err;
  image_headers h = read_headers(testsupport::read_file(exe));
  // A zero address would mean there is no import directory, and the line built below would then
  // name the bare image base.
  ASSERT_NE(h.directory[1][0], 0u);
  char line[128];
  // The program prints an absolute address, so the relative one from the directory is added to the
  // image base.
  snprintf(line, sizeof line, "\nThere is an import table in .rdata at 0x%x\n",
           h.image_base + h.directory[1][0]);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nTime/Date\t\tThu Jan  1 00:00:00 1970\nMagic\t\t\t010b\t(PE32)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n\tDLL Name: hello.dll\n\tvma:  Hint/Ord Member-Name Bound-To\n"),
            std::string::npos);
  // The digits before the name depend on where the linker puts things, so a pattern stands for
  // them. The blank line after next shows that no further name is imported from this DLL.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\t[0-9a-f]{4}\t    0  next\n\n")));
  // The table ends with an all-zero entry.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\n [0-9a-f]{8}\t00000000 00000000 00000000 00000000 00000000\n")));

  r = run_program("ostrel", {"-p", dll}, utc());
  EXPECT_EQ(r.status, 0) << r.err;
  h = read_headers(testsupport::read_file(dll));
  snprintf(line, sizeof line, "\nThere is an export table in .rdata at 0x%x\n",
           h.image_base + h.directory[0][0]);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nThe Export Tables (interpreted .rdata section contents)\n\n"
                       "Export Flags \t\t\t0\nTime/Date stamp \t\t0\nMajor/Minor \t\t\t0/0\n"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nName \t\t\t\t[0-9a-f]{8} hello.dll\n")));
  // Both exports carry names, and the table lists them alphabetically, which here is also the
  // order of their numbers.
  EXPECT_NE(r.out.find("\n[Ordinal/Name Pointer] Table\n\t[   1] counter\n\t[   2] next\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("There is an import table"), std::string::npos);
}

}  // namespace
