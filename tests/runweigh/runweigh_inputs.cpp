/*
 * Builds the small programs that the runweigh tests profile, and reads symbol ranges back from the
 * tool's debugging output. The builders compile or assemble source held in strings, and all but
 * the ARM one link the result; everything goes into the caller's scratch directory, and the path
 * is returned. File names are mostly fixed, so a second call in the same directory replaces the
 * first result. Several images have their code placed at 0x1000, because the tests spell out
 * addresses; changing a source or its alignment moves those numbers.
 */
#include "tests/runweigh/runweigh_inputs.h"

#include <gtest/gtest.h>

namespace runweigh_inputs {

using testsupport::compile;
using testsupport::link_elf;
using testsupport::target;

namespace {

// Every function starts on a 16-byte boundary: main at 0x1000, mid at 0x1010, helper at 0x1020 and
// leaf at 0x1030. A call takes five bytes, so the first call in main returns to 0x1005. The
// alignment at the end pads leaf to 0x103f. Only helper has no .globl, which makes it the static
// function of the image.
constexpr const char *fx_source = R"(
	.text
	.globl main
	.type main,@function
	.p2align 4
main:
	call mid
	call leaf
	ret
	.p2align 4
	.globl mid
	.type mid,@function
mid:
	call leaf
	call helper
	ret
	.p2align 4
	.type helper,@function
helper:
	ret
	.p2align 4
	.globl leaf
	.type leaf,@function
leaf:
	ret
	.p2align 4
)";

}  // namespace

std::string fx_elf(const testsupport::scratch_dir &dir, const std::string &name) {
  std::string object = compile(dir, target::elf_i386, "fx.s", fx_source);
  return link_elf(dir, name, {"-e", "main", "-Ttext=0x1000", object});
}

// The order of the functions puts leaf at 0x1000, and the line breaks inside the return
// expressions make one statement span two source lines. Without optimization the calls stay and
// each line keeps code of its own.
std::string fx_lines_elf(const testsupport::scratch_dir &dir) {
  std::string object = compile(dir, target::elf_i386, "fxl.c",
                               "int leaf(void) { return 1; }\n"
                               "static int helper(void) { return 2; }\n"
                               "int mid(void) {\n  return leaf() +\n    helper();\n}\n"
                               "int main(void) {\n  return mid() +\n    leaf();\n}\n",
                               {"-O0", "-gdwarf-4"});
  return link_elf(dir, "fxl.elf", {"-e", "main", "-Ttext=0x1000", object});
}

std::string code_section_elf(const testsupport::scratch_dir &dir) {
  std::string object = compile(dir, target::elf_i386, "code.s",
                               "\t.section \"$CODE$\",\"ax\"\n\t.globl start\n\t.type start,@function\n"
                               "start:\n\tret\n\t.globl next\n\t.type next,@function\nnext:\n\tret\n");
  // The assembler creates an empty .text even when the source names another section. The script
  // discards it, so that $CODE$ is the only code section in the image.
  std::string script = dir.write("code.ld",
                                 "SECTIONS { . = 0x1000; $CODE$ : { *($CODE$) } /DISCARD/ : { *(.text) } }\n");
  return link_elf(dir, "code.elf", {"-e", "start", "-T", script, object});
}

std::string data_only_elf(const testsupport::scratch_dir &dir) {
  std::string object = compile(dir, target::elf_i386, "nocode.s",
                               "\t.data\n\t.globl value\nvalue:\n\t.long 1\n");
  std::string script = dir.write("nocode.ld",
                                 "SECTIONS { . = 0x2000; .data : { *(.data) } /DISCARD/ : { *(.text) } }\n");
  // There is no function to start at, so the entry is given as the number 0.
  return link_elf(dir, "nocode.elf", {"-e", "0", "-T", script, object});
}

std::string fx_pe(const testsupport::scratch_dir &dir, const std::string &base, bool symbols) {
  std::string object = compile(dir, target::mingw_i386, "pe.c",
                               "void done(void) {}\nvoid work(void) { done(); }\n"
                               "void start(void) { work(); done(); }\n",
                               {"-O0"});
  // The output is p.exe with symbols and nosym.exe without, so both can exist in one directory,
  // while two bases cannot. An empty base leaves the choice to the linker.
  std::vector<std::string> args{"/entry:start", "/subsystem:console", "/nodefaultlib"};
  if (symbols) args.push_back("/debug:symtab");
  if (!base.empty()) args.push_back("/base:" + base);
  args.push_back(object);
  return testsupport::link_pe(dir, symbols ? "p.exe" : "nosym.exe", args);
}

}  // namespace runweigh_inputs

namespace runweigh_inputs {

std::string twins_elf(const testsupport::scratch_dir &dir) {
  std::string a = compile(dir, target::elf_i386, "a.c",
                          "static int twin(void) {\n  return 1;\n}\nint fa(void) { return twin(); }\n",
                          {"-O0", "-gdwarf-4"});
  std::string b = compile(dir, target::elf_i386, "b.c",
                          "int fb(void);\nstatic int twin(void) {\n  return 2;\n}\n"
                          "int fb(void) { return twin(); }\n",
                          {"-O0", "-gdwarf-4"});
  std::string m = compile(dir, target::elf_i386, "m.c",
                          "int fa(void);\nint fb(void);\nint main(void) { return fa() + fb(); }\n",
                          {"-O0", "-gdwarf-4"});
  return link_elf(dir, "twins.elf", {"-e", "main", "-Ttext=0x1000", a, b, m});
}

std::map<std::string, range> symbol_ranges(const std::string &out) {
  std::map<std::string, range> ranges;
  const std::string mark = "[symtab_finalize] 0x";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    size_t dash = out.find("-0x", at);
    size_t tab = out.find('\t', dash);
    size_t end = out.find('\n', tab);
    // A search that starts from npos finds nothing either, so one missing separator carries
    // through to the last one. Stopping here keeps a cut-off line from being parsed.
    if (dash == std::string::npos || tab == std::string::npos || end == std::string::npos) break;
    std::string name = out.substr(tab + 1, end - tab - 1);
    // The table may hold two symbols of one name, as in twins.elf; the later one is stored as
    // "twin#2" so that it does not overwrite the first.
    if (ranges.count(name) != 0) name += "#2";
    // For "0x1020-0x102f" the digits between the mark and the dash give 0x1020, and those from
    // three characters after the dash up to the tab give 0x102f. The end stays inclusive, as
    // printed.
    ranges[name] = {std::stoull(out.substr(at + mark.size(), dash - at - mark.size()), nullptr, 16),
                    std::stoull(out.substr(dash + 3, tab - dash - 3), nullptr, 16)};
  }
  return ranges;
}

}  // namespace runweigh_inputs

namespace runweigh_inputs {

std::string chain_elf(const testsupport::scratch_dir &dir, int count) {
  std::string source = "\t.text\n";
  for (int i = 0; i < count; i++) {
    std::string name = "f" + std::to_string(i);
    source += "\t.p2align 4\n\t.globl " + name + "\n\t.type " + name + ",@function\n" + name + ":\n";
    // The last function calls nothing, since a call to the next number would leave an undefined
    // symbol. With at most six bytes of code each, the functions lie 16 bytes apart: function i is
    // at 0x1000 + 16 * i, and 200 of them end at 0x1c80.
    if (i + 1 < count) source += "\tcall f" + std::to_string(i + 1) + "\n";
    source += "\tret\n";
  }
  source += "\t.p2align 4\n";
  std::string object = compile(dir, target::elf_i386, "chain.s", source);
  return link_elf(dir, "chain.elf", {"-e", "f0", "-Ttext=0x1000", object});
}

std::string arm_object(const testsupport::scratch_dir &dir) {
  std::string source = dir.write("arm.c", "int two(void) { return 2; }\nint one(void) { return two(); }\n");
  std::string out = dir.file("arm.o");
  testsupport::run_result r = testsupport::run({"clang", "--target=armv7-linux-eabi", "-O0", "-c", "-o", out, source});
  // A failed compilation marks the test as failed but does not end it; the path is returned even
  // so.
  if (r.status != 0) ADD_FAILURE() << r.err;
  return out;
}

std::string profiled_program(const testsupport::scratch_dir &dir) {
  // Built with -pg, so that each function reports its calls: 20000 of mid and, with two in each,
  // 40000 of leaf. The noinline attributes and the volatile counter keep these calls real.
  std::string prog = compile(dir, target::elf_i386, "prog.c",
                             "volatile int sink;\n"
                             "__attribute__((noinline)) void leaf(void) { sink++; }\n"
                             "__attribute__((noinline)) void mid(void) { leaf(); leaf(); }\n"
                             "int run(void) {\n  for (int i = 0; i < 20000; i++) mid();\n  return 0;\n}\n",
                             {"-O0", "-pg"});
  // The start-up: the profiling run-time is started by hand and its
  // clean-up, which writes gmon.out, registered to run at exit.
  std::string start = compile(dir, target::elf_i386, "start.c",
                              "extern char __executable_start[], etext[];\n"
                              "void __monstartup(unsigned long, unsigned long);\n"
                              "void _mcleanup(void);\n"
                              "int __cxa_atexit(void (*)(void *), void *, void *);\n"
                              "void exit(int);\nint run(void);\n"
                              "void start_c(void) {\n"
                              "  __monstartup((unsigned long)__executable_start, (unsigned long)etext);\n"
                              "  __cxa_atexit((void (*)(void *))_mcleanup, 0, 0);\n"
                              "  exit(run());\n}\n"
                              "__asm__(\".globl _start\\n_start:\\n\\txor %ebp, %ebp\\n\\tand $-16, %esp\\n"
                              "\\tcall start_c\\n\\thlt\\n\");\n",
                              {"-O0"});
  // The C library and loader are taken from /lib32, so both linking and running need the 32-bit
  // library installed there.
  return link_elf(dir, "prog", {"-dynamic-linker", "/lib32/ld-linux.so.2", start, prog, "/lib32/libc.so.6"});
}

}  // namespace runweigh_inputs
