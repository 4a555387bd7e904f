/*
 * Checks the printout of debug models as tag lines, made of tab-separated fields after a fixed
 * header. Type tests use models built by hand with no object file. Function tests also compile a
 * small object, because line numbers and symbol naming come from it while the model itself is
 * still filled in by hand. Such an object has to be opened and recognized before its target is
 * used, and must stay open until printing is done.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "quarrix/debug_info/debug_print.h"
#include "support/test_support.h"
#include "zob/zob_demangle.h"

namespace {

// The demangler is passed on each call, while the object and symbols may be null for models that
// need no line lookup. Closing the stream before reading the buffer makes its contents and size
// final.
std::string tags(debug_info_handle *info, zob *z = nullptr, zob_symbol **syms = nullptr) {
  char *buffer = nullptr;
  size_t size = 0;
  std::FILE *stream = open_memstream(&buffer, &size);
  EXPECT_TRUE(debug_print_all(stream, info, z, syms, zob_demangle_symbol, true));
  std::fclose(stream);
  std::string out(buffer, size);
  free(buffer);
  return out;
}

constexpr char header[] =
    "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
    "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n";

debug_type *int32(debug_info_handle *i) { return debug_make_int_type(i, 4, false); }

// Matches anywhere in the output; a caller that needs the start of a line puts a newline in front,
// as the author check does.
bool has(const std::string &out, const std::string &line) { return out.find(line) != std::string::npos; }

TEST(DebugPrintTags, HeaderOnlyForAnEmptyModel) {
  std::string out = tags(debug_new_handle());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(out.rfind(header, 0), 0u);
  EXPECT_TRUE(has(out, "\n!_TAG_PROGRAM_AUTHOR\t"));
  const std::string last = "\n!_TAG_PROGRAM_NAME\tostrel\t/From Wox Quarrix/\n";
  // An empty model must add nothing after the program name line.
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST(DebugPrintTags, StructsMembersEnumsAndClasses) {
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "p.c");
  debug_field *fields[] = {
      debug_make_field(info, "x", int32(info), 0, 32, DEBUG_VISIBILITY_PUBLIC),
      debug_make_field(info, "p", debug_make_pointer_type(info, int32(info)), 32, 32, DEBUG_VISIBILITY_PUBLIC),
      nullptr};
  debug_tag_type(info, "point", debug_make_struct_type(info, true, 8, fields));
  static const char *names[] = {"red", nullptr};
  static int64_t values[] = {0};
  // The enum has no tag and is reached through the variable. Its enumerator therefore reports
  // enum:unknown, and no kind:e line appears for the enum itself.
  debug_record_variable(info, "colour", debug_make_enum_type(info, names, values), DEBUG_VARIABLE_GLOBAL, 0);
  debug_type *a = debug_tag_type(info, "A", debug_make_object_type(info, true, 1, nullptr, nullptr, nullptr, nullptr, false));
  debug_type *b = debug_tag_type(info, "B", debug_make_object_type(info, true, 1, nullptr, nullptr, nullptr, nullptr, false));
  debug_baseclass *bases[] = {debug_make_baseclass(info, a, 0, false, DEBUG_VISIBILITY_PUBLIC),
                              debug_make_baseclass(info, b, 0, true, DEBUG_VISIBILITY_PUBLIC), nullptr};
  debug_tag_type(info, "D", debug_make_object_type(info, true, 2, nullptr, bases, nullptr, nullptr, false));
  std::string out = tags(info);
  EXPECT_TRUE(has(out, "point\tp.c\t0;\"\tkind:s\n"));
  EXPECT_TRUE(has(out, "x\tp.c\t0;\"\tkind:m\ttype:int32\tstruct:point\taccess:public\n")) << out;
  // The pointer member's type ends in a bar after the star, which the plain int32 member lacks.
  EXPECT_TRUE(has(out, "p\tp.c\t0;\"\tkind:m\ttype:int32 *|\tstruct:point\taccess:public\n")) << out;
  EXPECT_TRUE(has(out, "red\tp.c\t0;\"\tkind:g\tenum:unknown\tvalue:0\n"));
  EXPECT_FALSE(has(out, "kind:e"));
  EXPECT_TRUE(has(out, "D\tp.c\t0;\"\tkind:c\ttype:class\tinherits:public A, public virtual B\n")) << out;
  EXPECT_FALSE(has(out, "kind:t"));
}

TEST(DebugPrintTags, FunctionLinesFindTheirLine) {
  testsupport::scratch_dir dir;
  std::string obj = testsupport::compile(dir, testsupport::target::elf_i386, "t.c",
                                         "int x;\n\n\nstatic int f(int a) {\n  return a + x;\n}\n"
                                         "int g(void) { return f(1); }\n",
                                         {"-gdwarf-4", "-O0"});
  zob_library_init();
  zob *z = zob_open_read(obj.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  // The size is in bytes and is used directly for the allocation; a result of zero or less stops
  // the test before malloc.
  int64_t storage = z->target->symbol_table_size(z);
  ASSERT_GT(storage, 0);
  zob_symbol **syms = static_cast<zob_symbol **>(malloc(static_cast<size_t>(storage)));
  int64_t count = z->target->fill_symbol_table(z, syms);
  // All ones means not found, as 0 can be a real address in an unlinked object.
  uint64_t f_address = ~uint64_t{0};
  for (int64_t n = 0; n < count; n++)
    if (std::string(syms[n]->name) == "f") f_address = syms[n]->value + syms[n]->section->vma;
  ASSERT_NE(f_address, ~uint64_t{0});

  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "t.c");
  debug_record_function(info, "f", int32(info), false, f_address);
  debug_record_parameter(info, "a", int32(info), DEBUG_PARAM_STACK, 8);
  debug_end_function(info, f_address + 0x10);
  debug_record_function(info, "nowhere", int32(info), true, 0x7fff0000);
  debug_end_function(info, 0x7fff0010);
  std::string out = tags(info, z, syms);
  EXPECT_TRUE(has(out, "f\tt.c\t4;\"\tkind:f\ttype:int32 f(int32 a)\tfile:\n")) << out;
  EXPECT_TRUE(has(out, "nowhere\tt.c\t??;\"\tkind:f\ttype:int32 nowhere()\n")) << out;
  // The symbols were needed by the printing above, so they are released only now.
  free(syms);
  zob_close(z);
}

TEST(DebugPrintTags, DemangledNames) {
  testsupport::scratch_dir dir;
  // C symbols on 32-bit Windows carry a leading underscore. That is why the third name below is
  // _ZN2ns3useEi, the mangled ns::use(int), with one more underscore in front.
  std::string obj = testsupport::compile(dir, testsupport::target::mingw_i386, "m.c",
                                         "int main(void) { return 0; }\n");
  zob_library_init();
  zob *z = zob_open_read(obj.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(zob_recognize(z, zob_format_object));
  debug_info_handle *info = debug_new_handle();
  debug_set_filename(info, "m.c");
  debug_type *i = debug_make_int_type(info, 4, false);
  // Naming the type makes the output say int where the unnamed one would print as int32.
  debug_name_type(info, "int", i);
  for (const char *name : {"_main", "main", "__ZN2ns3useEi"}) {
    debug_record_function(info, name, debug_find_named_type(info, "int"), true, 0x9000);
    debug_end_function(info, 0x9010);
  }
  std::string out = tags(info, z);
  EXPECT_TRUE(has(out, "main\tm.c\t??;\"\tkind:f\ttype:int main\n")) << out;
  EXPECT_TRUE(has(out, "main\tm.c\t??;\"\tkind:f\ttype:int main()\n")) << out;
  // The part before the last :: is reported as a class, and the function as a member, even though
  // the mangled name can't tell a namespace from a class.
  EXPECT_TRUE(has(out, "use\tm.c\t??;\"\tkind:m\ttype:int ns::use(int)\tclass:ns\n")) << out;
  zob_close(z);
}

}  // namespace
