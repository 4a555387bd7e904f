// The small services of the linkers: the undefined list and its repair,
// the walk, link orders, sections linked for their symbols, commons made
// definitions and the version-script node of a symbol.
#include <cstring>
#include <fnmatch.h>

#include "tests/zob_link/link_fixture.h"

using namespace linktest;

namespace {

// Exercises single linker services on small symbol tables, without running a whole link. The tests
// add symbols through the fixture, or build the structures as locals, then call a service and
// inspect the lists, entries or sections it changed; some set an entry's kind by hand to reach a
// state directly. Wrong calls are observed through a counting assertion handler, whose count is
// zeroed first and whose predecessor is restored before the count is compared. The version-script
// test supplies its own matcher, because the nodes call one through a pointer.
int &assertions() {
  static int count;
  return count;
}
// Returns normally, so the code that failed the assertion runs on and a test can look at what it
// left behind.
void count_assertion(const char *, const char *, const char *, int) { assertions()++; }

}  // namespace

TEST(LinkServices, PruneDropsNewAndWeakUndefinedEntries) {
  test_file a("a.o");
  test_link link(a.z);
  // Adding against the undefined section lists the names in this order: p, q, r, s.
  for (const char *name : {"p", "q", "r", "s"}) ASSERT_TRUE(link.add(a.z, name, 0, &zob_und_section, 0));
  // Changing the kind directly leaves the list untouched, which gives the stale entries that
  // pruning is there to remove.
  link.find("q")->kind = ZOB_LSYM_UNDEFWEAK;
  link.find("r")->kind = ZOB_LSYM_DEFINED;
  zob_link_prune_undefined(link.job.symbols);
  // r stays although it is now defined: pruning drops the new and weak undefined kinds, not
  // everything that is no longer undefined.
  EXPECT_EQ(link.undefined_list(), "p r s");
  EXPECT_EQ(link.find("q")->undefined_next, nullptr);
  // A pruned tail ends the walk and the entry before it becomes the tail.
  link.find("s")->kind = ZOB_LSYM_NEW;
  zob_link_prune_undefined(link.job.symbols);
  EXPECT_EQ(link.undefined_list(), "p r");
  // The tail must step back to r; left on s, it would make the next push append to an entry that
  // is off the list.
  EXPECT_EQ(link.job.symbols->undefined_tail, link.find("r"));
  link.find("p")->kind = ZOB_LSYM_NEW;
  link.find("r")->kind = ZOB_LSYM_NEW;
  zob_link_prune_undefined(link.job.symbols);
  EXPECT_EQ(link.job.symbols->undefined_head, nullptr);
  EXPECT_EQ(link.job.symbols->undefined_tail, nullptr);
}

TEST(LinkServices, PushingAListedEntryAgainIsReported) {
  zob_assert_handler previous = zob_set_assert_handler(count_assertion);
  assertions() = 0;
  test_file a("a.o");
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "p", 0, &zob_und_section, 0));
  ASSERT_TRUE(link.add(a.z, "q", 0, &zob_und_section, 0));
  // p has a successor, which shows that it is listed, so this push is counted. The tail has none,
  // so the push of q is recognised by the tail pointer and passes without a count.
  zob_link_undefined_push(link.job.symbols, link.find("p"));
  zob_link_undefined_push(link.job.symbols, link.find("q"));  // the tail: already there
  zob_set_assert_handler(previous);
  EXPECT_EQ(assertions(), 1);
  EXPECT_EQ(link.undefined_list(), "p q");
}

TEST(LinkServices, WalkSeesWarningsAsTheirEntries) {
  test_file a("a.o");
  test_link link(a.z);
  ASSERT_TRUE(link.add(a.z, "f", SYM_GLOBAL, a.text, 0));
  // The warning now stands in front of the definition of f under the same name; the walk must hand
  // over the definition behind it.
  ASSERT_TRUE(link.add(a.z, "f", SYM_WARNING, a.text, 0, "careful"));
  ASSERT_TRUE(link.add(a.z, "g", 0, &zob_und_section, 0));
  std::vector<std::pair<std::string, int>> seen;
  // The lambda captures nothing, so that it converts to a plain function pointer; the vector
  // travels through data instead.
  auto record = [](zob_link_symbol *entry, void *data) {
    static_cast<std::vector<std::pair<std::string, int>> *>(data)->emplace_back(
        entry->root.string, entry->kind);
    return true;
  };
  zob_link_symbol_walk(link.job.symbols, record, &seen);
  // The walk follows the hash table, whose order is no part of the contract, so the names are
  // sorted before comparing.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("f"), int{ZOB_LSYM_DEFINED}));
  EXPECT_EQ(seen[1], std::make_pair(std::string("g"), int{ZOB_LSYM_UNDEFINED}));
  // The first false ends the walk.
  int calls = 0;
  zob_link_symbol_walk(link.job.symbols, [](zob_link_symbol *, void *data) {
    ++*static_cast<int *>(data);
    return false;
  }, &calls);
  EXPECT_EQ(calls, 1);
  // The walk freezes the table while it runs and must release it even when the callback stops it
  // early.
  EXPECT_FALSE(link.job.symbols->table.frozen);
}

TEST(LinkServices, LinkOrdersAppendInOrder) {
  test_file out("out");
  zob_link_order_entry *first = zob_link_order_append(out.z, out.text);
  zob_link_order_entry *second = zob_link_order_append(out.z, out.text);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // A fresh order has no kind yet; the caller sets the kind, offset, size and contents, as place()
  // in final_link does.
  EXPECT_EQ(first->kind, ZOB_LO_UNDEFINED);
  EXPECT_EQ(out.text->link_order_head, first);
  EXPECT_EQ(out.text->link_order_tail, second);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, nullptr);
}

TEST(LinkServices, SymbolsOnlySections) {
  test_file a("a.o");
  test_link link(a.z);
  a.data->vma = 0x1230;
  // Presets a compression state and a different kind, so the checks below can tell that the kind
  // field alone was replaced.
  a.data->state_bits = ZOB_COMPRESS_DONE | (2u << ZOB_SEC_INFO_KIND_SHIFT);
  a.z->target->link_symbols_only(a.data, &link.job);
  EXPECT_EQ((a.data->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT, 4u);
  EXPECT_EQ(a.data->state_bits & ZOB_SEC_COMPRESS_MASK, uint32_t{ZOB_COMPRESS_DONE});
  EXPECT_EQ(a.data->output_section, &zob_abs_section);
  // With the vma as offset in the absolute section, the section's symbols keep their address,
  // 0x1230.
  EXPECT_EQ(a.data->output_offset, 0x1230u);
  EXPECT_FALSE(a.z->target->link_split_section(a.z, a.data));
}

TEST(LinkServices, CommonsBecomeDefinitions) {
  test_file a("a.o");
  test_link link(a.z);
  zob_set_arch_info(a.z, &zob_i386_arch);
  // For a common the value is its size, so c1 asks for 3 bytes and c2 for 16.
  ASSERT_TRUE(link.add(a.z, "c1", SYM_GLOBAL, &zob_com_section, 3));
  ASSERT_TRUE(link.add(a.z, "c2", SYM_GLOBAL, &zob_com_section, 16));
  zob_link_symbol *c1 = link.find("c1");
  zob_link_symbol *c2 = link.find("c2");
  // Read while c1 is still a common; once it is defined, its u.def fields are the ones in use.
  zob_section *home = c1->u.common.info->section;
  home->flags |= SEC_COMMON_SYMBOLS;
  // The order of these two calls sets the layout: c1 takes offset 0 and brings the size to 3, then
  // c2 is aligned and put after it.
  ASSERT_TRUE(a.z->target->define_common_symbol(a.z, &link.job, c1));
  ASSERT_TRUE(a.z->target->define_common_symbol(a.z, &link.job, c2));
  EXPECT_EQ(c1->kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(c1->u.def.section, home);
  EXPECT_EQ(c1->u.def.value, 0u);
  EXPECT_EQ(c2->u.def.value, 16u);  // 3 rounded up to 16
  // 16 bytes for c1 and its padding plus 16 for c2.
  EXPECT_EQ(home->size, 32u);
  // The section takes the stricter alignment of the two, 2^4 = 16.
  EXPECT_EQ(home->alignment_power, 4u);
  EXPECT_NE(home->flags & SEC_ALLOC, 0u);
  EXPECT_EQ(home->flags & SEC_COMMON_SYMBOLS, 0u);

  // Anything but a common is reported and left alone.
  zob_assert_handler previous = zob_set_assert_handler(count_assertion);
  assertions() = 0;
  // c1 is a definition by now, so this call and the one with null each trip the assertion, yet
  // both return true.
  EXPECT_TRUE(zob_generic_common_to_defined(a.z, &link.job, c1));
  EXPECT_TRUE(zob_generic_common_to_defined(a.z, &link.job, nullptr));
  zob_set_assert_handler(previous);
  EXPECT_EQ(assertions(), 2);
  EXPECT_EQ(c1->u.def.value, 0u);
}

TEST(LinkServices, GenericTableSlots) {
  test_file a("a.o");
  zob_link_symbol_table *table = a.z->target->link_table_create(a.z);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->kind, 0u);
  EXPECT_EQ(table->table.size, zob_hash_default_size);
  zob_link_symbol *e = zob_link_symbol_find(table, "n", true, true, false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, ZOB_LSYM_NEW);
  // The cast holds because a generic table allocates the larger entry, which begins with the
  // common part.
  EXPECT_EQ(reinterpret_cast<zob_generic_link_symbol *>(e)->canonical, nullptr);
  EXPECT_EQ(_zob_link_symbol_owner(e), nullptr);
  // This table belongs to no test_link, so the test frees it itself.
  a.z->target->link_table_free(table);
}

namespace {

// Patterns matched as shell wildcards, literal ones by plain comparison.
zob_version_pattern *match_pattern(zob_version_pattern_list *head, zob_version_pattern *previous,
                                   const char *name) {
  // A null previous starts at the head; otherwise the search resumes after the last match, so a
  // caller can go through all the matching patterns of a list.
  for (zob_version_pattern *p = previous != nullptr ? previous->next : head->list; p != nullptr;
       p = p->next) {
    bool literal = (p->flags & ZOB_VERSION_PATTERN_LITERAL) != 0;
    if (literal ? strcmp(p->pattern, name) == 0 : fnmatch(p->pattern, name, 0) == 0) return p;
  }
  return nullptr;
}

}  // namespace

TEST(LinkServices, VersionNodeOfASymbol) {
  zob_version_pattern all{nullptr, "*", 0};
  zob_version_pattern f{nullptr, "f", ZOB_VERSION_PATTERN_LITERAL};
  zob_version_pattern g_star{nullptr, "g*", ZOB_VERSION_PATTERN_VERSIONED};
  zob_version_node later{};
  later.name = "V2";
  later.globals.list = &f;
  f.next = &g_star;
  later.match = match_pattern;
  zob_version_node first{};
  first.name = "V1";
  // V1 comes first and its local "*" matches all names, so f landing in V2 shows that a wildcard
  // local does not end the search.
  first.next = &later;
  first.locals.list = &all;
  first.match = match_pattern;

  const struct {
    const char *name;
    const char *node;
    bool hide;
  } rows[] = {{"f", "V2", false}, {"other", "V1", true}, {"gee", "V2", true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Starts as the opposite of the expected answer, so a call that leaves hide unset fails.
    bool hide = !r.hide;
    zob_version_node *node = zob_version_for_symbol(&first, r.name, &hide);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name, r.node);
    EXPECT_EQ(hide, r.hide);
    EXPECT_EQ(zob_symbol_hidden_by_version(&first, r.name), r.hide);
  }
  // Looking up f also marks the pattern that matched, not just the node.
  EXPECT_NE(f.flags & ZOB_VERSION_PATTERN_USED, 0u);

  // A literal local match hides a name a star global would take.
  zob_version_pattern star_global{nullptr, "*", 0};
  zob_version_pattern h{nullptr, "h", ZOB_VERSION_PATTERN_LITERAL};
  zob_version_node one{};
  one.name = "G";
  one.globals.list = &star_global;
  one.locals.list = &h;
  one.match = match_pattern;
  bool hide = false;
  EXPECT_STREQ(zob_version_for_symbol(&one, "h", &hide)->name, "G");
  EXPECT_TRUE(hide);
  // hide is still true from the lookup of h, so this also checks that a visible name resets it.
  EXPECT_STREQ(zob_version_for_symbol(&one, "k", &hide)->name, "G");
  EXPECT_FALSE(hide);
  EXPECT_EQ(zob_version_for_symbol(nullptr, "k", &hide), nullptr);
  EXPECT_FALSE(zob_symbol_hidden_by_version(nullptr, "k"));
}
