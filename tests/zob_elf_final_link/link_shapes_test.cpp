// Shapes every larger program meets: a writable section beside the zero
// fill (an empty one as the C runtime's start files carry, or one with
// contents), and COMDAT group members with relocations through a
// relocatable link.
#include <sstream>

#include "tests/zob_elf_final_link/final_link_fixture.h"

namespace {

using finallink::hdrscope;
using finallink::link;
using finallink::object;
using finallink::run_here;
using testsupport::scratch_dir;

// The zero fill and a function that reads it and the writable word.
const char bss_c[] = "int c;\nextern int word;\nint f(void) { return ++c + word; }\n";

// The LOAD headers of a file, as "FILESZ MEMSZ" pairs.
std::vector<std::string> loads(const std::string &path) {
  std::vector<std::string> out;
  std::istringstream in(hdrscope({"-lW", path}));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() >= 6 && f[0] == "LOAD") out.push_back(f[4] + " " + f[5]);
  }
  return out;
}

// A writable section beside `.bss`: empty (as the C runtime's start files
// carry one), or with contents, which go with the data before the zero
// fill.  `word` is what the program adds.
struct writable_case {
  const char *file;
  const char *source;
  int word;
};

const writable_case writable_cases[] = {
    {"w.s", ".section .tm_clone_table,\"aw\",@progbits\n.data\n.globl word\nword: .long 0\n", 0},
    {"w.s", ".section .myorph,\"aw\",@progbits\n.globl word\nword: .long 1\n", 1},
    {"w.s", ".section .tm_clone_table,\"aw\",@progbits\n.globl word\nword: .long 2\n", 2},
    {"w.c", "__attribute__((section(\"myset\"))) int word = 5;\n", 5},
};

// A static program, a shared library with a program using it, and a PIE,
// each run; ld.lld's programs of the same objects run alike.
TEST(ElfLinkShapes, WritableSectionBesideTheZeroFillGoesInOneWritableSegment) {
  SKIP_WITHOUT_32BIT();
  for (const writable_case &w : writable_cases) {
    SCOPED_TRACE(w.source);
    scratch_dir dir;
    object(dir, "bss.c", bss_c, {"-fPIC"});
    object(dir, w.file, w.source, {"-fPIC"});
    object(dir, "start.c",
           "int f(void);\nvoid _start(void) {\n"
           "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(f() + 3));\n  for (;;) {}\n}\n",
           {"-fno-pic"});
    object(dir, "main.c",
           "int f(void);\n__attribute__((noreturn)) void exit(int);\n"
           "void _start(void) { exit(f() + 4); }\n",
           {"-fno-pic"});
    object(dir, "mainpie.c",
           "int f(void);\n__attribute__((noreturn)) void exit(int);\n"
           "void _start(void) { exit(f() + 5); }\n",
           {"-fPIE"});
    auto linked = link(dir, {"-static", "-o", "st", "start.o", "bss.o", "w.o"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_here(dir, "st").status, 1 + w.word + 3);

    linked = link(dir, {"-shared", "--job", "emit_hash", "-soname", "libb.so", "-o", "libb.so",
                        "bss.o", "w.o"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err, "");
    linked = link(dir, {"--job", "emit_hash", "--dynamic-linker", finallink::loader_path, "-o",
                        "prog", "main.o", "libb.so", finallink::libc_path, finallink::loader_path});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_here(dir, "prog").status, 1 + w.word + 4);

    linked = link(dir, {"-pie", "--job", "emit_hash", "--dynamic-linker", finallink::loader_path,
                        "-o", "pie", "mainpie.o", "bss.o", "w.o", finallink::libc_path,
                        finallink::loader_path});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err, "");
    EXPECT_EQ(run_here(dir, "pie").status, 1 + w.word + 5);

    // One read-only and one writable LOAD each; the zero fill stays zero fill.
    for (const char *name : {"st", "libb.so", "pie"}) {
      std::vector<std::string> l = loads(dir.file(name));
      ASSERT_EQ(l.size(), 2u) << name << "\n" << hdrscope({"-lW", dir.file(name)});
      std::istringstream writable(l[1]);
      std::string filesz, memsz;
      writable >> filesz >> memsz;
      EXPECT_LT(std::stoul(filesz, nullptr, 16), std::stoul(memsz, nullptr, 16)) << name;
    }

    using testsupport::link_elf;
    ASSERT_FALSE(link_elf(dir, "st_lld", {"-static", dir.file("start.o"), dir.file("bss.o"),
                                          dir.file("w.o")})
                     .empty());
    EXPECT_EQ(run_here(dir, "st_lld").status, 1 + w.word + 3);
    ASSERT_FALSE(link_elf(dir, "libl.so", {"-shared", "-soname", "libl.so", dir.file("bss.o"),
                                           dir.file("w.o")})
                     .empty());
    ASSERT_FALSE(link_elf(dir, "prog_lld", {"--dynamic-linker", finallink::loader_path,
                                            dir.file("main.o"), dir.file("libl.so"),
                                            finallink::libc_path, finallink::loader_path})
                     .empty());
    EXPECT_EQ(run_here(dir, "prog_lld").status, 1 + w.word + 4);
    ASSERT_FALSE(link_elf(dir, "pie_lld", {"-pie", "--dynamic-linker", finallink::loader_path,
                                           dir.file("mainpie.o"), dir.file("bss.o"),
                                           dir.file("w.o"), finallink::libc_path,
                                           finallink::loader_path})
                     .empty());
    EXPECT_EQ(run_here(dir, "pie_lld").status, 1 + w.word + 5);
  }
}

// An inline function with a local static: its code, a member of one COMDAT
// group, has a relocation against the static's, a member of another.
const char counter_inline[] =
    "inline int counter() { static int n = 5; return ++n; }\n";

TEST(ElfLinkShapes, RelocatableLinkKeepsAGroupMemberWithItsRelocations) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  std::vector<std::string> flags{"-fno-pic", "-fno-exceptions", "-O0"};
  object(dir, "g3.s",
         ".section .text.foo,\"axG\",@progbits,foo,comdat\n.globl foo\nfoo: movl ext, %eax\nret\n");
  object(dir, "x.cpp", std::string(counter_inline) + "int fx() { return counter(); }\n", flags);
  object(dir, "y.cpp",
         std::string(counter_inline) +
             "int fx();\nextern \"C\" int get(void) { return fx() + counter(); }\n",
         flags);
  object(dir, "start.c",
         "int get(void);\nvoid _start(void) {\n"
         "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(get()));\n  for (;;) {}\n}\n",
         {"-fno-pic"});

  for (const char *input : {"g3", "x"}) {
    std::string out = std::string(input) + "r.o";
    auto linked = link(dir, {"-r", "-o", out, std::string(input) + ".o"});
    ASSERT_EQ(linked.status, 0) << input << linked.err;
    std::string groups = hdrscope({"-g", dir.file(out)});
    std::string code = input == std::string("g3") ? ".text.foo" : ".text._Z7counterv";
    EXPECT_NE(groups.find("COMDAT group section"), std::string::npos) << groups;
    EXPECT_NE(groups.find("]   " + code + "\n"), std::string::npos) << groups;
    EXPECT_NE(groups.find("]   .rel" + code + "\n"), std::string::npos) << groups;
  }

  // One copy of the static: 6 from fx, then 7.
  for (bool partial_first : {true, false}) {
    std::vector<std::string> inputs{"start.o", partial_first ? "xr.o" : "y.o",
                                    partial_first ? "y.o" : "xr.o"};
    std::vector<std::string> args{"-static", "-o", "prog"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    auto linked = link(dir, args);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_here(dir, "prog").status, 13);
    std::vector<std::string> peer{"-static"};
    for (const std::string &in : inputs) peer.push_back(dir.file(in));
    ASSERT_FALSE(testsupport::link_elf(dir, "prog_lld", peer).empty());
    EXPECT_EQ(run_here(dir, "prog_lld").status, 13);
  }
}

}  // namespace
