// Link-script assignments: provided and plain assignments of unknown,
// undefined, shared-only, hidden, indirect and warning symbols.
#include "tests/zob_elf_link/elf_link_fixture.h"
#include "zob/elf/link/elf_link_assignment.h"

namespace {

using elflinktest::link_fixture;

// Walks the chain from undefined_head and compares entries by the address of their embedded base.
// It stops at undefined_tail as well as at null, so an entry reached through a stale
// undefined_next past the tail does not count as listed.
bool on_undefined_list(link_fixture &f, zob_elf_link_entry *h) {
  for (zob_link_symbol *e = f.table->base.undefined_head; e != nullptr; e = e->undefined_next) {
    if (e == &h->base) return true;
    if (e == f.table->base.undefined_tail) break;
  }
  return false;
}

TEST(LinkAssignment, ProvideOfAnUnknownName) {
  link_fixture f;
  // Success does not mean that an entry exists: provide with an unknown name returns true and
  // enters nothing, which the lookup on the next line confirms.
  EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &f.job, "nobody", true, false));
  EXPECT_EQ(zob_link_symbol_find(&f.table->base, "nobody", false, false, false), nullptr);
  // Without provide the entry is made, defined by a regular object.
  EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &f.job, "made", false, false));
  zob_elf_link_entry *h = zob_elf_entry(zob_link_symbol_find(&f.table->base, "made", false, false, false));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->defined_by_object);
  EXPECT_FALSE(h->seen_outside_elf);
  // -1 stands for no dynamic index. SymbolOfASharedLibrary, whose fixture is built with true as
  // its second argument, expects the opposite.
  EXPECT_EQ(h->dynamic_index, -1);
}

TEST(LinkAssignment, UndefinedSymbolLeavesTheList) {
  link_fixture f;
  // Two entries are pushed in this order so that the assigned one is the tail. Taking it off then
  // has to move undefined_tail back as well as unlink it.
  zob_elf_link_entry *first = f.entry("first"), *h = f.entry("assigned");
  for (zob_elf_link_entry *e : {first, h}) {
    e->base.kind = ZOB_LSYM_UNDEFINED;
    zob_link_undefined_push(&f.table->base, &e->base);
  }
  ASSERT_TRUE(on_undefined_list(f, h));
  EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &f.job, "assigned", false, false));
  // The kind goes to NEW, not to DEFINED. The assignment itself is recorded in defined_by_object.
  EXPECT_EQ(h->base.kind, ZOB_LSYM_NEW);
  EXPECT_TRUE(h->defined_by_object);
  EXPECT_FALSE(on_undefined_list(f, h));
  EXPECT_TRUE(on_undefined_list(f, first));
  // A tail left on the removed entry would make a later push chain onto something the head no
  // longer reaches.
  EXPECT_EQ(f.table->base.undefined_tail, &first->base);
}

TEST(LinkAssignment, SymbolOfASharedLibrary) {
  link_fixture f("elf32-i386", true);
  zob *lib = f.library("libs.so", "int shared_var = 1;\n");
  ASSERT_NE(lib, nullptr);
  zob_section *data = zob_section_by_name(lib, ".data");
  // Just the address matters: it is a marker that shows whether the call kept or cleared the
  // version pointer.
  int version_record = 0;
  for (bool provide : {true, false}) {
    SCOPED_TRACE(provide);
    const char *name = provide ? "provided" : "plain";
    zob_elf_link_entry *h = f.defined(name, data);
    h->defined_by_shared = true;
    h->version = &version_record;
    EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &f.job, name, provide, false));
    EXPECT_TRUE(h->defined_by_object);
    // The two forms treat the library's definition in opposite ways. Provide turns the symbol back
    // to undefined, with the library as referrer, and keeps the version; a plain assignment leaves
    // the kind defined and drops the version that came with the library.
    if (provide) {
      EXPECT_EQ(h->base.kind, ZOB_LSYM_UNDEFINED);
      EXPECT_EQ(h->base.u.undef.referrer, lib);
      EXPECT_EQ(h->version, &version_record);
    } else {
      EXPECT_EQ(h->base.kind, ZOB_LSYM_DEFINED);
      EXPECT_EQ(h->version, nullptr);
    }
    // A shared output makes it dynamic.
    EXPECT_NE(h->dynamic_index, -1);
  }
}

TEST(LinkAssignment, HiddenAssignmentLosesTheIndex) {
  link_fixture f;
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  zob_elf_link_entry *h = f.defined("hidden_one", text);
  h->referenced_by_shared = true;
  // The symbol gets a dynamic index first, so that the -1 expected after the hidden assignment
  // shows an index taken back and not one that was never given.
  ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &h->base));
  ASSERT_NE(h->dynamic_index, -1);
  EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &f.job, "hidden_one", false, true));
  // The low two bits of other hold the visibility, hence the mask.
  EXPECT_EQ(h->other & 3, ZOB_ELF_VIS_HIDDEN);
  EXPECT_TRUE(h->made_local);
  EXPECT_EQ(h->dynamic_index, -1);

  // Internal visibility stays internal.
  zob_elf_link_entry *internal = f.defined("internal_one", text);
  // 0x10 lies outside the two visibility bits. The whole byte must come through unchanged, so the
  // call may neither relax internal to hidden nor clear the other bits.
  internal->other = ZOB_ELF_VIS_INTERNAL | 0x10;
  EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &f.job, "internal_one", false, true));
  EXPECT_EQ(internal->other, ZOB_ELF_VIS_INTERNAL | 0x10);
  EXPECT_TRUE(internal->made_local);
}

TEST(LinkAssignment, IndirectSymbolPointsAtTheAssignment) {
  link_fixture f;
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  zob_elf_link_entry *target = f.defined("foo@@V1", text);
  // Set on the target alone, so that finding it on "foo" afterwards proves the flag was carried
  // over when the alias was turned round.
  target->referenced_by_object = true;
  zob_elf_link_entry *h = f.entry("foo");
  h->seen_outside_elf = false;
  h->base.kind = ZOB_LSYM_INDIRECT;
  h->base.u.alias.link = &target->base;
  EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &f.job, "foo", false, false));
  // Before the call "foo" pointed at "foo@@V1"; after it the link runs the other way. "foo" is
  // left undefined in kind although defined_by_object is set, so the two must not be read as one
  // state.
  EXPECT_EQ(h->base.kind, ZOB_LSYM_UNDEFINED);
  EXPECT_EQ(target->base.kind, ZOB_LSYM_INDIRECT);
  EXPECT_EQ(target->base.u.alias.link, &h->base);
  EXPECT_TRUE(h->referenced_by_object);
  EXPECT_TRUE(h->defined_by_object);
}

TEST(LinkAssignment, WarningEntryFails) {
  link_fixture f;
  zob_elf_link_entry *real = f.entry("warned_real");
  zob_elf_link_entry *h = f.entry("warned");
  h->base.kind = ZOB_LSYM_WARNING;
  h->base.u.alias.link = &real->base;
  h->base.u.alias.warning = "do not use";
  // Clears any earlier error, so that the code checked below comes from this call.
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(zob_elf_record_link_assignment(f.output, &f.job, "warned", false, false));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  // The failure leaves the entry as it was: still a warning, and not marked as defined.
  EXPECT_EQ(h->base.kind, ZOB_LSYM_WARNING);
  EXPECT_FALSE(h->defined_by_object);
}

TEST(LinkAssignment, NotAnElfTable) {
  link_fixture f;
  zob_link_symbol_table *generic = _zob_generic_linktab_new(f.output);
  ASSERT_NE(generic, nullptr);
  // A copy of the job takes the generic table, so f.job keeps pointing at the fixture's own table.
  zob_link_job job = f.job;
  job.symbols = generic;
  // Provide is false here, which would create the entry in an ELF table as it does for "made"
  // above. With a generic table the call reports success and enters nothing.
  EXPECT_TRUE(zob_elf_record_link_assignment(f.output, &job, "x", false, false));
  EXPECT_EQ(zob_link_symbol_find(generic, "x", false, false, false), nullptr);
  _zob_generic_linktab_free(generic);
}

}  // namespace
