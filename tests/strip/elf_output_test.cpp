// Copies and strips written as ELF: read back, linked and run.  Each test
// first tries to write one small ELF object and skips while the library
// cannot write ELF files.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <utility>

#include "strip_fixture.h"

namespace {

using namespace strip_fixture;

// The listing without the file-offset column, which the writer may lay out
// differently, and without section symbols, which the writer gives every
// section.
std::string without_offsets(const std::string &text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.size() > 17 && line.compare(8, 8, " l    d ") == 0) continue;
    std::istringstream words(line);
    std::string idx, name, size, vma, lma, offset, align;
    if (words >> idx >> name >> size >> vma >> lma >> offset >> align &&
        isdigit(static_cast<unsigned char>(idx[0])) && align.rfind("2**", 0) == 0)
      line = idx + " " + name + " " + size + " " + vma + " " + lma + " " + align;
    out += line + "\n";
  }
  return out;
}

constexpr const char *exit_42_source =
    "static int answer(void) { return 42; }\n"
    "void _start(void) {\n"
    "  int code = answer();\n"
    "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(code));\n"
    "}\n";

constexpr const char *hi_source =
    "int puts(const char *);\nvoid exit(int);\nvoid _start(void) { puts(\"hi\"); exit(3); }\n";

TEST(StripElfOutput, CopyReadsBackTheSame) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::elf_i386, {"-gdwarf-4"});
  std::string exe_obj =
      testsupport::compile(dir, target::elf_i386, "exit42.c", exit_42_source, {"-fno-addrsig"});
  std::string exe = testsupport::link_elf(dir, "exit42", {"-static", "-e", "_start", exe_obj});
  for (const std::string &input : {obj, exe}) {
    std::string copy = dir.file("copy");
    ASSERT_EQ(tranbeck({input, copy}).status, 0) << input;
    EXPECT_EQ(without_offsets(listing({"-h", "-t", "-r"}, copy)),
              without_offsets(listing({"-h", "-t", "-r"}, input)))
        << input;
  }
}

TEST(StripElfOutput, CopiesLinkAndRun) {
  scratch_dir dir;
  std::string obj =
      testsupport::compile(dir, target::elf_i386, "exit42.c", exit_42_source, {"-fno-addrsig"});
  std::string copy = dir.file("copy.o");
  ASSERT_EQ(tranbeck({obj, copy}).status, 0);
  std::string unneeded = dir.file("unneeded.o");
  ASSERT_EQ(strip({"--strip-unneeded", "-o", unneeded, obj}).status, 0);
  for (const std::string &input : {copy, unneeded}) {
    std::string exe = testsupport::link_elf(dir, "linked", {"-static", "-e", "_start", input});
    ASSERT_FALSE(exe.empty()) << input;
    EXPECT_EQ(testsupport::run({exe}).status, 42) << input;
  }
}

TEST(StripElfOutput, StrippedExecutablesStillRun) {
  scratch_dir dir;
  std::string static_obj =
      testsupport::compile(dir, target::elf_i386, "exit42.c", exit_42_source, {"-fno-addrsig"});
  std::string static_exe =
      testsupport::link_elf(dir, "exit42", {"-static", "-e", "_start", static_obj});
  std::string hi_obj =
      testsupport::compile(dir, target::elf_i386, "hi.c", hi_source, {"-fno-addrsig"});
  std::string hi_exe = testsupport::link_elf(
      dir, "hi",
      {"-e", "_start", "-dynamic-linker", "/lib/ld-linux.so.2", hi_obj, "/lib32/libc.so.6"});
  ASSERT_FALSE(static_exe.empty());
  ASSERT_FALSE(hi_exe.empty());
  for (const char *level : {"-s", "-g", "--strip-unneeded"}) {
    std::string s = dir.file("s");
    std::string h = dir.file("h");
    ASSERT_EQ(strip({level, "-o", s, static_exe}).status, 0) << level;
    ASSERT_EQ(strip({level, "-o", h, hi_exe}).status, 0) << level;
    chmod(s.c_str(), 0755);
    chmod(h.c_str(), 0755);
    EXPECT_EQ(testsupport::run({s}).status, 42) << level;
    testsupport::run_result hi = testsupport::run({h});
    EXPECT_EQ(hi.status, 3) << level;
    EXPECT_EQ(hi.out, "hi\n") << level;
  }
}

// Each program header's type (from hdrscope -l) with the sections it covers.
std::vector<std::pair<std::string, std::string>> segments_of(const std::string &file) {
  std::istringstream in(testsupport::run_program("hdrscope", {"-l", "-W", file}).out);
  std::vector<std::pair<std::string, std::string>> segments;
  std::string line;
  bool in_headers = false, in_mapping = false;
  size_t next = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "Type") {
      in_headers = true;
    } else if (first == "Section") {
      in_headers = false;
    } else if (first == "Segment") {
      in_headers = false;
      in_mapping = true;
    } else if (in_headers && !first.empty() && first[0] != '[') {
      segments.push_back({first, ""});
    } else if (in_mapping && next < segments.size() && !first.empty()) {
      std::string name;
      while (words >> name) segments[next].second += name + " ";
      next++;
    }
  }
  return segments;
}

// The sections of every non-LOAD segment, by type, less one removed section.
std::map<std::string, std::string> non_load_sections(const std::string &file,
                                                     const std::string &removed = "") {
  std::map<std::string, std::string> by_type;
  for (auto &[type, sections] : segments_of(file)) {
    if (type == "LOAD") continue;
    std::string kept;
    std::istringstream names(sections);
    for (std::string name; names >> name;)
      if (name != removed) kept += name + " ";
    by_type[type] += kept + "| ";
  }
  return by_type;
}

// The build-id note of a file, found by the end of its name.
std::string build_id_note(const std::string &file) {
  const std::string ending = ".build-id";
  for (auto &[type, sections] : segments_of(file)) {
    std::istringstream names(sections);
    for (std::string name; names >> name;)
      if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
        return name;
  }
  return "";
}

// The address, memory size and alignment of each segment a removed note
// does not move (all but the LOADs and the notes), by type.
std::map<std::string, std::string> fixed_extents(const std::string &file) {
  std::istringstream in(testsupport::run_program("hdrscope", {"-l", "-W", file}).out);
  std::map<std::string, std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string type, offset, vaddr, paddr, filesz, memsz, flags, align;
    if (!(words >> type >> offset >> vaddr >> paddr >> filesz >> memsz >> flags) ||
        offset.rfind("0x", 0) != 0 || type == "LOAD" || type == "NOTE")
      continue;
    // A flags column of two words ("R E") shifts the alignment along.
    while (words >> align) {}
    found[type] += vaddr + " " + memsz + " " + align + " ";
  }
  return found;
}

constexpr const char *printf_source =
    "int printf(const char *, ...);\nvoid exit(int);\nint value = 42;\n"
    "void _start(void) { printf(\"hi %d\\n\", value); exit(3); }\n";

TEST(StripElfOutput, RewrittenSegmentsKeepTheirSections) {
  const std::string libc = "/lib32/libc.so.6";
  if (access(libc.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << libc;
  scratch_dir dir;
  std::string obj =
      testsupport::compile(dir, target::elf_i386, "hi.c", printf_source, {"-fno-addrsig"});
  std::string exe = testsupport::link_elf(
      dir, "hi", {"-e", "_start", "-dynamic-linker", "/lib/ld-linux.so.2", obj, libc});
  ASSERT_FALSE(exe.empty());

  // Removing the build-id note changes what a LOAD covers, so the program
  // headers are rebuilt; RELRO, whose sections stay where they were, stays
  // as it was, and every segment but the LOADs keeps its alignment.
  const std::string note = build_id_note(libc);
  ASSERT_FALSE(note.empty());
  std::map<std::string, std::string> expected = non_load_sections(libc, note);
  ASSERT_TRUE(expected.count("DYNAMIC") && expected.count("TLS") && expected.count("INTERP") &&
              expected.count("WOX_RELRO") && expected.count("WOX_STACK"));
  std::map<std::string, std::string> extents = fixed_extents(libc);
  struct run_case {
    const char *folder;
    std::vector<std::string> command;
  };
  mkdir(dir.file("copied").c_str(), 0755);
  mkdir(dir.file("stripped").c_str(), 0755);
  const run_case cases[] = {
      {"copied", {tranbeck_prog, "-R", note, libc, dir.file("copied/libc.so.6")}},
      {"stripped",
       {strip_prog, "--strip-unneeded", "-R", note, "-o", dir.file("stripped/libc.so.6"), libc}},
  };
  for (const run_case &c : cases) {
    ASSERT_EQ(testsupport::run(c.command).status, 0) << c.folder;
    std::string copy = dir.file(std::string(c.folder) + "/libc.so.6");
    EXPECT_EQ(non_load_sections(copy), expected) << c.folder;
    EXPECT_EQ(fixed_extents(copy), extents) << c.folder;
    testsupport::run_options with_library;
    with_library.env["LD_LIBRARY_PATH"] = dir.file(c.folder);
    testsupport::run_result hi = testsupport::run({exe}, with_library);
    EXPECT_EQ(hi.out, "hi 42\n") << c.folder << hi.err;
    EXPECT_EQ(hi.status, 3) << c.folder;
  }

  // New flags for .data rebuild an executable's headers too.
  std::string flagged = dir.file("flagged");
  ASSERT_EQ(
      tranbeck({"--set-section-flags", ".data=alloc,load,readonly,data", exe, flagged}).status, 0);
  // The writer gives a kept RELRO its memory size as its file size too (as
  // in a plain copy), so here its file range takes in the unloaded sections
  // behind it: its extent in memory is what is compared.
  std::map<std::string, std::string> flagged_sections = non_load_sections(flagged);
  std::map<std::string, std::string> exe_sections = non_load_sections(exe);
  EXPECT_TRUE(flagged_sections.erase("WOX_RELRO") && exe_sections.erase("WOX_RELRO"));
  EXPECT_EQ(flagged_sections, exe_sections);
  EXPECT_EQ(fixed_extents(flagged), fixed_extents(exe));
  chmod(flagged.c_str(), 0755);
  testsupport::run_result hi = testsupport::run({flagged});
  EXPECT_EQ(hi.out, "hi 42\n") << hi.err;
}

// A section of the read-only-after-relocation range removed: the range no
// longer protects what it did, so it goes, with one warning.
TEST(StripElfOutput, RelroWhoseSectionsMovedIsDroppedWithAWarning) {
  scratch_dir dir;
  std::string obj = testsupport::compile(
      dir, target::elf_i386, "relro.c",
      "int x = 1;\nint *const px = &x;\nint *const py = &x;\nint get(void) { return *px + *py; }\n",
      {"-fPIC", "-fno-addrsig"});
  std::string lib = testsupport::link_elf(dir, "librelro.so", {"-shared", obj});
  ASSERT_FALSE(lib.empty());
  ASSERT_TRUE(fixed_extents(lib).count("WOX_RELRO"));
  std::string out = dir.file("out.so");
  run_result r = tranbeck({"-R", ".data.rel.ro", lib, out});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning =
      lib + ": warning: RELRO segment dropped: the sections it covers have moved\n";
  EXPECT_TRUE(contains(r.err, warning)) << r.err;
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
  EXPECT_FALSE(fixed_extents(out).count("WOX_RELRO"));
  EXPECT_TRUE(fixed_extents(out).count("WOX_STACK"));
}

// A call that needs a relocation (the helper has a section of its own), a
// word addressed through one, and an exit with the sum.
constexpr const char *call_and_address_source =
    "__attribute__((section(\".text$helper\"))) int answer(void) { return 40; }\n"
    "int two = 2;\nint *where = &two;\n"
    "void start(void) {\n  int code = answer() + *where;\n"
    "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(code));\n}\n";

TEST(StripElfOutput, CrossFormatCopiesKeepCallsAndAddresses) {
  scratch_dir dir;
  // A PE object as ELF: COFF pc-relative fields count from the field's end.
  std::string pe = testsupport::compile(dir, target::mingw_i386, "pe.c", call_and_address_source,
                                        {"-fno-addrsig"});
  std::string as_elf = dir.file("as_elf.o");
  ASSERT_EQ(tranbeck({"-O", "elf32-i386", pe, as_elf}).status, 0);
  std::string exe = testsupport::link_elf(dir, "from_pe", {"-static", "-e", "_start", as_elf});
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(testsupport::run({exe}).status, 42);

  // An ELF object as PE: this target's relocation types, COFF fields.
  std::string elf = testsupport::compile(dir, target::elf_i386, "elf.c", call_and_address_source,
                                         {"-fno-addrsig", "-fno-pic"});
  std::string as_pe = dir.file("as_pe.obj");
  ASSERT_EQ(tranbeck({"--change-leading-char", "-O", "pe-i386", elf, as_pe}).status, 0);
  std::string relocations = listing({"-r"}, as_pe);
  EXPECT_TRUE(contains(relocations, "00000006 DISP32            _answer\n")) << relocations;
  EXPECT_TRUE(contains(relocations, "0000000c dir32             _where")) << relocations;
  EXPECT_TRUE(contains(relocations, "00000004 dir32             _two\n")) << relocations;
  std::string image = testsupport::link_pe(dir, "from_elf.exe",
                                           {"/entry:start", "/subsystem:console", "/nodefaultlib",
                                            "/safeseh:no", "/debug:dwarf", as_pe});
  ASSERT_FALSE(image.empty());
  std::string code = listing({"-d"}, image);
  size_t call = code.find("\tcall   ");
  ASSERT_NE(call, std::string::npos) << code;
  EXPECT_EQ(code.compare(code.find('<', call), 10, "<_answer>\n"), 0) << code;
}

// The flags and stored bytes of every section in the standard compressed
// form, by name.
std::map<std::string, std::string> compressed_sections(const std::string &file) {
  std::string bytes = testsupport::read_file(file);
  std::map<std::string, std::string> found;
  for (auto &[name, header] : testsupport::elf32_section_headers(bytes))
    if ((testsupport::read_le(bytes, header.offset + 8, 4) & 0x800) != 0)
      found[name] = testsupport::elf32_section_contents(bytes, name);
  return found;
}

TEST(StripElfOutput, CompressedDebugSectionsKeepTheirForm) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::elf_i386, {"-gz=zlib", "-gdwarf-4"});
  std::map<std::string, std::string> before = compressed_sections(obj);
  ASSERT_TRUE(before.count(".debug_info")) << "clang wrote no compressed .debug_info";
  std::string dwarf = listing({"--dwarf=info"}, obj);

  std::string copy = dir.file("copy.o");
  ASSERT_EQ(tranbeck({obj, copy}).status, 0);
  std::string in_place = copy_of(dir, obj, "in_place.o");
  ASSERT_EQ(strip({"-N", "next", in_place}).status, 0);
  for (const std::string &out : {copy, in_place}) {
    EXPECT_EQ(compressed_sections(out), before) << out;
    EXPECT_EQ(listing({"--dwarf=info"}, out), dwarf) << out;
  }
}

void put_le32(std::string &bytes, size_t at, uint32_t value) {
  bytes.replace(at, 4, testsupport::byte_builder().u32le(value).bytes);
}

// The object's `.rel.data` header claims 0xfcfffff8 bytes; with `twice`, a
// second header of the same section, as the compiler wrote it, follows the
// others: the file then holds two relocation tables of one kind for `.data`.
std::string relocation_size_bomb(const scratch_dir &dir, bool twice) {
  std::string bytes = testsupport::read_file(loc_object(dir, target::elf_i386));
  auto headers = testsupport::elf32_section_headers(bytes);
  EXPECT_TRUE(headers.count(".rel.data"));
  size_t header = headers[".rel.data"].offset;
  std::string original = bytes.substr(header, 40);
  put_le32(bytes, header + 20, 0xfcfffff8);
  if (twice) {
    size_t table = testsupport::read_le(bytes, 0x20, 4);
    size_t count = testsupport::read_le(bytes, 0x30, 2);
    std::string headers_bytes = bytes.substr(table, count * 40) + original;
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    put_le32(bytes, 0x20, static_cast<uint32_t>(bytes.size()));
    bytes.replace(0x30, 2,
                  testsupport::byte_builder().u16le(static_cast<uint16_t>(count + 1)).bytes);
    bytes += headers_bytes;
  }
  return dir.write(twice ? "two_tables.o" : "one_table.o", bytes);
}

TEST(StripElfOutput, RelocationTableLargerThanTheFileIsRefused) {
  struct shape {
    bool twice;
    const char *reason;
  };
  for (shape s : {shape{false, "File truncated"}, shape{true, "Bad value"}}) {
    scratch_dir dir;
    std::string hostile = relocation_size_bomb(dir, s.twice);
    std::string out = dir.file("out.o");
    run_result r = strip_in_small_address_space({"--strip-unneeded", "-o", out, hostile});
    EXPECT_EQ(r.status, 1) << s.reason;
    std::string message = strip_prog + ": " + hostile + ": " + s.reason + "\n";
    EXPECT_TRUE(r.err.size() >= message.size() &&
                r.err.compare(r.err.size() - message.size(), message.size(), message) == 0)
        << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << s.reason;
  }
}

TEST(StripElfOutput, LevelsOnObjects) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::elf_i386, {"-gdwarf-4"});
  std::string out = dir.file("out.o");
  ASSERT_EQ(strip({"-o", out, obj}).status, 0);
  EXPECT_TRUE(contains(listing({"-t"}, out), "no symbols"));
  ASSERT_EQ(strip({"-g", "-o", out, obj}).status, 0);
  std::string g = listing({"-h", "-t"}, out);
  EXPECT_TRUE(contains(g, " next\n")) << g;
  EXPECT_FALSE(contains(g, ".debug_info"));

  std::string dwo = loc_object(dir, target::elf_i386, {"-gdwarf-4", "-gsplit-dwarf=single"});
  ASSERT_EQ(strip({"--strip-dwo", "-o", out, dwo}).status, 0);
  std::string d = listing({"-h"}, out);
  EXPECT_FALSE(contains(d, ".dwo ")) << d;
  EXPECT_TRUE(contains(d, ".debug_info "));
}

TEST(StripElfOutput, OnlyKeepDebugMakesSectionsNobitsButKeepsNotes) {
  scratch_dir dir;
  std::string obj =
      testsupport::compile(dir, target::elf_i386, "note.s",
                           ".section .note.x,\"a\",@note\n.long 4,4,1\n.ascii \"abc\\0\"\n.long 7\n"
                           ".text\n.globl f\nf: ret\n",
                           {"-gdwarf-4"});
  std::string out = dir.file("debug.o");
  ASSERT_EQ(strip({"--only-keep-debug", "-o", out, obj}).status, 0);
  testsupport::run_result headers = testsupport::run_program("hdrscope", {"-S", "-W", out});
  EXPECT_TRUE(contains(headers.out, ".text             NOBITS")) << headers.out;
  EXPECT_FALSE(contains(headers.out, ".note.x           NOBITS")) << headers.out;
  std::string note = listing({"-s", "-j", ".note.x"}, out);
  EXPECT_TRUE(contains(note, "04000000 04000000 01000000 61626300")) << note;
  EXPECT_TRUE(contains(listing({"-h"}, out), ".debug_info"));
}

TEST(StripElfOutput, SectionGroupsFollowTheirKeySymbol) {
  scratch_dir dir;
  std::string obj = testsupport::compile(
      dir, target::elf_i386, "inl.cpp",
      "inline int twice(int x) { return 2 * x; }\nint use(int x) { return twice(x); }\n",
      {"-fno-addrsig"});
  std::string out = dir.file("out.o");
  // The group key reaches the output through the ELF private section data.
  ASSERT_EQ(tranbeck({obj, out}).status, 0);
  std::string groups = testsupport::run_program("hdrscope", {"-g", out}).out;
  EXPECT_TRUE(contains(groups, "[_Z5twicei]")) << groups;

  // With everything stripped a group goes unless its key symbol is kept.
  ASSERT_EQ(strip({"-s", "-o", out, obj}).status, 0);
  EXPECT_FALSE(contains(testsupport::run_program("hdrscope", {"-g", out}).out, "_Z5twicei"));
  ASSERT_EQ(strip({"-s", "-K", "_Z5twicei", "-o", out, obj}).status, 0);
  groups = testsupport::run_program("hdrscope", {"-g", out}).out;
  EXPECT_TRUE(contains(groups, "[_Z5twicei]")) << groups;
}

}  // namespace
