// The copy rules: byte order, gap filling and padding, interleaving,
// leading characters, flag words, renames, prefixes, added sections and
// the list files.
#include <cstdio>

#include "quarrix/strip/strip.h"
#include "strip_fixture.h"

namespace {

using namespace strip_fixture;

TEST(StripCopyRules, ByteOrderCannotChange) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  run_result r = tranbeck({"-O", "elf32-big", obj, dir.file("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tranbeck_prog + ": Unable to change endianness of input file(s)\n");
  // Raw and hex output hold bytes in address order and have no byte order of their own, so there
  // is nothing for the little-endian input to clash with.
  EXPECT_EQ(tranbeck({"-O", "binary", obj, dir.file("out.bin")}).status, 0);
  EXPECT_EQ(tranbeck({"-O", "ihex", obj, dir.file("out.hex")}).status, 0);
}

// .text: 16 bytes of 0x90 at 0x1000; .data: 16 bytes of 0x11 at 0x1020.
std::string gap_program(const scratch_dir &dir) {
  std::string obj = testsupport::compile(dir, target::elf_i386, "gap.s",
                                         ".text\n.globl _start\n_start:\n.fill 16,1,0x90\n"
                                         ".data\n.fill 16,1,0x11\n");
  // The fixed addresses leave a hole: .text ends at 0x1010 and .data begins at 0x1020, so 16 bytes
  // belong to neither section.
  return testsupport::link_elf(
      dir, "gap.elf", {"--section-start=.text=0x1000", "--section-start=.data=0x1020", obj});
}

TEST(StripCopyRules, GapFillAndPadding) {
  scratch_dir dir;
  std::string program = gap_program(dir);
  ASSERT_FALSE(program.empty());
  std::string out = dir.file("out.bin");
  ASSERT_EQ(tranbeck({"-O", "binary", "--gap-fill", "0xff", program, out}).status, 0);
  std::string expected =
      std::string(16, '\x90') + std::string(16, '\xff') + std::string(16, '\x11');
  EXPECT_EQ(testsupport::read_file(out), expected);

  // .data ends at 0x1030, so padding to 0x1040 adds 16 bytes, and they take the gap-fill value
  // too.
  ASSERT_EQ(
      tranbeck({"-O", "binary", "--gap-fill", "0xff", "--pad-to", "0x1040", program, out}).status,
      0);
  EXPECT_EQ(testsupport::read_file(out), expected + std::string(16, '\xff'));

  // Padding alone fills with zeros and leaves the gap to the binary writer.
  ASSERT_EQ(tranbeck({"-O", "binary", "--pad-to", "0x1040", program, out}).status, 0);
  // From 0x1000 to 0x1040 is 64 bytes; offset 48 is where .data ended and the padding begins.
  EXPECT_EQ(testsupport::read_file(out).size(), 64u);
  EXPECT_EQ(testsupport::read_file(out).substr(48), std::string(16, '\0'));
}

TEST(StripCopyRules, InterleaveKeepsEveryNthByte) {
  scratch_dir dir;
  std::string ten = dir.write("ten", "0123456789");
  std::string out = dir.file("out.bin");
  // Of each group of 4 bytes the one at offset 1 is kept, here offsets 1, 5 and 9; the last group
  // is short but still has its byte 1. With width 2 from byte 0, offsets 0, 1, 4, 5, 8 and 9 stay.
  ASSERT_EQ(tranbeck({"-I", "binary", "-O", "binary", "-i", "4", "-b", "1", ten, out}).status, 0);
  EXPECT_EQ(testsupport::read_file(out), "159");
  ASSERT_EQ(tranbeck({"-I", "binary", "-O", "binary", "-i", "4", "-b", "0", "--interleave-width",
                      "2", ten, out})
                .status,
            0);
  EXPECT_EQ(testsupport::read_file(out), "014589");

  // The size computed for one byte is a whole group: the rest is zeros,
  // nothing is read past the section.
  std::string one = dir.write("one", "X");
  ASSERT_EQ(tranbeck({"-I", "binary", "-O", "binary", "-i", "4", "-b", "0", "--interleave-width",
                      "4", one, out})
                .status,
            0);
  // The length is passed because the literal holds zero bytes; without it the string would end
  // after X and lose the three padding bytes.
  EXPECT_EQ(testsupport::read_file(out), std::string("X\0\0\0", 4));
}

TEST(StripCopyRules, ReverseBytes) {
  scratch_dir dir;
  std::string in = dir.write("in", "abcdefgh");
  std::string out = dir.file("out.bin");
  // Bytes are reversed inside each group of 4: abcd becomes dcba and efgh becomes hgfe. A group
  // size of 6 is even and so accepted as an option, but 8 bytes leave 2 over and the copy fails.
  // The message names .data because raw input is read into a section of that name.
  ASSERT_EQ(tranbeck({"-I", "binary", "-O", "binary", "--reverse-bytes", "4", in, out}).status, 0);
  EXPECT_EQ(testsupport::read_file(out), "dcbahgfe");
  run_result r = tranbeck({"-I", "binary", "-O", "binary", "--reverse-bytes", "6", in, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            tranbeck_prog +
                ": cannot reverse bytes: length of section .data must be evenly divisible by 6\n");
}

TEST(StripCopyRules, ChangeLeadingCharBothWays) {
  scratch_dir dir;
  std::string coff = loc_object(dir, target::mingw_i386);
  std::string sym = dir.file("out.sym");
  // The COFF names carry a leading underscore and the output format uses none, so _next is written
  // as next. From ELF to COFF, further down, the option adds the underscore instead.
  ASSERT_EQ(tranbeck({"-O", "symbolsrec", "--change-leading-char", coff, sym}).status, 0);
  std::string text = testsupport::read_file(sym);
  EXPECT_TRUE(contains(text, "  next $10")) << text;
  EXPECT_TRUE(contains(text, "  counter $0"));
  EXPECT_FALSE(contains(text, "_next"));

  std::string elf = loc_object(dir, target::elf_i386, {"-fno-pic"});
  std::string out = dir.file("out.obj");
  ASSERT_EQ(tranbeck({"-O", "pe-i386", "--change-leading-char", elf, out}).status, 0);
  std::string symbols = listing({"-t"}, out);
  EXPECT_TRUE(contains(symbols, " _next\n")) << symbols;
  EXPECT_TRUE(contains(symbols, " _counter\n"));

  // Without the option the names stay as they are.
  ASSERT_EQ(tranbeck({"-O", "pe-i386", elf, out}).status, 0);
  EXPECT_TRUE(contains(listing({"-t"}, out), " next\n"));
}

TEST(StripCopyRules, RemoveLeadingCharOnlyFromGlobals) {
  scratch_dir dir;
  std::string coff = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  ASSERT_EQ(tranbeck({"--remove-leading-char", coff, out}).status, 0);
  std::string symbols = listing({"-t"}, out);
  EXPECT_TRUE(contains(symbols, " next\n")) << symbols;
  EXPECT_TRUE(contains(symbols, " _helper\n"));
}

TEST(StripCopyRules, SymbolBindings) {
  struct row {
    std::vector<std::string> options;
    std::string symbol;
    std::string storage_class;  // as ostrel shows it
  };
  // The expected classes are 2 for a global symbol, 3 for a local one and 105 for a weak one. -G
  // is tried twice because it acts on both sides: the named symbol stays global and the unnamed
  // _next becomes local.
  const row rows[] = {
      {{"-L", "_next"}, "_next", "(scl   3)"},
      {{"--globalize-symbol", "_helper"}, "_helper", "(scl   2)"},
      {{"-W", "_next"}, "_next", "(scl 105)"},
      {{"--weaken"}, "_counter", "(scl 105)"},
      {{"-G", "_counter"}, "_next", "(scl   3)"},
      {{"-G", "_counter"}, "_counter", "(scl   2)"},
  };
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  for (const row &r : rows) {
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {obj, out});
    ASSERT_EQ(tranbeck(args).status, 0) << r.options[0];
    std::string symbols = listing({"-t"}, out);
    size_t line = symbols.find(" " + r.symbol + "\n");
    ASSERT_NE(line, std::string::npos) << r.options[0];
    // Goes back to the line break before the symbol and one past it, so that the class is looked
    // for in this symbol's line alone. On the first line rfind gives npos, and adding 1 wraps to
    // 0.
    size_t start = symbols.rfind('\n', line) + 1;
    EXPECT_TRUE(contains(symbols.substr(start, line - start), r.storage_class))
        << r.options[0] << " " << r.symbol << "\n"
        << symbols;
  }
}

TEST(StripCopyRules, SectionFlagWords) {
  struct row {
    const char *text;
    uint32_t flags;
  };
  // A shortened word takes the first flag it fits, in the order the tool lists its supported
  // flags: c is code before contents, d debug before data, r readonly before rom, s share before
  // strings. Case is ignored, and an empty list gives alloc.
  const row rows[] = {
      {"c,d", SEC_CODE | SEC_DEBUGGING},
      {"al,LOAD", SEC_ALLOC | SEC_LOAD},
      {"s,r", SEC_SHARED | SEC_READONLY},
      {"", SEC_ALLOC},
      {"noload,rom,contents,merge,strings,data",
       SEC_NEVER_LOAD | SEC_ROM | SEC_CONTENTS | SEC_MERGE | SEC_STRINGS | SEC_DATA},
  };
  for (const row &r : rows) EXPECT_EQ(parse_section_flag_list(r.text), r.flags) << r.text;

  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  // The rule's flags replace all but CONTENTS and RELOC.
  ASSERT_EQ(tranbeck({"--set-section-flags", ".text=alloc,load,contents,code", obj, out}).status,
            0);
  // RELOC is there although the option did not name it, and the closing line break shows that no
  // other flag follows CODE.
  EXPECT_TRUE(contains(listing({"-h"}, out), "CONTENTS, ALLOC, LOAD, RELOC, CODE\n"));
}

TEST(StripCopyRules, RenamesPrefixesRedefinitionsAndAddedSections) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  std::string blob = dir.write("blob", "ABCDEFGH");
  // The redefinition is applied before the prefix, so _next becomes _following and then
  // p__following; the second underscore is the name's own.
  ASSERT_EQ(tranbeck({"--rename-section", ".data=.mydata", "--redefine-sym", "_next=_following",
                      "--add-section", ".extra=" + blob, "--prefix-symbols", "p_", obj, out})
                .status,
            0);
  std::string sections = listing({"-h", "-s", "-j", ".extra"}, out);
  EXPECT_TRUE(contains(sections, ".extra        00000008")) << sections;
  EXPECT_TRUE(contains(sections, "CONTENTS, ALLOC, LOAD, READONLY, DATA"));
  EXPECT_TRUE(contains(sections, "41424344 45464748"));
  EXPECT_TRUE(contains(listing({"-h"}, out), " .mydata "));
  std::string symbols = listing({"-t"}, out);
  EXPECT_TRUE(contains(symbols, " p__following\n")) << symbols;
  EXPECT_TRUE(contains(symbols, " p__counter\n"));

  ASSERT_EQ(tranbeck({"--prefix-alloc-sections", ".a", obj, out}).status, 0);
  EXPECT_TRUE(contains(listing({"-h"}, out), " .a.text "));

  run_result twice = tranbeck({"--add-section", ".data=" + blob, obj, out});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err.rfind(tranbeck_prog + ":" + out + ": can't add section '.data': ", 0), 0u);
}

// The relocation listing with the section's name put back.
std::string relocations_renamed(const std::string &file, const std::string &from,
                                const std::string &to) {
  std::string text = listing({"-r"}, file);
  // Each search resumes after the text just put in, so a replacement that contains the old name is
  // not replaced again. The old name must not be empty: an empty string is found at each position
  // and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(StripCopyRules, RenameWithFlagsKeepsTheRelocations) {
  scratch_dir dir;
  // The helper in a section of its own, so that the call needs a relocation.
  std::string obj = testsupport::compile(
      dir, target::elf_i386, "exit.c",
      "__attribute__((section(\".text.helper\"))) int answer(void) { return 40; }\n"
      "int two = 2;\nint *where = &two;\n"
      "void _start(void) {\n  int code = answer() + *where;\n"
      "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(code));\n}\n",
      {"-fno-addrsig"});
  std::string out = dir.file("renamed.o");
  ASSERT_EQ(
      tranbeck({"--rename-section", ".text=.code,alloc,load,readonly,code,contents", obj, out})
          .status,
      0);
  std::string before = listing({"-r"}, obj);
  // Makes sure there is something to compare: two listings without .text relocations could be
  // equal and prove nothing.
  EXPECT_TRUE(contains(before, "[.text]")) << before;
  EXPECT_EQ(relocations_renamed(out, ".code", ".text"), before);
  std::string exe = testsupport::link_elf(dir, "renamed", {"-static", "-e", "_start", out});
  ASSERT_FALSE(exe.empty());
  // The program adds answer(), 40, to *where, 2, and hands the sum to the exit system call. The
  // call and the pointer both depend on relocations, so 42 shows that they still lead to the right
  // places after the rename.
  EXPECT_EQ(testsupport::run({exe}).status, 42);
}

TEST(StripCopyRules, DebugLinkAndAlternativeMachineCode) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  ASSERT_EQ(tranbeck({"--add-wox-debuglink=" + dir.file("loc.c"), obj, out}).status, 0);
  std::string link = listing({"-h", "-s", "-j", ".wox_debuglink"}, out);
  // The size 0xc is 12 bytes. The first 8 are loc.c, its ending zero and two more zeros, which the
  // next check reads as 6c6f632e 63000000; the folder of the path is dropped. The last 4 are not
  // compared.
  EXPECT_TRUE(contains(link, ".wox_debuglink 0000000c  00001000  00001000")) << link;
  EXPECT_TRUE(contains(link, " 1000 6c6f632e 63000000 ")) << link;

  run_result r = tranbeck({"--alt-machine-code", "3", obj, out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, tranbeck_prog + ": this target does not support 3 alternative machine codes\n" +
                       tranbeck_prog + ": ignoring the alternative value\n");
}

TEST(StripCopyRules, SymbolListFiles) {
  scratch_dir dir;
  // One name counts per line: bar is reported as rubbish, the # starts a comment, and baz is read
  // although no line break ends it.
  std::string list = dir.write("list", "foo bar #comment\r\nbaz");
  // Kept to the end, as the program keeps its lists.
  static symbol_name_list names = new_symbol_name_list();
  testing::internal::CaptureStderr();
  add_symbols_from_list_file(list.c_str(), &names);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, list + ":1: Ignoring rubbish found on this line\n")) << err;
  EXPECT_TRUE(name_in_symbol_list("foo", names));
  EXPECT_TRUE(name_in_symbol_list("baz", names));
  EXPECT_FALSE(name_in_symbol_list("bar", names));

  std::string obj = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  std::string keep = dir.write("keep", "_next\n# a comment line\n_counter\n");
  ASSERT_EQ(tranbeck({"-S", "--keep-symbols", keep, obj, out}).status, 0);
  std::string symbols = listing({"-t"}, out);
  EXPECT_TRUE(contains(symbols, " _next\n"));
  EXPECT_TRUE(contains(symbols, " _counter\n"));
  EXPECT_FALSE(contains(symbols, "_fp"));

  std::string empty = dir.write("empty", "");
  // A list file with no content makes the run fail, instead of counting as a list without names.
  EXPECT_EQ(tranbeck({"--strip-symbols", empty, obj, out}).status, 1);
}

TEST(StripCopyRules, RedefinitionFiles) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  struct row {
    const char *text;
    std::string message;  // empty: accepted
  };
  // A leading blank ends an empty old name: in " a b" the b is then a third word, " #x" has no new
  // name, and " _alone" is accepted. A # at the start of a line skips it, but an empty line is an
  // error, and the last line needs its line break.
  const row rows[] = {
      {"_next _following\n# skipped\n _alone\n", ""},
      {"a b\n\nc d\n", ":2: missing new symbol name"},
      {"a b\nc d", ":2: premature end of file"},
      {" a b\n", ":1: garbage found at end of line"},
      {"a b c\n", ":1: garbage found at end of line"},
      {" #x\n", ":1: missing new symbol name"},
      {"a b\na c\n", ": Multiple redefinition of symbol \"a\""},
  };
  for (const row &r : rows) {
    std::string file = dir.write("redefs", r.text);
    run_result result = tranbeck({"--redefine-syms", file, obj, out});
    if (r.message.empty()) {
      EXPECT_EQ(result.status, 0) << r.text << result.err;
      EXPECT_TRUE(contains(listing({"-t"}, out), " _following\n"));
    } else {
      EXPECT_EQ(result.status, 1) << r.text;
      EXPECT_EQ(result.err, tranbeck_prog + ": " + file + r.message + "\n") << r.text;
    }
  }
}

TEST(StripCopyRules, SectionAddressesAndStart) {
  scratch_dir dir;
  std::string program = dir.write("ten", "0123456789");
  std::string out = dir.file("out.srec");
  ASSERT_EQ(tranbeck({"-I", "binary", "-O", "srec", "--change-section-address", ".data+0x100",
                      "--change-section-lma", ".data=0x2000", "--set-start", "0x44", program, out})
                .status,
            0);
  std::string text = testsupport::read_file(out);
  // The record carries the load address 2000 from --change-section-lma, not an address moved by
  // 0x100. Its count 0D is 13: 2 address bytes, 10 data bytes and 1 checksum byte.
  EXPECT_TRUE(contains(text, "\nS10D200030313233343536373839")) << text;
  // The S9 record holds the start address 0x44; its count 03 covers 2 address bytes and the
  // checksum.
  EXPECT_TRUE(contains(text, "S9030044")) << text;
}

}  // namespace
