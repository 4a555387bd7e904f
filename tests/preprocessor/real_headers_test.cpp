// The machine's C headers: the test client's output compiles to the same object as the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "probe_cases.h"

namespace {

// Stand-ins for the headers the compiler itself provides.
const char *const standin_stddef =
    "#ifndef STANDIN_STDDEF\n"
    "#define STANDIN_STDDEF\n"
    "typedef __SIZE_TYPE__ size_t;\n"
    "typedef __PTRDIFF_TYPE__ ptrdiff_t;\n"
    "typedef __WCHAR_TYPE__ wchar_t;\n"
    "#define NULL ((void *)0)\n"
    "#define offsetof(t, m) __builtin_offsetof(t, m)\n"
    "#endif\n"
    "#if defined(__need_wint_t) && !defined(STANDIN_WINT)\n"
    "#define STANDIN_WINT\n"
    "typedef __WINT_TYPE__ wint_t;\n"
    "#endif\n"
    "#undef __need_size_t\n"
    "#undef __need_wchar_t\n"
    "#undef __need_NULL\n"
    "#undef __need_ptrdiff_t\n"
    "#undef __need_wint_t\n";
// The block after the guard stands outside it on purpose. A libc header defines __need___va_list
// and includes <stdarg.h> just to get __gnuc_va_list, and that request must be met even when the
// guarded part was read before. STANDIN_GNUC_VA keeps the typedef from being made twice, and
// undefining the request lets the next header ask afresh.
const char *const standin_stdarg =
    "#ifndef STANDIN_STDARG\n"
    "#define STANDIN_STDARG\n"
    "typedef __builtin_va_list va_list;\n"
    "#define va_start(v, l) __builtin_va_start(v, l)\n"
    "#define va_end(v) __builtin_va_end(v)\n"
    "#define va_arg(v, t) __builtin_va_arg(v, t)\n"
    "#define va_copy(d, s) __builtin_va_copy(d, s)\n"
    "#endif\n"
    "#ifdef __need___va_list\n"
    "#undef __need___va_list\n"
    "#ifndef STANDIN_GNUC_VA\n"
    "#define STANDIN_GNUC_VA\n"
    "typedef __builtin_va_list __gnuc_va_list;\n"
    "#endif\n"
    "#endif\n";
// C11 has no bool keyword, so the three names must be macros; program_text uses bool in show().
const char *const standin_stdbool =
    "#ifndef STANDIN_STDBOOL\n"
    "#define STANDIN_STDBOOL\n"
    "#define bool _Bool\n"
    "#define true 1\n"
    "#define false 0\n"
    "#endif\n";

// The functions use macros from many of these headers in code that reaches the object: assert,
// isdigit, va_arg, PRIu64, offsetof, S_ISDIR, errno, isnan and UINT32_MAX among them. A wrong
// expansion therefore shows up as a compile error or as different bytes. A new header is best
// added together with a use of it, because declarations alone leave no trace in the object.
const char *const program_text =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <string.h>\n"
    "#include <stdint.h>\n"
    "#include <inttypes.h>\n"
    "#include <limits.h>\n"
    "#include <errno.h>\n"
    "#include <ctype.h>\n"
    "#include <assert.h>\n"
    "#include <stdarg.h>\n"
    "#include <stddef.h>\n"
    "#include <time.h>\n"
    "#include <signal.h>\n"
    "#include <setjmp.h>\n"
    "#include <unistd.h>\n"
    "#include <fcntl.h>\n"
    "#include <sys/stat.h>\n"
    "#include <wchar.h>\n"
    "#include <locale.h>\n"
    "#include <math.h>\n"
    "#include <stdbool.h>\n"
    "\n"
    "struct pair { char c; long v; };\n"
    "\n"
    "int count_digits(const char *s) {\n"
    "  int n = 0;\n"
    "  assert(s != NULL);\n"
    "  for (; *s; ++s) if (isdigit((unsigned char)*s)) ++n;\n"
    "  return n;\n"
    "}\n"
    "\n"
    "int sum(int count, ...) {\n"
    "  va_list ap;\n"
    "  va_start(ap, count);\n"
    "  int total = 0;\n"
    "  for (int i = 0; i < count; ++i) total += va_arg(ap, int);\n"
    "  va_end(ap);\n"
    "  return total;\n"
    "}\n"
    "\n"
    "int show(uint64_t v, const char *path) {\n"
    "  struct stat st;\n"
    "  char buf[64];\n"
    "  snprintf(buf, sizeof buf, \"%\" PRIu64 \" %zu %d\", v, offsetof(struct pair, v), INT_MAX);\n"
    "  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return errno + (int)strlen(buf);\n"
    "  bool ok = isnan(sqrt(-1.0)) != 0;\n"
    "  return ok ? SIGINT + EOF + (int)UINT32_MAX + O_RDONLY + CHAR_BIT : (int)time(NULL);\n"
    "}\n";

// The target macros both runs see; the compiler's own are dropped with -undef.
const char *const target_macros[] = {
    "__x86_64__=1",
    "__x86_64=1",
    "__amd64__=1",
    "__LP64__=1",
    "_LP64=1",
    "__linux__=1",
    "__linux=1",
    "__unix__=1",
    "__unix=1",
    "__ELF__=1",
    "__CHAR_BIT__=8",
    "__SIZE_TYPE__=long unsigned int",
    "__PTRDIFF_TYPE__=long int",
    "__WCHAR_TYPE__=int",
    "__WINT_TYPE__=unsigned int",
    "__INT_MAX__=2147483647",
    "__LONG_MAX__=9223372036854775807L",
    "__SCHAR_MAX__=127",
    "__SHRT_MAX__=32767",
    "__LONG_LONG_MAX__=9223372036854775807LL",
    "__WCHAR_MAX__=2147483647",
    "__SIZEOF_INT__=4",
    "__SIZEOF_LONG__=8",
    "__SIZEOF_POINTER__=8",
    "__ORDER_LITTLE_ENDIAN__=1234",
    "__ORDER_BIG_ENDIAN__=4321",
    "__BYTE_ORDER__=__ORDER_LITTLE_ENDIAN__",
};

// Fixes the locale and time zone so that messages don't follow the host's settings. The working
// directory matters because callers name their files relatively, as t.c and t.o.
testsupport::run_result run_in(const std::string &cwd, const std::vector<std::string> &args) {
  testsupport::run_options how;
  how.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
  how.cwd = cwd;
  return testsupport::run(args, how);
}

// The host's per-architecture header folder, as the compiler names it.
std::string arch_include_dir() {
  // The printed name ends in a newline that would spoil the path, so "x86_64-linux-gnu\n" has to
  // become /usr/include/x86_64-linux-gnu. The empty check in the loop guards back(), which must
  // not be called on an empty string; empty output gives "/usr/include/".
  std::string triple = run_in(".", {"clang", "--target=x86_64-linux", "-print-multiarch"}).out;
  while (!triple.empty() && (triple.back() == '\n' || triple.back() == ' ')) triple.pop_back();
  return "/usr/include/" + triple;
}

// The order is the search order: the architecture folder comes before the general one. The probe
// and clang both take their list from here, so they look up headers alike.
std::vector<std::string> system_dirs() { return {arch_include_dir(), "/usr/include"}; }

// Compiles t.c in dir to t.o beside it. Both compilations go through here, so their commands are
// the same and a difference in the objects can come from the source text alone.
testsupport::run_result compile_in(const std::string &dir, const std::string &standins) {
  // glibc reads __STRICT_ANSI__, which -std=c11 sets, as a request for ISO C names alone, hence
  // the -U. With -nostdinc clang leaves out its own header folders, so the folders added below are
  // the ones searched.
  std::vector<std::string> args = {"clang", "--target=x86_64-linux", "-std=c11", "-U__STRICT_ANSI__", "-O0",
                                   "-undef", "-nostdinc", "-c"};
  // Clang gets name and value joined to the option, as in -D__LP64__=1, while the probe is given
  // -D and the macro as two arguments. Values with blanks, such as long unsigned int, stay within
  // one argument.
  for (const char *macro : target_macros) args.push_back(std::string("-D") + macro);
  args.insert(args.end(), {"-isystem", standins});
  for (const std::string &dir_name : system_dirs()) args.insert(args.end(), {"-isystem", dir_name});
  // The bare file name is part of what makes the objects comparable: assert puts __FILE__ into the
  // code, and a path naming the folder would differ between the two compilations.
  args.insert(args.end(), {"t.c", "-o", "t.o"});
  return run_in(dir, args);
}

TEST(RealHeaders, PreprocessedTextCompilesToTheSameObject) {
  // Without the C library's development headers there is nothing to test, so the test is skipped
  // rather than failed.
  for (const std::string &header : {std::string("/usr/include/stdio.h"), arch_include_dir() + "/sys/cdefs.h"})
    if (!std::filesystem::exists(header)) GTEST_SKIP() << "no " << header;
  testsupport::scratch_dir dir;
  std::string standins = dir.path() + "/standins";
  std::filesystem::create_directories(standins);
  // The two sources get a folder each because both must be called t.c.
  std::filesystem::create_directories(dir.path() + "/original");
  std::filesystem::create_directories(dir.path() + "/preprocessed");
  testsupport::write_file(standins + "/stddef.h", standin_stddef);
  testsupport::write_file(standins + "/stdarg.h", standin_stdarg);
  testsupport::write_file(standins + "/stdbool.h", standin_stdbool);
  testsupport::write_file(dir.path() + "/original/t.c", program_text);

  // These macros and search folders must match those in compile_in. Otherwise the conditionals
  // inside the system headers could choose other branches here than under clang, and the objects
  // would differ for a reason unrelated to the preprocessor.
  std::vector<std::string> probe = {CPP_PROBE_PATH, "--lang=2", "--builtins"};
  for (const char *macro : target_macros) probe.insert(probe.end(), {"-D", macro});
  probe.insert(probe.end(), {"-isystem", standins});
  for (const std::string &dir_name : system_dirs()) probe.insert(probe.end(), {"-isystem", dir_name});
  probe.push_back("t.c");
  auto preprocessed = run_in(dir.path() + "/original", probe);
  // A failed run leaves nothing worth compiling, so this check ends the test, while the two after
  // it let it go on.
  ASSERT_EQ(preprocessed.status, 0) << preprocessed.err;
  EXPECT_EQ(preprocessed.err, "");
  EXPECT_EQ(preprocessed.out.find("#include"), std::string::npos);
  testsupport::write_file(dir.path() + "/preprocessed/t.c", preprocessed.out);

  auto original = compile_in(dir.path() + "/original", standins);
  ASSERT_EQ(original.status, 0) << original.err;
  auto again = compile_in(dir.path() + "/preprocessed", standins);
  ASSERT_EQ(again.status, 0) << again.err;
  std::string first = testsupport::read_file(dir.path() + "/original/t.o");
  std::string second = testsupport::read_file(dir.path() + "/preprocessed/t.o");
  // Two empty strings would compare equal, so the first object must have content before the
  // comparison means anything.
  ASSERT_FALSE(first.empty());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files, as EXPECT_EQ
  // would.
  EXPECT_TRUE(first == second) << "the objects differ";
}

}  // namespace
