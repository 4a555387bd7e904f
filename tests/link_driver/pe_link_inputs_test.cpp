// The link driver's PE side on inputs beyond plain code: common symbols
// placed into ".bss", libraries found through -L and -l, ".stab" sections
// edited into one string table, and the local symbols of a Tektronix hex
// input written into the output's symbol table.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_support.h"
#include "tests/link_driver/pe_link_run.h"
#include "zob/zob.h"
#include "zob/zob_symbols.h"

using testsupport::compile;
using testsupport::run;
using testsupport::run_result;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

using pe_link_run::link;
using pe_link_run::ostrel;

// The size and address of a section in `ostrel -h` output.
bool section_range(const std::string &headers, const std::string &name, uint64_t *vma,
                   uint64_t *size) {
  // The added backslash escapes the leading dot of the name, so this works for names that begin
  // with a dot. The size column comes before the address; on false neither output is touched.
  std::smatch m;
  if (!std::regex_search(headers, m, std::regex("\\" + name + " +([0-9a-f]+) +([0-9a-f]+)")))
    return false;
  *size = std::stoull(m[1], nullptr, 16);
  *vma = std::stoull(m[2], nullptr, 16);
  return true;
}

TEST(PeLinkInputs, CommonSymbolsArePlacedInBss) {
  scratch_dir dir;
  // -fcommon turns the uninitialized globals into common symbols. Without it, compilers that
  // default to -fno-common would define `counter` in both objects.
  compile(dir, target::mingw_i386, "c1.c",
          "int counter;\nint other[4];\nvoid start(void) { counter = 5; other[1] = 7; }\n",
          {"-O1", "-fcommon"});
  compile(dir, target::mingw_i386, "c2.c", "int counter;\nint get(void) { return counter; }\n",
          {"-O1", "-fcommon"});
  run_result r = link({"-e", "_start", "-o", "c.exe", "c1.obj", "c2.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  uint64_t vma = 0, size = 0;
  std::string h = ostrel({"-h", "c.exe"}, dir);
  ASSERT_TRUE(section_range(h, ".bss", &vma, &size)) << h;
  // One shared `counter` of 4 bytes and `other` of 16 make 20; alignment may add more.
  EXPECT_GE(size, 20u);
  std::string d = ostrel({"-d", "c.exe"}, dir);
  std::smatch store, load;
  // The 5 is stored by c1's start and the load stands in c2's get, so equal addresses show that
  // the two files' `counter` became one variable.
  ASSERT_TRUE(std::regex_search(d, store, std::regex("movl +\\$0x5,0x([0-9a-f]+)"))) << d;
  ASSERT_TRUE(std::regex_search(d, load, std::regex("mov +0x([0-9a-f]+),%eax"))) << d;
  uint64_t counter = std::stoull(store[1], nullptr, 16);
  EXPECT_EQ(counter, std::stoull(load[1], nullptr, 16));
  EXPECT_GE(counter, vma);
  EXPECT_LE(counter + 4, vma + size);
  EXPECT_EQ(counter % 4, 0u);
}

TEST(PeLinkInputs, LibrariesAreFoundThroughTheSearchPath) {
  scratch_dir dir;
  compile(dir, target::mingw_i386, "m.c", "int helper(int);\nvoid start(void) { helper(1); }\n");
  std::string h = compile(dir, target::mingw_i386, "h.c", "int helper(int x) { return x; }\n");
  ASSERT_EQ(run({"mkdir", "-p", dir.file("libs")}).status, 0);
  // The same object goes into both archives under the two file name patterns to be tried: NAME.lib
  // for "helper" and libNAME.a for "aid".
  for (const char *lib : {"libs/helper.lib", "libs/libaid.a"}) {
    run_result ar = run({"lld-link", "/lib", "/machine:x86", "/out:" + dir.file(lib), h});
    ASSERT_EQ(ar.status, 0) << ar.err;
  }
  // The switches are tried with their values as separate arguments and joined to them.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-L", "libs", "-l", "helper"},
        std::vector<std::string>{"-Llibs", "-lhelper"}, std::vector<std::string>{"-Llibs", "-laid"}}) {
    std::vector<std::string> argv{"-e", "_start", "-o", "m.exe", "m.obj"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = link(argv, dir);
    ASSERT_EQ(r.status, 0) << args.back() << ": " << r.err;
    std::string d = ostrel({"-d", "m.exe"}, dir);
    // The disassembler can name the call's target just when the archive member was linked in and
    // the call resolved to it.
    EXPECT_TRUE(std::regex_search(d, std::regex("call +[0-9a-f]+ <_helper>"))) << d;
  }
  // An m.exe from the passes above is still there, so the status and the message are what tell of
  // the failure.
  run_result missing = link({"-e", "_start", "-o", "m.exe", "m.obj", "-Llibs", "-lnone"}, dir);
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("cannot find -lnone"), std::string::npos) << missing.err;
}

// A ".stab"/".stabstr" pair: the header entry, an N_SO for the unit and an
// N_LSYM for a type every unit repeats.
std::string stabs_source(const std::string &unit) {
  // The NULs are added as characters because a literal would end at the first one. For "a.c" the
  // unit name is at offset 1, the type at 5, and the whole is 1 + 4 + 15 = 20 bytes.
  std::string strings = std::string(1, '\0') + unit + '\0' + "int:t1=r1;0;1;" + '\0';
  std::string out = "  .text\n  .globl _f_" + unit.substr(0, 1) + "\n_f_" + unit.substr(0, 1) +
                    ":\n  ret\n  .section .stab,\"dr\"\n";
  // Lays out one 12-byte stab: string offset (4), type (1), a zero byte, desc (2) and value (4).
  auto entry = [](size_t strx, unsigned type, unsigned desc, size_t value) {
    return "  .long " + std::to_string(strx) + "\n  .byte " + std::to_string(type) +
           ", 0\n  .short " + std::to_string(desc) + "\n  .long " + std::to_string(value) + "\n";
  };
  // The header entry gives the number of entries after it in desc and the size of this unit's
  // strings in value; the link has to recompute both when it merges units.
  out += entry(1, 0, 2, strings.size());
  out += entry(1, 0x64, 0, 0);
  // The type string follows the leading NUL, the unit name and its NUL, hence 2 + unit.size().
  out += entry(2 + unit.size(), 0x80, 0, 0);
  out += "  .section .stabstr,\"dr\"\n";
  // Written as numbers, the NULs need no escapes; the cast keeps a byte above 127 from coming out
  // negative.
  for (char c : strings) out += "  .byte " + std::to_string(static_cast<unsigned char>(c)) + "\n";
  return out;
}

std::string section_bytes(zob *z, const char *name) {
  zob_section *s = zob_section_by_name(z, name);
  // A missing section reads as empty, which the caller's checks of size and content then report.
  if (s == nullptr) return "";
  std::string bytes(s->size, '\0');
  EXPECT_TRUE(zob_section_get_contents(z, s, bytes.data(), 0, static_cast<int64_t>(s->size)));
  return bytes;
}

TEST(PeLinkInputs, StabSectionsShareOneStringTable) {
  scratch_dir dir;
  compile(dir, target::mingw_i386, "a.s", stabs_source("a.c"));
  compile(dir, target::mingw_i386, "b.s", stabs_source("b.c"));
  run_result r = link({"-e", "_f_a", "-o", "s.exe", "a.obj", "b.obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string path = dir.file("s.exe");
  zob *z = zob_open_read(path.c_str(), "pei-i386");
  ASSERT_TRUE(z != nullptr && zob_recognize(z, zob_format_object));
  std::string stab = section_bytes(z, ".stab");
  std::string strings = section_bytes(z, ".stabstr");
  zob_close(z);
  const std::string type = "int:t1=r1;0;1;";
  // The type string appears once although both units bring it: 1 + 4 + 15 + 4 = 24 bytes.
  std::string expected_strings = std::string(1, '\0') + "a.c" + '\0' + type + '\0' + "b.c" + '\0';
  // Compares just the front, so padding after the strings does no harm.
  ASSERT_EQ(strings.substr(0, expected_strings.size()), expected_strings);
  // One header (the second unit's went), then a's two entries and b's.
  ASSERT_EQ(stab.size(), 5u * 12);
  // Offset 8 of the header is its value, now the size of the merged strings; offset 6 is its desc,
  // the 4 entries that follow.
  EXPECT_EQ(testsupport::read_le(stab, 8, 4), expected_strings.size());
  EXPECT_EQ(testsupport::read_le(stab, 6, 2), 4u);
  // The header and a's N_SO name "a.c" at 1, and b's N_SO names "b.c" at 5 + 14 + 1 = 20. Both
  // N_LSYM entries point to the one type string at 5.
  const uint64_t strx[] = {1, 1, 5, 5 + type.size() + 1, 5};
  for (size_t i = 0; i < 5; i++)
    EXPECT_EQ(testsupport::read_le(stab, i * 12, 4), strx[i]) << "entry " << i;
}

TEST(PeLinkInputs, LocalSymbolsOfAHexInputAreWritten) {
  scratch_dir dir;
  compile(dir, target::mingw_i386, "t.s", "  .text\n  .globl _start\n_start:\n  ret\n");
  std::string hex = dir.file("d.tek");
  // The library itself writes the hex input, as the compiler has no such output format.
  zob *out = zob_open_write(hex.c_str(), "tekhex");
  ASSERT_TRUE(out != nullptr && zob_set_format(out, zob_format_object));
  zob_section *data =
      zob_section_create_with_flags(out, ".data", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_DATA);
  ASSERT_TRUE(data != nullptr && zob_section_set_size(out, data, 8));
  zob_symbol *local = out->target->new_symbol(out);
  // At 13 characters the name exceeds the 8-byte field of a COFF symbol, so the output has to keep
  // it in the string table.
  local->name = "hexlocal_long";
  local->section = data;
  local->value = 4;
  local->flags = SYM_LOCAL;
  // The count passed below leaves out the closing null.
  zob_symbol *symbols[] = {local, nullptr};
  ASSERT_TRUE(zob_set_symbol_table(out, symbols, 1));
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(zob_section_set_contents(out, data, bytes, 0, 8));
  // The file has to be complete before the driver, a separate process, reads it.
  ASSERT_TRUE(zob_close(out));

  run_result r = link({"-r", "-o", "r.obj", "t.obj", "d.tek"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string t = ostrel({"-t", "r.obj"}, dir);
  // Storage class 3 is COFF's static, the mark of a local symbol, and the value is still the 4 set
  // above.
  EXPECT_TRUE(std::regex_search(t, std::regex("\\(scl +3\\).*0x00000004 hexlocal_long")))
      << t;
  EXPECT_TRUE(std::regex_search(t, std::regex("_start"))) << t;
}

}  // namespace
