// Complex relocations: the prefix expressions of their symbols, evaluated
// over an output with sections and a link table, and the application of a
// value to a field its addend describes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf_link/elf_link_fixture.h"
#include "zob/elf/link/elf_complex_relocs.h"

namespace {

using elflinktest::assert_capture;
using elflinktest::link_fixture;
using elflinktest::message_capture;

// An output with .text at 0x1000 (0x100 bytes) and .data at 0x2000, "foo"
// at .text + 0x10, "bar" at .data + 4, and an input whose local "loc" lies
// 8 bytes into the output .data.
struct expression_fixture : link_fixture {
  zob_elf_final_link_state state{};
  zob *input = nullptr;
  // Holds a copy of the symbols, so the buffer they were read into can be freed in the
  // constructor.
  std::vector<zob_elf_symbol_entry> locals;
  expression_fixture() {
    zob_section *text = out_section(".text", SEC_ALLOC | SEC_CODE);
    zob_section *data = out_section(".data", SEC_ALLOC);
    text->vma = 0x1000;
    text->size = 0x100;
    data->vma = 0x2000;
    data->size = 0x40;
    // Each output section is its own output section, so a symbol defined directly in it resolves
    // against that section's vma: "foo" is 0x1000 + 0x10 = 0x1010.
    text->output_section = text;
    data->output_section = data;
    defined("foo", text)->base.u.def.value = 0x10;
    defined("bar", data)->base.u.def.value = 4;
    // Picking this one by mistake would give 0x1080 where the local gives 0x2008, so the row for
    // "loc" tells the two apart.
    defined("loc", text)->base.u.def.value = 0x80;  // the local one wins
    state.job = &job;
    state.output = output;
    input = object("locals.c", "static int loc = 5;\nint *get(void) { return &loc; }\n");
    // Leaves input null when the object could not be made. The tests therefore assert on f.input
    // before their first eval.
    if (input == nullptr) return;
    zob_section *in_data = zob_section_by_name(input, ".data");
    in_data->output_section = data;
    // The local sits at the start of the input's .data, so its address is 0x2000 + 8 + 0 = 0x2008.
    in_data->output_offset = 8;
    zob_elf_file_info *info = zob_elf_info(input);
    // In an ELF symbol table header sh_info is the index of the first non-local symbol, which
    // makes it the number of locals, the null symbol included.
    uint64_t count = info->symtab_hdr.sh_info;
    zob_elf_symbol_entry *read =
        zob_elf_get_elf_syms(input, &info->symtab_hdr, count, 0, nullptr, nullptr, nullptr);
    if (read != nullptr) locals.assign(read, read + count);
    free(read);
  }
  // The evaluator moves a cursor through the text and 0x1234 is the value that "." stands for.
  // When end is given it receives the final cursor, whether or not the evaluation succeeded.
  bool eval(const char *text, uint64_t *result, bool is_signed = false, const char **end = nullptr) {
    const char *cursor = text;
    bool ok = _zob_elf_eval_reloc_expression(result, &cursor, input, &state, 0x1234,
                                             locals.data(), locals.size(), is_signed);
    if (end != nullptr) *end = cursor;
    return ok;
  }
};

TEST(ComplexRelocExpr, Operators) {
  expression_fixture f;
  ASSERT_NE(f.input, nullptr);
  const uint64_t all = ~uint64_t{0};
  // Operators come before their operands, numbers after # are hexadecimal, and the number after s
  // or S is the length of the name. In "<<#1:#41" the count is 65, taken as 1, so the result is 2.
  // The two value columns differ where the sign matters: 0xfffffffffffffff6 divided by 2 is
  // 0x7ffffffffffffffb unsigned but -5 signed. The last row nests: (0xf0 & 0x3c) - foo is 0x30 -
  // 0x1010, wrapped to 64 bits.
  struct {
    const char *text;
    uint64_t unsigned_value;
    uint64_t signed_value;
  } rows[] = {
      {".", 0x1234, 0x1234},
      {"#10", 0x10, 0x10},
      {"#ffffffffffffffff", all, all},
      {"s3:foo", 0x1010, 0x1010},
      {"S3:bar", 0x2004, 0x2004},
      {"s3:loc", 0x2008, 0x2008},
      {"S5:.text", 0x1000, 0x1000},
      {"S9:.text.end", 0x1100, 0x1100},
      {"s9:.data.end", 0x2040, 0x2040},
      {"+s3:foo:#10", 0x1020, 0x1020},
      {"-#5:#7", all - 1, all - 1},
      {">>#ffffffffffffffff:#4", 0x0fffffffffffffff, all},
      {"<<#1:#4", 0x10, 0x10},
      {"<<#1:#41", 2, 2},  // counts taken modulo 64
      {"0-#1", all, all},
      {"0-:#2", all - 1, all - 1},
      {"~#0", all, all},
      {"!#0", 1, 1},
      {"!#5", 0, 0},
      {"==#3:#3", 1, 1},
      {"!=#3:#3", 0, 0},
      {"<=#3:#4", 1, 1},
      {">=#3:#4", 0, 0},
      {"<#ffffffffffffffff:#1", 0, 1},
      {">#ffffffffffffffff:#1", 1, 0},
      {"<=#ffffffffffffffff:#1", 0, 1},
      {"&&#1:#0", 0, 0},
      {"||#1:#0", 1, 1},
      {"*#3:#4", 12, 12},
      {"*#8000000000000000:#2", 0, 0},
      {"/#c:#5", 2, 2},
      {"/#fffffffffffffff6:#2", 0x7ffffffffffffffb, all - 4},
      {"%#c:#5", 2, 2},
      {"%#fffffffffffffff9:#2", 1, all},
      {"^#f:#3", 0xc, 0xc},
      {"|#1:#2", 3, 3},
      {"&#3:#6", 2, 2},
      {"+#ffffffffffffffff:#2", 1, 1},
      {"-&#f0:#3c:s3:foo", 0x30 - 0x1010ull, 0x30 - 0x1010ull},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    uint64_t value = 0;
    ASSERT_TRUE(f.eval(r.text, &value)) << zob_error_message(zob_get_error());
    EXPECT_EQ(value, r.unsigned_value);
    ASSERT_TRUE(f.eval(r.text, &value, true));
    EXPECT_EQ(value, r.signed_value);
  }
}

TEST(ComplexRelocExpr, CursorStopsAfterTheOperand) {
  expression_fixture f;
  ASSERT_NE(f.input, nullptr);
  // Nothing separates the two operands. The length 3 alone ends the first name, so the cursor must
  // rest on the second S.
  const char *text = "s3:fooS3:bar";
  const char *end = nullptr;
  uint64_t value = 0;
  ASSERT_TRUE(f.eval(text, &value, false, &end));
  EXPECT_EQ(value, 0x1010u);
  EXPECT_STREQ(end, "S3:bar");
  // end serves as both input and output. This works because eval takes the text pointer by value
  // and writes *end last.
  ASSERT_TRUE(f.eval(end, &value, false, &end));
  EXPECT_EQ(value, 0x2004u);
  EXPECT_STREQ(end, "");
}

TEST(ComplexRelocExpr, Failures) {
  expression_fixture f;
  ASSERT_NE(f.input, nullptr);
  // One # and 4096 digits, 4097 characters in total, must be refused and not cut short.
  std::string too_long = "#" + std::string(4096, '1');
  // A null message means that the failure must be silent. "s9:foo" and "s4:foo" claim more
  // characters than remain, and "+#1" lacks its second operand. The signed rows with
  // 0x8000000000000000 and -1 have a quotient of 2^63, which int64_t cannot hold, so both / and %
  // are refused. The last row shows that an operand's error comes out through the operator around
  // it.
  struct {
    std::string text;
    bool is_signed;
    zob_error_code code;
    const char *message;
  } rows[] = {
      {"", false, zob_err_invalid_op, nullptr},
      {too_long, false, zob_err_invalid_op, nullptr},
      {"s9:foo", false, zob_err_invalid_op, nullptr},
      {"s4:foo", false, zob_err_invalid_op, nullptr},
      {"s", false, zob_err_invalid_op, nullptr},
      {"+#1", false, zob_err_invalid_op, nullptr},
      {"+#1:", false, zob_err_invalid_op, nullptr},
      {"?#1", false, zob_err_invalid_op, "unknown operator '?' in complex symbol"},
      {"/#1:#0", false, zob_err_invalid_op, nullptr},
      {"%#1:#0", true, zob_err_invalid_op, nullptr},
      {"/#8000000000000000:#ffffffffffffffff", true, zob_err_invalid_op, nullptr},
      {"%#8000000000000000:#ffffffffffffffff", true, zob_err_invalid_op, nullptr},
      {"s3:zzz", false, zob_err_bad_value, "undefined symbol reference in complex symbol: zzz"},
      {"S3:zzz", false, zob_err_bad_value, "undefined section reference in complex symbol: zzz"},
      {"+#1:s3:zzz", false, zob_err_bad_value, "undefined symbol reference in complex symbol: zzz"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text.substr(0, 40));
    // Made anew for each row, so that the size check below counts this row's messages alone.
    message_capture messages;
    zob_set_error(zob_err_ok);
    uint64_t value = 0;
    EXPECT_FALSE(f.eval(r.text.c_str(), &value, r.is_signed));
    EXPECT_EQ(zob_get_error(), r.code);
    if (r.message == nullptr) {
      EXPECT_TRUE(messages.messages.empty());
    } else {
      ASSERT_EQ(messages.messages.size(), 1u);
      EXPECT_NE(messages.messages[0].find(r.message), std::string::npos) << messages.messages[0];
    }
  }
  // Unsigned, INT64_MIN / -1 is an ordinary quotient.
  uint64_t value = 1;
  // The dividend is smaller than the divisor when both are unsigned, so the quotient is 0.
  // Starting value at 1 shows that the 0 was really stored.
  ASSERT_TRUE(f.eval("/#8000000000000000:#ffffffffffffffff", &value));
  EXPECT_EQ(value, 0u);
}

// Packs a field description into an addend: start from bit 0, length from bit 6, word size from
// bit 18, chunk size from bit 22, then three flags at bits 27 to 29. addend(15, 8, 4, 4, true) is
// 0x910020f. Nothing is masked, so a start above 63 would spill into the length.
uint64_t addend(uint32_t start, uint32_t length, uint32_t word, uint32_t chunk, bool lsb0,
                bool is_signed = false, bool truncate = false) {
  return uint64_t{start} | uint64_t{length} << 6 | uint64_t{word} << 18 | uint64_t{chunk} << 22 |
         uint64_t{lsb0} << 27 | uint64_t{is_signed} << 28 | uint64_t{truncate} << 29;
}

// Files of each byte order to apply relocations for, and a section whose
// size bounds the words.
struct apply_fixture {
  // The byte order comes from the output file passed to the call, so there is one fixture for
  // each.
  link_fixture little{"elf32-little"};
  link_fixture big{"elf32-big"};
  zob_section section{};
  // Kept after apply returns, so that tests can look at what was written, or at what was left
  // alone.
  std::vector<uint8_t> bytes;
  zob_reloc_result apply(bool big_endian, std::vector<uint8_t> start, uint64_t encoded,
                         uint64_t value, uint64_t offset = 0) {
    bytes = std::move(start);
    // The size must follow the new buffer, since it is what the word is checked against; a stale
    // size would let a word reach past the bytes.
    section.size = bytes.size();
    zob_elf_reloc_entry reloc{offset, 0, static_cast<int64_t>(encoded)};
    return zob_elf_apply_complex_reloc(big_endian ? big.output : little.output, &section,
                                       bytes.data(), &reloc, value);
  }
};

TEST(ComplexRelocApply, Fields) {
  apply_fixture f;
  const std::vector<uint8_t> word{0x44, 0x33, 0x22, 0x11};
  // lsb0, start 15, length 8: bits 8-15.
  EXPECT_EQ(f.apply(false, word, addend(15, 8, 4, 4, true), 0xab), ZOB_RR_OK);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x44, 0xab, 0x22, 0x11}));
  // Numbered from the top: start 0, length 6 is the top 6 bits (shift 26).
  EXPECT_EQ(f.apply(false, {0, 0, 0, 0}, addend(0, 6, 4, 4, false), 0x3f), ZOB_RR_OK);
  // 0x3f << 26 is 0xfc000000, and little-endian order puts that top byte last.
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0, 0, 0, 0xfc}));
  // Big-endian 16-bit chunks: high half first, written back in place.
  EXPECT_EQ(f.apply(true, {0x11, 0x22, 0x33, 0x44}, addend(7, 8, 4, 2, true), 0xaa), ZOB_RR_OK);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xaa}));
  // Start 23 gives the shift 23 + 1 - 8 = 16, so the field lies in the first chunk: 0x1122 becomes
  // 0x11aa.
  EXPECT_EQ(f.apply(true, {0x11, 0x22, 0x33, 0x44}, addend(23, 8, 4, 2, true), 0xaa), ZOB_RR_OK);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x11, 0xaa, 0x33, 0x44}));
  // Little-endian 16-bit chunks: the first chunk is still the high half.
  EXPECT_EQ(f.apply(false, {0x11, 0x22, 0x33, 0x44}, addend(7, 8, 4, 2, true), 0xaa), ZOB_RR_OK);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x11, 0x22, 0xaa, 0x44}));
  // An 8-byte word in one chunk, at an offset.
  EXPECT_EQ(f.apply(false, std::vector<uint8_t>(10, 0), addend(63, 8, 8, 8, true), 0x5a, 2),
            ZOB_RR_OK);
  EXPECT_EQ(f.bytes[9], 0x5a);
  // Truncate: a wide value is masked, no overflow.
  EXPECT_EQ(f.apply(false, {0, 0, 0, 0}, addend(3, 4, 4, 4, true, false, true), 0x1ff), ZOB_RR_OK);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x0f, 0, 0, 0}));
  // 0x1ff does not fit in 4 bits. The overflow is reported, yet the masked value 0xf is still
  // written, so callers cannot take this result to mean that the bytes are untouched.
  EXPECT_EQ(f.apply(false, {0, 0, 0, 0}, addend(3, 4, 4, 4, true), 0x1ff), ZOB_RR_OVERFLOW);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x0f, 0, 0, 0}));
  // A signed field of 8 bits.
  EXPECT_EQ(f.apply(false, {0, 0, 0, 0}, addend(7, 8, 4, 4, true, true), static_cast<uint64_t>(-128)),
            ZOB_RR_OK);
  EXPECT_EQ(f.bytes[0], 0x80);
  EXPECT_EQ(f.apply(false, {0, 0, 0, 0}, addend(7, 8, 4, 4, true, true), static_cast<uint64_t>(-129)),
            ZOB_RR_OVERFLOW);
}

TEST(ComplexRelocApply, RefusedEncodings) {
  apply_fixture f;
  const std::vector<uint8_t> word{1, 2, 3, 4};
  // Each row breaks one rule of the encoding or its place. "negative shift" gives 3 + 1 - 8 = -4;
  // "past the word's top" gives shift 33 in a 32-bit word; numbered from the top, 32 - 30 - 8 is
  // -6. "word past the section" would end at byte 6 of 4, and offset 5 starts beyond the end.
  struct {
    const char *what;
    uint64_t encoded;
    uint64_t offset;
  } rows[] = {
      {"chunk 0", addend(7, 8, 4, 0, true), 0},
      {"chunk 3", addend(7, 8, 3, 3, true), 0},
      {"word above 8", addend(7, 8, 9, 1, true), 0},
      {"word below the chunk", addend(7, 8, 2, 4, true), 0},
      {"word not a multiple", addend(7, 8, 6, 4, true), 0},
      {"length 0", addend(7, 0, 4, 4, true), 0},
      {"negative shift", addend(3, 8, 4, 4, true), 0},
      {"past the word's top", addend(40, 8, 4, 4, true), 0},
      {"numbered from the top, too long", addend(30, 8, 4, 4, false), 0},
      {"word past the section", addend(7, 8, 4, 4, true), 2},
      {"offset past the section", addend(7, 8, 1, 1, true), 5},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    assert_capture asserts;
    EXPECT_EQ(f.apply(false, word, r.encoded, 0xff, r.offset), ZOB_RR_OTHER);
    // The refusal has to come before the first write. The value 0xff would show up in these bytes
    // otherwise.
    EXPECT_EQ(f.bytes, word);
    EXPECT_EQ(assert_capture::count(), 1);
  }
  assert_capture asserts;
  // This encoding is valid, with shift 0 in a 4-byte word, so the null section is what gets it
  // refused. The call is made directly because apply always passes a section.
  zob_elf_reloc_entry reloc{0, 0, static_cast<int64_t>(addend(7, 8, 4, 4, true))};
  std::vector<uint8_t> bytes = word;
  EXPECT_EQ(zob_elf_apply_complex_reloc(f.little.output, nullptr, bytes.data(), &reloc, 1),
            ZOB_RR_OTHER);
  EXPECT_EQ(bytes, word);
}

}  // namespace
