// The ELF link table: new entries, set-up with and without reference
// counting, entering dynamic symbols, the indirect merge, making symbols
// local, the binding tests, and what each does with a non-ELF table.
#include <cstring>
#include <string>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_link_table.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using testsupport::scratch_dir;

// The target name picks the back end, and with it the table defaults that the tests compare. The
// two bytes of code only give the object a section to hold; no test here looks at them.
zob *small_object(const scratch_dir &dir, const char *target) {
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\x90\xc3"});
  im.build();
  return open_object(dir, im.bytes, target);
}

// An ELF table made through the target's back end, freed at the end.
struct elf_table {
  zob_elf_link_table *table = nullptr;
  // The cast back from the base pointer relies on the back end having allocated a full ELF table,
  // which the kind check in NewTablesAndEntries confirms. Declare the wrapper after the holder of
  // `z`, as the tests do, so that the table is destroyed while its object is still open.
  explicit elf_table(zob *z) {
    table = reinterpret_cast<zob_elf_link_table *>(_zob_elf_link_table_new(z));
  }
  ~elf_table() { _zob_elf_link_table_destroy(&table->base); }
  // A missing name is created rather than reported, so a misspelt name in a test yields a fresh
  // entry instead of a null pointer.
  zob_elf_link_entry *entry(const char *name) {
    return zob_elf_entry(zob_link_symbol_find(&table->base, name, true, false, false));
  }
};

// Every other field starts as zero or null, so a test has to switch on shared, executable,
// symbolic and the like itself. The job only borrows the table.
zob_link_job job_over(zob_link_symbol_table *table) {
  zob_link_job job{};
  job.symbols = table;
  return job;
}

// The index is a slot in the pool's entry array, as kept in an entry's `dynamic_string`, and not a
// byte offset into a string section. There is no range check, so pass only the index of a symbol
// that was really entered.
std::string pool_text(zob_elf_link_table *table, uint64_t index) {
  return table->dynstr_pool->entries[index]->root.string;
}

TEST(ElfLinkTable, NewTablesAndEntries) {
  scratch_dir dir;
  // The i386 back end counts references; the generic one does not.
  struct {
    const char *target;
    // Expected start of both the GOT and the PLT count, in the table and in each entry made from
    // it.
    int64_t initial;
  } cases[] = {{"elf32-i386", 0}, {"elf32-little", -1}};
  for (const auto &c : cases) {
    holder z(small_object(dir, c.target));
    ASSERT_NE(z.z, nullptr) << c.target;
    elf_table t(z);
    ASSERT_NE(t.table, nullptr);
    EXPECT_EQ(t.table->base.kind, ZOB_LINK_TABLE_ELF);
    EXPECT_EQ(t.table->private_data_kind, ZOB_ELF_LINK_KIND_GENERIC);
    // The count starts at 1 because index 0 of an ELF dynamic symbol table is the reserved null
    // symbol, so the first symbol entered gets index 1.
    EXPECT_EQ(t.table->dynamic_symbol_count, 1u);
    EXPECT_EQ(t.table->initial_got, c.initial);
    EXPECT_EQ(t.table->initial_plt, c.initial);
    // The starting offsets are -1 for both back ends, unlike the starting counts above. On i386
    // the two differ, 0 against -1, and MakeLocal depends on telling them apart.
    EXPECT_EQ(t.table->initial_got_offset, -1);
    EXPECT_EQ(t.table->initial_plt_offset, -1);
    zob_elf_link_entry *h = t.entry("foo");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->base.kind, ZOB_LSYM_NEW);
    // Here -1 means that no index has been given yet; 0 would not do, since it is a valid symbol
    // table slot.
    EXPECT_EQ(h->output_index, -1);
    EXPECT_EQ(h->dynamic_index, -1);
    EXPECT_EQ(h->got, c.initial) << c.target;
    EXPECT_EQ(h->plt, c.initial);
    EXPECT_EQ(h->size, 0u);
    EXPECT_EQ(h->type, 0);
    // Among the flags checked here this is the one that starts set; those below start clear.
    EXPECT_TRUE(h->seen_outside_elf);
    EXPECT_FALSE(h->made_local || h->marked_dynamic || h->defined_by_object ||
                 h->referenced_by_object || h->wants_plt || h->unique_global);
    EXPECT_EQ(h->weak_alias, nullptr);
    EXPECT_EQ(h->hash_code, 0u);
  }
}

// All the cases share one table, so indexes run on from row to row: "plain" gets 1, the two hidden
// or internal definitions get none, "hidden_undef" gets 2, and so on up to 7 for "bar@@V2". Adding
// or moving a row shifts the later indexes, which the loop works out for itself.
TEST(ElfLinkTable, EnteringDynamicSymbols) {
  scratch_dir dir;
  holder z(small_object(dir, "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  struct {
    const char *name;
    zob_link_symbol_kind kind;
    uint8_t other;
    // Lets a hidden definition keep a dynamic index although it is also made local. Without it the
    // same symbol is made local and left out, as the "hidden_def" row shows.
    bool relocatable_executable;
    bool indexed;
    bool made_local;
    // Text expected in the dynamic string pool, cut before the first '@' of a versioned name; null
    // where the symbol gets no index.
    const char *pooled;
  } cases[] = {
      {"plain", ZOB_LSYM_DEFINED, 0, false, true, false, "plain"},
      {"hidden_def", ZOB_LSYM_DEFINED, ZOB_ELF_VIS_HIDDEN, false, false, true, nullptr},
      {"internal_def", ZOB_LSYM_DEFWEAK, ZOB_ELF_VIS_INTERNAL, false, false, true, nullptr},
      {"hidden_undef", ZOB_LSYM_UNDEFINED, ZOB_ELF_VIS_HIDDEN, false, true, false,
       "hidden_undef"},
      {"hidden_weak_undef", ZOB_LSYM_UNDEFWEAK, ZOB_ELF_VIS_HIDDEN, false, true, false,
       "hidden_weak_undef"},
      {"hidden_relexec", ZOB_LSYM_DEFINED, ZOB_ELF_VIS_HIDDEN, true, true, true,
       "hidden_relexec"},
      {"protected", ZOB_LSYM_DEFINED, ZOB_ELF_VIS_PROTECTED, false, true, false, "protected"},
      {"foo@V1", ZOB_LSYM_DEFINED, 0, false, true, false, "foo"},
      {"bar@@V2", ZOB_LSYM_UNDEFINED, 0, false, true, false, "bar"},
  };
  elf_table t(z);
  zob_link_job job = job_over(&t.table->base);
  // Next index to be handed out. It moves on only for rows that are indexed.
  uint64_t expected_index = 1;
  for (const auto &c : cases) {
    zob_elf_link_entry *h = t.entry(c.name);
    ASSERT_NE(h, nullptr);
    // Kind and visibility must be in place before the symbol is entered, since together they
    // decide whether it is made local: hidden and defined is, hidden and undefined is not.
    h->base.kind = c.kind;
    h->other = c.other;
    // The flag belongs to the shared table, so it is written on every turn; otherwise the
    // "hidden_relexec" row would affect the rows after it.
    t.table->relocatable_executable = c.relocatable_executable;
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &h->base)) << c.name;
    EXPECT_EQ(h->made_local, c.made_local) << c.name;
    // Cutting the version off for the pool must leave the entry's own name whole, "foo@V1"
    // included.
    EXPECT_STREQ(h->base.root.string, c.name);
    if (!c.indexed) {
      // Leaving a symbol out is not a failure: the call above still returned true, and only the
      // index tells the difference.
      EXPECT_EQ(h->dynamic_index, -1) << c.name;
      continue;
    }
    EXPECT_EQ(h->dynamic_index, static_cast<int64_t>(expected_index)) << c.name;
    expected_index++;
    EXPECT_EQ(pool_text(t.table, h->dynamic_string), c.pooled) << c.name;
    // A second call changes nothing.
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &h->base));
    // `expected_index` has already moved on, hence the minus one.
    EXPECT_EQ(h->dynamic_index, static_cast<int64_t>(expected_index - 1));
  }
  // Seven indexed rows on top of the reserved slot make 8, which also shows that the repeated
  // calls used up no index.
  EXPECT_EQ(t.table->dynamic_symbol_count, expected_index);
}

TEST(ElfLinkTable, VersionedNameIsACopy) {
  scratch_dir dir;
  holder z(small_object(dir, "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  elf_table t(z);
  zob_link_job job = job_over(&t.table->base);
  // The name lives in storage the table does not own; it must stay whole
  // and the pool must not point into it.
  char name[] = "foo@V1";
  zob_elf_link_entry *h =
      zob_elf_entry(zob_link_symbol_find(&t.table->base, name, true, false, false));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &h->base));
  EXPECT_STREQ(name, "foo@V1");
  const char *pooled = t.table->dynstr_pool->entries[h->dynamic_string]->root.string;
  EXPECT_STREQ(pooled, "foo");
  // A pool that kept a pointer to the start of the name would land inside this array, so the
  // address is checked as well as the text.
  EXPECT_TRUE(pooled < name || pooled >= name + sizeof name);
  // A plain "foo" shares the interned text.
  zob_elf_link_entry *plain = t.entry("foo");
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &plain->base));
  // Equal text gives an equal pool index, so the versioned and the plain symbol share one string
  // while remaining two entries.
  EXPECT_EQ(plain->dynamic_string, h->dynamic_string);
}

// Each row gives the same numbers to the GOT and PLT counts. On i386, 2 merged into 3 gives 5 and
// the indirect entry falls back to 0. On the generic target, 2 merged into -1 gives 2 and not 1,
// because a negative direct count is taken as zero before adding.
TEST(ElfLinkTable, MergeIndirect) {
  scratch_dir dir;
  struct {
    const char *target;
    zob_link_symbol_kind kind;
    int64_t indirect_got;
    int64_t direct_got;
    int64_t direct_after;
    int64_t indirect_after;
  } cases[] = {
      // A count equal to the initial value moves nothing.
      {"elf32-i386", ZOB_LSYM_INDIRECT, 0, 0, 0, 0},
      {"elf32-little", ZOB_LSYM_INDIRECT, -1, -1, -1, -1},
      {"elf32-little", ZOB_LSYM_INDIRECT, 2, -1, 2, -1},
      {"elf32-i386", ZOB_LSYM_INDIRECT, 2, 3, 5, 0},
      // Not indirect: flags only.
      {"elf32-i386", ZOB_LSYM_WARNING, 2, 3, 3, 2},
  };
  for (const auto &c : cases) {
    holder z(small_object(dir, c.target));
    ASSERT_NE(z.z, nullptr);
    elf_table t(z);
    zob_link_job job = job_over(&t.table->base);
    zob_elf_link_entry *d = t.entry("direct"), *i = t.entry("indirect");
    i->base.kind = c.kind;
    i->got = c.indirect_got;
    d->got = c.direct_got;
    i->plt = c.indirect_got;
    d->plt = c.direct_got;
    // Set on the indirect entry alone, so finding these flags on the direct one afterwards shows
    // that the merge carried them over.
    i->wants_plt = i->referenced_by_shared = i->address_compared = true;
    // Entering the direct symbol first gives the two entries different indexes and strings, which
    // the checks below need to tell whose were kept.
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &d->base));
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &i->base));
    // Both values are saved now because the merge overwrites them: the direct entry takes over the
    // indirect one's index and string, and the indirect one is reset.
    int64_t moved_index = i->dynamic_index;
    uint64_t old_string = d->dynamic_string;
    _zob_elf_link_merge_indirect(&job, &d->base, &i->base);
    EXPECT_TRUE(d->wants_plt && d->referenced_by_shared && d->address_compared);
    // Neither entry had this flag, so the merge must not invent it.
    EXPECT_FALSE(d->referenced_by_object);
    EXPECT_EQ(d->got, c.direct_after) << c.target << " " << c.indirect_got;
    EXPECT_EQ(d->plt, c.direct_after);
    EXPECT_EQ(i->got, c.indirect_after);
    if (c.kind == ZOB_LSYM_INDIRECT) {
      EXPECT_EQ(d->dynamic_index, moved_index);
      EXPECT_EQ(i->dynamic_index, -1);
      EXPECT_EQ(i->dynamic_string, 0u);
      // The direct entry's former string was held only by that entry, so replacing it has to drop
      // the hold. A string left held here would be one that no symbol uses.
      EXPECT_EQ(_zob_elf_strpool_hold_count(t.table->dynstr_pool, old_string), 0u);
    } else {
      // For a kind other than indirect, each entry keeps its own place in the dynamic symbol
      // table.
      EXPECT_NE(d->dynamic_index, moved_index);
    }
  }
}

// Without force only the PLT request is dropped: the symbol keeps index 1 and its string. With
// force it also becomes local, loses its index and releases the string. The IFUNC type keeps its
// PLT count of 4 even when forced.
TEST(ElfLinkTable, MakeLocal) {
  scratch_dir dir;
  holder z(small_object(dir, "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  struct {
    uint8_t type;
    bool force;
    bool keeps_plt;
  } cases[] = {{2, false, false}, {2, true, false}, {ZOB_ELF_STT_WOX_IFUNC, true, true}};
  for (const auto &c : cases) {
    elf_table t(z);
    zob_link_job job = job_over(&t.table->base);
    zob_elf_link_entry *h = t.entry("f");
    h->type = c.type;
    h->plt = 4;
    h->wants_plt = true;
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &h->base));
    // Saved before the call so that the string's holds can still be looked up once the entry has
    // let go of it.
    uint64_t string = h->dynamic_string;
    _zob_elf_make_symbol_local(&job, &h->base, c.force);
    // The dropped value is -1, the table's starting offset, and not the i386 starting count of 0.
    EXPECT_EQ(h->plt, c.keeps_plt ? 4 : -1);
    EXPECT_EQ(h->wants_plt, c.keeps_plt);
    EXPECT_EQ(h->made_local, c.force);
    EXPECT_EQ(h->dynamic_index, c.force ? -1 : 1);
    EXPECT_EQ(_zob_elf_strpool_hold_count(t.table->dynstr_pool, string), c.force ? 0u : 1u);
  }
}

// The two questions are not opposites. A protected function in a shared link is neither dynamic
// nor local with the flag off, and both with it on. Protected data ignores the flag. Callers
// therefore can't work out one answer by negating the other.
TEST(ElfLinkTable, Binding) {
  scratch_dir dir;
  holder z(small_object(dir, "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  struct {
    const char *what;
    uint8_t other;
    uint8_t type;
    bool executable;
    bool symbolic;
    bool flag;  // protected functions: "not local" / "local"
    bool dynamic;
    bool local;
  } cases[] = {
      {"default", 0, 2, false, false, false, true, false},
      {"default in an executable", 0, 2, true, false, false, false, true},
      {"default, symbolic", 0, 2, false, true, false, false, true},
      {"hidden", ZOB_ELF_VIS_HIDDEN, 1, false, false, false, false, true},
      {"protected data", ZOB_ELF_VIS_PROTECTED, 1, false, false, false, false, true},
      {"protected data, flag", ZOB_ELF_VIS_PROTECTED, 1, false, false, true, false, true},
      {"protected function", ZOB_ELF_VIS_PROTECTED, 2, false, false, false, false, false},
      {"protected function, flag", ZOB_ELF_VIS_PROTECTED, 2, false, false, true, true, true},
  };
  for (const auto &c : cases) {
    elf_table t(z);
    t.table->dynamic_holder = z;
    zob_link_job job = job_over(&t.table->base);
    job.shared = !c.executable;
    job.executable = c.executable;
    job.symbolic = c.symbolic;
    zob_elf_link_entry *h = t.entry("s");
    h->base.kind = ZOB_LSYM_DEFINED;
    // Marks the definition as coming from a regular object. A definition from a shared library
    // stays dynamic even in an executable, as the next test shows.
    h->defined_by_object = true;
    h->type = c.type;
    h->other = c.other;
    h->dynamic_index = 1;  // as though entered with a relocatable-executable table
    EXPECT_EQ(zob_elf_symbol_is_dynamic(&h->base, &job, c.flag), c.dynamic) << c.what;
    EXPECT_EQ(_zob_elf_binds_locally(&h->base, &job, c.flag), c.local) << c.what;
  }
  // A null entry is accepted and answers as a local symbol would, even though this job has no
  // symbol table at all.
  zob_link_job job{};
  EXPECT_FALSE(zob_elf_symbol_is_dynamic(nullptr, &job, false));
  EXPECT_TRUE(_zob_elf_binds_locally(nullptr, &job, false));
}

TEST(ElfLinkTable, UndefinedAndSharedDefinitionsAreDynamic) {
  scratch_dir dir;
  holder z(small_object(dir, "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  elf_table t(z);
  zob_link_job job = job_over(&t.table->base);
  // For an executable, a definition from a regular object would bind locally, so the dynamic
  // answer below comes from the shared-library definition.
  job.executable = true;
  zob_elf_link_entry *h = t.entry("printf");
  h->base.kind = ZOB_LSYM_DEFINED;
  h->defined_by_shared = true;
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &h->base));
  EXPECT_TRUE(zob_elf_symbol_is_dynamic(&h->base, &job, false));
  EXPECT_FALSE(_zob_elf_binds_locally(&h->base, &job, false));
  // An indirect entry answers for what it stands for.
  zob_elf_link_entry *alias = t.entry("alias");
  alias->base.kind = ZOB_LSYM_INDIRECT;
  // The alias was never entered and has no dynamic index of its own, so a true answer can only
  // come from following this link.
  alias->base.u.alias.link = &h->base;
  EXPECT_TRUE(zob_elf_symbol_is_dynamic(&alias->base, &job, false));
  // A common symbol the link defined binds like a regular definition.
  zob_elf_link_entry *common = t.entry("buffer");
  // Neither `defined_by_object` nor `defined_by_shared` is set: the kind alone has to be enough
  // for the symbol to bind locally.
  common->base.kind = ZOB_LSYM_DEFINED;
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&job, &common->base));
  EXPECT_FALSE(zob_elf_symbol_is_dynamic(&common->base, &job, false));
  EXPECT_TRUE(_zob_elf_binds_locally(&common->base, &job, false));
}

TEST(ElfLinkTable, MarkDynamicByList) {
  scratch_dir dir;
  holder z(small_object(dir, "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  elf_table t(z);
  zob_link_job job = job_over(&t.table->base);
  zob_version_pattern pattern{nullptr, "keep", ZOB_VERSION_PATTERN_LITERAL};
  zob_dynamic_list list{};
  list.head.list = &pattern;
  // The matcher is called with the previous match to ask for the next one, and null ends the
  // search. With a single pattern, any call after the first match must return null. The pattern is
  // read through `head` on each call, so changing it later in the test takes effect.
  list.match = [](zob_version_pattern_list *head, zob_version_pattern *previous,
                  const char *name) -> zob_version_pattern * {
    if (previous != nullptr) return nullptr;
    return std::strcmp(head->list->pattern, name) == 0 ? head->list : nullptr;
  };
  job.dynamic_list = &list;
  zob_elf_link_entry *keep = t.entry("keep"), *other = t.entry("other");
  _zob_elf_mark_dynamic_by_list(&job, &keep->base, nullptr);
  _zob_elf_mark_dynamic_by_list(&job, &other->base, nullptr);
  EXPECT_TRUE(keep->marked_dynamic);
  EXPECT_FALSE(other->marked_dynamic);
  // Only new entries are matched against the list.
  zob_elf_link_entry *defined = t.entry("keep2");
  // The pattern now fits this name, so only the entry's kind can keep it unmarked.
  pattern.pattern = "keep2";
  defined->base.kind = ZOB_LSYM_DEFINED;
  _zob_elf_mark_dynamic_by_list(&job, &defined->base, nullptr);
  EXPECT_FALSE(defined->marked_dynamic);
  // The dynamic-data option takes data symbols, by entry or by ELF symbol.
  job.dynamic_data = true;
  zob_elf_symbol_entry object{};
  // The low four bits of `st_info` hold the symbol type, here 1, a data object. The entry's own
  // type is still unset, so the mark must come from this symbol.
  object.st_info = 0x11;
  _zob_elf_mark_dynamic_by_list(&job, &defined->base, &object);
  EXPECT_TRUE(defined->marked_dynamic);
  zob_elf_link_entry *relocatable = t.entry("keep3");
  // This entry has the data type and the dynamic-data option is still on, so the relocatable link
  // is what stops the marking.
  job.relocatable = true;
  relocatable->type = ZOB_ELF_STT_OBJECT;
  _zob_elf_mark_dynamic_by_list(&job, &relocatable->base, nullptr);
  EXPECT_FALSE(relocatable->marked_dynamic);
}

// Every operation handed a generic table stops before reading an ELF
// field: a generic entry is smaller than an ELF one, so a cast would read
// and write past it (the sanitizer tree catches that).
TEST(ElfLinkTable, GenericTableExits) {
  zob_link_symbol_table *table = _zob_generic_linktab_new(nullptr);
  ASSERT_NE(table, nullptr);
  zob_link_job job = job_over(table);
  // With this option on, marking would have to look at the entry's ELF type, so the table check
  // must come first.
  job.dynamic_data = true;
  zob_link_symbol *a = zob_link_symbol_find(table, "a", true, false, false);
  zob_link_symbol *b = zob_link_symbol_find(table, "b", true, false, false);
  ASSERT_NE(a, nullptr);
  // Makes `b` a real alias, so that the merge and the dynamic test are handed a well-formed
  // indirect entry and have only the table kind to stop them.
  b->kind = ZOB_LSYM_INDIRECT;
  b->u.alias.link = a;
  // Cleared first so that the code checked below is known to come from this call.
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(zob_elf_enter_dynamic_symbol(&job, a));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  _zob_elf_link_merge_indirect(&job, a, b);
  _zob_elf_make_symbol_local(&job, a, true);
  _zob_elf_mark_dynamic_by_list(&job, a, nullptr);
  // The answers are those given for a null entry: not dynamic, and bound locally.
  EXPECT_FALSE(zob_elf_symbol_is_dynamic(b, &job, false));
  EXPECT_TRUE(_zob_elf_binds_locally(a, &job, true));
  // No job is passed here, so the function has to tell from its other arguments that these are not
  // ELF entries.
  _zob_elf_carry_link_symbol_kind(nullptr, a, b);
  // Checked after all the calls, so a stray write by any one of them to these fields shows up.
  EXPECT_EQ(a->flags, 0u);
  EXPECT_EQ(a->kind, ZOB_LSYM_NEW);
  _zob_generic_linktab_free(table);
}

// The type and the target's internal byte are carried over, but the visibility in `other` is not:
// the source is hidden and the destination stays at 0.
TEST(ElfLinkTable, CarryKind) {
  scratch_dir dir;
  holder z(small_object(dir, "elf32-i386"));
  ASSERT_NE(z.z, nullptr);
  elf_table t(z);
  zob_elf_link_entry *to = t.entry("to"), *from = t.entry("from");
  from->type = 2;
  from->target_internal = 7;
  from->other = ZOB_ELF_VIS_HIDDEN;
  _zob_elf_carry_link_symbol_kind(z, &to->base, &from->base);
  EXPECT_EQ(to->type, 2);
  EXPECT_EQ(to->target_internal, 7);
  EXPECT_EQ(to->other, 0);
}

}  // namespace
