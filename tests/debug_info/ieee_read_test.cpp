// The IEEE-695 reader on records built byte by byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarrix/debug_read/ieee_reader.h"
#include "tests/debug_info/ieee_bytes.h"
#include "tests/debug_info/recording_writer.h"

namespace {

using ieee_bytes::read;
using ieee_bytes::records;

// A reader state over bytes, for the field readers.
struct field_reader {
  // The state and the cursor point into this string and into the file member, so an object of this
  // type must not be copied or moved once it is built.
  std::string bytes;
  ieee_bytes::fake_file file;
  ieee_reader_state state{};
  const uint8_t *cursor;
  explicit field_reader(std::string b) : bytes(std::move(b)) {
    state.info = debug_new_handle();
    debug_set_filename(state.info, "u");
    state.file = &file.file;
    state.bytes = reinterpret_cast<const uint8_t *>(bytes.data());
    state.end = state.bytes + bytes.size();
    // An empty block stack has its top at the first slot.
    state.block_top = state.blocks;
    cursor = state.bytes;
  }
  // Counts the bytes consumed so far, which shows whether a failed or absent field moved the
  // cursor.
  size_t used() const { return static_cast<size_t>(cursor - state.bytes); }
};

bool has(const std::vector<std::string> &log, const std::string &line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

TEST(IeeeRead, EmptyDataAndOneUnit) {
  auto r = read("");
  // No bytes at all is a valid input that produces no unit, not an error.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.info->units, nullptr);
  r = read(records().raw({0xf8, 0x01, 0x00, 0x03, 'a', 'b', 'c', 0xf9}).bytes);
  EXPECT_TRUE(r.ok) << r.err;
  ASSERT_NE(r.info->units, nullptr);
  EXPECT_STREQ(r.info->units->files->filename, "abc");
}

TEST(IeeeRead, BlockStack) {
  // The unit is opened but never closed, and that is reported once the data runs out.
  auto r = read(records().bb(1, "u").bytes);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "t.o: blocks left on stack at end\n");
  records sixteen;
  // Sixteen nested blocks fill the stack exactly and still read well; the seventeenth is the first
  // to overflow. That case needs no closing records, since the read has already failed by then.
  for (int i = 0; i < 16; i++) sixteen.bb(3, "m");
  for (int i = 0; i < 16; i++) sixteen.be();
  r = read(sixteen.bytes);
  EXPECT_TRUE(r.ok) << r.err;
  records seventeen;
  for (int i = 0; i < 17; i++) seventeen.bb(3, "m");
  r = read(seventeen.bytes);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "t.o: stack overflow\n");
  r = read(records().be().bytes);
  EXPECT_EQ(r.err, "t.o: stack underflow\n");  // nothing after the 0xF9
  r = read(records().raw({0x05}).bytes);
  EXPECT_EQ(r.err, "t.o: 0x0: unexpected number (0x5)\n");
  r = read(records().raw({0xfa}).bytes);
  EXPECT_EQ(r.err, "t.o: 0x0: unexpected record type (0xfa)\n");
}

TEST(IeeeRead, Numbers) {
  uint64_t v = 1;
  // A lead byte of 0x80 plus n is followed by n bytes, highest first. So 0x84 takes 00 00 01 00
  // and gives 256, and 0x80 alone gives 0, using 1 + 4 + 1 = 6 bytes in total.
  field_reader a(records().raw({0x84, 0x00, 0x00, 0x01, 0x00, 0x80}).bytes);
  ASSERT_TRUE(ieee_read_number_field(&a.state, &a.cursor, &v));
  EXPECT_EQ(v, 256u);
  ASSERT_TRUE(ieee_read_number_field(&a.state, &a.cursor, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(a.used(), 6u);

  // A lead byte of 0x89 would mean nine bytes, more than a 64-bit value holds, so it does not
  // start a number. With a present flag the call succeeds, clears the flag and consumes nothing;
  // without one the same byte is an error.
  field_reader b(records().raw({0x89}).bytes);
  bool present = true;
  ASSERT_TRUE(ieee_read_number_field(&b.state, &b.cursor, &v, &present));
  EXPECT_FALSE(present);
  EXPECT_EQ(b.used(), 0u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ieee_read_number_field(&b.state, &b.cursor, &v));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "t.o: 0x0: invalid number (0x89)\n");

  // Here the lead byte is valid but two of its four bytes are missing. The present flag does not
  // excuse a truncated number.
  field_reader c(records().raw({0x84, 0x00, 0x01}).bytes);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ieee_read_number_field(&c.state, &c.cursor, &v, &present));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "t.o: unexpected end of debugging information\n");
}

TEST(IeeeRead, Names) {
  // 0xde puts the length in one byte and 0xdf in two, high byte first. The two names take 5 bytes
  // each, so the 0xe2 stands at offset 10, where it is either an absent name or an error,
  // depending on whether the present flag is passed.
  field_reader a(records().raw({0xde, 0x03, 'x', 'y', 'z', 0xdf, 0x00, 0x02, 'h', 'i', 0xe2})
                     .bytes);
  const char *name = nullptr;
  uint64_t length = 0;
  bool present = false;
  ASSERT_TRUE(ieee_read_name_field(&a.state, &a.cursor, &name, &length));
  EXPECT_EQ(std::string(name, length), "xyz");
  ASSERT_TRUE(ieee_read_name_field(&a.state, &a.cursor, &name, &length));
  EXPECT_EQ(std::string(name, length), "hi");
  ASSERT_TRUE(ieee_read_name_field(&a.state, &a.cursor, &name, &length, &present));
  EXPECT_FALSE(present);
  EXPECT_EQ(a.used(), 10u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ieee_read_name_field(&a.state, &a.cursor, &name, &length));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "t.o: 0xa: invalid string length (0xe2)\n");
  // The length claims five characters and only one follows.
  field_reader b(records().raw({0x05, 'a'}).bytes);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ieee_read_name_field(&b.state, &b.cursor, &name, &length, &present));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "t.o: unexpected end of debugging information\n");
}

TEST(IeeeRead, Expressions) {
  struct expression_case {
    // Numbers are pushed and operators work on the stack: 5 7 with 0xa5 gives 12. 0xd2 pushes a
    // section's base, so section 2 at 0x2000 plus 0x10 gives 0x2010. Any byte that is neither a
    // number nor an operator ends the expression, which must then leave one value: 5 7 followed by
    // 0xf9 leaves two and fails.
    std::vector<unsigned> bytes;
    bool ok;
    uint64_t value;
    // Text can be expected even when ok is true: the operator 0xa8 is reported as unsupported, yet
    // the value 5 still comes back. In the overflow case the error stands at offset 0xa, the
    // eleventh number, so ten values fit.
    std::string err;
  } cases[] = {
      {{0x05, 0x07, 0xa5, 0x90}, true, 12, ""},
      {{0x07, 0x05, 0xa6, 0x90}, true, 2, ""},  // a b - is a - b
      {{0x05, 0x07, 0xf9}, false, 0, "t.o: 0x0: expression stack mismatch (0x5)\n"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x90},
       false, 0, "t.o: 0xa: expression stack overflow (0xb)\n"},
      {{0x05, 0xa8, 0x90}, true, 5, "t.o: 0x1: unsupported IEEE expression operator (0xa8)\n"},
      {{0x05, 0xa5, 0x90}, false, 0, "t.o: 0x1: expression stack underflow (0xa5)\n"},
      {{0xd2, 0x02, 0x10, 0xa5, 0x90}, true, 0x2010, ""},
      {{0xd2, 0x07, 0x90}, false, 0, "t.o: 0x0: unknown section (0xd2)\n"},
      {{0x05, 0x06}, false, 0, "t.o: unexpected end of debugging information\n"},
  };
  for (const auto &c : cases) {
    records bytes;
    for (unsigned b : c.bytes) bytes.u8(b);
    field_reader f(bytes.bytes);
    uint64_t value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ieee_read_expression_value(&f.state, &f.cursor, &value), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    // The value is compared only after a successful read.
    if (c.ok) EXPECT_EQ(value, c.value);
  }
}

TEST(IeeeRead, ForwardTypeReferenceResolves) {
  records r;
  r.bb(1, "u").nn(0x20, "p").nn(0x21, "i");
  // Type 300 points at type 257, which is defined only by the next record. The reader has to hand
  // out a slot for 257 now and fill it in later.
  r.ty(300, 0x20, 'P').num(257);
  r.ty(257, 0x21, '!').num(2);
  r.atn(0x20, 300, 8).asn(0x40);
  r.be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  debug_name *p = result.info->units->files->globals->list;
  while (p != nullptr && p->kind != DEBUG_OBJECT_VARIABLE) p = p->next;
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "p");
  debug_info_handle *info = result.info;
  debug_type *type = p->u.variable->type;
  EXPECT_EQ(debug_get_type_kind(info, type), DEBUG_KIND_POINTER);
  debug_type *target = debug_get_target_type(info, type);
  // The pointer's target is still the slot itself, while the kind and size queries look through it
  // and find the 2-byte integer.
  ASSERT_EQ(target->kind, DEBUG_KIND_INDIRECT);
  EXPECT_EQ(debug_get_type_kind(info, target), DEBUG_KIND_INT);
  EXPECT_EQ(debug_get_type_size(info, target), 2u);
}

TEST(IeeeRead, BuiltinReferences) {
  // The references are a byte each: 48 is 32 + 16, a pointer to int; 57 is 32 + 25, where 25 is
  // the unsupported BCD type; and 60 is 32 + 28, where 28 is no known type. The two errors at
  // offsets 1 and 2 show that a failed reference still moves the cursor on.
  field_reader a(records().num(48).num(57).num(60).bytes);
  debug_type *type = nullptr;
  ASSERT_TRUE(ieee_read_type_reference(&a.state, &a.cursor, &type));
  EXPECT_EQ(debug_get_type_kind(a.state.info, type), DEBUG_KIND_POINTER);
  EXPECT_STREQ(debug_get_type_name(a.state.info, debug_get_target_type(a.state.info, type)),
               "int");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ieee_read_type_reference(&a.state, &a.cursor, &type));
  EXPECT_FALSE(ieee_read_type_reference(&a.state, &a.cursor, &type));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "t.o: 0x1: BCD float type not supported (0x39)\n"
            "t.o: 0x2: unknown builtin type (0x3c)\n");
}

// Every built-in index: its name, or the rejection.
TEST(IeeeRead, BuiltinTable) {
  struct builtin_case {
    uint64_t index;
    const char *name;
    debug_kind kind;
    uint64_t size;
  } cases[] = {
      {0, nullptr, DEBUG_KIND_VOID, 0},
      {1, "void", DEBUG_KIND_VOID, 0},
      {2, "signed char", DEBUG_KIND_INT, 1},
      {3, "unsigned char", DEBUG_KIND_INT, 1},
      {4, "signed short int", DEBUG_KIND_INT, 2},
      {5, "unsigned short int", DEBUG_KIND_INT, 2},
      {6, "signed long", DEBUG_KIND_INT, 4},
      {7, "unsigned long", DEBUG_KIND_INT, 4},
      {8, "signed long long", DEBUG_KIND_INT, 8},
      {9, "unsigned long long", DEBUG_KIND_INT, 8},
      {10, "float", DEBUG_KIND_FLOAT, 4},
      {11, "double", DEBUG_KIND_FLOAT, 8},
      {12, "long double", DEBUG_KIND_FLOAT, 12},
      {13, "long long double", DEBUG_KIND_FLOAT, 16},
      {14, "QUOTED STRING", DEBUG_KIND_ARRAY, 0},
      {15, "instruction address", DEBUG_KIND_INT, 4},
      {16, "int", DEBUG_KIND_INT, 4},
      {17, "unsigned", DEBUG_KIND_INT, 4},
      {18, "unsigned int", DEBUG_KIND_INT, 4},
      {19, "char", DEBUG_KIND_INT, 1},
      {20, "long", DEBUG_KIND_INT, 4},
      {21, "short", DEBUG_KIND_INT, 2},
      {22, "unsigned short", DEBUG_KIND_INT, 2},
      {23, "short int", DEBUG_KIND_INT, 2},
      {24, "signed short", DEBUG_KIND_INT, 2},
      {35, nullptr, DEBUG_KIND_POINTER, 4},
  };
  // The reader needs a position for its messages, and this single byte, 0x78, is the value shown
  // in parentheses in the errors below.
  field_reader f("x");
  for (const auto &c : cases) {
    debug_type *type = ieee_builtin_type(&f.state, f.state.bytes, c.index);
    ASSERT_NE(type, nullptr) << c.index;
    EXPECT_EQ(debug_get_type_kind(f.state.info, type), c.kind) << c.index;
    // Sizes are compared only for the integer and float entries; for the void, array and pointer
    // entries the size column is not checked.
    if (c.kind != DEBUG_KIND_POINTER && c.kind != DEBUG_KIND_ARRAY && c.kind != DEBUG_KIND_VOID)
      EXPECT_EQ(debug_get_type_size(f.state.info, type), c.size) << c.index;
    const char *name = debug_get_type_name(f.state.info, type);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.index;
    else
      EXPECT_STREQ(name, c.name) << c.index;
    // Asking a second time has to return the same type object, not an equal new one.
    EXPECT_EQ(ieee_builtin_type(&f.state, f.state.bytes, c.index), type) << "cached";
  }
  for (uint64_t rejected : {25u, 26u, 31u, 57u, 60u, 63u, 64u, 255u}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ieee_builtin_type(&f.state, f.state.bytes, rejected), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // 57 is 32 + 25, the pointer to the BCD type, so it gives the same message as 25 itself.
    bool bcd = rejected == 25 || rejected == 57;
    EXPECT_EQ(err, bcd ? "t.o: 0x0: BCD float type not supported (0x78)\n"
                       : "t.o: 0x0: unknown builtin type (0x78)\n")
        << rejected;
  }
}

TEST(IeeeRead, BlocksAndFunctions) {
  records r;
  r.bb(1, "u");
  // The block's fields are the name, two numbers, of which the second is the return type (16,
  // int), and the start address. The end address follows the closing record.
  r.bb(4, "f").num(0).num(16).expr(0x20);
  r.bb(6, "").num(0).num(0).expr(0x24);
  r.be().expr(0x28);
  r.be().expr(0x30);
  // This block stands at unit level, outside any function, and has a matching end, yet it must not
  // show up as a function or disturb the one before it.
  r.bb(6, "__XRYCPP").num(0).num(0).expr(0x40);
  r.be().expr(0x44);
  r.be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  debug_name *f = nullptr;
  int functions = 0;
  for (debug_name *n = result.info->units->files->globals->list; n != nullptr; n = n->next) {
    if (n->kind != DEBUG_OBJECT_FUNCTION) continue;
    f = n;
    functions++;
  }
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "f");
  EXPECT_EQ(functions, 1);  // the C++ pseudo function records nothing
  debug_block *outer = f->u.function->blocks;
  EXPECT_EQ(outer->start, 0x20u);
  // The end address in the record is the last byte of the block, and the model stores the one
  // after it, so 0x30 becomes 0x31, and 0x28 becomes 0x29 for the inner block.
  EXPECT_EQ(outer->end, 0x31u);
  ASSERT_NE(outer->children, nullptr);
  EXPECT_EQ(outer->children->start, 0x24u);
  EXPECT_EQ(outer->children->end, 0x29u);
  EXPECT_STREQ(debug_get_type_name(result.info, f->u.function->return_type), "int");
}

// Each BB kind, TY code and ATN code the reader knows, and what it does
// with the rest.
TEST(IeeeRead, RecordCodeTables) {
  std::vector<unsigned> kinds;
  for (const auto &k : ieee_block_kinds) kinds.push_back(k.kind);
  EXPECT_EQ(kinds, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 10, 11}));
  // These codes lie in the gaps of the table and past its end. The error stands at offset 1, the
  // kind byte, after the 0xf8 that opens the record.
  for (unsigned kind : {0u, 7u, 8u, 9u, 12u, 0xffu}) {
    auto r = read(records().bb(kind, "").bytes);
    EXPECT_EQ(r.err, "t.o: 0x1: unknown BB type (0x" + [&] {
      char b[8];
      std::snprintf(b, sizeof b, "%x", kind);
      return std::string(b);
    }() + ")\n");
  }
  std::string codes;
  // Entries without a read function are left out, so the string lists just the codes that lead
  // somewhere, in table order.
  for (const auto &c : ieee_type_codes)
    if (c.read != nullptr) codes += c.code;
  EXPECT_EQ(codes, "!AaEGNOPRSUTVvXZcdfgnsx");
  EXPECT_EQ(ieee_find_type_code('Q'), nullptr);
  auto r = read(records().bb(1, "u").nn(0x20, "q").ty(256, 0x20, 'Q').bytes);
  EXPECT_EQ(r.err, "t.o: 0xf: unknown TY code (0x51)\n");
  // Code 'f' has an entry in the table, but its reader only reports that the type is not
  // supported. 'Q' above has no entry at all, which gives a different message at the same offset,
  // that of the code.
  r = read(records().bb(1, "u").nn(0x20, "q").ty(256, 0x20, 'f').bytes);
  EXPECT_EQ(r.err, "t.o: 0xf: Pascal file name not supported (0x66)\n");

  std::vector<unsigned> atns;
  for (const auto &a : ieee_attribute_codes)
    if (a.read != nullptr) atns.push_back(a.code);
  EXPECT_EQ(atns, (std::vector<unsigned>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 16, 19, 62, 63, 64}));
  r = read(records().bb(1, "u").nn(0x20, "q").atn(0x20, 16, 6).bytes);
  EXPECT_EQ(r.err, "t.o: 0xd: unknown ATN type (0x6)\n");
  // Unlike an unknown code, this one is reported and the read goes on to succeed, so the unit
  // still has to be closed.
  r = read(records().bb(1, "u").nn(0x20, "q").atn(0x20, 16, 11).be().bytes);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "t.o: 0xd: unsupported ATN11 (0xb)\n");
  r = read(records().bb(1, "u").atn(0x21, 16, 1).num(0).be().bytes);
  EXPECT_EQ(r.err, "t.o: 0x7: undefined variable in ATN (0x21)\n");
  // Variable index 5 is accepted with attribute 9 but rejected with attribute 1. The error's
  // offset, 0xd, is the index in the second record, so the first one passed.
  r = read(records().bb(1, "u").atn(5, 16, 9).num(0).atn(5, 16, 1).bytes);
  EXPECT_EQ(r.err, "t.o: 0xd: illegal variable index (0x5)\n");
}

TEST(IeeeRead, StructFieldBitPositions) {
  records r;
  r.bb(1, "u").nn(0x20, "bits").nn(0x21, "s");
  // Type 256 is a bit-field type 3 bits wide. For a member of such a type the last number in the
  // struct record is a bit position, so b starts at bit 5; for an ordinary member it is a byte
  // offset, so a at 4 starts at bit 32.
  r.ty(256, 0x20, 'g').num(0).num(3);
  r.ty(257, 0x21, 'S').num(8).name("a").num(16).num(4).name("b").num(256).num(5).u8(0xf9);
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  auto log = record_walk(result.info);
  EXPECT_TRUE(has(log, "struct_field a 32 0 0"));
  EXPECT_TRUE(has(log, "struct_field b 5 3 0"));
  EXPECT_TRUE(has(log, "define_tag s"));
}

TEST(IeeeRead, RegisterMapping) {
  records r;
  r.bb(1, "u").nn(0x20, "r");
  r.bb(4, "f").num(0).num(16).expr(0x20);
  // Attribute 2 places the variable in a register. Declaring r twice gives two recorded variables,
  // so one walk shows how both numbers are mapped.
  r.atn(0x20, 16, 2).num(17);
  r.atn(0x20, 16, 2).num(3);
  r.be().expr(0x30).be();
  // Each row gives the architecture and the numbers that 17 and 3 turn into. On architecture 2
  // only 17 changes, to 19; on 4 both go down by one; on 9 both stay as they are.
  for (auto [arch, first, second] : {std::tuple{2, 19, 3}, {4, 16, 2}, {9, 17, 3}}) {
    auto result = read(r.bytes, arch);
    ASSERT_TRUE(result.ok) << result.err;
    auto log = record_walk(result.info);
    EXPECT_TRUE(has(log, "variable r 5 " + std::to_string(first))) << arch;
    EXPECT_TRUE(has(log, "variable r 5 " + std::to_string(second))) << arch;
  }
}

TEST(IeeeRead, VarargsProcedure) {
  records r;
  r.bb(1, "u").nn(0x20, "fn").nn(0x21, "v");
  // The type lists two parameters, int (16) and 33, which is 32 + 1, a pointer to void. In last
  // place the latter marks a variable argument list: it is taken off the list, leaving one
  // parameter and the varargs flag, which the expected "1 1" shows.
  r.ty(256, 0x20, 'x').num(0).num(0).num(0).num(16).num(2).num(16).num(33).num(0);
  r.atn(0x21, 256, 8).asn(0x10);
  r.be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  auto log = record_walk(result.info);
  EXPECT_TRUE(has(log, "function_type 1 1"));
}

TEST(IeeeRead, SelfReferentialTypedef) {
  records r;
  r.bb(1, "u").nn(0x20, "t").nn(0x21, "v");
  // The typedef names its own index as its target. Reading accepts this, as the slot for 256 can
  // be referred to before it is filled, so the loop is met only when the model is walked.
  r.ty(256, 0x20, 'T').num(256);
  r.atn(0x21, 256, 8).asn(0x10);
  r.be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  testing::internal::CaptureStderr();
  record_walk(result.info);  // must end
  testing::internal::GetCapturedStderr();
}

TEST(IeeeRead, HugeIndicesFailAtOnce) {
  // A table that grew to reach such an index would exhaust memory, so an error is required
  // instead. The byte in parentheses is the lead byte of the number at fault: 0x88 for eight
  // bytes, 0x86 for the six that 1 << 40 needs.
  auto r = read(records().bb(1, "u").nn(~uint64_t{0}, "x").bytes);
  EXPECT_EQ(r.err, "t.o: 0x6: illegal variable index (0x88)\n");
  r = read(records().bb(1, "u").nn(0x20, "x").ty(uint64_t{1} << 62, 0x20, '!').num(4).bytes);
  EXPECT_EQ(r.err, "t.o: 0xa: illegal type index (0x88)\n");
  r = read(records().bb(1, "u").nn(0x20, "x").atn(0x20, uint64_t{1} << 40, 1).num(0).bytes);
  EXPECT_EQ(r.err, "t.o: 0xc: illegal type index (0x86)\n");
  r = read(records().bb(1, "u").atn(uint64_t{1} << 40, 0, 62).num(1).num(0).bytes);
  EXPECT_EQ(r.err, "t.o: 0x7: illegal variable index (0x86)\n");
  records big;
  // The parameter count claims 2^30 entries while the data ends right after it. The expected error
  // is the one for missing data.
  big.bb(1, "u").nn(0x20, "x").ty(256, 0x20, 'x').num(0).num(0).num(0).num(16).num(1u << 30);
  r = read(big.bytes);
  EXPECT_EQ(r.err, "t.o: unexpected end of debugging information\n");
}

TEST(IeeeRead, UndefinedAndIllegalInTy) {
  // The type index is fine here, but name 0x22 was never introduced by an nn record, so the error
  // stands at the name's offset, 0xa.
  auto r = read(records().bb(1, "u").ty(256, 0x22, '!').num(4).bytes);
  EXPECT_EQ(r.err, "t.o: 0xa: undefined variable in TY (0x22)\n");
  // Indices below 256 belong to the built-in types and their pointers, so 255 cannot be defined
  // and 256 is the first that can.
  r = read(records().bb(1, "u").ty(255, 0x20, '!').num(4).bytes);
  EXPECT_EQ(r.err, "t.o: 0x6: illegal type index (0x81)\n");
  r = read(records().bb(1, "u").nn(0x20, "q").ty(256, 0x20, 'n').num(3).num(16).bytes);
  // The offset is that of the record's type index, with its lead byte 0x82, not that of the
  // qualifier 3 which causes the error.
  EXPECT_EQ(r.err, "t.o: 0xa: unsupported qualifier (0x82)\n");
}

}  // namespace

namespace {

TEST(IeeeRead, SourceBlockEndRestoresOuterFile) {
  records r;
  // The end record closes only b.h and leaves a.c open, so the function that follows belongs to
  // a.c again.
  r.bb(1, "u").bb(5, "a.c").bb(5, "b.h").be();
  r.bb(4, "f").num(0).num(16).expr(0x20);
  // Attribute 7 carries a line number, 3, and the asn record after it the address, 0x22, which the
  // walk prints as 34.
  r.atn(0, 0, 7).num(3).num(0).asn(0x22);
  r.be().expr(0x30).be().be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  auto log = record_walk(result.info);
  EXPECT_TRUE(has(log, "lineno a.c 3 34")) << testing::PrintToString(log);
}

}  // namespace
