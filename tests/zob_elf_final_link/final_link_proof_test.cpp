// End-to-end proof of the i386 link hooks and the frame-header section
// through the test link driver: TLS rewritten to local-exec, local indirect
// functions, the sizes and dynamic tags of driver-linked outputs, and
// `.eh_frame_hdr` read back from programs whose unwinder needs it.
#include <algorithm>
#include <map>
#include <sstream>

#include "tests/zob_elf_final_link/final_link_fixture.h"

namespace {

using finallink::dynamic_tag_order;
using finallink::hdrscope;
using finallink::link;
using finallink::object;
using finallink::run_here;
using testsupport::run;
using testsupport::scratch_dir;

const char *const cxx_libraries[] = {"/lib32/libstdc++.so.6", "/lib32/libm.so.6",
                                     "/lib32/libgcc_s.so.1"};

bool have_cxx_runtime() {
  for (const char *path : cxx_libraries)
    if (run({"test", "-e", path}).status != 0) return false;
  return true;
}

// A section absent from the file reads as all zeros with empty flags, because looking it up with
// [] creates this default.
struct shown_section {
  uint64_t addr = 0, size = 0, align = 0;
  std::string flags;
};

// The section table as hdrscope -S -W prints it.
std::map<std::string, shown_section> sections_of(const std::string &path) {
  std::map<std::string, shown_section> out;
  std::istringstream in(hdrscope({"-S", "-W", path}));
  for (std::string line; std::getline(in, line);) {
    size_t close = line.find(']');
    if (line.find("  [") != 0 || close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // Name, type, address, offset, size, entry size, flags, link, info and alignment make 10
    // fields, or 9 when the flags are blank. The unnamed null section has only 8 and is dropped,
    // and so is the heading row, whose second field is Type.
    if (f.size() < 9 || f[1] == "Type") continue;
    shown_section s;
    s.addr = std::stoull(f[2], nullptr, 16);
    // Sizes are printed in hexadecimal, so 000013 is 19; the alignment is decimal.
    s.size = std::stoull(f[4], nullptr, 16);
    s.align = std::stoull(f.back());
    if (f.size() == 10) s.flags = f[6];
    out[f[0]] = s;
  }
  return out;
}

bool in_order(const std::vector<std::string> &all, const std::vector<std::string> &wanted) {
  auto at = all.begin();
  // Each search starts at the previous match, so other tags may stand in between, but a tag that
  // occurs only earlier fails the check.
  for (const std::string &tag : wanted) {
    at = std::find(at, all.end(), tag);
    if (at == all.end()) return false;
  }
  return true;
}

uint32_t word_at(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  // Little-endian: bytes 04 01 00 00 give 0x104. The caller must make sure that four bytes are
  // there.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// Offsets of the CIEs and FDEs of an `.eh_frame` section, up to the terminator.
void frame_entries(const std::string &frame, std::vector<size_t> *cies, std::vector<size_t> *fdes) {
  // Each entry opens with a length word and an id word, zero for a CIE; fewer than 8 bytes left
  // cannot hold both.
  for (size_t at = 0; at + 8 <= frame.size();) {
    uint32_t length = word_at(frame, at);
    // Zero is the terminator, and 0xffffffff announces a 64-bit length, which is not followed.
    if (length == 0 || length == 0xffffffff) break;
    (word_at(frame, at + 4) == 0 ? cies : fdes)->push_back(at);
    // The length leaves out its own four bytes: an entry at 0 with length 20 is followed by one at
    // 24.
    at += 4 + length;
  }
}

std::vector<std::string> driver_libraries() {
  // The C library gives puts and exit; the loader gives ___tls_get_addr.
  return {finallink::libc_path, finallink::loader_path};
}

testsupport::run_result link_dynamic(const scratch_dir &dir, std::vector<std::string> args,
                                     const std::vector<std::string> &inputs) {
  args.insert(args.end(), inputs.begin(), inputs.end());
  for (const std::string &lib : driver_libraries()) args.push_back(lib);
  return link(dir, args);
}

const char puts_source[] =
    "int puts(const char *);\n__attribute__((noreturn)) void exit(int);\n"
    "void _start(void) { puts(\"dynamic hello\"); exit(7); }\n";

// Two local implementations; the resolver picks the second.
const char ifunc_body[] =
    "static int slow(void) { return 3; }\nstatic int fast(void) { return 9; }\n"
    "static void *choose(void) { return fast; }\n"
    "static int pick(void) __attribute__((ifunc(\"choose\")));\n";

// tls.o: a `-fPIC` reader of a 4-byte TLS variable holding 42; tmain.o
// exits with what it reads.
void tls_objects(const scratch_dir &dir) {
  // -fPIC makes the compiler use the general-dynamic model, since tv could be defined in another
  // module.
  object(dir, "tls.c", "__thread int tv = 42;\nint get(void) { return tv; }\n", {"-O1", "-fPIC"});
  object(dir, "tmain.c",
         "int get(void);\n__attribute__((noreturn)) void exit(int);\n"
         "void _start(void) { exit(get()); }\n",
         {"-O1", "-fno-pic"});
}

// The program itself defines tv, so the linker knows its thread-pointer offset and can replace the
// call to ___tls_get_addr. The exit status shows that the rewritten code reads 42, and the
// disassembly shows how.
TEST(ElfLinkProof, GeneralDynamicTlsBecomesLocalExec) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  tls_objects(dir);
  auto linked = link_dynamic(dir, {"--dynamic-linker", finallink::loader_path, "-o", "tls"},
                             {"tmain.o", "tls.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "");
  EXPECT_EQ(run_here(dir, "tls").status, 42);
  std::string code = testsupport::run_program("ostrel", {"-d", dir.file("tls")}).out;
  size_t get = code.find("<get>:");
  ASSERT_NE(get, std::string::npos) << code;
  // Only the text from `<get>:` to the next blank line is searched, so code of other functions
  // cannot satisfy the checks.
  std::string body = code.substr(get, code.find("\n\n", get) - get);
  EXPECT_NE(body.find("mov    %gs:0x0,%eax"), std::string::npos) << body;
  // The thread-pointer offset of the only 4-byte variable.
  EXPECT_NE(body.find("sub    $0x4,%eax"), std::string::npos) << body;
  EXPECT_EQ(body.find("tls_get_addr"), std::string::npos) << body;
}

// Kept general-dynamic in a shared object: two GOT words with their
// DTPMOD32 and DTPOFF32 records, `___tls_get_addr` through the PLT.
TEST(ElfLinkProof, GeneralDynamicTlsInASharedObject) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  tls_objects(dir);
  auto shared = link_dynamic(
      dir, {"-shared", "--job", "emit_hash", "-soname", "libtls.so", "-o", "libtls.so"},
      {"tls.o"});
  ASSERT_EQ(shared.status, 0) << shared.err;
  auto s = sections_of(dir.file("libtls.so"));
  // One module word and one offset word; each needs its own 8-byte record in `.rel.dyn`, which
  // makes 16.
  EXPECT_EQ(s[".got"].size, 8u);
  EXPECT_EQ(s[".rel.dyn"].size, 16u);
  // Three reserved words of 4 bytes, then one slot for ___tls_get_addr.
  EXPECT_EQ(s[".got.plt"].size, 12u + 4);
  EXPECT_EQ(s[".rel.plt"].size, 8u);
  std::string relocs = hdrscope({"-r", "-W", dir.file("libtls.so")});
  for (const char *type : {"R_386_TLS_DTPMOD32", "R_386_TLS_DTPOFF32", "R_386_JUMP_SLOT"})
    EXPECT_NE(relocs.find(type), std::string::npos) << type << relocs;
  auto linked = link_dynamic(
      dir, {"--job", "emit_hash", "--dynamic-linker", finallink::loader_path, "-o", "usetls"},
      {"tmain.o", "libtls.so"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  // The loader finds libtls.so in the scratch folder and fills both GOT words, which lets get
  // return 42.
  EXPECT_EQ(run_here(dir, "usetls").status, 42);
}

TEST(ElfLinkProof, LocalIndirectFunctionInADynamicProgram) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  object(dir, "ifn.c",
         std::string("__attribute__((noreturn)) void exit(int);\n") + ifunc_body +
             "void _start(void) { exit(pick()); }\n",
         {"-O1", "-fno-pic"});
  auto linked =
      link_dynamic(dir, {"--dynamic-linker", finallink::loader_path, "-o", "ifn"}, {"ifn.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  // Only fast returns 9, so the call must have gone through the address that choose returned; slow
  // would give 3.
  EXPECT_EQ(run_here(dir, "ifn").status, 9);
  EXPECT_NE(hdrscope({"-r", dir.file("ifn")}).find("R_386_IRELATIVE"), std::string::npos);
}

TEST(ElfLinkProof, SizesAndTagsOfADynamicProgram) {
  scratch_dir dir;
  object(dir, "dyn.c", puts_source, {"-O1", "-fno-pic"});
  // Without --dynamic-linker the library's default loader name stays.
  ASSERT_EQ(link_dynamic(dir, {"-o", "dyn_default"}, {"dyn.o"}).status, 0);
  // The size counts the terminating null, so the default name has 18 characters.
  EXPECT_EQ(sections_of(dir.file("dyn_default"))[".interp"].size, 19u);
  ASSERT_EQ(link_dynamic(dir, {"--dynamic-linker", finallink::loader_path, "-o", "dyn"},
                         {"dyn.o"}).status,
            0);
  auto s = sections_of(dir.file("dyn"));
  // `/lib32/ld-linux.so.2` has 20 characters, plus the null.
  EXPECT_EQ(s[".interp"].size, 21u);
  // Two PLT symbols, puts and exit.
  EXPECT_EQ(s[".got.plt"].size, 12u + 2 * 4);
  // A 16-byte header entry, then 16 bytes for each symbol: 48 in all.
  EXPECT_EQ(s[".plt"].size, 16u + 2 * 16);
  EXPECT_EQ(s[".rel.plt"].size, 2u * 8);
  std::vector<std::string> tags = dynamic_tag_order(dir.file("dyn"));
  EXPECT_TRUE(in_order(tags, {"DEBUG", "PLTGOT", "PLTRELSZ", "PLTREL", "JMPREL"}));
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "TEXTREL"), 0);
  EXPECT_NE(hdrscope({"-d", dir.file("dyn")}).find("PLTRELSZ)                   16 (bytes)"),
            std::string::npos);
  // Lazy binding: `.got.plt` word 0 holds the `.dynamic` address, each slot
  // its PLT entry + 6, each JUMP_SLOT record names its slot.
  finallink::opened_output out(dir.file("dyn"));
  std::string got = out.section_bytes(".got.plt"), rel = out.section_bytes(".rel.plt");
  ASSERT_EQ(got.size(), 20u);
  ASSERT_EQ(rel.size(), 16u);
  EXPECT_EQ(word_at(got, 0), s[".dynamic"].addr);
  for (uint32_t i = 0; i < 2; ++i) {
    // Slot i sits after the three reserved words, and its PLT entry after the header. An entry
    // starts with a 6-byte indirect jump, so slot 0 first points at `.plt` + 22, the push that
    // follows the jump.
    EXPECT_EQ(word_at(got, 12 + 4 * i), s[".plt"].addr + 16 * (i + 1) + 6) << i;
    EXPECT_EQ(word_at(rel, 8 * i), s[".got.plt"].addr + 12 + 4 * i) << i;
    EXPECT_EQ(word_at(rel, 8 * i + 4) & 0xff, 7u) << i;
  }
}

// Needs no 32-bit runtime, as the program is linked without libraries and only its sections are
// read.
TEST(ElfLinkProof, StaticIndirectFunctionSections) {
  scratch_dir dir;
  object(dir, "ifs.c",
         std::string("void _start(void) { int r = pick();\n"
                     "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(r)); }\n")
             .insert(0, ifunc_body),
         {"-O1", "-fno-pic"});
  auto linked = link(dir, {"-static", "-o", "ifs", "ifs.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  // The driver's map puts `.iplt`, `.igot.plt` and `.rel.iplt` in `.plt`,
  // `.got.plt` and `.rel.plt`: the static link's own `.got.plt` is empty
  // and excluded, no PLT header is made.
  auto s = sections_of(dir.file("ifs"));
  // One entry for pick and no header; likewise one 4-byte slot without the three reserved words,
  // and one 8-byte record.
  EXPECT_EQ(s[".plt"].size, 16u);
  EXPECT_EQ(s[".plt"].align, 16u);
  EXPECT_EQ(s[".plt"].flags, "AX");
  EXPECT_EQ(s[".got.plt"].size, 4u);
  EXPECT_EQ(s[".rel.plt"].size, 8u);
  // count, not [], tells an absent section from an empty one.
  EXPECT_EQ(s.count(".dynamic"), 0u);
  EXPECT_NE(hdrscope({"-r", dir.file("ifs")}).find("R_386_IRELATIVE"), std::string::npos);
}

// `.eh_frame_hdr` read back: version 1, encodings 0x1b, 0x03, 0x3b, one row
// per FDE of `.eh_frame`, rows sorted by initial location.
void expect_frame_header(const std::string &path) {
  finallink::opened_output out(path);
  std::string header = out.section_bytes(".eh_frame_hdr");
  std::string frame = out.section_bytes(".eh_frame");
  ASSERT_GE(header.size(), 12u);
  EXPECT_EQ(header.substr(0, 4), std::string("\x01\x1b\x03\x3b", 4));
  std::vector<size_t> cies, fdes;
  frame_entries(frame, &cies, &fdes);
  uint32_t count = word_at(header, 8);
  EXPECT_EQ(count, fdes.size());
  // Twelve bytes of fixed fields, then a location and an FDE address per row: 3 FDEs give 36
  // bytes.
  ASSERT_EQ(header.size(), 12u + 8 * count);
  // Row values are signed offsets from the start of the header, so code placed before it gives
  // negative ones and an unsigned compare would misorder them. The strict test also rejects two
  // rows for one location.
  for (uint32_t i = 1; i < count; ++i)
    EXPECT_LT(static_cast<int32_t>(word_at(header, 12 + 8 * (i - 1))),
              static_cast<int32_t>(word_at(header, 12 + 8 * i)));
  auto s = sections_of(path);
  // The frame pointer is relative to its own field at offset 4.
  EXPECT_EQ(s[".eh_frame_hdr"].addr + 4 + static_cast<int32_t>(word_at(header, 4)),
            s[".eh_frame"].addr);
  std::string segments = hdrscope({"-l", path});
  EXPECT_NE(segments.find("EH_FRAME"), std::string::npos) << segments;
}

// The unwinder finds the frames of a program through its EH_FRAME segment, so a caught throw
// proves the table works at run time. Exit status 42 comes from the handler; 1 would mean that the
// try block ended without a throw.
TEST(ElfLinkProof, CxxThrowAndCatchThroughTheFrameHeader) {
  SKIP_WITHOUT_32BIT();
  if (!have_cxx_runtime())
    GTEST_SKIP() << "the 32-bit C++ runtime is absent; the set-up installs lib32stdc++6 and "
                    "lib32gcc-s1";
  scratch_dir dir;
  const char source[] =
      "extern \"C\" int puts(const char *);\n"
      "extern \"C\" __attribute__((noreturn)) void exit(int);\n"
      "__attribute__((noinline)) void thrower(int v) { throw v; }\n"
      "extern \"C\" void _start() {\n"
      "  try { thrower(42); } catch (int v) { puts(\"caught\"); exit(v); }\n  exit(1);\n}\n";
  object(dir, "pie.cpp", source, {"-O1", "-fPIE"});
  object(dir, "nopic.cpp", source, {"-O1", "-fno-pic"});
  std::vector<std::string> cxx(std::begin(cxx_libraries), std::end(cxx_libraries));
  struct {
    const char *output, *input;
    bool pie;
  } cases[] = {{"pie", "pie.o", true}, {"nopic", "nopic.o", false}};
  for (auto &c : cases) {
    std::vector<std::string> args{"--job", "eh_frame_hdr", "--job", "emit_hash", "--job",
                                  "emit_wox_hash", "--dynamic-linker", finallink::loader_path,
                                  "-o", c.output, c.input};
    if (c.pie) args.insert(args.begin(), "-pie");
    // The C++ libraries follow the object, and link_dynamic puts the C library and the loader
    // after them; its own inputs are empty here.
    args.insert(args.end(), cxx.begin(), cxx.end());
    auto linked = link_dynamic(dir, args, {});
    ASSERT_EQ(linked.status, 0) << c.output << linked.err;
    auto ran = run_here(dir, c.output);
    EXPECT_EQ(ran.out, "caught\n") << c.output;
    EXPECT_EQ(ran.status, 42) << c.output;
    expect_frame_header(dir.file(c.output));
  }
}

// An empty augmentation with an absolute FDE address.
const char empty_augmentation[] =
    "  .text\n  .globl f\nf:\n  ret\n"
    "  .section .eh_frame,\"a\",@progbits\n"
    "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 1\n  .asciz \"\"\n"
    "  .uleb128 1\n  .sleb128 -4\n  .byte 8\n  .byte 0x0c, 4, 4, 0x88, 1, 0, 0\ncie_end:\n"
    "  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n  .long f\n  .long 1\n"
    "  .byte 0x41, 0x0e, 8, 0\nfde_end:\n  .long 0\n";

// The FDE holds the absolute address of f, which in a shared object would need a run-time
// relocation in `.eh_frame`. Turning it into a relative one needs the CIE to name the encoding,
// hence the new augmentation. The data alignment of -4 is stored as 0x7c in signed LEB128.
TEST(ElfLinkProof, SharedOutputGivesAnEmptyAugmentationZr) {
  scratch_dir dir;
  object(dir, "abs.s", empty_augmentation);
  auto linked = link(dir, {"-shared", "--job", "eh_frame_hdr", "-o", "abs.so", "abs.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  finallink::opened_output out(dir.file("abs.so"));
  std::string frame = out.section_bytes(".eh_frame");
  std::vector<size_t> cies, fdes;
  frame_entries(frame, &cies, &fdes);
  ASSERT_EQ(cies.size(), 1u);
  ASSERT_EQ(fdes.size(), 1u);
  // Version 1, "zR", code and data alignment, return column, then the
  // augmentation size 1 and encoding 0x1b.
  EXPECT_EQ(frame.substr(cies[0] + 8, 9), std::string("\x01zR\0\x01\x7c\x08\x01\x1b", 9));
  auto s = sections_of(dir.file("abs.so"));
  // The range is half-open. A relative FDE address needs no run-time relocation, so none may fall
  // within it.
  uint64_t start = s[".eh_frame"].addr, end = start + s[".eh_frame"].size;
  std::istringstream in(hdrscope({"-r", "-W", dir.file("abs.so")}));
  for (std::string line; std::getline(in, line);) {
    if (line.find("R_386_") == std::string::npos) continue;
    uint64_t at = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
    EXPECT_FALSE(at >= start && at < end) << line;
  }
  expect_frame_header(dir.file("abs.so"));
}

// A CIE that is not accepted costs only the search table, not the link: the driver still exits
// with 0, and the message names the input and section.
TEST(ElfLinkProof, MalformedFramesLinkWithAnEmptyHeader) {
  scratch_dir dir;
  // A version-2 CIE.
  object(dir, "bad.s",
         "  .text\n  .globl _start\n_start:\n  ret\n"
         "  .section .eh_frame,\"a\",@progbits\n"
         "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 2\n  .asciz \"zR\"\n"
         "  .uleb128 1\n  .sleb128 -4\n  .byte 8\n  .uleb128 1\n  .byte 0x1b\n"
         "  .byte 0x0c, 4, 4, 0x88, 1\ncie_end:\n"
         "  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n  .long _start - .\n"
         "  .long 1\n  .uleb128 0\nfde_end:\n");
  auto linked = link(dir, {"-static", "--job", "eh_frame_hdr", "-o", "bad", "bad.o"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_NE(linked.err.find("error in bad.o(.eh_frame); no .eh_frame_hdr table will be created."),
            std::string::npos)
      << linked.err;
  // Four bytes of version and encodings and the 4-byte frame pointer remain; the row count and
  // rows are left out. A missing section would read as 0.
  EXPECT_EQ(sections_of(dir.file("bad"))[".eh_frame_hdr"].size, 8u);
}

}  // namespace
