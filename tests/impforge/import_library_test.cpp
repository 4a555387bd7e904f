// Import libraries: member order, the stub objects' sections, relocations
// and symbols, the delay form, and programs linked against them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "impforge/impforge_inputs.h"
#include "impforge/library_reader.h"

namespace {

using impforgetest::assembler;
using impforgetest::member_view;
using impforgetest::read_library;
using impforgetest::reloc_view;
using impforgetest::run_impforge;
using testsupport::read_file;
using testsupport::scratch_dir;

// One export of each kind that changes the stub: plain, DATA, by ordinal alone, and PRIVATE. The
// last one, q, shows how hints count past the others.
constexpr const char *library_definitions =
    "LIBRARY x.dll\nEXPORTS\n f @ 1\n g @ 2 DATA\n n @ 5 NONAME\n p @ 6 PRIVATE\n q @ 7\n";

// Writes x.def and runs with the i386 wrapper. The prefix t fixes the temporary names, and as
// these become member names, the tests can look for th.o, tt.o and ts00000.o.
testsupport::run_result build(const scratch_dir &dir, const std::string &definitions,
                              const std::vector<std::string> &more) {
  std::string kasm = assembler(dir, "kasm-i386");
  dir.write("x.def", definitions);
  std::vector<std::string> args{"-d", "x.def", "--kasm", kasm, "--temp-prefix", "t"};
  args.insert(args.end(), more.begin(), more.end());
  return run_impforge(dir, args);
}

// Keeps the order of the archive, since that order is part of what the tests compare.
std::vector<std::string> names(const std::vector<member_view> &members) {
  std::vector<std::string> out;
  for (const member_view &m : members) out.push_back(m.name);
  return out;
}

// The reference points into the caller's vector, which must outlive it. A missing name is recorded
// as a failure and an empty static member is returned, so the reference is still valid; looking up
// a section in it with at() then throws.
const member_view &member(const std::vector<member_view> &members, const std::string &name) {
  static member_view none;
  for (const member_view &m : members)
    if (m.name == name) return m;
  ADD_FAILURE() << "no member " << name;
  return none;
}

bool has(const std::vector<std::string> &list, const std::string &name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The values are ints because 0xff would be a narrowing error in a list of char where char is
// signed. A list also keeps zero bytes, at which a string literal would be cut short.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Looks at the first relocation found at the address and stops there. A missing one is a failure
// too, so the call cannot pass by finding nothing.
void expect_reloc(const std::vector<reloc_view> &relocs, uint64_t address, const std::string &kind,
                  const std::string &symbol) {
  for (const reloc_view &r : relocs)
    if (r.address == address) {
      EXPECT_EQ(r.kind, kind) << address;
      EXPECT_EQ(r.symbol, symbol) << address;
      return;
    }
  ADD_FAILURE() << "no relocation at " << address;
}

TEST(ImpforgeImportLibrary, MembersAndStubs) {
  scratch_dir dir;
  testsupport::run_result r = build(dir, library_definitions, {"-l", "x.lib"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<member_view> members = read_library(dir.file("x.lib"));
  // Name order f g n p q: indexes 0 1 2 3 4, the PRIVATE p (3) without a stub.
  EXPECT_EQ(names(members), (std::vector<std::string>{"tt.o", "th.o", "ts00004.o", "ts00002.o",
                                                      "ts00001.o", "ts00000.o"}));

  const member_view &f = member(members, "ts00000.o");
  // The stub is an indirect jump, ff 25 with a four-byte address, filled up to eight bytes with
  // two nops. The address starts at offset 2, which is where the relocation below has to be.
  EXPECT_EQ(f.sections.at(".text").contents, bytes({0xff, 0x25, 0, 0, 0, 0, 0x90, 0x90}));
  ASSERT_EQ(f.sections.at(".text").relocs.size(), 1u);
  expect_reloc(f.sections.at(".text").relocs, 2, "dir32", ".idata$5");
  expect_reloc(f.sections.at(".idata$4").relocs, 0, "rva32", ".idata$6");
  expect_reloc(f.sections.at(".idata$5").relocs, 0, "rva32", ".idata$6");
  // This reference is what pulls the head member into a link: whoever uses the stub for f also
  // needs __head_x_lib, which th.o defines.
  expect_reloc(f.sections.at(".idata$7").relocs, 0, "rva32", "__head_x_lib");
  // A two-byte hint comes first, then the name with its closing zero.
  EXPECT_EQ(f.sections.at(".idata$6").contents, bytes({0, 0, 'f', 0}));
  EXPECT_TRUE(has(f.globals, "_f"));
  EXPECT_TRUE(has(f.globals, "__imp__f"));
  EXPECT_TRUE(has(f.undefined, "__head_x_lib"));

  // Data cannot be reached through a jump, so g has no code and no _g symbol, just the __imp_
  // pointer.
  const member_view &g = member(members, "ts00001.o");
  EXPECT_EQ(g.sections.at(".text").size, 0u);
  EXPECT_FALSE(has(g.globals, "_g"));
  EXPECT_TRUE(has(g.globals, "__imp__g"));
  EXPECT_EQ(g.sections.at(".idata$6").contents, bytes({1, 0, 'g', 0}));

  const member_view &n = member(members, "ts00002.o");
  // An import by ordinal is the ordinal with the top bit set: 5 becomes 0x80000005, stored low
  // byte first. It needs no name, so .idata$6 stays empty.
  EXPECT_EQ(n.sections.at(".idata$4").contents, bytes({5, 0, 0, 0x80}));
  EXPECT_EQ(n.sections.at(".idata$5").contents, bytes({5, 0, 0, 0x80}));
  EXPECT_EQ(n.sections.at(".idata$6").size, 0u);

  const member_view &q = member(members, "ts00004.o");
  // Hints count every named export, PRIVATE ones too: f 0, g 1, p 2, q 3.
  EXPECT_EQ(q.sections.at(".idata$6").contents, bytes({3, 0, 'q', 0}));

  EXPECT_TRUE(has(member(members, "th.o").globals, "__head_x_lib"));
  EXPECT_TRUE(has(member(members, "tt.o").globals, "__x_lib_iname"));

  // The member symbols above say nothing about the archive's own symbol map, which a linker
  // searches to find the member it needs, so the map is checked separately.
  testsupport::run_result map = testsupport::run_program("symtell", {"-s", dir.file("x.lib")});
  EXPECT_NE(map.out.find("__head_x_lib in th.o\n"), std::string::npos) << map.out;
  EXPECT_NE(map.out.find("__imp__f in ts00000.o\n"), std::string::npos);

  // Reading the library back with --identify ties the two modes together: the name found must be
  // the one from the LIBRARY statement.
  r = run_impforge(dir, {"--identify", "x.lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x.dll\n");
  for (const char *left : {"th.o", "th.s", "tt.o", "tt.s", "ts00000.o"})
    EXPECT_FALSE(std::filesystem::exists(dir.file(left))) << left;
}

TEST(ImpforgeImportLibrary, CompatibleNamesAliasesAndNoIdata4) {
  scratch_dir dir;
  testsupport::run_result r =
      build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", {"-l", "x.lib", "-C", "-p", "ext_", "--no-idata4"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<member_view> members = read_library(dir.file("x.lib"));
  // The alias stub takes the export's index plus 20000, so export 0 gives ts20000.o beside
  // ts00000.o, and it stands ahead of the plain stub.
  EXPECT_EQ(names(members), (std::vector<std::string>{"tt.o", "th.o", "ts20000.o", "ts00000.o"}));
  const member_view &plain = member(members, "ts00000.o");
  EXPECT_TRUE(has(plain.globals, "___imp_f"));
  EXPECT_TRUE(has(plain.globals, "__imp__f"));
  // The code label's relocation goes to .idata$5 on i386 even with -C.
  expect_reloc(plain.sections.at(".text").relocs, 2, "dir32", ".idata$5");
  // With --no-idata4 the stub still has its four bytes in .idata$4; it is the head that goes
  // without the section, as the last check shows.
  EXPECT_EQ(plain.sections.at(".idata$4").size, 4u);
  // The prefix ext_ is put before the symbol _f, underscore included, which is where the two
  // underscores in the middle come from.
  const member_view &alias = member(members, "ts20000.o");
  // The alias name "ext__f" gets the symbol prefix once more.
  EXPECT_TRUE(has(alias.globals, "_ext__f"));
  EXPECT_TRUE(has(alias.globals, "__imp__ext__f"));
  // The alias still imports the export's own name.
  EXPECT_EQ(alias.sections.at(".idata$6").contents, bytes({0, 0, 'f', 0}));
  EXPECT_EQ(member(members, "th.o").sections.count(".idata$4"), 0u);
}

TEST(ImpforgeImportLibrary, LabelsFromTheLibraryPath) {
  scratch_dir dir;
  // The output folder must be there before the run, as the library is written into it.
  std::filesystem::create_directory(dir.file("out"));
  testsupport::run_result r = build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", {"-l", "out/x.lib"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<member_view> members = read_library(dir.file("out/x.lib"));
  // The label is made from the library's path as given and not from the DLL's name: the slash and
  // the dot in out/x.lib both turn into underscores.
  EXPECT_TRUE(has(member(members, "th.o").globals, "__head_out_x_lib"));
}

TEST(ImpforgeImportLibrary, DelayForm) {
  scratch_dir dir;
  testsupport::run_result r = build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", {"-y", "x.lib"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<member_view> members = read_library(dir.file("x.lib"));
  ASSERT_EQ(names(members), (std::vector<std::string>{"tt.o", "th.o", "ts00000.o"}));
  const member_view &f = member(members, "ts00000.o");
  // The 16 bytes are a six-byte indirect jump, then five bytes that load the address of the slot,
  // then a five-byte jump to the shared tail. Their operands start at 2, 7 and 12, the offsets
  // checked next.
  EXPECT_EQ(f.sections.at(".text").size, 16u);
  expect_reloc(f.sections.at(".text").relocs, 2, "dir32", ".idata$5");
  expect_reloc(f.sections.at(".text").relocs, 7, "dir32", ".idata$5");
  expect_reloc(f.sections.at(".text").relocs, 12, "DISP32", "___tailMerge_x_lib");
  // Until the function is loaded, the slot points back into the stub at .text + 6, just past the
  // first jump. The first call thus falls through to the code that goes to the tail, which the
  // head member defines.
  EXPECT_EQ(f.sections.at(".idata$5").contents, bytes({6, 0, 0, 0}));
  expect_reloc(f.sections.at(".idata$5").relocs, 0, "dir32", ".text");
  EXPECT_EQ(f.sections.at(".idata$7").size, 0u);
  EXPECT_TRUE(has(member(members, "th.o").globals, "___tailMerge_x_lib"));
}

TEST(ImpforgeImportLibrary, ExecutableLinkedAgainstIt) {
  scratch_dir dir;
  testsupport::run_result r = build(dir, "LIBRARY x.dll\nEXPORTS\n f\n g DATA\n", {"-l", "x.lib"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The source calls f without defining it, and /nodefaultlib leaves x.lib as the one library that
  // can supply it.
  testsupport::compile(dir, testsupport::target::mingw_i386, "m.c",
                       "int f(void);\nint mainCRTStartup(void) { return f(); }\n");
  std::string exe = testsupport::link_pe(dir, "m.exe",
                                         {"/safeseh:no", "/nodefaultlib", "/entry:mainCRTStartup",
                                          "/subsystem:console", dir.file("m.obj"), dir.file("x.lib")});
  ASSERT_FALSE(exe.empty());
  testsupport::run_result shown = testsupport::run_program("ostrel", {"-p", exe});
  EXPECT_NE(shown.out.find("\tDLL Name: x.dll\n"), std::string::npos) << shown.out;
  // The import table of the finished program shows the hint 0 and the name, both taken from the
  // stub's .idata$6.
  EXPECT_NE(shown.out.find("    0  f\n"), std::string::npos) << shown.out;
}

TEST(ImpforgeImportLibrary, CleanUpByNoDeleteCount) {
  const std::vector<std::string> temporaries{"th.o", "th.s", "tt.o", "tt.s"};
  for (int count = 0; count <= 2; count++) {
    // A fresh folder for each count keeps files left by one round from being found in the next.
    scratch_dir dir;
    std::vector<std::string> args{"-l", "x.lib"};
    for (int i = 0; i < count; i++) args.push_back("-n");
    testsupport::run_result r = build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", args);
    ASSERT_EQ(r.status, 0) << r.err;
    // One -n keeps the sources and objects of head and tail; the stub objects stay from the second
    // -n on.
    for (const std::string &t : temporaries)
      EXPECT_EQ(std::filesystem::exists(dir.file(t)), count >= 1) << t << " " << count;
    EXPECT_EQ(std::filesystem::exists(dir.file("ts00000.o")), count >= 2) << count;
  }
}

// Both forms in one run: each library has members of its own, and the first
// one's temporaries are let go before the second makes its own (the
// sanitizer tree's leak check fails the run otherwise).
TEST(ImpforgeImportLibrary, NormalAndDelayFormsInOneRun) {
  scratch_dir dir;
  testsupport::run_result r =
      build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", {"-l", "x.lib", "-y", "xd.lib"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<member_view> normal = read_library(dir.file("x.lib"));
  std::vector<member_view> delay = read_library(dir.file("xd.lib"));
  EXPECT_EQ(names(normal), (std::vector<std::string>{"tt.o", "th.o", "ts00000.o"}));
  EXPECT_EQ(names(delay), (std::vector<std::string>{"tt.o", "th.o", "ts00000.o"}));
  // The label follows the delay library's own file name, so the two libraries do not share a head
  // symbol.
  EXPECT_TRUE(has(member(delay, "th.o").globals, "___tailMerge_xd_lib"));
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // The full listing shows that neither library's temporaries remain, although both used the same
  // prefix and member names.
  EXPECT_EQ(left, (std::vector<std::string>{"kasm-i386", "x.def", "x.lib", "xd.lib"}));
}

TEST(ImpforgeImportLibrary, Failures) {
  scratch_dir dir;
  std::string fake = assembler(dir, "fakekasm");
  dir.write("x.def", "LIBRARY x.dll\nEXPORTS\n f\n");
  testsupport::run_result r =
      run_impforge(dir, {"-d", "x.def", "--kasm", "/bin/false", "--temp-prefix", "t", "-l", "x.lib"});
  EXPECT_EQ(r.status, 1);
  // The run does not end at the assembler's failure: its exit status is reported first, and the
  // head object it should have made is then found missing.
  EXPECT_NE(r.err.find("impforge: /bin/false exited with status 1\n"
                       "impforge: failed to open temporary head file: th.o: "),
            std::string::npos)
      << r.err;

  r = run_impforge(dir, {"-d", "x.def", "--kasm", fake, "-m", "arm", "-l", "x.lib"});
  EXPECT_EQ(r.status, 1);
  // The text after the file name is the reason and is left out of the comparison.
  EXPECT_EQ(r.err.rfind("impforge: Can't create .lib file: x.lib: ", 0), 0u) << r.err;

  r = run_impforge(dir, {"-d", "x.def", "--kasm", fake, "-m", "arm", "-y", "x.lib"});
  EXPECT_EQ(r.status, 1);
  // The message calls itself a warning, but the run still ends with status 1.
  EXPECT_EQ(r.err, "impforge: Warning, machine type (0) not supported for delayimport.\n");

  // There is no definition file here, so the DLL name has no source at all, and the run stops
  // instead of building a library without one.
  r = run_impforge(dir, {"--kasm", fake, "-l", "y.lib"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: Error, no DLL name for y.lib: give --dllname or a LIBRARY statement\n");
}

std::vector<std::string> folder_names(const scratch_dir &dir) {
  std::vector<std::string> out;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ImpforgeImportLibrary, PlantedLinksAreNeverFollowed) {
  scratch_dir dir;
  // The links lead to this file, so a write through any of them would change its text.
  dir.write("victim", "keep");
  // The names are those the prefix t gives for the export file, head and tail. The second choice
  // t1h.s is blocked as well, so a single retry is not enough for the head's source.
  for (const char *name : {"tc.s", "th.s", "th.o", "tt.s", "tt.o", "t1h.s"})
    std::filesystem::create_symlink(dir.file("victim"), dir.file(name));
  testsupport::run_result r = build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", {"-l", "x.lib", "-e", "x.exp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("victim")), "keep");
  // The next free names were taken, used, and removed again.
  EXPECT_EQ(names(read_library(dir.file("x.lib"))),
            (std::vector<std::string>{"t1t.o", "t1h.o", "ts00000.o"}));
  // The planted links are still listed and nothing else has been added besides the two outputs, so
  // the replacement temporaries were cleaned up while the links were not.
  EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"kasm-i386", "t1h.s", "tc.s", "th.o", "th.s",
                                                         "tt.o", "tt.s", "victim", "x.def", "x.exp",
                                                         "x.lib"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("th.s")));
}

TEST(ImpforgeImportLibrary, FailedBuildKeepsTheOldLibrary) {
  // One program starts and fails, the other cannot be started; both have to leave the old library
  // as it was.
  for (const char *assembler_program : {"/bin/false", "/nonexistent/as"}) {
    scratch_dir dir;
    dir.write("x.lib", "old library");
    dir.write("x.def", "LIBRARY x.dll\nEXPORTS\n f\n");
    testsupport::run_result r =
        run_impforge(dir, {"-d", "x.def", "--kasm", assembler_program, "--temp-prefix", "t", "-l", "x.lib"});
    EXPECT_EQ(r.status, 1) << assembler_program;
    EXPECT_EQ(read_file(dir.file("x.lib")), "old library") << assembler_program;
    // Neither the library's temporary nor the assembler's files stay.
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"x.def", "x.lib"})) << assembler_program;
  }
}

TEST(ImpforgeImportLibrary, NewLibraryModeAndADeviceKeptAsItIs) {
  scratch_dir dir;
  testsupport::run_result r = build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", {"-l", "x.lib"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The mask can be read only by setting it, so it is set to 0 and put back at once. The program
  // run inherits it.
  mode_t mask = umask(0);
  umask(mask);
  // With a mask of 022, for example, the library must get 0644. A library built in a temporary
  // with a private mode and then moved into place would fail here.
  EXPECT_EQ(std::filesystem::status(dir.file("x.lib")).permissions(),
            static_cast<std::filesystem::perms>(0666 & ~mask));

  // The skip comes after the mode check, so that part has already been tested when the user is not
  // root.
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  std::string node = dir.file("null");
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  r = build(dir, "LIBRARY x.dll\nEXPORTS\n f\n", {"-l", node});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat status;
  // lstat looks at the name itself, so a link or a plain file put in the device's place would be
  // noticed.
  ASSERT_EQ(lstat(node.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST(ImpforgeImportLibrary, AliasIndexCheck) {
  scratch_dir dir;
  std::string exports = "LIBRARY x.dll\nEXPORTS\n";
  // The loop makes 20001 exports, e0 to e20000. They are PRIVATE and so need no stubs, which
  // spares the test thousands of assembler runs.
  for (int i = 0; i <= 20000; i++) exports += " e" + std::to_string(i) + " PRIVATE\n";
  // By name zz sorts behind the others and gets index 20001. As the first export that needs a stub
  // it meets the limit, which keeps plain indexes below the range of the aliases at index + 20000.
  exports += " zz\n";
  dir.write("x.def", exports);
  testsupport::run_result r = run_impforge(
      dir, {"-d", "x.def", "--kasm", assembler(dir, "kasm-i386"), "--temp-prefix", "t", "-p", "x_", "-l", "x.lib"});
  // A failed assertion aborts the program, so the test asks for a status other than 0 and not for
  // 1.
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("quarrix/impforge: gen_lib_file: Assertion `i < 20000' failed."), std::string::npos)
      << r.err;
}

}  // namespace
