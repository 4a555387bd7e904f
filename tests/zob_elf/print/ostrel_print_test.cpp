// ostrel -p on linked ELF files: a versioned shared object and an executable
// with an interpreter, a run path and version references to it.  The program
// headers expected are worked out from the file's own header table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::compile;
using testsupport::link_elf;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::scratch_dir;
using testsupport::target;

// Builds a little-endian word from the highest byte down: 34 12 00 00 gives 0x1234. The cast to
// `uint8_t` keeps bytes above 0x7f from being sign-extended, and `at` throws when the file is too
// short.
uint32_t word_at(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return v;
}
uint32_t half_at(const std::string &bytes, size_t at) {
  return static_cast<uint8_t>(bytes.at(at)) | (static_cast<uint8_t>(bytes.at(at + 1)) << 8);
}

// The System V ELF hash, worked out here so that the expected listings do not rest on the tool's
// own output. "V1" gives 0x56, then 0x560 + 0x31 = 0x591. Once the top four bits fill, as with the
// seven characters of "libv.so", they are folded into the low byte and cleared.
uint32_t sysv_hash(const std::string &name) {
  uint32_t h = 0;
  for (unsigned char c : name) {
    h = (h << 4) + c;
    uint32_t g = h & 0xf0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

const char *type_name(uint32_t type) {
  switch (type) {
    case 0: return "NULL";
    case 1: return "LOAD";
    case 2: return "DYNAMIC";
    case 3: return "INTERP";
    case 4: return "NOTE";
    case 6: return "PHDR";
    case 7: return "TLS";
    case 0x6474e550: return "EH_FRAME";
    case 0x6474e551: return "STACK";
    case 0x6474e552: return "RELRO";
  }
  // Null tells the caller to print the number in hex instead of a name.
  return nullptr;
}

// Rounds up to the next power of two: 0x1000 gives 12, 3 gives 2, and 0 and 1 both give 0. The
// shift is done in 64 bits so that values above 0x80000000 end at 32 without overflow.
unsigned power_of(uint32_t align) {
  unsigned p = 0;
  while (p < 32 && (uint64_t{1} << p) < align) p++;
  return p;
}

// The program-header listing of an ELF32 little-endian file.
std::string program_header_listing(const std::string &bytes) {
  // In an ELF32 header the program header offset is at byte 28 and their count at byte 44. Each
  // entry is 32 bytes: type, offset, two addresses, file size, memory size, flags at 24 and
  // alignment at 28.
  uint32_t phoff = word_at(bytes, 28);
  uint32_t count = half_at(bytes, 44);
  std::string out = "\nProgram Header:\n";
  char line[200];
  for (uint32_t i = 0; i < count; i++) {
    size_t at = phoff + i * 32;
    uint32_t type = word_at(bytes, at), flags = word_at(bytes, at + 24);
    char hex_type[16];
    const char *name = type_name(type);
    if (name == nullptr) {
      snprintf(hex_type, sizeof hex_type, "0x%x", type);
      name = hex_type;
    }
    snprintf(line, sizeof line,
             "%8s off    0x%08x vaddr 0x%08x paddr 0x%08x align 2**%u\n"
             "         filesz 0x%08x memsz 0x%08x flags %c%c%c",
             name, word_at(bytes, at + 4), word_at(bytes, at + 8), word_at(bytes, at + 12),
             power_of(word_at(bytes, at + 28)), word_at(bytes, at + 16), word_at(bytes, at + 20),
             (flags & 4) ? 'r' : '-', (flags & 2) ? 'w' : '-', (flags & 1) ? 'x' : '-');
    out += line;
    // Bits beyond read, write and execute are added in hex after the three letters, and only when
    // there are some.
    if ((flags & ~7u) != 0) {
      snprintf(line, sizeof line, " %x", flags & ~7u);
      out += line;
    }
    out += '\n';
  }
  return out;
}

std::string hex8(uint32_t v) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%08x", v);
  return buffer;
}

// Paths of the two linked files. The tests check the one they need for being empty before they run
// the tool on it.
struct linked_pair {
  std::string library;
  std::string program;
};

// The library puts `f` in version V1 and `g` in V2. The program calls both, so it needs both
// versions, and it is linked against the finished library, which therefore has to come first.
linked_pair link_pair(const scratch_dir &dir) {
  std::string lib_object = compile(dir, target::elf_i386, "lib.c",
                                   "int f(void) { return 1; }\nint g(void) { return 2; }\n",
                                   {"-fPIC"});
  std::string script = dir.write("v.map", "V1 { global: f; local: *; };\nV2 { global: g; } V1;\n");
  linked_pair out;
  out.library = link_elf(dir, "libv.so",
                         {"-shared", "--version-script", script, "-soname", "libv.so", lib_object});
  std::string main_object = compile(dir, target::elf_i386, "main.c",
                                    "int f(void);\nint g(void);\n"
                                    "void _start(void) { f(); g(); }\n");
  out.program = link_elf(dir, "prog",
                         {"--dynamic-linker", "/lib/ld-test.so.1", "-rpath", "/opt/test/lib",
                          main_object, out.library});
  return out;
}

TEST(OstrelPrivateElf, SharedObjectHeadersDynamicAndDefinitions) {
  scratch_dir dir;
  linked_pair files = link_pair(dir);
  ASSERT_FALSE(files.library.empty());
  auto r = run_program("ostrel", {"-p", files.library});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string phdrs = program_header_listing(read_file(files.library));
  // The start of the output is compared exactly, up to the dynamic section heading. The dynamic
  // entries in the middle are only searched for, as their number and values are up to the linker.
  std::string head = "\n" + files.library + ":     file format elf32-i386\n" + phdrs +
                     "\nDynamic Section:\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find("\n  SONAME               libv.so\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  VERDEFNUM            0x00000003\n"), std::string::npos) << r.out;
  // Three definitions, matching VERDEFNUM: the base one with flag 0x01, named after the soname,
  // then V1 and V2. No parent line is expected under V2, though the script names V1 after it.
  std::string defs = "\nVersion definitions:\n"
                     "1 0x01 " + hex8(sysv_hash("libv.so")) + " libv.so\n"
                     "2 0x00 " + hex8(sysv_hash("V1")) + " V1\n"
                     "3 0x00 " + hex8(sysv_hash("V2")) + " V2\n\n";
  // Without this check a short output would make the subtraction below wrap around and `substr`
  // throw.
  ASSERT_GE(r.out.size(), defs.size());
  EXPECT_EQ(r.out.substr(r.out.size() - defs.size()), defs) << r.out;
  EXPECT_EQ(r.out.find("Version References"), std::string::npos);
}

TEST(OstrelPrivateElf, ExecutableInterpreterRunPathAndReferences) {
  scratch_dir dir;
  linked_pair files = link_pair(dir);
  ASSERT_FALSE(files.program.empty());
  auto r = run_program("ostrel", {"-p", files.program});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string phdrs = program_header_listing(read_file(files.program));
  // Makes sure that the file has an interpreter header at all; comparing two listings that both
  // lack it would prove nothing.
  ASSERT_NE(phdrs.find("  INTERP off"), std::string::npos) << phdrs;
  std::string head = "\n" + files.program + ":     file format elf32-i386\n" + phdrs +
                     "\nDynamic Section:\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  for (const char *line : {"\n  NEEDED               libv.so\n",
                           "\n  RUNPATH              /opt/test/lib\n",
                           "\n  VERNEEDNUM           0x00000001\n",
                           "\nVersion References:\n  required from libv.so:\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The needed versions get the indexes after the two reserved ones.
  std::string v1 = "    " + hex8(sysv_hash("V1")) + " 0x00 0";
  std::string v2 = "    " + hex8(sysv_hash("V2")) + " 0x00 0";
  size_t at1 = r.out.find(v1), at2 = r.out.find(v2);
  ASSERT_NE(at1, std::string::npos) << r.out;
  ASSERT_NE(at2, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at1 + v1.size() + 1, 4), " V1\n");
  EXPECT_EQ(r.out.substr(at2 + v2.size() + 1, 4), " V2\n");
  EXPECT_EQ(r.out.find("Version definitions"), std::string::npos);
}

// An object file has neither program headers nor a dynamic section, so just the name line and the
// closing blank line remain.
TEST(OstrelPrivateElf, RelocatableObjectShowsOnlyItsName) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int x = 3;\n");
  auto r = run_program("ostrel", {"-p", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + object + ":     file format elf32-i386\n\n");
}

}  // namespace
