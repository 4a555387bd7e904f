// -d on an i386 ELF object and on an executable linked from it: the
// relocations of a REL object, and the block of an object symbol in a code
// section shown as data without -D and as code with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// .text: main_fn at 0, table (an object of 8 bytes) at 0x10, 0x18 bytes in
// all.  The call's displacement holds -4 and the load the offset of table,
// as a REL object keeps its addends in place.
constexpr const char *source =
    "\t.text\n"
    "\t.globl main_fn\n\t.type main_fn,@function\n"
    "main_fn:\n"
    "\tpushl %ebp\n"         // 0: 55
    "\tmovl %esp, %ebp\n"    // 1: 89 e5
    "\tcalll ext_fn\n"       // 3: e8 fc ff ff ff, R_386_PC32 ext_fn at 4
    "\tmovl table, %eax\n"   // 8: a1 10 00 00 00, R_386_32 .text at 9
    "\tpopl %ebp\n"          // d: 5d
    "\tretl\n"               // e: c3
    "\tnop\n"                // f: 90
    "\t.type table,@object\n"
    "table:\n"
    "\t.ascii \"abcdefgh\"\n"
    "\t.size table, 8\n"
    "\t.globl ext_fn\n\t.type ext_fn,@function\n";

std::string raw(const std::vector<int> &bytes, size_t width) {
  std::string text;
  char group[4];
  for (int b : bytes) {
    snprintf(group, sizeof group, "%02x ", b);
    text += group;
  }
  for (size_t i = bytes.size(); i < width; i++) text += "   ";
  return text;
}

std::string line(const char *address, const std::vector<int> &bytes, const char *text) {
  return std::string(address) + ":\t" + raw(bytes, 7) + "\t" + text + "\n";
}

TEST(ElfObject, DisassemblyWithRelocations) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "elf.s", source);
  ASSERT_FALSE(object.empty());

  auto r = run_program("ostrel", {"-d", "-r", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n" + object + ":     file format elf32-i386\n\n"
            "\nDisassembly of section .text:\n"
            "\n00000000 <main_fn>:\n" +
                line("   0", {0x55}, "push   %ebp") +
                line("   1", {0x89, 0xe5}, "mov    %esp,%ebp") +
                line("   3", {0xe8, 0xfc, 0xff, 0xff, 0xff}, "call   4 <main_fn+0x4>") +
                "\t\t\t4: R_386_PC32\text_fn\n" +
                line("   8", {0xa1, 0x10, 0, 0, 0}, "mov    0x10,%eax") +
                "\t\t\t9: R_386_32\t.text\n" +
                line("   d", {0x5d}, "pop    %ebp") + line("   e", {0xc3}, "ret    ") +
                line("   f", {0x90}, "nop    ") +
                "\n00000010 <table>:\n"
                "  10:\t" + raw({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}, 16) +
                "    abcdefgh\n");
}

TEST(ElfObject, ObjectBlockDisassembledWithD) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "elf.s", source);
  ASSERT_FALSE(object.empty());

  auto r = run_program("ostrel", {"-D", "-j", ".text", object});
  ASSERT_EQ(r.status, 0) << r.err;
  // 61 is popa, 62 63 a bound, 64 a segment prefix: only the block's start
  // is fixed here.
  EXPECT_NE(r.out.find("\n00000010 <table>:\n  10:\t61 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("abcdefgh"), std::string::npos) << r.out;
}

// Linked at 0x8049000 the addresses keep their one leading zero as a blank;
// the call goes to ext_fn, defined by a second object.
TEST(ElfExecutable, TextSection) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "elf.s", source);
  std::string other = testsupport::compile(
      dir, testsupport::target::elf_i386, "ext.s",
      "\t.text\n\t.globl ext_fn\n\t.type ext_fn,@function\next_fn:\n\tretl\n");
  ASSERT_FALSE(object.empty());
  ASSERT_FALSE(other.empty());
  std::string program = testsupport::link_elf(
      dir, "program", {"-e", "main_fn", "-Ttext=0x8049000", object, other});
  ASSERT_FALSE(program.empty());

  auto r = run_program("ostrel", {"-d", program});
  ASSERT_EQ(r.status, 0) << r.err;
  // ext_fn follows table at 0x8049018 (the objects' .text sections keep an
  // alignment of 4): call displacement 0x8049018 - 0x8049008 = 0x10; the
  // load holds table's address.
  EXPECT_EQ(r.out,
            "\n" + program + ":     file format elf32-i386\n\n"
            "\nDisassembly of section .text:\n"
            "\n08049000 <main_fn>:\n" +
                line(" 8049000", {0x55}, "push   %ebp") +
                line(" 8049001", {0x89, 0xe5}, "mov    %esp,%ebp") +
                line(" 8049003", {0xe8, 0x10, 0, 0, 0}, "call   8049018 <ext_fn>") +
                line(" 8049008", {0xa1, 0x10, 0x90, 0x04, 0x08}, "mov    0x8049010,%eax") +
                line(" 804900d", {0x5d}, "pop    %ebp") + line(" 804900e", {0xc3}, "ret    ") +
                line(" 804900f", {0x90}, "nop    ") +
                "\n08049010 <table>:\n"
                " 8049010:\t" + raw({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}, 16) +
                "    abcdefgh\n"
                "\n08049018 <ext_fn>:\n" +
                line(" 8049018", {0xc3}, "ret    "));
}

// A shared object with a text relocation: with -R the dynamic relocation
// is shown inline at its absolute address.  0x3006 keeps no leading
// characters off, so the zeros of 00003000 print as blanks.
TEST(ElfSharedObject, DynamicRelocationsInline) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::elf_i386, "text_reloc.s",
      "\t.text\n\t.globl get\n\t.type get,@function\nget:\n"
      "\tmovl ext_var, %eax\n"  // a1 abs32: R_386_32 ext_var at 0x3001
      "\tretl\n");
  ASSERT_FALSE(object.empty());
  std::string shared = testsupport::link_elf(
      dir, "text_reloc.so", {"-shared", "-z", "notext", "-Ttext=0x3000", object});
  ASSERT_FALSE(shared.empty());
  std::string heading = "\n" + shared + ":     file format elf32-i386\n\n"
                        "\nDisassembly of section .text:\n\n00003000 <get>:\n";
  std::string load = line("    3000", {0xa1, 0, 0, 0, 0}, "mov    0x0,%eax");
  std::string ret = line("    3005", {0xc3}, "ret    ");

  auto r = run_program("ostrel", {"-d", "-R", shared});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, heading + load + "\t\t\t3001: R_386_32\text_var\n" + ret);

  r = run_program("ostrel", {"-d", shared});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, heading + load + ret);
}

// -C demangles the names of block headings, branch targets and relocation
// symbols alike.  A jump to a global symbol keeps its relocation: e9 with
// -4 in place, so the target is the displacement's own address.
TEST(ElfObject, DemangledNames) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::elf_i386, "mangled.s",
      "\t.text\n\t.globl _Z3fooi\n\t.type _Z3fooi,@function\n_Z3fooi:\n\tjmp _Z3fooi\n");
  ASSERT_FALSE(object.empty());
  auto r = run_program("ostrel", {"-d", "-r", "-C", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + object + ":     file format elf32-i386\n\n"
                   "\nDisassembly of section .text:\n\n00000000 <foo(int)>:\n" +
                       line("   0", {0xe9, 0xfc, 0xff, 0xff, 0xff}, "jmp    1 <foo(int)+0x1>") +
                       "\t\t\t1: R_386_PC32\tfoo(int)\n");
}

}  // namespace

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// A .bss claiming nearly 4 GiB in a small object is shown as the zeros it
// is: the run finishes with its usual output under a 256 MiB address-space
// limit.
TEST(ElfObject, HugeSectionWithoutContentsAllocatesNothing) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "b.c",
                                            "int big[4];\nint get(void) { return big[1]; }\n");
  ASSERT_FALSE(object.empty());
  std::string bytes = testsupport::read_file(object);
  auto headers = testsupport::elf32_section_headers(bytes);
  ASSERT_EQ(headers.count(".bss"), 1u);
  size_t size_field = headers[".bss"].offset + 20;
  const uint32_t huge = 0xfffffff0;
  for (int i = 0; i < 4; i++) bytes[size_field + i] = static_cast<char>((huge >> (8 * i)) & 0xff);
  testsupport::write_file(object, bytes);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-D", object}, std::vector<std::string>{"-d", "-j", ".bss", object}}) {
    // The sanitizer's shadow memory needs more room than the limit leaves.
    std::string limit = sanitized ? "" : "ulimit -v 262144; ";
    std::string command = limit + "exec " + testsupport::program("ostrel");
    for (const std::string &a : args) command += " '" + a + "'";
    auto r = testsupport::run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Disassembly of section .bss:\n\n00000000 <big>:\n\t...\n"), std::string::npos)
        << r.out;
  }
}

}  // namespace

namespace {

// The machine's 32-bit C library, disassembled whole: no "(bad)", and the
// direct branches land on instruction starts.  Its hand-written code jumps
// over a lock prefix, and a few of its branches land behind padding that a
// linear sweep reads as instructions; those are allowed for.
TEST(ElfSharedObject, SystemCLibraryDisassemblesInStep) {
  const std::string library = "/lib32/libc.so.6";
  if (access(library.c_str(), R_OK) != 0) GTEST_SKIP() << "no 32-bit C library here";
  auto r = run_program("ostrel", {"-d", library});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("(bad)"), std::string::npos);

  std::set<uint64_t> starts;
  std::set<uint64_t> lock_prefixed;
  std::vector<uint64_t> targets;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(":\t");
    size_t text = line.find('\t', colon + 2);
    if (colon == std::string::npos || text == std::string::npos) continue;
    uint64_t address = std::strtoull(line.c_str(), nullptr, 16);
    starts.insert(address);
    if (line.compare(colon + 2, 3, "f0 ") == 0) lock_prefixed.insert(address);
    std::string mnemonic = line.substr(text + 1, line.find(' ', text + 1) - text - 1);
    size_t operand = line.find_first_not_of(' ', text + 1 + mnemonic.size());
    if ((mnemonic[0] == 'j' || mnemonic == "call") && operand != std::string::npos &&
        line.find(" <", operand) != std::string::npos && std::isxdigit(line[operand]))
      targets.push_back(std::strtoull(line.c_str() + operand, nullptr, 16));
  }
  ASSERT_GT(targets.size(), 1000u);
  size_t astray = 0;
  for (uint64_t t : targets)
    if (starts.count(t) == 0 && lock_prefixed.count(t - 1) == 0) astray++;
  EXPECT_LE(astray, 8u) << "of " << targets.size() << " branch targets";
}

}  // namespace
