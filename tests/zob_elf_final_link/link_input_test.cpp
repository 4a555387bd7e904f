// Linking one input: constructor tables reversed into the array sections,
// FILE symbols for inputs without one, references into discarded sections
// and locals a stripped relocatable link cannot write.
#include <cstring>

#include "tests/link_driver/elf/link_front.h"
#include "tests/zob_elf_final_link/final_link_fixture.h"

namespace {

using finallink::link;
using finallink::object;
using finallink::opened_output;
using testsupport::scratch_dir;

// A `.ctors` table is run from its last word to its first, an `.init_array` from first to last, so
// the words must swap places for the constructors to keep their order: input first, second becomes
// output second, first.
TEST(ElfLinkInput, TwoWordCtorsAreSwapped) {
  scratch_dir dir;
  object(dir, "c.s", ".globl _start\n.text\n_start: nop\nfirst: nop\nsecond: nop\n"
                     ".section .ctors,\"aw\"\n.long first\n.long second\n");
  auto linked = link(dir, {"-static", "-o", "out", "c.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  opened_output out(dir.file("out"));
  uint64_t first = 0, second = 0;
  // Both labels are local, so their addresses come from the output's own symbol table, which this
  // link leaves unstripped.
  for (const auto &s : out.symbols) {
    if (s.name == "first") first = s.value;
    if (s.name == "second") second = s.value;
  }
  std::string words = out.section_bytes(".init_array");
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(testsupport::read_le(words, 0, 4), second);
  EXPECT_EQ(testsupport::read_le(words, 4, 4), first);
}

// The second word is a plain zero, so the table holds two words but just one relocation. Reversal
// works by moving relocations, so such a table cannot be turned round and the link has to stop.
TEST(ElfLinkInput, CtorsWithoutOneRelocationPerWordFail) {
  scratch_dir dir;
  object(dir, "c.s", ".globl _start\n.text\n_start: nop\n"
                     ".section .ctors,\"aw\"\n.long _start\n.long 0\n");
  auto linked = link(dir, {"-static", "-o", "out", "c.o"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("error: c.o: size of section .ctors is not multiple of address size"),
            std::string::npos)
      << linked.err;
  // `test -e` exits nonzero when the path does not exist, so this checks that the failed link
  // leaves no output file behind.
  EXPECT_NE(testsupport::run({"test", "-e", dir.file("out")}).status, 0);
}

TEST(ElfLinkInput, FileSymbolNamedAfterAnInputWithoutOne) {
  scratch_dir dir;
  object(dir, "nofile.s", ".globl _start\n.text\n_start: nop\nlocal_one: nop\n");
  ASSERT_EQ(link(dir, {"-static", "-o", "out", "nofile.o"}).status, 0);
  opened_output out(dir.file("out"));
  // The symbol count serves as "not found": an index still equal to it fails the ASSERT_LT checks
  // below.
  size_t file = out.symbols.size(), local = out.symbols.size();
  for (size_t k = 0; k < out.symbols.size(); ++k) {
    // The low four bits of `info` hold the symbol type, and 4 is STT_FILE.
    if ((out.symbols[k].info & 0xf) == 4 && out.symbols[k].name == "nofile.o") file = k;
    if (out.symbols[k].name == "local_one") local = k;
  }
  ASSERT_LT(file, out.symbols.size());
  ASSERT_LT(local, out.symbols.size());
  // In ELF a FILE symbol comes before the local symbols of its file. `_start` is global and sorts
  // after the locals, so `local_one` follows the FILE symbol directly.
  EXPECT_EQ(file + 1, local);
}

TEST(ElfLinkInput, StrippedRelocatableLinkNeedingALocalFails) {
  scratch_dir dir;
  // A thread-local reference keeps its local symbol, not the section's.
  object(dir, "l.s", ".section .tbss,\"awT\",@nobits\nlabel: .zero 4\n"
                     ".text\nmovl %gs:label@ntpoff, %eax\n");
  // The same object links with its symbols kept, which ties the failure below to stripping alone.
  ASSERT_EQ(link(dir, {"-r", "-o", "kept.o", "l.o"}).status, 0);
  auto linked = link(dir, {"-r", "--job", "strip=all", "-o", "out.o", "l.o"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("Invalid operation"), std::string::npos) << linked.err;
}

// Runs the link in this process through `link_run`, because the section has to be discarded from a
// callback, which command-line arguments cannot carry.
TEST(ElfLinkInput, ReferenceIntoADiscardedSectionIsReported) {
  scratch_dir dir;
  object(dir, "g1.s", ".globl _start\n.text\n_start: nop\n");
  std::string g2 = object(dir, "g2.s", ".section .text.gone,\"ax\"\nin_gone: nop\n"
                                       ".data\n.long in_gone\n");
  link_options options;
  options.output = dir.file("out");
  options.is_static = true;
  options.inputs = {{dir.file("g1.o")}, {g2}};
  // The section is discarded after it was mapped, before the final link.
  options.before_dynamic = [](zob_link_job &job) {
    // Pointing `output_section` at the absolute section is what marks an input section as
    // discarded. The relocation in g2's `.data` still refers to it, and that is what the message
    // reports.
    for (zob *z = job.inputs; z != nullptr; z = z->next_link_input)
      for (zob_section *s = z->sections; s != nullptr; s = s->next)
        if (std::strcmp(s->name, ".text.gone") == 0) s->output_section = &zob_abs_section;
  };
  testing::internal::CaptureStderr();
  int status = link_run(options);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("`.text.gone' referenced in section `.data' of " + g2 +
                     ": defined in discarded section `.text.gone' of " + g2),
            std::string::npos)
      << err;
}

// Symbols whose names are expressions: the types STT_RELC and STT_SRELC are
// set in a clang object's symbol table, since no assembler directive makes
// them.
TEST(ElfLinkInput, ComplexSymbolsAreEvaluated) {
  scratch_dir dir;
  // The names are prefix expressions with hexadecimal constants: `#2a` is 0x2a, and `-:#30:#10` is
  // 0x30 - 0x10 = 0x20.
  std::string path = object(dir, "x.s", ".globl _start\n.text\n_start: nop\n"
                                        ".data\n.long \"#2a\"\n.long \"-:#30:#10\"\n");
  std::string bytes = testsupport::read_file(path);
  auto headers = testsupport::elf32_section_headers(bytes);
  ASSERT_TRUE(headers.count(".symtab") && headers.count(".strtab"));
  // Reads a 32-bit field of a section header: byte 16 is the section's file offset, byte 20 its
  // size.
  auto field = [&](const char *name, int at) {
    return testsupport::read_le(bytes, headers[name].offset + at, 4);
  };
  uint32_t symtab = field(".symtab", 16), symtab_size = field(".symtab", 20);
  uint32_t strtab = field(".strtab", 16);
  int changed = 0;
  // Each ELF32 symbol record takes 16 bytes, with the name's string table offset at byte 0 and the
  // info byte at 12.
  for (uint32_t at = symtab; at + 16 <= symtab + symtab_size; at += 16) {
    std::string name(bytes.c_str() + strtab + testsupport::read_le(bytes, at, 4));
    // The high four bits stay 1, global binding, as an undefined reference needs; just the type
    // changes, to 8 here and 9 below.
    if (name == "#2a") bytes[at + 12] = static_cast<char>(0x18), changed++;      // RELC
    if (name == "-:#30:#10") bytes[at + 12] = static_cast<char>(0x19), changed++;  // SRELC
  }
  // Both names must have been found before the file is rewritten, or the link would test ordinary
  // undefined symbols.
  ASSERT_EQ(changed, 2);
  testsupport::write_file(path, bytes);
  auto linked = link(dir, {"-static", "-o", "out", "x.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  opened_output out(dir.file("out"));
  std::string data = out.section_bytes(".data");
  ASSERT_EQ(data.size(), 8u);
  EXPECT_EQ(testsupport::read_le(data, 0, 4), 0x2au);
  EXPECT_EQ(testsupport::read_le(data, 4, 4), 0x20u);
}

}  // namespace
