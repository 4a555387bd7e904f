// The final link's output read back: symbol order, string table, entry,
// dynamic tags and the messages of its checks.
#include <set>

#include "tests/zob_elf_final_link/final_link_fixture.h"

namespace {

using finallink::link;
using finallink::object;
using finallink::opened_output;
using testsupport::scratch_dir;

// Links tiny objects and reads the output back through opened_output, whose symbols, first_global
// and start address the checks compare. Details found only in the dynamic section are matched in
// hdrscope's text, and diagnostics in the driver's error stream. Several tests link the same
// object twice with one option or input changed, so the difference between the two results shows
// what that change controls. No linked program is run, so these tests work without 32-bit support.
constexpr uint8_t STT_SECTION = 3, STT_FILE = 4;

// ELF packs binding into the high four bits of info and type into the low four: 0x12 is binding 1
// (global) and type 2 (function). Binding 0 is local.
uint8_t bind_of(const finallink::read_symbol &s) { return s.info >> 4; }
uint8_t type_of(const finallink::read_symbol &s) { return s.info & 0xf; }

TEST(ElfFinalLink, SymbolTableOrderAndEntry) {
  scratch_dir dir;
  object(dir, "one.c", "static int hidden_one;\nint one(void) { return hidden_one; }\n"
                       "void _start(void) { one(); for (;;); }\n", {"-fno-pic"});
  ASSERT_EQ(link(dir, {"-static", "-o", "out", "one.o"}).status, 0);
  opened_output out(dir.file("out"));
  ASSERT_FALSE(out.symbols.empty());
  // ELF reserves entry 0 as the null symbol, so the walk over section symbols starts at 1.
  EXPECT_EQ(out.symbols[0].name, "");
  EXPECT_EQ(out.symbols[0].info, 0);
  size_t i = 1;
  while (i < out.symbols.size() && type_of(out.symbols[i]) == STT_SECTION) {
    EXPECT_EQ(out.symbols[i].name, "");
    ++i;
  }
  // The index moves past 1 only if at least one section symbol was found.
  EXPECT_GT(i, 1u);
  // One FILE symbol of the input, its local, and no empty FILE symbol
  // before the globals made local (there are none): all locals first.
  ASSERT_LT(i, out.symbols.size());
  EXPECT_EQ(type_of(out.symbols[i]), STT_FILE);
  EXPECT_EQ(out.symbols[i].name, "one.c");
  // first_global is the boundary ELF requires: every entry below it is local, and none from it
  // onward is.
  for (size_t k = 0; k < out.first_global; ++k) EXPECT_EQ(bind_of(out.symbols[k]), 0) << k;
  for (size_t k = out.first_global; k < out.symbols.size(); ++k)
    EXPECT_NE(bind_of(out.symbols[k]), 0) << out.symbols[k].name;
  uint64_t start = 0;
  for (const auto &s : out.symbols)
    if (s.name == "_start") start = s.value;
  // A missing _start leaves start at 0, so this check keeps the comparison below from passing as 0
  // against 0.
  EXPECT_NE(start, 0u);
  EXPECT_EQ(out.z->start_address, start);
}

TEST(ElfFinalLink, EmptyFileSymbolPlacement) {
  scratch_dir dir;
  // Hidden globals become locals; with one FILE symbol the empty FILE
  // symbol follows them, with two it comes before them.
  const char *a = "__attribute__((visibility(\"hidden\"))) int made_local = 1;\n"
                  "void _start(void) { for (;;); }\n";
  // made_local is global in the object but hidden, so a shared link turns it into a local. This
  // object brings one FILE symbol, and b.o adds the second for two.so.
  object(dir, "a.c", a, {"-fno-pic"});
  object(dir, "b.c", "static int bee;\nint *b(void) { return &bee; }\n", {"-fno-pic"});
  ASSERT_EQ(link(dir, {"-shared", "-o", "one.so", "a.o"}).status, 0);
  ASSERT_EQ(link(dir, {"-shared", "-o", "two.so", "a.o", "b.o"}).status, 0);
  // Gives the index of the first match, or the table size when there is none, so a result must be
  // checked against the size before it is used as an index.
  auto position = [](const opened_output &out, auto match) {
    for (size_t k = 0; k < out.symbols.size(); ++k)
      if (match(out.symbols[k])) return k;
    return out.symbols.size();
  };
  // The empty name tells this symbol apart from the FILE symbols that carry a source name, such as
  // a.c.
  auto empty_file = [](const finallink::read_symbol &s) {
    return (s.info & 0xf) == STT_FILE && s.name.empty();
  };
  auto local_made = [](const finallink::read_symbol &s) { return s.name == "made_local"; };
  opened_output one(dir.file("one.so"));
  size_t e1 = position(one, empty_file), m1 = position(one, local_made);
  ASSERT_LT(e1, one.symbols.size());
  ASSERT_LT(m1, one.symbols.size());
  EXPECT_GT(e1, m1);
  EXPECT_EQ(bind_of(one.symbols[m1]), 0);
  opened_output two(dir.file("two.so"));
  size_t e2 = position(two, empty_file), m2 = position(two, local_made);
  ASSERT_LT(e2, two.symbols.size());
  EXPECT_LT(e2, m2);
  EXPECT_LE(e2, two.first_global);
}

TEST(ElfFinalLink, StringTableOffsetsName) {
  scratch_dir dir;
  // beta is not declared .globl and stays local, so names of both local and global symbols are
  // looked up. A wrong string table offset would yield a different string.
  object(dir, "s.s", ".globl _start, alpha\n.text\n_start: nop\nalpha: nop\nbeta: nop\n");
  ASSERT_EQ(link(dir, {"-static", "-o", "out", "s.o"}).status, 0);
  opened_output out(dir.file("out"));
  std::set<std::string> names;
  for (const auto &s : out.symbols) names.insert(s.name);
  EXPECT_TRUE(names.count("alpha") && names.count("beta") && names.count("_start"));
}

TEST(ElfFinalLink, ZeroSizeInitArrayWarns) {
  scratch_dir dir;
  // The section is declared and left at once, so it exists with no contents. The link must still
  // succeed, with a warning rather than an error.
  object(dir, "ia.s", ".section .init_array,\"aw\",@init_array\n.text\n.globl f\nf: ret\n");
  auto linked = link(dir, {"-shared", "-o", "ia.so", "ia.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_NE(linked.err.find("warning: .init_array section has zero size"), std::string::npos)
      << linked.err;
  std::string tags = testsupport::run_program("hdrscope", {"-d", dir.file("ia.so")}).out;
  size_t at = tags.find("(INIT_ARRAYSZ)");
  ASSERT_NE(at, std::string::npos) << tags;
  // Cutting out the single line ties the size to INIT_ARRAYSZ and not to another tag. The space
  // before 0 in the check below keeps a size such as 10 from matching.
  std::string line = tags.substr(at, tags.find('\n', at) - at);
  EXPECT_NE(line.find(" 0 (bytes)"), std::string::npos) << line;
}

TEST(ElfFinalLink, RelativeCountNeedsASpareTag) {
  scratch_dir dir;
  // Each of the five pointers holds the address of a static variable, so a shared object needs
  // five relative relocations, the number RELCOUNT must show.
  object(dir, "pic.c", "static int a1, a2, a3, a4, a5;\n"
                       "int *p1 = &a1, *p2 = &a2, *p3 = &a3, *p4 = &a4, *p5 = &a5;\n",
         {"-fPIC"});
  ASSERT_EQ(link(dir, {"-shared", "--job", "combine_relocs", "--job", "spare_dynamic_tags=1",
                       "-o", "spare.so", "pic.o"})
                .status,
            0);
  // Without a spare tag the link still succeeds and RELCOUNT is simply left out.
  ASSERT_EQ(link(dir, {"-shared", "--job", "combine_relocs", "-o", "tight.so", "pic.o"}).status,
            0);
  std::string spare = testsupport::run_program("hdrscope", {"-d", dir.file("spare.so")}).out;
  std::string tight = testsupport::run_program("hdrscope", {"-d", dir.file("tight.so")}).out;
  EXPECT_NE(spare.find("(RELCOUNT)                   5"), std::string::npos) << spare;
  EXPECT_EQ(tight.find("RELCOUNT"), std::string::npos) << tight;
}

TEST(ElfFinalLink, TextRelocationMessages) {
  scratch_dir dir;
  // Without PIC the address of ext sits in the code itself, so a shared object needs a dynamic
  // relocation against read-only .text.
  object(dir, "tr.c", "extern int ext;\nint get(void) { return ext; }\n", {"-fno-pic"});
  auto warned = link(dir, {"-shared", "--job", "warn_shared_textrel", "-o", "w.so", "tr.o"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_NE(warned.err.find("link_driver: warning: creating a DT_TEXTREL in a shared object.\n"),
            std::string::npos)
      << warned.err;
  // The same object that only drew a warning above must now fail the link.
  auto refused = link(dir, {"-shared", "--job", "textrel_error", "-o", "e.so", "tr.o"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("link_driver: read-only segment has dynamic relocations.\n"),
            std::string::npos)
      << refused.err;
}

}  // namespace
