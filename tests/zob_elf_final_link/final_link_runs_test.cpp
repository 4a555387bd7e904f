// Programs and shared objects linked by the test link driver run, alone and
// beside ld.lld, and their dynamic parts match ld.lld's structurally.
#include <algorithm>
#include <set>
#include <sstream>

#include "tests/zob_elf_final_link/final_link_fixture.h"

namespace {

using finallink::hdrscope;
using finallink::link;
using finallink::object;
using finallink::run_here;
using testsupport::scratch_dir;

// Builds small 32-bit x86 sources in a fresh scratch directory, links them with the driver under
// test, and judges the result by exit status, captured output and the text hdrscope prints. The
// helpers turn that text into sets, so a comparison with ld.lld's link ignores order, addresses
// and repeats. Steps within a test rely on files left by earlier ones: objects come before links,
// and a shared object before the programs that name it. ASSERT checks stop a test where the later
// steps would have nothing to work on.
const char exit42_source[] =
    ".globl _start\n.text\n_start:\n  movl $1, %eax\n  movl $42, %ebx\n  int $0x80\n";

// Two objects: .data, .bss, a common, .rodata strings, .eh_frame and an
// .init_array entry; the status is 10 + 5 + 15 + 3 = 33.
const char first_c[] =
    "extern int counter;\nint shared_common;\nextern const char *greeting(void);\n"
    "static int table[4] = {1, 2, 3, 4};\nstatic int zeroed[8];\n"
    "static void bump(void) { counter += 10; }\n"
    "__attribute__((used, section(\".init_array\"))) static void (*init_entry)(void) = bump;\n"
    "static __attribute__((noreturn)) void leave(int status) {\n"
    "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(status));\n"
    "  __builtin_unreachable();\n}\n"
    "void _start(void) {\n  init_entry();\n  const char *g = greeting();\n  int s = 0;\n"
    "  for (int i = 0; i < 4; ++i) s += table[i] + zeroed[i];\n"
    "  while (*g) s += 1, g++;\n  shared_common = 3;\n  leave(s + counter + shared_common);\n}\n";
// counter starts at 5 here and bump in the other object adds 10, so it contributes 15; "hello"
// contributes its 5 letters. shared_common is a tentative definition in both sources, so the
// linker has to merge the two into one common.
const char second_c[] =
    "int counter = 5;\nint shared_common;\nconst char *greeting(void) { return \"hello\"; }\n";

// Compiled with -fPIC, the library reaches lib_data through the GOT, which lets the dynamic loader
// direct it to a copy held in the program.
const char lib_c[] =
    "int puts(const char *);\nint lib_data = 40;\n"
    "int lib_add(int x) { puts(\"from the library\"); return x + lib_data; }\n";
// The copy of lib_data the program changes is the one the library reads:
// 1 + 41.
const char main_c[] =
    "extern int lib_data;\nint lib_add(int);\n__attribute__((noreturn)) void exit(int);\n"
    "void _start(void) { lib_data += 1; exit(lib_add(1)); }\n";

// The tag names of the dynamic section, as a set.
std::set<std::string> dynamic_tags(const std::string &path) {
  std::vector<std::string> tags = finallink::dynamic_tag_order(path);
  // The set drops order and repeats, so count() gives 0 or 1 however many NEEDED entries the file
  // has.
  return {tags.begin(), tags.end()};
}

std::set<std::string> words_matching(const std::string &text, const std::string &prefix) {
  std::set<std::string> out;
  std::istringstream in(text);
  // rfind with position 0 can match only at the start of the word, so this is a prefix test. Two
  // relocations of one type leave a single entry, so callers compare which types occur, not how
  // many.
  for (std::string word; in >> word;)
    if (word.rfind(prefix, 0) == 0) out.insert(word);
  return out;
}

// Names of the dynamic symbols.
std::set<std::string> dynamic_names(const std::string &path) {
  std::set<std::string> names;
  std::istringstream in(hdrscope({"--dyn-syms", "-W", path}));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // A symbol row is taken to be exactly eight words, the first ending in a colon; rows of
    // another shape are skipped. The name is cut at '@', so name@VER gives name; without an '@',
    // find returns npos and substr keeps the whole word.
    if (f.size() == 8 && f[0].back() == ':') names.insert(f[7].substr(0, f[7].find('@')));
  }
  return names;
}

TEST(ElfLinkRuns, StaticProgramsExitWithTheirStatus) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  object(dir, "st.s", exit42_source);
  ASSERT_EQ(link(dir, {"-static", "-o", "st", "st.o"}).status, 0);
  EXPECT_EQ(run_here(dir, "st").status, 42);

  // -fcommon keeps shared_common a common symbol in both objects; as ordinary definitions the two
  // would clash.
  object(dir, "first.c", first_c, {"-O1", "-fcommon", "-fno-pic"});
  object(dir, "second.c", second_c, {"-O1", "-fcommon", "-fno-pic"});
  auto linked = link(dir, {"-static", "-o", "two", "first.o", "second.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  // Merging the commons and placing .init_array must not produce even a warning.
  EXPECT_EQ(linked.err, "");
  EXPECT_EQ(run_here(dir, "two").status, 33);
}

TEST(ElfLinkRuns, DynamicProgramPrintsAndExits) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  // The program supplies its own _start, so no C startup code is linked. It ends through exit
  // rather than a raw system call because exit flushes the text puts may have left buffered. With
  // -fno-pic the calls are direct, so the linker has to route them through PLT entries.
  object(dir, "dyn.c",
         "int puts(const char *);\n__attribute__((noreturn)) void exit(int);\n"
         "void _start(void) { puts(\"dynamic hello\"); exit(7); }\n",
         {"-O1", "-fno-pic"});
  auto linked = link(dir, {"--dynamic-linker", finallink::loader_path, "--job", "emit_hash",
                           "--job", "emit_wox_hash", "-o", "dyn", "dyn.o", finallink::libc_path,
                           finallink::loader_path});
  ASSERT_EQ(linked.status, 0) << linked.err;
  auto ran = run_here(dir, "dyn");
  EXPECT_EQ(ran.status, 7);
  EXPECT_EQ(ran.out, "dynamic hello\n");

  // Beside ld.lld's link of the same object: the same dynamic symbols, tags,
  // relocation types and version need, never the same bytes.
  std::string lld = testsupport::link_elf(
      dir, "dyn_lld",
      {"--hash-style=both", "-dynamic-linker", finallink::loader_path, dir.file("dyn.o"),
       finallink::libc_path, finallink::loader_path});
  ASSERT_FALSE(lld.empty());
  EXPECT_EQ(dynamic_names(dir.file("dyn")), dynamic_names(lld));
  std::set<std::string> ours = dynamic_tags(dir.file("dyn")), theirs = dynamic_tags(lld);
  // Presence is compared, not value or position: a tag missing from both files passes, and one
  // found in a single file fails.
  for (const char *tag : {"NEEDED", "HASH", "STRTAB", "SYMTAB", "STRSZ", "SYMENT", "PLTGOT",
                          "PLTRELSZ", "PLTREL", "JMPREL", "DEBUG", "VERSYM", "VERNEED",
                          "VERNEEDNUM"})
    EXPECT_EQ(ours.count(tag), theirs.count(tag)) << tag;
  // WOX_HASH is checked in our output alone, as the result of the emit_wox_hash job.
  EXPECT_EQ(ours.count("WOX_HASH"), 1u);
  EXPECT_EQ(words_matching(hdrscope({"-r", dir.file("dyn")}), "R_386_"),
            words_matching(hdrscope({"-r", lld}), "R_386_"));
  std::string versions = hdrscope({"-V", dir.file("dyn")});
  EXPECT_NE(versions.find("File: libc.so.6"), std::string::npos) << versions;
  EXPECT_NE(versions.find("GLIBC_2.0"), std::string::npos) << versions;
}

TEST(ElfLinkRuns, SharedObjectWithCopyRelocationAndPlt) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  object(dir, "lib.c", lib_c, {"-O1", "-fPIC"});
  // The same source is compiled twice. Without PIC the code addresses lib_data directly, and that
  // is what forces the copy relocation looked for below.
  object(dir, "main.c", main_c, {"-O1", "-fno-pic"});
  object(dir, "mainpie.c", main_c, {"-O1", "-fPIE"});
  auto shared = link(dir, {"-shared", "--job", "emit_hash", "-soname", "libt.so", "-o",
                           "libt.so", "lib.o", finallink::libc_path, finallink::loader_path});
  ASSERT_EQ(shared.status, 0) << shared.err;
  // These inputs follow the object in both program links, and libt.so must already have been
  // linked by the step above.
  std::vector<std::string> tail{"libt.so", finallink::libc_path, finallink::loader_path};
  std::vector<std::string> program{"--job", "emit_hash", "--dynamic-linker",
                                   finallink::loader_path, "-o", "prog", "main.o"};
  program.insert(program.end(), tail.begin(), tail.end());
  ASSERT_EQ(link(dir, program).status, 0);
  auto ran = run_here(dir, "prog");
  EXPECT_EQ(ran.out, "from the library\n");
  // The program raises its copy of lib_data from 40 to 41 and the library adds 1, giving 42. A
  // library still reading its own 40 would give 41.
  EXPECT_EQ(ran.status, 42);
  EXPECT_NE(hdrscope({"-r", dir.file("prog")}).find("R_386_COPY"), std::string::npos);

  std::vector<std::string> pie{"-pie", "--job", "emit_hash", "--dynamic-linker",
                               finallink::loader_path, "-o", "progpie", "mainpie.o"};
  pie.insert(pie.end(), tail.begin(), tail.end());
  ASSERT_EQ(link(dir, pie).status, 0);
  auto ran_pie = run_here(dir, "progpie");
  EXPECT_EQ(ran_pie.out, "from the library\n");
  // The PIE must behave the same, but how it reaches lib_data is left open: no relocation type is
  // checked here.
  EXPECT_EQ(ran_pie.status, 42);

  // ld.lld takes this shared object as an input.
  std::string lld = testsupport::link_elf(
      dir, "prog_lld",
      {"-dynamic-linker", finallink::loader_path, dir.file("main.o"), dir.file("libt.so"),
       finallink::libc_path, finallink::loader_path});
  ASSERT_FALSE(lld.empty());
  // Running the program shows that ld.lld could read libt.so and that the symbols it found there
  // bind correctly at run time.
  EXPECT_EQ(run_here(dir, "prog_lld").status, 42);
  std::string soname = hdrscope({"-d", dir.file("libt.so")});
  EXPECT_NE(soname.find("Library soname: [libt.so]"), std::string::npos);

  // Beside ld.lld's shared object of the same object.
  std::string lld_so = testsupport::link_elf(
      dir, "libt_lld.so",
      {"-shared", "--hash-style=both", "-soname", "libt.so", dir.file("lib.o"),
       finallink::libc_path, finallink::loader_path});
  ASSERT_FALSE(lld_so.empty());
  EXPECT_EQ(dynamic_names(dir.file("libt.so")), dynamic_names(lld_so));
  std::set<std::string> ours = dynamic_tags(dir.file("libt.so")), theirs = dynamic_tags(lld_so);
  // REL, RELSZ and RELENT join the list here because the library has GOT relocations for data,
  // such as lib_data, besides those of the PLT.
  for (const char *tag : {"NEEDED", "SONAME", "HASH", "STRTAB", "SYMTAB", "STRSZ", "SYMENT",
                          "PLTGOT", "PLTRELSZ", "PLTREL", "JMPREL", "REL", "RELSZ", "RELENT",
                          "VERSYM", "VERNEED", "VERNEEDNUM"})
    EXPECT_EQ(ours.count(tag), theirs.count(tag)) << tag;
  EXPECT_EQ(words_matching(hdrscope({"-r", dir.file("libt.so")}), "R_386_"),
            words_matching(hdrscope({"-r", lld_so}), "R_386_"));
}

TEST(ElfLinkRuns, RelocatableOutputLinksIntoAStaticProgram) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  object(dir, "first.c", first_c, {"-O1", "-fcommon", "-fno-pic"});
  object(dir, "second.c", second_c, {"-O1", "-fcommon", "-fno-pic"});
  // The -r output is an object again, so its relocations and the common must survive in a form
  // another linker can finish.
  auto linked = link(dir, {"-r", "-o", "both.o", "first.o", "second.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  std::string lld = testsupport::link_elf(dir, "from_r", {"-static", dir.file("both.o")});
  ASSERT_FALSE(lld.empty());
  // The status is again 33, so a relocation lost or applied twice on the way through both.o would
  // be likely to show as another number.
  EXPECT_EQ(run_here(dir, "from_r").status, 33);
}

// Nothing is executed here, so the test needs no check for 32-bit support.
TEST(ElfLinkRuns, UndefinedSymbolFailsWithoutOutput) {
  scratch_dir dir;
  object(dir, "und.c", "int nosuch(void);\nvoid _start(void) { nosuch(); }\n");
  auto linked = link(dir, {"-static", "-o", "und", "und.o"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("undefined reference to `nosuch'"), std::string::npos) << linked.err;
  // test -e exits with 0 when the path exists, so any other status means the failed link left no
  // file behind.
  EXPECT_FALSE(testsupport::run({"test", "-e", dir.file("und")}).status == 0);
}

}  // namespace
