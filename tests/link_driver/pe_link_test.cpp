// The link driver's PE side: mingw objects linked into images and
// relocatable objects, read back with ostrel and, for -r output, by
// lld-link linking it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_support.h"
#include "tests/link_driver/pe_link_run.h"

using testsupport::compile;
using testsupport::run;
using testsupport::run_result;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

using pe_link_run::link;
using pe_link_run::ostrel;

// Compiles small i386 mingw objects in a scratch folder, links them with the driver and inspects
// what it wrote. Many checks search ostrel's text listings, with calls pulling the call targets
// out of a disassembly so that they can be compared with label addresses or with another link.
// Others read COFF fields through le at fixed offsets: a 20-byte file header, 40-byte section
// headers and 18-byte symbol entries. Sources have to be compiled into the same scratch_dir before
// link can name their .obj files.
std::string mingw(const scratch_dir &dir, const char *name, const char *source) {
  return compile(dir, target::mingw_i386, name, source, {"-O1"});
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The call targets of a disassembly, in order.
std::vector<std::string> calls(const std::string &listing) {
  std::vector<std::string> out;
  // An indirect call, printed with a * before its operand, does not match. The 0x form has to come
  // first in the alternation: the other way round, 0x1000 would be captured as just 0.
  std::regex call("call +(0x[0-9a-f]+|[0-9a-f]+)");
  for (std::sregex_iterator i(listing.begin(), listing.end(), call), end; i != end; ++i)
    out.push_back((*i)[1]);
  return out;
}

TEST(PeLink, ImageCallsAnImportThroughItsStub) {
  scratch_dir dir;
  // C names get a leading underscore on i386, so start is the _start that -e names and h is the _h
  // that bar.lib has to supply.
  mingw(dir, "u.c", "int h(int);\nvoid start(void) { h(3); }\n");
  dir.write("bar.def", "LIBRARY bar.dll\nEXPORTS\nh\n");
  testsupport::run_options in_dir;
  in_dir.cwd = dir.path();
  run_result lib = run({"lld-link", "/machine:x86", "/dll", "/noentry", "/def:bar.def",
                        "/out:bar.dll", "/implib:bar.lib"}, in_dir);
  ASSERT_EQ(lib.status, 0) << lib.err;
  run_result r = link({"-e", "_start", "-o", "u.exe", "u.obj", "bar.lib"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string p = ostrel({"-p", "u.exe"}, dir);
  EXPECT_TRUE(has(p, "ImageBase\t\t00400000")) << p;
  // The entry point is relative to the image base, so start sits at 0x400000 + 0x1000 = 0x401000.
  EXPECT_TRUE(has(p, "AddressOfEntryPoint\t00001000")) << p;
  EXPECT_TRUE(has(p, "DLL Name: bar.dll")) << p;
  EXPECT_TRUE(std::regex_search(p, std::regex("\\bh\\n"))) << p;
  // A time stamp of zero prints as the epoch; the time of the link must not show in the image.
  EXPECT_TRUE(has(p, "Time/Date\t\tThu Jan  1 00:00:00 1970")) << p;

  std::string d = ostrel({"-d", "u.exe"}, dir);
  std::smatch stub;
  // Group 1 is the address on the _h label, group 2 the memory slot that its first instruction
  // jumps through.
  ASSERT_TRUE(std::regex_search(d, stub, std::regex("([0-9a-f]+) <_h>:\\n[^\\n]*jmp +\\*0x([0-9a-f]+)")))
      << d;
  std::string at = stub[1];
  // Labels are padded with leading zeros and call operands are not, so 00401010 has to become
  // 401010 before the two can match.
  EXPECT_TRUE(has(d, "call   " + at.substr(at.find_first_not_of('0')) + " <_h>")) << d;
  uint64_t slot = std::stoull(stub[2], nullptr, 16);
  std::string h = ostrel({"-h", "u.exe"}, dir);
  std::smatch idata;
  ASSERT_TRUE(std::regex_search(h, idata, std::regex("\\.idata +([0-9a-f]+) +([0-9a-f]+)"))) << h;
  uint64_t size = std::stoull(idata[1], nullptr, 16), vma = std::stoull(idata[2], nullptr, 16);
  // The four-byte slot has to lie wholly inside .idata. The upper test amounts to slot + 4 <= vma
  // + size: with vma 0x2000 and size 0x40, slot 0x203c passes and 0x203d fails.
  EXPECT_GE(slot, vma);
  EXPECT_LT(slot + 4, vma + size + 1);
}

TEST(PeLink, RelocatableOutputLinksLikeItsInputs) {
  scratch_dir dir;
  // h is defined in another object, so both calls stay calls and leave relocations for -r to carry
  // over.
  mingw(dir, "t.c", "int h(int);\nint t(void) { return h(1) + h(2); }\n");
  mingw(dir, "h.c", "int h(int x) { return x * 3; }\n");
  run_result r = link({"-r", "-o", "tr.obj", "t.obj", "h.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The same linker builds one DLL from the merged object and one from the separate pair, so a
  // relocation or offset spoiled by -r shows up as a different call target.
  std::string ours = testsupport::link_pe(dir, "tr.dll", {"/dll", "/noentry", dir.file("tr.obj")});
  std::string theirs = testsupport::link_pe(dir, "th.dll", {"/dll", "/noentry", dir.file("t.obj"), dir.file("h.obj")});
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(theirs.empty());
  std::vector<std::string> a = calls(ostrel({"-d", "tr.dll"}, dir));
  // Without this count, two listings with no calls in them would compare equal.
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a, calls(ostrel({"-d", "th.dll"}, dir)));
}

TEST(PeLink, DirectivesSetSectionFlagsAndSizes) {
  scratch_dir dir;
  // The options travel inside the object, in .drectve; the command line below gives none of them.
  // -heap has a reserve size alone, and 0x80000000 has its top bit set, so it must be handled as
  // unsigned.
  compile(dir, target::mingw_i386, "d.s",
          "  .text\n  .globl _start\n_start:\n  ret\n"
          "  .section .drectve,\"yn\"\n"
          "  .ascii \" -attr .text RX -stack 0x200000,0x1000 -heap 0x80000000\"\n");
  run_result r = link({"-o", "d.exe", "d.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string p = ostrel({"-p", "d.exe"}, dir);
  EXPECT_TRUE(has(p, "SizeOfStackReserve\t00200000")) << p;
  EXPECT_TRUE(has(p, "SizeOfStackCommit\t00001000")) << p;
  EXPECT_TRUE(has(p, "SizeOfHeapReserve\t80000000")) << p;
  std::string h = ostrel({"-h", "d.exe"}, dir);
  EXPECT_TRUE(has(h, "CONTENTS, ALLOC, LOAD, READONLY, CODE")) << h;
}

TEST(PeLink, InlineFunctionOfTwoObjectsIsKeptOnce) {
  scratch_dir dir;
  const char *twice = "inline int twice(int x) { return 2 * x; }\n";
  // At -O0 the calls to twice are not inlined, so each object carries its own copy of the function
  // and a call to it.
  compile(dir, target::mingw_i386, "i1.cpp",
          std::string(twice) + "int a(int v) { return twice(v); }\nextern \"C\" void start() {}\n",
          {"-O0"});
  compile(dir, target::mingw_i386, "i2.cpp",
          std::string(twice) + "int b(int v) { return twice(v); }\n", {"-O0"});
  run_result r = link({"-o", "i.exe", "i1.obj", "i2.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Dropping the second copy of an inline function is normal and must not even warn.
  EXPECT_EQ(r.err, "");
  std::string t = ostrel({"-t", "i.exe"}, dir);
  // Storage class 2 is external, so this counts the external entries for twice(int) left in the
  // image.
  std::regex defined("\\(scl +2\\)[^\\n]*__Z5twicei");
  EXPECT_EQ(std::distance(std::sregex_iterator(t.begin(), t.end(), defined), std::sregex_iterator()),
            1) << t;
  std::vector<std::string> targets = calls(ostrel({"-d", "i.exe"}, dir));
  ASSERT_EQ(targets.size(), 2u);
  // The caller whose own copy was dropped must reach the kept one.
  EXPECT_EQ(targets[0], targets[1]);
}

TEST(PeLink, NoDuplicatesSelectionTwiceIsADuplicate) {
  scratch_dir dir;
  // one_only marks a section that may not be duplicated, so a second copy is an error even though
  // the two are identical, unlike the copies of an inline function.
  const char *foo = "  .section .text,\"xr\",one_only,_foo\n  .globl _foo\n_foo:\n  ret\n";
  compile(dir, target::mingw_i386, "n1.s", foo);
  compile(dir, target::mingw_i386, "n2.s", foo);
  compile(dir, target::mingw_i386, "s.s", "  .text\n  .globl _start\n_start:\n  call _foo\n");
  run_result r = link({"-o", "n.exe", "s.obj", "n1.obj", "n2.obj"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "multiple definition of `_foo'")) << r.err;
  // The test command fails when the file is absent: a failed link must leave no image.
  EXPECT_FALSE(testsupport::run({"test", "-e", dir.file("n.exe")}).status == 0);
}

TEST(PeLink, WeakCallLandsOnItsDefault) {
  scratch_dir dir;
  // A weak function may be replaced at link time, so the compiler keeps the call instead of
  // folding in the 7.
  mingw(dir, "w.c", "__attribute__((weak)) int wf(void) { return 7; }\n"
                    "int start(void) { return wf(); }\n");
  ASSERT_EQ(link({"-o", "w.exe", "w.obj"}, dir).status, 0);
  std::string d = ostrel({"-d", "w.exe"}, dir);
  std::smatch m;
  // The body is expected under a .weak._wf.default label; [^>]* lets a suffix follow that name.
  ASSERT_TRUE(std::regex_search(d, m, std::regex("([0-9a-f]+) <\\.weak\\._wf\\.default[^>]*>:"))) << d;
  std::vector<std::string> targets = calls(d);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], std::string(m[1]).substr(std::string(m[1]).find_first_not_of('0')));
  // Weak externals are plain externals in an image and stay weak in -r output.
  EXPECT_TRUE(std::regex_search(ostrel({"-t", "w.exe"}, dir), std::regex("\\(scl +2\\)[^\\n]*_wf\\n")));
  ASSERT_EQ(link({"-r", "-o", "wr.obj", "w.obj"}, dir).status, 0);
  EXPECT_TRUE(std::regex_search(ostrel({"-t", "wr.obj"}, dir), std::regex("\\(scl 105\\)[^\\n]*_wf\\n")));
}

uint32_t le(const std::string &b, size_t at, int width) { return testsupport::read_le(b, at, width); }

TEST(PeLink, RelocatableOutputWithMoreThan65534Relocations) {
  scratch_dir dir;
  std::string source = "  .data\n";
  // 70000 references are more than the section header's 16-bit relocation count can hold.
  for (int i = 0; i < 70000; ++i) source += "  .long _sym\n";
  compile(dir, target::mingw_i386, "big.s", source);
  ASSERT_EQ(link({"-r", "-o", "bigr.obj", "big.obj"}, dir).status, 0);
  std::string b = testsupport::read_file(dir.file("bigr.obj"));
  bool found = false;
  // An object has no optional header, so the section headers start right after the 20-byte file
  // header. Offset 2 holds the number of sections.
  for (uint32_t i = 0; i < le(b, 2, 2); ++i) {
    size_t h = 20 + 40 * i;
    if (b.compare(h, 5, ".data") != 0) continue;
    found = true;
    // On overflow the count field holds 0xffff, the flag 0x01000000 marks the case, and the
    // address field of the first relocation entry holds the true count. That entry counts itself:
    // 70000 + 1 = 70001.
    EXPECT_EQ(le(b, h + 32, 2), 0xffffu);
    EXPECT_EQ(le(b, h + 36, 4) & 0x01000000u, 0x01000000u);
    EXPECT_EQ(le(b, le(b, h + 24, 4), 4), 70001u);
  }
  // Fails if the loop met no .data section and so checked nothing.
  EXPECT_TRUE(found);
}

TEST(PeLink, SymbolNamesInlineOrInTheStringTable) {
  scratch_dir dir;
  // Eight characters just fill the name field, with no room for a terminator; nine have to go to
  // the string table.
  compile(dir, target::mingw_i386, "n.s",
          "  .data\n  .globl abcdefgh\nabcdefgh:\n  .long 0\n"
          "  .globl abcdefghi\nabcdefghi:\n  .long 0\n");
  ASSERT_EQ(link({"-r", "-o", "nr.obj", "n.obj"}, dir).status, 0);
  std::string b = testsupport::read_file(dir.file("nr.obj"));
  uint32_t table = le(b, 8, 4), count = le(b, 12, 4);
  size_t strings = table + 18 * count;
  bool inline_seen = false, long_seen = false;
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = table + 18 * i;
    if (b.compare(e, 8, "abcdefgh") == 0) inline_seen = true;
    // The only long name: string-table index 0, stored as 4 + index.
    if (le(b, e, 4) == 0) {
      EXPECT_EQ(le(b, e + 4, 4), 4u);
      long_seen = true;
    }
    i += static_cast<uint8_t>(b[e + 17]);  // past the aux entries
  }
  EXPECT_TRUE(inline_seen);
  EXPECT_TRUE(long_seen);
  // The table starts with its own length, which includes those four bytes: 4 + 9 + 1 = 14, or
  // 0x0e. The explicit 14 keeps the zero bytes in the expected string, and since substr runs to
  // the end of the file, extra bytes after the table fail too.
  EXPECT_EQ(b.substr(strings), std::string("\x0e\0\0\0abcdefghi\0", 14));
}

// A clang object with one relocation in its first section, patched.
struct patched_object {
  std::string bytes;
  size_t text_header = 20;
  uint32_t reloc_at() const { return le(bytes, text_header + 24, 4); }
  // Overwrites four bytes in place, low byte first. The size does not change, so the other file
  // offsets in the object stay right; at + 3 must lie within bytes.
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  }
};

// The movl is a one-byte opcode followed by the address of _start, which gives the single
// relocation, at offset 1 of .text. r.obj stays in dir for a caller that links it unpatched. The
// checks are nonfatal because gtest's ASSERT macros cannot be used in a function that returns a
// value.
patched_object one_reloc_object(const scratch_dir &dir) {
  compile(dir, target::mingw_i386, "r.s",
          "  .text\n  .globl _start\n_start:\n  movl $_start, %eax\n  ret\n");
  patched_object o{testsupport::read_file(dir.file("r.obj"))};
  EXPECT_EQ(o.bytes.compare(20, 5, ".text"), 0);
  EXPECT_EQ(le(o.bytes, 20 + 32, 2), 1u);
  return o;
}

TEST(PeLink, HostileRelocations) {
  {
    scratch_dir dir;
    patched_object o = one_reloc_object(dir);
    // Bytes 4 to 7 of a relocation entry are its symbol index; 0xfffffffb read as signed is -5,
    // the number in the message.
    o.put32(o.reloc_at() + 4, 0xfffffffb);
    testsupport::write_file(dir.file("bad.obj"), o.bytes);
    run_result r = link({"-o", "bad.exe", "bad.obj"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "bad.obj: illegal symbol index -5 in relocs")) << r.err;
  }
  {
    scratch_dir dir;
    patched_object o = one_reloc_object(dir);
    // Field +20 of the header is the file offset of the section's data. The relocation count stays
    // 1, so there is a relocation with nothing to apply it to.
    o.put32(o.text_header + 20, 0);  // no contents in the file
    testsupport::write_file(dir.file("bad.obj"), o.bytes);
    run_result r = link({"-o", "bad.exe", "bad.obj"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "bad.obj: relocs in section `.text', but it has no contents")) << r.err;
  }
}

TEST(PeLink, BaseRelocationFileHoldsEightByteAddresses) {
  scratch_dir dir;
  one_reloc_object(dir);
  run_result r = link({"--base-file", "b.bin", "-o", "r.exe", "r.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string b = testsupport::read_file(dir.file("b.bin"));
  // One absolute address in the image gives one eight-byte record.
  ASSERT_EQ(b.size(), 8u);
  // The field after the one-byte opcode, as an address relative to the image base.
  EXPECT_EQ(le(b, 0, 4), 0x1001u);
  EXPECT_EQ(le(b, 4, 4), 0u);
}

TEST(PeLink, Usage) {
  scratch_dir dir;
  // Status 2 is for a command line that cannot be used, status 1 for a link that was tried and
  // failed.
  EXPECT_EQ(link({}, dir).status, 2);
  EXPECT_EQ(link({"--nosuch", "a.obj"}, dir).status, 2);
  run_result r = link({"-L", ".", "-l", "nosuch"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "cannot find -lnosuch")) << r.err;
}

}  // namespace
