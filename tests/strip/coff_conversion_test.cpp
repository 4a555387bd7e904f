// ELF objects converted to PE objects: relocations keep their targets (the
// sections through COFF section symbols), the result links both ways, and
// types COFF cannot express are refused.
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <sstream>

#include "strip_fixture.h"

namespace {

using namespace strip_fixture;

// Strings, a read-only table of pointers to them, a static function reached
// through a read-only table, data holding a pointer, and unwind tables: the
// compiler addresses most of these through section symbols.  The exit
// status is 'e' + 'a' + 3 * 5 + 1.
constexpr const char *sections_source =
    "static const char *const words[] = {\"alpha\", \"beta\", \"gamma\"};\n"
    "static int scale(int x) { return x * 3 + 1; }\n"
    "static int (*const ops[])(int) = {scale};\n"
    "int total = 5;\nint *where = &total;\n"
    "void _start(void) {\n"
    "  int code = words[1][1] + words[2][1] + ops[0](*where);\n"
    "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(code));\n}\n";
constexpr int sections_status = 'e' + 'a' + 3 * 5 + 1;

// Each relocation as "section offset target", the target without the
// addend the listing shows.
std::vector<std::string> relocation_targets(const std::string &file) {
  std::istringstream in(listing({"-r"}, file));
  std::vector<std::string> found;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.rfind("RELOCATION RECORDS FOR [", 0) == 0) {
      section = line.substr(24, line.find(']') - 24);
      continue;
    }
    std::istringstream words(line);
    std::string offset, type, target;
    if (!(words >> offset >> type >> target) || offset == "OFFSET") continue;
    size_t sign = target.find_first_of("+-", 1);
    found.push_back(section + " " + offset + " " + target.substr(0, sign));
  }
  return found;
}

// A linked PE image read through its section table.
struct pe_image {
  std::string bytes;
  uint32_t image_base = 0;
  struct section {
    std::string name;  // as the header holds it, at most 8 bytes
    uint32_t address, size, position;
  };
  std::vector<section> sections;

  explicit pe_image(const std::string &file) : bytes(testsupport::read_file(file)) {
    uint32_t header = testsupport::read_le(bytes, 0x3c, 4);
    uint32_t count = testsupport::read_le(bytes, header + 6, 2);
    uint32_t optional = testsupport::read_le(bytes, header + 20, 2);
    image_base = testsupport::read_le(bytes, header + 24 + 28, 4);
    for (uint32_t i = 0, at = header + 24 + optional; i < count; i++, at += 40)
      sections.push_back({std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, 8)),
                          testsupport::read_le(bytes, at + 12, 4),
                          testsupport::read_le(bytes, at + 16, 4),
                          testsupport::read_le(bytes, at + 20, 4)});
  }
  uint32_t address_of(const std::string &name) const {
    for (const section &s : sections)
      if (s.name == name) return image_base + s.address;
    return 0;
  }
  // The file position of a loaded address; 0 when no section holds it.
  size_t position_of(uint32_t address) const {
    for (const section &s : sections)
      if (address >= image_base + s.address && address - image_base - s.address < s.size)
        return s.position + (address - image_base - s.address);
    return 0;
  }
  uint32_t word_at(uint32_t address) const {
    size_t at = position_of(address);
    return at != 0 ? testsupport::read_le(bytes, at, 4) : 0;
  }
  std::string string_at(uint32_t address) const {
    size_t at = position_of(address);
    return at != 0 ? std::string(bytes.c_str() + at) : "";
  }
};

// A symbol's value in symtell's listing of an object.
uint32_t symbol_value(const std::string &file, const std::string &name) {
  std::istringstream in(testsupport::run_program("symtell", {file}).out);
  std::string value, kind, symbol;
  while (in >> value >> kind >> symbol)
    if (symbol == name) return static_cast<uint32_t>(std::stoul(value, nullptr, 16));
  ADD_FAILURE() << name << " not in " << file;
  return 0;
}

TEST(StripCoffConversion, RelocationsKeepTheirTargetsAndLinkBothWays) {
  scratch_dir dir;
  std::string elf = testsupport::compile(dir, target::elf_i386, "sections.c", sections_source,
                                         {"-fno-pic", "-O0", "-fno-addrsig"});
  std::string pe = dir.file("sections.pe.o");
  ASSERT_EQ(tranbeck({"-O", "pe-i386", elf, pe}).status, 0);
  std::vector<std::string> targets = relocation_targets(elf);
  EXPECT_EQ(relocation_targets(pe), targets);
  EXPECT_NE(std::find(targets.begin(), targets.end(), ".rodata 00000000 .rodata.str1.1"),
            targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), ".eh_frame 00000020 .text"), targets.end());

  // Back to ELF: the program runs as the original does.
  std::string back = dir.file("sections.back.o");
  ASSERT_EQ(tranbeck({"-O", "elf32-i386", pe, back}).status, 0);
  for (const std::string &object : {elf, back}) {
    std::string exe = testsupport::link_elf(dir, "sections", {"-static", "-e", "_start", object});
    ASSERT_FALSE(exe.empty()) << object;
    EXPECT_EQ(testsupport::run({exe}).status, sections_status) << object;
  }

  // Linked as PE: the tables hold the addresses of the strings, of the
  // static function and of the data word.
  std::string named = dir.file("sections.obj");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", elf, named}).status, 0);
  std::string exe = testsupport::link_pe(
      dir, "sections.exe",
      {"/entry:_start", "/subsystem:console", "/nodefaultlib", "/safeseh:no", "/debug:dwarf",
       named});
  ASSERT_FALSE(exe.empty());
  pe_image image(exe);
  std::string map = testsupport::run_program("symtell", {exe}).out;
  uint32_t words = symbol_value(exe, "_words");
  uint32_t ops = symbol_value(exe, "_ops");
  uint32_t text = symbol_value(exe, "__start") - symbol_value(elf, "_start");
  EXPECT_EQ(image.string_at(image.word_at(words)), "alpha") << map;
  EXPECT_EQ(image.string_at(image.word_at(words + 4)), "beta") << map;
  EXPECT_EQ(image.string_at(image.word_at(words + 8)), "gamma") << map;
  EXPECT_EQ(image.word_at(ops), text + symbol_value(elf, "scale")) << map;
  EXPECT_EQ(image.word_at(symbol_value(exe, "_where")), symbol_value(exe, "_total")) << map;
  // The unwind entries' pc-relative starts land where the object's did.
  std::string unwind =
      testsupport::elf32_section_contents(testsupport::read_file(elf), ".eh_frame");
  uint32_t eh_frame = image.address_of(".eh_fram");
  ASSERT_NE(eh_frame, 0u) << map;
  int checked = 0;
  for (const std::string &t : targets) {
    if (t.rfind(".eh_frame ", 0) != 0) continue;
    uint32_t at = static_cast<uint32_t>(std::stoul(t.substr(10, 8), nullptr, 16));
    EXPECT_EQ(image.word_at(eh_frame + at) + eh_frame + at,
              text + testsupport::read_le(unwind, at, 4))
        << t;
    checked++;
  }
  EXPECT_EQ(checked, 2);
}

// Types with no COFF counterpart: the copy names the file, the section and
// the type, fails and writes nothing.
TEST(StripCoffConversion, GotPltAndTlsRelocationsAreRefused) {
  struct refused {
    const char *instruction;
    const char *type;
  };
  const refused cases[] = {
      {"call f@PLT", "R_386_PLT32"},
      {"movl x@GOT(%ebx), %eax", "R_386_GOT32X"},
      {"leal x@GOTOFF(%ebx), %eax", "R_386_GOTOFF"},
      {"addl $_GLOBAL_OFFSET_TABLE_, %ebx", "R_386_GOTPC"},
      {"movl %gs:x@ntpoff, %eax", "R_386_TLS_LE"},
      {"leal x@tlsgd(,%ebx,1), %eax", "R_386_TLS_GD"},
  };
  for (const refused &c : cases) {
    scratch_dir dir;
    std::string source = std::string(".text\nnop\n") + c.instruction + "\n";
    std::string obj = testsupport::compile(dir, target::elf_i386, "got.s", source);
    std::string out = dir.file("got.obj");
    run_result r = tranbeck({"-O", "pe-i386", obj, out});
    EXPECT_EQ(r.status, 1) << c.type;
    EXPECT_TRUE(contains(r.err, obj + ": unsupported relocation type " + c.type + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, obj + "[.text]: Bad value\n")) << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << c.type;
  }

  // The compiler's position-independent code, as the C library is built.
  scratch_dir dir;
  std::string pic = testsupport::compile(dir, target::elf_i386, "pic.c", sections_source,
                                         {"-fPIC", "-Wa,-mrelax-relocations=no", "-fno-addrsig"});
  std::string out = dir.file("pic.obj");
  run_result r = tranbeck({"-O", "pe-i386", pic, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "unsupported relocation type R_386_GOT")) << r.err;
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// Plain types of every width keep their fields.
TEST(StripCoffConversion, PlainTypesOfEveryWidthConvert) {
  scratch_dir dir;
  std::string obj = testsupport::compile(
      dir, target::elf_i386, "plain.s",
      ".text\nfar:\nnop\n.byte x\n.word x\n.long x\n.byte x-.\n.word x-.\n.long x-.\n"
      ".reloc ., R_386_NONE, 0\nret\n");
  std::string out = dir.file("plain.obj");
  ASSERT_EQ(tranbeck({"-O", "pe-i386", obj, out}).status, 0);
  std::string relocations = listing({"-r"}, out);
  for (const char *type : {" 8 ", " 16 ", " dir32 ", " DISP8 ", " DISP16 ", " DISP32 "})
    EXPECT_TRUE(contains(relocations, type)) << type << relocations;
}

}  // namespace
