// The stabs writer on models built through the builder: the entries and
// strings it returns, decoded here from the stabs layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quarrix/stabs_writer/stabs_writer.h"
#include "support/test_support.h"

namespace {

// One decoded 12-byte entry: string offset at byte 0, type at 4, desc at 6 and value at 8, with
// byte 5 left out. The text is looked up from strx and stays empty when strx is 0 or lies past the
// string table.
struct stab {
  uint32_t strx;
  int type;
  int desc;
  uint32_t value;
  std::string text;
};

// When the writer fails, ok is false and both entries and strings stay empty, so a test should
// assert ok before it indexes entries.
struct written {
  bool ok = false;
  std::vector<stab> entries;
  std::string strings;
};

// An output descriptor for its name and byte order; never written.
struct output_file {
  testsupport::scratch_dir dir;
  zob *file;
  explicit output_file(const char *name = "out.o") {
    file = zob_open_write(dir.file(name).c_str(), "elf32-i386");
    EXPECT_NE(file, nullptr);
  }
  ~output_file() {
    // The descriptor was opened for writing; turning it to the read direction before the close
    // keeps the close from treating it as output to finish.
    file->direction = zob_dir_read;
    zob_close(file);
  }
};

// Runs the writer, copies its two malloc'd buffers into strings, frees them and decodes the
// entries from the copy. The output descriptor lives only for this call, while the model stays
// with the caller.
written write_model(debug_info_handle *info, const char *unit_name = "out.o") {
  output_file out;
  written w;
  uint8_t *entries = nullptr, *strings = nullptr;
  uint64_t entry_size = 0, string_size = 0;
  w.ok = write_stabs_in_sections_debugging_info(out.file, info, &entries, &entry_size, &strings,
                                                &string_size, unit_name);
  if (!w.ok) return w;
  // Both copies take an explicit length because the entries and the string table contain zero
  // bytes that would cut a C string short.
  std::string bytes(reinterpret_cast<char *>(entries), entry_size);
  w.strings.assign(reinterpret_cast<char *>(strings), string_size);
  free(entries);
  free(strings);
  // The bound admits whole entries only: 36 bytes give entries at 0, 12 and 24. The cast to
  // uint8_t keeps types from 0x80 up positive; with a signed char, 0xe0 would become -32 and never
  // equal N_RBRAC.
  for (size_t at = 0; at + 12 <= bytes.size(); at += 12) {
    stab s{testsupport::read_le(bytes, at, 4), static_cast<uint8_t>(bytes[at + 4]),
           static_cast<int>(testsupport::read_le(bytes, at + 6, 2)),
           testsupport::read_le(bytes, at + 8, 4), ""};
    // An offset of 0 means no string. Otherwise the text runs from the offset to the next zero
    // byte, which ends each string in the table.
    if (s.strx != 0 && s.strx < w.strings.size()) s.text = w.strings.c_str() + s.strx;
    w.entries.push_back(s);
  }
  return w;
}

// The texts of the entries of one type, in order.
std::vector<std::string> texts_of(const written &w, int type) {
  std::vector<std::string> out;
  for (const stab &s : w.entries)
    if (s.type == type) out.push_back(s.text);
  return out;
}

// The name given here differs from the "out.o" that write_model passes as the unit name, so these
// models get an N_SOL entry for "a.c" at index 2, after the header and the N_SO.
debug_info_handle *new_unit(const char *name = "a.c") {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, name);
  return info;
}

// Stab type codes: global, function, static data, line, main source file, local symbol or type,
// included source file, parameter, and the opening and closing of a block.
constexpr int N_GSYM = 0x20, N_FUN = 0x24, N_STSYM = 0x26, N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80,
              N_SOL = 0x84, N_PSYM = 0xa0, N_LBRAC = 0xc0, N_RBRAC = 0xe0;

using texts = std::vector<std::string>;

}  // namespace

// Even with nothing recorded there are three entries: a header, an N_SO that opens the unit and a
// nameless N_SO that closes it.
TEST(StabsWriter, EmptyModel) {
  written w = write_model(debug_new_handle());
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.entries.size(), 3u);  // 36 bytes
  // One zero byte, five letters and a terminator make 7. The length has to be spelled out, as the
  // literal begins with a zero byte. The header's value carries the same 7, the size of the string
  // table.
  EXPECT_EQ(w.strings, std::string("\0out.o\0", 7));
  const stab &header = w.entries[0];
  EXPECT_EQ(header.type, 0);
  EXPECT_EQ(header.strx, 0u);
  EXPECT_EQ(header.value, 7u);
  EXPECT_EQ(w.entries[1].type, N_SO);
  EXPECT_EQ(w.entries[1].text, "out.o");
  EXPECT_EQ(w.entries[1].value, 0u);
  EXPECT_EQ(w.entries[2].type, N_SO);
  EXPECT_EQ(w.entries[2].strx, 0u);
  EXPECT_EQ(w.entries[2].value, 0u);
}

// The first use of an integer type gives it the next number and its range, and later uses write
// the number alone, as in "b:G1". The upper bound of the 8-byte unsigned type comes out as -1.
TEST(StabsWriter, BuiltInTypesAreDefinedOnce) {
  debug_info_handle *info = new_unit();
  debug_type *i32 = debug_make_int_type(info, 4, false);
  debug_record_variable(info, "a", i32, DEBUG_VARIABLE_GLOBAL, 0x10);
  debug_record_variable(info, "b", i32, DEBUG_VARIABLE_GLOBAL, 0x14);
  debug_record_variable(info, "u", debug_make_int_type(info, 8, true), DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(info, "uc", debug_make_int_type(info, 1, true), DEBUG_VARIABLE_GLOBAL, 0);
  // Booleans use predefined negative numbers, chosen by size: 1, 2, 8 and 4 bytes give -21, -22,
  // -33 and -16. They need no definition and use up none of the positive numbers.
  for (uint32_t size : {1u, 2u, 8u, 4u})
    debug_record_variable(info, "f", debug_make_bool_type(info, size), DEBUG_VARIABLE_GLOBAL, 0);
  written w = write_model(info);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(texts_of(w, N_GSYM),
            (texts{"a:G1=r1;-2147483648;2147483647;", "b:G1", "u:G2=r2;0;-1;", "uc:G3=r3;0;255;",
                   "f:G-21", "f:G-22", "f:G-33", "f:G-16"}));
  EXPECT_EQ(w.entries[2].type, N_SOL);
  EXPECT_EQ(w.entries[2].text, "a.c");
  EXPECT_EQ(w.entries[3].value, 0x10u);
}

// The typedef takes over number 1 from the integer it names, so the pointer to it is "*1". The
// pointer for q is requested by a separate call, yet it resolves to the number 2 already defined
// for p.
TEST(StabsWriter, PointerDefinedOnceThenByNumber) {
  debug_info_handle *info = new_unit();
  debug_type *i32 = debug_make_int_type(info, 4, false);
  debug_type *word = debug_name_type(info, "word", i32);
  debug_type *p = debug_make_pointer_type(info, word);
  debug_record_variable(info, "p", p, DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(info, "q", debug_make_pointer_type(info, word), DEBUG_VARIABLE_GLOBAL, 0);
  written w = write_model(info);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(texts_of(w, N_LSYM), (texts{"word:t1=r1;-2147483648;2147483647;"}));
  EXPECT_EQ(texts_of(w, N_GSYM), (texts{"p:G2=*1", "q:G2"}));
}

// The function's own value is absolute, but line and bracket values count from its start at 0x100:
// 0x108 becomes 8 and 0x110 becomes 0x10. The closing N_SO is absolute again.
TEST(StabsWriter, InnerBlockIsRelativeToTheFunction) {
  debug_info_handle *info = new_unit();
  debug_type *i32 = debug_make_int_type(info, 4, false);
  debug_record_function(info, "f", i32, true, 0x100);
  debug_record_parameter(info, "x", i32, DEBUG_PARAM_STACK, 8);
  debug_record_line(info, 3, 0x100);
  debug_start_block(info, 0x108);
  debug_record_variable(info, "v", i32, DEBUG_VARIABLE_LOCAL, -4);
  debug_end_block(info, 0x110);
  debug_end_function(info, 0x120);
  written w = write_model(info);
  ASSERT_TRUE(w.ok);
  std::vector<int> types;
  // Skips the header, the N_SO and the N_SOL. In what follows the local's N_LSYM stands before the
  // N_LBRAC of its block, although the block was started first in the model.
  for (size_t i = 3; i < w.entries.size(); i++) types.push_back(w.entries[i].type);
  EXPECT_EQ(types, (std::vector<int>{N_FUN, N_PSYM, N_SLINE, N_LSYM, N_LBRAC, N_RBRAC, N_SO}));
  const stab &fun = w.entries[3];
  EXPECT_EQ(fun.text, "f:F1=r1;-2147483648;2147483647;");
  EXPECT_EQ(fun.value, 0x100u);
  EXPECT_EQ(w.entries[1].value, 0x100u);  // the unit's N_SO: the first function
  EXPECT_EQ(w.entries[4].text, "x:p1");
  EXPECT_EQ(w.entries[6].text, "v:1");
  EXPECT_EQ(w.entries[6].value, 0xfffffffcu);  // truncated to 32 bits
  EXPECT_EQ(w.entries[5].desc, 3);
  EXPECT_EQ(w.entries[5].value, 0u);
  EXPECT_EQ(w.entries[7].value, 8u);
  EXPECT_EQ(w.entries[8].value, 0x10u);
  EXPECT_EQ(w.entries.back().value, 0x120u);  // the highest address seen
}

// The three variables share a name but not a text: the first carries the definition of type 1, the
// second has the static letter S and the third is just "a:G1". That last text is also the start of
// the first one, yet it has its own place in the table.
TEST(StabsWriter, StringUsedTwiceIsStoredOnce) {
  debug_info_handle *info = new_unit();
  debug_type *i32 = debug_make_int_type(info, 4, false);
  debug_record_variable(info, "a", i32, DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(info, "a", i32, DEBUG_VARIABLE_STATIC, 0);
  debug_record_variable(info, "a", i32, DEBUG_VARIABLE_GLOBAL, 4);
  written w = write_model(info);
  ASSERT_TRUE(w.ok);
  std::vector<stab> globals;
  for (const stab &s : w.entries)
    if (s.type == N_GSYM) globals.push_back(s);
  ASSERT_EQ(globals.size(), 2u);
  EXPECT_EQ(globals[1].text, "a:G1");
  // The terminator that the compiler adds serves as the end of the last string, so sizeof counts
  // the whole table, 53 bytes. A digit from 0 to 7 right after a \0 would be read as part of the
  // escape.
  const char expected[] = "\0out.o\0a.c\0a:G1=r1;-2147483648;2147483647;\0a:S1\0a:G1";
  EXPECT_EQ(w.strings, std::string(expected, sizeof expected));
  EXPECT_EQ(w.entries[0].value, sizeof expected);
}

// The struct takes number 1 before its fields are written, so void becomes 2, defined as itself,
// and the short integer 3.
TEST(StabsWriter, StructFieldOfUnknownSizeIsWarnedAbout) {
  debug_info_handle *info = new_unit();
  // Both fields pass a bit size of 0, which makes the writer take the size from the type. The
  // 2-byte integer yields 16 bits, hence ",16,16"; void has no size, so x is written with 0 and
  // causes the warning.
  debug_field *fields[] = {
      debug_make_field(info, "x", debug_make_void_type(info), 0, 0, DEBUG_VISIBILITY_PUBLIC),
      debug_make_field(info, "y", debug_make_int_type(info, 2, false), 16, 0,
                       DEBUG_VISIBILITY_IGNORE),
      nullptr};
  debug_type *s = debug_tag_type(info, "s", debug_make_struct_type(info, true, 4, fields));
  debug_record_variable(info, "v", s, DEBUG_VARIABLE_GLOBAL, 0);
  testing::internal::CaptureStderr();
  written w = write_model(info);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w.ok);
  // The search begins at the colon before the file name, so whatever the warning prints ahead of
  // it does not matter.
  EXPECT_NE(err.find(": out.o: warning: unknown size for field `x' in struct\n"),
            std::string::npos)
      << err;
  // The ignored visibility is written as public.
  EXPECT_EQ(texts_of(w, N_LSYM),
            (texts{"s:T1=s4x:2=2,0,0;y:3=r3;-32768;32767;,16,16;;"}));
  EXPECT_EQ(texts_of(w, N_GSYM), (texts{"v:G1"}));
}

// The builder accepts these values without complaint, and the error shows only when the model is
// written. Each case must therefore both return false and name the bad value on stderr.
TEST(StabsWriter, ModelsTheWriterCannotTakeFailWithAMessage) {
  struct bad_case {
    const char *name;
    const char *message;
    void (*build)(debug_info_handle *);
  } cases[] = {
      {"integer of 9 bytes", "stab_int_type: bad size 9",
       [](debug_info_handle *info) {
         debug_record_variable(info, "v", debug_make_int_type(info, 9, false),
                               DEBUG_VARIABLE_GLOBAL, 0);
       }},
      {"variable kind", "unknown variable kind 7",
       [](debug_info_handle *info) {
         debug_record_variable(info, "v", debug_make_int_type(info, 4, false),
                               static_cast<debug_variable_kind>(7), 0);
       }},
      {"parameter kind", "unknown parameter kind 9",
       [](debug_info_handle *info) {
         debug_type *i32 = debug_make_int_type(info, 4, false);
         // The function is opened and closed properly around the parameter, so the parameter kind
         // is the only thing wrong with the model.
         debug_record_function(info, "f", i32, true, 0);
         debug_record_parameter(info, "x", i32, static_cast<debug_parameter_kind>(9), 0);
         debug_end_function(info, 4);
       }},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a handle of its own; otherwise the bad record of one case would still be in
    // the model of the next.
    debug_info_handle *info = new_unit();
    c.build(info);
    testing::internal::CaptureStderr();
    written w = write_model(info);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(w.ok);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(StabsWriter, EnumsClassesAndArrays) {
  debug_info_handle *info = new_unit();
  // The names end at nullptr and the values are matched to them by position, so blue gets 5.
  static const char *names[] = {"red", "blue", nullptr};
  static int64_t values[] = {0, 5};
  debug_type *colour = debug_tag_type(info, "colour", debug_make_enum_type(info, names, values));
  debug_record_variable(info, "c", colour, DEBUG_VARIABLE_GLOBAL, 0);
  debug_type *i32 = debug_make_int_type(info, 4, false);
  // The integer serves as both element and index type. The index appears first as a bare 2, and
  // the definition "2=r2..." follows with the element type after the bounds 0 and 9.
  debug_record_variable(info, "arr", debug_make_array_type(info, i32, i32, 0, 9, false),
                        DEBUG_VARIABLE_GLOBAL, 0);
  written w = write_model(info);
  ASSERT_TRUE(w.ok);
  // The enum's own entry, then its tag entry; a variable of the enum refers
  // to the enum's number.
  EXPECT_EQ(texts_of(w, N_LSYM), (texts{"colour:T1=ered:0,blue:5,;", "colour:T1"}));
  EXPECT_EQ(texts_of(w, N_GSYM),
            (texts{"c:G1", "arr:Gar2;0;9;2=r2;-2147483648;2147483647;"}));
}

// Numbers follow first use: B is 1, the integer 2, D 3 and void 4. No variable has type D; tagging
// it is enough to bring it into the output.
TEST(StabsWriter, ClassWithBaseMethodAndOwnVirtualTablePointer) {
  debug_info_handle *info = new_unit();
  debug_type *i32 = debug_make_int_type(info, 4, false);
  debug_field **base_fields = new debug_field *[2]{
      debug_make_field(info, "b", i32, 0, 32, DEBUG_VISIBILITY_PUBLIC), nullptr};
  debug_type *base = debug_tag_type(
      info, "B",
      debug_make_object_type(info, true, 4, base_fields, nullptr, nullptr, nullptr, false));
  debug_field **fields = new debug_field *[2]{
      // The field starts at bit 32, behind the 4-byte base. In the text, "/0" marks it private, 2
      // is its type, and the two 32s are its position and size.
      debug_make_field(info, "d", i32, 32, 32, DEBUG_VISIBILITY_PRIVATE), nullptr};
  debug_baseclass **bases = new debug_baseclass *[2]{
      debug_make_baseclass(info, base, 0, false, DEBUG_VISIBILITY_PUBLIC), nullptr};
  debug_type *method_type =
      debug_make_method_type(info, debug_make_void_type(info), nullptr, nullptr, false);
  debug_method_variant **variants = new debug_method_variant *[2]{
      // The first flag makes the method const, which shows as the B in "2B."; the 2 stands for
      // public and the dot for a method that is not virtual.
      debug_make_method_variant(info, "f__1D", method_type, DEBUG_VISIBILITY_PUBLIC, true, false,
                                0, nullptr),
      nullptr};
  debug_method **methods = new debug_method *[2]{debug_make_method(info, "f", variants), nullptr};
  // The last argument says that the class holds its own virtual table pointer. It is written as
  // "~%3", where 3 is D itself.
  debug_tag_type(info, "D",
                 debug_make_object_type(info, true, 8, fields, bases, methods, nullptr, true));
  written w = write_model(info);
  ASSERT_TRUE(w.ok);
  // In "!1,020,1;" there is one base, then 0 for not virtual, 2 for public, offset 0 and type 1,
  // which is B.
  EXPECT_EQ(texts_of(w, N_LSYM),
            (texts{"B:T1=s4b:2=r2;-2147483648;2147483647;,0,32;;",
                   "D:T3=s8!1,020,1;d:/02,32,32;f::#4,4=4;:f__1D;2B.;;~%3"}));
}

// Numbers are given out as types are first written: integer 1, double 2, pointer to double 3,
// function 4, pointer to function 5.
TEST(StabsWriter, ModifiersFloatsFunctionsAndConstants) {
  debug_info_handle *info = new_unit();
  debug_type *i32 = debug_make_int_type(info, 4, false);
  debug_type *dbl = debug_make_float_type(info, 8);
  debug_record_variable(info, "d", dbl, DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(info, "d2", dbl, DEBUG_VARIABLE_GLOBAL, 0);
  // The modifiers are written from the outside in, B for volatile and then k for const, directly
  // before the integer's number 1.
  debug_record_variable(info, "cv",
                        debug_make_volatile_type(info, debug_make_const_type(info, i32)),
                        DEBUG_VARIABLE_STATIC, 8);
  // Stabs function types name only their result, so "f1" has no room for the argument. Its
  // definition goes into the nameless entry ":t3=*2" instead.
  debug_type **args = new debug_type *[2]{debug_make_pointer_type(info, dbl), nullptr};
  debug_type *fn = debug_make_function_type(info, i32, args, false);
  debug_record_variable(info, "fp", debug_make_pointer_type(info, fn), DEBUG_VARIABLE_GLOBAL, 0);
  // Constants become N_LSYM entries whose letter after "c=" gives the form: i for an integer, f
  // for a float, and e for a typed value preceded by its type number.
  debug_record_int_constant(info, "ten", 10);
  debug_record_float_constant(info, "half", 0.5);
  debug_record_typed_constant(info, "three", i32, 3);
  written w = write_model(info);
  ASSERT_TRUE(w.ok);
  // A double is a range over the signed 4-byte integer; const and volatile
  // keep no cache; a function's defining argument gets an entry of its own.
  EXPECT_EQ(texts_of(w, N_GSYM),
            (texts{"d:G2=r1=r1;-2147483648;2147483647;;8;0;", "d2:G2", "fp:G5=*4=f1"}));
  EXPECT_EQ(texts_of(w, N_STSYM), (texts{"cv:SBk1"}));
  EXPECT_EQ(texts_of(w, N_LSYM),
            (texts{":t3=*2", "ten:c=i10", "half:c=f0.5", "three:c=e1,3"}));
}
