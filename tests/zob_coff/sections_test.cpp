// Sections from PE/COFF section headers: flags, alignment, long names,
// relocation-count overflow and COMDAT records.
#include "tests/zob_coff/fixture.h"

namespace pecoff {
namespace {

// Section flag expected when the header lacks the memory-read characteristic. Both have the value
// 0x40000000 but opposite senses: set in the header means readable, set in the section flags means
// not readable.
constexpr uint32_t NOREAD = 0x40000000;

TEST(PeSections, CharacteristicsToFlags) {
  opened f(made().object);
  ASSERT_TRUE(f.ok);
  struct row {
    uint32_t characteristics;
    const char *name;
    uint32_t flags;
  };
  // A header without the write bit 0x80000000 gives SEC_READONLY. The name matters as well as the
  // bits: .data and .debug_info have equal characteristics, but the debug section loses its data,
  // load and alloc flags. Likewise .junk is excluded while .stab with the same bits is kept. The
  // last row shows that the alignment bits add no flag.
  const row rows[] = {
      {0x60000020, ".text", SEC_CODE | SEC_LOAD | SEC_ALLOC | SEC_READONLY},
      {0xE0000020, ".text", SEC_CODE | SEC_LOAD | SEC_ALLOC},
      {0xC0000040, ".data", SEC_DATA | SEC_LOAD | SEC_ALLOC},
      {0xC0000040, ".debug_info", SEC_DEBUGGING},
      {0x42000040, ".reloc", SEC_DATA | SEC_LOAD | SEC_ALLOC | SEC_READONLY},
      {0x42000040, ".comment", SEC_DATA | SEC_LOAD | SEC_ALLOC | SEC_READONLY | SEC_DEBUGGING},
      {0x42000040, ".debug_line", SEC_DEBUGGING | SEC_READONLY},
      {0xC0000080, ".bss", SEC_ALLOC},
      {0x00000200, ".drectve", SEC_READONLY | NOREAD | SEC_DEBUGGING},
      {0x40000800, ".junk", SEC_READONLY | SEC_EXCLUDE},
      {0x40000800, ".stab", SEC_READONLY},
      {0x40000002, ".nl", SEC_READONLY | SEC_NEVER_LOAD},
      {0x50000040, ".shared", SEC_DATA | SEC_LOAD | SEC_ALLOC | SEC_READONLY | SEC_SHARED},
      {0x40000000, ".wox.linkonce.t.f", SEC_READONLY | SEC_LINK_ONCE},
      {0, ".empty", SEC_READONLY | NOREAD},
      {0x00500040, ".aligned", SEC_DATA | SEC_LOAD | SEC_ALLOC | SEC_READONLY | NOREAD},
  };
  zob_section *section = f.section(".text");
  for (const row &r : rows) {
    // Only the characteristics are filled in. The name is passed separately, so one real section
    // can stand in for all the rows.
    coff_section_header header{};
    header.characteristics = r.characteristics;
    uint32_t flags = 0;
    EXPECT_TRUE(pe_section_flags_from_header(f.z, &header, r.name, section, &flags)) << r.name;
    EXPECT_EQ(flags, r.flags) << std::hex << r.characteristics << " " << r.name;
  }
}

TEST(PeSections, IgnoredFlagsWarnAndFail) {
  opened f(made().object);
  ASSERT_TRUE(f.ok);
  struct row {
    uint32_t bit;
    const char *name;
  };
  const row rows[] = {{0x1, "STYP_DSECT"},
                      {0x4, "STYP_GROUP"},
                      {0x10, "STYP_COPY"},
                      {0x100, "IMAGE_SCN_LNK_OTHER"},
                      {0x400, "STYP_OVER"},
                      {0x4000000, "IMAGE_SCN_MEM_NOT_CACHED"}};
  for (const row &r : rows) {
    message_recorder messages;
    coff_section_header header{};
    // Each bit is added to plain readable data. The call warns and returns false, but still stores
    // the flags that the other bits give, which the last check compares.
    header.characteristics = 0x40000040 | r.bit;
    uint32_t flags = 0;
    EXPECT_FALSE(pe_section_flags_from_header(f.z, &header, ".x", f.section(".text"), &flags));
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s (.x): Section flag %s (0x%x) ignored\n",
                  f.z->filename, r.name, r.bit);
    EXPECT_EQ(messages.text(), expected);
    EXPECT_EQ(flags, SEC_DATA | SEC_LOAD | SEC_ALLOC | SEC_READONLY);
  }
  message_recorder messages;
  coff_section_header header{};
  // The not-paged bit 0x08000000 is milder than the bits above: it warns, yet the call succeeds.
  // This call also shows that a null flags pointer is accepted.
  header.characteristics = 0x48000040;
  EXPECT_TRUE(pe_section_flags_from_header(f.z, &header, ".np", f.section(".text"), nullptr));
  EXPECT_EQ(messages.text(), std::string(f.z->filename) +
                                 ": Warning: Ignoring section flag IMAGE_SCN_MEM_NOT_PAGED in "
                                 "section .np\n");
}

TEST(PeSections, IgnoredFlagRefusesTheFile) {
  crafted_object o;
  // This is ordinary code, 0x60000020, with the copy bit 0x10 added. A false result from the flag
  // conversion refuses the whole file, and the section and private data set up by then must be
  // gone from the descriptor.
  o.characteristics = 0x60000030;
  std::string path = o.write("copyflag.obj");
  message_recorder messages;
  zob *z = zob_open_read(path.c_str(), "pe-i386");
  ASSERT_NE(z, nullptr);
  EXPECT_FALSE(zob_recognize(z, zob_format_object));
  EXPECT_EQ(messages.text(), path + " (.text): Section flag STYP_COPY (0x10) ignored\n");
  EXPECT_EQ(z->sections, nullptr);
  EXPECT_EQ(z->format_data, nullptr);
  zob_close(z);
}

TEST(PeSections, AlignmentFromCharacteristics) {
  struct row {
    uint32_t bits;
    uint32_t power;
  };
  // Bits 20 to 23 hold the power of two plus one: 1 is 1 byte, 5 is 16 bytes with power 4, and 14
  // is 8192 bytes with power 13. The values 0 and 15 name no alignment and leave the default power
  // 2.
  for (row r : {row{0x00100000, 0}, row{0x00500000, 4}, row{0x00E00000, 13},
                row{0x00F00000, 2}, row{0, 2}}) {
    crafted_object o;
    o.characteristics = 0x60000020 | r.bits;
    opened f(o.write("align.obj"), "pe-i386");
    ASSERT_TRUE(f.ok);
    // The power alone cannot tell 0 from 15, so the characteristics are also kept just as the file
    // has them.
    EXPECT_EQ(f.section(".text")->alignment_power, r.power) << std::hex << r.bits;
    EXPECT_EQ(coff_section_data_of(f.section(".text"))->pe->characteristics,
              0x60000020 | r.bits);
  }
}

TEST(PeSections, LongNamesFromTheStringTable) {
  opened f(made().long_names);
  ASSERT_TRUE(f.ok);
  zob_section *s = f.section(".text$a_rather_long_function_name");
  ASSERT_NE(s, nullptr);
  // Reading an object with a long section name turns the mode on in the object backend, which is
  // shared by all descriptors of that target.
  EXPECT_EQ(pe_object_backend.long_section_name_mode, 1u);

  crafted_object slash4;
  // A slash and a decimal number give an offset into the string table. Offsets count from the
  // length word, so 4 is the first string.
  slash4.name = "/4";
  slash4.strings = std::string(".text$long_section\0", 19);
  opened g(slash4.write("slash4.obj"), "pe-i386");
  ASSERT_TRUE(g.ok);
  EXPECT_NE(g.section(".text$long_section"), nullptr);

  crafted_object literal;
  // The rest after the slash is not wholly a number, so the name is taken as it stands.
  literal.name = "/4x";
  opened h(literal.write("slash4x.obj"), "pe-i386");
  ASSERT_TRUE(h.ok);
  EXPECT_NE(h.section("/4x"), nullptr);

  // Offsets inside the length word or past the table name nothing.
  for (const char *name : {"/2", "/999"}) {
    crafted_object bad;
    bad.name = name;
    bad.strings = std::string("abc\0", 4);
    opened b(bad.write("badlong.obj"), "pe-i386");
    ASSERT_TRUE(b.ok) << name;
    EXPECT_NE(b.section(""), nullptr) << name;
  }
}

TEST(PeSections, RelocationCountOverflow) {
  crafted_object o;
  o.characteristics = 0x61000020;
  o.symbols.push_back(crafted_object::symbol("_f", 0, 1, 0x20, 2));
  // The overflow flag is set, so the first record is no relocation: its address, 3, is the count
  // including itself. That leaves 2 real records.
  o.relocs = crafted_object::reloc(3, 0, 0) + crafted_object::reloc(4, 0, 6) +
             crafted_object::reloc(8, 0, 20);
  std::string path = o.write("overflow.obj");
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  zob_section *text = f.section(".text");
  EXPECT_EQ(text->reloc_count, 2u);
  // The records start after the 20-byte file header, the 40-byte section header, 32 bytes of
  // contents and the 10-byte counting record.
  EXPECT_EQ(text->reloc_file_position, 20 + 40 + 32 + 10);
  std::vector<zob_symbol *> symbols = f.symbols();
  symbols.push_back(nullptr);
  std::vector<zob_reloc_entry *> relocs(3);
  ASSERT_EQ(f.z->target->fill_reloc_table(f.z, text, relocs.data(), symbols.data()), 2);
  EXPECT_EQ(relocs[0]->address, 4u);
  EXPECT_EQ(relocs[0]->howto->type, 6u);
  EXPECT_EQ(relocs[1]->howto->type, 20u);
}

TEST(PeSections, FullRelocationCountWithoutOverflowWarns) {
  crafted_object o;
  std::string bytes = o.bytes();
  // Here the overflow flag is missing, so 0xffff is taken as the true count. That is worth a
  // warning but does not refuse the file.
  put16(bytes, 20 + 32, 0xffff);
  std::string path = made().dir.write("ffff.obj", bytes);
  message_recorder messages;
  opened f(path, "pe-i386");
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(messages.text(), path + ": warning: claims to have 0xffff relocs, without overflow\n");
  EXPECT_EQ(f.section(".text")->reloc_count, 0xffffu);
}

TEST(PeSections, ImageSectionSizesAndLineCounts) {
  std::string bytes = testsupport::read_file(made().image);
  size_t file_header = le32(bytes, 60) + 4;
  opened f(made().image);
  ASSERT_TRUE(f.ok);
  size_t table = file_header + 20 + le16(bytes, file_header + 16);
  for (unsigned i = 0; i < le16(bytes, file_header + 2); ++i) {
    size_t at = table + 40 * i;
    // A name that fills all 8 bytes has no closing null, so the length is limited to 8.
    std::string name(bytes.data() + at, strnlen(bytes.data() + at, 8));
    zob_section *s = f.section(name.c_str());
    ASSERT_NE(s, nullptr) << name;
    uint32_t virtual_size = le32(bytes, at + 8), raw_size = le32(bytes, at + 16);
    // The raw size is padded to the file alignment, so a smaller virtual size wins: 0x1234 against
    // 0x1400 gives 0x1234. A larger virtual size does not count, as the file has no bytes for it:
    // 0x3000 against 0x200 gives 0x200. Only uninitialised data with no raw bytes takes the
    // virtual size.
    uint64_t want = raw_size;
    if (virtual_size != 0) {
      if ((le32(bytes, at + 36) & 0x80) && raw_size == 0)
        want = virtual_size;
      else if (virtual_size < raw_size)
        want = virtual_size;
    }
    EXPECT_EQ(s->size, want) << name;
    EXPECT_EQ(s->vma, le32(bytes, at + 12) + pe_data_of(f.z)->optional.ImageBase) << name;
    EXPECT_EQ(s->reloc_count, 0u) << name;
    // Images carry no section relocations here, so the 16-bit relocation count serves as the upper
    // half of the line count: 1 and 2 read as 65538.
    EXPECT_EQ(s->line_count, le16(bytes, at + 32) * 65536u + le16(bytes, at + 34)) << name;
    // Section numbers start at 1, the same numbering that symbols use to name their section.
    EXPECT_EQ(s->target_index, static_cast<int>(i + 1)) << name;
  }
}

TEST(PeSections, ComdatOfAnInlineFunction) {
  opened f(made().comdat);
  ASSERT_TRUE(f.ok);
  zob_section *s = f.section(".text$_Z6squarei");
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->flags & SEC_LINK_ONCE, 0u);
  EXPECT_EQ(s->flags & SEC_LINK_DUPLICATES, 0u);  // selection "any": discard
  coff_comdat_record *record = coff_section_comdat_get(f.z, s);
  ASSERT_NE(record, nullptr);
  // On i386 the symbol has an extra leading underscore that the section name lacks, so the two
  // cannot be compared as they are.
  EXPECT_STREQ(record->name, "__Z6squarei");
  ASSERT_GE(f.symbols().size(), 1u);
  coff_native_entry *native = pe_data_of(f.z)->native;
  // The index counts raw table entries, auxiliary ones included, so it is checked against
  // raw_count and used on the native table, not on the list of symbols.
  ASSERT_LT(record->symbol_index, pe_data_of(f.z)->raw_count);
  EXPECT_STREQ(native[record->symbol_index].sym.name_text, "__Z6squarei");
  EXPECT_EQ(coff_section_comdat_get(f.z, f.section(".text")), nullptr);

  // Messages name the section with its COMDAT symbol, as for an ELF group.
  testing::internal::CaptureStderr();
  _zob_error_handler("%A is odd", s);
  _zob_error_handler("%A is plain", f.section(".text"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZOB: .text$_Z6squarei[__Z6squarei] is odd\nZOB: .text is plain\n");
}

// Many COMDAT sections in one object, their symbols after all the section
// symbols and their aux entries: each section finds its own, and each
// symbol's section is the one of its number.
TEST(PeSections, ComdatsOfManyInlineFunctions) {
  scratch_dir dir;
  std::string source;
  constexpr int count = 60;
  for (int i = 0; i < count; ++i)
    source += "inline int f" + std::to_string(i) + "(int x) { return x + " + std::to_string(i) +
              "; }\n";
  // The compiler emits an inline function only when it is used, so use() calls all sixty.
  source += "int use(int a) { return 0";
  for (int i = 0; i < count; ++i) source += " + f" + std::to_string(i) + "(a)";
  source += "; }\n";
  std::string path = testsupport::compile(dir, testsupport::target::mingw_i386, "many.cpp", source,
                                          {"-ffunction-sections", "-fdata-sections"});
  opened f(path);
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  coff_native_entry *native = pe_data_of(f.z)->native;
  ASSERT_NE(native, nullptr);
  int found = 0;
  for (int i = 0; i < count; ++i) {
    // The mangled name holds the length of the function name, digits included: f7 becomes _Z2f7i
    // and f12 becomes _Z3f12i.
    std::string mangled = "_Z" + std::to_string(std::to_string(i).size() + 1) + "f" +
                          std::to_string(i) + "i";
    zob_section *s = f.section((".text$" + mangled).c_str());
    ASSERT_NE(s, nullptr) << mangled;
    EXPECT_NE(s->flags & SEC_LINK_ONCE, 0u) << mangled;
    coff_comdat_record *record = coff_section_comdat_get(f.z, s);
    ASSERT_NE(record, nullptr) << mangled;
    EXPECT_EQ(record->name, "_" + mangled);
    ASSERT_LT(record->symbol_index, pe_data_of(f.z)->raw_count);
    EXPECT_STREQ(native[record->symbol_index].sym.name_text, record->name);
    zob_symbol *symbol = find_symbol(symbols, record->name);
    ASSERT_NE(symbol, nullptr) << mangled;
    // Checks the way back from symbol to section, which an error of one in the section numbers
    // would break even if the COMDAT names were right.
    EXPECT_EQ(symbol->section, s) << mangled;
    ++found;
  }
  EXPECT_EQ(found, count);
}

// A ".text$foo" COMDAT section whose section symbol is followed by _bar and
// then _foo of the same section takes _foo; the selection byte picks the kind.
TEST(PeSections, ComdatNamedTargetAndSelection) {
  struct row {
    uint8_t selection;
    uint32_t link_once;
  };
  // Selection 2 keeps any one copy. 1 and 5 do not make the section link-once at all. 3 and 4 do,
  // and add bits that say how duplicates are treated.
  for (row r : {row{2, SEC_LINK_ONCE}, row{1, 0}, row{5, 0}, row{3, SEC_LINK_ONCE | 0x80000},
                row{4, SEC_LINK_ONCE | 0xc0000}}) {
    crafted_object o;
    o.name = "/4";
    o.strings = std::string(".text$foo\0", 10);
    o.characteristics = 0x60001020;
    o.symbols.push_back(crafted_object::long_symbol(4, 0, 1, 0, 3));
    // Byte 17 ends the 18-byte symbol record and holds the number of auxiliary entries. Without it
    // the next record would be read as a symbol of its own.
    o.symbols.back()[17] = 1;
    byte_builder aux;
    // This lays out a section auxiliary entry: length, relocation and line counts, checksum,
    // associated section number, then the selection at offset 14. The padding brings it to 18
    // bytes, the size of a symbol record.
    aux.u32le(32).u16le(0).u16le(0).u32le(0).u16le(0).u8(r.selection).zeros(3);
    o.symbols.push_back(aux.bytes);
    o.symbols.push_back(crafted_object::symbol("_bar", 0, 1, 0x20, 2));
    o.symbols.push_back(crafted_object::symbol("_foo", 4, 1, 0x20, 2));
    opened f(o.write("comdat.obj"), "pe-i386");
    ASSERT_TRUE(f.ok);
    zob_section *s = f.section(".text$foo");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags & (SEC_LINK_ONCE | SEC_LINK_DUPLICATES), r.link_once) << int(r.selection);
    coff_comdat_record *record = coff_section_comdat_get(f.z, s);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "_foo");
    // The auxiliary entry takes a place in the numbering: section symbol 0, auxiliary entry 1,
    // _bar 2, _foo 3.
    EXPECT_EQ(record->symbol_index, 3);
  }
}

TEST(PeSections, NewSectionAlignmentByName) {
  // The descriptor is put together by hand, with no file behind it. Target and private data must
  // be in place before the first section is created, because the new section gets its alignment
  // and native symbol from the COFF code.
  zob *z = _zob_new_descriptor();
  z->filename = "new.obj";
  z->target = &zob_pe_i386_vec;
  z->format = zob_format_object;
  z->direction = zob_dir_write;
  ASSERT_TRUE(pe_make_private_data(z));
  struct row {
    const char *name;
    uint32_t power;
  };
  // The debug and .stabstr sections get power 0, so that no padding comes between the joined
  // pieces. The .stab row guards against matching .stabstr by its shorter prefix.
  for (row r : {row{".idata$2", 2}, row{".pdata", 2}, row{".debug_info", 0}, row{".zdebug_x", 0},
                row{".stabstr", 0}, row{".stab", 2}, row{".ctors", 2}, row{".text", 2}}) {
    zob_section *s = zob_section_create(z, r.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->alignment_power, r.power) << r.name;
    // The generic symbol is viewed as the COFF one that holds it, which is valid only for symbols
    // made by this backend. Storage class 3 is static, the class of section symbols.
    auto *symbol = reinterpret_cast<coff_zob_symbol *>(s->symbol);
    ASSERT_NE(symbol->native, nullptr);
    EXPECT_EQ(symbol->native->sym.storage_class, 3);
  }
  _zob_delete(z);
}

}  // namespace
}  // namespace pecoff
