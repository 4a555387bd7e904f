// Segment plans of ELF outputs made from the sections of a writing
// descriptor, and the program-header count worked out before a plan exists.
#include <string>
#include <vector>

#include "tests/zob_elf/output/output_fixtures.h"
#include "zob/zob_link.h"

namespace {

using outtest::assert_capture;
using outtest::output;

// Builds small i386 outputs in memory, plans their segments and compares the result as text.
// Sections are added with chosen flags and addresses, the planner leaves a linked list of nodes on
// the descriptor, and that list is flattened into a string such as LOAD(.text) for comparison. The
// header size is also worked out from the sections alone, and it can exceed what the plan ends up
// using. A plan left on a descriptor counts as supplied by the caller on the next run, so table
// rows start from a new output.
constexpr uint32_t text_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_CODE;
constexpr uint32_t rodata_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY;
constexpr uint32_t data_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS;
constexpr uint32_t bss_flags = SEC_ALLOC;
constexpr uint32_t tdata_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_THREAD_LOCAL;
constexpr uint32_t tbss_flags = SEC_ALLOC | SEC_THREAD_LOCAL;

struct exec_output : output {
  explicit exec_output(bool paged = true) : output("elf32-i386") {
    if (paged) z->flags |= D_PAGED;
  }
  zob_section *add(const char *name, uint32_t flags, uint64_t address, uint64_t size,
                   uint32_t align_power = 0) {
    zob_section *s = zob_section_create_with_flags(z, name, flags);
    EXPECT_NE(s, nullptr) << name;
    // The check above is non-fatal because a fatal gtest assertion needs a function returning
    // void; callers get null instead.
    if (s == nullptr) return nullptr;
    // Both addresses start equal; tests that need a separate load address change one afterwards.
    s->vma = s->lma = address;
    s->size = size;
    s->alignment_power = align_power;
    return s;
  }
  zob_elf_output_info *info() { return zob_elf_info(z)->output; }
};

// Copies the list links into a vector so tests can use front and back. The nodes still belong to
// the descriptor, so the pointers are good only while that output and its plan last.
std::vector<zob_elf_segment_plan *> nodes(zob *z) {
  std::vector<zob_elf_segment_plan *> out;
  for (zob_elf_segment_plan *m = zob_elf_segment_plan_of(z); m != nullptr; m = m->next)
    out.push_back(m);
  return out;
}

// The plan as "TYPE(name name) TYPE(...)", with "+H" on a node that holds
// the file and program headers.
std::string shape(zob *z) {
  std::string text;
  for (zob_elf_segment_plan *m : nodes(z)) {
    if (!text.empty()) text += ' ';
    const char *name = _zob_elf_segment_type_name(m->p_type);
    text += name != nullptr ? name : "?";
    // A PHDR node covers the program headers but not the file header, so it prints without the
    // mark and its test checks the two fields directly.
    if (m->includes_filehdr && m->includes_phdrs) text += "+H";
    text += '(';
    for (uint32_t i = 0; i < m->section_count; ++i) {
      if (i != 0) text += ' ';
      text += m->sections[i]->name;
    }
    text += ')';
  }
  return text;
}

// An empty string means that planning succeeded with no nodes, which keeps it apart from a
// refusal.
std::string planned(exec_output &out, zob_link_job *job = nullptr) {
  if (!_zob_elf_plan_segments(out.z, job)) return "failed";
  return shape(out.z);
}

TEST(ElfSegmentPlan, HeadersJoinTheFirstLoadOnlyWhenThereIsRoom) {
  struct row {
    // The room is the distance from the start of the page to .text: 0x74 is exactly the 116 bytes
    // needed, 0x70 is 112 and falls four short.
    uint64_t text_address;
    bool paged;
    const char *plan;
  } rows[] = {
      // 52 + 2 * 32 = 116 bytes of headers fit below 0x8048100.
      {0x8048100, true, "LOAD+H(.text) LOAD(.data)"},
      {0x8048000, true, "LOAD(.text) LOAD(.data)"},
      {0x8048074, true, "LOAD+H(.text) LOAD(.data)"},
      {0x8048070, true, "LOAD(.text) LOAD(.data)"},
      {0x8048074, false, "LOAD(.text .data)"},
  };
  for (const row &r : rows) {
    exec_output out(r.paged);
    out.add(".text", text_flags, r.text_address, 0x20, 4);
    out.add(".data", data_flags, 0x8049000, 0x10, 2);
    out.info()->program_header_bytes = 64;
    EXPECT_EQ(planned(out), r.plan) << std::hex << r.text_address;
    // The recorded size is rewritten from the finished plan: two nodes give 64 bytes, and the
    // unpaged output's single node gives 32.
    EXPECT_EQ(out.info()->program_header_bytes, r.paged ? 64u : 32u);
  }
}

TEST(ElfSegmentPlan, UnknownHeaderSizeIsWorkedOut) {
  // Nothing recorded: the count (2 + 1 note) gives 96 + 52 = 148 bytes.
  struct row {
    // Offset 0x94 in the page is exactly 148 bytes, while 0x90 leaves 144 and keeps the headers
    // out.
    uint64_t note_address;
    const char *plan;
  } rows[] = {
      {0x8048094, "LOAD+H(.note.a .text) NOTE(.note.a)"},
      {0x8048090, "LOAD(.note.a .text) NOTE(.note.a)"},
  };
  for (const row &r : rows) {
    exec_output out;
    out.add(".note.a", rodata_flags, r.note_address, 0x20, 2);
    out.add(".text", text_flags, 0x80480c0, 0x20, 4);
    EXPECT_EQ(get_program_header_size(out.z, nullptr), 96u);
    EXPECT_EQ(planned(out), r.plan);
  }
}

TEST(ElfSegmentPlan, WritableSectionsJoinOrSplitByPage) {
  struct row {
    // At 0x8048120 .data shares a page with the read-only sections, so splitting could not protect
    // them and all three join. At 0x8049000 it starts a new page and gets its own writable
    // segment.
    uint64_t data_address;
    const char *plan;
  } rows[] = {
      {0x8048120, "LOAD(.text .rodata .data)"},
      {0x8049000, "LOAD(.text .rodata) LOAD(.data)"},
      // A whole page skipped always splits.
      {0x804a000, "LOAD(.text .rodata) LOAD(.data)"},
  };
  for (const row &r : rows) {
    exec_output out;
    out.add(".text", text_flags, 0x8048000, 0x100, 4);
    out.add(".rodata", rodata_flags, 0x8048100, 0x20, 2);
    out.add(".data", data_flags, r.data_address, 0x10, 2);
    EXPECT_EQ(planned(out), r.plan) << std::hex << r.data_address;
  }
}

TEST(ElfSegmentPlan, OnceWritableTheSegmentTakesFollowingPages) {
  // The page rule only keeps read-only segments from growing.
  exec_output out;
  out.add(".data", data_flags, 0x9000, 0x10, 2);
  out.add(".got", data_flags, 0x9010, 0x10, 2);
  out.add(".data2", data_flags, 0xa000, 0x10, 2);
  EXPECT_EQ(planned(out), "LOAD(.data .got .data2)");
}

TEST(ElfSegmentPlan, BssEndsTheDataSegment) {
  exec_output out;
  out.add(".text", text_flags, 0x8048000, 0x100, 4);
  out.add(".data", data_flags, 0x8049000, 0x10, 2);
  out.add(".bss", bss_flags, 0x8049010, 0x100, 2);
  // This starts exactly where .bss ends, so the split is not due to a gap. A segment's zero-filled
  // part comes after its file bytes, so loaded contents cannot follow .bss in the same LOAD.
  out.add(".late", data_flags, 0x8049110, 0x10, 2);
  EXPECT_EQ(planned(out), "LOAD(.text) LOAD(.data .bss) LOAD(.late)");
}

TEST(ElfSegmentPlan, SectionsLoadedElsewhereSplit) {
  exec_output out(false);
  out.add(".text", text_flags, 0x1000, 0x10, 2);
  zob_section *data = out.add(".data", data_flags, 0x1010, 0x10, 2);
  // A segment has one distance between its load and virtual addresses. It is 0 for .text and
  // 0x8000 - 0x1010 = 0x6ff0 here, so the sections split although their virtual addresses touch.
  data->lma = 0x8000;  // a different load offset
  data->vma = 0x1010;
  EXPECT_EQ(planned(out), "LOAD(.text) LOAD(.data)");
}

TEST(ElfSegmentPlan, ThreadLocalSections) {
  {
    exec_output out;
    out.add(".text", text_flags, 0x1000, 0x10, 2);
    // With no file contents and no room in the address space, a lone .tbss appears only in the TLS
    // node and starts no LOAD.
    out.add(".tbss", tbss_flags, 0x2000, 0x40, 2);
    EXPECT_EQ(planned(out), "LOAD(.text) TLS(.tbss)");
  }
  {
    // A .tbss takes no room: the .bss at its address stays in the segment.
    exec_output out;
    out.add(".text", text_flags, 0x1000, 0x10, 2);
    out.add(".tdata", tdata_flags, 0x2000, 0x8, 2);
    out.add(".tbss", tbss_flags, 0x2008, 0x40, 2);
    out.add(".bss", bss_flags, 0x2008, 0x10, 2);
    EXPECT_EQ(planned(out), "LOAD(.text) LOAD(.tdata .tbss .bss) TLS(.tdata .tbss)");
    EXPECT_EQ(nodes(out.z).back()->p_flags, 4u);
    EXPECT_TRUE(nodes(out.z).back()->p_flags_valid);
    EXPECT_EQ(get_program_header_size(out.z, nullptr), 3u * 32);
  }
}

TEST(ElfSegmentPlan, AdjacentAlignedNotesShareANode) {
  struct row {
    uint64_t second_address;
    uint32_t second_power;
    const char *notes;
    // Headers counted from the sections: two for LOAD plus one for each run of notes with equal
    // alignment. The count ignores the gap in the first and third rows, so they give 3 although
    // two NOTE nodes are built; the differing power in the last row gives 4.
    uint64_t count;
  } rows[] = {
      {0x1016, 2, "NOTE(.note.a) NOTE(.note.b)", 3},  // the end 0x1012 rounds to 0x1014
      {0x1014, 2, "NOTE(.note.a .note.b)", 3},
      {0x1020, 2, "NOTE(.note.a) NOTE(.note.b)", 3},
      {0x1014, 3, "NOTE(.note.a) NOTE(.note.b)", 4},
  };
  for (const row &r : rows) {
    exec_output out(false);
    out.add(".note.a", rodata_flags, 0x1000, 0x12, 2);
    out.add(".note.b", rodata_flags, r.second_address, 0x10, r.second_power);
    std::string plan = planned(out);
    // Only the NOTE part is compared, because a LOAD node with the same sections comes first.
    EXPECT_NE(plan.find(r.notes), std::string::npos) << plan;
    EXPECT_EQ(get_program_header_size(out.z, nullptr), r.count * 32) << plan;
  }
}

TEST(ElfSegmentPlan, InterpreterDynamicAndNote) {
  exec_output out;
  out.add(".interp", rodata_flags, 0x8048134, 0x13, 0);
  out.add(".note.tag", rodata_flags, 0x8048148, 0x20, 2);
  out.add(".text", text_flags, 0x8048170, 0x100, 4);
  out.add(".dynamic", data_flags, 0x8049f00, 0x80, 2);
  // Six headers: PHDR, INTERP, two LOAD, DYNAMIC and NOTE. With the 52-byte file header they take
  // 244 bytes, which fit below .interp at page offset 0x134, or 308.
  EXPECT_EQ(get_program_header_size(out.z, nullptr), 192u);
  EXPECT_EQ(planned(out),
            "PHDR() INTERP(.interp) LOAD+H(.interp .note.tag .text) LOAD(.dynamic) "
            "DYNAMIC(.dynamic) NOTE(.note.tag)");
  // ELF requires PHDR to come before any LOAD entry, so it is expected at the front.
  zob_elf_segment_plan *phdr = nodes(out.z).front();
  EXPECT_EQ(phdr->p_flags, 5u);
  EXPECT_TRUE(phdr->p_flags_valid);
  EXPECT_TRUE(phdr->includes_phdrs);
  EXPECT_FALSE(phdr->includes_filehdr);
  EXPECT_EQ(out.info()->program_header_bytes, 6u * 32);
}

TEST(ElfSegmentPlan, AnInterpreterNotLoadedGetsNoHeaders) {
  exec_output out(false);
  // Without SEC_LOAD the section gets neither PHDR nor INTERP, and only the two assumed LOAD
  // headers are counted. It is still allocated, so one LOAD holds it.
  out.add(".interp", SEC_ALLOC | SEC_CONTENTS, 0x1000, 0x10, 0);
  EXPECT_EQ(get_program_header_size(out.z, nullptr), 64u);
  EXPECT_EQ(planned(out), "LOAD(.interp)");
}

TEST(ElfSegmentPlan, StackSegment) {
  for (bool with_job : {false, true}) {
    exec_output out;
    out.add(".text", text_flags, 0x1000, 0x10, 2);
    out.info()->stack_flags = 6;
    zob_link_job job{};
    job.stack_size = 0x200000;
    // Two assumed LOAD headers plus STACK; the plan then needs just one LOAD, so it is shorter
    // than the estimate.
    EXPECT_EQ(get_program_header_size(out.z, with_job ? &job : nullptr), 3u * 32);
    EXPECT_EQ(planned(out, with_job ? &job : nullptr), "LOAD(.text) STACK()");
    zob_elf_segment_plan *stack = nodes(out.z).back();
    EXPECT_EQ(stack->p_flags, 6u);
    EXPECT_TRUE(stack->p_flags_valid);
    EXPECT_EQ(stack->p_align, 16u);
    EXPECT_TRUE(stack->p_align_valid);
    // The stack size comes from the job alone. Without one the size stays 0 and is not marked
    // valid, while flags and alignment are set either way.
    EXPECT_EQ(stack->p_size_valid, with_job);
    EXPECT_EQ(stack->p_size, with_job ? 0x200000u : 0u);
  }
}

TEST(ElfSegmentPlan, ReadOnlyAfterRelocation) {
  struct row {
    // The protected range must begin at or before a LOAD node's start and end no later than the
    // loaded contents. In the second row 0x2018 reaches past .got into .bss, which has no file
    // bytes, so no RELRO is made.
    uint64_t start, end;
    const char *plan;
  } rows[] = {
      {0x2000, 0x2010, "LOAD(.text) LOAD(.data.rel.ro .got .bss) RELRO()"},
      {0x2000, 0x2018, "LOAD(.text) LOAD(.data.rel.ro .got .bss)"},  // .got ends at 0x2010
      {0x2004, 0x2008, "LOAD(.text) LOAD(.data.rel.ro .got .bss)"},  // no node starts inside
      {0x1000, 0x1010, "LOAD(.text) RELRO() LOAD(.data.rel.ro .got .bss)"},
  };
  for (const row &r : rows) {
    exec_output out;
    out.add(".text", text_flags, 0x1000, 0x10, 2);
    out.add(".data.rel.ro", data_flags, 0x2000, 0x8, 2);
    out.add(".got", data_flags, 0x2008, 0x8, 2);
    out.add(".bss", bss_flags, 0x2010, 0x100, 2);
    zob_link_job job{};
    job.relro = true;
    job.relro_start = r.start;
    job.relro_end = r.end;
    // The count reserves a RELRO header whenever the job asks for one, even in the rows where the
    // plan ends up without it.
    EXPECT_EQ(get_program_header_size(out.z, &job), 3u * 32);
    std::string plan = planned(out, &job);
    // RELRO always comes last in a built plan.
    std::string expected = r.plan;
    // The last row writes RELRO beside the LOAD it covers. Erasing the eight characters of the
    // space and RELRO() leaves one separating space, and the node is then appended at the end to
    // match the planner's order.
    if (expected.find(" RELRO() ") != std::string::npos) {
      expected.erase(expected.find(" RELRO()"), 8);
      expected += " RELRO()";
    }
    EXPECT_EQ(plan, expected) << std::hex << r.start;
    if (plan.find("RELRO") != std::string::npos) {
      EXPECT_EQ(nodes(out.z).back()->p_flags, 4u);
      EXPECT_TRUE(nodes(out.z).back()->p_flags_valid);
    }
    EXPECT_FALSE(job.user_segment_plan);
  }
}

TEST(ElfSegmentPlan, ExceptionFrameHeader) {
  exec_output out;
  out.add(".text", text_flags, 0x1000, 0x10, 2);
  zob_section *hdr = out.add(".eh_frame_hdr", rodata_flags, 0x1010, 0x14, 2);
  // No link maps input to output here, so the section stands as its own output section for the
  // EH_FRAME node to refer to.
  hdr->output_section = hdr;
  out.info()->eh_frame_header = hdr;
  EXPECT_EQ(get_program_header_size(out.z, nullptr), 3u * 32);
  EXPECT_EQ(planned(out), "LOAD(.text .eh_frame_hdr) EH_FRAME(.eh_frame_hdr)");
}

// These two hooks ignore the planner's suggestion and give a fixed answer, so the outcome of each
// row depends on the hook alone.
bool always_new(zob_link_job *, zob *, zob_section *, zob_section *, bool) { return true; }
bool never_new(zob_link_job *, zob *, zob_section *, zob_section *, bool) { return false; }

TEST(ElfSegmentPlan, TheLinkerMayChooseTheSegments) {
  struct row {
    bool (*hook)(zob_link_job *, zob *, zob_section *, zob_section *, bool);
    const char *plan;
  } rows[] = {
      {always_new, "LOAD(.text) LOAD(.rodata) LOAD(.data)"},
      {never_new, "LOAD(.text .rodata .data)"},
  };
  for (const row &r : rows) {
    exec_output out;
    out.add(".text", text_flags, 0x1000, 0x10, 2);
    out.add(".rodata", rodata_flags, 0x1010, 0x10, 2);
    // The jump from 0x1020 to 0x5000 skips whole pages and would normally split. The hook that
    // refuses new segments still joins .data, and the other one separates even the adjacent .text
    // and .rodata.
    out.add(".data", data_flags, 0x5000, 0x10, 2);
    zob_link_hooks hooks{};
    hooks.segment_choice_hook = r.hook;
    zob_link_job job{};
    job.hooks = &hooks;
    EXPECT_EQ(planned(out, &job), r.plan);
  }
}

// Cleaning removes the excluded section from both nodes and the unallocated .comment from the LOAD
// only, since a NOTE may hold it. Nodes the caller recorded stay even when empty, so three headers
// are counted.
TEST(ElfSegmentPlan, SuppliedPlanIsKeptAndCleaned) {
  exec_output out;
  zob_section *text = out.add(".text", text_flags, 0x1000, 0x10, 2);
  zob_section *gone = out.add(".gone", text_flags | SEC_EXCLUDE, 0x1010, 0x10, 2);
  zob_section *comment = out.add(".comment", SEC_CONTENTS | SEC_READONLY, 0, 0x10, 0);
  zob_section *load[] = {text, gone, comment};
  ASSERT_TRUE(zob_record_program_header(out.z, 1, true, 5, true, 0x1000, true, true, 3, load));
  ASSERT_TRUE(zob_record_program_header(out.z, 1, false, 0, false, 0, false, false, 0, nullptr));
  zob_section *note[] = {comment, gone};
  ASSERT_TRUE(zob_record_program_header(out.z, 4, false, 0, false, 0, false, false, 2, note));
  zob_link_job job{};
  EXPECT_EQ(planned(out, &job), "LOAD+H(.text) LOAD() NOTE(.comment)");
  EXPECT_TRUE(job.user_segment_plan);
  zob_elf_segment_plan *first = nodes(out.z).front();
  EXPECT_EQ(first->p_flags, 5u);
  EXPECT_TRUE(first->p_flags_valid);
  EXPECT_EQ(first->p_paddr, 0x1000u);
  EXPECT_TRUE(first->p_paddr_valid);
  EXPECT_EQ(out.info()->program_header_bytes, 3u * 32);
}

TEST(ElfSegmentPlan, BuiltPlanDropsLoadsLeftEmpty) {
  exec_output out(false);
  out.add(".gone", text_flags | SEC_EXCLUDE, 0x1000, 0x10, 2);
  // The only section is excluded, which empties the LOAD made for it. Unlike an empty LOAD
  // supplied by the caller, a built one is removed, and no header bytes remain.
  EXPECT_EQ(planned(out), "");
  EXPECT_EQ(out.info()->program_header_bytes, 0u);
}

TEST(ElfSegmentPlan, NoSectionsNoPlan) {
  exec_output out;
  zob_link_job job{};
  EXPECT_EQ(planned(out, &job), "");
  EXPECT_FALSE(job.user_segment_plan);
  EXPECT_EQ(out.info()->program_header_bytes, 0u);
}

TEST(ElfSegmentPlan, ARecordedHeaderNeedsAnOutput) {
  elftest::image file;
  file.sections.emplace_back(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "abcd");
  testsupport::scratch_dir dir;
  elftest::holder in(elftest::open_object(dir, file.build()));
  ASSERT_NE(in.z, nullptr);
  // Clears any earlier error, so the code read below must come from the refused call.
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(zob_record_program_header(in.z, 1, false, 0, false, 0, false, false, 0, nullptr));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  exec_output out;
  // A count of two with no section array is refused even on a writable output.
  EXPECT_FALSE(zob_record_program_header(out.z, 1, false, 0, false, 0, false, false, 2, nullptr));
}

// Fixes the order by load address, then virtual address, then .bss-like sections last, then loaded
// size, then index. The indexes often oppose the expected result, so an earlier key must decide:
// low has index 9 and still precedes high with index 1. A size counts only for loaded sections, so
// tbss precedes small despite its 0x40 bytes, and bss precedes bss2 by index.
TEST(ElfSegmentPlan, SectionOrder) {
  exec_output out(false);
  auto make = [&](const char *name, uint32_t flags, uint64_t lma, uint64_t vma, uint64_t size,
                  uint32_t index) {
    zob_section *s = out.add(name, flags, lma, size);
    s->vma = vma;
    zob_elf_section_data(s)->this_idx = index;
    return s;
  };
  zob_section *low = make("low", data_flags, 0x1000, 0x1000, 0x10, 9);
  zob_section *high = make("high", data_flags, 0x2000, 0x1000, 0x10, 1);
  zob_section *vlow = make("vlow", data_flags, 0x2000, 0x0800, 0x10, 2);
  zob_section *bss = make("bss", bss_flags, 0x3000, 0x3000, 0x10, 3);
  zob_section *bss2 = make("bss2", bss_flags, 0x3000, 0x3000, 0x4, 4);
  zob_section *tbss = make("tbss", tbss_flags, 0x3000, 0x3000, 0x40, 8);
  zob_section *small = make("small", data_flags, 0x3000, 0x3000, 0x8, 7);
  zob_section *big = make("big", data_flags, 0x3000, 0x3000, 0x20, 6);
  zob_section *same = make("same", data_flags, 0x3000, 0x3000, 0x20, 5);
  struct row {
    zob_section *a, *b;
    int sign;
  } rows[] = {
      {low, high, -1},   {high, low, 1},   {vlow, high, -1}, {bss, tbss, 1},
      {tbss, bss, -1},   {bss, bss2, -1},  {bss2, bss, 1},   {tbss, small, -1},
      {small, big, -1},  {same, big, -1},  {big, same, 1},   {big, big, 0},
  };
  for (const row &r : rows) {
    // The comparator takes pointers to section pointers, as sorting an array of them requires.
    // Only the sign of its result matters.
    int got = _zob_elf_segment_section_order(&r.a, &r.b);
    int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(sign, r.sign) << r.a->name << " vs " << r.b->name;
  }
}

TEST(ElfSegmentPlan, SortsByAddressBeforePlanning) {
  exec_output out(false);
  out.add(".data", data_flags, 0x1010, 0x10, 2);
  out.add(".comment", SEC_CONTENTS | SEC_READONLY, 0, 0x10, 0);
  out.add(".text", text_flags, 0x1000, 0x10, 2);
  // Sections were added out of order, yet .text comes first. The unallocated .comment at address 0
  // is left out instead of starting a segment.
  EXPECT_EQ(planned(out), "LOAD(.text .data)");
}

TEST(ElfSegmentPlan, LoadAndDynamicNodes) {
  exec_output out;
  zob_section *a = out.add(".a", text_flags, 0x1000, 0x10);
  zob_section *b = out.add(".b", text_flags, 0x1010, 0x10);
  zob_section *c = out.add(".c", text_flags, 0x1020, 0x10);
  zob_section *sorted[] = {a, b, c};
  // The range runs from the first index up to but not including the second, so 0 and 2 select a
  // and b.
  zob_elf_segment_plan *first = _zob_elf_plan_load_segment(out.z, sorted, 0, 2, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->p_type, 1u);
  EXPECT_EQ(first->section_count, 2u);
  EXPECT_EQ(first->sections[1], b);
  EXPECT_TRUE(first->includes_filehdr && first->includes_phdrs);
  // Headers are requested again, but only a segment starting at index 0 can hold them, so both
  // flags stay clear.
  zob_elf_segment_plan *later = _zob_elf_plan_load_segment(out.z, sorted, 1, 3, true);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->sections[0], b);
  EXPECT_FALSE(later->includes_filehdr || later->includes_phdrs);
  zob_elf_segment_plan *dynamic = _zob_elf_plan_dynamic_segment(out.z, c);
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(dynamic->p_type, 2u);
  EXPECT_EQ(dynamic->section_count, 1u);
  EXPECT_EQ(dynamic->sections[0], c);
}

int extra_three(zob *, zob_link_job *) { return 3; }
int extra_unknown(zob *, zob_link_job *) { return -1; }
bool refuse_plan(zob *, zob_link_job *) { return false; }

TEST(ElfSegmentPlan, BackEndHooks) {
  exec_output out(false);
  out.add(".text", text_flags, 0x1000, 0x10, 2);
  // The hooks are changed on local copies, since editing the target's own tables would affect
  // every other user of them.
  zob_target target = *out.z->target;
  zob_elf_backend_info backend = *zob_elf_backend(out.z);
  target.backend_data = &backend;
  const zob_target *saved = out.z->target;
  out.z->target = &target;
  backend.extra_segments_hook = extra_three;
  // Two assumed LOAD headers plus the three reported by the hook.
  EXPECT_EQ(get_program_header_size(out.z, nullptr), 5u * 32);
  {
    assert_capture reports;
    backend.extra_segments_hook = extra_unknown;
    // A negative answer adds nothing to the two LOAD headers, and it is reported through the
    // assert handler.
    EXPECT_EQ(get_program_header_size(out.z, nullptr), 2u * 32);
    EXPECT_TRUE(reports.has("zob/elf", 3626));
  }
  backend.edit_segment_map_hook = refuse_plan;
  EXPECT_FALSE(_zob_elf_plan_segments(out.z, nullptr));
  // The copies are destroyed before the output, so its original target must be back in place by
  // then.
  out.z->target = saved;
}

TEST(ElfSegmentPlan, HostileAddressesAndSizes) {
  struct row {
    uint64_t address, size;
    uint32_t power;
  } rows[] = {
      {0xfffff000, 0x2000, 2},  // wraps the 32-bit space
      {0xffffffffffffff00ull, 0x1000, 2},
      {0x1000, UINT64_MAX, 63},
      {UINT64_MAX, UINT64_MAX, 200},
      {0, 0, 0},
  };
  for (const row &r : rows) {
    exec_output out;
    out.add(".text", text_flags, 0x1000, 0x10, 2);
    out.add(".odd", data_flags, r.address, r.size, r.power);
    out.add(".tail", bss_flags, 0x3000, 0x10, 2);
    out.add(".note.x", rodata_flags, r.address, r.size, 2);
    EXPECT_TRUE(_zob_elf_plan_segments(out.z, nullptr)) << std::hex << r.address;
    uint32_t placed = 0;
    for (zob_elf_segment_plan *m : nodes(out.z))
      if (m->p_type == 1) placed += m->section_count;
    EXPECT_EQ(placed, 4u) << shape(out.z);
  }
}

TEST(ElfSegmentPlan, AWrappingSectionKeepsTheHeadersOut) {
  exec_output out;
  out.add(".text", text_flags, 0x8048100, 0x10, 2);
  // Ends at 0x8049000 after wrapping: the headers' page would be inside it.
  out.add(".wrap", data_flags, 0xfffff000, 0x804a000, 2);
  out.info()->program_header_bytes = 64;
  std::string plan = planned(out);
  EXPECT_EQ(plan.find("+H"), std::string::npos) << plan;
  // The second section added is .wrap. Its end is now 0xfffff000 + 0x8049000, which wraps to
  // 0x8048000, exactly where the headers' page begins, so nothing overlaps.
  out.z->sections->next->size = 0x8049000;  // now ends at the headers' page
  // Without this the earlier plan would be taken as a supplied one and kept, and the new size
  // would have no effect.
  out.info()->segment_plan = nullptr;
  EXPECT_EQ(planned(out).substr(0, 6), "LOAD+H");
}

}  // namespace
