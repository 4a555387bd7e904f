// ELF objects converted to PE objects: relocations keep their targets (the
// sections through COFF section symbols), the result links both ways, and
// types COFF cannot express are refused.  What one format says in its own
// way (weak symbols, COMDAT groups, compressed sections, calls through the
// PLT) the other says in its way, so that the linkers of both take it.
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
TEST(StripCoffConversion, GotAndTlsRelocationsAreRefused) {
  struct refused {
    const char *instruction;
    const char *type;
  };
  const refused cases[] = {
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

// The offset of the first relocation of `section` against `target` in an
// object's listing.
uint32_t relocation_offset(const std::string &file, const std::string &section,
                           const std::string &target) {
  for (const std::string &row : relocation_targets(file)) {
    std::istringstream words(row);
    std::string in, offset, name;
    words >> in >> offset >> name;
    if (in == section && name == target) return static_cast<uint32_t>(std::stoul(offset, nullptr, 16));
  }
  ADD_FAILURE() << target << " not relocated in " << file;
  return 0;
}

// Where the call whose field is at `field` goes.
uint32_t call_target(const pe_image &image, uint32_t field) {
  return field + 4 + image.word_at(field);
}

constexpr const char *exit_with_eax = "movl %eax, %ebx\nmovl $1, %eax\nint $0x80\n";

// A call through the PLT in code that is not position-independent is a
// plain call once linked statically.
TEST(StripCoffConversion, PltCallsConvertAsPlainCalls) {
  scratch_dir dir;
  std::string call = testsupport::compile(
      dir, target::elf_i386, "call.s",
      std::string(".text\n.globl _start\n_start:\ncall f@PLT\n") + exit_with_eax);
  std::string callee = testsupport::compile(dir, target::elf_i386, "callee.c",
                                            "int f(void) { return 42; }\n", {"-fno-pic"});
  std::string pe = dir.file("call.obj");
  ASSERT_EQ(tranbeck({"-O", "pe-i386", call, pe}).status, 0);
  EXPECT_TRUE(contains(listing({"-r"}, pe), "00000001 DISP32            f\n")) << listing({"-r"}, pe);

  // Back to ELF, the program gets f's value.
  std::string back = dir.file("call.back.o");
  ASSERT_EQ(tranbeck({"-O", "elf32-i386", pe, back}).status, 0);
  std::string exe = testsupport::link_elf(dir, "call", {"-static", "-e", "_start", back, callee});
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(testsupport::run({exe}).status, 42);

  // Linked as PE, the call reaches f.
  std::string named = dir.file("call.named.obj"), named_callee = dir.file("callee.obj");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", call, named}).status, 0);
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", callee, named_callee}).status, 0);
  std::string image_file =
      testsupport::link_pe(dir, "call.exe",
                           {"/entry:_start", "/subsystem:console", "/nodefaultlib", "/safeseh:no",
                            "/debug:dwarf", named, named_callee});
  ASSERT_FALSE(image_file.empty());
  pe_image image(image_file);
  EXPECT_EQ(call_target(image, symbol_value(image_file, "__start") + 1),
            symbol_value(image_file, "_f"));

  // C++ cleanup paths call the unwinder through the PLT.
  std::string cleanup = testsupport::compile(
      dir, target::elf_i386, "cleanup.cpp",
      "struct guard { ~guard(); };\nvoid may_throw();\n"
      "int cleanup() { guard g; may_throw(); return 1; }\n",
      {"-fno-pic", "-O1", "-fno-addrsig"});
  std::string cleanup_pe = dir.file("cleanup.obj");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", cleanup, cleanup_pe}).status, 0);
  EXPECT_TRUE(contains(listing({"-r"}, cleanup_pe), "DISP32            __Unwind_Resume\n"));
}

// COFF has no compressed form: the sections are written inflated, where
// their relocations point, as from an object compiled without compression.
TEST(StripCoffConversion, CompressedDebugSectionsConvertInflated) {
  scratch_dir dir;
  constexpr const char *source =
      "struct point { int x, y; const char *name; };\n"
      "static struct point points[4] = {{1, 2, \"one\"}, {3, 4, \"two\"}, {5, 6, \"three\"}, {7, "
      "8, \"four\"}};\n"
      "int sum(int n) { int s = 0; for (int i = 0; i < n && i < 4; i++) s += points[i].x * "
      "points[i].y; return s; }\n"
      "const char *name_of(int i) { return points[i & 3].name; }\n"
      "void _start(void) { int code = sum(4) + name_of(1)[1];\n"
      "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(code & 0xff)); }\n";
  const std::vector<std::string> flags{"-fno-pic", "-O2", "-g", "-fno-addrsig",
                                       "-fdebug-prefix-map=" + dir.path() + "=."};
  std::vector<std::string> packed_flags = flags;
  packed_flags.push_back("-gz=zlib");
  std::string plain = testsupport::compile(dir, target::elf_i386, "points.c", source, flags,
                                           "plain.o");
  std::string packed = testsupport::compile(dir, target::elf_i386, "points.c", source,
                                            packed_flags, "packed.o");
  // The standard compression header first: zlib.
  ASSERT_EQ(testsupport::read_le(
                testsupport::elf32_section_contents(testsupport::read_file(packed), ".debug_info"), 0, 4),
            1u);
  std::string from_plain = dir.file("plain.obj"), from_packed = dir.file("packed.obj");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", plain, from_plain}).status, 0);
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", packed, from_packed}).status, 0);
  EXPECT_EQ(testsupport::read_file(from_packed), testsupport::read_file(from_plain));
  EXPECT_FALSE(testsupport::link_pe(dir, "points.exe",
                                    {"/entry:_start", "/subsystem:console", "/nodefaultlib",
                                     "/safeseh:no", "/debug:dwarf", from_packed})
                   .empty());

  // A compression the library cannot inflate names the section.
  std::string bytes = testsupport::read_file(packed);
  testsupport::elf32_section_header info = testsupport::elf32_section_headers(bytes).at(".debug_info");
  bytes[testsupport::read_le(bytes, info.offset + 16, 4)] = 2;
  std::string odd = dir.file("odd.o"), out = dir.file("odd.obj");
  testsupport::write_file(odd, bytes);
  run_result r = tranbeck({"-O", "pe-i386", odd, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, odd + "[.debug_info]: cannot decompress the section: Bad value\n"))
      << r.err;
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// A weak definition and a weak variable, and a function that uses both:
// 7 + 5 unless something stronger defines wf.
constexpr const char *weak_source =
    "__attribute__((weak)) int wf(void) { return 7; }\n"
    "__attribute__((weak)) int wv = 5;\n"
    "int use(void) { return wf() + wv; }\n";
constexpr const char *strong_source = "int wf(void) { return 30; }\n";
constexpr const char *use_start =
    "int use(void);\n"
    "void _start(void) { __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(use())); }\n";

// ELF weak definitions are COFF weak externals whose defaults are the
// definitions; a weak reference's default is absolute 0.
TEST(StripCoffConversion, WeakSymbolsBecomeWeakExternalsWithDefaults) {
  scratch_dir dir;
  const std::vector<std::string> flags{"-fno-pic", "-O1", "-fno-addrsig"};
  std::string weak = testsupport::compile(dir, target::elf_i386, "weak.c", weak_source, flags);
  std::string strong = testsupport::compile(dir, target::elf_i386, "strong.c", strong_source, flags);
  std::string weak_pe = dir.file("weak.obj"), strong_pe = dir.file("strong.obj");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", weak, weak_pe}).status, 0);
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", strong, strong_pe}).status, 0);
  std::string symbols = listing({"-t"}, weak_pe);
  for (const char *entry :
       {"(sec  0)(fl 0x00)(ty   0)(scl 105) (nx 1) 0x00000000 _wf\nAUX lnno 3 size 0x0 tagndx 5\n"
        "[  5](sec  1)(fl 0x00)(ty   0)(scl   2) (nx 0) 0x00000000 .weak._wf.default._use\n",
        "(sec  0)(fl 0x00)(ty   0)(scl 105) (nx 1) 0x00000000 _wv\nAUX lnno 3 size 0x0 tagndx 9\n"
        "[  9](sec  2)(fl 0x00)(ty   0)(scl   2) (nx 0) 0x00000000 .weak._wv.default._use\n"})
    EXPECT_TRUE(contains(symbols, entry)) << symbols;

  // The call in use reaches the default alone, the strong definition beside
  // it.
  uint32_t field = relocation_offset(weak, ".text", "wf");
  const std::vector<std::string> link{"/entry:use", "/subsystem:console", "/nodefaultlib",
                                      "/safeseh:no", "/debug:dwarf"};
  std::vector<std::string> alone = link, beside = link;
  alone.push_back(weak_pe);
  beside.insert(beside.end(), {weak_pe, strong_pe});
  std::string alone_exe = testsupport::link_pe(dir, "alone.exe", alone);
  std::string beside_exe = testsupport::link_pe(dir, "beside.exe", beside);
  ASSERT_FALSE(alone_exe.empty());
  ASSERT_FALSE(beside_exe.empty());
  uint32_t text = symbol_value(alone_exe, "_use") - symbol_value(weak, "use");
  EXPECT_EQ(call_target(pe_image(alone_exe), text + field),
            symbol_value(alone_exe, ".weak._wf.default._use"));
  EXPECT_EQ(call_target(pe_image(beside_exe), text + field), symbol_value(beside_exe, "_wf"));

  // Back to ELF: weak definitions again.
  std::string start = testsupport::compile(dir, target::elf_i386, "start.c", use_start, flags);
  std::string back = dir.file("weak.back.o");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "elf32-i386", weak_pe, back}).status, 0);
  std::string exe = testsupport::link_elf(dir, "weak", {"-static", "-e", "_start", start, back});
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(testsupport::run({exe}).status, 12);
  exe = testsupport::link_elf(dir, "strong", {"-static", "-e", "_start", start, back, strong});
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(testsupport::run({exe}).status, 35);

  // A weak reference links to 0.
  std::string reference = testsupport::compile(
      dir, target::elf_i386, "reference.c",
      "extern __attribute__((weak)) int missing(void);\n"
      "int test(void) { return missing ? missing() : 3; }\n",
      flags);
  std::string reference_pe = dir.file("reference.obj");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", reference, reference_pe}).status, 0);
  EXPECT_TRUE(contains(listing({"-t"}, reference_pe),
                       "(sec -1)(fl 0x00)(ty   0)(scl   2) (nx 0) 0x00000000 "
                       ".weak._missing.default._test\n"));
  std::vector<std::string> test_link = {"/entry:test", "/subsystem:console", "/nodefaultlib",
                                        "/safeseh:no", reference_pe};
  EXPECT_FALSE(testsupport::link_pe(dir, "reference.exe", test_link).empty());
}

// A COFF weak external with a default is an ELF weak definition at the
// default.
TEST(StripCoffConversion, CoffWeakExternalsBecomeWeakDefinitions) {
  scratch_dir dir;
  const std::vector<std::string> flags{"-O1", "-fno-addrsig"};
  std::vector<std::string> objects;
  for (const auto &[name, source] : {std::pair{"weak.c", weak_source}, std::pair{"start.c", use_start}}) {
    std::string coff = testsupport::compile(dir, target::mingw_i386, name, source, flags);
    std::string elf = dir.file(std::string(name) + ".o");
    ASSERT_EQ(tranbeck({"--remove-leading-char", "-O", "elf32-i386", coff, elf}).status, 0) << name;
    objects.push_back(elf);
  }
  EXPECT_TRUE(contains(listing({"-t"}, objects[0]), " w    F .text\t00000000 wf\n"))
      << listing({"-t"}, objects[0]);
  std::vector<std::string> args{"-static", "-e", "_start"};
  args.insert(args.end(), objects.begin(), objects.end());
  std::string exe = testsupport::link_elf(dir, "weak", args);
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(testsupport::run({exe}).status, 12);

  args.push_back(testsupport::compile(dir, target::elf_i386, "strong.c", strong_source, {"-fno-pic"}));
  exe = testsupport::link_elf(dir, "strong", args);
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(testsupport::run({exe}).status, 35);
}

// Two C++ files sharing inline functions: 2 * 1 + 1 + 2 * 3 + 1.
constexpr const char *inline_sources[] = {
    "struct P { int v; P(int x) : v(x * 2) {} int get() const { return v + 1; } };\n"
    "int one(int x) { P p(x); return p.get(); }\n",
    "struct P { int v; P(int x) : v(x * 2) {} int get() const { return v + 1; } };\n"
    "int two(int x) { P p(x + 1); return p.get(); }\n",
};
constexpr int inline_status = 10;

// ELF COMDAT groups are COFF COMDAT sections (selection "any" for the
// member defining the key, associative for the others), and COFF COMDAT
// sections with their associated ones are ELF groups: the objects link
// without duplicate definitions, and run.
TEST(StripCoffConversion, ComdatGroupsCarryAcross) {
  const std::vector<std::vector<std::string>> flag_sets{
      {"-fno-pic", "-O0", "-fno-addrsig"},
      // Without unwind tables nothing relocates against the members, so the
      // input has no section symbols for them.
      {"-fno-pic", "-O0", "-fno-addrsig", "-fno-asynchronous-unwind-tables", "-fno-exceptions"},
  };
  for (const std::vector<std::string> &flags : flag_sets) {
    scratch_dir dir;
    std::string main = testsupport::compile(
        dir, target::mingw_i386, "main.cpp",
        "int one(int); int two(int);\nextern \"C\" int start() { return one(1) + two(2); }\n",
        {"-fno-addrsig"});
    std::vector<std::string> args{"/entry:start", "/subsystem:console", "/nodefaultlib",
                                  "/safeseh:no", main};
    for (int i = 0; i < 2; i++) {
      std::string name = "inline" + std::to_string(i);
      std::string elf = testsupport::compile(dir, target::elf_i386, name + ".cpp", inline_sources[i],
                                             flags);
      std::string pe = dir.file(name + ".obj");
      ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", elf, pe}).status, 0);
      std::string sections = listing({"-h"}, pe);
      EXPECT_TRUE(contains(sections, "LINK_ONCE_DISCARD (COMDAT __ZN1PC2Ei ")) << sections;
      EXPECT_FALSE(contains(sections, ".group")) << sections;
      args.push_back(pe);
    }
    EXPECT_FALSE(testsupport::link_pe(dir, "inline.exe", args).empty()) << flags.back();
  }

  scratch_dir dir;
  std::vector<std::string> args{"-static", "-e", "_start"};
  args.push_back(testsupport::compile(
      dir, target::elf_i386, "start.cpp",
      "int one(int); int two(int);\n"
      "extern \"C\" void _start() { int c = one(1) + two(2);\n"
      "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(c)); }\n",
      {"-fno-pic"}));
  for (int i = 0; i < 2; i++) {
    std::string name = "inline" + std::to_string(i);
    std::string coff = testsupport::compile(dir, target::mingw_i386, name + ".cpp", inline_sources[i],
                                            {"-O0", "-fno-addrsig"});
    std::string elf = dir.file(name + ".o");
    ASSERT_EQ(tranbeck({"--remove-leading-char", "-O", "elf32-i386", coff, elf}).status, 0);
    args.push_back(elf);
  }
  std::string groups = testsupport::run_program("hdrscope", {"-g", args.back()}).out;
  EXPECT_TRUE(contains(groups, "COMDAT group section [    1] `.group' [_ZN1PC2Ei] contains 1 sections:"))
      << groups;
  std::string exe = testsupport::link_elf(dir, "inline", args);
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(testsupport::run({exe}).status, inline_status);
}

// A group of two members: the second goes with the first in COFF, and an
// associated COFF section joins its leader's ELF group.
TEST(StripCoffConversion, GroupMembersAndAssociatedSections) {
  scratch_dir dir;
  std::string elf = testsupport::compile(
      dir, target::elf_i386, "pair.s",
      ".section .text.k,\"axG\",@progbits,k,comdat\n.weak k\nk:\nret\n"
      ".section .data.k,\"awG\",@progbits,k,comdat\n.long 1\n");
  std::string pe = dir.file("pair.obj");
  ASSERT_EQ(tranbeck({"-O", "pe-i386", elf, pe}).status, 0);
  std::string symbols = listing({"-t"}, pe);
  EXPECT_TRUE(contains(symbols, ".text.k\nAUX scnlen 0x1 nreloc 0 nlnno 0 checksum 0x0 assoc 0 comdat 2\n"))
      << symbols;
  EXPECT_TRUE(contains(symbols, ".data.k\nAUX scnlen 0x4 nreloc 0 nlnno 0 checksum 0x0 assoc 2 comdat 5\n"))
      << symbols;

  std::string coff = testsupport::compile(
      dir, target::mingw_i386, "pair.s",
      ".section .text$k,\"xr\",discard,_k\n.globl _k\n_k:\nret\n"
      ".section .data$k,\"dw\",associative,_k\n.long 1\n");
  std::string back = dir.file("pair.o");
  ASSERT_EQ(tranbeck({"-O", "elf32-i386", coff, back}).status, 0);
  std::string groups = testsupport::run_program("hdrscope", {"-g", back}).out;
  EXPECT_TRUE(contains(groups, "[_k] contains 2 sections:")) << groups;
  EXPECT_TRUE(contains(groups, ".text$k\n")) << groups;
  EXPECT_TRUE(contains(groups, ".data$k")) << groups;
}

// An extract keeps symbols only, so the groups, which list member contents,
// go; the rest is as for an object without groups.
TEST(StripCoffConversion, ExtractSymbolDropsGroups) {
  scratch_dir dir;
  std::string elf = testsupport::compile(dir, target::elf_i386, "inline.cpp", inline_sources[0],
                                         {"-fno-pic", "-O0", "-fno-addrsig"});
  std::string out = dir.file("inline.sym.o");
  run_result r = tranbeck({"--extract-symbol", elf, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(listing({"-h"}, out), ".group"));
  std::string symbols = listing({"-t"}, out);
  for (const char *name : {" _Z3onei\n", " _ZN1PC2Ei\n", " _ZNK1P3getEv\n"})
    EXPECT_TRUE(contains(symbols, name)) << symbols;
}

}  // namespace
