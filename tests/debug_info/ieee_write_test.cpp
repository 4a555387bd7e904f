// The IEEE-695 writer: its operations called one by one on a writer state
// (the bytes of each list compared with records built here), and whole
// models written into a pe-i386 output whose ".debug" section is read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarrix/debug_read/debug_read.h"
#include "quarrix/ieee_writer/ieee_writer_internal.h"
#include "tests/debug_info/ieee_bytes.h"
#include "tests/debug_info/read_fixture.h"

namespace {

using ieee_bytes::records;

// Joins only the used bytes (count) of each buffer, so a comparison doesn't depend on where the
// writer split a list. A list with a null head gives an empty string.
std::string bytes_of(const ieee_buffer_list &list) {
  std::string out;
  for (const ieee_buffer *b = list.head; b != nullptr; b = b->next)
    out.append(reinterpret_cast<const char *>(b->data), b->count);
  return out;
}

// A writer state over a descriptor record of architecture `arch`.
struct op_writer {
  // Declared before w, so the descriptor exists when the constructor body hands its file to
  // ieee_writer_init, and it is destroyed only after the destructor has released w.
  ieee_bytes::fake_file f;
  ieee_writer_state w{};
  explicit op_writer(int arch = 9) : f(arch) { EXPECT_TRUE(ieee_writer_init(&w, &f.file)); }
  ~op_writer() { ieee_writer_release(&w); }
  // Most record lists need an open unit first. The default name shows up in the expected records
  // as module "a": directory and extension are dropped.
  op_writer &unit(const char *name = "dir/a.c") {
    EXPECT_TRUE(ieee_start_compilation_unit(&w, name));
    return *this;
  }
  // Reads through type_stack, so a type must be on the stack; tests that expect an empty stack
  // compare the pointer itself with nullptr.
  uint32_t top() const { return w.type_stack->type.index; }
};

// ASN as the writer puts it: name index, one number, no comma.
records &asn(records &r, uint64_t n, uint64_t value) {
  return r.u8(0xe2).u8(0xce).num(n).num(value);
}

std::string ones(int n) { return std::string(static_cast<size_t>(n), '\xff'); }

struct number_case {
  uint64_t value;
  std::string bytes;
};

TEST(IeeeWrite, NumberEncodings) {
  // The cases sit at the edges of the encoding. Up to 0x7f the value is its own byte; above that
  // comes 0x80 plus a byte count, then the value with its high byte first, so 256 is 82 01 00.
  // Strings with zero bytes are given a length, as a plain literal would end at the first zero.
  const number_case cases[] = {
      {0, std::string(1, '\0')},
      {0x7f, "\x7f"},
      {128, "\x81\x80"},
      {256, std::string("\x82\x01\x00", 3)},
      {0x10000, std::string("\x83\x01\x00\x00", 4)},
      {~uint64_t{0}, "\x88" + ones(8)},
  };
  for (const number_case &c : cases) {
    op_writer o;
    ieee_buffer_list list{};
    // Redirects the writer's output to a local list, so the bytes compared are just those of the
    // call under test.
    ieee_change_list(&o.w, &list);
    ASSERT_TRUE(ieee_put_number(&o.w, c.value));
    EXPECT_EQ(bytes_of(list), c.bytes) << c.value;
  }
}

TEST(IeeeWrite, NameEncodingsAcrossBuffers) {
  op_writer o;
  ieee_buffer_list list{};
  ieee_change_list(&o.w, &list);
  // 130 is 0x82, too long for a bare length byte, so it takes the 0xde prefix with one length
  // byte; 300 is 0x012c and takes 0xdf with two.
  std::string n130(130, 'a'), n300(300, 'b');
  ASSERT_TRUE(ieee_put_name(&o.w, n130.c_str()));
  ASSERT_TRUE(ieee_put_name(&o.w, n300.c_str()));
  // The repeat is what crosses the buffer edge: the first two names take 132 + 303 = 435 bytes,
  // and 303 more pass the 490 that one buffer holds.
  ASSERT_TRUE(ieee_put_name(&o.w, n300.c_str()));
  EXPECT_EQ(bytes_of(list), "\xde\x82" + n130 + "\xdf\x01\x2c" + n300 + "\xdf\x01\x2c" + n300);
  EXPECT_NE(list.head, list.tail);  // more than one 490-byte buffer
  // Two length bytes reach 65535 at most, so 70000 can't be encoded and the call has to fail with
  // a message.
  std::string huge(70000, 'c');
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ieee_put_name(&o.w, huge.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE string length overflow: 70000\n");
}

TEST(IeeeWrite, UnsupportedSizes) {
  op_writer o;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ieee_int_type(&o.w, 3, false));
  EXPECT_FALSE(ieee_float_type(&o.w, 5));
  EXPECT_FALSE(ieee_complex_type(&o.w, 6));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "IEEE unsupported integer type size 3\nIEEE unsupported float type size 5\n"
            "IEEE unsupported complex type size 6\n");
  // A refused size must push nothing, or later calls would take a type that was never made.
  EXPECT_EQ(o.w.type_stack, nullptr);
}

TEST(IeeeWrite, BuiltinIndices) {
  op_writer o;
  o.unit();
  // The built-in index is chosen from kind, size and signedness, with no record needed to define
  // it. The flag is true for unsigned: one unsigned byte gives 3, eight signed bytes give 8.
  ASSERT_TRUE(ieee_int_type(&o.w, 1, true));
  EXPECT_EQ(o.top(), 3u);
  ASSERT_TRUE(ieee_int_type(&o.w, 8, false));
  EXPECT_EQ(o.top(), 8u);
  ASSERT_TRUE(ieee_float_type(&o.w, 12));
  EXPECT_EQ(o.top(), 12u);
  ASSERT_TRUE(ieee_bool_type(&o.w, 4));
  EXPECT_EQ(o.top(), 7u);
  ASSERT_TRUE(ieee_offset_type(&o.w));  // takes the two types on top
  EXPECT_EQ(o.top(), 7u);
  ASSERT_TRUE(ieee_pointer_type(&o.w));
  // A pointer to a built-in lies 32 above its target: 7 gives 39 here, and 6 gives 38 in the
  // pointer test below.
  EXPECT_EQ(o.top(), 39u);
}

TEST(IeeeWrite, TypedefOfABuiltinNameWritesNothing) {
  op_writer o;
  o.unit();
  // A snapshot of both type lists, since opening the unit may already have put bytes there; only a
  // change after this point counts.
  std::string before = bytes_of(o.w.unit_type_records) + bytes_of(o.w.global_type_records);
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_define_typedef(&o.w, "int"));
  EXPECT_EQ(o.w.type_stack, nullptr);
  EXPECT_EQ(bytes_of(o.w.unit_type_records) + bytes_of(o.w.global_type_records), before);
  // Looking the name up gives the built-in that bears it, 16, not the 6 that the plain four-byte
  // integer has.
  ASSERT_TRUE(ieee_typedef_type(&o.w, "int"));
  EXPECT_EQ(o.top(), 16u);
  ieee_pop_type(&o.w, "test");

  // Another name for the same type is a 'T' record.
  uint32_t n = o.w.next_name_index;
  // The name index was read beforehand because defining the typedef uses it up. The new type gets
  // 256, the first index past the built-ins, and refers to 6, the signed four-byte integer.
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_define_typedef(&o.w, "count"));
  records r;
  r.bb(2, "").nn(n, "count").ty(256, n, 'T').num(6);
  EXPECT_EQ(bytes_of(o.w.global_type_records), r.bytes);
}

TEST(IeeeWrite, PointersAreDefinedOncePerTarget) {
  op_writer o;
  o.unit();
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_pointer_type(&o.w));
  EXPECT_EQ(o.top(), 38u);
  // The pointer to a built-in is itself built in, so nothing may be written for it.
  EXPECT_TRUE(ieee_list_empty(o.w.global_type_records));
  ieee_pop_type(&o.w, "test");
  // Type 300 is pushed by hand below, so the counter is moved past it; the pointer made from it
  // then takes 301.
  o.w.next_type_index = 301;
  uint32_t n = o.w.next_name_index;
  // The second pass must find the pointer made in the first: the index stays 301, and the list
  // still holds a single record.
  for (int i = 0; i < 2; i++) {
    ieee_push_write_type(&o.w, 300, 4, false, false);
    ASSERT_TRUE(ieee_pointer_type(&o.w));
    EXPECT_EQ(o.top(), 301u);
    ieee_pop_type(&o.w, "test");
  }
  records r;
  r.bb(2, "").nn(n, "").ty(301, n, 'P').num(300);
  EXPECT_EQ(bytes_of(o.w.global_type_records), r.bytes);
}

TEST(IeeeWrite, ArraysByLowerBound) {
  op_writer o;
  o.unit();
  uint32_t n = o.w.next_name_index;
  // The element type goes on the stack first and the range type on top of it; ieee_array_type
  // takes both and leaves the array.
  ieee_push_write_type(&o.w, 16, 4, false, false);
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_array_type(&o.w, 0, 9, false));
  // Bounds 0 to 9 are ten elements of 4 bytes, hence 40.
  EXPECT_EQ(o.w.type_stack->type.size, 40u);
  ieee_pop_type(&o.w, "test");
  ieee_push_write_type(&o.w, 16, 4, false, false);
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_array_type(&o.w, 1, 10, false));
  records r;
  // A lower bound of zero is left out and gives a 'Z' record; another one gives 'C', which carries
  // it. The last number is the upper bound plus one: 9 is written as 10, and 10 as 11.
  r.bb(2, "").nn(n, "").ty(256, n, 'Z').num(16).num(10);
  r.nn(n + 1, "").ty(257, n + 1, 'C').num(16).num(1).num(11);
  EXPECT_EQ(bytes_of(o.w.global_type_records), r.bytes);
}

TEST(IeeeWrite, GlobalVariableAndItsRange) {
  op_writer o;
  o.unit();
  uint32_t n = o.w.next_name_index;
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_variable(&o.w, "g", DEBUG_VARIABLE_GLOBAL, 0x1000));
  records r;
  r.bb(3, "a").nn(n, "g").atn(n, 6, 8);
  asn(r, n, 0x1000);
  EXPECT_EQ(bytes_of(o.w.vars), r.bytes);
  // A four-byte variable at 0x1000 covers 0x1000 up to but not including 0x1004. The null check is
  // an ASSERT because the next lines read through the pointer.
  ASSERT_NE(o.w.unit_ranges, nullptr);
  EXPECT_EQ(o.w.unit_ranges->low, 0x1000u);
  EXPECT_EQ(o.w.unit_ranges->high, 0x1004u);
  EXPECT_EQ(o.w.unit_ranges->next, nullptr);
}

TEST(IeeeWrite, RegisterNumbersByArchitecture) {
  // Pairs of architecture and the register number expected in the record for input 20.
  // Architecture 9 keeps the number, the other two map it.
  const int cases[][2] = {{2, 18}, {4, 21}, {9, 20}};
  for (const auto &c : cases) {
    op_writer o(c[0]);
    o.unit();
    uint32_t n = o.w.next_name_index;
    ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
    ASSERT_TRUE(ieee_variable(&o.w, "r", DEBUG_VARIABLE_REGISTER, 20));
    records r;
    // The register number follows the attribute directly; unlike the global variable above, there
    // is no ASN record.
    r.bb(3, "a").nn(n, "r").atn(n, 6, 2).num(static_cast<uint64_t>(c[1]));
    EXPECT_EQ(bytes_of(o.w.vars), r.bytes) << "architecture " << c[0];
  }
}

TEST(IeeeWrite, BlockEndIsInclusiveAndOneLinePerAddress) {
  op_writer o;
  o.unit("a.c");
  // The return type of the function that starts on the next line, which takes it from the stack.
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_start_function(&o.w, "f", true));
  ASSERT_TRUE(ieee_start_block(&o.w, 0x1000));
  ASSERT_TRUE(ieee_end_block(&o.w, 0x2000));
  // The block end is given as the first address past the block, but the record holds the last one
  // inside: 0x2000 is written as 0x1fff. high_address keeps the exclusive value.
  EXPECT_EQ(bytes_of(o.w.vars).substr(bytes_of(o.w.vars).size() - 4), "\xf9\x82\x1f\xff");
  EXPECT_EQ(o.w.high_address, 0x2000u);

  ASSERT_TRUE(ieee_lineno(&o.w, "a.c", 1, 0x10));
  ASSERT_TRUE(ieee_lineno(&o.w, "a.c", 2, 0x10));
  ASSERT_TRUE(ieee_lineno(&o.w, "a.c", 3, 0x20));
  uint32_t l = o.w.line_name_index;
  records r;
  r.bb(5, "a.c").nn(l, "").atn(l, 0, 7).num(2).num(0);
  asn(r, l, 0x10);
  EXPECT_EQ(bytes_of(o.w.line_records), r.bytes);
  EXPECT_EQ(o.w.pending_line, 3u);
}

size_t count_of(const std::string &haystack, const std::string &needle) {
  size_t n = 0;
  // The search resumes one byte after each hit, so overlapping matches count too.
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    n++;
  return n;
}

TEST(IeeeWrite, TypedefOfAFunctionTypeIsEmittedOnce) {
  op_writer o;
  o.unit();
  // The return type is pushed before the argument; the record below shows them as 6 and 4.
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_int_type(&o.w, 2, false));
  ASSERT_TRUE(ieee_function_type(&o.w, 1, false));
  ASSERT_TRUE(ieee_define_typedef(&o.w, "handler"));
  // Each variable uses up the type pushed for it, so the typedef is looked up again for the second
  // one. Both uses must share one function type record.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(ieee_typedef_type(&o.w, "handler"));
    ASSERT_TRUE(ieee_variable(&o.w, "h", DEBUG_VARIABLE_LOCAL, 8));
  }
  // Both lists are searched, so the count holds whichever of them receives the record.
  std::string types = bytes_of(o.w.global_type_records) + bytes_of(o.w.unit_type_records);
  // 'x' 'A' 0 0, return 6, one argument 4, level 0
  EXPECT_EQ(count_of(types, std::string("\x78\x41\x00\x00\x06\x01\x04\x00", 8)), 1u);
}

TEST(IeeeWrite, BitFieldsGetAGType) {
  op_writer o;
  o.unit();
  ASSERT_TRUE(ieee_start_struct_type(&o.w, "s", 1, true, 12));
  uint32_t s = o.top();
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  // Bit position 5 and width 3 don't fill the four-byte type, so a separate 'g' type is needed.
  // Field b fills its type and begins on a byte boundary, so it keeps plain type 6.
  ASSERT_TRUE(ieee_struct_field(&o.w, "a", 5, 3, DEBUG_VISIBILITY_PUBLIC));
  ASSERT_TRUE(ieee_int_type(&o.w, 4, false));
  ASSERT_TRUE(ieee_struct_field(&o.w, "b", 64, 32, DEBUG_VISIBILITY_PUBLIC));
  // The struct took its own index when it was started, so the bit-field type made afterwards gets
  // the next one.
  uint32_t g = s + 1;
  ASSERT_TRUE(ieee_end_struct_type(&o.w));
  std::string global = bytes_of(o.w.global_type_records);
  records gtype;
  gtype.ty(g, o.w.next_name_index - 1, 'g').num(1).num(3).num(6);
  EXPECT_NE(global.find(gtype.bytes), std::string::npos);
  records fields;
  // Field a keeps its position in bits, 5, while b is given in bytes: bit 64 becomes 8.
  fields.num('S').num(12).name("a").num(g).num(5).name("b").num(6).num(8);
  EXPECT_NE(global.find(fields.bytes), std::string::npos);
  // The struct refers to the 'g' type by index, so that type must be defined ahead of it.
  EXPECT_LT(global.find(gtype.bytes), global.find(fields.bytes));
}

TEST(IeeeWrite, VisibilityIgnoreIsPublic) {
  EXPECT_EQ(ieee_visibility_flags(DEBUG_VISIBILITY_PUBLIC), 0u);
  EXPECT_EQ(ieee_visibility_flags(DEBUG_VISIBILITY_PRIVATE), 1u);
  EXPECT_EQ(ieee_visibility_flags(DEBUG_VISIBILITY_PROTECTED), 2u);
  EXPECT_EQ(ieee_visibility_flags(DEBUG_VISIBILITY_IGNORE), 0u);
}

// A pe-i386 output with ".text" (code, 0x1000..0x5000) and ".data"
// (0x8000..0x9000), closed and read back as `debug`.
struct written_output {
  // Kept with the result so that read_back_printed can open path again after write_model has
  // returned.
  testsupport::scratch_dir dir;
  std::string path;
  bool ok = false;
  bool has_debug = false;
  uint32_t debug_flags = 0;
  std::string debug;
  std::string err;
};

zob *new_output(const std::string &path, bool with_sections) {
  zob *out = zob_open_write(path.c_str(), "pe-i386");
  EXPECT_NE(out, nullptr);
  EXPECT_TRUE(zob_set_format(out, zob_format_object));
  EXPECT_TRUE(out->target->set_arch_mach(out, zob_arch_i386, 0));
  // Tests that don't depend on section addresses stop here, with an output that has no sections.
  if (!with_sections) return out;
  struct {
    const char *name;
    uint32_t flags;
    uint64_t vma, size;
  } sections[] = {{".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_CONTENTS, 0x1000, 0x4000},
                  {".data", SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS, 0x8000, 0x1000}};
  for (const auto &s : sections) {
    zob_section *section = zob_section_create_with_flags(out, s.name, s.flags);
    EXPECT_TRUE(section != nullptr && zob_section_set_size(out, section, s.size));
    section->vma = section->lma = s.vma;
  }
  return out;
}

// Runs after the writer. ".debug" is skipped, or the zeros would overwrite what was written there;
// the buffer has the size of ".text", the largest section filled.
void fill_and_close(zob *out) {
  std::string zeros(0x4000, '\0');
  for (zob_section *s = out->sections; s != nullptr; s = s->next)
    if (strcmp(s->name, ".debug") != 0)
      EXPECT_TRUE(zob_section_set_contents(out, s, zeros.data(), 0, static_cast<int64_t>(s->size)));
  EXPECT_TRUE(zob_close(out)) << zob_error_message(zob_get_error());
}

// A failed ASSERT leaves only this function; has_debug then stays false and debug empty for the
// caller to check.
void read_back(written_output &r) {
  zob *in = zob_open_read(r.path.c_str(), "pe-i386");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(zob_recognize(in, zob_format_object)) << zob_error_message(zob_get_error()) << " " << r.path;
  zob_section *d = zob_section_by_name(in, ".debug");
  r.has_debug = d != nullptr;
  if (d != nullptr) {
    r.debug_flags = d->flags;
    r.debug.resize(d->size);
    EXPECT_TRUE(zob_section_get_contents(in, d, r.debug.data(), 0, static_cast<int64_t>(d->size)));
  }
  zob_close(in);
}

void write_model(written_output &r, debug_info_handle *info, bool with_sections = true) {
  r.path = r.dir.file("out.o");
  zob *out = new_output(r.path, with_sections);
  // The writer's messages are kept in err, so a test can show them when ok is false.
  testing::internal::CaptureStderr();
  r.ok = write_ieee695_debugging_info(out, info);
  r.err = testing::internal::GetCapturedStderr();
  fill_and_close(out);
  read_back(r);
}

TEST(IeeeWrite, NoUnitsNoSection) {
  written_output r;
  // A handle without units is a success, not an error, and must not leave an empty ".debug"
  // behind.
  write_model(r, debug_new_handle(), false);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.has_debug);
}

TEST(IeeeWrite, DebugSectionFlags) {
  debug_info_handle *info = debug_new_handle();
  ASSERT_TRUE(debug_set_filename(info, "a.c"));
  ASSERT_TRUE(debug_record_variable(info, "v", debug_make_int_type(info, 4, false),
                                    DEBUG_VARIABLE_GLOBAL, 0x8000));
  written_output r;
  write_model(r, info);
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_TRUE(r.has_debug);
  EXPECT_EQ(r.debug_flags & (SEC_CONTENTS | SEC_DEBUGGING), SEC_CONTENTS | SEC_DEBUGGING);
  // The literal is split before "a" because a hex escape takes every hex digit after it: "\x01a"
  // would be the single byte 0x1a.
  EXPECT_EQ(r.debug.substr(0, 6), std::string("\xf8\x01\x00\x01" "a" "\xf9", 6));
}

TEST(IeeeWrite, UndefinedTagsGoToTheGlobalBlock) {
  debug_info_handle *info = debug_new_handle();
  ASSERT_TRUE(debug_set_filename(info, "a.c"));
  debug_type *node = debug_make_undefined_type(info, "node", DEBUG_KIND_STRUCT);
  ASSERT_TRUE(debug_record_variable(info, "head", debug_make_pointer_type(info, node),
                                    DEBUG_VARIABLE_GLOBAL, 0x8000));
  written_output r;
  write_model(r, info);
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_EQ(r.debug.substr(0, 4), std::string("\xf8\x02\x00\x00", 4));
  // The first 0xf9 byte is taken as the end of the global block; the tag has to come before it.
  size_t be = r.debug.find('\xf9');
  records tag;
  tag.name("node").u8(0xf2).num(256).u8(0xce);
  size_t at = r.debug.find(tag.bytes);
  ASSERT_NE(at, std::string::npos);
  // Being below the block end is what places the record in the global block and not in the unit's.
  EXPECT_LT(at, be);
  // ... name index, 'S', size 0
  EXPECT_EQ(r.debug.substr(at + tag.bytes.size() + 1, 2), std::string("S\0", 2));
}

struct bb11 {
  uint64_t kind, section, low, size;
  bool operator==(const bb11 &o) const {
    return kind == o.kind && section == o.section && low == o.low && size == o.size;
  }
};

// The reverse of the encoding checked in NumberEncodings: 82 01 00 gives 256. It moves *at past
// the number, so successive calls read successive fields.
uint64_t take_number(const std::string &s, size_t *at) {
  unsigned char b = static_cast<unsigned char>(s[(*at)++]);
  if (b < 0x80) return b;
  uint64_t v = 0;
  for (unsigned i = 0; i < b - 0x80u; i++) v = (v << 8) | static_cast<unsigned char>(s[(*at)++]);
  return v;
}

// Finds the blocks by their four head bytes instead of parsing the whole section. The size comes
// after the 0xf9 that closes the block, so it is read last.
std::vector<bb11> bb11_blocks(const std::string &s) {
  std::vector<bb11> out;
  const std::string head("\xf8\x0b\x00\x00", 4);
  for (size_t at = s.find(head); at != std::string::npos; at = s.find(head, at + 1)) {
    size_t p = at + head.size();
    bb11 b{};
    b.kind = take_number(s, &p);
    b.section = take_number(s, &p);
    b.low = take_number(s, &p);
    EXPECT_EQ(s[p++], '\xf9');
    b.size = take_number(s, &p);
    out.push_back(b);
  }
  return out;
}

TEST(IeeeWrite, AddressRangesMergeAcrossGaps) {
  debug_info_handle *info = debug_new_handle();
  debug_type *word = debug_make_int_type(info, 4, false);
  ASSERT_TRUE(debug_set_filename(info, "a.c"));
  // 0x1004 to 0x1800 is under 0x1000: one range; 0x3000 starts another.
  ASSERT_TRUE(debug_record_variable(info, "a1", word, DEBUG_VARIABLE_GLOBAL, 0x1000));
  ASSERT_TRUE(debug_record_variable(info, "a2", word, DEBUG_VARIABLE_GLOBAL, 0x1800));
  ASSERT_TRUE(debug_record_variable(info, "a3", word, DEBUG_VARIABLE_GLOBAL, 0x3000));
  ASSERT_TRUE(debug_set_filename(info, "b.c"));
  // 0x7c bytes after a3: no uncovered block between them.
  ASSERT_TRUE(debug_record_variable(info, "b1", word, DEBUG_VARIABLE_GLOBAL, 0x3080));
  ASSERT_TRUE(debug_record_variable(info, "b2", word, DEBUG_VARIABLE_GLOBAL, 0x8000));
  written_output r;
  write_model(r, info);
  ASSERT_TRUE(r.ok) << r.err;
  // Uncovered blocks follow those of the units and run to the section ends: 0x3084 to 0x5000 is
  // 0x1f7c, and 0x8004 to 0x9000 is 0xffc.
  std::vector<bb11> expected = {
      {1, 1, 0x1000, 0x804}, {1, 1, 0x3000, 4},                           // unit a
      {1, 1, 0x3080, 4},     {2, 2, 0x8000, 4},                           // unit b
      {1, 1, 0x1804, 0x17fc}, {1, 1, 0x3084, 0x1f7c}, {2, 2, 0x8004, 0xffc},  // uncovered
  };
  EXPECT_EQ(bb11_blocks(r.debug), expected);
  EXPECT_NE(r.debug.find("\x0c" "Wox tranbeck"), std::string::npos);
  // The module name is that of the output file without its extension, "out" from "out.o".
  EXPECT_NE(r.debug.find(std::string("\xf8\x0a\x00\x03out\x00\x00", 9)), std::string::npos);
}

// The model a reader builds from the written ".debug".
std::string read_back_printed(written_output &r, bool *ok, std::string *err) {
  zob *in = zob_open_read(r.path.c_str(), "pe-i386");
  EXPECT_TRUE(in != nullptr && zob_recognize(in, zob_format_object));
  debug_info_handle *back = debug_new_handle();
  testing::internal::CaptureStderr();
  *ok = ieee_read_debug_info(back, in, reinterpret_cast<const uint8_t *>(r.debug.data()),
                             r.debug.size());
  *err = testing::internal::GetCapturedStderr();
  // Printed while the file is still open, since print_model is given it as well. A failed read
  // returns an empty string, and the reason is in *err.
  std::string printed = *ok ? read_fixture::print_model(back, in, nullptr, false) : "";
  zob_close(in);
  return printed;
}

TEST(IeeeWrite, RoundTripShowsTheDocumentedChanges) {
  debug_info_handle *info = debug_new_handle();
  debug_type *word = debug_make_int_type(info, 4, false);
  // Bounds 0 to 3 make four elements. The writer puts the upper bound plus one, and the reader's
  // print shows 5.
  debug_type *table = debug_make_array_type(info, word, word, 0, 3, false);
  ASSERT_TRUE(debug_set_filename(info, "rt.c"));
  ASSERT_TRUE(debug_record_variable(info, "table", table, DEBUG_VARIABLE_GLOBAL, 0x1000));
  ASSERT_TRUE(debug_record_int_constant(info, "LIMIT", 7));
  ASSERT_TRUE(debug_record_function(info, "f", word, true, 0x1100));
  ASSERT_TRUE(debug_record_parameter(info, "x", word, DEBUG_PARAM_STACK, 8));
  // This block lies inside the function's own one, which starts at the same address; that is why
  // two nested braces show 0x1100.
  ASSERT_TRUE(debug_start_block(info, 0x1100));
  ASSERT_TRUE(debug_record_variable(info, "y", word, DEBUG_VARIABLE_LOCAL, 0xfffffffc));
  ASSERT_TRUE(debug_end_block(info, 0x1120));
  ASSERT_TRUE(debug_end_function(info, 0x1120));
  written_output r;
  r.path = r.dir.file("model.o");
  // Serves only as the file argument for printing the model before it is written. write_model
  // later sets path to "out.o", so this file is not the one read back.
  zob *plain = new_output(r.path, false);
  EXPECT_EQ(read_fixture::print_model(info, plain, nullptr, false),
            "rt.c:\n"
            "int32 table[4]:int32 /* 0x1000 */;\n"
            "const int LIMIT = 7;\n"
            "int32 f (int32 x /* 0x8 */)\n"
            "{ /* 0x1100 */\n"
            "  { /* 0x1100 */\n"
            "    int32 y /* 0xfffffffc */;\n"
            "  } /* 0x1120 */\n"
            "} /* 0x1120 */\n");
  zob_close(plain);
  write_model(r, info);
  ASSERT_TRUE(r.ok) << r.err;
  bool ok;
  std::string err;
  std::string printed = read_back_printed(r, &ok, &err);
  ASSERT_TRUE(ok) << err;
  // The global block reads as a unit "*global*" (with the reader's names of
  // the built-ins it uses), the unit as its module name; the array has one
  // element more, the parameter is a local of the outer block, and the
  // constant is gone.
  EXPECT_EQ(printed,
            "*global*:\n"
            "typedef int32 signed long;\n"
            "typedef int32 int;\n"
            "typedef void void;\n"
            "rt:\n"
            "signed long table[5] /* 0x1000 */;\n"
            "signed long f ()\n"
            "{ /* 0x1100 */\n"
            "  signed long x /* 0x8 */;\n"
            "  { /* 0x1100 */\n"
            "    signed long y /* 0xfffffffc */;\n"
            "  } /* 0x1120 */\n"
            "} /* 0x1120 */\n");
}

TEST(IeeeWrite, ArraysWithALowerBoundDoNotReadBack) {
  debug_info_handle *info = debug_new_handle();
  debug_type *word = debug_make_int_type(info, 4, false);
  ASSERT_TRUE(debug_set_filename(info, "c.c"));
  // The lower bound of 1 leads to the 'C' record shown in ArraysByLowerBound. Writing it succeeds;
  // it is the reader that doesn't know the code.
  ASSERT_TRUE(debug_record_variable(info, "v", debug_make_array_type(info, word, word, 1, 10, false),
                                    DEBUG_VARIABLE_GLOBAL, 0x1000));
  written_output r;
  write_model(r, info);
  ASSERT_TRUE(r.ok) << r.err;
  bool ok;
  std::string err;
  read_back_printed(r, &ok, &err);
  EXPECT_FALSE(ok);
  // The match stops before the digits of the code, and it proves that the read failed for this
  // reason and not for another.
  EXPECT_NE(err.find(": unknown TY code (0x"), std::string::npos) << err;
}

}  // namespace

namespace {

// A class with a private data member, a reference member and a method reads
// back as a class through the C++ records of the pseudo function.
TEST(IeeeWrite, ClassReadsBackThroughItsCxxRecords) {
  debug_info_handle *info = debug_new_handle();
  ASSERT_TRUE(debug_set_filename(info, "k.cc"));
  debug_type *word = debug_make_int_type(info, 4, false);
  debug_type *method = debug_make_function_type(info, word, nullptr, false);
  // The variant, method and field lists all end with a null pointer, which marks their length.
  debug_method_variant *variants[] = {
      debug_make_method_variant(info, "get__1K", method, DEBUG_VISIBILITY_PUBLIC, false, false,
                                0, nullptr),
      nullptr};
  debug_method *methods[] = {debug_make_method(info, "get", variants), nullptr};
  // Positions and widths are in bits: n fills 0 to 31 and r 32 to 63, which adds up to the class
  // size of 8 bytes given below.
  debug_field *fields[] = {
      debug_make_field(info, "n", word, 0, 32, DEBUG_VISIBILITY_PRIVATE),
      debug_make_field(info, "r", debug_make_reference_type(info, word), 32, 32,
                       DEBUG_VISIBILITY_PUBLIC),
      nullptr};
  debug_type *k = debug_tag_type(
      info, "K", debug_make_object_type(info, true, 8, fields, nullptr, methods, nullptr, false));
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(debug_record_variable(info, "one", k, DEBUG_VARIABLE_GLOBAL, 0x1000));
  // Bears the same name as the method variant, "get__1K", so the class method has a function with
  // an address in the model.
  ASSERT_TRUE(debug_record_function(info, "get__1K", word, true, 0x1100));
  ASSERT_TRUE(debug_start_block(info, 0x1100));
  ASSERT_TRUE(debug_end_block(info, 0x1110));
  ASSERT_TRUE(debug_end_function(info, 0x1110));
  written_output r;
  write_model(r, info);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_NE(r.debug.find("\x08__XRYCPP"), std::string::npos);
  bool ok;
  std::string err;
  std::string printed = read_back_printed(r, &ok, &err);
  ASSERT_TRUE(ok) << err;
  // Members of a class are private by default, so n is printed without a label and " public:"
  // comes only before r.
  EXPECT_NE(printed.find("\nclass K { /* size 8 id 1 */\n"
                         "  signed long n; /* bitpos 0 */\n"
                         " public:\n"
                         "  signed long &r; /* bitpos 32 */\n"),
            std::string::npos)
      << printed;
  // Only the end of the line is compared, so the test leaves open how the return type and the
  // qualifier before "::get" are printed.
  EXPECT_NE(printed.find("::get () /* get__1K  */;\n"), std::string::npos) << printed;
}

}  // namespace
