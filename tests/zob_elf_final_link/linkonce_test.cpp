// Link-once sections and one-member groups: which copy stays, read back
// in-process and proven by the linked program's exit status; and the
// symbol test that decides whether two sections are the same copy.
#include <cstring>

#include "tests/zob_elf_final_link/final_link_fixture.h"
#include "zob/elf/elf_link_services.h"
#include "zob/zob.h"
#include "zob/zob_link.h"

namespace {

using finallink::link;
using finallink::object;
using testsupport::scratch_dir;

// One linkonce function per file: foo gives `value`, with a read-only part.
std::string linkonce_source(int value) {
  // The code is 6 bytes whatever `value` is, a five-byte movl and a one-byte ret, so two files
  // built from different values have `foo` sections of equal size and differing contents. The size
  // test further down depends on this.
  return ".section .wox.linkonce.t.foo,\"ax\",@progbits\n.globl foo\nfoo:\n  movl $" +
         std::to_string(value) + ", %eax\n  ret\n" +
         ".section .wox.linkonce.r.foo,\"a\",@progbits\n  .long " + std::to_string(value) + "\n";
}

// The program exits through system call 1 with the result of `foo` in %ebx, so the exit status
// tells which copy of `foo` was linked.
const char start_source[] =
    ".globl _start\n.text\n_start:\n  call foo\n  movl %eax, %ebx\n  movl $1, %eax\n"
    "  int $0x80\n";

// Opened inputs, with a fresh already-linked table per test.
struct inputs {
  // Owned here: the destructor closes each file, so the section pointers a test holds are good
  // only while its `inputs` lives.
  std::vector<zob *> files;
  zob_link_job job{};
  // The table is shared by the whole process. An entry left by an earlier test would make the
  // first copy in this one look like a duplicate.
  inputs() { _zob_linkonce_table_clear(); }
  ~inputs() {
    for (zob *z : files) zob_close(z);
    // The second clearing drops the entries for sections whose files have just been closed.
    _zob_linkonce_table_clear();
  }
  zob *open(const std::string &path) {
    zob *z = zob_open_read(path.c_str(), nullptr);
    // On failure the file is closed at once, because it is not yet in `files` and the destructor
    // would miss it. Tests check for null before they go on.
    if (z == nullptr || !zob_recognize(z, zob_format_object)) {
      ADD_FAILURE() << "cannot read " << path;
      if (z != nullptr) zob_close(z);
      return nullptr;
    }
    files.push_back(z);
    return z;
  }
  // Every section through the link-once step, as the driver does.
  void seen(zob *z) {
    // The order of calls decides the outcome: the file passed first supplies the kept copy, and
    // later files are measured against it.
    for (zob_section *s = z->sections; s != nullptr; s = s->next) _zob_elf_linkonce_seen(z, s, &job);
  }
};

zob_section *named(zob *z, const char *name) {
  zob_section *s = zob_section_by_name(z, name);
  EXPECT_NE(s, nullptr) << name;
  return s;
}

// A dropped section is marked by having the absolute section as its output section; it stays in
// its file's list and can still be looked up by name.
bool discarded(const zob_section *s) { return s->output_section == &zob_abs_section; }

TEST(ElfLinkOnce, SecondCopyDiscardedWithItsReadOnlyPart) {
  scratch_dir dir;
  inputs in;
  // The two copies return 3 and 5, so the second is dropped although its contents differ from the
  // first: contents play no part in the choice.
  zob *a = in.open(object(dir, "a.s", linkonce_source(3)));
  zob *b = in.open(object(dir, "b.s", linkonce_source(5)));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  in.seen(a);
  in.seen(b);
  zob_section *ta = named(a, ".wox.linkonce.t.foo"), *tb = named(b, ".wox.linkonce.t.foo");
  zob_section *ra = named(a, ".wox.linkonce.r.foo"), *rb = named(b, ".wox.linkonce.r.foo");
  EXPECT_FALSE(discarded(ta));
  EXPECT_FALSE(discarded(ra));
  EXPECT_TRUE(discarded(tb));
  // The dropped section remembers its replacement, which lets a reference into it be redirected
  // later.
  EXPECT_EQ(tb->kept_section, ta);
  EXPECT_TRUE(discarded(rb));
  EXPECT_EQ(_zob_elf_find_kept_copy(tb, &in.job), ta);
}

TEST(ElfLinkOnce, ProgramRunsTheFirstCopy) {
  if (!finallink::can_run_32bit()) GTEST_SKIP() << "no 32-bit C library";
  scratch_dir dir;
  object(dir, "start.s", start_source);
  object(dir, "a.s", linkonce_source(3));
  object(dir, "b.s", linkonce_source(5));
  // With a.o first the program must exit with 3, with b.o first with 5. Running both orders shows
  // that position on the command line decides, not the file's name or the value.
  for (auto order : {std::vector<std::string>{"a.o", "b.o"}, {"b.o", "a.o"}}) {
    auto linked = link(dir, {"-static", "-o", "prog", "start.o", order[0], order[1]});
    ASSERT_EQ(linked.status, 0) << linked.err;
    // Both objects define the global `foo`. The definition in the dropped section must not be
    // counted as a second one.
    EXPECT_EQ(linked.err.find("multiple definition"), std::string::npos) << linked.err;
    testsupport::run_options options;
    options.cwd = dir.path();
    EXPECT_EQ(testsupport::run({dir.file("prog")}, options).status, order[0] == "a.o" ? 3 : 5);
  }
}

TEST(ElfLinkOnce, NameWithoutFurtherDotIsItsOwnKey) {
  scratch_dir dir;
  inputs in;
  // After the prefix there is only "x", with no type letter and second dot as in "t.foo", so there
  // is no shorter key to cut out.
  const char source[] = ".section .wox.linkonce.x,\"a\",@progbits\n.long 1\n";
  zob *a = in.open(object(dir, "a.s", source));
  zob *b = in.open(object(dir, "b.s", source));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  in.seen(a);
  in.seen(b);
  // The section is filed under its full name. The lookup of "x" below is dereferenced as well, so
  // absence shows as an empty section list and not as a null entry.
  EXPECT_NE(zob_linkonce_table_find(".wox.linkonce.x")->sections, nullptr);
  EXPECT_EQ(zob_linkonce_table_find("x")->sections, nullptr);
  EXPECT_TRUE(discarded(named(b, ".wox.linkonce.x")));
}

// A one-member group "foo" after a linkonce foo: the same symbols make the
// group a duplicate; other symbols keep both.
TEST(ElfLinkOnce, OneMemberGroupAgainstLinkOnceCode) {
  // The group's signature is "foo" in both cases, which is also the key of the link-once section;
  // only the symbol defined inside changes.
  struct {
    const char *group_symbol;
    bool duplicate;
  } cases[] = {{"foo", true}, {"other", false}};
  for (const auto &c : cases) {
    scratch_dir dir;
    inputs in;
    zob *a = in.open(object(dir, "a.s", linkonce_source(3)));
    // The body is again a movl and a ret, 6 bytes like the link-once copy, so size cannot be what
    // separates the two cases.
    std::string group = std::string(".section .text.foo,\"axG\",@progbits,foo,comdat\n.globl ") +
                        c.group_symbol + "\n" + c.group_symbol + ":\n  movl $5, %eax\n  ret\n";
    zob *b = in.open(object(dir, "b.s", group));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    in.seen(a);
    in.seen(b);
    zob_section *member = named(b, ".text.foo");
    // The group section itself is reached through its member. It has to share the member's fate,
    // or a group would be left whose only member is gone.
    zob_section *group_section = zob_elf_section_data(member)->group_section;
    ASSERT_NE(group_section, nullptr);
    EXPECT_EQ(discarded(member), c.duplicate) << c.group_symbol;
    EXPECT_EQ(discarded(group_section), c.duplicate) << c.group_symbol;
    EXPECT_FALSE(discarded(named(a, ".wox.linkonce.t.foo")));
    // The link crosses from one scheme to the other: a group member is replaced by a link-once
    // section.
    if (c.duplicate) EXPECT_EQ(member->kept_section, named(a, ".wox.linkonce.t.foo"));
  }
}

TEST(ElfLinkOnce, KeptCopyOfAnotherSizeIsNoKeptCopy) {
  scratch_dir dir;
  inputs in;
  zob *a = in.open(object(dir, "a.s", linkonce_source(3)));
  // The extra nop makes this copy 7 bytes against 6 in a.s, with the same section name and the
  // same symbol.
  zob *b = in.open(object(
      dir, "b.s",
      ".section .wox.linkonce.t.foo,\"ax\",@progbits\n.globl foo\nfoo:\n  nop\n  movl $5, %eax\n"
      "  ret\n"));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  in.seen(a);
  in.seen(b);
  zob_section *tb = named(b, ".wox.linkonce.t.foo");
  // The key alone settles the discard, so the different size does not save this copy.
  EXPECT_TRUE(discarded(tb));
  // An offset into the 7-byte copy need not mean the same place in the 6-byte one, so no
  // replacement is offered.
  EXPECT_EQ(_zob_elf_find_kept_copy(tb, &in.job), nullptr);
  // The failed lookup also leaves the link null, so later code that reads the field directly gets
  // the same answer.
  EXPECT_EQ(tb->kept_section, nullptr);
}

// Two groups of the same signature: the second and its members go, and
// the kept copy found through the group is the first file's member.
TEST(ElfLinkOnce, SecondGroupGoesAndItsMemberFindsTheKeptOne) {
  scratch_dir dir;
  inputs in;
  const char source[] =
      ".section .text.foo,\"axG\",@progbits,foo,comdat\n.globl foo\nfoo:\n  ret\n";
  zob *a = in.open(object(dir, "a.s", source));
  zob *b = in.open(object(dir, "b.s", source));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  in.seen(a);
  in.seen(b);
  zob_section *ma = named(a, ".text.foo"), *mb = named(b, ".text.foo");
  EXPECT_FALSE(discarded(ma));
  EXPECT_TRUE(discarded(mb));
  // The group section is dropped together with its member, so nothing of the second group reaches
  // the output.
  EXPECT_TRUE(discarded(zob_elf_section_data(mb)->group_section));
  EXPECT_EQ(_zob_elf_find_kept_copy(mb, &in.job), ma);
}

// Two C++ objects sharing an inline function and a template instance
// (COMDAT groups): one program, each defined once.
const char shared_header[] =
    "inline int twice(int x) { return 2 * x; }\n"
    "template <class T> T add(T a, T b) { return a + b; }\n";

TEST(ElfLinkOnce, CxxInlineAndTemplateDefinedOnce) {
  if (!finallink::can_run_32bit()) GTEST_SKIP() << "no 32-bit C library";
  scratch_dir dir;
  // With -O0 the calls to `twice` and `add` are not inlined, so both objects carry their own
  // out-of-line copies. The other flags keep exception, type and unwind data and
  // position-independent references out of the small program.
  const std::vector<std::string> flags{"-O0", "-fno-exceptions", "-fno-rtti",
                                       "-fno-asynchronous-unwind-tables", "-fno-pic"};
  // `_start` never returns: it passes the sum straight to the exit system call, so no C start-up
  // code is needed.
  object(dir, "one.cpp",
         std::string(shared_header) +
             "int other();\nextern \"C\" __attribute__((noreturn)) void _start() {\n"
             "  int s = twice(3) + add(1, 2) + other();\n"
             "  __asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(s));\n"
             "  __builtin_unreachable();\n}\n",
         flags);
  // This object instantiates `add<int>` and emits `twice` again, which gives the linker its
  // duplicate groups.
  object(dir, "two.cpp",
         std::string(shared_header) + "int other() { return twice(5) + add(4, 5); }\n", flags);
  auto linked = link(dir, {"-static", "-o", "cxx", "one.o", "two.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err.find("multiple definition"), std::string::npos) << linked.err;
  testsupport::run_options options;
  options.cwd = dir.path();
  // twice(3) is 6, add(1, 2) is 3, and other() gives twice(5) + add(4, 5) = 10 + 9, so the status
  // is 28. Calls from both objects must reach the kept copies for the sum to come out.
  EXPECT_EQ(testsupport::run({dir.file("cxx")}, options).status, 6 + 3 + 10 + 9);
  finallink::opened_output out(dir.file("cxx"));
  // These are the mangled names of twice(int) and add<int>(int, int).
  for (const char *name : {"_Z5twicei", "_Z3addIiET_S0_S0_"}) {
    int defined = 0;
    // Section index 0 means undefined, so only real definitions are counted; both a lost copy and
    // a doubled one fail the test.
    for (const auto &symbol : out.symbols)
      if (symbol.name == name && symbol.shndx != 0) ++defined;
    EXPECT_EQ(defined, 1) << name;
  }
}

TEST(ElfLinkOnce, DiscardedCodeIsQuietFromTheExceptionTable) {
  // Everything but the name stays zero, so the two different answers can come only from the name.
  zob_section s{};
  s.name = ".vorc_except_table";
  EXPECT_EQ(_zob_elf_policy_for_discarded(&s), 0u);
  s.name = ".text";
  EXPECT_EQ(_zob_elf_policy_for_discarded(&s), 3u);
}

// ---------------------------------------------------------------------------

struct symbol_case {
  // `first` and `second` are assembler bodies for the two sections, `same` is the expected answer
  // and `what` labels a failure.
  const char *what;
  const char *first;
  const char *second;
  bool same;
};

// Both bodies go into a section of the same name and flags, so a mismatch comes from the symbols,
// or from `type` when a test changes it.
std::string in_section(const char *body, const char *type = "@progbits") {
  return std::string(".section .text.s,\"ax\",") + type + "\n" + body + "\n";
}

TEST(SameSectionSymbols, EdgeCases) {
  // In the first case `a` is at offset 0 in one file and 1 in the other, yet the sections match:
  // name, binding and visibility count, the address does not. The last case shows that two
  // sections without symbols are not taken for the same copy, since nothing identifies them.
  const symbol_case cases[] = {
      {"same symbols in another order", ".globl a\n.globl b\na: nop\nb: nop",
       ".globl b\n.globl a\nb: nop\na: nop", true},
      {"one binding differs", ".globl a\n.globl b\na: nop\nb: nop",
       ".globl a\n.weak b\na: nop\nb: nop", false},
      {"one visibility differs", ".globl a\na: nop", ".globl a\n.hidden a\na: nop", false},
      {"one extra symbol", ".globl a\na: nop", ".globl a\n.globl b\na: nop\nb: nop", false},
      {"no symbols at all", "nop", "nop", false},
  };
  for (bool reduce : {false, true}) {
    for (const symbol_case &c : cases) {
      scratch_dir dir;
      inputs in;
      // With this set no index is kept on the file, so both settings must reach the same answers
      // by different routes.
      in.job.reduce_memory_overheads = reduce;
      zob *a = in.open(object(dir, "a.s", in_section(c.first)));
      zob *b = in.open(object(dir, "b.s", in_section(c.second)));
      ASSERT_TRUE(a != nullptr && b != nullptr);
      zob_section *sa = named(a, ".text.s"), *sb = named(b, ".text.s");
      EXPECT_EQ(zob_elf_sections_have_same_symbols(sa, sb, &in.job), c.same)
          << c.what << (reduce ? " (reduced)" : "");
      // The second answer comes from the cached index, when there is one.
      EXPECT_EQ(zob_elf_sections_have_same_symbols(sa, sb, &in.job), c.same) << c.what;
      // The index is null exactly when memory is being saved. Fresh files in each round ensure
      // that it was built by the calls just above.
      EXPECT_EQ(zob_elf_info(a)->section_symbol_index == nullptr, reduce) << c.what;
    }
  }
}

TEST(SameSectionSymbols, DifferentTypesNeverMatch) {
  scratch_dir dir;
  inputs in;
  // Both sections are called ".text.s" and define one global `a`; this one has contents and the
  // other is @nobits, so agreement of the symbols is not enough.
  zob *a = in.open(object(dir, "a.s", in_section(".globl a\na: .long 0")));
  zob *b = in.open(object(dir, "b.s", in_section(".globl a\na:", "@nobits")));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_FALSE(zob_elf_sections_have_same_symbols(named(a, ".text.s"), named(b, ".text.s"),
                                                  &in.job));
}

TEST(SameSectionSymbols, IndexComparesWithoutOverflow) {
  zob_elf_symbol_entry low{}, high{};
  low.st_shndx = 1;
  // Subtracting as 32-bit numbers would give 1 - 0xffffff00 = 0x101, a positive result that sorts
  // the low index last. The comparison has to be made on the unsigned values themselves.
  high.st_shndx = 0xffffff00u;
  // The function takes pointers to array elements, as qsort does, and the elements are themselves
  // pointers to symbols.
  const zob_elf_symbol_entry *pl = &low, *ph = &high;
  EXPECT_LT(_zob_elf_sort_by_section_index(&pl, &ph), 0);
  EXPECT_GT(_zob_elf_sort_by_section_index(&ph, &pl), 0);
  EXPECT_EQ(_zob_elf_sort_by_section_index(&pl, &pl), 0);
}

}  // namespace
