// The driver's PE link on real and crafted inputs: messages whose section
// or file comes first, data imports from a linker's import library, grouped
// `$` sections, import libraries of whole objects, the flags of the image's
// code, and the errors of a failed link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

#include "support/test_support.h"
#include "tests/link_driver/pe_link_run.h"
#include "tests/zob_coff/fixture.h"

using pe_link_run::link;
using pe_link_run::ostrel;
using pecoff::crafted_object;
using testsupport::run;
using testsupport::run_result;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

// Links compiled and hand-built i386 objects with the driver and checks the images, or the
// messages of links that must warn or fail. Sources go through mingw or crafted_object into the
// test's scratch folder, link runs there, and the result is read back as text: ostrel for headers
// and imports, symbols_of with address_of for where a symbol landed. Where a link must fail, the
// test also requires that no output file exists.
bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::string mingw(const scratch_dir &dir, const char *name, const std::string &source) {
  return testsupport::compile(dir, target::mingw_i386, name, source, {"-O1"});
}

// The value of a symbol as symtell lists it ("ADDRESS T NAME").
uint64_t address_of(const std::string &listing, const std::string &name) {
  std::smatch m;
  // The single character between the spaces is the symbol's type. The space before the name and
  // the newline after it stop a longer name from matching. name goes into the pattern as it is, so
  // it must hold no regex operators.
  if (!std::regex_search(listing, m, std::regex("([0-9a-f]+) . " + name + "\\n"))) {
    // The test is marked as failed but runs on with address 0, so later comparisons with this
    // result mean nothing.
    ADD_FAILURE() << "no " << name << " in\n" << listing;
    return 0;
  }
  return std::stoull(m[1], nullptr, 16);
}

// file is a name inside dir, since symtell runs there; it can be an image or a library.
std::string symbols_of(const scratch_dir &dir, const std::string &file) {
  testsupport::run_options in_dir;
  in_dir.cwd = dir.path();
  run_result r = testsupport::run_program("symtell", {file}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(PeLinkRealInputs, BadRelocationAddressNamesItsSection) {
  scratch_dir dir;
  crafted_object o;
  o.symbols = {crafted_object::symbol("_start", 0, 1, 0x20, 2)};
  // The address lies far outside the section, so there is no field to relocate, though the symbol
  // index and type are valid.
  o.relocs = crafted_object::reloc(0x7fff0000, 0, 6);  // dir32 against _start
  dir.write("t.obj", o.bytes());
  run_result r = link({"-e", "_start", "-o", "t.exe", "t.obj"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "t.obj: bad reloc address 0x7fff0000 in section `.text'\n")) << r.err;
  // A nonzero result means the file cannot be found: the failed link must leave no image.
  EXPECT_NE(access(dir.file("t.exe").c_str(), F_OK), 0);
}

TEST(PeLinkRealInputs, TypeChangeWarningNamesTheFile) {
  scratch_dir dir;
  crafted_object user;
  // Section 0 makes _foo an undefined reference, here with type 4, an int; the definer below gives
  // it 0x20, a function.
  user.symbols = {crafted_object::symbol("_start", 0, 1, 0x20, 2),
                  crafted_object::symbol("_foo", 0, 0, 4, 2)};
  dir.write("tb.o", user.bytes());
  crafted_object definer;
  definer.symbols = {crafted_object::symbol("_foo", 0, 1, 0x20, 2)};
  dir.write("ta.o", definer.bytes());
  // tb.o goes first so that type 4 is already known when ta.o defines _foo. The message prints
  // types in decimal, so 0x20 shows as 32, and it names the file that brought the change. The link
  // itself still succeeds.
  run_result r = link({"-e", "_start", "-o", "t.exe", "tb.o", "ta.o"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: type of symbol `_foo' changed from 4 to 32 in ta.o\n")) << r.err;
}

// A linker's import library holds short members; a datum is reached
// through its __imp_ name, and the stubs of code imports are read-only code.
TEST(PeLinkRealInputs, DataAndCodeFromAShortImportLibrary) {
  scratch_dir dir;
  mingw(dir, "dll.c", "int dll_var = 5;\nint dll_fn(void) { return 1; }\n");
  // DATA exports the variable without a code stub, so a program reaches it through __imp__dll_var.
  dir.write("demo.def", "LIBRARY demo.dll\nEXPORTS\n  dll_var DATA\n  dll_fn\n");
  testsupport::run_options in_dir;
  in_dir.cwd = dir.path();
  run_result lib = run({"lld-link", "/machine:x86", "/dll", "/noentry", "/nodefaultlib",
                        "/def:demo.def", "/out:demo.dll", "/implib:demo.lib", "dll.obj"},
                       in_dir);
  ASSERT_EQ(lib.status, 0) << lib.err;
  EXPECT_TRUE(has(symbols_of(dir, "demo.lib"), " __imp__dll_var\n"));

  // dllimport makes the compiler read the variable through the pointer __imp__dll_var.
  mingw(dir, "data.c", "__declspec(dllimport) extern int dll_var;\n"
                       "int start(void) { return dll_var; }\n");
  run_result r = link({"-e", "_start", "-o", "data.exe", "data.obj", "demo.lib"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string p = ostrel({"-p", "data.exe"}, dir);
  EXPECT_TRUE(has(p, "DLL Name: demo.dll")) << p;
  EXPECT_TRUE(std::regex_search(p, std::regex("\\bdll_var\\n"))) << p;

  // There is no dllimport here, so the call goes to plain _dll_fn and the link has to bring in a
  // jump stub for it.
  mingw(dir, "code.c", "int dll_fn(void);\nint start(void) { return dll_fn(); }\n");
  r = link({"-e", "_start", "-o", "code.exe", "code.obj", "demo.lib"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string h = ostrel({"-h", "code.exe"}, dir);
  std::smatch text;
  // ostrel prints a section's flags on the line after its sizes. The group takes that whole line,
  // so an extra flag such as DATA fails the comparison.
  ASSERT_TRUE(std::regex_search(h, text, std::regex("\\.text[^\\n]*\\n *([^\\n]*)"))) << h;
  EXPECT_EQ(text[1].str(), "CONTENTS, ALLOC, LOAD, READONLY, CODE") << h;
}

// Every NAME$SUFFIX piece joins NAME, ordered by its full name, whatever
// the order of the inputs.
TEST(PeLinkRealInputs, DollarSectionsAreGroupedInOrder) {
  scratch_dir dir;
  // These variables mark the bounds of two tables. By full name, .tls comes before .tls$ZZZ, and
  // .CRT$XCA before .CRT$XCU before .CRT$XCZ, so what user.c adds belongs between the markers.
  mingw(dir, "tlssup.c",
        "char _tls_start __attribute__((section(\".tls\"))) = 0;\n"
        "char _tls_end __attribute__((section(\".tls$ZZZ\"))) = 0;\n"
        "unsigned _tls_index;\n"
        "typedef void (*init_fn)(void);\n"
        "init_fn __xc_a __attribute__((section(\".CRT$XCA\"))) = 0;\n"
        "init_fn __xc_z __attribute__((section(\".CRT$XCZ\"))) = 0;\n");
  mingw(dir, "user.c",
        "__thread int tv = 3;\n"
        "static void init(void) {}\n"
        "void (*init_pointer)(void) __attribute__((section(\".CRT$XCU\"), used)) = init;\n"
        "int start(void) { return tv; }\n");
  // In plain input order, user.obj's pieces would land ahead of the start markers in the first
  // round and behind the end markers in the second. Sorting by name has to put both right.
  for (bool user_first : {true, false}) {
    std::string first = user_first ? "user.obj" : "tlssup.obj";
    std::string second = user_first ? "tlssup.obj" : "user.obj";
    run_result r = link({"-e", "_start", "-o", "g.exe", first, second}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string symbols = symbols_of(dir, "g.exe");
    // C names gain one underscore, so _tls_start is listed as __tls_start and __xc_a as ___xc_a.
    uint64_t start = address_of(symbols, "__tls_start"), end = address_of(symbols, "__tls_end");
    uint64_t tv = address_of(symbols, "_tv");
    EXPECT_LE(start, tv) << first;
    EXPECT_LT(tv, end) << first;
    EXPECT_LT(address_of(symbols, "___xc_a"), address_of(symbols, "_init_pointer")) << first;
    EXPECT_LT(address_of(symbols, "_init_pointer"), address_of(symbols, "___xc_z")) << first;
    std::string h = ostrel({"-h", "g.exe"}, dir);
    EXPECT_EQ(std::regex_search(h, std::regex(" \\.CRT\\$")), false) << h;
    // The spaces on both sides match the bare name. The second search starts one past the first
    // hit and must find nothing, so the pieces form a single section.
    size_t crt = h.find(" .CRT ");
    EXPECT_NE(crt, std::string::npos) << h;
    EXPECT_EQ(h.find(" .CRT ", crt + 1), std::string::npos) << h;
  }
}

// An import library of whole objects, as one is written member by member:
// a head with the descriptor, one object per function, a tail with the
// ends of the tables and the DLL's name.  Nothing brings the zero
// descriptor that ends the directory.
TEST(PeLinkRealInputs, WholeObjectImportLibraryGetsItsEndingDescriptor) {
  scratch_dir dir;
  // The import descriptor is five words: lookup table, time stamp and forwarder chain as zeros,
  // DLL name, address table. The .idata$4 and .idata$5 pieces hold no data, just the labels where
  // the tables begin.
  mingw(dir, "head.s",
        "  .section .idata$2,\"dr\"\n"
        "  .globl __head_k32\n"
        "__head_k32:\n"
        "  .rva lookup\n  .long 0, 0\n  .rva __k32_iname\n  .rva addresses\n"
        "  .section .idata$4,\"dr\"\n"
        "lookup:\n"
        "  .section .idata$5,\"dr\"\n"
        "addresses:\n");
  for (const char *name : {"Sleep", "Beep"}) {
    std::string n = name;
    // The stub jumps through the function's slot in .idata$5. The slot and its .idata$4 twin both
    // hold the address of the hint and name in .idata$6, and the reference to __head_k32 ties the
    // object to the descriptor.
    mingw(dir, (n + ".s").c_str(),
          "  .text\n  .globl _" + n + "\n_" + n + ":\n  jmp *__imp__" + n + "\n" +
              "  .section .idata$7,\"dr\"\n  .rva __head_k32\n"
              "  .section .idata$5,\"dr\"\n  .globl __imp__" + n + "\n__imp__" + n + ":\n" +
              "  .rva hint\n"
              "  .section .idata$4,\"dr\"\n  .rva hint\n"
              "  .section .idata$6,\"dr\"\nhint:\n  .short 0\n  .asciz \"" + n + "\"\n");
  }
  // The zero words end the lookup and address tables, which a reader walks until it meets zero.
  // __k32_iname is what the descriptor's name field refers to.
  mingw(dir, "tail.s",
        "  .section .idata$4,\"dr\"\n  .long 0\n"
        "  .section .idata$5,\"dr\"\n  .long 0\n"
        "  .section .idata$7,\"dr\"\n  .globl __k32_iname\n__k32_iname:\n  .asciz \"KERNEL32.dll\"\n");
  mingw(dir, "user.c", "void Sleep(unsigned);\nvoid Beep(unsigned, unsigned);\n"
                       "void start(void) { Sleep(1); Beep(2, 3); }\n");
  // head.obj, which has the labels that begin the tables, comes after the function objects here,
  // yet both functions must still be listed below.
  run_result r = link({"-e", "_start", "-o", "k.exe", "user.obj", "Sleep.obj", "Beep.obj",
                       "head.obj", "tail.obj"},
                      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string p = ostrel({"-p", "k.exe"}, dir);
  size_t first = p.find("DLL Name: KERNEL32.dll");
  ASSERT_NE(first, std::string::npos) << p;
  // Without a zero descriptor after the real one, a reader would take the bytes that follow as
  // another DLL, so a second name must not appear.
  EXPECT_EQ(p.find("DLL Name:", first + 1), std::string::npos) << p;
  EXPECT_TRUE(std::regex_search(p, std::regex("\\bSleep\\n"))) << p;
  EXPECT_TRUE(std::regex_search(p, std::regex("\\bBeep\\n"))) << p;
}

// What failed is said once, with no stale text from the library after it.
TEST(PeLinkRealInputs, FailedLinkReportsOnlyWhatFailed) {
  scratch_dir dir;
  mingw(dir, "a.c", "int dup(void) { return 1; }\nint start(void) { return dup(); }\n");
  // b.obj is linked after a.obj, so its dup is the duplicate and b.obj is the file the message
  // names.
  mingw(dir, "b.c", "int dup(void) { return 2; }\n");
  mingw(dir, "u.c", "int missing(void);\nint start(void) { return missing(); }\n");
  struct {
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {{"a.obj", "b.obj"}, "link_driver: b.obj: multiple definition of `_dup'\n"},
      {{"u.obj"}, "undefined reference to `_missing'\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"-e", "_start", "-o", "f.exe"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    run_result r = link(args, dir);
    EXPECT_EQ(r.status, 1);
    // Keeps the subtraction below from wrapping around when the output is shorter than the
    // message.
    ASSERT_GE(r.err.size(), c.message.size()) << r.err;
    // Compares the end of the output, since the second case leaves out the text that comes before
    // its message.
    EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message) << r.err;
    // One newline in all means a single line, with no other report before or after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(access(dir.file("f.exe").c_str(), F_OK), 0);
  }
}

}  // namespace
