// Usage, version and option errors of both modes, the copy-mode checks and
// the PE values the options write.
#include "strip_fixture.h"

namespace {

using namespace strip_fixture;

TEST(StripCommandLine, NoOperandPrintsHelpToStandardErrorWithStatusOne) {
  run_result r = strip({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the very start, so the text must begin
  // with the usage line; one further down gives npos, not 0.
  EXPECT_EQ(r.err.rfind("Usage: " + strip_prog + " <option(s)> in-file(s)\n", 0), 0u);
  // The searched text spans a line break: the target list must follow the -o entry directly, with
  // no option between them.
  EXPECT_TRUE(
      contains(r.err, "  -o <file>                        Place stripped output into <file>\n" +
                          strip_prog + ": supported targets: pe-i386 pei-i386"));
  EXPECT_FALSE(contains(r.err, "Report bugs"));
}

TEST(StripCommandLine, HelpGoesToStandardOutputWithTheReportLine) {
  for (const char *option : {"--help", "-h", "-H"}) {
    run_result r = strip({option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_TRUE(contains(r.out, "Report bugs to ")) << option;
    EXPECT_EQ(r.err, "");
  }
  run_result r = tranbeck({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: " + tranbeck_prog + " [option(s)] in-file [out-file]\n", 0), 0u);
  // The --redefine-syms line keeps its trailing blank.
  EXPECT_TRUE(contains(r.out, "--redefine-sym for all symbol pairs \n"));
}

TEST(StripCommandLine, VersionBannersNameTheMode) {
  run_result s = strip({"--version"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out.rfind("Wox strip ", 0), 0u);
  run_result t = tranbeck({"-V"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out.rfind("Wox tranbeck ", 0), 0u);
}

TEST(StripCommandLine, VerboseNamesEachCopyAndInfoListsTargets) {
  scratch_dir dir;
  std::string obj = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.srec");
  run_result r = tranbeck({"-v", "-O", "srec", obj, out});
  EXPECT_EQ(r.status, 0);
  // The whole output is compared, so one copy gives one line. The input format was found from the
  // file itself, as no -I was given, while srec is the name passed with -O.
  EXPECT_EQ(r.out, "copy from `" + obj + "' [pe-i386] to `" + out + "' [srec]\n");
  run_result info = strip({"--info"});
  EXPECT_EQ(info.status, 0);
  // The line breaks on both sides require pei-i386 on a line of its own, so a mention inside a
  // longer line does not count.
  EXPECT_TRUE(contains(info.out, "\npei-i386\n")) << info.out;
}

TEST(StripCommandLine, UsageErrorsGiveStatusOne) {
  scratch_dir dir;
  std::string a = loc_object(dir, target::mingw_i386);
  std::string b = copy_of(dir, a, "b.obj");
  // Strip writes its result over the input when no output is named, so the bytes are kept to show
  // later that a refused command line left the file alone.
  std::string before = testsupport::read_file(a);
  struct row {
    std::vector<std::string> args;
  };
  // With two inputs, -o would name one output for both, so the pair is refused; the second row
  // fails on the option alone.
  const row rows[] = {
      {{"-o", dir.file("out"), a, b}},
      {{"--no-such-option", a}},
  };
  for (const row &r : rows) {
    run_result result = strip(r.args);
    EXPECT_EQ(result.status, 1) << r.args[0];
    EXPECT_TRUE(contains(result.err, "Usage: ")) << r.args[0];
  }
  EXPECT_EQ(testsupport::read_file(a), before);
  // The deterministic-archive switches, long and short, as the help lists them.
  for (const char *option : {"--enable-deterministic-archives", "-D", "-U"})
    EXPECT_EQ(strip({option, a}).status, 0) << option;
  EXPECT_EQ(tranbeck({"-D", a, dir.file("copy.o")}).status, 0);
}

TEST(StripCommandLine, BadInputsSetStatusOneAndTheOtherFilesAreStillStripped) {
  scratch_dir dir;
  std::string good = loc_object(dir, target::mingw_i386);
  std::string empty = dir.write("empty.o", "");
  std::string text = dir.write("t.txt", "just some text\n");
  // The unusable file comes first: a run that stopped at the first failure would leave good
  // unstripped and fail the listing check below.
  run_result r = strip({empty, good});
  EXPECT_EQ(r.status, 1);
  // Strip mode passes over an empty file without a message, and the status is the only sign of it;
  // copy mode prints an error for the same input.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(listing({"-t"}, good), "no symbols"));

  // Running inside the scratch folder lets the operand be the bare name t.txt, which is how the
  // message must then show it.
  r = run_with(strip_prog, {"t.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, strip_prog + ":t.txt: File format not recognized\n");

  r = strip({dir.file("missing.o")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, strip_prog + ": '" + dir.file("missing.o") + "': No such file\n");
  (void)text;
}

TEST(StripCommandLine, CopyModeEmptyInputIsReported) {
  scratch_dir dir;
  std::string empty = dir.write("empty.o", "");
  run_result r = tranbeck({empty, dir.file("out.o")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tranbeck_prog + ": error: the input file '" + empty + "' is empty\n");
}

TEST(StripCommandLine, CopyModeFatalOptionTexts) {
  scratch_dir dir;
  std::string in = loc_object(dir, target::mingw_i386);
  std::string out = dir.file("out.obj");
  struct row {
    std::vector<std::string> args;
    // The text between the program name and the closing line break; the loop adds both. A row that
    // expects two lines carries the second program name itself.
    std::string message;
  };
  // With -i 4 -b 1 only 3 bytes of a group remain, so a width of 4 is refused. Two --redefine-sym
  // options clash both when one old name gets two new ones (a=b, a=c) and when two old names share
  // a new one (a=c, b=c). A section address may be set with = or altered with + or -, but not both
  // for the same address of one section.
  const row rows[] = {
      {{"-b", "0"}, "byte number must be less than interleave"},
      {{"-i", "4"}, "interleave start byte must be set with --byte"},
      {{"-i", "4", "-b", "1", "--interleave-width", "4"},
       "interleave width must be less than or equal to interleave - byte`"},
      {{"-i", "0", "-b", "0"}, "interleave must be positive"},
      {{"--interleave-width", "0"}, "interleave width must be positive"},
      {{"-b", "-1"}, "byte number must be non-negative"},
      {{"--reverse-bytes", "3"}, "number of bytes to reverse must be positive and even"},
      {{"-B", "nosuch"}, "architecture nosuch unknown"},
      {{"--long-section-names", "maybe"}, "unknown long section names option 'maybe'"},
      {{"--redefine-sym", "a"}, "bad format for --redefine-sym"},
      {{"--redefine-sym", "a=b", "--redefine-sym", "a=c"},
       "--redefine-sym: Multiple redefinition of symbol \"a\""},
      {{"--redefine-sym", "a=c", "--redefine-sym", "b=c"},
       "--redefine-sym: Symbol \"c\" is target of more than one redefinition"},
      {{"--rename-section", "=x"}, "bad format for --rename-section"},
      {{"--rename-section", "a="}, "bad format for --rename-section"},
      {{"--rename-section", "a=b", "--rename-section", "a=c"}, "Multiple renames of section a"},
      {{"--set-section-flags", "x"}, "bad format for --set-section-flags"},
      {{"--add-section", "x"}, "bad format for --add-section"},
      {{"--change-section-vma", "x"}, "bad format for --change-section-vma"},
      {{"--change-section-vma", ".data=0x100", "--change-section-vma", ".data+4"},
       "error: .data both sets and alters VMA"},
      {{"--change-section-lma", ".data+4", "--change-section-lma", ".data=4",
        "--change-section-lma", ".data-1"},
       "error: .data both sets and alters LMA"},
      {{"-R", ".text", "-j", ".text"}, "error: .text both copied and removed"},
      {{"--subsystem", "5"}, "unknown PE subsystem: 5"},
      {{"--alt-machine-code", "0"}, "unable to parse alternative machine code"},
      {{"--gap-fill", "12x"}, "--gap-fill: bad number: 12x"},
      {{"-O", "efi-bogus-ia32"}, "unknown output EFI target: efi-bogus-ia32"},
      {{"-I", "efi-bogus-ia32"}, "unknown input EFI target: efi-bogus-ia32"},
      {{"--set-section-flags", ".x=allocate"},
       "unrecognized section flag `allocate'\n" + tranbeck_prog +
           ": supported flags: alloc, load, noload, readonly, debug, code, data, rom, share, "
           "contents, merge, strings"},
  };
  for (const row &r : rows) {
    std::vector<std::string> args = r.args;
    args.push_back(in);
    args.push_back(out);
    run_result result = tranbeck(args);
    EXPECT_EQ(result.status, 1) << r.message;
    // Equality rather than a search: a fatal option must print its message and nothing else.
    EXPECT_EQ(result.err, tranbeck_prog + ": " + r.message + "\n") << r.args[0];
  }
}

TEST(StripCommandLine, CopyModeWarningsOnlyPrint) {
  scratch_dir dir;
  std::string in = loc_object(dir, target::mingw_i386);
  struct row {
    std::vector<std::string> args;
    std::string message;
    // Zero unless the row says otherwise, since a warning by itself does not make the run fail.
    int status = 0;
  };
  // In the heap row the comma is not the separator, so the reserve value is already bad; in the
  // stack row the dot ends a good reserve and the stray x spoils the commit. Gap fill keeps the
  // low byte, so 0x1ff becomes 0xff. The change by -1 is printed as a 64-bit two's complement
  // number after a plus sign.
  const row rows[] = {
      {{"--heap", "0x100000,0x1000"}, "0x100000,0x1000: invalid reserve value for --heap"},
      {{"--stack", "0x100000.0x1000x"}, "0x100000.0x1000x: invalid commit value for --stack"},
      {{"--subsystem", "windows:4.0z"}, "windows:4.0z: bad version in PE subsystem"},
      {{"--gap-fill", "0x1ff"}, "Warning: truncating gap-fill from 0x00000000000001ff to 0xff"},
      // The .text of loc.obj has an odd size, so the copy then fails.
      {{"--reverse-bytes", "4", "--reverse-bytes", "2"},
       "Warning: ignoring previous --reverse-bytes value of 4",
       1},
      {{"--change-section-vma", ".nosuch+0x10"},
       "--change-section-vma .nosuch+0x0000000000000010 never used"},
      {{"--change-section-lma", ".nosuch-1"},
       "--change-section-lma .nosuch+0xffffffffffffffff never used"},
  };
  for (const row &r : rows) {
    std::vector<std::string> args = r.args;
    args.push_back(in);
    args.push_back(dir.file("out.obj"));
    run_result result = tranbeck(args);
    EXPECT_EQ(result.status, r.status) << r.message;
    // A search, not equality, because the row whose copy fails can print more than its warning.
    EXPECT_TRUE(contains(result.err, tranbeck_prog + ": " + r.message + "\n")) << r.message << "\n"
                                                                               << result.err;
  }
  run_result quiet = tranbeck(
      {"--no-change-warnings", "--change-section-vma", ".nosuch+1", in, dir.file("out.obj")});
  EXPECT_EQ(quiet.err, "");
}

// A small image to write PE values into.
std::string small_image(const scratch_dir &dir) {
  std::string obj = testsupport::compile(dir, target::mingw_i386, "main.c",
                                         "int start(void) { return 42; }\n", {"-fno-addrsig"});
  // Linked for the console subsystem, so that a Windows GUI value read back after a copy must come
  // from the option and not from the input.
  return testsupport::link_pe(dir, "main.exe",
                              {"/entry:start", "/subsystem:console", "/nodefaultlib", obj});
}

TEST(StripCommandLine, PeValuesAndEfiTargetsReadBack) {
  scratch_dir dir;
  std::string image = small_image(dir);
  ASSERT_FALSE(image.empty());
  std::string out = dir.file("out.exe");
  ASSERT_EQ(tranbeck({"--subsystem", "windows:4.0", "--heap", "0x200000.0x2000", "--stack",
                      "0x300000", "--image-base", "0x1000000", image, out})
                .status,
            0);
  std::string p = listing({"-p"}, out);
  EXPECT_TRUE(contains(p, "Subsystem\t\t00000002\t(Windows GUI)")) << p;
  EXPECT_TRUE(contains(p, "MajorSubsystemVersion\t4\n"));
  EXPECT_TRUE(contains(p, "MinorSubsystemVersion\t0\n"));
  EXPECT_TRUE(contains(p, "SizeOfHeapReserve\t00200000\n"));
  EXPECT_TRUE(contains(p, "SizeOfHeapCommit\t00002000\n"));
  EXPECT_TRUE(contains(p, "SizeOfStackReserve\t00300000\n"));
  EXPECT_TRUE(contains(p, "ImageBase\t\t01000000\n"));

  std::string efi = dir.file("efi.exe");
  // An EFI target name stands for two settings: the file format stays pei-i386 and the subsystem
  // becomes 10, shown as 0000000a.
  run_result r = tranbeck({"-O", "efi-app-ia32", image, efi});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string e = listing({"-p", "-f"}, efi);
  EXPECT_TRUE(contains(e, "file format pei-i386")) << e;
  EXPECT_TRUE(contains(e, "Subsystem\t\t0000000a\t(EFI application)")) << e;
  EXPECT_TRUE(contains(e, "FileAlignment\t\t00000200\n"));
  EXPECT_TRUE(contains(e, "SectionAlignment\t00001000\n"));

  // A subsystem given by number is the same row.
  ASSERT_EQ(tranbeck({"--subsystem", "2", image, out}).status, 0);
  // The copy starts again from the console image and replaces the earlier output, so the GUI value
  // comes from the number 2 alone.
  EXPECT_TRUE(contains(listing({"-p"}, out), "Subsystem\t\t00000002\t(Windows GUI)"));
}

}  // namespace
