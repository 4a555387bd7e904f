// ELF relocation tables: records of compiled objects against their own bytes,
// crafted REL and RELA tables, the dynamic relocations of shared objects,
// and the writing of output relocations.
#include <algorithm>
#include <cstring>

#include "tables.h"
#include "zob/zob_relocs.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::message_capture;
using elftest::open_object;
using elftest::open_object_file;
using tablestest::read_dynamic_relocs;
using tablestest::read_relocs;
using tablestest::read_symbols;
using testsupport::scratch_dir;

// Packs one symbol in 4+4+4+1+1+2 = 16 bytes, the entry size the section headers below declare,
// with the size and visibility bytes fixed at zero. The info byte holds the binding in its high
// four bits and the type in its low four: 0x12 is a global function, 0x11 a global object.
std::string symbol_entry(uint32_t name, uint32_t value, uint8_t info, uint16_t shndx) {
  testsupport::byte_builder b;
  b.u32le(name).u32le(value).u32le(0).u8(info).u8(0).u16le(shndx);
  return b.bytes;
}

// One 8-byte REL record. The info word is the symbol index shifted left by eight plus the type, so
// 0x102 is symbol 1 with type 2. Indexes count the null symbol; the pointer arrays the library
// fills do not, so file index n is pointer n - 1.
std::string rel(uint32_t offset, uint32_t info) { return elftest::words_le({offset, info}); }
// One 12-byte RELA record. The addend is passed as its unsigned bit pattern: 0xfffffffc is read
// back as -4.
std::string rela(uint32_t offset, uint32_t info, uint32_t addend) {
  return elftest::words_le({offset, info, addend});
}

// Sixteen zero bytes make the null symbol at index 0, so "one" has index 1 and "two" index 2. A
// relocation that names index 3 is therefore out of range.
const std::string two_symbols = std::string(16, '\0') + symbol_entry(1, 0, 0x12, 1) +
                                symbol_entry(5, 8, 0x11, 1);
// The length is given because the literal starts with a null byte, at which the plain constructor
// would stop. The names begin at offsets 1 and 5, as the symbols above expect.
const std::string two_names("\0one\0two\0", 9);

// .text, .symtab, .strtab, then the relocation sections given, all applying
// to .text.
image reloc_image(uint16_t type, const std::vector<elftest::section> &relocs) {
  // Header 0 is the null section, so .text is 1, .symtab 2 and .strtab 3. The links and section
  // indexes in the tests are written as these numbers, so inserting or reordering a section here
  // breaks them.
  image im;
  im.type = type;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, std::string(32, '\0')});
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, two_symbols, 3, 1, 4, 16});
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, two_names});
  // Appended last, so the first relocation section has header index 4; a test below patches it by
  // that number.
  for (const elftest::section &s : relocs) im.sections.push_back(s);
  return im;
}

// Reads the same relocation bytes twice, through the library and by hand from the file, so the
// test does not depend on which records or offsets the compiler chose.
TEST(ElfRelocs, CompiledObjectAgainstItsRecords) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::elf_i386, "r.c",
      "extern int data; extern int f(int);\n"
      "static int g(int x) { return x * 3; }\n"
      "int h(int x) { return f(x) + g(data) + data; }\n");
  ASSERT_FALSE(object.empty());
  holder z(open_object_file(object, "elf32-little"));
  ASSERT_NE(z.z, nullptr);
  // The symbols come first because the relocations point into this pointer array. It has to stay
  // alive and unmoved while the records are compared.
  tablestest::symbol_table symbols = read_symbols(z);
  ASSERT_GT(symbols.count, 0);
  zob_section *text = zob_section_by_name(z, ".text");
  ASSERT_NE(text, nullptr);
  tablestest::reloc_table t = read_relocs(z, text, symbols.pointers.data());
  ASSERT_GT(t.count, 0);
  // The bound is in bytes: one 8-byte pointer for each record and one for the null terminator.
  // Three records give 32.
  EXPECT_EQ(t.bound, 8 * (t.count + 1));
  EXPECT_EQ(t.pointers.back(), nullptr);

  // Decode the file's own records and compare.
  const zob_elf_section_header *h = zob_elf_section_data(text)->rel.header;
  ASSERT_NE(h, nullptr);
  // A REL record is 8 bytes, so the size in the header fixes the expected count.
  ASSERT_EQ(h->sh_size / 8, static_cast<uint64_t>(t.count));
  std::string bytes = testsupport::read_file(object);
  for (int64_t i = 0; i < t.count; i++) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data()) + h->sh_offset + 8 * i;
    // The top byte is widened to unsigned before its shift; as an int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    uint32_t offset = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    uint32_t info = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    const zob_reloc_entry *r = t.pointers[i];
    EXPECT_EQ(r->address, offset);
    // REL records have no addend field, so the entry reports zero.
    EXPECT_EQ(r->addend, 0);
    // The file was opened with the generic elf32-little target, which describes its relocation
    // types by one plain howto.
    EXPECT_STREQ(r->howto->name, "UNKNOWN");
    // Symbol 0 means no symbol and is mapped to the absolute section's slot. Other indexes drop by
    // one because the null symbol is not in the array.
    uint32_t s = info >> 8;
    if (s == 0)
      EXPECT_EQ(r->sym_ptr_ptr, zob_abs_section.symbol_slot);
    else
      EXPECT_EQ(r->sym_ptr_ptr, &symbols.pointers[s - 1]);
  }
  // Equal slot addresses do not show that the slots lead to the right symbols, so the names of two
  // known targets are looked up as well.
  bool names_f = false, names_data = false;
  for (int64_t i = 0; i < t.count; i++) {
    names_f |= tablestest::target_name(t.pointers[i]) == "f";
    names_data |= tablestest::target_name(t.pointers[i]) == "data";
  }
  EXPECT_TRUE(names_f && names_data);

  // Read once: a second listing hands out the same records.
  tablestest::reloc_table again = read_relocs(z, text, symbols.pointers.data());
  ASSERT_EQ(again.count, t.count);
  // Pointers are compared, not contents, since a fresh copy with equal fields would otherwise
  // pass.
  EXPECT_EQ(again.pointers[0], t.pointers[0]);

  // A section without relocations lists none.
  zob_section *comment = zob_section_by_name(z, ".comment");
  // Whether a .comment section exists depends on the compiler, so its absence is no failure.
  if (comment != nullptr) {
    tablestest::reloc_table none = read_relocs(z, comment, symbols.pointers.data());
    // Room for the null terminator alone.
    EXPECT_EQ(none.bound, 8);
    EXPECT_EQ(none.count, 0);
  }
}

// The RELA table is placed ahead of the REL table in the file, yet the listing has to give the REL
// records first. One record has no symbol and one names a symbol that does not exist.
TEST(ElfRelocs, RelBeforeRelaAndBadSymbolIndexes) {
  scratch_dir dir;
  // By info word: 0x201 is symbol 2, 0x102 is symbol 1, 0x2 has no symbol, and 0x302 asks for
  // symbol 3 in a table that ends at 2.
  image im = reloc_image(
      ELF_ET_REL,
      {{".rela.text", SHT_RELA, 0, 0, rela(0x10, 0x201, 0xfffffffc), 2, 1, 4, 12},
       {".rel.text", SHT_REL, 0, 0, rel(4, 0x102) + rel(8, 0x2) + rel(12, 0x302), 2, 1, 4, 8}});
  message_capture messages;
  holder z(open_object(dir, im.build(), "elf32-little"));
  ASSERT_NE(z.z, nullptr);
  tablestest::symbol_table symbols = read_symbols(z);
  ASSERT_EQ(symbols.count, 2);
  zob_section *text = zob_section_by_name(z, ".text");
  // The count is known before any record is read and adds up both tables: 24/8 + 12/12 = 4.
  EXPECT_EQ(text->reloc_count, 4u);
  tablestest::reloc_table t = read_relocs(z, text, symbols.pointers.data());
  ASSERT_EQ(t.count, 4);

  // The expected order is the REL records, then the RELA one. The bad index at address 12 gets the
  // absolute slot, as symbol 0 does, and the rest of the table is still delivered.
  struct row {
    uint64_t address;
    zob_symbol **symbol;
    int64_t addend;
  } rows[] = {
      {4, &symbols.pointers[0], 0},
      {8, zob_abs_section.symbol_slot, 0},
      {12, zob_abs_section.symbol_slot, 0},
      {0x10, &symbols.pointers[1], -4},
  };
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(t.pointers[i]->address, rows[i].address) << i;
    EXPECT_EQ(t.pointers[i]->sym_ptr_ptr, rows[i].symbol) << i;
    EXPECT_EQ(t.pointers[i]->addend, rows[i].addend) << i;
    EXPECT_EQ(t.pointers[i]->howto, &elf32_plain_howto) << i;
  }
  // The record number in the message counts from zero within the REL table, so 2 is its third
  // record.
  std::string expected = std::string(z->filename) + "(.text): relocation 2 has invalid symbol index 3";
  EXPECT_TRUE(messages.contains(expected));
}

// A table size larger than the file has to be refused both when asking for the bound and when
// filling the array.
TEST(ElfRelocs, TablesTheFileCannotHold) {
  scratch_dir dir;
  image im = reloc_image(ELF_ET_REL, {{".rel.text", SHT_REL, 0, 0, rel(4, 0x102), 2, 1, 4, 8}});
  // The bytes have to exist before the header can be patched, and the patched bytes are then what
  // is opened.
  im.build();
  // Offset 20 in a 32-bit section header is its size field, and header 4 is .rel.text. 0x7ffffff8
  // is a whole multiple of 8, so only the length is wrong, not the record size.
  im.put_shdr(4, 20, 0x7ffffff8);
  holder z(open_object(dir, im.bytes, "elf32-little"));
  ASSERT_NE(z.z, nullptr);
  tablestest::symbol_table symbols = read_symbols(z);
  zob_section *text = zob_section_by_name(z, ".text");
  EXPECT_EQ(z->target->reloc_table_size(z, text), -1);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);
  std::vector<zob_reloc_entry *> none(2);
  EXPECT_EQ(z->target->fill_reloc_table(z, text, none.data(), symbols.pointers.data()), -1);
  // Nothing may be left cached after the failure, or a later call could take it for a table
  // already read.
  EXPECT_EQ(text->relocs, nullptr);
}

// In a linked file the same stored address is reported in two ways: relative to the section for a
// section's own relocations, and unchanged for dynamic ones.
TEST(ElfRelocs, LinkedFilesSectionRelativeAndDynamic) {
  scratch_dir dir;
  std::string dynsym = std::string(16, '\0') + symbol_entry(1, 0x1004, 0x12, 1);
  // The headers continue from 4: .rel.text, .dynsym 5, .dynstr 6, .rel.dyn 7, .rel.plt 8. The two
  // dynamic tables link to 5; .rel.text links to the static table 2 and so stays out of the
  // dynamic listing.
  image im = reloc_image(
      ELF_ET_DYN,
      {{".rel.text", SHT_REL, 0, 0, rel(0x1008, 0x101), 2, 1, 4, 8},
       {".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x2000, dynsym, 6, 1, 4, 16},
       {".dynstr", SHT_STRTAB, SHF_ALLOC, 0x2100, std::string("\0d\0", 3)},
       {".rel.dyn", SHT_REL, SHF_ALLOC, 0x2200, rel(0x1008, 0x101) + rel(0x100c, 0x8), 5, 0, 4, 8},
       {".rel.plt", SHT_REL, SHF_ALLOC, 0x2300, rel(0x1010, 0x107), 5, 0, 4, 8}});
  holder z(open_object(dir, im.build(), "elf32-little"));
  ASSERT_NE(z.z, nullptr);
  tablestest::symbol_table symbols = read_symbols(z);
  tablestest::symbol_table dynamic = read_symbols(z, true);
  ASSERT_EQ(dynamic.count, 1);

  zob_section *text = zob_section_by_name(z, ".text");
  tablestest::reloc_table t = read_relocs(z, text, symbols.pointers.data());
  ASSERT_EQ(t.count, 1);
  // 0x1008 less the .text address 0x1000.
  EXPECT_EQ(t.pointers[0]->address, 8u);

  tablestest::reloc_table d = read_dynamic_relocs(z, dynamic.pointers.data());
  // The terminator plus two records of .rel.dyn and one of .rel.plt, 32 bytes in all.
  EXPECT_EQ(d.bound, 8 + 8 * 3);
  ASSERT_EQ(d.count, 3);
  // Dynamic relocations are listed for the whole file, so the address keeps its stored value.
  EXPECT_EQ(d.pointers[0]->address, 0x1008u);
  EXPECT_EQ(d.pointers[0]->sym_ptr_ptr, &dynamic.pointers[0]);
  EXPECT_EQ(d.pointers[1]->address, 0x100cu);
  // The info word 0x8 has type 8 and symbol 0, hence the absolute slot.
  EXPECT_EQ(d.pointers[1]->sym_ptr_ptr, zob_abs_section.symbol_slot);
  EXPECT_EQ(d.pointers[2]->address, 0x1010u);
  EXPECT_EQ(d.pointers[3], nullptr);

  // An object has no dynamic relocations to ask for.
  holder o(open_object(dir, reloc_image(ELF_ET_REL, {}).build()));
  ASSERT_NE(o.z, nullptr);
  EXPECT_EQ(o->target->dynamic_reloc_table_size(o), -1);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  std::vector<zob_reloc_entry *> none(2);
  EXPECT_EQ(o->target->fill_dynamic_reloc_table(o, none.data(), nullptr), -1);
}

// Checks with a real linker's output that the dynamic listing is the section tables joined end to
// end. The calls to foo and bar and the address of other stay undefined, so the library needs
// relocations for all three.
TEST(ElfRelocs, SharedObjectGathersItsDynamicTables) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::elf_i386, "u.c",
      "extern int foo(void); extern int bar(void); extern int other;\n"
      "int use(void) { return foo() + bar(); }\n"
      "int *ptr = &other;\n",
      {"-fPIC"});
  ASSERT_FALSE(object.empty());
  std::string lib = testsupport::link_elf(dir, "libu.so", {"-shared", object});
  ASSERT_FALSE(lib.empty());
  holder z(open_object_file(lib));
  ASSERT_NE(z.z, nullptr);
  tablestest::symbol_table dynamic = read_symbols(z, true);
  ASSERT_GT(dynamic.count, 0);
  const zob_elf_file_info *info = zob_elf_info(z);

  std::vector<zob_section *> tables;
  uint64_t expected = 0;
  // Tables are chosen by type and by their link to the dynamic symbols, not by name, so the test
  // does not depend on how the linker names them.
  for (zob_section *s : elftest::sections_of(z)) {
    const zob_elf_section_header &h = zob_elf_section_data(s)->this_hdr;
    if (h.sh_type == SHT_REL && h.sh_link == info->dynsym_index) {
      tables.push_back(s);
      expected += h.sh_size / 8;
    }
  }
  // With fewer than two tables the order check below would prove nothing about joining them.
  ASSERT_GE(tables.size(), 2u);
  tablestest::reloc_table d = read_dynamic_relocs(z, dynamic.pointers.data());
  ASSERT_EQ(d.count, static_cast<int64_t>(expected));
  // In section order, each table's records in its own order.
  size_t at = 0;
  // Addresses are compared: the listing has to hand out the records held by the sections, not
  // copies.
  for (zob_section *s : tables)
    for (uint64_t i = 0; i < s->size / 8; i++) EXPECT_EQ(d.pointers[at++], &s->relocs[i]);
  std::vector<std::string> names;
  for (int64_t i = 0; i < d.count; i++) names.push_back(tablestest::target_name(d.pointers[i]));
  for (const char *wanted : {"foo", "bar", "other"})
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
}

// An output file with one section whose relocations are ready to write.
struct output_fixture {
  // The destructor body closes the file before members are destroyed, so the directory outlives
  // the open file.
  scratch_dir dir;
  zob *z = nullptr;
  zob_section *section = nullptr;
  // The section keeps a pointer to this member, so a fixture must stay where it was built and not
  // be copied.
  zob_elf_section_header header{};
  // Filled by the tests before write(), which takes the addresses of these elements.
  std::vector<zob_reloc_entry> relocs;
  std::vector<zob_reloc_entry *> pointers;

  explicit output_fixture(uint32_t type) {
    // Static, so that the characters given to zob_open_write outlive the constructor. Each new
    // fixture assigns it again, so use one fixture at a time.
    static std::string path;
    path = dir.file("out.o");
    z = zob_open_write(path.c_str(), "elf32-i386");
    // Any early return leaves section null, which is what the tests check before going on.
    if (z == nullptr || !zob_set_format(z, zob_format_object)) return;
    section = zob_section_create(z, ".text");
    if (section == nullptr) return;
    // A nonzero address makes section-relative and absolute offsets differ in the output.
    section->vma = 0x100;
    header.sh_type = type;
    header.sh_entsize = type == SHT_RELA ? 12 : 8;
    (type == SHT_RELA ? zob_elf_section_data(section)->rela : zob_elf_section_data(section)->rel)
        .header = &header;
  }
  ~output_fixture() {
    if (z == nullptr) return;
    // Only the relocation writer is under test; the symbols the relocations
    // name are gone by now, so the file is closed unwritten.
    z->direction = zob_dir_read;
    zob_close(z);
  }
  // Hands the relocations to the writer through the backend's table and returns true if it did not
  // report failure. The pointer list is rebuilt on each call because assigning relocs may move its
  // elements.
  bool write() {
    pointers.clear();
    for (zob_reloc_entry &r : relocs) pointers.push_back(&r);
    section->flags |= SEC_RELOC;
    section->output_relocs = pointers.data();
    section->reloc_count = static_cast<uint32_t>(pointers.size());
    // This has to start false: the writer does nothing when the flag is already set, as a test
    // below shows.
    bool failed = false;
    zob_elf_backend(z)->class_ops->put_section_relocs(z, section, &failed);
    return !failed;
  }
  // Reads a little-endian word of the written table. It needs a successful write() first, and at +
  // 3 must lie within the table.
  uint32_t word(size_t at) const {
    const uint8_t *p = header.contents + at;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
};

// The type is wider than the 8 bits a 32-bit info word has for it; only the low byte, 7, is
// expected in the output.
const zob_howto type_7 = {.type = 0x107, .bit_size = 32, .name = "seven"};

TEST(ElfRelocs, WritingOutputRelocations) {
  output_fixture f(SHT_RELA);
  ASSERT_NE(f.section, nullptr);
  f.z->flags |= EXEC_P;  // addresses are written absolute
  zob_symbol named{}, zero_abs{};
  named.owner = f.z;
  named.name = "named";
  // The symbol's index in the output table, which becomes the upper part of the info word.
  named.format_word.i = 5;
  // A symbol of value zero in the absolute section needs no table entry and is written as index 0,
  // though it has no index of its own.
  zero_abs.section = &zob_abs_section;
  zob_symbol *slots[] = {&named, &zero_abs};
  f.relocs = {{&slots[0], 0x10, -4, &type_7}, {&slots[0], 0x14, 2, &type_7}, {&slots[1], 0x18, 0, &type_7}};
  ASSERT_TRUE(f.write());
  // Three RELA records of 12 bytes.
  EXPECT_EQ(f.header.sh_size, 36u);
  ASSERT_NE(f.header.contents, nullptr);
  // The first row: offset 0x100 + 0x10 = 0x110, info 5 << 8 | 7 = 0x507, and -4 as 0xfffffffc.
  struct row {
    uint32_t offset, info, addend;
  } rows[] = {{0x110, 0x507, 0xfffffffc}, {0x114, 0x507, 2}, {0x118, 0x007, 0}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(f.word(12 * i), rows[i].offset) << i;
    EXPECT_EQ(f.word(12 * i + 4), rows[i].info) << i;
    EXPECT_EQ(f.word(12 * i + 8), rows[i].addend) << i;
  }
}

TEST(ElfRelocs, WritingFailures) {
  {
    SCOPED_TRACE("a symbol that is not in the output");
    output_fixture f(SHT_REL);
    ASSERT_NE(f.section, nullptr);
    // Its index word stays zero and it has no section, so it is neither in the output table nor an
    // absolute zero.
    zob_symbol stripped{};
    stripped.owner = f.z;
    stripped.name = "gone";
    zob_symbol *slot = &stripped;
    f.relocs = {{&slot, 0, 0, &type_7}};
    message_capture messages;
    EXPECT_FALSE(f.write());
    EXPECT_TRUE(messages.contains("symbol `gone' required but not present"));
    EXPECT_EQ(zob_get_error(), zob_err_no_symbols);
  }
  {
    SCOPED_TRACE("a relocation of another target with no howto of this one");
    output_fixture f(SHT_REL);
    ASSERT_NE(f.section, nullptr);
    zob foreign{};
    foreign.target = &zob_pe_i386_vec;
    zob_symbol s{};
    s.owner = &foreign;
    // A nonzero index gets this symbol past the missing-symbol check, so the failure comes from
    // the relocation type.
    s.format_word.i = 1;
    zob_symbol *slot = &s;
    const zob_howto odd = {.type = 1, .bit_size = 24, .name = "odd24"};
    f.relocs = {{&slot, 0, 0, &odd}};
    message_capture messages;
    EXPECT_FALSE(f.write());
    EXPECT_TRUE(messages.contains("unsupported relocation type odd24"));
  }
  {
    SCOPED_TRACE("a set failure flag writes nothing");
    output_fixture f(SHT_REL);
    ASSERT_NE(f.section, nullptr);
    // The writer is called directly because write() would clear the flag. The section claims one
    // relocation but has no list of them, so the flag has to be looked at first.
    bool failed = true;
    f.section->flags |= SEC_RELOC;
    f.section->reloc_count = 1;
    zob_elf32_write_relocs(f.z, f.section, &failed);
    EXPECT_EQ(f.header.contents, nullptr);
  }
}

// The hook finishes a relocation itself only when there is an output file, the symbol is not a
// section symbol, and the howto is not in place or the addend is zero. Otherwise it asks the
// caller to continue.
TEST(ElfRelocs, DefaultSpecialHook) {
  zob output{};
  zob_section input{};
  input.output_offset = 0x40;
  zob_symbol plain{}, section_symbol{};
  section_symbol.flags = SYM_SECTION_SYM;
  const zob_howto in_place = {.name = "in place", .partial_in_place = true};
  const zob_howto whole = {.name = "whole"};
  struct row {
    zob *out;
    zob_symbol *symbol;
    const zob_howto *howto;
    int64_t addend;
    zob_reloc_result result;
  } rows[] = {
      {&output, &plain, &whole, 5, ZOB_RR_OK},
      {&output, &plain, &in_place, 0, ZOB_RR_OK},
      {&output, &plain, &in_place, 5, ZOB_RR_CONTINUE},
      {&output, &section_symbol, &whole, 0, ZOB_RR_CONTINUE},
      {nullptr, &plain, &whole, 0, ZOB_RR_CONTINUE},
  };
  for (const row &r : rows) {
    zob_reloc_entry reloc{nullptr, 8, r.addend, r.howto};
    EXPECT_EQ(zob_elf_default_reloc_special(nullptr, &reloc, r.symbol, nullptr, &input, r.out,
                                            nullptr),
              r.result);
    // A finished relocation moves with its section, 8 + 0x40 = 0x48. One passed on must keep its
    // address, or the offset could be added twice.
    EXPECT_EQ(reloc.address, r.result == ZOB_RR_OK ? 0x48u : 8u);
  }
}

// Opens a big-endian file without naming a target, then reads its symbols and relocations. A
// reader that used the wrong byte order would get 0x24000000 for the address 0x24.
TEST(ElfRelocs, BigEndianGenericFile) {
  scratch_dir dir;
  testsupport::byte_builder symbols;
  symbols.zeros(16).u32be(1).u32be(0x20).u32be(4).u8(0x11).u8(0).u16be(1);
  image im;
  im.big = true;
  im.machine = 2;
  im.sections.push_back({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, std::string(64, '\0')});
  im.sections.push_back({".symtab", SHT_SYMTAB, 0, 0, symbols.bytes, 3, 1, 4, 16});
  im.sections.push_back({".strtab", SHT_STRTAB, 0, 0, std::string("\0big\0", 5)});
  // Symbol 1 with type 3 at 0x24; the addend 0xfffffff8 is -8.
  im.sections.push_back({".rela.data", SHT_RELA, 0, 0, elftest::words_be({0x24, 0x103, 0xfffffff8}),
                         2, 1, 4, 12});
  holder z(open_object(dir, im.build()));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(z->target, &zob_elf32_big_vec);
  tablestest::symbol_table t = read_symbols(z);
  ASSERT_EQ(t.count, 1);
  EXPECT_STREQ(t.pointers[0]->name, "big");
  EXPECT_EQ(t.pointers[0]->value, 0x20u);
  EXPECT_EQ(t.pointers[0]->flags, SYM_GLOBAL | SYM_OBJECT);
  tablestest::reloc_table r = read_relocs(z, zob_section_by_name(z, ".data"), t.pointers.data());
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.pointers[0]->address, 0x24u);
  EXPECT_EQ(r.pointers[0]->addend, -8);
  EXPECT_EQ(r.pointers[0]->sym_ptr_ptr, &t.pointers[0]);
  EXPECT_STREQ(r.pointers[0]->howto->name, "UNKNOWN");
}

}  // namespace
