// The stabs type parser, one type string at a time on a fresh reading.
#include <gtest/gtest.h>

#include <string>

#include "quarrix/debug_read/stabs_reader.h"
#include "tests/support/test_support.h"

namespace {

// Writes a type as text, following the types it refers to. Depths 0 to 4 are spelled out and
// anything deeper becomes "...", which also ends the recursion on a type that leads back to
// itself. `kind` decides which union member may be read.
std::string describe(debug_type *t, int depth = 0) {
  if (t == nullptr) return "null";
  if (depth > 4) return "...";
  switch (t->kind) {
    case DEBUG_KIND_NAMED:
      return std::string("named ") + t->u.named.name->name + ": " + describe(t->u.named.type, depth + 1);
    case DEBUG_KIND_TAGGED:
      return std::string("tag ") + t->u.named.name->name + ": " + describe(t->u.named.type, depth + 1);
    case DEBUG_KIND_INDIRECT:
      // The slot is read when the text is made, so one type number can print "null" at first and
      // its tag once that has been defined.
      return "indirect -> " + describe(*t->u.indirect.slot, depth + 1);
    case DEBUG_KIND_VOID: return "void";
    case DEBUG_KIND_INT:
      return "int " + std::to_string(t->size) + (t->u.is_unsigned ? " u" : " s");
    case DEBUG_KIND_FLOAT: return "float " + std::to_string(t->size);
    case DEBUG_KIND_COMPLEX: return "complex " + std::to_string(t->size);
    case DEBUG_KIND_BOOL: return "bool " + std::to_string(t->size);
    case DEBUG_KIND_RANGE:
      return "range " + std::to_string(t->u.range.lower) + " " + std::to_string(t->u.range.upper) +
             " of " + describe(t->u.range.type, depth + 1);
    case DEBUG_KIND_ARRAY:
      return "array " + std::to_string(t->u.array.lower) + " " + std::to_string(t->u.array.upper) +
             " by " + describe(t->u.array.range_type, depth + 1) + " of " +
             describe(t->u.array.element_type, depth + 1);
    case DEBUG_KIND_ENUM: {
      std::string out = "enum";
      // The list ends at a null name; a null list prints just "enum", which is what "e;" is
      // expected to give.
      for (size_t i = 0; t->u.enumeration.names != nullptr && t->u.enumeration.names[i]; i++)
        out += std::string(" ") + t->u.enumeration.names[i] + "=" +
               std::to_string(t->u.enumeration.values[i]);
      return out;
    }
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS: {
      std::string out = (t->kind == DEBUG_KIND_UNION ? "union " : t->kind == DEBUG_KIND_CLASS ? "class " : "struct ") +
                        std::to_string(t->size);
      // Without a kclass there is no field list to read; this is how a tag that was referred to
      // but never defined shows up.
      if (t->u.kclass == nullptr) return out + " undefined";
      for (debug_field **f = t->u.kclass->fields; f != nullptr && *f != nullptr; f++)
        out += std::string(" ") + (*f)->name + "/" + std::to_string((*f)->visibility);
      return out;
    }
    case DEBUG_KIND_POINTER: return "pointer to " + describe(t->u.target, depth + 1);
    // Kinds without a case above print only their number, so a row that needs more detail needs a
    // case here first.
    default: return "kind " + std::to_string(t->kind);
  }
}

struct reading {
  debug_info_handle *info = debug_new_handle();
  stabs_reader_state *state;
  // The file name is set before the reading begins, which is why `state` is assigned in the body
  // and not by an initialiser.
  reading() {
    debug_set_filename(info, "t.c");
    state = stabs_begin_reading(info, nullptr, true, nullptr, 0);
  }
  // The parsed type, described; messages land in err.
  std::string parse(const char *text, const char *name = nullptr) {
    const char *p = text;
    testing::internal::CaptureStderr();
    debug_type *t = stabs_read_type(info, state, name, &p, nullptr);
    err = testing::internal::GetCapturedStderr();
    return describe(t);
  }
  std::string err;
};

struct type_case {
  const char *text;
  const char *name;
  const char *expected;
  const char *err;
};

class StabsTypes : public testing::TestWithParam<type_case> {};

// Types 1 and 2 are set up first because the rows refer to them; most rows then define 5, which is
// still free.
TEST_P(StabsTypes, Parses) {
  reading r;
  EXPECT_EQ(r.parse("1=r1;-2147483648;2147483647;"), "int 4 s");
  EXPECT_EQ(r.parse("2=1"), "int 4 s");
  EXPECT_EQ(r.parse(GetParam().text, GetParam().name), GetParam().expected) << GetParam().text;
  EXPECT_EQ(r.err, GetParam().err);
}

// A range over itself, such as 5=r5, defines a basic type. Bounds 0 and -1 give an unsigned int of
// 4 bytes, or 8 bytes when the name is a long long one; -128 to 127 gives 1 byte. An upper bound
// of 0 under a positive lower one makes that the size: 8 over type 1 is a float of 8 bytes, 4 over
// itself a complex of 4. A leading 0 means octal, and a bound too wide for 64 bits becomes 0 with
// a warning. The size in @s64; is in bits, so it turns 1 byte into 8.
INSTANTIATE_TEST_SUITE_P(
    Table, StabsTypes,
    testing::Values(
        type_case{"5=5", nullptr, "void", ""},
        type_case{"5=r5;0;0;", nullptr, "void", ""},
        type_case{"5=r5;4;0;", nullptr, "complex 4", ""},
        type_case{"5=r1;8;0;", nullptr, "float 8", ""},
        type_case{"5=r5;0;-1;", "long long unsigned int", "int 8 u", ""},
        type_case{"5=r5;0;-1;", "long long int", "int 8 s", ""},
        type_case{"5=r5;0;-1;", "other", "int 4 u", ""},
        type_case{"5=r5;-128;127;", nullptr, "int 1 s", ""},
        type_case{"5=r1;0;255;", nullptr, "int 1 u", ""},
        type_case{"5=r1;0;65535;", nullptr, "int 2 u", ""},
        type_case{"5=r1;-32768;32767;", nullptr, "int 2 s", ""},
        type_case{"5=r5;0;1000;", nullptr, "null", "Bad stab: 5;0;1000;\n"},
        type_case{"5=r1;0;1000;", nullptr, "range 0 1000 of int 4 s", ""},
        type_case{"5=r1;01000000000000000000000;0777777777777777777777;", nullptr, "int 8 s", ""},
        type_case{"5=r1;0;077777777777777777777777;", nullptr, "range 0 0 of int 4 s",
                  "Warning: numeric overflow: 1;0;077777777777777777777777;\n"},
        type_case{"-9", nullptr, "named unsigned long: int 4 u", ""},
        type_case{"-10", nullptr, "named unsigned long: int 4 u", ""},
        type_case{"-16", nullptr, "named boolean: bool 4", ""},
        type_case{"-26", nullptr, "named double complex: complex 16", ""},
        type_case{"-19", nullptr, "null", ""},
        type_case{"-35", nullptr, "null", "Unrecognized XCOFF type -35\n"},
        type_case{"5=ar1;0;9;2", nullptr, "array 0 9 by int 4 s of int 4 s", ""},
        type_case{"ar0;0;9;2", nullptr, "array 0 9 by int 4 s of int 4 s", ""},
        type_case{"ar1;A3;4;2", nullptr, "array 0 -1 by int 4 s of int 4 s", ""},
        type_case{"5=R3;8;", nullptr, "complex 8", ""},
        type_case{"5=R1;4;", nullptr, "float 4", ""},
        type_case{"5=bs;0;32;", nullptr, "int 4 s", ""},
        type_case{"5=bu;0;0;", nullptr, "void", ""},
        type_case{"e;", nullptr, "enum", ""},
        type_case{"5=eA:0,B:1,C:5,;", nullptr, "enum A=0 B=1 C=5", ""},
        type_case{"5=eA:0", nullptr, "null", "Bad stab: 5=eA:0\n"},
        type_case{"5=s8a:1,0,32;b:1,32,32;;", nullptr, "struct 8 a/0 b/0", ""},
        type_case{"5=s4a:/01,0,32;;", nullptr, "struct 4 a/2", ""},
        type_case{"5=s4x:1,0,0;;", nullptr, "struct 4 x/3", ""},
        type_case{"5=u4a:1,0,32;b:2,0,32;;", nullptr, "union 4 a/0 b/0", ""},
        type_case{"5=*1", nullptr, "pointer to int 4 s", ""},
        type_case{"5=@s64;r1;0;255;", nullptr, "int 8 u", "Warning: changing type size from 1 to 8\n"},
        type_case{"5=q", nullptr, "null", "Bad stab: 5=q\n"},
        type_case{"(2,1)", nullptr, "null", "Type file number 2 out of range\n"},
        type_case{"(0,-3)=1", nullptr, "null", "Type index number -3 out of range\n"}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.text); });

// Type 5 refers to struct foo before any definition, so its slot is empty. The entry that defines
// the tag foo fills it at once, without finishing the reading. Nothing defines bar, so finishing
// gives type 7 a tag with an undefined struct of size 0.
TEST(StabsTypesRefs, CrossReferenceResolvesToTheTagOrStaysUndefined) {
  reading r;
  EXPECT_EQ(r.parse("5=xsfoo:"), "indirect -> null");
  const char *def = "foo:T6=s4a:-1,0,32;;";
  EXPECT_TRUE(stabs_read_entry(r.info, r.state, 0x80, 0, 0, def));
  EXPECT_EQ(r.parse("5"), "indirect -> tag foo: struct 4 a/0");
  EXPECT_EQ(r.parse("7=xsbar:"), "indirect -> null");
  EXPECT_TRUE(stabs_finish_reading(r.info, r.state));
  EXPECT_EQ(r.parse("7"), "indirect -> tag bar: struct 0 undefined");
}

TEST(StabsTypesRefs, TemplateNameAndSelfReference) {
  reading r;
  // The colons inside the angle brackets belong to the template name; only the one after ">" ends
  // it. The reference is then found at the head of the list of undefined tags under its full name.
  EXPECT_TRUE(stabs_read_entry(r.info, r.state, 0x80, 0, 0, "t:5=xsfoo<a::b>:"));
  EXPECT_EQ(r.state->undefined_tags != nullptr ? std::string(r.state->undefined_tags->name) : "",
            "foo<a::b>");
  // A tag defined as a cross reference to itself does not fill its own record.
  EXPECT_TRUE(stabs_read_entry(r.info, r.state, 0x80, 0, 0, "name:T6=xsname:"));
  // Becomes true only if a record for "name" is still on the list and its slot is empty, so a
  // record that was dropped or filled fails the test.
  bool still_undefined = false;
  for (stabs_undefined_tag *t = r.state->undefined_tags; t != nullptr; t = t->next)
    if (std::string(t->name) == "name") still_undefined = t->slot == nullptr;
  EXPECT_TRUE(still_undefined);
}

}  // namespace
