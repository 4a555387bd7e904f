/*
 * Checks the C-like printout of debug models. Each table row builds one declaration in a prepared
 * handle, the whole model is printed into memory, and the row's text must occur somewhere in the
 * result. Rows therefore need no knowledge of the surrounding output, such as the file name line.
 * A separate test compares a complete printout to cover the file headers and line records.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "quarrix/debug_info/debug_print.h"

namespace {

// The defaults select C output without an object file or demangler. The result is checked after
// the buffer is freed, and a failed print still returns its partial text.
std::string print_model(debug_info_handle *info, bool tags = false, zob *z = nullptr,
                        debug_demangle_fn demangler = nullptr) {
  char *buffer = nullptr;
  size_t size = 0;
  std::FILE *stream = open_memstream(&buffer, &size);
  bool ok = debug_print_all(stream, info, z, nullptr, demangler, tags);
  // The memory stream sets buffer and size reliably only on a flush or close, so this must come
  // before the string is built. The buffer comes from malloc and is the caller's to free.
  std::fclose(stream);
  std::string out(buffer, size);
  free(buffer);
  EXPECT_TRUE(ok);
  return out;
}

// The name becomes part of the test name, so it has to be unique within the table and made of
// letters, digits and underscores.
struct c_case {
  const char *name;
  std::function<void(debug_info_handle *)> build;
  const char *expected;  // a line or lines of the output
};

debug_type *int32(debug_info_handle *i) { return debug_make_int_type(i, 4, false); }

// Makes the null-terminated arrays the model calls take, hence the one extra element. They live on
// the heap and so remain valid when the model is printed after the builder has returned.
template <typename T>
T **list(std::initializer_list<T *> items) {
  T **out = new T *[items.size() + 1];
  size_t n = 0;
  for (T *item : items) out[n++] = item;
  out[n] = nullptr;
  return out;
}

class DebugPrintC : public testing::TestWithParam<c_case> {};

TEST_P(DebugPrintC, Declarations) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  GetParam().build(info);
  std::string out = print_model(info);
  EXPECT_NE(out.find(GetParam().expected), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebugPrintC,
    testing::Values(
        c_case{"int32", [](debug_info_handle *i) { debug_record_variable(i, "v", int32(i), DEBUG_VARIABLE_GLOBAL, 0); },
               "int32 v /* 0x0 */;\n"},
        c_case{"uint8", [](debug_info_handle *i) {
                 // Size 1 with the unsigned flag set gives uint8, while size 4 with it clear gives
                 // int32.
                 debug_record_variable(i, "v", debug_make_int_type(i, 1, true), DEBUG_VARIABLE_GLOBAL, 0);
               }, "uint8 v"},
        c_case{"float80", [](debug_info_handle *i) {
                 // The size is in bytes, so 10 gives float80.
                 debug_record_variable(i, "v", debug_make_float_type(i, 10), DEBUG_VARIABLE_STATIC, 0);
               }, "static float80 v"},
        c_case{"enum", [](debug_info_handle *i) {
                 // The name list ends in null and the values run parallel to it without a
                 // terminator. A value is printed where it isn't the previous one plus one: 5
                 // breaks the run after 1, and 6 simply follows 5.
                 static const char *names[] = {"a", "b", "c", "d", nullptr};
                 static int64_t values[] = {0, 1, 5, 6};
                 debug_tag_type(i, "e", debug_make_enum_type(i, names, values));
               }, "enum e { a, b, c = 5, d };\n"},
        c_case{"function_pointer", [](debug_info_handle *i) {
                 // The parentheses around *fp are essential: without them the text would declare a
                 // function returning a pointer.
                 debug_type *fn = debug_make_function_type(i, int32(i), list<debug_type>({int32(i)}), false);
                 debug_record_variable(i, "fp", debug_make_pointer_type(i, fn), DEBUG_VARIABLE_GLOBAL, 0x1000);
               }, "int32 (*fp) (int32) /* 0x1000 */;\n"},
        c_case{"array", [](debug_info_handle *i) {
                 // Bounds are inclusive, so 0 to 9 prints as 10 elements. The index type follows
                 // after a colon.
                 debug_record_variable(i, "a", debug_make_array_type(i, int32(i), int32(i), 0, 9, false),
                                       DEBUG_VARIABLE_GLOBAL, 0);
               }, "int32 a[10]:int32 /*"},
        c_case{"array_of_int_typedef", [](debug_info_handle *i) {
                 // An index type named "int" is the case where the colon and type are left out.
                 debug_type *t = debug_name_type(i, "int", int32(i));
                 debug_record_variable(i, "a", debug_make_array_type(i, t, t, 0, 9, false), DEBUG_VARIABLE_GLOBAL, 0);
               }, "int a[10] /*"},
        c_case{"pointer_to_array", [](debug_info_handle *i) {
                 // As with functions, the star binds inside parentheses, otherwise this would read
                 // as an array of pointers.
                 debug_type *a = debug_make_array_type(i, int32(i), int32(i), 0, 9, false);
                 debug_record_variable(i, "p", debug_make_pointer_type(i, a), DEBUG_VARIABLE_GLOBAL, 0);
               }, "int32 (*p)[10]:int32 /*"},
        c_case{"struct", [](debug_info_handle *i) {
                 // Field arguments give the bit position before the bit size. A size of 0 leaves
                 // bitsize out, as for a; b has size 3 at position 32. Public members of a struct
                 // get no label.
                 debug_tag_type(i, "s", debug_make_struct_type(i, true, 8, list<debug_field>({
                     debug_make_field(i, "a", int32(i), 0, 0, DEBUG_VISIBILITY_PUBLIC),
                     debug_make_field(i, "b", int32(i), 32, 3, DEBUG_VISIBILITY_PUBLIC)})));
               }, "struct s { /* size 8 id 1 */\n  int32 a; /* bitpos 0 */\n  int32 b; /* bitsize 3, bitpos 32 */\n};\n"},
        c_case{"visibility_label", [](debug_info_handle *i) {
                 // Unlike the struct, a class prints a label even for public members. The bit size
                 // 32 is shown although it equals the full width of int32.
                 debug_tag_type(i, "C", debug_make_object_type(i, true, 4, list<debug_field>({
                     debug_make_field(i, "m", int32(i), 0, 32, DEBUG_VISIBILITY_PUBLIC)}), nullptr, nullptr, nullptr, false));
               }, "class C { /* size 4 id 1 */\n public:\n  int32 m; /* bitsize 32, bitpos 0 */\n};\n"},
        c_case{"function", [](debug_info_handle *i) {
                 // The false flag makes the function static. Parameters must be recorded before
                 // the function ends; a stack one shows its offset and a register one its number.
                 debug_record_function(i, "f", int32(i), false, 0);
                 debug_record_parameter(i, "x", int32(i), DEBUG_PARAM_STACK, 8);
                 debug_record_parameter(i, "y", int32(i), DEBUG_PARAM_REGISTER, 3);
                 debug_end_function(i, 0x10);
               }, "static int32 f (int32 x /* 0x8 */, register int32 y /* 0x3 */)\n{ /* 0x0 */\n} /* 0x10 */\n"},
        c_case{"anonymous_tag", [](debug_info_handle *i) {
                 debug_type *s = debug_make_struct_type(i, true, 4, list<debug_field>({
                     debug_make_field(i, "a", int32(i), 0, 32, DEBUG_VISIBILITY_PUBLIC)}));
                 // Two variables use the same untagged struct, and the second must refer to it by
                 // the generated name instead of repeating its body.
                 debug_record_variable(i, "p", debug_make_pointer_type(i, s), DEBUG_VARIABLE_GLOBAL, 0);
                 debug_record_variable(i, "q", debug_make_pointer_type(i, s), DEBUG_VARIABLE_GLOBAL, 0);
               }, "struct %anon1 *q /* 0x0 */;\n"},
        c_case{"unknown_arguments", [](debug_info_handle *i) {
                 // A null argument list means unknown arguments, which is different from an empty
                 // list.
                 debug_type *fn = debug_make_function_type(i, int32(i), nullptr, false);
                 debug_record_variable(i, "g", debug_make_pointer_type(i, fn), DEBUG_VARIABLE_GLOBAL, 0);
               }, "int32 (*g) (/* unknown */) /* 0x0 */;\n"},
        c_case{"method_variant", [](debug_info_handle *i) {
                 // With both pointers null, the method prints as a bare ::f with unknown
                 // arguments. The variant's physical name goes into the trailing comment.
                 debug_type *m = debug_make_method_type(i, int32(i), nullptr, nullptr, false);
                 debug_method_variant *v = debug_make_method_variant(i, "_ZN1C1fEv", m, DEBUG_VISIBILITY_PRIVATE,
                                                                     false, false, 0, nullptr);
                 debug_tag_type(i, "C", debug_make_object_type(i, true, 1, nullptr, nullptr,
                                                               list<debug_method>({debug_make_method(i, "f", list<debug_method_variant>({v}))}),
                                                               nullptr, false));
               }, "  int32 ::f (/* unknown */) /* _ZN1C1fEv  */;\n"},
        c_case{"base_classes", [](debug_info_handle *i) {
                 // Creation order gives A, B and D the ids 1, 2 and 3. The base at position 0 has
                 // no bitpos note, the one at 8 does.
                 debug_type *a = debug_tag_type(i, "A", debug_make_object_type(i, true, 1, nullptr, nullptr, nullptr, nullptr, false));
                 debug_type *b = debug_tag_type(i, "B", debug_make_object_type(i, true, 1, nullptr, nullptr, nullptr, nullptr, false));
                 debug_tag_type(i, "D", debug_make_object_type(i, true, 2, nullptr, list<debug_baseclass>({
                     debug_make_baseclass(i, a, 0, false, DEBUG_VISIBILITY_PUBLIC),
                     debug_make_baseclass(i, b, 8, true, DEBUG_VISIBILITY_PUBLIC)}), nullptr, nullptr, false));
               }, "class D : public A /* id 1 */, public virtual B /* id 2 */ /* bitpos 8 */ { /* size 2 id 3 */\n"}),
    [](const testing::TestParamInfo<c_case> &info) { return std::string(info.param.name); });

TEST(DebugPrintCUnit, HeaderLinesAndLines) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "a.c");
  debug_start_source(info, "b.h");
  debug_record_line(info, 3, 0x20);
  // The unit's own file comes first without indentation and the further source below it with one
  // space. The line record names b.h, the file current when it was recorded.
  EXPECT_EQ(print_model(info), "a.c:\n b.h:\n/* file b.h line 3 addr 0x20 */\n");
}

}  // namespace
