// Tektronix extended hex: data and symbol records, sparse contents, the
// writer's numbers, names and record order, symbols, and round trips.
#include <string>
#include <vector>

#include "simple_fixtures.h"
#include "utility/arena.h"

namespace {

using simpletest::capture_stderr;
using simpletest::counting;
using simpletest::holder;
using simpletest::LOADED;
using simpletest::read_object;
using simpletest::section_view;
using simpletest::sections_of;
using simpletest::write_object;
using testsupport::scratch_dir;

// After the % come two digits of length (7 characters, counting themselves), the type 8, two
// digits of checksum and the number 10, which is one digit, 0. The checksum adds up the digits
// outside itself: 0 + 7 + 8 + 1 + 0 is 16, or 0x10.
const std::string end_line = "%0781010\n";

TEST(TekhexReading, DataAndSectionRecords) {
  scratch_dir dir;
  // The type 6 record puts 02 02 at 0x10000000, written as 8 and then eight digits. The type 3
  // record gives the name with its length 5, then after a 1 the start and the end of the range, 2
  // bytes apart. The data comes before the section is known, so it must be kept independently of
  // it.
  holder z(read_object(
      dir.write("in.tek", "%126168100000000202\n%1E3335.text1810000000810000002\n" + end_line)));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(z->target, &zob_tekhex_vec);
  EXPECT_EQ(sections_of(z), (std::vector<section_view>{{".text", 0x10000000, 2, "\x02\x02"}}));
  EXPECT_EQ(z->sections->flags, SEC_CONTENTS | SEC_LOAD | SEC_ALLOC);
  EXPECT_EQ(z->flags & HAS_SYMS, 0u);
}

TEST(TekhexReading, TerminationAloneAndRangesWithoutData) {
  scratch_dir dir;
  holder empty(read_object(dir.write("e.tek", end_line)));
  ASSERT_NE(empty.z, nullptr);
  EXPECT_EQ(empty->section_count, 0u);

  // Text between records is skipped; a range no data record fills reads
  // as zeros.
  holder z(read_object(dir.write("r.tek", "%113772.r131003180\njunk\n" + end_line)));
  ASSERT_NE(z.z, nullptr);
  EXPECT_EQ(sections_of(z), (std::vector<section_view>{{".r", 0x100, 0x80, std::string(0x80, '\0')}}));

  // A length that is not hex ends the scan.
  holder stop(read_object(dir.write("s.tek", end_line + "%zz600\n")));
  EXPECT_NE(stop.z, nullptr);
}

TEST(TekhexReading, Symbols) {
  scratch_dir dir;
  // After the section name each item starts with a digit for its kind: 1 is a range, 2 and 3 read
  // as global symbols, 6 and 7 as local ones. In 34main3110 the kind is 3, the name has 4
  // characters and the value is 0x110.
  holder z(read_object(dir.write("sym.tek",
                                 "%273925.text13100320034main311073loc3120\n"
                                 "%113785*ABS*21k242\n"
                                 "%1137F6.notes61n15\n" +
                                     end_line)));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_NE(z->flags & HAS_SYMS, 0u);
  EXPECT_EQ(z->symbol_count, 4u);
  ASSERT_EQ(z->target->symbol_table_size(z), 5 * 8);
  zob_symbol *symbols[5];
  ASSERT_EQ(z->target->fill_symbol_table(z, symbols), 4);
  EXPECT_EQ(symbols[4], nullptr);
  struct expected_symbol {
    const char *name;
    const char *section;
    uint64_t value;
    uint32_t flags;
  };
  // The file holds addresses, but a symbol's value is relative to its section: main at 0x110 less
  // 0x100 is 0x10.
  const expected_symbol expected[] = {{"main", ".text", 0x10, SYM_GLOBAL},
                                      {"loc", ".text", 0x20, SYM_LOCAL},
                                      {"k", "*ABS*", 0x42, SYM_GLOBAL},
                                      {"n", ".notes", 5, SYM_LOCAL}};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(symbols[i]->name, expected[i].name);
    EXPECT_STREQ(symbols[i]->section->name, expected[i].section);
    EXPECT_EQ(symbols[i]->value, expected[i].value);
    EXPECT_EQ(symbols[i]->flags, expected[i].flags);
    EXPECT_EQ(symbols[i]->owner, z.z);
  }
  EXPECT_EQ(symbols[2]->section, &zob_abs_section);
  // A section named only by its symbols has no range and no flags.
  zob_section *notes = zob_section_by_name(z, ".notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->flags, 0u);
  EXPECT_EQ(notes->size, 0u);

  // Form 1 writes nothing, so the bar follows main directly. Form 2 adds the section's address
  // back: 0x100 + 0x20.
  std::FILE *f = std::tmpfile();
  z->target->print_symbol(z, f, symbols[0], 0);
  z->target->print_symbol(z, f, symbols[0], 1);
  std::fputc('|', f);
  z->target->print_symbol(z, f, symbols[1], 2);
  std::rewind(f);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "main|00000120 l       .text loc");
}

// Counts chunks, not bytes, so it tells whether a read made the arena grow and not whether it used
// room already there.
std::size_t arena_chunks(zob *z) {
  std::size_t n = 0;
  for (const arena_chunk *c = z->memory->newest; c != nullptr; c = c->older) n++;
  return n;
}

// A section may claim the whole address space: nothing is allocated for
// the range, a window of it reads as zeros around the bytes really there,
// and asking for all of it fails softly.
TEST(TekhexReading, HugeClaimedRangeCostsNothing) {
  scratch_dir dir;
  // The range starts at 10, which is 0, and ends at a number whose digit count 0 stands for 16, so
  // the size is 2^64 - 1. The data record puts AB CD at 0x10.
  holder z(read_object(dir.write("big.tek", "%1E3B54.big1100FFFFFFFFFFFFFFFF\n%0C643210ABCD\n" + end_line)));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  zob_section *big = z->sections;
  EXPECT_EQ(big->size, UINT64_MAX);
  std::size_t before = arena_chunks(z);
  // 64 MiB filled with x, so that a byte the read fails to clear is noticed.
  std::string window(64 << 20, 'x');
  ASSERT_TRUE(zob_section_get_contents(z, big, window.data(), 0, window.size()));
  EXPECT_EQ(arena_chunks(z), before);
  EXPECT_EQ(window.substr(0, 0x14), std::string(0x10, '\0') + "\xab\xcd" + std::string(2, '\0'));
  EXPECT_EQ(window.find_first_not_of('\0', 0x12), std::string::npos);

  uint8_t *all = nullptr;
  EXPECT_FALSE(zob_section_load_contents(z, big, &all));
  EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
  EXPECT_EQ(all, nullptr);
}

TEST(TekhexReading, MalformedRecordsAreNotThisFormat) {
  scratch_dir dir;
  // In the last three, 9.a announces nine characters of name and has two, a length of 3 is less
  // than the 5 characters of length, type and checksum, and the range runs from 0x100 to 0x10.
  const std::string bad[] = {
      "%11613810000000020\n",          // an odd number of data digits
      "%0C6432G0ABCD\n",               // a bad digit in the address
      "%0C6432101BCD\n%0C3432101BCD\n",  // a symbol record's bad item
      "%083009.a\n",                   // a name running past the record
      "%03600\n",                       // a length below the header's
      "%133005.text13100210\n",          // a section range ending before it starts
  };
  for (const std::string &text : bad) {
    SCOPED_TRACE(text);
    std::string path = dir.write("bad.tek", text);
    // Unlike damaged S-records these fail without a message, and the error is the general one even
    // though the target is named.
    std::string err = capture_stderr([&] {
      EXPECT_EQ(read_object(path, "tekhex"), nullptr);
      EXPECT_EQ(zob_get_error(), zob_err_unrecognized);
    });
    EXPECT_EQ(err, "");
  }
}

std::string written(const scratch_dir &dir, const std::vector<simpletest::output_section> &sections,
                    const std::function<void(zob *)> &before_close = {}) {
  std::string path = dir.file("out.tek");
  EXPECT_TRUE(write_object(path, "tekhex", sections, before_close))
      << zob_error_message(zob_get_error());
  return testsupport::read_file(path);
}

// A data record covers 32 bytes: length 0x47 is 71, made of 5 for the header, 2 for the address
// and 64 digits. The five bytes of .a are padded with zeros to fill it. The range of .b ends at
// 0x10 + 0x1224 = 0x1234, and its record is the only sign of those zeros in the file.
TEST(TekhexWriting, NumbersNamesAndZeroBytes) {
  scratch_dir dir;
  // 0 is "10", 5 "15", 0x10 "210", 0x1234 "41234"; the zero bytes of ".b"
  // make no data record.
  EXPECT_EQ(written(dir, {{".a", LOADED, 0, "\x01\x02\x03\x04\x05"},
                          {".b", LOADED, 0x10, std::string(0x1224, '\0')}}),
            "%47621100102030405000000000000000000000000000000000000000000000000000000\n"
            "%0D3682.a11015\n"
            "%113682.b121041234\n" +
                end_line);
  // Names are cut to 16 characters, and since one hex digit cannot say 16, the length is written
  // as 0.
  EXPECT_EQ(written(dir, {{"abcdefghijklmnopqrst", LOADED, 0, ""}}),
            "%1B30A0abcdefghijklmnop11010\n" + end_line);
  EXPECT_EQ(written(dir, {}), end_line);
}

TEST(TekhexWriting, BytesEitherSideOfAChunkBoundary) {
  scratch_dir dir;
  // 0x1fff is the last of the 32 bytes from 0x1FE0 and 0x2000 the first of the next 32, so two
  // records are needed, and the higher one comes first. The end of a range is exclusive: 0x1fff +
  // 2 is 0x2001.
  EXPECT_EQ(written(dir, {{".s", LOADED, 0x1fff, "\x11\x22"}}),
            "%4A61E420002200000000000000000000000000000000000000000000000000000000000000\n"
            "%4A63841FE00000000000000000000000000000000000000000000000000000000000000011\n"
            "%133A32.s141FFF42001\n" +
                end_line);
}

// Section ranges come before the symbols, which follow in table order with the section's address
// added: main is 0 + 0x1000. weak_fn gets kind 7, the one the Symbols test reads back as local.
TEST(TekhexWriting, SymbolRecords) {
  scratch_dir dir;
  static zob_symbol symbols[5];
  static zob_symbol *table[5];
  auto add = [](zob *z) {
    zob_section *text = z->sections, *data = text->next;
    symbols[0] = {z, "main", 0, SYM_GLOBAL | SYM_FUNCTION, text, {}};
    symbols[1] = {z, "counter", 0, SYM_LOCAL, data, {}};
    symbols[2] = {z, "limit", 0x99, SYM_GLOBAL, &zob_abs_section, {}};
    symbols[3] = {z, "weak_fn", 0, SYM_WEAK, text, {}};
    symbols[4] = {z, "", 0, 0, text, {}};  // no class: left out
    for (int i = 0; i < 5; i++) table[i] = &symbols[i];
    z->symbols = table;
    z->symbol_count = 5;
  };
  // Chunks are made for every loaded section at the first store, and the
  // newest comes out first.
  EXPECT_EQ(written(dir, {{".text", LOADED, 0x1000, "\xc3"}, {".data", LOADED, 0x3000, "*"}}, add),
            "%4A627430002A00000000000000000000000000000000000000000000000000000000000000\n"
            "%4A62841000C300000000000000000000000000000000000000000000000000000000000000\n"
            "%163225.text14100041001\n"
            "%163FB5.data14300043001\n"
            "%163E35.text34main41000\n"
            "%193755.data87counter43000\n"
            "%1535C5*ABS*25limit299\n"
            "%193765.text47weak_fn41000\n" +
                end_line);
}

TEST(TekhexWriting, CommonAndUndefinedSymbolsRefused) {
  scratch_dir dir;
  for (zob_section *section : {&zob_com_section, &zob_und_section}) {
    SCOPED_TRACE(section->name);
    static zob_symbol symbol;
    static zob_symbol *table[1] = {&symbol};
    static zob_section *chosen;
    // Kept apart from the declaration, because a static's initialiser runs only in the first round
    // and the second would then test the common section again.
    chosen = section;
    std::string path = dir.file("out.tek");
    // The section and its contents are in place before the symbol is added, so the false result
    // comes from the close.
    EXPECT_FALSE(write_object(path, "tekhex", {{".text", LOADED, 0, "x"}}, [](zob *z) {
      symbol = {z, "ext", 0, SYM_GLOBAL, chosen, {}};
      z->symbols = table;
      z->symbol_count = 1;
    }));
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
    // Nothing is left in the file, not even the data of .text, which was stored without error.
    EXPECT_EQ(testsupport::read_file(path), "");
  }
}

TEST(TekhexRoundTrip, ContentsRangesAndSymbols) {
  scratch_dir dir;
  std::string path = dir.file("round.tek");
  std::string data = counting(40, 0xf0);
  // Zeros among other bytes must come back in place, although 32-byte runs of nothing but zeros
  // are left out of the file.
  data[10] = data[11] = '\0';
  static zob_symbol symbols[3];
  static zob_symbol *table[3];
  ASSERT_TRUE(write_object(path, "tekhex",
                           {{".text", LOADED, 0x1000, counting(100, 1)},
                            {".data", LOADED, 0x20000, data},
                            {".bss", SEC_ALLOC, 0x30000, std::string(16, '\0')}},
                           [](zob *z) {
                             zob_section *text = z->sections, *data = text->next;
                             symbols[0] = {z, "start", 4, SYM_GLOBAL, text, {}};
                             symbols[1] = {z, "table", 8, SYM_LOCAL, data, {}};
                             symbols[2] = {z, "size", 0x1234, SYM_GLOBAL, &zob_abs_section, {}};
                             for (int i = 0; i < 3; i++) table[i] = &symbols[i];
                             z->symbols = table;
                             z->symbol_count = 3;
                           }));
  holder z(read_object(path));
  ASSERT_NE(z.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(z->target, &zob_tekhex_vec);
  // Names and ranges are part of this format, so .bss comes back too, unlike in S-records, and
  // reads as zeros because no data record covers it.
  EXPECT_EQ(sections_of(z), (std::vector<section_view>{{".text", 0x1000, 100, counting(100, 1)},
                                                       {".data", 0x20000, 40, data},
                                                       {".bss", 0x30000, 16, std::string(16, '\0')}}));
  zob_symbol *read[4];
  ASSERT_EQ(z->target->fill_symbol_table(z, read), 3);
  EXPECT_STREQ(read[0]->name, "start");
  // Written as the address 0x1004 and made relative to .text again on reading, where a symbol
  // S-record would have returned the address.
  EXPECT_EQ(read[0]->value, 4u);
  EXPECT_STREQ(read[0]->section->name, ".text");
  EXPECT_EQ(read[0]->flags, SYM_GLOBAL);
  EXPECT_STREQ(read[1]->name, "table");
  EXPECT_EQ(read[1]->value, 8u);
  EXPECT_EQ(read[1]->flags, SYM_LOCAL);
  EXPECT_EQ(read[2]->section, &zob_abs_section);
  EXPECT_EQ(read[2]->value, 0x1234u);
}

}  // namespace
