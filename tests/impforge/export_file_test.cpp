// Export files: the assembler source written for them (read back through
// the recording stand-in assembler), the assembler runs, and a DLL linked
// with one.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "impforge/impforge_inputs.h"

namespace {

using impforgetest::assembler;
using impforgetest::run_impforge;
using testsupport::byte_builder;
using testsupport::read_file;
using testsupport::scratch_dir;

// The ordinals 1, 2 and 5 leave a gap at 3 and 4, v is forwarded to another DLL and carries a
// table name, and n has no name. The imports mix names, ordinals, a local alias and a DLL name
// that itself holds a dot.
constexpr const char *golden_definitions =
    "LIBRARY x.dll\nDESCRIPTION \"hello world\"\nSTACKSIZE 0x100000, 0x1000\nSECTIONS\n"
    " shared READ WRITE SHARED\nEXPORTS\n f @ 1\n v = other.sym @ 2 CONSTANT DATA PRIVATE == tbl\n"
    " n @ 5 NONAME\nIMPORTS\n a.b\n x = a.b\n a.3\n y = m.dll.e == t\n m.dll.7\n";

// Ordinals 1 to 5 make five address slots, with zeros for the unused 3 and 4, but two names, since
// n is NONAME. The ordinal table holds the ordinal less the base, so 1 and 2 become 0 and 1. The
// forwarded v points at the string f1 and is listed as tbl. The description goes out as bytes, ten
// to a line, with a closing zero. Imports are grouped by DLL: m.dll.7 splits at its last dot into
// m.dll and ordinal 7, which is stored in the short before an empty name.
constexpr const char *golden_source = R"(# impforge -d x.def -e x.exp --kasm ./fakekasm --temp-prefix t 
#  0 = f f @ 1 
#  1 = v other.sym @ 2 PRIVATE CONSTANTDATA ==tbl
#  2 = n n @ 5 NONAME 
	.section	.edata

	.long	0	# Allways 0
	.long	TIME	# Time and date
	.long	0	# Major and Minor version
	.rva	name	# Ptr to name of dll
	.long	1	# Starting ordinal of exports
	.long	5	# Number of functions
	# named funcs 2, low ord 1, high ord 5
	.long	2	# Number of names
	.rva	afuncs	  # Address of functions
	.rva	anames	# Address of Name Pointer Table
	.rva	anords	# Address of ordinals
name:	.asciz	"x.dll"
# Export address Table
	.align	4
afuncs:
	.rva	_f	# 1
	.rva	f1	# 2
	.long	0
	.long	0
	.rva	_n	# 5
# Export Name Pointer Table
anames:
	.rva	n1
	.rva	n2
# Export Ordinal Table
anords:
	.short	0
	.short	1
# Export Name Table
n1:	.asciz	"f"
n2:	.asciz	"tbl"
f1:	.asciz	"other.sym"
	.section .drectve
	.asciz	"-attr shared RWS"
	.asciz	"-stack 0x100000,0x1000 "
	.section .rdata
	.byte	104,101,108,108,111,32,119,111,114,108
	.byte	100,0
# Import data sections

	.section	.idata$2
	.global	doi_idata
doi_idata:
	.rva	listone0	# a
	.long	0
	.long	0
	.rva	dllname0
	.rva	listtwo0

	.rva	listone1	# m.dll
	.long	0
	.long	0
	.rva	dllname1
	.rva	listtwo1

	.long	0
	.long	0
	.long	0
	.long	0
	.long	0

	.section	.idata$4
listone0:
	.rva	funcptr0_0
	.rva	funcptr0_1
	.rva	funcptr0_2
	.long	0
listone1:
	.rva	funcptr1_0
	.rva	funcptr1_1
	.long	0

	.section	.idata$5
listtwo0:
	.rva	funcptr0_0
	.rva	funcptr0_1
	.rva	funcptr0_2
	.long	0
listtwo1:
	.rva	funcptr1_0
	.rva	funcptr1_1
	.long	0

	.section	.idata$6
funcptr0_0:
	.short	0
	.asciz	"b"
	.byte	0
funcptr0_1:
	.short	0
	.asciz	"b"
	.byte	0
funcptr0_2:
	.short	3
	.asciz	""
	.byte	0
funcptr1_0:
	.short	0
	.asciz	"t"
	.byte	0
funcptr1_1:
	.short	7
	.asciz	""
	.byte	0

	.section	.idata$7
dllname0:
	.asciz	"a"
	.byte	0
dllname1:
	.asciz	"m.dll"
	.byte	0
)";

// The time stamp changes from run to run, so its hex value is swapped for the word TIME that the
// golden text holds. The pattern includes the trailing comment, so other .long lines stay as they
// are.
std::string masked_time(const std::string &source) {
  return std::regex_replace(source, std::regex("\t\\.long\t0x[0-9a-f]+\t# Time and date"),
                            "\t.long\tTIME\t# Time and date");
}

// The source the stand-in copied into x.exp for a definition text.
struct exported {
  testsupport::run_result result;
  // Stays empty when the run left no x.exp, so a test can tell a missing file without a read
  // error.
  std::string source;
  std::string log;
};

// The extra arguments go last, behind the fixed ones, and so also stand last in the echo line. The
// temporary prefix t makes the source's name predictable: tc.s. A second call in the same folder
// rewrites x.def.
exported export_source(const scratch_dir &dir, const std::string &definitions,
                       const std::vector<std::string> &more = {}) {
  assembler(dir, "fakekasm");
  dir.write("x.def", definitions);
  std::vector<std::string> args{"-d", "x.def", "-e", "x.exp", "--kasm", "./fakekasm", "--temp-prefix", "t"};
  args.insert(args.end(), more.begin(), more.end());
  exported e;
  e.result = run_impforge(dir, args);
  if (std::filesystem::exists(dir.file("x.exp"))) e.source = read_file(dir.file("x.exp"));
  if (std::filesystem::exists(dir.file("kasm.log"))) e.log = read_file(dir.file("kasm.log"));
  return e;
}

TEST(ImpforgeExportFile, GoldenSource) {
  scratch_dir dir;
  exported e = export_source(dir, golden_definitions);
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  EXPECT_EQ(masked_time(e.source), golden_source);
  EXPECT_EQ(e.log, "-o x.exp tc.s\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("tc.s")));
}

TEST(ImpforgeExportFile, SourceKeptWithNoDelete) {
  scratch_dir dir;
  exported e = export_source(dir, "EXPORTS\nf\n", {"-n"});
  EXPECT_EQ(e.result.status, 0);
  EXPECT_EQ(read_file(dir.file("tc.s")), e.source);
}

TEST(ImpforgeExportFile, IndirectsWithCompatibleNames) {
  scratch_dir dir;
  exported e = export_source(dir, "EXPORTS\nf @ 1\nn @ 2 NONAME\n\"bar baz\" @ 3\n", {"-a", "-C"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  // The tab between .section and .rdata matters: the description's section is written with a space
  // there and would not match this search.
  size_t at = e.source.find("\t.section\t.rdata\n");
  ASSERT_NE(at, std::string::npos) << e.source;
  // The comparison runs to the end of the source, so it also shows that the NONAME export n gets
  // no indirect symbol. With -C both spellings label the same word.
  EXPECT_EQ(e.source.substr(at),
            "\t.section\t.rdata\n\t.global\t__imp_f\n\t.global\t_imp__f\n__imp_f:\n_imp__f:\n\t.long\tf\n"
            "\t.global\t\"__imp_bar baz\"\n\t.global\t\"_imp__bar baz\"\n\"__imp_bar baz\":\n"
            "\"_imp__bar baz\":\n\t.long\t\"bar baz\"\n");
  // The quotes go around the whole symbol, with the underscore inside them.
  EXPECT_NE(e.source.find("\t.rva\t\"_bar baz\"\t# 3\n"), std::string::npos);
}

TEST(ImpforgeExportFile, NoExportsGiveTheFirstLineOnly) {
  scratch_dir dir;
  exported e = export_source(dir, "EXPORTS\n");
  EXPECT_EQ(e.result.status, 0);
  EXPECT_EQ(e.source, "# impforge -d x.def -e x.exp --kasm ./fakekasm --temp-prefix t \n");
  // The assembler is run even though the source has nothing but its echo line.
  EXPECT_EQ(e.log, "-o x.exp tc.s\n");
}

// An address takes eight bytes, the low half first, both halves little-endian. The extra zeros
// make an incomplete record at the end.
std::string base_file(const std::vector<uint64_t> &addresses, size_t extra = 0) {
  byte_builder b;
  for (uint64_t a : addresses) b.u32le(a & 0xffffffff).u32le(a >> 32);
  b.zeros(extra);
  return b.bytes;
}

TEST(ImpforgeExportFile, BaseRelocationBlocks) {
  scratch_dir dir;
  // The addresses are out of order, one comes twice, and three stray bytes follow them.
  dir.write("x.base", base_file({0x2000, 0x1004, 0x1010, 0x1004}, 3));
  exported e = export_source(dir, "EXPORTS\n", {"-b", "x.base"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  // The first line is the echo and is skipped. The addresses come out sorted and the second 0x1004
  // is dropped. Page 0x1000 has two entries, so its size is 8 + 2 * 2 = 12 (0xc). Page 0x2000 has
  // one, and a zero entry fills it up to the same 12 bytes. An entry is the type 3 above the
  // offset in the page: 0x1004 gives 0x3004.
  EXPECT_EQ(e.source.substr(e.source.find('\n') + 1),
            "\t.section\t.init\nlab:\n\t.section\t.reloc\n"
            "\t.long\t0x00001000\t# Starting RVA for chunk\n\t.long\t0xc\t# Size of block\n"
            "\t.short\t0x3004\n\t.short\t0x3010\n"
            "\t.long\t0x00002000\t# Starting RVA for chunk\n\t.long\t0xc\t# Size of block\n"
            "\t.short\t0x3000\n\t.short\t0x0\n");

  // Seven bytes are one short of a single record, so the section is opened but holds no block.
  dir.write("short.base", std::string(7, '\1'));
  e = export_source(dir, "EXPORTS\n", {"-b", "short.base"});
  EXPECT_EQ(e.source.substr(e.source.find('\n') + 1), "\t.section\t.init\nlab:\n\t.section\t.reloc\n");
}

TEST(ImpforgeExportFile, SixtyFourBitRow) {
  scratch_dir dir;
  dir.write("x.base", base_file({0x1008}));
  exported e = export_source(dir, "EXPORTS\nf\nIMPORTS\na.b\n", {"-m", "i386:x86-64", "-b", "x.base"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  // The relocation type is 0xa here instead of 3, so 0x1008 becomes 0xa008, followed by the zero
  // that fills up the block.
  EXPECT_NE(e.source.find("\t.short\t0xa008\n\t.short\t0x0\n"), std::string::npos) << e.source;
  // Thunk entries are eight bytes wide: a four-byte .rva needs a zero .long behind it, and the
  // closing zero entry takes two.
  EXPECT_NE(e.source.find("listone0:\n\t.rva\tfuncptr0_0\n.long\t0\n\t.long\t0\n\t.long\t0\n"),
            std::string::npos);
  // The library has no 64-bit target: the underscore setting stays undecided,
  // which counts as on.
  EXPECT_NE(e.source.find("\t.rva\t_f\t# 1\n"), std::string::npos);
}

TEST(ImpforgeExportFile, MachineFlagsComeFirst) {
  scratch_dir dir;
  exported e = export_source(dir, "EXPORTS\nf\n", {"-m", "arm", "-f", "-g  -x"});
  EXPECT_EQ(e.result.status, 0);
  // The machine's own flag stands before those from -f, and the two spaces in the -f value do not
  // produce an empty argument.
  EXPECT_EQ(e.log, "-mapcs-32 -g -x -o x.exp tc.s\n");
  // The echo starts with @ on arm, where the i386 source has #. A search backwards from position 0
  // can match nowhere but at the start.
  EXPECT_EQ(e.source.rfind("@ impforge ", 0), 0u);
}

TEST(ImpforgeExportFile, NamesThatWouldBreakTheSourceAreRefused) {
  scratch_dir dir;
  // The quoted name runs over the line end, and the backslash does not escape the quote after it,
  // so the name is f, a newline, .incbin, a space and a backslash.
  exported e = export_source(dir, "EXPORTS\n\"f\n.incbin \\\"\n");
  EXPECT_EQ(e.result.status, 1);
  EXPECT_EQ(e.result.err,
            "impforge: Error, name not usable in assembler source: f\\012.incbin \\134\n");
  // The refusal comes before the assembler is started, so there is no log and neither file is
  // left.
  EXPECT_EQ(e.log, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("tc.s")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.exp")));

  // The DLL name is checked like an export's. Having no suffix it first gets .dll, and the quote
  // is shown in octal as \042.
  e = export_source(dir, "LIBRARY 'a\"b'\nEXPORTS\nf\n");
  EXPECT_EQ(e.result.status, 1);
  EXPECT_EQ(e.result.err, "impforge: Error, name not usable in assembler source: a\\042b.dll\n");
}

TEST(ImpforgeExportFile, ArgumentEchoShowsControlCharacters) {
  scratch_dir dir;
  // A raw newline would end the comment and let .incbin begin a source line; the echo shows it as
  // \012 instead.
  exported e = export_source(dir, "EXPORTS\nf\n", {"-f", "-x\n.incbin"});
  EXPECT_EQ(e.source.substr(0, e.source.find('\n')),
            "# impforge -d x.def -e x.exp --kasm ./fakekasm --temp-prefix t -f -x\\012.incbin ");
}

TEST(ImpforgeExportFile, AssemblerFailures) {
  scratch_dir dir;
  dir.write("x.def", "EXPORTS\nf\n");
  testsupport::run_result r = run_impforge(dir, {"-d", "x.def", "-e", "x.exp", "--kasm", "/bin/false"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: /bin/false exited with status 1\n");

  // A program that cannot be started gives two messages: the exec error, whose system text is left
  // unchecked, and then the exit status 255.
  r = run_impforge(dir, {"-d", "x.def", "-e", "x.exp", "--kasm", "/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error trying to exec '/nonexistent': execvp: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("impforge: /nonexistent exited with status 255\n"), std::string::npos);

  // What a failing assembler leaves under the export file's name goes.
  std::string partial = dir.write("partial", "#!/bin/sh\n"
                                             "while [ $# -gt 0 ]; do\n"
                                             "  if [ \"$1\" = -o ]; then echo cut > \"$2\"; fi\n"
                                             "  shift\n"
                                             "done\n"
                                             "exit 1\n");
  // The script is run by its path, so it needs the execute permission that a plainly written file
  // may lack.
  std::filesystem::permissions(partial, std::filesystem::perms::owner_all);
  // The script goes through its arguments, writes to the file named after -o and then exits with
  // 1, so x.exp does exist when the failure is noticed.
  r = run_impforge(dir, {"-d", "x.def", "-e", "x.exp", "--kasm", partial});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: " + partial + " exited with status 1\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.exp")));
}

TEST(ImpforgeExportFile, LinkedIntoADll) {
  scratch_dir dir;
  std::string kasm = assembler(dir, "kasm-i386");
  testsupport::compile(dir, testsupport::target::mingw_i386, "f.c", "int f(void) { return 7; }\nint g = 5;\nint bar(void) { return 1; }\n");
  dir.write("x.def", "LIBRARY x.dll\nEXPORTS\nf @ 1\ng @ 2 DATA\n\"bar baz\" = bar @ 3\n");
  testsupport::run_result r = run_impforge(dir, {"-d", "x.def", "-e", "x.exp", "--kasm", kasm});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string dll = testsupport::link_pe(
      dir, "x.dll", {"/dll", "/noentry", "/nodefaultlib", "/safeseh:no", dir.file("x.exp"), dir.file("f.obj")});
  ASSERT_FALSE(dll.empty());
  testsupport::run_result shown = testsupport::run_program("ostrel", {"-p", dll});
  EXPECT_NE(shown.out.find("Ordinal Base 1\n"), std::string::npos) << shown.out;
  // The name table is in name order, and the number in brackets is the ordinal less the base: bar
  // baz has ordinal 3 and shows 2.
  EXPECT_NE(shown.out.find("\t[   2] bar baz\n\t[   0] f\n\t[   1] g\n"), std::string::npos) << shown.out;
}

}  // namespace
