// Planning a dynamic link: the version definitions, the tag table, the
// undefined-version reports and the stack permissions.
#include <gtest/gtest.h>

#include "tests/zob_elf_link/dynamic_plan_fixture.h"
#include "zob/elf/link/elf_eh_frame.h"

namespace {

using elflinktest::assert_capture;
using elflinktest::message_capture;
using elflinktest::plan_fixture;

// Checks planning at the byte level: most tests set up a plan_fixture, make the dynamic sections,
// plan, and then compare tags, version records or section flags with values worked out by hand.
// Where strings matter, a test goes on to sizing, which turns the pool indices stored by planning
// into byte offsets. Failure cases hide a linker-made section or name undefined symbols, and
// expect both a false return and the matching report. The last tests call the stack size, frame
// header and generic-table paths directly.
constexpr uint64_t DT_VERDEF = 0x6ffffffc, DT_VERDEFNUM = 0x6ffffffd;

// A definition takes 20 bytes and each of its name records 8. The base and the default version
// share one name record, so the size is 20 + 28 for those two, 28 for A, and 36 for B, which has a
// second name for its dependency: 112 in all.
TEST(DynamicPlan, DefaultVersionAndTwoNodes) {
  plan_fixture f(true);
  f.job.create_default_version = true;
  zob_version_node *a = f.node("A", 1, {"a_fn"}, ZOB_VERSION_PATTERN_SCRIPT);
  zob_version_node *b = f.node("B", 2);
  f.depends(b, a);
  ASSERT_TRUE(f.make());
  ASSERT_TRUE(f.plan("libt.so"));
  zob_section *d = f.made(".wox.version_d");
  ASSERT_EQ(d->size, 112u);
  EXPECT_EQ(d->flags & SEC_EXCLUDE, 0u);
  const uint8_t *p = d->contents;
  // Before sizing, this field is an index into the string pool, not an offset, so it is looked up
  // through the entries.
  uint32_t soname = f.u32(p + 40);
  EXPECT_EQ(f.table->dynstr_pool->entries[soname]->root.string, std::string("libt.so"));
  uint32_t base_hash = zob_elf_sysv_hash("libt.so");
  struct def {
    uint32_t at;
    uint16_t flags, index, count;
    uint32_t hash, aux, next;
  } defs[] = {
      {0, 1, 1, 1, base_hash, 40, 20},
      {20, 0, 2, 1, base_hash, 20, 28},
      {48, 0, 3, 1, zob_elf_sysv_hash("A"), 20, 28},
      {76, 2, 4, 2, zob_elf_sysv_hash("B"), 20, 0},  // weak: no patterns, unused
  };
  for (const def &e : defs) {
    SCOPED_TRACE(e.at);
    EXPECT_EQ(f.u16(p + e.at), 1);
    EXPECT_EQ(f.u16(p + e.at + 2), e.flags);
    EXPECT_EQ(f.u16(p + e.at + 4), e.index);
    EXPECT_EQ(f.u16(p + e.at + 6), e.count);
    EXPECT_EQ(f.u32(p + e.at + 8), e.hash);
    EXPECT_EQ(f.u32(p + e.at + 12), e.aux);
    EXPECT_EQ(f.u32(p + e.at + 16), e.next);
  }
  zob_elf_link_entry *ha = f.entry("A"), *hb = f.entry("B");
  // Planning enters the version names as dynamic symbols, and the name records below must carry
  // the same pool indices as those symbols.
  ASSERT_NE(ha->dynamic_index, -1);
  ASSERT_NE(hb->dynamic_index, -1);
  // Name records: base at 40, A at 68, B at 96 then its dependency at 104.
  EXPECT_EQ(f.u32(p + 44), 0u);
  EXPECT_EQ(f.u32(p + 68), ha->dynamic_string);
  EXPECT_EQ(f.u32(p + 72), 0u);
  EXPECT_EQ(f.u32(p + 96), hb->dynamic_string);
  // The distance from B's own name at 96 to its dependency's name at 104; a zero ends the chain.
  EXPECT_EQ(f.u32(p + 100), 8u);
  EXPECT_EQ(f.u32(p + 104), ha->dynamic_string);
  EXPECT_EQ(f.u32(p + 108), 0u);
  // The base, the default version, A and B.
  EXPECT_EQ(f.tag_value(DT_VERDEFNUM), 4u);
  EXPECT_EQ(zob_elf_info(f.output)->verdef_count, 4u);
  zob_elf_link_entry *base = f.entry("libt.so");
  EXPECT_EQ(base->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(base->base.u.def.section, &zob_abs_section);
  EXPECT_EQ(base->type, 1);
  EXPECT_NE(base->dynamic_index, -1);
  EXPECT_EQ(hb->version, b);

  // After sizing the name fields hold byte offsets of the laid-out pool.
  ASSERT_TRUE(zob_elf_size_dynsym_hash_dynstr(f.output, &f.job));
  EXPECT_EQ(f.dynstr_at(f.u32(p + 40)), "libt.so");
  EXPECT_EQ(f.dynstr_at(f.u32(p + 68)), "A");
  EXPECT_EQ(f.dynstr_at(f.u32(p + 96)), "B");
  EXPECT_EQ(f.dynstr_at(f.u32(p + 104)), "A");
  EXPECT_EQ(f.dynstr_at(f.tag_value(14)), "libt.so");
  // Every hold on a string must be given up by the end of sizing. One reference counted too often
  // in planning would leave a non-zero count here.
  for (uint64_t i = 1; i < f.table->dynstr_pool->count; i++)
    EXPECT_EQ(_zob_elf_strpool_hold_count(f.table->dynstr_pool, i), 0u) << i;
}

// A single node without a name yields no version definitions even though it has a pattern, so the
// section is excluded and neither tag is written.
TEST(DynamicPlan, AnonymousNodeOnly) {
  plan_fixture f(true);
  f.node(nullptr, 0, {"x"}, ZOB_VERSION_PATTERN_SCRIPT);
  ASSERT_TRUE(f.make());
  ASSERT_TRUE(f.plan());
  EXPECT_NE(f.made(".wox.version_d")->flags & SEC_EXCLUDE, 0u);
  EXPECT_FALSE(f.has_tag(DT_VERDEF));
  EXPECT_FALSE(f.has_tag(DT_VERDEFNUM));
  // No definitions and no needs: .wox.version goes too.
  EXPECT_NE(f.made(".wox.version")->flags & SEC_EXCLUDE, 0u);
  EXPECT_NE(f.made(".wox.version_r")->flags & SEC_EXCLUDE, 0u);
}

TEST(DynamicPlan, BaseNameFromOutputPath) {
  plan_fixture f(true);
  f.node("V1", 1, {"v"}, ZOB_VERSION_PATTERN_SCRIPT);
  ASSERT_TRUE(f.make());
  ASSERT_TRUE(f.plan());
  const uint8_t *p = f.made(".wox.version_d")->contents;
  // No soname was given, so the base definition is hashed under the output's file name instead.
  EXPECT_EQ(f.u32(p + 8), zob_elf_sysv_hash("out"));
  // Without a default version the base has its own name record right behind it, at 20, and the
  // next definition starts at 20 + 8 = 28.
  EXPECT_EQ(f.u32(p + 12), 20u);
  EXPECT_EQ(f.u32(p + 16), 28u);
  // The index is the node's number plus one here. In the first test the default version takes
  // index 2 and pushes node 1 up to 3.
  EXPECT_EQ(f.u16(p + 28 + 4), 2);  // V1 without the default version
}

constexpr uint64_t DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_STRSZ = 10, DT_SYMENT = 11,
                   DT_INIT = 12, DT_SONAME = 14, DT_RPATH = 15, DT_SYMBOLIC = 16,
                   DT_BIND_NOW = 24, DT_INIT_ARRAY = 25, DT_FINI_ARRAY = 26,
                   DT_INIT_ARRAYSZ = 27, DT_FINI_ARRAYSZ = 28, DT_RUNPATH = 29, DT_FLAGS = 30,
                   DT_WOX_HASH = 0x6ffffef5, DT_DEPAUDIT = 0x6ffffefb, DT_AUDIT = 0x6ffffefc,
                   DT_FLAGS_1 = 0x6ffffffb, DT_AUXILIARY = 0x7ffffffd, DT_FILTER = 0x7fffffff;

// The expected lists are compared in full, so they fix the order of the tags and prove that
// unlisted ones are absent. A zero in either value column means only that the value is not
// compared.
TEST(DynamicPlan, TagTable) {
  struct tag_case {
    const char *what;
    bool shared, symbolic, new_dtags, hashes;
    uint64_t flags, flags_1;
    std::vector<uint64_t> expected;
    uint64_t flags_value, flags_1_value;
  } cases[] = {
      {"soname, symbolic, runpath with new tags", true, true, true, false, 0, 0,
       {DT_SONAME, DT_SYMBOLIC, DT_RUNPATH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT, DT_FLAGS},
       2, 0},
      {"rpath without new tags", true, true, false, false, 0, 0,
       {DT_SONAME, DT_SYMBOLIC, DT_RPATH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT}, 0, 0},
      {"both hashes", true, false, false, true, 0, 0,
       {DT_SONAME, DT_RPATH, DT_HASH, DT_WOX_HASH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT},
       0, 0},
      {"static TLS forces DT_FLAGS", true, false, false, false, 0x10, 0,
       {DT_SONAME, DT_RPATH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT, DT_FLAGS}, 0x10, 0},
      {"bind now alone", true, false, false, false, 0x8, 0,
       {DT_SONAME, DT_RPATH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT, DT_BIND_NOW}, 0, 0},
      {"an executable's DT_FLAGS_1", false, false, false, false, 0, 0x69,
       {DT_SONAME, DT_RPATH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT, DT_FLAGS_1}, 0, 0x1},
  };
  for (const tag_case &c : cases) {
    SCOPED_TRACE(c.what);
    plan_fixture f(c.shared);
    f.job.symbolic = c.symbolic;
    f.job.new_dtags = c.new_dtags;
    f.job.emit_hash = f.job.emit_wox_hash = c.hashes;
    f.job.dt_flags = c.flags;
    f.job.dt_flags_1 = c.flags_1;
    ASSERT_TRUE(f.make());
    ASSERT_TRUE(f.plan("libx.so", "/opt/x"));
    EXPECT_EQ(f.tag_names(), c.expected);
    if (c.flags_value != 0) EXPECT_EQ(f.tag_value(DT_FLAGS), c.flags_value);
    if (c.flags_1_value != 0) EXPECT_EQ(f.tag_value(DT_FLAGS_1), c.flags_1_value);
    // The size of one 32-bit ELF symbol.
    EXPECT_EQ(f.tag_value(DT_SYMENT), 16u);
    // The bit is set in the job even in the case without new tags, where no DT_FLAGS entry shows
    // it.
    if (c.symbolic) EXPECT_NE(f.job.dt_flags & 2, 0u);
  }
}

// A function or array gets its tags only if there is something behind it. _init comes from a
// regular object and gives DT_INIT, while _fini is defined just by a shared object and gives no
// tag. The two arrays with a link order each give an address and a size tag.
TEST(DynamicPlan, FilterAuditInitFiniAndArrays) {
  plan_fixture f(true);
  f.job.init_function = "_init";
  f.job.fini_function = "_fini";
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  f.defined("_init", text)->defined_by_object = true;
  f.defined("_fini", text)->defined_by_shared = true;  // not a regular object's
  zob_link_order_append(f.output, f.out_section(".init_array", SEC_ALLOC));
  zob_link_order_append(f.output, f.out_section(".fini_array", SEC_ALLOC));
  f.out_section(".preinit_array", SEC_ALLOC);  // no input: no tags
  ASSERT_TRUE(f.make());
  // The list ends at the null pointer, and each name before it gets its own DT_AUXILIARY, in list
  // order.
  const char *aux[] = {"libaux1.so", "libaux2.so", nullptr};
  zob_section *interp = nullptr;
  // Called directly because plan() passes null for the filter, audit and auxiliary names.
  ASSERT_TRUE(zob_elf_plan_dynamic_link_sections(f.output, nullptr, nullptr, "libfilt.so",
                                                 "libaudit.so", "libdep.so", aux, &f.job,
                                                 &interp));
  EXPECT_EQ(interp, nullptr);  // a shared object has none
  EXPECT_EQ(f.tag_names(),
            (std::vector<uint64_t>{DT_FILTER, DT_AUXILIARY, DT_AUXILIARY, DT_AUDIT, DT_DEPAUDIT,
                                   DT_INIT, DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_FINI_ARRAY,
                                   DT_FINI_ARRAYSZ, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT}));
  ASSERT_TRUE(zob_elf_size_dynsym_hash_dynstr(f.output, &f.job));
  // Read after sizing on purpose: tags() copies the values, and a copy taken earlier would still
  // hold pool indices instead of offsets.
  auto tags = f.tags();
  EXPECT_EQ(f.dynstr_at(tags[0].second), "libfilt.so");
  EXPECT_EQ(f.dynstr_at(tags[1].second), "libaux1.so");
  EXPECT_EQ(f.dynstr_at(tags[2].second), "libaux2.so");
  EXPECT_EQ(f.dynstr_at(tags[3].second), "libaudit.so");
  EXPECT_EQ(f.dynstr_at(tags[4].second), "libdep.so");
}

TEST(DynamicPlan, ExecutableInterp) {
  plan_fixture f(false);
  ASSERT_TRUE(f.make());
  zob_section *interp = nullptr;
  ASSERT_TRUE(zob_elf_plan_dynamic_link_sections(f.output, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, &f.job, &interp));
  EXPECT_EQ(interp, f.made(".interp"));
  EXPECT_NE(interp, nullptr);

  // An executable may have .preinit_array.
  plan_fixture g(false);
  zob_link_order_append(g.output, g.out_section(".preinit_array", SEC_ALLOC));
  ASSERT_TRUE(g.make());
  ASSERT_TRUE(g.plan());
  // 32 and 33 are the address and size tags of .preinit_array. No soname or rpath was passed, so
  // neither tag comes before them.
  EXPECT_EQ(g.tag_names(), (std::vector<uint64_t>{32, 33, DT_STRTAB, DT_SYMTAB, DT_STRSZ,
                                                  DT_SYMENT}));
}

// A literal pattern that names no defined symbol is an error unless it came from the script or
// undefined versions are allowed.
TEST(DynamicPlan, UndefinedVersions) {
  {
    plan_fixture f(true);
    f.node("V1", 1, {"nosuch1", "nosuch2"});
    ASSERT_TRUE(f.make());
    message_capture messages;
    EXPECT_FALSE(f.plan());
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    // Both patterns are reported, so the check carries on past the first bad one and fails at the
    // end.
    EXPECT_EQ(messages.messages,
              (std::vector<std::string>{"nosuch1: undefined version: V1",
                                        "nosuch2: undefined version: V1"}));
  }
  {
    // From the script itself: no reports.
    plan_fixture f(true);
    f.node("V1", 1, {"nosuch1", "nosuch2"}, ZOB_VERSION_PATTERN_SCRIPT);
    ASSERT_TRUE(f.make());
    message_capture messages;
    EXPECT_TRUE(f.plan());
    EXPECT_TRUE(messages.messages.empty());
  }
  {
    // Allowed, or defined as name@version by a regular object.
    plan_fixture f(true);
    f.node("V1", 1, {"nosuch1"});
    f.node("V2", 2, {"got"});
    zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
    // The version in the symbol's own name is what ties it to the pattern "got" of V2.
    f.defined("got@@V2", text)->defined_by_object = true;
    f.job.allow_undefined_version = true;
    ASSERT_TRUE(f.make());
    message_capture messages;
    EXPECT_TRUE(f.plan());
    EXPECT_TRUE(messages.messages.empty());
    // Both patterns pass because undefined versions are allowed, so the flag is what tells them
    // apart: "got" in the second node was matched to a definition, "nosuch1" in the first was not.
    EXPECT_NE(f.job.version_info->next->globals.list->flags & ZOB_VERSION_PATTERN_VERSIONED, 0u);
    EXPECT_EQ(f.job.version_info->globals.list->flags & ZOB_VERSION_PATTERN_VERSIONED, 0u);
  }
}

// A size already in the job wins over the symbol, and the symbol wins over the default. With
// 0x1000 in the job and 0x5000 in the symbol, the clash is reported but the call still succeeds
// and 0x1000 stays.
TEST(DynamicPlan, StackSize) {
  plan_fixture f(false);
  zob_elf_link_entry *h = f.defined("__stacksize", &zob_abs_section);
  h->defined_by_object = true;
  h->base.u.def.value = 0x5000;
  f.job.stack_size = 0x1000;
  message_capture messages;
  ASSERT_TRUE(zob_elf_set_stack_size(f.output, &f.job, "__stacksize", 0x2000));
  EXPECT_TRUE(messages.contains("stack size specified and __stacksize set"));
  EXPECT_EQ(f.job.stack_size, 0x1000u);
  EXPECT_EQ(h->type, 1);

  // Without a given size the symbol's value is taken; an undefined one is
  // defined with the default.
  plan_fixture g(false);
  zob_elf_link_entry *s = g.defined("__stacksize", &zob_abs_section);
  s->defined_by_object = true;
  s->base.u.def.value = 0x5000;
  ASSERT_TRUE(zob_elf_set_stack_size(g.output, &g.job, "__stacksize", 0x2000));
  EXPECT_EQ(g.job.stack_size, 0x5000u);
  plan_fixture u(false);
  zob_elf_link_entry *w = u.entry("__stacksize");
  // The entry has to be marked undefined, as a reference would leave it, for the call to define it
  // with the default of 0x2000.
  w->base.kind = ZOB_LSYM_UNDEFINED;
  ASSERT_TRUE(zob_elf_set_stack_size(u.output, &u.job, "__stacksize", 0x2000));
  EXPECT_EQ(u.job.stack_size, 0x2000u);
  EXPECT_EQ(w->base.kind, ZOB_LSYM_DEFINED);
  EXPECT_EQ(w->base.u.def.value, 0x2000u);
  // The call sets this itself, so the new symbol counts as a regular definition.
  EXPECT_TRUE(w->defined_by_object);
}

// The object's note asks for an executable stack, which gives 7, read, write and execute.
// no_exec_stack overrides the note and removes the execute bit, leaving 6.
TEST(DynamicPlan, StackFlags) {
  const char *note = ".section .note.WOX-stack,\"x\",@progbits\n";
  for (bool forced : {false, true}) {
    plan_fixture f(false);
    zob *z = f.object("stack.s", note);
    ASSERT_NE(z, nullptr);
    f.job.inputs = z;
    f.job.no_exec_stack = forced;
    ASSERT_TRUE(f.make());
    ASSERT_TRUE(f.plan());
    EXPECT_EQ(zob_elf_info(f.output)->output->stack_flags, forced ? 6u : 7u);
  }
}

TEST(DynamicPlan, MissingMadeSectionsFail) {
  // An executable without .interp: an assertion report and a failure.
  plan_fixture f(false);
  ASSERT_TRUE(f.make());
  // Clearing the flag is enough for the section to count as missing, though it remains in the
  // output.
  f.made(".interp")->flags &= ~SEC_MADE_BY_LINKER;
  assert_capture asserts;
  EXPECT_FALSE(f.plan());
  EXPECT_EQ(assert_capture::count(), 1);

  plan_fixture g(true);
  // The version node makes .wox.version_d necessary; with no definitions to write, its absence
  // would not be put to the test.
  g.node("V1", 1, {"v"}, ZOB_VERSION_PATTERN_SCRIPT);
  ASSERT_TRUE(g.make());
  g.made(".wox.version_d")->flags &= ~SEC_MADE_BY_LINKER;
  assert_capture more;
  EXPECT_FALSE(g.plan());
  // The first capture is still alive here, yet the expected count is 1 and not 2, so a new capture
  // has to start counting from zero.
  EXPECT_EQ(assert_capture::count(), 1);
}

// No shared object is linked and so no versions are needed, but planning still insists on finding
// .wox.version_r.
TEST(DynamicPlan, MissingVersionNeedsSection) {
  plan_fixture f(true);
  ASSERT_TRUE(f.make());
  f.made(".wox.version_r")->flags &= ~SEC_MADE_BY_LINKER;
  assert_capture asserts;
  EXPECT_FALSE(f.plan());
  EXPECT_EQ(assert_capture::count(), 1);
}

// The header is kept when it was asked for, is not discarded, and some .eh_frame input is larger
// than 8 bytes. Sizes 4 and 8 are too small to count as real frames, while 12 is enough even
// beside a 4-byte terminator.
TEST(DynamicPlan, FrameHeaderKeptOnlyWithFrames) {
  struct {
    const char *what;
    std::vector<uint64_t> inputs;  // sizes of the .eh_frame inputs
    bool asked, absolute, kept;
  } cases[] = {
      {"a terminator only", {4}, true, false, false},
      {"an 8-byte input", {4, 8}, true, false, false},
      {"a real frame", {4, 12}, true, false, true},
      {"not asked for", {12}, false, false, false},
      {"header discarded", {12}, true, true, false},
      {"no .eh_frame", {}, true, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    plan_fixture f(true);
    f.job.eh_frame_hdr = c.asked;
    if (!c.inputs.empty()) {
      zob_section *out = f.out_section(".eh_frame", SEC_ALLOC);
      for (uint64_t size : c.inputs) {
        zob_section *in = f.out_section(f.keep(".eh_frame." + std::to_string(size)), SEC_ALLOC);
        in->size = size;
        // The inputs are reached through the output section's link orders, so each one needs an
        // indirect order pointing at it.
        zob_link_order_entry *o = zob_link_order_append(f.output, out);
        o->kind = ZOB_LO_INDIRECT;
        o->u.indirect.section = in;
      }
    }
    bool larger = false;
    for (uint64_t size : c.inputs) larger |= size > 8;
    // This answer depends on the input sizes alone. It is true for the "not asked for" and "header
    // discarded" cases too, where the header is dropped for other reasons.
    EXPECT_EQ(_zob_elf_output_has_eh_frame(&f.job), larger);
    zob_section *header = f.out_section(".eh_frame_hdr", SEC_ALLOC);
    // An output section of zob_abs_section marks the header as discarded; otherwise the header
    // stands as its own output section.
    header->output_section = c.absolute ? &zob_abs_section : header;
    zob_elf_eh_frame_link_state state{};
    state.header_section = header;
    f.table->eh_frame_state = &state;
    // Dropping the header is a normal outcome and also returns true, so the three checks below
    // tell the cases apart.
    EXPECT_TRUE(_zob_elf_maybe_drop_eh_frame_hdr(&f.job));
    EXPECT_EQ(state.header_section != nullptr, c.kept);
    EXPECT_EQ(state.build_table, c.kept);
    EXPECT_EQ((header->flags & SEC_EXCLUDE) != 0, !c.kept);
    // The state is a local that dies before the fixture does, so the table must let go of it
    // before the fixture is torn down.
    f.table->eh_frame_state = nullptr;
  }
  // Without a header section nothing happens.
  plan_fixture g(true);
  EXPECT_TRUE(_zob_elf_maybe_drop_eh_frame_hdr(&g.job));
}

TEST(DynamicPlan, GenericTableTakesTheNonElfExit) {
  plan_fixture f(true);
  zob_link_symbol_table *generic = _zob_generic_linktab_new(f.output);
  ASSERT_NE(generic, nullptr);
  // The table is swapped in a copy of the job, so the fixture's own job keeps the ELF table it was
  // set up with.
  zob_link_job job = f.job;
  job.symbols = generic;
  // Starts as a non-null dummy, so the null check below proves that the call clears the result
  // before leaving early.
  zob_section *interp = reinterpret_cast<zob_section *>(1);
  EXPECT_TRUE(zob_elf_plan_dynamic_link_sections(f.output, "x", nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, &job, &interp));
  EXPECT_EQ(interp, nullptr);
  EXPECT_TRUE(zob_elf_size_dynsym_hash_dynstr(f.output, &job));
  // The fixture's job never held this table, so the test frees it itself.
  _zob_generic_linktab_free(generic);
}

}  // namespace
