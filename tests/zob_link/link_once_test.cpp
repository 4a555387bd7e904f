// Link-once sections met twice in a link: kept once, and the duplicate
// handled by its rule.  Symbols of an excluded section move to a neighbour.
#include "link_job_fixture.h"

using namespace finaltest;

namespace {

// Checks which copy survives when several inputs carry the same link-once section, and where
// symbols go when their output section is dropped. Two tests run a whole link into a "binary"
// output, so the written bytes show the surviving copy. Others call the link-once check directly,
// where false means keep the section and true means it is already there; the order of calls
// matters, because the first section offered becomes the one that later ones are judged against.
// The excluded-section tests edit the output's section list by hand and put it back before the
// fixture closes the output.
constexpr char defines[] = "int other = 7;\n";

// The words become the contents of the link-once section, and an empty string leaves it empty. The
// .data section with its 9 is an ordinary one, which place_kept passes over because it selects by
// name.
std::string linkonce_source(const char *words) {
  return std::string("  .section .wox.linkonce.d.shared,\"aw\",@progbits\n") + words +
         "  .data\n  .long 9\n";
}

// Offers every input section to the link-once check and places what it
// keeps one after the other.
void place_kept(final_link &link, zob_section *out, const char *name) {
  // Starting at the current size appends after whatever the section already holds. Sections are
  // packed with no padding for alignment.
  uint64_t offset = out->size;
  for (zob *in : link.inputs)
    for (zob_section *s = in->sections; s != nullptr; s = s->next) {
      if (std::strcmp(s->name, name) != 0) continue;
      // The check has to come before place(): it sends a duplicate to the absolute section, and
      // place() would overwrite that and add the bytes a second time.
      if (link.output->target->section_already_linked(in, s, &link.job)) continue;
      link.place(out, s, offset);
      offset += s->size;
    }
}

TEST(LinkOnce, ElfLinkOnceSectionsAreKeptOnce) {
  final_link link("binary");
  zob *a = link.input(target::elf_i386, "a.s", linkonce_source("  .long 0x55\n").c_str());
  zob *b = link.input(target::elf_i386, "b.s", linkonce_source("  .long 0x66\n").c_str());
  ASSERT_TRUE(a != nullptr && b != nullptr);
  zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0);
  place_kept(link, data, ".wox.linkonce.d.shared");
  zob_section *first = zob_section_by_name(a, ".wox.linkonce.d.shared");
  zob_section *second = zob_section_by_name(b, ".wox.linkonce.d.shared");
  EXPECT_EQ(first->output_section, data);
  // The loser is parked in the absolute section and remembers the winner in kept_section.
  EXPECT_EQ(second->output_section, &zob_abs_section);
  EXPECT_EQ(second->kept_section, first);
  ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
  // The explicit length is needed because the bytes include zeros. Four bytes, not eight, show
  // that the second copy was left out.
  EXPECT_EQ(link.written(), std::string("\x55\0\0\0", 4));
  // The contents differ, 0x55 against 0x66, yet the rule these sections arrive with discards the
  // second without a word.
  EXPECT_EQ(messages(), "");
}

// COMDAT data of two COFF objects: one copy in the output.
TEST(LinkOnce, CoffComdatDataIsKeptOnce) {
  final_link link("binary");
  const char *shared = "__attribute__((selectany)) int shared = 0x1234;\n";
  zob *a = link.input(target::mingw_i386, "a.c", shared);
  zob *b = link.input(target::mingw_i386, "b.c", shared);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  const char *name = nullptr;
  // The compiler picks the section's name, so it is found by its flag. Both objects come from the
  // same source, so the name found in a serves for b too.
  for (zob_section *s = a->sections; s != nullptr; s = s->next)
    if ((s->flags & SEC_LINK_ONCE) != 0) name = s->name;
  ASSERT_NE(name, nullptr);
  zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0);
  place_kept(link, data, name);
  ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
  EXPECT_EQ(link.written(), std::string("\x34\x12\0\0", 4));
  EXPECT_EQ(messages(), "");
}

// The duplicate rules, the second section's own rule deciding.
TEST(LinkOnce, DuplicateRulesReport) {
  // One row: the rule put on the second section, that section's contents, and the exact log
  // expected. Read together, the rows show 0x40000 reporting even an identical duplicate, 0x80000
  // comparing sizes, and 0xc0000 comparing sizes and then contents. A .quad is 8 bytes against the
  // 4 of .long, so under 0xc0000 it is reported for its size alone.
  struct rule_case {
    uint32_t rule;
    const char *second_words;
    std::string message;
  };
  const std::string where = "[b.o .wox.linkonce.d.shared]";
  const rule_case cases[] = {
      {0x00000, "  .long 0x66\n", ""},
      {0x40000, "  .long 0x55\n", "%B: ignoring duplicate section `%A'\n" + where},
      {0x80000, "  .long 0x66\n", ""},
      {0x80000, "  .quad 0x55\n", "%B: duplicate section `%A' has different size\n" + where},
      {0xc0000, "  .long 0x55\n", ""},
      {0xc0000, "  .long 0x66\n", "%B: duplicate section `%A' has different contents\n" + where},
      {0xc0000, "  .quad 0x55\n", "%B: duplicate section `%A' has different size\n" + where},
      {0xc0000, "", ""},
  };
  for (const rule_case &c : cases) {
    // A new link for each row empties the log and the link-once table; otherwise the first section
    // would itself count as a duplicate of the previous row's.
    final_link link("binary");
    // The row with no words empties the first section too, so the sizes agree at 0 and the
    // contents rule meets two empty sections.
    const char *first_words = *c.second_words == '\0' ? "" : "  .long 0x55\n";
    zob *a = link.input(target::elf_i386, "a.s", linkonce_source(first_words).c_str());
    zob *b = link.input(target::elf_i386, "b.s", linkonce_source(c.second_words).c_str());
    ASSERT_TRUE(a != nullptr && b != nullptr);
    zob_section *first = zob_section_by_name(a, ".wox.linkonce.d.shared");
    zob_section *second = zob_section_by_name(b, ".wox.linkonce.d.shared");
    ASSERT_TRUE(first != nullptr && second != nullptr);
    // The old rule is masked out first, because the values share bits: 0x40000 or-ed onto a
    // leftover 0x80000 would read as 0xc0000.
    second->flags = (second->flags & ~SEC_LINK_DUPLICATES) | c.rule;
    EXPECT_FALSE(_zob_generic_linkonce_check(a, first, &link.job));
    EXPECT_TRUE(_zob_generic_linkonce_check(b, second, &link.job));
    // The second section is discarded under all the rules in the table; the rule decides just
    // whether something is reported.
    EXPECT_EQ(second->output_section, &zob_abs_section);
    EXPECT_EQ(second->kept_section, first);
    EXPECT_EQ(messages(), c.message) << std::hex << c.rule << " " << c.second_words;
  }
}

// A discarded kept section from a plug-in gives way to the real one.
TEST(LinkOnce, PluginSectionIsReplacedWhenLoadingLateOutputs) {
  final_link link("binary");
  link.job.loading_late_outputs = true;
  zob *a = link.input(target::elf_i386, "a.s", linkonce_source("  .long 1\n").c_str());
  zob *b = link.input(target::elf_i386, "b.s", linkonce_source("  .long 2\n").c_str());
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // Marked after loading, so the file is read as a normal object, but before the checks that look
  // at the flag.
  a->flags |= ZOB_FILE_PLUGIN;
  zob_section *first = zob_section_by_name(a, ".wox.linkonce.d.shared");
  zob_section *second = zob_section_by_name(b, ".wox.linkonce.d.shared");
  EXPECT_FALSE(_zob_generic_linkonce_check(a, first, &link.job));
  EXPECT_FALSE(_zob_generic_linkonce_check(b, second, &link.job));
  zob_linkonce_entry *entry = zob_linkonce_table_find(".wox.linkonce.d.shared");
  ASSERT_TRUE(entry != nullptr && entry->sections != nullptr);
  // The entry was not added to but switched: it now names the second section, so later duplicates
  // would be measured against that one.
  EXPECT_EQ(entry->sections->section, second);
}

// Sections that are not link-once, and group sections, are never checked.
TEST(LinkOnce, OrdinaryAndGroupSectionsAreNotChecked) {
  final_link link("binary");
  zob *a = link.input(target::elf_i386, "a.s", linkonce_source("  .long 1\n").c_str());
  ASSERT_NE(a, nullptr);
  zob_section *data = zob_section_by_name(a, ".data");
  EXPECT_FALSE(_zob_generic_linkonce_check(a, data, &link.job));
  // The repeated call is the real test: had the first one entered the section in the table, this
  // one would find it and return true.
  EXPECT_FALSE(_zob_generic_linkonce_check(a, data, &link.job));
  zob_section *once = zob_section_by_name(a, ".wox.linkonce.d.shared");
  // The section is still link-once by its other flags; the group flag alone takes it out of the
  // check.
  once->flags |= SEC_GROUP;
  EXPECT_FALSE(_zob_generic_linkonce_check(a, once, &link.job));
  EXPECT_FALSE(_zob_generic_linkonce_check(a, once, &link.job));
}

// An excluded output section between code and data: its symbol moves to the
// neighbour that shares its code flag, at the same address.
TEST(ExcludedSections, SymbolsMoveToTheClosestKeptSection) {
  struct move_case {
    uint32_t excluded_flags;
    const char *expected;
  };
  for (move_case c : {move_case{SEC_CODE, ".text"}, move_case{SEC_DATA, ".data"}}) {
    final_link link("binary");
    zob *b = link.input(target::elf_i386, "b.c", defines);
    ASSERT_NE(b, nullptr);
    zob_section *text = link.out_section(".text", LOADED | SEC_CODE, 0);
    // Created between the other two, so its links name .text before it and .data after it, and
    // those links are how a neighbour can still be found.
    zob_section *excluded =
        link.out_section(".excl", LOADED | SEC_EXCLUDE | c.excluded_flags, 0x100);
    zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0x200);
    zob_section *in = zob_section_by_name(b, ".data");
    in->output_section = excluded;
    // The symbol is at the start of its input section, so its address is 0x100 + 8 = 0x108.
    in->output_offset = 8;
    // Taken out of the output's list; its own links stay.
    text->next = data;
    data->prev = text;
    _zob_move_excluded_symbols(link.output, &link.job);
    zob_link_symbol *other = zob_link_symbol_find(link.job.symbols, "other", false, false, false);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->u.def.section->name, c.expected);
    // Against .text at 0 the value is 0x108. Against .data at 0x200 it is 0x108 - 0x200, which
    // wraps below zero in unsigned arithmetic, and adding the vma wraps it back to 0x108.
    EXPECT_EQ(other->u.def.value + other->u.def.section->vma, 0x108u);
    // Joins .excl to the list again in both directions, since link closes the output at the end of
    // this pass.
    excluded->prev = excluded->next = nullptr;
    text->next = excluded;
    excluded->prev = text;
    excluded->next = data;
    data->prev = excluded;
  }
}

TEST(ExcludedSections, NoNeighboursMeansAbsolute) {
  final_link link("binary");
  zob_section *only = link.out_section(".excl", LOADED | SEC_EXCLUDE, 0x100);
  // Emptying the list head mimics the removal of the sole section, whose own links are null on
  // both sides.
  link.output->sections = nullptr;
  EXPECT_EQ(_zob_closest_kept_section(link.output, only, 0x100), &zob_abs_section);
  link.output->sections = only;
}

}  // namespace
