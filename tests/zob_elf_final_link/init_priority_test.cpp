// Constructors and destructors with priorities: their tables join the
// array sections in priority order, before those without one, so that
// programs run them as ld.lld's do; `.ctors.N` and `.dtors.N` count down.
#include "tests/zob_elf_final_link/final_link_fixture.h"

namespace {

using finallink::link;
using finallink::object;
using finallink::run_here;
using testsupport::scratch_dir;

// Two files, each with a prioritised and a plain constructor and
// destructor: 101 and 200 first in either file order, the plain ones as
// the files come.
const char first_c[] =
    "void say(const char *);\n"
    "__attribute__((constructor(200))) static void c200(void) { say(\"200 \"); }\n"
    "__attribute__((constructor)) static void ca(void) { say(\"A \"); }\n"
    "__attribute__((destructor(200))) static void d200(void) { say(\"~200 \"); }\n"
    "__attribute__((destructor)) static void da(void) { say(\"~A \"); }\n";
const char second_c[] =
    "void say(const char *);\n"
    "__attribute__((constructor(101))) static void c101(void) { say(\"101 \"); }\n"
    "__attribute__((constructor)) static void cb(void) { say(\"B \"); }\n"
    "__attribute__((destructor(101))) static void d101(void) { say(\"~101 \"); }\n"
    "__attribute__((destructor)) static void db(void) { say(\"~B \"); }\n";
const char expected[] = "101 200 A B main ~B ~A ~200 ~101 ";

const char say_libc_c[] =
    "long write(int, const void *, unsigned long);\n"
    "void say(const char *s) { unsigned long n = 0; while (s[n]) n++; write(1, s, n); }\n";
const char say_syscall_c[] =
    "void say(const char *s) {\n  unsigned long n = 0;\n  while (s[n]) n++;\n"
    "  __asm__ volatile(\"int $0x80\" :: \"a\"(4), \"b\"(1), \"c\"(s), \"d\"(n)\n"
    "                   : \"memory\");\n}\n";

// A static program has no loader to run its tables: its start walks them
// between markers, as start files do; the empty tables of priority 0 sort
// first, the plain ones of the last file last.
const char static_start_c[] =
    "typedef void (*fn)(void);\nextern fn init_first[], init_last[], fini_first[], fini_last[];\n"
    "void say(const char *);\n"
    "void _start(void) {\n  for (fn *p = init_first; p != init_last; ++p) (*p)();\n"
    "  say(\"main \");\n  for (fn *p = fini_last; p != fini_first;) (*--p)();\n"
    "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(0));\n  for (;;) {}\n}\n";
const char first_marks_s[] =
    ".section .init_array.0,\"aw\",@init_array\n.globl init_first\ninit_first:\n"
    ".section .fini_array.0,\"aw\",@fini_array\n.globl fini_first\nfini_first:\n";
const char last_marks_s[] =
    ".section .init_array,\"aw\",@init_array\n.globl init_last\ninit_last:\n"
    ".section .fini_array,\"aw\",@fini_array\n.globl fini_last\nfini_last:\n";

// A position-independent start that hands main to the C library, which
// runs the program's own tables (the loader runs a library's); the exit
// it makes runs the destructors.
const char pie_start_s[] =
    ".text\n.globl _start\n_start:\n  xorl %ebp, %ebp\n  popl %esi\n  movl %esp, %ecx\n"
    "  andl $-16, %esp\n  pushl %eax\n  pushl %esp\n  pushl %edx\n  pushl $0\n  pushl $0\n"
    "  pushl %ecx\n  pushl %esi\n  call 1f\n1:\n  popl %ebx\n"
    "  addl $_GLOBAL_OFFSET_TABLE_+[.-1b], %ebx\n  leal main@GOTOFF(%ebx), %eax\n  pushl %eax\n"
    "  call __libc_start_main@PLT\n  hlt\n";
const char main_c[] = "void say(const char *);\nint main(void) { say(\"main \"); return 0; }\n";

struct program_kind {
  const char *name;
  std::vector<std::string> ours;  // driver arguments after -o NAME
  std::vector<std::string> peer;  // ld.lld's, after -o NAME_lld
};

TEST(ElfInitPriority, ProgramsRunTheirConstructorsInPriorityOrderAsLldOnes) {
  SKIP_WITHOUT_32BIT();
  scratch_dir dir;
  for (const char *flag : {"-fPIC", "-fno-pic"}) {
    std::string suffix = flag == std::string("-fPIC") ? "" : "_abs";
    object(dir, "first" + suffix + ".c", first_c, {flag});
    object(dir, "second" + suffix + ".c", second_c, {flag});
  }
  object(dir, "say_libc.c", say_libc_c, {"-fPIC"});
  object(dir, "say_syscall.c", say_syscall_c, {"-fno-pic"});
  object(dir, "static_start.c", static_start_c, {"-fno-pic"});
  object(dir, "first_marks.s", first_marks_s);
  object(dir, "last_marks.s", last_marks_s);
  object(dir, "pie_start.s", pie_start_s);
  object(dir, "main.c", main_c, {"-fPIE"});
  const std::string loader = finallink::loader_path, libc = finallink::libc_path;

  // The library each side's program uses is its own (sonames differ).
  auto linked = link(dir, {"-shared", "--job", "emit_hash", "-soname", "libprio.so", "-o",
                           "libprio.so", "first.o", "second.o", "say_libc.o", libc, loader});
  ASSERT_EQ(linked.status, 0) << linked.err;
  ASSERT_FALSE(testsupport::link_elf(dir, "libprio_lld.so",
                                     {"-shared", "-soname", "libprio_lld.so", dir.file("first.o"),
                                      dir.file("second.o"), dir.file("say_libc.o"), libc, loader})
                   .empty());

  const program_kind kinds[] = {
      {"static",
       {"-static", "static_start.o", "first_marks.o", "first_abs.o", "second_abs.o",
        "say_syscall.o", "last_marks.o"},
       {"-static", dir.file("static_start.o"), dir.file("first_marks.o"), dir.file("first_abs.o"),
        dir.file("second_abs.o"), dir.file("say_syscall.o"), dir.file("last_marks.o")}},
      {"pie",
       {"-pie", "--job", "emit_hash", "--dynamic-linker", loader, "pie_start.o", "main.o",
        "first.o", "second.o", "say_libc.o", libc, loader},
       {"-pie", "--dynamic-linker", loader, dir.file("pie_start.o"), dir.file("main.o"),
        dir.file("first.o"), dir.file("second.o"), dir.file("say_libc.o"), libc, loader}},
      {"shared",
       {"-pie", "--job", "emit_hash", "--dynamic-linker", loader, "pie_start.o", "main.o",
        "libprio.so", libc, loader},
       {"-pie", "--dynamic-linker", loader, dir.file("pie_start.o"), dir.file("main.o"),
        dir.file("libprio_lld.so"), libc, loader}},
  };
  for (const program_kind &k : kinds) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> args{"-o", k.name};
    args.insert(args.end(), k.ours.begin(), k.ours.end());
    linked = link(dir, args);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err, "");
    testsupport::run_result ours = run_here(dir, k.name);
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, expected);
    std::string peer = std::string(k.name) + "_lld";
    ASSERT_FALSE(testsupport::link_elf(dir, peer, k.peer).empty());
    testsupport::run_result theirs = run_here(dir, peer);
    EXPECT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(theirs.out, ours.out);
  }
}

// The words of `.init_array` and `.fini_array` by priority, then the plain
// tables in input order; a `.ctors` or `.dtors` table, numbered or not, is
// copied word-reversed.
TEST(ElfInitPriority, NumberedTablesOfEitherKindSortByPriority) {
  scratch_dir dir;
  object(dir, "a.s",
         ".globl _start\n.text\n_start: nop\n"
         "i_plain: nop\nc_plain: nop\ni200: nop\nc101a: nop\nc101b: nop\nodd: nop\n"
         "f_plain: nop\nd_plain: nop\nf7: nop\nd7: nop\n"
         ".section .init_array,\"aw\",@init_array\n.long i_plain\n"
         ".section .ctors,\"aw\"\n.long c_plain\n"
         ".section .init_array.200,\"aw\",@init_array\n.long i200\n"
         ".section .ctors.65434,\"aw\"\n.long c101a\n.long c101b\n"
         ".section .init_array.foo,\"aw\",@init_array\n.long odd\n"
         ".section .fini_array,\"aw\",@fini_array\n.long f_plain\n"
         ".section .dtors,\"aw\"\n.long d_plain\n"
         ".section .fini_array.7,\"aw\",@fini_array\n.long f7\n"
         ".section .dtors.65528,\"aw\"\n.long d7\n");
  object(dir, "b.s",
         ".text\nc0: nop\n.section .ctors.65535,\"aw\"\n.long c0\n");
  auto linked = link(dir, {"-static", "-o", "out", "a.o", "b.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  finallink::opened_output out(dir.file("out"));
  auto value_of = [&](const std::string &name) -> uint64_t {
    for (const auto &s : out.symbols)
      if (s.name == name) return s.value;
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  };
  auto words = [&](const char *section) {
    std::vector<uint64_t> list;
    std::string bytes = out.section_bytes(section);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
      list.push_back(testsupport::read_le(bytes, at, 4));
    return list;
  };
  // b.o's priority 0 comes before a.o's numbered ones; the other names
  // after the dot are no number and count as plain.
  std::vector<uint64_t> init_expected, fini_expected;
  for (const char *name : {"c0", "c101b", "c101a", "i200", "i_plain", "c_plain", "odd"})
    init_expected.push_back(value_of(name));
  for (const char *name : {"f7", "d7", "f_plain", "d_plain"})
    fini_expected.push_back(value_of(name));
  EXPECT_EQ(words(".init_array"), init_expected);
  EXPECT_EQ(words(".fini_array"), fini_expected);
  for (const char *gone : {".ctors.65434", ".init_array.200", ".fini_array.7", ".dtors.65528"})
    EXPECT_EQ(zob_section_by_name(out.z, gone), nullptr) << gone;
}

}  // namespace
