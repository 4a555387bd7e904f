// Exports taken from objects and archive members: ".drectve" directives,
// or every global symbol with --export-all-symbols.
#include <gtest/gtest.h>

#include "impforge/impforge_inputs.h"
#include "zob_archive/archive_builder.h"

namespace {

using impforgetest::drectve_object;
using impforgetest::export_lines;
using impforgetest::run_impforge;
using testsupport::byte_builder;
using testsupport::scratch_dir;

// Feeds impforge compiled, hand-built and archived objects and checks which exports it finds in
// them. Most tests go through scanned(), which has the exports written to out.def and returns its
// export lines. The last table builds COFF objects byte by byte, so that the section size in the
// header can disagree with the data that follows or the text can stop in the middle of a
// directive.
constexpr const char *three_directives = " -export:foo,data -export:\"bar baz\" -export:qux@8";

// On i386 a stdcall name carries the byte count of its arguments: three of 4 bytes make
// DllMain@12, one makes keep@4. The set also has a plain function, a variable that must come out
// as DATA, and a name that is excluded by default.
constexpr const char *function_and_variable =
    "int func(void) { return 1; }\nint var = 3;\n"
    "__attribute__((stdcall)) int DllMain(void *h, int r, void *p) { return 1; }\n"
    "__attribute__((stdcall)) int keep(int a) { return a; }\n";

// Exports of the objects named, as .def lines.
std::string scanned(const scratch_dir &dir, std::vector<std::string> args) {
  // Put in front, so the caller's list can end in object names and still hold options of its own.
  args.insert(args.begin(), {"-z", "out.def"});
  testsupport::run_result r = run_impforge(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return export_lines(testsupport::read_file(dir.file("out.def")));
}

// A COFF object of one ".drectve" section holding `data` and claiming
// `claimed` bytes at offset 60.
std::string coff_with_drectve(const std::string &data, uint32_t claimed) {
  // The file header takes 20 bytes and the one section header 40, so the data starts at 60, the
  // offset written below. ".drectve" fills the eight-byte name field exactly and needs no padding.
  byte_builder b;
  b.u16le(0x14c).u16le(1).u32le(0).u32le(0).u32le(0).u16le(0).u16le(0);
  b.text(".drectve").u32le(0).u32le(0).u32le(claimed).u32le(60).u32le(0).u32le(0);
  b.u16le(0).u16le(0).u32le(0x00100a00);
  b.text(data);
  return b.bytes;
}

TEST(ImpforgeObjectScan, DrectveDirectives) {
  scratch_dir dir;
  drectve_object(dir, "d", three_directives);
  EXPECT_EQ(scanned(dir, {"d.o"}), "\t\"bar baz\" @ 1\n\tfoo @ 2 DATA\n\tqux@8 @ 3\n");
  // -A adds the undecorated alias qux. It sorts before qux@8 and so pushes that one from ordinal 3
  // to 4.
  EXPECT_EQ(scanned(dir, {"-A", "d.o"}),
            "\t\"bar baz\" @ 1\n\tfoo @ 2 DATA\n\tqux = qux@8 @ 3\n\tqux@8 @ 4\n");
}

TEST(ImpforgeObjectScan, VerboseNotes) {
  scratch_dir dir;
  drectve_object(dir, "d", three_directives);
  testsupport::run_result r = run_impforge(dir, {"-v", "d.o"});
  EXPECT_NE(r.err.find("impforge: Scanning object file d.o\n"
                       "impforge: Sucking in info from .drectve section in d.o\n"
                       "impforge: Done reading d.o\n"),
            std::string::npos)
      << r.err;
}

TEST(ImpforgeObjectScan, ExportAllSymbols) {
  scratch_dir dir;
  testsupport::compile(dir, testsupport::target::mingw_i386, "c.c", function_and_variable, {}, "c.o");
  EXPECT_EQ(scanned(dir, {"--export-all-symbols", "c.o"}),
            "\tfunc @ 1\n\tkeep@4 @ 2\n\tvar @ 3 DATA\n");
  EXPECT_EQ(scanned(dir, {"--export-all-symbols", "--no-default-excludes", "c.o"}),
            "\tDllMain@12 @ 1\n\tfunc @ 2\n\tkeep@4 @ 3\n\tvar @ 4 DATA\n");
  // The list may be split by colons as well as commas, and a trailing comma adds nothing.
  EXPECT_EQ(scanned(dir, {"--export-all-symbols", "--exclude-symbols", "var:keep@4,", "c.o"}),
            "\tfunc @ 1\n");
  // Shortened option names work too, with the value after an equals sign.
  EXPECT_EQ(scanned(dir, {"--export-all", "--exclude-symbol=func", "c.o"}),
            "\tkeep@4 @ 1\n\tvar @ 2 DATA\n");
  EXPECT_EQ(scanned(dir, {"--export-all-symbols", "-A", "--exclude-symbols=func,var", "c.o"}),
            "\tkeep = keep@4 @ 1\n\tkeep@4 @ 2\n");
  // Back to the directives, which this object has none of.
  EXPECT_EQ(scanned(dir, {"--export-all-symbols", "--no-export-all-symbols", "c.o"}), "");
}

TEST(ImpforgeObjectScan, ImportMembersAndSymbollessObjects) {
  scratch_dir dir;
  testsupport::compile(dir, testsupport::target::mingw_i386, "i.s",
                       ".section .idata$4\n.globl imported\nimported: .long 0\n", {}, "i.o");
  // The only global symbol sits in .idata$4, which is import data, so it is not exported.
  EXPECT_EQ(scanned(dir, {"--export-all-symbols", "i.o"}), "");

  // A file header alone, with no sections and no symbols: this gets a note but does not fail the
  // run.
  byte_builder empty;
  empty.u16le(0x14c).u16le(0).u32le(0).u32le(0).u32le(0).u16le(0).u16le(0);
  dir.write("x.o", empty.bytes);
  testsupport::run_result r = run_impforge(dir, {"--export-all-symbols", "x.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "impforge: x.o: no symbols\n");
}

TEST(ImpforgeObjectScan, ArchiveMembersAndOtherFiles) {
  scratch_dir dir;
  std::string d = testsupport::read_file(drectve_object(dir, "d", " -export:one"));
  std::string e = testsupport::read_file(drectve_object(dir, "e", " -export:two,data"));
  archivetest::archive_builder archive;
  // The text member between the two objects must be passed over without ending the walk, or `two`
  // would be missing.
  archive.member("d.o/", d).member("notes.txt/", "not an object\n").member("e.o/", e);
  dir.write("lib.a", archive.bytes);
  dir.write("plain.txt", "neither object nor archive\n");
  EXPECT_EQ(scanned(dir, {"lib.a", "plain.txt"}), "\tone @ 1\n\ttwo @ 2 DATA\n");
}

struct hostile_case {
  std::string data;
  uint32_t claimed;
  std::string lines;
};

class ImpforgeHostileDrectve : public testing::TestWithParam<hostile_case> {};

TEST_P(ImpforgeHostileDrectve, ScannedWithinTheData) {
  scratch_dir dir;
  dir.write("h.o", coff_with_drectve(GetParam().data, GetParam().claimed));
  testsupport::run_result r = run_impforge(dir, {"-z", "out.def", "h.o"});
  // Status 0 and 1 both pass, since a damaged object may be refused; the export lines below are
  // what is fixed.
  EXPECT_LT(r.status, 2) << r.err;
  EXPECT_EQ(export_lines(testsupport::read_file(dir.file("out.def"))), GetParam().lines);
}

// A size far beyond the file yields no exports. In the other rows `claimed` equals the data
// length: a space, "-export:", a quote and 15 letters make 25. An open quote runs to the end of
// the data, ",da" is too short to mean DATA, and a NUL ends the name. That last string is given
// its length, as the literal would otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeHostileDrectve,
    testing::Values(hostile_case{" -export:a", 0x7fffffff, ""},
                    hostile_case{" -export:a", 0xffffffff, ""},
                    hostile_case{" -export:\"open to the end", 25, "\t\"open to the end\" @ 1\n"},
                    hostile_case{"xx -export:", 11, "\t\"\" @ 1\n"},
                    hostile_case{"xx -expor", 9, ""},
                    hostile_case{" -export:b,da", 13, "\tb @ 1\n"},
                    hostile_case{" -export:c,data", 15, "\tc @ 1 DATA\n"},
                    hostile_case{std::string(" -export:n\0x", 12), 12, "\tn @ 1\n"}),
    [](const auto &info) { return std::to_string(info.index); });

}  // namespace
