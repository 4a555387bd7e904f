// The IEEE-695 C++ information records on bytes built in the tests.
#include <gtest/gtest.h>

#include "quarrix/debug_read/ieee_reader.h"
#include "tests/debug_info/ieee_bytes.h"

namespace {

using ieee_bytes::read;
using ieee_bytes::records;

// A unit with struct S { int *m; int n; }, ready for class records.
records struct_unit() {
  // Type 16 is the built-in int, and 48 is 32 + 16, a pointer to it. The struct is 8 bytes long,
  // with m at byte 0 and n at byte 4. The unit is left open: a test adds its class records and
  // then, where it needs to, the closing be().
  records r;
  r.bb(1, "u").nn(0x20, "S");
  r.ty(256, 0x20, 'S').num(8).name("m").num(48).num(0).name("n").num(16).num(4);
  return r;
}

// Finds a tagged type and follows it to the type behind it, so a test can look at the class's own
// fields. Gives null when the tag is unknown, which callers have to check before use.
debug_type *real(debug_info_handle *info, const char *tag) {
  debug_type *t = debug_find_tagged_type(info, tag, DEBUG_KIND_ILLEGAL);
  return t == nullptr ? nullptr : debug_get_real_type(info, t, nullptr);
}

TEST(IeeeCxx, ReferenceToLocalPointer) {
  records r;
  r.bb(1, "u").nn(0x20, "p");
  r.bb(4, "f").num(0).num(16).expr(0x20);
  // Attribute 1 declares p as a local with type 48, pointer to int. The 'R' record that follows
  // turns that pointer into a reference.
  r.atn(0x20, 48, 1).num(8);
  r.cxx(3).asn('R').asn(2).atn65("p");
  r.be().expr(0x30).be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  debug_name *f = result.info->units->files->globals->list;
  while (f != nullptr && f->kind != DEBUG_OBJECT_FUNCTION) f = f->next;
  ASSERT_NE(f, nullptr);
  debug_name *p = f->u.function->blocks->locals->list;
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "p");
  debug_type *type = p->u.variable->type;
  // The variable's own type is an indirect slot, and the reference shows only when the slot is
  // followed. This is how a record read later can change a type already given to a variable.
  EXPECT_EQ(type->kind, DEBUG_KIND_INDIRECT);
  EXPECT_EQ(debug_get_type_kind(result.info, type), DEBUG_KIND_REFERENCE);
  EXPECT_STREQ(debug_get_type_name(result.info, debug_get_target_type(result.info, type)), "int");

  records missing;
  missing.bb(1, "u").cxx(3).asn('R').asn(2).atn65("q");
  result = read(missing.bytes);
  // The unit's block takes bytes 0 to 4, the head of the C++ record 5 to 11 and the 'R' item 12 to
  // 16. Offset 0x11 is therefore the item after 'R', whose first byte is 0xe2.
  EXPECT_EQ(result.err, "t.o: 0x11: C++ reference not found (0xe2)\n");
}

TEST(IeeeCxx, UndefinedObject) {
  records r;
  r.bb(1, "u").cxx(3).asn('T').asn('c').atn65("nope");
  auto result = read(r.bytes);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.err, "t.o: 0x11: undefined C++ object (0xe2)\n");
  result = read(records().bb(1, "u").cxx(1).asn('Q').bytes);
  EXPECT_EQ(result.err, "t.o: 0xc: unrecognized C++ misc record (0xe2)\n");
}

TEST(IeeeCxx, DataMemberThenMemberReference) {
  records r = struct_unit();
  // The head's count covers every item after it: 'T', 'c' and the name make 3, and the two 'd'
  // members of four items each make 8, together 11. A wrong count would leave the reader out of
  // step with the records.
  r.cxx(11).asn('T').asn('c').atn65("S");
  r.asn('d').asn(0).atn65("m").atn65("m");
  r.asn('d').asn(1).atn65("n").atn65("n");
  r.cxx(4).asn('R').asn(3).atn65("S").atn65("m");
  r.be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  debug_type *c = real(result.info, "S");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->kind, DEBUG_KIND_CLASS);
  debug_field **fields = debug_get_fields(result.info, c);
  ASSERT_NE(fields[0], nullptr);
  ASSERT_NE(fields[1], nullptr);
  EXPECT_EQ(fields[2], nullptr);
  // Field m was a pointer in the struct record; the 'R' record naming both S and m made it a
  // reference after the class was built.
  EXPECT_EQ(debug_get_type_kind(result.info, fields[0]->type), DEBUG_KIND_REFERENCE);
  EXPECT_EQ(debug_get_field_visibility(result.info, fields[1]), DEBUG_VISIBILITY_PRIVATE);
  // Byte offset 4 from the struct record becomes bit 32. The 1 after 'd' is what made n private.
  EXPECT_EQ(debug_get_field_bitpos(result.info, fields[1]), 32u);
}

TEST(IeeeCxx, DefaultArgumentReferences) {
  // The item is a parameter number counted from 1. The function type has two parameters, int (16)
  // and pointer to int (48), so 2 works, 3 is out of range and 1 names a parameter that is not a
  // pointer.
  for (auto [item, ok] : {std::pair{2, true}, {3, false}, {1, false}}) {
    records r;
    r.bb(1, "u").nn(0x20, "fn").nn(0x21, "v");
    r.ty(256, 0x20, 'x').num(0).num(0).num(0).num(16).num(2).num(16).num(48).num(0);
    // Variable v shares type 256 with the function, so the changed parameter list can be checked
    // through v's type afterwards.
    r.atn(0x21, 256, 8).asn(0x10);
    r.bb(4, "fn").num(0).num(256).expr(0x20);
    r.cxx(4).asn('B').atn65("fn").asn(0).asn(item);
    r.be().expr(0x30).be();
    auto result = read(r.bytes);
    EXPECT_EQ(result.ok, ok) << item;
    if (!ok) {
      EXPECT_NE(result.err.find(item == 3 ? "C++ reference parameter number out of range"
                                          : "reference parameter is not a pointer"),
                std::string::npos)
          << result.err;
      continue;
    }
    debug_name *v = result.info->units->files->globals->list;
    while (v != nullptr && v->kind != DEBUG_OBJECT_VARIABLE) v = v->next;
    ASSERT_NE(v, nullptr);
    bool varargs = true;
    debug_type **args = debug_get_parameter_types(result.info, v->u.variable->type, &varargs);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(debug_get_type_kind(result.info, args[0]), DEBUG_KIND_INT);
    EXPECT_EQ(debug_get_type_kind(result.info, args[1]), DEBUG_KIND_REFERENCE);
    EXPECT_FALSE(varargs);
  }
  // A unit opened inside the function drops the type table its entry named.
  records stale;
  stale.bb(1, "u").nn(0x20, "fn");
  stale.ty(256, 0x20, 'x').num(0).num(0).num(0).num(16).num(2).num(16).num(48).num(0);
  stale.bb(4, "fn").num(0).num(256).expr(0x20);
  stale.bb(1, "v").be();
  stale.cxx(4).asn('B').atn65("fn").asn(0).asn(2);
  auto dropped = read(stale.bytes);
  EXPECT_FALSE(dropped.ok);
  EXPECT_NE(dropped.err.find("C++ reference parameter number out of range"), std::string::npos)
      << dropped.err;
  auto outside = read(records().bb(1, "u").cxx(3).asn('B').atn65("fn").asn(0).bytes);
  EXPECT_EQ(outside.err, "t.o: 0x11: C++ default values not in a function (0xf1)\n");
}

TEST(IeeeCxx, VirtualTablePointer) {
  records own = struct_unit();
  own.cxx(8).asn('T').asn('c').atn65("S");
  // A 'z' item describes the virtual table pointer. This one gives the class a pointer base of its
  // own; the one further down names a class "Other" that no record defines, and the read fails.
  own.asn('z').atn65("").asn(0).atn65("").asn(0);
  own.be();
  auto result = read(own.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  debug_type *c = real(result.info, "S");
  ASSERT_EQ(c->kind, DEBUG_KIND_CLASS);
  EXPECT_NE(c->u.kclass->vptrbase, nullptr);

  records other = struct_unit();
  other.cxx(8).asn('T').asn('c').atn65("S");
  other.asn('z').atn65("").asn(0).atn65("Other").asn(0);
  result = read(other.bytes);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.err.find(": undefined C++ vtable ("), std::string::npos) << result.err;
}

TEST(IeeeCxx, TwoVariantsOfOneMethod) {
  records r = struct_unit();
  r.cxx(13).asn('T').asn('c').atn65("S");
  // Both 'm' items carry the name "f", so they become two variants of a single method, told apart
  // by their physical names. The 0x20 in the second item's flags is what marks it const.
  r.asn('m').asn(0).atn65("f").atn65("f__1").asn(0);
  r.asn('m').asn(0x20).atn65("f").atn65("f__2").asn(0);
  r.be();
  auto result = read(r.bytes);
  ASSERT_TRUE(result.ok) << result.err;
  debug_type *c = real(result.info, "S");
  ASSERT_EQ(c->kind, DEBUG_KIND_CLASS);
  debug_method **methods = c->u.kclass->methods;
  ASSERT_NE(methods, nullptr);
  ASSERT_NE(methods[0], nullptr);
  EXPECT_EQ(methods[1], nullptr);
  EXPECT_STREQ(methods[0]->name, "f");
  ASSERT_NE(methods[0]->variants[0], nullptr);
  ASSERT_NE(methods[0]->variants[1], nullptr);
  EXPECT_EQ(methods[0]->variants[2], nullptr);
  EXPECT_STREQ(methods[0]->variants[0]->physname, "f__1");
  EXPECT_STREQ(methods[0]->variants[1]->physname, "f__2");
  EXPECT_TRUE(methods[0]->variants[1]->constp);
}

}  // namespace
