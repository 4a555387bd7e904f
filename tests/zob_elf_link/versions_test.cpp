// Symbol versions: script nodes attached to "name@VERSION" definitions,
// nodes an executable makes, version needs on shared libraries, the flag
// settling of the sizing walks, and the check for a hidden versioned
// definition in a loaded library.
#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf_link/elf_link_fixture.h"
#include "zob/elf/link/elf_output_relocs.h"
#include "zob/elf/link/elf_symbol_versions.h"

namespace {

using elflinktest::assert_capture;
using elflinktest::link_fixture;
using elflinktest::match_pattern;
using elflinktest::message_capture;

// A script of nodes named in order; the first may be the anonymous one.
struct script {
  // A deque keeps its elements in place when more are added at the end. The nodes and patterns
  // point at one another, and the tests hold node pointers while adding more, which a growing
  // vector would invalidate.
  std::deque<zob_version_node> nodes;
  std::deque<zob_version_pattern> patterns;
  zob_version_node *add(const char *name, uint32_t number) {
    nodes.emplace_back();
    zob_version_node *n = &nodes.back();
    n->name = name;
    n->version = number;
    n->match = match_pattern;
    // The new node is already counted here, so its predecessor is at size minus 2. For the second
    // node that is index 0.
    if (nodes.size() > 1) nodes[nodes.size() - 2].next = n;
    return n;
  }
  void global(zob_version_node *n, const char *pattern) {
    // The old list head goes into the new pattern, which then becomes the head, so the list runs
    // from the latest pattern to the earliest.
    patterns.push_back({n->globals.list, pattern, 0});
    n->globals.list = &patterns.back();
  }
  void local(zob_version_node *n, const char *pattern) {
    patterns.push_back({n->locals.list, pattern, 0});
    n->locals.list = &patterns.back();
  }
  // Null for an empty script; otherwise the node from which the whole chain can be followed.
  zob_version_node *head() { return nodes.empty() ? nullptr : &nodes.front(); }
};

// The walk callback reports trouble in two ways, by its return value and by a flag in the status.
// Both are handed on so that a test can check them separately.
bool attach(link_fixture &f, zob_elf_link_entry *h, bool *failed) {
  zob_elf_walk_status status{&f.job, false};
  bool ok = _zob_elf_attach_symbol_version(&h->base, &status);
  *failed = status.failed;
  return ok;
}

TEST(ElfLinkVersions, ScriptNodesAttach) {
  link_fixture f("elf32-i386", true);
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  script s;
  zob_version_node *v1 = s.add("VERS_1", 1);
  s.global(v1, "foo");
  zob_version_node *v2 = s.add("VERS_2", 2);
  s.local(v2, "bar");
  f.job.version_info = s.head();

  struct {
    const char *name;
    zob_version_node *node;
    // One '@' names a version that is not the default and hides the symbol, while "@@" names the
    // default version and leaves it visible.
    bool hidden;
  } rows[] = {{"foo@VERS_1", v1, true}, {"foo@@VERS_1", v1, false}, {"baz@@VERS_2", v2, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    zob_elf_link_entry *h = f.defined(r.name, text);
    // Stands in for a definition from a regular object. Entries without this flag are passed over,
    // as the last part of the test shows.
    h->defined_by_object = true;
    bool failed = true;
    ASSERT_TRUE(attach(f, h, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(h->version, r.node);
    EXPECT_EQ(h->version_hidden, r.hidden);
    // The entry keeps its full name, version text included, after the node is attached.
    EXPECT_STREQ(h->base.root.string, r.name);
    ASSERT_NE(r.node->link_support, nullptr);
    EXPECT_TRUE(static_cast<zob_elf_version_node_info *>(r.node->link_support)->used);
  }

  // A local pattern of the node makes a dynamic symbol local.
  zob_elf_link_entry *bar = f.defined("bar@VERS_2", text);
  bar->defined_by_object = true;
  // The symbol needs a dynamic index first, so that the -1 below shows it was taken away again.
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &bar->base));
  bool failed = false;
  ASSERT_TRUE(attach(f, bar, &failed));
  EXPECT_EQ(bar->version, v2);
  EXPECT_TRUE(bar->made_local);
  EXPECT_EQ(bar->dynamic_index, -1);

  // An empty version text attaches nothing; one '@' still hides.
  zob_elf_link_entry *one = f.defined("one@", text), *two = f.defined("two@@", text);
  one->defined_by_object = two->defined_by_object = true;
  ASSERT_TRUE(attach(f, one, &failed));
  ASSERT_TRUE(attach(f, two, &failed));
  EXPECT_EQ(one->version, nullptr);
  EXPECT_TRUE(one->version_hidden);
  EXPECT_EQ(two->version, nullptr);
  EXPECT_FALSE(two->version_hidden);

  // Without a version in the name the script decides.
  zob_elf_link_entry *plain = f.defined("foo", text);
  plain->defined_by_object = true;
  ASSERT_TRUE(attach(f, plain, &failed));
  // "foo" matches the global pattern of VERS_1, so it gets that node though its name carries no
  // version.
  EXPECT_EQ(plain->version, v1);
  // Entries that no regular object defines are left alone.
  zob_elf_link_entry *shared_only = f.defined("qux@VERS_1", text);
  shared_only->defined_by_shared = true;
  shared_only->base.u.def.section = &zob_abs_section;
  ASSERT_TRUE(attach(f, shared_only, &failed));
  EXPECT_EQ(shared_only->version, nullptr);
}

TEST(ElfLinkVersions, ExecutableMakesNodes) {
  // Both scripts hold two nodes, but the anonymous one takes no number. After VERS_1 and VERS_2
  // the made node gets 3; after the anonymous node and VERS_1 it gets 2.
  struct {
    bool anonymous_first;
    uint32_t expected;
  } rows[] = {{false, 3}, {true, 2}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.anonymous_first);
    link_fixture f;
    zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
    script s;
    if (r.anonymous_first) {
      s.add(nullptr, 0);
      s.add("VERS_1", 1);
    } else {
      s.add("VERS_1", 1);
      s.add("VERS_2", 2);
    }
    f.job.version_info = s.head();

    // Without a dynamic index no node is made.
    zob_elf_link_entry *quiet = f.defined("quiet@NEWVER", text);
    quiet->defined_by_object = true;
    bool failed = true;
    ASSERT_TRUE(attach(f, quiet, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(quiet->version, nullptr);
    // The attach succeeds, yet the script's chain still ends at its own last node.
    EXPECT_EQ(s.nodes.back().next, nullptr);

    zob_elf_link_entry *h = f.defined("bar@NEWVER", text);
    h->defined_by_object = true;
    // The dynamic index is what sets this entry apart from the quiet one and leads to a node being
    // made.
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &h->base));
    ASSERT_TRUE(attach(f, h, &failed));
    auto *made = static_cast<zob_version_node *>(h->version);
    ASSERT_NE(made, nullptr);
    // The made node is linked after the script's last one, so the script must be alive while the
    // chain is in use. The node itself is not stored in the script's deque.
    EXPECT_EQ(s.nodes.back().next, made);
    EXPECT_EQ(made->next, nullptr);
    EXPECT_STREQ(made->name, "NEWVER");
    EXPECT_EQ(made->version, r.expected);
    auto *info = static_cast<zob_elf_version_node_info *>(made->link_support);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->used);
    EXPECT_EQ(info->name_index, UINT32_MAX);
    EXPECT_TRUE(h->version_hidden);
  }
}

// The counterpart of the executable case: with the shared fixture the same name and script give an
// error. The entry stays without a version and the script's chain is not extended.
TEST(ElfLinkVersions, SharedOutputNeedsTheNode) {
  link_fixture f("elf32-i386", true);
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  script s;
  s.add("VERS_1", 1);
  f.job.version_info = s.head();
  zob_elf_link_entry *h = f.defined("bar@NEWVER", text);
  h->defined_by_object = true;
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &h->base));
  message_capture messages;
  zob_set_error(zob_err_ok);
  bool failed = false;
  EXPECT_FALSE(attach(f, h, &failed));
  EXPECT_TRUE(failed);
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_NE(messages.messages[0].find(": version node not found for symbol bar@NEWVER"),
            std::string::npos)
      << messages.messages[0];
  EXPECT_EQ(h->version, nullptr);
  EXPECT_EQ(s.nodes.back().next, nullptr);
}

// The version definition of the library whose name is `name`.
zob_elf_version_def *definition_named(zob *library, const char *name) {
  zob_elf_file_info *info = zob_elf_info(library);
  // Definitions without a name are passed over before the compare. The result points into the
  // library's own array, so a change made through it, such as a count set by the need walk, is
  // seen there.
  for (uint32_t i = 0; i < info->verdef_count; i++)
    if (info->verdefs[i].name != nullptr && std::strcmp(info->verdefs[i].name, name) == 0)
      return &info->verdefs[i];
  return nullptr;
}

// Makes an entry that a shared library defines and a regular object refers to, with a dynamic
// index and a version definition: the state in which the walk records a need. The absolute section
// serves as a placeholder for the definition.
zob_elf_link_entry *shared_reference(link_fixture &f, const char *name, zob_elf_version_def *def) {
  zob_elf_link_entry *h = f.defined(name, &zob_abs_section);
  h->defined_by_shared = true;
  h->referenced_by_object = true;
  h->version = def;
  // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a function
  // that returns one.
  EXPECT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &h->base));
  return h;
}

// Two symbols of the same version must share a single need entry, and the index given to it must
// follow the output's own version definitions.
TEST(ElfLinkVersions, OneNeedPerVersion) {
  struct {
    uint32_t definitions;
    uint16_t other;
  } rows[] = {{0, 2}, {3, 4}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.definitions);
    link_fixture f;
    zob *lib = f.library("libv.so", "int foo(void) { return 1; }\nint bar(void) { return 2; }\n",
                         "V1 { global: foo; bar; local: *; };\n");
    ASSERT_NE(lib, nullptr);
    ASSERT_TRUE(_zob_elf_load_version_tables(lib, false));
    zob_elf_version_def *v1 = definition_named(lib, "V1");
    ASSERT_NE(v1, nullptr);
    shared_reference(f, "foo", v1);
    shared_reference(f, "bar", v1);
    // Entries without a dynamic index or defined regularly need nothing.
    zob_elf_link_entry *regular = shared_reference(f, "baz", v1);
    // Now also defined by a regular object, so this entry should add no need despite its version
    // and dynamic index.
    regular->defined_by_object = true;

    // The start value is at least 1. With no definitions it starts at 1, the need gets 2 and the
    // library's definition records 1. With three it starts at 3, the need gets 4 and the
    // definition records 3.
    zob_elf_version_need_walk walk{&f.job, r.definitions != 0 ? r.definitions : 1, false};
    zob_link_symbol_walk(&f.table->base, _zob_elf_collect_version_needs, &walk);
    EXPECT_FALSE(walk.failed);
    zob_elf_version_need *need = zob_elf_info(f.output)->verneeds;
    ASSERT_NE(need, nullptr);
    EXPECT_EQ(need->next_need, nullptr);
    EXPECT_EQ(need->owner, lib);
    zob_elf_version_need_aux *entry = need->first_entry;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->next, nullptr);
    // This compares pointers: the need refers to the same string as the library's definition, not
    // to an equal copy.
    EXPECT_EQ(entry->name, v1->name);
    EXPECT_EQ(entry->vna_flags, v1->vd_flags);
    EXPECT_EQ(entry->vna_other, r.other);
    EXPECT_EQ(v1->linker_count, r.other - 1u);
    EXPECT_EQ(walk.next_index, r.other);
  }
}

// The version index of the dynamic symbol `name` of a library.
uint16_t version_of(zob *lib, const char *name) {
  // The version section runs parallel to the dynamic symbol table, one 16-bit word per symbol, so
  // a symbol's index finds both. The division by 16 is the size of a 32-bit ELF symbol.
  zob_elf_file_info *info = zob_elf_info(lib);
  uint64_t count = info->dynsymtab_hdr.sh_size / 16;
  zob_elf_symbol_entry *symbols =
      zob_elf_get_elf_syms(lib, &info->dynsymtab_hdr, count, 0, nullptr, nullptr, nullptr);
  if (symbols == nullptr) return 0;
  std::vector<uint8_t> words(info->versym_hdr.sh_size);
  uint16_t found = 0;
  if (_zob_elf_read_at(lib, info->versym_hdr.sh_offset, words.data(), words.size())) {
    // Both bytes of a word must lie inside the buffer. With 5 bytes, indexes 0 and 1 pass (3 < 5)
    // and index 2 does not (5 < 5 is false).
    for (uint64_t i = 0; i < count && 2 * i + 1 < words.size(); i++) {
      const char *n = zob_elf_string_at(lib, info->dynsymtab_hdr.sh_link,
                                        static_cast<uint32_t>(symbols[i].st_name));
      // Section index 0 marks an undefined symbol, whose version would be that of a need and not
      // of a definition. If several definitions have the name, the last one read wins.
      if (n != nullptr && std::strcmp(n, name) == 0 && symbols[i].st_shndx != 0)
        _zob_elf_load_versym(lib, &words[2 * i], &found);
    }
  }
  std::free(symbols);
  // The top bit of a version word marks a hidden version and is not part of the index: 0x8003
  // gives 3. Zero is also the answer when nothing was found or read.
  return found & 0x7fff;
}

// Runs the need walk over a real library with many versions. The expected list is worked out from
// the library itself, so the test does not depend on which versions puts and exit have there.
TEST(ElfLinkVersions, NeedsOfTheSystemLibrary) {
  const char *path = "/lib32/libc.so.6";
  if (access(path, R_OK) != 0) GTEST_SKIP() << "no " << path;
  link_fixture f;
  zob *libc = f.open(path);
  ASSERT_NE(libc, nullptr);
  ASSERT_TRUE(_zob_elf_load_version_tables(libc, false));
  zob_elf_file_info *info = zob_elf_info(libc);
  std::vector<const char *> expected;
  for (const char *name : {"puts", "exit"}) {
    uint16_t index = version_of(libc, name);
    // Version indexes count from 1 while the array counts from 0, so 0 or a number above the count
    // would read outside it below.
    ASSERT_GE(index, 1u) << name;
    ASSERT_LE(index, info->verdef_count) << name;
    zob_elf_version_def *def = &info->verdefs[index - 1];
    shared_reference(f, name, def);
    bool seen = false;
    // Comparing pointers is enough, since two symbols of one version reach the same definition and
    // thus the same name. If puts and exit share a version, one need is expected.
    for (const char *e : expected) seen |= e == def->name;
    if (!seen) expected.push_back(def->name);
  }
  zob_elf_version_need_walk walk{&f.job, 1, false};
  zob_link_symbol_walk(&f.table->base, _zob_elf_collect_version_needs, &walk);
  EXPECT_FALSE(walk.failed);
  zob_elf_version_need *need = zob_elf_info(f.output)->verneeds;
  ASSERT_NE(need, nullptr);
  EXPECT_EQ(need->owner, libc);
  std::vector<const char *> got;
  for (zob_elf_version_need_aux *a = need->first_entry; a != nullptr; a = a->next)
    got.push_back(a->name);
  // With equal counts and distinct expected names, finding each of them means there are no extra
  // needs. The order is left open.
  ASSERT_EQ(got.size(), expected.size());
  for (const char *e : expected)
    EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << e;
}

// Covers how the flags of an entry are worked out from where its definition lies. A definition in
// a COFF section counts as a regular one, while the weak one in an ELF section is here recorded as
// a reference.
TEST(ElfLinkVersions, SettlingFlags) {
  link_fixture f("elf32-i386", true);
  zob *elf = f.object("elf.c", "int from_elf = 1;\n");
  // Built for a Windows target, so its .data belongs to a file that is not ELF.
  zob *coff = f.object("coff.c", "int from_coff = 1;\n", testsupport::target::mingw_i386);
  ASSERT_NE(elf, nullptr);
  ASSERT_NE(coff, nullptr);
  zob_section *elf_data = zob_section_by_name(elf, ".data");
  zob_section *coff_data = zob_section_by_name(coff, ".data");
  ASSERT_NE(elf_data, nullptr);
  ASSERT_NE(coff_data, nullptr);

  // First seen outside ELF: a definition there is a regular one.  (A
  // strong ELF definition would then count as a common the link allocated.)
  zob_elf_link_entry *a = f.entry("in_coff"), *b = f.entry("in_elf");
  a->base.kind = ZOB_LSYM_DEFINED;
  b->base.kind = ZOB_LSYM_DEFWEAK;
  a->base.u.def.section = coff_data;
  b->base.u.def.section = elf_data;
  zob_elf_walk_status status{&f.job, false};
  ASSERT_TRUE(_zob_elf_settle_symbol_flags(&a->base, &status));
  ASSERT_TRUE(_zob_elf_settle_symbol_flags(&b->base, &status));
  EXPECT_TRUE(a->defined_by_object);
  EXPECT_FALSE(a->referenced_by_object);
  EXPECT_FALSE(b->defined_by_object);
  EXPECT_TRUE(b->referenced_by_object && b->strong_object_reference);
  // A regular definition alone does not make the symbol dynamic, even in this shared link.
  EXPECT_EQ(a->dynamic_index, -1);
  // A shared library's interest makes it dynamic.
  zob_elf_link_entry *c = f.entry("coff_shared");
  c->base.kind = ZOB_LSYM_DEFINED;
  c->base.u.def.section = coff_data;
  // The one flag that differs from the first COFF entry, so the dynamic index found below is due
  // to it.
  c->referenced_by_shared = true;
  ASSERT_TRUE(_zob_elf_settle_symbol_flags(&c->base, &status));
  EXPECT_NE(c->dynamic_index, -1);

  // A definition in a non-ELF section of an entry the ELF reader made.
  zob_elf_link_entry *d = f.defined("coff_later", coff_data);
  ASSERT_TRUE(_zob_elf_settle_symbol_flags(&d->base, &status));
  EXPECT_TRUE(d->defined_by_object);

  // A weak undefined symbol of non-default visibility is made local.
  zob_elf_link_entry *weak = f.entry("weak_hidden");
  // Cleared so that the entry is taken as one the ELF reader made, and its flags are not worked
  // out again from the definition's place.
  weak->seen_outside_elf = false;
  weak->base.kind = ZOB_LSYM_UNDEFWEAK;
  weak->other = ZOB_ELF_VIS_HIDDEN;
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &weak->base));
  ASSERT_TRUE(_zob_elf_settle_symbol_flags(&weak->base, &status));
  EXPECT_TRUE(weak->made_local);
  EXPECT_EQ(weak->dynamic_index, -1);
  EXPECT_FALSE(status.failed);
}

// A weak symbol of a library may share its address with a strong one. The link between the two is
// kept while both come from the library and dropped once a regular object defines the strong one.
TEST(ElfLinkVersions, WeakAliases) {
  link_fixture f("elf32-i386", true);
  zob *lib = f.library("liba.so", "int strong = 1;\n");
  ASSERT_NE(lib, nullptr);
  zob_section *lib_data = zob_section_by_name(lib, ".data");
  ASSERT_NE(lib_data, nullptr);
  zob_section *data = f.out_section(".data", SEC_ALLOC);

  // The alias defined by a regular object: the weak one loses it.
  zob_elf_link_entry *weak = f.defined("weak", lib_data);
  weak->base.kind = ZOB_LSYM_DEFWEAK;
  weak->defined_by_shared = true;
  zob_elf_link_entry *strong = f.defined("strong", data);
  // This flag makes the strong symbol a regular definition, so the library's weak one no longer
  // stands for the same object.
  strong->defined_by_object = true;
  weak->weak_alias = strong;
  zob_elf_walk_status status{&f.job, false};
  ASSERT_TRUE(_zob_elf_settle_symbol_flags(&weak->base, &status));
  EXPECT_EQ(weak->weak_alias, nullptr);

  // Both shared: the weak one's references move to the alias.
  zob_elf_link_entry *weak2 = f.defined("weak2", lib_data);
  weak2->base.kind = ZOB_LSYM_DEFWEAK;
  weak2->defined_by_shared = true;
  // Two flags are set on the weak entry alone, so finding them on the strong one afterwards shows
  // that they were copied over.
  weak2->referenced_by_object = weak2->wants_plt = true;
  zob_elf_link_entry *strong2 = f.defined("strong2", lib_data);
  strong2->defined_by_shared = true;
  weak2->weak_alias = strong2;
  // Watches for failed internal checks while the flags move; none may fire for a well-formed pair.
  assert_capture asserts;
  ASSERT_TRUE(_zob_elf_settle_symbol_flags(&weak2->base, &status));
  EXPECT_EQ(weak2->weak_alias, strong2);
  EXPECT_TRUE(strong2->referenced_by_object);
  EXPECT_TRUE(strong2->wants_plt);
  EXPECT_EQ(assert_capture::count(), 0);
}

// Runs the preparing walk over entries that need it and one that does not. Missing type and size
// gives a warning but no failure, so the entries after it are still handled.
TEST(ElfLinkVersions, PreparingDynamicSymbols) {
  link_fixture f("elf32-i386", true);
  zob *lib = f.library("libt.so", "int x = 1;\n");
  ASSERT_NE(lib, nullptr);
  zob_section *lib_data = zob_section_by_name(lib, ".data");
  // Two shared definitions without type or size, referenced regularly:
  // each is warned about and the walk goes on.
  for (const char *name : {"untyped1", "untyped2"}) {
    zob_elf_link_entry *h = f.defined(name, lib_data);
    h->defined_by_shared = h->referenced_by_object = true;
  }
  zob_elf_link_entry *typed = f.defined("typed", lib_data);
  typed->defined_by_shared = typed->referenced_by_object = true;
  // With a type and a size this entry is prepared like the untyped ones but without a warning,
  // which keeps the message count at two.
  typed->type = ZOB_ELF_STT_OBJECT;
  typed->size = 4;
  zob_elf_link_entry *regular = f.defined("regular", f.out_section(".data", SEC_ALLOC));
  regular->defined_by_object = true;
  // An arbitrary value that must be gone afterwards: an entry with no need of a procedure linkage
  // slot is set back to the table's initial offset.
  regular->plt = 5;

  message_capture messages;
  zob_elf_walk_status status{&f.job, false};
  zob_link_symbol_walk(&f.table->base, _zob_elf_prepare_dynamic_symbol, &status);
  EXPECT_FALSE(status.failed);
  ASSERT_EQ(messages.messages.size(), 2u);
  for (const char *name : {"untyped1", "untyped2"}) {
    EXPECT_TRUE(messages.contains(std::string("warning: type and size of dynamic symbol `") +
                                  name + "' are not defined"))
        << name;
    EXPECT_TRUE(f.entry(name)->dynamic_adjusted);
  }
  EXPECT_TRUE(typed->dynamic_adjusted);
  EXPECT_FALSE(regular->dynamic_adjusted);
  EXPECT_EQ(regular->plt, f.table->initial_plt_offset);
}

// The same three entries are walked twice. Without export_dynamic just the one marked dynamic gets
// an index; with it, the script decides about the others.
TEST(ElfLinkVersions, Exporting) {
  link_fixture f;
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  script s;
  zob_version_node *v = s.add("V", 1);
  s.global(v, "keep");
  s.global(v, "listed");
  // Catches names without a global pattern. Here that is "hide", which therefore stays out of the
  // dynamic symbols even in the second walk.
  s.local(v, "*");
  f.job.version_info = s.head();
  zob_elf_link_entry *keep = f.defined("keep", text), *hide = f.defined("hide", text);
  zob_elf_link_entry *listed = f.defined("listed", text);
  keep->defined_by_object = hide->defined_by_object = listed->defined_by_object = true;
  listed->marked_dynamic = true;
  zob_elf_walk_status status{&f.job, false};
  zob_link_symbol_walk(&f.table->base, _zob_elf_export_if_wanted, &status);
  EXPECT_EQ(keep->dynamic_index, -1);
  EXPECT_NE(listed->dynamic_index, -1);
  // Nothing else changes between the walks, so the index that "keep" gains comes from this setting
  // and its global pattern.
  f.job.export_dynamic = true;
  zob_link_symbol_walk(&f.table->base, _zob_elf_export_if_wanted, &status);
  EXPECT_NE(keep->dynamic_index, -1);
  EXPECT_EQ(hide->dynamic_index, -1);
  EXPECT_FALSE(status.failed);
}

// Libraries for the versioned-definition check: one whose "foo" is a
// hidden (non-default) version, one whose "foo" is a default one.
struct versioned_libraries : link_fixture {
  // These stay null if a library could not be built, so the tests check them before use. A
  // constructor cannot contain a gtest ASSERT.
  zob *hidden = nullptr, *visible = nullptr, *referrer = nullptr;
  std::vector<zob_elf_loaded_entry> loaded;
  versioned_libraries() {
    // The single '@' in the .symver line makes foo a non-default version, so an unversioned
    // reference does not bind to it.
    hidden = library("libhid.so",
                     "int foo_old(void) { return 1; }\n"
                     "__asm__(\".symver foo_old, foo@V1\");\n",
                     "V1 { }; V2 { };\n");
    visible = library("libvis.so", "int foo(void) { return 1; }\n",
                      "V1 { global: foo; local: *; };\n");
    referrer = library("libref.so", "extern int foo(void);\nint call(void) { return foo(); }\n");
    // The check answers for references from libraries that came in through DT_NEEDED, so the
    // referrer needs this class.
    if (referrer != nullptr) zob_elf_set_library_class(referrer, ZOB_ELF_LIB_FROM_NEEDED);
  }
  // Replaces the table's list of loaded files, in the given order. The table points straight into
  // the vector, so the list from an earlier call must not be used after this one.
  void load(std::initializer_list<zob *> files) {
    loaded.clear();
    loaded.reserve(files.size());
    for (zob *z : files) loaded.push_back({nullptr, z});
    // Linking waits until all entries are in place, since adding them could move earlier ones. The
    // last entry keeps its null next, which ends the list.
    for (size_t i = 0; i + 1 < loaded.size(); i++) loaded[i].next = &loaded[i + 1];
    table->loaded = loaded.empty() ? nullptr : &loaded[0];
  }
  zob_elf_link_entry *undefined_foo() {
    zob_elf_link_entry *h = entry("foo");
    // The kind and the referrer go together: the referrer lives in the union member that belongs
    // to undefined entries.
    h->base.kind = ZOB_LSYM_UNDEFINED;
    h->base.u.undef.referrer = referrer;
    return h;
  }
};

// Asks whether an unresolved foo is explained by a loaded library that defines it only under a
// hidden version. One entry is reused throughout, with the loaded files, the referrer's class or
// the entry's state changed between questions.
TEST(ElfLinkVersions, HiddenVersionedDefinition) {
  versioned_libraries f;
  ASSERT_NE(f.hidden, nullptr);
  ASSERT_NE(f.visible, nullptr);
  ASSERT_NE(f.referrer, nullptr);
  // The hidden library must really have a version section, or the answers below would not be about
  // versions.
  ASSERT_NE(zob_elf_info(f.hidden)->versym_index, 0u);
  zob_elf_link_entry *h = f.undefined_foo();
  const zob_elf_backend_info *backend = zob_elf_backend(f.output);

  assert_capture asserts;
  // The referrer comes first and is passed over, so the answer has to come from the second file.
  f.load({f.referrer, f.hidden});
  EXPECT_TRUE(elf_link_check_versioned_symbol(&f.job, backend, &h->base));
  EXPECT_EQ(assert_capture::count(), 0);

  // A visible default version should have satisfied the reference: the
  // inconsistency is reported and decides nothing.
  f.load({f.visible, f.hidden});
  EXPECT_FALSE(elf_link_check_versioned_symbol(&f.job, backend, &h->base));
  // The count runs on through the test. This one report is from the visible library, and the later
  // check for 1 shows that the next call adds none.
  EXPECT_EQ(assert_capture::count(), 1);

  // A regular definition made local may have a visible one beside it.
  zob *object = f.object("obj.c", "int foo(void) { return 2; }\n");
  ASSERT_NE(object, nullptr);
  h->base.kind = ZOB_LSYM_DEFINED;
  h->base.u.def.section = zob_section_by_name(object, ".text");
  // Both flags are needed: the object defines foo, but the definition was made local and so cannot
  // serve the library's reference.
  h->defined_by_object = h->made_local = true;
  f.load({f.visible});
  EXPECT_TRUE(elf_link_check_versioned_symbol(&f.job, backend, &h->base));
  EXPECT_EQ(assert_capture::count(), 1);
  // Puts the entry back to an undefined reference, union member and flags included, for the
  // questions that follow.
  h->base.kind = ZOB_LSYM_UNDEFINED;
  h->base.u.undef.referrer = f.referrer;
  h->defined_by_object = h->made_local = false;

  // Not a library brought in by DT_NEEDED: no answer.
  zob_elf_set_library_class(f.referrer, 0);
  // The hidden library alone is loaded, the file that gave a positive answer before, so the
  // negative answer is due to the class.
  f.load({f.hidden});
  EXPECT_FALSE(elf_link_check_versioned_symbol(&f.job, backend, &h->base));
  zob_elf_set_library_class(f.referrer, ZOB_ELF_LIB_FROM_NEEDED);

  // The referring library itself is never searched.
  f.load({f.referrer});
  EXPECT_FALSE(elf_link_check_versioned_symbol(&f.job, backend, &h->base));
}

// A version section too short for the symbol table must give a plain negative answer, with no
// internal check failing.
TEST(ElfLinkVersions, ShortVersionSection) {
  versioned_libraries f;
  ASSERT_NE(f.hidden, nullptr);
  // The hidden library again with its version section cut to one word.
  std::string bytes = testsupport::read_file(f.hidden->filename);
  // In a 32-bit ELF header the offset of the section headers is at byte 32 and their count at byte
  // 48.
  uint32_t shoff = testsupport::read_le(bytes, 32, 4), count = testsupport::read_le(bytes, 48, 2);
  size_t size_field = 0;
  // Section headers are 40 bytes long, with the type at byte 4 and the size at byte 20. For header
  // 2 the size field is therefore at shoff + 100. The position found stays 0 if no header matches.
  for (uint32_t i = 0; i < count; i++)
    if (testsupport::read_le(bytes, shoff + 40 * i + 4, 4) == 0x6fffffffu)
      size_field = shoff + 40 * i + 20;
  ASSERT_NE(size_field, 0u);
  // The size is little-endian, so 2 followed by three zero bytes leaves a single 16-bit word. It
  // belongs to symbol 0, the null entry, and foo has no version word left.
  bytes[size_field] = 2;
  bytes[size_field + 1] = bytes[size_field + 2] = bytes[size_field + 3] = 0;
  zob *cut = f.open(f.dir.write("libcut.so", bytes));
  ASSERT_NE(cut, nullptr);
  // Confirms that the edit reached the field the library reads, so the answer below is about the
  // shortened section.
  ASSERT_EQ(zob_elf_info(cut)->versym_hdr.sh_size, 2u);
  zob_elf_link_entry *h = f.undefined_foo();
  f.load({cut});
  assert_capture asserts;
  EXPECT_FALSE(elf_link_check_versioned_symbol(&f.job, zob_elf_backend(f.output), &h->base));
  EXPECT_EQ(assert_capture::count(), 0);
}

}  // namespace
