// The headers of the fifteen target vectors and the lists built from them.
#include "zob/core/target_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The expected header values of one vector, written out by hand so that a change to a vector shows
// up as a failed row.
struct header_row {
  const zob_target *vector;
  const char *name;
  zob_flavour flavour;
  zob_byte_order data_order, header_order;
  std::uint32_t object_mask, section_mask;
  char leading_char, pad_char;
  unsigned name_max, priority;
  // The vector with the opposite byte order, or null where there is none.
  const zob_target *alternative;
};

// The tests loop over this table and not over the library's list, so a new vector is not checked
// until it gets a row. The two generic ELF vectors name each other as alternative, and both rows
// must change together.
const header_row header_rows[] = {
    {&zob_pe_i386_vec, "pe-i386", zob_flavour_coff, zob_endian_little, zob_endian_little, 0x181bf,
     0xea13f, '_', '/', 15, 0, nullptr},
    {&zob_pei_i386_vec, "pei-i386", zob_flavour_coff, zob_endian_little, zob_endian_little,
     0x181bf, 0xea13f, '_', '/', 15, 0, nullptr},
    {&zob_elf32_i386_vec, "elf32-i386", zob_flavour_elf, zob_endian_little, zob_endian_little,
     0x181ff, 0x3c1a13f, 0, '/', 15, 1, nullptr},
    {&zob_elf32_i386_vxworks_vec, "elf32-i386-vxworks", zob_flavour_elf, zob_endian_little,
     zob_endian_little, 0x181ff, 0x3c1a13f, 0, '/', 15, 1, nullptr},
    {&zob_elf32_i386_nacl_vec, "elf32-i386-nacl", zob_flavour_elf, zob_endian_little,
     zob_endian_little, 0x181ff, 0x3c1a13f, 0, '/', 15, 1, nullptr},
    {&zob_elf32_i386_sol2_vec, "elf32-i386-sol2", zob_flavour_elf, zob_endian_little,
     zob_endian_little, 0x181ff, 0x3c1a13f, 0, '/', 15, 1, nullptr},
    {&zob_elf32_i386_freebsd_vec, "elf32-i386-freebsd", zob_flavour_elf, zob_endian_little,
     zob_endian_little, 0x181ff, 0x3c1a13f, 0, '/', 15, 0, nullptr},
    {&zob_elf32_little_vec, "elf32-little", zob_flavour_elf, zob_endian_little, zob_endian_little,
     0x181ff, 0x3c1a13f, 0, '/', 15, 2, &zob_elf32_big_vec},
    {&zob_elf32_big_vec, "elf32-big", zob_flavour_elf, zob_endian_big, zob_endian_big, 0x181ff,
     0x3c1a13f, 0, '/', 15, 2, &zob_elf32_little_vec},
    {&zob_srec_vec, "srec", zob_flavour_srec, zob_endian_unknown, zob_endian_unknown, 0x1bf, 0x177,
     0, ' ', 16, 0, nullptr},
    {&zob_symbolsrec_vec, "symbolsrec", zob_flavour_srec, zob_endian_unknown, zob_endian_unknown,
     0x1bf, 0x177, 0, ' ', 16, 0, nullptr},
    {&zob_verilog_vec, "verilog", zob_flavour_verilog, zob_endian_unknown, zob_endian_unknown,
     0x1bf, 0x177, 0, ' ', 16, 0, nullptr},
    {&zob_tekhex_vec, "tekhex", zob_flavour_tekhex, zob_endian_unknown, zob_endian_unknown, 0x1bf,
     0x177, 0, ' ', 16, 0, nullptr},
    {&zob_ihex_vec, "ihex", zob_flavour_ihex, zob_endian_unknown, zob_endian_unknown, 0, 0x103, 0,
     ' ', 16, 0, nullptr},
    {&zob_binary_vec, "binary", zob_flavour_unknown, zob_endian_unknown, zob_endian_unknown, 0x2,
     0x17b, 0, ' ', 16, 255, nullptr},
};

TEST(TargetVectors, HeadersOfAllFifteen) {
  for (const header_row &row : header_rows) {
    // Adds the vector's name to a failure message, as the checks in the loop share the same lines.
    SCOPED_TRACE(row.name);
    const zob_target *v = row.vector;
    EXPECT_STREQ(v->target_name, row.name);
    EXPECT_EQ(v->flavour, row.flavour);
    EXPECT_EQ(v->data_byte_order, row.data_order);
    EXPECT_EQ(v->header_byte_order, row.header_order);
    EXPECT_EQ(v->object_flag_mask, row.object_mask);
    EXPECT_EQ(v->section_flag_mask, row.section_mask);
    EXPECT_EQ(v->symbol_leading_char, row.leading_char);
    EXPECT_EQ(v->archive_pad_char, row.pad_char);
    EXPECT_EQ(v->archive_name_max, row.name_max);
    EXPECT_EQ(v->match_priority, row.priority);
    // Compares addresses, so an equal copy of the right vector would not pass.
    EXPECT_EQ(v->alternative_target, row.alternative);
  }
}

// Slots 0-17 follow the data and header byte order: little-endian vectors
// read 01 02 .. as 0x..0201, the rest big-endian.
TEST(TargetVectors, ByteOrderSlots) {
  // The first byte has its top bit set, so the signed reads can show sign extension.
  const std::uint8_t bytes[8] = {0x81, 2, 3, 4, 5, 6, 7, 8};
  for (const header_row &row : header_rows) {
    SCOPED_TRACE(row.name);
    const zob_target *v = row.vector;
    // Vectors with unknown byte order count as big-endian here. The data order also decides the
    // header checks, which works because the two orders are equal in each row of the table.
    bool little = row.data_order == zob_endian_little;
    EXPECT_EQ(v->data_get16(bytes), little ? 0x0281u : 0x8102u);
    EXPECT_EQ(v->header_get32(bytes), little ? 0x04030281u : 0x81020304u);
    EXPECT_EQ(v->data_get64(bytes), little ? 0x0807060504030281ull : 0x8102030405060708ull);
    // Big-endian gives 0x8102, which as a signed 16-bit value is 0x8102 - 0x10000 = -0x7efe.
    // Little-endian gives 0x0281, which stays positive.
    EXPECT_EQ(v->header_get_signed16(bytes), little ? 0x0281 : -0x7efe);
    std::uint8_t out[4] = {};
    v->data_put32(0x11223344, out);
    // The first stored byte settles the order: 0x44 is the low end of the value and 0x11 the high
    // end.
    EXPECT_EQ(out[0], little ? 0x44 : 0x11);
  }
}

// Compares function pointers, so the slots must hold the public functions themselves and not
// wrappers with the same result.
TEST(TargetVectors, HeaderSidedSlotsAreThePublicReaders) {
  EXPECT_EQ(zob_pe_i386_vec.data_get32, zob_get_le32);
  EXPECT_EQ(zob_elf32_big_vec.header_put64, zob_put_be64);
  EXPECT_EQ(zob_srec_vec.data_get_signed32, zob_get_signed_be32);
}

TEST(TargetLists, RecognitionListInOrder) {
  // Ten names for a list of eleven: pei-i386 is left out here and checked on its own. The order is
  // part of the test, including binary ahead of ihex.
  const char *expected[] = {"pe-i386", "elf32-i386", "elf32-little", "elf32-big", "srec",
                            "symbolsrec", "verilog", "tekhex", "binary", "ihex"};
  // pei-i386 sits second in the list itself.
  std::vector<std::string> names;
  for (const zob_target *const *t = zob_target_list; *t != nullptr; ++t)
    names.push_back((*t)->target_name);
  // Stops the test on a wrong length, because the lines below index and erase by position and the
  // last loop would run past the ten expected names.
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names[1], "pei-i386");
  // Removing the second entry lines up the remaining indexes with the expected names.
  names.erase(names.begin() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], expected[i]);
}

TEST(TargetLists, NameListIsTheRecognitionListInOrder) {
  const char **names = zob_target_name_list();
  ASSERT_NE(names, nullptr);
  std::size_t n = 0;
  // Walks both lists with one index until the null that ends the names. The count check afterwards
  // catches a name list that ends early.
  for (; names[n] != nullptr; ++n) EXPECT_STREQ(names[n], zob_target_list[n]->target_name);
  EXPECT_EQ(n, 11u);
  EXPECT_STREQ(names[0], "pe-i386");
  // The caller releases the array with a single free; the strings in it are not freed one by one.
  std::free(names);
}

TEST(TargetLists, SearchStopsAtTheFirstAccepted) {
  // A nonzero return accepts a target and ends the search. The S-record and other text formats
  // have unknown byte order, not big, so they are passed over.
  auto big = [](const zob_target *t, void *) {
    return t->data_byte_order == zob_endian_big ? 1 : 0;
  };
  EXPECT_EQ(zob_search_targets(big, nullptr), &zob_elf32_big_vec);
  auto none = [](const zob_target *, void *) { return 0; };
  EXPECT_EQ(zob_search_targets(none, nullptr), nullptr);
}

// The stubs are called with null descriptors, so they must answer without looking at the file. The
// error is cleared before each failing call, so that the code seen afterwards comes from that
// call.
TEST(TargetStubs, FillersSetTheirErrors) {
  zob_set_error(zob_err_ok);
  EXPECT_FALSE(zob_binary_vec.make_empty[zob_format_unknown](nullptr));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_binary_vec.recognize[zob_format_core](nullptr), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  zob_set_error(zob_err_ok);
  // Here -1 reports an error, while the 0 from the ihex vector below is a normal answer meaning no
  // symbols.
  EXPECT_EQ(zob_pe_i386_vec.dynamic_symbol_table_size(nullptr), -1);
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_EQ(zob_binary_vec.reloc_table_size(nullptr, nullptr), 8);
  // The slot starts as a made-up non-null value, never dereferenced, so the null stored by the
  // call can be seen. Even with 0 relocations the caller must provide room for that ending null.
  zob_reloc_entry *relocs[1] = {reinterpret_cast<zob_reloc_entry *>(1)};
  EXPECT_EQ(zob_binary_vec.fill_reloc_table(nullptr, nullptr, relocs, nullptr), 0);
  EXPECT_EQ(relocs[0], nullptr);
  EXPECT_TRUE(zob_elf32_i386_vec.set_private_flags(nullptr, 0));
  EXPECT_EQ(zob_ihex_vec.symbol_table_size(nullptr), 0);
}

}  // namespace
