// Final-link ordering: the dynamic-relocation comparators, linked-section
// addresses, symbols moved into merged sections, freeing the final link
// state; laying out SHF_LINK_ORDER inputs and sorting dynamic relocations.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf_link/elf_link_fixture.h"
#include "zob/elf/link/elf_dyn_reloc_sort.h"
#include "zob/zob_merge.h"

namespace {

using elflinktest::link_fixture;
using elflinktest::message_capture;

// ELF32 keeps the relocation type in the low 8 bits of r_info and the symbol above them. The mask
// drops the type: symbol 2 with type 1 is 0x201 and becomes 0x200.
constexpr uint64_t MASK32 = ~uint64_t{0xff};
constexpr uint32_t R_386_32_TYPE = 1, R_386_COPY_TYPE = 5, R_386_JUMP_SLOT_TYPE = 7,
                   R_386_RELATIVE_TYPE = 8;

// word starts out as the symbol mask that the first comparator needs. For the second comparator
// the tests overwrite it with a sort key.
zob_elf_dyn_reloc_sort_record sort_record(uint32_t reloc_class, uint64_t symbol, uint64_t offset,
                                          uint32_t type = 0) {
  zob_elf_dyn_reloc_sort_record r{};
  r.word = MASK32;
  r.reloc_class = reloc_class;
  r.reloc.r_offset = offset;
  r.reloc.r_info = symbol << 8 | type;
  return r;
}

TEST(FinalLinkOrdering, DynamicRelocationComparators) {
  std::vector<zob_elf_dyn_reloc_sort_record> records{
      sort_record(1, 0, 8), sort_record(0, 2, 4), sort_record(1, 0, 4), sort_record(0, 1, 0)};
  // The symbol outranks the offset. The two records with symbol 0 lead, at offsets 4 and 8, then
  // comes symbol 1 although its offset is 0, then symbol 2.
  std::qsort(records.data(), records.size(), sizeof records[0], _zob_elf_dyn_reloc_order_first);
  std::vector<std::pair<uint64_t, uint64_t>> order;
  for (const auto &r : records) order.push_back({r.reloc.r_info >> 8, r.reloc.r_offset});
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 4}, {0, 8}, {1, 0}, {2, 4}}));

  // Values far apart compare by their order, not by a difference.
  zob_elf_dyn_reloc_sort_record low = sort_record(0, 0, 0), high = sort_record(0, 0, 1ull << 63);
  // Returned as an int, the difference 2^63 would lose its upper half and become 0, making the two
  // records look equal.
  EXPECT_EQ(_zob_elf_dyn_reloc_order_first(&low, &high), -1);
  EXPECT_EQ(_zob_elf_dyn_reloc_order_first(&high, &low), 1);
  EXPECT_EQ(_zob_elf_dyn_reloc_order_first(&low, &low), 0);
  // Both records have class 0 here, so the second comparator goes by word, and 1 comes before the
  // largest value.
  high.word = ~uint64_t{0};
  low.word = 1;
  EXPECT_EQ(_zob_elf_dyn_reloc_order_second(&low, &high), -1);
  zob_elf_dyn_reloc_sort_record plt = sort_record(2, 0, 0);
  // The class is compared before the word: plt has the smaller word, MASK32 against all ones, but
  // its class 2 puts it after class 0.
  EXPECT_EQ(_zob_elf_dyn_reloc_order_second(&plt, &high), 1);
  low.word = high.word;
  // With class and word equal, the offset decides, 0 before 2^63.
  EXPECT_EQ(_zob_elf_dyn_reloc_order_second(&low, &high), -1);
}

// Objects with a ".foo" linked to their ".text" and a plain ".data".
const char *linked_source(int foo_bytes) {
  // The "o" flag makes .foo a link-order section tied to .text, and .p2align 2 aligns it to 4
  // bytes. Only the value 6 selects the first text, and other values give the four-byte one. Six
  // bytes are not a multiple of 4, so whatever follows them needs padding.
  return foo_bytes == 6 ? ".text\nret\n.data\n.long 1\n"
                          ".section .foo,\"ao\",@progbits,.text\n.p2align 2\n.byte 1,2,3,4,5,6\n"
                        : ".text\nret\n.data\n.long 1\n"
                          ".section .foo,\"ao\",@progbits,.text\n.p2align 2\n.byte 1,2,3,4\n";
}

struct ordering_fixture : link_fixture {
  zob *six = nullptr, *four = nullptr;
  zob_section *out_text = nullptr, *out_foo = nullptr;
  ordering_fixture() {
    six = object("six.s", linked_source(6));
    four = object("four.s", linked_source(4));
    out_text = out_section(".text", SEC_ALLOC | SEC_CODE);
    out_text->vma = 0x1000;
    out_foo = out_section(".foo", SEC_ALLOC);
    // A constructor can't use ASSERT macros, so it stops here when an object is missing. Tests
    // then check f.six before they use the sections.
    if (six == nullptr || four == nullptr) return;
    // The four-byte input's code comes first.
    place_text(four, 0);
    place_text(six, 0x10);
  }
  // Only the linked .text is placed. The address of a .foo for ordering is out_text's vma plus
  // this offset, so moving the code is enough to change the order.
  void place_text(zob *z, uint64_t offset) {
    zob_section *text = zob_section_by_name(z, ".text");
    text->output_section = out_text;
    text->output_offset = offset;
  }
  // Entries are appended in call order, which lets a test list inputs in another order than their
  // linked code. The input section's own output_offset isn't touched here.
  zob_link_order_entry *add(zob_section *out, zob_section *in) {
    zob_link_order_entry *o = zob_link_order_append(output, out);
    o->kind = ZOB_LO_INDIRECT;
    o->u.indirect.section = in;
    o->size = in->size;
    return o;
  }
};

TEST(FinalLinkOrdering, LinkedSectionAddress) {
  ordering_fixture f;
  ASSERT_NE(f.six, nullptr);
  // The address is that of the linked code, not of .foo itself: 0x1000 + 0x10 for six and 0x1000 +
  // 0 for four.
  EXPECT_EQ(_zob_elf_linked_section_address(zob_section_by_name(f.six, ".foo")), 0x1010u);
  EXPECT_EQ(_zob_elf_linked_section_address(zob_section_by_name(f.four, ".foo")), 0x1000u);

  // No link: address 0, with the warning each time.
  zob_section *data = zob_section_by_name(f.six, ".data");
  testing::internal::CaptureStderr();
  EXPECT_EQ(_zob_elf_linked_section_address(data), 0u);
  EXPECT_EQ(_zob_elf_linked_section_address(data), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  std::string warning = "six.o: warning: sh_link not set for section `.data'";
  size_t first = err.find(warning);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(warning, first + 1), std::string::npos) << err;

  // A link naming no section of the file counts as none.
  zob_elf_file_info *info = zob_elf_info(f.six);
  zob_section *foo = zob_section_by_name(f.six, ".foo");
  zob_elf_section_header *header = info->section_headers[_zob_elf_header_index_of(f.six, foo)];
  // An index beyond the file's section count must be treated as a missing link instead of being
  // used to look up a header.
  header->sh_link = info->section_count + 5;
  EXPECT_EQ(_zob_elf_linked_section_address(foo), 0u);

  // The link-order comparator: the no-link input sorts at 0.
  header->sh_link = _zob_elf_header_index_of(f.six, zob_section_by_name(f.six, ".text"));
  zob_link_order_entry *a = f.add(f.out_foo, foo);
  zob_link_order_entry *b = f.add(f.out_foo, data);
  testing::internal::CaptureStderr();
  // The comparator takes pointers to entry pointers, as qsort passes them for an array of
  // pointers. Here foo's 0x1010 comes after data's 0.
  EXPECT_EQ(_zob_elf_order_by_linked_address(&a, &b), 1);
  EXPECT_EQ(_zob_elf_order_by_linked_address(&b, &a), -1);
  EXPECT_EQ(_zob_elf_order_by_linked_address(&a, &a), 0);
  // This ends the capture and discards the warnings that the comparisons with the unlinked section
  // print.
  testing::internal::GetCapturedStderr();
}

TEST(DynRelocSort, LinkOrderLayout) {
  ordering_fixture f;
  ASSERT_NE(f.six, nullptr);
  zob_section *six_foo = zob_section_by_name(f.six, ".foo");
  zob_section *four_foo = zob_section_by_name(f.four, ".foo");
  EXPECT_EQ(six_foo->size, 6u);
  EXPECT_EQ(six_foo->alignment_power, 2u);
  // Listed six first, laid out by the linked code: four at 0, six at 8...
  zob_link_order_entry *o6 = f.add(f.out_foo, six_foo), *o4 = f.add(f.out_foo, four_foo);
  ASSERT_TRUE(_zob_elf_order_link_order_sections(f.output, f.out_foo));
  EXPECT_EQ(four_foo->output_offset, 0u);
  EXPECT_EQ(o4->offset, 0u);
  // The four-byte input ends at 4, which already fits the 4-byte alignment, so six starts there
  // without padding.
  EXPECT_EQ(six_foo->output_offset, 4u);
  EXPECT_EQ(o6->offset, 4u);
  // ...and with the code the other way round, six at 0 and four at 8.
  f.place_text(f.six, 0);
  f.place_text(f.four, 0x10);
  // The layout can be run again and follows the current code addresses. Six now fills 0 to 6, and
  // the end is rounded up to 8 for the next input.
  ASSERT_TRUE(_zob_elf_order_link_order_sections(f.output, f.out_foo));
  EXPECT_EQ(six_foo->output_offset, 0u);
  EXPECT_EQ(four_foo->output_offset, 8u);
  // The order entry and its section must agree on the offset, so both are checked.
  EXPECT_EQ(o4->offset, 8u);

  // Only unordered inputs: nothing moves.
  zob_section *out_data = f.out_section(".data", SEC_ALLOC);
  zob_section *data = zob_section_by_name(f.six, ".data");
  // Laying this input out would put it at 0, so the 12 shows whether it was moved.
  data->output_offset = 12;
  f.add(out_data, data);
  ASSERT_TRUE(_zob_elf_order_link_order_sections(f.output, out_data));
  EXPECT_EQ(data->output_offset, 12u);
}

TEST(DynRelocSort, MixedInputsFail) {
  ordering_fixture f;
  ASSERT_NE(f.six, nullptr);
  zob_section *mixed = f.out_section(".mixed", SEC_ALLOC);
  f.add(mixed, zob_section_by_name(f.six, ".foo"));
  f.add(mixed, zob_section_by_name(f.four, ".data"));
  message_capture messages;
  // Clearing the error first makes sure that the code read below was set by this call.
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(_zob_elf_order_link_order_sections(f.output, mixed));
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  ASSERT_EQ(messages.messages.size(), 1u);
  std::string m = messages.messages[0];
  // The fixed text is 35 characters long, so 42 also takes in the first 7 of the file name. The
  // checks below cover the end of the path, and the directory in between is left out.
  EXPECT_EQ(m.substr(0, 42), ".mixed has both ordered [`.foo' in " + std::string(f.six->filename).substr(0, 7));
  EXPECT_NE(m.find("six.o] and unordered [`.data' in "), std::string::npos) << m;
  EXPECT_NE(m.find("four.o] sections"), std::string::npos) << m;

  // An unordered input that is no section names neither.
  zob_section *with_data = f.out_section(".withdata", SEC_ALLOC);
  zob_link_order_entry *d = zob_link_order_append(f.output, with_data);
  d->kind = ZOB_LO_DATA;
  f.add(with_data, zob_section_by_name(f.six, ".foo"));
  // The earlier message is removed so that the count of 1 refers to the second call alone.
  messages.messages.clear();
  EXPECT_FALSE(_zob_elf_order_link_order_sections(f.output, with_data));
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0], ".withdata has both ordered and unordered sections");
}

// This stands in for the merger's removal hook and does nothing, since the test has no swept
// section to take back.
void no_removal(zob *, zob_section *) {}

TEST(FinalLinkOrdering, SymbolMovedIntoMergedSection) {
  link_fixture f;
  // The flags "aMS" with entry size 1 make a mergeable section of NUL-ended strings. "bc" takes
  // bytes 0 to 2 and "abc" bytes 3 to 6.
  zob *input = f.object("strings.s",
                        ".section .rodata.str1.1,\"aMS\",@progbits,1\n"
                        "short_one: .asciz \"bc\"\nlong_one: .asciz \"abc\"\n");
  ASSERT_NE(input, nullptr);
  zob_section *strings = zob_section_by_name(input, ".rodata.str1.1");
  ASSERT_NE(strings, nullptr);
  ASSERT_NE(strings->flags & SEC_MERGE, 0u);
  zob_section *out = f.out_section(".rodata", SEC_ALLOC);
  strings->output_section = out;
  zob_elf_section_info *data = zob_elf_section_data(strings);
  // The merger stores its record for the section through this slot, so the record ends up in
  // edit_info, where it is read back for the expected offset.
  auto **slot = reinterpret_cast<zob_merge_section_info **>(&data->edit_info);
  ASSERT_TRUE(_zob_add_merge_section(input, &f.table->merge_state, strings, slot));
  ASSERT_NE(data->edit_info, nullptr);
  // The old kind is cleared before the new one is set, otherwise the bits of the two would mix.
  // The remaining state bits are kept.
  strings->state_bits = (strings->state_bits & ~ZOB_SEC_INFO_KIND_MASK) |
                        (ZOB_ELF_EDIT_MERGED << ZOB_SEC_INFO_KIND_SHIFT);
  // Merging comes after the section is added and before offsets are asked for, since only then is
  // the final place of a string known.
  ASSERT_TRUE(_zob_merge_all_sections(f.output, &f.job, f.table->merge_state, no_removal));

  // "bc" (at 0) is the tail of "abc" (at 3) once merged.
  zob_elf_link_entry *h = f.defined("short_one", strings);
  zob_elf_link_entry *plain = f.defined("plain", f.out_section(".text", SEC_ALLOC));
  plain->base.u.def.value = 7;
  // The offset lookup takes the section by address because it may replace it with another one. The
  // symbol's section is therefore compared with expected_section, not with strings.
  zob_section *expected_section = strings;
  uint64_t expected = _zob_merged_section_offset(f.output, &expected_section,
                                                 static_cast<zob_merge_section_info *>(data->edit_info), 0);
  // The walk also visits plain, whose section isn't merged, so its value 7 must survive.
  zob_link_symbol_walk(&f.table->base, _zob_elf_move_merged_symbol, f.output);
  EXPECT_EQ(h->base.u.def.value, expected);
  EXPECT_EQ(h->base.u.def.section, expected_section);
  EXPECT_EQ(zob_link_symbol_find(&f.table->base, "short_one", false, false, false), &h->base);
  // The symbol started at 0. As the tail of "abc" it now lies one byte after the start of that
  // string, so it can't be 0 any more.
  EXPECT_NE(h->base.u.def.value, 0u);
  EXPECT_EQ(plain->base.u.def.value, 7u);
}

TEST(FinalLinkOrdering, FreeingTheState) {
  link_fixture f;
  zob_section *out = f.out_section(".text", SEC_ALLOC | SEC_RELOC);
  f.out_section(".data", SEC_ALLOC);
  zob_elf_section_info *data = zob_elf_section_data(out);
  // The hash arrays hang off the output section, not off the state, so the call has to go through
  // the sections of the output to free them.
  data->rel.hashes = std::malloc(16);
  data->rela.hashes = std::malloc(16);

  // The state itself is on the stack. What is freed is the memory its members point to, which is
  // why the buffers come from malloc.
  zob_elf_final_link_state full{};
  full.job = &f.job;
  full.output = f.output;
  full.symbol_names = _zob_strtab_builder_new();
  ASSERT_GE(_zob_strtab_builder_add(full.symbol_names, "name", true, true), 0);
  full.contents = static_cast<uint8_t *>(std::malloc(8));
  full.external_relocs = std::malloc(8);
  full.internal_relocs = static_cast<zob_elf_reloc_entry *>(std::malloc(sizeof(zob_elf_reloc_entry)));
  full.external_symbols = std::malloc(16);
  full.extended_indexes = std::malloc(4);
  full.internal_symbols = static_cast<zob_elf_symbol_entry *>(std::malloc(sizeof(zob_elf_symbol_entry)));
  full.symbol_indexes = static_cast<int64_t *>(std::malloc(8));
  full.symbol_sections = static_cast<zob_section **>(std::malloc(8));
  full.symbol_buffer = static_cast<uint8_t *>(std::malloc(16));
  full.extended_out = static_cast<uint8_t *>(std::malloc(4));
  _zob_elf_free_final_link_state(f.output, &full);
  // The pointers are cleared as well as freed, so a later clean-up of the state or the output
  // can't free them again.
  EXPECT_EQ(full.symbol_names, nullptr);
  EXPECT_EQ(full.symbol_buffer, nullptr);
  EXPECT_EQ(data->rel.hashes, nullptr);
  EXPECT_EQ(data->rela.hashes, nullptr);

  // A link may stop before any buffer exists, so a state with null members and no job must be
  // accepted too.
  zob_elf_final_link_state empty{};
  empty.output = f.output;
  _zob_elf_free_final_link_state(f.output, &empty);
}

// Dynamic relocation sections of an i386 output whose inputs are the
// sections of a holder file, filled with REL or RELA records.
struct sort_fixture : link_fixture {
  link_fixture holder_side;
  zob_section *rel_dyn = nullptr, *rela_dyn = nullptr;
  int inputs = 0;
  zob_section *dyn(const char *name) {
    zob_section *s = out_section(name, SEC_ALLOC);
    return s;
  }
  zob_section *input(zob_section *out, const std::vector<zob_elf_reloc_entry> &relocs, bool rela,
                     uint64_t extra_bytes = 0) {
    // An ELF32 record is 12 bytes with an addend and 8 without. The extra bytes let a test build a
    // size that no whole number of records fills.
    uint64_t record = rela ? 12 : 8;
    std::string name = ".rel.in" + std::to_string(inputs++);
    zob_section *in = zob_section_create_with_flags(holder_side.output, keep(name), SEC_ALLOC);
    in->size = relocs.size() * record + extra_bytes;
    // The added byte keeps the allocation from being empty when an input has no records.
    in->contents = static_cast<uint8_t *>(zob_alloc_zeroed(holder_side.output, in->size + 1));
    for (size_t i = 0; i < relocs.size(); i++) {
      if (rela)
        zob_elf32_class_ops.put_rela(output, &relocs[i], in->contents + i * record);
      else
        zob_elf32_class_ops.put_rel(output, &relocs[i], in->contents + i * record);
    }
    in->output_section = out;
    // The offset is taken before the output grows, so inputs lie back to back and their sizes add
    // up to the output's size, which the sort relies on.
    in->output_offset = out->size;
    out->size += in->size;
    zob_link_order_entry *o = zob_link_order_append(output, out);
    o->kind = ZOB_LO_INDIRECT;
    o->u.indirect.section = in;
    o->size = in->size;
    return in;
  }
  std::vector<zob_elf_reloc_entry> read(zob_section *in, bool rela) {
    std::vector<zob_elf_reloc_entry> out;
    uint64_t record = rela ? 12 : 8;
    // A trailing part of a record is not read: in 10 bytes of REL data only the first 8 are
    // decoded.
    for (uint64_t at = 0; at + record <= in->size; at += record) {
      zob_elf_reloc_entry r{};
      if (rela)
        zob_elf32_class_ops.get_rela(output, in->contents + at, &r);
      else
        zob_elf32_class_ops.get_rel(output, in->contents + at, &r);
      out.push_back(r);
    }
    return out;
  }
};

// Symbol 2 with type 7 is packed as 0x207. The addend is 0 in both forms, so the same helper
// serves REL and RELA.
zob_elf_reloc_entry rel(uint64_t offset, uint64_t symbol, uint32_t type) {
  return {offset, symbol << 8 | type, 0};
}

std::vector<uint64_t> offsets(const std::vector<zob_elf_reloc_entry> &relocs) {
  std::vector<uint64_t> v;
  for (const auto &r : relocs) v.push_back(r.r_offset);
  return v;
}

TEST(DynRelocSort, RelativeFirstThenByClass) {
  sort_fixture f;
  zob_section *dyn = f.dyn(".rel.dyn");
  zob_section *a = f.input(dyn, {rel(0x20, 0, R_386_RELATIVE_TYPE), rel(0x40, 2, R_386_JUMP_SLOT_TYPE)}, false);
  zob_section *b = f.input(dyn, {rel(0x30, 3, R_386_32_TYPE), rel(0x10, 0, R_386_RELATIVE_TYPE)}, false);
  zob_section *used = nullptr;
  // The records of both inputs are sorted as one list and written back in input order. The
  // relative ones, 0x10 and 0x20, fill a, and the other two fill b. The result counts the relative
  // records.
  EXPECT_EQ(_zob_elf_sort_dynamic_relocs(f.output, &f.job, &used), 2u);
  EXPECT_EQ(used, dyn);
  EXPECT_EQ(offsets(f.read(a, false)), (std::vector<uint64_t>{0x10, 0x20}));
  EXPECT_EQ(offsets(f.read(b, false)), (std::vector<uint64_t>{0x30, 0x40}));
  // Whole records move, not just offsets. Symbol 2's jump slot comes after symbol 3's ordinary
  // record, so the class outranks the symbol number.
  EXPECT_EQ(f.read(b, false)[1].r_info, (2u << 8) | R_386_JUMP_SLOT_TYPE);
}

TEST(DynRelocSort, RunsOfOneSymbolStayTogether) {
  sort_fixture f;
  zob_section *dyn = f.dyn(".rela.dyn");
  // Symbol 5 first met at 0x08, symbol 4 at 0x50: symbol 5's run comes
  // first within its class, copies after.
  zob_section *in = f.input(dyn,
                            {rel(0x60, 4, R_386_32_TYPE), rel(0x08, 5, R_386_32_TYPE),
                             rel(0x50, 4, R_386_32_TYPE), rel(0x70, 5, R_386_32_TYPE),
                             rel(0x04, 6, R_386_COPY_TYPE)},
                            true);
  // The result 0 only says that there are no relative records here, as the section is sorted all
  // the same. The caller may pass null if it doesn't need the section.
  EXPECT_EQ(_zob_elf_sort_dynamic_relocs(f.output, &f.job, nullptr), 0u);
  // Symbol 5's run is 0x08 and 0x70, symbol 4's is 0x50 and 0x60. The copy record has the lowest
  // offset, 0x04, but its class puts it last.
  EXPECT_EQ(offsets(f.read(in, true)), (std::vector<uint64_t>{0x08, 0x70, 0x50, 0x60, 0x04}));
}

TEST(DynRelocSort, ChoosingTheForm) {
  {
    // 24 bytes are two RELA or three REL records: no decision, RELA.
    sort_fixture f;
    zob_section *rela_dyn = f.dyn(".rela.dyn"), *rel_dyn = f.dyn(".rel.dyn");
    f.input(rela_dyn, {rel(0x20, 0, R_386_RELATIVE_TYPE), rel(0x10, 0, R_386_RELATIVE_TYPE)}, true);
    f.input(rel_dyn, {rel(0x8, 0, R_386_RELATIVE_TYPE), rel(0x4, 0, R_386_RELATIVE_TYPE),
                      rel(0x0, 0, R_386_RELATIVE_TYPE)}, false);
    zob_section *used = nullptr;
    // Only the chosen section is sorted and counted: two RELA records, not the three in .rel.dyn.
    EXPECT_EQ(_zob_elf_sort_dynamic_relocs(f.output, &f.job, &used), 2u);
    EXPECT_EQ(used, rela_dyn);
  }
  {
    // A 16-byte input can only be REL.
    sort_fixture f;
    zob_section *rela_dyn = f.dyn(".rela.dyn"), *rel_dyn = f.dyn(".rel.dyn");
    f.input(rela_dyn, {rel(0x20, 0, R_386_RELATIVE_TYPE), rel(0x10, 0, R_386_RELATIVE_TYPE)}, true);
    f.input(rel_dyn, {rel(0x8, 0, R_386_RELATIVE_TYPE), rel(0x4, 0, R_386_RELATIVE_TYPE)}, false);
    zob_section *used = nullptr;
    // 16 is 2 × 8 but leaves 4 when divided by 12. The 24 bytes in .rela.dyn fit both sizes, so
    // they don't contradict the choice of REL.
    EXPECT_EQ(_zob_elf_sort_dynamic_relocs(f.output, &f.job, &used), 2u);
    EXPECT_EQ(used, rel_dyn);
  }
}

// In the first row one input has 8 + 2 = 10 bytes, which neither 12 nor 8 divides. In the second,
// 12 bytes can only be RELA and 16 only REL, so the inputs contradict each other.
TEST(DynRelocSort, UnsortableSizes) {
  struct {
    const char *message;
    uint64_t rela_records, rela_extra, rel_records, rel_extra;
  } rows[] = {
      {": Unable to sort relocs - they are of an unknown size", 2, 0, 1, 2},
      {": Unable to sort relocs - they are in more than one size", 1, 0, 2, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.message);
    sort_fixture f;
    zob_section *rela_dyn = f.dyn(".rela.dyn"), *rel_dyn = f.dyn(".rel.dyn");
    std::vector<zob_elf_reloc_entry> rela(r.rela_records, rel(0x30, 0, R_386_RELATIVE_TYPE));
    // The first record gets the higher offset, so where there are two records a sort would swap
    // them and the comparison of the bytes would show it.
    rela[0].r_offset = 0x40;
    std::vector<zob_elf_reloc_entry> plain(r.rel_records, rel(0x30, 0, R_386_RELATIVE_TYPE));
    plain[0].r_offset = 0x40;
    zob_section *a = f.input(rela_dyn, rela, true, r.rela_extra);
    zob_section *b = f.input(rel_dyn, plain, false, r.rel_extra);
    // The length is given because the records contain zero bytes, which would end a plain C
    // string.
    std::string before_a(reinterpret_cast<char *>(a->contents), a->size);
    std::string before_b(reinterpret_cast<char *>(b->contents), b->size);
    message_capture messages;
    zob_set_error(zob_err_ok);
    // A non-null start value shows that a refused sort resets the pointer.
    zob_section *used = rela_dyn;
    EXPECT_EQ(_zob_elf_sort_dynamic_relocs(f.output, &f.job, &used), 0u);
    EXPECT_EQ(used, nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(messages.messages[0].find(r.message), std::string::npos) << messages.messages[0];
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a->contents), a->size), before_a);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->contents), b->size), before_b);
  }
}

TEST(DynRelocSort, InputsThatDoNotAddUp) {
  sort_fixture f;
  zob_section *dyn = f.dyn(".rel.dyn");
  zob_section *in = f.input(dyn, {rel(0x20, 0, R_386_RELATIVE_TYPE), rel(0x10, 0, R_386_RELATIVE_TYPE)}, false);
  // The inputs' sizes must add up to the section's.
  dyn->size += 8;
  // The section now claims 24 bytes while its only input has 16, so the sort gives up.
  EXPECT_EQ(_zob_elf_sort_dynamic_relocs(f.output, &f.job, nullptr), 0u);
  dyn->size -= 8;
  // An input placed past the section's records is not read.
  in->output_offset = 8;
  // The input would run from 8 to 24 in a section of 16 bytes.
  EXPECT_EQ(_zob_elf_sort_dynamic_relocs(f.output, &f.job, nullptr), 0u);
  in->output_offset = 0;
  // The records are still in their first, unsorted order, so neither refused call changed them.
  EXPECT_EQ(offsets(f.read(in, false)), (std::vector<uint64_t>{0x20, 0x10}));
  // Nothing to sort without a nonempty section.
  sort_fixture none;
  none.dyn(".rel.dyn");
  // The pointer starts out at another fixture's section, so the null below must come from the
  // call.
  zob_section *used = dyn;
  EXPECT_EQ(_zob_elf_sort_dynamic_relocs(none.output, &none.job, &used), 0u);
  EXPECT_EQ(used, nullptr);
}

}  // namespace
