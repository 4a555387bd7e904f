// The generic relocation-code names and the stab type-code names.
#include <set>
#include <string>

#include "tests/zob_symbols/fixture.h"

namespace {

// These tests look up printable names for numeric codes, first for relocation codes and then for
// stab types. Each lookup is checked both on a list of known pairs and by a sweep over a range of
// codes. The sweeps catch what the lists can't: a gap or duplicate among the relocation names, or
// a stab name at a code that should have none. Codes outside the tables answer null.
TEST(RelocNames, NumberedAsTheFamiliesGo) {
  struct {
    zob_reloc_id code;
    const char *name;
  } cases[] = {
      {0, "@@uninitialized@@"},
      {1, "ZOB_RELOC_64"},
      {ZOB_RELOC_32, "ZOB_RELOC_32"},
      {ZOB_RELOC_16, "ZOB_RELOC_16"},
      {ZOB_RELOC_8, "ZOB_RELOC_8"},
      {ZOB_RELOC_32_PCREL, "ZOB_RELOC_32_PCREL"},
      {ZOB_RELOC_16_PCREL, "ZOB_RELOC_16_PCREL"},
      {ZOB_RELOC_8_PCREL, "ZOB_RELOC_8_PCREL"},
      {ZOB_RELOC_32_SECREL, "ZOB_RELOC_32_SECREL"},
      {ZOB_RELOC_SIZE32, "ZOB_RELOC_SIZE32"},
      {37, "ZOB_RELOC_SIZE64"},
      {56, "ZOB_RELOC_32_BASEREL"},
      {ZOB_RELOC_RVA, "ZOB_RELOC_RVA"},
      {ZOB_RELOC_NONE, "ZOB_RELOC_NONE"},
      {197, "ZOB_RELOC_HI16"},
      {202, "ZOB_RELOC_LO16_PCREL"},
      {342, "ZOB_RELOC_MN10300_21"},
      {ZOB_RELOC_386_GOT32, "ZOB_RELOC_386_GOT32"},
      {344, "ZOB_RELOC_386_PLT32"},
      {348, "ZOB_RELOC_386_RELATIVE"},
      {356, "ZOB_RELOC_386_TLS_LDM"},
      {362, "ZOB_RELOC_386_TLS_TPOFF32"},
      {ZOB_RELOC_386_IRELATIVE, "ZOB_RELOC_386_IRELATIVE"},
      {ZOB_RELOC_CTOR, "ZOB_RELOC_CTOR"},
      {ZOB_RELOC_VTABLE_INHERIT, "ZOB_RELOC_VTABLE_INHERIT"},
      {ZOB_RELOC_VTABLE_ENTRY, "ZOB_RELOC_VTABLE_ENTRY"},
      {ZOB_RELOC_UNUSED, "@@overflow: ZOB_RELOC_UNUSED@@"},
  };
  for (const auto &c : cases) EXPECT_STREQ(zob_reloc_code_name(c.code), c.name) << c.code;
  EXPECT_EQ(ZOB_RELOC_386_IRELATIVE, 366u);
  // ZOB_RELOC_UNUSED is 1894, the last code with a text, so 1895 is the first one past the table.
  EXPECT_EQ(zob_reloc_code_name(1895), nullptr);
  EXPECT_EQ(zob_reloc_code_name(UINT32_MAX), nullptr);
}

TEST(RelocNames, OneTableOfDistinctNames) {
  std::set<std::string> seen;
  int blackfin_operators = 0;
  // The sweep starts at 1 and stops before ZOB_RELOC_UNUSED because the two end entries hold @@
  // marker texts, which don't have the prefix checked below.
  for (zob_reloc_id code = 1; code < ZOB_RELOC_UNUSED; code++) {
    const char *name = zob_reloc_code_name(code);
    ASSERT_NE(name, nullptr) << code;
    std::string text = name;
    // A name already in the set makes the insertion fail, which exposes a row that was entered
    // twice.
    EXPECT_TRUE(seen.insert(text).second) << text;
    if (text.rfind("ZOB_ARELOC_BFIN_", 0) == 0) {
      blackfin_operators++;
      // The 20 names with this prefix lie within a span of 47 codes, so the other codes in the
      // span carry the ordinary prefix.
      EXPECT_TRUE(code >= 739 && code <= 785) << code;
    } else {
      EXPECT_EQ(text.rfind("ZOB_RELOC_", 0), 0u) << text;
    }
  }
  EXPECT_EQ(blackfin_operators, 20);
  // Codes 1 to 1893 each add one name; a smaller set would mean duplicates.
  EXPECT_EQ(seen.size(), 1893u);
}

TEST(StabNames, NamedCodes) {
  const std::pair<uint32_t, const char *> named[] = {
      {0x0a, "INDR"},   {0x14, "SETA"},   {0x16, "SETT"},   {0x18, "SETD"},  {0x1a, "SETB"},
      {0x1c, "SETV"},   {0x1e, "WARNING"}, {0x20, "GSYM"},  {0x22, "FNAME"}, {0x24, "FUN"},
      {0x26, "STSYM"},  {0x28, "LCSYM"},  {0x2a, "MAIN"},   {0x2c, "ROSYM"}, {0x2e, "BNSYM"},
      {0x30, "PC"},     {0x32, "NSYMS"},  {0x34, "NOMAP"},  {0x38, "OBJ"},   {0x3c, "OPT"},
      {0x40, "RSYM"},   {0x42, "M2C"},    {0x44, "SLINE"},  {0x46, "DSLINE"}, {0x48, "BSLINE"},
      {0x4a, "DEFD"},   {0x4c, "FLINE"},  {0x4e, "ENSYM"},  {0x50, "EHDECL"}, {0x54, "CATCH"},
      {0x60, "SSYM"},   {0x62, "ENDM"},   {0x64, "SO"},     {0x66, "OSO"},   {0x6c, "ALIAS"},
      {0x80, "LSYM"},   {0x82, "BINCL"},  {0x84, "SOL"},    {0xa0, "PSYM"},  {0xa2, "EINCL"},
      {0xa4, "ENTRY"},  {0xc0, "LBRAC"},  {0xc2, "EXCL"},   {0xc4, "SCOPE"}, {0xd0, "PATCH"},
      {0xe0, "RBRAC"},  {0xe2, "BCOMM"},  {0xe4, "ECOMM"},  {0xe8, "ECOML"}, {0xea, "WITH"},
      {0xf0, "NBTEXT"}, {0xf2, "NBDATA"}, {0xf4, "NBBSS"},  {0xf6, "NBSTS"}, {0xf8, "NBLCS"},
      {0xfe, "LENG"},
  };
  ASSERT_EQ(std::size(named), 56u);
  // The named codes are collected here so that the sweep below can skip them and demand null for
  // the rest.
  std::set<uint32_t> codes;
  for (const auto &[code, name] : named) {
    EXPECT_STREQ(zob_stab_code_name(code), name) << std::hex << code;
    codes.insert(code);
  }
  // Every other code, the ends of the table and beyond it, has no name.
  int unnamed = 0;
  // The sweep runs to 0x1ff, past the largest value of one byte, so a lookup that cut the code to
  // 8 bits would wrongly find 0x0a again at 0x10a.
  for (uint32_t code = 0; code < 0x200; code++) {
    if (codes.count(code) != 0) continue;
    EXPECT_EQ(zob_stab_code_name(code), nullptr) << std::hex << code;
    unnamed++;
  }
  // This total holds only if the 56 listed codes are distinct and all below 0x200.
  EXPECT_EQ(unnamed, 0x200 - 56);
  for (uint32_t code : {0u, 9u, 0x0bu, 0x36u, 255u, UINT32_MAX})
    EXPECT_EQ(zob_stab_code_name(code), nullptr) << code;
}

}  // namespace
