#include "tests/runweigh/runweigh_inputs.h"

namespace runweigh_inputs {

using testsupport::compile;
using testsupport::link_elf;
using testsupport::target;

namespace {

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
  std::string script = dir.write("code.ld",
                                 "SECTIONS { . = 0x1000; $CODE$ : { *($CODE$) } /DISCARD/ : { *(.text) } }\n");
  return link_elf(dir, "code.elf", {"-e", "start", "-T", script, object});
}

std::string data_only_elf(const testsupport::scratch_dir &dir) {
  std::string object = compile(dir, target::elf_i386, "nocode.s",
                               "\t.data\n\t.globl value\nvalue:\n\t.long 1\n");
  std::string script = dir.write("nocode.ld",
                                 "SECTIONS { . = 0x2000; .data : { *(.data) } /DISCARD/ : { *(.text) } }\n");
  return link_elf(dir, "nocode.elf", {"-e", "0", "-T", script, object});
}

std::string fx_pe(const testsupport::scratch_dir &dir, const std::string &base, bool symbols) {
  std::string object = compile(dir, target::mingw_i386, "pe.c",
                               "void done(void) {}\nvoid work(void) { done(); }\n"
                               "void start(void) { work(); done(); }\n",
                               {"-O0"});
  std::vector<std::string> args{"/entry:start", "/subsystem:console", "/nodefaultlib"};
  if (symbols) args.push_back("/debug:symtab");
  if (!base.empty()) args.push_back("/base:" + base);
  args.push_back(object);
  return testsupport::link_pe(dir, symbols ? "p.exe" : "nosym.exe", args);
}

}  // namespace runweigh_inputs
