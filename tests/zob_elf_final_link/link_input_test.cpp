// Linking one input: constructor tables reversed into the array sections,
// FILE symbols for inputs without one, references into discarded sections
// and locals a stripped relocatable link cannot write.
#include "tests/zob_elf_final_link/final_link_fixture.h"

namespace {

using finallink::link;
using finallink::object;
using finallink::opened_output;
using testsupport::scratch_dir;

TEST(ElfLinkInput, TwoWordCtorsAreSwapped) {
  scratch_dir dir;
  object(dir, "c.s", ".globl _start\n.text\n_start: nop\nfirst: nop\nsecond: nop\n"
                     ".section .ctors,\"aw\"\n.long first\n.long second\n");
  auto linked = link(dir, {"-static", "-o", "out", "c.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  opened_output out(dir.file("out"));
  uint64_t first = 0, second = 0;
  for (const auto &s : out.symbols) {
    if (s.name == "first") first = s.value;
    if (s.name == "second") second = s.value;
  }
  std::string words = out.section_bytes(".init_array");
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(testsupport::read_le(words, 0, 4), second);
  EXPECT_EQ(testsupport::read_le(words, 4, 4), first);
}

TEST(ElfLinkInput, CtorsWithoutOneRelocationPerWordFail) {
  scratch_dir dir;
  object(dir, "c.s", ".globl _start\n.text\n_start: nop\n"
                     ".section .ctors,\"aw\"\n.long _start\n.long 0\n");
  auto linked = link(dir, {"-static", "-o", "out", "c.o"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("error: c.o: size of section .ctors is not multiple of address size"),
            std::string::npos)
      << linked.err;
  EXPECT_NE(testsupport::run({"test", "-e", dir.file("out")}).status, 0);
}

TEST(ElfLinkInput, FileSymbolNamedAfterAnInputWithoutOne) {
  scratch_dir dir;
  object(dir, "nofile.s", ".globl _start\n.text\n_start: nop\nlocal_one: nop\n");
  ASSERT_EQ(link(dir, {"-static", "-o", "out", "nofile.o"}).status, 0);
  opened_output out(dir.file("out"));
  size_t file = out.symbols.size(), local = out.symbols.size();
  for (size_t k = 0; k < out.symbols.size(); ++k) {
    if ((out.symbols[k].info & 0xf) == 4 && out.symbols[k].name == "nofile.o") file = k;
    if (out.symbols[k].name == "local_one") local = k;
  }
  ASSERT_LT(file, out.symbols.size());
  ASSERT_LT(local, out.symbols.size());
  EXPECT_EQ(file + 1, local);
}

TEST(ElfLinkInput, StrippedRelocatableLinkNeedingALocalFails) {
  scratch_dir dir;
  object(dir, "l.s", ".text\nlabel: nop\n.data\n.long label\n");
  auto linked = link(dir, {"-r", "--job", "strip=all", "-o", "out.o", "l.o"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("Invalid operation"), std::string::npos) << linked.err;
}

TEST(ElfLinkInput, ReferenceIntoADiscardedSectionIsReported) {
  scratch_dir dir;
  const char *group = ".section .text.dup,\"axG\",@progbits,dup,comdat\nin_dup: nop\n";
  object(dir, "g1.s", std::string(".globl _start\n.text\n_start: nop\n") + group);
  object(dir, "g2.s", std::string(group) + ".data\n.long in_dup\n");
  auto linked = link(dir, {"-static", "-o", "out", "g1.o", "g2.o"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("`in_dup' referenced in section `.data' of g2.o: defined in "
                            "discarded section `.text.dup' of g2.o"),
            std::string::npos)
      << linked.err;
}

}  // namespace
