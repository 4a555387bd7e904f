// The MIPS display: the primary GOT of an ld.lld shared object, and a
// byte-built object with a library list and option records.
#include <gtest/gtest.h>

#include <string>

#include "elf_view.h"
#include "elf_writer.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::elf_spec;
using hdrscope_test::pack;
using hdrscope_test::read_view;
using hdrscope_test::text;
using hdrscope_test::writer_segment;
using testsupport::run;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;

// Checks the -A display of MIPS files, first on a shared object made by clang and ld.lld, then on
// files assembled from packed fields. The linked file supplies its own GOT address, from which the
// expected lines are computed. The later tests share crafted_mips and differ in the dynamic
// section: one keeps it as built, the other replaces it with counts the file cannot satisfy.
TEST(Mips, ObjectAndSharedObjectGot) {
  scratch_dir dir;
  std::string src = dir.write("ms.c", "extern int ext(int);\nint g;\nint f(int x) { return ext(x) + g; }\n");
  std::string object = dir.file("ms.o"), shared = dir.file("ms.so");
  ASSERT_EQ(run({"clang", "--target=mips-linux", "-fPIC", "-O1", "-c", "-o", object, src}).status, 0);
  ASSERT_EQ(run({"ld.lld", "-shared", "-o", shared, object}).status, 0);
  // A relocatable object has no dynamic section to lead to a GOT, so the display is empty.
  EXPECT_EQ(run_program("hdrscope", {"-A", object}).out, "");

  hdrscope_test::elf_view v = read_view(shared);
  unsigned long long got = 0;
  for (const auto &e : v.dynamic()) {
    // Tag 3 is DT_PLTGOT, the address of the GOT.
    if (e.tag == 3) got = e.value;
  }
  ASSERT_NE(got, 0u);
  run_result r = run_program("hdrscope", {"-A", shared});
  // The gp value sits 0x7ff0, or 32752, bytes above the GOT start. Entry 0 is therefore at
  // -32752(gp), and each 4-byte entry after it is 4 higher.
  std::string expected = text("\nPrimary GOT:\n Canonical gp value: %08llx\n\n Reserved entries:\n", got + 0x7ff0);
  expected += "   Address     Access  Initial Purpose\n";
  expected += text("  %08llx -32752(gp) 00000000 Lazy resolver\n", got);
  expected += text("  %08llx -32748(gp) 80000000 Module pointer (WOX extension)\n\n", got + 4);
  // Position 0 requires the output to begin with this text.
  EXPECT_EQ(r.out.find(expected), 0u) << r.out;
  EXPECT_NE(r.out.find(" Global entries:\n   Address     Access  Initial Sym.Val. Type    Ndx Name\n"),
            std::string::npos);
  // The two reserved entries take 8 bytes, so ext comes right behind them at got + 8.
  EXPECT_NE(r.out.find(text("  %08llx -32744(gp) 00000000 00000000 NOTYPE  UND ext\n", got + 8)), std::string::npos)
      << r.out;
}

// Library list at 0x1100 and options at 0x1200, each in a loadable segment
// of its own so the dynamic tags can be turned into file offsets.
elf_spec crafted_mips() {
  elf_spec spec;
  spec.is64 = false;
  spec.big = true;
  spec.machine = 8;
  spec.type = 3;
  std::string strings("\0libc.so\0", 9);
  // Each entry is five words: name offset, time stamp, checksum, version and flags. Flags 0x41
  // print as EXACT_MATCH plus the undecoded 0x40, and name offset 100 is outside the 9-byte string
  // table.
  std::string liblist = pack(true, {{1, 4}, {0, 4}, {0x12345678, 4}, {1, 4}, {0x41, 4}}) +
                        pack(true, {{100, 4}, {0, 4}, {0, 4}, {2, 4}, {0, 4}});
  // A record starts with kind, size, section and info, 8 bytes in all, and its size includes them.
  // This one adds six words of register data: 8 + 24 = 32.
  std::string options = pack(true, {{1, 1}, {32, 1}, {0, 2}, {0, 4}, {0x12, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4},
                                    {0x8000, 4}});
  // In 0x00010a01 the low byte 1 is INEX, 0x0a is 8 + 2 for DIV0 and UFLO, and 0x10000 is PAGE0.
  options += pack(true, {{2, 1}, {8, 1}, {0, 2}, {0x00010a01, 4}});
  // Info 5 is 4 + 1, SYMBOL and PREFIX. Size 10 covers two characters after the 8-byte start, the
  // second one unprintable, so it appears as an octal escape.
  options += pack(true, {{3, 1}, {10, 1}, {0, 2}, {5, 4}}) + std::string("a\x01", 2);
  options += pack(true, {{0, 1}, {0, 1}, {0, 2}, {0, 4}});
  // The pairs give the string table at 0x1000, two library entries at 0x1100 and the options at
  // 0x1200; a zero pair ends the list.
  std::string dynamic = pack(true, {{5, 4}, {0x1000, 4}, {0x70000010, 4}, {2, 4}, {0x70000009, 4}, {0x1100, 4},
                                    {0x70000029, 4}, {0x1200, 4}, {0, 4}, {0, 4}});
  // The dynamic section has to stay at index 3, where the hostile test replaces its data.
  spec.sections = {
      {".dynstr", 3, 2, 0x1000, 0, 0, 1, 0, strings},
      {".liblist", 1, 2, 0x1100, 0, 0, 4, 0, liblist},
      {".MIPS.options", 0x7000000d, 2, 0x1200, 0, 0, 4, 0, options},
      {".dynamic", 6, 3, 0x1300, 1, 0, 4, 8, dynamic},
  };
  spec.segments = {writer_segment{1, 4, ".dynstr", 0, 0, 0, 0, 1}, writer_segment{1, 4, ".liblist", 0, 0, 0, 0, 1},
                   writer_segment{1, 4, ".MIPS.options", 0, 0, 0, 0, 1},
                   writer_segment{2, 4, ".dynamic", 0, 0, 0, 0, 4}};
  return spec;
}

TEST(Mips, LibraryListAndOptions) {
  scratch_dir dir;
  std::string path = hdrscope_test::write_test_input(dir, "mips_options.so", build_elf(crafted_mips()));
  run_result r = run_program("hdrscope", {"-A", path});
  // With -A alone the library list is held back; adding -d below brings it out.
  EXPECT_EQ(r.out.find("'.liblist'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nSection '.MIPS.options' contains 3 entries:\n"
                       " REGINFO    GPR 00000012  GP 0x8000\n"
                       "            CPR0 00000001  CPR1 00000002  CPR2 00000003  CPR3 00000004\n"
                       " EXCEPTIONS fpe_min(INEX) fpe_max(UFLO|DIV0) PAGE0\n"
                       " PAD        PREFIX SYMBOLa\\001\n"),
            std::string::npos)
      << r.out;
  // A record of size 0 ends the walk.
  EXPECT_NE(r.err.find("Invalid size (0) of MIPS option"), std::string::npos) << r.err;

  r = run_program("hdrscope", {"-A", "-d", path});
  EXPECT_NE(r.out.find("\nSection '.liblist' contains 2 entries:\n"
                       "     Library              Time Stamp          Checksum   Version Flags\n"
                       "  0: libc.so 1970-01-01T00:00:00 0x12345678 1       EXACT_MATCH 0x40\n"
                       "  1: <corrupt:       100> 1970-01-01T00:00:00          0 2       NONE\n"),
            std::string::npos)
      << r.out;
}

TEST(Mips, HostileCountsAndIndexes) {
  elf_spec spec = crafted_mips();
  // Conflicts without dynamic symbols, then huge GOT counts.
  std::string dynamic = pack(true, {{0x7000000b, 4}, {0x40000000, 4}, {0x70000008, 4}, {0x1100, 4}, {0x0, 4}, {0, 4}});
  // The new tags announce 0x40000000 conflicts at 0x1100 but name no dynamic symbol table.
  spec.sections[3].data = dynamic;
  scratch_dir dir;
  run_result r = run_program("hdrscope", {"-A", hdrscope_test::write_test_input(dir, "mips_conflicts.so", build_elf(spec))});
  // By shell convention a status above 128 stands for death by a signal, so an ordinary error exit
  // is still accepted here.
  EXPECT_LT(r.status, 128);
  EXPECT_NE(r.err.find("conflict list found without a dynamic symbol table\n"), std::string::npos) << r.err;

  // Both the local GOT count and the symbol count are 0xffffffff, with GOT symbols starting at
  // index 5. That describes billions of entries in a tiny file, so no GOT may be printed.
  spec.sections[3].data = pack(true, {{3, 4}, {0x1100, 4}, {0x7000000a, 4}, {0xffffffff, 4}, {0x70000013, 4},
                                      {5, 4}, {0x70000011, 4}, {0xffffffff, 4}, {0, 4}, {0, 4}});
  r = run_program("hdrscope", {"-A", hdrscope_test::write_test_input(dir, "mips_got.so", build_elf(spec))});
  EXPECT_LT(r.status, 128);
  EXPECT_EQ(r.out.find("Primary GOT"), std::string::npos) << r.out;
}

}  // namespace
