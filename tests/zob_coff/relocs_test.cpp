// i386 COFF relocations: the howtos by type, reading with the PE addend
// rules, and the howto hook.
#include "tests/zob_coff/fixture.h"

namespace pecoff {
namespace {

// Reads the relocations of one section, leaving the result of the fill call in count, which is -1
// on failure. The symbols go back through a reference so that they live as long as the records,
// whose sym_ptr_ptr the tests follow after the return.
std::vector<zob_reloc_entry *> read_relocs(opened &f, zob_section *s,
                                           std::vector<zob_symbol *> &symbols, int64_t *count) {
  symbols = f.symbols();
  symbols.push_back(nullptr);
  int64_t bound = f.z->target->reloc_table_size(f.z, s);
  // The size is in bytes and includes the closing null. When it is zero or negative one slot is
  // still made, so the fill call gets a valid pointer and can report the failure through its own
  // result.
  std::vector<zob_reloc_entry *> relocs(bound > 0 ? static_cast<size_t>(bound / 8) : 1);
  *count = f.z->target->fill_reloc_table(f.z, s, relocs.data(), symbols.data());
  return relocs;
}

TEST(CoffRelocs, HowtoTable) {
  struct row {
    uint32_t type;
    const char *name;
    int size_code;
    uint32_t bits;
    bool pc_relative;
    zob_overflow_check overflow;
    uint64_t mask;
    bool pcrel_offset;
  };
  // The size code is 0, 1 or 2 for fields of 1, 2 or 4 bytes. Absolute fields check overflow as
  // bit fields and pc-relative ones as signed values. Only rva32 has pcrel_offset false.
  const row rows[] = {
      {6, "dir32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, true},
      {7, "rva32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, false},
      {11, "secrel32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, true},
      {15, "8", 0, 8, false, ZOB_OVF_BITFIELD, 0xff, true},
      {16, "16", 1, 16, false, ZOB_OVF_BITFIELD, 0xffff, true},
      {17, "32", 2, 32, false, ZOB_OVF_BITFIELD, 0xffffffff, true},
      {18, "DISP8", 0, 8, true, ZOB_OVF_SIGNED, 0xff, true},
      {19, "DISP16", 1, 16, true, ZOB_OVF_SIGNED, 0xffff, true},
      {20, "DISP32", 2, 32, true, ZOB_OVF_SIGNED, 0xffffffff, true},
  };
  for (const row &r : rows) {
    // The table is indexed directly by the relocation type in the file, so each entry has to sit
    // at the index equal to its type. Inserting or removing a row would shift all the rows after
    // it.
    const zob_howto &h = coff_i386_howtos[r.type];
    EXPECT_EQ(h.type, r.type);
    EXPECT_STREQ(h.name, r.name);
    EXPECT_EQ(h.size_code, r.size_code) << r.name;
    EXPECT_EQ(h.bit_size, r.bits) << r.name;
    EXPECT_EQ(h.pc_relative, r.pc_relative) << r.name;
    EXPECT_EQ(h.overflow_check, r.overflow) << r.name;
    EXPECT_EQ(h.source_mask, r.mask) << r.name;
    EXPECT_EQ(h.dest_mask, r.mask) << r.name;
    EXPECT_EQ(h.pcrel_offset, r.pcrel_offset) << r.name;
    EXPECT_TRUE(h.partial_in_place);
    EXPECT_EQ(h.hook, coff_i386_reloc);
    EXPECT_EQ(h.right_shift, 0u);
  }
  // Gaps in the numbering keep a row with their own type but no name and no hook, which holds the
  // later rows in place.
  for (uint32_t empty : {0u, 1u, 5u, 8u, 10u, 12u, 14u}) {
    EXPECT_EQ(coff_i386_howtos[empty].type, empty);
    EXPECT_EQ(coff_i386_howtos[empty].name, nullptr);
    EXPECT_EQ(coff_i386_howtos[empty].hook, nullptr);
  }
  struct code_row {
    zob_reloc_id code;
    uint32_t type;
  };
  // Types 6 and 17 are both plain 32-bit fields, and the generic 32-bit code has to pick 6.
  for (code_row c : {code_row{ZOB_RELOC_32, 6}, code_row{ZOB_RELOC_16, 16}, code_row{ZOB_RELOC_8, 15},
                     code_row{ZOB_RELOC_32_PCREL, 20}, code_row{ZOB_RELOC_16_PCREL, 19},
                     code_row{ZOB_RELOC_8_PCREL, 18}, code_row{ZOB_RELOC_32_SECREL, 11},
                     code_row{ZOB_RELOC_RVA, 7}}) {
    const zob_howto *h = zob_pe_i386_vec.reloc_kind_by_code(nullptr, c.code);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, c.type);
  }
  // The lookup by name ignores case, so "disp32" finds "DISP32". It compares whole names: "2"
  // finds nothing although several names end in it. It also has to step over the rows whose name
  // is null.
  EXPECT_EQ(coff_i386_howto_by_name(nullptr, "disp32"), &coff_i386_howtos[20]);
  EXPECT_EQ(coff_i386_howto_by_name(nullptr, "2"), nullptr);
  // A base relocation is needed only where the field holds an absolute address, as dir32 does.
  // Image-relative, section-relative and pc-relative values stay the same when the image is loaded
  // elsewhere.
  EXPECT_TRUE(coff_i386_needs_base_reloc(nullptr, &coff_i386_howtos[6]));
  EXPECT_FALSE(coff_i386_needs_base_reloc(nullptr, &coff_i386_howtos[7]));
  EXPECT_FALSE(coff_i386_needs_base_reloc(nullptr, &coff_i386_howtos[11]));
  EXPECT_FALSE(coff_i386_needs_base_reloc(nullptr, &coff_i386_howtos[20]));
}

TEST(CoffRelocs, ClangObjectRelocations) {
  std::string bytes = testsupport::read_file(made().object);
  size_t header = section_header_at(bytes, 0, ".text");
  // In a section header, offset 24 holds the file position of the relocations and offset 32 their
  // 16-bit count.
  uint32_t position = le32(bytes, header + 24);
  uint16_t raw_count = le16(bytes, header + 32);
  ASSERT_GT(raw_count, 0);

  opened f(made().object);
  ASSERT_TRUE(f.ok);
  zob_section *text = f.section(".text");
  std::vector<zob_symbol *> symbols;
  int64_t count;
  std::vector<zob_reloc_entry *> relocs = read_relocs(f, text, symbols, &count);
  ASSERT_EQ(count, raw_count);
  // The fill call writes a null after the last record, so the array needs count + 1 slots.
  EXPECT_EQ(relocs[static_cast<size_t>(count)], nullptr);
  bool saw_call = false, saw_common = false, saw_undefined = false;
  for (int64_t i = 0; i < count; ++i) {
    // A record is 10 bytes: the address, the symbol index at 4 and the type at 8. The third one
    // thus starts 20 bytes after the position.
    size_t at = position + 10 * static_cast<size_t>(i);
    zob_reloc_entry *r = relocs[static_cast<size_t>(i)];
    EXPECT_EQ(r->address, le32(bytes, at));
    EXPECT_EQ(r->howto, &coff_i386_howtos[le16(bytes, at + 8)]);
    zob_symbol *s = *r->sym_ptr_ptr;
    ASSERT_NE(s, nullptr);
    // The value of a common symbol is its size and it has no section address, so only the value is
    // taken off.
    if (s->section == &zob_com_section) {
      EXPECT_EQ(r->addend, -static_cast<int64_t>(s->value)) << s->name;
      saw_common = true;
    } else if (s->section == &zob_und_section) {
      EXPECT_EQ(r->addend, 0) << s->name;
      saw_undefined = true;
    } else {
      EXPECT_EQ(r->addend, -static_cast<int64_t>(s->value + s->section->vma)) << s->name;
    }
    // The call is pc-relative, but .text of an object lies at address 0, so no address shows in
    // the addend. The nonzero check makes sure that _helper is not at offset 0, where a missing
    // subtraction would go unnoticed.
    if (std::strcmp(s->name, "_helper") == 0 && r->howto->type == 20) {
      EXPECT_EQ(r->addend, -static_cast<int64_t>(s->value));
      EXPECT_NE(r->addend, 0);
      saw_call = true;
    }
  }
  EXPECT_TRUE(saw_call);
  EXPECT_TRUE(saw_common);
  (void)saw_undefined;  // externals may go through a pointer stub
  // A second read hands out the same records.
  std::vector<zob_reloc_entry *> again = read_relocs(f, text, symbols, &count);
  EXPECT_EQ(again[0], relocs[0]);
}

TEST(CoffRelocs, AddendRulesAndBadIndexes) {
  crafted_object o;
  // Both _und and _com have section number 0. The value tells them apart: 0 is undefined, while 8
  // is a common symbol of 8 bytes.
  o.symbols = {crafted_object::symbol("_def", 0x10, 1, 0x20, 2),
               crafted_object::symbol("_und", 0, 0, 0, 2),
               crafted_object::symbol("_com", 8, 0, 0, 2)};
  // The arguments are the address, the symbol index and the type. Index -1 means no symbol, and 99
  // lies past the three symbols of the table.
  o.relocs = crafted_object::reloc(1, 0, 20) + crafted_object::reloc(5, 1, 20) +
             crafted_object::reloc(9, 2, 20) + crafted_object::reloc(13, -1, 6) +
             crafted_object::reloc(17, 99, 6) + crafted_object::reloc(21, 0, 6);
  std::string path = o.write("addends.obj");
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  message_recorder messages;
  std::vector<zob_symbol *> symbols;
  int64_t count;
  std::vector<zob_reloc_entry *> relocs = read_relocs(f, f.section(".text"), symbols, &count);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(relocs[0]->addend, -16);
  EXPECT_EQ(relocs[1]->addend, 0);
  EXPECT_EQ(relocs[2]->addend, -8);
  // Both odd indexes end at the symbol of the absolute section with addend 0, so following
  // sym_ptr_ptr works for every record. Only 99 gives a warning, and the reading goes on to the
  // sixth record.
  EXPECT_EQ(*relocs[3]->sym_ptr_ptr, zob_abs_section.symbol);
  EXPECT_EQ(relocs[3]->addend, 0);
  EXPECT_EQ(*relocs[4]->sym_ptr_ptr, zob_abs_section.symbol);
  EXPECT_EQ(relocs[4]->addend, 0);
  EXPECT_EQ(relocs[5]->addend, -16);
  EXPECT_EQ(messages.text(), path + ": warning: illegal symbol index 99 in relocs\n");
}

// A section placed at an address: record addresses count from it, and a
// pc-relative addend takes it back in.
TEST(CoffRelocs, AddendsOfASectionAtAnAddress) {
  crafted_object o;
  o.address = 0x100;
  o.symbols = {crafted_object::symbol("_def", 0x10, 1, 0x20, 2),
               crafted_object::symbol("_und", 0, 0, 0, 2)};
  // The addresses in the file include the address of the section, so 0x101 and 0x105 are read as
  // offsets 1 and 5.
  o.relocs = crafted_object::reloc(0x101, 0, 20) + crafted_object::reloc(0x105, 0, 6) +
             crafted_object::reloc(0x109, 1, 20);
  std::string path = o.write("placed.obj");
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  zob_section *text = f.section(".text");
  ASSERT_EQ(text->vma, 0x100u);
  std::vector<zob_symbol *> symbols;
  int64_t count;
  std::vector<zob_reloc_entry *> relocs = read_relocs(f, text, symbols, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(relocs[0]->address, 1u);
  EXPECT_EQ(relocs[0]->addend, -0x10);   // -(value + address) + address
  EXPECT_EQ(relocs[1]->address, 5u);
  EXPECT_EQ(relocs[1]->addend, -0x110);  // -(value + address)
  EXPECT_EQ(relocs[2]->addend, 0x100);   // undefined: the address alone
}

TEST(CoffRelocs, UnknownTypeFailsTheRead) {
  crafted_object o;
  o.symbols = {crafted_object::symbol("_def", 0, 1, 0x20, 2)};
  // Type 21 is one past the last row of the howto table. The good record before it does not help:
  // the whole read returns -1, and the message gives the address of the bad record.
  o.relocs = crafted_object::reloc(0, 0, 6) + crafted_object::reloc(4, 0, 21);
  std::string path = o.write("badtype.obj");
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  message_recorder messages;
  std::vector<zob_symbol *> symbols;
  int64_t count;
  read_relocs(f, f.section(".text"), symbols, &count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  EXPECT_EQ(messages.text(), path + ": illegal relocation type 21 at address 0x4\n");
}

TEST(CoffRelocs, RelocationsPastTheFileAreRefused) {
  crafted_object o;
  o.symbols = {crafted_object::symbol("_def", 0, 1, 0x20, 2)};
  o.relocs = crafted_object::reloc(0, 0, 6);
  std::string bytes = o.bytes();
  // The only section header follows the 20-byte file header, and its relocation count is at 32.
  // 0xfff0 records would take 655200 bytes. The value stays below 0xffff, which has a meaning of
  // its own. Recognition does not check the count, so the file opens and the read fails.
  put16(bytes, 20 + 32, 0xfff0);
  std::string path = made().dir.write("manyrelocs.obj", bytes);
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols;
  int64_t count;
  read_relocs(f, f.section(".text"), symbols, &count);
  EXPECT_EQ(count, -1);
}

// With the overflow flag the count comes from the first entry and can claim
// four thousand million records: the size asked for must fail, not be huge.
TEST(CoffRelocs, OverflowCountPastTheFileFailsTheSize) {
  crafted_object o;
  o.symbols = {crafted_object::symbol("_def", 0, 1, 0x20, 2)};
  o.relocs = crafted_object::reloc(0xfffffff0, 0, 6);
  std::string bytes = o.bytes();
  // A count of 0xffff together with the flag 0x01000000 in the characteristics, at offset 36,
  // moves the real count into the address field of the first record, here 0xfffffff0.
  put16(bytes, 20 + 32, 0xffff);
  put32(bytes, 20 + 36, le32(bytes, 20 + 36) | 0x01000000);
  std::string path = made().dir.write("overflowrelocs.obj", bytes);
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.z->target->reloc_table_size(f.z, f.section(".text")), -1);
  EXPECT_EQ(zob_get_error(), zob_err_truncated);
}

TEST(CoffRelocs, HookSubtractsTheImageBaseForRva) {
  opened f(made().object);
  ASSERT_TRUE(f.ok);
  opened image(made().image);
  ASSERT_TRUE(image.ok);
  // A base chosen here makes the result independent of the linker: an empty field less 0x10000
  // wraps to 0xffff0000 in 32 bits.
  pe_data_of(image.z)->optional.ImageBase = 0x10000;
  zob_section *text = f.section(".text");
  uint8_t data[8] = {};
  zob_symbol *symbol = find_symbol(f.symbols(), "_first");
  ASSERT_NE(symbol, nullptr);
  zob_symbol *slot = symbol;
  // Address and addend are 0, so the hook works on the first bytes of the buffer and anything
  // found there comes from its own adjustment.
  zob_reloc_entry r{&slot, 0, 0, &coff_i386_howtos[7]};
  EXPECT_EQ(coff_i386_reloc(f.z, &r, symbol, data, text, image.z, nullptr), ZOB_RR_CONTINUE);
  EXPECT_EQ(zob_get_le32(data), 0xffff0000u);
  // Without an output, a pc-relative field takes -4.
  uint8_t pc[4] = {};
  zob_reloc_entry d{&slot, 0, 0, &coff_i386_howtos[20]};
  // An i386 displacement counts from the end of its 4-byte field, hence -4, stored as 0xfffffffc.
  EXPECT_EQ(coff_i386_reloc(f.z, &d, symbol, pc, text, nullptr, nullptr), ZOB_RR_CONTINUE);
  EXPECT_EQ(zob_get_le32(pc), 0xfffffffcu);
}

}  // namespace
}  // namespace pecoff
