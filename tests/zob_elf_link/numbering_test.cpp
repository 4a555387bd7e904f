// The order of .dynsym: section symbols, forced-local symbols, exported
// local symbols of inputs and the globals; which sections get a section
// symbol; recording local dynamic symbols; the TLS section.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/zob_elf_link/elf_link_fixture.h"
#include "zob/elf/link/elf_dynamic_numbering.h"

namespace {

using elflinktest::link_fixture;

constexpr const char *generic = "elf32-little";

// Index 0 is the null symbol of an ELF symbol table, so a section whose dynindx reads 0 has no
// section symbol.
uint32_t dynindx(zob_section *s) { return zob_elf_section_data(s)->dynindx; }

TEST(DynamicNumbering, SectionSymbolsAndCount) {
  // With the second argument true, .text and .data get section symbols.
  // ExecutableWithoutDynamicSymbols leaves it out and its .text gets none.
  link_fixture f(generic, true);
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  zob_section *data = f.out_section(".data", SEC_ALLOC);
  zob_section *comment = f.out_section(".comment", 0);
  // The 99 is a marker: a call that failed to write through the pointer would leave it visible.
  uint64_t sections = 99;
  // Sections only: their symbols and the null symbol.
  EXPECT_EQ(_zob_elf_number_dynamic_symbols(f.output, &f.job, &sections), 3u);
  EXPECT_EQ(sections, 2u);
  EXPECT_EQ(dynindx(text), 1u);
  EXPECT_EQ(dynindx(data), 2u);
  // .comment lacks SEC_ALLOC, so it takes up no memory at run time and gets no section symbol.
  EXPECT_EQ(dynindx(comment), 0u);
  for (const char *name : {"one", "two"})
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &f.defined(name, text)->base));
  // Numbering starts over instead of adding to the earlier 3: one null symbol, two section symbols
  // and two globals make 5. It can therefore be run again after more symbols are entered.
  EXPECT_EQ(_zob_elf_number_dynamic_symbols(f.output, &f.job, &sections), 5u);
  EXPECT_EQ(f.table->dynamic_symbol_count, 5u);
}

TEST(DynamicNumbering, ExecutableWithoutDynamicSymbols) {
  link_fixture f(generic);
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  // main is defined but never entered as a dynamic symbol. With nothing to number the count is 0,
  // not 1, so not even the null symbol is counted.
  f.defined("main", text);
  uint64_t sections = 99;
  EXPECT_EQ(_zob_elf_number_dynamic_symbols(f.output, &f.job, &sections), 0u);
  EXPECT_EQ(sections, 0u);
  EXPECT_EQ(f.table->dynamic_symbol_count, 0u);
  EXPECT_EQ(dynindx(text), 0u);
}

// An input with two local symbols, one in a section that the link dropped.
zob *locals_input(link_fixture &f) {
  // The function takes the address of both variables because a compiler may drop unused statics,
  // and symbol_index would then not find them.
  return f.object("locals.c",
                  "static int kept_var = 1;\n"
                  "__attribute__((section(\".dropped\"))) static int dropped_var = 2;\n"
                  "int *use(int i) { return i ? &kept_var : &dropped_var; }\n");
}

// The symbol-table index of the symbol named `name` in an input.
int64_t symbol_index(zob *z, const char *name) {
  // 16 is the size of an ELF32 symbol record, so this only suits 32-bit inputs. The result is -1
  // when the name is missing or the symbols can't be read. If a name occurs twice, the last index
  // wins, as the loop doesn't stop at a match.
  zob_elf_file_info *info = zob_elf_info(z);
  uint64_t count = info->symtab_hdr.sh_size / 16;
  zob_elf_symbol_entry *symbols =
      zob_elf_get_elf_syms(z, &info->symtab_hdr, count, 0, nullptr, nullptr, nullptr);
  int64_t found = -1;
  for (uint64_t i = 0; symbols != nullptr && i < count; i++) {
    // A symbol's name is an offset into the string table that the symbol table's sh_link names.
    // The null check must come first, since a std::string can't be built from a null pointer.
    const char *n = zob_elf_string_at(z, info->symtab_hdr.sh_link,
                                      static_cast<uint32_t>(symbols[i].st_name));
    if (n != nullptr && std::string(n) == name) found = static_cast<int64_t>(i);
  }
  // The symbol array belongs to this function once it is read, and free accepts the null left by a
  // failed read.
  free(symbols);
  return found;
}

TEST(DynamicNumbering, OrderOfTheTable) {
  link_fixture f(generic, true);
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  zob_section *data = f.out_section(".data", SEC_ALLOC);
  zob *input = locals_input(f);
  ASSERT_NE(input, nullptr);
  zob_section *in_data = zob_section_by_name(input, ".data");
  zob_section *dropped = zob_section_by_name(input, ".dropped");
  ASSERT_NE(in_data, nullptr);
  ASSERT_NE(dropped, nullptr);
  // The mapping has to be in place before the locals are recorded. kept_var lands in a real output
  // section, while dropped_var's section goes to the absolute section, which is how the test marks
  // it as discarded.
  in_data->output_section = data;
  dropped->output_section = &zob_abs_section;

  zob_elf_link_entry *g1 = f.defined("global1", text), *g2 = f.defined("global2", data);
  zob_elf_link_entry *forced = f.defined("forced", text);
  // This entry is local and never entered as a dynamic symbol, so it must come out of the
  // numbering with index -1. It contrasts with the forced one, which is entered first and made
  // local afterwards.
  zob_elf_link_entry *not_dynamic = f.defined("not_dynamic", text);
  not_dynamic->made_local = true;
  for (zob_elf_link_entry *h : {g1, g2, forced})
    ASSERT_TRUE(zob_elf_enter_dynamic_symbol(&f.job, &h->base));
  forced->made_local = true;  // still holding its index

  int64_t kept = symbol_index(input, "kept_var"), gone = symbol_index(input, "dropped_var");
  // Index 0 is the null symbol and -1 means not found, so a usable index is above 0.
  ASSERT_GT(kept, 0);
  ASSERT_GT(gone, 0);
  uint64_t before = f.table->dynamic_symbol_count;
  // The result 1 means recorded, also for a symbol that was recorded before, and 2 means its
  // section was dropped. Only the first of these three calls adds an entry, so the count grows by
  // one and the list has a single node.
  EXPECT_EQ(zob_elf_record_local_dynamic_symbol(&f.job, input, kept), 1);
  EXPECT_EQ(zob_elf_record_local_dynamic_symbol(&f.job, input, kept), 1);
  EXPECT_EQ(zob_elf_record_local_dynamic_symbol(&f.job, input, gone), 2);
  EXPECT_EQ(f.table->dynamic_symbol_count, before + 1);
  ASSERT_NE(f.table->local_dynamic, nullptr);
  EXPECT_EQ(f.table->local_dynamic->next, nullptr);
  const zob_elf_symbol_entry &recorded = f.table->local_dynamic->symbol;
  // The upper four bits of st_info hold the binding, where 0 is local, and the lower four hold the
  // type.
  EXPECT_EQ(recorded.st_info >> 4, 0);
  EXPECT_EQ(recorded.st_info & 0xf, ZOB_ELF_STT_OBJECT);
  // At this stage st_name is an index into the pool's entries, not a byte offset into a finished
  // string table.
  EXPECT_STREQ(f.table->dynstr_pool->entries[recorded.st_name]->root.string, "kept_var");
  // Recording doesn't assign an index. Until the table is numbered, the recorded symbol gives -1
  // just like the dropped one.
  EXPECT_EQ(zob_elf_local_dynamic_index(&f.job, input, kept), -1);
  EXPECT_EQ(zob_elf_local_dynamic_index(&f.job, input, gone), -1);

  uint64_t sections = 0;
  // One null symbol, two sections, one forced-local symbol, one input local and two globals make
  // 7. ELF wants the local symbols of a table ahead of the global ones, so the locals fill 1 to 4
  // and the globals start at 5.
  EXPECT_EQ(_zob_elf_number_dynamic_symbols(f.output, &f.job, &sections), 7u);
  EXPECT_EQ(sections, 2u);
  // null, .text, .data, the forced-local one, the input's local, globals.
  EXPECT_EQ(dynindx(text), 1u);
  EXPECT_EQ(dynindx(data), 2u);
  EXPECT_EQ(forced->dynamic_index, 3);
  EXPECT_EQ(zob_elf_local_dynamic_index(&f.job, input, kept), 4);
  // Which of the two globals comes first is left open, so their indexes are sorted before the
  // comparison.
  std::vector<int64_t> globals{g1->dynamic_index, g2->dynamic_index};
  std::sort(globals.begin(), globals.end());
  EXPECT_EQ(globals, (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(not_dynamic->dynamic_index, -1);
}

TEST(DynamicNumbering, WhichSectionsGetSymbols) {
  link_fixture f(generic, true);
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_CODE);
  zob_section *data = f.out_section(".data", SEC_ALLOC);
  zob_section *dynsym = f.out_section(".dynsym", SEC_ALLOC);
  zob_section *got = f.out_section(".got", SEC_ALLOC);
  zob_section *tdata = f.out_section(".tdata", SEC_ALLOC | SEC_THREAD_LOCAL);
  zob_section *excluded = f.out_section(".excluded", SEC_ALLOC | SEC_EXCLUDE);
  // The types are set by hand. SHT_DYNSYM rules .dynsym out, while .tdata with SHT_PROGBITS stays
  // eligible and is numbered below.
  zob_elf_section_data(dynsym)->this_hdr.sh_type = SHT_DYNSYM;
  zob_elf_section_data(tdata)->this_hdr.sh_type = SHT_PROGBITS;

  // A linker-made .got of the holder placed in the output .got is skipped.
  link_fixture holder_side(generic);
  zob *holder = holder_side.output;
  zob_section *made = zob_section_create_with_flags(holder, ".got", SEC_ALLOC | SEC_MADE_BY_LINKER);
  ASSERT_NE(made, nullptr);
  f.table->dynamic_holder = holder;
  // A section of the same name in the holder isn't enough. The output .got is skipped only once
  // the linker-made section points to it as its output section.
  EXPECT_FALSE(_zob_elf_skip_section_dynsym(f.output, &f.job, got));
  made->output_section = got;
  EXPECT_TRUE(_zob_elf_skip_section_dynsym(f.output, &f.job, got));
  EXPECT_TRUE(_zob_elf_skip_section_dynsym(f.output, &f.job, dynsym));
  EXPECT_FALSE(_zob_elf_skip_section_dynsym(f.output, &f.job, text));

  uint64_t sections = 0;
  _zob_elf_number_dynamic_symbols(f.output, &f.job, &sections);
  // Skipped sections leave no gaps: .dynsym and .got lie between .data and .tdata, yet .tdata gets
  // 3, right after .data's 2. The excluded section is allocated but still gets no symbol.
  EXPECT_EQ(sections, 3u);
  EXPECT_EQ(dynindx(text), 1u);
  EXPECT_EQ(dynindx(data), 2u);
  EXPECT_EQ(dynindx(dynsym), 0u);
  EXPECT_EQ(dynindx(got), 0u);
  EXPECT_EQ(dynindx(tdata), 3u);
  EXPECT_EQ(dynindx(excluded), 0u);

  // With index sections only they have symbols, and the TLS section.
  f.table->text_index_section = text;
  f.table->data_index_section = data;
  f.table->tls_section = tdata;
  EXPECT_FALSE(_zob_elf_skip_section_dynsym(f.output, &f.job, text));
  EXPECT_FALSE(_zob_elf_skip_section_dynsym(f.output, &f.job, data));
  EXPECT_FALSE(_zob_elf_skip_section_dynsym(f.output, &f.job, tdata));
  EXPECT_TRUE(_zob_elf_skip_section_dynsym(f.output, &f.job, excluded));
  // holder_side is declared after f and so is destroyed first. Without this line the table would
  // point to a file that is gone while f is torn down.
  f.table->dynamic_holder = f.output;
}

TEST(DynamicNumbering, ThreadLocalSetUp) {
  link_fixture f(generic);
  // The output sections of a -fPIC input with .tdata and .tbss.
  zob *input = f.object("tls.c",
                        "__thread int a = 1;\n__thread long long b __attribute__((aligned(8)));\n"
                        "int get(void) { return a + (int)b; }\n",
                        testsupport::target::elf_i386, {"-fPIC"});
  ASSERT_NE(input, nullptr);
  f.out_section(".text", SEC_ALLOC | SEC_CODE);
  zob_section *tdata = f.out_section(".tdata", SEC_ALLOC | SEC_THREAD_LOCAL);
  zob_section *tbss = f.out_section(".tbss", SEC_ALLOC | SEC_THREAD_LOCAL);
  zob_section *later = f.out_section(".later", SEC_ALLOC | SEC_THREAD_LOCAL);
  f.out_section(".data", SEC_ALLOC);
  zob_section *in_tdata = zob_section_by_name(input, ".tdata");
  zob_section *in_tbss = zob_section_by_name(input, ".tbss");
  ASSERT_NE(in_tdata, nullptr);
  ASSERT_NE(in_tbss, nullptr);
  // The input is only compiled, not linked, so its alignments are copied to the output sections by
  // hand. The int needs 2^2 = 4 bytes and the aligned long long 2^3 = 8.
  tdata->alignment_power = in_tdata->alignment_power;
  tbss->alignment_power = in_tbss->alignment_power;
  EXPECT_EQ(tdata->alignment_power, 2u);
  EXPECT_EQ(tbss->alignment_power, 3u);
  later->alignment_power = 1;
  // The first thread-local section stands for the whole run and takes the largest alignment in it:
  // the powers are 2, 3 and 1, so .tdata rises from 2 to 3. The segment starts there, and a
  // smaller alignment would not hold for .tbss.
  EXPECT_EQ(zob_elf_tls_setup(f.output, &f.job), tdata);
  EXPECT_EQ(f.table->tls_section, tdata);
  EXPECT_EQ(tdata->alignment_power, 3u);
  EXPECT_EQ(tbss->alignment_power, 3u);

  link_fixture none(generic);
  none.out_section(".text", SEC_ALLOC | SEC_CODE);
  // The pointer is set beforehand so that the null below shows that the call clears it when the
  // output has no thread-local section.
  none.table->tls_section = tdata;
  EXPECT_EQ(zob_elf_tls_setup(none.output, &none.job), nullptr);
  EXPECT_EQ(none.table->tls_section, nullptr);
}

TEST(DynamicNumbering, UndefinedWeakInPie) {
  link_fixture f(generic);
  zob_elf_link_entry *weak = f.entry("weak"), *strong = f.entry("strong");
  weak->base.kind = ZOB_LSYM_UNDEFWEAK;
  strong->base.kind = ZOB_LSYM_UNDEFINED;
  // Success doesn't mean that the symbol was entered: the call also returns true when there is
  // nothing to do. The dynamic index shows the difference.
  ASSERT_TRUE(_zob_elf_pie_undefweak_dynamic(&f.job, &weak->base));
  EXPECT_EQ(weak->dynamic_index, -1);
  f.job.pie = true;
  ASSERT_TRUE(_zob_elf_pie_undefweak_dynamic(&f.job, &weak->base));
  ASSERT_TRUE(_zob_elf_pie_undefweak_dynamic(&f.job, &strong->base));
  // Index 0 belongs to the null symbol, so the first dynamic symbol gets 1. The strong undefined
  // symbol is left alone even in a position-independent executable.
  EXPECT_EQ(weak->dynamic_index, 1);
  EXPECT_EQ(strong->dynamic_index, -1);
}

TEST(DynamicNumbering, NotAnElfTable) {
  link_fixture f(generic, true);
  zob_link_symbol_table *generic_table = _zob_generic_linktab_new(f.output);
  ASSERT_NE(generic_table, nullptr);
  // Working on a copy leaves the fixture's own job pointing to its ELF table.
  zob_link_job job = f.job;
  job.symbols = generic_table;
  uint64_t sections = 7;
  EXPECT_EQ(_zob_elf_number_dynamic_symbols(f.output, &job, &sections), 0u);
  EXPECT_EQ(sections, 0u);
  // The result 0 is the failure value, distinct from 1 for a recorded symbol and 2 for a dropped
  // one.
  EXPECT_EQ(zob_elf_record_local_dynamic_symbol(&job, f.output, 1), 0);
  EXPECT_EQ(zob_elf_local_dynamic_index(&job, f.output, 1), -1);
  EXPECT_EQ(zob_elf_tls_setup(f.output, &job), nullptr);
  _zob_generic_linktab_free(generic_table);
}

}  // namespace
