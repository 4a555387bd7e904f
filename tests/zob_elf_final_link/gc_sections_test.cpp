// Section garbage collection through the test link driver: what goes, what
// stays, and that the program still runs.
#include <string>

#include "tests/zob_elf_final_link/final_link_fixture.h"
#include "zob/zob.h"
#include "zob/zob_link.h"

namespace {

using finallink::link;
using finallink::object;
using testsupport::scratch_dir;

// Compiles or assembles objects whose sections are deliberately reachable or unreachable, links
// them with the gc_sections job, and reads the removal messages to see what was dropped. Where
// messages are not enough, the output is opened and its symbols, section sizes or frame entries
// are checked, in two tests against a plain link of the same object. One test skips the driver and
// calls the generic target's gc_sections directly, catching its message through an error handler.
// The last test marks a very long chain of sections.
const char gc_c[] =
    "int used(void) { return 7; }\nint unused(void) { return 9; }\n"
    "int used_data = 1;\nint unused_data = 2;\n"
    "__attribute__((noreturn)) void _start(void) {\n"
    "  int s = used() + used_data;\n"
    "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(s));\n  __builtin_unreachable();\n}\n";

bool has_symbol(const finallink::opened_output &out, const std::string &name) {
  for (const auto &s : out.symbols)
    if (s.name == name) return true;
  return false;
}

TEST(ElfSectionGc, UnusedFunctionAndDataGoTheProgramRuns) {
  if (!finallink::can_run_32bit()) GTEST_SKIP() << "no 32-bit C library";
  scratch_dir dir;
  // Separate sections per function and variable give the collector units it can drop one by one.
  // -O0 keeps used() a real call, and leaving out unwind tables means no .eh_frame refers to the
  // functions.
  object(dir, "gc.c", gc_c,
         {"-O0", "-fno-pic", "-ffunction-sections", "-fdata-sections",
          "-fno-asynchronous-unwind-tables"});
  auto plain = link(dir, {"-static", "-o", "plain", "gc.o"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto linked = link(dir, {"-static", "-o", "gc", "--job", "gc_sections", "--job",
                           "print_removed_sections", "gc.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section '.text.unused' in file 'gc.o'"),
            std::string::npos)
      << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section '.data.unused_data' in file 'gc.o'"),
            std::string::npos)
      << linked.err;
  // The absence of a message is the evidence that a section was kept; the quotes make the match
  // cover a whole section name.
  EXPECT_EQ(linked.err.find("'.text.used'"), std::string::npos) << linked.err;
  testsupport::run_options options;
  options.cwd = dir.path();
  // used() returns 7 and used_data is 1, so the status is 8. Dropping something still needed would
  // break the run or change this number.
  EXPECT_EQ(testsupport::run({dir.file("gc")}, options).status, 8);
  finallink::opened_output all(dir.file("plain")), kept(dir.file("gc"));
  EXPECT_TRUE(has_symbol(all, "unused"));
  EXPECT_FALSE(has_symbol(kept, "unused"));
  EXPECT_TRUE(has_symbol(kept, "used"));
  EXPECT_LT(kept.section_bytes(".text").size(), all.section_bytes(".text").size());
}

TEST(ElfSectionGc, NotesOutsideGroupsAreRootsAndLineFragmentsFollowCode) {
  scratch_dir dir;
  // Nothing refers to either note or to foo. The two notes differ in that .note.x belongs to a
  // comdat group, and that alone decides which one stays.
  object(dir, "n.s",
         ".globl _start\n.text\n_start:\n  ret\n"
         ".section .note.a,\"a\",@note\n.long 0,0,0\n"
         ".section .note.x,\"aG\",@note,grp,comdat\n.long 0,0,0\n"
         ".section .text.foo,\"ax\",@progbits\nfoo:\n  ret\n"
         ".section .debug_line.text.foo,\"\",@progbits\n.long 1\n");
  auto linked = link(dir, {"-static", "-o", "n", "--job", "gc_sections", "--job",
                           "print_removed_sections", "n.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err.find("'.note.a'"), std::string::npos) << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section '.note.x' in file 'n.o'"), std::string::npos)
      << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section '.text.foo' in file 'n.o'"),
            std::string::npos)
      << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section '.debug_line.text.foo' in file 'n.o'"),
            std::string::npos)
      << linked.err;
}

// In a -shared link nothing defines __start_ symbols: a reference to
// __start_my_section keeps my_section in every input that has it, even one
// met before the reference; a like section nothing names goes, and a bare
// __start_ keeps nothing.
TEST(ElfSectionGc, StartSymbolKeepsItsSectionInASharedLink) {
  scratch_dir dir;
  object(dir, "s.s",
         ".section my_section,\"aw\",@progbits\n.long 1\n"
         ".section other_section,\"aw\",@progbits\n.long 2\n"
         ".globl ptr\n.section .data.ptr,\"aw\",@progbits\n"
         "ptr:\n.long __start_my_section\n.long __start_\n");
  // This object holds no reference to __start_my_section, so its my_section survives only if the
  // reference in s.o counts for every input.
  object(dir, "s2.s",
         ".section other_section,\"aw\",@progbits\n.long 4\n"
         ".section my_section,\"aw\",@progbits\n.long 3\n");
  auto linked = link(dir, {"-shared", "-o", "s.so", "--job", "gc_sections", "--job",
                           "print_removed_sections", "s.o", "s2.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err.find("'my_section'"), std::string::npos) << linked.err;
  EXPECT_EQ(linked.err.find("'.data.ptr'"), std::string::npos) << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section 'other_section' in file 's.o'"),
            std::string::npos)
      << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section 'other_section' in file 's2.o'"),
            std::string::npos)
      << linked.err;
  finallink::opened_output out(dir.file("s.so"));
  // One four-byte .long from each input makes 8 bytes; 4 would mean that one object's section was
  // lost.
  EXPECT_EQ(out.section_bytes("my_section").size(), 8u);
  EXPECT_EQ(out.section_bytes("other_section").size(), 0u);
}

uint32_t word_at(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  // Reads little-endian by starting from the highest byte: 14 00 00 00 gives 0x14, or 20. The cast
  // stops a byte of 0x80 or more from being sign-extended over the other bits. The caller must
  // make sure four bytes are there.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// The CIEs and FDEs of an `.eh_frame` section, up to the terminator.
void count_frame_entries(const std::string &frame, int *cies, int *fdes) {
  *cies = *fdes = 0;
  // An entry is read only if its length word and the word after it both fit, which covers the two
  // word_at calls below.
  for (size_t at = 0; at + 8 <= frame.size();) {
    uint32_t length = word_at(frame, at);
    // Zero is the terminator, and 0xffffffff announces the 64-bit form, which is not counted here.
    if (length == 0 || length == 0xffffffff) break;
    // The second word is 0 in a CIE; in an FDE it is the distance back to its CIE and so is not
    // zero.
    ++*(word_at(frame, at + 4) == 0 ? cies : fdes);
    // The length leaves out its own four bytes: an entry at 0 with length 20 is followed by one at
    // 24.
    at += 4 + length;
  }
}

// `used` and `unused` share a CIE whose personality is `pers`, which
// nothing else names; each FDE names its own LSDA.
const char frames_s[] =
    ".globl _start, used, unused, pers\n"
    ".section .text._start,\"ax\",@progbits\n_start:\n  call used\n"
    "  movl $1, %eax\n  xorl %ebx, %ebx\n  int $0x80\n"
    ".section .text.used,\"ax\",@progbits\nused:\n  .cfi_startproc\n"
    "  .cfi_personality 0x0, pers\n  .cfi_lsda 0x0, lsda_used\n  ret\n  .cfi_endproc\n"
    ".section .text.unused,\"ax\",@progbits\nunused:\n  .cfi_startproc\n"
    "  .cfi_personality 0x0, pers\n  .cfi_lsda 0x0, lsda_unused\n  ret\n  .cfi_endproc\n"
    ".section .text.pers,\"ax\",@progbits\npers:\n  ret\n"
    ".section .rodata.lsda_used,\"a\",@progbits\nlsda_used:\n  .long 1\n"
    ".section .rodata.lsda_unused,\"a\",@progbits\nlsda_unused:\n  .long 2\n";

TEST(ElfSectionGc, KeptFunctionsFrameKeepsItsCieAndPersonality) {
  scratch_dir dir;
  object(dir, "fr.s", frames_s);
  auto plain = link(dir, {"-static", "-o", "plain", "fr.o"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto linked = link(dir, {"-static", "-o", "fr", "--job", "gc_sections", "--job",
                           "print_removed_sections", "fr.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section '.text.unused' in file 'fr.o'"),
            std::string::npos)
      << linked.err;
  EXPECT_NE(linked.err.find("Removing unused section '.rodata.lsda_unused' in file 'fr.o'"),
            std::string::npos)
      << linked.err;
  // pers is reachable only by way of used's FDE and the CIE it points to, so keeping it shows that
  // marking follows both steps.
  EXPECT_EQ(linked.err.find("'.text.pers'"), std::string::npos) << linked.err;
  EXPECT_EQ(linked.err.find("'.rodata.lsda_used'"), std::string::npos) << linked.err;
  EXPECT_EQ(linked.err.find("'.eh_frame'"), std::string::npos) << linked.err;
  finallink::opened_output all(dir.file("plain")), kept(dir.file("fr"));
  int all_cies = 0, all_fdes = 0, kept_cies = 0, kept_fdes = 0;
  count_frame_entries(all.section_bytes(".eh_frame"), &all_cies, &all_fdes);
  count_frame_entries(kept.section_bytes(".eh_frame"), &kept_cies, &kept_fdes);
  EXPECT_EQ(all_fdes, 2);
  // Only unused's FDE goes. The shared CIE must stay because used's FDE still points to it.
  EXPECT_EQ(kept_fdes, all_fdes - 1);
  EXPECT_EQ(kept_cies, 1);
  EXPECT_TRUE(has_symbol(kept, "pers"));
  EXPECT_TRUE(has_symbol(kept, "used"));
  EXPECT_FALSE(has_symbol(kept, "unused"));
}

}  // namespace

namespace {

// The handler is a plain function with no context argument, so the text it collects has to live
// outside the test.
std::string warned;
// Appends the format string as it stands, without filling in arguments, so the test compares
// against the raw format.
void capture(const char *format, ...) { warned += format; }

TEST(ElfSectionGc, GenericBackEndIgnoresTheOption) {
  scratch_dir dir;
  zob *out = zob_open_write(dir.file("g.o").c_str(), "elf32-little");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zob_set_format(out, zob_format_object));
  zob_link_job job{};
  job.output = out;
  warned.clear();
  // The handler applies beyond this test, so the old one is put back below. The check in between
  // is an EXPECT, which lets the test go on to that step even if it fails.
  zob_error_handler old = zob_set_error_handler(capture);
  EXPECT_TRUE(out->target->gc_sections(out, &job));
  zob_set_error_handler(old);
  EXPECT_EQ(warned, "Warning: gc-sections option ignored");
  zob_close(out);
}

// Each section calls the next: marking the chain must not need a deep stack.
TEST(ElfSectionGc, LongChainMarksWithTheDefaultStack) {
  scratch_dir dir;
  // With an 8 MiB stack, 70000 nested calls would leave about 120 bytes for each, so recursive
  // marking would probably overflow. The count also exceeds 65535, so the object needs ELF's
  // extended section numbering.
  constexpr int count = 70000;
  std::string source = ".globl _start\n.text\n_start:\n  call f0\n  ret\n";
  for (int i = 0; i < count; ++i) {
    source += ".section .text.f" + std::to_string(i) + ",\"ax\",@progbits\nf" + std::to_string(i) +
              ":\n";
    // The last function, f69999, calls nothing and ends the chain.
    source += i + 1 < count ? "  call f" + std::to_string(i + 1) + "\n  ret\n" : "  ret\n";
  }
  source += ".section .text.dead,\"ax\",@progbits\ndead:\n  ret\n";
  object(dir, "chain.s", source);
  auto linked = link(dir, {"-static", "-o", "chain", "--job", "gc_sections", "--job",
                           "print_removed_sections", "chain.o"});
  // The error text is cut to 2000 characters because a failed link could report tens of thousands
  // of sections.
  ASSERT_EQ(linked.status, 0) << linked.err.substr(0, 2000);
  // Comparing the whole text shows that .text.dead was the one section removed: a break in the
  // chain would add a line for each section after it.
  EXPECT_EQ(linked.err, "link_driver: Removing unused section '.text.dead' in file 'chain.o'\n");
}

}  // namespace
