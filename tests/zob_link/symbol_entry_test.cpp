// Symbols entering the global table of a link: the action for each pairing
// of a new symbol with the entry's kind, and the hooks each calls.
#include "tests/zob_link/link_fixture.h"

using namespace linktest;

namespace {

// Assertion reports are counted, not printed.
int &assertions() {
  // A function-local static, so the plain function used as handler and the tests reach one count.
  // It outlives a test, which is why assertion_counter sets it back to 0.
  static int count;
  return count;
}
void count_assertion(const char *, const char *, const char *, int) { assertions()++; }

// Counts assertion reports for one scope. The initializer saves the handler it replaces and the
// destructor puts it back, even when an ASSERT_ macro leaves the test early. It has to be declared
// before the calls that are expected to report.
struct assertion_counter {
  zob_assert_handler previous;
  assertion_counter() : previous(zob_set_assert_handler(count_assertion)) { assertions() = 0; }
  ~assertion_counter() { zob_set_assert_handler(previous); }
};

// The text gathers over the whole program run, so a user has to clear it before the messages it
// wants to look at.
std::string &messages() {
  static std::string text;
  return text;
}
// Appends each message and a newline to messages(). Formatting is bounded by the buffer: anything
// past 511 characters is cut off, not overrun.
void record_message(const char *format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  messages() += buffer;
  messages() += '\n';
}

}  // namespace

// One entry is followed through the same pointer: a reference creates it and lists it, and a
// definition from another file then changes it in place instead of making a second entry.
TEST(SymbolEntry, UndefinedThenDefinedStaysOnTheList) {
  test_file a("a.o"), b("b.o");
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "x", 0, &zob_und_section, 0));
  zob_link_symbol *x = link.find("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->kind, ZOB_LSYM_UNDEFINED);
  EXPECT_EQ(x->u.undef.referrer, a.z);
  ASSERT_TRUE(link.add(b.z, "x", SYM_GLOBAL, b.text, 12));
  EXPECT_EQ(x->kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(x->u.def.section, b.text);
  EXPECT_EQ(x->u.def.value, 12u);
  // Becoming defined does not take the entry off the list, so a walker of the list has to look at
  // each entry's kind.
  EXPECT_EQ(link.undefined_list(), "x");
  EXPECT_EQ(hook_log(), "");
  // A later reference finds it defined and only marks nothing new.
  ASSERT_TRUE(link.add(a.z, "x", 0, &zob_und_section, 0));
  EXPECT_EQ(x->kind, ZOB_LSYM_DEFINED);
}

// Each row enters "s" twice, from a.o at value 4 and then from b.o at value 8. The first
// definition stays unless it is weak and the second strong, and only two strong ones reach the
// duplicate hook. The owner is checked through the section and through _zob_link_symbol_owner,
// which must agree.
TEST(SymbolEntry, DefinitionPairings) {
  struct row {
    const char *name;
    uint32_t first_flags, second_flags;
    zob_link_symbol_kind kind;
    const char *definer;  // the file whose section the entry ends in
    const char *log;
  };
  const row rows[] = {
      {"two strong", SYM_GLOBAL, SYM_GLOBAL, ZOB_LSYM_DEFINED, "a.o", "duplicate s b.o 8\n"},
      {"weak after strong", SYM_GLOBAL, SYM_WEAK, ZOB_LSYM_DEFINED, "a.o", ""},
      {"strong after weak", SYM_WEAK, SYM_GLOBAL, ZOB_LSYM_DEFINED, "b.o", ""},
      {"two weak", SYM_WEAK, SYM_WEAK, ZOB_LSYM_DEFWEAK, "a.o", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // New files and a new link for each row, so no row sees the entry or the log of the one
    // before.
    test_file a("a.o"), b("b.o");
    test_link link(a.z);
    ASSERT_TRUE(link.add(a.z, "s", r.first_flags, a.text, 4));
    ASSERT_TRUE(link.add(b.z, "s", r.second_flags, b.text, 8));
    zob_link_symbol *s = link.find("s");
    EXPECT_EQ(s->kind, r.kind);
    EXPECT_STREQ(s->u.def.section->owner->filename, r.definer);
    EXPECT_STREQ(_zob_link_symbol_owner(s)->filename, r.definer);
    EXPECT_EQ(hook_log(), r.log);
  }
}

// Commons of one name share an entry that grows to the largest size: 4, then 16, while a later 2
// is only reported. Size, alignment and home section change together when a larger one arrives.
TEST(SymbolEntry, CommonsKeepTheLargest) {
  test_file a("a.o"), b("b.o");
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "c", SYM_GLOBAL, &zob_com_section, 4));
  zob_link_symbol *c = link.find("c");
  EXPECT_EQ(c->kind, ZOB_LSYM_COMMON);
  EXPECT_EQ(c->u.common.size, 4u);
  // The alignment comes from the size: 4 bytes give power 2, since 1 << 2 is 4.
  EXPECT_EQ(c->u.common.info->alignment_power, 2u);
  zob_section *home = c->u.common.info->section;
  ASSERT_NE(home, nullptr);
  // zob_com_section is shared by all files, so the entry gets a section named COMMON in the file
  // that entered the symbol, marked SEC_ALLOC.
  EXPECT_STREQ(home->name, "COMMON");
  EXPECT_EQ(home->owner, a.z);
  EXPECT_NE(home->flags & SEC_ALLOC, 0u);
  // A common is put on the undefined list: an archive may define it.
  EXPECT_EQ(link.undefined_list(), "c");

  ASSERT_TRUE(link.add(b.z, "c", SYM_GLOBAL, &zob_com_section, 16));
  EXPECT_EQ(c->u.common.size, 16u);
  EXPECT_EQ(c->u.common.info->alignment_power, 4u);
  // The home section moves with the larger common, from a.o to b.o.
  EXPECT_EQ(c->u.common.info->section->owner, b.z);
  // The hook is told the newcomer's file, kind and size, not those of the entry, as the later line
  // for a.o with size 2 shows.
  EXPECT_EQ(hook_log(), "common c b.o kind 5 size 16\n");

  // A smaller one changes nothing but is reported.
  ASSERT_TRUE(link.add(a.z, "c", SYM_GLOBAL, &zob_com_section, 2));
  EXPECT_EQ(c->u.common.size, 16u);
  EXPECT_EQ(hook_log(), "common c b.o kind 5 size 16\ncommon c a.o kind 5 size 2\n");
}

// The power is the smallest p with 1 << p at least the size, but no more than 4. Size 9 gives 4,
// because 8 is too small and 16 is enough; size 100 would need 7 and is held at 4. Sizes 0 and 1
// both give 0.
TEST(SymbolEntry, CommonAlignmentIsCappedAtSixteen) {
  const struct {
    uint64_t size;
    uint32_t power;
  } rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {8, 3}, {9, 4}, {100, 4}, {1u << 20, 4}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.size);
    test_file a("a.o");
    test_link link(a.z);
    ASSERT_TRUE(link.add(a.z, "c", SYM_GLOBAL, &zob_com_section, r.size));
    EXPECT_EQ(link.find("c")->u.common.info->alignment_power, r.power);
  }
}

// A definition wins over a common in either order, and both orders call the common hook. Only the
// logged kind and size tell them apart: the newcomer is the definition in the first block and the
// common in the second.
TEST(SymbolEntry, CommonAfterDefinitionAndDefinitionAfterCommon) {
  test_file a("a.o"), b("b.o");
  {
    test_link link(a.z);
    ASSERT_TRUE(link.add(a.z, "v", SYM_GLOBAL, &zob_com_section, 8));
    ASSERT_TRUE(link.add(b.z, "v", SYM_GLOBAL, b.data, 4));
    zob_link_symbol *v = link.find("v");
    EXPECT_EQ(v->kind, ZOB_LSYM_DEFINED);
    EXPECT_EQ(v->u.def.section, b.data);
    EXPECT_EQ(v->u.def.value, 4u);
    EXPECT_EQ(hook_log(), "common v b.o kind 3 size 0\n");
  }
  {
    // The log expected below lacks the first block's line, so this rests on a new test_link
    // starting with an empty log.
    test_link link(a.z);
    ASSERT_TRUE(link.add(a.z, "v", SYM_GLOBAL, a.data, 4));
    ASSERT_TRUE(link.add(b.z, "v", SYM_GLOBAL, &zob_com_section, 8));
    zob_link_symbol *v = link.find("v");
    EXPECT_EQ(v->kind, ZOB_LSYM_DEFINED);
    EXPECT_EQ(v->u.def.section, a.data);
    EXPECT_EQ(hook_log(), "common v b.o kind 5 size 8\n");
  }
}

TEST(SymbolEntry, CommonOfAFilesOwnCommonSection) {
  test_file a("a.o"), b("b.o");
  zob_section *small = zob_section_create_with_flags(b.z, ".scommon", SEC_COMMON_SYMBOLS);
  zob_section *mine = zob_section_create_with_flags(a.z, ".mycommon", SEC_COMMON_SYMBOLS);
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "own", SYM_GLOBAL, mine, 4));
  EXPECT_EQ(link.find("own")->u.common.info->section, mine);
  EXPECT_EQ(mine->flags & SEC_ALLOC, 0u);
  // Another file's common section is stood for by one of the same name in
  // the file entering the symbol.
  ASSERT_TRUE(link.add(a.z, "theirs", SYM_GLOBAL, small, 4));
  zob_section *home = link.find("theirs")->u.common.info->section;
  EXPECT_EQ(home->owner, a.z);
  EXPECT_STREQ(home->name, ".scommon");
  EXPECT_NE(home->flags & SEC_ALLOC, 0u);
}

TEST(SymbolEntry, UndefinedWeakAndReferences) {
  test_file a("a.o"), b("b.o");
  test_link link(a.z);
  // A weak reference creates the entry but does not list it; the strong reference from b.o does
  // both the listing and the change of referrer.
  ASSERT_TRUE(link.add(a.z, "w", SYM_WEAK, &zob_und_section, 0));
  zob_link_symbol *w = link.find("w");
  EXPECT_EQ(w->kind, ZOB_LSYM_UNDEFWEAK);
  EXPECT_EQ(link.undefined_list(), "");
  // A strong reference makes it undefined and lists it.
  ASSERT_TRUE(link.add(b.z, "w", 0, &zob_und_section, 0));
  EXPECT_EQ(w->kind, ZOB_LSYM_UNDEFINED);
  EXPECT_EQ(w->u.undef.referrer, b.z);
  EXPECT_EQ(link.undefined_list(), "w");

  // A reference to a symbol defined before any reference marks it.
  ASSERT_TRUE(link.add(a.z, "d", SYM_GLOBAL, a.text, 0));
  zob_link_symbol *d = link.find("d");
  // A null link on an entry that is not on the list means nothing has referred to it yet.
  EXPECT_EQ(d->undefined_next, nullptr);
  ASSERT_TRUE(link.add(b.z, "d", 0, &zob_und_section, 0));
  // An entry pointing at itself is referenced but not listed, which neither null nor a link to
  // another entry could express. Following undefined_next from such an entry would never end, so
  // only the list itself may be walked.
  EXPECT_EQ(d->undefined_next, d);
  EXPECT_EQ(link.undefined_list(), "w");
}

TEST(SymbolEntry, IndirectSymbols) {
  test_file a("a.o"), b("b.o");
  test_link link(a.z);
  // The last argument names the target. Entering the alias also creates "real" as undefined and
  // lists it, while the alias itself is not listed.
  ASSERT_TRUE(link.add(a.z, "alias", SYM_INDIRECT, &zob_ind_section, 0, "real"));
  zob_link_symbol *alias = link.find("alias");
  zob_link_symbol *real = link.find("real");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(alias->kind, ZOB_LSYM_INDIRECT);
  EXPECT_EQ(alias->u.alias.link, real);
  EXPECT_EQ(real->kind, ZOB_LSYM_UNDEFINED);
  EXPECT_EQ(link.undefined_list(), "real");
  // With true, find follows the indirection and returns the target; without it, it returns the
  // alias's own entry, as above.
  EXPECT_EQ(link.find("alias", true), real);

  // A reference through the alias reaches the target; a definition of the
  // alias's name is a second definition.
  ASSERT_TRUE(link.add(b.z, "real", SYM_GLOBAL, b.text, 0));
  ASSERT_TRUE(link.add(b.z, "alias", 0, &zob_und_section, 0));
  EXPECT_EQ(real->undefined_next, nullptr);  // the tail of the list counts as referenced
  ASSERT_TRUE(link.add(b.z, "alias", SYM_GLOBAL, b.text, 4));
  EXPECT_EQ(hook_log(), "duplicate alias b.o 4\n");
  // The same indirection again is no duplicate.
  hook_log().clear();
  // This comes from b.o, while the first indirection came from a.o: the equal target name is what
  // makes it harmless.
  ASSERT_TRUE(link.add(b.z, "alias", SYM_INDIRECT, &zob_ind_section, 0, "real"));
  EXPECT_EQ(hook_log(), "");
}

// "old" was listed while undefined and stays on the list after turning indirect. "new" is created
// undefined and added behind it, hence the order "old new".
TEST(SymbolEntry, IndirectOfAnUndefinedNamePassesTheReferenceOn) {
  test_file a("a.o");
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "old", 0, &zob_und_section, 0));
  ASSERT_TRUE(link.add(a.z, "old", SYM_INDIRECT, &zob_ind_section, 0, "new"));
  EXPECT_EQ(link.find("old")->kind, ZOB_LSYM_INDIRECT);
  EXPECT_EQ(link.find("new")->kind, ZOB_LSYM_UNDEFINED);
  EXPECT_EQ(link.undefined_list(), "old new");
}

TEST(SymbolEntry, IndirectLoopsAreRefused) {
  const struct {
    const char *name;
    std::vector<std::pair<const char *, const char *>> chain;
    const char *message;
  } rows[] = {
      {"pair", {{"p", "q"}, {"q", "p"}}, "a.o: indirect symbol `q' to `p' is a loop\n"},
      {"self", {{"s", "s"}}, "a.o: indirect symbol `s' to `s' is a loop\n"},
      {"three", {{"a", "b"}, {"b", "c"}, {"c", "a"}},
       "a.o: indirect symbol `c' to `a' is a loop\n"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    test_file a("a.o");
    test_link link(a.z);
    // The text outlives the row, so without this a message from an earlier row could satisfy the
    // search below.
    messages().clear();
    zob_error_handler previous = zob_set_error_handler(record_message);
    // Each add overwrites the result, so only the last one is judged. In "three", a to b and b to
    // c are accepted, and c to a closes the loop and must fail.
    bool ok = true;
    for (const auto &[name, target] : r.chain)
      ok = link.add(a.z, name, SYM_INDIRECT, &zob_ind_section, 0, target);
    zob_set_error_handler(previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    // The message names the file through %B.
    EXPECT_NE(messages().find(r.message + 5), std::string::npos) << messages();
  }
}

// A warning is used up by one reference. The blocks cover a warning entered before any reference,
// one entered after a reference, and one put on a symbol that is defined but not yet referenced.
TEST(SymbolEntry, WarningsAreGivenOnceAtTheFirstReference) {
  test_file a("a.o"), b("b.o");
  {
    // Not yet referenced: the warning waits.
    test_link link(a.z);
    ASSERT_TRUE(link.add(a.z, "gets", SYM_WARNING, a.text, 0, "gets is dangerous"));
    // The plain lookup sees the warning entry that now stands under the name; find with true goes
    // through it to the real symbol.
    zob_link_symbol *w = link.find("gets");
    EXPECT_EQ(w->kind, ZOB_LSYM_WARNING);
    EXPECT_EQ(hook_log(), "");
    ASSERT_TRUE(link.add(b.z, "gets", 0, &zob_und_section, 0));
    EXPECT_EQ(hook_log(), "warning \"gets is dangerous\" gets b.o\n");
    zob_link_symbol *real = link.find("gets", true);
    EXPECT_EQ(real->kind, ZOB_LSYM_UNDEFINED);
    // The second reference adds no line, so the log still holds the single warning that named b.o.
    ASSERT_TRUE(link.add(a.z, "gets", 0, &zob_und_section, 0));
    EXPECT_EQ(hook_log(), "warning \"gets is dangerous\" gets b.o\n");
  }
  {
    // Already referenced: the warning comes at once, naming the referrer.
    test_link link(a.z);
    ASSERT_TRUE(link.add(b.z, "gets", 0, &zob_und_section, 0));
    // a.o brings the warning, but the log names b.o, the referrer already recorded in the entry.
    // Nothing is left to wait for, so the entry stays a plain undefined one.
    ASSERT_TRUE(link.add(a.z, "gets", SYM_WARNING, a.text, 0, "gets is dangerous"));
    EXPECT_EQ(hook_log(), "warning \"gets is dangerous\" gets b.o\n");
    EXPECT_EQ(link.find("gets")->kind, ZOB_LSYM_UNDEFINED);
  }
  {
    // A defined symbol not yet referenced waits; its definition stays.
    test_link link(a.z);
    ASSERT_TRUE(link.add(a.z, "f", SYM_GLOBAL, a.text, 4));
    // A definition does not count as a reference, so nothing is logged until b.o refers to "f".
    ASSERT_TRUE(link.add(a.z, "f", SYM_WARNING, a.text, 0, "f is old"));
    EXPECT_EQ(hook_log(), "");
    EXPECT_EQ(link.find("f", true)->kind, ZOB_LSYM_DEFINED);
    ASSERT_TRUE(link.add(b.z, "f", 0, &zob_und_section, 0));
    EXPECT_EQ(hook_log(), "warning \"f is old\" f b.o\n");
  }
}

TEST(SymbolEntry, SetElementsAndConstructors) {
  test_file a("a.o");
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "__CTOR_LIST__", SYM_CONSTRUCTOR, a.text, 8));
  EXPECT_EQ(hook_log(), "set __CTOR_LIST__ 535 a.o 8\n");
  // A set element goes to the set hook only: the entry exists but stays new, with no definition in
  // it.
  EXPECT_EQ(link.find("__CTOR_LIST__")->kind, ZOB_LSYM_NEW);

  const struct {
    const char *name;
    const char *log;
  } rows[] = {
      {"_GLOBAL_$I$f", "constructor _GLOBAL_$I$f a.o\n"},
      {"___GLOBAL_.D.g", "destructor ___GLOBAL_.D.g a.o\n"},
      {"_GLOBAL_$X$h", ""},
      {"_GLOBAL_$I.k", ""},
      {"_GLOBAL_", ""},
      {"_GLOBAL_$", ""},
      {"GLOBAL_$I$m", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    hook_log().clear();
    // The last argument asks for constructors to be collected. Each name is new to the link, so no
    // duplicate report can mix into the log.
    ASSERT_TRUE(link.add(a.z, r.name, SYM_GLOBAL, a.text, 0, nullptr, true));
    EXPECT_EQ(hook_log(), r.log);
  }
  // Without collection nothing is reported.
  hook_log().clear();
  ASSERT_TRUE(link.add(a.z, "_GLOBAL_$I$n", SYM_GLOBAL, a.text, 0));
  EXPECT_EQ(hook_log(), "");
}

// The weak definition is reported as a constructor when it enters. The strong one replaces it, but
// the hook is not called again; one assertion report is raised instead, so the counting handler
// has to be in place.
TEST(SymbolEntry, StrongConstructorAfterWeakIsReportedOnce) {
  assertion_counter counter;
  test_file a("a.o");
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "_GLOBAL_$I$f", SYM_WEAK, a.text, 0, nullptr, true));
  ASSERT_TRUE(link.add(a.z, "_GLOBAL_$I$f", SYM_GLOBAL, a.text, 0, nullptr, true));
  EXPECT_EQ(hook_log(), "constructor _GLOBAL_$I$f a.o\n");
  EXPECT_EQ(assertions(), 1);
  EXPECT_EQ(link.find("_GLOBAL_$I$f")->kind, ZOB_LSYM_DEFINED);
}

TEST(SymbolEntry, NoticeListAndNoticeAll) {
  test_file a("a.o");
  test_link link(a.z);
  name_list notice({"watched"});
  // The job only holds a pointer to the table, so the name list has to live as long as symbols are
  // being added.
  link.job.notice_list = &notice.hash;
  ASSERT_TRUE(link.add(a.z, "watched", 0, &zob_und_section, 0));
  ASSERT_TRUE(link.add(a.z, "other", 0, &zob_und_section, 0));
  EXPECT_EQ(hook_log(), "noticed watched a.o\n");
  // This widens the reports to names outside the list: "other" was passed over before and is
  // reported now.
  link.job.notice_all = true;
  ASSERT_TRUE(link.add(a.z, "other", SYM_GLOBAL, a.text, 0));
  EXPECT_EQ(hook_log(), "noticed watched a.o\nnoticed other a.o\n");
}

TEST(SymbolEntry, UnsetHooksGoOnAndFalseHooksStop) {
  test_file a("a.o"), b("b.o");
  {
    // With no hooks at all, the second "s" would call the duplicate hook and the second "c" the
    // common hook. Both adds must still succeed.
    test_link link(a.z, nullptr);
    ASSERT_TRUE(link.add(a.z, "s", SYM_GLOBAL, a.text, 0));
    EXPECT_TRUE(link.add(b.z, "s", SYM_GLOBAL, b.text, 0));
    EXPECT_TRUE(link.add(b.z, "c", SYM_GLOBAL, &zob_com_section, 4));
    EXPECT_TRUE(link.add(b.z, "c", SYM_GLOBAL, &zob_com_section, 8));
  }
  {
    // The empty braces leave the other hooks null, so only the duplicate hook can refuse.
    zob_link_hooks refusing{};
    refusing.duplicate_definition = [](zob_link_job *, zob_link_symbol *, zob *, zob_section *,
                                       uint64_t) { return false; };
    test_link link(a.z, &refusing);
    ASSERT_TRUE(link.add(a.z, "s", SYM_GLOBAL, a.text, 0));
    EXPECT_FALSE(link.add(b.z, "s", SYM_GLOBAL, b.text, 0));
    // The refused add leaves the first definition in place.
    EXPECT_EQ(link.find("s")->u.def.section, a.text);
  }
}

TEST(SymbolEntry, NullSectionIsReportedAndRefused) {
  assertion_counter counter;
  test_file a("a.o");
  test_link link(a.z);
  // A deliberately bad, non-null start value: finding null afterwards proves that the function
  // writes the slot even when it refuses. It must not be dereferenced.
  zob_link_symbol *entry = reinterpret_cast<zob_link_symbol *>(1);
  EXPECT_FALSE(_zob_generic_link_add_one_symbol(&link.job, a.z, "n", SYM_GLOBAL, nullptr, 0, "n",
                                                false, false, &entry));
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(assertions(), 1);
}

// Only "m" is on the wrap list. A reference to it goes to __wrap_m, and one to __real_m goes back
// to m. On the underscore target the leading character is set aside and put back, so "_m" becomes
// "_" plus "__wrap_m" and "___real_m" becomes "_m". "m" without that character is wrapped too.
TEST(SymbolEntry, WrappedNames) {
  const struct {
    const zob_target *target;
    const char *name;
    const char *entry;
  } rows[] = {
      {listed_target(), "m", "__wrap_m"},
      {listed_target(), "__real_m", "m"},
      {listed_target(), "n", "n"},
      {listed_target(), "__real_n", "__real_n"},
      {underscore_target(), "_m", "___wrap_m"},
      {underscore_target(), "___real_m", "_m"},
      {underscore_target(), "m", "__wrap_m"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    test_file a("a.o", r.target);
    test_link link(a.z);
    // The list holds the bare name, without the target's leading character; "_m" would not find
    // the list entry if that character were kept.
    name_list wrap({"m"});
    link.job.wrap_list = &wrap.hash;
    ASSERT_TRUE(link.add(a.z, r.name, 0, &zob_und_section, 0));
    zob_link_symbol *entry = link.find(r.entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, ZOB_LSYM_UNDEFINED);
    // Definitions are never wrapped.
    ASSERT_TRUE(link.add(a.z, r.name, SYM_GLOBAL, a.text, 0));
    EXPECT_EQ(link.find(r.name)->kind, ZOB_LSYM_DEFINED);
  }
}

// The job's own wrap character is treated like a target's leading one: ".m" is looked up as "m"
// and entered as "." plus "__wrap_m".
TEST(SymbolEntry, WrapCharacterOfTheJob) {
  test_file a("a.o");
  test_link link(a.z);
  name_list wrap({"m"});
  link.job.wrap_list = &wrap.hash;
  link.job.wrap_char = '.';
  ASSERT_TRUE(link.add(a.z, ".m", 0, &zob_und_section, 0));
  EXPECT_NE(link.find(".__wrap_m"), nullptr);
}
