// The DLL build driver: messages, the dry-run command lines, targets and
// image bases, real runs with stand-in programs, and word routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "linkherd/linkherd_inputs.h"
#include "quarrix/linkherd/linkherd.h"

namespace {

using linkherdtest::calls;
using linkherdtest::make_stand_ins;
using linkherdtest::run_linkherd;
using testsupport::scratch_dir;

// Matches a whole word, not a part of one, so looking for "evil" misses a longer argument that
// merely contains it. The word-splitting tests below depend on this.
bool has(const std::vector<std::string> &words, const std::string &word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The stderr lines, with the folder and the made-up parts masked.
std::vector<std::string> masked_lines(const scratch_dir &dir, const std::string &err) {
  // Turns a run's stderr into lines that can be compared exactly, although the scratch folder and
  // the temporary names differ from run to run. Each line loses its newline, so "a\nb\n" gives two
  // lines and no empty third.
  std::vector<std::string> lines;
  std::string text = err;
  size_t at;
  while ((at = text.find(dir.path())) != std::string::npos) text.replace(at, dir.path().size(), "<tmp>");
  // Temporary names are "cc" and six letters or digits. The folder is masked before them, so a
  // folder name that happens to contain such a run cannot be changed first and then go
  // unrecognised.
  text = std::regex_replace(text, std::regex("cc[A-Za-z0-9]{6}"), "cc??????");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(LinkherdBasics, NeedsAnOutputOrDllName) {
  scratch_dir dir;
  testsupport::run_result r = run_linkherd(dir, {"foo.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "linkherd: Must provide at least one of -o or --dllname options\n");
  // TMPDIR is this same folder, so an empty folder shows that the run gave up before it made a
  // temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LinkherdBasics, HelpAndVersion) {
  scratch_dir dir;
  testsupport::run_result r = run_linkherd(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // check that ignores the rest of the text.
  EXPECT_EQ(r.out.rfind("Usage linkherd <option(s)> <object-file(s)>\n  Generic options:\n"
                        "   @<file>                Read options from <file>\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("  Options for linkherd:\n   --driver-name <driver> Defaults to \"vorc\"\n"
                       "   --driver-flags <flags> Override default trelk flags\n"
                       "   --impforge-name <impforge> Defaults to \"impforge\"\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  Rest are passed unmodified to the language driver\n\n\nReport bugs to "),
            std::string::npos);
  // The parts above are spot checks; the line count catches an option line added or dropped
  // anywhere else in the help.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 42);

  // A prefixed invocation name gives prefixed defaults (a candidate without
  // a folder is taken unchecked).
  testsupport::run_options options;
  // The part before "linkherd", here "i686-w64-", is carried over to the default program names.
  options.argv0 = "i686-w64-linkherd";
  r = testsupport::run_program("linkherd", {"-h"}, options);
  EXPECT_NE(r.out.find("Defaults to \"i686-w64-vorc\"\n"), std::string::npos) << r.out;

  r = run_linkherd(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Wox linkherd ", 0), 0u);
}

TEST(LinkherdBasics, VerboseShowsTheProgramSearch) {
  scratch_dir dir;
  std::filesystem::create_directory(dir.file("bin"));
  // Only the plain driver and only the prefixed builder exist, so one run shows both a fallback
  // and a first-try hit. Empty files are enough, because a dry run starts neither.
  dir.write("bin/vorc", "");
  dir.write("bin/i686-w64-impforge", "");
  std::string program = dir.file("bin/i686-w64-linkherd");
  testsupport::run_options options;
  options.cwd = dir.path();
  // Nothing is put at this path. It only serves as the invocation name, whose folder and prefix
  // steer the search.
  options.argv0 = program;
  testsupport::run_result r =
      testsupport::run_program("linkherd", {"-v", "--dry-run", "-o", "foo.dll", "foo.o"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  // One string holds all three messages, so their order and adjacency are checked too: the
  // prefixed driver is tried and missed, the plain one is used, then the prefixed builder is found
  // at once.
  EXPECT_NE(r.err.find(program + ": Tried file: " + dir.file("bin/i686-w64-vorc") + "\n" + program +
                       ": Using file: " + dir.file("bin/vorc") + "\n" + program + ": Using file: " +
                       dir.file("bin/i686-w64-impforge") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("DRIVER name     : " + dir.file("bin/vorc") + "\n"), std::string::npos) << r.err;

  // Without -v, or with the programs named, nothing is searched aloud.
  r = testsupport::run_program("linkherd", {"--dry-run", "-o", "foo.dll", "foo.o"}, options);
  // "file: " is common to the "Tried file: " and "Using file: " messages, so one search rules out
  // both.
  EXPECT_EQ(r.err.find("file: "), std::string::npos) << r.err;
  r = testsupport::run_program("linkherd", {"-v", "--dry-run", "--driver-name", "D", "--impforge-name", "I",
                                            "-o", "foo.dll", "foo.o"},
                               options);
  EXPECT_EQ(r.err.find("file: "), std::string::npos) << r.err;
}

TEST(LinkherdDryRun, SixCommandLines) {
  scratch_dir dir;
  // The export file's default name comes from the output name, so this file sits just where a real
  // run would write. A dry run must neither overwrite it nor clean it up.
  dir.write("foo.exp", "the user's");
  testsupport::run_result r =
      run_linkherd(dir, {"--dry-run", "--driver-name", "D", "--impforge-name", "I", "-o", "foo.dll", "foo.o"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = masked_lines(dir, r.err);
  // What the three driver lines share. They differ only in front of it: the first link has a base
  // file but no foo.exp yet, the second has both, and the last has foo.exp alone.
  const std::string tail =
      " -mdll -o foo.dll --leading-underscore -Wl,-e,_DllMainCRTStartup@12 -Wl,--image-base,0x69B80000 foo.o";
  // The end shared by the two export-file steps. It begins with two spaces, as the printed line
  // does. The excluded entry name has no leading underscore, while the driver's -e name has one.
  const std::string builder = "  --dllname foo.dll --exclude-symbol=DllMainCRTStartup@12 --def <tmp>/cc??????.def";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "linkherd: no export definition file provided.",
                       "Creating one, but that may not be what you want",
                       "I  --dllname foo.dll --exclude-symbol=DllMainCRTStartup@12 --output-def <tmp>/cc??????.def foo.o",
                       "D -Wl,--base-file,<tmp>/cc??????.base" + tail,
                       "I --base-file <tmp>/cc??????.base --output-exp foo.exp" + builder,
                       "D -Wl,--base-file,<tmp>/cc??????.base foo.exp" + tail,
                       "I --base-file <tmp>/cc??????.base --output-exp foo.exp" + builder,
                       "D foo.exp" + tail,
                   }));
  // Nothing made, nothing removed.
  EXPECT_EQ(testsupport::read_file(dir.file("foo.exp")), "the user's");
  // The one entry is foo.exp. The cc names in the printed commands were therefore never left
  // behind as files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  r = run_linkherd(dir, {"--dry-run", "--driver-name", "D", "--impforge-name", "I", "-o", "foo.dll",
                         "--def", "foo.def", "foo.o"});
  lines = masked_lines(dir, r.err);
  // A given .def saves the two warning lines and the step that writes a definition file, so the
  // eight lines above become 8 - 3 = 5, and the first export step moves to index 1.
  ASSERT_EQ(lines.size(), 5u) << r.err;
  EXPECT_EQ(lines[1], "I --base-file <tmp>/cc??????.base --output-exp foo.exp  --dllname foo.dll "
                      "--exclude-symbol=DllMainCRTStartup@12 --def foo.def");
}

// One row of the target table. With no target, --target is left out and the default applies.
// driver_part is the whole final link line after "D foo.exp ", and builder_part is the exclusion
// option just before --def.
struct target_case {
  std::string target;
  std::string driver_part;
  std::string builder_part;
};

class LinkherdTargets : public testing::TestWithParam<target_case> {};

TEST_P(LinkherdTargets, EntryAndUnderscore) {
  scratch_dir dir;
  // No object file is given, so the driver line ends at the image base and the table can state it
  // in full.
  std::vector<std::string> args{"--dry-run", "--driver-name", "D", "--impforge-name", "I", "-o", "foo.dll",
                                "--def", "foo.def"};
  if (!GetParam().target.empty()) {
    args.push_back("--target");
    args.push_back(GetParam().target);
  }
  testsupport::run_result r = run_linkherd(dir, args);
  EXPECT_EQ(r.status, 0);
  // The newlines at both ends make this a whole-line match. Only the final link can fit, since the
  // earlier ones have --base-file right after the driver's name.
  EXPECT_NE(r.err.find("\nD foo.exp " + GetParam().driver_part + "\n"), std::string::npos) << r.err;
  // The text that follows pins the end of the symbol, so an expected DllMain does not accept
  // DllMain@12.
  EXPECT_NE(r.err.find(GetParam().builder_part + " --def foo.def\n"), std::string::npos) << r.err;
}

// Where the target has a leading underscore, the driver's entry name carries one more than the
// excluded symbol: __cygwin_dll_entry@12 against _cygwin_dll_entry@12. The x86_64 and arm rows
// have neither that underscore nor the @12 suffix. The base is the same throughout because it
// depends on the output name. Cases are named by index, as gtest allows no hyphens in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkherdTargets,
    testing::Values(
        target_case{"", "-mdll -o foo.dll --leading-underscore -Wl,-e,_DllMainCRTStartup@12 -Wl,--image-base,0x69B80000",
                    "--exclude-symbol=DllMainCRTStartup@12"},
        target_case{"x86_64-w64-mingw32",
                    "-mdll -o foo.dll --no-leading-underscore -Wl,-e,DllMainCRTStartup -Wl,--image-base,0x69B80000",
                    "--exclude-symbol=DllMainCRTStartup"},
        target_case{"arm-wince", "-Wl,--dll -o foo.dll --no-leading-underscore -Wl,-e,DllMain -Wl,--image-base,0x69B80000",
                    "--exclude-symbol=DllMain"},
        target_case{"i686-pc-cygwin",
                    "-Wl,--dll -nostartfiles -o foo.dll --leading-underscore -Wl,-e,__cygwin_dll_entry@12 "
                    "-Wl,--image-base,0x69B80000",
                    "--exclude-symbol=_cygwin_dll_entry@12"},
        target_case{"powerpc-x", "-Wl,--dll -o foo.dll --leading-underscore -Wl,-e,_DllMain@12 -Wl,--image-base,0x69B80000",
                    "--exclude-symbol=DllMain@12"}),
    [](const auto &info) { return std::to_string(info.index); });

TEST(LinkherdImageBase, FromTheOutputName) {
  // Bases lie 0x40000 apart from 0x60000000 up. For foo.dll, 0x9B80000 / 0x40000 is step 622; for
  // x.dll, 0x8180000 / 0x40000 is step 518. These fixed values catch a change in the hashing,
  // which would move the default base of existing DLLs.
  EXPECT_EQ(image_base_for("foo.dll"), 0x69B80000ul);
  EXPECT_EQ(image_base_for("x.dll"), 0x68180000ul);
  // Edge cases for the hash: no characters, one character, a path with folders, and bytes above
  // 0x7f, which are negative where char is signed and could push a careless sum out of range.
  for (const char *name : {"", "a", "libz.dll", "some/dir/long-name-of-a-library.dll", "\xff\xfe"}) {
    unsigned long base = image_base_for(name);
    EXPECT_GE(base, 0x60000000ul) << name;
    // The last step is 0x60000000 + 1023 * 0x40000 = 0x6ffc0000, so there are 1024 possible bases.
    EXPECT_LE(base, 0x6ffc0000ul) << name;
    EXPECT_EQ(base % 0x40000, 0u) << name;
  }
}

TEST(LinkherdImageBase, GivenValuesWin) {
  scratch_dir dir;
  testsupport::run_result r = run_linkherd(dir, {"--dry-run", "--driver-name", "D", "--impforge-name", "I",
                                                 "-o", "foo.dll", "--def", "foo.def", "--image-base", "0x10000000",
                                                 "-e", "start"});
  // The entry name is passed on as typed: no underscore is added, although --leading-underscore is
  // in force.
  EXPECT_NE(r.err.find("\nD foo.exp -mdll -o foo.dll --leading-underscore -Wl,-e,start -Wl,--image-base,0x10000000\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--exclude-symbol=start --def foo.def\n"), std::string::npos);
}

TEST(LinkherdRun, OrderRoutingAndCleanUp) {
  scratch_dir dir;
  linkherdtest::stand_ins s = make_stand_ins(dir);
  // Mixes words for the driver (-L/x, -lfoo), words for the builder (-U, --machine with its value,
  // --killat) and an object file, so each must be sorted to the right program.
  testsupport::run_result r = run_linkherd(
      dir, {"--driver-name", s.driver, "--impforge-name", s.builder, "-o", "foo.dll", "foo.o", "-L/x", "-lfoo",
            "-U", "--machine", "i386", "--killat"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> runs = calls(dir);
  ASSERT_EQ(runs.size(), 6u);
  for (size_t i = 0; i < runs.size(); i++) {
    // Without a .def the builder goes first and the two programs alternate: definition file, link,
    // export file, link, export file, final link. Even indexes are therefore builder calls.
    EXPECT_EQ(runs[i][0], i % 2 == 0 ? s.builder : s.driver) << i;
    const std::vector<std::string> &w = runs[i];
    if (i % 2 == 0) {
      // --killat reaches the builder in its short form, -k. The value i386 has to travel with
      // --machine, or the driver would take it for an input.
      EXPECT_TRUE(has(w, "-U") && has(w, "--machine") && has(w, "i386") && has(w, "-k")) << i;
      EXPECT_FALSE(has(w, "-L/x") || has(w, "-lfoo") || has(w, "--killat")) << i;
    } else {
      EXPECT_TRUE(has(w, "-L/x") && has(w, "-lfoo") && has(w, "foo.o")) << i;
      EXPECT_FALSE(has(w, "-U") || has(w, "--machine") || has(w, "i386")) << i;
    }
    // An unset option must add no word at all; an empty argument would reach the program as a
    // nameless file.
    EXPECT_FALSE(has(w, "")) << i;
  }
  // The first builder call makes the definition file from the objects, so it needs them as well as
  // the driver.
  EXPECT_TRUE(has(runs[0], "foo.o"));
  // Made-up files are gone: the .def, the .base and foo.exp.
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing; capitals come before
  // small letters.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"D", "I", "calls.count", "calls.log", "foo.dll"}));
}

TEST(LinkherdRun, UserFilesStayAndNoDeleteKeeps) {
  scratch_dir dir;
  linkherdtest::stand_ins s = make_stand_ins(dir);
  dir.write("my.def", "EXPORTS\n");
  testsupport::run_result r =
      run_linkherd(dir, {"--driver-name", s.driver, "--impforge-name", s.builder, "-o", "foo.dll", "--def",
                         "my.def", "--output-exp", "my.exp", "--base-file", "my.base", "foo.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *kept : {"my.def", "my.exp", "my.base"})
    EXPECT_TRUE(std::filesystem::exists(dir.file(kept))) << kept;
  // The given .def makes the definition step unnecessary, which leaves five calls of the usual
  // six.
  EXPECT_EQ(calls(dir).size(), 5u);

  scratch_dir keep;
  s = make_stand_ins(keep);
  r = run_linkherd(keep, {"--driver-name", s.driver, "--impforge-name", s.builder, "-o", "foo.dll", "-n", "-v", "foo.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> runs = calls(keep);
  // -n is also an option of the builder, so it is passed on there but kept from the driver.
  EXPECT_TRUE(has(runs[0], "-n"));
  EXPECT_FALSE(has(runs[1], "-n"));
  // "cc" directly after the message means a name without a folder. That is what tells the current
  // folder from TMPDIR, since both are the same directory in this test.
  EXPECT_NE(r.err.find("linkherd: Keeping temporary base file cc"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("linkherd: Keeping temporary exp file foo.exp\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(keep.file("foo.exp")));
  // With -n the made-up files are in the current folder.
  int made = 0;
  for (const auto &entry : std::filesystem::directory_iterator(keep.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("cc", 0) == 0 && (name.ends_with(".def") || name.ends_with(".base"))) made++;
  }
  // One .def and one .base: both link passes with a base file reuse the same one.
  EXPECT_EQ(made, 2);
}

TEST(LinkherdRun, FailingFinalLink) {
  scratch_dir dir;
  linkherdtest::stand_ins s = make_stand_ins(dir);
  dir.write("user.def", "EXPORTS\n");
  // Call 6 is the final link. By then the definition, base and export files all exist, so the
  // failure path has something of each kind to clean up.
  testsupport::run_result r =
      run_linkherd(dir, {"--driver-name", s.driver, "--impforge-name", s.builder, "-o", "foo.dll", "-v", "foo.o"},
                   {{"FAIL_CALL", "6"}});
  // The driver's own status, 3, appears only in the message; linkherd itself ends with 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("linkherd: " + s.driver + " exited with status 3\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("linkherd: Deleting temporary base file " + dir.path() + "/cc"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("linkherd: Deleting temporary exp file foo.exp\n"), std::string::npos);
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".base") || name.ends_with(".exp") || name.rfind("cc", 0) == 0) << name;
  }
  // This file was never named on the command line. It shows that clean-up goes by the names
  // linkherd made up, not by the .def ending.
  EXPECT_TRUE(std::filesystem::exists(dir.file("user.def")));
}

TEST(LinkherdWords, StayWhole) {
  scratch_dir dir;
  linkherdtest::stand_ins s = make_stand_ins(dir);
  // Each odd word would fall apart if the command were joined into one string and split again: the
  // quotes in the second object would close early and turn --output-lib and evil into words of
  // their own. The empty driver flags must replace the defaults without becoming an empty
  // argument.
  testsupport::run_result r =
      run_linkherd(dir, {"--driver-name", s.driver, "--impforge-name", s.builder, "my obj.o",
                         "x\" --output-lib evil \"y.o", "-ofoo.dll", "--driver-flags", "", "--exclude-symbols", "a b"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> runs = calls(dir);
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_TRUE(has(runs[1], "my obj.o"));
  EXPECT_TRUE(has(runs[1], "x\" --output-lib evil \"y.o"));
  EXPECT_TRUE(has(runs[0], "x\" --output-lib evil \"y.o"));
  // Index 2 is the first export-file step, where the excluded symbols are used. The value arrives
  // as one word, space included.
  EXPECT_TRUE(has(runs[2], "a b"));
  for (const auto &run : runs) {
    EXPECT_FALSE(has(run, "--output-lib"));
    EXPECT_FALSE(has(run, ""));
    EXPECT_FALSE(has(run, "evil"));
  }
  // The attached form -ofoo.dll is taken apart, so the driver sees the file name as a separate
  // word.
  EXPECT_TRUE(has(runs[1], "foo.dll"));
}

TEST(LinkherdWords, ObjectBeforeAnAttachedOutput) {
  scratch_dir dir;
  linkherdtest::stand_ins s = make_stand_ins(dir);
  // An attached output name that follows an object must not cost the object its place: it is still
  // needed in the first step and the last.
  testsupport::run_result r =
      run_linkherd(dir, {"--driver-name", s.driver, "--impforge-name", s.builder, "foo.o", "-ofoo.dll"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> runs = calls(dir);
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_TRUE(has(runs[0], "foo.o"));
  EXPECT_TRUE(has(runs[5], "foo.o"));
  // The option is consumed and passed on in its separate form, so the attached spelling must not
  // reach the driver as well.
  EXPECT_FALSE(has(runs[5], "-ofoo.dll"));
}

TEST(LinkherdRealBuilder, DefinitionAndExportFiles) {
  scratch_dir dir;
  linkherdtest::stand_ins s = make_stand_ins(dir);
  std::string kasm = dir.file("kasm");
  // Copying the text does not carry over the execute permission, so it is set on the copy
  // afterwards.
  testsupport::write_file(kasm, testsupport::read_file(std::string(IMPFORGE_TEST_DIR) + "/kasm-i386"));
  std::filesystem::permissions(kasm, std::filesystem::perms::owner_all);
  // The .drectve section holds the export request as the compiler would leave it. The symbol is
  // _hello, but the request names it without the i386 underscore.
  testsupport::compile(dir, testsupport::target::mingw_i386, "foo.s",
                       ".section .drectve\n.ascii \" -export:hello\"\n.text\n.globl _hello\n_hello: ret\n", {},
                       "foo.o");
  testsupport::run_result r =
      run_linkherd(dir, {"--driver-name", s.driver, "--impforge-name", testsupport::program("impforge"), "-o",
                         "foo.dll", "--output-exp", "foo.exp", "--kasm", kasm, "-n", "foo.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string def_name;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().extension() == ".def") def_name = entry.path().string();
  // The .def has a made-up name, so it is found by its ending; the test writes no other file with
  // that ending.
  ASSERT_FALSE(def_name.empty());
  // The sole export gets ordinal 1 and keeps the undecorated name from the request.
  EXPECT_NE(testsupport::read_file(def_name).find("EXPORTS\n\thello @ 1\n"), std::string::npos);
  std::string exp = testsupport::read_file(dir.file("foo.exp"));
  EXPECT_EQ(testsupport::read_le(exp, 0, 2), 0x14cu);
  EXPECT_NE(exp.find(".edata"), std::string::npos);
}

}  // namespace
