// Final links of compiled objects into the simple formats, with link orders
// the test lays out, and the outputs read back.
#include "link_job_fixture.h"

using namespace finaltest;

namespace {

constexpr char refers[] =
    "extern int other;\n"
    "int value = 0x11223344;\n"
    "int *ref = &other;\n";
constexpr char defines[] = "int other = 7;\n";

// Two ELF objects' data one after the other: the reference between them is
// resolved to the address the other's word got.
TEST(FinalLink, BinaryResolvesReferencesAcrossInputs) {
  final_link link("binary");
  zob *a = link.input(target::elf_i386, "a.c", refers);
  zob *b = link.input(target::elf_i386, "b.c", defines);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0x1000);
  link.place(data, a, ".data", 0);
  link.place(data, b, ".data", 8);
  ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
  std::string bytes = link.written();
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(le32(bytes, 0), 0x11223344u);
  EXPECT_EQ(le32(bytes, 4), 0x1008u);
  EXPECT_EQ(le32(bytes, 8), 7u);
}

// Data orders: a pattern shorter than the range repeats and is cut off, a
// single byte fills, a pattern of the range's size is copied as it is.
TEST(FinalLink, DataOrdersRepeatTheirPattern) {
  struct fill_case {
    std::vector<uint8_t> pattern;
    uint64_t size;
    std::string expected;
  };
  const fill_case cases[] = {
      {{1, 2, 3, 4}, 10, std::string("\1\2\3\4\1\2\3\4\1\2", 10)},
      {{0xcc}, 3, "\xcc\xcc\xcc"},
      {{5, 6, 7}, 3, "\5\6\7"},
      {{}, 4, std::string(4, '\0')},
  };
  for (const fill_case &c : cases) {
    final_link link("binary");
    zob_section *text = link.out_section(".text", LOADED | SEC_CODE, 0);
    link.fill(text, 0, c.size, c.pattern);
    ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
    EXPECT_EQ(link.written(), c.expected) << c.size;
  }
}

// A call from one COFF object to a function of another, a gap filled
// between them; the Intel hex output read back holds the resolved offset.
TEST(FinalLink, IntelHexRelocatesACallBetweenCoffObjects) {
  final_link link("ihex");
  zob *a = link.input(target::mingw_i386, "a.c", "int other(void);\nint call(void) { return other() + 1; }\n");
  zob *b = link.input(target::mingw_i386, "b.c", "int other(void) { return 42; }\n");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  zob_section *in_a = zob_section_by_name(a, ".text");
  zob_section *in_b = zob_section_by_name(b, ".text");
  ASSERT_TRUE(in_a != nullptr && in_b != nullptr);
  uint64_t at_b = (in_a->size + 15) & ~uint64_t{15};
  zob_section *text = link.out_section(".text", LOADED | SEC_CODE, 0x400000);
  link.place(text, in_a, 0);
  if (at_b > in_a->size) link.fill(text, in_a->size, at_b - in_a->size, {0xcc});
  link.place(text, in_b, at_b);

  // Where the call's field is, from the relocation itself.
  ASSERT_TRUE(zob_link_ensure_symbols(a));
  int64_t table = zob_reloc_table_size(a, in_a);
  ASSERT_GT(table, 0);
  std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(table) / sizeof(zob_reloc_entry *));
  ASSERT_EQ(zob_read_relocs(a, in_a, relocs.data(), a->symbols), 1);
  uint64_t field = relocs[0]->address;

  ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
  link.written();

  zob *back = zob_open_read(link.output_path.c_str(), "ihex");
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(zob_recognize(back, zob_format_object));
  ASSERT_NE(back->sections, nullptr);
  zob_section *read = back->sections;
  EXPECT_EQ(read->vma, 0x400000u);
  ASSERT_EQ(read->size, at_b + in_b->size);
  std::string bytes(read->size, '\0');
  ASSERT_TRUE(zob_section_get_contents(back, read, bytes.data(), 0, read->size));
  uint32_t displacement = le32(bytes, field);
  EXPECT_EQ(displacement, static_cast<uint32_t>(at_b - (field + 4)));
  for (uint64_t i = in_a->size; i < at_b; i++) EXPECT_EQ(static_cast<uint8_t>(bytes[i]), 0xcc);
  zob_close(back);
}

std::string symbol_lines(const std::string &text) {
  std::string lines;
  size_t start = text.find("$$ ");
  size_t end = text.find("$$ \r\n", start + 3);
  if (start == std::string::npos || end == std::string::npos) return lines;
  return text.substr(start, end - start);
}

// The output symbol table of a symbol S-record output under the strip
// modes: every global once at its final address, none with strip all or
// with an empty keep list.
TEST(FinalLink, SymbolRecordsFollowTheStripMode) {
  struct strip_case {
    uint32_t strip;
    bool keep_value;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const strip_case cases[] = {
      {ZOB_STRIP_NONE, false, {"  value $1000\r\n", "  ref $1004\r\n", "  other $1008\r\n"}, {}},
      {ZOB_STRIP_ALL, false, {}, {"value", "other"}},
      {ZOB_STRIP_SOME, false, {}, {"value", "other", "ref"}},
      {ZOB_STRIP_SOME, true, {"  value $1000\r\n"}, {"other", "ref"}},
  };
  for (const strip_case &c : cases) {
    final_link link("symbolsrec");
    zob_name_hash keep{};
    ASSERT_TRUE(zob_hash_setup(&keep, zob_hash_base_entry, sizeof(zob_name_hash_entry)));
    if (c.keep_value) zob_hash_find(&keep, "value", true, true);
    link.job.strip = c.strip;
    link.job.keep_list = &keep;
    link.job.discard = ZOB_DISCARD_ALL;
    zob *a = link.input(target::elf_i386, "a.c", refers);
    zob *b = link.input(target::elf_i386, "b.c", defines);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0x1000);
    link.place(data, a, ".data", 0);
    link.place(data, b, ".data", 8);
    ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
    ASSERT_NE(link.output->symbols, nullptr);
    EXPECT_EQ(link.output->symbols[link.output->symbol_count], nullptr);
    std::string text = link.written();
    std::string lines = symbol_lines(text);
    for (const std::string &p : c.present) {
      EXPECT_NE(lines.find(p), std::string::npos) << c.strip << " " << p << "\n" << lines;
      EXPECT_EQ(lines.find(p), lines.rfind(p)) << p;
    }
    for (const std::string &p : c.absent)
      EXPECT_EQ(lines.find(" " + p + " "), std::string::npos) << c.strip << " " << p;
    zob_hash_discard(&keep);
  }
}

// An object-symbols section gives every input placed in it a file symbol.
TEST(FinalLink, ObjectSymbolsSectionNamesEachInput) {
  final_link link("symbolsrec");
  link.job.discard = ZOB_DISCARD_NONE;
  zob *a = link.input(target::elf_i386, "a.c", refers);
  zob *b = link.input(target::elf_i386, "b.c", defines);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0x1000);
  link.place(data, a, ".data", 0);
  link.place(data, b, ".data", 8);
  link.job.object_symbols_section = data;
  ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
  int file_symbols = 0;
  for (uint32_t i = 0; i < link.output->symbol_count; i++) {
    const zob_symbol *s = link.output->symbols[i];
    if ((s->flags & SYM_FILE) == 0 || s->section->output_section != data) continue;
    file_symbols++;
    EXPECT_EQ(s->flags, SYM_LOCAL | SYM_FILE);
    EXPECT_STREQ(s->name, s->section->owner->filename);
  }
  EXPECT_EQ(file_symbols, 2);
}

std::string &reported() {
  static std::string text;
  return text;
}
void keep_report(const char *format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  reported() = line;
}

// A relocatable link into a format without relocations: the relocated
// input is refused by name of both formats.
TEST(FinalLink, RelocatableOutputWithoutRelocationsIsRefused) {
  final_link link("binary");
  link.job.relocatable = true;
  zob *a = link.input(target::elf_i386, "a.c", refers);
  ASSERT_NE(a, nullptr);
  zob_section *in = zob_section_by_name(a, ".data");
  ASSERT_NE(in, nullptr);
  zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0);
  link.place(data, in, 0);
  reported().clear();
  zob_error_handler saved = zob_set_error_handler(keep_report);
  zob_link_order_entry *order = data->link_order_head;
  EXPECT_FALSE(_zob_link_order_copy_section(link.output, &link.job, data, order, true));
  zob_set_error_handler(saved);
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  EXPECT_NE(reported().find("Attempt to do relocatable link with elf32-i386 input and binary output"),
            std::string::npos)
      << reported();
}

// Relocation orders of a relocatable link: a name never written is an
// orphan and fails the link; a written one becomes an output relocation.
const zob_howto *plain_howto(zob *, zob_reloc_id) { return &zob_howto_vrt32; }

TEST(FinalLink, SymbolRelocationOrders) {
  static zob_target with_howto = zob_binary_vec;
  with_howto.reloc_kind_by_code = plain_howto;
  struct reloc_case {
    const char *name;
    bool ok;
  };
  for (reloc_case c : {reloc_case{"never", false}, reloc_case{"other", true}}) {
    final_link link("binary");
    link.output->target = &with_howto;
    link.job.relocatable = true;
    zob *b = link.input(target::elf_i386, "b.c", defines);
    ASSERT_NE(b, nullptr);
    zob_section *data = link.out_section(".data", LOADED | SEC_DATA, 0);
    zob_link_order_entry *o = zob_link_order_append(link.output, data);
    ASSERT_NE(o, nullptr);
    auto *request = static_cast<zob_link_reloc_request *>(
        zob_alloc_zeroed(link.output, sizeof(zob_link_reloc_request)));
    request->reloc = 1;
    request->target.name = c.name;
    request->addend = 0;
    o->kind = ZOB_LO_SYMBOL_RELOC;
    o->offset = 4;
    o->u.reloc.p = request;
    data->size = 8;
    zob_set_error(zob_err_ok);
    EXPECT_EQ(link.finish(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(zob_get_error(), zob_err_bad_value);
      EXPECT_EQ(messages(), "orphan never\n");
      continue;
    }
    ASSERT_EQ(data->reloc_count, 1u);
    EXPECT_NE(data->flags & SEC_RELOC, 0u);
    EXPECT_EQ(data->output_relocs[0]->address, 4u);
    EXPECT_STREQ((*data->output_relocs[0]->sym_ptr_ptr)->name, "other");
  }
}

}  // namespace

namespace {

bool output_has(const zob *output, const char *name) {
  for (uint32_t i = 0; i < output->symbol_count; i++)
    if (std::strcmp(output->symbols[i]->name, name) == 0) return true;
  return false;
}

// A local label in a mergeable section under the default discard mode:
// dropped by a final link, kept by a relocatable one; other locals stay.
TEST(FinalLink, LocalLabelsOfMergeableSections) {
  for (bool relocatable : {false, true}) {
    final_link link("binary");
    link.job.relocatable = relocatable;
    link.job.discard = ZOB_DISCARD_SEC_MERGE;
    zob *a = link.input(target::elf_i386, "a.s",
                        "  .section .rodata.str1.1,\"aMS\",@progbits,1\n"
                        "lab:\n  .asciz \"hi\"\n"
                        "  .data\nplain:\n  .long 1\n");
    ASSERT_NE(a, nullptr);
    bool renamed = false;
    for (uint32_t i = 0; i < a->symbol_count; i++)
      if (std::strcmp(a->symbols[i]->name, "lab") == 0) {
        a->symbols[i]->name = ".Llab";
        renamed = true;
      }
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(link.finish()) << zob_error_message(zob_get_error());
    EXPECT_EQ(output_has(link.output, ".Llab"), relocatable);
    EXPECT_TRUE(output_has(link.output, "plain"));
  }
}

}  // namespace
